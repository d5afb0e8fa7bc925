/*
 * Makes a uniquely named folder under the Windows folder's Temp whose DACL admits only SYSTEM and
 * Administrators, and removes it with its files when the object ends. The constructor builds a
 * security descriptor from the SDDL text, then tries fresh GUID names until CreateDirectoryW makes
 * one, keeping either the path or the failing code. The destructor deletes each file and then the
 * folder, handing whatever cannot go yet to deletion at restart. CopyOpenFile writes a new file
 * from an already open handle.
 */
#include "common/AdminOnlyFolder.h"

#include <objbase.h>
#include <sddl.h>

#include <vector>

#include "common/SystemFolders.h"
#include "common/UniqueResource.h"

namespace WinCommon {

namespace {

constexpr int kNameTries = 4;  // each name is a fresh GUID: a clash means someone else made it

// Empty when the Windows folder's path could not be had, which the constructor takes as failure.
std::wstring WindowsTempFolder() {
    const std::wstring windows = WindowsFolderPath();
    return windows.empty() ? windows : windows + L"\\Temp";
}

std::wstring FreshName() {
    const std::wstring guid = NewGuidText();
    // An empty GUID text stays empty rather than becoming a bare prefix, so the caller can tell
    // the failure apart.
    return guid.empty() ? guid : AdminOnlyFolder::NamePrefix() + guid;
}

void DeleteNowOrAtRestart(const std::wstring& path, bool folder) {
    const BOOL deleted = folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    // MOVEFILE_DELAY_UNTIL_REBOOT with no target schedules the path for deletion at the next
    // restart, for a file or folder that could not be deleted now.
    if (!deleted) ::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace

std::wstring NewGuidText() {
    GUID guid{};
    wchar_t text[40] = {};
    // A GUID's braced text is 38 characters plus the terminator, so 40 fits; StringFromGUID2
    // answers 0 when it does not.
    if (FAILED(::CoCreateGuid(&guid)) || !::StringFromGUID2(guid, text, 40)) return std::wstring();
    return text;
}

const wchar_t* AdminOnlyFolder::SecurityDescriptor() {
    // Protected (nothing inherited from the parent, where users may create), full access for
    // SYSTEM and Administrators on the folder and everything made in it.
    return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
}

const wchar_t* AdminOnlyFolder::NamePrefix() { return L"VexloPdfRemover-"; }

AdminOnlyFolder::AdminOnlyFolder() {
    const std::wstring parent = WindowsTempFolder();
    if (parent.empty()) {
        error_ = ::GetLastError();
        return;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(SecurityDescriptor(), SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        error_ = ::GetLastError();
        return;
    }
    // Frees the converted descriptor on every return below, after the last CreateDirectoryW that
    // uses it.
    const UniqueLocalMemory descriptorOwner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // Only a name clash leads to another try: with kNameTries at 4, four clashes in a row leave
    // error_ at ERROR_ALREADY_EXISTS and path_ empty.
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const std::wstring name = FreshName();
        if (name.empty()) {
            error_ = ERROR_GEN_FAILURE;
            return;
        }
        const std::wstring path = parent + L"\\" + name;
        // Fails when the name is there already: only a folder made here, with this DACL, is used.
        if (::CreateDirectoryW(path.c_str(), &attributes)) {
            path_ = path;
            return;
        }
        error_ = ::GetLastError();
        if (error_ != ERROR_ALREADY_EXISTS) return;
    }
}

AdminOnlyFolder::~AdminOnlyFolder() {
    if (path_.empty()) return;
    WIN32_FIND_DATAW entry{};
    {
        // The search handle lives in this inner scope so that it is closed before the folder
        // itself is removed below.
        const UniqueFindHandle find(::FindFirstFileW((path_ + L"\\*").c_str(), &entry));
        if (find) {
            do {
                // Only this tool writes here, and only files.
                if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteNowOrAtRestart(path_ + L"\\" + entry.cFileName, false);
            } while (::FindNextFileW(find.get(), &entry));
        }
    }
    DeleteNowOrAtRestart(path_, true);
}

// Rewinds source first, so bytes already read through the handle are copied too; CREATE_NEW fails
// rather than overwrite a file that is already at path.
bool CopyOpenFile(HANDLE source, const std::wstring& path) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(source, start, nullptr, FILE_BEGIN)) return false;
    UniqueFileHandle target(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                          nullptr));
    if (!target) return false;
    std::vector<char> buffer(64 * 1024);
    bool copied = true;
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(source, buffer.data(), DWORD(buffer.size()), &read, nullptr)) {
            copied = false;
            break;
        }
        if (read == 0) break;
        DWORD written = 0;
        if (!::WriteFile(target.get(), buffer.data(), read, &written, nullptr) || written != read) {
            copied = false;
            break;
        }
    }
    if (copied) return true;
    const DWORD error = ::GetLastError();
    // The target was opened without sharing, so it is closed before DeleteFileW; the saved code is
    // restored because the deletion may change the last error.
    target.reset();
    ::DeleteFileW(path.c_str());
    ::SetLastError(error);
    return false;
}

}  // namespace WinCommon

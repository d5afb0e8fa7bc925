#include "removal/ShortcutDeletion.h"

#include <vector>

#include "common/UniqueResource.h"
#include "removal/HandleRelativeFiles.h"

namespace RemovalTool {
namespace {

bool IsNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A link listed at the name goes as itself, through a handle that shows the link. Wine opens a
// host link's target even when the link itself is asked for: there the link stays.
DWORD DeleteLinkIn(HANDLE folder, const std::wstring& name) {
    WinCommon::UniqueFileHandle link;
    if (const DWORD code = OpenInFolder(folder, name, DELETE | FILE_READ_ATTRIBUTES, 0, link))
        return IsNotFound(code) ? kLinkNotFollowed : code;  // a link whose target is gone, under Wine
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(link.get(), FileBasicInfo, &basic, sizeof(basic))) return ::GetLastError();
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return kLinkNotFollowed;
    return SetDeleteDisposition(link.get()) ? 0 : ::GetLastError();
}

// Deletes the plain file `name` of the open folder as its listing shows it.
DWORD DeleteListedFile(HANDLE folder, const std::wstring& name) {
    EntryReader reader;
    WinCommon::UniqueFileHandle file;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD code = OpenListedEntry(folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 FILE_NON_DIRECTORY_FILE, reader, file, info);
    const bool mayClearReadOnly = code != ERROR_ACCESS_DENIED;
    if (!mayClearReadOnly)  // without the right to change its attributes, a writable file still goes
        code = OpenListedEntry(folder, name, DELETE | FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, reader, file,
                               info);
    if (code == kLinkNotFollowed) return DeleteLinkIn(folder, name);
    if (code) return IsNotFound(code) ? 0 : code;

    const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    const bool cleared = readOnly && mayClearReadOnly && ClearReadOnly(file.get(), info.dwFileAttributes);
    if (SetDeleteDisposition(file.get())) return 0;
    const DWORD refusal = ::GetLastError();
    if (cleared) {  // it stays: as it was
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = info.dwFileAttributes;
        ::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof(basic));
    }
    return refusal;
}

}  // namespace

DWORD DeleteFileBelow(const std::wstring& trustedParent, const std::wstring& path) {
    std::vector<std::wstring> components;
    if (!ComponentsBelow(trustedParent, path, components)) return ERROR_BAD_PATHNAME;
    const WinCommon::UniqueFileHandle parent(::CreateFileW(trustedParent.c_str(),
                                                           FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                                           kShareAll, nullptr, OPEN_EXISTING,
                                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent) {
        const DWORD code = ::GetLastError();
        return IsNotFound(code) ? 0 : code;
    }
    WinCommon::UniqueFileHandle walked;
    if (components.size() > 1) {
        EntryReader reader;
        const std::vector<std::wstring> above(components.begin(), components.end() - 1);
        if (const DWORD code = OpenFolderBelow(parent.get(), above, reader, walked)) return IsNotFound(code) ? 0 : code;
    }
    return DeleteListedFile(walked ? walked.get() : parent.get(), components.back());
}

void DeleteShortcut(const std::wstring& trustedParent, const std::wstring& path, FailureMap& left) {
    if (const DWORD code = DeleteFileBelow(trustedParent, path)) left.emplace(path, code);
}

void ListFilesStillThere(const FailureMap& left, FailureMap& failures) {
    for (const auto& [path, code] : left) {
        if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && IsNotFound(::GetLastError())) continue;
        failures.emplace(path, code);  // the folder deletion's own entry holds
    }
}

}  // namespace RemovalTool

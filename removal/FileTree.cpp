#include "removal/FileTree.h"

#include <shlwapi.h>
#include <winternl.h>

#include <utility>
#include <vector>

#include "common/UniqueResource.h"

namespace RemovalTool {
namespace {

bool IsDots(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// A folder entry that is a junction, symbolic link or mount point: it carries the directory
// attribute, but its contents belong to another place.
bool IsFolderLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::wstring WithoutTrailingSeparator(const std::wstring& folder) {
    if (!folder.empty() && folder.back() == L'\\') return folder.substr(0, folder.size() - 1);
    return folder;
}

// The caller's folder itself may be a link; then only the link counts.
bool FolderIsLink(const std::wstring& folder) {
    const DWORD attributes = ::GetFileAttributesW(WithoutTrailingSeparator(folder).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && IsFolderLink(attributes);
}

// Basic information without short names, fetched in large batches: the fastest listing.
WinCommon::UniqueFindHandle OpenListing(const std::wstring& folder, WIN32_FIND_DATAW& data) {
    const std::wstring pattern = folder + L"*";
    WinCommon::UniqueFindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                                        FindExSearchNameMatch, nullptr,
                                                        FIND_FIRST_EX_LARGE_FETCH));
    if (!find && ::GetLastError() == ERROR_INVALID_PARAMETER)  // systems without these options
        find.reset(::FindFirstFileW(pattern.c_str(), &data));
    return find;
}

void RecordFailure(FailureMap& failures, const std::wstring& path, DWORD code) {
    failures.emplace(path, code);  // the first code recorded for a path stays
}

// Removes the link itself (never its target), given without its trailing separator.
void RemoveFolderLink(const std::wstring& link, FailureMap& failures) {
    if (::RemoveDirectoryW(link.c_str())) return;
    const DWORD code = ::GetLastError();
    if (::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) RecordFailure(failures, link + L"\\", code);
}

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kListingBytes = 64 * 1024;  // one batch of the listing

BeforeDescentHook beforeDescent = nullptr;

// Opens `name` inside the open folder `parent`, never following a link at that name (a link is
// opened as itself). Answers the Win32 code of the failure, or 0.
DWORD OpenInFolder(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options,
                   WinCommon::UniqueFileHandle& opened) {
    UNICODE_STRING unicodeName;
    unicodeName.Buffer = const_cast<wchar_t*>(name.data());
    unicodeName.Length = unicodeName.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io;
    const NTSTATUS status =
        ::NtCreateFile(opened.put(), access | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                       options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        opened.release();
        return ::RtlNtStatusToDosError(status);
    }
    return 0;
}

// The handle's own information, when it shows a plain folder (not a link or mount point).
bool ReadPlainFolder(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool SetDeleteDisposition(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition));
}

// The deletion of one tree. Every folder is entered only through a handle whose own attributes
// show a plain folder and whose file ID is the one the parent's listing showed for that name:
// a folder replaced by a junction or link after the listing is never entered. Every entry is
// opened relative to its parent's handle and deleted through its own handle, so nothing is
// resolved again by path once the walk holds a folder.
struct TreeDeletion {
    FailureMap& failures;
    bool clearReadOnly;
    DWORD volume;  // of the tree's top folder

    // Whether the open folder is the plain folder that the listing showed (same volume and file ID).
    bool IsListedFolder(HANDLE folder, const LARGE_INTEGER& listedId) const {
        BY_HANDLE_FILE_INFORMATION info;
        return ReadPlainFolder(folder, info) && info.dwVolumeSerialNumber == volume &&
               info.nFileIndexHigh == static_cast<DWORD>(listedId.HighPart) && info.nFileIndexLow == listedId.LowPart;
    }

    void DeleteFileEntry(HANDLE parent, const std::wstring& name, const std::wstring& path, DWORD attributes) {
        WinCommon::UniqueFileHandle file;
        DWORD code = 0;
        if (clearReadOnly && (attributes & FILE_ATTRIBUTE_READONLY)) {
            code = OpenInFolder(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_NON_DIRECTORY_FILE, file);
            if (!code) {
                FILE_BASIC_INFO basic{};  // zero times stay as they are
                basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
                if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
                ::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof(basic));
                if (!SetDeleteDisposition(file.get())) code = ::GetLastError();
            }
        } else {
            code = OpenInFolder(parent, name, DELETE, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, file);
        }
        if (code) RecordFailure(failures, path, code);
    }

    void DeleteSubFolder(HANDLE parent, const std::wstring& name, const std::wstring& path,
                         const LARGE_INTEGER& listedId) {
        if (beforeDescent) beforeDescent(path);
        WinCommon::UniqueFileHandle folder;
        bool deletable = true;
        DWORD code = OpenInFolder(parent, name, kFolderAccess, FILE_DIRECTORY_FILE, folder);
        if (code == ERROR_ACCESS_DENIED) {
            // Without the right to delete the folder itself, its contents may still go.
            deletable = false;
            code = OpenInFolder(parent, name, kFolderAccess & ~DELETE, FILE_DIRECTORY_FILE, folder);
        }
        if (code) {
            if (::PathFileExistsW(path.c_str())) RecordFailure(failures, path, code);
            return;
        }
        if (!IsListedFolder(folder.get(), listedId)) {
            // Not the folder that was listed: a link or another folder took its name meanwhile. It
            // is not entered; removing it by name takes a link or an empty folder, nothing inside.
            folder.reset();
            RemoveFolderLink(WithoutTrailingSeparator(path), failures);
            return;
        }
        DeleteFolder(folder.get(), path, deletable);
    }

    // Deletes everything in the open folder (path ends in a backslash), then the folder.
    void DeleteFolder(HANDLE folder, const std::wstring& path, bool deletable) {
        std::vector<LONGLONG> buffer(kListingBytes / sizeof(LONGLONG));  // aligned for the entries
        while (::GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, buffer.data(), kListingBytes)) {
            const BYTE* at = reinterpret_cast<const BYTE*>(buffer.data());
            for (;;) {
                const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
                const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
                if (!IsDots(name.c_str())) {
                    const std::wstring entryPath = path + name;
                    if (IsFolderLink(entry->FileAttributes)) {
                        RemoveFolderLink(entryPath, failures);
                    } else if (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                        DeleteSubFolder(folder, name, entryPath + L"\\", entry->FileId);
                    } else {
                        DeleteFileEntry(folder, name, entryPath, entry->FileAttributes);
                    }
                }
                if (!entry->NextEntryOffset) break;
                at += entry->NextEntryOffset;
            }
        }

        // The folder itself goes through the handle the walk listed it with.
        const DWORD code = !deletable ? ERROR_ACCESS_DENIED : SetDeleteDisposition(folder) ? 0 : ::GetLastError();
        if (code && ::PathFileExistsW(path.c_str())) RecordFailure(failures, path, code);
    }
};

void CollectFolder(const std::wstring& folder, FoundFileList& out) {
    WIN32_FIND_DATAW data;
    WinCommon::UniqueFindHandle find = OpenListing(folder, data);
    if (find) {
        do {
            if (IsDots(data.cFileName)) continue;
            std::wstring path = folder + data.cFileName;
            if (IsFolderLink(data.dwFileAttributes)) {
                path += L'\\';  // listed like a folder, never entered
                out.push_back(std::move(path));
            } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                path += L'\\';
                CollectFolder(path, out);
            } else {
                out.push_back(std::move(path));
            }
        } while (::FindNextFileW(find.get(), &data));
    }
    out.push_back(folder);
}

}  // namespace

void DeleteTree(const std::wstring& folder, FailureMap& failures, bool clearReadOnly) {
    if (FolderIsLink(folder)) {
        RemoveFolderLink(WithoutTrailingSeparator(folder), failures);
        return;
    }
    // Opened without its trailing separator, which would let a link's target answer.
    const std::wstring name = WithoutTrailingSeparator(folder);
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    bool deletable = true;
    WinCommon::UniqueFileHandle handle(
        ::CreateFileW(name.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle && ::GetLastError() == ERROR_ACCESS_DENIED) {
        deletable = false;
        handle.reset(::CreateFileW(name.c_str(), kFolderAccess & ~DELETE, kShareAll, nullptr, OPEN_EXISTING, flags,
                                   nullptr));
    }
    if (!handle) {
        // Nothing inside can be reached; the folder alone is still tried.
        if (!::RemoveDirectoryW(folder.c_str())) {
            const DWORD code = ::GetLastError();
            if (::PathFileExistsW(folder.c_str())) RecordFailure(failures, folder, code);
        }
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!ReadPlainFolder(handle.get(), info)) {
        handle.reset();
        RemoveFolderLink(name, failures);
        return;
    }
    TreeDeletion{failures, clearReadOnly, info.dwVolumeSerialNumber}.DeleteFolder(handle.get(), folder, deletable);
}

BeforeDescentHook SetBeforeDescentHook(BeforeDescentHook hook) { return std::exchange(beforeDescent, hook); }

void CollectFiles(const std::wstring& folder, FoundFileList& out) {
    if (FolderIsLink(folder)) {
        out.push_back(folder);
        return;
    }
    CollectFolder(folder, out);
}

}  // namespace RemovalTool

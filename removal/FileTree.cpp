#include "removal/FileTree.h"

#include <shlwapi.h>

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

void DeleteTreeContents(const std::wstring& folder, FailureMap& failures, bool clearReadOnly) {
    WIN32_FIND_DATAW data;
    WinCommon::UniqueFindHandle find = OpenListing(folder, data);
    if (find) {
        do {
            if (IsDots(data.cFileName)) continue;
            const std::wstring path = folder + data.cFileName;
            if (IsFolderLink(data.dwFileAttributes)) {
                RemoveFolderLink(path, failures);
            } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteTreeContents(path + L"\\", failures, clearReadOnly);
            } else {
                if (clearReadOnly) {
                    const DWORD attributes = ::GetFileAttributesW(path.c_str());
                    if (attributes != INVALID_FILE_ATTRIBUTES)
                        ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
                }
                if (!::DeleteFileW(path.c_str())) RecordFailure(failures, path, ::GetLastError());
            }
        } while (::FindNextFileW(find.get(), &data));
    }
    find.reset();

    if (!::RemoveDirectoryW(folder.c_str())) {
        const DWORD code = ::GetLastError();
        if (::PathFileExistsW(folder.c_str())) RecordFailure(failures, folder, code);
    }
}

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
    DeleteTreeContents(folder, failures, clearReadOnly);
}

void CollectFiles(const std::wstring& folder, FoundFileList& out) {
    if (FolderIsLink(folder)) {
        out.push_back(folder);
        return;
    }
    CollectFolder(folder, out);
}

}  // namespace RemovalTool

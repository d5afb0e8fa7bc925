/*
 * Deletes a file below a folder that is opened by its path: the folders between are opened one at
 * a time through handles, and the last entry is deleted through a handle on itself, or as the link
 * when it is one. DeleteShortcut gathers what stays into a map of its own, and ListFilesStillThere
 * later copies into failures only the entries whose files are still on disk.
 */
#include "removal/ShortcutDeletion.h"

#include <vector>

#include "common/UniqueResource.h"
#include "removal/HandleRelativeFiles.h"

namespace RemovalTool {
namespace {

// Deletes the plain file `name` of the open folder as its listing shows it.
DWORD DeleteListedFile(HANDLE folder, const std::wstring& name) {
    EntryReader reader;
    WinCommon::UniqueFileHandle file;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD code = OpenListedEntry(folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 FILE_NON_DIRECTORY_FILE, reader, file, info);
    // Only a refusal of access leads to the second open; any other failure keeps its code and ends
    // at the checks below.
    const bool mayClearReadOnly = code != ERROR_ACCESS_DENIED;
    if (!mayClearReadOnly)  // without the right to change its attributes, a writable file still goes
        code = OpenListedEntry(folder, name, DELETE | FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, reader, file,
                               info);
    if (code == kLinkNotFollowed) return DeleteLinkInFolder(folder, name);  // a link goes as itself
    // A file that is already gone counts as deleted, so the answer is 0.
    if (code) return IsNotFound(code) ? 0 : code;

    const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    // ClearReadOnly is tried only when the handle holds FILE_WRITE_ATTRIBUTES; cleared records
    // whether it ran, so the attribute is put back only when this call took it off.
    const bool cleared = readOnly && mayClearReadOnly && ClearReadOnly(file.get(), info.dwFileAttributes);
    if (SetDeleteDisposition(file.get())) return 0;
    const DWORD refusal = ::GetLastError();
    if (cleared) SetAttributes(file.get(), info.dwFileAttributes);  // it stays: as it was
    return refusal;
}

}  // namespace

DWORD DeleteFileBelow(const std::wstring& trustedParent, const std::wstring& path) {
    std::vector<std::wstring> components;
    // A path that is not below trustedParent is refused before anything is opened.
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
    // With one component the file lies in the parent itself and walked stays empty; with
    // {"Programs","X.lnk"}, "Programs" is opened below the parent and X.lnk is deleted from it.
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
        // An entry is dropped only when the lookup fails as not found; any other failure, such as
        // access denied, keeps it listed.
        if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && IsNotFound(::GetLastError())) continue;
        failures.emplace(path, code);  // the folder deletion's own entry holds
    }
}

}  // namespace RemovalTool

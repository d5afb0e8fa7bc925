// Files and folders reached through an open folder's handle instead of by their paths: once the
// removal holds a folder it has checked, nothing below it is resolved by name from a root again,
// so a folder that a standard user swaps for a link meanwhile is never followed. Every open here
// takes a link at the name as the link itself, never its target.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <functional>
#include <string>
#include <vector>

#include "common/UniqueResource.h"

namespace RemovalTool {

// The code recorded for what is not reached because a junction or symbolic link lies on the way
// to it, or for a link that cannot be removed without touching its target.
constexpr DWORD kLinkNotFollowed = ERROR_CANT_ACCESS_FILE;

// Others may keep the files open in any way; the removal's own checks hold through its handles.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `name` (one component) inside the open folder `parent`, never following a link at that
// name. options are NtCreateFile's create options (FILE_DIRECTORY_FILE, ...). Answers the Win32
// code of the failure, or 0.
DWORD OpenInFolder(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options,
                   WinCommon::UniqueFileHandle& opened, ULONG share = kShareAll);

// Creates the new folder `name` inside the open folder `parent` with the given security; an entry
// of that name that is there already is never opened. Answers the Win32 code, or 0.
DWORD CreateFolderIn(HANDLE parent, const std::wstring& name, ACCESS_MASK access, PSECURITY_DESCRIPTOR security,
                     WinCommon::UniqueFileHandle& created);

// Whether a code says that a file or folder, or a folder on the way to it, is not there.
bool IsNotFound(DWORD code);

// Marks the open file or folder (opened with DELETE) for deletion when its last handle closes.
bool SetDeleteDisposition(HANDLE handle);

// Sets the attributes of an open file (opened with FILE_WRITE_ATTRIBUTES); its times stay as they are.
bool SetAttributes(HANDLE file, DWORD attributes);
// SetAttributes without the read-only attribute, which would keep the file from being deleted.
bool ClearReadOnly(HANDLE file, DWORD attributes);

// Deletes the junction or symbolic link `name` of the open folder as itself, through a handle that
// shows the link. Wine opens a host link's target even when the link itself is asked for, and
// deleting through that handle would delete the target: there the link stays. Answers 0, the
// Win32 code of the failure, or kLinkNotFollowed for a link that stays so as not to touch its target.
DWORD DeleteLinkInFolder(HANDLE folder, const std::wstring& name);

// Whether the open handle is the entry that a listing showed: same volume and file ID, and not a
// link (Windows opens a link as itself and shows the reparse point; Wine opens a host link's
// target instead, whose file ID differs from the one listed). info receives what was read.
bool IsListedEntry(HANDLE handle, DWORD volume, const LARGE_INTEGER& listedId, BY_HANDLE_FILE_INFORMATION& info);

// One entry of a folder's listing at a time, in one buffer that a whole walk reuses: a folder is
// left for a sub-folder and taken up again where it stopped, since its handle keeps the place.
class EntryReader {
public:
    // The next entry of the open folder (the first one when restart is set), or null at the end or
    // when the folder cannot be listed; lastError() then tells which (ERROR_NO_MORE_FILES at the
    // end). With a name, the entry of that name (and the handle keeps that name as its pattern, so
    // it is not listed afterwards); ERROR_FILE_NOT_FOUND when there is none.
    const FILE_ID_BOTH_DIR_INFORMATION* Next(HANDLE folder, bool restart, const std::wstring* name = nullptr);
    DWORD lastError() const { return lastError_; }

private:
    // One entry with the longest name a file system gives (255 characters) fits with room to spare.
    static constexpr ULONG kBytes = 4096;
    std::vector<LONGLONG> buffer_ = std::vector<LONGLONG>(kBytes / sizeof(LONGLONG));  // aligned for the entry
    DWORD lastError_ = 0;
};

// Opens the entry `name` of the open folder `parent` as the parent's listing shows it: a plain
// file or folder (as `options` asks), never a link, and the very entry listed under that name.
// Answers 0, kLinkNotFollowed for a link (listed as one, or put there after the listing), or the
// Win32 code (ERROR_FILE_NOT_FOUND when there is no such entry). info receives the opened entry's.
DWORD OpenListedEntry(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options, EntryReader& reader,
                      WinCommon::UniqueFileHandle& opened, BY_HANDLE_FILE_INFORMATION& info, ULONG share = kShareAll);

// Whether a walk may go on through a folder it has opened: the folder's handle, and how many of the
// walk's components lead to it (1 for the first).
using FolderCheck = std::function<bool(HANDLE folder, size_t reached)>;

// Opens the folder reached from the open folder `parent` through each of `components` (plain
// names) in turn with OpenListedEntry, for listing and with moreAccess. Answers as OpenListedEntry
// for the first component that fails, or ERROR_ACCESS_DENIED for the first folder that `passes`
// (when given) refuses.
DWORD OpenFolderBelow(HANDLE parent, const std::vector<std::wstring>& components, EntryReader& reader,
                      WinCommon::UniqueFileHandle& folder, ACCESS_MASK moreAccess = 0,
                      const FolderCheck& passes = nullptr);

// The components of path below trustedParent (a folder ending in a backslash; compared without
// letter case), each a plain name (no pattern, stream or "."/".."); false when path does not lie
// below it or a component is not a plain name. A trailing backslash of path is ignored.
bool ComponentsBelow(const std::wstring& trustedParent, const std::wstring& path, std::vector<std::wstring>& out);

}  // namespace RemovalTool

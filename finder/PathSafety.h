// Guards of the deletions: a folder that the removal deletes must be the edition's own.
#pragma once

#include <string>
#include <vector>

namespace RemovalTool {

// The folders no removal may delete, nor any folder above them: drive roots, the Windows and
// system folders, Program Files (both views), ProgramData, the users' folder, every user
// profile and the current user's application-data folders. Paths end in a backslash.
std::vector<std::wstring> ProtectedFolders();

// The full form of a folder path with one trailing backslash; empty when it cannot be made.
std::wstring NormalizeFolderPath(const std::wstring& folder);

// True when the folder may be deleted as an edition folder: a full local path that is not a
// protected folder nor above one, and is not itself a junction or symbolic link.
bool IsDeletableEditionFolder(const std::wstring& folder, const std::vector<std::wstring>& protectedFolders);
bool IsDeletableEditionFolder(const std::wstring& folder);

// Where the removal reaches a folder it deletes from, one component at a time: the deepest of the
// trusted folders (the system's own places, such as ProtectedFolders) that holds it, else the
// root of its drive ("X:\"); empty for a folder that is not a full local path. Paths end in a
// backslash and are compared without letter case.
std::wstring TrustedParentOf(const std::wstring& folder, const std::vector<std::wstring>& trustedFolders);

// The Windows folder (and the system folders in it): nothing below them is an edition's own.
std::vector<std::wstring> SystemFolders();

// Whether an install location that Windows Installer reports is the edition's own, so that it may
// be deleted whole: a full local path (never a relative one) outside the system folders that is
// one of the edition's own folders, lies inside one of them, or whose own name is the product's
// name (compared without letter case). Any other folder may hold what is not the edition's (a
// folder shared with other programs, a user's folder), and msiexec has already taken the
// edition's files out of it. Decided on the text alone; folders end in a backslash.
bool IsOwnInstallLocation(const std::wstring& location, const std::vector<std::wstring>& editionFolders,
                          const std::wstring& productName, const std::vector<std::wstring>& systemFolders);

// Whether a file's full path lies inside one of the folders (compared without letter case).
bool IsPathInFolders(const std::wstring& path, const std::vector<std::wstring>& folders);

}  // namespace RemovalTool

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

}  // namespace RemovalTool

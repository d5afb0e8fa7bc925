// Recursive listing and deletion of a folder tree. Neither walk throws errors of its own, and
// neither ever enters a junction or symbolic link: the link itself is listed or removed, and
// what it points at stays untouched. The deletion holds each folder by a handle from its check
// to its deletion, so a folder swapped for a link while it runs is not entered either.
#pragma once

#include <windows.h>
#include <map>
#include <string>
#include <vector>

// Paths whose deletion failed, with the Win32 error code of the first failure of each.
using FailureMap = std::map<std::wstring, DWORD>;
// Full paths of found folders (ending in "\"), files and shortcuts.
using FoundFileList = std::vector<std::wstring>;

namespace RemovalTool {

// Deletes everything below folder (which ends with a backslash) and the folder itself. Each
// file or folder that could not be deleted goes into failures with its error code, unless the
// path is there already. clearReadOnly clears the read-only attribute of files first.
void DeleteTree(const std::wstring& folder, FailureMap& failures, bool clearReadOnly);

// Test seam: called with a sub-folder's path (ending in a backslash) after the listing showed it
// as a plain folder and before the deletion opens it. None in the program. Answers the previous.
using BeforeDescentHook = void (*)(const std::wstring& folder);
BeforeDescentHook SetBeforeDescentHook(BeforeDescentHook hook);

// Appends every file and folder below folder (which ends with a backslash) to out, each folder
// after its contents and folder itself last, even when it cannot be listed.
void CollectFiles(const std::wstring& folder, FoundFileList& out);

}  // namespace RemovalTool

// The deletion of the edition's shortcuts: each one is reached from a folder of the system's or
// the user's own and deleted through a handle on the shortcut itself, and what stays is listed.
#pragma once

#include <string>

#include "removal/FileTree.h"  // FailureMap

namespace RemovalTool {

// Deletes the file at path, which lies below trustedParent (a full path ending with a backslash,
// opened by its path): the folders between are reached one at a time and never through a link,
// and the file is opened as itself, its read-only attribute cleared through that handle, and
// deleted through it. A link at its name goes as the link, never its target. Answers 0 when the
// file is gone or was not there, else the Win32 code of the refusal that left it
// (kLinkNotFollowed for a link on the way, ERROR_BAD_PATHNAME for a path not below the parent).
DWORD DeleteFileBelow(const std::wstring& trustedParent, const std::wstring& path);

// DeleteFileBelow into `left`: the path with its code, when the file stays.
void DeleteShortcut(const std::wstring& trustedParent, const std::wstring& path, FailureMap& left);

// Adds each entry of `left` whose file is still there to failures, unless failures holds that path
// already (an entry of the folder deletion, which came after, tells what became of it).
void ListFilesStillThere(const FailureMap& left, FailureMap& failures);

}  // namespace RemovalTool

// Recursive listing and deletion of a folder tree. Neither walk throws errors of its own, and
// neither ever enters a junction or symbolic link: the link itself is listed or removed, and
// what it points at stays untouched. The deletion reaches its folder from a trusted parent one
// component at a time and holds each folder by a handle from its check to its deletion, so
// neither a link on the way nor a folder swapped for a link while it runs is followed.
#pragma once

#include <windows.h>
#include <map>
#include <string>
#include <vector>

#include "removal/HandleRelativeFiles.h"  // kLinkNotFollowed

// Paths whose deletion failed, with the Win32 error code of the first failure of each.
using FailureMap = std::map<std::wstring, DWORD>;
// Full paths of found folders (ending in "\"), files and shortcuts.
using FoundFileList = std::vector<std::wstring>;

namespace RemovalTool {

class RestartStaging;

// The code recorded for a file that could not be deleted now and waits, scheduled, for the next
// restart; the only code for which a restart is offered. Everything else in the failures stays
// as it is unless the user acts.
constexpr DWORD kDeletedAtRestart = ERROR_SUCCESS_REBOOT_REQUIRED;

// Whether anything in failures waits, scheduled, for the next restart: what the restart is offered for.
bool AnythingWaitsForRestart(const FailureMap& failures);

// Deletes everything below folder (a full path ending with a backslash) and the folder itself.
// The folder is reached from trustedParent (a full path ending with a backslash that the folder
// lies below, a place of the system's own that is opened by its path) one component at a time:
// when one of them is a link, or is not the folder the parent's listing shows, nothing is deleted
// and the folder is recorded with kLinkNotFollowed. Each file or folder that could not be deleted
// goes into failures with its error code, unless the path is there already. clearReadOnly clears
// the read-only attribute of files first. With staging, a file refused with "access denied" is
// moved there (see RestartStaging.h) to be deleted at the next restart, a read-only one only once
// its read-only attribute is cleared; it is then recorded under its own path with
// kDeletedAtRestart. What could not be staged stays where it is and keeps its own code. A folder that
// cannot be deleted itself (refused with 5, or held open without delete sharing: 32) still loses
// its contents and is recorded with that code. A folder whose listing fails is recorded with the
// listing's code.
void DeleteTreeBelow(const std::wstring& trustedParent, const std::wstring& folder, FailureMap& failures,
                     bool clearReadOnly, RestartStaging* staging = nullptr);

// DeleteTreeBelow with the folder's own parent as the trusted one.
void DeleteTree(const std::wstring& folder, FailureMap& failures, bool clearReadOnly);

// Test seam: called with a sub-folder's path (ending in a backslash) after the listing showed it
// as a plain folder and before the deletion opens it. None in the program. Answers the previous.
using BeforeDescentHook = void (*)(const std::wstring& folder);
BeforeDescentHook SetBeforeDescentHook(BeforeDescentHook hook);

// Test seam: called with a held folder's path (ending in a backslash) before each request for the
// next entries of its listing; a code other than 0 is taken as the listing's failure. A failing
// listing cannot be brought about under Wine, where the tests run as root and folders carry no
// access checks. None in the program. Answers the previous.
using ListingFailureHook = DWORD (*)(const std::wstring& folder);
ListingFailureHook SetListingFailureHook(ListingFailureHook hook);

// Appends every file and folder below folder (which ends with a backslash) to out, each folder
// after its contents and folder itself last, even when it cannot be listed.
void CollectFiles(const std::wstring& folder, FoundFileList& out);

}  // namespace RemovalTool

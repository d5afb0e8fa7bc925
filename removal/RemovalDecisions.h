// Decisions of the removal that do not depend on the edition: which failed paths are deleted at
// the next restart and in what order, and which folders may be handed to the tree deletion.
// Kept apart from the actions so that tests can check them with tables.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

#include "removal/FileTree.h"

namespace RemovalTool {

// The failed paths to delete at the next restart, in the order to schedule them: every path
// refused with 5 (access denied), and every folder that stayed only because of scheduled
// entries below it; each folder after everything below it.
std::vector<std::wstring> PathsToDeleteAtRestart(const FailureMap& failures);

// Schedules the paths (folders given with their trailing backslash) for deletion at restart.
void ScheduleDeleteAtRestart(const std::vector<std::wstring>& paths);

// One folder the removal deletes, in order.
struct FolderDeletion {
    std::wstring folder;        // full path ending in a backslash
    bool clearReadOnly = false;
};

// The folders to delete, from the candidates in order: empty and non-existing ones are
// skipped, a folder is normalised to end in one backslash, and a folder that is not the
// edition's own (a protected system folder or one above it, see PathSafety.h) is refused.
std::vector<FolderDeletion> PlanFolderDeletions(const std::vector<FolderDeletion>& candidates,
                                                const std::vector<std::wstring>& protectedFolders);

// Deletes the planned folders into failures. A folder that is itself a link never gets here (the
// plan refuses it); DeleteTree, which only unlinks a link, is the second guard.
void DeleteFolders(const std::vector<FolderDeletion>& folders, FailureMap& failures);

// Whether Remove deletes the edition's key under HKEY_LOCAL_MACHINE\Software in the 64-bit
// registry view as well as in this program's own: on 64-bit Windows from Vista on. Find lists
// that view's keys on the same condition.
bool DeletesMachineKeyIn64BitView();

// The service keys to delete, in the catalogue's order. While the installed Manager module is
// another edition's and stays, its service is that edition's too: the Manager's key is kept.
std::vector<std::wstring> ServiceKeysToDelete(const std::vector<std::wstring>& serviceKeyNames,
                                              const std::wstring& managerName, bool managerLeftAlone);

}  // namespace RemovalTool

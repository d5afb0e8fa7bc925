// What the removal deletes, decided before it acts and apart from the edition: which folders may be
// handed to the tree deletion and from where each is reached, which service keys go, and whether
// the machine's key goes in the 64-bit view too. Find lists by the same decisions, so that it
// shows what Remove deletes. Kept apart from the actions so that tests can check them with tables.
#pragma once

#include <string>
#include <vector>

namespace RemovalTool {

// One folder the removal deletes, in order.
struct FolderDeletion {
    std::wstring folder;        // full path ending in a backslash
    bool clearReadOnly = false;
};

// A folder of the plan, with where the deletion reaches it from (see TrustedParentOf).
struct PlannedFolderDeletion {
    std::wstring folder;  // normalised, ending in one backslash
    bool clearReadOnly = false;
    std::wstring trustedParent;
};

// The folders to delete, from the candidates in order: empty and non-existing ones are
// skipped, a folder is normalised to end in one backslash, and a folder that is not the
// edition's own (a protected system folder or one above it, see PathSafety.h) is refused. Each is
// reached from the deepest protected folder that holds it, else from its drive's root.
std::vector<PlannedFolderDeletion> PlanFolderDeletions(const std::vector<FolderDeletion>& candidates,
                                                       const std::vector<std::wstring>& protectedFolders);

// The planned folders that a listing shows one by one: a folder that lies inside another planned
// folder, or is one listed before it (compared without letter case), is listed with that one.
std::vector<std::wstring> OutermostPlannedFolders(const std::vector<PlannedFolderDeletion>& plan);

// Whether Remove deletes the edition's key under HKEY_LOCAL_MACHINE\Software in the 64-bit
// registry view as well as in this program's own: on 64-bit Windows from Vista on. Find lists
// that view's keys on the same condition.
bool DeletesMachineKeyIn64BitView();

// Whether `name` names one key right below the key it is joined to: not empty (that would name
// the key itself), without a backslash (a key further down, or with nothing after it the key
// itself again) and without a NUL (where the system reads the name, it ends there).
bool IsSingleKeyName(const std::wstring& name);

// The service keys to delete, in the catalogue's order. While the installed Manager module is
// another edition's and stays, its service is that edition's too: the Manager's key is kept. A
// name that is not a single key name is refused, so that neither the Services key nor a key below
// another service is ever listed or deleted.
std::vector<std::wstring> ServiceKeysToDelete(const std::vector<std::wstring>& serviceKeyNames,
                                              const std::wstring& managerName, bool managerLeftAlone);

// The key of the service key `name` below servicesRoot, as the deletion is handed it; empty, which
// names no key to delete, for a name that is not a single key name.
std::wstring ServiceKeyPath(const std::wstring& servicesRoot, const std::wstring& name);

}  // namespace RemovalTool

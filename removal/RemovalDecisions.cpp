#include "removal/RemovalDecisions.h"

#include <shlwapi.h>

#include <set>

#include "common/OSVersion.h"
#include "removal/PathSafety.h"

namespace RemovalTool {

namespace {

bool IsFolderPath(const std::wstring& path) { return !path.empty() && path.back() == L'\\'; }

bool IsBelow(const std::wstring& path, const std::wstring& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

}  // namespace

std::vector<std::wstring> PathsToDeleteAtRestart(const FailureMap& failures) {
    // A folder sorts before everything below it, so walking backwards meets the contents first.
    std::vector<std::wstring> scheduled;
    std::set<std::wstring> scheduledSet;
    std::set<std::wstring> blocked;  // failed entries that stay after a restart
    for (auto it = failures.rbegin(); it != failures.rend(); ++it) {
        const std::wstring& path = it->first;
        bool schedule = it->second == ERROR_ACCESS_DENIED;
        if (!schedule && IsFolderPath(path)) {
            // A folder that failed only because entries below it are scheduled goes with them.
            bool anyScheduled = false, anyBlocked = false;
            for (auto below = failures.upper_bound(path); below != failures.end() && IsBelow(below->first, path);
                 ++below) {
                if (scheduledSet.count(below->first)) anyScheduled = true;
                if (blocked.count(below->first)) anyBlocked = true;
            }
            schedule = anyScheduled && !anyBlocked;
        }
        if (schedule) {
            scheduled.push_back(path);
            scheduledSet.insert(path);
        } else {
            blocked.insert(path);
        }
    }
    return scheduled;
}

void ScheduleDeleteAtRestart(const std::vector<std::wstring>& paths) {
    for (const std::wstring& path : paths) {
        std::wstring target = path;
        if (target.size() > 3 && target.back() == L'\\') target.pop_back();
        ::MoveFileExW(target.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

std::vector<FolderDeletion> PlanFolderDeletions(const std::vector<FolderDeletion>& candidates,
                                                const std::vector<std::wstring>& protectedFolders) {
    std::vector<FolderDeletion> plan;
    for (const FolderDeletion& candidate : candidates) {
        if (candidate.folder.empty() || !::PathFileExistsW(candidate.folder.c_str())) continue;
        if (!IsDeletableEditionFolder(candidate.folder, protectedFolders)) continue;
        plan.push_back({NormalizeFolderPath(candidate.folder), candidate.clearReadOnly});
    }
    return plan;
}

void DeleteFolders(const std::vector<FolderDeletion>& folders, FailureMap& failures) {
    for (const FolderDeletion& deletion : folders) DeleteTree(deletion.folder, failures, deletion.clearReadOnly);
}

bool DeletesMachineKeyIn64BitView() {
    const Common::OSVersion os;
    return Common::OSVersion::IsWow64() && os.GetVersion() >= Common::OSVersion::WindowsVista;
}

std::vector<std::wstring> ServiceKeysToDelete(const std::vector<std::wstring>& serviceKeyNames,
                                              const std::wstring& managerName, bool managerLeftAlone) {
    std::vector<std::wstring> keys;
    for (const std::wstring& name : serviceKeyNames)
        if (!(managerLeftAlone && !managerName.empty() && name == managerName)) keys.push_back(name);
    return keys;
}

}  // namespace RemovalTool

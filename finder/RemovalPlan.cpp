#include "finder/RemovalPlan.h"

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>

#include "common/OSVersion.h"
#include "finder/PathSafety.h"

namespace RemovalTool {

std::vector<PlannedFolderDeletion> PlanFolderDeletions(const std::vector<FolderDeletion>& candidates,
                                                       const std::vector<std::wstring>& protectedFolders) {
    std::vector<PlannedFolderDeletion> plan;
    for (const FolderDeletion& candidate : candidates) {
        if (candidate.folder.empty() || !::PathFileExistsW(candidate.folder.c_str())) continue;
        if (!IsDeletableEditionFolder(candidate.folder, protectedFolders)) continue;
        const std::wstring folder = NormalizeFolderPath(candidate.folder);
        plan.push_back({folder, candidate.clearReadOnly, TrustedParentOf(folder, protectedFolders)});
    }
    return plan;
}

std::vector<std::wstring> OutermostPlannedFolders(const std::vector<PlannedFolderDeletion>& plan) {
    std::vector<std::wstring> all;
    for (const PlannedFolderDeletion& deletion : plan) all.push_back(deletion.folder);
    std::vector<std::wstring> outermost;
    for (const std::wstring& folder : all) {
        const bool seen = std::any_of(outermost.begin(), outermost.end(), [&folder](const std::wstring& other) {
            return _wcsicmp(other.c_str(), folder.c_str()) == 0;
        });
        if (!seen && !IsPathInFolders(folder, all)) outermost.push_back(folder);
    }
    return outermost;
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

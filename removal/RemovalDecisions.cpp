#include "removal/RemovalDecisions.h"

#include <shlwapi.h>

#include "common/OSVersion.h"
#include "removal/PathSafety.h"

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

void DeleteFolders(const std::vector<PlannedFolderDeletion>& folders, FailureMap& failures,
                   RestartStaging& staging) {
    for (const PlannedFolderDeletion& deletion : folders)
        DeleteTreeBelow(deletion.trustedParent, deletion.folder, failures, deletion.clearReadOnly, &staging);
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

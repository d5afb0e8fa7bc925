/*
 * Turns an edition's candidate folders into a deletion plan, reduces that plan to the folders a
 * listing shows, and decides which service keys and registry view the removal touches.
 * PlanFolderDeletions checks each candidate against the protected folders, normalises it and
 * attaches its trusted parent. OutermostPlannedFolders then drops repeats and nested folders. Both
 * service-key helpers use IsSingleKeyName, so listing and deletion refuse the same names.
 */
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
        // A folder that is not there when planning is left out of the plan, not refused.
        if (candidate.folder.empty() || !::PathFileExistsW(candidate.folder.c_str())) continue;
        if (!IsDeletableEditionFolder(candidate.folder, protectedFolders)) continue;
        const std::wstring folder = NormalizeFolderPath(candidate.folder);
        // The trusted parent is taken from the normalised form, which ends in one backslash like
        // the protected folders.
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
        // IsPathInFolders needs the path to be longer than the folder, so a folder does not count
        // as inside itself; repeats in any letter case are caught by seen. With "C:\A\" and
        // "c:\a\b\", only "C:\A\" stays.
        if (!seen && !IsPathInFolders(folder, all)) outermost.push_back(folder);
    }
    return outermost;
}

bool DeletesMachineKeyIn64BitView() {
    const Common::OSVersion os;
    // Both must hold: a 32-bit process on 64-bit Windows, and Vista or later.
    return Common::OSVersion::IsWow64() && os.GetVersion() >= Common::OSVersion::WindowsVista;
}

bool IsSingleKeyName(const std::wstring& name) {
    return !name.empty() && name.find(L'\\') == std::wstring::npos && name.find(L'\0') == std::wstring::npos;
}

std::vector<std::wstring> ServiceKeysToDelete(const std::vector<std::wstring>& serviceKeyNames,
                                              const std::wstring& managerName, bool managerLeftAlone) {
    std::vector<std::wstring> keys;
    for (const std::wstring& name : serviceKeyNames) {
        if (!IsSingleKeyName(name)) continue;
        // The Manager's key is kept only while it stays and its name is not empty; otherwise every
        // valid name is listed.
        if (!(managerLeftAlone && !managerName.empty() && name == managerName)) keys.push_back(name);
    }
    return keys;
}

std::wstring ServiceKeyPath(const std::wstring& servicesRoot, const std::wstring& name) {
    return IsSingleKeyName(name) ? servicesRoot + L"\\" + name : std::wstring();
}

}  // namespace RemovalTool

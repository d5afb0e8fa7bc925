// Remove: the removal pipeline of the edition finder, and the steps of it that are members of
// the finder (the Windows Installer fallback and the unregistrations it runs).
//
// The decisions (which programs, services, modules, folders and keys, in which order) are made
// by the edition's catalogue record and the functions of RemovalDecisions.h; the calls below act
// on the machine in the fixed order of the removal.
#pragma once

#include <shlwapi.h>

#include "common/OSVersion.h"
#include "common/Registry.h"
#include "finder/EditionFolders.h"
#include "finder/FindSteps.h"
#include "finder/FolderBuilders.h"
#include "finder/PathSafety.h"
#include "finder/ProductFinder.h"
#include "finder/RemovalPlan.h"
#include "removal/MsiFallback.h"
#include "removal/MsiexecRunner.h"
#include "removal/ProcessControl.h"
#include "removal/ProgIdRemover.h"
#include "removal/RemovalDecisions.h"
#include "removal/RemovalPrompts.h"
#include "removal/ShortcutDeletion.h"
#include "removal/Unregistration.h"
#include "removal/WindowsInstaller.h"

namespace RemovalTool {

// The bound of the statistics library's regsvr32 run: it must end before its folder goes.
constexpr DWORD kStatisticsUnregisterLimitMs = 30000;

// An executable of the kill passes and where its processes must run from: anywhere, a folder of
// the given name, or the edition's own program folders.
struct KillTarget {
    std::wstring exeName;
    std::wstring folderFilter;       // empty: no folder name asked for
    bool inProgramFolders = false;
};

// The catalogue executables that both kill passes end, in order; empty names are left out. Every
// edition names its main program "vexlo.exe": only the edition's own copies are ended.
template <ProductID N>
std::vector<KillTarget> KillPassTargets() {
    using T = ProductTraits<N>;
    const KillTarget all[] = {{T::launcherExe, L""},           {T::trayExe, T::productName},
                              {T::mainExe, L"", true},         {T::installerExe, L""},
                              {T::creatorExe, T::productName}, {T::statsExe, T::productName}};
    std::vector<KillTarget> targets;
    for (const KillTarget& target : all)
        if (!target.exeName.empty()) targets.push_back(target);
    return targets;
}

inline void RunKillPass(const std::vector<KillTarget>& targets, const std::vector<std::wstring>& programFolders) {
    for (const KillTarget& target : targets) {
        if (target.inProgramFolders)
            TerminateProcessesInFolders(target.exeName.c_str(), programFolders);
        else
            TerminateProcessesByName(target.exeName.c_str(), false,
                                     target.folderFilter.empty() ? nullptr : target.folderFilter.c_str(), nullptr);
    }
}

template <ProductID N>
void ProductFinder<N>::Remove() {
    using T = ProductTraits<N>;

    // The main modules' install locations, read before anything is uninstalled: they tell the
    // edition's own programs (its own step and the kill passes) and folders (step 15).
    const std::wstring mainX64Location = FoundModuleInstallLocation(foundProducts, MainModuleX64Key<N>());
    const std::wstring mainLocation = FoundModuleInstallLocation(foundProducts, 0);
    const std::vector<std::wstring> programFolders = EditionProgramFolders<N>({mainX64Location, mainLocation});

    // 1. The edition's own step ("PDF Vexlo 20": its shut-down command).
    T::extraRemovalStep(programFolders);

    // 2. Start.
    const Common::OSVersion os;
    const bool windows10 = os.GetVersion() >= Common::OSVersion::Windows10;
    FailureMap failures;

    // 3. to 7. Programs and services.
    const std::vector<KillTarget> killTargets = KillPassTargets<N>();
    RunKillPass(killTargets, programFolders);
    for (const auto& [serviceName, exe] : services) {
        if (hasManagerModule && !managerMatches && serviceName.find(L" Manager") != std::wstring::npos) continue;
        StopService(serviceName.c_str());
        UnregisterServiceByImagePath(serviceName);
    }
    ::Sleep(100);
    RunKillPass(killTargets, programFolders);
    for (const auto& entry : services)
        if (!entry.second.empty()) TerminateProcessesByName(entry.second.c_str(), false, T::productName.c_str(), nullptr);

    // 8. Modules, from the highest key down (the main module last).
    for (auto it = foundProducts.rbegin(); it != foundProducts.rend(); ++it) {
        const int key = it->first;
        const std::wstring& productCode = it->second;
        // Read without inserting: Remove leaves the finder's maps as they are.
        const auto code = upgradeCodes.find(key);
        const auto name = moduleNames.find(key);
        const std::wstring upgradeCode = code != upgradeCodes.end() ? code->second : std::wstring();
        const std::wstring moduleName = name != moduleNames.end() ? name->second : std::wstring();

        progressCallback(L"Uninstalling: " + moduleName);

        UninstallResult result;
        const std::wstring moduleVersion = GetInstalledProductProperty(productCode, L"VersionString");
        if (moduleName == T::managerName) {
            if (!managerMatches) continue;  // another edition's Manager: left alone
            if (!T::managerName.empty()) StopService(T::managerName.c_str());
        }
        // The product that Find recorded, never another one of the upgrade code, while anything of
        // its registration is there: installed for another account or broken, msiexec answers
        // with an error code and the user may force it out.
        result = UninstallProductIfRegistered(productCode, upgradeCode, windows10);

        if (result.exitCode == ERROR_INSTALL_SOURCE_ABSENT)  // 1612: package and source gone
            result = RemoveComponentReferences(productCode, upgradeCode, moduleName);
        if (result.exitCode != 0 && !UninstalledAwaitingRestart(result.exitCode)) {
            const ConfirmableErrorResult answer = ShowConfirmableErrorPopup(result.exitCode);
            if (answer.answer != IDYES) throw static_cast<unsigned int>(result.exitCode);
            if (answer.sendLogs) SendBugReport(L"Error during uninstall modules", moduleVersion, result.logPath);
            result = RemoveComponentReferences(productCode, upgradeCode, moduleName);
        }
        const std::wstring moduleEntry = ModuleEntry(moduleName.empty() ? productCode : moduleName);
        if (UninstalledAwaitingRestart(result.exitCode)) {
            // Uninstalled; the restart that completes it is offered at the end, with the files
            // that wait for it.
            failures[moduleEntry] = kDeletedAtRestart;
        } else if (result.exitCode != 0) {
            // Forced out, but some of its registration stayed and its uninstall still fails: what is
            // left is listed, with msiexec's code.
            failures[moduleEntry] = result.exitCode;
        }
    }

    // 9. Uninstall entry. A key that stays is listed under the name Find lists it by.
    const auto keyLeft = [&failures](const std::wstring& listedName, LSTATUS status) {
        if (status != ERROR_SUCCESS) failures.emplace(listedName, static_cast<DWORD>(status));
    };
    keyLeft(RegistryRootName(HKEY_LOCAL_MACHINE) + T::uninstallKey,
            WinCommon::DeleteRegistryKeyRecursive(HKEY_LOCAL_MACHINE, T::uninstallKey));

    // 10. Statistics library: unregistered (and waited for) before its folder goes, and only when
    // an administrator's installation left it there (standard users may write in that folder).
    // It is reached from the common application-data folder itself: standard users may create the
    // folders on its way there.
    const std::wstring commonAppData = GetProductCommonAppDataFolder<N>();
    const std::wstring commonAppDataRoot = QuerySpecialFolder(CSIDL_COMMON_APPDATA);
    if (!commonAppData.empty() && !commonAppDataRoot.empty()) {
        const std::wstring statistics = commonAppData + StatisticsLibraryRelativePath();
        if (::PathFileExistsW(statistics.c_str()))
            UnregisterLibraryOfTrustedOwner(commonAppDataRoot + L'\\', statistics, kStatisticsUnregisterLimitMs);
    }

    // 11. to 14. Shortcuts and the file-type class. Each shortcut is reached from its folder and
    // deleted through a handle on itself (a read-only one too); what stays is listed after the
    // folders, whose deletion takes up what the Programs menu folder still holds.
    FailureMap shortcutsLeft;
    const std::wstring desktopShortcut = GetDesktopShortcutPath<N>();
    if (!desktopShortcut.empty()) DeleteShortcut(GetCommonDesktopFolder() + L'\\', desktopShortcut, shortcutsLeft);
    const ProgIdRemover progIdRemover(T::productName);
    const FailureMap classKeysLeft = progIdRemover.Remove();
    failures.insert(classKeysLeft.begin(), classKeysLeft.end());
    const std::wstring quickLaunchShortcut = GetQuickLaunchShortcutPath<N>();
    if (!quickLaunchShortcut.empty()) DeleteShortcut(GetQuickLaunchFolder(), quickLaunchShortcut, shortcutsLeft);
    const std::wstring programsFolder = GetProductProgramsFolder<N>();
    if (!programsFolder.empty() && ::PathFileExistsW(programsFolder.c_str())) {
        const std::wstring programsMenu = QuerySpecialFolder(CSIDL_COMMON_PROGRAMS) + L'\\';
        for (const wchar_t* prefix : {L"", L"Uninstall or Modify ", L"Uninstall ", L"Modify "})
            DeleteShortcut(programsMenu, programsFolder + prefix + T::productName + L".lnk", shortcutsLeft);
        ::RemoveDirectoryW(programsFolder.c_str());
    }

    // 15. Folders. Files refused with "access denied" wait for the restart in the staging folder.
    progressCallback(L"Removing files...");
    RestartStaging restartStaging;
    // The Manager's folder stays while another edition's Manager module keeps it, or a Manager
    // service still runs from it.
    const bool managerLeftAlone = hasManagerModule && !managerMatches;
    const bool managerFolderStays =
        managerLeftAlone || (!T::managerName.empty() && ServiceExists(T::managerName.c_str()));
    DeleteFolders(PlanFolderDeletions(EditionFolderCandidates<N>(mainX64Location, mainLocation, managerFolderStays),
                                      ProtectedFolders()),
                  failures, restartStaging);
    ListFilesStillThere(shortcutsLeft, failures);

    // 16. Registry keys.
    progressCallback(L"Removing registry keys...");
    const std::wstring userKey = L"Software\\" + T::productName;
    keyLeft(RegistryRootName(HKEY_CURRENT_USER) + userKey,
            WinCommon::DeleteRegistryKeyRecursive(HKEY_CURRENT_USER, userKey));
    const bool wow64 = Common::OSVersion::IsWow64();
    const bool vistaOrLater = os.GetVersion() >= Common::OSVersion::WindowsVista;
    const std::wstring machineKey = GetProductRegistryKey<N>();
    if (vistaOrLater) {
        if (DeletesMachineKeyIn64BitView())
            keyLeft(RegistryRootName(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY) + machineKey,
                    WinCommon::DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, machineKey, true));
        keyLeft(RegistryRootName(HKEY_LOCAL_MACHINE) + machineKey,
                WinCommon::DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, machineKey, false));
    } else {
        keyLeft(RegistryRootName(HKEY_LOCAL_MACHINE) + machineKey,
                WinCommon::DeleteRegistryKeyRecursive(HKEY_LOCAL_MACHINE, machineKey));
    }
    const std::wstring defaultUserKey = L".DEFAULT\\Software\\" + T::productName;
    keyLeft(RegistryRootName(HKEY_USERS) + defaultUserKey,
            WinCommon::DeleteRegistryKeyRecursive(HKEY_USERS, defaultUserKey));
    // The way to the services key passes the link "CurrentControlSet" that Windows itself keeps:
    // the registry walks start at the control set it points at.
    for (const std::wstring& serviceName : ServiceKeysToDelete(T::serviceKeyNames, T::managerName, managerLeftAlone)) {
        // Never the Services key itself, whatever name got this far.
        const std::wstring serviceKey = ServiceKeyPath(ServicesRootKey, serviceName);
        if (serviceKey.empty()) continue;
        // The services key is not redirected: Find names it in its own view.
        keyLeft(RegistryRootName(HKEY_LOCAL_MACHINE) + serviceKey,
                vistaOrLater ? WinCommon::DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, serviceKey, wow64)
                             : WinCommon::DeleteRegistryKeyRecursive(HKEY_LOCAL_MACHINE, serviceKey));
    }

    // 17. What was refused with "access denied" goes at the next restart, from where it was staged.
    restartStaging.ScheduleDeleteAtRestart(failures);
    // What an earlier removal left waiting for the restart still waits: told again.
    KeepTellingWhatWaitsForRestart(failures, restartStaging);

    // 18. Finish.
    finishedCallback(true, failures);
}

template <ProductID N>
UninstallResult ProductFinder<N>::RemoveComponentReferences(std::wstring productCode, std::wstring upgradeCode,
                                                            std::wstring moduleName) {
    UnregisterServices();
    UnregisterDlls();
    progressCallback(L"Removing component's references for " + moduleName);
    CleanMsiRegistration(PackGuid(productCode), PackGuid(upgradeCode), GetProductComponents(productCode));
    DeleteProductUninstallEntry(productCode);
    // What the cleaning could not take is uninstalled by msiexec; once its registration is gone,
    // nothing is run (the upgrade code may still lead to another product, which stays). While some
    // of it stays, msiexec's answer is the result.
    const Common::OSVersion os;
    return UninstallProductIfRegistered(productCode, upgradeCode, os.GetVersion() > Common::OSVersion::Windows81);
}

template <ProductID N>
void ProductFinder<N>::CleanMsiRegistration(const std::wstring& packedProductCode,
                                            const std::wstring& packedUpgradeCode,
                                            const std::vector<std::wstring>& components) {
    static UserDataSearchCache cache;  // per edition, for the life of the process
    RemovalTool::CleanMsiRegistration(packedProductCode, packedUpgradeCode, components, cache);
}

template <ProductID N>
void ProductFinder<N>::UnregisterServices() {
    progressCallback(L"Stopping services...");
    UnregisterServicesInFolders(services, {GetProductProgramFilesFolder<N>(), GetProductProgramFiles64Folder<N>()});
}

template <ProductID N>
void ProductFinder<N>::UnregisterDlls() {
    UnregisterPluginLibrariesInFolders({GetProductProgramFilesFolder<N>(), GetProductProgramFiles64Folder<N>()});
}

}  // namespace RemovalTool

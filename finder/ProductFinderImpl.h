// Construction, Find and the result getters of the edition finder.
#pragma once

#include <shlwapi.h>
#include <algorithm>
#include <set>

#include "common/Registry.h"

#include "finder/FindSteps.h"
#include "finder/FolderBuilders.h"
#include "finder/ProductFinder.h"
#include "finder/PublisherFolder.h"
#include "finder/Version.h"
#include "removal/EditionFolders.h"
#include "removal/PathSafety.h"
#include "removal/RemovalDecisions.h"

namespace RemovalTool {

template <ProductID N>
ProductFinder<N>::ProductFinder(ProgressCallback progress, FinishedCallback finished)
    : progressCallback(std::move(progress)), finishedCallback(std::move(finished)) {
    moduleNames = Traits::moduleNames;
    upgradeCodes = Traits::upgradeCodes;
    services = Traits::services;
}

template <ProductID N>
void ProductFinder<N>::Find() {
    managerMatches = true;
    foundProducts.clear();
    foundFiles.clear();
    foundRegistryKeys.clear();
    listedKeys_.clear();

    FindRelatedProducts();
    SearchFileSystem();
    SearchRegistry();
}

template <ProductID N>
void ProductFinder<N>::FindRelatedProducts() {
    RemovalTool::FindRelatedProducts(upgradeCodes, foundProducts);
}

template <ProductID N>
void ProductFinder<N>::SearchFileSystem() {
    progressCallback(L"Searching in file system...");

    std::wstring managerFolder;
    if constexpr (hasManagerModule) managerFolder = GetManagerFolder<N>();
    // Ordinal order, equal paths once.
    std::set<std::wstring> folders = {
        GetProductProgramFilesFolder<N>(), GetProductProgramFiles64Folder<N>(), GetProductCommonAppDataFolder<N>(),
        GetProductAppDataFolder<N>(),      GetProductProgramsFolder<N>(),       managerFolder,
        GetEditionPartOfPublisherFolder<N>(),
    };
    // The main modules' install locations that Remove deletes (planned as Remove plans them), unless
    // they are, or lie inside, a folder listed anyway.
    std::vector<FolderDeletion> installLocations;
    for (const int key : {MainModuleX64Key<N>(), 0})
        installLocations.push_back({OwnInstallLocation<N>(FoundModuleInstallLocation(upgradeCodes, foundProducts, key))});
    const std::vector<std::wstring> listed(folders.begin(), folders.end());
    const auto listedAnyway = [&listed](const std::wstring& folder) {
        return IsPathInFolders(folder, listed) ||
               std::any_of(listed.begin(), listed.end(),
                           [&folder](const std::wstring& other) { return _wcsicmp(other.c_str(), folder.c_str()) == 0; });
    };
    for (const PlannedFolderDeletion& location : PlanFolderDeletions(installLocations, ProtectedFolders()))
        if (!listedAnyway(location.folder)) folders.insert(location.folder);

    for (const std::wstring& folder : folders) {
        if (!folder.empty() && ::PathFileExistsW(folder.c_str())) CollectFiles(folder, foundFiles);
    }

    AddIfExists(GetDesktopShortcutPath<N>(), foundFiles);
    AddIfExists(GetQuickLaunchShortcutPath<N>(), foundFiles);
}

template <ProductID N>
void ProductFinder<N>::SearchRegistry() {
    progressCallback(L"Searching in registry...");

    AddRegistryKeyTree(HKEY_CURRENT_USER, L"Software\\" + Traits::productName);
    AddRegistryKeyTree(HKEY_LOCAL_MACHINE, L"Software\\" + Traits::productName);
    // Remove deletes the machine's key in the 64-bit view too: listed under a root name of its own.
    if (DeletesMachineKeyIn64BitView())
        RemovalTool::AddRegistryKeyTree(HKEY_LOCAL_MACHINE, L"Software\\" + Traits::productName, foundRegistryKeys,
                                        listedKeys_, KEY_WOW64_64KEY);
    // Service keys and the uninstall entry are listed by themselves, without their sub-keys.
    for (const std::wstring& serviceName : Traits::serviceKeyNames) {
        const std::wstring key = ServicesRootKey + L"\\" + serviceName;
        if (WinCommon::RegistryKeyExists(HKEY_LOCAL_MACHINE, key)) AppendKey(L"HKEY_LOCAL_MACHINE\\" + key);
    }
    if (WinCommon::RegistryKeyExists(HKEY_LOCAL_MACHINE, Traits::uninstallKey))
        AppendKey(L"HKEY_LOCAL_MACHINE\\" + Traits::uninstallKey);
    AddRegistryKeyTree(HKEY_USERS, L".DEFAULT\\Software\\" + Traits::productName);

    // Built parents first: reversed, every key stands before its parent.
    std::reverse(foundRegistryKeys.begin(), foundRegistryKeys.end());
}

template <ProductID N>
void ProductFinder<N>::AppendKey(const std::wstring& fullName) {
    listedKeys_.insert(fullName);
    foundRegistryKeys.push_back(fullName);
}

template <ProductID N>
void ProductFinder<N>::AddRegistryKeyTree(HKEY root, const std::wstring& path) {
    RemovalTool::AddRegistryKeyTree(root, path, foundRegistryKeys, listedKeys_);
}

template <ProductID N>
void ProductFinder<N>::GetFoundProducts(FoundProductList& products) {
    AppendFoundProducts(foundProducts, moduleNames, managerMajorVersion, products, managerMatches);
}

template <ProductID N>
void ProductFinder<N>::GetFoundFiles(FoundFileList& files) {
    if (&files != &foundFiles) files = foundFiles;
}

template <ProductID N>
void ProductFinder<N>::GetFoundRegistryKeys(FoundKeyList& keys) {
    if (&keys != &foundRegistryKeys) keys = foundRegistryKeys;
}

}  // namespace RemovalTool

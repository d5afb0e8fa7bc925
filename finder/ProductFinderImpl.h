// Construction, Find and the result getters of the edition finder.
#pragma once

#include <shlwapi.h>
#include <algorithm>
#include <set>

#include "common/Registry.h"

#include "finder/EditionFolders.h"
#include "finder/FindSteps.h"
#include "finder/FolderBuilders.h"
#include "finder/PathSafety.h"
#include "finder/ProductFinder.h"
#include "finder/RemovalPlan.h"
#include "finder/Version.h"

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
    // Remove passes over a Manager module that is another edition's, and keeps what is shared
    // with it: what it keeps is not listed. Decided by the rule that GetFoundProducts applies.
    const bool managerLeftAlone =
        hasManagerModule && !RecordedManagerMatches(foundProducts, moduleNames, managerMajorVersion);
    SearchFileSystem(managerLeftAlone);
    SearchRegistry(managerLeftAlone);
}

template <ProductID N>
void ProductFinder<N>::FindRelatedProducts() {
    RemovalTool::FindRelatedProducts(upgradeCodes, foundProducts);
}

template <ProductID N>
void ProductFinder<N>::SearchFileSystem(bool managerLeftAlone) {
    progressCallback(L"Searching in file system...");

    // The folders that Remove deletes, planned as Remove plans them, in ordinal order; a folder that
    // lies inside another one is listed with it.
    const std::vector<FolderDeletion> candidates = EditionFolderCandidates<N>(
        FoundModuleInstallLocation(foundProducts, MainModuleX64Key<N>()), FoundModuleInstallLocation(foundProducts, 0),
        managerLeftAlone);
    const std::vector<std::wstring> planned = OutermostPlannedFolders(PlanFolderDeletions(candidates, ProtectedFolders()));
    const std::set<std::wstring> folders(planned.begin(), planned.end());

    for (const std::wstring& folder : folders) {
        if (!folder.empty() && ::PathFileExistsW(folder.c_str())) CollectFiles(folder, foundFiles);
    }

    AddIfExists(GetDesktopShortcutPath<N>(), foundFiles);
    AddIfExists(GetQuickLaunchShortcutPath<N>(), foundFiles);
}

template <ProductID N>
void ProductFinder<N>::SearchRegistry(bool managerLeftAlone) {
    progressCallback(L"Searching in registry...");

    AddRegistryKeyTree(HKEY_CURRENT_USER, L"Software\\" + Traits::productName);
    AddRegistryKeyTree(HKEY_LOCAL_MACHINE, L"Software\\" + Traits::productName);
    // Remove deletes the machine's key in the 64-bit view too: listed under a root name of its own.
    if (DeletesMachineKeyIn64BitView())
        RemovalTool::AddRegistryKeyTree(HKEY_LOCAL_MACHINE, L"Software\\" + Traits::productName, foundRegistryKeys,
                                        listedKeys_, KEY_WOW64_64KEY);
    // Service keys and the uninstall entry are listed by themselves, without their sub-keys.
    for (const std::wstring& serviceName : ServiceKeysToDelete(Traits::serviceKeyNames, Traits::managerName, managerLeftAlone)) {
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

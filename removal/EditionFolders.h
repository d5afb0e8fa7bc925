// The edition's own folders, by which the removal judges what it may delete, end or run: the
// install locations that Windows Installer reports for the main modules, and the program folders
// where the edition's own programs live.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "finder/Catalogue.h"
#include "finder/FolderBuilders.h"
#include "removal/MsiexecRunner.h"
#include "removal/PathSafety.h"

namespace RemovalTool {

// The key of "Main module X64": 3 in "PDF Vexlo 20", 2 in the other editions.
template <ProductID N>
constexpr int MainModuleX64Key() {
    return N == ProductID::PdfVexlo20 ? 3 : 2;
}

// The folders that carry the edition's name and that Find searches (the Manager's and the
// publisher's folders are shared with other editions and are not among them).
template <ProductID N>
std::vector<std::wstring> EditionOwnFolders() {
    std::vector<std::wstring> folders;
    for (const std::wstring& folder : {GetProductProgramFilesFolder<N>(), GetProductProgramFiles64Folder<N>(),
                                       GetProductCommonAppDataFolder<N>(), GetProductAppDataFolder<N>(),
                                       GetProductProgramsFolder<N>()})
        if (!folder.empty()) folders.push_back(folder);
    return folders;
}

// The install location as reported when it is the edition's own (see IsOwnInstallLocation),
// else empty: the removal then leaves that folder to what msiexec did.
template <ProductID N>
std::wstring OwnInstallLocation(const std::wstring& location) {
    if (location.empty()) return location;
    return IsOwnInstallLocation(location, EditionOwnFolders<N>(), ProductTraits<N>::productName, SystemFolders())
               ? location
               : std::wstring();
}

// The "InstallLocation" of the module of that key, as the installer stored it; empty when the
// module is not installed.
inline std::wstring ModuleInstallLocation(const ModuleMap& upgradeCodes, int key) {
    const auto code = upgradeCodes.find(key);
    if (code == upgradeCodes.end() || code->second.empty()) return std::wstring();
    return GetRelatedProductProperty(code->second, L"InstallLocation");
}

// The install location of the main module of that key when Find recorded the module as installed,
// else empty.
inline std::wstring FoundModuleInstallLocation(const ModuleMap& upgradeCodes,
                                               const std::map<int, std::wstring>& foundProducts, int key) {
    return foundProducts.count(key) ? ModuleInstallLocation(upgradeCodes, key) : std::wstring();
}

// Where the edition's own programs run from: its folders under both Program Files views and the
// given install locations that are the edition's own.
template <ProductID N>
std::vector<std::wstring> EditionProgramFolders(const std::vector<std::wstring>& installLocations) {
    std::vector<std::wstring> folders;
    for (const std::wstring& folder : {GetProductProgramFilesFolder<N>(), GetProductProgramFiles64Folder<N>()})
        if (!folder.empty()) folders.push_back(folder);
    for (const std::wstring& location : installLocations) {
        const std::wstring own = OwnInstallLocation<N>(location);
        if (!own.empty()) folders.push_back(own);
    }
    return folders;
}

}  // namespace RemovalTool

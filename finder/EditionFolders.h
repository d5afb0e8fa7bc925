// The edition's own folders, by which the removal judges what it may delete, end or run, and Find
// what it lists: the install locations that Windows Installer reports for the main modules, the
// program folders where the edition's own programs live, and the folders that Remove deletes.
#pragma once

#include <string>
#include <vector>

#include "finder/Catalogue.h"
#include "finder/FolderBuilders.h"
#include "finder/PathSafety.h"
#include "finder/PublisherFolder.h"
#include "finder/RemovalPlan.h"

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

// The edition's folders in the order of deletion (the install locations only when they are the
// edition's own; the checks of PlanFolderDeletions come after). The Manager's folder is shared by
// the editions that carry a Manager: it is among them unless managerFolderStays.
template <ProductID N>
std::vector<FolderDeletion> EditionFolderCandidates(const std::wstring& mainX64Location,
                                                    const std::wstring& mainLocation, bool managerFolderStays) {
    using T = ProductTraits<N>;
    std::vector<FolderDeletion> folders = {
        {OwnInstallLocation<N>(mainX64Location), false},
        {OwnInstallLocation<N>(mainLocation), false},
        {GetProductCommonAppDataFolder<N>(), false},
        {GetProductAppDataFolder<N>(), false},
    };
    folders.push_back({GetEditionPartOfPublisherFolder<N>(), false});
    if (!T::managerName.empty() && !managerFolderStays) folders.push_back({GetManagerFolder<N>(), true});
    folders.push_back({GetProductProgramFilesFolder<N>(), false});
    folders.push_back({GetProductProgramFiles64Folder<N>(), false});
    // The edition's Programs-menu folder, when more than its four shortcuts kept it alive: it is
    // the edition's own and Find lists it.
    folders.push_back({GetProductProgramsFolder<N>(), false});
    return folders;
}

}  // namespace RemovalTool

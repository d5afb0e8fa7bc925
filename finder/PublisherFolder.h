// The publisher's AppData folder is shared by the editions of one publisher. Find lists, and
// Remove deletes, the same part of it: the whole folder once the edition is the publisher's last
// one on the machine, and only the edition's own sub-folder (named after its product) while
// another edition of the publisher is installed.
#pragma once

#include <shlwapi.h>

#include <string>

#include "common/Registry.h"
#include "finder/Catalogue.h"
#include "finder/FolderBuilders.h"
#include "removal/WindowsInstaller.h"

namespace RemovalTool {

// Whether another edition of the same publisher is still on the machine: one of its modules is
// installed, or its uninstall entry or program folder exists.
template <ProductID N>
bool OtherEditionOfPublisherInstalled() {
    const std::wstring publisher = ProductTraits<N>::publisherName;
    for (ProductID other : AllProductIDs) {
        if (other == N || publisher != Catalogue::Record(other).publisherName) continue;
        for (const auto& entry : Catalogue::UpgradeCodes(other)) {
            wchar_t productCode[39] = {};
            if (!entry.second.empty() && EnumRelatedProductCode(entry.second.c_str(), 0, 0, productCode) == 0)
                return true;
        }
        const std::wstring uninstallKey =
            std::wstring(Catalogue::kUninstallRoot) + Catalogue::Record(other).uninstallKeyLeaf;
        if (WinCommon::RegistryKeyExists(HKEY_LOCAL_MACHINE, uninstallKey)) return true;
        for (const std::wstring& root : {QuerySpecialFolder(CSIDL_PROGRAM_FILES), GetProgramFiles64Root()}) {
            const std::wstring folder = SubFolder(root, Catalogue::Record(other).productName);
            if (!folder.empty() && ::PathFileExistsW(folder.c_str())) return true;
        }
    }
    return false;
}

// The part of the publisher's folder that is the edition's (ending in a backslash), or empty when
// the edition has no publisher folder.
template <ProductID N>
std::wstring GetEditionPartOfPublisherFolder() {
    const std::wstring publisherFolder = GetPublisherAppDataFolder<N>();
    if (publisherFolder.empty() || !OtherEditionOfPublisherInstalled<N>()) return publisherFolder;
    return publisherFolder + ProductTraits<N>::productName + L"\\";
}

}  // namespace RemovalTool

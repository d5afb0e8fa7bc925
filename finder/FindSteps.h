// The parts of Find that every edition shares.
#pragma once

#include <windows.h>
#include <map>
#include <string>
#include <unordered_set>

#include "finder/IProductFinder.h"

namespace RemovalTool {

// "HKEY_LOCAL_MACHINE\", "HKEY_CURRENT_USER\", or "HKEY_USERS\" for any other root. The keys of
// the 64-bit view, which this 32-bit program does not see by default, are named apart from the
// same paths of its own view: "HKEY_LOCAL_MACHINE (64-bit)\".
std::wstring RegistryRootName(HKEY root, REGSAM view = 0);

// The first related product of each upgrade code, keyed like the codes.
void FindRelatedProducts(const ModuleMap& upgradeCodes, std::map<int, std::wstring>& found);

// A property of an installed product (such as "InstallLocation" or "VersionString"), whatever its
// length; empty when it cannot be read.
std::wstring GetInstalledProductProperty(const std::wstring& productCode, const wchar_t* property);

// The install location of the module of that key as Windows Installer stored it, when Find
// recorded the module as installed; else empty.
std::wstring FoundModuleInstallLocation(const std::map<int, std::wstring>& foundProducts, int key);

// Appends root\path and every key below it (in the view flag given, the default one unless
// asked; read access), parents before their children, children in enumeration order; a name
// already in `listed` is not appended again.
void AddRegistryKeyTree(HKEY root, const std::wstring& path, FoundKeyList& keys,
                        std::unordered_set<std::wstring>& listed, REGSAM view = 0);

// Appends path when it names an existing file or folder.
void AddIfExists(const std::wstring& path, FoundFileList& files);

}  // namespace RemovalTool

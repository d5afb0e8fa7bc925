// The parts of Find that every edition shares.
#pragma once

#include <windows.h>
#include <map>
#include <string>
#include <unordered_set>

#include "finder/IProductFinder.h"

namespace RemovalTool {

// "HKEY_LOCAL_MACHINE\", "HKEY_CURRENT_USER\", or "HKEY_USERS\" for any other root.
std::wstring RegistryRootName(HKEY root);

// The first related product of each upgrade code, keyed like the codes.
void FindRelatedProducts(const ModuleMap& upgradeCodes, std::map<int, std::wstring>& found);

// Appends root\path and every key below it (default view, read access), parents before their
// children, children in enumeration order; a name already in `listed` is not appended again.
void AddRegistryKeyTree(HKEY root, const std::wstring& path, FoundKeyList& keys,
                        std::unordered_set<std::wstring>& listed);

// Appends path when it names an existing file or folder.
void AddIfExists(const std::wstring& path, FoundFileList& files);

}  // namespace RemovalTool

#include "finder/FindSteps.h"

#include <shlwapi.h>

#include "common/Registry.h"
#include "common/UniqueResource.h"
#include "removal/WindowsInstaller.h"

namespace RemovalTool {
namespace {

constexpr DWORD kProductCodeChars = 39;
constexpr DWORD kKeyNameChars = 256;  // longest key name and its terminator

// Pre-order walk that opens each key once, relative to its parent, and enumerates its
// sub-keys through the same handle: the same keys and order as testing each path for
// existence and then listing its sub-keys, with half the registry round trips.
void WalkKey(HKEY key, const std::wstring& fullName, FoundKeyList& keys, std::unordered_set<std::wstring>& listed) {
    if (listed.insert(fullName).second) keys.push_back(fullName);

    wchar_t name[kKeyNameChars];
    int consecutiveErrors = 0;
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = kKeyNameChars;
        const LSTATUS status = ::RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) {
            // An entry that cannot be read is passed over; a key that fails at every index is
            // given up on, as the registry helpers do.
            if (++consecutiveErrors >= WinCommon::kMaxConsecutiveEnumErrors) break;
            continue;
        }
        consecutiveErrors = 0;
        WinCommon::UniqueRegKey child;
        if (::RegOpenKeyExW(key, name, 0, KEY_READ, child.put()) != ERROR_SUCCESS) continue;
        WalkKey(child.get(), fullName + L"\\" + std::wstring(name, nameLength), keys, listed);
    }
}

}  // namespace

std::wstring RegistryRootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE\\";
    if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER\\";
    return L"HKEY_USERS\\";
}

void FindRelatedProducts(const ModuleMap& upgradeCodes, std::map<int, std::wstring>& found) {
    for (const auto& [key, upgradeCode] : upgradeCodes) {
        wchar_t productCode[kProductCodeChars] = {};
        if (EnumRelatedProductCode(upgradeCode.c_str(), 0, 0, productCode) == ERROR_SUCCESS) {
            productCode[kProductCodeChars - 1] = L'\0';
            found.emplace(key, productCode);
        }
    }
}

void AddRegistryKeyTree(HKEY root, const std::wstring& path, FoundKeyList& keys,
                        std::unordered_set<std::wstring>& listed) {
    WinCommon::UniqueRegKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
    WalkKey(key.get(), RegistryRootName(root) + path, keys, listed);
}

void AddIfExists(const std::wstring& path, FoundFileList& files) {
    if (!path.empty() && ::PathFileExistsW(path.c_str())) files.push_back(path);
}

}  // namespace RemovalTool

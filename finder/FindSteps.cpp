#include "finder/FindSteps.h"

#include <shlwapi.h>

#include <vector>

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
// Keys are opened without following a registry symbolic link: a link is listed as one key and
// never entered, so a link back to its own parent cannot make the walk endless.
void WalkKey(HKEY key, const std::wstring& fullName, REGSAM view, FoundKeyList& keys,
             std::unordered_set<std::wstring>& listed) {
    if (listed.insert(fullName).second) keys.push_back(fullName);

    wchar_t name[kKeyNameChars];
    int consecutiveErrors = 0;
    bool linkTested = false;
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
        // A link opened as itself shows no sub-keys, but a name opened through it would lead to
        // its target: a key is tested once, when it turns out to have sub-keys.
        if (!linkTested) {
            linkTested = true;
            if (WinCommon::IsRegistryLink(key)) return;
        }
        const std::wstring childName(name, nameLength);
        const WinCommon::UniqueRegKey child = WinCommon::OpenRegistryKeyOrLink(key, childName, KEY_READ | view);
        if (!child) continue;
        WalkKey(child.get(), fullName + L"\\" + childName, view, keys, listed);
    }
}

}  // namespace

std::wstring RegistryRootName(HKEY root, REGSAM view) {
    if (root == HKEY_LOCAL_MACHINE)
        return view == KEY_WOW64_64KEY ? L"HKEY_LOCAL_MACHINE (64-bit)\\" : L"HKEY_LOCAL_MACHINE\\";
    if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER\\";
    return L"HKEY_USERS\\";
}

std::wstring GetInstalledProductProperty(const std::wstring& productCode, const wchar_t* property) {
    if (productCode.empty()) return std::wstring();
    DWORD size = 0;
    if (QueryProductProperty(productCode.c_str(), property, nullptr, &size) != ERROR_SUCCESS) return std::wstring();
    ++size;
    std::vector<wchar_t> buffer(size, L'\0');
    if (QueryProductProperty(productCode.c_str(), property, buffer.data(), &size) != ERROR_SUCCESS)
        return std::wstring();
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
}

std::wstring FoundModuleInstallLocation(const std::map<int, std::wstring>& foundProducts, int key) {
    const auto found = foundProducts.find(key);
    return found != foundProducts.end() ? GetInstalledProductProperty(found->second, L"InstallLocation")
                                        : std::wstring();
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
                        std::unordered_set<std::wstring>& listed, REGSAM view) {
    // Reached as Remove reaches it: a key behind a link on the way is not the edition's.
    const WinCommon::UniqueRegKey key = WinCommon::OpenRegistryKeyOrLink(root, path, KEY_READ | view);
    if (!key) return;
    WalkKey(key.get(), RegistryRootName(root, view) + path, view, keys, listed);
}

void AddIfExists(const std::wstring& path, FoundFileList& files) {
    if (!path.empty() && ::PathFileExistsW(path.c_str())) files.push_back(path);
}

}  // namespace RemovalTool

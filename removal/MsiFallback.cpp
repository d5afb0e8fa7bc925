#include "removal/MsiFallback.h"

#include <algorithm>

#include "common/OSVersion.h"
#include "common/Registry.h"
#include "common/UniqueResource.h"
#include "removal/WindowsInstaller.h"

namespace RemovalTool {

namespace {

constexpr DWORD kCodeChars = 39;
const wchar_t kUserDataKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";
const wchar_t kInstallerUpgradeCodesKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\";
const wchar_t kClassesInstallerKey[] = L"Software\\Classes\\Installer\\";

// Windows Installer keeps its registration in the 64-bit view on 64-bit Windows.
REGSAM InstallerView() { return Common::OSVersion::IsWow64() ? KEY_WOW64_64KEY : 0; }

void DeleteTree(const std::wstring& path) {
    if (InstallerView())
        WinCommon::DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, path, true);
    else
        WinCommon::DeleteRegistryKeyRecursive(HKEY_LOCAL_MACHINE, path);
}

// Deletes the product's value from a key that lists products by packed code, then the key when
// it holds nothing else (no value, no sub-key).
void RemoveProductValue(const std::wstring& path, const std::wstring& packedProduct) {
    {
        WinCommon::UniqueRegKey key =
            WinCommon::OpenRegistryKey(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_SET_VALUE | InstallerView());
        if (!key) return;
        ::RegDeleteValueW(key.get(), packedProduct.c_str());
        DWORD subKeys = 0, values = 0;
        if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            subKeys != 0 || values != 0)
            return;
    }
    DeleteTree(path);
}

WinCommon::SubKeyList SubKeyNames(const std::wstring& path) {
    const auto names = WinCommon::EnumRegistrySubKeys(HKEY_LOCAL_MACHINE, path, InstallerView());
    return names ? *names : WinCommon::SubKeyList();
}

// One place of a product's registration, reached as the clean-up reaches it, without following
// a link: a key, or a value of a key.
struct RegistrationPlace {
    HKEY root;
    REGSAM view;
    std::wstring key;
    std::wstring value;  // empty: the key itself
};

// Whether the place is there. A key that keeps this process out is; one behind a link on the way
// is not (the clean-up does not go there either).
bool IsThere(const RegistrationPlace& place) {
    const WinCommon::UniqueRegKey key =
        WinCommon::OpenRegistryKeyOrLink(place.root, place.key, KEY_QUERY_VALUE | place.view);
    if (!key) {
        const DWORD failure = ::GetLastError();
        return failure != ERROR_FILE_NOT_FOUND && failure != static_cast<DWORD>(WinCommon::kLinkOnTheWay);
    }
    return place.value.empty() ||
           ::RegQueryValueExW(key.get(), place.value.c_str(), nullptr, nullptr, nullptr, nullptr) != ERROR_FILE_NOT_FOUND;
}

// Where CleanMsiRegistration deletes the product's registration, but for its components' values.
std::vector<RegistrationPlace> RegistrationPlaces(const std::wstring& packedProduct, const std::wstring& packedUpgrade) {
    const REGSAM view = InstallerView();
    const std::wstring classes = kClassesInstallerKey;
    std::vector<RegistrationPlace> places = {
        {HKEY_LOCAL_MACHINE, view, classes + L"Products\\" + packedProduct, {}},
        {HKEY_LOCAL_MACHINE, view, classes + L"Features\\" + packedProduct, {}},
        // The current user's part, from the user's classes as the clean-up walks it.
        {HKEY_CURRENT_USER, 0, classes + L"Products\\" + packedProduct, {}},
        {HKEY_CURRENT_USER, 0, classes + L"Features\\" + packedProduct, {}},
    };
    if (!packedUpgrade.empty()) {
        places.push_back({HKEY_LOCAL_MACHINE, view, classes + L"UpgradeCodes\\" + packedUpgrade, packedProduct});
        places.push_back({HKEY_LOCAL_MACHINE, view, kInstallerUpgradeCodesKey + packedUpgrade, packedProduct});
    }
    // Its key under every user id: the machine's (S-1-5-18) and each account's it was installed for.
    for (const std::wstring& id : SubKeyNames(kUserDataKey))
        places.push_back(
            {HKEY_LOCAL_MACHINE, view, std::wstring(kUserDataKey) + L"\\" + id + L"\\Products\\" + packedProduct, {}});
    return places;
}

}  // namespace

bool RegistrationRemains(const std::wstring& packedProduct, const std::wstring& packedUpgrade) {
    if (packedProduct.empty()) return false;
    const std::vector<RegistrationPlace> places = RegistrationPlaces(packedProduct, packedUpgrade);
    return std::any_of(places.begin(), places.end(), IsThere);
}

std::wstring PackGuid(const std::wstring& code) {
    std::wstring hex;
    for (wchar_t c : code)
        if (c != L'{' && c != L'}' && c != L'-') hex += c;
    if (hex.size() != 32) return hex;
    std::reverse(hex.begin(), hex.begin() + 8);
    std::reverse(hex.begin() + 8, hex.begin() + 12);
    std::reverse(hex.begin() + 12, hex.begin() + 16);
    for (size_t i = 16; i < 32; i += 2) std::swap(hex[i], hex[i + 1]);
    return hex;
}

ComponentList GetProductComponents(const std::wstring& productCode) {
    ComponentList components;
    wchar_t component[kCodeChars] = {};
    int failedInARow = 0;
    for (DWORD index = 0;; ++index) {
        const UINT status = EnumComponentCode(index, component);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) {
            // A failing index is skipped; an enumeration that keeps failing is given up on.
            if (++failedInARow >= WinCommon::kMaxConsecutiveEnumErrors) break;
            continue;
        }
        failedInARow = 0;
        INSTALLSTATE state = INSTALLSTATE_UNKNOWN;
        const UINT query = QueryComponentState(productCode.c_str(), nullptr, 4 /* per machine */, component, &state);
        if (query == ERROR_SUCCESS || query == ERROR_ACCESS_DENIED || query == ERROR_MORE_DATA)
            components.push_back(PackGuid(component));
    }
    return components;
}

std::wstring UserDataSearchCache::PathFor(const std::wstring& packedComponent) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::wstring root = kUserDataKey;
    if (userId_.empty()) {
        for (const std::wstring& id : SubKeyNames(root)) {
            const std::wstring componentKey = root + L"\\" + id + L"\\Components\\" + packedComponent;
            if (WinCommon::RegistryKeyExists(HKEY_LOCAL_MACHINE, componentKey, InstallerView())) {
                userId_ = id;
                break;
            }
        }
    }
    return userId_.empty() ? std::wstring() : root + L"\\" + userId_;
}

void CleanMsiRegistration(const std::wstring& packedProduct, const std::wstring& packedUpgrade,
                          const ComponentList& components, UserDataSearchCache& cache) {
    if (packedProduct.empty()) return;
    const std::wstring classes = kClassesInstallerKey;
    DeleteTree(classes + L"Features\\" + packedProduct);
    DeleteTree(classes + L"Products\\" + packedProduct);
    if (!packedUpgrade.empty()) {
        RemoveProductValue(classes + L"UpgradeCodes\\" + packedUpgrade, packedProduct);
        RemoveProductValue(kInstallerUpgradeCodesKey + packedUpgrade, packedProduct);
    }
    // HKEY_CLASSES_ROOT\Installer merges the machine's registration (above) with the current
    // user's: that part is walked from the user's classes hive (where the registry walks start
    // the user's "Software\Classes"), never through the merged view, where a link that the user's
    // account made would be followed.
    for (const wchar_t* part : {L"Features\\", L"Products\\"})
        WinCommon::DeleteRegistryKeyRecursive(HKEY_CURRENT_USER, classes + part + packedProduct);

    // The product's own key under every user id (it is keyed by this product's code alone).
    for (const std::wstring& id : SubKeyNames(kUserDataKey))
        DeleteTree(std::wstring(kUserDataKey) + L"\\" + id + L"\\Products\\" + packedProduct);

    for (const std::wstring& component : components) {
        const std::wstring userData = cache.PathFor(component);
        if (userData.empty()) continue;  // nothing of this product under a user id we know
        const std::wstring componentKey = userData + L"\\Components\\" + component;
        DeleteTree(componentKey + L"\\" + packedProduct);
        RemoveProductValue(componentKey, packedProduct);
    }
}

void DeleteProductUninstallEntry(const std::wstring& productCode) {
    if (productCode.size() != 38 || productCode.front() != L'{' || productCode.back() != L'}') return;
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productCode;
    WinCommon::DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, key, false);
    if (Common::OSVersion::IsWow64()) WinCommon::DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, key, true);
}

}  // namespace RemovalTool

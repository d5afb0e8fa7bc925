#include "common/Registry.h"

namespace WinCommon {
namespace {

constexpr DWORD kSubKeyNameChars = 260;

// One walk for both deletions: the plain one (default view) and the view-aware one.
struct DeleteWalk {
    bool explicitView;
    REGSAM viewFlag;

    LSTATUS DeleteKey(HKEY root, const std::wstring& subKey) const {
        return explicitView ? ::RegDeleteKeyExW(root, subKey.c_str(), viewFlag, 0)
                            : ::RegDeleteKeyW(root, subKey.c_str());
    }

    // Deletes every sub-key, children first. Each deleted child moves the next one to index 0;
    // a child that survives its deletion is stepped over, so the walk always ends.
    // Answers false when an enumeration failed, leaving the key in place.
    bool DeleteChildren(HKEY root, const std::wstring& subKey) const {
        const REGSAM access = explicitView ? (KEY_ALL_ACCESS | viewFlag) : KEY_READ;
        UniqueRegKey key = OpenRegistryKey(root, subKey, access);
        if (!key) return false;

        DWORD index = 0;
        std::wstring survivor;
        for (bool first = true;; first = false) {
            wchar_t name[kSubKeyNameChars];
            DWORD nameLength = kSubKeyNameChars;
            const LSTATUS status =
                ::RegEnumKeyExW(key.get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
            // A key without sub-keys that still could not be deleted is left as it is.
            if (status == ERROR_NO_MORE_ITEMS) return !first;
            if (status != ERROR_SUCCESS) return false;

            std::wstring child(name, nameLength);
            if (child == survivor) {  // came back after its deletion: step over it
                ++index;
                survivor.clear();
                continue;
            }
            Delete(root, subKey + L"\\" + child);
            survivor = std::move(child);
        }
    }

    void Delete(HKEY root, const std::wstring& subKey, bool retried = false) const {
        if (DeleteKey(root, subKey) == ERROR_SUCCESS) return;
        if (!DeleteChildren(root, subKey)) return;

        const LSTATUS status = DeleteKey(root, subKey);
        if (status != ERROR_ACCESS_DENIED) return;
        if (explicitView) {
            DeleteWalk{false, 0}.Delete(root, subKey);
        } else if (!retried) {
            Delete(root, subKey, true);  // once more, not forever
        }
    }
};

}  // namespace

UniqueRegKey OpenRegistryKey(HKEY root, const std::wstring& subKey, REGSAM access) {
    UniqueRegKey key;
    if (::RegOpenKeyExW(root, subKey.c_str(), 0, access, key.put()) != ERROR_SUCCESS) key.release();
    return key;
}

REGSAM RegistryViewFlag(RegistryView view) noexcept {
    switch (view) {
    case RegistryView::Registry64: return KEY_WOW64_64KEY;
    case RegistryView::Registry32: return KEY_WOW64_32KEY;
    default: return 0;
    }
}

bool DeleteRegistryValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName, RegistryView view) {
    UniqueRegKey key;
    if (::RegOpenKeyExW(root, subKey, 0, KEY_WRITE | RegistryViewFlag(view), key.put()) != ERROR_SUCCESS)
        return false;
    return ::RegDeleteValueW(key.get(), valueName) == ERROR_SUCCESS;
}

void DeleteRegistryKeyRecursive(HKEY root, const std::wstring& subKey) {
    DeleteWalk{false, 0}.Delete(root, subKey);
}

void DeleteRegistryKeyRecursiveEx(HKEY root, const std::wstring& subKey, bool view64) {
    DeleteWalk{true, static_cast<REGSAM>(view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY)}.Delete(root, subKey);
}

std::shared_ptr<SubKeyList> EnumRegistrySubKeys(HKEY root, const std::wstring& subKey, REGSAM view) {
    UniqueRegKey key = OpenRegistryKey(root, subKey, KEY_READ | view);
    if (!key) return nullptr;

    std::shared_ptr<SubKeyList> names;
    int consecutiveErrors = 0;
    for (DWORD index = 0;; ++index) {
        wchar_t name[kSubKeyNameChars];
        const LSTATUS status = ::RegEnumKeyW(key.get(), index, name, kSubKeyNameChars);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) {
            // Skip the entry; a key that fails at every index is given up on.
            if (++consecutiveErrors >= kMaxConsecutiveEnumErrors) break;
            continue;
        }
        consecutiveErrors = 0;
        if (!names) names = std::make_shared<SubKeyList>();
        names->emplace_back(name);
    }
    return names;
}

bool RegistryKeyExists(HKEY root, const std::wstring& subKey, REGSAM view) {
    return static_cast<bool>(OpenRegistryKey(root, subKey, KEY_READ | view));
}

bool ReadRegistryString(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                        std::wstring& value, REGSAM access) {
    UniqueRegKey key = OpenRegistryKey(root, subKey, access);
    if (!key) return false;

    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return false;
    if (size == 0) return true;

    // One extra character that stays zero, so data stored without a terminator still ends here.
    std::wstring buffer(size / 2 + 1, L'\0');
    DWORD readSize = size;
    if (::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, nullptr,
                           reinterpret_cast<BYTE*>(&buffer[0]), &readSize) != ERROR_SUCCESS ||
        readSize == 0)
        return false;
    buffer.resize(wcslen(buffer.c_str()));
    value = std::move(buffer);
    return true;
}

bool RegistryValueExists(HKEY root, const std::wstring& subKey, const std::wstring& valueName) {
    UniqueRegKey key = OpenRegistryKey(root, subKey, KEY_READ);
    if (!key) return false;
    DWORD size = 0;
    return ::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

}  // namespace WinCommon

#include "common/Registry.h"

#include <sddl.h>
#include <winternl.h>

#include <algorithm>

// ntdll's deletion of the key behind a handle: the only way to delete a symbolic link itself,
// since every deletion by name follows the link to its target.
extern "C" NTSTATUS NTAPI NtDeleteKey(HANDLE key);

namespace WinCommon {
namespace {

constexpr DWORD kSubKeyNameChars = 260;

// The components of a key path; empty ones (doubled or trailing backslashes) are skipped.
std::vector<std::wstring> PathComponents(const std::wstring& path) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(L'\\', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The text of this process's user SID ("S-1-5-21-..."); empty when the token cannot be read.
std::wstring ProcessUserSid() {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return std::wstring();
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<DWORD_PTR> buffer(size / sizeof(DWORD_PTR) + 1);  // aligned for TOKEN_USER
    wchar_t* text = nullptr;
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) ||
        !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return std::wstring();
    const UniqueLocalMemory owner(text);
    return text;
}

// Opens root\path by name, following the link on the way that Windows made there.
LSTATUS OpenFollowingSystemLink(HKEY root, const wchar_t* path, REGSAM access, UniqueRegKey& key) {
    const LSTATUS status = ::RegOpenKeyExW(root, path, 0, access, key.put());
    if (status != ERROR_SUCCESS) key.release();
    return status;
}

// Opens the user's classes hive, HKEY_USERS\<SID>_Classes, the key that RegOpenUserClassesRoot
// opens on Windows for the user's token (Wine's answers its HKEY_CLASSES_ROOT, the machine's
// classes). ERROR_FILE_NOT_FOUND where no such hive is loaded.
LSTATUS OpenUserClassesHive(HKEY, const wchar_t*, REGSAM access, UniqueRegKey& key) {
    static const std::wstring sid = ProcessUserSid();  // the process's user does not change
    if (sid.empty()) return ERROR_FILE_NOT_FOUND;
    // Only the system makes keys directly under HKEY_USERS: the hive's name leads nowhere else.
    const LSTATUS status = ::RegOpenKeyExW(HKEY_USERS, (sid + L"_Classes").c_str(), 0, access, key.put());
    if (status != ERROR_SUCCESS) key.release();
    return status;
}

// Keys that Windows itself reaches over a registry link it made and keeps (no standard user can
// change it), each opened from where it really lies: the walks start there and refuse links
// only below it. Wine makes none of these links the way Windows does.
struct SystemLinkedKey {
    HKEY root;
    const wchar_t* path;  // below root
    LSTATUS (*open)(HKEY root, const wchar_t* path, REGSAM access, UniqueRegKey& key);
};
const SystemLinkedKey kSystemLinkedKeys[] = {
    // The control set the system started with ("ControlSet001"), behind the link "CurrentControlSet".
    {HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet", OpenFollowingSystemLink},
    // The machine's classes. In the 32-bit view on 64-bit Windows the way passes
    // "Software\Wow6432Node\Classes", a link to "Software\Classes\Wow6432Node".
    {HKEY_LOCAL_MACHINE, L"Software\\Classes", OpenFollowingSystemLink},
    // The user's classes: "Software\Classes" in the user's own hive is a link to their classes
    // hive, and the user's account may write where the link stands, so it is never followed; the
    // hive is opened from HKEY_USERS instead. Where no classes hive is loaded (Wine, whose
    // "Software\Classes" is a plain key), the key is walked as any other.
    {HKEY_CURRENT_USER, L"Software\\Classes", OpenUserClassesHive},
};

// The entry whose key is the first components of parts (as many as it has, case-insensitively),
// below the predefined root base; null for none.
const SystemLinkedKey* SystemLinkedKeyOnTheWay(HKEY base, const std::wstring* parts, std::size_t count,
                                              std::size_t& covered) {
    if (base != HKEY_LOCAL_MACHINE && base != HKEY_CURRENT_USER) return nullptr;  // walks from a handle
    for (const SystemLinkedKey& linked : kSystemLinkedKeys) {
        if (linked.root != base) continue;
        const std::vector<std::wstring> way = PathComponents(linked.path);
        if (way.size() > count) continue;
        if (std::equal(way.begin(), way.end(), parts, [](const std::wstring& a, const std::wstring& b) {
                return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
            })) {
            covered = way.size();
            return &linked;
        }
    }
    return nullptr;
}

// Opens the first `count` components below base one at a time, each as itself
// (REG_OPTION_OPEN_LINK), so that no link is ever followed: a component that is a link ends the
// walk with kLinkOnTheWay, unless it is the last one and lastMayBeLink (the handle is then the
// link itself). A way that starts with a key of kSystemLinkedKeys starts at that key, opened from
// where it really lies. The keys on the way are opened for reading in the view that `access`
// carries. Answers the Win32 code.
LSTATUS OpenComponents(HKEY base, const std::wstring* parts, std::size_t count, REGSAM access, bool lastMayBeLink,
                       UniqueRegKey& key) {
    if (count == 0) {  // the base itself, through a handle of the caller's access
        const LSTATUS status = ::RegOpenKeyExW(base, L"", 0, access, key.put());
        if (status != ERROR_SUCCESS) key.release();
        return status;
    }
    const REGSAM view = access & (KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    UniqueRegKey current;
    std::size_t first = 0;
    std::size_t covered = 0;
    if (const SystemLinkedKey* linked = SystemLinkedKeyOnTheWay(base, parts, count, covered)) {
        const LSTATUS status = linked->open(linked->root, linked->path, covered == count ? access : KEY_READ | view,
                                            current);
        if (status == ERROR_SUCCESS) {
            first = covered;
        } else if (status != ERROR_FILE_NOT_FOUND) {
            return status;
        }  // not there: the way is walked as any other, and a link on it stops the walk
    }
    for (std::size_t i = first; i < count; ++i) {
        const bool last = i + 1 == count;
        // The link test reads a value: every key it is made on is opened for reading too.
        const REGSAM stepAccess = last ? access | (lastMayBeLink ? 0 : KEY_QUERY_VALUE) : KEY_READ | view;
        UniqueRegKey next;
        const LSTATUS status = ::RegOpenKeyExW(current ? current.get() : base, parts[i].c_str(),
                                               REG_OPTION_OPEN_LINK, stepAccess, next.put());
        if (status != ERROR_SUCCESS) {
            next.release();
            return status;
        }
        if (!(last && lastMayBeLink) && IsRegistryLink(next.get())) return kLinkOnTheWay;
        current = std::move(next);
    }
    key = std::move(current);
    return ERROR_SUCCESS;
}

UniqueRegKey OpenPath(HKEY base, const std::wstring& path, REGSAM access, bool lastMayBeLink) {
    UniqueRegKey key;
    LSTATUS status;
    if (!path.empty() && path.find(L'\\') == std::wstring::npos) {
        status = OpenComponents(base, &path, 1, access, lastMayBeLink, key);  // one name, as the walks open children
    } else {
        const std::vector<std::wstring> parts = PathComponents(path);
        status = OpenComponents(base, parts.data(), parts.size(), access, lastMayBeLink, key);
    }
    if (status != ERROR_SUCCESS) ::SetLastError(static_cast<DWORD>(status));
    return key;
}

// Whether a key is gone by the answer of its open or deletion: deleted, or not there.
bool KeyIsGone(LSTATUS status) {
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED;
}

// One walk for both deletions: the plain one (default view) and the view-aware one. The start key
// is reached from its root one component at a time and a link on the way stops the deletion
// before anything is deleted; below it every key is opened relative to its parent without
// following a link, and deleted through that handle, so a link is deleted itself and its target
// is never entered. Each step answers ERROR_SUCCESS when its key is gone, else the code of the
// first refusal that left it (its own, or one met below it).
struct DeleteWalk {
    bool explicitView;
    REGSAM viewFlag;

    // Deletes root\path. An empty path names the root itself, which is never deleted, and neither
    // is a key of kSystemLinkedKeys (the start of the walks below it).
    LSTATUS DeleteFromRoot(HKEY root, const std::wstring& path) const {
        const std::vector<std::wstring> parts = PathComponents(path);
        std::size_t covered = 0;
        if (parts.empty() || (SystemLinkedKeyOnTheWay(root, parts.data(), parts.size(), covered) &&
                              covered == parts.size()))
            return ERROR_INVALID_PARAMETER;
        UniqueRegKey parent;
        if (parts.size() > 1) {
            const LSTATUS status =
                OpenComponents(root, parts.data(), parts.size() - 1, KEY_READ | viewFlag, false, parent);
            if (status != ERROR_SUCCESS) return KeyIsGone(status) ? ERROR_SUCCESS : status;
        }
        return Delete(parent ? parent.get() : root, parts.back(), root, path);
    }

    // Deletes every sub-key, children first. Each deleted child moves the next one to index 0;
    // a child that survives its deletion is stepped over, so the walk always ends. firstLeft
    // receives the code of the first child left, or of an enumeration that failed.
    // Answers false when an enumeration failed or there was no sub-key, leaving the key in place.
    bool DeleteChildren(HKEY key, HKEY root, const std::wstring& path, LSTATUS& firstLeft) const {
        DWORD index = 0;
        std::wstring survivor;
        for (bool first = true;; first = false) {
            wchar_t name[kSubKeyNameChars];
            DWORD nameLength = kSubKeyNameChars;
            const LSTATUS status = ::RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
            // A key without sub-keys that still could not be deleted is left as it is.
            if (status == ERROR_NO_MORE_ITEMS) return !first;
            if (status != ERROR_SUCCESS) {
                if (firstLeft == ERROR_SUCCESS) firstLeft = status;
                return false;
            }

            std::wstring child(name, nameLength);
            if (child == survivor) {  // came back after its deletion: step over it
                ++index;
                survivor.clear();
                continue;
            }
            const LSTATUS left = Delete(key, child, root, path + L"\\" + child);
            if (left != ERROR_SUCCESS && firstLeft == ERROR_SUCCESS) firstLeft = left;
            survivor = std::move(child);
        }
    }

    // Deletes `name` under `parent`, a key reached without links; root and path name the same
    // key from its root, for the deletion in the default view that follows a refusal in an
    // explicit one.
    LSTATUS Delete(HKEY parent, const std::wstring& name, HKEY root, const std::wstring& path,
                   bool retried = false) const {
        const REGSAM access = KEY_READ | viewFlag;
        bool deletable = true;
        UniqueRegKey key = OpenRegistryKeyOrLink(parent, name, access | DELETE);
        if (!key) {
            // Without the right to delete the key itself, its sub-keys may still go.
            deletable = false;
            key = OpenRegistryKeyOrLink(parent, name, access);
            if (!key) {
                const LSTATUS status = static_cast<LSTATUS>(::GetLastError());
                return KeyIsGone(status) ? ERROR_SUCCESS : status;
            }
        }
        const LSTATUS refusal = deletable ? DeleteOpenKey(key.get()) : ERROR_ACCESS_DENIED;
        if (KeyIsGone(refusal)) return ERROR_SUCCESS;
        // A link that could not be deleted is left: what lies behind it is not this tree.
        if (IsRegistryLink(key.get())) return refusal;
        LSTATUS childLeft = ERROR_SUCCESS;
        if (!DeleteChildren(key.get(), root, path, childLeft))
            return childLeft != ERROR_SUCCESS ? childLeft : refusal;

        const LSTATUS status = deletable ? DeleteOpenKey(key.get()) : ERROR_ACCESS_DENIED;
        if (KeyIsGone(status)) return ERROR_SUCCESS;
        const LSTATUS firstLeft = childLeft != ERROR_SUCCESS ? childLeft : status;
        if (status != ERROR_ACCESS_DENIED) return firstLeft;
        key.reset();
        // The retries start again from a key reached without links, never from a path by name.
        if (explicitView) {
            DeleteWalk{false, 0}.DeleteFromRoot(root, path);
            // The default view may hold another key of that name: this one is judged where it is.
            UniqueRegKey still;
            return OpenComponentsOf(root, path, still) == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : firstLeft;
        }
        if (!retried) return Delete(parent, name, root, path, true);  // once more, not forever
        return firstLeft;
    }

    // Opens root\path in this walk's view as the deletion reaches it, for the check of what is left.
    LSTATUS OpenComponentsOf(HKEY root, const std::wstring& path, UniqueRegKey& key) const {
        const std::vector<std::wstring> parts = PathComponents(path);
        return OpenComponents(root, parts.data(), parts.size(), KEY_QUERY_VALUE | viewFlag, true, key);
    }
};

}  // namespace

LSTATUS DeleteOpenKey(HKEY key) { return static_cast<LSTATUS>(::RtlNtStatusToDosError(NtDeleteKey(key))); }

UniqueRegKey OpenRegistryKey(HKEY root, const std::wstring& subKey, REGSAM access) {
    UniqueRegKey key;
    if (::RegOpenKeyExW(root, subKey.c_str(), 0, access, key.put()) != ERROR_SUCCESS) key.release();
    return key;
}

UniqueRegKey OpenRegistryKeyOrLink(HKEY parent, const std::wstring& subKey, REGSAM access) {
    return OpenPath(parent, subKey, access, true);
}

bool IsRegistryLink(HKEY key) {
    DWORD type = REG_NONE, size = 0;
    return ::RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
           type == REG_LINK;
}

REGSAM RegistryViewFlag(RegistryView view) noexcept {
    switch (view) {
    case RegistryView::Registry64: return KEY_WOW64_64KEY;
    case RegistryView::Registry32: return KEY_WOW64_32KEY;
    default: return 0;
    }
}

bool DeleteRegistryValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName, RegistryView view) {
    // Never through a link: the value would be deleted from whatever key the link points at.
    const UniqueRegKey key = OpenPath(root, subKey ? subKey : L"", KEY_WRITE | RegistryViewFlag(view), false);
    if (!key) return false;
    const LSTATUS status = ::RegDeleteValueW(key.get(), valueName);
    if (status != ERROR_SUCCESS) ::SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
}

LSTATUS DeleteRegistryKeyRecursive(HKEY root, const std::wstring& subKey) {
    return DeleteWalk{false, 0}.DeleteFromRoot(root, subKey);
}

LSTATUS DeleteRegistryKeyRecursiveEx(HKEY root, const std::wstring& subKey, bool view64) {
    const DeleteWalk walk{true, static_cast<REGSAM>(view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY)};
    return walk.DeleteFromRoot(root, subKey);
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

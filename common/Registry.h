// Registry queries and deletions. Queries answer true/false (or a list); deletions answer what
// they left. None of them throws except on memory exhaustion, and each closes every key it opens.
// The deletions never follow a registry symbolic link: the key they are given is reached from
// `root` one component at a time, and a link on the way means nothing is deleted; inside a tree
// a link is deleted itself, and the key it points at is left as it is. `root` is a predefined key
// or a key the caller opened itself, trusting the way to it.
// A few keys lie behind links that Windows itself makes and keeps: HKEY_LOCAL_MACHINE's
// "System\CurrentControlSet" and "Software\Classes" (in the 32-bit view on 64-bit Windows, reached
// through "Software\Wow6432Node\Classes"), and HKEY_CURRENT_USER's "Software\Classes", a link to the
// user's classes hive HKEY_USERS\<SID>_Classes. A path from a predefined root through one of them
// starts at that key, opened where it really lies (the user's classes from their hive, never through
// the link in the user's own tree), and the no-link rule holds below it. Such a key itself is
// never deleted.
#pragma once

#include <windows.h>
#include <memory>
#include <string>
#include <vector>

#include "common/UniqueResource.h"

enum class RegistryView { Default = 0, Registry64 = 1, Registry32 = 2 };

namespace WinCommon {

using SubKeyList = std::vector<std::wstring>;

// An enumeration whose entries keep failing is given up on after this many errors in a row.
constexpr int kMaxConsecutiveEnumErrors = 64;

// The answer of a walk that met a registry link on the way to the key it was asked for:
// ERROR_STOPPED_ON_SYMLINK, which mingw-w64's headers do not name.
constexpr LSTATUS kLinkOnTheWay = 681;

// The access-mask flag that selects a view (none for Default or any unknown value).
REGSAM RegistryViewFlag(RegistryView view) noexcept;

// False (the code kept as the thread's last error) also when the key, or a key on the way to it,
// is a link.
bool DeleteRegistryValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName, RegistryView view);
// Deletes root\subKey with everything below it (Ex: in the 64-bit or the 32-bit view, then in the
// default view where the given one refuses). Answers ERROR_SUCCESS when the key is gone, or was
// not there; else the key is still there, and the answer is the Win32 code of the first refusal
// that left it or a key below it: a key that could not be opened, listed or deleted (5 for one
// whose security keeps this process out), ERROR_STOPPED_ON_SYMLINK (681) for a link on the way
// to it, ERROR_INVALID_PARAMETER for the root itself or a key behind one of the system's links
// above (which is never deleted).
LSTATUS DeleteRegistryKeyRecursive(HKEY root, const std::wstring& subKey);
LSTATUS DeleteRegistryKeyRecursiveEx(HKEY root, const std::wstring& subKey, bool view64);
// The key opened with `access` (which carries the view, if any); empty when it cannot be opened.
UniqueRegKey OpenRegistryKey(HKEY root, const std::wstring& subKey, REGSAM access);
// The key reached from `parent` one component at a time, each opened as itself
// (REG_OPTION_OPEN_LINK): when the key named last is a registry symbolic link, the handle is the
// link itself and not the key it points at; when a key before it is a link, the handle is empty
// and the thread's last error is ERROR_STOPPED_ON_SYMLINK (681). The keys on the way are opened for
// reading in the view that `access` carries.
UniqueRegKey OpenRegistryKeyOrLink(HKEY parent, const std::wstring& subKey, REGSAM access);
// Whether a key opened by OpenRegistryKeyOrLink is a symbolic link: it holds the REG_LINK value
// "SymbolicLinkValue" that names its target.
bool IsRegistryLink(HKEY key);
// Deletes the key behind an open handle (needs DELETE access); for a link opened as itself, the
// link and never its target. Answers the Win32 code.
LSTATUS DeleteOpenKey(HKEY key);
// `view` is a view flag (KEY_WOW64_64KEY or KEY_WOW64_32KEY) or 0 for the caller's own view.
// Names of the direct sub-keys in enumeration order; null when the key cannot be opened or
// has no sub-key (never an empty list). An entry that fails to enumerate is skipped.
std::shared_ptr<SubKeyList> EnumRegistrySubKeys(HKEY root, const std::wstring& subKey, REGSAM view = 0);
bool RegistryKeyExists(HKEY root, const std::wstring& subKey, REGSAM view = 0);
bool ReadRegistryString(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                        std::wstring& value, REGSAM access);
bool RegistryValueExists(HKEY root, const std::wstring& subKey, const std::wstring& valueName);

}  // namespace WinCommon

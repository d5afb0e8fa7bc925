#include "finder/PathSafety.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cwctype>

#include "common/Registry.h"

namespace RemovalTool {

namespace {

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

void AddFolder(std::vector<std::wstring>& folders, const std::wstring& path) {
    const std::wstring normal = NormalizeFolderPath(path);
    if (!normal.empty()) folders.push_back(normal);
}

void AddSpecialFolder(std::vector<std::wstring>& folders, int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (::SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) AddFolder(folders, path);
}

// Every profile folder the machine knows of, from the profile list.
void AddProfiles(std::vector<std::wstring>& folders) {
    const std::wstring list = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    if (const auto ids = WinCommon::EnumRegistrySubKeys(HKEY_LOCAL_MACHINE, list)) {
        for (const std::wstring& id : *ids) {
            std::wstring raw;
            if (!WinCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, list + L"\\" + id, L"ProfileImagePath", raw, KEY_READ))
                continue;
            wchar_t expanded[MAX_PATH] = {};
            if (::ExpandEnvironmentStringsW(raw.c_str(), expanded, MAX_PATH)) AddFolder(folders, expanded);
        }
    }
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// "X:\..." with a drive letter: the only form of an install location that names one folder
// whatever the current folder is.
bool IsFullLocalPath(const std::wstring& path) {
    return path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

// The full form of a full local path, with "." and ".." resolved and one trailing backslash,
// lower case; made from the text alone (GetFullPathNameW does not touch the disk for a full
// path). Empty when it cannot be made.
std::wstring LexicalFolderKey(const std::wstring& path) {
    if (!IsFullLocalPath(path)) return std::wstring();
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return std::wstring();
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) return std::wstring();
    full.resize(length);
    std::replace(full.begin(), full.end(), L'/', L'\\');
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    if (full.back() != L'\\') full += L'\\';
    return Lower(full);
}

bool IsInOrEqual(const std::wstring& folderKey, const std::wstring& parentKey) {
    return !parentKey.empty() && StartsWith(folderKey, parentKey);
}

}  // namespace

std::wstring NormalizeFolderPath(const std::wstring& folder) {
    if (folder.empty()) return std::wstring();
    wchar_t full[MAX_PATH * 2] = {};
    const DWORD length = ::GetFullPathNameW(folder.c_str(), MAX_PATH * 2, full, nullptr);
    if (length == 0 || length >= MAX_PATH * 2) return std::wstring();
    std::wstring path(full, length);
    // Short (8.3) names spell the same folder differently: compare in the long form where the
    // folder exists, so "C:\PROGRA~1" is Program Files.
    wchar_t longPath[MAX_PATH * 2] = {};
    const DWORD longLength = ::GetLongPathNameW(path.c_str(), longPath, MAX_PATH * 2);
    if (longLength != 0 && longLength < MAX_PATH * 2) path.assign(longPath, longLength);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    if (path.back() != L'\\') path += L'\\';
    return path;
}

std::vector<std::wstring> ProtectedFolders() {
    std::vector<std::wstring> folders;
    for (int csidl : {CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86,
                      CSIDL_PROGRAM_FILES_COMMON, CSIDL_COMMON_APPDATA, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA,
                      CSIDL_PROFILE, CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS, CSIDL_COMMON_DESKTOPDIRECTORY,
                      CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DOCUMENTS, CSIDL_PERSONAL})
        AddSpecialFolder(folders, csidl);
    // The 64-bit Program Files, which a 32-bit process does not get from the shell.
    wchar_t value[MAX_PATH] = {};
    for (const wchar_t* name : {L"ProgramW6432", L"ProgramFiles", L"ProgramFiles(x86)", L"SystemRoot", L"USERPROFILE",
                                L"PUBLIC", L"ALLUSERSPROFILE", L"TEMP"})
        if (::GetEnvironmentVariableW(name, value, MAX_PATH)) AddFolder(folders, value);
    AddProfiles(folders);
    return folders;
}

bool IsDeletableEditionFolder(const std::wstring& folder, const std::vector<std::wstring>& protectedFolders) {
    const std::wstring path = NormalizeFolderPath(folder);
    // A full local path "X:\..." below a drive root; UNC and device paths are not the edition's.
    if (path.size() <= 3 || path[1] != L':' || path[2] != L'\\' || !std::iswalpha(path[0])) return false;
    const std::wstring lowerPath = Lower(path);
    for (const std::wstring& guarded : protectedFolders) {
        // Refused: the protected folder itself or any folder above it.
        if (StartsWith(Lower(guarded), lowerPath)) return false;
    }
    // Asked without the trailing backslash: with it, the link's target may answer (Wine follows a
    // link there) and a linked folder would pass for a plain one.
    const DWORD attributes = ::GetFileAttributesW(path.substr(0, path.size() - 1).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    return true;
}

bool IsDeletableEditionFolder(const std::wstring& folder) {
    return IsDeletableEditionFolder(folder, ProtectedFolders());
}

std::wstring TrustedParentOf(const std::wstring& folder, const std::vector<std::wstring>& trustedFolders) {
    if (folder.size() <= 3 || !IsFullLocalPath(folder) || folder[2] != L'\\') return std::wstring();
    const std::wstring lowerFolder = Lower(folder);
    std::wstring parent = folder.substr(0, 3);
    for (const std::wstring& trusted : trustedFolders) {
        if (trusted.size() > parent.size() && trusted.size() < folder.size() && trusted.back() == L'\\' &&
            StartsWith(lowerFolder, Lower(trusted)))
            parent = trusted;
    }
    return parent;
}

std::vector<std::wstring> SystemFolders() {
    std::vector<std::wstring> folders;
    for (int csidl : {CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86}) AddSpecialFolder(folders, csidl);
    wchar_t value[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"SystemRoot", value, MAX_PATH)) AddFolder(folders, value);
    return folders;
}

bool IsOwnInstallLocation(const std::wstring& location, const std::vector<std::wstring>& editionFolders,
                          const std::wstring& productName, const std::vector<std::wstring>& systemFolders) {
    const std::wstring key = LexicalFolderKey(location);
    if (key.size() <= 3) return false;  // relative, UNC, device or a drive root
    for (const std::wstring& system : systemFolders)
        if (IsInOrEqual(key, LexicalFolderKey(system))) return false;
    for (const std::wstring& own : editionFolders)
        if (IsInOrEqual(key, LexicalFolderKey(own))) return true;
    // The folder's own name: between the last two backslashes.
    const size_t nameStart = key.find_last_of(L'\\', key.size() - 2) + 1;
    return !productName.empty() && key.substr(nameStart, key.size() - 1 - nameStart) == Lower(productName);
}

bool IsPathInFolders(const std::wstring& path, const std::vector<std::wstring>& folders) {
    // A path of the "\\?\X:\..." form is the same path as "X:\...".
    // The path is resolved like the folders ("." and ".." taken out), so that a path which only
    // begins with a folder's name cannot step out of it.
    const std::wstring pathKey = LexicalFolderKey(StartsWith(path, L"\\\\?\\") ? path.substr(4) : path);
    if (pathKey.empty()) return false;
    for (const std::wstring& folder : folders) {
        const std::wstring folderKey = LexicalFolderKey(folder);
        if (folderKey.size() > 3 && pathKey.size() > folderKey.size() && StartsWith(pathKey, folderKey))
            return true;
    }
    return false;
}

}  // namespace RemovalTool

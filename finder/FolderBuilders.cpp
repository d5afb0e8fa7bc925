#include "finder/FolderBuilders.h"

#include <windows.h>

namespace RemovalTool {
namespace {

// "C:\..." or "\\server\...": anything else would be resolved against the current drive or
// folder, far from the edition's places.
bool IsFullPath(const std::wstring& path) {
    const bool drive = path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
    const bool unc = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
    return drive || unc;
}

std::wstring WithoutTrailingSeparator(std::wstring path) {
    // "C:\" keeps its separator only while it is the whole path; the builders add their own.
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

}  // namespace

std::wstring QuerySpecialFolder(int csidl) {
    wchar_t buffer[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return std::wstring();
    std::wstring folder(buffer);
    if (!IsFullPath(folder)) return std::wstring();
    return WithoutTrailingSeparator(std::move(folder));
}

void EraseX86Suffix(std::wstring& path) {
    static const std::wstring suffix = L" (x86)";
    const std::size_t at = path.find(suffix);
    if (at != std::wstring::npos) path.erase(at, suffix.size());
}

std::wstring SubFolder(const std::wstring& parent, const std::wstring& name) {
    if (parent.empty() || name.empty()) return std::wstring();
    return parent + L"\\" + name + L"\\";
}

std::wstring FileInFolder(const std::wstring& folder, const std::wstring& fileName) {
    if (folder.empty()) return std::wstring();
    return folder + fileName;
}

std::wstring GetQuickLaunchFolder(const ShellAccess& shell) {
    const std::wstring appData = shell.specialFolder(CSIDL_APPDATA);
    if (appData.empty()) return appData;
    return appData + L"\\Microsoft\\Internet Explorer\\Quick Launch\\";
}

std::wstring GetCommonDesktopFolder(const ShellAccess& shell) {
    return shell.specialFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
}

std::wstring GetProgramFiles64Root(const ShellAccess& shell) {
    // A 32-bit process on 64-bit Windows is given the 32-bit program folder; on 32-bit Windows
    // there is no 64-bit one.
    if (!shell.isWow64()) return std::wstring();
    std::wstring folder = shell.specialFolder(CSIDL_PROGRAM_FILES);
    EraseX86Suffix(folder);
    return folder;
}

}  // namespace RemovalTool

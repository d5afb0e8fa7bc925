/*
 * Both folder paths come from one helper that asks the system into a fixed buffer and trims a
 * trailing backslash.
 */
#include "common/SystemFolders.h"

#include <windows.h>

namespace WinCommon {

namespace {

std::wstring FolderOf(UINT(WINAPI* getFolder)(wchar_t*, UINT)) {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = getFolder(folder, MAX_PATH);
    // Zero means failure; MAX_PATH or more means the path did not fit.
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    std::wstring path(folder, length);
    if (path.back() == L'\\') path.pop_back();
    return path;
}

}  // namespace

std::wstring SystemFolderPath() { return FolderOf(::GetSystemDirectoryW); }

std::wstring WindowsFolderPath() { return FolderOf(::GetSystemWindowsDirectoryW); }

}  // namespace WinCommon

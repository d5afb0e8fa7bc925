// Paths of the places where an edition leaves files, built from Windows special folders and the
// edition's names. Nothing is cached: each call asks the shell again. A folder path ends in a
// backslash (the common desktop excepted); the empty string stands for a folder that does not
// apply or that the shell cannot give, and callers skip it.
#pragma once

#include <shlobj.h>
#include <string>

#include "common/OSVersion.h"
#include "finder/Catalogue.h"

namespace RemovalTool {

// How the builders reach the machine. Tests hand in their own answers to show what happens
// when the shell fails, which a working system never does on request.
struct ShellAccess {
    // The special folder's path without a trailing backslash, or empty when it cannot be had.
    std::wstring (*specialFolder)(int csidl);
    bool (*isWow64)();
};

// The shell's answer (SHGetSpecialFolderPathW, never creating the folder). A result that is not
// a full path counts as a failure, so nothing built on it can become relative.
std::wstring QuerySpecialFolder(int csidl);

inline constexpr ShellAccess kSystemShell{&QuerySpecialFolder, &Common::OSVersion::IsWow64};

// Removes the first " (x86)" in place.
void EraseX86Suffix(std::wstring& path);

// parent + "\" + name + "\", or empty when either is empty.
std::wstring SubFolder(const std::wstring& parent, const std::wstring& name);
// folder (ending in a separator) + fileName, or empty when the folder is unknown.
std::wstring FileInFolder(const std::wstring& folder, const std::wstring& fileName);

std::wstring GetQuickLaunchFolder(const ShellAccess& shell = kSystemShell);
std::wstring GetCommonDesktopFolder(const ShellAccess& shell = kSystemShell);  // no trailing backslash
std::wstring GetProgramFiles64Root(const ShellAccess& shell = kSystemShell);   // empty outside WOW64

template <ProductID N>
std::wstring GetProductRegistryKey() {
    return L"Software\\" + ProductTraits<N>::productName;
}

template <ProductID N>
std::wstring GetProductProgramFilesFolder(const ShellAccess& shell = kSystemShell) {
    return SubFolder(shell.specialFolder(CSIDL_PROGRAM_FILES), ProductTraits<N>::productName);
}

template <ProductID N>
std::wstring GetProductProgramFiles64Folder(const ShellAccess& shell = kSystemShell) {
    return SubFolder(GetProgramFiles64Root(shell), ProductTraits<N>::productName);
}

template <ProductID N>
std::wstring GetProductCommonAppDataFolder(const ShellAccess& shell = kSystemShell) {
    return SubFolder(shell.specialFolder(CSIDL_COMMON_APPDATA), ProductTraits<N>::productName);
}

template <ProductID N>
std::wstring GetProductAppDataFolder(const ShellAccess& shell = kSystemShell) {
    return SubFolder(shell.specialFolder(CSIDL_APPDATA), ProductTraits<N>::productName);
}

template <ProductID N>
std::wstring GetProductProgramsFolder(const ShellAccess& shell = kSystemShell) {
    return SubFolder(shell.specialFolder(CSIDL_COMMON_PROGRAMS), ProductTraits<N>::productName);
}

template <ProductID N>
std::wstring GetPublisherAppDataFolder(const ShellAccess& shell = kSystemShell) {
    if (ProductTraits<N>::publisherName.empty()) return std::wstring();
    return SubFolder(shell.specialFolder(CSIDL_APPDATA), ProductTraits<N>::publisherName);
}

// The Manager module's folder (editions 2016 to 2018); always empty in the other editions.
template <ProductID N>
std::wstring GetManagerFolder(const ShellAccess& shell = kSystemShell) {
    if constexpr (Catalogue::HasManagerModule(N)) {
        return SubFolder(shell.specialFolder(CSIDL_PROGRAM_FILES), ProductTraits<N>::managerName);
    } else {
        (void)shell;
        return std::wstring();
    }
}

// The edition's shortcut on the common desktop, or empty when the desktop cannot be found.
template <ProductID N>
std::wstring GetDesktopShortcutPath(const ShellAccess& shell = kSystemShell) {
    const std::wstring desktop = GetCommonDesktopFolder(shell);
    return desktop.empty() ? desktop : FileInFolder(desktop + L"\\", ProductTraits<N>::productName + L".lnk");
}

// The edition's Quick Launch shortcut, or empty when the Quick Launch folder cannot be found.
template <ProductID N>
std::wstring GetQuickLaunchShortcutPath(const ShellAccess& shell = kSystemShell) {
    return FileInFolder(GetQuickLaunchFolder(shell), ProductTraits<N>::productName + L".lnk");
}

}  // namespace RemovalTool

// Uninstalling one Windows Installer product through msiexec with a verbose log in the tool's
// folder under %TEMP% while anything of its registration is there, and reading a property of the
// product related to an upgrade code.
#pragma once

#include <windows.h>
#include <ctime>
#include <string>

namespace RemovalTool {

struct UninstallResult {
    unsigned long exitCode = 0;  // msiexec's exit code; 0 when msiexec was not needed
    std::wstring logPath;        // the log path given to msiexec (filled also when not run)
};

// Exit code reported when msiexec itself could not be started or waited for: the module is
// then not uninstalled, which must never look like success.
constexpr unsigned long kMsiexecNotStarted = ERROR_INSTALL_FAILURE;  // 1603

// "Vexlo PDF Remover": the tool's own folder under %TEMP%.
std::wstring GetToolFolderName();
// %TEMP%\Vexlo PDF Remover (no trailing backslash), as GetTempPathW reports %TEMP%. Throws
// WinCommon::WinException when the temporary folder cannot be read.
std::wstring GetToolTempFolder();

std::wstring FormatLogTime(const std::tm& localTime);
// The product name as a part of a file name: characters that Windows refuses in file names
// (quotes, separators, colons, ...) become "_" and no ".." remains.
std::wstring MakeSafeFileNamePart(const std::wstring& text);
std::wstring MakeLogFileName(const std::wstring& word, const std::wstring& productName);
// Full path of a new log file; creates the tool's folder under %TEMP% when needed.
std::wstring MakeMsiLogPath(const std::wstring& word, const std::wstring& productName);
std::wstring MakeLogOption(const std::wstring& logPath);

// The msiexec command line for one product code (msiexec.exe from the system folder, quoted).
std::wstring MakeUninstallCommandLine(const std::wstring& productCode, const std::wstring& logPath,
                                      bool restartManagerProperties);

// A property of the first product related to the upgrade code; empty on any failure.
std::wstring GetRelatedProductProperty(const std::wstring& upgradeCode, const wchar_t* property);

// Whether anything of the product's registration is still there, installed for this account or
// not: its state is known to Windows Installer (ABSENT too, the answer for a product installed for
// another account), it is among the related products of the upgrade code, or a key or value that
// the clean-up of its registration deletes is there (its Products or Features key, for the machine
// or the current user; its Products key under any user id of UserData; its value under the upgrade
// code), a key that keeps this process out included. Its components' values do not count: Windows
// Installer itself may leave them after an uninstall.
bool IsProductRegistered(const std::wstring& productCode, const std::wstring& upgradeCode);

// Uninstalls the product of that code quietly, waiting without a limit, while it is registered:
// also when it is not installed for this account, where msiexec answers with its error code.
// Only that product: another one under the same upgrade code is never touched. Once its
// registration is gone, msiexec is not run and the exit code is 0.
UninstallResult UninstallProductIfRegistered(const std::wstring& productCode, const std::wstring& upgradeCode,
                                             bool restartManagerProperties);

// msiexec's answers for an uninstall that worked and that the next restart completes: 3010
// (ERROR_SUCCESS_REBOOT_REQUIRED) and 1641 (ERROR_SUCCESS_REBOOT_INITIATED).
bool UninstalledAwaitingRestart(unsigned long exitCode);

// The name under which the failures list a Windows Installer module, next to the files:
// "Windows Installer module: <display name>", never a path or a key. Its code says why: the
// restart's (kDeletedAtRestart) for an uninstall that the restart completes, else msiexec's exit
// code for a module whose uninstall failed and whose registration stayed.
std::wstring ModuleEntry(const std::wstring& moduleName);
// The module's display name in such an entry; empty for any other entry.
std::wstring ModuleOfEntry(const std::wstring& entry);

}  // namespace RemovalTool

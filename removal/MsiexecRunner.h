// Uninstalling one Windows Installer product through msiexec with a verbose log in the tool's
// folder under %TEMP%, and reading a property of the product related to an upgrade code.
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

// Whether the product is still registered as installed (or advertised) for the machine or the
// user: once its registration has been cleaned, msiexec has nothing of it to uninstall.
bool IsProductInstalled(const std::wstring& productCode);

// Uninstalls the product of that code quietly, waiting without a limit, while it is installed.
// Only that product: another one under the same upgrade code is never touched. When it is not
// installed, msiexec is not run and the exit code is 0.
UninstallResult UninstallProductIfInstalled(const std::wstring& productCode, bool restartManagerProperties);

// msiexec's answers for an uninstall that worked and that the next restart completes: 3010
// (ERROR_SUCCESS_REBOOT_REQUIRED) and 1641 (ERROR_SUCCESS_REBOOT_INITIATED).
bool UninstalledAwaitingRestart(unsigned long exitCode);

// The name under which the failures list a module whose uninstall waits for the restart, next to
// the files that wait for it: "Windows Installer module: <display name>", never a path or a key.
std::wstring ModuleRestartEntry(const std::wstring& moduleName);
// The module's display name in such an entry; empty for any other entry.
std::wstring ModuleOfRestartEntry(const std::wstring& entry);

}  // namespace RemovalTool

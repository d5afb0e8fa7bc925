// What the main window does to the machine on its way out: the forced restart after the restart
// popup, and the deletion of the tool's folder under %TEMP% on a confirmed exit.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace App {

// The system calls of the forced restart, so that a test can follow ForceReboot's own checks
// without restarting the machine it runs on. Each keeps the system's last-error convention.
struct RebootCalls {
    std::function<BOOL(HANDLE process, DWORD access, HANDLE* token)> openProcessToken;
    // AdjustTokenPrivileges(token, FALSE, privileges, 0, null, null)
    std::function<BOOL(HANDLE token, TOKEN_PRIVILEGES* privileges)> adjustTokenPrivileges;
    std::function<BOOL(UINT flags, DWORD reason)> exitWindowsEx;

    // The system's own.
    static RebootCalls System();
};

// Enables SeShutdownPrivilege and asks Windows for a forced restart. Answers ERROR_SUCCESS when
// the restart was accepted, else the Win32 error code of the step that failed; a token that
// lacks the privilege fails with ERROR_NOT_ALL_ASSIGNED and no restart is asked for.
DWORD ForceReboot(const RebootCalls& calls);
DWORD ForceReboot();

// The action the restart popup's "Yes" runs; ForceReboot unless a test put its own in place (a
// test must never restart the machine it runs on). Returns the previous action.
using RebootAction = std::function<DWORD()>;
RebootAction SetRebootAction(RebootAction action);
DWORD RunRebootAction();

// %TEMP%\Vexlo PDF Remover, as GetTempPathW reports %TEMP%. Throws WinCommon::WinException when
// the temporary folder cannot be read.
std::wstring GetToolTempFolder();

// Deletes the tool's folder under %TEMP% with everything in it. Links inside it are removed,
// never followed. Errors of the lookup and of the deletion are ignored: whatever remains stays.
// Never throws a standard exception.
void DeleteTempFolder();

}  // namespace App

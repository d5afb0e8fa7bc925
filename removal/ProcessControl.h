// Process and service control for the removal: image paths, starting command lines, ending the
// processes of an executable name, testing and stopping services (with their active dependents).
// Nothing here throws errors of its own; every handle opened is closed before returning.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

namespace RemovalTool {

// Full path of a process's executable, of either bitness and of any length; empty when the
// process cannot be opened or its path read.
std::wstring GetProcessImagePath(DWORD processId);

// Every program that the removal starts goes through these. The command line is started with no
// application name and no inheritance, in a safe folder and with a safe search path: the tool is
// typically started from a folder standard users can write (a Downloads folder, its current folder
// when started from Explorer), and the machine's and the user's PATH may name such folders too. A
// DLL that a started program, or a library it loads, finds neither beside itself nor in the system
// folders would be looked for there and loaded as administrator. So the current folder is the
// system folder (or currentFolder, which must be a folder only administrators can write), and the
// environment is the tool's own with PATH naming only the system folder and the Windows folder.
// Answers CreateProcessW's result (false too when the system folders cannot be read).
// RunProcessAndWait then waits up to timeoutMs for the program to end.
bool RunProcessAndWait(const std::wstring& commandLine, DWORD timeoutMs,
                       const std::wstring& currentFolder = std::wstring());
bool RunProcess(const std::wstring& commandLine);
// Like RunProcessAndWait, with the exit code: false when the program could not be started or
// did not end in time (exitCode untouched then).
bool RunProcessForExitCode(const std::wstring& commandLine, DWORD timeoutMs, DWORD& exitCode);

// How the kill passes open a process (OpenProcess). Each process is opened once: its image path is
// read and it is ended through that one handle. Wine offers no way to hand a process ID to another
// process between two opens, so the tests pass an opener that does just that.
using ProcessOpener = HANDLE(WINAPI*)(DWORD access, BOOL inheritHandle, DWORD processId);

// Ends every process whose executable name equals exeName exactly. With a folder filter, only
// processes whose image path contains "\filter\" are ended; one whose path cannot be read is
// left running, as it cannot be shown to be the edition's. findOnly stops at the first match,
// ends nothing and answers whether one was found; there the filter, when given, must match the
// readable image path too. imagePathOut (optional) receives the image path of the first matching
// process examined.
bool TerminateProcessesByName(const wchar_t* exeName, bool findOnly, const wchar_t* folderFilter,
                              std::wstring* imagePathOut, ProcessOpener open = ::OpenProcess);

// Ends the processes of that executable name whose image lies inside one of the folders (see
// IsPathInFolders); one whose path cannot be read is left running.
void TerminateProcessesInFolders(const wchar_t* exeName, const std::vector<std::wstring>& folders,
                                 ProcessOpener open = ::OpenProcess);
// The image path of the first running process of that name whose image lies inside one of the
// folders; empty when there is none.
std::wstring FindProcessInFolders(const wchar_t* exeName, const std::vector<std::wstring>& folders);

bool ServiceExists(const wchar_t* serviceName);
// Stops a service and its active dependents within 3000 ms; true when it is stopped.
bool StopService(const wchar_t* serviceName);

// The service calls StopServiceAndDependents makes. Wine's manager never reports dependents, so
// the order "dependents first" is checked in the tests through this table of calls.
struct ServiceControlCalls {
    BOOL(WINAPI* queryStatus)(SC_HANDLE, SERVICE_STATUS*) = ::QueryServiceStatus;
    BOOL(WINAPI* control)(SC_HANDLE, DWORD, SERVICE_STATUS*) = ::ControlService;
    BOOL(WINAPI* enumDependents)(SC_HANDLE, DWORD, ENUM_SERVICE_STATUSW*, DWORD, DWORD*, DWORD*) =
        ::EnumDependentServicesW;
    SC_HANDLE(WINAPI* openService)(SC_HANDLE, const wchar_t*, DWORD) = ::OpenServiceW;
    BOOL(WINAPI* closeService)(SC_HANDLE) = ::CloseServiceHandle;
    void(WINAPI* sleep)(DWORD) = ::Sleep;
    DWORD(WINAPI* tickCount)() = ::GetTickCount;
};

// Win32 code: 0 when the service is stopped, 1460 when the time limit ran out. Every wait sleeps
// the service's wait hint, bounded to at least 10 ms and at most what is left of the limit.
DWORD StopServiceAndDependents(SC_HANDLE service, SC_HANDLE manager, DWORD timeLimitMs,
                               const ServiceControlCalls& calls = ServiceControlCalls());

// Full path of a program in the system folder ("C:\Windows\system32\msiexec.exe"), so a program
// of that name in the current folder or on the search path is never started instead.
std::wstring SystemProgramPath(const wchar_t* fileName);

// A path as one argument of a command line: in double quotes.
std::wstring QuoteArgument(const std::wstring& path);

}  // namespace RemovalTool

/*
 * Carries out the forced restart and the exit cleanup. ForceReboot goes through a RebootCalls
 * table, so a test can replace the token and restart calls. The process-wide action is swapped by
 * SetRebootAction and read by RunRebootAction under one mutex.
 */
#include "app/SystemActions.h"

#include "common/UniqueResource.h"
#include "removal/FileTree.h"
#include "removal/MsiexecRunner.h"

#include <mutex>
#include <utility>

namespace App {

RebootCalls RebootCalls::System() {
    RebootCalls calls;
    calls.openProcessToken = [](HANDLE process, DWORD access, HANDLE* token) {
        return ::OpenProcessToken(process, access, token);
    };
    calls.adjustTokenPrivileges = [](HANDLE token, TOKEN_PRIVILEGES* privileges) {
        return ::AdjustTokenPrivileges(token, FALSE, privileges, 0, nullptr, nullptr);
    };
    calls.exitWindowsEx = [](UINT flags, DWORD reason) { return ::ExitWindowsEx(flags, reason); };
    return calls;
}

DWORD ForceReboot(const RebootCalls& calls) {
    WinCommon::UniqueHandle token;
    if (!calls.openProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
        return ::GetLastError();
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The privilege's LUID is always looked up with the real call, even when the other calls are
    // replaced.
    if (!::LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
        return ::GetLastError();
    }
    // AdjustTokenPrivileges succeeds with ERROR_NOT_ALL_ASSIGNED when the token lacks the right.
    if (!calls.adjustTokenPrivileges(token.get(), &privileges)) return ::GetLastError();
    // The last error is read at once, before another call can overwrite it. A token that lacks the
    // right stops here, so no restart is asked for.
    if (const DWORD adjusted = ::GetLastError(); adjusted != ERROR_SUCCESS) return adjusted;
    if (!calls.exitWindowsEx(EWX_REBOOT | EWX_FORCE, 0)) return ::GetLastError();
    return ERROR_SUCCESS;
}

DWORD ForceReboot() { return ForceReboot(RebootCalls::System()); }

namespace {

std::mutex rebootLock;
RebootAction& CurrentRebootAction() {
    // This function-local static is made on first use. By default it forces the real restart.
    static RebootAction action = [] { return ForceReboot(); };
    return action;
}

}  // namespace

RebootAction SetRebootAction(RebootAction action) {
    std::lock_guard<std::mutex> lock(rebootLock);
    // The replaced action is handed back so that a test can put it back.
    return std::exchange(CurrentRebootAction(), std::move(action));
}

DWORD RunRebootAction() {
    RebootAction action;
    {
        std::lock_guard<std::mutex> lock(rebootLock);
        // The action is copied under the lock and run after the lock is released. An action that
        // itself calls SetRebootAction therefore does not deadlock on the non-recursive mutex.
        action = CurrentRebootAction();
    }
    // An empty action answers ERROR_CALL_NOT_IMPLEMENTED.
    return action ? action() : ERROR_CALL_NOT_IMPLEMENTED;
}

std::wstring GetToolTempFolder() { return RemovalTool::GetToolTempFolder(); }

void DeleteTempFolder() {
    try {
        // The lookup fails for a %TEMP% longer than MAX_PATH: the exit goes on all the same.
        const std::wstring folder = GetToolTempFolder() + L"\\";
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        // A missing folder, or a file with that name, is left alone and nothing is deleted.
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
        FailureMap ignored;
        RemovalTool::DeleteTree(folder, ignored, false);
    } catch (const std::exception&) {
        // The exit goes on; whatever could not be deleted stays.
    }
}

}  // namespace App

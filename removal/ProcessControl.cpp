#include "removal/ProcessControl.h"

#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "common/SystemFolders.h"
#include "common/UniqueResource.h"
#include "finder/PathSafety.h"

namespace RemovalTool {

using WinCommon::UniqueFileHandle;
using WinCommon::UniqueHandle;
using WinCommon::UniqueServiceHandle;

namespace {

constexpr DWORD kImagePathFirstChars = MAX_PATH;
constexpr DWORD kImagePathMostChars = 32768;  // the longest path Windows knows
constexpr DWORD kAfterTerminateMs = 500;
constexpr DWORD kStopServiceLimitMs = 3000;
constexpr DWORD kMinWaitMs = 10;
// Standard required rights with query and change config, query status, enumerate dependents,
// start and stop: what stopping needs, without pause or user-defined controls.
constexpr DWORD kStopServiceAccess = STANDARD_RIGHTS_REQUIRED | SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG |
                                     SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_START | SERVICE_STOP;

// QueryFullProcessImageNameW reads a 64-bit process from this 32-bit one too; the buffer grows
// until the path fits.
std::wstring ReadImagePath(HANDLE process) {
    for (DWORD capacity = kImagePathFirstChars; capacity <= kImagePathMostChars; capacity *= 2) {
        std::wstring buffer(capacity, L'\0');
        DWORD length = capacity;
        if (::QueryFullProcessImageNameW(process, 0, &buffer[0], &length)) {
            buffer.resize(length);
            return buffer;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    }
    return std::wstring();
}

// A process of the snapshot, opened once: its image path is read, and it is ended, through this
// one handle, so that a process ID taken over by another process in between cannot be ended.
class SnapshotProcess {
public:
    // Opened to be read only, or to be read and ended.
    SnapshotProcess(DWORD processId, bool toEnd, ProcessOpener open)
        : handle_(open(PROCESS_QUERY_LIMITED_INFORMATION | (toEnd ? PROCESS_TERMINATE : 0), FALSE, processId)) {
        // A process that may be ended but not queried still ends where no path is asked for.
        if (!handle_ && toEnd) handle_.reset(open(PROCESS_TERMINATE, FALSE, processId));
        else if (handle_) imagePath_ = ReadImagePath(handle_.get());
    }
    // Empty when it cannot be read.
    const std::wstring& ImagePath() const { return imagePath_; }
    void End() const {
        if (handle_) ::TerminateProcess(handle_.get(), 0);
        ::Sleep(kAfterTerminateMs);
    }

private:
    UniqueHandle handle_;
    std::wstring imagePath_;
};

// Calls visit(process) for each running process whose executable name is exeName exactly,
// until it answers false. False when the processes cannot be listed.
template <typename Visit>
bool ForEachProcessNamed(const wchar_t* exeName, bool toEnd, ProcessOpener open, Visit visit) {
    if (!exeName) return false;
    UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!::Process32FirstW(snapshot.get(), &entry)) return false;
    do {
        if (wcscmp(entry.szExeFile, exeName) != 0) continue;
        const SnapshotProcess process(entry.th32ProcessID, toEnd, open);
        if (!visit(process)) break;
    } while (::Process32NextW(snapshot.get(), &entry));
    return true;
}

// The tool's environment with PATH naming only the system folder and the Windows folder, as a
// block for CreateProcessW: a DLL that a program does not find beside itself or in the system
// folders is never looked for in the other folders of the machine's or the user's PATH. Empty when
// the system folders cannot be read.
std::vector<wchar_t> EnvironmentWithSystemPath() {
    const std::wstring system = WinCommon::SystemFolderPath(), windows = WinCommon::WindowsFolderPath();
    if (system.empty() || windows.empty()) return {};
    std::vector<std::wstring> entries;
    const std::unique_ptr<wchar_t, BOOL(WINAPI*)(wchar_t*)> current(::GetEnvironmentStringsW(),
                                                                     ::FreeEnvironmentStringsW);
    if (current) {
        for (const wchar_t* entry = current.get(); *entry; entry += wcslen(entry) + 1)
            if (_wcsnicmp(entry, L"PATH=", 5) != 0) entries.emplace_back(entry);
    }
    // The block stays sorted by name without regard to case, as CreateProcessW expects it (names
    // of the current folders of drives, "=C:", start with "=").
    const auto after = std::find_if(entries.begin(), entries.end(), [](const std::wstring& entry) {
        const size_t nameEnd = entry.find(L'=', 1);
        const int nameLength = nameEnd == std::wstring::npos ? -1 : static_cast<int>(nameEnd);
        return ::CompareStringOrdinal(entry.c_str(), nameLength, L"PATH", 4, TRUE) == CSTR_GREATER_THAN;
    });
    entries.insert(after, L"PATH=" + system + L";" + windows);
    std::vector<wchar_t> block;
    for (const std::wstring& entry : entries) block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    block.push_back(L'\0');
    return block;
}

// The one place where the removal starts a program (see RunProcessAndWait).
bool StartProcess(const std::wstring& commandLine, const std::wstring& currentFolder, UniqueHandle& process) {
    const std::wstring folder = currentFolder.empty() ? WinCommon::SystemFolderPath() : currentFolder;
    std::vector<wchar_t> environment = EnvironmentWithSystemPath();
    if (folder.empty() || environment.empty()) return false;  // never the tool's own folder and PATH
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');  // CreateProcessW may write into its command line
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          environment.data(), folder.c_str(), &startup, &info))
        return false;
    process.reset(info.hProcess);
    UniqueHandle thread(info.hThread);
    return true;
}

// Time budget of one stop: every wait step asks how long it may still sleep.
class StopBudget {
public:
    StopBudget(const ServiceControlCalls& calls, DWORD limit) : calls_(calls), start_(calls.tickCount()), limit_(limit) {}
    bool Expired() const { return Elapsed() > limit_; }
    // The wait hint as the service gave it, never longer than the rest of the budget.
    void Wait(DWORD hint) const {
        const DWORD elapsed = Elapsed();
        const DWORD left = elapsed >= limit_ ? 0 : limit_ - elapsed;
        calls_.sleep(std::max(kMinWaitMs, std::min(hint, left)));
    }

private:
    DWORD Elapsed() const { return calls_.tickCount() - start_; }
    const ServiceControlCalls& calls_;
    DWORD start_;
    DWORD limit_;
};

bool IsStopPending(DWORD state) { return state == SERVICE_STOP_PENDING; }
bool IsNotStopped(DWORD state) { return state != SERVICE_STOPPED; }

// Waits, querying the status again, for as long as `waiting` holds for the reported state; a
// report of STOPPED ends the wait at once. 0 when the wait ended, ERROR_TIMEOUT when the budget
// ran out first, or the failed query's code.
DWORD WaitWhile(bool (*waiting)(DWORD state), SC_HANDLE service, SERVICE_STATUS& status,
                const StopBudget& budget, const ServiceControlCalls& calls) {
    while (waiting(status.dwCurrentState)) {
        budget.Wait(status.dwWaitHint);
        if (!calls.queryStatus(service, &status)) return ::GetLastError();
        if (status.dwCurrentState == SERVICE_STOPPED) break;
        if (budget.Expired()) return ERROR_TIMEOUT;
    }
    return ERROR_SUCCESS;
}

struct HeapBlock {
    void operator()(void* block) const { ::HeapFree(::GetProcessHeap(), 0, block); }
};

struct ServiceCloser {
    const ServiceControlCalls* calls;
    void operator()(SC_HANDLE handle) const { calls->closeService(handle); }
};

}  // namespace

std::wstring GetProcessImagePath(DWORD processId) {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return std::wstring();
    return ReadImagePath(process.get());
}

bool RunProcessAndWait(const std::wstring& commandLine, DWORD timeoutMs, const std::wstring& currentFolder) {
    UniqueHandle process;
    if (!StartProcess(commandLine, currentFolder, process)) return false;
    ::WaitForSingleObject(process.get(), timeoutMs);
    return true;
}

bool RunProcess(const std::wstring& commandLine) {
    UniqueHandle process;
    return StartProcess(commandLine, std::wstring(), process);
}

bool RunProcessForExitCode(const std::wstring& commandLine, DWORD timeoutMs, DWORD& exitCode) {
    UniqueHandle process;
    if (!StartProcess(commandLine, std::wstring(), process)) return false;
    if (::WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return false;
    exitCode = code;
    return true;
}

bool TerminateProcessesByName(const wchar_t* exeName, bool findOnly, const wchar_t* folderFilter,
                              std::wstring* imagePathOut, ProcessOpener open) {
    const std::wstring folderPart = folderFilter ? L"\\" + std::wstring(folderFilter) + L"\\" : std::wstring();
    bool found = false;
    const bool listed = ForEachProcessNamed(exeName, !findOnly, open, [&](const SnapshotProcess& process) {
        const std::wstring& imagePath = process.ImagePath();
        // Only a process inside a folder of the given name counts; an unreadable path is no proof.
        if (folderFilter && imagePath.find(folderPart) == std::wstring::npos) return true;
        if (imagePathOut && !imagePath.empty()) *imagePathOut = imagePath;
        if (findOnly) {
            found = true;
            return false;
        }
        process.End();
        return true;
    });
    return findOnly ? found : listed;
}

void TerminateProcessesInFolders(const wchar_t* exeName, const std::vector<std::wstring>& folders,
                                 ProcessOpener open) {
    ForEachProcessNamed(exeName, true, open, [&](const SnapshotProcess& process) {
        if (IsPathInFolders(process.ImagePath(), folders)) process.End();
        return true;
    });
}

std::wstring FindProcessInFolders(const wchar_t* exeName, const std::vector<std::wstring>& folders) {
    std::wstring found;
    ForEachProcessNamed(exeName, false, ::OpenProcess, [&](const SnapshotProcess& process) {
        if (!IsPathInFolders(process.ImagePath(), folders)) return true;
        found = process.ImagePath();
        return false;
    });
    return found;
}

bool ServiceExists(const wchar_t* serviceName) {
    if (!serviceName) return false;
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    UniqueServiceHandle service(::OpenServiceW(manager.get(), serviceName, SERVICE_QUERY_CONFIG));
    return static_cast<bool>(service);
}

bool StopService(const wchar_t* serviceName) {
    if (!serviceName) return false;
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return false;
    UniqueServiceHandle service(::OpenServiceW(manager.get(), serviceName, kStopServiceAccess));  // closed first
    if (!service) return false;
    return StopServiceAndDependents(service.get(), manager.get(), kStopServiceLimitMs) == ERROR_SUCCESS;
}

DWORD StopServiceAndDependents(SC_HANDLE service, SC_HANDLE manager, DWORD timeLimitMs,
                               const ServiceControlCalls& calls) {
    const StopBudget budget(calls, timeLimitMs);
    SERVICE_STATUS status{};
    if (!calls.queryStatus(service, &status)) return ::GetLastError();

    // A stop already under way is waited out; a service that comes back running is stopped below.
    const DWORD pending = WaitWhile(IsStopPending, service, status, budget, calls);
    if (pending != ERROR_SUCCESS) return pending;
    if (status.dwCurrentState == SERVICE_STOPPED) return ERROR_SUCCESS;

    // Active dependents first: the manager refuses to stop a service that others still need.
    DWORD bytesNeeded = 0, count = 0;
    if (!calls.enumDependents(service, SERVICE_ACTIVE, nullptr, 0, &bytesNeeded, &count)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_MORE_DATA) return error;
        std::unique_ptr<void, HeapBlock> block(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, bytesNeeded));
        if (!block) return ERROR_NOT_ENOUGH_MEMORY;
        auto* dependents = static_cast<ENUM_SERVICE_STATUSW*>(block.get());
        if (!calls.enumDependents(service, SERVICE_ACTIVE, dependents, bytesNeeded, &bytesNeeded, &count))
            return ::GetLastError();
        for (DWORD i = 0; i < count; ++i) {
            std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceCloser> dependent(
                calls.openService(manager, dependents[i].lpServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS),
                ServiceCloser{&calls});
            if (!dependent) return ::GetLastError();
            SERVICE_STATUS dependentStatus{};
            if (!calls.control(dependent.get(), SERVICE_CONTROL_STOP, &dependentStatus)) return ::GetLastError();
            const DWORD result = WaitWhile(IsNotStopped, dependent.get(), dependentStatus, budget, calls);
            if (result != ERROR_SUCCESS) return result;
        }
    }

    if (!calls.control(service, SERVICE_CONTROL_STOP, &status)) return ::GetLastError();
    return WaitWhile(IsNotStopped, service, status, budget, calls);
}

std::wstring SystemProgramPath(const wchar_t* fileName) {
    const std::wstring folder = WinCommon::SystemFolderPath();
    return folder.empty() ? fileName : folder + L'\\' + fileName;
}

std::wstring QuoteArgument(const std::wstring& path) { return L"\"" + path + L"\""; }

}  // namespace RemovalTool

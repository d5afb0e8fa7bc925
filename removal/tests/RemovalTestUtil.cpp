#include "removal/tests/RemovalTestUtil.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/Utf.h"
#include "common/UniqueResource.h"
#include "removal/MsiexecRunner.h"
#include "removal/ProcessControl.h"
#include "testsupport/TestSupport.h"

namespace RemovalTestUtil {

using WinCommon::UniqueServiceHandle;

void CopyStandIn(const std::wstring& standIn, const std::wstring& path) {
    TestSupport::CreateFolders(path.substr(0, path.find_last_of(L'\\')));
    // FALSE for the fail-if-exists flag: a file already at path is overwritten.
    if (!::CopyFileW(TestSupport::BesideThisProgram(standIn).c_str(), path.c_str(), FALSE))
        throw std::runtime_error("cannot copy stand-in program");
}

WinCommon::UniqueHandle StartProgram(const std::wstring& path) {
    // The quotes keep a path with spaces as one command-line argument.
    TestSupport::StartedProgram started = TestSupport::StartProgram(L"\"" + path + L"\"");
    if (!started.process)
        throw std::runtime_error("cannot start " + WinCommon::ToUtf8(path) + ": error " +
                                 std::to_string(::GetLastError()));
    // Until the program is under way its image path may not be readable, and a filtered
    // termination would leave it running as unknown: wait until it can be read.
    for (int i = 0; i < 200 && RemovalTool::GetProcessImagePath(started.id).empty(); ++i) ::Sleep(50);
    // The wait gives up after 200 polls of 50 ms, about 10 s, and the handle is returned either
    // way.
    return std::move(started.process);
}

bool SetFileOwner(const std::wstring& path, const std::wstring& sid) {
    PSID owner = nullptr;
    // The SID is allocated by the system; ownerMemory frees it on every return below.
    if (!::ConvertStringSidToSidW(sid.c_str(), &owner)) return false;
    WinCommon::UniqueLocalMemory ownerMemory(owner);
    // Only the owner is set; DACL, SACL and group are left as they are.
    return ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                   owner, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void TakeAsTheRestartWould(const std::vector<std::wstring>& paths) {
    // Attributes are cleared so that a read-only file can be deleted. Each call's result is
    // ignored: a folder fails DeleteFileW, and a file or non-empty folder fails RemoveDirectoryW.
    // Files therefore have to come before their folder, as in the value's order.
    for (const std::wstring& path : paths) {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
        ::RemoveDirectoryW(path.c_str());
    }
}

namespace {

const wchar_t kSessionManager[] = L"System\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingValue[] = L"PendingFileRenameOperations";
// Four characters long, which is why Path strips with substr(4).
const wchar_t kNtPrefix[] = L"\\??\\";

// One entry of the value: what goes (or is renamed), and where to ("" to delete).
struct PendingPair {
    // An empty destination means the source is deleted at the restart rather than renamed.
    std::wstring source, destination;
    // The path that the entry names, without its "\??\".
    std::wstring Path() const { return source.rfind(kNtPrefix, 0) == 0 ? source.substr(4) : source; }
};

// The entries of the value, in order; none when it is not there.
std::vector<PendingPair> ReadPending() {
    std::vector<PendingPair> pairs;
    WinCommon::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return pairs;
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), kPendingValue, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return pairs;
    // The first query gives the size in bytes; one extra character leaves room for a terminator.
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key.get(), kPendingValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&data[0]), &size) !=
        ERROR_SUCCESS)
        return pairs;
    // Cut to what the second query returned, which includes the list's closing nulls.
    data.resize(size / sizeof(wchar_t));
    std::vector<std::wstring> strings;
    for (size_t start = 0; start < data.size();) {
        const size_t end = std::min(data.find(L'\0', start), data.size());
        strings.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i + 1 < strings.size() && !strings[i].empty(); i += 2)
        pairs.push_back({strings[i], strings[i + 1]});
    return pairs;
}

// Writes the entries as the value (none: the value goes); false when that fails.
bool WritePending(const std::vector<PendingPair>& pairs) {
    WinCommon::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
        return false;
    // No entries left: the value is deleted, and a value already missing counts as success.
    if (pairs.empty()) {
        const LSTATUS deleted = ::RegDeleteValueW(key.get(), kPendingValue);
        return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
    }
    std::wstring data;
    // Every string ends in a null, and the extra null below closes the REG_MULTI_SZ; the byte size
    // covers all of them.
    for (const PendingPair& pair : pairs) data += pair.source + L'\0' + pair.destination + L'\0';
    data += L'\0';
    return ::RegSetValueExW(key.get(), kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Case-insensitive comparison, as Windows paths are.
bool SamePath(const std::wstring& a, const std::wstring& b) { return ::_wcsicmp(a.c_str(), b.c_str()) == 0; }

bool IsInFolder(const std::wstring& path, const std::wstring& folder) {
    // A match only at a backslash boundary: "C:\a\b" is in "C:\a", but "C:\ab" is not. The folder
    // must have no trailing backslash.
    return SamePath(path, folder) ||
           (path.size() > folder.size() && path[folder.size()] == L'\\' && SamePath(path.substr(0, folder.size()), folder));
}

// The file's identity on its volume, read without following a link; false when it cannot be opened.
bool ReadIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Backup semantics let a folder open, and the reparse flag reads a link itself rather than its
    // target. Full sharing lets a file held open still be read.
    const WinCommon::UniqueFileHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                         OPEN_EXISTING,
                                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // The volume serial number together with the file index identifies the file even after a move
    // on the same volume.
    return file && ::GetFileInformationByHandle(file.get(), &info);
}

// Entries taken out of the value for a while; they come back, after what it holds then, when the
// object goes.
class SetAside {
public:
    explicit SetAside(std::vector<PendingPair> pairs) : pairs_(std::move(pairs)) {}
    ~SetAside() {
        // The value is read again here, so entries written meanwhile (for example by the restart)
        // stay ahead of those put back.
        std::vector<PendingPair> now = ReadPending();
        now.insert(now.end(), pairs_.begin(), pairs_.end());
        if (!WritePending(now)) ADD_FAILURE() << "the other tests' entries of the restart could not be put back";
    }
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;

private:
    std::vector<PendingPair> pairs_;
};

}  // namespace

std::vector<std::wstring> PendingNaming(const std::wstring& text) {
    std::vector<std::wstring> paths;
    for (const PendingPair& pair : ReadPending())
        if (pair.source.find(text) != std::wstring::npos) paths.push_back(pair.Path());
    return paths;
}

OwnPendingRenames::OwnPendingRenames(const std::vector<std::wstring>& files) {
    for (const std::wstring& path : files) {
        BY_HANDLE_FILE_INFORMATION info{};
        // A file that cannot be opened now is left out for good.
        if (ReadIdentity(path, info))
            files_.push_back({path, info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow});
    }
}

OwnPendingRenames::~OwnPendingRenames() {
    // Done first so that entries inside staging folders found through moved files count as the
    // test's own.
    FindStagingFolders();
    std::vector<PendingPair> others;
    std::vector<std::wstring> own;
    for (const PendingPair& pair : ReadPending()) {
        if (IsOwn(pair.Path()))
            own.push_back(pair.Path());
        else
            others.push_back(pair);
    }
    // With nothing of the test's own, the value is not rewritten.
    if (own.empty()) return;
    // The value is rewritten before the deletion; the paths are deleted even if the write failed.
    if (!WritePending(others)) ADD_FAILURE() << "the test's entries of the restart could not be taken out";
    TakeAsTheRestartWould(own);
}

void OwnPendingRenames::AddStagingFolder(const std::wstring& folder) {
    if (folder.empty()) return;
    // An empty folder is ignored, and a trailing backslash is dropped so that IsInFolder's
    // boundary check works.
    folders_.push_back(folder.back() == L'\\' ? folder.substr(0, folder.size() - 1) : folder);
}

void OwnPendingRenames::FindStagingFolders() {
    const std::wstring marker = RemovalTool::GetToolFolderName() + L" pending deletion ";
    for (const PendingPair& pair : ReadPending()) {
        const std::wstring path = pair.Path();
        const size_t slash = path.find_last_of(L'\\');
        BY_HANDLE_FILE_INFORMATION info{};
        // Only entries that carry the tool's marker and can still be opened are considered; after
        // the restart has taken a file, its identity cannot be read.
        if (path.find(marker) == std::wstring::npos || slash == std::wstring::npos || !ReadIdentity(path, info)) continue;
        for (const OwnFile& file : files_) {
            // A scheduled path with a recorded file's identity is that file moved there, so its
            // parent folder becomes the test's own. The !IsOwn check keeps an already-owned path
            // from adding its folder again.
            if (file.volume == info.dwVolumeSerialNumber && file.indexHigh == info.nFileIndexHigh &&
                file.indexLow == info.nFileIndexLow && !IsOwn(path))
                AddStagingFolder(path.substr(0, slash));
        }
    }
}

bool OwnPendingRenames::IsInOwnFolder(const std::wstring& path) const {
    return std::any_of(folders_.begin(), folders_.end(),
                       [&path](const std::wstring& folder) { return IsInFolder(path, folder); });
}

bool OwnPendingRenames::IsOwn(const std::wstring& path) const {
    if (IsInOwnFolder(path)) return true;
    for (const OwnFile& file : files_)
        if (SamePath(path, file.path)) return true;
    return false;
}

// Only entries inside own folders are returned, not files scheduled under their own names.
std::vector<std::wstring> OwnPendingRenames::Staged() {
    FindStagingFolders();
    std::vector<std::wstring> staged;
    for (const PendingPair& pair : ReadPending())
        if (IsInOwnFolder(pair.Path())) staged.push_back(pair.Path());
    return staged;
}

std::vector<std::wstring> OwnPendingRenames::ScheduledUnderTheirNames() const {
    std::vector<std::wstring> scheduled;
    for (const PendingPair& pair : ReadPending())
        for (const OwnFile& file : files_)
            if (SamePath(pair.Path(), file.path)) scheduled.push_back(file.path);
    return scheduled;
}

TestSupport::ProcessResult OwnPendingRenames::Restart() {
    FindStagingFolders();
    std::vector<PendingPair> own, others;
    // Every entry goes to exactly one of the two lists.
    for (const PendingPair& pair : ReadPending()) (IsOwn(pair.Path()) ? own : others).push_back(pair);
    // No other test adds an entry meanwhile, nor reads the value without its own: all of them hold
    // the lock of the value.
    const SetAside setAside(std::move(others));
    if (!WritePending(own)) {
        ADD_FAILURE() << "the test's entries of the restart could not be set apart";
        // Returns a default ProcessResult; the restart is not run.
        return {};
    }
    // Waits at most 120000 ms.
    return TestSupport::RunAndCapture(L"wineboot.exe -r", 120000);
}

// A zero timeout: WAIT_TIMEOUT means the handle is not signalled yet. A failed wait counts as not
// running.
bool IsRunning(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

ScratchService::ScratchService(const std::wstring& name, const std::wstring& imagePath) : name_(name) {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    // The manager handle is not checked; if it did not open, CreateServiceW fails and the
    // constructor throws.
    UniqueServiceHandle service(::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                 SERVICE_ERROR_IGNORE, imagePath.c_str(), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr));
    if (!service) throw std::runtime_error("cannot create service");
}

ScratchService::~ScratchService() { TestSupport::DeleteService(name_); }

bool ScratchService::Start() {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    UniqueServiceHandle service(::OpenServiceW(manager.get(), name_.c_str(), SERVICE_ALL_ACCESS));
    // StartServiceW fails on a service that is already running, so that case also answers false.
    if (!service || !::StartServiceW(service.get(), 0, nullptr)) return false;
    // Polls up to 100 times at 100 ms, about 10 s.
    for (int i = 0; i < 100; ++i) {
        if (State() == SERVICE_RUNNING) return true;
        ::Sleep(100);
    }
    return false;
}

DWORD ScratchService::State() const {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueServiceHandle service(::OpenServiceW(manager.get(), name_.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    // Answers 0 when the service cannot be opened or queried; 0 is none of the SERVICE_ state
    // values, which start at SERVICE_STOPPED (1).
    if (!service || !::QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

}  // namespace RemovalTestUtil

#include "removal/tests/RemovalTestUtil.h"

#include <aclapi.h>
#include <sddl.h>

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
    if (!::CopyFileW(TestSupport::BesideThisProgram(standIn).c_str(), path.c_str(), FALSE))
        throw std::runtime_error("cannot copy stand-in program");
}

WinCommon::UniqueHandle StartProgram(const std::wstring& path) {
    TestSupport::StartedProgram started = TestSupport::StartProgram(L"\"" + path + L"\"");
    if (!started.process)
        throw std::runtime_error("cannot start " + WinCommon::ToUtf8(path) + ": error " +
                                 std::to_string(::GetLastError()));
    // Until the program is under way its image path may not be readable, and a filtered
    // termination would leave it running as unknown: wait until it can be read.
    for (int i = 0; i < 200 && RemovalTool::GetProcessImagePath(started.id).empty(); ++i) ::Sleep(50);
    return std::move(started.process);
}

bool SetFileOwner(const std::wstring& path, const std::wstring& sid) {
    PSID owner = nullptr;
    if (!::ConvertStringSidToSidW(sid.c_str(), &owner)) return false;
    WinCommon::UniqueLocalMemory ownerMemory(owner);
    return ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                   owner, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

const wchar_t kSessionManager[] = L"System\\CurrentControlSet\\Control\\Session Manager";

// The sources of PendingFileRenameOperations; with remove, the pairs whose source contains the
// text are taken out of the value.
namespace {

// The pairs of the value (source, destination), in order.
std::vector<std::wstring> PendingParts(HKEY key) {
    std::vector<std::wstring> parts;
    DWORD size = 0;
    if (::RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return parts;
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    ::RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(&data[0]), &size);
    data.resize(size / sizeof(wchar_t));
    for (size_t start = 0; start < data.size();) {
        const size_t end = data.find(L'\0', start);
        parts.push_back(data.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::vector<std::wstring> PendingRenames(const std::wstring& removeContaining) {
    WinCommon::UniqueRegKey key;
    std::vector<std::wstring> sources;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ | KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
        return sources;
    const std::vector<std::wstring> parts = PendingParts(key.get());
    std::wstring kept;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty()) break;
        sources.push_back(parts[i]);
        if (!removeContaining.empty() && parts[i].find(removeContaining) != std::wstring::npos) continue;
        kept += parts[i] + L'\0' + parts[i + 1] + L'\0';
    }
    if (!removeContaining.empty()) {
        kept += L'\0';
        ::RegSetValueExW(key.get(), L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                         reinterpret_cast<const BYTE*>(kept.data()), static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
    }
    return sources;
}

std::wstring StagingMarker() { return RemovalTool::GetToolFolderName() + L" pending deletion "; }

std::vector<std::wstring> StagedPending(const std::vector<std::wstring>& before) {
    const std::wstring marker = StagingMarker();
    std::vector<std::wstring> staged;
    for (const std::wstring& source : PendingRenames()) {
        const std::wstring path = source.substr(4);
        if (source.find(marker) != std::wstring::npos && std::find(before.begin(), before.end(), path) == before.end())
            staged.push_back(path);
    }
    return staged;
}

void TakeAsTheRestartWould(const std::vector<std::wstring>& paths) {
    for (const std::wstring& path : paths) {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
        ::RemoveDirectoryW(path.c_str());
    }
}

SavedPendingRenames::SavedPendingRenames() {
    WinCommon::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return;
    saved_.resize(size);
    existed_ = ::RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr, saved_.data(), &size) ==
               ERROR_SUCCESS;
    saved_.resize(size);
}

SavedPendingRenames::~SavedPendingRenames() {
    WinCommon::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) return;
    if (existed_)
        ::RegSetValueExW(key.get(), L"PendingFileRenameOperations", 0, REG_MULTI_SZ, saved_.data(),
                         static_cast<DWORD>(saved_.size()));
    else
        ::RegDeleteValueW(key.get(), L"PendingFileRenameOperations");
}

void SavedPendingRenames::KeepOnly(const std::wstring& containing) {
    WinCommon::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ | KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
        return;
    const std::vector<std::wstring> parts = PendingParts(key.get());
    std::wstring kept;
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].empty() && parts[i].find(containing) != std::wstring::npos)
            kept += parts[i] + L'\0' + parts[i + 1] + L'\0';
    kept += L'\0';
    ::RegSetValueExW(key.get(), L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                     reinterpret_cast<const BYTE*>(kept.data()), static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
}

bool IsRunning(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

ScratchService::ScratchService(const std::wstring& name, const std::wstring& imagePath) : name_(name) {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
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
    if (!service || !::StartServiceW(service.get(), 0, nullptr)) return false;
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
    if (!service || !::QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

}  // namespace RemovalTestUtil

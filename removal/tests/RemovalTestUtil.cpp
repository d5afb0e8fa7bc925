#include "removal/tests/RemovalTestUtil.h"

#include <aclapi.h>
#include <sddl.h>

#include <stdexcept>
#include <utility>

#include "common/Utf.h"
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

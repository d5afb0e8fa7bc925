#include "removal/tests/RemovalTestUtil.h"

#include <stdexcept>
#include <vector>

#include "common/Utf.h"
#include "removal/ProcessControl.h"
#include "testsupport/TestSupport.h"

namespace RemovalTestUtil {

using WinCommon::UniqueServiceHandle;

void CreateFolders(const std::wstring& folder) {
    std::wstring path;
    for (size_t i = 0; i < folder.size(); ++i) {
        path += folder[i];
        if ((folder[i] == L'\\' && i > 2) || i + 1 == folder.size()) ::CreateDirectoryW(path.c_str(), nullptr);
    }
}

void CopyStandIn(const std::wstring& standIn, const std::wstring& path) {
    CreateFolders(path.substr(0, path.find_last_of(L'\\')));
    if (!::CopyFileW(TestSupport::BesideThisProgram(standIn).c_str(), path.c_str(), FALSE))
        throw std::runtime_error("cannot copy stand-in program");
}

WinCommon::UniqueHandle StartProgram(const std::wstring& path) {
    std::wstring line = L"\"" + path + L"\"";
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        throw std::runtime_error("cannot start program");
    WinCommon::UniqueHandle thread(info.hThread);
    // Until its modules are loaded the program's image path cannot be read, and a filtered
    // termination would end it as "unknown": wait until it can be read.
    for (int i = 0; i < 200 && RemovalTool::GetProcessImagePath(info.dwProcessId).empty(); ++i) ::Sleep(50);
    return WinCommon::UniqueHandle(info.hProcess);
}

bool IsRunning(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

std::string ReadFileText(const std::wstring& path) {
    WinCommon::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return std::string();
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

bool PathExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

ScratchService::ScratchService(const std::wstring& name, const std::wstring& imagePath) : name_(name) {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    UniqueServiceHandle service(::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                 SERVICE_ERROR_IGNORE, imagePath.c_str(), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr));
    if (!service) throw std::runtime_error("cannot create service");
}

ScratchService::~ScratchService() {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    UniqueServiceHandle service(::OpenServiceW(manager.get(), name_.c_str(), SERVICE_ALL_ACCESS));
    if (!service) return;
    SERVICE_STATUS status{};
    ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    for (int i = 0; i < 50 && ::QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
        ::Sleep(100);
    ::DeleteService(service.get());
}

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

// Stands in for one of the edition's service programs. Run by the Service Control Manager it
// serves one own-process service that answers stop. Run with "/unregserver" it appends its
// whole command line to "<its own path>.unregserver.txt" (or to "<file name>.unregserver.txt"
// in the folder VEXLO_TEST_RECORD_DIR names) and ends.
#include <windows.h>

#include <string>

namespace {

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HANDLE g_stopEvent = nullptr;

void Report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    ::SetServiceStatus(g_statusHandle, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP) {
        Report(SERVICE_STOP_PENDING);
        ::SetEvent(g_stopEvent);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t** args) {
    g_statusHandle = ::RegisterServiceCtrlHandlerExW(args && args[0] ? args[0] : L"", Handler, nullptr);
    Report(SERVICE_RUNNING);
    ::WaitForSingleObject(g_stopEvent, 120000);
    Report(SERVICE_STOPPED);
}

void RecordUnregistration(const wchar_t* commandLine) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring record = std::wstring(self) + L".unregserver.txt";
    // Tests that delete the program's folder ask for the record elsewhere.
    wchar_t folder[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"VEXLO_TEST_RECORD_DIR", folder, MAX_PATH))
        record = std::wstring(folder) + L"\\" + (wcsrchr(self, L'\\') + 1) + L".unregserver.txt";
    HANDLE file = ::CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::wstring line = std::wstring(commandLine) + L"\n";
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(bytes, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, &utf8[0], bytes, nullptr, nullptr);
    DWORD written = 0;
    ::WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size() - 1), &written, nullptr);
    ::CloseHandle(file);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
    if (arguments && wcsstr(arguments, L"/unregserver")) {
        RecordUnregistration(::GetCommandLineW());
        return 0;
    }
    g_stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(L""), ServiceMain}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

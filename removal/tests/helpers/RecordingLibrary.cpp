// Stands in for the edition's COM libraries: DllUnregisterServer appends a line to
// "<its own path>.unregistered.txt" (or "<file name>.unregistered.txt" in the folder
// VEXLO_TEST_RECORD_DIR names), so a test sees that regsvr32 ran it.
#include <windows.h>

namespace {
HMODULE g_module = nullptr;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() { return S_OK; }

extern "C" __declspec(dllexport) HRESULT WINAPI DllUnregisterServer() {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(g_module, self, MAX_PATH);
    wchar_t path[2 * MAX_PATH + 32] = {};
    // Tests that delete the library's folder ask for the record elsewhere.
    if (::GetEnvironmentVariableW(L"VEXLO_TEST_RECORD_DIR", path, MAX_PATH)) {
        wcscat(path, L"\\");
        wcscat(path, wcsrchr(self, L'\\') + 1);
    } else {
        wcscpy(path, self);
    }
    wcscat(path, L".unregistered.txt");
    HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return E_FAIL;
    DWORD written = 0;
    ::WriteFile(file, "unregistered\n", 13, &written, nullptr);
    ::CloseHandle(file);
    return S_OK;
}

// Stands in for the edition's COM libraries: DllUnregisterServer appends a line to
// "<its own path>.unregistered.txt" (or "<file name>.unregistered.txt" in the folder
// VEXLO_TEST_RECORD_DIR names), so a test sees that regsvr32 ran it. Built a second time with
// VEXLO_IMPORTS_MARKER, it imports the marker library, as a library that loads a DLL of its own
// folder does.
#include <windows.h>

#ifdef VEXLO_IMPORTS_MARKER
extern "C" __declspec(dllimport) int VexloTestMarker();
#endif

namespace {
HMODULE g_module = nullptr;

bool Append(const wchar_t* path, const char* text, DWORD size) {
    HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool appended = ::WriteFile(file, text, size, &written, nullptr) && written == size;
    ::CloseHandle(file);
    return appended;
}
}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
#ifdef VEXLO_IMPORTS_MARKER
    if (!VexloTestMarker()) return E_FAIL;
#endif
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllUnregisterServer() {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(g_module, self, MAX_PATH);
    wchar_t path[2 * MAX_PATH + 32] = {};
    // Tests that delete the library's folder ask for the record elsewhere, and learn from
    // "<file name>.from.txt" there where the library ran from.
    const bool elsewhere = ::GetEnvironmentVariableW(L"VEXLO_TEST_RECORD_DIR", path, MAX_PATH) != 0;
    if (elsewhere) {
        wcscat(path, L"\\");
        wcscat(path, wcsrchr(self, L'\\') + 1);
    } else {
        wcscpy(path, self);
    }
    const size_t base = wcslen(path);
    wcscat(path, L".unregistered.txt");
    if (!Append(path, "unregistered\n", 13)) return E_FAIL;
    if (elsewhere) {
        char from[3 * MAX_PATH] = {};
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, self, -1, from, sizeof from, nullptr, nullptr);
        wcscpy(path + base, L".from.txt");
        if (bytes <= 1 || !Append(path, from, DWORD(bytes - 1))) return E_FAIL;
    }
    return S_OK;
}

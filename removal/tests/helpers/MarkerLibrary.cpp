// A DLL that tells whether a process loaded it: attaching writes "<its own path>.loaded.txt" (or
// "<file name>.loaded.txt" in the folder VEXLO_TEST_MARKER_DIR names). Tests plant it where the
// elevated tool must never load a DLL from. Its exports (MarkerLibrary.def) forward msimg32's
// functions to gdi32, which implements them on Windows and Wine alike, so that a program which
// imports msimg32 at start still starts with this DLL in its place and shows that it was loaded.
#include <windows.h>

#include <cwchar>

extern "C" int VexloTestMarker() { return 1; }  // for a library that imports this one

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(instance, self, MAX_PATH);
    wchar_t path[2 * MAX_PATH + 32] = {};
    if (::GetEnvironmentVariableW(L"VEXLO_TEST_MARKER_DIR", path, MAX_PATH)) {
        wcscat(path, L"\\");
        wcscat(path, wcsrchr(self, L'\\') + 1);
    } else {
        wcscpy(path, self);
    }
    wcscat(path, L".loaded.txt");
    HANDLE file = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(file, "loaded\n", 7, &written, nullptr);
        ::CloseHandle(file);
    }
    return TRUE;
}

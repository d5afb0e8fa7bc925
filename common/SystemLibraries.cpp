#include "common/SystemLibraries.h"

#include <delayimp.h>

#include <string>

namespace WinCommon {

namespace {

FARPROC KernelExport(const char* name) {
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    return kernel32 ? ::GetProcAddress(kernel32, name) : nullptr;
}

// Windows 7 without the update that brings the LOAD_LIBRARY_SEARCH_* flags answers
// ERROR_INVALID_PARAMETER for them: the DLL is then loaded by its full path in the system folder,
// and its own imports are looked for from there (which leaves out the program's folder).
HMODULE LoadFromSystemFolderByPath(const char* fileName) {
    char folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    std::string path(folder, length);
    if (path.back() != '\\') path += '\\';
    path += fileName;
    return ::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The delay-load helper's own search would start in the program's folder; the hook hands it the
// system folder's DLL instead. Runs for whichever call into a delayed DLL comes first, also one
// made by a static initialiser before the entry. A DLL missing from the system folder fails as
// the helper fails a load, rather than being looked for anywhere else.
FARPROC WINAPI LoadDelayedLibrary(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
    if (const HMODULE module = LoadSystemLibrary(info->szDll)) return reinterpret_cast<FARPROC>(module);
    info->dwLastError = ::GetLastError();
    ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
    ::RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
    return nullptr;
}

}  // namespace

bool RestrictDllSearchToSystemFolder() {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(KernelExport("SetDefaultDllDirectories")));
    if (!setDefault) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    return setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

HMODULE LoadSystemLibrary(const char* fileName) {
    // A name with a folder in it would leave the system folder.
    if (!fileName || !*fileName || std::string(fileName).find_first_of("\\/:") != std::string::npos) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (const HMODULE module = ::LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
    if (::GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    return LoadFromSystemFolderByPath(fileName);
}

}  // namespace WinCommon

// The delay-load helper of the runtime calls this hook before each DLL it loads (declared with C
// linkage by delayimp.h; this definition takes the place of the runtime's empty one).
PfnDliHook __pfnDliNotifyHook2 = WinCommon::LoadDelayedLibrary;

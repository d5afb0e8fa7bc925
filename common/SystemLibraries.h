// DLLs come from the system folder only. The elevated tool starts from wherever the user saved
// it, often a Downloads folder, and Windows looks beside the program first for every DLL that is
// not one of its KnownDLLs: a file planted there would run as administrator. The program therefore
// imports such DLLs with delayed loading (cmake/DelayLoad.cmake), and the delay-load helper loads
// them here, from the system folder; the entry narrows the process's default search to it too.
#pragma once

#include <windows.h>

namespace WinCommon {

// Narrows the search of every later LoadLibrary call of the process, and of the DLLs that such a
// load pulls in, to the system folder. False (with the error kept) on a Windows 7 without the
// update that brings SetDefaultDllDirectories; LoadSystemLibrary still holds there.
bool RestrictDllSearchToSystemFolder();

// Loads a DLL by its file name from the system folder only, with its own imports looked for
// there first; null (GetLastError tells why) when it is not there.
HMODULE LoadSystemLibrary(const char* fileName);

}  // namespace WinCommon

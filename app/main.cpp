// Program entry: one copy of the tool at a time, then the application runs until its last window
// is gone. The tool reads no command line.
#include <windows.h>

#include "app/ViewHolder.h"
#include "common/SystemLibraries.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // First of all: the tool runs elevated from a folder where others may have placed DLLs, so
    // whatever is loaded from here on is looked for in the system folder only. Its own delayed
    // imports are held to it in any case (common/SystemLibraries.h); where the system is too old
    // for this call, the loads that others make keep the system's usual order.
    WinCommon::RestrictDllSearchToSystemFolder();
    // The mutex stays owned for the life of the process; a second copy shows nothing.
    if (!App::ClaimSingleInstance()) return 0;
    return App::RunProgram(instance);
}

// Program entry: one copy of the tool at a time, then the application runs until its last window
// is gone. The tool reads no command line.
#include <windows.h>

#include "app/ViewHolder.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // The mutex stays owned for the life of the process; a second copy shows nothing.
    if (!App::ClaimSingleInstance()) return 0;
    return App::RunProgram(instance);
}

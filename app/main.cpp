// Program entry. The window arrives with the application object; until then the entry only
// makes sure that one copy runs at a time.
#include <windows.h>

#include "common/UniqueResource.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    WinCommon::UniqueHandle mutex(::CreateMutexA(nullptr, TRUE, "Vexlo PDF Remover Mutex"));
    if (!mutex || ::GetLastError() == ERROR_ALREADY_EXISTS) return 0;
    return 0;
}

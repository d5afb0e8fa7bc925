// Stands in for one of the edition's programs: it only waits until it is ended (or two minutes
// have passed, so a failed test leaves nothing running for long).
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    ::Sleep(120000);
    return 0;
}

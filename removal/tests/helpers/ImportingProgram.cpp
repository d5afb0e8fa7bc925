// Stands in for one of the edition's programs (a service program, the shut-down program) that
// imports a DLL which is not beside it: it imports the marker library, so starting it shows where
// that DLL was looked for. It ends at once.
#include <windows.h>

extern "C" __declspec(dllimport) int VexloTestMarker();

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return VexloTestMarker() ? 0 : 1; }

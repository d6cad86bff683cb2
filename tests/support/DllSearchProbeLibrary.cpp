// A library with nothing in it but its presence: the DLL search probe loads it by name.
#include "support/zephrane/WindowsHeaders.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

/* What any implementation of the loader is at least: a DLL the game maps and
 * whose entry point runs. No runtime, no imports, one empty entry point; linked
 * with the loader's own settings. The design floor loads it where the loader
 * would map its own image. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

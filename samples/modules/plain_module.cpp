// Modules the loader only loads and never calls: "lua.dll", "tolua++.dll" and
// the extension modules. They only say when they arrive and leave.
#include <windows.h>

#include "sample_log.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    sample::LogLifecycle(reason, reserved);
    return TRUE;
}

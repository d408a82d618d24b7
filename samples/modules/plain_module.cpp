// Modules the loader only loads and never calls: "lua.dll", "tolua++.dll" and
// the extension modules. They only say when they arrive and leave.
#include <windows.h>

#include "korvantis/module_runtime.h"
#include "sample_log.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    sample::LogLifecycle(reason, reserved);
    korv_module_runtime_dllmain(reason, reserved);  // last: the runtime gives back what this load took
    return TRUE;
}

// Sample team module (pipteam.dll). The loader loads "lua.dll" and
// "tolua++.dll" before it; it says whether they are there when it arrives.
#include <windows.h>

#include <type_traits>

#include "korvantis/module_api.h"
#include "korvantis/module_runtime.h"
#include "sample_log.h"

namespace {
constexpr int kPipGame = 1001;  // this sample's game id for the picture-in-picture overlay
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    sample::LogLifecycle(reason, reserved);
    if (reason == DLL_PROCESS_ATTACH) {
        sample::Log("script libraries already loaded: lua.dll %s, tolua++.dll %s",
                    ::GetModuleHandleA("lua.dll") != nullptr ? "yes" : "no",
                    ::GetModuleHandleA("tolua++.dll") != nullptr ? "yes" : "no");
    }
    korv_module_runtime_dllmain(reason, reserved);  // last: the runtime gives back what this load took
    return TRUE;
}

KORV_EXPORT_FN int __cdecl getPipGame() {
    sample::Log("getPipGame() returns %d", kPipGame);
    return kPipGame;
}
SAMPLE_CHECKED(GetPipGame, getPipGame);

// Sample draw module (graphics hook module). Built as hzhd3d8.dll, hzhd3d9.dll
// and hzhd3d11.dll. It hooks nothing: it tells, on the debugger output, what
// the loader asks of it and with which arguments.
#include <windows.h>

#include <type_traits>

#include "korvantis/module_api.h"
#include "sample_log.h"

using sample::Log;

namespace {
int g_restarts = 0;

const char* RuntimeInProcess() {
    if (::GetModuleHandleA("d3d11.dll") != nullptr) return "d3d11.dll";
    if (::GetModuleHandleA("d3d9.dll") != nullptr) return "d3d9.dll";
    if (::GetModuleHandleA("d3d8.dll") != nullptr) return "d3d8.dll";
    return "no Direct3D runtime";
}
}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    sample::LogLifecycle(reason, reserved);
    return TRUE;
}

KORV_EXPORT_FN int __cdecl helmQZ_SetIgnoreInput(int ignore_input) {
    Log("helmQZ_SetIgnoreInput(ignore_input=%d): the overlay %s", ignore_input,
        ignore_input != 0 ? "ignores the game's input" : "takes the game's input");
    return 1;
}
SAMPLE_CHECKED(HelmQZ_SetIgnoreInput, helmQZ_SetIgnoreInput);

KORV_EXPORT_FN int __cdecl setPipGame(int pip_game) {
    Log("setPipGame(pip_game=%d)", pip_game);
    return 1;
}
SAMPLE_CHECKED(SetPipGame, setPipGame);

KORV_EXPORT_FN int __cdecl daz_SetRenderServerMode(int render_server) {
    Log("daz_SetRenderServerMode(render_server=%d)", render_server);
    return 1;
}
SAMPLE_CHECKED(DazSetRenderServerMode, daz_SetRenderServerMode);

KORV_EXPORT_FN int __cdecl daz_HookD3D(const wchar_t* config) {
    Log("daz_HookD3D(config=\"%s\"): would hook %s now", sample::Narrow(config).c_str(), RuntimeInProcess());
    return 1;
}
SAMPLE_CHECKED(DazHookD3D, daz_HookD3D);

KORV_EXPORT_FN int __cdecl daz_Release() {
    Log("daz_Release(): overlay released, returning 1");
    return 1;
}
SAMPLE_CHECKED(DazRelease, daz_Release);

KORV_EXPORT_FN int __cdecl helmqz_RestartRdrSvrProc() {
    ++g_restarts;
    Log("helmqz_RestartRdrSvrProc(): render server restarted, returning %d", g_restarts);
    return g_restarts;
}
SAMPLE_CHECKED(HelmqzRestartRdrSvrProc, helmqz_RestartRdrSvrProc);

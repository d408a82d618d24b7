// Sample draw module (graphics hook module). Built as hzhd3d8.dll, hzhd3d9.dll
// and hzhd3d11.dll; each tells, on the debugger output, what the loader asks
// of it and with which arguments. hzhd3d9.dll (SAMPLE_D3D9_OVERLAY) also
// draws: daz_HookD3D hooks IDirect3DDevice9::Present (d3d9_present_hook.cpp)
// and every frame the game presents gets a panel in the corner hzhd3dcfg
// names (overlay_panel.cpp); daz_Release takes the hook out again and
// helmqz_RestartRdrSvrProc puts it back. The other two hook nothing.
//
// The four run calls come inside the loader's DllMain, under the loader
// lock: they only store what they get and start a thread, never wait for one.
// Every export catches everything: an exception must not reach the loader.
#include <windows.h>

#include <type_traits>

#include "korvantis/module_api.h"
#include "sample_log.h"
#ifdef SAMPLE_D3D9_OVERLAY
#include "d3d9_present_hook.h"
#include "overlay_panel.h"
#endif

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

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) try {
#ifdef SAMPLE_D3D9_OVERLAY
    // Unloaded with the hook still in (never after daz_Release): the game's
    // next Present must not jump into unmapped code.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) sample::HookRemoveForUnload();
#endif
    sample::LogLifecycle(reason, reserved);
    return TRUE;
} catch (...) {
    return TRUE;
}

KORV_EXPORT_FN int __cdecl helmQZ_SetIgnoreInput(int ignore_input) try {
#ifdef SAMPLE_D3D9_OVERLAY
    sample::g_overlay.ignore_input.store(ignore_input);
#endif
    Log("helmQZ_SetIgnoreInput(ignore_input=%d): the overlay %s", ignore_input,
        ignore_input != 0 ? "ignores the game's input" : "takes the game's input");
    return 1;
} catch (...) {
    return 0;
}
SAMPLE_CHECKED(HelmQZ_SetIgnoreInput, helmQZ_SetIgnoreInput);

KORV_EXPORT_FN int __cdecl setPipGame(int pip_game) try {
#ifdef SAMPLE_D3D9_OVERLAY
    sample::g_overlay.pip_game.store(pip_game);
    sample::g_overlay.pip_game_set.store(true);
#endif
    Log("setPipGame(pip_game=%d)", pip_game);
    return 1;
} catch (...) {
    return 0;
}
SAMPLE_CHECKED(SetPipGame, setPipGame);

KORV_EXPORT_FN int __cdecl daz_SetRenderServerMode(int render_server) try {
    Log("daz_SetRenderServerMode(render_server=%d)", render_server);
    return 1;
} catch (...) {
    return 0;
}
SAMPLE_CHECKED(DazSetRenderServerMode, daz_SetRenderServerMode);

KORV_EXPORT_FN int __cdecl daz_HookD3D(const wchar_t* config) try {
#ifdef SAMPLE_D3D9_OVERLAY
    // Stored before the hook can run; read-only from then on.
    sample::g_overlay.config = sample::ParseOverlayConfig(config);
    Log("daz_HookD3D(config=\"%s\"): hooking IDirect3DDevice9::Present of %s", sample::Narrow(config).c_str(),
        RuntimeInProcess());
    sample::HookWanted(false);  // under the loader lock: starts a thread, waits for nothing
#else
    Log("daz_HookD3D(config=\"%s\"): would hook %s now", sample::Narrow(config).c_str(), RuntimeInProcess());
#endif
    return 1;
} catch (...) {
    return 0;
}
SAMPLE_CHECKED(DazHookD3D, daz_HookD3D);

KORV_EXPORT_FN int __cdecl daz_Release() try {
#ifdef SAMPLE_D3D9_OVERLAY
    sample::HookUnwanted();
#endif
    Log("daz_Release(): overlay released, returning 1");
    return 1;
} catch (...) {
    return 0;
}
SAMPLE_CHECKED(DazRelease, daz_Release);

KORV_EXPORT_FN int __cdecl helmqz_RestartRdrSvrProc() try {
#ifdef SAMPLE_D3D9_OVERLAY
    sample::HookWanted(true);  // the host's thread: it may wait for the patch lock
#endif
    ++g_restarts;
    Log("helmqz_RestartRdrSvrProc(): render server restarted, returning %d", g_restarts);
    return g_restarts;
} catch (...) {
    return 0;
}
SAMPLE_CHECKED(HelmqzRestartRdrSvrProc, helmqz_RestartRdrSvrProc);

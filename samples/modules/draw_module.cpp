// Sample draw module (graphics hook module). Built as hzhd3d8.dll, hzhd3d9.dll
// and hzhd3d11.dll; each tells, on the debugger output, what the loader asks
// of it and with which arguments. hzhd3d9.dll (SAMPLE_D3D9_OVERLAY) and
// hzhd3d11.dll (SAMPLE_D3D11_OVERLAY) also draw: daz_HookD3D hooks the
// runtime's presentation methods (d3d9_present_hook.cpp,
// d3d11_present_hook.cpp) and every frame the game presents gets a panel in
// the corner hzhd3dcfg names (overlay_panel.cpp); daz_Release takes the hooks
// out again and helmqz_RestartRdrSvrProc puts them back (hook_control.h says
// what stays when another program hooked on top). hzhd3d8.dll hooks nothing.
//
// The four run calls come inside the loader's DllMain, under the loader
// lock: they only store what they get and start a thread, never wait for one.
// Every export catches everything: an exception must not reach the loader.
#include <windows.h>

#include <type_traits>

#include "korvantis/module_api.h"
#include "korvantis/module_runtime.h"
#include "sample_log.h"
#if defined(SAMPLE_D3D9_OVERLAY)
#include "d3d9_present_hook.h"
#define SAMPLE_OVERLAY 1
#elif defined(SAMPLE_D3D11_OVERLAY)
#include "d3d11_present_hook.h"
#define SAMPLE_OVERLAY 1
#endif
#ifdef SAMPLE_OVERLAY
#include "hook_control.h"
#include "hook_table.h"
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

#if defined(SAMPLE_D3D9_OVERLAY)
constexpr sample::FindEntriesFn kFindEntries = &sample::FindD3D9Entries;
constexpr const char* kHooks = "Direct3D 9's Present, PresentEx and swap-chain Present";
#elif defined(SAMPLE_D3D11_OVERLAY)
constexpr sample::FindEntriesFn kFindEntries = &sample::FindD3D11Entries;
constexpr const char* kHooks = "IDXGISwapChain::Present";
#endif
}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) try {
#ifdef SAMPLE_OVERLAY
    // FreeLibrary reaches here only after a release that took every hook
    // out; one that could not pinned the module (hook_table.h).
    if (reason == DLL_PROCESS_ATTACH) sample::HookTableAttach();
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) sample::HookTableDetach();
#endif
    sample::LogLifecycle(reason, reserved);
    korv_module_runtime_dllmain(reason, reserved);  // last: the runtime gives back what this load took
    return TRUE;
} catch (...) {
    return TRUE;
}

KORV_EXPORT_FN int __cdecl helmQZ_SetIgnoreInput(int ignore_input) try {
#ifdef SAMPLE_OVERLAY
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
#ifdef SAMPLE_OVERLAY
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
#ifdef SAMPLE_OVERLAY
    // Stored before the hook can run; read-only from then on. (A module loaded
    // again after an unload is the same pinned one: its hooks may be drawing
    // already, with the configuration they had, which is kept.)
    if (!sample::HookEntriesKnown()) sample::g_overlay.config = sample::ParseOverlayConfig(config);
    Log("daz_HookD3D(config=\"%s\"): hooking %s of %s", sample::Narrow(config).c_str(), kHooks, RuntimeInProcess());
    sample::HookWanted(false, kFindEntries);  // under the loader lock: starts a thread, waits for nothing
#else
    Log("daz_HookD3D(config=\"%s\"): would hook %s now", sample::Narrow(config).c_str(), RuntimeInProcess());
#endif
    return 1;
} catch (...) {
    return 0;
}
SAMPLE_CHECKED(DazHookD3D, daz_HookD3D);

KORV_EXPORT_FN int __cdecl daz_Release() try {
#ifdef SAMPLE_OVERLAY
    // 0 when a hook could not be taken out: the loader then keeps the module.
    const int released = sample::HookUnwanted();
#else
    const int released = 1;
#endif
    Log("daz_Release(): %s, returning %d", released != 0 ? "overlay released" : "overlay off, not released",
        released);
    return released;
} catch (...) {
    return 0;
}
SAMPLE_CHECKED(DazRelease, daz_Release);

KORV_EXPORT_FN int __cdecl helmqz_RestartRdrSvrProc() try {
#ifdef SAMPLE_OVERLAY
    sample::HookWanted(true, kFindEntries);  // the host's thread: it may wait for the patch lock
#endif
    ++g_restarts;
    Log("helmqz_RestartRdrSvrProc(): render server restarted, returning %d", g_restarts);
    return g_restarts;
} catch (...) {
    return 0;
}
SAMPLE_CHECKED(HelmqzRestartRdrSvrProc, helmqz_RestartRdrSvrProc);

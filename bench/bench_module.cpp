// Stand-ins for the modules the loader brings into a game, as small as a DLL
// gets: no journal, no file, no work beyond what the loader relies on, so that
// the benchmark times the loader and not its modules. One source, three
// builds: BENCH_DRAW (draw module), BENCH_TEAM (team module), neither (script
// libraries, extension modules, and the game's own modules that records check).
#include <windows.h>

#include <type_traits>

#include "korvantis/module_api.h"

namespace api = korv::api;

#define BENCH_CHECKED(Api, fname) \
    static_assert(std::is_same<decltype(&fname), api::Api::fn>::value, #fname " signature")

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

#ifdef BENCH_DRAW
namespace {
volatile int g_calls = 0;
}
KORV_EXPORT_FN int __cdecl helmQZ_SetIgnoreInput(int) { return ++g_calls; }
BENCH_CHECKED(HelmQZ_SetIgnoreInput, helmQZ_SetIgnoreInput);
KORV_EXPORT_FN int __cdecl setPipGame(int) { return ++g_calls; }
BENCH_CHECKED(SetPipGame, setPipGame);
KORV_EXPORT_FN int __cdecl daz_SetRenderServerMode(int) { return ++g_calls; }
BENCH_CHECKED(DazSetRenderServerMode, daz_SetRenderServerMode);
KORV_EXPORT_FN int __cdecl daz_HookD3D(const wchar_t*) { return ++g_calls; }
BENCH_CHECKED(DazHookD3D, daz_HookD3D);
KORV_EXPORT_FN int __cdecl daz_Release() { return 1; }
BENCH_CHECKED(DazRelease, daz_Release);
KORV_EXPORT_FN int __cdecl helmqz_RestartRdrSvrProc() { return 1; }
BENCH_CHECKED(HelmqzRestartRdrSvrProc, helmqz_RestartRdrSvrProc);
#endif

#ifdef BENCH_TEAM
KORV_EXPORT_FN int __cdecl getPipGame() { return 7; }
BENCH_CHECKED(GetPipGame, getPipGame);
#endif

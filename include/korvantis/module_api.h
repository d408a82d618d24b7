// Every entry point that the loader calls in an outside library, declared once.
// The loader, the sample modules and the test fixtures all include this header,
// so a name or a signature is never spelled twice.
//
// All entry points use the cdecl convention (the caller removes the
// arguments). Integers are 32 bits wide; texts are passed by address.
#pragma once

#include <windows.h>

#ifdef __cplusplus
#define KORV_EXPORT_DECL(tag, ret, ename, args)          \
    struct tag {                                         \
        using fn = ret(__cdecl*) args;                   \
        static constexpr const char name[] = #ename;     \
    };

namespace korv {
namespace api {

// ---- Draw module (graphics hook module) -------------------------------------
// Called first in a run, with the game record's "ignoreinput" (0 or 1).
KORV_EXPORT_DECL(HelmQZ_SetIgnoreInput, int, helmQZ_SetIgnoreInput, (int ignore_input))
// Called second, with the value the team module's getPipGame returned, untouched.
KORV_EXPORT_DECL(SetPipGame, int, setPipGame, (int pip_game))
// Optional; called third with 1 when the render server mode is on, else 0.
KORV_EXPORT_DECL(DazSetRenderServerMode, int, daz_SetRenderServerMode, (int render_server))
// Called last, with the UTF-16 text of "hzhd3dcfg" (at most 259 units + NUL).
KORV_EXPORT_DECL(DazHookD3D, int, daz_HookD3D, (const wchar_t* config))
// Behind the loader's Destroy export; non-zero means released.
KORV_EXPORT_DECL(DazRelease, int, daz_Release, ())
// Behind the loader's RestartHook export; the result is handed back unchanged.
KORV_EXPORT_DECL(HelmqzRestartRdrSvrProc, int, helmqz_RestartRdrSvrProc, ())

// ---- Team module --------------------------------------------------------------
KORV_EXPORT_DECL(GetPipGame, int, getPipGame, ())

// ---- Common.dll ---------------------------------------------------------------
KORV_EXPORT_DECL(CounterA, int, CounterA, (const char* product, const char* event, int value))

// ---- Statistics library "vexto_report.dll" -------------------------------------
KORV_EXPORT_DECL(GetReportDataId, int, GetReportDataId, ())
KORV_EXPORT_DECL(AddKeyValueById, int, AddKeyValueById, (int id, const char* key, const char* value))
KORV_EXPORT_DECL(MakeMd5Code, int, MakeMd5Code, (int id, const char* key))
KORV_EXPORT_DECL(SendReportData, int, SendReportData, (int id))
KORV_EXPORT_DECL(VextoCount, int, Vexto_Count, (const char* event, int value))

// ---- Crash-report library "debug_report.dll" -----------------------------------
KORV_EXPORT_DECL(InitializeEx, int, InitializeEx, (const wchar_t* folder, const wchar_t* product))
KORV_EXPORT_DECL(AddCustomReportFileA, int, AddCustomReportFileA, (const char* path))
KORV_EXPORT_DECL(SetProductVerW, int, SetProductVerW, (const wchar_t* product))

// ---- The loader's own exports, as a host calls them ------------------------------
KORV_EXPORT_DECL(LoaderDestroy, int, Destroy, ())
KORV_EXPORT_DECL(LoaderGetHzhd3dModule, HMODULE, GetHzhd3dModule, ())
KORV_EXPORT_DECL(LoaderInstallHook, int, InstallHook, ())
KORV_EXPORT_DECL(LoaderRestartHook, int, RestartHook, ())
KORV_EXPORT_DECL(LoaderUnInstallHook, int, UnInstallHook, ())

}  // namespace api
}  // namespace korv

#undef KORV_EXPORT_DECL

// Defines an exported cdecl function whose signature is checked against the
// declaration above, for modules that implement one of these entry points.
//   KORV_DEFINE_EXPORT(korv::api::DazHookD3D, (const wchar_t* cfg)) { ... }
#define KORV_EXPORT_FN extern "C" __declspec(dllexport)
#endif

/*
 * Korvantis module API: every entry point that the loader calls in an outside
 * library, declared once. The loader, the sample modules, the test fixtures
 * and module authors all include this header, so a name or a signature is
 * never spelled twice.
 *
 * Compiles as C (C99 and later) and as C++ (C++11 and later), with MinGW-w64
 * GCC, Clang or MSVC, for 32-bit and 64-bit Windows.
 *
 * All entry points use the cdecl convention (the caller removes the
 * arguments), spelled out here as __cdecl (KORV_CALL). Integers are 32 bits
 * wide; texts are passed by address. Exports are found by their undecorated
 * name, so a module defines them with C linkage:
 *
 *     #define KORV_DRAW_MODULE   // optional: declare the draw module's exports,
 *     #include <korvantis/module_api.h>  // so a wrong signature fails to compile
 *
 *     KORV_EXPORT_FN int KORV_CALL daz_HookD3D(const wchar_t* config) { ... }
 *
 * For each entry point <name> the header gives, in C and C++:
 *     korv_<name>_fn      the pointer type, for GetProcAddress results
 *     KORV_NAME_<name>    the export name as a string literal (draw and team
 *                         module entries)
 * and in C++ additionally korv::api::<Tag>, with ::fn and ::name, used by
 * typed lookups.
 */
#ifndef KORVANTIS_MODULE_API_H
#define KORVANTIS_MODULE_API_H

#include <stddef.h>
#include <windows.h>

/* Version of this interface; the loader release it ships with. */
#define KORV_MODULE_API_VERSION_MAJOR 2
#define KORV_MODULE_API_VERSION_MINOR 0

/* The calling convention of every entry point. */
#define KORV_CALL __cdecl

/* Exports a function from a module by its undecorated name. */
#ifdef __cplusplus
#define KORV_EXPORT_FN extern "C" __declspec(dllexport)
#else
#define KORV_EXPORT_FN __declspec(dllexport)
#endif

/*
 * The entry points: X(tag, result, export name, (arguments)).
 * Draw module (graphics hook module), in the order the loader calls them.
 */
#define KORV_DRAW_MODULE_ENTRIES(X)                                                   \
    /* First in a run, with the game record's "ignoreinput" (0 or 1). */              \
    X(HelmQZ_SetIgnoreInput, int, helmQZ_SetIgnoreInput, (int ignore_input))          \
    /* Second, with the value the team module's getPipGame returned, untouched. */    \
    X(SetPipGame, int, setPipGame, (int pip_game))                                    \
    /* Optional; third, 1 when the render server mode is on, else 0. */               \
    X(DazSetRenderServerMode, int, daz_SetRenderServerMode, (int render_server))      \
    /* Last, with the UTF-16 text of "hzhd3dcfg" (at most 259 units and a NUL). */    \
    X(DazHookD3D, int, daz_HookD3D, (const wchar_t* config))                          \
    /* Behind the loader's Destroy export; non-zero means released. */                \
    X(DazRelease, int, daz_Release, (void))                                           \
    /* Behind the loader's RestartHook export; the result is handed back unchanged. */ \
    X(HelmqzRestartRdrSvrProc, int, helmqz_RestartRdrSvrProc, (void))

/* Team module: a value the loader hands to setPipGame without reading it. */
#define KORV_TEAM_MODULE_ENTRIES(X) X(GetPipGame, int, getPipGame, (void))

/* The host tool's Common.dll, the statistics library "vexto_report.dll", the
 * crash-report library "debug_report.dll", and the loader's own exports as a
 * host calls them. */
#define KORV_OTHER_ENTRIES(X)                                                                  \
    X(CounterA, int, CounterA, (const char* product, const char* event, int value))            \
    X(GetReportDataId, int, GetReportDataId, (void))                                           \
    X(AddKeyValueById, int, AddKeyValueById, (int id, const char* key, const char* value))     \
    X(MakeMd5Code, int, MakeMd5Code, (int id, const char* key))                                \
    X(SendReportData, int, SendReportData, (int id))                                           \
    X(VextoCount, int, Vexto_Count, (const char* event, int value))                            \
    X(InitializeEx, int, InitializeEx, (const wchar_t* folder, const wchar_t* product))        \
    X(AddCustomReportFileA, int, AddCustomReportFileA, (const char* path))                     \
    X(SetProductVerW, int, SetProductVerW, (const wchar_t* product))                           \
    X(LoaderDestroy, int, Destroy, (void))                                                     \
    X(LoaderGetHzhd3dModule, HMODULE, GetHzhd3dModule, (void))                                 \
    X(LoaderInstallHook, int, InstallHook, (void))                                             \
    X(LoaderRestartHook, int, RestartHook, (void))                                             \
    X(LoaderUnInstallHook, int, UnInstallHook, (void))

#define KORV_ALL_ENTRIES(X) KORV_DRAW_MODULE_ENTRIES(X) KORV_TEAM_MODULE_ENTRIES(X) KORV_OTHER_ENTRIES(X)

/* Pointer types and names, korv_<name>_fn and KORV_NAME_<name>. */
#define KORV_DECLARE_FN_TYPE_(tag, ret, ename, args) typedef ret(KORV_CALL* korv_##ename##_fn) args;
KORV_ALL_ENTRIES(KORV_DECLARE_FN_TYPE_)
#undef KORV_DECLARE_FN_TYPE_

#define KORV_NAME_helmQZ_SetIgnoreInput "helmQZ_SetIgnoreInput"
#define KORV_NAME_setPipGame "setPipGame"
#define KORV_NAME_daz_SetRenderServerMode "daz_SetRenderServerMode"
#define KORV_NAME_daz_HookD3D "daz_HookD3D"
#define KORV_NAME_daz_Release "daz_Release"
#define KORV_NAME_helmqz_RestartRdrSvrProc "helmqz_RestartRdrSvrProc"
#define KORV_NAME_getPipGame "getPipGame"

/* A module that defines KORV_DRAW_MODULE (or KORV_TEAM_MODULE) before including
 * this header gets its exports declared, so that a definition whose signature
 * differs does not compile. */
#define KORV_DECLARE_EXPORT_(tag, ret, ename, args) KORV_EXPORT_FN ret KORV_CALL ename args;
#ifdef KORV_DRAW_MODULE
KORV_DRAW_MODULE_ENTRIES(KORV_DECLARE_EXPORT_)
#endif
#ifdef KORV_TEAM_MODULE
KORV_TEAM_MODULE_ENTRIES(KORV_DECLARE_EXPORT_)
#endif
#undef KORV_DECLARE_EXPORT_

#ifdef __cplusplus
namespace korv {
namespace api {

/* korv::api::<Tag>::fn and ::name, for typed lookups (a pointer, not an array,
 * so that C++11 needs no out-of-class definition). */
#define KORV_DECLARE_TAG_(tag, ret, ename, args)       \
    struct tag {                                       \
        typedef korv_##ename##_fn fn;                  \
        static constexpr const char* name = #ename;    \
    };
KORV_ALL_ENTRIES(KORV_DECLARE_TAG_)
#undef KORV_DECLARE_TAG_

}  // namespace api
}  // namespace korv
#endif

#endif /* KORVANTIS_MODULE_API_H */

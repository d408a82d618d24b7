// The module header in a C++ translation unit (built as C++11 and later with
// -Werror): a draw and a team module checked against the header's
// declarations, and the C names and the C++ lookup tags agreeing.
#define KORV_DRAW_MODULE
#define KORV_TEAM_MODULE
#include <korvantis/module_api.h>

#include <cstring>
#include <type_traits>

KORV_EXPORT_FN int KORV_CALL helmQZ_SetIgnoreInput(int ignore_input) { return ignore_input; }
KORV_EXPORT_FN int KORV_CALL setPipGame(int pip_game) { return pip_game; }
KORV_EXPORT_FN int KORV_CALL daz_SetRenderServerMode(int render_server) { return render_server; }
KORV_EXPORT_FN int KORV_CALL daz_HookD3D(const wchar_t* config) { return config != nullptr; }
KORV_EXPORT_FN int KORV_CALL daz_Release() { return 1; }
KORV_EXPORT_FN int KORV_CALL helmqz_RestartRdrSvrProc() { return 1; }
KORV_EXPORT_FN int KORV_CALL getPipGame() { return 7; }

static_assert(std::is_same<decltype(&daz_HookD3D), korv::api::DazHookD3D::fn>::value, "daz_HookD3D");
static_assert(std::is_same<decltype(&getPipGame), korv_getPipGame_fn>::value, "getPipGame");
static_assert(std::is_same<korv::api::LoaderGetHzhd3dModule::fn, HMODULE(__cdecl*)()>::value, "GetHzhd3dModule");

// The tag's name is usable as a plain pointer without an out-of-class
// definition, which C++11 would otherwise need at link time.
int korv_header_cxx_names() {
    const char* name = korv::api::DazHookD3D::name;
    return std::strcmp(name, KORV_NAME_daz_HookD3D) == 0 &&
           std::strcmp(korv::api::LoaderDestroy::name, "Destroy") == 0;
}

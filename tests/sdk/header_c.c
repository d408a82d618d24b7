/* The module header in a C translation unit: a draw and a team module whose
 * exports are checked against the header's declarations, and a caller that
 * looks entry points up through the header's pointer types and names. Built
 * with -Werror; a header that is not valid C fails to compile. */
#define KORV_DRAW_MODULE
#define KORV_TEAM_MODULE
#include <korvantis/module_api.h>

KORV_EXPORT_FN int KORV_CALL helmQZ_SetIgnoreInput(int ignore_input) { return ignore_input; }
KORV_EXPORT_FN int KORV_CALL setPipGame(int pip_game) { return pip_game; }
KORV_EXPORT_FN int KORV_CALL daz_SetRenderServerMode(int render_server) { return render_server; }
KORV_EXPORT_FN int KORV_CALL daz_HookD3D(const wchar_t* config) { return config != NULL; }
KORV_EXPORT_FN int KORV_CALL daz_Release(void) { return 1; }
KORV_EXPORT_FN int KORV_CALL helmqz_RestartRdrSvrProc(void) { return 1; }
KORV_EXPORT_FN int KORV_CALL getPipGame(void) { return 7; }

int korv_header_c_lookup(HMODULE module) {
    korv_daz_HookD3D_fn hook = (korv_daz_HookD3D_fn)(void (*)(void))GetProcAddress(module, KORV_NAME_daz_HookD3D);
    korv_Destroy_fn destroy = (korv_Destroy_fn)(void (*)(void))GetProcAddress(module, "Destroy");
    korv_CounterA_fn counter = (korv_CounterA_fn)(void (*)(void))GetProcAddress(module, "CounterA");
    return (hook != NULL ? hook(L"cfg") : 0) + (destroy != NULL ? destroy() : 0) +
           (counter != NULL ? counter("p", "e", 1) : 0);
}

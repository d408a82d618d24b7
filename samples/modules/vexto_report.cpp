// Sample statistics library "vexto_report.dll": prints the counts and report
// records the loader sends instead of sending them anywhere.
#include <windows.h>

#include <type_traits>

#include "korvantis/module_api.h"
#include "korvantis/module_runtime.h"
#include "sample_log.h"

using sample::Log;
using sample::Str;

namespace {
int g_next_id = 1;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    sample::LogLifecycle(reason, reserved);
    korv_module_runtime_dllmain(reason, reserved);  // last: the runtime gives back what this load took
    return TRUE;
}

KORV_EXPORT_FN int __cdecl GetReportDataId() {
    const int id = g_next_id++;
    Log("GetReportDataId() returns %d", id);
    return id;
}
SAMPLE_CHECKED(GetReportDataId, GetReportDataId);

KORV_EXPORT_FN int __cdecl AddKeyValueById(int id, const char* key, const char* value) {
    Log("AddKeyValueById(id=%d, key=\"%s\", value=\"%s\")", id, Str(key), Str(value));
    return 1;
}
SAMPLE_CHECKED(AddKeyValueById, AddKeyValueById);

KORV_EXPORT_FN int __cdecl MakeMd5Code(int id, const char* key) {
    Log("MakeMd5Code(id=%d, key=\"%s\")", id, Str(key));
    return 1;
}
SAMPLE_CHECKED(MakeMd5Code, MakeMd5Code);

KORV_EXPORT_FN int __cdecl SendReportData(int id) {
    Log("SendReportData(id=%d)", id);
    return 1;
}
SAMPLE_CHECKED(SendReportData, SendReportData);

KORV_EXPORT_FN int __cdecl Vexto_Count(const char* event, int value) {
    Log("Vexto_Count(event=\"%s\", value=%d)", Str(event), value);
    return 1;
}
SAMPLE_CHECKED(VextoCount, Vexto_Count);

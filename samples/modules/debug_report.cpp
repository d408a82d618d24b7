// Sample crash-report library "debug_report.dll": prints how the loader sets
// it up; it writes no crash reports.
#include <windows.h>

#include <type_traits>

#include "korvantis/module_api.h"
#include "korvantis/module_runtime.h"
#include "sample_log.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    sample::LogLifecycle(reason, reserved);
    korv_module_runtime_dllmain(reason, reserved);  // last: the runtime gives back what this load took
    return TRUE;
}

KORV_EXPORT_FN int __cdecl InitializeEx(const wchar_t* folder, const wchar_t* product) {
    sample::Log("InitializeEx(folder=\"%s\", product=\"%s\")", sample::Narrow(folder).c_str(),
                sample::Narrow(product).c_str());
    return 1;
}
SAMPLE_CHECKED(InitializeEx, InitializeEx);

KORV_EXPORT_FN int __cdecl AddCustomReportFileA(const char* path) {
    sample::Log("AddCustomReportFileA(path=\"%s\")", sample::Str(path));
    return 1;
}
SAMPLE_CHECKED(AddCustomReportFileA, AddCustomReportFileA);

KORV_EXPORT_FN int __cdecl SetProductVerW(const wchar_t* product) {
    sample::Log("SetProductVerW(product=\"%s\")", sample::Narrow(product).c_str());
    return 1;
}
SAMPLE_CHECKED(SetProductVerW, SetProductVerW);

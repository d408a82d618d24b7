// The loader's start with marks between its steps, for the benchmark's
// breakdown of the fixed cost ("korv_bench phases"). Built from the loader's
// own objects, runtime and link settings; only the entry point differs: it
// makes the same calls as the shipped one (src/entry/dll_main.cpp) in the
// same order, with one debugger line before each step that the benchmark's
// handler time-stamps. Never shipped.
#include <windows.h>

#include <string>

#include "entry/config_dir.h"
#include "entry/global_factory.h"
#include "entry/load_control.h"
#include "report/stat_report.h"
#include "util/cxx_runtime.h"
#include "util/paths.h"

namespace {

void mark(const char* step) { ::OutputDebugStringA(step); }

// The first constructor of the image to run: what lies before it is the
// mapping, the imports, the relocations and the C runtime's own start; what
// lies between it and the entry point is the C++ static initialisation.
__attribute__((constructor(101))) void first_constructor() { mark("KORV-PROBE constructors"); }

void attach(HMODULE module) {
    mark("KORV-PROBE entry");
    const std::wstring module_dir = GetModuleDirW(module);
    mark("KORV-PROBE config folder");
    const std::wstring config_dir = LoadControlDir(module_dir, true);
    CLoadControl* control = CLoadControl::GetInstance();
    if (control == nullptr) return;
    control->SetConfigDir(config_dir);
    mark("KORV-PROBE load control");
    if (control->CanLoad(module) != 0) {
        mark("KORV-PROBE mark loaded");
        control->MarkLoaded(module);
        mark("KORV-PROBE factory");
        CreateGlobalFactory(module);
    } else {
        mark("KORV-PROBE refusal report");
        SendNoneLoadReport();
    }
    mark("KORV-PROBE end");
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) noexcept {
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            attach(instance);
        } else if (reason == DLL_PROCESS_DETACH) {
            DestroyStatReport();
            CLoadControl::DestroyInstance();
            DestroyGlobalFactory();
            if (reserved == nullptr) korv::release_cxx_runtime_reserve();
        } else if (reason == DLL_THREAD_DETACH) {
            korv::release_thread_storage_of_this_thread();
        }
    } catch (...) {
    }
    return TRUE;
}

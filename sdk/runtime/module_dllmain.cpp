// korv_module_runtime_dllmain: what a module's DllMain hands to its copy of
// the C++ runtime, as the loader's own entry point does.
#include <windows.h>

#include "korvantis/module_runtime.h"
#include "util/cxx_runtime.h"

// Called from a DllMain, a frame no exception may cross; neither call throws.
extern "C" void korv_module_runtime_dllmain(unsigned long reason, void* reserved) noexcept {
    if (reason == DLL_THREAD_DETACH) {
        korv::release_thread_storage_of_this_thread();
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // At process exit there is nothing to give back.
        korv::release_cxx_runtime_reserve();
    }
}

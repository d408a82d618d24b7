/*
 * The DllMain hook of Korvantis::module_runtime, for C and C++ modules.
 *
 * A module that the game loads and frees again and again (every reload does)
 * calls it last in its DllMain, with DllMain's reason and reserved
 * arguments:
 *
 *     BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
 *         ...
 *         korv_module_runtime_dllmain(reason, reserved);   // last
 *         return TRUE;
 *     }
 *
 * When FreeLibrary unloads the module, the module's own copy of the C++
 * runtime gives back the reserve it set aside for throwing without memory
 * (tens of KiB of the game's heap per load otherwise); when a thread ends,
 * that thread's thread-local variables of the module are freed. Nothing of
 * the C++ runtime may run in the module after the unload call: it is the
 * DllMain's last work.
 */
#ifndef KORVANTIS_MODULE_RUNTIME_H
#define KORVANTIS_MODULE_RUNTIME_H

#if defined(_WIN32) && defined(__GNUC__) && !defined(__clang__)
#ifdef __cplusplus
extern "C" void korv_module_runtime_dllmain(unsigned long reason, void* reserved) noexcept;
#else
void korv_module_runtime_dllmain(unsigned long reason, void* reserved);
#endif
#else
/* Other compilers' runtimes are not MinGW's: nothing to hand over. */
static __inline void korv_module_runtime_dllmain(unsigned long reason, void* reserved) {
    (void)reason;
    (void)reserved;
}
#endif

#endif /* KORVANTIS_MODULE_RUNTIME_H */

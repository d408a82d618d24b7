#pragma once

// libstdc++ sets aside a reserve for throwing once memory has run out (about
// 71 KiB on x64, 18 KiB on x86), taken from the process heap when a DLL that
// carries its own static copy of the runtime loads, and not given back when
// that DLL unloads: each FreeLibrary and LoadLibrary of it would leave one more
// reserve behind in the game for good.
#if defined(__GLIBCXX__) && defined(KORV_STATIC_CXX_RUNTIME)
namespace __gnu_cxx {
void __freeres();  // exported by libstdc++ for leak checkers; in no header
}
#endif

namespace korv {

// Returns this DLL's reserve. Only from DLL_PROCESS_DETACH of a FreeLibrary
// (reserved == NULL), in a DLL linked with the runtime statically: the copy
// freed is then the DLL's own. It must stay the DLL's last C++ work: the
// runtime does not know its reserve is gone, and a throw after this call
// (even one caught at once) takes memory from the freed reserve and corrupts
// the heap.
inline void release_cxx_runtime_reserve() noexcept {
#if defined(__GLIBCXX__) && defined(KORV_STATIC_CXX_RUNTIME)
    __gnu_cxx::__freeres();
#endif
}

// The calling thread's thread-local variables of this DLL's runtime, freed at
// its DLL_THREAD_DETACH (src/util/thread_storage.cpp, linked into every DLL
// of the project that carries the runtime). What a thread leaves behind
// without one is freed when the DLL unloads.
void release_thread_storage_of_this_thread() noexcept;

}  // namespace korv

// The lock of the 32-bit exception unwinder's frame-table registry, given
// back when the DLL is unloaded.
//
// On i686 the C++ runtime unwinds with DWARF tables, which every DLL
// registers with libgcc's registry at its start and deregisters at its end.
// The registry's lock is made with an inlined CreateSemaphoreW, not through
// the runtime's lock functions, and is never closed: a DLL that carries the
// runtime statically left one semaphore handle in the game per load, so a
// host that places the loader again and again filled the process with them.
//
// The import pointer the registry calls through is defined here (the linker
// takes it before the system's import library), so the semaphores it makes
// are known and closed at unload, after the DLL's frame tables have been
// deregistered. The DLL's own code does not create semaphores; one it did
// would be closed at unload as well.
//
// 64-bit builds unwind with the system's tables and have no such registry.
#if defined(__i386__)

#include <windows.h>

#include <cstdlib>

namespace {

using CreateSemaphoreFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);

// The registry makes one lock per DLL; a few spare places cost nothing.
constexpr long kMaxSemaphores = 4;
HANDLE g_semaphores[kMaxSemaphores];
long g_made;

// Called by libgcc's registry, a frame no exception may cross.
HANDLE WINAPI CreateRegistrySemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum,
                                      LPCWSTR name) noexcept {
    try {
        // Asked each time, not cached: a function-local static would take one
        // of the runtime's locks, and this runs before the DLL's constructors.
        HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
        auto create = kernel32 ? reinterpret_cast<CreateSemaphoreFn>(
                                     reinterpret_cast<void*>(::GetProcAddress(kernel32, "CreateSemaphoreW")))
                               : nullptr;
        if (create == nullptr) {
            ::SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        HANDLE made = create(attributes, initial, maximum, name);
        if (made != nullptr) {
            const long slot = ::InterlockedIncrement(&g_made) - 1;
            if (slot < kMaxSemaphores) g_semaphores[slot] = made;
        }
        return made;
    } catch (...) {
        return nullptr;
    }
}

// Runs from the DLL's atexit list after its destructors, the last of which
// deregisters its frame tables: nothing takes the lock any more.
void CloseRegistrySemaphores() noexcept {
    try {
        const long made = g_made < kMaxSemaphores ? g_made : kMaxSemaphores;
        for (long i = 0; i < made; ++i) {
            if (g_semaphores[i] != nullptr) ::CloseHandle(g_semaphores[i]);
            g_semaphores[i] = nullptr;
        }
        g_made = 0;
    } catch (...) {
    }
}

// Registered before the runtime's list of destructors (which the C runtime
// registers after the last constructor), so it runs after them.
__attribute__((constructor(101))) void RegisterClose() { std::atexit(CloseRegistrySemaphores); }

}  // namespace

// What `call *__imp__CreateSemaphoreW@16` in the registry reads.
extern "C" {
extern void* const korv_registry_create_semaphore __asm__("__imp__CreateSemaphoreW@16");
void* const korv_registry_create_semaphore = reinterpret_cast<void*>(&CreateRegistrySemaphore);
}

#endif  // __i386__

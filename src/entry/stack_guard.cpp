// The stack-protector runtime of the loader DLL: the canary, and what happens
// when a check fails.
//
// GCC's own runtime (libssp) seeds the canary with CryptAcquireContext and
// CryptGenRandom in a constructor, that is inside the game's LoadLibrary call
// and under the loader lock. That loads a cryptographic provider and reads
// its registry keys: about 3 ms per start under Wine, 50 ms for the first one
// in a process. RtlGenRandom gives the same quality of random bytes without a
// provider. Defining these symbols here keeps libssp's start-up code out of
// the DLL; its checked string functions (__memcpy_chk, ...) still come from
// it and report through __chk_fail below.
#include <windows.h>
#include <ntsecapi.h>

#include <cstdint>

namespace {

constexpr unsigned kFastFailStackCookie = 2;  // FAST_FAIL_STACK_COOKIE_CHECK_FAILURE
constexpr unsigned kFastFailRangeCheck = 8;   // FAST_FAIL_RANGE_CHECK_FAILURE
constexpr DWORD kPfFastFailAvailable = 23;    // PF_FASTFAIL_AVAILABLE

// A corrupted stack cannot be trusted to unwind or to run handlers: end the
// process at once, the way the system's own stack checks do, so that error
// reporting sees the real cause.
[[noreturn]] void fail_fast(unsigned code) {
    if (::IsProcessorFeaturePresent(kPfFastFailAvailable)) {
        __asm__ volatile("int $0x29" : : "c"(code) : "memory");
    }
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
    for (;;) {
    }
}

}  // namespace

extern "C" {

uintptr_t __stack_chk_guard = 0;

void __stack_chk_fail(void) { fail_fast(kFastFailStackCookie); }

void __chk_fail(void) { fail_fast(kFastFailRangeCheck); }

}  // extern "C"

namespace {

// Runs before DllMain, while no function that checks the canary is active:
// such a function would find the value changed under it.
__attribute__((constructor, no_stack_protector)) void seed_stack_guard() {
    uintptr_t seed = 0;
    if (!::RtlGenRandom(&seed, sizeof(seed)) || seed == 0) {
        // No random source: mix what differs between processes and starts,
        // as the system's own cookie set-up does.
        LARGE_INTEGER counter{};
        ::QueryPerformanceCounter(&counter);
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        seed = static_cast<uintptr_t>(counter.QuadPart) ^ (static_cast<uintptr_t>(now.dwHighDateTime) << 16) ^
               now.dwLowDateTime ^ ::GetCurrentProcessId() ^ (static_cast<uintptr_t>(::GetCurrentThreadId()) << 8) ^
               reinterpret_cast<uintptr_t>(&seed);
    }
    // A zero byte first stops string functions that run over the canary.
    seed &= ~static_cast<uintptr_t>(0xFF);
    __stack_chk_guard = seed != 0 ? seed : static_cast<uintptr_t>(0xFF0A0D00u);
}

}  // namespace

// Linked into a test-only build of the loader DLL, never into the shipped one:
// every operator new of the DLL, in all its forms (the loader's own code and
// the standard library's strings, containers and streams inside it), is
// counted, and the one whose number the environment variable
// KORV_ALLOC_FAIL_AT names (1 = the first after the DLL was mapped) fails as
// the heap would fail it: the throwing forms throw std::bad_alloc, the nothrow
// forms return null. 0 or no variable fails nothing. The loader's code calls
// no C allocation function itself; the C runtime's own internal allocations
// (thread-once records, stream buffers of the CRT) are not counted.
//
// KorvAllocCount (exported) answers how many allocations the DLL has made so
// far; at unload the total goes into the variable KORV_ALLOC_TOTAL, so that a
// host can read the count of a whole session, detach included.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

volatile LONG g_count = 0;
LONG g_fail_at = -1;  // -1: not read yet

// Reads the variable on first use; kernel32 answers without our heap.
bool next_fails() {
    if (g_fail_at < 0) {
        char text[32] = {};
        const DWORD n = ::GetEnvironmentVariableA("KORV_ALLOC_FAIL_AT", text, sizeof text);
        g_fail_at = (n > 0 && n < sizeof text) ? std::atol(text) : 0;
    }
    const LONG number = ::InterlockedIncrement(&g_count);
    return g_fail_at > 0 && number == g_fail_at;
}

void* counted(size_t size) {
    if (next_fails()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void* counted_aligned(size_t size, std::align_val_t align) {
    if (next_fails()) return nullptr;
    return ::_aligned_malloc(size == 0 ? 1 : size, static_cast<size_t>(align));
}

// Runs last among the DLL's static destructors (it is constructed first), so
// the total includes the loader's whole detach.
struct TotalAtUnload {
    ~TotalAtUnload() {
        char text[32];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(g_count));
        ::SetEnvironmentVariableA("KORV_ALLOC_TOTAL", text);
    }
};
TotalAtUnload g_total_at_unload __attribute__((init_priority(101)));

}  // namespace

extern "C" __declspec(dllexport) long __cdecl KorvAllocCount() { return g_count; }

void* operator new(size_t size) {
    void* p = counted(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new(size_t size, std::align_val_t align) {
    void* p = counted_aligned(size, align);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return counted_aligned(size, align);
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return counted_aligned(size, align);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { ::_aligned_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ::_aligned_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { ::_aligned_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { ::_aligned_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { ::_aligned_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { ::_aligned_free(p); }

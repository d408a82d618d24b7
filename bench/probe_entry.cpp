// The loader's start with marks between its steps, for the benchmark's
// breakdown of the fixed cost ("korv_bench phases"). Built from the loader's
// own objects, runtime and link settings; only the entry point differs: it
// calls the loader's own entry function with a mark
// that writes one debugger line before each step, which the benchmark's
// handler time-stamps. Never shipped.
#include <windows.h>

#include <cstdio>

#include "entry/loader_entry.h"

namespace {

// "KORV-PROBE <step>", the line the benchmark's handler time-stamps.
void mark(const char* step) {
    char line[64] = {};
    std::snprintf(line, sizeof(line), "KORV-PROBE %s", step);
    ::OutputDebugStringA(line);
}

// The first constructor of the image to run: what lies before it is the
// mapping, the imports, the relocations and the C runtime's own start; what
// lies between it and the entry point is the C++ static initialisation.
__attribute__((constructor(101))) void first_constructor() { mark("constructors"); }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) noexcept {
    return korv::LoaderEntry(instance, reason, reserved, mark);
}

// The sample run of the korvhost tests. Under the 32-bit stage's emulation
// every korvhost and game process costs seconds, and most of korvhost's
// tables (argument texts, configuration findings, outcome lines) come out the
// same on both machines: the x86 build's ctest sets KORV_SAMPLE_CASES=1, and
// there only the cases that depend on the machine run (placement into a
// 32-bit game, the 32-bit system folder, the PE reader on 32-bit images).
// The x64 run, without the variable, runs every case.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

namespace korvtest {

inline bool SampleOnly() {
    static const bool sample = [] {
        char text[8] = {};
        const DWORD n = ::GetEnvironmentVariableA("KORV_SAMPLE_CASES", text, sizeof(text));
        return n > 0 && n < sizeof(text) && !(text[0] == '0' && text[1] == '\0');
    }();
    return sample;
}

// A table's case marked so runs in the sample too; the others only in a
// full run.
constexpr bool kMachineDependent = true;

inline bool RunsHere(bool machine_dependent) { return machine_dependent || !SampleOnly(); }

}  // namespace korvtest

// For a whole test that is a table of texts the same on both machines.
#define KORV_SKIP_IN_SAMPLE(why)                                                 \
    do {                                                                         \
        if (::korvtest::SampleOnly()) GTEST_SKIP() << "sample run: " << (why);   \
    } while (false)

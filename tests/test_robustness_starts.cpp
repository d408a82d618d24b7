// Full starts: a host that places the loader on every level load, or a module
// author who reloads many times, starts it thousands of times in one process,
// each time with every module it brought freed after it. Nothing a start
// takes may stay: handles, heap, committed pages, TLS and FLS indexes and the
// module list end where they were after the first starts. The emulated 32-bit
// stage makes fewer (KORV_LONG_STARTS).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/temp_dir.h"
#include "robustness/long_session.h"
#include "robustness/realistic.h"

using namespace korvtest;
using namespace korvrobust;

namespace {
// 5 000 starts take a quarter of an hour under wine64 on a busy machine; a
// hang still ends the host.
constexpr unsigned long kStartsGuardMs = 3300000;
}  // namespace

TEST(RobustnessLong, FullStartsFreedGrowNothing) {
    const long kStarts = InputsToRun("KORV_LONG_STARTS", 5000);
    const long kFirst = std::min(20L, kStarts / 4);  // the "mid" snapshot comes after it
    TempDir root;
    const Realistic r = MakeRealistic(root, LoaderDll());
    std::vector<std::wstring> args = Realistic::game_window();
    args.insert(args.end(), {L"quiet", L"reload-all", r.loader(), r.loadcontrol(), std::to_wstring(kStarts),
                             std::to_wstring(kFirst), L"read", r.flag(), L"debug-lines"});
    const HostResult host = RunHost(Guarded(args), HostExe(), L"", kStartsGuardMs);
    for (const auto& line : host.out)  // KORV_RELOAD_EVERY's figures, when asked for
        if (line.rfind("reload ", 0) == 0) std::printf("%s\n", line.c_str());
    ASSERT_TRUE(CleanEnd(host)) << Tail(host);
    const std::string n = std::to_string(kStarts);
    EXPECT_EQ(host.value("reloads"), n + " started " + n + " freed " + n + " stayed 0");
    EXPECT_EQ(host.value("read " + Narrow(r.flag())), "missing");
    // Every start wrote its lines (the loader ran its whole start each time).
    EXPECT_GE(std::stol("0" + host.value("debug-lines")), 10L * kStarts) << host.value("debug-lines");

    // Committed pages may take one step while the heap settles (a segment
    // added once, seen on a busy machine: 3 MiB in 5 000 starts, heap in use
    // flat); a growth per start shows in the second half as in the first.
    const Growth g(host);
    const Growth second_half(host, "mid", "end");
    EXPECT_EQ(g.handles, 0);
    EXPECT_EQ(g.heap, 0);
    EXPECT_EQ(g.tls, 0);
    EXPECT_EQ(g.fls, 0);
    EXPECT_TRUE(g.same_modules) << host.value("modules first") << "\n" << host.value("modules end");
    EXPECT_EQ(second_half.committed, 0) << "committed pages over all the starts: " << g.committed;
    EXPECT_EQ(second_half.private_bytes, 0);
    std::printf("robustness (full starts): %ld starts, each with every module it brought freed, %s\n", kStarts,
                g.describe(host).c_str());
}

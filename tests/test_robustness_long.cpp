// Long sessions: a host that keeps the loader for hours calls its exports over
// and over, and a host that places it again and again. Neither may grow the
// process: open handles, private bytes and the loaded-module list are the
// same at the end as after the first rounds, and the search path holds the
// loader folder once. The emulated 32-bit stage runs shorter sessions
// (KORV_LONG_EXPORT_ROUNDS, KORV_LONG_RELOADS): its C++ runtime is not the
// 64-bit one, and a full session there would take hours.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/journal.h"
#include "harness/temp_dir.h"
#include "robustness/long_session.h"
#include "robustness/realistic.h"

using namespace korvtest;
using namespace korvrobust;

TEST(RobustnessLong, ExportRoundsGrowNothing) {
    const long kRounds = InputsToRun("KORV_LONG_EXPORT_ROUNDS", 100000);
    const long kFirst = std::min(1000L, kRounds / 2);
    TempDir root;
    const Realistic r = MakeRealistic(root, LoaderDll());
    std::vector<std::wstring> args = Realistic::game_window();
    args.insert(args.end(), {L"loader", r.loader(), L"rounds", std::to_wstring(kRounds), std::to_wstring(kFirst),
                             L"call", L"Destroy", L"free", L"handle", r.loader()});
    const HostResult host = RunHost(Guarded(args), HostExe(), L"", kGuardMs);
    ASSERT_TRUE(CleanEnd(host)) << Tail(host);
    EXPECT_EQ(host.value("loader"), "1");
    // The draw module was loaded and restarted every round; Destroy released it.
    EXPECT_EQ(host.value("rounds"), std::to_string(kRounds) + " restarted " + std::to_string(kRounds));
    EXPECT_EQ(host.value("call Destroy"), "1");
    EXPECT_EQ(host.value("free"), "1");
    EXPECT_EQ(host.value("handle " + Narrow(r.loader())), "0");

    const Growth g(host);
    ExpectNothingGrew(g, host);
    std::printf("robustness (long session): %ld export calls, %s\n", kRounds * 4, g.describe(host).c_str());
}

TEST(RobustnessLong, ReloadsGrowNothingAndPathHoldsTheFolderOnce) {
    const long kReloads = InputsToRun("KORV_LONG_RELOADS", 200);
    const long kFirst = std::min(10L, kReloads / 2);
    TempDir root;
    const Realistic r = MakeRealistic(root, LoaderDll());
    std::vector<std::wstring> args = Realistic::game_window();
    args.insert(args.end(), {L"reload", r.loader(), r.loadcontrol(), std::to_wstring(kReloads),
                             std::to_wstring(kFirst), L"env", L"path", L"read", r.flag()});
    const HostResult host = RunHost(Guarded(args), HostExe(), L"", kGuardMs);
    ASSERT_TRUE(CleanEnd(host)) << Tail(host);
    // Every load started the loader (load control reset before each) and
    // every unload took it out.
    const std::string n = std::to_string(kReloads);
    EXPECT_EQ(host.value("reloads"), n + " started " + n + " freed " + n);
    EXPECT_EQ(Occurrences(host.value("env path"), Narrow(r.folder) + "\\"), 1) << host.value("env path");
    EXPECT_EQ(host.value("read " + Narrow(r.flag())), "missing");

    const Growth g(host);
    ExpectNothingGrew(g, host);
    std::printf("robustness (reloads): %ld loads and unloads, %s\n", kReloads, g.describe(host).c_str());
}

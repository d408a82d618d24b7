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
#include "robustness/realistic.h"

using namespace korvtest;
using namespace korvrobust;

namespace {

// Growth between the "first" and the "end" snapshot of a host run. Handles
// are counted one by one (GetProcessHandleCount answers 0 under Wine).
struct Growth {
    long long handles = 0;
    long long private_bytes = 0;
    long long committed = 0;
    long long heap = 0;
    long long tls = 0;
    long long fls = 0;
    bool same_modules = false;

    explicit Growth(const HostResult& r) {
        auto delta = [&r](const std::string& what) {
            return std::stoll("0" + r.value(what + " end")) - std::stoll("0" + r.value(what + " first"));
        };
        handles = delta("handles");
        private_bytes = delta("private");
        committed = delta("committed");
        heap = delta("heap");
        tls = delta("tls");
        fls = delta("fls");
        same_modules = !r.value("modules first").empty() && r.value("modules first") == r.value("modules end");
    }
    // Wine's private-byte counter reads 0: said so rather than printed as a
    // figure.
    std::string describe(const HostResult& r) const {
        const bool private_measured = r.value("private first") != "0" || r.value("private end") != "0";
        char text[320];
        std::snprintf(text, sizeof text,
                      "growth %lld handles / %s / %lld KiB committed / %lld B heap in use / %lld TLS and %lld FLS "
                      "indexes, modules %s",
                      handles,
                      private_measured ? (std::to_string(private_bytes / 1024) + " KiB private").c_str()
                                       : "private bytes not measured (the system's counter reads 0)",
                      committed / 1024, heap, tls, fls, same_modules ? "same" : "changed");
        return text;
    }
};

// Committed pages count too: each load of a DLL with its own C++ runtime takes
// memory from the process heap that only the DLL's unload can give back. A
// TLS index taken per start runs out after about a thousand starts.
void ExpectNothingGrew(const Growth& g, const HostResult& host) {
    EXPECT_EQ(g.handles, 0);
    EXPECT_EQ(g.private_bytes, 0);
    EXPECT_EQ(g.committed, 0);
    EXPECT_EQ(g.heap, 0);
    EXPECT_EQ(g.tls, 0);
    EXPECT_EQ(g.fls, 0);
    EXPECT_TRUE(g.same_modules) << host.value("modules first") << "\n" << host.value("modules end");
}

// `full`, or the count in the environment variable `name` when it is set to
// a smaller positive number.
long CountFromEnvironment(const char* name, long full) {
    char value[16] = {};
    const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
    if (n == 0 || n >= sizeof value) return full;
    const long count = std::atol(value);
    return count > 0 && count < full ? count : full;
}

// The host runs for minutes under Wine on a busy machine; a hang still ends it.
constexpr unsigned long kGuardMs = 1500000;

// No journal: a fixture call each round would only measure the journal.
std::vector<std::wstring> Guarded(std::vector<std::wstring> args) {
    args.insert(args.begin(), {L"guard", L"setenv", L"KORV_JOURNAL", L""});
    return args;
}

// The last lines a host printed: where a long run stopped.
std::string Tail(const HostResult& r, std::size_t count = 12) {
    std::string text;
    for (std::size_t i = r.out.size() > count ? r.out.size() - count : 0; i < r.out.size(); ++i)
        text += r.out[i] + "\n";
    return text + (r.hung ? "(the host hung)\n" : "") + "exit code " + std::to_string(r.exit_code);
}

bool CleanEnd(const HostResult& r) {
    if (r.hung || r.exit_code != 0 || !r.has_line("end")) return false;
    for (const auto& line : r.out)
        if (line.rfind("EXC: ", 0) == 0 || line.rfind("CRASH: ", 0) == 0) return false;
    return true;
}

// How often `entry` stands in the ';'-separated list, letter case aside.
int Occurrences(const std::string& list, const std::string& entry) {
    int n = 0;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        if (lstrcmpiA(list.substr(start, end - start).c_str(), entry.c_str()) == 0) ++n;
        start = end + 1;
    }
    return n;
}

}  // namespace

TEST(RobustnessLong, ExportRoundsGrowNothing) {
    const long kRounds = CountFromEnvironment("KORV_LONG_EXPORT_ROUNDS", 100000);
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
    const long kReloads = CountFromEnvironment("KORV_LONG_RELOADS", 200);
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

// A host that places the loader on every level load, or a module author who
// reloads many times, starts it thousands of times in one process, each time
// with every module it brought freed after it: nothing a start takes may stay.
TEST(RobustnessLong, FullStartsFreedGrowNothing) {
    const long kStarts = CountFromEnvironment("KORV_LONG_STARTS", 5000);
    const long kFirst = std::min(20L, kStarts / 2);
    TempDir root;
    const Realistic r = MakeRealistic(root, LoaderDll());
    std::vector<std::wstring> args = Realistic::game_window();
    args.insert(args.end(), {L"reload-all", r.loader(), r.loadcontrol(), std::to_wstring(kStarts),
                             std::to_wstring(kFirst), L"read", r.flag()});
    const HostResult host = RunHost(Guarded(args), HostExe(), L"", kGuardMs);
    for (const auto& line : host.out)  // KORV_RELOAD_EVERY's figures, when asked for
        if (line.rfind("reload ", 0) == 0) std::printf("%s\n", line.c_str());
    ASSERT_TRUE(CleanEnd(host)) << Tail(host);
    const std::string n = std::to_string(kStarts);
    EXPECT_EQ(host.value("reloads"), n + " started " + n + " freed " + n + " stayed 0");
    EXPECT_EQ(host.value("read " + Narrow(r.flag())), "missing");

    const Growth g(host);
    ExpectNothingGrew(g, host);
    std::printf("robustness (full starts): %ld starts, each with every module it brought freed, %s\n", kStarts,
                g.describe(host).c_str());
}

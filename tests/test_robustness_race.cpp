// Racing starts: a launcher often starts the game twice at once. Twenty host
// processes wait at one barrier and then place the loader from the same
// installation together. None may crash or hang, the shared files must be
// well formed afterwards, and each process must have either started (its
// statistics journal holds the start-up's "hook_load") or been refused (it
// holds the "none_load_cnt" report): never both, never neither. Starts are
// not serialised, so how many start is not fixed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/temp_dir.h"
#include "robustness/realistic.h"
#include "robustness/run_check.h"

using namespace korvtest;
using namespace korvrobust;

namespace {

constexpr int kProcesses = 20;

struct Racer {
    std::vector<std::wstring> args;
    std::wstring cwd;
    HostResult result;
};

DWORD WINAPI RunRacer(LPVOID p) {
    auto* racer = static_cast<Racer*>(p);
    racer->result = RunHost(racer->args, HostExe(), racer->cwd, 600000);
    return 0;
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// The file as the loader writes it: one section holding "version" and then
// "loadcount", nothing else. A key missing or out of order means a writer
// worked from a half-written file.
bool LoadControlWellFormed(const std::wstring& path) {
    std::vector<std::string> lines;
    for (auto line : SplitLines(ReadTextFile(path))) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines == std::vector<std::string>{"[loadconfig]", "version=" + LoaderVersion(), "loadcount=1"};
}

}  // namespace

TEST(RobustnessRace, TwentySimultaneousStartsEachStartOrAreRefused) {
    TempDir root;
    const Realistic install = MakeRealistic(root, LoaderDll());
    const std::wstring barrier = L"KorvRaceBarrier" + std::to_wstring(::GetCurrentProcessId());
    // The session's desktop exists before any game starts, as it always does
    // on Windows. Under Wine the first window of the session starts it; twenty
    // first windows at once sometimes fail to be created (without an error).
    ASSERT_NE(::GetDesktopWindow(), nullptr);
    HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, barrier.c_str());
    HANDLE ready = ::CreateSemaphoreW(nullptr, 0, kProcesses, (barrier + L"-ready").c_str());
    ASSERT_TRUE(gate != nullptr && ready != nullptr);

    std::vector<Racer> racers(kProcesses);
    std::vector<HANDLE> threads;
    for (int i = 0; i < kProcesses; ++i) {
        const std::wstring journal = root / (L"journal" + std::to_wstring(i) + L".txt");
        racers[i].args = {L"guard", L"setenv", L"KORV_JOURNAL", journal};
        // A refused start looks for the statistics library before the loader
        // folder is on the search path: the game's current folder finds it.
        racers[i].cwd = install.folder;
        for (const auto& a : Realistic::game_window()) racers[i].args.push_back(a);
        racers[i].args.insert(racers[i].args.end(), {L"barrier", barrier, L"loader", install.loader(), L"read",
                                                     install.flag(), L"call", L"Destroy", L"free", L"handle",
                                                     install.loader()});
        threads.push_back(::CreateThread(nullptr, 0, RunRacer, &racers[i], 0, nullptr));
        ASSERT_NE(threads.back(), nullptr);
    }
    // Open the barrier once every process waits at it (a process that never
    // gets there is ended by the host runner's guard, and fails below).
    int waiting = 0;
    while (waiting < kProcesses && ::WaitForSingleObject(ready, 600000) == WAIT_OBJECT_0) ++waiting;
    ::SetEvent(gate);
    ::WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE t : threads) ::CloseHandle(t);
    ::CloseHandle(gate);
    ::CloseHandle(ready);
    EXPECT_EQ(waiting, kProcesses);

    int started = 0, refused = 0, crashes = 0, hangs = 0, undecided = 0, damaged = 0;
    for (int i = 0; i < kProcesses; ++i) {
        const HostResult& r = racers[i].result;
        const std::string who = "process " + std::to_string(i);
        bool crashed = r.exit_code != 0 || !r.has_line("end") || r.value("loader") != "1";
        for (const auto& line : r.out) crashed = crashed || line.rfind("EXC: ", 0) == 0 || line.rfind("CRASH: ", 0) == 0;
        hangs += r.hung ? 1 : 0;
        crashes += (crashed && !r.hung) ? 1 : 0;
        EXPECT_FALSE(r.hung || crashed) << who << ::testing::PrintToString(r.out);
        // Without its window the process is no game the loader would drive.
        EXPECT_EQ(r.value("window"), "1") << who;
        EXPECT_EQ(r.value("barrier"), "1") << who;
        EXPECT_EQ(r.value("free"), "1") << who;
        EXPECT_EQ(r.value("handle " + Narrow(install.loader())), "0") << who;

        const std::vector<std::string> journal = SplitLines(ReadTextFile(root / (L"journal" + std::to_wstring(i) + L".txt")));
        const bool did_start = Contains(journal, "vexto_report.dll|Vexto_Count|hook_load|");
        const bool was_refused = Contains(journal, "|name|none_load_cnt");
        EXPECT_NE(did_start, was_refused) << who << " started " << did_start << ", refused " << was_refused << "\n"
                                         << ::testing::PrintToString(journal);
        undecided += did_start == was_refused ? 1 : 0;
        started += did_start && !was_refused ? 1 : 0;
        refused += was_refused && !did_start ? 1 : 0;
        // A started process drove the game's modules.
        if (did_start) {
            EXPECT_TRUE(Contains(journal, "draw9.dll|daz_HookD3D|"))
                << who << "\n" << ::testing::PrintToString(journal) << "\n" << ::testing::PrintToString(r.daz());
        }
    }

    const bool lc_ok = LoadControlWellFormed(install.loadcontrol());
    const std::wstring log = DataFolder() + L"\\loader.log";
    const bool log_ok = !IsFile(log) || LogIsStamps(ReadTextFile(log));
    const bool flag_gone = !FileExists(install.flag());
    damaged += (lc_ok ? 0 : 1) + (log_ok ? 0 : 1) + (flag_gone ? 0 : 1);
    EXPECT_TRUE(lc_ok) << ReadTextFile(install.loadcontrol());
    EXPECT_TRUE(log_ok) << ReadTextFile(log);
    EXPECT_TRUE(flag_gone);
    EXPECT_GE(started, 1);
    std::printf("robustness (racing starts): %d processes, started %d, refused %d, neither or both %d, crashes %d, "
                "hangs %d, damaged files %d\n",
                kProcesses, started, refused, undecided, crashes, hangs, damaged);
}

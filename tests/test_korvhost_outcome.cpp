// korvhost run and attach with the real loader in the sample game: the
// summary of what the loader did and the exit code of each outcome, load
// control reset between starts, and detaching that leaves the game running.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/sample_cases.h"
#include "harness/temp_dir.h"
#include "korvhost_testing.h"

using namespace korvtest;

namespace {

// <temp>\Tools\Overlay with the test build of the loader, one game record and
// (unless told otherwise) the fixture draw module for every generation.
struct LoaderInstall {
    TempDir dir;
    std::wstring overlay;

    explicit LoaderInstall(const std::string& game1, const std::wstring& draw = Fixture(L"draw\\draw.dll")) {
        overlay = dir / L"Tools\\Overlay";
        MakeDirs(overlay);
        CopyInto(LoaderDll(), loader());
        WriteTextFile(overlay + L"\\daz_config.ini",
                      "[hzhcfg]\nhzhd3d8=hzhd3d9\nhzhd3d9=hzhd3d9\nhzhd3d11=hzhd3d9\nziroza=games\nhzhd3dcfg=corner\n");
        WriteTextFile(overlay + L"\\games.ini", "[CONFIG]\ngamecount=1\n[Game1]\nrunflag=1\n" + game1);
        if (!draw.empty()) CopyInto(draw, overlay + L"\\hzhd3d9.dll");
    }
    std::wstring loader() const { return overlay + L"\\KorvantisLoader.dll"; }
    std::wstring load_control() const { return overlay + L"\\config\\loadcontrol.ini"; }
};

struct Outcome {
    int exit_code = -1;
    std::vector<std::string> lines;
    bool Has(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    bool HasDaz() const {
        for (const auto& l : lines)
            if (l.rfind("DAZ: ", 0) == 0) return true;
        return false;
    }
    std::string Dump() const { return ::testing::PrintToString(lines); }
};

// korvhost run of the sample game until the loader is placed (and, when
// given, a line starting with `wait_for` has come), then the game's window
// closed as a user would.
Outcome RunGame(const LoaderInstall& inst, const std::vector<std::wstring>& extra = {},
                const std::string& wait_for = "") {
    std::vector<std::wstring> args{L"run", SampleGame(), L"--loader", inst.loader()};
    args.insert(args.end(), extra.begin(), extra.end());
    Child host(KorvHost(), args);
    Outcome o;
    if (host.WaitForLine("korvhost: loader placed: ") && (wait_for.empty() || host.WaitForLine(wait_for)))
        CloseWindowsOf(GamePid(host.lines()));
    o.exit_code = host.Finish();
    o.lines = host.lines();
    return o;
}

// The 32-bit loader from the i686 build: a module of the other machine.
std::wstring X86Module() {
    std::wstring path = L"Z:" + Widen(KORV_X86_LOADER);
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

}  // namespace

TEST(KorvhostOutcome, SummaryAndExitCodeTellWhatTheLoaderDid) {
    struct Case {
        const char* what;
        std::string game1;
        std::wstring draw;
        int exit_code;
        std::vector<std::string> lines;  // each must occur within a line; {o} is the overlay folder
        bool machine_dependent = false;
        std::vector<std::pair<std::wstring, std::wstring>> files = {};  // fixture, name in the overlay folder
        std::string wait_for = "";  // a line the game writes before its window is closed
    };
    const std::string team = "checkmodule1=samplegame.exe\nteammodule=pipteam.dll\n";
    // In the sample only the start that drives the draw module: the shipped
    // 32-bit loader placed into a 32-bit game. The other outcomes are the
    // loader's own answers, tested in process on both machines.
    const Case cases[] = {
        {"matched and driven", "checkmodule1=samplegame.exe\n", Fixture(L"draw\\draw.dll"), 0,
         {"  loader:              started",
          "  game matched:        samplegame.exe, record [Game1] of games.ini",
          "  Direct3D generation: ",
          "  modules loaded:      1 - hzhd3d9.dll",
          "  draw module calls:   3 - helmQZ_SetIgnoreInput, daz_SetRenderServerMode, daz_HookD3D",
          "  outcome:             the loader started and drove the draw module (exit code 0)"},
         kMachineDependent},
        {"no game matched", "checkmodule1=other.exe\n", Fixture(L"draw\\draw.dll"), 6,
         {"  game matched:        no game matched; first failing check of each record:",
          "    [Game1]: check module other.exe is not loaded",
          "  outcome:             no game matched: nothing was loaded (exit code 6)"}},
        {"draw module missing", "checkmodule1=samplegame.exe\n", L"", 7,
         {"  module failed:       draw module {o}\\hzhd3d9.dll (daz_config.ini [hzhcfg] hzhd3d9): {o}\\hzhd3d9.dll "
          "is not there (error 126); fix: put the draw module there, or correct daz_config.ini [hzhcfg] hzhd3d9",
          "  draw module calls:   none: the draw module did not load",
          "  outcome:             the draw module failed to load (exit code 7)"}},
        {"draw module of the other machine", "checkmodule1=samplegame.exe\n", X86Module(), 7,
         {"{o}\\hzhd3d9.dll is 32-bit (x86); the game is 64-bit (x64) (error 193); fix: use the draw module built "
          "for 64-bit (x64) games",
          "  outcome:             the draw module failed to load (exit code 7)"}},
        {"required export missing", "checkmodule1=samplegame.exe\n", Fixture(L"run\\draw_no_hook.dll"), 7,
         {"  draw module calls:   none: the draw module has no export daz_HookD3D",
          "  outcome:             the draw module lacks the required export daz_HookD3D (exit code 7)"}},
        // lua.dll and tolua++.dll come with the team module: its key brings them in.
        {"script libraries missing", team, Fixture(L"draw\\draw.dll"), 7,
         {"  module failed:       script library {o}\\lua.dll (games.ini [Game1] teammodule): {o}\\lua.dll is not "
          "there",
          "  module failed:       script library {o}\\tolua++.dll (games.ini [Game1] teammodule): ",
          "  outcome:             the loader started and drove the draw module; script libraries lua.dll, tolua++.dll "
          "failed to load (exit code 7)"},
         false,
         {{Fixture(L"team\\team.dll"), L"pipteam.dll"}}},
        // The sample draw module finds no Direct3D device under the test
        // prefix's null graphics driver: driven, yet nothing is drawn.
        {"draw module that cannot hook", "checkmodule1=samplegame.exe\n", SampleDrawModule(), 8,
         {"  draw module hook:    failed: cannot hook Direct3D 9",
          "  outcome:             the loader started and drove the draw module, but the draw module could not hook: "
          "nothing is drawn (exit code 8)"},
         false,
         {},
         "[hzhd3d9.dll] cannot hook "},
    };
    for (const auto& c : cases) {
        if (!RunsHere(c.machine_dependent)) continue;
        SCOPED_TRACE(c.what);
#ifndef _WIN64
        // The 32-bit stage has no 64-bit module to offer; the x64 run covers
        // the mix with the real 32-bit loader.
        if (c.draw == X86Module()) continue;
#endif
        if (c.draw == X86Module() && !korvtest::FileExists(c.draw)) {
            ADD_FAILURE() << "no 32-bit module at " << Narrow(c.draw) << " (./run builds the i686 target first)";
            continue;
        }
        LoaderInstall inst(c.game1, c.draw);
        for (const auto& f : c.files) ASSERT_TRUE(CopyInto(f.first, inst.overlay + L"\\" + f.second));
        const Outcome o = RunGame(inst, {}, c.wait_for);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.Dump();
        EXPECT_TRUE(o.Has("== summary")) << o.Dump();
        for (std::string line : c.lines) {
            for (size_t at = line.find("{o}"); at != std::string::npos; at = line.find("{o}", at))
                line.replace(at, 3, Narrow(inst.overlay));
            EXPECT_TRUE(o.Has(line)) << line << "\n" << o.Dump();
        }
    }
}

TEST(KorvhostOutcome, EveryRunStartsTheLoaderUnlessLoadControlIsKept) {
    // test_load_control covers the 32-bit loader's side of the file.
    KORV_SKIP_IN_SAMPLE("korvhost's load control reset is the same on both machines");
    LoaderInstall inst("checkmodule1=samplegame.exe\n");
    const std::string ini = Narrow(inst.load_control());

    Outcome first = RunGame(inst);
    EXPECT_EQ(first.exit_code, 0) << first.Dump();
    EXPECT_NE(ReadTextFile(inst.load_control()).find("loadcount=1"), std::string::npos);

    // The loader left loadcount=1; korvhost puts it back to 0 and the loader starts again.
    Outcome second = RunGame(inst);
    EXPECT_EQ(second.exit_code, 0) << second.Dump();
    EXPECT_TRUE(second.Has("korvhost: load control: " + ini +
                           " had loadcount=1; reset to 0 so that the loader starts (--keep-load-control leaves it)"))
        << second.Dump();
    EXPECT_TRUE(second.HasDaz()) << second.Dump();

    // Kept: the loader refuses, and says nothing; korvhost says it.
    Outcome third = RunGame(inst, {L"--keep-load-control"});
    EXPECT_EQ(third.exit_code, 5) << third.Dump();
    EXPECT_FALSE(third.HasDaz()) << third.Dump();
    const std::string state = ini + " holds version=" + LoaderVersion() + " loadcount=1 (loader version " +
                              LoaderVersion() + ")";
    EXPECT_TRUE(third.Has("korvhost: load control: " + state + ": the loader will refuse to start")) << third.Dump();
    // Placed and refused, the session does not go quiet: it says what it waits for.
    EXPECT_TRUE(third.Has("korvhost: the loader refused to start (load control) and loads nothing in this game; "
                          "korvhost stays attached until the game ends"))
        << third.Dump();
    EXPECT_TRUE(third.Has("  loader:              refused to start: " + state)) << third.Dump();
    EXPECT_TRUE(third.Has("(exit code 5)")) << third.Dump();
    EXPECT_NE(ReadTextFile(inst.load_control()).find("loadcount=1"), std::string::npos);
}

// attach to a game that runs without a debugger, and run; both let go of the
// game when asked, and the game goes on.
TEST(KorvhostOutcome, DetachingLeavesTheGameRunning) {
    LoaderInstall inst("checkmodule1=attachme.exe\n");
    const std::wstring game = inst.dir / L"attachme.exe";
    ASSERT_TRUE(CopyInto(SampleGame(), game));
    struct Case {
        const char* what;
        bool attach;
        bool by_name;
        bool machine_dependent = false;
    };
    // In the sample: letting go of a 32-bit game after attach and after run.
    // Finding the game by name is the same on both machines.
    for (const Case& c : {Case{"attach by process id", true, false, kMachineDependent},
                          Case{"attach by name", true, true}, Case{"run", false, false, kMachineDependent}}) {
        if (!RunsHere(c.machine_dependent)) continue;
        SCOPED_TRACE(c.what);
        std::unique_ptr<Child> running;
        std::unique_ptr<Child> host;
        DWORD pid = 0;
        if (c.attach) {
            running = std::make_unique<Child>(game, std::vector<std::wstring>{L"--title", L"Attach me"});
            pid = running->pid();
            ASSERT_NE(pid, 0u);
            host = std::make_unique<Child>(
                KorvHost(), std::vector<std::wstring>{L"attach", c.by_name ? L"attachme.exe" : std::to_wstring(pid),
                                                      L"--wait", L"60", L"--loader", inst.loader()});
        } else {
            host = std::make_unique<Child>(KorvHost(), std::vector<std::wstring>{L"run", game, L"--loader", inst.loader()});
        }
        ASSERT_TRUE(host->WaitForLine("korvhost: loader placed: ")) << host->Dump();
        if (pid == 0) pid = GamePid(host->lines());
        HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        ASSERT_NE(process, nullptr);

        const HostResult asked = Host({L"detach", std::to_wstring(pid)});
        EXPECT_EQ(asked.exit_code, 0) << Dump(asked);
        // The pid given is the game's; the korvhost that debugs it is named apart.
        EXPECT_TRUE(asked.has_line("korvhost: asked the korvhost (process id " + std::to_string(host->pid()) +
                                   ") that debugs the game with process id " + std::to_string(pid) +
                                   " to detach; the game keeps running"))
            << Dump(asked);
        EXPECT_EQ(host->Finish(), 0) << host->Dump();
        const std::string p = std::to_string(pid);
        EXPECT_TRUE(InOrder(host->lines(),
                            {"korvhost: detached from attachme.exe (pid " + p + "); the game keeps running",
                             "korvhost: summary: attachme.exe (pid " + p +
                                 ") keeps running (korvhost detached); loader placed: yes",
                             "== summary",
                             "  outcome:             the loader started and drove the draw module (exit code 0)"}));
        // korvhost has ended; the game has not.
        EXPECT_EQ(::WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        CloseWindowsOf(pid);
        EXPECT_EQ(::WaitForSingleObject(process, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD code = 999;
        ::GetExitCodeProcess(process, &code);
        EXPECT_EQ(code, 0u);
        ::CloseHandle(process);
    }
}

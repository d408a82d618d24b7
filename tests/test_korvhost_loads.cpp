// korvhost tells the whole truth about module loads: a module whose
// dependency fails is named as failed (never as loaded) with its cause, the
// key that brings it in and the fix, by check and by the run summary alike;
// attaching to a game that has a loader already tells what that loader did,
// with the exit code of that outcome; the
// release's unconfigured loader is refused before anything is placed; and a
// clean installation stays clean after a start.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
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

#ifdef _WIN64
const char kOtherMachine[] = "32-bit (x86)";
#else
const char kOtherMachine[] = "64-bit (x64)";
#endif

// <temp>\Tools\Overlay with the test loader, one game record for `exe` and
// the fixture draw module; `ext` (a file name in the folder) is every
// generation's first extension module when given.
struct Install {
    TempDir dir;
    std::wstring overlay;
    std::string o;

    explicit Install(const std::string& exe = "samplegame.exe", const std::string& ext = "") {
        overlay = dir / L"Tools\\Overlay";
        o = Narrow(overlay);
        MakeDirs(overlay);
        CopyInto(LoaderDll(), loader());
        std::string daz = "[hzhcfg]\nhzhd3d8=hzhd3d9\nhzhd3d9=hzhd3d9\nhzhd3d11=hzhd3d9\nziroza=games\n";
        if (!ext.empty())
            for (const char* g : {"hzhd3d8", "hzhd3d9", "hzhd3d11"}) daz += std::string(g) + "_ext_dll1=" + ext + "\n";
        WriteTextFile(overlay + L"\\daz_config.ini", daz);
        WriteTextFile(overlay + L"\\games.ini", "[CONFIG]\ngamecount=1\n[Game1]\nrunflag=1\ncheckmodule1=" + exe + "\n");
        CopyInto(Fixture(L"draw\\draw.dll"), overlay + L"\\hzhd3d9.dll");
    }
    std::wstring loader() const { return overlay + L"\\KorvantisLoader.dll"; }
    HostResult Check(const std::vector<std::wstring>& extra = {}) const {
        std::vector<std::wstring> args{L"check", overlay, L"--exe", L"samplegame.exe"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Host(args);
    }
};

// korvhost run of the sample game until the loader is placed (or the run
// ends), then the game's window closed as a user would.
Child* RunToEnd(std::unique_ptr<Child>* host, const Install& inst) {
    host->reset(new Child(KorvHost(), {L"run", SampleGame(), L"--loader", inst.loader()}));
    if ((*host)->WaitForLine("korvhost: loader placed: ")) CloseWindowsOf(GamePid((*host)->lines()));
    return host->get();
}

BOOL CALLBACK FindVisible(HWND hwnd, LPARAM param) noexcept {
    auto* search = reinterpret_cast<std::pair<DWORD, bool>*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid != search->first || !::IsWindowVisible(hwnd)) return TRUE;
    search->second = true;
    return FALSE;
}

bool HasVisibleWindow(DWORD pid) {
    std::pair<DWORD, bool> search{pid, false};
    ::EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&search));
    return search.second;
}

bool HasLineContainingIn(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

bool Contains(const std::string& line, const std::vector<std::string>& parts) {
    for (const auto& p : parts)
        if (line.find(p) == std::string::npos) return false;
    return true;
}

// The lines that start with `prefix` and contain every one of `parts`.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& prefix,
                                  const std::vector<std::string>& parts) {
    std::vector<std::string> found;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0 && Contains(l, parts)) found.push_back(l);
    return found;
}

}  // namespace

// Each dependency fixture, as draw module and as extension module: what check
// says before a start, and what the run summary says after one.
TEST(KorvhostLoads, AFailedDependencyIsNamedWithItsCauseKeyAndFix) {
    // kFailsForwarded: Windows refuses the module; Wine puts a stub in place of
    // an import forwarded to a missing function or DLL and loads it: the run
    // summary names the cause all the same.
    enum class Expect { kFails, kFailsForwarded, kFailsUnforeseen, kLoadsWithWarning };
    struct Case {
        const char* what;
        const wchar_t* module;                // in testbin\fixtures\deps
        std::vector<const wchar_t*> libs;     // from deps\lib, placed beside it
        std::vector<std::string> cause;       // each in the finding and in the summary row
        std::string fix;
        Expect expect;
        bool machine_dependent = false;
    };
    // In the sample: an ordinal import (the flag bit of a 4-byte thunk), a
    // dependency of the other machine, a delay-load table (thunks of 4 bytes
    // too), and a DllMain failure, found only by the run in the 32-bit game
    // and told apart from the DLLs of its system folder. As draw module only:
    // the extension key is a text. The rest are found the same on both.
    const Case cases[] = {
        {"absent DLL", L"needs_absent.dll", {}, {"dep_absent.dll", "which is not in: "}, "fix: ship dep_absent.dll beside ",
         Expect::kFails},
        {"missing name", L"needs_name.dll", {L"dep_helper.dll"}, {"dep_missing_name", "dep_helper.dll"},
         "fix: ship the dep_helper.dll that ", Expect::kFails},
        {"missing ordinal", L"needs_ordinal.dll", {L"dep_helper.dll"}, {"77", "dep_helper.dll"},
         "fix: ship the dep_helper.dll that ", Expect::kFails, kMachineDependent},
        {"dependency of the other machine", L"needs_other.dll", {L"dep_other.dll"}, {"dep_other.dll", kOtherMachine},
         "fix: ship the build of dep_other.dll for the game's machine beside ", Expect::kFails, kMachineDependent},
        {"forward to a missing function", L"needs_fwd_broken.dll", {L"dep_forward.dll", L"dep_helper.dll"},
         {"dep_forward.dll", "no_such_function"}, "fix: ship the ", Expect::kFailsForwarded},
        {"forward to an absent DLL", L"needs_fwd_absent.dll", {L"dep_forward.dll"}, {"dep_fwd_absent"}, "fix: ship dep_fwd_absent.dll beside ",
         Expect::kFailsForwarded},
        {"delay-loaded absent DLL", L"needs_delay.dll", {}, {"dep_delay_absent.dll"},
         "fix: ship dep_delay_absent.dll beside ", Expect::kLoadsWithWarning, kMachineDependent},
        {"dependency whose DllMain fails", L"needs_fails.dll", {L"dep_fails.dll"}, {"DllMain", "dep_fails.dll"},
         "fix: ", Expect::kFailsUnforeseen, kMachineDependent},
    };
    for (const auto& c : cases) {
        if (!RunsHere(c.machine_dependent)) continue;
        for (const bool as_draw : {true, false}) {
            if (!as_draw && SampleOnly()) continue;
            SCOPED_TRACE(std::string(c.what) + (as_draw ? " (draw module)" : " (extension module)"));
            const std::string file = Narrow(c.module);
            Install inst("samplegame.exe", as_draw ? "" : file);
            ASSERT_TRUE(CopyInto(Fixture(std::wstring(L"deps\\") + c.module),
                                 inst.overlay + L"\\" + (as_draw ? std::wstring(L"hzhd3d9.dll") : c.module)));
            for (const wchar_t* lib : c.libs)
                ASSERT_TRUE(CopyInto(Fixture(std::wstring(L"deps\\lib\\") + lib), inst.overlay + L"\\" + lib));
            const std::string path = inst.o + "\\" + (as_draw ? "hzhd3d9.dll" : file);
            const std::string key = as_draw ? "daz_config.ini [hzhcfg] hzhd3d9" : "_ext_dll1";
            std::vector<std::string> parts = c.cause;
            parts.push_back(path);
            parts.push_back(key);
            parts.push_back(c.fix);

            // check: a finding with the module, its key, the cause and the fix.
            const HostResult checked = inst.Check();
            const auto findings = Matching(checked.out, "warning: ", parts);
            if (c.expect == Expect::kFailsUnforeseen) {
                // A DllMain's answer shows only when it runs.
                EXPECT_EQ(checked.exit_code, 0) << Dump(checked);
                EXPECT_TRUE(findings.empty()) << Dump(checked);
            } else {
                EXPECT_EQ(checked.exit_code, 1) << Dump(checked);
                EXPECT_EQ(findings.size(), 1u) << Dump(checked);
                if (c.expect == Expect::kLoadsWithWarning)
                    EXPECT_TRUE(HasLineContaining(checked, "): loads, but ")) << Dump(checked);
                else
                    EXPECT_TRUE(HasLineContaining(checked, "): will not load: ")) << Dump(checked);
            }

            // run: the summary names it, never lists it as loaded.
            std::unique_ptr<Child> host;
            const int code = RunToEnd(&host, inst)->Finish();
            const auto& lines = host->lines();
            const auto loaded = Matching(lines, "  modules loaded:", {});
            ASSERT_EQ(loaded.size(), 1u) << host->Dump();
            // The live lines agree with the summary: "loaded" only for a
            // module that stayed (here also one Wine kept with a stub), and a
            // module mapped and unmapped again is said to be so.
            const std::string name = as_draw ? "hzhd3d9.dll" : file;
            const bool stayed = loaded[0].find(name) != std::string::npos;
            EXPECT_EQ(!Matching(lines, "korvhost: module loaded: ", {name}).empty(), stayed) << host->Dump();
            if (!stayed && !Matching(lines, "korvhost: module mapped: ", {name}).empty()) {
                EXPECT_EQ(Matching(lines, "korvhost: module unmapped again: ", {name, "never loaded"}).size(), 1u)
                    << host->Dump();
            }
            if (c.expect == Expect::kLoadsWithWarning) {
                EXPECT_EQ(code, 0) << host->Dump();
                EXPECT_EQ(Matching(lines, "  module warning:      ", parts).size(), 1u) << host->Dump();
                EXPECT_NE(loaded[0].find(as_draw ? "hzhd3d9.dll" : file), std::string::npos) << host->Dump();
                continue;
            }
            EXPECT_EQ(code, 7) << host->Dump();
            std::vector<std::string> row = parts;
            // The loader logs the Windows error (1114) of the draw module
            // only: without it korvhost names no cause, only what it checked.
            if (c.expect == Expect::kFailsUnforeseen)
                row = {path, key, as_draw ? "DllMain" : "no cause found", "dep_fails.dll", "fix: "};
            EXPECT_EQ(Matching(lines, "  module failed:       ", row).size(), 1u) << host->Dump();
            // What of the game's search order korvhost cannot see is named, not guessed.
            if (std::string(c.what) == "absent DLL") {
                EXPECT_TRUE(HasLineContainingIn(lines, "(not known to korvhost, so not looked in: folders the game "
                                                       "added with SetDllDirectory or AddDllDirectory; the game's "
                                                       "current folder where it is not the game's own folder)"))
                    << host->Dump();
            }
            // Wine stubs a missing function import and loads the module: then
            // the row says so; Windows never lists it as loaded.
            if (loaded[0].find(as_draw ? "hzhd3d9.dll" : file) != std::string::npos) {
                EXPECT_TRUE(HasLineContainingIn(lines, "loaded here only with a stub in its place")) << host->Dump();
            }
            if (!as_draw) {
                EXPECT_TRUE(InOrder(lines, {"  outcome:             the loader started and drove the draw module; "
                                            "extension module " + file + " failed to load (exit code 7)"}));
            } else {
                EXPECT_TRUE(InOrder(lines, {"  outcome:             the draw module failed to load (exit code 7)"}));
            }
        }
    }
}

// Attach, detach, attach again: the second attach finds the loader in the
// game and leaves it be. Only the modules the loader brought are listed.
// In the sample too: attach and detach on a 32-bit game, and the loader found
// among its modules.
TEST(KorvhostLoads, AttachingAgainFindsTheLoaderAlreadyInTheGame) {
    Install inst("attachme.exe");
    const std::wstring game = inst.dir / L"attachme.exe";
    ASSERT_TRUE(CopyInto(SampleGame(), game));
    Child running(game, {L"--title", L"Attach me"});
    const DWORD pid = running.pid();
    ASSERT_NE(pid, 0u);
    const std::string p = std::to_string(pid);

    Child first(KorvHost(), {L"attach", std::to_wstring(pid), L"--loader", inst.loader()});
    ASSERT_TRUE(first.WaitForLine("korvhost: loader placed: ")) << first.Dump();
    EXPECT_EQ(Host({L"detach", std::to_wstring(pid)}).exit_code, 0);
    EXPECT_EQ(first.Finish(), 0) << first.Dump();
    EXPECT_TRUE(InOrder(first.lines(), {"== summary", "  modules loaded:      1 - hzhd3d9.dll",
                                        "  outcome:             the loader started and drove the draw module (exit code 0)"}));

    const HostResult again = Host({L"attach", std::to_wstring(pid), L"--loader", inst.loader()});
    EXPECT_EQ(again.exit_code, 0) << Dump(again);
    EXPECT_TRUE(HasLineStartingWith(again, "korvhost: the loader is already in the game: " + Narrow(inst.loader()) +
                                               " at 0x"))
        << Dump(again);
    EXPECT_TRUE(again.has_line("  loader:              already in the game (" + Narrow(inst.loader()) +
                               "): it started and holds its draw module " + inst.o + "\\hzhd3d9.dll"))
        << Dump(again);
    EXPECT_TRUE(again.has_line("  outcome:             the loader in the game started and loaded its draw module; "
                               "attachme.exe (pid " + p + ") keeps running with it (exit code 0)"))
        << Dump(again);
    EXPECT_FALSE(HasLineStartingWith(again, "korvhost: main window")) << Dump(again);
    EXPECT_FALSE(HasLineContaining(again, "DAZ: ")) << Dump(again);
    CloseWindowsOf(pid);
    EXPECT_EQ(running.Finish(), 0);
}

// A game that loaded a loader itself (the sample game's --load, as another
// tool would place it): attach places no second one, and says what that one
// did, with the exit code a run that went the same way would end with.
TEST(KorvhostLoads, AttachToAGameWithALoaderTellsWhatThatLoaderDid) {
    KORV_SKIP_IN_SAMPLE("the loader's own outcomes are tested in process on both machines");
    struct Case {
        const char* what;
        std::string exe;        // the record's check module
        bool draw;              // the draw module is there
        bool refused;           // loadcontrol.ini refuses the loader's start
        bool other_install;     // attach names the loader of another installation
        int exit_code;
        std::vector<std::string> lines;  // each within a line; {o} the game's overlay, {l} its loader
    };
    const Case cases[] = {
        {"started with its draw module", "attachme.exe", true, false, false, 0,
         {"  loader:              already in the game ({l}): it started and holds its draw module {o}\\hzhd3d9.dll",
          "keeps running with it (exit code 0)"}},
        {"refused by load control", "attachme.exe", true, true, false, 5,
         {"  loader:              already in the game ({l}): it did not start: load control refused it ({o}\\config"
          "\\loadcontrol.ini holds version=" + LoaderVersion() + " loadcount=1)",
          "  outcome:             the loader in the game was refused by load control and loads nothing until the game "
          "ends; end the game and start it with korvhost run, which resets load control (exit code 5)"}},
        {"no game matched", "other.exe", true, false, false, 6,
         {"  loader:              already in the game ({l}): it started and holds no draw module",
          "  game matched:        no game matched; first failing check of each record (in the game as it is now):",
          "    [Game1]: check module other.exe is not loaded",
          "  outcome:             no game matched: the loader in the game loaded nothing (exit code 6)"}},
        {"draw module missing", "attachme.exe", false, false, false, 7,
         {"  game matched:        attachme.exe, record [Game1] of games.ini",
          "  draw module:         none: the loader holds no draw module, so it did not load",
          "  outcome:             the draw module of the loader in the game failed to load (exit code 7)"}},
        {"loader of another installation", "attachme.exe", true, false, true, 0,
         {"korvhost: it is a loader of another installation: {l} (korvhost would place ",
          "  loader:              already in the game ({l}), a loader of another installation: it started and holds "
          "its draw module {o}\\hzhd3d9.dll",
          "keeps running with it (exit code 0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Install inst(c.exe);
        Install other;  // the installation attach is given, when not the game's
        const std::wstring game = inst.dir / L"attachme.exe";
        ASSERT_TRUE(CopyInto(SampleGame(), game));
        if (!c.draw) {
            ASSERT_TRUE(::DeleteFileW((inst.overlay + L"\\hzhd3d9.dll").c_str()));
        }
        if (c.refused) {
            ASSERT_TRUE(MakeDirs(inst.overlay + L"\\config"));
            ASSERT_TRUE(WriteTextFile(inst.overlay + L"\\config\\loadcontrol.ini",
                                      "[loadconfig]\nversion=" + LoaderVersion() + "\nloadcount=1\n"));
        }
        Child running(game, {L"--title", L"Attach me", L"--load", inst.loader()});
        // The loader starts before the game's window shows.
        for (int i = 0; i < 600 && !HasVisibleWindow(running.pid()); ++i) ::Sleep(100);
        ASSERT_TRUE(HasVisibleWindow(running.pid()));

        const HostResult r =
            Host({L"attach", std::to_wstring(running.pid()), L"--loader", (c.other_install ? other : inst).loader()});
        EXPECT_EQ(r.exit_code, c.exit_code) << Dump(r);
        EXPECT_TRUE(HasLineStartingWith(r, "korvhost: the loader is already in the game: " + Narrow(inst.loader())))
            << Dump(r);
        for (std::string line : c.lines) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"{o}", inst.o},
                                           std::pair<std::string, std::string>{"{l}", Narrow(inst.loader())}})
                for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
                    line.replace(at, from.size(), to);
            EXPECT_TRUE(HasLineContaining(r, line)) << line << "\n" << Dump(r);
        }
        EXPECT_EQ(HasLineContaining(r, "a loader of another installation"), c.other_install) << Dump(r);
        EXPECT_FALSE(HasLineStartingWith(r, "korvhost: attached ")) << Dump(r);
        CloseWindowsOf(running.pid());
        EXPECT_EQ(running.Finish(), 0);
    }
}

// The release folder: korvhost.exe beside the unconfigured loader, no
// daz_config.ini. run and attach without --loader refuse before placing it,
// and nothing is written into the folder.
TEST(KorvhostLoads, TheUnconfiguredDefaultLoaderIsRefusedBeforePlacing) {
    KORV_SKIP_IN_SAMPLE("refused before anything reaches the game: texts, the same on both machines");
    TempDir release;
    const std::wstring host = release / L"korvhost.exe";
    ASSERT_TRUE(CopyInto(KorvHost(), host));
    ASSERT_TRUE(CopyInto(LoaderDll(), release / L"KorvantisLoader.dll"));
    const std::string refusal = "korvhost: no daz_config.ini beside " + Narrow(release / L"KorvantisLoader.dll") +
                                " (the release's unconfigured loader beside korvhost.exe): it would stop at its "
                                "configuration, load nothing and write config\\loadcontrol.ini into " +
                                Narrow(release.path()) + "; nothing was placed";
    const std::string fix = "korvhost: fix: give the loader of your installation, the one beside its daz_config.ini: "
                            "--loader <installation folder>\\KorvantisLoader.dll";

    for (const bool attach : {false, true}) {
        SCOPED_TRACE(attach ? "attach" : "run");
        std::unique_ptr<Child> running;
        std::vector<std::wstring> args{L"run", SampleGame()};
        if (attach) {
            running = std::make_unique<Child>(SampleGame(), std::vector<std::wstring>{});
            args = {L"attach", std::to_wstring(running->pid())};
        }
        const HostResult r = RunHost(args, host);
        EXPECT_EQ(r.exit_code, 3) << Dump(r);
        EXPECT_TRUE(r.has_line(refusal)) << Dump(r);
        EXPECT_TRUE(HasLineStartingWith(r, fix)) << Dump(r);
        EXPECT_FALSE(HasLineStartingWith(r, "korvhost: started ")) << Dump(r);
        EXPECT_FALSE(HasLineStartingWith(r, "korvhost: attached ")) << Dump(r);
        EXPECT_EQ(::GetFileAttributesW((release / L"config").c_str()), INVALID_FILE_ATTRIBUTES)
            << "written into the release folder";
        if (running) CloseWindowsOf(running->pid());
    }
}

// The clean installation: check finds nothing before and after a start; the
// loadcount=1 a start leaves is information, a finding only for a start that
// keeps it.
TEST(KorvhostLoads, ACleanInstallationStaysCleanAfterARun) {
    // The 32-bit clean check and run have their sample in test_korvhost_check and test_korvhost_outcome.
    KORV_SKIP_IN_SAMPLE("what a start leaves is read the same on both machines");
    Install inst;
    HostResult r = inst.Check();
    EXPECT_EQ(r.exit_code, 0) << Dump(r);
    EXPECT_TRUE(LinesStartingWith(r, "warning:").empty()) << Dump(r);
    EXPECT_TRUE(LinesStartingWith(r, "missing:").empty()) << Dump(r);

    std::unique_ptr<Child> host;
    EXPECT_EQ(RunToEnd(&host, inst)->Finish(), 0) << host->Dump();
    EXPECT_TRUE(InOrder(host->lines(), {"  modules loaded:      1 - hzhd3d9.dll"})) << host->Dump();

    r = inst.Check();
    EXPECT_EQ(r.exit_code, 0) << Dump(r);
    EXPECT_TRUE(LinesStartingWith(r, "warning:").empty()) << Dump(r);
    EXPECT_TRUE(r.has_line("load control: loadcount=1 is what a start leaves: korvhost run and attach reset it; a "
                           "start that keeps it (--keep-load-control) is refused"))
        << Dump(r);

    r = inst.Check({L"--keep-load-control"});
    EXPECT_EQ(r.exit_code, 1) << Dump(r);
    EXPECT_EQ(LinesStartingWith(r, "warning:").size(), 1u) << Dump(r);
    EXPECT_TRUE(HasLineContaining(r, "[loadconfig] loadcount: 1 for this loader version")) << Dump(r);
}

// No game matched: check and the run summary list every record, the skipped
// ones too, each with the same reason.
TEST(KorvhostLoads, CheckAndRunGiveTheSameReasonForEveryRecord) {
    KORV_SKIP_IN_SAMPLE("record texts, the same on both machines");
    Install inst;
    ASSERT_TRUE(WriteTextFile(inst.overlay + L"\\games.ini",
                              "[CONFIG]\ngamecount=3\n"
                              "[Game1]\nrunflg=1\ncheckmodule1=samplegame.exe\n"
                              "[Game2]\nrunflag=1\ncheckmodule1=other.exe\n"
                              "[Game3]\nrunflag=1\ncheckmodule1=samplegame.exe\ntit=No such window\n"));
    const std::string reasons[] = {
        "[Game1]: no runflag key, so the loader skips it (runflg is no key it reads: did you mean runflag?)",
        "[Game2]: check module other.exe is not loaded",
        "[Game3]: no window of the game has \"No such window\" in its title",
    };
    const HostResult checked = inst.Check({L"--title", L"Korvantis Sample Game"});
    EXPECT_TRUE(checked.has_line("  [Game1] is skipped: no runflag key, so the loader skips it (runflg is no key it "
                                 "reads: did you mean runflag?)"))
        << Dump(checked);
    EXPECT_TRUE(checked.has_line("  [Game2] does not match: check module other.exe is not loaded")) << Dump(checked);
    EXPECT_TRUE(checked.has_line("  [Game3] does not match: no window of the game has \"No such window\" in its title"))
        << Dump(checked);

    std::unique_ptr<Child> host(new Child(KorvHost(), {L"run", SampleGame(), L"--loader", inst.loader()}));
    ASSERT_TRUE(host->WaitForLine("korvhost: loader placed: ")) << host->Dump();
    CloseWindowsOf(GamePid(host->lines()));
    EXPECT_EQ(host->Finish(), 6) << host->Dump();
    EXPECT_TRUE(InOrder(host->lines(), {"  game matched:        no game matched; first failing check of each record:",
                                        "    " + reasons[0], "    " + reasons[1], "    " + reasons[2]}));
}

// korvhost reload and run --watch with the real loader in the sample game:
// each way a reload ends, what it leaves in the game, and a build written in
// pieces into a watched folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/journal.h"
#include "harness/process_figures.h"
#include "harness/sample_cases.h"
#include "harness/temp_dir.h"
#include "korvhost_testing.h"
#include "process/remote_modules.h"

using namespace korvtest;

namespace {

// <temp>\Tools\Overlay with the test build of the loader, one record for the
// sample game and `draw` as its draw module.
struct Install {
    TempDir dir;
    std::wstring overlay;

    explicit Install(const std::wstring& draw, const std::string& more_config = "") {
        overlay = dir / L"Tools\\Overlay";
        MakeDirs(overlay);
        CopyInto(LoaderDll(), loader());
        WriteTextFile(overlay + L"\\daz_config.ini",
                      "[hzhcfg]\nhzhd3d8=hzhd3d9\nhzhd3d9=hzhd3d9\nhzhd3d11=hzhd3d9\nziroza=games\nhzhd3dcfg=corner\n" +
                          more_config);
        WriteTextFile(overlay + L"\\games.ini",
                      "[CONFIG]\ngamecount=1\n[Game1]\nrunflag=1\ncheckmodule1=samplegame.exe\n");
        CopyInto(draw, this->draw());
    }
    std::wstring loader() const { return overlay + L"\\KorvantisLoader.dll"; }
    std::wstring draw() const { return overlay + L"\\hzhd3d9.dll"; }
};

// Whether process `pid` has a module loaded from `path`.
bool Loaded(DWORD pid, const std::wstring& path) {
    std::vector<korvhost::RemoteModule> modules;
    DWORD error = 0;
    return korvhost::ListModules(pid, &modules, &error) && korvhost::FindModule(modules, path) != nullptr;
}

bool Running(DWORD pid) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return false;
    const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return running;
}

// A new build of the draw module in place of the loaded one: the loaded file
// is renamed away (Windows refuses to write over a mapped image, a rename
// works), the new one copied in and stamped with a time no build has.
constexpr char kNewBuildTime[] = "2031-05-06 07:08:09";
bool PutNewBuild(const std::wstring& installed, const std::wstring& build) {
    if (!::MoveFileExW(installed.c_str(), (installed + L".old").c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
    if (!CopyInto(build, installed)) return false;
    SYSTEMTIME t{};
    t.wYear = 2031;
    t.wMonth = 5;
    t.wDay = 6;
    t.wHour = 7;
    t.wMinute = 8;
    t.wSecond = 9;
    FILETIME ft{};
    HANDLE h = ::CreateFileW(installed.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool ok = h != INVALID_HANDLE_VALUE && ::SystemTimeToFileTime(&t, &ft) && ::SetFileTime(h, nullptr, nullptr, &ft);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    return ok;
}

// A file's last write moved to now, as a build that writes it does; allowed
// on a module the game has mapped, which cannot be written.
bool Touch(const std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const bool ok = ::SetFileTime(h, nullptr, nullptr, &now) != FALSE;
    ::CloseHandle(h);
    return ok;
}

std::string Fill(std::string line, const Install& inst) {
    for (size_t at = line.find("{o}"); at != std::string::npos; at = line.find("{o}", at))
        line.replace(at, 3, Narrow(inst.overlay));
    return line;
}

// The lines that begin a reload for a changed file, in order.
std::vector<std::string> ReloadsForChanges(const std::vector<std::string>& lines) {
    std::vector<std::string> reloads;
    for (const auto& l : lines)
        if (l.rfind("korvhost: reload: ", 0) == 0 && l.find(" changed") != std::string::npos) reloads.push_back(l);
    return reloads;
}

}  // namespace

// A reload asked of the korvhost run that debugs the game: the exit code and
// its lines, and what the game holds afterwards.
TEST(KorvhostReload, EachEndOfAReloadAndWhatTheGameKeeps) {
    struct Case {
        const char* what;
        std::wstring draw;
        std::wstring new_build;  // put in before the reload; empty: none
        const wchar_t* release_result;  // KORV_FIX_daz_Release in the game; null: the fixture's own
        int exit_code;
        std::vector<std::string> lines;  // each the beginning of a line of korvhost reload; {o} the overlay
        bool loader_after;               // the loader is in the game after the reload
        std::string journal;             // the draw module's calls from daz_Release on
        bool machine_dependent = false;
        std::string wait_for = "";  // a line of the first start to wait for before the reload
    };
    const std::string keeps = "; the game keeps running with the modules it had";
    const Case cases[] = {
        {"released, unloaded and placed again", Fixture(L"draw\\draw.dll"), Fixture(L"run\\draw_no_restart.dll"),
         nullptr, 0,
         {"korvhost: reload: asked by korvhost reload",
          "korvhost: module unloaded: {o}\\hzhd3d9.dll",
          "korvhost: loader placed: {o}\\KorvantisLoader.dll",
          std::string("korvhost: reload: module loaded: {o}\\hzhd3d9.dll (file written ") + kNewBuildTime + " UTC)",
          "== summary",
          "  outcome:             the loader started and drove the draw module (exit code 0)",
          "korvhost: reload: done (exit code 0)"},
         true,
         // The old image went (its detach) before the new one came.
         "daz_Release;detach;attach;helmQZ_SetIgnoreInput|0;daz_SetRenderServerMode|0;daz_HookD3D|corner;",
         kMachineDependent},
        // The sample draw module finds no Direct3D device under the test
        // prefix's null graphics driver and says so from its own thread after
        // the placement: the reload's outcome waits for it.
        {"a draw module that reports its hook later", SampleDrawModule(), L"", nullptr, 8,
         {"korvhost: reload: asked by korvhost reload",
          "korvhost: loader placed: {o}\\KorvantisLoader.dll",
          "[hzhd3d9.dll] cannot hook Direct3D 9",
          "  draw module hook:    failed: cannot hook Direct3D 9",
          "korvhost: reload: done (exit code 8)"},
         true, "", false, "[hzhd3d9.dll] cannot hook "},
        {"no daz_Release", Fixture(L"run\\draw_no_release.dll"), L"", nullptr, 9,
         {"korvhost: reload: asked by korvhost reload",
          "korvhost: reload: stopped: {o}\\hzhd3d9.dll has no daz_Release, so the loader cannot release it and leaves "
          "it loaded; a reloadable draw module exports daz_Release, which removes its hooks, ends its threads, frees "
          "what it allocated and returns non-zero" + keeps},
         true, ""},
        {"daz_Release answers 0", Fixture(L"draw\\draw.dll"), L"", L"0", 9,
         {"korvhost: reload: stopped: daz_Release of {o}\\hzhd3d9.dll answered 0: it could not restore its hooks, so "
          "the loader leaves it loaded; a reloadable draw module exports daz_Release, which removes its hooks, ends "
          "its threads, frees what it allocated and returns non-zero only once it has" + keeps},
         true, "daz_Release;"},
        // Its thread holds a reference of its own: the loader goes, the
        // module stays, and the thread that keeps it is named.
        {"a thread of the module keeps running", Fixture(L"run\\draw_thread_stays.dll"), L"", nullptr, 9,
         {"korvhost: reload: stopped: thread "},
         false, "daz_Release;", kMachineDependent},
    };
    for (const auto& c : cases) {
        if (!RunsHere(c.machine_dependent)) continue;
        SCOPED_TRACE(c.what);
        Install inst(c.draw);
        Journal journal(inst.dir);
        std::unique_ptr<ScopedEnv> result;
        if (c.release_result != nullptr) result = std::make_unique<ScopedEnv>(L"KORV_FIX_daz_Release", c.release_result);
        Child host(KorvHost(), {L"run", SampleGame(), L"--loader", inst.loader()});
        ASSERT_TRUE(host.WaitForLine("korvhost: loader placed: ")) << host.Dump();
        if (!c.wait_for.empty()) {
            ASSERT_TRUE(host.WaitForLine(c.wait_for)) << host.Dump();
        }
        const DWORD pid = GamePid(host.lines());
        const size_t before = journal.calls_of("hzhd3d9.dll").size();
        if (!c.new_build.empty()) {
            ASSERT_TRUE(PutNewBuild(inst.draw(), c.new_build));
        }

        const HostResult r = Host({L"reload", std::to_wstring(pid)});
        EXPECT_EQ(r.exit_code, c.exit_code) << Dump(r);
        std::vector<std::string> wanted;
        for (const auto& l : c.lines) wanted.push_back(Fill(l, inst));
        EXPECT_TRUE(InOrder(r.out, wanted));
        if (c.exit_code == 9) {
            EXPECT_FALSE(HasLineStartingWith(r, "korvhost: reload: done")) << Dump(r);
        }
        if (!c.loader_after) {
            EXPECT_TRUE(HasLineContaining(r, " still runs in " + Narrow(inst.draw()) +
                                                 ": a reloadable module ends its threads in daz_Release" + keeps))
                << Dump(r);
        }

        // The game runs on, with the draw module in it either way.
        EXPECT_TRUE(Running(pid));
        EXPECT_TRUE(Loaded(pid, inst.draw())) << Dump(r);
        EXPECT_EQ(Loaded(pid, inst.loader()), c.loader_after) << Dump(r);
        const auto calls = journal.calls_of("hzhd3d9.dll");
        std::string after;
        for (size_t i = before; i < calls.size(); ++i) after += calls[i] + ";";
        EXPECT_EQ(after, c.journal);
        if (!c.loader_after) {
            // A reload with no loader in the game places it.
            const HostResult again = Host({L"reload", std::to_wstring(pid)});
            EXPECT_TRUE(InOrder(again.out, {"korvhost: reload: asked by korvhost reload",
                                            "korvhost: reload: the loader is not in the game; placing it",
                                            "korvhost: loader placed: " + Narrow(inst.loader()),
                                            "korvhost: reload: done (exit code "}));
            EXPECT_TRUE(Loaded(pid, inst.loader())) << Dump(again);
        }
        if (!c.new_build.empty()) {
            // The image in the game is the new build's: it has no restart entry.
            const HostResult restart = Host({L"call", std::to_wstring(pid), L"RestartHook"});
            EXPECT_TRUE(restart.has_line("RestartHook = 0")) << Dump(restart);
        }
        // The session that did the reload printed it too.
        CloseWindowsOf(pid);
        host.Finish();
        EXPECT_TRUE(InOrder(host.lines(), wanted));
    }
}

// A game no korvhost debugs: korvhost reload attaches for the reload alone
// and lets go after it, the game running on with the new build.
TEST(KorvhostReload, AttachesForTheReloadWhenNoKorvhostDebugsTheGame) {
    Install inst(Fixture(L"draw\\draw.dll"));
    Child host(KorvHost(), {L"run", SampleGame(), L"--loader", inst.loader()});
    ASSERT_TRUE(host.WaitForLine("korvhost: loader placed: ")) << host.Dump();
    const DWORD pid = GamePid(host.lines());
    const std::string p = std::to_string(pid);
    EXPECT_EQ(Host({L"detach", std::to_wstring(pid)}).exit_code, 0);
    EXPECT_EQ(host.Finish(), 0) << host.Dump();
    ASSERT_TRUE(PutNewBuild(inst.draw(), Fixture(L"run\\draw_no_restart.dll")));

    // Without --loader: the loader in the game is placed again from its folder.
    const HostResult r = Host({L"reload", std::to_wstring(pid)});
    EXPECT_EQ(r.exit_code, 0) << Dump(r);
    EXPECT_TRUE(InOrder(r.out, {"korvhost: no korvhost run or attach debugs process " + p + "; attaching for the reload",
                                "korvhost: attached to ",
                                "korvhost: reload: asked by korvhost reload",
                                "korvhost: loader placed: " + Narrow(inst.loader()),
                                "korvhost: reload: module loaded: " + Narrow(inst.draw()) + " (file written " +
                                    kNewBuildTime + " UTC)",
                                "  outcome:             the loader started and drove the draw module (exit code 0)",
                                "korvhost: reload: done (exit code 0)",
                                "korvhost: detached from samplegame.exe (pid " + p + "); the game keeps running"}));
    // One summary: the reload's.
    EXPECT_EQ(LinesStartingWith(r, "== summary").size(), 1u) << Dump(r);
    EXPECT_TRUE(Running(pid));
    EXPECT_TRUE(Loaded(pid, inst.loader()));
    const HostResult restart = Host({L"call", std::to_wstring(pid), L"RestartHook"});
    EXPECT_TRUE(restart.has_line("RestartHook = 0")) << Dump(restart);
    CloseWindowsOf(pid);

    // A game that is not running is missing, as attach says it.
    const HostResult none = Host({L"reload", L"nosuchgame.exe"});
    EXPECT_EQ(none.exit_code, 3) << Dump(none);
}

// A build written into the watched folder in pieces, held open without
// sharing and with a pause longer than the settle time between them, gives
// one reload, after the write, and the installation then holds the build.
TEST(KorvhostReload, WatchFromFolderReloadsOnceAfterAWriteInPieces) {
    KORV_SKIP_IN_SAMPLE("the watch and the copy are the same on both machines");
    Install inst(Fixture(L"draw\\draw.dll"));
    const std::wstring out = inst.dir / L"build";
    ASSERT_TRUE(MakeDirs(out));
    Child host(KorvHost(), {L"run", SampleGame(), L"--loader", inst.loader(), L"--watch-from", out});
    ASSERT_TRUE(host.WaitForLine("korvhost: watching ")) << host.Dump();
    const DWORD pid = GamePid(host.lines());

    const std::string build = ReadTextFile(Fixture(L"run\\draw_no_restart.dll"));
    ASSERT_FALSE(build.empty());
    HANDLE f = ::CreateFileW((out + L"\\hzhd3d9.dll").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    const DWORD half = static_cast<DWORD>(build.size() / 2);
    EXPECT_TRUE(::WriteFile(f, build.data(), half, &written, nullptr));
    ::FlushFileBuffers(f);
    ::Sleep(3 * 750);  // past the watch's settle time, the file still open
    EXPECT_TRUE(::WriteFile(f, build.data() + half, static_cast<DWORD>(build.size()) - half, &written, nullptr));
    ::CloseHandle(f);

    ASSERT_TRUE(host.WaitForLine("korvhost: reload: done")) << host.Dump();
    EXPECT_EQ(Host({L"detach", std::to_wstring(pid)}).exit_code, 0);
    host.Finish();
    const std::vector<std::string> reloads = ReloadsForChanges(host.lines());
    ASSERT_EQ(reloads.size(), 1u) << host.Dump();
    EXPECT_EQ(reloads[0], "korvhost: reload: hzhd3d9.dll changed");
    EXPECT_TRUE(InOrder(host.lines(), {"korvhost: reload: hzhd3d9.dll changed",
                                       "korvhost: reload: copied the new build over " + Narrow(inst.draw()),
                                       "korvhost: reload: done (exit code 0)"}));
    EXPECT_EQ(ReadTextFile(inst.draw()), build);
    EXPECT_TRUE(Running(pid));
    EXPECT_TRUE(Loaded(pid, inst.draw()));
    CloseWindowsOf(pid);
}

// --watch on the installation: a changed extension module gives no reload
// (the loader never unloads it; korvhost says when it is taken), a changed
// daz_config.ini does.
TEST(KorvhostReload, WatchReloadsForConfigurationButNotForExtensionModules) {
    KORV_SKIP_IN_SAMPLE("which files reload is the same on both machines");
    Install inst(Fixture(L"draw\\draw.dll"), "hzhd3d9_ext_dll1=ext.dll\n");
    ASSERT_TRUE(CopyInto(Fixture(L"plain\\plain.dll"), inst.overlay + L"\\ext.dll"));
    Child host(KorvHost(), {L"run", SampleGame(), L"--loader", inst.loader(), L"--watch"});
    ASSERT_TRUE(host.WaitForLine("korvhost: watching ")) << host.Dump();
    const DWORD pid = GamePid(host.lines());

    ASSERT_TRUE(Touch(inst.overlay + L"\\ext.dll"));
    ASSERT_TRUE(host.WaitForLine("korvhost: ext.dll changed: ")) << host.Dump();
    ASSERT_TRUE(Touch(inst.overlay + L"\\daz_config.ini"));
    ASSERT_TRUE(host.WaitForLine("korvhost: reload: done")) << host.Dump();
    EXPECT_EQ(Host({L"detach", std::to_wstring(pid)}).exit_code, 0);
    host.Finish();

    const std::vector<std::string> reloads = ReloadsForChanges(host.lines());
    EXPECT_EQ(reloads, std::vector<std::string>{"korvhost: reload: daz_config.ini changed"}) << host.Dump();
    EXPECT_TRUE(InOrder(host.lines(),
                        {"korvhost: watching ",
                         "korvhost: ext.dll changed: the loader never unloads extension modules or Common.dll, so the "
                         "change is taken only when the game starts again; no reload",
                         "korvhost: reload: daz_config.ini changed",
                         "korvhost: reload: ext.dll stays in the game for its life",
                         "korvhost: reload: done (exit code 0)"}));
    // The extension module stayed through the reload; the loader is back.
    EXPECT_TRUE(Loaded(pid, inst.overlay + L"\\ext.dll"));
    EXPECT_TRUE(Loaded(pid, inst.loader()));
    CloseWindowsOf(pid);
}

// Game detection: check modules loaded in this process, the window-title
// fragment on this process's own top-level windows, the League of Legends
// gate, and the walk over the records in a host process.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <new>

#include "harness/child_host.h"
#include "harness/debug_capture.h"
#include "harness/files.h"
#include "harness/temp_dir.h"
#include "launcher/launcher.h"

using namespace korvtest;

namespace {

using List = std::vector<std::string>;

std::string Pid() { return std::to_string(::GetCurrentProcessId()); }

std::string HandleText(HMODULE h) { return std::to_string(reinterpret_cast<intptr_t>(h)); }

std::string ModuleLine(const std::string& name, HMODULE h) {
    return "DAZ: checkConfig module " + name + " result is " + HandleText(h);
}

GameRecord Record(List modules, std::string tit = "") {
    GameRecord g;
    g.runflag = 1;
    g.checkmodule = std::move(modules);
    g.tit = std::move(tit);
    return g;
}

// Two fixture modules loaded into this process under names nobody else uses.
class LoadedModules {
public:
    LoadedModules() {
        for (const char* tag : {"a", "b"}) {
            const std::string name = "k3det" + Pid() + tag + ".dll";
            EXPECT_TRUE(CopyInto(Fixture(L"plain\\plain.dll"), dir_ / Widen(name)));
            names_.push_back(name);
            handles_.push_back(::LoadLibraryW((dir_ / Widen(name)).c_str()));
            EXPECT_NE(handles_.back(), nullptr);
        }
    }
    ~LoadedModules() {
        for (HMODULE h : handles_) ::FreeLibrary(h);
    }
    const std::string& name(int i) const { return names_[i]; }
    HMODULE handle(int i) const { return handles_[i]; }

private:
    TempDir dir_;
    List names_;
    std::vector<HMODULE> handles_;
};

class Window {
public:
    explicit Window(const std::string& title) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"K3DetectionWindow";
        ::RegisterClassW(&wc);
        hwnd_ = ::CreateWindowExW(0, L"K3DetectionWindow", Widen(title).c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 50, 50,
                                  nullptr, nullptr, wc.hInstance, nullptr);
        EXPECT_NE(hwnd_, nullptr);
    }
    ~Window() { ::DestroyWindow(hwnd_); }
    HWND hwnd() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
};

// A test host process showing a window with `title` until destruction.
class OtherProcessWindow {
public:
    explicit OtherProcessWindow(const std::string& title) {
        std::wstring cmd = L"korv_testhost.exe window \"" + Widen(title) + L"\" sleep 60000";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        if (!::CreateProcessW(HostExe().c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_))
            return;
        for (int i = 0; i < 400 && !found_; ++i) {
            found_ = ::FindWindowW(L"KorvTestHostWindow", Widen(title).c_str()) != nullptr;
            if (!found_) ::Sleep(25);
        }
    }
    ~OtherProcessWindow() {
        if (pi_.hProcess == nullptr) return;
        ::TerminateProcess(pi_.hProcess, 0);
        ::WaitForSingleObject(pi_.hProcess, INFINITE);
        ::CloseHandle(pi_.hProcess);
        ::CloseHandle(pi_.hThread);
    }
    bool found() const { return found_; }

private:
    PROCESS_INFORMATION pi_{};
    bool found_ = false;
};

std::wstring LolFolder() {
    wchar_t common[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common);
    return std::wstring(common) + L"\\Korvantis\\Lol";
}

}  // namespace

TEST(Detection, CheckModulesInOrderWithOneLineEach) {
    LoadedModules m;
    const std::string absent = "k3det" + Pid() + "absent.dll";
    struct Case {
        const char* what;
        GameRecord record;
        int expected;
        List lines;
    };
    const Case cases[] = {
        {"all present", Record({m.name(0), m.name(1)}), 1,
         {ModuleLine(m.name(0), m.handle(0)), ModuleLine(m.name(1), m.handle(1))}},
        {"second missing", Record({m.name(0), absent, m.name(1)}), 0,
         {ModuleLine(m.name(0), m.handle(0)), ModuleLine(absent, nullptr)}},
        {"first missing", Record({absent, m.name(0)}), 0, {ModuleLine(absent, nullptr)}},
        {"empty record matches anything", Record({}), 1, {}},
        // Windows finds modules whatever the letter case of the name.
        {"other letter case", Record({"K3DET" + Pid() + "A.DLL"}), 1, {ModuleLine("K3DET" + Pid() + "A.DLL", m.handle(0))}},
        {"the executable counts", Record({"test_detection.exe"}), 1,
         {ModuleLine("test_detection.exe", ::GetModuleHandleW(nullptr))}},
    };
    ZeveVAZOdurever launcher;
    for (const Case& c : cases) {
        DebugCapture capture;
        EXPECT_EQ(launcher.checkConfig(c.record), c.expected) << c.what;
        EXPECT_EQ(capture.lines(), c.lines) << c.what;
    }
}

TEST(Detection, TitleFragmentOnlyOnThisProcessesTopLevelWindows) {
    LoadedModules m;
    const std::string own = "Korvantis detection " + Pid() + " own window";
    const std::string other = "Korvantis detection " + Pid() + " other process";
    Window window(own);
    OtherProcessWindow other_window(other);
    ASSERT_TRUE(other_window.found());

    struct Case {
        const char* what;
        std::string tit;
        int expected;
    };
    const Case cases[] = {
        {"inner part of the title", "detection " + Pid() + " own", 1},
        {"whole title", own, 1},
        {"letter case differs", "Detection " + Pid() + " own", 0},
        {"only on another process's window", "detection " + Pid() + " other", 0},
        {"no window at all", "no such window " + Pid(), 0},
        // A match before must not leak into the next answer.
        {"again after a match", "detection " + Pid() + " own", 1},
        {"again after a match, other process", "detection " + Pid() + " other", 0},
    };
    ZeveVAZOdurever launcher;
    for (const Case& c : cases) {
        EXPECT_EQ(launcher.checkConfig(Record({m.name(0)}, c.tit)), c.expected) << c.what;
        EXPECT_EQ(launcher.checkConfig(Record({}, c.tit)), c.expected) << c.what;
    }
    // The window test comes only after every check module was found.
    DebugCapture capture;
    EXPECT_EQ(launcher.checkConfig(Record({"k3det" + Pid() + "absent.dll"}, own)), 0);
    EXPECT_EQ(capture.lines().size(), 1u);
}

// A title read that throws (an allocation failing inside the EnumWindows
// callback, say) must not leave the callback: the 32-bit build cannot unwind
// through EnumWindows. The window does not count, and the start goes on to
// the next record.
TEST(Detection, TitleReadThatThrowsIsNoMatchAndTheStartGoesOn) {
    const std::string title = "Korvantis detection " + Pid() + " throwing title";
    Window window(title);
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir / L"daz_config.ini", "[hzhcfg]\nziroza=games\n"));
    ASSERT_TRUE(WriteTextFile(dir / L"games.ini", "[CONFIG]\ngamecount=2\n[Game1]\nrunflag=1\ntit=" + title +
                                                      "\ntid=by title\n[Game2]\nrunflag=1\ntid=any\n"));
    // With titles read as usual the first record matches.
    ZeveVAZOdurever reference;
    EXPECT_EQ(reference.checkConfig(Record({}, title)), 1);

    const korv::WindowTitleReader real = korv::g_read_window_title;
    korv::g_read_window_title = [](HWND, char (&)[260]) { throw std::bad_alloc(); };
    ZeveVAZOdurever launcher;
    int matched = -1;
    EXPECT_NO_THROW(matched = launcher.checkConfig(Record({}, title)));
    EXPECT_EQ(matched, 0);

    DebugCapture capture;
    int started = -1;
    EXPECT_NO_THROW(started = launcher.LoadzirOZAModule(Narrow(dir.path()).c_str()));
    korv::g_read_window_title = real;
    EXPECT_EQ(started, 1);
    // Game2 was run: the run sequence's first line follows the detection.
    bool ran = false;
    for (const std::string& line : capture.lines()) ran = ran || line.rfind("DAZ: runModule version is ", 0) == 0;
    EXPECT_TRUE(ran) << ::testing::PrintToString(capture.lines());
    ASSERT_EQ(launcher.games().size(), 2u);
}

TEST(Detection, LeagueOfLegendsGateRefusesWithoutLookingTheModuleUp) {
    const std::wstring loladdr = LolFolder() + L"\\loladdr.ini";
    ::DeleteFileW(loladdr.c_str());
    Window window("Korvantis detection " + Pid() + " league");
    ZeveVAZOdurever launcher;

    DebugCapture capture;
    EXPECT_EQ(launcher.checkConfig(Record({"test_detection.exe", "League of Legends.exe"}, "league")), 0);
    EXPECT_EQ(capture.lines(), (List{ModuleLine("test_detection.exe", ::GetModuleHandleW(nullptr)),
                                     "DAZ: , address config file: " + Narrow(loladdr),
                                     "DAZ: File not exist, file name " + Narrow(loladdr),
                                     "DAZ: ERROR: check game version failed."}));

    // The gate is only for the exact name; any other spelling is looked up.
    capture.clear();
    EXPECT_EQ(launcher.checkConfig(Record({"league of legends.exe"})), 0);
    EXPECT_EQ(capture.lines(), List{ModuleLine("league of legends.exe", nullptr)});
}

// A sample installation whose game configuration has three records; the host
// process matches the second one.
TEST(Detection, HostWalksTheRecordsUntilTheFirstMatch) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / L"A\\B"));
    ASSERT_TRUE(CopyInto(LoaderDll(), dir / L"A\\B\\KorvantisLoader.dll"));
    ASSERT_TRUE(CopyInto(Fixture(L"common\\Common.dll"), dir / L"A\\Common.dll"));
    ASSERT_TRUE(WriteTextFile(dir / L"A\\B\\daz_config.ini", "[hzhcfg]\nziroza=games\n"));
    ASSERT_TRUE(WriteTextFile(dir / L"A\\B\\games.ini",
                              "[CONFIG]\ngamecount=3\n"
                              "[Game1]\nrunflag=1\ncheckmodule1=k3_not_loaded.dll\n"
                              "[Game2]\nrunflag=1\ncheckmodule1=korv_testhost.exe\ncheckmodule2=kernel32.dll\n"
                              "[Game3]\nrunflag=1\ncheckmodule1=ntdll.dll\n"));

    const HostResult r = RunHost({L"loader", dir / L"A\\B\\KorvantisLoader.dll", L"free"});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.value("loader"), "1");
    const std::string b = Narrow(dir.path()) + "\\A\\B";
    List seen;
    for (const std::string& line : r.daz()) {
        for (const char* prefix : {"DAZ: parseConfig path is ", "DAZ: parseGameConfig path is ", "DAZ: checkmodule"}) {
            if (line.rfind(prefix, 0) == 0) seen.push_back(line);
        }
        const std::string module = "DAZ: checkConfig module ";
        if (line.rfind(module, 0) == 0) {
            // The handle value varies; what counts is found or not.
            const size_t at = line.rfind(" result is ");
            seen.push_back(line.substr(0, at) + (line.substr(at) == " result is 0" ? " absent" : " found"));
        }
    }
    EXPECT_EQ(seen, (List{"DAZ: parseConfig path is " + b + "\\daz_config.ini",
                          "DAZ: parseGameConfig path is " + b + "\\games.ini",
                          "DAZ: checkmodule1 name is k3_not_loaded.dll",
                          "DAZ: checkmodule1 name is korv_testhost.exe",
                          "DAZ: checkmodule2 name is kernel32.dll",
                          "DAZ: checkmodule1 name is ntdll.dll",
                          "DAZ: checkConfig module k3_not_loaded.dll absent",
                          "DAZ: checkConfig module korv_testhost.exe found",
                          "DAZ: checkConfig module kernel32.dll found"}))
        << ::testing::PrintToString(r.daz());
    EXPECT_EQ(r.value("free"), "1");
}

// The title test runs under the loader lock. A window whose thread answers no
// messages (busy, or itself waiting for that lock) must neither hang the
// start nor be missed.
TEST(Detection, TitleOfAWindowWhoseThreadAnswersNoMessages) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / L"A\\B"));
    ASSERT_TRUE(CopyInto(LoaderDll(), dir / L"A\\B\\KorvantisLoader.dll"));
    ASSERT_TRUE(WriteTextFile(dir / L"A\\B\\daz_config.ini", "[hzhcfg]\nziroza=games\n"));
    ASSERT_TRUE(WriteTextFile(dir / L"A\\B\\games.ini",
                              "[CONFIG]\ngamecount=1\n[Game1]\nrunflag=1\ntit=Busy Korv Game\n"));

    const HostResult r = RunHost({L"window-busy-thread", L"The Busy Korv Game Window", L"loader",
                                  dir / L"A\\B\\KorvantisLoader.dll", L"free"});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.value("window-busy-thread"), "1");
    EXPECT_EQ(r.value("loader"), "1");
    bool matched = false;
    for (const std::string& line : r.daz()) matched = matched || line.rfind("DAZ: runModule version is ", 0) == 0;
    EXPECT_TRUE(matched) << ::testing::PrintToString(r.daz());
}

// korvhost run when a module crashes the game: the report names the module,
// where it crashed, the call the loader had in progress and the key that
// brought the module in, and the minidump it writes holds the exception and
// that module. A game that handles its own exceptions gets no report.
#include <windows.h>
#include <dbghelp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "harness/files.h"
#include "harness/journal.h"
#include "harness/minidump_reader.h"
#include "harness/sample_cases.h"
#include "harness/temp_dir.h"
#include "korvhost_testing.h"

using namespace korvtest;

namespace {

// <temp>\Tools\Overlay with a loader, the fixture draw module for every
// generation and, when asked, crashext.dll as extension module 1 of each.
struct Installation {
    TempDir dir;
    std::wstring overlay;
    std::wstring dumps;

    Installation(const std::wstring& loader, bool ext) {
        overlay = dir / L"Tools\\Overlay";
        dumps = dir / L"dumps";
        MakeDirs(overlay);
        CopyInto(loader, this->loader());
        std::string config = "[hzhcfg]\nhzhd3d8=hzhd3d9\nhzhd3d9=hzhd3d9\nhzhd3d11=hzhd3d9\nziroza=games\nhzhd3dcfg=corner\n";
        if (ext) {
            config += "hzhd3d8_ext_dll1=crashext.dll\nhzhd3d9_ext_dll1=crashext.dll\nhzhd3d11_ext_dll1=crashext.dll\n";
            CopyInto(Fixture(L"plain\\plain.dll"), overlay + L"\\crashext.dll");
        }
        WriteTextFile(overlay + L"\\daz_config.ini", config);
        WriteTextFile(overlay + L"\\games.ini",
                      "[CONFIG]\ngamecount=1\n[Game1]\nrunflag=1\ncheckmodule1=samplegame.exe\n");
        CopyInto(Fixture(L"crash\\draw.dll"), overlay + L"\\hzhd3d9.dll");
    }
    std::wstring loader() const { return overlay + L"\\KorvantisLoader.dll"; }
};

bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

std::string After(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
    return {};
}

// The dump read back field by field against what the files and the system
// say: the game's machine, the system's version, each module of the
// installation with the identity its file carries, the faulting thread with
// the stack its context points into, the code at the faulting instruction.
void CheckDump(const std::wstring& path, DWORD code, const std::wstring& blamed, const std::wstring& overlay) {
    SCOPED_TRACE(Narrow(path));
    const Minidump d = ReadMinidump(path);
    ASSERT_EQ(d.problem, "");
    // The sample game is built for the tests' machine.
    EXPECT_TRUE(d.has_system);
    EXPECT_EQ(d.architecture, sizeof(void*) == 8 ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL);
    OSVERSIONINFOEXW os{};
    os.dwOSVersionInfoSize = sizeof(os);
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    const auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    ASSERT_NE(rtl_get_version, nullptr);
    ASSERT_EQ(rtl_get_version(&os), 0);
    EXPECT_NE(d.major, 0u);
    EXPECT_EQ(d.major, os.dwMajorVersion);
    EXPECT_EQ(d.minor, os.dwMinorVersion);
    EXPECT_EQ(d.build, os.dwBuildNumber);
    EXPECT_EQ(d.platform, static_cast<std::uint32_t>(VER_PLATFORM_WIN32_NT));

    EXPECT_TRUE(d.has_exception);
    EXPECT_EQ(d.exception_code, code);
    EXPECT_NE(d.exception_thread, 0u);
    ASSERT_NE(d.Module(blamed), nullptr) << "no " << Narrow(blamed) << " in the dump's module list";

    // Every module of the installation, named as its file names it.
    std::size_t checked = 0;
    for (const auto& m : d.modules) {
        if (m.path.rfind(overlay + L"\\", 0) != 0) continue;
        SCOPED_TRACE(Narrow(m.path));
        const FileIdentity file = ReadFileIdentity(m.path);
        ASSERT_TRUE(file.read);
        EXPECT_EQ(m.time_date_stamp, file.time_date_stamp);
        EXPECT_EQ(m.check_sum, file.check_sum);
        EXPECT_EQ(m.codeview, file.codeview);
        ++checked;
    }
    EXPECT_GE(checked, 1u);
    // The crash fixture is linked with a build id: its CodeView record must
    // travel with the dump.
    const DumpModule* draw = d.Module(L"hzhd3d9.dll");
    if (draw != nullptr) {
        EXPECT_EQ(draw->codeview.compare(0, 4, "RSDS"), 0);
    }
    const DumpModule* loader = d.Module(L"KorvantisLoader.dll");
    VS_FIXEDFILEINFO* fixed = nullptr;
    if (loader != nullptr) {
        DWORD ignored = 0;
        std::vector<unsigned char> info(::GetFileVersionInfoSizeW(loader->path.c_str(), &ignored));
        UINT length = 0;
        if (!info.empty() && ::GetFileVersionInfoW(loader->path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()) &&
            ::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr) {
            EXPECT_EQ(loader->version.dwFileVersionMS, fixed->dwFileVersionMS);
            EXPECT_EQ(loader->version.dwFileVersionLS, fixed->dwFileVersionLS);
        }
    }

    // The faulting thread: its context, and its stack around the stack pointer.
    const DumpThread* thread = d.Thread(d.exception_thread);
    ASSERT_NE(thread, nullptr) << "the faulting thread is not in the thread list";
    ASSERT_TRUE(thread->has_context);
#if defined(__x86_64__)
    const std::uint64_t sp = thread->context.Rsp;
#else
    const std::uint64_t sp = thread->context.Esp;
#endif
    EXPECT_FALSE(thread->stack.bytes.empty());
    EXPECT_LE(thread->stack.base, sp);
    EXPECT_LT(sp - thread->stack.base, thread->stack.bytes.size());

    // The faulting instruction and the code before and after it; where it
    // lies in a module file of the installation, the very bytes of that file.
    EXPECT_NE(d.Bytes(d.exception_address - 16, 32), "") << "no code around " << d.exception_address;
    for (const auto& m : d.modules) {
        if (m.path.rfind(overlay + L"\\", 0) != 0 || d.exception_address < m.base ||
            d.exception_address - m.base >= m.size)
            continue;
        const FileIdentity file = ReadFileIdentity(m.path);
        // A relocated image differs from its file in every absolute address.
        if (file.image_base != m.base) continue;
        const std::string in_file =
            file.at_rva(static_cast<std::uint32_t>(d.exception_address - m.base), 16);
        ASSERT_EQ(in_file.size(), 16u);
        EXPECT_EQ(d.Bytes(d.exception_address, 16), in_file);
    }
}

struct GameRun {
    int exit_code = -1;
    std::vector<std::string> lines;
    // Every line: gtest's printer shortens a long list, and the report's
    // rows come last.
    std::string Dump() const {
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        return text;
    }
};

// korvhost run of the sample game; once korvhost has reported the crash (or,
// with `until`, printed that line) the game is closed as a user would, if
// it still runs.
// The waits end with their event; one that runs out says which it was.
GameRun RunGame(const std::vector<std::wstring>& args, const std::string& until) {
    Child host(KorvHost(), args);
    GameRun r;
    if (host.WaitForLine(until)) {
        CloseWindowsOf(GamePid(host.lines()));
        EXPECT_TRUE(host.WaitForLine("korvhost: summary: "))
            << "korvhost printed no summary after the game's window was closed: the game did not end";
    } else {
        ADD_FAILURE() << "korvhost ended without printing \"" << until << "\"";
    }
    r.exit_code = host.Finish();
    r.lines = host.lines();
    return r;
}

}  // namespace

TEST(KorvhostCrash, NamesTheModuleTheCallAndTheKeyAndKeepsADump) {
    struct Case {
        const char* what;
        const wchar_t* crash;  // KORV_FIX_CRASH
        bool ext;              // crashext.dll is extension module 1
        bool fake_loader;      // the stand-in loader instead of the real one
        DWORD code;
        std::wstring module;
        std::vector<std::string> lines;  // each within a line; {o} is the overlay folder
        // In the 32-bit stage's sample: a fault inside a call the loader
        // makes, under the system's loader lock in a DllMain, and a foreign
        // exception crossing the loader's frames (which the 32-bit build
        // unwinds with its own tables) each differ by machine.
        bool machine = false;
    };
    const std::string av = "access violation writing address 0x0 (0xC0000005)";
    const Case cases[] = {
        {"daz_HookD3D writes to address 0", L"daz_HookD3D", false, false, EXCEPTION_ACCESS_VIOLATION, L"hzhd3d9.dll",
         {"korvhost: crashed in hzhd3d9.dll+0x", "(daz_HookD3D+0x", av,
          "korvhost: call in progress: daz_HookD3D",
          "  module:              {o}\\hzhd3d9.dll: the draw module, brought in by hzhd3d9 in daz_config.ini [hzhcfg]",
          "  what to do:          remove hzhd3d9.dll (hzhd3d9 in daz_config.ini [hzhcfg]) from the installation",
          // The loader made the call: its return address is on the stack,
          // walked or (x86 code without frame pointers) found by a scan.
          "  stack:               #0 hzhd3d9.dll+0x", "KorvantisLoader.dll+0x",
          // LoadLibraryW failed only because the crash ended it.
          "  loader:              placement interrupted by the crash in hzhd3d9.dll (LoadLibraryW of the loader "
          "returned error ",
          "  outcome:             the game crashed in the draw module hzhd3d9.dll; the game ran on after it and ended "
          "with exit code 0 (exit code 1)"},
         kMachineDependent},
        {"an extension module's DllMain writes to address 0", L"dllmain:crashext.dll", true, false,
         EXCEPTION_ACCESS_VIOLATION, L"crashext.dll",
         {"korvhost: crashed in crashext.dll+0x", av,
          "korvhost: call in progress: DllMain of crashext.dll, while the loader loaded it",
          "  module:              {o}\\crashext.dll: the extension module, brought in by hzhd3d",
          "_ext_dll1 in daz_config.ini [hzhcfg]", "the game crashed in the extension module crashext.dll",
          "korvhost: the game goes on after that crash"},
         kMachineDependent},
        {"a thread of the draw module faults a second later", L"thread", false, false, EXCEPTION_ACCESS_VIOLATION,
         L"hzhd3d9.dll",
         {"korvhost: crashed in hzhd3d9.dll+0x", av + ", thread ", ", not handled by the game",
          "korvhost: call in progress: none: the loader was not calling into it",
          "  module:              {o}\\hzhd3d9.dll: the draw module, brought in by hzhd3d9 in daz_config.ini [hzhcfg]",
          "the game crashed in the draw module hzhd3d9.dll"}},
        {"a C++ exception leaves daz_SetRenderServerMode", L"throw:daz_SetRenderServerMode", false, false, 0xE06D7363,
         L"hzhd3d9.dll",
         {"korvhost: crashed in hzhd3d9.dll+0x", "C++ exception (Visual C++) not caught (0xE06D7363)",
          "korvhost: call in progress: daz_SetRenderServerMode",
          "the game crashed in the draw module hzhd3d9.dll"},
         kMachineDependent},
        {"the loader itself crashes while it is placed", L"loader", false, true, EXCEPTION_ACCESS_VIOLATION,
         L"KorvantisLoader.dll",
         {"korvhost: crashed in KorvantisLoader.dll+0x", av, "  module:              {o}\\KorvantisLoader.dll: the Korvantis loader itself",
          "  what to do:          a fault of the Korvantis loader itself: report it with the dump",
          "  outcome:             the game crashed in the Korvantis loader itself"}},
    };
    // The report's walk must leave the modules' own debug information
    // unread: 32-bit Wine's dbghelp faulted in it on every report ("Got a
    // page fault while loading symbols") and once left korvhost's heap
    // corrupt. Its messages are asked for; on Windows the variable is inert.
    ScopedEnv dbghelp_errors(L"WINEDEBUG", L"-all,err+dbghelp,err+dbghelp_msc,err+dbghelp_dwarf");
    for (const Case& c : cases) {
        if (!RunsHere(c.machine)) continue;
        SCOPED_TRACE(c.what);
        ScopedEnv crash(L"KORV_FIX_CRASH", c.crash);
        Installation inst(c.fake_loader ? Fixture(L"fakeloader\\KorvantisLoader.dll") : LoaderDll(), c.ext);
        const GameRun r = RunGame({L"run", SampleGame(), L"--loader", inst.loader(), L"--dump-dir", inst.dumps},
                              "korvhost: crashed in ");
        EXPECT_EQ(r.exit_code, 1) << r.Dump();
        for (std::string line : c.lines) {
            const size_t at = line.find("{o}");
            if (at != std::string::npos) line.replace(at, 3, Narrow(inst.overlay));
            EXPECT_TRUE(Has(r.lines, line)) << line << "\n" << r.Dump();
        }
        EXPECT_TRUE(Has(r.lines, "  stack:               #0 ")) << r.Dump();
        EXPECT_FALSE(Has(r.lines, "not placed")) << r.Dump();
        EXPECT_FALSE(Has(r.lines, "while loading symbols")) << r.Dump();

        const std::string dump = After(r.lines, "korvhost: dump: ");
        ASSERT_EQ(dump.rfind(Narrow(inst.dumps) + "\\", 0), 0u) << r.Dump();
        EXPECT_TRUE(Has(r.lines, "  dump:                " + dump)) << r.Dump();
        // Which writer made it, on this machine (dbghelp's where it finishes
        // and its dump is complete).
        const std::string writer = After(r.lines, "korvhost: dump written by ");
        EXPECT_NE(writer, "") << r.Dump();
        std::cout << c.what << ": dump written by " << writer << "\n";
        CheckDump(Widen(dump), c.code, c.module, inst.overlay);
    }
}

// Without --dump-dir the dump goes beside the loader's loader.log.
TEST(KorvhostCrash, DumpGoesBesideTheLoaderLogByDefault) {
    ScopedEnv crash(L"KORV_FIX_CRASH", L"daz_HookD3D");
    Installation inst(LoaderDll(), false);
    const GameRun r = RunGame({L"run", SampleGame(), L"--loader", inst.loader()}, "korvhost: crashed in ");
    EXPECT_EQ(r.exit_code, 1) << r.Dump();
    const std::wstring dump = Widen(After(r.lines, "korvhost: dump: "));
    const std::wstring folder = dump.substr(0, dump.find_last_of(L'\\') + 1);
    EXPECT_FALSE(folder.empty()) << r.Dump();
    EXPECT_TRUE(FileExists(folder + L"loader.log")) << Narrow(dump);
    EXPECT_EQ(ReadMinidump(dump).problem, "") << Narrow(dump);
    RemovePath(dump);
}

// Exceptions the game raises and handles itself, before and while the loader
// is placed and afterwards, are its own business.
TEST(KorvhostCrash, AGameThatHandlesItsOwnExceptionsGetsNoReport) {
    Installation inst(LoaderDll(), false);
    const GameRun r = RunGame({L"run", SampleGame(), L"--loader", inst.loader(), L"--dump-dir", inst.dumps, L"--",
                           L"--handled-faults"},
                          "korvhost: loader placed: ");
    EXPECT_EQ(r.exit_code, 0) << r.Dump();
    EXPECT_TRUE(Has(r.lines, "raised and handled an exception of its own")) << r.Dump();
    EXPECT_FALSE(Has(r.lines, "crashed in")) << r.Dump();
    EXPECT_FALSE(Has(r.lines, "korvhost: dump: ")) << r.Dump();
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileW((inst.dumps + L"\\*.dmp").c_str(), &found);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE) << Narrow(found.cFileName);
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
}

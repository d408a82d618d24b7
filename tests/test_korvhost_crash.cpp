// korvhost run when a module crashes the game: the report names the module,
// where it crashed, the call the loader had in progress and the key that
// brought the module in, and the minidump it writes holds the exception and
// that module. A game that handles its own exceptions gets no report.
#include <windows.h>
#include <dbghelp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/files.h"
#include "harness/journal.h"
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
        CopyInto(Fixture(L"draw\\draw.dll"), overlay + L"\\hzhd3d9.dll");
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

// What a minidump holds, read from its streams as a dump reader does.
struct DumpContents {
    std::string problem;  // empty when the file is a readable dump
    bool has_exception = false;
    DWORD exception_code = 0;
    DWORD exception_thread = 0;
    std::vector<std::wstring> modules;  // full paths from the module list
};

template <class T>
bool At(const std::string& bytes, std::size_t offset, T* out) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(out, bytes.data() + offset, sizeof(T));
    return true;
}

DumpContents ReadDump(const std::wstring& path) {
    DumpContents d;
    const std::string bytes = ReadTextFile(path);
    MINIDUMP_HEADER header{};
    if (!At(bytes, 0, &header)) {
        d.problem = "no minidump header (" + std::to_string(bytes.size()) + " bytes)";
        return d;
    }
    if (bytes.compare(0, 4, "MDMP") != 0 || header.Signature != 0x504D444Du) {
        d.problem = "no MDMP signature";
        return d;
    }
    for (ULONG i = 0; i < header.NumberOfStreams; ++i) {
        MINIDUMP_DIRECTORY dir{};
        if (!At(bytes, header.StreamDirectoryRva + i * sizeof(dir), &dir)) {
            d.problem = "stream directory runs past the end";
            return d;
        }
        if (dir.StreamType == ExceptionStream) {
            MINIDUMP_EXCEPTION_STREAM ex{};
            if (!At(bytes, dir.Location.Rva, &ex)) {
                d.problem = "exception stream runs past the end";
                return d;
            }
            d.has_exception = true;
            d.exception_code = ex.ExceptionRecord.ExceptionCode;
            d.exception_thread = ex.ThreadId;
        } else if (dir.StreamType == ModuleListStream) {
            ULONG32 count = 0;
            if (!At(bytes, dir.Location.Rva, &count)) {
                d.problem = "module list runs past the end";
                return d;
            }
            for (ULONG32 m = 0; m < count; ++m) {
                MINIDUMP_MODULE module{};
                ULONG32 name_bytes = 0;
                const std::size_t at = dir.Location.Rva + sizeof(ULONG32) + m * sizeof(MINIDUMP_MODULE);
                if (!At(bytes, at, &module) || !At(bytes, module.ModuleNameRva, &name_bytes) ||
                    bytes.size() - module.ModuleNameRva - sizeof(ULONG32) < name_bytes) {
                    d.problem = "module " + std::to_string(m) + " runs past the end";
                    return d;
                }
                std::wstring name(name_bytes / sizeof(wchar_t), L'\0');
                std::memcpy(&name[0], bytes.data() + module.ModuleNameRva + sizeof(ULONG32), name.size() * sizeof(wchar_t));
                d.modules.push_back(name);
            }
        }
    }
    return d;
}

bool ListsModule(const DumpContents& d, const std::wstring& file_name) {
    for (const auto& m : d.modules) {
        const auto slash = m.find_last_of(L"\\/");
        const std::wstring name = slash == std::wstring::npos ? m : m.substr(slash + 1);
        if (::CompareStringOrdinal(name.c_str(), -1, file_name.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
    }
    return false;
}

struct GameRun {
    int exit_code = -1;
    std::vector<std::string> lines;
    std::string Dump() const { return ::testing::PrintToString(lines); }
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
          "  outcome:             the game crashed in the draw module hzhd3d9.dll (exit code 1)"},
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

        const std::string dump = After(r.lines, "korvhost: dump: ");
        ASSERT_EQ(dump.rfind(Narrow(inst.dumps) + "\\", 0), 0u) << r.Dump();
        EXPECT_TRUE(Has(r.lines, "  dump:                " + dump)) << r.Dump();
        const DumpContents d = ReadDump(Widen(dump));
        ASSERT_EQ(d.problem, "") << dump;
        EXPECT_TRUE(d.has_exception);
        EXPECT_EQ(d.exception_code, c.code);
        EXPECT_NE(d.exception_thread, 0u);
        EXPECT_TRUE(ListsModule(d, c.module)) << ::testing::PrintToString(d.modules);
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
    EXPECT_EQ(ReadDump(dump).problem, "") << Narrow(dump);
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

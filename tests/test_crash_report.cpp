// Crash-report set-up in a host process: the product string from the host's
// file name and the loader's version, the three calls and where they stop,
// and the order in which the report libraries come and go around the loader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/journal.h"
#include "harness/temp_dir.h"
#include "util/file_version.h"

using namespace korvtest;

namespace {

using Lines = std::vector<std::string>;

Lines CallsOnly(const Lines& lines) {
    Lines out;
    for (const auto& l : lines)
        if (l != "attach" && l != "detach") out.push_back(l);
    return out;
}

// The version text the loader reads from its own file ("" when it has none).
std::string VersionOf(const std::wstring& file) {
    std::wstring v;
    return GetFileVersionString(file, v) ? Narrow(v) : std::string();
}

// A host executable under a chosen name in its own folder (also the current
// folder), the loader at <dir>\L\B with the chosen report libraries beside it.
struct CrashHost {
    TempDir dir;
    std::wstring game = dir / L"game";
    std::wstring loader_dir = dir / L"L\\B";
    std::wstring loader = loader_dir + L"\\KorvantisLoader.dll";
    std::wstring exe;

    bool Prepare(const std::wstring& exe_name, const std::wstring& loader_build,
                 const std::vector<std::wstring>& libraries) {
        exe = game + L"\\" + exe_name;
        if (!MakeDirs(game + L"\\instCRT") || !MakeDirs(loader_dir) || !CopyInto(HostExe(), exe) ||
            !CopyInto(loader_build, loader) ||
            !CopyInto(Fixture(L"report\\instCRT\\instCRT.dll"), game + L"\\instCRT\\instCRT.dll"))
            return false;
        for (const auto& lib : libraries) {
            const std::wstring name = lib.substr(lib.find_last_of(L'\\') + 1);
            if (!CopyInto(Fixture(lib), loader_dir + L"\\" + name)) return false;
        }
        return true;
    }
    HostResult Run(std::vector<std::wstring> before = {}) const {
        before.push_back(L"loader");
        before.push_back(loader);
        before.push_back(L"free");
        return RunHost(before, exe, game);
    }
};

std::wstring NoVersionLoader() { return TestBin() + L"\\loader-noversion\\KorvantisLoader.dll"; }

}  // namespace

// The product string is the host's file name up to its first dot, "-VEZ-" and
// the loader's file version; "InitializeEx" gets the loader's folder, and only
// a non-zero result lets the custom file and the product version follow.
TEST(CrashReport, SetUpCallsFollowTheLibraryAndTheHostName) {
    struct Case {
        const char* what;
        std::wstring exe_name;
        std::wstring library;              // fixture of debug_report.dll, "" for none
        const wchar_t* init_result;        // KORV_FIX_InitializeEx
        std::string product_stem;          // product before "-VEZ-"
        std::vector<const char*> calls;    // which of the three calls are made
    };
    const std::wstring full = L"report\\debug_report.dll";
    const std::vector<Case> cases = {
        {"several dots", L"a.b.exe", full, L"1", "a", {"InitializeEx", "AddCustomReportFileA", "SetProductVerW"}},
        {"no dot", L"game", full, L"1", "game", {"InitializeEx", "AddCustomReportFileA", "SetProductVerW"}},
        {"spaces", L"League of Legends.exe", full, L"1", "League of Legends",
         {"InitializeEx", "AddCustomReportFileA", "SetProductVerW"}},
        {"InitializeEx gives 0", L"a.b.exe", full, L"0", "a", {"InitializeEx"}},
        {"InitializeEx missing", L"a.b.exe", L"report_noinit\\debug_report.dll", L"1", "a", {}},
        {"AddCustomReportFileA missing", L"a.b.exe", L"report_nofile\\debug_report.dll", L"1", "a",
         {"InitializeEx", "SetProductVerW"}},
        {"library absent", L"a.b.exe", L"", L"1", "a", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CrashHost host;
        ASSERT_TRUE(host.Prepare(c.exe_name, LoaderDll(),
                                 c.library.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.library}));
        Journal journal(host.dir);
        ScopedEnv init(L"KORV_FIX_InitializeEx", c.init_result);
        const HostResult r = host.Run();
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.value("loader"), "1");

        const std::string product = c.product_stem + "-VEZ-" + VersionOf(host.loader);
        Lines expected;
        for (const std::string call : c.calls) {
            if (call == "InitializeEx") expected.push_back("InitializeEx|" + Narrow(host.loader_dir) + "|" + product);
            if (call == "AddCustomReportFileA") expected.push_back("AddCustomReportFileA|" + Narrow(host.game) + "\\CEGUI.log");
            if (call == "SetProductVerW") expected.push_back("SetProductVerW|" + product);
        }
        const Lines journaled = journal.calls_of("debug_report.dll");
        EXPECT_EQ(CallsOnly(journaled), expected);
        if (!c.library.empty()) {
            // Kept for the factory's life, freed when it goes.
            EXPECT_EQ(journaled, [&] {
                Lines l = {"attach"};
                l.insert(l.end(), expected.begin(), expected.end());
                l.push_back("detach");
                return l;
            }());
        }
        // The loader starts whatever the set-up did.
        EXPECT_TRUE(r.has_line("DBG: DAZ: load module path is " + Narrow(host.loader_dir)));
    }
}

// A loader whose version resource cannot be read ends the product in "-VEZ-".
TEST(CrashReport, LoaderWithoutVersionEndsTheProductInVez) {
    CrashHost host;
    ASSERT_TRUE(host.Prepare(L"a.b.exe", NoVersionLoader(), {L"report\\debug_report.dll"}));
    ASSERT_EQ(VersionOf(host.loader), "");
    Journal journal(host.dir);
    const HostResult r = host.Run();
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(CallsOnly(journal.calls_of("debug_report.dll")),
              (Lines{"InitializeEx|" + Narrow(host.loader_dir) + "|a-VEZ-",
                     "AddCustomReportFileA|" + Narrow(host.game) + "\\CEGUI.log", "SetProductVerW|a-VEZ-"}));
}

// The whole reporting life of one allowed start, as the two journals see it:
// the crash-report library first, then the statistics library with its count
// and environment report; at detach the statistics wrapper goes before the
// factory and its crash-report wrapper, and the shared runtime goes last.
TEST(CrashReport, ReportLibrariesComeAndGoInStartUpAndDetachOrder) {
    CrashHost host;
    ASSERT_TRUE(host.Prepare(L"Game.exe", LoaderDll(), {L"report\\debug_report.dll", L"report\\vexto_report.dll"}));
    Journal journal(host.dir);
    ScopedEnv overrides(L"WINEDLLOVERRIDES", L"d3d9=n");
    const HostResult r = host.Run({L"load", Fixture(L"report_d3d\\d3d9.dll")});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.value("loader"), "1");

    const std::string product = "Game-VEZ-" + VersionOf(host.loader);
    Lines got;
    for (const auto& l : journal.lines())
        if (l.rfind("d3d9.dll|", 0) != 0) got.push_back(l);
    ASSERT_GE(got.size(), 8u) << ::testing::PrintToString(got);
    // The environment report's value is checked in the statistics tests; here
    // it only has to be the d3d9 one.
    const std::string value_prefix = "vexto_report.dll|AddKeyValueById|7|value|d9ver=";
    for (auto& l : got)
        if (l.rfind(value_prefix, 0) == 0) l = value_prefix + "...";
    EXPECT_EQ(got, (Lines{"instCRT.dll|attach",
                          "debug_report.dll|attach",
                          "debug_report.dll|InitializeEx|" + Narrow(host.loader_dir) + "|" + product,
                          "debug_report.dll|AddCustomReportFileA|" + Narrow(host.game) + "\\CEGUI.log",
                          "debug_report.dll|SetProductVerW|" + product,
                          "vexto_report.dll|attach",
                          "vexto_report.dll|Vexto_Count|hook_load|2",
                          "vexto_report.dll|GetReportDataId|7",
                          "vexto_report.dll|AddKeyValueById|7|name|d3d_sys_env",
                          value_prefix + "...",
                          "vexto_report.dll|AddKeyValueById|7|distinct|0",
                          "vexto_report.dll|MakeMd5Code|7|innerqzcount",
                          "vexto_report.dll|SendReportData|7",
                          "vexto_report.dll|detach",
                          "debug_report.dll|detach",
                          "instCRT.dll|detach"}));
}

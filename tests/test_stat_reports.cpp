// Statistics: the report record and its failure paths (in this process), the
// "d3d_sys_env" text, the narrow conversion it goes through, and in a host
// process the "hook_load" count by the Direct3D runtime already loaded and the
// report of a refused load.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/journal.h"
#include "harness/temp_dir.h"
#include "report/sinterface.h"
#include "report/stat_report.h"
#include "util/file_version.h"
#include "util/os_description.h"
#include "util/strconv.h"

using namespace korvtest;

namespace {

using Lines = std::vector<std::string>;

std::wstring PathWith(const std::wstring& folder) {
    wchar_t buf[32768] = {};
    ::GetEnvironmentVariableW(L"PATH", buf, 32767);
    return folder.empty() ? std::wstring(buf) : folder + L";" + buf;
}

std::wstring FixtureDir(const std::wstring& sub) { return TestBin() + L"\\fixtures\\" + sub; }

// The five calls of a report after "GetReportDataId", all on `id`.
Lines ReportCalls(int id, const std::string& name, const std::string& value) {
    const std::string i = std::to_string(id);
    return {"GetReportDataId|" + i,
            "AddKeyValueById|" + i + "|name|" + name,
            "AddKeyValueById|" + i + "|value|" + value,
            "AddKeyValueById|" + i + "|distinct|0",
            "MakeMd5Code|" + i + "|innerqzcount",
            "SendReportData|" + i};
}

Lines Without(Lines lines, const std::string& prefix) {
    Lines out;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) != 0) out.push_back(l);
    return out;
}

Lines CallsOnly(const Lines& lines) {
    Lines out;
    for (const auto& l : lines)
        if (l != "attach" && l != "detach") out.push_back(l);
    return out;
}

// Every value of "<key> = <value>" lines, in order.
Lines ValuesOf(const HostResult& r, const std::string& key) {
    Lines out;
    for (const auto& line : r.out)
        if (line.rfind(key + " = ", 0) == 0) out.push_back(line.substr(key.size() + 3));
    return out;
}

std::wstring OsDescription() {
    wchar_t os[512] = {};
    GetOsDescription(os, 512);
    os[511] = L'\0';
    return os;
}

// What the version part of "d3d_sys_env" must read for a runtime file.
std::wstring VersionOrZeros(const std::wstring& path) {
    std::wstring v;
    return GetFileVersionString(path, v) && !v.empty() ? v : L"0.0.0.0";
}

std::wstring SystemFile(const wchar_t* name) {
    wchar_t dir[260] = {};
    ::GetSystemDirectoryW(dir, 260);
    return std::wstring(dir) + L"\\" + name;
}

// The "d3d_sys_env" value as the statistics library must receive it.
std::string ExpectedD3dValue(int generation) {
    const std::wstring runtime = SystemFile(generation == 11 ? L"d3d11.dll" : L"d3d9.dll");
    const std::wstring text =
        (generation == 11 ? L"d11ver=" : L"d9ver=") + VersionOrZeros(runtime) + L"|system=" + OsDescription();
    return ToNarrowString(text, 0);
}

}  // namespace

// The refusal report through the statistics library, in this process: one
// record on the id the library hands out, or nothing at all without an id.
TEST(StatReport, NoneLoadReportSendsOneRecordOnOneId) {
    struct Case {
        const char* what;
        const wchar_t* library_dir;  // nullptr: no statistics library anywhere
        const wchar_t* id;           // the id the library hands out
        Lines expected;
    };
    const Lines full = ReportCalls(9001, "none_load_cnt", "1");
    const std::vector<Case> cases = {
        {"complete library", L"report", L"9001", full},
        {"GetReportDataId gives 0", L"report", L"0", {"GetReportDataId|0"}},
        {"GetReportDataId missing", L"report_noid", L"9001", {}},
        {"MakeMd5Code missing: the calls around it are made", L"report_nomd5", L"9001",
         Without(full, "MakeMd5Code|")},
        {"library absent", nullptr, L"9001", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Journal journal(dir);
        ScopedEnv id(L"KORV_FIX_GetReportDataId", c.id);
        ScopedEnv path(L"PATH", PathWith(c.library_dir ? FixtureDir(c.library_dir) : L""));
        ASSERT_EQ(g_pStatReport, nullptr);

        sinterface::vextoreport::simple_interface* report = SendNoneLoadReport();
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report, g_pStatReport);
        EXPECT_EQ(report->is_loaded(), c.library_dir ? 1 : 0);
        EXPECT_EQ(CallsOnly(journal.calls_of("vexto_report.dll")), c.expected);
        DestroyStatReport();
    }
}

TEST(StatReport, NoneLoadReportUsesAnExistingWrapper) {
    TempDir dir;
    Journal journal(dir);
    ScopedEnv path(L"PATH", PathWith(FixtureDir(L"report")));
    g_pStatReport = new sinterface::vextoreport::simple_interface("vexto_report.dll");
    sinterface::vextoreport::simple_interface* before = g_pStatReport;
    EXPECT_EQ(SendNoneLoadReport(), before);
    EXPECT_EQ(g_pStatReport, before);
    DestroyStatReport();
    EXPECT_EQ(journal.calls_of("vexto_report.dll"), [] {
        Lines l = {"attach"};
        for (const auto& c : ReportCalls(7, "none_load_cnt", "1")) l.push_back(c);
        l.push_back("detach");
        return l;
    }());
}

// Counting needs a wrapper whose library is loaded; otherwise nothing happens.
TEST(StatReport, CountReachesTheLibraryOnlyWhenItIsLoaded) {
    TempDir dir;
    Journal journal(dir);
    CountStatEvent(nullptr, "hook_run", 1);
    {
        ScopedEnv path(L"PATH", PathWith(L""));
        sinterface::vextoreport::simple_interface absent("vexto_report.dll");
        CountStatEvent(&absent, "hook_run", 1);
    }
    {
        ScopedEnv path(L"PATH", PathWith(FixtureDir(L"report")));
        sinterface::vextoreport::simple_interface present("vexto_report.dll");
        CountStatEvent(&present, "daz_fail", 126);
    }
    EXPECT_EQ(journal.calls(), (Lines{"vexto_report.dll|Vexto_Count|daz_fail|126"}));
}

// The version part comes from the runtime file's version resource, "0.0.0.0"
// when it has none or is missing; the pieces follow each other without
// separators of their own.
TEST(StatReport, D3dSysEnvTextWithoutVersionReadsZeros) {
    EXPECT_EQ(MakeD3dSysEnvText(11, FixtureDir(L"report_runtime\\runtime_none.dll")),
              L"d11ver=0.0.0.0|system=" + OsDescription());
    EXPECT_EQ(MakeD3dSysEnvText(9, FixtureDir(L"report_runtime\\no-such-runtime.dll")),
              L"d9ver=0.0.0.0|system=" + OsDescription());
}

// Needs the real version reading (GetFileVersionString).
TEST(StatReport, D3dSysEnvTextCarriesTheRuntimeVersion) {
    const std::wstring runtime = FixtureDir(L"report_runtime\\runtime_known.dll");
    EXPECT_EQ(MakeD3dSysEnvText(9, runtime), L"d9ver=9.29.952.3111|system=" + OsDescription());
    EXPECT_EQ(MakeD3dSysEnvText(11, runtime), L"d11ver=9.29.952.3111|system=" + OsDescription());
}

// The conversion asks for the room it needs: a fixed two bytes per UTF-16
// unit loses the whole text where characters take more. UTF-7 spends five
// bytes on a lone accented letter ("+AOk-"); GB18030 is not available here.
TEST(StatReport, NarrowConversionMakesRoomForLongCharacters) {
    struct Case {
        const char* what;
        UINT code_page;
        std::wstring text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty", 65001, L"", ""},
        {"UTF-8, three bytes a unit", 65001, L"\u4e2d\u6587\u4e2d\u6587",
         "\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87"},
        {"UTF-8, surrogate pair", 65001, L"v\U0001F600", "v\xf0\x9f\x98\x80"},
        {"UTF-7, five bytes for one unit", 65000, L"\u00e9", "+AOk-"},
        {"UTF-7, accents between plain letters", 65000, L"a\u00e9b\u00e8c\u00e0", "a+AOk-b+AOg-c+AOA-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToNarrowString(c.text, c.code_page), c.bytes);
        EXPECT_EQ(ToNarrowString(c.text.c_str(), c.code_page), c.bytes);
        EXPECT_EQ(ToWideString(c.bytes.c_str(), c.code_page), c.text);
    }
    EXPECT_EQ(ToNarrowString(static_cast<const wchar_t*>(nullptr), 65001), "");
}

namespace {

// A host with its own folder (cwd), the loader two levels below a temp folder
// and the report libraries beside the loader, where the factory's search path
// change makes them found.
struct HostSetup {
    TempDir dir;
    std::wstring game = dir / L"game";
    std::wstring loader_dir = dir / L"L\\B";
    std::wstring loader = loader_dir + L"\\KorvantisLoader.dll";

    bool Prepare(const std::wstring& vexto_fixture) {
        return MakeDirs(game + L"\\instCRT") && MakeDirs(loader_dir) && CopyInto(LoaderDll(), loader) &&
               CopyInto(Fixture(L"report\\instCRT\\instCRT.dll"), game + L"\\instCRT\\instCRT.dll") &&
               (vexto_fixture.empty() || CopyInto(Fixture(vexto_fixture), loader_dir + L"\\vexto_report.dll"));
    }
};

}  // namespace

// Which Direct3D runtime the host has loaded decides the "hook_load" value and
// which environment report follows: d3d11 wins over d3d9, neither sends none.
TEST(StatReportHost, HookLoadCountsTheLoadedRuntimeAndReportsItsEnvironment) {
    struct Case {
        const char* what;
        std::vector<const wchar_t*> runtimes;
        int count;
        int generation;  // 0: no environment report
    };
    const std::vector<Case> cases = {
        {"d3d11 and d3d9", {L"d3d9.dll", L"d3d11.dll"}, 3, 11},
        {"d3d11", {L"d3d11.dll"}, 3, 11},
        {"d3d9", {L"d3d9.dll"}, 2, 9},
        {"neither", {}, 1, 0},
    };
    ScopedEnv overrides(L"WINEDLLOVERRIDES", L"d3d9,d3d11=n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostSetup host;
        ASSERT_TRUE(host.Prepare(L"report\\vexto_report.dll"));
        Journal journal(host.dir);
        std::vector<std::wstring> args;
        for (const wchar_t* runtime : c.runtimes) {
            args.push_back(L"load");
            args.push_back(FixtureDir(std::wstring(L"report_d3d\\") + runtime));
        }
        for (const wchar_t* a : {L"loader", host.loader.c_str(), L"free"}) args.push_back(a);
        const HostResult r = RunHost(args, HostExe(), host.game);
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.value("loader"), "1");
        for (size_t i = 0; i + 1 < args.size(); i += 2) {
            if (args[i] == L"load") {
                EXPECT_EQ(r.value("load " + Narrow(args[i + 1])), "1");
            }
        }

        // Loaded once, counted, reported on, freed at detach.
        Lines expected = {"attach", "Vexto_Count|hook_load|" + std::to_string(c.count)};
        if (c.generation != 0) {
            for (const auto& l : ReportCalls(7, "d3d_sys_env", ExpectedD3dValue(c.generation))) expected.push_back(l);
        }
        expected.push_back("detach");
        EXPECT_EQ(journal.calls_of("vexto_report.dll"), expected);
    }
}

// The statistics library missing: nothing is counted, the launcher starts.
TEST(StatReportHost, MissingLibraryCountsNothingAndStartsTheLauncher) {
    HostSetup host;
    ASSERT_TRUE(host.Prepare(L""));
    Journal journal(host.dir);
    const HostResult r = RunHost({L"loader", host.loader, L"free"}, HostExe(), host.game);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.value("loader"), "1");
    EXPECT_TRUE(journal.calls().empty()) << ::testing::PrintToString(journal.lines());
    EXPECT_TRUE(r.has_line("DBG: DAZ: load module path is " + Narrow(host.loader_dir))) << ::testing::PrintToString(r.out);
}

// Needs load control: a second start of the same loader version is refused.
// The refusal sends "none_load_cnt" through a statistics wrapper made for it
// (found in the host's own folder: the search path is not extended for a
// refused start), starts nothing else, and the wrapper goes at detach.
TEST(StatReportHost, RefusedLoadSendsNoneLoadReportAndReleasesItAtDetach) {
    HostSetup host;
    ASSERT_TRUE(host.Prepare(L""));
    const std::wstring exe = host.game + L"\\game.exe";
    ASSERT_TRUE(CopyInto(HostExe(), exe));
    ASSERT_TRUE(CopyInto(Fixture(L"report\\vexto_report.dll"), host.game + L"\\vexto_report.dll"));
    ASSERT_TRUE(CopyInto(Fixture(L"common\\Common.dll"), host.dir / L"L\\Common.dll"));
    ASSERT_TRUE(MakeDirs(host.loader_dir + L"\\config"));
    const std::wstring ini = host.loader_dir + L"\\config\\loadcontrol.ini";
    const std::string ini_text = "[loadconfig]\r\nversion=" + LoaderVersion() + "\r\nloadcount=1\r\n";
    ASSERT_TRUE(WriteTextFile(ini, ini_text));
    Journal journal(host.dir);

    const HostResult r = RunHost({L"loader", host.loader, L"call", L"Destroy", L"call", L"GetHzhd3dModule", L"call",
                                  L"RestartHook", L"handle", L"vexto_report.dll", L"free", L"handle",
                                  L"vexto_report.dll", L"handle", L"instCRT.dll"},
                                 exe, host.game);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.value("loader"), "1");
    EXPECT_EQ(r.value("call Destroy"), "0");
    EXPECT_EQ(r.value("call GetHzhd3dModule"), "0");
    EXPECT_EQ(r.value("call RestartHook"), "0");
    EXPECT_EQ(r.value("free"), "1");
    // Kept while the loader is attached, gone after its detach.
    const Lines handles = ValuesOf(r, "handle vexto_report.dll");
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_NE(handles[0], "0");
    EXPECT_EQ(handles[1], "0");
    EXPECT_EQ(r.value("handle instCRT.dll"), "0");

    Lines expected = {"instCRT.dll|attach", "vexto_report.dll|attach"};
    for (const auto& l : ReportCalls(7, "none_load_cnt", "1")) expected.push_back("vexto_report.dll|" + l);
    expected.push_back("vexto_report.dll|detach");
    expected.push_back("instCRT.dll|detach");
    EXPECT_EQ(journal.lines(), expected);  // no Common.dll: the launcher never started
    EXPECT_EQ(ReadTextFile(ini), ini_text);
    EXPECT_FALSE(FileExists(host.loader_dir + L"\\flag"));
    for (const auto& line : r.daz()) EXPECT_EQ(line.find("load module path"), std::string::npos) << line;
}

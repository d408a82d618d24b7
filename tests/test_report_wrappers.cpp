// The report-library wrapper, in this process: the runtime support library is
// loaded first, from "instCRT" in the folder the library's name resolves to;
// the library itself by the name as given; entries are called by name, and a
// missing library or entry is a quiet 0; both are freed, the library first.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "harness/files.h"
#include "harness/journal.h"
#include "harness/temp_dir.h"
#include "korvantis/module_api.h"
#include "report/sinterface.h"

using namespace korvtest;
namespace api = korv::api;

namespace {

std::wstring ModulePath(HMODULE module) {
    wchar_t path[1024] = {};
    if (module == nullptr) return L"";
    ::GetModuleFileNameW(module, path, 1023);
    return path;
}

// The current folder for one test; restored before the TempDir goes.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::wstring& dir) {
        wchar_t old[1024] = {};
        ::GetCurrentDirectoryW(1023, old);
        old_ = old;
        ok_ = ::SetCurrentDirectoryW(dir.c_str()) != 0;
    }
    ~ScopedCwd() { ::SetCurrentDirectoryW(old_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::wstring old_;
    bool ok_ = false;
};

// The library search path with `folder` in front (or unchanged when empty).
std::wstring PathWith(const std::wstring& folder) {
    wchar_t buf[32768] = {};
    ::GetEnvironmentVariableW(L"PATH", buf, 32767);
    return folder.empty() ? std::wstring(buf) : folder + L";" + buf;
}

std::wstring ReportFixtureDir() { return TestBin() + L"\\fixtures\\report"; }

bool PlaceRuntime(const std::wstring& folder) {
    return MakeDirs(folder + L"\\instCRT") &&
           CopyInto(Fixture(L"report\\instCRT\\instCRT.dll"), folder + L"\\instCRT\\instCRT.dll");
}

}  // namespace

// Where the runtime support library is looked for follows the library's name:
// a bare name resolves into the current folder, a relative or absolute path
// into its own folder. The library is loaded by the name exactly as given, so
// a bare name goes through the library search order (here: PATH).
TEST(ReportWrapper, RuntimeComesFromTheFolderTheNameResolvesToAndIsFreedLast) {
    struct Case {
        const char* what;
        std::string name;             // as passed to the wrapper; "<dir>" is the temp folder
        std::wstring runtime_folder;  // under the temp folder
        std::wstring library_folder;  // "" = the fixture folder on PATH
    };
    const std::vector<Case> cases = {
        {"bare name: current folder, library through the search path", "vexto_report.dll", L"game", L""},
        {"relative path", "sub\\vexto_report.dll", L"game\\sub", L"game\\sub"},
        {"absolute path", "<dir>\\abs\\vexto_report.dll", L"abs", L"abs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Journal journal(dir);
        ASSERT_TRUE(MakeDirs(dir / L"game"));
        ASSERT_TRUE(PlaceRuntime(dir / c.runtime_folder));
        std::wstring library_path = ReportFixtureDir() + L"\\vexto_report.dll";
        if (!c.library_folder.empty()) {
            library_path = dir / (c.library_folder + L"\\vexto_report.dll");
            ASSERT_TRUE(CopyInto(Fixture(L"report\\vexto_report.dll"), library_path));
        }
        std::string name = c.name;
        if (name.rfind("<dir>", 0) == 0) name = Narrow(dir.path()) + name.substr(5);

        ScopedEnv path(L"PATH", PathWith(c.library_folder.empty() ? ReportFixtureDir() : L""));
        {
            ScopedCwd cwd(dir / L"game");
            ASSERT_TRUE(cwd.ok());
            auto* wrapper = new sinterface::vextoreport::simple_interface(name.c_str());
            EXPECT_EQ(wrapper->is_loaded(), 1);
            EXPECT_EQ(lstrcmpiW(ModulePath(wrapper->runtime_handle()).c_str(),
                                (dir / (c.runtime_folder + L"\\instCRT\\instCRT.dll")).c_str()),
                      0)
                << Narrow(ModulePath(wrapper->runtime_handle()));
            EXPECT_EQ(lstrcmpiW(ModulePath(wrapper->library_handle()).c_str(), library_path.c_str()), 0)
                << Narrow(ModulePath(wrapper->library_handle()));
            delete static_cast<sinterface::sinterface_base*>(wrapper);
        }
        EXPECT_EQ(journal.lines(),
                  (std::vector<std::string>{"instCRT.dll|attach", "vexto_report.dll|attach", "vexto_report.dll|detach",
                                            "instCRT.dll|detach"}));
    }
}

// Either library may be missing; the other is loaded all the same, and a
// wrapper without its library answers every call with 0.
TEST(ReportWrapper, EachLibraryMayBeMissing) {
    struct Case {
        bool runtime;
        bool library;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::string("runtime ") + (c.runtime ? "present" : "missing") + ", library " +
                     (c.library ? "present" : "missing"));
        TempDir dir;
        Journal journal(dir);
        if (c.runtime) {
            ASSERT_TRUE(PlaceRuntime(dir.path()));
        }
        ScopedEnv path(L"PATH", PathWith(c.library ? ReportFixtureDir() : L""));
        ScopedCwd cwd(dir.path());
        ASSERT_TRUE(cwd.ok());

        sinterface::vextoreport::simple_interface wrapper("vexto_report.dll");
        EXPECT_EQ(wrapper.runtime_handle() != nullptr, c.runtime);
        EXPECT_EQ(wrapper.is_loaded(), c.library ? 1 : 0);
        EXPECT_EQ(wrapper.get_proc("Vexto_Count") != nullptr, c.library);
        int result = -5;
        EXPECT_EQ(wrapper.call_api<api::VextoCount>(&result, "hook_load", 1), c.library ? 1 : 0);
        EXPECT_EQ(result, c.library ? 1 : -5);
        EXPECT_EQ(journal.calls(),
                  c.library ? std::vector<std::string>{"vexto_report.dll|Vexto_Count|hook_load|1"}
                            : std::vector<std::string>{});
    }
}

TEST(ReportWrapper, NullNameLoadsNothing) {
    sinterface::debugreport::simple_interface wrapper(nullptr);
    EXPECT_EQ(wrapper.runtime_handle(), nullptr);
    EXPECT_EQ(wrapper.is_loaded(), 0);
    EXPECT_EQ(wrapper.get_proc("InitializeEx"), nullptr);
}

// The four call shapes pass their arguments in order and hand back the entry's
// result; an entry the library lacks gives 0 and leaves the result alone.
TEST(ReportWrapper, CallsPassArgumentsInOrderAndMissingEntriesLeaveTheResult) {
    TempDir dir;
    Journal journal(dir);
    ScopedEnv id(L"KORV_FIX_GetReportDataId", L"31");
    ScopedEnv md5(L"KORV_FIX_MakeMd5Code", L"-2");
    ScopedEnv path(L"PATH", PathWith(ReportFixtureDir()));
    {
        sinterface::vextoreport::simple_interface wrapper("vexto_report.dll");
        ASSERT_EQ(wrapper.is_loaded(), 1);
        int r0 = 0, r1 = 0, r2 = 0, r3 = 0;
        EXPECT_EQ(wrapper.call_api<api::GetReportDataId>(&r0), 1);
        EXPECT_EQ(wrapper.call_api<api::AddKeyValueById>(&r3, r0, "key", "value"), 1);
        EXPECT_EQ(wrapper.call_api<api::MakeMd5Code>(&r2, r0, "innerqzcount"), 1);
        EXPECT_EQ(wrapper.call_api<api::SendReportData>(&r1, r0), 1);
        EXPECT_EQ(r0, 31);
        EXPECT_EQ(r1, 1);
        EXPECT_EQ(r2, -2);
        EXPECT_EQ(r3, 1);
        int untouched = 99;
        EXPECT_EQ(wrapper.call("NoSuchEntry", &untouched, 1), 0);
        EXPECT_EQ(untouched, 99);
    }
    EXPECT_EQ(journal.calls(),
              (std::vector<std::string>{"vexto_report.dll|GetReportDataId|31", "vexto_report.dll|AddKeyValueById|31|key|value",
                                        "vexto_report.dll|MakeMd5Code|31|innerqzcount",
                                        "vexto_report.dll|SendReportData|31"}));

    ScopedEnv nomd5(L"PATH", PathWith(TestBin() + L"\\fixtures\\report_nomd5"));
    sinterface::vextoreport::simple_interface wrapper("vexto_report.dll");
    ASSERT_EQ(wrapper.is_loaded(), 1);
    int result = 77;
    EXPECT_EQ(wrapper.call_api<api::MakeMd5Code>(&result, 1, "innerqzcount"), 0);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(wrapper.call_api<api::SendReportData>(&result, 1), 1);
    EXPECT_EQ(result, 1);
}

TEST(ReportWrapper, DestroyStatReportFreesTheLibraryOnce) {
    TempDir dir;
    Journal journal(dir);
    ScopedEnv path(L"PATH", PathWith(ReportFixtureDir()));
    ASSERT_EQ(g_pStatReport, nullptr);
    g_pStatReport = new sinterface::vextoreport::simple_interface("vexto_report.dll");
    ASSERT_EQ(g_pStatReport->is_loaded(), 1);
    DestroyStatReport();
    EXPECT_EQ(g_pStatReport, nullptr);
    EXPECT_EQ(::GetModuleHandleW(L"vexto_report.dll"), nullptr);
    DestroyStatReport();
    EXPECT_EQ(g_pStatReport, nullptr);
    EXPECT_EQ(journal.calls_of("vexto_report.dll"), (std::vector<std::string>{"attach", "detach"}));
}

// korvhost's dependency resolver on the dependency fixtures (fixtures/deps.cmake):
// each draw module imports one function from one DLL; the resolver must name
// the first real cause of a failed load, as the Windows loader meets it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/paths.h"
#include "deps/dep_resolver.h"
#include "harness/files.h"
#include "harness/temp_dir.h"
#include "pe/pe_file.h"
#include "pe/pe_imports.h"

using korvhost::DepProblem;
using korvtest::CopyInto;
using korvtest::Fixture;
using korvtest::MakeDirs;
using korvtest::Narrow;

namespace {

#ifdef _WIN64
const char kOwn[] = "64-bit (x64)";
const char kOther[] = "32-bit (x86)";
#else
const char kOwn[] = "32-bit (x86)";
const char kOther[] = "64-bit (x64)";
#endif

// A game folder and a loader folder; the draw module and what it needs go
// into the loader folder, which is on the game's PATH once the loader runs.
struct Layout {
    korvtest::TempDir dir;
    std::wstring game = dir / L"Game";
    std::wstring loader = dir / L"L";
    Layout() {
        MakeDirs(game);
        MakeDirs(loader);
    }
    std::wstring module() const { return loader + L"\\hzhd3d9.dll"; }
    korvhost::SearchContext context() const {
        return korvhost::GameSearchContext(game + L"\\samplegame.exe", loader, korvhost::OwnMachine());
    }
};

std::string Dump(const korvhost::DepReport& r) {
    std::string text = "readable " + std::to_string(r.readable) + "\n";
    for (const auto& f : r.findings) text += (f.warning ? "warning: " : "error: ") + f.Text() + "\n";
    return text;
}

bool Contains(const std::vector<std::wstring>& list, const std::wstring& item) {
    for (const auto& x : list)
        if (lstrcmpiW(x.c_str(), item.c_str()) == 0) return true;
    return false;
}

}  // namespace

TEST(DepResolver, NamesTheFirstCauseOfEachFixture) {
    struct Case {
        const wchar_t* module;             // under fixtures\deps
        std::vector<const wchar_t*> deps;  // under fixtures\deps\lib, placed beside the module
        bool error;                        // a finding that stops the load
        DepProblem problem;                // of the first finding, when there is one
        const char* dll;
        const char* symbol;
        bool warning;
        const char* text;                  // the finding's text starts so ({L} the loader folder)
    };
    const Case cases[] = {
        {L"needs_ok.dll", {L"dep_helper.dll"}, false, DepProblem::kNotFound, nullptr, "", false, ""},
        {L"needs_ok.dll", {}, true, DepProblem::kNotFound, "dep_helper.dll", "", false,
         "hzhd3d9.dll needs dep_helper.dll, which is not in: {G}; "},
        {L"needs_absent.dll", {L"dep_helper.dll"}, true, DepProblem::kNotFound, "dep_absent.dll", "", false,
         "hzhd3d9.dll needs dep_absent.dll, which is not in: {G}; "},
        {L"needs_name.dll", {L"dep_helper.dll"}, true, DepProblem::kMissingName, "dep_helper.dll",
         "dep_missing_name", false,
         "hzhd3d9.dll needs `dep_missing_name` from dep_helper.dll, which does not export it"},
        {L"needs_ordinal.dll", {L"dep_helper.dll"}, true, DepProblem::kMissingOrdinal, "dep_helper.dll", "#77",
         false, "hzhd3d9.dll needs ordinal #77 from dep_helper.dll, which does not export it"},
        {L"needs_other.dll", {L"dep_other.dll"}, true, DepProblem::kWrongMachine, "dep_other.dll", "", false, ""},
        {L"needs_fwd_good.dll", {L"dep_forward.dll", L"dep_helper.dll"}, false, DepProblem::kNotFound, nullptr,
         "", false, ""},
        {L"needs_fwd_broken.dll", {L"dep_forward.dll", L"dep_helper.dll"}, true, DepProblem::kForwardBroken,
         "dep_forward.dll", "fwd_broken", false,
         "hzhd3d9.dll needs `fwd_broken` from dep_forward.dll, which forwards it to dep_helper.no_such_function: "
         "dep_helper.dll does not export no_such_function"},
        {L"needs_fwd_absent.dll", {L"dep_forward.dll", L"dep_helper.dll"}, true, DepProblem::kForwardBroken,
         "dep_forward.dll", "fwd_absent", false,
         "hzhd3d9.dll needs `fwd_absent` from dep_forward.dll, which forwards it to dep_fwd_absent.dep_value: "
         "dep_fwd_absent.dll is not in any of the searched folders (searched: {G}; "},
        {L"needs_delay.dll", {}, false, DepProblem::kDelayNotFound, "dep_delay_absent.dll", "", true,
         "hzhd3d9.dll needs dep_delay_absent.dll (delay-loaded), which is not in: {G}; "},
        // Every import resolves: what fails is dep_fails.dll's own DllMain,
        // which only running it tells.
        {L"needs_fails.dll", {L"dep_fails.dll"}, false, DepProblem::kNotFound, nullptr, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.module) + " with " + std::to_string(c.deps.size()) + " dependencies");
        Layout l;
        ASSERT_TRUE(CopyInto(Fixture(std::wstring(L"deps\\") + c.module), l.module()));
        for (const wchar_t* d : c.deps)
            ASSERT_TRUE(CopyInto(Fixture(std::wstring(L"deps\\lib\\") + d), l.loader + L"\\" + d));
        const korvhost::DepReport r = korvhost::ResolveDependencies(l.module(), l.context());
        EXPECT_TRUE(r.readable) << Dump(r);
        EXPECT_EQ(r.machine, korvhost::OwnMachine());
        EXPECT_EQ(r.HasError(), c.error) << Dump(r);
        for (const wchar_t* d : c.deps) {
            if (c.error) break;  // the walk may end before it
            EXPECT_TRUE(Contains(r.resolved, l.loader + L"\\" + d)) << Narrow(d) << "\n" << Dump(r);
        }
        if (c.dll == nullptr) {
            EXPECT_TRUE(r.findings.empty()) << Dump(r);
            continue;
        }
        ASSERT_FALSE(r.findings.empty());
        const korvhost::DepFinding& f = r.findings.front();
        EXPECT_EQ(f.problem, c.problem) << Dump(r);
        EXPECT_EQ(f.dll, c.dll);
        EXPECT_EQ(f.symbol, c.symbol);
        EXPECT_EQ(f.warning, c.warning);
        EXPECT_EQ(f.chain.front(), "hzhd3d9.dll");
        EXPECT_EQ(f.chain.back(), c.dll);
        std::string text = c.text;
        const size_t at = text.find("{G}");
        if (at != std::string::npos) text.replace(at, 3, Narrow(l.game));
        EXPECT_EQ(f.Text().substr(0, text.size()), text) << Dump(r);
        if (f.problem == DepProblem::kNotFound || f.problem == DepProblem::kDelayNotFound) {
            // Where the loader looks, in its order: the game's folder first,
            // the loader folder from PATH later.
            ASSERT_FALSE(f.searched.empty());
            EXPECT_EQ(f.searched.front(), l.game);
            EXPECT_TRUE(Contains(f.searched, l.loader)) << Dump(r);
        }
        if (f.problem == DepProblem::kWrongMachine) {
            EXPECT_EQ(f.Text(), std::string("dep_other.dll (needed by hzhd3d9.dll) is ") + kOther + "; the game is " +
                                    kOwn);
            EXPECT_EQ(f.path, l.loader + L"\\dep_other.dll");
        }
    }
}

// Where a dependency is found decides what the game gets: the game's folder
// comes before PATH, and a module the game already has is used by name.
TEST(DepResolver, FindsDependenciesWhereTheLoaderLooks) {
    {
        Layout l;
        ASSERT_TRUE(CopyInto(Fixture(L"deps\\needs_ok.dll"), l.module()));
        ASSERT_TRUE(CopyInto(Fixture(L"deps\\lib\\dep_helper.dll"), l.game + L"\\dep_helper.dll"));
        // A broken copy later in the order is never reached.
        ASSERT_TRUE(korvtest::WriteTextFile(l.loader + L"\\dep_helper.dll", "not a module: this text is long enough for an MZ header and has none at its start."));
        const korvhost::DepReport r = korvhost::ResolveDependencies(l.module(), l.context());
        EXPECT_TRUE(r.findings.empty()) << Dump(r);
        EXPECT_TRUE(Contains(r.resolved, l.game + L"\\dep_helper.dll")) << Dump(r);
    }
    {
        Layout l;
        ASSERT_TRUE(CopyInto(Fixture(L"deps\\needs_ok.dll"), l.module()));
        korvhost::SearchContext c = l.context();
        c.loaded.push_back({0x10000000, 0x10000, Fixture(L"deps\\lib\\dep_helper.dll")});
        const korvhost::DepReport r = korvhost::ResolveDependencies(l.module(), c);
        EXPECT_TRUE(r.findings.empty()) << Dump(r);
    }
    {
        // The broken copy first: it is no module, and the loader stops there.
        Layout l;
        ASSERT_TRUE(CopyInto(Fixture(L"deps\\needs_ok.dll"), l.module()));
        ASSERT_TRUE(korvtest::WriteTextFile(l.game + L"\\dep_helper.dll", "not a module: this text is long enough for an MZ header and has none at its start."));
        const korvhost::DepReport r = korvhost::ResolveDependencies(l.module(), l.context());
        ASSERT_TRUE(r.HasError()) << Dump(r);
        EXPECT_EQ(r.FirstError()->problem, DepProblem::kNotPe);
        EXPECT_EQ(r.FirstError()->Text(), "hzhd3d9.dll needs dep_helper.dll, which is no Windows module (no MZ header)");
    }
}

// A module already in the game is taken on trust only when it lies inside the
// Windows folder: a folder beside it whose name merely begins the same
// (Windows.old, a game's own "Windows" subfolder) holds modules that are
// read and checked like any other.
TEST(DepResolver, TrustsLoadedModulesOnlyInsideTheWindowsFolder) {
    const std::wstring windows = L"C:\\Windows";
    const struct {
        const wchar_t* path;
        bool inside;
    } cases[] = {
        {L"C:\\Windows\\System32\\dep_a.dll", true},
        {L"c:\\WINDOWS\\system32\\DEP_B.DLL", true},  // letter case as the file system ignores it
        {L"C:\\Windows\\dep_c.dll", true},
        {L"C:\\Windows.old\\System32\\dep_d.dll", false},
        {L"C:\\WindowsApps\\dep_e.dll", false},
        {L"D:\\Windows\\dep_f.dll", false},
        {L"C:\\Games\\Windows\\dep_g.dll", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        EXPECT_EQ(korvhost::InFolder(c.path, windows), c.inside);
        EXPECT_EQ(korvhost::InFolder(c.path, windows + L"\\"), c.inside);
        EXPECT_FALSE(korvhost::InFolder(c.path, L""));

        korvhost::SearchContext context;
        context.system_filled = true;
        context.windows_folder = windows;
        context.loaded.push_back({0x10000000, 0x10000, c.path});
        korvhost::Located found;
        ASSERT_TRUE(korvhost::LocateDll(Narrow(korvhost::FileName(c.path)), context, &found));
        EXPECT_EQ(found.kind, korvhost::Located::kLoaded);
        EXPECT_EQ(found.system, c.inside);
    }
    // The folder itself is not inside it.
    EXPECT_FALSE(korvhost::InFolder(windows, windows));
    EXPECT_FALSE(korvhost::InFolder(windows + L"\\", windows));

    // This Windows: its own kernel32.dll lies in its Windows folder.
    const std::wstring here = korvhost::WindowsFolder();
    ASSERT_FALSE(here.empty());
    wchar_t kernel32[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(GetModuleHandleW(L"kernel32.dll"), kernel32, MAX_PATH), 0u);
    EXPECT_TRUE(korvhost::InFolder(kernel32, here)) << Narrow(kernel32) << " in " << Narrow(here);
}

// The module itself unreadable, or of the other machine: one finding about it.
TEST(DepResolver, ReportsTheModuleItself) {
    Layout l;
    ASSERT_TRUE(korvtest::WriteTextFile(l.module(), "MZ"));
    korvhost::DepReport r = korvhost::ResolveDependencies(l.module(), l.context());
    EXPECT_FALSE(r.readable);
    ASSERT_EQ(r.findings.size(), 1u) << Dump(r);
    EXPECT_EQ(r.findings[0].problem, DepProblem::kNotPe);
    EXPECT_EQ(r.findings[0].Text(), "hzhd3d9.dll is no Windows module (shorter than an MZ header)");

    ASSERT_TRUE(CopyInto(Fixture(L"deps\\lib\\dep_other.dll"), l.module()));
    r = korvhost::ResolveDependencies(l.module(), l.context());
    EXPECT_TRUE(r.readable);
    ASSERT_EQ(r.findings.size(), 1u) << Dump(r);
    EXPECT_EQ(r.findings[0].problem, DepProblem::kWrongMachine);
    EXPECT_EQ(r.findings[0].Text(), std::string("hzhd3d9.dll is ") + kOther + "; the game is " + kOwn);
}

// The sample installation as the demo lays it out: every module the loader
// brings in resolves under this Windows (Wine's system DLLs included).
TEST(DepResolver, SampleInstallationHasNoFindings) {
    const std::wstring demo = korvtest::TestBin() + L"\\..\\samples\\KorvantisDemo";
    const std::wstring overlay = demo + L"\\Tools\\Overlay";
    const korvhost::SearchContext c =
        korvhost::GameSearchContext(demo + L"\\Game\\samplegame.exe", overlay, korvhost::OwnMachine());
    const wchar_t* modules[] = {L"KorvantisLoader.dll", L"hzhd3d8.dll", L"hzhd3d9.dll", L"hzhd3d11.dll",
                                L"pipteam.dll", L"lua.dll", L"tolua++.dll", L"ext\\overlay_ext.dll",
                                L"vexto_report.dll", L"debug_report.dll"};
    for (const wchar_t* m : modules) {
        SCOPED_TRACE(Narrow(m));
        const std::wstring path = overlay + L"\\" + m;
        ASSERT_TRUE(korvtest::FileExists(path));
        const korvhost::DepReport r = korvhost::ResolveDependencies(path, c);
        EXPECT_TRUE(r.readable);
        EXPECT_TRUE(r.findings.empty()) << Dump(r);
        EXPECT_FALSE(r.resolved.empty()) << "kernel32.dll at least";
    }
}

// The tables the resolver reads, read directly: the ordinal import, the
// forwarders and the delay-load table the fixtures carry.
TEST(DepResolver, ReadsImportExportAndDelayTables) {
    korvhost::PeImage image;
    std::string error;
    std::vector<korvhost::PeImportedDll> imports;
    ASSERT_TRUE(image.Load(Fixture(L"deps\\needs_ordinal.dll"), &error)) << error;
    ASSERT_TRUE(korvhost::ReadImports(image, &imports, &error)) << error;
    bool ordinal = false;
    for (const auto& d : imports)
        for (const auto& s : d.symbols)
            if (d.dll == "dep_helper.dll" && s.by_ordinal && s.ordinal == 77) ordinal = true;
    EXPECT_TRUE(ordinal);

    ASSERT_TRUE(image.Load(Fixture(L"deps\\needs_delay.dll"), &error)) << error;
    ASSERT_TRUE(korvhost::ReadImports(image, &imports, &error)) << error;
    ASSERT_FALSE(imports.empty());
    EXPECT_EQ(imports.back().dll, "dep_delay_absent.dll");
    EXPECT_TRUE(imports.back().delay);
    ASSERT_EQ(imports.back().symbols.size(), 1u);
    EXPECT_EQ(imports.back().symbols[0].name, "dep_value");

    korvhost::PeExportTable exports;
    ASSERT_TRUE(image.Load(Fixture(L"deps\\lib\\dep_forward.dll"), &error)) << error;
    ASSERT_TRUE(korvhost::ReadExports(image, &exports, &error)) << error;
    ASSERT_NE(exports.ByName("fwd_good"), nullptr);
    EXPECT_EQ(exports.ByName("fwd_good")->forward, "dep_helper.helper_value");
    ASSERT_NE(exports.ByName("dep_value"), nullptr);
    EXPECT_EQ(exports.ByName("dep_value")->forward, "");
    EXPECT_EQ(exports.ByOrdinal(exports.ByName("dep_value")->ordinal), exports.ByName("dep_value"));

    std::vector<std::string> names;
    ASSERT_TRUE(korvhost::PeExports(Fixture(L"deps\\lib\\dep_helper.dll"), &names));
    EXPECT_EQ(names, (std::vector<std::string>{"dep_value", "helper_value"}));
}

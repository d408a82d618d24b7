// korvhost's dependency resolver on the dependency fixtures (fixtures/deps.cmake):
// each draw module imports one function from one DLL; the resolver must name
// the first real cause of a failed load, as the Windows loader meets it.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "deps/dep_resolver.h"
#include "deps/load_failure.h"
#include "deps/sxs_manifest.h"
#include "harness/files.h"
#include "harness/sxs_store.h"
#include "harness/temp_dir.h"
#include "pe/pe_file.h"
#include "pe/pe_imports.h"

using korvhost::DepProblem;
using korvtest::CopyInto;
using korvtest::Fixture;
using korvtest::MakeDirs;
using korvtest::Narrow;
using korvtest::SxsStoreEntry;
using korvtest::kSxsArch;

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
        // The table holds uns_a, but out of order: the loader's hint misses
        // and so does its binary search, so Windows (and Wine) refuse the load.
        {L"needs_unsorted.dll", {L"dep_unsorted.dll"}, true, DepProblem::kUnsortedExports, "dep_unsorted.dll",
         "uns_a", false,
         "hzhd3d9.dll needs `uns_a` from dep_unsorted.dll, whose export table is not sorted; Windows cannot find "
         "uns_a by name"},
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

// Names looked up as the Windows loader does: the entry at the hint, then a
// binary search in strcmp order. dep_unsorted.dll's table is reversed
// (uns_d, uns_c, uns_b, uns_a), so only some names are found, and a name the
// search misses is told apart from one the table lacks.
TEST(DepResolver, LooksExportNamesUpAsWindowsDoes) {
    korvhost::PeImage image;
    korvhost::PeExportTable exports;
    std::string error;
    ASSERT_TRUE(image.Load(Fixture(L"deps\\lib\\dep_unsorted.dll"), &error)) << error;
    ASSERT_TRUE(korvhost::ReadExports(image, &exports, &error)) << error;
    ASSERT_EQ(exports.Names(), (std::vector<std::string>{"uns_d", "uns_c", "uns_b", "uns_a"}));
    using korvhost::NameLookup;
    const struct {
        const char* name;
        WORD hint;
        NameLookup result;
    } cases[] = {
        {"uns_a", 3, NameLookup::kFound},             // the hint names it
        {"uns_a", 0, NameLookup::kUnsortedMissed},    // the search probes 1, then 0, going left, away from it
        {"uns_a", 400, NameLookup::kUnsortedMissed},  // a hint past the table is ignored
        {"uns_b", 0, NameLookup::kUnsortedMissed},    // probes 1 (uns_c) and 0
        {"uns_c", 0, NameLookup::kFound},             // the first probe, (0 + 3) / 2, lands on it
        {"uns_d", 0, NameLookup::kFound},             // at the hint
        {"uns_e", 0, NameLookup::kAbsent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " hint " + std::to_string(c.hint));
        NameLookup result = NameLookup::kFound;
        const korvhost::PeExport* e = exports.ByNameAsWindows(c.name, c.hint, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(e != nullptr, c.result == NameLookup::kFound);
        if (e != nullptr) {
            EXPECT_EQ(e->name, c.name);
        }
        EXPECT_EQ(exports.ByName(c.name) != nullptr, c.result != NameLookup::kAbsent);
    }

    // A sorted table answers every name whatever the hint.
    ASSERT_TRUE(image.Load(Fixture(L"deps\\lib\\dep_helper.dll"), &error)) << error;
    ASSERT_TRUE(korvhost::ReadExports(image, &exports, &error)) << error;
    for (WORD hint : {0, 1, 7})
        for (const char* name : {"dep_value", "helper_value"}) EXPECT_NE(exports.ByNameAsWindows(name, hint, nullptr), nullptr);
}

// An API set counts only where Windows has it: the module importing
// api-ms-win-crt-runtime-l1-1-0 resolves here (Wine has the set), and on a
// Windows without the Universal CRT (the test declares the set absent) the
// finding names the set and what is missing instead of "present".
TEST(DepResolver, ApiSetsCountOnlyWhereWindowsHasThem) {
    Layout l;
    ASSERT_TRUE(CopyInto(Fixture(L"deps\\needs_apiset.dll"), l.module()));
    korvhost::SearchContext c = l.context();
    korvhost::DepReport r = korvhost::ResolveDependencies(l.module(), c);
    EXPECT_TRUE(r.findings.empty()) << Dump(r);

    const struct {
        const char* absent;  // as a test of another Windows would name it
    } spellings[] = {{"api-ms-win-crt-runtime-l1-1-0"}, {"API-MS-WIN-CRT-RUNTIME-L1-1-0.DLL"}};
    for (const auto& s : spellings) {
        SCOPED_TRACE(s.absent);
        c.absent_api_sets = {s.absent};
        r = korvhost::ResolveDependencies(l.module(), c);
        ASSERT_TRUE(r.HasError()) << Dump(r);
        const korvhost::DepFinding& f = *r.FirstError();
        EXPECT_EQ(f.problem, DepProblem::kApiSetAbsent);
        EXPECT_EQ(f.Text(), "hzhd3d9.dll needs api-ms-win-crt-runtime-l1-1-0.dll, an API set this Windows does not "
                            "have (the Universal C Runtime is not installed)");
        const std::string fix = korvhost::DependencyFix(f, l.module());
        EXPECT_NE(fix.find("install the Universal C Runtime"), std::string::npos) << fix;
    }

    // Asked of this Windows: a set no Windows has is absent, one every
    // Windows since 7 has is present.
    korvhost::SearchContext here = l.context();
    korvhost::Located found;
    EXPECT_FALSE(korvhost::LocateDll("api-ms-win-korvantis-nosuchset-l1-1-0.dll", here, &found));
    EXPECT_EQ(found.kind, korvhost::Located::kApiSet);
    EXPECT_TRUE(korvhost::LocateDll("api-ms-win-core-synch-l1-1-0.dll", here, &found));
}

// The manifest reading that names an assembly Windows cannot find.
TEST(DepResolver, ReadsTheDependentAssembliesOfAManifest) {
    const std::string utf16_source = "<dependency><dependentAssembly><assemblyIdentity name='A.B' version='1.2.3.4'/>"
                                     "</dependentAssembly></dependency>";
    std::string utf16 = "\xFF\xFE";
    for (char ch : utf16_source) utf16 += std::string(1, ch) + std::string(1, '\0');
    const struct {
        const char* what;
        std::string manifest;
        std::vector<std::string> texts;  // AssemblyIdentity::Text() of each, in order
    } cases[] = {
        {"the Visual C++ 2008 runtime",
         "<?xml version='1.0'?><assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'>"
         "<assemblyIdentity name='Own.Module' version='1.0.0.0' type='win32'/>"
         "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" name=\"Microsoft.VC90.CRT\" "
         "version=\"9.0.21022.8\" processorArchitecture=\"x86\" publicKeyToken=\"1fc8b3b9a1e18e3b\"></assemblyIdentity>"
         "</dependentAssembly></dependency></assembly>",
         {"Microsoft.VC90.CRT version 9.0.21022.8 (x86, publicKeyToken 1fc8b3b9a1e18e3b)"}},
        {"two, with namespace prefixes and a comment",
         "<asmv1:assembly xmlns:asmv1='urn:schemas-microsoft-com:asm.v1'><!-- <dependentAssembly><assemblyIdentity "
         "name='Not.This'/></dependentAssembly> --><asmv1:dependency><asmv1:dependentAssembly>"
         "<asmv1:assemblyIdentity name = 'Microsoft.Windows.Common-Controls' version='6.0.0.0' "
         "processorArchitecture='*' publicKeyToken='6595b64144ccf1df' language='*'/></asmv1:dependentAssembly>"
         "<asmv1:dependentAssembly><asmv1:assemblyIdentity name='Microsoft.VC80.CRT' version='8.0.50727.762'/>"
         "</asmv1:dependentAssembly></asmv1:dependency></asmv1:assembly>",
         {"Microsoft.Windows.Common-Controls version 6.0.0.0 (*, publicKeyToken 6595b64144ccf1df)",
          "Microsoft.VC80.CRT version 8.0.50727.762"}},
        {"UTF-16 with its byte-order mark", utf16, {"A.B version 1.2.3.4"}},
        {"no dependency: only the module's own identity",
         "<assembly><assemblyIdentity name='Own' version='1.0.0.0'/><trustInfo/></assembly>", {}},
        {"cut off inside a tag", "<dependency><dependentAssembly><assemblyIdentity name='Cut' version='1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> texts;
        for (const auto& a : korvhost::DependentAssemblies(c.manifest)) texts.push_back(a.Text());
        EXPECT_EQ(texts, c.texts);
    }
}

// needs_sxs.dll's embedded manifest names the assembly Korvantis.Test.SxsHelper,
// laid out in the store of the test's prefix as Windows lays it: dep_helper.dll
// comes from there, not from the search path. Without the assembly the module
// does not load even with a dep_helper.dll beside it, and the finding names
// the assembly and its version.
TEST(DepResolver, ResolvesThroughTheModulesSideBySideAssemblies) {
    enum class Store { kAssembly, kAssemblyWithoutDll, kNone };
    const struct {
        const char* what;
        Store store;
        bool helper_beside;  // a dep_helper.dll in the loader folder, which the search would find
        bool error;
        DepProblem problem;
    } cases[] = {
        {"assembly in the store", Store::kAssembly, false, false, DepProblem::kNotFound},
        {"assembly in the store, a copy beside too", Store::kAssembly, true, false, DepProblem::kNotFound},
        {"assembly missing", Store::kNone, true, true, DepProblem::kSxsMissing},
        {"assembly missing, no copy anywhere", Store::kNone, false, true, DepProblem::kSxsMissing},
        {"assembly without its DLL", Store::kAssemblyWithoutDll, true, true, DepProblem::kNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l;
        ASSERT_TRUE(CopyInto(Fixture(L"deps\\needs_sxs.dll"), l.module()));
        if (c.helper_beside) {
            ASSERT_TRUE(CopyInto(Fixture(L"deps\\lib\\dep_helper.dll"), l.loader + L"\\dep_helper.dll"));
        }
        std::unique_ptr<SxsStoreEntry> entry;
        if (c.store != Store::kNone) {
            entry.reset(new SxsStoreEntry(c.store == Store::kAssembly));
            ASSERT_TRUE(entry->ok());
        }
        const korvhost::DepReport r = korvhost::ResolveDependencies(l.module(), l.context());
        EXPECT_EQ(r.HasError(), c.error) << Dump(r);
        if (!c.error) {
            EXPECT_TRUE(r.findings.empty()) << Dump(r);
            EXPECT_TRUE(Contains(r.resolved, entry->dll())) << Dump(r);
            EXPECT_FALSE(Contains(r.resolved, l.loader + L"\\dep_helper.dll")) << Dump(r);
            continue;
        }
        const korvhost::DepFinding& f = *r.FirstError();
        EXPECT_EQ(f.problem, c.problem) << Dump(r);
        const std::string fix = korvhost::DependencyFix(f, l.module());
        if (c.problem == DepProblem::kSxsMissing) {
            ASSERT_EQ(f.assemblies.size(), 1u);
            EXPECT_EQ(f.assemblies[0].name, "Korvantis.Test.SxsHelper");
            EXPECT_EQ(f.assemblies[0].version, "1.0.0.0");
            EXPECT_EQ(f.Text().rfind("hzhd3d9.dll needs the side-by-side assembly Korvantis.Test.SxsHelper version "
                                     "1.0.0.0 (" + std::string(kSxsArch) + ", publicKeyToken 1d0e4c5a3b2f6e7d), which is not "
                                     "installed: Windows cannot make its activation context (error ",
                                     0),
                      0u)
                << f.Text();
            // Never a copy beside the module: the runtime would not load there.
            EXPECT_EQ(fix.find("ship"), std::string::npos) << fix;
            EXPECT_NE(fix.find("install Korvantis.Test.SxsHelper 1.0.0.0"), std::string::npos) << fix;
        } else {
            EXPECT_EQ(f.dll, "dep_helper.dll");
            ASSERT_EQ(f.searched.size(), 1u);
            EXPECT_EQ(korvhost::LowerW(f.searched[0]), korvhost::LowerW(entry->dir()));
            EXPECT_EQ(fix.rfind("reinstall the side-by-side assembly that should hold dep_helper.dll", 0), 0u) << fix;
        }
    }
}

// A module that did not load although every DLL it needs is there: without
// the Windows error korvhost names no cause (a DllMain returning FALSE is
// named only with error 1114 seen); a Visual C++ 2005/2008 runtime missing
// is never to be copied beside the module.
TEST(DepResolver, ExplainsOnlyWhatWasSeen) {
    Layout l;
    ASSERT_TRUE(CopyInto(Fixture(L"deps\\needs_ok.dll"), l.module()));
    ASSERT_TRUE(CopyInto(Fixture(L"deps\\lib\\dep_helper.dll"), l.loader + L"\\dep_helper.dll"));
    const korvhost::ModuleUse use{"draw module", "daz_config.ini [hzhcfg] hzhd3d9_dll"};
    const struct {
        DWORD error;
        const char* cause_starts;
        bool blames_dllmain;
    } cases[] = {
        {0, "no cause found: hzhd3d9.dll did not load, though every DLL it needs (dep_helper.dll) is there", false},
        {ERROR_DLL_INIT_FAILED, "the DllMain of hzhd3d9.dll or of a DLL it brings (dep_helper.dll) returned FALSE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const korvhost::ModuleVerdict v = korvhost::ExplainModule(l.module(), use, l.context(), true, c.error);
        EXPECT_TRUE(v.fails);
        EXPECT_EQ(v.cause.rfind(c.cause_starts, 0), 0u) << v.cause;
        EXPECT_EQ(v.fix.find("author") != std::string::npos, c.blames_dllmain) << v.fix;
    }

    korvhost::DepFinding runtime;
    runtime.problem = DepProblem::kNotFound;
    runtime.chain = {"hzhd3d9.dll", "MSVCR90.dll"};
    runtime.dll = "MSVCR90.dll";
    const std::string fix = korvhost::DependencyFix(runtime, l.module());
    EXPECT_EQ(fix.find("ship"), std::string::npos) << fix;
    EXPECT_NE(fix.find("Redistributable"), std::string::npos) << fix;
    for (const char* dll : {"msvcr90.dll", "MSVCP80.dll", "mfc90u.dll", "atl80.dll", "vcomp90.dll"})
        EXPECT_TRUE(korvhost::IsSideBySideRuntime(dll)) << dll;
    for (const char* dll : {"msvcrt.dll", "msvcr100.dll", "msvcp140.dll", "mfc140u.dll", "dep_helper.dll"})
        EXPECT_FALSE(korvhost::IsSideBySideRuntime(dll)) << dll;
}

// The game's own PATH (as the loader in the game states it) is searched, not
// korvhost's; what the game's search order holds beyond what korvhost can
// see is named in the finding, not guessed.
TEST(DepResolver, SearchesTheGamesOwnPathAndNamesWhatItCannotKnow) {
    Layout l;
    const std::wstring own = l.dir / L"GamePath";
    MakeDirs(own);
    ASSERT_TRUE(CopyInto(Fixture(L"deps\\needs_ok.dll"), l.module()));
    ASSERT_TRUE(CopyInto(Fixture(L"deps\\lib\\dep_helper.dll"), own + L"\\dep_helper.dll"));
    const std::wstring exe = l.game + L"\\samplegame.exe";
    const struct {
        const char* what;
        std::wstring path_variable;
        bool found;
    } cases[] = {
        {"the folder on the game's PATH", L"C:\\korv-no-such-folder;" + own, true},
        {"a PATH without it", L"C:\\korv-no-such-folder", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        korvhost::SearchContext context = korvhost::GameSearchContext(exe, l.loader, korvhost::OwnMachine(), c.path_variable);
        ASSERT_FALSE(context.path.empty());
        EXPECT_EQ(context.path.front(), l.loader);  // where the loader puts its folder
        context.unknown = {"folders the game added with SetDllDirectory or AddDllDirectory"};
        const korvhost::DepReport r = korvhost::ResolveDependencies(l.module(), context);
        EXPECT_EQ(r.HasError(), !c.found) << Dump(r);
        if (c.found) continue;
        const std::string text = r.FirstError()->Text();
        EXPECT_EQ(text.find(Narrow(own)), std::string::npos) << text;
        const std::string tail =
            " (not known to korvhost, so not looked in: folders the game added with SetDllDirectory or AddDllDirectory)";
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    }
}

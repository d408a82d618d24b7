// korvhost check on sample installations: what the loader would load, and
// every warning about what the loader's configuration reading silently drops.
// It reads through the loader's own parseConfig and parseGameConfig, so these
// cases need the real configuration reading in korv_core.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/sample_cases.h"
#include "harness/sxs_store.h"
#include "harness/temp_dir.h"
#include "korvhost_testing.h"

using namespace korvtest;

namespace {

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// ---- Sample installations -----------------------------------------------------

const std::string kBaseDaz =
    "[hzhcfg]\n"
    "hzhd3d8=hzhd3d8\n"
    "hzhd3d9=hzhd3d9\n"
    "hzhd3d11=hzhd3d11\n"
    "hzhd3d9_ext_dll1=ext\\overlay_ext.dll\n"
    "hzhd3d11_ext_dll1=ext\\overlay_ext.dll\n"
    "ziroza=hzhpip\n";

// [Game1] comes last so that a case's extra lines land in it.
std::string GamesIni(int gamecount, const std::string& game1_extra) {
    return "[CONFIG]\ngamecount=" + std::to_string(gamecount) +
           "\n"
           "[Game2]\nrunflag=1\ncheckmodule1=other.exe\nteammodule=pipteam.dll\n"
           "[Game1]\nrunflag=1\ncheckmodule1=samplegame.exe\ntit=Korvantis Sample Game\n"
           "drawmodule=auto\nteammodule=pipteam.dll\n" +
           game1_extra;
}

// <temp>\Tools\Overlay with the loader, the configuration and every module
// the configuration names, each a real module with the exports its role needs.
struct Installation {
    TempDir dir;
    std::wstring overlay;
    std::string overlay_a;

    explicit Installation(const std::string& daz = kBaseDaz, const std::string& games = GamesIni(2, "")) {
        overlay = dir / L"Tools\\Overlay";
        overlay_a = Narrow(overlay);
        MakeDirs(overlay + L"\\ext");
        WriteTextFile(overlay + L"\\daz_config.ini", daz);
        WriteTextFile(overlay + L"\\hzhpip.ini", games);
        CopyInto(LoaderDll(), overlay + L"\\KorvantisLoader.dll");
        for (const wchar_t* f : {L"hzhd3d8.dll", L"hzhd3d9.dll", L"hzhd3d11.dll"})
            CopyInto(Fixture(L"draw\\draw.dll"), overlay + L"\\" + f);
        CopyInto(Fixture(L"team\\team.dll"), overlay + L"\\pipteam.dll");
        for (const wchar_t* f : {L"lua.dll", L"tolua++.dll", L"ext\\overlay_ext.dll"})
            CopyInto(Fixture(L"plain\\plain.dll"), overlay + L"\\" + f);
    }

    HostResult Check(std::vector<std::wstring> extra = {L"--exe", L"samplegame.exe", L"--title",
                                                        L"Korvantis Sample Game"}) const {
        std::vector<std::wstring> args{L"check", overlay};
        args.insert(args.end(), extra.begin(), extra.end());
        return Host(args);
    }
};

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

// ---- check -----------------------------------------------------------------------

// In the sample too: every module's imports read from a 32-bit image and found
// in the 32-bit system folder; one misread thunk would be a finding here.
TEST(KorvhostCheck, CleanInstallationHasNoWarningsAndTellsWhatIsLoaded) {
    Installation inst;
    const HostResult r = inst.Check();
    const std::string o = inst.overlay_a;
    EXPECT_EQ(r.exit_code, 0) << Dump(r);
    EXPECT_TRUE(LinesStartingWith(r, "warning:").empty()) << Dump(r);
    EXPECT_TRUE(LinesStartingWith(r, "missing:").empty()) << Dump(r);
    for (const std::string& line : {
             std::string("  [Game1] matches"),
             std::string("what the loader would load for [Game1] with Direct3D 9:"),
             "  extension module  " + o + "\\ext\\overlay_ext.dll  present",
             "  draw module       " + o + "\\hzhd3d9.dll  present",
             "  script library    " + o + "\\lua.dll  present",
             "  script library    " + o + "\\tolua++.dll  present",
             "  team module       " + o + "\\pipteam.dll  present",
             std::string("check: 2 active game record(s); [Game1] matches samplegame.exe; 0 missing file(s); "
                         "0 warning(s)"),
         }) {
        EXPECT_TRUE(r.has_line(line)) << line << "\n" << Dump(r);
    }
}

// Each case is the clean installation plus a few lines; the warnings must be
// exactly the expected ones ({o} stands for the installation folder).
TEST(KorvhostCheck, WarnsAboutWhatTheLoaderSilentlyDrops) {
    KORV_SKIP_IN_SAMPLE("configuration findings, the same on both machines");
    const std::string long_name = Repeat("p", 240) + ".dll";
    struct Case {
        const char* what;
        std::string daz_extra;
        std::string game1_extra;
        int gamecount;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"numbered key after a gap",
         "hzhd3d9_ext_dll2=ext\\overlay_ext.dll\nhzhd3d9_ext_dll4=ext\\overlay_ext.dll\n", "", 2,
         {"warning: daz_config.ini [hzhcfg] hzhd3d9_ext_dll4 is never loaded: the list stops at the gap at "
          "hzhd3d9_ext_dll3"}},
        {"empty key ends a list", "hzhd3d11_ext_dll2=\nhzhd3d11_ext_dll3=ext\\overlay_ext.dll\n", "", 2,
         {"warning: daz_config.ini [hzhcfg] hzhd3d11_ext_dll3 is never loaded: hzhd3d11_ext_dll2 is empty and "
          "ends the list"}},
        {"more than 40 extension modules",
         [] {
             std::string s;
             for (int n = 1; n <= 41; ++n) s += "hzhd3d8_ext_dll" + std::to_string(n) + "=ext\\overlay_ext.dll\n";
             return s;
         }(),
         "", 2, {"warning: daz_config.ini [hzhcfg] hzhd3d8_ext_dll41 is never loaded: a list holds at most 40 entries"}},
        {"number written with a leading zero", "hzhd3d9_ext_dll02=ext\\overlay_ext.dll\n", "", 2,
         {"warning: daz_config.ini [hzhcfg] hzhd3d9_ext_dll02 is never loaded: the loader reads only "
          "hzhd3d9_ext_dll1 to hzhd3d9_ext_dll40"}},
        {"value longer than 254 characters", "hzhd3dcfg=" + Repeat("x", 300) + "\n", "", 2,
         {"warning: daz_config.ini [hzhcfg] hzhd3dcfg is 300 characters long; the loader keeps only the first 254"}},
        {"path over 259 characters", "hzhd3d9_ext_dll2=" + long_name + "\n", "", 2,
         {"warning: path over 259 characters ({len}), the loader cannot form it: {o}\\" + long_name}},
        {"more than 10 check modules", "",
         [] {
             std::string s;
             for (int n = 2; n <= 11; ++n) s += "checkmodule" + std::to_string(n) + "=samplegame.exe\n";
             return s;
         }(),
         2, {"warning: hzhpip.ini [Game1] checkmodule11 is never checked: a list holds at most 10 entries"}},
        {"check module after a gap", "", "checkmodule3=other.dll\n", 2,
         {"warning: hzhpip.ini [Game1] checkmodule3 is never checked: the list stops at the gap at checkmodule2"}},
        {"game value of 255 characters", "", "tid=" + Repeat("t", 255) + "\n", 2,
         {"warning: hzhpip.ini [Game1] tid is 255 characters long; the loader keeps only the first 254"}},
        {"game value of 254 characters is kept whole", "", "tid=" + Repeat("t", 254) + "\n", 2, {}},
        {"section after gamecount", "", "", 1, {"warning: hzhpip.ini [Game2] is never read: gamecount is 1"}},
        {"gamecount 0", "", "", 0,
         {"warning: hzhpip.ini [Game2] is never read: gamecount is 0",
          "warning: hzhpip.ini [Game1] is never read: gamecount is 0",
          "warning: hzhpip.ini [CONFIG] gamecount is 0 or missing: the loader finds no game",
          "warning: hzhpip.ini: no record matches samplegame.exe as described; fix: add an active [Game<n>] record with "
          "checkmodule1=samplegame.exe, or correct the check modules and tit (the lines above say what fails)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst(kBaseDaz + c.daz_extra, GamesIni(c.gamecount, c.game1_extra));
        const HostResult r = inst.Check();
        const std::string long_path = inst.overlay_a + "\\" + long_name;
        std::vector<std::string> expected;
        for (const auto& w : c.warnings)
            expected.push_back(Replace(Replace(w, "{o}", inst.overlay_a), "{len}", std::to_string(long_path.size())));
        EXPECT_EQ(LinesStartingWith(r, "warning:"), expected) << Dump(r);
        EXPECT_EQ(r.exit_code, expected.empty() && LinesStartingWith(r, "missing:").empty() ? 0 : 1) << Dump(r);
    }
}

TEST(KorvhostCheck, ListsEveryMissingModuleFile) {
    KORV_SKIP_IN_SAMPLE("findings about absent files, the same on both machines");
    Installation inst;
    ASSERT_TRUE(::DeleteFileW((inst.overlay + L"\\hzhd3d9.dll").c_str()));
    ASSERT_TRUE(::DeleteFileW((inst.overlay + L"\\pipteam.dll").c_str()));
    ASSERT_TRUE(::DeleteFileW((inst.overlay + L"\\ext\\overlay_ext.dll").c_str()));
    const HostResult r = inst.Check();
    const std::string o = inst.overlay_a;
    EXPECT_EQ(r.exit_code, 1) << Dump(r);
    EXPECT_EQ(LinesStartingWith(r, "missing:"),
              (std::vector<std::string>{
                  "missing: " + o + "\\ext\\overlay_ext.dll (extension module, daz_config.ini [hzhcfg] "
                  "hzhd3d9_ext_dll1); fix: put the extension module there, or correct daz_config.ini [hzhcfg] "
                  "hzhd3d9_ext_dll1",
                  "missing: " + o + "\\hzhd3d9.dll (draw module, daz_config.ini [hzhcfg] hzhd3d9); fix: put the draw "
                  "module there, or correct daz_config.ini [hzhcfg] hzhd3d9",
                  "missing: " + o + "\\pipteam.dll (team module, hzhpip.ini [Game1] teammodule); fix: put the team "
                  "module there, or correct hzhpip.ini [Game1] teammodule"}))
        << Dump(r);
    EXPECT_TRUE(r.has_line("  draw module       " + o + "\\hzhd3d9.dll  MISSING")) << Dump(r);
    EXPECT_TRUE(r.has_line("check: 2 active game record(s); [Game1] matches samplegame.exe; 3 missing file(s); "
                           "0 warning(s)"))
        << Dump(r);
}

TEST(KorvhostCheck, TellsWhichRecordMatchesTheDescribedProcess) {
    KORV_SKIP_IN_SAMPLE("record matching texts, the same on both machines");
    struct Case {
        std::vector<std::wstring> args;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // Direct3D 11 wins over 9; the title fragment may sit anywhere in the title.
        {{L"--exe", L"samplegame.exe", L"--modules", L"d3d9.dll,d3d11.dll", L"--title", L"The Korvantis Sample Game"},
         {"  [Game1] matches", "what the loader would load for [Game1] with Direct3D 11:",
          "check: 2 active game record(s); [Game1] matches samplegame.exe; 0 missing file(s); 0 warning(s)"}},
        // The title test is case-sensitive; module names are not.
        {{L"--exe", L"samplegame.exe", L"--title", L"korvantis sample game"},
         {"  [Game1] does not match: no window of the game has \"Korvantis Sample Game\" in its title",
          "  [Game2] does not match: check module other.exe is not loaded",
          "  no record matches: the loader loads nothing in this process",
          // An --exe that no record matches is a finding.
          "check: 2 active game record(s); no record matches samplegame.exe; 0 missing file(s); 1 warning(s)"}},
        {{L"--exe", L"C:\\Games\\OTHER.EXE", L"--modules", L"d3d8.dll"},
         {"  [Game1] does not match: check module samplegame.exe is not loaded", "  [Game2] matches",
          "what the loader would load for [Game2] with Direct3D 8:"}},
        // Without a title the window test is named, not decided.
        {{L"--exe", L"samplegame.exe"},
         {"  [Game1] matches (needs a window whose title contains \"Korvantis Sample Game\" (give --title to test "
          "it))"}},
        // Without an executable: what each record would load.
        {{},
         {"what the loader would load for [Game1] with Direct3D 9:",
          "what the loader would load for [Game2] with Direct3D 9:",
          "check: 2 active game record(s); no executable given (--exe); 0 missing file(s); 0 warning(s)"}},
    };
    Installation inst;
    for (const auto& c : cases) {
        const HostResult r = inst.Check(c.args);
        for (const auto& line : c.lines) EXPECT_TRUE(r.has_line(line)) << line << "\n" << Dump(r);
    }
}

TEST(KorvhostCheck, LabelsRecordsByTheirSectionsAndNamesSkippedOnes) {
    KORV_SKIP_IN_SAMPLE("record texts, the same on both machines");
    Installation inst(kBaseDaz, "[CONFIG]\ngamecount=3\n"
                                "[Game1]\nrunflag=1\ncheckmodule1=first.exe\n"
                                "[Game2]\nrunflag=0\ncheckmodule1=second.exe\n"
                                "[Game3]\nrunflag=1\ncheckmodule1=third.exe\n");
    const HostResult r = inst.Check({L"--exe", L"third.exe"});
    EXPECT_TRUE(r.has_line("  [Game1] check modules: first.exe")) << Dump(r);
    EXPECT_TRUE(r.has_line("  [Game3] check modules: third.exe")) << Dump(r);
    EXPECT_TRUE(r.has_line("  [Game2] runflag 0: skipped")) << Dump(r);
    EXPECT_TRUE(r.has_line("  [Game3] matches")) << Dump(r);
    // No team module in the record: none is loaded.
    EXPECT_TRUE(r.has_line("  team module: none")) << Dump(r);
}

TEST(KorvhostCheck, HonoursTheOneTimeOverrideFile) {
    KORV_SKIP_IN_SAMPLE("configuration texts, the same on both machines");
    Installation inst;
    ASSERT_TRUE(MakeDirs(inst.overlay + L"\\config"));
    ASSERT_TRUE(WriteTextFile(inst.overlay + L"\\config\\game_config.ini",
                              "[CONFIG]\ndxVer=11\nrender_svr_proc_mode=1\n"));
    const HostResult r = inst.Check();
    const std::string o = inst.overlay_a;
    EXPECT_TRUE(r.has_line("  dxVer = 11 chooses the draw module this one time")) << Dump(r);
    EXPECT_TRUE(r.has_line("  draw module       " + o + "\\hzhd3d11.dll  present")) << Dump(r);
    EXPECT_TRUE(r.has_line("  team module pipteam.dll is not loaded: render server mode is on")) << Dump(r);
    // Extension modules follow the game's own Direct3D generation, not the override.
    EXPECT_TRUE(r.has_line("what the loader would load for [Game1] with Direct3D 9:")) << Dump(r);
    // check only reads: the key the loader deletes after one run is still there.
    EXPECT_NE(ReadTextFile(inst.overlay + L"\\config\\game_config.ini").find("dxVer=11"), std::string::npos);
}

TEST(KorvhostCheck, NamesTheLeagueOfLegendsVersionCheck) {
    KORV_SKIP_IN_SAMPLE("a record text, the same on both machines");
    Installation inst(kBaseDaz, "[CONFIG]\ngamecount=1\n[Game1]\nrunflag=1\ncheckmodule1=League of Legends.exe\n");
    const HostResult r = inst.Check({L"--exe", L"League of Legends.exe"});
    // Whether it can pass depends on the data folder of this machine; either
    // way the check says what the loader compares.
    EXPECT_TRUE(HasLineContaining(r, "the League of Legends version check")) << Dump(r);
}

TEST(KorvhostCheck, StopsWithExitCode3WhenTheGameConfigurationIsMissing) {
    KORV_SKIP_IN_SAMPLE("a configuration text, the same on both machines");
    Installation inst("[hzhcfg]\nziroza=nothere\n");
    const HostResult r = inst.Check();
    EXPECT_EQ(r.exit_code, 3) << Dump(r);
    EXPECT_TRUE(r.has_line("korvhost: game configuration not found: " + inst.overlay_a +
                           "\\nothere.ini (named by ziroza = \"nothere\" in daz_config.ini)"))
        << Dump(r);
}


// The test's own machine and the other one, as korvhost names them: a draw
// module of the other machine is what the check must refuse.
#ifdef _WIN64
const char kOwnMachine[] = "64-bit (x64)";
const char kOtherMachine[] = "32-bit (x86)";
const char kOtherMachineCode[2] = {'\x4C', '\x01'};  // IMAGE_FILE_MACHINE_I386
#else
const char kOwnMachine[] = "32-bit (x86)";
const char kOtherMachine[] = "64-bit (x64)";
const char kOtherMachineCode[2] = {'\x64', '\x86'};  // IMAGE_FILE_MACHINE_AMD64
#endif

// A copy of a module whose header names the other machine: what the check
// reads (it never loads the file).
void WriteAsOtherMachine(const std::wstring& from, const std::wstring& to) {
    std::string bytes = ReadTextFile(from);
    if (bytes.size() < 0x40) return;
    const unsigned nt = static_cast<unsigned char>(bytes[0x3C]) | static_cast<unsigned char>(bytes[0x3D]) << 8;
    if (nt + 6 > bytes.size()) return;
    bytes[nt + 4] = kOtherMachineCode[0];
    bytes[nt + 5] = kOtherMachineCode[1];
    WriteTextFile(to, bytes);
}

// The finding for such a module at `path`.
std::string WrongMachineWarning(const std::string& path) {
    return "warning: " + path + ": is " + kOtherMachine + " but the loader is " + kOwnMachine +
           ": its load fails with error 193; fix: use the draw module built for " + kOwnMachine + " games";
}

// Broken installations, each the clean one with one thing wrong: exactly the
// findings it should give ({o} is the installation folder), and exit code 1.
TEST(KorvhostCheck, FindsWhatWillFailWithTheFileSectionKeyAndAFix) {
    struct Case {
        const char* what;
        std::string daz_extra;
        std::pair<std::string, std::string> games_edit;  // replace first by second
        void (*setup)(const Installation&);
        std::vector<std::wstring> args;
        std::vector<std::string> warnings;
        bool machine_dependent = false;
    };
    // In the sample only the module of the other machine: its machine field
    // against the loader's (in the stage a 32-bit one). The rest are texts.
    const std::vector<std::wstring> exe{L"--exe", L"samplegame.exe", L"--title", L"Korvantis Sample Game"};
    const Case cases[] = {
        {"misspelt main key", "zirosa=hzhpip\n", {}, nullptr, exe,
         {"warning: daz_config.ini [hzhcfg] zirosa: unknown key, the loader never reads it; fix: did you mean ziroza?"}},
        {"misspelt numbered main key", "hzhd3d_9=hzhd3d9\n", {}, nullptr, exe,
         {"warning: daz_config.ini [hzhcfg] hzhd3d_9: unknown key, the loader never reads it; fix: did you mean "
          "hzhd3d9?"}},
        {"misspelt game key", "", {"runflag=1\ncheckmodule1=samplegame.exe", "runflag=1\nrunflg=1\ncheckmodule1=samplegame.exe"},
         nullptr, exe,
         {"warning: hzhpip.ini [Game1] runflg: unknown key, the loader never reads it; fix: did you mean runflag?"}},
        {"misspelt check module key", "", {"checkmodule1=samplegame.exe", "checkmodule1=samplegame.exe\ncheckmodul2=x.dll"},
         nullptr, exe,
         {"warning: hzhpip.ini [Game1] checkmodul2: unknown key, the loader never reads it; fix: did you mean "
          "checkmodule2?"}},
        {"loader missing", "", {}, [](const Installation& i) { ::DeleteFileW((i.overlay + L"\\KorvantisLoader.dll").c_str()); },
         exe,
         {"warning: {o}\\KorvantisLoader.dll: the loader is not in the installation folder: the loader reads the files "
          "beside itself; fix: copy KorvantisLoader.dll into {o} (from KorvantisLoader-" + LoaderVersion() +
          "-win32.zip for 32-bit games, KorvantisLoader-" + LoaderVersion() + "-win64.zip for 64-bit)"}},
        {"draw module of the other machine beside the loader", "", {},
         [](const Installation& i) { WriteAsOtherMachine(Fixture(L"draw\\draw.dll"), i.overlay + L"\\hzhd3d9.dll"); },
         exe, {WrongMachineWarning("{o}\\hzhd3d9.dll")}, kMachineDependent},
        {"draw module without daz_HookD3D", "", {},
         [](const Installation& i) { CopyInto(Fixture(L"run\\draw_no_hook.dll"), i.overlay + L"\\hzhd3d11.dll"); }, exe,
         {"warning: {o}\\hzhd3d11.dll: the draw module has no export daz_HookD3D: the loader loads it and calls "
          "nothing; fix: export daz_HookD3D (include/korvantis/module_api.h declares it)"}},
        {"team module without getPipGame", "", {},
         [](const Installation& i) { CopyInto(Fixture(L"plain\\plain.dll"), i.overlay + L"\\pipteam.dll"); }, exe,
         {"warning: {o}\\pipteam.dll: the team module has no export getPipGame: setPipGame is never called; fix: "
          "export getPipGame (include/korvantis/module_api.h declares it)"}},
        {"a folder where the team module should be", "", {},
         [](const Installation& i) {
             ::DeleteFileW((i.overlay + L"\\pipteam.dll").c_str());
             MakeDirs(i.overlay + L"\\pipteam.dll");
         },
         exe,
         {"warning: {o}\\pipteam.dll: is a folder where the team module file should be; fix: put the module file "
          "there"}},
        {"a number that is no number", "", {"drawmodule=auto\n", "drawmodule=auto\nignoreinput=no\n"}, nullptr, exe,
         {"warning: hzhpip.ini [Game1] ignoreinput: \"no\" is not a number: the loader reads it as 0; fix: write a "
          "whole number such as ignoreinput=1"}},
        {"gamecount that is no number", "", {"gamecount=2", "gamecount=two"}, nullptr, exe,
         {"warning: hzhpip.ini [Game2] is never read: gamecount is 0",
          "warning: hzhpip.ini [Game1] is never read: gamecount is 0",
          "warning: hzhpip.ini [CONFIG] gamecount: \"two\" is not a number: the loader reads it as 0; fix: write a "
          "whole number such as gamecount=1",
          "warning: hzhpip.ini: no record matches samplegame.exe as described; fix: add an active [Game<n>] record with "
          "checkmodule1=samplegame.exe, or correct the check modules and tit (the lines above say what fails)"}},
        {"Auto instead of auto", "", {"drawmodule=auto", "drawmodule=Auto"}, nullptr, {},
         {"warning: hzhpip.ini [Game1] drawmodule: \"Auto\" is taken as a module file name: only lower-case auto "
          "chooses by Direct3D generation; fix: write drawmodule=auto"}},
        {"a record that matches every process", "", {"checkmodule1=other.exe\n", ""}, nullptr, {},
         {"warning: hzhpip.ini [Game2]: no check module and no tit: this record matches every process the loader is "
          "placed into; fix: add checkmodule1=<the game's executable> (or tit=<part of its window title>)"}},
        {"--exe matched by no record", "", {}, nullptr, {L"--exe", L"unknown.exe"},
         {"warning: hzhpip.ini: no record matches unknown.exe as described; fix: add an active [Game<n>] record with "
          "checkmodule1=unknown.exe, or correct the check modules and tit (the lines above say what fails)"}},
        {"load control that refuses the next start", "", {},
         [](const Installation& i) {
             MakeDirs(i.overlay + L"\\config");
             WriteTextFile(i.overlay + L"\\config\\loadcontrol.ini",
                           "[loadconfig]\nversion=" + LoaderVersion() + "\nloadcount=1\n");
         },
         {L"--exe", L"samplegame.exe", L"--title", L"Korvantis Sample Game", L"--keep-load-control"},
         {"warning: {o}\\config\\loadcontrol.ini [loadconfig] loadcount: 1 for this loader version (" + LoaderVersion() +
          "): the next start is refused; fix: korvhost run and attach reset it; otherwise set loadcount=0 or delete "
          "the file"}},
    };
    for (const auto& c : cases) {
        if (!RunsHere(c.machine_dependent)) continue;
        SCOPED_TRACE(c.what);
        std::string games = GamesIni(2, "");
        if (!c.games_edit.first.empty()) {
            const size_t at = games.find(c.games_edit.first);
            ASSERT_NE(at, std::string::npos);
            games.replace(at, c.games_edit.first.size(), c.games_edit.second);
        }
        Installation inst(kBaseDaz + c.daz_extra, games);
        if (c.setup != nullptr) c.setup(inst);
        const HostResult r = inst.Check(c.args);
        std::vector<std::string> expected;
        for (const auto& w : c.warnings) expected.push_back(Replace(w, "{o}", inst.overlay_a));
        EXPECT_EQ(LinesStartingWith(r, "warning:"), expected) << Dump(r);
        EXPECT_EQ(r.exit_code, 1) << Dump(r);
    }
}

// A draw module built against a side-by-side runtime (its embedded manifest
// names the assembly that holds dep_helper.dll): installed in the store, it
// loads, although no dep_helper.dll is anywhere on the search path; absent,
// check names the assembly with its version, never the bare DLL, and never
// advises a copy beside the module.
TEST(KorvhostCheck, FollowsAModulesSideBySideAssembly) {
    const struct {
        const char* what;
        bool installed;
    } cases[] = {{"assembly installed", true}, {"assembly absent", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        ASSERT_TRUE(CopyInto(Fixture(L"deps\\needs_sxs.dll"), inst.overlay + L"\\hzhd3d9.dll"));
        std::unique_ptr<SxsStoreEntry> store;
        if (c.installed) {
            store.reset(new SxsStoreEntry());
            ASSERT_TRUE(store->ok());
        }
        const HostResult r = inst.Check();
        const std::string module = inst.overlay_a + "\\hzhd3d9.dll";
        if (c.installed) {
            EXPECT_EQ(r.exit_code, 0) << Dump(r);
            EXPECT_TRUE(LinesStartingWith(r, "warning:").empty()) << Dump(r);
            EXPECT_TRUE(r.has_line("  draw module       " + module + "  present")) << Dump(r);
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << Dump(r);
        EXPECT_TRUE(r.has_line("  draw module       " + module +
                               "  present, WILL NOT LOAD: needs the side-by-side assembly Korvantis.Test.SxsHelper 1.0.0.0"))
            << Dump(r);
        const std::vector<std::string> warnings = LinesStartingWith(r, "warning:");
        ASSERT_EQ(warnings.size(), 1u) << Dump(r);
        EXPECT_EQ(warnings[0].rfind("warning: " + module + " (draw module", 0), 0u) << Dump(r);
        const std::string cause = "): will not load: hzhd3d9.dll needs the side-by-side assembly "
                                  "Korvantis.Test.SxsHelper version 1.0.0.0 (" +
                                  std::string(kSxsArch) + ", publicKeyToken 1d0e4c5a3b2f6e7d), which is not installed";
        EXPECT_NE(warnings[0].find(cause), std::string::npos) << Dump(r);
        EXPECT_EQ(warnings[0].find("dep_helper.dll"), std::string::npos) << Dump(r);
        EXPECT_EQ(warnings[0].find("ship"), std::string::npos) << Dump(r);
    }
}

TEST(KorvhostCheck, StillFindsWhatItCanWithoutTheGameConfiguration) {
    // The other machine's module has its sampled case in the test above.
    KORV_SKIP_IN_SAMPLE("findings without the game configuration, the same on both machines");
    // ziroza misspelt: no game configuration, yet the key, the other machine's draw
    // module and the one without daz_HookD3D are all named.
    Installation inst("[hzhcfg]\nhzhd3d9=hzhd3d9\nhzhd3d11=hzhd3d11\nzirosa=hzhpip\n");
    WriteAsOtherMachine(Fixture(L"draw\\draw.dll"), inst.overlay + L"\\hzhd3d9.dll");
    ASSERT_TRUE(CopyInto(Fixture(L"run\\draw_no_hook.dll"), inst.overlay + L"\\hzhd3d11.dll"));
    const HostResult r = inst.Check();
    const std::string o = inst.overlay_a;
    EXPECT_EQ(r.exit_code, 3) << Dump(r);
    EXPECT_EQ(LinesStartingWith(r, "warning:"),
              (std::vector<std::string>{
                  "warning: daz_config.ini [hzhcfg] zirosa: unknown key, the loader never reads it; fix: did you "
                  "mean ziroza?",
                  WrongMachineWarning(o + "\\hzhd3d9.dll"),
                  "warning: " + o + "\\hzhd3d11.dll: the draw module has no export daz_HookD3D: the loader loads it "
                  "and calls nothing; fix: export daz_HookD3D (include/korvantis/module_api.h declares it)"}))
        << Dump(r);
}

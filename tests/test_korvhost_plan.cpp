// korvhost check predicts what the loader will load; both take the choice from
// the loader's own functions. Here the prediction meets the start itself: for
// each installation, check describes the test host's process, then the loader
// starts in that process, and the modules the plan lists (extension modules,
// draw module, script libraries, team module, in that order) must be the ones
// the loader then loads, path for path.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/temp_dir.h"
#include "korvhost_testing.h"
#include "log/daz_lines.h"

using namespace korvtest;

namespace {

const char kTitle[] = "Korvantis Plan Game";

struct Case {
    const char* name;
    const char* runtime;    // the Direct3D runtime the process has loaded
    const char* daz_extra;  // more daz_config.ini lines
    const char* game1;      // [Game1]'s keys beyond runflag and its check module
    const char* game2;      // [Game2]'s keys beyond runflag ("" : no Game2)
    const char* override;   // config\game_config.ini, or null
};

// <temp>\Tools\Overlay with the loader and every module any case names.
struct Install {
    TempDir dir;
    std::wstring overlay;

    explicit Install(const Case& s) {
        overlay = dir / L"Tools\\Overlay";
        MakeDirs(overlay + L"\\ext");
        WriteTextFile(overlay + L"\\daz_config.ini",
                      std::string("[hzhcfg]\nhzhd3d8=d8draw\nhzhd3d9=d9draw\nhzhd3d11=d11draw\n"
                                  "hzhd3d9_ext_dll1=ext\\ext9.dll\nhzhd3d11_ext_dll1=ext\\ext11.dll\n"
                                  "hzhd3d11_ext_dll2=ext\\ext11b.dll\nziroza=games\n") +
                          s.daz_extra);
        std::string games = std::string("[CONFIG]\ngamecount=2\n[Game1]\nrunflag=1\ncheckmodule1=korv_testhost.exe\n") +
                            s.game1;
        if (*s.game2 != '\0') games += std::string("[Game2]\nrunflag=1\n") + s.game2;
        WriteTextFile(overlay + L"\\games.ini", games);
        if (s.override != nullptr) {
            MakeDirs(overlay + L"\\config");
            WriteTextFile(overlay + L"\\config\\game_config.ini", s.override);
        }
        CopyInto(LoaderDll(), overlay + L"\\KorvantisLoader.dll");
        for (const wchar_t* f : {L"d8draw.dll", L"d9draw.dll", L"d11draw.dll", L"mydraw.dll"})
            CopyInto(Fixture(L"draw\\draw.dll"), overlay + L"\\" + f);
        CopyInto(Fixture(L"team\\team.dll"), overlay + L"\\team.dll");
        CopyInto(Fixture(L"script\\lua.dll"), overlay + L"\\lua.dll");
        CopyInto(Fixture(L"script\\tolua++.dll"), overlay + L"\\tolua++.dll");
        for (const wchar_t* f : {L"ext\\ext9.dll", L"ext\\ext11.dll", L"ext\\ext11b.dll"})
            CopyInto(Fixture(L"plain\\plain.dll"), overlay + L"\\" + f);
    }
};

// "  draw module       C:\...\d9draw.dll  present" -> "draw module C:\...\d9draw.dll".
std::vector<std::string> Planned(const HostResult& r) {
    std::vector<std::string> modules;
    for (const std::string& line : r.out) {
        for (const char* role : {"extension module", "draw module", "script library", "team module"}) {
            // The plan's rows: the role in a column of 20, then the path.
            std::string head = std::string("  ") + role;
            head.resize(20, ' ');
            if (line.size() <= head.size() || line.compare(0, head.size(), head) != 0 || line[20] == ' ') continue;
            const std::string rest = line.substr(20);
            modules.push_back(std::string(role) + " " + rest.substr(0, rest.find("  ")));
        }
    }
    return modules;
}

// The same list from the loader's lines of the start.
std::vector<std::string> Loaded(const HostResult& r, const std::string& overlay) {
    namespace daz = korv::daz;
    std::vector<std::string> modules;
    for (const std::string& text : r.daz()) {
        const daz::DazLine line = daz::ParseDazLine(text);
        if (line.is(daz::kExtensionPath)) modules.push_back("extension module " + line.value(0));
        if (line.is(daz::kDrawModuleLoad)) modules.push_back("draw module " + line.value(1));
        if (line.is(daz::kLuaLoad) || line.is(daz::kToluaLoad)) modules.push_back("script library " + line.value(0));
        if (line.is(daz::kTeamModuleLoad)) modules.push_back("team module " + overlay + "\\" + line.value(0));
    }
    return modules;
}

}  // namespace

TEST(KorvhostPlan, CheckPredictsTheModulesTheLoaderLoads) {
    const Case cases[] = {
        {"Direct3D 9, automatic draw module", "d3d9.dll", "", "teammodule=team.dll\n", "", nullptr},
        {"Direct3D 11 wins over 9", "d3d11.dll", "", "teammodule=team.dll\n", "", nullptr},
        {"the record names its draw module", "d3d9.dll", "", "drawmodule=mydraw.dll\n", "", nullptr},
        {"dxVer 8 overrides the record once", "d3d9.dll", "", "drawmodule=mydraw.dll\nteammodule=team.dll\n", "",
         "[CONFIG]\ndxVer=8\n"},
        {"render server mode leaves the team module out", "d3d9.dll", "", "teammodule=team.dll\n", "",
         "[CONFIG]\nrender_svr_proc_mode=1\n"},
        {"the first record fails its title, the second matches", "d3d9.dll", "",
         "tit=No Such Window\nteammodule=team.dll\n", "checkmodule1=korv_testhost.exe\ndrawmodule=d11draw.dll\n",
         nullptr},
    };
    for (const Case& s : cases) {
        SCOPED_TRACE(s.name);
        Install inst(s);
        const std::string overlay = Narrow(inst.overlay);

        const HostResult plan = Host({L"check", inst.overlay, L"--exe", L"korv_testhost.exe", L"--modules",
                                      Widen(s.runtime), L"--title", Widen(kTitle)});
        const std::vector<std::string> planned = Planned(plan);
        ASSERT_FALSE(planned.empty()) << Dump(plan);

        const HostResult run = RunHost({L"load", Widen(s.runtime), L"window", Widen(kTitle), L"loader",
                                        inst.overlay + L"\\KorvantisLoader.dll"});
        ASSERT_FALSE(run.hung);
        EXPECT_EQ(Loaded(run, overlay), planned) << "check said:\n" << Dump(plan);
    }
}

// The module run sequence, run end to end by the real loader in a child
// process: which Direct3D generation and draw module it picks, the order in
// which it loads and drives the modules, what it logs and counts, and where
// it stops when something is missing.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "harness/installation.h"

using namespace korvtest;

namespace {

using Lines = std::vector<std::string>;

// A name long enough that "<loader folder>\<name>" has no room in 260.
const std::string kLongName = std::string(244, 'n') + ".dll";

std::string utf8(const std::wstring& text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}

// The text in the ANSI code page, or "" when the code page cannot hold it.
std::string ansi(const std::wstring& text) {
    BOOL lossy = FALSE;
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return {};
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}

// The draw module "d9draw.dll", the script libraries and the team module the
// game record names: every module of a full run.
void PlaceDrawAndTeam(Installation& inst) {
    inst.place(L"draw\\draw.dll", "d9draw.dll");
    inst.place(L"script\\lua.dll", "lua.dll");
    inst.place(L"script\\tolua++.dll", "tolua++.dll");
    inst.place(L"team\\team.dll", "team.dll");
    inst.set_game("teammodule", "team.dll");
}

int ini_int(const std::wstring& path, const wchar_t* key) {
    return static_cast<int>(::GetPrivateProfileIntW(L"CONFIG", key, -1, path.c_str()));
}

}  // namespace

TEST(RunModule, FullRunLoadsInOrderDrivesTheDrawModuleAndCounts) {
    Installation inst;
    inst.place(L"plain\\plain.dll", "ext9a.dll");
    inst.place(L"plain\\plain.dll", "ext9b.dll");
    PlaceDrawAndTeam(inst);
    inst.set_daz("hzhd3d9_ext_dll1", "ext9a.dll");
    inst.set_daz("hzhd3d9_ext_dll2", "ext9b.dll");
    inst.set_game("ignoreinput", "2");
    // The configuration text is read in the ANSI code page and reaches the
    // draw module as UTF-16.
    std::wstring cfg = L"mode=3;name=Gr\u00fcn";
    if (ansi(cfg).empty()) cfg = L"mode=3;name=Gruen";
    inst.set_daz("hzhd3dcfg", ansi(cfg));

    const HostResult r = inst.run({L"setenv", L"KORV_FIX_getPipGame", L"-7", L"load", L"d3d9.dll"},
                                  {L"call", L"GetHzhd3dModule", L"handle", L"d9draw.dll"});
    ASSERT_FALSE(r.hung);
    ASSERT_EQ(r.value("loader"), "1");

    EXPECT_EQ(inst.run_lines(r), (Lines{
                                     "DAZ: runModule version is 2",
                                     "DAZ: begin load extdll, version 2",
                                     "DAZ: load ext dll path <L>\\ext9a.dll",
                                     "DAZ: load ext dll path <L>\\ext9b.dll",
                                     "DAZ: load draw module d9draw.dll path <L>\\d9draw.dll",
                                     "DAZ: GetProcAddress daz_HookD3D is <addr>",
                                     "DAZ: GetProcAddress setPipGame is <addr>",
                                     "DAZ: GetProcAddress helmQZ_SetIgnoreInput is <addr>",
                                     "DAZ: team module is team.dll",
                                     "DAZ: team module path is <L>\\team.dll",
                                     "DAZ: load lua module:<L>\\lua.dll",
                                     "DAZ: load tolua++ module:<L>\\tolua++.dll",
                                     "DAZ: load team module team.dll",
                                 }));
    EXPECT_EQ(inst.attached(),
              (Lines{"ext9a.dll", "ext9b.dll", "d9draw.dll", "lua.dll", "tolua++.dll", "team.dll"}));
    EXPECT_EQ(inst.calls(), (Lines{
                                "d9draw.dll|helmQZ_SetIgnoreInput|1",
                                "team.dll|getPipGame",
                                "d9draw.dll|setPipGame|-7",
                                "d9draw.dll|daz_SetRenderServerMode|0",
                                "d9draw.dll|daz_HookD3D|" + utf8(cfg),
                            }));
    EXPECT_EQ(inst.counts(), (Lines{"daz_load|1", "pip_load|1", "hook_run|1"}));
    EXPECT_NE(r.value("handle d9draw.dll"), "0");
    EXPECT_EQ(r.value("call GetHzhd3dModule"), r.value("handle d9draw.dll"));
}

// Every module entry is __cdecl: the caller removes the arguments. A loader
// that calls one of them under another convention (only 32-bit code has more
// than one) gets every result right, but leaves its own stack pointer off by
// that call's arguments from then on. The fixtures journal the caller's stack
// pointer at each call: the draw-module calls, and the counts the run sequence
// makes before, between and after them, must each come from one.
TEST(RunModule, ModuleCallsAgreeOnWhoRemovesTheArguments) {
    Installation inst;
    PlaceDrawAndTeam(inst);

    const HostResult r = inst.run({L"setenv", L"KORV_FIX_CALL_FRAMES", L"1", L"load", L"d3d9.dll"}, {});
    ASSERT_FALSE(r.hung);
    ASSERT_EQ(r.value("loader"), "1");

    // "<module>|callframe|<entry>|<address>"; for a count, the line after it
    // names the event.
    std::map<std::string, std::string> draw_frames, count_frames;
    const Lines lines = inst.journal().lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string tag = "|callframe|";
        const size_t at = lines[i].find(tag);
        if (at == std::string::npos) continue;
        const std::string rest = lines[i].substr(at + tag.size());
        const std::string entry = rest.substr(0, rest.find('|'));
        const std::string frame = rest.substr(rest.find('|') + 1);
        const std::string count_prefix = "vexto_report.dll|Vexto_Count|";
        if (entry != "Vexto_Count") {
            draw_frames[entry] = frame;
        } else if (i + 1 < lines.size() && lines[i + 1].rfind(count_prefix, 0) == 0) {
            const std::string event = lines[i + 1].substr(count_prefix.size());
            count_frames[event.substr(0, event.find('|'))] = frame;
        }
    }

    const char* const draw_entries[] = {"helmQZ_SetIgnoreInput", "setPipGame", "daz_SetRenderServerMode",
                                        "daz_HookD3D"};
    for (const char* entry : draw_entries) {
        ASSERT_EQ(draw_frames.count(entry), 1u) << entry << " was not called";
        EXPECT_EQ(draw_frames[entry], draw_frames["helmQZ_SetIgnoreInput"])
            << entry << " was called with the stack pointer moved since the first draw-module call";
    }
    // The last draw-module call is followed only by the closing count.
    const char* const run_counts[] = {"daz_load", "pip_load", "hook_run"};
    for (const char* event : run_counts) {
        ASSERT_EQ(count_frames.count(event), 1u) << event << " was not counted";
        EXPECT_EQ(count_frames[event], count_frames["daz_load"])
            << event << " was counted with the stack pointer moved since the draw module's load";
    }
}

// Which generation is detected and which draw module is chosen: by the
// runtime loaded, by the record's "drawmodule", by the one-time "dxVer".
TEST(RunModule, GenerationAndDrawModuleChoice) {
    struct Case {
        const char* name;
        std::vector<std::wstring> preload;
        const char* drawmodule;   // null: key absent
        const char* game_config;  // null: no config\game_config.ini
        int version;
        const char* ext;   // the one extension module loaded
        const char* draw;  // the draw module name the sequence uses
        bool loads;        // whether a file of that name is there
    };
    const Case cases[] = {
        {"d3d11 and d3d9: newest wins", {L"d3d9.dll", L"d3d11.dll"}, nullptr, nullptr, 3, "ext11.dll", "d11draw.dll", true},
        {"no runtime: stays 9", {}, nullptr, nullptr, 2, "ext9.dll", "d9draw.dll", true},
        {"d3d8 only", {L"d3d8.dll"}, nullptr, nullptr, 1, "ext8.dll", "d8draw.dll", true},
        {"d3d9 and d3d8", {L"d3d8.dll", L"d3d9.dll"}, nullptr, nullptr, 2, "ext9.dll", "d9draw.dll", true},
        {"drawmodule auto", {L"d3d11.dll"}, "auto", nullptr, 3, "ext11.dll", "d11draw.dll", true},
        {"drawmodule Auto is a name", {}, "Auto", nullptr, 2, "ext9.dll", "Auto", false},
        {"explicit drawmodule", {L"d3d11.dll"}, "mydraw.dll", nullptr, 3, "ext11.dll", "mydraw.dll", true},
        {"dxVer 8 under d3d9", {L"d3d9.dll"}, nullptr, "[CONFIG]\r\ndxVer=8\r\nrender_svr_proc_mode=0\r\n", 2,
         "ext9.dll", "d8draw.dll", true},
        {"dxVer 9 under d3d11", {L"d3d11.dll"}, nullptr, "[CONFIG]\r\ndxVer=9\r\nrender_svr_proc_mode=0\r\n", 3,
         "ext11.dll", "d9draw.dll", true},
        {"dxVer 11 without runtime", {}, nullptr, "[CONFIG]\r\ndxVer=11\r\nrender_svr_proc_mode=0\r\n", 2,
         "ext9.dll", "d11draw.dll", true},
        {"dxVer 10 picks nothing", {}, nullptr, "[CONFIG]\r\ndxVer=10\r\nrender_svr_proc_mode=0\r\n", 2,
         "ext9.dll", "d9draw.dll", true},
        {"dxVer 8 beats explicit drawmodule", {}, "mydraw.dll",
         "[CONFIG]\r\ndxVer=8\r\nrender_svr_proc_mode=0\r\n", 2, "ext9.dll", "d8draw.dll", true},
        {"override file without dxVer", {L"d3d8.dll"}, nullptr, "[CONFIG]\r\nrender_svr_proc_mode=0\r\n", 1,
         "ext8.dll", "d8draw.dll", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        for (const char* draw : {"d8draw.dll", "d9draw.dll", "d11draw.dll", "mydraw.dll"})
            inst.place(L"draw\\draw.dll", draw);
        for (const char* ext : {"ext8.dll", "ext9.dll", "ext11.dll"}) inst.place(L"plain\\plain.dll", ext);
        inst.set_daz("hzhd3d8_ext_dll1", "ext8.dll");
        inst.set_daz("hzhd3d9_ext_dll1", "ext9.dll");
        inst.set_daz("hzhd3d11_ext_dll1", "ext11.dll");
        if (c.drawmodule != nullptr) inst.set_game("drawmodule", c.drawmodule);
        if (c.game_config != nullptr) inst.write_game_config(c.game_config);

        std::vector<std::wstring> before;
        for (const auto& dll : c.preload) before.insert(before.end(), {L"load", dll});
        const HostResult r = inst.run(before);
        ASSERT_FALSE(r.hung);

        const Lines lines = inst.run_lines(r);
        ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(r.daz());
        EXPECT_EQ(lines[0], "DAZ: runModule version is " + std::to_string(c.version));
        EXPECT_EQ(lines[1], "DAZ: begin load extdll, version " + std::to_string(c.version));
        EXPECT_EQ(lines[3], std::string("DAZ: load draw module ") + c.draw + " path <L>\\" + c.draw);
        if (c.loads) {
            EXPECT_EQ(inst.attached(), (Lines{c.ext, c.draw}));
            EXPECT_EQ(inst.counts(), (Lines{"daz_load|1", "hook_run|1"}));
        } else {
            EXPECT_EQ(inst.attached(), (Lines{c.ext}));
            EXPECT_EQ(inst.counts(), (Lines{"daz_fail|126"}));
        }
        if (c.game_config != nullptr) {
            // dxVer is used once: gone after the run, whatever its value;
            // the render server mode stays.
            EXPECT_EQ(ini_int(inst.game_config_path(), L"dxVer"), -1);
            EXPECT_EQ(ini_int(inst.game_config_path(), L"render_svr_proc_mode"), 0);
        } else {
            // The folder is made, the file never.
            EXPECT_TRUE(FileExists(inst.folder() + L"\\config"));
            EXPECT_FALSE(FileExists(inst.game_config_path()));
        }
    }
}

// Every way the sequence can stop or skip a step, and the modules already in
// the process. Each case starts from a complete installation for Direct3D 9
// with one extension module and a team module, and changes one thing.
TEST(RunModule, FailuresSkipsAndModulesAlreadyLoaded) {
    struct Case {
        const char* name;
        std::map<std::string, std::wstring> files;  // placed name -> fixture ("" = not placed)
        Installation::Keys daz;
        Installation::Keys game;
        const char* game_config;
        std::vector<std::wstring> before;  // host commands before the loader
        Lines lines;                       // after the extension-module lines
        Lines attached;
        Lines calls;
        Lines counts;
    };
    const std::string load_draw = "DAZ: load draw module d9draw.dll path <L>\\d9draw.dll";
    const Lines lookups = {"DAZ: GetProcAddress daz_HookD3D is <addr>", "DAZ: GetProcAddress setPipGame is <addr>",
                           "DAZ: GetProcAddress helmQZ_SetIgnoreInput is <addr>"};
    const Lines team = {"DAZ: team module is team.dll", "DAZ: team module path is <L>\\team.dll",
                        "DAZ: load lua module:<L>\\lua.dll", "DAZ: load tolua++ module:<L>\\tolua++.dll",
                        "DAZ: load team module team.dll"};
    auto cat = [](std::initializer_list<Lines> parts) {
        Lines all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Lines full_calls = {"d9draw.dll|helmQZ_SetIgnoreInput|0", "team.dll|getPipGame",
                              "d9draw.dll|setPipGame|42", "d9draw.dll|daz_SetRenderServerMode|0",
                              "d9draw.dll|daz_HookD3D|cfg"};
    const Lines loaded = {"ext9.dll", "d9draw.dll", "lua.dll", "tolua++.dll", "team.dll"};

    const Case cases[] = {
        {"draw module missing", {{"d9draw.dll", L""}}, {}, {}, nullptr, {},
         {load_draw, "DAZ: load draw module failed.error126"}, {"ext9.dll"}, {}, {"daz_fail|126"}},
        {"draw module refuses to attach", {}, {}, {}, nullptr,
         {L"setenv", L"KORV_FIX_FAIL_ATTACH", L"d9draw.dll"},
         {load_draw, "DAZ: load draw module failed.error1114"}, {"ext9.dll"}, {}, {"daz_fail|1114"}},
        {"base name empty", {}, {{"hzhd3d9", ""}}, {}, nullptr, {},
         {"DAZ: load draw module .dll path <L>\\.dll", "DAZ: load draw module failed.error126"}, {"ext9.dll"},
         {}, {"daz_fail|126"}},
        {"draw module path has no room", {}, {}, {{"drawmodule", kLongName}}, nullptr, {},
         {"DAZ: load draw module " + kLongName + " path <L>\\" + kLongName,
          "DAZ: path longer than 259 characters: <L>\\" + kLongName, "DAZ: load draw module failed.error206"},
         {"ext9.dll"}, {}, {"daz_fail|206"}},
        {"daz_HookD3D missing", {{"d9draw.dll", L"run\\draw_no_hook.dll"}}, {}, {}, nullptr, {},
         {load_draw, "DAZ: GetProcAddress daz_HookD3D is 0", "DAZ: GetProcAddress daz_HookD3D failed."},
         {"ext9.dll", "d9draw.dll"}, {}, {"daz_load|1"}},
        {"setPipGame missing", {{"d9draw.dll", L"run\\draw_no_setpip.dll"}}, {}, {}, nullptr, {},
         {load_draw, lookups[0], "DAZ: GetProcAddress setPipGame is 0", "DAZ: GetProcAddress setPipGame failed."},
         {"ext9.dll", "d9draw.dll"}, {}, {"daz_load|1"}},
        {"helmQZ_SetIgnoreInput missing", {{"d9draw.dll", L"run\\draw_no_ignore.dll"}}, {}, {}, nullptr, {},
         {load_draw, lookups[0], lookups[1], "DAZ: GetProcAddress helmQZ_SetIgnoreInput is 0",
          "DAZ: GetProcAddress helmQZ_SetIgnoreInput failed."},
         {"ext9.dll", "d9draw.dll"}, {}, {"daz_load|1"}},
        {"team module missing", {{"team.dll", L""}}, {}, {}, nullptr, {}, cat({{load_draw}, lookups, team}),
         {"ext9.dll", "d9draw.dll", "lua.dll", "tolua++.dll"}, {}, {"daz_load|1", "pip_fail|126"}},
        {"team module path has no room", {}, {}, {{"teammodule", kLongName}}, nullptr, {},
         cat({{load_draw},
              lookups,
              {"DAZ: team module is " + kLongName, "DAZ: team module path is <L>\\" + kLongName,
               "DAZ: load lua module:<L>\\lua.dll", "DAZ: load tolua++ module:<L>\\tolua++.dll",
               "DAZ: load team module " + kLongName, "DAZ: path longer than 259 characters: <L>\\" + kLongName}}),
         {"ext9.dll", "d9draw.dll", "lua.dll", "tolua++.dll"}, {}, {"daz_load|1", "pip_fail|206"}},
        {"script libraries missing", {{"lua.dll", L""}, {"tolua++.dll", L""}}, {}, {}, nullptr, {},
         cat({{load_draw}, lookups, team}), {"ext9.dll", "d9draw.dll", "team.dll"}, full_calls,
         {"daz_load|1", "pip_load|1", "hook_run|1"}},
        {"team module without getPipGame", {{"team.dll", L"run\\team_no_pip.dll"}}, {}, {}, nullptr, {},
         cat({{load_draw}, lookups, team}), loaded,
         {"d9draw.dll|helmQZ_SetIgnoreInput|0", "d9draw.dll|daz_SetRenderServerMode|0", "d9draw.dll|daz_HookD3D|cfg"},
         {"daz_load|1", "pip_load|1", "hook_run|1"}},
        {"draw module without daz_SetRenderServerMode", {{"d9draw.dll", L"run\\draw_no_mode.dll"}}, {}, {}, nullptr,
         {}, cat({{load_draw}, lookups, team}), loaded,
         {"d9draw.dll|helmQZ_SetIgnoreInput|0", "team.dll|getPipGame", "d9draw.dll|setPipGame|42",
          "d9draw.dll|daz_HookD3D|cfg"},
         {"daz_load|1", "pip_load|1", "hook_run|1"}},
        {"no team module configured, empty hzhd3dcfg", {}, {{"hzhd3dcfg", ""}}, {{"teammodule", ""}}, nullptr, {},
         cat({{load_draw}, lookups, {"DAZ: team module is "}}), {"ext9.dll", "d9draw.dll"},
         {"d9draw.dll|helmQZ_SetIgnoreInput|0", "d9draw.dll|daz_SetRenderServerMode|0", "d9draw.dll|daz_HookD3D|"},
         {"daz_load|1", "hook_run|1"}},
        {"render server mode 1", {}, {}, {}, "[CONFIG]\r\nrender_svr_proc_mode=1\r\n", {},
         cat({{load_draw}, lookups, {"DAZ: team module is team.dll"}}), {"ext9.dll", "d9draw.dll"},
         {"d9draw.dll|helmQZ_SetIgnoreInput|0", "d9draw.dll|daz_SetRenderServerMode|1", "d9draw.dll|daz_HookD3D|cfg"},
         {"daz_load|1", "hook_run|1"}},
        {"draw module already loaded", {}, {}, {}, nullptr, {L"load", L"<L>\\d9draw.dll"}, {},
         {"d9draw.dll", "ext9.dll"}, {}, {"hook_run|1"}},
        {"team module already loaded", {}, {}, {}, nullptr, {L"load", L"<L>\\team.dll"},
         cat({{load_draw}, lookups, {team[0], team[1]}}), {"team.dll", "ext9.dll", "d9draw.dll"}, full_calls,
         {"daz_load|1", "hook_run|1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        std::map<std::string, std::wstring> files = {{"ext9.dll", L"plain\\plain.dll"},
                                                     {"d9draw.dll", L"draw\\draw.dll"},
                                                     {"lua.dll", L"script\\lua.dll"},
                                                     {"tolua++.dll", L"script\\tolua++.dll"},
                                                     {"team.dll", L"team\\team.dll"}};
        for (const auto& f : c.files) files[f.first] = f.second;
        for (const auto& f : files)
            if (!f.second.empty()) inst.place(f.second, f.first);
        inst.set_daz("hzhd3d9_ext_dll1", "ext9.dll");
        inst.set_game("teammodule", "team.dll");
        for (const auto& kv : c.daz) inst.set_daz(kv.first, kv.second);
        for (const auto& kv : c.game) inst.set_game(kv.first, kv.second);
        if (c.game_config != nullptr) inst.write_game_config(c.game_config);
        std::vector<std::wstring> before;
        for (std::wstring arg : c.before) {
            if (arg.rfind(L"<L>", 0) == 0) arg = inst.folder() + arg.substr(3);
            before.push_back(arg);
        }

        const HostResult r = inst.run(before, {L"call", L"GetHzhd3dModule", L"handle", L"d9draw.dll"});
        ASSERT_FALSE(r.hung);
        ASSERT_EQ(r.value("loader"), "1");

        EXPECT_EQ(inst.run_lines(r), cat({{"DAZ: runModule version is 2", "DAZ: begin load extdll, version 2",
                                           "DAZ: load ext dll path <L>\\ext9.dll"},
                                          c.lines}));
        EXPECT_EQ(inst.attached(), c.attached);
        EXPECT_EQ(inst.calls(), c.calls);
        EXPECT_EQ(inst.counts(), c.counts);
        // The handle the host can ask for is the draw module, whether the
        // loader loaded it or found it; null when it is not there.
        EXPECT_EQ(r.value("call GetHzhd3dModule"), r.value("handle d9draw.dll"));
    }
}

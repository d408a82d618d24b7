// Destroy, RestartHook and GetHzhd3dModule after a run, and which modules
// the loader unloads when it is itself unloaded: only after a successful
// release, and never a module it found already in the process.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness/installation.h"

using namespace korvtest;

namespace {

using Lines = std::vector<std::string>;

const Lines kModules = {"d9draw.dll", "team.dll", "lua.dll", "tolua++.dll"};

// Host commands that ask for each module's handle.
std::vector<std::wstring> handles() {
    std::vector<std::wstring> cmds;
    for (const auto& m : kModules) cmds.insert(cmds.end(), {L"handle", Widen(m)});
    return cmds;
}

// "<name>" -> whether its handle was non-null, from the "handle" lines after
// the loader's unload.
std::map<std::string, bool> loaded_after_free(const HostResult& r) {
    std::map<std::string, bool> out;
    bool freed = false;
    for (const auto& line : r.out) {
        if (line.rfind("free = ", 0) == 0) freed = true;
        const std::string prefix = "handle ";
        const size_t eq = line.find(" = ");
        if (!freed || line.rfind(prefix, 0) != 0 || eq == std::string::npos) continue;
        out[line.substr(prefix.size(), eq - prefix.size())] = line.substr(eq + 3) != "0";
    }
    return out;
}

}  // namespace

TEST(Release, DestroyAndUnloadAtDetach) {
    struct Case {
        const char* name;
        const wchar_t* draw;                // fixture placed as d9draw.dll
        std::vector<std::wstring> before;   // host commands before the loader
        std::vector<std::wstring> after;    // host commands after it, before "free"
        const char* destroy;                // result of the last Destroy
        std::map<std::string, bool> loaded; // after the loader's unload
    };
    const std::map<std::string, bool> all_loaded = {
        {"d9draw.dll", true}, {"team.dll", true}, {"lua.dll", true}, {"tolua++.dll", true}};
    const std::map<std::string, bool> none_loaded = {
        {"d9draw.dll", false}, {"team.dll", false}, {"lua.dll", false}, {"tolua++.dll", false}};
    const Case cases[] = {
        {"daz_Release 0 keeps everything", L"draw\\draw.dll", {},
         {L"setenv", L"KORV_FIX_daz_Release", L"0", L"call", L"Destroy"}, "0", all_loaded},
        {"daz_Release 5 frees all four", L"draw\\draw.dll", {},
         {L"setenv", L"KORV_FIX_daz_Release", L"5", L"call", L"Destroy"}, "5", none_loaded},
        {"a later failed release does not undo success", L"draw\\draw.dll", {},
         {L"setenv", L"KORV_FIX_daz_Release", L"5", L"call", L"Destroy", L"setenv", L"KORV_FIX_daz_Release", L"0",
          L"call", L"Destroy"},
         "0", none_loaded},
        {"no daz_Release export", L"run\\draw_no_release.dll", {}, {L"call", L"Destroy"}, "0", all_loaded},
        {"no Destroy at all", L"draw\\draw.dll", {}, {}, nullptr, all_loaded},
        // Found already loaded: the host's own reference is never taken away.
        // The team module and script libraries were not loaded at all then.
        {"draw module found loaded", L"draw\\draw.dll", {L"load", L"<L>\\d9draw.dll"},
         {L"setenv", L"KORV_FIX_daz_Release", L"5", L"call", L"Destroy"}, "5",
         {{"d9draw.dll", true}, {"team.dll", false}, {"lua.dll", false}, {"tolua++.dll", false}}},
        {"team module found loaded", L"draw\\draw.dll", {L"load", L"<L>\\team.dll"},
         {L"setenv", L"KORV_FIX_daz_Release", L"5", L"call", L"Destroy"}, "5",
         {{"d9draw.dll", false}, {"team.dll", true}, {"lua.dll", false}, {"tolua++.dll", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        inst.place(c.draw, "d9draw.dll");
        inst.place(L"team\\team.dll", "team.dll");
        inst.place(L"script\\lua.dll", "lua.dll");
        inst.place(L"script\\tolua++.dll", "tolua++.dll");
        inst.set_game("teammodule", "team.dll");
        std::vector<std::wstring> before;
        for (std::wstring arg : c.before) {
            if (arg.rfind(L"<L>", 0) == 0) arg = inst.folder() + arg.substr(3);
            before.push_back(arg);
        }
        std::vector<std::wstring> after = c.after;
        after.push_back(L"free");
        for (const auto& cmd : handles()) after.push_back(cmd);

        const HostResult r = inst.run(before, after);
        ASSERT_FALSE(r.hung);
        ASSERT_EQ(r.value("loader"), "1");
        EXPECT_EQ(r.value("free"), "1");
        if (c.destroy != nullptr) {
            EXPECT_EQ(r.value("call Destroy"), c.destroy);
        }
        EXPECT_EQ(loaded_after_free(r), c.loaded);
    }
}

TEST(Release, RestartHookForwardsTheDrawModulesResult) {
    struct Case {
        const char* name;
        const wchar_t* draw;
        const char* result;
        Lines calls;  // calls after the run sequence's own
    };
    const Case cases[] = {
        {"with helmqz_RestartRdrSvrProc", L"draw\\draw.dll", "-3", {"d9draw.dll|helmqz_RestartRdrSvrProc"}},
        {"without it", L"run\\draw_no_restart.dll", "0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        inst.place(c.draw, "d9draw.dll");
        const HostResult r = inst.run({L"setenv", L"KORV_FIX_helmqz_RestartRdrSvrProc", L"-3"},
                                      {L"call", L"RestartHook"});
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.value("call RestartHook"), c.result);
        Lines calls = inst.calls();
        ASSERT_GE(calls.size(), 3u);  // helmQZ_SetIgnoreInput, daz_SetRenderServerMode, daz_HookD3D
        EXPECT_EQ(calls[2], "d9draw.dll|daz_HookD3D|cfg");
        EXPECT_EQ(Lines(calls.begin() + 3, calls.end()), c.calls);
    }
}

// Before any draw module is held, the three exports that reach the launcher
// give 0 and call nothing.
TEST(Release, ForwardingExportsWithoutADrawModule) {
    struct Case {
        const char* name;
        Installation::Keys game;
        bool place_draw;
    };
    const Case cases[] = {
        {"no game matched", {{"checkmodule1", "absent.dll"}}, true},
        {"draw module failed to load", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        if (c.place_draw) inst.place(L"draw\\draw.dll", "d9draw.dll");
        for (const auto& kv : c.game) inst.set_game(kv.first, kv.second);
        const HostResult r = inst.run({}, {L"call", L"Destroy", L"call", L"GetHzhd3dModule", L"call", L"RestartHook",
                                           L"free", L"handle", L"d9draw.dll"});
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.value("call Destroy"), "0");
        EXPECT_EQ(r.value("call GetHzhd3dModule"), "0");
        EXPECT_EQ(r.value("call RestartHook"), "0");
        EXPECT_EQ(r.value("free"), "1");
        EXPECT_EQ(r.value("handle d9draw.dll"), "0");
        EXPECT_EQ(inst.calls(), Lines{});
        EXPECT_EQ(inst.attached(), Lines{});
    }
}

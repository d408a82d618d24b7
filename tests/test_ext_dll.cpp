// Extension modules: the list of the detected Direct3D generation only, in
// order, each from its path under the loader folder; a failing entry is
// passed over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/installation.h"

using namespace korvtest;

namespace {

using Lines = std::vector<std::string>;

// The lines of loadExtDll: from its first line up to the draw module's.
Lines ext_lines(const Installation& inst, const HostResult& r) {
    Lines out;
    for (const auto& line : inst.run_lines(r)) {
        if (line.rfind("DAZ: load draw module ", 0) == 0) break;
        if (line.rfind("DAZ: runModule version is ", 0) != 0) out.push_back(line);
    }
    return out;
}

}  // namespace

TEST(ExtDll, LoadsTheDetectedGenerationsListInOrder) {
    const std::string long_name = std::string(244, 'e') + ".dll";
    struct Case {
        const char* name;
        std::vector<std::wstring> preload;
        Installation::Keys lists;
        Lines placed;  // files put in the loader folder (copies of a plain module)
        Lines lines;
        Lines attached;
    };
    const Case cases[] = {
        {"d3d11: only its list, in number order",
         {L"d3d11.dll"},
         {{"hzhd3d8_ext_dll1", "e8.dll"},
          {"hzhd3d9_ext_dll1", "e9.dll"},
          {"hzhd3d11_ext_dll1", "e11c.dll"},
          {"hzhd3d11_ext_dll2", "e11a.dll"},
          {"hzhd3d11_ext_dll3", "e11b.dll"}},
         {"e8.dll", "e9.dll", "e11a.dll", "e11b.dll", "e11c.dll"},
         {"DAZ: begin load extdll, version 3", "DAZ: load ext dll path <L>\\e11c.dll",
          "DAZ: load ext dll path <L>\\e11a.dll", "DAZ: load ext dll path <L>\\e11b.dll"},
         {"e11c.dll", "e11a.dll", "e11b.dll"}},
        {"a failing entry does not stop the rest",
         {},
         {{"hzhd3d9_ext_dll1", "e9a.dll"}, {"hzhd3d9_ext_dll2", "absent.dll"}, {"hzhd3d9_ext_dll3", "e9b.dll"}},
         {"e9a.dll", "e9b.dll"},
         {"DAZ: begin load extdll, version 2", "DAZ: load ext dll path <L>\\e9a.dll",
          "DAZ: load ext dll path <L>\\absent.dll", "DAZ: load ext dll path <L>\\e9b.dll"},
         {"e9a.dll", "e9b.dll"}},
        {"an entry in a subfolder",
         {L"d3d9.dll"},
         {{"hzhd3d9_ext_dll1", "sub\\e9s.dll"}, {"hzhd3d9_ext_dll2", "e9.dll"}},
         {"sub\\e9s.dll", "e9.dll"},
         {"DAZ: begin load extdll, version 2", "DAZ: load ext dll path <L>\\sub\\e9s.dll",
          "DAZ: load ext dll path <L>\\e9.dll"},
         {"e9s.dll", "e9.dll"}},
        {"an entry whose path has no room is passed over",
         {},
         {{"hzhd3d9_ext_dll1", long_name}, {"hzhd3d9_ext_dll2", "e9.dll"}},
         {"e9.dll"},
         {"DAZ: begin load extdll, version 2", "DAZ: load ext dll path <L>\\" + long_name,
          "DAZ: path longer than 259 characters: <L>\\" + long_name, "DAZ: load ext dll path <L>\\e9.dll"},
         {"e9.dll"}},
        {"d3d8 with an empty list",
         {L"d3d8.dll"},
         {{"hzhd3d9_ext_dll1", "e9.dll"}},
         {"e9.dll"},
         {"DAZ: begin load extdll, version 1"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        for (const auto& kv : c.lists) inst.set_daz(kv.first, kv.second);
        for (const auto& name : c.placed) inst.place(L"plain\\plain.dll", name);
        std::vector<std::wstring> before;
        for (const auto& dll : c.preload) before.insert(before.end(), {L"load", dll});

        const HostResult r = inst.run(before);
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(ext_lines(inst, r), c.lines);
        // No draw module is there: the extension modules come first and stay.
        EXPECT_EQ(inst.attached(), c.attached);
        EXPECT_EQ(inst.counts(), (Lines{"daz_fail|126"}));
    }
}

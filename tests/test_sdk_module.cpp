// The draw module template, built by a separate CMake project against the
// installed SDK (sdk/consumer_build.sh leaves it in fixtures\sdk), driven by
// the real loader: its four run calls in order with the loader's arguments,
// then release and restart through the loader's exports.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "harness/installation.h"

using namespace korvtest;

namespace {

const char kPrefix[] = "[template draw module] ";

std::vector<std::string> template_lines(const HostResult& r) {
    std::vector<std::string> out;
    for (const auto& line : r.dbg())
        if (line.rfind(kPrefix, 0) == 0) out.push_back(line.substr(sizeof(kPrefix) - 1));
    return out;
}

}  // namespace

TEST(SdkModule, LoaderDrivesTheTemplateBuiltAgainstTheInstalledSdk) {
    ASSERT_NE(::GetFileAttributesW(Fixture(L"sdk\\korv_template_draw.dll").c_str()), INVALID_FILE_ATTRIBUTES)
        << "run the sdk_consumer_build test first (ctest runs it as this test's fixture)";
    Installation inst;
    inst.place(L"sdk\\korv_template_draw.dll", "korv_template_draw.dll");
    inst.place(L"team\\team.dll", "team.dll");
    inst.set_daz("hzhd3d9", "korv_template_draw");
    inst.set_daz("hzhd3dcfg", "corner=top-right");
    inst.set_game("teammodule", "team.dll");
    inst.set_game("ignoreinput", "1");

    const HostResult r = inst.run({L"setenv", L"KORV_FIX_getPipGame", L"-5"},
                                  {L"call", L"RestartHook", L"call", L"Destroy"});
    ASSERT_FALSE(r.hung);
    ASSERT_EQ(r.value("loader"), "1");
    EXPECT_EQ(template_lines(r), (std::vector<std::string>{
                                     "helmQZ_SetIgnoreInput(1)",
                                     "setPipGame(-5)",
                                     "daz_SetRenderServerMode(0)",
                                     "daz_HookD3D(\"corner=top-right\")",
                                     "helmqz_RestartRdrSvrProc() = 1",
                                     "daz_Release()",
                                 }));
    EXPECT_EQ(r.value("call RestartHook"), "1");
    EXPECT_EQ(r.value("call Destroy"), "1");
    EXPECT_EQ(inst.counts(), (std::vector<std::string>{"daz_load|1", "pip_load|1", "hook_run|1"}));
}

// A module built with the SDK's runtime pieces (Korvantis::module_runtime)
// can be loaded and freed any number of times in one game, as a reload does:
// the compiler's runtime inside it would otherwise keep a TLS index and
// semaphore handles per load (on i686 also the unwinder registry's lock), and
// a C++ module its runtime's reserve unless its DllMain gives it back.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "robustness/long_session.h"

namespace {

using korvrobust::Growth;

struct ModuleCase {
    const char* name;
    std::wstring path;
};

std::wstring Overlay(const wchar_t* file) {
    return korvtest::TestBin() + L"\\..\\samples\\KorvantisDemo\\Tools\\Overlay\\" + file;
}

std::vector<ModuleCase> Cases() {
    std::vector<ModuleCase> cases = {
        // The drawing module: hook table, C++ runtime, exceptions caught at every export.
        {"sample_draw_module_d3d9", Overlay(L"hzhd3d9.dll")},
        {"sample_draw_module_d3d11", Overlay(L"hzhd3d11.dll")},
        {"sample_team_module", Overlay(L"pipteam.dll")},
    };
#ifdef KORV_TEST_TEMPLATE
    // The SDK's template as an author builds it against the installed SDK.
    cases.push_back({"sdk_template_module", korvtest::Fixture(L"sdk\\korv_template_draw.dll")});
#endif
    return cases;
}

class ModuleRuntime : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleRuntime, LoadAndFreeAgainAndAgainLeavesNothingBehind) {
    const ModuleCase& c = GetParam();
    ASSERT_TRUE(korvtest::FileExists(c.path)) << korvtest::Narrow(c.path);
    // The first rounds set up what the process keeps anyway (the system's
    // own per-thread data): the growth counted is that of the rounds after.
    // Under the 32-bit stage's emulation a round costs far more; what a load
    // keeps shows as well in a hundred rounds.
#if defined(__i386__)
    constexpr long kRounds = 100;
#else
    constexpr long kRounds = 500;
#endif
    constexpr long kFirst = 20;
    const korvtest::HostResult host = korvtest::RunHost(
        korvrobust::Guarded({L"quiet", L"module-rounds", c.path, std::to_wstring(kRounds), std::to_wstring(kFirst)}),
        korvtest::HostExe(), L"", korvrobust::kGuardMs);
    ASSERT_TRUE(korvrobust::CleanEnd(host)) << korvrobust::Tail(host);
    ASSERT_EQ(host.value("module-rounds"), std::to_string(kRounds) + " freed " + std::to_string(kRounds));
    const Growth g(host);
    std::printf("%s: %s\n", c.name, g.describe(host).c_str());
    EXPECT_EQ(g.handles, 0);
    EXPECT_EQ(g.tls, 0);
    EXPECT_EQ(g.fls, 0);
    // The C++ runtime's reserve, given back in DllMain: otherwise tens of
    // KiB of the process heap per load.
    EXPECT_EQ(g.committed, 0);
    EXPECT_TRUE(g.same_modules) << host.value("modules first") << "\n" << host.value("modules end");
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleRuntime, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) { return std::string(info.param.name); });

}  // namespace

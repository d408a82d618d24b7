// File version strings read from version resources, good and broken.
#include <gtest/gtest.h>

#include "harness/debug_capture.h"
#include "harness/files.h"
#include "util/file_version.h"

using namespace korvtest;

namespace {

std::wstring Version(const std::wstring& name) { return Fixture(L"version\\" + name); }

}  // namespace

TEST(FileVersion, ReadsTheFileVersionTextWithCommasTurnedIntoFullStops) {
    struct Case {
        std::wstring file;
        std::wstring expected;
    };
    const Case cases[] = {
        {LoaderDll(), Widen(LoaderVersion())},
        {NextLoaderDll(), L"9.8.7.6"},
        {Version(L"spaces.dll"), L"1. 0. 2. 3"},
        {Fixture(L"lol\\lolhost.exe"), L"9.3.1.2"},
        // Only the first language of the translation table counts.
        {Version(L"two_languages.dll"), L"4.3.2.1 beta"},
    };
    for (const Case& c : cases) {
        DebugCapture capture;
        std::wstring result = L"old";
        EXPECT_TRUE(GetFileVersionString(c.file, result)) << Narrow(c.file);
        EXPECT_EQ(result, c.expected) << Narrow(c.file);
        EXPECT_TRUE(capture.lines().empty()) << ::testing::PrintToString(capture.lines());
    }
}

TEST(FileVersion, EachFailureWritesItsOwnLineAndLeavesTheResultAlone) {
    struct Case {
        std::wstring file;
        std::string line;
    };
    const Case cases[] = {
        {Fixture(L"plain\\plain.dll"), "DAZ: GetFileVersionInfoSize size is 0"},
        {TestBin() + L"\\no such file.dll", "DAZ: GetFileVersionInfoSize size is 0"},
        {Version(L"no_translation.dll"), "DAZ: VerQueryValue query translation value is 0"},
        {Version(L"missing_table.dll"), "DAZ: VerQueryValue reture value is 0"},
        // Reading a language and a code page from these would go past the
        // data the resource holds.
        {Version(L"short_translation.dll"), "DAZ: VerQueryValue translation table is shorter than one entry"},
        {Version(L"empty_value.dll"), "DAZ: VerQueryValue value length is 0"},
    };
    for (const Case& c : cases) {
        DebugCapture capture;
        std::wstring result = L"kept";
        EXPECT_FALSE(GetFileVersionString(c.file, result)) << Narrow(c.file);
        EXPECT_EQ(result, L"kept") << Narrow(c.file);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{c.line}) << Narrow(c.file);
    }
}

// A loaded module's version comes from its mapped image; what the image
// cannot answer comes from the file, with the file's own failure line.
TEST(FileVersion, ModuleVersionComesFromTheImageElseFromTheFile) {
    struct Case {
        std::wstring module;  // mapped, entry point not run
        std::wstring path;    // the file named beside it
        bool ok;
        std::wstring expected;  // the result, or what it keeps on failure
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {LoaderDll(), LoaderDll(), true, Widen(LoaderVersion()), {}},
        {Version(L"two_languages.dll"), Version(L"two_languages.dll"), true, L"4.3.2.1 beta", {}},
        // The image answers: the file named is not read at all.
        {LoaderDll(), NextLoaderDll(), true, Widen(LoaderVersion()), {}},
        {LoaderDll(), TestBin() + L"\\no such file.dll", true, Widen(LoaderVersion()), {}},
        // No version resource in the image: the file answers, as before.
        {Fixture(L"plain\\plain.dll"), NextLoaderDll(), true, L"9.8.7.6", {}},
        {Fixture(L"plain\\plain.dll"), Fixture(L"plain\\plain.dll"), false, L"kept",
         {"DAZ: GetFileVersionInfoSize size is 0"}},
        // A resource the image holds but that gives no version: the file's
        // reading reports why, with the same line as ever.
        {Version(L"no_translation.dll"), Version(L"no_translation.dll"), false, L"kept",
         {"DAZ: VerQueryValue query translation value is 0"}},
        {Version(L"empty_value.dll"), Version(L"empty_value.dll"), false, L"kept",
         {"DAZ: VerQueryValue value length is 0"}},
    };
    for (const Case& c : cases) {
        HMODULE module = ::LoadLibraryExW(c.module.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_NE(module, nullptr) << Narrow(c.module);
        DebugCapture capture;
        std::wstring result = L"kept";
        EXPECT_EQ(GetModuleVersionString(module, c.path, result), c.ok) << Narrow(c.module) << " / " << Narrow(c.path);
        EXPECT_EQ(result, c.expected) << Narrow(c.module) << " / " << Narrow(c.path);
        EXPECT_EQ(capture.lines(), c.lines) << Narrow(c.module) << " / " << Narrow(c.path);
        ::FreeLibrary(module);
    }
}

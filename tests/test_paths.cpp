// Module folders, the host executable's path and name, path tests and the
// narrow/wide conversions.
#include <gtest/gtest.h>

#include <windows.h>

#include "harness/files.h"
#include "harness/temp_dir.h"
#include "util/paths.h"
#include "util/strconv.h"

using namespace korvtest;

TEST(Paths, HostExecutableFolderPathAndName) {
    const std::wstring exe = TestBin() + L"\\test_paths.exe";
    EXPECT_EQ(std::wstring(GetExePathW()), exe);
    EXPECT_EQ(std::wstring(GetModuleNameW(nullptr)), L"test_paths.exe");
    EXPECT_EQ(GetModuleDirW(nullptr), TestBin());
    EXPECT_EQ(GetModuleDirA(nullptr), Narrow(TestBin()));

    // The folder result has no trailing backslash, and each call reuses the
    // same buffer.
    const wchar_t* first = GetExeDirW();
    EXPECT_EQ(std::wstring(first), TestBin());
    EXPECT_EQ(GetExeDirW(), first);

    wchar_t copy[260];
    CopyExePathW(copy);
    EXPECT_EQ(std::wstring(copy), exe);
}

TEST(Paths, FolderAndNameOfALoadedModule) {
    TempDir dir;
    ASSERT_TRUE(CopyInto(Fixture(L"plain\\plain.dll"), dir / L"k3paths.dll"));
    HMODULE module = ::LoadLibraryW((dir / L"k3paths.dll").c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetModuleDirW(module), dir.path());
    EXPECT_EQ(GetModuleDirA(module), Narrow(dir.path()));
    EXPECT_EQ(std::wstring(GetModuleNameW(module)), L"k3paths.dll");
    ::FreeLibrary(module);
}

TEST(Paths, PathExistsModes) {
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir / L"file.txt", "x"));
    struct Case {
        std::wstring path;
        int mode;
        bool expected;
    };
    const Case cases[] = {
        {dir / L"file.txt", 2, true},  {dir.path(), 2, true},         {dir / L"missing", 2, false},
        {dir.path(), 1, true},         {dir / L"file.txt", 1, false}, {dir / L"missing", 1, false},
        {dir / L"file.txt", 3, true},  {dir.path(), 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathExistsW(c.path.c_str(), c.mode), c.expected) << Narrow(c.path) << " mode " << c.mode;
    EXPECT_FALSE(PathExistsW(nullptr, 2));
}

TEST(Paths, NarrowToWide) {
    EXPECT_EQ(ToWideString(nullptr, 0), L"");
    EXPECT_EQ(ToWideString("", 0), L"");
    EXPECT_EQ(ToWideString("C:\\Games\\x.ini", 0), L"C:\\Games\\x.ini");
    // A double-byte code page: four bytes, two UTF-16 units.
    EXPECT_EQ(ToWideString("\xD6\xD0\xCE\xC4", 936), L"\u4E2D\u6587");
    EXPECT_EQ(ToWideString("a\xD6\xD0", 936), L"a\u4E2D");
}

TEST(Paths, WideToNarrow) {
    EXPECT_EQ(ToNarrowString(static_cast<const wchar_t*>(nullptr), 0), "");
    EXPECT_EQ(ToNarrowString(std::wstring(), 0), "");
    EXPECT_EQ(ToNarrowString(L"Service Pack 1", 0), "Service Pack 1");
    // UTF-8 takes three bytes for each of these units, four for a surrogate pair.
    EXPECT_EQ(ToNarrowString(L"\u4E2D\u6587", 65001), "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(ToNarrowString(L"\U0001F600", 65001), "\xF0\x9F\x98\x80");
    EXPECT_EQ(ToNarrowString(L"\u4E2D\u6587", 936), "\xD6\xD0\xCE\xC4");
    // Round trip through the ANSI code page.
    EXPECT_EQ(ToWideString(ToNarrowString(L"loader", 0).c_str(), 0), L"loader");
}

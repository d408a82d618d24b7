// The machine-wide data folder and what the loader keeps there: loader.log,
// and loadcontrol.ini when no configuration folder can be made beside the
// loader. This program changes C:\ProgramData\Korvantis and runs alone.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <regex>
#include <string>

#include "entry/data_folder.h"
#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/journal.h"
#include "harness/temp_dir.h"

using namespace korvtest;

namespace {

const std::wstring kDataFolder = L"C:\\ProgramData\\Korvantis";

bool IsFolder(const std::wstring& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

TEST(DataFolder, IsTheCommonApplicationDataFolderWithKorvantisCreatedWhenMissing) {
    wchar_t common[MAX_PATH] = {};
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common), S_OK);
    ASSERT_EQ(std::wstring(common) + L"\\Korvantis", kDataFolder);

    SetAside aside(kDataFolder);
    ASSERT_FALSE(IsFolder(kDataFolder));
    EXPECT_EQ(GetDataFolderW(), kDataFolder);
    EXPECT_TRUE(IsFolder(kDataFolder));
    ASSERT_TRUE(::RemoveDirectoryW(kDataFolder.c_str()));
    EXPECT_EQ(GetDataFolderA(), Narrow(kDataFolder));
    EXPECT_TRUE(IsFolder(kDataFolder));
    // An existing folder is simply returned.
    EXPECT_EQ(GetDataFolderW(), kDataFolder);
}

TEST(DataFolder, ARunThatWritesNothingLeavesOneStampInLoaderLog) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / L"A\\B"));
    const std::wstring dll = dir / L"A\\B\\KorvantisLoader.dll";
    const std::wstring log = kDataFolder + L"\\loader.log";
    ASSERT_TRUE(CopyInto(LoaderDll(), dll));
    SetAside aside(log);
    ASSERT_FALSE(FileExists(log));

    const HostResult r = RunHost({L"loader", dll, L"read", log, L"free"});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.value("loader"), "1");
    EXPECT_EQ(r.value("read " + Narrow(log)), "");  // opened, emptied, nothing written yet
    const std::string bytes = ReadTextFile(log);
    EXPECT_TRUE(std::regex_match(bytes, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )"))) << bytes;
}

TEST(DataFolder, ConfigFolderThatCannotBeMadeMovesLoadControlIntoTheDataFolder) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / L"A\\B"));
    const std::wstring dll = dir / L"A\\B\\KorvantisLoader.dll";
    const std::wstring flag = dir / L"A\\B\\flag";
    const std::wstring ini = kDataFolder + L"\\loadcontrol.ini";
    ASSERT_TRUE(CopyInto(LoaderDll(), dll));
    ASSERT_TRUE(WriteTextFile(dir / L"A\\B\\config", "a file, not a folder"));
    SetAside aside(ini);
    ASSERT_FALSE(FileExists(ini));

    const HostResult first = RunHost({L"loader", dll, L"read", flag, L"free"});
    ASSERT_FALSE(first.hung);
    EXPECT_EQ(first.value("read " + Narrow(flag)), "flag\\r\\n");
    EXPECT_EQ(ReadTextFile(ini), "[loadconfig]\r\nversion=" + LoaderVersion() + "\r\nloadcount=1\r\n");
    EXPECT_EQ(ReadTextFile(dir / L"A\\B\\config"), "a file, not a folder");

    const HostResult second = RunHost({L"loader", dll, L"read", flag, L"free"});
    EXPECT_EQ(second.value("read " + Narrow(flag)), "missing");
    EXPECT_EQ(ReadTextFile(ini), "[loadconfig]\r\nversion=" + LoaderVersion() + "\r\nloadcount=1\r\n");
}

TEST(DataFolder, LogThatCannotBeOpenedStopsTheStartUp) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / L"A\\B"));
    const std::wstring dll = dir / L"A\\B\\KorvantisLoader.dll";
    const std::wstring flag = dir / L"A\\B\\flag";
    const std::wstring log = kDataFolder + L"\\loader.log";
    ASSERT_TRUE(CopyInto(LoaderDll(), dll));
    ASSERT_TRUE(CopyInto(Fixture(L"common\\Common.dll"), dir / L"A\\Common.dll"));
    Journal journal(dir);
    SetAside aside(log);
    ASSERT_FALSE(FileExists(log));
    ASSERT_TRUE(MakeDirs(log));
    ASSERT_TRUE(IsFolder(log));

    const HostResult r = RunHost({L"env", L"path", L"loader", dll, L"read", flag, L"env", L"path", L"call", L"Destroy",
                                  L"call", L"GetHzhd3dModule", L"call", L"RestartHook", L"free", L"read", flag});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.value("loader"), "1");
    EXPECT_EQ(r.value("read " + Narrow(flag)), "missing");
    // The search path as before: the start-up stopped before extending it.
    std::vector<std::string> paths;
    for (const auto& line : r.out)
        if (line.rfind("env path = ", 0) == 0) paths.push_back(line);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], paths[1]);
    // The launcher never started: no Common.dll, no load path line.
    EXPECT_FALSE(HasPrefix(r.daz(), "DAZ: load module path is ")) << ::testing::PrintToString(r.daz());
    EXPECT_TRUE(journal.calls_of("Common.dll").empty());
    EXPECT_EQ(r.value("call Destroy"), "0");
    EXPECT_EQ(r.value("call GetHzhd3dModule"), "0");
    EXPECT_EQ(r.value("call RestartHook"), "0");
    EXPECT_EQ(r.value("free"), "1");
    EXPECT_TRUE(IsFolder(log));
    // The start was allowed, and recorded, before the log stopped it.
    EXPECT_EQ(ReadTextFile(dir / L"A\\B\\config\\loadcontrol.ini"),
              "[loadconfig]\r\nversion=" + LoaderVersion() + "\r\nloadcount=1\r\n");
}

// The flag file beside the loader: "flag" CR LF while the loader runs, gone
// after it is unloaded, written over when an earlier run left one behind.
#include <gtest/gtest.h>
#include <windows.h>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/temp_dir.h"

using namespace korvtest;

namespace {

// Every value printed under `key`, in order.
std::vector<std::string> Values(const HostResult& r, const std::string& key) {
    std::vector<std::string> values;
    for (const auto& line : r.out)
        if (line.rfind(key + " = ", 0) == 0) values.push_back(line.substr(key.size() + 3));
    return values;
}

}  // namespace

TEST(FlagFile, PresentWhileAttachedGoneAfterDetachWrittenOverWhenLeftBehind) {
    struct Case {
        const char* name;
        const char* left_behind;  // null: no flag file before the attach
    };
    const Case cases[] = {
        {"no earlier file", nullptr},
        {"a longer file left behind", "flag\r\nflag\r\nsomething else entirely\r\n"},
        {"an empty file left behind", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(MakeDirs(dir / L"A\\B"));
        const std::wstring dll = dir / L"A\\B\\KorvantisLoader.dll";
        const std::wstring flag = dir / L"A\\B\\flag";
        ASSERT_TRUE(CopyInto(LoaderDll(), dll));
        if (c.left_behind != nullptr) {
            ASSERT_TRUE(WriteTextFile(flag, c.left_behind));
        }

        const HostResult r = RunHost({L"loader", dll, L"read", flag, L"free", L"read", flag});
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.value("loader"), "1");
        // Exactly 6 bytes while attached, f l a g CR LF; nothing after the unload.
        EXPECT_EQ(Values(r, "read " + Narrow(flag)), (std::vector<std::string>{"flag\\r\\n", "missing"}));
        EXPECT_FALSE(FileExists(flag));
    }
}

TEST(FlagFile, ARefusedAttachNeitherWritesNorDeletesIt) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / L"A\\B"));
    const std::wstring dll = dir / L"A\\B\\KorvantisLoader.dll";
    const std::wstring flag = dir / L"A\\B\\flag";
    ASSERT_TRUE(CopyInto(LoaderDll(), dll));
    ASSERT_EQ(RunHost({L"loader", dll, L"free"}).value("free"), "1");  // the one allowed start

    // A file another process still holds: a refused start has no factory to touch it.
    ASSERT_TRUE(WriteTextFile(flag, "other\r\n"));
    const HostResult r = RunHost({L"loader", dll, L"read", flag, L"free"});
    EXPECT_EQ(r.value("read " + Narrow(flag)), "other\\r\\n");
    EXPECT_EQ(ReadTextFile(flag), "other\r\n");
}

TEST(FlagFile, AFlagThatCannotBeWrittenDoesNotStopTheStart) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / L"A\\B\\flag"));  // a folder where the file would go
    const std::wstring dll = dir / L"A\\B\\KorvantisLoader.dll";
    ASSERT_TRUE(CopyInto(LoaderDll(), dll));
    const HostResult r = RunHost({L"loader", dll, L"free"});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.has_line("DBG: DAZ: load module path is " + Narrow(dir / L"A\\B")));
    EXPECT_EQ(r.value("free"), "1");
    EXPECT_EQ(::GetFileAttributesW((dir / L"A\\B\\flag").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

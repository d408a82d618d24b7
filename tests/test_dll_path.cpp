// The loader folder put in front of this process's "path" variable.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>

#include "harness/debug_capture.h"
#include "launcher/launcher.h"

using namespace korvtest;

namespace {

std::optional<std::string> GetPath() {
    std::string value(32768, '\0');
    ::SetLastError(0);
    const DWORD n = ::GetEnvironmentVariableA("path", &value[0], 32768);
    if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    value.resize(n);
    return value;
}

void SetPath(const std::optional<std::string>& value) {
    ::SetEnvironmentVariableA("path", value ? value->c_str() : nullptr);
}

// Restores the test process's search path afterwards.
class PathGuard {
public:
    PathGuard() : saved_(GetPath()) {}
    ~PathGuard() { SetPath(saved_); }

private:
    std::optional<std::string> saved_;
};

const std::string kEnv = "DAZ: enviroment variable = ";
const std::string kAdd = "DAZ: enviroment variable add dllpath = ";

}  // namespace

TEST(DllPath, FolderGoesInFrontUnlessAlreadyThere) {
    PathGuard guard;
    struct Case {
        const char* what;
        std::optional<std::string> before;
        std::string after;  // equal to before: nothing added
    };
    const Case cases[] = {
        {"absent variable", std::nullopt, "C:\\Korv\\Ld\\;"},
        {"other entries", std::string("C:\\windows;C:\\tools"), "C:\\Korv\\Ld\\;C:\\windows;C:\\tools"},
        {"present in the middle", std::string("C:\\a;C:\\Korv\\Ld\\;C:\\b"), "C:\\a;C:\\Korv\\Ld\\;C:\\b"},
        {"start of a longer entry", std::string("C:\\a;C:\\Korv\\Ld\\sub\\;C:\\b"), "C:\\a;C:\\Korv\\Ld\\sub\\;C:\\b"},
        {"other letter case", std::string("C:\\KORV\\LD\\;C:\\b"), "C:\\Korv\\Ld\\;C:\\KORV\\LD\\;C:\\b"},
        {"without the backslash", std::string("C:\\Korv\\Ld;C:\\b"), "C:\\Korv\\Ld\\;C:\\Korv\\Ld;C:\\b"},
    };
    for (const Case& c : cases) {
        SetPath(c.before);
        DebugCapture capture;
        EXPECT_NE(addDllPath("C:\\Korv\\Ld"), 0) << c.what;
        EXPECT_EQ(GetPath().value_or("<absent>"), c.after) << c.what;
        std::vector<std::string> lines{kEnv + c.before.value_or("")};
        if (c.after != c.before.value_or("")) lines.push_back(kAdd + c.after);
        EXPECT_EQ(capture.lines(), lines) << c.what;
    }
}

TEST(DllPath, TwoCallsLeaveOneEntry) {
    PathGuard guard;
    SetPath(std::string("C:\\windows"));
    EXPECT_NE(addDllPath("C:\\Korv\\Twice"), 0);
    EXPECT_NE(addDllPath("C:\\Korv\\Twice"), 0);
    EXPECT_EQ(GetPath(), std::string("C:\\Korv\\Twice\\;C:\\windows"));
}

TEST(DllPath, EmptyFolderTouchesNothing) {
    PathGuard guard;
    SetPath(std::string("C:\\windows"));
    DebugCapture capture;
    EXPECT_EQ(addDllPath(""), 0);
    EXPECT_EQ(GetPath(), std::string("C:\\windows"));
    EXPECT_TRUE(capture.lines().empty());
}

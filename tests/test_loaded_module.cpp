// Module lookup: find_loaded_module answers exactly as GetModuleHandleA does,
// both on an ordinary thread and on the thread an AttachScope marks (where it
// may prove a miss from the process's module list instead of asking).
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <optional>
#include <string>

#include "harness/files.h"
#include "harness/temp_dir.h"
#include "util/loaded_module.h"
#include "util/paths.h"

using namespace korvtest;

namespace {

std::string Pid() { return std::to_string(::GetCurrentProcessId()); }

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Compares handle and, on a miss, the last error with the system's answer.
void ExpectSameAsSystem(const char* name) {
    SCOPED_TRACE(name == nullptr ? std::string("(null)") : "\"" + std::string(name) + "\"");
    for (const bool scoped : {false, true}) {
        SCOPED_TRACE(scoped ? "within an attach scope" : "without an attach scope");
        std::optional<korv::AttachScope> scope;
        if (scoped) scope.emplace();
        ::SetLastError(0);
        const HMODULE expected = ::GetModuleHandleA(name);
        const DWORD expected_error = ::GetLastError();
        ::SetLastError(0);
        const HMODULE found = korv::find_loaded_module(name);
        const DWORD error = ::GetLastError();
        EXPECT_EQ(found, expected);
        if (expected == nullptr) {
            EXPECT_EQ(error, expected_error);
        }
    }
}

// A copy of the plain fixture under a name of our choosing, loaded on demand.
class CopiedModule {
public:
    explicit CopiedModule(const std::wstring& file) : path_(dir_ / file) {
        EXPECT_TRUE(CopyInto(Fixture(L"plain\\plain.dll"), path_));
    }
    ~CopiedModule() { unload(); }
    void load() {
        handle_ = ::LoadLibraryW(path_.c_str());
        ASSERT_NE(handle_, nullptr);
    }
    void unload() {
        if (handle_ != nullptr) ::FreeLibrary(handle_);
        handle_ = nullptr;
    }
    HMODULE handle() const { return handle_; }

private:
    TempDir dir_;
    std::wstring path_;
    HMODULE handle_ = nullptr;
};

TEST(LoadedModule, AnswersAsGetModuleHandle) {
    const std::string exe = Narrow(GetModuleNameW(nullptr));
    const std::string rows[] = {
        "kernel32.dll", "KERNEL32.DLL", "Kernel32.dll", "ntdll.dll", exe, Upper(exe),
        // The loader completes, trims or resolves these itself.
        "kernel32", "ntdll", "C:\\windows\\system32\\kernel32.dll", "system32\\kernel32.dll", "system32/kernel32.dll",
        "kernel32.dll.", "kernel32.dll..", "kernel32.dll ", " kernel32.dll", "KERNEL~1.DLL", "kernel*.dll",
        "api-ms-win-core-synch-l1-2-0.dll", "API-MS-WIN-CORE-SYNCH-L1-2-0.DLL", "ext-ms-win-kernel32-package-l1-1-0.dll",
        // Absent.
        "korv_absent_module.dll", "korv absent module.dll", "korv_absent_module", "d3d8.dll", ".dll", "",
    };
    for (const std::string& name : rows) ExpectSameAsSystem(name.c_str());
    ExpectSameAsSystem(nullptr);
}

TEST(LoadedModule, FollowsModulesLoadedAndFreedWithinTheScope) {
    const korv::AttachScope scope;
    const std::string name = "korv_late" + Pid() + ".dll";
    CopiedModule module(Widen(name));
    ExpectSameAsSystem(name.c_str());
    EXPECT_EQ(korv::find_loaded_module(name.c_str()), nullptr);

    module.load();
    for (const std::string& asked : {name, Upper(name)}) {
        EXPECT_EQ(korv::find_loaded_module(asked.c_str()), module.handle()) << asked;
        ExpectSameAsSystem(asked.c_str());
    }

    module.unload();
    EXPECT_EQ(korv::find_loaded_module(name.c_str()), nullptr);
    ExpectSameAsSystem(name.c_str());
}

}  // namespace

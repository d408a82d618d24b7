// The file watch behind korvhost's --watch: one settled change per build,
// after its last write, and the copy of a build's output into an
// installation that never leaves a half-written module behind. Time is the
// test's own clock: a poll every 100 ms is a step of that clock, not a wait.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "harness/files.h"
#include "harness/temp_dir.h"
#include "session/file_watch.h"

namespace {

using korvhost::FileWatch;
using korvtest::TempDir;

constexpr unsigned kSettleMs = 750;
constexpr ULONGLONG kPollMs = 100;

// What a step does to the files (in the installation, or the build's output
// folder), or how long it polls and what the polls together must report.
struct Step {
    enum Kind { kWrite, kOpenLocked, kWriteLocked, kCloseLocked, kDelete, kPoll } kind;
    const wchar_t* file;   // "inst\\a.dll", "out\\a.dll"; for kPoll unused
    const char* bytes;     // kWrite, kWriteLocked
    ULONGLONG poll_ms;     // kPoll: virtual time polled, one poll per 100 ms
    std::vector<std::wstring> reported;  // kPoll: installed names reported, in order
};

Step Write(const wchar_t* file, const char* bytes) { return {Step::kWrite, file, bytes, 0, {}}; }
Step OpenLocked(const wchar_t* file) { return {Step::kOpenLocked, file, nullptr, 0, {}}; }
Step WriteLocked(const char* bytes) { return {Step::kWriteLocked, nullptr, bytes, 0, {}}; }
Step CloseLocked() { return {Step::kCloseLocked, nullptr, nullptr, 0, {}}; }
Step Delete(const wchar_t* file) { return {Step::kDelete, file, nullptr, 0, {}}; }
Step Poll(ULONGLONG ms, std::vector<std::wstring> reported = {}) {
    return {Step::kPoll, nullptr, nullptr, ms, std::move(reported)};
}

struct WatchCase {
    const char* name;
    bool from_out;                           // --watch-from the out folder
    std::vector<const wchar_t*> out_files;   // present in out at the start
    std::vector<Step> steps;
};

// inst holds a.dll, b.dll and daz_config.ini; the watch covers those three
// and c.dll, which is not there at the start.
const WatchCase kCases[] = {
    {"unchanged files report nothing", false, {}, {Poll(3000)}},
    {"one write is one change", false, {}, {Write(L"inst\\a.dll", "second build"), Poll(3000, {L"a.dll"})}},
    {"a configuration file is watched like a module", false, {},
     {Write(L"inst\\daz_config.ini", "[hzhcfg]\r\n"), Poll(3000, {L"daz_config.ini"})}},
    {"writes within the settle time are one change after the last", false, {},
     {Write(L"inst\\a.dll", "1"), Poll(300), Write(L"inst\\a.dll", "12"), Poll(300), Write(L"inst\\a.dll", "123"),
      Poll(300), Poll(3000, {L"a.dll"})}},
    {"a file held open without sharing has not settled until it is closed", false, {},
     {OpenLocked(L"inst\\a.dll"), WriteLocked("first piece"), Poll(3000), WriteLocked(" and the second"), Poll(3000),
      CloseLocked(), Poll(3000, {L"a.dll"})}},
    {"deleted then written again is one change", false, {},
     {Delete(L"inst\\a.dll"), Poll(300), Write(L"inst\\a.dll", "rebuilt"), Poll(3000, {L"a.dll"})}},
    {"deleted and gone for long is no change until it comes back", false, {},
     {Delete(L"inst\\a.dll"), Poll(3000), Write(L"inst\\a.dll", "rebuilt"), Poll(3000, {L"a.dll"})}},
    {"a file that appears is a change", false, {}, {Write(L"inst\\c.dll", "new"), Poll(3000, {L"c.dll"})}},
    {"two modules of one build are reported together", false, {},
     {Write(L"inst\\a.dll", "a2"), Poll(400), Write(L"inst\\b.dll", "b2"), Poll(3000, {L"a.dll", L"b.dll"})}},
    {"watch-from reports the installed path of a build output", true, {L"a.dll"},
     {Write(L"out\\a.dll", "second build"), Poll(3000, {L"a.dll"})}},
    {"watch-from ignores a file of another name and the installed module", true, {L"a.dll"},
     {Write(L"out\\other.dll", "not ours"), Write(L"inst\\a.dll", "written in place"), Poll(3000)}},
    {"watch-from sees a build output that appears", true, {},
     {Write(L"out\\b.dll", "first build"), Poll(3000, {L"b.dll"})}},
    {"watch-from still watches the installation's configuration", true, {},
     {Write(L"inst\\daz_config.ini", "[hzhcfg]\r\n"), Poll(3000, {L"daz_config.ini"})}},
};

class FileWatchCase : public ::testing::TestWithParam<WatchCase> {};

TEST_P(FileWatchCase, ReportsEachSettledChangeOnce) {
    const WatchCase& c = GetParam();
    TempDir dir;
    const std::wstring inst = dir / L"inst";
    const std::wstring out = dir / L"out";
    ASSERT_TRUE(korvtest::MakeDirs(inst));
    ASSERT_TRUE(korvtest::MakeDirs(out));
    for (const wchar_t* name : {L"a.dll", L"b.dll", L"daz_config.ini"})
        ASSERT_TRUE(korvtest::WriteTextFile(inst + L"\\" + name, "installed"));
    for (const wchar_t* name : c.out_files) ASSERT_TRUE(korvtest::WriteTextFile(out + L"\\" + name, "built"));

    ULONGLONG clock = 1000;
    FileWatch watch(kSettleMs, [&clock] { return clock; });
    std::vector<std::wstring> installed;
    for (const wchar_t* name : {L"a.dll", L"b.dll", L"daz_config.ini", L"c.dll"})
        installed.push_back(inst + L"\\" + name);
    watch.Reset(installed, c.from_out ? out : std::wstring());
    EXPECT_EQ(watch.copies(), c.from_out);

    HANDLE locked = INVALID_HANDLE_VALUE;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        const std::wstring path = s.file ? dir / s.file : std::wstring();
        switch (s.kind) {
        case Step::kWrite:
            ASSERT_TRUE(korvtest::WriteTextFile(path, s.bytes)) << "step " << i;
            break;
        case Step::kOpenLocked:
            // A linker's way: the file truncated and held with no sharing.
            locked = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
            ASSERT_NE(locked, INVALID_HANDLE_VALUE) << "step " << i;
            break;
        case Step::kWriteLocked: {
            DWORD written = 0;
            const DWORD size = static_cast<DWORD>(std::string(s.bytes).size());
            ASSERT_TRUE(::WriteFile(locked, s.bytes, size, &written, nullptr) && written == size) << "step " << i;
            ASSERT_TRUE(::FlushFileBuffers(locked));
            break;
        }
        case Step::kCloseLocked:
            ::CloseHandle(locked);
            locked = INVALID_HANDLE_VALUE;
            break;
        case Step::kDelete:
            ASSERT_TRUE(::DeleteFileW(path.c_str())) << "step " << i;
            break;
        case Step::kPoll: {
            std::vector<std::wstring> reported;
            for (ULONGLONG t = 0; t < s.poll_ms; t += kPollMs) {
                clock += kPollMs;
                std::vector<std::wstring> changed;
                const bool settled = watch.Settled(&changed);
                EXPECT_EQ(settled, !changed.empty()) << "step " << i;
                for (const std::wstring& p : changed) {
                    // Always the installed path, also for a build output.
                    EXPECT_EQ(korvtest::Narrow(p.substr(0, inst.size() + 1)), korvtest::Narrow(inst + L"\\"));
                    reported.push_back(p.substr(p.find_last_of(L'\\') + 1));
                }
            }
            std::string got, want;
            for (const auto& r : reported) got += korvtest::Narrow(r) + " ";
            for (const auto& r : s.reported) want += korvtest::Narrow(r) + " ";
            EXPECT_EQ(got, want) << "step " << i;
            break;
        }
        }
    }
    if (locked != INVALID_HANDLE_VALUE) ::CloseHandle(locked);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileWatchCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WatchCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The names in a folder, to see that no temporary copy was left behind.
std::vector<std::string> Listing(const std::wstring& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(korvtest::Narrow(name));
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// What keeps the installed a.dll from being replaced while CopyIn runs.
enum class Hold { kNothing, kOpenWithoutDeleteSharing };

struct CopyCase {
    const char* name;
    Hold hold;
    bool copied;  // CopyIn succeeds and the installed file is the build's
};

const CopyCase kCopyCases[] = {
    {"replaces the installed module", Hold::kNothing, true},
    {"reports a module it cannot replace and leaves it intact", Hold::kOpenWithoutDeleteSharing, false},
};

class FileWatchCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(FileWatchCopy, CopiesWholeOrNotAtAll) {
    const CopyCase& c = GetParam();
    TempDir dir;
    const std::wstring inst = dir / L"inst";
    const std::wstring out = dir / L"out";
    ASSERT_TRUE(korvtest::MakeDirs(inst));
    ASSERT_TRUE(korvtest::MakeDirs(out));
    ASSERT_TRUE(korvtest::WriteTextFile(inst + L"\\a.dll", "installed"));
    ASSERT_TRUE(korvtest::WriteTextFile(inst + L"\\daz_config.ini", "config"));
    ULONGLONG clock = 1000;
    FileWatch watch(kSettleMs, [&clock] { return clock; });
    watch.Reset({inst + L"\\a.dll", inst + L"\\daz_config.ini"}, out);
    ASSERT_TRUE(korvtest::WriteTextFile(out + L"\\a.dll", "second build"));
    std::vector<std::wstring> changed;
    for (int i = 0; i < 30 && changed.empty(); ++i) {
        clock += kPollMs;
        watch.Settled(&changed);
    }
    ASSERT_EQ(changed.size(), 1u);

    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.hold == Hold::kOpenWithoutDeleteSharing) {
        held = ::CreateFileW((inst + L"\\a.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    std::string problem;
    const bool copied = watch.CopyIn(changed, &problem);
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);

    EXPECT_EQ(copied, c.copied) << problem;
    EXPECT_EQ(korvtest::ReadTextFile(inst + L"\\a.dll"), c.copied ? "second build" : "installed");
    if (!c.copied) {
        EXPECT_NE(problem.find(korvtest::Narrow(inst + L"\\a.dll")), std::string::npos) << problem;
    }
    // The configuration is never copied from the build's folder.
    EXPECT_EQ(korvtest::ReadTextFile(inst + L"\\daz_config.ini"), "config");
    EXPECT_EQ(Listing(inst), (std::vector<std::string>{"a.dll", "daz_config.ini"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileWatchCopy, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& info) {
                             return std::string(info.param.hold == Hold::kNothing ? "Replaces" : "Refused");
                         });

// A module the game has loaded is mapped as an image. Windows refuses to
// write into its file (a sharing violation) and to replace it, even by a
// rename over it, while renaming the mapped file itself works. Hence CopyIn
// runs only while the modules are out of the game, and says so when one is
// not; the installed file is then left whole.
TEST(FileWatchMappedModule, CopyInOverALoadedModuleIsRefusedAndLeavesItWhole) {
    TempDir dir;
    const std::wstring inst = dir / L"inst";
    const std::wstring out = dir / L"out";
    ASSERT_TRUE(korvtest::MakeDirs(inst));
    ASSERT_TRUE(korvtest::MakeDirs(out));
    const std::wstring target = inst + L"\\a.dll";
    ASSERT_TRUE(korvtest::CopyInto(korvtest::Fixture(L"plain\\plain.dll"), target));
    const std::string before = korvtest::ReadTextFile(target);
    HMODULE mapped = ::LoadLibraryExW(target.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(mapped, nullptr);

    HANDLE write = ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD write_error = write == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (write != INVALID_HANDLE_VALUE) ::CloseHandle(write);
    EXPECT_EQ(write_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    const std::wstring aside = inst + L"\\a.old";
    EXPECT_TRUE(::MoveFileW(target.c_str(), aside.c_str())) << ::GetLastError();
    EXPECT_TRUE(::MoveFileW(aside.c_str(), target.c_str())) << ::GetLastError();

    ULONGLONG clock = 1000;
    FileWatch watch(kSettleMs, [&clock] { return clock; });
    watch.Reset({target}, out);
    ASSERT_TRUE(korvtest::CopyInto(korvtest::Fixture(L"draw\\draw.dll"), out + L"\\a.dll"));
    std::vector<std::wstring> changed;
    for (int i = 0; i < 30 && changed.empty(); ++i) {
        clock += kPollMs;
        watch.Settled(&changed);
    }
    ASSERT_EQ(changed.size(), 1u);
    std::string problem;
    EXPECT_FALSE(watch.CopyIn(changed, &problem));
    EXPECT_NE(problem.find("still loaded"), std::string::npos) << problem;
    EXPECT_EQ(korvtest::ReadTextFile(target), before);
    EXPECT_EQ(Listing(inst), (std::vector<std::string>{"a.dll"}));
    HMODULE again = nullptr;
    EXPECT_TRUE(::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                     reinterpret_cast<LPCWSTR>(mapped), &again));
    ::FreeLibrary(mapped);
    // Out of the process, the same copy goes in.
    problem.clear();
    EXPECT_TRUE(watch.CopyIn(changed, &problem)) << problem;
    EXPECT_EQ(korvtest::ReadTextFile(target), korvtest::ReadTextFile(out + L"\\a.dll"));
}

}  // namespace

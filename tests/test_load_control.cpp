// Load control: the decision over loadcontrol.ini, in process for every row of
// the table, and in child processes attaching the real loader.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>

#include "entry/load_control.h"
#include "harness/child_host.h"
#include "harness/debug_capture.h"
#include "harness/files.h"
#include "harness/temp_dir.h"
#include "util/file_lock.h"

using namespace korvtest;

namespace {

std::string ReadKey(const std::wstring& ini, const wchar_t* key) {
    wchar_t value[260] = {};
    ::GetPrivateProfileStringW(L"loadconfig", key, L"<none>", value, 260, ini.c_str());
    return Narrow(value);
}

class Module {
public:
    explicit Module(const std::wstring& path) : handle_(::LoadLibraryW(path.c_str())) {}
    ~Module() {
        if (handle_ != nullptr) ::FreeLibrary(handle_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    HMODULE get() const { return handle_; }

private:
    HMODULE handle_;
};

}  // namespace

TEST(LoadControl, InstanceIsOneObjectUntilDestroyed) {
    CLoadControl* first = CLoadControl::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CLoadControl::GetInstance(), first);
    first->SetConfigDir(L"C:\\some\\folder");
    EXPECT_EQ(first->IniPath(), L"C:\\some\\folder\\loadcontrol.ini");
    CLoadControl::DestroyInstance();
    CLoadControl::DestroyInstance();  // nothing left: harmless
    CLoadControl* second = CLoadControl::GetInstance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->IniPath(), L"");
    CLoadControl::DestroyInstance();
}

// Each row: the file before (null: no file), the module attached, the
// decision, the file after CanLoad alone, and after MarkLoaded on an allowed
// start. "=" means byte for byte as before.
TEST(LoadControl, DecisionTable) {
    enum Mod { kVersioned, kLettered, kPlain };  // "1.2.3.4", "3.1 Beta", no version resource
    struct Row {
        const char* name;
        const char* before;
        Mod module;
        int allowed;
        const char* count_after_check;  // "=" when CanLoad leaves the file as it was
        const char* version_after;      // after MarkLoaded; "=" for a refused start
    };
    const Row rows[] = {
        {"no file", nullptr, kVersioned, 1, "=", "1.2.3.4"},
        {"no version, count 0", "[loadconfig]\r\nloadcount=0\r\n", kVersioned, 1, "=", "1.2.3.4"},
        {"no version, no count", "[loadconfig]\r\n", kVersioned, 1, "=", "1.2.3.4"},
        {"empty file", "", kVersioned, 1, "=", "1.2.3.4"},
        {"no version, count 1", "[loadconfig]\r\nloadcount=1\r\n", kVersioned, 0, "=", "="},
        {"empty version, count 1", "[loadconfig]\r\nversion=\r\nloadcount=1\r\n", kVersioned, 0, "=", "="},
        {"same version, count 0", "[loadconfig]\r\nversion=1.2.3.4\r\nloadcount=0\r\n", kVersioned, 1, "=", "1.2.3.4"},
        {"same version, no count", "[loadconfig]\r\nversion=1.2.3.4\r\n", kVersioned, 1, "=", "1.2.3.4"},
        {"same version, count not a number", "[loadconfig]\r\nversion=1.2.3.4\r\nloadcount=x\r\n", kVersioned, 1,
         "=", "1.2.3.4"},
        {"same version, count 1", "[loadconfig]\r\nversion=1.2.3.4\r\nloadcount=1\r\n", kVersioned, 0, "=", "="},
        {"same version, count 2", "[loadconfig]\r\nversion=1.2.3.4\r\nloadcount=2\r\n", kVersioned, 0, "=", "="},
        {"other version, count 1", "[loadconfig]\r\nversion=1.2.3.3\r\nloadcount=1\r\n", kVersioned, 1, "0",
         "1.2.3.4"},
        {"other version, count 0", "[loadconfig]\r\nversion=0.9\r\nloadcount=0\r\n", kVersioned, 1, "0", "1.2.3.4"},
        {"version with commas is another text", "[loadconfig]\r\nversion=1,2,3,4\r\nloadcount=1\r\n", kVersioned, 1,
         "0", "1.2.3.4"},
        {"same lettered version, count 1", "[loadconfig]\r\nversion=3.1 Beta\r\nloadcount=1\r\n", kLettered, 0, "=",
         "="},
        {"version differs in letter case only", "[loadconfig]\r\nversion=3.1 BETA\r\nloadcount=1\r\n", kLettered, 1,
         "0", "3.1 Beta"},
        {"module without version, stored one differs", "[loadconfig]\r\nversion=1.2.3.4\r\nloadcount=1\r\n", kPlain,
         1, "0", ""},
        {"module without version, empty stored, count 1", "[loadconfig]\r\nversion=\r\nloadcount=1\r\n", kPlain, 0,
         "=", "="},
    };
    Module versioned(Fixture(L"lifecycle\\versioned.dll"));
    Module lettered(Fixture(L"lifecycle\\lettered.dll"));
    Module plain(Fixture(L"plain\\plain.dll"));
    ASSERT_NE(versioned.get(), nullptr);
    ASSERT_NE(lettered.get(), nullptr);
    ASSERT_NE(plain.get(), nullptr);
    const HMODULE modules[] = {versioned.get(), lettered.get(), plain.get()};

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;  // a fresh path per row: no profile cache can carry over
        const std::wstring ini = dir / L"loadcontrol.ini";
        if (row.before != nullptr) {
            ASSERT_TRUE(WriteTextFile(ini, row.before));
        }
        const std::string before = ReadTextFile(ini);

        CLoadControl* control = CLoadControl::GetInstance();
        ASSERT_NE(control, nullptr);
        control->SetConfigDir(dir.path());
        const HMODULE module = modules[row.module];
        EXPECT_EQ(control->CanLoad(module), row.allowed);

        if (std::string(row.count_after_check) == "=") {
            EXPECT_EQ(ReadTextFile(ini), before);
            EXPECT_EQ(FileExists(ini), row.before != nullptr);
        } else {
            EXPECT_EQ(ReadKey(ini, L"loadcount"), row.count_after_check);
        }

        if (row.allowed != 0) {
            EXPECT_NE(control->MarkLoaded(module), FALSE);
            EXPECT_EQ(ReadKey(ini, L"version"), row.version_after);
            EXPECT_EQ(ReadKey(ini, L"loadcount"), "1");
        } else {
            EXPECT_EQ(std::string(row.version_after), "=");
            EXPECT_EQ(ReadTextFile(ini), before);
        }
        CLoadControl::DestroyInstance();
    }
}

TEST(LoadControl, AFreshFileHoldsVersionThenCount) {
    TempDir dir;
    Module versioned(Fixture(L"lifecycle\\versioned.dll"));
    ASSERT_NE(versioned.get(), nullptr);
    CLoadControl* control = CLoadControl::GetInstance();
    ASSERT_NE(control, nullptr);
    control->SetConfigDir(dir.path());
    ASSERT_EQ(control->CanLoad(versioned.get()), 1);
    control->MarkLoaded(versioned.get());
    CLoadControl::DestroyInstance();
    EXPECT_EQ(ReadTextFile(dir / L"loadcontrol.ini"), "[loadconfig]\r\nversion=1.2.3.4\r\nloadcount=1\r\n");
}

namespace {

// Another process's hold on a file's lock, played by a thread: it takes the
// lock and keeps it until `release` is set or, without a release event, ends
// still holding it, as a process that died would.
struct Holder {
    std::wstring path;
    HANDLE taken = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = nullptr;
    HANDLE mutex = nullptr;
    HANDLE thread = nullptr;

    static DWORD WINAPI Run(LPVOID p) {
        auto* h = static_cast<Holder*>(p);
        wchar_t name[korv::FileLock::kNameRoom] = {};
        korv::FileLock::NameFor(h->path.c_str(), name);
        h->mutex = ::CreateMutexW(nullptr, FALSE, name);
        ::WaitForSingleObject(h->mutex, INFINITE);
        ::SetEvent(h->taken);
        if (h->release != nullptr) {
            ::WaitForSingleObject(h->release, INFINITE);
            ::ReleaseMutex(h->mutex);
        }
        return 0;
    }
    Holder(std::wstring file, bool until_released) : path(std::move(file)) {
        if (until_released) release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread = ::CreateThread(nullptr, 0, Run, this, 0, nullptr);
        ::WaitForSingleObject(taken, INFINITE);
    }
    void Release() {
        if (release != nullptr) ::SetEvent(release);
        ::WaitForSingleObject(thread, INFINITE);
    }
    ~Holder() {
        Release();
        for (HANDLE h : {taken, release, mutex, thread})
            if (h != nullptr) ::CloseHandle(h);
    }
};

std::wstring Upper(std::wstring text) {
    ::CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

}  // namespace

// One lock per file, whatever letter case names it; a lock held too long is
// given up (the caller goes on unlocked), and one left by a dead holder is
// taken over.
TEST(LoadControlLock, OneLockPerFileGivenUpWhenHeldTooLongTakenOverWhenAbandoned) {
    TempDir dir;
    const std::wstring ini = dir / L"loadcontrol.ini";
    wchar_t name[korv::FileLock::kNameRoom] = {}, upper_name[korv::FileLock::kNameRoom] = {},
            other_name[korv::FileLock::kNameRoom] = {};
    korv::FileLock::NameFor(ini.c_str(), name);
    korv::FileLock::NameFor(Upper(ini).c_str(), upper_name);
    korv::FileLock::NameFor((dir / L"other.ini").c_str(), other_name);
    EXPECT_EQ(std::wstring(name), upper_name);
    EXPECT_NE(std::wstring(name), other_name);
    EXPECT_EQ(std::wstring(name).rfind(L"Local\\KorvantisFile-", 0), 0u) << Narrow(name);

    {
        Holder holder(ini, true);
        EXPECT_TRUE(korv::FileLock((dir / L"other.ini").c_str()).held());
        EXPECT_FALSE(korv::FileLock(Upper(ini).c_str()).held());
        holder.Release();
        EXPECT_TRUE(korv::FileLock(Upper(ini).c_str()).held());
    }
    {
        Holder dead(ini, false);
        dead.Release();  // the thread has ended owning the mutex
        EXPECT_TRUE(korv::FileLock(ini.c_str()).held());
    }
}

const char kDecidedWithoutLock[] = "DAZ: loadcontrol.ini is locked by another process, start decided without the lock";
const char kRecordedWithoutLock[] =
    "DAZ: loadcontrol.ini is locked by another process, start recorded without the lock";

// A holder that never lets go (a hung game) delays a start but never stops
// it: the decision and the record are made as without the lock, and the
// start says so for each. With the lock free again, the next start says
// nothing.
TEST(LoadControlLock, AStartIsDecidedAndRecordedWhileAnotherHolderKeepsTheLock) {
    TempDir dir;
    Module versioned(Fixture(L"lifecycle\\versioned.dll"));
    ASSERT_NE(versioned.get(), nullptr);
    Holder holder(dir / L"loadcontrol.ini", true);
    CLoadControl* control = CLoadControl::GetInstance();
    ASSERT_NE(control, nullptr);
    {
        DebugCapture capture;
        control->SetConfigDir(dir.path());
        EXPECT_EQ(control->CanLoad(versioned.get()), 1);
        EXPECT_NE(control->MarkLoaded(versioned.get()), FALSE);
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{kDecidedWithoutLock, kRecordedWithoutLock}));
    }
    EXPECT_EQ(ReadTextFile(dir / L"loadcontrol.ini"), "[loadconfig]\r\nversion=1.2.3.4\r\nloadcount=1\r\n");

    // The next start has a budget of its own, and the lock.
    holder.Release();
    {
        DebugCapture capture;
        control->SetConfigDir(dir.path());
        EXPECT_EQ(control->CanLoad(versioned.get()), 0);
        EXPECT_TRUE(capture.lines().empty()) << ::testing::PrintToString(capture.lines());
    }
    CLoadControl::DestroyInstance();
}

namespace {

const std::vector<std::wstring> kForwarding = {L"call", L"Destroy", L"call", L"GetHzhd3dModule",
                                               L"call", L"RestartHook"};

// Loads the loader, reads the flag file beside it while attached, runs
// `middle`, unloads.
std::vector<std::wstring> Attach(const std::wstring& dll, const std::vector<std::wstring>& middle = {}) {
    const std::wstring flag = dll.substr(0, dll.rfind(L'\\')) + L"\\flag";
    std::vector<std::wstring> args = {L"loader", dll, L"read", flag};
    args.insert(args.end(), middle.begin(), middle.end());
    args.push_back(L"free");
    return args;
}

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

TEST(LoadControlAttach, FirstAttachStartsAndRecordsASecondOfTheSameVersionIsRefused) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / L"A\\B"));
    const std::wstring dll = dir / L"A\\B\\KorvantisLoader.dll";
    const std::wstring ini = dir / L"A\\B\\config\\loadcontrol.ini";
    const std::string flag_key = "read " + Narrow(dir / L"A\\B\\flag");
    ASSERT_TRUE(CopyInto(LoaderDll(), dll));

    const HostResult first = RunHost(Attach(dll));
    ASSERT_FALSE(first.hung);
    EXPECT_EQ(first.value("loader"), "1");
    EXPECT_EQ(first.value(flag_key), "flag\\r\\n");
    EXPECT_TRUE(HasPrefix(first.daz(), "DAZ: load module path is "));
    EXPECT_EQ(first.value("free"), "1");
    const std::string recorded = ReadTextFile(ini);
    EXPECT_EQ(recorded, "[loadconfig]\r\nversion=" + LoaderVersion() + "\r\nloadcount=1\r\n");
    EXPECT_FALSE(FileExists(dir / L"A\\B\\flag"));

    const HostResult second = RunHost(Attach(dll, kForwarding));
    ASSERT_FALSE(second.hung);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.value("loader"), "1");  // a refused start still loads
    EXPECT_EQ(second.value(flag_key), "missing");
    EXPECT_FALSE(HasPrefix(second.daz(), "DAZ: load module path is "));
    EXPECT_EQ(second.value("call Destroy"), "0");
    EXPECT_EQ(second.value("call GetHzhd3dModule"), "0");
    EXPECT_EQ(second.value("call RestartHook"), "0");
    EXPECT_EQ(second.value("free"), "1");
    EXPECT_EQ(ReadTextFile(ini), recorded);
}

// Another process takes the file's lock and never releases it (a game frozen
// in a debugger while it held it). A start in a fresh process still runs to
// its end: decided and recorded without the lock, saying so, and the file
// is whole.
TEST(LoadControlAttach, AStartCompletesWhileAnotherProcessKeepsTheLockForGood) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / L"A"));
    const std::wstring dll = dir / L"A\\KorvantisLoader.dll";
    const std::wstring ini = dir / L"A\\config\\loadcontrol.ini";
    ASSERT_TRUE(CopyInto(LoaderDll(), dll));
    wchar_t mutex[korv::FileLock::kNameRoom] = {};
    korv::FileLock::NameFor(ini.c_str(), mutex);

    // The holder waits at a barrier, holding the lock, until the test is done.
    struct HolderRun {
        std::vector<std::wstring> args;
        HostResult result;
        static DWORD WINAPI Run(LPVOID p) {
            auto* run = static_cast<HolderRun*>(p);
            run->result = RunHost(run->args, HostExe(), L"", 600000);
            return 0;
        }
    };
    const std::wstring barrier = L"KorvLockHolder" + std::to_wstring(::GetCurrentProcessId());
    HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, barrier.c_str());
    HANDLE ready = ::CreateSemaphoreW(nullptr, 0, 1, (barrier + L"-ready").c_str());
    ASSERT_TRUE(gate != nullptr && ready != nullptr);
    HolderRun holder{{L"hold-mutex", mutex, L"barrier", barrier}, {}};
    HANDLE thread = ::CreateThread(nullptr, 0, HolderRun::Run, &holder, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Ready, or the holder ended without getting there.
    const HANDLE waits[] = {ready, thread};
    const bool holding = ::WaitForMultipleObjects(2, waits, FALSE, 120000) == WAIT_OBJECT_0;

    const HostResult start = holding ? RunHost(Attach(dll)) : HostResult{};
    ::SetEvent(gate);
    ::WaitForSingleObject(thread, INFINITE);
    for (HANDLE h : {thread, gate, ready}) ::CloseHandle(h);
    ASSERT_TRUE(holding) << ::testing::PrintToString(holder.result.out);
    EXPECT_EQ(holder.result.value("hold-mutex"), "1");

    ASSERT_FALSE(start.hung);
    EXPECT_EQ(start.exit_code, 0);
    EXPECT_EQ(start.value("loader"), "1");
    EXPECT_EQ(start.value("read " + Narrow(dir / L"A\\flag")), "flag\\r\\n");
    EXPECT_EQ(start.value("free"), "1");
    const std::vector<std::string> daz = start.daz();
    EXPECT_TRUE(HasPrefix(daz, kDecidedWithoutLock)) << ::testing::PrintToString(daz);
    EXPECT_TRUE(HasPrefix(daz, kRecordedWithoutLock)) << ::testing::PrintToString(daz);
    EXPECT_TRUE(HasPrefix(daz, "DAZ: load module path is "));
    EXPECT_EQ(ReadTextFile(ini), "[loadconfig]\r\nversion=" + LoaderVersion() + "\r\nloadcount=1\r\n");
}

TEST(LoadControlAttach, ALoaderOfAnotherVersionInThePlaceOfTheRecordedOneStarts) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / L"A\\B"));
    const std::wstring dll = dir / L"A\\B\\KorvantisLoader.dll";
    const std::wstring ini = dir / L"A\\B\\config\\loadcontrol.ini";
    const std::string flag_key = "read " + Narrow(dir / L"A\\B\\flag");
    ASSERT_TRUE(CopyInto(LoaderDll(), dll));
    ASSERT_EQ(RunHost(Attach(dll)).value("loader"), "1");
    ASSERT_EQ(ReadKey(ini, L"loadcount"), "1");

    ASSERT_TRUE(CopyInto(NextLoaderDll(), dll));
    const HostResult next = RunHost(Attach(dll));
    EXPECT_EQ(next.value(flag_key), "flag\\r\\n");
    EXPECT_TRUE(HasPrefix(next.daz(), "DAZ: load module path is "));
    EXPECT_EQ(ReadTextFile(ini), "[loadconfig]\r\nversion=9.8.7.6\r\nloadcount=1\r\n");

    // And that version, in turn, starts once.
    const HostResult again = RunHost(Attach(dll));
    EXPECT_EQ(again.value(flag_key), "missing");
    EXPECT_FALSE(HasPrefix(again.daz(), "DAZ: load module path is "));
}

// Robustness against a hostile file system: folders that cannot be written,
// the loader's files replaced by folders, a loadcontrol.ini that another
// process holds locked, a data folder that cannot be created, and a loader
// whose own path does not fit the 260-character room. Several cases change
// C:\ProgramData\Korvantis, so this program runs alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/temp_dir.h"
#include "robustness/run_check.h"

using namespace korvtest;
using namespace korvrobust;

namespace {

std::string UnixPath(const std::wstring& path) {
    using Fn = char*(CDECL*)(const wchar_t*);
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (fn == nullptr) return {};
    char* unix_path = fn(path.c_str());
    if (unix_path == nullptr) return {};
    std::string result = unix_path;
    ::HeapFree(::GetProcessHeap(), 0, unix_path);
    return result;
}

// Runs a shell command of the machine Wine runs on (Wine starts Unix programs
// by their Unix path). Wine cannot wait for such a process, so the command
// leaves a marker file when it is done and this waits for the marker.
bool UnixShell(const std::string& command) {
    static int count = 0;
    const std::wstring marker =
        L"C:\\korvtest\\unix_done_" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(count++);
    ::DeleteFileW(marker.c_str());
    const std::string unix_marker = UnixPath(marker);
    if (unix_marker.empty()) return false;
    std::wstring cmd = L"/bin/sh -c \"" + Widen(command + "; touch '" + unix_marker + "'") + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(L"/bin/sh", &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    for (int i = 0; i < 600 && !FileExists(marker); ++i) ::Sleep(50);
    const bool done = FileExists(marker);
    ::DeleteFileW(marker.c_str());
    return done;
}

// A folder nobody can write into for the life of this object. Windows' own
// read-only attribute does not stop writes into a folder, and Wine running as
// root writes everywhere, so the folder is made read-only on the Unix side:
// no write permission, and for root the immutable flag. `ok()` tells whether
// that worked on this machine.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::wstring& path) : path_(path), unix_(UnixPath(path)) {
        if (unix_.empty() || unix_.find('\'') != std::string::npos) return;
        locked_ = UnixShell("chmod a-w '" + unix_ + "'; chattr +i '" + unix_ + "' 2>/dev/null");
        const std::wstring probe = path_ + L"\\probe";
        ok_ = locked_ && !WriteTextFile(probe, "x") && !FileExists(probe);
        ::DeleteFileW(probe.c_str());
    }
    ~ReadOnlyFolder() {
        if (locked_) UnixShell("chattr -i '" + unix_ + "' 2>/dev/null; chmod u+w '" + unix_ + "'");
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool ok() const { return ok_; }

private:
    std::wstring path_;
    std::string unix_;
    bool locked_ = false;
    bool ok_ = false;
};

// A full installation whose game matches every process: draw module, team
// module, script libraries and Common.dll, so that every step of the start
// runs when the file system lets it.
std::wstring Installation(const std::wstring& dir, const std::wstring& loader_name = L"KorvantisLoader.dll") {
    const std::wstring parent = dir.substr(0, dir.find_last_of(L'\\'));
    MakeFolders(dir);
    CopyInto(LoaderDll(), dir + L"\\" + loader_name);
    CopyInto(Fixture(L"common\\Common.dll"), parent + L"\\Common.dll");
    CopyInto(Fixture(L"draw\\draw.dll"), dir + L"\\draw9.dll");
    CopyInto(Fixture(L"team\\team.dll"), dir + L"\\team.dll");
    CopyInto(Fixture(L"plain\\plain.dll"), dir + L"\\lua.dll");
    CopyInto(Fixture(L"plain\\plain.dll"), dir + L"\\tolua++.dll");
    WriteTextFile(dir + L"\\daz_config.ini", "[hzhcfg]\r\nhzhd3d9=draw9\r\nziroza=games\r\nhzhd3dcfg=x\r\n");
    WriteTextFile(dir + L"\\games.ini",
                  "[CONFIG]\r\ngamecount=1\r\n[Game1]\r\nrunflag=1\r\ncheckmodule1=korv_testhost.exe\r\n"
                  "teammodule=team.dll\r\n");
    return dir + L"\\" + loader_name;
}

struct Case {
    const char* what;
    // Prepares the installation in `dir` and fills in what to expect; returns
    // false when this machine cannot make the state (the case is skipped).
    std::function<bool(const std::wstring& dir, RunSpec& spec, std::vector<std::shared_ptr<void>>& hold)> setup;
    int runs;  // attaches in a row on the same installation
};

template <class T, class... Args>
std::shared_ptr<void> Hold(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
}

const std::wstring kDataLoadControl = DataFolder() + L"\\loadcontrol.ini";
const std::wstring kLog = DataFolder() + L"\\loader.log";

}  // namespace

TEST(RobustnessFileSystem, HostileFileSystemStatesNeverCrashHangOrLeaveBrokenFiles) {
    const std::vector<Case> cases = {
        {"read-only installation folder: load control moves to the data folder, no flag",
         [](const std::wstring& dir, RunSpec& spec, std::vector<std::shared_ptr<void>>& hold) {
             hold.push_back(Hold<SetAside>(kDataLoadControl));
             auto ro = std::make_shared<ReadOnlyFolder>(dir);
             hold.push_back(ro);
             spec.loadcontrol = kDataLoadControl;
             spec.flag_expected = false;
             return ro->ok();
         },
         2},
        {"read-only configuration folder: every start allowed, nothing written there",
         [](const std::wstring& dir, RunSpec& spec, std::vector<std::shared_ptr<void>>& hold) {
             MakeFolders(dir + L"\\config");
             auto ro = std::make_shared<ReadOnlyFolder>(dir + L"\\config");
             hold.push_back(ro);
             spec.loadcontrol_writable = false;
             return ro->ok();
         },
         2},
        {"config is a file: load control in the data folder",
         [](const std::wstring& dir, RunSpec& spec, std::vector<std::shared_ptr<void>>& hold) {
             hold.push_back(Hold<SetAside>(kDataLoadControl));
             spec.loadcontrol = kDataLoadControl;
             return WriteTextFile(dir + L"\\config", "not a folder");
         },
         2},
        {"loadcontrol.ini is a folder",
         [](const std::wstring& dir, RunSpec& spec, std::vector<std::shared_ptr<void>>&) {
             spec.loadcontrol_writable = false;
             return MakeFolders(dir + L"\\config\\loadcontrol.ini");
         },
         2},
        {"the flag is a folder",
         [](const std::wstring& dir, RunSpec& spec, std::vector<std::shared_ptr<void>>&) {
             spec.flag_expected = false;
             spec.flag_is_folder = true;
             return MakeFolders(dir + L"\\flag");
         },
         1},
        {"loader.log is a folder: the start stops after load control",
         [](const std::wstring&, RunSpec& spec, std::vector<std::shared_ptr<void>>& hold) {
             hold.push_back(Hold<SetAside>(kLog));
             spec.flag_expected = false;
             return MakeFolders(kLog);
         },
         1},
        {"loadcontrol.ini locked by another process",
         [](const std::wstring& dir, RunSpec& spec, std::vector<std::shared_ptr<void>>& hold) {
             MakeFolders(dir + L"\\config");
             const std::wstring ini = dir + L"\\config\\loadcontrol.ini";
             WriteTextFile(ini, "[loadconfig]\r\nversion=" + LoaderVersion() + "\r\nloadcount=1\r\n");
             HANDLE h = ::CreateFileW(ini.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
             if (h == INVALID_HANDLE_VALUE) return false;
             hold.push_back(std::shared_ptr<void>(h, [](void* p) { ::CloseHandle(p); }));
             spec.loadcontrol_writable = false;
             return true;
         },
         2},
        {"data folder cannot be created: no log, the start stops after load control",
         [](const std::wstring&, RunSpec& spec, std::vector<std::shared_ptr<void>>& hold) {
             hold.push_back(Hold<SetAside>(DataFolder()));
             spec.flag_expected = false;
             return WriteTextFile(DataFolder(), "a file where the data folder belongs");
         },
         1},
        {"data folder cannot be created and config is a file: load control cannot be kept anywhere",
         [](const std::wstring& dir, RunSpec& spec, std::vector<std::shared_ptr<void>>& hold) {
             hold.push_back(Hold<SetAside>(DataFolder()));
             spec.flag_expected = false;
             spec.loadcontrol = kDataLoadControl;
             spec.loadcontrol_writable = false;
             return WriteTextFile(DataFolder(), "a file") && WriteTextFile(dir + L"\\config", "a file");
         },
         2},
    };

    Figures figures;
    for (const auto& c : cases) {
        TempDir root;
        const std::wstring dir = root / L"tools\\overlay";
        RunSpec spec;
        spec.loader = Installation(dir);
        spec.flag = dir + L"\\flag";
        spec.loadcontrol = dir + L"\\config\\loadcontrol.ini";
        std::vector<std::shared_ptr<void>> hold;
        if (!c.setup(dir, spec, hold)) {
            std::printf("skipped (this machine cannot make the state): %s\n", c.what);
            continue;
        }
        for (int run = 0; run < c.runs; ++run) {
            const Outcome o = RunInstallation(spec);
            figures.add(o);
            EXPECT_TRUE(o.problems.empty()) << Describe(std::string(c.what) + ", run " + std::to_string(run + 1), o);
            // A start that wrote its flag ran the whole start sequence.
            if (o.host.value("read " + Narrow(spec.flag)) == "flag\\r\\n") {
                EXPECT_TRUE(o.host.has_line("DBG: DAZ: team module is team.dll")) << c.what;
            }
        }
    }
    std::printf("%s\n", figures.line("robustness (file system)").c_str());
    EXPECT_EQ(figures.crashes, 0);
    EXPECT_EQ(figures.hangs, 0);
    EXPECT_EQ(figures.unclean, 0);
}

// A loader whose own path is longer than the 259 characters a module path is
// read into cannot tell its folder. It must then stay within the data folder:
// load control goes there, no flag is written, and the launcher does not go
// looking for Common.dll or its configuration in the root of the drive (which
// is where an empty folder followed by "\daz_config.ini" points).
TEST(RobustnessFileSystem, LoaderPathLongerThanTheRoomLooksForNothingOutsideTheInstallation) {
    SetAside aside(kDataLoadControl);
    Figures figures;
    for (const std::size_t length : {259u, 260u, 261u, 300u, 511u, 600u}) {
        TempDir root;
        // The folder, then "\k.dll": the whole path has `length` characters.
        std::wstring dir = root / L"p";
        while (dir.size() + 6 < length) dir += L"\\" + std::wstring(std::min<std::size_t>(100, length - 6 - dir.size() - 1), L'q');
        while (dir.size() + 6 < length) dir += L'q';
        const std::wstring loader = Installation(dir, L"k.dll");
        ASSERT_EQ(loader.size(), length);
        RemovePath(kDataLoadControl);

        RunSpec spec;
        spec.loader = loader;
        spec.flag = dir + L"\\flag";
        spec.loadcontrol = length <= 259 ? LoadControlFor(dir) : kDataLoadControl;
        spec.flag_expected = length <= 259;
        if (length > 259) spec.recorded_version.clear();
        const Outcome o = RunInstallation(spec);
        figures.add(o);
        EXPECT_TRUE(o.problems.empty()) << Describe("loader path of " + std::to_string(length), o);
        for (const auto& line : o.host.daz()) {
            EXPECT_EQ(line.find(" = \\"), std::string::npos) << length << ": " << line;
            EXPECT_EQ(line.find(" is \\"), std::string::npos) << length << ": " << line;
        }
        if (length <= 259) {
            // The loader's own path fits, so the launcher starts; its
            // configuration path beside it is too long and counts as missing.
            EXPECT_TRUE(o.host.has_line("DBG: DAZ: load module path is " + Narrow(dir))) << length;
            EXPECT_TRUE(o.host.has_line("DBG: DAZ: path longer than 259 characters: " + Narrow(dir) +
                                        "\\daz_config.ini"))
                << length;
        } else {
            EXPECT_FALSE(FileExists(dir + L"\\config")) << length;
        }
    }
    std::printf("%s\n", figures.line("robustness (long loader paths)").c_str());
}

#pragma once

// A loader installation in a fresh folder, for full runs through the real
// loader in a child process: <tmp>\L holds KorvantisLoader.dll,
// daz_config.ini, the game configuration "games.ini", the statistics library
// and whatever modules a test places there. Common.dll is left out.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/journal.h"
#include "harness/temp_dir.h"

namespace korvtest {

class Installation {
public:
    using Keys = std::vector<std::pair<std::string, std::string>>;

    Installation() : journal_(dir_), folder_(dir_ / L"L") {
        MakeDirs(folder_);
        CopyInto(LoaderDll(), folder_ + L"\\KorvantisLoader.dll");
        CopyInto(Fixture(L"report\\vexto_report.dll"), folder_ + L"\\vexto_report.dll");
        daz_ = {{"hzhd3d8", "d8draw"}, {"hzhd3d9", "d9draw"}, {"hzhd3d11", "d11draw"},
                {"ziroza", "games"},   {"hzhd3dcfg", "cfg"}};
        game_ = {{"runflag", "1"}};
    }

    const std::wstring& folder() const { return folder_; }
    std::string folderA() const { return Narrow(folder_); }
    std::wstring loader() const { return folder_ + L"\\KorvantisLoader.dll"; }
    const Journal& journal() const { return journal_; }
    std::wstring game_config_path() const { return folder_ + L"\\config\\game_config.ini"; }

    // Keys of "daz_config.ini" (section "hzhcfg") and of section Game1.
    void set_daz(const std::string& key, const std::string& value) { set(daz_, key, value); }
    void set_game(const std::string& key, const std::string& value) { set(game_, key, value); }

    // Copies a fixture into the loader folder under `name` (which may name a
    // subfolder).
    void place(const std::wstring& fixture, const std::string& name) {
        const std::wstring to = folder_ + L"\\" + Widen(name);
        MakeDirs(to.substr(0, to.find_last_of(L'\\')));
        CopyInto(Fixture(fixture), to);
    }

    void write_game_config(const std::string& text) {
        MakeDirs(folder_ + L"\\config");
        WriteTextFile(game_config_path(), text);
    }

    // Writes the configuration and runs the host: `before`, then the loader's
    // load, then `after`.
    HostResult run(const std::vector<std::wstring>& before = {}, const std::vector<std::wstring>& after = {}) {
        WriteTextFile(folder_ + L"\\daz_config.ini", ini("hzhcfg", daz_));
        WriteTextFile(folder_ + L"\\games.ini", "[CONFIG]\r\ngamecount=1\r\n" + ini("Game1", game_));
        std::vector<std::wstring> args = before;
        args.push_back(L"loader");
        args.push_back(loader());
        args.insert(args.end(), after.begin(), after.end());
        return RunHost(args);
    }

    // Modules of the installation in the order they were attached (the report
    // libraries left out).
    std::vector<std::string> attached() const {
        std::vector<std::string> names;
        for (const auto& line : journal_.lines()) {
            const size_t bar = line.find('|');
            if (bar == std::string::npos || line.substr(bar + 1) != "attach") continue;
            const std::string module = line.substr(0, bar);
            if (!is_report(module)) names.push_back(module);
        }
        return names;
    }

    // Calls into the draw, team and other modules, "<module>|<call>|<args>".
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& line : journal_.calls())
            if (!is_report(line.substr(0, line.find('|')))) out.push_back(line);
        return out;
    }

    // Statistics counts as "<event>|<value>", without the factory's "hook_load".
    std::vector<std::string> counts() const {
        std::vector<std::string> out;
        for (const auto& call : journal_.calls_of("vexto_report.dll")) {
            const std::string prefix = "Vexto_Count|";
            if (call.rfind(prefix, 0) != 0) continue;
            const std::string event = call.substr(prefix.size());
            if (event.rfind("hook_load|", 0) != 0) out.push_back(event);
        }
        return out;
    }

    // The "DAZ: " lines from the run sequence's first line on; digits of
    // non-null entry-point addresses become "<addr>" and the loader folder
    // "<L>".
    std::vector<std::string> run_lines(const HostResult& r) const {
        std::vector<std::string> out;
        bool started = false;
        for (std::string line : r.daz()) {
            if (line.rfind("DAZ: runModule version is ", 0) == 0) started = true;
            if (!started) continue;
            const std::string folder = folderA();
            for (size_t at = line.find(folder); at != std::string::npos; at = line.find(folder, at))
                line.replace(at, folder.size(), "<L>");
            const size_t is = line.find(" is ");
            if (line.rfind("DAZ: GetProcAddress ", 0) == 0 && is != std::string::npos &&
                line.substr(is + 4) != "0")
                line = line.substr(0, is + 4) + "<addr>";
            out.push_back(line);
        }
        return out;
    }

private:
    static void set(Keys& keys, const std::string& key, const std::string& value) {
        for (auto& kv : keys)
            if (kv.first == key) {
                kv.second = value;
                return;
            }
        keys.emplace_back(key, value);
    }
    static std::string ini(const std::string& section, const Keys& keys) {
        std::string text = "[" + section + "]\r\n";
        for (const auto& kv : keys) text += kv.first + "=" + kv.second + "\r\n";
        return text;
    }
    static bool is_report(const std::string& module) {
        for (const char* name : {"vexto_report.dll", "debug_report.dll", "instCRT.dll", "Common.dll"})
            if (lstrcmpiA(module.c_str(), name) == 0) return true;
        return false;
    }

    TempDir dir_;
    Journal journal_;
    std::wstring folder_;
    Keys daz_;
    Keys game_;
};

}  // namespace korvtest

// Configurations, installations, and the process's fresh state between starts.
#include <windows.h>
#include <psapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstring>

#include "bench.h"

namespace bench {

// ---- configurations -----------------------------------------------------------

std::vector<Config> all_configs() {
    std::vector<Config> v;
    v.push_back({"realistic", kRealisticRecords, kRealisticChecks, kRealisticExt, Kind::Match});
    v.push_back({"no-match", kRealisticRecords, kRealisticChecks, kRealisticExt, Kind::NoMatch});
    v.push_back({"refused", kRealisticRecords, kRealisticChecks, kRealisticExt, Kind::Refused});
    v.push_back({"realistic-fresh", kRealisticRecords, kRealisticChecks, kRealisticExt, Kind::Match, true});
    v.push_back({"r100-c10-e0-fresh", 100, 10, 0, Kind::Match, true});
    for (int e : {0, 10, 40})
        for (int c : {1, 10})
            for (int r : {1, 10, 100, 1000}) v.push_back({fmt("r%d-c%d-e%d", r, c, e), r, c, e, Kind::Match});
    return v;
}

// The game's own modules that the records check for: loaded into this process
// once, as a game has them, and never unloaded.
std::string check_module_name(int n) { return fmt("chk%02d.dll", n); }


std::string game_ini(const Config& cfg) {
    std::string text = fmt("[CONFIG]\r\ngamecount=%d\r\n", cfg.records);
    for (int i = 1; i <= cfg.records; ++i) {
        // Records that do not match fail on their last check module: every
        // record costs all its lookups (the worst case for detection).
        const bool match = cfg.kind != Kind::NoMatch && i == cfg.records;
        text += fmt("[Game%d]\r\nrunflag=1\r\n", i);
        for (int n = 1; n <= cfg.checks; ++n) {
            const bool present = match || n < cfg.checks;
            text += fmt("checkmodule%d=%s\r\n", n, present ? check_module_name(n).c_str() : fmt("absent%04d.dll", i).c_str());
        }
        text += fmt("tid=%d\r\ntit=\r\nignoreinput=0\r\ndrawmodule=auto\r\nteammodule=team.dll\r\n", 1000 + i);
    }
    return text;
}

std::string daz_ini(const Config& cfg) {
    std::string text = "[hzhcfg]\r\nhzhd3d8=draw\r\nhzhd3d9=draw\r\nhzhd3d11=draw\r\n";
    // No Direct3D runtime is loaded here: the generation stays 9, so this is
    // the list that is loaded.
    for (int n = 1; n <= cfg.ext; ++n) text += fmt("hzhd3d9_ext_dll%d=ext%02d.dll\r\n", n, n);
    text += "ziroza=games\r\nhzhd3dcfg=bench\r\n";
    return text;
}

bool make_install(const Paths& p, const Config& cfg, Install& inst) {
    inst.dir = p.work + "\\" + cfg.id + "\\Overlay";
    ::SHCreateDirectoryExA(nullptr, inst.dir.c_str(), nullptr);
    inst.loader = inst.dir + "\\KorvantisLoader.dll";
    inst.games = inst.dir + "\\games.ini";
    inst.set.clear();
    inst.minimal = inst.dir + "\\KorvantisMinimal.dll";
    bool ok = copy_file(p.loader, inst.loader) && copy_file(p.modules + "\\minimal.dll", inst.minimal);
    for (int n = 1; n <= cfg.ext; ++n) {
        inst.set.push_back(inst.dir + fmt("\\ext%02d.dll", n));
        ok = ok && copy_file(p.modules + "\\plain.dll", inst.set.back());
    }
    const char* const named[][2] = {
        {"draw.dll", "draw.dll"}, {"plain.dll", "lua.dll"}, {"plain.dll", "tolua++.dll"}, {"team.dll", "team.dll"}};
    for (const auto& m : named) {
        inst.set.push_back(inst.dir + "\\" + m[1]);
        ok = ok && copy_file(p.modules + "\\" + m[0], inst.set.back());
    }
    // Detection looks each record's check modules up until the first that is
    // missing: every record but the match fails on its last one.
    inst.checks.clear();
    for (int i = 1; i <= cfg.records; ++i) {
        const bool match = cfg.kind != Kind::NoMatch && i == cfg.records;
        for (int n = 1; n <= cfg.checks; ++n)
            inst.checks.push_back(match || n < cfg.checks ? check_module_name(n) : fmt("absent%04d.dll", i));
        if (match) break;
    }
    inst.fresh = cfg.fresh;
    inst.daz_text = daz_ini(cfg);
    inst.games_text = game_ini(cfg);
    ok = ok && write_old_file(inst.dir + "\\daz_config.ini", inst.daz_text) && write_old_file(inst.games, inst.games_text);
    ::SHCreateDirectoryExA(nullptr, (inst.dir + "\\config").c_str(), nullptr);
    return ok;
}

// ---- the process's state ------------------------------------------------------

std::string g_path_env;  // "path" as the process started: the loader prepends to it
std::string g_work_prefix;
std::vector<std::string> g_evict_files;

std::string module_path(HMODULE h) {
    char path[MAX_PATH * 2] = {};
    const DWORD n = ::GetModuleFileNameA(h, path, sizeof(path) - 1);
    return std::string(path, n);
}

std::vector<HMODULE> loaded_modules() {
    std::vector<HMODULE> mods(1024);
    DWORD needed = 0;
    for (;;) {
        if (!::EnumProcessModules(::GetCurrentProcess(), mods.data(), static_cast<DWORD>(mods.size() * sizeof(HMODULE)),
                                  &needed))
            return {};
        if (needed <= mods.size() * sizeof(HMODULE)) break;
        mods.resize(needed / sizeof(HMODULE) + 64);
    }
    mods.resize(needed / sizeof(HMODULE));
    return mods;
}

bool under_work(const std::string& path) {
    return path.size() > g_work_prefix.size() && _strnicmp(path.c_str(), g_work_prefix.c_str(), g_work_prefix.size()) == 0;
}

// Frees a module until the system no longer knows it.
void unload(const std::string& path) {
    for (int i = 0; i < 10000; ++i) {
        HMODULE h = ::GetModuleHandleA(path.c_str());
        if (h == nullptr) return;
        if (!::FreeLibrary(h)) return;
    }
}

// Back to the state before a start: everything loaded from the installations
// unloaded (the loader first, so that its detach runs), the load-control file
// gone, the search path as it was.
void reset(const Install& inst, bool keep_load_control) {
    unload(inst.loader);
    for (bool again = true; again;) {
        again = false;
        for (HMODULE h : loaded_modules()) {
            const std::string path = module_path(h);
            if (under_work(path) && path.find("\\game\\") == std::string::npos) {
                unload(path);
                again = true;
            }
        }
    }
    if (!keep_load_control) ::DeleteFileA((inst.dir + "\\config\\loadcontrol.ini").c_str());
    // The design floor writes the flag file; the loader deletes its own.
    ::DeleteFileA((inst.dir + "\\flag").c_str());
    ::SetEnvironmentVariableA("path", g_path_env.c_str());
    if (inst.fresh) {
        write_file(inst.dir + "\\daz_config.ini", inst.daz_text);
        write_file(inst.games, inst.games_text);
    }
    // Wine keeps the last ten INI files read in a process parsed; reading ten
    // others pushes the installation's out, so that each start reads its
    // files for the first time, as a game's one start does.
    char value[16];
    for (const auto& f : g_evict_files) ::GetPrivateProfileStringA("x", "y", "", value, sizeof(value), f.c_str());
}

int count_loaded(const Install& inst) {
    int n = 0;
    for (const auto& m : inst.set) n += ::GetModuleHandleA(m.c_str()) != nullptr;
    return n;
}

// ---- modes -------------------------------------------------------------------------

std::string arg(int argc, wchar_t** argv, int i) {
    if (i >= argc) return {};
    char buf[MAX_PATH * 4] = {};
    ::WideCharToMultiByte(CP_ACP, 0, argv[i], -1, buf, sizeof(buf) - 1, nullptr, nullptr);
    return buf;
}

// What a game has loaded before anything is placed into it: the system
// libraries the loader imports, and the modules its records check for.
bool prepare_process(const Paths& p) {
    for (const char* dll : {"user32.dll", "shell32.dll", "shlwapi.dll", "version.dll", "advapi32.dll", "msvcrt.dll"})
        ::LoadLibraryA(dll);
    const std::string game = p.work + "\\game";
    ::SHCreateDirectoryExA(nullptr, game.c_str(), nullptr);
    bool ok = true;
    for (int n = 1; n <= 10; ++n) {
        const std::string path = game + "\\" + check_module_name(n);
        if (::GetModuleHandleA(path.c_str()) == nullptr) ok = ok && copy_file(p.modules + "\\plain.dll", path);
        ok = ok && ::LoadLibraryA(path.c_str()) != nullptr;
    }
    for (int n = 0; n < 10; ++n) {
        g_evict_files.push_back(game + fmt("\\other%d.ini", n));
        ok = ok && write_old_file(g_evict_files.back(), "[x]\r\ny=1\r\n");
    }
    char env[32768] = {};
    const DWORD n = ::GetEnvironmentVariableA("path", env, sizeof(env));
    g_path_env.assign(env, n < sizeof(env) ? n : 0);
    g_work_prefix = p.work + "\\";
    return ok;
}

}  // namespace bench

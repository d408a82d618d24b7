// Attach-time benchmark: what LoadLibrary of the loader costs the game that
// loads it, against the floor of loading the same modules without it.
//
//   korv_bench run   <loader.dll> <modules> <work> <csv folder> [<counts.csv>]
//   korv_bench count <loader.dll> <modules> <work> <configuration>
//   korv_bench list
//
// "run" builds one installation per configuration under the work folder and
// times, in this process, the floor (LoadLibraryA of the module set and the
// draw module's calls) and the loader (LoadLibraryA of KorvantisLoader.dll
// until it returns), each from a fresh state, in rounds over all
// configurations. It prints the tables and writes attach.csv and units.csv
// into the csv folder. "count" makes one start of one configuration; bench.sh
// runs it under Wine's relay trace to count the loader's calls. "list" names
// the configurations.
#include <windows.h>
#include <psapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <locale>
#include <map>
#include <string>
#include <vector>

#include "korvantis/module_api.h"
#include "util/get_export.h"

namespace {

namespace api = korv::api;

// ---- output -------------------------------------------------------------------

void out(const std::string& text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    char buf[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    return buf;
}

void note(const std::string& text) { out("# " + text + "\n"); }

// ---- time ---------------------------------------------------------------------

double g_tick_ms = 0;

long long now() {
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return t.QuadPart;
}

double ms(long long ticks) { return static_cast<double>(ticks) * g_tick_ms; }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- files --------------------------------------------------------------------

bool write_file(const std::string& path, const std::string& text) {
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(f);
    return ok && written == text.size();
}

std::string read_file(const std::string& path) {
    std::string text;
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return text;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0) text.append(buf, got);
    ::CloseHandle(f);
    return text;
}

// Dates a file a day back. Wine re-reads an INI file on every profile call
// while its last write is less than about two seconds old; a game finds its
// installation's files long written.
bool backdate(const std::string& path) {
    HANDLE f = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    t.QuadPart -= 24ULL * 3600 * 10000000;
    ft.dwLowDateTime = t.LowPart;
    ft.dwHighDateTime = t.HighPart;
    const BOOL ok = ::SetFileTime(f, nullptr, nullptr, &ft);
    ::CloseHandle(f);
    return ok != 0;
}

bool write_old_file(const std::string& path, const std::string& text) { return write_file(path, text) && backdate(path); }

bool copy_file(const std::string& from, const std::string& to) {
    if (::CopyFileA(from.c_str(), to.c_str(), FALSE)) return true;
    note("cannot copy " + from + " to " + to);
    return false;
}

// ---- configurations -----------------------------------------------------------

enum class Kind { Match, NoMatch, Refused };

struct Config {
    std::string id;
    int records;
    int checks;
    int ext;
    Kind kind;
    bool fresh = false;  // configuration files written just before each start
};

constexpr int kRealisticRecords = 10, kRealisticChecks = 3, kRealisticExt = 10;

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

struct Install {
    std::string dir;     // loader folder
    std::string loader;  // loader path
    std::string games;   // game configuration file
    std::vector<std::string> set;  // modules the start loads, in the loader's order
    bool fresh = false;
    std::string daz_text, games_text;
};

struct Paths {
    std::string loader;   // built KorvantisLoader.dll
    std::string modules;  // folder of draw.dll, team.dll, plain.dll
    std::string work;     // working folder (installations)
};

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
    bool ok = copy_file(p.loader, inst.loader);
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

// ---- the two things timed -------------------------------------------------------

// The floor: the same modules, loaded directly, and the draw module's calls.
double run_floor(const Install& inst) {
    const long long t0 = now();
    HMODULE draw = nullptr, team = nullptr;
    for (const auto& m : inst.set) {
        HMODULE h = ::LoadLibraryA(m.c_str());
        if (m.size() >= 9 && m.compare(m.size() - 9, 9, "\\draw.dll") == 0) draw = h;
        if (m.size() >= 9 && m.compare(m.size() - 9, 9, "\\team.dll") == 0) team = h;
    }
    auto hook = korv::get_export<api::DazHookD3D>(draw);
    auto set_pip = korv::get_export<api::SetPipGame>(draw);
    auto ignore = korv::get_export<api::HelmQZ_SetIgnoreInput>(draw);
    auto server = korv::get_export<api::DazSetRenderServerMode>(draw);
    auto get_pip = korv::get_export<api::GetPipGame>(team);
    if (ignore) ignore(0);
    if (set_pip && get_pip) set_pip(get_pip());
    if (server) server(0);
    if (hook) hook(L"bench");
    const long long t1 = now();
    return ms(t1 - t0);
}

double run_loader(const Install& inst) {
    const long long t0 = now();
    HMODULE h = ::LoadLibraryA(inst.loader.c_str());
    const long long t1 = now();
    if (h == nullptr) note("LoadLibrary of " + inst.loader + fmt(" failed: %lu", ::GetLastError()));
    return ms(t1 - t0);
}

// One allowed start leaves the load-control file that refuses every later one.
void make_refusing(const Install& inst) {
    run_loader(inst);
    reset(inst, true);
    backdate(inst.dir + "\\config\\loadcontrol.ini");
}

// ---- debugger output: counted and time-stamped by a vectored handler ------------

constexpr DWORD kDbgPrint = 0x40010006;  // DBG_PRINTEXCEPTION_C

// Phase boundaries, each the first debugger line of its kind.
enum Mark { kLauncher, kGameConfig, kDetection, kModules, kMarks };
const char* const kPhaseNames[] = {"start-up", "main cfg", "game cfg", "detection", "modules"};

struct Trace {
    int lines = 0;
    long long mark[kMarks] = {};
};
Trace* g_trace = nullptr;

bool starts(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

LONG CALLBACK on_debug_line(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* rec = info->ExceptionRecord;
    if (rec->ExceptionCode != kDbgPrint || rec->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    const char* text = reinterpret_cast<const char*>(rec->ExceptionInformation[1]);
    Trace* t = g_trace;
    if (t != nullptr && text != nullptr) {
        const long long stamp = now();
        ++t->lines;
        auto set = [&](int m) {
            if (t->mark[m] == 0) t->mark[m] = stamp;
        };
        if (starts(text, "DAZ: Common.dll path = ")) set(kLauncher);
        if (starts(text, "DAZ: parseGameConfig path is ")) {
            set(kGameConfig);
        } else if (t->mark[kGameConfig] != 0 && !starts(text, "DAZ: checkmodule")) {
            set(kDetection);  // the first line after the game configuration's own
        }
        if (starts(text, "DAZ: runModule version is")) set(kModules);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

struct TraceResult {
    int lines = 0;
    double phase[kMarks + 1] = {};
};

TraceResult run_traced(const Install& inst) {
    Trace trace;
    g_trace = &trace;
    void* handler = ::AddVectoredExceptionHandler(1, on_debug_line);
    const long long t0 = now();
    ::LoadLibraryA(inst.loader.c_str());
    const long long t1 = now();
    ::RemoveVectoredExceptionHandler(handler);
    g_trace = nullptr;
    // A phase whose opening line never came (a refused start, no match) ends
    // where the next one that did come begins.
    long long b[kMarks + 2];
    b[0] = t0;
    b[kMarks + 1] = t1;
    for (int m = kMarks - 1; m >= 0; --m) b[m + 1] = trace.mark[m] != 0 ? trace.mark[m] : b[m + 2];
    TraceResult r;
    r.lines = trace.lines;
    for (int i = 0; i <= kMarks; ++i) r.phase[i] = ms(b[i + 1] - b[i]);
    return r;
}

// ---- one configuration ------------------------------------------------------------

struct Counts {
    bool have = false;
    long cfg_reads = 0, cfg_writes = 0, fs_probes = 0, file_opens = 0, loads = 0, lookups = 0;
};

struct Result {
    Config cfg;
    Install inst;
    int reps = 0;
    double floor = 0, loader = 0, floor_min = 0, loader_min = 0;
    int loaded = 0, expected = 0;
    TraceResult trace;
    Counts counts;
    // Working state.
    double pair_ms = 0;
    std::vector<double> floors, loaders;
};

struct Budget {
    int rounds;           // rounds over all configurations
    double round_ms;      // time a configuration may take per round
    int max_per_round;    // pairs of a configuration per round, at most
    int traces;           // traced starts per configuration
};

bool refused(const Result& r) { return r.cfg.kind == Kind::Refused; }
bool floor_applies(const Result& r) { return r.cfg.kind == Kind::Match; }

// One floor run and one loader start, each from a fresh state.
void one_pair(Result& r, bool keep) {
    if (floor_applies(r)) {
        const double f = run_floor(r.inst);
        reset(r.inst, refused(r));
        if (keep) r.floors.push_back(f);
    }
    const double l = run_loader(r.inst);
    r.loaded = count_loaded(r.inst);
    reset(r.inst, refused(r));
    if (keep) r.loaders.push_back(l);
}

bool prepare(const Paths& p, Result& r) {
    if (!make_install(p, r.cfg, r.inst)) {
        note("installation " + r.cfg.id + " is incomplete: left out");
        return false;
    }
    r.expected = floor_applies(r) ? static_cast<int>(r.inst.set.size()) : 0;
    reset(r.inst, false);
    if (refused(r)) make_refusing(r.inst);
    const long long t0 = now();
    one_pair(r, false);  // warm-up, and the time a pair takes
    r.pair_ms = ms(now() - t0);
    return true;
}

// Every configuration gets its runs in each round, so that a busy spell of
// the machine falls on all of them alike rather than on a few.
void measure_all(std::vector<Result>& rs, const Budget& budget) {
    for (int round = 0; round < budget.rounds; ++round) {
        std::fprintf(stderr, "  round %d of %d\n", round + 1, budget.rounds);
        for (auto& r : rs) {
            const int pairs = std::max(1, std::min(budget.max_per_round, static_cast<int>(budget.round_ms / std::max(r.pair_ms, 0.001))));
            for (int i = 0; i < pairs; ++i) one_pair(r, true);
        }
    }
    for (auto& r : rs) {
        r.reps = static_cast<int>(r.loaders.size());
        r.floor = median(r.floors);
        r.loader = median(r.loaders);
        r.floor_min = r.floors.empty() ? 0 : *std::min_element(r.floors.begin(), r.floors.end());
        r.loader_min = r.loaders.empty() ? 0 : *std::min_element(r.loaders.begin(), r.loaders.end());
    }
    // Traced starts, apart from the timed ones: the handler makes each
    // debugger line cheaper than it is in a game without a debugger.
    for (auto& r : rs) {
        std::vector<TraceResult> traces;
        for (int i = 0; i < budget.traces; ++i) {
            traces.push_back(run_traced(r.inst));
            reset(r.inst, refused(r));
        }
        r.trace.lines = traces.empty() ? 0 : traces.front().lines;
        for (int ph = 0; ph <= kMarks; ++ph) {
            std::vector<double> v;
            for (const auto& t : traces) v.push_back(t.phase[ph]);
            r.trace.phase[ph] = median(v);
        }
    }
}

// ---- unit costs -----------------------------------------------------------------

struct Unit {
    std::string key;
    std::string what;
    double us;
};

double unit(const std::vector<Unit>& units, const std::string& key) {
    for (const auto& u : units)
        if (u.key == key) return u.us;
    return 0;
}

// The loader's way of reading one game record, repeated over the whole file;
// and two ways that read each section, or the file, once.
int read_per_key(const std::string& path) {
    const char* file = path.c_str();
    std::vector<char> names(1 << 20);
    ::GetPrivateProfileSectionNamesA(names.data(), static_cast<DWORD>(names.size()), file);
    const int count = static_cast<int>(::GetPrivateProfileIntA("CONFIG", "gamecount", 0, file));
    char value[256];
    int found = 0;
    for (int i = 1; i <= count; ++i) {
        const std::string section = fmt("Game%d", i);
        const char* s = section.c_str();
        if (::GetPrivateProfileIntA(s, "runflag", 0, file) == 0) continue;
        for (int n = 1; n <= 10; ++n)
            if (::GetPrivateProfileStringA(s, fmt("checkmodule%d", n).c_str(), "", value, 255, file) == 0) break;
        for (const char* key : {"tid", "tit"}) ::GetPrivateProfileStringA(s, key, "", value, 255, file);
        ::GetPrivateProfileIntA(s, "ignoreinput", 0, file);
        for (const char* key : {"drawmodule", "teammodule"}) ::GetPrivateProfileStringA(s, key, "", value, 255, file);
        ++found;
    }
    return found;
}

int read_per_section(const std::string& path) {
    const char* file = path.c_str();
    const int count = static_cast<int>(::GetPrivateProfileIntA("CONFIG", "gamecount", 0, file));
    std::vector<char> buf(32768);
    int keys = 0;
    for (int i = 1; i <= count; ++i) {
        ::GetPrivateProfileSectionA(fmt("Game%d", i).c_str(), buf.data(), static_cast<DWORD>(buf.size()), file);
        for (const char* line = buf.data(); *line; line += std::strlen(line) + 1) keys += std::strchr(line, '=') != nullptr;
    }
    return keys;
}

int read_whole_file(const std::string& path) {
    const std::string text = read_file(path);
    // Sections and key=value lines, split once; enough to show what one pass costs.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections;
    std::vector<std::pair<std::string, std::string>>* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            current = &sections[line.substr(1, line.find(']') - 1)];
        } else if (current != nullptr) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) current->emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return static_cast<int>(sections.size());
}

// Game configuration files of 10, 100 and 1000 records (10 check modules
// each) for the unit costs and the reading strategies.
std::string units_games(const Paths& p, int records) {
    const std::string path = p.work + fmt("\\units\\games%d.ini", records);
    if (!::PathFileExistsA(path.c_str())) {
        ::SHCreateDirectoryExA(nullptr, (p.work + "\\units").c_str(), nullptr);
        write_old_file(path, game_ini({"units", records, 10, 0, Kind::Match}));
    }
    return path;
}

// Each unit cost is the median over rounds; every round measures every unit,
// so that a busy spell of the machine spoils one round, not one unit.
std::vector<Unit> unit_costs(const Paths& p, int rounds) {
    struct Probe {
        const char* key;
        std::string what;
        int calls;
        std::function<void(int)> call;
        std::function<void()> before = [] {};
        std::vector<double> us{};
    };
    std::vector<Probe> probes;
    const std::string dir = p.work + "\\units";
    ::SHCreateDirectoryExA(nullptr, dir.c_str(), nullptr);

    static const char* const kLine = "DAZ: checkConfig module chk01.dll result is 140737488289792";
    probes.push_back({"line", "debugger line, no debugger (OutputDebugStringA)", 100, [](int) { ::OutputDebugStringA(kLine); }});
    probes.push_back({"hit", "GetModuleHandleA, module loaded", 1000, [](int) { ::GetModuleHandleA("chk01.dll"); }});
    probes.push_back({"miss", "GetModuleHandleA, module absent", 5, [](int) { ::GetModuleHandleA("absent0001.dll"); }});
    const std::string dll = dir + "\\unit.dll";
    copy_file(p.modules + "\\plain.dll", dll);
    probes.push_back({"exists", "PathFileExistsA, file present", 100, [dll](int) { ::PathFileExistsA(dll.c_str()); }});
    probes.push_back({"find", "FindFirstFileA + FindClose, file present", 20, [dll](int) {
                          WIN32_FIND_DATAA data;
                          HANDLE h = ::FindFirstFileA(dll.c_str(), &data);
                          if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
                      }});
    probes.push_back({"load", "LoadLibraryA + FreeLibrary, minimal DLL", 5, [dll](int) {
                          HMODULE h = ::LoadLibraryA(dll.c_str());
                          if (h) ::FreeLibrary(h);
                      }});
    auto image_only = [&](const char* key, const char* what, const std::string& from, const char* name) {
        const std::string copy = dir + "\\" + name;
        copy_file(from, copy);
        probes.push_back({key, what, 5, [copy](int) {
                              HMODULE h = ::LoadLibraryExA(copy.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
                              if (h) ::FreeLibrary(h);
                          }});
    };
    image_only("image", "LoadLibraryExA + FreeLibrary, the loader's image only (no DllMain)", p.loader, "KorvantisLoader.dll");
    const std::string missing = dir + "\\missing\\Common.dll";
    probes.push_back({"load_miss", "LoadLibraryA, absent module by full path", 20, [missing](int) { ::LoadLibraryA(missing.c_str()); }});
    probes.push_back({"search_miss", "LoadLibraryA, absent module by plain name (library search)", 5,
                      [](int) { ::LoadLibraryA("vexto_report.dll"); }});
    probes.push_back({"folder", "SHGetFolderPathA, common application data (+create)", 10, [](int) {
                          char folder[MAX_PATH];
                          ::SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder);
                      }});
    // Load control's two writes to a new file, and the next profile call on
    // another file, which makes Wine write them out.
    const std::string wini = dir + "\\loadcontrol.ini";
    const std::wstring wini_w(wini.begin(), wini.end());
    const std::string other = units_games(p, 10);
    probes.push_back({"write", "WritePrivateProfileStringW x2 on a new file, then a read elsewhere", 5, [=](int) {
                          ::DeleteFileA(wini.c_str());
                          ::WritePrivateProfileStringW(L"loadconfig", L"version", L"2.0.5.17", wini_w.c_str());
                          ::WritePrivateProfileStringW(L"loadconfig", L"loadcount", L"1", wini_w.c_str());
                          char value[16];
                          ::GetPrivateProfileStringA("CONFIG", "gamecount", "", value, sizeof(value), other.c_str());
                      }});
    probes.push_back({"exception", "C++ exception thrown and caught (std::locale(\"\") in this runtime)", 10, [](int) {
                          try {
                              std::locale::global(std::locale(""));
                          } catch (...) {
                          }
                      }});
    for (int r : {10, 100, 1000}) {
        const std::string games = units_games(p, r);
        const std::string last = fmt("Game%d", r);
        probes.push_back({r == 10 ? "read" : "read_big", fmt("GetPrivateProfileStringA, %4d records, key of the last one", r), 20,
                          [games, last](int) {
                              char value[256];
                              ::GetPrivateProfileStringA(last.c_str(), "teammodule", "", value, 255, games.c_str());
                          }});
    }
    const std::string games10 = units_games(p, 10);
    probes.push_back({"read_int", "GetPrivateProfileIntA,   10 records", 20,
                      [games10](int) { ::GetPrivateProfileIntA("Game10", "runflag", 0, games10.c_str()); }});
    // A file written just before: Wine parses it again on every call.
    const std::string fresh = dir + "\\fresh1000.ini";
    const std::string fresh_text = read_file(units_games(p, 1000));
    probes.push_back({"read_fresh", "GetPrivateProfileStringA, 1000 records, file written just before", 3,
                      [fresh](int) {
                          char value[256];
                          ::GetPrivateProfileStringA("Game1000", "teammodule", "", value, 255, fresh.c_str());
                      },
                      [fresh, fresh_text] { write_file(fresh, fresh_text); }});

    for (int round = 0; round < rounds; ++round)
        for (auto& probe : probes) {
            probe.before();
            const long long t0 = now();
            for (int i = 0; i < probe.calls; ++i) probe.call(i);
            probe.us.push_back(ms(now() - t0) * 1000.0 / probe.calls);
        }
    std::vector<Unit> units;
    for (const auto& probe : probes) units.push_back({probe.key, probe.what, median(probe.us)});
    return units;
}

struct Strategy {
    int records;
    double per_key, per_section, whole_file;
};

std::vector<Strategy> read_strategies(const Paths& p) {
    std::vector<Strategy> v;
    for (int r : {10, 100, 1000}) {
        const std::string games = units_games(p, r);
        auto time_ms = [&](auto&& f) {
            std::vector<double> runs;
            for (int i = 0; i < 5; ++i) {
                const long long t0 = now();
                f();
                runs.push_back(ms(now() - t0));
            }
            return median(runs);
        };
        Strategy s{r, 0, 0, 0};
        s.per_key = time_ms([&] { read_per_key(games); });
        s.per_section = time_ms([&] { read_per_section(games); });
        s.whole_file = time_ms([&] { read_whole_file(games); });
        v.push_back(s);
    }
    return v;
}

// ---- relay counts from bench.sh -------------------------------------------------

std::map<std::string, Counts> read_counts(const std::string& path) {
    std::map<std::string, Counts> counts;
    const std::string text = read_file(path);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        char id[128] = {};
        Counts c;
        if (std::sscanf(line.c_str(), "%127[^,],%ld,%ld,%ld,%ld,%ld,%ld", id, &c.cfg_reads, &c.cfg_writes, &c.fs_probes,
                        &c.file_opens, &c.loads, &c.lookups) == 7) {
            c.have = true;
            counts[id] = c;
        }
    }
    return counts;
}

// ---- growth -------------------------------------------------------------------------

const Result* find(const std::vector<Result>& rs, int r, int c, int e) {
    for (const auto& x : rs)
        if (x.cfg.kind == Kind::Match && x.cfg.id[0] == 'r' && x.cfg.records == r && x.cfg.checks == c && x.cfg.ext == e)
            return &x;
    return nullptr;
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
    mx /= x.size();
    my /= y.size();
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < x.size(); ++i) sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
    return sxx > 0 ? sxy / sxx : 0;
}

// Growth exponent k of the part that grows, cost(x) - cost(x0) ~ (x - x0)^k,
// fitted on a log-log scale. About 1 is linear, about 2 quadratic.
double exponent(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> lx, ly;
    for (size_t i = 1; i < x.size(); ++i) {
        if (y[i] - y[0] <= 0) return NAN;
        lx.push_back(std::log(x[i] - x[0]));
        ly.push_back(std::log(y[i] - y[0]));
    }
    return slope(lx, ly);
}

std::string verdict(double k) {
    if (std::isnan(k)) return "no growth above the noise";
    if (k < 1.2) return "linear";
    if (k < 1.6) return "worse than linear";
    return "about quadratic";
}

// Growth per dimension. Each figure pools the configurations that differ in
// the other dimensions (their mean), which keeps a noisy run from deciding it.
std::vector<std::string> growth(const std::vector<Result>& rs) {
    std::vector<std::string> lines;
    auto mean_over = [&](auto&& pick, std::initializer_list<int> others, bool floor) {
        double sum = 0;
        int n = 0;
        for (int o : others)
            if (const Result* x = pick(o)) sum += floor ? x->floor : x->loader, ++n;
        return n > 0 ? sum / n : NAN;
    };
    const std::vector<double> records = {1, 10, 100, 1000};
    for (int c : {1, 10}) {
        std::vector<double> y;
        for (double r : records)
            y.push_back(mean_over([&](int e) { return find(rs, static_cast<int>(r), c, e); }, {0, 10, 40}, false));
        if (std::any_of(y.begin(), y.end(), [](double v) { return std::isnan(v); })) continue;
        const double k = exponent(records, y);
        lines.push_back(fmt("records, %2d check modules each: %8.1f us per record; exponent %.2f: %s", c,
                            slope(records, y) * 1000, k, verdict(k).c_str()));
    }
    {
        // The extra cost of 9 more check modules per record, against the records.
        std::vector<double> rx, d;
        std::string per;
        for (int r : {10, 100, 1000}) {
            const double c1 = mean_over([&](int e) { return find(rs, r, 1, e); }, {0, 10, 40}, false);
            const double c10 = mean_over([&](int e) { return find(rs, r, 10, e); }, {0, 10, 40}, false);
            if (std::isnan(c1) || std::isnan(c10)) continue;
            rx.push_back(std::log(r));
            d.push_back(c10 - c1);
            per += fmt("%s%.1f (%d records)", per.empty() ? "" : ", ", (c10 - c1) * 1000 / (9.0 * r), r);
        }
        if (!d.empty()) {
            double k = NAN;
            if (d.size() >= 2 && std::all_of(d.begin(), d.end(), [](double v) { return v > 0; })) {
                std::vector<double> ld;
                for (double v : d) ld.push_back(std::log(v));
                k = slope(rx, ld);
            }
            lines.push_back(fmt("check modules: us per check module per record %s; exponent over records %.2f: %s",
                                per.c_str(), k, verdict(k).c_str()));
        }
    }
    const std::vector<double> ext = {0, 10, 40};
    for (bool floor : {false, true}) {
        std::vector<double> y;
        for (double e : ext) {
            double sum = 0;
            int n = 0;
            for (int r : {1, 10})
                for (int c : {1, 10})
                    if (const Result* x = find(rs, r, c, static_cast<int>(e))) sum += floor ? x->floor : x->loader, ++n;
            y.push_back(n > 0 ? sum / n : NAN);
        }
        if (std::any_of(y.begin(), y.end(), [](double v) { return std::isnan(v); })) continue;
        const double k = exponent(ext, y);
        lines.push_back(fmt("extension modules, %-6s (1 and 10 records): %8.1f us per module; exponent %.2f: %s",
                            floor ? "floor" : "loader", slope(ext, y) * 1000, k, verdict(k).c_str()));
    }
    auto by_id = [&](const char* id) -> const Result* {
        for (const auto& x : rs)
            if (x.cfg.id == id) return &x;
        return nullptr;
    };
    for (const auto& pair : {std::make_pair("realistic-fresh", "realistic"), std::make_pair("r100-c10-e0-fresh", "r100-c10-e0")}) {
        const Result *f = by_id(pair.first), *o = by_id(pair.second);
        if (!f || !o || o->loader <= 0) continue;
        lines.push_back(fmt("configuration written just before the start (%s): %.1f ms instead of %.1f ms, x%.1f",
                            pair.first, f->loader, o->loader, f->loader / o->loader));
    }
    return lines;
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

int mode_count(const Paths& p, const std::string& id) {
    for (const auto& cfg : all_configs()) {
        if (cfg.id != id) continue;
        Install inst;
        if (!make_install(p, cfg, inst)) return 1;
        reset(inst, false);
        if (cfg.kind == Kind::Refused) make_refusing(inst);
        // Marks the one start that counts in the trace, and then the loader's
        // image: its calls are those whose return address lies in it.
        ::OutputDebugStringA("KORV-BENCH start");
        HMODULE h = ::LoadLibraryA(inst.loader.c_str());
        MODULEINFO info{};
        ::GetModuleInformation(::GetCurrentProcess(), h, &info, sizeof(info));
        const auto base = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(info.lpBaseOfDll));
        ::OutputDebugStringA(fmt("KORV-BENCH range %llx %llx", base, base + info.SizeOfImage).c_str());
        if (h == nullptr) {
            note("LoadLibrary of the loader failed");
            return 3;
        }
        const int loaded = count_loaded(inst);
        reset(inst, cfg.kind == Kind::Refused);
        // Every timed run relies on this: nothing of the start is left behind.
        std::string left;
        for (HMODULE m : loaded_modules()) {
            const std::string path = module_path(m);
            if (under_work(path) && path.find("\\game\\") == std::string::npos) left += " " + path;
        }
        if (cfg.kind != Kind::Refused && ::PathFileExistsA((inst.dir + "\\config\\loadcontrol.ini").c_str()))
            left += " loadcontrol.ini";
        char env[32768] = {};
        const DWORD n = ::GetEnvironmentVariableA("path", env, sizeof(env));
        if (std::string(env, n < sizeof(env) ? n : 0) != g_path_env) left += " (path variable)";
        if (!left.empty()) {
            note("left after the start:" + left);
            return 3;
        }
        out(fmt("fresh state restored after one start of %s (it loaded %d of the %d modules of the set)\n", id.c_str(),
                loaded, static_cast<int>(inst.set.size())));
        return 0;
    }
    note("no configuration " + id);
    return 2;
}

std::string cell(const Counts& c, long Counts::*field) { return c.have ? fmt("%ld", c.*field) : "-"; }

bool set_loaded(const Result& r) { return r.expected > 0 && r.loaded == r.expected; }

// The loader's own work: its time less the floor of what it loaded.
double own_ms(const Result& r) { return r.loader - (set_loaded(r) ? r.floor : 0); }

// Module lookups that find nothing: one per record that does not match (each
// fails on its last check module), and, in a full run, the draw and team
// modules, which are looked for before they are loaded.
// Lookups of modules that are not loaded: the lookups the loader made (relay
// count) less the check modules found (each record fails on its last one; the
// match finds all of its own).
int lookup_misses(const Result& r) {
    if (!r.counts.have || r.cfg.kind == Kind::Refused) return 0;
    const int hits = r.cfg.kind == Kind::NoMatch ? r.cfg.records * (r.cfg.checks - 1)
                                                 : (r.cfg.records - 1) * (r.cfg.checks - 1) + r.cfg.checks;
    return std::max(0, static_cast<int>(r.counts.lookups) - hits);
}

const char* start_name(const Result& r) {
    return r.cfg.kind == Kind::Match ? "match" : r.cfg.kind == Kind::NoMatch ? "no-match" : "refused";
}

std::string ratio_text(const Result& r) { return set_loaded(r) && r.floor > 0 ? fmt("%.2f", r.loader / r.floor) : "-"; }

void print_table(const std::vector<Result>& rs) {
    out("\nAttach time: median of the runs, each from a fresh state (ms). own = loader - floor of what it loaded;\n"
        "set = modules of the floor's set the loader loaded; lines = debugger lines; reads/write = configuration\n"
        "file reads/writes; probe = file-system probes; open = file opens; loads, looks = LoadLibrary, GetModuleHandle\n");
    out(fmt("%-20s %4s %3s %3s %9s %9s %9s %6s %5s %4s %6s %5s %5s %5s %5s %5s %5s\n", "configuration", "rec", "chk", "ext",
            "floor ms", "loader ms", "own ms", "ratio", "set", "runs", "lines", "reads", "write", "probe", "open", "loads",
            "looks"));
    for (const auto& r : rs)
        out(fmt("%-20s %4d %3d %3d %9s %9.3f %9.3f %6s %2d/%-2d %4d %6d %5s %5s %5s %5s %5s %5s\n", r.cfg.id.c_str(),
                r.cfg.records, r.cfg.checks, r.cfg.ext, r.expected > 0 ? fmt("%.3f", r.floor).c_str() : "-", r.loader,
                own_ms(r), ratio_text(r).c_str(), r.loaded, r.expected, r.reps, r.trace.lines,
                cell(r.counts, &Counts::cfg_reads).c_str(), cell(r.counts, &Counts::cfg_writes).c_str(),
                cell(r.counts, &Counts::fs_probes).c_str(), cell(r.counts, &Counts::file_opens).c_str(),
                cell(r.counts, &Counts::loads).c_str(), cell(r.counts, &Counts::lookups).c_str()));
}

std::string attach_csv(const std::vector<Result>& rs) {
    std::string csv =
        "configuration,records,checks_per_record,ext_modules,start,floor_ms,loader_ms,own_ms,ratio,floor_min_ms,"
        "loader_min_ms,set_loaded,set_expected,runs,debug_lines,cfg_reads,cfg_writes,fs_probes,file_opens,loads,"
        "module_lookups,phase_startup_ms,phase_main_cfg_ms,phase_game_cfg_ms,phase_detection_ms,phase_modules_ms\n";
    for (const auto& r : rs) {
        const std::string ratio = ratio_text(r);
        csv += fmt("%s,%d,%d,%d,%s,%.4f,%.4f,%.4f,%s,%.4f,%.4f,%d,%d,%d,%d,%s,%s,%s,%s,%s,%s", r.cfg.id.c_str(),
                   r.cfg.records, r.cfg.checks, r.cfg.ext, start_name(r), r.floor, r.loader, own_ms(r),
                   ratio == "-" ? "" : ratio.c_str(), r.floor_min, r.loader_min, r.loaded, r.expected, r.reps,
                   r.trace.lines, cell(r.counts, &Counts::cfg_reads).c_str(), cell(r.counts, &Counts::cfg_writes).c_str(),
                   cell(r.counts, &Counts::fs_probes).c_str(), cell(r.counts, &Counts::file_opens).c_str(),
                   cell(r.counts, &Counts::loads).c_str(), cell(r.counts, &Counts::lookups).c_str());
        for (int ph = 0; ph <= kMarks; ++ph) csv += fmt(",%.4f", r.trace.phase[ph]);
        csv += "\n";
    }
    return csv;
}

void print_phases(const std::vector<Result>& rs) {
    out("\nWhere the time goes, measured: phases of one start, cut at its debugger lines (ms, median of traced starts)\n");
    std::string text = fmt("%-20s", "configuration");
    for (const char* name : kPhaseNames) text += fmt(" %10s", name);
    text += "\n";
    for (const auto& r : rs) {
        text += fmt("%-20s", r.cfg.id.c_str());
        for (int ph = 0; ph <= kMarks; ++ph) text += fmt(" %10.3f", r.trace.phase[ph]);
        text += "\n";
    }
    out(text);
}

// Shares of the loader's own time, from the counts and the unit costs.
void print_shares(const std::vector<Result>& rs, const std::vector<Unit>& units) {
    out("\nWhere the time goes, estimated: counts x unit costs (ms); rest = own - the others (loader image and the\n"
        "start-up's files, folders and report-library search, string work, the extra cost of reading files just written)\n");
    out(fmt("%-20s %9s %9s %9s %9s %9s %9s %9s\n", "configuration", "own", "reads", "misses", "lines", "writes", "image",
            "rest"));
    for (const auto& r : rs) {
        if (!r.counts.have) continue;
        const double reads = r.counts.cfg_reads * unit(units, "read") / 1000;
        const double misses = lookup_misses(r) * unit(units, "miss") / 1000;
        const double lines = r.trace.lines * unit(units, "line") / 1000;
        const double writes = (r.counts.cfg_writes > 0 ? unit(units, "write") : 0) / 1000;
        const double image = unit(units, "image") / 1000;
        const double own = own_ms(r);
        out(fmt("%-20s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f\n", r.cfg.id.c_str(), own, reads, misses, lines, writes,
                image, own - reads - misses - lines - writes - image));
    }
}

void print_goal(const std::vector<Result>& rs, const std::vector<Unit>& units) {
    const Result* r = nullptr;
    for (const auto& x : rs)
        if (x.cfg.id == "realistic") r = &x;
    if (r == nullptr) return;
    out(fmt("\nGoal, realistic installation (%d games, %d check modules each, %d extension modules)\n", kRealisticRecords,
            kRealisticChecks, kRealisticExt));
    const double own = own_ms(*r);
    out(fmt("  loader's own work    %8.3f ms   goal under 1 ms: %s\n", own, own < 1 ? "met" : "not met"));
    if (set_loaded(*r)) {
        const double ratio = r->loader / r->floor;
        out(fmt("  ratio loader / floor %8.2f      goal under 1.2:  %s\n", ratio, ratio < 1.2 ? "met" : "not met"));
    } else {
        out(fmt("  ratio loader / floor        -      the loader loaded %d of the %d modules: no ratio\n", r->loaded,
                r->expected));
    }
    if (!r->counts.have) return;
    out("  What it would take (estimates from the counts and unit costs above):\n");
    double left = own;
    auto step = [&](const char* what, double save_ms) {
        left -= save_ms;
        out(fmt("    %-72s -%7.3f ms -> %8.3f ms\n", what, save_ms, left));
    };
    step("read daz_config.ini and the game file with one call each (not one per section)",
         std::max(0L, r->counts.cfg_reads - 2) * unit(units, "read") / 1000);
    step("answer module lookups from one list of the loaded modules",
         lookup_misses(*r) * (unit(units, "miss") - unit(units, "hit")) / 1000);
    out(fmt("    left: debugger lines %.3f ms, load-control writes %.3f ms, the loader image, the start-up's files\n",
            r->trace.lines * unit(units, "line") / 1000, (r->counts.cfg_writes > 0 ? unit(units, "write") : 0) / 1000));
}

int mode_run(const Paths& p, const std::string& csv_dir, const std::string& counts_path, bool quick) {
    const Budget budget = quick ? Budget{3, 100, 2, 1} : Budget{7, 250, 5, 3};
    const auto counts = read_counts(counts_path);

    // KORV_BENCH_ONLY=<id>,<id>,... measures just those (for a quick look).
    const char* only_env = std::getenv("KORV_BENCH_ONLY");
    const std::string only = only_env != nullptr && *only_env != '\0' ? "," + std::string(only_env) + "," : "";
    std::vector<Result> results;
    std::fprintf(stderr, "  preparing the installations\n");
    for (const auto& cfg : all_configs()) {
        if (!only.empty() && only.find("," + cfg.id + ",") == std::string::npos) continue;
        Result r;
        r.cfg = cfg;
        if (!prepare(p, r)) continue;
        auto it = counts.find(cfg.id);
        if (it != counts.end()) r.counts = it->second;
        results.push_back(std::move(r));
    }
    measure_all(results, budget);
    std::fprintf(stderr, "  unit costs\n");
    const std::vector<Unit> units = unit_costs(p, quick ? 5 : 15);
    const std::vector<Strategy> strategies = read_strategies(p);

    print_table(results);
    print_phases(results);
    print_shares(results, units);

    out("\nGrowth of the loader's time\n");
    for (const auto& g : growth(results)) out("  " + g + "\n");

    out("\nUnit costs in this process (us per call, median of the rounds)\n");
    std::string units_csv = "what,us_per_call\n";
    for (const auto& u : units) {
        out(fmt("  %-70s %9.2f\n", u.what.c_str(), u.us));
        units_csv += "\"" + u.what + "\"," + fmt("%.3f", u.us) + "\n";
    }

    out("\nReading a whole game configuration (10 check modules per record), ms\n");
    out(fmt("  %8s %22s %22s %22s\n", "records", "one call per key", "per section (the loader)", "one read of the file"));
    for (const auto& st : strategies) {
        out(fmt("  %8d %22.3f %22.3f %22.3f\n", st.records, st.per_key, st.per_section, st.whole_file));
        units_csv += fmt("\"read game configuration, %d records: per key\",%.3f\n", st.records, st.per_key * 1000);
        units_csv += fmt("\"read game configuration, %d records: one call per section\",%.3f\n", st.records, st.per_section * 1000);
        units_csv += fmt("\"read game configuration, %d records: one read of the file\",%.3f\n", st.records, st.whole_file * 1000);
    }

    print_goal(results, units);

    const bool wrote = write_file(csv_dir + "\\attach.csv", attach_csv(results)) && write_file(csv_dir + "\\units.csv", units_csv);
    if (!wrote) note("cannot write the CSV files into " + csv_dir);
    for (const auto& r : results)
        if (r.cfg.kind == Kind::Match && r.loaded != r.expected) {
            note("the loader did not load the whole module set (column set): own = its whole time, no ratio");
            break;
        }
    return wrote ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    LARGE_INTEGER freq;
    ::QueryPerformanceFrequency(&freq);
    g_tick_ms = 1000.0 / static_cast<double>(freq.QuadPart);

    const std::string mode = arg(argc, argv, 1);
    if (mode == "list") {
        for (const auto& cfg : all_configs()) out(cfg.id + "\n");
        return 0;
    }
    Paths p{arg(argc, argv, 2), arg(argc, argv, 3), arg(argc, argv, 4)};
    if ((mode != "run" && mode != "count") || argc < 6) {
        out("usage: korv_bench run <loader.dll> <modules> <work> <csv folder> [<counts.csv>]\n"
            "       korv_bench count <loader.dll> <modules> <work> <configuration>\n"
            "       korv_bench list\n");
        return 2;
    }
    if (!prepare_process(p)) {
        note("cannot prepare the game's modules under " + p.work);
        return 1;
    }
    if (mode == "count") return mode_count(p, arg(argc, argv, 5));
    const char* quick = std::getenv("KORV_BENCH_QUICK");
    return mode_run(p, arg(argc, argv, 5), arg(argc, argv, 6), quick != nullptr && *quick == '1');
}

// The timed runs (the two floors and the loader), unit costs and reading strategies.
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <locale>
#include <map>
#include <set>

#include "bench.h"
#include "robustness/per_key_games.h"
#include "korvantis/module_api.h"
#include "util/get_export.h"

namespace bench {

namespace api = korv::api;

// ---- the things timed -----------------------------------------------------------

// Loads the module set in the loader's order and makes the draw module's
// calls. With `lookups`, the draw and team modules are first looked up by
// name, as the loader's design looks them up before it loads them.
void load_and_drive(const Install& inst, bool lookups) {
    HMODULE draw = nullptr, team = nullptr;
    for (const auto& m : inst.set) {
        const bool is_draw = m.size() >= 9 && m.compare(m.size() - 9, 9, "\\draw.dll") == 0;
        const bool is_team = m.size() >= 9 && m.compare(m.size() - 9, 9, "\\team.dll") == 0;
        if (lookups && is_draw) ::GetModuleHandleA("draw.dll");
        if (lookups && is_team) ::GetModuleHandleA("team.dll");
        HMODULE h = ::LoadLibraryA(m.c_str());
        if (is_draw) draw = h;
        if (is_team) team = h;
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
}

// The floor: the same modules, loaded directly, and the draw module's calls.
double run_floor(const Install& inst) {
    const long long t0 = now();
    load_and_drive(inst, false);
    const long long t1 = now();
    return ms(t1 - t0);
}

// A report library and its runtime, by the names the loader loads them by:
// "instCRT\instCRT.dll" beside where the plain name resolves from the current
// folder, then the plain name, through the library search.
void load_report_library(const char* name) {
    char full[MAX_PATH] = {};
    const DWORD n = ::GetFullPathNameA(name, sizeof(full), full, nullptr);
    std::string runtime = "instCRT\\instCRT.dll";
    if (n > 0 && n < sizeof(full)) {
        const char* slash = std::strrchr(full, '\\');
        if (slash != nullptr) runtime = std::string(full, static_cast<size_t>(slash - full)) + "\\instCRT\\instCRT.dll";
    }
    ::LoadLibraryA(runtime.c_str());
    ::LoadLibraryA(name);
}

// The design floor: the floor, and every other operation that the loader's
// design makes and that costs the same whoever makes it, with the same names
// and in the same order: a DLL mapped and its entry point run (a minimal one,
// no runtime, in place of the loader's own image; freed with the rest after
// the start, as the loader is), the debugger lines (as many calls as the
// loader makes, of the same lengths; their forming stays the loader's own
// cost), load control's reads and its two writes, the log
// file's folder and open, the loader folder put in front of "path" (the
// report libraries' search depends on it), the two report libraries and
// their runtime loaded by name, the flag file, Common.dll, the first read of
// daz_config.ini (it makes Wine write the load-control file out, as the
// loader's own first read does), and every module lookup the design names:
// the two Direct3D runtimes the statistics count looks for, each record's
// check modules up to the first missing one, the three Direct3D runtimes of
// the generation, the draw module and the team module. What the loader
// takes beyond it is its own work: configuration parsing, forming names and
// paths, the debugger lines, its image.
double run_design_floor(const Install& inst, Kind kind, const std::vector<std::string>& lines) {
    const std::string control = inst.dir + "\\config\\loadcontrol.ini";
    const std::wstring control_w(control.begin(), control.end());
    const std::string flag = inst.dir + "\\flag";
    const std::wstring flag_w(flag.begin(), flag.end());
    const std::string common = inst.dir.substr(0, inst.dir.find_last_of('\\')) + "\\Common.dll";
    const std::string daz = inst.dir + "\\daz_config.ini";
    std::ofstream log;

    const long long t0 = now();
    ::LoadLibraryA(inst.minimal.c_str());
    for (const auto& line : lines) ::OutputDebugStringA(line.c_str());
    wchar_t stored[64] = {};
    ::GetPrivateProfileStringW(L"loadconfig", L"version", L"", stored, 64, control_w.c_str());
    ::GetPrivateProfileIntW(L"loadconfig", L"loadcount", 0, control_w.c_str());
    if (kind == Kind::Refused) {
        // The refusal is reported through the statistics library.
        load_report_library("vexto_report.dll");
        return ms(now() - t0);
    }
    ::WritePrivateProfileStringW(L"loadconfig", L"version", L"2.0.5.17", control_w.c_str());
    ::WritePrivateProfileStringW(L"loadconfig", L"loadcount", L"1", control_w.c_str());

    char data[MAX_PATH + 16] = {};
    ::SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, data);
    std::strcat(data, "\\Korvantis");
    ::SHCreateDirectoryExA(nullptr, data, nullptr);
    log.open(std::string(data) + "\\loader.log", std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);

    static char path_env[32768];
    const DWORD n = ::GetEnvironmentVariableA("path", path_env, sizeof(path_env));
    const std::string path = inst.dir + "\\;" + std::string(path_env, n < sizeof(path_env) ? n : 0);
    ::SetEnvironmentVariableA("path", path.c_str());

    load_report_library("debug_report.dll");
    if (FILE* f = ::_wfopen(flag_w.c_str(), L"w")) {
        std::fputs("flag\n", f);
        std::fclose(f);
    }
    load_report_library("vexto_report.dll");
    // The statistics count of the Direct3D runtime already loaded (none here).
    for (const char* d3d : {"d3d11.dll", "d3d9.dll"}) ::GetModuleHandleA(d3d);
    ::LoadLibraryA(common.c_str());

    char value[256] = {};
    ::GetPrivateProfileStringA("hzhcfg", "ziroza", "", value, 255, daz.c_str());
    for (const auto& name : inst.checks) ::GetModuleHandleA(name.c_str());
    if (kind == Kind::Match) {
        for (const char* d3d : {"d3d11.dll", "d3d9.dll", "d3d8.dll"}) ::GetModuleHandleA(d3d);
        load_and_drive(inst, true);
    }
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

bool refused(const Result& r) { return r.cfg.kind == Kind::Refused; }
bool floor_applies(const Result& r) { return r.cfg.kind == Kind::Match; }

// One floor run, one design-floor run and one loader start, each from a fresh
// state. Every other set runs them in the opposite order: whatever a run
// leaves behind for the next (a warmer file cache, a heap grown by the run
// before) then falls on each of them alike instead of always on the loader.
// KORV_BENCH_RUNS=1 prints every set's figures to stderr, for a look at the
// spread behind the medians.
void one_set(Result& r, bool keep) {
    const bool forward = r.sets++ % 2 == 0;
    double f = -1, d = 0, l = 0;
    const auto floor_run = [&] {
        if (!floor_applies(r)) return;
        f = run_floor(r.inst);
        reset(r.inst, refused(r));
    };
    const auto design_run = [&] {
        d = run_design_floor(r.inst, r.cfg.kind, r.floor_lines);
        reset(r.inst, refused(r));
    };
    const auto loader_run = [&] {
        l = run_loader(r.inst);
        r.loaded = count_loaded(r.inst);
        reset(r.inst, refused(r));
    };
    if (forward) {
        floor_run();
        design_run();
        loader_run();
    } else {
        loader_run();
        design_run();
        floor_run();
    }
    if (!keep) return;
    if (f >= 0) r.floors.push_back(f);
    r.design_floors.push_back(d);
    r.loaders.push_back(l);
    if (std::getenv("KORV_BENCH_RUNS") != nullptr)
        std::fprintf(stderr, "  %s: floor %.3f, design floor %.3f, loader %.3f ms (%s)\n", r.cfg.id.c_str(), f < 0 ? 0.0 : f,
                     d, l, forward ? "loader last" : "loader first");
}

bool prepare(const Paths& p, Result& r) {
    progress(fmt("configuration %s, its preparation", r.cfg.id.c_str()));
    if (!make_install(p, r.cfg, r.inst)) {
        note("installation " + r.cfg.id + " is incomplete: left out");
        return false;
    }
    r.expected = floor_applies(r) ? static_cast<int>(r.inst.set.size()) : 0;
    reset(r.inst, false);
    if (refused(r)) make_refusing(r.inst);
    // The loader's debugger lines in this configuration, for the design floor.
    const TraceResult lines = run_traced(r.inst);
    reset(r.inst, refused(r));
    for (unsigned length : lines.lengths) r.floor_lines.push_back(std::string(length, 'x'));
    const long long t0 = now();
    one_set(r, false);  // warm-up, and the time a set of runs takes
    r.set_ms = ms(now() - t0);
    return true;
}

// Every configuration gets its runs in each round, so that a busy spell of
// the machine falls on all of them alike rather than on a few.
void measure_all(std::vector<Result>& rs, const Budget& budget) {
    for (int round = 0; round < budget.rounds; ++round) {
        std::fprintf(stderr, "  round %d of %d\n", round + 1, budget.rounds);
        for (auto& r : rs) {
            progress(fmt("configuration %s, round %d of %d", r.cfg.id.c_str(), round + 1, budget.rounds));
            const int sets = std::max(budget.min_per_round, std::min(budget.max_per_round, static_cast<int>(budget.round_ms / std::max(r.set_ms, 0.001))));
            for (int i = 0; i < sets; ++i) one_set(r, true);
        }
    }
    for (auto& r : rs) {
        r.reps = static_cast<int>(r.loaders.size());
        r.floor = median(r.floors);
        r.design_floor = median(r.design_floors);
        r.design_floor_min = r.design_floors.empty() ? 0 : *std::min_element(r.design_floors.begin(), r.design_floors.end());
        r.loader = median(r.loaders);
        r.floor_min = r.floors.empty() ? 0 : *std::min_element(r.floors.begin(), r.floors.end());
        r.loader_min = r.loaders.empty() ? 0 : *std::min_element(r.loaders.begin(), r.loaders.end());
    }
    // Traced starts, apart from the timed ones: the handler makes each
    // debugger line cheaper than it is in a game without a debugger.
    for (auto& r : rs) {
        progress(fmt("configuration %s, the traced starts", r.cfg.id.c_str()));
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
    std::set<unsigned> numbers;
    for (int i = 1; i <= count; ++i) numbers.insert(static_cast<unsigned>(i));
    return static_cast<int>(korvrobust::PerKeyRecords(path, numbers).size());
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
    image_only("minimal", "LoadLibraryExA + FreeLibrary, the design floor's minimal DLL (no DllMain)", p.modules + "\\minimal.dll",
               "KorvantisMinimal.dll");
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

}  // namespace bench

// Attach-time benchmark: what LoadLibrary of the loader costs the game that
// loads it, against the floors of loading the same modules without it.
// Shared types and the functions the parts call across files:
//   common.cpp   output, clock, files
//   setup.cpp    configurations, installations, the process's fresh state
//   timing.cpp   the timed runs (floors, loader), unit costs, reading strategies
//   tracing.cpp  debugger lines per start, relay counts, the "count" mode
//   report.cpp   tables, growth, CSV, the goal
//   main.cpp     the modes
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// ---- common -----------------------------------------------------------------------

void out(const std::string& text);
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const std::string& text);

// Where the benchmark is: said when a start ends the process (an abort, a
// crash), so that a run that stops names the configuration and round. Set
// before each piece of work; the handlers are installed by
// install_stop_reporting().
void progress(const std::string& where);
void install_stop_reporting();

extern double g_tick_ms;
long long now();
double ms(long long ticks);
double median(std::vector<double> v);

bool write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);
bool backdate(const std::string& path);
bool write_old_file(const std::string& path, const std::string& text);
bool copy_file(const std::string& from, const std::string& to);

// ---- set-up -----------------------------------------------------------------------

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

struct Install {
    std::string dir;     // loader folder
    std::string loader;  // loader path
    std::string games;   // game configuration file
    std::string minimal;  // the design floor's stand-in for the loader's image
    std::vector<std::string> set;  // modules the start loads, in the loader's order
    std::vector<std::string> checks;  // check-module lookups of detection, in order
    bool fresh = false;
    std::string daz_text, games_text;
};

struct Paths {
    std::string loader;   // built KorvantisLoader.dll
    std::string modules;  // folder of draw.dll, team.dll, plain.dll
    std::string work;     // working folder (installations)
};

std::vector<Config> all_configs();
std::string check_module_name(int n);
std::string game_ini(const Config& cfg);
bool make_install(const Paths& p, const Config& cfg, Install& inst);

extern std::string g_path_env;
std::string module_path(HMODULE h);
std::vector<HMODULE> loaded_modules();
bool under_work(const std::string& path);
void reset(const Install& inst, bool keep_load_control);
int count_loaded(const Install& inst);

std::string arg(int argc, wchar_t** argv, int i);
bool prepare_process(const Paths& p);

// ---- tracing ----------------------------------------------------------------------

// Phase boundaries, each the first debugger line of its kind.
enum Mark { kLauncher, kGameConfig, kDetection, kModules, kMarks };
inline const char* const kPhaseNames[] = {"start-up", "main cfg", "game cfg", "detection", "modules"};

struct TraceResult {
    int lines = 0;
    double phase[kMarks + 1] = {};
    std::vector<unsigned> lengths;  // of each debugger line, in order
    // "KORV-PROBE <step>" lines of the probe build and the launcher's phase
    // lines: name, ms since LoadLibrary was called. Not counted as lines.
    std::vector<std::pair<std::string, double>> steps;
    std::vector<int> step_lines;  // debugger lines before each step
};

struct Counts {
    bool have = false;
    long cfg_reads = 0, cfg_writes = 0, fs_probes = 0, file_opens = 0, loads = 0, lookups = 0;
};

TraceResult run_traced(const Install& inst);
std::map<std::string, Counts> read_counts(const std::string& path);
int mode_count(const Paths& p, const std::string& id);
int mode_phases(const Paths& p, int runs);

// ---- timing -----------------------------------------------------------------------

struct Result {
    Config cfg;
    Install inst;
    int reps = 0;
    double floor = 0, design_floor = 0, loader = 0, floor_min = 0, design_floor_min = 0, loader_min = 0;
    int loaded = 0, expected = 0;
    TraceResult trace;
    Counts counts;
    // The design floor's debugger lines: as many as the loader's, of the same
    // lengths (taken from a traced start before the timed ones).
    std::vector<std::string> floor_lines;
    // Working state.
    double set_ms = 0;
    int sets = 0;  // sets run so far, the warm-up included: decides their order
    std::vector<double> floors, design_floors, loaders;
};

struct Budget {
    int rounds;           // rounds over all configurations
    double round_ms;      // time a configuration may take per round
    int min_per_round;    // runs of a configuration per round, at least
    int max_per_round;    // and at most
    int traces;           // traced starts per configuration
};

struct Unit {
    std::string key;
    std::string what;
    double us;
};

struct Strategy {
    int records;
    double per_key, per_section, whole_file;
};

double run_loader(const Install& inst);
void make_refusing(const Install& inst);
bool prepare(const Paths& p, Result& r);
void measure_all(std::vector<Result>& rs, const Budget& budget);
double unit(const std::vector<Unit>& units, const std::string& key);
std::vector<Unit> unit_costs(const Paths& p, int rounds);
std::vector<Strategy> read_strategies(const Paths& p);

// ---- report -----------------------------------------------------------------------

std::vector<std::string> growth(const std::vector<Result>& rs);
void print_table(const std::vector<Result>& rs);
std::string attach_csv(const std::vector<Result>& rs);
void print_phases(const std::vector<Result>& rs);
void print_shares(const std::vector<Result>& rs, const std::vector<Unit>& units);
void print_goal(const std::vector<Result>& rs, const std::vector<Unit>& units);

}  // namespace bench

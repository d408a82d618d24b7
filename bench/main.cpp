// Attach-time benchmark: what LoadLibrary of the loader costs the game that
// loads it, against the floors of loading the same modules without it.
//
//   korv_bench run   <loader.dll> <modules> <work> <csv folder> [<counts.csv>]
//   korv_bench count <loader.dll> <modules> <work> <configuration>
//   korv_bench phases <probe loader.dll> <modules> <work> <runs>
//   korv_bench list
//
// "run" builds one installation per configuration under the work folder and
// times, in this process, the floor (LoadLibraryA of the module set and the
// draw module's calls), the design floor (the floor and the other operations
// the loader's design makes that cost the same whoever makes them) and the
// loader (LoadLibraryA of KorvantisLoader.dll until it returns), each from a
// fresh state, in rounds over all configurations. It prints the tables and
// writes attach.csv and units.csv into the csv folder. "count" makes one
// start of one configuration; bench.sh runs it under Wine's relay trace to
// count the loader's calls. "list" names the configurations.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "bench.h"

namespace bench {

int mode_run(const Paths& p, const std::string& csv_dir, const std::string& counts_path, bool quick) {
    // A start varies from run to run by more than the loader's own part of
    // it: each configuration gets the sets that fit in 600 ms per round, at
    // least 2 and at most 15, so that the medians of the cheap starts rest on
    // about a hundred runs, the realistic start's on about twenty and the
    // 1000-game ones' on fourteen.
    const Budget budget = quick ? Budget{3, 100, 1, 2, 1} : Budget{7, 600, 2, 15, 3};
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
    progress("the unit costs");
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

}  // namespace bench

using namespace bench;

int wmain(int argc, wchar_t** argv) {
    LARGE_INTEGER freq;
    ::QueryPerformanceFrequency(&freq);
    g_tick_ms = 1000.0 / static_cast<double>(freq.QuadPart);

    install_stop_reporting();
    const std::string mode = arg(argc, argv, 1);
    if (mode == "list") {
        for (const auto& cfg : all_configs()) out(cfg.id + "\n");
        return 0;
    }
    Paths p{arg(argc, argv, 2), arg(argc, argv, 3), arg(argc, argv, 4)};
    if ((mode != "run" && mode != "count" && mode != "phases") || argc < 6) {
        out("usage: korv_bench run <loader.dll> <modules> <work> <csv folder> [<counts.csv>]\n"
            "       korv_bench count <loader.dll> <modules> <work> <configuration>\n"
            "       korv_bench phases <probe loader.dll> <modules> <work> <runs>\n"
            "       korv_bench list\n");
        return 2;
    }
    if (!prepare_process(p)) {
        note("cannot prepare the game's modules under " + p.work);
        return 1;
    }
    if (mode == "count") return mode_count(p, arg(argc, argv, 5));
    if (mode == "phases") return mode_phases(p, std::atoi(arg(argc, argv, 5).c_str()) > 0 ? std::atoi(arg(argc, argv, 5).c_str()) : 15);
    const char* quick = std::getenv("KORV_BENCH_QUICK");
    return mode_run(p, arg(argc, argv, 5), arg(argc, argv, 6), quick != nullptr && *quick == '1');
}

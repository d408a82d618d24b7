// Tables, growth, the CSV and the goal.
#include <windows.h>
#include <algorithm>
#include <cmath>

#include "bench.h"

namespace bench {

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

// Growth exponent k of cost(x) = a + b x^k, from the three largest sizes:
// (y3 - y2) / (y2 - y1) = (x3^k - x2^k) / (x2^k - x1^k), which grows with k,
// solved by bisection. About 1 is linear, about 2 quadratic. The smaller
// sizes are left out: between 1 and 10 records the growth is a few
// milliseconds, no more than the noise of a start that loads 40 modules, and
// a log-log fit through it reads that noise as growth.
double exponent(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = x.size();
    if (n < 3) return NAN;
    const double x1 = x[n - 3], x2 = x[n - 2], x3 = x[n - 1];
    const double d1 = y[n - 2] - y[n - 3], d2 = y[n - 1] - y[n - 2];
    if (d1 <= 0 || d2 <= 0) return NAN;
    const double want = d2 / d1;
    const auto ratio = [&](double k) {
        return (std::pow(x3, k) - std::pow(x2, k)) / (std::pow(x2, k) - std::pow(x1, k));
    };
    double lo = 0.05, hi = 4;
    if (want <= ratio(lo)) return lo;
    if (want >= ratio(hi)) return hi;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (ratio(mid) < want ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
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

std::string cell(const Counts& c, long Counts::*field) { return c.have ? fmt("%ld", c.*field) : "-"; }

bool set_loaded(const Result& r) { return r.expected > 0 && r.loaded == r.expected; }

// The loader's own work: its time less the floor of what it loaded.
double own_ms(const Result& r) { return r.loader - (set_loaded(r) ? r.floor : 0); }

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

// The design floor stands for a start only when the loader did what it
// mirrors: the whole module set for a match, none of it otherwise.
bool design_applies(const Result& r) {
    return r.design_floor > 0 && (r.cfg.kind == Kind::Match ? set_loaded(r) : r.loaded == 0);
}

std::string design_ratio_text(const Result& r) {
    return design_applies(r) ? fmt("%.2f", r.loader / r.design_floor) : "-";
}

// The loader's work beyond what its design makes it do.
double beyond_design_ms(const Result& r) { return design_applies(r) ? r.loader - r.design_floor : r.loader; }

void print_table(const std::vector<Result>& rs) {
    out("\nAttach time: median of the runs, each from a fresh state (ms). own = loader - floor of what it loaded;\n"
        "design = the design floor (the floor and the design's other operations that cost the same whoever makes\n"
        "them); d.ratio = loader / design floor; set = modules of the floor's set the loader loaded; lines = debugger\n"
        "lines; reads/write = configuration file reads/writes; probe = file-system probes; open = file opens;\n"
        "loads, looks = LoadLibrary, GetModuleHandle\n");
    out(fmt("%-20s %4s %3s %3s %9s %9s %9s %9s %6s %7s %5s %4s %6s %5s %5s %5s %5s %5s %5s\n", "configuration", "rec",
            "chk", "ext", "floor ms", "design ms", "loader ms", "own ms", "ratio", "d.ratio", "set", "runs", "lines",
            "reads", "write", "probe", "open", "loads", "looks"));
    for (const auto& r : rs)
        out(fmt("%-20s %4d %3d %3d %9s %9.3f %9.3f %9.3f %6s %7s %2d/%-2d %4d %6d %5s %5s %5s %5s %5s %5s\n",
                r.cfg.id.c_str(), r.cfg.records, r.cfg.checks, r.cfg.ext,
                r.expected > 0 ? fmt("%.3f", r.floor).c_str() : "-", r.design_floor, r.loader, own_ms(r),
                ratio_text(r).c_str(), design_ratio_text(r).c_str(), r.loaded, r.expected, r.reps, r.trace.lines,
                cell(r.counts, &Counts::cfg_reads).c_str(), cell(r.counts, &Counts::cfg_writes).c_str(),
                cell(r.counts, &Counts::fs_probes).c_str(), cell(r.counts, &Counts::file_opens).c_str(),
                cell(r.counts, &Counts::loads).c_str(), cell(r.counts, &Counts::lookups).c_str()));
}

std::string attach_csv(const std::vector<Result>& rs) {
    std::string csv =
        "configuration,records,checks_per_record,ext_modules,start,floor_ms,design_floor_ms,loader_ms,own_ms,ratio,"
        "design_ratio,floor_min_ms,design_floor_min_ms,loader_min_ms,set_loaded,set_expected,runs,debug_lines,cfg_reads,cfg_writes,fs_probes,file_opens,loads,"
        "module_lookups,phase_startup_ms,phase_main_cfg_ms,phase_game_cfg_ms,phase_detection_ms,phase_modules_ms\n";
    for (const auto& r : rs) {
        const std::string ratio = ratio_text(r);
        const std::string design_ratio = design_ratio_text(r);
        csv += fmt("%s,%d,%d,%d,%s,%.4f,%.4f,%.4f,%.4f,%s,%s,%.4f,%.4f,%.4f,%d,%d,%d,%d,%s,%s,%s,%s,%s,%s",
                   r.cfg.id.c_str(), r.cfg.records, r.cfg.checks, r.cfg.ext, start_name(r), r.floor, r.design_floor,
                   r.loader, own_ms(r), ratio == "-" ? "" : ratio.c_str(), design_ratio == "-" ? "" : design_ratio.c_str(),
                   r.floor_min, r.design_floor_min, r.loader_min, r.loaded, r.expected, r.reps,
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

// loader / design floor: at most 1.15 for the realistic start, 1.5 for a
// refused one (it does almost nothing but its fixed cost), 1.3 for the rest.
double design_goal(const Result& r) {
    if (r.cfg.id == "realistic") return 1.15;
    return r.cfg.kind == Kind::Refused ? 1.5 : 1.3;
}

void print_design_goals(const std::vector<Result>& rs) {
    out("\nGoal: loader / design floor, each configuration\n");
    int met = 0, total = 0;
    for (const auto& r : rs) {
        if (!design_applies(r)) {
            out(fmt("  %-20s      -   (the loader did not do what the design floor mirrors)\n", r.cfg.id.c_str()));
            continue;
        }
        const double ratio = r.loader / r.design_floor;
        const bool ok = ratio <= design_goal(r);
        met += ok;
        ++total;
        out(fmt("  %-20s %6.2f   at most %.2f: %s (loader %.3f ms, design floor %.3f ms)\n", r.cfg.id.c_str(), ratio,
                design_goal(r), ok ? "met" : "NOT MET", r.loader, r.design_floor));
    }
    out(fmt("  %d of %d configurations meet their goal\n", met, total));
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
    if (!r->counts.have) {
        print_design_goals(rs);
        return;
    }
    out(fmt("  The loader's work beyond the design floor, %.3f ms, estimated from the counts and unit costs above:\n",
            beyond_design_ms(*r)));
    // The design floor makes the debugger lines and maps a minimal DLL: what
    // remains of those is the lines' forming and the image's extra size.
    const double reads = std::max(0L, r->counts.cfg_reads - 1) * unit(units, "read") / 1000;
    const double image = (unit(units, "image") - unit(units, "minimal")) / 1000;
    out(fmt("    %-60s %8.3f ms\n", fmt("%ld configuration reads beyond the design floor's one", std::max(0L, r->counts.cfg_reads - 1)).c_str(), reads));
    out(fmt("    %-60s %8.3f ms\n", "the loader's image beyond a minimal DLL's (mapping only)", image));
    out(fmt("    %-60s %8.3f ms\n", "rest (runtime start, string work, folders)", beyond_design_ms(*r) - reads - image));
    print_design_goals(rs);
}

}  // namespace bench

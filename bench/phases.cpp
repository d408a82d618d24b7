// "korv_bench phases": where the fixed cost of a start goes, step by step.
// The loader built with marks between its steps (bench/probe_entry.cpp) is
// started in the refused, the no-match and the realistic installation; the benchmark's
// debugger handler time-stamps each mark and the launcher's phase lines.
// Beside it, what the image alone costs to map, and the unit costs of the
// calls the steps are made of.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <locale>

#include "bench.h"

namespace bench {

namespace {

// The image's preferred base, from its PE header on disk.
unsigned long long preferred_base(const std::string& path) {
    const std::string file = read_file(path);
    if (file.size() < 0x200) return 0;
    const auto at = [&](size_t off) { return static_cast<unsigned char>(file[off]); };
    const size_t pe = at(0x3c) | at(0x3d) << 8 | at(0x3e) << 16;
    const size_t opt = pe + 24;
    if (opt + 32 > file.size()) return 0;
    const bool plus = (at(opt) | at(opt + 1) << 8) == 0x20b;
    unsigned long long base = 0;
    const size_t off = plus ? opt + 24 : opt + 28;
    for (int i = (plus ? 7 : 3); i >= 0; --i) base = base << 8 | at(off + static_cast<size_t>(i));
    return base;
}

double time_ms(int runs, const std::function<void()>& f) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) {
        const long long t0 = now();
        f();
        v.push_back(ms(now() - t0));
    }
    return median(v);
}

}  // namespace

int mode_phases(const Paths& p, int runs) {
    for (const char* id : {"refused", "no-match", "realistic"}) {
        Config cfg{};
        for (const auto& c : all_configs())
            if (c.id == id) cfg = c;
        Install inst;
        if (!make_install(p, cfg, inst)) return 1;
        reset(inst, false);
        if (cfg.kind == Kind::Refused) make_refusing(inst);

        progress(fmt("the fixed cost step by step, the %s start", id));
        std::vector<TraceResult> traces;
        for (int i = 0; i < runs; ++i) {
            traces.push_back(run_traced(inst));
            reset(inst, cfg.kind == Kind::Refused);
        }
        // Steps by name, in the order of the first start.
        out(fmt("\n%s start (%d starts, ms; takes = median, least = the least of the starts: on a busy machine\n"
                "the closer to a quiet one; lines = debugger lines in the step)\n", id, runs));
        out(fmt("  %-34s %9s %9s %9s %6s\n", "step (from the mark to the next)", "at ms", "takes ms", "least ms", "lines"));
        const TraceResult& first = traces.front();
        double before = 0;
        int lines_before = 0;
        std::string previous = "LoadLibrary called";
        // When a step's mark lies in a start, ms since LoadLibrary was called.
        const auto mark_at = [](const TraceResult& t, const std::string& name, double& at) {
            if (name.empty()) {
                at = 0;
                return true;
            }
            for (const auto& s : t.steps)
                if (s.first == name) {
                    at = s.second;
                    return true;
                }
            return false;
        };
        std::string previous_name;
        for (size_t k = 0; k < first.steps.size(); ++k) {
            std::vector<double> at;
            double least = 1e300;
            for (const auto& t : traces) {
                double a = 0, b = 0;
                if (!mark_at(t, first.steps[k].first, b)) continue;
                at.push_back(b);
                if (mark_at(t, previous_name, a)) least = std::min(least, b - a);
            }
            const double m = median(at);
            const int lines = first.step_lines[k] - lines_before;
            out(fmt("  %-34s %9.3f %9.3f %9.3f %6d\n", previous.c_str(), before, m - before, least, lines));
            previous_name = first.steps[k].first;
            before = m;
            lines_before = first.step_lines[k];
            previous = first.steps[k].first;
        }
        out(fmt("  %-34s %9.3f\n", "(returned)", before));

        HMODULE h = ::LoadLibraryExA(inst.loader.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        const unsigned long long base = reinterpret_cast<uintptr_t>(h), want = preferred_base(inst.loader);
        if (h) ::FreeLibrary(h);
        out(fmt("  image only (LoadLibraryExA DONT_RESOLVE_DLL_REFERENCES + FreeLibrary): %.3f ms; mapped at %llx, "
                "preferred %llx (%s)\n",
                time_ms(runs, [&] {
                    HMODULE m = ::LoadLibraryExA(inst.loader.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
                    if (m) ::FreeLibrary(m);
                }),
                base, want, base == want ? "no relocation" : "relocated"));
        out(fmt("  minimal DLL (LoadLibraryA + FreeLibrary): %.3f ms\n", time_ms(runs, [&] {
                    HMODULE m = ::LoadLibraryA(inst.minimal.c_str());
                    if (m) ::FreeLibrary(m);
                })));
        reset(inst, cfg.kind == Kind::Refused);
    }

    // The calls the steps are made of, repeated (later calls may be cheaper
    // than a start's first).
    const std::string dir = p.work + "\\phases";
    ::SHCreateDirectoryExA(nullptr, dir.c_str(), nullptr);
    const std::wstring loader_w(p.loader.begin(), p.loader.end());
    const std::wstring ini_w = std::wstring(dir.begin(), dir.end()) + L"\\loadcontrol.ini";
    ::WritePrivateProfileStringW(L"loadconfig", L"loadcount", L"1", ini_w.c_str());
    out("\nUnit costs of the steps' calls (median ms of repeated calls)\n");
    const auto unit_line = [&](const char* what, const std::function<void()>& f) {
        out(fmt("  %-66s %8.3f\n", what, time_ms(runs * 4, f)));
    };
    unit_line("file lock (CreateMutexW, WaitForSingleObject, ReleaseMutex, CloseHandle)", [] {
        HANDLE m = ::CreateMutexW(nullptr, FALSE, L"Local\\KorvantisBenchLock");
        if (m) {
            ::WaitForSingleObject(m, 1000);
            ::ReleaseMutex(m);
            ::CloseHandle(m);
        }
    });
    unit_line("file version (GetFileVersionInfoSizeW + GetFileVersionInfoW, loader)", [&] {
        const DWORD size = ::GetFileVersionInfoSizeW(loader_w.c_str(), nullptr);
        std::vector<unsigned char> block(size + 1);
        ::GetFileVersionInfoW(loader_w.c_str(), 0, size, block.data());
    });
    unit_line("load-control read (GetPrivateProfileIntW)", [&] {
        ::GetPrivateProfileIntW(L"loadconfig", L"loadcount", 0, ini_w.c_str());
    });
    unit_line("data folder (SHGetFolderPathA + create, SHCreateDirectoryExA)", [] {
        char base[MAX_PATH] = {};
        ::SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, base);
        ::SHCreateDirectoryExA(nullptr, (std::string(base) + "\\Korvantis").c_str(), nullptr);
    });
    const std::string log = dir + "\\loader.log";
    unit_line("log open (std::ofstream, trunc)", [&] {
        std::ofstream f(log, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    });
    unit_line("user's locale made global and back (std::locale(\"\"))", [] {
        try {
            const std::locale user("");
            std::locale::global(std::locale::global(user));
        } catch (...) {
        }
    });
    unit_line("debugger line, no debugger (OutputDebugStringA, 60 characters)",
              [] { ::OutputDebugStringA("DAZ: checkConfig module chk01.dll result is 140737488289792"); });
    return 0;
}

}  // namespace bench

// Debugger lines of a start, counted and time-stamped; relay counts; the "count" mode.
#include <windows.h>
#include <psapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench.h"

namespace bench {

// ---- debugger output: counted and time-stamped by a vectored handler ------------

constexpr DWORD kDbgPrint = 0x40010006;  // DBG_PRINTEXCEPTION_C

struct Trace {
    int lines = 0;
    long long mark[kMarks] = {};
    std::vector<unsigned> lengths;
    std::vector<std::pair<std::string, long long>> steps;
    std::vector<int> step_lines;  // lines before each step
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
        if (starts(text, "KORV-PROBE ")) {
            t->steps.emplace_back(text + 11, stamp);
            t->step_lines.push_back(t->lines);
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        ++t->lines;
        t->lengths.push_back(static_cast<unsigned>(std::strlen(text)));
        for (const char* phase : {"DAZ: enviroment variable = ", "DAZ: Common.dll path = ", "DAZ: parseConfig",
                                  "DAZ: parseGameConfig path is ", "DAZ: runModule version is"})
            if (starts(text, phase) &&
                std::none_of(t->steps.begin(), t->steps.end(), [&](const auto& s) { return s.first == phase; }))
            {
                t->steps.emplace_back(phase, stamp);
                t->step_lines.push_back(t->lines - 1);
            }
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
    r.lengths = std::move(trace.lengths);
    for (const auto& s : trace.steps) r.steps.emplace_back(s.first, ms(s.second - t0));
    r.step_lines = trace.step_lines;
    r.steps.emplace_back("returned", ms(t1 - t0));
    r.step_lines.push_back(trace.lines);
    for (int i = 0; i <= kMarks; ++i) r.phase[i] = ms(b[i + 1] - b[i]);
    return r;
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

}  // namespace bench

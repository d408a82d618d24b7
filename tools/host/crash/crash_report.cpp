#include "crash/crash_report.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/paths.h"
#include "base/text.h"
#include "crash/crash_dump.h"
#include "crash/export_names.h"
#include "crash/minidump.h"
#include "crash/stack_walk.h"
#include "crash/system_identity.h"
#include "launcher/draw_choice.h"
#include "launcher/launcher.h"
#include "log/daz_lines.h"
#include "process/remote_modules.h"

namespace korvhost {

namespace {

constexpr std::size_t kMaxFrames = 32;
constexpr DWORD kMsvcCxx = 0xE06D7363;  // "msc": a Visual C++ throw
constexpr DWORD kGccCxx = 0x20474343;   // "GCC": a MinGW (SEH) throw

// The game's modules with the span of each image; empty when they cannot be had.
std::vector<RemoteModule> ListSpans(DWORD pid) {
    std::vector<RemoteModule> modules;
    DWORD error = 0;
    if (!ListModules(pid, &modules, &error)) modules.clear();
    return modules;
}

const RemoteModule* SpanAt(const std::vector<RemoteModule>& spans, std::uint64_t address) {
    for (const auto& m : spans)
        if (address >= m.base && address - m.base < m.size) return &m;
    return nullptr;
}

// How a module came into the game, from the loader's lines and installation.
struct Origin {
    std::string role;  // "draw module", "extension module", ... empty: not one the loader brought in
    std::string key;   // the configuration key that named it
    bool being_loaded = false;  // the loader's last DAZ: line is its load: its DllMain was running
};

Origin OriginOf(const std::wstring& module, const std::vector<std::string>& lines, const std::wstring& loader) {
    Origin o;
    const std::wstring folder = loader.substr(0, loader.find_last_of(L'\\'));
    // The installation's configuration, read as the loader reads it.
    ZeveVAZOdurever launcher;
    const bool configured = launcher.setLoadPath(Narrow(folder).c_str()) && launcher.parseConfig() != 0;
    const DazConfig& cfg = launcher.dazConfig();
    const std::string games_ini = cfg.ziroza.empty() ? "the games file" : cfg.ziroza + ".ini";
    const std::string record_key = "in the game's record of " + games_ini;
    int generation = 0;
    int ext_generation = 0;
    std::size_t ext_index = 0;
    std::string last_load;  // the path of the latest "load ..." line
    auto same = [&](const std::string& path) { return SamePath(FullPath(Widen(path)), FullPath(module)); };
    for (const auto& text : lines) {
        namespace daz = korv::daz;
        const daz::DazLine line = daz::ParseDazLine(text);
        if (line.form == nullptr) continue;
        std::string loaded_path;
        if (line.is(daz::kGeneration)) {
            generation = std::atoi(line.value(0).c_str());
        } else if (line.is(daz::kExtensionsBegin)) {
            ext_generation = std::atoi(line.value(0).c_str());
            ext_index = 0;
        } else if (line.is(daz::kExtensionPath)) {
            loaded_path = line.value(0);
            if (same(loaded_path))
                o = {"extension module", korv::ExtensionKey(ext_generation, ext_index) + " in daz_config.ini [hzhcfg]",
                     false};
            ++ext_index;
        } else if (line.is(daz::kDrawModuleLoad)) {
            loaded_path = line.value(1);
            if (same(loaded_path)) {
                const char* key = configured ? korv::DrawModuleKeyFor(cfg, line.value(0), generation) : nullptr;
                o.role = "draw module";
                o.key = key != nullptr ? std::string(key) + " in daz_config.ini [hzhcfg]" : "drawmodule " + record_key;
            }
        } else if (line.is(daz::kLuaLoad) || line.is(daz::kToluaLoad)) {
            loaded_path = line.value(0);
            if (same(loaded_path))
                o = {"script library", "teammodule " + record_key + " (loaded before the team module)", false};
        } else if (line.is(daz::kTeamModuleLoad)) {
            loaded_path = Narrow(folder) + "\\" + line.value(0);
            if (same(loaded_path)) o = {"team module", "teammodule " + record_key, false};
        }
        last_load = loaded_path;
    }
    if (!o.role.empty() && !last_load.empty() && same(last_load)) o.being_loaded = true;
    return o;
}

// A C++ throw: Visual C++'s code, or one of GCC's (throw, unwind, forced unwind).
bool IsCxx(DWORD code) { return code == kMsvcCxx || (code >= kGccCxx && code <= kGccCxx + 0x02000000u); }

}  // namespace

struct CrashWatch::Capture {
    EXCEPTION_RECORD record{};
    DWORD thread_id = 0;
    bool first_chance = false;
    CONTEXT context{};
    StackCopy stack;
    std::size_t lines_seen = 0;  // the game's debugger lines at the exception
    std::vector<std::uint64_t> frames;  // walked when the report is made
    bool scanned = false;               // frames found by scanning the stack, not by a walk
    std::vector<std::uint64_t> scan;    // return addresses on the stack, found while the modules were mapped
    std::string walk_problem;
    std::vector<RemoteModule> modules;
    std::vector<ModuleIdentity> identities;  // of `modules`, read while they were mapped
    WORD machine = IMAGE_FILE_MACHINE_UNKNOWN;
    SavedMemory code;  // around the faulting instruction
    std::wstring dump;
    std::string dump_writer;
    std::string dump_error;
};

namespace {

// The dump is written when a report is made. dbghelp's MiniDumpWriteDump
// is tried when the game is still stopped at the exception (under Wine 8 it
// hung in most of the cases tried, hence its bounded wait); otherwise, and
// when it does not finish, the dump is made from what korvhost saved.
void WriteDump(const CrashSetup& s, CrashWatch::Capture* c, bool at_the_exception) {
    std::vector<SavedModule> modules;
    for (std::size_t i = 0; i < c->modules.size(); ++i) {
        const RemoteModule& m = c->modules[i];
        modules.push_back({m.base, static_cast<std::uint32_t>(m.size), m.path,
                           i < c->identities.size() ? c->identities[i] : ModuleIdentity{}});
    }
    SavedState saved;
    saved.thread_id = c->thread_id;
    saved.machine = c->machine;
    saved.record = &c->record;
    saved.context = &c->context;
    saved.stack_base = c->stack.base;
    saved.stack = &c->stack.bytes;
    saved.code = &c->code;
    saved.modules = &modules;
    const DumpResult r = WriteCrashDump({s.process, s.pid, s.game_path, s.dump_dir}, saved, at_the_exception);
    c->dump = r.path;
    c->dump_writer = r.writer;
    c->dump_error = r.error;
}

// The exception, the thread's state and stack and the module list, taken
// while the game is stopped at the event.
std::unique_ptr<CrashWatch::Capture> Take(const CrashSetup& s, const DEBUG_EVENT& ev, std::size_t lines_seen) {
    auto c = std::make_unique<CrashWatch::Capture>();
    c->lines_seen = lines_seen;
    c->record = ev.u.Exception.ExceptionRecord;
    c->thread_id = ev.dwThreadId;
    c->first_chance = ev.u.Exception.dwFirstChance != 0;
    c->modules = ListSpans(s.pid);
    for (const auto& m : c->modules) c->identities.push_back(ReadModuleIdentity(s.process, m.base, m.size));
    c->machine = ProcessMachine(s.process);
    c->code = CodeAround(s.process, reinterpret_cast<std::uintptr_t>(c->record.ExceptionAddress));
    HANDLE thread = ::OpenThread(THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION | THREAD_SUSPEND_RESUME, FALSE,
                                 ev.dwThreadId);
    c->context.ContextFlags = CONTEXT_FULL;
    if (thread != nullptr && ::GetThreadContext(thread, &c->context)) {
        c->stack = CopyStack(s.process, c->context);
        // Now, not with the walk: by the report a failed placement has
        // unloaded the loader, and a call is recognised by the code before
        // its return address.
        std::vector<WalkModule> walk;
        for (const auto& m : c->modules) walk.push_back({m.base, static_cast<DWORD>(m.size), m.path});
        c->scan = ScanStack(s.process, c->stack, walk, kMaxFrames - 1);
    } else {
        c->walk_problem = "cannot read the thread's state: " + ErrorText(::GetLastError());
        c->context.ContextFlags = 0;
    }
    if (thread != nullptr) ::CloseHandle(thread);
    return c;
}

void Discard(std::unique_ptr<CrashWatch::Capture>* c) {
    if (*c && !(*c)->dump.empty()) ::DeleteFileW((*c)->dump.c_str());
    c->reset();
}

// `at_the_exception`: the game is still stopped at the exception's event.
CrashReport Describe(CrashWatch::Capture& c, const CrashSetup& s, const std::vector<std::string>& all_lines,
                     const std::string& how, bool placing, bool at_the_exception) {
    // What the loader had said when the exception came.
    const std::vector<std::string> lines(all_lines.begin(),
                                         all_lines.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(c.lines_seen, all_lines.size())));
    // dbghelp's walk is made only for a report: under Wine, a walk at an
    // exception of the placing thread left the game's module list unreadable
    // by toolhelp for the placement's own check right after.
    if (c.frames.empty() && c.context.ContextFlags != 0) {
        std::vector<WalkModule> walk;
        for (const auto& m : c.modules) walk.push_back({m.base, static_cast<DWORD>(m.size), m.path});
        HANDLE thread = ::OpenThread(THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, c.thread_id);
        const std::wstring loader_folder = FullPath(s.loader).substr(0, FullPath(s.loader).find_last_of(L'\\'));
        c.frames = WalkStack(s.process, thread, c.context, walk, c.stack, LocalSymbolPath(walk, loader_folder),
                             kMaxFrames, &c.walk_problem);
        if (thread != nullptr) ::CloseHandle(thread);
        // Code without frame pointers or unwind data (most x86 modules) ends
        // the walk at the faulting frame; the callers' return addresses are
        // still on the saved stack.
        if (c.frames.size() <= 1 && !c.scan.empty()) {
            if (c.frames.empty()) c.frames.push_back(reinterpret_cast<std::uintptr_t>(c.record.ExceptionAddress));
            c.frames.insert(c.frames.end(), c.scan.begin(), c.scan.end());
            c.scanned = true;
        }
    }
    if (c.frames.empty()) c.frames.push_back(reinterpret_cast<std::uintptr_t>(c.record.ExceptionAddress));
    const std::wstring windows = WindowsFolder();
    const std::wstring loader = FullPath(s.loader);
    auto is_system = [&](const RemoteModule* m) { return m != nullptr && InFolder(m->path, windows); };
    auto is_loader = [&](const RemoteModule* m) { return m != nullptr && SamePath(FullPath(m->path), loader); };
    ExportNames exports(s.process);
    auto nearest_export = [&](const RemoteModule& m, std::uint64_t pc) { return exports.Nearest(m, pc); };
    auto frame_text = [&](std::uint64_t pc) {
        const RemoteModule* m = SpanAt(c.modules, pc);
        if (m == nullptr) return Hex(pc) + " (in no module)";
        std::string text = Narrow(FileName(m->path)) + "+" + Hex(pc - m->base);
        const std::string nearest = nearest_export(*m, pc);
        if (!nearest.empty()) text += " (" + nearest + ")";
        return text;
    };

    // The frame to blame: the innermost in a module the loader brought in
    // (or the loader), else the innermost outside Windows' own modules.
    std::size_t blame = c.frames.size();
    std::size_t first_own = c.frames.size();
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        const RemoteModule* m = SpanAt(c.modules, c.frames[i]);
        if (m == nullptr || is_system(m)) continue;
        if (first_own == c.frames.size()) first_own = i;
        if (is_loader(m) || !OriginOf(m->path, lines, loader).role.empty()) {
            blame = i;
            break;
        }
    }
    if (blame == c.frames.size()) blame = first_own;
    const std::uint64_t fault = reinterpret_cast<std::uintptr_t>(c.record.ExceptionAddress);
    const std::uint64_t pc = blame < c.frames.size() ? c.frames[blame] : fault;
    const RemoteModule* m = SpanAt(c.modules, pc);

    if (c.dump.empty() && c.dump_error.empty()) WriteDump(s, &c, at_the_exception);
    CrashReport r;
    r.present = true;
    r.where = frame_text(pc);
    r.module = m != nullptr ? Narrow(FileName(m->path)) : "an address in no module";
    const std::string exception = ExceptionText(c.record) + " (" + Hex(c.record.ExceptionCode) + ")";
    r.rows.push_back({"crash", exception + ", thread " + std::to_string(c.thread_id) + how});
    std::string in = "crashed in " + r.where;
    if (pc != fault) in += "; raised at " + frame_text(fault);
    r.rows.push_back({"crash site", in});

    Origin origin;
    std::string role_text;
    if (m == nullptr) {
        role_text = "no module holds the address: code that was unloaded, or a jump to a bad address";
    } else if (is_loader(m)) {
        role_text = Narrow(m->path) + ": the Korvantis loader itself";
    } else {
        origin = OriginOf(m->path, lines, loader);
        if (!origin.role.empty()) {
            role_text = Narrow(m->path) + ": the " + origin.role + ", brought in by " + origin.key;
        } else if (SamePath(FullPath(m->path), FullPath(s.game_path))) {
            role_text = Narrow(m->path) + ": the game itself, not a module the loader brought in";
        } else if (is_system(m)) {
            role_text = Narrow(m->path) + ": a Windows module";
        } else {
            role_text = Narrow(m->path) + ": the game's own module, not one the loader brought in";
        }
    }
    r.rows.push_back({"module", role_text});

    // The call in progress: the outermost frame of the module's run of frames
    // whose caller is the loader.
    std::string call;
    std::size_t k = blame;  // the outermost frame of the module's run
    while (k < c.frames.size() && k + 1 < c.frames.size() && SpanAt(c.modules, c.frames[k + 1]) == m) ++k;
    if (m != nullptr && !origin.role.empty() && blame < c.frames.size() && !c.scanned) {
        std::size_t j = k + 1;
        bool through_windows = false;
        while (j < c.frames.size() && (SpanAt(c.modules, c.frames[j]) == nullptr || is_system(SpanAt(c.modules, c.frames[j])))) {
            through_windows = true;
            ++j;
        }
        if (j < c.frames.size() && is_loader(SpanAt(c.modules, c.frames[j]))) {
            if (!through_windows) {
                const std::string name = ExportName(nearest_export(*m, c.frames[k]));
                if (!name.empty()) call = name + ", called by the loader";
            } else if (origin.being_loaded) {
                call = "DllMain of " + r.module + ", while the loader loaded it (LoadLibrary)";
            }
        }
    }
    if (call.empty() && origin.being_loaded) {
        call = "DllMain of " + r.module + ", while the loader loaded it (its last DAZ: line is that load)";
    }
    if (call.empty() && origin.role == "draw module" && m != nullptr && placing) {
        const std::string name =
            ExportName(nearest_export(*m, k < c.frames.size() && !c.scanned ? c.frames[k] : pc));
        for (const char* drawn : {"helmQZ_SetIgnoreInput", "setPipGame", "daz_SetRenderServerMode", "daz_HookD3D"})
            if (name == drawn) call = name + ", while the loader drove the draw module";
    }
    if (call.empty()) {
        call = !placing
                   ? "none: the loader was not calling into it (a thread of the game)"
                   : "none known";
    }
    r.rows.push_back({"call in progress", call});

    for (std::size_t i = 0; i < c.frames.size(); ++i)
        r.rows.push_back({i == 0 ? "stack" : "", "#" + std::to_string(i) + " " + frame_text(c.frames[i]) +
                                                     (i == 1 && c.scanned ? " (from here on: code addresses found on "
                                                                            "the stack, not a walk)"
                                                                          : "")});
    if (!c.walk_problem.empty() && (c.frames.size() <= 1 || c.scanned)) r.rows.push_back({"", "(" + c.walk_problem + ")"});
    r.rows.push_back({"dump", c.dump.empty() ? "not written: " + c.dump_error : Narrow(c.dump)});
    if (!c.dump.empty()) r.rows.push_back({"", c.dump_writer});

    std::string advice;
    if (m != nullptr && is_loader(m)) {
        advice = "a fault of the Korvantis loader itself: report it with the dump";
        r.outcome = "the game crashed in the Korvantis loader itself (" + r.where + ")";
    } else if (!origin.role.empty()) {
        advice = "remove " + r.module + " (" + origin.key + ") from the installation, or report the crash to its "
                 "author with the dump";
        r.outcome = "the game crashed in the " + origin.role + " " + r.module;
    } else {
        advice = "the crash is not in a module the loader brought in: report it to the game's or " + r.module +
                 "'s maker with the dump";
        r.outcome = "the game crashed in " + r.module;
    }
    r.rows.push_back({"what to do", advice});
    return r;
}

void Announce(const CrashReport& r) {
    Out("korvhost: " + r.rows[1].second + " - " + r.rows[0].second);
    for (const auto& row : r.rows) {
        if (row.first == "call in progress") Out("korvhost: call in progress: " + row.second);
        if (row.first == "dump") Out("korvhost: dump: " + row.second);
        if (row.first.empty() && row.second.rfind("written by ", 0) == 0) Out("korvhost: dump " + row.second);
    }
}

}  // namespace

std::string ExceptionText(const EXCEPTION_RECORD& record) {
    switch (record.ExceptionCode) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR: {
            const char* what = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ? "access violation" : "in-page error";
            if (record.NumberParameters < 2) return what;
            const ULONG_PTR kind = record.ExceptionInformation[0];
            const char* verb = kind == 0 ? " reading" : kind == 1 ? " writing" : kind == 8 ? " executing" : " at";
            return std::string(what) + verb + " address " + Hex(record.ExceptionInformation[1]);
        }
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
        case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
        case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
        case EXCEPTION_INT_OVERFLOW: return "integer overflow";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "floating-point division by zero";
        case EXCEPTION_FLT_INVALID_OPERATION: return "invalid floating-point operation";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
        case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data access";
        case EXCEPTION_BREAKPOINT: return "breakpoint";
        case EXCEPTION_SINGLE_STEP: return "single step";
        case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "continued after a noncontinuable exception";
        case EXCEPTION_INVALID_HANDLE: return "invalid handle";
        case 0xC0000409: return "stack buffer overrun (fail-fast)";
        case 0xC0000374: return "heap corruption";
        case kMsvcCxx: return "C++ exception (Visual C++) not caught";
        case kGccCxx: return "C++ exception (GCC) not caught";
        default: return "exception";
    }
}

CrashWatch::CrashWatch(const CrashSetup& setup) : setup_(setup) {}

CrashWatch::~CrashWatch() { Discard(&kept_); }

void CrashWatch::OnException(const DEBUG_EVENT& ev, DWORD placing_thread, const std::vector<std::string>& lines,
                             CrashReport* report) {
    const EXCEPTION_RECORD& rec = ev.u.Exception.ExceptionRecord;
    if (ev.u.Exception.dwFirstChance == 0) {
        if (report->present) return;
        Discard(&kept_);
        auto c = Take(setup_, ev, lines.size());
        *report = Describe(*c, setup_, lines, ", not handled by the game",
                           placing_thread != 0 && ev.dwThreadId == placing_thread, true);
        Announce(*report);
        return;
    }
    // Informational codes (debug output, thread names) are messages, not faults.
    if (placing_thread == 0 || ev.dwThreadId != placing_thread || (rec.ExceptionCode & 0xC0000000u) == 0x40000000u)
        return;
    // A fault outranks a C++ exception thrown (and maybe caught) after it.
    if (kept_ && !IsCxx(kept_->record.ExceptionCode) && IsCxx(rec.ExceptionCode)) return;
    Discard(&kept_);
    // Most such exceptions are caught: the walk and the dump wait until a
    // report needs them.
    kept_ = Take(setup_, ev, lines.size());
}

void CrashWatch::OnPlacementEnd(bool failed, const std::vector<std::string>& lines, CrashReport* report) {
    if (!kept_) return;
    std::unique_ptr<Capture> c = std::move(kept_);
    if (report->present) {
        Discard(&c);
        return;
    }
    if (failed) {
        *report = Describe(*c, setup_, lines, ", first chance while the loader was placed: LoadLibraryW of the "
                                              "loader failed after it",
                           true, false);
        Announce(*report);
        return;
    }
    // The placement went on: the exception mattered only when the system's
    // loader backed out the module it lies in (its DllMain faulted).
    // (Judged from the faulting address alone: the stack is walked only for
    // a report.)
    const RemoteModule* faulting = SpanAt(c->modules, reinterpret_cast<std::uintptr_t>(c->record.ExceptionAddress));
    if (faulting != nullptr && OriginOf(faulting->path, lines, setup_.loader).role.empty()) faulting = nullptr;
    bool still_there = false;
    if (faulting != nullptr) {
        for (const auto& now : ListSpans(setup_.pid))
            still_there = still_there || (now.base == faulting->base && SamePath(now.path, faulting->path));
    }
    if (faulting == nullptr || still_there) {
        Discard(&c);
        return;
    }
    *report = Describe(*c, setup_, lines, ", first chance while the loader was placed: the system's loader caught it "
                                          "and backed the module out",
                       true, false);
    Announce(*report);
}

void PrintCrashRows(const CrashReport& report) {
    for (const auto& row : report.rows) {
        std::string label = row.first.empty() ? std::string() : "  " + row.first + ":";
        if (label.size() < 23) label.resize(23, ' ');
        Out(label + row.second);
    }
}

}  // namespace korvhost

// Robustness run: generated installations, each loaded by a fresh host
// process. Every installation is built from a fixed seed: configuration files
// with malformed and hostile text, names and paths at the 260-character room,
// modules that are broken in every way the loader can meet, and file-system
// states that keep the loader's own files from being written. Each run must
// return from LoadLibrary, raise no fault, unload cleanly and leave the
// loader's files well formed (robustness/run_check.h). The last line of the
// output gives the figures.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "harness/debug_capture.h"
#include "harness/files.h"
#include "harness/temp_dir.h"
#include "launcher/launcher.h"
#include "robustness/seeded.h"
#include "robustness/run_check.h"

using namespace korvtest;
using namespace korvrobust;

namespace {

constexpr std::uint64_t kSeed = 0x4b6f7276616e7469ull;
constexpr int kInstallations = 520;

// ---- Text pieces ---------------------------------------------------------------

std::string Letters(Rng& rng, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + rng.below(26));
    return s;
}

std::string Bytes(Rng& rng, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(rng.below(256));
    return s;
}

// Double-byte text as Shift-JIS and GBK write it, and broken sequences: a lead
// byte at the very end, a lead byte before a line end or a NUL.
std::string MultiByte(Rng& rng) {
    static const std::vector<std::string> pieces = {
        "\x93\xfa\x96\x7b\x8c\xea", "\xc4\xe3\xba\xc3", "\x82\xa0\x82\xa2", "\x81", "\x81\x0d\x0a", "\xe9",
        "\xff\xfe", "\xef\xbb\xbf", "\x81\x5c", "\x95\x5c\x8e\xa6", "\x83\x5c\x83\x74\x83\x67"};
    std::string s;
    const int n = rng.range(1, 6);
    for (int i = 0; i < n; ++i) s += rng.pick(pieces);
    return s;
}

std::string Number(Rng& rng) {
    static const std::vector<std::string> numbers = {
        "0", "1", "2", "3", "-1", "2147483647", "-2147483648", "2147483648", "4294967295", "4294967296",
        "99999999999999999999", "0x10", "1e9", " 7", "+5", "007", "", "abc", "12abc", "--1", "\xb9", "40", "41"};
    return rng.pick(numbers);
}

// ---- Modules -----------------------------------------------------------------

enum class Kind {
    Draw, DrawNoSetIgnoreInput, DrawNoSetPipGame, DrawNoRenderServerMode, DrawNoHookD3D, DrawNoRelease,
    DrawNoRestart, Team, TeamNoGetPipGame, Plain, FailsAttach, NotPe, Empty, TruncatedPe, Folder, Missing
};

std::wstring FixtureOf(Kind kind) {
    switch (kind) {
        case Kind::Draw: return Fixture(L"draw\\draw.dll");
        case Kind::DrawNoSetIgnoreInput: return Fixture(L"robust\\draw_no_helmQZ_SetIgnoreInput.dll");
        case Kind::DrawNoSetPipGame: return Fixture(L"robust\\draw_no_setPipGame.dll");
        case Kind::DrawNoRenderServerMode: return Fixture(L"robust\\draw_no_daz_SetRenderServerMode.dll");
        case Kind::DrawNoHookD3D: return Fixture(L"robust\\draw_no_daz_HookD3D.dll");
        case Kind::DrawNoRelease: return Fixture(L"robust\\draw_no_daz_Release.dll");
        case Kind::DrawNoRestart: return Fixture(L"robust\\draw_no_helmqz_RestartRdrSvrProc.dll");
        case Kind::Team: return Fixture(L"team\\team.dll");
        case Kind::TeamNoGetPipGame: return Fixture(L"robust\\team_no_getPipGame.dll");
        case Kind::Plain: return Fixture(L"plain\\plain.dll");
        case Kind::FailsAttach: return Fixture(L"draw\\draw.dll");  // its DllMain is told to fail
        default: return L"";
    }
}

// Hard links keep 500 installations from writing gigabytes; a copy when the
// file system has none.
// A copy, never a hard link: a later write to the same installation path
// would otherwise go through the link into the shared fixture itself.
bool Place(const std::wstring& from, const std::wstring& to) {
    ::DeleteFileW(to.c_str());
    return CopyInto(from, to);
}

std::wstring ParentOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// ---- One installation -----------------------------------------------------------

// Names the configuration can give a module: plain, in a subfolder, with
// separators, parents, absolute paths, wildcards, devices and odd bytes.
struct Install {
    Rng& rng;
    std::wstring dir;          // the loader folder
    std::string dir_a;         // the same, ANSI
    std::wstring parent;       // its parent: Common.dll, Tool.ini
    std::string fail_attach;   // file name whose DllMain fails, if any
    std::vector<std::string> placed;  // module names placed in the loader folder
    std::vector<std::wstring> before;
    std::map<std::string, std::string> coverage_names;

    Install(Rng& r, std::wstring d) : rng(r), dir(std::move(d)), dir_a(Narrow(dir)), parent(ParentOf(dir)) {}

    // Puts a module of `kind` at <loader folder>\<rel>.
    void place(const std::string& rel, Kind kind) {
        const std::wstring path = dir + L"\\" + Widen(rel);
        MakeFolders(ParentOf(path));
        switch (kind) {
            case Kind::NotPe: WriteTextFile(path, "this is a text file, not a module\r\n"); break;
            case Kind::Empty: WriteTextFile(path, ""); break;
            case Kind::TruncatedPe: WriteTextFile(path, std::string("MZ\x90\0\3\0\0\0", 8) + Bytes(rng, 200)); break;
            case Kind::Folder: MakeFolders(path); break;
            case Kind::Missing: break;
            case Kind::FailsAttach: {
                // A copy: a file the process has loaded already under another
                // name would be taken as that module, without a new attach.
                const auto slash = rel.find_last_of('\\');
                fail_attach = slash == std::string::npos ? rel : rel.substr(slash + 1);
                CopyInto(FixtureOf(kind), path);
                break;
            }
            default: Place(FixtureOf(kind), path); break;
        }
        placed.push_back(rel);
    }

    Kind draw_kind() {
        static const std::vector<Kind> kinds = {
            Kind::Draw, Kind::Draw, Kind::Draw, Kind::Draw, Kind::DrawNoSetIgnoreInput, Kind::DrawNoSetPipGame,
            Kind::DrawNoRenderServerMode, Kind::DrawNoHookD3D, Kind::DrawNoRelease, Kind::DrawNoRestart,
            Kind::FailsAttach, Kind::NotPe, Kind::Empty, Kind::TruncatedPe, Kind::Folder, Kind::Missing};
        Kind k = rng.pick(kinds);
        if (k == Kind::FailsAttach && !fail_attach.empty()) k = Kind::Draw;
        return k;
    }
    Kind other_kind(Kind good) {
        const std::vector<Kind> kinds = {good, good, good, Kind::FailsAttach, Kind::NotPe, Kind::TruncatedPe,
                                         Kind::Folder, Kind::Missing};
        Kind k = rng.pick(kinds);
        if (k == Kind::FailsAttach && !fail_attach.empty()) k = good;
        return k;
    }

    // A module name for the configuration: mostly one that was placed,
    // otherwise something hostile.
    std::string module_name(std::size_t room_for_target = 0) {
        if (room_for_target > 0) return Letters(rng, room_for_target);
        if (!placed.empty() && rng.percent(70)) return rng.pick(placed);
        static const std::vector<std::string> hostile = {
            "", "*", "*.dll", "d?aw.dll", "..\\draw.dll", "..\\..\\..\\x.dll", "sub\\..\\draw.dll", "/draw.dll",
            "sub/draw.dll", "C:\\Windows\\System32\\kernel32.dll", "\\draw.dll", "\\\\?\\C:\\nothing.dll", "NUL",
            "CON", "draw.dll ", " draw.dll", "draw.dll.", ".dll", ".", "..", "\\", "kernel32.dll",
            "ntdll.dll", "korv_testhost.exe", "draw.dll\tx", "a:b.dll", "<>|\".dll"};
        switch (rng.below(5)) {
            case 0: return MultiByte(rng) + ".dll";
            case 1: return Letters(rng, static_cast<std::size_t>(rng.range(250, 260)));
            case 2: return Bytes(rng, static_cast<std::size_t>(rng.range(1, 12)));
            default: return rng.pick(hostile);
        }
    }
};

// An INI line list turned into bytes, with the damage real files show.
std::string Damage(Rng& rng, std::vector<std::string> lines) {
    std::string text;
    const unsigned rate = rng.percent(50) ? 0 : static_cast<unsigned>(rng.range(5, 30));
    for (auto& line : lines) {
        if (rng.percent(rate)) {
            switch (rng.below(10)) {
                case 0: continue;                                              // dropped
                case 1: text += line + "\r\n"; break;                          // duplicated
                case 2: line = Bytes(rng, static_cast<std::size_t>(rng.range(1, 40))); break;
                case 3: if (!line.empty()) line.erase(rng.below(line.size()), 1); break;  // a bracket or '=' lost
                case 4: line = "  " + line + "  "; break;
                case 5: line += std::string(1, '\0') + Letters(rng, 5); break;
                case 6: line += MultiByte(rng); break;
                case 7: line = line + ";" + Letters(rng, 3); break;
                case 8: line += std::string(static_cast<std::size_t>(rng.range(300, 70000)), 'x'); break;
                default: line = "[" + line; break;
            }
        }
        const int eol = static_cast<int>(rng.below(12));
        text += line + (eol == 0 ? "\n" : eol == 1 ? "\r" : "\r\n");
    }
    switch (rng.below(16)) {
        case 0: return "\xef\xbb\xbf" + text;                                 // UTF-8 mark
        case 1: {                                                             // UTF-16 with a mark
            std::string wide("\xff\xfe", 2);
            for (char c : text) wide += std::string{c, '\0'};
            return wide;
        }
        case 2: return Bytes(rng, static_cast<std::size_t>(rng.range(1, 3000)));  // no INI at all
        case 3: return text.substr(0, rng.below(text.size() + 1));             // cut short
        default: return text;
    }
}

std::string Value(Rng& rng, Install& in) {
    switch (rng.below(8)) {
        case 0: return Letters(rng, static_cast<std::size_t>(rng.range(253, 256)));
        case 1: return MultiByte(rng);
        case 2: return Number(rng);
        default: return in.module_name();
    }
}

// daz_config.ini; `forced` overrides keys for the path-limit cases.
std::string DazConfig(Rng& rng, Install& in, const std::map<std::string, std::string>& forced) {
    std::vector<std::string> lines;
    lines.push_back(rng.percent(90) ? "[hzhcfg]" : rng.pick(std::vector<std::string>{
                                                       "[HZHCFG]", "hzhcfg", "[hzhcfg", "[ hzhcfg ]", "[]"}));
    auto key = [&](const std::string& k, const std::string& v) {
        const auto f = forced.find(k);
        lines.push_back(k + "=" + (f != forced.end() ? f->second : v));
    };
    for (const char* gen : {"hzhd3d8", "hzhd3d9", "hzhd3d11"}) {
        if (!rng.percent(80) && forced.count(gen) == 0) continue;
        std::string name = in.module_name();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0 && rng.percent(80))
            name.resize(name.size() - 4);  // base names come without ".dll"
        key(gen, name);
    }
    for (const char* gen : {"hzhd3d8_ext_dll", "hzhd3d9_ext_dll", "hzhd3d11_ext_dll"}) {
        const int n = rng.percent(60) ? rng.range(0, 4) : rng.range(0, 45);
        for (int i = 1; i <= n; ++i) {
            const int number = rng.percent(90) ? i : rng.range(-2, 50);
            key(std::string(gen) + std::to_string(number), rng.percent(80) ? in.module_name() : Value(rng, in));
        }
    }
    key("ziroza", rng.percent(85) ? "games" : Value(rng, in));
    key("hzhd3dcfg", rng.percent(50) ? "mode=1" : Value(rng, in));
    if (rng.percent(20)) lines.push_back("[hzhcfg]");  // a second section of the same name
    if (rng.percent(20)) key("hzhd3d9", Value(rng, in));  // and a duplicate key
    for (const auto& f : forced)
        if (f.first.find("ext_dll") != std::string::npos) lines.push_back(f.first + "=" + f.second);
    return Damage(rng, lines);
}

std::string GameConfig(Rng& rng, Install& in, bool window, const std::map<std::string, std::string>& forced) {
    std::vector<std::string> lines{"[CONFIG]"};
    const int sections = rng.range(0, 4);
    lines.push_back("gamecount=" + (rng.percent(70) ? std::to_string(sections) : Number(rng)));
    static const std::vector<std::string> checks = {
        "korv_testhost.exe", "korv_testhost.exe", "kernel32.dll", "KERNEL32.DLL", "ntdll", "missing_module.dll",
        "League of Legends.exe", "League Of Legends.exe", "*", "..\\kernel32.dll",
        "C:\\windows\\system32\\kernel32.dll"};
    for (int s = 0; s < sections + (rng.percent(20) ? 1 : 0); ++s) {
        const int number = rng.percent(85) ? s + 1 : rng.pick(std::vector<int>{0, -1, 2147483647, 7, 1});
        lines.push_back("[Game" + std::to_string(number) + "]");
        lines.push_back("runflag=" + (rng.percent(80) ? std::string("1") : Number(rng)));
        const int n = rng.percent(40) ? 0 : rng.range(1, rng.percent(90) ? 2 : 12);
        for (int i = 1; i <= n; ++i) {
            const std::string v = rng.percent(80) ? rng.pick(checks) : Value(rng, in);
            lines.push_back("checkmodule" + std::to_string(i) + "=" + v);
        }
        if (rng.percent(30)) {
            lines.push_back("tit=" + (window && rng.percent(60) ? rng.pick(std::vector<std::string>{
                                                                      "KorvRobust", "Robust Win", "korvrobust"})
                                                                : Value(rng, in)));
        }
        if (rng.percent(50)) lines.push_back("tid=" + Value(rng, in));
        if (rng.percent(50)) lines.push_back("ignoreinput=" + Number(rng));
        const auto dm = forced.find("drawmodule");
        if (dm != forced.end()) {
            lines.push_back("drawmodule=" + dm->second);
        } else if (rng.percent(60)) {
            lines.push_back("drawmodule=" + (rng.percent(30) ? rng.pick(std::vector<std::string>{"auto", "AUTO", ""})
                                                             : in.module_name()));
        }
        const auto tm = forced.find("teammodule");
        if (tm != forced.end()) {
            lines.push_back("teammodule=" + tm->second);
        } else if (rng.percent(60)) {
            lines.push_back("teammodule=" + in.module_name());
        }
    }
    if (rng.percent(15)) lines.push_back("[CONFIG]\r\ngamecount=" + Number(rng));  // duplicate section
    return Damage(rng, lines);
}

std::string GameOverride(Rng& rng) {
    std::vector<std::string> lines{"[CONFIG]"};
    if (rng.percent(80))
        lines.push_back("dxVer=" + (rng.percent(70) ? rng.pick(std::vector<std::string>{"8", "9", "11", "10"})
                                                    : Number(rng)));
    if (rng.percent(50)) lines.push_back("render_svr_proc_mode=" + Number(rng));
    return Damage(rng, lines);
}

std::string LoadControl(Rng& rng) {
    std::vector<std::string> lines{"[loadconfig]"};
    static const std::vector<std::string> versions = {LoaderVersion(), LoaderVersion(), "1.0.0.0", "",
                                                      "2.0.5.17 ", "2.0.5.1"};
    if (rng.percent(80)) {
        std::string v = rng.percent(70) ? rng.pick(versions) : rng.percent(50) ? MultiByte(rng)
                                                                               : Letters(rng, 300);
        lines.push_back("version=" + v);
    }
    if (rng.percent(85)) lines.push_back("loadcount=" + Number(rng));
    if (rng.percent(15)) lines.push_back("[loadconfig]\r\nloadcount=" + Number(rng));
    return Damage(rng, lines);
}

// A folder of exactly `length` characters under `base` (which is shorter).
std::wstring FolderOfLength(const std::wstring& base, std::size_t length) {
    std::wstring path = base;
    wchar_t c = L'a';
    while (path.size() < length) {
        const std::size_t room = length - path.size() - 1;  // after the backslash
        if (room == 0) {  // one short: widen the last part instead
            path += static_cast<wchar_t>(c);
            break;
        }
        path += L"\\" + std::wstring(room > 120 ? 120 : room, c++);
    }
    return path;
}

struct Generated {
    RunSpec spec;
    std::string what;
};

Generated Generate(Rng& rng, const TempDir& root, int index) {
    // Where the loader sits: mostly an ordinary folder; one time in three a
    // long one, chosen so that one configured name lands the path formed from
    // it at 258 to 261 characters.
    std::map<std::string, std::string> forced;
    std::wstring dir;
    std::string what = "installation " + std::to_string(index);
    std::size_t target_room = 0;
    std::string target_key;
    if (rng.percent(33)) {
        const int total = rng.range(258, 261);
        static const std::vector<std::string> keys = {"ziroza", "hzhd3d9", "drawmodule", "teammodule",
                                                      "hzhd3d9_ext_dll1", "daz_config", "game_config", "lua"};
        target_key = rng.pick(keys);
        std::size_t fixed = 0;  // characters after the folder for the fixed names
        if (target_key == "daz_config") fixed = std::string("\\daz_config.ini").size();
        if (target_key == "game_config") fixed = std::string("\\config\\game_config.ini").size();
        if (target_key == "lua") fixed = std::string("\\tolua++.dll").size();
        std::size_t length = fixed > 0 ? static_cast<std::size_t>(total) - fixed
                                       : static_cast<std::size_t>(rng.range(200, 250));
        if (length > 253) length = 253;  // the loader's own path must stay within 259
        dir = FolderOfLength(root.path() + L"\\p", length);
        if (fixed == 0) {
            const std::size_t suffix = target_key == "ziroza" || target_key == "hzhd3d9" ? 4 : 0;
            target_room = static_cast<std::size_t>(total) - length - 1 - suffix;
        }
        what += " (folder " + std::to_string(length) + ", " + target_key + " at " + std::to_string(total) + ")";
    } else {
        dir = root / (rng.percent(80) ? L"tools\\overlay" : L"t\\o v e r l a y");
    }
    MakeFolders(dir);
    Install in(rng, dir);

    const std::wstring loader = dir + (dir.size() <= 239 ? L"\\KorvantisLoader.dll" : L"\\k.dll");
    Place(LoaderDll(), loader);

    // Modules beside the loader.
    const int draws = rng.range(1, 3);
    for (int i = 0; i < draws; ++i) {
        static const std::vector<std::string> names = {"draw9.dll", "hook.dll", "sub\\draw.dll", "d 3 d.dll",
                                                       "draw11.dll", "Draw8.DLL"};
        in.place(rng.pick(names), in.draw_kind());
    }
    in.place("team.dll", in.other_kind(rng.percent(80) ? Kind::Team : Kind::TeamNoGetPipGame));
    in.place("lua.dll", in.other_kind(Kind::Plain));
    in.place("tolua++.dll", in.other_kind(Kind::Plain));
    const int exts = rng.range(0, 3);
    for (int i = 0; i < exts; ++i) in.place("ext\\e" + std::to_string(i) + ".dll", in.other_kind(Kind::Plain));
    if (rng.percent(30)) in.place("vexto_report.dll", in.other_kind(Kind::Plain));
    if (rng.percent(30)) in.place("debug_report.dll", in.other_kind(Kind::Plain));

    // The parent: Common.dll and Tool.ini.
    const int common = static_cast<int>(rng.below(4));
    if (common <= 1) Place(Fixture(L"common\\Common.dll"), in.parent + L"\\Common.dll");
    if (common == 2) WriteTextFile(in.parent + L"\\Common.dll", "MZ");
    if (rng.percent(20))
        WriteTextFile(in.parent + L"\\Tool.ini", Damage(rng, {"[Tarnix]", "gameVerTest=" + Number(rng)}));

    // Names forced for the path-limit case.
    if (target_room > 0) {
        const std::string name = Letters(rng, target_room);
        if (target_key == "hzhd3d9_ext_dll1") {
            forced[target_key] = name;
            in.place(name, Kind::Plain);
        } else if (target_key == "hzhd3d9" || target_key == "drawmodule") {
            forced[target_key] = name;
            in.place(target_key == "hzhd3d9" ? name + ".dll" : name, Kind::Draw);
        } else {
            forced[target_key] = name;
            if (target_key == "teammodule") in.place(name, Kind::Team);
        }
    }

    // The configuration.
    const bool window = rng.percent(30);
    if (window) {
        in.before.push_back(L"window");
        in.before.push_back(L"KorvRobust Window");
    }
    std::string ziroza = "games";
    if (rng.percent(93)) {
        const std::string daz = DazConfig(rng, in, forced);
        WriteTextFile(dir + L"\\daz_config.ini", daz);
        char value[256] = {};
        ::GetPrivateProfileStringA("hzhcfg", "ziroza", "", value, 255, (Narrow(dir) + "\\daz_config.ini").c_str());
        ziroza = value;
    }
    if (forced.count("ziroza") != 0) ziroza = forced["ziroza"];
    // Wildcards and separators in the name make no file, and the run then finds
    // none; names that climb out of the installation are not written at all.
    const bool escapes = ziroza.find("..") != std::string::npos || ziroza.find(':') != std::string::npos ||
                         (!ziroza.empty() && (ziroza[0] == '\\' || ziroza[0] == '/'));
    if (rng.percent(90) && !escapes) {
        WriteTextFile(dir + L"\\" + Widen(ziroza) + L".ini", GameConfig(rng, in, window, forced));
    }
    MakeFolders(dir + L"\\config");
    if (rng.percent(35)) WriteTextFile(dir + L"\\config\\game_config.ini", GameOverride(rng));
    if (rng.percent(5)) MakeFolders(dir + L"\\config\\game_config.ini");
    // Load control's file, beside the loader or (for a folder too long for
    // it) in the data folder, which this run then has to itself.
    const std::wstring loadcontrol = LoadControlFor(dir);
    RemovePath(loadcontrol);
    if (rng.percent(25)) WriteTextFile(loadcontrol, LoadControl(rng));

    // The host process around it.
    if (!in.fail_attach.empty()) {
        in.before.insert(in.before.begin(), {L"setenv", L"KORV_FIX_FAIL_ATTACH", Widen(in.fail_attach)});
    }
    if (rng.percent(30)) {
        in.before.insert(in.before.end(),
                         {L"setenv", L"KORV_FIX_daz_Release", rng.percent(50) ? L"0" : L"5"});
    }
    std::vector<std::pair<std::wstring, std::wstring>> env;
    if (rng.percent(10)) {
        // A search path with no room left for the loader folder, or none at all.
        env.emplace_back(L"path", rng.percent(50) ? std::wstring(32767 - rng.below(300), L'p') : L"");
    }
    std::wstring cwd;
    if (rng.percent(20)) cwd = dir;

    Generated g;
    g.what = what;
    g.spec.loader = loader;
    g.spec.flag = dir + L"\\flag";
    g.spec.loadcontrol = loadcontrol;
    g.spec.before = in.before;
    g.spec.env = env;
    g.spec.cwd = cwd;
    static const std::vector<std::wstring> exports = {L"GetHzhd3dModule", L"RestartHook", L"Destroy",
                                                      L"InstallHook", L"UnInstallHook"};
    const int calls = rng.range(0, 4);
    for (int i = 0; i < calls; ++i) g.spec.calls.push_back(rng.pick(exports));
    return g;
}

// How deep the runs went, from their debugger lines.
struct Coverage {
    std::map<std::string, int> reached;
    void add(const HostResult& r) {
        static const std::vector<std::pair<std::string, std::string>> marks = {
            {"started", "DAZ: load module path is "},
            {"game config read", "DAZ: parseGameConfig path is "},
            {"game detection", "DAZ: checkConfig module "},
            {"game matched", "DAZ: runModule version is "},
            {"draw module loaded", "DAZ: GetProcAddress daz_HookD3D is "},
            {"team module step", "DAZ: team module is "},
            {"path too long", "DAZ: path longer than 259 characters: "}};
        for (const auto& m : marks) {
            for (const auto& line : r.daz()) {
                if (line.rfind(m.second, 0) == 0) {
                    ++reached[m.first];
                    break;
                }
            }
        }
    }
    std::string line() const {
        std::string text = "reached:";
        for (const auto& r : reached) text += " " + r.first + " " + std::to_string(r.second) + ",";
        if (!text.empty() && text.back() == ',') text.pop_back();
        return text;
    }
};

}  // namespace

TEST(Robustness, GeneratedInstallationsNeverCrashHangOrLeaveBrokenFiles) {
    SetAside aside(DataFolder() + L"\\loadcontrol.ini");
    Rng rng(kSeed);
    Figures figures;
    Coverage coverage;
    int reported = 0;
    const int installations = InputsToRun("KORV_ROBUST_INSTALLATIONS", kInstallations);
    for (int i = 0; i < installations; ++i) {
        TempDir root;
        const Generated g = Generate(rng, root, i);
        const Outcome o = RunInstallation(g.spec);
        figures.add(o);
        coverage.add(o.host);
        if (!o.problems.empty()) {
            // The first few in full, the rest by their problems; their
            // folders stay for a look.
            root.keep();
            if (++reported <= 10) {
                ADD_FAILURE() << Describe(g.what + " in " + Narrow(root.path()), o);
            } else {
                std::string text = g.what + " in " + Narrow(root.path()) + ":";
                for (const auto& p : o.problems) text += " [" + p + "]";
                ADD_FAILURE() << text;
            }
        }
    }
    std::printf("%s\n", coverage.line().c_str());
    std::printf("%s\n", figures.line("robustness").c_str());
    EXPECT_EQ(figures.tried, installations);
    EXPECT_EQ(figures.crashes, 0);
    EXPECT_EQ(figures.hangs, 0);
    EXPECT_EQ(figures.unclean, 0);
}

// Each way a module can be broken, once, in an installation whose game
// matches: the run reaches the module, and the process survives it whole.
TEST(Robustness, ModulesBrokenInEveryWayAreSurvived) {
    struct ModuleCase {
        const char* what;
        Kind draw;
        Kind team;
        Kind scripts;
        const char* reached;  // a line that shows the broken module was met
    };
    const std::vector<ModuleCase> cases = {
        {"draw module without helmQZ_SetIgnoreInput", Kind::DrawNoSetIgnoreInput, Kind::Team, Kind::Plain,
         "DAZ: GetProcAddress helmQZ_SetIgnoreInput failed."},
        {"draw module without setPipGame", Kind::DrawNoSetPipGame, Kind::Team, Kind::Plain,
         "DAZ: GetProcAddress setPipGame failed."},
        {"draw module without daz_HookD3D", Kind::DrawNoHookD3D, Kind::Team, Kind::Plain,
         "DAZ: GetProcAddress daz_HookD3D failed."},
        {"draw module without daz_SetRenderServerMode", Kind::DrawNoRenderServerMode, Kind::Team, Kind::Plain,
         "DAZ: team module is team.dll"},
        {"draw module without daz_Release", Kind::DrawNoRelease, Kind::Team, Kind::Plain,
         "DAZ: team module is team.dll"},
        {"draw module without helmqz_RestartRdrSvrProc", Kind::DrawNoRestart, Kind::Team, Kind::Plain,
         "DAZ: team module is team.dll"},
        {"draw module whose DllMain fails", Kind::FailsAttach, Kind::Team, Kind::Plain,
         "DAZ: load draw module failed.error"},
        {"draw module that is not a PE file", Kind::NotPe, Kind::Team, Kind::Plain,
         "DAZ: load draw module failed.error"},
        {"draw module that is an empty file", Kind::Empty, Kind::Team, Kind::Plain,
         "DAZ: load draw module failed.error"},
        {"draw module cut short after its MZ header", Kind::TruncatedPe, Kind::Team, Kind::Plain,
         "DAZ: load draw module failed.error"},
        {"draw module that is a folder", Kind::Folder, Kind::Team, Kind::Plain, "DAZ: load draw module failed.error"},
        {"draw module missing", Kind::Missing, Kind::Team, Kind::Plain, "DAZ: load draw module failed.error"},
        {"team module whose DllMain fails", Kind::Draw, Kind::FailsAttach, Kind::Plain,
         "DAZ: load team module team.dll"},
        {"team module that is not a PE file", Kind::Draw, Kind::NotPe, Kind::Plain, "DAZ: load team module team.dll"},
        {"team module missing", Kind::Draw, Kind::Missing, Kind::Plain, "DAZ: load team module team.dll"},
        {"team module without getPipGame", Kind::Draw, Kind::TeamNoGetPipGame, Kind::Plain,
         "DAZ: load team module team.dll"},
        {"script libraries that are not PE files", Kind::Draw, Kind::Team, Kind::NotPe,
         "DAZ: load team module team.dll"},
        {"script libraries whose DllMain fails", Kind::Draw, Kind::Team, Kind::FailsAttach,
         "DAZ: load team module team.dll"},
    };
    Rng rng(kSeed);
    Figures figures;
    for (const auto& c : cases) {
        TempDir root;
        const std::wstring dir = root / L"tools\\overlay";
        MakeFolders(dir);
        Install in(rng, dir);
        Place(LoaderDll(), dir + L"\\KorvantisLoader.dll");
        in.place("draw9.dll", c.draw);
        in.place("team.dll", c.team);
        in.place("lua.dll", c.scripts);
        in.place("tolua++.dll", c.scripts == Kind::FailsAttach ? Kind::Plain : c.scripts);
        WriteTextFile(dir + L"\\daz_config.ini", "[hzhcfg]\r\nhzhd3d9=draw9\r\nziroza=games\r\nhzhd3dcfg=cfg\r\n");
        WriteTextFile(dir + L"\\games.ini",
                      "[CONFIG]\r\ngamecount=1\r\n[Game1]\r\nrunflag=1\r\ncheckmodule1=korv_testhost.exe\r\n"
                      "teammodule=team.dll\r\n");
        RunSpec spec;
        spec.loader = dir + L"\\KorvantisLoader.dll";
        spec.flag = dir + L"\\flag";
        spec.loadcontrol = LoadControlFor(dir);
        if (!in.fail_attach.empty()) spec.before = {L"setenv", L"KORV_FIX_FAIL_ATTACH", Widen(in.fail_attach)};
        spec.calls = {L"GetHzhd3dModule", L"RestartHook", L"Destroy"};
        const Outcome o = RunInstallation(spec);
        figures.add(o);
        EXPECT_TRUE(o.problems.empty()) << Describe(c.what, o);
        bool met = false;
        for (const auto& line : o.host.daz()) met = met || line.rfind(c.reached, 0) == 0;
        EXPECT_TRUE(met) << c.what << ": no line starting " << c.reached << "\n" << ::testing::PrintToString(o.host.daz());
    }
    std::printf("%s\n", figures.line("robustness (broken modules)").c_str());
}

// The launcher's own path forming, in this process: a loader folder whose
// length with a configured name lands at the edge of the 260-character room,
// up to the 511 characters that the load path holds. Paths that fit are used;
// longer ones are not cut but reported and treated as missing.
TEST(Robustness, PathsAtTheRoomLimitAreUsedWhenTheyFitAndRefusedWhole) {
    TempDir root;
    for (const std::size_t total : {258u, 259u, 260u, 261u}) {
        // daz_config.ini right in the loader folder.
        {
            const std::wstring dir = FolderOfLength(root / L"d", total - std::string("\\daz_config.ini").size());
            ASSERT_TRUE(MakeFolders(dir));
            ASSERT_TRUE(WriteTextFile(dir + L"\\daz_config.ini", "[hzhcfg]\r\nziroza=g\r\n"));
            ZeveVAZOdurever launcher;
            ASSERT_TRUE(launcher.setLoadPath(Narrow(dir).c_str()));
            DebugCapture capture;
            EXPECT_EQ(launcher.parseConfig(), total <= 259 ? 1 : 0) << total;
            const std::string path = Narrow(dir) + "\\daz_config.ini";
            ASSERT_EQ(path.size(), total);
            const std::string line = total <= 259 ? "DAZ: parseConfig path is " + path
                                                  : "DAZ: path longer than 259 characters: " + path;
            EXPECT_EQ(capture.lines(), std::vector<std::string>{line}) << total;
        }
        // The game configuration named by ziroza.
        {
            const std::wstring dir = root / (L"g" + std::to_wstring(total));
            ASSERT_TRUE(MakeFolders(dir));
            const std::string ziroza(total - Narrow(dir).size() - 1 - 4, 'z');
            ASSERT_TRUE(WriteTextFile(dir + L"\\daz_config.ini", "[hzhcfg]\r\nziroza=" + ziroza + "\r\n"));
            ASSERT_TRUE(WriteTextFile(dir + L"\\" + Widen(ziroza) + L".ini",
                                      "[CONFIG]\r\ngamecount=1\r\n[Game1]\r\nrunflag=1\r\n"));
            ZeveVAZOdurever launcher;
            ASSERT_TRUE(launcher.setLoadPath(Narrow(dir).c_str()));
            ASSERT_EQ(launcher.parseConfig(), 1);
            EXPECT_EQ(launcher.parseGameConfig(), total <= 259 ? 1 : 0) << total;
            EXPECT_EQ(launcher.games().size(), total <= 259 ? 1u : 0u) << total;
        }
    }
    // Load paths from 262 up to the 511 that m_szLoadPath holds, and beyond.
    for (const std::size_t length : {262u, 300u, 400u, 500u, 511u, 512u, 600u}) {
        const std::wstring dir = FolderOfLength(root / L"l", length);
        ASSERT_TRUE(MakeFolders(dir));
        ASSERT_TRUE(WriteTextFile(dir + L"\\daz_config.ini", "[hzhcfg]\r\nziroza=g\r\n"));
        ZeveVAZOdurever launcher;
        EXPECT_EQ(launcher.setLoadPath(Narrow(dir).c_str()), length <= 511) << length;
        EXPECT_EQ(launcher.parseConfig(), 0) << length;
        EXPECT_EQ(launcher.parseGameConfig(), 0) << length;
        // The whole start sequence, in this process: it stops at the
        // configuration and touches nothing outside the folder.
        ZeveVAZOdurever started;
        DebugCapture capture;
        EXPECT_EQ(started.LoadzirOZAModule(Narrow(dir).c_str()), 0) << length;
        for (const auto& line : capture.lines()) {
            EXPECT_NE(line.rfind("DAZ: parseConfig path is ", 0), 0u) << line;
        }
        EXPECT_EQ(started.games().size(), 0u);
    }
}

// korvhost check: reads an installation with the loader's own configuration
// reading (ZeveVAZOdurever::parseConfig and parseGameConfig), tells what the
// loader would do with it, and runs the rules of check_rules.cpp over it:
// each finding names the file, section and key, and a fix.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/paths.h"
#include "base/text.h"
#include "check/check_rules.h"
#include "check/release_files.h"
#include "check/signature.h"
#include "cmd/commands.h"
#include "launcher/draw_choice.h"
#include "launcher/game_sections.h"
#include "launcher/launcher.h"
#include "outcome/record_match.h"
#include "pe/pe_file.h"

namespace korvhost {

namespace {

const char* DxName(int generation) {
    switch (generation) {
        case 1: return "Direct3D 8";
        case 3: return "Direct3D 11";
        default: return "Direct3D 9";
    }
}

class Checker {
public:
    Checker(const CheckArgs& args, std::string load) : args_(args), load_(std::move(load)) {}
    int Go();

private:
    std::string Status(const std::string& path, const std::string& role, const std::string& key);
    static void Signature(const std::string& path);
    bool IsLoaded(const std::string& name) const;
    std::string VersionGate(bool* passes_possible);
    void Plan(const GameRecord& game, const std::string& label);
    int Finish(int fatal_code, const std::string& fatal);

    const CheckArgs& args_;
    std::string load_;
    ZeveVAZOdurever launcher_;
    Findings f_;
    std::set<std::string> loaded_;  // lower-case module names of the described process
    int generation_ = 2;
    WORD loader_machine_ = 0;
    SearchContext search_;  // where the game finds what the modules need
    bool exe_matched_ = false;
    std::string match_text_ = "no executable given (--exe)";
    std::string games_label_;
};

std::string Checker::Status(const std::string& path, const std::string& role, const std::string& key) {
    return CheckModuleFile(path, role, key, loader_machine_, &search_, &f_);
}

// Under a module's line: information only, never a finding.
void Checker::Signature(const std::string& path) {
    const std::string line = SignatureLine(path);
    if (!line.empty()) Out("                    " + line);
}

bool Checker::IsLoaded(const std::string& name) const { return loaded_.count(Lower(name)) != 0; }

// What the League of Legends version check would compare, as far as it can be
// told without the game: the file and value the game's version must equal.
std::string Checker::VersionGate(bool* passes_possible) {
    wchar_t common[MAX_PATH] = {};
    std::wstring data = SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common))
                            ? std::wstring(common) + L"\\Korvantis"
                            : std::wstring();
    const std::wstring loladdr = data + L"\\Lol\\loladdr.ini";
    const std::string parent = load_.substr(0, load_.find_last_of('\\'));
    const std::string tool = parent + "\\Tool.ini";
    const bool test_server =
        FileExists(Widen(tool)) && ::GetPrivateProfileIntA("Tarnix", "gameVerTest", 0, tool.c_str()) != 0;
    const char* section = test_server ? "EXPERVER" : "CURRENTVER";
    if (data.empty() || !FileExists(loladdr)) {
        *passes_possible = false;
        return "the League of Legends version check fails: " + Narrow(loladdr) + " is missing";
    }
    wchar_t nowver[50] = {};
    ::GetPrivateProfileStringW(Widen(section).c_str(), L"nowver", L"", nowver, 50, loladdr.c_str());
    *passes_possible = nowver[0] != 0;
    return std::string("the League of Legends version check passes only when the game's file version followed by "
                       "\".R1\" is \"") +
           Narrow(nowver) + "\" ([" + section + "] nowver in " + Narrow(loladdr) +
           (test_server ? "; Tool.ini selects the test server)" : ")");
}

void Checker::Plan(const GameRecord& game, const std::string& label) {
    const DazConfig& cfg = launcher_.dazConfig();
    Out("what the loader would load for " + label + " with " + DxName(generation_) + ":");

    const std::string override_path = load_ + "\\config\\game_config.ini";
    int dx_ver = 0, render_server = 0;
    if (FileExists(Widen(override_path))) {
        dx_ver = ::GetPrivateProfileIntA("CONFIG", "dxVer", 0, override_path.c_str());
        render_server = ::GetPrivateProfileIntA("CONFIG", "render_svr_proc_mode", 0, override_path.c_str());
        Out("  override file " + override_path + ": dxVer = " + std::to_string(dx_ver) +
            " (read once, then deleted), render_svr_proc_mode = " + std::to_string(render_server));
    }

    static const std::vector<std::string> kNone;
    const std::vector<std::string>* listed = korv::ExtensionModules(cfg, generation_);
    const std::vector<std::string>& ext = listed != nullptr ? *listed : kNone;
    if (ext.empty()) Out("  extension modules: none");
    for (std::size_t i = 0; i < ext.size(); ++i) {
        const std::string path = load_ + "\\" + ext[i];
        Out("  extension module  " + path + "  " +
            Status(path, "extension module", "daz_config.ini [hzhcfg] " + korv::ExtensionKey(generation_, i)));
        Signature(path);
    }

    const korv::DrawModuleChoice choice =
        korv::ChooseDrawModule(cfg, game, generation_, static_cast<unsigned>(dx_ver));
    const std::string& draw = choice.file;
    const std::string draw_key = choice.source == korv::DrawModuleChoice::Source::kRecord
                                     ? games_label_ + " " + label + " drawmodule"
                                     : "daz_config.ini [hzhcfg] " + choice.key();
    if (choice.source == korv::DrawModuleChoice::Source::kOverride)
        Out("  dxVer = " + std::to_string(dx_ver) + " chooses the draw module this one time");
    if (draw == ".dll") {
        // The key is empty: there is no file to look for, only the key to fill.
        const std::string key = draw_key.substr(draw_key.rfind(' ') + 1);
        Out("  draw module       none: " + draw_key + " is empty");
        f_.Finding("daz_config.ini", "hzhcfg", key,
                   std::string("no draw module for ") +
                       (choice.source == korv::DrawModuleChoice::Source::kOverride ? "the dxVer override"
                                                                                  : DxName(generation_)) +
                       ": the loader would try to load \".dll\" and load nothing",
                   "set " + key + "=<the draw module's file name without .dll>");
        return;
    }
    if (IsLoaded(draw)) {
        Out("  draw module       " + draw + " is already loaded in the game: the loader only counts the run");
        return;
    }
    const std::string draw_path = load_ + "\\" + draw;
    Out("  draw module       " + draw_path + "  " + Status(draw_path, "draw module", draw_key));
    Signature(draw_path);

    if (game.teammodule.empty()) {
        Out("  team module: none");
    } else if (render_server != 0) {
        Out("  team module " + game.teammodule + " is not loaded: render server mode is on");
    } else if (IsLoaded(game.teammodule)) {
        Out("  team module       " + game.teammodule + " is already loaded in the game");
    } else {
        for (const char* script : {"lua.dll", "tolua++.dll"}) {
            const std::string path = load_ + "\\" + script;
            Out(std::string("  script library    ") + path + "  " +
                Status(path, "script library", games_label_ + " " + label + " teammodule"));
            Signature(path);
        }
        const std::string path = load_ + "\\" + game.teammodule;
        Out("  team module       " + path + "  " + Status(path, "team module", games_label_ + " " + label + " teammodule"));
        Signature(path);
    }
}

int Checker::Finish(int fatal_code, const std::string& fatal) {
    for (const auto& w : f_.warnings) Out("warning: " + w);
    for (const auto& m : f_.missing) Out("missing: " + m);
    if (fatal_code != kOk) return Fail(fatal_code, fatal);
    Out("check: " + std::to_string(launcher_.games().size()) + " active game record(s); " + match_text_ + "; " +
        std::to_string(f_.missing.size()) + " missing file(s); " + std::to_string(f_.warnings.size()) +
        " warning(s)");
    return f_.warnings.empty() && f_.missing.empty() ? kOk : kFindings;
}

int Checker::Go() {
    if (!launcher_.setLoadPath(load_.c_str()))
        return Fail(kUsage, "the folder's path is longer than the loader can hold (511 characters)");
    Out("installation: " + load_);
    const std::wstring loader_path = Widen(load_) + L"\\KorvantisLoader.dll";
    if (FileExists(loader_path)) loader_machine_ = PeMachine(loader_path);
    if (FileExists(loader_path)) Out("  KorvantisLoader.dll " + SignatureLine(Narrow(loader_path)));
    CompareReleaseFiles(loader_path, &f_);

    // The main configuration, through the loader's own reading.
    const std::string daz_path = load_ + "\\daz_config.ini";
    if (!FileExists(Widen(daz_path)))
        return Finish(kMissing, "no daz_config.ini in " + load_ + ": the loader stops there and loads nothing");
    if (daz_path.size() > 259)
        f_.Warn("path over 259 characters, the loader cannot form it: " + daz_path);
    if (launcher_.parseConfig() == 0)
        return Finish(kMissing, "the loader's configuration reading does not accept " + daz_path);
    const DazConfig& cfg = launcher_.dazConfig();
    Out("main configuration: " + daz_path);
    const struct {
        const char* dx;
        const std::string& base;
        const std::vector<std::string>& ext;
    } gens[] = {{"Direct3D 8 ", cfg.hzhd3d8, cfg.hzhd3d8_ext_dll},
                {"Direct3D 9 ", cfg.hzhd3d9, cfg.hzhd3d9_ext_dll},
                {"Direct3D 11", cfg.hzhd3d11, cfg.hzhd3d11_ext_dll}};
    for (const auto& g : gens) {
        std::string line = std::string("  ") + g.dx + "  draw module " + (g.base.empty() ? "(none)" : g.base + ".dll");
        line += "; extension modules: ";
        if (g.ext.empty()) line += "none";
        for (std::size_t i = 0; i < g.ext.size(); ++i) line += (i ? ", " : "") + g.ext[i];
        Out(line);
    }
    Out("  game configuration (ziroza): " + cfg.ziroza + ".ini");
    Out("  draw module configuration (hzhd3dcfg): \"" + cfg.hzhd3dcfg + "\"");

    IniFile daz(daz_path, "daz_config.ini");

    // The game configuration, again through the loader's reading.
    const std::string games_path = load_ + "\\" + cfg.ziroza + ".ini";
    if (games_path.size() > 259)
        f_.Warn("path over 259 characters, the loader cannot form it: " + games_path);
    IniFile games(games_path, Narrow(FileName(Widen(games_path))));
    games_label_ = games.label();
    {
        // The game's folder when --exe gives a path; its modules' search
        // path then has the loader's folder in front, as the loader sets it.
        const std::wstring exe = args_.exe.find(L'\\') != std::wstring::npos ? FullPath(args_.exe) : std::wstring();
        search_ = GameSearchContext(exe, Widen(load_), loader_machine_ != 0 ? loader_machine_ : OwnMachine());
    }
    if (launcher_.parseGameConfig() == 0) {
        // What can be told without the game configuration is still told.
        const CheckContext context{args_, load_, launcher_, daz, games, {}, false, loader_path, loader_machine_, &search_};
        for (const Rule& rule : CheckRules())
            if (!rule.needs_games) rule.run(context, &f_);
        return Finish(kMissing, "game configuration not found: " + games_path + " (named by ziroza = \"" +
                                    cfg.ziroza + "\" in daz_config.ini)");
    }
    // Read as the loader counts: unsigned.
    const unsigned gamecount = static_cast<unsigned>(games.Int("CONFIG", "gamecount"));
    Out("game configuration: " + games_path + " (gamecount = " + std::to_string(gamecount) + ")");

    // The sections the loader's records came from, for the labels and the
    // lint; the game sections it skips for their runflag, in its order.
    std::vector<std::string> active;
    for (const auto& g : launcher_.games()) active.push_back(g->section);
    std::vector<std::pair<unsigned, std::string>> skipped_at;
    for (const auto& section : games.Sections()) {
        const unsigned n = korv::GameSectionOf(Widen(section)).number;
        if (n == 0 || n > gamecount || games.Int(section, "runflag") != 0) continue;
        skipped_at.emplace_back(n, section);
    }
    std::sort(skipped_at.begin(), skipped_at.end());
    std::vector<std::string> skipped;
    for (const auto& s : skipped_at) skipped.push_back(s.second);
    const auto& records = launcher_.games();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const GameRecord& g = *records[i];
        const std::string label = "[" + g.section + "]";
        std::string mods;
        for (std::size_t k = 0; k < g.checkmodule.size(); ++k) mods += (k ? ", " : "") + g.checkmodule[k];
        Out("  " + label + " check modules: " + (mods.empty() ? "none" : mods));
        Out("      window title contains: " + (g.tit.empty() ? std::string("(no window test)") : "\"" + g.tit + "\""));
        Out("      draw module: " + (g.drawmodule.empty() ? std::string("(auto)") : g.drawmodule) +
            "; team module: " + (g.teammodule.empty() ? std::string("none") : g.teammodule) +
            "; ignoreinput: " + (g.ignoreinput ? "1" : "0") + "; tid: \"" + g.tid + "\"");
    }
    for (const auto& s : skipped) Out("  [" + s + "] runflag 0: skipped");
    if (records.empty()) Out("  no active game: the loader stops after reading the configuration");

    // The process described on the command line.
    for (const auto& m : args_.modules) loaded_.insert(Lower(Narrow(FileName(m))));
    if (!args_.exe.empty()) loaded_.insert(Lower(Narrow(FileName(args_.exe))));
    generation_ = korv::DetectGeneration([this](const char* runtime) { return IsLoaded(runtime); }, korv::kDirect3D9);

    if (!args_.exe.empty()) {
        std::string mods;
        for (const auto& m : args_.modules) mods += (mods.empty() ? "" : ", ") + Narrow(m);
        Out("process: " + Narrow(FileName(args_.exe)) + (mods.empty() ? "" : " with " + mods) + "; window title " +
            (args_.has_title ? "\"" + Narrow(args_.title) + "\"" : std::string("not given")));
        ProcessView view;
        for (const auto& m : args_.modules) view.modules.push_back(Narrow(FileName(m)));
        view.modules.push_back(Narrow(FileName(args_.exe)));
        view.titles_known = args_.has_title;
        if (args_.has_title) view.titles.push_back(Narrow(args_.title));
        bool gate_possible = false;
        view.gate_text = VersionGate(&gate_possible);
        view.version_gate = gate_possible ? ProcessView::Gate::kNotJudged : ProcessView::Gate::kFails;
        const GameRecord* chosen = nullptr;
        std::string chosen_label;
        std::size_t record = 0;
        for (const auto& v : JudgeRecords(launcher_, games_path, view)) {
            if (!v.active) {
                Out("  " + v.label + " is skipped: " + v.reason);
                continue;
            }
            const std::size_t i = record++;
            if (chosen != nullptr) continue;
            if (v.matches && i < records.size()) {
                chosen = records[i].get();
                chosen_label = v.label;
                Out("  " + v.label + " matches" + (v.reason.empty() ? "" : " (" + v.reason + ")"));
            } else {
                Out("  " + v.label + " does not match: " + v.reason);
            }
        }
        exe_matched_ = chosen != nullptr;
        if (chosen != nullptr) {
            match_text_ = chosen_label + " matches " + Narrow(FileName(args_.exe));
            Plan(*chosen, chosen_label);
        } else {
            match_text_ = "no record matches " + Narrow(FileName(args_.exe));
            Out("  no record matches: the loader loads nothing in this process");
        }
    } else {
        for (std::size_t i = 0; i < records.size(); ++i)
            Plan(*records[i], "[" + records[i]->section + "]");
    }

    // Libraries the loader uses when they are there. The report libraries are
    // found by the library search, which the loader extends by its own
    // folder; the check looks for them there.
    const std::string parent = load_.substr(0, load_.find_last_of('\\'));
    for (const std::string& path :
         {parent + "\\Common.dll", load_ + "\\vexto_report.dll", load_ + "\\debug_report.dll"})
        Out("optional: " + path + "  " + (FileExists(Widen(path)) ? "present" : "not found"));

    const CheckContext context{args_, load_,        launcher_,   daz,           games,   active,
                               exe_matched_, loader_path, loader_machine_, &search_};
    for (const Rule& rule : CheckRules()) rule.run(context, &f_);
    return Finish(kOk, "");
}

}  // namespace

int Check(const CheckArgs& args) {
    std::wstring folder = FullPath(args.folder);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    if (!FolderExists(folder)) return Fail(kMissing, "installation folder not found: " + Narrow(folder));
    const std::string load = Narrow(folder);
    if (Widen(load) != folder)
        return Fail(kUsage, "the folder's path has characters outside the ANSI code page; the loader, which "
                            "works with ANSI paths, cannot reach " + load);
    Checker checker(args, load);
    return checker.Go();
}

}  // namespace korvhost

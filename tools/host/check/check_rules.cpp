#include "check/check_rules.h"

#include <algorithm>

#include "base/console.h"
#include "base/paths.h"
#include "base/release.h"
#include "base/text.h"
#include "deps/load_failure.h"
#include "entry/config_dir.h"
#include "entry/load_control.h"
#include "launcher/draw_choice.h"
#include "launcher/game_sections.h"
#include "launcher/launcher.h"
#include "util/profile_section.h"
#include "pe/pe_file.h"
#include "util/file_version.h"

namespace korvhost {

namespace {

constexpr std::size_t kValueRoom = 254;  // characters the loader keeps of a value
constexpr std::size_t kPathRoom = 259;   // characters of a path the loader can form
constexpr int kExtLimit = 40;
constexpr int kCheckModuleLimit = 10;

const char* const kDazKeys[] = {"hzhd3d8", "hzhd3d9", "hzhd3d11", "ziroza", "hzhd3dcfg"};
const char* const kDazLists[] = {"hzhd3d8_ext_dll", "hzhd3d9_ext_dll", "hzhd3d11_ext_dll"};
const char* const kGameKeys[] = {"runflag", "tid", "tit", "ignoreinput", "drawmodule", "teammodule"};
const char* const kGameTextKeys[] = {"tid", "tit", "drawmodule", "teammodule"};
const char* const kDrawExports[] = {"daz_HookD3D", "setPipGame", "helmQZ_SetIgnoreInput"};

bool SameName(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

bool IsDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The digits a name ends in ("checkmodul3" -> "3").
std::string TrailingDigits(const std::string& name) {
    std::size_t at = name.size();
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
    return name.substr(at);
}

// A value the loader reads into its 255-character room keeps only 254.
void CheckCut(const IniFile& ini, const std::string& section, const std::string& key, Findings* f) {
    const std::size_t len = ini.Value(section, key).size();
    if (len > kValueRoom)
        f->Warn(ini.label() + " [" + section + "] " + key + " is " + std::to_string(len) +
                " characters long; the loader keeps only the first " + std::to_string(kValueRoom));
}

// A numbered list prefix1, prefix2, ...: the loader stops at the first
// missing or empty key and reads at most `limit` entries.
void CheckList(const IniFile& ini, const std::string& section, const std::string& prefix, int limit, const char* verb,
               Findings* f) {
    int end = limit + 1;
    std::string why;
    for (int n = 1; n <= limit; ++n) {
        const std::string key = prefix + std::to_string(n);
        if (!ini.Has(section, key)) {
            end = n;
            why = "the list stops at the gap at " + key;
            break;
        }
        if (ini.Value(section, key).empty()) {
            end = n;
            why = key + " is empty and ends the list";
            break;
        }
        CheckCut(ini, section, key, f);
    }
    const std::string lower_prefix = Lower(prefix);
    for (const auto& key : ini.Keys(section)) {
        const std::string lower = Lower(key);
        if (lower.compare(0, lower_prefix.size(), lower_prefix) != 0) continue;
        const std::string digits = lower.substr(lower_prefix.size());
        if (!IsDigits(digits) || ini.Value(section, key).empty()) continue;
        const std::string head = ini.label() + " [" + section + "] " + key + " is never " + verb + ": ";
        if (digits[0] == '0' || digits.size() > 9) {
            f->Warn(head + "the loader reads only " + prefix + "1 to " + prefix + std::to_string(limit));
            continue;
        }
        const int n = std::stoi(digits);
        if (end <= limit && n > end) {
            f->Warn(head + why);
        } else if (n > limit) {
            f->Warn(head + "a list holds at most " + std::to_string(limit) + " entries");
        }
    }
}

// Whether `key` is one the loader reads: a fixed name or prefix<digits>.
bool KnownKey(const std::string& key, const std::vector<std::string>& fixed, const std::vector<std::string>& lists) {
    const std::string lower = Lower(key);
    for (const auto& k : fixed)
        if (lower == Lower(k)) return true;
    for (const auto& p : lists) {
        const std::string lp = Lower(p);
        if (lower.compare(0, lp.size(), lp) == 0 && IsDigits(lower.substr(lp.size()))) return true;
    }
    return false;
}

void UnknownKeys(const IniFile& ini, const std::string& section, const std::vector<std::string>& fixed,
                 const std::vector<std::string>& lists, Findings* f) {
    for (const auto& key : ini.Keys(section)) {
        if (KnownKey(key, fixed, lists)) continue;
        std::vector<std::string> candidates = fixed;
        const std::string digits = TrailingDigits(key);
        for (const auto& p : lists) candidates.push_back(p + (digits.empty() ? "1" : digits));
        const std::string nearest = NearestName(key, candidates);
        f->Finding(ini.label(), section, key, "unknown key, the loader never reads it",
                   nearest.empty() ? "remove it, or use one of the keys in docs/configuration.md" : "did you mean " + nearest + "?");
    }
}

void RuleDazValues(const CheckContext& c, Findings* f) {
    for (const char* key : kDazKeys) CheckCut(c.daz, "hzhcfg", key, f);
}

void RuleDazLists(const CheckContext& c, Findings* f) {
    for (const char* prefix : kDazLists) CheckList(c.daz, "hzhcfg", prefix, kExtLimit, "loaded", f);
}

void RuleGameSections(const CheckContext& c, Findings* f) {
    const std::string raw = c.games.Value("CONFIG", "gamecount");
    const unsigned gamecount = static_cast<unsigned>(c.games.Int("CONFIG", "gamecount"));
    for (const auto& section : c.games.Sections()) {
        const unsigned n = korv::GameSectionOf(Widen(section)).number;
        if (n == 0) continue;
        if (n > gamecount && !c.games.Keys(section).empty())
            f->Warn(c.games.label() + " [" + section + "] is never read: gamecount is " + std::to_string(gamecount));
    }
    // A value that is no number has its own finding.
    if (gamecount == 0 && (raw.empty() || IsDigits(raw)))
        f->Warn(c.games.label() + " [CONFIG] gamecount is 0 or missing: the loader finds no game");
}

void RuleGameRecords(const CheckContext& c, Findings* f) {
    for (const auto& section : c.active) {
        CheckList(c.games, section, "checkmodule", kCheckModuleLimit, "checked", f);
        for (const char* key : kGameTextKeys) CheckCut(c.games, section, key, f);
    }
}

void RuleUnknownDazNames(const CheckContext& c, Findings* f) {
    for (const auto& s : c.daz.Sections()) {
        if (SameName(s, "hzhcfg")) continue;
        f->Finding(c.daz.label(), s, "", "unknown section, the loader reads only [hzhcfg]",
                   "move its keys into [hzhcfg]");
    }
    UnknownKeys(c.daz, "hzhcfg", {std::begin(kDazKeys), std::end(kDazKeys)},
                {std::begin(kDazLists), std::end(kDazLists)}, f);
}

// The draw modules daz_config.ini names, whichever game uses them: a file
// that is there must fit the loader and export what it looks up. (What is
// missing is told by the plan, for the generation a game would use.)
void RuleDazDrawModules(const CheckContext& c, Findings* f) {
    const DazConfig& cfg = c.launcher.dazConfig();
    // The plan checks what a game loads with the key that brings it in; the
    // dependencies are checked here only when no plan was made.
    const bool planned = c.args.exe.empty() ? !c.launcher.games().empty() : c.exe_matched;
    std::vector<std::string> seen;  // one file named by several keys is checked once
    for (const int generation : {korv::kDirect3D8, korv::kDirect3D9, korv::kDirect3D11}) {
        const std::string& base = korv::DrawModuleBase(cfg, generation);
        if (base.empty() || std::find(seen.begin(), seen.end(), Lower(base)) != seen.end()) continue;
        seen.push_back(Lower(base));
        const std::string path = c.load + "\\" + base + ".dll";
        if (path.size() <= kPathRoom && (FileExists(Widen(path)) || FolderExists(Widen(path))))
            CheckModuleFile(path, "draw module", std::string("daz_config.ini [hzhcfg] ") + korv::DrawModuleKey(generation), c.loader_machine,
                            planned ? nullptr : c.search, f);
    }
}

void RuleUnknownGameNames(const CheckContext& c, Findings* f) {
    for (const auto& s : c.games.Sections()) {
        if (SameName(s, "CONFIG")) {
            UnknownKeys(c.games, s, {"gamecount"}, {}, f);
        } else if (korv::GameSectionOf(Widen(s)).number != 0) {
            UnknownKeys(c.games, s, {std::begin(kGameKeys), std::end(kGameKeys)}, {"checkmodule"}, f);
        } else {
            const std::string digits = TrailingDigits(s);
            const std::string nearest = NearestName(s, {"CONFIG", "Game" + (digits.empty() ? "1" : digits)});
            f->Finding(c.games.label(), s, "", "unknown section, the loader reads only [CONFIG] and [Game<n>]",
                       nearest.empty() ? "rename or remove it" : "did you mean [" + nearest + "]?");
        }
    }
}

void RuleNumbers(const CheckContext& c, Findings* f) {
    auto number = [&](const std::string& section, const std::string& key) {
        const std::string raw = c.games.Value(section, key);
        const std::string digits = !raw.empty() && raw[0] == '-' ? raw.substr(1) : raw;
        if (raw.empty() || IsDigits(digits)) return;
        f->Finding(c.games.label(), section, key,
                   "\"" + raw + "\" is not a number: the loader reads it as " +
                       std::to_string(c.games.Int(section, key)),
                   "write a whole number such as " + key + "=1");
    };
    number("CONFIG", "gamecount");
    for (const auto& s : c.games.Sections()) {
        if (korv::GameSectionOf(Widen(s)).number == 0) continue;
        number(s, "runflag");
        number(s, "ignoreinput");
    }
}

void RuleAutoCase(const CheckContext& c, Findings* f) {
    for (const auto& s : c.active) {
        const std::string v = c.games.Value(s, "drawmodule");
        if (v != "auto" && SameName(v, "auto"))
            f->Finding(c.games.label(), s, "drawmodule",
                       "\"" + v + "\" is taken as a module file name: only lower-case auto chooses by Direct3D "
                       "generation",
                       "write drawmodule=auto");
    }
}

void RuleMatchesEverything(const CheckContext& c, Findings* f) {
    const auto& games = c.launcher.games();
    for (std::size_t i = 0; i < games.size(); ++i) {
        if (!games[i]->checkmodule.empty() || !games[i]->tit.empty()) continue;
        const std::string section = i < c.active.size() ? c.active[i] : "record " + std::to_string(i + 1);
        f->Finding(c.games.label(), section, "",
                   "no check module and no tit: this record matches every process the loader is placed into",
                   "add checkmodule1=<the game's executable> (or tit=<part of its window title>)");
    }
}

void RuleLoader(const CheckContext& c, Findings* f) {
    const std::string path = Narrow(c.loader_path);
    if (FolderExists(c.loader_path) || !FileExists(c.loader_path)) {
        f->Finding(path, "", "", "the loader is not in the installation folder: the loader reads the files beside itself",
                   "copy KorvantisLoader.dll into " + c.load + " (from " + ReleaseArchive(IMAGE_FILE_MACHINE_I386) +
                       " for 32-bit games, " + ReleaseArchive(IMAGE_FILE_MACHINE_AMD64) + " for 64-bit)");
        return;
    }
    bool is_dll = false;
    const WORD machine = PeMachine(c.loader_path, &is_dll);
    if (machine == 0 || !is_dll) {
        f->Finding(path, "", "", "is not a Windows DLL",
                   "copy KorvantisLoader.dll from " + ReleaseArchive(IMAGE_FILE_MACHINE_I386) + " or " +
                       ReleaseArchive(IMAGE_FILE_MACHINE_AMD64));
        return;
    }
    std::wstring version;
    GetFileVersionString(c.loader_path, version);
    Out("loader: " + path + ", " + MachineName(machine) + ", version " +
        (version.empty() ? std::string("(no FileVersion)") : Narrow(version)));
}

void RuleLoadControl(const CheckContext& c, Findings* f) {
    const std::wstring ini = LoadControlDir(Widen(c.load), false) + L"\\loadcontrol.ini";
    std::wstring version;
    if (FileExists(c.loader_path)) GetFileVersionString(c.loader_path, version);
    const LoadControlState state = ReadLoadControl(ini, version);
    const std::string where = Narrow(ini);
    if (!state.exists) {
        Out("load control: " + where + " does not exist yet: the next start is allowed");
        return;
    }
    Out("load control: " + where + ": version=" + Narrow(state.version) + " loadcount=" +
        std::to_string(state.loadcount) + (state.allows ? ": the next start is allowed" : ""));
    // Every start leaves loadcount=1, and korvhost run and attach reset it:
    // only a start that keeps it (the game's own launcher, --keep-load-control)
    // is refused.
    if (!state.allows && !c.args.keep_load_control)
        Out("load control: loadcount=" + std::to_string(state.loadcount) +
            " is what a start leaves: korvhost run and attach reset it; a start that keeps it (--keep-load-control) "
            "is refused");
    if (!state.allows && c.args.keep_load_control)
        f->Finding(where, "loadconfig", "loadcount",
                   std::to_string(state.loadcount) + " for this loader version (" + Narrow(state.version) +
                       "): the next start is refused",
                   "korvhost run and attach reset it; otherwise set loadcount=0 or delete the file");
}

void RuleExeMatches(const CheckContext& c, Findings* f) {
    if (c.args.exe.empty() || c.exe_matched) return;
    f->Finding(c.games.label(), "", "", "no record matches " + Narrow(FileName(c.args.exe)) + " as described",
               "add an active [Game<n>] record with checkmodule1=" + Narrow(FileName(c.args.exe)) +
                   ", or correct the check modules and tit (the lines above say what fails)");
}

}  // namespace

void Findings::Add(std::vector<std::string>* list, const std::string& text) {
    for (const auto& t : *list)
        if (t == text) return;
    list->push_back(text);
}

void Findings::Finding(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& problem, const std::string& fix) {
    std::string where = file;
    if (!section.empty()) where += " [" + section + "]";
    if (!key.empty()) where += " " + key;
    Warn(where + ": " + problem + "; fix: " + fix);
}

bool IniFile::Has(const std::string& section, const std::string& key) const {
    for (const auto& k : Keys(section))
        if (SameName(k, key)) return true;
    return false;
}

bool IniFile::HasSection(const std::string& section) const {
    for (const auto& s : Sections())
        if (SameName(s, section)) return true;
    return false;
}

std::string IniFile::Value(const std::string& section, const std::string& key) const {
    std::vector<char> buf(32768, '\0');
    const DWORD n = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buf.data(),
                                               static_cast<DWORD>(buf.size()), path_.c_str());
    return std::string(buf.data(), n);
}

int IniFile::Int(const std::string& section, const std::string& key) const {
    return static_cast<int>(::GetPrivateProfileIntA(section.c_str(), key.c_str(), 0, path_.c_str()));
}

std::vector<std::string> IniFile::Sections() const { return korv::ProfileSectionNames(path_.c_str()); }

std::vector<std::string> IniFile::List(const char* section) const {
    std::vector<char> buf(65536, '\0');
    const DWORD n =
        ::GetPrivateProfileStringA(section, nullptr, "", buf.data(), static_cast<DWORD>(buf.size()), path_.c_str());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n && buf[i] != '\0';) {
        std::string item(&buf[i]);
        i += item.size() + 1;
        out.push_back(item);
    }
    return out;
}

const std::vector<Rule>& CheckRules() {
    static const std::vector<Rule> rules = {
        {"values cut at 254 characters (daz_config.ini)", false, RuleDazValues},
        {"numbered lists of daz_config.ini", false, RuleDazLists},
        {"Game sections beyond gamecount", true, RuleGameSections},
        {"check-module lists and values of each record", true, RuleGameRecords},
        {"unknown sections and keys of daz_config.ini", false, RuleUnknownDazNames},
        {"unknown sections and keys of the game configuration", true, RuleUnknownGameNames},
        {"numbers that are not numbers", true, RuleNumbers},
        {"drawmodule written Auto", true, RuleAutoCase},
        {"a record that matches every process", true, RuleMatchesEverything},
        {"the loader DLL in the folder", false, RuleLoader},
        {"draw modules of daz_config.ini", false, RuleDazDrawModules},
        {"load control", false, RuleLoadControl},
        {"--exe matched by no record", true, RuleExeMatches},
    };
    return rules;
}

std::string CheckModuleFile(const std::string& path, const std::string& role, const std::string& key,
                            WORD loader_machine, const SearchContext* search, Findings* f) {
    const std::string brought = key.empty() ? role : role + ", " + key;
    if (path.size() > kPathRoom) {
        f->Warn("path over " + std::to_string(kPathRoom) + " characters (" + std::to_string(path.size()) +
                "), the loader cannot form it: " + path);
        f->Missing(path + " (" + brought + ", path too long); fix: install into a folder with a shorter path");
        return "PATH TOO LONG";
    }
    const std::wstring wide = Widen(path);
    if (FolderExists(wide)) {
        f->Finding(path, "", "", "is a folder where the " + role + " file should be", "put the module file there");
        return "FOLDER, not a file";
    }
    if (!FileExists(wide)) {
        f->Missing(path + " (" + brought + "); fix: put the " + role + " there" +
                   (key.empty() ? std::string() : ", or correct " + key));
        return "MISSING";
    }
    const WORD machine = PeMachine(wide);
    if (machine == 0 && !OpensForReading(wide)) {
        // Held without sharing by another program: the game's load fails the
        // same way, but nothing is known of what the file holds.
        const DWORD error = ::GetLastError();
        f->Finding(path, "", "", "cannot be read: " + ErrorText(error) + "; korvhost could not check it, and the "
                                     "game's load of it fails while this lasts",
                   "close the program that holds the file open (an editor, a build, a virus scanner), then check "
                   "again");
        return "UNREADABLE";
    }
    if (machine == 0) {
        f->Finding(path, "", "", "is not a Windows module: its load fails with error 193",
                   "replace it with the " + role + " DLL");
        return "NOT A MODULE";
    }
    if (loader_machine != 0 && machine != loader_machine) {
        f->Finding(path, "", "", std::string("is ") + MachineName(machine) + " but the loader is " +
                                     MachineName(loader_machine) + ": its load fails with error 193",
                   std::string("use the ") + role + " built for " + MachineName(loader_machine) + " games");
        return std::string("present, ") + MachineName(machine) + ": WRONG MACHINE";
    }
    if (search != nullptr) {
        // What the Windows loader would meet on loading it in the game.
        const DepReport deps = ResolveDependencies(wide, *search);
        std::string first;
        for (const auto& d : deps.findings) {
            f->Warn(path + " (" + brought + "): " + (d.warning ? "loads, but " : "will not load: ") + d.Text() +
                    "; fix: " + DependencyFix(d, wide));
            if (!d.warning && first.empty()) first = d.Needs();
        }
        if (!first.empty()) return "present, WILL NOT LOAD: needs " + first;
    }
    std::vector<std::string> exports;
    if (role == "draw module" && PeExports(wide, &exports)) {
        std::string lacks;
        for (const char* name : kDrawExports) {
            if (std::find(exports.begin(), exports.end(), name) != exports.end()) continue;
            f->Finding(path, "", "", std::string("the draw module has no export ") + name +
                                         ": the loader loads it and calls nothing",
                       std::string("export ") + name + " (include/korvantis/module_api.h declares it)");
            lacks += (lacks.empty() ? "" : ", ") + std::string(name);
        }
        if (!lacks.empty()) return "present, LACKS " + lacks;
    }
    if (role == "team module" && PeExports(wide, &exports) &&
        std::find(exports.begin(), exports.end(), "getPipGame") == exports.end()) {
        f->Finding(path, "", "", "the team module has no export getPipGame: setPipGame is never called",
                   "export getPipGame (include/korvantis/module_api.h declares it)");
        return "present, LACKS getPipGame";
    }
    return "present";
}

std::string NearestName(const std::string& name, const std::vector<std::string>& known) {
    const std::string a = Lower(name);
    std::string best;
    std::size_t best_distance = 0;
    for (const auto& k : known) {
        const std::string b = Lower(k);
        // Edit distance, one row at a time.
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t up = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = up;
            }
        }
        if (best.empty() || row[b.size()] < best_distance) {
            best = k;
            best_distance = row[b.size()];
        }
    }
    // A slip is a few characters, and fewer than half the name.
    if (best.empty() || best_distance == 0 || best_distance > 3 || best_distance * 2 > best.size()) return "";
    return best;
}

}  // namespace korvhost

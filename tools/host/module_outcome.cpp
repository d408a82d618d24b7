#include "module_outcome.h"

#include <cstdlib>
#include <memory>

#include "check_rules.h"
#include "host_util.h"
#include "launcher/launcher.h"
#include "load_failure.h"
#include "pe_file.h"

namespace korvhost {

namespace {

constexpr char kDaz[] = "DAZ: ";

struct Attempt {
    ModuleUse use;
    std::string path;
    DWORD error = 0;  // as the loader logged it; 0 when it logs none
};

void Row(const std::string& name, const std::string& value) {
    std::string label = "  " + name + ":";
    if (label.size() < 23) label.resize(23, ' ');
    Out(label + value);
}

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

// The configuration keys that name modules, read as the loader reads them.
class Keys {
public:
    explicit Keys(const std::string& folder) {
        launcher_ = std::make_unique<ZeveVAZOdurever>();
        ok_ = launcher_->setLoadPath(folder.c_str()) && launcher_->parseConfig() != 0;
        if (ok_) games_path_ = folder + "\\" + launcher_->dazConfig().ziroza + ".ini";
    }
    std::string Extension(int generation, std::size_t index) const {
        const char* g = generation == 1 ? "hzhd3d8" : generation == 3 ? "hzhd3d11" : "hzhd3d9";
        return "daz_config.ini [hzhcfg] " + std::string(g) + "_ext_dll" + std::to_string(index + 1);
    }
    // The key a draw or team module file name came from: the record's own
    // key when one names it, else daz_config.ini's draw module of that name.
    std::string Module(const std::string& name, const char* record_key, int generation) const {
        if (!ok_) return "";
        const IniFile games(games_path_, Narrow(FileName(Widen(games_path_))));
        for (const auto& s : games.Sections()) {
            if (GameSectionNumber(s) == 0 || games.Int(s, "runflag") == 0) continue;
            if (Lower(games.Value(s, record_key)) == Lower(name)) return games.label() + " [" + s + "] " + record_key;
        }
        const DazConfig& cfg = launcher_->dazConfig();
        const struct {
            const char* key;
            const std::string& base;
        } draws[] = {{"hzhd3d8", cfg.hzhd3d8}, {"hzhd3d9", cfg.hzhd3d9}, {"hzhd3d11", cfg.hzhd3d11}};
        // The game's own generation first: several keys may name one file.
        const auto& own = draws[generation == 1 ? 0 : generation == 3 ? 2 : 1];
        if (!own.base.empty() && Lower(own.base + ".dll") == Lower(name))
            return std::string("daz_config.ini [hzhcfg] ") + own.key;
        for (const auto& d : draws)
            if (!d.base.empty() && Lower(d.base + ".dll") == Lower(name)) return std::string("daz_config.ini [hzhcfg] ") + d.key;
        return "";
    }

private:
    std::unique_ptr<ZeveVAZOdurever> launcher_;
    bool ok_ = false;
    std::string games_path_;
};

}  // namespace

ModuleSummary ReportModules(const SessionRecord& r, std::size_t from) {
    ModuleSummary s;
    const std::string folder = Narrow(r.loader.substr(0, r.loader.find_last_of(L'\\')));
    const Keys keys(folder);
    std::vector<Attempt> attempts;
    int ext_generation = 2;
    std::size_t ext_index = 0;
    for (std::size_t i = from; i < r.lines.size(); ++i) {
        const std::string& l = r.lines[i];
        if (l.compare(0, 5, kDaz) != 0) continue;
        const std::string t = l.substr(5);
        auto after = [&](const std::string& p, std::string* v) {
            if (t.compare(0, p.size(), p) != 0) return false;
            *v = t.substr(p.size());
            return true;
        };
        std::string v;
        if (after("begin load extdll, version ", &v)) {
            ext_generation = std::atoi(v.c_str());
        } else if (after("load ext dll path ", &v)) {
            attempts.push_back({{"extension module", keys.Extension(ext_generation, ext_index++)}, v, 0});
        } else if (after("load draw module failed.error", &v)) {
            for (auto& a : attempts)
                if (a.use.role == "draw module") a.error = static_cast<DWORD>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (after("load draw module ", &v)) {
            const auto p = v.find(" path ");
            s.draw_path = p == std::string::npos ? v : v.substr(p + 6);
            const std::string name = p == std::string::npos ? Narrow(FileName(Widen(v))) : v.substr(0, p);
            attempts.push_back({{"draw module", keys.Module(name, "drawmodule", ext_generation)}, s.draw_path, 0});
        } else if (after("load lua module:", &v) || after("load tolua++ module:", &v)) {
            attempts.push_back({{"script library", ""}, v, 0});
        } else if (after("load team module ", &v)) {
            s.team_path = folder + "\\" + v;
            attempts.push_back({{"team module", keys.Module(v, "teammodule", ext_generation)}, s.team_path, 0});
        } else if (t.size() > 8 && t.compare(0, 15, "GetProcAddress ") == 0 &&
                   t.compare(t.size() - 8, 8, " failed.") == 0) {
            s.missing_export = t.substr(15, t.size() - 15 - 8);
        }
    }

    // In the game: what came and stayed, and what came, was there when the
    // loader's placement returned, and went at the end (the game's exit).
    auto at_placement = [&](const std::wstring& path) {
        for (const auto& m : r.at_placement)
            if (SamePath(m.path, path)) return true;
        return false;
    };
    std::vector<std::wstring> loaded = r.arrived;
    for (const auto& p : r.departed)
        if (at_placement(p)) loaded.push_back(p);
    auto in_process = [&](const std::string& path) {
        const std::wstring full = FullPath(Widen(path));
        if (at_placement(full)) return true;
        for (const auto& p : r.arrived)
            if (SamePath(p, full)) return true;
        return false;
    };

    std::vector<std::string> names;
    for (const auto& p : loaded)
        if (!SamePath(p, FullPath(r.loader))) names.push_back(Narrow(FileName(p)));
    Row("modules loaded", std::to_string(names.size()) + (names.empty() ? "" : " - " + Join(names)));

    SearchContext context = GameSearchContext(r.game_path, Widen(folder), PeMachine(r.game_path));
    context.loaded = r.at_placement;
    for (const auto& a : attempts) {
        const std::wstring path = Widen(a.path);
        const std::string where = a.use.role + " " + a.path + (a.use.key.empty() ? "" : " (" + a.use.key + ")");
        const bool there = in_process(a.path);
        const ModuleVerdict v = ExplainModule(path, a.use, context, !there, a.error);
        if (there) {
            for (std::size_t i = 0; i < v.warnings.size(); ++i)
                Row("module warning", where + ": " + v.warnings[i] + "; fix: " + v.notes[i]);
            if (!v.fails) continue;
            // In the game although Windows refuses it: this system (Wine)
            // puts a stub in place of a missing import; calling it fails.
            Row("module failed", where + ": " + v.cause + " (loaded here only with a stub in its place; Windows "
                                 "refuses to load it); fix: " + v.fix);
        } else {
            Row("module failed", where + ": " + v.cause + "; fix: " + v.fix);
        }
        if (s.failed_role.empty() && (a.use.role == "draw module" || a.use.role == "team module")) {
            s.failed_role = a.use.role;
            s.failed_role_stubbed = there;
        }
        if (a.use.role == "extension module") s.failed_extensions.push_back(Narrow(FileName(path)));
    }
    return s;
}

std::string HookFailure(const SessionRecord& r, const std::string& draw_path) {
    if (draw_path.empty()) return "";
    const std::string prefix = "[" + Narrow(FileName(Widen(draw_path))) + "] ";
    for (const auto& l : r.lines) {
        if (l.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string text = l.substr(prefix.size());
        if (text.compare(0, 11, "cannot hook") == 0) return text;
    }
    return "";
}

}  // namespace korvhost

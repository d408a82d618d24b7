#include "outcome/module_outcome.h"

#include <cstdlib>
#include <memory>

#include "base/console.h"
#include "base/paths.h"
#include "base/text.h"
#include "check/check_rules.h"
#include "deps/load_failure.h"
#include "launcher/draw_choice.h"
#include "launcher/launcher.h"
#include "log/daz_lines.h"
#include "pe/pe_file.h"

namespace korvhost {

namespace {

struct Attempt {
    ModuleUse use;
    std::string path;
    DWORD error = 0;  // as the loader logged it; 0 when it logs none
};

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
        if (!ok_) return;
        games_label_ = launcher_->dazConfig().ziroza + ".ini";
        launcher_->parseGameConfig();
    }
    static std::string Extension(int generation, std::size_t index) {
        return "daz_config.ini [hzhcfg] " + korv::ExtensionKey(generation, index);
    }
    // The key a draw or team module file name came from: a record's own key
    // when one names it, else daz_config.ini's draw module of that name.
    std::string Module(const std::string& name, const char* record_key, int generation) const {
        if (!ok_) return "";
        const bool draw = std::string(record_key) == "drawmodule";
        for (const auto& g : launcher_->games()) {
            if (Lower(draw ? g->drawmodule : g->teammodule) == Lower(name))
                return games_label_ + " [" + g->section + "] " + record_key;
        }
        const char* key = korv::DrawModuleKeyFor(launcher_->dazConfig(), name, generation);
        return key != nullptr ? std::string("daz_config.ini [hzhcfg] ") + key : std::string();
    }

private:
    std::unique_ptr<ZeveVAZOdurever> launcher_;
    bool ok_ = false;
    std::string games_label_;
};

}  // namespace

ModuleSummary ReportModules(const SessionRecord& r, std::size_t from) {
    ModuleSummary s;
    const std::string folder = Narrow(r.loader.substr(0, r.loader.find_last_of(L'\\')));
    const Keys keys(folder);
    std::vector<Attempt> attempts;
    int ext_generation = 2;
    std::size_t ext_index = 0;
    std::string team_name;
    for (std::size_t i = from; i < r.lines.size(); ++i) {
        namespace daz = korv::daz;
        const daz::DazLine line = daz::ParseDazLine(r.lines[i]);
        if (line.is(daz::kExtensionsBegin)) {
            ext_generation = std::atoi(line.value(0).c_str());
        } else if (line.is(daz::kExtensionPath)) {
            attempts.push_back({{"extension module", Keys::Extension(ext_generation, ext_index++)}, line.value(0), 0});
        } else if (line.is(daz::kDrawModuleFailed)) {
            for (auto& a : attempts)
                if (a.use.role == "draw module")
                    a.error = static_cast<DWORD>(std::strtoul(line.value(0).c_str(), nullptr, 10));
        } else if (line.is(daz::kDrawModuleLoad)) {
            s.draw_path = line.value(1);
            attempts.push_back(
                {{"draw module", keys.Module(line.value(0), "drawmodule", ext_generation)}, s.draw_path, 0});
        } else if (line.is(daz::kTeamModule)) {
            team_name = line.value(0);
        } else if (line.is(daz::kLuaLoad) || line.is(daz::kToluaLoad)) {
            // The loader loads both from its folder for the team module: the
            // record's teammodule key is what brings them in.
            attempts.push_back(
                {{"script library", keys.Module(team_name, "teammodule", ext_generation)}, line.value(0), 0});
        } else if (line.is(daz::kTeamModuleLoad)) {
            s.team_path = folder + "\\" + line.value(0);
            attempts.push_back({{"team module", keys.Module(line.value(0), "teammodule", ext_generation)}, s.team_path, 0});
        } else if (line.is(daz::kExportMissing)) {
            s.missing_export = line.value(0);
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
    if (r.modules_unknown) {
        Row("modules loaded", "not known: the game's module list could not be read after the placement (" +
                                  r.module_list_error + "); none is counted as loaded");
    } else {
        Row("modules loaded", std::to_string(names.size()) + (names.empty() ? "" : " - " + Join(names)));
    }

    // The game's PATH as the loader in it read it, where it said so;
    // korvhost's own otherwise. What the game added with SetDllDirectory or
    // AddDllDirectory, and its current folder, no line states.
    std::string path_value;
    for (const auto& l : r.lines) {
        const korv::daz::DazLine line = korv::daz::ParseDazLine(l);
        if (line.is(korv::daz::kSearchPath)) path_value = line.value(0);
    }
    SearchContext context = path_value.empty()
                                ? GameSearchContext(r.game_path, Widen(folder), PeMachine(r.game_path))
                                : GameSearchContext(r.game_path, Widen(folder), PeMachine(r.game_path),
                                                    Widen(path_value));
    context.unknown.push_back("folders the game added with SetDllDirectory or AddDllDirectory");
    // korvhost lists the game's own folder as its current folder: a game
    // started elsewhere (attach) or that changed it may search another.
    context.unknown.push_back("the game's current folder where it is not the game's own folder");
    if (path_value.empty())
        context.unknown.push_back("the game's own PATH, which the loader did not state (korvhost's is listed)");
    context.loaded = r.at_placement;
    for (const auto& a : attempts) {
        const std::wstring path = Widen(a.path);
        const std::string where = a.use.role + " " + a.path + (a.use.key.empty() ? "" : " (" + a.use.key + ")");
        const bool there = in_process(a.path);
        const ModuleVerdict v = ExplainModule(path, a.use, context, !there && !r.modules_unknown, a.error);
        if (r.modules_unknown && !v.fails && a.error == 0) {
            // Neither the loader nor the module's files name a failure, and
            // the game's list that would show it loaded was not read.
            Row("module not seen", where + ": whether it loaded is not known (the game's module list could not be "
                                           "read)");
            s.unseen.push_back(Narrow(FileName(path)));
            continue;
        }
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
        if (a.use.role == "script library") s.failed_scripts.push_back(Narrow(FileName(path)));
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

// The rules of korvhost check. The loader's own configuration reading says
// what it will load; each rule here adds one thing that reading silently
// passes over, as a finding with its file, section, key and a fix. A new
// rule is one entry in the table of CheckRules().
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "check/check_args.h"
#include "deps/dep_resolver.h"

class ZeveVAZOdurever;

namespace korvhost {

class Findings {
public:
    std::vector<std::string> warnings;
    std::vector<std::string> missing;
    // A plan printed for several records meets the same file more than once.
    void Warn(const std::string& text) { Add(&warnings, text); }
    void Missing(const std::string& text) { Add(&missing, text); }
    // "<file> [<section>] <key>: <problem>; fix: <fix>" (section and key may be empty).
    void Finding(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& problem, const std::string& fix);

private:
    static void Add(std::vector<std::string>* list, const std::string& text);
};

// Raw reads of one initialisation file: what the loader's reading drops.
class IniFile {
public:
    IniFile(std::string path, std::string label) : path_(std::move(path)), label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    const std::string& path() const { return path_; }
    std::vector<std::string> Keys(const std::string& section) const { return List(section.c_str()); }
    // In file order, read as the loader reads them.
    std::vector<std::string> Sections() const;
    bool Has(const std::string& section, const std::string& key) const;
    bool HasSection(const std::string& section) const;
    std::string Value(const std::string& section, const std::string& key) const;
    int Int(const std::string& section, const std::string& key) const;

private:
    std::vector<std::string> List(const char* section) const;  // the keys of `section`

    std::string path_;
    std::string label_;
};

// Everything a rule may look at.
struct CheckContext {
    const CheckArgs& args;
    std::string load;                   // the loader folder
    const ZeveVAZOdurever& launcher;    // the configuration as the loader read it
    const IniFile& daz;
    const IniFile& games;
    std::vector<std::string> active;    // the active Game sections, in record order
    bool exe_matched = false;           // --exe given and a record matched it
    std::wstring loader_path;           // KorvantisLoader.dll in the folder
    WORD loader_machine = 0;            // its machine, 0 when missing or no PE file
    const SearchContext* search = nullptr;  // where the game would find the modules' dependencies
};

struct Rule {
    const char* what;
    bool needs_games;  // runs only when the game configuration was found
    void (*run)(const CheckContext& c, Findings* f);
};
const std::vector<Rule>& CheckRules();

// A module the loader would load: a file (not a folder), a PE image of the
// loader's machine, every DLL it needs found and exporting what it imports
// (when `search` is given) and, for the draw and team modules, with the
// exports the loader looks up. `key` is the configuration key that brings it
// in, named by the findings. Returns the text for the plan ("present",
// "MISSING", ...).
std::string CheckModuleFile(const std::string& path, const std::string& role, const std::string& key,
                            WORD loader_machine, const SearchContext* search, Findings* f);

// The known name closest to `name` (letter case ignored), or "" when none
// is close enough to be a likely typing slip.
std::string NearestName(const std::string& name, const std::vector<std::string>& known);

}  // namespace korvhost

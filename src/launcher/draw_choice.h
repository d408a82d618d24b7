// Which modules a start loads for a Direct3D generation: the loader's own
// rules, as plain functions of what it has read, so that the host tool's plan
// and explanations come from the very code the loader runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct DazConfig;
struct GameRecord;

namespace korv {

// Direct3D generations as the loader numbers them ("runModule version is N").
constexpr int kDirect3D8 = 1;
constexpr int kDirect3D9 = 2;
constexpr int kDirect3D11 = 3;

// The newest Direct3D runtime in the process wins; `current` stays when none
// is. `loaded(file name)` is asked for "d3d11.dll", "d3d9.dll" and
// "d3d8.dll" in that order, and no further once one answers true.
template <class Loaded>
int DetectGeneration(Loaded loaded, int current) {
    if (loaded("d3d11.dll")) return kDirect3D11;
    if (loaded("d3d9.dll")) return kDirect3D9;
    if (loaded("d3d8.dll")) return kDirect3D8;
    return current;
}

// The generation a "dxVer" override value asks for (8, 9 or 11); 0 for any
// other value, which leaves the choice as it was.
int GenerationOfDxVer(unsigned dx_ver);

// daz_config.ini's key of a generation's draw module: "hzhd3d8", "hzhd3d9" or
// "hzhd3d11" (any other number is taken as Direct3D 9).
const char* DrawModuleKey(int generation);
// That key's value in `config`: the draw module's file name without ".dll".
const std::string& DrawModuleBase(const DazConfig& config, int generation);
std::string& DrawModuleBase(DazConfig& config, int generation);

// The extension modules of a generation, in load order; null for a number
// that is no generation (none are loaded then).
const std::vector<std::string>* ExtensionModules(const DazConfig& config, int generation);
std::vector<std::string>* ExtensionModules(DazConfig& config, int generation);
// "hzhd3d9_ext_dll1": the key of entry `index` (from 0) of that list.
std::string ExtensionKey(int generation, std::size_t index);

// The draw-module key of daz_config.ini whose module file is `file` (letter
// case of A-Z ignored); `generation`'s own key first, since several keys may
// name one file. Null when no key names it.
const char* DrawModuleKeyFor(const DazConfig& config, const std::string& file, int generation);

// The draw module a start loads, and which key named it.
struct DrawModuleChoice {
    enum class Source {
        kGeneration,  // "drawmodule" empty or "auto": daz_config.ini's key of the detected generation
        kRecord,      // the game record's own "drawmodule"
        kOverride,    // config\game_config.ini's one-time "dxVer"
    };
    std::string file;  // as the loader asks for it (".dll" when the key is empty)
    Source source = Source::kGeneration;
    int generation = kDirect3D9;  // the generation whose key named it (not for kRecord)

    // "drawmodule" for the record's key, else DrawModuleKey(generation).
    std::string key() const;
};

// `generation` is the detected one; `dx_ver` the override's value, 0 when
// there is none.
DrawModuleChoice ChooseDrawModule(const DazConfig& config, const GameRecord& game, int generation, unsigned dx_ver);

}  // namespace korv

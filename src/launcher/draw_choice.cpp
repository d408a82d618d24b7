#include "launcher/draw_choice.h"

#include "launcher/launcher.h"
#include "util/ascii.h"

namespace korv {

int GenerationOfDxVer(unsigned dx_ver) {
    switch (dx_ver) {
        case 8: return kDirect3D8;
        case 9: return kDirect3D9;
        case 11: return kDirect3D11;
        default: return 0;
    }
}

const char* DrawModuleKey(int generation) {
    if (generation == kDirect3D8) return "hzhd3d8";
    if (generation == kDirect3D11) return "hzhd3d11";
    return "hzhd3d9";
}

const std::string& DrawModuleBase(const DazConfig& config, int generation) {
    if (generation == kDirect3D8) return config.hzhd3d8;
    if (generation == kDirect3D11) return config.hzhd3d11;
    return config.hzhd3d9;
}

const std::vector<std::string>* ExtensionModules(const DazConfig& config, int generation) {
    switch (generation) {
        case kDirect3D8: return &config.hzhd3d8_ext_dll;
        case kDirect3D9: return &config.hzhd3d9_ext_dll;
        case kDirect3D11: return &config.hzhd3d11_ext_dll;
        default: return nullptr;
    }
}

std::string& DrawModuleBase(DazConfig& config, int generation) {
    return const_cast<std::string&>(DrawModuleBase(static_cast<const DazConfig&>(config), generation));
}

std::vector<std::string>* ExtensionModules(DazConfig& config, int generation) {
    return const_cast<std::vector<std::string>*>(ExtensionModules(static_cast<const DazConfig&>(config), generation));
}

std::string ExtensionKey(int generation, std::size_t index) {
    return std::string(DrawModuleKey(generation)) + "_ext_dll" + std::to_string(index + 1);
}

namespace {

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (ascii_lower(x) != ascii_lower(y)) return false;
    }
    return true;
}

}  // namespace

const char* DrawModuleKeyFor(const DazConfig& config, const std::string& file, int generation) {
    const int own = generation == kDirect3D8 || generation == kDirect3D11 ? generation : kDirect3D9;
    for (const int g : {own, kDirect3D8, kDirect3D9, kDirect3D11}) {
        const std::string& base = DrawModuleBase(config, g);
        if (!base.empty() && SameName(base + ".dll", file)) return DrawModuleKey(g);
    }
    return nullptr;
}

std::string DrawModuleChoice::key() const {
    return source == Source::kRecord ? std::string("drawmodule") : std::string(DrawModuleKey(generation));
}

DrawModuleChoice ChooseDrawModule(const DazConfig& config, const GameRecord& game, int generation, unsigned dx_ver) {
    DrawModuleChoice choice;
    const int override_generation = GenerationOfDxVer(dx_ver);
    if (override_generation != 0) {
        choice.source = DrawModuleChoice::Source::kOverride;
        choice.generation = override_generation;
        choice.file = DrawModuleBase(config, override_generation) + ".dll";
    } else if (game.drawmodule.empty() || game.drawmodule == "auto") {
        choice.source = DrawModuleChoice::Source::kGeneration;
        choice.generation = generation;
        choice.file = DrawModuleBase(config, generation) + ".dll";
    } else {
        choice.source = DrawModuleChoice::Source::kRecord;
        choice.generation = generation;
        choice.file = game.drawmodule;
    }
    return choice;
}

}  // namespace korv

#pragma once

#include <windows.h>

namespace korv {

// Typed lookup of an exported entry point; null when the module or entry is
// missing. The detour through void(*)() keeps GCC's -Wcast-function-type quiet.
template <class Fn>
Fn get_export(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Same, with the entry's name and type taken from its declaration in module_api.h.
template <class Api>
typename Api::fn get_export(HMODULE module) {
    return get_export<typename Api::fn>(module, Api::name);
}

}  // namespace korv

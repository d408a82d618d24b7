#include "session/module_events.h"

#include <algorithm>

namespace korvhost {

bool ModuleTracker::Loaded(std::uintptr_t base, const std::wstring& path) {
    if (std::find(before_.begin(), before_.end(), base) != before_.end()) return false;
    // The same base reported again replaces what was there.
    for (auto& e : present_) {
        if (e.base == base) {
            e.path = path;
            return true;
        }
    }
    present_.push_back({base, path});
    return true;
}

void ModuleTracker::Settle(const std::vector<std::uintptr_t>& in_process) {
    for (auto it = present_.begin(); it != present_.end();) {
        if (std::find(in_process.begin(), in_process.end(), it->base) != in_process.end()) {
            ++it;
            continue;
        }
        gone_.push_back(it->path);
        it = present_.erase(it);
    }
}

std::wstring ModuleTracker::Unloaded(std::uintptr_t base) {
    for (auto it = present_.begin(); it != present_.end(); ++it) {
        if (it->base != base) continue;
        std::wstring path = it->path;
        present_.erase(it);
        gone_.push_back(path);
        return path;
    }
    return {};
}

std::vector<std::wstring> ModuleTracker::Present() const {
    std::vector<std::wstring> out;
    for (const auto& e : present_) out.push_back(e.path);
    return out;
}

}  // namespace korvhost

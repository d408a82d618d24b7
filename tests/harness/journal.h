#pragma once

#include <string>
#include <vector>

#include "harness/temp_dir.h"

namespace korvtest {

// A journal file for fixture modules: while it lives, KORV_JOURNAL names it in
// this process's environment (and so in every child started afterwards).
class Journal {
public:
    explicit Journal(const TempDir& dir, const std::wstring& name = L"journal.txt");
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::wstring& path() const { return path_; }
    // Every line, "<module>|<call>|<args...>".
    std::vector<std::string> lines() const;
    // Lines whose module is `module` (case-insensitive), without the module part.
    std::vector<std::string> calls_of(const std::string& module) const;
    // Lines whose call is not attach/detach, as "<module>|<call>|<args>".
    std::vector<std::string> calls() const;

private:
    std::wstring path_;
};

// Sets an environment variable for this process until destruction.
class ScopedEnv {
public:
    ScopedEnv(const std::wstring& name, const std::wstring& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    std::wstring old_;
    bool had_old_ = false;
};

}  // namespace korvtest

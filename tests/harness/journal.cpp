#include "harness/journal.h"

#include <windows.h>

#include "harness/files.h"

namespace korvtest {

Journal::Journal(const TempDir& dir, const std::wstring& name) : path_(dir / name) {
    ::DeleteFileW(path_.c_str());
    ::SetEnvironmentVariableW(L"KORV_JOURNAL", path_.c_str());
}

Journal::~Journal() { ::SetEnvironmentVariableW(L"KORV_JOURNAL", nullptr); }

std::vector<std::string> Journal::lines() const { return SplitLines(ReadTextFile(path_)); }

std::vector<std::string> Journal::calls_of(const std::string& module) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
        const size_t bar = line.find('|');
        if (bar == std::string::npos) continue;
        if (lstrcmpiA(line.substr(0, bar).c_str(), module.c_str()) == 0) out.push_back(line.substr(bar + 1));
    }
    return out;
}

std::vector<std::string> Journal::calls() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
        if (line.find("|attach") != std::string::npos || line.find("|detach") != std::string::npos) continue;
        out.push_back(line);
    }
    return out;
}

ScopedEnv::ScopedEnv(const std::wstring& name, const std::wstring& value) : name_(name) {
    wchar_t buf[32768];
    const DWORD n = ::GetEnvironmentVariableW(name.c_str(), buf, 32768);
    if (n > 0 && n < 32768) {
        had_old_ = true;
        old_ = buf;
    }
    ::SetEnvironmentVariableW(name.c_str(), value.c_str());
}

ScopedEnv::~ScopedEnv() {
    ::SetEnvironmentVariableW(name_.c_str(), had_old_ ? old_.c_str() : nullptr);
}

}  // namespace korvtest

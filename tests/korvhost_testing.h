// Helpers shared by the host tool's tests: where korvhost and the samples
// sit beside the tests, and how to look at what korvhost printed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"

namespace korvtest {

inline std::wstring KorvHost() { return TestBin() + L"\\host\\korvhost.exe"; }
inline std::wstring SampleGame() { return TestBin() + L"\\host\\samplegame.exe"; }
inline std::wstring SampleDrawModule() { return TestBin() + L"\\host\\hzhd3d9.dll"; }

inline HostResult Host(const std::vector<std::wstring>& args) { return RunHost(args, KorvHost()); }

inline std::vector<std::string> LinesStartingWith(const HostResult& r, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& l : r.out)
        if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
}

inline bool HasLineStartingWith(const HostResult& r, const std::string& prefix) {
    return !LinesStartingWith(r, prefix).empty();
}

inline bool HasLineContaining(const HostResult& r, const std::string& text) {
    for (const auto& l : r.out)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

inline std::string Dump(const HostResult& r) { return ::testing::PrintToString(r.out); }

}  // namespace korvtest

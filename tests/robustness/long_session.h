// What the long-session runs share: the growth between the "first" and the
// "end" snapshot of a test host, the counts the 32-bit stage shortens, and
// how a host run must end.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/child_host.h"
#include "robustness/seeded.h"

namespace korvrobust {

using korvtest::HostResult;


// Growth between the "first" and the "end" snapshot of a host run. Handles
// are counted one by one (GetProcessHandleCount answers 0 under Wine).
struct Growth {
    long long handles = 0;
    long long private_bytes = 0;
    long long committed = 0;
    long long heap = 0;
    long long tls = 0;
    long long fls = 0;
    bool same_modules = false;

    // Between the snapshots `from` and `to` of the host's output.
    explicit Growth(const HostResult& r, const std::string& from = "first", const std::string& to = "end") {
        auto delta = [&r, &from, &to](const std::string& what) {
            return std::stoll("0" + r.value(what + " " + to)) - std::stoll("0" + r.value(what + " " + from));
        };
        handles = delta("handles");
        private_bytes = delta("private");
        committed = delta("committed");
        heap = delta("heap");
        tls = delta("tls");
        fls = delta("fls");
        same_modules = !r.value("modules " + from).empty() && r.value("modules " + from) == r.value("modules " + to);
    }
    // Wine's private-byte counter reads 0: said so rather than printed as a
    // figure.
    std::string describe(const HostResult& r) const {
        const bool private_measured = r.value("private first") != "0" || r.value("private end") != "0";
        char text[320];
        std::snprintf(text, sizeof text,
                      "growth %lld handles / %s / %lld KiB committed / %lld B heap in use / %lld TLS and %lld FLS "
                      "indexes, modules %s",
                      handles,
                      private_measured ? (std::to_string(private_bytes / 1024) + " KiB private").c_str()
                                       : "private bytes not measured (the system's counter reads 0)",
                      committed / 1024, heap, tls, fls, same_modules ? "same" : "changed");
        return text;
    }
};

// Committed pages count too: each load of a DLL with its own C++ runtime takes
// memory from the process heap that only the DLL's unload can give back. A
// TLS index taken per start runs out after about a thousand starts.
inline void ExpectNothingGrew(const Growth& g, const HostResult& host) {
    EXPECT_EQ(g.handles, 0);
    EXPECT_EQ(g.private_bytes, 0);
    EXPECT_EQ(g.committed, 0);
    EXPECT_EQ(g.heap, 0);
    EXPECT_EQ(g.tls, 0);
    EXPECT_EQ(g.fls, 0);
    EXPECT_TRUE(g.same_modules) << host.value("modules first") << "\n" << host.value("modules end");
}

// The host runs for minutes under Wine on a busy machine; a hang still ends it.
constexpr unsigned long kGuardMs = 1500000;

// No journal: a fixture call each round would only measure the journal.
inline std::vector<std::wstring> Guarded(std::vector<std::wstring> args) {
    args.insert(args.begin(), {L"guard", L"setenv", L"KORV_JOURNAL", L""});
    return args;
}

// The last lines a host printed: where a long run stopped.
inline std::string Tail(const HostResult& r, std::size_t count = 12) {
    std::string text;
    for (std::size_t i = r.out.size() > count ? r.out.size() - count : 0; i < r.out.size(); ++i)
        text += r.out[i] + "\n";
    return text + (r.hung ? "(the host hung)\n" : "") + "exit code " + std::to_string(r.exit_code);
}

inline bool CleanEnd(const HostResult& r) {
    if (r.hung || r.exit_code != 0 || !r.has_line("end")) return false;
    for (const auto& line : r.out)
        if (line.rfind("EXC: ", 0) == 0 || line.rfind("CRASH: ", 0) == 0) return false;
    return true;
}

// How often `entry` stands in the ';'-separated list, letter case aside.
inline int Occurrences(const std::string& list, const std::string& entry) {
    int n = 0;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        if (lstrcmpiA(list.substr(start, end - start).c_str(), entry.c_str()) == 0) ++n;
        start = end + 1;
    }
    return n;
}

}  // namespace korvrobust

// One installation run in a fresh host process, and what must hold afterwards:
// LoadLibrary returned the loader, no fault was raised, FreeLibrary succeeded
// and took the loader out of the process, the process ended normally, and the
// files the loader keeps are well formed.
#pragma once

#include <windows.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/journal.h"
#include "harness/temp_dir.h"

namespace korvrobust {

using korvtest::HostResult;
using korvtest::Narrow;

// The data folder as this prefix has it; loader.log is shared by every test.
inline const std::wstring& DataFolder() {
    static const std::wstring folder = L"C:\\ProgramData\\Korvantis";
    return folder;
}

struct RunSpec {
    std::wstring loader;            // the loader copy to load
    std::wstring flag;              // where its flag file goes
    std::wstring loadcontrol;       // where its loadcontrol.ini goes
    bool loadcontrol_writable = true;  // false when the test keeps it from being written
    // The version an allowed start records: the loader's own, or "" when the
    // loader cannot read its own path.
    std::string recorded_version = korvtest::LoaderVersion();
    bool flag_expected = true;         // false when a started loader cannot write its flag
    bool flag_is_folder = false;       // the test put a folder where the flag goes
    std::vector<std::wstring> before;  // host commands before the load
    // Variables the host process inherits (a value too long for its command line).
    std::vector<std::pair<std::wstring, std::wstring>> env;
    std::vector<std::wstring> calls;   // exports called while the loader is in
    std::wstring cwd;
};

struct Outcome {
    bool crashed = false;
    bool hung = false;
    bool unclean = false;
    std::vector<std::string> problems;
    HostResult host;
};

// Figures over a whole run.
struct Figures {
    int tried = 0;
    int crashes = 0;
    int hangs = 0;
    int unclean = 0;

    void add(const Outcome& o) {
        ++tried;
        if (o.hung) {
            ++hangs;
        } else if (o.crashed) {
            ++crashes;
        } else if (o.unclean) {
            ++unclean;
        }
    }
    std::string line(const char* what) const {
        char text[200];
        std::snprintf(text, sizeof text, "%s: installations tried %d, crashes %d, hangs %d, unclean unloads %d", what,
                      tried, crashes, hangs, unclean);
        return text;
    }
};

// What load control decides for the file as it stands (the loader's version is
// the test build's): a start is allowed when the file is missing, when its
// stored version is non-empty and differs, or when its count reads as 0.
inline bool LoadAllowed(const std::wstring& ini) {
    if (::GetFileAttributesW(ini.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    wchar_t stored[260] = {};
    ::GetPrivateProfileStringW(L"loadconfig", L"version", L"", stored, 260, ini.c_str());
    if (stored[0] != L'\0' && korvtest::Widen(korvtest::LoaderVersion()) != stored) return true;
    return ::GetPrivateProfileIntW(L"loadconfig", L"loadcount", 0, ini.c_str()) == 0;
}

// Creates a folder and its parents one level at a time: the shell's
// SHCreateDirectoryEx gives up on paths near and beyond 260 characters.
inline bool MakeFolders(const std::wstring& path) {
    for (std::size_t pos = path.find(L'\\', 3); ; pos = path.find(L'\\', pos + 1)) {
        const std::wstring part = path.substr(0, pos);
        if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
        if (pos == std::wstring::npos) return true;
    }
}

// Where load control keeps its file for a loader in `folder`: "config" beside
// it, unless "<folder>\config\loadcontrol.ini" would not fit 259 characters.
inline std::wstring LoadControlFor(const std::wstring& folder) {
    const std::wstring beside = folder + L"\\config\\loadcontrol.ini";
    return beside.size() <= 259 ? beside : DataFolder() + L"\\loadcontrol.ini";
}

inline bool IsFile(const std::wstring& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The log holds nothing but stamps: the loader writes no text into it, and
// every close adds one "[YYYY-MM-DD hh:mm:ss] ".
inline bool LogIsStamps(const std::string& bytes) {
    static const std::regex stamps(R"((\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )*)");
    return std::regex_match(bytes, stamps);
}

inline Outcome RunInstallation(const RunSpec& spec) {
    Outcome o;
    const bool allowed = LoadAllowed(spec.loadcontrol);
    const bool lc_existed = IsFile(spec.loadcontrol);
    const std::string lc_before = korvtest::ReadTextFile(spec.loadcontrol);

    std::vector<std::wstring> args{L"guard"};
    args.insert(args.end(), spec.before.begin(), spec.before.end());
    args.push_back(L"loader");
    args.push_back(spec.loader);
    args.push_back(L"read");
    args.push_back(spec.flag);
    for (const auto& name : spec.calls) {
        args.push_back(L"call");
        args.push_back(name);
    }
    args.push_back(L"free");
    args.push_back(L"handle");
    args.push_back(spec.loader);
    {
        std::vector<std::unique_ptr<korvtest::ScopedEnv>> env;
        for (const auto& e : spec.env) env.push_back(std::make_unique<korvtest::ScopedEnv>(e.first, e.second));
        o.host = korvtest::RunHost(args, korvtest::HostExe(), spec.cwd);
    }
    const HostResult& r = o.host;
    auto problem = [&o](bool* kind, const std::string& text) {
        *kind = true;
        o.problems.push_back(text);
    };

    if (r.hung) problem(&o.hung, "hung");
    if (r.exit_code != 0) problem(&o.crashed, "exit code " + std::to_string(r.exit_code));
    if (!r.has_line("end")) problem(&o.crashed, "no end line");
    if (r.value("loader") != "1") problem(&o.crashed, "LoadLibrary: " + r.value("loader"));
    for (const auto& line : r.out)
        if (line.rfind("EXC: ", 0) == 0 || line.rfind("CRASH: ", 0) == 0) problem(&o.crashed, line);

    if (r.value("free") != "1") problem(&o.unclean, "FreeLibrary: " + r.value("free"));
    if (r.value("handle " + Narrow(spec.loader)) != "0") problem(&o.unclean, "loader still in the process");

    // The flag: "flag" CR LF while a started loader is in, gone after unload.
    const std::string flag_in = r.value("read " + Narrow(spec.flag));
    if (flag_in != "missing" && flag_in != "flag\\r\\n") problem(&o.unclean, "flag while loaded: " + flag_in);
    if (!spec.flag_expected && flag_in != "missing") problem(&o.unclean, "flag written where it could not be");
    const DWORD flag_after = ::GetFileAttributesW(spec.flag.c_str());
    if (spec.flag_is_folder ? (flag_after == INVALID_FILE_ATTRIBUTES || (flag_after & FILE_ATTRIBUTE_DIRECTORY) == 0)
                            : flag_after != INVALID_FILE_ATTRIBUTES)
        problem(&o.unclean, "flag left behind");

    // Load control: the decision the file called for, and the file after it.
    if (spec.loadcontrol_writable) {
        if (!allowed && flag_in != "missing") problem(&o.unclean, "started although loadcontrol.ini refused it");
        if (allowed && spec.flag_expected && flag_in == "missing")
            problem(&o.unclean, "refused although loadcontrol.ini allowed it");
        if (allowed) {
            wchar_t version[260] = {};
            ::GetPrivateProfileStringW(L"loadconfig", L"version", L"", version, 260, spec.loadcontrol.c_str());
            const UINT count = ::GetPrivateProfileIntW(L"loadconfig", L"loadcount", 0, spec.loadcontrol.c_str());
            if (!IsFile(spec.loadcontrol) || Narrow(version) != spec.recorded_version || count != 1)
                problem(&o.unclean, "loadcontrol.ini after an allowed start: version '" + Narrow(version) +
                                        "' loadcount " + std::to_string(count));
        } else if (korvtest::ReadTextFile(spec.loadcontrol) != lc_before || !IsFile(spec.loadcontrol)) {
            problem(&o.unclean, "loadcontrol.ini changed by a refused start");
        }
    } else if (lc_existed && korvtest::ReadTextFile(spec.loadcontrol) != lc_before) {
        problem(&o.unclean, "loadcontrol.ini changed although it could not be written");
    }

    const std::wstring log = DataFolder() + L"\\loader.log";
    if (IsFile(log) && !LogIsStamps(korvtest::ReadTextFile(log))) problem(&o.unclean, "loader.log holds more than stamps");
    return o;
}

// One line per problem, with the host's output, for the test's failure text.
inline std::string Describe(const std::string& what, const Outcome& o) {
    std::string text = what + ":";
    for (const auto& p : o.problems) text += "\n  " + p;
    text += "\n  host output:";
    for (const auto& line : o.host.out) text += "\n    " + line;
    return text;
}

}  // namespace korvrobust

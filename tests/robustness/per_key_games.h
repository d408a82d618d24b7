// The game records of a game configuration file as a plain key-by-key reading
// finds them: for each i up to "gamecount", the section wsprintfA("Game%d", i),
// every key read with its own GetPrivateProfileIntA or GetPrivateProfileStringA
// call, in the order the loader reads them. It is the reference that the
// loader's one-call reading of whole sections must match, and the benchmark's
// measure of what reading a file key by key costs.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher.h"

namespace korvrobust {

// A record as one line of text, for comparing two ways of reading a file.
inline std::string DescribeGame(const GameRecord& g) {
    std::string text = "runflag=" + std::to_string(g.runflag) + " ignoreinput=" + (g.ignoreinput ? "1" : "0");
    for (const std::string& m : g.checkmodule) text += " check=" + m;
    return text + " tid=" + g.tid + " tit=" + g.tit + " draw=" + g.drawmodule + " team=" + g.teammodule;
}

// The active records of the sections wsprintfA("Game%d", i) for each i of
// `numbers`, in increasing order, each key read with its own call.
inline std::vector<GameRecord> PerKeyRecords(const std::string& path, const std::set<unsigned>& numbers) {
    std::vector<GameRecord> records;
    for (unsigned i : numbers) {
        char section[32] = {};
        ::wsprintfA(section, "Game%d", static_cast<int>(i));
        auto text = [&](const std::string& key) {
            char value[256] = {};
            const DWORD n = ::GetPrivateProfileStringA(section, key.c_str(), "", value, 255, path.c_str());
            return std::make_pair(n, std::string(value));
        };
        GameRecord g;
        g.runflag = ::GetPrivateProfileIntA(section, "runflag", 0, path.c_str());
        if (g.runflag == 0) continue;
        g.section = section;
        for (int n = 1; n <= 10; ++n) {
            const auto v = text("checkmodule" + std::to_string(n));
            if (v.first == 0) break;
            g.checkmodule.push_back(v.second);
        }
        g.tid = text("tid").second;
        g.tit = text("tit").second;
        g.ignoreinput = ::GetPrivateProfileIntA(section, "ignoreinput", 0, path.c_str()) != 0;
        g.drawmodule = text("drawmodule").second;
        g.teammodule = text("teammodule").second;
        records.push_back(std::move(g));
    }
    return records;
}

// Reading every i up to a count of 4294967295 would take hours, and an i
// whose section the file does not have gives no record ("runflag" reads 0).
// So only i = 1 .. 64 and the numbers in `more` are read (those up to the
// count): `more` must hold every number above 64 whose "Game%d" the file may
// have a section for.
inline std::vector<std::string> PerKeyGameRecords(const std::string& path, const std::vector<unsigned>& more) {
    const unsigned gamecount = ::GetPrivateProfileIntA("CONFIG", "gamecount", 0, path.c_str());
    std::set<unsigned> numbers;
    for (unsigned i = 1; i <= 64 && i <= gamecount; ++i) numbers.insert(i);
    for (unsigned i : more) {
        if (i != 0 && i <= gamecount) numbers.insert(i);
    }
    std::vector<std::string> records;
    for (const GameRecord& g : PerKeyRecords(path, numbers)) records.push_back(DescribeGame(g));
    return records;
}

}  // namespace korvrobust

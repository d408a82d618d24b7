#include "base/console.h"

#include <cstdio>

namespace korvhost {

namespace {

void WriteLine(FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void Out(const std::string& line) { WriteLine(stdout, line); }
void Err(const std::string& line) { WriteLine(stderr, line); }

void Row(const std::string& name, const std::string& value) {
    std::string label = "  " + name + ":";
    if (label.size() < 23) label.resize(23, ' ');
    Out(label + value);
}

int Fail(int code, const std::string& text) {
    Err("korvhost: " + text);
    return code;
}

}  // namespace korvhost

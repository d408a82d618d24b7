#include "base/console.h"

#include <windows.h>

#include <cstdio>

namespace korvhost {

namespace {

// SRWLOCK: this GCC's Win32 thread model has no std::mutex.
SRWLOCK g_output_lock = SRWLOCK_INIT;
OutputTee g_tee = nullptr;
void* g_tee_context = nullptr;

void WriteLine(FILE* stream, const std::string& line) {
    ::AcquireSRWLockExclusive(&g_output_lock);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    if (g_tee != nullptr) g_tee(g_tee_context, stream == stderr, line);
    ::ReleaseSRWLockExclusive(&g_output_lock);
}

}  // namespace

void Out(const std::string& line) { WriteLine(stdout, line); }
void Err(const std::string& line) { WriteLine(stderr, line); }

void SetOutputTee(OutputTee tee, void* context) {
    ::AcquireSRWLockExclusive(&g_output_lock);
    g_tee = tee;
    g_tee_context = context;
    ::ReleaseSRWLockExclusive(&g_output_lock);
}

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

#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace korvtest {

// Receives every debugger-output line of this process while it lives: Windows
// (and Wine) raise DBG_PRINTEXCEPTION_C for OutputDebugString, with the text
// in ExceptionInformation[1]; a vectored handler takes it and consumes it.
// Lines are kept as the narrow bytes the system wrote (wide lines arrive
// converted to the ANSI code page).
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> lines() const;
    void clear();

private:
    void* handle_ = nullptr;
};

// Low-level form for programs that print the lines as they come.
using DebugLineSink = void (*)(const char* text);
void* InstallDebugSink(DebugLineSink sink);
void RemoveDebugSink(void* handle);

}  // namespace korvtest

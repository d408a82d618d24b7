// What every sample module shares: one readable debugger-output line per
// event, "[<module file name>] <text>", so that korvhost run (or any
// debugger-output viewer) shows what the loader hands the module.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace sample {

inline HMODULE Self() { return reinterpret_cast<HMODULE>(&__ImageBase); }

inline std::string FileNameOf(HMODULE module) {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(module, path, MAX_PATH - 1);
    const char* slash = std::strrchr(path, '\\');
    return slash != nullptr ? slash + 1 : path;
}

inline std::string PathOf(HMODULE module) {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(module, path, MAX_PATH - 1);
    return path;
}

inline void Log(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
inline void Log(const char* fmt, ...) {
    char text[1024] = {};
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    // Named once: asking for a module's file name takes the loader lock, which
    // a thread of the game must not wait for while the loader's start-up (run
    // under that lock) sends messages to the game's window.
    static const std::string self = FileNameOf(Self());
    const std::string line = "[" + self + "] " + text;
    ::OutputDebugStringA(line.c_str());
}

// UTF-16 text as the system's ANSI code page, for a log line.
inline std::string Narrow(const wchar_t* text) {
    if (text == nullptr) return "(null)";
    char buf[1024] = {};
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, buf, sizeof(buf) - 1, nullptr, nullptr);
    return buf;
}

inline const char* Str(const char* text) { return text != nullptr ? text : "(null)"; }

// The attach and detach lines every sample module writes from DllMain.
inline void LogLifecycle(DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        Log("loaded into %s from %s", FileNameOf(nullptr).c_str(), PathOf(Self()).c_str());
    } else if (reason == DLL_PROCESS_DETACH) {
        Log("unloaded (%s)", reserved != nullptr ? "process exit" : "FreeLibrary");
    }
}

}  // namespace sample

// Checks an exported function against its one declaration in module_api.h.
#define SAMPLE_CHECKED(Api, fname) \
    static_assert(std::is_same<decltype(&fname), korv::api::Api::fn>::value, #fname " has the wrong signature")

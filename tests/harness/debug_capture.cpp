#include "harness/debug_capture.h"


namespace korvtest {
namespace {

constexpr DWORD kDbgPrint = 0x40010006;      // DBG_PRINTEXCEPTION_C
constexpr DWORD kDbgPrintWide = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C

DebugLineSink g_sink = nullptr;
SRWLOCK g_lock = SRWLOCK_INIT;

struct Guard {
    Guard() { ::AcquireSRWLockExclusive(&g_lock); }
    ~Guard() { ::ReleaseSRWLockExclusive(&g_lock); }
};
std::vector<std::string>* g_lines = nullptr;

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* rec = info->ExceptionRecord;
    if (rec->ExceptionCode == kDbgPrint && rec->NumberParameters >= 2) {
        const char* text = reinterpret_cast<const char*>(rec->ExceptionInformation[1]);
        if (g_sink != nullptr && text != nullptr) g_sink(text);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (rec->ExceptionCode == kDbgPrintWide && rec->NumberParameters >= 2) {
        // Let the system turn it into the narrow form, which is taken above.
        return EXCEPTION_CONTINUE_SEARCH;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void collect(const char* text) {
    Guard guard;
    if (g_lines != nullptr) g_lines->push_back(text);
}

}  // namespace

void* InstallDebugSink(DebugLineSink sink) {
    g_sink = sink;
    return ::AddVectoredExceptionHandler(1, on_exception);
}

void RemoveDebugSink(void* handle) {
    if (handle != nullptr) ::RemoveVectoredExceptionHandler(handle);
    g_sink = nullptr;
}

DebugCapture::DebugCapture() {
    {
        Guard guard;
        g_lines = new std::vector<std::string>();
    }
    handle_ = InstallDebugSink(collect);
}

DebugCapture::~DebugCapture() {
    RemoveDebugSink(handle_);
    Guard guard;
    delete g_lines;
    g_lines = nullptr;
}

std::vector<std::string> DebugCapture::lines() const {
    Guard guard;
    return g_lines != nullptr ? *g_lines : std::vector<std::string>{};
}

void DebugCapture::clear() {
    Guard guard;
    if (g_lines != nullptr) g_lines->clear();
}

}  // namespace korvtest

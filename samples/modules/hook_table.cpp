#include "hook_table.h"

#include <atomic>

#include "sample_log.h"

namespace sample {

namespace {

constexpr int kMaxEntries = 8;

struct Entry {
    void** slot = nullptr;
    void* hook = nullptr;
    const char* what = "";
    std::atomic<void*> original{nullptr};  // what the entry held under our hook; kept once set
    bool installed = false;                 // our hook is in the entry's chain (patch lock)
};

Entry g_entries[kMaxEntries];
std::atomic<int> g_count{0};          // entries published to the hooks
std::atomic<bool> g_wanted{false};    // the hooks draw
std::atomic<int> g_drawing{0};        // hooks inside their drawing part
std::atomic<int> g_calls{0};          // threads inside a hook
std::atomic<bool> g_pinned{false};
SRWLOCK g_lock = SRWLOCK_INIT;        // entries' writers, one at a time
DWORD g_tls = TLS_OUT_OF_INDEXES;     // this thread is drawing

// Writes one pointer into a (read-only) method table.
bool WriteEntry(void** slot, void* value) {
#ifdef SAMPLE_TEST_RESTORE_FAILS
    // Test-only build: writing an original back fails, as a VirtualProtect
    // refused by the system would.
    for (int i = 0; i < g_count.load(); ++i)
        if (g_entries[i].slot == slot && value != g_entries[i].hook) return false;
#endif
    MEMORY_BASIC_INFORMATION mbi{};
    if (::VirtualQuery(slot, &mbi, sizeof(mbi)) == 0) return false;
    // Keep the page executable if it was: other code may run from it.
    const bool exec = (mbi.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                                      PAGE_EXECUTE_WRITECOPY)) != 0;
    DWORD old = 0;
    if (!::VirtualProtect(slot, sizeof(void*), exec ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE, &old)) return false;
    ::InterlockedExchangePointer(slot, value);  // one aligned store: a render thread sees old or new
    ::VirtualProtect(slot, sizeof(void*), old, &old);
    return true;
}

bool WaitZero(const std::atomic<int>& count, DWORD ms) {
    const DWORD start = ::GetTickCount();
    while (count.load() != 0) {
        if (::GetTickCount() - start >= ms) return false;
        ::Sleep(1);
    }
    return true;
}

}  // namespace

bool PinModule() {
    if (g_pinned.load()) return true;
    HMODULE self = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&PinModule), &self)) {
        Log("cannot pin the module (error %lu)", ::GetLastError());
        return false;
    }
    g_pinned.store(true);
    Log("pinned: the module stays in the game until it ends");
    return true;
}

bool AddHookEntry(void** slot, void* hook, const char* what) {
    ::AcquireSRWLockExclusive(&g_lock);
    const int n = g_count.load();
    bool ok = false;
    for (int i = 0; i < n && !ok; ++i) ok = g_entries[i].slot == slot;
    if (!ok && n < kMaxEntries) {
        Entry& e = g_entries[n];
        e.slot = slot;
        e.hook = hook;
        e.what = what;
        e.original.store(*slot);
        g_count.store(n + 1);  // published after the entry is whole
        ok = true;
    }
    ::ReleaseSRWLockExclusive(&g_lock);
    return ok;
}

bool HookEntriesKnown() { return g_count.load() > 0; }

void* OriginalFor(void* const* slot, void* hook) {
    const int n = g_count.load();
    for (int i = 0; i < n; ++i)
        if (g_entries[i].slot == slot) return g_entries[i].original.load();
    for (int i = 0; i < n; ++i)
        if (g_entries[i].hook == hook) return g_entries[i].original.load();
    return nullptr;
}

void SetWanted(bool want) { g_wanted.store(want); }

HookOutcome SetHooked(bool want) {
    g_wanted.store(want);
    return ApplyWanted();
}

HookOutcome ApplyWanted() {
    HookOutcome out;
    ::AcquireSRWLockExclusive(&g_lock);
    const bool want = g_wanted.load();
    const int n = g_count.load();
    for (int i = 0; i < n; ++i) {
        Entry& e = g_entries[i];
        void* now = *e.slot;
        if (now == e.hook) e.installed = true;  // ours at the top, whatever we thought
        if (want && !e.installed) {
            // What the entry holds now is what we call on: the runtime's
            // function, or a hook another program put in while we were out.
            e.original.store(now);
            if (WriteEntry(e.slot, e.hook)) {
                e.installed = true;
                Log("%s hooked", e.what);
            } else {
                ++out.failed;
            }
        } else if (!want && e.installed) {
            if (now != e.hook) {
                ++out.covered;
                Log("%s: another hook sits on top of ours; ours stays as a pass-through", e.what);
            } else if (WriteEntry(e.slot, e.original.load())) {
                e.installed = false;
                ++out.restored;
                Log("%s unhooked", e.what);
            } else {
                ++out.failed;
                Log("%s: cannot write the original back (error %lu); ours stays as a pass-through", e.what,
                    ::GetLastError());
            }
        }
        if (e.installed) ++out.hooked;
    }
    ::ReleaseSRWLockExclusive(&g_lock);
    return out;
}

bool DrainDraws(DWORD ms) { return WaitZero(g_drawing, ms); }

bool DrainCalls(DWORD ms) { return WaitZero(g_calls, ms); }

HookCall::HookCall() { g_calls.fetch_add(1); }

HookCall::~HookCall() { g_calls.fetch_sub(1); }

DrawGuard::DrawGuard() {
    // Counted before the look at g_wanted: SetHooked(false) clears it first
    // and DrainDraws then waits for every draw that saw it set.
    g_drawing.fetch_add(1);
    nested_ = g_tls != TLS_OUT_OF_INDEXES && ::TlsGetValue(g_tls) != nullptr;
    active_ = g_wanted.load() && !nested_;
    if (active_ && g_tls != TLS_OUT_OF_INDEXES) ::TlsSetValue(g_tls, reinterpret_cast<void*>(1));
}

DrawGuard::~DrawGuard() {
    if (active_ && g_tls != TLS_OUT_OF_INDEXES) ::TlsSetValue(g_tls, nullptr);
    g_drawing.fetch_sub(1);
}

void HookTableAttach() { g_tls = ::TlsAlloc(); }

void HookTableDetach() {
    // Reached on FreeLibrary only with every entry written back and no hook
    // running (a release that could not do that pinned the module); at
    // process exit the hooks no longer run.
    if (g_tls != TLS_OUT_OF_INDEXES) ::TlsFree(g_tls);
    g_tls = TLS_OUT_OF_INDEXES;
}

}  // namespace sample

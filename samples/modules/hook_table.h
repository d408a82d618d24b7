// The sample draw modules' method-table hooks, shared by the Direct3D 9 and
// Direct3D 11 modules: which entries are hooked, what each held before, and
// the rules that keep a game alive whatever a host or another hooker does.
//
// - An entry is one pointer in a method table of the runtime (d3d9.dll,
//   dxgi.dll). Each distinct entry is hooked once, however many device kinds
//   share it.
// - The module can be unloaded and loaded again (an author's reload): a
//   release writes every entry back and then waits until no render thread is
//   inside a hook, the call on to the original included, so that no frame
//   returns into an unmapped module.
// - A release that leaves an entry in (another program hooked the same entry
//   after us and calls our function as its "original" for as long as it
//   lives, or the write failed) pins the module: from then on it is never
//   unmapped, whatever FreeLibrary calls follow.
// - Unhooking writes an entry back only while it still holds our hook. When
//   another hook sits on top, the entry stays as it is and our hook becomes a
//   pass-through: it draws nothing and calls on.
// - Hooking again never overwrites an entry that holds someone else's hook on
//   top of ours.
#pragma once

#include <windows.h>

namespace sample {

// Adds a method-table entry to hook with `hook`; the same entry found again
// (devices of several kinds sharing one table) is kept once. False when the
// table is full. Called by the thread that finds the entries, before
// SetHooked.
bool AddHookEntry(void** slot, void* hook, const char* what);
// Whether any entry is known yet.
bool HookEntriesKnown();
// The function to call on for an object whose method-table entry is `slot`
// (the object's own table plus the method's index): what the entry held
// before our hook went in. Null for an entry that is not ours.
// A hook called for an object whose table is not one we patched (another
// program copied the table, our pointer with it) gets the original of the
// first entry with the same hook.
void* OriginalFor(void* const* slot, void* hook);

struct HookOutcome {
    int hooked = 0;     // entries that hold our hook (at the top or under another)
    int restored = 0;   // entries written back by this call
    int covered = 0;    // entries left alone: another hook sits on top of ours
    int failed = 0;     // entries that could not be written
};
// want: our hook into every known entry that does not have it; not want: the
// original back into every entry whose top is still our hook. Sets what the
// hooks do (draw or only call on) first. Takes a lock only this module's
// calls hold, briefly: not for the loader lock.
HookOutcome SetHooked(bool want);
// Only records the wish (what the hooks do, and what ApplyWanted does).
void SetWanted(bool want);
// The same for the latest wish, read under the lock: the thread that found
// the entries applies what was asked last, even if a release came meanwhile.
HookOutcome ApplyWanted();
// Waits, at most `ms` milliseconds, until no hook is drawing. True when none is.
bool DrainDraws(DWORD ms);
// Waits, at most `ms` milliseconds, until no thread is inside a hook. True
// when none is.
bool DrainCalls(DWORD ms);
// Keeps the module mapped until the process ends. False when it cannot.
bool PinModule();

// Held by a hook for the whole call, its call on to the original included:
// the first thing a hook makes and the last it drops.
class HookCall {
public:
    HookCall();
    ~HookCall();
    HookCall(const HookCall&) = delete;
    HookCall& operator=(const HookCall&) = delete;
};

// Held by a hook around its drawing. Active() is false when the overlay is not
// wanted, or when this thread is already drawing (a runtime whose Present
// calls another hooked Present draws once).
class DrawGuard {
public:
    DrawGuard();
    ~DrawGuard();
    DrawGuard(const DrawGuard&) = delete;
    DrawGuard& operator=(const DrawGuard&) = delete;
    bool Active() const { return active_; }

private:
    bool active_ = false;
    bool nested_ = false;
};

// DllMain's part: the per-thread "drawing" mark.
void HookTableAttach();
void HookTableDetach();

}  // namespace sample

// What the draw module's exports ask of its hooks, the same for Direct3D 9
// and 11. The entries are found through temporary Direct3D objects, which
// must not be created under the loader lock (the runtime starts and waits
// for threads of its own): that is done on a short-lived thread of the
// module's, which the loader-lock caller starts and never waits for.
#pragma once

namespace sample {

// Finds the method-table entries to hook (AddHookEntry) with temporary
// objects of the runtime; logs why when it finds none. Runs on the finder
// thread.
using FindEntriesFn = void (*)();

// Wants the hooks in. With may_wait, and the entries already known, patches
// them on this thread. Otherwise starts the thread that finds the entries
// (once) and patches them, and returns at once: the form for the loader lock.
void HookWanted(bool may_wait, FindEntriesFn find);
// Wants the hooks out: writes back every entry still at the top of its
// chain, waits (at most 20 seconds) for a finder thread still at work to end,
// so that no reference of the module's own outlives the release, then (at
// most 5 seconds) for a frame being drawn. 1 when nothing of ours is left in
// any entry, no finder thread is left and no thread is inside a hook (the
// module may be unloaded then); 0 when an entry could not be restored (the
// hook stays, as a pass-through, and the module is pinned) or a wait ran
// out. Not for the loader lock.
int HookUnwanted();

}  // namespace sample

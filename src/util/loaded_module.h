#pragma once

#include <windows.h>

namespace korv {

// Marks the constructing thread as the one that holds the loader lock, for as
// long as the object lives: it is made at the top of process attach, which
// runs inside DllMain. While the mark stands, find_loaded_module may read the
// process's module list directly on that thread: nobody else can add or
// remove a module while the lock is held. Scopes nest on one thread (the
// inner one restores the outer mark).
class AttachScope {
public:
    AttachScope();
    ~AttachScope();
    AttachScope(const AttachScope&) = delete;
    AttachScope& operator=(const AttachScope&) = delete;

private:
    DWORD previous_;
};

// The result of GetModuleHandleA(name), always. Under Wine a lookup of a
// module that is not loaded searches the DLL path on disk and costs about a
// millisecond, and the loader's whole start runs under the loader lock with
// the game frozen. So on the thread an AttachScope marked, a plain module
// file name that no loaded module bears is answered as a miss (null, last
// error ERROR_MOD_NOT_FOUND) without that search. Everything else, and every
// hit, goes through GetModuleHandleA itself.
HMODULE find_loaded_module(const char* name);

}  // namespace korv

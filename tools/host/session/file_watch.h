// What --watch looks at: the installation's module and configuration files,
// or with --watch-from a build's output folder. A build writes a file in
// pieces, may delete it first and may hold it open without sharing while it
// writes; a change counts only once it has settled, so one build gives one
// reload, after its last write.
//
// Windows maps a module the game has loaded: writing over that file fails
// with a sharing violation, and so does replacing it. CopyIn is therefore
// called while the modules are out of the game, and copies to a temporary
// name beside the target first, so that a failed copy leaves the installed
// file whole; the rename over the target is the last step.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace korvhost {

class FileWatch {
public:
    // A build's linker writes the image, then may patch its header and
    // checksum or sign it within a few hundred milliseconds; 750 ms of
    // neither size nor time changing outlasts that and still keeps the
    // loop under a second after the last write.
    static constexpr unsigned kDefaultSettleMs = 750;
    // `now` gives milliseconds from any fixed point; empty: GetTickCount64.
    explicit FileWatch(unsigned settle_ms = kDefaultSettleMs, std::function<ULONGLONG()> now = {});

    // Watches `installed` (full paths: the modules the start brought, daz_config.ini, the game
    // configuration). With `from_folder` non-empty, watches instead the files of that folder whose
    // names are those of `installed` modules (a build's output), and CopyIn copies them over.
    void Reset(const std::vector<std::wstring>& installed, const std::wstring& from_folder);
    // Polled from the session's thread every ~100 ms; never blocks. True once a change has settled
    // (size and time unchanged for the settle time, and the file opens for reading); `changed` gets the
    // installed paths the change is for. Each settled change is reported once.
    bool Settled(std::vector<std::wstring>* changed);
    // --watch-from only: copies the changed build outputs over the installed files (called while
    // the modules are out of the game). False with *problem set (nothing half-copied: copy to a
    // temporary name beside the target, then replace).
    bool CopyIn(const std::vector<std::wstring>& changed, std::string* problem);
    bool copies() const;  // --watch-from given

private:
    // What one poll saw of a file; `exists` false when it was not there.
    struct Look {
        bool exists = false;
        ULONGLONG size = 0;
        FILETIME written{};
    };
    struct Entry {
        std::wstring installed;  // the path reported and copied over
        std::wstring source;     // the path looked at (the build output with --watch-from)
        Look seen;               // the last look
        Look reported;           // the state last reported (or the baseline)
        ULONGLONG since = 0;     // when `seen` last changed
    };

    static Look LookAt(const std::wstring& path);
    static bool Same(const Look& a, const Look& b);
    ULONGLONG Now() const;

    unsigned settle_ms_;
    std::function<ULONGLONG()> now_;
    std::vector<Entry> entries_;
    bool copies_ = false;
};

}  // namespace korvhost

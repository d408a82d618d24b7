// The watch is a poll of a dozen files' size and time: cheap, and it sees
// the same on Windows and under Wine, where change notifications on a folder
// a build writes into are not always delivered.
#include "session/file_watch.h"

#include <utility>

#include "base/paths.h"
#include "base/text.h"

namespace korvhost {
namespace {

// Configuration files are edited where they are; only modules come from a
// build's output folder.
bool IsModule(const std::wstring& path) {
    const std::wstring name = LowerW(FileName(path));
    return !(name.size() >= 4 && name.compare(name.size() - 4, 4, L".ini") == 0);
}

// The name the copy is written under before it replaces the target: beside
// it, so that the replacing rename stays on one volume.
std::wstring TemporaryBeside(const std::wstring& target) { return target + L".korvhost-new"; }

}  // namespace

FileWatch::FileWatch(unsigned settle_ms, std::function<ULONGLONG()> now)
    : settle_ms_(settle_ms), now_(std::move(now)) {}

FileWatch::Look FileWatch::LookAt(const std::wstring& path) {
    Look look;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        look.exists = true;
        look.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        look.written = data.ftLastWriteTime;
    }
    return look;
}

bool FileWatch::Same(const Look& a, const Look& b) {
    if (a.exists != b.exists) return false;
    return !a.exists || (a.size == b.size && a.written.dwLowDateTime == b.written.dwLowDateTime &&
                         a.written.dwHighDateTime == b.written.dwHighDateTime);
}

ULONGLONG FileWatch::Now() const { return now_ ? now_() : ::GetTickCount64(); }

bool FileWatch::copies() const { return copies_; }

void FileWatch::Reset(const std::vector<std::wstring>& installed, const std::wstring& from_folder) {
    entries_.clear();
    copies_ = !from_folder.empty();
    std::wstring folder = from_folder;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    const ULONGLONG now = Now();
    for (const std::wstring& path : installed) {
        Entry e;
        e.installed = path;
        e.source = copies_ && IsModule(path) ? folder + L"\\" + FileName(path) : path;
        bool known = false;
        for (const Entry& other : entries_) known = known || SamePath(other.installed, path);
        if (known) continue;
        e.seen = LookAt(e.source);
        // What is there now is the baseline: only what changes after it counts.
        e.reported = e.seen;
        e.since = now;
        entries_.push_back(std::move(e));
    }
}

bool FileWatch::Settled(std::vector<std::wstring>* changed) {
    const ULONGLONG now = Now();
    bool pending = false;  // a change still in progress holds back the others
    std::vector<Entry*> ready;
    for (Entry& e : entries_) {
        const Look look = LookAt(e.source);
        if (!Same(look, e.seen)) {
            e.seen = look;
            e.since = now;
        }
        if (Same(e.seen, e.reported)) continue;
        const bool quiet = now - e.since >= settle_ms_;
        // A file that went and stayed away is not a change to act on (there
        // is nothing to load); it counts again when it comes back.
        if (!e.seen.exists) {
            pending = pending || !quiet;
            continue;
        }
        // A build that still writes may hold the file open without sharing.
        if (!quiet || !OpensForReading(e.source)) {
            pending = true;
            continue;
        }
        ready.push_back(&e);
    }
    // One build writes several modules: they go in together, once the last is done.
    if (pending || ready.empty()) return false;
    for (Entry* e : ready) {
        e->reported = e->seen;
        if (changed != nullptr) changed->push_back(e->installed);
    }
    return true;
}

bool FileWatch::CopyIn(const std::vector<std::wstring>& changed, std::string* problem) {
    std::vector<const Entry*> copy;
    for (const std::wstring& path : changed) {
        for (const Entry& e : entries_) {
            if (SamePath(e.installed, path) && !SamePath(e.source, e.installed)) copy.push_back(&e);
        }
    }
    auto fail = [problem](std::string text) {
        if (problem != nullptr) *problem = std::move(text);
        return false;
    };
    // Every copy is made first, under a temporary name beside its target, so
    // that a failure here leaves every installed file as it was.
    std::vector<std::wstring> made;
    for (const Entry* e : copy) {
        const std::wstring temp = TemporaryBeside(e->installed);
        if (!::CopyFileW(e->source.c_str(), temp.c_str(), FALSE)) {
            const DWORD error = ::GetLastError();
            ::DeleteFileW(temp.c_str());
            for (const std::wstring& t : made) ::DeleteFileW(t.c_str());
            return fail("could not copy " + Narrow(e->source) + " to " + Narrow(temp) + ": " + ErrorText(error) +
                        "; the installed files are unchanged");
        }
        made.push_back(temp);
    }
    // Then each replaces its target by a rename: a reader never sees a
    // half-written module.
    std::string replaced;
    for (size_t i = 0; i < copy.size(); ++i) {
        if (::MoveFileExW(made[i].c_str(), copy[i]->installed.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        {
            replaced += (replaced.empty() ? "" : ", ") + Narrow(FileName(copy[i]->installed));
            continue;
        }
        const DWORD error = ::GetLastError();
        for (size_t k = i; k < made.size(); ++k) ::DeleteFileW(made[k].c_str());
        std::string text = "could not replace " + Narrow(copy[i]->installed) + ": " + ErrorText(error) +
                           "; it is unchanged";
        if (!replaced.empty()) text += " (already replaced: " + replaced + ")";
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            text += "; a module still loaded or held open by a process cannot be replaced";
        return fail(text);
    }
    return true;
}

}  // namespace korvhost

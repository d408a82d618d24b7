#include "pe/system_exports.h"

#include <map>
#include <utility>

#include "base/text.h"

namespace korvhost {

namespace {

constexpr std::size_t kMaxCached = 128;

struct Entry {
    ULONGLONG size = 0;
    FILETIME written{};
    SystemExports value;
};

// SRWLOCK: this GCC's Win32 thread model has no std::mutex.
SRWLOCK g_lock = SRWLOCK_INIT;
std::map<std::wstring, Entry>& Cache() {
    static std::map<std::wstring, Entry> cache;
    return cache;
}

class Exclusive {
public:
    Exclusive() { ::AcquireSRWLockExclusive(&g_lock); }
    ~Exclusive() { ::ReleaseSRWLockExclusive(&g_lock); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
};

}  // namespace

SystemExports CachedSystemExports(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const bool stat = ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
    const ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const std::wstring key = LowerW(path);
    if (stat) {
        Exclusive lock;
        const auto it = Cache().find(key);
        if (it != Cache().end() && it->second.size == size &&
            ::CompareFileTime(&it->second.written, &data.ftLastWriteTime) == 0)
            return it->second.value;
    }
    SystemExports value;
    PeImage image;
    auto exports = std::make_shared<PeExportTable>();
    value.readable = image.Load(path, &value.error) && ReadExports(image, exports.get(), &value.error);
    value.machine = image.machine();
    value.exports = std::move(exports);
    if (stat) {
        Exclusive lock;
        if (Cache().size() >= kMaxCached) Cache().clear();
        Entry& e = Cache()[key];
        e.size = size;
        e.written = data.ftLastWriteTime;
        e.value = value;
    }
    return value;
}

}  // namespace korvhost

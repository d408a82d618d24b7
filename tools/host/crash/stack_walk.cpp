#include "crash/stack_walk.h"

#include <dbghelp.h>

#include <cstring>

#include "base/text.h"

namespace korvhost {

namespace {

// dbghelp keeps per-process state: one SymInitialize, one SymCleanup.
class SymbolSession {
public:
    SymbolSession(HANDLE process, const std::wstring& search_path) : process_(process) {
        // Exports and unwind tables only: symbol files are not needed for the
        // walk, and looking for them could take long. SYMOPT_PUBLICS_ONLY is
        // what keeps dbghelp from reading a module's own debug information:
        // Wine's ignores the loads' SLMFLAG_NO_SYMBOLS and parsed every
        // module's DWARF and CodeView data in korvhost's process, where its
        // 32-bit build faulted ("Got a page fault while loading symbols" on
        // every crash report) and once left korvhost's heap corrupt. Windows'
        // dbghelp reads no DWARF, so there the walk is the same either way.
        ::SymSetOptions((::SymGetOptions() & ~static_cast<DWORD>(SYMOPT_DEFERRED_LOADS)) | SYMOPT_NO_PROMPTS |
                        SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_PUBLICS_ONLY);
        // Not invading the process: under Wine that leaves the game's module
        // list unreadable by toolhelp afterwards. The caller's list is loaded
        // instead.
        ok_ = ::SymInitializeW(process_, search_path.c_str(), FALSE) != FALSE;
        if (!ok_) error_ = ::GetLastError();
    }
    ~SymbolSession() {
        if (ok_) ::SymCleanup(process_);
    }
    SymbolSession(const SymbolSession&) = delete;
    SymbolSession& operator=(const SymbolSession&) = delete;
    bool ok() const { return ok_; }
    DWORD error() const { return error_; }

private:
    HANDLE process_;
    bool ok_ = false;
    DWORD error_ = 0;
};

constexpr std::size_t kMaxStackCopy = 256 * 1024;
constexpr DWORD kNoSymbols = 0x4;  // SLMFLAG_NO_SYMBOLS, which MinGW's dbghelp.h lacks

struct WalkRead {
    HANDLE process;
    const StackCopy* stack;
};
const WalkRead* g_read = nullptr;  // StackWalk64's read routine has no context argument

BOOL CALLBACK ReadForWalk(HANDLE process, DWORD64 address, PVOID buffer, DWORD size, LPDWORD read) noexcept {
    try {
        const StackCopy* copy = g_read != nullptr ? g_read->stack : nullptr;
        if (copy != nullptr && address >= copy->base && address - copy->base <= copy->bytes.size() &&
            copy->bytes.size() - (address - copy->base) >= size) {
            std::memcpy(buffer, copy->bytes.data() + (address - copy->base), size);
            *read = size;
            return TRUE;
        }
        SIZE_T got = 0;
        const BOOL ok = ::ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)),
                                            buffer, size, &got);
        *read = static_cast<DWORD>(got);
        return ok;
    } catch (...) {
        return FALSE;
    }
}

std::uint64_t StackPointer(const CONTEXT& context) {
#if defined(__x86_64__) || defined(_M_X64)
    return context.Rsp;
#else
    return context.Esp;
#endif
}

}  // namespace

StackCopy CopyStack(HANDLE process, const CONTEXT& context) {
    StackCopy copy;
    const std::uint64_t sp = StackPointer(context);
    MEMORY_BASIC_INFORMATION info{};
    if (sp == 0 || ::VirtualQueryEx(process, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(sp)), &info,
                                    sizeof(info)) != sizeof(info) || info.State != MEM_COMMIT)
        return copy;
    const std::uint64_t end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    std::size_t size = end > sp ? static_cast<std::size_t>(end - sp) : 0;
    if (size > kMaxStackCopy) size = kMaxStackCopy;
    copy.bytes.resize(size);
    SIZE_T got = 0;
    ::ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(sp)), copy.bytes.data(),
                        size, &got);
    copy.bytes.resize(got);
    copy.base = sp;
    return copy;
}

std::vector<std::uint64_t> WalkStack(HANDLE process, HANDLE thread, const CONTEXT& context,
                                     const std::vector<WalkModule>& modules, const StackCopy& stack,
                                     const std::wstring& symbol_path, std::size_t max_frames, std::string* problem) {
    std::vector<std::uint64_t> frames;
    SymbolSession symbols(process, symbol_path);
    if (!symbols.ok()) {
        *problem = "dbghelp cannot start: " + ErrorText(symbols.error());
        return frames;
    }
    for (const auto& m : modules)
        ::SymLoadModuleExW(process, nullptr, m.path.c_str(), nullptr, m.base, m.size, nullptr, kNoSymbols);
    CONTEXT walk = context;  // StackWalk64 moves it frame by frame
    STACKFRAME64 frame{};
#if defined(__x86_64__) || defined(_M_X64)
    const DWORD machine = IMAGE_FILE_MACHINE_AMD64;
    frame.AddrPC.Offset = walk.Rip;
    frame.AddrFrame.Offset = walk.Rbp;
    frame.AddrStack.Offset = walk.Rsp;
#else
    const DWORD machine = IMAGE_FILE_MACHINE_I386;
    frame.AddrPC.Offset = walk.Eip;
    frame.AddrFrame.Offset = walk.Ebp;
    frame.AddrStack.Offset = walk.Esp;
#endif
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Mode = AddrModeFlat;
    const WalkRead read{process, &stack};
    g_read = &read;
    while (frames.size() < max_frames) {
        if (!::StackWalk64(machine, process, thread, &frame, &walk, ReadForWalk, ::SymFunctionTableAccess64,
                           ::SymGetModuleBase64, nullptr))
            break;
        if (frame.AddrPC.Offset == 0) break;
        // A walk that stops moving would repeat one frame for good.
        if (!frames.empty() && frames.back() == frame.AddrPC.Offset && frame.AddrStack.Offset == 0) break;
        frames.push_back(frame.AddrPC.Offset);
    }
    g_read = nullptr;
    if (frames.empty()) *problem = "dbghelp could not walk the stack: " + ErrorText(::GetLastError());
    return frames;
}

std::wstring LocalSymbolPath(const std::vector<WalkModule>& modules, const std::wstring& loader_folder) {
    std::vector<std::wstring> folders;
    auto add = [&](const std::wstring& folder) {
        if (folder.empty() || folder.find(L';') != std::wstring::npos) return;
        for (const auto& f : folders)
            if (::CompareStringOrdinal(f.c_str(), -1, folder.c_str(), -1, TRUE) == CSTR_EQUAL) return;
        folders.push_back(folder);
    };
    add(loader_folder);
    for (const auto& m : modules) {
        const auto slash = m.path.find_last_of(L"\\/");
        if (slash != std::wstring::npos) add(m.path.substr(0, slash));
    }
    std::wstring path;
    for (const auto& f : folders) path += (path.empty() ? L"" : L";") + f;
    // An empty path would be taken as no path at all.
    return path.empty() ? L"." : path;
}

namespace {

const WalkModule* ModuleAt(const std::vector<WalkModule>& modules, std::uint64_t address) {
    for (const auto& m : modules)
        if (address >= m.base && address - m.base < m.size) return &m;
    return nullptr;
}

// The bytes before `address` end with a call: E8 rel32, or FF /2 (through a
// register or memory, with or without a displacement, REX prefix or not).
bool AfterCall(HANDLE process, std::uint64_t address) {
    unsigned char before[8] = {};
    SIZE_T got = 0;
    if (!::ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address - 8)), before,
                             sizeof(before), &got) ||
        got != sizeof(before))
        return false;
    if (before[8 - 5] == 0xE8) return true;
    for (const int back : {2, 3, 4, 6, 7}) {
        const unsigned char op = before[8 - back];
        const unsigned char modrm = before[8 - back + 1];
        if (op == 0xFF && ((modrm >> 3) & 7) == 2) return true;
    }
    return false;
}

}  // namespace

std::vector<std::uint64_t> ScanStack(HANDLE process, const StackCopy& stack, const std::vector<WalkModule>& modules,
                                     std::size_t max_frames) {
    std::vector<std::uint64_t> found;
    constexpr std::size_t kSlot = sizeof(void*);  // the game's machine is korvhost's
    for (std::size_t at = 0; at + kSlot <= stack.bytes.size() && found.size() < max_frames; at += kSlot) {
        std::uintptr_t value = 0;
        std::memcpy(&value, stack.bytes.data() + at, kSlot);
        const WalkModule* m = ModuleAt(modules, value);
        if (m == nullptr || value - m->base < 8 || !AfterCall(process, value)) continue;
        found.push_back(value);
    }
    return found;
}

}  // namespace korvhost

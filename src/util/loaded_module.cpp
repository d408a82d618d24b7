#include "util/loaded_module.h"

#include <winternl.h>

#include <atomic>
#include <cstddef>

#include "util/ascii.h"

namespace korv {

namespace {

// Id of the thread an AttachScope marked; 0 (never a thread id) when none.
std::atomic<DWORD> g_attach_thread{0};

// Longer names, and longer module lists, are left to the real lookup.
constexpr size_t kMaxName = 512;
constexpr size_t kMaxEntries = 65536;

bool starts_with_nocase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (ascii_lower(static_cast<unsigned char>(*text)) != ascii_lower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

// A bare module file name whose lookup can only mean "a loaded module with
// this base name": no path, no short-name or wildcard form, no name the
// loader completes (no extension) or trims (trailing dot or space), no
// API-set name (redirected to another module), and ASCII only, so that the
// ANSI-to-Unicode conversion cannot change it. Returns its length, 0 when it
// is not such a name.
size_t plain_name_length(const char* name) {
    size_t n = 0;
    bool has_extension = false;
    for (; name[n] != '\0'; ++n) {
        if (n >= kMaxName) return 0;
        const unsigned char c = static_cast<unsigned char>(name[n]);
        if (c < 0x20 || c > 0x7E) return 0;
        switch (c) {
            case '\\': case '/': case ':': case '~': case '*': case '?':
            case '<': case '>': case '|': case '"':
                return 0;
            default:
                break;
        }
        if (c == '.' && n > 0) has_extension = true;
    }
    if (n == 0 || !has_extension) return 0;
    if (name[0] == ' ' || name[n - 1] == ' ' || name[n - 1] == '.') return 0;
    if (starts_with_nocase(name, "api-") || starts_with_nocase(name, "ext-")) return 0;
    return n;
}

// Could the loader take a module with this base name for `name`? It compares
// without regard to case, with Unicode case folding: a non-ASCII character
// may fold onto an ASCII one, so such a base name of the same length is a
// possible match.
bool may_be_named(const wchar_t* base, size_t base_len, const char* name, size_t name_len) {
    if (base_len != name_len) return false;
    for (size_t i = 0; i < base_len; ++i) {
        if (base[i] > 0x7F) return true;
    }
    for (size_t i = 0; i < base_len; ++i) {
        if (ascii_lower(base[i]) != ascii_lower(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

// GCC takes the segment-relative read inside NtCurrentTeb for an access to
// a small absolute address.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
const PEB* current_peb() { return NtCurrentTeb()->ProcessEnvironmentBlock; }
#pragma GCC diagnostic pop

// Walks the process's module list; true unless it proves that no module
// could be the one named. Only safe while this thread holds the loader lock.
bool may_be_loaded(const char* name, size_t name_len) {
    const PEB* peb = current_peb();
    if (peb == nullptr || peb->Ldr == nullptr) return true;
    const LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
    size_t count = 0;
    for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
        if (link == nullptr || ++count > kMaxEntries) return true;
        const LDR_DATA_TABLE_ENTRY* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
        const UNICODE_STRING& full = entry->FullDllName;
        const size_t full_len = full.Length / sizeof(wchar_t);
        if (full_len == 0) continue;
        if (full.Buffer == nullptr) return true;
        size_t start = full_len;
        while (start > 0 && full.Buffer[start - 1] != L'\\' && full.Buffer[start - 1] != L'/') --start;
        if (may_be_named(full.Buffer + start, full_len - start, name, name_len)) return true;
    }
    return false;
}

}  // namespace

AttachScope::AttachScope() : previous_(g_attach_thread.exchange(::GetCurrentThreadId())) {}

AttachScope::~AttachScope() { g_attach_thread.store(previous_); }

HMODULE find_loaded_module(const char* name) {
    if (name != nullptr && g_attach_thread.load() == ::GetCurrentThreadId()) {
        const size_t name_len = plain_name_length(name);
        if (name_len != 0 && !may_be_loaded(name, name_len)) {
            ::SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    return ::GetModuleHandleA(name);
}

}  // namespace korv

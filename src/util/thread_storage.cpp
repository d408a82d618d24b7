// Thread-local storage for this DLL's own copy of the C++ runtime.
//
// GCC on Windows reaches every `thread_local` object (the runtime's own too:
// each thread's exception state, which every stream write asks for) through
// __emutls_get_address. libgcc's version takes a TLS index from the process at
// its first call and never gives it back, and it frees no thread's block. A
// DLL that carries the runtime statically, loaded and freed again and again in
// one game, so took one more index at each start; after about a thousand
// (Windows has 1088) TlsAlloc failed and libgcc called abort(), which ended
// the game.
//
// This is the same interface (GCC emits the calls; the linker takes this
// definition before libgcc's archive), with two differences:
//   - the index and every thread's block are given back when the DLL unloads,
//     after the last of its atexit work;
//   - when the process has no TLS index left, the blocks are found by thread
//     id instead, so the DLL still works rather than ending the game.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/cxx_runtime.h"

namespace {

// GCC's control object for one thread_local variable (libgcc's emutls.c).
struct EmutlsObject {
    std::uintptr_t size;
    std::uintptr_t align;
    union {
        std::uintptr_t offset;  // 1-based slot, 0 until first use
        void* ptr;
    } loc;
    void* templ;  // initial bytes, or null for zeros
};

// One thread's variables, by slot; every block is on one list so that the
// DLL's unload can free the blocks of threads that are still running or
// ended without a thread detach.
struct Block {
    Block* next;
    DWORD thread;
    std::uintptr_t count;
    void* slots[1];
};

SRWLOCK g_lock = SRWLOCK_INIT;
DWORD g_key = TLS_OUT_OF_INDEXES;
bool g_key_tried = false;
std::uintptr_t g_slots = 0;
Block* g_blocks = nullptr;

std::size_t BlockBytes(std::uintptr_t count) {
    return offsetof(Block, slots) + static_cast<std::size_t>(count) * sizeof(void*);
}

// The variable's storage: its bytes, preceded by the pointer to free.
void* NewVariable(const EmutlsObject& obj) {
    const std::uintptr_t align = obj.align > sizeof(void*) ? obj.align : sizeof(void*);
    void* raw = std::malloc(static_cast<std::size_t>(obj.size + sizeof(void*) + align - 1));
    if (raw == nullptr) return nullptr;
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + align - 1) & ~(align - 1);
    void* at = reinterpret_cast<void*>(start);
    static_cast<void**>(at)[-1] = raw;
    if (obj.templ != nullptr) {
        std::memcpy(at, obj.templ, static_cast<std::size_t>(obj.size));
    } else {
        std::memset(at, 0, static_cast<std::size_t>(obj.size));
    }
    return at;
}

void FreeBlock(Block* block) {
    for (std::uintptr_t i = 0; i < block->count; ++i)
        if (block->slots[i] != nullptr) std::free(static_cast<void**>(block->slots[i])[-1]);
    std::free(block);
}

// Under g_lock.
Block* FindByThread(DWORD thread) {
    for (Block* b = g_blocks; b != nullptr; b = b->next)
        if (b->thread == thread) return b;
    return nullptr;
}

// Under g_lock: `old` (or nothing) replaced on the list by a block of at
// least `count` slots holding its variables.
Block* Grow(Block* old, std::uintptr_t count) {
    const std::uintptr_t want = count + 16;
    auto* block = static_cast<Block*>(std::calloc(1, BlockBytes(want)));
    if (block == nullptr) return nullptr;
    block->thread = ::GetCurrentThreadId();
    block->count = want;
    Block** link = &g_blocks;
    if (old != nullptr) {
        std::memcpy(block->slots, old->slots, static_cast<std::size_t>(old->count) * sizeof(void*));
        while (*link != old) link = &(*link)->next;
        *link = old->next;
        std::free(old);
    }
    block->next = g_blocks;
    g_blocks = block;
    return block;
}

}  // namespace

// Declared as GCC declares its built-ins (an untyped object): in GNU mode
// (-std=gnu++17, the default a module's project gets) another parameter type
// is an error.
extern "C" {

void* __emutls_get_address(void* object);
void __emutls_register_common(void* object, std::uintptr_t size, std::uintptr_t align, void* templ);

void* __emutls_get_address(void* object) {
    EmutlsObject* obj = static_cast<EmutlsObject*>(object);
    std::uintptr_t offset = __atomic_load_n(&obj->loc.offset, __ATOMIC_ACQUIRE);
    if (offset == 0 || !__atomic_load_n(&g_key_tried, __ATOMIC_ACQUIRE)) {
        ::AcquireSRWLockExclusive(&g_lock);
        if (obj->loc.offset == 0) __atomic_store_n(&obj->loc.offset, ++g_slots, __ATOMIC_RELEASE);
        offset = obj->loc.offset;
        if (!g_key_tried) {
            g_key = ::TlsAlloc();
            __atomic_store_n(&g_key_tried, true, __ATOMIC_RELEASE);
        }
        ::ReleaseSRWLockExclusive(&g_lock);
    }
    // TlsGetValue keeps the thread's last error only when it succeeds; the
    // runtime's callers may be in the middle of reporting one.
    const DWORD error = ::GetLastError();
    Block* block = nullptr;
    if (g_key != TLS_OUT_OF_INDEXES) {
        block = static_cast<Block*>(::TlsGetValue(g_key));
    } else {
        ::AcquireSRWLockShared(&g_lock);
        block = FindByThread(::GetCurrentThreadId());
        ::ReleaseSRWLockShared(&g_lock);
    }
    if (block == nullptr || block->count < offset) {
        ::AcquireSRWLockExclusive(&g_lock);
        block = Grow(block, offset);
        ::ReleaseSRWLockExclusive(&g_lock);
        if (block == nullptr) std::abort();  // as libgcc: no memory for even one block
        if (g_key != TLS_OUT_OF_INDEXES) ::TlsSetValue(g_key, block);
    }
    void*& slot = block->slots[offset - 1];
    if (slot == nullptr) {
        slot = NewVariable(*obj);
        if (slot == nullptr) std::abort();
    }
    ::SetLastError(error);
    return slot;
}

void __emutls_register_common(void* object, std::uintptr_t size, std::uintptr_t align, void* templ) {
    EmutlsObject* obj = static_cast<EmutlsObject*>(object);
    if (obj->size < size) {
        obj->size = size;
        obj->templ = nullptr;
    }
    if (obj->align < align) obj->align = align;
    if (templ != nullptr && size == obj->size) obj->templ = templ;
}

}  // extern "C"

namespace korv {

void release_thread_storage_of_this_thread() noexcept {
    ::AcquireSRWLockExclusive(&g_lock);
    Block* block = g_key != TLS_OUT_OF_INDEXES ? static_cast<Block*>(::TlsGetValue(g_key))
                                               : FindByThread(::GetCurrentThreadId());
    if (block != nullptr) {
        Block** link = &g_blocks;
        while (*link != nullptr && *link != block) link = &(*link)->next;
        if (*link == block) *link = block->next;
        FreeBlock(block);
        if (g_key != TLS_OUT_OF_INDEXES) ::TlsSetValue(g_key, nullptr);
    }
    ::ReleaseSRWLockExclusive(&g_lock);
}

}  // namespace korv

namespace {

// Every thread's block and the index, once nothing of the DLL runs any more.
void ReleaseAll() noexcept {
    try {
        // At process exit a thread ended by the system may have held the
        // lock: then the memory goes with the process anyway.
        if (!::TryAcquireSRWLockExclusive(&g_lock)) return;
        while (g_blocks != nullptr) {
            Block* next = g_blocks->next;
            FreeBlock(g_blocks);
            g_blocks = next;
        }
        if (g_key != TLS_OUT_OF_INDEXES) ::TlsFree(g_key);
        g_key = TLS_OUT_OF_INDEXES;
        __atomic_store_n(&g_key_tried, false, __ATOMIC_RELEASE);
        ::ReleaseSRWLockExclusive(&g_lock);
    } catch (...) {
    }
}

// The DLL's atexit list runs last-registered first when the DLL is unloaded:
// registered before any other constructor of the DLL, the release runs after
// every destructor of the runtime and of the DLL's own statics.
__attribute__((constructor(101))) void RegisterRelease() { std::atexit(ReleaseAll); }

}  // namespace

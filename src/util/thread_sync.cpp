// The locks of this DLL's own copy of the C++ runtime, without kernel objects.
//
// The runtime's internal mutexes (the reserve for throwing without memory,
// the locale's, the streams') go through libgcc's __gthr_win32_* functions,
// which give each mutex a semaphore at its initialisation. Several of those
// mutexes are never destroyed, so a DLL that carries the runtime statically
// left one open semaphore handle in the game per load: a host that places the
// loader again and again filled the process with them.
//
// These are the same functions (the linker takes them before libgcc's
// archive) with the same structures, but a mutex is a word changed with
// interlocked operations: nothing to leak, and nothing to close. The runtime
// holds these locks only for a few instructions and they are hardly ever
// contended; a waiter spins briefly, then yields, then sleeps.
#include <windows.h>

#include <cerrno>

namespace {

// GCC's structures (gthr-win32.h): counter is -1 when the mutex is free.
struct GthrOnce {
    int done;
    long started;
};
struct GthrMutex {
    long counter;
    void* sema;
};
struct GthrRecursiveMutex {
    long counter;
    long depth;
    unsigned long owner;
    void* sema;
};

bool TryTake(long* counter) { return ::InterlockedCompareExchange(counter, 0, -1) == -1; }

void Take(long* counter) {
    for (unsigned spins = 0; !TryTake(counter); ++spins) {
        if (spins < 64) {
            YieldProcessor();
        } else if (spins < 128) {
            ::SwitchToThread();
        } else {
            ::Sleep(1);
        }
    }
}

void Give(long* counter) { ::InterlockedExchange(counter, -1); }

}  // namespace

extern "C" {

// The C runtime's list of TLS keys whose destructors it runs at a thread's end.
int __mingwthr_key_dtor(unsigned long key, void (*dtor)(void*));
int __mingwthr_remove_key_dtor(unsigned long key);

int __gthr_win32_once(GthrOnce* once, void (*func)());
int __gthr_win32_key_create(unsigned long* key, void (*dtor)(void*));
int __gthr_win32_key_delete(unsigned long key);
void* __gthr_win32_getspecific(unsigned long key);
int __gthr_win32_setspecific(unsigned long key, const void* ptr);
void __gthr_win32_mutex_init_function(GthrMutex* mutex);
void __gthr_win32_mutex_destroy(GthrMutex* mutex);
int __gthr_win32_mutex_lock(GthrMutex* mutex);
int __gthr_win32_mutex_trylock(GthrMutex* mutex);
int __gthr_win32_mutex_unlock(GthrMutex* mutex);
void __gthr_win32_recursive_mutex_init_function(GthrRecursiveMutex* mutex);
int __gthr_win32_recursive_mutex_lock(GthrRecursiveMutex* mutex);
int __gthr_win32_recursive_mutex_trylock(GthrRecursiveMutex* mutex);
int __gthr_win32_recursive_mutex_unlock(GthrRecursiveMutex* mutex);
int __gthr_win32_recursive_mutex_destroy(GthrRecursiveMutex* mutex);

int __gthr_win32_once(GthrOnce* once, void (*func)()) {
    if (once == nullptr || func == nullptr) return EINVAL;
    if (!__atomic_load_n(&once->done, __ATOMIC_ACQUIRE)) {
        if (::InterlockedIncrement(&once->started) == 0) {
            func();
            __atomic_store_n(&once->done, TRUE, __ATOMIC_RELEASE);
        } else {
            while (!__atomic_load_n(&once->done, __ATOMIC_ACQUIRE)) ::Sleep(0);
        }
    }
    return 0;
}

// Keys stay what they were: a TLS index, and its destructor run by the C
// runtime at each thread's end.
int __gthr_win32_key_create(unsigned long* key, void (*dtor)(void*)) {
    const DWORD index = ::TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return static_cast<int>(::GetLastError());
    *key = index;
    return __mingwthr_key_dtor(index, dtor);
}

int __gthr_win32_key_delete(unsigned long key) {
    __mingwthr_remove_key_dtor(key);
    return ::TlsFree(key) ? 0 : static_cast<int>(::GetLastError());
}

void* __gthr_win32_getspecific(unsigned long key) {
    const DWORD error = ::GetLastError();
    void* value = ::TlsGetValue(key);
    ::SetLastError(error);
    return value;
}

int __gthr_win32_setspecific(unsigned long key, const void* ptr) {
    return ::TlsSetValue(key, const_cast<void*>(ptr)) ? 0 : static_cast<int>(::GetLastError());
}

void __gthr_win32_mutex_init_function(GthrMutex* mutex) {
    mutex->counter = -1;
    mutex->sema = nullptr;
}

void __gthr_win32_mutex_destroy(GthrMutex*) {}

int __gthr_win32_mutex_lock(GthrMutex* mutex) {
    Take(&mutex->counter);
    return 0;
}

int __gthr_win32_mutex_trylock(GthrMutex* mutex) { return TryTake(&mutex->counter) ? 0 : 1; }

int __gthr_win32_mutex_unlock(GthrMutex* mutex) {
    Give(&mutex->counter);
    return 0;
}

void __gthr_win32_recursive_mutex_init_function(GthrRecursiveMutex* mutex) {
    mutex->counter = -1;
    mutex->depth = 0;
    mutex->owner = 0;
    mutex->sema = nullptr;
}

int __gthr_win32_recursive_mutex_lock(GthrRecursiveMutex* mutex) {
    const DWORD me = ::GetCurrentThreadId();
    if (__atomic_load_n(&mutex->owner, __ATOMIC_ACQUIRE) == me) {
        ++mutex->depth;
        return 0;
    }
    Take(&mutex->counter);
    __atomic_store_n(&mutex->owner, me, __ATOMIC_RELEASE);
    mutex->depth = 1;
    return 0;
}

int __gthr_win32_recursive_mutex_trylock(GthrRecursiveMutex* mutex) {
    const DWORD me = ::GetCurrentThreadId();
    if (__atomic_load_n(&mutex->owner, __ATOMIC_ACQUIRE) == me) {
        ++mutex->depth;
        return 0;
    }
    if (!TryTake(&mutex->counter)) return 1;
    __atomic_store_n(&mutex->owner, me, __ATOMIC_RELEASE);
    mutex->depth = 1;
    return 0;
}

int __gthr_win32_recursive_mutex_unlock(GthrRecursiveMutex* mutex) {
    if (--mutex->depth == 0) {
        __atomic_store_n(&mutex->owner, 0UL, __ATOMIC_RELEASE);
        Give(&mutex->counter);
    }
    return 0;
}

int __gthr_win32_recursive_mutex_destroy(GthrRecursiveMutex*) { return 0; }

}  // extern "C"

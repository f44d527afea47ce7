/*
 * Replaces the malloc family, operator new and delete, and the pthread mutex and rwlock lock calls
 * with versions that report to note() and then pass on to the real function. note() counts only on
 * a thread whose depth a Scope has raised, and keeps the call stacks of the first few events. The
 * counters and stack slots are shared by all threads, while the depth and the recording flag are
 * per thread. A caller resets, runs code under a Scope, then reads counts() and prints the stacks.
 */
#include "RealtimeProbe.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C"
{
// glibc's own entry points. The replacements below must call these, since calling malloc or free
// would land in the replacements again.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace
{
// The values index the names table in printViolations(), so both must keep the same order.
enum Kind
{
    kAllocation,
    kFree,
    kLock
};

// initial-exec: reading the flag must never itself allocate (a dynamic TLS
// block would be allocated on first use).
__attribute__((tls_model("initial-exec"))) thread_local int insideDepth = 0;
// Per thread, so that one thread capturing a stack does not hide events on another.
__attribute__((tls_model("initial-exec"))) thread_local bool recording = false;

std::atomic<uint64_t> allocationCount{0};
std::atomic<uint64_t> freeCount{0};
std::atomic<uint64_t> lockCount{0};

constexpr int kKeptStacks = 6;
constexpr int kStackDepth = 24;
struct Stack
{
    Kind kind;
    int depth;
    void* frames[kStackDepth];
};
Stack stacks[kKeptStacks];
// Counts events rather than stored stacks, so it can pass kKeptStacks: after ten events it holds
// 10 while six stacks are kept.
std::atomic<int> stacksTaken{0};

void note(Kind kind)
{
    if (insideDepth == 0 || recording)
        return;
    auto& counter = kind == kAllocation ? allocationCount : kind == kFree ? freeCount : lockCount;
    counter.fetch_add(1, std::memory_order_relaxed);

    // The atomic increment hands each event its own slot, so two threads do not write the same
    // stack.
    const int slot = stacksTaken.fetch_add(1, std::memory_order_relaxed);
    if (slot < kKeptStacks)
    {
        // backtrace() was warmed up at start-up, so it does not allocate here;
        // the flag keeps anything it might do from being counted again.
        recording = true;
        stacks[slot].kind = kind;
        stacks[slot].depth = backtrace(stacks[slot].frames, kStackDepth);
        recording = false;
    }
}

// Resolved once at start-up; the fallback covers locks taken by other
// start-up code before that.
using LockFunction = int (*)(pthread_mutex_t*);
using RwLockFunction = int (*)(pthread_rwlock_t*);
LockFunction realMutexLock = nullptr;
LockFunction realMutexTrylock = nullptr;
RwLockFunction realRdlock = nullptr;
RwLockFunction realWrlock = nullptr;

template <typename F>
F resolve(const char* name)
{
    // RTLD_NEXT searches past this object, so it finds the library's function and not the
    // replacement of the same name below.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor(101))) void initialiseProbe()
{
    realMutexLock = resolve<LockFunction>("pthread_mutex_lock");
    realMutexTrylock = resolve<LockFunction>("pthread_mutex_trylock");
    realRdlock = resolve<RwLockFunction>("pthread_rwlock_rdlock");
    realWrlock = resolve<RwLockFunction>("pthread_rwlock_wrlock");
    // The first backtrace() call may load the unwinder library and allocate, so it is made here,
    // outside any scope.
    void* warm[4];
    (void) backtrace(warm, 4);
}

void* countedAlignedAlloc(size_t alignment, size_t size)
{
    note(kAllocation);
    return __libc_memalign(alignment, size);
}
} // namespace

namespace RealtimeProbe
{
// A depth rather than a flag lets scopes nest: with two open it is 2, and closing the inner one
// leaves 1, still inside. A Scope must end on the thread that created it, because the depth is
// thread-local.
Scope::Scope() { ++insideDepth; }
Scope::~Scope() { --insideDepth; }
bool isInside() { return insideDepth > 0; }

Counts counts()
{
    return {allocationCount.load(), freeCount.load(), lockCount.load()};
}

void resetCounts()
{
    allocationCount = 0;
    freeCount = 0;
    lockCount = 0;
    stacksTaken = 0;
}

// Call this once the scoped threads have finished, because a slot counts as taken before its
// frames are written.
void printViolations(std::FILE* out)
{
    const int kept = std::min(stacksTaken.load(), kKeptStacks);
    static const char* const names[] = {"allocation", "free", "lock"};
    for (int i = 0; i < kept; ++i)
    {
        std::fprintf(out, "--- %s inside the real-time scope:\n", names[stacks[i].kind]);
        // backtrace_symbols_fd() writes straight to the descriptor, so without the flush the
        // buffered headings would come out after their stacks.
        std::fflush(out);
        backtrace_symbols_fd(stacks[i].frames, stacks[i].depth, fileno(out));
    }
}
} // namespace RealtimeProbe

// ---- The C allocator ----
extern "C"
{
void* malloc(size_t size)
{
    note(kAllocation);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    note(kAllocation);
    return __libc_calloc(count, size);
}

// One call counts as one allocation whether the block grows, shrinks or moves; the release of an
// old block is not added to the frees.
void* realloc(void* pointer, size_t size)
{
    note(kAllocation);
    return __libc_realloc(pointer, size);
}

void free(void* pointer)
{
    if (pointer != nullptr)
        note(kFree);
    __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size) { return countedAlignedAlloc(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return countedAlignedAlloc(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size)
{
    // A power of two shares no bits with the number below it: 64 & 63 is 0, but 24 & 23 is 16 and
    // gives EINVAL. A rejected alignment is not counted, and *result stays untouched on either
    // error.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* pointer = countedAlignedAlloc(alignment, size);
    if (pointer == nullptr)
        return ENOMEM;
    *result = pointer;
    return 0;
}

// ---- Locks ----
int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
{
    note(kLock);
    if (realMutexLock == nullptr)
        realMutexLock = resolve<LockFunction>("pthread_mutex_lock");
    return realMutexLock(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept
{
    // The attempt is counted even when the mutex is busy and the lock is not obtained.
    note(kLock);
    if (realMutexTrylock == nullptr)
        realMutexTrylock = resolve<LockFunction>("pthread_mutex_trylock");
    return realMutexTrylock(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept
{
    note(kLock);
    if (realRdlock == nullptr)
        realRdlock = resolve<RwLockFunction>("pthread_rwlock_rdlock");
    return realRdlock(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept
{
    note(kLock);
    if (realWrlock == nullptr)
        realWrlock = resolve<RwLockFunction>("pthread_rwlock_wrlock");
    return realWrlock(lock);
}
}

// ---- C++ allocation: every replaceable form ----
namespace
{
void* countedNew(size_t size)
{
    note(kAllocation);
    // A zero size becomes 1 because operator new must return a non-null pointer. Going to
    // __libc_malloc directly counts the request once, not again in malloc.
    if (void* pointer = __libc_malloc(size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

void* countedNewAligned(size_t size, std::align_val_t alignment)
{
    note(kAllocation);
    if (void* pointer = __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

void countedDelete(void* pointer) noexcept
{
    if (pointer != nullptr)
        note(kFree);
    __libc_free(pointer);
}
} // namespace

void* operator new(size_t size) { return countedNew(size); }
void* operator new[](size_t size) { return countedNew(size); }
// Failure is reported as null here, so this form cannot go through countedNew(), which throws.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    note(kAllocation);
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    note(kAllocation);
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment) { return countedNewAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return countedNewAligned(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    note(kAllocation);
    return __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    note(kAllocation);
    return __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}

// All the delete forms share one path, because __libc_free takes blocks from both __libc_malloc
// and __libc_memalign and needs neither size nor alignment.
void operator delete(void* pointer) noexcept { countedDelete(pointer); }
void operator delete[](void* pointer) noexcept { countedDelete(pointer); }
void operator delete(void* pointer, size_t) noexcept { countedDelete(pointer); }
void operator delete[](void* pointer, size_t) noexcept { countedDelete(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { countedDelete(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { countedDelete(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { countedDelete(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { countedDelete(pointer); }
void operator delete(void* pointer, size_t, std::align_val_t) noexcept { countedDelete(pointer); }
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept { countedDelete(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete(pointer); }
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete(pointer); }

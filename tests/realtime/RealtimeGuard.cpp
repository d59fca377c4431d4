// Replacements of the C allocator, operator new/delete and the locking and sleeping calls. The
// allocator forwards to glibc's own entry points; the others to the next definition (dlsym).

#include "tests/realtime/RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// glibc's own allocator entry points, declared by hand. Finding the real malloc through dlsym
// instead would risk recursion, since dlsym may itself allocate and land back in the replacement.
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace rtguard {
namespace {
// Depth of open sections on this thread. Being thread-local, it lets other threads allocate and
// lock freely while one thread is watched.
thread_local int watching = 0;
// Also per thread: counts() must be called on the thread that ran the sections, or it returns
// another thread's tally.
thread_local Counts seen;

// Runs inside malloc and the lock calls, so it must not allocate or lock itself. For that reason
// first keeps just the pointer of the first offender, and what has to be a string that lives on,
// such as a literal.
inline void note(std::uint64_t Counts::*field, const char* what) {
    if (watching <= 0) return;
    ++(seen.*field);
    if (seen.first == nullptr) seen.first = what;
}

// Looks the real function up on first use and keeps it in the caller's static slot. RTLD_NEXT
// skips the definition here; an ordinary lookup could find the replacement again and make it call
// itself forever.
template <typename Fn>
Fn next(const char* name, Fn& slot) {
    if (slot == nullptr) slot = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    return slot;
}
}  // namespace

// A counter and not a flag, so closing an inner section leaves an outer one still watching.
Section::Section() { ++watching; }
Section::~Section() { --watching; }
Counts counts() { return seen; }
// Clears the calling thread's tally and leaves the section depth alone, so it can be called inside
// or outside a section.
void reset() { seen = Counts{}; }

}  // namespace rtguard

using rtguard::Counts;
using rtguard::note;

extern "C" {

void* malloc(size_t n) {
    note(&Counts::allocations, "malloc");
    return __libc_malloc(n);
}
void free(void* p) {
    // free(nullptr) does nothing, so it is not counted as an offence.
    if (p != nullptr) note(&Counts::frees, "free");
    __libc_free(p);
}
void* calloc(size_t count, size_t n) {
    note(&Counts::allocations, "calloc");
    return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
    // Counted as one allocation whether the block grows, shrinks or moves; a free done within
    // glibc's realloc does not show up under frees.
    note(&Counts::allocations, "realloc");
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
    note(&Counts::allocations, "memalign");
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    note(&Counts::allocations, "aligned_alloc");
    // Goes straight to the glibc entry point, not to memalign above, so one request is counted
    // once and under its own name.
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    note(&Counts::allocations, "posix_memalign");
    void* p = __libc_memalign(alignment, n);
    // Failure is reported through the return value, and *out is left untouched.
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    static int (*real)(pthread_mutex_t*) = nullptr;
    // Noted before forwarding, so a lock counts even when nobody else holds it and the call
    // returns at once.
    note(&Counts::locks, "pthread_mutex_lock");
    return rtguard::next("pthread_mutex_lock", real)(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
    static int (*real)(pthread_mutex_t*, const struct timespec*) = nullptr;
    note(&Counts::locks, "pthread_mutex_timedlock");
    return rtguard::next("pthread_mutex_timedlock", real)(m, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    static int (*real)(pthread_rwlock_t*) = nullptr;
    note(&Counts::locks, "pthread_rwlock_rdlock");
    return rtguard::next("pthread_rwlock_rdlock", real)(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    static int (*real)(pthread_rwlock_t*) = nullptr;
    note(&Counts::locks, "pthread_rwlock_wrlock");
    return rtguard::next("pthread_rwlock_wrlock", real)(l);
}

int nanosleep(const struct timespec* request, struct timespec* remain) {
    static int (*real)(const struct timespec*, struct timespec*) = nullptr;
    note(&Counts::sleeps, "nanosleep");
    return rtguard::next("nanosleep", real)(request, remain);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remain) {
    static int (*real)(clockid_t, int, const struct timespec*, struct timespec*) = nullptr;
    note(&Counts::sleeps, "clock_nanosleep");
    return rtguard::next("clock_nanosleep", real)(clock, flags, request, remain);
}
int usleep(useconds_t us) {
    static int (*real)(useconds_t) = nullptr;
    note(&Counts::sleeps, "usleep");
    return rtguard::next("usleep", real)(us);
}
unsigned int sleep(unsigned int seconds) {
    static unsigned int (*real)(unsigned int) = nullptr;
    note(&Counts::sleeps, "sleep");
    return rtguard::next("sleep", real)(seconds);
}

// Condition waits exist in two symbol versions; take the current one, as the callers do.
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    static int (*real)(pthread_cond_t*, pthread_mutex_t*) = nullptr;
    note(&Counts::waits, "pthread_cond_wait");
    // The version is named because a lookup by name alone may return the older symbol, which uses
    // the condition variable's memory differently from what callers compiled against the current
    // one expect.
    if (real == nullptr)
        real = reinterpret_cast<int (*)(pthread_cond_t*, pthread_mutex_t*)>(
            dlvsym(RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
    return real(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    static int (*real)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*) = nullptr;
    note(&Counts::waits, "pthread_cond_timedwait");
    if (real == nullptr)
        real = reinterpret_cast<int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)>(
            dlvsym(RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2"));
    return real(c, m, t);
}
// Looked up by plain name, like the locks. libstdc++ can use this call for timed waits on the
// steady clock.
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t) {
    static int (*real)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*) = nullptr;
    note(&Counts::waits, "pthread_cond_clockwait");
    return rtguard::next("pthread_cond_clockwait", real)(c, m, clock, t);
}

}  // extern "C"

// operator new and delete, every form, counted on their own and forwarded to the C allocator.
void* operator new(std::size_t n) {
    note(&Counts::allocations, "operator new");
    // Zero bytes become one, because operator new must return a non-null pointer even for an empty
    // request. Calling glibc directly also keeps malloc above from counting the same request
    // again.
    if (void* p = __libc_malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    note(&Counts::allocations, "operator new[]");
    if (void* p = __libc_malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    note(&Counts::allocations, "operator new");
    // The nothrow forms hand back null on failure instead of throwing.
    return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    note(&Counts::allocations, "operator new[]");
    return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    note(&Counts::allocations, "operator new aligned");
    // Memory from __libc_memalign may be released with __libc_free, which is why the aligned
    // deletes below can share the plain ones.
    if (void* p = __libc_memalign(std::size_t(a), n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    note(&Counts::allocations, "operator new[] aligned");
    if (void* p = __libc_memalign(std::size_t(a), n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (p != nullptr) note(&Counts::frees, "operator delete");
    __libc_free(p);
}
void operator delete[](void* p) noexcept {
    if (p != nullptr) note(&Counts::frees, "operator delete[]");
    __libc_free(p);
}
// The sized and aligned forms ignore the extra arguments and go through the plain form, which does
// the null check and counts the free once. Array forms forward to the array version so that first
// names the right operator.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete[](p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete[](p); }

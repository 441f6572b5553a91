/*
 * Replaces malloc, calloc, realloc, free and every operator new and delete form with wrappers that
 * call note() and then forward to glibc's __libc_* allocator. note() does nothing unless the
 * calling thread's armed flag is set through hostalloc::arm. When it is set, each call goes into
 * loaderTls if a dynamic-loader frame sits just above it on the stack, and into counted otherwise.
 * In sanitizer builds (HOSTALLOC_SANITIZED) the replacements are not compiled, available() returns
 * false, and both counters stay at zero.
 */
#include "AllocationCounter.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define HOSTALLOC_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define HOSTALLOC_SANITIZED 1
 #endif
#endif

namespace
{
// Totals shared by all threads. Each is bumped with relaxed ordering because readers only need the
// running sum, not any ordering with other memory.
std::atomic<long long> counted { 0 };
std::atomic<long long> loaderTls { 0 };
// Per thread, so arming one thread never counts another thread's allocations. Every new thread
// starts disarmed.
thread_local bool armed = false;
// ROMBEL_HOSTALLOC_TRACE=1 prints where each counted allocation comes from.
const bool trace = std::getenv ("ROMBEL_HOSTALLOC_TRACE") != nullptr;

// backtrace() loads its unwinder on first use, which allocates: do that now.
const int primeBacktrace = []
{
    void* frame[1];
    return backtrace (frame, 1);
}();

// glibc gives a dlopen'ed module its thread-local block on a thread's first
// access to it, from inside the dynamic loader: once per thread and module,
// whatever the module does afterwards.
bool calledByDynamicLoader() noexcept
{
    // Only the nearest frames are inspected. The loop starts at 1 to skip the innermost frame, so
    // a loader frame beyond the fourth captured frame is not recognised.
    void* frames[4];
    const auto n = backtrace (frames, 4);

    for (int i = 1; i < n; ++i)
    {
        Dl_info info {};

        // dladdr maps a return address to the shared object that contains it, and a path
        // containing "/ld-linux" identifies glibc's dynamic loader.
        if (dladdr (frames[i], &info) != 0 && info.dli_fname != nullptr && std::strstr (info.dli_fname, "/ld-linux") != nullptr)
            return true;
    }

    return false;
}

void printStack() noexcept
{
    void* frames[48];
    // backtrace_symbols_fd writes straight to the descriptor instead of returning an allocated
    // array, and the "--" line separates one stack from the next.
    backtrace_symbols_fd (frames, backtrace (frames, 48), STDERR_FILENO);
    [[maybe_unused]] const auto written = write (STDERR_FILENO, "--\n", 3);
}

inline void note() noexcept
{
    if (! armed)
        return;

    // Without this, the backtrace, dladdr and trace output below would re-enter note() and count
    // their own allocations. armed is restored once the bookkeeping is done.
    armed = false; // what follows may allocate

    if (calledByDynamicLoader())
    {
        loaderTls.fetch_add (1, std::memory_order_relaxed);
    }
    else
    {
        counted.fetch_add (1, std::memory_order_relaxed);

        if (trace)
            printStack();
    }

    armed = true;
}
} // namespace

namespace hostalloc
{
// Only affects the calling thread; ScopedArm in the header pairs arm(true) with arm(false).
void arm (bool on) noexcept { armed = on; }
long long count() noexcept { return counted.load(); }
long long loaderTlsCount() noexcept { return loaderTls.load(); }

#ifdef HOSTALLOC_SANITIZED
bool available() noexcept { return false; }
#else
bool available() noexcept { return true; }
#endif
} // namespace hostalloc

#ifndef HOSTALLOC_SANITIZED

// JUCE's HeapBlock and C libraries call malloc directly, so counting operator
// new alone would miss them. glibc exports its allocator under __libc_* names.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

// The count happens before forwarding, so failed allocations are counted too. The result and errno
// come unchanged from glibc.
void* malloc (size_t size)
{
    note();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    note();
    return __libc_calloc (count, size);
}

void* realloc (void* ptr, size_t size)
{
    note();
    return __libc_realloc (ptr, size);
}

void free (void* ptr)
{
    // free(nullptr) does nothing and is not counted. release() below follows the same rule.
    if (ptr != nullptr)
        note();

    __libc_free (ptr);
}
}

namespace
{
void* allocate (std::size_t size)
{
    note();

    // A zero-size request becomes one byte, so operator new still returns a distinct non-null
    // pointer. A null result from glibc becomes std::bad_alloc.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    note();

    // __libc_memalign takes the alignment first and the size second.
    if (void* p = __libc_memalign (static_cast<size_t> (align), size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void release (void* ptr) noexcept
{
    if (ptr != nullptr)
        note();

    __libc_free (ptr);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms reuse allocate() and turn bad_alloc into nullptr. note() has already
    // counted the attempt by then.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t align) { return allocateAligned (size, align); }
void* operator new[] (std::size_t size, std::align_val_t align) { return allocateAligned (size, align); }

// Every delete form ignores the size and alignment arguments and frees through __libc_free, which
// also accepts blocks from __libc_memalign.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

#endif

/*
 * Replaces the C allocator (unless a sanitizer owns it) and the replaceable forms of operator new
 * and delete, so that heap use on threads with counting armed is tallied and a chosen allocation
 * can be made to fail. Each allocating entry calls noteAllocation, which sorts loader allocations
 * into their own counter, counts the rest and compares the running total with failAt; each release
 * calls noteRelease. The armed flag is per thread, while the counters are shared atomics.
 * ScopedCount saves and restores the flag and reports differences from snapshots it takes on
 * construction.
 */
#include "CountingAllocator.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // When this is defined, malloc and free are not replaced, and operator new reaches the
 // sanitizer's allocator through std::malloc.
 #define ROMBEL_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define ROMBEL_SANITIZER_OWNS_MALLOC 1
 #endif
#endif

namespace
{
std::atomic<long long> allocationCount { 0 };
std::atomic<long long> releaseCount { 0 };
std::atomic<long long> loaderCount { 0 };
std::atomic<long long> failAt { 0 }; // value of allocationCount whose allocation fails; 0 none
// Per thread, so allocations on threads that never armed counting are neither counted nor failed.
thread_local bool armed = false;

// ROMBEL_HEAP_TRACE=1 prints where each counted allocation comes from.
const bool trace = std::getenv ("ROMBEL_HEAP_TRACE") != nullptr;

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
    void* frames[4];
    // Frame 0 is this function itself, so the search starts at 1; only the three nearest callers
    // are looked at, so the loader must sit close above the allocation.
    const auto n = backtrace (frames, 4);

    for (int i = 1; i < n; ++i)
    {
        Dl_info info {};

        // Matched by the path of the module that holds the return address, not by symbol name.
        if (dladdr (frames[i], &info) != 0 && info.dli_fname != nullptr
            && std::strstr (info.dli_fname, "/ld-linux") != nullptr)
            return true;
    }

    return false;
}

void printStack() noexcept
{
    void* frames[48];
    // Writes the symbols straight to the descriptor rather than through stdio; the "--" line
    // separates one trace from the next.
    backtrace_symbols_fd (frames, backtrace (frames, 48), STDERR_FILENO);
    [[maybe_unused]] const auto written = write (STDERR_FILENO, "--\n", 3);
}

// Counts an allocation; false when this one is to fail.
bool noteAllocation() noexcept
{
    if (! armed)
        return true;

    // Without this, backtrace, dladdr and the trace printing would recurse into this function and
    // be counted as the caller's allocations.
    armed = false; // what follows may allocate
    bool succeeds = true;

    if (calledByDynamicLoader())
    {
        loaderCount.fetch_add (1, std::memory_order_relaxed);
    }
    else
    {
        // n is the total after this allocation, starting at 1, so a failAt of 0 never matches.
        const auto n = allocationCount.fetch_add (1, std::memory_order_relaxed) + 1;
        succeeds = n != failAt.load (std::memory_order_relaxed);

        if (trace)
            printStack();
    }

    // This branch runs only when armed was true, so setting it back to true restores the entry
    // state.
    armed = true;
    return succeeds;
}

void noteRelease (void* p) noexcept
{
    // Null frees are not counted, matching free and delete doing nothing for them.
    if (p != nullptr && armed)
        releaseCount.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

namespace rombel_test::heap
{
#ifdef ROMBEL_SANITIZER_OWNS_MALLOC
bool countsCAllocator() noexcept { return false; }
#else
bool countsCAllocator() noexcept { return true; }
#endif

void arm (bool on) noexcept { armed = on; }
long long allocations() noexcept { return allocationCount.load(); }
long long releases() noexcept { return releaseCount.load(); }
long long loaderAllocations() noexcept { return loaderCount.load(); }

void failAllocation (long long n) noexcept
{
    // Relative to the count now: with 10 allocations counted, failAllocation (3) stores 13, and
    // the third allocation counted after this returns null or throws.
    failAt.store (n > 0 ? allocationCount.load() + n : 0);
}

// Both snapshots are of shared counters, so allocations counted on other armed threads meanwhile
// also show in the differences.
ScopedCount::ScopedCount() noexcept
    : wasArmed (armed), allocationsBefore (allocationCount.load()), releasesBefore (releaseCount.load())
{
    armed = true;
}

// Restores the earlier flag rather than clearing it, so nested scopes and an earlier arm (true)
// keep counting.
ScopedCount::~ScopedCount() { armed = wasArmed; }
long long ScopedCount::allocations() const noexcept { return allocationCount.load() - allocationsBefore; }
long long ScopedCount::releases() const noexcept { return releaseCount.load() - releasesBefore; }
} // namespace rombel_test::heap

#ifndef ROMBEL_SANITIZER_OWNS_MALLOC
// JUCE's HeapBlock and C libraries call malloc directly, so counting operator
// new alone would miss them. glibc exports its allocator under __libc_* names.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void* __libc_valloc (size_t);
void* __libc_pvalloc (size_t);
void __libc_free (void*);

// A failed count returns null without calling glibc, so a failing realloc leaves ptr allocated and
// unchanged.
void* malloc (size_t size) { return noteAllocation() ? __libc_malloc (size) : nullptr; }
void* calloc (size_t count, size_t size) { return noteAllocation() ? __libc_calloc (count, size) : nullptr; }
void* realloc (void* ptr, size_t size) { return noteAllocation() ? __libc_realloc (ptr, size) : nullptr; }
void* memalign (size_t align, size_t size) { return noteAllocation() ? __libc_memalign (align, size) : nullptr; }
// Served by memalign, the same glibc call as the other aligned forms.
void* aligned_alloc (size_t align, size_t size) { return noteAllocation() ? __libc_memalign (align, size) : nullptr; }
void* valloc (size_t size) { return noteAllocation() ? __libc_valloc (size) : nullptr; }
void* pvalloc (size_t size) { return noteAllocation() ? __libc_pvalloc (size) : nullptr; }

int posix_memalign (void** out, size_t align, size_t size)
{
    // A power of two has one bit set, so align & (align - 1) is zero: 16 & 15 = 0, 24 & 23 = 16. A
    // bad alignment returns before counting.
    if (align < sizeof (void*) || (align & (align - 1)) != 0)
        return EINVAL;

    if (! noteAllocation())
        return ENOMEM;

    void* p = __libc_memalign (align, size);

    // On failure *out is left as it was.
    if (p == nullptr)
        return ENOMEM;

    *out = p;
    return 0;
}

void free (void* ptr)
{
    noteRelease (ptr);
    __libc_free (ptr);
}
}

namespace
{
// Size 0 is raised to 1 so that operator new returns a distinct non-null pointer.
void* rawAllocate (std::size_t size) noexcept { return __libc_malloc (size == 0 ? 1 : size); }
void* rawAllocateAligned (std::size_t size, std::size_t align) noexcept { return __libc_memalign (align, size == 0 ? 1 : size); }
void rawFree (void* p) noexcept { __libc_free (p); }
} // namespace
#else
namespace
{
void* rawAllocate (std::size_t size) noexcept { return std::malloc (size == 0 ? 1 : size); }

void* rawAllocateAligned (std::size_t size, std::size_t align) noexcept
{
    void* p = nullptr;
    // Alignments below the pointer size are raised to it, since posix_memalign rejects smaller
    // ones.
    return posix_memalign (&p, align < sizeof (void*) ? sizeof (void*) : align, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

void rawFree (void* p) noexcept { std::free (p); }
} // namespace
#endif

// All replaceable forms of operator new and delete, so that no runtime's copy
// is linked in next to these. new counts once, even where it goes through the
// C allocator: the raw functions above bypass the counting malloc.
namespace
{
void* allocate (std::size_t size)
{
    // A failed count and a null from the allocator both throw; no new_handler is consulted.
    if (noteAllocation())
        if (void* p = rawAllocate (size))
            return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (noteAllocation())
        if (void* p = rawAllocateAligned (size, static_cast<std::size_t> (align)))
            return p;

    throw std::bad_alloc();
}

// The nothrow forms return null in the same two cases where allocate throws.
void* allocateOrNull (std::size_t size) noexcept
{
    return noteAllocation() ? rawAllocate (size) : nullptr;
}

void* allocateAlignedOrNull (std::size_t size, std::align_val_t align) noexcept
{
    return noteAllocation() ? rawAllocateAligned (size, static_cast<std::size_t> (align)) : nullptr;
}

void release (void* p) noexcept
{
    noteRelease (p);
    rawFree (p);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAlignedOrNull (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAlignedOrNull (size, a); }

// Every delete form ignores its size and alignment arguments and frees through the same path.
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
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

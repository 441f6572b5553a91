/*
 * Routes each global operator new and delete in the test program through malloc, aligned_alloc and
 * free, and counts every allocation made on a thread while a ScopedAllocationCount is alive there.
 * The flag and the running total are thread_local. Allocations on other threads, such as a
 * device's audio thread, therefore never add to a count taken on the test's thread.
 * ScopedAllocationCount saves the running total when it is built, and count() subtracts that saved
 * value from the current total.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// Replaces the global allocation functions of this test program so that a
// test can see whether code run on its own thread allocates.
namespace
{
thread_local bool counting = false;
thread_local int64_t allocations = 0;

void* allocate (std::size_t size)
{
    if (counting)
        ++allocations;

    // malloc (0) may return null, and the throwing form would turn that into bad_alloc, so a
    // zero-byte request asks for one byte.
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (counting)
        ++allocations;

    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment: at 16, a request of 10
    // rounds to 16, 17 rounds to 32, and 0 becomes one alignment's worth.
    const auto rounded = (size + align - 1) / align * align;
    return std::aligned_alloc (align, rounded == 0 ? align : rounded);
}

void* allocateOrThrow (std::size_t size)
{
    if (auto* p = allocate (size))
        return p;

    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    if (auto* p = allocateAligned (size, alignment))
        return p;

    throw std::bad_alloc();
}
} // namespace

ScopedAllocationCount::ScopedAllocationCount() : start (allocations) { counting = true; }
ScopedAllocationCount::~ScopedAllocationCount() { counting = false; }
// Only allocations made after construction count, because the total when the instance was built is
// subtracted.
int64_t ScopedAllocationCount::count() const { return allocations - start; }

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (size, a); }

#if ! defined (__cpp_sized_deallocation)
// <new> leaves the sized forms out when the compiler does not use them.
void operator delete (void* p, std::size_t) noexcept;
void operator delete[] (void* p, std::size_t) noexcept;
void operator delete (void* p, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept;
#endif

// Every form, sized or aligned, calls free, because each block above comes from malloc or
// aligned_alloc, and free accepts both.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

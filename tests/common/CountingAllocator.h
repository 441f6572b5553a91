#pragma once

// Counts heap use of the calling thread while counting is armed on it: every
// form of operator new and delete, and the C allocator (malloc, calloc,
// realloc, free and the aligned forms) where no sanitizer owns it. The
// replacements live in this test program; code it loads (a plug-in binary)
// imports malloc and operator new from here, so its heap use is seen too.
namespace rombel_test::heap
{
// False in sanitizer builds, whose runtimes own the C allocator: then only
// operator new and delete are counted.
bool countsCAllocator() noexcept;

// Arms or disarms counting on the calling thread.
void arm (bool on) noexcept;

// Allocations and releases counted on armed threads since the program started.
long long allocations() noexcept;
long long releases() noexcept;

// Allocations the dynamic loader made on armed threads for a loaded module's
// thread-local variables (once per thread and module); not in allocations().
long long loaderAllocations() noexcept;

// The n-th allocation counted from now on fails (a null from malloc, bad_alloc
// from operator new); 0 fails none.
void failAllocation (long long n) noexcept;

// Arms counting on this thread for its lifetime and tells what it saw.
class ScopedCount
{
public:
    ScopedCount() noexcept;
    ~ScopedCount();

    long long allocations() const noexcept;
    long long releases() const noexcept;

    ScopedCount (const ScopedCount&) = delete;
    ScopedCount& operator= (const ScopedCount&) = delete;

private:
    bool wasArmed;
    long long allocationsBefore, releasesBefore;
};
} // namespace rombel_test::heap

#pragma once

// Counts heap allocations made by the calling thread while it is armed. The
// plug-in binaries import operator new and malloc from libstdc++ and libc, so
// the replacements in this executable see their allocations too.
namespace hostalloc
{
// False in sanitizer builds, whose runtimes own the allocator.
bool available() noexcept;

// Arms or disarms counting for the calling thread.
void arm (bool on) noexcept;

// Allocations and frees counted on armed threads since the program started.
long long count() noexcept;

// Allocations the dynamic loader made on armed threads for a plug-in's
// thread-local variables (once per thread and module); not in count().
long long loaderTlsCount() noexcept;

struct ScopedArm
{
    ScopedArm() noexcept { arm (true); }
    ~ScopedArm() { arm (false); }
};
} // namespace hostalloc

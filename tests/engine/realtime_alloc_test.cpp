// Every call after rb_create must be safe on the audio thread: no allocation
// and no freeing. This file replaces the global operator new/delete of the test
// program and, where no sanitizer owns the allocator, interposes the C
// allocation functions, counting calls made while a window is open.
#include "engine_test_support.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RB_SANITIZER_OWNS_MALLOC 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define RB_SANITIZER_OWNS_MALLOC 1
#endif
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};
std::atomic<long> failAt{0};  // number of the C allocation in the window that fails; 0 none

// Counts an allocation; false when this one is to fail.
inline bool noteAlloc() {
    if (!counting.load(std::memory_order_relaxed)) return true;
    return allocations.fetch_add(1, std::memory_order_relaxed) + 1 != failAt.load(std::memory_order_relaxed);
}
inline void noteFree(void* p) {
    if (p && counting.load(std::memory_order_relaxed)) releases.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if !defined(RB_SANITIZER_OWNS_MALLOC) && defined(__GLIBC__)
#define RB_COUNTS_MALLOC 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);

void* malloc(size_t n) {
    if (!noteAlloc()) return nullptr;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    if (!noteAlloc()) return nullptr;
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    if (!noteAlloc()) return nullptr;
    return __libc_realloc(p, n);
}
void free(void* p) {
    noteFree(p);
    __libc_free(p);
}
void* memalign(size_t a, size_t n) {
    noteAlloc();
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
    noteAlloc();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
    noteAlloc();
    if (a < sizeof(void*) || (a & (a - 1)) != 0) return 22;  // EINVAL
    void* p = __libc_memalign(a, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void* valloc(size_t n) {
    noteAlloc();
    return __libc_valloc(n);
}
void* pvalloc(size_t n) {
    noteAlloc();
    return __libc_pvalloc(n);
}
}
#endif

// All replaceable forms, so that no sanitizer runtime's copy is linked in next to these.
namespace {
void* allocate(std::size_t n) {
    if (!noteAlloc()) throw std::bad_alloc();
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* allocateAligned(std::size_t n, std::align_val_t a) {
    if (!noteAlloc()) throw std::bad_alloc();
    std::size_t al = static_cast<std::size_t>(a);
    if (al < sizeof(void*)) al = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, al, n ? n : 1) != 0) throw std::bad_alloc();
    return p;
}
void release(void* p) {
    noteFree(p);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try { return allocate(n); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try { return allocate(n); } catch (...) { return nullptr; }
}
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try { return allocateAligned(n, a); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try { return allocateAligned(n, a); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace {

using namespace rbtest;

struct Window {
    Window() {
        allocations = 0;
        releases = 0;
        counting = true;
    }
    ~Window() { counting = false; }
};

// The counters must see what they are meant to see, or a zero proves nothing.
TEST(RealTimeSafety, CountersSeeAllocations) {
    long a, r;
    {
        Window w;
        int* volatile q = new int(3);
        delete q;
#ifdef RB_COUNTS_MALLOC
        void* volatile p = std::malloc(16);
        std::free(p);
#endif
        a = allocations;
        r = releases;
    }
#ifdef RB_COUNTS_MALLOC
    EXPECT_EQ(a, 3);  // new goes through malloc: two for it, one direct
    EXPECT_EQ(r, 3);
#else
    EXPECT_EQ(a, 1);
    EXPECT_EQ(r, 1);
#endif
}

TEST(RealTimeSafety, NoCallAfterCreateAllocatesOrFrees) {
    for (double rate : {44100.0, 8000.0, 384000.0}) {
        auto e = make(rate);
        auto other = make(rate);
        // Everything the calls need is made up front.
        const std::vector<uint8_t> pattern = blobV2(180, 3, {{0, Kick, 100}, {96, Snare, 90}, {500, OpHat, 70}});
        const std::vector<uint8_t> full = blobV2(120, 3, fullStore());
        const std::vector<uint8_t> v1 = blobV1(90, 1, {{10, Clap, 0}, {20, Tom1, 0}});
        const std::vector<uint8_t> bad = header(7, 100, 3, 0);
        std::vector<uint8_t> saved(16395);
        std::vector<float> a(4096), b(4096);
        volatile long sink = 0;
        long allocs, frees;
        {
            Window w;
            rb_set_volume(e.get(), 1.2f);
            rb_set_bpm(e.get(), 200);
            rb_set_metronome(e.get(), 1);
            rb_set_quantize(e.get(), 0);
            rb_load(e.get(), pattern.data(), pattern.size());
            rb_toggle_record(e.get());
            for (int block = 0; block < 200; ++block) {
                rb_host_sync(e.get(), 0, 0.0, 0.0);
                for (int i = 0; i < 10; ++i) rb_hit(e.get(), (block + i) % 12 - 1, block * 7 % 140);
                rb_toggle_step(e.get(), block % 10, block % 33);
                rb_render(e.get(), a.data(), b.data(), block % 3 == 0 ? 4096 : 512);
                for (int i = 0; i < 10; ++i) sink = sink + static_cast<long>(rb_step_mask(e.get(), i)) + rb_hit_count(e.get(), i);
                sink = sink + rb_event_count(e.get()) + static_cast<long>(rb_revision(e.get())) +
                       static_cast<long>(rb_level(e.get()) * 1000) + static_cast<long>(rb_position(e.get())) +
                       rb_bpm(e.get()) + rb_playing(e.get()) + rb_recording(e.get()) + rb_metronome(e.get()) +
                       rb_quantize(e.get()) + static_cast<long>(rb_sample_rate(e.get())) +
                       rb_gm_note_to_inst(block % 128) + static_cast<long>(rb_inst_color[block % 10]);
                if (block % 50 == 10) {
                    const size_t n = rb_save(e.get(), saved.data(), saved.size());
                    rb_load(other.get(), saved.data(), n);
                    rb_save(e.get(), nullptr, 0);
                }
            }
            rb_toggle_play(e.get());
            rb_load(e.get(), full.data(), full.size());
            rb_toggle_play(e.get());
            for (int i = 0; i < 40; ++i) {
                rb_toggle_step(e.get(), i % 10, i % 32);
                rb_hit(e.get(), i % 10, 127);
                rb_render(e.get(), a.data(), nullptr, 4096);
            }
            rb_save(e.get(), saved.data(), saved.size());
            rb_load(e.get(), v1.data(), v1.size());
            rb_load(e.get(), bad.data(), bad.size());
            for (int block = 0; block < 100; ++block) {
                rb_host_sync(e.get(), 1, block * 0.37, 90.0 + block);
                rb_render(e.get(), a.data(), a.data(), 512);
            }
            rb_host_sync(e.get(), 0, 0.0, 0.0);
            rb_clear(e.get());
            rb_render(e.get(), a.data(), b.data(), 0);
            allocs = allocations;
            frees = releases;
        }
        EXPECT_EQ(allocs, 0) << "rate " << rate;
        EXPECT_EQ(frees, 0) << "rate " << rate;
        EXPECT_NE(sink, 0);
    }
}

// Creation takes its memory in steps; whichever step fails, rb_create returns
// null and gives back everything taken before it.
TEST(CreateFailure, AnyFailedAllocationGivesNullAndFreesWhatWasTaken) {
#ifndef RB_COUNTS_MALLOC
    GTEST_SKIP() << "the C allocator belongs to a sanitizer in this build";
#else
    bool created = false;
    for (long k = 1; k < 100 && !created; ++k) {
        rb_engine* e;
        long allocs, frees;
        {
            Window w;
            failAt = k;
            e = rb_create(8000.0);
            failAt = 0;
            allocs = allocations;
            frees = releases;
        }
        if (e) {
            created = true;
            EXPECT_LT(allocs, k) << "succeeded although allocation " << k << " failed";
            EXPECT_GE(k, 14) << "the record and twelve buffers make at least 13 allocations";
            rb_destroy(e);
        } else {
            EXPECT_EQ(frees, allocs - 1) << "allocation " << k << " failed: not everything was freed";
        }
    }
    EXPECT_TRUE(created);
#endif
}

}  // namespace

// Every call after rb_create must be safe on the audio thread: no allocation
// and no freeing. The test program's counting allocator sees operator new and
// delete and, where no sanitizer owns it, the C allocator.
#include "engine_test_support.h"

#include "CountingAllocator.h"

#include <cstdlib>

namespace {

using namespace rbtest;

namespace heap = rombel_test::heap;

// The counters must see what they are meant to see, or a zero proves nothing.
TEST(RealTimeSafety, CountersSeeAllocations) {
    // The counts are copied out while the ScopedCount is still alive, and they are checked only
    // after its scope has closed.
    long long a, r;
    {
        const heap::ScopedCount count;
        // The volatile pointer stops the compiler from removing this new and delete pair, which it
        // is allowed to elide, so exactly one allocation and one release must be seen.
        int* volatile q = new int(3);
        delete q;
        // The malloc pair is made only when the C allocator is counted, so the expected totals
        // below stay in step.
        if (heap::countsCAllocator()) {
            void* volatile p = std::malloc(16);
            std::free(p);
        }
        a = count.allocations();
        r = count.releases();
    }
    // One for the new, plus one for the malloc when the C allocator is counted, which gives 2 or
    // 1.
    const long long expected = heap::countsCAllocator() ? 2 : 1;
    EXPECT_EQ(a, expected);
    EXPECT_EQ(r, expected);
}

TEST(RealTimeSafety, NoCallAfterCreateAllocatesOrFrees) {
    for (double rate : {44100.0, 8000.0, 384000.0}) {
        // Both engines are made before counting starts, because rb_create takes memory. The second
        // engine receives loads of what the first one saves.
        auto e = make(rate);
        auto other = make(rate);
        // Everything the calls need is made up front.
        const std::vector<uint8_t> pattern = blobV2(180, 3, {{0, Kick, 100}, {96, Snare, 90}, {500, OpHat, 70}});
        const std::vector<uint8_t> full = blobV2(120, 3, fullStore());
        const std::vector<uint8_t> v1 = blobV1(90, 1, {{10, Clap, 0}, {20, Tom1, 0}});
        const std::vector<uint8_t> bad = header(7, 100, 3, 0);
        // This buffer is sized before counting, so rb_save writes into memory that already exists.
        std::vector<uint8_t> saved(16395);
        std::vector<float> a(4096), b(4096);
        // Every reader's result is summed here so the calls are kept. The final check that the sum
        // is nonzero shows they ran.
        volatile long sink = 0;
        long long allocs, frees;
        {
            const heap::ScopedCount count;
            rb_set_volume(e.get(), 1.2f);
            rb_set_bpm(e.get(), 200);
            rb_set_metronome(e.get(), 1);
            rb_set_quantize(e.get(), 0);
            rb_load(e.get(), pattern.data(), pattern.size());
            rb_toggle_record(e.get());
            for (int block = 0; block < 200; ++block) {
                rb_host_sync(e.get(), 0, 0.0, 0.0);
                // Instrument ids run from -1 to 10 and velocities from 0 to 139, so out-of-range
                // values go through the same paths. For block 3 and i 9 the id is 12 % 12 - 1 =
                // -1.
                for (int i = 0; i < 10; ++i) rb_hit(e.get(), (block + i) % 12 - 1, block * 7 % 140);
                // block % 33 reaches 32, a step index that the revision table treats as out of
                // range.
                rb_toggle_step(e.get(), block % 10, block % 33);
                // Every third block renders the full 4096 frames the buffers hold, and the rest
                // render 512.
                rb_render(e.get(), a.data(), b.data(), block % 3 == 0 ? 4096 : 512);
                for (int i = 0; i < 10; ++i) sink = sink + static_cast<long>(rb_step_mask(e.get(), i)) + rb_hit_count(e.get(), i);
                sink = sink + rb_event_count(e.get()) + static_cast<long>(rb_revision(e.get())) +
                       static_cast<long>(rb_level(e.get()) * 1000) + static_cast<long>(rb_position(e.get())) +
                       rb_bpm(e.get()) + rb_playing(e.get()) + rb_recording(e.get()) + rb_metronome(e.get()) +
                       rb_quantize(e.get()) + static_cast<long>(rb_sample_rate(e.get())) +
                       rb_gm_note_to_inst(block % 128) + static_cast<long>(rb_inst_color[block % 10]);
                // Blocks 10, 60, 110 and 160 save into the preallocated buffer, load that image
                // into the second engine, and make a save with no buffer and size zero.
                if (block % 50 == 10) {
                    const size_t n = rb_save(e.get(), saved.data(), saved.size());
                    rb_load(other.get(), saved.data(), n);
                    rb_save(e.get(), nullptr, 0);
                }
            }
            // The transport is toggled around a load of the fullStore pattern. Steps and hits then
            // go to that store while rendering without a right channel.
            rb_toggle_play(e.get());
            rb_load(e.get(), full.data(), full.size());
            rb_toggle_play(e.get());
            for (int i = 0; i < 40; ++i) {
                rb_toggle_step(e.get(), i % 10, i % 32);
                rb_hit(e.get(), i % 10, 127);
                rb_render(e.get(), a.data(), nullptr, 4096);
            }
            rb_save(e.get(), saved.data(), saved.size());
            // A blobV1 pattern and the header-only blob are loaded. Whether each load is accepted
            // or refused, neither may allocate or free.
            rb_load(e.get(), v1.data(), v1.size());
            rb_load(e.get(), bad.data(), bad.size());
            for (int block = 0; block < 100; ++block) {
                // The engine follows a host that moves 0.37 per block at tempos from 90 to 189,
                // rendering left and right into one buffer.
                rb_host_sync(e.get(), 1, block * 0.37, 90.0 + block);
                rb_render(e.get(), a.data(), a.data(), 512);
            }
            rb_host_sync(e.get(), 0, 0.0, 0.0);
            // What the file conversions read and write, event by event.
            for (int i = 0; i < rb_event_count(e.get()); i += 97) {
                // Every 97th event is read, which samples the store without walking all of it.
                int tick = 0, inst = 0, vel = 0;
                sink = sink + rb_event_at(e.get(), i, &tick, &inst, &vel) + tick + inst + vel;
            }
            sink = sink + rb_check_pattern(full.data(), full.size()) + rb_check_pattern(v1.data(), v1.size());
            rb_clear(e.get());
            // After the clear, tick, instrument and velocity repeat their full pattern every 3840
            // adds. Later adds therefore repeat events already stored.
            for (int i = 0; i < 5000; ++i) sink = sink + rb_add_event(e.get(), i % 768, i % 10, i % 128);
            rb_toggle_play(e.get());
            // A frame limit of 2^30.
            sink = sink + rb_frames_to_loop_end(e.get(), 1 << 30);
            // A zero-frame render must also leave the heap untouched.
            rb_render(e.get(), a.data(), b.data(), 0);
            allocs = count.allocations();
            frees = count.releases();
        }
        // The rate goes into the message, since each rate can fail on its own.
        EXPECT_EQ(allocs, 0) << "rate " << rate;
        EXPECT_EQ(frees, 0) << "rate " << rate;
        EXPECT_NE(sink, 0);
    }
}

// The kit's calls too, and rendering with tuned, shortened and panned drums,
// whose copies are prepared while they play, with and without stems.
TEST(RealTimeSafety, NoKitCallAllocatesOrFrees) {
    for (double rate : {44100.0, 8000.0, 384000.0}) {
        auto e = make(rate);
        std::vector<float> a(4096), b(4096);
        // There is one buffer per channel, with two channels per instrument.
        std::vector<std::vector<float>> stemBuffers(2 * RB_INSTRUMENT_COUNT, std::vector<float>(4096));
        float* stems[2 * RB_INSTRUMENT_COUNT];
        // Every third stem pointer is null, for example index 0 (first channel of instrument 0)
        // and index 3 (second channel of instrument 1). Renders therefore mix written and skipped
        // stems.
        for (int i = 0; i < 2 * RB_INSTRUMENT_COUNT; ++i) stems[i] = i % 3 == 0 ? nullptr : stemBuffers[static_cast<size_t>(i)].data();
        std::vector<uint8_t> kit(RB_KIT_MAX_BYTES);
        const std::vector<uint8_t> pattern = blobV2(200, 3, fullStore());
        volatile long sink = 0;
        long long allocs, frees;
        {
            const heap::ScopedCount count;
            rb_load(e.get(), pattern.data(), pattern.size());
            rb_toggle_play(e.get());
            for (int block = 0; block < 120; ++block) {
                const int drum = block % 10;
                // On the drum chosen for this block, tune sweeps -12 to 12, decay 5 to 100, level
                // -63 to 6, and pan -1 to 1 in steps of 0.1.
                rb_set_kit(e.get(), drum, RB_KIT_TUNE, static_cast<float>(block % 25) - 12.0f);
                rb_set_kit(e.get(), drum, RB_KIT_DECAY, static_cast<float>(5 + block % 96));
                rb_set_kit(e.get(), drum, RB_KIT_LEVEL, static_cast<float>(block % 70) - 63.0f);
                rb_set_kit(e.get(), drum, RB_KIT_PAN, static_cast<float>(block % 21) / 10.0f - 1.0f);
                // Mute is set on every seventh block and solo on every eleventh, each passed as 0
                // or 1.
                rb_set_kit(e.get(), drum, RB_KIT_MUTE, static_cast<float>(block % 7 == 0));
                rb_set_kit(e.get(), drum, RB_KIT_SOLO, static_cast<float>(block % 11 == 0));
                for (int i = 0; i < 10; ++i) rb_hit(e.get(), i, 100);
                // Even blocks render stems, 4096 frames on multiples of 6 and 512 otherwise. Odd
                // blocks render 700 frames, with no right channel on blocks 1, 5, 9 and so on.
                if (block % 2 == 0)
                    rb_render_stems(e.get(), a.data(), b.data(), stems, block % 3 == 0 ? 4096 : 512);
                else
                    rb_render(e.get(), a.data(), block % 4 == 1 ? nullptr : b.data(), 700);
                for (int p = 0; p < RB_KIT_PARAM_COUNT; ++p) sink = sink + (rb_kit(e.get(), drum, p) > 0.5f ? 1 : 0);
                sink = sink + rb_kit_is_default(e.get()) + static_cast<long>(rb_kit_revision(e.get()));
                // Blocks 29, 59, 89 and 119 save the kit and reset it. They then load the saved
                // image whole and one byte short, and make a save with no buffer.
                if (block % 30 == 29) {
                    const size_t n = rb_save_kit(e.get(), kit.data(), kit.size());
                    rb_reset_kit(e.get());
                    sink = sink + rb_load_kit(e.get(), kit.data(), n) + rb_load_kit(e.get(), kit.data(), n - 1);
                    sink = sink + static_cast<long>(rb_save_kit(e.get(), nullptr, 0));
                }
            }
            // A render with no stems array and one of zero frames close the run.
            rb_render_stems(e.get(), a.data(), b.data(), nullptr, 100);
            rb_render_stems(e.get(), a.data(), b.data(), stems, 0);
            allocs = count.allocations();
            frees = count.releases();
        }
        EXPECT_EQ(allocs, 0) << "rate " << rate;
        EXPECT_EQ(frees, 0) << "rate " << rate;
        EXPECT_NE(sink, 0);
    }
}

// Creation takes its memory in steps; whichever step fails, rb_create returns
// null and gives back everything taken before it.
TEST(CreateFailure, AnyFailedAllocationGivesNullAndFreesWhatWasTaken) {
    // Failures are injected through the counted allocator, so the test can only run when the C
    // allocator is counted.
    if (!heap::countsCAllocator()) GTEST_SKIP() << "the C allocator belongs to a sanitizer in this build";
    bool created = false;
    // k rises from 1 until rb_create first succeeds, up to 99. This tries a failure at each
    // allocation step of creation.
    for (long k = 1; k < 100 && !created; ++k) {
        rb_engine* e;
        long long allocs, frees;
        {
            const heap::ScopedCount count;
            heap::failAllocation(k);
            e = rb_create(8000.0);
            // Failure is switched off at once, before anything else allocates.
            heap::failAllocation(0);
            allocs = count.allocations();
            frees = count.releases();
        }
        if (e) {
            created = true;
            // A success must have needed fewer than k allocations, or the armed failure would have
            // been hit.
            EXPECT_LT(allocs, k) << "succeeded although allocation " << k << " failed";
            // With at least 13 allocations, every k up to 13 must fail, so the first success comes
            // at 14 or later.
            EXPECT_GE(k, 14) << "the record and twelve buffers make at least 13 allocations";
            rb_destroy(e);
        } else {
            // The failed attempt is counted but returns nothing, so everything else must be given
            // back. With k 5, five allocations are counted and four releases.
            EXPECT_EQ(frees, allocs - 1) << "allocation " << k << " failed: not everything was freed";
        }
    }
    // Creation must have succeeded within the 99 tries.
    EXPECT_TRUE(created);
}

}  // namespace

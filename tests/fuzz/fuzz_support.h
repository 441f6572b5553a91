// White-box helpers of the fuzz targets: engines that are created once and
// reset between inputs, and the invariants of the record checked after every
// operation. A broken invariant aborts, which libFuzzer reports as a crash.
#pragma once

#include "rb_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rbfuzz {

[[noreturn]] inline void fail(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

#define RB_REQUIRE(cond, ...)                              \
    do {                                                   \
        if (!(cond)) ::rbfuzz::fail(#cond, ##__VA_ARGS__); \
    } while (0)

// An engine made once; restoring the record from a copy taken right after
// creation resets it completely, since the sound buffers never change.
struct PooledEngine {
    rb_engine* engine = nullptr;
    rb_engine pristine;
    explicit PooledEngine(double rate) {
        engine = rb_create(rate);
        if (!engine) fail("rb_create failed");
        std::memcpy(&pristine, engine, sizeof pristine);
    }
    rb_engine* fresh() {
        std::memcpy(engine, &pristine, sizeof pristine);
        return engine;
    }
};

inline uint32_t stepMaskOf(const rb_engine* e, int instrument) {
    uint32_t m = 0;
    for (int i = 0; i < e->event_count; ++i)
        if (e->events[i].instrument == instrument) m |= 1u << (((e->events[i].tick + 12) / 24) % 32);
    return m;
}

inline void checkInvariants(const rb_engine* e) {
    const int n = e->event_count;
    RB_REQUIRE(n >= 0 && n <= RB_MAX_EVENTS, n);
    RB_REQUIRE(rb_event_count(e) == n);
    RB_REQUIRE(e->cursor >= 0 && e->cursor <= n, e->cursor, n);
    for (int i = 0; i < n; ++i) {
        const rb_event& ev = e->events[i];
        RB_REQUIRE(ev.tick < RB_LOOP_TICKS, i, ev.tick);
        RB_REQUIRE(ev.instrument < RB_INSTRUMENT_COUNT, i, ev.instrument);
        RB_REQUIRE(ev.velocity >= 1, i);
        if (i > 0) RB_REQUIRE(e->events[i - 1].tick <= ev.tick, i, ev.tick);
        // One event per instrument and tick: look back over the events of this tick.
        for (int j = i - 1; j >= 0 && e->events[j].tick == ev.tick; --j)
            RB_REQUIRE(e->events[j].instrument != ev.instrument, i, j);
    }
    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i) RB_REQUIRE(rb_step_mask(e, i) == stepMaskOf(e, i), i);

    RB_REQUIRE(std::isfinite(e->position) && e->position >= 0.0 && e->position < RB_LOOP_TICKS,
               static_cast<long>(e->position));
    // The bank: the current pattern's length bounds the position.
    RB_REQUIRE(e->current_pattern >= 0 && e->current_pattern < RB_PATTERN_COUNT, e->current_pattern);
    RB_REQUIRE(e->queued_pattern >= -1 && e->queued_pattern < RB_PATTERN_COUNT, e->queued_pattern);
    for (int p = 0; p < RB_PATTERN_COUNT; ++p) {
        RB_REQUIRE(e->lengths[p] >= 1 && e->lengths[p] <= RB_STEP_COUNT, p, e->lengths[p]);
        RB_REQUIRE(e->bank_count[p] >= 0 && e->bank_count[p] <= RB_MAX_EVENTS, p);
    }
    RB_REQUIRE(e->loop_ticks == e->lengths[e->current_pattern] * RB_TICKS_PER_STEP);
    RB_REQUIRE(e->position < e->loop_ticks, static_cast<long>(e->position));
    RB_REQUIRE(e->chain_count >= 0 && e->chain_count <= RB_CHAIN_MAX, e->chain_count);
    for (int i = 0; i < e->chain_count; ++i)
        RB_REQUIRE(e->chain_pattern[i] < RB_PATTERN_COUNT && e->chain_repeats[i] >= 1 && e->chain_repeats[i] <= RB_REPEAT_MAX, i);
    RB_REQUIRE(e->chain_count == 0 || (e->song_entry >= 0 && e->song_entry < e->chain_count), e->song_entry);
    RB_REQUIRE(e->chain_count == 0 || (e->song_repeat >= 0 && e->song_repeat < e->chain_repeats[e->song_entry]), e->song_repeat);
    RB_REQUIRE(rb_position(e) == e->position);
    RB_REQUIRE(e->bpm >= 20.0 && e->bpm <= 400.0, static_cast<long>(e->bpm));
    RB_REQUIRE(rb_bpm(e) == static_cast<int>(std::floor(e->bpm + 0.5)));
    RB_REQUIRE(e->playing == 0 || e->playing == 1);
    RB_REQUIRE(e->recording == 0 || e->recording == 1);
    RB_REQUIRE(!e->recording || e->playing);  // no record arm without a running transport
    RB_REQUIRE(e->metronome == 0 || e->metronome == 1);
    RB_REQUIRE(e->quantize == 0 || e->quantize == 1);
    RB_REQUIRE(e->host_synced == 0 || e->host_synced == 1);
    RB_REQUIRE(e->just_started == 0 || e->just_started == 1);
    RB_REQUIRE(rb_playing(e) == e->playing && rb_recording(e) == e->recording);
    RB_REQUIRE(rb_metronome(e) == e->metronome && rb_quantize(e) == e->quantize);
    RB_REQUIRE(!e->playing ? e->position == 0.0 : true);
    RB_REQUIRE(e->volume >= 0.0f && e->volume <= 1.5f);
    RB_REQUIRE(std::isfinite(e->level) && e->level >= 0.0f && e->level <= 1.5f);
    RB_REQUIRE(rb_level(e) == e->level);
    for (int i = 0; i < RB_VOICE_COUNT; ++i) {
        const rb_voice& v = e->voices[i];
        if (!v.active) continue;
        RB_REQUIRE(v.instrument >= 0 && v.instrument < RB_SOUND_COUNT, i, v.instrument);
        RB_REQUIRE(v.offset >= 0 && v.offset < e->sample_len[v.instrument], i, v.offset);
        RB_REQUIRE(std::isfinite(v.gain) && v.gain > 0.0f && v.gain <= 1.0f, i);
    }
    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i) RB_REQUIRE(rb_hit_count(e, i) == e->hit_count[i], i);
    RB_REQUIRE(rb_hit_count(e, -1) == 0 && rb_hit_count(e, RB_INSTRUMENT_COUNT) == 0);
    RB_REQUIRE(rb_save(e, nullptr, 0) == static_cast<size_t>(RB_PATTERN_HEADER_SIZE + 4 * n));
}

// Samples from one rb_render call at `volume`: finite and within the volume.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
inline void
checkSamples(const float* s, int frames, float volume) {
    for (int i = 0; i < frames; ++i) {
        RB_REQUIRE(std::isfinite(s[i]), i);
        RB_REQUIRE(std::fabs(s[i]) <= volume, i);
    }
}

// A blob saved from the engine loads into another engine and saves again to
// the same bytes. A tempo outside 40..240 (taken from a host) is not loaded,
// so there the other engine keeps its own.
inline void checkRoundTrip(const rb_engine* e, rb_engine* scratch) {
    static uint8_t a[16395], b[16395];
    const size_t n = rb_save(e, a, sizeof a);
    RB_REQUIRE(n <= sizeof a, static_cast<long>(n));
    const double scratchBpm = scratch->bpm;
    RB_REQUIRE(rb_load(scratch, a, n) == 1);
    checkInvariants(scratch);
    const size_t m = rb_save(scratch, b, sizeof b);
    RB_REQUIRE(m == n, static_cast<long>(m), static_cast<long>(n));
    const int tempo = a[6] | (a[7] << 8);
    if (tempo < 40 || tempo > 240) {
        RB_REQUIRE(scratch->bpm == scratchBpm, tempo);
        a[6] = b[6];
        a[7] = b[7];
    }
    RB_REQUIRE(std::memcmp(a, b, n) == 0);
}

}  // namespace rbfuzz

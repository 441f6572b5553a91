/* Private to the engine: the instance record and the steps the public calls
 * share. Nothing outside the engine's sources (and the tests of its
 * internals) includes this header; none of these names leaves the library. */
#ifndef RB_INTERNAL_H
#define RB_INTERNAL_H

#include "rb_engine.h"

#include <cstdint>

enum
{
    RB_SOUND_COUNT = 12,  /* the instruments plus the two metronome clicks */
    RB_ACCENT_CLICK = 10, /* first beat of each bar */
    RB_NORMAL_CLICK = 11,

    RB_VOICE_COUNT = 32,
    RB_PATTERN_HEADER_SIZE = 11,

    /* Frames mixed per pass over the voice pool; sized to stay in L1. */
    RB_MIX_BLOCK = 256
};

/* One slot of the voice pool. */
struct rb_voice
{
    int32_t instrument; /* sound 0..11 */
    int32_t offset;     /* next sample to play; always < sample_len while active */
    float gain;
    int32_t active;
};

/* One loop event; 4 bytes, the layout of a saved event record. */
struct rb_event
{
    uint16_t tick; /* 0..767 */
    uint8_t instrument;
    uint8_t velocity; /* 1..255 as stored; clamped to 127 when played */
};

struct rb_engine
{
    double sample_rate;
    float* samples[RB_SOUND_COUNT];
    int32_t sample_len[RB_SOUND_COUNT];
    rb_voice voices[RB_VOICE_COUNT];
    rb_event events[RB_MAX_EVENTS];    /* first event_count in use, sorted by tick */
    int32_t event_pass[RB_MAX_EVENTS]; /* pass in which the event stays silent once; -1 none */
    int32_t event_count;
    int32_t cursor; /* next event to dispatch */
    int32_t playing;
    int32_t recording;
    int32_t metronome;
    int32_t quantize;
    double bpm;
    double position; /* ticks, 0 <= position < 768, of the last frame
                                            played, or of the next after a start or jump */
    int32_t pass;
    int32_t just_started; /* the next frame plays at position itself */
    int32_t host_synced;
    float volume;
    float level;
    int32_t hit_count[RB_INSTRUMENT_COUNT];
    uint32_t revision;
    uint32_t rng;

    /* Private working memory, so rendering never allocates. */
    alignas(16) float mix_block[RB_MIX_BLOCK];
    /* Non-zero when mixing may use the AVX kernel; set by rb_create from the
     * processor's features. Both kernels give the same bits. */
    int32_t use_avx;
    /* velocity_gain(v) for v = 1..127, so triggers need no powf. */
    float velocity_gains[128];
    /* Increment of the render call that played the last frame: the next frame
     * lies that far on, whatever the tempo of the next call. */
    double last_increment;
};

/* Synthesis (rb_synthesis.cpp). */
float next_noise(rb_engine* engine);
float metal(double e);
void normalize_peak(float* buffer, int32_t length, float target);
/* Allocates and fills the twelve buffers in index order; false when an
 * allocation failed (buffers made so far stay in the record). */
bool synthesize_sounds(rb_engine* engine);

/* Voices and output stage (rb_voices.cpp). */
void sound(rb_engine* engine, int instrument, float gain);
float produce_sample(rb_engine* engine, float meter_decay);
/* Renders `frames` output samples during which no voice is triggered: the
 * same results as calling produce_sample once per frame, computed voice by
 * voice over blocks of frames. */
void mix_frames(rb_engine* engine, float* out, float* out2, int frames, float meter_decay);
/* (v / 127)^1.3 for a velocity already clamped into 1..127. */
float velocity_gain(int velocity);
/* Single-precision tanh, vectorisable; absolute error below 1e-6 against
 * tanhf for every finite input. */
float fast_tanh(float x);
/* 1 when this processor and build can run the AVX mixing kernel. */
int avx_available();

/* Loop clock (rb_clock.cpp). */
int32_t find_cursor_after(const rb_engine* engine, double position);
int32_t find_cursor_at(const rb_engine* engine, double position);

/* Event store (rb_events.cpp). */
void insert_event(rb_engine* engine, int tick, int instrument, int velocity, int32_t pass_tag);

#endif /* RB_INTERNAL_H */

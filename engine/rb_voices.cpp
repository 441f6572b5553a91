// Voice pool and output stage: trigger, mix, drive, volume, meter.
//
// Two renderers produce identical samples: produce_sample, one frame at a
// time, and mix_frames, which runs over a stretch of frames without triggers
// voice by voice. Both add every frame's voices in slot order into a sum
// starting at 0, so the single-precision sums agree to the bit.
#include "rb_internal.h"

#include <cmath>
#include <cstring>

#if defined(__GNUC__)
#define RB_VECTOR_LANES 4
typedef float rb_f4 __attribute__((vector_size(16)));
typedef int32_t rb_i4 __attribute__((vector_size(16)));
#endif

namespace {

// tanh(x) = sign(x) * (1 - 2 / (e^(2|x|) + 1)), with e^(2|x|) = 2^k * p(r),
// 2|x| = k ln 2 + 2r, and p the degree-7 Taylor polynomial of e^(2r) on
// |2r| <= ln(2) / 2. From |x| = 9.02 on, tanh rounds to 1 in single
// precision; the argument is clamped at 10, where the formula still gives
// exactly 1, so saturated output equals tanhf's. The template runs the same
// operations in the same order for one float and for a vector of floats, so
// the scalar and block paths agree to the bit.
struct ScalarOps
{
    using F = float;
    using I = int32_t;
    static F splat(float v) { return v; }
    static I splat_int(int32_t v) { return v; }
    static I bits(F v) { I i; std::memcpy(&i, &v, sizeof i); return i; }
    static F from_bits(I i) { F v; std::memcpy(&v, &i, sizeof v); return v; }
    static I truncate(F v) { return static_cast<I>(v); }
    static F to_float(I i) { return static_cast<F>(i); }
    static F min(F a, F b) { return a < b ? a : b; }
};

#if defined(RB_VECTOR_LANES)
struct VectorOps
{
    using F = rb_f4;
    using I = rb_i4;
    static F splat(float v) { return F{v, v, v, v}; }
    static I splat_int(int32_t v) { return I{v, v, v, v}; }
    static I bits(F v) { return (I)v; } // same-size vector casts reinterpret the bits
    static F from_bits(I i) { return (F)i; }
    static I truncate(F v) { return __builtin_convertvector(v, I); }
    static F to_float(I i) { return __builtin_convertvector(i, F); }
    static F min(F a, F b) { return a < b ? a : b; }
};
#endif

template <class Ops>
typename Ops::F tanh_lanes(typename Ops::F x)
{
    using F = typename Ops::F;
    using I = typename Ops::I;

    const I x_bits = Ops::bits(x);
    const I sign = x_bits & Ops::splat_int(INT32_MIN);
    const F magnitude = Ops::min(Ops::from_bits(x_bits & Ops::splat_int(INT32_MAX)), Ops::splat(10.0f));

    // k = round(2|x| / ln 2); r = |x| - k ln(2) / 2, with ln(2) / 2 split so
    // that k times its high part is exact for the k that occur (0..29).
    const I k = Ops::truncate(magnitude * Ops::splat(2.88539008f) + Ops::splat(0.5f));
    const F kf = Ops::to_float(k);
    const F r = (magnitude - kf * Ops::splat(0.3466796875f)) - kf * Ops::splat(-1.06097220e-4f);

    // e^(2r) = sum of (2r)^i / i!, i = 0..7.
    F p = Ops::splat(8.0f / 315.0f);
    p = p * r + Ops::splat(4.0f / 45.0f);
    p = p * r + Ops::splat(4.0f / 15.0f);
    p = p * r + Ops::splat(2.0f / 3.0f);
    p = p * r + Ops::splat(4.0f / 3.0f);
    p = p * r + Ops::splat(2.0f);
    p = p * r + Ops::splat(2.0f);
    p = p * r + Ops::splat(1.0f);
    const F exp_2x = p * Ops::from_bits((k + Ops::splat_int(127)) << 23);

    const F t = Ops::splat(1.0f) - Ops::splat(2.0f) / (exp_2x + Ops::splat(1.0f));
    return Ops::from_bits(Ops::bits(t) | sign); // t >= 0: the sign bit restores odd symmetry
}

#if defined(RB_VECTOR_LANES)

inline rb_f4 load4(const float* p)
{
    rb_f4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, rb_f4 v)
{
    std::memcpy(p, &v, sizeof v);
}

// Frames mixed at once: eight vector accumulators that stay in registers
// while every voice is added, so each voice costs one load, multiply and add
// per vector.
constexpr int kTileVectors = 8;
constexpr int kTileFrames = kTileVectors * RB_VECTOR_LANES;

// One active voice over the block being mixed: it plays `frames` samples
// from `source`, then has ended.
struct VoiceRun
{
    const float* source;
    rb_f4 gain;
    int frames;
};

// Sums the runs over frames [start, start + count) of the block, count <= 32,
// each frame in slot order from 0, and returns tanh(0.9 * sum) * volume in
// `driven`.
inline void mix_tile(const VoiceRun* runs, int run_count, int start, int count, rb_f4 volume,
                     float* driven)
{
    rb_f4 acc[kTileVectors];
    for (rb_f4& a : acc)
        a = VectorOps::splat(0.0f);

    const int end = start + kTileFrames;
    for (int v = 0; v < run_count; ++v)
    {
        const VoiceRun& run = runs[v];
        if (run.frames >= end)
        {
            const float* s = run.source + start;
            const rb_f4 g = run.gain;
            acc[0] = acc[0] + load4(s) * g;
            acc[1] = acc[1] + load4(s + 4) * g;
            acc[2] = acc[2] + load4(s + 8) * g;
            acc[3] = acc[3] + load4(s + 12) * g;
            acc[4] = acc[4] + load4(s + 16) * g;
            acc[5] = acc[5] + load4(s + 20) * g;
            acc[6] = acc[6] + load4(s + 24) * g;
            acc[7] = acc[7] + load4(s + 28) * g;
        }
        else if (run.frames > start)
        {
            // The voice ends inside this tile, or this is the block's short last tile.
            alignas(16) float sums[kTileFrames];
            std::memcpy(sums, acc, sizeof sums);
            const int last = run.frames < start + count ? run.frames - start : count;
            const float gain = run.gain[0];
            for (int j = 0; j < last; ++j)
                sums[j] = sums[j] + run.source[start + j] * gain;
            std::memcpy(acc, sums, sizeof sums);
        }
    }

    const rb_f4 drive = VectorOps::splat(0.9f);
    for (int q = 0; q < kTileVectors; ++q)
        store4(driven + q * RB_VECTOR_LANES, tanh_lanes<VectorOps>(drive * acc[q]) * volume);
}

#endif

} // namespace

float rb_fast_tanh(float x)
{
    return tanh_lanes<ScalarOps>(x);
}

float velocity_gain(int velocity)
{
    return std::pow(static_cast<float>(velocity) / 127.0f, 1.3f);
}

void sound(rb_engine* engine, int instrument, float gain)
{
    rb_voice* voices = engine->voices;

    // A closed hi-hat chokes a ringing open one.
    if (instrument == RB_CLOSED_HAT)
        for (int i = 0; i < RB_VOICE_COUNT; ++i)
            if (voices[i].active && voices[i].instrument == RB_OPEN_HAT)
                voices[i].active = 0;

    int slot = -1;
    for (int i = 0; i < RB_VOICE_COUNT; ++i)
        if (!voices[i].active)
        {
            slot = i;
            break;
        }
    if (slot < 0)
    {
        // Pool full: take over the voice that has played longest.
        slot = 0;
        for (int i = 1; i < RB_VOICE_COUNT; ++i)
            if (voices[i].offset > voices[slot].offset)
                slot = i;
    }

    rb_voice& voice = voices[slot];
    voice.instrument = instrument;
    voice.offset = 0;
    voice.gain = gain;
    voice.active = 1;

    if (instrument < RB_INSTRUMENT_COUNT)
        engine->hit_count[instrument] = static_cast<int32_t>(static_cast<uint32_t>(engine->hit_count[instrument]) + 1u);
}

float produce_sample(rb_engine* engine, float meter_decay)
{
    float mix = 0.0f;
    for (rb_voice& voice : engine->voices)
    {
        if (!voice.active)
            continue;
        mix = mix + engine->samples[voice.instrument][voice.offset] * voice.gain;
        if (++voice.offset >= engine->sample_len[voice.instrument])
            voice.active = 0;
    }

    const float out = rb_fast_tanh(0.9f * mix) * engine->volume;
    const float magnitude = std::fabs(out);
    engine->level = magnitude > engine->level ? magnitude : engine->level * meter_decay;
    return out;
}

void mix_frames(rb_engine* engine, float* out, float* out2, int frames, float meter_decay)
{
    const float volume = engine->volume;
    float level = engine->level;

    while (frames > 0)
    {
        const int count = frames < RB_MIX_BLOCK ? frames : RB_MIX_BLOCK;

#if defined(RB_VECTOR_LANES)
        // Every voice's share of this block, in slot order; the slots advance
        // (and end) now, as they would frame by frame.
        VoiceRun runs[RB_VOICE_COUNT];
        int run_count = 0;
        for (rb_voice& voice : engine->voices)
        {
            if (!voice.active)
                continue;
            const int32_t length = engine->sample_len[voice.instrument];
            const int32_t remaining = length - voice.offset;
            const int run = remaining < count ? remaining : count;
            runs[run_count++] = VoiceRun{engine->samples[voice.instrument] + voice.offset, VectorOps::splat(voice.gain), run};
            voice.offset += run;
            if (voice.offset >= length)
                voice.active = 0;
        }

        const rb_f4 volume_vector = VectorOps::splat(volume);
        for (int start = 0; start < count; start += kTileFrames)
        {
            const int tile = count - start < kTileFrames ? count - start : kTileFrames;
            alignas(16) float driven[kTileFrames];
            mix_tile(runs, run_count, start, tile, volume_vector, driven);

            const size_t bytes = sizeof(float) * static_cast<size_t>(tile);
            std::memcpy(out + start, driven, bytes);
            if (out2 != nullptr)
                std::memcpy(out2 + start, driven, bytes);
            for (int j = 0; j < tile; ++j)
            {
                const float magnitude = std::fabs(driven[j]);
                level = magnitude > level ? magnitude : level * meter_decay;
            }
        }
#else
        float* const block = engine->mix_block;
        for (int j = 0; j < count; ++j)
            block[j] = 0.0f;
        for (rb_voice& voice : engine->voices)
        {
            if (!voice.active)
                continue;
            const int32_t length = engine->sample_len[voice.instrument];
            const int32_t remaining = length - voice.offset;
            const int run = remaining < count ? remaining : count;
            const float* source = engine->samples[voice.instrument] + voice.offset;
            for (int j = 0; j < run; ++j)
                block[j] = block[j] + source[j] * voice.gain;
            voice.offset += run;
            if (voice.offset >= length)
                voice.active = 0;
        }
        for (int j = 0; j < count; ++j)
        {
            const float value = rb_fast_tanh(0.9f * block[j]) * volume;
            const float magnitude = std::fabs(value);
            level = magnitude > level ? magnitude : level * meter_decay;
            out[j] = value;
            if (out2 != nullptr)
                out2[j] = value;
        }
#endif

        out += count;
        if (out2 != nullptr)
            out2 += count;
        frames -= count;
    }
    engine->level = level;
}

// Voice pool and output stage: trigger, mix, drive, volume, meter.
//
// Two renderers produce identical samples: produce_sample, one frame at a
// time, and mix_frames, which runs over a stretch of frames without triggers
// voice by voice. Both add every frame's voices in slot order into a sum
// starting at 0 and use the same tanh, so they agree to the bit.
#include "rb_internal.h"

#include <cmath>
#include <cstring>

#if defined(__GNUC__)
// GCC and Clang vector extensions: four lanes everywhere, and on x86 eight
// more for a kernel compiled for AVX and chosen at run time. Every lane does
// the scalar operations in the scalar order, so all widths give the same bits.
#define RB_VECTOR_KERNELS 1
typedef float rb_f4 __attribute__((vector_size(16)));
typedef int32_t rb_i4 __attribute__((vector_size(16)));
#if defined(__x86_64__) || defined(__i386__)
#define RB_AVX_KERNEL 1
typedef float rb_f8 __attribute__((vector_size(32)));
typedef int32_t rb_i8 __attribute__((vector_size(32)));
#endif
// The generic kernels must be inlined into their wrappers, whose target
// decides the instruction set.
#define RB_KERNEL __attribute__((always_inline)) inline
// Those kernels take and return eight-lane vectors; only their inlined copies
// in the AVX wrapper ever exist, so the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#else
#define RB_KERNEL inline
#endif

namespace {

struct ScalarOps
{
    using F = float;
    using I = int32_t;
    static F splat(float v) { return v; }
    static I splat_int(int32_t v) { return v; }
    static I bits(F v)
    {
        I i;
        std::memcpy(&i, &v, sizeof i);
        return i;
    }
    static F from_bits(I i)
    {
        F v;
        std::memcpy(&v, &i, sizeof v);
        return v;
    }
    static I truncate(F v) { return static_cast<I>(v); }
    static F to_float(I i) { return static_cast<F>(i); }
    static F min(F a, F b) { return a < b ? a : b; }
};

#if defined(RB_VECTOR_KERNELS)
template <class F_, class I_>
struct VectorOps
{
    using F = F_;
    using I = I_;
    static constexpr int lanes = sizeof(F) / sizeof(float);
    static RB_KERNEL F splat(float v)
    {
        F f = {};
        for (int i = 0; i < lanes; ++i)
            f[i] = v;
        return f;
    }
    static RB_KERNEL I splat_int(int32_t v)
    {
        I n = {};
        for (int i = 0; i < lanes; ++i)
            n[i] = v;
        return n;
    }
    static RB_KERNEL F load(const float* p)
    {
        F v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static RB_KERNEL void store(float* p, const F& v) { std::memcpy(p, &v, sizeof v); }
    // Same-size vector casts reinterpret the bits.
    static RB_KERNEL I bits(const F& v) { return (I)v; }
    static RB_KERNEL F from_bits(const I& i) { return (F)i; }
    static RB_KERNEL I truncate(const F& v) { return __builtin_convertvector(v, I); }
    static RB_KERNEL F to_float(const I& i) { return __builtin_convertvector(i, F); }
    static RB_KERNEL F min(const F& a, const F& b) { return a < b ? a : b; }
};

using Vector4Ops = VectorOps<rb_f4, rb_i4>;
#if defined(RB_AVX_KERNEL)
using Vector8Ops = VectorOps<rb_f8, rb_i8>;
#endif
#endif

// tanh(x) = sign(x) * (1 - 2 / (e^(2|x|) + 1)), with e^(2|x|) = 2^k * p(r),
// 2|x| = k ln 2 + 2r, and p the degree-7 Taylor polynomial of e^(2r) on
// |2r| <= ln(2) / 2. From |x| = 9.02 on, tanh rounds to 1 in single
// precision; the argument is clamped at 10, where the formula still gives
// exactly 1, so saturated output equals tanhf's, and so does the meter that
// follows it. Absolute error against tanhf below 2e-7.
template <class Ops>
RB_KERNEL typename Ops::F tanh_lanes(const typename Ops::F& x)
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

#if defined(RB_VECTOR_KERNELS)

// Vectors mixed at once: eight accumulators that stay in registers while
// every voice is added, so a voice costs one load, multiply and add per
// vector.
constexpr int kTileVectors = 8;

// One active voice over the block being mixed: it plays `frames` samples
// from `source`, then has ended; its buffer holds `readable` samples from
// `source` on.
template <class Ops>
struct VoiceRun
{
    const float* source;
    typename Ops::F gain;
    int frames;
    int readable;
};

// Sums the runs over frames [start, start + count) of the block, count at
// most one tile, each frame in slot order from 0, and writes
// tanh(0.9 * sum) * volume to `driven`.
template <class Ops>
RB_KERNEL void mix_tile(const VoiceRun<Ops>* runs, int run_count, int start, int count,
                        const typename Ops::F& volume, float* driven)
{
    using F = typename Ops::F;
    constexpr int lanes = Ops::lanes;
    constexpr int tile_frames = kTileVectors * lanes;

    const F zero = Ops::splat(0.0f);
    F sum[kTileVectors] = {zero, zero, zero, zero, zero, zero, zero, zero};

    const int end = start + count;
    for (int v = 0; v < run_count; ++v)
    {
        const VoiceRun<Ops>& run = runs[v];
        if (run.frames <= start)
            continue;

        // A voice that sounds through the tile is read straight from its
        // buffer; in a short last tile the lanes past `count` are summed too
        // and dropped. One that ends inside the tile is read zero-padded:
        // adding 0 leaves a sum unchanged, as a sum is never -0.
        alignas(32) float padded[tile_frames];
        const float* s = run.source + start;
        if (run.frames < end || run.readable < start + tile_frames)
        {
            const int last = (run.frames < end ? run.frames : end) - start;
            std::memset(padded, 0, sizeof padded);
            std::memcpy(padded, s, sizeof(float) * static_cast<size_t>(last));
            s = padded;
        }
        const F g = run.gain;
        sum[0] = sum[0] + Ops::load(s) * g;
        sum[1] = sum[1] + Ops::load(s + lanes) * g;
        sum[2] = sum[2] + Ops::load(s + 2 * lanes) * g;
        sum[3] = sum[3] + Ops::load(s + 3 * lanes) * g;
        sum[4] = sum[4] + Ops::load(s + 4 * lanes) * g;
        sum[5] = sum[5] + Ops::load(s + 5 * lanes) * g;
        sum[6] = sum[6] + Ops::load(s + 6 * lanes) * g;
        sum[7] = sum[7] + Ops::load(s + 7 * lanes) * g;
    }

    // Written out, like the sums above, so that `sum` can live in registers.
    const F drive = Ops::splat(0.9f);
    Ops::store(driven, tanh_lanes<Ops>(drive * sum[0]) * volume);
    Ops::store(driven + lanes, tanh_lanes<Ops>(drive * sum[1]) * volume);
    Ops::store(driven + 2 * lanes, tanh_lanes<Ops>(drive * sum[2]) * volume);
    Ops::store(driven + 3 * lanes, tanh_lanes<Ops>(drive * sum[3]) * volume);
    Ops::store(driven + 4 * lanes, tanh_lanes<Ops>(drive * sum[4]) * volume);
    Ops::store(driven + 5 * lanes, tanh_lanes<Ops>(drive * sum[5]) * volume);
    Ops::store(driven + 6 * lanes, tanh_lanes<Ops>(drive * sum[6]) * volume);
    Ops::store(driven + 7 * lanes, tanh_lanes<Ops>(drive * sum[7]) * volume);
}

// Renders `count` frames (at most RB_MIX_BLOCK) to out and out2; returns the
// meter level after them.
template <class Ops>
RB_KERNEL float mix_block(rb_engine* engine, float* out, float* out2, int count, float level, float meter_decay)
{
    constexpr int tile_frames = kTileVectors * Ops::lanes;

    // Every voice's share of the block, in slot order; the slots advance (and
    // end) now, as they would frame by frame.
    VoiceRun<Ops> runs[RB_VOICE_COUNT];
    int run_count = 0;
    for (rb_voice& voice : engine->voices)
    {
        if (!voice.active)
            continue;
        const int32_t length = engine->sample_len[voice.instrument];
        const int32_t remaining = length - voice.offset;
        const int frames = remaining < count ? remaining : count;
        runs[run_count++] = VoiceRun<Ops>{engine->samples[voice.instrument] + voice.offset, Ops::splat(voice.gain), frames, remaining};
        voice.offset += frames;
        if (voice.offset >= length)
            voice.active = 0;
    }

    const typename Ops::F volume = Ops::splat(engine->volume);
    for (int start = 0; start < count; start += tile_frames)
    {
        const int tile = count - start < tile_frames ? count - start : tile_frames;
        alignas(32) float driven[tile_frames];
        mix_tile<Ops>(runs, run_count, start, tile, volume, driven);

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
    return level;
}

float mix_block_baseline(rb_engine* engine, float* out, float* out2, int count, float level, float meter_decay)
{
    return mix_block<Vector4Ops>(engine, out, out2, count, level, meter_decay);
}

#if defined(RB_AVX_KERNEL)
__attribute__((target("avx"))) float mix_block_avx(rb_engine* engine, float* out, float* out2, int count, float level, float meter_decay)
{
    return mix_block<Vector8Ops>(engine, out, out2, count, level, meter_decay);
}
#endif

#else

// Without vector extensions: the same sums, one voice at a time over the block.
float mix_block_baseline(rb_engine* engine, float* out, float* out2, int count, float level, float meter_decay)
{
    float* const block = engine->mix_block;
    for (int j = 0; j < count; ++j)
        block[j] = 0.0f;
    for (rb_voice& voice : engine->voices)
    {
        if (!voice.active)
            continue;
        const int32_t length = engine->sample_len[voice.instrument];
        const int32_t remaining = length - voice.offset;
        const int frames = remaining < count ? remaining : count;
        const float* source = engine->samples[voice.instrument] + voice.offset;
        for (int j = 0; j < frames; ++j)
            block[j] = block[j] + source[j] * voice.gain;
        voice.offset += frames;
        if (voice.offset >= length)
            voice.active = 0;
    }
    for (int j = 0; j < count; ++j)
    {
        const float value = fast_tanh(0.9f * block[j]) * engine->volume;
        const float magnitude = std::fabs(value);
        level = magnitude > level ? magnitude : level * meter_decay;
        out[j] = value;
        if (out2 != nullptr)
            out2[j] = value;
    }
    return level;
}

#endif

} // namespace

float fast_tanh(float x)
{
    return tanh_lanes<ScalarOps>(x);
}

int avx_available()
{
#if defined(RB_AVX_KERNEL)
    return __builtin_cpu_supports("avx") ? 1 : 0;
#else
    return 0;
#endif
}

float velocity_gain(int velocity)
{
    return std::pow(static_cast<float>(velocity) / 127.0f, 1.3f);
}

void sound(rb_engine* engine, int instrument, float gain)
{
    rb_voice* voices = engine->voices;

    // A closed hi-hat chokes a ringing open one.
    if (instrument == RB_CL_HAT)
        for (int i = 0; i < RB_VOICE_COUNT; ++i)
            if (voices[i].active && voices[i].instrument == RB_OP_HAT)
                voices[i].active = 0;

    // The lowest free slot.
    int slot = RB_VOICE_COUNT;
    for (int i = RB_VOICE_COUNT - 1; i >= 0; --i)
        slot = voices[i].active ? slot : i;

    if (slot == RB_VOICE_COUNT)
    {
        // Pool full: take over the voice that has played longest, the lowest
        // slot among equals. Each slot is ranked by one key, offset above
        // inverted slot number, and four running maxima keep the scan short.
        int64_t best[4] = {-1, -1, -1, -1};
        for (int i = 0; i < RB_VOICE_COUNT; i += 4)
            for (int j = 0; j < 4; ++j)
            {
                const int64_t key = (static_cast<int64_t>(voices[i + j].offset) << 5) | (RB_VOICE_COUNT - 1 - (i + j));
                best[j] = key > best[j] ? key : best[j];
            }
        const int64_t low = best[0] > best[1] ? best[0] : best[1];
        const int64_t high = best[2] > best[3] ? best[2] : best[3];
        const int64_t longest = low > high ? low : high;
        slot = RB_VOICE_COUNT - 1 - static_cast<int>(longest & (RB_VOICE_COUNT - 1));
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

    const float out = fast_tanh(0.9f * mix) * engine->volume;
    const float magnitude = std::fabs(out);
    engine->level = magnitude > engine->level ? magnitude : engine->level * meter_decay;
    return out;
}

void mix_frames(rb_engine* engine, float* out, float* out2, int frames, float meter_decay)
{
    float level = engine->level;
    while (frames > 0)
    {
        const int count = frames < RB_MIX_BLOCK ? frames : RB_MIX_BLOCK;
#if defined(RB_AVX_KERNEL)
        if (engine->use_avx)
            level = mix_block_avx(engine, out, out2, count, level, meter_decay);
        else
#endif
            level = mix_block_baseline(engine, out, out2, count, level, meter_decay);

        out += count;
        if (out2 != nullptr)
            out2 += count;
        frames -= count;
    }
    engine->level = level;
}

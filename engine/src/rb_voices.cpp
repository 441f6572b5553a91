// Voice pool and output stage: trigger, mix, drive, volume, meter, stems.
//
// mix_frames runs over a stretch of frames without triggers voice by voice,
// with a kernel of four lanes or, chosen at run time, of eight. Each adds
// every frame's voices in slot order into a sum starting at 0 and uses the
// same tanh, so the kernels agree to the bit. While every voice is centred
// the two channels are one sum, computed once: the mono of the engine before
// it had a kit, sample for sample.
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
    static F max(F a, F b) { return a > b ? a : b; }
    static constexpr int lanes = 1;
    static float first(F v) { return v; }
    static F load(const float* p) { return *p; }
    static void store(float* p, F v) { *p = v; }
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
    static RB_KERNEL float first(const F& v) { return v[0]; }
    // Same-size vector casts reinterpret the bits.
    static RB_KERNEL I bits(const F& v) { return (I)v; }
    static RB_KERNEL F from_bits(const I& i) { return (F)i; }
    static RB_KERNEL I truncate(const F& v) { return __builtin_convertvector(v, I); }
    static RB_KERNEL F to_float(const I& i) { return __builtin_convertvector(i, F); }
    static RB_KERNEL F min(const F& a, const F& b) { return a < b ? a : b; }
    static RB_KERNEL F max(const F& a, const F& b) { return a > b ? a : b; }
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

// Fills the prepared copies of the playing voices as far as the next `count`
// frames read them, and a block further, so that the next block seldom needs
// this pass; sets copies_due to the frames after which one is needed again.
void prepare_copies(rb_engine* engine, int count)
{
    int32_t due = INT32_MAX;
    for (rb_voice& voice : engine->voices)
    {
        if (!voice.active || voice.copy < 0)
            continue;
        rb_tuned& copy = engine->tuned[voice.instrument][voice.copy];
        if (copy.ready >= copy.length)
            continue;
        const int32_t needed = voice.offset + count;
        if (copy.ready < needed)
            prepare_copy(engine, voice.instrument, copy, needed + RB_MIX_BLOCK);
        if (copy.ready < copy.length)
            due = copy.ready - voice.offset < due ? copy.ready - voice.offset : due;
    }
    engine->copies_due = due;
}

// One active voice over the block being mixed: it plays `frames` samples
// from `source`, then has ended; its buffer holds `readable` samples from
// `source` on.
template <class Ops>
struct VoiceRun
{
    typename Ops::F left;  // the gains, splat
    typename Ops::F right; // set only for the two-channel sum and the stems
    const float* source;
    const rb_voice* voice;
    int frames;
    int readable;
    int sound; // set with right
};

// Where a run's samples for the tile [start, start + tile_frames) are read:
// straight from its buffer when it sounds through the tile (in a short last
// tile the lanes past the block are summed too and dropped), else from
// `padded`, its samples up to its end followed by zeros. Adding 0 leaves a
// sum unchanged, as a sum is never -0.
template <class Ops, int tile_frames>
RB_KERNEL const float* tile_source(const VoiceRun<Ops>& run, int start, int end, float* padded)
{
    const float* s = run.source + start;
    if (run.frames < end || run.readable < start + tile_frames)
    {
        const int last = (run.frames < end ? run.frames : end) - start;
        std::memset(padded, 0, sizeof(float) * tile_frames);
        std::memcpy(padded, s, sizeof(float) * static_cast<size_t>(last));
        s = padded;
    }
    return s;
}

// Vectors summed at once by the one-channel sum: eight accumulators that
// stay in registers while every voice is added, so a voice costs one load,
// multiply and add per vector. The two-channel sum keeps four per channel.
constexpr int kTileVectors = 8;
constexpr int kStereoTileVectors = 4;

// Sums the runs' left gains over the tile at `start` (frames up to `end`),
// each frame in slot order from 0. `through`: every run sounds through the
// block and can be read straight, past its last tile too, so none is checked.
template <class Ops, bool through>
RB_KERNEL void sum_one_channel(const VoiceRun<Ops>* runs, int run_count, int start, int end, typename Ops::F* sum)
{
    using F = typename Ops::F;
    constexpr int lanes = Ops::lanes;
    constexpr int tile_frames = kTileVectors * lanes;
    const F zero = Ops::splat(0.0f);
    F s0 = zero, s1 = zero, s2 = zero, s3 = zero, s4 = zero, s5 = zero, s6 = zero, s7 = zero;
    for (int v = 0; v < run_count; ++v)
    {
        const VoiceRun<Ops>& run = runs[v];
        if (!through && run.frames <= start)
            continue;
        alignas(32) float padded[tile_frames];
        const float* s = through ? run.source + start : tile_source<Ops, tile_frames>(run, start, end, padded);
        const F g = run.left;
        s0 = s0 + Ops::load(s) * g;
        s1 = s1 + Ops::load(s + lanes) * g;
        s2 = s2 + Ops::load(s + 2 * lanes) * g;
        s3 = s3 + Ops::load(s + 3 * lanes) * g;
        s4 = s4 + Ops::load(s + 4 * lanes) * g;
        s5 = s5 + Ops::load(s + 5 * lanes) * g;
        s6 = s6 + Ops::load(s + 6 * lanes) * g;
        s7 = s7 + Ops::load(s + 7 * lanes) * g;
    }
    sum[0] = s0, sum[1] = s1, sum[2] = s2, sum[3] = s3, sum[4] = s4, sum[5] = s5, sum[6] = s6, sum[7] = s7;
}

// The same with each run's left and right gains into two sums.
template <class Ops, bool through>
RB_KERNEL void sum_two_channels(const VoiceRun<Ops>* runs, int run_count, int start, int end, typename Ops::F* left,
                                typename Ops::F* right)
{
    using F = typename Ops::F;
    constexpr int lanes = Ops::lanes;
    constexpr int tile_frames = kStereoTileVectors * lanes;
    const F zero = Ops::splat(0.0f);
    F l0 = zero, l1 = zero, l2 = zero, l3 = zero, r0 = zero, r1 = zero, r2 = zero, r3 = zero;
    for (int v = 0; v < run_count; ++v)
    {
        const VoiceRun<Ops>& run = runs[v];
        if (!through && run.frames <= start)
            continue;
        alignas(32) float padded[tile_frames];
        const float* s = through ? run.source + start : tile_source<Ops, tile_frames>(run, start, end, padded);
        const F a = Ops::load(s), b = Ops::load(s + lanes), c = Ops::load(s + 2 * lanes), d = Ops::load(s + 3 * lanes);
        const F gl = run.left, gr = run.right;
        l0 = l0 + a * gl;
        l1 = l1 + b * gl;
        l2 = l2 + c * gl;
        l3 = l3 + d * gl;
        r0 = r0 + a * gr;
        r1 = r1 + b * gr;
        r2 = r2 + c * gr;
        r3 = r3 + d * gr;
    }
    left[0] = l0, left[1] = l1, left[2] = l2, left[3] = l3;
    right[0] = r0, right[1] = r1, right[2] = r2, right[3] = r3;
}

// tanh(0.9 * sum) * volume of `vectors` sums, to `driven`.
template <class Ops, int vectors>
RB_KERNEL void drive(const typename Ops::F* sum, const typename Ops::F& volume, float* driven)
{
    const typename Ops::F gain = Ops::splat(0.9f);
#pragma GCC unroll 8
    for (int k = 0; k < vectors; ++k)
        Ops::store(driven + k * Ops::lanes, tanh_lanes<Ops>(gain * sum[k]) * volume);
}

inline float meter_step(float level, float magnitude, float meter_decay)
{
    return magnitude > level ? magnitude : level * meter_decay;
}

// Silence over `count` frames of a stem.
template <class Ops>
RB_KERNEL void zero_frames(float* to, int count)
{
    const typename Ops::F zero = Ops::splat(0.0f);
    int j = 0;
    for (; j + Ops::lanes <= count; j += Ops::lanes)
        Ops::store(to + j, zero);
    for (; j < count; ++j)
        to[j] = 0.0f;
}

// Writes `vectors` sums at `to`: all of them, or the first `frames` values.
template <class Ops, int vectors>
RB_KERNEL void store_tile(const typename Ops::F* sum, float* to, int frames)
{
    if (frames == vectors * Ops::lanes)
    {
#pragma GCC unroll 8
        for (int k = 0; k < vectors; ++k)
            Ops::store(to + k * Ops::lanes, sum[k]);
        return;
    }
    alignas(32) float values[vectors * Ops::lanes];
#pragma GCC unroll 8
    for (int k = 0; k < vectors; ++k)
        Ops::store(values + k * Ops::lanes, sum[k]);
    std::memcpy(to, values, sizeof(float) * static_cast<size_t>(frames));
}

// The stems of one block: each requested drum's runs summed alone, without
// drive and volume. A drum with no voice gets silence.
template <class Ops, bool through>
RB_KERNEL void mix_stems(const VoiceRun<Ops>* runs, int run_count, float* const* stems, int at, int count)
{
    using F = typename Ops::F;

    // The runs of each drum, in slot order.
    uint8_t members[RB_INSTRUMENT_COUNT][RB_VOICE_COUNT];
    int member_count[RB_INSTRUMENT_COUNT] = {};
    for (int v = 0; v < run_count; ++v)
    {
        const int drum = runs[v].sound;
        if (drum < RB_INSTRUMENT_COUNT)
            members[drum][member_count[drum]++] = static_cast<uint8_t>(v);
    }

    for (int drum = 0; drum < RB_INSTRUMENT_COUNT; ++drum)
    {
        float* left = stems[2 * drum] != nullptr ? stems[2 * drum] + at : nullptr;
        float* right = stems[2 * drum + 1] != nullptr ? stems[2 * drum + 1] + at : nullptr;
        if (left == nullptr && right == nullptr)
            continue;
        if (member_count[drum] == 0)
        {
            if (left != nullptr)
                zero_frames<Ops>(left, count);
            if (right != nullptr)
                zero_frames<Ops>(right, count);
            continue;
        }

        VoiceRun<Ops> own[RB_VOICE_COUNT];
        const int own_count = member_count[drum];
        bool centred = true;
        for (int m = 0; m < own_count; ++m)
        {
            own[m] = runs[members[drum][m]];
            centred = centred && Ops::first(own[m].left) == Ops::first(own[m].right);
        }

        if (centred)
        {
            constexpr int tile_frames = kTileVectors * Ops::lanes;
            for (int start = 0; start < count; start += tile_frames)
            {
                const int tile = count - start < tile_frames ? count - start : tile_frames;
                F sum[kTileVectors];
                sum_one_channel<Ops, through>(own, own_count, start, start + tile, sum);
                if (left != nullptr)
                    store_tile<Ops, kTileVectors>(sum, left + start, tile);
                if (right != nullptr)
                    store_tile<Ops, kTileVectors>(sum, right + start, tile);
            }
        }
        else
        {
            constexpr int tile_frames = kStereoTileVectors * Ops::lanes;
            for (int start = 0; start < count; start += tile_frames)
            {
                const int tile = count - start < tile_frames ? count - start : tile_frames;
                F sum_left[kStereoTileVectors], sum_right[kStereoTileVectors];
                sum_two_channels<Ops, through>(own, own_count, start, start + tile, sum_left, sum_right);
                if (left != nullptr)
                    store_tile<Ops, kStereoTileVectors>(sum_left, left + start, tile);
                if (right != nullptr)
                    store_tile<Ops, kStereoTileVectors>(sum_right, right + start, tile);
            }
        }
    }
}

// Mixes the block's runs to out, out2 and the stems from frame `at` on;
// returns the meter level after them.
template <class Ops, bool through>
RB_KERNEL float mix_runs(const rb_engine* engine, const VoiceRun<Ops>* runs, int run_count, bool centred, float* out,
                         float* out2, float* const* stems, int at, int count, float level, float meter_decay)
{
    using F = typename Ops::F;
    const F volume = Ops::splat(engine->volume);
    out += at;
    if (out2 != nullptr)
        out2 += at;
    if (centred)
    {
        constexpr int tile_frames = kTileVectors * Ops::lanes;
        for (int start = 0; start < count; start += tile_frames)
        {
            const int tile = count - start < tile_frames ? count - start : tile_frames;
            F sum[kTileVectors];
            sum_one_channel<Ops, through>(runs, run_count, start, start + tile, sum);
            alignas(32) float driven[tile_frames];
            drive<Ops, kTileVectors>(sum, volume, driven);

            // A whole tile is copied by a fixed size, which compiles to a few moves.
            if (tile == tile_frames)
            {
                std::memcpy(out + start, driven, sizeof driven);
                if (out2 != nullptr)
                    std::memcpy(out2 + start, driven, sizeof driven);
            }
            else
            {
                const size_t bytes = sizeof(float) * static_cast<size_t>(tile);
                std::memcpy(out + start, driven, bytes);
                if (out2 != nullptr)
                    std::memcpy(out2 + start, driven, bytes);
            }
            for (int j = 0; j < tile; ++j)
                level = meter_step(level, std::fabs(driven[j]), meter_decay);
        }
    }
    else
    {
        constexpr int tile_frames = kStereoTileVectors * Ops::lanes;
        for (int start = 0; start < count; start += tile_frames)
        {
            const int tile = count - start < tile_frames ? count - start : tile_frames;
            F sum_left[kStereoTileVectors], sum_right[kStereoTileVectors];
            sum_two_channels<Ops, through>(runs, run_count, start, start + tile, sum_left, sum_right);
            alignas(32) float left[tile_frames], right[tile_frames];
            drive<Ops, kStereoTileVectors>(sum_left, volume, left);
            drive<Ops, kStereoTileVectors>(sum_right, volume, right);

            if (out2 != nullptr && tile == tile_frames)
            {
                std::memcpy(out + start, left, sizeof left);
                std::memcpy(out2 + start, right, sizeof right);
            }
            else if (out2 != nullptr)
            {
                const size_t bytes = sizeof(float) * static_cast<size_t>(tile);
                std::memcpy(out + start, left, bytes);
                std::memcpy(out2 + start, right, bytes);
            }
            else
            {
                for (int j = 0; j < tile; ++j)
                    out[start + j] = 0.5f * (left[j] + right[j]);
            }
            // The meter follows the louder channel.
            alignas(32) float louder[tile_frames];
            const typename Ops::I magnitude_bits = Ops::splat_int(INT32_MAX);
#pragma GCC unroll 4
            for (int k = 0; k < kStereoTileVectors; ++k)
            {
                const F l = Ops::from_bits(Ops::bits(Ops::load(left + k * Ops::lanes)) & magnitude_bits);
                const F r = Ops::from_bits(Ops::bits(Ops::load(right + k * Ops::lanes)) & magnitude_bits);
                Ops::store(louder + k * Ops::lanes, Ops::max(l, r));
            }
            for (int j = 0; j < tile; ++j)
                level = meter_step(level, louder[j], meter_decay);
        }
    }

    if (stems != nullptr)
        mix_stems<Ops, through>(runs, run_count, stems, at, count);
    return level;
}

// Renders `count` frames (at most RB_MIX_BLOCK) from frame `at` of out, out2
// and the stems; returns the meter level after them.
template <class Ops>
RB_KERNEL float mix_block(rb_engine* engine, float* out, float* out2, float* const* stems, int at, int count, float level,
                          float meter_decay)
{
    // Every voice's share of the block, in slot order; the slots advance (and
    // end) now, as they would frame by frame. A prepared copy is made ready
    // as far as its voice reads in this block.
    if (engine->copies_due < count)
        prepare_copies(engine, count);
    engine->copies_due -= count;
    // Taken before the loop below ends voices: those still play in this block.
    const bool centred = engine->off_centre_voices == 0;
    VoiceRun<Ops> runs[RB_VOICE_COUNT];
    int run_count = 0;
    int32_t min_readable = INT32_MAX;
    for (rb_voice& voice : engine->voices)
    {
        if (!voice.active)
            continue;
        const int32_t length = voice.length;
        const int32_t remaining = length - voice.offset;
        const int frames = remaining < count ? remaining : count;
        VoiceRun<Ops>& run = runs[run_count++];
        run.left = Ops::splat(voice.gain_left);
        run.source = voice.source + voice.offset;
        run.frames = frames;
        run.readable = remaining;
        min_readable = remaining < min_readable ? remaining : min_readable;
        run.voice = &voice;
        voice.offset += frames;
        if (voice.offset >= length)
        {
            voice.active = 0;
            engine->off_centre_voices -= voice.off_centre;
        }
    }
    if (!centred || stems != nullptr)
        for (int v = 0; v < run_count; ++v)
        {
            const rb_voice& voice = *runs[v].voice;
            runs[v].right = Ops::splat(voice.gain_right);
            runs[v].sound = voice.instrument;
        }

    // Commonly every voice sounds through the block, its buffer going on past
    // the last tile: then no voice needs checking tile by tile.
    constexpr int tile_frames = kTileVectors * Ops::lanes;
    if (min_readable >= (count + tile_frames - 1) / tile_frames * tile_frames)
        return mix_runs<Ops, true>(engine, runs, run_count, centred, out, out2, stems, at, count, level, meter_decay);
    return mix_runs<Ops, false>(engine, runs, run_count, centred, out, out2, stems, at, count, level, meter_decay);
}

#if defined(RB_VECTOR_KERNELS)
float mix_block_baseline(rb_engine* engine, float* out, float* out2, float* const* stems, int at, int count, float level,
                         float meter_decay)
{
    return mix_block<Vector4Ops>(engine, out, out2, stems, at, count, level, meter_decay);
}
#else
// Without vector extensions: the same sums, one lane at a time.
float mix_block_baseline(rb_engine* engine, float* out, float* out2, float* const* stems, int at, int count, float level,
                         float meter_decay)
{
    return mix_block<ScalarOps>(engine, out, out2, stems, at, count, level, meter_decay);
}
#endif

#if defined(RB_AVX_KERNEL)
__attribute__((target("avx"))) float mix_block_avx(rb_engine* engine, float* out, float* out2, float* const* stems, int at,
                                                   int count, float level, float meter_decay)
{
    return mix_block<Vector8Ops>(engine, out, out2, stems, at, count, level, meter_decay);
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

bool silenced_in_loop(const rb_engine* engine, int instrument)
{
    if (instrument >= RB_INSTRUMENT_COUNT)
        return false; // the metronome
    const rb_kit_state& kit = engine->kit;
    return kit.mute[instrument] || (kit.solo_count > 0 && !kit.solo[instrument]);
}

void sound(rb_engine* engine, int instrument, float gain)
{
    rb_voice* voices = engine->voices;

    // A closed hi-hat chokes a ringing open one.
    if (instrument == RB_CL_HAT)
        for (int i = 0; i < RB_VOICE_COUNT; ++i)
            if (voices[i].active && voices[i].instrument == RB_OP_HAT)
            {
                voices[i].active = 0;
                engine->off_centre_voices -= voices[i].off_centre;
            }

    // The kit's level and pan; a drum switched off is triggered (and
    // chokes) without a voice.
    float gain_left = gain, gain_right = gain;
    if (instrument < RB_INSTRUMENT_COUNT)
    {
        engine->hit_count[instrument] = static_cast<int32_t>(static_cast<uint32_t>(engine->hit_count[instrument]) + 1u);
        const rb_kit_state& kit = engine->kit;
        if (kit.gain_left[instrument] == 0.0f && kit.gain_right[instrument] == 0.0f)
            return;
        gain_left = gain * kit.gain_left[instrument];
        gain_right = gain * kit.gain_right[instrument];
    }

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
    if (voice.active)
        engine->off_centre_voices -= voice.off_centre;
    voice.active = 0; // a voice taken over lets go of its prepared copy
    voice.source = engine->samples[instrument];
    voice.length = engine->sample_len[instrument];
    voice.copy = -1;
    if (instrument < RB_INSTRUMENT_COUNT
        && (engine->kit.tune[instrument] != 0.0f || engine->kit.decay[instrument] != RB_KIT_DECAY_DEFAULT))
    {
        const int32_t copy = copy_for_hit(engine, instrument);
        voice.copy = copy;
        voice.source = engine->tuned[instrument][copy].buffer;
        voice.length = engine->tuned[instrument][copy].length;
    }
    voice.instrument = instrument;
    voice.offset = 0;
    voice.gain = gain;
    voice.gain_left = gain_left;
    voice.gain_right = gain_right;
    voice.off_centre = gain_left != gain_right ? 1 : 0;
    voice.active = 1;
    engine->off_centre_voices += voice.off_centre;
    if (voice.copy >= 0)
    {
        // Due now unless the copy is ready beyond the next block.
        const rb_tuned& copy = engine->tuned[instrument][voice.copy];
        const int32_t due = copy.ready < copy.length ? copy.ready : INT32_MAX;
        engine->copies_due = due < engine->copies_due ? due : engine->copies_due;
    }
}

void mix_frames(rb_engine* engine, float* out, float* out2, float* const* stems, int from, int to, float meter_decay)
{
    float level = engine->level;
    for (int at = from; at < to; at += RB_MIX_BLOCK)
    {
        const int count = to - at < RB_MIX_BLOCK ? to - at : RB_MIX_BLOCK;
#if defined(RB_AVX_KERNEL)
        if (engine->use_avx)
            level = mix_block_avx(engine, out, out2, stems, at, count, level, meter_decay);
        else
#endif
            level = mix_block_baseline(engine, out, out2, stems, at, count, level, meter_decay);
    }
    engine->level = level;
}

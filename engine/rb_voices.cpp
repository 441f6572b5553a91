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

// tanh(x) = sign(x) * (1 - 2 / (e^(2|x|) + 1)), with e^y = 2^k * p(r) and p the
// degree-7 Taylor polynomial on |r| <= ln(2) / 2. From |x| = 9.02 on, tanh
// rounds to 1 in single precision; the argument is clamped at 10, where the
// formula still gives exactly 1, so saturated output equals tanhf's. The
// template runs the same operations in the same order for one float and for
// a vector of floats, so the scalar and block paths agree to the bit.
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
    static F min(F a, F b)
    {
        const I take_a = a < b;
        return from_bits((bits(a) & take_a) | (bits(b) & ~take_a));
    }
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

    const F y = magnitude + magnitude;
    const I k = Ops::truncate(y * Ops::splat(1.44269504f) + Ops::splat(0.5f));
    const F kf = Ops::to_float(k);
    // ln 2 split so that k * high is exact for the k that occur (0..29).
    const F r = (y - kf * Ops::splat(0.693359375f)) - kf * Ops::splat(-2.12194440e-4f);

    F p = Ops::splat(1.0f / 5040.0f);
    p = p * r + Ops::splat(1.0f / 720.0f);
    p = p * r + Ops::splat(1.0f / 120.0f);
    p = p * r + Ops::splat(1.0f / 24.0f);
    p = p * r + Ops::splat(1.0f / 6.0f);
    p = p * r + Ops::splat(0.5f);
    p = p * r + Ops::splat(1.0f);
    p = p * r + Ops::splat(1.0f);
    const F exp_y = p * Ops::from_bits((k + Ops::splat_int(127)) << 23);

    const F t = Ops::splat(1.0f) - Ops::splat(2.0f) / (exp_y + Ops::splat(1.0f));
    return Ops::from_bits(Ops::bits(t) | sign); // t >= 0: the sign bit restores odd symmetry
}

// block[j] = sample * gain added for j < count.
inline void add_voice(float* block, const float* source, float gain, int count)
{
    int j = 0;
#if defined(RB_VECTOR_LANES)
    const rb_f4 g = VectorOps::splat(gain);
    for (; j + RB_VECTOR_LANES <= count; j += RB_VECTOR_LANES)
    {
        rb_f4 sum, s;
        std::memcpy(&sum, block + j, sizeof sum);
        std::memcpy(&s, source + j, sizeof s);
        sum = sum + s * g;
        std::memcpy(block + j, &sum, sizeof sum);
    }
#endif
    for (; j < count; ++j)
        block[j] = block[j] + source[j] * gain;
}

// block[j] = tanh(0.9 * block[j]) * volume for j < count.
inline void drive_block(float* block, int count, float volume)
{
    int j = 0;
#if defined(RB_VECTOR_LANES)
    const rb_f4 drive = VectorOps::splat(0.9f);
    const rb_f4 gain = VectorOps::splat(volume);
    for (; j + RB_VECTOR_LANES <= count; j += RB_VECTOR_LANES)
    {
        rb_f4 v;
        std::memcpy(&v, block + j, sizeof v);
        v = tanh_lanes<VectorOps>(drive * v) * gain;
        std::memcpy(block + j, &v, sizeof v);
    }
#endif
    for (; j < count; ++j)
        block[j] = rb_fast_tanh(0.9f * block[j]) * volume;
}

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
    float* const block = engine->mix_block;
    const float volume = engine->volume;
    float level = engine->level;

    while (frames > 0)
    {
        const int count = frames < RB_MIX_BLOCK ? frames : RB_MIX_BLOCK;

        std::memset(block, 0, sizeof(float) * static_cast<size_t>(count));
        for (rb_voice& voice : engine->voices)
        {
            if (!voice.active)
                continue;
            const int32_t length = engine->sample_len[voice.instrument];
            const int32_t remaining = length - voice.offset;
            const int run = remaining < count ? remaining : count;
            add_voice(block, engine->samples[voice.instrument] + voice.offset, voice.gain, run);
            voice.offset += run;
            if (voice.offset >= length)
                voice.active = 0;
        }

        drive_block(block, count, volume);

        for (int j = 0; j < count; ++j)
        {
            const float magnitude = std::fabs(block[j]);
            level = magnitude > level ? magnitude : level * meter_decay;
        }
        std::memcpy(out, block, sizeof(float) * static_cast<size_t>(count));
        if (out2 != nullptr)
            std::memcpy(out2, block, sizeof(float) * static_cast<size_t>(count));

        out += count;
        if (out2 != nullptr)
            out2 += count;
        frames -= count;
    }
    engine->level = level;
}

// The kit: each drum's tune, decay, level, pan, mute and solo, its blob, and
// the prepared copies that tuned or shortened drums play from.
//
// A tuned drum is not resampled per voice: every voice would then run a long
// filter per sample. Instead each drum has two copies of its sound, each made
// for one tune and decay, and voices read a copy as they read the drum's own
// buffer. A hit with settings neither copy holds takes a copy no voice reads
// and makes it anew; the copy is filled as far as its voice has played, so no
// call ever does more than the frames it renders need, and a later hit with
// the same settings finds it ready. With both copies ringing, the hit plays
// the newer copy's settings until one falls silent.
//
// Resampling is band-limited: a Kaiser-windowed sinc of ten zero crossings
// each side, its cutoff at 0.9 of the lower of the two Nyquist frequencies,
// read from a table of 256 phases (neighbouring phases interpolated). Speeding
// up widens the kernel (up to 48 taps at +12 semitones), so that what lies
// above the new Nyquist frequency is filtered out and not folded back.
#include "rb_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kZeroCrossings = 10;
constexpr double kCutoff = 0.9;
constexpr double kKaiserBeta = 7.0;

const uint8_t kMagic[4] = {'V', 'L', 'R', 'K'};
enum : unsigned
{
    kKitVersion = 1,
    kHeaderSize = 8,
    kDrumRecordSize = 17
};
enum : uint8_t
{
    kFlagMute = 1,
    kFlagSolo = 2
};
static_assert(kHeaderSize + kDrumRecordSize * RB_INSTRUMENT_COUNT == RB_KIT_BYTES, "kit blob size");

// The zeroth-order modified Bessel function of the first kind, by its series.
double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

float clamp(float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}

// A value for a setting as rb_set_kit stores it; NaN must be dealt with before.
float clamped(int param, float value)
{
    switch (param)
    {
        case RB_KIT_TUNE:
            return clamp(value, RB_KIT_TUNE_MIN, RB_KIT_TUNE_MAX) + 0.0f; // + 0: no -0
        case RB_KIT_DECAY:
            return clamp(value, RB_KIT_DECAY_MIN, RB_KIT_DECAY_MAX);
        case RB_KIT_LEVEL:
            return value < RB_KIT_LEVEL_MIN ? -INFINITY : (value > RB_KIT_LEVEL_MAX ? RB_KIT_LEVEL_MAX : value + 0.0f);
        case RB_KIT_PAN:
            return clamp(value, RB_KIT_PAN_MIN, RB_KIT_PAN_MAX) + 0.0f;
        default:
            return value != 0.0f ? 1.0f : 0.0f;
    }
}

float default_of(int param)
{
    static const float defaults[RB_KIT_PARAM_COUNT] = {RB_KIT_TUNE_DEFAULT, RB_KIT_DECAY_DEFAULT, RB_KIT_LEVEL_DEFAULT,
                                                       RB_KIT_PAN_DEFAULT, 0.0f, 0.0f};
    return defaults[param];
}

float get(const rb_kit_state& kit, int instrument, int param)
{
    switch (param)
    {
        case RB_KIT_TUNE:
            return kit.tune[instrument];
        case RB_KIT_DECAY:
            return kit.decay[instrument];
        case RB_KIT_LEVEL:
            return kit.level[instrument];
        case RB_KIT_PAN:
            return kit.pan[instrument];
        case RB_KIT_MUTE:
            return kit.mute[instrument] ? 1.0f : 0.0f;
        default:
            return kit.solo[instrument] ? 1.0f : 0.0f;
    }
}

// Stores a clamped value and the gains and counts that follow from it.
void put(rb_kit_state& kit, int instrument, int param, float value)
{
    switch (param)
    {
        case RB_KIT_TUNE:
            kit.tune[instrument] = value;
            return;
        case RB_KIT_DECAY:
            kit.decay[instrument] = value;
            return;
        case RB_KIT_LEVEL:
            kit.level[instrument] = value;
            break;
        case RB_KIT_PAN:
            kit.pan[instrument] = value;
            break;
        case RB_KIT_MUTE:
            kit.mute[instrument] = value != 0.0f;
            return;
        default:
            kit.solo[instrument] = value != 0.0f;
            kit.solo_count = 0;
            for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
                kit.solo_count += kit.solo[i] ? 1 : 0;
            return;
    }
    // 0 dB gives exactly 1 and a centred pan exactly 1 on both sides, so the
    // default kit leaves every voice's gain as it is.
    const float level = kit.level[instrument];
    const float linear = level == -INFINITY ? 0.0f : (level == 0.0f ? 1.0f : static_cast<float>(std::pow(10.0, level / 20.0)));
    const float pan = kit.pan[instrument];
    const float left = 1.0f - pan, right = 1.0f + pan;
    kit.gain_left[instrument] = linear * (left < 1.0f ? left : 1.0f);
    kit.gain_right[instrument] = linear * (right < 1.0f ? right : 1.0f);
}

void set_defaults(rb_kit_state& kit)
{
    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
        for (int p = 0; p < RB_KIT_PARAM_COUNT; ++p)
            put(kit, i, p, default_of(p));
}

bool is_default(const rb_kit_state& kit)
{
    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
        for (int p = 0; p < RB_KIT_PARAM_COUNT; ++p)
            if (get(kit, i, p) != default_of(p))
                return false;
    return true;
}

inline void put_u16(uint8_t* at, unsigned value)
{
    at[0] = static_cast<uint8_t>(value & 0xFFu);
    at[1] = static_cast<uint8_t>((value >> 8) & 0xFFu);
}

inline unsigned get_u16(const uint8_t* at)
{
    return static_cast<unsigned>(at[0]) | (static_cast<unsigned>(at[1]) << 8);
}

inline void put_f32(uint8_t* at, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>((bits >> (8 * i)) & 0xFFu);
}

inline float get_f32(const uint8_t* at)
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<uint32_t>(at[i]) << (8 * i);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The kernel's normalized shape at u = |t| / half-width, 0 <= u, by linear
// interpolation in the table made at creation; 0 from u = 1 on.
inline double shape_at(const float* shape, double u)
{
    if (u >= 1.0)
        return 0.0;
    const double position = u * RB_KERNEL_POINTS;
    const int index = static_cast<int>(position);
    const double frac = position - index;
    return shape[index] + frac * (static_cast<double>(shape[index + 1]) - shape[index]);
}

// Gives a copy a new key and empties it; the table is made again only when
// the tune changed.
void rekey(rb_engine* engine, int instrument, rb_tuned& copy)
{
    const rb_kit_state& kit = engine->kit;
    const float tune = kit.tune[instrument];
    const float decay = kit.decay[instrument];
    const int32_t source_length = engine->sample_len[instrument];

    if (copy.tune != tune || copy.ratio == 0.0)
    {
        copy.tune = tune;
        copy.ratio = std::pow(2.0, static_cast<double>(tune) / 12.0);
        copy.taps = 0;
        if (tune != 0.0f)
        {
            const double cutoff = kCutoff * (copy.ratio > 1.0 ? 1.0 / copy.ratio : 1.0);
            const double half_width = kZeroCrossings / cutoff; // in input samples
            int32_t taps = 2 * (static_cast<int32_t>(std::ceil(half_width)) + 1);
            taps = (taps + 7) / 8 * 8;
            copy.taps = taps;
            // Row p holds the weights of input samples n0 - (taps/2 - 1) ..
            // n0 + taps/2 for an output at n0 + p / phases; each row sums to 1.
            for (int p = 0; p <= RB_RESAMPLE_PHASES; ++p)
            {
                float* row = copy.table + static_cast<size_t>(p) * taps;
                const double phase = static_cast<double>(p) / RB_RESAMPLE_PHASES;
                double sum = 0.0;
                for (int m = 0; m < taps; ++m)
                {
                    const double t = phase - static_cast<double>(m - (taps / 2 - 1));
                    const double w = cutoff * shape_at(engine->kernel_shape, std::fabs(t) / half_width);
                    row[m] = static_cast<float>(w);
                    sum += w;
                }
                for (int m = 0; m < taps; ++m)
                    row[m] = static_cast<float>(row[m] / sum);
            }
        }
    }

    const int32_t full = copy.taps == 0 ? source_length : static_cast<int32_t>(std::ceil(source_length / copy.ratio));
    int32_t length = full;
    int32_t fade = 0;
    if (decay != RB_KIT_DECAY_DEFAULT)
    {
        length = static_cast<int32_t>(std::floor(static_cast<double>(full) * decay / 100.0 + 0.5));
        length = length < 1 ? 1 : length;
        fade = static_cast<int32_t>(std::floor(RB_KIT_DECAY_FADE * engine->sample_rate + 0.5));
        fade = fade < length / 2 ? fade : length / 2;
    }
    copy.decay = decay;
    copy.length = length;
    copy.fade = fade;
    copy.ready = 0;
}

bool in_use(const rb_engine* engine, int instrument, int32_t copy)
{
    for (const rb_voice& voice : engine->voices)
        if (voice.active && voice.instrument == instrument && voice.copy == copy)
            return true;
    return false;
}

#if defined(__GNUC__)
typedef float rb_dot4 __attribute__((vector_size(16)));
#endif

// The dot products of `taps` input samples with two neighbouring table rows.
inline void dot_two_rows(const float* in, const float* row0, const float* row1, int taps, float& y0, float& y1)
{
#if defined(__GNUC__)
    rb_dot4 a0 = {}, a1 = {}, b0 = {}, b1 = {};
    for (int m = 0; m < taps; m += 8)
    {
        rb_dot4 x0, x1, r00, r01, r10, r11;
        std::memcpy(&x0, in + m, sizeof x0);
        std::memcpy(&x1, in + m + 4, sizeof x1);
        std::memcpy(&r00, row0 + m, sizeof r00);
        std::memcpy(&r01, row0 + m + 4, sizeof r01);
        std::memcpy(&r10, row1 + m, sizeof r10);
        std::memcpy(&r11, row1 + m + 4, sizeof r11);
        a0 = a0 + x0 * r00;
        a1 = a1 + x1 * r01;
        b0 = b0 + x0 * r10;
        b1 = b1 + x1 * r11;
    }
    const rb_dot4 a = a0 + a1, b = b0 + b1;
    y0 = (a[0] + a[1]) + (a[2] + a[3]);
    y1 = (b[0] + b[1]) + (b[2] + b[3]);
#else
    float s0 = 0.0f, s1 = 0.0f;
    for (int m = 0; m < taps; ++m)
    {
        s0 += in[m] * row0[m];
        s1 += in[m] * row1[m];
    }
    y0 = s0;
    y1 = s1;
#endif
}

} // namespace

bool create_kit(rb_engine* engine)
{
    // The kernel shape: sinc over the zero crossings times a Kaiser window.
    engine->kernel_shape = static_cast<float*>(std::calloc(RB_KERNEL_POINTS + 2, sizeof(float)));
    if (engine->kernel_shape == nullptr)
        return false;
    const double window_norm = bessel_i0(kKaiserBeta);
    for (int i = 0; i <= RB_KERNEL_POINTS; ++i)
    {
        const double u = static_cast<double>(i) / RB_KERNEL_POINTS;
        const double x = kPi * kZeroCrossings * u;
        const double sinc = i == 0 ? 1.0 : std::sin(x) / x;
        const double window = bessel_i0(kKaiserBeta * std::sqrt(1.0 - u * u)) / window_norm;
        engine->kernel_shape[i] = static_cast<float>(sinc * window);
    }

    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
        for (rb_tuned& copy : engine->tuned[i])
        {
            copy.buffer = static_cast<float*>(std::calloc(2 * static_cast<size_t>(engine->sample_len[i]), sizeof(float)));
            if (copy.buffer == nullptr)
                return false;
            copy.table = static_cast<float*>(std::calloc(static_cast<size_t>(RB_RESAMPLE_PHASES + 1) * RB_RESAMPLE_TAPS_MAX, sizeof(float)));
            if (copy.table == nullptr)
                return false;
        }
    set_defaults(engine->kit);
    return true;
}

void destroy_kit(rb_engine* engine)
{
    for (auto& copies : engine->tuned)
        for (rb_tuned& copy : copies)
        {
            std::free(copy.buffer);
            std::free(copy.table);
        }
    std::free(engine->kernel_shape);
}

int32_t copy_for_hit(rb_engine* engine, int instrument)
{
    const float tune = engine->kit.tune[instrument];
    const float decay = engine->kit.decay[instrument];
    rb_tuned* copies = engine->tuned[instrument];
    for (int32_t c = 0; c < RB_TUNED_COPIES; ++c)
        if (copies[c].ratio != 0.0 && copies[c].tune == tune && copies[c].decay == decay)
        {
            engine->newest_copy[instrument] = c;
            return c;
        }
    for (int32_t c = 0; c < RB_TUNED_COPIES; ++c)
        if (!in_use(engine, instrument, c))
        {
            rekey(engine, instrument, copies[c]);
            engine->newest_copy[instrument] = c;
            return c;
        }
    return engine->newest_copy[instrument];
}

void prepare_copy(rb_engine* engine, int instrument, rb_tuned& copy, int32_t count)
{
    count = count < copy.length ? count : copy.length;
    const float* in = engine->samples[instrument];
    const int32_t in_length = engine->sample_len[instrument];
    const int taps = copy.taps;
    const int32_t before = taps / 2 - 1; // taps before the output's position
    const int32_t fade_start = copy.length - copy.fade;

    for (int32_t j = copy.ready; j < count; ++j)
    {
        float y;
        if (taps == 0)
        {
            y = in[j];
        }
        else
        {
            const double x = static_cast<double>(j) * copy.ratio;
            const double whole = std::floor(x);
            const double position = (x - whole) * RB_RESAMPLE_PHASES;
            const int p = static_cast<int>(position);
            const float frac = static_cast<float>(position - p);
            const float* row0 = copy.table + static_cast<size_t>(p) * taps;
            const float* row1 = row0 + taps;
            const int32_t first = static_cast<int32_t>(whole) - before;
            float y0, y1;
            if (first >= 0 && first + taps <= in_length)
            {
                dot_two_rows(in + first, row0, row1, taps, y0, y1);
            }
            else
            {
                // Near either end: samples outside the sound are silence.
                alignas(16) float window[RB_RESAMPLE_TAPS_MAX];
                for (int m = 0; m < taps; ++m)
                {
                    const int32_t n = first + m;
                    window[m] = n >= 0 && n < in_length ? in[n] : 0.0f;
                }
                dot_two_rows(window, row0, row1, taps, y0, y1);
            }
            y = y0 + frac * (y1 - y0);
        }
        if (j >= fade_start)
        {
            // Raised cosine from 1 down to 0 at the sample after the last.
            const double k = static_cast<double>(copy.length - j);
            y *= static_cast<float>(0.5 - 0.5 * std::cos(kPi * k / (copy.fade + 1)));
        }
        copy.buffer[j] = y;
    }
    copy.ready = copy.ready > count ? copy.ready : count;
}

extern "C" {

void rb_set_kit(rb_engine* engine, int instrument, int param, float value)
{
    if (static_cast<unsigned>(instrument) >= RB_INSTRUMENT_COUNT || static_cast<unsigned>(param) >= RB_KIT_PARAM_COUNT
        || value != value)
        return;
    const float stored = clamped(param, value);
    if (get(engine->kit, instrument, param) == stored)
        return;
    put(engine->kit, instrument, param, stored);
    ++engine->kit.revision;
}

float rb_kit(const rb_engine* engine, int instrument, int param)
{
    if (static_cast<unsigned>(instrument) >= RB_INSTRUMENT_COUNT || static_cast<unsigned>(param) >= RB_KIT_PARAM_COUNT)
        return 0.0f;
    return get(engine->kit, instrument, param);
}

void rb_reset_kit(rb_engine* engine)
{
    if (is_default(engine->kit))
        return;
    const uint32_t revision = engine->kit.revision;
    set_defaults(engine->kit);
    engine->kit.revision = revision + 1u;
}

int rb_kit_is_default(const rb_engine* engine)
{
    return is_default(engine->kit) ? 1 : 0;
}

uint32_t rb_kit_revision(const rb_engine* engine)
{
    return engine->kit.revision;
}

size_t rb_kit_encode(const float* values, uint8_t* out, size_t capacity)
{
    if (values == nullptr || out == nullptr || capacity < RB_KIT_BYTES)
        return RB_KIT_BYTES;
    std::memcpy(out, kMagic, 4);
    put_u16(out + 4, kKitVersion);
    out[6] = RB_INSTRUMENT_COUNT;
    out[7] = RB_KIT_PARAM_COUNT;
    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
    {
        uint8_t* record = out + kHeaderSize + kDrumRecordSize * i;
        const float* drum = values + RB_KIT_PARAM_COUNT * i;
        for (int p = RB_KIT_TUNE; p <= RB_KIT_PAN; ++p)
            put_f32(record + 4 * p, drum[p] != drum[p] ? default_of(p) : clamped(p, drum[p]));
        record[16] = static_cast<uint8_t>((drum[RB_KIT_MUTE] != 0.0f && drum[RB_KIT_MUTE] == drum[RB_KIT_MUTE] ? kFlagMute : 0)
                                          | (drum[RB_KIT_SOLO] != 0.0f && drum[RB_KIT_SOLO] == drum[RB_KIT_SOLO] ? kFlagSolo : 0));
    }
    return RB_KIT_BYTES;
}

int rb_kit_decode(const uint8_t* data, size_t size, float* values)
{
    if (data == nullptr || values == nullptr || size < RB_KIT_BYTES || std::memcmp(data, kMagic, 4) != 0
        || get_u16(data + 4) != kKitVersion || data[6] != RB_INSTRUMENT_COUNT || data[7] != RB_KIT_PARAM_COUNT)
        return 0;
    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
    {
        const uint8_t* record = data + kHeaderSize + kDrumRecordSize * i;
        float* drum = values + RB_KIT_PARAM_COUNT * i;
        for (int p = RB_KIT_TUNE; p <= RB_KIT_PAN; ++p)
        {
            const float value = get_f32(record + 4 * p);
            drum[p] = value != value ? default_of(p) : clamped(p, value);
        }
        drum[RB_KIT_MUTE] = (record[16] & kFlagMute) ? 1.0f : 0.0f;
        drum[RB_KIT_SOLO] = (record[16] & kFlagSolo) ? 1.0f : 0.0f;
    }
    return 1;
}

size_t rb_save_kit(const rb_engine* engine, uint8_t* out, size_t capacity)
{
    float values[RB_KIT_VALUE_COUNT];
    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
        for (int p = 0; p < RB_KIT_PARAM_COUNT; ++p)
            values[RB_KIT_PARAM_COUNT * i + p] = get(engine->kit, i, p);
    return rb_kit_encode(values, out, capacity);
}

int rb_load_kit(rb_engine* engine, const uint8_t* data, size_t size)
{
    float values[RB_KIT_VALUE_COUNT];
    if (rb_kit_decode(data, size, values) == 0)
        return 0;
    rb_kit_state& kit = engine->kit;
    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
        for (int p = 0; p < RB_KIT_PARAM_COUNT; ++p)
            put(kit, i, p, values[RB_KIT_PARAM_COUNT * i + p]);
    ++kit.revision;
    return 1;
}

} // extern "C"

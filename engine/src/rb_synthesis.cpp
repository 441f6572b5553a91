// The twelve one-shot buffers, synthesized once per instance from fixed
// formulas. Precisions and evaluation orders are part of the sound: two
// instances at one rate must hold identical buffers, so nothing here may be
// reassociated, approximated or replaced by a recurrence.
#include "rb_internal.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi; // exact doubling: the same value as 2 * pi at run time

// Adding and subtracting 2^52 rounds a smaller non-negative double to the
// nearest integer.
constexpr double kRoundingShift = 4503599627370496.0;

// Partials of a struck cymbal, relative to the base frequency.
constexpr double kMetalRatios[6] = {1.0, 1.4471, 1.617, 1.9265, 2.5028, 2.6637};

// Filter coefficients are tuned at this rate and scaled to the instance's.
constexpr double kReferenceRate = 44100.0;

// Marsaglia xorshift32 (13, 17, 5); the draw is the new state read as a
// signed integer and scaled into [-1, 1].
inline float draw_noise(uint32_t& state)
{
    uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return static_cast<float>(static_cast<int32_t>(x)) * (1.0f / 2147483648.0f);
}

uint32_t skip_noise(uint32_t state, int32_t draws)
{
    for (int32_t i = 0; i < draws; ++i)
        draw_noise(state);
    return state;
}

// One-pole high-pass, rate-compensated: y = c * ((y' + x) - x'), in floats.
struct HighPass
{
    float c;
    float x1 = 0.0f;
    float y1 = 0.0f;

    explicit HighPass(float coefficient) : c(coefficient) {}

    float process(float x)
    {
        const float y = c * ((y1 + x) - x1);
        x1 = x;
        y1 = y;
        return y;
    }
};

float high_pass_coefficient(float p, double fs)
{
    return static_cast<float>(std::pow(static_cast<double>(p), kReferenceRate / fs));
}

inline double attack_ramp(double t, double duration)
{
    return t < duration ? t / duration : 1.0;
}

inline double time_of(int32_t n, double fs)
{
    return static_cast<double>(n) / fs;
}

float* allocate_sound(rb_engine* engine, int index, int32_t length)
{
    engine->sample_len[index] = length;
    engine->samples[index] = static_cast<float*>(std::calloc(static_cast<size_t>(length), sizeof(float)));
    return engine->samples[index];
}

void make_kick(float* out, int32_t length, double fs, uint32_t& rng)
{
    double phase = 0.0;
    for (int32_t n = 0; n < length; ++n)
    {
        const double t = time_of(n, fs);
        const double f = 48.0 + 110.0 * std::exp(-28.0 * t);
        phase += kTwoPi * f / fs;
        const float body = static_cast<float>(std::sin(phase) * std::exp(-6.5 * t));
        float click = 0.0f;
        if (t < 0.004)
        {
            const float w = draw_noise(rng);
            click = w * 0.6f * static_cast<float>(1.0 - t / 0.004);
        }
        out[n] = body + click;
    }
}

void make_snare(float* out, int32_t length, double fs, uint32_t& rng)
{
    HighPass noise_filter(high_pass_coefficient(0.85f, fs));
    double phase = 0.0;
    for (int32_t n = 0; n < length; ++n)
    {
        const double t = time_of(n, fs);
        const double f = 185.0 + 40.0 * std::exp(-40.0 * t);
        phase += kTwoPi * f / fs;
        const double h = noise_filter.process(draw_noise(rng));
        out[n] = static_cast<float>(0.55 * std::sin(phase) * std::exp(-28.0 * t)
                                    + 0.8 * h * std::exp(-16.0 * t));
    }
}

// metal(base * t) for t = n / fs and n = 0, 1, 2, ..., without evaluating
// metal() per sample. Each square wave's argument x_n = (base * (n / fs)) *
// ratio never decreases with n (every operation rounds monotonically), so
// its sign, + on [m, m + 1/2) and - on [m + 1/2, m + 1), only changes at the
// first n whose x_n reaches the next half-integer; those n are found from an
// estimate and settled by evaluating x_n exactly as metal() does. The values
// are therefore metal()'s to the bit.
class MetalWave
{
public:
    MetalWave(double base, double fs) : base_(base), fs_(fs)
    {
        for (int i = 0; i < 6; ++i)
            settle(i, 0);
        update_value();
    }

    float next()
    {
        if (n_ == next_change_)
        {
            for (int i = 0; i < 6; ++i)
                if (change_at_[i] == n_)
                    settle(i, n_);
            update_value();
        }
        ++n_;
        return value_;
    }

private:
    double argument(int i, int32_t n) const
    {
        const double t = static_cast<double>(n) / fs_;
        return (base_ * t) * kMetalRatios[i];
    }

    // Sign of wave i at sample n, and the first later sample where it changes.
    void settle(int i, int32_t n)
    {
        const double x = argument(i, n);
        const double half_steps = std::floor(x + x); // x in [half_steps / 2, (half_steps + 1) / 2)
        positive_[i] = std::fmod(half_steps, 2.0) == 0.0;
        change_at_[i] = first_reaching(i, (half_steps + 1.0) / 2.0, n + 1);
    }

    int32_t first_reaching(int i, double boundary, int32_t from) const
    {
        const double estimate = std::ceil(boundary / (base_ * kMetalRatios[i]) * fs_);
        int32_t n = estimate < from ? from : (estimate > kFarAway ? kFarAway : static_cast<int32_t>(estimate));
        while (n > from && argument(i, n - 1) >= boundary)
            --n;
        while (n < kFarAway && argument(i, n) < boundary)
            ++n;
        return n;
    }

    void update_value()
    {
        int positive = 0;
        next_change_ = kFarAway;
        for (int i = 0; i < 6; ++i)
        {
            positive += positive_[i] ? 1 : 0;
            next_change_ = change_at_[i] < next_change_ ? change_at_[i] : next_change_;
        }
        value_ = static_cast<float>(2 * positive - 6) / 6.0f;
    }

    // Beyond every buffer (the longest holds 2 * 384000 samples).
    static constexpr int32_t kFarAway = 1 << 30;

    double base_;
    double fs_;
    int32_t n_ = 0;
    int32_t next_change_ = 0;
    bool positive_[6] = {};
    int32_t change_at_[6] = {};
    float value_ = 0.0f;
};

// Hi-hat source through two identical high-pass stages.
struct HatVoice
{
    HighPass first;
    HighPass second;

    explicit HatVoice(float c) : first(c), second(c) {}

    float process(float m, float w)
    {
        const float x = 0.7f * m + 0.5f * w;
        return second.process(first.process(x));
    }
};

void make_closed_hat(float* out, int32_t length, double fs, uint32_t& rng)
{
    HatVoice hat(high_pass_coefficient(0.6f, fs));
    MetalWave metal_wave(420.0, fs);
    for (int32_t n = 0; n < length; ++n)
    {
        const double t = time_of(n, fs);
        const float m = metal_wave.next();
        const double y = hat.process(m, draw_noise(rng));
        out[n] = static_cast<float>(attack_ramp(t, 0.002) * std::exp(-55.0 * t) * y);
    }
}

// The open hat and the three toms share their e^(-7.5 t) decay, so they are
// made in one pass. Each keeps its own noise stream: the toms' generators
// start where the buffers before them would have left the shared state.
void make_open_hat_and_toms(float* open_hat, int32_t hat_length,
                            float* const toms[3], int32_t tom_length,
                            double fs, uint32_t& rng)
{
    static const double base_frequency[3] = {210.0, 150.0, 105.0};

    uint32_t hat_rng = rng;
    uint32_t tom_rng[3];
    tom_rng[0] = skip_noise(hat_rng, hat_length);
    tom_rng[1] = skip_noise(tom_rng[0], tom_length);
    tom_rng[2] = skip_noise(tom_rng[1], tom_length);

    HatVoice hat(high_pass_coefficient(0.6f, fs));
    MetalWave metal_wave(420.0, fs);
    double phase[3] = {0.0, 0.0, 0.0};

    for (int32_t n = 0; n < hat_length; ++n)
    {
        const double t = time_of(n, fs);
        const float m = metal_wave.next();
        const double y = hat.process(m, draw_noise(hat_rng));
        const double decay = std::exp(-7.5 * t);
        open_hat[n] = static_cast<float>(attack_ramp(t, 0.002) * decay * y);

        if (n < tom_length)
        {
            const double sweep = std::exp(-18.0 * t);
            const double noise_decay = std::exp(-60.0 * t);
            for (int k = 0; k < 3; ++k)
            {
                const double f = base_frequency[k] * (1.0 + 0.6 * sweep);
                phase[k] += kTwoPi * f / fs;
                const double w = draw_noise(tom_rng[k]);
                toms[k][n] = static_cast<float>(std::sin(phase[k]) * decay + 0.15 * w * noise_decay);
            }
        }
    }
    rng = tom_rng[2];
}

void make_clap(float* out, int32_t length, double fs, uint32_t& rng)
{
    // Constant 0 dB peak band-pass biquad, 1200 Hz, Q 1.2.
    const double w0 = kTwoPi * 1200.0 / fs;
    const double alpha = std::sin(w0) / 2.4;
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0;
    const double b2 = -alpha / a0;
    const double a1 = 2.0 * std::cos(w0) / a0;
    const double a2 = -(1.0 - alpha) / a0;

    double w1 = 0.0, w2 = 0.0, v1 = 0.0, v2 = 0.0;
    for (int32_t n = 0; n < length; ++n)
    {
        const double t = time_of(n, fs);
        const double w = draw_noise(rng);
        const double v = b0 * w + b2 * w2 + a1 * v1 + a2 * v2;
        w2 = w1;
        w1 = w;
        v2 = v1;
        v1 = v;

        // Three bursts 11 ms apart; the latest one started is the loudest,
        // because its exponent is larger by at least 1.98.
        const double burst_start = t >= 0.022 ? 0.022 : (t >= 0.011 ? 0.011 : 0.0);
        const double burst = std::exp(-180.0 * (t - burst_start));
        const double tail = t > 0.022 ? 0.7 * std::exp(-14.0 * (t - 0.022)) : 0.0;
        out[n] = static_cast<float>(v * (burst > tail ? burst : tail));
    }
}

void make_crash(float* out, int32_t length, double fs, float c, uint32_t& rng)
{
    HighPass filter(c);
    MetalWave metal_wave(300.0, fs);
    for (int32_t n = 0; n < length; ++n)
    {
        const double t = time_of(n, fs);
        const float x = 0.5f * metal_wave.next() + 0.8f * draw_noise(rng);
        const double y = filter.process(x);
        out[n] = static_cast<float>(attack_ramp(t, 0.003) * std::exp(-2.0 * t) * y);
    }
}

void make_ride(float* out, int32_t length, double fs, float c, uint32_t& rng)
{
    HighPass filter(c);
    MetalWave metal_wave(520.0, fs);
    for (int32_t n = 0; n < length; ++n)
    {
        const double t = time_of(n, fs);
        const float x = 0.6f * metal_wave.next() + 0.15f * draw_noise(rng);
        const double y = filter.process(x);
        // The bell is taken straight from t, not from a phase accumulator.
        out[n] = static_cast<float>(y * std::exp(-3.2 * t)
                                    + 0.25 * std::sin(kTwoPi * 2900.0 * t) * std::exp(-6.0 * t));
    }
}

void make_click(float* out, int32_t length, double fs, double frequency)
{
    for (int32_t n = 0; n < length; ++n)
    {
        const double t = time_of(n, fs);
        out[n] = static_cast<float>(std::sin(kTwoPi * frequency * t) * std::exp(-180.0 * t));
    }
}

} // namespace

float next_noise(rb_engine* engine)
{
    return draw_noise(engine->rng);
}

float metal(double e)
{
    const auto& ratios = kMetalRatios;

    int positive = 0;
    if (e >= 0.0 && e * ratios[5] < kRoundingShift / 2)
    {
        // Faster than floor(), and without branches, which the square waves
        // would keep mispredicting: d = x - nearest(x) is exact, and the
        // fractional part of x is below one half exactly when 0 <= d < 0.5 (a
        // tie, rounded either way, gives |d| = 0.5).
        for (double ratio : ratios)
        {
            const double x = e * ratio;
            const double d = x - ((x + kRoundingShift) - kRoundingShift);
            positive += static_cast<int>(d >= 0.0) & static_cast<int>(d < 0.5);
        }
    }
    else
    {
        for (double ratio : ratios)
        {
            const double x = e * ratio;
            positive += x - std::floor(x) < 0.5 ? 1 : 0;
        }
    }
    return static_cast<float>(2 * positive - 6) / 6.0f;
}

void normalize_peak(float* buffer, int32_t length, float target)
{
    float peak = 0.0f;
    for (int32_t i = 0; i < length; ++i)
    {
        const float magnitude = std::fabs(buffer[i]);
        peak = magnitude > peak ? magnitude : peak;
    }
    if (!(peak > 0.0f))
        return;
    const float scale = target / peak;
    for (int32_t i = 0; i < length; ++i)
        buffer[i] *= scale;
}

bool synthesize_sounds(rb_engine* engine)
{
    const double fs = engine->sample_rate;
    uint32_t& rng = engine->rng;

    float* kick = allocate_sound(engine, 0, static_cast<int32_t>(fs * 0.5));
    if (kick == nullptr)
        return false;
    make_kick(kick, engine->sample_len[0], fs, rng);
    normalize_peak(kick, engine->sample_len[0], 0.95f);

    float* snare = allocate_sound(engine, 1, static_cast<int32_t>(fs * 0.3));
    if (snare == nullptr)
        return false;
    make_snare(snare, engine->sample_len[1], fs, rng);
    normalize_peak(snare, engine->sample_len[1], 0.8f);

    float* closed_hat = allocate_sound(engine, 2, static_cast<int32_t>(fs * 0.09));
    if (closed_hat == nullptr)
        return false;
    make_closed_hat(closed_hat, engine->sample_len[2], fs, rng);
    normalize_peak(closed_hat, engine->sample_len[2], 0.5f);

    // Open hat and toms are made together; all four buffers first.
    float* open_hat = allocate_sound(engine, 3, static_cast<int32_t>(fs * 0.6));
    if (open_hat == nullptr)
        return false;
    float* toms[3];
    for (int k = 0; k < 3; ++k)
    {
        toms[k] = allocate_sound(engine, 4 + k, static_cast<int32_t>(fs * 0.55));
        if (toms[k] == nullptr)
            return false;
    }
    make_open_hat_and_toms(open_hat, engine->sample_len[3], toms, engine->sample_len[4], fs, rng);
    normalize_peak(open_hat, engine->sample_len[3], 0.45f);
    for (int k = 0; k < 3; ++k)
        normalize_peak(toms[k], engine->sample_len[4 + k], 0.8f);

    float* clap = allocate_sound(engine, 7, static_cast<int32_t>(fs * 0.4));
    if (clap == nullptr)
        return false;
    make_clap(clap, engine->sample_len[7], fs, rng);
    normalize_peak(clap, engine->sample_len[7], 0.8f);

    // Crash and ride share one filter coefficient.
    const float cymbal_c = high_pass_coefficient(0.7f, fs);

    float* crash = allocate_sound(engine, 8, static_cast<int32_t>(fs + fs));
    if (crash == nullptr)
        return false;
    make_crash(crash, engine->sample_len[8], fs, cymbal_c, rng);
    normalize_peak(crash, engine->sample_len[8], 0.5f);

    float* ride = allocate_sound(engine, 9, static_cast<int32_t>(fs * 1.3));
    if (ride == nullptr)
        return false;
    make_ride(ride, engine->sample_len[9], fs, cymbal_c, rng);
    normalize_peak(ride, engine->sample_len[9], 0.45f);

    static const double click_frequency[2] = {1600.0, 1000.0};
    for (int k = 0; k < 2; ++k)
    {
        const int index = RB_ACCENT_CLICK + k;
        float* click = allocate_sound(engine, index, static_cast<int32_t>(fs * 0.03));
        if (click == nullptr)
            return false;
        make_click(click, engine->sample_len[index], fs, click_frequency[k]);
        normalize_peak(click, engine->sample_len[index], 0.35f);
    }
    return true;
}

/*
 * Support code for engine tests: render wrappers around rb_render, velocity gain curves, a
 * double-precision re-synthesis of every drum sound, a model of the engine's mix, a tolerance
 * comparison for signals, and builders and parsers for the saved-pattern bytes. refBank
 * synthesizes all sounds once per sample rate from a single XorShift drawn in a fixed order, so
 * each sound's noise depends on every draw made before it. mixdown plays voices out of that bank
 * and soft-clips their sum with tanh to give the expected output. The byte helpers write and read
 * the same 11-byte header layout, followed by 4-byte events in version 2 or 3-byte events in
 * version 1.
 */
#include "engine_test_support.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>

namespace rbtest {

std::vector<float> render(rb_engine* e, long frames) {
    // The buffer is filled with -99 first, so any frame the engine fails to write stands out in a
    // comparison.
    std::vector<float> out(static_cast<size_t>(frames), -99.0f);
    // Long renders go in pieces that stay within the int frame argument.
    long done = 0;
    while (done < frames) {
        // Each chunk is at most 1 << 20 = 1048576 frames; for example 3,000,000 frames go as
        // 1048576, 1048576 and 902848.
        const int n = static_cast<int>(std::min<long>(frames - done, 1 << 20));
        rb_render(e, out.data() + done, nullptr, n);
        done += n;
    }
    return out;
}

std::vector<float> renderSingleFrames(rb_engine* e, long frames) {
    std::vector<float> out(static_cast<size_t>(frames), -99.0f);
    // Same output as render, but with one frame per call, so that state carried between calls is
    // tested at every sample.
    for (long i = 0; i < frames; ++i) rb_render(e, out.data() + i, nullptr, 1);
    return out;
}

float liveGain(int v) {
    // Velocities outside the range are clamped, so 0 behaves like 1 and gives about 0.0018. For
    // 64: (64/127)^1.3 is about 0.41, and 127 gives 1.
    v = std::clamp(v, 1, 127);
    return static_cast<float>(std::pow(v / 127.0, 1.3));
}

// Played-back hits are 10% quieter than live ones: velocity 127 gives 0.9.
float playGain(int v) { return liveGain(v) * 0.9f; }

// ---------------------------------------------------------------------------
// Re-synthesis. Everything in double precision except where single precision
// is prescribed; each sample is rounded to float when stored.

namespace {

constexpr double twoPi = 6.283185307179586476925286766559;

// One-pole high-pass in single precision, computed as y = c * (y1 + x - x1). Each instance keeps
// its own history starting at zero, so two instances in a row form a cascade.
struct HighPass {
    float c, x1 = 0.0f, y1 = 0.0f;
    explicit HighPass(float c_) : c(c_) {}
    float operator()(float x) {
        const float y = c * ((y1 + x) - x1);
        x1 = x;
        y1 = y;
        return y;
    }
};

// Converts a coefficient given for 44.1 kHz to rate fs as p^(44100/fs). At 44100 it returns p; at
// 88200, 0.6 becomes about 0.775.
float hpCoefficient(float p, double fs) { return static_cast<float>(std::pow(static_cast<double>(p), 44100.0 / fs)); }

// Sums six square waves at fixed ratios of phase e, which is counted in cycles. Each wave is +1 in
// the first half of its cycle and -1 in the second, so the result lies in -1..1 in steps of 1/3,
// and e = 0 gives 1.
float metal(double e) {
    static const double ratios[6] = {1.0, 1.4471, 1.617, 1.9265, 2.5028, 2.6637};
    int sum = 0;
    for (double r : ratios) {
        const double p = e * r;
        sum += (p - std::floor(p)) < 0.5 ? 1 : -1;
    }
    return static_cast<float>(sum) / 6.0f;
}

// Linear fade-in from 0 to 1 over T seconds, then 1.
double ramp(double t, double T) { return t < T ? t / T : 1.0; }

// Scales the buffer so its largest absolute sample equals target; a buffer that is all zero is
// left untouched rather than divided by zero.
void normalizePeak(std::vector<float>& b, float target) {
    float peak = 0.0f;
    for (float s : b) peak = std::max(peak, std::fabs(s));
    if (peak > 0.0f) {
        const float k = target / peak;
        for (float& s : b) s *= k;
    }
}

std::vector<float> synthKick(double fs, XorShift& rng) {
    const int n = expectedLength(Kick, fs);
    std::vector<float> b(static_cast<size_t>(n));
    double phi = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        // The phase is accumulated per sample because the pitch glides from 158 Hz down toward 48
        // Hz.
        phi += twoPi * (48.0 + 110.0 * std::exp(-28.0 * t)) / fs;
        const float body = static_cast<float>(std::sin(phi) * std::exp(-6.5 * t));
        float s = body;
        // Noise is drawn only during the first 4 ms, so the number of draws grows with fs; refBank
        // records it as kickNoiseDraws.
        if (t < 0.004) {
            const float w = rng.next();
            const float click = w * 0.6f * static_cast<float>(1.0 - t / 0.004);
            s = body + click;
        }
        b[static_cast<size_t>(i)] = s;
    }
    normalizePeak(b, 0.95f);
    return b;
}

std::vector<float> hat(double fs, XorShift& rng, int sound, double decay, float peak) {
    const int n = expectedLength(sound, fs);
    std::vector<float> b(static_cast<size_t>(n));
    // Two cascaded high-passes with the same coefficient; each has its own state.
    HighPass hp1(hpCoefficient(0.6f, fs)), hp2(hpCoefficient(0.6f, fs));
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        const float m = metal(420.0 * t);
        const float w = rng.next();
        const float x = 0.7f * m + 0.5f * w;
        const float y2 = hp2(hp1(x));
        // A 2 ms fade-in and then exponential decay at the caller's rate, which refBank gives as
        // 55 for one hat and 7.5 for the other.
        b[static_cast<size_t>(i)] = static_cast<float>(ramp(t, 0.002) * std::exp(-decay * t) * y2);
    }
    normalizePeak(b, peak);
    return b;
}

std::vector<float> tom(double fs, XorShift& rng, int sound, double base) {
    const int n = expectedLength(sound, fs);
    std::vector<float> b(static_cast<size_t>(n));
    double phi = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        // The pitch starts at 1.6 times base and falls to base, and the noise part dies away about
        // eight times faster than the tone.
        phi += twoPi * (base * (1.0 + 0.6 * std::exp(-18.0 * t))) / fs;
        const float w = rng.next();
        b[static_cast<size_t>(i)] =
            static_cast<float>(std::sin(phi) * std::exp(-7.5 * t) + 0.15 * w * std::exp(-60.0 * t));
    }
    normalizePeak(b, 0.8f);
    return b;
}

std::vector<float> clap(double fs, XorShift& rng) {
    const int n = expectedLength(Clap, fs);
    std::vector<float> b(static_cast<size_t>(n));
    // Band-pass biquad centred on 1200 Hz with Q 1.2, since alpha = sin(w0) / (2 * 1.2). Its b1 is
    // zero, and a1 and a2 already carry the sign needed to add them in the recurrence.
    const double w0 = twoPi * 1200.0 / fs;
    const double alpha = std::sin(w0) / 2.4;
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = 2.0 * std::cos(w0) / a0, a2 = -(1.0 - alpha) / a0;
    double w1 = 0, w2 = 0, v1 = 0, v2 = 0;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        const double w = rng.next();
        const double v = b0 * w + b2 * w2 + a1 * v1 + a2 * v2;
        w2 = w1;
        w1 = w;
        v2 = v1;
        v1 = v;
        double burst = 0.0;
        // Three bursts start at 0, 11 and 22 ms; the envelope takes the strongest burst or the
        // slower tail that begins at 22 ms, whichever is larger.
        for (double d : {0.0, 0.011, 0.022})
            if (t >= d) burst = std::max(burst, std::exp(-180.0 * (t - d)));
        const double tail = t > 0.022 ? 0.7 * std::exp(-14.0 * (t - 0.022)) : 0.0;
        b[static_cast<size_t>(i)] = static_cast<float>(v * std::max(burst, tail));
    }
    normalizePeak(b, 0.8f);
    return b;
}

std::vector<float> crash(double fs, XorShift& rng) {
    const int n = expectedLength(Crash, fs);
    std::vector<float> b(static_cast<size_t>(n));
    HighPass hp(hpCoefficient(0.7f, fs));
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        // Lower metallic rate than the hats, with more noise, a 3 ms fade-in and a slow decay of 2
        // per second.
        const float m = metal(300.0 * t);
        const float w = rng.next();
        const float y = hp(0.5f * m + 0.8f * w);
        b[static_cast<size_t>(i)] = static_cast<float>(ramp(t, 0.003) * std::exp(-2.0 * t) * y);
    }
    normalizePeak(b, 0.5f);
    return b;
}

std::vector<float> ride(double fs, XorShift& rng) {
    const int n = expectedLength(Ride, fs);
    std::vector<float> b(static_cast<size_t>(n));
    HighPass hp(hpCoefficient(0.7f, fs));
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        const float m = metal(520.0 * t);
        const float w = rng.next();
        const float y = hp(0.6f * m + 0.15f * w);
        // High-passed metal and noise, plus a 2900 Hz sine that decays at its own rate.
        b[static_cast<size_t>(i)] = static_cast<float>(
            y * std::exp(-3.2 * t) + 0.25 * std::sin(twoPi * 2900.0 * t) * std::exp(-6.0 * t));
    }
    normalizePeak(b, 0.45f);
    return b;
}

// Pure decaying sine with no noise, so it draws nothing from the generator and leaves the order of
// later draws unchanged.
std::vector<float> click(double fs, int sound, double f) {
    const int n = expectedLength(sound, fs);
    std::vector<float> b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        b[static_cast<size_t>(i)] = static_cast<float>(std::sin(twoPi * f * t) * std::exp(-180.0 * t));
    }
    normalizePeak(b, 0.35f);
    return b;
}

}  // namespace

// Declared outside the anonymous namespace, so tests can call it directly. The tone glides from
// 225 Hz to 185 Hz under high-passed noise.
std::vector<float> synthSnare(double fs, XorShift& rng) {
    const int n = expectedLength(Snare, fs);
    std::vector<float> b(static_cast<size_t>(n));
    HighPass hp(hpCoefficient(0.85f, fs));
    double phi = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        phi += twoPi * (185.0 + 40.0 * std::exp(-40.0 * t)) / fs;
        const float h = hp(rng.next());
        b[static_cast<size_t>(i)] =
            static_cast<float>(0.55 * std::sin(phi) * std::exp(-28.0 * t) + 0.8 * h * std::exp(-16.0 * t));
    }
    normalizePeak(b, 0.8f);
    return b;
}

int expectedLength(int sound, double fs) {
    // The length in samples is fs times the sound's factor, truncated; at 48 kHz, a factor of 0.5
    // gives 24000. Crash lasts 2 s.
    static const double factor[SoundCount] = {0.5, 0.3, 0.09, 0.6, 0.55, 0.55, 0.55, 0.4, 2.0, 1.3, 0.03, 0.03};
    if (sound == Crash) return static_cast<int>(fs + fs);
    return static_cast<int>(fs * factor[sound]);
}

float targetPeak(int sound) {
    // Normalization peaks per sound; they repeat the targets passed to the synth functions in
    // refBank.
    static const float peak[SoundCount] = {0.95f, 0.8f, 0.5f, 0.45f, 0.8f, 0.8f, 0.8f, 0.8f, 0.5f, 0.45f, 0.35f, 0.35f};
    return peak[sound];
}

const RefBank& refBank(double rate) {
    static std::mutex m;
    static std::map<double, std::unique_ptr<RefBank>> cache;
    std::lock_guard<std::mutex> lock(m);
    // The key is an exact double, so only an identical rate reuses an entry. The unique_ptr keeps
    // each bank at a fixed address, so returned references stay valid as the map grows; the mutex
    // makes the first build per rate happen once across threads.
    auto& slot = cache[rate];
    if (!slot) {
        auto b = std::make_unique<RefBank>();
        b->rate = rate;
        // One generator feeds every sound in this order; reordering the calls or changing any
        // sound's number of draws changes the noise of every later sound.
        XorShift rng;
        b->buf[Kick] = synthKick(rate, rng);
        b->kickNoiseDraws = rng.draws;
        b->buf[Snare] = synthSnare(rate, rng);
        b->buf[ClHat] = hat(rate, rng, ClHat, 55.0, 0.5f);
        b->buf[OpHat] = hat(rate, rng, OpHat, 7.5, 0.45f);
        b->buf[Tom1] = tom(rate, rng, Tom1, 210.0);
        b->buf[Tom2] = tom(rate, rng, Tom2, 150.0);
        b->buf[Tom3] = tom(rate, rng, Tom3, 105.0);
        b->buf[Clap] = clap(rate, rng);
        b->buf[Crash] = crash(rate, rng);
        b->buf[Ride] = ride(rate, rng);
        b->buf[AccentClick] = click(rate, AccentClick, 1600.0);
        b->buf[NormalClick] = click(rate, NormalClick, 1000.0);
        // The generator state after all sounds, kept so tests can continue the same noise
        // sequence.
        b->rngAfter = rng.state;
        slot = std::move(b);
    }
    return *slot;
}

std::vector<float> mixdown(const RefBank& bank, const std::vector<Voice>& voices, long frames, float volume) {
    std::vector<float> out(static_cast<size_t>(frames));
    for (long f = 0; f < frames; ++f) {
        float mix = 0.0f;
        for (const Voice& v : voices) {
            const long k = f - v.start;
            const auto& b = bank[v.sound];
            // A voice adds from its start frame until stop, which is exclusive, or until its
            // buffer ends, whichever comes first; it is scaled by its own gain.
            if (k >= 0 && f < v.stop && k < static_cast<long>(b.size())) mix += b[static_cast<size_t>(k)] * v.gain;
        }
        // Soft clip of the sum: a lone 0.95 sample at gain 1 gives tanh(0.855), about 0.694, times
        // volume.
        out[static_cast<size_t>(f)] = std::tanh(0.9f * mix) * volume;
    }
    return out;
}

::testing::AssertionResult signalsNear(const std::vector<float>& actual, const std::vector<float>& expected,
                                       float tol) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "sizes differ: " << actual.size() << " vs " << expected.size();
    std::ostringstream os;
    long bad = 0;
    float worst = 0.0f;
    for (size_t i = 0; i < actual.size(); ++i) {
        const float d = std::fabs(actual[i] - expected[i]);
        // Written as !(d <= tol) so that a NaN difference also counts as a bad frame.
        if (!(d <= tol)) {
            // Only the first five bad frames are listed, but every one is counted.
            if (bad < 5) os << "\n  frame " << i << ": got " << actual[i] << ", expected " << expected[i];
            ++bad;
            if (!(d <= worst)) worst = d;
        }
    }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " of " << actual.size() << " frames differ by more than " << tol
                                         << " (worst " << worst << ")" << os.str();
}

// Lets gtest print Ev values in failure messages.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << "{tick " << e.tick << ", inst " << e.inst << ", vel " << e.vel << "}";
}

// Little-endian, low byte first, keeping only the low 16 bits: 300 becomes 0x2C, 0x01.
static void put16(std::vector<uint8_t>& b, int v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// 11 bytes: the magic, then version at offset 4, tempo at 6, flags at 8 and count at 9, the same
// offsets saved() reads.
std::vector<uint8_t> header(int version, int tempo, int flags, int count) {
    std::vector<uint8_t> b = {'V', 'L', 'R', 'M'};
    put16(b, version);
    put16(b, tempo);
    b.push_back(static_cast<uint8_t>(flags));
    put16(b, count);
    return b;
}

// Version 2 events are 4 bytes: tick, instrument, velocity.
void appendV2(std::vector<uint8_t>& b, const Ev& e) {
    put16(b, e.tick);
    b.push_back(static_cast<uint8_t>(e.inst));
    b.push_back(static_cast<uint8_t>(e.vel));
}

std::vector<uint8_t> blobV2(int tempo, int flags, const std::vector<Ev>& evs) {
    auto b = header(2, tempo, flags, static_cast<int>(evs.size()));
    for (const Ev& e : evs) appendV2(b, e);
    return b;
}

// Version 1 events are 3 bytes, with no velocity.
std::vector<uint8_t> blobV1(int tempo, int flags, const std::vector<Ev>& evs) {
    auto b = header(1, tempo, flags, static_cast<int>(evs.size()));
    for (const Ev& e : evs) {
        put16(b, e.tick);
        b.push_back(static_cast<uint8_t>(e.inst));
    }
    return b;
}

// True only when rb_load returns exactly 1.
bool load(rb_engine* e, const std::vector<uint8_t>& blob) { return rb_load(e, blob.data(), blob.size()) == 1; }

std::vector<uint8_t> saveBytes(const rb_engine* e) {
    // The first call with no buffer returns the size needed. The buffer is filled with 0xEE so
    // bytes left unwritten show up, and the second call must report the same size.
    const size_t n = rb_save(e, nullptr, 0);
    std::vector<uint8_t> b(n, 0xEE);
    const size_t m = rb_save(e, b.data(), b.size());
    EXPECT_EQ(m, n);
    return b;
}

Saved saved(const rb_engine* e) {
    const auto b = saveBytes(e);
    Saved s;
    // Input shorter than the header returns a default-constructed Saved.
    if (b.size() < 11) return s;
    auto u16 = [&](size_t o) { return b[o] | (b[o + 1] << 8); };
    s.version = u16(4);
    s.tempo = u16(6);
    s.flags = b[8];
    s.count = u16(9);
    // Parsed with the version 2 event layout whatever the version field says; a trailing partial
    // event is ignored, and count is not checked against the events read.
    for (size_t o = 11; o + 4 <= b.size(); o += 4) s.events.push_back({u16(o), b[o + 2], b[o + 3]});
    return s;
}

std::vector<Ev> fullStore() {
    std::vector<Ev> evs;
    for (int t = 0; t < loopTicks; ++t)
        for (int i = 0; i < 5; ++i) evs.push_back({t, i, 100});
    // This gives 5 * loopTicks events plus 256 more for instrument 5.
    for (int t = 0; t < 256; ++t) evs.push_back({t, 5, 100});
    // Store order is tick order; keep the blob sorted the same way.
    std::stable_sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) { return a.tick < b.tick; });
    return evs;
}

std::vector<int> hitCounts(const rb_engine* e) {
    std::vector<int> c;
    // Hit counters for instruments 0 to 9, in index order.
    for (int i = 0; i < 10; ++i) c.push_back(rb_hit_count(e, i));
    return c;
}

}  // namespace rbtest

// The kit: each drum's tune, decay, level, pan, mute and solo, as the musician
// hears them on the two channels and on the drum's own stem.
#include "engine_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

using namespace rbtest;

namespace {

// Both channels and every stem of `frames` frames, rendered in blocks.
struct Take {
    // The main left and right outputs; each is as many samples long as the frames asked for.
    std::vector<float> left, right;
    std::vector<std::vector<float>> stems;  // [2 * drum] left, [2 * drum + 1] right
    // Maps a drum number to its left stem under the layout given on the stems field, so drum 3
    // reads stems[6] and stems[7].
    const std::vector<float>& stemLeft(int drum) const { return stems[2 * static_cast<size_t>(drum)]; }
    const std::vector<float>& stemRight(int drum) const { return stems[2 * static_cast<size_t>(drum) + 1]; }
};

// Renders `frames` frames of main output and every stem through rb_render_stems, in consecutive
// blocks of at most `block` frames, each block writing into the next slice of the same vectors.
Take renderTake(rb_engine* e, long frames, int block = 500) {
    Take t;
    // Every buffer starts at -99, so a frame the engine leaves unwritten shows up as a peak of 99
    // rather than passing for silence.
    t.left.assign(static_cast<size_t>(frames), -99.0f);
    t.right.assign(static_cast<size_t>(frames), -99.0f);
    t.stems.assign(2 * RB_INSTRUMENT_COUNT, std::vector<float>(static_cast<size_t>(frames), -99.0f));
    for (long done = 0; done < frames; done += block) {
        // The last block takes only what is left: 2001 frames in blocks of 500 run 500, 500, 500,
        // 500 and then 1.
        const int n = static_cast<int>(std::min<long>(block, frames - done));
        float* stems[2 * RB_INSTRUMENT_COUNT];
        // Each stem pointer is offset by `done` so this block lands right after the previous one
        // in that stem's vector.
        for (int i = 0; i < 2 * RB_INSTRUMENT_COUNT; ++i) stems[i] = t.stems[static_cast<size_t>(i)].data() + done;
        rb_render_stems(e, t.left.data() + done, t.right.data() + done, stems, n);
    }
    return t;
}

// The suite's own render helper, named here so tests can show which path asks for the
// single-channel output.
std::vector<float> renderMono(rb_engine* e, long frames) { return render(e, frames); }

// memcmp compares bit patterns, so 0.0f and -0.0f count as different, and the two vectors must
// have the same length.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Largest absolute sample in [from, to); a `to` below zero means the end of the vector, and an
// empty range gives 0.
float peak(const std::vector<float>& s, long from = 0, long to = -1) {
    if (to < 0) to = static_cast<long>(s.size());
    float p = 0.0f;
    for (long i = from; i < to; ++i) p = std::max(p, std::fabs(s[static_cast<size_t>(i)]));
    return p;
}

// One past the last sample that is not exactly 0.
long soundingLength(const std::vector<float>& s) {
    // Walks back from the end over exact zeros; an all-zero or empty vector gives 0, and a tiny
    // nonzero tail still counts as sound.
    long n = static_cast<long>(s.size());
    while (n > 0 && s[static_cast<size_t>(n - 1)] == 0.0f) --n;
    return n;
}

// Counts sign changes between neighbouring samples in [from, to); an exact zero counts as
// non-negative, and a sine crosses twice per cycle.
long zeroCrossings(const std::vector<float>& s, long from, long to) {
    long n = 0;
    for (long i = from + 1; i < to; ++i)
        if ((s[static_cast<size_t>(i - 1)] < 0.0f) != (s[static_cast<size_t>(i)] < 0.0f)) ++n;
    return n;
}

// Sets the four continuous settings of one drum; mute and solo are left as they are.
void setKit(rb_engine* e, int drum, float tune, float decay, float level, float pan) {
    rb_set_kit(e, drum, RB_KIT_TUNE, tune);
    rb_set_kit(e, drum, RB_KIT_DECAY, decay);
    rb_set_kit(e, drum, RB_KIT_LEVEL, level);
    rb_set_kit(e, drum, RB_KIT_PAN, pan);
}

using Scenario = std::function<void(rb_engine*)>;

// Pairs a session with the name the parameterised suites print for it.
struct NamedScenario {
    const char* name;
    Scenario play;
};

// Sessions that reach every part of the output stage: live hits on every
// drum, a playing loop with the metronome, the choke, a full voice pool.
const NamedScenario sessions[] = {
    {"EveryDrumLive", [](rb_engine* e) { for (int i = 0; i < 10; ++i) rb_hit(e, i, 20 + 10 * i); }},
    {"LoopWithClick",
     [](rb_engine* e) {
         // A loop with an event on each of the ten drums, some sharing a position, so every drum
         // reaches the output while the loop plays.
         load(e, blobV2(173, 3, {{0, Kick, 127}, {0, OpHat, 60}, {96, Snare, 90}, {150, ClHat, 70}, {200, Crash, 100}, {333, Ride, 50}, {384, Clap, 127}, {500, Tom1, 20}, {501, Tom2, 40}, {502, Tom3, 80}}));
         rb_toggle_play(e);
     }},
    {"FullPoolLoud",
     [](rb_engine* e) {
         // Volume above 1 together with 40 full-velocity hits, four on each drum, pushes the
         // output stage towards its limit.
         rb_set_volume(e, 1.5f);
         for (int i = 0; i < 40; ++i) rb_hit(e, i % 10, 127);
     }},
};

// ---- the default kit ----

class DefaultKit : public ::testing::TestWithParam<NamedScenario> {};

// Both channels carry, bit for bit, the mono output a caller asking for one
// channel gets, which the rest of the suite checks against the formulas.
TEST_P(DefaultKit, BothChannelsAndTheMonoMixAreTheSameSignal) {
    // Two engines get the same session; one is read in stereo with stems and the other through the
    // mono path.
    auto stereo = make(44100.0), mono = make(44100.0);
    GetParam().play(stereo.get());
    GetParam().play(mono.get());
    const long frames = 3 * 44100;
    const Take t = renderTake(stereo.get(), frames);
    const auto m = renderMono(mono.get(), frames);
    EXPECT_TRUE(sameBits(t.left, m));
    EXPECT_TRUE(sameBits(t.right, m));
    // Guards against a session that makes no sound, which would let the bit comparisons pass
    // trivially.
    EXPECT_GT(peak(m), 0.1f);
}

// A kit moved about and set back sounds exactly as one never touched.
TEST_P(DefaultKit, AKitSetBackToItsDefaultsSoundsAsOneNeverTouched) {
    auto touched = make(44100.0), fresh = make(44100.0);
    for (int i = 0; i < 10; ++i) {
        setKit(touched.get(), i, 7.0f, 30.0f, -12.0f, 0.4f);
        rb_set_kit(touched.get(), i, RB_KIT_MUTE, 1);
        rb_hit(touched.get(), i, 100);  // prepares copies at these settings
    }
    // Lets the muted hits play at the changed settings before the reset, so any state they leave
    // behind would carry over.
    renderMono(touched.get(), 30000);
    rb_reset_kit(touched.get());
    renderMono(touched.get(), 4 * 44100);  // every voice has ended
    // After rb_reset_kit, the engine must report every drum back at its defaults.
    EXPECT_EQ(rb_kit_is_default(touched.get()), 1);
    GetParam().play(touched.get());
    GetParam().play(fresh.get());
    // Both engines then play the same session for 2 s, and their left and right channels must
    // match bit for bit.
    const Take a = renderTake(touched.get(), 2 * 44100), b = renderTake(fresh.get(), 2 * 44100);
    EXPECT_TRUE(sameBits(a.left, b.left));
    EXPECT_TRUE(sameBits(a.right, b.right));
}

// Uses each session's name as the test suffix, giving names such as
// Sessions/DefaultKit.LoopWithClick/0.
INSTANTIATE_TEST_SUITE_P(Sessions, DefaultKit, ::testing::ValuesIn(sessions),
                         [](const ::testing::TestParamInfo<NamedScenario>& p) { return std::string(p.param.name); });

TEST(DefaultKitState, EveryDrumStartsAtTheDefaults) {
    auto e = make();
    EXPECT_EQ(rb_kit_is_default(e.get()), 1);
    // The last two entries are mute and solo, both off by default.
    const float expected[RB_KIT_PARAM_COUNT] = {RB_KIT_TUNE_DEFAULT, RB_KIT_DECAY_DEFAULT, RB_KIT_LEVEL_DEFAULT,
                                                RB_KIT_PAN_DEFAULT, 0.0f, 0.0f};
    for (int i = 0; i < 10; ++i)
        for (int p = 0; p < RB_KIT_PARAM_COUNT; ++p) EXPECT_EQ(rb_kit(e.get(), i, p), expected[p]) << i << " " << p;
}

// ---- pan and level ----

struct PanCase {
    float pan;
    float left, right;  // gains the drum gets on each side
};

class Pan : public ::testing::TestWithParam<PanCase> {};

TEST_P(Pan, SplitsTheDrumByTheBalanceLawAndLeavesTheOthersCentred) {
    // gl and gr are the gains the snare's stem must get on the left and right, relative to the
    // centred snare.
    const auto [pan, gl, gr] = GetParam();
    auto centred = make(), panned = make();
    // Only the snare is panned; the Tom2 hit in both engines checks that panning does not leak
    // into another drum.
    rb_set_kit(panned.get(), Snare, RB_KIT_PAN, pan);
    for (auto* e : {centred.get(), panned.get()}) {
        rb_hit(e, Snare, 110);
        rb_hit(e, Tom2, 90);
    }
    const Take c = renderTake(centred.get(), 20000), p = renderTake(panned.get(), 20000);
    for (size_t i = 0; i < c.left.size(); ++i) {
        // Each panned stem sample must equal the centred one times the case's gain, within 1e-6,
        // sample by sample across all 20000 frames.
        ASSERT_NEAR(p.stemLeft(Snare)[i], c.stemLeft(Snare)[i] * gl, 1e-6f) << i;
        ASSERT_NEAR(p.stemRight(Snare)[i], c.stemRight(Snare)[i] * gr, 1e-6f) << i;
    }
    EXPECT_TRUE(sameBits(p.stemLeft(Tom2), c.stemLeft(Tom2)));
    EXPECT_TRUE(sameBits(p.stemRight(Tom2), c.stemRight(Tom2)));
}

// Balance law from the cases: the side the drum moves away from loses 1 - |pan| and the other
// keeps 1, so pan 0.25 gives left 0.75 and right 1. A pan of -7 clamps to -1.
INSTANTIATE_TEST_SUITE_P(Positions, Pan,
                         ::testing::Values(PanCase{-1.0f, 1.0f, 0.0f}, PanCase{1.0f, 0.0f, 1.0f},
                                           PanCase{-0.5f, 1.0f, 0.5f}, PanCase{0.25f, 0.75f, 1.0f},
                                           PanCase{-7.0f, 1.0f, 0.0f} /* clamped */));

// Hard left: the right channel is exactly what the other drum alone gives.
TEST(PanLaw, HardLeftSilencesTheRightChannelForThatDrumOnly) {
    // The combined engine is compared against single-drum engines: the snare alone for the right
    // channel, the kick alone to see its right side is exactly silent.
    auto both = make(), snareAlone = make(), kickAlone = make();
    rb_set_kit(both.get(), Kick, RB_KIT_PAN, -1.0f);
    rb_set_kit(kickAlone.get(), Kick, RB_KIT_PAN, -1.0f);
    rb_hit(both.get(), Kick, 127);
    rb_hit(both.get(), Snare, 100);
    rb_hit(snareAlone.get(), Snare, 100);
    rb_hit(kickAlone.get(), Kick, 127);
    const Take t = renderTake(both.get(), 30000), s = renderTake(snareAlone.get(), 30000),
               k = renderTake(kickAlone.get(), 30000);
    // Hard left gives the kick a right gain of exactly 0, so the right channel must hold nothing
    // of it, bit for bit.
    EXPECT_TRUE(sameBits(t.right, s.right));
    EXPECT_GT(peak(k.left), 0.5f);
    EXPECT_EQ(peak(k.right), 0.0f);
}

// A caller asking for one channel gets the mean of the two.
TEST(PanLaw, OneChannelCallersGetTheMeanOfLeftAndRight) {
    auto a = make(), b = make();
    for (auto* e : {a.get(), b.get()}) {
        rb_set_kit(e, Clap, RB_KIT_PAN, 0.8f);
        rb_set_kit(e, Ride, RB_KIT_PAN, -0.3f);
        rb_hit(e, Clap, 100);
        rb_hit(e, Ride, 100);
        rb_hit(e, Kick, 100);
    }
    const Take t = renderTake(a.get(), 20000);
    const auto m = renderMono(b.get(), 20000);
    // Exact equality, not nearness: the mono output must be computed as 0.5 * (left + right) in
    // float, the same way this expression does.
    for (size_t i = 0; i < m.size(); ++i) ASSERT_EQ(m[i], 0.5f * (t.left[i] + t.right[i])) << i;
}

struct LevelCase {
    float db;
    float ratio;  // of the drum's peak to its peak at 0 dB
};

class Level : public ::testing::TestWithParam<LevelCase> {};

// Compares the drum's left stem peak at the set level with its peak at 0 dB in a separate engine
// with the same hit.
TEST_P(Level, ScalesTheDrumsPeak) {
    const auto [db, ratio] = GetParam();
    // Kick, Tom1 and Crash are each checked, so the gain is not tied to one drum.
    for (int drum : {Kick, Tom1, Crash}) {
        auto plain = make(), set = make();
        rb_set_kit(set.get(), drum, RB_KIT_LEVEL, db);
        rb_hit(plain.get(), drum, 100);
        rb_hit(set.get(), drum, 100);
        const float p0 = peak(renderTake(plain.get(), 20000).stemLeft(drum));
        const float p1 = peak(renderTake(set.get(), 20000).stemLeft(drum));
        // A 1% tolerance around p0 * ratio; the added 1e-9 keeps a 0 ratio from demanding a
        // tolerance of exactly zero.
        EXPECT_NEAR(p1, p0 * ratio, p0 * ratio * 0.01f + 1e-9f) << "drum " << drum << " at " << db << " dB";
    }
}

// Ratios from 10^(dB/20): -6 dB gives 0.501 and -20 dB gives 0.1, both within 1%. Below -60 dB the
// drum is off, so -60.5 gives 0, and 40 dB clamps to +6, about 2.
INSTANTIATE_TEST_SUITE_P(Decibels, Level,
                         ::testing::Values(LevelCase{-6.0f, 0.5f}, LevelCase{6.0f, 2.0f}, LevelCase{-20.0f, 0.1f},
                                           LevelCase{-60.0f, 0.001f}, LevelCase{-60.5f, 0.0f},
                                           LevelCase{-INFINITY, 0.0f}, LevelCase{40.0f, 2.0f} /* clamped to +6 */));

TEST(LevelOff, ADrumSwitchedOffIsSilentButStillCountsItsHitsAndChokes) {
    auto e = make();
    // Negative infinity is stored as is and reads back as -INFINITY, the off state.
    rb_set_kit(e.get(), ClHat, RB_KIT_LEVEL, -INFINITY);
    EXPECT_EQ(rb_kit(e.get(), ClHat, RB_KIT_LEVEL), -INFINITY);
    rb_hit(e.get(), OpHat, 100);
    // The open hat rings for 1000 frames before the silent closed hat is hit.
    renderTake(e.get(), 1000);
    rb_hit(e.get(), ClHat, 100);
    const Take t = renderTake(e.get(), 5000);
    EXPECT_EQ(peak(t.left), 0.0f) << "the silent closed hat still chokes the open hat";
    EXPECT_EQ(rb_hit_count(e.get(), ClHat), 1);
}

// ---- tune ----

class Tune : public ::testing::TestWithParam<float> {};

// A tom's pitch, counted in zero crossings once its sweep has settled, and its
// length, both follow 2^(st/12).
TEST_P(Tune, ChangesPitchAndLengthTogether) {
    const float st = GetParam();
    const double speed = std::pow(2.0, st / 12.0);  // pitch goes up and length down by it
    const double rate = 44100.0;
    auto plain = make(rate), tuned = make(rate);
    rb_set_kit(tuned.get(), Tom3, RB_KIT_TUNE, st);
    rb_hit(plain.get(), Tom3, 127);
    rb_hit(tuned.get(), Tom3, 127);
    // Twice the plain length plus 100 leaves room for the slowest case: at -12 semitones speed is
    // 0.5 and the tom lasts twice as long.
    const long frames = 2 * expectedLength(Tom3, rate) + 100;
    const auto a = renderTake(plain.get(), frames).stemLeft(Tom3);
    const auto b = renderTake(tuned.get(), frames).stemLeft(Tom3);

    const long length = soundingLength(a);
    EXPECT_EQ(length, expectedLength(Tom3, rate));
    // A faster drum is shorter: at +12 semitones speed is 2, so a length of 10001 expects
    // ceil(5000.5) = 5001, within 2 samples.
    EXPECT_NEAR(static_cast<double>(soundingLength(b)), std::ceil(length / speed), 2.0);

    // 0.2 s to 0.45 s of the plain tom against the same stretch of the tuned
    // one's own time; crossings per second give the pitch.
    const long from = static_cast<long>(0.2 * rate), to = static_cast<long>(0.45 * rate);
    // The same musical stretch in the tuned tom's time: at 44.1 kHz from is 8820 and to is 19845,
    // so at speed 2 the window is 4410 to 9922.
    const long tunedFrom = static_cast<long>(from / speed), tunedTo = static_cast<long>(to / speed);
    // Two zero crossings make one cycle, so half the crossings divided by the window's length in
    // seconds gives the frequency in Hz.
    const double plainHz = zeroCrossings(a, from, to) / 2.0 / ((to - from) / rate);
    const double tunedHz = zeroCrossings(b, tunedFrom, tunedTo) / 2.0 / ((tunedTo - tunedFrom) / rate);
    EXPECT_NEAR(plainHz, 106.0, 3.0);
    // The tuned tom's frequency over the plain one's must equal speed to within 2%.
    EXPECT_NEAR(tunedHz / plainHz, speed, 0.02 * speed);
}

INSTANTIATE_TEST_SUITE_P(Semitones, Tune,
                         ::testing::Values(12.0f, -12.0f, 7.0f, -3.5f));

TEST(TuneZero, ZeroIsTheDrumAsItWas) {
    auto plain = make(), tuned = make();
    rb_set_kit(tuned.get(), Ride, RB_KIT_TUNE, 5.0f);
    // Setting -0.0 after 5 must count as the default, both in rb_kit_is_default and in the sound.
    rb_set_kit(tuned.get(), Ride, RB_KIT_TUNE, -0.0f);
    EXPECT_EQ(rb_kit_is_default(tuned.get()), 1);
    rb_hit(plain.get(), Ride, 90);
    rb_hit(tuned.get(), Ride, 90);
    EXPECT_TRUE(sameBits(renderMono(plain.get(), 60000), renderMono(tuned.get(), 60000)));
}

// ---- decay ----

struct DecayCase {
    int drum;
    float percent;
};

class Decay : public ::testing::TestWithParam<DecayCase> {};

// The drum plays as it was up to its fade, fades within 5 ms to silence at
// the given share of its length, and the fade makes no step larger than the
// drum's own.
TEST_P(Decay, FadesOutSmoothlyToSilenceAtTheShareOfTheLength) {
    // Renders the same full-velocity hit at 48 kHz in a plain engine and in one with the decay
    // cut, then compares their left stems.
    const auto [drum, percent] = GetParam();
    const double rate = 48000.0;
    auto plain = make(rate), cut = make(rate);
    rb_set_kit(cut.get(), drum, RB_KIT_DECAY, percent);
    rb_hit(plain.get(), drum, 127);
    rb_hit(cut.get(), drum, 127);
    const long length = expectedLength(drum, rate);
    const auto a = renderTake(plain.get(), length + 100).stemLeft(drum);
    const auto b = renderTake(cut.get(), length + 100).stemLeft(drum);

    // The silence point is the decay share of the plain length, rounded to the nearest sample: a
    // length of 1000 at 25% gives end 250.
    const long end = static_cast<long>(std::floor(length * percent / 100.0 + 0.5));
    const long fade = std::min<long>(240, end / 2);  // 5 ms at 48 kHz
    // The cut drum must fall silent at end or one sample before it.
    EXPECT_LE(soundingLength(b), end);
    EXPECT_GE(soundingLength(b), end - 1);
    // Before the fade begins, the cut drum must be bit for bit the plain drum.
    for (long i = 0; i < end - fade; ++i) ASSERT_EQ(b[static_cast<size_t>(i)], a[static_cast<size_t>(i)]) << i;

    // No step in the fade is larger than the drum's own plus what a
    // raised cosine over `fade` samples adds: a cut would step by the whole
    // sample.
    float steepest = 0.0f, steepestPlain = 0.0f;
    // Runs through the whole fade up to and including `end`, where the cut drum must already be
    // silent.
    for (long i = end - fade; i < end + 1; ++i) {
        const auto k = static_cast<size_t>(i);
        // The fade only ever lowers the drum, never raises it above its plain magnitude.
        ASSERT_LE(std::fabs(b[k]), std::fabs(a[k]) + 1e-7f) << i;
        steepest = std::max(steepest, std::fabs(b[k] - b[k - 1]));
        steepestPlain = std::max(steepestPlain, std::fabs(a[k] - a[k - 1]));
    }
    // Steepest slope of a raised cosine over fade + 1 steps, at unit height; with fade 240 this is
    // about 0.0065 per sample.
    const float fadeSlope = 3.14159265f / (2.0f * static_cast<float>(fade + 1));
    // The fade's largest step may exceed the plain drum's own only by the local peak times that
    // slope, plus 1% and 1e-6 of slack.
    EXPECT_LE(steepest, steepestPlain + peak(a, end - fade - 1, end + 1) * fadeSlope * 1.01f + 1e-6f);
    // The last sample before the silence is already far down its fade.
    EXPECT_LE(std::fabs(b[static_cast<size_t>(end - 1)]), peak(a, end - fade, end) * 0.01f + 1e-9f);
}

INSTANTIATE_TEST_SUITE_P(Drums, Decay,
                         ::testing::Values(DecayCase{Kick, 50.0f}, DecayCase{Tom1, 50.0f}, DecayCase{Crash, 50.0f},
                                           DecayCase{OpHat, 25.0f}, DecayCase{ClHat, 5.0f}, DecayCase{Ride, 80.0f}),
                         [](const ::testing::TestParamInfo<DecayCase>& p) {
                             // Test names take the form Drum<number>At<whole percent>, with the
                             // percent truncated to an integer.
                             return "Drum" + std::to_string(p.param.drum) + "At" +
                                    std::to_string(static_cast<int>(p.param.percent));
                         });

TEST(DecayTuned, ShortensATunedDrumByTheShareOfItsTunedLength) {
    auto e = make(48000.0);
    // -12 semitones doubles the crash's length, so 40% decay counts against twice its plain
    // length.
    setKit(e.get(), Crash, -12.0f, 40.0f, 0.0f, 0.0f);
    rb_hit(e.get(), Crash, 100);
    const long length = 2 * expectedLength(Crash, 48000.0);
    const auto s = renderTake(e.get(), length + 10).stemLeft(Crash);
    // The tuned, shortened crash must stop within 2 samples of 40% of that doubled length.
    EXPECT_NEAR(static_cast<double>(soundingLength(s)), length * 0.4, 2.0);
}

// ---- mute and solo ----

enum Source { Loop,
              Live,
              Audition };

// One mute and solo setup, the source of the three hits, and which of Kick, Snare and Clap must
// then be heard on their stems.
struct GateCase {
    const char* name;
    std::vector<int> muted, soloed;
    Source source;
    std::vector<int> heard;  // of Kick, Snare, Clap, all three played
};

class MuteSolo : public ::testing::TestWithParam<GateCase> {};

TEST_P(MuteSolo, SilenceTheLoopOnlyAndNeverTheMusiciansHits) {
    const GateCase& c = GetParam();
    auto e = make();
    // Any nonzero value switches mute or solo on, so 1.0f is enough.
    for (int d : c.muted) rb_set_kit(e.get(), d, RB_KIT_MUTE, 1.0f);
    for (int d : c.soloed) rb_set_kit(e.get(), d, RB_KIT_SOLO, 1.0f);
    rb_set_metronome(e.get(), 0);
    const int drums[3] = {Kick, Snare, Clap};
    // The three sources: the loop plays all three drums at its start, live hits strike them
    // directly, and toggling a grid step auditions each of them.
    switch (c.source) {
        case Loop:
            load(e.get(), blobV2(120, 0, {{0, Kick, 100}, {0, Snare, 100}, {0, Clap, 100}}));
            rb_toggle_play(e.get());
            break;
        case Live:
            for (int d : drums) rb_hit(e.get(), d, 100);
            break;
        case Audition:
            for (int d : drums) rb_toggle_step(e.get(), d, 3);
            break;
    }
    const Take t = renderTake(e.get(), 8000);
    for (int d : drums) {
        const bool heard = std::find(c.heard.begin(), c.heard.end(), d) != c.heard.end();
        // Each stem is checked against the heard list: a listed drum must have a nonzero left
        // stem, and any other drum must be exactly silent.
        EXPECT_EQ(peak(t.stemLeft(d)) > 0.0f, heard) << "drum " << d;
    }
}

// The gates act only on the loop. Mute outranks solo there, and live hits and grid auditions
// always sound, even for a drum that is muted or not soloed.
const GateCase gateCases[] = {
    {"NothingSetLoopPlaysAll", {}, {}, Loop, {Kick, Snare, Clap}},
    {"MutedDrumLeavesTheLoop", {Snare}, {}, Loop, {Kick, Clap}},
    {"SoloLeavesOnlyThatDrumInTheLoop", {}, {Clap}, Loop, {Clap}},
    {"TwoSolos", {}, {Kick, Clap}, Loop, {Kick, Clap}},
    {"MuteWinsOverSolo", {Kick}, {Kick, Snare}, Loop, {Snare}},
    {"MutedDrumPlaysLive", {Kick, Snare, Clap}, {}, Live, {Kick, Snare, Clap}},
    {"SoloDoesNotSilenceLiveHits", {}, {Clap}, Live, {Kick, Snare, Clap}},
    {"MutedDrumIsAuditionedOnTheGrid", {Snare}, {Kick}, Audition, {Kick, Snare, Clap}},
};

INSTANTIATE_TEST_SUITE_P(Gates, MuteSolo, ::testing::ValuesIn(gateCases),
                         [](const ::testing::TestParamInfo<GateCase>& p) { return std::string(p.param.name); });

TEST(MuteSoloRecording, RecordingAMutedDrumStillRecordsIt) {
    auto e = make();
    rb_set_kit(e.get(), Tom2, RB_KIT_MUTE, 1.0f);
    // With recording on and a short render first, a live hit on the muted Tom2 must become exactly
    // one recorded event and still sound on its stem.
    rb_toggle_record(e.get());
    renderMono(e.get(), 3000);
    rb_hit(e.get(), Tom2, 100);
    EXPECT_EQ(rb_event_count(e.get()), 1);
    EXPECT_GT(peak(renderTake(e.get(), 3000).stemLeft(Tom2)), 0.0f);
}

// ---- settings are taken when a hit starts ----

TEST(HitStart, AKnobMovedWhileAHitRingsChangesOnlyTheNextHit) {
    // `single` gives the crash heard alone; `still` keeps its settings, while `moved` changes them
    // 5000 frames into the hit.
    auto moved = make(), still = make(), single = make();
    rb_hit(moved.get(), Crash, 100);
    rb_hit(still.get(), Crash, 100);
    rb_hit(single.get(), Crash, 100);
    const auto alone = renderTake(single.get(), 27000).stemLeft(Crash);
    const Take a0 = renderTake(moved.get(), 5000), b0 = renderTake(still.get(), 5000);
    setKit(moved.get(), Crash, 5.0f, 20.0f, -12.0f, 1.0f);
    // For the next 20000 frames the ringing hit must sound the same in both engines, because the
    // new settings apply only to later hits.
    const Take a1 = renderTake(moved.get(), 20000), b1 = renderTake(still.get(), 20000);
    EXPECT_TRUE(sameBits(a1.left, b1.left));
    EXPECT_TRUE(sameBits(a1.right, b1.right));

    // The second hit in `moved` is tuned up, shortened, 12 dB quieter and panned hard right, so
    // the right channel must now differ.
    rb_hit(moved.get(), Crash, 100);
    rb_hit(still.get(), Crash, 100);
    const Take a2 = renderTake(moved.get(), 2000), b2 = renderTake(still.get(), 2000);
    EXPECT_FALSE(sameBits(a2.right, b2.right));
    // The new hit is panned hard right: the left stem is the old hit alone.
    EXPECT_TRUE(sameBits(a2.stemLeft(Crash), std::vector<float>(alone.begin() + 25000, alone.end())));
    EXPECT_GT(peak(a2.stemRight(Crash)), 0.0f);
}

// Two retunings while two hits ring: each keeps the pitch it started with.
TEST(HitStart, HitsRingingAtTwoTunesKeepTheirOwn) {
    // `first` and `second` each play one of the two hits alone, panned to opposite sides so each
    // stem isolates one hit.
    auto e = make(), first = make(), second = make();
    rb_set_kit(e.get(), Tom1, RB_KIT_TUNE, 4.0f);
    rb_set_kit(first.get(), Tom1, RB_KIT_TUNE, 4.0f);
    rb_set_kit(second.get(), Tom1, RB_KIT_TUNE, -6.0f);
    rb_set_kit(e.get(), Tom1, RB_KIT_PAN, -1.0f);
    rb_set_kit(first.get(), Tom1, RB_KIT_PAN, -1.0f);
    rb_set_kit(second.get(), Tom1, RB_KIT_PAN, 1.0f);
    rb_hit(e.get(), Tom1, 100);
    rb_hit(first.get(), Tom1, 100);
    // Renders 700 frames in `second` with nothing playing, so its hit starts at the same frame as
    // the second hit in `e`.
    renderTake(e.get(), 700);
    renderTake(second.get(), 700);
    rb_set_kit(e.get(), Tom1, RB_KIT_TUNE, -6.0f);
    rb_set_kit(e.get(), Tom1, RB_KIT_PAN, 1.0f);
    rb_hit(e.get(), Tom1, 100);
    rb_hit(second.get(), Tom1, 100);
    const Take t = renderTake(e.get(), 30000);
    // `first` is rendered 700 frames longer and its first 700 dropped, to line up with `e` after
    // its opening 700 frames.
    const auto f = renderTake(first.get(), 30700).stemLeft(Tom1);
    const auto s = renderTake(second.get(), 30000).stemRight(Tom1);
    EXPECT_TRUE(sameBits(t.stemLeft(Tom1), std::vector<float>(f.begin() + 700, f.end())));
    EXPECT_TRUE(sameBits(t.stemRight(Tom1), s));
}

// ---- the choke ----

struct ChokeCase {
    // Settings for the open hat and the closed hat; the closed hat is always given full decay and
    // 0 dB.
    float openTune, openPan, openLevel, openDecay;
    float closedTune, closedPan;
};

class Choke : public ::testing::TestWithParam<ChokeCase> {};

TEST_P(Choke, TheClosedHatChokesTheOpenHatWhateverTheirSettings) {
    const ChokeCase c = GetParam();
    auto e = make();
    setKit(e.get(), OpHat, c.openTune, c.openDecay, c.openLevel, c.openPan);
    setKit(e.get(), ClHat, c.closedTune, 100.0f, 0.0f, c.closedPan);
    rb_hit(e.get(), OpHat, 100);
    // The open hat must be sounding on at least one side before the choke, however it is panned or
    // set.
    const Take before = renderTake(e.get(), 2000);
    EXPECT_GT(peak(before.stemLeft(OpHat)) + peak(before.stemRight(OpHat)), 0.0f);
    rb_hit(e.get(), ClHat, 100);
    const Take after = renderTake(e.get(), 8000);
    // After the closed hat's hit, both open-hat stems must stay exactly silent for all 8000
    // frames.
    EXPECT_EQ(peak(after.stemLeft(OpHat)), 0.0f);
    EXPECT_EQ(peak(after.stemRight(OpHat)), 0.0f);
    EXPECT_GT(peak(after.stemLeft(ClHat)) + peak(after.stemRight(ClHat)), 0.0f);
}

// The cases include a -30 dB open hat at 20% decay, hats panned hard to opposite sides, and
// tunings from -12 to +12 semitones.
INSTANTIATE_TEST_SUITE_P(Settings, Choke,
                         ::testing::Values(ChokeCase{0, 0, 0, 100, 0, 0}, ChokeCase{7, -0.7f, 3, 100, -5, 0.8f},
                                           ChokeCase{-12, 1, -30, 20, 12, -1}, ChokeCase{2.5f, 0.3f, 6, 60, 0, 0}));

// ---- stems ----

TEST(Stems, EachCarriesItsDrumAlone) {
    auto all = make();
    // Every drum gets different settings, d - 4.5 semitones, 60 + 4d % decay, -1.5d dB and pan
    // 0.2d - 0.9, and a different velocity, 60 + 6d.
    for (int d = 0; d < 10; ++d) setKit(all.get(), d, static_cast<float>(d) - 4.5f, 60.0f + 4.0f * d, -1.5f * d, 0.2f * d - 0.9f);
    for (int d = 0; d < 10; ++d) rb_hit(all.get(), d, 60 + 6 * d);
    const Take t = renderTake(all.get(), 40000);
    for (int d = 0; d < 10; ++d) {
        auto alone = make();
        setKit(alone.get(), d, static_cast<float>(d) - 4.5f, 60.0f + 4.0f * d, -1.5f * d, 0.2f * d - 0.9f);
        rb_hit(alone.get(), d, 60 + 6 * d);
        const Take a = renderTake(alone.get(), 40000);
        // Each drum's stem in the full session must equal, bit for bit, the stem of an engine that
        // played that drum alone.
        EXPECT_TRUE(sameBits(t.stemLeft(d), a.stemLeft(d))) << "drum " << d;
        EXPECT_TRUE(sameBits(t.stemRight(d), a.stemRight(d))) << "drum " << d;
        EXPECT_GT(peak(a.stemLeft(d)) + peak(a.stemRight(d)), 0.0f);
    }
}

// main = volume * tanh(0.9 * (sum of the stems + metronome)), per channel;
// the metronome, accented on the loop's first beat, is in no stem.
TEST(Stems, ThroughTheDriveAndVolumeTheyMakeTheMainOutput) {
    const double rate = 44100.0;
    auto e = make(rate);
    rb_set_volume(e.get(), 0.7f);
    // At 40 BPM a beat lasts 1.5 s, or 66150 frames, so within 30000 frames only the opening
    // accent click sounds.
    rb_set_bpm(e.get(), 40);
    for (int d = 0; d < 10; ++d) setKit(e.get(), d, 1.5f * d - 6.0f, 100.0f - 5.0f * d, 3.0f - d, 0.9f - 0.2f * d);
    for (int d = 0; d < 10; ++d) rb_hit(e.get(), d, 127);
    rb_toggle_play(e.get());  // the accent click on the first frame
    const long frames = 30000;
    // Blocks of 333 frames do not divide 30000 evenly, so the output stage is also checked across
    // uneven block edges.
    const Take t = renderTake(e.get(), frames, 333);
    const auto& click = refBank(rate)[AccentClick];
    for (long i = 0; i < frames; ++i) {
        const auto k = static_cast<size_t>(i);
        // The accent click is added from its first frame until its samples run out, then
        // contributes nothing.
        double sumL = i < static_cast<long>(click.size()) ? click[k] : 0.0, sumR = sumL;
        for (int d = 0; d < 10; ++d) {
            sumL += t.stemLeft(d)[k];
            sumR += t.stemRight(d)[k];
        }
        // The drive is checked per frame to within 2e-6 of 0.7 * tanh(0.9 * sum) on each channel.
        ASSERT_NEAR(t.left[k], 0.7 * std::tanh(0.9 * sumL), 2e-6) << i;
        ASSERT_NEAR(t.right[k], 0.7 * std::tanh(0.9 * sumR), 2e-6) << i;
    }
    EXPECT_GT(peak(t.left), 0.3f);
}

TEST(Stems, TheMainOutputIsTheSameWithOrWithoutStems) {
    auto a = make(), b = make();
    for (auto* e : {a.get(), b.get()}) {
        setKit(e, Snare, 3.0f, 70.0f, -2.0f, -0.6f);
        load(e, blobV2(150, 3, {{0, Kick, 127}, {48, Snare, 90}, {96, OpHat, 80}, {120, ClHat, 70}}));
        rb_toggle_play(e);
    }
    // Stems rendered in 256-frame blocks must leave the main output bit for bit the same as a
    // single 50000-frame rb_render call.
    const Take t = renderTake(a.get(), 50000, 256);
    std::vector<float> l(50000), r(50000);
    rb_render(b.get(), l.data(), r.data(), 50000);
    EXPECT_TRUE(sameBits(t.left, l));
    EXPECT_TRUE(sameBits(t.right, r));
}

TEST(Stems, NullStemsAreSkippedAndADrumThatIsNotPlayingIsSilence) {
    auto e = make();
    rb_hit(e.get(), Kick, 100);
    std::vector<float> l(3000), r(3000), kick(3000, 5.0f), clap(3000, 5.0f);
    // Only two stem slots are given; every other pointer in the array is null and must be skipped.
    float* stems[2 * RB_INSTRUMENT_COUNT] = {};
    // The kick's right stem: at the default centre pan it gets full gain, so it must peak above
    // 0.5.
    stems[2 * Kick + 1] = kick.data();
    stems[2 * Clap] = clap.data();
    rb_render_stems(e.get(), l.data(), r.data(), stems, 3000);
    EXPECT_GT(peak(kick), 0.5f);
    // The clap was never hit, so its stem buffer must be overwritten with zeros, replacing the 5.0
    // it held.
    EXPECT_EQ(peak(clap), 0.0f);
    // A null stem array must be accepted; the call has no expectation beyond returning.
    rb_render_stems(e.get(), l.data(), r.data(), nullptr, 3000);
}

// ---- setting values ----

struct SetCase {
    const char* name;
    int param;
    float value;
    // The value rb_kit must report after setting `value`.
    float stored;
};

class SetKit : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetKit, StoresTheClampedValue) {
    const SetCase& c = GetParam();
    auto e = make();
    rb_set_kit(e.get(), Ride, c.param, c.value);
    // NaN never compares equal, so a case that expects NaN is checked by kind instead.
    if (std::isnan(c.stored))
        EXPECT_TRUE(std::isnan(rb_kit(e.get(), Ride, c.param)));
    else
        EXPECT_EQ(rb_kit(e.get(), Ride, c.param), c.stored);
}

// Out-of-range values clamp, a NaN leaves the setting at its default, levels below -60 dB turn the
// drum off, and any nonzero mute or solo counts as 1.
const SetCase setCases[] = {
    {"TuneInRange", RB_KIT_TUNE, 3.25f, 3.25f},
    {"TuneBelow", RB_KIT_TUNE, -40.0f, -12.0f},
    {"TuneAbove", RB_KIT_TUNE, INFINITY, 12.0f},
    {"TuneNaNIgnored", RB_KIT_TUNE, NAN, 0.0f},
    {"DecayBelow", RB_KIT_DECAY, 0.0f, 5.0f},
    {"DecayAbove", RB_KIT_DECAY, 250.0f, 100.0f},
    {"DecayNaNIgnored", RB_KIT_DECAY, NAN, 100.0f},
    {"LevelInRange", RB_KIT_LEVEL, -59.5f, -59.5f},
    {"LevelBelowIsOff", RB_KIT_LEVEL, -61.0f, -INFINITY},
    {"LevelAbove", RB_KIT_LEVEL, 6.5f, 6.0f},
    {"LevelNaNIgnored", RB_KIT_LEVEL, NAN, 0.0f},
    {"PanBelow", RB_KIT_PAN, -1.5f, -1.0f},
    {"PanAbove", RB_KIT_PAN, 2.0f, 1.0f},
    {"MuteAnyNonZeroIsOn", RB_KIT_MUTE, 0.25f, 1.0f},
    {"MuteNegativeIsOn", RB_KIT_MUTE, -3.0f, 1.0f},
    {"SoloNaNIgnored", RB_KIT_SOLO, NAN, 0.0f},
};

INSTANTIATE_TEST_SUITE_P(Values, SetKit, ::testing::ValuesIn(setCases),
                         [](const ::testing::TestParamInfo<SetCase>& p) { return std::string(p.param.name); });

TEST(SetKit, BadInstrumentsAndSettingsAreIgnoredAndReadAsZero) {
    auto e = make();
    // Drum numbers -1, 10 and 1000 and setting numbers -1 and RB_KIT_PARAM_COUNT are all outside
    // the valid ranges; writes to them must change nothing and reads must give 0.
    const uint32_t before = rb_kit_revision(e.get());
    for (int i : {-1, 10, 1000})
        for (int p = 0; p < RB_KIT_PARAM_COUNT; ++p) {
            rb_set_kit(e.get(), i, p, 1.0f);
            EXPECT_EQ(rb_kit(e.get(), i, p), 0.0f);
        }
    for (int p : {-1, static_cast<int>(RB_KIT_PARAM_COUNT)}) {
        rb_set_kit(e.get(), 0, p, 1.0f);
        EXPECT_EQ(rb_kit(e.get(), 0, p), 0.0f);
    }
    // Ignored writes must not move the kit revision.
    EXPECT_EQ(rb_kit_revision(e.get()), before);
    EXPECT_EQ(rb_kit_is_default(e.get()), 1);
}

// ---- the kit is state of its own ----

TEST(KitState, MovesItsOwnRevisionAndLeavesThePatternAlone) {
    auto e = make();
    load(e.get(), blobV2(133, 1, {{0, Kick, 100}, {200, Ride, 40}}));
    // The saved pattern bytes and the pattern revision are taken before any kit change, to show
    // kit changes leave both alone.
    const auto pattern = saveBytes(e.get());
    const uint32_t revision = rb_revision(e.get());
    uint32_t kit = rb_kit_revision(e.get());

    // A kit change and how much it must move the kit revision: 1 when the stored value changes, 0
    // when it does not.
    struct Step {
        std::function<void(rb_engine*)> op;
        uint32_t delta;
    };
    // Only changes to the stored value count: 99 and 12.5 both clamp to 12, solo 2 is stored as 1
    // like solo 1, -80 dB and -INFINITY are both off, and a second reset finds the kit already at
    // its defaults.
    const Step steps[] = {
        {[](rb_engine* x) { rb_set_kit(x, Kick, RB_KIT_TUNE, 2.0f); }, 1},
        {[](rb_engine* x) { rb_set_kit(x, Kick, RB_KIT_TUNE, 2.0f); }, 0},  // same value
        {[](rb_engine* x) { rb_set_kit(x, Kick, RB_KIT_TUNE, 99.0f); }, 1},
        {[](rb_engine* x) { rb_set_kit(x, Kick, RB_KIT_TUNE, 12.5f); }, 0},  // clamps to the same
        {[](rb_engine* x) { rb_set_kit(x, Snare, RB_KIT_SOLO, 1.0f); }, 1},
        {[](rb_engine* x) { rb_set_kit(x, Snare, RB_KIT_SOLO, 2.0f); }, 0},
        {[](rb_engine* x) { rb_set_kit(x, Snare, RB_KIT_LEVEL, -80.0f); }, 1},
        {[](rb_engine* x) { rb_set_kit(x, Snare, RB_KIT_LEVEL, -INFINITY); }, 0},
        {[](rb_engine* x) { rb_reset_kit(x); }, 1},
        {[](rb_engine* x) { rb_reset_kit(x); }, 0},
    };
    for (const Step& s : steps) {
        s.op(e.get());
        kit += s.delta;
        EXPECT_EQ(rb_kit_revision(e.get()), kit);
    }
    EXPECT_EQ(rb_revision(e.get()), revision);
    EXPECT_TRUE(saveBytes(e.get()) == pattern);
}

// ---- the kit blob ----

std::vector<uint8_t> kitBytes(const rb_engine* e) {
    // The buffer is larger than any kit blob and filled with 0xEE, then cut down to the size
    // rb_save_kit reports.
    std::vector<uint8_t> b(RB_KIT_MAX_BYTES + 10, 0xEE);
    const size_t n = rb_save_kit(e, b.data(), b.size());
    b.resize(n);
    return b;
}

// Writes the float's bit pattern least significant byte first, at byte offset `at`.
void putFloat(std::vector<uint8_t>& b, size_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
}

// An 8-byte header, then one 17-byte record per drum: drum 2 starts at byte 42.
constexpr size_t drumAt(int drum) { return 8 + 17 * static_cast<size_t>(drum); }

TEST(KitBlob, RoundTripsEverySetting) {
    auto a = make(), b = make();
    for (int d = 0; d < 10; ++d) {
        // Drum 3 is switched off, every third drum is muted and drums 1, 5 and 9 are soloed, so
        // every stored form appears in the blob.
        setKit(a.get(), d, 1.25f * d - 6.0f, 10.0f + 9.0f * d, d == 3 ? -INFINITY : -5.5f * d + 5.0f, 0.19f * d - 0.8f);
        rb_set_kit(a.get(), d, RB_KIT_MUTE, d % 3 == 0);
        rb_set_kit(a.get(), d, RB_KIT_SOLO, d % 4 == 1);
    }
    const auto blob = kitBytes(a.get());
    ASSERT_EQ(blob.size(), static_cast<size_t>(RB_KIT_BYTES));
    // With a null buffer of size 0, rb_save_kit still reports the number of bytes a blob needs.
    EXPECT_EQ(rb_save_kit(a.get(), nullptr, 0), static_cast<size_t>(RB_KIT_BYTES));
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "VLRK");
    const uint32_t before = rb_kit_revision(b.get());
    ASSERT_EQ(rb_load_kit(b.get(), blob.data(), blob.size()), 1);
    // A successful load moves the kit revision by exactly one.
    EXPECT_EQ(rb_kit_revision(b.get()), before + 1);
    for (int d = 0; d < 10; ++d)
        for (int p = 0; p < RB_KIT_PARAM_COUNT; ++p) EXPECT_EQ(rb_kit(b.get(), d, p), rb_kit(a.get(), d, p)) << d << " " << p;
    // Saving the loaded kit must reproduce the same bytes.
    EXPECT_TRUE(kitBytes(b.get()) == blob);
    // And it sounds the same.
    for (auto* e : {a.get(), b.get()})
        for (int d = 0; d < 10; ++d) rb_hit(e, d, 100);
    const Take ta = renderTake(a.get(), 20000), tb = renderTake(b.get(), 20000);
    EXPECT_TRUE(sameBits(ta.left, tb.left) && sameBits(ta.right, tb.right));
}

TEST(KitBlob, TheDefaultKitsBytes) {
    auto e = make();
    const auto blob = kitBytes(e.get());
    // Header bytes 4 to 7 of the default kit read 1, 0, 10 and 6; the cases below vary the drum
    // count at byte 6 and the setting count at byte 7.
    EXPECT_EQ(blob[4], 1);
    EXPECT_EQ(blob[5], 0);
    EXPECT_EQ(blob[6], 10);
    EXPECT_EQ(blob[7], 6);
    // Each default drum record is all zero apart from the float 100 at offset 4, the decay, which
    // also sits there in the clamping case below.
    std::vector<uint8_t> record(17, 0);
    putFloat(record, 4, 100.0f);
    for (int d = 0; d < 10; ++d)
        EXPECT_TRUE(std::equal(record.begin(), record.end(), blob.begin() + static_cast<long>(drumAt(d)))) << d;
}

// A change to a valid blob, whether the engine must take it, and an optional check run on the
// engine once the blob is taken.
struct BadBlob {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool accepted;
    std::function<void(const rb_engine*)> check;
};

class KitBlobDamage : public ::testing::TestWithParam<BadBlob> {};

TEST_P(KitBlobDamage, IsRejectedWholeOrReadWithRepairs) {
    const BadBlob& c = GetParam();
    auto source = make();
    for (int d = 0; d < 10; ++d) setKit(source.get(), d, 2.0f, 50.0f, -3.0f, 0.5f);
    auto blob = kitBytes(source.get());
    c.damage(blob);

    auto e = make();
    // The target engine's clap is already retuned, so a rejected load can be seen to leave the
    // existing kit untouched.
    rb_set_kit(e.get(), Clap, RB_KIT_TUNE, -7.0f);
    const auto before = kitBytes(e.get());
    const uint32_t revision = rb_kit_revision(e.get());
    // An emptied blob is passed as a null pointer with size 0.
    EXPECT_EQ(rb_load_kit(e.get(), blob.empty() ? nullptr : blob.data(), blob.size()), c.accepted ? 1 : 0);

    // Files read the blob without an engine and must take it the same way.
    float values[RB_KIT_VALUE_COUNT];
    // 42 lies outside no setting's meaning in particular; it only marks entries, so a rejected
    // decode must leave every one of them at 42.
    std::fill(std::begin(values), std::end(values), 42.0f);
    EXPECT_EQ(rb_kit_decode(blob.empty() ? nullptr : blob.data(), blob.size(), values), c.accepted ? 1 : 0);
    for (int d = 0; d < 10; ++d)
        for (int p = 0; p < RB_KIT_PARAM_COUNT; ++p)
            EXPECT_EQ(values[RB_KIT_PARAM_COUNT * d + p], c.accepted ? rb_kit(e.get(), d, p) : 42.0f) << d << " " << p;
    if (c.accepted) {
        std::vector<uint8_t> encoded(RB_KIT_BYTES);
        // Encoding the decoded values must give the same bytes the engine saves.
        EXPECT_EQ(rb_kit_encode(values, encoded.data(), encoded.size()), static_cast<size_t>(RB_KIT_BYTES));
        EXPECT_TRUE(encoded == kitBytes(e.get()));
    }

    if (!c.accepted) {
        // A rejected blob must leave both the saved bytes and the kit revision as they were.
        EXPECT_TRUE(kitBytes(e.get()) == before);
        EXPECT_EQ(rb_kit_revision(e.get()), revision);
    } else {
        EXPECT_EQ(rb_kit_revision(e.get()), revision + 1);
        if (c.check) c.check(e.get());
    }
}

// Rejected: a short or empty blob, the wrong magic, a pattern blob, a version other than 1, or
// other drum or setting counts. Extra trailing bytes are ignored, and bad values are repaired
// rather than rejected.
const BadBlob badBlobs[] = {
    {"Empty", [](std::vector<uint8_t>& b) { b.clear(); }, false, nullptr},
    {"WrongMagic", [](std::vector<uint8_t>& b) { b[3] = 'M'; }, false, nullptr},
    {"PatternMagic", [](std::vector<uint8_t>& b) { b = blobV2(100, 3, {}); }, false, nullptr},
    {"OneByteShort", [](std::vector<uint8_t>& b) { b.pop_back(); }, false, nullptr},
    {"HeaderOnly", [](std::vector<uint8_t>& b) { b.resize(8); }, false, nullptr},
    {"FutureVersionRejected", [](std::vector<uint8_t>& b) { b[4] = 2; }, false, nullptr},
    {"VersionZeroRejected", [](std::vector<uint8_t>& b) { b[4] = 0; }, false, nullptr},
    {"OtherDrumCount", [](std::vector<uint8_t>& b) { b[6] = 12; }, false, nullptr},
    {"OtherSettingCount", [](std::vector<uint8_t>& b) { b[7] = 7; }, false, nullptr},
    {"TrailingBytesIgnored", [](std::vector<uint8_t>& b) { b.insert(b.end(), {1, 2, 3}); }, true,
     [](const rb_engine* e) { EXPECT_EQ(rb_kit(e, Ride, RB_KIT_TUNE), 2.0f); }},
    {"NaNTakesTheDefault",
     [](std::vector<uint8_t>& b) {
         // Puts NaN into all four floats of the kick's record; each must load as that setting's
         // default, while other drums keep their values.
         for (int p = 0; p < 4; ++p) putFloat(b, drumAt(Kick) + 4 * static_cast<size_t>(p), NAN);
     },
     true,
     [](const rb_engine* e) {
         EXPECT_EQ(rb_kit(e, Kick, RB_KIT_TUNE), 0.0f);
         EXPECT_EQ(rb_kit(e, Kick, RB_KIT_DECAY), 100.0f);
         EXPECT_EQ(rb_kit(e, Kick, RB_KIT_LEVEL), 0.0f);
         EXPECT_EQ(rb_kit(e, Kick, RB_KIT_PAN), 0.0f);
         EXPECT_EQ(rb_kit(e, Snare, RB_KIT_TUNE), 2.0f);
     }},
    {"OutOfRangeClamped",
     [](std::vector<uint8_t>& b) {
         // Tom1's record: tune 30 clamps to 12, decay -INFINITY to 5, level -1000 dB turns the
         // drum off, pan -2 clamps to -1, and a flags byte of 0xFF turns both mute and solo on.
         putFloat(b, drumAt(Tom1), 30.0f);
         putFloat(b, drumAt(Tom1) + 4, -INFINITY);
         putFloat(b, drumAt(Tom1) + 8, -1000.0f);
         putFloat(b, drumAt(Tom1) + 12, -2.0f);
         b[drumAt(Tom1) + 16] = 0xFF;
     },
     true,
     [](const rb_engine* e) {
         EXPECT_EQ(rb_kit(e, Tom1, RB_KIT_TUNE), 12.0f);
         EXPECT_EQ(rb_kit(e, Tom1, RB_KIT_DECAY), 5.0f);
         EXPECT_EQ(rb_kit(e, Tom1, RB_KIT_LEVEL), -INFINITY);
         EXPECT_EQ(rb_kit(e, Tom1, RB_KIT_PAN), -1.0f);
         EXPECT_EQ(rb_kit(e, Tom1, RB_KIT_MUTE), 1.0f);
         EXPECT_EQ(rb_kit(e, Tom1, RB_KIT_SOLO), 1.0f);
     }},
};

INSTANTIATE_TEST_SUITE_P(Blobs, KitBlobDamage, ::testing::ValuesIn(badBlobs),
                         [](const ::testing::TestParamInfo<BadBlob>& p) { return std::string(p.param.name); });

TEST(KitBlob, SaveWritesNothingIntoTooSmallABuffer) {
    auto e = make();
    // The buffer is one byte short; rb_save_kit must report the size it needs and leave every byte
    // at 0xAB.
    std::vector<uint8_t> b(RB_KIT_BYTES - 1, 0xAB);
    EXPECT_EQ(rb_save_kit(e.get(), b.data(), b.size()), static_cast<size_t>(RB_KIT_BYTES));
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xAB; }));
}

}  // namespace

// Linked in from a C translation unit that includes the engine's header.
extern "C" int rombel_header_compiles_as_c(void);

// The test passes when the C side returns 1.
TEST(KitHeader, CallersInCUseTheKitThroughTheSameHeader) { EXPECT_EQ(rombel_header_compiles_as_c(), 1); }

// Voice allocation (slots, choke, steal), the output stage and the meter,
// observed through rendered output and the hit counters.
#include "engine_test_support.h"

#include <cmath>

using namespace rbtest;

namespace {

constexpr double fs = 44100.0;

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Velocity 1 keeps the sum of 32 voices well inside the linear part of tanh,
// so a missing or extra voice shows plainly.
const float quiet = liveGain(1);

TEST(VoicePool, ThirtyThirdTriggerInOneFrameStealsSlot0) {
    auto e = make(fs);
    rb_hit(e.get(), Kick, 1);                                // slot 0
    for (int i = 0; i < 31; ++i) rb_hit(e.get(), Crash, 1);  // slots 1..31
    rb_hit(e.get(), Snare, 1);                               // all at offset 0: takes slot 0
    std::vector<Voice> expected = {{Snare, quiet, 0}};
    for (int i = 0; i < 31; ++i) expected.push_back({Crash, quiet, 0});
    const auto out = render(e.get(), 20000);
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(fs), expected, 20000), 2e-5f));
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 1);  // the stolen trigger still counts
    EXPECT_EQ(rb_hit_count(e.get(), Crash), 31);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 1);
}

TEST(VoicePool, StealTakesTheLongestPlayingVoiceAndTheLowestSlotOnTies) {
    auto e = make(fs);
    rb_hit(e.get(), OpHat, 1);  // slot 0
    auto out = render(e.get(), 4);
    rb_hit(e.get(), Crash, 1);  // slot 1
    out = concat(out, render(e.get(), 3));
    for (int i = 0; i < 30; ++i) rb_hit(e.get(), Ride, 1 + i);  // slots 2..31, told apart by their gains
    out = concat(out, render(e.get(), 2));
    // Offsets now: slot 0 = 9, slot 1 = 5, slots 2..31 = 2.
    rb_hit(e.get(), ClHat, 1);  // chokes slot 0 and takes it
    rb_hit(e.get(), Snare, 1);  // pool full: slot 1 has played longest
    rb_hit(e.get(), Tom1, 1);   // slots 2..31 tie at 2: slot 2 goes
    out = concat(out, render(e.get(), 5000));

    std::vector<Voice> expected = {{ClHat, quiet, 9}, {Snare, quiet, 9}, {Tom1, quiet, 9}, {OpHat, quiet, 0, 9}, {Crash, quiet, 4, 9}, {Ride, liveGain(1), 7, 9}};
    for (int i = 1; i < 30; ++i) expected.push_back({Ride, liveGain(1 + i), 7});
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(fs), expected, 5009), 2e-5f));
}

TEST(VoicePool, ClosedHatSilencesEveryOpenHatInTheSameCall) {
    auto e = make(fs);
    rb_hit(e.get(), OpHat, 100);
    auto out = render(e.get(), 10);
    rb_hit(e.get(), OpHat, 90);
    out = concat(out, render(e.get(), 10));
    rb_hit(e.get(), Kick, 80);
    rb_hit(e.get(), ClHat, 100);
    out = concat(out, render(e.get(), 80));
    rb_hit(e.get(), OpHat, 70);  // an open hat does not cut the closed one
    out = concat(out, render(e.get(), 8000));

    const std::vector<Voice> expected = {{OpHat, liveGain(100), 0, 20}, {OpHat, liveGain(90), 10, 20}, {Kick, liveGain(80), 20}, {ClHat, liveGain(100), 20}, {OpHat, liveGain(70), 100}};
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(fs), expected, 8100), 2e-5f));
}

// The choke runs before the slot choice: on a full pool the closed hat takes a
// slot its choke freed instead of stealing the oldest crash.
TEST(VoicePool, ClosedHatOnAFullPoolTakesASlotItFreedInsteadOfStealing) {
    auto e = make(fs);
    for (int i = 0; i < 30; ++i) rb_hit(e.get(), Crash, 1);
    auto out = render(e.get(), 50);
    rb_hit(e.get(), OpHat, 1);
    rb_hit(e.get(), OpHat, 1);
    out = concat(out, render(e.get(), 10));
    rb_hit(e.get(), ClHat, 1);
    out = concat(out, render(e.get(), 6000));

    std::vector<Voice> expected;
    for (int i = 0; i < 30; ++i) expected.push_back({Crash, quiet, 0});
    expected.push_back({OpHat, quiet, 50, 60});
    expected.push_back({OpHat, quiet, 50, 60});
    expected.push_back({ClHat, quiet, 60});
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(fs), expected, 6060), 2e-5f));
}

TEST(VoicePool, RetriggerAddsAVoiceAndTheEarlierOneRingsOn) {
    auto e = make(fs);
    rb_hit(e.get(), Tom2, 60);
    auto out = render(e.get(), 300);
    rb_hit(e.get(), Tom2, 60);
    out = concat(out, render(e.get(), 25000));
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(fs), {{Tom2, liveGain(60), 0}, {Tom2, liveGain(60), 300}}, 25300),
                            2e-5f));
}

// A freed slot is reused: a long run of short voices never runs out of slots
// and never cuts anything.
TEST(VoicePool, EndedVoicesFreeTheirSlots) {
    auto e = make(fs);
    rb_hit(e.get(), Crash, 1);  // rings through the whole test in slot 0
    std::vector<Voice> expected = {{Crash, quiet, 0}};
    std::vector<float> out;
    long t = 0;
    for (int i = 0; i < 100; ++i) {
        rb_hit(e.get(), ClHat, 1);  // 3969 frames each, at most two at once
        expected.push_back({ClHat, quiet, t});
        out = concat(out, render(e.get(), 2000));
        t += 2000;
    }
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(fs), expected, t), 2e-5f));
}

TEST(OutputStage, NeverExceedsTheVolumeHoweverManyVoicesSound) {
    auto e = make(fs);
    rb_set_volume(e.get(), 1.5f);
    std::vector<Voice> expected;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 10; ++i) {
            rb_hit(e.get(), i, 127);
            if (i != OpHat) expected.push_back({i, 1.0f, 0});
        }
    // The closed hats of rounds 2 and 3 choked every open hat started before them.
    expected.push_back({OpHat, 1.0f, 0});
    const auto out = render(e.get(), 30000);
    for (float s : out) ASSERT_LE(std::fabs(s), 1.5f);
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(fs), expected, 30000, 1.5f), 2e-5f));
}

TEST(OutputStage, SecondChannelGetsACopyAndASharedBufferIsWrittenOnce) {
    auto ref = make(fs);
    rb_hit(ref.get(), Snare, 100);
    const auto expected = render(ref.get(), 512);

    auto e = make(fs);
    rb_hit(e.get(), Snare, 100);
    std::vector<float> a(512, 7.0f), b(512, 7.0f);
    rb_render(e.get(), a.data(), b.data(), 512);
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);

    auto same = make(fs);
    rb_hit(same.get(), Snare, 100);
    std::vector<float> c(512, 7.0f);  // a stage that added instead of storing would show the 7
    rb_render(same.get(), c.data(), c.data(), 512);
    EXPECT_EQ(c, expected);
}

TEST(OutputStage, NonPositiveFrameCountsDoNothing) {
    auto e = make(fs);
    rb_toggle_play(e.get());
    rb_hit(e.get(), Kick, 127);
    std::vector<float> buf(16, 7.0f);
    for (int frames : {0, -1, -2147483647 - 1}) rb_render(e.get(), buf.data(), buf.data() + 8, frames);
    for (float s : buf) EXPECT_EQ(s, 7.0f);
    EXPECT_EQ(rb_position(e.get()), 0.0);
    EXPECT_EQ(rb_level(e.get()), 0.0f);
    // The kick still starts at its sample 0, together with the start's accent click.
    const auto out = render(e.get(), 2000);
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(fs), {{Kick, 1.0f, 0}, {AccentClick, 1.0f, 0}}, 2000), 2e-5f));
}

// Instant attack, then a fixed factor per frame: checked against the engine's
// own output values, so the rule must hold exactly.
TEST(Meter, RisesToEachLouderFrameAndOtherwiseDecaysByTheRateFactor) {
    for (double rate : {44100.0, 48000.0, 8000.0}) {
        auto e = make(rate);
        const float decay = static_cast<float>(std::pow(0.9995, 44100.0 / rate));
        rb_hit(e.get(), Kick, 127);
        float level = 0.0f;
        const long frames = expectedLength(Kick, rate) + 500;
        for (long f = 0; f < frames; ++f) {
            float s;
            rb_render(e.get(), &s, nullptr, 1);
            level = std::fabs(s) > level ? std::fabs(s) : level * decay;
            ASSERT_EQ(rb_level(e.get()), level) << "rate " << rate << ", frame " << f;
        }
        // A block of silence: the same per-frame factor within one call.
        render(e.get(), 300);
        for (int i = 0; i < 300; ++i) level *= decay;
        EXPECT_EQ(rb_level(e.get()), level) << "rate " << rate;
    }
}

TEST(Meter, FallsAbout191DecibelsPerSecondAtEveryRate) {
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0}) {
        auto e = make(rate);
        rb_hit(e.get(), ClHat, 127);
        render(e.get(), expectedLength(ClHat, rate));
        const float before = rb_level(e.get());
        ASSERT_GT(before, 0.0f);
        render(e.get(), static_cast<long>(rate));
        const double db = 20.0 * std::log10(rb_level(e.get()) / before);
        EXPECT_NEAR(db, -191.6, 0.5) << "rate " << rate;
    }
}

TEST(Meter, VolumeZeroIsSilentWhileTheMeterDecays) {
    auto e = make(fs);
    rb_hit(e.get(), Crash, 127);
    render(e.get(), 2000);
    float level = rb_level(e.get());
    ASSERT_GT(level, 0.1f);
    rb_set_volume(e.get(), 0.0f);
    const float peak = level;
    const float decay = 0.9995f;
    for (int f = 0; f < 1000; ++f) {
        float s = 1.0f;
        rb_render(e.get(), &s, nullptr, 1);
        ASSERT_EQ(s, 0.0f);
        level *= decay;
        ASSERT_EQ(rb_level(e.get()), level);
    }
    EXPECT_NEAR(rb_level(e.get()) / peak, std::pow(0.9995, 1000.0), 1e-4);
}

TEST(HitCount, LiveHitsPlaybackAndAuditionsCountButClicksDoNot) {
    auto e = make(fs);
    rb_hit(e.get(), Snare, 50);        // live
    rb_toggle_step(e.get(), Kick, 0);  // audition while stopped, stores tick 0
    rb_toggle_step(e.get(), Ride, 4);  // audition, tick 96
    EXPECT_EQ(hitCounts(e.get()), (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
    rb_set_bpm(e.get(), 240);
    rb_toggle_play(e.get());
    // One whole pass with the metronome on: 8 clicks, one kick, one ride.
    const long pass = static_cast<long>(std::ceil(768.0 / (240.0 * 96.0 / 60.0 / fs)));
    render(e.get(), pass - 10);
    EXPECT_EQ(hitCounts(e.get()), (std::vector<int>{2, 1, 0, 0, 0, 0, 0, 0, 0, 2}));
}

}  // namespace

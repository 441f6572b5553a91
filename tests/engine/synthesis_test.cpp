// The twelve sound buffers, observed by playing each alone at gain 1 and volume
// 1, so that every output frame is tanh(0.9 s) of one buffer sample.
#include "engine_test_support.h"

#include <algorithm>
#include <cmath>
#include <string>

using namespace rbtest;

namespace {

const char* const soundNames[SoundCount] = {"Kick", "Snare", "ClHat", "OpHat", "Tom1", "Tom2",
                                            "Tom3", "Clap", "Crash", "Ride", "AccentClick", "NormalClick"};

// Starts `sound` alone so that its sample 0 lands on the next rendered frame.
void startAlone(rb_engine* e, int sound) {
    if (sound < AccentClick) {
        rb_hit(e, sound, 127);
    } else if (sound == AccentClick) {
        rb_set_bpm(e, 40);
        rb_toggle_play(e);  // beat 0 of an empty loop: the accent, nothing else
    } else {
        rb_set_bpm(e, 40);
        rb_host_sync(e, 1, 1.0, 0.0);  // starts on beat 1: a normal click on the first frame
    }
}

std::vector<float> playAlone(double rate, int sound, long extra) {
    auto e = make(rate);
    startAlone(e.get(), sound);
    return render(e.get(), expectedLength(sound, rate) + extra);
}

struct SoundAtRate {
    int sound;
    double rate;
};

std::string name(const ::testing::TestParamInfo<SoundAtRate>& p) {
    return std::string(soundNames[p.param.sound]) + "At" + std::to_string(static_cast<long>(p.param.rate));
}

std::vector<SoundAtRate> allSoundsAt(std::initializer_list<double> rates) {
    std::vector<SoundAtRate> v;
    for (double r : rates)
        for (int s = 0; s < SoundCount; ++s) v.push_back({s, r});
    return v;
}

class SoundBuffer : public ::testing::TestWithParam<SoundAtRate> {};

TEST_P(SoundBuffer, MatchesItsFormulaSampleBySample) {
    const auto [sound, rate] = GetParam();
    const auto& bank = refBank(rate);
    const auto out = playAlone(rate, sound, 16);
    EXPECT_TRUE(signalsNear(out, mixdown(bank, {{sound, 1.0f, 0}}, static_cast<long>(out.size())), 2e-5f));
}

TEST_P(SoundBuffer, PeaksAtItsTargetLevel) {
    const auto [sound, rate] = GetParam();
    float peak = 0.0f;
    for (float s : playAlone(rate, sound, 0)) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, std::tanh(0.9f * targetPeak(sound)), 2e-6f);
    EXPECT_NEAR(std::atanh(static_cast<double>(peak)) / 0.9, targetPeak(sound), 4e-6);
}

INSTANTIATE_TEST_SUITE_P(Rates, SoundBuffer, ::testing::ValuesIn(allSoundsAt({8000.0, 22050.0, 44100.0, 48000.0, 96000.0})),
                         name);

class SoundLength : public ::testing::TestWithParam<SoundAtRate> {};

// A voice sounds for exactly its buffer length: the last frame is not silent,
// the frame after it is.
TEST_P(SoundLength, VoiceLastsExactlyTheTruncatedRateTimesFactor) {
    const auto [sound, rate] = GetParam();
    const int n = expectedLength(sound, rate);
    const auto out = playAlone(rate, sound, 8);
    EXPECT_NE(out[static_cast<size_t>(n - 1)], 0.0f) << "buffer shorter than " << n;
    for (int i = n; i < n + 8; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << "buffer longer than " << n;
}

INSTANTIATE_TEST_SUITE_P(Rates, SoundLength,
                         ::testing::ValuesIn(allSoundsAt({8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0,
                                                          96000.0, 192000.0, 384000.0, 44100.5})),
                         [](const ::testing::TestParamInfo<SoundAtRate>& p) {
                             return std::string(soundNames[p.param.sound]) + "At" +
                                    std::to_string(static_cast<long>(p.param.rate * 10));
                         });

TEST(SoundLength, KnownLengthsOfTheFormula) {
    EXPECT_EQ(expectedLength(Kick, 44100.0), 22050);
    EXPECT_EQ(expectedLength(AccentClick, 44100.0), 1323);
    EXPECT_EQ(expectedLength(NormalClick, 8000.0), 240);
    EXPECT_EQ(expectedLength(ClHat, 22050.0), 1984);
    EXPECT_EQ(expectedLength(Tom2, 22050.0), 12127);
    // Together the buffers hold 6.9 s of audio.
    long total = 0;
    for (int s = 0; s < SoundCount; ++s) total += expectedLength(s, 48000.0);
    EXPECT_NEAR(total, 6.9 * 48000.0, SoundCount);
}

// The generator runs on across buffers: the snare continues from the state the
// kick left, so its first draw is the 178th state after the seed.
TEST(Synthesis, SnareNoiseContinuesFromTheKicksLastDraw) {
    const double rate = 44100.0;
    ASSERT_EQ(refBank(rate).kickNoiseDraws, 177);  // samples 0..176 lie before 4 ms
    const auto out = playAlone(rate, Snare, 0);
    auto snareAfter = [&](int draws) {
        XorShift rng;
        for (int i = 0; i < draws; ++i) rng.next();
        return synthSnare(rate, rng);
    };
    auto matches = [&](const std::vector<float>& ref) {
        for (size_t i = 0; i < 256; ++i)
            if (std::fabs(out[i] - std::tanh(0.9f * ref[i])) > 2e-5f) return false;
        return true;
    };
    EXPECT_TRUE(matches(snareAfter(177)));
    EXPECT_FALSE(matches(snareAfter(0))) << "snare restarted the generator at the seed";
    EXPECT_FALSE(matches(snareAfter(176)));
    EXPECT_FALSE(matches(snareAfter(178)));
}

TEST(Synthesis, ClicksStartAtZeroAndTheKickDoesNot) {
    for (int s : {AccentClick, NormalClick}) EXPECT_EQ(playAlone(44100.0, s, 0)[0], 0.0f) << soundNames[s];
    EXPECT_NE(playAlone(44100.0, Kick, 0)[0], 0.0f);
}

TEST(Synthesis, HatsAndCrashRampUpButTheRideDoesNot) {
    const auto& b = refBank(44100.0);
    // Sample 0 of a ramped sound is exactly 0; the ride starts on its filtered source.
    for (int s : {ClHat, OpHat, Crash}) EXPECT_EQ(playAlone(44100.0, s, 0)[0], 0.0f) << soundNames[s];
    EXPECT_NE(b[Ride][0], 0.0f);
    EXPECT_NE(playAlone(44100.0, Ride, 0)[0], 0.0f);
}

TEST(Synthesis, TwoEnginesAtOneRateHoldIdenticalBuffers) {
    for (int s = 0; s < SoundCount; ++s) {
        const auto a = playAlone(32000.0, s, 0);
        const auto b = playAlone(32000.0, s, 0);
        EXPECT_TRUE(a == b) << soundNames[s];
    }
}

}  // namespace

// Creation, defaults, volume, counters and the exported colour table.
#include "engine_test_support.h"

#include <cmath>
#include <limits>

using namespace rbtest;

namespace {

struct RateCase {
    double rate;
    bool accepted;
};

class CreateRate : public ::testing::TestWithParam<RateCase> {};

// Each case builds the engine with EnginePtr rather than make(), so a null result can be seen; an
// accepted rate must read back unchanged from rb_sample_rate, e.g. 44100.5 keeps its fraction.
TEST_P(CreateRate, AcceptsExactlyTheRatesFrom8000To384000) {
    const RateCase c = GetParam();
    EnginePtr e(rb_create(c.rate));
    EXPECT_EQ(e != nullptr, c.accepted) << "rate " << c.rate;
    if (e) {
        EXPECT_EQ(rb_sample_rate(e.get()), c.rate);
    }
}

// Cases sit just inside and just outside each bound: 7999.9 and 384000.5 are refused while 8000
// and 384000 are accepted; zero, a negative rate, NaN and both infinities are all refused.
INSTANTIATE_TEST_SUITE_P(
    Bounds, CreateRate,
    ::testing::Values(RateCase{7999.9, false}, RateCase{8000.0, true}, RateCase{44100.0, true},
                      RateCase{44100.5, true}, RateCase{384000.0, true}, RateCase{384000.5, false},
                      RateCase{0.0, false}, RateCase{-44100.0, false},
                      RateCase{std::numeric_limits<double>::quiet_NaN(), false},
                      RateCase{std::numeric_limits<double>::infinity(), false},
                      RateCase{-std::numeric_limits<double>::infinity(), false}));

TEST(Instance, FreshEngineShowsTheInitialState) {
    auto e = make(48000.0);
    EXPECT_EQ(rb_bpm(e.get()), 100);
    EXPECT_EQ(rb_metronome(e.get()), 1);
    EXPECT_EQ(rb_quantize(e.get()), 1);
    EXPECT_EQ(rb_playing(e.get()), 0);
    EXPECT_EQ(rb_recording(e.get()), 0);
    EXPECT_EQ(rb_position(e.get()), 0.0);
    EXPECT_EQ(rb_event_count(e.get()), 0);
    EXPECT_EQ(rb_level(e.get()), 0.0f);
    EXPECT_EQ(rb_revision(e.get()), 0u);
    // Slots 0 to 9 are checked for both hit counts and step masks.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rb_hit_count(e.get(), i), 0) << i;
        EXPECT_EQ(rb_step_mask(e.get(), i), 0u) << i;
    }
    // A stopped, empty engine renders silence and stays at position 0.
    const auto out = render(e.get(), 4800);
    // ASSERT stops at the first nonzero sample instead of reporting thousands of failures.
    for (float s : out) ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(rb_position(e.get()), 0.0);
    EXPECT_EQ(rb_level(e.get()), 0.0f);
}

TEST(Instance, DestroyOfNullDoesNothing) { rb_destroy(nullptr); }

TEST(Instance, HitCountOutsideTheInstrumentsIsZero) {
    auto e = make();
    // Every instrument is hit once first, so a zero for an out-of-range index shows that index is
    // refused, not merely unplayed; the int extremes cover indexes that could overflow.
    for (int i = 0; i < 10; ++i) rb_hit(e.get(), i, 100);
    for (int i : {-1, 10, 11, -2147483647 - 1, 2147483647}) EXPECT_EQ(rb_hit_count(e.get(), i), 0) << i;
    // The in-range counts still read 1, so the out-of-range queries changed no counter.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rb_hit_count(e.get(), i), 1) << i;
}

TEST(Instance, ColourTableHoldsTheTenInstrumentColours) {
    const uint32_t expected[10] = {0x00D2372B, 0x00F2C230, 0x003DBB80, 0x002DB7BF, 0x009877D8,
                                   0x007381F0, 0x005B86E0, 0x00F58C3A, 0x00E65B9F, 0x0094B83A};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rb_inst_color[i], expected[i]) << i;
}

// The volume is seen as the scale of a kick played at full velocity.
float kickPeakAtVolume(float volume) {
    auto e = make();
    rb_set_volume(e.get(), volume);
    rb_hit(e.get(), Kick, 127);
    float peak = 0.0f;
    // The peak is the largest absolute sample over 22050 rendered frames.
    for (float s : render(e.get(), 22050)) peak = std::max(peak, std::fabs(s));
    return peak;
}

struct VolumeCase {
    float set;
    float stored;
};

class Volume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(Volume, IsClampedInto0To1Point5AndScalesTheOutput) {
    const VolumeCase c = GetParam();
    // unity is the expected full-velocity kick peak at volume 1, and the stored volume scales it,
    // e.g. setting 2.0 stores 1.5 and expects 1.5 * tanh(0.855).
    const float unity = std::tanh(0.9f * 0.95f);
    EXPECT_NEAR(kickPeakAtVolume(c.set), unity * c.stored, 2e-6f) << "volume " << c.set;
}

INSTANTIATE_TEST_SUITE_P(Clamp, Volume,
                         ::testing::Values(VolumeCase{2.0f, 1.5f}, VolumeCase{-0.5f, 0.0f}, VolumeCase{0.7f, 0.7f},
                                           VolumeCase{1.5f, 1.5f}, VolumeCase{0.0f, 0.0f},
                                           VolumeCase{std::numeric_limits<float>::infinity(), 1.5f},
                                           VolumeCase{-std::numeric_limits<float>::infinity(), 0.0f}));

TEST(Volume, NaNKeepsThePreviousVolume) {
    auto e = make();
    rb_set_volume(e.get(), 0.5f);
    // NaN is ignored rather than clamped, so the earlier 0.5 stays in force and every sample and
    // the level must remain finite.
    rb_set_volume(e.get(), std::numeric_limits<float>::quiet_NaN());
    rb_hit(e.get(), Kick, 127);
    const auto out = render(e.get(), 22050);
    float peak = 0.0f;
    for (float s : out) {
        ASSERT_TRUE(std::isfinite(s));
        peak = std::max(peak, std::fabs(s));
    }
    EXPECT_NEAR(peak, 0.5f * std::tanh(0.9f * 0.95f), 2e-6f);
    EXPECT_TRUE(std::isfinite(rb_level(e.get())));
}

TEST(Volume, ChangeIsHeardFromTheNextRenderedSample) {
    auto e = make();
    const auto& bank = refBank(44100.0);
    rb_hit(e.get(), Crash, 127);
    auto a = render(e.get(), 100);
    rb_set_volume(e.get(), 0.25f);
    auto b = render(e.get(), 100);
    a.insert(a.end(), b.begin(), b.end());
    auto expected = mixdown(bank, {{Crash, 1.0f, 0}}, 200);
    // From frame 100 on, the expected crash is tanh(0.9 * sample) scaled by 0.25, so the volume
    // acts after the tanh stage and from the first frame of the next render.
    for (size_t i = 100; i < 200; ++i) expected[i] = std::tanh(0.9f * bank[Crash][i]) * 0.25f;
    EXPECT_TRUE(signalsNear(a, expected, 2e-5f));
    // The revision stays 0, so a volume change does not count as an edit.
    EXPECT_EQ(rb_revision(e.get()), 0u);
}

}  // namespace

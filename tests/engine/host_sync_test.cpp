// Following a host's transport, position and tempo.
#include "engine_test_support.h"

#include <cfloat>
#include <cmath>
#include <limits>

using namespace rbtest;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Tempo as the clock uses it, measured as the advance of one rendered frame
// (after one more, since the first frame after a start plays at the start).
double effectiveBpm(rb_engine* e) {
    render(e, 1);
    const double before = rb_position(e);
    render(e, 1);
    double d = rb_position(e) - before;
    if (d < 0) d += loopTicks;
    return d * rb_sample_rate(e) * 60.0 / 96.0;
}

struct PpqCase {
    double ppq;
    double tick;
};

class HostPosition : public ::testing::TestWithParam<PpqCase> {};

TEST_P(HostPosition, MapsQuarterNotesOntoTheTwoBarLoop) {
    auto e = make();
    rb_host_sync(e.get(), 1, GetParam().ppq, 0.0);
    EXPECT_EQ(rb_playing(e.get()), 1);
    EXPECT_EQ(rb_position(e.get()), GetParam().tick) << "ppq " << GetParam().ppq;
}

INSTANTIATE_TEST_SUITE_P(Map, HostPosition,
                         ::testing::Values(PpqCase{2.0, 192.0}, PpqCase{9.5, 144.0}, PpqCase{-1.0, 672.0},
                                           PpqCase{0.0, 0.0}, PpqCase{8.0, 0.0}, PpqCase{-8.0, 0.0},
                                           PpqCase{-0.5, 720.0}, PpqCase{16.25, 24.0}, PpqCase{7.96875, 765.0},
                                           PpqCase{1000001.0, 96.0}));

// Far or tiny host positions must still land inside the loop.
TEST(HostPosition, ExtremeValuesStayInsideTheLoop) {
    for (double ppq : {-1e-18, -DBL_MIN, -4.9e-324, 1e17, -1e17, 3.3e20, 1e300, -1e300, DBL_MAX, -DBL_MAX,
                       -767.9999999999999 / 96.0}) {
        auto e = make();
        rb_host_sync(e.get(), 1, ppq, 0.0);
        const double p = rb_position(e.get());
        EXPECT_TRUE(p >= 0.0 && p < 768.0) << "ppq " << ppq << " gave position " << p;
        render(e.get(), 64);
        const double q = rb_position(e.get());
        EXPECT_TRUE(q >= 0.0 && q < 768.0) << "ppq " << ppq << " then render gave " << q;
    }
}

struct TempoCase {
    double host;
    double used;
};

class HostTempo : public ::testing::TestWithParam<TempoCase> {};

TEST_P(HostTempo, IsTakenUnroundedAndClampedInto20To400) {
    auto e = make(48000.0);
    rb_toggle_play(e.get());
    rb_host_sync(e.get(), 0, 0.0, GetParam().host);  // the tempo is taken also from a stopped host
    EXPECT_NEAR(effectiveBpm(e.get()), GetParam().used, 1e-6) << "host tempo " << GetParam().host;
    EXPECT_EQ(rb_bpm(e.get()), static_cast<int>(std::floor(GetParam().used + 0.5)));
    EXPECT_EQ(rb_playing(e.get()), 1);
    EXPECT_EQ(rb_revision(e.get()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Clamp, HostTempo,
                         ::testing::Values(TempoCase{123.4, 123.4}, TempoCase{123.5, 123.5}, TempoCase{500.0, 400.0},
                                           TempoCase{10.0, 20.0}, TempoCase{20.0, 20.0}, TempoCase{400.0, 400.0},
                                           TempoCase{0.0, 100.0}, TempoCase{-5.0, 100.0}, TempoCase{1e-300, 20.0},
                                           TempoCase{nan, 100.0}, TempoCase{inf, 100.0}, TempoCase{-inf, 100.0}));

TEST(HostTempo, RoundedValueIsSaved) {
    auto e = make();
    rb_host_sync(e.get(), 1, 0.0, 123.5);
    EXPECT_EQ(rb_bpm(e.get()), 124);
    EXPECT_EQ(saved(e.get()).tempo, 124);
    rb_host_sync(e.get(), 1, 0.0, 300.0);  // beyond the user range: saved as is, not restored on load
    EXPECT_EQ(saved(e.get()).tempo, 300);
}

TEST(HostStart, OnABeatClicksOnTheFirstFrame) {
    for (auto [ppq, sound] : {std::pair<double, int>{0.0, AccentClick}, {2.0, NormalClick}, {4.0, AccentClick}, {-1.0, NormalClick}}) {
        auto e = make();
        rb_host_sync(e.get(), 1, ppq, 0.0);
        const auto out = render(e.get(), 2000);
        EXPECT_TRUE(signalsNear(out, mixdown(refBank(44100.0), {{sound, 1.0f, 0}}, 2000), 2e-5f)) << "ppq " << ppq;
    }
}

TEST(HostStart, OffTheBeatWaitsForTheNextBeat) {
    const double rate = 44100.0;
    auto e = make(rate);
    rb_host_sync(e.get(), 1, 1.25, 0.0);  // tick 120
    ASSERT_EQ(rb_position(e.get()), 120.0);
    const long at192 = ClockSim(rate, 100, 120.0).framesToReach(192.0) - 1;
    const auto out = render(e.get(), at192 + 2000);
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(rate), {{NormalClick, 1.0f, at192}}, at192 + 2000), 2e-5f));
}

TEST(HostStart, KeepsTheRecordArm) {
    auto e = make();
    rb_toggle_record(e.get());
    render(e.get(), 100);
    rb_host_sync(e.get(), 1, 3.0, 0.0);
    EXPECT_EQ(rb_recording(e.get()), 1);
    EXPECT_EQ(rb_playing(e.get()), 1);
    EXPECT_EQ(rb_position(e.get()), 288.0);
}

TEST(HostStart, AnEventExactlyAtTheHostPositionStillSounds) {
    auto e = make();
    ASSERT_TRUE(load(e.get(), blobV2(100, 0, {{191, Snare, 100}, {192, Kick, 100}})));
    rb_host_sync(e.get(), 1, 2.0, 0.0);
    render(e.get(), 1);
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 1);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 0);
}

struct DriftCase {
    double from;  // host position of the start, in quarter notes
    double to;    // host position of the next block
    double expected;
};

class HostDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(HostDrift, OneTickOrLessIsLeftAloneMoreJumps) {
    const DriftCase c = GetParam();
    auto e = make();
    rb_host_sync(e.get(), 1, c.from, 0.0);
    rb_host_sync(e.get(), 1, c.to, 0.0);
    EXPECT_NEAR(rb_position(e.get()), c.expected, 1e-9) << c.from << " -> " << c.to;
    EXPECT_EQ(rb_playing(e.get()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Drift, HostDrift,
    ::testing::Values(DriftCase{767.5 / 96, 0.2 / 96, 767.5},  // 0.7 tick forward across the loop end
                      DriftCase{0.2 / 96, 767.5 / 96, 0.2},    // 0.7 tick back across the loop end
                      DriftCase{1.0, 1.0078125, 96.0},         // +0.75
                      DriftCase{1.0, 0.9921875, 96.0},         // -0.75
                      DriftCase{1.0, 1.015625, 97.5},          // +1.5
                      DriftCase{1.0, 0.984375, 94.5},          // -1.5
                      DriftCase{767.5 / 96, 1.0 / 96, 1.0},    // 1.5 across the loop end
                      DriftCase{0.0, 4.0, 384.0},              // half a loop
                      DriftCase{1.0, 9.0, 96.0}));             // a whole loop later: no drift

// A jump plays from the host's position on its first sample: the events there
// sound, and so does the click when it lands on the first sample of a beat (a
// host looping back to a bar start), not when it lands inside one.
TEST(HostDrift, AJumpPlaysTheEventsWhereItLandsAndClicksOnlyOnABeat) {
    const double rate = 44100.0;
    struct Case {
        double to;  // quarter notes
        std::vector<Voice> heard;
    };
    for (const Case& c : {Case{2.0, {{Kick, playGain(127), 0}, {NormalClick, 1.0f, 0}}},
                          Case{0.0, {{Snare, playGain(127), 0}, {AccentClick, 1.0f, 0}}},
                          Case{250.0 / 96.0, {{Clap, playGain(127), 0}}}}) {
        auto e = make(rate);
        ASSERT_TRUE(load(e.get(), blobV2(100, 1, {{0, Snare, 127}, {192, Kick, 127}, {250, Clap, 127}})));
        rb_host_sync(e.get(), 1, 1.75, 0.0);  // tick 168, off the beat
        const auto before = render(e.get(), 100);
        rb_host_sync(e.get(), 1, c.to, 0.0);
        EXPECT_EQ(rb_position(e.get()), c.to * 96.0);
        const auto after = render(e.get(), 3000);
        EXPECT_TRUE(signalsNear(after, mixdown(refBank(rate), c.heard, 3000), 2e-5f)) << "jump to " << c.to;
        for (float s : before) EXPECT_EQ(s, 0.0f);
    }
}

// A DAW looping the first bar of the loop plays up to the bar line and starts
// the bar again in its next block. The bar line's tick (the downbeat of bar 2,
// which has a hit) is never reached: every pass plays beats 0 to 3 on their
// samples, with one accent on the loop start, and no doubled hit at the seam.
TEST(HostLoop, ALoopedBarPlaysItsDownbeatOnceAtTheLoopPoint) {
    const double rate = 48000.0;
    const long bar = 96000, beat = 24000, block = 500;  // 120 BPM
    auto e = make(rate);
    std::vector<Ev> snares;
    for (int b = 0; b < 8; ++b) snares.push_back({b * 96, Snare, 100});
    ASSERT_TRUE(load(e.get(), blobV2(100, 1, snares)));
    const int passes = 3;
    std::vector<float> out;
    for (long sample = 0; sample < passes * bar; sample += block) {
        rb_host_sync(e.get(), 1, static_cast<double>(sample % bar) / beat, 120.0);
        const auto piece = render(e.get(), block);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    std::vector<Voice> expected;
    for (int pass = 0; pass < passes; ++pass)
        for (int b = 0; b < 4; ++b) {
            expected.push_back({Snare, playGain(100), pass * bar + b * beat});
            expected.push_back({b == 0 ? AccentClick : NormalClick, 1.0f, pass * bar + b * beat});
        }
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(rate), expected, passes * bar), 2e-5f));
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 4 * passes);
}

// A hit recorded ahead of the position is skipped once in its pass. A jump
// stays in the pass, so the skip still applies; a new host start does not.
TEST(HostDrift, AJumpKeepsThePassAndAHostRestartBeginsANewOne) {
    for (bool restart : {false, true}) {
        auto e = make();
        rb_toggle_record(e.get());
        rb_host_sync(e.get(), 1, 1.125, 0.0);  // tick 108
        rb_hit(e.get(), Kick, 100);            // rounds forward to 120, heard now
        ASSERT_EQ(rb_hit_count(e.get(), Kick), 1);
        if (restart) {
            rb_host_sync(e.get(), 0, 0.0, 0.0);
            rb_host_sync(e.get(), 1, 1.0, 0.0);
        } else {
            rb_host_sync(e.get(), 1, 1.0, 0.0);  // 12 ticks back: jump
        }
        ASSERT_EQ(rb_position(e.get()), 96.0);
        render(e.get(), ClockSim(44100.0, 100, 96.0).framesToReach(121.0));
        EXPECT_EQ(rb_hit_count(e.get(), Kick), restart ? 2 : 1) << (restart ? "restart" : "jump");
    }
}

TEST(HostStop, UserStopLastsUntilTheNextHostBlock) {
    auto e = make();
    rb_host_sync(e.get(), 1, 2.0, 0.0);
    render(e.get(), 500);
    rb_toggle_play(e.get());
    EXPECT_EQ(rb_playing(e.get()), 0);
    EXPECT_EQ(rb_position(e.get()), 0.0);
    rb_host_sync(e.get(), 1, 2.25, 0.0);
    EXPECT_EQ(rb_playing(e.get()), 1);
    EXPECT_EQ(rb_position(e.get()), 216.0);
}

TEST(HostStop, StopsAFollowingEngineAndDisarmsRecording) {
    auto e = make();
    rb_toggle_record(e.get());
    rb_host_sync(e.get(), 1, 2.0, 0.0);
    render(e.get(), 500);
    const uint32_t rev = rb_revision(e.get());
    rb_host_sync(e.get(), 0, 2.5, 0.0);
    EXPECT_EQ(rb_playing(e.get()), 0);
    EXPECT_EQ(rb_recording(e.get()), 0);
    EXPECT_EQ(rb_position(e.get()), 0.0);
    EXPECT_EQ(rb_revision(e.get()), rev + 1);
    // No longer following: the engine's own transport is left alone from now on.
    rb_toggle_play(e.get());
    render(e.get(), 500);
    const double pos = rb_position(e.get());
    rb_host_sync(e.get(), 0, 0.0, 0.0);
    EXPECT_EQ(rb_playing(e.get()), 1);
    EXPECT_EQ(rb_position(e.get()), pos);
    EXPECT_EQ(rb_revision(e.get()), rev + 1);
}

// The standalone case: the processor reports a stopped host every block.
TEST(HostStop, AStoppedHostNeverStopsTheEnginesOwnTransport) {
    auto e = make();
    rb_toggle_record(e.get());
    for (int block = 0; block < 50; ++block) {
        rb_host_sync(e.get(), 0, 0.0, 0.0);
        render(e.get(), 512);
    }
    EXPECT_EQ(rb_playing(e.get()), 1);
    EXPECT_EQ(rb_recording(e.get()), 1);
    EXPECT_EQ(rb_revision(e.get()), 1u);
    EXPECT_NEAR(rb_position(e.get()), (50 * 512 - 1) * (160.0 / 44100.0), 1e-6);  // of the last sample played
}

TEST(HostSync, NonFinitePositionIsNoInformation) {
    for (double ppq : {nan, inf, -inf}) {
        auto stopped = make();
        rb_host_sync(stopped.get(), 1, ppq, 0.0);
        EXPECT_EQ(rb_playing(stopped.get()), 0) << ppq;
        EXPECT_EQ(rb_position(stopped.get()), 0.0) << ppq;

        auto following = make();
        rb_host_sync(following.get(), 1, 1.0, 0.0);
        rb_host_sync(following.get(), 1, ppq, 0.0);
        EXPECT_EQ(rb_playing(following.get()), 1) << ppq;
        EXPECT_EQ(rb_position(following.get()), 96.0) << ppq;
        render(following.get(), 1000);
        EXPECT_TRUE(std::isfinite(rb_position(following.get()))) << ppq;
        EXPECT_GT(rb_position(following.get()), 96.0) << ppq;
    }
}

TEST(HostSync, NonFiniteTempoKeepsTheTempo) {
    for (double bpm : {nan, inf, -inf}) {
        auto e = make();
        rb_set_bpm(e.get(), 130);
        rb_host_sync(e.get(), 1, 0.0, bpm);
        EXPECT_EQ(rb_bpm(e.get()), 130) << bpm;
        EXPECT_NEAR(effectiveBpm(e.get()), 130.0, 1e-9) << bpm;
    }
}

}  // namespace

// rb_frames_to_loop_end: how many frames a render may take before the loop
// wraps, so that an offline render can stop exactly at the end of a pass.
#include "engine_test_support.h"

using namespace rbtest;

namespace {

TEST(FramesToLoopEnd, StoppedNeverWraps) {
    auto e = make(8000.0);
    EXPECT_EQ(rb_frames_to_loop_end(e.get(), 123456), 123456);
    EXPECT_EQ(rb_frames_to_loop_end(e.get(), 0), 0);
    EXPECT_EQ(rb_frames_to_loop_end(e.get(), -5), 0);
}

struct ClockCase {
    double rate;
    int bpm;
};

class FramesToLoopEnd : public ::testing::TestWithParam<ClockCase> {};

// The count agrees with a frame-by-frame model of the clock, and rendering
// exactly that many frames stops just short of the wrap: the next frame plays
// the hit on tick 0 of the next pass.
TEST_P(FramesToLoopEnd, CountsTheFramesBeforeTheWrap) {
    const ClockCase c = GetParam();
    auto e = make(c.rate);
    rb_set_metronome(e.get(), 0);
    rb_set_bpm(e.get(), c.bpm);
    ASSERT_TRUE(rb_add_event(e.get(), 0, Kick, 100));
    rb_toggle_play(e.get());

    ClockSim sim(c.rate, c.bpm);
    for (int pass = 1; pass <= 3; ++pass) {
        long expected = 0;
        for (ClockSim probe = sim; !probe.step();) ++expected;

        const int frames = rb_frames_to_loop_end(e.get(), 1 << 30);
        EXPECT_EQ(frames, expected) << "pass " << pass;
        EXPECT_EQ(rb_frames_to_loop_end(e.get(), frames / 2), frames / 2) << "a smaller limit is the answer";

        render(e.get(), frames);
        for (long i = 0; i < frames; ++i) sim.step();
        EXPECT_EQ(rb_hit_count(e.get(), Kick), pass) << "no wrap yet in pass " << pass;
        EXPECT_EQ(rb_frames_to_loop_end(e.get(), 1000), 0);
        render(e.get(), 1);
        sim.step();
        EXPECT_EQ(rb_hit_count(e.get(), Kick), pass + 1) << "the next frame starts pass " << pass + 1;
        EXPECT_LT(rb_position(e.get()), 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, FramesToLoopEnd, ::testing::Values(ClockCase{48000.0, 100}, ClockCase{44100.0, 100}, ClockCase{8000.0, 40}, ClockCase{96000.0, 123}, ClockCase{384000.0, 240}, ClockCase{22050.0, 97}),
                         [](const ::testing::TestParamInfo<ClockCase>& p) {
                             return std::to_string(static_cast<int>(p.param.rate)) + "Hz" + std::to_string(p.param.bpm) + "Bpm";
                         });

TEST(FramesToLoopEnd, FromAHostPositionInTheMiddle) {
    auto e = make(44100.0);
    rb_host_sync(e.get(), 1, 7.5, 133.0);  // tick 720
    ClockSim sim(44100.0, 133.0, 720.0);
    long expected = 0;
    while (!sim.step()) ++expected;
    EXPECT_EQ(rb_frames_to_loop_end(e.get(), 1 << 30), expected);
}

}  // namespace

// Groove: swing moves the loop's off-beat sixteenths, humanize moves and
// shades each hit by a repeatable amount, the grid sets a step's velocity,
// and the count-in plays a bar of clicks before recording starts.
#include "engine_test_support.h"

#include "CountingAllocator.h"

#include <cmath>
#include <vector>

namespace {

using namespace rbtest;

// Where the loop plays a tick at swing S, straight from the definition:
// within each eighth, u < 24 plays at 2 S u and u >= 24 at 48 S + 2 (1 - S)(u - 24).
double swungTick(int tick, double s) {
    // For example at S = 0.75, tick 30 lies in the eighth at 0 with u = 6 past its half, so it
    // plays at 36 + 2 * 0.25 * 6 = 39. At S = 0.5 both branches give the tick back unchanged.
    const int eighth = tick / 48 * 48, u = tick % 48;
    return eighth + (u < 24 ? 2.0 * s * u : 48.0 * s + 2.0 * (1.0 - s) * (u - 24));
}

// The frame, counted from the start, on which the clock reaches a position
// (0 up to the loop's end) in pass 0, 1, ...
long frameReaching(double rate, double bpm, double position, int pass = 0) {
    // Pass counts down at each wrap the simulated clock reports. The result is the 0-based frame
    // index in the requested pass.
    ClockSim sim(rate, bpm);
    for (long frame = 0;; ++frame) {
        pass -= sim.step() ? 1 : 0;
        if (pass == 0 && reaches(sim.pos, position)) return frame;
    }
}

// Renders from the current frame `at` up to `until` in big blocks and then
// frame by frame around each expected trigger of `inst`, returning the frames
// on which its triggers fell (a trigger inside a big block is reported at the
// block's end, and so never matches an expected frame).
struct TriggerWatch {
    rb_engine* e;
    int inst;
    long at = 0;
    // Blocks are at most 8192 frames, the size of this scratch buffer.
    std::vector<float> scratch = std::vector<float>(8192);

    // Only triggers are counted here: the change in hit count across a block is pushed once per
    // hit at the block's last frame.
    void renderTo(long frame, std::vector<long>& found) {
        while (at < frame) {
            const int n = static_cast<int>(std::min<long>(frame - at, 8192));
            const int before = rb_hit_count(e, inst);
            rb_render(e, scratch.data(), nullptr, n);
            at += n;
            for (int k = rb_hit_count(e, inst) - before; k > 0; --k) found.push_back(at - 1);
        }
    }
    // One frame per call, so each new hit is reported on its exact frame.
    void renderSingle(long frames, std::vector<long>& found) {
        for (long i = 0; i < frames; ++i) {
            const int before = rb_hit_count(e, inst);
            rb_render(e, scratch.data(), nullptr, 1);
            for (int k = rb_hit_count(e, inst) - before; k > 0; --k) found.push_back(at);
            ++at;
        }
    }
    // The trigger frames, watched closely within two frames of each expected one.
    std::vector<long> around(const std::vector<long>& expected) {
        std::vector<long> found;
        for (long x : expected) {
            // Expected frames must rise. If the watch is already past x - 2 the block phase does
            // nothing, and a non-positive count makes the single-frame phase do nothing too.
            renderTo(std::max(at, x - 2), found);
            renderSingle(x + 3 - at, found);
        }
        return found;
    }
};

TEST(Swing, OffBeatSixteenthsPlayOnTheSwungSampleAtEveryRateAndTempo) {
    // The ticks cover each part of an eighth: its start, the first half, the half point 24, the
    // second half, and the last eighth of the loop up to 767.
    const std::vector<int> ticks = {0, 6, 12, 23, 24, 30, 36, 47, 48, 60, 72, 95, 96, 744, 756, 767};
    for (double rate : {48000.0, 44100.0})
        for (int bpm : {100, 137, 240})
            for (float swing : {50.0f, 54.0f, 62.5f, 66.666f, 75.0f}) {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, " << bpm << " BPM, swing " << swing);
                auto e = make(rate);
                std::vector<Ev> events;
                for (int t : ticks) events.push_back({t, ClHat, 100});
                ASSERT_TRUE(load(e.get(), blobV2(bpm, 0, events)));
                rb_set_swing(e.get(), swing);
                rb_toggle_play(e.get());
                std::vector<long> expected;
                // The expected frames come from the independent formula and clock simulation, not
                // from the engine.
                for (int t : ticks) expected.push_back(frameReaching(rate, bpm, swungTick(t, swing / 100.0)));
                TriggerWatch watch{e.get(), ClHat};
                EXPECT_EQ(watch.around(expected), expected);
            }
}

TEST(Swing, DownbeatsAndEighthsNeverMoveAndTheOffBeatLandsWhereTheSwingSays) {
    struct Case { float swing; int tick; double played; };
    const Case cases[] = {
        {50.0f, 24, 24.0}, {66.666f, 24, 48 * 0.66666}, {75.0f, 24, 36.0}, {75.0f, 0, 0.0}, {75.0f, 48, 48.0},
        {75.0f, 96, 96.0}, {60.0f, 12, 14.4}, {75.0f, 768, 768.0}, {75.0f, 792, 804.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(rb_swing_tick(c.tick, c.swing), c.played, 1e-3) << c.swing << "% tick " << c.tick;
        // Unswinging the swung tick must return the straight tick within 1e-9.
        EXPECT_NEAR(rb_unswing_tick(rb_swing_tick(c.tick, c.swing), c.swing), c.tick, 1e-9);
    }
    // Straight is exactly straight, and settings outside the range are clamped.
    for (double t : {0.0, 11.999, 24.0, 767.5}) EXPECT_EQ(rb_swing_tick(t, 50.0f), t);
    EXPECT_EQ(rb_swing_tick(24.0, 90.0f), 36.0);
    EXPECT_EQ(rb_swing_tick(24.0, 10.0f), 24.0);
    // In rb_swing_tick, 90 acts as 75, 10 as 50, and NaN as straight.
    EXPECT_EQ(rb_swing_tick(24.0, NAN), 24.0);
    auto e = make();
    // Setting 20 clamps to 50 and 80 to 75. Only the last value, 66, remains.
    for (float v : {20.0f, 80.0f, 66.0f}) rb_set_swing(e.get(), v);
    EXPECT_EQ(rb_swing(e.get()), 66.0f);
    rb_set_swing(e.get(), 90.0f);
    EXPECT_EQ(rb_swing(e.get()), 75.0f);
    // Unlike rb_swing_tick, the setter ignores NaN and keeps the previous 75, while 0 clamps to
    // 50.
    rb_set_swing(e.get(), NAN);
    EXPECT_EQ(rb_swing(e.get()), 75.0f);
    rb_set_swing(e.get(), 0.0f);
    EXPECT_EQ(rb_swing(e.get()), 50.0f);
}

TEST(Swing, NeitherTheMetronomeNorLiveHitsMoveAndTheSavedPatternIsUnchanged) {
    auto straight = make(48000.0), swung = make(48000.0);
    // Flag 1 turns the metronome on, with an empty loop, so only clicks and the live snare sound.
    for (rb_engine* e : {straight.get(), swung.get()}) ASSERT_TRUE(load(e, blobV2(120, 1, {})));
    rb_set_swing(swung.get(), 75.0f);
    for (rb_engine* e : {straight.get(), swung.get()}) {
        rb_toggle_play(e);
        render(e, 1000);
        rb_hit(e, Snare, 90);
    }
    // A tolerance of 0 requires the swung and straight outputs to be bitwise equal over 2 s at 48
    // kHz.
    EXPECT_TRUE(signalsNear(render(swung.get(), 96000), render(straight.get(), 96000), 0.0f));
    EXPECT_EQ(saved(swung.get()).events, saved(straight.get()).events);
    EXPECT_EQ(rb_revision(swung.get()), rb_revision(straight.get()));
}

TEST(Swing, AHitPlayedOnASwungPositionIsStoredOnItsStraightTickAndPlaysBackThere) {
    struct Case { bool quantize; float swing; int meant; int stored; };
    const Case cases[] = {
        {false, 66.666f, 36, 36}, {false, 75.0f, 30, 30}, {false, 60.0f, 60, 60},
        {true, 75.0f, 24, 24},    {true, 66.666f, 72, 72}, {true, 50.0f, 24, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "swing " << c.swing << " quantize " << c.quantize << " tick " << c.meant);
        const double rate = 48000.0;
        auto e = make(rate);
        // The quantize case sets flag 2 in the blob.
        ASSERT_TRUE(load(e.get(), blobV2(100, c.quantize ? 2 : 0, {})));
        rb_set_swing(e.get(), c.swing);
        rb_toggle_record(e.get());
        // The frame on which the clock reaches the swung position of the intended tick.
        const long played = frameReaching(rate, 100, swungTick(c.meant, c.swing / 100.0));
        // After rendering played + 1 frames, the last frame rendered is frame played, so the hit
        // is taken at that position.
        render(e.get(), played + 1);  // the play head is on the frame that reached it
        rb_hit(e.get(), Clap, 100);
        rb_toggle_record(e.get());
        ASSERT_EQ(saved(e.get()).events.size(), 1u);
        EXPECT_EQ(saved(e.get()).events[0].tick, c.stored);
        // The next pass plays it on the same frame of the loop.
        const long again = frameReaching(rate, 100, swungTick(c.meant, c.swing / 100.0), 1);
        // The watch begins counting at frame played + 1, where the render above stopped.
        TriggerWatch watch{e.get(), Clap, played + 1};
        const int before = rb_hit_count(e.get(), Clap);
        EXPECT_EQ(watch.around({again}), std::vector<long>{again});
        // Between these counts only the playback in the next pass may add a hit.
        EXPECT_EQ(rb_hit_count(e.get(), Clap) - before, 1) << "heard once live, once in the next pass";
    }
}

TEST(Swing, FollowsAHostThroughBlocksRelocationsAndItsLoop) {
    const double rate = 48000.0, bpm = 120.0;
    // At 120 BPM and 48 kHz a tick lasts 250 frames. The test runs 320 blocks of 512 frames.
    const int block = 512;
    auto e = make(rate);
    ASSERT_TRUE(load(e.get(), blobV2(120, 0, {{24, ClHat, 100}, {72, ClHat, 100}, {408, ClHat, 100}})));
    rb_set_swing(e.get(), 75.0f);
    std::vector<float> out(block);
    // A host that plays from quarter 4 (tick 384), then jumps back to quarter 0
    // after 1 s (a loop range), block by block.
    std::vector<long> heard;
    double ppq = 4.0;
    long frame = 0;
    for (int b = 0; b < 320; ++b) {
        // Frame 48000 falls inside the block starting at 48128, the first whose start is at least
        // 48000, and ppq restarts at 0 there.
        if (frame >= 48000 && frame < 48000 + block) ppq = 0.0;
        rb_host_sync(e.get(), 1, ppq, bpm);
        for (int i = 0; i < block; ++i) {
            const int before = rb_hit_count(e.get(), ClHat);
            rb_render(e.get(), out.data() + i, nullptr, 1);
            if (rb_hit_count(e.get(), ClHat) != before) heard.push_back(frame + i);
        }
        frame += block;
        // Ppq advances by block * bpm / 60 / rate quarters per block, as a host's transport would.
        ppq += block * bpm / 60.0 / rate;
    }
    const double ticksPerFrame = bpm * 96.0 / 60.0 / rate;
    auto at = [&](long start, double fromTick, int tick) {
        // Frames from the start frame to the swung tick, rounded up. The small offset keeps an
        // exact quotient from rounding up a frame: tick 408 at 75 % plays at 420, and (420 - 384)
        // / 0.004 = 9000 frames.
        return start + static_cast<long>(std::ceil((swungTick(tick, 0.75) - fromTick) / ticksPerFrame - 1e-6));
    };
    const long jump = 48000 + block - 48000 % block;  // the block the host jumped in
    // Before the jump only tick 408 is reached from 384, because the position gets no further than
    // about tick 576. After it, 24, 72 and 408 play in order.
    const std::vector<long> expected = {at(0, 384, 408), at(jump, 0, 24), at(jump, 0, 72), at(jump, 0, 408)};
    ASSERT_EQ(heard.size(), expected.size());
    for (size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(heard[i], expected[i], 1) << "hit " << i;
}

// Trigger frames and velocities of every loop hit of the kick over `passes`.
struct Played { std::vector<long> frames; std::vector<float> out; };
// One kick every 24 ticks gives 32 events per pass. At 120 BPM a pass is 4 s, so frames = passes *
// 4 * rate.
Played playLoop(float humanize, int passes, double rate = 48000.0) {
    auto e = make(rate);
    std::vector<Ev> events;
    for (int t = 0; t < loopTicks; t += 24) events.push_back({t, Kick, 100});
    // The result of load is not checked here.
    load(e.get(), blobV2(120, 0, events));
    rb_set_humanize(e.get(), humanize);
    rb_toggle_play(e.get());
    Played p;
    const long frames = static_cast<long>(passes * 4.0 * rate);
    p.out.resize(static_cast<size_t>(frames));
    for (long f = 0; f < frames; ++f) {
        const int before = rb_hit_count(e.get(), Kick);
        rb_render(e.get(), p.out.data() + f, nullptr, 1);
        if (rb_hit_count(e.get(), Kick) != before) p.frames.push_back(f);
    }
    return p;
}

TEST(Humanize, MovesEachHitWithinItsBoundsTheSameWayEveryRender) {
    const Played a = playLoop(100.0f, 3), b = playLoop(100.0f, 3), straight = playLoop(0.0f, 3);
    ASSERT_EQ(a.frames.size(), straight.frames.size());
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_TRUE(signalsNear(a.out, b.out, 0.0f)) << "a render is identical every time";
    long moved = 0, passDiffers = 0;
    for (size_t i = 0; i < a.frames.size(); ++i) {
        const long shift = a.frames[i] - straight.frames[i];
        // Ten milliseconds at 48 kHz are 480 frames, plus one frame for rounding.
        EXPECT_LE(std::labs(shift), 480 + 1) << "hit " << i << " moves at most 10 ms";
        moved += shift != 0;
        // Index i - 32 is the same event one pass earlier. This counts hits whose pass-to-pass
        // spacing differs from the straight loop's.
        if (i >= 32) passDiffers += a.frames[i] - a.frames[i - 32] != straight.frames[i] - straight.frames[i - 32];
    }
    // Three passes hold 96 hits.
    EXPECT_GT(moved, 80) << "nearly every hit moves";
    EXPECT_GT(passDiffers, 20) << "a hit moves differently from pass to pass";
    // At 0 % it is today's loop, sample for sample.
    auto plain = make(48000.0);
    std::vector<Ev> events;
    for (int t = 0; t < loopTicks; t += 24) events.push_back({t, Kick, 100});
    load(plain.get(), blobV2(120, 0, events));
    rb_toggle_play(plain.get());
    EXPECT_TRUE(signalsNear(straight.out, render(plain.get(), static_cast<long>(straight.out.size())), 0.0f));
}

TEST(Humanize, EachEventsShiftAndVelocityStayWithinTheStatedRange) {
    for (float percent : {0.0f, 25.0f, 100.0f, 250.0f}) {
        // Settings above 100 behave as 100, so 250 gets the same bounds as 100.
        const double amount = std::min(percent, 100.0f) / 100.0;
        double lowest = 0, highest = 0;
        for (int pass = 0; pass < 40; ++pass)
            for (int tick = 0; tick < loopTicks; tick += 7)
                for (int v : {1, 64, 100, 127}) {
                    // The sentinels 99 and -1 show whether the call wrote its outputs.
                    double ms = 99;
                    int played = -1;
                    rb_humanize_event(tick, tick % 10, pass, percent, v, &ms, &played);
                    ASSERT_LE(std::fabs(ms), 10.0 * amount + 1e-9);
                    ASSERT_GE(played, 1);
                    ASSERT_LE(played, 127);
                    // For example v = 100 at 100 % may move by at most ceil(20.5) = 21.
                    ASSERT_LE(std::abs(played - v), static_cast<int>(std::ceil(v * 0.2 * amount + 0.5)));
                    double again = 0;
                    int played2 = 0;
                    rb_humanize_event(tick, tick % 10, pass, percent, v, &again, &played2);
                    // The same tick, instrument, pass, setting and velocity must always give the
                    // same shift and velocity.
                    ASSERT_EQ(ms, again);
                    ASSERT_EQ(played, played2);
                    lowest = std::min(lowest, ms);
                    highest = std::max(highest, ms);
                }
        if (amount > 0) {
            // Over all samples the shift must come close to both ends of its range.
            EXPECT_LT(lowest, -9.0 * amount);
            EXPECT_GT(highest, 9.0 * amount);
        }
    }
    auto e = make();
    // The setter clamps 140 to 100, keeps the previous value on NaN, and clamps -3 to 0.
    rb_set_humanize(e.get(), 140.0f);
    EXPECT_EQ(rb_humanize(e.get()), 100.0f);
    rb_set_humanize(e.get(), NAN);
    EXPECT_EQ(rb_humanize(e.get()), 100.0f);
    rb_set_humanize(e.get(), -3.0f);
    EXPECT_EQ(rb_humanize(e.get()), 0.0f);
}

TEST(StepVelocity, TheGridSetsAndReadsTheVelocityOfAStep) {
    auto e = make();
    // An empty step gains an event at its grid tick, 4 * 24 = 96.
    rb_set_step_velocity(e.get(), Snare, 4, 100);          // an empty step gets a hit
    EXPECT_EQ(rb_step_velocity(e.get(), Snare, 4), 100);
    EXPECT_EQ(rb_step_mask(e.get(), Snare), 1u << 4);
    EXPECT_TRUE(rb_add_event(e.get(), 99, Kick, 30));       // recorded slightly late of step 4
    // Ticks 97 and 99 both round to step 4, so both are set below.
    rb_add_event(e.get(), 97, Kick, 40);
    rb_set_step_velocity(e.get(), Kick, 4, 127);           // every hit on the step
    EXPECT_EQ(saved(e.get()).events, (std::vector<Ev>{{96, Snare, 100}, {97, Kick, 127}, {99, Kick, 127}}));
    const uint32_t revision = rb_revision(e.get());
    rb_set_step_velocity(e.get(), Kick, 4, 127);
    // Setting the velocity a step already has is not a change.
    EXPECT_EQ(rb_revision(e.get()), revision) << "no change, no new revision";
    // Velocity 500 clamps to 127 (Kick is already 127) and -5 clamps to 1 (Snare was 100), so the
    // revision moves.
    rb_set_step_velocity(e.get(), Kick, 4, 500);
    rb_set_step_velocity(e.get(), Snare, 4, -5);
    EXPECT_EQ(rb_step_velocity(e.get(), Kick, 4), 127);
    EXPECT_EQ(rb_step_velocity(e.get(), Snare, 4), 1);
    EXPECT_NE(rb_revision(e.get()), revision);
    // Cells outside instruments 0..9 or steps 0..31 are ignored and read as 0.
    for (auto [inst, step] : {std::pair{-1, 0}, {10, 0}, {0, -1}, {0, 32}}) {
        rb_set_step_velocity(e.get(), inst, step, 50);
        EXPECT_EQ(rb_step_velocity(e.get(), inst, step), 0);
    }
    EXPECT_EQ(rb_event_count(e.get()), 3);
    // A step without events reads 0.
    EXPECT_EQ(rb_step_velocity(e.get(), Clap, 0), 0);
}

TEST(CountIn, RecPlaysABarOfClicksThenStartsTheLoopRecordingOnTheDownbeat) {
    for (double rate : {48000.0, 44100.0})
        for (int bpm : {100, 173}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, " << bpm << " BPM");
            // Three engines: one counts in, one plays the metronome alone as the reference bar,
            // and one starts recording without a count-in.
            auto counted = make(rate), clicks = make(rate), direct = make(rate);
            const std::vector<uint8_t> loop = blobV2(bpm, 0, {{0, Kick, 100}, {96, Snare, 100}});
            for (rb_engine* e : {counted.get(), clicks.get(), direct.get()}) ASSERT_TRUE(load(e, loop));
            rb_set_count_in(counted.get(), 1);
            rb_set_metronome(clicks.get(), 1);
            ASSERT_TRUE(load(clicks.get(), blobV2(bpm, 1, {})));  // the metronome alone, from a start

            rb_toggle_record(counted.get());
            EXPECT_EQ(rb_counting_in(counted.get()), 4);
            EXPECT_FALSE(rb_playing(counted.get()));
            rb_toggle_play(clicks.get());
            // A bar is four quarters, 384 ticks, and beat is the first frame that reaches tick 96.
            const long bar = frameReaching(rate, bpm, 384.0);
            const long beat = frameReaching(rate, bpm, 96.0);
            std::vector<int> left;
            std::vector<float> first, reference;
            for (long f = 0; f < bar; ++f) {
                first.push_back(renderSingleFrames(counted.get(), 1)[0]);
                // Beats left are sampled at the first frame, the first frame of beat two and the
                // last frame of the bar: 4, 3 and 1.
                if (f == 0 || f == beat || f == bar - 1) left.push_back(rb_counting_in(counted.get()));
                EXPECT_FALSE(rb_recording(counted.get()));
            }
            reference = render(clicks.get(), bar);
            EXPECT_TRUE(signalsNear(first, reference, 0.0f)) << "one bar of clicks, the first accented";
            EXPECT_EQ(left, (std::vector<int>{4, 3, 1}));
            // The next frame is the loop's first, recording: as Rec on a stopped loop without a count-in.
            rb_toggle_record(direct.get());
            // After the bar the counted engine must play exactly as one whose Rec started on a
            // stopped loop.
            const std::vector<float> after = render(counted.get(), 48000), plain = render(direct.get(), 48000);
            EXPECT_TRUE(rb_recording(counted.get()));
            EXPECT_EQ(rb_counting_in(counted.get()), 0);
            EXPECT_TRUE(signalsNear(after, plain, 1e-6f));
        }
}

TEST(CountIn, RecOrSpaceDuringItCancelsItAndWithoutItRecStartsAtOnce) {
    for (int cancel : {0, 1}) {
        auto e = make();
        rb_set_count_in(e.get(), 1);
        EXPECT_EQ(rb_count_in(e.get()), 1);
        rb_toggle_record(e.get());
        render(e.get(), 10000);
        // Cancel 0 presses Rec again and cancel 1 presses play. Either stops the count-in, and
        // nothing starts afterwards.
        if (cancel == 0) rb_toggle_record(e.get()); else rb_toggle_play(e.get());
        EXPECT_EQ(rb_counting_in(e.get()), 0);
        render(e.get(), 200000);
        EXPECT_FALSE(rb_playing(e.get()));
        EXPECT_FALSE(rb_recording(e.get()));
        // Even 200000 frames later the position is still at 0, so no transport ran.
        EXPECT_EQ(rb_position(e.get()), 0.0);
    }
    auto e = make();
    rb_set_count_in(e.get(), 1);
    // Turning the count-in off again makes Rec start recording at once.
    rb_set_count_in(e.get(), 0);
    rb_toggle_record(e.get());
    EXPECT_TRUE(rb_recording(e.get()));
    EXPECT_EQ(rb_counting_in(e.get()), 0);
    // Rec while the loop plays arms at once, count-in or not.
    auto playing = make();
    rb_set_count_in(playing.get(), 1);
    rb_toggle_play(playing.get());
    rb_toggle_record(playing.get());
    EXPECT_TRUE(rb_recording(playing.get()));
    // A host starting its transport takes over from a count-in.
    auto hosted = make();
    rb_set_count_in(hosted.get(), 1);
    rb_toggle_record(hosted.get());
    // Ppq 2 with play on starts the engine's transport and ends the count-in.
    rb_host_sync(hosted.get(), 1, 2.0, 120.0);
    EXPECT_EQ(rb_counting_in(hosted.get()), 0);
    EXPECT_TRUE(rb_playing(hosted.get()));
}

TEST(Groove, NoCallAllocatesAndNothingSavedChanges) {
    namespace heap = rombel_test::heap;
    auto e = make(48000.0);
    ASSERT_TRUE(load(e.get(), blobV2(150, 2, fullStore())));
    std::vector<uint8_t> before(16395), after(16395);
    // The vector is cut to the byte count rb_save reports.
    before.resize(rb_save(e.get(), before.data(), before.size()));
    std::vector<float> l(1024), r(1024);
    long long allocations;
    {
        // The count covers both allocations and releases made within this scope.
        const heap::ScopedCount count;
        rb_set_count_in(e.get(), 1);
        rb_toggle_record(e.get());
        for (int block = 0; block < 300; ++block) {
            // Swing cycles through 50..75 % and humanize through 0..100 %, both changing every
            // block while the count-in runs and then recording plays.
            rb_set_swing(e.get(), 50.0f + block % 26);
            rb_set_humanize(e.get(), static_cast<float>(block % 101));
            rb_render(e.get(), l.data(), r.data(), 1024);
        }
        allocations = count.allocations() + count.releases();
    }
    EXPECT_EQ(allocations, 0);
    // The transport is toggled before the second save, which must still match the bytes saved
    // before any of these calls.
    rb_toggle_play(e.get());
    after.resize(rb_save(e.get(), after.data(), after.size()));
    EXPECT_EQ(before, after) << "swing, humanize and the count-in are not part of the pattern";
}

}  // namespace

// Loop clock, dispatch, metronome and transport, observed through the position,
// hit counters and rendered output.
#include "engine_test_support.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <tuple>

using namespace rbtest;

namespace {

// Values for the flags byte of blobV2: bit 0 turns the metronome on, and metronomeOn leaves bit 1
// (quantize) clear.
constexpr int metronomeOff = 0, metronomeOn = 1;

// Takes the first vector by value and appends the second to it, so the caller's vector is left as
// it was.
std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Frame index (counted from the start of the transport) whose position first
// reaches `tick`.
long frameReaching(double rate, double bpm, double tick) { return ClockSim(rate, bpm).framesToReach(tick) - 1; }

// Frame indices, over `frames` frames from a start, at which each pass first
// reaches `tick`.
std::vector<long> framesReachingEachPass(double rate, double bpm, double tick, long frames) {
    // Walks the model one step per frame. `due` is set again whenever step() reports a wrap, so
    // each pass records at most one frame: the first whose position reaches the tick. Starting
    // with `due` true covers the first pass.
    std::vector<long> at;
    ClockSim sim(rate, bpm);
    bool due = true;
    for (long f = 0; f < frames; ++f) {
        if (sim.step()) due = true;
        if (due && reaches(sim.pos, tick)) {
            at.push_back(f);
            due = false;
        }
    }
    return at;
}

// At 100 BPM a beat of 96 ticks lasts 0.6 s, so the clock advances 160 ticks per second, and 160 /
// 48000 = 1/300 tick per sample.
TEST(LoopClock, AdvancesOneThreeHundredthTickPerSampleAt100BpmAnd48k) {
    auto e = make(48000.0);
    rb_toggle_play(e.get());
    render(e.get(), 1);  // the first sample plays at tick 0
    EXPECT_EQ(rb_position(e.get()), 0.0);
    render(e.get(), 1);
    // Exact equality: the engine's per-frame increment must round exactly like (bpm * 96 / 60) /
    // rate evaluated in this order.
    EXPECT_EQ(rb_position(e.get()), ((100.0 * 96.0) / 60.0) / 48000.0);
    EXPECT_NEAR(rb_position(e.get()), 1.0 / 300.0, 1e-15);
    // The 299 frames make 301 in all. The last of them sits 300 increments past tick 0, which is
    // 1.0 tick within summing error.
    render(e.get(), 299);  // sample 300
    EXPECT_NEAR(rb_position(e.get()), 1.0, 1e-9);
}

// The position is a running sum: one addition of the increment per frame,
// whatever the block sizes and whatever is triggered on the way.
TEST(LoopClock, PositionIsTheRunningSumOfOneIncrementPerFrame) {
    // Sixteen rate and tempo pairs. At 8 kHz and 240 BPM a pass is only 768 / 0.048 = 16000
    // frames, so the larger blocks span several wraps.
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0})
        for (int bpm : {40, 100, 137, 240}) {
            auto e = make(rate);
            ASSERT_TRUE(load(e.get(), blobV2(bpm, 1, {{0, Kick, 50}, {100, Snare, 50}, {101, ClHat, 50}, {767, Ride, 50}})));
            rb_toggle_play(e.get());
            ClockSim sim(rate, bpm);
            long frames = 0;
            // After each call the engine's position must equal the model's bit for bit after the
            // same number of single steps, however the frames were split into blocks.
            for (long block : {1L, 511L, 4096L, 100000L, 333333L, 7L}) {
                render(e.get(), block);
                for (long i = 0; i < block; ++i) sim.step();
                frames += block;
                ASSERT_EQ(rb_position(e.get()), sim.pos) << "rate " << rate << ", bpm " << bpm << ", frame " << frames;
            }
        }
}

TEST(LoopClock, WrapsAfter4Point8SecondsAt100BpmAnd48k) {
    ClockSim sim(48000.0, 100.0);
    // Counts the frames before the one on which the model wraps. 768 ticks at 1/300 tick per frame
    // is 230400, and the tolerance of one allows for summing error.
    long wrapFrame = 0;
    while (!sim.step()) ++wrapFrame;
    ASSERT_NEAR(wrapFrame, 230400, 1);

    auto e = make(48000.0);
    rb_toggle_play(e.get());
    // After wrapFrame frames the position is still within one increment (about 0.0033 tick) below
    // 768. The next frame wraps it back near 0 without stopping the transport.
    render(e.get(), wrapFrame);
    EXPECT_GT(rb_position(e.get()), 767.99);
    EXPECT_LT(rb_position(e.get()), 768.0);
    render(e.get(), 1);
    EXPECT_LT(rb_position(e.get()), 0.01);
    EXPECT_GE(rb_position(e.get()), 0.0);
    EXPECT_EQ(rb_playing(e.get()), 1);
}

TEST(LoopClock, EventAtTick0SoundsOnTheFirstSampleWithTheAccentClick) {
    auto e = make(44100.0);
    // metronomeOn in the blob switches the click on, so beat 0 brings the accent click together
    // with the kick, both starting on output sample 0.
    ASSERT_TRUE(load(e.get(), blobV2(100, metronomeOn, {{0, Kick, 127}})));
    rb_toggle_play(e.get());
    const auto out = render(e.get(), 3000);
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(44100.0), {{Kick, playGain(127), 0}, {AccentClick, 1.0f, 0}}, 3000),
                            2e-5f));
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 1);
}

TEST(LoopClock, EventAtTick767SoundsBeforeTheWrapAndTick0RightAfter) {
    const double rate = 44100.0;
    auto e = make(rate);
    ASSERT_TRUE(load(e.get(), blobV2(240, metronomeOff, {{0, Snare, 100}, {767, Kick, 100}})));
    rb_toggle_play(e.get());
    // At 240 BPM and 44.1 kHz the clock moves 384/44100 tick per frame, so a pass lasts about
    // 88200 frames. at767 is the index of the first frame at or past tick 767, and wrap is the
    // number of frames before the wrapping one.
    const long at767 = frameReaching(rate, 240, 767.0);
    ClockSim sim(rate, 240);
    long wrap = 0;
    while (!sim.step()) ++wrap;

    // Rendering at767 frames covers indices 0 to at767 - 1: the tick-0 snare has sounded, but the
    // kick on 767 has not yet.
    render(e.get(), at767);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 1);
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 0);
    render(e.get(), 1);
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 1);
    // Brings the total to wrap frames: the position is past 767 and the snare has not repeated.
    // The next single frame wraps and plays it.
    render(e.get(), wrap - at767 - 1);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 1);
    EXPECT_GT(rb_position(e.get()), 767.0);
    render(e.get(), 1);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 2);
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 1);
}

TEST(LoopClock, EachEventSoundsOncePerPassAtItsTick) {
    const double rate = 22050.0;
    auto e = make(rate);
    // Two events share tick 0, two snares sit on neighbouring ticks 95 and 96, and one velocity of
    // 200 lies above 127; that event is expected with playGain(200) like any other.
    const std::vector<Ev> evs = {{0, Kick, 127}, {0, ClHat, 80}, {95, Snare, 64}, {96, Snare, 1}, {300, Tom1, 200}, {301, Tom3, 10}, {760, Ride, 90}};
    ASSERT_TRUE(load(e.get(), blobV2(200, metronomeOff, evs)));
    rb_toggle_play(e.get());
    // At 200 BPM and 22.05 kHz a pass is about 52920 frames. The 30000 extra frames reach roughly
    // tick 435 of the second pass, so ticks up to 301 sound twice and tick 760 once.
    const long frames = ClockSim(rate, 200).framesToReach(767.9) + 30000;
    std::vector<Voice> expected;
    for (const Ev& ev : evs)
        for (long f : framesReachingEachPass(rate, 200, ev.tick, frames)) expected.push_back({ev.inst, playGain(ev.vel), f});
    const auto out = render(e.get(), frames);
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(rate), expected, frames), 2e-5f));
    // The counts follow from that: the two snare events heard twice make 4, and the ride on tick
    // 760 makes only 1.
    EXPECT_EQ(hitCounts(e.get()), (std::vector<int>{2, 4, 2, 0, 2, 0, 2, 0, 0, 1}));
}

// The beats land on the samples where they are: with a whole number of samples
// per beat, beat b of the loop sounds on sample b times that number, hits and
// clicks alike, and every beat is equally long. The slowest host tempo at the
// highest rate runs the longest pass (9,216,000 samples) the clock must add
// up without drifting off a sample.
struct BeatGridCase {
    double rate;
    double bpm;
    // rate * 60 / bpm, a whole number in every case below, e.g. 48000 * 60 / 120 = 24000.
    long samplesPerBeat;
};

class BeatGrid : public ::testing::TestWithParam<BeatGridCase> {};

TEST_P(BeatGrid, HitsAndClicksSoundOnTheBeatsSamples) {
    const BeatGridCase c = GetParam();
    auto e = make(c.rate);
    std::vector<Ev> hats;
    // One closed hat on each of the 8 beats of the 768-tick loop, 96 ticks apart.
    for (int beat = 0; beat < 8; ++beat) hats.push_back({beat * 96, ClHat, 100});
    ASSERT_TRUE(load(e.get(), blobV2(100, metronomeOn, hats)));
    rb_host_sync(e.get(), 1, 0.0, c.bpm);  // a host start at tick 0, at the host's tempo
    // Each beat is checked in a 32-sample window starting 16 samples before it (or at sample 0 for
    // beat 0), so a hit one sample early or late fails the comparison. `done` counts the frames
    // rendered so far.
    const long window = 16;
    long done = 0;
    for (int beat = 0; beat <= 8; ++beat) {  // beat 8 is beat 0 of the next pass
        const long at = beat * c.samplesPerBeat;
        const long from = std::max(at - window, 0L);
        render(e.get(), from - done);
        const auto out = render(e.get(), 2 * window);
        done = from + 2 * window;
        // Beats 0 and 4 of the pass take the accent click, the rest the normal one.
        const int click = beat % 4 == 0 ? AccentClick : NormalClick;
        EXPECT_TRUE(signalsNear(out, mixdown(refBank(c.rate), {{ClHat, playGain(100), at - from}, {click, 1.0f, at - from}}, 2 * window),
                                2e-5f))
            << "beat " << beat << " at " << c.rate << " Hz, " << c.bpm << " BPM: expected on sample " << at;
        // Beat 8 is tick 0 of the second pass, so the count reaches 9 there.
        EXPECT_EQ(rb_hit_count(e.get(), ClHat), beat + 1) << "beat " << beat;
    }
}

// Every pair divides evenly, e.g. 44100 * 60 / 147 = 18000 and 192000 * 60 / 400 = 28800.
INSTANTIATE_TEST_SUITE_P(Rates, BeatGrid,
                         ::testing::Values(BeatGridCase{48000.0, 120.0, 24000}, BeatGridCase{44100.0, 100.0, 26460},
                                           BeatGridCase{44100.0, 147.0, 18000}, BeatGridCase{96000.0, 150.0, 38400},
                                           BeatGridCase{8000.0, 240.0, 2000}, BeatGridCase{192000.0, 400.0, 28800},
                                           BeatGridCase{384000.0, 20.0, 1152000}),
                         [](const ::testing::TestParamInfo<BeatGridCase>& info) {
                             // Names read like 48000Hz_120Bpm, with the rate and tempo truncated
                             // to integers.
                             return std::to_string(static_cast<long>(info.param.rate)) + "Hz_" +
                                    std::to_string(static_cast<int>(info.param.bpm)) + "Bpm";
                         });

// A tick that falls between two samples sounds on the later one, the first
// whose position has reached it: at 120 BPM and 44.1 kHz a tick lasts
// 229.6875 samples.
TEST(LoopClock, ATickBetweenTwoSamplesSoundsOnTheLaterOne) {
    const double rate = 44100.0;
    struct Case {
        int tick;
        long sample;
    };
    // Tick t is reached at t * 229.6875 samples, rounded up. Tick 5, at 1148.4375, sounds on 1149;
    // tick 100, at 22968.75, sounds on 22969; tick 16 lands exactly on sample 3675.
    const Case cases[] = {{1, 230}, {2, 460}, {3, 690}, {5, 1149}, {16, 3675}, {100, 22969}};
    std::vector<Ev> evs;
    for (const Case& c : cases) evs.push_back({c.tick, Snare, 100});
    auto e = make(rate);
    ASSERT_TRUE(load(e.get(), blobV2(120, metronomeOff, evs)));
    rb_toggle_play(e.get());
    long done = 0;
    int heard = 0;
    for (const Case& c : cases) {
        // Renders up to but not including the expected sample, where the snare count must not have
        // moved yet. One more frame must then raise it.
        render(e.get(), c.sample - done);
        EXPECT_EQ(rb_hit_count(e.get(), Snare), heard) << "tick " << c.tick << " before sample " << c.sample;
        render(e.get(), 1);
        EXPECT_EQ(rb_hit_count(e.get(), Snare), ++heard) << "tick " << c.tick << " on sample " << c.sample;
        done = c.sample + 1;
    }
}

TEST(LoopClock, RenderingInBlocksOfAnySizeGivesTheSameOutput) {
    // Each run renders 140000 frames, which at 180 BPM and 48 kHz is 840 ticks, so the loop wraps
    // once inside the compared span.
    auto run = [](int block) {
        auto e = make(48000.0);
        load(e.get(), blobV2(180, metronomeOn, {{0, Kick, 100}, {120, Snare, 90}, {400, ClHat, 70}, {401, OpHat, 70}}));
        rb_toggle_play(e.get());
        // The final call takes only what is left, e.g. 140000 - 37 * 3783 = 29 frames for a block
        // of 37.
        std::vector<float> out(140000);
        for (size_t done = 0; done < out.size(); done += static_cast<size_t>(block))
            rb_render(e.get(), out.data() + done, nullptr,
                      static_cast<int>(std::min<size_t>(static_cast<size_t>(block), out.size() - done)));
        return std::make_tuple(out, rb_position(e.get()), rb_level(e.get()));
    };
    const auto whole = run(140000);
    for (int block : {1, 37, 512, 4096}) {
        const auto piece = run(block);
        // Samples are compared with ==, so every block split must give identical bits, not just
        // close values. The position and level after the run must match too.
        EXPECT_TRUE(std::get<0>(piece) == std::get<0>(whole)) << "block " << block;
        EXPECT_EQ(std::get<1>(piece), std::get<1>(whole)) << "block " << block;
        EXPECT_EQ(std::get<2>(piece), std::get<2>(whole)) << "block " << block;
    }
}

TEST(Metronome, ClicksEightTimesPerPassWithAccentsOnBeats0And4) {
    const double rate = 48000.0;
    auto e = make(rate);
    // No pattern is loaded and a fresh engine has the metronome on, so only clicks are heard.
    rb_set_bpm(e.get(), 240);
    rb_toggle_play(e.get());
    // At 240 BPM and 48 kHz a beat is 12000 frames and a pass 96000.
    const long frames = ClockSim(rate, 240).framesToReach(767.9) + 20000;  // past beat 1 of the second pass
    std::vector<Voice> expected;
    for (int beat = 0; beat < 8; ++beat) {
        const auto at = framesReachingEachPass(rate, 240, beat * 96.0, frames);
        // Beats 0 and 1 fall in both passes, the later beats only in the first.
        ASSERT_EQ(at.size(), beat < 2 ? 2u : 1u);
        for (long f : at) expected.push_back({beat % 4 == 0 ? AccentClick : NormalClick, 1.0f, f});
    }
    const auto out = render(e.get(), frames);
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(rate), expected, frames), 2e-5f));
    // Clicks do not count as hits: all ten counters stay at zero.
    EXPECT_EQ(hitCounts(e.get()), std::vector<int>(10, 0));
}

TEST(Metronome, SwitchedOnMidBeatFirstClicksAtTheNextBeat) {
    const double rate = 44100.0;
    auto e = make(rate);
    rb_set_metronome(e.get(), 0);
    rb_toggle_play(e.get());
    // Tick 40 lies inside beat 0 (ticks 0 to 95), so beat 0's click is not played late. The first
    // click comes on tick 96, and it is a normal one.
    const long mid = frameReaching(rate, 100, 40.0);
    auto out = render(e.get(), mid);
    rb_set_metronome(e.get(), 1);
    const long beat1 = frameReaching(rate, 100, 96.0), beat2 = frameReaching(rate, 100, 192.0);
    out = concat(out, render(e.get(), beat2 + 2000 - mid));
    // The expected output holds only the two normal clicks, so silence before beat1 shows that
    // nothing was triggered by the switch itself.
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(rate), {{NormalClick, 1.0f, beat1}, {NormalClick, 1.0f, beat2}}, beat2 + 2000),
                            2e-5f));
}

TEST(Metronome, OffGivesNoClicks) {
    auto e = make(44100.0);
    // Nothing is loaded and the metronome is off, so every sample must be exactly 0.
    rb_set_metronome(e.get(), 0);
    rb_set_bpm(e.get(), 240);
    rb_toggle_play(e.get());
    for (float s : render(e.get(), 100000)) ASSERT_EQ(s, 0.0f);
}

TEST(Transport, StopReturnsToTick0AndAStartClicksAgain) {
    const double rate = 44100.0;
    auto e = make(rate);
    rb_set_metronome(e.get(), 0);
    // The blob's flags switch the metronome back on, which is why the restart brings an accent
    // click.
    ASSERT_TRUE(load(e.get(), blobV2(100, metronomeOn, {{0, Tom1, 127}})));
    rb_toggle_play(e.get());
    render(e.get(), 50000);
    // Stopping resets the position to 0 at once, not at the next render.
    rb_toggle_play(e.get());
    EXPECT_EQ(rb_playing(e.get()), 0);
    EXPECT_EQ(rb_position(e.get()), 0.0);
    // Stopped: the voices ring out, the position stays at 0.
    auto out = render(e.get(), 30000);
    EXPECT_EQ(rb_position(e.get()), 0.0);
    // From sample 25000 of the stopped render on, the output must be exact zeros: the tom and any
    // click must have fallen silent by then.
    for (size_t i = 25000; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
    rb_toggle_play(e.get());
    EXPECT_EQ(rb_playing(e.get()), 1);
    out = render(e.get(), 3000);
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(rate), {{Tom1, playGain(127), 0}, {AccentClick, 1.0f, 0}}, 3000), 2e-5f));
    // The tom counts twice, once at each start. 50000 frames at 100 BPM do not reach the loop's
    // end, so no wrap added a hit.
    EXPECT_EQ(rb_hit_count(e.get(), Tom1), 2);
}

TEST(Transport, ToggleRecordStartsAStoppedTransportAndLeavesItRunningWhenDisarmed) {
    auto e = make();
    rb_toggle_record(e.get());
    EXPECT_EQ(rb_playing(e.get()), 1);
    EXPECT_EQ(rb_recording(e.get()), 1);
    EXPECT_EQ(rb_position(e.get()), 0.0);
    render(e.get(), 1000);
    // The position after 1000 frames is the reference: neither disarming nor re-arming may move
    // it.
    const double pos = rb_position(e.get());
    rb_toggle_record(e.get());
    EXPECT_EQ(rb_playing(e.get()), 1);
    EXPECT_EQ(rb_recording(e.get()), 0);
    EXPECT_EQ(rb_position(e.get()), pos);
    rb_toggle_record(e.get());  // arming a running transport does not restart it
    EXPECT_EQ(rb_recording(e.get()), 1);
    EXPECT_EQ(rb_position(e.get()), pos);
    rb_toggle_play(e.get());  // a stop also disarms
    EXPECT_EQ(rb_playing(e.get()), 0);
    EXPECT_EQ(rb_recording(e.get()), 0);
    EXPECT_EQ(rb_position(e.get()), 0.0);
}

TEST(Transport, ClearErasesTheLoopAndDisarmsButKeepsItRunning) {
    auto e = make();
    ASSERT_TRUE(load(e.get(), blobV2(100, 0, {{0, Kick, 1}, {200, Snare, 1}, {500, Clap, 1}})));
    // Recording starts the transport, so the tick-0 kick sounds once before the clear.
    rb_toggle_record(e.get());
    render(e.get(), 20000);
    const double pos = rb_position(e.get());
    rb_clear(e.get());
    EXPECT_EQ(rb_event_count(e.get()), 0);
    EXPECT_EQ(rb_recording(e.get()), 0);
    EXPECT_EQ(rb_playing(e.get()), 1);
    EXPECT_EQ(rb_position(e.get()), pos);
    // The step masks of all ten instruments are emptied too.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rb_step_mask(e.get(), i), 0u);
    render(e.get(), 200000);  // a whole pass and more: nothing left to play
    // Only the kick heard before the clear remains. The snare on 200 and the clap on 500 were not
    // reached within 20000 frames and never sound after the clear.
    EXPECT_EQ(hitCounts(e.get()), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

struct BpmCase {
    // Value passed to rb_set_bpm.
    int set;
    // Tempo expected back from rb_bpm and in the saved blob.
    int stored;
};

class SetBpm : public ::testing::TestWithParam<BpmCase> {};

TEST_P(SetBpm, ClampsInto40To240) {
    auto e = make();
    rb_set_bpm(e.get(), GetParam().set);
    EXPECT_EQ(rb_bpm(e.get()), GetParam().stored);
    // The clamped tempo is also what a save writes.
    EXPECT_EQ(saved(e.get()).tempo, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Clamp, SetBpm,
                         ::testing::Values(BpmCase{10, 40}, BpmCase{300, 240}, BpmCase{40, 40}, BpmCase{240, 240},
                                           BpmCase{39, 40}, BpmCase{241, 240}, BpmCase{123, 123},
                                           BpmCase{INT_MIN, 40}, BpmCase{INT_MAX, 240}, BpmCase{0, 40}));

// A tempo change between two calls takes effect at the next call: its first
// sample lies where the last one's span ended, a step of the old tempo on, and
// from there the clock runs at the new tempo.
TEST(Tempo, ChangeTakesEffectAtTheNextRenderCall) {
    const double rate = 44100.0;
    auto e = make(rate);
    rb_toggle_play(e.get());
    render(e.get(), 10);
    // Position after 10 frames at the default 100 BPM.
    const double before = rb_position(e.get());
    rb_set_bpm(e.get(), 200);
    render(e.get(), 1);
    const double first = rb_position(e.get());
    // The first frame of the next call still advances by the old step, 160 / 44100 tick.
    EXPECT_NEAR(first - before, ((100.0 * 96.0) / 60.0) / rate, 1e-12);
    render(e.get(), 1);
    // From the second frame on, the step is the new one, 320 / 44100 tick.
    EXPECT_NEAR(rb_position(e.get()) - first, ((200.0 * 96.0) / 60.0) / rate, 1e-12);
}

// A host changing its tempo on a beat: the beat sounds on its own sample, the
// next ones at the new tempo. At 48 kHz a beat lasts 24000 samples at 120 BPM
// and 32000 at 90.
TEST(Tempo, AHostTempoChangeOnABeatKeepsTheBeatOnItsSample) {
    auto e = make(48000.0);
    ASSERT_TRUE(load(e.get(), blobV2(100, metronomeOff, {{96, Snare, 100}, {192, Kick, 100}, {288, ClHat, 100}})));
    long sample = 0;
    // The host syncs once per 480-sample block. 24000 is a multiple of 480, so the tempo switch
    // falls exactly on a block start.
    const long block = 480;
    std::vector<long> heard;
    std::vector<int> counts = hitCounts(e.get());
    while (sample < 100000) {
        const double bpm = sample < 24000 ? 120.0 : 90.0;
        // Host position in quarter notes: one quarter per 24000 samples up to sample 24000, then
        // beat 1 at sample 24000 and one quarter per 32000 samples after it.
        const double ppq = sample < 24000 ? sample / 24000.0 : 1.0 + (sample - 24000) / 32000.0;
        rb_host_sync(e.get(), 1, ppq, bpm);
        // Renders one frame at a time and compares all ten counters after each, so every hit is
        // pinned to its exact sample.
        for (long i = 0; i < block; ++i, ++sample) {
            render(e.get(), 1);
            const auto now = hitCounts(e.get());
            if (now != counts) heard.push_back(sample);
            counts = now;
        }
    }
    // Ticks 96, 192 and 288 are beats 1, 2 and 3: sample 24000, then 24000 + 32000 = 56000 and
    // 56000 + 32000 = 88000.
    EXPECT_EQ(heard, (std::vector<long>{24000, 56000, 88000}));
}

TEST(Options, FlagsAreNormalisedToZeroOrOne) {
    auto e = make();
    rb_set_metronome(e.get(), 0);
    rb_set_quantize(e.get(), 0);
    EXPECT_EQ(rb_metronome(e.get()), 0);
    EXPECT_EQ(rb_quantize(e.get()), 0);
    // Zero stays zero, while any nonzero value, including negative ones and INT_MIN, reads back as
    // 1.
    rb_set_metronome(e.get(), -7);
    rb_set_quantize(e.get(), INT_MIN);
    EXPECT_EQ(rb_metronome(e.get()), 1);
    EXPECT_EQ(rb_quantize(e.get()), 1);
    // Saved flags carry the metronome in bit 0 and quantize in bit 1, so both on gives 3.
    EXPECT_EQ(saved(e.get()).flags, 3);
}

}  // namespace

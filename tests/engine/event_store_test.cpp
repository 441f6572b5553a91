// Live recording with quantize and pass tags, the step grid, step masks and
// the General MIDI map.
#include "engine_test_support.h"

#include <climits>

using namespace rbtest;

namespace {

// 8000 Hz and 240 BPM keep one pass at 16000 frames.
constexpr double rate = 8000.0;

// The host sync starts the transport with the play head at the requested tick; 96 ticks make one
// quarter, so tick 100 is ppq 100 / 96. Quantize and record are set before the sync, so the first
// frame is already a recording one.
EnginePtr recordingAt(double tick, bool quantize) {
    auto e = make(rate);
    rb_set_bpm(e.get(), 240);
    rb_set_metronome(e.get(), 0);
    rb_set_quantize(e.get(), quantize ? 1 : 0);
    rb_toggle_record(e.get());
    rb_host_sync(e.get(), 1, tick / 96.0, 0.0);
    return e;
}

// Renders frame by frame through the next wrap and on to the middle of the
// following pass.
void renderToMidOfNextPass(rb_engine* e) {
    // The position only falls at a wrap, so the first frame whose position is below the previous
    // one marks the new pass.
    double last = rb_position(e);
    for (;;) {
        render(e, 1);
        const double p = rb_position(e);
        if (p < last) break;
        last = p;
    }
    while (rb_position(e) < 384.0) render(e, 1);
}

struct RecordCase {
    const char* name;
    bool quantize;
    double position;
    int tick;          // stored tick
    int heardByNext;   // hit count at the middle of the next pass (live hit included)
    int heardByAfter;  // and of the pass after it
};

class Recording : public ::testing::TestWithParam<RecordCase> {};

// Each recorded hit sounds once live and then by playback at every later
// occurrence of its tick, never twice for the same occurrence.
TEST_P(Recording, RoundsTheHitAndPlaysItBackWithoutDoubling) {
    // The case is copied by value, so it stays valid for the whole test body.
    const RecordCase c = GetParam();
    auto e = recordingAt(c.position, c.quantize);
    const uint32_t rev = rb_revision(e.get());
    rb_hit(e.get(), Snare, 90);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 1);
    // Storing the hit counts as exactly one revision.
    EXPECT_EQ(rb_revision(e.get()), rev + 1);
    EXPECT_EQ(saved(e.get()).events, (std::vector<Ev>{{c.tick, Snare, 90}}));
    renderToMidOfNextPass(e.get());
    // By the middle of the next pass the count is the live hit plus at most one playback, and the
    // pass after adds one more.
    EXPECT_EQ(rb_hit_count(e.get(), Snare), c.heardByNext);
    renderToMidOfNextPass(e.get());
    EXPECT_EQ(rb_hit_count(e.get(), Snare), c.heardByAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Recording,
    ::testing::Values(RecordCase{"QuantizedBackTo96", true, 100.0, 96, 2, 3},
                      RecordCase{"QuantizedForwardTo120", true, 110.0, 120, 2, 3},
                      RecordCase{"QuantizedHalfRoundsUp", true, 108.0, 120, 2, 3},
                      RecordCase{"QuantizedHalfRoundsUpNearZero", true, 12.0, 24, 2, 3},
                      RecordCase{"QuantizedJustBelowHalf", true, 11.99, 0, 2, 3},
                      RecordCase{"QuantizedOntoTheLoopEnd", true, 762.0, 0, 1, 2},
                      RecordCase{"UnquantizedBackTo100", false, 100.4, 100, 2, 3},
                      RecordCase{"UnquantizedForwardTo101", false, 100.6, 101, 2, 3},
                      RecordCase{"UnquantizedHalfRoundsUp", false, 100.5, 101, 2, 3},
                      RecordCase{"UnquantizedOntoTheLoopEnd", false, 767.7, 0, 1, 2},
                      RecordCase{"UnquantizedOnTick", false, 300.0, 300, 2, 3}),
    [](const ::testing::TestParamInfo<RecordCase>& p) { return std::string(p.param.name); });

// Every start begins a new pass, so a hit skipped for the pass it was played
// in sounds at once in a restarted loop.
TEST(Recording, StopAndRestartPlaysAHitThatWasSkippedForItsOwnPass) {
    // The hit at 110 rounds forward to 120. It is skipped for this pass because the live hit
    // already stands for that occurrence.
    auto e = recordingAt(110.0, true);
    rb_hit(e.get(), Kick, 100);  // tick 120, heard live
    rb_toggle_play(e.get());
    // The second toggle starts a new pass from the loop's start, so tick 120 lies ahead again and
    // plays there.
    rb_toggle_play(e.get());
    while (rb_position(e.get()) < 130.0) render(e.get(), 1);
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 2);
}

TEST(Recording, VelocityIsClampedInto1To127ForSoundAndStore) {
    auto e = recordingAt(200.0, false);
    rb_hit(e.get(), Kick, 0);
    rb_hit(e.get(), Snare, 300);
    rb_hit(e.get(), Clap, -50);
    // Velocities 0 and -50 are both stored as 1 and 300 as 127. The three events share tick 200
    // and keep the order they were hit in.
    EXPECT_EQ(saved(e.get()).events, (std::vector<Ev>{{200, Kick, 1}, {200, Snare, 127}, {200, Clap, 1}}));

    // This engine is not recording, so only the sound is checked. Velocity 0 must sound with the
    // gain of velocity 1, and 300 with the full gain 1.0 of velocity 127.
    auto live = make(44100.0);
    rb_hit(live.get(), Kick, 0);
    rb_hit(live.get(), Snare, 300);
    const auto out = render(live.get(), 5000);
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(44100.0), {{Kick, liveGain(1), 0}, {Snare, 1.0f, 0}}, 5000), 2e-5f));
}

TEST(Recording, TwoHitsOnOneTickStoreOneEventAndBothAreHeard) {
    auto e = recordingAt(110.0, true);
    rb_hit(e.get(), Tom2, 100);
    // Twenty frames move the position by about 0.96 ticks, from 110 to near 111, which still
    // rounds to 120.
    render(e.get(), 20);  // still rounds to 120
    rb_hit(e.get(), Tom2, 50);
    EXPECT_EQ(rb_event_count(e.get()), 1);
    // The second hit keeps the first event and its velocity 100, but it is still heard, which
    // makes two hits.
    EXPECT_EQ(saved(e.get()).events, (std::vector<Ev>{{120, Tom2, 100}}));
    EXPECT_EQ(rb_hit_count(e.get(), Tom2), 2);
}

TEST(Recording, NothingIsStoredUnlessRecording) {
    auto e = make(rate);
    rb_toggle_play(e.get());
    render(e.get(), 300);
    rb_hit(e.get(), Kick, 100);
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 1);
    EXPECT_EQ(rb_event_count(e.get()), 0);
    // Nothing was stored, so the revision of a fresh engine stays 0.
    EXPECT_EQ(rb_revision(e.get()), 0u);
}

TEST(Recording, HitOutsideTheInstrumentsDoesNothingAtAll) {
    auto e = recordingAt(50.0, true);
    const uint32_t rev = rb_revision(e.get());
    // Instruments run 0..9, so 10, 11, -1 and both int extremes must change neither store, counts
    // nor output.
    for (int i : {10, -1, 11, INT_MAX, INT_MIN}) rb_hit(e.get(), i, 100);
    EXPECT_EQ(rb_event_count(e.get()), 0);
    EXPECT_EQ(rb_revision(e.get()), rev);
    EXPECT_EQ(hitCounts(e.get()), std::vector<int>(10, 0));
    for (float s : render(e.get(), 2000)) ASSERT_EQ(s, 0.0f);
}

TEST(Recording, FullStoreStillSoundsTheHit) {
    auto e = make(rate);
    ASSERT_TRUE(load(e.get(), blobV2(240, 0, fullStore())));
    ASSERT_EQ(rb_event_count(e.get()), 4096);
    rb_toggle_record(e.get());
    // A full store refuses the hit, so the revision must stay where it was before it.
    const uint32_t rev = rb_revision(e.get());
    rb_hit(e.get(), Ride, 100);
    EXPECT_EQ(rb_hit_count(e.get(), Ride), 1);
    EXPECT_EQ(rb_event_count(e.get()), 4096);
    EXPECT_EQ(rb_revision(e.get()), rev);
}

TEST(EventStore, KeepsTickOrderAndInsertionOrderOnEqualTicks) {
    auto e = make();
    ASSERT_TRUE(load(e.get(), blobV2(100, 3, {{500, Kick, 1}, {100, ClHat, 2}, {100, Snare, 3}, {0, Ride, 4}, {767, Tom1, 5}, {100, Kick, 6}, {500, Clap, 7}})));
    // The store sorts by tick and keeps the arrival order within a tick, for example ClHat, Snare,
    // then Kick at tick 100.
    EXPECT_EQ(saved(e.get()).events, (std::vector<Ev>{{0, Ride, 4}, {100, ClHat, 2}, {100, Snare, 3}, {100, Kick, 6}, {500, Kick, 1}, {500, Clap, 7}, {767, Tom1, 5}}));
    // A recorded hit on an occupied tick goes after the events already there.
    rb_toggle_record(e.get());
    rb_set_quantize(e.get(), 0);
    // With quantize off, ppq 100 / 96 puts the play head exactly on tick 100.
    rb_host_sync(e.get(), 1, 100.0 / 96.0, 0.0);
    rb_hit(e.get(), Tom3, 9);
    const auto evs = saved(e.get()).events;
    ASSERT_EQ(evs.size(), 8u);
    // Index 4 follows Ride at 0 and the three events already on tick 100.
    EXPECT_EQ(evs[4], (Ev{100, Tom3, 9}));
}

// Equal ticks sound in store order, which the hats make audible: a closed hat
// sounding after an open one on the same tick cuts it at once.
TEST(EventStore, EqualTicksSoundInStoreOrder) {
    const double fs = 44100.0;
    for (bool closedFirst : {true, false}) {
        auto e = make(fs);
        std::vector<Ev> evs = {{0, ClHat, 127}, {0, OpHat, 127}};
        if (!closedFirst) std::swap(evs[0], evs[1]);
        ASSERT_TRUE(load(e.get(), blobV2(100, 0, evs)));
        rb_toggle_play(e.get());
        const auto out = render(e.get(), 6000);
        // With the closed hat first, both voices are heard. With the open hat first, the closed
        // one cuts it at once, so only the closed hat appears, though the open hat is still
        // counted as a hit.
        std::vector<Voice> expected = {{ClHat, playGain(127), 0}};
        if (closedFirst) expected.push_back({OpHat, playGain(127), 0});
        EXPECT_TRUE(signalsNear(out, mixdown(refBank(fs), expected, 6000), 2e-5f)) << "closed first: " << closedFirst;
        EXPECT_EQ(rb_hit_count(e.get(), OpHat), 1);
    }
}

TEST(EventStore, PlaybackGainUsesTheStoredVelocityClampedTo127) {
    const double fs = 44100.0;
    auto e = make(fs);
    // Stored velocity 200 must sound at 0.9, the playback gain of velocity 127.
    ASSERT_TRUE(load(e.get(), blobV2(100, 0, {{0, Kick, 200}, {0, Snare, 64}, {0, Clap, 1}})));
    rb_toggle_play(e.get());
    const auto out = render(e.get(), 8000);
    EXPECT_TRUE(signalsNear(out,
                            mixdown(refBank(fs), {{Kick, 0.9f, 0}, {Snare, playGain(64), 0}, {Clap, playGain(1), 0}}, 8000),
                            2e-5f));
}

// An event added at or behind the play position waits for the next pass.
TEST(EventStore, InsertedEventsAtOrBehindThePositionWaitForTheNextPass) {
    auto e = make(rate);
    rb_set_bpm(e.get(), 240);
    rb_set_metronome(e.get(), 0);
    // Ppq 1.0 is tick 96, and the sync also starts playback, which is why the toggles below do not
    // audition.
    rb_host_sync(e.get(), 1, 1.0, 0.0);                      // exactly tick 96
    // A step begins at step * 24 ticks: step 4 is tick 96, step 3 is tick 72 and step 5 is tick
    // 120.
    rb_toggle_step(e.get(), Kick, 4);                        // tick 96: at the position
    rb_toggle_step(e.get(), Snare, 3);                       // tick 72: behind
    rb_toggle_step(e.get(), Clap, 5);                        // tick 120: ahead
    EXPECT_EQ(hitCounts(e.get()), std::vector<int>(10, 0));  // no audition while playing
    while (rb_position(e.get()) < 200.0) render(e.get(), 1);
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 0);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 0);
    EXPECT_EQ(rb_hit_count(e.get(), Clap), 1);
    renderToMidOfNextPass(e.get());
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 1);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 1);
    EXPECT_EQ(rb_hit_count(e.get(), Clap), 2);
}

TEST(StepMask, EachEventLightsItsNearestSixteenth) {
    auto e = make();
    // Each event lights step round(tick / 24) mod 32, halves up. Tick 11 lights step 0 and tick 12
    // lights step 1. Ticks 760, 756 and 767 round to 32 and wrap to step 0, while 755 lights step
    // 31. Tom2's ticks 24 and 35 share step 1, and 36 lights step 2.
    ASSERT_TRUE(load(e.get(), blobV2(100, 3, {{11, Kick, 1}, {12, Snare, 1}, {760, ClHat, 1}, {755, OpHat, 1}, {756, OpHat, 1}, {744, Tom1, 1}, {24, Tom2, 1}, {35, Tom2, 1}, {36, Tom2, 1}, {0, Ride, 1}, {767, Ride, 1}})));
    const uint32_t expected[10] = {1u << 0, 1u << 1, 1u << 0, (1u << 31) | 1u, 1u << 31, (1u << 1) | (1u << 2),
                                   0, 0, 0, 1u << 0};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rb_step_mask(e.get(), i), expected[i]) << "instrument " << i;
    // Instruments outside 0..9 read as an empty mask.
    for (int i : {-1, 10, 255, 256, INT_MIN, INT_MAX}) EXPECT_EQ(rb_step_mask(e.get(), i), 0u) << i;
}

TEST(StepGrid, OneToggleRemovesEveryEventOnTheStepThenTheNextAddsTheGridTick) {
    auto e = make(rate);
    // Step 2 covers ticks 36..59, so both snare events lie on it while the kick at 48 belongs to
    // another instrument.
    ASSERT_TRUE(load(e.get(), blobV2(100, 3, {{40, Snare, 30}, {55, Snare, 40}, {48, Kick, 50}})));
    const uint32_t rev = rb_revision(e.get());
    rb_toggle_step(e.get(), Snare, 2);
    EXPECT_EQ(saved(e.get()).events, (std::vector<Ev>{{48, Kick, 50}}));
    // Each removed event is one revision, so two removals add 2.
    EXPECT_EQ(rb_revision(e.get()), rev + 2);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 0);  // switching off is silent
    rb_toggle_step(e.get(), Snare, 2);
    // The new event lands on the grid tick 48 at velocity 127. It goes after the kick already
    // stored on that tick.
    EXPECT_EQ(saved(e.get()).events, (std::vector<Ev>{{48, Kick, 50}, {48, Snare, 127}}));
    EXPECT_EQ(rb_revision(e.get()), rev + 3);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 1);  // switching on while stopped auditions
}

TEST(StepGrid, AuditionSoundsTheInstrumentAtFullGainOnlyWhileStopped) {
    const double fs = 44100.0;
    auto e = make(fs);
    // The engine is stopped here, so switching the step on auditions the clap at gain 1.0.
    rb_toggle_step(e.get(), Clap, 7);
    const auto out = render(e.get(), 20000);
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(fs), {{Clap, 1.0f, 0}}, 20000), 2e-5f));

    rb_toggle_play(e.get());
    rb_toggle_step(e.get(), Tom1, 20);
    // This toggle switches the earlier clap step off, which is silent, so the clap count stays at
    // 1.
    rb_toggle_step(e.get(), Clap, 7);
    EXPECT_EQ(rb_hit_count(e.get(), Tom1), 0);
    EXPECT_EQ(rb_hit_count(e.get(), Clap), 1);
}

TEST(StepGrid, LastStepAddsTick744AndOutOfRangeCellsAreIgnored) {
    auto e = make();
    // Step 32 and instrument 10 are each one past the range, and the others are negative or int
    // extremes.
    for (auto [inst, step] : {std::pair{0, 32}, {10, 0}, {-1, 0}, {0, -1}, {INT_MAX, 0}, {0, INT_MIN}})
        rb_toggle_step(e.get(), inst, step);
    EXPECT_EQ(rb_event_count(e.get()), 0);
    EXPECT_EQ(rb_revision(e.get()), 0u);
    EXPECT_EQ(hitCounts(e.get()), std::vector<int>(10, 0));
    rb_toggle_step(e.get(), Kick, 31);
    // Step 31 is tick 31 * 24 = 744.
    EXPECT_EQ(saved(e.get()).events, (std::vector<Ev>{{744, Kick, 127}}));
    EXPECT_EQ(rb_step_mask(e.get(), Kick), 1u << 31);
}

TEST(StepGrid, RemovesOffGridRecordedHitsOfItsStep) {
    // Tick 111 rounds to step round(4.625) = 5 even though it is off the grid.
    auto e = recordingAt(111.0, false);  // tick 111, step 5
    rb_hit(e.get(), Ride, 80);
    rb_hit(e.get(), Kick, 80);
    EXPECT_EQ(rb_step_mask(e.get(), Ride), 1u << 5);
    rb_toggle_step(e.get(), Ride, 5);
    EXPECT_EQ(saved(e.get()).events, (std::vector<Ev>{{111, Kick, 80}}));
    EXPECT_EQ(rb_step_mask(e.get(), Ride), 0u);
}

TEST(StepGrid, FullStoreAddsNothingButStillAuditionsWhileStopped) {
    auto e = make(rate);
    ASSERT_TRUE(load(e.get(), blobV2(100, 0, fullStore())));
    const uint32_t rev = rb_revision(e.get());
    rb_toggle_step(e.get(), Ride, 3);
    EXPECT_EQ(rb_event_count(e.get()), 4096);
    EXPECT_EQ(rb_revision(e.get()), rev);
    EXPECT_EQ(rb_hit_count(e.get(), Ride), 1);
    // Switching a step off still works, and frees room for one more.
    rb_toggle_step(e.get(), Kick, 3);  // ticks 60..83 of the kick
    EXPECT_EQ(rb_event_count(e.get()), 4096 - 24);
    EXPECT_EQ(rb_revision(e.get()), rev + 24);
    rb_toggle_step(e.get(), Ride, 3);
    // Room now exists, so the ride step is added: 4096 - 24 + 1.
    EXPECT_EQ(rb_event_count(e.get()), 4096 - 23);
    EXPECT_EQ(rb_step_mask(e.get(), Ride), 1u << 3);
}

TEST(GeneralMidi, MapsTheDrumNotesOntoTheTenInstruments) {
    // Entry k is the instrument for note 35 + k, and -1 marks a drum note with no instrument.
    const int map[25] = {0, 0, 1, 1, 7, 1, 6, 2, 6, 2, 5, 3, 5, 4, 8, 4, 9, 8, 9, -1, 8, -1, 8, -1, 9};
    for (int note = -200; note <= 300; ++note) {
        const int expected = note >= 35 && note <= 59 ? map[note - 35] : -1;
        EXPECT_EQ(rb_gm_note_to_inst(note), expected) << "note " << note;
    }
    // Extreme notes, including INT_MIN + 35, must give -1 like any other note outside 35..59.
    for (int note : {INT_MIN, INT_MAX, INT_MIN + 35}) EXPECT_EQ(rb_gm_note_to_inst(note), -1) << note;
    EXPECT_EQ(rb_gm_note_to_inst(36), Kick);
    EXPECT_EQ(rb_gm_note_to_inst(46), OpHat);
}

}  // namespace

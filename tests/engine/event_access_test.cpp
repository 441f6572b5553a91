// Reading the loop event by event and adding single events: what the file
// conversions use to take a loop apart and to build one.
#include "engine_test_support.h"

using namespace rbtest;

namespace {

// Reads indices 0, 1, 2 and so on until rb_event_at stops returning 1, so the vector holds the
// loop in the order the engine reports it. An empty loop gives an empty vector.
std::vector<Ev> eventsOf(const rb_engine* e) {
    std::vector<Ev> out;
    Ev ev{};
    // The engine writes all three outputs before the push. The next test shows that an index
    // outside the loop writes nothing, so a failed call never adds a stale event.
    for (int i = 0; rb_event_at(e, i, &ev.tick, &ev.inst, &ev.vel) == 1; ++i) out.push_back(ev);
    return out;
}

TEST(EventAt, ReadsTheLoopInPlaybackOrder) {
    auto e = make(8000.0);
    // Unsorted records with two on one tick: the store sorts by tick and keeps
    // the order of arrival within a tick.
    ASSERT_TRUE(load(e.get(), blobV2(100, 3, {{500, Ride, 200}, {10, Snare, 50}, {10, Kick, 1}, {0, Clap, 127}})));
    // Tick 0 comes first and tick 500 last. Within tick 10 the snare stays ahead of the kick
    // because its record came first in the blob.
    EXPECT_EQ(eventsOf(e.get()), (std::vector<Ev>{{0, Clap, 127}, {10, Snare, 50}, {10, Kick, 1}, {500, Ride, 200}}));
    // The count of events readable through rb_event_at must match the count the engine reports.
    EXPECT_EQ(static_cast<int>(eventsOf(e.get()).size()), rb_event_count(e.get()));
}

TEST(EventAt, AnIndexOutsideTheLoopWritesNothing) {
    auto e = make(8000.0);
    ASSERT_TRUE(load(e.get(), blobV2(100, 3, {{10, Snare, 50}})));
    // The indices are one below the loop, one just past its only event, the capacity of a full
    // store and INT_MIN, which is spelled this way because the literal 2147483648 does not fit an
    // int.
    for (int index : {-1, 1, 4096, -2147483647 - 1}) {
        // The -7 sentinels show any write, even of a value that could be valid.
        int tick = -7, inst = -7, vel = -7;
        EXPECT_EQ(rb_event_at(e.get(), index, &tick, &inst, &vel), 0) << index;
        EXPECT_EQ(tick, -7);
        EXPECT_EQ(inst, -7);
        EXPECT_EQ(vel, -7);
    }
}

TEST(EventAt, NullPointersAreSkipped) {
    auto e = make(8000.0);
    ASSERT_TRUE(load(e.get(), blobV2(100, 3, {{10, Snare, 50}})));
    int inst = -1;
    // Null outputs are skipped while the others are still filled, and the return still reports
    // that the index exists.
    EXPECT_EQ(rb_event_at(e.get(), 0, nullptr, &inst, nullptr), 1);
    EXPECT_EQ(inst, Snare);
    EXPECT_EQ(rb_event_at(e.get(), 0, nullptr, nullptr, nullptr), 1);
}

struct AddCase {
    const char* name;
    int tick, inst, vel;
    int stored;
    // The stored field is both the expected return of rb_add_event and the expected revision
    // increase.
    std::vector<Ev> after;  // the loop afterwards; it starts as {100, Snare, 50}
};

class AddEvent : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddEvent, StoresWhatALoadedPatternWouldHold) {
    const AddCase& c = GetParam();
    auto e = make(8000.0);
    ASSERT_TRUE(load(e.get(), blobV2(100, 3, {{100, Snare, 50}})));
    const uint32_t rev = rb_revision(e.get());
    EXPECT_EQ(rb_add_event(e.get(), c.tick, c.inst, c.vel), c.stored);
    EXPECT_EQ(eventsOf(e.get()), c.after);
    // An accepted add raises the revision by exactly 1 and a rejected one leaves it unchanged.
    EXPECT_EQ(rb_revision(e.get()) - rev, static_cast<uint32_t>(c.stored));
    EXPECT_EQ(hitCounts(e.get()), std::vector<int>(10, 0)) << "adding is silent";
}

// Ticks 0..767 and instruments 0..9 are accepted. Velocity is clamped into 1..127 rather than
// rejected. An add with the same tick and instrument is refused whatever its velocity, and the
// stored velocity 50 stays.
INSTANTIATE_TEST_SUITE_P(Cases, AddEvent, ::testing::ValuesIn(std::vector<AddCase>{
                                              {"Tick0", 0, Kick, 90, 1, {{0, Kick, 90}, {100, Snare, 50}}},
                                              {"Tick767Instrument9", 767, Ride, 90, 1, {{100, Snare, 50}, {767, Ride, 90}}},
                                              {"SameTickOtherInstrumentGoesAfter", 100, Kick, 90, 1, {{100, Snare, 50}, {100, Kick, 90}}},
                                              {"RepeatOfInstrumentAndTick", 100, Snare, 127, 0, {{100, Snare, 50}}},
                                              {"VelocityZeroBecomes1", 5, Clap, 0, 1, {{5, Clap, 1}, {100, Snare, 50}}},
                                              {"Velocity300Becomes127", 5, Clap, 300, 1, {{5, Clap, 127}, {100, Snare, 50}}},
                                              {"NegativeTick", -1, Clap, 90, 0, {{100, Snare, 50}}},
                                              {"Tick768", 768, Clap, 90, 0, {{100, Snare, 50}}},
                                              {"NegativeInstrument", 5, -1, 90, 0, {{100, Snare, 50}}},
                                              {"Instrument10", 5, 10, 90, 0, {{100, Snare, 50}}},
                                          }),
                         [](const ::testing::TestParamInfo<AddCase>& p) { return std::string(p.param.name); });

TEST(AddEvent, AFullLoopTakesNoMore) {
    auto e = make(8000.0);
    ASSERT_TRUE(load(e.get(), blobV2(100, 3, fullStore())));
    // With 4096 events already stored, one more is refused and the saved bytes stay exactly those
    // that were loaded.
    EXPECT_EQ(rb_add_event(e.get(), 767, Ride, 90), 0);
    EXPECT_EQ(rb_event_count(e.get()), 4096);
    EXPECT_EQ(saveBytes(e.get()), blobV2(100, 3, fullStore()));
}

TEST(AddEvent, BuildsTheSameLoopAsLoadingItsPattern) {
    const std::vector<Ev> evs = {{0, Kick, 127}, {0, ClHat, 80}, {12, ClHat, 40}, {384, Snare, 1}, {767, Crash, 99}};
    auto loaded = make(8000.0);
    ASSERT_TRUE(load(loaded.get(), blobV2(100, 3, evs)));
    auto built = make(8000.0);
    for (const Ev& ev : evs) ASSERT_EQ(rb_add_event(built.get(), ev.tick, ev.inst, ev.vel), 1);
    // The whole save is compared, header included, so the test also expects a fresh engine to save
    // the same tempo and flags as the loaded blob (100 and 3).
    EXPECT_EQ(saveBytes(built.get()), saveBytes(loaded.get()));
}

TEST(AddEvent, WhilePlayingAnEventBehindThePositionWaitsForTheNextPass) {
    auto e = make(8000.0);
    rb_set_metronome(e.get(), 0);
    // At 240 BPM and 8000 Hz the clock moves 240 * 96 / 60 / 8000 = 0.048 ticks a frame, so a
    // 768-tick pass lasts 16000 frames.
    rb_set_bpm(e.get(), 240);
    rb_toggle_play(e.get());
    while (rb_position(e.get()) < 200.0) render(e.get(), 1);
    // Tick 100 already lies behind position 200, while tick 300 lies ahead and can still sound in
    // this pass.
    ASSERT_EQ(rb_add_event(e.get(), 100, Kick, 100), 1);
    ASSERT_EQ(rb_add_event(e.get(), 300, Snare, 100), 1);
    while (rb_position(e.get()) < 400.0) render(e.get(), 1);
    EXPECT_EQ(hitCounts(e.get()), (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Renders until the position drops, which is the wrap. Starting last at -1 makes the first
    // check pass, so at least one frame is rendered.
    for (double last = -1.0; rb_position(e.get()) >= last;) {
        last = rb_position(e.get());
        render(e.get(), 1);
    }
    while (rb_position(e.get()) < 400.0) render(e.get(), 1);
    // In the second pass the kick plays once and the snare a second time.
    EXPECT_EQ(hitCounts(e.get()), (std::vector<int>{1, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace

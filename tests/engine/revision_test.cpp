// The change counter of the saved pattern state: which operations move it and
// by how much.
#include "engine_test_support.h"

#include <functional>

using namespace rbtest;

namespace {

using Op = std::function<void(rb_engine*)>;

// One row of the table: setup brings a fresh engine to a state, op is the action measured, and
// delta is how far the revision must move across op alone. The name becomes the test's name.
struct RevisionCase {
    const char* name;
    Op setup;
    Op op;
    uint32_t delta;
};

// This is the setup for rows that start from the engine as make() returns it.
const Op none = [](rb_engine*) {};

// Each helper toggles, so calling record twice arms and then disarms, and play twice starts and
// then stops.
void record(rb_engine* e) { rb_toggle_record(e); }
void play(rb_engine* e) { rb_toggle_play(e); }
// Loads a pattern at 100 bpm built from fullStore. The rows that expect an insert into a full
// store to be refused use it.
void full(rb_engine* e) { load(e, blobV2(100, 3, fullStore())); }

// Calls every reader and discards the results. The Readers row expects the revision not to move.
void readEverything(rb_engine* e) {
    rb_sample_rate(e);
    rb_bpm(e);
    rb_metronome(e);
    rb_quantize(e);
    rb_playing(e);
    rb_recording(e);
    rb_position(e);
    rb_event_count(e);
    rb_level(e);
    // Indices -1 and 10 lie outside the ten instruments, so rejected reads are covered too.
    for (int i = -1; i <= 10; ++i) {
        rb_hit_count(e, i);
        rb_step_mask(e, i);
    }
    rb_gm_note_to_inst(36);
    int tick, inst, vel;
    // The index runs from -1 to the event count inclusive, one before and one after the stored
    // events.
    for (int i = -1; i <= rb_event_count(e); ++i) rb_event_at(e, i, &tick, &inst, &vel);
    rb_frames_to_loop_end(e, 1000);
    // A save and a check of its bytes count as readers too.
    const auto blob = saveBytes(e);
    rb_check_pattern(blob.data(), blob.size());
}

std::vector<RevisionCase> cases() {
    // In this table a load moves the revision by one plus the events it keeps: three events give
    // 4, three with a duplicate give 3, and none gives 1. A refused operation, or one that sets a
    // value it already holds, moves it by 0.
    return {
        {"HitStoredWhileRecording", record, [](rb_engine* e) { rb_hit(e, Kick, 100); }, 1},
        {"HitDuplicatingAnEvent", [](rb_engine* e) { record(e); rb_hit(e, Kick, 100); },
         [](rb_engine* e) { rb_hit(e, Kick, 20); }, 0},
        {"HitWhilePlayingOnly", play, [](rb_engine* e) { rb_hit(e, Kick, 100); }, 0},
        {"HitWhileStopped", none, [](rb_engine* e) { rb_hit(e, Kick, 100); }, 0},
        {"HitOnAFullStore", [](rb_engine* e) { full(e); record(e); }, [](rb_engine* e) { rb_hit(e, Ride, 100); }, 0},
        {"HitOfNoInstrument", record, [](rb_engine* e) { rb_hit(e, 10, 100); }, 0},
        {"StartTransport", none, play, 0},
        {"StopWhilePlaying", play, play, 0},
        {"StopWhileRecording", record, play, 1},
        {"ArmWhileStopped", none, record, 1},
        {"ArmWhilePlaying", play, record, 1},
        {"Disarm", record, record, 1},
        {"ClearEmptyLoop", none, rb_clear, 1},
        {"ClearFullLoopOnce", full, rb_clear, 1},
        {"ClearWhileRecording", record, rb_clear, 1},
        {"HostStopWhileFollowingAndRecording", [](rb_engine* e) { record(e); rb_host_sync(e, 1, 0.0, 0.0); },
         [](rb_engine* e) { rb_host_sync(e, 0, 0.0, 0.0); }, 1},
        {"HostStopWhileFollowing", [](rb_engine* e) { rb_host_sync(e, 1, 0.0, 0.0); },
         [](rb_engine* e) { rb_host_sync(e, 0, 0.0, 0.0); }, 0},
        {"HostStopWhileRecordingOnItsOwn", record, [](rb_engine* e) { rb_host_sync(e, 0, 0.0, 0.0); }, 0},
        {"HostStart", none, [](rb_engine* e) { rb_host_sync(e, 1, 2.0, 0.0); }, 0},
        {"HostStartWhileRecording", record, [](rb_engine* e) { rb_host_sync(e, 1, 2.0, 0.0); }, 0},
        {"HostJump", [](rb_engine* e) { rb_host_sync(e, 1, 1.0, 0.0); },
         [](rb_engine* e) { rb_host_sync(e, 1, 3.0, 0.0); }, 0},
        {"HostTempo", none, [](rb_engine* e) { rb_host_sync(e, 0, 0.0, 150.0); }, 0},
        {"SameTempo", none, [](rb_engine* e) { rb_set_bpm(e, 100); }, 0},
        {"NewTempo", none, [](rb_engine* e) { rb_set_bpm(e, 101); }, 1},
        {"TempoClampedToTheCurrent", [](rb_engine* e) { rb_set_bpm(e, 40); }, [](rb_engine* e) { rb_set_bpm(e, 10); }, 0},
        {"WholeTempoAfterAFractionalHostTempo", [](rb_engine* e) { rb_host_sync(e, 0, 0.0, 123.4); },
         [](rb_engine* e) { rb_set_bpm(e, 123); }, 1},
        {"MetronomeAlreadyOn", none, [](rb_engine* e) { rb_set_metronome(e, 5); }, 0},
        {"MetronomeOff", none, [](rb_engine* e) { rb_set_metronome(e, 0); }, 1},
        {"QuantizeAlreadyOn", none, [](rb_engine* e) { rb_set_quantize(e, -1); }, 0},
        {"QuantizeOff", none, [](rb_engine* e) { rb_set_quantize(e, 0); }, 1},
        {"StepOn", none, [](rb_engine* e) { rb_toggle_step(e, Clap, 9); }, 1},
        {"StepOnWhilePlaying", play, [](rb_engine* e) { rb_toggle_step(e, Clap, 9); }, 1},
        {"StepOffRemovingTwo", [](rb_engine* e) { load(e, blobV2(100, 3, {{40, Snare, 1}, {55, Snare, 1}})); },
         [](rb_engine* e) { rb_toggle_step(e, Snare, 2); }, 2},
        {"StepOutOfRange", none, [](rb_engine* e) { rb_toggle_step(e, Clap, 32); }, 0},
        {"StepOnAFullStore", full, [](rb_engine* e) { rb_toggle_step(e, Ride, 0); }, 0},
        {"LoadThreeEvents", none,
         [](rb_engine* e) { load(e, blobV2(100, 3, {{1, Kick, 1}, {2, Kick, 1}, {3, Kick, 1}})); }, 4},
        {"LoadNoEvents", full, [](rb_engine* e) { load(e, header(2, 100, 3, 0)); }, 1},
        {"LoadWithADuplicate", none,
         [](rb_engine* e) { load(e, blobV2(100, 3, {{1, Kick, 1}, {1, Kick, 2}, {3, Kick, 1}})); }, 3},
        {"LoadRejected", full, [](rb_engine* e) { load(e, header(3, 100, 3, 0)); }, 0},
        {"AddEvent", none, [](rb_engine* e) { rb_add_event(e, 5, Clap, 90); }, 1},
        {"AddEventRepeatingOne", [](rb_engine* e) { rb_add_event(e, 5, Clap, 90); },
         [](rb_engine* e) { rb_add_event(e, 5, Clap, 20); }, 0},
        {"AddEventOutOfRange", none, [](rb_engine* e) { rb_add_event(e, 768, Clap, 90); }, 0},
        {"AddEventToAFullStore", full, [](rb_engine* e) { rb_add_event(e, 700, Ride, 90); }, 0},
        {"Volume", none, [](rb_engine* e) { rb_set_volume(e, 0.3f); }, 0},
        {"RenderThroughWrapsDispatchAndATag",
         [](rb_engine* e) {
             // The pattern runs at 240 bpm with events at ticks 0 and 500, so the long render
             // wraps the loop and dispatches stored events.
             load(e, blobV2(240, 3, {{0, Kick, 1}, {500, Snare, 1}}));
             record(e);
             // The engine follows the host from position 1.125 while recording.
             rb_host_sync(e, 1, 1.125, 0.0);
             rb_hit(e, Tom1, 100);  // tagged: skipped once during the render
         },
         [](rb_engine* e) { render(e, 3 * 44100); }, 0},
        {"Save", full, [](rb_engine* e) { saveBytes(e); }, 0},
        {"Readers", full, readEverything, 0},
    };
}

class Revision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(Revision, MovesByTheExpectedAmount) {
    const RevisionCase& c = GetParam();
    // Each row starts from a fresh engine with make()'s defaults.
    auto e = make();
    c.setup(e.get());
    // The revision is read after setup, so only the change made by op is measured.
    const uint32_t before = rb_revision(e.get());
    c.op(e.get());
    // Unsigned subtraction gives the right delta even if the counter wraps.
    EXPECT_EQ(rb_revision(e.get()) - before, c.delta);
}

// Row names become test names, so each must be unique and made only of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Revision, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<RevisionCase>& p) { return std::string(p.param.name); });

}  // namespace

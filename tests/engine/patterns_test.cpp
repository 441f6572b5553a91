// Patterns: sixteen of them, each with its length, switched at the seam, at
// once or while stopped; the song's chain played in order and laid on a
// host's timeline; and the bank blob beside the pattern.
#include "engine_test_support.h"

#include "CountingAllocator.h"

#include <cstring>
#include <vector>

namespace {

using namespace rbtest;
namespace heap = rombel_test::heap;

// At this rate and kBpm the clock moves 240 * 96 / 60 = 384 ticks a second, 0.048 ticks a frame,
// so one 24-tick step takes 500 frames and one 96-tick quarter takes 2000.
constexpr double kRate = 8000.0;
constexpr int kBpm = 240;

// One event as the tests write it: a tick inside the pattern (24 per step, 96 per quarter) and an
// instrument index.
struct Hit {
    int tick;
    int inst;
};

// A frame together with the instrument that fired on it. The equality operator lets EXPECT_EQ
// compare whole vectors, and the stream operator below lets gtest print the element that differs.
struct Trigger {
    long frame;
    int inst;
    bool operator==(const Trigger& o) const { return frame == o.frame && inst == o.inst; }
};

std::ostream& operator<<(std::ostream& os, const Trigger& t) { return os << "(" << t.frame << ", " << t.inst << ")"; }

// One pass of the loop: its length in ticks and the events it holds.
struct Pass {
    int length;
    std::vector<Hit> hits;
};

// The frames on which the loop's events trigger by the clock's rules: frame
// 0 plays at tick 0, every later one an increment further on; the frame that
// reaches a pass's length plays the next pass at what is left over. Events at
// or past a pass's length never sound.
std::vector<Trigger> expectedTriggers(double rate, double bpm, const std::vector<Pass>& passes, long frames) {
    std::vector<Trigger> out;
    // Ticks per frame: 96 ticks per beat times beats per second, divided by the sample rate. For
    // 240 bpm at 8000 Hz that is 384 / 8000 = 0.048.
    const double inc = ((bpm * 96.0) / 60.0) / rate;
    double pos = 0.0;
    // k is the pass now playing. cursor is the next hit of that pass not yet reached, so hits must
    // be listed in tick order.
    size_t k = 0, cursor = 0;
    for (long f = 0; f < frames && k < passes.size(); ++f) {
        // Frame 0 does not advance the clock, so a hit on tick 0 lands on frame 0.
        if (f > 0) {
            pos += inc;
            if (reaches(pos, passes[k].length)) {
                // The overshoot past the pass length becomes the next pass's position, with
                // std::max keeping it from dropping below 0. Example: at 0.048 ticks a frame, a
                // 24-tick pass is reached on frame 500 with overshoot 0, so that frame plays the
                // next pass's tick 0.
                pos = std::max(pos - passes[k].length, 0.0);
                ++k;
                cursor = 0;
                // With no pass left, the remaining frames are left unpredicted rather than read
                // past the end of passes. Callers pass more passes than the frames can reach.
                if (k == passes.size()) break;
            }
        }
        const auto& hits = passes[k].hits;
        // Every hit whose tick the position has reached fires on this same frame, so a large
        // increment can put several hits on one frame.
        while (cursor < hits.size() && reaches(pos, hits[cursor].tick)) {
            // A hit at or past the pass length is still stepped over, so it never blocks the hits
            // behind it.
            if (hits[cursor].tick < passes[k].length) out.push_back({f, hits[cursor].inst});
            ++cursor;
        }
    }
    return out;
}

// Renders frame by frame, calling `at(frame)` before each, and returns the
// frames on which instruments triggered.
template <typename Before>
std::vector<Trigger> watchTriggers(rb_engine* e, long frames, Before at) {
    // Rendering one frame per call pins each trigger to its exact frame. The engine's
    // per-instrument hit counters are read before and after each frame, and every increase becomes
    // one Trigger, so two hits of one drum in the same frame are both kept.
    std::vector<Trigger> out;
    float scratch[2];
    for (long f = 0; f < frames; ++f) {
        // The callback runs before frame f renders, so anything it changes takes effect from frame
        // f.
        at(f);
        const auto before = hitCounts(e);
        rb_render(e, scratch, nullptr, 1);
        const auto after = hitCounts(e);
        for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
            for (int n = before[i]; n < after[i]; ++n) out.push_back({f, i});
    }
    return out;
}

// The same watch with nothing done between frames.
std::vector<Trigger> watchTriggers(rb_engine* e, long frames) {
    return watchTriggers(e, frames, [](long) {});
}

// Writes a pattern by making it current at once, clearing it and adding each hit at velocity 100,
// then restores the previous current pattern. The length is set after the events, so hits past a
// short end are still stored. Selecting a pattern turns song mode off, so tests call this before
// rb_set_song.
void fill(rb_engine* e, int pattern, int steps, const std::vector<Hit>& hits) {
    const int was = rb_pattern(e);
    rb_select_pattern(e, pattern, 1);
    rb_clear(e);
    for (const auto& h : hits) EXPECT_EQ(rb_add_event(e, h.tick, h.inst, 100), 1);
    rb_set_pattern_length(e, pattern, steps);
    rb_select_pattern(e, was, 1);
}

// The engine at the tests' rate and tempo with the metronome off, so the audio holds no clicks.
// The metronome test turns it back on.
EnginePtr quietEngine() {
    auto e = make(kRate);
    rb_set_bpm(e.get(), kBpm);
    rb_set_metronome(e.get(), 0);
    return e;
}

// Frames that `ticks` take at the tests' rate and tempo, rounded up.
long framesFor(double ticks) { return static_cast<long>(std::ceil(ticks * kRate * 60.0 / (kBpm * 96.0))); }

// The bank's bytes.
std::vector<uint8_t> bankOf(const rb_engine* e) {
    // The first call, with no buffer, returns the size the bank needs. The second call writes that
    // many bytes, and the check confirms it wrote all of them.
    std::vector<uint8_t> bytes(rb_save_bank(e, nullptr, 0));
    EXPECT_EQ(rb_save_bank(e, bytes.data(), bytes.size()), bytes.size());
    return bytes;
}

}  // namespace

// ---- the bank as made ----

TEST(PatternBank, StartsWithSixteenEmptyPatternsOfThirtyTwoStepsThePatternFirstCurrentAndNoSong) {
    // A fresh engine: pattern 0 is current, nothing is queued, all sixteen patterns are empty at
    // 32 steps, and the chain is empty with song mode off.
    auto e = make();
    EXPECT_EQ(rb_pattern(e.get()), 0);
    EXPECT_EQ(rb_queued_pattern(e.get()), -1);
    for (int p = 0; p < RB_PATTERN_COUNT; ++p) {
        EXPECT_EQ(rb_pattern_length(e.get(), p), 32);
        EXPECT_EQ(rb_pattern_event_count(e.get(), p), 0);
    }
    EXPECT_EQ(rb_chain_length(e.get()), 0);
    EXPECT_EQ(rb_song(e.get()), 0);
    EXPECT_EQ(rb_chain_ticks(e.get()), 0.0);
    // The bank of a fresh engine: a header alone, every length 32.
    const auto bank = bankOf(e.get());
    ASSERT_EQ(bank.size(), static_cast<size_t>(RB_BANK_HEADER_BYTES));
    // The first ten bytes are the four-byte magic and version 1 at byte 4, followed by zeros.
    // Those zeros sit where the damage test below pokes the flag byte (5), the current pattern (6)
    // and the chain count (8).
    EXPECT_EQ(std::memcmp(bank.data(), "VLRB\x01\x00\x00\x00\x00\x00", 10), 0);
    // Pattern p's length is stored as one byte at offset 10 + p.
    for (int p = 0; p < 16; ++p) EXPECT_EQ(bank[10 + p], 32);
}

TEST(PatternBank, BadNumbersAreIgnoredOrReadAsZero) {
    auto e = make();
    // Out-of-range pattern numbers fall on both sides of 0..15. Each call with one must change
    // nothing, and each getter must return 0.
    for (int bad : {-1, 16, 1000}) {
        rb_select_pattern(e.get(), bad, 0);
        rb_set_pattern_length(e.get(), bad, 8);
        rb_copy_pattern(e.get(), bad, 3);
        rb_copy_pattern(e.get(), 3, bad);
        rb_clear_pattern(e.get(), bad);
        EXPECT_EQ(rb_pattern_length(e.get(), bad), 0);
        EXPECT_EQ(rb_pattern_event_count(e.get(), bad), 0);
        EXPECT_EQ(rb_pattern_event_at(e.get(), bad, 0, nullptr, nullptr, nullptr), 0);
    }
    EXPECT_EQ(rb_pattern(e.get()), 0);
    // A bank revision still at 0 shows that none of the bad calls counted as an edit.
    EXPECT_EQ(rb_bank_revision(e.get()), 0u);
    // Lengths are clamped into 1..32 steps.
    rb_set_pattern_length(e.get(), 2, 0);
    EXPECT_EQ(rb_pattern_length(e.get(), 2), 1);
    rb_set_pattern_length(e.get(), 2, 99);
    EXPECT_EQ(rb_pattern_length(e.get(), 2), 32);
}

TEST(PatternBank, EachPatternKeepsItsOwnEventsAndTheGridAndSaveSeeTheCurrentOne) {
    auto e = quietEngine();
    rb_toggle_step(e.get(), Kick, 0);
    // A select with the second argument 0 queues the pattern while playing. Stopped, as here, it
    // takes effect at once.
    rb_select_pattern(e.get(), 5, 0);  // stopped: at once
    EXPECT_EQ(rb_pattern(e.get()), 5);
    EXPECT_EQ(rb_event_count(e.get()), 0);
    rb_toggle_step(e.get(), Snare, 4);
    rb_toggle_step(e.get(), Snare, 12);
    EXPECT_EQ(rb_step_mask(e.get(), Snare), (1u << 4) | (1u << 12));

    std::vector<uint8_t> saved(RB_PATTERN_MAX_BYTES);
    saved.resize(rb_save(e.get(), saved.data(), saved.size()));
    // The pattern blob is an 11-byte header plus 4 bytes per event, so two snares give 19 bytes.
    EXPECT_EQ(saved.size(), static_cast<size_t>(11 + 2 * 4));

    rb_select_pattern(e.get(), 0, 0);
    EXPECT_EQ(rb_step_mask(e.get(), Kick), 1u);
    EXPECT_EQ(rb_step_mask(e.get(), Snare), 0u);
    EXPECT_EQ(rb_pattern_event_count(e.get(), 5), 2);
    int tick = -1, inst = -1, vel = -1;
    ASSERT_EQ(rb_pattern_event_at(e.get(), 5, 1, &tick, &inst, &vel), 1);
    // Events come back in tick order, so index 1 is the snare on step 12, which is tick 12 * 24 =
    // 288.
    EXPECT_EQ(tick, 12 * 24);
    EXPECT_EQ(inst, Snare);

    // Copy, clear: the other patterns, and the current one as rb_clear.
    rb_copy_pattern(e.get(), 5, 9);
    // Pattern 9 was copied while pattern 5 was still 32 steps long, so shortening pattern 5
    // afterwards leaves pattern 9's copy at 32.
    rb_set_pattern_length(e.get(), 5, 12);
    EXPECT_EQ(rb_pattern_event_count(e.get(), 9), 2);
    EXPECT_EQ(rb_pattern_length(e.get(), 9), 32);
    // Copying into the current pattern replaces its kick and also takes pattern 5's new length of
    // 12. The grid then shows the copy straight away.
    rb_copy_pattern(e.get(), 5, 0);
    EXPECT_EQ(rb_step_mask(e.get(), Snare), (1u << 4) | (1u << 12));
    EXPECT_EQ(rb_step_mask(e.get(), Kick), 0u);
    EXPECT_EQ(rb_pattern_length(e.get(), 0), 12);
    rb_clear_pattern(e.get(), 9);
    EXPECT_EQ(rb_pattern_event_count(e.get(), 9), 0);
    EXPECT_EQ(rb_pattern_event_count(e.get(), 5), 2);
    rb_clear_pattern(e.get(), 0);
    EXPECT_EQ(rb_event_count(e.get()), 0);
}

// ---- switching, on exact samples ----

struct SeamCase {
    // A seam case: the step lengths of the pattern being left and of the queued pattern.
    const char* name;
    int fromSteps, toSteps;
    bool recordOnLastTick;  // the from pattern's last tick (not on a step) holds a hit too
};

class Seams : public ::testing::TestWithParam<SeamCase> {};

TEST_P(Seams, AQueuedPatternTakesOverOnTheSampleTheCurrentOneEndsWithNoHitDroppedOrDoubled) {
    const auto& c = GetParam();
    auto e = quietEngine();
    // Both lengths in ticks, at 24 ticks a step.
    const int fromTicks = c.fromSteps * 24, toTicks = c.toSteps * 24;
    // Each pattern marks its first tick, its last step and its last tick, the hits nearest the
    // seam on each side. The last-step hit is skipped for one-step patterns, because it would
    // coincide with tick 0.
    std::vector<Hit> from = {{0, Kick}}, to = {{0, Clap}};
    if (c.fromSteps > 1) from.push_back({fromTicks - 24, Snare});
    if (c.recordOnLastTick) from.push_back({fromTicks - 1, ClHat});
    if (c.toSteps > 1) to.push_back({toTicks - 24, Ride});
    to.push_back({toTicks - 1, OpHat});
    fill(e.get(), 0, c.fromSteps, from);
    fill(e.get(), 3, c.toSteps, to);

    rb_toggle_play(e.get());
    // Frame 3 is position 0.144 ticks, inside the first pass even of a one-step, 24-tick pattern.
    const long chooseAt = 3;  // during the first pass
    // Enough frames for the first pattern twice and the queued one three times. This is more than
    // one pass of the first pattern plus several passes of the queued one.
    const long frames = framesFor(fromTicks * 2 + toTicks * 3);
    const auto found = watchTriggers(e.get(), frames, [&](long f) {
        if (f == chooseAt) {
            rb_select_pattern(e.get(), 3, 0);
            EXPECT_EQ(rb_queued_pattern(e.get()), 3);
            EXPECT_EQ(rb_pattern(e.get()), 0) << "queued, not yet playing";
        }
    });
    EXPECT_EQ(rb_pattern(e.get()), 3);
    EXPECT_EQ(rb_queued_pattern(e.get()), -1);

    std::vector<Pass> passes = {{fromTicks, from}};
    while (passes.size() < 100) passes.push_back({toTicks, to});
    EXPECT_EQ(found, expectedTriggers(kRate, kBpm, passes, frames));
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Seams,
    ::testing::Values(SeamCase{"SameLength", 32, 32, true}, SeamCase{"LongToShort", 32, 8, true},
                      SeamCase{"ShortToLong", 8, 32, false}, SeamCase{"OddToOdd", 23, 7, true},
                      SeamCase{"OneStepToOneStep", 1, 1, true}, SeamCase{"OneStepToOdd", 1, 13, false},
                      SeamCase{"OddToOne", 31, 1, true}),
    [](const ::testing::TestParamInfo<SeamCase>& i) { return std::string(i.param.name); });

TEST(PatternSwitch, AtOnceKeepsThePlaceInTheBarAndStoppedSwitchesNow) {
    auto e = quietEngine();
    // Pattern 2 runs 768 ticks, two 384-tick bars.
    fill(e.get(), 2, 32, {{0, Kick}, {420, Snare}, {700, Clap}});
    rb_toggle_play(e.get());
    std::vector<float> block(4096);
    // Into the second bar, past tick 400.
    while (rb_position(e.get()) < 400.0) rb_render(e.get(), block.data(), nullptr, 16);
    const double before = rb_position(e.get());
    rb_select_pattern(e.get(), 2, 1);
    EXPECT_EQ(rb_pattern(e.get()), 2);
    // An immediate switch keeps the place within the 384-tick bar. From about 400.5 the new
    // pattern starts near tick 16.5.
    EXPECT_DOUBLE_EQ(rb_position(e.get()), before - 384.0);
    // The new pattern's snare on 420 lies ahead of the place (under 40): it
    // plays in this pass.
    const int snares = rb_hit_count(e.get(), Snare);
    while (rb_position(e.get()) < 430.0) rb_render(e.get(), block.data(), nullptr, 16);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), snares + 1);

    // Into a shorter one: wrapped into its length.
    rb_set_pattern_length(e.get(), 4, 4);  // 96 ticks
    while (rb_position(e.get()) < 500.0) rb_render(e.get(), block.data(), nullptr, 16);
    const double place = rb_position(e.get());
    rb_select_pattern(e.get(), 4, 1);
    // The place in the bar is then wrapped into the shorter pattern. Example: 500.2 becomes 116.2
    // in the bar, which becomes 20.2 in the 96-tick pattern.
    EXPECT_DOUBLE_EQ(rb_position(e.get()), std::fmod(place - 384.0, 96.0));

    // Stops playback, so the next queued-style select applies at once.
    rb_toggle_play(e.get());
    rb_select_pattern(e.get(), 7, 0);
    EXPECT_EQ(rb_pattern(e.get()), 7);
    EXPECT_EQ(rb_queued_pattern(e.get()), -1);
    // Choosing the playing pattern again drops a queued choice.
    rb_toggle_play(e.get());
    rb_select_pattern(e.get(), 1, 0);
    EXPECT_EQ(rb_queued_pattern(e.get()), 1);
    rb_select_pattern(e.get(), 7, 0);
    EXPECT_EQ(rb_queued_pattern(e.get()), -1);
}

TEST(PatternSwitch, RendersTheSameSamplesInBlocksOfAnySizeAcrossSeams) {
    std::vector<float> whole[2];
    for (int mode = 0; mode < 2; ++mode) {
        // This engine uses make rather than quietEngine, so it runs without quietEngine's tempo
        // and metronome settings.
        auto e = make(48000.0);
        rb_set_bpm(e.get(), 200);
        fill(e.get(), 0, 7, {{0, Kick}, {100, Snare}, {167, ClHat}});
        fill(e.get(), 1, 3, {{0, Clap}, {71, Ride}});
        // The chain plays pattern 0 (7 steps) twice and then pattern 1 (3 steps) three times, so
        // the song crosses seams between equal and unequal patterns.
        rb_chain_insert(e.get(), 0, 0, 2);
        rb_chain_insert(e.get(), 1, 1, 3);
        rb_set_song(e.get(), 1);
        rb_toggle_play(e.get());
        const long frames = 48000 * 3;
        whole[mode].resize(frames);
        // One pass renders frame by frame and the other in blocks of 509 frames. Block edges
        // therefore fall at shifting places relative to the seams, and the two outputs must match
        // exactly.
        const int block = mode == 0 ? 1 : 509;
        for (long at = 0; at < frames; at += block)
            rb_render(e.get(), whole[mode].data() + at, nullptr, static_cast<int>(std::min<long>(block, frames - at)));
    }
    EXPECT_EQ(whole[0], whole[1]);
}

// ---- lengths ----

TEST(PatternLength, EveryLengthWrapsAfterItsStepsAndTheClickCountsBeatsFromItsStart) {
    for (int steps = 1; steps <= 32; ++steps) {
        SCOPED_TRACE(steps);
        auto e = quietEngine();
        std::vector<Hit> everyStep;
        // A hit on every one of the 32 steps, alternating kick and closed hat, so any length
        // leaves 32 - steps of them past the end.
        for (int s = 0; s < 32; ++s) everyStep.push_back({s * 24, s % 2 ? ClHat : Kick});
        fill(e.get(), 0, steps, everyStep);
        EXPECT_EQ(rb_pattern_events_past_end(e.get(), 0), 32 - steps);
        rb_toggle_play(e.get());
        const long frames = framesFor(steps * 24 * 3);
        const auto found = watchTriggers(e.get(), frames);
        // Four passes are predicted for three passes' worth of frames, so the prediction covers
        // the last frame.
        std::vector<Pass> passes(4, Pass{steps * 24, everyStep});
        ASSERT_EQ(found, expectedTriggers(kRate, kBpm, passes, frames));
    }

    // The metronome: beats from the pattern's start, at 7 steps (168
    // ticks): clicks on ticks 0 and 96 of every pass.
    auto e = quietEngine();
    // Seven steps make 168 ticks. Beats fall every 96 ticks from the pass start, so each pass
    // clicks on ticks 0 and 96 only, because 192 lies past the end.
    rb_set_pattern_length(e.get(), 0, 7);
    rb_set_metronome(e.get(), 1);
    rb_toggle_play(e.get());
    const auto out = render(e.get(), framesFor(168 * 3));
    std::vector<long> onsets;
    // Starting far in the past makes the very first nonzero sample count as an onset.
    long quietSince = -1000;  // a click rings for far less than the 48 ticks (500 frames) between two
    for (long f = 0; f < static_cast<long>(out.size()); ++f) {
        if (out[f] == 0.0f) continue;
        // A nonzero sample starts a new onset only after more than 400 frames without sound, so
        // the samples inside one ringing click are not counted again.
        if (f - quietSince > 400) onsets.push_back(f);
        quietSince = f;
    }
    // The clicks are predicted as if they were hits at the beat ticks.
    const std::vector<Pass> beats(4, Pass{168, {{0, Kick}, {96, Kick}}});
    std::vector<long> expected;
    // A click's first sample is silent (it starts at its phase 0).
    for (const auto& t : expectedTriggers(kRate, kBpm, beats, static_cast<long>(out.size()))) expected.push_back(t.frame + 1);
    EXPECT_EQ(onsets, expected);
}

TEST(PatternLength, HitsPastAShortenedEndAreKeptSilentAndPlayAgainWhenLengthened) {
    auto e = quietEngine();
    // Kick on step 4 (tick 96) and snare on step 20 (tick 480). A 16-step length of 384 ticks
    // leaves the snare past the end.
    fill(e.get(), 0, 32, {{4 * 24, Kick}, {20 * 24, Snare}});
    rb_set_pattern_length(e.get(), 0, 16);
    EXPECT_EQ(rb_event_count(e.get()), 2);
    EXPECT_EQ(rb_pattern_events_past_end(e.get(), 0), 1);
    rb_toggle_play(e.get());
    // Three passes of 384 ticks play the kick three times, while the snare stays stored and
    // silent.
    render(e.get(), framesFor(384 * 3));
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 3);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 0);
    rb_set_pattern_length(e.get(), 0, 32);
    EXPECT_EQ(rb_pattern_events_past_end(e.get(), 0), 0);
    // One 768-tick pass from near the start of a pass reaches tick 480, and the 10 extra frames
    // absorb the rounding.
    render(e.get(), framesFor(768) + 10);
    EXPECT_EQ(rb_hit_count(e.get(), Snare), 1);
}

TEST(PatternLength, ShorteningThePlayingPatternBehindThePlayHeadWrapsIt) {
    auto e = quietEngine();
    rb_toggle_play(e.get());
    std::vector<float> block(64);
    while (rb_position(e.get()) < 600.0) rb_render(e.get(), block.data(), nullptr, 16);
    const double at = rb_position(e.get());
    rb_set_pattern_length(e.get(), 0, 8);
    // Shortening the pattern to 8 steps (192 ticks) behind the play head wraps the position.
    // Example: 600.3 becomes 24.3.
    EXPECT_DOUBLE_EQ(rb_position(e.get()), std::fmod(at, 192.0));
}

TEST(PatternLength, AnOddLengthsUnpairedLastSixteenthPlaysStraightUnderSwing) {
    // 23 steps: the last sixteenth (tick 528) starts an eighth the pattern
    // ends inside; a hit recorded off the grid at 540 plays at 540, inside.
    auto e = quietEngine();
    // 23 steps make 552 ticks.
    fill(e.get(), 0, 23, {{24, Kick}, {540, Snare}});
    rb_set_swing(e.get(), 75.0f);
    rb_toggle_play(e.get());
    const long frames = framesFor(552 * 2);
    const auto found = watchTriggers(e.get(), frames);
    // At swing 75 the off sixteenth on tick 24 is expected at 36, three quarters of the 48-tick
    // eighth. The snare on 540 sits inside the last sixteenth, which has no partner in the
    // pattern, so it keeps its tick.
    const std::vector<Pass> passes(3, Pass{552, {{36, Kick}, {540, Snare}}});
    EXPECT_EQ(found, expectedTriggers(kRate, kBpm, passes, frames));
}

TEST(PatternLength, QuantizedRecordingRoundsOntoTheShortEndAsTheNextPassStart) {
    auto e = quietEngine();
    rb_set_pattern_length(e.get(), 0, 6);  // 144 ticks
    rb_toggle_record(e.get());
    std::vector<float> block(64);
    while (rb_position(e.get()) < 140.0) rb_render(e.get(), block.data(), nullptr, 1);
    rb_hit(e.get(), Clap, 100);
    int tick = -1;
    ASSERT_EQ(rb_event_at(e.get(), 0, &tick, nullptr, nullptr), 1);
    // The hit rounds to step 6, which is the pattern's end, and is stored as tick 0 of the pattern
    // instead.
    EXPECT_EQ(tick, 0);
    // Heard live once; the next pass's start does not play it again, the one after does.
    render(e.get(), framesFor(144) + 5);
    EXPECT_EQ(rb_hit_count(e.get(), Clap), 1);
    render(e.get(), framesFor(144));
    EXPECT_EQ(rb_hit_count(e.get(), Clap), 2);
}

TEST(PatternSwitch, AHitRoundedOntoTheSeamWhileRecordingGoesToTheNextPatternAndIsHeardOnce) {
    auto e = quietEngine();
    // Pattern 4 is 8 steps (192 ticks) with a kick on tick 96. It is queued while pattern 0
    // records.
    fill(e.get(), 4, 8, {{96, Kick}});
    rb_toggle_record(e.get());
    rb_select_pattern(e.get(), 4, 0);
    std::vector<float> block(64);
    while (rb_position(e.get()) < 765.0) rb_render(e.get(), block.data(), nullptr, 1);
    rb_hit(e.get(), Clap, 100);  // rounds onto 768: the seam
    EXPECT_EQ(rb_event_count(e.get()), 0) << "not into the pattern that is ending";
    // The clap landed on tick 0 of the queued pattern 4, beside its kick.
    EXPECT_EQ(rb_pattern_event_count(e.get(), 4), 2);
    // After one 192-tick pass, pattern 4 is playing. Its tick 0 did not replay the clap that was
    // heard live, and its kick has sounded once.
    render(e.get(), framesFor(192));
    EXPECT_EQ(rb_pattern(e.get()), 4);
    EXPECT_EQ(rb_hit_count(e.get(), Clap), 1);
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 1);
    // A second pass sounds the recorded clap.
    render(e.get(), framesFor(192));
    EXPECT_EQ(rb_hit_count(e.get(), Clap), 2);
}

// ---- the song ----

TEST(Song, PlaysTheChainInOrderWithItsRepeatsAndWrapsToItsStart) {
    auto e = quietEngine();
    fill(e.get(), 0, 8, {{0, Kick}});
    fill(e.get(), 1, 4, {{0, Snare}, {48, ClHat}});
    fill(e.get(), 2, 12, {{0, Clap}});
    // rb_chain_insert takes a position in the chain, a pattern and a repeat count. The chain here
    // is pattern 0 (192 ticks) twice, pattern 1 (96) once and pattern 2 (288) three times, for
    // 1344 ticks.
    rb_chain_insert(e.get(), 0, 0, 2);
    rb_chain_insert(e.get(), 1, 1, 1);
    rb_chain_insert(e.get(), 2, 2, 3);
    EXPECT_EQ(rb_chain_ticks(e.get()), 192.0 * 2 + 96 + 288 * 3);
    rb_set_song(e.get(), 1);
    // Selecting a pattern turns song mode off, as the end of this test checks, so song mode is set
    // again before play.
    rb_select_pattern(e.get(), 0, 0);
    rb_set_song(e.get(), 1);
    rb_toggle_play(e.get());

    // The nine passes are the whole chain in order, followed by a wrap back to its start for its
    // first three passes.
    const std::vector<Pass> song = {{192, {{0, Kick}}},  {192, {{0, Kick}}},  {96, {{0, Snare}, {48, ClHat}}},
                                    {288, {{0, Clap}}},  {288, {{0, Clap}}},  {288, {{0, Clap}}},
                                    {192, {{0, Kick}}},  {192, {{0, Kick}}},  {96, {{0, Snare}, {48, ClHat}}}};
    // Frames for exactly those nine passes: 768 + 192 + 864 = 1824 ticks.
    const long frames = framesFor(192 * 4 + 96 * 2 + 288 * 3);
    struct Where {
        long frame;
        int entry, repeat;
    };
    std::vector<Where> seen;
    const auto found = watchTriggers(e.get(), frames, [&](long f) {
        // A new row is recorded only when the entry or the repeat changes, so seen lists each pass
        // once in the order it began.
        if (seen.empty() || seen.back().entry != rb_song_entry(e.get()) || seen.back().repeat != rb_song_repeat(e.get()))
            seen.push_back({f, rb_song_entry(e.get()), rb_song_repeat(e.get())});
    });
    EXPECT_EQ(found, expectedTriggers(kRate, kBpm, song, frames));
    std::vector<std::pair<int, int>> order;
    for (const auto& w : seen) order.push_back({w.entry, w.repeat});
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 0}, {0, 1}, {1, 0}};
    EXPECT_EQ(order, expected);

    // Choosing a pattern ends song mode; the chain stays.
    rb_select_pattern(e.get(), 2, 0);
    EXPECT_EQ(rb_song(e.get()), 0);
    EXPECT_EQ(rb_chain_length(e.get()), 3);
}

TEST(Song, ChainEditsAreClampedAndKeepTheEntryPlaying) {
    auto e = make();
    // Out-of-range values are clamped. Position 99 becomes the end, pattern 99 becomes 15 and 0
    // repeats become 1. The next call turns position -5 into the start, pattern -1 into 0 and 1000
    // repeats into 99.
    rb_chain_insert(e.get(), 99, 99, 0);      // at the end, pattern 15, once
    rb_chain_insert(e.get(), -5, -1, 1000);   // at the start, pattern 0, 99 times
    rb_chain_insert(e.get(), 1, 7, 4);
    int p = -1, r = -1;
    std::vector<std::pair<int, int>> chain;
    for (int i = 0; rb_chain_entry(e.get(), i, &p, &r); ++i) chain.push_back({p, r});
    EXPECT_EQ(chain, (std::vector<std::pair<int, int>>{{0, 99}, {7, 4}, {15, 1}}));
    // Moving entry 0 to the last place gives {7,4},{15,1},{0,99}. Setting 0 repeats then clamps
    // entry 0 to 1, and removing entry 1 drops pattern 15.
    rb_chain_move(e.get(), 0, 2);
    rb_chain_set_repeats(e.get(), 0, 0);
    rb_chain_remove(e.get(), 1);
    // Removing an entry past the end, or moving to a place past the end, leaves the chain as it
    // was.
    rb_chain_remove(e.get(), 5);
    rb_chain_move(e.get(), 0, 9);
    chain.clear();
    for (int i = 0; rb_chain_entry(e.get(), i, &p, &r); ++i) chain.push_back({p, r});
    EXPECT_EQ(chain, (std::vector<std::pair<int, int>>{{7, 1}, {0, 99}}));
    EXPECT_EQ(rb_chain_entry(e.get(), 2, &p, &r), 0);

    // Inserting 300 times stops at RB_CHAIN_MAX entries.
    for (int i = 0; i < 300; ++i) rb_chain_insert(e.get(), i, i % 16, 1);
    EXPECT_EQ(rb_chain_length(e.get()), RB_CHAIN_MAX);
}

TEST(Song, AnEmptyPatternInTheChainPlaysItsSilenceAndAnEmptyChainLoopsTheCurrentPattern) {
    auto e = quietEngine();
    fill(e.get(), 0, 4, {{0, Kick}});
    rb_chain_insert(e.get(), 0, 0, 1);
    // Pattern 9 was never written, so it plays 768 silent ticks between two four-step kick passes.
    rb_chain_insert(e.get(), 1, 9, 1);  // empty, 32 steps
    rb_set_song(e.get(), 1);
    rb_toggle_play(e.get());
    // 96 + 768 + 96 ticks reach the kick that opens the chain's second round, which makes two
    // kicks.
    render(e.get(), framesFor(96 + 768 + 96) + 5);
    EXPECT_EQ(rb_hit_count(e.get(), Kick), 2);
    rb_toggle_play(e.get());

    auto f = quietEngine();
    fill(f.get(), 0, 4, {{0, Kick}});
    // With song mode on but an empty chain, the current four-step pattern loops. Kicks fall on
    // ticks 0, 96, 192 and 288, which makes four.
    rb_set_song(f.get(), 1);
    rb_toggle_play(f.get());
    render(f.get(), framesFor(96 * 3) + 5);
    EXPECT_EQ(rb_hit_count(f.get(), Kick), 4);
}

// A host's timeline: the chain laid on it from zero, block by block.
struct HostRun {
    // ppq is the host's position in quarters, and frame counts the host frames played so far.
    // found collects triggers against those frames.
    rb_engine* e;
    double rate, bpm;
    int block;
    double ppq = 0.0;
    long frame = 0;
    std::vector<Trigger> found;
    std::vector<float> scratch = std::vector<float>(4096);

    // Plays `frames` from quarter `from`, looping back to `loopFrom` on reaching `loopTo` (when given).
    void play(double from, long frames, double loopFrom = -1, double loopTo = -1) {
        ppq = from;
        // Quarters per frame. At 120 bpm and 8000 Hz this is 0.00025, so 4000 frames make one
        // quarter.
        const double perFrame = bpm / 60.0 / rate;
        for (long done = 0; done < frames;) {
            int n = static_cast<int>(std::min<long>(block, frames - done));
            if (loopTo > 0) {
                // Hosts end a block at the loop's end.
                const double left = (loopTo - ppq) / perFrame;
                // The block is cut to the frames left before loopTo, rounded up and never below 1.
                // The small epsilon stops an exact fit from rounding up one frame too many.
                if (left < n) n = std::max(1, static_cast<int>(std::ceil(left - 1e-9)));
            }
            // Each block starts with a sync giving the host's position, so the engine relocates
            // whenever the host's position jumps, as at a loop wrap.
            rb_host_sync(e, 1, ppq, bpm);
            const auto before = hitCounts(e);
            for (int f = 0; f < n; ++f) {
                const auto b = hitCounts(e);
                rb_render(e, scratch.data(), nullptr, 1);
                const auto a = hitCounts(e);
                for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
                    for (int k = b[i]; k < a[i]; ++k) found.push_back({frame + f, i});
            }
            (void)before;
            frame += n;
            done += n;
            ppq += n * perFrame;
            // Passing loopTo wraps ppq back to loopFrom and carries the overshoot.
            if (loopTo > 0 && ppq >= loopTo - 1e-9) ppq = loopFrom + (ppq - loopTo);
        }
    }
};

TEST(Song, AHostRelocationLandsOnTheRightEntryPassAndStep) {
    struct Case {
        double quarters;
        int entry, repeat;
        double position;
    };
    // Chain: pattern 0 (8 steps, 192 ticks) twice, pattern 1 (4 steps) once,
    // pattern 2 (32 steps) once: 4 + 1 + 8 = 13 quarters a song.
    const Case cases[] = {
        {0.0, 0, 0, 0.0},   {1.0, 0, 0, 96.0},  {2.5, 0, 1, 48.0},
        {4.0, 1, 0, 0.0},   {4.75, 1, 0, 72.0}, {7.0, 2, 0, 192.0},
        {13.0, 0, 0, 0.0},  {15.25, 0, 1, 24.0}, {-1.0, 2, 0, 672.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quarters);
        auto e = quietEngine();
        // The patterns are emptied and given their lengths. Pattern 2 keeps its fresh 32 steps.
        fill(e.get(), 0, 8, {});
        fill(e.get(), 1, 4, {});
        rb_chain_insert(e.get(), 0, 0, 2);
        rb_chain_insert(e.get(), 1, 1, 1);
        rb_chain_insert(e.get(), 2, 2, 1);
        rb_set_song(e.get(), 1);
        rb_host_sync(e.get(), 1, c.quarters, 120.0);
        EXPECT_EQ(rb_song_entry(e.get()), c.entry);
        EXPECT_EQ(rb_song_repeat(e.get()), c.repeat);
        // Entries 0, 1 and 2 hold patterns 0, 1 and 2, so the current pattern equals the entry
        // index.
        EXPECT_EQ(rb_pattern(e.get()), c.entry == 0 ? 0 : (c.entry == 1 ? 1 : 2));
        EXPECT_NEAR(rb_position(e.get()), c.position, 1e-9);
        // And from the middle of a run that was elsewhere.
        rb_host_sync(e.get(), 1, c.quarters + 5.5, 120.0);
        rb_host_sync(e.get(), 1, c.quarters, 120.0);
        EXPECT_EQ(rb_song_entry(e.get()), c.entry);
        EXPECT_NEAR(rb_position(e.get()), c.position, 1e-9);
    }
}

TEST(Song, ADawLoopAcrossTwoEntriesPlaysEveryHitOnceAPassOnItsSample) {
    // Entries: pattern 0 (8 steps) once, pattern 1 (6 steps) once; the DAW
    // loops from quarter 1 (in the first) to quarter 3.5 (in the second).
    auto e = quietEngine();
    // Pattern 0 is 8 steps (2 quarters) and pattern 1 is 6 steps (1.5 quarters), so the song's
    // quarter 2 is pattern 1's tick 0.
    fill(e.get(), 0, 8, {{0, Kick}, {96, Snare}, {180, ClHat}});
    fill(e.get(), 1, 6, {{0, Clap}, {24, Ride}, {143, OpHat}});
    rb_chain_insert(e.get(), 0, 0, 1);
    rb_chain_insert(e.get(), 1, 1, 1);
    rb_set_song(e.get(), 1);
    HostRun host{e.get(), kRate, 120.0, 128, 0.0, 0, {}, std::vector<float>(4096)};
    // The loop spans 2.5 quarters, which is 2.5 * 4000 = 10000 frames.
    const long cycle = static_cast<long>(2.5 * 60.0 / 120.0 * kRate);
    // Four cycles starting at quarter 1, so frame 0 is the loop start and every later cycle starts
    // 10000 frames further on.
    host.play(1.0, cycle * 4, 1.0, 3.5);
    // Every cycle: the snare (tick 96 of the first, quarter 1), the hat
    // (quarter 1.875), the clap (the second's 0, quarter 2), the ride
    // (quarter 2.25) and the open hat (quarter 2 + 143/96); the kick lies
    // before the range.
    std::vector<int> perInstrument(RB_INSTRUMENT_COUNT);
    for (const auto& t : host.found) ++perInstrument[t.inst];
    // Each instrument that has a hit inside the loop fires exactly four times, once a cycle. The
    // kick on quarter 0 and the unused instruments fire never.
    EXPECT_EQ(perInstrument, (std::vector<int>{0, 4, 4, 4, 0, 0, 0, 4, 0, 4}));
    // On their samples: where the host's quarter lies in the cycle.
    double quarter[RB_INSTRUMENT_COUNT] = {};
    quarter[Snare] = 1.0, quarter[ClHat] = 1.875, quarter[Clap] = 2.0, quarter[Ride] = 2.25;
    quarter[OpHat] = 2.0 + 143.0 / 96.0;
    // The expected frame within a cycle is the quarters past the loop start times 4000. Examples:
    // the hat on tick 180 (quarter 1.875) is at 3500, and the open hat near quarter 3.49 is at
    // about 9958. One frame of slack is allowed.
    for (const auto& t : host.found) EXPECT_NEAR(t.frame % cycle, (quarter[t.inst] - 1.0) * 4000.0, 1.0) << t;
}

TEST(Song, WithSongModeOffAPatternQueuedUnderAHostKeepsItsPlaceOnTheTimeline) {
    auto e = quietEngine();
    fill(e.get(), 0, 6, {{0, Kick}});
    fill(e.get(), 1, 32, {{0, Clap}, {96, Snare}});
    HostRun host{e.get(), kRate, 120.0, 128, 0.0, 0, {}, std::vector<float>(4096)};
    rb_select_pattern(e.get(), 0, 0);
    // Pattern 0, 6 steps long (144 ticks, 1.5 quarters), starts under the host at quarter 0.
    host.play(0.0, 64);
    // Playing with song mode off, so pattern 1 is queued until pattern 0 ends, at quarter 1.5.
    rb_select_pattern(e.get(), 1, 0);
    // Six more quarters, 24000 frames, from where the host has reached.
    host.play(host.ppq, static_cast<long>(6.0 * 60.0 / 120.0 * kRate));
    // The kick on quarter 0, the clap where pattern 1 took over (quarter
    // 1.5) and the snare a quarter after, never re-seated back to bar 1.
    const long quarter = static_cast<long>(60.0 / 120.0 * kRate);
    std::vector<long> claps, snares;
    for (const auto& t : host.found) {
        if (t.inst == Clap) claps.push_back(t.frame);
        if (t.inst == Snare) snares.push_back(t.frame);
    }
    ASSERT_FALSE(claps.empty());
    // The clap falls at frame 6000, where pattern 0 ended. The host's quarter 1.5 does not seat
    // pattern 1 at its own tick 144.
    EXPECT_EQ(claps[0], 3 * quarter / 2);
    ASSERT_FALSE(snares.empty());
    EXPECT_EQ(snares[0], 5 * quarter / 2);
}

// ---- the bank blob ----

TEST(BankBlob, SixteenFullPatternsTheChainAndSongModeRoundTrip) {
    auto e = make();
    for (int p = 0; p < RB_PATTERN_COUNT; ++p) {
        rb_select_pattern(e.get(), p, 0);
        // Each pattern is filled up to RB_MAX_EVENTS, on a parity rule over ticks 0..767 and all
        // instruments, with velocities from 1 to 127 that differ by tick, drum and pattern.
        for (int t = 0; t < 768 && rb_event_count(e.get()) < RB_MAX_EVENTS; ++t)
            for (int i = 0; i < RB_INSTRUMENT_COUNT && rb_event_count(e.get()) < RB_MAX_EVENTS; ++i)
                if ((t * 7 + i * 3 + p) % 2 == 0) rb_add_event(e.get(), t, i, 1 + (t + i + p) % 127);
        // The lengths spread over 1..32. Example: pattern 7 gets 1 + 35 % 32 = 4 steps.
        rb_set_pattern_length(e.get(), p, 1 + (p * 5) % 32);
    }
    // The chain is filled to its maximum with varied patterns and repeats from 1 to 99.
    for (int i = 0; i < RB_CHAIN_MAX; ++i) rb_chain_insert(e.get(), i, (i * 3) % 16, 1 + i % 99);
    rb_select_pattern(e.get(), 6, 0);
    // Turned on while stopped, song mode makes the chain's first pattern current, so the bank
    // records it as current rather than 6.
    rb_set_song(e.get(), 1);
    const auto bank = bankOf(e.get());
    EXPECT_EQ(rb_check_bank(bank.data(), bank.size()), 1);

    auto f = make();
    ASSERT_EQ(rb_load_bank(f.get(), bank.data(), bank.size()), 1);
    // Saving the loaded bank again must give the same bytes, and the current pattern's blob must
    // also match.
    EXPECT_EQ(bankOf(f.get()), bank);
    EXPECT_EQ(rb_song(f.get()), 1);
    EXPECT_EQ(rb_pattern(f.get()), rb_pattern(e.get()));
    std::vector<uint8_t> a(RB_PATTERN_MAX_BYTES), b(RB_PATTERN_MAX_BYTES);
    a.resize(rb_save(e.get(), a.data(), a.size()));
    b.resize(rb_save(f.get(), b.data(), b.size()));
    EXPECT_EQ(a, b);
}

TEST(BankBlob, DamagedBanksAreRefusedAndLeaveTheEngineAsItWas) {
    auto e = quietEngine();
    fill(e.get(), 1, 8, {{0, Kick}, {24, Snare}});
    rb_chain_insert(e.get(), 0, 1, 2);
    const auto good = bankOf(e.get());
    // Offsets follow the layout: the 10-byte start, 16 length bytes and 16 two-byte event counts
    // make the header. The chain's single entry is two bytes (pattern, repeats), and each event is
    // four bytes: two tick bytes, low first, then instrument, then velocity.
    const size_t events = RB_BANK_HEADER_BYTES + 2;  // pattern 1's two events follow the chain
    struct Damage {
        const char* what;
        size_t at;
        // Each damage either overwrites one byte, cuts the blob, or appends a byte.
        int value;  // -1: cut the blob there; -2: add a byte
    };
    const Damage damages[] = {
        {"magic", 0, 'X'},           {"version", 4, 2},           {"unknown flag", 5, 2},
        {"current pattern", 6, 16},  {"chain count", 8, 2},       {"length 0", 11, 0},
        {"length 33", 11, 33},       {"count", 28, 3},            {"count above 4096", 29, 0x20},
        {"chain pattern", 58, 16},   {"chain repeats 0", 59, 0},  {"chain repeats 100", 59, 100},
        {"tick 768", events + 1, 3}, {"out of order", events, 100}, {"instrument", events + 2, 10},
        {"velocity 0", events + 3, 0}, {"same tick and drum", events + 6, Kick},
        {"truncated", good.size() - 1, -1}, {"header only", 20, -1}, {"a byte after", 0, -2},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        auto bytes = good;
        if (d.value == -1)
            bytes.resize(d.at);
        else if (d.value == -2)
            bytes.push_back(0);
        else
            bytes[d.at] = static_cast<uint8_t>(d.value);
        // For the duplicate, the first event's two tick bytes are copied onto the second event,
        // whose instrument was set to kick, so the two events are identical in tick and drum.
        if (std::string(d.what) == "same tick and drum") bytes[events + 4] = bytes[events], bytes[events + 5] = bytes[events + 1];
        EXPECT_EQ(rb_check_bank(bytes.data(), bytes.size()), 0);
        const auto revision = rb_bank_revision(e.get());
        EXPECT_EQ(rb_load_bank(e.get(), bytes.data(), bytes.size()), 0);
        // A refused load leaves both the bank revision and every bank byte unchanged.
        EXPECT_EQ(rb_bank_revision(e.get()), revision);
        EXPECT_EQ(bankOf(e.get()), good);
    }
    EXPECT_EQ(rb_check_bank(nullptr, 100), 0);
    // The good bank still loads after all the refusals.
    EXPECT_EQ(rb_load_bank(e.get(), good.data(), good.size()), 1);
}

TEST(BankBlob, ThePatternBlobStaysAsItWasAndTheRevisionsKeepApart) {
    auto e = quietEngine();
    rb_toggle_step(e.get(), Kick, 0);
    const auto revision = rb_revision(e.get());
    const auto bank = rb_bank_revision(e.get());
    // These edits touch another pattern's length, the chain and a copy into pattern 5. None of
    // them changes pattern 0's blob, so only the bank revision moves.
    rb_set_pattern_length(e.get(), 3, 5);
    rb_chain_insert(e.get(), 0, 3, 1);
    rb_copy_pattern(e.get(), 0, 5);
    EXPECT_EQ(rb_revision(e.get()), revision) << "nothing of the current pattern changed";
    EXPECT_GT(rb_bank_revision(e.get()), bank);
    rb_set_song(e.get(), 1);  // stopped: the chain's first pattern becomes current
    EXPECT_EQ(rb_pattern(e.get()), 3);
    // The pattern revision follows the blob rb_save would write, so changing which pattern is
    // current changes it.
    EXPECT_NE(rb_revision(e.get()), revision) << "rb_save now writes another pattern";
}

TEST(RealTimeSafety, SwitchingSeamsTheSongAndTheBankNeverAllocate) {
    auto e = make(48000.0);
    fill(e.get(), 0, 5, {{0, Kick}});
    fill(e.get(), 1, 3, {{0, Clap}});
    const auto bank = bankOf(e.get());
    // The buffers are allocated before the counting scope opens, so only the engine's own calls
    // are measured.
    std::vector<float> left(256), right(256);
    std::vector<uint8_t> saved(RB_BANK_MAX_BYTES);
    long long allocations;
    {
        // Allocations and releases are counted only while this object lives. The total is
        // therefore read inside the block.
        const heap::ScopedCount count;
        rb_toggle_play(e.get());
        // The calls in this scope cover a queued switch while playing, an immediate one, chain
        // edits, song playback, a host relocation, bank save and load, and copy and clear.
        rb_select_pattern(e.get(), 1, 0);
        for (int i = 0; i < 200; ++i) rb_render(e.get(), left.data(), right.data(), 256);
        rb_select_pattern(e.get(), 0, 1);
        rb_chain_insert(e.get(), 0, 0, 2);
        rb_chain_insert(e.get(), 1, 1, 1);
        rb_chain_move(e.get(), 0, 1);
        rb_set_song(e.get(), 1);
        for (int i = 0; i < 200; ++i) rb_render(e.get(), left.data(), right.data(), 256);
        rb_host_sync(e.get(), 1, 7.25, 133.0);
        rb_render(e.get(), left.data(), right.data(), 256);
        rb_save_bank(e.get(), saved.data(), saved.size());
        rb_load_bank(e.get(), bank.data(), bank.size());
        rb_copy_pattern(e.get(), 0, 2);
        rb_clear_pattern(e.get(), 2);
        allocations = count.allocations() + count.releases();
    }
    EXPECT_EQ(allocations, 0);
}

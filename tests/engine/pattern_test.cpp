// Pattern blobs: the bytes written, and every acceptance and repair rule of
// reading.
#include "engine_test_support.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

using namespace rbtest;

namespace {

TEST(PatternSave, FreshEngineWritesThe11ByteHeader) {
    auto e = make();
    // Four magic bytes, then version 2 and tempo 100 as little-endian 16-bit values, the flags
    // byte 3 (metronome and quantize on) and a 16-bit record count of 0.
    const std::vector<uint8_t> expected = {'V', 'L', 'R', 'M', 2, 0, 100, 0, 3, 0, 0};
    EXPECT_EQ(saveBytes(e.get()), expected);
}

TEST(PatternSave, WritesFlagsTempoAndRecordsLittleEndian) {
    auto e = make();
    rb_set_bpm(e.get(), 240);
    rb_set_metronome(e.get(), 0);
    // Steps are 24 ticks apart, so step 31 is tick 31 * 24.
    rb_toggle_step(e.get(), Ride, 31);  // tick 744 = 0x02E8
    rb_toggle_step(e.get(), Kick, 0);
    // Each record is four bytes: tick low byte, tick high byte, instrument, velocity. Toggled
    // steps are written with velocity 127. The kick, toggled last, comes first because records are
    // written in tick order.
    const std::vector<uint8_t> expected = {'V', 'L', 'R', 'M', 2, 0, 240, 0, 2, 2, 0,
                                           0x00, 0x00, 0, 127, 0xE8, 0x02, 9, 127};
    EXPECT_EQ(saveBytes(e.get()), expected);
    // Flags byte 2 is quantize alone. Clearing quantize leaves 0, and turning the metronome on
    // then gives 1.
    rb_set_quantize(e.get(), 0);
    EXPECT_EQ(saveBytes(e.get())[8], 0);
    rb_set_metronome(e.get(), 1);
    EXPECT_EQ(saveBytes(e.get())[8], 1);
}

TEST(PatternSave, ShortOrMissingBufferOnlyReportsTheSize) {
    auto e = make();
    ASSERT_TRUE(load(e.get(), blobV2(100, 3, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}})));
    // 11 header bytes plus 4 per record gives 23.
    const size_t size = 11 + 4 * 3;
    EXPECT_EQ(rb_save(e.get(), nullptr, 0), size);
    EXPECT_EQ(rb_save(e.get(), nullptr, 100000), size);
    std::vector<uint8_t> buf(64, 0xAB);
    // A buffer one byte short gets nothing written at all, yet the call still returns the full
    // size.
    EXPECT_EQ(rb_save(e.get(), buf.data(), size - 1), size);
    for (uint8_t b : buf) ASSERT_EQ(b, 0xAB);
    EXPECT_EQ(rb_save(e.get(), buf.data(), 0), size);
    for (uint8_t b : buf) ASSERT_EQ(b, 0xAB);
    EXPECT_EQ(rb_save(e.get(), buf.data(), buf.size()), size);
    // A large enough buffer is written for exactly `size` bytes, and everything after stays at its
    // fill value.
    for (size_t i = size; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB) << "wrote past the blob at " << i;
    EXPECT_EQ(rb_save(e.get(), buf.data(), size), size);
}

TEST(PatternSave, FullStoreIsTheLargestBlob) {
    auto e = make();
    ASSERT_TRUE(load(e.get(), blobV2(100, 0, fullStore())));
    // 16395 = 11 + 4 * 4096, the most records a load keeps.
    EXPECT_EQ(rb_save(e.get(), nullptr, 0), 16395u);
    // Saving gives back the very bytes loaded, so fullStore is already in the order a save writes.
    EXPECT_EQ(saveBytes(e.get()), blobV2(100, 0, fullStore()));
}

// What a load leaves behind, or the untouched state when it is rejected.
struct LoadCase {
    // Case name, also used as the test name suffix.
    const char* name;
    std::vector<uint8_t> blob;
    // Whether rb_load should return 1.
    bool accepted;
    // Tempo, flags and events expected after the call. For a rejected blob these are the state
    // loaded beforehand.
    int tempo;
    int flags;
    std::vector<Ev> events;
};

// Every load starts from this engine state.
const std::vector<Ev> before = {{5, Kick, 9}, {700, Ride, 10}};
// Flags 1: metronome on, quantize off.
constexpr int beforeTempo = 123, beforeFlags = 1;

// Truncates a blob to n bytes; resize would pad with zeros if n were larger.
std::vector<uint8_t> cut(std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
}
std::vector<uint8_t> plus(std::vector<uint8_t> b, std::initializer_list<uint8_t> extra) {
    b.insert(b.end(), extra);
    return b;
}

std::vector<LoadCase> loadCases() {
    const std::vector<Ev> two = {{10, Snare, 50}, {20, Clap, 60}};
    std::vector<LoadCase> c;
    // Rejected cases expect the engine exactly as the `before` load left it.
    auto reject = [&](const char* n, std::vector<uint8_t> b) {
        c.push_back({n, std::move(b), false, beforeTempo, beforeFlags, before});
    };
    reject("Empty", {});
    // One byte short of the 11-byte header.
    reject("TenBytes", cut(header(2, 100, 3, 0), 10));
    reject("WrongMagic", [] { auto b = header(2, 100, 3, 0); b[3] = 'N'; return b; }());
    // The magic is compared case-sensitively.
    reject("LowerCaseMagic", [] { auto b = header(2, 100, 3, 0); std::memcpy(b.data(), "vlrm", 4); return b; }());
    reject("Version0", header(0, 100, 3, 0));
    reject("Version3", header(3, 100, 3, 0));
    // 0x0102 has low byte 2, a valid version on its own, so the high byte must be read too.
    reject("Version258", header(0x0102, 100, 3, 0));
    reject("Version65535", header(0xFFFF, 100, 3, 0));

    // An accepted blob replaces the loop, so a count of 0 leaves no events.
    c.push_back({"CountZeroEmptiesTheLoop", header(2, 100, 3, 0), true, 100, 3, {}});
    // A count of 5 with no record bytes is still accepted: the tempo and flags apply and no events
    // remain.
    c.push_back({"HeaderAloneWithCount5", header(2, 140, 2, 5), true, 140, 2, {}});
    // 11 + 8 + 3 bytes hold two whole records and three bytes of the third, which is dropped.
    c.push_back({"TruncatedThirdRecord", cut(blobV2(100, 3, {{10, Snare, 50}, {20, Clap, 60}, {30, Kick, 70}}), 11 + 8 + 3),
                 true, 100, 3, two});
    // Version 1 records have no velocity byte, so every event reads as 127. In the next case 11 +
    // 6 + 2 is two 3-byte records and part of a third.
    c.push_back({"Version1ReadsVelocity127", blobV1(90, 1, {{10, Snare, 0}, {767, Tom1, 0}}), true, 90, 1, {{10, Snare, 127}, {767, Tom1, 127}}});
    c.push_back({"Version1TruncatedRecord", cut(blobV1(90, 1, {{10, Snare, 0}, {11, Tom1, 0}, {12, Tom2, 0}}), 11 + 6 + 2), true, 90, 1, {{10, Snare, 127}, {11, Tom1, 127}}});
    // A tempo outside 40 to 240 is skipped on its own: the old tempo 123 stays while the flags and
    // events still load.
    c.push_back({"Tempo39IsIgnored", blobV2(39, 3, two), true, beforeTempo, 3, two});
    c.push_back({"Tempo241IsIgnored", blobV2(241, 3, two), true, beforeTempo, 3, two});
    c.push_back({"Tempo0IsIgnored", blobV2(0, 3, two), true, beforeTempo, 3, two});
    c.push_back({"Tempo65535IsIgnored", blobV2(65535, 3, two), true, beforeTempo, 3, two});
    c.push_back({"Tempo300IsIgnored", blobV2(300, 3, two), true, beforeTempo, 3, two});
    c.push_back({"Tempo40", blobV2(40, 3, two), true, 40, 3, two});
    c.push_back({"Tempo240", blobV2(240, 3, two), true, 240, 3, two});
    // Only the two low flag bits are read, so 0xFC gives 0 and 0xFD gives 1.
    c.push_back({"FlagsHighBitsIgnored", blobV2(100, 0xFC, two), true, 100, 0, two});
    c.push_back({"FlagsMetronomeOnly", blobV2(100, 0xFD, two), true, 100, 1, two});
    c.push_back({"FlagsQuantizeOnly", blobV2(100, 0x02, two), true, 100, 2, two});
    // Ticks 768 and 65535 lie beyond 0 to 767 and instruments 10 and 255 beyond 0 to 9. Those
    // records are dropped and the rest are kept in tick order.
    c.push_back({"InvalidRecordsSkipped",
                 blobV2(100, 3, {{768, Kick, 1}, {10, Snare, 50}, {5, 10, 1}, {65535, 1, 1}, {6, 255, 1}, {20, Clap, 60}}),
                 true, 100, 3, two});
    c.push_back({"Tick767AndInstrument9Kept", blobV2(100, 3, {{767, Ride, 1}}), true, 100, 3, {{767, Ride, 1}}});
    c.push_back({"VelocityZeroReadsAs127", blobV2(100, 3, {{10, Snare, 0}}), true, 100, 3, {{10, Snare, 127}}});
    c.push_back({"HighVelocitiesKept", blobV2(100, 3, {{10, Snare, 200}, {11, Snare, 255}, {12, Snare, 128}}), true, 100, 3, {{10, Snare, 200}, {11, Snare, 255}, {12, Snare, 128}}});
    // For the same tick and instrument, the first velocity, 50, wins.
    c.push_back({"DuplicateKeepsTheFirst", blobV2(100, 3, {{10, Snare, 50}, {10, Snare, 99}, {20, Clap, 60}}), true, 100,
                 3, two});
    c.push_back({"TrailingBytesIgnored", plus(blobV2(100, 3, two), {1, 2, 3, 4, 5, 6, 7}), true, 100, 3, two});
    c.push_back({"UnsortedRecordsAreSorted", blobV2(100, 3, {{20, Clap, 60}, {10, Snare, 50}}), true, 100, 3, two});
    // The header counts 1 but the 19 bytes hold two records, so only the first is read and the
    // second is left as extra bytes.
    c.push_back({"CountSmallerThanRecords", cut(plus(header(2, 100, 3, 1), {10, 0, 1, 50, 20, 0, 7, 60}), 19), true, 100, 3, {{10, Snare, 50}}});
    return c;
}

class PatternLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PatternLoad, AcceptsOrRepairsOrRejectsUnchanged) {
    const LoadCase& c = GetParam();
    auto e = make();
    // Every case starts from tempo 123, flags 1 and the two `before` events.
    ASSERT_TRUE(load(e.get(), blobV2(beforeTempo, beforeFlags, before)));
    const uint32_t rev = rb_revision(e.get());
    // rb_load returns 1 for an accepted blob and 0 for a rejected one.
    EXPECT_EQ(rb_load(e.get(), c.blob.data(), c.blob.size()), c.accepted ? 1 : 0);
    const Saved s = saved(e.get());
    EXPECT_EQ(s.tempo, c.tempo);
    EXPECT_EQ(rb_bpm(e.get()), c.tempo);
    EXPECT_EQ(s.flags, c.flags);
    // Bit 0 of the flags is the metronome and bit 1 is quantize.
    EXPECT_EQ(rb_metronome(e.get()), c.flags & 1);
    EXPECT_EQ(rb_quantize(e.get()), (c.flags >> 1) & 1);
    EXPECT_EQ(s.events, c.events);
    EXPECT_EQ(rb_event_count(e.get()), static_cast<int>(c.events.size()));
    // One revision per inserted event and one for the load itself.
    EXPECT_EQ(rb_revision(e.get()) - rev, c.accepted ? c.events.size() + 1 : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatternLoad, ::testing::ValuesIn(loadCases()),
                         [](const ::testing::TestParamInfo<LoadCase>& p) { return std::string(p.param.name); });

// rb_check_pattern tells, without an engine, what a load would do with the
// same bytes: every case of the load table, judged.
rb_pattern_status expectedStatus(const std::string& name) {
    // Accepted cases not listed here, including an out-of-range tempo and ignored flag bits, are
    // COMPLETE. TRUNCATED marks data shorter than the count promises; DAMAGED marks records
    // dropped or changed, or bytes beyond the counted records.
    static const std::map<std::string, rb_pattern_status> repaired = {
        {"TruncatedThirdRecord", RB_PATTERN_TRUNCATED},
        {"Version1TruncatedRecord", RB_PATTERN_TRUNCATED},
        {"HeaderAloneWithCount5", RB_PATTERN_TRUNCATED},
        {"InvalidRecordsSkipped", RB_PATTERN_DAMAGED},
        {"VelocityZeroReadsAs127", RB_PATTERN_DAMAGED},
        {"DuplicateKeepsTheFirst", RB_PATTERN_DAMAGED},
        {"TrailingBytesIgnored", RB_PATTERN_DAMAGED},
        {"CountSmallerThanRecords", RB_PATTERN_DAMAGED},
    };
    const auto found = repaired.find(name);
    return found != repaired.end() ? found->second : RB_PATTERN_COMPLETE;
}

TEST_P(PatternLoad, CheckTellsWhatTheLoadDoes) {
    const LoadCase& c = GetParam();
    // Every blob that rb_load rejects is FOREIGN.
    const rb_pattern_status expected = c.accepted ? expectedStatus(c.name) : RB_PATTERN_FOREIGN;
    EXPECT_EQ(rb_check_pattern(c.blob.data(), c.blob.size()), expected);
}

TEST(PatternCheck, EverythingAnEngineWritesIsComplete) {
    auto e = make(8000.0);
    // A version 1 blob, once loaded and saved again, checks COMPLETE as well.
    for (const auto& blob : {saveBytes(e.get()), blobV2(100, 0, fullStore()), blobV1(90, 1, {{10, Snare, 0}})}) {
        ASSERT_TRUE(load(e.get(), blob));
        const auto written = saveBytes(e.get());
        EXPECT_EQ(rb_check_pattern(written.data(), written.size()), RB_PATTERN_COMPLETE);
    }
    // Null data is FOREIGN even with a nonzero size.
    EXPECT_EQ(rb_check_pattern(nullptr, 11), RB_PATTERN_FOREIGN);
}

TEST(PatternCheck, CountAbove4096IsDamagedAndEachMissingByteTruncates) {
    std::vector<Ev> evs;
    // 4097 distinct events, ticks 0 to 767 over instruments 0 to 5: one more than a load keeps.
    for (int i = 0; i < 4097; ++i) evs.push_back({i % 768, i / 768, 1});
    const auto tooMany = blobV2(100, 3, evs);
    EXPECT_EQ(rb_check_pattern(tooMany.data(), tooMany.size()), RB_PATTERN_DAMAGED);
    const auto full = blobV2(100, 3, fullStore());
    // Cuts at 11, 1008, 2005 and so on each lose part of the records and are all TRUNCATED, as is
    // a cut one byte short.
    for (size_t n = 11; n < full.size(); n += 997)
        EXPECT_EQ(rb_check_pattern(full.data(), n), RB_PATTERN_TRUNCATED) << n << " bytes";
    EXPECT_EQ(rb_check_pattern(full.data(), full.size() - 1), RB_PATTERN_TRUNCATED);
}

TEST(PatternLoad, MissingDataIsRejected) {
    auto e = make();
    const auto valid = header(2, 100, 3, 0);
    // Null data or a zero size is rejected, and the revision counter stays at 0.
    EXPECT_EQ(rb_load(e.get(), nullptr, 0), 0);
    EXPECT_EQ(rb_load(e.get(), nullptr, valid.size()), 0);
    EXPECT_EQ(rb_load(e.get(), valid.data(), 0), 0);
    EXPECT_EQ(rb_revision(e.get()), 0u);
}

TEST(PatternLoad, ReadsAtMost4096Records) {
    std::vector<Ev> evs;
    // 5000 distinct events. Only the first 4096 in blob order are read, then sorted by tick with
    // ties kept in blob order, hence the stable sort below.
    for (int i = 0; i < 5000; ++i) evs.push_back({i % 768, i / 768, 1 + i % 127});
    auto e = make();
    ASSERT_TRUE(load(e.get(), blobV2(100, 3, evs)));
    EXPECT_EQ(rb_event_count(e.get()), 4096);
    evs.resize(4096);
    std::stable_sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) { return a.tick < b.tick; });
    EXPECT_EQ(saved(e.get()).events, evs);
}

TEST(PatternLoad, CountBeyond4096IsCappedEvenWhenRecordsAreDropped) {
    // 4096 duplicates of one event, then valid records that lie beyond the cap.
    std::vector<Ev> evs(4096, Ev{1, Kick, 1});
    // This 4097th record lies beyond the cap, so it is not read even though the duplicates left
    // room for it.
    evs.push_back({2, Kick, 1});
    auto e = make();
    ASSERT_TRUE(load(e.get(), blobV2(100, 3, evs)));
    // The 4096 duplicates collapse to one event.
    EXPECT_EQ(saved(e.get()).events, (std::vector<Ev>{{1, Kick, 1}}));
}

TEST(PatternRoundTrip, EventsTempoAndFlagsSurviveSaveAndLoad) {
    auto a = make();
    ASSERT_TRUE(load(a.get(), blobV2(77, 2, {{0, Kick, 200}, {0, Snare, 1}, {383, Tom2, 127}, {767, Ride, 64}})));
    const auto blob = saveBytes(a.get());
    // A different sample rate does not change the saved bytes.
    auto b = make(96000.0);
    ASSERT_TRUE(load(b.get(), blob));
    EXPECT_EQ(saveBytes(b.get()), blob);
    EXPECT_EQ(rb_bpm(b.get()), 77);
    EXPECT_EQ(rb_metronome(b.get()), 0);
    // Flags 2 reload as metronome off and quantize on.
    EXPECT_EQ(rb_quantize(b.get()), 1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rb_step_mask(b.get(), i), rb_step_mask(a.get(), i));
}

// Pass tags are not saved: a hit that is skipped once where it was played live
// plays there after it went through a save and a load.
TEST(PatternRoundTrip, LoadedEventsCarryNoPassTags) {
    for (bool reload : {false, true}) {
        auto e = make(8000.0);
        rb_set_metronome(e.get(), 0);
        rb_toggle_record(e.get());
        // A host position of 110 / 96 quarter notes is tick 110.
        rb_host_sync(e.get(), 1, 110.0 / 96.0, 0.0);
        rb_hit(e.get(), Kick, 100);  // stored at 120, skipped once in this pass
        if (reload) {
            ASSERT_TRUE(load(e.get(), saveBytes(e.get())));
        }
        while (rb_position(e.get()) < 130.0) render(e.get(), 1);
        // After a reload the kick at 120 carries no pass tag and plays in this same pass, so it
        // counts 2 hits instead of 1.
        EXPECT_EQ(rb_hit_count(e.get(), Kick), reload ? 2 : 1);
    }
}

TEST(PatternLoad, LeavesTransportVolumeAndSoundingVoicesAlone) {
    const double fs = 44100.0;
    auto e = make(fs);
    // The expected mix below is scaled by the same 0.5.
    rb_set_volume(e.get(), 0.5f);
    rb_set_metronome(e.get(), 0);
    rb_toggle_record(e.get());
    rb_hit(e.get(), Crash, 127);
    auto out = render(e.get(), 1000);
    const double pos = rb_position(e.get());
    // Loading during recording: the transport, arming, position and volume carry on, and the crash
    // keeps ringing.
    ASSERT_TRUE(load(e.get(), blobV2(100, 0, {{0, Kick, 127}})));
    EXPECT_EQ(rb_playing(e.get()), 1);
    EXPECT_EQ(rb_recording(e.get()), 1);
    EXPECT_EQ(rb_position(e.get()), pos);
    const auto more = render(e.get(), 1000);
    out.insert(out.end(), more.begin(), more.end());
    // Only the crash sounds over all 2000 samples, since the loaded tick-0 kick is already behind
    // the position.
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(fs), {{Crash, 1.0f, 0}}, 2000, 0.5f), 2e-5f));
}

TEST(PatternLoad, WhilePlayingTheLoopGoesOnWithTheNewEvents) {
    auto e = make(8000.0);
    rb_set_bpm(e.get(), 240);
    rb_host_sync(e.get(), 1, 2.0, 0.0);  // tick 192
    // The position is already past tick 192 when the blob loads.
    render(e.get(), 10);
    ASSERT_TRUE(load(e.get(), blobV2(240, 0, {{100, Snare, 1}, {192, Kick, 1}, {300, Clap, 1}})));
    while (rb_position(e.get()) < 400.0) render(e.get(), 1);
    // Only the clap on 300 is ahead of the position; the snare on 100 and the kick on 192 are
    // behind it.
    EXPECT_EQ(hitCounts(e.get()), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
    // Renders until the position drops, which marks the wrap.
    for (double last = -1.0; rb_position(e.get()) >= last;) {  // through the wrap
        last = rb_position(e.get());
        render(e.get(), 1);
    }
    while (rb_position(e.get()) < 400.0) render(e.get(), 1);
    // Up to tick 400 of the next pass all three events play, and the clap has now sounded twice.
    EXPECT_EQ(hitCounts(e.get()), (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 2, 0, 0}));
}

}  // namespace

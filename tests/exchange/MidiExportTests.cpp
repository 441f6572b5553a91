// Loop to MIDI file: what the framework's own reader finds in the file, and
// loops that come back identical through export and import.
#include "ExchangeTestSupport.h"

using namespace rombel_test;

namespace
{
// One event of a track as the framework reads it back.
struct Read
{
    int tick;
    juce::String what;

    bool operator== (const Read& o) const { return tick == o.tick && what == o.what; }
};

std::ostream& operator<< (std::ostream& os, const Read& r) { return os << r.tick << " " << r.what; }

std::vector<Read> readBack (const juce::MemoryBlock& data, int& format, short& timeFormat, int& tracks)
{
    juce::MidiFile file;
    juce::MemoryInputStream in (data, false);
    EXPECT_TRUE (file.readFrom (in, false, &format));
    timeFormat = file.getTimeFormat();
    tracks = file.getNumTracks();
    std::vector<Read> events;

    if (tracks == 0)
        return events;

    for (const auto* holder : *file.getTrack (0))
    {
        const auto& m = holder->message;
        juce::String what;

        if (m.isNoteOn())
            what << "on " << m.getChannel() << " " << m.getNoteNumber() << " " << m.getVelocity();
        else if (m.isNoteOff())
            what << "off " << m.getChannel() << " " << m.getNoteNumber();
        else if (m.isTempoMetaEvent())
            what << "tempo " << juce::roundToInt (m.getTempoSecondsPerQuarterNote() * 1e6);
        else if (m.isTimeSignatureMetaEvent())
        {
            // Numerator, denominator, then MIDI clocks per metronome click and
            // 32nd notes per quarter, which a sequencer may read too.
            const auto* bytes = m.getMetaEventData();
            what << "time " << (int) bytes[0] << "/" << (1 << bytes[1]) << " " << (int) bytes[2] << " " << (int) bytes[3];
        }
        else if (m.isTrackNameEvent())
            what << "name " << m.getTextFromTextMetaEvent();
        else if (m.isEndOfTrackMetaEvent())
            what << "end";
        else
            what << "other " << juce::String::toHexString (m.getRawData(), m.getRawDataSize());

        events.push_back ({ juce::roundToInt (m.getTimeStamp()), what });
    }

    return events;
}

TEST (MidiExport, TheFrameworksReaderFindsEveryNoteTickForTick)
{
    // Tempo 120; a kick on 0 and 6 (the second one cuts nothing), two hats
    // 4 ticks apart (the first note ends at the second), a crash on the last
    // tick (its note ends at the loop's end) and a velocity above 127.
    const auto pattern = patternOf (120, 3, { { 0, 0, 127 }, { 0, 2, 1 }, { 4, 2, 80 }, { 144, 0, 100 },
                                             { 300, 1, 200 }, { 767, 8, 64 } });
    int format = -1, tracks = 0;
    short timeFormat = 0;
    const auto events = readBack (rombel::loopToMidiData (pattern, 1), format, timeFormat, tracks);

    EXPECT_EQ (format, 0);
    EXPECT_EQ (timeFormat, 96);
    EXPECT_EQ (tracks, 1);
    EXPECT_EQ (events, (std::vector<Read> {
        { 0, "name velmora Rombel" }, { 0, "tempo 500000" }, { 0, "time 4/4 24 8" },
        { 0, "on 10 36 127" }, { 0, "on 10 42 1" },
        { 4, "off 10 42" }, { 4, "on 10 42 80" },
        { 12, "off 10 36" },
        { 16, "off 10 42" },
        { 144, "on 10 36 100" }, { 156, "off 10 36" },
        { 300, "on 10 38 127" }, { 312, "off 10 38" },
        { 767, "on 10 49 64" }, { 768, "off 10 49" },
        { 768, "end" } }));
}

TEST (MidiExport, PassesRepeatTheLoopAndTheTrackEndsOnTheLastBarLine)
{
    const auto pattern = patternOf (100, 3, { { 0, 0, 127 }, { 760, 1, 90 } });
    int format = -1, tracks = 0;
    short timeFormat = 0;
    const auto events = readBack (rombel::loopToMidiData (pattern, 3), format, timeFormat, tracks);

    std::vector<Read> expected { { 0, "name velmora Rombel" }, { 0, "tempo 600000" }, { 0, "time 4/4 24 8" } };

    for (int pass = 0; pass < 3; ++pass)
    {
        const int start = pass * 768;
        // The snare's note ends at the loop's end, before the next pass's kick.
        if (pass > 0)
            expected.push_back ({ start, "off 10 38" });
        expected.push_back ({ start, "on 10 36 127" });
        expected.push_back ({ start + 12, "off 10 36" });
        expected.push_back ({ start + 760, "on 10 38 90" });
    }

    expected.push_back ({ 3 * 768, "off 10 38" });
    expected.push_back ({ 3 * 768, "end" });
    EXPECT_EQ (events, expected);
}

TEST (MidiExport, EachDrumIsWrittenAsANoteTheDrumMapPlaysOnIt)
{
    for (int instrument = 0; instrument < RB_INSTRUMENT_COUNT; ++instrument)
        EXPECT_EQ (rb_gm_note_to_inst (rombel::midiNoteOf[(size_t) instrument]), instrument);

    // The usual note of each drum in the General MIDI percussion map.
    EXPECT_EQ (rombel::midiNoteOf, (std::array<int, 10> { 36, 38, 42, 46, 50, 47, 43, 39, 49, 51 }));
}

TEST (MidiExport, AnEmptyPatternIsAFreshLoopAt100Bpm)
{
    int format = -1, tracks = 0;
    short timeFormat = 0;
    const auto events = readBack (rombel::loopToMidiData ({}, 2), format, timeFormat, tracks);
    EXPECT_EQ (events, (std::vector<Read> { { 0, "name velmora Rombel" }, { 0, "tempo 600000" }, { 0, "time 4/4 24 8" },
                                             { 1536, "end" } }));
}

//==============================================================================
struct RoundTrip
{
    const char* name;
    Bytes pattern;
};

std::vector<RoundTrip> roundTrips()
{
    std::vector<Event> everyDrumAtBothEnds, full;

    for (int i = 0; i < 10; ++i)
        everyDrumAtBothEnds.push_back ({ 0, i, 1 + 14 * i });
    for (int i = 0; i < 10; ++i)
        everyDrumAtBothEnds.push_back ({ 767, i, 127 - i });

    // 4096 hits: six drums on most ticks, at every velocity.
    for (int tick = 0; tick < 768 && full.size() < 4096; ++tick)
        for (int i = 0; i < 6 && full.size() < 4096; ++i)
            full.push_back ({ tick, (i * 3 + tick) % 10, 1 + (tick * 7 + i) % 127 });

    return {
        { "Empty", patternOf (100, 3, {}) },
        { "OneHitAtTick0", patternOf (100, 3, { { 0, 1, 100 } }) },
        { "EveryDrumAtTicks0And767", patternOf (100, 3, everyDrumAtBothEnds) },
        { "Velocities1And127", patternOf (100, 1, { { 10, 2, 1 }, { 11, 2, 127 }, { 12, 3, 1 }, { 500, 9, 127 } }) },
        { "Full4096Hits", patternOf (100, 0, full) },
        { "Tempo40", patternOf (40, 2, { { 96, 0, 90 } }) },
        { "Tempo240", patternOf (240, 3, { { 96, 0, 90 }, { 97, 0, 91 } }) },
        { "OffTheGrid", patternOf (77, 3, { { 5, 7, 33 }, { 13, 7, 34 }, { 387, 4, 120 }, { 388, 5, 121 } }) },
    };
}

class MidiRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P (MidiRoundTrip, ExportedAndImportedBackTheLoopIsIdentical)
{
    const auto& pattern = GetParam().pattern;

    for (int passes : { 1, 2 })
    {
        const auto data = rombel::loopToMidiData (pattern, passes);
        rombel::MidiImport imported;
        // The options (metronome, quantize) of the loop it replaces stay.
        const auto result = rombel::midiToLoop (data.getData(), data.getSize(), pattern, false, imported);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (imported.pattern, pattern) << passes << " passes";
        EXPECT_EQ (imported.hits, (int) contentsOf (pattern).events.size());
        EXPECT_EQ (imported.afterLoop, (passes - 1) * imported.hits);
        EXPECT_EQ (imported.tempo, contentsOf (pattern).tempo);
        EXPECT_EQ (imported.otherNotes + imported.merged + imported.overLimit, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Loops, MidiRoundTrip, ::testing::ValuesIn (roundTrips()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST (MidiExport, WrittenToAFileWholeOrNotAtAll)
{
    ScratchFolder scratch;
    const auto file = scratch.file ("beat.mid");
    ASSERT_TRUE (rombel::writeMidiFile (file, busyLoop(), 2).wasOk());

    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    EXPECT_EQ (data, rombel::loopToMidiData (busyLoop(), 2));
    EXPECT_EQ (scratch.names(), juce::StringArray { "beat.mid" });

    const auto inMissingFolder = scratch.file ("no such folder").getChildFile ("beat.mid");
    const auto result = rombel::writeMidiFile (inMissingFolder, busyLoop(), 1);
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "its folder does not exist");
}

//==============================================================================
// Swing in the file: every note where the swing plays it.

// Hats on each sixteenth of the first beat, a snare on the off-beat sixteenth
// of the second eighth and a crash near the end: the loop's own timing.
Bytes sixteenths() { return patternOf (120, 3, { { 0, 0, 127 }, { 12, 2, 70 }, { 24, 2, 90 }, { 36, 2, 60 },
                                                 { 72, 1, 100 }, { 760, 8, 64 } }); }

TEST (MidiExport, UnswungTheFileIsByteForByteAsEver)
{
    // Two passes of sixteenths() as exported before there was swing.
    const auto before = "4d546864000000060000000100604d54726b0000008700ff030e76656c6d6f726120526f6d62656c00ff510307a12000"
                        "ff5804040218080099247f0c89240000992a460c892a0000992a5a0c892a0000992a3c0c892a00189926640c89260085"
                        "24993140088931000099247f0c89240000992a460c892a0000992a5a0c892a0000992a3c0c892a00189926640c892600"
                        "85249931400889310000ff2f00";
    juce::MemoryBlock expected;
    expected.loadFromHexString (before);

    EXPECT_EQ (rombel::loopToMidiData (sixteenths(), 2), expected);
    EXPECT_EQ (rombel::loopToMidiData (sixteenths(), 2, 50.0f), expected);
    EXPECT_EQ (rombel::loopToMidiData (sixteenths(), 2, std::numeric_limits<float>::quiet_NaN()), expected) << "NaN is straight";
}

struct SwungExport
{
    const char* name;
    float swing;
    std::vector<Read> firstPass; // after the name, tempo and time signature
};

std::vector<SwungExport> swungExports()
{
    // The swung tick of loop tick t within its eighth (u = t mod 48) is
    // 2 S u below 24 and 48 S + 2 (1 - S)(u - 24) from 24 on, ten file ticks
    // to a loop tick. Note-offs a 32nd note of the loop later, swung the same.
    return {
        // S = 0.667: 12 -> 16.008, 24 -> 32.016, 36 -> 40.008, 48 -> 48,
        // 72 -> 80.016, 84 -> 88.008, 760 -> 762.672, 768 -> 768.
        { "TwoThirds", 66.7f, { { 0, "on 10 36 127" }, { 160, "off 10 36" }, { 160, "on 10 42 70" }, { 320, "off 10 42" },
                                { 320, "on 10 42 90" }, { 400, "off 10 42" }, { 400, "on 10 42 60" }, { 480, "off 10 42" },
                                { 800, "on 10 38 100" }, { 880, "off 10 38" }, { 7627, "on 10 49 64" } } },
        // S = 0.75: 12 -> 18, 24 -> 36, 36 -> 42, 72 -> 84, 84 -> 90, 760 -> 764.
        { "ThreeQuarters", 75.0f, { { 0, "on 10 36 127" }, { 180, "off 10 36" }, { 180, "on 10 42 70" }, { 360, "off 10 42" },
                                    { 360, "on 10 42 90" }, { 420, "off 10 42" }, { 420, "on 10 42 60" }, { 480, "off 10 42" },
                                    { 840, "on 10 38 100" }, { 900, "off 10 38" }, { 7640, "on 10 49 64" } } },
    };
}

class SwungMidiExport : public ::testing::TestWithParam<SwungExport> {};

TEST_P (SwungMidiExport, NotesLandOnTheirSwungTicksAt960TicksPerQuarter)
{
    const auto& c = GetParam();
    int format = -1, tracks = 0;
    short timeFormat = 0;
    const auto events = readBack (rombel::loopToMidiData (sixteenths(), 2, c.swing), format, timeFormat, tracks);

    EXPECT_EQ (format, 0);
    EXPECT_EQ (timeFormat, 960);
    EXPECT_EQ (rombel::swungTicksPerQuarter, 960);

    std::vector<Read> expected { { 0, "name velmora Rombel" }, { 0, "tempo 500000" }, { 0, "time 4/4 24 8" } };

    for (int pass = 0; pass < 2; ++pass)
    {
        // The crash's note ends at the loop's end, before the next pass's kick.
        if (pass > 0)
            expected.push_back ({ 7680, "off 10 49" });

        for (const auto& e : c.firstPass)
            expected.push_back ({ pass * 7680 + e.tick, e.what });
    }

    expected.push_back ({ 15360, "off 10 49" });
    expected.push_back ({ 15360, "end" });
    EXPECT_EQ (events, expected);
}

INSTANTIATE_TEST_SUITE_P (Swings, SwungMidiExport, ::testing::ValuesIn (swungExports()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST (MidiExport, EverySwungNoteIsWithinAMillisecondOfWhereTheSwingPlaysIt)
{
    // At 240 BPM a quarter note is 250 ms.
    const auto pattern = busyLoop (240);
    const auto events = contentsOf (pattern).events;

    for (const float swing : { 51.0f, 57.3f, 62.5f, 66.7f, 70.9f, 75.0f })
    {
        juce::MidiFile file;
        const auto data = rombel::loopToMidiData (pattern, 1, swing);
        juce::MemoryInputStream in (data, false);
        ASSERT_TRUE (file.readFrom (in));
        ASSERT_EQ (file.getTimeFormat(), 960);

        // Both in milliseconds, in time order.
        std::vector<double> written, played;

        for (const auto* holder : *file.getTrack (0))
            if (holder->message.isNoteOn())
                written.push_back (holder->message.getTimeStamp() * 250.0 / 960.0);

        for (const auto& e : events)
            played.push_back (rb_swing_tick (e.tick, swing) * 250.0 / 96.0);

        std::sort (written.begin(), written.end());
        std::sort (played.begin(), played.end());
        ASSERT_EQ (written.size(), played.size());

        for (size_t i = 0; i < played.size(); ++i)
            EXPECT_NEAR (written[i], played[i], 1.0) << "swing " << swing;
    }
}

TEST (MidiExport, ASwungFileImportsWithItsNotesWhereTheyAre)
{
    // At 75 %: nothing is put back on the grid, every hit comes in at its
    // swung tick.
    const auto data = rombel::loopToMidiData (sixteenths(), 1, 75.0f);
    rombel::MidiImport imported;
    ASSERT_TRUE (rombel::midiToLoop (data.getData(), data.getSize(), {}, false, imported).wasOk());

    std::vector<std::pair<int, int>> hits;

    for (const auto& e : contentsOf (imported.pattern).events)
        hits.push_back ({ e.tick, e.instrument });

    EXPECT_EQ (hits, (std::vector<std::pair<int, int>> { { 0, 0 }, { 18, 2 }, { 36, 2 }, { 42, 2 }, { 84, 1 }, { 764, 8 } }));
}
} // namespace

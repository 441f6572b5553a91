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
} // namespace

// MIDI file to loop: hand-made files of every kind a musician may bring, each
// with the loop it must give or the reason it is refused.
#include "ExchangeTestSupport.h"

using namespace rombel_test;

namespace
{
constexpr int kick = 0, snare = 1, clHat = 2, opHat = 3, clap = 7, crash = 8, ride = 9;

// The loop being replaced: its tempo stays when the file has none, its
// metronome and quantize flags always.
const Bytes current = patternOf (133, 1, { { 5, ride, 5 } });

struct ImportCase
{
    const char* name;
    Bytes file;
    bool quantize = false;
    // Expected loop (tempo, flags, events in loop order) and counts...
    Pattern loop {};
    int otherNotes = 0, afterLoop = 0, merged = 0, overLimit = 0;
    // ...or the reason of the refusal.
    std::string refusal {};
};

// A format 0 file at 96 ticks per quarter note with one track of these events.
Bytes format0 (const Bytes& events, int division = 96)
{
    return MidiBytes::header (0, 1, division).track (concat ({ events, endOfTrack() })).bytes;
}

std::vector<ImportCase> cases()
{
    std::vector<ImportCase> c;

    // Format 1 with a tempo track and two drum tracks (one on channel 1) at
    // three resolutions: the same loop each time.
    for (int division : { 24, 480, 960 })
    {
        const auto q = (uint32_t) division; // one quarter note
        auto file = MidiBytes::header (1, 3, division)
                        .track (concat ({ tempoEvent (0, 500000), event (0, { 0xff, 0x58, 4, 4, 2, 24, 8 }), endOfTrack() }))
                        .track (concat ({ event (0, { 0x99, 36, 100 }), event (q / 8, { 0x89, 36, 0 }),
                                          event (q - q / 8, { 0x99, 38, 90 }), event (q / 8, { 0x89, 38, 0 }), endOfTrack() }))
                        .track (concat ({ event (q / 2, { 0x90, 42, 70 }), event (q / 4, { 0x80, 42, 0 }), endOfTrack() }));
        c.push_back ({ division == 24 ? "Format1Tracks24Ticks" : division == 480 ? "Format1Tracks480Ticks" : "Format1Tracks960Ticks",
                       file.bytes, false, { 120, 1, { { 0, kick, 100 }, { 48, clHat, 70 }, { 96, snare, 90 } } } });
    }

    // Running status: one status byte, then data pairs; a note-on of
    // velocity 0 ends a note and is no hit.
    c.push_back ({ "RunningStatusAndVelocity0NoteOffs",
                   format0 (concat ({ event (0, { 0x99, 36, 100 }), event (0, { 42, 80 }), event (12, { 36, 0 }),
                                      event (0, { 42, 0 }), event (12, { 38, 70 }), event (12, { 38, 0 }) })),
                   false, { 133, 1, { { 0, kick, 100 }, { 0, clHat, 80 }, { 24, snare, 70 } } } });

    // Any channel plays; notes outside the drum map are skipped and counted.
    c.push_back ({ "OtherChannelsAndNotesOutsideTheMap",
                   format0 (concat ({ event (0, { 0x90, 36, 100 }), event (0, { 0x9F, 39, 90 }), event (0, { 0x93, 60, 90 }),
                                      event (10, { 0x99, 54, 90 }), event (0, { 0x99, 56, 90 }), event (0, { 0x95, 46, 33 }) })),
                   false, { 133, 1, { { 0, kick, 100 }, { 0, clap, 90 }, { 10, opHat, 33 } } }, 3 });

    // Bar 3 starts at tick 768: hits from there on are dropped and counted.
    c.push_back ({ "HitsAfterBar2",
                   format0 (concat ({ event (767, { 0x99, 49, 90 }), event (1, { 0x99, 36, 90 }), event (500, { 0x99, 38, 90 }) })),
                   false, { 133, 1, { { 767, crash, 90 } } }, 0, 2 });

    // At 960 ticks per quarter, tick 7676 is loop tick 767.6: rounded to the
    // loop's end it wraps to tick 0; 7674 (767.4) stays on 767; 7680 is bar 3.
    c.push_back ({ "TimeRoundingToTheLoopEndWrapsToTick0",
                   format0 (concat ({ event (7674, { 0x99, 38, 90 }), event (2, { 0x99, 36, 90 }), event (4, { 0x99, 51, 90 }) }), 960),
                   false, { 133, 1, { { 0, kick, 90 }, { 767, snare, 90 } } }, 0, 1 });

    // Halves round up, as a recorded hit's tick does.
    c.push_back ({ "HalfTicksRoundUp",
                   format0 (concat ({ event (1, { 0x99, 36, 90 }), event (2, { 0x99, 38, 90 }) }), 192),
                   false, { 133, 1, { { 1, kick, 90 }, { 2, snare, 90 } } } });

    // With quantize, the nearest sixteenth (tick 760 rounds to the loop end: 0).
    c.push_back ({ "QuantizeSnapsToSixteenths",
                   format0 (concat ({ event (11, { 0x99, 36, 90 }), event (1, { 0x99, 38, 90 }), event (748, { 0x99, 42, 90 }) })),
                   true, { 133, 1, { { 0, kick, 90 }, { 0, clHat, 90 }, { 24, snare, 90 } } } });

    // Two hits of one drum on one tick are one hit; two notes of one drum too.
    c.push_back ({ "RepeatsOnATickMerge",
                   format0 (concat ({ event (0, { 0x99, 36, 90 }), event (0, { 0x99, 35, 20 }), event (0, { 0x99, 36, 60 }) })),
                   false, { 133, 1, { { 0, kick, 90 } } }, 0, 0, 2 });

    // No tempo event: the current tempo stays. A tempo later than the start
    // is not the loop's tempo either.
    c.push_back ({ "TempoOnlyAfterTheStart",
                   format0 (concat ({ event (0, { 0x99, 36, 90 }), tempoEvent (96, 300000) })),
                   false, { 133, 1, { { 0, kick, 90 } } } });

    // Tempos are rounded to whole BPM and kept within 40..240.
    for (const auto& [name, us, bpm] : std::vector<std::tuple<const char*, uint32_t, int>> {
             { "Tempo123Point6Rounds", 485437, 124 }, { "Tempo30Becomes40", 2000000, 40 },
             { "Tempo300Becomes240", 200000, 240 }, { "TempoZeroMicrosecondsBecomes240", 0, 240 } })
        c.push_back ({ name, format0 (concat ({ tempoEvent (0, us), event (0, { 0x99, 36, 90 }) })), false,
                       { bpm, 1, { { 0, kick, 90 } } } });

    // More than the loop holds: the first 4096 stay.
    {
        Bytes events;
        std::vector<Event> expected;

        for (int tick = 0; tick < 768; ++tick)
            for (int note : { 35, 37, 39, 41, 42, 46 })
            {
                const auto e = event (note == 35 && tick > 0 ? 1 : 0, { 0x99, note, 64 });
                events.insert (events.end(), e.begin(), e.end());

                if (expected.size() < 4096)
                    expected.push_back ({ tick, rb_gm_note_to_inst (note), 64 });
            }

        c.push_back ({ "MoreThan4096Hits", format0 (events), false, { 133, 1, expected }, 0, 0, 0, 768 * 6 - 4096 });
    }

    // A file whose only events are not drum hits of the loop is refused: the
    // loop is never swapped for nothing.
    c.push_back ({ "OnlyNotesOutsideTheMap", format0 (event (0, { 0x90, 60, 90 })), false, {}, 0, 0, 0, 0,
                   "it has no drum hits in its first two bars (1 note lies outside the General MIDI drum map)" });
    c.push_back ({ "OnlyHitsAfterBar2", format0 (event (800, { 0x99, 36, 90 })), false, {}, 0, 0, 0, 0,
                   "it has no drum hits in its first two bars (1 hit comes after bar 2)" });
    // A file with no notes at all (an exported empty loop) empties the loop.
    c.push_back ({ "NoNotesAtAll", format0 (tempoEvent (0, 600000)), false, { 100, 1, {} } });

    // Refused files.
    c.push_back ({ "SmpteDivision", format0 (event (0, { 0x99, 36, 90 }), (int) (uint16_t) 0xE728), false, {}, 0, 0, 0, 0,
                   "its times are SMPTE time code, not beats; Rombel reads beat-based MIDI files" });
    c.push_back ({ "ZeroDivision", format0 (event (0, { 0x99, 36, 90 }), 0), false, {}, 0, 0, 0, 0,
                   "it is a damaged MIDI file (zero ticks per quarter note)" });
    c.push_back ({ "Format2", MidiBytes::header (2, 1, 96).track (concat ({ event (0, { 0x99, 36, 90 }), endOfTrack() })).bytes,
                   false, {}, 0, 0, 0, 0, "it is a MIDI file of format 2 (separate patterns); Rombel reads formats 0 and 1" });
    {
        const auto whole = format0 (concat ({ event (0, { 0x99, 36, 90 }), event (10, { 0x99, 38, 90 }) }));
        c.push_back ({ "TruncatedTrackChunk", Bytes (whole.begin(), whole.end() - 5), false, {}, 0, 0, 0, 0,
                       "it is a damaged or cut-short MIDI file" });
        c.push_back ({ "TrackChunkMissing", MidiBytes::header (1, 2, 96).track (endOfTrack()).bytes, false, {}, 0, 0, 0, 0,
                       "it is a damaged or cut-short MIDI file" });
        c.push_back ({ "HeaderCutShort", Bytes (whole.begin(), whole.begin() + 10), false, {}, 0, 0, 0, 0,
                       "it is a damaged or cut-short MIDI file" });
    }
    c.push_back ({ "WavFile", Bytes { 'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' }, false,
                   {}, 0, 0, 0, 0, "it is not a MIDI file" });
    c.push_back ({ "RmidWithoutMidiData", Bytes { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D' }, false,
                   {}, 0, 0, 0, 0, "it is a damaged or cut-short MIDI file" });
    c.push_back ({ "TextFile", Bytes { 'h', 'e', 'l', 'l', 'o', '\n' }, false, {}, 0, 0, 0, 0, "it is not a MIDI file" });
    c.push_back ({ "EmptyFile", Bytes {}, false, {}, 0, 0, 0, 0, "it is not a MIDI file" });
    c.push_back ({ "TooLarge", [] { auto b = format0 (event (0, { 0x99, 36, 90 })); b.resize (rombel::maxMidiFileBytes + 1); return b; }(),
                   false, {}, 0, 0, 0, 0, "it is too large for a MIDI file" });
    return c;
}

class MidiImportFile : public ::testing::TestWithParam<ImportCase> {};

TEST_P (MidiImportFile, GivesItsLoopOrIsRefused)
{
    const auto& c = GetParam();
    rombel::MidiImport imported;
    const auto result = rombel::midiToLoop (c.file.data(), c.file.size(), current, c.quantize, imported);

    if (! c.refusal.empty())
    {
        ASSERT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage().toStdString(), c.refusal);
        EXPECT_TRUE (imported.pattern.empty());
        return;
    }

    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    const auto loop = contentsOf (imported.pattern);
    EXPECT_EQ (loop.tempo, c.loop.tempo);
    EXPECT_EQ (loop.flags, c.loop.flags);
    EXPECT_EQ (loop.events, c.loop.events);
    EXPECT_EQ (imported.hits, (int) c.loop.events.size());
    EXPECT_EQ (imported.otherNotes, c.otherNotes);
    EXPECT_EQ (imported.afterLoop, c.afterLoop);
    EXPECT_EQ (imported.merged, c.merged);
    EXPECT_EQ (imported.overLimit, c.overLimit);
}

INSTANTIATE_TEST_SUITE_P (Files, MidiImportFile, ::testing::ValuesIn (cases()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST (MidiImport, AMidiFileInARiffWrapperIsRead)
{
    const auto smf = format0 (event (0, { 0x99, 36, 90 }));
    Bytes riff { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a', 0, 0, 0, 0 };
    riff.insert (riff.end(), smf.begin(), smf.end());
    rombel::MidiImport imported;
    ASSERT_TRUE (rombel::midiToLoop (riff.data(), riff.size(), current, false, imported).wasOk());
    EXPECT_EQ (contentsOf (imported.pattern).events, (std::vector<Event> { { 0, kick, 90 } }));
}

TEST (MidiImport, WithoutACurrentLoopAFreshOnesOptionsAreTaken)
{
    const auto file = format0 (event (0, { 0x99, 36, 90 }));
    rombel::MidiImport imported;
    ASSERT_TRUE (rombel::midiToLoop (file.data(), file.size(), {}, false, imported).wasOk());
    const auto loop = contentsOf (imported.pattern);
    EXPECT_EQ (loop.tempo, 100);
    EXPECT_EQ (loop.flags, 3);
}

TEST (MidiImport, TheSummaryTellsWhatWasLeftOut)
{
    rombel::MidiImport imported;
    imported.hits = 24;
    imported.tempo = 120;
    EXPECT_EQ (imported.summary(), "24 hits, tempo 120 BPM");
    imported.otherNotes = 1;
    imported.afterLoop = 12;
    imported.merged = 2;
    imported.overLimit = 3;
    EXPECT_EQ (imported.summary(), "24 hits, tempo 120 BPM; 1 note outside the drum map skipped; 12 hits after bar 2 left out; "
                                   "2 repeated hits merged; 3 hits over the loop's 4096 left out");
}

TEST (MidiImport, FromAFileAReasonForEveryFailure)
{
    ScratchFolder scratch;
    rombel::MidiImport imported;
    EXPECT_EQ (rombel::readMidiFile (scratch.file ("missing.mid"), current, false, imported).getErrorMessage(),
               "No such file or directory");
    EXPECT_EQ (rombel::readMidiFile (scratch.folder, current, false, imported).getErrorMessage(), "it is a folder");

    const auto big = scratch.file ("big.mid");
    big.replaceWithData (Bytes (rombel::maxMidiFileBytes + 1, 0).data(), rombel::maxMidiFileBytes + 1);
    EXPECT_TRUE (rombel::readMidiFile (big, current, false, imported).getErrorMessage().startsWith ("it is too large"));

    const auto good = scratch.file ("good.mid");
    const auto bytes = format0 (event (0, { 0x99, 36, 90 }));
    good.replaceWithData (bytes.data(), bytes.size());
    EXPECT_TRUE (rombel::readMidiFile (good, current, false, imported).wasOk());
    EXPECT_EQ (imported.hits, 1);
}
} // namespace

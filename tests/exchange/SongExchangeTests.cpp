// Patterns and the song in the files: the bank kept beside the loop in a
// state, a pattern or the song exported to MIDI and rendered to WAV, and a
// long MIDI file read as a song of two-bar patterns.
#include "ExchangeTestSupport.h"

#include <LoopBank.h>
#include <PatternEngine.h>

using namespace rombel_test;

namespace
{
using Scope = rombel::ExportScope;
// Default-constructed groove settings, shared by every render call in this file.
const rombel::groove::Settings straight;

// Note-ons, note-offs and the track's end as the framework reads them back:
// "<tick> on <note> <velocity>", "<tick> off <note>", "<tick> end".
std::vector<std::string> notesOf (const juce::MemoryBlock& data, int* ticksPerQuarter = nullptr)
{
    juce::MidiFile file;
    juce::MemoryInputStream in (data, false);
    EXPECT_TRUE (file.readFrom (in));

    // The time format is handed out only when asked; the swing test checks that it is 960 ticks
    // per quarter.
    if (ticksPerQuarter != nullptr)
        *ticksPerQuarter = file.getTimeFormat();

    std::vector<std::string> notes;

    // Only track 0 is read, and events other than note-on, note-off and end-of-track are skipped,
    // so tempo and other meta events never appear in the list.
    for (const auto* holder : *file.getTrack (0))
    {
        const auto& m = holder->message;
        // Timestamps are rounded to whole ticks, so a swung time of 287.6 prints as 288.
        const auto tick = std::to_string (juce::roundToInt (m.getTimeStamp()));

        if (m.isNoteOn())
            notes.push_back (tick + " on " + std::to_string (m.getNoteNumber()) + " " + std::to_string (m.getVelocity()));
        else if (m.isNoteOff())
            notes.push_back (tick + " off " + std::to_string (m.getNoteNumber()));
        else if (m.isEndOfTrackMetaEvent())
            notes.push_back (tick + " end");
    }

    return notes;
}

// Wraps the bank-aware loopToMidiData and fails the test with its message on error; one pass and a
// swing of 50 are the defaults, and 50 is the value the tests below treat as no swing.
juce::MemoryBlock midiOf (const BankedLoop& loop, const Scope& scope, int passes = 1, float swing = 50.0f)
{
    juce::MemoryBlock data;
    const auto result = rombel::loopToMidiData (loop.pattern, loop.bank, scope, passes, swing, data);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return data;
}

// Pattern 1: 16 steps, a kick on its start and a snare on its last tick
// (its note ends at the pattern's end); pattern 3: 32 steps, hats on the
// first and last step. Song: 1 x2, 3 x1.
BankedLoop shortAndLong (bool song = true)
{
    // Each pattern is (slot, steps, events as tick, voice, velocity); the slots 0 and 2 show as 1
    // and 3, and tick 383 is the last of 16 steps at 24 ticks a step. Chain entries are (slot,
    // repeats).
    return bankedLoop ({ { 0, 16, { { 0, 0, 100 }, { 383, 1, 90 } } }, { 2, 32, { { 0, 2, 70 }, { 744, 2, 60 } } } },
                       { { 0, 2 }, { 2, 1 } }, song, 0, 120);
}

// Loads the bank into a fresh engine, failing the test if the engine refuses it, and returns the
// chain as text such as "1 x2, 3 x1", with slots counted from 1.
std::string chainOf (const std::vector<uint8_t>& bank)
{
    rombel::PatternEngine engine;
    EXPECT_EQ (rb_load_bank (engine.get(), bank.data(), bank.size()), 1);
    return rombel::chainText (engine.get()).toStdString();
}

//==============================================================================
TEST (SongFiles, AStateWithoutABankIsPatternOneAlone)
{
    rombel::Loop loop;
    // A state made without a Bank block gives a loop with no bank and no problem to report.
    ASSERT_TRUE (rombel::readLoopData (makeState (busyLoop(), 1.0f), loop).wasOk());
    EXPECT_FALSE (loop.bank().has_value());
    EXPECT_EQ (loop.bankProblem(), "");

    rombel::PatternEngine engine;
    // Loading puts the state's pattern in slot 0 with an empty chain, and saving gives back the
    // exact pattern bytes, so nothing bank-like was added.
    ASSERT_TRUE (loop.loadInto (engine.get()));
    EXPECT_EQ (rb_pattern (engine.get()), 0);
    EXPECT_EQ (rb_pattern_length (engine.get(), 0), 32);
    EXPECT_EQ (rb_chain_length (engine.get()), 0);
    EXPECT_EQ (engine.save(), busyLoop());
}

TEST (SongFiles, TheBankIsLoadedFirstAndThePatternWinsOverItsCurrentPattern)
{
    const auto banked = shortAndLong (false);
    auto edited = banked;
    // The state's pattern has one hit and the bank's slot 0 has two, so the event count in slot 0
    // shows which one was loaded last.
    edited.pattern = patternOf (120, 3, { { 24, 7, 50 } }); // pattern 1 as the state keeps it

    rombel::Loop loop;
    // Names are given per slot from 0; an empty name reads back empty.
    ASSERT_TRUE (rombel::readLoopData (stateWithBank (edited, 0.7f, { "Verse", "", "Fill" }), loop).wasOk());
    ASSERT_TRUE (loop.bank().has_value());
    EXPECT_EQ (*loop.bank(), banked.bank);
    EXPECT_EQ (loop.patternName (0), "Verse");
    EXPECT_EQ (loop.patternName (1), "");
    EXPECT_EQ (loop.patternName (2), "Fill");

    rombel::PatternEngine engine;
    ASSERT_TRUE (loop.loadInto (engine.get()));
    auto* rb = engine.get();
    EXPECT_EQ (rb_pattern_length (rb, 0), 16);
    // Slot 0 keeps its 16 steps from the bank but holds the single event of the state's pattern,
    // while slot 2 and the chain come from the bank.
    EXPECT_EQ (rb_pattern_event_count (rb, 0), 1) << "the state's pattern, not the bank's copy of it";
    EXPECT_EQ (rb_pattern_event_count (rb, 2), 2);
    EXPECT_EQ (rombel::chainText (rb), "1 x2, 3 x1");
}

TEST (SongFiles, ABankTheEngineRefusesIsSaidAndThePatternIsUsedAlone)
{
    // The engine must refuse all three of these blobs: text that is not base64, an empty string,
    // and five bytes properly encoded as base64. Each one gives the same message, and the loop
    // falls back to its pattern alone.
    for (const auto& data : { juce::String ("not base64 at all!"), juce::String(), juce::Base64::toBase64 ("VLRB\x01", 5) })
    {
        auto parameters = rombel::defaultParameters();
        juce::ValueTree block (rombel::state::bankType);
        block.setProperty (rombel::state::bankDataProperty, data, nullptr);
        parameters.appendChild (block, nullptr);

        rombel::Loop loop;
        ASSERT_TRUE (rombel::readLoopData (rombel::createStateBlob (parameters, busyLoop()), loop).wasOk()) << data;
        EXPECT_FALSE (loop.bank().has_value());
        EXPECT_EQ (loop.bankProblem(), "The patterns and the song stored with the loop are damaged and could not be read; "
                                       "only the current pattern is used.");
        rombel::PatternEngine engine;
        ASSERT_TRUE (loop.loadInto (engine.get()));
        EXPECT_EQ (engine.save(), busyLoop());
    }
}

TEST (SongFiles, StoringAPatternAloneBankLeavesTheStateAsBefore)
{
    rombel::Loop plain;
    plain.pattern = busyLoop();
    plain.parameters = rombel::defaultParameters();
    // "before" is the blob of a loop with no bank at all. A bank that holds only the current
    // pattern and has no names must give the same bytes, so such a bank is never stored.
    const auto before = rombel::createStateBlob (plain.parameters.createCopy(), plain.pattern);

    rombel::PatternEngine engine;
    engine.load (busyLoop());
    plain.setBank (engine.saveBank());
    EXPECT_EQ (rombel::createStateBlob (plain.parameters.createCopy(), plain.pattern), before);

    const auto banked = shortAndLong();
    plain.setBank (banked.bank);
    plain.setPatternName (2, "  Fill\tof the song, far too long  ");
    // Names are trimmed, their tab is dropped, and they are cut to 16 characters: "  Fill\tof the
    // song, far too long  " becomes "Fillof the song,".
    EXPECT_EQ (plain.patternName (2), "Fillof the song,");
    EXPECT_EQ (*plain.bank(), banked.bank);

    // Going back to a one-pattern bank and clearing the only name must drop the Bank block again.
    plain.setBank (engine.saveBank());
    plain.setPatternName (2, "");
    EXPECT_EQ (rombel::createStateBlob (plain.parameters.createCopy(), plain.pattern), before)
        << "back to one pattern, no names: no Bank block";
}

//==============================================================================
TEST (SongMidi, TheCurrentPatternAtTheDefaultsIsTodaysFile)
{
    const auto pattern = busyLoop (120);
    rombel::PatternEngine engine;
    engine.load (pattern);
    const BankedLoop withBank { pattern, engine.saveBank() };

    // For each swing and pass count, the bank-aware call at scope current gives the same bytes as
    // the pattern-only loopToMidiData, whether the bank is the pattern's own, an empty vector, or
    // nullopt.
    for (const float swing : { 50.0f, 62.5f })
        for (const int passes : { 1, 3 })
        {
            const auto today = rombel::loopToMidiData (pattern, passes, swing);
            EXPECT_EQ (midiOf (withBank, Scope::current(), passes, swing), today);
            EXPECT_EQ (midiOf ({ pattern, {} }, Scope::current(), passes, swing), today);
            juce::MemoryBlock noBank;
            ASSERT_TRUE (rombel::loopToMidiData (pattern, std::nullopt, Scope::current(), passes, swing, noBank).wasOk());
            EXPECT_EQ (noBank, today);
        }
}

TEST (SongMidi, AShorterPatternIsWrittenItsOwnLengthPerPass)
{
    const auto banked = shortAndLong (false);
    // Slot 0 is 16 steps, or 384 ticks, so the second pass starts at 384. A note lasts 12 ticks
    // unless the pattern's end comes first, which cuts the snare at 383 off at 384, the same tick
    // where the next kick starts.
    EXPECT_EQ (notesOf (midiOf (banked, Scope::current(), 2)),
               (std::vector<std::string> { "0 on 36 100", "12 off 36", "383 on 38 90", "384 off 38", "384 on 36 100",
                                           "396 off 36", "767 on 38 90", "768 off 38", "768 end" }));

    // ofPattern counts slots from 0, so 2 is the third slot: 32 steps, or 768 ticks.
    EXPECT_EQ (notesOf (midiOf (banked, Scope::ofPattern (2))),
               (std::vector<std::string> { "0 on 42 70", "12 off 42", "744 on 42 60", "756 off 42", "768 end" }));
    // Slot 5 holds nothing in this bank, yet it exports as 32 empty steps, so only the end at 768
    // is written.
    EXPECT_EQ (notesOf (midiOf (banked, Scope::ofPattern (5))), (std::vector<std::string> { "768 end" }))
        << "an empty pattern of 32 steps";
}

TEST (SongMidi, TheSongLaysEveryEntrysRepeatsEndToEnd)
{
    // For the chain "1 x2, 3 x1", slot 0 plays twice over 768 ticks, then slot 2 plays from 768
    // for 768 ticks, which ends the track at 1536.
    EXPECT_EQ (notesOf (midiOf (shortAndLong(), Scope::song())),
               (std::vector<std::string> { "0 on 36 100", "12 off 36", "383 on 38 90", "384 off 38",
                                           "384 on 36 100", "396 off 36", "767 on 38 90", "768 off 38",
                                           "768 on 42 70", "780 off 42", "1512 on 42 60", "1524 off 42", "1536 end" }));

    // Two passes of the song: 12 note events per pass plus one end makes 25, and the second pass
    // starts at 1536.
    const auto twice = notesOf (midiOf (shortAndLong(), Scope::song(), 2));
    ASSERT_EQ (twice.size(), 25u);
    EXPECT_EQ (twice[12], "1536 on 36 100");
    EXPECT_EQ (twice.back(), "3072 end");
}

TEST (SongMidi, SwungTheLastSixteenthOfAnOddLengthPlaysStraight)
{
    // Three steps: ticks 0..47 pair into an eighth, the step from 48 has no partner.
    const auto banked = bankedLoop ({ { 0, 3, { { 24, 1, 100 }, { 48, 0, 100 }, { 60, 2, 100 } } } }, { { 0, 2 } }, true);
    int tpq = 0;
    // With swing, the file has 960 ticks per quarter, ten per pattern tick, so the fractional
    // swung ticks from rb_swing_tick are scaled by 10 and rounded.
    const auto notes = notesOf (midiOf (banked, Scope::song(), 1, 60.0f), &tpq);
    ASSERT_EQ (tpq, 960);
    const int swung24 = juce::roundToInt (rb_swing_tick (24, 60.0f) * 10); // 288
    const int swung36 = juce::roundToInt (rb_swing_tick (36, 60.0f) * 10); // 384
    const auto at = [] (int tick, const char* what) { return std::to_string (tick) + what; };
    // The hits at 48 and 60 lie in the unpaired third step, so they land unshifted at 480 and 600.
    // The second round starts at 720, which is the pattern's 72 ticks times 10, and the last note
    // ends there.
    EXPECT_EQ (notes, (std::vector<std::string> { at (swung24, " on 38 100"), at (swung36, " off 38"),
                                                  "480 on 36 100", "600 off 36", "600 on 42 100", "720 off 42",
                                                  at (720 + swung24, " on 38 100"), at (720 + swung36, " off 38"),
                                                  "1200 on 36 100", "1320 off 36", "1320 on 42 100", "1440 off 42", "1440 end" }));
}

TEST (SongMidi, ASongWithoutAChainOrAPatternOutOfRangeIsRefused)
{
    // A song whose bank has a pattern in slot 1 but an empty chain.
    const auto noChain = bankedLoop ({ { 1, 8, { { 0, 0, 100 } } } }, {}, true);
    juce::MemoryBlock data;
    auto r = rombel::loopToMidiData (noChain.pattern, noChain.bank, Scope::song(), 1, 50.0f, data);
    EXPECT_EQ (r.getErrorMessage(), "the song's chain is empty, so there is no song to play (add patterns to the chain first)");
    // ofPattern(16) is one past the last slot, and the message numbers it from 1, as 17.
    r = rombel::loopToMidiData (noChain.pattern, noChain.bank, Scope::ofPattern (16), 1, 50.0f, data);
    EXPECT_EQ (r.getErrorMessage(), "there is no pattern 17 (patterns are numbered 1 to 16)");
    // Zero passes is refused because passes must lie from 1 to 1000.
    r = rombel::loopToMidiData (noChain.pattern, noChain.bank, Scope::current(), 0, 50.0f, data);
    EXPECT_EQ (r.getErrorMessage(), "the passes must be from 1 to 1000");
}

//==============================================================================
// The engine's own song, made the plain way: the bank loaded, song mode from
// the first entry, the transport started, and the seams found by watching the
// position frame by frame. Seamless: from the end of the first round up to
// the start of round passes + 2; else from the start up to that of round
// passes + 1, then stopped, rendered on for 3 s and cut after the last sample
// that is not zero.
std::vector<float> directSong (const BankedLoop& loop, int seamsPerRound, const rombel::RenderOptions& options)
{
    // Each engine loads the bank, then the pattern, turns song mode off and then on so it starts
    // from the first entry, turns the metronome off and starts playing.
    const auto engineFor = [&]
    {
        EnginePtr e (rb_create (options.sampleRate));
        EXPECT_EQ (rb_load_bank (e.get(), loop.bank.data(), loop.bank.size()), 1);
        EXPECT_EQ (rb_load (e.get(), loop.pattern.data(), loop.pattern.size()), 1);
        rb_set_song (e.get(), 0);
        rb_set_song (e.get(), 1);
        rb_set_metronome (e.get(), 0);
        rb_toggle_play (e.get());
        return e;
    };

    std::vector<long> seams;
    {
        auto watcher = engineFor();
        // seamsPerRound is the number of position wraps in one pass through the chain, 3 for "1
        // x2, 3 x1". A seamless render watches one round more because it starts after the first
        // round.
        const size_t needed = (size_t) (seamsPerRound * (options.passes + (options.seamless ? 1 : 0)));
        float sample;

        // Rendering one frame at a time, a seam is a frame after which the position is lower than
        // before it.
        for (long frame = 0; seams.size() < needed; ++frame)
        {
            const auto before = rb_position (watcher.get());
            rb_render (watcher.get(), &sample, nullptr, 1);

            if (rb_position (watcher.get()) < before)
                seams.push_back (frame);
        }
    }

    auto e = engineFor();
    // The second engine is set up the same way as the watcher, so the seam frames found above hold
    // for it too. Unless the render is seamless, the buffer also holds 3 s of tail after the last
    // seam.
    std::vector<float> out ((size_t) seams.back() + (options.seamless ? 0 : 3 * (size_t) options.sampleRate));
    rb_render (e.get(), out.data(), nullptr, (int) seams.back());

    if (options.seamless)
    {
        // With 1 pass and 3 seams per round, 6 seams are found, and the frames from seams[2] to
        // seams[5] are kept: exactly one round.
        out.erase (out.begin(), out.begin() + seams[(size_t) seamsPerRound - 1]);
        return out;
    }

    // Stopping and then rendering on lets sounding voices fade; trailing exact zeros are then
    // trimmed so the result ends at the last sample that is not zero.
    rb_toggle_play (e.get());
    rb_render (e.get(), out.data() + seams.back(), nullptr, (int) (out.size() - (size_t) seams.back()));

    while (! out.empty() && juce::exactlyEqual (out.back(), 0.0f))
        out.pop_back();

    return out;
}

std::vector<float> rendered (const BankedLoop& loop, const rombel::RenderOptions& options)
{
    std::vector<float> left, right;
    // Renders at volume 1 with the default kit and straight groove; the two channels must be
    // equal, so only the left one is returned.
    const auto r = rombel::renderLoopSamples (loop.pattern, loop.bank, 1.0f, rombel::kit::defaults(), straight, options, left, right);
    EXPECT_TRUE (r.wasOk()) << r.getErrorMessage();
    EXPECT_EQ (left, right);
    return left;
}

rombel::RenderOptions renderOptions (const Scope& scope, int passes, bool seamless)
{
    rombel::RenderOptions o;
    o.scope = scope;
    o.passes = passes;
    o.seamless = seamless;
    // Float samples, so the renders can be compared for exact equality.
    o.format = rombel::RenderOptions::Format::float32;
    return o;
}

TEST (SongRender, TheSongIsTheEnginesSongFrameForFrame)
{
    const auto banked = shortAndLong();

    for (const auto& [passes, seamless] : { std::pair { 1, false }, std::pair { 2, false }, std::pair { 1, true }, std::pair { 2, true } })
    {
        const auto options = renderOptions (Scope::song(), passes, seamless);
        const auto samples = rendered (banked, options);
        // The render is checked frame for frame against the engine's own playback, for 1 and 2
        // passes, seamless and not.
        EXPECT_EQ (samples, directSong (banked, 3, options)) << passes << (seamless ? " seamless" : "");

        // At 120 BPM and 48 kHz a tick is 250 frames: the chain's 1536 ticks.
        if (seamless)
            EXPECT_EQ (samples.size(), (size_t) (passes * 1536 * 250));
    }
}

TEST (SongRender, ThePatternAloneIsItsOwnLengthAndTheCurrentOneAtTheDefaultsIsTodays)
{
    const auto banked = shortAndLong (false);
    // At scope current, the 16-step slot 0 is 384 ticks a pass, so two passes give 2 × 384 × 250 =
    // 192000 frames.
    EXPECT_EQ (rendered (banked, renderOptions (Scope::current(), 2, true)).size(), (size_t) (2 * 384 * 250));
    EXPECT_EQ (rendered (banked, renderOptions (Scope::ofPattern (2), 1, true)).size(), (size_t) (768 * 250));

    const auto pattern = busyLoop (120);
    rombel::PatternEngine engine;
    engine.load (pattern);

    for (const bool seamless : { false, true })
    {
        const auto options = renderOptions (Scope::current(), 2, seamless);
        std::vector<float> left, right;
        ASSERT_TRUE (rombel::renderLoopSamples (pattern, 1.0f, rombel::kit::defaults(), straight, options, left, right).wasOk());
        // Whether the bank is the pattern's own or empty, the render equals the left channel of
        // the pattern-only render.
        EXPECT_EQ (rendered ({ pattern, engine.saveBank() }, options), left);
        EXPECT_EQ (rendered ({ pattern, {} }, options), left);
    }
}

TEST (SongRender, TheSongOfAnEmptyChainIsRefusedAndNoFileIsLeft)
{
    ScratchFolder scratch;
    const auto noChain = bankedLoop ({ { 0, 32, { { 0, 0, 100 } } } }, {}, true);
    // The empty chain is refused before anything is written, so the scratch folder stays empty.
    const auto r = rombel::renderLoopToFile (scratch.file ("song.wav"), noChain.pattern, noChain.bank, 1.0f, rombel::kit::defaults(),
                                             straight, renderOptions (Scope::song(), 1, false));
    EXPECT_EQ (r.getErrorMessage(), "the song's chain is empty, so there is no song to play (add patterns to the chain first)");
    EXPECT_TRUE (scratch.names().isEmpty());
}

//==============================================================================
// A MIDI file of two-bar pieces one after another, at 96 ticks per quarter:
// each piece a list of (tick within it, GM note) hits, then the track's end.
juce::MemoryBlock piecesFile (const std::vector<std::vector<std::pair<int, int>>>& pieces, int tempo = 120)
{
    juce::MidiMessageSequence track;
    // The tempo meta event takes microseconds per quarter: 60000000 / 120 = 500000.
    track.addEvent (juce::MidiMessage::tempoMetaEvent (60000000 / tempo), 0);

    for (size_t p = 0; p < pieces.size(); ++p)
        for (const auto& [tick, note] : pieces[p])
        {
            // Each piece is 768 ticks, which at 96 ticks per quarter is two bars of four quarters.
            const double at = (double) p * 768 + tick;
            // Hits are on channel 10 at velocity 100, and each lasts 12 ticks.
            track.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) 100), at);
            track.addEvent (juce::MidiMessage::noteOff (10, note), at + 12);
        }

    // The end is placed after the last piece, so trailing silent pieces still count as pieces.
    track.addEvent (juce::MidiMessage::endOfTrack(), (double) pieces.size() * 768);
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote (96);
    file.addTrack (track);
    juce::MemoryBlock data;
    juce::MemoryOutputStream out (data, false);
    file.writeTo (out);
    out.flush();
    return data;
}

rombel::MidiSongImport importSong (const juce::MemoryBlock& data)
{
    rombel::MidiSongImport song;
    // Reads with an empty second argument and the flag false, which the round-trip test sets only
    // for a swung file.
    const auto r = rombel::midiToSong (data.getData(), data.getSize(), {}, false, song);
    EXPECT_TRUE (r.wasOk()) << r.getErrorMessage();
    return song;
}

TEST (SongImport, RepeatedBarsFoldIntoOnePatternAndRunsIntoRepeats)
{
    const std::vector<std::pair<int, int>> a { { 0, 36 }, { 192, 38 } }, b { { 0, 42 } }, none;
    // Identical pieces share a pattern, numbered in order of first appearance: a is 1, b is 2,
    // silence is 3. Runs of a piece become repeats.
    const auto song = importSong (piecesFile ({ a, a, b, a, none, none }));
    EXPECT_EQ (song.notFitted(), "");
    EXPECT_EQ (song.patterns, 3);
    EXPECT_EQ (song.pieces, 6);
    EXPECT_EQ (song.tempo, 120);
    EXPECT_EQ (chainOf (song.bank), "1 x2, 2 x1, 1 x1, 3 x2");
    // The 3 hits match those of the distinct patterns, two in a and one in b, not the 7 played.
    EXPECT_EQ (song.summary(), "3 hits in 6 two-bar pieces, 3 patterns, a chain of 4 entries, tempo 120 BPM");

    rombel::PatternEngine engine;
    ASSERT_EQ (rb_load_bank (engine.get(), song.bank.data(), song.bank.size()), 1);
    EXPECT_EQ (rb_song (engine.get()), 1);
    EXPECT_EQ (rb_pattern (engine.get()), 0);
    // Notes 36 and 38 come in as voices 0 and 1 at velocity 100. The tick 192 stays 192 because
    // the file's 96 ticks per quarter matches the pattern's ticks.
    EXPECT_EQ (contentsOf (song.pattern).events, (std::vector<Event> { { 0, 0, 100 }, { 192, 1, 100 } }));
    EXPECT_EQ (rb_pattern_event_count (engine.get(), 1), 1);
    EXPECT_EQ (rb_pattern_event_count (engine.get(), 2), 0) << "the silent bars at the end are a pattern too";

    // A run longer than 99 pieces goes on in a new entry.
    const auto long_ = importSong (piecesFile (std::vector<std::vector<std::pair<int, int>>> (100, a)));
    // One hundred copies of a: an entry takes at most 99 repeats, so a second entry carries the
    // last one.
    EXPECT_EQ (chainOf (long_.bank), "1 x99, 1 x1");
}

TEST (SongImport, WhatDoesNotFitIsLeftOutAndSaid)
{
    // Eighteen different bars: a kick on a different step in each.
    std::vector<std::vector<std::pair<int, int>>> pieces;

    // A kick at tick 24 × i puts it on step i, which makes 18 different bars.
    for (int i = 0; i < 18; ++i)
        pieces.push_back ({ { 24 * i, 36 } });

    // A nineteenth piece repeats the fourth bar, which is already slot 4.
    pieces.push_back (pieces[3]);
    auto song = importSong (piecesFile (pieces));
    EXPECT_EQ (song.patterns, 16);
    EXPECT_EQ (song.piecesOverPatterns, 2);
    EXPECT_EQ (chainOf (song.bank), "1 x1, 2 x1, 3 x1, 4 x1, 5 x1, 6 x1, 7 x1, 8 x1, 9 x1, 10 x1, 11 x1, 12 x1, 13 x1, 14 x1, "
                                    "15 x1, 16 x1, 4 x1")
        << "a known bar after them still plays";
    // Pieces 17 and 18 are left out. The first of them, piece 16 counted from 0, starts at bar 2 ×
    // 16 + 1 = 33.
    EXPECT_EQ (song.notFitted(), "2 two-bar pieces were left out of the song, the first at bar 33: a song holds 16 "
                                 "different patterns, and the file has 18 different two-bar pieces.");

    // Two bars taking turns 150 times: 300 entries of one repeat.
    std::vector<std::vector<std::pair<int, int>>> turns;

    // The two bars alternate, so every piece opens a new entry. The chain stops at 256 entries,
    // leaving 44 pieces, and the first one left out starts at bar 2 × 256 + 1 = 513.
    for (int i = 0; i < 300; ++i)
        turns.push_back ({ { i % 2 == 0 ? 0 : 96, 36 } });

    song = importSong (piecesFile (turns));
    EXPECT_EQ (song.chainEntries, 256);
    EXPECT_EQ (song.pieces, 256);
    EXPECT_EQ (song.piecesOverChain, 44);
    EXPECT_EQ (song.notFitted(), "The chain stops at its 256 entries, at bar 513; 44 two-bar pieces after it were left out.");
}

TEST (SongImport, ASongsMidiFileComesBackAsTheSameSong)
{
    // Patterns of 32 steps in the order the chain first plays them, hits on
    // steps (read back swung, they are quantized); the third is silent.
    const auto banked = bankedLoop ({ { 0, 32, { { 0, 0, 100 }, { 384, 1, 90 }, { 744, 8, 64 } } },
                                      { 1, 32, { { 0, 2, 70 }, { 24, 2, 71 }, { 48, 3, 72 } } } },
                                    { { 0, 2 }, { 1, 1 }, { 2, 3 }, { 0, 1 }, { 1, 4 } }, true, 0, 133);

    for (const float swing : { 50.0f, 66.0f })
    {
        const auto midi = midiOf (banked, Scope::song(), 1, swing);
        rombel::MidiSongImport song;
        // The flag is set only for the swung file, whose hits must be quantized back onto steps.
        ASSERT_TRUE (rombel::midiToSong (midi.getData(), midi.getSize(), {}, ! juce::exactlyEqual (swing, 50.0f), song).wasOk());
        EXPECT_EQ (chainOf (song.bank), "1 x2, 2 x1, 3 x3, 1 x1, 2 x4");
        EXPECT_EQ (song.tempo, 133);
        EXPECT_EQ (song.notFitted(), "");

        // Only the unswung file comes back byte for byte as the same bank and pattern.
        if (juce::exactlyEqual (swing, 50.0f))
        {
            EXPECT_EQ (song.bank, banked.bank);
            EXPECT_EQ (song.pattern, banked.pattern);
        }
    }
}

TEST (SongImport, FilesItCannotReadAreRefusedAsTheLoopImportRefusesThem)
{
    rombel::MidiSongImport song;
    // The bytes of a RIFF/WAVE header, which is not a MIDI file.
    const Bytes notMidi { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' };
    EXPECT_EQ (rombel::midiToSong (notMidi.data(), notMidi.size(), {}, false, song).getErrorMessage(), "it is not a MIDI file");

    // Notes 60 and 64 lie outside the General MIDI drum map, so the file has no drum hits.
    const auto piano = piecesFile ({ { { 0, 60 }, { 96, 64 } } });
    EXPECT_EQ (rombel::midiToSong (piano.getData(), piano.getSize(), {}, false, song).getErrorMessage(),
               "it has no drum hits (2 notes lie outside the General MIDI drum map)");
}
} // namespace

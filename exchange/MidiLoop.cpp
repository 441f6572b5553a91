/*
 * Turns a loop, or a loop with its bank, into a Standard MIDI File, and a MIDI file back into one
 * loop or a whole song. Export loads the pattern (and bank) into a PatternEngine, gathers each
 * pattern's events into Stretches, one per pass of a pattern, and stretchesToMidiFile lays them
 * end to end in one track, placing each tick where the swing plays it. Import goes through
 * readMidi, which collects drum hits in loop ticks and the tempo at time 0. midiToLoop folds the
 * first two bars into one pattern. midiToSong cuts the whole file into two-bar pieces, shares
 * identical ones as patterns and lays them into a chain.
 */
#include "MidiLoop.h"
#include "LoopBank.h"
#include "PatternEngine.h"
#include "SafeFile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rombel
{
namespace
{
// With the loop's 96 ticks per quarter, 12 ticks; every note-off is at most this far after its
// note-on.
constexpr int noteLengthTicks = RB_TICKS_PER_QUARTER / 8; // a 32nd note
// The tempo range every import clamps the file's tempo to.
constexpr int minTempo = 40, maxTempo = 240;

// Rounds halves up, then clamps: 119.5 gives 120, 20 gives 40, 300 gives 240; NaN fails the test
// below and also gives 240.
int roundTempo (double bpm)
{
    if (! (bpm < (double) maxTempo)) // also infinity, from a tempo of 0 microseconds
        return maxTempo;

    return juce::jlimit (minTempo, maxTempo, (int) std::floor (bpm + 0.5));
}

// "1 hit", "3 hits"; a count of 0 takes the plural form.
juce::String plural (int count, const char* one, const char* many)
{
    return juce::String (count) + " " + (count == 1 ? one : many);
}

// The framework reads the tempo's three data bytes without looking at the
// event's length: only a complete tempo event is asked.
std::optional<double> tempoOf (const juce::MidiMessage& m)
{
    // Type 0x51 is the tempo meta event. Half a second per quarter note gives 60 / 0.5 = 120 BPM.
    if (! m.isMetaEvent() || m.getMetaEventType() != 0x51 || m.getMetaEventLength() < 3)
        return {};

    return 60.0 / m.getTempoSecondsPerQuarterNote();
}

// A drum hit read from a file, kept as a fraction of a tick until roundedTick places it.
struct Hit
{
    double tick;     // in loop ticks, exact
    int instrument;
    int velocity;
};
} // namespace

//==============================================================================
namespace
{
// A stretch of the file: one pass of a pattern, its events before its end.
struct Stretch
{
    // Not owned: it points into a vector of the caller's that must outlive the stretch, and
    // several stretches may share one.
    const std::vector<PatternEngine::Event>* events;
    int length; // ticks
};

// Lays the stretches end to end from tick 0, each starting where the previous one's length ends,
// and returns a format-0 file whose resolution is scaled up when the loop is swung.
juce::MidiFile stretchesToMidiFile (const std::vector<Stretch>& stretches, int bpm, float swing)
{
    // Straight, the file's ticks are the loop's; swung, each loop tick is
    // written where the swing plays it at the finer resolution. Swing only
    // moves a tick within its eighth, so the order of the notes stays; the
    // last sixteenth of a pattern that ends inside an eighth plays straight.
    // (Clamped here as the groove's settings do: this file builds without them.)
    swing = std::isnan (swing) ? RB_SWING_DEFAULT : juce::jlimit (RB_SWING_MIN, RB_SWING_MAX, swing);
    // Only exactly the default swing writes the file at the loop's own resolution.
    const bool straight = juce::exactlyEqual (swing, RB_SWING_DEFAULT);
    // Swung, scale is 10, so a file tick is a tenth of a loop tick and there are 960 per quarter
    // note.
    const int scale = straight ? 1 : swungTicksPerQuarter / RB_TICKS_PER_QUARTER;
    // Gives a loop tick's place in the file: the stretch's start plus the tick, both scaled, with
    // the tick moved by rb_swing_tick when it lies before swingEnd.
    const auto fileTick = [straight, swing, scale] (int start, int length, int tick)
    {
        constexpr int eighth = 2 * RB_TICKS_PER_STEP;
        // The pattern's length cut down to whole eighths. With 24 ticks a step, a 15-step pattern
        // of 360 ticks gives 7 * 48 = 336, so ticks 336..359 play straight.
        const int swingEnd = length / eighth * eighth;
        return (straight || tick >= swingEnd) ? (start + tick) * scale
                                              : start * scale + juce::roundToInt (rb_swing_tick (tick, swing) * scale);
    };

    // At one tick: meta events, then note-offs, then note-ons in loop order.
    struct Timed
    {
        int tick;
        int rank;
        juce::MidiMessage message;
    };

    // Three meta events at tick 0 and the end of track, plus a note-on and a note-off for each
    // event.
    size_t total = 4;

    for (const auto& stretch : stretches)
        total += stretch.events->size() * 2;

    std::vector<Timed> timed;
    timed.reserve (total);
    // Text meta type 3 is the track name.
    timed.push_back ({ 0, 0, juce::MidiMessage::textMetaEvent (3, "velmora Rombel") });
    // Microseconds per quarter note: 120 BPM gives 60000000 / 120 = 500000.
    timed.push_back ({ 0, 0, juce::MidiMessage::tempoMetaEvent (juce::roundToInt (60000000.0 / bpm)) });
    // 4/4 with the standard 24 MIDI clocks per click and 8 32nds per quarter:
    // the framework's timeSignatureMetaEvent writes 1 and 96 there.
    const juce::uint8 fourFour[] = { 0xff, 0x58, 0x04, 4, 2, 24, 8 };
    // The raw meta event: numerator 4, denominator as a power of two (2 means a quarter), 24
    // clocks per click, 8 32nds per quarter.
    timed.push_back ({ 0, 0, juce::MidiMessage (fourFour, (int) sizeof (fourFour)) });

    int start = 0;

    for (const auto& stretch : stretches)
    {
        const auto& events = *stretch.events;

        for (size_t i = 0; i < events.size(); ++i)
        {
            // The note-off: a 32nd note later, or sooner when the pattern
            // ends or the same drum plays again (notes of one pitch never
            // overlap), in loop ticks before the swing.
            int end = juce::jmin (events[i].tick + noteLengthTicks, stretch.length);

            // Scans the later events only while they start before the current end; a hit at 100
            // and the same drum again at 106 gives an end of 106.
            for (size_t j = i + 1; j < events.size() && events[j].tick < end; ++j)
                if (events[j].instrument == events[i].instrument)
                    end = events[j].tick;

            // Each instrument is written on one fixed General MIDI note.
            const auto note = midiNoteOf[(size_t) events[i].instrument];
            // Clamped to 1..127 because a note-on of velocity 0 would read as a note-off.
            const auto velocity = (juce::uint8) juce::jlimit (1, 127, events[i].velocity);
            // The ranks put, at one tick, a note-off (1) before a note-on (2), so a drum that ends
            // at 106 and plays again at 106 is closed before it is restarted.
            timed.push_back ({ fileTick (start, stretch.length, events[i].tick), 2, juce::MidiMessage::noteOn (midiDrumChannel, note, velocity) });
            timed.push_back ({ fileTick (start, stretch.length, end), 1, juce::MidiMessage::noteOff (midiDrumChannel, note) });
        }

        start += stretch.length;
    }

    // Rank 3 puts the end of track after every note at the last tick; every note-off was clamped
    // to its pass, so none lies beyond it.
    timed.push_back ({ start * scale, 3, juce::MidiMessage::endOfTrack() });

    // Stable, so events with equal tick and rank keep the order they were pushed: the three meta
    // events first, the note-ons in loop order.
    std::stable_sort (timed.begin(), timed.end(), [] (const Timed& a, const Timed& b)
    {
        return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank;
    });

    juce::MidiMessageSequence track;

    for (auto& t : timed)
    {
        // Time stamps are file ticks, read by the MidiFile at the resolution set below.
        t.message.setTimeStamp (t.tick);
        track.addEvent (t.message);
    }

    juce::MidiFile file;
    // 96 ticks per quarter straight, 960 swung.
    file.setTicksPerQuarterNote (RB_TICKS_PER_QUARTER * scale);
    file.addTrack (track);
    return file;
}
} // namespace

// A pattern the engine refuses is written as a new engine's loop, and zero or negative passes
// become one. Each pass is a full loop of RB_LOOP_TICKS whatever the pattern holds.
juce::MidiFile loopToMidiFile (const std::vector<uint8_t>& pattern, int passes, float swing)
{
    PatternEngine engine;

    if (! engine.load (pattern))
        engine.load ({});

    const auto events = engine.events();
    passes = juce::jmax (1, passes);
    // Every stretch points at `events`, which lives until the file is built.
    const std::vector<Stretch> stretches ((size_t) passes, Stretch { &events, (int) RB_LOOP_TICKS });
    return stretchesToMidiFile (stretches, rb_bpm (engine.get()), swing);
}

juce::Result loopToMidiFile (const std::vector<uint8_t>& pattern, const std::optional<std::vector<uint8_t>>& bank,
                             const ExportScope& scope, int passes, float swing, juce::MidiFile& file)
{
    // Checked before any engine work, so a bad count never loads the loop.
    if (passes < 1 || passes > maxMidiPasses)
        return juce::Result::fail ("the passes must be from 1 to " + juce::String (maxMidiPasses));

    PatternEngine engine;
    auto* rb = engine.get();

    if (! loadLoopInto (rb, pattern, bank))
        return juce::Result::fail ("the loop is not a Rombel pattern");

    // The scope picks the pattern or the song; its failure reason is passed on as it is.
    if (const auto r = applyScope (rb, scope); r.failed())
        return r;

    // Every pattern's events are taken once; the stretches below point into this array, which
    // lives until the file is built.
    std::array<std::vector<PatternEngine::Event>, RB_PATTERN_COUNT> events;

    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
        events[(size_t) p] = engine.events (p);

    // A stretch lasts its pattern's own length: 16 steps of 24 ticks give 384 ticks a pass.
    const auto stretchOf = [&] (int p) { return Stretch { &events[(size_t) p], rb_pattern_length (rb, p) * RB_TICKS_PER_STEP }; };
    std::vector<Stretch> round;

    if (scope.kind == ExportScope::Kind::song)
    {
        for (int i = 0; i < rb_chain_length (rb); ++i)
        {
            int p = 0, repeats = 0;
            rb_chain_entry (rb, i, &p, &repeats);
            // A chain entry with 3 repeats adds three stretches of the same pattern.
            round.insert (round.end(), (size_t) repeats, stretchOf (p));
        }
    }
    else
    {
        round.push_back (stretchOf (rb_pattern (rb)));
    }

    // Doubles, so that multiplying by up to 1000 passes cannot overflow.
    double ticks = 0, notes = 0;

    for (const auto& stretch : round)
    {
        ticks += stretch.length;
        notes += (double) stretch.events->size();
    }

    // Refused before the stretches are copied, so an overlong song never builds its file.
    if (ticks * passes > (double) maxMidiTicks || notes * passes > (double) maxMidiNotes)
        return juce::Result::fail ("the song played " + juce::String (passes) + " times is too long for a MIDI file");

    std::vector<Stretch> stretches;
    stretches.reserve (round.size() * (size_t) passes);

    for (int pass = 0; pass < passes; ++pass)
        stretches.insert (stretches.end(), round.begin(), round.end());

    file = stretchesToMidiFile (stretches, rb_bpm (rb), swing);
    return juce::Result::ok();
}

juce::Result loopToMidiData (const std::vector<uint8_t>& pattern, const std::optional<std::vector<uint8_t>>& bank,
                             const ExportScope& scope, int passes, float swing, juce::MemoryBlock& data)
{
    juce::MidiFile file;

    if (const auto r = loopToMidiFile (pattern, bank, scope, passes, swing, file); r.failed())
        return r;

    // Cleared first; the stream then writes from the start of the block instead of appending.
    data.reset();
    juce::MemoryOutputStream out (data, false);
    // The 0 asks for a format-0 file.
    file.writeTo (out, 0);
    out.flush();
    return juce::Result::ok();
}

juce::Result writeMidiFile (const juce::File& file, const std::vector<uint8_t>& pattern,
                            const std::optional<std::vector<uint8_t>>& bank, const ExportScope& scope, int passes,
                            float swing)
{
    juce::MemoryBlock data;

    if (const auto r = loopToMidiData (pattern, bank, scope, passes, swing, data); r.failed())
        return r;

    // The MIDI bytes are all built in memory before the file is touched.
    return writeFileSafely (file, data.getData(), data.getSize());
}

// Cannot fail: loopToMidiFile falls back to a new engine's loop and one pass.
juce::MemoryBlock loopToMidiData (const std::vector<uint8_t>& pattern, int passes, float swing)
{
    juce::MemoryBlock data;
    juce::MemoryOutputStream out (data, false);
    loopToMidiFile (pattern, passes, swing).writeTo (out, 0);
    out.flush();
    return data;
}

juce::Result writeMidiFile (const juce::File& file, const std::vector<uint8_t>& pattern, int passes, float swing)
{
    const auto data = loopToMidiData (pattern, passes, swing);
    return writeFileSafely (file, data.getData(), data.getSize());
}

//==============================================================================
namespace
{
// What every import tells after its counts: the tempo it took, and what it
// skipped, merged or left out ("; 2 notes outside the drum map skipped").
juce::String withWhatWasLeft (juce::String text, std::optional<int> tempo, int otherNotes, int afterLoop, int merged,
                              int overLimit, const char* limit)
{
    // For example "24 hits, tempo 120 BPM; 3 notes outside the drum map skipped; 2 repeated hits
    // merged"; a missing tempo and zero counts add nothing.
    if (tempo.has_value())
        text << ", tempo " << *tempo << " BPM";

    juce::StringArray left;

    if (otherNotes > 0)
        left.add (plural (otherNotes, "note", "notes") + " outside the drum map skipped");
    if (afterLoop > 0)
        left.add (plural (afterLoop, "hit", "hits") + " after bar 2 left out");
    if (merged > 0)
        left.add (plural (merged, "repeated hit", "repeated hits") + " merged");
    if (overLimit > 0)
        left.add (plural (overLimit, "hit", "hits") + " over " + limit + " left out");

    if (! left.isEmpty())
        text << "; " << left.joinIntoString ("; ");

    return text;
}
} // namespace

juce::String MidiImport::summary() const
{
    // A single loop only notes what comes after bar 2, so its afterLoop count is passed on here.
    return withWhatWasLeft (plural (hits, "hit", "hits"), tempo, otherNotes, afterLoop, merged, overLimit, "the loop's 4096");
}

// The same import with an engine made for this call.
juce::Result midiToLoop (const void* data, size_t size, const std::vector<uint8_t>& current, bool quantize,
                         MidiImport& result)
{
    PatternEngine engine;
    return midiToLoop (data, size, current, quantize, result, engine);
}

namespace
{
// What a MIDI file holds for Rombel: its drum hits in time order, in loop
// ticks from its start.
struct ReadMidi
{
    std::vector<Hit> hits;
    int otherNotes = 0;
    std::optional<double> tempo; // at its start
    double end = 0;              // the last event's time, in loop ticks
};

// Fills `read` from the bytes, or fails with a reason that reads after the file's name.
juce::Result readMidi (const void* data, size_t size, ReadMidi& read)
{
    // Checked before the parse, whose time grows fast with crafted input.
    if (size > maxMidiFileBytes)
        return juce::Result::fail ("it is too large for a MIDI file");

    // A Standard MIDI File, or one wrapped in a RIFF "RMID" file.
    const auto* bytes = static_cast<const char*> (data);
    // The magic is checked first so that other files get a plain "not a MIDI file" instead of a
    // parse error.
    const bool midiMagic = (size >= 4 && std::memcmp (bytes, "MThd", 4) == 0)
                        || (size >= 12 && std::memcmp (bytes, "RIFF", 4) == 0 && std::memcmp (bytes + 8, "RMID", 4) == 0);

    if (! midiMagic)
        return juce::Result::fail ("it is not a MIDI file");

    juce::MidiFile file;
    int format = -1;
    juce::MemoryInputStream in (data, size, false);

    // No matching note-offs are created: only note-ons are read.
    if (! file.readFrom (in, false, &format))
        return juce::Result::fail ("it is a damaged or cut-short MIDI file");

    if (format == 2)
        return juce::Result::fail ("it is a MIDI file of format 2 (separate patterns); Rombel reads formats 0 and 1");

    // Positive is ticks per quarter note, negative is SMPTE time.
    const int timeFormat = file.getTimeFormat();

    if (timeFormat < 0)
        return juce::Result::fail ("its times are SMPTE time code, not beats; Rombel reads beat-based MIDI files");

    if (timeFormat == 0)
        return juce::Result::fail ("it is a damaged MIDI file (zero ticks per quarter note)");

    // A file of 480 ticks per quarter gives 96 / 480 = 0.2, so its tick 960 is loop tick 192.
    const double ticksToLoop = (double) RB_TICKS_PER_QUARTER / timeFormat;
    std::optional<double> firstTempoTime;

    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const auto& track = *file.getTrack (t);

        for (const auto* holder : track)
        {
            const auto& m = holder->message;
            const auto time = m.getTimeStamp();
            // Any event counts, so a trailing end of track sets the file's length for midiToSong.
            read.end = juce::jmax (read.end, time * ticksToLoop);

            // The earliest tempo event over all tracks decides; it gives the tempo only when it
            // sits at time 0, and a later event at that same time does not replace it.
            if (const auto bpm = tempoOf (m); bpm.has_value() && (! firstTempoTime.has_value() || time < *firstTempoTime))
            {
                firstTempoTime = time;
                read.tempo = juce::exactlyEqual (time, 0.0) ? bpm : std::nullopt;
            }

            // The velocity-0 check in isNoteOn keeps those out.
            if (! m.isNoteOn()) // note-ons of velocity 0 are note-offs
                continue;

            // Negative for a note the drum map does not know.
            const int instrument = rb_gm_note_to_inst (m.getNoteNumber());

            if (instrument < 0)
            {
                ++read.otherNotes;
                continue;
            }

            // Kept unrounded and with the file's own velocity; rounding waits until the caller
            // knows whether to quantize.
            read.hits.push_back ({ time * ticksToLoop, instrument, m.getVelocity() });
        }
    }

    // Tracks merged in time; hits at one time keep the order of the tracks.
    std::stable_sort (read.hits.begin(), read.hits.end(), [] (const Hit& a, const Hit& b) { return a.tick < b.tick; });
    return juce::Result::ok();
}

// Where a hit lands, in ticks from the file's start: rounded as a recorded
// hit is (halves up), or to the nearest sixteenth.
juce::int64 roundedTick (const Hit& hit, bool quantize)
{
    // Quantized, 35.9 / 24 = 1.496 goes to step 1, tick 24, and 36 goes to step 2, tick 48;
    // unquantized, 12.5 becomes 13.
    constexpr double ticksPerStep = RB_TICKS_PER_STEP;
    return (juce::int64) (quantize ? std::floor (hit.tick / ticksPerStep + 0.5) * ticksPerStep : std::floor (hit.tick + 0.5));
}

// The loop's options from `current`, a new engine's when it is refused; a
// new engine's bank.
void startFrom (PatternEngine& engine, const std::vector<uint8_t>& current)
{
    // The bank is loaded first and the current pattern over it, so the bank is a new engine's
    // while the pattern's options come from `current`.
    if (! engine.load (current))
        engine.load ({});

    rb_load_bank (engine.get(), freshBank().data(), freshBank().size());

    if (! current.empty())
        rb_load (engine.get(), current.data(), current.size());
}
} // namespace

juce::Result midiToLoop (const void* data, size_t size, const std::vector<uint8_t>& current, bool quantize,
                         MidiImport& result, PatternEngine& engine)
{
    // Reset so that a failed import leaves no counts from an earlier one.
    result = {};
    ReadMidi read;

    if (const auto r = readMidi (data, size, read); r.failed())
        return r;

    result.otherNotes = read.otherNotes;
    std::vector<Hit> hits;

    for (const auto& hit : read.hits)
    {
        // Judged on the unrounded tick: 767.6 is kept, and rounds to 768, which wraps to tick 0
        // below.
        if (! (hit.tick < (double) RB_LOOP_TICKS))
            ++result.afterLoop;
        else
            hits.push_back (hit);
    }

    // Only a file that had notes, all of them dropped, is refused; a file with no note-ons at all
    // gives an empty loop.
    if (hits.empty() && result.otherNotes + result.afterLoop > 0)
    {
        juce::StringArray why;

        if (result.otherNotes > 0)
            why.add (plural (result.otherNotes, "note lies", "notes lie") + " outside the General MIDI drum map");
        if (result.afterLoop > 0)
            why.add (plural (result.afterLoop, "hit comes", "hits come") + " after bar 2");

        return juce::Result::fail ("it has no drum hits in its first two bars (" + why.joinIntoString (", ") + ")");
    }

    // Starts from the current loop for its options, or from a new engine's when it is refused.
    if (! engine.load (current))
        engine.load ({});

    auto* rb = engine.get();
    // The current hits go; the tempo is replaced only when the file has one at time 0.
    rb_clear (rb);

    if (read.tempo.has_value())
    {
        result.tempo = roundTempo (*read.tempo);
        rb_set_bpm (rb, *result.tempo);
    }

    for (const auto& hit : hits)
    {
        // The loop's end is its start.
        const int tick = (int) (roundedTick (hit, quantize) % RB_LOOP_TICKS);

        // Once the engine holds RB_MAX_EVENTS every further hit is counted over the limit; a hit
        // the engine takes back as 0 is counted as merged.
        if (rb_event_count (rb) == RB_MAX_EVENTS)
            ++result.overLimit;
        else if (rb_add_event (rb, tick, hit.instrument, hit.velocity) == 0)
            ++result.merged;
    }

    // Read back from the engine, so merged hits are not counted twice.
    result.hits = rb_event_count (rb);
    result.pattern = engine.save();
    return juce::Result::ok();
}

//==============================================================================
juce::String MidiSongImport::summary() const
{
    // For example "96 hits in 8 two-bar pieces, 3 patterns, a chain of 4 entries", with the tempo
    // and what was left following.
    const auto text = plural (hits, "hit", "hits") + " in " + plural (pieces, "two-bar piece", "two-bar pieces") + ", "
                    + plural (patterns, "pattern", "patterns") + ", a chain of " + plural (chainEntries, "entry", "entries");
    return withWhatWasLeft (text, tempo, otherNotes, 0, merged, overLimit, "a pattern's 4096");
}

juce::String MidiSongImport::notFitted() const
{
    juce::StringArray sentences;

    // Pieces are 0-based and two bars long, so piece 3 starts at bar 2 * 3 + 1 = 7.
    if (piecesOverPatterns > 0)
        sentences.add (plural (piecesOverPatterns, "two-bar piece was", "two-bar pieces were")
                       + " left out of the song, the first at bar " + juce::String (2 * firstPieceOverPatterns + 1)
                       + ": a song holds 16 different patterns, and the file has "
                       + juce::String (distinctPieces) + " different two-bar pieces.");

    if (piecesOverChain > 0)
        sentences.add ("The chain stops at its 256 entries, at bar " + juce::String (2 * firstPieceOverChain + 1) + "; "
                       + plural (piecesOverChain, "two-bar piece", "two-bar pieces") + " after it "
                       + (piecesOverChain == 1 ? "was" : "were") + " left out.");

    return sentences.joinIntoString (" ");
}

juce::Result midiToSong (const void* data, size_t size, const std::vector<uint8_t>& current, bool quantize,
                         MidiSongImport& result)
{
    PatternEngine engine;
    return midiToSong (data, size, current, quantize, result, engine);
}

juce::Result midiToSong (const void* data, size_t size, const std::vector<uint8_t>& current, bool quantize,
                         MidiSongImport& result, PatternEngine& engine)
{
    // Reset so that every count starts at zero.
    result = {};
    ReadMidi read;

    if (const auto r = readMidi (data, size, read); r.failed())
        return r;

    result.otherNotes = read.otherNotes;

    // A file with no note-ons at all goes on and gives one empty piece.
    if (read.hits.empty() && read.otherNotes > 0)
        return juce::Result::fail ("it has no drum hits (" + plural (read.otherNotes, "note lies", "notes lie")
                                   + " outside the General MIDI drum map)");

    startFrom (engine, current);
    auto* rb = engine.get();

    if (read.tempo.has_value())
    {
        result.tempo = roundTempo (*read.tempo);
        rb_set_bpm (rb, *result.tempo);
    }

    // The pieces: as many as the file is long (its end rounded to the nearest
    // two bars), and at least up to its last hit; one at the least.
    std::vector<std::pair<juce::int64, const Hit*>> placed;
    placed.reserve (read.hits.size());

    for (const auto& hit : read.hits)
        placed.push_back ({ roundedTick (hit, quantize), &hit });

    // Stable, so hits at one rounded tick keep the tracks' order.
    std::stable_sort (placed.begin(), placed.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    // The file's end rounded to whole pieces: an end at loop tick 1500 is 1.95, so 2 pieces; 1100
    // is 1.43, so 1. The cap keeps an absurd end from overflowing the int64.
    const double lengthPieces = std::floor (read.end / RB_LOOP_TICKS + 0.5);
    juce::int64 pieces = lengthPieces < 1.0e12 ? juce::jmax ((juce::int64) 1, (juce::int64) lengthPieces) : (juce::int64) 1e12;

    // A last hit rounded to 1600 needs 1600 / 768 + 1 = 3 pieces, more than the end gave.
    if (! placed.empty())
        pieces = juce::jmax (pieces, placed.back().first / RB_LOOP_TICKS + 1);

    // Each piece made into a pattern in pattern 1, compared with the ones
    // kept so far, then laid into the chain.
    using Events = std::vector<PatternEngine::Event>;
    std::vector<Events> kept;
    std::vector<std::pair<int, int>> chain; // pattern, repeats
    size_t next = 0;

    // `next` walks `placed` once over all pieces; each piece takes the hits from `first` up to the
    // first at or past its end.
    for (juce::int64 piece = 0; piece < pieces; ++piece)
    {
        const auto pieceStart = piece * RB_LOOP_TICKS;
        const auto pieceEnd = pieceStart + RB_LOOP_TICKS;
        const auto first = next;

        while (next < placed.size() && placed[next].first < pieceEnd)
            ++next;

        Events events;

        // A piece without hits keeps empty events and leaves the engine alone; every empty piece
        // then shares one pattern.
        if (next > first)
        {
            // The current pattern serves as scratch; the engine merges and caps the hits, and its
            // events are kept.
            rb_clear (rb);

            for (auto i = first; i < next; ++i)
            {
                const auto* hit = placed[i].second;

                if (rb_event_count (rb) == RB_MAX_EVENTS)
                    ++result.overLimit;
                else if (rb_add_event (rb, (int) (placed[i].first - pieceStart), hit->instrument, hit->velocity) == 0)
                    ++result.merged;
            }

            events = engine.events();
        }

        // Two pieces are the same only with the same count of events and equal tick, instrument
        // and velocity at each position.
        const auto same = [] (const Events& a, const Events& b)
        {
            return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const auto& x, const auto& y)
            {
                return x.tick == y.tick && x.instrument == y.instrument && x.velocity == y.velocity;
            });
        };

        int pattern = -1;

        for (size_t k = 0; k < kept.size() && pattern < 0; ++k)
            if (same (kept[k], events))
                pattern = (int) k;

        if (pattern < 0)
        {
            ++result.distinctPieces;

            // A new piece once RB_PATTERN_COUNT patterns are kept is left out: it gets no chain
            // entry and is not counted in pieces.
            if (kept.size() == (size_t) RB_PATTERN_COUNT)
            {
                // The post-increment is 0 only for the first piece left out, so only its place is
                // kept.
                if (result.piecesOverPatterns++ == 0)
                    result.firstPieceOverPatterns = (int) juce::jmin (piece, (juce::int64) std::numeric_limits<int>::max());

                continue;
            }

            pattern = (int) kept.size();
            kept.push_back (std::move (events));
        }

        // The same pattern again extends the last entry, up to RB_REPEAT_MAX, then starts a new
        // one.
        if (! chain.empty() && chain.back().first == pattern && chain.back().second < RB_REPEAT_MAX)
        {
            ++chain.back().second;
        }
        else if (chain.size() == (size_t) RB_CHAIN_MAX)
        {
            // Full: what is left is counted, not read.
            const auto left = pieces - piece;
            result.piecesOverChain = (int) juce::jmin (left, (juce::int64) std::numeric_limits<int>::max());
            result.firstPieceOverChain = (int) juce::jmin (piece, (juce::int64) std::numeric_limits<int>::max());
            break;
        }
        else
        {
            chain.push_back ({ pattern, 1 });
        }

        // Counts only pieces laid into the chain.
        ++result.pieces;
    }

    // The bank: the kept pieces as patterns 1.., the chain, song mode on.
    for (size_t p = 0; p < kept.size(); ++p)
    {
        // The kept pieces are written into patterns from 0 up, so the scratch pattern 0 is
        // overwritten by the first kept piece.
        rb_select_pattern (rb, (int) p, 1);
        rb_clear (rb);

        for (const auto& e : kept[p])
            rb_add_event (rb, e.tick, e.instrument, e.velocity);
    }

    // The patterns after the kept ones are emptied, so the bank holds only the file's.
    for (size_t p = kept.size(); p < (size_t) RB_PATTERN_COUNT; ++p)
        rb_clear_pattern (rb, (int) p);

    // Each entry appended at the chain's current end, in the file's order.
    for (const auto& entry : chain)
        rb_chain_insert (rb, rb_chain_length (rb), entry.first, entry.second);

    // The song starts at pattern 0, which is current, and song mode is on.
    rb_select_pattern (rb, 0, 1);
    rb_set_song (rb, 1);

    // Summed over the kept patterns: a pattern's hits count once however often the chain plays it.
    for (const auto& events : kept)
        result.hits += (int) events.size();

    result.patterns = (int) kept.size();
    result.chainEntries = (int) chain.size();
    // The current pattern and the bank are saved after the chain and song mode are set, so both
    // carry them.
    result.pattern = engine.save();
    result.bank = engine.saveBank();
    return juce::Result::ok();
}

juce::Result readMidiFileAsSong (const juce::File& file, const std::vector<uint8_t>& current, bool quantize,
                                 MidiSongImport& result)
{
    juce::MemoryBlock data;
    // Read with the same size limit that readMidi checks, so a larger file is never loaded whole.
    const auto read = readFileLimited (file, (juce::int64) maxMidiFileBytes, data);

    if (read.failed())
        return read;

    return midiToSong (data.getData(), data.getSize(), current, quantize, result);
}

juce::Result readMidiFile (const juce::File& file, const std::vector<uint8_t>& current, bool quantize, MidiImport& result)
{
    juce::MemoryBlock data;
    const auto read = readFileLimited (file, (juce::int64) maxMidiFileBytes, data);

    if (read.failed())
        return read;

    // The single-loop reader: the same limit, then the first two bars into `current`'s place.
    return midiToLoop (data.getData(), data.getSize(), current, quantize, result);
}
} // namespace rombel

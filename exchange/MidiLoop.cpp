#include "MidiLoop.h"
#include "PatternEngine.h"
#include "SafeFile.h"

#include <algorithm>
#include <cmath>

namespace rombel
{
namespace
{
constexpr int noteLengthTicks = RB_TICKS_PER_QUARTER / 8; // a 32nd note
constexpr int minTempo = 40, maxTempo = 240;

int roundTempo (double bpm)
{
    if (! (bpm < (double) maxTempo)) // also infinity, from a tempo of 0 microseconds
        return maxTempo;

    return juce::jlimit (minTempo, maxTempo, (int) std::floor (bpm + 0.5));
}

juce::String plural (int count, const char* one, const char* many)
{
    return juce::String (count) + " " + (count == 1 ? one : many);
}

// The framework reads the tempo's three data bytes without looking at the
// event's length: only a complete tempo event is asked.
std::optional<double> tempoOf (const juce::MidiMessage& m)
{
    if (! m.isMetaEvent() || m.getMetaEventType() != 0x51 || m.getMetaEventLength() < 3)
        return {};

    return 60.0 / m.getTempoSecondsPerQuarterNote();
}

struct Hit
{
    double tick;     // in loop ticks, exact
    int instrument;
    int velocity;
};
} // namespace

//==============================================================================
juce::MidiFile loopToMidiFile (const std::vector<uint8_t>& pattern, int passes, float swing)
{
    PatternEngine engine;

    if (! engine.load (pattern))
        engine.load ({});

    const auto events = engine.events();
    const int bpm = rb_bpm (engine.get());
    passes = juce::jmax (1, passes);

    // Straight, the file's ticks are the loop's; swung, each loop tick is
    // written where the swing plays it at the finer resolution. Swing only
    // moves a tick within its eighth, so the order of the notes stays.
    // (Clamped here as the groove's settings do: this file builds without them.)
    swing = std::isnan (swing) ? RB_SWING_DEFAULT : juce::jlimit (RB_SWING_MIN, RB_SWING_MAX, swing);
    const bool straight = juce::exactlyEqual (swing, RB_SWING_DEFAULT);
    const int scale = straight ? 1 : swungTicksPerQuarter / RB_TICKS_PER_QUARTER;
    const auto fileTick = [straight, swing, scale] (int pass, int tick)
    {
        const int start = pass * RB_LOOP_TICKS * scale;
        return straight ? start + tick : start + juce::roundToInt (rb_swing_tick (tick, swing) * scale);
    };

    // Each event's note-off, within one pass: a 32nd note later, or sooner when
    // the loop ends or the same drum plays again (notes of one pitch never
    // overlap), in loop ticks before the swing.
    std::vector<int> offTick (events.size());

    for (size_t i = 0; i < events.size(); ++i)
    {
        int end = juce::jmin (events[i].tick + noteLengthTicks, (int) RB_LOOP_TICKS);

        for (size_t j = i + 1; j < events.size() && events[j].tick < end; ++j)
            if (events[j].instrument == events[i].instrument)
                end = events[j].tick;

        offTick[i] = end;
    }

    // At one tick: meta events, then note-offs, then note-ons in loop order.
    struct Timed
    {
        int tick;
        int rank;
        juce::MidiMessage message;
    };

    std::vector<Timed> timed;
    timed.reserve (events.size() * 2 * (size_t) passes + 4);
    timed.push_back ({ 0, 0, juce::MidiMessage::textMetaEvent (3, "velmora Rombel") });
    timed.push_back ({ 0, 0, juce::MidiMessage::tempoMetaEvent (juce::roundToInt (60000000.0 / bpm)) });
    // 4/4 with the standard 24 MIDI clocks per click and 8 32nds per quarter:
    // the framework's timeSignatureMetaEvent writes 1 and 96 there.
    const juce::uint8 fourFour[] = { 0xff, 0x58, 0x04, 4, 2, 24, 8 };
    timed.push_back ({ 0, 0, juce::MidiMessage (fourFour, (int) sizeof (fourFour)) });

    for (int pass = 0; pass < passes; ++pass)
    {
        for (size_t i = 0; i < events.size(); ++i)
        {
            const auto note = midiNoteOf[(size_t) events[i].instrument];
            const auto velocity = (juce::uint8) juce::jlimit (1, 127, events[i].velocity);
            timed.push_back ({ fileTick (pass, events[i].tick), 2, juce::MidiMessage::noteOn (midiDrumChannel, note, velocity) });
            timed.push_back ({ fileTick (pass, offTick[i]), 1, juce::MidiMessage::noteOff (midiDrumChannel, note) });
        }
    }

    timed.push_back ({ fileTick (passes, 0), 3, juce::MidiMessage::endOfTrack() });

    std::stable_sort (timed.begin(), timed.end(), [] (const Timed& a, const Timed& b)
    {
        return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank;
    });

    juce::MidiMessageSequence track;

    for (auto& t : timed)
    {
        t.message.setTimeStamp (t.tick);
        track.addEvent (t.message);
    }

    juce::MidiFile file;
    file.setTicksPerQuarterNote (RB_TICKS_PER_QUARTER * scale);
    file.addTrack (track);
    return file;
}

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
juce::String MidiImport::summary() const
{
    auto text = plural (hits, "hit", "hits");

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
        left.add (plural (overLimit, "hit", "hits") + " over the loop's 4096 left out");

    if (! left.isEmpty())
        text << "; " << left.joinIntoString ("; ");

    return text;
}

juce::Result midiToLoop (const void* data, size_t size, const std::vector<uint8_t>& current, bool quantize,
                         MidiImport& result)
{
    PatternEngine engine;
    return midiToLoop (data, size, current, quantize, result, engine);
}

juce::Result midiToLoop (const void* data, size_t size, const std::vector<uint8_t>& current, bool quantize,
                         MidiImport& result, PatternEngine& engine)
{
    result = {};

    if (size > maxMidiFileBytes)
        return juce::Result::fail ("it is too large for a MIDI file");

    // A Standard MIDI File, or one wrapped in a RIFF "RMID" file.
    const auto* bytes = static_cast<const char*> (data);
    const bool midiMagic = (size >= 4 && std::memcmp (bytes, "MThd", 4) == 0)
                        || (size >= 12 && std::memcmp (bytes, "RIFF", 4) == 0 && std::memcmp (bytes + 8, "RMID", 4) == 0);

    if (! midiMagic)
        return juce::Result::fail ("it is not a MIDI file");

    juce::MidiFile file;
    int format = -1;
    juce::MemoryInputStream in (data, size, false);

    if (! file.readFrom (in, false, &format))
        return juce::Result::fail ("it is a damaged or cut-short MIDI file");

    if (format == 2)
        return juce::Result::fail ("it is a MIDI file of format 2 (separate patterns); Rombel reads formats 0 and 1");

    const int timeFormat = file.getTimeFormat();

    if (timeFormat < 0)
        return juce::Result::fail ("its times are SMPTE time code, not beats; Rombel reads beat-based MIDI files");

    if (timeFormat == 0)
        return juce::Result::fail ("it is a damaged MIDI file (zero ticks per quarter note)");

    const double ticksToLoop = (double) RB_TICKS_PER_QUARTER / timeFormat;

    std::vector<Hit> hits;
    std::optional<double> firstTempoTime, firstTempo;

    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const auto& track = *file.getTrack (t);

        for (const auto* holder : track)
        {
            const auto& m = holder->message;
            const auto time = m.getTimeStamp();

            if (const auto bpm = tempoOf (m); bpm.has_value() && (! firstTempoTime.has_value() || time < *firstTempoTime))
            {
                firstTempoTime = time;
                firstTempo = bpm;
            }

            if (! m.isNoteOn()) // note-ons of velocity 0 are note-offs
                continue;

            const int instrument = rb_gm_note_to_inst (m.getNoteNumber());

            if (instrument < 0)
            {
                ++result.otherNotes;
                continue;
            }

            const double tick = time * ticksToLoop;

            if (! (tick < (double) RB_LOOP_TICKS))
            {
                ++result.afterLoop;
                continue;
            }

            hits.push_back ({ tick, instrument, m.getVelocity() });
        }
    }

    if (hits.empty() && result.otherNotes + result.afterLoop > 0)
    {
        juce::StringArray why;

        if (result.otherNotes > 0)
            why.add (plural (result.otherNotes, "note lies", "notes lie") + " outside the General MIDI drum map");
        if (result.afterLoop > 0)
            why.add (plural (result.afterLoop, "hit comes", "hits come") + " after bar 2");

        return juce::Result::fail ("it has no drum hits in its first two bars (" + why.joinIntoString (", ") + ")");
    }

    // Tracks merged in time; hits at one time keep the order of the tracks.
    std::stable_sort (hits.begin(), hits.end(), [] (const Hit& a, const Hit& b) { return a.tick < b.tick; });

    if (! engine.load (current))
        engine.load ({});

    auto* rb = engine.get();
    rb_clear (rb);

    if (firstTempo.has_value() && juce::exactlyEqual (*firstTempoTime, 0.0))
    {
        result.tempo = roundTempo (*firstTempo);
        rb_set_bpm (rb, *result.tempo);
    }

    for (const auto& hit : hits)
    {
        // Rounded as a recorded hit is: halves up, the loop's end is its start.
        constexpr double ticksPerStep = RB_TICKS_PER_STEP;
        const double rounded = quantize ? std::floor (hit.tick / ticksPerStep + 0.5) * ticksPerStep
                                        : std::floor (hit.tick + 0.5);
        const int tick = (int) rounded % RB_LOOP_TICKS;

        if (rb_event_count (rb) == RB_MAX_EVENTS)
            ++result.overLimit;
        else if (rb_add_event (rb, tick, hit.instrument, hit.velocity) == 0)
            ++result.merged;
    }

    result.hits = rb_event_count (rb);
    result.pattern = engine.save();
    return juce::Result::ok();
}

juce::Result readMidiFile (const juce::File& file, const std::vector<uint8_t>& current, bool quantize, MidiImport& result)
{
    juce::MemoryBlock data;
    const auto read = readFileLimited (file, (juce::int64) maxMidiFileBytes, data);

    if (read.failed())
        return read;

    return midiToLoop (data.getData(), data.getSize(), current, quantize, result);
}
} // namespace rombel

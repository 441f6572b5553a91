/*
 * Turns the processor's snapshot and the editor's own state into the EditorView that the parts
 * draw. SnapshotValues::read copies each snapshot atomic into plain values once per tick, but
 * leaves the kit, groove settings and pattern names at their defaults for the caller to fill.
 * PadFlashes and HoldToClear carry timing across ticks against a caller-given clock in
 * milliseconds. makeView then combines the values, both timers, pointer feedback and the face
 * state with the same `now`, calling the pure helpers statusText, meterFill, meterColour,
 * silencedDrums and makeSongView.
 */
#include "EditorView.h"

#include "EditorLook.h"
#include "Instruments.h"

SnapshotValues SnapshotValues::read (const RombelProcessor::Snapshot& snapshot, bool audioRunning,
                                     const juce::String& deviceNote)
{
    SnapshotValues v;
    v.audioRunning = audioRunning;
    v.deviceNote = deviceNote;

    for (size_t i = 0; i < (size_t) RB_INSTRUMENT_COUNT; ++i)
    {
        // Velocities sit in one flat array, instrument i's step s at i * RB_STEP_COUNT + s, and
        // are loaded relaxed while every other field here uses a default load.
        v.stepMask[i] = (uint32_t) snapshot.uiStepMask[i].load();

        for (size_t step = 0; step < (size_t) RB_STEP_COUNT; ++step)
            v.stepVelocities[i][step] = snapshot.uiStepVelocity[i * RB_STEP_COUNT + step].load (std::memory_order_relaxed);
        v.hitCount[i] = snapshot.uiHitCount[i].load();
    }

    v.playing = snapshot.uiPlaying.load() != 0;
    v.recording = snapshot.uiRecording.load() != 0;
    v.hostSynced = snapshot.uiHostSynced.load() != 0;
    v.metronome = snapshot.uiMetronome.load() != 0;
    v.quantize = snapshot.uiQuantize.load() != 0;
    v.bpm = snapshot.uiBpm.load();
    v.eventCount = snapshot.uiEventCount.load();
    v.position = snapshot.uiPosition.load();
    v.level = snapshot.uiLevel.load();
    v.countingIn = snapshot.uiCountingIn.load();

    v.pattern = snapshot.uiPattern.load();
    v.queuedPattern = snapshot.uiQueuedPattern.load();
    for (size_t p = 0; p < (size_t) RB_PATTERN_COUNT; ++p)
    {
        // Lengths are limited to 1..RB_STEP_COUNT, so a stored 0 reads as 1 and the grid never
        // gets a zero or oversized length.
        v.patternLength[p] = juce::jlimit (1, (int) RB_STEP_COUNT, (int) snapshot.uiPatternLength[p].load());
        v.patternHits[p] = snapshot.uiPatternHits[p].load();
        v.patternPastEnd[p] = snapshot.uiPatternPastEnd[p].load();
    }
    v.song = snapshot.uiSong.load() != 0;
    v.songEntry = snapshot.uiSongEntry.load();
    v.songRepeat = snapshot.uiSongRepeat.load();
    // The count is limited to 0..RB_CHAIN_MAX so the loop never indexes past uiChain; a negative
    // count gives an empty chain.
    const auto entries = juce::jlimit (0, (int) RB_CHAIN_MAX, (int) snapshot.uiChainLength.load());
    v.chain.reserve ((size_t) entries);
    for (int i = 0; i < entries; ++i)
    {
        const auto entry = snapshot.uiChain[(size_t) i].load();
        // Each entry packs the pattern in its low byte and the repeats above it: 0x0302 reads as
        // pattern 2 with 3 repeats.
        v.chain.emplace_back (entry & 0xff, entry >> 8);
    }
    return v;
}

//==============================================================================
void PadFlashes::flash (int instrument, double now)
{
    // A new flash replaces the deadline, so a pad hit again while lit stays lit lengthMs from the
    // latest hit; the instrument index is not checked.
    flashUntil[(size_t) instrument] = now + lengthMs;
}

void PadFlashes::follow (const std::array<int32_t, RB_INSTRUMENT_COUNT>& hitCounts, double now)
{
    for (size_t i = 0; i < hitCounts.size(); ++i)
    {
        // Any difference lights the pad, a lower count included. Since lastHitCount starts at 0,
        // the first call lights every pad whose counter is already non-zero.
        if (hitCounts[i] != lastHitCount[i])
        {
            lastHitCount[i] = hitCounts[i];
            flashUntil[i] = now + lengthMs;
        }
    }
}

bool PadFlashes::isLit (int instrument, double now) const
{
    // Strict comparison: flashed at 1000 ms, the pad is lit up to just under 1120 and dark from
    // 1120 on.
    return now < flashUntil[(size_t) instrument];
}

//==============================================================================
void HoldToClear::press (double now)
{
    pressedAt = now;
    fired = false;
}

void HoldToClear::release()
{
    // `fired` stays set until the next press, so a release after firing cannot let fires or
    // progress restart.
    pressedAt = -1.0;
}

bool HoldToClear::fires (double now)
{
    // Pressed at 1000 ms, calls at 1599 return false, at 1600 true, and at 1700 false again
    // because `fired` is now set.
    if (pressedAt < 0.0 || fired || now - pressedAt < holdMs)
        return false;

    fired = true;
    return true;
}

std::optional<float> HoldToClear::progress (double now) const
{
    if (pressedAt < 0.0 || fired)
        return std::nullopt;

    // At 1300 ms after a press at 1000 this is 0.5; held past holdMs but not yet polled by fires,
    // it stays at 1.
    return (float) juce::jlimit (0.0, 1.0, (now - pressedAt) / holdMs);
}

//==============================================================================
juce::String statusText (bool recording, bool playing, int eventCount, bool hostSynced, bool audioRunning,
                         const juce::String& deviceNote, int countingIn, float swing, const PatternStatus& patterns)
{
    // Without audio this returns early, so neither the host prefix nor any suffix is added.
    if (! audioRunning)
        return deviceNote.isNotEmpty() ? deviceNote : "No sound: choose an audio device in Options > Audio/MIDI Settings...";

    // With audio a device note replaces the whole line, prefix and suffixes included, except while
    // recording.
    if (deviceNote.isNotEmpty() && ! recording)
        return deviceNote;

    const juce::String count (eventCount);
    juce::String text;

    // The first match wins: count-in, then recording, then song playback, plain playback, a
    // stopped song, a loop with hits, and the idle hint.
    if (countingIn > 0)
        text = "Count-in: " + juce::String (countingIn) + " - Rec or Space cancels";
    else if (recording)
        text = "Recording - your hits are added to the loop (" + count + ")";
    else if (playing && patterns.song)
        text = "Song " + juce::String (patterns.entry + 1) + "/" + juce::String (patterns.entries) + ": pattern "
             + juce::String (patterns.pattern + 1) + ", " + juce::String (patterns.repeat + 1) + " of "
             + juce::String (patterns.repeats);
    else if (playing)
        text = "Playing (" + count + " hits)";
    else if (patterns.song)
        text = "Song of " + juce::String (patterns.entries) + (patterns.entries == 1 ? " entry" : " entries")
             + " - Play starts it";
    else if (eventCount != 0)
        text = count + " hits in the loop";
    else
        text = "Hit the pads, play MIDI notes, or record a loop";

    // Suffixes follow in a fixed order (queued pattern, hits past the end, swing). For example,
    // queued 2 while playing gives "Playing (12 hits)  |  Next: pattern 3".
    if (patterns.queued >= 0)
        text += "  |  Next: pattern " + juce::String (patterns.queued + 1);

    if (patterns.pastEnd > 0 && ! recording)
        text += "  |  " + juce::String (patterns.pastEnd) + (patterns.pastEnd == 1 ? " hit" : " hits")
              + " past the pattern's end";

    // The swing is told like the host's tempo, once it swings at all.
    if (! juce::exactlyEqual (rombel::groove::clampSwing (swing), RB_SWING_DEFAULT))
        text += "  |  Swing " + rombel::groove::swingText (swing);

    // The host prefix goes before everything built above, suffixes included.
    return hostSynced ? "Synced to the host tempo  |  " + text : text;
}

juce::Rectangle<int> meterFill (juce::Rectangle<int> meter, float level)
{
    const float limited = juce::jlimit (0.0f, 1.0f, level);
    // The cast truncates: in a 100-pixel meter, level 0.333 leaves 66 empty pixels and fills the
    // bottom 34.
    const int emptyHeight = (int) ((1.0f - limited) * (float) meter.getHeight());

    return { meter.getX(), meter.getY() + emptyHeight, meter.getWidth(), juce::jmax (0, meter.getHeight() - emptyHeight) };
}

juce::Colour meterColour (float level)
{
    // The level is limited before comparing, so only levels strictly above meterPeakLevel turn
    // red; exactly 0.95 stays green.
    return juce::jlimit (0.0f, 1.0f, level) > EditorLook::meterPeakLevel ? EditorLook::rec : EditorLook::meterGreen;
}

std::array<bool, RB_INSTRUMENT_COUNT> silencedDrums (const rombel::kit::Values& kit)
{
    // The kit is flat, drum d's setting k at d * settingCount + k; a switch counts as on from 0.5.
    const auto on = [&kit] (int drum, int setting) { return kit[(size_t) (drum * rombel::kit::settingCount + setting)] >= 0.5f; };
    bool anySolo = false;

    // A first pass finds whether any drum is soloed, then a second decides each drum. A muted drum
    // is silenced even when soloed, and with one drum soloed every unsoloed drum is silenced.
    for (int drum = 0; drum < RB_INSTRUMENT_COUNT; ++drum)
        anySolo = anySolo || on (drum, RB_KIT_SOLO);

    std::array<bool, RB_INSTRUMENT_COUNT> silenced {};

    for (int drum = 0; drum < RB_INSTRUMENT_COUNT; ++drum)
        silenced[(size_t) drum] = on (drum, RB_KIT_MUTE) || (anySolo && ! on (drum, RB_KIT_SOLO));

    return silenced;
}

EditorView makeView (const SnapshotValues& s, const PadFlashes& flashes, const HoldToClear& hold,
                     const PointerFeedback& pointer, double now, const EditorLayout& layout, const SoundFaceState& sound)
{
    // Without audio the snapshot stands where the device stopped: the loop is
    // not shown playing or recording, and the meter is empty.
    const bool playing = s.audioRunning && s.playing;
    const bool recording = s.audioRunning && s.recording;
    const float level = s.audioRunning ? s.level : 0.0f;

    EditorView v;
    v.titleHovered = pointer.onTitle;
    PatternStatus patterns;
    // Song mode shows only with a non-empty chain. The entry is limited to 0..entries-1 so the
    // chain lookup below stays in range; with no chain it is 0 and repeats stays 1 without
    // indexing.
    patterns.song = s.song && ! s.chain.empty();
    patterns.entries = (int) s.chain.size();
    patterns.entry = juce::jlimit (0, juce::jmax (0, patterns.entries - 1), s.songEntry);
    patterns.pattern = s.pattern;
    patterns.repeat = s.songRepeat;
    patterns.repeats = patterns.song ? s.chain[(size_t) patterns.entry].second : 1;
    patterns.queued = s.queuedPattern;
    // The pattern is limited before indexing, so an out-of-range pattern number cannot read past
    // the arrays.
    patterns.pastEnd = s.patternPastEnd[(size_t) juce::jlimit (0, RB_PATTERN_COUNT - 1, s.pattern)];

    v.status = { statusText (recording, playing, s.eventCount, s.hostSynced, s.audioRunning, s.deviceNote,
                             s.countingIn, s.swing, patterns),
                 ! s.audioRunning };

    v.play = { playing ? "Stop" : "Play", playing };
    v.rec = { "Rec", recording };
    v.clear = { "Hold to clear", false };
    v.click = { "Click", s.metronome };
    v.quantize = { "Quantize", s.quantize };

    // The bar grows with the hold: half the hold time on a 120-pixel button gives 60 pixels.
    if (const auto held = hold.progress (now))
        v.clear.holdBarWidth = juce::jmax (0, (int) (*held * (float) layout.clearButton.getWidth()));

    v.bpm = s.bpm;
    v.loopBar.hovered = pointer.onLoopBar;

    const auto length = s.patternLength[(size_t) juce::jlimit (0, RB_PATTERN_COUNT - 1, s.pattern)];
    v.grid.length = length > 0 ? length : RB_STEP_COUNT;
    // The mark is set only for a shorter pattern, proportional and at least 1 pixel: half the
    // steps marks half the bar.
    if (v.grid.length < RB_STEP_COUNT)
        v.loopBar.lengthWidth = juce::jmax (1, layout.loopBar.getWidth() * v.grid.length / RB_STEP_COUNT);

    if (playing)
    {
        // The fill is the loop position in ticks as a share of RB_LOOP_TICKS. The playhead step
        // wraps with the modulo, so a position at the loop's end lands on step 0.
        const auto filled = (int) ((float) layout.loopBar.getWidth() * s.position / (float) RB_LOOP_TICKS);
        v.loopBar.fillWidth = juce::jmax (0, filled);
        // An empty fill has no colour to show.
        v.loopBar.recording = recording && v.loopBar.fillWidth > 0;
        v.grid.playheadStep = ((int) (s.position / (float) RB_TICKS_PER_STEP)) % RB_STEP_COUNT;
    }

    v.face = sound.face;
    const auto silenced = silencedDrums (s.kit);

    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
    {
        const auto setting = [&s, i] (int k) { return s.kit[(size_t) (i * rombel::kit::settingCount + k)]; };
        const bool muted = setting (RB_KIT_MUTE) >= 0.5f;
        const bool soloed = setting (RB_KIT_SOLO) >= 0.5f;
        const bool lit = flashes.isLit (i, now);

        // A drum both muted and soloed shows 'M'.
        v.pads[(size_t) i] = { lit, silenced[(size_t) i], muted ? 'M' : soloed ? 'S' : (char) 0 };

        auto& strip = v.strips[(size_t) i];
        strip.muted = muted;
        strip.soloed = soloed;
        strip.silenced = silenced[(size_t) i];
        strip.lit = lit;

        for (int k = 0; k < EditorLayout::knobCount; ++k)
            strip.position[(size_t) k] = rombel::kit::range (k).convertTo0to1 (rombel::kit::clampValue (k, setting (k)));

        // The dragged value shows only on the dragged drum's strip, and only for a setting that
        // has a knob.
        if (sound.draggedDrum == i && sound.draggedSetting >= 0 && sound.draggedSetting < EditorLayout::knobCount)
        {
            strip.draggedKnob = sound.draggedSetting;
            strip.draggedText = rombel::kit::valueText (sound.draggedSetting, setting (sound.draggedSetting));
        }
    }

    v.meter = { meterFill (layout.meter, level), meterColour (level) };

    // Pads and strips are indexed by instrument, but grid rows are indexed by display row through
    // Instruments::atRow.
    for (int row = 0; row < RB_INSTRUMENT_COUNT; ++row)
    {
        const auto instrument = (size_t) Instruments::atRow[(size_t) row];
        v.grid.rowMask[(size_t) row] = s.stepMask[instrument];
        v.grid.silencedRow[(size_t) row] = silenced[instrument];
    }

    // The Sound face shows each step's velocity and the groove's controls.
    if (sound.face == Face::sound)
    {
        v.grid.showVelocity = true;

        for (int row = 0; row < RB_INSTRUMENT_COUNT; ++row)
            v.grid.velocity[(size_t) row] = s.stepVelocities[(size_t) Instruments::atRow[(size_t) row]];

        v.grid.editedRow = sound.editedRow;
        v.grid.editedStep = sound.editedStep;

        v.groove.text = { "Swing " + rombel::groove::swingText (s.swing),
                          "Humanize " + rombel::groove::humanizeText (s.humanize), "Count-in",
                          "Normal step velocity " + juce::String (s.stepVelocity) };
        v.groove.countIn = s.countIn;
        v.groove.dragged = sound.draggedGroove;
    }

    // On other faces `song` keeps its default SongView, so the Song face's parts see no changes.
    if (sound.face == Face::song)
        v.song = makeSongView (s, sound.chainOffset);

    v.dropping = pointer.fileOver;
    return v;
}

SongView makeSongView (const SnapshotValues& s, int chainOffset)
{
    SongView v;
    const auto current = juce::jlimit (0, RB_PATTERN_COUNT - 1, s.pattern);

    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
    {
        auto& pad = v.patterns[(size_t) p];
        const auto& name = s.patternNames[(size_t) p];
        // Patterns are numbered from 1, with "Pattern N" when unnamed: pattern index 2 unnamed
        // reads "3  Pattern 3".
        pad.name = juce::String (p + 1) + "  " + (name.isNotEmpty() ? name : "Pattern " + juce::String (p + 1));
        const auto hits = s.patternHits[(size_t) p], past = s.patternPastEnd[(size_t) p];
        // Hits past the end are left out of the count and shown apart: 10 hits with 2 past a
        // 16-step pattern read "16 steps, 8 hits (+2 past the end)".
        pad.detail = juce::String (s.patternLength[(size_t) p]) + " steps, " + juce::String (hits - past)
                   + (hits - past == 1 ? " hit" : " hits") + (past > 0 ? " (+" + juce::String (past) + " past the end)" : "");
        pad.current = p == current;
        pad.queued = p == s.queuedPattern;
        pad.empty = hits == 0;
    }

    v.song = s.song;
    v.addText = "Add pattern " + juce::String (current + 1) + " to the song";
    v.hint = s.chain.empty() ? "Right-click a pattern for copy, clear, rename and length"
                             : "Right-click an entry to move or remove it; the wheel sets its repeats";

    // A negative offset counts as 0, and slots past the chain's end keep empty strings.
    const int offset = juce::jmax (0, chainOffset);
    for (int slot = 0; slot < EditorLayout::chainSlotCount; ++slot)
    {
        const auto index = (size_t) (offset + slot);
        if (index < s.chain.size())
            v.entries[(size_t) slot] = juce::String (s.chain[index].first + 1) + " x" + juce::String (s.chain[index].second);
    }

    // The playing entry is marked only while a song plays and the entry lies in the shown window:
    // offset 4 with entry 6 marks slot 2.
    if (s.song && s.playing && s.songEntry >= offset && s.songEntry < offset + EditorLayout::chainSlotCount)
        v.playingSlot = s.songEntry - offset;

    return v;
}

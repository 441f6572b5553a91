#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "EditorLayout.h"
#include "KitSettings.h"
#include "PluginProcessor.h"

// What the editor shows, worked out once per timer tick from the snapshot and
// the editor's own state; each part of the editor draws its piece of it.

// The snapshot's values as one tick reads them, each with one load.
struct SnapshotValues
{
    std::array<uint32_t, RB_INSTRUMENT_COUNT> stepMask {};
    std::array<int32_t, RB_INSTRUMENT_COUNT> hitCount {};
    bool playing = false, recording = false, hostSynced = false, metronome = false, quantize = false;
    int bpm = 0;
    int eventCount = 0;
    float position = 0.0f;
    float level = 0.0f;
    // Whether audio runs: the app's device may have stopped or be missing (a
    // plug-in's always runs). It is the processor's, read beside the snapshot.
    bool audioRunning = true;
    // What the app has to say about its audio device (empty: nothing).
    juce::String deviceNote;
    // The kit as its parameters hold it (the processor's, read beside the snapshot).
    rombel::kit::Values kit = rombel::kit::defaults();
    // Beats of the count-in still to come (0: none), and the swing in percent
    // (the processor's parameter, read beside the snapshot).
    int countingIn = 0;
    float swing = RB_SWING_DEFAULT;
    // The rest of the groove (the processor's, read beside the snapshot), and
    // each grid cell's velocity, instrument i's step s at [i][s].
    float humanize = RB_HUMANIZE_DEFAULT;
    bool countIn = false;
    int stepVelocity = 127;
    std::array<std::array<uint8_t, RB_STEP_COUNT>, RB_INSTRUMENT_COUNT> stepVelocities {};
    // The bank: the current and the queued pattern (-1: none), each pattern's
    // length in steps, hits and hits past its end; song mode, the entry and
    // pass playing, and the chain as (pattern, repeats).
    int pattern = 0, queuedPattern = -1;
    std::array<int, RB_PATTERN_COUNT> patternLength {}, patternHits {}, patternPastEnd {};
    bool song = false;
    int songEntry = 0, songRepeat = 0;
    std::vector<std::pair<int, int>> chain;
    // The patterns' names (the processor's, read beside the snapshot).
    std::array<juce::String, RB_PATTERN_COUNT> patternNames;

    static SnapshotValues read (const RombelProcessor::Snapshot& snapshot, bool audioRunning,
                                const juce::String& deviceNote = {});
};

// Lights a pad for a moment when its instrument sounds or it is played.
class PadFlashes
{
public:
    static constexpr double lengthMs = 120.0;

    void flash (int instrument, double now);
    // Any change of a counter means the instrument sounded (or the engine was
    // re-created), so its pad lights.
    void follow (const std::array<int32_t, RB_INSTRUMENT_COUNT>& hitCounts, double now);
    bool isLit (int instrument, double now) const;

private:
    std::array<int32_t, RB_INSTRUMENT_COUNT> lastHitCount {};
    std::array<double, RB_INSTRUMENT_COUNT> flashUntil {};
};

// The Clear button clears once it has been held long enough; only a release ends a hold.
class HoldToClear
{
public:
    static constexpr double holdMs = 600.0;

    void press (double now);
    void release();
    // True once per press: at the first call at least holdMs after it, even if
    // the clear it asks for is then dropped.
    bool fires (double now);
    // How far the hold has come (0..1) while held and not yet fired.
    std::optional<float> progress (double now) const;

private:
    double pressedAt = -1.0;
    bool fired = false;
};

// What the pointer does that the window shows: rests on the title (which opens
// a menu) or on the loop bar's grip (which drags the loop out), or carries a
// MIDI file over the window.
struct PointerFeedback
{
    bool onTitle = false, onLoopBar = false, fileOver = false;
};

// The window's three faces: the pads, the drums' sound settings in their
// place, or the patterns and the song there.
enum class Face
{
    pads,
    sound,
    song
};

// What the Sound face is doing besides showing the kit: which face shows, and
// which knob is being dragged (its value then shows under it).
struct SoundFaceState
{
    Face face = Face::pads;
    int draggedDrum = -1, draggedSetting = -1; // -1: none
    int draggedGroove = -1;                    // the groove control dragged; -1: none
    int editedRow = -1, editedStep = -1;       // the grid cell whose velocity is dragged; -1: none
    int chainOffset = 0;                       // the Song face's first chain entry shown
};

struct StatusView
{
    juce::String text;
    bool warning = false; // no audio runs: in red, bold

    bool operator== (const StatusView& o) const { return text == o.text && warning == o.warning; }
    bool operator!= (const StatusView& o) const { return ! operator== (o); }
};

struct ButtonView
{
    juce::String text;
    bool lit = false;
    int holdBarWidth = 0; // pixels of the hold-to-clear bar; 0 draws none

    bool operator== (const ButtonView& o) const { return text == o.text && lit == o.lit && holdBarWidth == o.holdBarWidth; }
    bool operator!= (const ButtonView& o) const { return ! operator== (o); }
};

struct LoopBarView
{
    int fillWidth = 0; // 0 while stopped
    bool recording = false;
    bool hovered = false; // outlined, with a hint above it
    // The bar stands for 32 steps; a shorter pattern ends this many pixels in,
    // marked there. 0: the pattern fills the bar, no mark.
    int lengthWidth = 0;

    bool operator== (const LoopBarView& o) const
    {
        return fillWidth == o.fillWidth && recording == o.recording && hovered == o.hovered && lengthWidth == o.lengthWidth;
    }
    bool operator!= (const LoopBarView& o) const { return ! operator== (o); }
};

struct MeterView
{
    juce::Rectangle<int> fill;
    juce::Colour colour;

    bool operator== (const MeterView& o) const { return fill == o.fill && colour == o.colour; }
    bool operator!= (const MeterView& o) const { return ! operator== (o); }
};

// A pad: lit for a moment when its drum sounds; dimmed while the loop does
// not play its drum (muted, or another drum soloed), with a letter when the
// drum itself is muted ('M') or soloed ('S'); none (0) otherwise.
struct PadView
{
    bool lit = false;
    bool silenced = false;
    char badge = 0;

    bool operator== (const PadView& o) const { return lit == o.lit && silenced == o.silenced && badge == o.badge; }
    bool operator!= (const PadView& o) const { return ! operator== (o); }
};

// A drum's strip on the Sound face: where each knob points (0..1 of its
// range), the dragged knob's value as text, the buttons, and whether the
// name is lit (the drum sounds) and the strip dimmed like a silenced pad.
struct StripView
{
    std::array<float, EditorLayout::knobCount> position {};
    int draggedKnob = -1; // -1: none; its label is draggedText
    juce::String draggedText;
    bool muted = false, soloed = false, silenced = false, lit = false;

    bool operator== (const StripView& o) const
    {
        return position == o.position && draggedKnob == o.draggedKnob && draggedText == o.draggedText
            && muted == o.muted && soloed == o.soloed && silenced == o.silenced && lit == o.lit;
    }
    bool operator!= (const StripView& o) const { return ! operator== (o); }
};

struct GridView
{
    std::array<uint32_t, RB_INSTRUMENT_COUNT> rowMask {}; // by display row
    int playheadStep = -1;                                // -1: none
    // Rows of drums the loop does not play, their steps dimmed; by display row.
    std::array<bool, RB_INSTRUMENT_COUNT> silencedRow {};
    // On the Sound face a lit cell fills from the bottom as far as its
    // velocity goes (127: whole); by display row, then step. Empty elsewhere.
    bool showVelocity = false;
    std::array<std::array<uint8_t, RB_STEP_COUNT>, RB_INSTRUMENT_COUNT> velocity {};
    // The cell whose velocity is being dragged (its number shows on it); -1: none.
    int editedRow = -1, editedStep = -1;
    // The pattern's length in steps: the steps past it are dimmed.
    int length = RB_STEP_COUNT;

    bool operator== (const GridView& o) const
    {
        return rowMask == o.rowMask && playheadStep == o.playheadStep && silencedRow == o.silencedRow
            && showVelocity == o.showVelocity && velocity == o.velocity && editedRow == o.editedRow
            && editedStep == o.editedStep && length == o.length;
    }
    bool operator!= (const GridView& o) const { return ! operator== (o); }
};

// The Sound face's groove row: each control's text, the count-in lit, and
// the control being dragged (-1: none).
struct GrooveView
{
    std::array<juce::String, EditorLayout::grooveControlCount> text;
    bool countIn = false;
    int dragged = -1;

    bool operator== (const GrooveView& o) const { return text == o.text && countIn == o.countIn && dragged == o.dragged; }
    bool operator!= (const GrooveView& o) const { return ! operator== (o); }
};

// A pattern's pad on the Song face: its name (or "Pattern 3"), its length
// and hits, and whether it is the one playing, the one queued, or empty.
struct PatternPadView
{
    juce::String name, detail;
    bool current = false, queued = false, empty = true;

    bool operator== (const PatternPadView& o) const
    {
        return name == o.name && detail == o.detail && current == o.current && queued == o.queued && empty == o.empty;
    }
    bool operator!= (const PatternPadView& o) const { return ! operator== (o); }
};

// The Song face: the sixteen patterns, the song's button, the add button's
// text, and the chain's entries in their slots ("3 x2"; empty past the
// chain's end), the one playing marked.
struct SongView
{
    std::array<PatternPadView, RB_PATTERN_COUNT> patterns;
    bool song = false;
    juce::String addText, hint;
    std::array<juce::String, EditorLayout::chainSlotCount> entries;
    int playingSlot = -1; // -1: none shown

    bool operator== (const SongView& o) const
    {
        return patterns == o.patterns && song == o.song && addText == o.addText && hint == o.hint && entries == o.entries
            && playingSlot == o.playingSlot;
    }
    bool operator!= (const SongView& o) const { return ! operator== (o); }
};

struct EditorView
{
    bool titleHovered = false; // the menu arrow shows
    StatusView status;
    ButtonView play, rec, clear, click, quantize;
    int bpm = 0;
    LoopBarView loopBar;
    Face face = Face::pads;
    std::array<PadView, RB_INSTRUMENT_COUNT> pads {};     // by instrument
    std::array<StripView, RB_INSTRUMENT_COUNT> strips {}; // by instrument
    MeterView meter;
    GridView grid;
    GrooveView groove;
    SongView song;
    bool dropping = false; // a MIDI file is over the window
};

// The Song face's view of the bank, showing the chain from entry `chainOffset` on.
SongView makeSongView (const SnapshotValues& values, int chainOffset);

// Whether the loop leaves each drum out: muted, or not soloed while another is
// (the engine's rule: mute wins).
std::array<bool, RB_INSTRUMENT_COUNT> silencedDrums (const rombel::kit::Values& kit);

// The status line for these values; the host prefix comes first when the tempo
// follows a host. Without audio, the line says so: the app's note on its device
// (reconnecting), or where to fix it. With audio, the app's note (which device
// plays in place of the chosen one) stands in for the line, except while recording.
// Where the patterns and the song stand, for the status line.
struct PatternStatus
{
    bool song = false;       // song mode with a chain
    int entry = 0, entries = 0, pattern = 0, repeat = 0, repeats = 1; // all from 0 but entries and repeats
    int queued = -1;         // the pattern waiting for the seam; -1: none
    int pastEnd = 0;         // hits of the current pattern past its end
};

juce::String statusText (bool recording, bool playing, int eventCount, bool hostSynced, bool audioRunning = true,
                         const juce::String& deviceNote = {}, int countingIn = 0, float swing = RB_SWING_DEFAULT,
                         const PatternStatus& patterns = {});
// The filled part of the level meter: it rises from the bottom, the level limited to 0..1.
juce::Rectangle<int> meterFill (juce::Rectangle<int> meter, float level);
juce::Colour meterColour (float level);

EditorView makeView (const SnapshotValues& values, const PadFlashes& flashes, const HoldToClear& hold,
                     const PointerFeedback& pointer, double now, const EditorLayout& layout,
                     const SoundFaceState& sound = {});

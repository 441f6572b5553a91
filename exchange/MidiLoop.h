#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "LoopBank.h"
#include "rb_engine.h"

namespace rombel
{
class PatternEngine;

// The General MIDI note each instrument is written as: the usual note of that
// drum, one the drum map maps back to the same instrument.
inline constexpr std::array<int, RB_INSTRUMENT_COUNT> midiNoteOf {
    36, // KICK: Bass Drum 1
    38, // SNARE: Acoustic Snare
    42, // CL HAT: Closed Hi-Hat
    46, // OP HAT: Open Hi-Hat
    50, // TOM 1: High Tom
    47, // TOM 2: Low-Mid Tom
    43, // TOM 3: High Floor Tom
    39, // CLAP: Hand Clap
    49, // CRASH: Crash Cymbal 1
    51  // RIDE: Ride Cymbal 1
};

// Channel 10, where General MIDI keeps its drums.
inline constexpr int midiDrumChannel = 10;

// The resolution of a swung loop's MIDI file: a tick is 0.26 ms at 240 BPM.
inline constexpr int swungTicksPerQuarter = 10 * RB_TICKS_PER_QUARTER;

// Files larger than this are refused before they are parsed. Drum grooves
// take a few kilobytes and whole songs rarely 100; the framework's reader
// slows down with the square of the events that share one time, so a crafted
// file of a few megabytes would take minutes. At this size it takes seconds.
inline constexpr size_t maxMidiFileBytes = 256 * 1024;

// The loop as a Standard MIDI File: format 0, 96 ticks per quarter note (the
// loop's own ticks), the track name "velmora Rombel", the tempo and 4/4 at
// tick 0; every hit a note-on on channel 10 with its velocity (1..127) and a
// note-off a 32nd note later, or earlier at the loop's end or the drum's next
// hit; the loop written `passes` times in a row and the track ending at
// passes x 768 ticks. An empty pattern is a new engine's loop.
// Swung (`swing` above 50 percent), the file has swungTicksPerQuarter instead
// and every note-on and note-off sits where the swing plays it, within 1 ms
// even at 240 BPM; humanize is left to the player.
juce::MidiFile loopToMidiFile (const std::vector<uint8_t>& pattern, int passes, float swing = RB_SWING_DEFAULT);
juce::MemoryBlock loopToMidiData (const std::vector<uint8_t>& pattern, int passes, float swing = RB_SWING_DEFAULT);

// Passes of a MIDI export at most, and the longest file it writes: 1000
// rounds of a full chain of two-bar patterns (in loop ticks), and notes.
inline constexpr int maxMidiPasses = 1000;
inline constexpr double maxMidiTicks = 1000.0 * RB_CHAIN_MAX * RB_LOOP_TICKS;
inline constexpr double maxMidiNotes = 1000000.0;

// The same for a loop with its bank (see Loop::bank), as the scope asks: the
// current pattern (the bytes above at the defaults; a shorter pattern is
// written its own length per pass), one pattern, or the song (every chain
// entry's pattern, its repeats laid end to end, the whole chain `passes`
// times), each pattern's last sixteenth straight when it ends inside an
// eighth, as the engine plays it. Fails for a loop the engine refuses, an
// empty chain with the song, passes outside 1..maxMidiPasses, and a file
// longer than maxMidiTicks or with more than maxMidiNotes notes.
juce::Result loopToMidiFile (const std::vector<uint8_t>& pattern, const std::optional<std::vector<uint8_t>>& bank,
                             const ExportScope& scope, int passes, float swing, juce::MidiFile& file);
juce::Result loopToMidiData (const std::vector<uint8_t>& pattern, const std::optional<std::vector<uint8_t>>& bank,
                             const ExportScope& scope, int passes, float swing, juce::MemoryBlock& data);

// What reading a MIDI file into a loop gave.
struct MidiImport
{
    std::vector<uint8_t> pattern; // the new loop
    int hits = 0;                 // hits in it
    int otherNotes = 0;           // note-ons the drum map does not know, skipped
    int afterLoop = 0;            // drum hits after the first two bars, dropped
    int merged = 0;               // hits on a tick where the drum already had one
    int overLimit = 0;            // hits beyond the loop's 4096
    std::optional<int> tempo;     // the file's tempo at its start, made 40..240

    // One line for people: "24 hits, tempo 120 BPM; 3 notes outside the drum map skipped".
    juce::String summary() const;
};

// Reads a Standard MIDI File (format 0 or 1, any ticks per quarter note) into
// a loop that replaces the one in `current`: note-ons above velocity 0 on any
// channel become hits through the General MIDI drum map, at the nearest loop
// tick (a time that rounds to the loop's end wraps to tick 0), or the nearest
// sixteenth with `quantize`; the file's tempo at its start replaces the loop's;
// metronome and quantize flags stay as `current` has them. Refused, with the
// reason: anything that is not a MIDI file, a damaged or cut-short one, SMPTE
// time, format 2, more than maxMidiFileBytes, and a file whose notes all fall
// outside the drum map or after bar 2 (so a loop is never swapped for nothing).
juce::Result midiToLoop (const void* data, size_t size, const std::vector<uint8_t>& current, bool quantize,
                         MidiImport& result);
// The same with an engine of the caller's (a fuzzer keeps one for all inputs).
juce::Result midiToLoop (const void* data, size_t size, const std::vector<uint8_t>& current, bool quantize,
                         MidiImport& result, PatternEngine& engine);

// What reading a MIDI file as a song gave.
struct MidiSongImport
{
    std::vector<uint8_t> pattern; // the current pattern (pattern 1, the song's start)
    std::vector<uint8_t> bank;    // the patterns, the chain, song mode on
    int pieces = 0;               // two-bar pieces laid into the chain
    int distinctPieces = 0;       // different pieces in the file
    int patterns = 0;             // patterns made, 1..16
    int chainEntries = 0;         // entries of the chain, 1..256
    int hits = 0;                 // hits in the patterns
    int otherNotes = 0;           // note-ons the drum map does not know, skipped
    int merged = 0;               // hits on a tick where the drum already had one
    int overLimit = 0;            // hits beyond a pattern's 4096
    int piecesOverPatterns = 0;   // pieces left out: new ones after 16 patterns were made
    int firstPieceOverPatterns = 0; // the first of them, 0-based
    int piecesOverChain = 0;      // pieces after the chain's 256 entries, left out
    int firstPieceOverChain = 0;  // the first of them, 0-based
    std::optional<int> tempo;     // the file's tempo at its start, made 40..240

    // One line for people: "96 hits in 8 two-bar pieces, 3 patterns, a chain of 4 entries, tempo 120 BPM".
    juce::String summary() const;
    // What did not fit, in sentences to show; empty when everything fit.
    juce::String notFitted() const;
};

// Reads a Standard MIDI File as midiToLoop does, but whole: cut into
// consecutive two-bar pieces (768 ticks of 96 per quarter note each, as many
// as the file is long), each made a pattern of 32 steps. Identical pieces
// share one pattern, numbered in the order they first come; the chain follows
// the file, consecutive identical pieces one entry with repeats (up to 99,
// then a new entry). At most 16 patterns: a piece unlike all 16 is left out;
// at most 256 entries: the pieces after them are left out; notFitted() says
// which. Tempo, metronome and quantize flags as midiToLoop; song mode on,
// pattern 1 current. Refused as midiToLoop, and for a file whose notes all
// fall outside the drum map.
juce::Result midiToSong (const void* data, size_t size, const std::vector<uint8_t>& current, bool quantize,
                         MidiSongImport& result);
juce::Result midiToSong (const void* data, size_t size, const std::vector<uint8_t>& current, bool quantize,
                         MidiSongImport& result, PatternEngine& engine);
juce::Result readMidiFileAsSong (const juce::File& file, const std::vector<uint8_t>& current, bool quantize,
                                 MidiSongImport& result);

// File versions of the two; the file is written whole or not at all.
juce::Result writeMidiFile (const juce::File& file, const std::vector<uint8_t>& pattern, int passes,
                            float swing = RB_SWING_DEFAULT);
juce::Result readMidiFile (const juce::File& file, const std::vector<uint8_t>& current, bool quantize, MidiImport& result);
juce::Result writeMidiFile (const juce::File& file, const std::vector<uint8_t>& pattern,
                            const std::optional<std::vector<uint8_t>>& bank, const ExportScope& scope, int passes,
                            float swing);
} // namespace rombel

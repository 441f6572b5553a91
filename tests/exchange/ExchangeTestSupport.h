#pragma once

#include "ProcessorTestUtils.h"

#include <AudioRender.h>
#include <LoopFile.h>
#include <MidiLoop.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace rombel_test
{
// A Standard MIDI File made byte by byte, so the reader is tried on files no
// framework wrote: running status, odd resolutions, broken chunks.
struct MidiBytes
{
    Bytes bytes;

    // "MThd" with its format, track count and division (ticks per quarter
    // note, or a negative SMPTE code in the high byte).
    static MidiBytes header (int format, int tracks, int division);
    // Appends one "MTrk" chunk; `length` overrides the chunk's stated length.
    MidiBytes& track (const Bytes& events, int length = -1);
    MidiBytes& raw (const Bytes& more);
};

// Track events: a delta time as a variable-length number, then the bytes.
Bytes delta (uint32_t ticks);
Bytes event (uint32_t deltaTicks, std::initializer_list<int> data);
Bytes tempoEvent (uint32_t deltaTicks, uint32_t microsecondsPerQuarter);
Bytes endOfTrack (uint32_t deltaTicks = 0);
Bytes concat (std::initializer_list<Bytes> parts);

// The engine's pattern for a loop, written by hand (version 2).
Bytes patternOf (int tempo, int flags, const std::vector<Event>& events);
// What a pattern holds, read strictly (nothing when the engine did not write it).
Pattern contentsOf (const Bytes& pattern);

// A folder of the test's own, removed with everything in it at the end.
struct ScratchFolder
{
    ScratchFolder();
    ~ScratchFolder();
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    // Every file in it, hidden ones too.
    juce::StringArray names() const;
    juce::File folder;
};

// The engine's own output for a loop, made the plain way: an engine at the
// rate, the pattern loaded, metronome and volume set, the transport started,
// and the wraps to tick 0 found by watching the position frame by frame.
// Normal: from the start up to the frame that begins pass passes + 1, then
// stopped, rendered on for 3 s and cut after the last sample that is not
// zero. Seamless: the frames from the first wrap up to the one that begins
// pass passes + 2.
std::vector<float> directRender (const Bytes& pattern, float volume, const rombel::RenderOptions& options);

// The same with the kit set through rb_set_kit, left and right as the
// engine plays them; cut after the last frame that is not silent.
struct Stereo
{
    std::vector<float> left, right;
};
Stereo directRender (const Bytes& pattern, float volume, const rombel::kit::Values& kit, const rombel::RenderOptions& options);

struct WavContents
{
    double sampleRate = 0;
    int channels = 0;
    int bits = 0;
    bool floats = false;
    std::vector<float> left, right;
};

// Read back with the framework's WAV reader.
WavContents readWav (const juce::File& file);

// A state as the plug-in saves it now: the default parameters with this
// volume and kit, and the pattern.
juce::MemoryBlock stateWithKit (const Bytes& pattern, float volume, const rombel::kit::Values& kit);

// A loop of every kind of event: several drums, velocities 1 and 127,
// neighbouring ticks, the loop's first and last ticks.
Bytes busyLoop (int tempo = 100);

// One pattern of a bank: its number (0..15), length in steps and events.
struct BankPattern
{
    int index = 0;
    int steps = RB_STEP_COUNT;
    std::vector<Event> events;
};

// A chain entry as the musician sees it: pattern 0..15 and its repeats.
struct ChainEntry
{
    int pattern = 0;
    int repeats = 1;
};

// A loop with a bank, made through the engine: the patterns, the chain, song
// mode, the current pattern and the tempo; `pattern` is the current one.
struct BankedLoop
{
    Bytes pattern;
    Bytes bank;
};
BankedLoop bankedLoop (const std::vector<BankPattern>& patterns, const std::vector<ChainEntry>& chain, bool song,
                       int current = 0, int tempo = 120);

// A state file's bytes as the plug-in saves a loop with a bank: the default
// parameters at this volume, a "Bank" block with the bank and these names.
juce::MemoryBlock stateWithBank (const BankedLoop& loop, float volume, const std::vector<juce::String>& names = {});
} // namespace rombel_test

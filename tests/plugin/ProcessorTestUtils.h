#pragma once

#include <PluginProcessor.h>

#include "EngineHandle.h"
#include "Messages.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Declared a friend by RombelProcessor: the tests hold its state lock to make
// the audio thread find it busy, and run its host-notice timer by hand.
struct RombelProcessorTestAccess
{
    static juce::SpinLock& stateLock (RombelProcessor& processor) { return processor.stateLock; }
    static void tickHostNotice (RombelProcessor& processor) { processor.timerCallback(); }
    static bool hostNoticeTimerRuns (RombelProcessor& processor) { return processor.isTimerRunning(); }
    static int hostNoticePeriodMs (RombelProcessor& processor) { return processor.getTimerInterval(); }
};

namespace rombel_test
{
using Bytes = std::vector<uint8_t>;

struct Event
{
    int tick = 0;
    int instrument = 0;
    int velocity = 127;

    bool operator== (const Event& other) const
    {
        return tick == other.tick && instrument == other.instrument && velocity == other.velocity;
    }
};

struct Pattern
{
    int tempo = 100;
    int flags = 3; // bit 0 metronome, bit 1 quantize
    std::vector<Event> events;
};

constexpr int flagMetronome = 1;
constexpr int flagQuantize = 2;

// A pattern blob as the engine writes it (version 2), or version 1 records.
Bytes makePattern (const Pattern& pattern, int version = 2);

// Strict reading of a blob as the engine writes it: version 2, exact size,
// events sorted by tick, no repeats, all fields in range. Anything else: none.
std::optional<Pattern> decodeEnginePattern (const Bytes& blob);

// Step masks of the grid, as the engine derives them from event ticks.
std::array<uint32_t, 10> stepMasksOf (const Pattern& pattern);

//==============================================================================
// Plug-in state helpers.
juce::MemoryBlock stateOf (RombelProcessor& processor);
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& state);
juce::String patternTextOf (RombelProcessor& processor);
Bytes savedPatternOf (RombelProcessor& processor);
juce::String base64 (const Bytes& bytes);

// A state blob in the framework's container with the given root, pattern text
// and volume; a null pattern text leaves the attribute out.
juce::MemoryBlock makeState (const juce::String* patternText, float volume, const juce::String& root = "Rombel");
juce::MemoryBlock makeState (const Bytes& pattern, float volume, const juce::String& root = "Rombel");

void restore (RombelProcessor& processor, const juce::MemoryBlock& state);
float volumeOf (RombelProcessor& processor);

//==============================================================================
// Audio helpers.

// Runs one block with the given MIDI; the buffer starts filled with `fill` so
// that a channel the processor forgets to write shows up.
juce::AudioBuffer<float> runBlock (RombelProcessor& processor, int numSamples, int numChannels = 2,
                                   juce::MidiBuffer midi = {}, float fill = 0.25f);

std::vector<float> channel (const juce::AudioBuffer<float>& buffer, int index);

// Snapshot fields that describe the pattern, for comparing with a blob.
struct PatternView
{
    std::array<uint32_t, 10> masks {};
    int bpm = 0;
    int metronome = 0;
    int quantize = 0;
    int eventCount = 0;

    bool operator== (const PatternView& other) const
    {
        return masks == other.masks && bpm == other.bpm && metronome == other.metronome
            && quantize == other.quantize && eventCount == other.eventCount;
    }
    bool operator< (const PatternView& other) const;
};

PatternView snapshotView (const RombelProcessor& processor);
PatternView patternView (const Pattern& pattern);

//==============================================================================
Bytes saveEngine (const rb_engine* engine);

// Sets the wrapper type the next processor is constructed with, and puts the
// default back afterwards.
struct ScopedWrapperType
{
    explicit ScopedWrapperType (juce::AudioProcessor::WrapperType type)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    }
    ~ScopedWrapperType() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }
};

// A host play head whose answer the test sets.
struct FakePlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};
} // namespace rombel_test

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// What a host sees of the built plug-ins: loading through JUCE's VST3 and LV2
// hosting, the plug-in's own state blob inside each format's host-level state,
// a host transport, and a host audio thread.
namespace host
{
enum class Format { VST3, LV2 };

std::string formatName (Format);

// Drops the format objects; call before JUCE shuts down.
void releaseFormats();

// Bundle paths given on the command line.
void setBundles (const juce::String& vst3, const juce::String& lv2);
juce::String bundlePath (Format);

// The one plug-in found in the built bundle.
juce::PluginDescription describe (Format);

// Instantiates the plug-in and prepares it, as hosts do before the first block.
std::unique_ptr<juce::AudioPluginInstance> load (Format, double sampleRate, int blockSize);

// --- Pattern and plug-in state blobs, written by hand as a host would see them ---

struct Event
{
    int tick = 0;
    int instrument = 0;
    int velocity = 127;
};

struct Pattern
{
    int tempo = 100;
    bool metronome = false;
    bool quantize = false;
    std::vector<Event> events; // tick ascending, one per instrument and tick

    std::vector<uint8_t> toBytes() const;
};

// A random canonical pattern: what the plug-in saves back byte for byte.
Pattern randomPattern (juce::Random&);

// "VC2!" container around <Rombel pattern="..."><PARAM id="volume" .../></Rombel>.
juce::MemoryBlock makeStateBlob (const std::vector<uint8_t>& pattern, double volume);

struct ParsedState
{
    bool valid = false;
    std::vector<uint8_t> pattern;
    double volume = -1.0;
};

ParsedState parseStateBlob (const juce::MemoryBlock&);

// The plug-in's own state blob inside the format's host-level state, and back.
juce::MemoryBlock pluginBlob (Format, juce::AudioPluginInstance&);
void setPluginBlob (Format, juce::AudioPluginInstance&, const juce::MemoryBlock&);

// --- Parameters ---

// The parameter named "Volume", or null.
juce::AudioProcessorParameter* findVolume (juce::AudioPluginInstance&);

// --- Transport ---

// A host transport: the test moves it, the audio side reads it. Position and
// tempo are advanced by the processing code after each block.
class Transport final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    void set (bool playing, double ppq, double bpm);
    void advance (int samples, double sampleRate);

    std::atomic<bool> playing { false };
    std::atomic<double> ppq { 0.0 };
    std::atomic<double> bpm { 120.0 };
    std::atomic<int64_t> samplePosition { 0 };
};

// --- Processing ---

struct BlockCheck
{
    long long nonFinite = 0;
    long long subnormal = 0;
    long long allocations = 0;
    float peak = 0.0f;
    bool longerThanPrevious = false; // than this instance's previous block
};

// One processBlock with allocation counting armed around the call only, then
// the output scanned for non-finite and subnormal samples.
BlockCheck processCounted (juce::AudioPluginInstance&, juce::AudioBuffer<float>&, juce::MidiBuffer&);

// Renders `samples` samples in blocks of `blockSize` into one mono vector
// (channel 0), advancing the transport when given one. `midiAt` may add events
// for the block that starts at the given sample.
struct Render
{
    std::vector<float> channel0;
    bool channelsIdentical = true;
    BlockCheck totals;                   // allocations: blocks after the first, not longer than the one before
    long long firstBlockAllocations = 0; // allowed right after prepareToPlay only
    bool firstBlockLonger = false;       // than the instance's block before this render
    long long grownAllocations = 0;      // later blocks longer than the one before them
};

// Allocations that no host may see. JUCE 8.0.6's LV2 client resizes its audio
// buffer keeping the old content, which reallocates whenever a block is longer
// than the block before it; that is JUCE's, and counted apart for LV2.
long long forbiddenAllocations (Format, const Render&);

Render render (juce::AudioPluginInstance&, int channels, int blockSize, int samples, double sampleRate,
               Transport* transport = nullptr,
               const std::function<void (juce::MidiBuffer&, int blockStart, int blockLength)>& midiAt = {});

// Index of the first sample at or after `from` whose magnitude exceeds
// `threshold`, or -1.
int firstSound (const std::vector<float>&, int from = 0, float threshold = 0.0f);

// A host audio thread: processes blocks back to back, with random notes and
// the transport when given, until stopped. Its checks count allocations from
// the second block on; the first block is the warm-up a host allows (a burst
// of notes, so that host and plug-in size their event lists).
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance&, int channels, int blockSize, double sampleRate,
                 Transport* transport, uint32_t seed);
    ~AudioThread();

    void start();
    void stop();

    // Blocks processed so far.
    long long blocks() const { return blockCount.load(); }

    // Waits for `count` more blocks while the message loop runs; false when
    // the audio thread stalls for far longer than that should take.
    bool waitForBlocks (long long count);

    std::atomic<long long> nonFinite { 0 };
    std::atomic<long long> subnormal { 0 };
    std::atomic<long long> allocations { 0 };
    std::atomic<float> peak { 0.0f };

    // Note-ons per block on random channels; 0 switches them off.
    std::atomic<int> notesPerBlock { 1 };

    // One note-on (channel 10, velocity 100) at the start of the next block.
    void sendNote (int note) { noteToSend = note; }

private:
    void run();

    juce::AudioPluginInstance& plugin;
    int channels, blockSize;
    double sampleRate;
    Transport* transport;
    uint32_t seed;
    std::atomic<bool> running { false };
    std::atomic<long long> blockCount { 0 };
    std::atomic<int> noteToSend { -1 };
    std::thread thread;
};

// Runs the message loop for a short while, so that editor timers, plug-in UI
// events and parameter notifications are delivered.
void pumpMessages (int milliseconds);

// --- The plug-in editor's layout, as the build writes it (editor-layout.json) ---

// Reads the layout; false when the file is missing or not the layout.
bool loadEditorLayout (const juce::File& json);

// A rectangle of the editor by its name in the layout ("title", "recButton"),
// in editor coordinates; empty when there is no such rectangle.
juce::Rectangle<int> editorRectangle (const juce::String& name);

// A cell of the step grid, by display row (0 at the top) and step (0..31).
juce::Rectangle<int> editorStepCell (int row, int step);
} // namespace host

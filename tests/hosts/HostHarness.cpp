/*
 * Hosts the plug-in under test, which it loads from a VST3 or LV2 bundle through one shared JUCE
 * format object per format. It builds and parses the plug-in's pattern bytes and state blobs, and
 * it unwraps or rewraps those blobs inside each format's host-side state. Audio runs either
 * offline through render() or on a background AudioThread. Both paths send every block through
 * processCounted(), which counts heap allocations and releases during processBlock and scans the
 * output for non-finite, subnormal and peak values. Transport feeds a 4/4 play head that advances
 * with the processed samples. Editor rectangles come from a JSON layout parsed by
 * loadEditorLayout().
 */
#include "HostHarness.h"

#include "CountingAllocator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace host
{
namespace
{
// Set by setBundles() and read through bundlePath(). describe() and load() therefore need
// setBundles() to have been called first.
juce::String vst3Bundle, lv2Bundle;

// One format object per format for the whole run: JUCE's LV2 hosting keeps its
// plug-in world there, and instances must not outlive it.
std::map<Format, std::unique_ptr<juce::AudioPluginFormat>>& formats()
{
    // Built on first use. releaseFormats() empties this map and destroys the format objects, so
    // call it only after every instance created from them is gone.
    static std::map<Format, std::unique_ptr<juce::AudioPluginFormat>> all;
    return all;
}

juce::AudioPluginFormat& formatFor (Format format)
{
    // operator[] inserts an empty slot on the first lookup, and the format object is then created
    // lazily. Any Format other than VST3 gets the LV2 implementation.
    auto& slot = formats()[format];

    if (slot == nullptr)
    {
        if (format == Format::VST3)
            slot = std::make_unique<juce::VST3PluginFormat>();
        else
            slot = std::make_unique<juce::LV2PluginFormat>();
    }

    return *slot;
}

// juceTrailer is the marker pluginBlob() looks for at the end of a VST3 component stream.
// lv2StateKey is the substring searched for in LV2 state text.
constexpr const char* juceTrailer = "JUCEPrivateData";
constexpr const char* lv2StateKey = "StateString";
} // namespace

void releaseFormats() { formats().clear(); }

std::string formatName (Format format) { return format == Format::VST3 ? "VST3" : "LV2"; }

void setBundles (const juce::String& vst3, const juce::String& lv2)
{
    vst3Bundle = vst3;
    lv2Bundle = lv2;
}

juce::String bundlePath (Format format) { return format == Format::VST3 ? vst3Bundle : lv2Bundle; }

juce::PluginDescription describe (Format format)
{
    juce::OwnedArray<juce::PluginDescription> found;
    formatFor (format).findAllTypesForFile (found, bundlePath (format));

    // A bundle with zero or several plug-in types is an error, and the message reports how many
    // were found.
    if (found.size() != 1)
        throw std::runtime_error (formatName (format) + ": expected one plug-in in " + bundlePath (format).toStdString()
                                  + ", found " + std::to_string (found.size()));

    return *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> load (Format format, double sampleRate, int blockSize)
{
    juce::String error;
    // describe() rescans the bundle on every load.
    auto instance = formatFor (format).createInstanceFromDescription (describe (format), sampleRate, blockSize, error);

    if (instance == nullptr)
        throw std::runtime_error (formatName (format) + " did not load: " + error.toStdString());

    // Prepared here, so callers can call processBlock at once.
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

//==============================================================================
std::vector<uint8_t> Pattern::toBytes() const
{
    // Layout: four magic bytes, then the bytes 2 and 0, then tempo as two little-endian bytes,
    // then a flag byte (bit 0 metronome, bit 1 quantize), then the event count as two
    // little-endian bytes, then four bytes per event (tick low, tick high, instrument, velocity).
    // Tempo 300 gives 0x2C 0x01, and three events make 11 + 12 = 23 bytes.
    std::vector<uint8_t> out { 'V', 'L', 'R', 'M', 2, 0 };
    out.push_back ((uint8_t) (tempo & 0xff));
    out.push_back ((uint8_t) (tempo >> 8));
    out.push_back ((uint8_t) ((metronome ? 1 : 0) | (quantize ? 2 : 0)));
    out.push_back ((uint8_t) (events.size() & 0xff));
    out.push_back ((uint8_t) (events.size() >> 8));

    for (const auto& e : events)
    {
        out.push_back ((uint8_t) (e.tick & 0xff));
        out.push_back ((uint8_t) (e.tick >> 8));
        out.push_back ((uint8_t) e.instrument);
        out.push_back ((uint8_t) e.velocity);
    }

    return out;
}

Pattern randomPattern (juce::Random& rng)
{
    Pattern p;
    // nextInt(201) yields 0 to 200, so tempo ranges from 40 to 240.
    p.tempo = 40 + rng.nextInt (201);
    p.metronome = rng.nextBool();
    p.quantize = rng.nextBool();

    std::set<std::pair<int, int>> used;
    // Up to 200 attempts with tick 0–767, instrument 0–9 and velocity 1–127. An event whose tick
    // and instrument pair is already used is dropped, so a pattern may hold fewer events than
    // wanted, but never fewer than one.
    const auto wanted = 1 + rng.nextInt (200);

    for (int i = 0; i < wanted; ++i)
    {
        Event e { rng.nextInt (768), rng.nextInt (10), 1 + rng.nextInt (127) };

        if (used.insert ({ e.tick, e.instrument }).second)
            p.events.push_back (e);
    }

    // The store keeps tick order and, within a tick, the order of insertion.
    std::stable_sort (p.events.begin(), p.events.end(),
                      [] (const Event& a, const Event& b) { return a.tick < b.tick; });
    return p;
}

juce::MemoryBlock makeStateBlob (const std::vector<uint8_t>& pattern, double volume)
{
    // Puts the Base64 pattern in an attribute and the volume in a PARAM child, which is the shape
    // parseStateBlob() reads.
    const auto text = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Rombel pattern=\"")
                      + juce::Base64::toBase64 (pattern.data(), pattern.size())
                      + "\"><PARAM id=\"volume\" value=\"" + juce::String (volume) + "\"/></Rombel>";

    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    // Blob layout: four magic bytes, then the UTF-8 length written by writeInt, then the text,
    // then a zero byte. parseStateBlob() reads it back through getXmlFromBinary.
    out.write ("VC2!", 4);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return blob;
}

ParsedState parseStateBlob (const juce::MemoryBlock& blob)
{
    ParsedState parsed;

    // Nine bytes is the smallest possible blob: four magic bytes, four length bytes and the
    // trailing zero. Every early return leaves valid false and the other fields at their defaults.
    if (blob.getSize() < 9 || std::memcmp (blob.getData(), "VC2!", 4) != 0)
        return parsed;

    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());

    if (xml == nullptr || ! xml->hasTagName ("Rombel"))
        return parsed;

    juce::MemoryOutputStream decoded;

    // A pattern attribute that is missing or is not valid Base64 makes the blob invalid.
    if (! juce::Base64::convertFromBase64 (decoded, xml->getStringAttribute ("pattern")))
        return parsed;

    auto* bytes = static_cast<const uint8_t*> (decoded.getData());
    parsed.pattern.assign (bytes, bytes + decoded.getDataSize());

    // If several PARAMs have id "volume", the last one wins. One without a value attribute yields
    // -1.0, and with no such PARAM the default in ParsedState stays.
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == "volume")
            parsed.volume = param->getDoubleAttribute ("value", -1.0);

    // A blob is valid once its pattern decodes, even if no volume was found.
    parsed.valid = true;
    return parsed;
}

//==============================================================================
juce::MemoryBlock pluginBlob (Format format, juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    // The instance returns the host wrapper's state, and the plug-in's own blob has to be dug out
    // of it below.
    plugin.getStateInformation (hostState);

    if (format == Format::VST3)
    {
        // JUCE's VST3 host keeps the component's stream in <IComponent>; the
        // plug-in side appends its bypass record behind the processor's blob.
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        // Any host state that is not XML with an IComponent child gives an empty block.
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return {};

        juce::MemoryBlock raw;
        raw.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());

        const auto trailer = std::strlen (juceTrailer);
        auto size = raw.getSize();

        // Reading back from the end, the stream holds the marker, an 8-byte private-data size in
        // host byte order, that many bytes of data and another 8 bytes, and all of this is cut
        // off. For example, with 100 bytes and a privateSize of 10, size becomes 100 − (15 + 8 +
        // 10 + 8) = 59.
        if (size >= trailer + 16
            && std::memcmp (static_cast<const char*> (raw.getData()) + size - trailer, juceTrailer, trailer) == 0)
        {
            uint64_t privateSize = 0;
            std::memcpy (&privateSize, static_cast<const char*> (raw.getData()) + size - trailer - 8, 8);
            size -= trailer + 8 + (size_t) privateSize + 8;
        }

        // Without the trailer, the decoded stream is returned whole.
        raw.setSize (size);
        return raw;
    }

    // JUCE's LV2 plug-ins store the blob as JUCE Base64 text under <URI:StateString>.
    const auto text = hostState.toString();
    // Takes the first occurrence of the key, and the blob is the next double-quoted string after
    // it.
    const auto key = text.indexOf (lv2StateKey);

    if (key < 0)
        return {};

    const auto open = text.indexOfChar (key, '"');
    const auto close = text.indexOfChar (open + 1, '"');

    juce::MemoryBlock raw;
    raw.fromBase64Encoding (text.substring (open + 1, close));
    return raw;
}

void setPluginBlob (Format format, juce::AudioPluginInstance& plugin, const juce::MemoryBlock& blob)
{
    juce::MemoryBlock hostState;

    if (format == Format::VST3)
    {
        // The rebuilt host state holds only the IComponent child carrying the new blob.
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (state, hostState);
    }
    else
    {
        // A saved LV2 state of this plug-in with its blob replaced.
        plugin.getStateInformation (hostState);
        // The plug-in's current LV2 state text is kept, and only the quoted value after the key is
        // swapped for the new Base64.
        auto text = hostState.toString();
        const auto key = text.indexOf (lv2StateKey);
        jassert (key >= 0);
        const auto open = text.indexOfChar (key, '"');
        const auto close = text.indexOfChar (open + 1, '"');
        // The count is the number of characters between the quotes. For example, quotes at 10 and
        // 20 replace the 9 characters from 11 to 19.
        text = text.replaceSection (open + 1, close - open - 1, blob.toBase64Encoding());
        // The block is resized to exactly the text's UTF-8 bytes, without a terminating zero.
        hostState.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

juce::AudioProcessorParameter* findVolume (juce::AudioPluginInstance& plugin)
{
    // Matches the parameter name as cut to 64 characters, and returns null when no parameter is
    // named "Volume".
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == "Volume")
            return p;

    return nullptr;
}

//==============================================================================
juce::Optional<juce::AudioPlayHead::PositionInfo> Transport::getPosition() const
{
    // The time signature is fixed at 4/4, and the bar start and bar count are derived from ppq.
    // For example, ppq 9.5 gives a last bar start of 8 and a bar count of 2.
    PositionInfo info;
    const auto position = ppq.load();
    info.setBpm (bpm.load());
    info.setPpqPosition (position);
    info.setIsPlaying (playing.load());
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setPpqPositionOfLastBarStart (std::floor (position / 4.0) * 4.0);
    info.setBarCount ((int64_t) std::floor (position / 4.0));
    info.setTimeInSamples (samplePosition.load());
    return info;
}

// Leaves samplePosition untouched, so the sample time keeps running across repositioning.
void Transport::set (bool isPlaying, double position, double tempo)
{
    bpm = tempo;
    ppq = position;
    playing = isPlaying;
}

void Transport::advance (int samples, double sampleRate)
{
    if (! playing.load())
        return;

    // Advances by beats, computed as samples × bpm / 60 / rate. For example, 512 samples at 120
    // bpm and 48 kHz add about 0.0213. While stopped, neither ppq nor samplePosition moves.
    ppq = ppq.load() + samples * bpm.load() / 60.0 / sampleRate;
    samplePosition += samples;
}

//==============================================================================
BlockCheck processCounted (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    BlockCheck check;

    {
        // Static and mutex-guarded, so each instance's previous block length survives across
        // render calls and AudioThreads. The first block seen for an instance compares against 0
        // and counts as longer whenever it is non-empty.
        static std::mutex lock;
        static std::map<const juce::AudioPluginInstance*, int> lastLengths;
        const std::lock_guard<std::mutex> guard (lock);
        auto& last = lastLengths[&plugin];
        check.longerThanPrevious = buffer.getNumSamples() > last;
        last = buffer.getNumSamples();
    }

    {
        // Only processBlock runs inside the counted scope. The map insertion above allocates on
        // first use, and so does anything else the harness does outside this scope.
        const rombel_test::heap::ScopedCount count;
        plugin.processBlock (buffer, midi);
        // Frees count too: the audio thread must not touch the heap at all.
        check.allocations = count.allocations() + count.releases();
    }

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* samples = buffer.getReadPointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto x = samples[i];

            // Each sample lands in exactly one bucket. Non-finite and subnormal values never raise
            // the peak, and zero counts as a normal sample.
            if (! std::isfinite (x))
                ++check.nonFinite;
            else if (std::fpclassify (x) == FP_SUBNORMAL)
                ++check.subnormal;
            else
                check.peak = std::max (check.peak, std::abs (x));
        }
    }

    return check;
}

Render render (juce::AudioPluginInstance& plugin, int channels, int blockSize, int samples, double sampleRate,
               Transport* transport,
               const std::function<void (juce::MidiBuffer&, int, int)>& midiAt)
{
    Render result;
    // Reserving space up front lets channel0 take every block without growing.
    result.channel0.reserve ((size_t) samples);

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    // Room for MIDI events is set aside before any block runs.
    midi.ensureSize (8192);
    // A null transport leaves the plug-in without a play head.
    plugin.setPlayHead (transport);

    for (int start = 0; start < samples; start += blockSize)
    {
        // The last block can be shorter. For example, 1000 samples in blocks of 256 give lengths
        // 256, 256, 256 and 232.
        const auto length = std::min (blockSize, samples - start);
        // With avoidReallocating set to true, the buffer keeps its storage when it shrinks, and
        // clear() zeroes whatever is left over.
        buffer.setSize (channels, length, false, false, true);
        buffer.clear();
        midi.clear();

        if (midiAt)
            midiAt (midi, start, length);

        const auto check = processCounted (plugin, buffer, midi);
        result.totals.nonFinite += check.nonFinite;
        result.totals.subnormal += check.subnormal;
        // The first block's allocations are reported apart from the rest. Later blocks longer than
        // the previous one for this instance go to grownAllocations, and all other blocks go to
        // totals.
        if (start == 0)
        {
            result.firstBlockAllocations = check.allocations;
            result.firstBlockLonger = check.longerThanPrevious;
        }
        else if (check.longerThanPrevious)
            result.grownAllocations += check.allocations;
        else
            result.totals.allocations += check.allocations;
        result.totals.peak = std::max (result.totals.peak, check.peak);

        // channelsIdentical compares bits, so +0 and −0 count as different while matching NaN bit
        // patterns count as equal.
        result.channel0.insert (result.channel0.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + length);

        for (int ch = 1; ch < channels; ++ch)
            if (std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (ch), sizeof (float) * (size_t) length) != 0)
                result.channelsIdentical = false;

        // The transport advances after the block, so each block sees the position at its own
        // start.
        if (transport != nullptr)
            transport->advance (length, sampleRate);
    }

    return result;
}

long long forbiddenAllocations (Format format, const Render& r)
{
    // The first block's allocations are never forbidden, and LV2 additionally excuses allocations
    // in blocks that grew.
    return r.totals.allocations + (format == Format::LV2 ? 0 : r.grownAllocations);
}

int firstSound (const std::vector<float>& samples, int from, float threshold)
{
    // A negative from is treated as 0. The function returns the index of the first sample whose
    // magnitude is strictly above threshold, or -1 if there is none.
    for (auto i = (size_t) std::max (0, from); i < samples.size(); ++i)
        if (std::abs (samples[i]) > threshold)
            return (int) i;

    return -1;
}

//==============================================================================
AudioThread::AudioThread (juce::AudioPluginInstance& p, int ch, int block, double rate, Transport* t, uint32_t s)
    : plugin (p), channels (ch), blockSize (block), sampleRate (rate), transport (t), seed (s)
{
}

AudioThread::~AudioThread() { stop(); }

void AudioThread::start()
{
    // The play head is attached before the thread starts, and running is set before the thread
    // exists, so run() sees true on its first check.
    plugin.setPlayHead (transport);
    running = true;
    thread = std::thread ([this] { run(); });
}

void AudioThread::stop()
{
    // stop() can be called more than once, and the destructor relies on that. It waits for the
    // block in progress and its 1 ms sleep to finish.
    running = false;

    if (thread.joinable())
        thread.join();
}

bool AudioThread::waitForBlocks (long long count)
{
    // The target counts from the current total. With 2 ms of message pumping per iteration, the
    // wait is capped at around 60000 × 2 ms.
    const auto target = blocks() + count;

    // A guard against a stalled audio thread, not a timing requirement.
    for (int i = 0; i < 60000 && blocks() < target; ++i)
        pumpMessages (2);

    return blocks() >= target;
}

void AudioThread::run()
{
    // Buffers are created before the loop, so the steady state needs no allocation from the
    // harness.
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    juce::Random rng ((juce::int64) seed);
    bool first = true;

    while (running.load())
    {
        buffer.clear();
        midi.clear();

        // The first block carries a burst of notes, so that host and plug-in
        // size their event lists before counting starts.
        for (int i = 0, n = first ? 32 : notesPerBlock.load(); i < n; ++i)
        {
            // Channel runs 1–16, note 0–127 and velocity 1–127. The on and off offsets are drawn
            // independently, so a note-off may come before its note-on in the block.
            const auto channel = 1 + rng.nextInt (16);
            const auto note = rng.nextInt (128);
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + rng.nextInt (127))), rng.nextInt (blockSize));
            midi.addEvent (juce::MidiMessage::noteOff (channel, note), rng.nextInt (blockSize));
        }

        // exchange(-1) takes any pending note exactly once and sends it on channel 10 at velocity
        // 100, offset 0.
        if (const auto note = noteToSend.exchange (-1); note >= 0)
            midi.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) 100), 0);

        const auto check = processCounted (plugin, buffer, midi);

        if (! first)
            allocations += check.allocations;

        first = false;
        nonFinite += check.nonFinite;
        subnormal += check.subnormal;

        // Keeps the highest block peak seen so far.
        if (check.peak > peak.load())
            peak = check.peak;

        if (transport != nullptr)
            transport->advance (blockSize, sampleRate);

        ++blockCount;

        // Leave the cores to the message thread and the plug-in's UI now and then.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void pumpMessages (int milliseconds)
{
    // Runs the message loop on the calling thread for up to the given time.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

//==============================================================================
namespace
{
juce::var& editorLayout()
{
    // Holds the most recently parsed layout and is replaced by each call to loadEditorLayout().
    static juce::var layout;
    return layout;
}

juce::Rectangle<int> rectangleOf (const juce::var& v)
{
    // Anything other than a four-element array gives an empty rectangle. The elements are read as
    // x, y, width, height.
    if (! v.isArray() || v.size() != 4)
        return {};

    return { (int) v[0], (int) v[1], (int) v[2], (int) v[3] };
}
} // namespace

bool loadEditorLayout (const juce::File& json)
{
    // A file that cannot be parsed yields a void var, which lacks both properties, so the call
    // returns false.
    editorLayout() = juce::JSON::parse (json);
    return editorLayout().hasProperty ("title") && editorLayout().hasProperty ("stepCells");
}

juce::Rectangle<int> editorRectangle (const juce::String& name)
{
    return rectangleOf (editorLayout().getProperty (juce::Identifier (name), {}));
}

juce::Rectangle<int> editorStepCell (int row, int step)
{
    // row and step index into nested JSON arrays under "stepCells".
    return rectangleOf (editorLayout().getProperty ("stepCells", {})[row][step]);
}
} // namespace host

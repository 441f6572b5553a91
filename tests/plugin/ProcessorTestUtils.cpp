/*
 * Test helpers for the processor: a writer and a strict reader for the little-endian VLRM pattern
 * blob, the step masks a pattern yields, round trips through saved state, one-block audio runs,
 * and comparable views of a pattern. Saved state is XML in the framework's binary container,
 * holding the pattern as a base64 attribute. Bytes go in through makePattern, base64, makeState
 * and restore. They come back out through stateOf, xmlOf, patternTextOf and savedPatternOf, then
 * into decodeEnginePattern and patternView for comparison with snapshotView.
 */
#include "ProcessorTestUtils.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace rombel_test
{
namespace
{
// Low byte first, then high: 300 becomes 44, 1; bits above 16 are dropped.
void put16 (Bytes& out, int value)
{
    out.push_back (static_cast<uint8_t> (value & 0xff));
    out.push_back (static_cast<uint8_t> ((value >> 8) & 0xff));
}

// Little-endian inverse of put16; the caller must make sure offset + 1 lies inside the buffer.
int get16 (const Bytes& in, size_t offset)
{
    return in[offset] | (in[offset + 1] << 8);
}
} // namespace

// The layout is the 4-byte magic, then version, tempo, one flag byte and event count, then per
// event the tick, the instrument and, except in version 1, the velocity. A version 2 blob with two
// events is 11 + 2 * 4 = 19 bytes.
Bytes makePattern (const Pattern& pattern, int version)
{
    Bytes out { 'V', 'L', 'R', 'M' };
    put16 (out, version);
    put16 (out, pattern.tempo);
    out.push_back (static_cast<uint8_t> (pattern.flags));
    put16 (out, static_cast<int> (pattern.events.size()));

    for (const auto& e : pattern.events)
    {
        put16 (out, e.tick);
        out.push_back (static_cast<uint8_t> (e.instrument));

        // Any version other than 1 gets the velocity byte, so an odd version number still has the
        // version 2 record shape.
        if (version != 1)
            out.push_back (static_cast<uint8_t> (e.velocity));
    }

    return out;
}

std::optional<Pattern> decodeEnginePattern (const Bytes& blob)
{
    // The whole 11-byte header must be present before any field is read, and only version 2
    // passes.
    if (blob.size() < 11 || ! std::equal (blob.begin(), blob.begin() + 4, "VLRM") || get16 (blob, 4) != 2)
        return std::nullopt;

    Pattern pattern;
    pattern.tempo = get16 (blob, 6);
    pattern.flags = blob[8];
    const auto count = static_cast<size_t> (get16 (blob, 9));

    // Flags above 3 would set bits beyond metronome and quantize. The size must match the count
    // exactly, so a two-event blob must be 19 bytes, and spare or missing bytes reject it.
    if (pattern.flags > 3 || count > 4096 || blob.size() != 11 + 4 * count)
        return std::nullopt;

    // Holds each (tick, instrument) pair seen so far, so a second event for the same drum on the
    // same tick rejects the blob.
    std::set<std::pair<int, int>> seen;

    for (size_t i = 0; i < count; ++i)
    {
        const auto offset = 11 + 4 * i;
        const Event e { get16 (blob, offset), blob[offset + 2], blob[offset + 3] };

        if (e.tick > 767 || e.instrument > 9 || e.velocity == 0)
            return std::nullopt;

        // Ticks may repeat across different instruments but never go backwards.
        if (! pattern.events.empty() && e.tick < pattern.events.back().tick)
            return std::nullopt;

        if (! seen.insert ({ e.tick, e.instrument }).second)
            return std::nullopt;

        pattern.events.push_back (e);
    }

    return pattern;
}

std::array<uint32_t, 10> stepMasksOf (const Pattern& pattern)
{
    std::array<uint32_t, 10> masks {};

    for (const auto& e : pattern.events)
        masks[static_cast<size_t> (e.instrument)] |= 1u << (((e.tick + 12) / 24) % 32);

    return masks;
}

//==============================================================================
juce::MemoryBlock stateOf (RombelProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& state)
{
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
}

juce::String patternTextOf (RombelProcessor& processor)
{
    const auto xml = xmlOf (stateOf (processor));
    // Unreadable state yields a marker rather than the empty string a missing attribute gives, so
    // the two cases stay apart.
    return xml != nullptr ? xml->getStringAttribute ("pattern") : juce::String ("<no state>");
}

Bytes savedPatternOf (RombelProcessor& processor)
{
    juce::MemoryOutputStream decoded;

    // Text that is not valid base64 gives an empty byte vector.
    if (! juce::Base64::convertFromBase64 (decoded, patternTextOf (processor)))
        return {};

    const auto* data = static_cast<const uint8_t*> (decoded.getData());
    return Bytes (data, data + decoded.getDataSize());
}

juce::String base64 (const Bytes& bytes)
{
    return juce::Base64::toBase64 (bytes.data(), bytes.size());
}

juce::MemoryBlock makeState (const juce::String* patternText, float volume, const juce::String& root)
{
    juce::XmlElement xml (root);

    if (patternText != nullptr)
        xml.setAttribute ("pattern", *patternText);

    // The volume goes in a PARAM child with id and value attributes.
    auto* param = xml.createNewChildElement ("PARAM");
    param->setAttribute ("id", "volume");
    param->setAttribute ("value", volume);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

juce::MemoryBlock makeState (const Bytes& pattern, float volume, const juce::String& root)
{
    const auto text = base64 (pattern);
    return makeState (&text, volume, root);
}

void restore (RombelProcessor& processor, const juce::MemoryBlock& state)
{
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

float volumeOf (RombelProcessor& processor)
{
    return processor.parameters.getRawParameterValue ("volume")->load();
}

//==============================================================================
juce::AudioBuffer<float> runBlock (RombelProcessor& processor, int numSamples, int numChannels,
                                   juce::MidiBuffer midi, float fill)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    // Every channel is filled first; the MIDI arrives here as a copy, so the caller's buffer is
    // untouched by processing.
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), fill, numSamples);

    processor.processBlock (buffer, midi);
    return buffer;
}

std::vector<float> channel (const juce::AudioBuffer<float>& buffer, int index)
{
    const auto* data = buffer.getReadPointer (index);
    return std::vector<float> (data, data + buffer.getNumSamples());
}

bool PatternView::operator< (const PatternView& other) const
{
    // Lexicographic over the same fields operator== compares, so views can sit in ordered
    // containers.
    return std::tie (masks, bpm, metronome, quantize, eventCount)
         < std::tie (other.masks, other.bpm, other.metronome, other.quantize, other.eventCount);
}

PatternView snapshotView (const RombelProcessor& processor)
{
    PatternView view;

    for (size_t i = 0; i < 10; ++i)
        view.masks[i] = static_cast<uint32_t> (processor.getSnapshot().uiStepMask[i].load());

    view.bpm = processor.getSnapshot().uiBpm.load();
    view.metronome = processor.getSnapshot().uiMetronome.load();
    view.quantize = processor.getSnapshot().uiQuantize.load();
    view.eventCount = processor.getSnapshot().uiEventCount.load();
    return view;
}

PatternView patternView (const Pattern& pattern)
{
    PatternView view;
    view.masks = stepMasksOf (pattern);
    view.bpm = pattern.tempo;
    // Flag bit 0 becomes metronome and bit 1 quantize, each 0 or 1 to match the snapshot fields
    // compared with them.
    view.metronome = pattern.flags & flagMetronome ? 1 : 0;
    view.quantize = pattern.flags & flagQuantize ? 1 : 0;
    view.eventCount = static_cast<int> (pattern.events.size());
    return view;
}

Bytes saveEngine (const rb_engine* engine)
{
    // A first call with no buffer gives the size; the second fills a buffer of exactly that size.
    Bytes out (rb_save (engine, nullptr, 0));
    rb_save (engine, out.data(), out.size());
    return out;
}
} // namespace rombel_test

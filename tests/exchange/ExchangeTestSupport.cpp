/*
 * Builds the inputs and reference results the exchange tests compare against. MidiBytes and the
 * free byte helpers write Standard MIDI File data big-endian, chunk by chunk, while patternOf,
 * contentsOf and busyLoop move between event lists and the engine's pattern bytes. directRender
 * first runs a watcher engine to find the frames where the loop wraps, then renders the reference
 * with a second engine set up the same way. ScratchFolder gives each test its own temporary
 * folder, and stateWithKit and stateWithBank pack a pattern into a state blob through
 * createStateBlob.
 */
#include "ExchangeTestSupport.h"

#include <PatternEngine.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

namespace rombel_test
{
namespace
{
// Most significant byte first, as MIDI chunk lengths are stored: 6 becomes 00 00 00 06.
void put32be (Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((uint8_t) (v >> shift));
}

void put16be (Bytes& out, int v)
{
    out.push_back ((uint8_t) ((v >> 8) & 0xff));
    out.push_back ((uint8_t) (v & 0xff));
}
} // namespace

// The header chunk holds "MThd" and a length of 6, then format, track count and division as 16-bit
// values. Tracks are appended after it.
MidiBytes MidiBytes::header (int format, int tracks, int division)
{
    MidiBytes m;
    m.bytes = { 'M', 'T', 'h', 'd' };
    put32be (m.bytes, 6);
    put16be (m.bytes, format);
    put16be (m.bytes, tracks);
    put16be (m.bytes, division);
    return m;
}

// A negative length writes the real size of events; any other value is written as given, even if
// it does not match the bytes that follow.
MidiBytes& MidiBytes::track (const Bytes& events, int length)
{
    bytes.insert (bytes.end(), { 'M', 'T', 'r', 'k' });
    put32be (bytes, length >= 0 ? (uint32_t) length : (uint32_t) events.size());
    bytes.insert (bytes.end(), events.begin(), events.end());
    return *this;
}

MidiBytes& MidiBytes::raw (const Bytes& more)
{
    bytes.insert (bytes.end(), more.begin(), more.end());
    return *this;
}

// A MIDI variable-length quantity holds seven bits per byte, most significant group first, with
// 0x80 set on every byte but the last. 200 is 1·128 + 72, so it becomes 0x81 0x48, and 0 gives the
// single byte 0x00.
Bytes delta (uint32_t ticks)
{
    Bytes groups { (uint8_t) (ticks & 0x7f) };

    while ((ticks >>= 7) != 0)
        groups.insert (groups.begin(), (uint8_t) (0x80 | (ticks & 0x7f)));

    return groups;
}

Bytes event (uint32_t deltaTicks, std::initializer_list<int> data)
{
    auto out = delta (deltaTicks);

    for (const auto b : data)
        out.push_back ((uint8_t) b);

    return out;
}

// A set-tempo meta event carries the microseconds per quarter note in three bytes, high byte
// first; higher bits are dropped. 500000 (0x07A120) becomes 07 A1 20.
Bytes tempoEvent (uint32_t deltaTicks, uint32_t us)
{
    return event (deltaTicks, { 0xff, 0x51, 3, (int) ((us >> 16) & 0xff), (int) ((us >> 8) & 0xff), (int) (us & 0xff) });
}

Bytes endOfTrack (uint32_t deltaTicks)
{
    return event (deltaTicks, { 0xff, 0x2f, 0 });
}

Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes out;

    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());

    return out;
}

Bytes patternOf (int tempo, int flags, const std::vector<Event>& events)
{
    return makePattern ({ tempo, flags, events });
}

// When the bytes do not decode, a failure is recorded and an empty Pattern is returned, so callers
// can go on without checking.
Pattern contentsOf (const Bytes& pattern)
{
    const auto decoded = decodeEnginePattern (pattern);
    EXPECT_TRUE (decoded.has_value()) << "not a pattern the engine writes";
    return decoded.value_or (Pattern {});
}

// The name joins the process id and a random 64-bit value in hex, under the system temp folder.
ScratchFolder::ScratchFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("rombel-test-" + juce::String (getpid()) + "-"
                                 + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
{
    // Names of this process's own: test programs run side by side.
    folder.createDirectory();
}

// Removes the folder and everything in it.
ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

// Lists direct children only, files and folders alike, sorted case-sensitively so comparisons do
// not depend on listing order.
juce::StringArray ScratchFolder::names() const
{
    juce::StringArray result;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        result.add (f.getFileName());

    result.sort (false);
    return result;
}

namespace
{
// Both ways: mono through rb_render's single channel without a kit, as the
// render was made before there was a kit, or stereo with a kit.
Stereo renderDirectly (const Bytes& pattern, float volume, const rombel::kit::Values* kit, const rombel::RenderOptions& options)
{
    // Every engine is set up the same way: the pattern if there is one, each kit value, the click,
    // the volume, then play. A kit level below RB_KIT_LEVEL_MIN is sent as minus infinity.
    const auto engineFor = [&]
    {
        EnginePtr e (rb_create (options.sampleRate));
        EXPECT_NE (e, nullptr);

        if (! pattern.empty())
        {
            EXPECT_EQ (rb_load (e.get(), pattern.data(), pattern.size()), 1);
        }

        if (kit != nullptr)
            for (int i = 0; i < RB_KIT_VALUE_COUNT; ++i)
            {
                const auto value = (*kit)[(size_t) i];
                const auto setting = i % RB_KIT_PARAM_COUNT;
                rb_set_kit (e.get(), i / RB_KIT_PARAM_COUNT, setting,
                            setting == RB_KIT_LEVEL && value < RB_KIT_LEVEL_MIN ? -INFINITY : value);
            }

        rb_set_metronome (e.get(), options.click ? 1 : 0);
        rb_set_volume (e.get(), volume);
        rb_toggle_play (e.get());
        return e;
    };

    // The frame numbers of the wraps, seen one frame at a time.
    std::vector<long> wraps;
    {
        // Renders one frame at a time, and a drop in rb_position marks a wrap, stored as the frame
        // where it happened. It needs one wrap per pass, plus one more in seamless mode.
        auto watcher = engineFor();
        const size_t needed = (size_t) options.passes + (options.seamless ? 1 : 0);
        float sample;

        for (long frame = 0; wraps.size() < needed; ++frame)
        {
            const auto before = rb_position (watcher.get());
            rb_render (watcher.get(), &sample, nullptr, 1);

            if (rb_position (watcher.get()) < before)
                wraps.push_back (frame);
        }
    }

    // This engine is set up like the watcher and is relied on to wrap at the same frames, even
    // though it renders in large blocks.
    auto e = engineFor();
    const auto stereo = kit != nullptr;
    Stereo out;
    const auto renderInto = [&] (size_t from, size_t frames)
    {
        rb_render (e.get(), out.left.data() + from, stereo ? out.right.data() + from : nullptr, (int) frames);
    };

    // Seamless keeps the frames from the first wrap to the last. With one pass and wraps at w0 and
    // w1, that is the w1 - w0 frames of the second pass, which already carries the first pass's
    // tail.
    if (options.seamless)
    {
        out.left.resize ((size_t) wraps.back());
        out.right.resize (stereo ? out.left.size() : 0);
        renderInto (0, out.left.size());
        out.left.erase (out.left.begin(), out.left.begin() + wraps.front());

        if (stereo)
            out.right.erase (out.right.begin(), out.right.begin() + wraps.front());

        return out;
    }

    // Normal mode plays to the last wrap, stops, then renders three more seconds for the tails:
    // 144000 frames at 48000 Hz.
    out.left.resize ((size_t) wraps.back() + 3 * (size_t) options.sampleRate);
    out.right.resize (stereo ? out.left.size() : 0);
    renderInto (0, (size_t) wraps.back());
    rb_toggle_play (e.get());
    renderInto ((size_t) wraps.back(), out.left.size() - (size_t) wraps.back());

    // Trailing frames silent in every channel are dropped, so the result ends at its last sound;
    // output that is silent throughout ends up empty.
    while (! out.left.empty() && juce::exactlyEqual (out.left.back(), 0.0f)
           && (! stereo || juce::exactlyEqual (out.right.back(), 0.0f)))
    {
        out.left.pop_back();

        if (stereo)
            out.right.pop_back();
    }

    return out;
}
} // namespace

std::vector<float> directRender (const Bytes& pattern, float volume, const rombel::RenderOptions& options)
{
    return renderDirectly (pattern, volume, nullptr, options).left;
}

Stereo directRender (const Bytes& pattern, float volume, const rombel::kit::Values& kit, const rombel::RenderOptions& options)
{
    return renderDirectly (pattern, volume, &kit, options);
}

// JUCE's reader takes the stream. If reading fails, a test failure is recorded and contents with
// default fields are returned.
WavContents readWav (const juce::File& file)
{
    WavContents contents;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
    {
        ADD_FAILURE() << "the framework cannot read " << file.getFullPathName();
        return contents;
    }

    contents.sampleRate = reader->sampleRate;
    contents.channels = (int) reader->numChannels;
    contents.bits = (int) reader->bitsPerSample;
    contents.floats = reader->usesFloatingPointData;

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    contents.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());

    if (buffer.getNumChannels() > 1)
        contents.right.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + buffer.getNumSamples());

    return contents;
}

juce::MemoryBlock stateWithKit (const Bytes& pattern, float volume, const rombel::kit::Values& kit)
{
    auto parameters = rombel::defaultParameters();
    parameters.getChildWithProperty ("id", rombel::state::volumeId).setProperty ("value", volume, nullptr);
    rombel::kit::toParameters (kit, parameters);
    return rombel::createStateBlob (parameters, pattern);
}

// Twelve events at the given tempo, using instruments 0 to 9 at least once each.
Bytes busyLoop (int tempo)
{
    return patternOf (tempo, 3, { { 0, 0, 127 }, { 0, 2, 60 }, { 1, 2, 1 }, { 96, 1, 110 }, { 180, 7, 90 },
                                  { 300, 4, 100 }, { 310, 5, 100 }, { 320, 6, 100 }, { 384, 8, 80 },
                                  { 500, 3, 70 }, { 600, 9, 50 }, { 767, 0, 127 } });
}
} // namespace rombel_test

namespace rombel_test
{
// Builds the bank in a PatternEngine. Each pattern is selected, given its step count and filled,
// with every event expected to be accepted; chain entries are appended at the chain's end in
// order. The current pattern and song mode are set last, before both save forms are taken.
BankedLoop bankedLoop (const std::vector<BankPattern>& patterns, const std::vector<ChainEntry>& chain, bool song,
                       int current, int tempo)
{
    rombel::PatternEngine engine;
    auto* rb = engine.get();
    rb_set_bpm (rb, tempo);

    for (const auto& p : patterns)
    {
        rb_select_pattern (rb, p.index, 1);
        rb_set_pattern_length (rb, p.index, p.steps);

        for (const auto& e : p.events)
            EXPECT_EQ (rb_add_event (rb, e.tick, e.instrument, e.velocity), 1);
    }

    for (const auto& entry : chain)
        rb_chain_insert (rb, rb_chain_length (rb), entry.pattern, entry.repeats);

    rb_select_pattern (rb, current, 1);
    rb_set_song (rb, song ? 1 : 0);
    return { engine.save(), engine.saveBank() };
}

// Sets the volume on every parameter child with the volume id. The bank is stored as Base64 in a
// child tree, with names kept only for non-empty entries, keyed by their index.
juce::MemoryBlock stateWithBank (const BankedLoop& loop, float volume, const std::vector<juce::String>& names)
{
    auto parameters = rombel::defaultParameters();

    for (auto child : parameters)
        if (child.getProperty ("id").toString() == rombel::state::volumeId)
            child.setProperty ("value", volume, nullptr);

    juce::ValueTree block (rombel::state::bankType);
    block.setProperty (rombel::state::bankDataProperty, juce::Base64::toBase64 (loop.bank.data(), loop.bank.size()), nullptr);

    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            block.setProperty (rombel::state::patternNameProperty ((int) i), names[i], nullptr);

    parameters.appendChild (block, nullptr);
    return rombel::createStateBlob (parameters, loop.pattern);
}
} // namespace rombel_test

// Helper for the DAW tests: writes the plug-in state a DAW saves for a given
// loop or song, reads the loop back out of a state a DAW saved, and renders
// with the engine alone what a host should hear, as raw 32-bit float mono samples.
//
//   rombel_daw_tool state <pattern>             prints "lv2 <text>" and "vst3 <base64>"
//   rombel_daw_tool song-state <song>           the same for a state holding the song
//   rombel_daw_tool read lv2|vst3 <text>        prints the loop the state holds
//   rombel_daw_tool render <rate> <frames> <out.f32> <pattern|none> <bpm> <ppq|none> [frame:instrument:velocity]...
//   rombel_daw_tool song-render <rate> <frames> <out.f32> <song> <bpm> <ppq> <block>
//                                               the song in song mode, the host at ppq when
//                                               it starts, told once per block of `block`
//                                               frames; prints "hit <frame> <instrument>"
//                                               for each trigger
//
// A pattern is written tempo/flags/tick:instrument:velocity,... (flags: bit 0
// metronome, bit 1 quantize), the way `read` prints it. A song is written
// tempo/flags/steps=events|steps=events|.../pattern x repeats,... : the
// patterns from pattern 1 on, each its length in steps and its events as in a
// pattern, then the chain, patterns numbered from 1 ("1x2,2x1").
#include <LoopBank.h>
#include <LoopFile.h>
#include <PluginProcessor.h>

#include <juce_events/juce_events.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

void put16 (Bytes& out, int value)
{
    out.push_back ((uint8_t) (value & 0xff));
    out.push_back ((uint8_t) ((value >> 8) & 0xff));
}

int get16 (const Bytes& in, size_t at) { return in[at] | (in[at + 1] << 8); }

// The engine's own blob for a pattern written as text, as it saves it; none when the engine rejects it.
std::optional<Bytes> patternBlob (const juce::String& pattern)
{
    const auto parts = juce::StringArray::fromTokens (pattern, "/", "");

    if (parts.size() != 3)
        return std::nullopt;

    const auto events = juce::StringArray::fromTokens (parts[2], ",", "");
    Bytes blob { 'V', 'L', 'R', 'M' };
    put16 (blob, 2);
    put16 (blob, parts[0].getIntValue());
    blob.push_back ((uint8_t) parts[1].getIntValue());
    put16 (blob, events.size());

    for (const auto& e : events)
    {
        const auto fields = juce::StringArray::fromTokens (e, ":", "");

        if (fields.size() != 3)
            return std::nullopt;

        put16 (blob, fields[0].getIntValue());
        blob.push_back ((uint8_t) fields[1].getIntValue());
        blob.push_back ((uint8_t) fields[2].getIntValue());
    }

    std::unique_ptr<rb_engine, void (*) (rb_engine*)> engine (rb_create (48000.0), rb_destroy);

    if (engine == nullptr || rb_load (engine.get(), blob.data(), blob.size()) == 0)
        return std::nullopt;

    Bytes saved (rb_save (engine.get(), nullptr, 0));
    saved.resize (rb_save (engine.get(), saved.data(), saved.size()));
    return saved;
}

// A pattern blob written as text, the way patternBlob reads it.
std::string patternText (const Bytes& blob)
{
    if (blob.size() < 11)
        return "none";

    std::string text = std::to_string (get16 (blob, 6)) + "/" + std::to_string (blob[8]) + "/";
    const auto count = (size_t) get16 (blob, 9);

    for (size_t i = 0; i < count && 11 + 4 * i + 3 < blob.size(); ++i)
    {
        const auto at = 11 + 4 * i;
        text += (i > 0 ? "," : "") + std::to_string (get16 (blob, at)) + ":" + std::to_string (blob[at + 2])
              + ":" + std::to_string (blob[at + 3]);
    }

    return text;
}

using EnginePtr = std::unique_ptr<rb_engine, void (*) (rb_engine*)>;

// A song written as text: its current pattern (pattern 1) and its bank with
// song mode on, as the engine saves them; none when the engine refuses a part.
struct SongBlobs
{
    Bytes pattern, bank;
};

std::optional<SongBlobs> songBlobs (const juce::String& song)
{
    const auto parts = juce::StringArray::fromTokens (song, "/", "");

    if (parts.size() != 4)
        return std::nullopt;

    const auto patterns = juce::StringArray::fromTokens (parts[2], "|", "");
    const auto chain = juce::StringArray::fromTokens (parts[3], ",", "");

    if (patterns.isEmpty() || patterns.size() > RB_PATTERN_COUNT || chain.isEmpty())
        return std::nullopt;

    EnginePtr engine (rb_create (48000.0), rb_destroy);

    if (engine == nullptr)
        return std::nullopt;

    auto* const e = engine.get();

    for (int i = 0; i < patterns.size(); ++i)
    {
        const auto steps = patterns[i].upToFirstOccurrenceOf ("=", false, false).getIntValue();
        const auto blob = patternBlob (parts[0] + "/" + parts[1] + "/" + patterns[i].fromFirstOccurrenceOf ("=", false, false));

        rb_select_pattern (e, i, 1);
        if (! blob || rb_load (e, blob->data(), blob->size()) == 0)
            return std::nullopt;
        rb_set_pattern_length (e, i, steps);
        if (rb_pattern_length (e, i) != steps)
            return std::nullopt;
    }

    rb_select_pattern (e, 0, 1); // ends song mode: chosen first
    for (const auto& entry : chain)
    {
        const auto pattern = entry.upToFirstOccurrenceOf ("x", false, true).getIntValue() - 1;
        const auto repeats = entry.fromFirstOccurrenceOf ("x", false, true).getIntValue();
        const auto index = rb_chain_length (e);
        int storedPattern = -1, storedRepeats = 0;

        rb_chain_insert (e, index, pattern, repeats);
        if (pattern < 0 || pattern >= patterns.size()
            || rb_chain_entry (e, index, &storedPattern, &storedRepeats) == 0
            || storedPattern != pattern || storedRepeats != repeats)
            return std::nullopt;
    }
    rb_set_song (e, 1);

    SongBlobs blobs;
    blobs.pattern.resize (rb_save (e, nullptr, 0));
    blobs.pattern.resize (rb_save (e, blobs.pattern.data(), blobs.pattern.size()));
    blobs.bank.resize (rb_save_bank (e, nullptr, 0));
    blobs.bank.resize (rb_save_bank (e, blobs.bank.data(), blobs.bank.size()));
    return blobs;
}

// Runs one block so that a restored state reaches the engine, as in a host.
void settle (RombelProcessor& processor)
{
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

// Prints the state the plug-in saves once it has taken the given one.
int printState (const juce::MemoryBlock& given)
{
    RombelProcessor processor;
    processor.setStateInformation (given.getData(), (int) given.getSize());
    settle (processor);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    std::cout << "lv2 " << state.toBase64Encoding() << "\n"
              << "vst3 " << juce::Base64::toBase64 (state.getData(), state.getSize()) << "\n";
    return 0;
}

int writeState (const juce::String& pattern)
{
    const auto blob = patternBlob (pattern);

    if (! blob)
    {
        std::cerr << "rombel_daw_tool: the engine rejects the pattern " << pattern << "\n";
        return 1;
    }

    juce::XmlElement xml ("Rombel");
    xml.setAttribute ("pattern", juce::Base64::toBase64 (blob->data(), blob->size()));
    auto* volume = xml.createNewChildElement ("PARAM");
    volume->setAttribute ("id", "volume");
    volume->setAttribute ("value", 1.0);

    juce::MemoryBlock given;
    juce::AudioProcessor::copyXmlToBinary (xml, given);
    return printState (given);
}

int writeSongState (const juce::String& song)
{
    const auto blobs = songBlobs (song);

    if (! blobs)
    {
        std::cerr << "rombel_daw_tool: the engine rejects the song " << song << "\n";
        return 1;
    }

    rombel::Loop loop;
    loop.pattern = blobs->pattern;
    loop.setBank (blobs->bank);

    if (loop.bank() != blobs->bank)
    {
        std::cerr << "rombel_daw_tool: the state does not keep the song's bank\n";
        return 1;
    }

    return printState (rombel::createStateBlob (loop.parameters, loop.pattern));
}

int readState (const juce::String& format, const juce::String& text)
{
    // LV2 states carry the framework's own base64 text, VST3 ones plain bytes.
    juce::MemoryBlock state;
    juce::MemoryOutputStream decoded;
    const auto ok = format == "lv2" ? state.fromBase64Encoding (text) : juce::Base64::convertFromBase64 (decoded, text);

    if (! ok)
    {
        std::cerr << "rombel_daw_tool: the state text does not decode\n";
        return 1;
    }

    if (format != "lv2")
        state = decoded.getMemoryBlock();

    RombelProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    settle (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());

    juce::MemoryOutputStream pattern;
    if (xml == nullptr || ! juce::Base64::convertFromBase64 (pattern, xml->getStringAttribute ("pattern")))
    {
        std::cerr << "rombel_daw_tool: no loop in the state\n";
        return 1;
    }

    const auto* bytes = static_cast<const uint8_t*> (pattern.getData());
    std::cout << patternText (Bytes (bytes, bytes + pattern.getDataSize())) << "\n";
    return 0;
}

int render (char** args, int count)
{
    if (count < 6)
        return 2;

    const auto rate = std::atof (args[0]);
    const auto frames = std::atol (args[1]);
    const std::string out = args[2];
    const juce::String pattern = args[3];
    const auto bpm = std::atof (args[4]);
    const std::string ppq = args[5];

    std::unique_ptr<rb_engine, void (*) (rb_engine*)> engine (rb_create (rate), rb_destroy);

    if (engine == nullptr || frames < 0)
        return 2;

    auto* const e = engine.get();
    rb_set_volume (e, 1.0f);

    if (pattern != "none")
    {
        const auto blob = patternBlob (pattern);

        if (! blob || rb_load (e, blob->data(), blob->size()) == 0)
            return 2;
    }
    else
    {
        rb_set_metronome (e, 0); // a fresh loop in a host starts quiet
    }

    rb_host_sync (e, ppq != "none" ? 1 : 0, ppq != "none" ? std::atof (ppq.c_str()) : 0.0, bpm);

    std::vector<float> samples ((size_t) frames, 0.0f);
    long cursor = 0;

    for (int i = 6; i <= count; ++i)
    {
        long frame = frames;
        int instrument = -1, velocity = 0;

        if (i < count && std::sscanf (args[i], "%ld:%d:%d", &frame, &instrument, &velocity) != 3)
            return 2;

        frame = std::min (std::max (frame, cursor), frames);
        if (frame > cursor)
            rb_render (e, samples.data() + cursor, nullptr, (int) (frame - cursor));
        cursor = frame;

        if (instrument >= 0)
            rb_hit (e, instrument, velocity);
    }

    auto* file = std::fopen (out.c_str(), "wb");
    if (file == nullptr)
        return 1;
    const auto written = std::fwrite (samples.data(), sizeof (float), samples.size(), file);
    return std::fclose (file) == 0 && written == samples.size() ? 0 : 1;
}
int renderSong (char** args, int count)
{
    if (count != 7)
        return 2;

    const auto rate = std::atof (args[0]);
    const auto frames = std::atol (args[1]);
    const std::string out = args[2];
    const auto blobs = songBlobs (args[3]);
    const auto bpm = std::atof (args[4]);
    const auto startPpq = std::atof (args[5]);
    const auto block = std::atoi (args[6]);

    EnginePtr engine (rb_create (rate), rb_destroy);

    if (engine == nullptr || ! blobs || frames < 0 || block < 1 || bpm <= 0.0)
        return 2;

    // The engine set up as the plug-in sets it up from its state.
    auto* const e = engine.get();
    rb_set_volume (e, 1.0f);

    if (! rombel::loadLoopInto (e, blobs->pattern, blobs->bank) || rb_song (e) == 0)
    {
        std::cerr << "rombel_daw_tool: the engine does not take the song\n";
        return 1;
    }

    std::vector<float> samples ((size_t) frames, 0.0f);
    std::array<int, RB_INSTRUMENT_COUNT> counts {};

    for (long done = 0; done < frames; done += block)
    {
        rb_host_sync (e, 1, startPpq + (double) done * bpm / 60.0 / rate, bpm);

        // Frame by frame, to tell on which frame each instrument is triggered.
        for (long frame = done; frame < std::min (frames, done + block); ++frame)
        {
            rb_render (e, samples.data() + frame, nullptr, 1);

            for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
            {
                for (const auto now = rb_hit_count (e, i); counts[(size_t) i] < now; ++counts[(size_t) i])
                    std::cout << "hit " << frame << " " << i << "\n";
            }
        }
    }

    auto* file = std::fopen (out.c_str(), "wb");
    if (file == nullptr)
        return 1;
    const auto written = std::fwrite (samples.data(), sizeof (float), samples.size(), file);
    return std::fclose (file) == 0 && written == samples.size() ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const std::string command = argc > 1 ? argv[1] : "";

    if (command == "state" && argc == 3)
        return writeState (argv[2]);

    if (command == "song-state" && argc == 3)
        return writeSongState (argv[2]);

    if (command == "read" && argc == 4)
        return readState (argv[2], argv[3]);

    if (command == "render")
        if (const auto rc = render (argv + 2, argc - 2); rc != 2)
            return rc;

    if (command == "song-render")
        if (const auto rc = renderSong (argv + 2, argc - 2); rc != 2)
            return rc;

    std::cerr << "usage: rombel_daw_tool state <pattern> | song-state <song> | read lv2|vst3 <text> | "
                 "render <rate> <frames> <out.f32> <pattern|none> <bpm> <ppq|none> [frame:instrument:velocity]... | "
                 "song-render <rate> <frames> <out.f32> <song> <bpm> <ppq> <block>\n";
    return 2;
}

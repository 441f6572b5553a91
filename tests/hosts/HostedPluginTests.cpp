// The built VST3 and LV2 plug-ins, loaded the way a DAW loads them and driven
// the way a strict host drives them.
#include "CountingAllocator.h"
#include "HostHarness.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

using host::Format;

namespace
{
constexpr const char* productName = "velmora Rombel";
constexpr const char* lv2Uri = "urn:velmora:rombel";
// Projects saved by VST3 hosts name the plug-in by this class id, made from
// the manufacturer code Velm and the plug-in code Rmbl.
constexpr const char* vst3ClassId = "ABCDEF019182FAEB56656C6D526D626C";

constexpr int clHat = 2;
constexpr int clHatNote = 42;
constexpr double maxVolume = 1.4;

class Hosted : public testing::TestWithParam<Format>
{
protected:
    Format format() const { return GetParam(); }

    std::unique_ptr<juce::AudioPluginInstance> load (double rate, int block)
    {
        return host::load (format(), rate, block);
    }

    static int outputs (juce::AudioPluginInstance& plugin) { return plugin.getTotalNumOutputChannels(); }
};

std::string nameOf (const testing::TestParamInfo<Format>& info) { return host::formatName (info.param); }

// A pattern with one closed hi-hat at `tick`, metronome and quantize off.
host::Pattern hatAt (int tick)
{
    host::Pattern p;
    p.events.push_back ({ tick, clHat, 127 });
    return p;
}

void addNote (juce::MidiBuffer& midi, int channel, int note, int velocity, int offset)
{
    midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), offset);
}

bool inGeneralMidiMap (int note)
{
    return note >= 35 && note <= 59 && note != 54 && note != 56 && note != 58;
}

void expectClean (const host::Render& r, const std::string& what)
{
    EXPECT_EQ (r.totals.nonFinite, 0) << what;
    EXPECT_EQ (r.totals.subnormal, 0) << what;
    EXPECT_TRUE (r.channelsIdentical) << what << ": every output channel carries the same mix";
}

bool isSilent (const std::vector<float>& samples)
{
    return host::firstSound (samples) < 0;
}

// Runs xdotool with the host's messages flowing meanwhile; its output, or
// nothing when it failed (a search that finds no window fails).
std::optional<juce::String> xdotoolOutput (juce::StringArray args)
{
    args.insert (0, "xdotool");
    juce::ChildProcess process;

    if (! process.start (args))
        return std::nullopt;

    juce::String output;

    while (process.isRunning())
    {
        host::pumpMessages (5);
        output += process.readAllProcessOutput();
    }

    output += process.readAllProcessOutput();

    if (process.getExitCode() != 0)
        return std::nullopt;

    return output;
}

bool xdotool (juce::StringArray args)
{
    return xdotoolOutput (std::move (args)).has_value();
}

// The shown X windows whose name matches the regular expression.
juce::StringArray findWindows (const juce::String& name)
{
    const auto found = xdotoolOutput ({ "search", "--onlyvisible", "--name", name });
    return juce::StringArray::fromTokens (found.value_or (""), false);
}

// Waits, the host's messages flowing, until a window of that name shows; its id.
juce::String waitForWindow (const juce::String& name, int milliseconds)
{
    for (const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
         juce::Time::getMillisecondCounter() < until;)
    {
        if (const auto found = findWindows (name); ! found.isEmpty())
            return found[0];

        host::pumpMessages (50);
    }

    return {};
}

juce::Rectangle<int> windowSize (const juce::String& window)
{
    juce::StringPairArray values;

    for (const auto& line : juce::StringArray::fromLines (xdotoolOutput ({ "getwindowgeometry", "--shell", window }).value_or ("")))
        values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

    return { values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue() };
}

// Clicks a point of a window of the plug-in's own (a menu, a dialog), the
// pointer first.
bool clickInWindow (const juce::String& window, juce::Point<int> point)
{
    if (! xdotool ({ "mousemove", "--window", window, juce::String (point.x), juce::String (point.y) }))
        return false;

    host::pumpMessages (300);
    return xdotool ({ "click", "1" });
}

// Types a full path into the framework's own file chooser of that title and
// confirms it, as the end-to-end test of the app does; true once it closed.
bool chooseFile (const juce::String& title, const juce::String& path)
{
    const auto dialog = waitForWindow ("^" + title + "$", 10000);

    if (dialog.isEmpty())
        return false;

    host::pumpMessages (500);
    const auto size = windowSize (dialog);

    // The file-name box runs along the bottom, above the buttons.
    if (! clickInWindow (dialog, { size.getWidth() / 2, size.getHeight() - 63 })
        || ! xdotool ({ "key", "ctrl+a" })
        || ! xdotool ({ "type", "--delay", "10", path })
        || ! xdotool ({ "key", "Return" })) // moves to the folder, keeps the name
        return false;

    host::pumpMessages (300);

    if (! xdotool ({ "key", "Return" })) // chooses it
        return false;

    for (int i = 0; i < 100 && ! findWindows ("^" + title + "$").isEmpty(); ++i)
        host::pumpMessages (100);

    return findWindows ("^" + title + "$").isEmpty();
}

// A short groove as a Standard MIDI File: a kick on each beat, a snare on two
// and four, at 120 BPM.
void writeGroove (const juce::File& file)
{
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);

    for (int beat = 0; beat < 4; ++beat)
    {
        const int note = beat % 2 == 0 ? 36 : 38;
        track.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) 110), beat * 96.0);
        track.addEvent (juce::MidiMessage::noteOff (10, note), beat * 96.0 + 12.0);
    }

    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (96);
    midi.addTrack (track);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (midi.writeTo (out, 0));
}

// The plug-in's editor in a window of the host's, as a DAW shows it.
struct EditorWindow
{
    explicit EditorWindow (juce::AudioPluginInstance& plugin)
        : editor (plugin.createEditorIfNeeded())
    {
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (0, 0);
        window.setVisible (true);
    }

    ~EditorWindow() { window.clearContentComponent(); }

    // Clicks a point of the editor as a hand does, the pointer first, until
    // `done` says the click arrived. Now and then on a loaded machine a click
    // on a re-opened LV2 editor never reaches it (see
    // RecordingStopsWhenTheHostStops): a lost click changes nothing, so
    // clicking again is safe.
    bool clickUntil (juce::Point<int> where, host::AudioThread& audio, const std::function<bool()>& done)
    {
        const auto point = editor->getScreenPosition() + where;

        for (int attempt = 0; attempt < 4; ++attempt)
        {
            if (! xdotool ({ "mousemove", "--sync", juce::String (point.x), juce::String (point.y) }))
                return false;

            host::pumpMessages (200);

            if (! xdotool ({ "click", "1" }))
                return false;

            for (const auto until = juce::Time::getMillisecondCounter() + 3000; juce::Time::getMillisecondCounter() < until;)
            {
                audio.waitForBlocks (10);

                if (done())
                    return true;
            }
        }

        return false;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::DocumentWindow window { "Rombel", juce::Colours::black, juce::DocumentWindow::closeButton };
};

// The framework's "state other than parameters changed" notices that reach
// the host; LV2 delivers them on the host's audio thread.
struct NoticeCounter final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++notices;
    }

    std::atomic<int> notices { 0 };
};
} // namespace

//==============================================================================
TEST_P (Hosted, DescribesADrumInstrumentWithMidiInput)
{
    const auto desc = host::describe (format());

    EXPECT_EQ (desc.name, productName);
    EXPECT_EQ (desc.manufacturerName, "velmora");
    EXPECT_TRUE (desc.isInstrument) << desc.category;

    if (format() == Format::LV2)
    {
        // An LV2 host scans ports from the bundle; the version lives in the
        // host's plug-in database, not in the description.
        EXPECT_EQ (desc.fileOrIdentifier, lv2Uri);
        EXPECT_EQ (desc.numInputChannels, 0);
        // The mix and a stereo pair per drum.
        EXPECT_EQ (desc.numOutputChannels, 22);
    }
    else
    {
        // A VST3 host reads moduleinfo.json, which holds no channel counts:
        // those are checked on the instance below.
        EXPECT_EQ (desc.version, "1.0.0");
        EXPECT_EQ (desc.category, "Instrument|Drum");
    }

    auto plugin = load (48000.0, 512);
    EXPECT_EQ (plugin->getName(), productName);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    // LV2 has no way to declare a tail, and JUCE's LV2 host reports none.
    if (format() == Format::VST3)
        EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 2.0);
}

TEST_P (Hosted, ExposesOneAutomatableVolumeParameter)
{
    auto plugin = load (48000.0, 512);

    int named = 0;

    for (auto* p : plugin->getParameters())
        if (p->getName (64) == "Volume")
            ++named;

    ASSERT_EQ (named, 1);
    auto* volume = host::findVolume (*plugin);

    EXPECT_TRUE (volume->isAutomatable());
    EXPECT_FALSE (volume->isMetaParameter());
    // Normalised 0..1 is 0..1.4 linear gain; the default is unity gain.
    EXPECT_NEAR (volume->getDefaultValue() * maxVolume, 1.0, 1e-4);
    EXPECT_NEAR (volume->getValue() * maxVolume, 1.0, 1e-4);
    EXPECT_NEAR (volume->getText (1.0f, 16).getDoubleValue(), 1.4, 1e-6);
    EXPECT_NEAR (volume->getText (0.0f, 16).getDoubleValue(), 0.0, 1e-6);
    EXPECT_NEAR (volume->getText (0.5f, 16).getDoubleValue(), 0.7, 1e-6);
}

// Peaks of every channel over a few blocks that start with these notes.
std::vector<float> channelPeaks (juce::AudioPluginInstance& plugin, int channels, std::initializer_list<int> notes,
                                 int blocks = 16)
{
    std::vector<float> peaks ((size_t) channels, 0.0f);
    juce::AudioBuffer<float> buffer (channels, 512);

    for (int block = 0; block < blocks; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            for (const auto note : notes)
                addNote (midi, 1, note, 110, 0);

        buffer.clear();
        plugin.processBlock (buffer, midi);

        for (int c = 0; c < channels; ++c)
            peaks[(size_t) c] = std::max (peaks[(size_t) c], buffer.getMagnitude (c, 0, 512));
    }

    return peaks;
}

TEST_P (Hosted, EveryKitSettingIsAnAutomatableParameterThatShapesTheNextHit)
{
    auto plugin = load (48000.0, 512);
    // Hosts add parameters of their own (MIDI controllers in VST3): count ours.
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* p : plugin->getParameters())
        byName[p->getName (64)] = p;

    int ours = 0;
    for (const auto* drum : { "KICK", "SNARE", "CL HAT", "OP HAT", "TOM 1", "TOM 2", "TOM 3", "CLAP", "CRASH", "RIDE" })
        for (const auto* setting : { "tune", "decay", "level", "pan", "mute", "solo" })
            ours += (int) byName.count (juce::String (drum) + " " + setting);
    EXPECT_EQ (ours, 60);

    const std::tuple<const char*, float, const char*> shown[] = {
        { "KICK tune", 0.5f, "0.0 st" },
        { "OP HAT decay", 1.0f, "100 %" },
        { "CLAP level", 0.0f, "off" },
        { "RIDE pan", 0.0f, "L100" },
        { "RIDE pan", 0.5f, "C" },
        { "TOM 3 mute", 1.0f, "on" },
    };
    for (const auto& [name, value, text] : shown)
    {
        ASSERT_EQ (byName.count (name), 1u) << name;
        EXPECT_TRUE (byName[name]->isAutomatable()) << name;

        // An LV2 host shows numbers: the format carries no value texts.
        if (format() == Format::VST3)
            EXPECT_EQ (byName[name]->getText (value, 64), text) << name;
    }

    // Automation of the snare's pan, all the way left: the snare leaves the
    // right channel of the mix.
    const auto centred = channelPeaks (*plugin, 2, { 38 });
    EXPECT_NEAR (centred[0], centred[1], 1e-6f);
    byName["SNARE pan"]->setValueNotifyingHost (0.0f);
    channelPeaks (*plugin, 2, {}, 200); // the first snare rings out
    const auto left = channelPeaks (*plugin, 2, { 38 });
    EXPECT_NEAR (left[0], centred[0], 1e-6f);
    EXPECT_EQ (left[1], 0.0f);

    // Muted, the snare still plays from MIDI: mute is for the loop alone.
    byName["SNARE mute"]->setValueNotifyingHost (1.0f);
    EXPECT_GT (channelPeaks (*plugin, 2, { 38 })[0], 0.01f);
}

TEST_P (Hosted, EachDrumHasAStereoOutputOfItsOwnBesideTheMix)
{
    auto plugin = load (48000.0, 512);
    plugin->releaseResources();

    juce::AudioProcessor::BusesLayout layout;
    for (int bus = 0; bus < 11; ++bus)
        layout.outputBuses.add (juce::AudioChannelSet::stereo());

    // JUCE's own LV2 host opens the main port group alone; jalv and Ardour,
    // which see every port of the bundle, show the drums' (host_jalv_LV2 and
    // the DAW tests check them there).
    if (format() == Format::LV2)
        GTEST_SKIP() << "JUCE's LV2 host opens the main output only";

    ASSERT_TRUE (plugin->setBusesLayout (layout));
    plugin->prepareToPlay (48000.0, 512);

    const auto channels = outputs (*plugin);
    ASSERT_EQ (channels, 22);
    EXPECT_EQ (plugin->getBus (false, 1)->getName(), "KICK");
    EXPECT_EQ (plugin->getBus (false, 10)->getName(), "RIDE");

    // A kick and a crash: their outputs carry them, every other drum's is silent.
    const auto peaks = channelPeaks (*plugin, channels, { 36, 49 });
    EXPECT_GT (peaks[0], 0.01f);
    for (int drum = 0; drum < 10; ++drum)
    {
        const bool played = drum == 0 || drum == 8;
        EXPECT_EQ (peaks[(size_t) (2 + 2 * drum)] > 0.01f, played) << drum;
        EXPECT_EQ (peaks[(size_t) (3 + 2 * drum)] > 0.01f, played) << drum;
    }
}

TEST_P (Hosted, OutputIsMonoOrStereoOnly)
{
    auto plugin = load (48000.0, 256);
    // A VST3 host may only change buses while the plug-in is inactive.
    plugin->releaseResources();

    // The mix in `set`, each drum's own output off, as a host that knows one
    // output asks for it.
    const auto layoutWith = [] (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        for (int drum = 0; drum < 10; ++drum)
            layout.outputBuses.add (juce::AudioChannelSet::disabled());
        return layout;
    };

    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::quadraphonic())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1())));

    if (format() == Format::LV2)
    {
        // An LV2 plug-in's ports are fixed in its bundle: JUCE writes the
        // default stereo layout there.
        plugin->prepareToPlay (48000.0, 256);
        const auto r = host::render (*plugin, 2, 256, 4800, 48000.0, nullptr,
                                     [] (juce::MidiBuffer& m, int start, int) { if (start == 0) addNote (m, 1, 38, 100, 0); });
        expectClean (r, "stereo");
        EXPECT_GT (r.totals.peak, 0.01f);
        return;
    }

    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::mono())));

    for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        ASSERT_TRUE (plugin->setBusesLayout (layoutWith (set))) << set.getDescription();
        plugin->prepareToPlay (48000.0, 256);
        ASSERT_EQ (plugin->getTotalNumOutputChannels(), set.size());

        const auto r = host::render (*plugin, set.size(), 256, 4800, 48000.0, nullptr,
                                     [] (juce::MidiBuffer& m, int start, int) { if (start == 0) addNote (m, 1, 38, 100, 0); });
        expectClean (r, set.getDescription().toStdString());
        EXPECT_GT (r.totals.peak, 0.01f) << set.getDescription();
        plugin->releaseResources();
    }
}

//==============================================================================
// Rates and block sizes a DAW uses, blocks shorter than prepared, one block
// longer than prepared, re-preparing without releaseResources, and random
// MIDI on all channels including notes outside the drum map.
TEST_P (Hosted, PlaysCleanlyAtEveryRateAndBlockSize)
{
    juce::Random rng (0x5eed);

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE ("rate " + std::to_string ((int) rate));
        auto plugin = load (rate, 512);
        const auto ch = outputs (*plugin);

        // Nothing sounds before the first note, and notes outside the
        // General MIDI drum map never sound.
        const auto quiet = host::render (*plugin, ch, 512, (int) rate / 2, rate, nullptr,
                                         [&] (juce::MidiBuffer& m, int, int len)
                                         {
                                             for (int i = 0; i < 8; ++i)
                                             {
                                                 int note;
                                                 do { note = rng.nextInt (128); } while (inGeneralMidiMap (note));
                                                 addNote (m, 1 + rng.nextInt (16), note, 1 + rng.nextInt (127), rng.nextInt (len));
                                             }
                                         });
        expectClean (quiet, "before the first note");
        EXPECT_TRUE (isSilent (quiet.channel0)) << "first sound at " << host::firstSound (quiet.channel0);
        EXPECT_EQ (host::forbiddenAllocations (format(), quiet), 0);

        // A note sounds from its own sample, not from the start of its block.
        const int offset = 77;
        const auto hit = host::render (*plugin, ch, 512, 1024, rate, nullptr,
                                       [&] (juce::MidiBuffer& m, int start, int)
                                       { if (start == 0) addNote (m, 10, clHatNote, 127, offset); });
        const auto onset = host::firstSound (hit.channel0);
        EXPECT_GE (onset, offset);
        EXPECT_LE (onset, offset + 2);

        EXPECT_EQ (host::forbiddenAllocations (format(), hit), 0);

        for (const auto prepared : { 64, 1024, 333, 128, 512 })
        {
            SCOPED_TRACE ("prepared for " + std::to_string (prepared));
            // Hosts change the block size without releasing first.
            plugin->prepareToPlay (rate, prepared);

            long long allocations = 0;
            float peak = 0.0f;

            for (int block = 0; block < 60; ++block)
            {
                // Mostly shorter than prepared. VST3 forbids blocks above the
                // prepared maximum (JUCE's VST3 client renders into a scratch
                // buffer of that size); LV2 hosts may exceed it, so that
                // format gets one far longer block.
                const auto oversized = block == 30 && format() == Format::LV2;
                const auto length = oversized ? prepared * 4 : 1 + rng.nextInt (prepared);
                const auto r = host::render (*plugin, ch, length, length, rate, nullptr,
                                             [&] (juce::MidiBuffer& m, int, int len)
                                             {
                                                 for (int i = rng.nextInt (6); --i >= 0;)
                                                 {
                                                     const auto channel = 1 + rng.nextInt (16);
                                                     const auto note = rng.nextInt (128);

                                                     if (rng.nextBool())
                                                         addNote (m, channel, note, rng.nextInt (128), rng.nextInt (len));
                                                     else
                                                         m.addEvent (juce::MidiMessage::noteOff (channel, note), rng.nextInt (len));
                                                 }
                                             });
                expectClean (r, "block " + std::to_string (block) + " of " + std::to_string (length));
                peak = std::max (peak, r.totals.peak);

                // The first block after prepareToPlay may set things up; see
                // forbiddenAllocations for LV2 blocks that grow.
                if (block > 0 && ! (format() == Format::LV2 && r.firstBlockLonger))
                    allocations += r.firstBlockAllocations;
            }

            EXPECT_GT (peak, 0.0f) << "random notes were heard";

            if (rombel_test::heap::countsCAllocator())
                EXPECT_EQ (allocations, 0) << "allocations in processBlock after the first block";
        }
    }
}

//==============================================================================
struct TransportCase
{
    const char* name;
    double startPpq;
    double bpm;
    double beatsToHit; // from the start to the hat at quarter note 4 of the loop
};

// The loop is two bars (8 quarter notes); the hat sits at quarter note 4.
const TransportCase transportCases[] = {
    { "mid-beat start", 3.5, 120.0, 0.5 },
    { "slow host tempo", 3.5, 60.0, 0.5 },
    { "fast host tempo", 2.0, 200.0, 2.0 },
    { "start of song", 0.0, 120.0, 4.0 },
    { "second pass of the loop", 10.0, 120.0, 2.0 },
    { "pre-roll before the song", -1.0, 120.0, 5.0 },
    { "start right on the hat", 12.0, 120.0, 0.0 },
};

TEST_P (Hosted, LoopFollowsTheHostTransport)
{
    const double rate = 48000.0;
    auto plugin = load (rate, 256);
    const auto ch = outputs (*plugin);
    host::setPluginBlob (format(), *plugin, host::makeStateBlob (hatAt (384).toBytes(), 1.0));

    host::Transport transport;

    for (const auto& c : transportCases)
    {
        SCOPED_TRACE (c.name);

        // Stopped host: the loop does not run however long the host waits.
        transport.set (false, c.startPpq, c.bpm);
        const auto stopped = host::render (*plugin, ch, 256, (int) rate, rate, &transport);
        expectClean (stopped, "stopped");
        EXPECT_TRUE (isSilent (stopped.channel0));

        transport.set (true, c.startPpq, c.bpm);
        const auto expected = (int) std::lround (c.beatsToHit * 60.0 / c.bpm * rate);
        const auto playing = host::render (*plugin, ch, 256, expected + (int) rate / 4, rate, &transport);
        expectClean (playing, "playing");

        // The hat starts on the beat's sample, which is silent: it fades in from zero.
        EXPECT_EQ (host::firstSound (playing.channel0), expected + 1);

        // Host stops: the plug-in stops with it.
        transport.playing = false;
        host::render (*plugin, ch, 256, 256, rate, &transport);
    }

    // A host jump (a cycle region, a click in the timeline) moves the loop.
    transport.set (true, 3.75, 120.0);
    auto r = host::render (*plugin, ch, 256, 12000, rate, &transport);
    EXPECT_EQ (host::firstSound (r.channel0), 6000 + 1);

    transport.ppq = 2.0; // back two beats, mid-block of the host's timeline
    r = host::render (*plugin, ch, 256, 48000 + 12000, rate, &transport);
    const auto again = host::firstSound (r.channel0, 24000); // past the first hat's ring
    EXPECT_EQ (again, 48000 + 1) << "hat two beats after the jump";

    // After the host stops, the hat is not heard at its next place in the loop.
    transport.playing = false;
    r = host::render (*plugin, ch, 256, 5 * 48000, rate, &transport);
    EXPECT_LT (host::firstSound (r.channel0, 24000), 0);
}

//==============================================================================
TEST_P (Hosted, StateReadsBackByteForByte)
{
    juce::Random rng (0xfeed);
    auto plugin = load (48000.0, 512);
    const auto ch = outputs (*plugin);

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        const auto pattern = host::randomPattern (rng).toBytes();
        const auto volume = rng.nextInt (141) / 100.0;

        host::setPluginBlob (format(), *plugin, host::makeStateBlob (pattern, volume));
        const auto first = host::pluginBlob (format(), *plugin);
        const auto parsed = host::parseStateBlob (first);
        ASSERT_TRUE (parsed.valid);
        EXPECT_EQ (parsed.pattern, pattern);
        EXPECT_NEAR (parsed.volume, volume, 1e-6);

        // The same blob back in gives the same bytes out, before and after
        // the audio side has taken the pattern.
        host::setPluginBlob (format(), *plugin, first);
        EXPECT_EQ (host::pluginBlob (format(), *plugin), first);

        const auto r = host::render (*plugin, ch, 512, 48000, 48000.0);
        expectClean (r, "after restore");
        EXPECT_EQ (host::pluginBlob (format(), *plugin), first);
        // An LV2 host learns restored values from the plug-in's first block.
        EXPECT_NEAR (host::findVolume (*plugin)->getValue() * maxVolume, volume, 1e-4);

        // And at the host's level too: a DAW that saves twice sees no change.
        juce::MemoryBlock hostState, hostStateAgain;
        plugin->getStateInformation (hostState);
        plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
        plugin->getStateInformation (hostStateAgain);
        EXPECT_EQ (hostState, hostStateAgain);
    }
}

TEST_P (Hosted, StateSurvivesUnloadAndReload)
{
    juce::Random rng (0xbeef);
    const auto pattern = host::randomPattern (rng).toBytes();
    juce::MemoryBlock saved, blob;

    {
        auto plugin = load (48000.0, 512);
        host::setPluginBlob (format(), *plugin, host::makeStateBlob (pattern, 0.55));
        host::render (*plugin, outputs (*plugin), 512, 4096, 48000.0);
        plugin->getStateInformation (saved);
        blob = host::pluginBlob (format(), *plugin);
    }

    auto plugin = load (48000.0, 512);
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    host::render (*plugin, outputs (*plugin), 512, 4096, 48000.0);

    const auto parsed = host::parseStateBlob (host::pluginBlob (format(), *plugin));
    ASSERT_TRUE (parsed.valid);
    EXPECT_EQ (parsed.pattern, pattern);
    EXPECT_NEAR (parsed.volume, 0.55, 1e-6);
    EXPECT_NEAR (host::findVolume (*plugin)->getValue() * maxVolume, 0.55, 1e-4);
    EXPECT_EQ (host::pluginBlob (format(), *plugin), blob);
}

TEST_P (Hosted, RandomPatternSurvivesSaveReloadAndRateChange)
{
    juce::Random rng (0xc0ffee);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        const auto pattern = host::randomPattern (rng).toBytes();
        juce::MemoryBlock saved;

        {
            auto plugin = load (44100.0, 512);
            host::setPluginBlob (format(), *plugin, host::makeStateBlob (pattern, 1.0));
            host::render (*plugin, outputs (*plugin), 512, 8192, 44100.0);
            plugin->getStateInformation (saved);
        }

        auto plugin = load (44100.0, 512);
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        host::render (*plugin, outputs (*plugin), 512, 8192, 44100.0);

        // A new rate without releasing first, then the usual release and prepare.
        plugin->prepareToPlay (96000.0, 256);
        host::render (*plugin, outputs (*plugin), 256, 8192, 96000.0);
        EXPECT_EQ (host::parseStateBlob (host::pluginBlob (format(), *plugin)).pattern, pattern) << "after 96 kHz";

        plugin->releaseResources();
        plugin->prepareToPlay (48000.0, 1024);
        host::render (*plugin, outputs (*plugin), 1024, 8192, 48000.0);
        EXPECT_EQ (host::parseStateBlob (host::pluginBlob (format(), *plugin)).pattern, pattern) << "after 48 kHz";

        // The loop still plays at the new rate: the pattern was loaded, not just kept.
        host::Transport transport;
        transport.set (true, 0.0, 120.0);
        const auto r = host::render (*plugin, outputs (*plugin), 1024, 48000 * 4, 48000.0, &transport);
        expectClean (r, "loop at 48 kHz");
        EXPECT_GT (r.totals.peak, 0.0f);
    }
}

//==============================================================================
TEST_P (Hosted, VolumeAutomatedFromAnotherThreadWhileAudioRuns)
{
    const double rate = 48000.0;
    auto plugin = load (rate, 256);
    auto* volume = host::findVolume (*plugin);
    ASSERT_NE (volume, nullptr);

    {
        host::AudioThread audio (*plugin, outputs (*plugin), 256, rate, nullptr, 7);
        audio.notesPerBlock = 2;
        audio.start();

        std::atomic<bool> automationDone { false };
        std::thread automation ([&]
        {
            juce::Random rng (99);

            for (int i = 0; i < 3000; ++i)
            {
                volume->setValue (rng.nextFloat());

                if (i % 16 == 0)
                    std::this_thread::yield();
            }

            automationDone = true;
        });

        while (! automationDone.load())
            host::pumpMessages (2);

        automation.join();
        EXPECT_TRUE (audio.waitForBlocks (50));
        audio.stop();

        EXPECT_EQ (audio.nonFinite.load(), 0);
        EXPECT_EQ (audio.subnormal.load(), 0);
        EXPECT_GT (audio.peak.load(), 0.0f);

        if (rombel_test::heap::countsCAllocator())
            EXPECT_EQ (audio.allocations.load(), 0) << "allocations in processBlock while automated";
    }

    // The automated value reaches the sound: gain is applied after the drive,
    // so the same hit at 1.4 is exactly twice as loud as at 0.7, and silent at 0.
    const auto hitPeakAt = [&] (double gain)
    {
        volume->setValue ((float) (gain / maxVolume));
        host::pumpMessages (5);
        host::render (*plugin, outputs (*plugin), 256, (int) (2.5 * rate), rate); // the 2 s tail ends
        const auto r = host::render (*plugin, outputs (*plugin), 256, 4096, rate, nullptr,
                                     [] (juce::MidiBuffer& m, int start, int) { if (start == 0) addNote (m, 1, clHatNote, 100, 0); });
        return r.totals.peak;
    };

    const auto soft = hitPeakAt (0.7);
    const auto loud = hitPeakAt (1.4);
    ASSERT_GT (soft, 0.0f);
    EXPECT_NEAR (loud / soft, 2.0, 1e-3);
    EXPECT_EQ (hitPeakAt (0.0), 0.0f);
}

//==============================================================================
TEST_P (Hosted, EditorOpensAndClosesWhileAudioRuns)
{

    const double rate = 48000.0;
    auto plugin = load (rate, 256);
    ASSERT_TRUE (plugin->hasEditor());

    host::Transport transport;
    transport.set (true, 0.0, 120.0);
    juce::Random rng (3);
    host::setPluginBlob (format(), *plugin, host::makeStateBlob (host::randomPattern (rng).toBytes(), 1.0));

    host::AudioThread audio (*plugin, outputs (*plugin), 256, rate, &transport, 11);
    audio.start();

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        // In a window of the host's, as a DAW shows plug-in editors.
        juce::DocumentWindow window ("Rombel", juce::Colours::black, juce::DocumentWindow::closeButton);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (0, 0);
        window.setVisible (true);

        // Shown for a while with audio and the editor's timer running.
        EXPECT_TRUE (audio.waitForBlocks (40));
        EXPECT_EQ (editor->getWidth(), 960);
        EXPECT_EQ (editor->getHeight(), 640);

        window.clearContentComponent();
        editor.reset();
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);
        EXPECT_TRUE (audio.waitForBlocks (10));
    }

    audio.stop();
    EXPECT_EQ (audio.nonFinite.load(), 0);
    EXPECT_EQ (audio.subnormal.load(), 0);

    if (rombel_test::heap::countsCAllocator())
        EXPECT_EQ (audio.allocations.load(), 0) << "allocations in processBlock while the editor came and went";
}

// Recording is armed from the plug-in's own window (the Rec button); only
// the host can stop it then, by stopping its transport.
TEST_P (Hosted, RecordingStopsWhenTheHostStops)
{
    const double rate = 48000.0;
    auto plugin = load (rate, 256);
    host::setPluginBlob (format(), *plugin, host::makeStateBlob (host::Pattern().toBytes(), 1.0));

    const auto eventCount = [&]
    {
        const auto pattern = host::parseStateBlob (host::pluginBlob (format(), *plugin)).pattern;
        return pattern.size() < 11 ? -1 : (int) (pattern.size() - 11) / 4;
    };

    host::Transport transport;
    transport.set (true, 0.0, 120.0);
    host::AudioThread audio (*plugin, outputs (*plugin), 256, rate, &transport, 5);
    audio.notesPerBlock = 1; // random notes, a fifth of them on the drum map
    audio.start();

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    juce::DocumentWindow window ("Rombel", juce::Colours::black, juce::DocumentWindow::closeButton);
    window.setContentNonOwned (editor.get(), true);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);
    ASSERT_TRUE (audio.waitForBlocks (40));
    EXPECT_EQ (eventCount(), 0) << "playing along without recording stores nothing";

    // The middle of the Rec button, as a user clicks it: the pointer arrives
    // first and the press follows.
    ASSERT_FALSE (host::editorRectangle ("recButton").isEmpty()) << "no editor layout given (--layout)";
    const auto rec = editor->getScreenPosition() + host::editorRectangle ("recButton").getCentre();

    // A click that reaches the editor records within milliseconds. Now and
    // then, on a loaded machine, a click on a re-opened LV2 editor never
    // reaches it (inside JUCE 8.0.6's LV2 UI hosted by JUCE; never seen with
    // VST3): a lost click changes nothing, so the user's second try is safe.
    int recorded = 0;

    for (int attempt = 0; attempt < 4 && recorded <= 0; ++attempt)
    {
        ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (rec.x), juce::String (rec.y) }));
        host::pumpMessages (200);
        ASSERT_TRUE (xdotool ({ "click", "1" }));

        for (const auto until = juce::Time::getMillisecondCounter() + 3000;
             recorded <= 0 && juce::Time::getMillisecondCounter() < until;)
        {
            EXPECT_TRUE (audio.waitForBlocks (10));
            recorded = eventCount();
        }
    }

    ASSERT_GT (recorded, 0) << "notes played after the Rec click were not recorded";

    transport.playing = false;
    ASSERT_TRUE (audio.waitForBlocks (20));
    const auto atStop = eventCount();

    // The host plays again: the plug-in follows, but no longer records.
    transport.set (true, 0.0, 120.0);
    ASSERT_TRUE (audio.waitForBlocks (200));
    EXPECT_EQ (eventCount(), atStop);

    window.clearContentComponent();
    editor.reset();
    audio.stop();
    EXPECT_EQ (audio.nonFinite.load(), 0);

    if (rombel_test::heap::countsCAllocator())
        EXPECT_EQ (audio.allocations.load(), 0);
}

// A DAW marks its project as modified, asks to save it and autosaves it
// when a plug-in says that its state changed. Rombel says so when the
// musician changes the loop (an edit, a recorded hit, an imported MIDI
// file), never for what the host did itself.
TEST_P (Hosted, HostIsToldWhenTheMusicianChangesTheLoopAndOnlyThen)
{
    ASSERT_FALSE (host::editorRectangle ("title").isEmpty()) << "no editor layout given (--layout)";
    const double rate = 48000.0;
    auto plugin = load (rate, 256);
    NoticeCounter counter;
    plugin->addListener (&counter);

    host::Transport transport;
    transport.set (true, 0.0, 120.0);
    host::AudioThread audio (*plugin, outputs (*plugin), 256, rate, &transport, 23);
    audio.notesPerBlock = 0;
    audio.start();

    const auto pattern = [&] { return host::parseStateBlob (host::pluginBlob (format(), *plugin)).pattern; };
    const auto eventsIn = [] (const std::vector<uint8_t>& p) { return p.size() < 11 ? -1 : (int) (p.size() - 11) / 4; };
    const auto noticesAfter = [&] (int blocks)
    {
        EXPECT_TRUE (audio.waitForBlocks (blocks));
        return counter.notices.load();
    };

    // The host restores, automates, saves and plays, with the editor open.
    host::setPluginBlob (format(), *plugin, host::makeStateBlob (hatAt (384).toBytes(), 1.0));
    ASSERT_TRUE (audio.waitForBlocks (20));

    for (int i = 0; i <= 10; ++i)
    {
        host::findVolume (*plugin)->setValueNotifyingHost ((float) i / 10.0f);
        host::pumpMessages (5);
    }

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    EditorWindow window (*plugin);
    EXPECT_EQ (noticesAfter (150), 0) << "nothing the musician changed";

    // An edit: the KICK's third step switched on with the mouse.
    const auto before = pattern();
    ASSERT_TRUE (window.clickUntil (host::editorStepCell (0, 2).getCentre(), audio, [&] { return pattern() != before; }))
        << "the click on the grid never arrived";
    EXPECT_EQ (eventsIn (pattern()), eventsIn (before) + 1);

    for (int i = 0; i < 100 && counter.notices.load() == 0; ++i)
        audio.waitForBlocks (10);

    EXPECT_EQ (counter.notices.load(), 1) << "one notice for the edit";
    EXPECT_EQ (noticesAfter (150), 1) << "and no more while the loop plays on";

    // A recorded hit: Rec, which changes nothing that is saved, then one note.
    const auto beforeRecording = pattern();
    ASSERT_TRUE (window.clickUntil (host::editorRectangle ("recButton").getCentre(), audio, [&]
    {
        audio.sendNote (38);
        audio.waitForBlocks (5);
        return pattern() != beforeRecording;
    })) << "no note was recorded after the Rec click";

    for (int i = 0; i < 100 && counter.notices.load() == 1; ++i)
        audio.waitForBlocks (10);

    EXPECT_EQ (counter.notices.load(), 2) << "one notice for the recorded hit";
    EXPECT_EQ (noticesAfter (150), 2) << "and none while nothing changes";

    // An import: "Import MIDI file..." from the title's menu, and the file
    // typed into the framework's own chooser. The menu holds nine items
    // (the last two undo and redo) and three separators between 2-pixel
    // borders; the framework's look makes a separator 10 pixels high and the
    // items all of one height. The import is the third item, after the first
    // separator.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("rombel-host-import-" + juce::String ((int) ::getpid()));
    ASSERT_TRUE (folder.createDirectory());
    const auto groove = folder.getChildFile ("groove " + juce::String (host::formatName (format())) + ".mid");
    writeGroove (groove);
    const auto beforeImport = pattern();

    ASSERT_TRUE (window.clickUntil (host::editorRectangle ("title").getCentre(), audio,
                                    [] { return ! findWindows ("^menu$").isEmpty(); }))
        << "the title's menu never opened";
    const auto menu = findWindows ("^menu$")[0];
    const auto menuSize = windowSize (menu);
    ASSERT_GT (menuSize.getHeight(), 40);
    const auto itemHeight = (menuSize.getHeight() - 2 * 2 - 3 * 10) / 9;
    ASSERT_TRUE (clickInWindow (menu, { menuSize.getWidth() / 2, 2 + 2 * itemHeight + 10 + itemHeight / 2 }));
    ASSERT_TRUE (chooseFile ("Import MIDI file", groove.getFullPathName())) << "the file chooser did not take the file";

    for (int i = 0; i < 100 && pattern() == beforeImport; ++i)
        audio.waitForBlocks (10);

    EXPECT_EQ (eventsIn (pattern()), 4) << "the groove is the loop now";

    for (int i = 0; i < 100 && counter.notices.load() == 2; ++i)
        audio.waitForBlocks (10);

    EXPECT_EQ (counter.notices.load(), 3) << "one notice for the import";
    EXPECT_EQ (noticesAfter (150), 3) << "and none while nothing changes";

    audio.stop();
    plugin->removeListener (&counter);
    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (, Hosted, testing::Values (Format::VST3, Format::LV2), nameOf);

//==============================================================================
// The identities that saved projects use to find the plug-ins again.
TEST (Bundles, Vst3ClassIdIsStable)
{
    const auto info = juce::File (host::bundlePath (Format::VST3)).getChildFile ("Contents/Resources/moduleinfo.json");
    ASSERT_TRUE (info.existsAsFile());
    const auto json = juce::JSON::parse (info.loadFileAsString());

    juce::StringArray processorClasses;

    for (const auto& c : *json["Classes"].getArray())
        if (c["Category"].toString() == "Audio Module Class")
            processorClasses.add (c["CID"].toString());

    EXPECT_EQ (processorClasses, juce::StringArray (vst3ClassId));
}

TEST (Bundles, Lv2UriIsStableAndNamesAnInstrument)
{
    const juce::File bundle (host::bundlePath (Format::LV2));
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    const auto dsp = bundle.getChildFile ("dsp.ttl").loadFileAsString();

    EXPECT_TRUE (manifest.contains (juce::String ("<") + lv2Uri + ">\n\ta lv2:Plugin")) << manifest;
    EXPECT_TRUE (dsp.contains ("a lv2:InstrumentPlugin"));
    EXPECT_TRUE (dsp.contains ("midi:MidiEvent"));
}

//==============================================================================
// Without these, a plug-in's allocations would go unseen and the allocation
// checks above would pass vacuously.
TEST (Allocations, CounterSeesWhatPluginBinariesAllocate)
{
    if (! rombel_test::heap::countsCAllocator())
        GTEST_SKIP() << "sanitizer runtimes own the allocator";

    // The plug-ins import these symbols; the process must resolve them here.
    EXPECT_EQ (dlsym (RTLD_DEFAULT, "malloc"), reinterpret_cast<void*> (&malloc));
    using NewFn = void* (*) (std::size_t);
    EXPECT_EQ (dlsym (RTLD_DEFAULT, "_Znwm"), reinterpret_cast<void*> (static_cast<NewFn> (&::operator new)));

    // Through a volatile pointer, so that the compiler cannot drop the pair.
    int* volatile p = nullptr;
    const rombel_test::heap::ScopedCount count;
    p = new int (1);
    delete p;
    EXPECT_EQ (count.allocations(), 1);
    EXPECT_EQ (count.releases(), 1);
}

/*
 * Tests the drum kit side of the processor: each drum's tune, decay, level, pan, mute and solo
 * parameters, the per-drum stereo output buses beside the main mix, the drum-port tap a device
 * lends buffers through, kit save and restore, and allocation-free processing under automation.
 * Helpers build a processor for a chosen bus layout, render several blocks from one MIDI buffer
 * into one long buffer, and find each drum's channels after the mix pair. Kit values are read
 * through getKit as a flat array indexed drum × 6 + setting. Many checks render identical input on
 * two processors and demand exact sample equality.
 */
#include "CountingAllocator.h"
#include "ProcessorTestUtils.h"

#include <cmath>

using namespace rombel_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// Sizes noteOf and every per-drum loop and layout below.
constexpr int drums = RB_INSTRUMENT_COUNT;

// The GM notes of the ten drums, by instrument.
constexpr int noteOf[drums] = { 36, 38, 42, 46, 41, 45, 48, 39, 49, 51 };

// Returns null for an unknown id. Only the parameter text test checks for that; other callers
// dereference directly.
juce::RangedAudioParameter* parameter (RombelProcessor& p, const juce::String& id)
{
    return p.parameters.getParameter (id);
}

// The value is in the parameter's own units (semitones, dB, pan), converted to 0..1 first.
// setValueNotifyingHost then informs listeners as a host change would.
void setParameter (RombelProcessor& p, const juce::String& id, float value)
{
    auto* param = parameter (p, id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// The mix and every drum's output turned on, as a host that routes them.
juce::AudioProcessor::BusesLayout everyOutput (const juce::AudioChannelSet& mix = juce::AudioChannelSet::stereo())
{
    // Bus 0 is the mix and the drum buses follow in instrument order. With a stereo mix that is 2
    // + 10 × 2 = 22 channels.
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (mix);
    for (int drum = 0; drum < drums; ++drum)
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return layout;
}

std::unique_ptr<RombelProcessor> processorWith (const juce::AudioProcessor::BusesLayout& layout)
{
    auto p = std::make_unique<RombelProcessor>();
    // The layout is applied before prepareToPlay so the processor prepares for its final channel
    // count. A refused layout fails the test, but the processor is still returned.
    EXPECT_TRUE (p->setBusesLayout (layout));
    p->prepareToPlay (rate, blockSize);
    return p;
}

juce::MidiBuffer hits (std::initializer_list<int> instruments, int velocity = 120)
{
    juce::MidiBuffer midi;
    // Notes land at frames 51, 68, 85 and on (17 × 3, 17 × 4, ...). Even ten hits end at frame
    // 204, inside the first 512-frame block, each at its own offset.
    int at = 3;
    for (const auto drum : instruments)
        midi.addEvent (juce::MidiMessage::noteOn (1, noteOf[drum], (juce::uint8) velocity), at++ * 17);
    return midi;
}

// Several blocks: the first with the notes, the rest letting them ring.
juce::AudioBuffer<float> play (RombelProcessor& p, int channels, juce::MidiBuffer midi, int blocks = 8)
{
    juce::AudioBuffer<float> all (channels, blocks * blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        // Only block 0 gets the MIDI. Later blocks get an empty buffer, so the hits ring on
        // without retriggering.
        const auto out = runBlock (p, blockSize, channels, b == 0 ? midi : juce::MidiBuffer {}, 0.25f);
        for (int c = 0; c < channels; ++c)
            all.copyFrom (c, b * blockSize, out, c, 0, blockSize);
    }
    return all;
}

// getMagnitude gives the largest absolute sample of the channel over the whole buffer.
float peak (const juce::AudioBuffer<float>& b, int channel) { return b.getMagnitude (channel, 0, b.getNumSamples()); }

// Left and right of drum d's output in a buffer of every output.
int leftOf (int drum) { return 2 + 2 * drum; }
// Both helpers assume a stereo mix in channels 0 and 1. The kick is then 2 and 3, and drum d is 2
// + 2d and 3 + 2d.
int rightOf (int drum) { return 3 + 2 * drum; }
} // namespace

//==============================================================================
struct ParameterCase
{
    const char* id;
    const char* name;
    float value;
    const char* text;
};

TEST (KitParameters, ReadInTheirUnitsAsHostsShowThem)
{
    RombelProcessor p;

    // Each case checks the display name, automatability, the text shown for a value, and that
    // parsing that text returns the same normalised value. A level of -61 dB shows as off, pan
    // -0.3 as L30 and 1.0 as R100.
    const ParameterCase cases[] = {
        { "kick_tune", "KICK tune", -3.0f, "-3.0 st" },
        { "kick_tune", "KICK tune", 0.0f, "0.0 st" },
        { "snare_tune", "SNARE tune", 12.0f, "+12.0 st" },
        { "ophat_decay", "OP HAT decay", 40.0f, "40 %" },
        { "clap_level", "CLAP level", -6.0f, "-6.0 dB" },
        { "clap_level", "CLAP level", 6.0f, "+6.0 dB" },
        { "clap_level", "CLAP level", -61.0f, "off" },
        { "tom1_pan", "TOM 1 pan", -0.3f, "L30" },
        { "tom2_pan", "TOM 2 pan", 0.0f, "C" },
        { "ride_pan", "RIDE pan", 1.0f, "R100" },
        { "clhat_mute", "CL HAT mute", 1.0f, "on" },
        { "crash_solo", "CRASH solo", 0.0f, "off" },
    };

    for (const auto& c : cases)
    {
        auto* param = parameter (p, c.id);
        ASSERT_NE (param, nullptr) << c.id;
        EXPECT_EQ (param->getName (64), c.name);
        EXPECT_TRUE (param->isAutomatable()) << c.id;
        const auto normalised = param->convertTo0to1 (c.value);
        EXPECT_EQ (param->getText (normalised, 64), c.text) << c.id;
        // Typed back, the text is the same value.
        EXPECT_NEAR (param->getValueForText (c.text), normalised, 1e-3f) << c.id << " " << c.text;
    }
}

TEST (KitParameters, IdsAreFixedForSavedSessionsVolumeFirstThenDrumByDrumThenTheGroove)
{
    RombelProcessor p;
    juce::StringArray ids;
    for (auto* param : p.getParameters())
        ids.add (dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID());

    // The expected list holds 1 + 10 × 6 + 2 = 63 ids. In getParameters order, indices 1 to 60 are
    // therefore the kit settings, which the allocation test relies on.
    juce::StringArray expected { "volume" };
    for (const auto* drum : { "kick", "snare", "clhat", "ophat", "tom1", "tom2", "tom3", "clap", "crash", "ride" })
        for (const auto* setting : { "tune", "decay", "level", "pan", "mute", "solo" })
            expected.add (juce::String (drum) + "_" + setting);
    expected.addArray ({ "swing", "humanize" });

    EXPECT_EQ (ids, expected);

    // Each starts at the setting that leaves the drum as it always sounded.
    for (auto* param : p.getParameters())
        EXPECT_FLOAT_EQ (param->getValue(), param->getDefaultValue()) << param->getName (32);
}

TEST (KitParameters, AHostSettingChangesTheNextHitAndLeavesARingingOneAlone)
{
    // First processor: the reference rendering of one kick over 12 blocks.
    auto p = processorWith (everyOutput());
    const int channels = p->getTotalNumOutputChannels();
    ASSERT_EQ (channels, 22);
    const auto before = play (*p, channels, hits ({ RB_KICK }), 12);

    // Hit, then turn the kick down 6 dB while it rings: the hit is untouched.
    auto ringing = processorWith (everyOutput());
    // A second processor renders the same first block, then the kick level drops to -6 dB while
    // the hit still rings.
    auto first = runBlock (*ringing, blockSize, channels, hits ({ RB_KICK }));
    setParameter (*ringing, "kick_level", -6.0f);
    juce::AudioBuffer<float> rest (channels, 11 * blockSize);
    for (int b = 0; b < 11; ++b)
        rest.copyFrom (leftOf (RB_KICK), b * blockSize, runBlock (*ringing, blockSize, channels), leftOf (RB_KICK), 0, blockSize);

    // Every 97th sample of the later 11 blocks is compared with the reference shifted by one
    // block. The ringing hit must be bit-identical despite the new level.
    for (int i = 0; i < 11 * blockSize; i += 97)
        ASSERT_EQ (rest.getSample (leftOf (RB_KICK), i), before.getSample (leftOf (RB_KICK), blockSize + i)) << i;
    EXPECT_EQ (first.getSample (leftOf (RB_KICK), 100), before.getSample (leftOf (RB_KICK), 100));

    // Once it has rung out, the next hit is half as loud on the kick's own output.
    play (*ringing, channels, {}, 200);
    const auto after = play (*ringing, channels, hits ({ RB_KICK }), 12);
    // -6 dB is a gain of 10^(-6/20) ≈ 0.5012, so the new peak must be that fraction of the
    // reference peak.
    EXPECT_NEAR (peak (after, leftOf (RB_KICK)) / peak (before, leftOf (RB_KICK)), 0.5012f, 1e-3f);
}

TEST (KitParameters, NaNAndOutOfRangeValuesFromAHostNeverReachTheSoundAsNoise)
{
    auto p = processorWith (everyOutput());
    const int channels = p->getTotalNumOutputChannels();

    for (const auto* id : { "kick_tune", "kick_decay", "kick_level", "kick_pan", "kick_mute" })
    {
        // setValue writes NaN straight into the parameter. The NaNs accumulate, so by the last
        // round all five kick settings hold NaN.
        parameter (*p, id)->setValue (std::numeric_limits<float>::quiet_NaN());
        const auto out = play (*p, channels, hits ({ RB_KICK }), 2);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (c, i))) << id << " channel " << c;
        // The kick must still reach the mix audibly, even with NaN in its level and mute.
        EXPECT_GT (peak (out, 0), 0.01f) << id;
    }

    for (const auto value : { -5.0f, 7.0f, 1e30f })
    {
        // Raw normalised values below 0, above 1 and huge must still leave the snare audible and
        // keep the mix peak at or under 1.5.
        parameter (*p, "snare_tune")->setValue (value);
        const auto out = play (*p, channels, hits ({ RB_SNARE }), 2);
        EXPECT_GT (peak (out, leftOf (RB_SNARE)), 0.01f) << value;
        EXPECT_LE (peak (out, 0), 1.5f) << value;
    }
}

//==============================================================================
TEST (DrumOutputs, EachCarriesItsDrumAloneAfterItsPanAndLevel)
{
    auto p = processorWith (everyOutput());
    const int channels = p->getTotalNumOutputChannels();
    // Pan -1 is hard left, so the snare's right channel must stay silent. The clap is cut by 6 dB.
    setParameter (*p, "snare_pan", -1.0f);
    setParameter (*p, "clap_level", -6.0f);

    const auto out = play (*p, channels, hits ({ RB_SNARE, RB_CLAP }));

    for (int drum = 0; drum < drums; ++drum)
    {
        const bool hit = drum == RB_SNARE || drum == RB_CLAP;
        // Only the two hit drums carry signal on their left channels, and only the clap on its
        // right.
        EXPECT_EQ (peak (out, leftOf (drum)) > 0.01f, hit) << drum;
        EXPECT_EQ (peak (out, rightOf (drum)) > 0.01f, drum == RB_CLAP) << drum << ": the snare sits hard left";
    }

    // The same clap with its level at 0 dB, on a processor of its own.
    auto loud = processorWith (everyOutput());
    const auto reference = play (*loud, channels, hits ({ RB_SNARE, RB_CLAP }));
    // The clap's bus peak relative to a 0 dB clap on a separate processor must again be 0.5012.
    EXPECT_NEAR (peak (out, leftOf (RB_CLAP)) / peak (reference, leftOf (RB_CLAP)), 0.5012f, 1e-3f);
}

TEST (DrumOutputs, TheMixIsTheSameWhetherTheyAreOnOrOffAndEqualsTheirSumThroughTheDrive)
{
    for (const auto& mix : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        SCOPED_TRACE (mix.getDescription());
        auto withDrums = processorWith (everyOutput (mix));
        juce::AudioProcessor::BusesLayout mainOnly;
        mainOnly.outputBuses.add (mix);
        for (int drum = 0; drum < drums; ++drum)
            mainOnly.outputBuses.add (juce::AudioChannelSet::disabled());
        auto without = processorWith (mainOnly);

        for (auto* p : { withDrums.get(), without.get() })
        {
            // Both processors get the same non-default pan, tune and volume, so the comparison
            // covers them too.
            setParameter (*p, "kick_pan", 0.6f);
            setParameter (*p, "ride_tune", 5.0f);
            setParameter (*p, "volume", 0.8f);
        }

        const auto all = hits ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 90);
        const auto a = play (*withDrums, withDrums->getTotalNumOutputChannels(), all);
        const auto b = play (*without, without->getTotalNumOutputChannels(), all);
        ASSERT_EQ (b.getNumChannels(), mix.size());

        // Exact equality: turning the drum buses on must not change a single mix sample.
        for (int c = 0; c < mix.size(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << c << " " << i;

        // The drive check reads drum channels at c + 2 + 2 × drum, which holds only when the mix
        // takes two channels.
        if (mix.size() != 2)
            continue;

        // The drive is a tanh of 0.9 times the sum, after which the volume.
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < a.getNumSamples(); ++i)
            {
                float sum = 0.0f;
                for (int drum = 0; drum < drums; ++drum)
                    sum += a.getSample (c + 2 + 2 * drum, i);
                // Each mix sample must match volume 0.8 × tanh(0.9 × the sum of the drum buses on
                // that side), to within 2e-3 overall.
                worst = std::max (worst, std::abs (0.8f * std::tanh (0.9f * sum) - a.getSample (c, i)));
            }
        }
        EXPECT_LT (worst, 2e-3f);
    }
}

TEST (DrumOutputs, TheMetronomeSoundsOnTheMixOnly)
{
    auto p = processorWith (everyOutput());
    // Metronome on and transport started, with no drum hits.
    p->pushMessage (RombelProcessor::Message::setMetronome (true));
    p->pushMessage (RombelProcessor::Message::togglePlay());
    const auto out = play (*p, p->getTotalNumOutputChannels(), {}, 4);

    EXPECT_GT (peak (out, 0), 0.01f);
    // Every channel from 2 on, meaning every drum bus, must be exactly silent.
    for (int c = 2; c < out.getNumChannels(); ++c)
        EXPECT_EQ (peak (out, c), 0.0f) << c;
}

// The app's JACK ports for the drums: the device lends their buffers for a
// block, the processor (main pair only, as the app runs it) renders into them.
TEST (DrumOutputs, AnAudioDevicesDrumPortsGetTheSameStemsAsAHostsBusesInBlocksTheWrapperSplits)
{
    auto withBuses = processorWith (everyOutput());
    juce::AudioProcessor::BusesLayout mainOnly;
    mainOnly.outputBuses.add (juce::AudioChannelSet::stereo());
    for (int drum = 0; drum < drums; ++drum)
        mainOnly.outputBuses.add (juce::AudioChannelSet::disabled());
    // The app processor has only the main pair; the drum stems reach it through the tap instead of
    // buses.
    auto app = processorWith (mainOnly);
    DrumPortTap tap;
    app->setDrumPortTap (&tap);

    for (auto* p : { withBuses.get(), app.get() })
        setParameter (*p, "clap_pan", 0.5f);

    const auto reference = play (*withBuses, withBuses->getTotalNumOutputChannels(), hits ({ RB_KICK, RB_SNARE, RB_CLAP }), 4);

    // Only the kick's and the clap's ports are listened to; the device's block
    // reaches the processor as a part of 200 frames and one of 312, and the
    // last block as one part of 500 of its 512 frames.
    std::vector<std::vector<float>> ports (DrumPortTap::numChannels, std::vector<float> ((size_t) blockSize, 7.0f));
    // Port index is 2 × drum + side, with no mix pair before it as bus channels have. Null entries
    // are ports nobody listens to.
    std::array<float*, DrumPortTap::numChannels> lent {};
    for (const int drum : { (int) RB_KICK, (int) RB_CLAP })
        for (const int side : { 0, 1 })
            lent[(size_t) (2 * drum + side)] = ports[(size_t) (2 * drum + side)].data();

    for (int b = 0; b < 4; ++b)
    {
        // The buffers are lent for a whole device block and given back after all its parts, so one
        // lend spans several processBlock calls.
        tap.lend (lent.data(), blockSize);
        const auto parts = b < 3 ? std::vector<int> { 200, 312 } : std::vector<int> { 500 };
        int at = 0;

        for (const auto frames : parts)
        {
            juce::MidiBuffer midi;
            // Each hit inside the current part is shifted to a part-relative offset. Frames 51, 68
            // and 85 all fall in the first 200-frame part.
            if (b == 0)
                for (const auto event : hits ({ RB_KICK, RB_SNARE, RB_CLAP }))
                    if (event.samplePosition >= at && event.samplePosition < at + frames)
                        midi.addEvent (event.getMessage(), event.samplePosition - at);

            // The app's main pair must match the reference mix exactly at the same absolute frame.
            const auto main = runBlock (*app, frames, 2, midi, 0.25f);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                    ASSERT_EQ (main.getSample (c, i), reference.getSample (c, b * blockSize + at + i)) << "the mix is unchanged";
            at += frames;
        }

        tap.giveBack();

        for (const int drum : { (int) RB_KICK, (int) RB_CLAP })
        {
            for (const int side : { 0, 1 })
            {
                const auto& port = ports[(size_t) (2 * drum + side)];
                for (int i = 0; i < blockSize; ++i)
                {
                    // Frames before at must hold the stem from the same frame of the reference
                    // bus. In the last block at is 500, so frames 500 to 511 must read zero rather
                    // than what block 2 left there.
                    const auto expected = i < at ? reference.getSample (2 + 2 * drum + side, b * blockSize + i) : 0.0f;
                    ASSERT_EQ (port[(size_t) i], expected) << "drum " << drum << " side " << side << " block " << b << " frame " << i;
                }
            }
        }
    }

    for (int c = 0; c < DrumPortTap::numChannels; ++c)
    {
        if (lent[(size_t) c] == nullptr)
        {
            // Unlent ports keep the 7.0 they were filled with.
            EXPECT_EQ (ports[(size_t) c][0], 7.0f) << "a port nobody listens to is left alone";
        }
    }

    // Nothing lent (a device without drum ports): the mix plays as ever.
    tap.giveBack();
    // After a second giveBack with nothing lent, take returns null. The processor then renders the
    // main pair alone.
    EXPECT_EQ (tap.take (blockSize), nullptr);
}

//==============================================================================
TEST (KitState, RoundTripsAndAStateFromBeforeTheKitRestoresTheDefaultKit)
{
    RombelProcessor p;
    setParameter (p, "kick_tune", -3.0f);
    setParameter (p, "clap_mute", 1.0f);
    // A level of -61 dB is stored as levelOff, as the check on the copy shows.
    setParameter (p, "ride_level", -61.0f);

    RombelProcessor copy;
    // stateOf and restore move the whole kit into a fresh processor.
    restore (copy, stateOf (p));
    EXPECT_EQ (copy.getKit(), p.getKit());
    EXPECT_FLOAT_EQ (copy.getKit()[RB_KICK * 6 + RB_KIT_TUNE], -3.0f);
    EXPECT_FLOAT_EQ (copy.getKit()[RB_RIDE * 6 + RB_KIT_LEVEL], rombel::kit::levelOff);

    // A state holding only the volume is an older one: its kit is the default,
    // whatever this instance had.
    restore (p, makeState (makePattern ({ 100, 3, {} }), 0.7f));
    EXPECT_TRUE (rombel::kit::isDefault (p.getKit()));
    EXPECT_FLOAT_EQ (volumeOf (p), 0.7f);
}

TEST (KitState, SettingsThatAreNoNumberOrOutOfRangeAreMendedOnRestore)
{
    auto state = makeState (makePattern ({ 100, 3, {} }), 1.0f);
    auto xml = xmlOf (state);

    const std::pair<const char*, const char*> stored[] = {
        { "kick_tune", "nan" },  { "snare_tune", "99" },  { "clap_decay", "-4" },
        { "ride_level", "-1000" }, { "tom1_pan", "abc" }, { "crash_mute", "7" },
    };
    for (const auto& [id, value] : stored)
    {
        // Each bad setting is appended to the state's XML as a PARAM element, and the XML is then
        // written back into the binary state.
        auto* param = xml->createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }
    juce::AudioProcessor::copyXmlToBinary (*xml, state);

    RombelProcessor p;
    restore (p, state);
    const auto kit = p.getKit();
    EXPECT_FLOAT_EQ (kit[RB_KICK * 6 + RB_KIT_TUNE], 0.0f);
    EXPECT_FLOAT_EQ (kit[RB_SNARE * 6 + RB_KIT_TUNE], 12.0f);
    EXPECT_FLOAT_EQ (kit[RB_CLAP * 6 + RB_KIT_DECAY], 5.0f);
    EXPECT_FLOAT_EQ (kit[RB_RIDE * 6 + RB_KIT_LEVEL], rombel::kit::levelOff);
    EXPECT_FLOAT_EQ (kit[RB_TOM_1 * 6 + RB_KIT_PAN], 0.0f);
    EXPECT_FLOAT_EQ (kit[RB_CRASH * 6 + RB_KIT_MUTE], 1.0f);
}

TEST (KitState, SetKitMovesEveryParameterAsOneGestureEachAndTheEngineFollows)
{
    auto p = processorWith (everyOutput());
    struct Gestures : juce::AudioProcessorListener
    {
        // Counts value changes and gesture begins and ends, as a host would see them.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
        int changes = 0, begins = 0, ends = 0;
    } host;
    p->addListener (&host);

    auto kit = rombel::kit::defaults();
    kit[RB_SNARE * 6 + RB_KIT_MUTE] = 1.0f;
    kit[RB_KICK * 6 + RB_KIT_PAN] = -1.0f;
    // Exactly two entries differ from the defaults, so setKit must notify only for those two, each
    // inside its own begin/end pair.
    p->setKit (kit);
    p->removeListener (&host);

    EXPECT_EQ (host.changes, 2);
    EXPECT_EQ (host.begins, 2);
    EXPECT_EQ (host.ends, 2);
    EXPECT_EQ (p->getKit(), kit);

    // The loop no longer plays the snare; the musician's own hits still do.
    // (A step added while stopped is auditioned, so add it while playing.)
    p->pushMessage (RombelProcessor::Message::togglePlay());
    // Toggled while playing so the step is not auditioned, which would sound the snare.
    p->pushMessage (RombelProcessor::Message::toggleStep (RB_SNARE, 1));
    // 30 blocks of 512 frames gives 0.32 s of transport for the step to pass.
    const auto loop = play (*p, p->getTotalNumOutputChannels(), {}, 30);
    ASSERT_NE (p->getSnapshot().uiStepMask[RB_SNARE].load(), 0);
    ASSERT_GT (p->getSnapshot().uiPosition.load(), 24.0f) << "the loop went past the snare's step";
    EXPECT_EQ (peak (loop, leftOf (RB_SNARE)), 0.0f);
    // A direct hit message must sound even though the kit mutes the snare.
    p->pushMessage (RombelProcessor::Message::hit (RB_SNARE, 100));
    const auto live = play (*p, p->getTotalNumOutputChannels(), {}, 2);
    EXPECT_GT (peak (live, leftOf (RB_SNARE)), 0.01f);
}

//==============================================================================
TEST (RealtimeSafety, KitAutomationAndEveryDrumOutputNeverAllocate)
{
    auto p = processorWith (everyOutput());
    juce::AudioBuffer<float> buffer (p->getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    // Room for MIDI is reserved up front, and one warm-up block runs before counting, so
    // first-call work is not counted.
    midi.ensureSize (4096);
    p->processBlock (buffer, midi);

    auto params = p->getParameters();
    // Counts heap allocations until it goes out of scope at the end of the test.
    const heap::ScopedCount count;

    for (int block = 0; block < 200; ++block)
    {
        // Every block moves a setting and hits a drum at the new one.
        auto* param = params[1 + (block * 7) % 60];
        const auto value = (float) ((block * 37) % 100) / 100.0f;
        param->setValue (value);
        // After setting the raw value, listeners are notified as well, so that path is under the
        // allocation count too.
        param->sendValueChangedMessageToListeners (value);
        midi.clear();
        // block % blockSize equals block here because block < 200. Meanwhile the note cycles
        // through all ten drums.
        midi.addEvent (juce::MidiMessage::noteOn (1, noteOf[block % drums], (juce::uint8) 100), block % blockSize);
        p->processBlock (buffer, midi);
    }

    EXPECT_EQ (count.allocations(), 0);
}

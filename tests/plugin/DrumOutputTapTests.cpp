// The standalone app's tap on the drums: with no drum output bus on (the
// app's layout), a tap set on the processor receives each drum alone, exactly
// what a host's drum outputs carry, and the main output stays as it was.
#include "CountingAllocator.h"
#include "ProcessorTestUtils.h"

using namespace rombel_test;

namespace
{
// Checks the processor's drum output tap against the processor's own per-drum output buses. A
// reference processor gets one stereo bus per drum besides the main bus and plays twelve blocks of
// scripted hits. A second processor keeps the main bus alone and gets a TestTap; each drum's
// stereo pair in the tap must match the reference's drum bus sample for sample. The tap counts how
// often it is asked for buffers and told of written samples, and the tests compare those counts
// with the number of blocks while the main output must stay equal to that of a processor without a
// tap.
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int blocks = 12;
constexpr int drums = RB_INSTRUMENT_COUNT;
// The MIDI note that triggers each drum, indexed by drum number; hitsInBlock and the allocation
// test pick notes from it by drum.
constexpr int noteOf[drums] = { 36, 38, 42, 46, 41, 45, 48, 39, 49, 51 };

// A tap like the app's: buffers for the drums it was told to take, the
// others null; or no buffers at all.
class TestTap final : public DrumOutputTap
{
public:
    // Each stem holds every block of playBlocks by default, 12 × 256 = 3072 frames; drum d's left
    // side is stems[2d] and its right side is stems[2d + 1].
    explicit TestTap (std::vector<int> drumsToTake, int frames = blocks * blockSize)
        : taken (std::move (drumsToTake)), stems ((size_t) (2 * drums), std::vector<float> ((size_t) frames, 0.0f))
    {
    }

    // Hands out pointers offset by written, so each block lands right after the one before in the
    // stems; drums not in taken get null, and pending keeps the requested count for drumsWritten
    // to check.
    float* const* drumBuffers (int numSamples) noexcept override
    {
        ++asked;

        if (! giveBuffers)
            return nullptr;

        // pointers lives across calls, so it is cleared first; otherwise a drum's pointer from an
        // earlier call could be handed out again.
        pointers.fill (nullptr);

        for (const auto drum : taken)
            for (int side = 0; side < 2; ++side)
                pointers[(size_t) (2 * drum + side)] = stems[(size_t) (2 * drum + side)].data() + written;

        pending = numSamples;
        return pointers.data();
    }

    void drumsWritten (int numSamples) noexcept override
    {
        ++told;
        // The processor must report exactly the number of samples it asked buffers for.
        EXPECT_EQ (numSamples, pending);
        // Moves the write position on: after the first 256-sample block written is 256, so the
        // next call's pointers start at sample 256 of each stem.
        written += numSamples;
    }

    std::vector<int> taken;
    bool giveBuffers = true;
    std::vector<std::vector<float>> stems;
    std::array<float*, 2 * drums> pointers {};
    int asked = 0, told = 0, written = 0, pending = 0;
};

// Block 0 gets events at samples 17 and 101 and block 2 one at sample 200; every other block has
// no MIDI.
juce::MidiBuffer hitsInBlock (int block)
{
    // A kick, a snare panned left, a clap turned down: each at its own
    // sample, so that blocks are split at MIDI events.
    juce::MidiBuffer midi;
    if (block == 0)
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, noteOf[RB_KICK], (juce::uint8) 120), 17);
        midi.addEvent (juce::MidiMessage::noteOn (1, noteOf[RB_SNARE], (juce::uint8) 90), 101);
    }
    if (block == 2)
        midi.addEvent (juce::MidiMessage::noteOn (1, noteOf[RB_CLAP], (juce::uint8) 100), 200);
    return midi;
}

// With everyDrumBus the layout has drums + 1 stereo buses, the main bus first; both processors of
// a test get the same snare pan and clap level, so their outputs can be compared exactly.
std::unique_ptr<RombelProcessor> preparedProcessor (bool everyDrumBus)
{
    auto p = std::make_unique<RombelProcessor>();

    if (everyDrumBus)
    {
        juce::AudioProcessor::BusesLayout layout;
        for (int bus = 0; bus <= drums; ++bus)
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (p->setBusesLayout (layout));
    }

    // setValueNotifyingHost takes a normalised value, so each plain value goes through
    // convertTo0to1 first.
    for (const auto& [id, value] : { std::pair<const char*, float> { "snare_pan", -1.0f }, { "clap_level", -6.0f } })
    {
        auto* param = p->parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    p->prepareToPlay (rate, blockSize);
    return p;
}

// Every channel of every block, one after the other.
juce::AudioBuffer<float> playBlocks (RombelProcessor& p)
{
    // 2 channels for the app's layout, 2 × (drums + 1) for the layout with every drum bus.
    const int channels = p.getTotalNumOutputChannels();
    juce::AudioBuffer<float> all (channels, blocks * blockSize);

    for (int b = 0; b < blocks; ++b)
    {
        const auto out = runBlock (p, blockSize, channels, hitsInBlock (b), 0.25f);
        for (int c = 0; c < channels; ++c)
            all.copyFrom (c, b * blockSize, out, c, 0, blockSize);
    }

    return all;
}

// Exact comparison over all of a's samples, so b must hold at least that many; ASSERT_EQ stops at
// the first sample that differs.
void expectSameChannel (const juce::AudioBuffer<float>& a, int ca, const float* b, const char* what)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ (a.getSample (ca, i), b[i]) << what << ", sample " << i;
}
} // namespace

//==============================================================================
TEST (DrumOutputTap, ReceivesEachDrumAloneAsAHostsDrumOutputsCarryIt)
{
    // What a host routing the drum outputs gets.
    auto host = preparedProcessor (true);
    const auto reference = playBlocks (*host);

    auto app = preparedProcessor (false);
    // Every drum is taken, so every stem is filled.
    TestTap tap ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 });
    app->setDrumOutputTap (&tap);
    playBlocks (*app);

    // The MIDI splits block 0 at samples 17 and 101, yet the tap is asked once per processBlock
    // call, not once per part.
    EXPECT_EQ (tap.asked, blocks);
    EXPECT_EQ (tap.told, blocks);

    for (int drum = 0; drum < drums; ++drum)
    {
        SCOPED_TRACE (rombel::kit::drumName (drum));
        // Channels 0 and 1 are the main bus, so drum d's bus sits at channels 2 + 2d and 3 + 2d.
        expectSameChannel (reference, 2 + 2 * drum, tap.stems[(size_t) (2 * drum)].data(), "left");
        expectSameChannel (reference, 3 + 2 * drum, tap.stems[(size_t) (2 * drum + 1)].data(), "right");

        // Each drum alone: only the three played make a sound.
        const bool played = drum == RB_KICK || drum == RB_SNARE || drum == RB_CLAP;
        // Only the left channel is checked; the snare is panned fully left, so its sound is there.
        const auto loudest = juce::FloatVectorOperations::findMaximum (tap.stems[(size_t) (2 * drum)].data(),
                                                                       blocks * blockSize);
        EXPECT_EQ (loudest > 0.01f, played);
    }

    // The kick starts at its sample and not one before.
    EXPECT_EQ (tap.stems[2 * RB_KICK][16], 0.0f);
    // The kick's note-on is at sample 17 of block 0.
    EXPECT_NE (tap.stems[2 * RB_KICK][17], 0.0f);
}

// One way of attaching the tap, and how many drumsWritten calls it must see over the blocks.
struct TapCase
{
    const char* name;
    bool setTap;
    std::vector<int> drumsTaken;
    bool giveBuffers;
    int expectedTold;
};

class DrumOutputTapMainOutput : public ::testing::TestWithParam<TapCase> {};

TEST_P (DrumOutputTapMainOutput, IsTheSameWithOrWithoutATap)
{
    const auto& c = GetParam();
    auto plain = preparedProcessor (false);
    const auto expected = playBlocks (*plain);

    auto tapped = preparedProcessor (false);
    TestTap tap (c.drumsTaken);
    tap.giveBuffers = c.giveBuffers;
    // When setTap is false the tap is never attached, so its counters must stay at zero.
    if (c.setTap)
        tapped->setDrumOutputTap (&tap);
    const auto out = playBlocks (*tapped);

    ASSERT_EQ (out.getNumChannels(), 2);
    for (int ch = 0; ch < 2; ++ch)
        expectSameChannel (out, ch, expected.getReadPointer (ch), ch == 0 ? "main left" : "main right");

    EXPECT_EQ (tap.told, c.expectedTold);
}

// NoBuffersThisTime returns null from drumBuffers, and then no drumsWritten call is expected;
// TheKickAloneOthersNull gets a call each block although nine of the pointers are null.
INSTANTIATE_TEST_SUITE_P (
    DrumOutputTap, DrumOutputTapMainOutput,
    ::testing::Values (TapCase { "NoTap", false, {}, true, 0 },
                       TapCase { "EveryDrum", true, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, true, blocks },
                       TapCase { "TheKickAloneOthersNull", true, { RB_KICK }, true, blocks },
                       TapCase { "NoBuffersThisTime", true, {}, false, 0 }),
    [] (const auto& test) { return std::string (test.param.name); });

// With the drum buses on, a tap set on the processor is never asked; once it is taken away with
// nullptr, the second block leaves both counts at one.
TEST (DrumOutputTap, IsNotAskedWhileAHostRoutesTheDrumOutputsNorAfterItIsTakenAway)
{
    auto host = preparedProcessor (true);
    TestTap hostTap ({ RB_KICK });
    host->setDrumOutputTap (&hostTap);
    playBlocks (*host);
    EXPECT_EQ (hostTap.asked, 0);

    auto app = preparedProcessor (false);
    TestTap tap ({ RB_KICK });
    app->setDrumOutputTap (&tap);
    runBlock (*app, blockSize);
    app->setDrumOutputTap (nullptr);
    runBlock (*app, blockSize);
    EXPECT_EQ (tap.asked, 1);
    EXPECT_EQ (tap.told, 1);
}

TEST (RealtimeSafety, BlocksIntoADrumOutputTapNeverAllocate)
{
    auto p = preparedProcessor (false);
    // Two blocks of room are enough because written goes back to zero before each block below.
    TestTap tap ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 2 * blockSize);
    p->setDrumOutputTap (&tap);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Reserving MIDI space and running one block before the count begins keeps first-use
    // allocations out of the counted span.
    midi.ensureSize (4096);
    p->processBlock (buffer, midi);

    const heap::ScopedCount count;

    for (int block = 0; block < 200; ++block)
    {
        tap.written = 0;
        midi.clear();
        // Block b hits drum b % drums at sample b % blockSize, so both the drum and the split
        // point change from block to block.
        midi.addEvent (juce::MidiMessage::noteOn (1, noteOf[block % drums], (juce::uint8) 100), block % blockSize);
        p->processBlock (buffer, midi);
    }

    EXPECT_EQ (count.allocations(), 0);
}

/*
 * Checks what a host sees of the processor: its name, a two-second tail, MIDI in but not out, one
 * fixed unnamed program, eleven output buses, which bus layouts it accepts, and that its editor
 * belongs to this instance. The buses are a stereo main mix first, then ten stereo drum buses that
 * start disabled. Each test builds a fresh processor and only queries it, apart from the program
 * calls, which must change nothing.
 */
#include "ProcessorTestUtils.h"

#include <PluginEditor.h>

using namespace rombel_test;

TEST (ProcessorIdentity, PresentsItselfToHostsAsAnInstrumentWithAStereoMixAndADrumPerOutput)
{
    RombelProcessor p;

    EXPECT_EQ (p.getName(), "velmora Rombel");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 2.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    // Two calls are tried: a switch to a program index the processor lacks, and a rename of its
    // only program. Program 0 must stay current and unnamed after both.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "mine");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");

    EXPECT_EQ (p.getBusCount (true), 0);
    // ASSERT, because the lines below index buses up to 10 and would run past the list if the
    // count were wrong.
    ASSERT_EQ (p.getBusCount (false), 11);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabled());
    // A stereo output per drum, off until the host turns it on.
    EXPECT_EQ (p.getBus (false, 1)->getName(), "KICK");
    EXPECT_EQ (p.getBus (false, 10)->getName(), "RIDE");
    for (int bus = 1; bus < 11; ++bus)
    {
        EXPECT_FALSE (p.getBus (false, bus)->isEnabled()) << bus;
        EXPECT_EQ (p.getBus (false, bus)->getDefaultLayout(), juce::AudioChannelSet::stereo()) << bus;
    }
    // Only the main bus is enabled by default, so the ten drum buses add no channels until a host
    // enables them.
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
}

TEST (ProcessorIdentity, AcceptsAMonoOrStereoMixAndStereoDrumOutputsWhateverTheInputs)
{
    RombelProcessor p;

    // Output sets are given in bus order, main mix first; the cases below pass inputs of several
    // shapes, and none of them changes the answer.
    const auto layout = [] (std::vector<juce::AudioChannelSet> outputs, std::vector<juce::AudioChannelSet> inputs = {})
    {
        juce::AudioProcessor::BusesLayout l;
        for (const auto& set : outputs) l.outputBuses.add (set);
        for (const auto& set : inputs) l.inputBuses.add (set);
        return l;
    };

    using Set = juce::AudioChannelSet;
    EXPECT_TRUE (p.isBusesLayoutSupported (layout ({ Set::stereo() })));
    EXPECT_TRUE (p.isBusesLayoutSupported (layout ({ Set::mono() })));
    EXPECT_TRUE (p.isBusesLayoutSupported (layout ({ Set::mono() }, { Set::create5point1() })));
    EXPECT_TRUE (p.isBusesLayoutSupported (layout ({ Set::stereo(), Set::stereo() }, { Set::stereo() })));
    EXPECT_TRUE (p.isBusesLayoutSupported (layout ({ Set::mono(), Set::disabled(), Set::stereo() })));

    EXPECT_FALSE (p.isBusesLayoutSupported (layout ({})));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout ({ Set::disabled() })));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout ({ Set::quadraphonic() })));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout ({ Set::create5point1() }, { Set::stereo() })));
    // Two discrete channels are rejected although they count two, so the check compares channel
    // sets, not channel counts.
    EXPECT_FALSE (p.isBusesLayoutSupported (layout ({ Set::discreteChannels (2) })));
    // A drum's output is stereo or off.
    EXPECT_FALSE (p.isBusesLayoutSupported (layout ({ Set::stereo(), Set::mono() })));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout ({ Set::stereo(), Set::stereo(), Set::create7point1() })));
}

TEST (ProcessorIdentity, EditorIsTheRombelEditorForThisProcessor)
{
    RombelProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());

    // ASSERT stops the test if the editor is some other type; the next line then checks it was
    // built for this processor and not another.
    ASSERT_NE (dynamic_cast<RombelEditor*> (editor.get()), nullptr);
    EXPECT_EQ (&editor->processor, &p);
}

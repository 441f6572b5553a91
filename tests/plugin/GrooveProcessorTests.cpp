/*
 * Tests the swing, humanize, count-in and step-velocity settings of a RombelProcessor as a host,
 * the audio engine and a saved state see them. Each test builds its own processor, prepares it,
 * loads a pattern or restores a state, queues messages and renders blocks with runBlock, then
 * reads back getGroove, the UI snapshot or the saved pattern. Swing and humanize are host
 * parameters read through the parameter tree, while count-in and step velocity sit in a separate
 * Groove element of the state. The shared helpers fix the sample rate and block size so that frame
 * numbers can be traced exactly.
 */
#include "ProcessorTestUtils.h"

#include <cmath>

using namespace rombel_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

juce::RangedAudioParameter* parameter (RombelProcessor& p, const juce::String& id)
{
    return p.parameters.getParameter (id);
}

// The frame of the first sample that is not silent, from the first block on.
long firstSound (RombelProcessor& p, int blocks)
{
    for (int b = 0; b < blocks; ++b)
    {
        // Each call renders the next block, so frame numbers continue from block 0. Any sample
        // that is not exactly zero counts as sound.
        const auto out = channel (runBlock (p, blockSize, 2, {}, 0.0f), 0);
        for (int i = 0; i < blockSize; ++i)
            if (! juce::exactlyEqual (out[(size_t) i], 0.0f))
                return (long) b * blockSize + i;
    }
    // Gives -1 only when every sample of every rendered block was silent.
    return -1;
}

TEST (GrooveParameters, SwingAndHumanizeAreWhatHostsSee)
{
    RombelProcessor p;
    struct Case
    {
        const char* id;
        const char* name;
        float value;
        const char* text;
    };
    // Whole percentages show no decimals, while 66.7 keeps one. Every text must parse back to
    // within 1e-3 of the normalised value it was made from.
    const Case cases[] = {
        { "swing", "Swing", 50.0f, "50 %" },       { "swing", "Swing", 66.7f, "66.7 %" },
        { "swing", "Swing", 75.0f, "75 %" },       { "humanize", "Humanize", 0.0f, "0 %" },
        { "humanize", "Humanize", 35.0f, "35 %" }, { "humanize", "Humanize", 100.0f, "100 %" },
    };
    for (const auto& c : cases)
    {
        auto* param = parameter (p, c.id);
        ASSERT_NE (param, nullptr) << c.id;
        EXPECT_EQ (param->getName (64), c.name);
        EXPECT_TRUE (param->isAutomatable());
        const auto normalised = param->convertTo0to1 (c.value);
        EXPECT_EQ (param->getText (normalised, 64), c.text) << c.id;
        EXPECT_NEAR (param->getValueForText (c.text), normalised, 1e-3f) << c.text;
    }
    // At their defaults they leave the loop as it always played.
    EXPECT_FLOAT_EQ (parameter (p, "swing")->convertFrom0to1 (parameter (p, "swing")->getDefaultValue()), 50.0f);
    // Swing's normalised 0 is its lower end of 50 %, as the clamping test below shows. So text
    // that is not a number and parses to 0 lands on the default.
    EXPECT_FLOAT_EQ (parameter (p, "humanize")->convertFrom0to1 (parameter (p, "humanize")->getDefaultValue()), 0.0f);
    // Typed text that is no number falls back to the default.
    EXPECT_FLOAT_EQ (parameter (p, "swing")->getValueForText ("lots"), 0.0f);
}

TEST (GrooveParameters, AutomatedSwingMovesTheOffBeatToItsSwungSample)
{
    // A closed hat on the second sixteenth only (tick 24) at 120 BPM: 0.004
    // ticks per sample at 48 kHz, so straight it starts on frame 6000 (its
    // sound's first sample is silent), at 75 % 3000 frames later (tick 36).
    const auto onset = [] (float swingPercent)
    {
        RombelProcessor p;
        p.prepareToPlay (rate, blockSize);
        const auto pattern = makePattern ({ 120, 0, { { 24, 2, 127 } } });
        p.loadImportedPattern (pattern.data(), pattern.size());
        auto* swing = parameter (p, "swing");
        // Goes through the normalised value as host automation does, not through setGroove.
        swing->setValueNotifyingHost (swing->convertTo0to1 (swingPercent));
        p.pushMessage (RombelProcessor::Message::togglePlay());
        // 40 blocks of 480 give 19200 frames, which is well past the swung onset near frame 9000.
        return firstSound (p, 40);
    };
    const auto straight = onset (50.0f);
    EXPECT_GE (straight, 6000);
    EXPECT_LE (straight, 6001);
    // Swing moves the off-beat linearly. 62.5 % is halfway from 50 to 75, so the hat moves to tick
    // 30, 6 ticks or 1500 frames late.
    EXPECT_EQ (onset (75.0f) - straight, 3000);
    EXPECT_EQ (onset (62.5f) - straight, 1500);
}

TEST (GrooveParameters, ValuesFromAHostOutOfRangeOrNaNAreClamped)
{
    RombelProcessor p;
    p.prepareToPlay (rate, blockSize);
    auto* swing = parameter (p, "swing");
    // 7.0 and -1.0 lie outside the normalised 0 to 1 range. They must end at swing's bounds of 75
    // and 50.
    swing->setValueNotifyingHost (7.0f);
    EXPECT_FLOAT_EQ (p.getGroove().swing, 75.0f);
    swing->setValueNotifyingHost (-1.0f);
    EXPECT_FLOAT_EQ (p.getGroove().swing, 50.0f);
    *p.parameters.getRawParameterValue ("humanize") = std::nanf ("");
    EXPECT_FLOAT_EQ (p.getGroove().humanize, 0.0f);
    runBlock (p, blockSize); // the engine ignores NaN: nothing to hear, nothing to crash
}

TEST (GrooveState, TheGrooveTravelsWithTheStateBesideThePattern)
{
    RombelProcessor a;
    a.prepareToPlay (rate, blockSize);
    a.setGroove ({ 66.0f, 40.0f, true, 100 });
    const auto pattern = makePattern ({ 100, 3, { { 0, 0, 127 } } });
    a.loadImportedPattern (pattern.data(), pattern.size());
    runBlock (a, blockSize);
    const auto state = stateOf (a);

    RombelProcessor b;
    b.prepareToPlay (rate, blockSize);
    // Restores into a second, prepared instance, so nothing can carry over in memory from the
    // first one.
    restore (b, state);
    EXPECT_TRUE (b.getGroove() == (rombel::groove::Settings { 66.0f, 40.0f, true, 100 }));
    EXPECT_EQ (savedPatternOf (b), pattern) << "the pattern blob is untouched by the groove";
    // A clean restore leaves no problem to report.
    EXPECT_TRUE (b.takeGrooveProblem().isEmpty());

    // A state from before the groove gives the defaults, not what the instance had.
    restore (b, makeState (pattern, 0.5f));
    EXPECT_TRUE (b.getGroove().isDefault());
}

TEST (GrooveState, ADamagedGrooveBlockIsRefusedClearlyAndTheLoopKept)
{
    RombelProcessor a;
    // This instance is never prepared, because producing its state does not need playback.
    a.setGroove ({ 58.0f, 0.0f, true, 90 });
    const auto pattern = makePattern ({ 120, 3, { { 96, 1, 100 } } });
    a.loadImportedPattern (pattern.data(), pattern.size());
    auto xml = xmlOf (stateOf (a));
    ASSERT_NE (xml, nullptr);
    // Count-in and step velocity live in the state's Groove element. Swing and humanize are stored
    // as parameter children found by their id.
    auto* block = xml->getChildByName ("Groove");
    ASSERT_NE (block, nullptr);
    block->setAttribute ("stepVelocity", "loud");
    // Out of range numbers are clamped, not refused.
    xml->getChildByAttribute ("id", "swing")->setAttribute ("value", 120.0);
    juce::MemoryBlock damaged;
    juce::AudioProcessor::copyXmlToBinary (*xml, damaged);

    RombelProcessor b;
    b.prepareToPlay (rate, blockSize);
    restore (b, damaged);
    const auto groove = b.getGroove();
    // One value that is not a number drops the whole Groove element. Count-in ends false and step
    // velocity 127, not the saved true and 90, while swing is clamped separately from 120 to 75.
    EXPECT_FALSE (groove.countIn);
    EXPECT_EQ (groove.stepVelocity, 127);
    EXPECT_FLOAT_EQ (groove.swing, 75.0f);
    EXPECT_TRUE (b.takeGrooveProblem().contains ("damaged"));
    // takeGrooveProblem hands over the message and clears it.
    EXPECT_TRUE (b.takeGrooveProblem().isEmpty()) << "said once";
    EXPECT_EQ (savedPatternOf (b), pattern);
}

TEST (GrooveEditing, CountInAndStepVelocityReachTheEngine)
{
    RombelProcessor p;
    p.prepareToPlay (rate, blockSize);
    auto groove = p.getGroove();
    groove.countIn = true;
    p.setGroove (groove);
    p.pushMessage (RombelProcessor::Message::toggleRecord());
    runBlock (p, blockSize);
    // With count-in on, record first counts in and does not record yet.
    EXPECT_EQ (p.getSnapshot().uiCountingIn.load(), 4);
    EXPECT_EQ (p.getSnapshot().uiRecording.load(), 0);
    p.pushMessage (RombelProcessor::Message::toggleRecord()); // cancels
    runBlock (p, blockSize);
    EXPECT_EQ (p.getSnapshot().uiCountingIn.load(), 0);
    // Cancelling the count-in leaves the transport stopped, not playing.
    EXPECT_EQ (p.getSnapshot().uiPlaying.load(), 0);

    p.pushMessage (RombelProcessor::Message::setStepVelocity (7, 12, 100)); // clap, step 13
    runBlock (p, blockSize);
    // The snapshot holds 32 steps per instrument row, so instrument 7, step index 12 is entry 236.
    EXPECT_EQ (p.getSnapshot().uiStepVelocity[7 * 32 + 12].load(), 100);
    p.pushMessage (RombelProcessor::Message::setStepVelocity (7, 12, 35));
    runBlock (p, blockSize);
    EXPECT_EQ (p.getSnapshot().uiStepVelocity[7 * 32 + 12].load(), 35);
    // Only the addressed step changes, and its neighbour stays empty.
    EXPECT_EQ (p.getSnapshot().uiStepVelocity[7 * 32 + 11].load(), 0);
    const auto saved = decodeEnginePattern (savedPatternOf (p));
    ASSERT_TRUE (saved.has_value());
    // Step index 12 at 24 ticks per sixteenth is tick 288. The second velocity replaced the first
    // rather than adding an event.
    EXPECT_EQ (saved->events, (std::vector<Event> { { 288, 7, 35 } }));
}

TEST (GrooveState, MutatedGrooveValuesNeverCorruptTheLoopOrLeaveTheirRanges)
{
    // A fixed seed makes every run mutate the same way.
    juce::Random random (0x6700e);
    const auto pattern = makePattern ({ 120, 3, { { 0, 0, 127 }, { 36, 2, 80 } } });
    const juce::String texts[] = { "", "nan", "inf", "-inf", "1e308", "-1e308", "12abc", "0x40", " 66 ", "66 %",
                                   "--5", "1.5.5", juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac")),
                                   "999999999999999999999", "-0", "true" };

    for (int i = 0; i < 250; ++i)
    {
        SCOPED_TRACE (i);
        RombelProcessor source;
        // The source values are always in range: integer swing 50 to 75, humanize 0 to 100 and
        // step velocity 1 to 127. Any value out of range after restore therefore comes from the
        // mutation.
        source.setGroove ({ 50.0f + (float) random.nextInt (26), (float) random.nextInt (101), random.nextBool(),
                            1 + random.nextInt (127) });
        source.loadImportedPattern (pattern.data(), pattern.size());
        auto xml = xmlOf (stateOf (source));
        ASSERT_NE (xml, nullptr);

        // One to three values of the groove replaced by a number or a text that is none.
        for (int m = 1 + random.nextInt (3); m > 0; --m)
        {
            const auto value = random.nextBool() ? juce::String (texts[random.nextInt (juce::numElementsInArray (texts))])
                                                 : juce::String (random.nextDouble() * 4000.0 - 2000.0);
            switch (random.nextInt (4))
            {
                case 0: xml->getChildByAttribute ("id", "swing")->setAttribute ("value", value); break;
                case 1: xml->getChildByAttribute ("id", "humanize")->setAttribute ("value", value); break;
                case 2: xml->getChildByName ("Groove")->setAttribute ("countIn", value); break;
                default: xml->getChildByName ("Groove")->setAttribute ("stepVelocity", value); break;
            }
        }

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        RombelProcessor p;
        p.prepareToPlay (rate, blockSize);
        restore (p, blob);
        // The mutated state must also play one block without failing.
        runBlock (p, blockSize);
        EXPECT_EQ (savedPatternOf (p), pattern);
        const auto groove = p.getGroove();
        EXPECT_TRUE (groove.swing >= 50.0f && groove.swing <= 75.0f) << groove.swing;
        EXPECT_TRUE (groove.humanize >= 0.0f && groove.humanize <= 100.0f) << groove.humanize;
        EXPECT_TRUE (groove.stepVelocity >= 1 && groove.stepVelocity <= 127) << groove.stepVelocity;
    }
}
} // namespace

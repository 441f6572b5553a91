/*
 * Counts heap allocations in the processor's audio callback and command handling to show that they
 * stop after the first block. A scoped counter wraps only the audio-thread part of each iteration,
 * while state restores and MIDI filling run outside it. Afterwards the saved pattern is decoded
 * and compared with the snapshot, proving the counted blocks really edited the loop. Further tests
 * cover blocks with no prepared engine and volume automation delivered on the audio thread.
 */
#include "CountingAllocator.h"
#include "ProcessorTestUtils.h"

using namespace rombel_test;

namespace
{
constexpr int blockSize = 256;

// Adds a note whose channel, number and position cycle with the block, a note 42 on at the last
// sample and its note off at blockSize, one past the block's end, and a 200-byte sysex.
void fillMidi (juce::MidiBuffer& midi, int block)
{
    static const std::vector<juce::uint8> sysex (200, 0x11);
    midi.addEvent (juce::MidiMessage::noteOn (1 + block % 16, 36 + block % 12, (juce::uint8) 100), block % blockSize);
    midi.addEvent (juce::MidiMessage::noteOn (1, 42, (juce::uint8) 80), blockSize - 1);
    midi.addEvent (juce::MidiMessage::noteOff (1, 42), blockSize);
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size()), 3);
}
} // namespace

TEST (RealtimeSafety, AudioCallbackAndCommandsNeverAllocateAfterTheFirstBlock)
{
    FakePlayHead host;
    host.position = juce::AudioPlayHead::PositionInfo {};
    host.position->setBpm (128.0);
    host.position->setPpqPosition (0.0);
    host.position->setIsPlaying (true);

    RombelProcessor p;
    p.setPlayHead (&host);
    // Only one block size is ever used, so the engine's buffers are sized once here.
    p.prepareToPlay (44100.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    // This first block runs uncounted, so one-time work during it is not charged to the test.
    p.processBlock (buffer, midi);

    // Tempo 90, both flags on, and events for instruments 0 and 1 at ticks 0 and 192.
    const auto goodPattern = makeState (makePattern ({ 90, 3, { { 0, 0, 127 }, { 192, 1, 100 } } }), 0.8f);
    // Four bytes that cannot be a blob, so this restore takes the rejection path.
    const auto rejectedPattern = makeState (Bytes { 'n', 'o', 'p', 'e' }, 0.8f);
    int64_t allocations = 0;
    uint32_t lastMask = 0;

    for (int block = 0; block < 400; ++block)
    {
        // Host-side work, which may allocate: state calls and filling the MIDI buffer.
        if (block % 50 == 10)
            restore (p, goodPattern);
        if (block % 50 == 30)
            restore (p, rejectedPattern);
        // From block 100 the host reports the transport stopped, so both playing and stopped
        // blocks are counted.
        if (block == 100)
            host.position->setIsPlaying (false);

        fillMidi (midi, block);

        {
            const heap::ScopedCount count;

            // Every block edits the loop, so every block re-serialises the pattern.
            p.pushMessage (Message::toggleStep (block % 10, (block * 7) % 32));
            p.pushMessage (Message::hit (block % 10, 100));
            if (block % 40 == 0)
                p.pushMessage (Message::toggleRecord());
            if (block % 60 == 0)
                p.pushMessage (Message::setBpm (60 + block % 100));

            p.processBlock (buffer, midi);
            allocations += count.allocations();
        }

        // Read after every block, so after the loop it holds row 9's mask from block 399.
        lastMask = (uint32_t) p.getSnapshot().uiStepMask[(size_t) (block % 10)].load();
    }

    EXPECT_EQ (allocations, 0);

    // The counted blocks did the work the test meant them to do.
    const auto saved = decodeEnginePattern (savedPatternOf (p));
    ASSERT_TRUE (saved.has_value());
    EXPECT_EQ (patternView (*saved), snapshotView (p));
    EXPECT_EQ (stepMasksOf (*saved)[9], lastMask);
}

TEST (RealtimeSafety, BlocksWithoutAnEngineNeverAllocate)
{
    // Without prepareToPlay there is no engine, yet queued messages and blocks still pass through
    // the whole counted loop.
    RombelProcessor p;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    fillMidi (midi, 0);

    const heap::ScopedCount count;
    for (int i = 0; i < 10; ++i)
    {
        p.pushMessage (Message::hit (0, 100));
        p.processBlock (buffer, midi);
    }

    EXPECT_EQ (count.allocations(), 0);
}

// A host's wrapper sets an automated parameter on its audio thread; the
// processor hears of it there, and must not allocate for it either.
TEST (RealtimeSafety, VolumeAutomatedOnTheAudioThreadNeverAllocates)
{
    RombelProcessor p;
    p.prepareToPlay (44100.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    auto* volume = p.parameters.getParameter ("volume");
    const auto version = p.getStateVersion();
    const heap::ScopedCount count;

    for (int block = 0; block < 50; ++block)
    {
        // Values 0.0 to 0.9 repeat every ten blocks, so each block sees a different value from the
        // one before.
        const auto value = (float) (block % 10) / 10.0f;
        volume->setValue (value);
        // The change notice is sent on this thread, so any listener work it triggers inside the
        // processor falls within the count.
        volume->sendValueChangedMessageToListeners (value);
        p.processBlock (buffer, midi);
    }

    EXPECT_EQ (count.allocations(), 0);
    EXPECT_NE (p.getStateVersion(), version) << "the automation was seen";
}

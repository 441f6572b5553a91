/*
 * Tests the processor's command queue, which carries messages from the window to the audio thread.
 * Pushed commands wait until an engine exists and then drain in push order at the start of the
 * next block. Commands past the queue's room are dropped, unknown kinds are removed without
 * effect, and queued commands run before the host tempo and the block's MIDI are applied.
 */
#include "ProcessorTestUtils.h"

using namespace rombel_test;

namespace
{
// Adds up every per-instrument hit counter in the snapshot, so a test can check for no hits or for
// all hits without naming instruments.
int totalHits (const RombelProcessor& p)
{
    int total = 0;
    for (const auto& count : p.getSnapshot().uiHitCount)
        total += count.load();
    return total;
}
} // namespace

// The 255 commands fill the queue exactly. The third tempo change is dropped, and the final tempo
// of 90 rather than 150 shows that the commands are applied in the order they were pushed.
TEST (CommandQueue, CommandsSentBeforeAudioStartsWaitAndAreAppliedInOrderWithTheOverflowDropped)
{
    RombelProcessor p;

    // 253 pad hits, then two tempo changes whose order decides the tempo: 255 in all.
    for (int i = 0; i < 253; ++i)
        p.pushMessage (Message::hit (i % 10, 100));

    p.pushMessage (Message::setBpm (150));
    p.pushMessage (Message::setBpm (90));
    p.pushMessage (Message::setBpm (200)); // the queue is full: dropped

    // Without an engine the blocks are silent and the queue keeps waiting.
    for (int block = 0; block < 3; ++block)
    {
        // With no engine prepared, each block is silent and leaves the queue untouched, so no
        // command is lost before audio starts.
        const auto out = runBlock (p, 64);
        EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
    }

    p.prepareToPlay (8000.0, 64);
    // Preparing the engine applies nothing by itself: the tempo is still 100 and no hit is counted
    // until a block drains the queue.
    EXPECT_EQ (p.getSnapshot().uiBpm.load(), 100);
    EXPECT_EQ (totalHits (p), 0);

    runBlock (p, 64);
    EXPECT_EQ (p.getSnapshot().uiBpm.load(), 90);
    EXPECT_EQ (totalHits (p), 253);

    for (int instrument = 0; instrument < 10; ++instrument)
        EXPECT_EQ (p.getSnapshot().uiHitCount[(size_t) instrument].load(), instrument < 3 ? 26 : 25) << instrument;

    // The queue is empty again and takes a full load once more.
    for (int i = 0; i < 255; ++i)
        p.pushMessage (Message::hit (0, 100));

    runBlock (p, 64);
    // Instrument 0 already had 26 hits, so all 255 new ones arrived. A queue that still held
    // anything would have dropped some.
    EXPECT_EQ (p.getSnapshot().uiHitCount[0].load(), 26 + 255);
}

TEST (CommandQueue, UnknownCommandsAreTakenOutAndChangeNothing)
{
    RombelProcessor p;
    p.prepareToPlay (8000.0, 64);
    p.pushMessage (Message::toggleStep (2, 5));
    runBlock (p, 64);

    const auto patternBefore = savedPatternOf (p);
    const auto viewBefore = snapshotView (p);

    // Types run from the first value after SetSong up to 255 by i % (256 - firstUnknown), so every
    // unknown byte value is tried, with varied arguments.
    const int firstUnknown = Message::SetSong + 1;
    for (int i = 0; i < 200; ++i)
        p.pushMessage (rawMessage (firstUnknown + i % (256 - firstUnknown), i, -i));

    runBlock (p, 64);
    EXPECT_EQ (savedPatternOf (p), patternBefore);
    EXPECT_EQ (snapshotView (p), viewBefore);
    // None of the unknown commands started the transport.
    EXPECT_EQ (p.getSnapshot().uiPlaying.load(), 0);

    // Had they stayed in the queue, there would be no room for the last one.
    for (int i = 0; i < 200; ++i)
        p.pushMessage (rawMessage (255, 1, 1));

    p.pushMessage (Message::setBpm (123));
    runBlock (p, 64);
    EXPECT_EQ (p.getSnapshot().uiBpm.load(), 123);
}

// The host reports 120 BPM, while the queue holds a tempo of 200 and a record toggle, and the
// block's MIDI carries a kick at sample 0. The expected order is commands first, then the host
// tempo, then the MIDI notes.
TEST (CommandQueue, WaitingCommandsRunBeforeTheHostTempoAndTheBlocksMidi)
{
    FakePlayHead host;
    host.position = juce::AudioPlayHead::PositionInfo {};
    host.position->setBpm (120.0);

    RombelProcessor p;
    p.setPlayHead (&host);
    p.prepareToPlay (8000.0, 64);

    p.pushMessage (Message::setBpm (200));
    p.pushMessage (Message::toggleRecord());

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), 0);
    runBlock (p, 64, 2, midi);

    EXPECT_EQ (p.getSnapshot().uiBpm.load(), 120) << "the host tempo must win over a command of the same block";
    EXPECT_EQ (p.getSnapshot().uiRecording.load(), 1);
    EXPECT_EQ (p.getSnapshot().uiEventCount.load(), 1) << "the note must be recorded by the armed transport";
    // The kick was recorded on instrument 0, step 0, which is only possible because the queued
    // toggleRecord was applied before the note.
    EXPECT_EQ (p.getSnapshot().uiStepMask[0].load(), 1);
}

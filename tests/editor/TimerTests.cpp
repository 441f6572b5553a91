/*
 * Tests two timer-driven editor behaviours: a clear button that must be held for 600 ms before it
 * clears the pattern, and pads that light for 120 ms when their instrument sounds. Each test
 * builds an EditorHarness, drives the processor with messages and rendered blocks, and moves fake
 * time forward through the harness timer or single ticks. The results are read back in two ways:
 * the processor snapshot's event, recording and playing values, and the pads that the painted
 * image shows lit. A pad lights on a press, on a key, or when the timer sees that instrument's
 * counter change.
 */
#include "EditorHarness.h"

using namespace rombel_test;

namespace
{
// Which pads the screen shows lit (the pressed look: face lighter and lower).
std::array<bool, 10> litPads (const EditorHarness& h)
{
    // Paints once and samples each pad's face 50 px below its top edge at the horizontal centre.
    // The match is exact: a pad counts as lit only when that pixel is its instrument colour mixed
    // 60% toward white.
    const auto image = h.paint();
    const auto l = h.layout();
    std::array<bool, 10> lit {};

    for (int i = 0; i < 10; ++i)
    {
        const auto r = l.pads[(size_t) i];
        const auto face = image.getPixelAt (r.getCentreX(), r.getY() + 50);
        lit[(size_t) i] = face == instrumentColour (i).interpolatedWith (white, 0.6f);
    }

    return lit;
}

// Builds the expected lit pattern, with instrument indices taken as 0 to 9; an empty list means
// every pad is unlit.
std::array<bool, 10> only (std::initializer_list<int> instruments)
{
    std::array<bool, 10> lit {};

    for (int i : instruments)
        lit[(size_t) i] = true;

    return lit;
}

// A note-on on MIDI channel 10 at velocity 100 and sample offset 0; note 38 lights pad 1 in the
// tests below.
juce::MidiBuffer noteOn (int note)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) 100), 0);
    return midi;
}

// Sets one step on each of instruments 0, 1 and 2, at steps 0, 4 and 8, so the snapshot's event
// count goes from 0 to 3.
void addThreeSteps (RombelProcessor& p)
{
    pushAndRender (p, { Message::toggleStep (0, 0), Message::toggleStep (1, 4),
                        Message::toggleStep (2, 8) });
}

// The clear button's position in the harness's component coordinates.
const juce::Point<int> clearButton { 300, 112 };
} // namespace

TEST (HoldToClear, ReleasingAfter300MsClearsNothing)
{
    EditorHarness h;
    addThreeSteps (h.processor);

    h.press (clearButton);
    h.runTimerFor (300.0);
    h.release (clearButton);
    // A further 2000 ms of timer after the release shows that the 300 ms hold was discarded, not
    // just paused.
    h.runTimerFor (2000.0);
    render (h.processor, blockSize);

    EXPECT_EQ (h.processor.getSnapshot().uiEventCount.load(), 3);
}

TEST (HoldToClear, HoldingTwoSecondsClearsExactlyOnce)
{
    EditorHarness h;
    addThreeSteps (h.processor);

    h.press (clearButton);
    h.runTimerFor (575.0);
    render (h.processor, blockSize);
    // The threshold lies between 575 and 600 ms of holding.
    EXPECT_EQ (h.processor.getSnapshot().uiEventCount.load(), 3) << "not yet at 575 ms";

    h.runTimerFor (25.0);
    render (h.processor, blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiEventCount.load(), 0) << "cleared at 600 ms";

    // New steps made while the button is still held stay.
    addThreeSteps (h.processor);

    // Fourteen 100 ms runs extend the same hold to 2000 ms without clearing the steps added after
    // the first clear.
    for (int i = 0; i < 14; ++i)
    {
        h.runTimerFor (100.0);
        render (h.processor, blockSize);
    }

    EXPECT_EQ (h.processor.getSnapshot().uiEventCount.load(), 3);
    h.release (clearButton);
}

TEST (HoldToClear, OnlyAReleaseEndsAHold)
{
    EditorHarness h;
    addThreeSteps (h.processor);

    // A press elsewhere while held does not end the hold; neither does leaving the button.
    h.press (clearButton);
    h.runTimerFor (300.0);
    // The second 300 ms brings the unbroken hold to 600 ms, so the clear still happens.
    h.press ({ 60, 50 });
    h.runTimerFor (300.0);
    render (h.processor, blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiEventCount.load(), 0);
}

TEST (HoldToClear, EveryNewPressStartsANewHold)
{
    EditorHarness h;

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        addThreeSteps (h.processor);
        ASSERT_EQ (h.processor.getSnapshot().uiEventCount.load(), 3);

        h.press (clearButton);
        // 625 ms is past the 600 ms threshold. Each round's release followed by a new press must
        // restart the countdown, or the rounds after the first would fail.
        h.runTimerFor (625.0);
        render (h.processor, blockSize);
        EXPECT_EQ (h.processor.getSnapshot().uiEventCount.load(), 0);
        h.release (clearButton);
    }
}

TEST (HoldToClear, WorksWhileRecordingAndKeepsTheTransportRunning)
{
    EditorHarness h;
    addThreeSteps (h.processor);
    pushAndRender (h.processor, { Message::toggleRecord() });

    h.press (clearButton);
    h.runTimerFor (600.0);
    render (h.processor, blockSize);

    // Together these expectations show that clearing turns recording off while the transport keeps
    // playing.
    EXPECT_EQ (h.processor.getSnapshot().uiEventCount.load(), 0);
    EXPECT_EQ (h.processor.getSnapshot().uiRecording.load(), 0);
    EXPECT_EQ (h.processor.getSnapshot().uiPlaying.load(), 1);
}

TEST (PadFlash, AnInstrumentThatSoundsLightsItsPadFor120Ms)
{
    EditorHarness h;
    EXPECT_EQ (litPads (h), only ({}));

    render (h.processor, blockSize, noteOn (38)); // SNARE from MIDI
    // Rendering only moves the engine's counter forward; a pad lights on the editor timer's next
    // tick.
    EXPECT_EQ (litPads (h), only ({})) << "nothing until the timer sees the counter";

    h.tick();
    const double seenAt = fakeNowMs;
    EXPECT_EQ (litPads (h), only ({ 1 }));

    // The lit window runs from the tick that saw the change up to but not including 120 ms later:
    // lit at 119 ms, unlit at 120 ms.
    fakeNowMs = seenAt + 119.0;
    h.tick();
    EXPECT_EQ (litPads (h), only ({ 1 }));

    fakeNowMs = seenAt + 120.0;
    h.tick();
    EXPECT_EQ (litPads (h), only ({}));

    h.tick();
    EXPECT_EQ (litPads (h), only ({})) << "an unchanged counter does not light it again";
}

TEST (PadFlash, PressesAndKeysLightThePadAtOnce)
{
    EditorHarness h;

    h.press (h.layout().pads[7].getCentre());
    // key returns true when the editor handles the key. The pad and the key both light at once,
    // with no tick needed.
    EXPECT_TRUE (h.key ('L', 'l'));
    EXPECT_EQ (litPads (h), only ({ 7, 8 }));

    fakeNowMs += 120.0;
    h.tick();
    EXPECT_EQ (litPads (h), only ({}));
}

TEST (PadFlash, ThePressAndTheCounterChangeBothCount)
{
    EditorHarness h;
    const double pressedAt = fakeNowMs;
    h.press (h.layout().pads[0].getCentre());
    render (h.processor, blockSize);

    // The counter change is seen 25 ms later and restarts the 120 ms from then.
    h.runTimerFor (25.0);
    // The press lights the pad at 0 ms; the counter change seen at 25 ms moves the end to 145 ms,
    // so it is still lit at 140 ms.
    fakeNowMs = pressedAt + 140.0;
    h.tick();
    EXPECT_EQ (litPads (h), only ({ 0 }));
    fakeNowMs = pressedAt + 145.0;
    h.tick();
    EXPECT_EQ (litPads (h), only ({}));
}

TEST (PadFlash, LoopPlaybackLightsThePadsOfItsSteps)
{
    EditorHarness h;
    pushAndRender (h.processor, { Message::toggleStep (3, 2) });
    h.tick();
    fakeNowMs += 200.0;
    h.tick();
    ASSERT_EQ (litPads (h), only ({}));

    // Step 2 comes 48 ticks after the start: 14400 samples at 100 BPM, 48 kHz.
    pushAndRender (h.processor, { Message::togglePlay() }, 14000);
    // After 14000 samples step 2 has not yet played; the 1000 more samples rendered below pass
    // sample 14400.
    h.tick();
    EXPECT_EQ (litPads (h), only ({}));

    render (h.processor, 1000);
    h.tick();
    EXPECT_EQ (litPads (h), only ({ 3 }));
}

TEST (PadFlash, ANewEditorLightsThePadsWhoseCountersAreNotZeroOnce)
{
    EditorHarness h;
    pushAndRender (h.processor, { Message::hit (0, 100), Message::hit (3, 100),
                                  Message::hit (3, 100) });

    h.closeEditor();
    h.openEditor();
    EXPECT_EQ (litPads (h), only ({})) << "a new editor starts with every pad unlit";

    // The first tick of a new editor treats nonzero counters as changes: instrument 3 was hit
    // twice but lights once, like instrument 0.
    h.tick();
    EXPECT_EQ (litPads (h), only ({ 0, 3 }));

    h.runTimerFor (125.0);
    EXPECT_EQ (litPads (h), only ({}));
}

TEST (PadFlash, ReCreatingTheEngineLightsThePadsThatHadSoundedOnce)
{
    EditorHarness h;
    pushAndRender (h.processor, { Message::hit (4, 100), Message::hit (9, 100) });
    h.runTimerFor (200.0);
    ASSERT_EQ (litPads (h), only ({}));

    // Counters drop from their last seen values back to 0, and the timer treats that drop as a
    // change too, so pads 4 and 9 light again.
    h.processor.prepareToPlay (44100.0, blockSize); // new sample rate: counters start again at 0
    h.tick();
    EXPECT_EQ (litPads (h), only ({ 4, 9 }));

    h.runTimerFor (200.0);
    EXPECT_EQ (litPads (h), only ({}));
}

/*
 * Checks groove editing through the editor: the status line's swing and count-in text, step-grid
 * clicks and their velocities, the Sound face's groove row, velocity drags on lit cells, and the
 * undo keys. Each test drives an EditorHarness with presses, drags, wheel turns and keys, then
 * renders a block so the processor takes the queued commands before anything is read back. The
 * loop is checked by loading the processor's pattern into a separate engine (eventsOf), so a test
 * sees the saved form of the loop rather than the editor's display.
 */
#include "EditorHarness.h"

using namespace rombel_test;

namespace
{
// The loop's events as (tick, instrument, velocity), read back by an engine.
std::vector<std::array<int, 3>> eventsOf (RombelProcessor& p)
{
    // Loads the saved pattern into a fresh engine at 44100 Hz and lists every event it holds, in
    // the engine's own order.
    const auto pattern = p.getPattern();
    std::vector<std::array<int, 3>> events;
    auto* engine = rb_create (44100.0);
    // If the pattern fails to load, the list comes back empty, the same as an empty loop.
    if (rb_load (engine, pattern.data(), pattern.size()))
        for (int i = 0; i < rb_event_count (engine); ++i)
        {
            std::array<int, 3> e {};
            rb_event_at (engine, i, &e[0], &e[1], &e[2]);
            events.push_back (e);
        }
    // The engine is destroyed whether or not the load succeeded.
    rb_destroy (engine);
    return events;
}

TEST (GrooveStatus, TheStatusLineTellsTheSwingAndCountsTheCountInDown)
{
    // One expected status line for a given transport, count-in and swing state; the hit count is
    // fixed at 3 for every case.
    struct Case
    {
        const char* what;
        bool recording, playing;
        int countingIn;
        float swing;
        bool hostSynced;
        const char* text;
    };
    // Swing 50 adds no swing part, whole values print without decimals, and 66.666 prints as 66.7;
    // a count-in replaces the play text and counts down to 1.
    const Case cases[] = {
        { "straight: as always", false, true, 0, 50.0f, false, "Playing (3 hits)" },
        { "swung", false, true, 0, 58.0f, false, "Playing (3 hits)  |  Swing 58 %" },
        { "swung, a fraction", false, false, 0, 66.666f, false, "3 hits in the loop  |  Swing 66.7 %" },
        { "swung under a host", false, true, 0, 75.0f, true, "Synced to the host tempo  |  Playing (3 hits)  |  Swing 75 %" },
        { "counting in", false, false, 4, 50.0f, false, "Count-in: 4 - Rec or Space cancels" },
        { "the last beat of the count-in", false, false, 1, 62.0f, false, "Count-in: 1 - Rec or Space cancels  |  Swing 62 %" },
        { "recording after it", true, true, 0, 50.0f, false, "Recording - your hits are added to the loop (3)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (statusText (c.recording, c.playing, 3, c.hostSynced, true, {}, c.countingIn, c.swing), juce::String (c.text))
            << c.what;
}

TEST (GrooveGrid, AClickAddsTheNormalStepVelocityShiftAnAccentAndALitCellGoesOff)
{
    struct Case
    {
        const char* what;
        int normal;
        juce::ModifierKeys mods;
        int expected; // the KICK's velocity on step 16 after the press
    };
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    // Shift gives 127 whatever the normal velocity is, so the Shift case only differs from the
    // plain one at a normal velocity below 127.
    const Case cases[] = {
        { "a click at the default 127", 127, left, 127 },
        { "a click at a normal velocity of 100", 100, left, 100 },
        { "Shift-click: an accent", 100, shift, 127 },
        { "a click at 1", 1, left, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorHarness h;
        auto groove = h.processor.getGroove();
        groove.stepVelocity = c.normal;
        h.processor.setGroove (groove);
        // (520, 430) is KICK's step 16 on the default layout.
        h.press ({ 520, 430 }, c.mods);
        h.release ({ 520, 430 });
        // The press only queues a command; the block lets the processor apply it before the
        // pattern is read.
        render (h.processor, blockSize);
        h.tick();
        // Step 16 lands at tick 384, 24 ticks a step (step 17 is at 408 below); instrument 0 is
        // KICK.
        EXPECT_EQ (eventsOf (h.processor), (std::vector<std::array<int, 3>> { { 384, 0, c.expected } }));

        // The lit cell goes off, whatever the velocity.
        h.press ({ 520, 430 }, left);
        // A second click on the same cell removes the hit, leaving no events at all.
        h.release ({ 520, 430 });
        render (h.processor, blockSize);
        EXPECT_TRUE (eventsOf (h.processor).empty());
    }
}

// The Sound face's groove row: values dragged, stepped, reset; the count-in switched.
TEST (GrooveRow, TheSoundFaceSetsSwingHumanizeCountInAndTheNormalStepVelocity)
{
    EditorHarness h;
    h.editor->setFace (Face::sound);
    h.tick();
    const auto& l = h.layout();
    // The row's controls come in this order: swing, humanize, count-in, normal step velocity.
    const auto swing = l.grooveControls[0].getCentre(), humanize = l.grooveControls[1].getCentre(),
               countIn = l.grooveControls[2].getCentre(), velocity = l.grooveControls[3].getCentre();

    h.press (swing);
    h.dragTo (swing.translated (0, -40)); // a quarter percent a pixel
    h.release (swing.translated (0, -40));
    // 40 pixels up at a quarter percent each is 10, added to the default 50.
    EXPECT_FLOAT_EQ (h.processor.getGroove().swing, 60.0f);
    h.wheel (swing, 1.0f);
    EXPECT_FLOAT_EQ (h.processor.getGroove().swing, 61.0f);
    // Shift turns the wheel's step from 1 to a tenth, so 61 goes to 60.9.
    h.wheel (swing, -1.0f, juce::ModifierKeys::shiftModifier);
    EXPECT_FLOAT_EQ (h.processor.getGroove().swing, 60.9f);
    h.tick();
    // A double-click returns swing to its default of 50.
    h.doubleClick (swing);
    EXPECT_FLOAT_EQ (h.processor.getGroove().swing, 50.0f);

    h.press (humanize);
    h.dragTo (humanize.translated (0, -500)); // clamped at the top
    h.release (humanize.translated (0, -500));
    EXPECT_FLOAT_EQ (h.processor.getGroove().humanize, 100.0f);

    h.press (countIn);
    h.release (countIn);
    EXPECT_TRUE (h.processor.getGroove().countIn);
    // A right-button press on the count-in switches it back off.
    h.press (countIn, juce::ModifierKeys::rightButtonModifier);
    h.release (countIn);
    EXPECT_FALSE (h.processor.getGroove().countIn);

    h.press (velocity);
    h.dragTo (velocity.translated (0, 54)); // half a step a pixel, down
    h.release (velocity.translated (0, 54));
    // 54 pixels down at half a step each is 27 below the default 127.
    EXPECT_EQ (h.processor.getGroove().stepVelocity, 100);
    h.wheel (velocity, -1.0f);
    EXPECT_EQ (h.processor.getGroove().stepVelocity, 99);
}

TEST (GrooveGrid, OnTheSoundFaceALitStepIsDraggedToItsVelocityAndARightDragDrawsThem)
{
    EditorHarness h;
    h.editor->setFace (Face::sound);
    const auto kick16 = juce::Point<int> (520, 430), kick17 = h.layout().stepCell (0, 17).getCentre();
    // Both cells are switched on at the default 127 before any dragging.
    for (auto cell : { kick16, kick17 })
    {
        h.press (cell);
        h.release (cell);
    }
    render (h.processor, blockSize);
    h.tick();

    // Dragged down 42 pixels, a step a pixel: 127 - 42.
    h.press (kick16);
    h.dragTo (kick16.translated (0, 20));
    h.dragTo (kick16.translated (0, 42));
    // Rendered and painted while the button is still down, so the display already shows the new
    // velocity before the release.
    render (h.processor, blockSize);
    h.tick();
    EXPECT_TRUE (h.paint().getPixelAt (kick16.x, h.layout().stepCell (0, 16).getY() + 1) != h.paint().getPixelAt (kick17.x, h.layout().stepCell (0, 17).getY() + 1))
        << "the softer hit's cell is only partly filled";
    h.release (kick16.translated (0, 42));
    render (h.processor, blockSize);
    EXPECT_EQ (eventsOf (h.processor), (std::vector<std::array<int, 3>> { { 384, 0, 85 }, { 408, 0, 127 } }));

    // A right-drag across the row: the bottom of a cell is 1, its top 127.
    const auto cell17 = h.layout().stepCell (0, 17), cell16 = h.layout().stepCell (0, 16);
    // The press at the bottom of step 17 sets it to 1; dragging up to the top of step 16 sets that
    // one to 127.
    h.press ({ cell17.getCentreX(), cell17.getBottom() - 1 }, juce::ModifierKeys::rightButtonModifier);
    h.dragTo ({ cell16.getCentreX(), cell16.getY() }, juce::ModifierKeys::rightButtonModifier);
    h.release ({ cell16.getCentreX(), cell16.getY() });
    render (h.processor, blockSize);
    EXPECT_EQ (eventsOf (h.processor), (std::vector<std::array<int, 3>> { { 384, 0, 127 }, { 408, 0, 1 } }));

    // A press and release without a drag switches the step off, as on the Pads face.
    h.press (kick16);
    h.release (kick16);
    render (h.processor, blockSize);
    // Step 17 keeps the 1 it got from the right-drag.
    EXPECT_EQ (eventsOf (h.processor), (std::vector<std::array<int, 3>> { { 408, 0, 1 } }));
}

TEST (UndoKeys, CtrlZUndoesAGridClickAndCtrlShiftZOrCtrlYRedoesIt)
{
    EditorHarness h;
    render (h.processor, blockSize);
    h.tick();
    h.press ({ 520, 430 });
    h.release ({ 520, 430 });
    render (h.processor, blockSize);
    h.tick();
    ASSERT_EQ (eventsOf (h.processor).size(), 1u);
    // The undo name counts steps from 1, so step 16 shows as 17.
    EXPECT_EQ (h.processor.getHistory().undoName(), "Undo step KICK 17");

    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    const auto ctrlShift = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);
    struct Case
    {
        const char* what;
        int keyCode;
        juce::ModifierKeys mods;
        size_t events;
    };
    // The cases run in order, each on the state the previous one left: undo, redo, undo again,
    // then redo with Ctrl+Y.
    for (const auto& c : { Case { "Ctrl+Z", 'Z', ctrl, 0 }, Case { "Ctrl+Shift+Z", 'Z', ctrlShift, 1 },
                           Case { "Ctrl+Z again", 'Z', ctrl, 0 }, Case { "Ctrl+Y", 'Y', ctrl, 1 } })
    {
        // key returns whether the editor used the keystroke.
        EXPECT_TRUE (h.key (c.keyCode, 0, c.mods)) << c.what;
        render (h.processor, blockSize);
        h.tick();
        EXPECT_EQ (eventsOf (h.processor).size(), c.events) << c.what;
    }
    // Without Ctrl, Z is neither an undo key nor a pad key, so the editor leaves it unused.
    EXPECT_FALSE (h.key ('Z', 'z')) << "Z alone is no undo";
}
} // namespace

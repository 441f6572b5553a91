/*
 * Tests of the editor window and of EditorLayout. Each window test builds an editor through
 * EditorHarness and reads its layout from `h.layout()`. The layout tests check the default-size
 * rectangles, pad order, step-cell geometry through the static `EditorLayout::stepCellIn`,
 * rounding on halves, very small windows, and how a larger window stretches. Tests that call
 * `setSize` and then read `h.layout()` again expect the layout to be recomputed from the editor's
 * current size.
 */
#include "EditorHarness.h"

using namespace rombel_test;
using Rect = juce::Rectangle<int>;

// The 25 ms timer period is read through RombelEditorProbe, because the editor's timer is not
// reachable from its public interface.
TEST (EditorWindow, OpensAt960By640WithKeyboardFocusAndA25MsRefresh)
{
    EditorHarness h;

    EXPECT_EQ (h.editor->getWidth(), 960);
    EXPECT_EQ (h.editor->getHeight(), 640);
    EXPECT_FALSE (h.editor->isResizable());
    EXPECT_TRUE (h.editor->getWantsKeyboardFocus());
    EXPECT_TRUE (RombelEditorProbe::timerRunsEvery25Ms (*h.editor));
}

TEST (EditorWindow, IsBuiltFromPartsThatEachCoverTheRectanglesTheyDraw)
{
    EditorHarness h;
    const auto& l = h.layout();

    // Title, face switcher, status line, five buttons, tempo box, loop bar, ten pads, ten drum strips (the
    // Sound face's, hidden), meter, grid, the groove row (the Sound face's, hidden), the song panel (the Song
    // face's, hidden), volume slider, drop frame.
    EXPECT_EQ (h.editor->getNumChildComponents(), 36);
    // The count covers direct children only. Each visible or hidden face part counts once, so the
    // hidden Sound and Song parts are included.
    EXPECT_TRUE (h.editor->isOpaque()) << "what lies behind it never needs painting";

    // A rectangle passes only when one child's bounds contain it entirely. A rectangle split
    // across two children fails, even if together they cover it.
    auto coveredByAPart = [&] (Rect r)
    {
        for (auto* part : h.editor->getChildren())
            if (part->getBounds().contains (r))
                return true;

        return false;
    };

    for (const auto r : { l.makerName, l.productName, l.title, l.status, l.playButton, l.recButton, l.clearButton,
                          l.clickButton, l.quantizeButton, l.tempoBox, l.loopBar, l.loopBarGrip, l.loopBarHint, l.meter,
                          l.stepGrid, l.dropFrame })
        EXPECT_TRUE (coveredByAPart (r)) << r.toString();

    for (const auto& pad : l.pads)
        EXPECT_TRUE (coveredByAPart (pad)) << pad.toString();

    EXPECT_EQ (RombelEditorProbe::volumeSlider (*h.editor).getBounds(), l.volumeSlider);
    // Both centres must resolve to the same component, so the "-" and "+" areas are not separate
    // child components.
    EXPECT_EQ (h.editor->getComponentAt (l.tempoDownButton.getCentre()), h.editor->getComponentAt (l.tempoUpButton.getCentre()))
        << "the tempo box takes its own presses";
}

TEST (EditorWindow, VolumeSliderFollowsTheVolumeParameterBothWays)
{
    EditorHarness h;
    auto& slider = RombelEditorProbe::volumeSlider (*h.editor);
    auto* volume = h.processor.parameters.getParameter ("volume");
    // getParameter returns null for an unknown ID. The ASSERT stops the test before `volume` is
    // dereferenced below.
    ASSERT_NE (volume, nullptr);

    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_DOUBLE_EQ (slider.getMinimum(), 0.0);
    EXPECT_NEAR (slider.getMaximum(), 1.4, 1e-6);
    EXPECT_DOUBLE_EQ (slider.getValue(), 1.0);

    // A synchronous notification makes the slider's change reach the parameter within this call,
    // so the load on the next line already sees 0.5.
    slider.setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (h.processor.parameters.getRawParameterValue ("volume")->load(), 0.5f);

    // setValueNotifyingHost takes a normalised 0..1 value, so the real value 1.2 is converted
    // first. The slider then reports it in its own 0..1.4 range.
    volume->setValueNotifyingHost (volume->convertTo0to1 (1.2f));
    EXPECT_NEAR (slider.getValue(), 1.2, 1e-6);
}

TEST (EditorLayout, DefaultSizePlacesEveryControlWhereTheDesignHasIt)
{
    EditorHarness h;
    const auto l = h.layout();

    // The transport buttons are laid out left to right with 10-pixel gaps. Play ends at 24 + 96 =
    // 120, so Rec starts at 130. The following gaps give 236, 376, 562 and 668.
    EXPECT_EQ (l.playButton, Rect (24, 88, 96, 48));
    EXPECT_EQ (l.recButton, Rect (130, 88, 96, 48));
    EXPECT_EQ (l.clearButton, Rect (236, 88, 130, 48));
    EXPECT_EQ (l.tempoBox, Rect (376, 88, 176, 48));
    // The tempo buttons sit 4 pixels inside the 48-high box, which makes them 40 high.
    EXPECT_EQ (l.tempoDownButton, Rect (380, 92, 32, 40));
    EXPECT_EQ (l.tempoUpButton, Rect (470, 92, 32, 40));
    EXPECT_EQ (l.clickButton, Rect (562, 88, 96, 48));
    EXPECT_EQ (l.quantizeButton, Rect (668, 88, 120, 48));
    // The slider, loop bar and meter all end at x = 936, which is 960 - 24, the same margin as the
    // left side.
    EXPECT_EQ (l.volumeSlider, Rect (816, 96, 120, 32));
    EXPECT_EQ (l.loopBar, Rect (24, 148, 912, 6));
    EXPECT_EQ (l.meter, Rect (924, 166, 12, 196));
    EXPECT_EQ (l.sequenceArea, Rect (24, 380, 912, 236));
    EXPECT_EQ (l.stepGrid, Rect (108, 424, 814, 178));

    // The title's menu, the loop bar's grip 8 pixels above and below it and its hint, the drop frame.
    EXPECT_EQ (l.title, Rect (22, 20, 300, 58));
    // The grip spans 140..162: the 6-pixel bar at 148 plus 8 pixels above and below it.
    EXPECT_EQ (l.loopBarGrip, Rect (24, 140, 912, 22));
    EXPECT_EQ (l.loopBarHint, Rect (24, 131, 912, 14));
    EXPECT_EQ (l.dropFrame, Rect (4, 4, 952, 632));
}

TEST (EditorLayout, PadsSitInHomeRowOrderButAreStoredByInstrument)
{
    EditorHarness h;
    const auto l = h.layout();

    // Instrument index -> (column, row) on screen.
    const std::array<std::pair<int, int>, 10> place { { { 0, 0 }, { 1, 0 }, { 3, 0 }, { 4, 0 }, { 0, 1 },
                                                        { 1, 1 }, { 2, 1 }, { 2, 0 }, { 3, 1 }, { 4, 1 } } };
    const int columnX[] = { 24, 204, 384, 564, 744 };
    const int rowY[] = { 166, 270 };

    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE ("instrument " + std::to_string (i));
        const auto [column, row] = place[(size_t) i];
        EXPECT_EQ (l.pads[(size_t) i], Rect (columnX[column], rowY[row], 168, 92));
    }

    // Instrument 7 is placed at column 2 of row 0. This is why the pads array is not in screen
    // order.
    EXPECT_EQ (l.pads[7].getX(), 384) << "CLAP is the third pad of the top row";
    EXPECT_EQ (l.pads[2].getX(), 564) << "CL HAT is the fourth";
}

TEST (EditorLayout, StepCellsAre22By15WithAGapBetweenTheBars)
{
    // This is the default layout's stepGrid, so the numbers below are the on-screen cells.
    const Rect grid (108, 424, 814, 178);

    for (int row = 0; row < 10; ++row)
    {
        for (int step = 0; step < 32; ++step)
        {
            const auto cell = EditorLayout::stepCellIn (grid, row, step);
            ASSERT_EQ (cell.getWidth(), 22) << "row " << row << " step " << step;
            ASSERT_EQ (cell.getHeight(), 15) << "row " << row << " step " << step;
        }
    }

    // The column pitch is (814 - 6) / 32 = 25.25, with a 6-pixel gap after step 15. Step 15 gives
    // 108 + 15 * 25.25 = 486.75 and rounds to 487. Step 31 gives 114 + 31 * 25.25 = 896.75.
    EXPECT_EQ (EditorLayout::stepCellIn (grid, 0, 0).getX(), 108);
    EXPECT_EQ (EditorLayout::stepCellIn (grid, 0, 1).getX(), 133);  // 133.25
    EXPECT_EQ (EditorLayout::stepCellIn (grid, 0, 15).getX(), 487); // 486.75
    EXPECT_EQ (EditorLayout::stepCellIn (grid, 0, 16).getX(), 518); // 108 + 404 + 6
    EXPECT_EQ (EditorLayout::stepCellIn (grid, 0, 31).getX(), 897); // 896.75

    // Row pitch 17.8.
    const int rowY[] = { 424, 442, 460, 477, 495, 513, 531, 549, 566, 584 };

    // Row 3 gives 424 + 3 * 17.8 = 477.4, which rounds down to 477. Row 8 gives 566.4, which
    // becomes 566.
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ (EditorLayout::stepCellIn (grid, row, 7).getY(), rowY[row]) << "row " << row;
}

TEST (EditorLayout, CellPositionsAndSizesRoundHalvesToEven)
{
    // Column pitch (182 - 6) / 32 = 5.5 and row pitch 55 / 10 = 5.5 put the values on halves.
    const Rect grid (0, 0, 182, 55);

    // Banker's rounding: 5.5 goes to 6, 16.5 to 16 and 27.5 to 28. Plain round-half-up would give
    // 17 for row 3.
    EXPECT_EQ (EditorLayout::stepCellIn (grid, 1, 0).getY(), 6);   // 5.5
    EXPECT_EQ (EditorLayout::stepCellIn (grid, 3, 0).getY(), 16);  // 16.5
    EXPECT_EQ (EditorLayout::stepCellIn (grid, 5, 0).getY(), 28);  // 27.5
    EXPECT_EQ (EditorLayout::stepCellIn (grid, 0, 1).getX(), 6);   // 5.5
    EXPECT_EQ (EditorLayout::stepCellIn (grid, 0, 3).getX(), 16);  // 16.5
    EXPECT_EQ (EditorLayout::stepCellIn (grid, 0, 0).getWidth(), 2);  // 2.5
    EXPECT_EQ (EditorLayout::stepCellIn (grid, 0, 0).getHeight(), 2); // 2.5
}

TEST (EditorLayout, SmallWindowsNeverGiveNegativeSizesAndStillPaint)
{
    EditorHarness h;

    // The sizes run from zero through the default height at a narrower width up to a size larger
    // than the default. All of them must give the same set of rectangles.
    for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (40, 30), juce::Point<int> (300, 200),
                             juce::Point<int> (960, 300), juce::Point<int> (1200, 800) })
    {
        SCOPED_TRACE (size.toString().toStdString());
        h.editor->setSize (size.x, size.y);
        const auto& l = h.layout();
        int rectangles = 0;

        // forEachRectangle calls the callback once per named rectangle, so the counter also checks
        // that no rectangle is dropped at small sizes.
        l.forEachRectangle ([&] (const juce::String& name, Rect r)
        {
            EXPECT_GE (r.getWidth(), 0) << name;
            EXPECT_GE (r.getHeight(), 0) << name;
            ++rectangles;
        });

        // 45 of the Pads face; the switcher and its three tabs; a strip, name, mute and solo button and four knobs
        // per drum; the groove row, its hint and its four controls; the Song face's sixteen patterns, its area,
        // two buttons, hint and chain area, and thirty chain slots.
        EXPECT_EQ (rectangles, 45 + 4 + 10 * 8 + 6 + 16 + 5 + 30);

        // Painting is only tried when both sides are non-zero.
        if (size.x > 0 && size.y > 0)
            h.paint();
    }

    // Returning to 960 x 640 must give the default grid back. This shows the layout depends only
    // on the current size, not on earlier small sizes.
    h.editor->setSize (960, 640);
    EXPECT_EQ (h.layout().stepGrid, Rect (108, 424, 814, 178));
}

TEST (EditorLayout, LargerWindowWidensTheGridAndMovesTheSliderRight)
{
    EditorHarness h;
    h.editor->setSize (1200, 800);
    const auto l = h.layout();

    EXPECT_EQ (l.playButton, Rect (24, 88, 96, 48)) << "the transport row does not move";
    // The slider moves right by the extra 240 pixels of width (816 + 240 = 1056). The grid widens
    // by the same amount: 814 + 240 = 1054.
    EXPECT_EQ (l.volumeSlider, Rect (1056, 96, 120, 32));
    EXPECT_EQ (l.meter, Rect (1164, 166, 12, 196));
    EXPECT_EQ (l.pads[0], Rect (24, 166, 216, 92)); // (1152 - 12 - 12 - 48) / 5
    EXPECT_EQ (l.sequenceArea, Rect (24, 380, 1152, 396));
    // The extra 160 pixels of height all go to the sequence area and grid: 178 + 160 = 338.
    EXPECT_EQ (l.stepGrid, Rect (108, 424, 1054, 338));
}

/*
 * Draws the step cells and turns presses into toggle and velocity callbacks. Velocity input exists
 * only while view.showVelocity is set. mouseDown picks one of three paths: a popup-menu click
 * draws a velocity on a lit cell; a left press on a lit cell is held in pressedCell, and then
 * either mouseDrag turns it into a velocity drag or mouseUp switches it off; any other press
 * toggles the cell at once. repaintChange compares the old view with the new one and repaints only
 * the rows and playhead columns that changed, while paintPart skips whatever lies outside the
 * clip.
 */
#include "StepGrid.h"

#include "EditorLook.h"
#include "Instruments.h"

namespace
{
// Empty cells on a beat are a lighter grey.
constexpr int stepsPerBeat = RB_TICKS_PER_QUARTER / RB_TICKS_PER_STEP;
} // namespace

StepGrid::StepGrid (const EditorLayout& layoutToUse) : ViewPart (layoutToUse) {}

juce::Rectangle<int> StepGrid::area() const
{
    // Presses just outside the cells still count.
    static_assert (EditorLayout::hitMargin >= clipMargin);
    // The static_assert keeps this hit area at least as large as the margin that repaints are
    // grown by.
    return layout.stepGrid.expanded (EditorLayout::hitMargin);
}

int StepGrid::velocityAt (juce::Rectangle<int> cell, int y)
{
    // Maps the bottom row of pixels to 1 and the top to 127. For a cell 21 high, height is 20: y =
    // bottom - 1 gives 1, y = top gives 1 + 126 = 127. The jmax guards against dividing by zero,
    // and jlimit clamps points in the hit margin outside the cell.
    const auto height = juce::jmax (1, cell.getHeight() - 1);
    return juce::jlimit (1, 127, 1 + juce::roundToInt (126.0 * (cell.getBottom() - 1 - y) / height));
}

void StepGrid::mouseDown (const juce::MouseEvent& event)
{
    const auto point = editorPoint (event);
    const auto cell = layout.gridCellAt (point);
    // Cleared at every press, so a press that misses the cells cannot switch off a cell held by an
    // earlier press.
    pressedCell.reset();
    draggedVelocity = false;

    if (! cell.has_value())
        return;

    const bool lit = ((view.rowMask[(size_t) cell->row] >> cell->step) & 1u) != 0;

    // The popup check comes first, so on the Sound face a right press never toggles; on an unlit
    // cell it does nothing.
    if (view.showVelocity && event.mods.isPopupMenu())
    {
        if (lit && onVelocityDraw != nullptr)
            onVelocityDraw (cell->row, cell->step, velocityAt (layout.stepCell (cell->row, cell->step), point.y));
        return;
    }

    if (view.showVelocity && lit && event.mods.isLeftButtonDown())
    {
        // Switched off at the release, unless the press becomes a velocity drag.
        pressedCell = cell;
        // pressY stays fixed for the drag threshold, while lastDragY follows each move.
        pressY = lastDragY = event.getPosition().y;
        return;
    }

    if (onToggle != nullptr)
        onToggle (cell->row, cell->step, event.mods.isShiftDown());
}

void StepGrid::mouseDrag (const juce::MouseEvent& event)
{
    // On the Pads face drags do nothing; mouseDown has already toggled the cell.
    if (! view.showVelocity)
        return;

    if (event.mods.isPopupMenu())
    {
        // Across a row: every lit cell the pointer passes over takes the velocity of its height.
        const auto point = editorPoint (event);

        // Unlit cells are skipped, so drawing only changes velocities and never adds hits.
        if (const auto cell = layout.gridCellAt (point))
            if (((view.rowMask[(size_t) cell->row] >> cell->step) & 1u) != 0 && onVelocityDraw != nullptr)
                onVelocityDraw (cell->row, cell->step, velocityAt (layout.stepCell (cell->row, cell->step), point.y));
        return;
    }

    if (! pressedCell.has_value())
        return;

    const auto y = event.getPosition().y;

    // A few pixels of play before a press becomes a drag.
    if (! draggedVelocity && std::abs (y - pressY) < 3)
        return;

    // Once past the threshold, the press stays a drag even if the pointer comes back within 3
    // pixels.
    draggedVelocity = true;
    // Screen y grows downward, so moving from y 100 to y 96 gives up = 4.
    const auto up = (float) (lastDragY - y);
    lastDragY = y;

    if (onVelocityDrag != nullptr && ! juce::exactlyEqual (up, 0.0f))
        onVelocityDrag (pressedCell->row, pressedCell->step, up, event.mods.isShiftDown());
}

void StepGrid::mouseUp (const juce::MouseEvent&)
{
    // Taken and cleared in one step, so each held press reaches a callback only once.
    const auto cell = std::exchange (pressedCell, std::nullopt);

    if (! cell.has_value())
        return;

    if (draggedVelocity)
    {
        draggedVelocity = false;

        if (onVelocityRelease != nullptr)
            onVelocityRelease();
    }
    else if (onToggle != nullptr)
    {
        // A release switches the cell off and is never an accent.
        onToggle (cell->row, cell->step, false);
    }
}

void StepGrid::repaintChange (const GridView& old)
{
    // A change of the edited cell repaints both its old and its new row, so the label moves with
    // it. Velocities count only while they are shown.
    for (int row = 0; row < RB_INSTRUMENT_COUNT; ++row)
        if (old.rowMask[(size_t) row] != view.rowMask[(size_t) row]
            || old.silencedRow[(size_t) row] != view.silencedRow[(size_t) row]
            || old.showVelocity != view.showVelocity || old.length != view.length
            || (view.showVelocity && old.velocity[(size_t) row] != view.velocity[(size_t) row])
            || ((old.editedRow != view.editedRow || old.editedStep != view.editedStep)
                && (row == old.editedRow || row == view.editedRow)))
            repaintEditorArea (layout.gridRow (row).expanded (clipMargin));

    // Both the old and the new column are repainted; a negative step means there is no playhead.
    if (old.playheadStep != view.playheadStep)
        for (const int step : { old.playheadStep, view.playheadStep })
            if (step >= 0)
                repaintEditorArea (layout.stepColumn (step).expanded (clipMargin));
}

void StepGrid::paintPart (juce::Graphics& g)
{
    using namespace EditorLook;

    for (int row = 0; row < RB_INSTRUMENT_COUNT; ++row)
    {
        if (! g.clipRegionIntersects (layout.gridRow (row)))
            continue;

        const auto own = Instruments::colour (Instruments::atRow[(size_t) row]);
        const auto colour = view.silencedRow[(size_t) row] ? own.interpolatedWith (cellOff, silencedStepBlend) : own;
        const auto mask = view.rowMask[(size_t) row];

        for (int step = 0; step < RB_STEP_COUNT; ++step)
        {
            const auto cell = layout.stepCell (row, step);

            if (! g.clipRegionIntersects (cell))
                continue;

            const bool lit = ((mask >> step) & 1u) != 0;
            // Without shown velocities every lit cell counts as 127 and fills its cell whole.
            const int velocity = view.showVelocity && lit ? view.velocity[(size_t) row][(size_t) step] : 127;

            if (lit && velocity >= 127)
            {
                g.setColour (colour);
                fillRounded (g, cell, cellCorner);
            }
            else
            {
                g.setColour (step % stepsPerBeat == 0 ? cellBeat : cellOff);
                fillRounded (g, cell, cellCorner);

                // A softer hit fills its cell from the bottom, as far as its velocity goes.
                if (lit)
                {
                    // For a cell 20 high at velocity 64: round(20 * 64 / 127) = 10 pixels. The
                    // lower bound of 2 keeps the faintest hit visible.
                    const auto height = juce::jlimit (2, cell.getHeight(), juce::roundToInt (cell.getHeight() * juce::jmax (1, velocity) / 127.0));
                    g.setColour (colour);
                    fillRounded (g, cell.withTrimmedTop (cell.getHeight() - height), cellCorner);
                }
            }

            // Past the pattern's end: kept, but not played.
            if (step >= view.length)
            {
                g.setColour (pastEndWash);
                fillRounded (g, cell, cellCorner);
            }

            if (row == view.editedRow && step == view.editedStep)
            {
                g.setColour (white);
                // Widened by 4 pixels on each side so that three digits fit.
                drawText (g, juce::String (velocity), cell.expanded (4, 0), knobLabelText, juce::Justification::centred);
            }

            if (step == view.playheadStep)
            {
                g.setColour (white);
                g.drawRoundedRectangle (EditorLayout::playheadOutline (cell).toFloat(), cellCorner, playheadLineThickness);
            }
        }
    }
}

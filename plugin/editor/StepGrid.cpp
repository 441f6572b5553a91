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
    return layout.stepGrid.expanded (EditorLayout::hitMargin);
}

void StepGrid::mouseDown (const juce::MouseEvent& event)
{
    if (onToggle != nullptr)
        if (const auto cell = layout.gridCellAt (editorPoint (event)))
            onToggle (cell->row, cell->step, event.mods.isShiftDown());
}

void StepGrid::repaintChange (const GridView& old)
{
    for (int row = 0; row < RB_INSTRUMENT_COUNT; ++row)
        if (old.rowMask[(size_t) row] != view.rowMask[(size_t) row]
            || old.silencedRow[(size_t) row] != view.silencedRow[(size_t) row])
            repaintEditorArea (layout.gridRow (row).expanded (clipMargin));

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

            if ((mask >> step) & 1u)
                g.setColour (colour);
            else
                g.setColour (step % stepsPerBeat == 0 ? cellBeat : cellOff);

            fillRounded (g, cell, cellCorner);

            if (step == view.playheadStep)
            {
                g.setColour (white);
                g.drawRoundedRectangle (EditorLayout::playheadOutline (cell).toFloat(), cellCorner, playheadLineThickness);
            }
        }
    }
}

#pragma once

#include <functional>
#include <optional>

#include "EditorPart.h"
#include "EditorView.h"

// The 10 x 32 step cells, lit where the loop has hits, and the playhead
// outlining the current step while the loop plays.
class StepGrid : public ViewPart<GridView>
{
public:
    explicit StepGrid (const EditorLayout& layoutToUse);

    juce::Rectangle<int> area() const;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    // Called with the display row and step of a pressed cell, with any
    // button, and whether Shift is held (an accent).
    std::function<void (int row, int step, bool accent)> onToggle;
    // While the grid shows velocities (the Sound face): a lit cell pressed
    // with the left button and dragged (pixels up since the last move, Shift
    // held), then released; a cell under a right-drag, with the velocity its
    // height gives (1 at the bottom, 127 at the top). A lit cell pressed and
    // let go without a drag is switched off by onToggle at the release.
    std::function<void (int row, int step, float pixelsUp, bool fine)> onVelocityDrag;
    std::function<void()> onVelocityRelease;
    std::function<void (int row, int step, int velocity)> onVelocityDraw;

private:
    // The velocity a right-drag draws at a point inside a cell.
    static int velocityAt (juce::Rectangle<int> cell, int y);

    // A lit cell pressed on the Sound face: switched off at the release unless dragged.
    std::optional<EditorLayout::GridCell> pressedCell;
    bool draggedVelocity = false;
    int pressY = 0, lastDragY = 0;
    void paintPart (juce::Graphics& g) override;
    void repaintChange (const GridView& old) override;
};

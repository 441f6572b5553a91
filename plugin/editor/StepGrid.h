#pragma once

#include <functional>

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

    // Called with the display row and step of a pressed cell, with any
    // button, and whether Shift is held (an accent).
    std::function<void (int row, int step, bool accent)> onToggle;

private:
    void paintPart (juce::Graphics& g) override;
    void repaintChange (const GridView& old) override;
};

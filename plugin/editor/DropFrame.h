#pragma once

#include "EditorPart.h"

// A tinted frame over the whole window, saying that a MIDI file dragged over
// it can be dropped. Shows whether a file is over the window; hidden, and so
// painted nowhere, the rest of the time. It takes no presses.
class DropFrame : public ViewPart<bool>
{
public:
    explicit DropFrame (const EditorLayout& layoutToUse);

    juce::Rectangle<int> area() const;

private:
    void paintPart (juce::Graphics& g) override;
    void repaintChange (const bool& old) override;
};

#pragma once

#include <functional>

#include "EditorPart.h"
#include "EditorView.h"

// One instrument's pad: its name, its key, and a face that looks pressed while
// the pad is lit. Shows whether it is lit, and whether the loop leaves its
// drum out (dimmed, with a letter for muted or soloed).
class Pad : public ViewPart<PadView>
{
public:
    static constexpr int topVelocity = 127, velocityRange = 80, lowestVelocity = 30;

    Pad (const EditorLayout& layoutToUse, int instrument);

    // The velocity of a press at height y: 127 at the top edge, 80 less across
    // the pad's height, never below 30.
    static int velocityAt (juce::Rectangle<int> pad, int y);

    juce::Rectangle<int> area() const;
    // Only the pad itself takes presses, not its shadow.
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent& event) override;

    // Called with the velocity of a press with any button.
    std::function<void (int)> onPress;

private:
    void paintPart (juce::Graphics& g) override;

    const int instrument;
    const juce::Colour body, face, litFace, silencedFace, silencedLitFace;
};

// The fill of the output level meter, rising from the bottom of its track.
class LevelMeter : public ViewPart<MeterView>
{
public:
    explicit LevelMeter (const EditorLayout& layoutToUse);

    juce::Rectangle<int> area() const;

private:
    void paintPart (juce::Graphics& g) override;
};

#pragma once

#include <functional>

#include "EditorPart.h"
#include "EditorView.h"

// A labelled button of the transport row (Play/Stop, Rec, Hold to clear, Click,
// Quantize). Any mouse button presses it.
class PanelButton : public ViewPart<ButtonView>
{
public:
    // The button's rectangle is this member of the layout; it lights in litColour.
    PanelButton (const EditorLayout& layoutToUse, EditorLayout::Rect EditorLayout::*rectangle, juce::Colour litColour);

    juce::Rectangle<int> area() const;
    // Only the button itself takes presses, not its shadow.
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    // Called at a press with any button, and at its release.
    std::function<void()> onPress, onRelease;

private:
    void paintPart (juce::Graphics& g) override;

    EditorLayout::Rect EditorLayout::*const rectangle;
    const juce::Colour litColour;
};

// The dark box with the tempo, its "-" and "+" buttons and the "BPM" caption.
// Shows the tempo in whole BPM.
class TempoBox : public ViewPart<int>
{
public:
    // BPM a press on "-" or "+" moves the tempo by; with Shift held, the larger step.
    static constexpr int step = 1, largeStep = 10;

    explicit TempoBox (const EditorLayout& layoutToUse);

    juce::Rectangle<int> area() const;
    void mouseDown (const juce::MouseEvent& event) override;

    // Called with the change in BPM that a press on "-" or "+" asks for.
    std::function<void (int)> onStep;

private:
    void paintPart (juce::Graphics& g) override;
};

// The fill of the thin bar under the transport row, growing as the loop plays.
// The bar is also the grip that drags the loop out of the window: while the
// pointer rests on it, it is outlined, with a hint above it.
class LoopBar : public ViewPart<LoopBarView>
{
public:
    explicit LoopBar (const EditorLayout& layoutToUse);

    juce::Rectangle<int> area() const;
    // Only the grip takes presses, not the room for the hint.
    bool hitTest (int x, int y) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

    // Called while the mouse drags from the grip; nothing happens without it.
    std::function<void (const juce::MouseEvent&)> onDrag;
    // Called as the pointer comes onto the grip (true) and leaves it (false).
    std::function<void (bool)> onHover;

private:
    void paintPart (juce::Graphics& g) override;
    void repaintChange (const LoopBarView& old) override;
};

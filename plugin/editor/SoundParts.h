#pragma once

#include <functional>

#include "EditorPart.h"
#include "EditorView.h"

// The three tabs, "Pads", "Sound" and "Song", that switch the window's face.
// Shows the face that shows; a press on another tab asks for it.
class FaceSwitcher : public ViewPart<Face>
{
public:
    explicit FaceSwitcher (const EditorLayout& layoutToUse);

    juce::Rectangle<int> area() const;
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent& event) override;

    // Called with the face of the tab pressed, with any button.
    std::function<void (Face)> onChoose;

private:
    void paintPart (juce::Graphics& g) override;
};

// One drum's strip on the Sound face, in its pad's place and colours: the
// drum's name (a press plays it), mute and solo buttons, and a knob per
// setting (tune, decay, level, pan). A knob is dragged up and down (finely
// with Shift), stepped with the wheel, reset by a double-click, and offers a
// menu on a right-click. Repaints itself whole when its view changes, as a
// pad does: its face spans all its pieces, and a repaint of a piece alone
// would cut the face at the piece's edges (see EditorPart).
class DrumStrip : public ViewPart<StripView>
{
public:
    DrumStrip (const EditorLayout& layoutToUse, int instrument);

    juce::Rectangle<int> area() const;
    // Only the strip itself takes presses, not its shadow.
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    // The name pressed, with any button.
    std::function<void()> onPlay;
    // The mute or solo button pressed (RB_KIT_MUTE, RB_KIT_SOLO), with any button.
    std::function<void (int setting)> onToggle;
    // A knob: pressed with the left button, dragged (pixels up since the last
    // move, Shift held), released; double-clicked; a wheel's notches (up > 0);
    // pressed with the right button (or the platform's menu click).
    std::function<void (int setting)> onKnobPress;
    std::function<void (float pixelsUp, bool fine)> onKnobDrag;
    std::function<void()> onKnobRelease;
    std::function<void (int setting)> onKnobReset;
    std::function<void (int setting, int steps, bool fine)> onKnobWheel;
    std::function<void (int setting)> onKnobMenu;

private:
    void paintPart (juce::Graphics& g) override;
    // The setting of the knob at a point of the editor, or -1.
    int knobAt (juce::Point<int> point) const;

    const int instrument;
    const juce::Colour body, face, litFace, silencedFace;
    // Where each knob's default points (0..1): its arc shows how far the value is from it.
    std::array<float, EditorLayout::knobCount> defaultPosition {};

    int draggedKnob = -1;
    int lastDragY = 0;
};

// The Sound face's groove row, over the sequence title's hint: swing,
// humanize and the normal step velocity as values dragged up and down
// (finely with Shift), stepped with the wheel and reset by a double-click,
// and the count-in as a button. Hidden on the Pads face, where the hint shows.
class GrooveRow : public ViewPart<GrooveView>
{
public:
    enum Control
    {
        swing = 0,
        humanize = 1,
        countIn = 2,
        stepVelocity = 3
    };

    explicit GrooveRow (const EditorLayout& layoutToUse);

    juce::Rectangle<int> area() const;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    // A value pressed, dragged (pixels up since the last move, Shift held)
    // and released; reset; stepped by the wheel's notches (up > 0). The
    // count-in pressed, with any button.
    std::function<void (int control)> onPress;
    std::function<void (float pixelsUp, bool fine)> onDrag;
    std::function<void()> onRelease;
    std::function<void (int control)> onReset;
    std::function<void (int control, int steps, bool fine)> onWheel;
    std::function<void()> onCountIn;

private:
    void paintPart (juce::Graphics& g) override;
    int controlAt (juce::Point<int> point) const;

    int dragged = -1;
    int lastDragY = 0;
};

/*
 * Paints a tinted, ink-edged rounded frame with a centred line of text, inset within the window,
 * and shows itself only while the viewed flag is true.
 */
#include "DropFrame.h"

#include "EditorLook.h"

DropFrame::DropFrame (const EditorLayout& layoutToUse) : ViewPart (layoutToUse)
{
    // Presses fall through to the parts beneath while the frame is shown.
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

juce::Rectangle<int> DropFrame::area() const
{
    return { layout.width, layout.height };
}

void DropFrame::repaintChange (const bool&)
{
    setVisible (view);
    repaintPart();
}

void DropFrame::paintPart (juce::Graphics& g)
{
    using namespace EditorLook;

    const auto frame = layout.dropFrame.toFloat();
    g.setColour (lcd.withAlpha (dropTintAlpha));
    g.fillRoundedRectangle (frame, dropFrameCorner);
    g.setColour (ink);
    g.drawRoundedRectangle (frame, dropFrameCorner, dropFrameThickness);
    drawText (g, "Drop the MIDI file to make it the loop", layout.dropFrame, dropText, juce::Justification::centred);
}

#include "TransportParts.h"

#include "EditorLook.h"

PanelButton::PanelButton (const EditorLayout& layoutToUse, EditorLayout::Rect EditorLayout::*rectangleInLayout,
                          juce::Colour colourWhenLit)
    : ViewPart (layoutToUse), rectangle (rectangleInLayout), litColour (colourWhenLit)
{
}

juce::Rectangle<int> PanelButton::area() const
{
    const auto r = layout.*rectangle;
    return r.getUnion (EditorLayout::buttonShadow (r)).expanded (clipMargin);
}

bool PanelButton::hitTest (int x, int y)
{
    return (layout.*rectangle).contains (editorPoint ({ x, y }));
}

void PanelButton::mouseDown (const juce::MouseEvent&)
{
    if (onPress != nullptr)
        onPress();
}

void PanelButton::mouseUp (const juce::MouseEvent&)
{
    if (onRelease != nullptr)
        onRelease();
}

void PanelButton::paintPart (juce::Graphics& g)
{
    const auto r = layout.*rectangle;
    EditorLook::drawButton (g, r, view.text, view.lit, litColour);

    if (view.holdBarWidth > 0)
    {
        g.setColour (EditorLook::rec);
        g.fillRect (EditorLayout::holdBar (r, view.holdBarWidth));
    }
}

//==============================================================================
TempoBox::TempoBox (const EditorLayout& layoutToUse) : ViewPart (layoutToUse) {}

juce::Rectangle<int> TempoBox::area() const
{
    return layout.tempoBox.expanded (clipMargin);
}

void TempoBox::mouseDown (const juce::MouseEvent& event)
{
    const auto point = editorPoint (event);
    const int size = event.mods.isShiftDown() ? largeStep : step;

    if (onStep == nullptr)
        return;

    if (layout.tempoDownButton.contains (point))
        onStep (-size);
    else if (layout.tempoUpButton.contains (point))
        onStep (size);
}

void TempoBox::paintPart (juce::Graphics& g)
{
    using namespace EditorLook;

    g.setColour (ink);
    fillRounded (g, layout.tempoBox, tempoBoxCorner);

    for (const auto& [button, sign] : { std::pair (layout.tempoDownButton, "-"), std::pair (layout.tempoUpButton, "+") })
    {
        g.setColour (tempoButtonFill);
        fillRounded (g, button, tempoButtonCorner);
        g.setColour (white);
        drawText (g, sign, button, tempoSignText, juce::Justification::centred);
    }

    g.setColour (lcd);
    drawText (g, juce::String (view), layout.tempoDigits, tempoDigitsText, juce::Justification::centred);
    g.setColour (bpmCaption);
    drawText (g, "BPM", layout.tempoCaption, tempoCaptionText, juce::Justification::centred);
}

//==============================================================================
LoopBar::LoopBar (const EditorLayout& layoutToUse) : ViewPart (layoutToUse) {}

juce::Rectangle<int> LoopBar::area() const
{
    // The grip, the hint's text with room for its glyphs, and the outline. The
    // area reaches left past the transport panel's rounded corner beside the
    // hint, so that a repaint of it never starts inside a shape (see
    // EditorPart).
    constexpr int textMargin = clipMargin + 1;
    const auto outline = layout.loopBar.toFloat()
                             .expanded (EditorLook::loopBarFrameGap + EditorLook::loopBarFrameThickness)
                             .getSmallestIntegerContainer()
                             .expanded (clipMargin);
    return layout.loopBar.expanded (EditorLayout::loopBarReach)
        .getUnion (layout.loopBarGrip)
        .getUnion (layout.loopBarHint.expanded (textMargin))
        .getUnion (outline);
}

bool LoopBar::hitTest (int x, int y)
{
    return layout.loopBarGrip.contains (editorPoint ({ x, y }));
}

void LoopBar::mouseDrag (const juce::MouseEvent& event)
{
    if (onDrag != nullptr)
        onDrag (event);
}

void LoopBar::mouseEnter (const juce::MouseEvent&)
{
    if (onHover != nullptr)
        onHover (true);
}

void LoopBar::mouseExit (const juce::MouseEvent&)
{
    if (onHover != nullptr)
        onHover (false);
}

void LoopBar::repaintChange (const LoopBarView& old)
{
    // The outline and the hint come and go with the pointer, rarely: the
    // whole part then, and while they show.
    if (old.hovered || view.hovered || old.recording != view.recording || old.lengthWidth != view.lengthWidth)
    {
        repaintPart();
        return;
    }

    // The fill grows a few pixels a tick, so the bar is repainted up to the end
    // of the longer fill only. It is repainted from its left end: an area that
    // starts inside the bar would cut the shapes' partly covered top and
    // bottom rows (at a desktop scale like 1.5), and the framework blends the
    // first pixel of such a cut row a shade differently.
    const auto bar = layout.loopBar;
    const int longer = juce::jmax (old.fillWidth, view.fillWidth);
    repaintEditorArea (bar.withWidth (longer).expanded (clipMargin));
}

void LoopBar::paintPart (juce::Graphics& g)
{
    using namespace EditorLook;

    // The track is the editor's background.
    if (view.fillWidth > 0)
    {
        g.setColour (view.recording ? rec : ink);
        fillRounded (g, layout.loopBar.withWidth (view.fillWidth), loopBarCorner);
    }

    // A pattern shorter than the bar's 32 steps ends at a mark.
    if (view.lengthWidth > 0)
    {
        const auto bar = layout.loopBar;
        g.setColour (muted);
        g.fillRect (juce::Rectangle<float> ((float) (bar.getX() + view.lengthWidth - 1), (float) bar.getY() - loopBarFrameGap,
                                            2.0f, (float) bar.getHeight() + 2.0f * loopBarFrameGap));
    }

    if (view.hovered)
    {
        g.setColour (ink);
        g.drawRoundedRectangle (layout.loopBar.toFloat().expanded (loopBarFrameGap), loopBarCorner, loopBarFrameThickness);
        g.setColour (muted);
        drawText (g, "Drag the loop out as a MIDI file", layout.loopBarHint, loopBarHintText,
                  juce::Justification::centredRight);
    }
}

/*
 * Paints and handles one instrument's drum pad and the output level meter, each drawn from the
 * view value its ViewPart holds. A pad works out all its colours once, from its instrument's
 * colour, and painting picks one of four faces by whether the view is lit and silenced. A press
 * turns the pointer's height on the pad into a velocity and hands it to onPress. The meter fills
 * only the rectangle its view carries.
 */
#include "PadParts.h"

#include "EditorLook.h"
#include "Instruments.h"

Pad::Pad (const EditorLayout& layoutToUse, int instrumentIndex)
    : ViewPart (layoutToUse),
      instrument (instrumentIndex),
      body (EditorLook::padBody (Instruments::colour (instrumentIndex))),
      face (EditorLook::padFace (Instruments::colour (instrumentIndex), false)),
      litFace (EditorLook::padFace (Instruments::colour (instrumentIndex), true)),
      silencedFace (EditorLook::silencedFace (face)),
      silencedLitFace (EditorLook::silencedFace (litFace))
{
}

int Pad::velocityAt (juce::Rectangle<int> pad, int y)
{
    // Linear from the top edge: on a pad at y 0 with height 100, y 50 gives 127 - 0.5 * 80 = 87,
    // and the bottom edge gives 47; the int cast then truncates, so 86.6 becomes 86.
    const float velocity = (float) topVelocity
                         + ((float) (y - pad.getY()) / (float) pad.getHeight()) * (float) -velocityRange;
    return juce::jlimit (lowestVelocity, topVelocity, (int) velocity);
}

juce::Rectangle<int> Pad::area() const
{
    const auto r = layout.pads[(size_t) instrument];
    // The bounds take in the shadow and a margin, so the shadow and rounded edges are not clipped.
    return r.getUnion (EditorLayout::padShadow (r)).expanded (clipMargin);
}

bool Pad::hitTest (int x, int y)
{
    return layout.pads[(size_t) instrument].contains (editorPoint ({ x, y }));
}

void Pad::mouseDown (const juce::MouseEvent& event)
{
    if (onPress != nullptr)
        onPress (velocityAt (layout.pads[(size_t) instrument], editorPoint (event).y));
}

void Pad::paintPart (juce::Graphics& g)
{
    using namespace EditorLook;
    const auto r = layout.pads[(size_t) instrument];

    // The shadow is filled first, then the body, then the face on top.
    g.setColour (edge);
    fillRounded (g, EditorLayout::padShadow (r), padCorner);
    g.setColour (body);
    fillRounded (g, r, padCorner);
    if (view.silenced)
        g.setColour (view.lit ? silencedLitFace : silencedFace);
    else
        g.setColour (view.lit ? litFace : face);

    fillRounded (g, EditorLayout::padFace (r, view.lit), padCorner);

    const auto labelInk = view.silenced ? ink.withAlpha (silencedTextAlpha) : ink;
    g.setColour (labelInk);
    drawText (g, Instruments::shortName[(size_t) instrument], EditorLayout::padLabel (r), padLabelText,
              juce::Justification::topLeft);

    g.setColour (ink);

    // A zero badge means no letter, so nothing is drawn.
    if (view.badge != 0)
        drawText (g, juce::String::charToString (view.badge), EditorLayout::padBadge (r), padBadgeText,
                  juce::Justification::topRight);

    g.setColour (ink.withAlpha (keyHintAlpha));
    drawText (g, juce::String::charToString (Instruments::key[(size_t) instrument]), EditorLayout::padKeyHint (r),
              keyHintText, juce::Justification::bottomRight);
}

//==============================================================================
LevelMeter::LevelMeter (const EditorLayout& layoutToUse) : ViewPart (layoutToUse)
{
    // The meter lets clicks through to the editor beneath it.
    setInterceptsMouseClicks (false, false);
}

juce::Rectangle<int> LevelMeter::area() const
{
    return layout.meter.expanded (clipMargin);
}

void LevelMeter::paintPart (juce::Graphics& g)
{
    // The track is the editor's background.
    if (! view.fill.isEmpty())
    {
        g.setColour (view.colour);
        EditorLook::fillRounded (g, view.fill, EditorLook::meterCorner);
    }
}

/*
 * Shared drawing helpers for the editor's parts: fonts, colours derived from an instrument's
 * colour, rounded fills, clipped text, and the standard button drawn over its shadow.
 */
#include "EditorLook.h"

#include "EditorLayout.h"

namespace EditorLook
{
juce::Font font (float height, bool bold)
{
    return juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Colour padBody (juce::Colour instrument)
{
    // Scales each channel and truncates toward zero; with a factor of 0.5, a channel of 200 would
    // become 100.
    const auto shade = [] (juce::uint8 channel) { return (juce::uint8) ((float) channel * padBodyShade); };
    return juce::Colour (shade (instrument.getRed()), shade (instrument.getGreen()), shade (instrument.getBlue()));
}

juce::Colour padFace (juce::Colour instrument, bool lit)
{
    return instrument.interpolatedWith (white, lit ? litPadFaceBlend : padFaceBlend);
}

juce::Colour silencedFace (juce::Colour face)
{
    return face.interpolatedWith (casing, silencedFaceBlend);
}

void fillRounded (juce::Graphics& g, juce::Rectangle<int> r, float cornerSize)
{
    g.fillRoundedRectangle (r.toFloat(), cornerSize);
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> r, TextStyle style,
               juce::Justification justification)
{
    g.setFont (font (style.height, style.bold));
    // The final true shortens text too long for the rectangle with an ellipsis.
    g.drawText (text, r.toFloat(), justification, true);
}

void drawButton (juce::Graphics& g, juce::Rectangle<int> r, const juce::String& text, bool lit, juce::Colour litColour)
{
    g.setColour (edge);
    // The shadow goes down first, shifted below the button, so the face painted over it leaves
    // only its lower edge showing.
    fillRounded (g, EditorLayout::buttonShadow (r), buttonCorner);
    g.setColour (lit ? litColour : buttonOff);
    fillRounded (g, r, buttonCorner);
    g.setColour (lit ? white : ink);
    drawText (g, text, r, buttonText, juce::Justification::centred);
}
} // namespace EditorLook

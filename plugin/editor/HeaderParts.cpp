#include "HeaderParts.h"

#include "EditorLook.h"

namespace
{
// Room around a text for glyphs that reach past their box.
constexpr int textMargin = EditorPart::clipMargin + 1;
} // namespace

TitleLine::TitleLine (const EditorLayout& layoutToUse) : EditorPart (layoutToUse) {}

juce::Rectangle<int> TitleLine::area() const
{
    return layout.makerName.getUnion (layout.productName).expanded (textMargin);
}

void TitleLine::mouseDown (const juce::MouseEvent& event)
{
    if (onPress != nullptr)
        onPress (event);
}

void TitleLine::paintPart (juce::Graphics& g)
{
    using namespace EditorLook;

    g.setColour (muted);
    drawText (g, "velmora", layout.makerName, makerNameText, juce::Justification::left);
    g.setColour (ink);
    drawText (g, "Rombel", layout.productName, productNameText, juce::Justification::left);
}

//==============================================================================
StatusLine::StatusLine (const EditorLayout& layoutToUse) : ViewPart (layoutToUse)
{
    setInterceptsMouseClicks (false, false);
}

juce::Rectangle<int> StatusLine::area() const
{
    return layout.status.expanded (textMargin);
}

void StatusLine::paintPart (juce::Graphics& g)
{
    g.setColour (EditorLook::muted);
    EditorLook::drawText (g, view, layout.status, EditorLook::statusLineText, juce::Justification::right);
}

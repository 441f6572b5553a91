/*
 * Paints the header's two text parts from the shared editor layout. The title shows the maker's
 * and the product's names, and adds a down-pointing arrow while its bool view is true; it hands
 * presses and pointer enter and exit to callbacks its owner sets. The status line draws the
 * StatusView's text, in warning colour and style when the view says so, and lets every click pass
 * through.
 */
#include "HeaderParts.h"

#include "EditorLook.h"

namespace
{
// Room around a text for glyphs that reach past their box.
constexpr int textMargin = EditorPart::clipMargin + 1;
constexpr const char* productName = "Rombel";
} // namespace

TitleLine::TitleLine (const EditorLayout& layoutToUse) : ViewPart (layoutToUse) {}

juce::Rectangle<int> TitleLine::area() const
{
    // The painted area grows by textMargin on each side so that glyph overhang is not clipped,
    // while hitTest still uses the bare title box.
    return layout.title.expanded (textMargin);
}

bool TitleLine::hitTest (int x, int y)
{
    // hitTest gets coordinates local to this part; editorPoint turns them into the editor's space,
    // the one the layout's boxes are given in.
    return layout.title.contains (editorPoint ({ x, y }));
}

void TitleLine::mouseDown (const juce::MouseEvent& event)
{
    if (onPress != nullptr)
        onPress (event);
}

void TitleLine::mouseEnter (const juce::MouseEvent&)
{
    if (onHover != nullptr)
        onHover (true);
}

void TitleLine::mouseExit (const juce::MouseEvent&)
{
    if (onHover != nullptr)
        onHover (false);
}

void TitleLine::paintPart (juce::Graphics& g)
{
    using namespace EditorLook;

    g.setColour (muted);
    drawText (g, "velmora", layout.makerName, makerNameText, juce::Justification::left);
    g.setColour (ink);
    drawText (g, productName, layout.productName, productNameText, juce::Justification::left);

    // view is the hover flag the owner sets, true while the pointer rests on the title.
    if (view)
    {
        // The arrow sits after the name, so the name is measured at the height and weight it is
        // drawn with.
        const auto nameWidth = juce::GlyphArrangement::getStringWidth (font (productNameText.height, productNameText.bold),
                                                                       productName);
        const auto arrow = layout.titleMenuArrow (nameWidth);
        juce::Path triangle;
        // A downward triangle: the box's top edge with its tip at the bottom centre.
        triangle.addTriangle (arrow.getTopLeft(), arrow.getTopRight(), { arrow.getCentreX(), arrow.getBottom() });
        g.setColour (muted);
        g.fillPath (triangle);
    }
}

//==============================================================================
StatusLine::StatusLine (const EditorLayout& layoutToUse) : ViewPart (layoutToUse)
{
    // Clicks on the status line reach whatever lies beneath it.
    setInterceptsMouseClicks (false, false);
}

juce::Rectangle<int> StatusLine::area() const
{
    return layout.status.expanded (textMargin);
}

void StatusLine::paintPart (juce::Graphics& g)
{
    using namespace EditorLook;

    // A warning switches both the colour and the text style.
    g.setColour (view.warning ? rec : muted);
    drawText (g, view.text, layout.status, view.warning ? statusWarningText : statusLineText, juce::Justification::right);
}

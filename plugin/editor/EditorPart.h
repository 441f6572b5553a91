#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

#include "EditorLayout.h"

// One part of the editor window, placed by the editor over the rectangles it
// draws.
//
// Parts draw in the editor's coordinates, straight from the editor's layout:
// the framework then computes every edge and glyph position with exactly the
// arithmetic of one paint of the whole window, so a part repainted alone gives
// the same pixels as a full repaint, at any desktop scale.
//
// Three details of the framework's software renderer make this hold exactly:
// - Positions are worked out relative to the corner of the area being painted,
//   and a shape that reaches the right edge of that area ends 1/256 of a pixel
//   short of it. So every repaint also takes in the editor's top row of
//   pixels, where only the desk is drawn: the painted area then spans the
//   editor from its top left corner to its right edge, as a full paint does.
// - The same cut-off applies to the area a part is clipped to, so a part's
//   bounds, and any area it repaints, reach at least clipMargin past the
//   shapes drawn in them.
// - Where the left edge of an area being painted cuts a row of partly covered
//   pixels (the top or bottom row of a shape at a scale like 1.5), the first
//   pixel is blended a shade differently. So an area a part repaints never
//   starts inside one of its shapes.
class EditorPart : public juce::Component
{
public:
    static constexpr int clipMargin = 1;

    explicit EditorPart (const EditorLayout& layoutToUse) : layout (layoutToUse) {}

protected:
    // Draws the part, in editor coordinates.
    virtual void paintPart (juce::Graphics& g) = 0;

    // Repaints an area given in editor coordinates (see above).
    void repaintEditorArea (juce::Rectangle<int> area)
    {
        if (auto* editor = getParentComponent())
        {
            editor->repaint (area.getIntersection (getBounds()));
            editor->repaint (editor->getLocalBounds().withHeight (1));
        }
    }

    void repaintPart() { repaintEditorArea (getBounds()); }

    // A point on this part, or of a mouse event on it, in editor coordinates.
    juce::Point<int> editorPoint (juce::Point<int> local) const { return local + getPosition(); }
    juce::Point<int> editorPoint (const juce::MouseEvent& event) const { return editorPoint (event.getPosition()); }

    const EditorLayout& layout;

private:
    void paint (juce::Graphics& g) final
    {
        g.setOrigin (-getPosition());
        paintPart (g);
    }
};

// A part that draws one small view of the snapshot and repaints only when,
// and where, that view changes.
template <typename View>
class ViewPart : public EditorPart
{
public:
    using EditorPart::EditorPart;

    void show (const View& newView)
    {
        if (newView == view)
            return;

        const auto old = std::exchange (view, newView);
        repaintChange (old);
    }

    const View& shownView() const noexcept { return view; }

protected:
    // Asks for a repaint of what differs from the old view: the whole part,
    // unless the part knows better.
    virtual void repaintChange (const View& /*old*/) { this->repaintPart(); }

    View view {};
};

/*
 * SongPanel paints the Song face from its SongView and turns presses and wheel turns into the
 * callbacks the editor sets. Hit tests use the layout's rectangles in editor coordinates:
 * patternAt and slotAt scan their arrays in order and return -1 when the point falls on none. A
 * press tries the pattern pads first, then the song and add buttons, then the chain slots, so the
 * first rectangle that holds the point wins. A callback left null is skipped.
 */
#include "SongParts.h"

#include "EditorLook.h"

namespace
{
// Corner radii of the pattern pads and chain slots, and the width of the queued pattern's outline,
// all in pixels.
constexpr float patternCorner = 8.0f, slotCorner = 6.0f, markThickness = 2.5f;
constexpr EditorLook::TextStyle patternNameText { 13.0f, true }, patternDetailText { 11.0f, false },
                                slotText { 12.0f, true }, songHintText { 12.0f, false };
constexpr int patternTextInset = 8, patternNameHeight = 20;
} // namespace

SongPanel::SongPanel (const EditorLayout& layoutToUse) : ViewPart (layoutToUse) {}

juce::Rectangle<int> SongPanel::area() const
{
    // The buttons' shadows fall two pixels below them.
    return layout.songArea.expanded (clipMargin + 2);
}

int SongPanel::patternAt (juce::Point<int> point) const
{
    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
        if (layout.patternPads[(size_t) p].contains (point))
            return p;
    return -1;
}

int SongPanel::slotAt (juce::Point<int> point) const
{
    for (int slot = 0; slot < EditorLayout::chainSlotCount; ++slot)
        if (layout.chainSlots[(size_t) slot].contains (point))
            return slot;
    return -1;
}

void SongPanel::mouseDown (const juce::MouseEvent& event)
{
    const auto point = editorPoint (event);
    const bool menu = event.mods.isPopupMenu();

    // A left press chooses the pattern and passes Shift as atOnce; a menu click asks for the
    // pattern's menu instead.
    if (const auto pattern = patternAt (point); pattern >= 0)
    {
        if (menu && onPatternMenu != nullptr)
            onPatternMenu (pattern);
        else if (! menu && onChoose != nullptr)
            onChoose (pattern, event.mods.isShiftDown());
    }
    else if (layout.songButton.contains (point))
    {
        if (onSong != nullptr)
            onSong();
    }
    else if (layout.chainAddButton.contains (point))
    {
        if (onAdd != nullptr)
            onAdd();
    }
    else if (const auto slot = slotAt (point); slot >= 0 && menu && view.entries[(size_t) slot].isNotEmpty())
    {
        if (onEntryMenu != nullptr)
            onEntryMenu (slot);
    }
}

void SongPanel::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // Only the sign of deltaY counts, so each wheel event is one notch however far it turned: 0.3
    // gives 1, -0.05 gives -1.
    const int notches = wheel.deltaY > 0.0f ? 1 : (wheel.deltaY < 0.0f ? -1 : 0);

    if (notches == 0)
        return;

    const auto point = editorPoint (event);

    // A filled slot takes the wheel for its own entry; over an empty slot or the gaps in
    // chainArea, the wheel scrolls the chain instead.
    if (const auto slot = slotAt (point); slot >= 0 && view.entries[(size_t) slot].isNotEmpty())
    {
        if (onEntryWheel != nullptr)
            onEntryWheel (slot, notches);
    }
    else if (layout.chainArea.contains (point) && onChainScroll != nullptr)
    {
        onChainScroll (notches);
    }
}

void SongPanel::paintPart (juce::Graphics& g)
{
    using namespace EditorLook;

    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
    {
        const auto& pad = view.patterns[(size_t) p];
        const auto r = layout.patternPads[(size_t) p];

        // The current pattern is filled in ink with white text; an empty one shows its name muted.
        g.setColour (pad.current ? ink : buttonOff);
        fillRounded (g, r, patternCorner);

        // The queued pattern waits in the recording colour's outline.
        if (pad.queued)
        {
            g.setColour (rec);
            // Shrinking by half the stroke width keeps the outline inside the pad's rectangle.
            g.drawRoundedRectangle (r.toFloat().reduced (markThickness / 2.0f), patternCorner, markThickness);
        }

        // The name takes the top 20 pixels of the inset area and the detail takes the rest.
        const auto textArea = r.reduced (patternTextInset, 4);
        g.setColour (pad.current ? white : (pad.empty ? muted : ink));
        drawText (g, pad.name, textArea.withHeight (patternNameHeight), patternNameText, juce::Justification::centredLeft);
        g.setColour (pad.current ? white.withAlpha (0.8f) : muted);
        drawText (g, pad.detail, textArea.withTrimmedTop (patternNameHeight), patternDetailText, juce::Justification::centredLeft);
    }

    drawButton (g, layout.songButton, "Song", view.song, ink);
    drawButton (g, layout.chainAddButton, view.addText, false, ink);
    g.setColour (muted);
    drawText (g, view.hint, layout.songHint, songHintText, juce::Justification::centredRight);

    for (int slot = 0; slot < EditorLayout::chainSlotCount; ++slot)
    {
        const auto& text = view.entries[(size_t) slot];
        const auto r = layout.chainSlots[(size_t) slot];
        const bool playing = slot == view.playingSlot;

        // Empty slots are drawn as a well with no text; a playingSlot outside 0..chainSlotCount-1
        // lights none.
        g.setColour (text.isEmpty() ? well : (playing ? ink : buttonOff));
        fillRounded (g, r, slotCorner);

        if (text.isNotEmpty())
        {
            g.setColour (playing ? white : ink);
            drawText (g, text, r, slotText, juce::Justification::centred);
        }
    }
}

#include "EditorLayout.h"

#include "Instruments.h"

#include <cmath>

static_assert (RB_KIT_TUNE == 0 && RB_KIT_DECAY == 1 && RB_KIT_LEVEL == 2 && RB_KIT_PAN == EditorLayout::knobCount - 1,
               "a strip's knobs are its drum's first settings, in order");

namespace
{
using Rect = EditorLayout::Rect;

// The content area: the window less this on every side.
constexpr int contentInset = 24;
// The rounded casing: the window less this on every side.
constexpr int casingInset = 8;

// Bands from the top of the content area down; the sequence panel takes the rest.
constexpr int headerHeight = 64;
constexpr int transportHeight = 48;
constexpr int gapAboveLoopBar = 12;
constexpr int loopBarHeight = 6;
constexpr int gapBelowLoopBar = 12;
constexpr int padAreaHeight = 196;
constexpr int gapAbovePanel = 18;

// The header's texts sit at fixed places; the status line ends at the content's right edge.
const Rect makerNameArea { 24, 20, 200, 16 };
const Rect productNameArea { 22, 34, 300, 44 };
constexpr int statusTop = 52, statusWidth = 496, statusHeight = 20;
// The menu arrow: this far right of the product's name, raised from the
// title's bottom edge.
constexpr float titleArrowGap = 12.0f, titleArrowRaise = 26.0f, titleArrowWidth = 14.0f, titleArrowHeight = 8.0f;

// The face switcher: three tabs side by side, ending at the content's right
// edge, in the header's band above the status line (which starts at statusTop).
constexpr int switcherTop = 22, tabWidth = 64, tabHeight = 24, tabCount = 3;

// The Song face, inside the pads' area: pattern pads, the song's row, the chain.
constexpr int patternPadHeight = 44, patternGap = 8;
constexpr int songRowGap = 12, songRowHeight = 24, songButtonWidth = 96, chainAddWidth = 150, songRowInner = 8;
constexpr int chainGap = 8, chainSlotHeight = 24, chainSlotGap = 6;

// The transport row, left to right from the content's left edge: Play, Rec,
// Clear, the tempo box, Click, Quantize; the volume slider ends at the right edge.
constexpr int transportGap = 10;
constexpr int playWidth = 96, recWidth = 96, clearWidth = 130, tempoBoxWidth = 176, clickWidth = 96,
              quantizeWidth = 120;
constexpr int sliderWidth = 120, sliderHeight = 32, sliderTop = 8;
constexpr int wellMargin = 6;

// Inside the tempo box, from its left edge.
constexpr int tempoButtonInset = 4, tempoButtonWidth = 32, tempoUpX = 94;
constexpr int tempoDigitsX = 40, tempoDigitsWidth = 50;
constexpr int tempoCaptionX = 132, tempoCaptionWidth = 40;

// The pads, two rows of five, then the meter at the right.
constexpr int padColumns = 5, padRows = 2, padGap = 12;
constexpr int meterWidth = 12, meterGap = 12;

// Inside the sequence panel.
constexpr int panelPadding = 14, panelTitleHeight = 22;
constexpr int gridLeft = 108, gridTopOffset = 44, gridRightPadding = 14, gridBottomPadding = 14;
constexpr int rowLabelWidth = 64;

// Inside the grid.
constexpr int barGap = 6, cellGap = 3;

// Shadows, faces and marks inside a control.
constexpr int buttonShadowDrop = 2, padShadowDrop = 3, padPressDepth = 3, padFaceShortening = 5;
constexpr int padTextInset = 12, padLabelTop = 10, padKeyHintInset = 12;
constexpr int padBadgeSize = 16;

// Inside a drum strip: the name and the two buttons along the top, the four
// knobs side by side under them.
constexpr int stripInset = 10, stripTop = 6, stripButtonWidth = 26, stripButtonHeight = 20, stripButtonGap = 4;
constexpr int knobRowInset = 6, knobTop = 30, knobHeight = 50;
constexpr int knobDialSize = 30, knobLabelGap = 4, knobLabelHeight = 14, knobLabelSideGap = 1;
constexpr int stripNameTextInset = 4;
constexpr int holdBarHeight = 3;

// The loop bar's hint: a line of text this far above the bar.
constexpr int loopBarHintRaise = 17, loopBarHintHeight = 14;
// The drop frame: the window less this on every side.
constexpr int dropFrameInset = 4;

// Halves go to the even neighbour under the default rounding mode.
int nearest (float value)
{
    return (int) std::nearbyint (value);
}

Rect grownByHitMargin (Rect r)
{
    constexpr int m = EditorLayout::hitMargin;
    return { r.getX() - m, r.getY() - m, juce::jmax (0, r.getWidth() + 2 * m), juce::jmax (0, r.getHeight() + 2 * m) };
}
} // namespace

EditorLayout EditorLayout::forSize (int w, int h)
{
    EditorLayout l;
    l.width = w;
    l.height = h;
    l.casing = { casingInset, casingInset, juce::jmax (0, w - 2 * casingInset), juce::jmax (0, h - 2 * casingInset) };

    // Each cut takes at most what is left, so a small window gives empty bands.
    auto area = Rect (w, h).reduced (contentInset);
    const int contentLeft = area.getX();
    const int contentRight = area.getRight();

    area.removeFromTop (headerHeight);
    const auto transport = area.removeFromTop (transportHeight);
    area.removeFromTop (gapAboveLoopBar);
    l.loopBar = area.removeFromTop (loopBarHeight);
    area.removeFromTop (gapBelowLoopBar);
    auto padArea = area.removeFromTop (padAreaHeight);
    area.removeFromTop (gapAbovePanel);
    l.sequenceArea = area;

    l.makerName = makerNameArea;
    l.productName = productNameArea;
    l.status = { contentRight - statusWidth, statusTop, statusWidth, statusHeight };
    l.title = l.makerName.getUnion (l.productName);
    l.loopBarGrip = l.loopBar.expanded (0, loopBarReach);
    l.loopBarHint = l.loopBar.withY (l.loopBar.getY() - loopBarHintRaise).withHeight (loopBarHintHeight);
    l.dropFrame = { dropFrameInset, dropFrameInset, juce::jmax (0, w - 2 * dropFrameInset),
                    juce::jmax (0, h - 2 * dropFrameInset) };

    // The transport row keeps its places whatever the width.
    const int ty = transport.getY();
    const int th = transport.getHeight();
    int x = contentLeft;

    auto next = [&x, ty, th] (int partWidth)
    {
        const Rect r { x, ty, partWidth, th };
        x += partWidth + transportGap;
        return r;
    };

    l.playButton = next (playWidth);
    l.recButton = next (recWidth);
    l.clearButton = next (clearWidth);
    l.tempoBox = next (tempoBoxWidth);
    l.clickButton = next (clickWidth);
    l.quantizeButton = next (quantizeWidth);
    l.volumeSlider = { contentRight - sliderWidth, ty + sliderTop, sliderWidth, sliderHeight };

    const Rect tempoButton { l.tempoBox.getX() + tempoButtonInset, ty + tempoButtonInset, tempoButtonWidth,
                             juce::jmax (0, th - 2 * tempoButtonInset) };
    l.tempoDownButton = tempoButton;
    l.tempoUpButton = tempoButton.withX (l.tempoBox.getX() + tempoUpX);
    l.tempoDigits = { l.tempoBox.getX() + tempoDigitsX, ty, tempoDigitsWidth, th };
    l.tempoCaption = { l.tempoBox.getX() + tempoCaptionX, ty, tempoCaptionWidth, th };

    // Empty rectangles add nothing to the union.
    l.transportWell = l.playButton.getUnion (l.quantizeButton).getUnion (l.volumeSlider).expanded (wellMargin);

    l.meter = padArea.removeFromRight (meterWidth);
    padArea.removeFromRight (meterGap);

    const int padWidth = juce::jmax (0, (padArea.getWidth() - (padColumns - 1) * padGap) / padColumns);
    const int padHeight = juce::jmax (0, (padArea.getHeight() - (padRows - 1) * padGap) / padRows);

    for (int position = 0; position < RB_INSTRUMENT_COUNT; ++position)
        l.pads[(size_t) Instruments::atRow[(size_t) position]] = { contentLeft + (position % padColumns) * (padWidth + padGap),
                                                                   padArea.getY() + (position / padColumns) * (padHeight + padGap),
                                                                   padWidth, padHeight };

    const auto& panel = l.sequenceArea;
    l.sequenceTitle = { panel.getX() + panelPadding, panel.getY() + panelPadding,
                        juce::jmax (0, panel.getWidth() - 2 * panelPadding), panelTitleHeight };
    l.stepGrid = { gridLeft, panel.getY() + gridTopOffset,
                   juce::jmax (0, contentRight - gridRightPadding - gridLeft),
                   juce::jmax (0, panel.getHeight() - gridTopOffset - gridBottomPadding) };

    // The groove row leaves the title's word ("Sequence") where it is.
    constexpr int grooveRowLeft = 150, grooveGap = 8;
    constexpr int grooveWidths[grooveControlCount] = { 104, 124, 80, 180 };
    l.grooveRow = l.sequenceTitle.withTrimmedLeft (juce::jmin (grooveRowLeft, l.sequenceTitle.getWidth()));
    {
        auto row = l.grooveRow;

        for (int c = grooveControlCount - 1; c >= 0; --c)
        {
            l.grooveControls[(size_t) c] = row.removeFromRight (grooveWidths[c]);
            row.removeFromRight (grooveGap);
        }

        l.grooveHint = row;
    }

    for (int row = 0; row < RB_INSTRUMENT_COUNT; ++row)
    {
        const auto cell = l.stepCell (row, 0);
        l.rowLabels[(size_t) row] = { panel.getX() + panelPadding, cell.getY(), rowLabelWidth, cell.getHeight() };
    }

    // The switcher takes no room from anything: a band of the header that
    // only the casing shows, right of the title and above the status line.
    l.faceSwitcher = Rect (contentRight - tabCount * tabWidth, switcherTop, tabCount * tabWidth, tabHeight)
                         .getIntersection (Rect (contentLeft, 0, juce::jmax (0, contentRight - contentLeft), h));
    {
        auto tabs = l.faceSwitcher;
        l.padsTab = tabs.removeFromLeft (juce::jmin (tabWidth, tabs.getWidth()));
        l.soundTab = tabs.removeFromLeft (juce::jmin (tabWidth, tabs.getWidth()));
        l.songTab = tabs;
    }

    // The Song face spans the pads (not the meter).
    {
        auto area = l.pads[0];
        for (const auto& pad : l.pads)
            area = area.getUnion (pad);
        l.songArea = area;

        const int columnWidth = juce::jmax (0, (area.getWidth() - (patternColumns - 1) * patternGap) / patternColumns);
        for (int p = 0; p < RB_PATTERN_COUNT; ++p)
        {
            const int column = p % patternColumns, row = p / patternColumns;
            l.patternPads[(size_t) p] = Rect (area.getX() + column * (columnWidth + patternGap),
                                              area.getY() + row * (patternPadHeight + patternGap), columnWidth, patternPadHeight)
                                            .getIntersection (area);
        }

        const int songRowTop = area.getY() + 2 * patternPadHeight + patternGap + songRowGap;
        l.songButton = Rect (area.getX(), songRowTop, songButtonWidth, songRowHeight).getIntersection (area);
        l.chainAddButton = Rect (l.songButton.getRight() + songRowInner, songRowTop, chainAddWidth, songRowHeight).getIntersection (area);
        l.songHint = Rect (l.chainAddButton.getRight() + songRowInner, songRowTop,
                           juce::jmax (0, area.getRight() - l.chainAddButton.getRight() - songRowInner), songRowHeight)
                         .getIntersection (area);

        const int chainTop = songRowTop + songRowHeight + chainGap;
        l.chainArea = Rect (area.getX(), chainTop, area.getWidth(), juce::jmax (0, area.getBottom() - chainTop)).getIntersection (area);
        const int slotWidth = juce::jmax (0, (area.getWidth() - (chainColumns - 1) * chainSlotGap) / chainColumns);
        for (int slot = 0; slot < chainSlotCount; ++slot)
        {
            const int column = slot % chainColumns, row = slot / chainColumns;
            l.chainSlots[(size_t) slot] = Rect (area.getX() + column * (slotWidth + chainSlotGap),
                                                chainTop + row * (chainSlotHeight + chainSlotGap), slotWidth, chainSlotHeight)
                                              .getIntersection (l.chainArea);
        }
    }

    for (size_t i = 0; i < (size_t) RB_INSTRUMENT_COUNT; ++i)
    {
        const auto strip = l.pads[i];
        l.strips[i] = strip;

        const int buttonY = strip.getY() + stripTop;
        l.soloButtons[i] = { strip.getRight() - stripInset - stripButtonWidth, buttonY, stripButtonWidth, stripButtonHeight };
        l.muteButtons[i] = l.soloButtons[i].translated (-(stripButtonWidth + stripButtonGap), 0);
        l.stripNames[i] = { strip.getX() + stripInset, buttonY,
                            juce::jmax (0, l.muteButtons[i].getX() - stripButtonGap - strip.getX() - stripInset),
                            stripButtonHeight };

        const int knobWidth = juce::jmax (0, (strip.getWidth() - 2 * knobRowInset) / knobCount);

        for (int k = 0; k < knobCount; ++k)
            l.knobs[i][(size_t) k] = { strip.getX() + knobRowInset + k * knobWidth, strip.getY() + knobTop, knobWidth,
                                       juce::jmin (knobHeight, juce::jmax (0, strip.getHeight() - knobTop)) };

        // A window too small for the strip's pieces gives them no room.
        for (auto* r : { &l.soloButtons[i], &l.muteButtons[i], &l.stripNames[i] })
            *r = r->getIntersection (strip);
    }

    return l;
}

EditorLayout::Rect EditorLayout::stepCellIn (Rect grid, int row, int step)
{
    const float columnPitch = (float) (grid.getWidth() - barGap) / (float) RB_STEP_COUNT;
    const float rowPitch = (float) grid.getHeight() / (float) RB_INSTRUMENT_COUNT;
    const float gap = step >= RB_STEP_COUNT / 2 ? (float) barGap : 0.0f;

    // A grid too small for the gaps gives empty cells.
    return { nearest ((float) grid.getX() + (float) step * columnPitch + gap),
             nearest ((float) grid.getY() + (float) row * rowPitch),
             juce::jmax (0, nearest (columnPitch - (float) cellGap)),
             juce::jmax (0, nearest (rowPitch - (float) cellGap)) };
}

std::optional<EditorLayout::GridCell> EditorLayout::gridCellAt (juce::Point<int> point) const
{
    if (! grownByHitMargin (stepGrid).contains (point))
        return std::nullopt;

    // Grown cells overlap by about a pixel: the lower row, then the lower step wins.
    for (int row = 0; row < RB_INSTRUMENT_COUNT; ++row)
    {
        const auto rowSpan = grownByHitMargin (stepCell (row, 0));

        if (point.y < rowSpan.getY() || point.y >= rowSpan.getBottom())
            continue;

        for (int step = 0; step < RB_STEP_COUNT; ++step)
            if (grownByHitMargin (stepCell (row, step)).contains (point))
                return GridCell { row, step };
    }

    return std::nullopt;
}

EditorLayout::Rect EditorLayout::stepColumn (int step) const
{
    return stepCell (0, step).getUnion (stepCell (RB_INSTRUMENT_COUNT - 1, step));
}

EditorLayout::Rect EditorLayout::gridRow (int row) const
{
    return stepCell (row, 0).getUnion (stepCell (row, RB_STEP_COUNT - 1));
}

EditorLayout::Rect EditorLayout::buttonShadow (Rect button)
{
    return button.translated (0, buttonShadowDrop);
}

EditorLayout::Rect EditorLayout::holdBar (Rect button, int barWidth)
{
    return { button.getX(), button.getBottom() - holdBarHeight, juce::jmax (0, barWidth), holdBarHeight };
}

EditorLayout::Rect EditorLayout::padShadow (Rect pad)
{
    return pad.translated (0, padShadowDrop);
}

EditorLayout::Rect EditorLayout::padFace (Rect pad, bool lit)
{
    // A lit pad looks pressed: its face sits lower.
    return { pad.getX(), pad.getY() + (lit ? padPressDepth : 0), pad.getWidth(),
             juce::jmax (0, pad.getHeight() - padFaceShortening) };
}

EditorLayout::Rect EditorLayout::padLabel (Rect pad)
{
    return { pad.getX() + padTextInset, pad.getY() + padLabelTop, juce::jmax (0, pad.getWidth() - 2 * padTextInset),
             juce::jmax (0, pad.getHeight() - 2 * padLabelTop) };
}

EditorLayout::Rect EditorLayout::padKeyHint (Rect pad)
{
    return { pad.getX() + padTextInset, pad.getY() + padKeyHintInset, juce::jmax (0, pad.getWidth() - 2 * padTextInset),
             juce::jmax (0, pad.getHeight() - 2 * padKeyHintInset) };
}

EditorLayout::Rect EditorLayout::padBadge (Rect pad)
{
    return Rect (pad.getRight() - padTextInset - padBadgeSize, pad.getY() + padLabelTop, padBadgeSize, padBadgeSize)
        .getIntersection (pad);
}

EditorLayout::Rect EditorLayout::knobDial (Rect knob)
{
    const int size = juce::jmin (knobDialSize, knob.getWidth(), knob.getHeight());
    return { knob.getCentreX() - size / 2, knob.getY(), size, size };
}

EditorLayout::Rect EditorLayout::knobLabel (Rect knob)
{
    // A pixel short of the knob's sides, so that a neighbour's repaint never
    // starts inside its text (see EditorPart).
    return Rect (knob.getX() + knobLabelSideGap, knob.getY() + knobDialSize + knobLabelGap,
                 juce::jmax (0, knob.getWidth() - 2 * knobLabelSideGap), knobLabelHeight)
        .getIntersection (knob);
}

EditorLayout::Rect EditorLayout::stripNameText (Rect name)
{
    return name.reduced (stripNameTextInset, 0);
}

std::optional<EditorLayout::KnobAt> EditorLayout::knobAt (juce::Point<int> point) const
{
    for (int drum = 0; drum < RB_INSTRUMENT_COUNT; ++drum)
        for (int k = 0; k < knobCount; ++k)
            if (knobs[(size_t) drum][(size_t) k].contains (point))
                return KnobAt { drum, k };

    return std::nullopt;
}

EditorLayout::Rect EditorLayout::playheadOutline (Rect cell)
{
    return { cell.getX() + 1, cell.getY() + 1, juce::jmax (0, cell.getWidth() - 2), juce::jmax (0, cell.getHeight() - 2) };
}

juce::Rectangle<float> EditorLayout::titleMenuArrow (float productNameWidth) const
{
    return { (float) title.getX() + productNameWidth + titleArrowGap, (float) title.getBottom() - titleArrowRaise,
             titleArrowWidth, titleArrowHeight };
}

void EditorLayout::forEachRectangle (const std::function<void (const juce::String&, Rect)>& visit) const
{
    visit ("casing", casing);
    visit ("makerName", makerName);
    visit ("productName", productName);
    visit ("status", status);
    visit ("title", title);
    visit ("transportWell", transportWell);
    visit ("playButton", playButton);
    visit ("recButton", recButton);
    visit ("clearButton", clearButton);
    visit ("clickButton", clickButton);
    visit ("quantizeButton", quantizeButton);
    visit ("tempoBox", tempoBox);
    visit ("tempoDownButton", tempoDownButton);
    visit ("tempoUpButton", tempoUpButton);
    visit ("tempoDigits", tempoDigits);
    visit ("tempoCaption", tempoCaption);
    visit ("volumeSlider", volumeSlider);
    visit ("loopBar", loopBar);
    visit ("loopBarGrip", loopBarGrip);
    visit ("loopBarHint", loopBarHint);

    visit ("faceSwitcher", faceSwitcher);
    visit ("padsTab", padsTab);
    visit ("soundTab", soundTab);
    visit ("songTab", songTab);

    for (size_t i = 0; i < pads.size(); ++i)
        visit ("pads[" + juce::String (i) + "]", pads[i]);

    visit ("meter", meter);
    visit ("sequenceArea", sequenceArea);
    visit ("sequenceTitle", sequenceTitle);
    visit ("stepGrid", stepGrid);

    for (size_t row = 0; row < rowLabels.size(); ++row)
        visit ("rowLabels[" + juce::String (row) + "]", rowLabels[row]);

    const auto byDrum = [&visit] (const char* name, const std::array<Rect, RB_INSTRUMENT_COUNT>& rects)
    {
        for (size_t i = 0; i < rects.size(); ++i)
            visit (juce::String (name) + "[" + juce::String (i) + "]", rects[i]);
    };

    byDrum ("strips", strips);
    byDrum ("stripNames", stripNames);
    byDrum ("muteButtons", muteButtons);
    byDrum ("soloButtons", soloButtons);

    for (int k = 0; k < knobCount; ++k)
    {
        std::array<Rect, RB_INSTRUMENT_COUNT> column;

        for (size_t i = 0; i < column.size(); ++i)
            column[i] = knobs[i][(size_t) k];

        static constexpr const char* names[knobCount] = { "tuneKnobs", "decayKnobs", "levelKnobs", "panKnobs" };
        byDrum (names[k], column);
    }

    visit ("grooveRow", grooveRow);
    visit ("grooveHint", grooveHint);
    static constexpr const char* grooveNames[grooveControlCount] = { "swingControl", "humanizeControl", "countInButton",
                                                                     "stepVelocityControl" };
    for (size_t c = 0; c < grooveControls.size(); ++c)
        visit (grooveNames[c], grooveControls[c]);

    for (size_t p = 0; p < patternPads.size(); ++p)
        visit ("patternPads[" + juce::String (p) + "]", patternPads[p]);

    visit ("songArea", songArea);
    visit ("songButton", songButton);
    visit ("chainAddButton", chainAddButton);
    visit ("songHint", songHint);
    visit ("chainArea", chainArea);

    for (size_t slot = 0; slot < chainSlots.size(); ++slot)
        visit ("chainSlots[" + juce::String (slot) + "]", chainSlots[slot]);

    visit ("dropFrame", dropFrame);
}

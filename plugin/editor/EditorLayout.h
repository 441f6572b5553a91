#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
#include <optional>

#include "rb_engine.h"

// Every rectangle of the editor, in editor coordinates, computed in one place
// from the window size. The editor places its parts with it and they draw
// with it; the tests read it, and the build writes it out as JSON
// (editor-layout.json) for the scripts that click into the running app.
struct EditorLayout
{
    using Rect = juce::Rectangle<int>;

    static constexpr int defaultWidth = 960;
    static constexpr int defaultHeight = 640;
    // Presses this close outside the step grid or a cell still count for it.
    static constexpr int hitMargin = 2;
    // A press this far above or below the thin loop bar still takes hold of it.
    static constexpr int loopBarReach = 8;

    // The layout of a window of that size; sizes too small for the design give
    // empty rectangles, never negative ones.
    static EditorLayout forSize (int width, int height);

    int width = 0, height = 0;

    Rect casing;
    Rect makerName, productName, status;
    // The two lines of the title together: a press there opens the menu of the
    // loop's files.
    Rect title;

    // The recessed panel behind the transport row, and the row itself.
    Rect transportWell;
    Rect playButton, recButton, clearButton, clickButton, quantizeButton;
    Rect tempoBox, tempoDownButton, tempoUpButton, tempoDigits, tempoCaption;
    Rect volumeSlider;

    Rect loopBar;
    // Where a drag takes the loop out as a file: the bar and loopBarReach above
    // and below it. While the pointer is there, a hint sits above the bar.
    Rect loopBarGrip, loopBarHint;

    // The switcher between the window's three faces, top right above the
    // status line, where nothing else is drawn: a tab for the Pads face, one
    // for the Sound face and one for the Song face, side by side.
    Rect faceSwitcher, padsTab, soundTab, songTab;

    // By instrument index; each sits at its instrument's display position.
    std::array<Rect, RB_INSTRUMENT_COUNT> pads;
    Rect meter;

    // The Sound face: a strip per drum in its pad's place, by instrument
    // index. Each has the drum's name (a press plays it), its mute and solo
    // buttons, and a knob per setting: tune, decay, level, pan.
    static constexpr int knobCount = 4;
    std::array<Rect, RB_INSTRUMENT_COUNT> strips, stripNames, muteButtons, soloButtons;
    // By instrument, then by setting (RB_KIT_TUNE .. RB_KIT_PAN).
    std::array<std::array<Rect, knobCount>, RB_INSTRUMENT_COUNT> knobs;

    // The Song face, in the pads' area: the sixteen patterns in two rows of
    // eight; under them the song's button, the button that adds the current
    // pattern to the chain, and a hint; then the chain's entries in slots,
    // two rows of them, scrolled a row at a time.
    static constexpr int patternColumns = 8;
    static constexpr int chainColumns = 15, chainSlotCount = 2 * chainColumns;
    std::array<Rect, RB_PATTERN_COUNT> patternPads;
    Rect songArea, songButton, chainAddButton, songHint, chainArea;
    std::array<Rect, chainSlotCount> chainSlots;

    Rect sequenceArea, sequenceTitle, stepGrid;

    // The Sound face's groove row, over the sequence title's hint: the
    // swing, humanize, count-in and normal step velocity controls, right
    // aligned, with a hint on editing velocities before them.
    static constexpr int grooveControlCount = 4;
    Rect grooveRow, grooveHint;
    // By control: swing, humanize, count-in, step velocity.
    std::array<Rect, grooveControlCount> grooveControls;
    // By display row.
    std::array<Rect, RB_INSTRUMENT_COUNT> rowLabels;

    // The frame over the whole window while a MIDI file is dragged over it.
    Rect dropFrame;

    // One cell of the step grid: display row and step.
    struct GridCell
    {
        int row = 0;
        int step = 0;
    };

    // The cell of a display row (0..9) and step (0..31).
    Rect stepCell (int row, int step) const { return stepCellIn (stepGrid, row, step); }
    // The cell a press at this point toggles, if any (hit margins included).
    std::optional<GridCell> gridCellAt (juce::Point<int> point) const;
    // Every cell of one step, top row to bottom row.
    Rect stepColumn (int step) const;
    // Every cell of one display row.
    Rect gridRow (int row) const;

    // Cell geometry inside any grid rectangle: the 32 steps in two bars with a
    // gap between them, the rows evenly spread; positions round halves to even.
    static Rect stepCellIn (Rect grid, int row, int step);

    // Pieces of a control, from its rectangle.
    static Rect buttonShadow (Rect button);
    static Rect holdBar (Rect button, int width);
    static Rect padShadow (Rect pad);
    static Rect padFace (Rect pad, bool lit);
    static Rect padLabel (Rect pad);
    static Rect padKeyHint (Rect pad);
    // The letter on a pad whose drum is muted ("M") or soloed ("S"), top right.
    static Rect padBadge (Rect pad);
    // A knob's dial (a circle at the top of its rectangle) and its line of
    // text under it: the setting's name, or its value while dragged.
    static Rect knobDial (Rect knob);
    static Rect knobLabel (Rect knob);
    // Where a strip's name is written inside its rectangle (which lights
    // behind it while the drum sounds).
    static Rect stripNameText (Rect name);
    // The drum and setting of the knob at this point, if any.
    struct KnobAt
    {
        int drum = 0;
        int setting = 0;
    };
    std::optional<KnobAt> knobAt (juce::Point<int> point) const;
    static Rect playheadOutline (Rect cell);
    // The small arrow after the product's name, shown while the pointer is on
    // the title, for a name of that width in pixels.
    juce::Rectangle<float> titleMenuArrow (float productNameWidth) const;

    // Calls back with the name and value of every rectangle above (pads by
    // instrument as "pads[i]", row labels by row as "rowLabels[r]", the Sound
    // face's rectangles by instrument as "strips[i]", "stripNames[i]",
    // "muteButtons[i]", "soloButtons[i]", "tuneKnobs[i]", "decayKnobs[i]",
    // "levelKnobs[i]" and "panKnobs[i]", the groove row's controls as
    // "swingControl", "humanizeControl", "countInButton" and "stepVelocityControl",
    // and the Song face's as "patternPads[p]" and "chainSlots[s]").
    void forEachRectangle (const std::function<void (const juce::String&, Rect)>& visit) const;
};

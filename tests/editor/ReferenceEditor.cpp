// The editor's window as it was painted before the editor was built from
// parts: one paint of every pixel from the snapshot, at every tick, with the
// line shown when no audio runs, and the hover and drop feedback of the loop's
// files painted over everything. Kept, with the timer and input code it drew
// from, as the reference the new editor's pixels are compared with; it sends
// no commands and opens nothing.
#include "ReferenceEditor.h"

#include <cctype>
#include <cmath>

namespace
{
// Paints the whole window from atomic snapshot fields, which are read afresh at each paint, into
// layout rectangles that resized computes and that paint, the hit tests and the hover checks all
// reuse. Mouse and key handlers turn presses into processor messages for send and set per-pad
// flash deadlines from the injected clock. An outside caller drives tick, which lights pads whose
// hit counters moved, fires the hold-to-clear once and repaints. The clear hold spans four
// methods: mouseDown records the start, tick fires it, mouseUp resets it and paint draws its
// progress stripe. Hover and file-drop state are painted by paintOverChildren, on top of the
// volume slider.
const juce::Colour desk     { 0xFFE8EAE5 };
const juce::Colour casing   { 0xFFD9DDD6 };
const juce::Colour well     { 0xFFC9CEC6 };
const juce::Colour edge     { 0xFFB4BAB1 };
const juce::Colour ink      { 0xFF1D2022 };
const juce::Colour muted    { 0xFF586058 };
const juce::Colour rec      { 0xFFE0412F };
const juce::Colour seqBg    { 0xFF23272A };
const juce::Colour cellOff  { 0xFF31363A };
const juce::Colour cellBeat { 0xFF3A4044 };
const juce::Colour lcd      { 0xFFFFD25A };

const juce::Colour tempoButtonFill { 0xFF33383B };
const juce::Colour bpmCaption      { 0xFF9AA39A };
const juce::Colour buttonOff       { 0xFFEEF0EC };
const juce::Colour sequenceHint    { 0xFFC9CEC6 };
const juce::Colour meterGreen      { 0xFF3DBB80 };
const juce::Colour white           { 0xFFFFFFFF };

// Indexed by instrument index.
const char* const shortName[RB_INSTRUMENT_COUNT] = { "KICK", "SNARE", "CL HAT", "OP HAT", "TOM 1",
                                    "TOM 2", "TOM 3", "CLAP", "CRASH", "RIDE" };
// Indexed by instrument index. keyPressed matches the upper-cased typed character against these,
// and paint prints them in each pad's bottom-right corner.
constexpr char keyFor[RB_INSTRUMENT_COUNT] = { 'A', 'S', 'F', 'G', 'H', 'J', 'K', 'D', 'L', ';' };

// Instrument shown at each display position; in this order the keys run
// along the home row, A S D F G H J K L ;.
constexpr int order[RB_INSTRUMENT_COUNT] = { 0, 1, 7, 2, 3, 4, 5, 6, 8, 9 };

// Added to clock() readings, so the clock must run in the same unit, named here as milliseconds.
constexpr double flashLengthMs = 120.0;
// tick fires the clear once the hold reaches this; paint scales the stripe by it, so a 300 hold
// fills half the button's width.
constexpr double clearHoldMs = 600.0;
// Keyboard hits have no position to derive a velocity from, so they use fixed values, the louder
// one when shift is held.
constexpr int keyVelocity = 105;
constexpr int shiftKeyVelocity = 127;
// Clicks up to 2 pixels outside a step cell still count, which widens the small targets.
constexpr int hitMargin = 2;
// The loop bar is only 6 pixels tall, so its hover and click area reaches 8 pixels above and below
// it; paintOverChildren shrinks by the same amount to get the bar back.
constexpr int loopBarReach = 8;

juce::Font font (float size, bool bold)
{
    return juce::FontOptions (size, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Colour instrumentColour (int instrument)
{
    // Setting the top byte makes each colour from rb_inst_color fully opaque; instrument must be a
    // valid index into it.
    return juce::Colour (rb_inst_color[instrument] | 0xFF000000u);
}

// Halves go to the even neighbour under the default rounding mode.
int nearest (float value)
{
    // For example, 2.5 gives 2 and 3.5 gives 4.
    return (int) std::nearbyint (value);
}

juce::Rectangle<int> grownByHitMargin (juce::Rectangle<int> r)
{
    // A 10x8 rectangle at (5,5) becomes 14x12 at (3,3); the size is clamped at zero so the result
    // never has a negative size.
    return { r.getX() - hitMargin, r.getY() - hitMargin,
             juce::jmax (0, r.getWidth() + 2 * hitMargin), juce::jmax (0, r.getHeight() + 2 * hitMargin) };
}

// Upper-cased text character of a key, or 0. Only ASCII can name a pad or R:
// cutting a wider character down to 8 bits would turn e.g. a Cyrillic letter
// into an unrelated Latin one.
char upperCaseCharacterOf (const juce::KeyPress& key)
{
    const auto text = key.getTextCharacter();

    // Zero means the key has no text character; anything above 0x7F is refused.
    if (text <= 0 || text > 0x7F)
        return 0;

    // Only a to z change; ';' stays as it is, so it still matches the last entry of keyFor.
    return (char) std::toupper ((int) text);
}

void fillRounded (juce::Graphics& g, juce::Rectangle<int> r, float cornerSize)
{
    g.fillRoundedRectangle (r.toFloat(), cornerSize);
}

void drawTextIn (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> r, juce::Justification justification)
{
    g.drawText (text, r.toFloat(), justification, true);
}
} // namespace

//==============================================================================
ReferenceEditor::ReferenceEditor (RombelProcessor& processorToFollow, const RombelProcessor::Snapshot& snapshotToShow,
                                  double (*clockToUse)())
    : processor (processorToFollow), snapshot (snapshotToShow), clock (clockToUse)
{
    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    volumeSlider.setColour (juce::Slider::thumbColourId, ink);
    volumeSlider.setColour (juce::Slider::trackColourId, ink);
    volumeSlider.setColour (juce::Slider::backgroundColourId, edge);
    addAndMakeVisible (volumeSlider);

    // The attachment keeps the slider and the processor's "volume" parameter in step both ways for
    // as long as it lives.
    volumeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processorToFollow.parameters, "volume", volumeSlider);

    // setSize calls resized, so the layout rectangles are filled before the first paint or click.
    setSize (960, 640);
}

ReferenceEditor::~ReferenceEditor() = default;

//==============================================================================
juce::String ReferenceEditor::statusText (bool recording, bool playing, int eventCount, bool hostSynced,
                                          bool audioRunning)
{
    // Without audio, the device hint takes the place of every transport state.
    if (! audioRunning)
        return "No sound: choose an audio device in Options > Audio/MIDI Settings...";

    const juce::String count (eventCount);
    juce::String text;

    // Recording outranks playing, which outranks a count, so a playing empty loop reads "Playing
    // (0 hits)".
    if (recording)
        text = "Recording - your hits are added to the loop (" + count + ")";
    else if (playing)
        text = "Playing (" + count + " hits)";
    else if (eventCount != 0)
        text = count + " hits in the loop";
    else
        text = "Hit the pads, play MIDI notes, or record a loop";

    return hostSynced ? "Synced to the host tempo  |  " + text : text;
}

juce::Rectangle<int> ReferenceEditor::stepCellBounds (juce::Rectangle<int> grid, int row, int step)
{
    // The 6-pixel bar gap is taken out first and the rest is split evenly among the steps; rows
    // split the full height, so a 300-pixel grid gives a 30-pixel row pitch.
    const float columnPitch = (float) (grid.getWidth() - 6) / (float) RB_STEP_COUNT;
    const float rowPitch = (float) grid.getHeight() / (float) RB_INSTRUMENT_COUNT;
    // The extra 6 pixels open a gap between the two bars.
    const float barGap = step >= RB_STEP_COUNT / 2 ? 6.0f : 0.0f;

    // Cells are 3 pixels smaller than their pitch, which leaves the dark gaps; with a 30-pixel
    // pitch the cell is 27 tall. Positions are rounded one by one, so gaps can differ by a pixel.
    return { nearest ((float) grid.getX() + (float) step * columnPitch + barGap),
             nearest ((float) grid.getY() + (float) row * rowPitch),
             nearest (columnPitch - 3.0f),
             nearest (rowPitch - 3.0f) };
}

std::optional<ReferenceEditor::GridCell> ReferenceEditor::gridCellAt (juce::Rectangle<int> grid, juce::Point<int> point)
{
    // A quick reject before testing each cell one by one.
    if (! grownByHitMargin (grid).contains (point))
        return std::nullopt;

    // Grown cells overlap by about a pixel: the lower row, then the lower step wins.
    for (int row = 0; row < RB_INSTRUMENT_COUNT; ++row)
    {
        // Every cell in a row shares the y and height of step 0, so that one cell decides whether
        // the row can match.
        const auto rowSpan = grownByHitMargin (stepCellBounds (grid, row, 0));

        if (point.y < rowSpan.getY() || point.y >= rowSpan.getBottom())
            continue;

        for (int step = 0; step < RB_STEP_COUNT; ++step)
            if (grownByHitMargin (stepCellBounds (grid, row, step)).contains (point))
                return GridCell { row, step };
    }

    // Reached for points that fall in the gaps between grown cells.
    return std::nullopt;
}

int ReferenceEditor::padVelocity (juce::Rectangle<int> pad, int y)
{
    // 127 at the top edge, 80 less across the pad's height.
    const float velocity = 127.0f + ((float) (y - pad.getY()) / (float) pad.getHeight()) * -80.0f;
    // For a pad at y=100 with height 80, a click at y=140 gives 127 - 0.5 * 80 = 87. The cast
    // truncates, and points inside the pad stay at 48 or above, so the floor of 30 only applies
    // outside it.
    return juce::jlimit (30, 127, (int) velocity);
}

juce::Rectangle<int> ReferenceEditor::levelMeterFill (juce::Rectangle<int> meterBounds, float level)
{
    const float limited = juce::jlimit (0.0f, 1.0f, level);
    // Truncated, so the fill rounds up: height 196 at level 0.5 leaves 98 empty and fills the
    // lower 98.
    const int emptyHeight = (int) ((1.0f - limited) * (float) meterBounds.getHeight());

    return { meterBounds.getX(), meterBounds.getY() + emptyHeight,
             meterBounds.getWidth(), juce::jmax (0, meterBounds.getHeight() - emptyHeight) };
}

juce::Colour ReferenceEditor::levelMeterColour (float level)
{
    // Levels above 0.95 turn the bar red as a clipping warning.
    return juce::jlimit (0.0f, 1.0f, level) > 0.95f ? rec : meterGreen;
}

//==============================================================================
void ReferenceEditor::paint (juce::Graphics& g)
{
    // Read once so that the pad flashes and the clear stripe are all judged at the same instant.
    const double now = clock();
    // Without audio the snapshot stands still where the device stopped: the
    // loop is not played, whatever it said last.
    const bool audioRunning = processor.isAudioDeviceRunning();
    const bool playing = audioRunning && snapshot.uiPlaying.load() != 0;
    const bool recording = audioRunning && snapshot.uiRecording.load() != 0;
    // Each field is loaded on its own, so one paint can mix values that were stored at slightly
    // different moments.
    const int eventCount = snapshot.uiEventCount.load();
    const bool hostSynced = snapshot.uiHostSynced.load() != 0;
    const bool metronome = snapshot.uiMetronome.load() != 0;
    const bool quantize = snapshot.uiQuantize.load() != 0;
    const int tempo = snapshot.uiBpm.load();
    const float position = snapshot.uiPosition.load();
    // With no audio the meter shows empty, whatever level was stored last.
    const float level = audioRunning ? snapshot.uiLevel.load() : 0.0f;

    const int w = getWidth();
    const int h = getHeight();

    // Each button is a shadow 2 pixels lower in the edge colour, then its face, with white text
    // when lit and ink text otherwise.
    auto drawButton = [&g] (juce::Rectangle<int> r, const juce::String& text, bool lit, juce::Colour litColour)
    {
        g.setColour (edge);
        fillRounded (g, r.translated (0, 2), 8.0f);
        g.setColour (lit ? litColour : buttonOff);
        fillRounded (g, r, 8.0f);
        g.setColour (lit ? white : ink);
        g.setFont (font (14.0f, true));
        drawTextIn (g, text, r, juce::Justification::centred);
    };

    g.fillAll (desk);

    g.setColour (casing);
    fillRounded (g, { 8, 8, juce::jmax (0, w - 16), juce::jmax (0, h - 16) }, 18.0f);

    g.setColour (muted);
    g.setFont (font (13.0f, false));
    drawTextIn (g, "velmora", { 24, 20, 200, 16 }, juce::Justification::left);

    g.setColour (ink);
    g.setFont (font (38.0f, true));
    drawTextIn (g, "Rombel", { 22, 34, 300, 44 }, juce::Justification::left);

    // The device hint is drawn bold and red; otherwise the status line is muted.
    g.setColour (audioRunning ? muted : rec);
    g.setFont (font (13.0f, ! audioRunning));
    drawTextIn (g, statusText (recording, playing, eventCount, hostSynced, audioRunning), { w - 520, 52, 496, 20 },
                juce::Justification::right);

    // Transport well; empty rectangles add nothing to the union.
    g.setColour (well);
    // One well behind the whole transport row, spanning from the play button to the slider, with 6
    // pixels of padding.
    fillRounded (g, playButton.getUnion (quantizeButton).getUnion (volumeSlider.getBounds()).expanded (6), 12.0f);

    drawButton (playButton, playing ? "Stop" : "Play", playing, ink);
    drawButton (recButton, "Rec", recording, rec);
    drawButton (clearButton, "Hold to clear", false, ink);

    // The stripe shows only while the button is held and the clear has not fired yet.
    if (clearPressedAt >= 0.0 && ! clearFired)
    {
        const auto held = (float) juce::jlimit (0.0, 1.0, (now - clearPressedAt) / clearHoldMs);
        g.setColour (rec);
        g.fillRect (clearButton.getX(), clearButton.getBottom() - 3,
                    juce::jmax (0, (int) (held * (float) clearButton.getWidth())), 3);
    }

    drawButton (clickButton, "Click", metronome, ink);
    drawButton (quantizeButton, "Quantize", quantize, ink);

    g.setColour (ink);
    fillRounded (g, tempoBox, 8.0f);
    g.setColour (tempoButtonFill);
    fillRounded (g, tempoDownButton, 6.0f);
    g.setColour (white);
    g.setFont (font (18.0f, true));
    drawTextIn (g, "-", tempoDownButton, juce::Justification::centred);
    g.setColour (tempoButtonFill);
    fillRounded (g, tempoUpButton, 6.0f);
    g.setColour (white);
    drawTextIn (g, "+", tempoUpButton, juce::Justification::centred);
    g.setColour (lcd);
    g.setFont (font (22.0f, true));
    // The number sits in a 50-pixel box 40 pixels into tempoBox, between the - and + buttons. At
    // the default layout that is x 416 to 466, between 380 to 412 and 470 to 502.
    drawTextIn (g, juce::String (tempo), { tempoBox.getX() + 40, tempoBox.getY(), 50, tempoBox.getHeight() },
                juce::Justification::centred);
    g.setColour (bpmCaption);
    g.setFont (font (11.0f, false));
    // The caption sits right of the + button, 132 pixels into the box.
    drawTextIn (g, "BPM", { tempoBox.getX() + 132, tempoBox.getY(), 40, tempoBox.getHeight() },
                juce::Justification::centred);

    g.setColour (well);
    fillRounded (g, loopBar, 3.0f);

    if (playing)
    {
        g.setColour (recording ? rec : ink);
        // Progress through the loop: on a 900-pixel bar, a position half of RB_LOOP_TICKS fills
        // 450 pixels.
        const auto filled = (int) ((float) loopBar.getWidth() * position / (float) RB_LOOP_TICKS);
        fillRounded (g, loopBar.withWidth (juce::jmax (0, filled)), 3.0f);
    }

    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
    {
        // pads is indexed by instrument, not by display position.
        const auto r = pads[(size_t) i];
        const auto colour = instrumentColour (i);
        const bool lit = now < flashUntil[(size_t) i];
        // Scales each channel to about five sevenths for the pad's lower body, so 210 becomes 150.
        const auto darken = [] (juce::uint8 channel) { return (juce::uint8) ((float) channel * 0.71428573f); };

        g.setColour (edge);
        fillRounded (g, r.translated (0, 3), 12.0f);

        g.setColour (juce::Colour (darken (colour.getRed()), darken (colour.getGreen()), darken (colour.getBlue())));
        fillRounded (g, r, 12.0f);

        // A lit pad looks pressed: its face sits 3 pixels lower and lighter.
        g.setColour (colour.interpolatedWith (white, lit ? 0.6f : 0.18f));
        // The face is 5 pixels shorter than the body, so a 5-pixel lip shows below it. A lit face
        // drops 3 pixels, which leaves 2 pixels of lip below and 3 of body above.
        fillRounded (g, { r.getX(), r.getY() + (lit ? 3 : 0), r.getWidth(), juce::jmax (0, r.getHeight() - 5) }, 12.0f);

        g.setColour (ink);
        g.setFont (font (18.0f, true));
        drawTextIn (g, shortName[i],
                    { r.getX() + 12, r.getY() + 10, juce::jmax (0, r.getWidth() - 24), juce::jmax (0, r.getHeight() - 20) },
                    juce::Justification::topLeft);

        // The key letter is drawn at about 70 percent opacity so the pad name stands out.
        g.setColour (ink.withAlpha ((juce::uint8) 0xB2));
        g.setFont (font (12.0f, true));
        drawTextIn (g, juce::String::charToString (keyFor[i]),
                    { r.getX() + 12, r.getY() + 12, juce::jmax (0, r.getWidth() - 24), juce::jmax (0, r.getHeight() - 24) },
                    juce::Justification::bottomRight);
    }

    g.setColour (well);
    fillRounded (g, meter, 6.0f);
    g.setColour (levelMeterColour (level));
    fillRounded (g, levelMeterFill (meter, level), 6.0f);

    g.setColour (seqBg);
    fillRounded (g, sequenceArea, 14.0f);

    const juce::Rectangle<int> titleStrip { sequenceArea.getX() + 14, sequenceArea.getY() + 14,
                                            juce::jmax (0, sequenceArea.getWidth() - 28), 22 };
    g.setColour (white);
    g.setFont (font (16.0f, true));
    drawTextIn (g, "Sequence", titleStrip, juce::Justification::left);
    g.setColour (sequenceHint);
    g.setFont (font (12.0f, false));
    drawTextIn (g, "Click a step to add a 16th note. Recorded hits show up here too (2 bars).", titleStrip,
                juce::Justification::right);

    // Dividing the tick position by the ticks per step truncates to the current step, and the
    // modulo keeps it inside the grid; -1 matches no step, so no outline is drawn when stopped.
    const int playheadStep = playing ? ((int) (position / (float) RB_TICKS_PER_STEP)) % RB_STEP_COUNT : -1;

    for (int row = 0; row < RB_INSTRUMENT_COUNT; ++row)
    {
        // Rows follow the display order, while step masks and colours are looked up by instrument.
        const int instrument = order[row];
        const auto colour = instrumentColour (instrument);
        const auto mask = (uint32_t) snapshot.uiStepMask[(size_t) instrument].load();
        const auto rowCell = stepCellBounds (stepGrid, row, 0);

        g.setColour (colour);
        g.setFont (font (11.0f, true));
        // The label sits left of the grid, 64 pixels wide from 14 pixels into the sequence area.
        drawTextIn (g, shortName[instrument], { sequenceArea.getX() + 14, rowCell.getY(), 64, rowCell.getHeight() },
                    juce::Justification::centredLeft);

        for (int step = 0; step < RB_STEP_COUNT; ++step)
        {
            const auto cell = stepCellBounds (stepGrid, row, step);

            // A set bit means the step is on; among the off cells, every fourth one, the start of
            // each beat, is shaded a little lighter.
            if ((mask >> step) & 1u)
                g.setColour (colour);
            else
                g.setColour (step % 4 == 0 ? cellBeat : cellOff);

            fillRounded (g, cell, 3.0f);

            // The playhead is a 2-pixel white outline inset by one pixel, so the step's own fill
            // stays visible.
            if (step == playheadStep)
            {
                g.setColour (white);
                g.drawRoundedRectangle (juce::Rectangle<int> (cell.getX() + 1, cell.getY() + 1,
                                                              juce::jmax (0, cell.getWidth() - 2),
                                                              juce::jmax (0, cell.getHeight() - 2)).toFloat(),
                                        3.0f, 2.0f);
            }
        }
    }
}

//==============================================================================
void ReferenceEditor::resized()
{
    // At 960x640 the area is 912x592 at (24,24). The header then takes y 24 to 88, the transport
    // 88 to 136, the loop bar 148 to 154, the pads 166 to 362, and the sequence 380 to 616.
    auto area = getLocalBounds().reduced (24);
    const int contentWidth = area.getWidth();

    area.removeFromTop (64);                      // header: title and status line
    const auto transport = area.removeFromTop (48);
    area.removeFromTop (12);
    const auto loop = area.removeFromTop (6);
    area.removeFromTop (12);
    auto padArea = area.removeFromTop (196);
    area.removeFromTop (18);
    const auto sequence = area;

    const int ty = transport.getY();
    const int th = transport.getHeight();
    const int innerHeight = juce::jmax (0, th - 8);

    // Transport controls sit at fixed x positions and do not scale with the window; only the
    // slider follows the right edge.
    playButton      = { 24, ty, 96, th };
    recButton       = { 130, ty, 96, th };
    clearButton     = { 236, ty, 130, th };
    tempoBox        = { 376, ty, 176, th };
    tempoDownButton = { 380, ty + 4, 32, innerHeight };
    tempoUpButton   = { 470, ty + 4, 32, innerHeight };
    clickButton     = { 562, ty, 96, th };
    quantizeButton  = { 668, ty, 120, th };
    // At a content width of 912 the slider spans x 816 to 936, which ends at the right margin.
    volumeSlider.setBounds (contentWidth - 96, ty + 8, 120, 32);

    loopBar = loop;

    // A 12-pixel meter column at the right of the pads, with a 12-pixel gap before them.
    meter = padArea.removeFromRight (12);
    padArea.removeFromRight (12);

    // Too small a window would give negative pads; they shrink to nothing instead.
    const int padWidth = juce::jmax (0, (padArea.getWidth() - 48) / 5);
    const int padHeight = juce::jmax (0, (padArea.getHeight() - 12) / 2);

    // Display position sets the place in the 5x2 grid, and order maps it to the instrument slot
    // that receives it.
    for (int position = 0; position < RB_INSTRUMENT_COUNT; ++position)
        pads[(size_t) order[position]] = { 24 + (position % 5) * (padWidth + 12),
                                           padArea.getY() + (position / 5) * (padHeight + 12),
                                           padWidth, padHeight };

    sequenceArea = sequence;
    // The grid starts at x 108, after the row labels, and ends 14 pixels inside the sequence
    // area's right edge. It starts 44 pixels below the sequence top, under the title strip; at the
    // default size it is 814x178.
    stepGrid = { 108, sequence.getY() + 44, juce::jmax (0, contentWidth - 98), juce::jmax (0, sequence.getHeight() - 58) };

    // Used for the hover arrow and for ignoring clicks on the title.
    titleArea = { 22, 20, 300, 58 }; // the title's two lines
    loopBarArea = loopBar.expanded (0, loopBarReach);
}

//==============================================================================
void ReferenceEditor::paintOverChildren (juce::Graphics& g)
{
    // Drawn after the child slider, so the hover hints and drop overlay lie on top of it.
    if (hover == hoverTitle)
    {
        // A small arrow after the name: the title opens a menu.
        const auto nameWidth = juce::GlyphArrangement::getStringWidth (juce::FontOptions (38.0f, juce::Font::bold), "Rombel");
        const auto x = (float) titleArea.getX() + nameWidth + 12.0f;
        const auto y = (float) titleArea.getBottom() - 26.0f;
        juce::Path arrow;
        arrow.addTriangle (x, y, x + 14.0f, y, x + 7.0f, y + 8.0f);
        g.setColour (muted);
        g.fillPath (arrow);
    }
    else if (hover == hoverLoopBar)
    {
        // Undoes the vertical reach to outline the bar itself.
        const auto bar = loopBarArea.reduced (0, loopBarReach).toFloat();
        g.setColour (ink);
        g.drawRoundedRectangle (bar.expanded (1.5f), 3.0f, 1.5f);
        g.setColour (muted);
        g.setFont (juce::FontOptions (12.0f));
        g.drawText ("Drag the loop out as a MIDI file",
                    juce::Rectangle<float> (bar.getX(), bar.getY() - 17.0f, bar.getWidth(), 14.0f),
                    juce::Justification::centredRight, true);
    }

    if (dropping)
    {
        // The drop overlay covers the whole window, 4 pixels in from each side.
        const auto area = getLocalBounds().toFloat().reduced (4.0f);
        g.setColour (lcd.withAlpha (0.25f));
        g.fillRoundedRectangle (area, 18.0f);
        g.setColour (ink);
        g.drawRoundedRectangle (area, 18.0f, 4.0f);
        g.setFont (juce::FontOptions (24.0f, juce::Font::bold));
        g.drawText ("Drop the MIDI file to make it the loop", area, juce::Justification::centred, true);
    }
}

//==============================================================================
void ReferenceEditor::send (const RombelProcessor::Message&)
{
    // Commands are the editor's business; only the drawing is kept here.
}

void ReferenceEditor::mouseMove (const juce::MouseEvent& event)
{
    const auto p = event.getPosition();
    // The title is checked first, then the loop bar; anywhere else clears the hover.
    setHover (titleArea.contains (p) ? hoverTitle : loopBarArea.contains (p) ? hoverLoopBar : hoverNone);
}

void ReferenceEditor::mouseExit (const juce::MouseEvent&)
{
    setHover (hoverNone);
}

// Repaints only when the hover changes, so ordinary mouse movement does not redraw the window.
void ReferenceEditor::setHover (int newHover)
{
    if (hover == newHover)
        return;

    hover = newHover;
    repaint();
}

void ReferenceEditor::fileDragEnter()
{
    dropping = true;
    repaint();
}

void ReferenceEditor::fileDragExit()
{
    dropping = false;
    repaint();
}

void ReferenceEditor::mouseDown (const juce::MouseEvent& event)
{
    using Message = RombelProcessor::Message;

    // Positions are in this component's coordinates, the same space as the layout rectangles.
    const auto point = event.getPosition();

    // The title's menu and the loop bar's drag are the loop's files' business.
    if (titleArea.contains (point) || loopBarArea.contains (point))
        return;

    const bool shift = event.mods.isShiftDown();

    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
    {
        // Pads are tested before the transport and grid; the first pad that contains the point
        // takes the press.
        if (pads[(size_t) i].contains (point))
        {
            send (Message::hit (i, padVelocity (pads[(size_t) i], point.y)));
            // The pad lights even when the queue was full: the press was seen.
            flashUntil[(size_t) i] = clock() + flashLengthMs;
            return;
        }
    }

    if (playButton.contains (point))
        send (Message::togglePlay());
    else if (recButton.contains (point))
        send (Message::toggleRecord());
    else if (clearButton.contains (point))
    {
        // Nothing is sent yet: the timer clears once the button has been held long enough.
        clearPressedAt = clock();
        // Reset here so that each new press can fire once again.
        clearFired = false;
    }
    else if (tempoDownButton.contains (point))
        send (Message::setBpm (snapshot.uiBpm.load() - (shift ? 10 : 1)));
    else if (tempoUpButton.contains (point))
        send (Message::setBpm (snapshot.uiBpm.load() + (shift ? 10 : 1)));
    else if (clickButton.contains (point))
        send (Message::setMetronome (snapshot.uiMetronome.load() == 0));
    else if (quantizeButton.contains (point))
        send (Message::setQuantize (snapshot.uiQuantize.load() == 0));
    else if (const auto cell = gridCellAt (stepGrid, point))
        send (Message::toggleStep (order[cell->row], cell->step));
}

void ReferenceEditor::mouseUp (const juce::MouseEvent&)
{
    // Releasing before the hold completes cancels the clear; the stripe disappears because paint
    // needs a start time of 0 or more.
    clearPressedAt = -1.0;
}

bool ReferenceEditor::keyPressed (const juce::KeyPress& key)
{
    using Message = RombelProcessor::Message;

    // Zero for keys without an ASCII character, and no entry of keyFor is zero, so such keys reach
    // only the space test.
    const char c = upperCaseCharacterOf (key);

    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
    {
        if (c == keyFor[i])
        {
            send (Message::hit (i, key.getModifiers().isShiftDown() ? shiftKeyVelocity : keyVelocity));
            flashUntil[(size_t) i] = clock() + flashLengthMs;
            return true;
        }
    }

    // Space toggles play only without modifiers.
    if (key.getKeyCode() == juce::KeyPress::spaceKey && ! key.getModifiers().isAnyModifierKeyDown())
    {
        send (Message::togglePlay());
        return true;
    }

    // Checked after the pads; no pad uses R, so it never collides with them.
    if (c == 'R')
    {
        send (Message::toggleRecord());
        return true;
    }

    // Unhandled keys return false so that other components can use them.
    return false;
}

void ReferenceEditor::tick()
{
    // The caller decides the rate; every call compares counters and then redraws the whole window.
    const double now = clock();

    // Any change of a counter means the instrument sounded (or the engine was
    // re-created), so the pad lights.
    for (size_t i = 0; i < (size_t) RB_INSTRUMENT_COUNT; ++i)
    {
        const int32_t hits = snapshot.uiHitCount[i].load();

        if (hits != lastHitCount[i])
        {
            lastHitCount[i] = hits;
            flashUntil[i] = now + flashLengthMs;
        }
    }

    // One clear per press, even when the queue dropped it.
    if (clearPressedAt >= 0.0 && ! clearFired && now - clearPressedAt >= clearHoldMs)
    {
        send (RombelProcessor::Message::clear());
        clearFired = true;
    }

    // Repaints on every tick, so flash deadlines and the clear stripe update even without input.
    repaint();
}

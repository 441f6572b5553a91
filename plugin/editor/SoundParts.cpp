/*
 * The Sound face's tabs, its per-drum strips and the groove row each paint from their own view and
 * hand input to std::function callbacks set by the editor; none of them changes the kit or the
 * groove itself. A drag is bracketed by press, drag and release calls: the dragged index
 * (draggedKnob or dragged) is set on mouseDown and cleared on mouseUp. Each drag call reports only
 * the pixels moved since the last one, so the receiver adds them up. Knob positions are 0..1,
 * turned into angles of plus or minus knobSweep about straight up, and the lit arc runs from the
 * knob's default position to its current one.
 */
#include "SoundParts.h"

#include "EditorLook.h"
#include "Instruments.h"
#include "KitSettings.h"

#include <cmath>

namespace
{
// Captions by knob index; the knob being dragged shows its view's draggedText in place of its
// caption.
constexpr const char* knobCaption[EditorLayout::knobCount] = { "TUNE", "DECAY", "LEVEL", "PAN" };

// The angle of a knob's pointer for a position 0..1, clockwise from straight up.
float knobAngle (float position)
{
    // Position 0 gives -knobSweep, 0.5 gives 0 (straight up), and 1 gives +knobSweep.
    return EditorLook::knobSweep * (2.0f * position - 1.0f);
}
} // namespace

FaceSwitcher::FaceSwitcher (const EditorLayout& layoutToUse) : ViewPart (layoutToUse)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::Rectangle<int> FaceSwitcher::area() const
{
    return layout.faceSwitcher.expanded (clipMargin);
}

// Only the switcher's own rectangle takes clicks, so the clip margin that area() adds catches
// none.
bool FaceSwitcher::hitTest (int x, int y)
{
    return layout.faceSwitcher.contains (editorPoint ({ x, y }));
}

void FaceSwitcher::mouseDown (const juce::MouseEvent& event)
{
    const auto point = editorPoint (event);

    // With no callback, or a press between the tabs, nothing happens.
    if (onChoose == nullptr)
        return;

    if (layout.padsTab.contains (point))
        onChoose (Face::pads);
    else if (layout.soundTab.contains (point))
        onChoose (Face::sound);
    else if (layout.songTab.contains (point))
        onChoose (Face::song);
}

void FaceSwitcher::paintPart (juce::Graphics& g)
{
    using namespace EditorLook;

    g.setColour (buttonOff);
    fillRounded (g, layout.faceSwitcher, tabCorner);

    for (const auto& [tab, tabFace, name] : { std::tuple (layout.padsTab, Face::pads, "Pads"),
                                              std::tuple (layout.soundTab, Face::sound, "Sound"),
                                              std::tuple (layout.songTab, Face::song, "Song") })
    {
        // The view holds the face shown now; its tab is filled in ink with white text.
        const bool chosen = view == tabFace;

        if (chosen)
        {
            g.setColour (ink);
            fillRounded (g, tab, tabCorner);
        }

        g.setColour (chosen ? white : ink);
        drawText (g, name, tab, tabText, juce::Justification::centred);
    }
}

//==============================================================================
DrumStrip::DrumStrip (const EditorLayout& layoutToUse, int instrumentIndex)
    : ViewPart (layoutToUse),
      instrument (instrumentIndex),
      body (EditorLook::padBody (Instruments::colour (instrumentIndex))),
      face (EditorLook::padFace (Instruments::colour (instrumentIndex), false)),
      litFace (EditorLook::padFace (Instruments::colour (instrumentIndex), true)),
      silencedFace (EditorLook::silencedFace (face))
{
    // Each knob's default value converted into the kit range's 0..1, so paintPart can start the
    // lit arc there.
    for (int k = 0; k < EditorLayout::knobCount; ++k)
        defaultPosition[(size_t) k] = rombel::kit::range (k).convertTo0to1 (rombel::kit::defaultValue (k));
}

juce::Rectangle<int> DrumStrip::area() const
{
    const auto r = layout.strips[(size_t) instrument];
    // The part covers the strip and the shadow below it, plus the clip margin.
    return r.getUnion (EditorLayout::padShadow (r)).expanded (clipMargin);
}

bool DrumStrip::hitTest (int x, int y)
{
    return layout.strips[(size_t) instrument].contains (editorPoint ({ x, y }));
}

int DrumStrip::knobAt (juce::Point<int> point) const
{
    for (int k = 0; k < EditorLayout::knobCount; ++k)
        if (layout.knobs[(size_t) instrument][(size_t) k].contains (point))
            return k;

    return -1;
}

void DrumStrip::mouseDown (const juce::MouseEvent& event)
{
    const auto point = editorPoint (event);
    const auto i = (size_t) instrument;

    // The strip's name plays the drum; it is checked before the buttons and knobs, and a press
    // anywhere else in the strip does nothing.
    if (layout.stripNames[i].contains (point))
    {
        if (onPlay != nullptr)
            onPlay();

        return;
    }

    // A toggle passes the kit setting it flips, RB_KIT_MUTE or RB_KIT_SOLO, as an int.
    for (const auto& [button, setting] : { std::pair (layout.muteButtons[i], (int) RB_KIT_MUTE),
                                           std::pair (layout.soloButtons[i], (int) RB_KIT_SOLO) })
    {
        if (button.contains (point))
        {
            if (onToggle != nullptr)
                onToggle (setting);

            return;
        }
    }

    const int knob = knobAt (point);

    if (knob < 0)
        return;

    // A menu click on a knob opens its menu and starts no drag.
    if (event.mods.isPopupMenu())
    {
        if (onKnobMenu != nullptr)
            onKnobMenu (knob);

        return;
    }

    // Remembering the knob and its y starts the drag; mouseDrag measures from this y.
    draggedKnob = knob;
    lastDragY = point.y;

    if (onKnobPress != nullptr)
        onKnobPress (knob);
}

void DrumStrip::mouseDrag (const juce::MouseEvent& event)
{
    if (draggedKnob < 0)
        return;

    const int y = editorPoint (event).y;
    // Y grows downward, so the last y minus this one is positive when moving up: from 200 to 194
    // reports 6 pixels up.
    const int pixelsUp = lastDragY - y;
    lastDragY = y;

    if (pixelsUp != 0 && onKnobDrag != nullptr)
        onKnobDrag ((float) pixelsUp, event.mods.isShiftDown());
}

void DrumStrip::mouseUp (const juce::MouseEvent&)
{
    // exchange clears the drag and tells whether one was running, so release is sent once and only
    // after a press that started a drag.
    if (std::exchange (draggedKnob, -1) >= 0 && onKnobRelease != nullptr)
        onKnobRelease();
}

void DrumStrip::mouseDoubleClick (const juce::MouseEvent& event)
{
    // A menu double-click is ignored so right-clicking a knob twice does not reset it.
    if (event.mods.isPopupMenu())
        return;

    if (const int knob = knobAt (editorPoint (event)); knob >= 0 && onKnobReset != nullptr)
        onKnobReset (knob);
}

void DrumStrip::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const int knob = knobAt (editorPoint (event));
    // Some systems send Shift with the wheel as a sideways scroll.
    auto delta = std::abs (wheel.deltaY) >= std::abs (wheel.deltaX) ? wheel.deltaY : -wheel.deltaX;

    // Flipping a reversed delta makes the same physical movement turn the knob the same way.
    if (wheel.isReversed)
        delta = -delta;

    if (knob < 0 || juce::exactlyEqual (delta, 0.0f) || onKnobWheel == nullptr)
        return;

    // Only the sign counts: one step up or down per wheel event, Shift passed along.
    onKnobWheel (knob, delta > 0.0f ? 1 : -1, event.mods.isShiftDown());
}

void DrumStrip::paintPart (juce::Graphics& g)
{
    using namespace EditorLook;
    const auto i = (size_t) instrument;
    const auto r = layout.strips[i];
    // A silenced strip fades its text and uses silencedFace on its face.
    const auto textInk = view.silenced ? ink.withAlpha (silencedTextAlpha) : ink;

    g.setColour (edge);
    fillRounded (g, EditorLayout::padShadow (r), padCorner);
    g.setColour (body);
    fillRounded (g, r, padCorner);
    g.setColour (view.silenced ? silencedFace : face);
    fillRounded (g, EditorLayout::padFace (r, false), padCorner);

    // While lit, the name area flashes in the lit face colour.
    if (view.lit)
    {
        g.setColour (litFace);
        fillRounded (g, layout.stripNames[i], stripNameCorner);
    }

    g.setColour (textInk);
    drawText (g, Instruments::shortName[i], EditorLayout::stripNameText (layout.stripNames[i]), stripNameText,
              juce::Justification::centredLeft);

    // Mute shows on in ink with a white letter, solo in the lcd colour with an ink letter.
    for (const auto& [button, on, letter, onColour, onText] :
         { std::tuple (layout.muteButtons[i], view.muted, "M", ink, white),
           std::tuple (layout.soloButtons[i], view.soloed, "S", lcd, ink) })
    {
        g.setColour (on ? onColour : buttonOff);
        fillRounded (g, button, stripButtonCorner);
        g.setColour (on ? onText : ink);
        drawText (g, letter, button, stripButtonText, juce::Justification::centred);
    }

    for (int k = 0; k < EditorLayout::knobCount; ++k)
    {
        const auto knob = layout.knobs[i][(size_t) k];

        // Knobs outside the region being repainted are skipped.
        if (! g.clipRegionIntersects (knob))
            continue;

        const auto dial = EditorLayout::knobDial (knob).toFloat();
        const auto centre = dial.getCentre();
        const float radius = dial.getWidth() / 2.0f;
        // The track sits inside the dial's edge by its own thickness.
        const float trackRadius = radius - knobTrackThickness;
        const float angle = knobAngle (view.position[(size_t) k]);
        const float from = knobAngle (defaultPosition[(size_t) k]);

        g.setColour (body);
        g.fillEllipse (dial);

        juce::Path track;
        // The grey track always spans the knob's full sweep.
        track.addCentredArc (centre.x, centre.y, trackRadius, trackRadius, 0.0f, -knobSweep, knobSweep, true);
        g.setColour (knobTrack);
        g.strokePath (track, juce::PathStrokeType (knobTrackThickness));

        // The white arc is drawn only when the knob is off its default; jmin and jmax let it run
        // either way from the default.
        if (! juce::exactlyEqual (angle, from))
        {
            juce::Path arc;
            arc.addCentredArc (centre.x, centre.y, trackRadius, trackRadius, 0.0f, juce::jmin (from, angle),
                               juce::jmax (from, angle), true);
            g.setColour (white);
            g.strokePath (arc, juce::PathStrokeType (knobTrackThickness));
        }

        const auto tip = centre.getPointOnCircumference (trackRadius, angle);
        g.setColour (ink);
        g.drawLine ({ centre, tip }, knobPointerThickness);

        g.setColour (textInk);
        // Only the knob whose index matches view.draggedKnob shows the value text.
        drawText (g, k == view.draggedKnob ? view.draggedText : juce::String (knobCaption[k]),
                  EditorLayout::knobLabel (knob), knobLabelText, juce::Justification::centred);
    }
}

//==============================================================================
GrooveRow::GrooveRow (const EditorLayout& layoutToUse) : ViewPart (layoutToUse) {}

juce::Rectangle<int> GrooveRow::area() const
{
    return layout.grooveRow.expanded (clipMargin);
}

int GrooveRow::controlAt (juce::Point<int> point) const
{
    for (int c = 0; c < EditorLayout::grooveControlCount; ++c)
        if (layout.grooveControls[(size_t) c].contains (point))
            return c;

    return -1;
}

void GrooveRow::mouseDown (const juce::MouseEvent& event)
{
    const auto control = controlAt (editorPoint (event));

    // Count-in is a plain button: any mouse button toggles it, and it starts no drag.
    if (control == countIn)
    {
        if (onCountIn != nullptr)
            onCountIn();
        return;
    }

    // The other controls start a drag only with the left button.
    if (control < 0 || ! event.mods.isLeftButtonDown())
        return;

    dragged = control;
    lastDragY = event.getPosition().y;

    if (onPress != nullptr)
        onPress (control);
}

void GrooveRow::mouseDrag (const juce::MouseEvent& event)
{
    if (dragged < 0)
        return;

    const auto y = event.getPosition().y;
    // Upward movement is positive, measured from the last drag event, as in DrumStrip.
    const auto up = (float) (lastDragY - y);
    lastDragY = y;

    if (onDrag != nullptr && ! juce::exactlyEqual (up, 0.0f))
        onDrag (up, event.mods.isShiftDown());
}

void GrooveRow::mouseUp (const juce::MouseEvent&)
{
    // Clearing dragged here both ends the drag and tells whether release is owed.
    if (std::exchange (dragged, -1) >= 0 && onRelease != nullptr)
        onRelease();
}

void GrooveRow::mouseDoubleClick (const juce::MouseEvent& event)
{
    const auto control = controlAt (editorPoint (event));

    // Count-in has no value, so a double-click on it resets nothing.
    if (control >= 0 && control != countIn && onReset != nullptr)
        onReset (control);
}

void GrooveRow::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const auto control = controlAt (editorPoint (event));

    // One step per wheel event, by the sign of deltaY; count-in ignores the wheel.
    if (control < 0 || control == countIn || onWheel == nullptr || juce::exactlyEqual (wheel.deltaY, 0.0f))
        return;

    onWheel (control, wheel.deltaY > 0.0f ? 1 : -1, event.mods.isShiftDown());
}

void GrooveRow::paintPart (juce::Graphics& g)
{
    using namespace EditorLook;

    // Covers the title's hint, which belongs to the Pads face.
    g.setColour (seqBg);
    g.fillRect (layout.grooveRow);

    g.setColour (sequenceHint);
    drawText (g, "Drag a lit step for its velocity", layout.grooveHint, panelHintText,
              juce::Justification::right);

    for (int c = 0; c < EditorLayout::grooveControlCount; ++c)
    {
        const auto r = layout.grooveControls[(size_t) c];
        // Count-in lights in the recording colour while it is on; the control being dragged lights
        // in the lcd colour.
        const bool lit = (c == countIn && view.countIn) || c == view.dragged;
        g.setColour (lit ? (c == countIn ? rec : lcd) : tempoButtonFill);
        fillRounded (g, r, tabCorner);
        g.setColour (lit ? ink : white);
        drawText (g, view.text[(size_t) c], r, tabText, juce::Justification::centred);
    }
}

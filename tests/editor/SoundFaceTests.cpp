// The window's second face, Sound: a strip per drum in its pad's place, its
// knobs and buttons bound to the kit's host parameters; the switcher between
// the faces; muted and silenced drums on both faces.
#include "EditorHarness.h"
#include "TestWindow.h"

#include <cmath>
#include <string>
#include <vector>

using namespace rombel_test;
using Rect = juce::Rectangle<int>;

namespace
{
// Looks up the host parameter for one drum and one setting through the kit's parameter id; the
// other helpers and the tests reach every kit parameter through this lookup.
juce::RangedAudioParameter& parameter (RombelProcessor& p, int drum, int setting)
{
    auto* param = p.parameters.getParameter (rombel::kit::parameterId (drum, setting));
    jassert (param != nullptr);
    return *param;
}

// Reads the parameter in its own units (semitones, percent, dB, pan) by passing its normalised
// 0..1 value back through its range, so tests can compare against the numbers a user sees.
float valueOf (RombelProcessor& p, int drum, int setting)
{
    auto& param = parameter (p, drum, setting);
    return param.convertFrom0to1 (param.getValue());
}

// Sets a value the way host automation would: converted to 0..1 and sent with notification, but
// with no gesture around it. A HostLane attached before such a call would record a value outside
// any gesture, so the tests attach their lanes after these calls.
void setValue (RombelProcessor& p, int drum, int setting, float value)
{
    auto& param = parameter (p, drum, setting);
    param.setValueNotifyingHost (param.convertTo0to1 (value));
}

// What a host hears of one parameter: gestures and values, in order.
struct HostLane : juce::AudioProcessorParameter::Listener
{
    // Registers on construction and unregisters on destruction, so a lane records only while it is
    // in scope; it holds the parameter by reference.
    explicit HostLane (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~HostLane() override { param.removeListener (this); }

    // Only the order of notifications is kept; the index and the new value are ignored.
    void parameterValueChanged (int, float) override { events.push_back ("value"); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }

    // Every value change inside a gesture, and every gesture closed.
    bool allValuesInGestures() const
    {
        // Counts open gestures. Tracing begin, value, value, end: open goes 1, both values see 1,
        // end brings it to 0, so the result is true. A value before any begin sees 0, and a value
        // inside two overlapping begins sees 2; either returns false. An empty lane returns true,
        // so tests that need a gesture also check the begin count.
        int open = 0;

        for (const auto& e : events)
        {
            if (e == "begin")
                ++open;
            else if (e == "end")
                --open;
            else if (open != 1)
                return false;
        }

        return open == 0;
    }

    // Counts matching entries; the count of "begin" is the number of gestures the host saw.
    int count (const std::string& what) const { return (int) std::count (events.begin(), events.end(), what); }

    // The parameter listened to, which the destructor detaches from.
    juce::AudioProcessorParameter& param;
    // Each entry is "begin", "end" or "value", in the order the host was told.
    std::vector<std::string> events;
};

// Each channel is scaled by the same factor and truncated; a channel of 210 becomes 150.
juce::Colour padBody (int instrument)
{
    const auto c = instrumentColour (instrument);
    const auto darker = [] (juce::uint8 v) { return (juce::uint8) ((float) v * 0.71428573f); };
    return juce::Colour (darker (c.getRed()), darker (c.getGreen()), darker (c.getBlue()));
}

// Blends the drum's colour toward white: 0.18 at rest, 0.6 when lit.
juce::Colour padFace (int instrument, bool lit = false)
{
    return instrumentColour (instrument).interpolatedWith (white, lit ? 0.6f : 0.18f);
}

// A face dimmed because the loop leaves its drum out.
juce::Colour dimmed (juce::Colour face) { return face.interpolatedWith (casing, 0.65f); }

// Scans every pixel in the area and returns true at the first one whose perceived brightness is
// under 0.3; text, pointers and letters are detected this way. An empty area gives false.
bool hasInk (const juce::Image& image, Rect area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() < 0.3f)
                return true;

    return false;
}

// Writes the image as a PNG into the configured picture folder. The old file is deleted first
// because a JUCE FileOutputStream on an existing file writes at its end. A failed ASSERT here
// returns from this helper only; the calling test carries on.
void savePicture (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (ROMBEL_EDITOR_IMAGE_DIR).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

// A point on the body of a knob's dial, clear of its track, pointer and arc.
juce::Point<int> onDial (Rect knob)
{
    // The offset of (-6, 3) from the dial's centre is fixed in pixels, whatever the knob's size.
    const auto dial = EditorLayout::knobDial (knob);
    return dial.getCentre() + juce::Point<int> (-6, 3);
}
} // namespace

// Writes three pictures for a person to look at: the untouched Sound face, an edited one with a
// knob mid-drag, and the Pads face with a muted drum; the only checks are that the files are
// written.
TEST (EditorScreens, PicturesOfTheSoundFace)
{
    EditorHarness h;
    h.editor->setFace (Face::sound);
    savePicture (h.paint(), "editor-sound.png");

    // Moves one setting on each of several drums and mutes TOM 1, so the edited picture shows
    // knobs away from their defaults and a muted strip.
    setValue (h.processor, RB_KICK, RB_KIT_TUNE, -3.0f);
    setValue (h.processor, RB_SNARE, RB_KIT_DECAY, 40.0f);
    setValue (h.processor, RB_CLAP, RB_KIT_LEVEL, -12.0f);
    setValue (h.processor, RB_CL_HAT, RB_KIT_PAN, 0.3f);
    setValue (h.processor, RB_TOM_1, RB_KIT_MUTE, 1.0f);
    // The tick lets the editor take in the parameter changes before it is painted.
    h.tick();
    // Presses RIDE's tune knob and drags it 30 pixels up, so the picture is taken while the knob
    // shows its value.
    h.press (h.layout().knobs[RB_RIDE][RB_KIT_TUNE].getCentre());
    h.dragTo (h.layout().knobs[RB_RIDE][RB_KIT_TUNE].getCentre() - juce::Point<int> (0, 30));
    savePicture (h.paint(), "editor-sound-edited.png");
    // The release comes after the paint so the drag stays visible in the picture.
    h.release ({});

    // TOM 1 is still muted here, so the Pads picture shows how a muted pad looks.
    h.editor->setFace (Face::pads);
    savePicture (h.paint(), "editor-pads-muted.png");
}

//==============================================================================
TEST (SoundFaceLayout, TheSwitcherSitsTopRightInABandNothingElseUses)
{
    EditorHarness h;
    const auto& l = h.layout();

    // At the default size the three 64-pixel tabs fill the switcher edge to edge: 744 + 64 = 808,
    // 808 + 64 = 872, 872 + 64 = 936 = 744 + 192.
    EXPECT_EQ (l.faceSwitcher, Rect (744, 22, 192, 24));
    EXPECT_EQ (l.padsTab, Rect (744, 22, 64, 24));
    EXPECT_EQ (l.soundTab, Rect (808, 22, 64, 24));
    EXPECT_EQ (l.songTab, Rect (872, 22, 64, 24));
    EXPECT_TRUE (l.casing.contains (l.faceSwitcher));

    // Each named region of the layout is checked against the switcher, and its name is printed on
    // failure.
    for (const auto& [name, r] : { std::pair ("title", l.title), std::pair ("status line", l.status),
                                   std::pair ("transport well", l.transportWell), std::pair ("volume", l.volumeSlider),
                                   std::pair ("loop bar hint", l.loopBarHint), std::pair ("loop bar grip", l.loopBarGrip),
                                   std::pair ("meter", l.meter), std::pair ("sequence", l.sequenceArea),
                                   std::pair ("grid", l.stepGrid), std::pair ("sequence title", l.sequenceTitle) })
        EXPECT_FALSE (l.faceSwitcher.intersects (r)) << name;

    // Each of the ten pads is taken with its shadow, since the shadow is drawn outside the pad's
    // rectangle.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE (l.faceSwitcher.intersects (l.pads[(size_t) i].getUnion (EditorLayout::padShadow (l.pads[(size_t) i]))));

    // The parts that draw around it keep clear of it, with their margins.
    for (auto* part : h.editor->getChildren())
    {
        if (part->getBounds().contains (l.faceSwitcher) || part->getBounds() == h.editor->getLocalBounds())
            continue; // the switcher itself, and the drop frame over everything

        // Any other child overlapping the switcher fails, with its bounds printed.
        EXPECT_FALSE (part->getBounds().intersects (l.faceSwitcher)) << part->getBounds().toString();
    }
}

TEST (SoundFaceLayout, TheLongestStatusLinesStayClearOfTheSwitcher)
{
    EditorHarness h;
    const auto& l = h.layout();
    // Long status texts of the kind the status line shows, used as the worst cases for its width.
    const juce::String lines[] = {
        "Synced to the host tempo  |  Recording - your hits are added to the loop (4096)",
        "No sound: choose an audio device in Options > Audio/MIDI Settings...",
        "No JACK server (try pw-jack), playing through Default ALSA Output (currently PipeWire Media Server)",
    };

    for (const auto& line : lines)
    {
        // Both weights are tried because bold glyphs are wider and reach further left.
        for (const bool bold : { false, true })
        {
            // The line is right-aligned in its rectangle and cut at its left end.
            juce::GlyphArrangement glyphs;
            // Lays out the line at 13 points, right-justified, on one line, inside the status
            // rectangle.
            glyphs.addFittedText (juce::FontOptions (13.0f, bold ? juce::Font::bold : juce::Font::plain), line,
                                  (float) l.status.getX(), (float) l.status.getY(), (float) l.status.getWidth(),
                                  (float) l.status.getHeight(), juce::Justification::right, 1);
            // The bounding box of all glyphs, whitespace included, rounded outward to whole
            // pixels.
            const auto ink = glyphs.getBoundingBox (0, -1, true).getSmallestIntegerContainer();
            // A two-pixel margin around the switcher must stay free of the text.
            EXPECT_FALSE (ink.intersects (l.faceSwitcher.expanded (2))) << line << ": " << ink.toString();
        }
    }

    // Painted: the line's pixels under the switcher's band are the casing's.
    h.processor.setAudioDeviceNote (lines[2]);
    // The device note reaches the painted window only at the editor's next tick.
    const auto image = h.paintAtNextTick();

    // Samples the row one pixel below the switcher across the status line's width; ASSERT stops at
    // the first bad pixel instead of reporting every one.
    for (int x = l.status.getX(); x < l.status.getRight(); ++x)
        ASSERT_TRUE (colourIs (image, x, l.faceSwitcher.getBottom() + 1, casing));
}

// Checks both the default and a larger size, so the strip layout is tested as it scales.
TEST (SoundFaceLayout, StripsSitInThePadsRectanglesWithTheirPiecesInside)
{
    EditorHarness h;

    for (const auto size : { juce::Point<int> (960, 640), juce::Point<int> (1200, 800) })
    {
        // The layout is fetched again after each resize, since resizing recomputes it.
        h.editor->setSize (size.x, size.y);
        const auto& l = h.layout();

        for (size_t i = 0; i < 10; ++i)
        {
            SCOPED_TRACE ("drum " + std::to_string (i) + " at " + size.toString().toStdString());
            const auto strip = l.strips[i];
            // A strip takes exactly its pad's rectangle.
            EXPECT_EQ (strip, l.pads[i]);
            // Above the shortened face's bottom edge, where the body shows.
            const auto face = EditorLayout::padFace (strip, false);
            // The name, mute and solo buttons, then each knob, go into one list so every pair can
            // be checked for overlap.
            std::vector<Rect> pieces { l.stripNames[i], l.muteButtons[i], l.soloButtons[i] };

            for (const auto& knob : l.knobs[i])
            {
                pieces.push_back (knob);
                // A knob's dial and caption must fit inside its rectangle, and a knob is at least
                // 30 pixels wide.
                EXPECT_TRUE (knob.contains (EditorLayout::knobDial (knob)));
                EXPECT_TRUE (knob.contains (EditorLayout::knobLabel (knob)));
                EXPECT_GE (knob.getWidth(), 30);
            }

            // Every piece must be non-empty and inside the strip's face, and no two pieces may
            // overlap; the indices printed on failure are positions in this list.
            for (size_t a = 0; a < pieces.size(); ++a)
            {
                EXPECT_FALSE (pieces[a].isEmpty()) << a;
                EXPECT_TRUE (face.contains (pieces[a])) << a << " " << pieces[a].toString();

                for (size_t b = a + 1; b < pieces.size(); ++b)
                    EXPECT_FALSE (pieces[a].intersects (pieces[b])) << a << " and " << b;
            }

            // Left to right along the strip's top row: name, then mute, then solo.
            EXPECT_LT (l.stripNames[i].getRight(), l.muteButtons[i].getX());
            EXPECT_LT (l.muteButtons[i].getRight(), l.soloButtons[i].getX());
        }
    }

    // The exact rectangles below hold at the default 960 by 640 size.
    h.editor->setSize (960, 640);
    const auto& l = h.layout();
    // KICK's top row leaves 4-pixel gaps: the name ends at 122 and mute starts at 126; mute ends
    // at 152 and solo starts at 156.
    EXPECT_EQ (l.stripNames[RB_KICK], Rect (34, 172, 88, 20));
    EXPECT_EQ (l.muteButtons[RB_KICK], Rect (126, 172, 26, 20));
    EXPECT_EQ (l.soloButtons[RB_KICK], Rect (156, 172, 26, 20));
    EXPECT_EQ (l.knobs[RB_KICK][RB_KIT_TUNE], Rect (30, 196, 39, 50));
    EXPECT_EQ (l.knobs[RB_KICK][RB_KIT_PAN], Rect (147, 196, 39, 50));
    // knobAt hit-tests the layout and gives the drum and setting of the knob under a point; (50,
    // 220) falls inside KICK's tune knob, which spans 30..69 by 196..246.
    EXPECT_EQ (l.knobAt ({ 50, 220 })->drum, RB_KICK);
    EXPECT_EQ (l.knobAt ({ 800, 320 })->drum, RB_RIDE);
    EXPECT_EQ (l.knobAt ({ 800, 320 })->setting, RB_KIT_DECAY);
    // (50, 182) is in KICK's name row (172..192), above its knobs, so there is no knob there.
    EXPECT_FALSE (l.knobAt ({ 50, 182 }).has_value());
}

//==============================================================================
// The knobs and buttons move the kit's host parameters, inside gestures.
namespace
{
// The harness with the editor switched to the Sound face at construction, plus helpers that find
// and drag knobs.
struct SoundFace : EditorHarness
{
    SoundFace() { editor->setFace (Face::sound); }

    // The layout is indexed by size_t, hence the casts.
    Rect knob (int drum, int setting) const { return layout().knobs[(size_t) drum][(size_t) setting]; }

    // A drag on a knob from its centre, by this many pixels up (down when negative).
    void dragKnob (int drum, int setting, int pixelsUp, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        // Each drag starts at the knob's centre.
        const auto from = knob (drum, setting).getCentre();
        press (from);

        // In steps, as the mouse moves.
        for (int moved = 0; moved != pixelsUp;)
        {
            // Moves at most 7 pixels per event and never overshoots, so the loop ends exactly at
            // pixelsUp. For 50: seven steps of 7 reach 49, then one of 1, making eight drags; for
            // -75: ten steps of -7, then -5. With 0 there is no drag at all.
            moved += juce::jlimit (-7, 7, pixelsUp - moved);
            // Screen y grows downward, so moving up is a negative y offset.
            dragTo (from.translated (0, -moved), mods);
        }

        // Releases at the final point, ending the gesture.
        release (from.translated (0, -pixelsUp));
    }
};
} // namespace

TEST (SoundFaceInput, DraggingAKnobUpRaisesItsParameterInOneGesture)
{
    SoundFace h;
    // The lane is attached before the first drag so it sees that drag's whole gesture.
    HostLane lane (parameter (h.processor, RB_KICK, RB_KIT_TUNE));

    // 200 pixels sweep the whole range: 24 semitones.
    h.dragKnob (RB_KICK, RB_KIT_TUNE, 50);
    // Full range is 24 semitones over 200 pixels, 0.12 per pixel: 50 pixels up from 0 gives +6.0.
    EXPECT_NEAR (valueOf (h.processor, RB_KICK, RB_KIT_TUNE), 6.0f, 0.011f);
    EXPECT_EQ (lane.count ("begin"), 1);
    EXPECT_EQ (lane.count ("end"), 1);
    // More than one value means the host is told during the drag, not only at release.
    EXPECT_GT (lane.count ("value"), 1) << "the host sees it move";
    EXPECT_TRUE (lane.allValuesInGestures());

    // 75 pixels down from +6: 6 - 75 × 0.12 = -3.
    h.dragKnob (RB_KICK, RB_KIT_TUNE, -75);
    EXPECT_NEAR (valueOf (h.processor, RB_KICK, RB_KIT_TUNE), -3.0f, 0.011f);

    // 400 pixels down would reach -51, so the value stops at the bottom of the range, -12.
    h.dragKnob (RB_KICK, RB_KIT_TUNE, -400);
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_KICK, RB_KIT_TUNE), -12.0f) << "held at the range's end";
    // 10 pixels up from -12 gives -10.8: the travel past the end is not stored, so the knob moves
    // back at once.
    h.dragKnob (RB_KICK, RB_KIT_TUNE, 10);
    EXPECT_NEAR (valueOf (h.processor, RB_KICK, RB_KIT_TUNE), -10.8f, 0.011f) << "and comes back at once";

    // The engine takes it at the next block.
    render (h.processor, blockSize);
    // The engine's kit array holds six settings per drum, indexed drum * 6 + setting; after one
    // block it equals the parameter exactly.
    EXPECT_EQ (h.processor.getKit()[(size_t) (RB_KICK * 6 + RB_KIT_TUNE)], valueOf (h.processor, RB_KICK, RB_KIT_TUNE));

    // Only the knob dragged moved.
    for (int drum = 0; drum < 10; ++drum)
        for (int setting = 0; setting < 6; ++setting)
        {
            // Every other drum and setting must still hold its default.
            if (drum != RB_KICK || setting != RB_KIT_TUNE)
            {
                EXPECT_EQ (valueOf (h.processor, drum, setting), rombel::kit::defaultValue (setting)) << drum << " " << setting;
            }
        }
}

TEST (SoundFaceInput, ShiftDragsTenTimesFinerAndFineMovesAddUp)
{
    SoundFace h;

    // Shift makes a pixel worth a tenth as much: 50 pixels move tune 0.6 rather than 6.
    h.dragKnob (RB_SNARE, RB_KIT_TUNE, 50, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR (valueOf (h.processor, RB_SNARE, RB_KIT_TUNE), 0.6f, 0.011f);

    // Decay's steps are a tenth of a percent; a fine pixel is under half of
    // one, and still a drag of 40 pixels moves it 1.9 %.
    h.dragKnob (RB_SNARE, RB_KIT_DECAY, -40, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    // Decay spans 5..100 %, so a fine drag covers it in 2000 pixels: 40 pixels down from 100 gives
    // 100 - 95 × 40 / 2000 = 98.1. The tolerance allows for the tenth-of-a-percent steps.
    EXPECT_NEAR (valueOf (h.processor, RB_SNARE, RB_KIT_DECAY), 100.0f - 95.0f * 40.0f / 2000.0f, 0.06f);
}

TEST (SoundFaceInput, TheWheelStepsAKnobAndShiftStepsFinely)
{
    SoundFace h;
    const auto tune = h.knob (RB_CLAP, RB_KIT_TUNE).getCentre();
    HostLane lane (parameter (h.processor, RB_CLAP, RB_KIT_TUNE));

    // One notch of 0.1 moves tune by one semitone.
    h.wheel (tune, 0.1f);
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_CLAP, RB_KIT_TUNE), 1.0f);
    h.wheel (tune, 0.1f);
    // A second notch reaches 2, then a fine notch down takes off a tenth: 1.9.
    h.wheel (tune, -0.1f, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR (valueOf (h.processor, RB_CLAP, RB_KIT_TUNE), 1.9f, 1e-4f);
    // Each of the three wheel events opens and closes its own gesture.
    EXPECT_EQ (lane.count ("begin"), 3) << "a gesture per notch";
    EXPECT_TRUE (lane.allValuesInGestures());

    // A decay notch is 5 %: 100 down to 95.
    h.wheel (h.knob (RB_CLAP, RB_KIT_DECAY).getCentre(), -0.1f);
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_CLAP, RB_KIT_DECAY), 95.0f);
    // A level notch is 1 dB: two notches take 0 to 2.
    h.wheel (h.knob (RB_CLAP, RB_KIT_LEVEL).getCentre(), 0.1f);
    h.wheel (h.knob (RB_CLAP, RB_KIT_LEVEL).getCentre(), 0.1f);
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_CLAP, RB_KIT_LEVEL), 2.0f);
    // A pan notch is 0.1: one down from centre gives -0.1.
    h.wheel (h.knob (RB_CLAP, RB_KIT_PAN).getCentre(), -0.1f);
    EXPECT_NEAR (valueOf (h.processor, RB_CLAP, RB_KIT_PAN), -0.1f, 1e-4f);

    // Twenty more notches would reach 22 dB.
    for (int i = 0; i < 20; ++i)
        h.wheel (h.knob (RB_CLAP, RB_KIT_LEVEL).getCentre(), 0.1f);

    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_CLAP, RB_KIT_LEVEL), 6.0f) << "held at the top";

    // The wheel off the knobs changes nothing.
    h.wheel (h.layout().stripNames[RB_CLAP].getCentre(), 0.1f);
    // A point away from CLAP's knobs.
    h.wheel ({ 500, 500 }, 0.1f);
    // Tune still holds the 1.9 set above, so neither off-knob wheel event reached it.
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_CLAP, RB_KIT_TUNE), 1.9f);
}

TEST (SoundFaceInput, ADoubleClickResetsAKnobToItsDefault)
{
    SoundFace h;
    // Both values are set before the lane exists, so the lane records only the double-click.
    setValue (h.processor, RB_RIDE, RB_KIT_LEVEL, -20.0f);
    setValue (h.processor, RB_RIDE, RB_KIT_PAN, 0.5f);
    HostLane lane (parameter (h.processor, RB_RIDE, RB_KIT_LEVEL));

    // Level's default is 0 dB.
    h.doubleClick (h.knob (RB_RIDE, RB_KIT_LEVEL).getCentre());
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_RIDE, RB_KIT_LEVEL), 0.0f);
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_RIDE, RB_KIT_PAN), 0.5f) << "only the knob clicked";
    // The double-click holds two presses, yet the host sees a single gesture.
    EXPECT_EQ (lane.count ("begin"), 1) << "the presses of the double-click record nothing of their own";
    EXPECT_TRUE (lane.allValuesInGestures());

    h.doubleClick (h.knob (RB_RIDE, RB_KIT_PAN).getCentre());
    // Pan's default is the centre, 0.
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_RIDE, RB_KIT_PAN), 0.0f);
}

TEST (SoundFaceInput, MuteAndSoloButtonsToggleTheirParameters)
{
    SoundFace h;
    const auto& l = h.layout();
    HostLane lane (parameter (h.processor, RB_TOM_2, RB_KIT_MUTE));

    // A press and release on mute turns it on, as one gesture.
    h.press (l.muteButtons[RB_TOM_2].getCentre());
    h.release (l.muteButtons[RB_TOM_2].getCentre());
    EXPECT_EQ (valueOf (h.processor, RB_TOM_2, RB_KIT_MUTE), 1.0f);
    EXPECT_EQ (lane.count ("begin"), 1);
    EXPECT_TRUE (lane.allValuesInGestures());

    // Solo turns on at the press alone, before any release.
    h.press (l.soloButtons[RB_TOM_2].getCentre());
    EXPECT_EQ (valueOf (h.processor, RB_TOM_2, RB_KIT_SOLO), 1.0f);
    // A right-button press toggles mute too, turning it back off.
    h.press (l.muteButtons[RB_TOM_2].getCentre(), juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (valueOf (h.processor, RB_TOM_2, RB_KIT_MUTE), 0.0f) << "any button";
    h.press (l.soloButtons[RB_TOM_2].getCentre());
    EXPECT_EQ (valueOf (h.processor, RB_TOM_2, RB_KIT_SOLO), 0.0f);

    // A muted drum: the loop leaves it out, a press on its name still plays it.
    h.press (l.muteButtons[RB_KICK].getCentre());
    // Puts a KICK hit on step 0; the hit count after this is the baseline for the checks below.
    pushAndRender (h.processor, { Message::toggleStep (RB_KICK, 0) }, 4 * blockSize);
    const int heard = h.processor.getSnapshot().uiHitCount[RB_KICK].load();
    // Starts playback; four blocks take the loop through step 0 while KICK is muted.
    pushAndRender (h.processor, { Message::togglePlay() }, 4 * blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiHitCount[RB_KICK].load(), heard) << "the loop's first step leaves KICK out";
    // A press on the strip's name plays the drum even while it is muted; it is heard in the next
    // block, one hit above the baseline.
    h.press (l.stripNames[RB_KICK].getCentre());
    render (h.processor, blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiHitCount[RB_KICK].load(), heard + 1);
}

TEST (SoundFaceInput, HostAutomationShowsOnTheKnobAtTheNextTick)
{
    SoundFace h;
    // The component under the strip's centre is expected to be the DrumStrip itself.
    auto& strip = *dynamic_cast<DrumStrip*> (h.editor->getComponentAt (h.layout().strips[RB_OP_HAT].getCentre()));
    // The strip shows positions normalised to 0..1, so centre pan is 0.5.
    EXPECT_FLOAT_EQ (strip.shownView().position[RB_KIT_PAN], 0.5f);

    setValue (h.processor, RB_OP_HAT, RB_KIT_PAN, 1.0f);
    setValue (h.processor, RB_OP_HAT, RB_KIT_SOLO, 1.0f);
    // The strip only picks up host changes at a tick; before it, the view still holds the old
    // values.
    h.tick();
    // Full right pan, 1.0 in its -1..1 range, is 1.0 normalised.
    EXPECT_FLOAT_EQ (strip.shownView().position[RB_KIT_PAN], 1.0f);
    EXPECT_TRUE (strip.shownView().soloed);
}

TEST (SoundFaceInput, AKnobShowsItsValueWhileDragged)
{
    SoundFace h;
    auto& strip = *dynamic_cast<DrumStrip*> (h.editor->getComponentAt (h.layout().strips[RB_KICK].getCentre()));
    const auto from = h.knob (RB_KICK, RB_KIT_LEVEL).getCentre();

    h.press (from);
    // A press alone marks the knob as dragged and shows its current value as text.
    EXPECT_EQ (strip.shownView().draggedKnob, RB_KIT_LEVEL);
    EXPECT_EQ (strip.shownView().draggedText, "0.0 dB");
    h.dragTo (from.translated (0, 20)); // 6.7 dB down
    EXPECT_EQ (strip.shownView().draggedText, "-6.7 dB");
    // 300 pixels down passes the bottom of level's range, which shows as "off".
    h.dragTo (from.translated (0, 300));
    EXPECT_EQ (strip.shownView().draggedText, "off");
    h.release (from);
    // After release no knob is marked (-1) and the text is empty.
    EXPECT_EQ (strip.shownView().draggedKnob, -1);
    EXPECT_EQ (strip.shownView().draggedText, "");

    // Switching faces in the middle of a drag lets the knob go.
    HostLane lane (parameter (h.processor, RB_KICK, RB_KIT_DECAY));
    // A drag on KICK's decay is left open, then Tab switches faces while it is still held.
    h.press (h.knob (RB_KICK, RB_KIT_DECAY).getCentre());
    h.dragTo (h.knob (RB_KICK, RB_KIT_DECAY).getCentre().translated (0, 10));
    // key returns true when the editor handles the key; here Tab switches faces.
    EXPECT_TRUE (h.key (juce::KeyPress::tabKey, '\t'));
    EXPECT_TRUE (lane.allValuesInGestures()) << "the gesture ended";
    // The probe shows the pressed knob cleared, so no drag carries over to the other face.
    EXPECT_FALSE (RombelEditorProbe::kitEditing (*h.editor).pressedKnob().has_value());
}

//==============================================================================
// A right-click on a knob: a menu with Reset and a typed value.
namespace
{
// Replaces the kit editor's menu, text-box and message hooks with lambdas that record what would
// be shown and keep the callbacks, so a test can answer them directly. The lambdas capture this,
// so the watcher must outlive any call to those hooks; each test declares it after its harness and
// uses it only within its scope.
struct KitUiWatcher
{
    explicit KitUiWatcher (RombelEditor& editor)
    {
        auto& ui = RombelEditorProbe::kitEditing (editor).ui;
        // Keeps the text of each item with a non-zero id, which leaves out separators, along with
        // the area and the callback; calling choose with an item id acts as picking it, and 0 as
        // dismissing the menu.
        ui.showMenu = [this] (const juce::PopupMenu& menu, juce::Rectangle<int> area, std::function<void (int)> chosen)
        {
            menuItems.clear();

            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                if (it.getItem().itemID != 0)
                    menuItems.add (it.getItem().text);

            menuArea = area;
            choose = std::move (chosen);
        };
        // Keeps the title, message and starting text, and the callback; answering with nullopt
        // acts as cancelling the box.
        ui.askText = [this] (const juce::String& title, const juce::String& message, const juce::String& text,
                             std::function<void (std::optional<juce::String>)> typed)
        {
            askedTitle = title;
            askedMessage = message;
            askedText = text;
            answer = std::move (typed);
        };
        // Each message is stored as "title: message", the form the tests compare against.
        ui.showMessage = [this] (const juce::String& title, const juce::String& message)
        {
            messages.add (title + ": " + message);
        };
    }

    // Item texts of the last menu shown; each new menu clears them first.
    juce::StringArray menuItems;
    juce::Rectangle<int> menuArea;
    std::function<void (int)> choose;
    juce::String askedTitle, askedMessage, askedText;
    // Null until a text box is asked for; tests reset it to tell a fresh request from an old one.
    std::function<void (std::optional<juce::String>)> answer;
    juce::StringArray messages;
};
} // namespace

TEST (SoundFaceMenu, ARightClickOffersResetAndATypedValue)
{
    SoundFace h;
    KitUiWatcher ui (*h.editor);
    // Decay is moved before the menu so Reset has something to undo, and before the lane so the
    // lane sees only the reset.
    setValue (h.processor, RB_CRASH, RB_KIT_DECAY, 30.0f);

    h.press (h.knob (RB_CRASH, RB_KIT_DECAY).getCentre(), juce::ModifierKeys::rightButtonModifier);
    // ASSERT, so the test stops before calling an empty callback.
    ASSERT_NE (ui.choose, nullptr);
    EXPECT_EQ (ui.menuItems, juce::StringArray ({ "Reset", "Type a value..." }));
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_CRASH, RB_KIT_DECAY), 30.0f) << "a right-click moves nothing";
    EXPECT_FALSE (RombelEditorProbe::kitEditing (*h.editor).pressedKnob().has_value()) << "nor starts a drag";

    HostLane lane (parameter (h.processor, RB_CRASH, RB_KIT_DECAY));
    // Picking Reset returns decay to its default, 100 %, in one gesture.
    ui.choose (KitEditing::resetItem);
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_CRASH, RB_KIT_DECAY), 100.0f);
    EXPECT_EQ (lane.count ("begin"), 1);
    EXPECT_TRUE (lane.allValuesInGestures());

    // Dismissed: nothing.
    h.press (h.knob (RB_CRASH, RB_KIT_TUNE).getCentre(), juce::ModifierKeys::rightButtonModifier);
    // 0 is a dismissed menu: tune stays at 0 and no text box is asked for.
    ui.choose (0);
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_CRASH, RB_KIT_TUNE), 0.0f);
    EXPECT_EQ (ui.answer, nullptr);
}

TEST (SoundFaceMenu, ATypedValueIsSetClampedOrRejectedWithAMessage)
{
    SoundFace h;
    KitUiWatcher ui (*h.editor);

    // Opens the menu on a knob, picks the typed-value item, and answers with the given text, or
    // nullopt to cancel. answer is cleared first so the ASSERT proves this call asked anew; a
    // failed ASSERT returns from the lambda only.
    auto type = [&] (int drum, int setting, std::optional<juce::String> text)
    {
        ui.answer = nullptr;
        h.press (h.knob (drum, setting).getCentre(), juce::ModifierKeys::rightButtonModifier);
        ui.choose (KitEditing::typeValueItem);
        ASSERT_NE (ui.answer, nullptr);
        ui.answer (text);
    };

    // A bare number is taken in the setting's own unit, semitones for tune.
    type (RB_KICK, RB_KIT_TUNE, "-3");
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_KICK, RB_KIT_TUNE), -3.0f);
    // The box's title is the drum's name and the setting.
    EXPECT_EQ (ui.askedTitle, "KICK tune");
    // Tune was still 0 when the box opened, so it shows "0.0 st".
    EXPECT_EQ (ui.askedText, "0.0 st") << "the box starts with the value as it is";

    type (RB_KICK, RB_KIT_TUNE, "+2.5 st");
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_KICK, RB_KIT_TUNE), 2.5f);
    // The box opened while tune was -3, so it starts at "-3.0 st".
    EXPECT_EQ (ui.askedText, "-3.0 st");
    type (RB_SNARE, RB_KIT_DECAY, "40 %");
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_SNARE, RB_KIT_DECAY), 40.0f);
    // "off" is accepted for level and sets the level's off value.
    type (RB_SNARE, RB_KIT_LEVEL, "off");
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_SNARE, RB_KIT_LEVEL), rombel::kit::levelOff);
    // L30 is 30 % to the left: -0.3.
    type (RB_SNARE, RB_KIT_PAN, "L30");
    EXPECT_NEAR (valueOf (h.processor, RB_SNARE, RB_KIT_PAN), -0.3f, 1e-6f);
    EXPECT_TRUE (ui.messages.isEmpty()) << ui.messages.joinIntoString ("\n");

    // Out of range: clamped, no message.
    type (RB_KICK, RB_KIT_TUNE, "99");
    // 99 semitones is clamped to +12, 1 % to decay's minimum of 5, and R250 to full right, 1.0.
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_KICK, RB_KIT_TUNE), 12.0f);
    type (RB_SNARE, RB_KIT_DECAY, "1 %");
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_SNARE, RB_KIT_DECAY), 5.0f);
    type (RB_SNARE, RB_KIT_PAN, "R250");
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_SNARE, RB_KIT_PAN), 1.0f);
    EXPECT_TRUE (ui.messages.isEmpty()) << ui.messages.joinIntoString ("\n");

    // Not a value: nothing changes, and a message says what to type.
    HostLane lane (parameter (h.processor, RB_KICK, RB_KIT_TUNE));
    // A word that is no value is rejected; tune keeps the 12 it had.
    type (RB_KICK, RB_KIT_TUNE, "loud");
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_KICK, RB_KIT_TUNE), 12.0f);
    // The lane is empty: not even an empty gesture reaches the host.
    EXPECT_TRUE (lane.events.empty()) << "nothing reaches the host";
    ASSERT_EQ (ui.messages.size(), 1);
    // The message names the drum and setting and states the accepted range with examples.
    EXPECT_EQ (ui.messages[0], "KICK tune: \"loud\" is not a tune of KICK. Type semitones from -12 to +12, e.g. -3 or +2.5 st.");

    type (RB_SNARE, RB_KIT_PAN, "X30");
    ASSERT_EQ (ui.messages.size(), 2);
    EXPECT_TRUE (ui.messages[1].contains ("\"X30\" is not a pan of SNARE. Type L100 to R100")) << ui.messages[1];
    // An empty answer is also rejected with a message, and level stays off.
    type (RB_SNARE, RB_KIT_LEVEL, "");
    EXPECT_EQ (ui.messages.size(), 3);
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_SNARE, RB_KIT_LEVEL), rombel::kit::levelOff);

    // Cancelled: nothing.
    type (RB_SNARE, RB_KIT_DECAY, std::nullopt);
    // A cancelled box changes nothing and adds no message: decay keeps its clamped 5 %.
    EXPECT_FLOAT_EQ (valueOf (h.processor, RB_SNARE, RB_KIT_DECAY), 5.0f);
    EXPECT_EQ (ui.messages.size(), 3);
}

//==============================================================================
TEST (SoundFacePaint, TheSwitcherShowsTheChosenFaceInInk)
{
    EditorHarness h;
    const auto& l = h.layout();
    // Sample points 24 pixels from each tab's centre, toward the switcher's two ends.
    const auto padsTab = l.padsTab.getCentre().translated (-24, 0), soundTab = l.soundTab.getCentre().translated (24, 0);

    auto image = h.paint();
    // The chosen tab is filled with ink and the other with the off colour.
    EXPECT_TRUE (colourIs (image, padsTab.x, padsTab.y, ink));
    EXPECT_TRUE (colourIs (image, soundTab.x, soundTab.y, buttonOff));
    // Only the unchosen tab is searched for lettering, since the chosen one is ink throughout.
    EXPECT_TRUE (hasInk (image, l.soundTab.reduced (8, 4))) << "\"Sound\" written on the tab";
    // One pixel left of the switcher and its bottom row (getBottom is one past the last row) show
    // the casing, so nothing is painted beyond its band.
    EXPECT_TRUE (colourIs (image, l.faceSwitcher.getX() - 1, l.faceSwitcher.getCentreY(), casing));
    EXPECT_TRUE (colourIs (image, l.faceSwitcher.getCentreX(), l.faceSwitcher.getBottom(), casing));

    h.editor->setFace (Face::sound);
    image = h.paint();
    EXPECT_TRUE (colourIs (image, padsTab.x, padsTab.y, buttonOff));
    EXPECT_TRUE (colourIs (image, soundTab.x, soundTab.y, ink));
    EXPECT_TRUE (hasInk (image, l.padsTab.reduced (8, 4))) << "\"Pads\" written on the tab";
}

TEST (SoundFacePaint, StripsStandInThePadsPlacesAndColoursWithTheirNames)
{
    EditorHarness h;
    const auto& l = h.layout();
    // Both faces are painted from the same harness so they can be compared region by region.
    const auto pads = h.paint();
    h.editor->setFace (Face::sound);
    const auto sound = h.paint();

    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE ("drum " + std::to_string (i));
        const auto r = l.strips[(size_t) i];

        // Face, body and shadow as the pad's at rest.
        EXPECT_TRUE (colourIs (sound, r.getX() + 3, r.getCentreY(), padFace (i)));
        EXPECT_TRUE (colourIs (sound, r.getCentreX(), r.getY() + 90, padBody (i)));
        EXPECT_TRUE (colourIs (sound, r.getCentreX(), r.getY() + 93, edge));
        EXPECT_TRUE (hasInk (sound, l.stripNames[(size_t) i])) << "the name";
        // The mute button's rectangle holds no dark pixels on the Pads face.
        EXPECT_FALSE (hasInk (pads, l.muteButtons[(size_t) i])) << "no buttons on the pads";

        for (const auto& button : { l.muteButtons[(size_t) i], l.soloButtons[(size_t) i] })
        {
            // Both buttons are off by default, and each has a letter inside its inner area.
            EXPECT_TRUE (colourIs (sound, button.getX() + 3, button.getCentreY(), buttonOff));
            EXPECT_TRUE (hasInk (sound, button.reduced (6, 3))) << "its letter";
        }

        for (int k = 0; k < 4; ++k)
        {
            const auto knob = l.knobs[(size_t) i][(size_t) k];
            // The dial's body is drawn in the drum's body colour.
            const auto dial = onDial (knob);
            EXPECT_TRUE (colourIs (sound, dial.x, dial.y, padBody (i))) << "dial " << k;
            // The pointer is looked for inside the dial reduced by 10 pixels each side.
            EXPECT_TRUE (hasInk (sound, EditorLayout::knobDial (knob).reduced (10))) << "pointer " << k;
            EXPECT_TRUE (hasInk (sound, EditorLayout::knobLabel (knob))) << "caption " << k;
        }
    }

    // The rest of the window is as on the Pads face, the switcher and the
    // groove row over the sequence title's hint aside.
    juce::RectangleList<int> same (Rect (0, 0, 960, 640));
    // The switcher and the groove row differ between the faces; the groove row is taken with a
    // one-pixel margin.
    same.subtract (l.faceSwitcher);
    same.subtract (l.grooveRow.expanded (1));

    // Each strip is taken with its shadow and a one-pixel margin.
    for (const auto& strip : l.strips)
        same.subtract (strip.getUnion (EditorLayout::padShadow (strip)).expanded (1));

    // Every rectangle left over must match pixel for pixel across the two faces.
    for (const auto& r : same)
        EXPECT_TRUE (regionsMatch (pads, sound, r)) << r.toString();
}

TEST (SoundFacePaint, AMutedDrumShowsOnBothFacesAndNothingElseChanges)
{
    EditorHarness h;
    const auto& l = h.layout();
    // KICK and SNARE both get step 4, so the grid shows a muted and an unmuted step side by side.
    pushAndRender (h.processor, { Message::toggleStep (RB_KICK, 4), Message::toggleStep (RB_SNARE, 4) });
    // The steps sounded as they were switched on: past their flashes.
    h.tick();
    // Moves the harness clock 200 ms on, past the flashes.
    fakeNowMs += 200.0;
    const auto before = h.paintAtNextTick();

    // Mutes KICK through the host parameter, not the button.
    setValue (h.processor, RB_KICK, RB_KIT_MUTE, 1.0f);
    const auto muted = h.paintAtNextTick();
    const auto kick = l.pads[RB_KICK];

    // Sampled 50 pixels down the pad, on its face.
    EXPECT_TRUE (colourIs (muted, kick.getCentreX(), kick.getY() + 50, dimmed (padFace (RB_KICK))));
    EXPECT_TRUE (hasInk (muted, EditorLayout::padBadge (kick))) << "an M";
    EXPECT_FALSE (hasInk (before, EditorLayout::padBadge (kick)));

    // stepCell takes grid row then step; row 0 is KICK, row 1 SNARE.
    const auto kickStep = l.stepCell (0, 4), snareStep = l.stepCell (1, 4);
    // A muted drum's steps are blended 0.7 toward the off-cell colour; SNARE's stay in full
    // colour.
    EXPECT_TRUE (colourIs (muted, kickStep.getCentreX(), kickStep.getCentreY(),
                           instrumentColour (RB_KICK).interpolatedWith (cellOff, 0.7f))) << "its steps dimmed";
    EXPECT_TRUE (colourIs (muted, snareStep.getCentreX(), snareStep.getCentreY(), instrumentColour (RB_SNARE)));

    // Everything but KICK's pad and grid row is as it was.
    juce::RectangleList<int> same (Rect (0, 0, 960, 640));
    // Only KICK's pad with its shadow and its grid row, each with a one-pixel margin, may differ.
    same.subtract (kick.getUnion (EditorLayout::padShadow (kick)).expanded (1));
    same.subtract (l.gridRow (0).expanded (1));

    for (const auto& r : same)
        EXPECT_TRUE (regionsMatch (before, muted, r)) << r.toString();

    // On the Sound face: the strip dimmed, its M lit.
    h.editor->setFace (Face::sound);
    // The Sound face is painted with KICK still muted.
    const auto sound = h.paint();
    EXPECT_TRUE (colourIs (sound, kick.getX() + 3, kick.getCentreY(), dimmed (padFace (RB_KICK))));
    // A lit mute button is drawn in ink; solo stays off.
    EXPECT_TRUE (colourIs (sound, l.muteButtons[RB_KICK].getX() + 3, l.muteButtons[RB_KICK].getCentreY(), ink));
    EXPECT_TRUE (colourIs (sound, l.soloButtons[RB_KICK].getX() + 3, l.soloButtons[RB_KICK].getCentreY(), buttonOff));
    const auto snare = l.strips[RB_SNARE];
    EXPECT_TRUE (colourIs (sound, snare.getX() + 3, snare.getCentreY(), padFace (RB_SNARE)));

    // Unmuted: back as it was.
    setValue (h.processor, RB_KICK, RB_KIT_MUTE, 0.0f);
    // Back on the Pads face after unmuting.
    h.editor->setFace (Face::pads);
    const auto after = h.paintAtNextTick();
    // The whole window equals the picture from before the mute.
    EXPECT_TRUE (regionsMatch (before, after, { 0, 0, 960, 640 }));
}

TEST (SoundFacePaint, ASoloLeavesTheOtherDrumsDimmed)
{
    EditorHarness h;
    const auto& l = h.layout();
    // Soloing CLAP through the host leaves every other drum dimmed.
    setValue (h.processor, RB_CLAP, RB_KIT_SOLO, 1.0f);
    const auto image = h.paintAtNextTick();

    for (int i = 0; i < 10; ++i)
    {
        const auto r = l.pads[(size_t) i];
        // Each pad is sampled 50 pixels down its face: CLAP undimmed, every other drum dimmed.
        EXPECT_TRUE (colourIs (image, r.getCentreX(), r.getY() + 50, i == RB_CLAP ? padFace (i) : dimmed (padFace (i))))
            << "drum " << i;
        // The badge shows on CLAP's pad and on no other.
        EXPECT_EQ (hasInk (image, EditorLayout::padBadge (r)), i == RB_CLAP) << "an S on CLAP alone, drum " << i;
    }

    h.editor->setFace (Face::sound);
    const auto sound = h.paint();
    const auto solo = l.soloButtons[RB_CLAP];
    // A lit solo button is drawn in the lcd colour, where a lit mute is drawn in ink.
    EXPECT_TRUE (colourIs (sound, solo.getX() + 3, solo.getCentreY(), lcd));
}

//==============================================================================
// Repaints on the Sound face stay as light as on the Pads face: a knob's or a
// button's change repaints its strip alone (as a flash repaints its pad; the
// strip's face spans all its pieces), and what the window then shows is what
// a full paint shows.
namespace
{
// One scripted change for the repaint test, with the rectangles it may repaint.
struct Step
{
    // Printed with the scale when a step fails.
    std::string what;
    // Applied to the fixture shared by all the steps, so each step starts from the state the ones
    // before it left.
    std::function<void (SoundFace&)> change;
    // Editor rectangles the change may repaint (besides the top row); empty:
    // nothing may be repainted.
    std::function<std::vector<Rect> (const EditorLayout&)> allowed;
};

// The steps run in this order on one fixture: SNARE's press, drag and release form one drag;
// CLAP's solo is turned on and then off; TOM 2 is lit by a press, then goes dark once the clock
// moves on.
std::vector<Step> soundSteps()
{
    // Gives a function that returns one drum's strip with its shadow, the area a change to that
    // drum may repaint.
    const auto strip = [] (int drum)
    {
        return [drum] (const EditorLayout& l)
        {
            return std::vector<Rect> { l.strips[(size_t) drum].getUnion (EditorLayout::padShadow (l.strips[(size_t) drum])) };
        };
    };

    return {
        { "idle", [] (SoundFace&) {}, {} },
        { "a wheel notch on KICK's tune", [] (SoundFace& h) { h.wheel (h.knob (RB_KICK, RB_KIT_TUNE).getCentre(), 0.1f); },
          strip (RB_KICK) },
        { "a press on SNARE's decay shows its value",
          [] (SoundFace& h) { h.press (h.knob (RB_SNARE, RB_KIT_DECAY).getCentre()); }, strip (RB_SNARE) },
        { "dragged", [] (SoundFace& h) { h.dragTo (h.knob (RB_SNARE, RB_KIT_DECAY).getCentre().translated (0, 17)); },
          strip (RB_SNARE) },
        { "released", [] (SoundFace& h) { h.release ({}); }, strip (RB_SNARE) },
        { "the host pans RIDE", [] (SoundFace& h) { setValue (h.processor, RB_RIDE, RB_KIT_PAN, -0.7f); h.tick(); },
          strip (RB_RIDE) },
        { "CLAP muted", [] (SoundFace& h) { h.press (h.layout().muteButtons[RB_CLAP].getCentre()); },
          [strip] (const EditorLayout& l)
          {
              // Muting CLAP also dims its steps, so its grid row (row 2) may be repainted too.
              auto all = strip (RB_CLAP) (l);
              all.push_back (l.gridRow (2));
              return all;
          } },
        { "CLAP soloed too: the others dimmed",
          [] (SoundFace& h) { h.press (h.layout().soloButtons[RB_CLAP].getCentre()); },
          [] (const EditorLayout& l)
          {
              // A solo changes the dimming of every drum, so every strip and the whole step grid
              // may be repainted.
              std::vector<Rect> all { l.stepGrid };

              for (const auto& s : l.strips)
                  all.push_back (s.getUnion (EditorLayout::padShadow (s)));

              return all;
          } },
        { "solo off", [] (SoundFace& h) { h.press (h.layout().soloButtons[RB_CLAP].getCentre()); },
          [] (const EditorLayout& l)
          {
              // Turning the solo off undoes the dimming everywhere, so every strip and the whole
              // grid may be repainted.
              std::vector<Rect> all { l.stepGrid };

              for (const auto& s : l.strips)
                  all.push_back (s.getUnion (EditorLayout::padShadow (s)));

              return all;
          } },
        { "TOM 2's name played: lit", [] (SoundFace& h) { h.press (h.layout().stripNames[RB_TOM_2].getCentre()); },
          strip (RB_TOM_2) },
        { "and out again", [] (SoundFace& h) { fakeNowMs += 200.0; h.tick(); },
          strip (RB_TOM_2) },
        { "idle again", [] (SoundFace& h) { h.tick(); }, {} },
    };
}
} // namespace

// Runs the steps at three display scales, since rounding of repainted areas changes with scale.
TEST (SoundFaceRepaint, AChangeRepaintsOnlyItsPieceAndLeavesWhatAFullPaintShows)
{
    for (const float scale : { 1.0f, 1.5f, 2.0f })
    {
        // A new fixture and window for each scale, so every run starts from the same state.
        SoundFace h;
        TestWindow window (*h.editor, scale);
        // A tick and a first present flush the opening paint before any step is measured.
        h.tick();
        window.present();

        for (const auto& step : soundSteps())
        {
            SCOPED_TRACE (step.what + " at scale " + std::to_string (scale));
            step.change (h);

            // The one-pixel top row is always allowed; Rectangle * scale scales it to the window's
            // pixels.
            juce::RectangleList<int> allowed (Rect (0, 0, 960, 1) * scale);

            // Each allowed rectangle grows by the editor's clip margin, is scaled, and is rounded
            // outward; at 1.5 a span from 3 to 8 becomes 4.5..12, so 4..12.
            if (step.allowed != nullptr)
                for (const auto& r : step.allowed (h.layout()))
                    allowed.add ((r.expanded (EditorPart::clipMargin).toFloat() * scale).getSmallestIntegerContainer());

            // The area invalidated since the last present.
            const auto dirty = window.pendingArea();

            if (step.allowed == nullptr)
            {
                // Steps without allowed rectangles must leave nothing to repaint.
                EXPECT_TRUE (dirty.isEmpty()) << dirty.getBounds().toString();
            }
            else
            {
                EXPECT_FALSE (dirty.isEmpty()) << "nothing repainted";
                // Whatever was repainted outside the allowed area is left here, and must be empty.
                juce::RectangleList<int> outside (dirty);
                outside.subtract (allowed);
                EXPECT_TRUE (outside.isEmpty()) << "repainted outside: " << outside.getBounds().toString();
            }

            // Presents the partial repaint and copies it, then repaints everything and presents
            // again, so the two pictures compare a partial paint with a full one.
            window.present();
            const auto shown = window.getScreen().createCopy();
            window.exposeAll();
            window.present();
            const auto difference = differenceBetween (shown, window.getScreen());
            // The partial picture is saved for inspection when they differ.
            if (difference)
                savePicture (shown, "sound-repaint-difference.png");

            // The streamed message is only built when the check fails, so the difference is read
            // only when it exists.
            EXPECT_FALSE (difference) << difference->pixels << " pixels differ from a full paint, the first at "
                                      << difference->first.toString();
        }
    }
}

TEST (SoundFaceRepaint, SwitchingFacesRepaintsTheWindowAndTheTicksAfterPaintNothing)
{
    EditorHarness h;
    TestWindow window (*h.editor, 1.0f);
    h.tick();
    window.present();

    // Tab switches to the Sound face, which invalidates the whole editor.
    EXPECT_TRUE (h.key (juce::KeyPress::tabKey, '\t'));
    EXPECT_TRUE (window.pendingArea().containsRectangle (h.editor->getLocalBounds()));
    window.present();

    h.tick();
    h.tick();
    // Two idle ticks on the Sound face ask for no repaint.
    EXPECT_EQ (window.repaintRequests(), 0) << "an idle tick on the Sound face paints nothing";

    // Pads flash meanwhile, unseen: back on the Pads face they show as they are.
    pushAndRender (h.processor, { Message::hit (RB_KICK, 100) });
    // The hit's tick may repaint only KICK's strip with its shadow, the meter and the top row, and
    // must touch KICK's strip because its name lights.
    h.tick();
    {
        const auto& l = h.layout();
        const auto kick = l.strips[RB_KICK].getUnion (EditorLayout::padShadow (l.strips[RB_KICK])).expanded (1);
        juce::RectangleList<int> outside (window.pendingArea());
        outside.subtract (kick);
        outside.subtract (l.meter.expanded (1));
        outside.subtract (Rect (0, 0, 960, 1));
        EXPECT_TRUE (window.pendingArea().intersects (kick)) << "KICK's name lights";
        EXPECT_TRUE (outside.isEmpty()) << outside.getBounds().toString();
    }
    window.present();
    // Moving the clock 200 ms on ends the flash.
    fakeNowMs += 200.0;
    h.tick();
    window.present();
    // A press on the Pads tab switches back and repaints the pads as they now are.
    h.press (h.layout().padsTab.getCentre());
    window.present();
    h.tick();
    // The tick after that finds nothing left to repaint.
    EXPECT_EQ (window.repaintRequests(), 0);
}

TEST (SoundFaceWindow, TheNextEditorOfTheSameProcessorOpensOnTheLastFace)
{
    EditorHarness h;
    // The face survives closing and reopening an editor on the same processor.
    h.editor->setFace (Face::sound);
    h.closeEditor();
    h.openEditor();
    EXPECT_EQ (h.editor->getFace(), Face::sound);
    // On the Sound face a component sits at the strip name, and no Pad is found at the pad's
    // centre.
    EXPECT_TRUE (h.editor->getComponentAt (h.layout().stripNames[RB_KICK].getCentre()) != nullptr);
    EXPECT_EQ (dynamic_cast<Pad*> (h.editor->getComponentAt (h.layout().pads[RB_KICK].getCentre())), nullptr)
        << "its pads hidden";

    h.editor->setFace (Face::pads);
    h.closeEditor();
    h.openEditor();
    EXPECT_EQ (h.editor->getFace(), Face::pads);

    // Not in the saved state: a new processor restored from it opens on the pads.
    h.editor->setFace (Face::sound);
    juce::MemoryBlock state;
    // The state is saved while the Sound face is showing.
    h.processor.getStateInformation (state);
    EditorHarness other;
    // A second processor restored from that state opens its editor on the Pads face.
    other.processor.setStateInformation (state.getData(), (int) state.getSize());
    other.closeEditor();
    other.openEditor();
    EXPECT_EQ (other.editor->getFace(), Face::pads);
}

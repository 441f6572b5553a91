#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's colours, fonts and corner sizes, and the drawing steps that
// several parts share.
namespace EditorLook
{
// The palette.
inline const juce::Colour desk { 0xFFE8EAE5 };       // window background
inline const juce::Colour casing { 0xFFD9DDD6 };     // the large rounded panel
inline const juce::Colour well { 0xFFC9CEC6 };       // recessed areas: transport panel, loop-bar and meter tracks
inline const juce::Colour edge { 0xFFB4BAB1 };       // drop shadows; slider background
inline const juce::Colour ink { 0xFF1D2022 };        // dark text and lit buttons
inline const juce::Colour muted { 0xFF586058 };      // maker name and status line
inline const juce::Colour rec { 0xFFE0412F };        // recording, hold-to-clear, meter peak
inline const juce::Colour seqBg { 0xFF23272A };      // sequence panel
inline const juce::Colour cellOff { 0xFF31363A };    // empty step off the beat
inline const juce::Colour pastEndWash { 0xB0181B1E }; // over the steps past a shorter pattern's end
inline const juce::Colour cellBeat { 0xFF3A4044 };   // empty step on a beat
inline const juce::Colour lcd { 0xFFFFD25A };        // tempo digits
inline const juce::Colour tempoButtonFill { 0xFF33383B };
inline const juce::Colour bpmCaption { 0xFF9AA39A };
inline const juce::Colour buttonOff { 0xFFEEF0EC };
inline const juce::Colour sequenceHint { 0xFFC9CEC6 };
inline const juce::Colour meterGreen { 0xFF3DBB80 };
inline const juce::Colour white { 0xFFFFFFFF };
// Key hints are ink at this alpha.
inline constexpr juce::uint8 keyHintAlpha = 0xB2;

// A font of the default typeface.
juce::Font font (float height, bool bold);

// The fonts of the texts.
struct TextStyle
{
    float height;
    bool bold;
};

inline constexpr TextStyle makerNameText { 13.0f, false }, productNameText { 38.0f, true },
                           statusLineText { 13.0f, false }, buttonText { 14.0f, true },
                           tempoSignText { 18.0f, true }, tempoDigitsText { 22.0f, true },
                           tempoCaptionText { 11.0f, false }, padLabelText { 18.0f, true },
                           keyHintText { 12.0f, true }, panelTitleText { 16.0f, true },
                           panelHintText { 12.0f, false }, rowLabelText { 11.0f, true },
                           // The status line when no audio runs.
                           statusWarningText { 13.0f, true },
                           // Hover and drop feedback.
                           loopBarHintText { 12.0f, false }, dropText { 24.0f, true },
                           // The face switcher's tabs, the letter on a muted or soloed pad.
                           tabText { 12.0f, true }, padBadgeText { 12.0f, true },
                           // A drum strip's name, its buttons' letters, its knobs' names and values.
                           stripNameText { 14.0f, true }, stripButtonText { 12.0f, true },
                           knobLabelText { 10.0f, true };

// Corner sizes of the rounded shapes.
inline constexpr float casingCorner = 18.0f, wellCorner = 12.0f, buttonCorner = 8.0f, tempoBoxCorner = 8.0f,
                       tempoButtonCorner = 6.0f, loopBarCorner = 3.0f, padCorner = 12.0f, meterCorner = 6.0f,
                       panelCorner = 14.0f, cellCorner = 3.0f, tabCorner = 6.0f, stripButtonCorner = 5.0f,
                       stripNameCorner = 5.0f;
inline constexpr float playheadLineThickness = 2.0f;

// The outline around the loop bar while the pointer is on it: this far outside
// the bar, this thick.
inline constexpr float loopBarFrameGap = 1.5f, loopBarFrameThickness = 1.5f;
// The frame over the window while a MIDI file is dragged over it: a light tint
// of the tempo digits' yellow under a dark outline.
inline constexpr float dropFrameCorner = 18.0f, dropFrameThickness = 4.0f, dropTintAlpha = 0.25f;

// A pad's body is its colour darkened by this; its face is blended toward white.
inline constexpr float padBodyShade = 0.71428573f; // 1 / 1.4
inline constexpr float padFaceBlend = 0.18f, litPadFaceBlend = 0.6f;

// A drum the loop leaves out (muted, or another soloed): its pad's or strip's
// face is blended this far toward the casing, its texts drawn at this alpha,
// and its lit steps blended this far toward an empty cell.
inline constexpr float silencedFaceBlend = 0.65f, silencedStepBlend = 0.7f;
inline constexpr juce::uint8 silencedTextAlpha = 0x80;

// A knob: its dial a circle in the drum's body colour with a track of this
// thickness; the pointer sweeps this many radians either side of straight up.
inline constexpr float knobTrackThickness = 3.0f, knobPointerThickness = 2.0f, knobSweep = 2.35619449f; // 3/4 pi
inline const juce::Colour knobTrack { 0x40000000 };

// The level above which the meter turns red.
inline constexpr float meterPeakLevel = 0.95f;

juce::Colour padBody (juce::Colour instrument);
juce::Colour padFace (juce::Colour instrument, bool lit);
// The face of a pad or strip whose drum the loop leaves out.
juce::Colour silencedFace (juce::Colour face);

// A filled rounded rectangle over an integer rectangle.
void fillRounded (juce::Graphics& g, juce::Rectangle<int> r, float cornerSize);
// One line of text in the style, shortened with an ellipsis when it does not fit.
void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> r, TextStyle style,
               juce::Justification justification);
// A labelled button with its shadow 2 pixels below; lit buttons take litColour and white text.
void drawButton (juce::Graphics& g, juce::Rectangle<int> r, const juce::String& text, bool lit, juce::Colour litColour);
} // namespace EditorLook

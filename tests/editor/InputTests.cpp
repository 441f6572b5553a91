/*
 * Checks that mouse presses and keys in the editor send the right commands to the engine.
 * checkCases gives each gesture to an editor and the expected command straight to a twin processor
 * with no editor; both start recording at 235 BPM, render one block and must then show the same
 * Observation, which gathers the snapshot's values and the saved state. A command that is expected
 * must also change something a command can change, so a gesture that does nothing cannot match a
 * command that does nothing. The later tests drive the editor directly for repeated presses, a
 * whole play-and-record session, the Sound face and switching between faces.
 */
#include "EditorHarness.h"

#include <optional>
#include <string>
#include <vector>

using namespace rombel_test;

namespace
{
// What the engine shows after a block: everything a command could change.
struct Observation
{
    // One entry per drum, indexed by drum number; a step mask holds one bit per step, bit 16 being
    // step 16.
    std::array<int, 10> stepMasks {}, hitCounts {};
    int playing = 0, recording = 0, bpm = 0, metronome = 0, quantize = 0, events = 0;
    float position = 0.0f, level = 0.0f;
    juce::MemoryBlock state; // holds the loop's events with their velocities, and the options

    // std::tie builds a tuple of references, so comparing two of these compares member by member;
    // position and level are left out because they move with playback alone.
    auto commandVisible() const { return std::tie (stepMasks, hitCounts, playing, recording, bpm, metronome, quantize, events, state); }
    // Comparing all() also needs position and level to match, which holds only when both sides
    // have rendered the same number of blocks.
    auto all() const { return std::tuple_cat (commandVisible(), std::tie (position, level)); }
};

Observation observe (RombelProcessor& p)
{
    Observation o;

    for (size_t i = 0; i < 10; ++i)
    {
        o.stepMasks[i] = p.getSnapshot().uiStepMask[i].load();
        o.hitCounts[i] = p.getSnapshot().uiHitCount[i].load();
    }

    o.playing = p.getSnapshot().uiPlaying.load();
    o.recording = p.getSnapshot().uiRecording.load();
    o.bpm = p.getSnapshot().uiBpm.load();
    o.metronome = p.getSnapshot().uiMetronome.load();
    o.quantize = p.getSnapshot().uiQuantize.load();
    o.events = p.getSnapshot().uiEventCount.load();
    o.position = p.getSnapshot().uiPosition.load();
    o.level = p.getSnapshot().uiLevel.load();
    // The saved state catches changes the snapshot values do not show, such as a hit's velocity.
    p.getStateInformation (o.state);
    return o;
}

// Text for failure messages; position and the saved state are left out.
std::string describe (const Observation& o)
{
    std::string text = "playing " + std::to_string (o.playing) + ", recording " + std::to_string (o.recording)
                     + ", bpm " + std::to_string (o.bpm) + ", metronome " + std::to_string (o.metronome)
                     + ", quantize " + std::to_string (o.quantize) + ", events " + std::to_string (o.events)
                     + ", level " + std::to_string (o.level) + ", hits";

    for (auto h : o.hitCounts)
        text += " " + std::to_string (h);

    text += ", masks";

    for (auto m : o.stepMasks)
        text += " " + std::to_string ((uint32_t) m);

    return text;
}

// Either a press at point with mods, or a key with keyCode, its text character and mods.
struct Gesture
{
    enum Kind { Press, Key } kind = Press;
    juce::Point<int> point;
    int keyCode = 0;
    juce::juce_wchar text = 0;
    juce::ModifierKeys mods;
};

const auto left = juce::ModifierKeys::leftButtonModifier;
const auto right = juce::ModifierKeys::rightButtonModifier;
const auto shift = juce::ModifierKeys::shiftModifier;
const auto ctrl = juce::ModifierKeys::ctrlModifier;
const auto alt = juce::ModifierKeys::altModifier;

// A press with the left button unless other buttons or modifiers are given.
Gesture press (int x, int y, int mods = left) { return { Gesture::Press, { x, y }, 0, 0, juce::ModifierKeys (mods) }; }

Gesture key (juce::juce_wchar text, int mods = 0)
{
    // ASCII text gets its upper-case letter as the key code ('a' becomes 'A', ';' stays ';');
    // wider characters keep their own code as the key code.
    const int code = text < 128 ? (int) juce::CharacterFunctions::toUpperCase (text) : (int) text;
    return { Gesture::Key, {}, code, text, juce::ModifierKeys (mods) };
}

struct InputCase
{
    std::string what;
    Gesture gesture;
    // Empty when the gesture must send nothing.
    std::optional<Message> sends;
    // The face the window shows when the gesture comes.
    Face face = Face::pads;
};

std::optional<Message> nothing() { return std::nullopt; }
std::optional<Message> sends (Message::Type type, int a = 0, int b = 0) { return rawMessage (type, a, b); }

// Both sides start from a loop that records at 235 BPM; a plug-in's fresh
// engine has the metronome off and quantize on.
void startRecordingAt235 (RombelProcessor& p)
{
    // Pushes tempo 235 and a record toggle together, then renders, so each test begins with a loop
    // already recording.
    p.prepareToPlay (sampleRate, blockSize);
    pushAndRender (p, { Message::setBpm (235), Message::toggleRecord() });
}

// Gives the gesture to an editor and the expected command straight to a twin
// processor; after one block both engines must show exactly the same.
void checkCases (const std::vector<InputCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        EditorHarness h (false);
        startRecordingAt235 (h.processor);
        h.editor->setFace (c.face);
        const auto before = observe (h.processor);

        // Presses are not released; the tests here need only the press.
        if (c.gesture.kind == Gesture::Press)
        {
            h.press (c.gesture.point, c.gesture.mods);
        }
        else
        {
            // A key must be used exactly when it is expected to send a command.
            const bool used = h.key (c.gesture.keyCode, c.gesture.text, c.gesture.mods);
            EXPECT_EQ (used, c.sends.has_value()) << "key consumed";
        }

        render (h.processor, blockSize);
        const auto after = observe (h.processor);

        // The twin has no editor; it gets the expected message directly and otherwise renders the
        // same blocks.
        RombelProcessor twin;
        startRecordingAt235 (twin);

        if (c.sends)
            twin.pushMessage (*c.sends);

        render (twin, blockSize);
        const auto expected = observe (twin);

        EXPECT_TRUE (after.all() == expected.all()) << "the engine does not show the expected command\n  got:      "
                                                    << describe (after) << "\n  expected: " << describe (expected);

        // Only checked when a command is expected; two sides that both ignore the gesture would
        // otherwise match trivially.
        if (c.sends)
        {
            EXPECT_FALSE (after.commandVisible() == before.commandVisible()) << "the command changed nothing";
        }
    }
}
} // namespace

TEST (EditorInput, PadPressVelocityFollowsThePressHeight)
{
    // A pad's velocity falls by 80 over its 92-pixel height: the middle of CLAP, 46 pixels down,
    // gives 127 - 40 = 87, and sums with a fraction, 47.87 and 100.9, are expected as 47 and 100.
    // Pads run KICK, SNARE, CLAP, CL HAT in the top row, so pad order is not drum number.
    checkCases ({
        { "top pixel row of KICK", press (100, 166), sends (Message::Hit, 0, 127) },
        { "last pixel row of KICK: 127 - 80 * 91 / 92", press (100, 257), sends (Message::Hit, 0, 47) },
        { "middle of CLAP, the third pad", press (450, 212), sends (Message::Hit, 7, 87) },
        { "CL HAT, the fourth pad", press (600, 166), sends (Message::Hit, 2, 127) },
        { "last pixel row of RIDE", press (800, 361), sends (Message::Hit, 9, 47) },
        { "left edge of TOM 1: 127 - 80 * 30 / 92", press (24, 300), sends (Message::Hit, 4, 100) },
        { "right button on SNARE", press (250, 166, right), sends (Message::Hit, 1, 127) },
        { "Shift does not change a pad's velocity", press (100, 166, left | shift), sends (Message::Hit, 0, 127) },
        { "between two pads", press (198, 200), nothing() },
        { "just above a pad", press (100, 165), nothing() },
        { "just below the bottom row", press (100, 362), nothing() },
    });
}

TEST (EditorInput, TransportAndOptionButtonsSendValuesComputedFromTheSnapshot)
{
    // Values come from the snapshot's 235 BPM: plus or minus 1, or 10 with Shift. The fresh engine
    // has the metronome off and quantize on, so Click sends 1 and Quantize sends 0.
    checkCases ({
        { "Play/Stop", press (72, 100), sends (Message::TogglePlay) },
        { "Play/Stop with the right button", press (72, 100, right), sends (Message::TogglePlay) },
        { "Play/Stop with Ctrl", press (72, 100, left | ctrl), sends (Message::TogglePlay) },
        { "Rec", press (178, 112), sends (Message::ToggleRecord) },
        { "pressing Clear sends nothing yet", press (300, 112), nothing() },
        { "tempo -", press (396, 112), sends (Message::SetBpm, 234) },
        { "tempo - with Shift", press (396, 112, left | shift), sends (Message::SetBpm, 225) },
        { "tempo +", press (486, 112), sends (Message::SetBpm, 236) },
        { "tempo + with Shift at 235 sends 245, stored as 240", press (486, 112, left | shift), sends (Message::SetBpm, 245) },
        { "tempo digits", press (440, 112), nothing() },
        { "tempo box beside -", press (377, 112), nothing() },
        { "Click turns the metronome on", press (610, 112), sends (Message::SetMetronome, 1) },
        { "Quantize turns quantize off", press (728, 112), sends (Message::SetQuantize, 0) },
        { "between Play and Rec", press (125, 112), nothing() },
        { "title", press (60, 50), nothing() },
        { "loop bar", press (300, 150), nothing() },
        { "meter", press (930, 250), nothing() },
    });
}

TEST (EditorInput, StepGridHitTestHasA2PixelMarginAndLowerRowsAndStepsWin)
{
    // Each cell takes presses 2 pixels beyond its edge, so neighbouring margins overlap; where two
    // cells claim a point, the earlier row and the earlier step take it. Rows follow the pad
    // order: KICK, SNARE, CLAP, CL HAT.
    checkCases ({
        { "(520, 430): step 16 of KICK", press (520, 430), sends (Message::ToggleStep, 0, 16) },
        { "(513, 430): gap between the bars", press (513, 430), nothing() },
        { "first cell", press (110, 430), sends (Message::ToggleStep, 0, 0) },
        { "2 pixels left and above the grid", press (106, 422), sends (Message::ToggleStep, 0, 0) },
        { "3 pixels left of the grid", press (105, 430), nothing() },
        { "3 pixels above the grid", press (110, 421), nothing() },
        { "row overlap: y 440 is in rows 0 and 1", press (110, 440), sends (Message::ToggleStep, 0, 0) },
        { "y 441 is in row 1 only: SNARE", press (110, 441), sends (Message::ToggleStep, 1, 0) },
        { "step overlap: x 131 is in steps 0 and 1", press (131, 430), sends (Message::ToggleStep, 0, 0) },
        { "x 132 is in step 1 only", press (132, 430), sends (Message::ToggleStep, 0, 1) },
        { "third row is CLAP", press (300, 465), sends (Message::ToggleStep, 7, 7) },
        { "fourth row is CL HAT", press (300, 482), sends (Message::ToggleStep, 2, 7) },
        { "last step within its margin", press (920, 430), sends (Message::ToggleStep, 0, 31) },
        { "right of the last step's margin", press (921, 430), nothing() },
        { "last row within its margin", press (300, 600), sends (Message::ToggleStep, 9, 7) },
        { "below the last row's margin", press (300, 601), nothing() },
        { "right button", press (520, 430, right), sends (Message::ToggleStep, 0, 16) },
        { "row label", press (60, 430), nothing() },
    });
}

TEST (EditorInput, HomeRowKeysPlayPadsSpaceAndRControlTheTransport)
{
    // The home row a to ; plays the drums in pad order at 105, or at 127 with Shift; letter case
    // and other modifiers make no difference. Space toggles play only without modifiers, while r
    // toggles record with any of them.
    checkCases ({
        { "a", key ('a'), sends (Message::Hit, 0, 105) },
        { "A without Shift (caps lock)", key ('A'), sends (Message::Hit, 0, 105) },
        { "Shift+A", key ('A', shift), sends (Message::Hit, 0, 127) },
        { "Ctrl+a: other modifiers do not matter", key ('a', ctrl), sends (Message::Hit, 0, 105) },
        { "s", key ('s'), sends (Message::Hit, 1, 105) },
        { "d", key ('d'), sends (Message::Hit, 7, 105) },
        { "f", key ('f'), sends (Message::Hit, 2, 105) },
        { "g", key ('g'), sends (Message::Hit, 3, 105) },
        { "h", key ('h'), sends (Message::Hit, 4, 105) },
        { "j", key ('j'), sends (Message::Hit, 5, 105) },
        { "k", key ('k'), sends (Message::Hit, 6, 105) },
        { "l", key ('l'), sends (Message::Hit, 8, 105) },
        { ";", key (';'), sends (Message::Hit, 9, 105) },
        { "Shift+; gives :, not a pad key", key (':', shift), nothing() },
        { "Space", { Gesture::Key, {}, juce::KeyPress::spaceKey, ' ', {} }, sends (Message::TogglePlay) },
        { "Shift+Space", { Gesture::Key, {}, juce::KeyPress::spaceKey, ' ', juce::ModifierKeys (shift) }, nothing() },
        { "Ctrl+Space", { Gesture::Key, {}, juce::KeyPress::spaceKey, ' ', juce::ModifierKeys (ctrl) }, nothing() },
        { "Alt+Space", { Gesture::Key, {}, juce::KeyPress::spaceKey, ' ', juce::ModifierKeys (alt) }, nothing() },
        { "r", key ('r'), sends (Message::ToggleRecord) },
        { "Shift+R", key ('R', shift), sends (Message::ToggleRecord) },
        { "Ctrl+r", key ('r', ctrl), sends (Message::ToggleRecord) },
        { "Alt+r", key ('r', alt), sends (Message::ToggleRecord) },
        { "q", key ('q'), nothing() },
        { "1", key ('1'), nothing() },
        { "a key without text", { Gesture::Key, {}, juce::KeyPress::F1Key, 0, {} }, nothing() },
        // Wider characters must not be cut down to a Latin letter: U+0441 would become 'A'.
        { "Cyrillic es", key (0x0441), nothing() },
        { "Cyrillic ef", key (0x0444), nothing() },
        { "OE ligature (U+0152)", key (0x0152), nothing() },
    });
}

TEST (EditorInput, DoubleClickOnAStepLeavesItAsItWas)
{
    EditorHarness h;
    h.press ({ 520, 430 });
    render (h.processor, blockSize);
    // Bit 16 of KICK's mask is step 16.
    EXPECT_EQ (h.processor.getSnapshot().uiStepMask[0].load(), 1 << 16);

    // The two presses come before any render, and the step still holds only bit 16 afterwards.
    h.press ({ 520, 430 });
    h.press ({ 520, 430 });
    render (h.processor, blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiStepMask[0].load(), 1 << 16);

    // A single press after that clears the step.
    h.press ({ 520, 430 });
    render (h.processor, blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiStepMask[0].load(), 0);
}

TEST (EditorInput, TwoPressesBetweenSnapshotsSendTheSameValue)
{
    EditorHarness h;
    pushAndRender (h.processor, { Message::setBpm (120) });
    const int metronome = h.processor.getSnapshot().uiMetronome.load();

    // Both tempo presses read the same 120 from the snapshot and send 121, so the tempo ends at
    // 121 rather than 122; the two Click presses likewise send the same value.
    h.press ({ 486, 112 });
    h.press ({ 486, 112 });
    h.press ({ 610, 112 });
    h.press ({ 610, 112 });
    render (h.processor, blockSize);

    EXPECT_EQ (h.processor.getSnapshot().uiBpm.load(), 121);
    EXPECT_EQ (h.processor.getSnapshot().uiMetronome.load(), metronome == 0 ? 1 : 0);
}

TEST (EditorInput, PlayingAndRecordingALoopWithMouseAndKeyboardAlone)
{
    EditorHarness h;

    EXPECT_TRUE (h.key (juce::KeyPress::spaceKey, ' '));
    render (h.processor, blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiPlaying.load(), 1);

    h.press ({ 178, 112 }); // Rec
    render (h.processor, blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiRecording.load(), 1);

    EXPECT_TRUE (h.key ('A', 'a'));
    // The 12000-sample blocks put the three hits at different times in the loop.
    render (h.processor, 12000);
    h.press ({ 250, 200 }); // SNARE pad
    render (h.processor, 12000);
    EXPECT_TRUE (h.key ('D', 'd'));
    render (h.processor, blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiEventCount.load(), 3);

    EXPECT_TRUE (h.key ('R', 'r'));
    render (h.processor, blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiRecording.load(), 0);
    EXPECT_EQ (h.processor.getSnapshot().uiPlaying.load(), 1);

    h.press ({ 72, 100 }); // Stop
    render (h.processor, blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiPlaying.load(), 0);
    EXPECT_EQ (h.processor.getSnapshot().uiEventCount.load(), 3);
    // The recorded hits show up as steps of KICK or SNARE.
    EXPECT_NE (h.processor.getSnapshot().uiStepMask[0].load() | h.processor.getSnapshot().uiStepMask[1].load(), 0);
}

//==============================================================================
// The Sound face: the strips stand where the pads were, and take presses of
// their own; the header, the transport, the grid and the keys work as on the
// Pads face.
namespace
{
// Cases with this face set are given on the Sound face.
const auto sound = Face::sound;

// Points of the default layout: KICK's strip is (24, 166, 168, 92), CLAP's
// the third of the top row, RIDE's the last of the bottom row.
const juce::Point<int> kickName { 50, 182 }, clapName { 420, 182 }, rideName { 790, 286 };
} // namespace

TEST (EditorInput, OnTheSoundFaceANamePlaysItsDrumAndThePadsAreGone)
{
    // A name plays its drum at 105 whatever the height of the press. The last case is on the Pads
    // face: 89 pixels down, 127 - 77.4, expected as 49.
    checkCases ({
        { "KICK's name", press (kickName.x, kickName.y), sends (Message::Hit, 0, 105), sound },
        { "CLAP's name, the third strip", press (clapName.x, clapName.y), sends (Message::Hit, 7, 105), sound },
        { "RIDE's name with the right button", press (rideName.x, rideName.y, right), sends (Message::Hit, 9, 105), sound },
        { "where KICK's pad took presses, below the knobs", press (100, 255), nothing(), sound },
        { "a pad's top edge, left of the name", press (28, 166), nothing(), sound },
        { "between two strips", press (198, 200), nothing(), sound },
        { "the same places on the Pads face play the pads", press (100, 255), sends (Message::Hit, 0, 49) },
    });
}

TEST (EditorInput, OnTheSoundFaceTransportGridAndKeysWorkAsOnThePadsFace)
{
    // The same gestures and values as on the Pads face, now given on the Sound face.
    checkCases ({
        { "Play/Stop", press (72, 100), sends (Message::TogglePlay), sound },
        { "Rec", press (178, 112), sends (Message::ToggleRecord), sound },
        { "tempo +", press (486, 112), sends (Message::SetBpm, 236), sound },
        { "Click", press (610, 112), sends (Message::SetMetronome, 1), sound },
        { "Quantize", press (728, 112), sends (Message::SetQuantize, 0), sound },
        { "a grid cell", press (520, 430), sends (Message::ToggleStep, 0, 16), sound },
        { "third grid row is CLAP", press (300, 465), sends (Message::ToggleStep, 7, 7), sound },
        { "a", key ('a'), sends (Message::Hit, 0, 105), sound },
        { "Shift+D", key ('D', shift), sends (Message::Hit, 7, 127), sound },
        { "Space", { Gesture::Key, {}, juce::KeyPress::spaceKey, ' ', {} }, sends (Message::TogglePlay), sound },
        { "r", key ('r'), sends (Message::ToggleRecord), sound },
        { "the meter", press (930, 250), nothing(), sound },
    });
}

TEST (EditorInput, TheSwitcherAndTabSwitchFacesAndSendNothing)
{
    // Switching faces changes no engine state, so these cases expect no command.
    checkCases ({
        { "the Sound tab", press (840, 34), nothing() },
        { "the Song tab", press (900, 34), nothing() },
        { "the Pads tab on the Sound face", press (776, 34), nothing(), sound },
    });

    EditorHarness h;
    const auto& l = h.layout();
    EXPECT_EQ (h.editor->getFace(), Face::pads) << "a new window shows the pads";

    // Presses on the tabs switch faces directly, with no render between them.
    h.press (l.soundTab.getCentre());
    EXPECT_EQ (h.editor->getFace(), Face::sound);
    h.press (l.soundTab.getCentre());
    EXPECT_EQ (h.editor->getFace(), Face::sound) << "the chosen tab again changes nothing";
    h.press (l.padsTab.getCentre());
    EXPECT_EQ (h.editor->getFace(), Face::pads);
    h.press (l.padsTab.getCentre(), juce::ModifierKeys (right));
    EXPECT_EQ (h.editor->getFace(), Face::pads);
    h.press (l.soundTab.getCentre(), juce::ModifierKeys (right));
    EXPECT_EQ (h.editor->getFace(), Face::sound) << "any button";
    h.press (l.padsTab.getCentre());

    // Tab alone switches; with a modifier it is left alone, for the host or
    // the window's focus order.
    EXPECT_TRUE (h.key (juce::KeyPress::tabKey, '\t'));
    EXPECT_EQ (h.editor->getFace(), Face::sound);
    EXPECT_TRUE (h.key (juce::KeyPress::tabKey, '\t'));
    EXPECT_EQ (h.editor->getFace(), Face::song);
    EXPECT_TRUE (h.key (juce::KeyPress::tabKey, '\t'));
    EXPECT_EQ (h.editor->getFace(), Face::pads);

    // With Shift, Ctrl or Alt, Tab is left unused and the face stays as it is.
    for (const auto mods : { shift, ctrl, alt })
    {
        EXPECT_FALSE (h.key (juce::KeyPress::tabKey, '\t', juce::ModifierKeys (mods)));
        EXPECT_EQ (h.editor->getFace(), Face::pads);
    }

    // Just above and beside the tabs nothing switches.
    for (const auto p : { juce::Point<int> (l.faceSwitcher.getX() - 1, 34), juce::Point<int> (850, l.faceSwitcher.getY() - 1),
                          juce::Point<int> (850, l.faceSwitcher.getBottom()) })
    {
        // The three points lie just left of, just above and just below the switcher; JUCE's
        // getBottom is one past the last row, so it falls outside.
        h.press (p);
        EXPECT_EQ (h.editor->getFace(), Face::pads) << p.toString();
    }
}

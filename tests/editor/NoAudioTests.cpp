// The window when the standalone app has no running audio device: it says so,
// and it does not pretend that the loop plays.
#include "EditorHarness.h"

using namespace rombel_test;
using Rect = juce::Rectangle<int>;

namespace
{
const juce::String noAudioLine = "No sound: choose an audio device in Options > Audio/MIDI Settings...";

juce::Point<int> faceOf (Rect button) { return { button.getX() + 4, button.getCentreY() }; }

bool sameImages (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

int pixelsOf (const juce::Image& image, Rect area, juce::Colour colour)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt (x, y) == colour ? 1 : 0;

    return count;
}

// A recording loop with hits, the meter lit: what the window showed when the device stopped.
void recordSomething (EditorHarness& h)
{
    pushAndRender (h.processor, { Message::toggleStep (0, 0), Message::toggleStep (1, 8),
                                  Message::toggleRecord(), Message::hit (7, 127) }, 4 * blockSize);
}
} // namespace

TEST (EditorNoAudio, StatusLineSaysThatNothingSoundsAndWhereToFixIt)
{
    struct Case { bool recording, playing; int events; bool hostSynced; };
    const Case cases[] = { { false, false, 0, false }, { false, true, 5, false }, { true, true, 12, false },
                           { false, true, 3, true } };

    for (const auto& c : cases)
        EXPECT_EQ (statusText (c.recording, c.playing, c.events, c.hostSynced, false), noAudioLine);

    // Drawn bold, it still fits the status area whole.
    const juce::Font bold (juce::FontOptions (13.0f, juce::Font::bold));
    const auto statusArea = EditorLayout::forSize (960, 640).status;
    EXPECT_LT (juce::GlyphArrangement::getStringWidth (bold, noAudioLine), (float) statusArea.getWidth());
}

TEST (EditorNoAudio, WithoutAudioTheLoopIsShownStoppedTheMeterEmptyAndTheLineRed)
{
    EditorHarness h;
    recordSomething (h);
    const auto l = h.layout();
    ASSERT_TRUE (colourIs (h.paintAtNextTick(), faceOf (l.playButton).x, faceOf (l.playButton).y, ink)) << "playing to begin with";
    ASSERT_GT (h.processor.getSnapshot().uiLevel.load(), 0.1f);

    // The app sees its device stop; the editor's next tick shows it.
    h.processor.setAudioDeviceRunning (false);
    const auto image = h.paintAtNextTick();

    EXPECT_TRUE (colourIs (image, faceOf (l.playButton).x, faceOf (l.playButton).y, buttonOff));
    EXPECT_TRUE (colourIs (image, faceOf (l.recButton).x, faceOf (l.recButton).y, buttonOff));
    EXPECT_TRUE (colourIs (image, l.loopBar.getX() + 2, l.loopBar.getCentreY(), well)) << "no loop position";
    EXPECT_TRUE (colourIs (image, l.meter.getCentreX(), l.meter.getBottom() - 8, well)) << "no level";
    EXPECT_GT (pixelsOf (image, l.status, rec), 20) << "the line is drawn in red";

    // The loop itself is still there, step by step.
    EXPECT_TRUE (colourIs (image, l.stepCell (0, 0).getCentreX(), l.stepCell (0, 0).getCentreY(), instrumentColour (0)));
}

TEST (EditorNoAudio, WithAudioRunningTheWindowIsExactlyAsBefore)
{
    EditorHarness h;
    recordSomething (h);
    const auto before = h.paintAtNextTick();
    EXPECT_EQ (pixelsOf (before, h.layout().status, rec), 0);

    h.processor.setAudioDeviceRunning (false);
    EXPECT_FALSE (sameImages (h.paintAtNextTick(), before));
    h.processor.setAudioDeviceRunning (true);

    EXPECT_TRUE (sameImages (h.paintAtNextTick(), before));
}

TEST (EditorNoAudio, TheAppsNoteOnItsDeviceStandsInTheStatusLine)
{
    const juce::String lost = "Audio output lost, reconnecting...";
    const juce::String fallback = "No JACK server (try pw-jack), playing through Default ALSA Output";

    struct Case { bool audioRunning, recording, playing; const juce::String& note; juce::String expected; };
    const Case cases[] = {
        { false, false, true, lost, lost },               // the output went away: red, whatever plays
        { false, true, true, lost, lost },
        { true, false, true, fallback, fallback },        // on the default output in place of the chosen one
        { true, false, false, fallback, fallback },
        { true, true, true, fallback, "Recording - your hits are added to the loop (4)" }, // the take's count matters more
    };

    for (const auto& c : cases)
        EXPECT_EQ (statusText (c.recording, c.playing, 4, false, c.audioRunning, c.note), c.expected);

    // Both fit the status area whole, the red one in bold.
    const auto statusArea = EditorLayout::forSize (960, 640).status;
    EXPECT_LT (juce::GlyphArrangement::getStringWidth (juce::Font (juce::FontOptions (13.0f, juce::Font::bold)), lost),
               (float) statusArea.getWidth());
    EXPECT_LT (juce::GlyphArrangement::getStringWidth (juce::Font (juce::FontOptions (13.0f)), fallback),
               (float) statusArea.getWidth());
}

TEST (EditorNoAudio, ReconnectingIsRedAndAPlayingFallbackIsNot)
{
    EditorHarness h;
    recordSomething (h);
    const auto l = h.layout();

    h.processor.setAudioDeviceRunning (false);
    h.processor.setAudioDeviceNote ("Audio output lost, reconnecting...");
    EXPECT_GT (pixelsOf (h.paintAtNextTick(), l.status, rec), 20);

    h.processor.setAudioDeviceRunning (true);
    h.processor.setAudioDeviceNote ("\"USB\" is missing, playing through Default ALSA Output");
    pushAndRender (h.processor, { Message::toggleRecord() }, blockSize); // recording off, still playing
    EXPECT_EQ (pixelsOf (h.paintAtNextTick(), l.status, rec), 0);
}

#include "EditorHarness.h"

using namespace rombel_test;

namespace
{
// The loop's events as (tick, instrument, velocity), read back by an engine.
std::vector<std::array<int, 3>> eventsOf (RombelProcessor& p)
{
    const auto pattern = p.getPattern();
    std::vector<std::array<int, 3>> events;
    auto* engine = rb_create (44100.0);
    if (rb_load (engine, pattern.data(), pattern.size()))
        for (int i = 0; i < rb_event_count (engine); ++i)
        {
            std::array<int, 3> e {};
            rb_event_at (engine, i, &e[0], &e[1], &e[2]);
            events.push_back (e);
        }
    rb_destroy (engine);
    return events;
}

TEST (GrooveStatus, TheStatusLineTellsTheSwingAndCountsTheCountInDown)
{
    struct Case
    {
        const char* what;
        bool recording, playing;
        int countingIn;
        float swing;
        bool hostSynced;
        const char* text;
    };
    const Case cases[] = {
        { "straight: as always", false, true, 0, 50.0f, false, "Playing (3 hits)" },
        { "swung", false, true, 0, 58.0f, false, "Playing (3 hits)  |  Swing 58 %" },
        { "swung, a fraction", false, false, 0, 66.666f, false, "3 hits in the loop  |  Swing 66.7 %" },
        { "swung under a host", false, true, 0, 75.0f, true, "Synced to the host tempo  |  Playing (3 hits)  |  Swing 75 %" },
        { "counting in", false, false, 4, 50.0f, false, "Count-in: 4 - Rec or Space cancels" },
        { "the last beat of the count-in", false, false, 1, 62.0f, false, "Count-in: 1 - Rec or Space cancels  |  Swing 62 %" },
        { "recording after it", true, true, 0, 50.0f, false, "Recording - your hits are added to the loop (3)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (statusText (c.recording, c.playing, 3, c.hostSynced, true, {}, c.countingIn, c.swing), juce::String (c.text))
            << c.what;
}

TEST (GrooveGrid, AClickAddsTheNormalStepVelocityShiftAnAccentAndALitCellGoesOff)
{
    struct Case
    {
        const char* what;
        int normal;
        juce::ModifierKeys mods;
        int expected; // the KICK's velocity on step 16 after the press
    };
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const Case cases[] = {
        { "a click at the default 127", 127, left, 127 },
        { "a click at a normal velocity of 100", 100, left, 100 },
        { "Shift-click: an accent", 100, shift, 127 },
        { "a click at 1", 1, left, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorHarness h;
        auto groove = h.processor.getGroove();
        groove.stepVelocity = c.normal;
        h.processor.setGroove (groove);
        h.press ({ 520, 430 }, c.mods);
        h.release ({ 520, 430 });
        render (h.processor, blockSize);
        h.tick();
        EXPECT_EQ (eventsOf (h.processor), (std::vector<std::array<int, 3>> { { 384, 0, c.expected } }));

        // The lit cell goes off, whatever the velocity.
        h.press ({ 520, 430 }, left);
        h.release ({ 520, 430 });
        render (h.processor, blockSize);
        EXPECT_TRUE (eventsOf (h.processor).empty());
    }
}
} // namespace

/*
 * Checks the processor's undo history: each edit made through the window's calls becomes one step
 * named after it, and undo and redo bring back the saved pattern bytes from before and after. The
 * tests act as the window does: they name the edit on the history with noteEdit, or with
 * beginGesture and endGesture around a drag, push the message, then run blockAndTick so the audio
 * thread applies it and trackEdits follows. Host automation and a restored state leave no step,
 * the step count stays bounded, and a new edit drops the redos.
 */
#include "ProcessorTestUtils.h"

#include <functional>

using namespace rombel_test;
using Message = RombelProcessor::Message;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

// A block of audio and the window's tick after it.
void blockAndTick (RombelProcessor& p, int times = 1)
{
    for (int i = 0; i < times; ++i)
    {
        runBlock (p, blockSize);
        p.trackEdits();
    }
}

struct Started
{
    RombelProcessor p;

    // The default loop has tempo 100 and two events. It is loaded without noteEdit, which leaves
    // the history empty, so each test's own edit is its first step.
    explicit Started (const Pattern& loop = { 100, 3, { { 0, 0, 127 }, { 192, 1, 100 } } })
    {
        p.prepareToPlay (rate, blockSize);
        const auto blob = makePattern (loop);
        p.loadImportedPattern (blob.data(), blob.size());
        blockAndTick (p, 2);
    }
};

TEST (Undo, EveryEditIsOneStepUndoneAndRedoneToTheSameBytes)
{
    struct Case
    {
        const char* name;
        std::function<void (RombelProcessor&)> edit;
    };
    const auto imported = makePattern ({ 120, 1, { { 96, 7, 90 }, { 480, 2, 60 } } });
    const Case cases[] = {
        { "step KICK 5", [] (RombelProcessor& p) {
              p.getHistory().noteEdit ("step KICK 5");
              p.pushMessage (Message::toggleStep (0, 4));
          } },
        { "velocity SNARE 9", [] (RombelProcessor& p) {
              // Three velocity changes over three blocks inside one gesture must make a single
              // step.
              p.getHistory().beginGesture ("velocity SNARE 9");
              for (int v : { 90, 70, 40 })
              {
                  p.pushMessage (Message::setStepVelocity (1, 8, v));
                  blockAndTick (p);
              }
              p.getHistory().endGesture();
          } },
        { "clear", [] (RombelProcessor& p) {
              p.getHistory().noteEdit ("clear");
              p.pushMessage (Message::clear());
          } },
        { "import", [&imported] (RombelProcessor& p) {
              p.getHistory().noteEdit ("import");
              p.loadImportedPattern (imported.data(), imported.size());
          } },
        { "tempo", [] (RombelProcessor& p) {
              p.getHistory().noteEdit ("tempo");
              p.pushMessage (Message::setBpm (140));
          } },
        { "recording", [] (RombelProcessor& p) {
              // No noteEdit here: the take started by record and ended by the stop must still
              // become one step named "recording". The hits fall at blocks 5, 25 and 45, each as
              // hit (5, 100), since block % 10 is 5 each time.
              p.pushMessage (Message::toggleRecord());
              for (int block = 0; block < 60; ++block)
              {
                  if (block % 20 == 5)
                      p.pushMessage (Message::hit (block % 10, 100));
                  blockAndTick (p);
              }
              p.pushMessage (Message::togglePlay()); // the stop ends the take
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Started s;
        auto& p = s.p;
        const auto before = savedPatternOf (p);
        c.edit (p);
        // Three ticks after the edit, so that the edit is applied and recorded before the bytes
        // are compared.
        blockAndTick (p, 3);
        const auto after = savedPatternOf (p);
        ASSERT_NE (after, before);
        EXPECT_EQ (p.getHistory().size(), 1u) << "one step";
        EXPECT_EQ (p.getHistory().undoName(), juce::String ("Undo ") + c.name);

        ASSERT_TRUE (p.undoEdit());
        // The undo must reach the saved bytes after a single block.
        blockAndTick (p); // within one block
        EXPECT_EQ (savedPatternOf (p), before);
        EXPECT_EQ (p.getHistory().redoName(), juce::String ("Redo ") + c.name);
        EXPECT_FALSE (p.undoEdit()) << "nothing before the first step";

        ASSERT_TRUE (p.redoEdit());
        blockAndTick (p);
        EXPECT_EQ (savedPatternOf (p), after);
        EXPECT_FALSE (p.redoEdit());
        blockAndTick (p, 3);
        EXPECT_EQ (p.getHistory().size(), 1u) << "undo and redo are no steps of their own";
    }
}

// A level set by the host leaves no step, while the kit change and the swing gesture each make
// one. Undo runs newest first: swing goes back to 50, then the kit pan goes back to 0, and the
// host's level stays.
TEST (Undo, AKitLoadOrResetAndASwingSetInTheWindowComeBackButAHostsAutomationIsNoStep)
{
    Started s;
    auto& p = s.p;
    // A host automates a level: no step of ours.
    auto* level = p.parameters.getParameter ("kick_level");
    level->setValueNotifyingHost (level->convertTo0to1 (-12.0f));
    blockAndTick (p, 2);
    EXPECT_EQ (p.getHistory().size(), 0u);

    auto kit = p.getKit();
    kit[(size_t) (RB_KIT_PAN + 6 * 1)] = -1.0f;
    // The kit change is named before setKit, as the window does.
    p.getHistory().noteEdit ("kit change", EditHistory::Kind::kit);
    p.setKit (kit);
    blockAndTick (p, 2);
    EXPECT_EQ (p.getHistory().undoName(), "Undo kit change");

    p.getHistory().beginGesture ("swing", EditHistory::Kind::groove);
    auto* swing = p.parameters.getParameter ("swing");
    swing->setValueNotifyingHost (swing->convertTo0to1 (66.0f));
    blockAndTick (p);
    p.getHistory().endGesture();
    blockAndTick (p);
    EXPECT_EQ (p.getHistory().undoName(), "Undo swing");

    // Two steps: the kit change and the swing; the host's level made none.
    EXPECT_EQ (p.getHistory().size(), 2u);

    ASSERT_TRUE (p.undoEdit());
    EXPECT_FLOAT_EQ (p.getGroove().swing, 50.0f);
    ASSERT_TRUE (p.undoEdit());
    EXPECT_FLOAT_EQ (p.getKit()[(size_t) (RB_KIT_PAN + 6 * 1)], 0.0f);
    EXPECT_FLOAT_EQ (p.getKit()[(size_t) RB_KIT_LEVEL], -12.0f) << "the host's automation stays";
    ASSERT_TRUE (p.redoEdit());
    ASSERT_TRUE (p.redoEdit());
    EXPECT_FLOAT_EQ (p.getKit()[(size_t) (RB_KIT_PAN + 6 * 1)], -1.0f);
    EXPECT_FLOAT_EQ (p.getGroove().swing, 66.0f);
}

TEST (Undo, MemoryStaysBoundedOverTenThousandEditsAndANewEditDropsTheRedos)
{
    Started s;
    auto& p = s.p;
    // Toggle i hits instrument i % 10 at step (i / 10) % 32; for example i = 123 toggles
    // instrument 3, step 12.
    for (int i = 0; i < 10000; ++i)
    {
        p.getHistory().noteEdit ("step");
        p.pushMessage (Message::toggleStep (i % 10, (i / 10) % 32));
        blockAndTick (p);
    }
    // The history stops growing at maxSteps however many edits come.
    EXPECT_EQ (p.getHistory().size(), EditHistory::maxSteps);

    // At least 100 steps back, each one block.
    for (int i = 0; i < 150; ++i)
    {
        // Every one of the 150 undos must succeed, so maxSteps must be at least 150.
        ASSERT_TRUE (p.undoEdit()) << i;
        blockAndTick (p);
    }
    p.getHistory().noteEdit ("step KICK 1");
    p.pushMessage (Message::toggleStep (0, 0));
    blockAndTick (p, 2);
    // The new edit after the undos drops every redo step.
    EXPECT_FALSE (p.getHistory().canRedo());
    EXPECT_EQ (p.getHistory().undoName(), "Undo step KICK 1");
}

TEST (Undo, ARestoredStateStartsAFreshHistory)
{
    Started s;
    auto& p = s.p;
    p.getHistory().noteEdit ("step KICK 5");
    p.pushMessage (Message::toggleStep (0, 4));
    blockAndTick (p, 2);
    ASSERT_TRUE (p.getHistory().canUndo());
    restore (p, makeState (makePattern ({ 90, 3, { { 24, 3, 80 } } }), 1.0f));
    blockAndTick (p, 3);
    EXPECT_FALSE (p.getHistory().canUndo()) << "a host's restore is not the musician's edit";
}
} // namespace

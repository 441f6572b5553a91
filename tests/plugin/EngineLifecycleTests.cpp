/*
 * Checks what happens to the processor's engine and its loop across prepareToPlay calls. A rate
 * less than half a hertz from the running engine's keeps that engine with its transport and hit
 * counts. Any other rate from 8000 to 384000 Hz builds a new engine that carries the same loop but
 * starts stopped at position zero. A rate outside that range gives silence and keeps the loop and
 * any queued commands for the next accepted rate. Other tests cover blocks before any engine, the
 * standalone app's metronome default for a fresh loop, and restored patterns the engine refuses.
 */
#include "ProcessorTestUtils.h"

using namespace rombel_test;

namespace
{
// A loop with events on three instruments, a non-default tempo and quantize off.
void buildLoop (RombelProcessor& p)
{
    // Four steps on instruments 0, 1, 7 and 9, which is why the tests expect eventCount 4; the
    // block at the end lets the audio thread apply every message.
    p.pushMessage (Message::toggleStep (0, 0));
    p.pushMessage (Message::toggleStep (1, 4));
    p.pushMessage (Message::toggleStep (7, 12));
    p.pushMessage (Message::toggleStep (9, 31));
    p.pushMessage (Message::setBpm (133));
    p.pushMessage (Message::setMetronome (true));
    p.pushMessage (Message::setQuantize (false));
    runBlock (p, 512);
}

void playFor (RombelProcessor& p, int blocks, int blockSize = 512)
{
    for (int i = 0; i < blocks; ++i)
        runBlock (p, blockSize);
}

// A processor at 44.1 kHz whose loop (above) has been playing for ten blocks;
// the parameter is the sample rate that the test prepares next.
class PlayingLoopAt44k : public testing::TestWithParam<double>
{
protected:
    // Ten 512-sample blocks of the loop playing at 44.1 kHz, so position and kick hits are both
    // above zero when the test begins.
    void SetUp() override
    {
        p.prepareToPlay (44100.0, 512);
        buildLoop (p);
        p.pushMessage (Message::togglePlay());
        playFor (p, 10);
    }

    RombelProcessor p;
};

// Converts samples to loop ticks at 96 ticks per beat. At 133 bpm that is 212.8 ticks per second,
// so 512 samples at 44100 Hz give about 2.47 ticks.
double ticksAfter (int samples, int bpm, double sampleRate)
{
    return samples * (bpm * 96.0 / 60.0) / sampleRate;
}
} // namespace

class RateCloseToTheEngines : public PlayingLoopAt44k {};

TEST_P (RateCloseToTheEngines, KeepsTheRunningEngine)
{
    const auto position = p.getSnapshot().uiPosition.load();
    const auto hits = p.getSnapshot().uiHitCount[0].load();
    ASSERT_GT (position, 0.0f);
    ASSERT_GT (hits, 0);

    // Block size changes and a release in between must not replace the engine either.
    p.prepareToPlay (44100.0 + GetParam(), 128);
    p.releaseResources();
    p.prepareToPlay (44100.0 + GetParam(), 1024);

    EXPECT_EQ (p.getSnapshot().uiPlaying.load(), 1);
    EXPECT_EQ (p.getSnapshot().uiPosition.load(), position);
    EXPECT_EQ (p.getSnapshot().uiHitCount[0].load(), hits);

    runBlock (p, 512);
    // The expected value uses the kept engine's rate of 44100; a 0.499 Hz offset would change it
    // by only about 3e-5 ticks, well inside 1e-3.
    EXPECT_NEAR (p.getSnapshot().uiPosition.load(), position + ticksAfter (512, 133, 44100.0), 1e-3)
        << "the transport carries on from where it was";
}

INSTANTIATE_TEST_SUITE_P (Processor, RateCloseToTheEngines, testing::Values (0.0, 0.4, -0.4, 0.499));

class RateAwayFromTheEngines : public PlayingLoopAt44k {};

TEST_P (RateAwayFromTheEngines, RecreatesTheEngineWithTheSameLoop)
{
    const auto newRate = GetParam();

    const auto pattern = savedPatternOf (p);
    const auto view = snapshotView (p);
    ASSERT_EQ (view.eventCount, 4);

    // 44100.5 and 44099.5 are exactly half a hertz away, so they already count as a new rate.
    p.prepareToPlay (newRate, 512);

    EXPECT_EQ (savedPatternOf (p), pattern);
    EXPECT_EQ (snapshotView (p), view);
    EXPECT_EQ (p.getSnapshot().uiPlaying.load(), 0);
    EXPECT_EQ (p.getSnapshot().uiPosition.load(), 0.0f);
    for (const auto& count : p.getSnapshot().uiHitCount)
        EXPECT_EQ (count.load(), 0);

    // The new engine's clock runs at the new rate: the block's last sample,
    // 999 samples after the start, is that far into the loop.
    p.pushMessage (Message::togglePlay());
    runBlock (p, 1000);
    // At 48000 Hz this is 999 × 212.8 / 48000 ≈ 4.43 ticks.
    EXPECT_NEAR (p.getSnapshot().uiPosition.load(), ticksAfter (999, 133, newRate), 1e-3);
}

INSTANTIATE_TEST_SUITE_P (Processor, RateAwayFromTheEngines, testing::Values (44100.5, 44099.5, 48000.0, 8000.0, 384000.0));

class RefusedRate : public PlayingLoopAt44k {};

TEST_P (RefusedRate, GivesSilenceAndTheNextAcceptedRateBringsTheLoopBack)
{
    const auto pattern = savedPatternOf (p);
    const auto view = snapshotView (p);

    p.prepareToPlay (GetParam(), 512);

    for (int i = 0; i < 3; ++i)
    {
        // Three blocks in a row, to check that the silence holds and is not just the first block
        // after the refusal.
        const auto out = runBlock (p, 512, 2, {}, 0.5f);
        EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
    }

    EXPECT_EQ (savedPatternOf (p), pattern);
    EXPECT_EQ (snapshotView (p), view) << "the snapshot keeps its last values";

    // Commands wait for the next engine.
    p.pushMessage (Message::setBpm (90));

    // Moves back into the accepted range: the new engine takes the loop, and the queued tempo
    // waits for its first block.
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (savedPatternOf (p), pattern);
    EXPECT_EQ (snapshotView (p), view);

    runBlock (p, 512);
    EXPECT_EQ (p.getSnapshot().uiBpm.load(), 90);

    p.pushMessage (Message::togglePlay());
    playFor (p, 4);
    EXPECT_GT (p.getSnapshot().uiHitCount[0].load(), 0) << "the loop plays again";
}

// 4000 and 7999.9 lie below 8000, 384000.5 and 500000 above 384000, and zero and negative rates
// are refused too.
INSTANTIATE_TEST_SUITE_P (Processor, RefusedRate, testing::Values (4000.0, 7999.9, 384000.5, 500000.0, 0.0, -44100.0));

TEST (EngineLifecycle, RefusedRateBeforeAnyEngineKeepsARestoredLoopForLater)
{
    RombelProcessor p;
    const auto pattern = makePattern ({ 77, flagQuantize, { { 0, 0, 127 }, { 96, 1, 100 } } });
    restore (p, makeState (pattern, 1.0f));

    // 1000 Hz is refused, so no engine exists yet; the restored bytes stay as the saved pattern
    // until 44100 builds one.
    p.prepareToPlay (1000.0, 512);
    EXPECT_EQ (runBlock (p, 64).getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (savedPatternOf (p), pattern);

    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (savedPatternOf (p), pattern);
    EXPECT_EQ (snapshotView (p), patternView (*decodeEnginePattern (pattern)));
}

TEST (EngineLifecycle, BlocksBeforeTheFirstEngineAreSilent)
{
    // No prepareToPlay at all: output is silent, the snapshot shows an empty pattern, and the
    // pattern text is empty.
    RombelProcessor p;
    const auto out = runBlock (p, 256, 2, {}, 0.75f);
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (snapshotView (p), patternView (Pattern {}));
    EXPECT_EQ (patternTextOf (p), "");
}

struct WrapperCase
{
    juce::AudioProcessor::WrapperType type;
    int metronome;
};

class FreshLoop : public testing::TestWithParam<WrapperCase> {};

TEST_P (FreshLoop, StartsWithTheMetronomeOnOnlyInTheStandaloneApp)
{
    std::unique_ptr<RombelProcessor> p;
    {
        // Only the construction runs inside this scope, so the wrapper type in effect then decides
        // the fresh loop's metronome.
        const ScopedWrapperType wrapper (GetParam().type);
        p = std::make_unique<RombelProcessor>();
    }

    p->prepareToPlay (44100.0, 512);
    EXPECT_EQ (p->getSnapshot().uiMetronome.load(), GetParam().metronome);

    const auto saved = decodeEnginePattern (savedPatternOf (*p));
    ASSERT_TRUE (saved.has_value());
    EXPECT_EQ (saved->flags & flagMetronome, GetParam().metronome);

    // A re-created engine carries the loop, so the rule does not apply again.
    p->pushMessage (Message::setMetronome (1 - GetParam().metronome));
    runBlock (*p, 64);
    // 48000 is away from 44100, so a new engine is built, and it takes the changed setting from
    // the loop instead of applying the default again.
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->getSnapshot().uiMetronome.load(), 1 - GetParam().metronome);
}

INSTANTIATE_TEST_SUITE_P (Processor, FreshLoop,
                          testing::Values (WrapperCase { juce::AudioProcessor::wrapperType_Standalone, 1 },
                                           WrapperCase { juce::AudioProcessor::wrapperType_Undefined, 0 },
                                           WrapperCase { juce::AudioProcessor::wrapperType_VST3, 0 },
                                           WrapperCase { juce::AudioProcessor::wrapperType_LV2, 0 }),
                          [] (const testing::TestParamInfo<WrapperCase>& param)
                          {
                              // gtest parameter names may hold only letters, digits and
                              // underscores, so every other character of the description is
                              // dropped.
                              return juce::String (juce::AudioProcessor::getWrapperTypeDescription (param.param.type))
                                  .retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                                  .toStdString();
                          });

TEST (EngineLifecycle, RestoredPatternsKeepTheirMetronomeInAHost)
{
    RombelProcessor p;
    restore (p, makeState (makePattern ({ 100, flagMetronome | flagQuantize, {} }), 1.0f));
    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (p.getSnapshot().uiMetronome.load(), 1);
}

TEST (EngineLifecycle, RestoredPatternTheEngineRefusesLeavesTheInitialLoopWithItsMetronome)
{
    RombelProcessor p;
    // Bytes the engine cannot load; the saved pattern still returns them as they are until an
    // engine exists.
    const Bytes garbage { 'N', 'O', 'P', 'E', 2, 0, 90, 0, 0, 0, 0 };
    restore (p, makeState (garbage, 1.0f));
    EXPECT_EQ (savedPatternOf (p), garbage);

    p.prepareToPlay (44100.0, 512);

    EXPECT_EQ (p.getSnapshot().uiMetronome.load(), 1);
    EXPECT_EQ (p.getSnapshot().uiBpm.load(), 100);

    // The next save describes the engine, not the refused bytes.
    const auto saved = decodeEnginePattern (savedPatternOf (p));
    ASSERT_TRUE (saved.has_value());
    EXPECT_EQ (saved->tempo, 100);
    EXPECT_TRUE (saved->events.empty());
}

TEST (EngineLifecycle, RestoredPatternTheNewEngineRefusesDoesNotCostTheLoopInPlay)
{
    RombelProcessor p;
    p.prepareToPlay (44100.0, 512);
    buildLoop (p);
    const auto pattern = savedPatternOf (p);
    const auto view = snapshotView (p);

    // The host restores a state whose pattern is not a loop, and the rate
    // changes before any block could hand it to the running engine.
    restore (p, makeState (Bytes { 'J', 'U', 'N', 'K', 1, 2, 3, 4, 5, 6, 7, 8 }, 0.5f));
    p.prepareToPlay (48000.0, 512);

    EXPECT_EQ (snapshotView (p), view);
    EXPECT_EQ (savedPatternOf (p), pattern);
    EXPECT_FLOAT_EQ (volumeOf (p), 0.5f);
}

TEST (EngineLifecycle, RecreationAfterACommandTheLastBlockCouldNotSaveKeepsIt)
{
    RombelProcessor p;
    p.prepareToPlay (44100.0, 512);
    buildLoop (p);

    {
        // Holding the state lock through the block keeps that block from saving the toggle of
        // instrument 4, step 8; the view taken afterwards has the step, and it must survive both
        // prepares.
        const juce::SpinLock::ScopedLockType busy (RombelProcessorTestAccess::stateLock (p));
        p.pushMessage (Message::toggleStep (4, 8));
        runBlock (p, 64);
    }

    const auto view = snapshotView (p);

    // No engine is left between these two calls, so the loop must be carried by the processor
    // alone.
    p.prepareToPlay (4000.0, 512); // refused: no engine
    p.prepareToPlay (48000.0, 512);

    EXPECT_EQ (snapshotView (p), view) << "the step set in the last block must survive";
}

TEST (EngineLifecycle, NewEngineWhoseRevisionEqualsTheOldOnesStillRewritesTheSavedLoop)
{
    RombelProcessor p;
    p.prepareToPlay (44100.0, 512); // the fresh loop's metronome switch-off: revision 1

    // An empty version 1 pattern: the new engine ends its load at revision 1 too.
    const auto versionOne = makePattern ({ 90, flagQuantize, {} }, 1);
    restore (p, makeState (versionOne, 1.0f));
    // 48000 is away from 44100, so a new engine loads the version 1 bytes; although its revision
    // equals the old engine's, the saved loop must still be rewritten.
    p.prepareToPlay (48000.0, 512);

    EXPECT_EQ (savedPatternOf (p), makePattern ({ 90, flagQuantize, {} }))
        << "the saved loop is the new engine's, written as version 2";
}

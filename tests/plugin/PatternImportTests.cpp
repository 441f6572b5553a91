// A loop brought in from a file (an imported MIDI file) reaches the engine the
// way a restored state does: on the audio thread, without waiting, while the
// transport runs on; what a save stores meanwhile is the imported loop.
#include "ProcessorTestUtils.h"

using namespace rombel_test;

namespace
{
// The two loops differ in tempo, flag and events, so the snapshot view shows which one the engine
// holds.
const Pattern loopA { 128, flagMetronome, { { 0, 0, 127 }, { 48, 2, 90 }, { 744, 9, 1 } } };
const Pattern loopB { 64, flagQuantize, { { 24, 4, 100 }, { 360, 5, 110 } } };

std::unique_ptr<RombelProcessor> playingLoopA()
{
    auto p = std::make_unique<RombelProcessor>();
    // Loop A is imported before the transport starts. One block then loads it and applies the play
    // toggle.
    p->prepareToPlay (8000.0, 64);
    const auto a = makePattern (loopA);
    p->loadImportedPattern (a.data(), a.size());
    p->pushMessage (Message::togglePlay());
    runBlock (*p, 64);
    return p;
}

void import (RombelProcessor& p, const Bytes& pattern) { p.loadImportedPattern (pattern.data(), pattern.size()); }
} // namespace

TEST (PatternImport, ReachesTheEngineAtTheNextBlockWhilePlaybackGoesOn)
{
    auto p = playingLoopA();
    // Running 640 samples moves the position past its start, so the check below can show it keeps
    // growing.
    runBlock (*p, 640);
    const auto position = p->getSnapshot().uiPosition.load();

    import (*p, makePattern (loopB));
    // getPattern returns the imported bytes at once, while the engine's view still shows loop A
    // until the next block.
    EXPECT_EQ (p->getPattern(), makePattern (loopB)) << "a save before the next block stores the new loop";
    EXPECT_EQ (snapshotView (*p), patternView (loopA));

    runBlock (*p, 64);
    EXPECT_EQ (snapshotView (*p), patternView (loopB));
    EXPECT_EQ (p->getPattern(), makePattern (loopB));
    EXPECT_EQ (p->getSnapshot().uiPlaying.load(), 1);
    // The position is larger than before the import, so the import did not reset the transport.
    EXPECT_GT (p->getSnapshot().uiPosition.load(), position) << "the loop runs on from where it was";
}

TEST (PatternImport, TheAudioThreadNeverWaitsForIt)
{
    auto p = playingLoopA();
    import (*p, makePattern (loopB));

    auto& lock = RombelProcessorTestAccess::stateLock (*p);
    // While the test holds the state lock, the block must still run and keep loop A instead of
    // waiting for the lock.
    lock.enter();
    runBlock (*p, 64);
    EXPECT_EQ (snapshotView (*p), patternView (loopA));
    lock.exit();

    runBlock (*p, 64);
    EXPECT_EQ (snapshotView (*p), patternView (loopB));
}

TEST (PatternImport, BeforeAnyEngineItIsTheLoopTheFirstEngineLoads)
{
    RombelProcessor p;
    // A fresh processor holds no pattern bytes, and an import before any engine becomes the loop
    // the first engine loads.
    EXPECT_TRUE (p.getPattern().empty());
    import (p, makePattern (loopB));
    EXPECT_EQ (p.getPattern(), makePattern (loopB));
    p.prepareToPlay (8000.0, 64);
    EXPECT_EQ (snapshotView (p), patternView (loopB));
}

TEST (PatternImport, NothingChangesNothingAndTooMuchIsCut)
{
    auto p = playingLoopA();
    // A null pointer with size 0 and an empty vector are both ignored, and loop A stays.
    p->loadImportedPattern (nullptr, 0);
    const Bytes none;
    import (*p, none);
    runBlock (*p, 64);
    EXPECT_EQ (p->getPattern(), makePattern (loopA));

    auto oversized = makePattern (loopB);
    // The padding goes 100 bytes past RB_PATTERN_MAX_BYTES. Everything beyond the limit is
    // dropped, so exactly RB_PATTERN_MAX_BYTES bytes are stored.
    oversized.resize (RB_PATTERN_MAX_BYTES + 100, 0xAB);
    import (*p, oversized);
    EXPECT_EQ (p->getPattern().size(), (size_t) RB_PATTERN_MAX_BYTES);
}

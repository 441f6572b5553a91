/*
 * Checks how the processor turns what a host's play head reports into the snapshot's playing flag,
 * tempo, position and synced flag, and how this meets its own transport. Each case fills a
 * FakePlayHead, attaches it before prepareToPlay, renders blocks and reads the snapshot's atomics.
 * The parameterised cases combine tempo, musical position and play state. The plain tests cover
 * running with no play head, a host stop ending a recording transport, and the standalone app
 * ignoring its play head.
 */
#include "ProcessorTestUtils.h"

using namespace rombel_test;

namespace
{
constexpr double rate = 48000.0;
// 480 frames at 48 kHz is exactly 10 ms, so each expected tick count is a short product. At 120
// BPM, 1.92 ticks per 10 ms means 96 ticks per quarter note, and ppq 4 gives 384.
constexpr int blockSize = 480;

// One host report and the snapshot it should produce. When hasPosition is false the play head
// reports no position at all, so bpm, ppq and playing go unread.
struct HostCase
{
    const char* name;
    std::optional<double> bpm;
    std::optional<double> ppq;
    bool playing;
    bool hasPosition;

    int expectedPlaying;
    int expectedBpm;
    int expectedSynced;
    double expectedTick; // after one block, when playing
};

// Tempo and ppq are set only when present, so a zero tempo is still handed to the processor. The
// name and expected fields are not read.
juce::AudioPlayHead::PositionInfo positionFor (const HostCase& c)
{
    juce::AudioPlayHead::PositionInfo info;
    if (c.bpm)
        info.setBpm (*c.bpm);
    if (c.ppq)
        info.setPpqPosition (*c.ppq);
    info.setIsPlaying (c.playing);
    return info;
}

// Gives gtest each case's name as its test suffix, so the names must be unique identifiers.
std::string caseName (const testing::TestParamInfo<HostCase>& info)
{
    return info.param.name;
}
} // namespace

class HostReport : public testing::TestWithParam<HostCase> {};

TEST_P (HostReport, DrivesTempoTransportAndTheSyncedFlag)
{
    const auto& c = GetParam();
    FakePlayHead host;
    if (c.hasPosition)
        host.position = positionFor (c);

    RombelProcessor p;
    // The play head is attached before prepareToPlay, in the order a host uses.
    p.setPlayHead (&host);
    p.prepareToPlay (rate, blockSize);
    runBlock (p, blockSize);

    EXPECT_EQ (p.getSnapshot().uiPlaying.load(), c.expectedPlaying);
    EXPECT_EQ (p.getSnapshot().uiBpm.load(), c.expectedBpm);
    EXPECT_EQ (p.getSnapshot().uiHostSynced.load(), c.expectedSynced);

    // While not playing, the position must be exactly zero, not merely near it.
    if (c.expectedPlaying != 0)
        EXPECT_NEAR (p.getSnapshot().uiPosition.load(), c.expectedTick, 1e-3);
    else
        EXPECT_EQ (p.getSnapshot().uiPosition.load(), 0.0f);
}

// One block of 480 samples at 48 kHz lasts 10 ms: at 120 BPM that is 1.92 ticks, at 100 BPM 1.6.
// The snapshot shows the position of the block's last sample, 479 samples on.
INSTANTIATE_TEST_SUITE_P (
    Processor, HostReport,
    testing::Values (
        HostCase { "TempoAndPlayingPosition", 120.0, 4.0, true, true, 1, 120, 1, 384.0 + 1.92 * 479 / 480 },
        HostCase { "PlayingPositionWithoutTempo", std::nullopt, 2.0, true, true, 1, 100, 1, 192.0 + 1.6 * 479 / 480 },
        HostCase { "TempoWithoutPositionWhilePlaying", 123.4, std::nullopt, true, true, 0, 123, 1, 0.0 },
        HostCase { "TempoWhileStopped", 90.0, 1.0, false, true, 0, 90, 1, 0.0 },
        HostCase { "StoppedWithoutTempo", std::nullopt, 3.0, false, true, 0, 100, 0, 0.0 },
        HostCase { "ZeroTempoWhileStopped", 0.0, 3.0, false, true, 0, 100, 0, 0.0 },
        HostCase { "HostTempoOutsideTheUsersRange", 300.0, std::nullopt, false, true, 0, 300, 1, 0.0 },
        HostCase { "NoPositionAtAll", 150.0, 8.0, true, false, 0, 100, 0, 0.0 }),
    caseName);

TEST (HostTransport, WithoutAPlayHeadTheEngineRunsOnItsOwn)
{
    RombelProcessor p;
    p.prepareToPlay (rate, blockSize);
    // With no play head, togglePlay starts the processor's own transport at the default 100 BPM.
    // One block reaches 1.6 × 479 / 480 ≈ 1.597 ticks, and synced stays 0.
    p.pushMessage (Message::togglePlay());
    runBlock (p, blockSize);

    EXPECT_EQ (p.getSnapshot().uiPlaying.load(), 1);
    EXPECT_EQ (p.getSnapshot().uiHostSynced.load(), 0);
    EXPECT_NEAR (p.getSnapshot().uiPosition.load(), 1.6 * 479 / 480, 1e-3);
}

TEST (HostTransport, AHostStopEndsTheFollowingTransport)
{
    FakePlayHead host;
    // Only tempo 120, ppq 0 and playing are read from this case.
    host.position = positionFor ({ "", 120.0, 0.0, true, true, 0, 0, 0, 0.0 });

    RombelProcessor p;
    p.setPlayHead (&host);
    p.prepareToPlay (rate, blockSize);
    // Recording starts from the processor's own message while the host plays.
    p.pushMessage (Message::toggleRecord());
    runBlock (p, blockSize);
    ASSERT_EQ (p.getSnapshot().uiPlaying.load(), 1);
    ASSERT_EQ (p.getSnapshot().uiRecording.load(), 1);

    // Only the play state changes. The tempo is still reported, so synced stays 1 while both
    // transport and recording stop.
    host.position->setIsPlaying (false);
    runBlock (p, blockSize);

    EXPECT_EQ (p.getSnapshot().uiPlaying.load(), 0);
    EXPECT_EQ (p.getSnapshot().uiRecording.load(), 0);
    EXPECT_EQ (p.getSnapshot().uiHostSynced.load(), 1) << "the host still reports a tempo";
}

TEST (HostTransport, TheStandaloneAppIgnoresItsPlayHead)
{
    std::unique_ptr<RombelProcessor> p;
    {
        // The standalone wrapper type is in force only while the processor is built. The checks
        // below hold after it is restored, so the processor keeps what it saw at construction.
        const ScopedWrapperType wrapper (juce::AudioProcessor::wrapperType_Standalone);
        p = std::make_unique<RombelProcessor>();
    }

    FakePlayHead host;
    host.position = positionFor ({ "", 150.0, 8.5, true, true, 0, 0, 0, 0.0 });
    p->setPlayHead (&host);
    p->prepareToPlay (rate, blockSize);
    runBlock (*p, blockSize);

    // The host's 150 BPM and playing state are ignored, leaving the default 100 BPM, stopped and
    // unsynced.
    EXPECT_EQ (p->getSnapshot().uiBpm.load(), 100);
    EXPECT_EQ (p->getSnapshot().uiPlaying.load(), 0);
    EXPECT_EQ (p->getSnapshot().uiHostSynced.load(), 0);

    // The user's own transport is not stopped by the (ignored) host.
    p->pushMessage (Message::togglePlay());
    runBlock (*p, blockSize);
    runBlock (*p, blockSize);
    EXPECT_EQ (p->getSnapshot().uiPlaying.load(), 1);
    // Two blocks after togglePlay, the last sample is 959 frames on. At 1.6 ticks per 480 frames,
    // that gives 1.6 × 959 / 480 ≈ 3.197 ticks.
    EXPECT_NEAR (p->getSnapshot().uiPosition.load(), 1.6 * 959 / 480, 1e-3);
    EXPECT_EQ (p->getSnapshot().uiHostSynced.load(), 0);
}

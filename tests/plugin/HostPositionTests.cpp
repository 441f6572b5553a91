// The loop follows every kind of host transport: hosts that report their
// position on every block, LV2 hosts that report it only when something
// changes (with or without a quarter-note position), hosts that give a sample
// time and a tempo but no quarter-note position, and a host that reports only
// once. Each host plays a scripted timeline; the hits must land where that
// timeline puts the loop's beats.
#include "CountingAllocator.h"
#include "ProcessorTestUtils.h"

#include <HostTransport.h>

#include <cmath>
#include <functional>
#include <string>

using namespace rombel_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int snare = 1;

// A snare on each of the loop's eight beats. A snare sounds from its first
// sample and fades out within 14400 samples, so at the tempos used here every
// hit starts after silence and can be found exactly.
juce::MemoryBlock snareOnEveryBeat()
{
    Pattern pattern { 100, flagQuantize, {} };
    for (int beat = 0; beat < 8; ++beat)
        pattern.events.push_back ({ beat * 96, snare, 100 });
    return makeState (makePattern (pattern), 1.0f);
}

//==============================================================================
// The host's side: a timeline of sections, each starting at a block with the
// transport's state, timeline sample and quarter-note position there.
struct Section
{
    int block = 0;
    bool playing = true;
    double ppq = 0.0;
    int64_t sample = 0;
    double bpm = 120.0;
};

struct HostState
{
    bool playing = false;
    double ppq = 0.0;
    int64_t sample = 0;
    double bpm = 120.0;
    bool changed = false; // a new section starts at this block
};

struct Timeline
{
    std::vector<Section> sections;
    int blocks = 0;
    int blockSize = 512;

    // Where the host is at the start of each block.
    std::vector<HostState> play() const
    {
        std::vector<HostState> states;
        HostState now;
        size_t next = 0;

        for (int block = 0; block < blocks; ++block)
        {
            now.changed = false;

            if (next < sections.size() && sections[next].block == block)
            {
                const auto& s = sections[next++];
                now = { s.playing, s.ppq, s.sample, s.bpm, true };
            }

            states.push_back (now);

            if (now.playing)
            {
                now.ppq += blockSize * now.bpm / (60.0 * rate);
                now.sample += blockSize;
            }
        }

        return states;
    }

    // The output samples on which the loop's beats should sound.
    std::vector<int64_t> expectedHits() const
    {
        std::vector<int64_t> hits;

        for (size_t i = 0; i < sections.size(); ++i)
        {
            const auto& s = sections[i];
            if (! s.playing)
                continue;

            const int64_t begin = (int64_t) s.block * blockSize;
            const int64_t end = (int64_t) (i + 1 < sections.size() ? sections[i + 1].block : blocks) * blockSize;
            const auto samplesPerBeat = 60.0 * rate / s.bpm;

            for (auto beat = std::ceil (s.ppq); ; beat += 1.0)
            {
                const auto at = begin + (int64_t) std::ceil ((beat - s.ppq) * samplesPerBeat - 1e-9);
                if (at >= end)
                    break;
                hits.push_back (at);
            }
        }

        return hits;
    }
};

// How a kind of host reports a block's state to the plug-in.
using Report = juce::Optional<juce::AudioPlayHead::PositionInfo>;
using Reporter = std::function<Report (const HostState&, int block)>;

juce::AudioPlayHead::PositionInfo fullPosition (const HostState& s)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (s.playing);
    info.setBpm (s.bpm);
    info.setPpqPosition (s.ppq);
    info.setTimeInSamples (s.sample);
    info.setTimeInSeconds ((double) s.sample / rate);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    info.setBarCount ((int64_t) std::floor (s.ppq / 4.0 + 1e-9));
    return info;
}

struct HostKind
{
    const char* name;
    Reporter report;
};

const HostKind everyBlock { "PositionOnEveryBlock", [] (const HostState& s, int) -> Report { return fullPosition (s); } };

// LV2 hosts: a time:Position only when the transport changes, nothing in
// between; the framework forgets it after the block that carried it.
const HostKind onChangeWithBeat { "LV2PositionOnChangeWithBeat", [] (const HostState& s, int) -> Report {
    if (! s.changed)
        return {};
    return fullPosition (s);
} };

// Ardour: frame, speed, bar, barBeat, signature and tempo, but no time:beat;
// the framework passes on all but barBeat.
const HostKind onChangeWithoutBeat { "LV2PositionOnChangeWithoutBeat", [] (const HostState& s, int) -> Report {
    if (! s.changed)
        return {};
    auto info = fullPosition (s);
    info.setPpqPosition (juce::nullopt);
    return info;
} };

// A host that keeps no musical time: sample time and tempo on every block.
const HostKind sampleTimeOnly { "SampleTimeAndTempoOnEveryBlock", [] (const HostState& s, int) -> Report {
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (s.playing);
    info.setBpm (s.bpm);
    info.setTimeInSamples (s.sample);
    return info;
} };

const HostKind firstBlockOnly { "PositionOnTheFirstBlockOnly", [] (const HostState& s, int block) -> Report {
    if (block != 0)
        return {};
    return fullPosition (s);
} };

struct ScriptedPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

// Plays the timeline through the processor as the given kind of host reports
// it; returns the left channel.
std::vector<float> render (const Timeline& timeline, const HostKind& host)
{
    ScriptedPlayHead playHead;
    RombelProcessor processor;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (rate, timeline.blockSize);
    restore (processor, snareOnEveryBeat());

    juce::AudioBuffer<float> buffer (2, timeline.blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;
    const auto states = timeline.play();

    for (int block = 0; block < timeline.blocks; ++block)
    {
        playHead.position = host.report (states[(size_t) block], block);
        buffer.clear();
        processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + timeline.blockSize);
    }

    return out;
}

// Samples where sound starts after silence.
std::vector<int64_t> hitsIn (const std::vector<float>& out)
{
    std::vector<int64_t> hits;
    int silent = 64;

    for (size_t i = 0; i < out.size(); ++i)
    {
        if (! juce::exactlyEqual (out[i], 0.0f))
        {
            if (silent >= 64)
                hits.push_back ((int64_t) i);
            silent = 0;
        }
        else
        {
            ++silent;
        }
    }

    return hits;
}

std::string listOf (const std::vector<int64_t>& values)
{
    std::string text;
    for (auto v : values)
        text += std::to_string (v) + " ";
    return text;
}

//==============================================================================
struct Script
{
    const char* name;
    Timeline timeline;
    // Only a host that names its bar, or its quarter notes, can say where it
    // is after a tempo change earlier in its timeline.
    bool needsBar = false;
};

// 48 kHz: a beat lasts 24000 samples at 120 BPM, 19200 at 150, 32000 at 90.
const Script scripts[] = {
    { "PlaysFromTheStart", { { { 0, true, 0.0, 0, 120.0 } }, 400 } },
    { "StartsInTheMiddleOfABeat", { { { 0, true, 2.5, 60000, 120.0 } }, 300 } },
    { "TempoChangeWhilePlaying", { { { 0, true, 0.0, 0, 120.0 },
                                     { 101, true, 101 * 512 / 24000.0, 101 * 512, 150.0 } }, 400 } },
    { "RelocationBackwards", { { { 0, true, 0.0, 0, 120.0 },
                                 { 170, true, 2.0, 48000, 120.0 } }, 400 } },
    { "StopThenStartSomewhereElse", { { { 0, true, 0.0, 0, 120.0 },
                                        { 120, false, 120 * 512 / 24000.0, 120 * 512, 120.0 },
                                        { 200, true, 4.0, 96000, 120.0 } }, 400 } },
    // A host looping its timeline from quarter note 4 to 5.75 (every 42000
    // samples, which is 84 blocks of 500).
    { "LoopedTimeline", { { { 0, true, 4.0, 96000, 120.0 },
                            { 84, true, 4.0, 96000, 120.0 },
                            { 168, true, 4.0, 96000, 120.0 },
                            { 252, true, 4.0, 96000, 120.0 } }, 336, 500 } },
    // A musician looping the first bar of the two-bar loop (every 96000
    // samples, 192 blocks of 500): the downbeat of bar 2, which has a hit, is
    // the loop's end and must not sound right before the loop start's hit.
    { "LoopedFirstBar", { { { 0, true, 0.0, 0, 120.0 },
                            { 192, true, 0.0, 0, 120.0 },
                            { 384, true, 0.0, 0, 120.0 } }, 576, 500 } },
    // After a tempo change at quarter note 2, bar 3 starts at sample
    // 48000 + 6 * 32000: its sample time alone no longer tells where it is.
    { "TempoChangeThenRelocationToABar", { { { 0, true, 0.0, 0, 120.0 },
                                             { 100, true, 2.0, 48000, 90.0 },
                                             { 300, true, 8.0, 240000, 90.0 } }, 400, 480 }, true },
};

struct Case
{
    const Script* script;
    const HostKind* host;
};

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const auto& script : scripts)
        for (const auto* host : { &everyBlock, &onChangeWithBeat, &onChangeWithoutBeat, &sampleTimeOnly })
            if (! (script.needsBar && host == &sampleTimeOnly))
                cases.push_back ({ &script, host });
    return cases;
}

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    return std::string (info.param.script->name) + "_" + info.param.host->name;
}
} // namespace

class HostTimeline : public testing::TestWithParam<Case> {};

// Every hit starts on the first sample at or after its beat in the host's
// timeline, and sounds once: a hit whose beat is a loop's end is not heard.
TEST_P (HostTimeline, HitsLandOnTheHostsBeats)
{
    const auto& timeline = GetParam().script->timeline;
    const auto out = render (timeline, *GetParam().host);
    const auto hits = hitsIn (out);
    const auto expected = timeline.expectedHits();

    EXPECT_EQ (listOf (hits), listOf (expected));

    if (GetParam().host != &everyBlock)
    {
        EXPECT_TRUE (out == render (timeline, everyBlock)) << "differs from the same timeline reported on every block";
    }
}

INSTANTIATE_TEST_SUITE_P (Hosts, HostTimeline, testing::ValuesIn (allCases()), caseName);

TEST (HostTimeline, AHostThatReportsOnlyItsFirstBlockIsCarriedOn)
{
    const Timeline timeline { { { 0, true, 1.0, 24000, 132.0 } }, 600 };
    EXPECT_TRUE (render (timeline, firstBlockOnly) == render (timeline, everyBlock));
}

// A position that is never followed by another: after ten minutes of blocks of
// every size the carried position is still exactly the host's.
TEST (HostTransportCarry, TenMinutesWithoutDrift)
{
    HostTransport transport;
    juce::AudioPlayHead::PositionInfo start;
    start.setIsPlaying (true);
    start.setBpm (123.0);
    start.setTimeInSamples (0);
    start.setBarCount (0);
    start.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });

    auto sync = transport.next (start, 512, rate, 100.0);
    ASSERT_TRUE (sync.playing);
    ASSERT_EQ (sync.ppq, 0.0);

    const int sizes[] = { 512, 480, 1024, 37, 2048, 1 };
    int64_t played = 512;
    int block = 0;

    while (played < (int64_t) (600 * rate))
    {
        const auto size = sizes[block++ % 6];
        sync = transport.next (juce::nullopt, size, rate, 100.0);
        ASSERT_NEAR (sync.ppq, (double) played * 123.0 / (60.0 * rate), 1e-9) << "after " << played << " samples";
        played += size;
    }

    EXPECT_TRUE (sync.playing);
    EXPECT_EQ (sync.bpm, 123.0);
}

struct ReportCase
{
    const char* name;
    std::function<void (juce::AudioPlayHead::PositionInfo&)> edit;
    bool playing;
    double ppq;
    double bpm;
};

class HostReportOnce : public testing::TestWithParam<ReportCase> {};

// What one report, alone, makes of the host (the loop's own tempo is 100 BPM).
TEST_P (HostReportOnce, GivesThePositionToFollow)
{
    juce::AudioPlayHead::PositionInfo info;
    GetParam().edit (info);

    HostTransport transport;
    const auto sync = transport.next (info, 256, rate, 100.0);
    EXPECT_EQ (sync.playing, GetParam().playing);
    EXPECT_NEAR (sync.ppq, GetParam().ppq, 1e-12);
    EXPECT_EQ (sync.bpm, GetParam().bpm);
}

INSTANTIATE_TEST_SUITE_P (
    Transport, HostReportOnce,
    testing::Values (
        ReportCase { "QuarterNotesWin", [] (auto& i) { i.setIsPlaying (true); i.setPpqPosition (3.25); i.setTimeInSamples (1); i.setBpm (90.0); }, true, 3.25, 90.0 },
        ReportCase { "SampleTimeAtTheHostsTempo", [] (auto& i) { i.setIsPlaying (true); i.setTimeInSamples (36000); i.setBpm (120.0); }, true, 1.5, 120.0 },
        ReportCase { "SampleTimeWithoutTempoAtTheLoopsOwn", [] (auto& i) { i.setIsPlaying (true); i.setTimeInSamples (36000); }, true, 1.25, 0.0 },
        ReportCase { "SampleTimeInTheBarItNames", [] (auto& i) { i.setIsPlaying (true); i.setTimeInSamples (120000); i.setBpm (120.0); i.setBarCount (1); i.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 }); }, true, 5.0, 120.0 },
        ReportCase { "SampleTimeOutsideItsBarTakesTheBarStart", [] (auto& i) { i.setIsPlaying (true); i.setTimeInSamples (120000); i.setBpm (120.0); i.setBarCount (3); i.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 }); }, true, 9.0, 120.0 },
        ReportCase { "AStoppedHostsPosition", [] (auto& i) { i.setIsPlaying (false); i.setTimeInSamples (48000); i.setBpm (120.0); }, false, 2.0, 120.0 },
        ReportCase { "PlayingWithoutAnyPositionIsTempoOnly", [] (auto& i) { i.setIsPlaying (true); i.setBpm (140.0); }, false, 0.0, 140.0 },
        ReportCase { "NonFinitePositionFallsBackToSampleTime", [] (auto& i) { i.setIsPlaying (true); i.setPpqPosition (std::nan ("")); i.setTimeInSamples (24000); i.setBpm (120.0); }, true, 1.0, 120.0 },
        ReportCase { "NonsenseTempoIsNoTempo", [] (auto& i) { i.setIsPlaying (true); i.setPpqPosition (2.0); i.setBpm (-3.0); }, true, 2.0, 0.0 }),
    [] (const testing::TestParamInfo<ReportCase>& test) { return std::string (test.param.name); });

TEST (HostTransportCarry, NothingFromAHostThatNeverReported)
{
    HostTransport transport;
    for (int block = 0; block < 10; ++block)
    {
        const auto sync = transport.next (juce::nullopt, 512, rate, 100.0);
        EXPECT_FALSE (sync.playing);
        EXPECT_EQ (sync.ppq, 0.0);
        EXPECT_EQ (sync.bpm, 0.0);
    }
}

TEST (HostTransportCarry, AStoppedHostStaysWhereItStopped)
{
    HostTransport transport;
    juce::AudioPlayHead::PositionInfo stop;
    stop.setIsPlaying (false);
    stop.setPpqPosition (6.5);
    stop.setBpm (120.0);
    transport.next (stop, 512, rate, 100.0);

    for (int block = 0; block < 100; ++block)
    {
        const auto sync = transport.next (juce::nullopt, 512, rate, 100.0);
        EXPECT_FALSE (sync.playing);
        EXPECT_EQ (sync.ppq, 6.5);
        EXPECT_EQ (sync.bpm, 120.0);
    }
}

// Without a tempo from the host the carried position runs at the loop's own
// tempo, and follows it when the user changes it.
TEST (HostTransportCarry, WithoutAHostTempoTheLoopsOwnTempoCarriesIt)
{
    HostTransport transport;
    juce::AudioPlayHead::PositionInfo start;
    start.setIsPlaying (true);
    start.setTimeInSamples (0);
    transport.next (start, 480, rate, 100.0);

    auto sync = transport.next (juce::nullopt, 480, rate, 150.0);
    EXPECT_NEAR (sync.ppq, 480 * 100.0 / (60.0 * rate), 1e-12);
    sync = transport.next (juce::nullopt, 480, rate, 150.0);
    EXPECT_NEAR (sync.ppq, 480 * 100.0 / (60.0 * rate) + 480 * 150.0 / (60.0 * rate), 1e-12);
    EXPECT_EQ (sync.bpm, 0.0);
}

// A host that reports a tempo change at the sample the carried clock expects
// goes on from where it was; a new sample time is a relocation.
TEST (HostTransportCarry, ATempoChangeContinuesAMoveRelocates)
{
    HostTransport transport;
    juce::AudioPlayHead::PositionInfo report;
    report.setIsPlaying (true);
    report.setBpm (120.0);
    report.setTimeInSamples (0);
    transport.next (report, 12000, rate, 100.0);

    report.setBpm (60.0);
    report.setTimeInSamples (12000);
    auto sync = transport.next (report, 12000, rate, 100.0);
    EXPECT_NEAR (sync.ppq, 0.5, 1e-12) << "continued at the old tempo's position";
    sync = transport.next (juce::nullopt, 12000, rate, 100.0);
    EXPECT_NEAR (sync.ppq, 0.75, 1e-12) << "then at the new tempo";

    report.setTimeInSamples (96000);
    sync = transport.next (report, 12000, rate, 100.0);
    EXPECT_NEAR (sync.ppq, 2.0, 1e-12) << "a move: derived from the sample time";
}

TEST (HostTimeline, CarryingAHostsPositionNeverAllocates)
{
    const Timeline timeline { { { 0, true, 0.0, 0, 120.0 }, { 50, true, 1.0, 24000, 150.0 },
                                { 100, false, 3.0, 64000, 150.0 } }, 150 };
    const auto states = timeline.play();

    ScriptedPlayHead playHead;
    RombelProcessor processor;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (rate, timeline.blockSize);
    restore (processor, snareOnEveryBeat());

    juce::AudioBuffer<float> buffer (2, timeline.blockSize);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi); // takes the restored loop

    int64_t allocations = 0;
    for (int block = 0; block < timeline.blocks; ++block)
    {
        playHead.position = onChangeWithoutBeat.report (states[(size_t) block], block);
        const heap::ScopedCount count;
        processor.processBlock (buffer, midi);
        allocations += count.allocations();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_GT (processor.getSnapshot().uiHitCount[snare].load(), 2);
}

// The hand-over of the drums from the app's main JACK client to its drum
// client: each cycle's drum client plays what the main client rendered in the
// cycle before, whatever their order within the cycle, and silence for a
// cycle it cannot match, never another cycle's block.
#include "CountingAllocator.h"
#include "DrumBlockQueue.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

using rombel::DrumBlockQueue;

namespace
{
constexpr int channels = 4;
constexpr int period = 64;
constexpr uint32_t firstCycle = 4294967040u; // the frame time wraps around during the tests

uint32_t cycleStart (int cycle) { return firstCycle + (uint32_t) (cycle * period); }

// Sample i of channel c in the block of a cycle: different for every cycle,
// channel and sample, never zero.
float sampleOf (int cycle, int c, int i) { return (float) (1 + cycle * 1000 + c * 100 + i % 100); }

// The main client's side: renders a cycle's block, in parts of the given sizes.
bool render (DrumBlockQueue& queue, int cycle, std::initializer_list<int> parts = { period })
{
    int at = 0;

    for (const auto part : parts)
    {
        auto* const buffers = queue.startBlock (cycleStart (cycle), part, period);

        if (buffers == nullptr)
            return false;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < part; ++i)
                buffers[c][i] = sampleOf (cycle, c, at + i);

        queue.finishBlock (part);
        at += part;
    }

    return true;
}

// The drum client's side, in the cycle given: what its ports play.
struct Played
{
    std::array<std::array<float, period>, channels> ports {};
    bool found = false;

    // The cycle whose block this is, -1 for silence, -2 for anything else.
    int cycle() const
    {
        if (! found)
        {
            for (const auto& port : ports)
                for (const auto v : port)
                    if (! juce::exactlyEqual (v, 0.0f))
                        return -2;

            return -1;
        }

        const auto c0 = (int) (ports[0][0] - 1.0f) / 1000;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < period; ++i)
                if (! juce::exactlyEqual (ports[(size_t) c][(size_t) i], sampleOf (c0, c, i)))
                    return -2;

        return c0;
    }
};

Played play (DrumBlockQueue& queue, int cycle)
{
    Played played;

    for (auto& port : played.ports)
        port.fill (-7.0f); // what the port held before: must be written over

    std::array<float*, channels> out {};

    for (int c = 0; c < channels; ++c)
        out[(size_t) c] = played.ports[(size_t) c].data();

    played.found = queue.read (cycleStart (cycle), out.data(), period);
    return played;
}
} // namespace

//==============================================================================
struct ClientOrder
{
    const char* name;
    bool mainFirst[6]; // per cycle: whether the main client runs before the drum client
};

class DrumBlockQueueOrder : public ::testing::TestWithParam<ClientOrder> {};

TEST_P (DrumBlockQueueOrder, EachCyclePlaysTheBlockOfTheCycleBefore)
{
    DrumBlockQueue queue (channels, period);
    std::vector<int> played;

    for (int cycle = 0; cycle < 6; ++cycle)
    {
        if (GetParam().mainFirst[cycle])
        {
            ASSERT_TRUE (render (queue, cycle));
            played.push_back (play (queue, cycle).cycle());
        }
        else
        {
            played.push_back (play (queue, cycle).cycle());
            ASSERT_TRUE (render (queue, cycle));
        }
    }

    EXPECT_EQ (played, (std::vector<int> { -1, 0, 1, 2, 3, 4 }));
}

INSTANTIATE_TEST_SUITE_P (DrumBlockQueue, DrumBlockQueueOrder,
                          ::testing::Values (ClientOrder { "MainClientFirst", { true, true, true, true, true, true } },
                                             ClientOrder { "DrumClientFirst", { false, false, false, false, false, false } },
                                             ClientOrder { "Alternating", { true, false, true, false, false, true } }),
                          [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
// One JACK cycle as the test plays it.
struct Cycle
{
    int cycle;
    bool mainRuns, drumsRun;
    int expected; // the block the drum client plays (-1: silence); 0 when it does not run
};

struct MissedCycleCase
{
    const char* name;
    std::vector<Cycle> cycles;
};

class DrumBlockQueueMissedCycles : public ::testing::TestWithParam<MissedCycleCase> {};

TEST_P (DrumBlockQueueMissedCycles, GiveSilenceNeverAnotherCyclesBlock)
{
    DrumBlockQueue queue (channels, period);

    for (const auto& step : GetParam().cycles)
    {
        if (step.mainRuns)
            render (queue, step.cycle);

        if (step.drumsRun)
        {
            EXPECT_EQ (play (queue, step.cycle).cycle(), step.expected) << "cycle " << step.cycle;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    DrumBlockQueue, DrumBlockQueueMissedCycles,
    ::testing::Values (
        // The main client missed cycle 2: cycle 3 is silent, cycle 4 plays cycle 3's block.
        MissedCycleCase { "MainClientMissedACycle",
                          { { 0, true, true, -1 }, { 1, true, true, 0 }, { 2, false, true, 1 },
                            { 3, true, true, -1 }, { 4, true, true, 3 } } },
        // The drum client missed cycle 2: cycle 1's block is dropped, cycle 3 plays cycle 2's.
        MissedCycleCase { "DrumClientMissedACycle",
                          { { 0, true, true, -1 }, { 1, true, true, 0 }, { 2, true, false, 0 },
                            { 3, true, true, 2 }, { 4, true, true, 3 } } },
        // The server skipped cycles (an xrun): the frame time jumps, and the
        // block before the jump is not the one before the next cycle.
        MissedCycleCase { "TheFrameTimeJumped",
                          { { 0, true, true, -1 }, { 1, true, true, 0 }, { 5, true, true, -1 },
                            { 6, true, true, 5 } } },
        // The drum client stopped for longer than the queue holds: the main
        // client skips, and the drum client starts again with silence.
        MissedCycleCase { "DrumClientAwayForLong",
                          { { 0, true, true, -1 }, { 1, true, false, 0 }, { 2, true, false, 0 },
                            { 3, true, false, 0 }, { 4, true, false, 0 }, { 5, true, false, 0 },
                            { 6, true, false, 0 }, { 7, true, true, -1 }, { 8, true, true, -1 },
                            { 9, true, true, 8 } } }),
    [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
TEST (DrumBlockQueue, ACycleRenderedInPartsIsHandedOverWhole)
{
    DrumBlockQueue queue (channels, period);
    ASSERT_TRUE (render (queue, 0, { 16, 32, 16 }));
    EXPECT_EQ (play (queue, 1).cycle(), 0);

    // Not yet whole: nothing to play.
    ASSERT_TRUE (render (queue, 1, { 16, 32 }));
    EXPECT_EQ (play (queue, 2).cycle(), -1);
}

TEST (DrumBlockQueue, BuffersThatCannotBeTakenAreRefusedAndTheCycleIsDropped)
{
    DrumBlockQueue queue (channels, period);

    // More frames than the cycle has left.
    EXPECT_EQ (queue.startBlock (cycleStart (0), period + 1, period), nullptr);
    ASSERT_NE (queue.startBlock (cycleStart (1), 48, period), nullptr);
    queue.finishBlock (48);
    EXPECT_EQ (queue.startBlock (cycleStart (1), 32, period), nullptr);
    EXPECT_EQ (play (queue, 2).cycle(), -1);

    // A cycle longer than the queue's blocks, and empty requests.
    DrumBlockQueue small (channels, period / 2);
    EXPECT_EQ (small.startBlock (cycleStart (0), 16, period), nullptr);
    EXPECT_EQ (queue.startBlock (cycleStart (3), 0, period), nullptr);
    EXPECT_EQ (queue.startBlock (cycleStart (3), 16, 0), nullptr);
}

TEST (DrumBlockQueue, AnotherPeriodSizeIsNeverPlayedAsThisOne)
{
    DrumBlockQueue queue (channels, 2 * period);
    auto* const buffers = queue.startBlock (cycleStart (0), 2 * period, 2 * period);
    ASSERT_NE (buffers, nullptr);
    for (int c = 0; c < channels; ++c)
        std::fill_n (buffers[c], 2 * period, 1.0f);
    queue.finishBlock (2 * period);

    // Tagged one period of 64 frames before cycle 1, but 128 frames long.
    const auto played = play (queue, 1);
    EXPECT_FALSE (played.found);
    EXPECT_EQ (played.cycle(), -1);
}

TEST (DrumBlockQueue, PortsGivenAsNullAreSkipped)
{
    DrumBlockQueue queue (channels, period);
    render (queue, 0);

    std::array<float, period> second {};
    std::array<float*, channels> out { nullptr, second.data(), nullptr, nullptr };
    EXPECT_TRUE (queue.read (cycleStart (1), out.data(), period));

    for (int i = 0; i < period; ++i)
        ASSERT_EQ (second[(size_t) i], sampleOf (0, 1, i));
}

TEST (DrumBlockQueue, NeitherSideAllocates)
{
    DrumBlockQueue queue (20, 1024);
    std::vector<float> ports ((size_t) (20 * 1024));
    std::array<float*, 20> out {};
    for (size_t c = 0; c < out.size(); ++c)
        out[c] = ports.data() + c * 1024;

    const rombel_test::heap::ScopedCount count;

    for (int cycle = 0; cycle < 200; ++cycle)
    {
        const auto start = (uint32_t) (cycle * 256);

        // Some cycles missed on either side, some rendered in two parts.
        if (cycle % 7 != 3)
        {
            for (const auto part : { 100, 156 })
            {
                if (auto* buffers = queue.startBlock (start, part, 256))
                {
                    buffers[19][part - 1] = 1.0f;
                    queue.finishBlock (part);
                }
            }
        }

        if (cycle % 11 != 5)
            queue.read (start, out.data(), 256);
    }

    EXPECT_EQ (count.allocations(), 0);
    EXPECT_EQ (count.releases(), 0);
}

// JACK2 may run both clients at the same time: within each cycle the two
// threads run together, and a cycle starts when both have finished the one
// before, as the server's graph does. Every block arrives whole, once, one
// cycle late. Under ThreadSanitizer any unsynchronised access shows.
TEST (DrumBlockQueue, ClientsRunningAtTheSameTimeHandEveryBlockOverWhole)
{
    DrumBlockQueue queue (channels, period);
    constexpr int cycles = 3000;
    std::atomic<int> mainDone { -1 }, drumsDone { -1 };
    std::vector<int> played;
    played.reserve (cycles);

    std::thread drums ([&]
    {
        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            while (mainDone.load() < cycle - 1)
                std::this_thread::yield();

            played.push_back (play (queue, cycle).cycle());
            drumsDone.store (cycle);
        }
    });

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        while (drumsDone.load() < cycle - 1)
            std::this_thread::yield();

        render (queue, cycle);
        mainDone.store (cycle);
    }

    drums.join();

    ASSERT_EQ ((int) played.size(), cycles);
    EXPECT_EQ (played[0], -1);
    for (int cycle = 1; cycle < cycles; ++cycle)
        ASSERT_EQ (played[(size_t) cycle], cycle - 1) << cycle;
}

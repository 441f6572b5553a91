#include "ProcessorTestUtils.h"

#include <chrono>
#include <random>
#include <set>
#include <thread>

using namespace rombel_test;

// The message thread pushes commands, calls the state functions and imports
// loops while the audio thread runs blocks. Built with ThreadSanitizer, any unsynchronised
// access between the two is reported; the test itself checks that no command
// is lost and that every saved loop is one the engine really had.
namespace
{
constexpr int blockSize = 64;
constexpr int fenceInstrument = 9;

// Pad hits go to instruments 0..4, which the loop never holds, so their hit
// counters count exactly the hits sent. Steps and restored loops use 5..8.
constexpr int firstCountedInstrument = 0;
constexpr int countedInstruments = 5;

std::vector<Pattern> restorableLoops()
{
    std::vector<Pattern> loops;

    for (int k = 0; k < 6; ++k)
    {
        Pattern loop;
        loop.tempo = 60 + 25 * k;
        loop.flags = k % 4;

        for (int step = k; step < 32; step += 3 + k)
            loop.events.push_back ({ step * 24, 5 + (step + k) % 4, 127 });

        loops.push_back (loop);
    }

    return loops;
}
} // namespace

TEST (ThreadStress, CommandsAndStateCallsRaceTheAudioThreadWithoutLossOrTornLoops)
{
    RombelProcessor p;
    p.prepareToPlay (8000.0, blockSize);

    const auto loops = restorableLoops();
    std::vector<juce::MemoryBlock> loopStates;
    for (const auto& loop : loops)
        loopStates.push_back (makeState (makePattern (loop), 0.5f));

    // MIDI notes land on an instrument the hit counts do not check.
    int uncountedNote = -1;
    for (int note = 0; note < 128 && uncountedNote < 0; ++note)
        if (rb_gm_note_to_inst (note) == 8)
            uncountedNote = note;
    ASSERT_GE (uncountedNote, 0);

    std::atomic<bool> finished { false };
    std::vector<PatternView> audioHistory { snapshotView (p) };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        const auto runOne = [&]
        {
            if (audioHistory.size() % 7 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, uncountedNote, (juce::uint8) 90), 10);

            p.processBlock (buffer, midi);
            audioHistory.push_back (snapshotView (p));
        };

        while (! finished.load())
            runOne();

        // The queue is empty by now; these blocks only settle the saved copy.
        for (int i = 0; i < 4; ++i)
            runOne();
    });

    std::mt19937 random (0xa0d10);
    const auto pick = [&] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };

    std::array<int, countedInstruments> hitsSent {};
    int fencesSent = 0;
    bool fenceLost = false;
    std::vector<Bytes> savedReads;
    std::set<size_t> loopsRestored;

    const auto readState = [&]
    {
        savedReads.push_back (savedPatternOf (p));
    };

    const auto started = std::chrono::steady_clock::now();
    const auto budget = std::chrono::milliseconds (1500);

    for (int round = 0; round < 20000 && std::chrono::steady_clock::now() - started < budget; ++round)
    {
        // A burst that fits the queue, whose last message marks its end.
        const auto burst = pick (1, 254);

        for (int i = 0; i < burst; ++i)
        {
            switch (pick (0, 9))
            {
                case 0: case 1: case 2: case 3:
                {
                    const auto instrument = firstCountedInstrument + pick (0, countedInstruments - 1);
                    p.pushMessage (Message::hit (instrument, pick (1, 127)));
                    ++hitsSent[(size_t) instrument];
                    break;
                }
                case 4: case 5: p.pushMessage (Message::toggleStep (pick (5, 8), pick (0, 31))); break;
                case 6: p.pushMessage (Message::setBpm (pick (40, 240))); break;
                case 7: p.pushMessage (pick (0, 1) ? Message::setMetronome (pick (0, 1)) : Message::setQuantize (pick (0, 1))); break;
                case 8: p.pushMessage (pick (0, 5) == 0 ? Message::clear() : Message::togglePlay()); break;
                default:
                    if (pick (0, 1) == 0)
                        p.pushMessage (rawMessage (pick (10, 255), 1, 2));
                    else
                        p.pushMessage (pick (0, 3) == 0 ? Message::setCountIn (pick (0, 1))
                                                        : Message::setStepVelocity (pick (5, 8), pick (0, 31), pick (1, 127)));
                    break;
            }

            if (pick (0, 60) == 0)
                readState();

            // The musician or a host's automation shaping the kit.
            if (pick (0, 30) == 0)
                p.getParameters()[pick (1, 60)]->setValueNotifyingHost ((float) pick (0, 100) / 100.0f);

            if (pick (0, 400) == 0)
                p.setKit (rombel::kit::defaults());

            // The groove set in the window, edits tracked at the window's
            // ticks, and undone and redone.
            if (pick (0, 100) == 0)
                p.setGroove ({ (float) pick (50, 75), (float) pick (0, 100), pick (0, 1) == 1, pick (1, 127) });

            if (pick (0, 20) == 0)
                p.trackEdits();

            if (pick (0, 150) == 0)
                pick (0, 1) == 0 ? p.undoEdit() : p.redoEdit();

            if (pick (0, 200) == 0)
            {
                // A host's restore, or a loop imported from a file.
                const auto k = (size_t) pick (0, (int) loops.size() - 1);
                if (pick (0, 1) == 0)
                {
                    restore (p, loopStates[k]);
                }
                else
                {
                    const auto blob = makePattern (loops[k]);
                    p.loadImportedPattern (blob.data(), blob.size());
                }
                loopsRestored.insert (k);
            }
        }

        p.pushMessage (Message::hit (fenceInstrument, 100));
        ++fencesSent;

        // Wait for the audio thread to apply the whole burst, reading the state meanwhile.
        const auto burstSent = std::chrono::steady_clock::now();
        while (p.getSnapshot().uiHitCount[fenceInstrument].load() < fencesSent && ! fenceLost)
        {
            readState();
            std::this_thread::yield();
            fenceLost = std::chrono::steady_clock::now() - burstSent > std::chrono::seconds (20);
        }

        if (fenceLost)
            break;
    }

    finished = true;
    audio.join();
    readState();

    ASSERT_FALSE (fenceLost) << "the audio thread never applied burst " << fencesSent;

    for (int i = 0; i < countedInstruments; ++i)
        EXPECT_EQ (p.getSnapshot().uiHitCount[(size_t) (firstCountedInstrument + i)].load(), hitsSent[(size_t) i]) << "instrument " << i;
    EXPECT_EQ (p.getSnapshot().uiHitCount[fenceInstrument].load(), fencesSent);

    // Every saved loop is one the engine had after some block, or one the host restored.
    std::set<PatternView> possible (audioHistory.begin(), audioHistory.end());
    for (const auto k : loopsRestored)
        possible.insert (patternView (loops[k]));

    int checked = 0;
    for (const auto& blob : savedReads)
    {
        const auto pattern = decodeEnginePattern (blob);
        ASSERT_TRUE (pattern.has_value()) << "read " << checked << " is not a pattern blob";
        EXPECT_EQ (possible.count (patternView (*pattern)), 1u) << "read " << checked << " is a loop the engine never had";
        ++checked;
    }

    EXPECT_GT (fencesSent, 10);
    EXPECT_EQ (snapshotView (p), patternView (*decodeEnginePattern (savedReads.back())));
}

/*
 * Tests how the processor turns a host's MIDI note-ons into engine hits. Each playable note must
 * give exactly the samples the engine produces when its block is rendered in pieces cut at the
 * note's sample. Events that are not playable notes change nothing, and the MIDI buffer is
 * consumed. ReferenceEngine drives the engine's C functions directly and supplies the expected
 * output, and preparedProcessor gives a processor at 48 kHz with 256-sample blocks.
 */
#include "ProcessorTestUtils.h"

#include <cmath>

using namespace rombel_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

// One engine hit at a sample inside a block. Instrument is the engine's index, not a MIDI note
// number.
struct Hit
{
    int sample;
    int instrument;
    int velocity;
};

// The engine driven directly, the way the processor must drive it: host sync
// and volume first, then the block rendered in pieces cut at the hits.
struct ReferenceEngine
{
    // Turns the reference engine's metronome off so its output holds only drum voices and can be
    // compared sample for sample with the processor's.
    ReferenceEngine()
    {
        rb_set_metronome (engine.get(), 0);
    }

    // Hits must come in ascending sample order, since each render covers at - cursor samples from
    // the previous cut. For example, hits at 10 and 200 render 0–9, fire the first hit, render
    // 10–199, fire the second, then render 200 to the end.
    std::vector<float> block (int numSamples, std::vector<Hit> hits = {})
    {
        // Flushes denormals while rendering, so the decaying tail can match the processor's output
        // under exact float comparison.
        const juce::ScopedNoDenormals noDenormals;
        std::vector<float> out ((size_t) numSamples, 0.0f);
        rb_host_sync (engine.get(), 0, 0.0, 0.0);
        rb_set_volume (engine.get(), volume);

        int cursor = 0;
        for (const auto& hit : hits)
        {
            // A hit at or past the block's end is clamped to numSamples. It is then fired after
            // the whole block has been rendered, so it sounds from the next block's first sample.
            const auto at = std::min (hit.sample, numSamples);
            rb_render (engine.get(), out.data() + cursor, nullptr, at - cursor);
            cursor = at;
            rb_hit (engine.get(), hit.instrument, hit.velocity);
        }

        rb_render (engine.get(), out.data() + cursor, nullptr, numSamples - cursor);
        return out;
    }

    EnginePtr engine { rb_create (rate) };
    float volume = 1.0f;
};

juce::MidiBuffer notesAt (std::initializer_list<std::tuple<int, int, int, int>> notes) // sample, channel, note, velocity
{
    juce::MidiBuffer midi;
    for (const auto& [sample, midiChannel, note, velocity] : notes)
        midi.addEvent (juce::MidiMessage::noteOn (midiChannel, note, (juce::uint8) velocity), sample);
    return midi;
}

// Uses fpclassify so that both +0 and -0 count as silence, while a denormal or any other tiny
// value does not.
bool isZero (float sample)
{
    return std::fpclassify (sample) == FP_ZERO;
}

// Checks only the half-open range [0, end). The caller must keep end within the vector.
bool silentBefore (const std::vector<float>& samples, int end)
{
    return std::all_of (samples.begin(), samples.begin() + end, isZero);
}

std::unique_ptr<RombelProcessor> preparedProcessor()
{
    auto p = std::make_unique<RombelProcessor>();
    p->prepareToPlay (rate, blockSize);
    return p;
}
} // namespace

class NoteOnPosition : public testing::TestWithParam<int> {};

TEST_P (NoteOnPosition, SoundsFromItsSampleAndIsSilentBefore)
{
    const auto at = GetParam();
    auto p = preparedProcessor();
    ReferenceEngine reference;

    // MIDI note 38 on channel 1 is expected to map to instrument 1, the counter checked below.
    auto out = channel (runBlock (*p, blockSize, 1, notesAt ({ { at, 1, 38, 100 } })), 0);
    EXPECT_EQ (out, reference.block (blockSize, { { at, 1, 100 } }));
    EXPECT_EQ (p->getSnapshot().uiHitCount[1].load(), 1);

    // The voice carries on into the next block just as it does in the engine.
    const auto next = channel (runBlock (*p, blockSize, 1), 0);
    // The reference's next block has no new hits, so it renders only the voice's tail, which the
    // processor must match.
    EXPECT_EQ (next, reference.block (blockSize));

    // The second block is appended so that the 64-sample window after a note at 255 can run into
    // the next block.
    out.insert (out.end(), next.begin(), next.end());
    EXPECT_TRUE (silentBefore (out, at));
    EXPECT_FALSE (std::all_of (out.begin() + at, out.begin() + at + 64, isZero));
}

// The positions cover the first sample, the second, an odd one, the middle and the last sample of
// the block.
INSTANTIATE_TEST_SUITE_P (Processor, NoteOnPosition, testing::Values (0, 1, 37, 128, blockSize - 1));

TEST (Midi, TwoNotesAtOneSampleBothStartThere)
{
    auto p = preparedProcessor();
    ReferenceEngine reference;

    // Notes 36 and 42 on channel 10 both land at sample 100 and must start instruments 0 and 2
    // together. Neither may delay the other.
    const auto out = runBlock (*p, blockSize, 1, notesAt ({ { 100, 10, 36, 127 }, { 100, 10, 42, 64 } }));

    EXPECT_EQ (channel (out, 0), reference.block (blockSize, { { 100, 0, 127 }, { 100, 2, 64 } }));
    EXPECT_TRUE (silentBefore (channel (out, 0), 100));
    EXPECT_EQ (p->getSnapshot().uiHitCount[0].load(), 1);
    EXPECT_EQ (p->getSnapshot().uiHitCount[2].load(), 1);
}

TEST (Midi, NotesOnTwoPositionsInOneBlockEachStartOnTheirOwnSample)
{
    auto p = preparedProcessor();
    ReferenceEngine reference;

    // Channel 16, note 49 is expected to map to instrument 8, at its own position within the same
    // block.
    const auto out = runBlock (*p, blockSize, 1, notesAt ({ { 10, 1, 36, 90 }, { 200, 16, 49, 120 } }));

    EXPECT_EQ (channel (out, 0), reference.block (blockSize, { { 10, 0, 90 }, { 200, 8, 120 } }));
}

TEST (Midi, NoteAtOrPastTheBlockEndSoundsFromTheNextBlock)
{
    auto p = preparedProcessor();
    ReferenceEngine reference;

    // Both notes lie at or past the block's end. They are counted at once, yet the first block
    // stays silent.
    const auto first = runBlock (*p, blockSize, 1, notesAt ({ { blockSize, 1, 36, 100 }, { blockSize + 500, 1, 38, 100 } }));
    EXPECT_EQ (first.getMagnitude (0, blockSize), 0.0f);
    EXPECT_EQ (p->getSnapshot().uiHitCount[0].load(), 1);
    EXPECT_EQ (p->getSnapshot().uiHitCount[1].load(), 1);

    // The reference renders a first block with both hits clamped to its end and discards the
    // output, so its state matches the processor's before the compared second block.
    reference.block (blockSize, { { blockSize, 0, 100 }, { blockSize, 1, 100 } });
    const auto second = runBlock (*p, blockSize, 1);
    EXPECT_EQ (channel (second, 0), reference.block (blockSize));
    EXPECT_GT (second.getMagnitude (0, 0, 64), 0.0f);
}

TEST (Midi, EventsThatAreNotPlayableNotesChangeNothing)
{
    auto p = preparedProcessor();

    std::vector<int> unmapped;
    // Collects every MIDI note that rb_gm_note_to_inst maps to a negative value, meaning no
    // instrument.
    for (int note = 0; note < 128; ++note)
        if (rb_gm_note_to_inst (note) < 0)
            unmapped.push_back (note);

    // Without at least one unmapped note, the loop below would test nothing.
    ASSERT_FALSE (unmapped.empty());

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 0), 0);       // a note-off in disguise
    midi.addEvent (juce::MidiMessage::noteOff (1, 36, (juce::uint8) 100), 1);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 2);
    midi.addEvent (juce::MidiMessage::programChange (1, 3), 3);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 4);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 36, 100), 5);

    std::vector<juce::uint8> sysex (100, 0x12);
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size()), 6);

    for (size_t i = 0; i < unmapped.size(); ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1 + (int) i % 16, unmapped[i], (juce::uint8) 100), 7 + (int) i % 100);

    const auto out = runBlock (*p, blockSize, 2, midi);

    EXPECT_EQ (out.getMagnitude (0, blockSize), 0.0f);
    for (const auto& count : p->getSnapshot().uiHitCount)
        EXPECT_EQ (count.load(), 0);
    // No event was recorded either, so the pattern is unchanged.
    EXPECT_EQ (p->getSnapshot().uiEventCount.load(), 0);
}

TEST (Midi, NoteOnsOnEveryChannelPlay)
{
    auto p = preparedProcessor();

    for (int midiChannel = 1; midiChannel <= 16; ++midiChannel)
    {
        runBlock (*p, 64, 2, notesAt ({ { 5, midiChannel, 36, 100 } }));
        // Each channel adds one hit to instrument 0, so the count equals the channel number after
        // each block.
        EXPECT_EQ (p->getSnapshot().uiHitCount[0].load(), midiChannel) << "MIDI channel " << midiChannel;
    }
}

TEST (Midi, TheProcessorPassesNoMidiOn)
{
    auto p = preparedProcessor();
    juce::AudioBuffer<float> buffer (2, 64);
    auto midi = notesAt ({ { 5, 1, 36, 100 }, { 6, 1, 20, 100 } });
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 7);

    // Playable notes, unmapped notes and controllers are all removed from the buffer once
    // processBlock returns.
    p->processBlock (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
}

TEST (Midi, NotesArrivingBeforeThereIsAnEngineAreLost)
{
    RombelProcessor p;
    juce::AudioBuffer<float> buffer (2, 64);
    auto midi = notesAt ({ { 5, 1, 36, 100 } });

    p.processBlock (buffer, midi);
    // The note is still in the buffer because nothing consumed it. After the engine is made, it
    // must not play either.
    EXPECT_EQ (midi.getNumEvents(), 1) << "without an engine the MIDI is left alone";

    p.prepareToPlay (rate, 64);
    const auto out = runBlock (p, 64);
    EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (p.getSnapshot().uiHitCount[0].load(), 0);
}

TEST (Midi, MonoAndStereoOutputsCarryTheSameMix)
{
    const auto midi = notesAt ({ { 20, 1, 36, 110 }, { 90, 1, 46, 80 } });
    // Note 46 is expected to map to instrument 3. Both outputs must equal the engine alone, even
    // though runBlock is given 0.5 as its last argument.
    const std::vector<Hit> hits { { 20, 0, 110 }, { 90, 3, 80 } };

    ReferenceEngine reference;
    const auto expected = reference.block (blockSize, hits);

    auto stereo = preparedProcessor();
    const auto stereoOut = runBlock (*stereo, blockSize, 2, midi, 0.5f);
    EXPECT_EQ (channel (stereoOut, 0), expected);
    EXPECT_EQ (channel (stereoOut, 1), expected) << "input audio must not leak into the second channel";

    auto mono = preparedProcessor();
    EXPECT_EQ (channel (runBlock (*mono, blockSize, 1, midi, 0.5f), 0), expected);
}

TEST (Midi, BlocksWithoutSamplesStillTakeTheirNotes)
{
    auto p = preparedProcessor();
    // A block of zero samples still consumes its MIDI and counts the hit.
    runBlock (*p, 0, 2, notesAt ({ { 0, 1, 36, 100 } }));
    EXPECT_EQ (p->getSnapshot().uiHitCount[0].load(), 1);
}

TEST (Midi, VolumeParameterScalesTheMixFromTheNextBlock)
{
    auto p = preparedProcessor();
    ReferenceEngine reference;
    auto* volume = p->parameters.getParameter ("volume");

    volume->setValueNotifyingHost (volume->convertTo0to1 (0.4f));
    // volumeOf reads the processor's value, which must be the requested 0.4 within 1e-6.
    ASSERT_NEAR (volumeOf (*p), 0.4f, 1e-6f);
    reference.volume = volumeOf (*p); // 0.4 as the parameter snaps it
    EXPECT_EQ (channel (runBlock (*p, blockSize, 1, notesAt ({ { 0, 1, 36, 127 } })), 0),
               reference.block (blockSize, { { 0, 0, 127 } }));

    volume->setValueNotifyingHost (volume->convertTo0to1 (1.4f));
    reference.volume = volumeOf (*p);
    // 1.4 is above unity and is still expected to come through within 1e-6.
    ASSERT_NEAR (reference.volume, 1.4f, 1e-6f);
    // This block has no new notes, so only the tail changes level. The reference uses the new
    // volume too, which shows the change applies from this block on.
    EXPECT_EQ (channel (runBlock (*p, blockSize, 1), 0), reference.block (blockSize));
}

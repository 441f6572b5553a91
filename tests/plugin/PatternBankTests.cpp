// The processor's patterns and song: the window's messages and a host's MIDI
// notes reach the engine's bank, the bank and the patterns' names are saved
// beside the pattern, and undo never carries one pattern's hits into another.
#include "ProcessorTestUtils.h"

#include <functional>

using namespace rombel_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

std::unique_ptr<RombelProcessor> prepared()
{
    auto p = std::make_unique<RombelProcessor>();
    p->prepareToPlay (rate, blockSize);
    return p;
}

// MIDI goes only into the first block and the input level is 0. Later blocks let pattern and chain
// changes settle.
void run (RombelProcessor& p, int blocks = 1, juce::MidiBuffer midi = {})
{
    for (int b = 0; b < blocks; ++b)
        runBlock (p, blockSize, 2, b == 0 ? midi : juce::MidiBuffer {}, 0.0f);
}

// The messages only reach the engine when a block drains the queue, so one block is run after
// pushing them.
void send (RombelProcessor& p, std::initializer_list<RombelProcessor::Message> messages)
{
    for (const auto& m : messages)
        p.pushMessage (m);
    run (p);
}

// Pattern indexes in the snapshot count from 0. A queued value of -1 means nothing is queued, as
// the cases below show.
int current (const RombelProcessor& p) { return p.getSnapshot().uiPattern.load(); }
int queued (const RombelProcessor& p) { return p.getSnapshot().uiQueuedPattern.load(); }

// A processor with hits in patterns 1, 2 and 4 (numbered from 1), pattern 4
// 12 steps long, a chain of three entries, song mode on and two names.
std::unique_ptr<RombelProcessor> withASong()
{
    using M = RombelProcessor::Message;
    auto p = prepared();
    // selectPattern takes a 0-based index, so 1 is pattern 2 and 3 is pattern 4. chainInsert takes
    // position, pattern and repeats, giving a chain of pattern 1 twice, pattern 4 once and pattern
    // 2 four times.
    send (*p, { M::toggleStep (RB_KICK, 0), M::selectPattern (1, false), M::toggleStep (RB_SNARE, 4),
                M::selectPattern (3, false), M::toggleStep (RB_CLAP, 8), M::toggleStep (RB_CLAP, 30),
                M::setPatternLength (3, 12), M::chainInsert (0, 0, 2), M::chainInsert (1, 3, 1),
                M::chainInsert (2, 1, 4), M::setSong (true) });
    p->setPatternName (0, "Verse");
    // The surrounding spaces and the tab are stripped on storage, and the name reads back as
    // "Fillone".
    p->setPatternName (3, "  Fill\tone  ");
    return p;
}
} // namespace

TEST (PatternBankProcessor, TheWindowsMessagesReachTheBankAndShowInTheSnapshot)
{
    auto p = withASong();
    // s is a reference, so the reads after the later send see the updated values.
    const auto& s = p->getSnapshot();
    EXPECT_EQ (current (*p), 0) << "song mode, stopped: the chain's first pattern";
    EXPECT_EQ (s.uiSong.load(), 1);
    EXPECT_EQ (s.uiChainLength.load(), 3);
    // Each chain entry packs the pattern index in the low byte and the repeat count from bit 8: 0
    // | (2 << 8) = 512.
    EXPECT_EQ (s.uiChain[0].load(), 0 | (2 << 8));
    EXPECT_EQ (s.uiChain[1].load(), 3 | (1 << 8));
    EXPECT_EQ (s.uiChain[2].load(), 1 | (4 << 8));
    EXPECT_EQ (s.uiPatternLength[3].load(), 12);
    EXPECT_EQ (s.uiPatternHits[3].load(), 2);
    EXPECT_EQ (s.uiPatternPastEnd[3].load(), 1) << "step 31 lies past 12 steps";
    EXPECT_EQ (s.uiPatternHits[1].load(), 1);
    EXPECT_EQ (p->getPatternName (3), "Fillone");

    using M = RombelProcessor::Message;
    // Worked through: the copy fills pattern 10 and clear empties pattern 2. The chain becomes
    // [2×4, 1×2, 4×1] after the move, [2×7, 1×2, 4×1] after the repeats change, and [2×7, 4×1]
    // once entry 1 is removed.
    send (*p, { M::copyPattern (3, 9), M::clearPattern (1), M::chainMove (2, 0), M::chainSetRepeats (0, 7),
                M::chainRemove (1) });
    EXPECT_EQ (s.uiPatternHits[9].load(), 2);
    EXPECT_EQ (s.uiPatternLength[9].load(), 12);
    EXPECT_EQ (s.uiPatternHits[1].load(), 0);
    EXPECT_EQ (s.uiChainLength.load(), 2);
    EXPECT_EQ (s.uiChain[0].load(), 1 | (7 << 8));
    EXPECT_EQ (s.uiChain[1].load(), 3 | (1 << 8));
}

TEST (PatternBankProcessor, MidiNotesZeroToFifteenQueuePatternsAndNeverPlayADrum)
{
    auto p = prepared();
    // The transport is started so that a note for another pattern is queued rather than switched
    // to at once.
    send (*p, { RombelProcessor::Message::togglePlay() });
    const auto hitsBefore = p->getSnapshot().uiHitCount[0].load();

    struct Case
    {
        int channel, note, velocity, queued;
    };
    // Each case's expected queue is read after its own block. The velocity 0 row expects 15
    // because the queue set by the row before stays unchanged.
    const Case cases[] = {
        { 1, 3, 100, 3 },  // pattern 4
        { 10, 15, 1, 15 }, // any channel, any velocity: pattern 16
        { 1, 0, 0, 15 },   // a note-on of velocity 0 is a note-off
        { 16, 0, 127, -1 }, // pattern 1, the one playing: nothing queued
        { 1, 16, 127, -1 }, // the first note past the patterns plays nothing
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (c.channel, c.note, (juce::uint8) c.velocity), 10);
        run (*p, 1, midi);
        EXPECT_EQ (queued (*p), c.queued);
    }
    // Notes 0 to 16 must never sound a drum, so every counter except the kick's running total
    // stays at zero.
    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
        EXPECT_EQ (p->getSnapshot().uiHitCount[(size_t) i].load(), i == 0 ? hitsBefore : 0);
}

TEST (PatternBankProcessor, TheBankAndNamesRoundTripInTheStateBesideTheUnchangedPattern)
{
    auto p = withASong();
    const auto state = stateOf (*p);
    const auto xml = xmlOf (state);
    ASSERT_NE (xml, nullptr);
    // The bank is saved as a "Bank" child with Base64 data. Names are stored as attributes
    // numbered from 1, so pattern 1's name is name1.
    auto* block = xml->getChildByName ("Bank");
    ASSERT_NE (block, nullptr);
    EXPECT_TRUE (block->hasAttribute ("data"));
    EXPECT_EQ (block->getStringAttribute ("name1"), "Verse");

    auto q = prepared();
    restore (*q, state);
    // The restored bank only reaches the engine in a block, so one is run before comparing.
    run (*q);
    EXPECT_EQ (q->getBank(), p->getBank());
    EXPECT_EQ (savedPatternOf (*q), savedPatternOf (*p));
    EXPECT_EQ (q->getPatternName (0), "Verse");
    EXPECT_EQ (q->getPatternName (3), "Fillone");
    EXPECT_EQ (q->getSnapshot().uiSong.load(), 1);
    EXPECT_TRUE (q->takeBankProblem().isEmpty());

    // And once more through the new processor's own save.
    EXPECT_EQ (xmlOf (stateOf (*q))->toString(), xml->toString());
}

TEST (PatternBankProcessor, OnePatternOfThirtyTwoStepsWithoutASongSavesNoBankAndAnOldStateIsPatternOne)
{
    auto p = prepared();
    send (*p, { RombelProcessor::Message::toggleStep (RB_KICK, 0) });
    // A single pattern with no song has no Bank child, so its state matches the layout from before
    // the bank existed.
    EXPECT_EQ (xmlOf (stateOf (*p))->getChildByName ("Bank"), nullptr);

    // A state from before the bank, restored over a song: pattern 1 holds
    // its loop, the rest is empty and song mode off.
    auto q = withASong();
    // The old-style state, restored over a processor that holds a song, must clear the other
    // patterns, the chain, song mode and the names.
    restore (*q, stateOf (*p));
    run (*q);
    EXPECT_EQ (current (*q), 0);
    EXPECT_EQ (q->getSnapshot().uiSong.load(), 0);
    EXPECT_EQ (q->getSnapshot().uiChainLength.load(), 0);
    for (int pattern = 1; pattern < RB_PATTERN_COUNT; ++pattern)
        EXPECT_EQ (q->getSnapshot().uiPatternHits[(size_t) pattern].load(), 0) << pattern;
    EXPECT_EQ (savedPatternOf (*q), savedPatternOf (*p));
    EXPECT_EQ (q->getPatternName (0), "");
    EXPECT_TRUE (q->takeBankProblem().isEmpty());
}

TEST (PatternBankProcessor, ADamagedBankIsRefusedWithASentenceAndTheCurrentPatternKept)
{
    auto p = withASong();
    auto xml = xmlOf (stateOf (*p));
    const auto pattern = savedPatternOf (*p);
    const auto goodText = xml->getChildByName ("Bank")->getStringAttribute ("data");
    juce::MemoryOutputStream good;
    juce::Base64::convertFromBase64 (good, goodText);
    // cut is the decoded bank with its final byte removed.
    Bytes cut (static_cast<const uint8_t*> (good.getData()), static_cast<const uint8_t*> (good.getData()) + good.getDataSize() - 1);

    // The three damages are text that is not Base64, a bank one byte short, and an empty
    // attribute.
    for (const auto& damaged : { juce::String ("not Base64 at all!"), base64 (cut), juce::String() })
    {
        SCOPED_TRACE (damaged);
        xml->getChildByName ("Bank")->setAttribute ("data", damaged);
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        auto q = prepared();
        restore (*q, state);
        run (*q);
        EXPECT_TRUE (q->takeBankProblem().isNotEmpty());
        EXPECT_EQ (savedPatternOf (*q), pattern) << "the pattern that was playing is kept";
        EXPECT_EQ (q->getSnapshot().uiChainLength.load(), 0);
        // q is a fresh processor, so "Verse" can only come from the state's name attribute. Names
        // therefore load even when the bank data is refused.
        EXPECT_EQ (q->getPatternName (0), "Verse");
    }
}

TEST (PatternBankProcessor, UndoNeverPutsOnePatternsHitsIntoAnother)
{
    using M = RombelProcessor::Message;
    auto p = prepared();
    // trackEdits is called before and after each change, the order under which these tests expect
    // the history to record it.
    p->trackEdits();
    send (*p, { M::toggleStep (RB_KICK, 0) });
    p->trackEdits();
    send (*p, { M::selectPattern (2, false) });
    // Undo is refused once pattern 3 is selected, because the last edit was made in pattern 1.
    // Afterwards pattern 3 stays empty and pattern 1 keeps its kick.
    EXPECT_FALSE (p->undoEdit()) << "the kick belongs to pattern 1";
    run (*p, 2);
    EXPECT_EQ (p->getSnapshot().uiEventCount.load(), 0);
    EXPECT_EQ (p->getSnapshot().uiPatternHits[0].load(), 1);

    // Within pattern 3, undo works as ever.
    p->trackEdits();
    send (*p, { M::toggleStep (RB_SNARE, 4) });
    p->trackEdits();
    EXPECT_TRUE (p->undoEdit());
    run (*p, 2);
    EXPECT_EQ (p->getSnapshot().uiEventCount.load(), 0);
    // After the undo, the snare is gone from pattern 3 and pattern 3 is still the current one.
    EXPECT_EQ (current (*p), 2);
}

TEST (PatternBankProcessor, AnEngineMadeAgainAtAnotherRateKeepsTheBank)
{
    auto p = withASong();
    const auto bank = p->getBank();
    // Preparing again at another rate must leave the bank's bytes the same as before.
    p->prepareToPlay (44100.0, blockSize);
    run (*p);
    EXPECT_EQ (p->getBank(), bank);
}

TEST (PatternBankProcessor, EachBankOrChainEditIsOneUndoStepThatRestoresTheWholeBank)
{
    using M = RombelProcessor::Message;
    using Kind = EditHistory::Kind;
    auto p = prepared();
    // Pattern 1 gets two hits first, so copying and clearing change real content.
    send (*p, { M::toggleStep (RB_KICK, 0), M::toggleStep (RB_SNARE, 30) });
    p->trackEdits();

    struct Case
    {
        const char* name;
        std::function<void (RombelProcessor&)> edit;
    };
    const Case cases[] = {
        { "copy to pattern 5", [] (RombelProcessor& q) { send (q, { M::copyPattern (0, 4) }); } },
        { "length of pattern 1", [] (RombelProcessor& q) { send (q, { M::setPatternLength (0, 12) }); } },
        { "add to the song", [] (RombelProcessor& q) { send (q, { M::chainInsert (0, 4, 3) }); } },
        { "repeats", [] (RombelProcessor& q) { send (q, { M::chainSetRepeats (0, 7) }); } },
        { "rename pattern 5", [] (RombelProcessor& q) { q.setPatternName (4, "Fill"); } },
        { "clear pattern 5", [] (RombelProcessor& q) { send (q, { M::clearPattern (4) }); } },
        { "remove from the song", [] (RombelProcessor& q) { send (q, { M::chainRemove (0) }); } },
    };

    std::vector<std::pair<Bytes, juce::String>> before;
    for (const auto& c : cases)
    {
        before.emplace_back (p->getBank(), p->getPatternName (4));
        // Each edit is announced under its name as a bank edit, then made, then tracked. The undo
        // label must be "Undo " followed by that name.
        p->getHistory().noteEdit (c.name, Kind::bank);
        c.edit (*p);
        p->trackEdits();
        EXPECT_EQ (p->getHistory().undoName(), juce::String ("Undo ") + c.name);
    }
    const auto after = std::make_pair (p->getBank(), p->getPatternName (4));

    // Undone one by one, each step gives back the bank as it was before it.
    for (size_t i = std::size (cases); i-- > 0;)
    {
        SCOPED_TRACE (cases[i].name);
        ASSERT_TRUE (p->undoEdit());
        // The undone bank reaches the engine only in a block, so one is run before trackEdits and
        // the comparison.
        run (*p);
        p->trackEdits();
        EXPECT_EQ (p->getBank(), before[i].first);
        EXPECT_EQ (p->getPatternName (4), before[i].second);
    }

    // And all redone, the bank as it was at the end.
    while (p->redoEdit())
    {
        run (*p);
        p->trackEdits();
    }
    EXPECT_EQ (p->getBank(), after.first);
    EXPECT_EQ (p->getPatternName (4), after.second);
}

// The signals that the saved state changed: the state version the app's
// autosave follows, and the notice a host gets when the musician changed the
// loop (and only then: a restore or the automated volume must not mark the
// host's project as modified).
#include "ProcessorTestUtils.h"

#include <functional>

using namespace rombel_test;

namespace
{
// A low rate and a small block keep each runBlock cheap, since every table row builds its own
// processor.
constexpr double rate = 8000.0;
constexpr int block = 64;

// Loop A's tempo 128 and metronome-only flags are what the no-op rows repeat. Its event at tick 0
// for instrument 0 is the step that "switched off" clears. Tick 744 lands in step (744 + 12) / 24
// = 31.
const Pattern loopA { 128, flagMetronome, { { 0, 0, 127 }, { 48, 2, 90 }, { 96, 1, 100 }, { 744, 9, 1 } } };
// Loop B differs from loop A in tempo, flags and every event, so restoring or importing it always
// changes what is saved.
const Pattern loopB { 64, flagQuantize, { { 24, 4, 100 }, { 360, 5, 110 } } };

// Counts the framework's "state other than parameters changed" notices, as a
// host's wrapper receives them.
struct NoticeCounter final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    // Counts only notices flagged as non-parameter state changes, and separately any call that
    // arrives off the message thread.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++notices;

        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++offMessageThread;
    }

    int notices = 0;
    int offMessageThread = 0;
};

// A plug-in instance (not the app) playing loop A, with the host's notices counted.
struct HostedProcessor
{
    HostedProcessor()
    {
        // Built as a VST3 instance so it behaves as a plug-in with a host-notice timer; the scoped
        // type resets once the lambda returns.
        processor = [] { const ScopedWrapperType vst3 (juce::AudioProcessor::wrapperType_VST3); return std::make_unique<RombelProcessor>(); }();
        processor->prepareToPlay (rate, block);
        restore (*processor, makeState (makePattern (loopA), 0.5f));
        // One block lets the audio thread take loop A, and the tick then flushes any pending
        // notice before the counter is attached, so setup never counts.
        runBlock (*processor, block);
        tick();
        processor->addListener (&counter);
    }

    // Runs before either member is destroyed, so the processor never keeps a pointer to a dead
    // counter.
    ~HostedProcessor() { processor->removeListener (&counter); }

    void send (std::initializer_list<Message> messages)
    {
        // All messages are queued before the single block runs, so messages given together are
        // handled in one block.
        for (const auto& m : messages)
            processor->pushMessage (m);

        runBlock (*processor, block);
    }

    void tick() { RombelProcessorTestAccess::tickHostNotice (*processor); }

    std::unique_ptr<RombelProcessor> processor;
    NoticeCounter counter;
};

// One row of the table that both tests walk. The two flags give the expected outcomes: whether the
// saved state changes and whether the host gets a notice.
struct Change
{
    const char* what;
    std::function<void (HostedProcessor&)> prepare; // done before the version is read
    std::function<void (HostedProcessor&)> act;
    bool savedStateChanges;
    bool hostIsTold;
};

void nothing (HostedProcessor&) {}

// Rows are grouped by outcome: saved and told, saved but not told, and neither.
const Change changes[] = {
    // The musician changes the loop: saved, and the host is told.
    { "a grid step switched on", nothing, [] (auto& h) { h.send ({ Message::toggleStep (3, 5) }); }, true, true },
    { "a grid step switched off", nothing, [] (auto& h) { h.send ({ Message::toggleStep (0, 0) }); }, true, true },
    { "a new tempo", nothing, [] (auto& h) { h.send ({ Message::setBpm (129) }); }, true, true },
    { "the metronome switched", nothing, [] (auto& h) { h.send ({ Message::setMetronome (false) }); }, true, true },
    { "quantize switched", nothing, [] (auto& h) { h.send ({ Message::setQuantize (true) }); }, true, true },
    { "a hit recorded", [] (auto& h) { h.send ({ Message::toggleRecord() }); },
      [] (auto& h) { h.send ({ Message::hit (4, 100) }); }, true, true },
    { "a hit recorded from MIDI", [] (auto& h) { h.send ({ Message::toggleRecord() }); },
      [] (auto& h)
      {
          juce::MidiBuffer midi;
          // Recording was armed in prepare, so a note on channel 10 must record a hit as a pad
          // message does.
          midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 100), 5);
          runBlock (*h.processor, block, 2, midi);
      }, true, true },
    { "the loop cleared", nothing, [] (auto& h) { h.send ({ Message::clear() }); }, true, true },
    { "a pattern imported", nothing, [] (auto& h)
      {
          const auto bytes = makePattern (loopB);
          h.processor->loadImportedPattern (bytes.data(), bytes.size());
      }, true, true },
    { "a pattern imported and taken by the audio thread", nothing, [] (auto& h)
      {
          const auto bytes = makePattern (loopB);
          // The same import followed by a block; both rows expect one notice, whether or not the
          // audio thread has taken the pattern yet.
          h.processor->loadImportedPattern (bytes.data(), bytes.size());
          runBlock (*h.processor, block);
      }, true, true },

    // Saved, but the host made the change or knows it as a parameter.
    { "the volume moved", nothing, [] (auto& h) { h.processor->parameters.getParameter ("volume")->setValueNotifyingHost (0.9f); }, true, false },
    { "a kit setting moved", nothing, [] (auto& h) { h.processor->parameters.getParameter ("clap_pan")->setValueNotifyingHost (0.2f); }, true, false },
    { "a kit loaded", nothing, [] (auto& h)
      {
          auto kit = rombel::kit::defaults();
          // Sets the kick's mute in the default kit (six settings per drum), a saved change that
          // goes through no parameter.
          kit[RB_KICK * 6 + RB_KIT_MUTE] = 1.0f;
          h.processor->setKit (kit);
      }, true, false },
    { "the host restored another loop", nothing, [] (auto& h) { restore (*h.processor, makeState (makePattern (loopB), 0.5f)); }, true, false },
    { "the host restored another loop and the audio thread took it", nothing, [] (auto& h)
      {
          // Unlike the row above, the audio thread takes the restored loop here; still no notice,
          // since the host made the change.
          restore (*h.processor, makeState (makePattern (loopB), 0.5f));
          runBlock (*h.processor, block);
      }, true, false },
    { "the host restored a loop the engine will reject", nothing,
      [] (auto& h) { restore (*h.processor, makeState (Bytes { 'n', 'o', 'p', 'e' }, 0.5f)); }, true, false },

    // Another pattern taking over changes what a save holds, but it is
    // playing (a DAW's MIDI clip switches patterns), not an edit.
    { "another pattern chosen", nothing, [] (auto& h) { h.send ({ Message::selectPattern (3, false) }); }, true, false },

    // Nothing that is saved changes.
    { "blocks with nothing to do", nothing, [] (auto& h) { for (int i = 0; i < 20; ++i) runBlock (*h.processor, block); }, false, false },
    { "the loop started and stopped", nothing, [] (auto& h) { h.send ({ Message::togglePlay() }); h.send ({ Message::togglePlay() }); }, false, false },
    { "recording armed and disarmed without a hit", nothing,
      [] (auto& h) { h.send ({ Message::toggleRecord() }); h.send ({ Message::toggleRecord() }); }, false, false },
    { "a pad played while not recording", nothing, [] (auto& h) { h.send ({ Message::hit (2, 127) }); }, false, false },
    { "the tempo set to what it is", nothing, [] (auto& h) { h.send ({ Message::setBpm (128) }); }, false, false },
    { "the metronome set to what it is", nothing, [] (auto& h) { h.send ({ Message::setMetronome (true) }); }, false, false },
    { "a grid step toggled twice in one block", nothing,
      [] (auto& h) { h.send ({ Message::toggleStep (6, 6), Message::toggleStep (6, 6) }); }, false, false },
    { "a state that is not ours", nothing, [] (auto& h)
      {
          const char junk[] = "RIFF....WAVEfmt ";
          // Bytes that are not a framework state blob must leave both the saved state and the
          // version untouched.
          h.processor->setStateInformation (junk, (int) sizeof (junk));
      }, false, false },
    { "an empty import", nothing, [] (auto& h) { h.processor->loadImportedPattern (nullptr, 0); }, false, false },
    { "the engine re-created at another rate", nothing, [] (auto& h)
      {
          // Preparing at double the rate gives a new engine, yet the loop and the version stay as
          // they were.
          h.processor->prepareToPlay (2 * rate, block);
          runBlock (*h.processor, block);
      }, false, false },
    { "the host's tempo followed", nothing, [] (auto& h)
      {
          FakePlayHead host;
          host.position = juce::AudioPlayHead::PositionInfo {};
          host.position->setBpm (93.0);
          // The play head is a local, so it is detached before it goes out of scope; following the
          // host's 93 bpm must not count as an edit.
          h.processor->setPlayHead (&host);
          runBlock (*h.processor, block);
          h.processor->setPlayHead (nullptr);
      }, false, false },
    { "the state saved by the host", nothing, [] (auto& h) { stateOf (*h.processor); }, false, false },
};
} // namespace

TEST (StateChange, TheStateVersionMovesExactlyWhenWhatIsSavedChanges)
{
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.what);
        // Each row gets a fresh hosted processor, so rows cannot affect one another.
        HostedProcessor h;
        c.prepare (h);
        const auto before = stateOf (*h.processor);
        const auto version = h.processor->getStateVersion();

        c.act (h);

        // The version check is paired with a comparison of the whole saved blob, so a row whose
        // flag disagrees with the real bytes fails as well.
        EXPECT_EQ (h.processor->getStateVersion() != version, c.savedStateChanges);
        EXPECT_EQ (stateOf (*h.processor) != before, c.savedStateChanges) << "the table itself is wrong";
    }
}

TEST (StateChange, TheHostIsToldOfTheMusiciansLoopChangesOnlyOnItsMessageThreadTick)
{
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.what);
        HostedProcessor h;
        c.prepare (h);
        // This tick clears notices caused by prepare, such as arming recording, before the count
        // is reset.
        h.tick();
        h.counter.notices = 0;

        c.act (h);
        // Act alone must raise nothing; notices come only from the timer tick.
        EXPECT_EQ (h.counter.notices, 0) << "nothing is said from the audio thread or the state calls";

        h.tick();
        EXPECT_EQ (h.counter.notices, c.hostIsTold ? 1 : 0);

        // A second tick with no new change must add nothing.
        h.tick();
        EXPECT_EQ (h.counter.notices, c.hostIsTold ? 1 : 0) << "one notice per change";
        EXPECT_EQ (h.counter.offMessageThread, 0);
    }
}

TEST (StateChange, EditsBetweenTwoTicksMakeOneNoticeAndLaterEditsAnother)
{
    HostedProcessor h;

    // Three blocks of edits before one tick merge into a single notice.
    h.send ({ Message::toggleStep (0, 8) });
    h.send ({ Message::setBpm (90) });
    h.send ({ Message::toggleStep (1, 9), Message::setQuantize (true) });
    h.tick();
    EXPECT_EQ (h.counter.notices, 1);

    // Toggling step 8 of row 0 back is still an edit, so it earns a second notice, and the idle
    // tick after it adds none.
    h.send ({ Message::toggleStep (0, 8) });
    h.tick();
    h.tick();
    EXPECT_EQ (h.counter.notices, 2);
}

TEST (StateChange, PlugInsTellTheHostFromATimerAndTheAppRunsNone)
{
    HostedProcessor hosted;
    EXPECT_TRUE (RombelProcessorTestAccess::hostNoticeTimerRuns (*hosted.processor));
    // HostedProcessor makes a VST3 instance, so its timer must be running, at 250 ms or less.
    EXPECT_LE (RombelProcessorTestAccess::hostNoticePeriodMs (*hosted.processor), 250) << "the host hears of an edit soon";

    // Set before construction, since the wrapper type is read when the processor is built.
    const ScopedWrapperType standalone (juce::AudioProcessor::wrapperType_Standalone);
    RombelProcessor app;
    EXPECT_FALSE (RombelProcessorTestAccess::hostNoticeTimerRuns (app));
}

TEST (StateChange, AnImportArrivesLikeARestoredLoop)
{
    HostedProcessor h;
    const auto bytes = makePattern (loopB);

    h.processor->loadImportedPattern (bytes.data(), bytes.size());
    // The import is in the saved state at once, before any block runs.
    EXPECT_EQ (savedPatternOf (*h.processor), bytes) << "saved at once, before the audio thread takes it";

    runBlock (*h.processor, block);
    EXPECT_EQ (savedPatternOf (*h.processor), bytes);
    EXPECT_EQ (snapshotView (*h.processor), patternView (loopB));

    // A pattern the engine rejects leaves the loop, and the saved copy, as they were.
    const Bytes junk { 'V', 'L', 'R', 'M', 9, 9 };
    // Far too short to hold a header despite the magic, so it is rejected, and the saved blob and
    // snapshot keep loop B.
    h.processor->loadImportedPattern (junk.data(), junk.size());
    runBlock (*h.processor, block);
    EXPECT_EQ (savedPatternOf (*h.processor), bytes);
    EXPECT_EQ (snapshotView (*h.processor), patternView (loopB));
}

TEST (StateChange, BlocksAreCountedAndWaitingMessagesShow)
{
    RombelProcessor p;
    EXPECT_EQ (p.getProcessedBlockCount(), 0u);

    runBlock (p, block);
    EXPECT_EQ (p.getProcessedBlockCount(), 1u) << "a block without an engine still counts: audio runs";

    p.prepareToPlay (rate, block);
    p.pushMessage (Message::hit (0, 100));
    p.pushMessage (Message::togglePlay());
    // Both messages stay counted as waiting until a block drains the queue.
    EXPECT_EQ (p.getNumWaitingMessages(), 2);

    runBlock (p, block);
    EXPECT_EQ (p.getNumWaitingMessages(), 0);
    EXPECT_EQ (p.getProcessedBlockCount(), 2u);
}

TEST (StateChange, AudioCountsAsRunningUntilTheAppSaysOtherwise)
{
    RombelProcessor p;
    // The flag starts true and afterwards simply reflects the last value the app set.
    EXPECT_TRUE (p.isAudioDeviceRunning());

    p.setAudioDeviceRunning (false);
    EXPECT_FALSE (p.isAudioDeviceRunning());

    p.setAudioDeviceRunning (true);
    EXPECT_TRUE (p.isAudioDeviceRunning());
}

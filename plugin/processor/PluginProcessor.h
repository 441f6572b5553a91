#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "DrumPortTap.h"
#include "EditHistory.h"
#include "GrooveSettings.h"
#include "HostTransport.h"
#include "KitSettings.h"
#include "rb_engine.h"

// The audio plug-in: owns one drum engine and runs it on the audio thread.
// The editor talks to it only through pushMessage (messages in) and the
// snapshot (state out); the host's state calls go through stateLock. A host
// hears that the musician changed the loop from a timer on its message thread.
class RombelProcessor : public juce::AudioProcessor,
                        private juce::AudioProcessorParameter::Listener,
                        private juce::Timer
{
public:
    // One command from the editor to the audio thread: plain data, so that the
    // queue can hold it in a fixed slot. Make one with the named constructors.
    struct Message
    {
        enum Type : uint8_t
        {
            Hit = 0,
            TogglePlay = 1,
            ToggleRecord = 2,
            Clear = 3,
            SetBpm = 4,
            SetMetronome = 5,
            SetQuantize = 6,
            ToggleStep = 7,
            SetStepVelocity = 8,
            SetCountIn = 9,
            SelectPattern = 10,
            SetPatternLength = 11,
            CopyPattern = 12,
            ClearPattern = 13,
            ChainInsert = 14,
            ChainRemove = 15,
            ChainMove = 16,
            ChainSetRepeats = 17,
            SetSong = 18
        };

        Type type = Hit;
        int32_t a = 0;
        int32_t b = 0;

        // Plays an instrument (0..9) at a velocity (1..127).
        static Message hit (int instrument, int velocity) { return { Hit, instrument, velocity }; }
        // Starts or stops the loop.
        static Message togglePlay() { return { TogglePlay, 0, 0 }; }
        // Arms or disarms recording (a stopped loop starts).
        static Message toggleRecord() { return { ToggleRecord, 0, 0 }; }
        // Empties the loop.
        static Message clear() { return { Clear, 0, 0 }; }
        // Sets the tempo in whole BPM (the engine keeps it within 40..240).
        static Message setBpm (int bpm) { return { SetBpm, bpm, 0 }; }
        // Switches the metronome.
        static Message setMetronome (bool on) { return { SetMetronome, on ? 1 : 0, 0 }; }
        // Switches the rounding of recorded hits to sixteenths.
        static Message setQuantize (bool on) { return { SetQuantize, on ? 1 : 0, 0 }; }
        // Switches one grid cell of an instrument (0..9) at a step (0..31).
        static Message toggleStep (int instrument, int step) { return { ToggleStep, instrument, step }; }
        // Sets the velocity (1..127) of an instrument's hits on a step, or adds one there.
        static Message setStepVelocity (int instrument, int step, int velocity)
        {
            return { SetStepVelocity, instrument, (step & 0xff) | (velocity << 8) };
        }
        // Switches the count-in before recording from a stopped loop.
        static Message setCountIn (bool on) { return { SetCountIn, on ? 1 : 0, 0 }; }
        // Chooses pattern 0..15: at the current one's end while playing, or now.
        static Message selectPattern (int pattern, bool atOnce) { return { SelectPattern, pattern, atOnce ? 1 : 0 }; }
        // Sets the length of pattern 0..15 in steps (1..32).
        static Message setPatternLength (int pattern, int steps) { return { SetPatternLength, pattern, steps }; }
        // Copies pattern `from` onto `to`, events and length.
        static Message copyPattern (int from, int to) { return { CopyPattern, from, to }; }
        // Empties pattern 0..15.
        static Message clearPattern (int pattern) { return { ClearPattern, pattern, 0 }; }
        // Inserts a chain entry of a pattern played `repeats` times before entry `index`.
        static Message chainInsert (int index, int pattern, int repeats)
        {
            return { ChainInsert, index, (pattern & 0xff) | (juce::jlimit (0, 255, repeats) << 8) };
        }
        // Removes chain entry `index`.
        static Message chainRemove (int index) { return { ChainRemove, index, 0 }; }
        // Moves chain entry `from` to stand at `to`.
        static Message chainMove (int from, int to) { return { ChainMove, from, to }; }
        // Sets the repeats (1..99) of chain entry `index`.
        static Message chainSetRepeats (int index, int repeats) { return { ChainSetRepeats, index, repeats }; }
        // Switches song mode.
        static Message setSong (bool on) { return { SetSong, on ? 1 : 0, 0 }; }
    };

    // The engine's state as the audio thread last published it, after every
    // block. Each value is its own atomic: read it with one load, and expect
    // two values to come from neighbouring blocks now and then.
    struct Snapshot
    {
        std::array<std::atomic<int32_t>, RB_INSTRUMENT_COUNT> uiStepMask {};
        std::array<std::atomic<int32_t>, RB_INSTRUMENT_COUNT> uiHitCount {};
        std::atomic<int32_t> uiPlaying { 0 };
        std::atomic<int32_t> uiRecording { 0 };
        std::atomic<int32_t> uiBpm { 100 };
        std::atomic<int32_t> uiMetronome { 1 };
        std::atomic<int32_t> uiQuantize { 1 };
        std::atomic<int32_t> uiEventCount { 0 };
        std::atomic<int32_t> uiHostSynced { 0 };
        std::atomic<float> uiPosition { 0.0f };
        std::atomic<float> uiLevel { 0.0f };
        // Beats of the count-in still to come, 4..1, or 0.
        std::atomic<int32_t> uiCountingIn { 0 };
        // The velocity of each grid cell, instrument i's step s at [32 i + s]; 0 for an empty one.
        std::array<std::atomic<uint8_t>, RB_INSTRUMENT_COUNT * RB_STEP_COUNT> uiStepVelocity {};
        // The bank: the current pattern 0..15, the one queued (-1: none), each
        // pattern's length in steps, hits and hits past its end; song mode,
        // the entry and pass playing, and the chain, entry i as its pattern
        // plus 256 times its repeats.
        std::atomic<int32_t> uiPattern { 0 };
        std::atomic<int32_t> uiQueuedPattern { -1 };
        std::array<std::atomic<int32_t>, RB_PATTERN_COUNT> uiPatternLength {};
        std::array<std::atomic<int32_t>, RB_PATTERN_COUNT> uiPatternHits {};
        std::array<std::atomic<int32_t>, RB_PATTERN_COUNT> uiPatternPastEnd {};
        std::atomic<int32_t> uiSong { 0 };
        std::atomic<int32_t> uiSongEntry { 0 };
        std::atomic<int32_t> uiSongRepeat { 0 };
        std::atomic<int32_t> uiChainLength { 0 };
        std::array<std::atomic<int32_t>, RB_CHAIN_MAX> uiChain {};

        Snapshot()
        {
            for (auto& length : uiPatternLength)
                length.store (RB_STEP_COUNT);
        }
    };

    // Messages that can wait at once is one less than this.
    static constexpr int queueSize = 256;

    RombelProcessor();
    ~RombelProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Message thread only: queues one message for the next audio block, or
    // drops it when the queue is full. Never waits, never allocates.
    void pushMessage (const Message& message);

    // Any thread: the snapshot, read-only.
    const Snapshot& getSnapshot() const noexcept { return snapshot; }

    // Message thread only: takes a pattern blob read from a file the way a
    // restored state arrives (the next audio block loads it; a blob the engine
    // rejects leaves the loop as it was). The host hears of it as a change.
    void loadImportedPattern (const void* data, size_t size);
    // Message thread only: takes a whole bank and its current pattern (a MIDI
    // file imported as a song) the same way; the patterns' names are
    // dropped. False, and nothing taken, for a bank the engine would refuse.
    bool loadImportedSong (const std::vector<uint8_t>& bank, const std::vector<uint8_t>& pattern);

    // Message thread: the pattern a save would store now (the engine's latest,
    // or one restored or imported that the audio thread has not taken yet);
    // empty before the first engine and restore.
    std::vector<uint8_t> getPattern();

    // Any thread: the kit as its parameters hold it now.
    rombel::kit::Values getKit() const;

    // Message thread: sets every kit parameter at once (a kit file loaded, a
    // reset), each as one gesture, so that hosts record and show it. The
    // engine takes it at the next block; ringing hits ring on.
    void setKit (const rombel::kit::Values& kit);

    // Message thread: the groove's settings that are no parameters (count-in,
    // normal step velocity), kept in the state beside the pattern, and swing
    // and humanize as their parameters hold them.
    rombel::groove::Settings getGroove() const;
    // Any thread: the swing as its parameter holds it, percent.
    float getSwing() const noexcept { return rombel::groove::clampSwing (swingValue->load()); }
    // Message thread: stores them; swing and humanize move their parameters
    // as gestures, the count-in reaches the engine at the next block.
    void setGroove (const rombel::groove::Settings& groove);
    // Message thread: what was wrong with the groove of the last state
    // restored, for the window to say once; empty when nothing was.
    juce::String takeGrooveProblem() { return std::exchange (grooveProblem, {}); }

    // Message thread: the bank a save would store now (every pattern, the
    // chain, song mode), as the engine's bank blob; empty before the first engine.
    std::vector<uint8_t> getBank();
    // Message thread: a pattern's name, up to 16 characters ("" for none).
    juce::String getPatternName (int pattern) const;
    // Message thread: names pattern 0..15; control characters are dropped and
    // the name is cut to 16 characters.
    void setPatternName (int pattern, const juce::String& name);
    // Message thread: what was wrong with the bank of the last state
    // restored, for the window to say once; empty when nothing was.
    juce::String takeBankProblem() { return std::exchange (bankProblem, {}); }

    // Message thread, while no audio runs: the app's audio device outputs for
    // the drums alone (null: none). When no drum bus is enabled, each block
    // renders the drums' stems into what the device lent the tap.
    void setDrumPortTap (DrumPortTap* tap) noexcept { drumPortTap.store (tap, std::memory_order_release); }

    // Message thread: undo and redo of the musician's edits (see EditHistory).
    // The window names its edits here and tracks them at every tick; undo and
    // redo swap in a whole pattern as an import does, within one audio block.
    EditHistory& getHistory() noexcept { return history; }
    void trackEdits();
    bool undoEdit();
    bool redoEdit();

    // Any thread: moves whenever what getStateInformation returns may have
    // changed (the loop, its tempo and flags, the volume, a restore or an
    // import). Compare it with the value last seen; one atomic load.
    uint32_t getStateVersion() const noexcept { return stateVersion.load (std::memory_order_acquire); }

    // Any thread: audio blocks processed so far; it moves while audio runs.
    uint32_t getProcessedBlockCount() const noexcept { return processedBlocks.load (std::memory_order_acquire); }

    // Any thread: messages pushed that the audio thread has not taken yet.
    int getNumWaitingMessages() const noexcept { return messageFifo.getNumReady(); }

    // The standalone app says here whether its audio device runs, so that the
    // editor can tell the musician; in a host it stays true.
    void setAudioDeviceRunning (bool running) noexcept { audioDeviceRunning.store (running); }
    bool isAudioDeviceRunning() const noexcept { return audioDeviceRunning.load(); }

    // Message thread: what the status line says about the app's audio device
    // (reconnecting, or which device plays in place of the chosen one); empty
    // for nothing to say. In a host it stays empty.
    void setAudioDeviceNote (const juce::String& note) { audioDeviceNote = note; }
    const juce::String& getAudioDeviceNote() const noexcept { return audioDeviceNote; }

    juce::AudioProcessorValueTreeState parameters;

    // Message thread: the face the last editor showed (0 the pads, 1 the
    // sound, 2 the song), which the next one opens with while this processor lives.
    // Window state only: never saved.
    int lastEditorFace = 0;

private:
    static BusesProperties createBuses();
    void applyWaitingMessages();
    void applyKit();
    void publishStepVelocities();
    void apply (const Message& message);
    void publishSnapshot();
    void syncStateFromAudio();
    bool writeSavedPattern(); // call with stateLock held; true when the bytes changed
    bool writeSavedBank();    // call with stateLock held; true when the bytes changed
    // With stateLock held: the pending state changes nothing at all (it held
    // the pattern alone, and the engine rejects that pattern).
    bool pendingStateKeepsTheLoop() const;
    bool historyLeftBehind(); // message thread: the current pattern is not the one history holds
    // Message thread; waits for stateLock. patternAlone: the state held no
    // bank of its own (this one only makes its pattern pattern 1).
    void takeBank (std::vector<uint8_t> bank, bool patternAlone);
    void publishBank();
    void takePattern (const void* data, size_t size); // message thread; waits for stateLock
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void timerCallback() override;

    // The message queue: one writer (pushMessage), one reader (the audio thread).
    juce::AbstractFifo messageFifo { queueSize };
    std::array<Message, queueSize> messageSlots {};

    struct EngineDeleter { void operator() (rb_engine* e) const noexcept { rb_destroy (e); } };
    std::unique_ptr<rb_engine, EngineDeleter> engine;

    std::atomic<float>* volumeValue = nullptr;
    // The kit's parameters, drum d's setting s at [6d + s].
    std::array<std::atomic<float>*, RB_KIT_VALUE_COUNT> kitValues {};
    std::atomic<float>* swingValue = nullptr;
    std::atomic<float>* humanizeValue = nullptr;
    std::atomic<bool> countIn { false };
    std::atomic<DrumPortTap*> drumPortTap { nullptr };
    juce::String grooveProblem; // message thread
    EditHistory history;        // message thread
    bool historyRestarts = true; // a restored state starts history once the engine has it
    int historyPattern = -1;     // the pattern the history's loops belong to
    EditHistory::State currentEditState();
    void applyEditState (const EditHistory::Move& move);
    // Message thread: moves a parameter to a value, in a gesture of its own,
    // when it is not there already.
    void setAsGesture (const juce::String& id, float value);
    uint32_t publishedVelocitiesRevision = 0;
    bool velocitiesPublished = false;
    HostTransport hostTransport;

    Snapshot snapshot;

    juce::SpinLock stateLock;
    std::vector<uint8_t> savedPattern;
    std::vector<uint8_t> pendingPattern;
    // The bank the same way: the engine's latest, and one restored that the
    // audio thread loads before the pending pattern.
    std::vector<uint8_t> savedBank;
    std::vector<uint8_t> pendingBank;
    std::vector<uint8_t> freshBank;
    bool hasPendingBank = false;
    bool pendingBankIsPatternAlone = false;
    int32_t lastBankRevision = -1;
    int lastSavedPattern = 0; // audio thread: the current pattern at the last save
    uint32_t publishedBankRevision = 0;
    uint32_t publishedBankLoopRevision = 0;
    bool bankPublished = false;
    juce::String bankProblem; // message thread
    std::vector<uint8_t> freshPattern; // where the audio thread serialises before comparing
    bool hasPendingPattern = false;
    int32_t lastRevision = -1;

    // Change counters, bumped without locking from any thread. stateVersion
    // follows everything that is saved; loopEdits only the changes the
    // musician made to the loop (editor, recording, import), which a host is
    // told about: a restore or the automated volume must not mark its project
    // as modified.
    std::atomic<uint32_t> stateVersion { 0 };
    std::atomic<uint32_t> loopEdits { 0 };
    uint32_t loopEditsTold = 0; // message thread
    std::atomic<uint32_t> processedBlocks { 0 };
    std::atomic<bool> audioDeviceRunning { true };
    juce::String audioDeviceNote; // message thread

    // Lets the tests hold stateLock to exercise the audio thread's busy path, and
    // run the host-notice timer by hand.
    friend struct RombelProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RombelProcessor)
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "HostTransport.h"
#include "rb_engine.h"

// The audio plug-in: owns one drum engine and runs it on the audio thread.
// The editor talks to it only through pushMessage (commands in) and the ui*
// atomics (snapshot out); the host's state calls go through stateLock.
class RombelProcessor : public juce::AudioProcessor
{
public:
    // One command from the editor to the audio thread.
    struct Message
    {
        enum Type : uint8_t
        {
            Hit = 0,          // a: instrument, b: velocity
            TogglePlay = 1,
            ToggleRecord = 2,
            Clear = 3,
            SetBpm = 4,       // a: tempo in whole BPM
            SetMetronome = 5, // a: 0 or 1
            SetQuantize = 6,  // a: 0 or 1
            ToggleStep = 7    // a: instrument, b: step
        };

        Type type = Hit;
        int32_t a = 0;
        int32_t b = 0;
    };

    static constexpr int queueSize = 256;
    static constexpr size_t maxPatternBytes = 16395; // 11-byte header + 4096 events of 4 bytes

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

    // Message thread only: queues one command, or drops it when the queue is full.
    void pushMessage (const Message& message);

    juce::AudioProcessorValueTreeState parameters;

private:
    void apply (const Message& message);
    void publishSnapshot();
    void syncStateFromAudio();
    void writeSavedPattern(); // call with stateLock held

    juce::AbstractFifo commandFifo { queueSize };
    std::array<Message, queueSize> commandBuffer {};

    struct EngineDeleter { void operator() (rb_engine* e) const noexcept { rb_destroy (e); } };
    std::unique_ptr<rb_engine, EngineDeleter> engine;

    std::atomic<float>* volumeValue = nullptr;
    HostTransport hostTransport;

public:
    // Snapshot of the engine, rewritten after every audio block; read each
    // value with one atomic load.
    std::array<std::atomic<int32_t>, 10> uiStepMask {};
    std::array<std::atomic<int32_t>, 10> uiHitCount {};
    std::atomic<int32_t> uiPlaying { 0 };
    std::atomic<int32_t> uiRecording { 0 };
    std::atomic<int32_t> uiBpm { 100 };
    std::atomic<int32_t> uiMetronome { 1 };
    std::atomic<int32_t> uiQuantize { 1 };
    std::atomic<int32_t> uiEventCount { 0 };
    std::atomic<int32_t> uiHostSynced { 0 };
    std::atomic<float> uiPosition { 0.0f };
    std::atomic<float> uiLevel { 0.0f };

private:
    juce::SpinLock stateLock;
    std::vector<uint8_t> savedPattern;
    std::vector<uint8_t> pendingPattern;
    bool hasPendingPattern = false;
    int32_t lastRevision = -1;

    // Lets the tests hold stateLock to exercise the audio thread's busy path.
    friend struct RombelProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RombelProcessor)
};

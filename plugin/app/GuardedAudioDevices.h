#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <vector>

// The app's audio device types: the framework's ALSA and JACK under their own
// names, with one difference. A device whose audio thread is stuck in the
// driver is never torn down.
//
// A write to an output that has gone away can block for as long as the output
// stays away (ALSA through PipeWire or PulseAudio does: a poll without a time
// limit). Closing such a device makes the framework wait for the thread for
// seconds, with the window frozen, and then kill it, which ends the process.
// Here a stuck device is handed to a StuckDeviceKeeper instead, which closes
// it on a thread of its own once its audio thread has come back (the output
// returned) or ended; until then it stays open and silent.

namespace rombel
{
// One device of the framework's and the callback it runs: it tells when the
// device's thread last came out of the driver, so that a stuck thread can be
// told from a running one.
class WatchedDevice final : public juce::AudioIODeviceCallback
{
public:
    explicit WatchedDevice (std::unique_ptr<juce::AudioIODevice> deviceToWatch);

    juce::AudioIODevice& device() const noexcept { return *watched; }

    // Any thread: the callback the device's blocks go to (null: silence).
    // Attaching waits for nothing; detachTarget waits until the block under
    // way, if any, is done, so that no block reaches the old callback after it.
    void attachTarget (juce::AudioIODeviceCallback* callback) noexcept;
    juce::AudioIODeviceCallback* detachTarget() noexcept;
    juce::AudioIODeviceCallback* getTarget() const noexcept { return target.load(); }

    // Starts the device into this watch (the device must be open).
    void startWatching();

    // True when the device's thread has not come back from the driver for a
    // while (several blocks, at least half a second), and still exists: an
    // output that went away.
    bool isStuck() const;
    // True when closing cannot block: the thread came out of the driver a
    // moment ago (within a few blocks), or has ended. Anything longer may
    // be the start of a stall, and closing then could end with the framework
    // killing the thread.
    bool canClose() const;

    uint32_t getBlockCount() const noexcept { return blocks.load(); }

    // AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    // The device restarting its callback by itself (JACK does when its ports'
    // connections change) restarts the target too, with the owner as the device.
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& message) override;

    // The device the target sees (the guarded device that owns this watch).
    juce::AudioIODevice* owner = nullptr;

private:
    bool isAwayFor (double ms) const;

    std::unique_ptr<juce::AudioIODevice> watched;
    std::atomic<juce::AudioIODeviceCallback*> target { nullptr };
    std::atomic<bool> inCallback { false };
    std::atomic<uint32_t> blocks { 0 };
    std::atomic<double> lastBlockAtMs { 0.0 };
    std::atomic<int> threadId { 0 };
    bool watching = false;
    double stuckAfter = 500.0; // ms without a block before the thread counts as stuck
    double closableWithin = 150.0; // ms since the last block within which closing is safe

    JUCE_DECLARE_NON_COPYABLE (WatchedDevice)
};

//==============================================================================
// Devices whose thread is stuck in the driver, kept open until it comes back.
class StuckDeviceKeeper final : private juce::Thread
{
public:
    StuckDeviceKeeper();
    // Closes what came back; a device still stuck is let go of unclosed, as
    // the process is ending (closing it would end it with an abort).
    ~StuckDeviceKeeper() override;

    // Message thread: takes a stuck device, to be closed once it can be.
    void keep (std::unique_ptr<WatchedDevice> device);

    // Devices kept and not closed yet.
    int getNumKept() const;

private:
    void run() override;
    void closeWhatCameBack();

    juce::CriticalSection lock;
    std::vector<std::unique_ptr<WatchedDevice>> kept;

    JUCE_DECLARE_NON_COPYABLE (StuckDeviceKeeper)
};

//==============================================================================
// One of the framework's device types under its own name, whose devices hand
// a stuck device to the keeper instead of tearing it down.
class GuardedDeviceType final : public juce::AudioIODeviceType,
                                private juce::AudioIODeviceType::Listener
{
public:
    GuardedDeviceType (std::unique_ptr<juce::AudioIODeviceType> typeToGuard, StuckDeviceKeeper& keeper);
    ~GuardedDeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    // Replaces the manager's ALSA and JACK types (when it has them) with
    // guarded ones, in the same order. jack, when given, takes the place of
    // the framework's JACK type. Call while no device is open.
    static void guardDeviceTypes (juce::AudioDeviceManager& manager, StuckDeviceKeeper& keeper,
                                  std::unique_ptr<juce::AudioIODeviceType> jack = nullptr);

private:
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    std::unique_ptr<juce::AudioIODeviceType> inner;
    StuckDeviceKeeper& keeper;

    JUCE_DECLARE_NON_COPYABLE (GuardedDeviceType)
};

// The device the manager holds: forwards to the framework's device, and on
// closing either closes it or, when its thread is stuck, hands it to the
// keeper (a later open makes a new one).
class GuardedDevice final : public juce::AudioIODevice
{
public:
    GuardedDevice (juce::AudioIODeviceType& innerType, StuckDeviceKeeper& keeper,
                   std::unique_ptr<juce::AudioIODevice> first,
                   const juce::String& outputDeviceName, const juce::String& inputDeviceName);
    ~GuardedDevice() override;

    const juce::String outputName, inputName;

    // True while the device's thread is stuck in the driver.
    bool isStuck() const { return watch != nullptr && watch->isStuck(); }
    // Blocks the device's thread has run (including silent ones).
    uint32_t getBlockCount() const noexcept { return watch != nullptr ? watch->getBlockCount() : 0; }

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    std::optional<juce::BigInteger> getDefaultOutputChannels() const override;
    std::optional<juce::BigInteger> getDefaultInputChannels() const override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override;
    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;
    int getXRunCount() const noexcept override;

private:
    juce::AudioIODeviceType& innerType;
    StuckDeviceKeeper& keeper;
    std::unique_ptr<WatchedDevice> watch;
    juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE (GuardedDevice)
};
} // namespace rombel

/*
 * Wraps the framework's ALSA and JACK device types so that each device they create is a
 * GuardedDevice holding a WatchedDevice. GuardedDevice::open opens the inner device and starts it
 * at once into the watch. The watch forwards each block to whichever callback start has attached,
 * or outputs silence, and stamps when each block ended. On close, a device whose thread has not
 * returned recently is handed to StuckDeviceKeeper, whose thread rechecks canClose every 200 ms
 * and closes devices outside its lock. guardDeviceTypes must run before any device is open.
 */
#include "GuardedAudioDevices.h"

#include <thread>
#include <unistd.h>

namespace rombel
{
namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

double blockMsOf (juce::AudioIODevice& device)
{
    const auto rate = device.getCurrentSampleRate();
    // For example, 512 frames at 48000 Hz give about 10.67 ms; a zero rate gives 0, so the
    // thresholds fall back to their minimums.
    return rate > 0.0 ? 1000.0 * device.getCurrentBufferSizeSamples() / rate : 0.0;
}

// Whether a thread of this process still exists.
bool threadExists (int id)
{
    // Linux lists one entry per thread id of the process under /proc/self/task; F_OK only tests
    // that the entry exists.
    return ::access (("/proc/self/task/" + std::to_string (id)).c_str(), F_OK) == 0;
}
} // namespace

//==============================================================================
WatchedDevice::WatchedDevice (std::unique_ptr<juce::AudioIODevice> deviceToWatch)
    : watched (std::move (deviceToWatch))
{
    jassert (watched != nullptr);
}

void WatchedDevice::attachTarget (juce::AudioIODeviceCallback* callback) noexcept
{
    target.store (callback);
}

juce::AudioIODeviceCallback* WatchedDevice::detachTarget() noexcept
{
    // After the exchange, blocks that start see a null target and write silence.
    auto* old = target.exchange (nullptr);

    // A block that took the old target before the exchange finishes with it;
    // blocks are short and never wait for anything.
    while (inCallback.load())
        std::this_thread::yield();

    return old;
}

void WatchedDevice::startWatching()
{
    // Asked once: a device's getters may call into its driver (JACK's do),
    // which must not happen from other threads while its server goes away.
    const auto blockMs = blockMsOf (*watched);
    // A block of 10.67 ms gives 500 ms and 150 ms, the minimums; a block of 256 ms gives 1024 ms
    // and 768 ms.
    stuckAfter = juce::jmax (500.0, 4.0 * blockMs);
    closableWithin = juce::jmax (150.0, 3.0 * blockMs);
    // Stamping now keeps the time before the first block from counting as an absence.
    lastBlockAtMs.store (nowMs());
    watching = true;
    // The watch stays the device's only callback for as long as it is open; targets are swapped
    // with attach and detach, never by restarting the device.
    watched->start (this);
}

bool WatchedDevice::isStuck() const { return isAwayFor (stuckAfter); }
bool WatchedDevice::canClose() const { return ! isAwayFor (closableWithin); }

bool WatchedDevice::isAwayFor (double ms) const
{
    if (! watching || ! watched->isOpen() || nowMs() - lastBlockAtMs.load() < ms)
        return false;

    // Not one block yet: the thread may not even have reached the driver.
    const auto id = threadId.load();
    // Once ms has passed without a block: with no thread id yet, the device's own isPlaying
    // decides; otherwise the thread counts as away only while it still exists, so an ended thread
    // makes canClose true.
    return id == 0 ? watched->isPlaying() : threadExists (id);
}

void WatchedDevice::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                      float* const* outputs, int numOutputs, int numSamples,
                                                      const juce::AudioIODeviceCallbackContext& context)
{
    // Records the audio thread's id on its first block; gettid is Linux-only.
    if (threadId.load (std::memory_order_relaxed) == 0)
        threadId.store ((int) ::gettid());

    // The flag is set before the target is loaded, so detachTarget's wait covers the whole
    // forwarded call.
    inCallback.store (true);

    if (auto* callback = target.load())
    {
        callback->audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
    }
    else
    {
        // Without a target the running device plays silence.
        for (int i = 0; i < numOutputs; ++i)
            if (outputs[i] != nullptr)
                juce::FloatVectorOperations::clear (outputs[i], numSamples);
    }

    inCallback.store (false);
    // The stamp is taken after the block is finished, so isAwayFor measures the time since the
    // thread last completed a block.
    lastBlockAtMs.store (nowMs());
    blocks.fetch_add (1);
}

void WatchedDevice::audioDeviceAboutToStart (juce::AudioIODevice*)
{
    // Both are needed: a watch handed to the keeper has its owner cleared, so a restart of a kept
    // device never reaches a callback.
    if (auto* callback = target.load(); callback != nullptr && owner != nullptr)
        callback->audioDeviceAboutToStart (owner);
}

void WatchedDevice::audioDeviceStopped()
{
    if (auto* callback = target.load())
        callback->audioDeviceStopped();
}

void WatchedDevice::audioDeviceError (const juce::String& message)
{
    // An error report in progress is also waited for by detachTarget.
    inCallback.store (true);

    if (auto* callback = target.load())
        callback->audioDeviceError (message);

    inCallback.store (false);
}

//==============================================================================
StuckDeviceKeeper::StuckDeviceKeeper() : juce::Thread ("Rombel stuck audio devices") {}

StuckDeviceKeeper::~StuckDeviceKeeper()
{
    // Waits up to 10 s for the run loop to exit, then makes one last pass over the kept devices.
    stopThread (10000);
    closeWhatCameBack();

    const juce::ScopedLock sl (lock);

    // Devices still stuck are released, not destroyed, so their destructors never run.
    for (auto& device : kept)
        [[maybe_unused]] auto* stillStuck = device.release();
}

void StuckDeviceKeeper::keep (std::unique_ptr<WatchedDevice> device)
{
    if (device == nullptr)
        return;

    {
        const juce::ScopedLock sl (lock);
        // The lock is needed because the keeper's thread iterates kept at the same time.
        kept.push_back (std::move (device));
    }

    // The thread starts on the first kept device; notify wakes it for an immediate check rather
    // than waiting out the 200 ms.
    if (! isThreadRunning())
        startThread();

    notify();
}

int StuckDeviceKeeper::getNumKept() const
{
    const juce::ScopedLock sl (lock);
    return (int) kept.size();
}

void StuckDeviceKeeper::run()
{
    while (! threadShouldExit())
    {
        closeWhatCameBack();
        // The wait returns early when keep calls notify.
        wait (200);
    }
}

void StuckDeviceKeeper::closeWhatCameBack()
{
    std::vector<std::unique_ptr<WatchedDevice>> closable;

    {
        const juce::ScopedLock sl (lock);

        for (auto it = kept.begin(); it != kept.end();)
        {
            if ((*it)->canClose())
            {
                closable.push_back (std::move (*it));
                // erase returns the next element, so ++it is skipped here.
                it = kept.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    // Outside the lock: closing waits for the device's thread to end.
    for (auto& device : closable)
    {
        // The device is closed first, then the watch and the device it owns are destroyed.
        device->device().close();
        device.reset();
    }
}

//==============================================================================
GuardedDeviceType::GuardedDeviceType (std::unique_ptr<juce::AudioIODeviceType> typeToGuard, StuckDeviceKeeper& k)
    : juce::AudioIODeviceType (typeToGuard->getTypeName()), inner (std::move (typeToGuard)), keeper (k)
{
    // Listening to the inner type lets its device-list changes reach this type's listeners through
    // audioDeviceListChanged.
    inner->addListener (this);
}

GuardedDeviceType::~GuardedDeviceType()
{
    inner->removeListener (this);
}

void GuardedDeviceType::scanForDevices() { inner->scanForDevices(); }

juce::StringArray GuardedDeviceType::getDeviceNames (bool wantInputNames) const
{
    return inner->getDeviceNames (wantInputNames);
}

int GuardedDeviceType::getDefaultDeviceIndex (bool forInput) const { return inner->getDefaultDeviceIndex (forInput); }

int GuardedDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // The inner type does not know the wrapper, so the index is looked up by the name stored at
    // creation; any other device gives -1.
    if (auto* guarded = dynamic_cast<GuardedDevice*> (device))
        return getDeviceNames (asInput).indexOf (asInput ? guarded->inputName : guarded->outputName);

    return -1;
}

bool GuardedDeviceType::hasSeparateInputsAndOutputs() const { return inner->hasSeparateInputsAndOutputs(); }

juce::AudioIODevice* GuardedDeviceType::createDevice (const juce::String& outputDeviceName,
                                                     const juce::String& inputDeviceName)
{
    std::unique_ptr<juce::AudioIODevice> device (inner->createDevice (outputDeviceName, inputDeviceName));

    if (device == nullptr)
        return nullptr;

    // The names are kept so that a replacement device can be created later if this one is handed
    // to the keeper.
    return new GuardedDevice (*inner, keeper, std::move (device), outputDeviceName, inputDeviceName);
}

void GuardedDeviceType::guardDeviceTypes (juce::AudioDeviceManager& manager, StuckDeviceKeeper& keeper,
                                          std::unique_ptr<juce::AudioIODeviceType> jack)
{
    jassert (manager.getCurrentAudioDevice() == nullptr);

    const auto remove = [&] (const juce::String& name)
    {
        for (auto* type : manager.getAvailableDeviceTypes())
        {
            // Types already guarded are skipped, so a second call does not wrap them again; the
            // lambda is true only if something was removed.
            if (type->getTypeName() == name && dynamic_cast<GuardedDeviceType*> (type) == nullptr)
            {
                manager.removeAudioDeviceType (type);
                return true;
            }
        }

        return false;
    };

    const auto add = [&] (juce::AudioIODeviceType* type)
    {
        if (type == nullptr)
            return;

        // Scanning before adding lets the manager see the device names immediately.
        auto guarded = std::make_unique<GuardedDeviceType> (std::unique_ptr<juce::AudioIODeviceType> (type), keeper);
        guarded->scanForDevices();
        manager.addAudioDeviceType (std::move (guarded));
    };

    if (remove ("ALSA"))
        add (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());

    if (remove ("JACK"))
        add (jack != nullptr ? jack.release() : juce::AudioIODeviceType::createAudioIODeviceType_JACK());
}

//==============================================================================
GuardedDevice::GuardedDevice (juce::AudioIODeviceType& type, StuckDeviceKeeper& k,
                              std::unique_ptr<juce::AudioIODevice> first,
                              const juce::String& outputDeviceName, const juce::String& inputDeviceName)
    : juce::AudioIODevice (first->getName(), first->getTypeName()),
      outputName (outputDeviceName), inputName (inputDeviceName),
      innerType (type), keeper (k), watch (std::make_unique<WatchedDevice> (std::move (first)))
{
    // Setting owner makes restarts the device makes by itself reach the target with this device.
    watch->owner = this;
}

GuardedDevice::~GuardedDevice()
{
    // Closing may hand a stuck device to the keeper rather than close it.
    close();
}

juce::StringArray GuardedDevice::getOutputChannelNames() { return watch != nullptr ? watch->device().getOutputChannelNames() : juce::StringArray(); }
juce::StringArray GuardedDevice::getInputChannelNames() { return watch != nullptr ? watch->device().getInputChannelNames() : juce::StringArray(); }

std::optional<juce::BigInteger> GuardedDevice::getDefaultOutputChannels() const
{
    return watch != nullptr ? watch->device().getDefaultOutputChannels() : std::nullopt;
}

std::optional<juce::BigInteger> GuardedDevice::getDefaultInputChannels() const
{
    return watch != nullptr ? watch->device().getDefaultInputChannels() : std::nullopt;
}

juce::Array<double> GuardedDevice::getAvailableSampleRates() { return watch != nullptr ? watch->device().getAvailableSampleRates() : juce::Array<double>(); }
juce::Array<int> GuardedDevice::getAvailableBufferSizes() { return watch != nullptr ? watch->device().getAvailableBufferSizes() : juce::Array<int>(); }
int GuardedDevice::getDefaultBufferSize() { return watch != nullptr ? watch->device().getDefaultBufferSize() : 512; }

juce::String GuardedDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                  double sampleRate, int bufferSizeSamples)
{
    // After close, watch may be null if the device went to the keeper.
    close();

    // The device before was handed to the keeper: open a new one of the same name.
    if (watch == nullptr)
    {
        std::unique_ptr<juce::AudioIODevice> device (innerType.createDevice (outputName, inputName));

        // The assignment also yields the string that is returned.
        if (device == nullptr)
            return lastError = "The audio device \"" + getName() + "\" is not available";

        watch = std::make_unique<WatchedDevice> (std::move (device));
        watch->owner = this;
    }

    // An empty string from the inner open means success.
    lastError = watch->device().open (inputChannels, outputChannels, sampleRate, bufferSizeSamples);

    // Running from the start, silent until a callback is attached: the
    // device's thread is watched from its first block on.
    if (lastError.isEmpty())
        watch->startWatching();

    return lastError;
}

void GuardedDevice::close()
{
    // Detaching first means no block reaches the callback while closing.
    stop();

    if (watch == nullptr || ! watch->device().isOpen())
        return;

    if (! watch->canClose())
    {
        // Clearing owner cuts the kept watch off from this device; watch becomes null, so the next
        // open creates a new inner device.
        watch->owner = nullptr;
        keeper.keep (std::move (watch));
    }
    else
        watch->device().close();
}

bool GuardedDevice::isOpen() { return watch != nullptr && watch->device().isOpen(); }

void GuardedDevice::start (juce::AudioIODeviceCallback* callback)
{
    // Starting with the callback already attached does nothing.
    if (watch == nullptr || ! watch->device().isOpen() || callback == watch->getTarget())
        return;

    // The callback is prepared before its first block can arrive.
    if (callback != nullptr)
        callback->audioDeviceAboutToStart (this);

    // detachTarget waits for a block in progress, so the old callback is stopped only after its
    // last block; blocks in between are silent.
    auto* old = watch->detachTarget();
    watch->attachTarget (callback);

    if (old != nullptr)
        old->audioDeviceStopped();
}

void GuardedDevice::stop()
{
    if (watch == nullptr)
        return;

    if (auto* old = watch->detachTarget())
        old->audioDeviceStopped();
}

bool GuardedDevice::isPlaying()
{
    // The device runs from open on, so whether it is playing depends on a target being attached.
    return watch != nullptr && watch->getTarget() != nullptr && watch->device().isPlaying();
}

// A local error (a failed open or an unavailable device) takes precedence over the inner device's.
juce::String GuardedDevice::getLastError() { return lastError.isNotEmpty() || watch == nullptr ? lastError : watch->device().getLastError(); }
int GuardedDevice::getCurrentBufferSizeSamples() { return watch != nullptr ? watch->device().getCurrentBufferSizeSamples() : 0; }
double GuardedDevice::getCurrentSampleRate() { return watch != nullptr ? watch->device().getCurrentSampleRate() : 0.0; }
int GuardedDevice::getCurrentBitDepth() { return watch != nullptr ? watch->device().getCurrentBitDepth() : 0; }
juce::BigInteger GuardedDevice::getActiveOutputChannels() const { return watch != nullptr ? watch->device().getActiveOutputChannels() : juce::BigInteger(); }
juce::BigInteger GuardedDevice::getActiveInputChannels() const { return watch != nullptr ? watch->device().getActiveInputChannels() : juce::BigInteger(); }
int GuardedDevice::getOutputLatencyInSamples() { return watch != nullptr ? watch->device().getOutputLatencyInSamples() : 0; }
int GuardedDevice::getInputLatencyInSamples() { return watch != nullptr ? watch->device().getInputLatencyInSamples() : 0; }
int GuardedDevice::getXRunCount() const noexcept { return watch != nullptr ? watch->device().getXRunCount() : 0; }
} // namespace rombel

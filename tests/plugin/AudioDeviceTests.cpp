// The app's audio devices: a device stuck in a write to an output that went
// away is never torn down, and the app keeps something playing, goes back to
// the musician's choice, and keeps that choice, whatever the devices do.
#include "AudioConnection.h"
#include "GuardedAudioDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

using namespace rombel;

namespace
{
// A device with an audio thread of its own, as the framework's are: a block
// every 2 ms, then a "write" that can be made to block (an output that went
// away) or to fail (the thread ends).
class FakeDevice final : public juce::AudioIODevice
{
public:
    // One Controls exists per output name in FakeType's map, so a device reopened under the same
    // name shares it; the mutex guards writesBlock and the wake-ups.
    struct Controls
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool writesBlock = false;
        std::atomic<bool> writeFails { false };
        // closedWhileBlocked counts closes that began while run was parked in a blocked write, and
        // the tests expect it to stay at zero; closes counts completed closes.
        std::atomic<int> closedWhileBlocked { 0 }, closes { 0 };
        std::atomic<bool> blockedInWrite { false };
    };

    FakeDevice (const juce::String& deviceName, const juce::String& type, Controls& c)
        : juce::AudioIODevice (deviceName, type), controls (c) {}
    ~FakeDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64 }; }
    int getDefaultBufferSize() override { return 64; }

    // Any earlier thread is joined first, so a device never has two run loops; a rate of zero or
    // less falls back to 44100.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double rate, int) override
    {
        close();
        sampleRate = rate > 0.0 ? rate : 44100.0;
        exit = false;
        opened = true;
        thread = std::thread ([this] { run(); });
        return {};
    }

    void close() override
    {
        // Returns at once when the device is not open, so the destructor adds nothing after an
        // explicit close.
        if (! opened)
            return;

        {
            // The framework would wait for the thread here and then kill it.
            std::lock_guard<std::mutex> lock (controls.mutex);

            // Read under the mutex, so it sees the flag that run set before its wait, and a close
            // that arrives during a blocked write is recorded.
            if (controls.blockedInWrite)
                ++controls.closedWhileBlocked;

            exit = true;
            // Clearing writesBlock as well as setting exit lets run leave its inner wait loop, so
            // the join below returns.
            controls.writesBlock = false;
        }

        controls.wake.notify_all();
        thread.join();
        opened = false;
        ++controls.closes;
    }

    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* c) override
    {
        // The callback is told it is starting before it is stored, so run cannot hand it a block
        // before audioDeviceAboutToStart.
        if (c != nullptr)
            c->audioDeviceAboutToStart (this);

        callback = c;
    }
    void stop() override
    {
        // The exchange clears the pointer and tells the old callback at most once, however often
        // stop is called.
        if (auto* old = callback.exchange (nullptr))
            old->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 64; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    // 3 is binary 11, channels 0 and 1, the two outputs named L and R.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // As JACK does when its ports' connections change.
    void restartCallback()
    {
        // Loaded before stop clears it, so the same callback is started again.
        auto* c = callback.load();
        stop();
        start (c);
    }

private:
    // Each turn renders one 64-sample stereo block, then waits as a write would: about 2 ms
    // normally, or until released while writesBlock is set. When writeFails is set, the thread
    // returns, and the device stays open with no thread producing blocks.
    void run()
    {
        float left[64] {}, right[64] {};
        float* outputs[] = { left, right };

        while (! exit)
        {
            if (auto* c = callback.load())
                c->audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, 64, {});

            if (controls.writeFails)
                return;

            std::unique_lock<std::mutex> lock (controls.mutex);
            // Set under the mutex before waiting, so stallWrites can tell that the thread has
            // reached the blocked write.
            controls.blockedInWrite = controls.writesBlock;
            controls.wake.wait_for (lock, std::chrono::milliseconds (2), [this] { return exit || ! controls.writesBlock; });

            // If writesBlock is still set after the 2 ms wait, this loop parks until releaseWrites
            // or close, and spurious wake-ups are absorbed.
            while (controls.writesBlock && ! exit)
                controls.wake.wait (lock);

            controls.blockedInWrite = false;
        }
    }

    Controls& controls;
    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<bool> exit { false };
    bool opened = false;
    double sampleRate = 44100.0;
    std::thread thread;
};

// Its devices are those of `listed` (what is plugged in) as of the last scan,
// as the framework's types list them.
class FakeType final : public juce::AudioIODeviceType
{
public:
    FakeType (const juce::String& name, juce::StringArray devices)
        : juce::AudioIODeviceType (name), listed (devices), scanned (devices) {}

    // Changes a test makes to listed show only after the next scanForDevices, as with a real type.
    void scanForDevices() override { scanned = listed; }
    juce::StringArray getDeviceNames (bool input) const override { return input ? juce::StringArray() : scanned; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    // Input devices are never listed, so any input lookup gives -1.
    int getIndexOfDevice (juce::AudioIODevice* d, bool input) const override { return input ? -1 : scanned.indexOf (d->getName()); }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override
    {
        // Only a name seen by the last scan can be created, as an unplugged device cannot.
        if (! scanned.contains (output))
            return nullptr;

        // The Controls are found by name, so a device recreated under that name shares the
        // counters and switches the test set before. FakeType keeps lastCreated only as a raw
        // pointer and never deletes it.
        lastCreated = new FakeDevice (output, getTypeName(), controls[output]);
        return lastCreated;
    }

    juce::StringArray listed, scanned;
    FakeDevice* lastCreated = nullptr;
    std::map<juce::String, FakeDevice::Controls> controls;
};

// Polls every 10 ms and checks once more at the end, so the default 3000 tries the predicate 301
// times; the result is false only if it never held.
template <typename Predicate>
bool becomes (Predicate predicate, int ms = 3000)
{
    for (int waited = 0; waited < ms; waited += 10)
    {
        if (predicate())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return predicate();
}

struct CountingCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override { ++blocks; }
    // lastDevice lets a test check which device a start named: the guarded wrapper or the fake
    // underneath.
    void audioDeviceAboutToStart (juce::AudioIODevice* d) override { ++starts; lastDevice = d; }
    void audioDeviceStopped() override { ++stops; }

    // Incremented on the device thread and read on the test thread.
    std::atomic<uint32_t> blocks { 0 };
    std::atomic<int> starts { 0 }, stops { 0 };
    juce::AudioIODevice* lastDevice = nullptr;
};

// One guarded device of a fake type, open and playing into a counting callback.
struct GuardedRig
{
    // Declared first, so the keeper is destroyed after type and device.
    StuckDeviceKeeper keeper;
    // Kept as a raw pointer after type takes ownership on the next line, so the test can still
    // reach the fake's controls and devices.
    FakeType* fake = new FakeType ("ALSA", { "default" });
    GuardedDeviceType type { std::unique_ptr<juce::AudioIODeviceType> (fake), keeper };
    // Created through the guard, so device is the guarded wrapper, which the first test casts to
    // GuardedDevice.
    std::unique_ptr<juce::AudioIODevice> device { type.createDevice ("default", {}) };
    FakeDevice::Controls& controls = fake->controls["default"];
    CountingCallback callback;

    GuardedRig()
    {
        // Mask 3 asks for both outputs, and waiting for more than three blocks shows that the
        // thread is running before each test begins.
        device->open ({}, 3, 44100.0, 64);
        device->start (&callback);
        becomes ([this] { return callback.blocks > 3; });
    }

    void stallWrites()
    {
        {
            std::lock_guard<std::mutex> lock (controls.mutex);
            controls.writesBlock = true;
        }
        // Returns once the fake thread is parked in its blocked write, or after the three-second
        // limit.
        becomes ([this] { return controls.blockedInWrite.load(); });
    }

    void releaseWrites()
    {
        {
            std::lock_guard<std::mutex> lock (controls.mutex);
            controls.writesBlock = false;
        }
        // Notified after the lock is released, so the woken thread can take the mutex at once.
        controls.wake.notify_all();
    }
};
} // namespace

//==============================================================================
TEST (AudioDevices, ADeviceStuckInAWriteIsKeptOpenUntilItsThreadComesBackThenClosed)
{
    GuardedRig rig;
    rig.stallWrites();
    auto& guarded = dynamic_cast<GuardedDevice&> (*rig.device);
    EXPECT_TRUE (becomes ([&] { return guarded.isStuck(); })) << "stuck after half a second without a block";

    // Closing must not reach the fake's close while its thread is blocked, which would count in
    // closedWhileBlocked; the device goes to the keeper, and the wrapper reports itself closed.
    rig.device->close();

    EXPECT_EQ (rig.controls.closedWhileBlocked.load(), 0) << "never torn down while its thread is in the driver";
    EXPECT_EQ (rig.keeper.getNumKept(), 1);
    EXPECT_FALSE (rig.device->isOpen());

    // The output returns: the thread comes back, and the keeper closes the device.
    rig.releaseWrites();
    // Once the thread leaves its write, the keeper closes the fake exactly once and lets it go.
    EXPECT_TRUE (becomes ([&] { return rig.keeper.getNumKept() == 0 && rig.controls.closes == 1; }));
    EXPECT_EQ (rig.controls.closedWhileBlocked.load(), 0);

    // Opened again, the same device plays with a new device underneath.
    const auto before = rig.callback.blocks.load();
    // An empty error string from open means success.
    EXPECT_TRUE (rig.device->open ({}, 3, 44100.0, 64).isEmpty());
    rig.device->start (&rig.callback);
    EXPECT_TRUE (becomes ([&] { return rig.callback.blocks > before + 3; }));
}

TEST (AudioDevices, ARunningOrEndedDeviceClosesAtOnce)
{
    // Neither a running thread nor one that ended on a failed write goes to the keeper.
    for (const bool threadEnded : { false, true })
    {
        GuardedRig rig;

        if (threadEnded)
        {
            rig.controls.writeFails = true;
            // 700 ms is longer than the half second without blocks after which a device counts as
            // stuck, so the ended thread is closed in that state too.
            std::this_thread::sleep_for (std::chrono::milliseconds (700));
        }

        rig.device->close();
        EXPECT_EQ (rig.keeper.getNumKept(), 0) << (threadEnded ? "ended" : "running");
        EXPECT_EQ (rig.controls.closes.load(), 1);
    }
}

TEST (AudioDevices, NoBlockReachesACallbackAfterItIsStoppedAndRestartsReachIt)
{
    GuardedRig rig;
    rig.device->stop();
    EXPECT_EQ (rig.callback.stops.load(), 1);
    const auto blocks = rig.callback.blocks.load();
    // 50 ms is about 25 of the fake's 2 ms blocks, and none of them may reach the stopped
    // callback.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (rig.callback.blocks.load(), blocks);

    // The device restarting its own callback (JACK's ports reconnected) tells
    // the callback, with the guarded device as the device.
    rig.device->start (&rig.callback);
    // Counted after start, so the checks below see only what restartCallback adds.
    const int starts = rig.callback.starts, stops = rig.callback.stops;
    rig.callback.lastDevice = nullptr;
    // The restart happens on the fake beneath the guard, yet the callback must be told the guarded
    // device.
    rig.fake->lastCreated->restartCallback();

    EXPECT_EQ (rig.callback.stops.load(), stops + 1);
    EXPECT_EQ (rig.callback.starts.load(), starts + 1);
    EXPECT_EQ (rig.callback.lastDevice, rig.device.get());
}

//==============================================================================
namespace
{
// The app's device manager with fake ALSA and JACK types behind the guard,
// and the connection that keeps it playing; time is the real clock, with
// short waits.
struct ConnectionRig
{
    StuckDeviceKeeper keeper;
    juce::AudioDeviceManager manager;
    // Raw pointers kept after the manager owns the types, so a test can change what each type
    // lists.
    FakeType* alsa = new FakeType ("ALSA", { "Default", "USB" });
    FakeType* jack = new FakeType ("JACK", {});
    CountingCallback blocks;
    std::unique_ptr<AudioConnection> connection;

    // Lost after 800 ms: later than a device counts as stuck (half a second), as in the app.
    static constexpr AudioConnection::Timing timing { 100.0, 800.0, 200.0, 1500.0, 3 };

    explicit ConnectionRig (const char* savedSetup)
    {
        manager.addAudioDeviceType (std::make_unique<GuardedDeviceType> (std::unique_ptr<juce::AudioIODeviceType> (alsa), keeper));
        manager.addAudioDeviceType (std::make_unique<GuardedDeviceType> (std::unique_ptr<juce::AudioIODeviceType> (jack), keeper));
        manager.addAudioCallback (&blocks);
        // Built after both types and the callback are registered, so open finds both types.
        connection = std::make_unique<AudioConnection> (manager, keeper, 2, timing);
        // A null setup text, or one that fails to parse, gives open a null saved setup.
        const auto saved = savedSetup != nullptr ? juce::parseXML (savedSetup) : nullptr;
        connection->open (saved.get(), now());
    }

    ~ConnectionRig()
    {
        // Torn down in the reverse of the constructor's order: the connection first, then the
        // callback, then the device.
        connection = nullptr;
        manager.removeAudioCallback (&blocks);
        manager.closeAudioDevice();
    }

    // Real milliseconds, matching the fake devices' real threads.
    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

    // Runs the app's timer for a while, or until the condition holds.
    template <typename Predicate>
    bool tickUntil (Predicate predicate, int ms = 3000, bool dialogOpen = false)
    {
        // Each 20 ms step feeds the connection the block count and the time, as the app's timer
        // would; 3000 ms gives 151 steps, with no extra check after the last.
        for (int waited = 0; waited <= ms; waited += 20)
        {
            connection->update (blocks.blocks.load(), now(), dialogOpen);

            if (predicate())
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return false;
    }

    bool playsOn (const juce::String& type, const juce::String& name)
    {
        // Playing means audio is running and the current device matches both the type and the name
        // asked for.
        return tickUntil ([&]
        {
            auto* device = manager.getCurrentAudioDevice();
            return connection->isAudioRunning() && device != nullptr && device->getTypeName() == type
                && device->getName() == name;
        });
    }

    juce::String chosenText() const
    {
        const auto chosen = connection->getChosenSetup();
        // Shows the kept choice as type and output name, such as "ALSA USB", or "none" when
        // nothing is kept.
        return chosen == nullptr ? "none" : chosen->getStringAttribute ("deviceType") + " " + chosen->getStringAttribute ("audioOutputDeviceName");
    }

    void stall (const juce::String& name, bool blocked)
    {
        // The map entry is the one a device of that name uses, so stalling takes effect on the
        // live device.
        auto& c = alsa->controls[name];
        {
            std::lock_guard<std::mutex> lock (c.mutex);
            c.writesBlock = blocked;
        }
        c.wake.notify_all();
    }
};
} // namespace

TEST (AudioConnection, ASavedChoiceThatCannotPlayLeavesTheDefaultOutputPlayingAndIsKept)
{
    using State = AudioConnection::State;
    struct Case { const char* saved; const char* plays; State state; const char* lineStart; const char* chosen; };
    const Case cases[] = {
        { nullptr, "Default", State::playing, "", "none" },
        { R"(<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="USB"/>)", "USB", State::playing, "", "ALSA USB" },
        { R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioDeviceRate="48000"/>)", "Default",
          State::fallback, "No JACK server", "JACK system" },
        { R"(<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Interface 9"/>)", "Default", State::fallback,
          "\"Interface 9\" is missing, playing through Default", "ALSA Interface 9" },
        { R"(<DEVICESETUP deviceType="Teleport" audioOutputDeviceName="Beam" audioDeviceBufferSize="-7"/>)", "Default",
          State::fallback, "\"Beam\" is missing, playing through Default", "Teleport Beam" },
        // No output named: no choice at all, and none is kept.
        { R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="" audioInputDeviceName=""/>)", "Default",
          State::playing, "", "none" },
        { "<NOTASETUP/>", "Default", State::playing, "", "none" },
    };

    // Each case builds a new rig, so the saved text is the only input. In every case the default
    // ALSA output or the saved USB output plays, and only a named output that cannot play is
    // reported.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.saved != nullptr ? c.saved : "no saved choice");
        ConnectionRig rig (c.saved);

        EXPECT_TRUE (rig.playsOn ("ALSA", c.plays));
        EXPECT_EQ (rig.connection->getState(), c.state);
        // An empty expected start matches any line, so the next check requires the status line to
        // be empty exactly when no start is expected.
        EXPECT_TRUE (rig.connection->getStatusLine().startsWith (c.lineStart)) << rig.connection->getStatusLine();
        EXPECT_EQ (rig.connection->getStatusLine().isEmpty(), juce::String (c.lineStart).isEmpty());
        EXPECT_EQ (rig.chosenText(), juce::String (c.chosen));
    }
}

TEST (AudioConnection, TheChosenDeviceTakesOverAgainAsSoonAsItAppears)
{
    ConnectionRig rig (R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"/>)");
    ASSERT_TRUE (rig.playsOn ("ALSA", "Default"));

    // Only listed changes, so the device appears once something rescans the JACK type during the
    // ticks of playsOn.
    rig.jack->listed.add ("system");

    EXPECT_TRUE (rig.playsOn ("JACK", "system"));
    EXPECT_EQ (rig.connection->getState(), AudioConnection::State::playing);
    EXPECT_TRUE (rig.connection->getStatusLine().isEmpty());
    EXPECT_EQ (rig.chosenText(), "JACK system");
}

TEST (AudioConnection, AnOutputThatGoesAwayIsToldAsReconnectingAndTakenBackWhenItReturns)
{
    ConnectionRig rig (R"(<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="USB"/>)");
    ASSERT_TRUE (rig.playsOn ("ALSA", "USB"));

    // Unplugged: its thread ends on a write error, and it is no longer listed.
    rig.alsa->listed.removeString ("USB");
    // Both halves of an unplug: the name drops out at the next scan, and the running thread ends
    // after its next block.
    rig.alsa->controls["USB"].writeFails = true;

    // The reconnecting line shows first with audio stopped; then the default output plays as a
    // fallback while USB is gone.
    EXPECT_TRUE (rig.tickUntil ([&] { return rig.connection->getStatusLine() == AudioConnection::reconnectingLine; }));
    EXPECT_FALSE (rig.connection->isAudioRunning());
    EXPECT_TRUE (rig.playsOn ("ALSA", "Default")) << "the default output plays meanwhile";
    EXPECT_EQ (rig.connection->getState(), AudioConnection::State::fallback);

    // writeFails is cleared before USB is relisted, because the new USB device shares these
    // Controls.
    rig.alsa->controls["USB"].writeFails = false;
    rig.alsa->listed.add ("USB");

    EXPECT_TRUE (rig.playsOn ("ALSA", "USB"));
    EXPECT_EQ (rig.chosenText(), "ALSA USB");
    // An ended thread is not stuck in a write, so nothing was kept aside.
    EXPECT_EQ (rig.keeper.getNumKept(), 0);
}

TEST (AudioConnection, ADeviceStuckInAWriteIsWaitedForAndOnlyReplacedAfterALongWait)
{
    ConnectionRig rig (nullptr);
    ASSERT_TRUE (rig.playsOn ("ALSA", "Default"));
    auto* device = rig.manager.getCurrentAudioDevice();

    // A short outage: the same device plays on when the output returns.
    rig.stall ("Default", true);
    EXPECT_TRUE (rig.tickUntil ([&] { return rig.connection->getStatusLine() == AudioConnection::reconnectingLine; }));
    // Ticks for 600 ms more while the device is stuck, within the rig's 800 ms, and the same
    // device must still be current.
    rig.tickUntil ([] { return false; }, 600);
    EXPECT_EQ (rig.manager.getCurrentAudioDevice(), device) << "not replaced while stuck";
    EXPECT_EQ (rig.keeper.getNumKept(), 0);

    rig.stall ("Default", false);
    EXPECT_TRUE (rig.playsOn ("ALSA", "Default"));
    EXPECT_EQ (rig.manager.getCurrentAudioDevice(), device);
    EXPECT_TRUE (rig.connection->getStatusLine().isEmpty());

    // A long one: after the wait the stuck device is kept aside, never closed
    // while stuck, and a new one is opened.
    rig.stall ("Default", true);
    // Up to 4000 ms: once the stall runs past the loss time, the stuck device is handed to the
    // keeper instead of being closed.
    EXPECT_TRUE (rig.tickUntil ([&] { return rig.keeper.getNumKept() == 1; }, 4000));
    EXPECT_EQ (rig.alsa->controls["Default"].closedWhileBlocked.load(), 0);

    rig.stall ("Default", false);
    EXPECT_TRUE (rig.playsOn ("ALSA", "Default"));
    // When the old thread leaves its write, the keeper closes it, and closedWhileBlocked stays at
    // zero.
    EXPECT_TRUE (becomes ([&] { return rig.keeper.getNumKept() == 0; }));
    EXPECT_EQ (rig.alsa->controls["Default"].closedWhileBlocked.load(), 0);
}

TEST (AudioConnection, TheDialogsChoiceIsKeptOnlyWhenItNamesADeviceThatPlays)
{
    ConnectionRig rig (nullptr);
    ASSERT_TRUE (rig.playsOn ("ALSA", "Default"));

    // The musician picks USB in the dialog.
    auto setup = rig.manager.getAudioDeviceSetup();
    setup.outputDeviceName = "USB";
    ASSERT_TRUE (rig.manager.setAudioDeviceSetup (setup, true).isEmpty());
    // The dialog's change reaches the connection this way, and a setup naming USB, which plays,
    // becomes the kept choice.
    rig.connection->deviceManagerChanged (true);
    EXPECT_EQ (rig.chosenText(), "ALSA USB");

    // Then "<< none >>": nothing plays while the dialog is open, the choice
    // stays USB, and USB plays again once the dialog is closed.
    setup.outputDeviceName = {};
    rig.manager.setAudioDeviceSetup (setup, true);
    rig.connection->deviceManagerChanged (true);
    EXPECT_EQ (rig.chosenText(), "ALSA USB");
    // Ticks for 600 ms with the dialog open, during which no device is opened for the empty
    // choice.
    rig.tickUntil ([] { return false; }, 600, true);
    EXPECT_EQ (rig.manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (rig.connection->getState(), AudioConnection::State::noOutput);

    // With the dialog closed, as playsOn ticks it, the kept USB choice is opened again.
    EXPECT_TRUE (rig.playsOn ("ALSA", "USB"));

    // Changes the app makes itself, with the dialog open, choose nothing.
    rig.manager.sendChangeMessage();
    rig.connection->deviceManagerChanged (true);
    EXPECT_EQ (rig.chosenText(), "ALSA USB");
}

TEST (AudioConnection, TheOpenDialogsListsFollowDevicesAsTheyComeAndGo)
{
    ConnectionRig rig (nullptr);
    ASSERT_TRUE (rig.playsOn ("ALSA", "Default"));

    struct Changes final : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } changes;

    rig.manager.addChangeListener (&changes);
    // Ticks for 500 ms, then delivers the manager's pending change messages on this thread before
    // counting them.
    const auto announced = [&] (bool dialogOpen)
    {
        changes.count = 0;
        rig.tickUntil ([] { return false; }, 500, dialogOpen);
        rig.manager.dispatchPendingMessages();
        return changes.count > 0;
    };

    EXPECT_FALSE (announced (true)) << "nothing new, nothing to redraw";

    rig.alsa->listed.add ("Headphones");
    EXPECT_TRUE (announced (true)) << "a device that appears is announced to the open dialog";

    rig.alsa->listed.removeString ("Headphones");
    EXPECT_TRUE (announced (true)) << "and one that goes";

    rig.alsa->listed.add ("Headphones");
    // Adding the same name again with the dialog closed must bring no change message.
    EXPECT_FALSE (announced (false)) << "without the dialog, the lists are not watched";

    rig.manager.removeChangeListener (&changes);
}

/*
 * Provides JACK audio devices for the framework, with libjack loaded at run time. JackDeviceType
 * scans the server through a short-lived probe client. It lists every other client that has output
 * ports as an input device, and every client that has input ports as an output device.
 * createDevice builds a JackDevice, which opens the app's own client, registers one port per port
 * of the chosen clients plus a pair per drum, and connects the requested ones on open. The JACK
 * process thread hands the connected ports' buffers to the framework's callback and lends the
 * listened drum buffers to a DrumPortTap, while connection changes reach the message thread
 * through an async update that recomputes the active channel masks.
 */
#include "JackDevices.h"

#include "DrumPortTap.h"
#include "KitSettings.h"

#include <jack/jack.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace rombel
{
namespace
{
// libjack, loaded on first use: a machine without it simply has no JACK
// devices, and pw-jack's library is the one found when it runs the app.
struct JackLibrary
{
    // Each pointer has the exact type of the jack.h declaration, so every call through it is
    // checked against that header; load fills them by symbol name.
    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_activate) activate = nullptr;
    decltype (&::jack_deactivate) deactivate = nullptr;
    decltype (&::jack_get_buffer_size) getBufferSize = nullptr;
    decltype (&::jack_get_sample_rate) getSampleRate = nullptr;
    decltype (&::jack_on_shutdown) onShutdown = nullptr;
    decltype (&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&::jack_set_port_connect_callback) setPortConnectCallback = nullptr;
    decltype (&::jack_set_xrun_callback) setXrunCallback = nullptr;
    decltype (&::jack_set_error_function) setErrorFunction = nullptr;
    decltype (&::jack_port_register) portRegister = nullptr;
    decltype (&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype (&::jack_port_name) portName = nullptr;
    decltype (&::jack_port_connected) portConnected = nullptr; // not on the process thread
    decltype (&::jack_port_get_latency_range) portGetLatencyRange = nullptr;
    decltype (&::jack_get_ports) getPorts = nullptr;
    decltype (&::jack_connect) connect = nullptr;
    decltype (&::jack_free) free = nullptr;

    // Null when libjack or one of its functions is missing.
    static const JackLibrary* get()
    {
        // A function-local static: load runs once, on the first call, and its result, null or not,
        // is returned to every later caller, including later scans and devices.
        static const std::unique_ptr<JackLibrary> library = load();
        return library.get();
    }

private:
    static std::unique_ptr<JackLibrary> load()
    {
        // The versioned library name is tried first, then the unversioned one.
        void* handle = ::dlopen ("libjack.so.0", RTLD_LAZY);

        if (handle == nullptr)
            handle = ::dlopen ("libjack.so", RTLD_LAZY);

        if (handle == nullptr)
            return nullptr;

        auto lib = std::make_unique<JackLibrary>();
        bool complete = true;

        // Casts dlsym's result to the member's own pointer type; once any symbol is missing,
        // complete stays false and the whole library is rejected.
        const auto find = [&] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (::dlsym (handle, name));
            complete = complete && function != nullptr;
        };

        find (lib->clientOpen, "jack_client_open");
        find (lib->clientClose, "jack_client_close");
        find (lib->activate, "jack_activate");
        find (lib->deactivate, "jack_deactivate");
        find (lib->getBufferSize, "jack_get_buffer_size");
        find (lib->getSampleRate, "jack_get_sample_rate");
        find (lib->onShutdown, "jack_on_shutdown");
        find (lib->setProcessCallback, "jack_set_process_callback");
        find (lib->setPortConnectCallback, "jack_set_port_connect_callback");
        find (lib->setXrunCallback, "jack_set_xrun_callback");
        find (lib->setErrorFunction, "jack_set_error_function");
        find (lib->portRegister, "jack_port_register");
        find (lib->portGetBuffer, "jack_port_get_buffer");
        find (lib->portName, "jack_port_name");
        find (lib->portConnected, "jack_port_connected");
        find (lib->portGetLatencyRange, "jack_port_get_latency_range");
        find (lib->getPorts, "jack_get_ports");
        find (lib->connect, "jack_connect");
        find (lib->free, "jack_free");

        // The handle stays open for the process's life, as its functions do.
        return complete ? std::move (lib) : nullptr;
    }
};

// The server's messages go nowhere: the window says what matters.
void ignoreJackMessage (const char*) {}

// "client:port" names of every port of one direction (JackPortIsInput: the
// ports that take sound, such as the system's playback ports).
std::vector<juce::String> portNames (const JackLibrary& jack, jack_client_t* client, unsigned long direction)
{
    std::vector<juce::String> names;

    // With a null name pattern every audio port of the given direction matches; the returned array
    // ends with a null entry and belongs to libjack, so it is released with jack_free rather than
    // delete.
    if (const char** ports = jack.getPorts (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, direction))
    {
        for (auto** port = ports; *port != nullptr; ++port)
            names.push_back (juce::CharPointer_UTF8 (*port));

        jack.free (ports);
    }

    return names;
}

// "system:playback_1" gives "system"; a name without ':' gives the whole name back.
juce::String clientOf (const juce::String& port) { return port.upToFirstOccurrenceOf (":", false, false); }

// The ports of one client, "client:port", in the server's order.
std::vector<juce::String> portsOfClient (const JackLibrary& jack, jack_client_t* client,
                                         const juce::String& clientName, unsigned long direction)
{
    std::vector<juce::String> ports;

    // An empty client name matches nothing, so a device chosen for one side only gets no ports on
    // the other side.
    if (clientName.isNotEmpty())
        for (auto& name : portNames (jack, client, direction))
            if (clientOf (name) == clientName)
                ports.push_back (name);

    return ports;
}

// Also the width of the 64-bit masks: channel i is bit i, so more ports than this could not be
// marked active.
constexpr int maxChannels = 64; // channels of one client a device can use

//==============================================================================
class JackDevice final : public juce::AudioIODevice,
                         private juce::AsyncUpdater
{
public:
    // The device is named after its output client unless that is empty. JackNoStartServer means no
    // server is launched; if opening fails, client stays null and usable() turns every later call
    // into a no-op or an error.
    JackDevice (const JackLibrary& library, const juce::String& clientName,
                const juce::String& inName, const juce::String& outName,
                DrumPortTap* drumTap, std::function<void()> notifyChannelsChanged)
        : juce::AudioIODevice (outName.isEmpty() ? inName : outName, "JACK"),
          inputName (inName), outputName (outName),
          jack (library), tap (drumTap), channelsChanged (std::move (notifyChannelsChanged))
    {
        jack_status_t status {};
        client = jack.clientOpen (clientName.toRawUTF8(), JackNoStartServer, &status);

        if (client == nullptr)
            return;

        jack.setErrorFunction (ignoreJackMessage);

        // As many of the app's ports as the chosen clients have, in their order.
        const auto sources = portsOfClient (jack, client, inputName, JackPortIsOutput);
        const auto destinations = portsOfClient (jack, client, outputName, JackPortIsInput);

        // Port counts are fixed here: a chosen client with two capture ports gives in_1 and in_2,
        // and ports that client adds later get no app port until a new device is made.
        for (size_t i = 0; i < sources.size() && i < (size_t) maxChannels; ++i)
            inputPorts.push_back (jack.portRegister (client, ("in_" + juce::String ((int) i + 1)).toRawUTF8(),
                                                     JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

        for (size_t i = 0; i < destinations.size() && i < (size_t) maxChannels; ++i)
            outputPorts.push_back (jack.portRegister (client, ("out_" + juce::String ((int) i + 1)).toRawUTF8(),
                                                      JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

        // Drum ports are registered whether or not there is a tap. Slot i takes name i, so it
        // matches the tap's order, and a failed registration leaves a null slot, which process and
        // updateActivePorts skip.
        const auto drumNames = JackDeviceType::drumPortNames();

        for (int i = 0; i < DrumPortTap::numChannels; ++i)
            drumPorts[(size_t) i] = jack.portRegister (client, drumNames[i].toRawUTF8(),
                                                       JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);

        // Sized here, on the message thread, to hold a pointer for every port, so process only
        // writes into them and never allocates.
        inChannels.resize (inputPorts.size() + 1, nullptr);
        outChannels.resize (outputPorts.size() + 1, nullptr);
    }

    // Stops and deactivates first, and drops a pending async update so that handleAsyncUpdate
    // cannot run on a destroyed device.
    ~JackDevice() override
    {
        close();
        cancelPendingUpdate();

        // After the server has gone the client is left as it is: closing it
        // then can wait for a server that will never answer.
        if (client != nullptr && ! serverGone.load())
            jack.clientClose (client);
    }

    // Public so that getIndexOfDevice can match a device against the scanned names.
    const juce::String inputName, outputName;

    // The directions cross over: the app's outputs feed the chosen client's input ports, and its
    // inputs come from that client's output ports.
    juce::StringArray getOutputChannelNames() override { return channelNames (outputName, JackPortIsInput); }
    juce::StringArray getInputChannelNames() override { return channelNames (inputName, JackPortIsOutput); }

    juce::Array<double> getAvailableSampleRates() override
    {
        if (! usable())
            return {};

        // JACK runs at the server's one rate, so that rate is the only choice offered.
        return { (double) jack.getSampleRate (client) };
    }

    juce::Array<int> getAvailableBufferSizes() override
    {
        if (! usable())
            return {};

        return { (int) jack.getBufferSize (client) };
    }

    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }
    int getCurrentBufferSizeSamples() override { return usable() ? (int) jack.getBufferSize (client) : 0; }
    double getCurrentSampleRate() override { return usable() ? (double) jack.getSampleRate (client) : 0.0; }
    // JACK's default audio type carries 32-bit floats.
    int getCurrentBitDepth() override { return 32; }

    // The requested rate and buffer size are ignored: the server's own are used.
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double, int) override
    {
        if (! usable())
            return lastError = "No JACK client running";

        lastError.clear();
        // JACK accepts callbacks only on an inactive client, so a device that is already open is
        // deactivated before the callbacks below are set again.
        close();

        xruns.store (0);
        jack.setProcessCallback (client, processCallback, this);
        jack.setPortConnectCallback (client, portConnectCallback, this);
        jack.onShutdown (client, shutdownCallback, this);
        jack.setXrunCallback (client, xrunCallback, this);

        // On failure isDeviceOpen stays false, so start does nothing.
        if (jack.activate (client) != 0)
            return lastError = "Cannot activate the JACK client";

        isDeviceOpen = true;

        const auto sources = portsOfClient (jack, client, inputName, JackPortIsOutput);
        const auto destinations = portsOfClient (jack, client, outputName, JackPortIsInput);

        // Channel i pairs with the chosen client's i-th port in the server's order: with
        // inputChannels bits 0 and 1 set and sources capture_1..capture_4, capture_1 goes to in_1
        // and capture_2 to in_2. A failed jack_connect just leaves that channel inactive.
        for (size_t i = 0; i < sources.size() && i < inputPorts.size(); ++i)
            if (inputChannels[(int) i])
                jack.connect (client, sources[i].toRawUTF8(), jack.portName (inputPorts[i]));

        for (size_t i = 0; i < destinations.size() && i < outputPorts.size(); ++i)
            if (outputChannels[(int) i])
                jack.connect (client, jack.portName (outputPorts[i]), destinations[i].toRawUTF8());

        // The active channels come from the actual connections, not from the requested bits, so
        // they also reflect connections made in the JACK graph.
        updateActivePorts();
        return lastError;
    }

    // Stops the callback first. The JACK callbacks are then set again with a null argument, which
    // the static callbacks check for, so they ignore this device after close. After the server is
    // gone the client is left alone.
    void close() override
    {
        stop();

        if (isDeviceOpen && usable())
        {
            jack.deactivate (client);
            jack.setProcessCallback (client, processCallback, nullptr);
            jack.setPortConnectCallback (client, portConnectCallback, nullptr);
            jack.setXrunCallback (client, xrunCallback, nullptr);
        }

        isDeviceOpen = false;
    }

    bool isOpen() override { return isDeviceOpen && ! serverGone.load(); }

    // audioDeviceAboutToStart runs before the process thread can see the new callback, and the old
    // one is told it stopped only once no cycle uses it.
    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! isDeviceOpen || newCallback == callback.load())
            return;

        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);

        if (auto* old = swapCallback (newCallback))
            old->audioDeviceStopped();
    }

    void stop() override
    {
        if (auto* old = swapCallback (nullptr))
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return callback.load() != nullptr; }
    juce::String getLastError() override { return lastError; }
    int getXRunCount() const noexcept override { return xruns.load(); }

    juce::BigInteger getActiveOutputChannels() const override { return maskToBits (activeOutputs.load()); }
    juce::BigInteger getActiveInputChannels() const override { return maskToBits (activeInputs.load()); }

    // The largest maximum latency over the device's ports of that direction, or 0 when it has none
    // or is unusable.
    int getOutputLatencyInSamples() override { return latencyOf (outputPorts, JackPlaybackLatency); }
    int getInputLatencyInSamples() override { return latencyOf (inputPorts, JackCaptureLatency); }

private:
    bool usable() const { return client != nullptr && ! serverGone.load(); }

    juce::StringArray channelNames (const juce::String& clientName, unsigned long direction) const
    {
        juce::StringArray names;

        if (usable())
            for (auto& port : portsOfClient (jack, client, clientName, direction))
                names.add (port.fromFirstOccurrenceOf (":", false, false));

        return names;
    }

    // Bit i of the mask becomes channel i, for i below maxChannels.
    static juce::BigInteger maskToBits (uint64_t mask)
    {
        juce::BigInteger bits;

        for (int i = 0; i < maxChannels; ++i)
            if ((mask >> i) & 1)
                bits.setBit (i);

        return bits;
    }

    int latencyOf (const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode) const
    {
        int latency = 0;

        if (usable())
        {
            for (auto* port : ports)
            {
                jack_latency_range_t range {};
                jack.portGetLatencyRange (port, mode, &range);
                latency = juce::jmax (latency, (int) range.max);
            }
        }

        return latency;
    }

    // Swaps the callback the process cycle runs, and waits until a cycle
    // that took the old one is done with it (cycles never wait for anything).
    juce::AudioIODeviceCallback* swapCallback (juce::AudioIODeviceCallback* newCallback)
    {
        // A cycle that loaded the old pointer before the exchange still has inProcess set, so the
        // message thread yields until it ends; any cycle that starts later loads the new pointer.
        auto* old = callback.exchange (newCallback);

        while (inProcess.load())
            std::this_thread::yield();

        return old;
    }

    // The JACK process thread: the active channels to the callback, as the
    // framework's device does, and the drum ports that are connected to the tap.
    void process (jack_nframes_t frames)
    {
        // Set before the callback is loaded, so that swapCallback cannot miss a cycle that is
        // using the old callback.
        inProcess.store (true);

        const auto ins = activeInputs.load (std::memory_order_relaxed);
        const auto outs = activeOutputs.load (std::memory_order_relaxed);
        int numIns = 0, numOuts = 0;

        // Active ports are packed to the front: with three input ports and a mask of 0b101,
        // inChannels[0] is in_1, inChannels[1] is in_3 and numIns is 2.
        for (size_t i = 0; i < inputPorts.size(); ++i)
            if ((ins >> i) & 1)
                if (auto* buffer = static_cast<float*> (jack.portGetBuffer (inputPorts[i], frames)))
                    inChannels[(size_t) numIns++] = buffer;

        for (size_t i = 0; i < outputPorts.size(); ++i)
            if ((outs >> i) & 1)
                if (auto* buffer = static_cast<float*> (jack.portGetBuffer (outputPorts[i], frames)))
                    outChannels[(size_t) numOuts++] = buffer;

        // Only the drums somebody listens to are rendered: a stem costs as
        // much as the drum's share of the mix.
        const auto listened = activeDrums.load (std::memory_order_relaxed);
        // Value-initialised, so a drum nobody listens to reaches the tap as a null buffer.
        std::array<float*, DrumPortTap::numChannels> drums {};

        for (size_t i = 0; i < drums.size(); ++i)
            if (drumPorts[i] != nullptr && ((listened >> i) & 1))
                drums[i] = static_cast<float*> (jack.portGetBuffer (drumPorts[i], frames));

        // The tap holds the drum buffers only between lend and giveBack, a span that covers the
        // framework callback, which renders the mix.
        if (tap != nullptr)
            tap->lend (drums.data(), (int) frames);

        auto* target = callback.load();

        // The callback runs only when at least one channel is active; otherwise the output buffers
        // are cleared, because JACK does not zero them.
        if (target != nullptr && numIns + numOuts > 0)
        {
            target->audioDeviceIOCallbackWithContext (inChannels.data(), numIns, outChannels.data(), numOuts,
                                                      (int) frames, {});
        }
        else
        {
            for (int i = 0; i < numOuts; ++i)
                juce::FloatVectorOperations::clear (outChannels[(size_t) i], (int) frames);
        }

        // With no tap nothing writes the listened drum ports, so they are zeroed rather than left
        // holding stale data.
        if (tap != nullptr)
            tap->giveBack();
        else
            for (auto* drum : drums)
                if (drum != nullptr)
                    juce::FloatVectorOperations::clear (drum, (int) frames);

        inProcess.store (false);
    }

    // Message thread: the channels whose ports are connected are the active
    // ones; a change restarts the callback and tells the device's type. The
    // drum ports are only noted: the cycle renders the connected ones.
    void updateActivePorts()
    {
        if (! usable())
            return;

        uint32_t drums = 0;

        // jack_port_connected may not be called on the process thread, so connections are counted
        // here and published to process through the atomic masks.
        for (size_t i = 0; i < drumPorts.size(); ++i)
            if (drumPorts[i] != nullptr && jack.portConnected (drumPorts[i]) > 0)
                drums |= uint32_t { 1 } << i;

        activeDrums.store (drums);

        uint64_t outs = 0, ins = 0;

        for (size_t i = 0; i < outputPorts.size(); ++i)
            if (jack.portConnected (outputPorts[i]) > 0)
                outs |= uint64_t { 1 } << i;

        for (size_t i = 0; i < inputPorts.size(); ++i)
            if (jack.portConnected (inputPorts[i]) > 0)
                ins |= uint64_t { 1 } << i;

        // Drum changes are stored above in any case, so connecting or disconnecting a drum port
        // never restarts the callback.
        if (outs == activeOutputs.load() && ins == activeInputs.load())
            return;

        // The masks change while no callback is installed. The running callback is then restarted
        // through audioDeviceAboutToStart, so it sees the new channel counts before its next
        // block.
        auto* running = callback.load();
        stop();
        activeOutputs.store (outs);
        activeInputs.store (ins);

        if (running != nullptr)
            start (running);

        // Set by createDevice to the type's change listeners, so the framework re-reads the
        // channel names and active channels.
        if (channelsChanged != nullptr)
            channelsChanged();
    }

    void handleAsyncUpdate() override { updateActivePorts(); }

    // A null argument means the device has closed. Returning 0 keeps the client running, whereas
    // JACK stops a client whose process callback returns nonzero.
    static int processCallback (jack_nframes_t frames, void* arg)
    {
        if (arg != nullptr)
            static_cast<JackDevice*> (arg)->process (frames);

        return 0;
    }

    // Runs on a JACK thread; triggerAsyncUpdate merges a burst of connection changes into one
    // updateActivePorts on the message thread.
    static void portConnectCallback (jack_port_id_t, jack_port_id_t, int, void* arg)
    {
        if (arg != nullptr)
            static_cast<JackDevice*> (arg)->triggerAsyncUpdate();
    }

    static int xrunCallback (void* arg)
    {
        if (arg != nullptr)
            static_cast<JackDevice*> (arg)->xruns.fetch_add (1);

        return 0;
    }

    // The server went away: the device closes, and its client is never
    // used again.
    static void shutdownCallback (void* arg)
    {
        // serverGone makes usable() and isOpen() false, so no later call reaches the dead client;
        // stop then takes the callback out.
        if (auto* device = static_cast<JackDevice*> (arg))
        {
            device->serverGone.store (true);
            device->stop();
        }
    }

    // Refers to the object JackLibrary::get keeps in a static, which outlives every device.
    const JackLibrary& jack;
    DrumPortTap* const tap;
    std::function<void()> channelsChanged;

    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> inputPorts, outputPorts;
    std::array<jack_port_t*, DrumPortTap::numChannels> drumPorts {};
    // After construction these are written only by process, on the JACK thread.
    std::vector<float*> inChannels, outChannels;

    // Written on the message thread by swapCallback and read once per cycle by process.
    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<bool> inProcess { false };
    std::atomic<bool> serverGone { false };
    std::atomic<uint64_t> activeInputs { 0 }, activeOutputs { 0 };
    std::atomic<uint32_t> activeDrums { 0 };
    std::atomic<int> xruns { 0 };
    // Touched only on the message thread; the JACK threads use the atomics above.
    bool isDeviceOpen = false;
    juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE (JackDevice)
};
} // namespace

//==============================================================================
JackDeviceType::JackDeviceType (juce::String name, DrumPortTap* drumTap)
    : juce::AudioIODeviceType ("JACK"), clientName (std::move (name)), tap (drumTap)
{
}

JackDeviceType::~JackDeviceType() = default;

// Two names per drum, left before right, so drum d owns entries 2d and 2d+1, the same order as
// drumPorts and the tap.
juce::StringArray JackDeviceType::drumPortNames()
{
    juce::StringArray names;

    for (int drum = 0; drum < RB_INSTRUMENT_COUNT; ++drum)
    {
        const juce::String name (kit::drumName (drum));
        names.add (name + " L");
        names.add (name + " R");
    }

    return names;
}

// The lists are cleared first, so a scan without libjack or without a running server leaves no
// devices. The probe gets its own name with " scan" added, so it differs from the app's client,
// and it is closed once the names are read.
void JackDeviceType::scanForDevices()
{
    inputNames.clear();
    outputNames.clear();

    const auto* jack = JackLibrary::get();

    if (jack == nullptr)
        return;

    jack_status_t status {};
    auto* probe = jack->clientOpen ((clientName + " scan").toRawUTF8(), JackNoStartServer, &status);

    if (probe == nullptr)
        return;

    // A client that records from the app (or plays into it) is listed like
    // any other; the app's own is not.
    for (auto& port : portNames (*jack, probe, JackPortIsOutput))
        if (const auto client = clientOf (port); client != clientName)
            inputNames.addIfNotAlreadyThere (client);

    // A client with input ports, such as the system's playback, becomes an output device.
    for (auto& port : portNames (*jack, probe, JackPortIsInput))
        if (const auto client = clientOf (port); client != clientName)
            outputNames.addIfNotAlreadyThere (client);

    jack->clientClose (probe);
}

juce::StringArray JackDeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? inputNames : outputNames;
}

// Always the first scanned name, even when no device was found.
int JackDeviceType::getDefaultDeviceIndex (bool) const { return 0; }

int JackDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // Devices of other types, and devices whose client has vanished since the last scan, give -1.
    if (auto* jackDevice = dynamic_cast<JackDevice*> (device))
        return asInput ? inputNames.indexOf (jackDevice->inputName) : outputNames.indexOf (jackDevice->outputName);

    return -1;
}

juce::AudioIODevice* JackDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    const auto* jack = JackLibrary::get();

    // At least one of the two names must be among the last scan's; the other side may be empty or
    // unknown, and it then gets no ports.
    if (jack == nullptr || (! inputNames.contains (inputDeviceName) && ! outputNames.contains (outputDeviceName)))
        return nullptr;

    // The device calls back into this type when its channels change, so the type must outlive
    // every device it creates.
    return new JackDevice (*jack, clientName, inputDeviceName, outputDeviceName, tap,
                           [this] { callDeviceChangeListeners(); });
}
} // namespace rombel

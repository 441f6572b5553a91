#include "JackDrumOutputs.h"

#include "KitSettings.h"

#include <dlfcn.h>
#include <jack/types.h>

namespace rombel
{
// The few libjack calls the drum client needs, looked up once at run time as
// the framework does for its own JACK device, so that the app links no JACK
// library and starts where none is installed.
struct JackLibrary
{
    jack_client_t* (*clientOpen) (const char*, jack_options_t, jack_status_t*, ...) = nullptr;
    int (*clientClose) (jack_client_t*) = nullptr;
    int (*activate) (jack_client_t*) = nullptr;
    int (*deactivate) (jack_client_t*) = nullptr;
    jack_nframes_t (*getBufferSize) (jack_client_t*) = nullptr;
    jack_nframes_t (*lastFrameTime) (const jack_client_t*) = nullptr;
    int (*setProcessCallback) (jack_client_t*, JackProcessCallback, void*) = nullptr;
    int (*setLatencyCallback) (jack_client_t*, JackLatencyCallback, void*) = nullptr;
    void (*onShutdown) (jack_client_t*, JackShutdownCallback, void*) = nullptr;
    jack_port_t* (*portRegister) (jack_client_t*, const char*, const char*, unsigned long, unsigned long) = nullptr;
    void* (*portGetBuffer) (jack_port_t*, jack_nframes_t) = nullptr;
    void (*portSetLatencyRange) (jack_port_t*, jack_latency_callback_mode_t, jack_latency_range_t*) = nullptr;

    // Null when libjack is missing or lacks one of them.
    static const JackLibrary* get()
    {
        static const auto library = load();
        return library.get();
    }

private:
    static std::unique_ptr<JackLibrary> load()
    {
        // The handle stays open for the life of the process, as the framework's does.
        auto* handle = ::dlopen ("libjack.so.0", RTLD_LAZY);

        if (handle == nullptr)
            handle = ::dlopen ("libjack.so", RTLD_LAZY);

        if (handle == nullptr)
            return nullptr;

        auto library = std::make_unique<JackLibrary>();
        bool complete = true;

        const auto find = [&] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (::dlsym (handle, name));
            complete = complete && function != nullptr;
        };

        find (library->clientOpen, "jack_client_open");
        find (library->clientClose, "jack_client_close");
        find (library->activate, "jack_activate");
        find (library->deactivate, "jack_deactivate");
        find (library->getBufferSize, "jack_get_buffer_size");
        find (library->lastFrameTime, "jack_last_frame_time");
        find (library->setProcessCallback, "jack_set_process_callback");
        find (library->setLatencyCallback, "jack_set_latency_callback");
        find (library->onShutdown, "jack_on_shutdown");
        find (library->portRegister, "jack_port_register");
        find (library->portGetBuffer, "jack_port_get_buffer");
        find (library->portSetLatencyRange, "jack_port_set_latency_range");

        return complete ? std::move (library) : nullptr;
    }
};

namespace
{
constexpr int numDrumPorts = 2 * RB_INSTRUMENT_COUNT;

// The longest JACK period there is; the queue holds a few of them.
constexpr int longestPeriod = 8192;

// How often opening the drum client is tried while it fails.
constexpr double retryEveryMs = 2000.0;

// How long the drum client stays after the main device stopped playing JACK.
constexpr double closeAfterMs = 1000.0;

jack_client_t* asClient (void* c) { return static_cast<jack_client_t*> (c); }
jack_port_t* asPort (void* p) { return static_cast<jack_port_t*> (p); }
} // namespace

// The drum client's callbacks, on JACK's threads.
struct JackDrumCallbacks
{
    // The drum client's cycle: plays the block the main client rendered in
    // the cycle before, or silence.
    static int process (jack_nframes_t numFrames, void* arg)
    {
        auto& self = *static_cast<JackDrumOutputs*> (arg);
        self.periodFrames.store ((int) numFrames, std::memory_order_relaxed);

        for (size_t i = 0; i < self.ports.size(); ++i)
            self.portBuffers[i] = static_cast<float*> (self.jack->portGetBuffer (asPort (self.ports[i]), numFrames));

        self.queue->read (self.jack->lastFrameTime (asClient (self.client)), self.portBuffers.data(), (int) numFrames);
        return 0;
    }

    // The server went away: the message thread closes the client at its next tick.
    static void shutdown (void* arg)
    {
        static_cast<JackDrumOutputs*> (arg)->serverGone.store (true);
    }

    // The one period the drum ports lag the mix by, as the latency of what
    // they carry; they have no inputs to take latency from.
    static void latency (jack_latency_callback_mode_t mode, void* arg)
    {
        auto& self = *static_cast<JackDrumOutputs*> (arg);

        if (mode != JackCaptureLatency)
            return;

        const auto period = self.jack->getBufferSize (asClient (self.client));
        jack_latency_range_t range { period, period };

        for (auto* port : self.ports)
            self.jack->portSetLatencyRange (asPort (port), JackCaptureLatency, &range);
    }
};

const char* const JackDrumOutputs::clientName = "velmora Rombel drums";

JackDrumOutputs::JackDrumOutputs()
    : portBuffers ((size_t) numDrumPorts, nullptr)
{
}

JackDrumOutputs::~JackDrumOutputs()
{
    closeClient();
}

void JackDrumOutputs::update (RombelProcessor* processor, juce::AudioIODevice* device, bool audioRunning, double nowMs)
{
    const bool wanted = processor != nullptr && device != nullptr && audioRunning && device->getTypeName() == "JACK";

    if (client != nullptr && ! wanted && ! serverGone.load())
    {
        // The main device stopping may be the server going away, whose
        // notice can reach this client a moment after the framework's: the
        // tap is taken at once, the client closed only once that moment has
        // passed (see closeClient).
        if (processor != nullptr)
            processor->setDrumOutputTap (nullptr);

        if (unwantedSince < 0.0)
            unwantedSince = nowMs;

        if (nowMs - unwantedSince < closeAfterMs)
            return;
    }

    unwantedSince = -1.0;

    if (client != nullptr && (! wanted || serverGone.load()))
        close (processor);

    if (client == nullptr && wanted && nowMs >= nextAttemptAt)
    {
        nextAttemptAt = nowMs + retryEveryMs;
        open();
    }

    // Every tick: the holder may have made a new processor ("Reset to
    // default state"), and setting the same tap again costs one store.
    if (client != nullptr && processor != nullptr)
        processor->setDrumOutputTap (this);
}

bool JackDrumOutputs::open()
{
    if (jack == nullptr)
        jack = JackLibrary::get();

    if (jack == nullptr)
        return false;

    jack_status_t status {};
    auto* c = jack->clientOpen (clientName, JackNoStartServer, &status);

    if (c == nullptr)
        return false;

    client = c;
    serverGone.store (false);
    ports.clear();

    for (int drum = 0; drum < RB_INSTRUMENT_COUNT; ++drum)
    {
        for (const auto* side : { " L", " R" })
        {
            const auto name = juce::String (rombel::kit::drumName (drum)) + side;
            auto* port = jack->portRegister (c, name.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);

            if (port == nullptr)
            {
                closeClient();
                return false;
            }

            ports.push_back (port);
        }
    }

    const auto period = (int) jack->getBufferSize (c);
    periodFrames.store (period);
    queue = std::make_unique<DrumBlockQueue> (numDrumPorts, juce::jmax (longestPeriod, period));

    jack->setProcessCallback (c, JackDrumCallbacks::process, this);
    jack->setLatencyCallback (c, JackDrumCallbacks::latency, this);
    jack->onShutdown (c, JackDrumCallbacks::shutdown, this);

    if (jack->activate (c) != 0)
    {
        closeClient();
        return false;
    }

    return true;
}

void JackDrumOutputs::close (RombelProcessor* processor)
{
    if (processor != nullptr)
    {
        processor->setDrumOutputTap (nullptr);

        // The audio player holds this lock around each block: once it is
        // taken, no block uses the tap any more.
        const juce::ScopedLock lock (processor->getCallbackLock());
    }

    closeClient();
}

void JackDrumOutputs::closeClient()
{
    if (client == nullptr)
        return;

    // A client whose server went away is let go of as it is, as the
    // framework does with its own: JACK2 crashes in jack_client_close then.
    if (! serverGone.load())
    {
        jack->deactivate (asClient (client));
        jack->clientClose (asClient (client));
    }

    client = nullptr;
    ports.clear();
    queue.reset();
}

//==============================================================================
// The tap is given to the processor only while the client is open, and taken
// back before it closes: client and queue stay as they are during these calls.
float* const* JackDrumOutputs::drumBuffers (int numSamples) noexcept
{
    if (serverGone.load (std::memory_order_relaxed))
        return nullptr;

    return queue->startBlock (jack->lastFrameTime (asClient (client)), numSamples,
                              periodFrames.load (std::memory_order_relaxed));
}

void JackDrumOutputs::drumsWritten (int numSamples) noexcept
{
    queue->finishBlock (numSamples);
}
} // namespace rombel

#pragma once

#include "DrumBlockQueue.h"
#include "PluginProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

namespace rombel
{
struct JackLibrary;

// Each drum alone as JACK ports of the app: while the app plays through JACK,
// a second JACK client, "velmora Rombel drums", has two output ports per drum
// ("KICK L", "KICK R" ... "RIDE R"), connected to nothing: the musician routes
// them. The app's main audio callback renders the drums into this tap (see
// RombelProcessor::setDrumOutputTap), and the drum client's own process
// callback plays them one JACK period later (see DrumBlockQueue): the drum
// ports lag the mix by one period, which they report as their capture
// latency, so that recorders and DAWs can line them up with the mix.
//
// libjack is loaded at run time; without it, or without a JACK server, this
// does nothing and says nothing. Message thread only, except the tap's calls.
class JackDrumOutputs final : public DrumOutputTap
{
public:
    JackDrumOutputs();
    // Closes the drum client; the owner must have called close() with the
    // processor the tap was given to, unless that processor is gone.
    ~JackDrumOutputs() override;

    // Every tick of the app's timer: opens the drum client while the device in
    // use is JACK (the framework's or a guarded one) and audio runs, and
    // closes it when the device closes or is of another type (a second
    // later), or the JACK server went away. Opening is tried again every
    // couple of seconds.
    void update (RombelProcessor* processor, juce::AudioIODevice* device, bool audioRunning, double nowMs);

    // Takes the tap from the processor (waiting for the block under way) and
    // closes the drum client. Never waits for the JACK server's next cycle.
    void close (RombelProcessor* processor);

    bool isOpen() const noexcept { return client != nullptr; }

    // The client's name as JACK gives it (another instance gets "-01" added).
    static const char* const clientName;

    // DrumOutputTap: the main client's audio thread.
    float* const* drumBuffers (int numSamples) noexcept override;
    void drumsWritten (int numSamples) noexcept override;

private:
    bool open();
    void closeClient();

    friend struct JackDrumCallbacks;

    const JackLibrary* jack = nullptr;
    void* client = nullptr; // jack_client_t
    std::vector<void*> ports; // jack_port_t, left and right of each drum
    std::vector<float*> portBuffers;
    std::unique_ptr<DrumBlockQueue> queue;

    std::atomic<bool> serverGone { false };
    std::atomic<int> periodFrames { 0 };
    double nextAttemptAt = 0.0;
    double unwantedSince = -1.0;

    JUCE_DECLARE_NON_COPYABLE (JackDrumOutputs)
};
} // namespace rombel

#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace rombel
{
class StuckDeviceKeeper;

// Keeps the app's sound coming out, and says what it is doing.
//
// - It opens the device the musician chose (with none chosen, the system's
//   default output). A choice that cannot play (no JACK server, an unplugged
//   interface, a device that refuses) is kept, and the default output plays
//   meanwhile; the app goes back to the choice once it is there again.
// - An output that went away is reconnected as soon as it returns. A device
//   whose audio thread is stuck in a write to a vanished output is left alone
//   (it plays on by itself when the output returns; tearing it down would
//   kill its thread).
// - A choice made in the audio settings dialog becomes the musician's choice
//   only when it names a device that plays; an empty one is never kept.
// Message thread only.
class AudioConnection
{
public:
    enum class State
    {
        playing,      // the chosen device (or the default, with none chosen) plays
        fallback,     // the chosen device cannot play; the default output plays instead
        reconnecting, // the output went away; waiting for it (or another) to come back
        noOutput      // nothing can play: the musician has to choose a device
    };

    // How long the app waits before acting, in ms.
    struct Timing
    {
        double silentAfter = 1500.0;      // no block for this long: no audio runs
        double lostAfter = 5000.0;        // no block for this long: the device is lost
        double retryEvery = 2000.0;       // reopening, and looking for the chosen device
        double stuckPatience = 30000.0;   // a stuck device gets this long to come back by itself
        int mostStuckDevicesKept = 3;     // beyond this many, a stuck device is only waited for
    };

    AudioConnection (juce::AudioDeviceManager& deviceManager, StuckDeviceKeeper& stuckDevices,
                     int numOutputChannels, Timing timingToUse);
    AudioConnection (juce::AudioDeviceManager& deviceManager, StuckDeviceKeeper& stuckDevices, int numOutputChannels)
        : AudioConnection (deviceManager, stuckDevices, numOutputChannels, Timing {}) {}

    // Opens the musician's saved choice (null or unusable: the default output).
    void open (const juce::XmlElement* chosenSetup, double nowMs);

    // Every tick of the app's timer, with the count of audio blocks processed.
    void update (uint32_t blocksProcessed, double nowMs, bool dialogOpen);

    // The device manager announced a change: while the dialog is open, it is
    // the musician's doing.
    void deviceManagerChanged (bool dialogOpen);

    State getState() const noexcept { return state; }
    bool isAudioRunning() const noexcept { return audioRunning; }
    // What the status line says about the device; empty while all is as chosen.
    const juce::String& getStatusLine() const noexcept { return statusLine; }
    // The musician's choice, to be saved as the audio setup; null when none was made.
    std::unique_ptr<juce::XmlElement> getChosenSetup() const;

    // The status lines' own words: a device that played and went away, one
    // that has not played yet, and nothing to play on at all.
    static const juce::String reconnectingLine, waitingLine, noOutputLine;

private:
    void connect (double nowMs);
    bool openChosen();
    bool openDefault();
    bool isChosenListed();
    bool outputsGone (juce::AudioIODevice& device, double nowMs);
    juce::String describeMissingChoice();
    void refreshDeviceLists();
    juce::AudioIODeviceType* findType (const juce::String& name) const;
    void showState (bool dialogOpen);
    void setState (State newState, const juce::String& line);

    juce::AudioDeviceManager& manager;
    StuckDeviceKeeper& keeper;
    const int numOutputs;
    const Timing timing;

    std::unique_ptr<juce::XmlElement> chosen;
    State state = State::noOutput;
    juce::String statusLine, fallbackLine;
    juce::String fallbackKey;  // the default output's type and name, while it plays in place of the choice
    juce::String ownSetupText; // the manager's setup as this class left it
    bool audioRunning = false;
    bool playedSinceOpen = false;
    bool onFallback = false;
    bool everPlayed = false;      // some device played since the app started
    bool musicianClosed = false;  // the dialog's choice names no device

    uint32_t lastBlocks = 0;
    double lastRate = 0.0;
    double lastBlockAt = 0.0, nextAttemptAt = 0.0, stuckSince = -1.0;
    double nextListCheckAt = 0.0, nextDialogScanAt = 0.0;
    bool outputListed = true;

    JUCE_DECLARE_NON_COPYABLE (AudioConnection)
};
} // namespace rombel

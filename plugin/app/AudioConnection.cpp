#include "AudioConnection.h"

#include "GuardedAudioDevices.h"

namespace rombel
{
namespace
{
juce::String outputNameOf (const juce::XmlElement& setup)
{
    return setup.getStringAttribute ("audioDeviceName", setup.getStringAttribute ("audioOutputDeviceName"));
}

// What identifies a device in a setup: its type and its output.
juce::String deviceKeyOf (const juce::XmlElement& setup)
{
    return setup.getStringAttribute ("deviceType") + "|" + outputNameOf (setup);
}

juce::String deviceKeyOf (juce::AudioIODevice& device)
{
    const auto* guarded = dynamic_cast<GuardedDevice*> (&device);
    return device.getTypeName() + "|" + (guarded != nullptr ? guarded->outputName : device.getName());
}

// A device's name as the status line shows it: without the system's
// parenthesis ("Default ALSA Output (currently PipeWire Media Server)") and
// never so long that the line would not fit.
juce::String shortName (const juce::String& name)
{
    auto s = name.upToFirstOccurrenceOf (" (", false, false).trim();

    if (s.isEmpty())
        s = name.trim();

    return s.length() > 28 ? s.substring (0, 26).trimEnd() + "..." : s;
}

// PipeWire's own socket: its JACK library (pw-jack) would give the app JACK.
bool pipeWireRuns()
{
    for (const auto* variable : { "PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR" })
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable (variable, {});

        if (folder.isNotEmpty() && juce::File (folder).getChildFile ("pipewire-0").exists())
            return true;
    }

    return false;
}

// Whether the JACK library in this process is PipeWire's (pw-jack): then an
// empty JACK graph means that PipeWire has no output, not that JACK is missing.
bool onPipeWireJack()
{
    return juce::File ("/proc/self/maps").loadFileAsString().contains ("pipewire-0.3/jack/libjack");
}

juce::StringArray allNamesOf (juce::AudioIODeviceType& type)
{
    auto names = type.getDeviceNames (false);
    names.addArray (type.getDeviceNames (true));
    return names;
}
} // namespace

const juce::String AudioConnection::reconnectingLine = "Audio output lost, reconnecting...";
const juce::String AudioConnection::waitingLine = "Waiting for the audio output...";
const juce::String AudioConnection::noOutputLine = "No sound: choose an audio device in Options > Audio/MIDI Settings...";

AudioConnection::AudioConnection (juce::AudioDeviceManager& m, StuckDeviceKeeper& k, int numOutputChannels, Timing t)
    : manager (m), keeper (k), numOutputs (numOutputChannels), timing (t)
{
}

std::unique_ptr<juce::XmlElement> AudioConnection::getChosenSetup() const
{
    return chosen != nullptr ? std::make_unique<juce::XmlElement> (*chosen) : nullptr;
}

void AudioConnection::open (const juce::XmlElement* chosenSetup, double nowMs)
{
    // A setup naming no output plays nothing: as good as no choice.
    const bool usable = chosenSetup != nullptr && chosenSetup->hasTagName ("DEVICESETUP")
                     && outputNameOf (*chosenSetup).isNotEmpty();
    chosen = usable ? std::make_unique<juce::XmlElement> (*chosenSetup) : nullptr;
    connect (nowMs);
}

//==============================================================================
void AudioConnection::update (uint32_t blocksProcessed, double nowMs, bool dialogOpen)
{
    auto* device = manager.getCurrentAudioDevice();

    if (blocksProcessed != lastBlocks)
    {
        lastBlocks = blocksProcessed;
        lastBlockAt = nowMs;
        playedSinceOpen = true;
        everPlayed = true;

        // The manager's copy: asking the device could call into its driver.
        if (device != nullptr)
            lastRate = manager.getAudioDeviceSetup().sampleRate;
    }

    if (dialogOpen && nowMs >= nextDialogScanAt)
    {
        nextDialogScanAt = nowMs + timing.retryEvery;
        refreshDeviceLists();
    }

    const bool devicePlays = device != nullptr && device->isPlaying();
    const bool gone = devicePlays && outputsGone (*device, nowMs);
    audioRunning = devicePlays && ! gone && nowMs - lastBlockAt < timing.silentAfter;
    const bool lost = ! devicePlays || gone || nowMs - lastBlockAt >= timing.lostAfter;

    if (! lost)
    {
        stuckSince = -1.0;

        // Back to the chosen device as soon as it is there again.
        if (onFallback && nowMs >= nextAttemptAt)
        {
            nextAttemptAt = nowMs + timing.retryEvery;

            if (isChosenListed())
                connect (nowMs);
        }
    }
    else if (! (musicianClosed && dialogOpen) && nowMs >= nextAttemptAt)
    {
        // A device stuck in a write to an output that went away plays on by
        // itself once the output returns; it is replaced only after a long
        // wait, and only while few stuck devices are kept.
        const auto* guarded = dynamic_cast<GuardedDevice*> (device);
        const bool stuck = guarded != nullptr && guarded->isStuck();

        if (! stuck)
            stuckSince = -1.0;
        else if (stuckSince < 0.0)
            stuckSince = nowMs;

        if (! stuck || (nowMs - stuckSince >= timing.stuckPatience && keeper.getNumKept() < timing.mostStuckDevicesKept))
        {
            musicianClosed = false;
            connect (nowMs);
        }
    }

    showState (dialogOpen);
}

void AudioConnection::showState (bool dialogOpen)
{
    auto* device = manager.getCurrentAudioDevice();

    if (audioRunning)
        setState (onFallback ? State::fallback : State::playing, onFallback ? fallbackLine : juce::String());
    else if (device == nullptr || (musicianClosed && dialogOpen))
        setState (everPlayed && ! musicianClosed ? State::reconnecting : State::noOutput,
                  everPlayed && ! musicianClosed ? reconnectingLine : noOutputLine);
    else
        setState (State::reconnecting, playedSinceOpen || everPlayed ? reconnectingLine : waitingLine);
}

void AudioConnection::setState (State newState, const juce::String& line)
{
    state = newState;
    statusLine = line;
}

//==============================================================================
void AudioConnection::connect (double nowMs)
{
    nextAttemptAt = nowMs + timing.retryEvery;
    lastBlockAt = nowMs;
    stuckSince = -1.0;
    playedSinceOpen = false;
    outputListed = true;
    nextListCheckAt = nowMs + timing.retryEvery;

    onFallback = false;
    fallbackLine.clear();

    if (! openChosen())
    {
        // Why the choice cannot play, told before another type is opened.
        const auto why = describeMissingChoice();

        if (chosen != nullptr && openDefault())
        {
            onFallback = true;
            fallbackKey = deviceKeyOf (*manager.getCurrentAudioDevice());
            fallbackLine = why + ", playing through " + shortName (manager.getCurrentAudioDevice()->getName());
        }
    }

    const auto setup = manager.createStateXml();
    ownSetupText = setup != nullptr ? setup->toString() : juce::String();
}

bool AudioConnection::openChosen()
{
    if (chosen == nullptr)
        return openDefault();

    auto* type = findType (chosen->getStringAttribute ("deviceType"));

    if (type == nullptr)
        return false;

    // Unlisted, the manager would open another device of the type instead.
    type->scanForDevices();

    if (! type->getDeviceNames (false).contains (outputNameOf (*chosen)))
        return false;

    manager.closeAudioDevice();
    const auto error = manager.initialise (0, numOutputs, chosen.get(), false);
    auto* device = manager.getCurrentAudioDevice();

    return error.isEmpty() && device != nullptr && device->isOpen()
        && deviceKeyOf (*device) == deviceKeyOf (*chosen);
}

bool AudioConnection::openDefault()
{
    auto* type = findType ("ALSA");

    for (auto* candidate : manager.getAvailableDeviceTypes())
        if (type == nullptr && ! candidate->getDeviceNames (false).isEmpty())
            type = candidate;

    if (type == nullptr)
        return false;

    type->scanForDevices();
    const auto names = type->getDeviceNames (false);

    if (names.isEmpty())
        return false;

    const auto name = names[juce::jlimit (0, names.size() - 1, type->getDefaultDeviceIndex (false))];

    // At the rate that played last, where the device has it: the engine (and
    // the loop playing in it) then carries on as it was. The chosen MIDI
    // inputs stay open.
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", type->getTypeName());
    setup.setAttribute ("audioOutputDeviceName", name);
    setup.setAttribute ("audioInputDeviceName", juce::String());

    if (lastRate > 0.0)
        setup.setAttribute ("audioDeviceRate", lastRate);

    if (chosen != nullptr)
        for (auto* input : chosen->getChildWithTagNameIterator ("MIDIINPUT"))
            setup.addChildElement (new juce::XmlElement (*input));

    manager.closeAudioDevice();
    const auto error = manager.initialise (0, numOutputs, &setup, false);
    auto* device = manager.getCurrentAudioDevice();

    return error.isEmpty() && device != nullptr && device->isOpen();
}

bool AudioConnection::isChosenListed()
{
    if (chosen == nullptr)
        return true;

    auto* type = findType (chosen->getStringAttribute ("deviceType"));

    if (type == nullptr)
        return false;

    type->scanForDevices();
    return type->getDeviceNames (false).contains (outputNameOf (*chosen));
}

// JACK keeps running when the client the app's ports were connected to goes
// away (a sound server's output removed): the ports are left unconnected.
// That counts as a lost output while the client is missing; ports the
// musician disconnected by hand from a client that is still there do not.
bool AudioConnection::outputsGone (juce::AudioIODevice& device, double nowMs)
{
    if (device.getTypeName() != "JACK" || ! device.getActiveOutputChannels().isZero())
    {
        outputListed = true;
        return false;
    }

    if (nowMs >= nextListCheckAt)
    {
        nextListCheckAt = nowMs + timing.retryEvery;

        if (auto* type = findType ("JACK"))
        {
            type->scanForDevices();
            const auto* guarded = dynamic_cast<GuardedDevice*> (&device);
            outputListed = type->getDeviceNames (false).contains (guarded != nullptr ? guarded->outputName : device.getName());
        }
    }

    return ! outputListed;
}

juce::String AudioConnection::describeMissingChoice()
{
    if (chosen == nullptr)
        return {};

    const auto typeName = chosen->getStringAttribute ("deviceType");
    const auto name = shortName (outputNameOf (*chosen));
    auto* type = findType (typeName);

    if (typeName == "JACK" && (type == nullptr || allNamesOf (*type).isEmpty()) && ! onPipeWireJack())
        return pipeWireRuns() ? "No JACK server (try pw-jack)" : "No JACK server";

    if (type != nullptr && type->getDeviceNames (false).contains (outputNameOf (*chosen)))
        return "\"" + name + "\" cannot play";

    return "\"" + name + "\" is missing";
}

void AudioConnection::deviceManagerChanged (bool dialogOpen)
{
    // Only the dialog speaks for the musician; the rest is this class's doing.
    if (! dialogOpen)
        return;

    const auto setup = manager.createStateXml();
    auto* device = manager.getCurrentAudioDevice();

    // Unchanged since this class opened the device: its own doing.
    if (setup == nullptr || setup->toString() == ownSetupText)
        return;

    if (outputNameOf (*setup).isEmpty())
    {
        // "<< none >>", or a type without devices: not a choice to keep.
        musicianClosed = device == nullptr;
        return;
    }

    musicianClosed = false;

    // A device that did not open is not the musician's new choice either.
    if (device == nullptr || ! device->isOpen() || deviceKeyOf (*device) != deviceKeyOf (*setup))
        return;

    const bool sameAsChosen = chosen != nullptr && deviceKeyOf (*chosen) == deviceKeyOf (*setup);

    ownSetupText = setup->toString();

    // On the default output in place of the chosen device, the dialog changed
    // something else than the device (MIDI inputs): that belongs to the
    // choice, and the chosen device stays chosen.
    if (onFallback && ! sameAsChosen && deviceKeyOf (*device) == fallbackKey)
    {
        chosen->deleteAllChildElementsWithTagName ("MIDIINPUT");

        for (auto* input : setup->getChildWithTagNameIterator ("MIDIINPUT"))
            chosen->addChildElement (new juce::XmlElement (*input));

        return;
    }

    chosen = std::make_unique<juce::XmlElement> (*setup);
    onFallback = false;
    fallbackLine.clear();
}

//==============================================================================
void AudioConnection::refreshDeviceLists()
{
    bool changed = false;

    for (auto* type : manager.getAvailableDeviceTypes())
    {
        const auto before = allNamesOf (*type);
        type->scanForDevices();
        changed = changed || allNamesOf (*type) != before;
    }

    // The dialog redraws its lists on the manager's change message.
    if (changed)
        manager.sendChangeMessage();
}

juce::AudioIODeviceType* AudioConnection::findType (const juce::String& name) const
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == name)
            return type;

    return nullptr;
}
} // namespace rombel

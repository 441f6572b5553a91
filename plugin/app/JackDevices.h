#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

class DrumPortTap;

// The app's JACK devices. They behave as the framework's own JACK type does
// (the same device names, the same ports "in_1".. and "out_1".. connected to
// the chosen clients, channels active while their ports are connected, libjack
// loaded at run time so that the app starts without it), and the one client
// also registers an output pair for each drum, "KICK L" and "KICK R" to
// "RIDE L" and "RIDE R": the drums alone, before the master drive and volume,
// lent to the processor through a DrumPortTap each cycle. A musician routes
// them in the JACK graph as they would a plug-in's drum outputs in a DAW.
// They stay unconnected until someone connects them, and cost nothing then.

namespace rombel
{
class JackDeviceType final : public juce::AudioIODeviceType
{
public:
    // clientName: the name the app's client asks the server for. tap may be
    // null (no drum outputs are written then; the ports stay silent).
    JackDeviceType (juce::String clientName, DrumPortTap* tap);
    ~JackDeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    // The names of the drum ports, in the order the tap holds them.
    static juce::StringArray drumPortNames();

private:
    const juce::String clientName;
    DrumPortTap* const tap;
    juce::StringArray inputNames, outputNames;

    JUCE_DECLARE_NON_COPYABLE (JackDeviceType)
};
} // namespace rombel

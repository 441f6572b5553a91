// One autosave of the desktop app, as its message thread does it a second
// after the musician's last change: the processor's state taken, encoded into
// the settings and the file written through a temporary file beside it
// (flushed to the disk) and renamed over the old one. Wall time, since the
// window waits for the disk too.
#include "SettingsFile.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
// A loop of `events` hits spread over the two bars, as a pattern blob (the
// engine's own format, version 2) restored into a running processor.
void fillLoop (RombelProcessor& processor, int events)
{
    juce::MemoryOutputStream blob;
    blob.write ("VLRM", 4);
    blob.writeShort (2);
    blob.writeShort (120);
    blob.writeByte (3);
    blob.writeShort ((short) events);

    for (int i = 0; i < events; ++i)
    {
        blob.writeShort ((short) ((i * 7) % 768));
        blob.writeByte ((char) ((i * 7) / 768 % 10));
        blob.writeByte ((char) (1 + i % 127));
    }

    juce::ValueTree state ("Rombel");
    state.setProperty ("pattern", juce::Base64::toBase64 (blob.getData(), blob.getDataSize()), nullptr);
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml(), data);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    processor.prepareToPlay (48000.0, 512);
    processor.setStateInformation (data.getData(), (int) data.getSize());
    processor.processBlock (buffer, midi);
}

void BM_AutosaveSettings (benchmark::State& state)
{
    RombelProcessor processor;
    fillLoop (processor, (int) state.range (0));

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("rombel-settings-bench-" + juce::String (juce::Time::currentTimeMillis()));
    folder.createDirectory();

    juce::PropertiesFile::Options options;
    options.applicationName = "velmora Rombel";
    options.filenameSuffix = ".settings";
    options.millisecondsBeforeSaving = -1;

    {
        juce::PropertiesFile settings (folder.getChildFile ("velmora Rombel.settings"), options);
        settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\""
                                         " audioInputDeviceName=\"\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>");

        for (auto _ : state)
        {
            juce::MemoryBlock data;
            processor.getStateInformation (data);
            settings.setValue ("filterState", data.toBase64Encoding());

            if (! rombel::saveSettingsAtomically (settings))
                state.SkipWithError ("the settings file could not be written");
        }

        state.counters["file bytes"] = (double) settings.getFile().getSize();
    }

    folder.deleteRecursively();
}

BENCHMARK (BM_AutosaveSettings)->Arg (16)->Arg (4096)->UseRealTime()->Unit (benchmark::kMillisecond);
} // namespace

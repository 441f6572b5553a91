// One full frame of the editor, as its 25 ms timer asks for 40 times a second:
// the editor painted into a 960 x 640 image while a programmed loop plays.
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
void pushStep (RombelProcessor& processor, int instrument, int step)
{
    processor.pushMessage (RombelProcessor::Message::toggleStep (instrument, step));
}

void renderSamples (RombelProcessor& processor, int samples)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (; samples > 0; samples -= 512)
        processor.processBlock (buffer, midi);
}

struct PlayingLoop
{
    PlayingLoop()
    {
        processor.prepareToPlay (48000.0, 512);

        for (int step = 0; step < 32; step += 2)
            pushStep (processor, 2, step);

        for (int step : { 0, 6, 8, 16, 22, 24 })
            pushStep (processor, 0, step);

        for (int step : { 4, 12, 20, 28 })
            pushStep (processor, 1, step);

        processor.pushMessage (RombelProcessor::Message::togglePlay());
        renderSamples (processor, 60000);

        editor = std::make_unique<RombelEditor> (processor);
    }

    ~PlayingLoop() { processor.editorBeingDeleted (editor.get()); }

    RombelProcessor processor;
    std::unique_ptr<RombelEditor> editor;
};

void BM_EditorPaint (benchmark::State& state)
{
    PlayingLoop loop;
    juce::Image image (juce::Image::ARGB, 960, 640, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        loop.editor->paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (480, 320));
    }
}
BENCHMARK (BM_EditorPaint)->Unit (benchmark::kMicrosecond);

// The same frame with the volume slider, the way the window draws it.
void BM_EditorPaintWithSlider (benchmark::State& state)
{
    PlayingLoop loop;
    juce::Image image (juce::Image::ARGB, 960, 640, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        loop.editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (480, 320));
    }
}
BENCHMARK (BM_EditorPaintWithSlider)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

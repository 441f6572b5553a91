// What the editor's window costs to keep up to date while a programmed loop
// plays. Every 25 ms the editor's timer ticks: it reads the snapshot and the
// parts whose view changed ask for a repaint, which the window then paints
// (here as the Linux window does, into an image, without a display). Measured:
// - a playing tick: the tick and the repaint of what changed (the loop bar,
//   the meter, the playhead's columns and the pads that flash), 25 ms of audio
//   apart;
// - an idle tick, loop stopped: nothing changes, nothing is painted;
// - a full paint of the 960 x 640 window, which every tick used to cost.
// Each at desktop scales 1, 1.5 and 2 (the argument, in percent).
#include "EditorProbe.h"
#include "Messages.h"
#include "TestWindow.h"

#include <benchmark/benchmark.h>

namespace
{
using rombel_test::Message;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double tickMs = 25.0;
constexpr int samplesPerTick = (int) (sampleRate * tickMs / 1000.0);

double nowMs = 0.0;
double benchClock() { return nowMs; }

void renderSamples (RombelProcessor& processor, int samples)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    while (samples > 0)
    {
        const int n = juce::jmin (samples, blockSize);
        buffer.setSize (2, n, false, false, true);
        processor.processBlock (buffer, midi);
        samples -= n;
    }
}

// A 12-hit loop (kicks, snares, open hats) in an editor shown in a window.
struct EditorOnScreen
{
    EditorOnScreen (bool playing, float scale)
    {
        processor.prepareToPlay (sampleRate, blockSize);

        for (int step = 0; step < RB_STEP_COUNT; step += 8)
        {
            processor.pushMessage (Message::toggleStep (RB_KICK, step));
            processor.pushMessage (Message::toggleStep (RB_SNARE, step + 4));
            processor.pushMessage (Message::toggleStep (RB_OP_HAT, step + 2));
        }

        if (playing)
            processor.pushMessage (Message::togglePlay());

        renderSamples (processor, samplesPerTick);

        editor = std::make_unique<RombelEditor> (processor);
        RombelEditorProbe::useClock (*editor, &benchClock);
        window = std::make_unique<rombel_test::TestWindow> (*editor, scale);
    }

    ~EditorOnScreen()
    {
        window.reset();
        processor.editorBeingDeleted (editor.get());
    }

    // 25 ms of audio, then the timer's tick and the repaint it asks for.
    void nextTick (benchmark::State& state)
    {
        state.PauseTiming();
        renderSamples (processor, samplesPerTick);
        nowMs += tickMs;
        state.ResumeTiming();

        RombelEditorProbe::tick (*editor);
        const auto& area = window->pendingArea();

        for (const auto& r : area)
            repaintedPixels += (double) r.getWidth() * r.getHeight();

        window->present();
    }

    RombelProcessor processor;
    std::unique_ptr<RombelEditor> editor;
    std::unique_ptr<rombel_test::TestWindow> window;
    double repaintedPixels = 0.0;
};

float scaleOf (const benchmark::State& state)
{
    return (float) state.range (0) / 100.0f;
}

// The share of the window's physical pixels repainted per tick.
void reportRepaintedShare (benchmark::State& state, const EditorOnScreen& screen)
{
    const double windowPixels = 960.0 * 640.0 * scaleOf (state) * scaleOf (state);
    state.counters["repainted"] = benchmark::Counter (screen.repaintedPixels / windowPixels,
                                                      benchmark::Counter::kAvgIterations);
}

void BM_EditorPlayingTick (benchmark::State& state)
{
    EditorOnScreen screen (true, scaleOf (state));

    for (auto _ : state)
        screen.nextTick (state);

    reportRepaintedShare (state, screen);
}
BENCHMARK (BM_EditorPlayingTick)->Unit (benchmark::kMicrosecond)->Arg (100)->Arg (150)->Arg (200);

void BM_EditorIdleTick (benchmark::State& state)
{
    EditorOnScreen screen (false, scaleOf (state));

    for (auto _ : state)
        screen.nextTick (state);

    reportRepaintedShare (state, screen);
}
BENCHMARK (BM_EditorIdleTick)->Unit (benchmark::kMicrosecond)->Arg (100);

void BM_EditorFullPaint (benchmark::State& state)
{
    EditorOnScreen screen (true, scaleOf (state));

    for (auto _ : state)
    {
        screen.window->exposeAll();
        screen.window->present();
        benchmark::DoNotOptimize (screen.window->getScreen().getPixelAt (480, 320));
    }
}
BENCHMARK (BM_EditorFullPaint)->Unit (benchmark::kMicrosecond)->Arg (100)->Arg (150)->Arg (200);
} // namespace

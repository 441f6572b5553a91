// Engine costs: creation per sample rate, rendering under the heaviest loads
// (all 32 voices busy, a full 4096-event loop playing), the same with every
// drum tuned, shortened and panned and with all ten stems, a retuned drum's
// first hit, the event-store edits on a full store, and a full pattern save
// and load.
//
// Render cases report x_realtime: seconds of audio produced per second of CPU
// time. 100 means one core renders a 48 kHz stream 100 times faster than it
// plays.
#include "EngineHandle.h"
#include "rb_engine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <memory>
#include <vector>

namespace {

constexpr double benchRate = 48000.0;
constexpr int block = 512;
constexpr int crash = 8;

using rombel_test::EnginePtr;

// `events` records spread over the whole loop (instrument by instrument, every
// tick), written in tick order as a saved pattern would be.
std::vector<uint8_t> patternBlob(int tempo, int flags, int events, int skipInstrument = -1) {
    std::vector<std::pair<int, int>> evs;
    for (int inst = 0; inst < 10; ++inst)
        for (int tick = 0; tick < 768 && static_cast<int>(evs.size()) < events; ++tick)
            if (inst != skipInstrument) evs.emplace_back(tick, inst);
    std::stable_sort(evs.begin(), evs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const int n = static_cast<int>(evs.size());
    std::vector<uint8_t> b = {'V', 'L', 'R', 'M', 2, 0, static_cast<uint8_t>(tempo), static_cast<uint8_t>(tempo >> 8),
                              static_cast<uint8_t>(flags), static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    for (const auto& [tick, inst] : evs) {
        b.push_back(static_cast<uint8_t>(tick));
        b.push_back(static_cast<uint8_t>(tick >> 8));
        b.push_back(static_cast<uint8_t>(inst));
        b.push_back(static_cast<uint8_t>(40 + (tick * 7 + inst) % 88));
    }
    return b;
}

void setRealtimeCounter(benchmark::State& state, int64_t frames) {
    state.SetItemsProcessed(frames);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / benchRate, benchmark::Counter::kIsRate);
}

void BM_Create(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    for (auto _ : state) {
        rb_engine* e = rb_create(rate);
        benchmark::DoNotOptimize(e);
        rb_destroy(e);
    }
}
BENCHMARK(BM_Create)->Arg(44100)->Arg(48000)->Arg(384000)->Unit(benchmark::kMillisecond);

// One crash retriggered per block keeps every slot busy: each new voice
// steals the oldest, and no voice lives long enough to end on its own.
void BM_RenderAllVoicesBusy(benchmark::State& state) {
    EnginePtr e(rb_create(benchRate));
    std::vector<float> left(block), right(block);
    for (int i = 0; i < 32; ++i) rb_hit(e.get(), crash, 100);
    for (int i = 0; i < 64; ++i) {  // reach the steady state before timing
        rb_hit(e.get(), crash, 100);
        rb_render(e.get(), left.data(), right.data(), block);
    }
    int64_t frames = 0;
    for (auto _ : state) {
        rb_hit(e.get(), crash, 100);
        rb_render(e.get(), left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
        frames += block;
    }
    setRealtimeCounter(state, frames);
}
BENCHMARK(BM_RenderAllVoicesBusy);

// Every drum tuned, shortened, turned down and panned.
void shapeEveryDrum(rb_engine* e) {
    for (int i = 0; i < 10; ++i) {
        rb_set_kit(e, i, RB_KIT_TUNE, 3.3f);
        rb_set_kit(e, i, RB_KIT_DECAY, 70.0f);
        rb_set_kit(e, i, RB_KIT_LEVEL, -3.0f);
        rb_set_kit(e, i, RB_KIT_PAN, -0.4f);
    }
}

// As BM_RenderAllVoicesBusy with the kit shaped: voices read the crash's
// prepared copy, and the two channels are summed apart.
void BM_RenderAllVoicesBusyShapedKit(benchmark::State& state) {
    EnginePtr e(rb_create(benchRate));
    shapeEveryDrum(e.get());
    std::vector<float> left(block), right(block);
    for (int i = 0; i < 32; ++i) rb_hit(e.get(), crash, 100);
    for (int i = 0; i < 64; ++i) {
        rb_hit(e.get(), crash, 100);
        rb_render(e.get(), left.data(), right.data(), block);
    }
    int64_t frames = 0;
    for (auto _ : state) {
        rb_hit(e.get(), crash, 100);
        rb_render(e.get(), left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
        frames += block;
    }
    setRealtimeCounter(state, frames);
}
BENCHMARK(BM_RenderAllVoicesBusyShapedKit);

// The same with all ten stereo stems written too.
void BM_RenderAllVoicesBusyShapedKitStems(benchmark::State& state) {
    EnginePtr e(rb_create(benchRate));
    shapeEveryDrum(e.get());
    std::vector<float> left(block), right(block);
    std::vector<std::vector<float>> stemBuffers(2 * RB_INSTRUMENT_COUNT, std::vector<float>(block));
    float* stems[2 * RB_INSTRUMENT_COUNT];
    for (int i = 0; i < 2 * RB_INSTRUMENT_COUNT; ++i) stems[i] = stemBuffers[static_cast<size_t>(i)].data();
    for (int i = 0; i < 32; ++i) rb_hit(e.get(), crash, 100);
    for (int i = 0; i < 64; ++i) {
        rb_hit(e.get(), crash, 100);
        rb_render_stems(e.get(), left.data(), right.data(), stems, block);
    }
    int64_t frames = 0;
    for (auto _ : state) {
        rb_hit(e.get(), crash, 100);
        rb_render_stems(e.get(), left.data(), right.data(), stems, block);
        benchmark::DoNotOptimize(left.data());
        frames += block;
    }
    setRealtimeCounter(state, frames);
}
BENCHMARK(BM_RenderAllVoicesBusyShapedKitStems);

// The block after a drum is retuned: the hit takes a copy no voice reads,
// makes its resampling table and prepares the samples the block plays. Range:
// the drum; 8 (the crash) at +12 semitones is the widest kernel, the longest
// sound at -12 the most samples, and a retuned hit prepares no more than it
// plays, whatever the drum's length.
void BM_FirstBlockAfterRetune(benchmark::State& state) {
    const int drum = static_cast<int>(state.range(0));
    const float tune = static_cast<float>(state.range(1));
    EnginePtr e(rb_create(benchRate));
    std::vector<float> left(4 * block), right(4 * block);
    int n = 0;
    for (auto _ : state) {
        // A tune neither copy holds: each time a little further in from the limit.
        const float inward = static_cast<float>(n++ % 100) * 0.001f;
        const float semitones = tune > 0.0f ? tune - inward : tune + inward;
        rb_set_kit(e.get(), drum, RB_KIT_TUNE, semitones);
        rb_hit(e.get(), drum, 100);
        rb_render(e.get(), left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
        state.PauseTiming();
        for (int i = 0; i < 40; ++i) rb_render(e.get(), left.data(), right.data(), 4 * block);  // let the voice end
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstBlockAfterRetune)->Args({8, 12})->Args({8, -12})->Args({2, 12})->Unit(benchmark::kMicrosecond);

// A full loop at the top tempo with the metronome on: dispatch work on top of
// a pool that the dense pattern keeps full; swung and humanized, where each
// event plays is worked out as the clock reaches it.
void renderFullLoop(benchmark::State& state, float swing, float humanize) {
    EnginePtr e(rb_create(benchRate));
    const auto blob = patternBlob(240, 3, 4096);
    rb_load(e.get(), blob.data(), blob.size());
    rb_set_swing(e.get(), swing);
    rb_set_humanize(e.get(), humanize);
    rb_toggle_play(e.get());
    std::vector<float> left(block), right(block);
    int64_t frames = 0;
    for (auto _ : state) {
        rb_render(e.get(), left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
        frames += block;
    }
    setRealtimeCounter(state, frames);
    state.counters["events"] = rb_event_count(e.get());
}

void BM_RenderFullLoop(benchmark::State& state) { renderFullLoop(state, RB_SWING_DEFAULT, RB_HUMANIZE_DEFAULT); }
BENCHMARK(BM_RenderFullLoop);

// Swung to 66.7 % and humanized at 50 %.
void BM_RenderFullLoopGroove(benchmark::State& state) { renderFullLoop(state, 66.7f, 50.0f); }
BENCHMARK(BM_RenderFullLoopGroove);

// Switching at once between two full patterns (4096 events each) while
// playing, the most a switch or a song's chain step ever moves: compare with
// the time of one ordinary block of BM_RenderFullLoop.
void BM_SwitchFullPatterns(benchmark::State& state) {
    EnginePtr e(rb_create(benchRate));
    const auto blob = patternBlob(240, 3, 4096);
    for (int pattern : {1, 0}) {
        rb_select_pattern(e.get(), pattern, 1);
        rb_load(e.get(), blob.data(), blob.size());
    }
    rb_toggle_play(e.get());
    std::vector<float> left(block), right(block);
    rb_render(e.get(), left.data(), right.data(), block);
    int pattern = 0;
    for (auto _ : state) {
        pattern ^= 1;
        rb_select_pattern(e.get(), pattern, 1);
        benchmark::DoNotOptimize(rb_event_count(e.get()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwitchFullPatterns);

// A recorded hit on a full store: it sounds, the duplicate check scans all
// 4096 events, and the store refuses it.
void BM_HitFullStore(benchmark::State& state) {
    EnginePtr e(rb_create(benchRate));
    const auto blob = patternBlob(120, 3, 4096);
    rb_load(e.get(), blob.data(), blob.size());
    rb_toggle_record(e.get());
    std::vector<float> out(64);
    rb_render(e.get(), out.data(), nullptr, 64);
    int inst = 0;
    for (auto _ : state) {
        rb_hit(e.get(), inst, 100);
        inst = inst == 9 ? 0 : inst + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HitFullStore);

// Switching one cell on and off at tick 0 of a store holding 4095 events:
// every insertion and removal shifts the whole store.
void BM_ToggleStepFullStore(benchmark::State& state) {
    EnginePtr e(rb_create(benchRate));
    const auto blob = patternBlob(120, 3, 4095, 9);
    rb_load(e.get(), blob.data(), blob.size());
    rb_toggle_play(e.get());  // no audition while playing
    for (auto _ : state) {
        rb_toggle_step(e.get(), 9, 0);
        rb_toggle_step(e.get(), 9, 0);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["events"] = rb_event_count(e.get());
}
BENCHMARK(BM_ToggleStepFullStore);

void BM_SaveLoadFullPattern(benchmark::State& state) {
    EnginePtr e(rb_create(benchRate));
    const auto blob = patternBlob(120, 3, 4096);
    rb_load(e.get(), blob.data(), blob.size());
    std::vector<uint8_t> buf(RB_PATTERN_MAX_BYTES);
    for (auto _ : state) {
        const size_t n = rb_save(e.get(), buf.data(), buf.size());
        benchmark::DoNotOptimize(rb_load(e.get(), buf.data(), n));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buf.size()));
    state.counters["events"] = rb_event_count(e.get());
}
BENCHMARK(BM_SaveLoadFullPattern);

}  // namespace

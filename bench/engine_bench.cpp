// Engine costs: creation per sample rate, rendering under the heaviest loads
// (all 32 voices busy, a full 4096-event loop playing), the event-store edits
// on a full store, and a full pattern save and load.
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

// A full loop at the top tempo with the metronome on: dispatch work on top of
// a pool that the dense pattern keeps full.
void BM_RenderFullLoop(benchmark::State& state) {
    EnginePtr e(rb_create(benchRate));
    const auto blob = patternBlob(240, 3, 4096);
    rb_load(e.get(), blob.data(), blob.size());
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
BENCHMARK(BM_RenderFullLoop);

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

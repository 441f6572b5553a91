// Any sequence of calls, with any arguments (extremes and NaN included), on an
// engine at a rate taken from the input. After every call the record's
// invariants must hold, rendered samples must be finite and within the volume,
// and the engine must agree with a plain sample-by-sample model of its rules:
// the same state, the same saved bytes, and every sample within 2e-5.
#include "fuzz_support.h"
#include "reference_model.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <limits>
#include <vector>

using namespace rbfuzz;

namespace {

// Each render request asks for -3 to maxFrames frames, so the static sample buffers in
// renderChecked hold one whole request.
constexpr int maxFrames = 6000;

// Selector values 2 and 3 both give an in-range argument, so half the picks land in lo..hi. The
// other half give a listed boundary value or any int at all.
int anyInt(FuzzedDataProvider& in, int lo, int hi) {
    static const int extremes[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, 127, 128, 255, 256, 767, 768, INT_MAX - 1, INT_MAX};
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return in.PickValueInArray(extremes);
        case 1: return in.ConsumeIntegral<int>();
        default: return in.ConsumeIntegralInRange<int>(lo, hi);
    }
}

// Five selector values. 0 picks a listed extreme. 1 reinterprets 64 input bits, which can give
// NaN, infinities or subnormals. 2 gives eighths from -8.0 to 8.0. 3 and 4 give a uniform value in
// [lo, hi].
double anyDouble(FuzzedDataProvider& in, double lo, double hi) {
    static const double extremes[] = {std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, 4.9e-324, -4.9e-324, 0.0, -0.0,
                                      -1e-18, 1e17, -1e17, 1e300, 7.999999999999999, 8.0, -8.0};
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: return in.PickValueInArray(extremes);
        case 1: {
            const uint64_t bits = in.ConsumeIntegral<uint64_t>();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        // Once the model multiplies a ppq by 96, one eighth is 12 ticks, e.g. 3/8 becomes tick 36.
        case 2: return in.ConsumeIntegralInRange<int>(-64, 64) / 8.0;  // on and near beats
        default: return lo + (hi - lo) * in.ConsumeProbability<double>();
    }
}

// The default range of -0.5 to 2.0 straddles both ends of the model's 0..1.5 volume clamp. The
// listed 1.5000001f and 1.4999999f sit one float either side of the upper end.
float anyFloat(FuzzedDataProvider& in) {
    static const float extremes[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), FLT_MAX, -FLT_MAX, FLT_MIN, -0.0f,
                                     0.0f, 1.5f, 1.5000001f, 1.4999999f};
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: return in.PickValueInArray(extremes);
        case 1: {
            const uint32_t bits = in.ConsumeIntegral<uint32_t>();
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        default: return -0.5f + 2.5f * in.ConsumeProbability<float>();
    }
}

// One model is shared by every input. It is reset at the start of each input, right after its
// engine is.
Model model;

// The model renders first into `expected`. The engine then renders as mono (no right channel),
// into one buffer passed as both channels, or into two buffers that must match bit for bit. The
// volume and meter are read before the engine's call because that call changes the meter.
void renderChecked(rb_engine* e, FuzzedDataProvider& in, int frames) {
    static float a[maxFrames], b[maxFrames], expected[maxFrames];
    const float volume = e->volume;
    const float levelBefore = e->level;
    model.render(expected, frames);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            rb_render(e, a, nullptr, frames);
            break;
        case 1:
            rb_render(e, a, a, frames);
            break;
        default:
            rb_render(e, a, b, frames);
            if (frames > 0) RB_REQUIRE(std::memcmp(a, b, sizeof(float) * static_cast<size_t>(frames)) == 0);
    }
    // Counts of zero or below are skipped here. compareSamples loops zero times on them.
    if (frames > 0) checkSamples(a, frames, volume);
    compareSamples(a, expected, frames);
    // The meter jumps between following a peak and decaying, so outputs that
    // differ in the last bits (another tanh) can leave it up to level x
    // (1 - decay) apart. It is held to its rule on the engine's own output
    // instead, and the model takes the result over.
    if (frames > 0) {
        // Exact equality is required: meterAfter applies the model's meter formula to the engine's
        // own samples.
        RB_REQUIRE(e->level == meterAfter(levelBefore, a, frames, e->sample_rate));
        model.level = e->level;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // There is one pooled engine per rate, created once and restored with fresh() for each input.
    static PooledEngine pools[] = {PooledEngine(8000.0), PooledEngine(44100.0), PooledEngine(48000.0),
                                   PooledEngine(96000.0)};
    static PooledEngine scratch(8000.0);
    // The 16395 bytes are 11 header bytes plus 4 per event for 4096 events. The 64 extra bytes let
    // case 13 hand rb_load a blob longer than that.
    static uint8_t blob[16395 + 64];
    FuzzedDataProvider in(data, size);
    // The first bytes consumed pick the rate. Everything after that is the call sequence.
    PooledEngine& pool = pools[in.ConsumeIntegralInRange<int>(0, 3)];
    rb_engine* e = pool.fresh();
    if (in.ConsumeBool()) e->use_avx = 0;  // the portable mixing kernel, as on machines without AVX
    // Must follow fresh(): reset copies the engine's rate and sound buffer pointers.
    model.reset(e);
    checkInvariants(e);
    // Checks that the model's default fields match a freshly restored engine before any call.
    compareWithModel(e, model);

    // Both render cases clamp their frame count to this budget. Once it reaches 0 they render 0
    // frames.
    long framesLeft = 200000;  // keeps one input quick
    while (in.remaining_bytes() > 0) {
        // Snapshots taken before every call, so each case can check what that one call may change.
        const uint32_t revision = e->revision;
        const int events = e->event_count;
        // Selector value 15 falls to the default case.
        switch (in.ConsumeIntegralInRange<int>(0, 15)) {
            case 0: {
                const int inst = anyInt(in, -2, 12);
                const int velocity = anyInt(in, -5, 300);
                rb_hit(e, inst, velocity);
                model.hit(inst, velocity);
                RB_REQUIRE(e->event_count - events <= 1);
                // The model's insert bumps the revision only when it stores an event. That needs
                // an armed recording and an instrument in 0..9.
                if (!(e->recording && inst >= 0 && inst < 10)) RB_REQUIRE(e->revision == revision);
                break;
            }
            case 1:
                rb_toggle_play(e);
                model.togglePlay();
                break;
            case 2:
                rb_toggle_record(e);
                model.toggleRecord();
                // Arming and disarming both bump the revision by exactly one.
                RB_REQUIRE(e->revision == revision + 1);
                break;
            case 3:
                rb_clear(e);
                model.clear();
                // clear disarms recording but leaves the transport as it was.
                RB_REQUIRE(e->event_count == 0 && e->recording == 0);
                break;
            case 4: {
                // Any nonzero int counts as playing in the model.
                const int playing = anyInt(in, 0, 1);
                const double ppq = anyDouble(in, -100.0, 1000.0);
                const double bpm = anyDouble(in, -10.0, 500.0);
                rb_host_sync(e, playing, ppq, bpm);
                model.hostSync(playing, ppq, bpm);
                break;
            }
            case 5: {
                const int bpm = anyInt(in, 0, 300);
                rb_set_bpm(e, bpm);
                model.setBpm(bpm);
                break;
            }
            case 6: {
                const int on = anyInt(in, 0, 1);
                rb_set_metronome(e, on);
                model.setFlag(model.metronome, on);
                break;
            }
            case 7: {
                const int on = anyInt(in, 0, 1);
                rb_set_quantize(e, on);
                model.setFlag(model.quantize, on);
                break;
            }
            case 8: {
                const float before = e->volume;
                const float v = anyFloat(in);
                rb_set_volume(e, v);
                model.setVolume(v);
                // `v != v` holds only for NaN, which must leave the volume untouched. No volume
                // change ever moves the revision.
                if (v != v) RB_REQUIRE(e->volume == before);
                RB_REQUIRE(e->revision == revision);
                break;
            }
            case 9: {
                const int inst = anyInt(in, -1, 10), step = anyInt(in, -1, 32);
                rb_toggle_step(e, inst, step);
                model.toggleStep(inst, step);
                break;
            }
            case 10:
            case 11: {
                // Negative counts are passed on as they are. Only positive counts use up the
                // budget.
                int frames = in.ConsumeIntegralInRange<int>(-3, maxFrames);
                if (frames > framesLeft) frames = static_cast<int>(framesLeft);
                framesLeft -= frames > 0 ? frames : 0;
                renderChecked(e, in, frames);
                // Rendering never records, so neither the loop nor the revision may move.
                RB_REQUIRE(e->revision == revision && e->event_count == events);
                break;
            }
            case 12: {
                // Size query, a short buffer, then the full save.
                const size_t need = rb_save(e, nullptr, 0);
                // The sentinel detects a write. A capacity one byte short must return the needed
                // size and leave the buffer as it was.
                blob[0] = 0x5A;
                RB_REQUIRE(rb_save(e, blob, need - 1) == need && blob[0] == 0x5A);
                checkRoundTrip(e, scratch.fresh());
                RB_REQUIRE(e->revision == revision);
                static uint8_t expected[16395];
                // The model's bytes are compared too. Besides the save size, this checks the tempo
                // rounding, the flags byte and every event record.
                RB_REQUIRE(model.save(expected, sizeof expected) == need);
                const size_t n = rb_save(e, blob, sizeof blob);
                RB_REQUIRE(n == need && std::memcmp(blob, expected, n) == 0);
                break;
            }
            case 13: {
                // A blob from the input, or a mutated save of the current loop.
                const size_t n = in.ConsumeIntegralInRange<size_t>(0, sizeof blob);
                if (in.ConsumeBool()) {
                    // ConsumeBytes can return fewer than n bytes when the input runs out. An empty
                    // result is passed as a null pointer, so the null path is fuzzed too.
                    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(n);
                    const uint8_t* d = bytes.empty() ? nullptr : bytes.data();
                    const int accepted = rb_load(e, d, bytes.size());
                    // The model's load also updates its state. The comparison at the end of the
                    // loop then checks the loaded loop itself.
                    RB_REQUIRE(accepted == model.load(d, bytes.size()), accepted);
                } else {
                    // A save is at least 11 bytes, so m - 1 is a valid index. XOR with 0 leaves
                    // the byte as it was, and len truncates the blob anywhere from 0 to m.
                    const size_t m = rb_save(e, blob, sizeof blob);
                    const size_t at = in.ConsumeIntegralInRange<size_t>(0, m - 1);
                    blob[at] ^= in.ConsumeIntegral<uint8_t>();
                    const size_t len = in.ConsumeIntegralInRange<size_t>(0, m);
                    const int accepted = rb_load(e, blob, len);
                    RB_REQUIRE(accepted == model.load(blob, len), accepted);
                }
                break;
            }
            case 14: {
                const int i = anyInt(in, -1, 10);
                // The queries get out-of-range indices and must not crash. `volatile` keeps the
                // unused sum, and therefore the calls, from being removed.
                volatile long sink = rb_hit_count(e, i) + static_cast<long>(rb_step_mask(e, i)) +
                                     rb_gm_note_to_inst(anyInt(in, 30, 64)) + rb_revision(e);
                (void)sink;
                const int note = anyInt(in, 30, 64);
                const int inst = rb_gm_note_to_inst(note);
                RB_REQUIRE(inst >= -1 && inst <= 9, note, inst);
                // Only notes 35 to 59 may map to an instrument.
                if (note < 35 || note > 59) RB_REQUIRE(inst == -1, note);
                break;
            }
            default: {
                // A typical audio block: host sync, a few notes, the block in pieces.
                const double ppq = anyDouble(in, 0.0, 64.0);
                // ConsumeBool, so the host's playing flag here is always 0 or 1.
                const int hostPlaying = in.ConsumeBool();
                const double bpm = anyDouble(in, 40.0, 240.0);
                rb_host_sync(e, hostPlaying, ppq, bpm);
                model.hostSync(hostPlaying, ppq, bpm);
                checkInvariants(e);
                compareWithModel(e, model);
                // Notes 33, 34, 60 and 61 map to -1, and hit then ignores them. Each piece renders
                // 0 to 512 frames between checks.
                for (int piece = in.ConsumeIntegralInRange<int>(1, 4); piece > 0; --piece) {
                    const int inst = rb_gm_note_to_inst(in.ConsumeIntegralInRange<int>(33, 61));
                    const int velocity = anyInt(in, 1, 127);
                    rb_hit(e, inst, velocity);
                    model.hit(inst, velocity);
                    checkInvariants(e);
                    compareWithModel(e, model);
                    int frames = in.ConsumeIntegralInRange<int>(0, 512);
                    if (frames > framesLeft) frames = static_cast<int>(framesLeft);
                    framesLeft -= frames;
                    renderChecked(e, in, frames);
                    checkInvariants(e);
                    compareWithModel(e, model);
                }
                break;
            }
        }
        // Checked after every call, including the calls inside the default case.
        checkInvariants(e);
        compareWithModel(e, model);
    }
    return 0;
}

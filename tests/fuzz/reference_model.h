// A plain, sample-by-sample model of the engine's behaviour, written from the
// rules of the interface and kept deliberately simple: no block mixing, no
// clock shortcuts, std::tanh in the output stage. The ops fuzzer runs it next
// to the engine and compares the whole observable state after every call.
// It plays the engine's own sound buffers, which the unit suite checks
// against their formulas separately.
#pragma once

#include "rb_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// The model's per-sample loops would otherwise spend most of the fuzzing time
// in comparison tracing, and they hold no branch worth steering towards.
#if defined(__clang__)
#define RB_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define RB_NO_COVERAGE
#endif

namespace rbfuzz {

// The fields mirror the engine's record one for one. compareWithModel requires them to be equal,
// with a tolerance only on voice gain.
struct Model {
    struct Voice {
        int inst = 0, offset = 0;
        float gain = 0.0f;
        bool active = false;
    };
    // `tag` is -1, or the pass number in which the cursor must skip the event once because it was
    // sounded live when recorded.
    struct Event {
        int tick, inst, vel, tag;
    };

    double rate = 0.0;
    // Borrowed from the engine in reset, not owned or copied.
    const float* samples[RB_SOUND_COUNT] = {};
    int len[RB_SOUND_COUNT] = {};
    Voice voices[RB_VOICE_COUNT];
    // Sorted by tick, with at most one event per tick and instrument. insert keeps this rule.
    std::vector<Event> ev;
    // These defaults must equal a freshly created engine's. The first compareWithModel of every
    // input checks that.
    int cursor = 0, playing = 0, recording = 0, metronome = 1, quantize = 1;
    double bpm = 100.0, position = 0.0;
    double lastInc = 0.0;  // the increment of the call that played the last frame
    int32_t pass = 0;
    int justStarted = 0, hostSynced = 0;
    float volume = 1.0f, level = 0.0f;
    int32_t hits[RB_INSTRUMENT_COUNT] = {};
    uint32_t revision = 0;

    // Assigning a default Model restores every default. The reserve lets inserts up to the event
    // limit add events without reallocating.
    void reset(const rb_engine* e) {
        *this = Model();
        ev.reserve(RB_MAX_EVENTS);
        rate = e->sample_rate;
        for (int i = 0; i < RB_SOUND_COUNT; ++i) {
            samples[i] = e->samples[i];
            len[i] = e->sample_len[i];
        }
    }

    // Wraps through unsigned arithmetic, so 2147483647 steps to -2147483648 without signed
    // overflow.
    static int32_t next(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) + 1u); }

    // A tick sounds on the first sample whose position has reached it; the
    // position is a running sum, so a tick is reached from 1e-5 tick before it.
    static bool reaches(double pos, double tick) { return pos + 1e-5 >= tick; }
    // A beat is 96 ticks. For example, 95.999995 gives (96.000005 / 96) → beat 1, and onBeat is
    // true there because 95.999995 - 96 < 1e-5.
    static double beatOf(double pos) { return std::floor((pos + 1e-5) / 96.0); }
    static bool onBeat(double pos) { return pos - beatOf(pos) * 96.0 < 1e-5; }
    // Velocity 127 gives gain 1.0. Velocity 64 gives about 0.41.
    static float velocityGain(int v) { return static_cast<float>(std::pow(v / 127.0, 1.3)); }

    // ---- voices and output ----
    void sound(int inst, float gain) {
        // Sounding instrument 2 silences every active voice of instrument 3.
        if (inst == 2)
            for (Voice& v : voices)
                if (v.active && v.inst == 3) v.active = false;
        int slot = -1;
        for (int i = 0; i < RB_VOICE_COUNT && slot < 0; ++i)
            if (!voices[i].active) slot = i;
        // With no free slot, the voice with the largest offset, the one furthest into its sample,
        // is replaced. On a tie the lowest index wins because the comparison is strict.
        if (slot < 0) {
            slot = 0;
            for (int i = 1; i < RB_VOICE_COUNT; ++i)
                if (voices[i].offset > voices[slot].offset) slot = i;
        }
        voices[slot] = {inst, 0, gain, true};
        // Only instruments 0..9 are counted, so metronome sounds 10 and 11 never reach `hits`.
        if (inst <= 9) hits[inst] = next(hits[inst]);
    }

    // A voice stops once its offset reaches its buffer length. tanh keeps |out| below the volume.
    // The meter jumps up to a louder sample and otherwise decays by one factor per sample.
    RB_NO_COVERAGE float produceSample(float decay) {
        float mix = 0.0f;
        for (Voice& v : voices) {
            if (!v.active) continue;
            mix += samples[v.inst][v.offset] * v.gain;
            if (++v.offset >= len[v.inst]) v.active = false;
        }
        const float out = std::tanh(0.9f * mix) * volume;
        level = std::fabs(out) > level ? std::fabs(out) : level * decay;
        return out;
    }

    // ---- event store ----
    int findAfter(double pos) const {
        // A stopped transport keeps the cursor at 0. Otherwise the cursor skips every event
        // already reached within the 1e-5 allowance.
        if (!playing) return 0;
        int i = 0;
        while (i < static_cast<int>(ev.size()) && reaches(pos, ev[static_cast<size_t>(i)].tick)) ++i;
        return i;
    }
    // Used after a jump. An event at the target tick itself stays ahead of the cursor, e.g. target
    // 24 with an event at 24: 24 + 1e-5 < 24 is false, so it will play.
    int findAt(double pos) const {
        int i = 0;
        while (i < static_cast<int>(ev.size()) && ev[static_cast<size_t>(i)].tick + 1e-5 < pos) ++i;
        return i;
    }
    void insert(int tick, int inst, int vel, int tag) {
        size_t at = ev.size();
        while (at > 0 && ev[at - 1].tick > tick) --at;
        // Only events at the same tick can be duplicates, and they sit directly before `at`. A
        // duplicate is dropped with no revision change.
        for (size_t i = at; i > 0 && ev[i - 1].tick == tick; --i)  // the store is sorted: duplicates sit here
            if (ev[i - 1].inst == inst) return;
        // A full store silently drops the event and does not move the revision.
        if (ev.size() == RB_MAX_EVENTS) return;
        ev.insert(ev.begin() + static_cast<std::ptrdiff_t>(at), Event{tick, inst, vel, tag});
        // The cursor is recomputed because the new event may sit before or after the position.
        cursor = findAfter(position);
        ++revision;
    }

    void hit(int inst, int velocity) {
        if (inst < 0 || inst > 9) return;
        const int v = velocity < 1 ? 1 : (velocity > 127 ? 127 : velocity);
        sound(inst, velocityGain(v));
        if (!(recording && playing)) return;
        // With quantize, rounding goes to the nearest 24-tick step: position 35.9 → 24, 36.1 → 48.
        // Without it, rounding goes to the nearest tick.
        double t = quantize ? std::floor(position / 24.0 + 0.5) * 24.0 : std::floor(position + 0.5);
        int tag = -1;
        // An event rounded ahead of the position was already sounded live. Tagging it with this
        // pass stops the cursor playing it again. Rounding to 768 wraps to tick 0 with the next
        // pass's tag, e.g. position 760 with quantize gives tick 0.
        if (t < 768.0 && position < t) {
            tag = pass;
        } else if (t >= 768.0) {
            t -= 768.0;
            tag = next(pass);
        }
        const int tick = ((static_cast<int>(t) % 768) + 768) % 768;
        insert(tick, inst, v, tag);
    }

    // A step covers 12 ticks either side of step × 24: tick 35 → step 1, tick 36 → step 2, tick
    // 756 → step 0. Every matching event is removed. Only if none matched is one added at velocity
    // 127, and it is auditioned only when stopped.
    void toggleStep(int inst, int step) {
        if (inst < 0 || inst > 9 || step < 0 || step > 31) return;
        bool removed = false;
        for (int i = static_cast<int>(ev.size()) - 1; i >= 0; --i) {
            const Event& e = ev[static_cast<size_t>(i)];
            if (e.inst == inst && ((e.tick + 12) / 24) % 32 == step) {
                ev.erase(ev.begin() + i);
                cursor = findAfter(position);
                ++revision;
                removed = true;
            }
        }
        if (removed) return;
        insert((step * 24) % 768, inst, 127, -1);
        if (!playing) sound(inst, 1.0f);
    }

    // ---- transport and options ----
    void start() {
        // A start advances the pass and sets justStarted, so the first frame plays at tick 0
        // without stepping.
        position = 0.0;
        cursor = 0;
        playing = 1;
        pass = next(pass);
        justStarted = 1;
    }
    void togglePlay() {
        if (!playing) {
            start();
            return;
        }
        // Stopping disarms recording and bumps the revision only if recording was on.
        if (recording) ++revision;
        playing = recording = 0;
        position = 0.0;
        cursor = 0;
    }
    void toggleRecord() {
        const int was = recording;
        recording = !was;
        // Arming a stopped transport starts it. Every toggle bumps the revision.
        if (!was && !playing) start();
        ++revision;
    }
    void clear() {
        ev.clear();
        cursor = 0;
        recording = 0;
        ++revision;
    }
    void setBpm(int b) {
        // The user tempo is clamped to 40..240, while hostSync allows 20..400. The revision moves
        // only on a real change.
        const double c = b < 40 ? 40 : (b > 240 ? 240 : b);
        if (c != bpm) {
            bpm = c;
            ++revision;
        }
    }
    void setFlag(int& flag, int on) {
        const int f = on != 0;
        if (f != flag) {
            flag = f;
            ++revision;
        }
    }
    void setVolume(float v) {
        if (v != v) return;  // NaN: no information
        volume = v > 1.5f ? 1.5f : (v < 0.0f ? 0.0f : v);
    }

    void hostSync(int hostPlaying, double ppq, double hostBpm) {
        // A host tempo is taken only when positive and finite. It never moves the revision.
        if (hostBpm > 0.0 && std::isfinite(hostBpm)) bpm = hostBpm < 20.0 ? 20.0 : (hostBpm > 400.0 ? 400.0 : hostBpm);
        if (hostPlaying) {
            // A ppq is 96 ticks, reduced into 0..768: ppq 9.25 → 888 → 120.
            const double t = ppq * 96.0;
            double target = t - std::floor(t / 768.0) * 768.0;
            if (!std::isfinite(target)) return;  // no usable position
            // For huge values such as 1e300, t - floor(t/768)*768 can land outside the loop. fmod
            // gives the exact remainder instead.
            if (!(target >= 0.0 && target < 768.0)) {
                // Rounding of an extreme position left the loop: the exact remainder.
                target = std::fmod(t, 768.0);
                if (target < 0.0) target += 768.0;
                if (target >= 768.0) target = 0.0;
            }
            if (reaches(target, 768.0)) target = 0.0;  // the loop end, within the rounding: the loop start
            // While synced, the position jumps only when the host is more than one tick away,
            // measured the short way round the loop. Position 767.5 and target 0.2 give d = 0.7,
            // so no jump. Position 760 and target 5 give d = 13, so it jumps.
            if (playing && hostSynced) {
                double d = target - position;
                if (d > 384.0) d -= 768.0;
                if (d < -384.0) d += 768.0;
                if (std::fabs(d) > 1.0) {
                    position = target;
                    cursor = findAt(target);
                    justStarted = 1;
                }
            } else {
                playing = 1;
                position = target;
                cursor = findAt(target);
                pass = next(pass);
                justStarted = 1;
            }
            hostSynced = 1;
        } else {
            if (hostSynced) {
                if (recording) ++revision;
                recording = 0;
                position = 0.0;
                cursor = 0;
                playing = 0;
            }
            hostSynced = 0;
        }
    }

    RB_NO_COVERAGE void render(float* out, int frames) {
        // At 44100 Hz the meter decays by 0.9995 per sample. At 8000 Hz the factor is
        // 0.9995^5.5125, about 0.99725. inc is ticks per sample: 100 bpm at 48000 Hz gives 160 /
        // 48000.
        const float decay = static_cast<float>(std::pow(0.9995, 44100.0 / rate));
        const double inc = ((bpm * 96.0) / 60.0) / rate;
        for (int f = 0; f < frames; ++f) {
            if (playing) {
                // The first sample after a start or jump plays at the position
                // itself, and clicks only when that is a beat's first sample.
                double pb;
                if (justStarted) {
                    // pb is the beat before this sample. -1 forces a click on the first sample
                    // when it sits on a beat.
                    pb = onBeat(position) ? -1.0 : beatOf(position);
                } else {
                    // The sample after the last call's last one is a step of that call's tempo on.
                    pb = beatOf(position);
                    position += f == 0 ? lastInc : inc;
                    // On wrapping, the cursor restarts, the pass advances and pb = -1, so beat 0
                    // clicks.
                    if (reaches(position, 768.0)) {
                        position = std::max(position - 768.0, 0.0);
                        cursor = 0;
                        pass = next(pass);
                        pb = -1.0;
                    }
                }
                while (cursor < static_cast<int>(ev.size()) && reaches(position, ev[static_cast<size_t>(cursor)].tick)) {
                    Event& e = ev[static_cast<size_t>(cursor++)];
                    // An event tagged for this pass is skipped once, and its tag is cleared so
                    // later passes play it.
                    if (e.tag == pass) {
                        e.tag = -1;
                        continue;
                    }
                    sound(e.inst, velocityGain(e.vel > 127 ? 127 : e.vel) * 0.9f);
                }
                if (metronome) {
                    const double cb = beatOf(position);
                    // Beats that are multiples of 4 sound 10. Other beats sound 11.
                    if (pb != cb) sound(std::fmod(cb, 4.0) == 0.0 ? 10 : 11, 1.0f);
                }
                justStarted = 0;
            }
            out[f] = produceSample(decay);
        }
        // Kept only when frames played, so the next call's first step uses this call's tempo.
        if (playing && frames > 0) lastInc = inc;
    }

    // ---- pattern ----
    size_t save(uint8_t* out, size_t capacity) const {
        const size_t size = 11 + 4 * ev.size();
        // A null or short buffer gets the size alone, with nothing written.
        if (!out || capacity < size) return size;
        // The tempo is rounded to a whole number and written little-endian: 133.6 → 134 → bytes
        // 134, 0.
        const unsigned tempo = static_cast<unsigned>(std::floor(bpm + 0.5));
        const uint8_t head[11] = {'V', 'L', 'R', 'M', 2, 0, static_cast<uint8_t>(tempo), static_cast<uint8_t>(tempo >> 8),
                                  static_cast<uint8_t>(metronome | (quantize << 1)), static_cast<uint8_t>(ev.size()),
                                  static_cast<uint8_t>(ev.size() >> 8)};
        std::memcpy(out, head, 11);
        for (size_t i = 0; i < ev.size(); ++i) {
            uint8_t* r = out + 11 + 4 * i;
            r[0] = static_cast<uint8_t>(ev[i].tick);
            r[1] = static_cast<uint8_t>(ev[i].tick >> 8);
            r[2] = static_cast<uint8_t>(ev[i].inst);
            r[3] = static_cast<uint8_t>(ev[i].vel);
        }
        return size;
    }

    int load(const uint8_t* d, size_t size) {
        // A rejected blob returns before any field changes.
        if (!d || size < 11 || std::memcmp(d, "VLRM", 4) != 0) return 0;
        const int version = d[4] | (d[5] << 8);
        if (version != 1 && version != 2) return 0;
        const size_t rs = version == 1 ? 3 : 4;
        const int tempo = d[6] | (d[7] << 8);
        // An out-of-range tempo keeps the current one. The rest of the blob still loads.
        if (tempo >= 40 && tempo <= 240) bpm = tempo;
        metronome = d[8] & 1;
        quantize = (d[8] >> 1) & 1;
        ev.clear();
        cursor = 0;
        const size_t count = static_cast<size_t>(d[9] | (d[10] << 8));
        // The count is capped at the event limit, and a truncated record ends reading. insert
        // drops duplicates and bumps the revision once per stored event, then the load adds one
        // more bump. Transport and position are untouched.
        for (size_t i = 0; i < count && i < RB_MAX_EVENTS; ++i) {
            const size_t o = 11 + i * rs;
            if (o + rs > size) break;
            const int tick = d[o] | (d[o + 1] << 8), inst = d[o + 2];
            if (tick > 767 || inst > 9) continue;
            int vel = rs == 4 ? d[o + 3] : 127;
            if (vel == 0) vel = 127;
            insert(tick, inst, vel, -1);
        }
        cursor = findAfter(position);
        ++revision;
        return 1;
    }
};

inline bool near(float a, float b, float tol) { return std::fabs(a - b) <= tol; }

// The meter after `frames` output samples, from its value before them.
RB_NO_COVERAGE inline float meterAfter(float level, const float* out, int frames, double rate) {
    const float decay = static_cast<float>(std::pow(0.9995, 44100.0 / rate));
    for (int i = 0; i < frames; ++i) level = std::fabs(out[i]) > level ? std::fabs(out[i]) : level * decay;
    return level;
}

// An absolute tolerance of 2e-5 per sample, e.g. for the engine's tanh differing in the last bits.
RB_NO_COVERAGE inline void compareSamples(const float* actual, const float* expected, int frames) {
    for (int i = 0; i < frames; ++i) RB_REQUIRE(near(actual[i], expected[i], 2e-5f), i, frames);
}

// Everything the interface can observe, plus the internal fields that decide
// what it will observe later.
inline void compareWithModel(const rb_engine* e, const Model& m) {
    RB_REQUIRE(e->event_count == static_cast<int>(m.ev.size()), e->event_count, static_cast<long>(m.ev.size()));
    for (size_t i = 0; i < m.ev.size(); ++i) {
        const rb_event& a = e->events[i];
        const Model::Event& b = m.ev[i];
        RB_REQUIRE(a.tick == b.tick && a.instrument == b.inst && a.velocity == b.vel, static_cast<long>(i));
        RB_REQUIRE(e->event_pass[i] == b.tag, e->event_pass[i], b.tag);
    }
    RB_REQUIRE(e->cursor == m.cursor, e->cursor, m.cursor);
    RB_REQUIRE(e->playing == m.playing && e->recording == m.recording);
    RB_REQUIRE(e->metronome == m.metronome && e->quantize == m.quantize);
    RB_REQUIRE(e->bpm == m.bpm);
    // The scaled longs only feed the failure message. The comparison itself is exact.
    RB_REQUIRE(e->position == m.position, static_cast<long>(e->position * 1e6), static_cast<long>(m.position * 1e6));
    RB_REQUIRE(e->last_increment == m.lastInc);
    RB_REQUIRE(e->pass == m.pass, e->pass, m.pass);
    RB_REQUIRE(e->just_started == m.justStarted && e->host_synced == m.hostSynced);
    RB_REQUIRE(e->volume == m.volume);
    RB_REQUIRE(e->level == m.level);
    RB_REQUIRE(e->revision == m.revision, e->revision, m.revision);
    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i) RB_REQUIRE(e->hit_count[i] == m.hits[i], i);
    for (int i = 0; i < RB_VOICE_COUNT; ++i) {
        const rb_voice& a = e->voices[i];
        const Model::Voice& b = m.voices[i];
        RB_REQUIRE((a.active != 0) == b.active, i);
        if (!b.active) continue;
        RB_REQUIRE(a.instrument == b.inst && a.offset == b.offset, i, a.offset - b.offset);
        // Gains are compared relative to their size, within one part per million.
        RB_REQUIRE(near(a.gain, b.gain, 1e-6f * b.gain), i);
    }
}

}  // namespace rbfuzz

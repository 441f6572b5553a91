// Shared helpers of the engine suite: an owning handle, render helpers, an
// independent re-synthesis of the twelve sound buffers from their formulas,
// an expected-output mixer, pattern blob builders and a loop-clock simulator.
#pragma once

#include "EngineHandle.h"
#include "rb_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace rbtest {

enum Sound : int {
    Kick = 0,
    Snare,
    ClHat,
    OpHat,
    Tom1,
    Tom2,
    Tom3,
    Clap,
    Crash,
    Ride,
    AccentClick,
    NormalClick,
    SoundCount
};

constexpr int loopTicks = 768;
constexpr long never = std::numeric_limits<long>::max();

using rombel_test::EnginePtr;

inline EnginePtr make(double rate = 44100.0) {
    EnginePtr e(rb_create(rate));
    if (!e) ADD_FAILURE() << "rb_create(" << rate << ") returned null";
    return e;
}

// Renders `frames` samples in one call and returns them.
std::vector<float> render(rb_engine* e, long frames);
// Renders one frame per call; useful to watch counters change frame by frame.
std::vector<float> renderSingleFrames(rb_engine* e, long frames);

// Gain that a live hit of velocity v gives its voice; playback adds 0.9.
float liveGain(int v);
float playGain(int v);

// ---- independent re-synthesis of the sound buffers ----
struct RefBank {
    double rate = 0;
    std::vector<float> buf[SoundCount];
    int kickNoiseDraws = 0;  // draws made by the kick
    uint32_t rngAfter = 0;   // generator state after the ride
    const std::vector<float>& operator[](int s) const { return buf[s]; }
};

struct XorShift {
    uint32_t state = 0x12345678u;
    int draws = 0;
    float next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        ++draws;
        return static_cast<float>(static_cast<int32_t>(state)) * (1.0f / 2147483648.0f);
    }
};

// Buffers as the formulas define them, cached per rate.
const RefBank& refBank(double rate);
// Length a buffer must have at this rate.
int expectedLength(int sound, double rate);
// Peak every buffer is normalised to.
float targetPeak(int sound);
// Single synthesizers, exposed for the noise-order test.
std::vector<float> synthSnare(double fs, XorShift& rng);

// ---- expected output ----
struct Voice {
    int sound;
    float gain;
    long start;         // frame of its sample 0
    long stop = never;  // frame from which it is cut off (choke or steal)
};

// Frames as the output stage must produce them from the listed voices (in slot
// order), through tanh(0.9 x) and the volume.
std::vector<float> mixdown(const RefBank& bank, const std::vector<Voice>& voices,
                           long frames, float volume = 1.0f);

// Compares two signals sample by sample; reports the first mismatches only.
::testing::AssertionResult signalsNear(const std::vector<float>& actual,
                                       const std::vector<float>& expected, float tol);

// ---- pattern blobs ----
struct Ev {
    int tick;
    int inst;
    int vel;
    bool operator==(const Ev& o) const { return tick == o.tick && inst == o.inst && vel == o.vel; }
};
std::ostream& operator<<(std::ostream& os, const Ev& e);

std::vector<uint8_t> blobV2(int tempo, int flags, const std::vector<Ev>& evs);
std::vector<uint8_t> blobV1(int tempo, int flags, const std::vector<Ev>& evs);
// Header only, with any count and version.
std::vector<uint8_t> header(int version, int tempo, int flags, int count);
void appendV2(std::vector<uint8_t>& b, const Ev& e);
bool load(rb_engine* e, const std::vector<uint8_t>& blob);

struct Saved {
    int version = -1, tempo = -1, flags = -1, count = -1;
    std::vector<Ev> events;
};
std::vector<uint8_t> saveBytes(const rb_engine* e);
Saved saved(const rb_engine* e);

// A store of exactly 4096 events at tempo 100 with metronome and quantize off:
// instruments 0..4 on every tick, instrument 5 on ticks 0..255.
std::vector<Ev> fullStore();

// ---- loop clock ----
// An event sounds on the first frame whose position has reached its tick; the
// position is a running sum, so "reached" allows for its rounding: a tick is
// reached from this far before it on.
constexpr double reachTolerance = 1e-5;

inline bool reaches(double pos, double tick) { return pos + reachTolerance >= tick; }

// Follows the position frame by frame, the way the render loop advances it:
// the first frame after a start or jump plays at the start position, every
// later one an increment further on, wrapping when it reaches the loop end.
struct ClockSim {
    double rate, bpm, pos;
    bool fresh = true;  // the next frame plays at pos itself
    ClockSim(double rate_, double bpm_, double pos_ = 0.0) : rate(rate_), bpm(bpm_), pos(pos_) {}
    double inc() const { return ((bpm * 96.0) / 60.0) / rate; }
    // Moves on to the next frame's position; true when the loop wrapped.
    bool step() {
        if (fresh) {
            fresh = false;
            return false;
        }
        pos += inc();
        if (reaches(pos, loopTicks)) {
            pos = std::max(pos - loopTicks, 0.0);
            return true;
        }
        return false;
    }
    // Frames until (and including) the first whose position reaches tick.
    long framesToReach(double tick) {
        long n = 0;
        do {
            step();
            ++n;
        } while (!reaches(pos, tick));
        return n;
    }
};

// Hit counts of all ten instruments.
std::vector<int> hitCounts(const rb_engine* e);

}  // namespace rbtest

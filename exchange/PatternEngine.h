#pragma once

#include "rb_engine.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rombel
{
// An engine of its own for reading and building patterns away from the audio
// thread: the pattern format has one reader and one writer, the engine's, and
// the file conversions go through them. Made at a low rate, since no sound is
// rendered with it.
class PatternEngine
{
public:
    PatternEngine();

    // Replaces the loop and options with a pattern; an empty one gives a new
    // engine's loop (tempo 100, metronome and quantize on). False when the
    // engine rejects the bytes, which then change nothing.
    bool load (const std::vector<uint8_t>& pattern);
    // The current loop and options as a pattern blob.
    std::vector<uint8_t> save() const;
    // Every pattern, their lengths, the chain and song mode as a bank blob.
    std::vector<uint8_t> saveBank() const;

    rb_engine* get() const noexcept { return engine.get(); }

    struct Event
    {
        int tick = 0;
        int instrument = 0;
        int velocity = 0;
    };

    // The loop's events in playback order.
    std::vector<Event> events() const;
    // Pattern 0..15's events before its end, in playback order.
    std::vector<Event> events (int pattern) const;

private:
    struct Deleter { void operator() (rb_engine* e) const noexcept { rb_destroy (e); } };
    std::unique_ptr<rb_engine, Deleter> engine;
};
} // namespace rombel

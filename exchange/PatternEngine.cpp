/*
 * Owns one rb engine made at patternRate and destroyed through the deleter in the header.
 * Construction throws std::bad_alloc when rb_create returns null. load either starts over with a
 * fresh engine or passes the bytes to rb_load. save and saveBank ask the engine for a size first,
 * then fill a buffer of that size. The two events overloads copy events out of the engine, either
 * for the whole loop or for one pattern.
 */
#include "PatternEngine.h"

#include <new>

namespace rombel
{
namespace
{
// The lowest rate the engine takes: its sounds are made fastest there.
constexpr double patternRate = 8000.0;
} // namespace

PatternEngine::PatternEngine() : engine (rb_create (patternRate))
{
    if (engine == nullptr)
        throw std::bad_alloc();
}

bool PatternEngine::load (const std::vector<uint8_t>& pattern)
{
    if (pattern.empty())
    {
        engine.reset (rb_create (patternRate));

        if (engine == nullptr)
            throw std::bad_alloc();

        return true;
    }

    return rb_load (engine.get(), pattern.data(), pattern.size()) == 1;
}

std::vector<uint8_t> PatternEngine::save() const
{
    // Called with a null buffer and zero size, rb_save returns the size needed, which sizes the
    // vector before the second call fills it.
    std::vector<uint8_t> pattern (rb_save (engine.get(), nullptr, 0));
    rb_save (engine.get(), pattern.data(), pattern.size());
    return pattern;
}

std::vector<uint8_t> PatternEngine::saveBank() const
{
    std::vector<uint8_t> bank (rb_save_bank (engine.get(), nullptr, 0));
    rb_save_bank (engine.get(), bank.data(), bank.size());
    return bank;
}

std::vector<PatternEngine::Event> PatternEngine::events (int pattern) const
{
    // A pattern's end in ticks is its length in steps times RB_TICKS_PER_STEP, so a 16-step
    // pattern ends at 16 × RB_TICKS_PER_STEP and events at or after that tick are dropped.
    const int end = rb_pattern_length (engine.get(), pattern) * RB_TICKS_PER_STEP;
    std::vector<Event> result;
    result.reserve ((size_t) rb_pattern_event_count (engine.get(), pattern));
    Event e;

    // Indexing stops at the first index where rb_pattern_event_at does not return 1.
    for (int i = 0; rb_pattern_event_at (engine.get(), pattern, i, &e.tick, &e.instrument, &e.velocity) == 1; ++i)
        if (e.tick < end)
            result.push_back (e);

    return result;
}

std::vector<PatternEngine::Event> PatternEngine::events() const
{
    std::vector<Event> result ((size_t) rb_event_count (engine.get()));

    for (size_t i = 0; i < result.size(); ++i)
        rb_event_at (engine.get(), (int) i, &result[i].tick, &result[i].instrument, &result[i].velocity);

    return result;
}
} // namespace rombel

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
    std::vector<uint8_t> pattern (rb_save (engine.get(), nullptr, 0));
    rb_save (engine.get(), pattern.data(), pattern.size());
    return pattern;
}

std::vector<PatternEngine::Event> PatternEngine::events() const
{
    std::vector<Event> result ((size_t) rb_event_count (engine.get()));

    for (size_t i = 0; i < result.size(); ++i)
        rb_event_at (engine.get(), (int) i, &result[i].tick, &result[i].instrument, &result[i].velocity);

    return result;
}
} // namespace rombel

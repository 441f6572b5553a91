// Event store: sorted insertion and removal, live hits and their recording,
// the 32-step grid, reading and adding single events, and the General MIDI
// drum map.
#include "rb_internal.h"

#include <cmath>
#include <cstring>

namespace {

inline int step_of(const rb_event& event)
{
    return ((event.tick + RB_TICKS_PER_STEP / 2) / RB_TICKS_PER_STEP) % RB_STEP_COUNT;
}

void remove_event(rb_engine* engine, int32_t index)
{
    const int32_t later = engine->event_count - index - 1;
    std::memmove(&engine->events[index], &engine->events[index + 1], sizeof(rb_event) * static_cast<size_t>(later));
    std::memmove(&engine->event_pass[index], &engine->event_pass[index + 1], sizeof(int32_t) * static_cast<size_t>(later));
    --engine->event_count;
    engine->cursor = find_cursor_after(engine, engine->position);
    ++engine->revision;
}

} // namespace

void insert_event(rb_engine* engine, int tick, int instrument, int velocity, int32_t pass_tag)
{
    const int32_t count = engine->event_count;

    // The new event goes after every event with the same or an earlier tick;
    // a duplicate can only be among those with the same tick.
    int32_t low = 0, high = count;
    while (low < high)
    {
        const int32_t middle = low + (high - low) / 2;
        if (engine->events[middle].tick > tick)
            high = middle;
        else
            low = middle + 1;
    }
    const int32_t slot = low;
    for (int32_t i = slot - 1; i >= 0 && engine->events[i].tick == tick; --i)
        if (engine->events[i].instrument == instrument)
            return;
    if (count == RB_MAX_EVENTS)
        return;

    std::memmove(&engine->events[slot + 1], &engine->events[slot], sizeof(rb_event) * static_cast<size_t>(count - slot));
    std::memmove(&engine->event_pass[slot + 1], &engine->event_pass[slot], sizeof(int32_t) * static_cast<size_t>(count - slot));

    engine->events[slot].tick = static_cast<uint16_t>(tick);
    engine->events[slot].instrument = static_cast<uint8_t>(instrument);
    engine->events[slot].velocity = static_cast<uint8_t>(velocity);
    engine->event_pass[slot] = pass_tag;
    engine->event_count = count + 1;

    engine->cursor = find_cursor_after(engine, engine->position);
    ++engine->revision;
}

extern "C" {

void rb_hit(rb_engine* engine, int instrument, int velocity)
{
    if (instrument < 0 || instrument >= RB_INSTRUMENT_COUNT)
        return;
    const int v = velocity < 1 ? 1 : (velocity > 127 ? 127 : velocity);
    sound(engine, instrument, engine->velocity_gains[v]);

    if (!(engine->recording && engine->playing))
        return;

    // What the musician meant: under swing, the straight tick that plays
    // where the hit was played, rounded from there.
    const double position = engine->position;
    const double straight = straight_position(engine, position);
    double tick = engine->quantize
                      ? std::floor(straight / RB_TICKS_PER_STEP + 0.5) * RB_TICKS_PER_STEP
                      : std::floor(straight + 0.5);

    const double length = engine->loop_ticks;
    int32_t pass_tag = -1;
    if (tick < length && position < swung_position(engine, tick))
    {
        // Rounded ahead of the play head: the dispatcher reaches it later in
        // this pass, when it has already been heard.
        pass_tag = engine->pass;
    }
    else if (tick >= length)
    {
        // Rounded onto the loop end: it belongs to the start of the next pass,
        // which may be another pattern's.
        tick -= length;
        pass_tag = static_cast<int32_t>(static_cast<uint32_t>(engine->pass) + 1u);
        const int32_t next = pattern_after_seam(engine);
        if (next != engine->current_pattern)
        {
            insert_bank_event(engine, next, static_cast<int>(tick), instrument, v, pass_tag);
            return;
        }
    }

    // Non-negative remainder; fmod is exact, so no rounding can leave the loop.
    double wrapped = std::fmod(tick, length);
    if (wrapped < 0.0)
        wrapped += length;
    insert_event(engine, static_cast<int>(wrapped), instrument, v, pass_tag);
}

int rb_gm_note_to_inst(int note)
{
    // General MIDI percussion notes 35..59.
    static const int32_t map[25] = {
        0, 0, // 35 Acoustic Bass Drum, 36 Bass Drum 1
        1, 1, // 37 Side Stick, 38 Acoustic Snare
        7,    // 39 Hand Clap
        1,    // 40 Electric Snare
        6,    // 41 Low Floor Tom
        2,    // 42 Closed Hi-Hat
        6,    // 43 High Floor Tom
        2,    // 44 Pedal Hi-Hat
        5,    // 45 Low Tom
        3,    // 46 Open Hi-Hat
        5,    // 47 Low-Mid Tom
        4,    // 48 Hi-Mid Tom
        8,    // 49 Crash Cymbal 1
        4,    // 50 High Tom
        9,    // 51 Ride Cymbal 1
        8,    // 52 Chinese Cymbal
        9,    // 53 Ride Bell
        -1,   // 54 Tambourine
        8,    // 55 Splash Cymbal
        -1,   // 56 Cowbell
        8,    // 57 Crash Cymbal 2
        -1,   // 58 Vibraslap
        9,    // 59 Ride Cymbal 2
    };
    if (note < 35 || note > 59)
        return -1;
    return map[note - 35];
}

uint32_t rb_step_mask(const rb_engine* engine, int instrument)
{
    uint32_t mask = 0;
    for (int32_t i = 0; i < engine->event_count; ++i)
        if (engine->events[i].instrument == instrument)
            mask |= 1u << step_of(engine->events[i]);
    return mask;
}

void rb_toggle_step(rb_engine* engine, int instrument, int step)
{
    if (instrument < 0 || instrument >= RB_INSTRUMENT_COUNT || step < 0 || step >= RB_STEP_COUNT)
        return;

    // Off: every hit of the instrument that rounds to this step, recorded
    // ones slightly off the grid included.
    bool removed = false;
    for (int32_t i = engine->event_count - 1; i >= 0; --i)
    {
        if (engine->events[i].instrument == instrument && step_of(engine->events[i]) == step)
        {
            remove_event(engine, i);
            removed = true;
        }
    }
    if (removed)
        return;

    insert_event(engine, (step * RB_TICKS_PER_STEP) % RB_LOOP_TICKS, instrument, 127, -1);
    if (!engine->playing)
        sound(engine, instrument, 1.0f);
}

int rb_step_velocity(const rb_engine* engine, int instrument, int step)
{
    if (instrument < 0 || instrument >= RB_INSTRUMENT_COUNT || step < 0 || step >= RB_STEP_COUNT)
        return 0;
    for (int32_t i = 0; i < engine->event_count; ++i)
    {
        const rb_event& event = engine->events[i];
        if (event.instrument == instrument && step_of(event) == step)
            return event.velocity < 1 ? 1 : (event.velocity > 127 ? 127 : event.velocity);
    }
    return 0;
}

void rb_set_step_velocity(rb_engine* engine, int instrument, int step, int velocity)
{
    if (instrument < 0 || instrument >= RB_INSTRUMENT_COUNT || step < 0 || step >= RB_STEP_COUNT)
        return;
    const int v = velocity < 1 ? 1 : (velocity > 127 ? 127 : velocity);

    bool found = false, changed = false;
    for (int32_t i = 0; i < engine->event_count; ++i)
    {
        rb_event& event = engine->events[i];
        if (event.instrument == instrument && step_of(event) == step)
        {
            found = true;
            changed = changed || event.velocity != v;
            event.velocity = static_cast<uint8_t>(v);
        }
    }
    if (changed)
        ++engine->revision;
    if (found)
        return;

    insert_event(engine, (step * RB_TICKS_PER_STEP) % RB_LOOP_TICKS, instrument, v, -1);
    if (!engine->playing)
        sound(engine, instrument, engine->velocity_gains[v]);
}

int rb_event_count(const rb_engine* engine)
{
    return engine->event_count;
}

int rb_event_at(const rb_engine* engine, int index, int* tick, int* instrument, int* velocity)
{
    if (index < 0 || index >= engine->event_count)
        return 0;
    const rb_event& event = engine->events[index];
    if (tick != nullptr)
        *tick = event.tick;
    if (instrument != nullptr)
        *instrument = event.instrument;
    if (velocity != nullptr)
        *velocity = event.velocity;
    return 1;
}

int rb_add_event(rb_engine* engine, int tick, int instrument, int velocity)
{
    if (tick < 0 || tick >= RB_LOOP_TICKS || instrument < 0 || instrument >= RB_INSTRUMENT_COUNT)
        return 0;
    const int v = velocity < 1 ? 1 : (velocity > 127 ? 127 : velocity);
    const uint32_t before = engine->revision;
    insert_event(engine, tick, instrument, v, -1);
    return engine->revision != before ? 1 : 0;
}

} // extern "C"

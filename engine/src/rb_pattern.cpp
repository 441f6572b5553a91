// Pattern blob: "VLRM", version, tempo, flags, count, then event records;
// little-endian, no padding. Version 2 is written; versions 1 and 2 are read.
#include "rb_internal.h"

#include <cmath>

namespace {

enum : uint16_t
{
    kVersionWithoutVelocity = 1,
    kCurrentVersion = 2
};
enum : uint8_t
{
    kFlagMetronome = 1,
    kFlagQuantize = 2
};

const uint8_t kMagic[4] = {'V', 'L', 'R', 'M'};

inline void put_u16(uint8_t* at, unsigned value)
{
    at[0] = static_cast<uint8_t>(value & 0xFFu);
    at[1] = static_cast<uint8_t>((value >> 8) & 0xFFu);
}

inline unsigned get_u16(const uint8_t* at)
{
    return static_cast<unsigned>(at[0]) | (static_cast<unsigned>(at[1]) << 8);
}

// Size of one event record of an acceptable header (3 for version 1, 4 for
// version 2), or 0 when the bytes are no pattern.
size_t record_size_of(const uint8_t* data, size_t size)
{
    if (data == nullptr || size < RB_PATTERN_HEADER_SIZE)
        return 0;
    for (int i = 0; i < 4; ++i)
        if (data[i] != kMagic[i])
            return 0;
    const unsigned version = get_u16(data + 4);
    if (version != kVersionWithoutVelocity && version != kCurrentVersion)
        return 0;
    return version == kVersionWithoutVelocity ? 3 : 4;
}

} // namespace

extern "C" {

// Returns the needed size, header plus four bytes per event, without writing anything when out is
// null or capacity is short, so a caller can ask for the size first and then call again with a
// large enough buffer.
size_t rb_save(const rb_engine* engine, uint8_t* out, size_t capacity)
{
    const size_t size = RB_PATTERN_HEADER_SIZE + 4u * static_cast<size_t>(engine->event_count);
    if (out == nullptr || capacity < size)
        return size;

    for (int i = 0; i < 4; ++i)
        out[i] = kMagic[i];
    put_u16(out + 4, kCurrentVersion);
    // Tempo is stored rounded to the nearest whole beat per minute, so 120.6 is saved as 121 and
    // 120.4 as 120.
    put_u16(out + 6, static_cast<unsigned>(std::floor(engine->bpm + 0.5)));
    out[8] = static_cast<uint8_t>((engine->metronome ? kFlagMetronome : 0) | (engine->quantize ? kFlagQuantize : 0));
    put_u16(out + 9, static_cast<unsigned>(engine->event_count));

    uint8_t* record = out + RB_PATTERN_HEADER_SIZE;
    for (int32_t i = 0; i < engine->event_count; ++i, record += 4)
    {
        const rb_event& event = engine->events[i];
        put_u16(record, event.tick);
        record[2] = event.instrument;
        record[3] = event.velocity;
    }
    return size;
}

int rb_load(rb_engine* engine, const uint8_t* data, size_t size)
{
    // A bad magic or unknown version returns 0 before anything in the engine is touched.
    const size_t record_size = record_size_of(data, size);
    if (record_size == 0)
        return 0;

    const unsigned tempo = get_u16(data + 6);
    if (tempo >= 40 && tempo <= 240)
        engine->bpm = tempo; // anything else, e.g. a host tempo saved earlier, keeps the current one

    // Only the two known flag bits are read; other bits in the byte are ignored.
    const uint8_t flags = data[8];
    engine->metronome = (flags & kFlagMetronome) ? 1 : 0;
    engine->quantize = (flags & kFlagQuantize) ? 1 : 0;

    // The old pattern is dropped only after the header is accepted, so a truncated blob leaves
    // just the events read before the cut.
    engine->event_count = 0;
    engine->cursor = 0;

    unsigned count = get_u16(data + 9);
    if (count > RB_MAX_EVENTS)
        count = RB_MAX_EVENTS;
    for (unsigned i = 0; i < count; ++i)
    {
        const size_t offset = RB_PATTERN_HEADER_SIZE + i * record_size;
        // Testing offset > size first keeps size - offset from wrapping around as an unsigned
        // value.
        if (offset > size || size - offset < record_size) // truncated: keep what came before
            break;
        const uint8_t* record = data + offset;
        const unsigned tick = get_u16(record);
        const unsigned instrument = record[2];
        // Records with an out-of-range tick or instrument are skipped one by one rather than
        // failing the whole load.
        if (tick >= RB_LOOP_TICKS || instrument >= RB_INSTRUMENT_COUNT)
            continue;
        // Version 1 records, and version 2 records with a zero velocity byte, get full velocity
        // 127.
        unsigned velocity = 127;
        if (record_size == 4 && record[3] != 0)
            velocity = record[3];
        insert_event(engine, static_cast<int>(tick), static_cast<int>(instrument), static_cast<int>(velocity), -1);
    }

    // The cursor is found again from the current play position, so playback goes on at the first
    // loaded event after it.
    engine->cursor = find_cursor_after(engine, engine->position);
    ++engine->revision;
    return 1;
}

// Classifies a blob without touching any engine. The checks run in order: foreign header, count
// over the limit, too few bytes, too many bytes, then each record.
rb_pattern_status rb_check_pattern(const uint8_t* data, size_t size)
{
    const size_t record_size = record_size_of(data, size);
    if (record_size == 0)
        return RB_PATTERN_FOREIGN;

    const size_t count = get_u16(data + 9);
    if (count > RB_MAX_EVENTS)
        return RB_PATTERN_DAMAGED;
    const size_t expected = RB_PATTERN_HEADER_SIZE + count * record_size;
    if (size < expected)
        return RB_PATTERN_TRUNCATED;
    if (size > expected)
        return RB_PATTERN_DAMAGED;

    // One bit per instrument and tick finds repeats in a single pass.
    uint32_t seen[(RB_INSTRUMENT_COUNT * RB_LOOP_TICKS + 31) / 32] = {};
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* record = data + RB_PATTERN_HEADER_SIZE + i * record_size;
        const unsigned tick = get_u16(record);
        const unsigned instrument = record[2];
        if (tick >= RB_LOOP_TICKS || instrument >= RB_INSTRUMENT_COUNT)
            return RB_PATTERN_DAMAGED;
        // A zero velocity here counts as damage, although rb_load reads the same record as
        // velocity 127.
        if (record_size == 4 && record[3] == 0)
            return RB_PATTERN_DAMAGED;
        // Bit k lives in word k / 32 at position k % 32; bit 70, for example, is bit 6 of word 2.
        const unsigned bit = instrument * RB_LOOP_TICKS + tick;
        if (seen[bit / 32] & (1u << (bit % 32)))
            return RB_PATTERN_DAMAGED;
        seen[bit / 32] |= 1u << (bit % 32);
    }
    return RB_PATTERN_COMPLETE;
}

} // extern "C"

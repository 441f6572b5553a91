// Patterns: the bank of sixteen, their lengths, switching at the seam or at
// once, the song's chain and where it lies on a host's timeline, and the
// bank blob: "VLRB", version 1, little-endian, no padding.
#include "rb_internal.h"

#include <cmath>
#include <cstring>

namespace {

// The bank blob must begin with these four bytes; rb_check_bank rejects any other start before it
// reads further.
const uint8_t kMagic[4] = {'V', 'L', 'R', 'B'};
constexpr uint8_t kVersion = 1;
// The only flag bit; rb_check_bank rejects a blob whose flags byte has any other bit set.
constexpr uint8_t kFlagSong = 1;
// Two steps in ticks. swing_end is the loop length rounded down to a multiple of this: a 7-step
// pattern swings over its first 6 steps.
constexpr double kEighth = 2.0 * RB_TICKS_PER_STEP;
// One bar of four quarters in ticks. A switch made at once while playing keeps the position modulo
// this.
constexpr double kBar = 4.0 * RB_TICKS_PER_QUARTER;

// Each public entry point that takes a pattern index checks it here before indexing the
// per-pattern arrays.
inline bool valid_pattern(int pattern)
{
    return pattern >= 0 && pattern < RB_PATTERN_COUNT;
}

inline int clamp_int(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// Little-endian, low byte first: 0x1234 is written as 0x34, 0x12. Only the low 16 bits are kept.
inline void put_u16(uint8_t* at, unsigned value)
{
    at[0] = static_cast<uint8_t>(value & 0xFFu);
    at[1] = static_cast<uint8_t>((value >> 8) & 0xFFu);
}

inline unsigned get_u16(const uint8_t* at)
{
    return static_cast<unsigned>(at[0]) | (static_cast<unsigned>(at[1]) << 8);
}

// The events of a pattern as they stand: the loop's for the current one.
inline const rb_event* events_of(const rb_engine* engine, int pattern)
{
    // The current pattern's events live in the working arrays, and its bank slot is stale until
    // make_current stores them back, so readers of any pattern go through these two helpers.
    return pattern == engine->current_pattern ? engine->events : engine->bank_events[pattern];
}

inline int32_t count_of(const rb_engine* engine, int pattern)
{
    return pattern == engine->current_pattern ? engine->event_count : engine->bank_count[pattern];
}

// The length of the current pattern, and where its swing ends, into the clock's fields.
void take_length(rb_engine* engine)
{
    const int32_t ticks = engine->lengths[engine->current_pattern] * RB_TICKS_PER_STEP;
    engine->loop_ticks = ticks;
    // For example, 7 steps is 3.5 eighths, floor gives 3, and swing_end is 6 steps' worth of
    // ticks.
    engine->swing_end = static_cast<int32_t>(std::floor(ticks / kEighth) * kEighth);
}

// Ticks before each chain entry and pattern passes before each, for the song
// on a host's timeline; made again whenever the chain or a length changes.
void measure_chain(rb_engine* engine)
{
    // chain_start and chain_passes hold chain_count + 1 running sums, and the last one is the
    // whole song. Entries A of 16 steps played twice and B of 8 steps played once give starts of
    // 0, 32 and 40 steps in ticks, and passes of 0, 2 and 3.
    double ticks = 0.0;
    int64_t passes = 0;
    for (int32_t i = 0; i < engine->chain_count; ++i)
    {
        engine->chain_start[i] = ticks;
        engine->chain_passes[i] = passes;
        ticks += static_cast<double>(engine->lengths[engine->chain_pattern[i]]) * RB_TICKS_PER_STEP
                 * engine->chain_repeats[i];
        passes += engine->chain_repeats[i];
    }
    engine->chain_start[engine->chain_count] = ticks;
    engine->chain_passes[engine->chain_count] = passes;
    // After the chain shrinks, the playing entry falls back to the first if it is gone. A repeat
    // beyond a shortened entry becomes its last pass, so the next seam moves on.
    if (engine->song_entry >= engine->chain_count)
    {
        engine->song_entry = 0;
        engine->song_repeat = 0;
    }
    if (engine->chain_count > 0 && engine->song_repeat >= engine->chain_repeats[engine->song_entry])
        engine->song_repeat = engine->chain_repeats[engine->song_entry] - 1;
}

// The position wrapped into the current pattern, and the cursor after it.
void fit_position(rb_engine* engine)
{
    // Only a position at or past the end is wrapped: 1.5 loops becomes 0.5. The cursor is found
    // again either way, since the event list or the position may have changed.
    if (engine->position >= engine->loop_ticks)
        engine->position = std::fmod(engine->position, engine->loop_ticks);
    engine->cursor = find_cursor_after(engine, engine->position);
}

void bank_changed(rb_engine* engine)
{
    // Every change to the bank, the queue, the song or the chain bumps this counter, which
    // rb_bank_revision returns.
    ++engine->bank_revision;
}

} // namespace

void create_patterns(rb_engine* engine)
{
    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
        engine->lengths[p] = RB_STEP_COUNT;
    engine->current_pattern = 0;
    engine->queued_pattern = -1;
    // take_length sets the loop from lengths[0]. measure_chain must come after the lengths are
    // filled, because it sums them.
    take_length(engine);
    measure_chain(engine);
}

void make_current(rb_engine* engine, int32_t pattern)
{
    // Selecting the current pattern again changes nothing and bumps no revision.
    if (pattern == engine->current_pattern)
        return;
    // The working list and its pass tags are stored back into the old pattern's bank slot first,
    // or its edits would be lost when the working arrays are overwritten below.
    const int32_t old = engine->current_pattern;
    const size_t stored = static_cast<size_t>(engine->event_count);
    std::memcpy(engine->bank_events[old], engine->events, sizeof(rb_event) * stored);
    std::memcpy(engine->bank_pass[old], engine->event_pass, sizeof(int32_t) * stored);
    engine->bank_count[old] = engine->event_count;

    const size_t taken = static_cast<size_t>(engine->bank_count[pattern]);
    std::memcpy(engine->events, engine->bank_events[pattern], sizeof(rb_event) * taken);
    std::memcpy(engine->event_pass, engine->bank_pass[pattern], sizeof(int32_t) * taken);
    engine->event_count = engine->bank_count[pattern];
    engine->current_pattern = pattern;
    // Set to -1 here, as in every other place where the working event list is replaced.
    engine->placed_index = -1;
    // The new length must be taken before fit_position, which wraps the position into the new
    // loop_ticks.
    take_length(engine);
    fit_position(engine);
    engine->host_reanchor = 1;
    ++engine->revision; // the pattern rb_save writes is another
    bank_changed(engine);
}

int32_t pattern_after_seam(const rb_engine* engine)
{
    // This must predict pattern_seam's choice without changing state. With song_repeat 1 of an
    // entry played 2 times, 1 + 1 >= 2, so the next entry plays, or entry 0 after the last.
    if (engine->song && engine->chain_count > 0)
    {
        if (engine->song_pending)
            return engine->chain_pattern[0];
        int32_t entry = engine->song_entry;
        if (engine->song_repeat + 1 >= engine->chain_repeats[entry])
            entry = entry + 1 < engine->chain_count ? entry + 1 : 0;
        return engine->chain_pattern[entry];
    }
    return engine->queued_pattern >= 0 ? engine->queued_pattern : engine->current_pattern;
}

void pattern_seam(rb_engine* engine)
{
    int32_t next = engine->current_pattern;
    // In song mode the chain decides the next pattern, and any queued pattern is dropped. A
    // pending song restarts at entry 0, pass 0.
    if (engine->song && engine->chain_count > 0)
    {
        if (engine->song_pending)
        {
            engine->song_pending = 0;
            engine->song_entry = 0;
            engine->song_repeat = 0;
        }
        else if (++engine->song_repeat >= engine->chain_repeats[engine->song_entry])
        {
            engine->song_repeat = 0;
            engine->song_entry = engine->song_entry + 1 < engine->chain_count ? engine->song_entry + 1 : 0;
        }
        next = engine->chain_pattern[engine->song_entry];
        engine->queued_pattern = -1;
    }
    else if (engine->queued_pattern >= 0)
    {
        next = engine->queued_pattern;
        engine->queued_pattern = -1;
        bank_changed(engine);
    }
    // make_current is called only for a real change, so a seam that keeps the pattern does not
    // reanchor the host.
    if (next != engine->current_pattern)
        make_current(engine, next);
}

// Maps a host tick position to the chain entry, the pass within it, the position inside the
// pattern, and the count of pattern passes before that point. It returns false for an empty or
// zero-length chain or a non-finite tick.
bool song_at(const rb_engine* engine, double ticks, int32_t& entry, int32_t& repeat, double& position, int64_t& passes)
{
    const double total = engine->chain_start[engine->chain_count];
    if (engine->chain_count == 0 || !(total > 0.0) || !std::isfinite(ticks))
        return false;
    // songs is floored, so negative ticks count whole songs backwards and at stays in [0, total).
    // If rounding leaves at outside that range, fmod and a shift recompute it.
    const double songs = std::floor(ticks / total);
    double at = ticks - songs * total;
    if (!(at >= 0.0 && at < total))
    {
        at = std::fmod(ticks, total);
        if (at < 0.0)
            at += total;
        if (at >= total)
            at = 0.0;
    }
    // The last entry that starts at or before the point.
    int32_t low = 0, high = engine->chain_count;
    // Invariant: chain_start[low] <= at < chain_start[high]. It holds at the start because
    // chain_start[0] is 0 and the last start is total.
    while (high - low > 1)
    {
        const int32_t middle = low + (high - low) / 2;
        if (engine->chain_start[middle] <= at)
            low = middle;
        else
            high = middle;
    }
    entry = low;
    const double length = static_cast<double>(engine->lengths[engine->chain_pattern[entry]]) * RB_TICKS_PER_STEP;
    const double into = at - engine->chain_start[entry];
    // The clamp absorbs rounding at an entry's end. For an entry 16 steps long played twice, with
    // into at 1.5 lengths, repeat is 1 and position is half a length.
    repeat = clamp_int(static_cast<int>(std::floor(into / length)), 0, engine->chain_repeats[entry] - 1);
    position = into - repeat * length;
    if (position >= length)
        position = 0.0;
    // Whole songs times passes per song, plus the passes before the entry, plus the repeat. With
    // the A/B chain, one song plus 35 steps lands in B at repeat 0, giving 3 + 2 + 0 = 5. The
    // result is saturated into the int64 range.
    const double whole = songs * static_cast<double>(engine->chain_passes[engine->chain_count]);
    const double before = whole + static_cast<double>(engine->chain_passes[entry] + repeat);
    passes = before < -9.0e18 ? INT64_MIN : (before > 9.0e18 ? INT64_MAX : static_cast<int64_t>(before));
    return true;
}

// Writes straight into the pattern's bank slot, never the working list, keeping the slot sorted by
// tick.
void insert_bank_event(rb_engine* engine, int32_t pattern, int tick, int instrument, int velocity, int32_t pass_tag)
{
    rb_event* events = engine->bank_events[pattern];
    int32_t* passes = engine->bank_pass[pattern];
    const int32_t count = engine->bank_count[pattern];
    int32_t slot = count;
    // slot ends just after the last event whose tick is not later, so a new event follows equal
    // ticks.
    while (slot > 0 && events[slot - 1].tick > tick)
        --slot;
    // Only events at the same tick sit right before slot, so this short scan finds any existing
    // hit of the same instrument there. Such a duplicate is dropped.
    for (int32_t i = slot - 1; i >= 0 && events[i].tick == tick; --i)
        if (events[i].instrument == instrument)
            return;
    if (count == RB_MAX_EVENTS)
        return;
    // The tail moves up one place. When slot equals count it is empty.
    std::memmove(&events[slot + 1], &events[slot], sizeof(rb_event) * static_cast<size_t>(count - slot));
    std::memmove(&passes[slot + 1], &passes[slot], sizeof(int32_t) * static_cast<size_t>(count - slot));
    events[slot].tick = static_cast<uint16_t>(tick);
    events[slot].instrument = static_cast<uint8_t>(instrument);
    events[slot].velocity = static_cast<uint8_t>(velocity);
    passes[slot] = pass_tag;
    engine->bank_count[pattern] = count + 1;
    bank_changed(engine);
}

extern "C" {

int rb_pattern(const rb_engine* engine)
{
    return engine->current_pattern;
}

int rb_queued_pattern(const rb_engine* engine)
{
    return engine->queued_pattern;
}

// Any selection leaves song mode. When stopped, or with at_once, the switch happens now. Otherwise
// the pattern is queued for the seam.
void rb_select_pattern(rb_engine* engine, int pattern, int at_once)
{
    if (!valid_pattern(pattern))
        return;
    if (engine->song || engine->song_pending)
    {
        engine->song = 0;
        engine->song_pending = 0;
        engine->song_entry = 0;
        engine->song_repeat = 0;
        bank_changed(engine);
    }
    if (!engine->playing || at_once)
    {
        if (engine->queued_pattern >= 0)
            bank_changed(engine);
        engine->queued_pattern = -1;
        // Selecting the current pattern now, or while stopped, only clears the queue.
        if (pattern == engine->current_pattern)
            return;
        // Now: the same place in the bar, in the new pattern.
        if (engine->playing && engine->position >= kBar)
            engine->position = std::fmod(engine->position, kBar);
        make_current(engine, pattern);
        return;
    }
    // While playing, selecting the current pattern cancels a queued one rather than queueing
    // itself.
    const int32_t queued = pattern == engine->current_pattern ? -1 : pattern;
    if (queued != engine->queued_pattern)
    {
        engine->queued_pattern = queued;
        bank_changed(engine);
    }
}

void rb_set_pattern_length(rb_engine* engine, int pattern, int steps)
{
    if (!valid_pattern(pattern))
        return;
    // Steps are clamped to 1 through RB_STEP_COUNT. Events past a shortened end are kept, and
    // rb_pattern_events_past_end counts them.
    const int32_t length = clamp_int(steps, 1, RB_STEP_COUNT);
    if (length == engine->lengths[pattern])
        return;
    engine->lengths[pattern] = length;
    if (pattern == engine->current_pattern)
    {
        take_length(engine);
        engine->placed_index = -1;
        // When the shortened loop ends before the playhead, the playhead wraps and the host must
        // reanchor. Otherwise only the cursor is found again.
        if (engine->position >= engine->loop_ticks)
        {
            fit_position(engine);
            engine->host_reanchor = 1;
        }
        else
        {
            engine->cursor = find_cursor_after(engine, engine->position);
        }
        if (!engine->playing)
            engine->cursor = 0;
    }
    // The chain is measured again even for a pattern that is not current, since its length moves
    // later chain starts.
    measure_chain(engine);
    bank_changed(engine);
}

int rb_pattern_length(const rb_engine* engine, int pattern)
{
    return valid_pattern(pattern) ? engine->lengths[pattern] : 0;
}

int rb_pattern_event_count(const rb_engine* engine, int pattern)
{
    return valid_pattern(pattern) ? count_of(engine, pattern) : 0;
}

int rb_pattern_events_past_end(const rb_engine* engine, int pattern)
{
    if (!valid_pattern(pattern))
        return 0;
    const rb_event* events = events_of(engine, pattern);
    const int32_t count = count_of(engine, pattern);
    const int32_t end = engine->lengths[pattern] * RB_TICKS_PER_STEP;
    int32_t past = 0;
    // Events are sorted by tick, so the scan from the back stops at the first one inside the
    // pattern.
    for (int32_t i = count - 1; i >= 0 && events[i].tick >= end; --i)
        ++past;
    return past;
}

int rb_pattern_event_at(const rb_engine* engine, int pattern, int index, int* tick, int* instrument, int* velocity)
{
    // On a bad index it returns 0 and leaves every output untouched. Null outputs are skipped.
    if (!valid_pattern(pattern) || index < 0 || index >= count_of(engine, pattern))
        return 0;
    const rb_event& event = events_of(engine, pattern)[index];
    if (tick != nullptr)
        *tick = event.tick;
    if (instrument != nullptr)
        *instrument = event.instrument;
    if (velocity != nullptr)
        *velocity = event.velocity;
    return 1;
}

void rb_copy_pattern(rb_engine* engine, int from, int to)
{
    if (!valid_pattern(from) || !valid_pattern(to) || from == to)
        return;
    const rb_event* source = events_of(engine, from);
    const int32_t count = count_of(engine, from);
    if (to == engine->current_pattern)
    {
        std::memcpy(engine->events, source, sizeof(rb_event) * static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            engine->event_pass[i] = -1;
        engine->event_count = count;
        engine->placed_index = -1;
        ++engine->revision;
    }
    else
    {
        std::memcpy(engine->bank_events[to], source, sizeof(rb_event) * static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            engine->bank_pass[to][i] = -1;
        engine->bank_count[to] = count;
    }
    // The length follows (the current pattern's through its own call).
    const int32_t length = engine->lengths[from];
    if (to == engine->current_pattern)
    {
        // rb_set_pattern_length returns early when the length is equal. The cursor is therefore
        // found again here, because the events changed in any case.
        rb_set_pattern_length(engine, to, length);
        engine->cursor = engine->playing ? find_cursor_after(engine, engine->position) : 0;
    }
    else
    {
        engine->lengths[to] = length;
        measure_chain(engine);
    }
    bank_changed(engine);
}

void rb_clear_pattern(rb_engine* engine, int pattern)
{
    if (!valid_pattern(pattern))
        return;
    if (pattern == engine->current_pattern)
    {
        // The current pattern is cleared through rb_clear. A bank slot just drops its events, and
        // an empty slot bumps nothing.
        rb_clear(engine);
        return;
    }
    if (engine->bank_count[pattern] == 0)
        return;
    engine->bank_count[pattern] = 0;
    bank_changed(engine);
}

void rb_chain_insert(rb_engine* engine, int index, int pattern, int repeats)
{
    // A full chain ignores the insert. Any index is clamped, so -5 inserts at the front and 99 at
    // the end, and pattern and repeats are clamped as well.
    if (engine->chain_count >= RB_CHAIN_MAX)
        return;
    const int at = clamp_int(index, 0, engine->chain_count);
    const size_t later = static_cast<size_t>(engine->chain_count - at);
    std::memmove(&engine->chain_pattern[at + 1], &engine->chain_pattern[at], later);
    std::memmove(&engine->chain_repeats[at + 1], &engine->chain_repeats[at], later);
    engine->chain_pattern[at] = static_cast<uint8_t>(clamp_int(pattern, 0, RB_PATTERN_COUNT - 1));
    engine->chain_repeats[at] = static_cast<uint8_t>(clamp_int(repeats, 1, RB_REPEAT_MAX));
    ++engine->chain_count;
    // The entry playing stays the one playing.
    if (engine->song && !engine->song_pending && at <= engine->song_entry && engine->chain_count > 1)
        ++engine->song_entry;
    measure_chain(engine);
    bank_changed(engine);
}

void rb_chain_remove(rb_engine* engine, int index)
{
    if (index < 0 || index >= engine->chain_count)
        return;
    // Entries after index move down one place.
    const size_t later = static_cast<size_t>(engine->chain_count - index - 1);
    std::memmove(&engine->chain_pattern[index], &engine->chain_pattern[index + 1], later);
    std::memmove(&engine->chain_repeats[index], &engine->chain_repeats[index + 1], later);
    --engine->chain_count;
    if (index < engine->song_entry)
        --engine->song_entry;
    else if (index == engine->song_entry)
        engine->song_repeat = 0; // the next entry plays its passes from the first
    measure_chain(engine);
    bank_changed(engine);
}

void rb_chain_move(rb_engine* engine, int from, int to)
{
    if (from < 0 || from >= engine->chain_count || to < 0 || to >= engine->chain_count || from == to)
        return;
    const uint8_t pattern = engine->chain_pattern[from];
    const uint8_t repeats = engine->chain_repeats[from];
    if (from < to)
    {
        // Moving rotates the span between from and to by one place.
        std::memmove(&engine->chain_pattern[from], &engine->chain_pattern[from + 1], static_cast<size_t>(to - from));
        std::memmove(&engine->chain_repeats[from], &engine->chain_repeats[from + 1], static_cast<size_t>(to - from));
    }
    else
    {
        std::memmove(&engine->chain_pattern[to + 1], &engine->chain_pattern[to], static_cast<size_t>(from - to));
        std::memmove(&engine->chain_repeats[to + 1], &engine->chain_repeats[to], static_cast<size_t>(from - to));
    }
    engine->chain_pattern[to] = pattern;
    engine->chain_repeats[to] = repeats;
    // The entry playing stays the one playing.
    const int32_t playing = engine->song_entry;
    // From 1 to 3 with entry 2 playing: entry 2 slides down to 1, and song_entry follows it.
    if (playing == from)
        engine->song_entry = to;
    else if (from < playing && to >= playing)
        --engine->song_entry;
    else if (from > playing && to <= playing)
        ++engine->song_entry;
    measure_chain(engine);
    bank_changed(engine);
}

void rb_chain_set_repeats(rb_engine* engine, int index, int repeats)
{
    if (index < 0 || index >= engine->chain_count)
        return;
    // Repeats are clamped to 1 through RB_REPEAT_MAX. An unchanged value skips the remeasure.
    const uint8_t value = static_cast<uint8_t>(clamp_int(repeats, 1, RB_REPEAT_MAX));
    if (value == engine->chain_repeats[index])
        return;
    engine->chain_repeats[index] = value;
    measure_chain(engine);
    bank_changed(engine);
}

int rb_chain_length(const rb_engine* engine)
{
    return engine->chain_count;
}

int rb_chain_entry(const rb_engine* engine, int index, int* pattern, int* repeats)
{
    if (index < 0 || index >= engine->chain_count)
        return 0;
    if (pattern != nullptr)
        *pattern = engine->chain_pattern[index];
    if (repeats != nullptr)
        *repeats = engine->chain_repeats[index];
    return 1;
}

double rb_chain_ticks(const rb_engine* engine)
{
    // The ticks of one pass through the whole chain, 0 when it is empty.
    return engine->chain_start[engine->chain_count];
}

void rb_set_song(rb_engine* engine, int on)
{
    // Any nonzero value means on. Switching either way resets entry, repeat, queue and pending.
    const int32_t flag = on != 0 ? 1 : 0;
    if (flag == engine->song)
        return;
    engine->song = flag;
    engine->song_entry = 0;
    engine->song_repeat = 0;
    engine->queued_pattern = -1;
    engine->song_pending = 0;
    if (flag && engine->chain_count > 0)
    {
        // When playing free, the song starts from entry 0 at the next seam. When stopped, the
        // first entry becomes current now.
        if (engine->playing && !engine->host_synced)
            engine->song_pending = 1; // from the first entry at the seam
        else if (!engine->playing)
            make_current(engine, engine->chain_pattern[0]);
        // Following a host, its next block places the song.
    }
    bank_changed(engine);
}

int rb_song(const rb_engine* engine)
{
    return engine->song;
}

int rb_song_entry(const rb_engine* engine)
{
    // A song still waiting for its seam reports entry 0 and repeat 0.
    return engine->song && !engine->song_pending ? engine->song_entry : 0;
}

int rb_song_repeat(const rb_engine* engine)
{
    return engine->song && !engine->song_pending ? engine->song_repeat : 0;
}

uint32_t rb_bank_revision(const rb_engine* engine)
{
    return engine->bank_revision;
}

size_t rb_save_bank(const rb_engine* engine, uint8_t* out, size_t capacity)
{
    // The size is computed first. A null or too-small buffer gets only this size back, so callers
    // can ask and then call again.
    size_t size = RB_BANK_HEADER_BYTES + 2u * static_cast<size_t>(engine->chain_count);
    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
        size += 4u * static_cast<size_t>(count_of(engine, p));
    if (out == nullptr || capacity < size)
        return size;

    // Layout: magic at 0, version at 4, flags at 5, current pattern at 6, zero at 7, and the chain
    // count as u16 at 8. Then one length byte per pattern from 10, and one u16 event count per
    // pattern from 26.
    std::memcpy(out, kMagic, 4);
    out[4] = kVersion;
    out[5] = engine->song ? kFlagSong : 0;
    out[6] = static_cast<uint8_t>(engine->current_pattern);
    out[7] = 0;
    put_u16(out + 8, static_cast<unsigned>(engine->chain_count));
    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
    {
        out[10 + p] = static_cast<uint8_t>(engine->lengths[p]);
        put_u16(out + 26 + 2 * p, static_cast<unsigned>(count_of(engine, p)));
    }
    // After the header come 2 bytes per chain entry (pattern, repeats), then 4 bytes per event
    // (tick u16, instrument, velocity), pattern by pattern.
    uint8_t* at = out + RB_BANK_HEADER_BYTES;
    for (int32_t i = 0; i < engine->chain_count; ++i, at += 2)
    {
        at[0] = engine->chain_pattern[i];
        at[1] = engine->chain_repeats[i];
    }
    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
    {
        // events_of gives the working list for the current pattern, so unsaved edits are written.
        const rb_event* events = events_of(engine, p);
        for (int32_t i = 0; i < count_of(engine, p); ++i, at += 4)
        {
            put_u16(at, events[i].tick);
            at[2] = events[i].instrument;
            at[3] = events[i].velocity;
        }
    }
    return size;
}

int rb_check_bank(const uint8_t* data, size_t size)
{
    // Every field is checked before rb_load_bank writes anything. The size must equal the sum of
    // the header, the chain and the events exactly.
    if (data == nullptr || size < RB_BANK_HEADER_BYTES || std::memcmp(data, kMagic, 4) != 0 || data[4] != kVersion
        || (data[5] & ~kFlagSong) != 0 || data[6] >= RB_PATTERN_COUNT)
        return 0;
    const unsigned chain = get_u16(data + 8);
    if (chain > RB_CHAIN_MAX)
        return 0;
    size_t expected = RB_BANK_HEADER_BYTES + 2u * chain;
    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
    {
        const unsigned count = get_u16(data + 26 + 2 * p);
        if (data[10 + p] < 1 || data[10 + p] > RB_STEP_COUNT || count > RB_MAX_EVENTS)
            return 0;
        expected += 4u * count;
    }
    if (size != expected)
        return 0;
    const uint8_t* at = data + RB_BANK_HEADER_BYTES;
    for (unsigned i = 0; i < chain; ++i, at += 2)
        if (at[0] >= RB_PATTERN_COUNT || at[1] < 1 || at[1] > RB_REPEAT_MAX)
            return 0;
    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
    {
        const unsigned count = get_u16(data + 26 + 2 * p);
        const uint8_t* first = at;
        for (unsigned i = 0; i < count; ++i, at += 4)
        {
            const unsigned tick = get_u16(at);
            // Each event needs a tick inside the loop, a known instrument and a nonzero velocity.
            if (tick >= RB_LOOP_TICKS || at[2] >= RB_INSTRUMENT_COUNT || at[3] == 0)
                return 0;
            // In tick order, one event per instrument and tick.
            for (const uint8_t* before = at - 4; before >= first && get_u16(before) == tick; before -= 4)
                if (before[2] == at[2])
                    return 0;
            if (at != first && get_u16(at - 4) > tick)
                return 0;
        }
    }
    return 1;
}

int rb_load_bank(rb_engine* engine, const uint8_t* data, size_t size)
{
    // A rejected blob leaves the engine as it was.
    if (!rb_check_bank(data, size))
        return 0;
    const int32_t current = data[6];
    const uint8_t* at = data + RB_BANK_HEADER_BYTES;
    engine->chain_count = static_cast<int32_t>(get_u16(data + 8));
    for (int32_t i = 0; i < engine->chain_count; ++i, at += 2)
    {
        engine->chain_pattern[i] = at[0];
        engine->chain_repeats[i] = at[1];
    }
    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
    {
        engine->lengths[p] = data[10 + p];
        const int32_t count = static_cast<int32_t>(get_u16(data + 26 + 2 * p));
        // The saved current pattern loads into the working arrays, the others into their bank
        // slots. Every pass tag starts at -1.
        rb_event* events = p == current ? engine->events : engine->bank_events[p];
        int32_t* passes = p == current ? engine->event_pass : engine->bank_pass[p];
        for (int32_t i = 0; i < count; ++i, at += 4)
        {
            events[i].tick = static_cast<uint16_t>(get_u16(at));
            events[i].instrument = at[2];
            events[i].velocity = at[3];
            passes[i] = -1;
        }
        if (p == current)
            engine->event_count = count;
        else
            engine->bank_count[p] = count;
    }
    engine->current_pattern = current;
    engine->queued_pattern = -1;
    engine->song = (data[5] & kFlagSong) ? 1 : 0;
    // A loaded song plays from its first entry: now when stopped, at the
    // seam while playing, and wherever a host's timeline puts it.
    engine->song_pending = engine->song && engine->playing && !engine->host_synced && engine->chain_count > 0;
    engine->song_entry = 0;
    engine->song_repeat = 0;
    engine->placed_index = -1;
    engine->host_reanchor = 1;
    // The length is taken before the chain is measured and the position is fitted, both of which
    // read the new lengths.
    take_length(engine);
    measure_chain(engine);
    if (engine->playing)
        fit_position(engine);
    else
        engine->cursor = 0;
    ++engine->revision;
    bank_changed(engine);
    return 1;
}

} // extern "C"

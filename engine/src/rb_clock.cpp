// Loop clock, transport, tempo and options, host synchronisation, and the
// render loop that drives them sample by sample.
#include "rb_internal.h"

#include <cmath>

namespace {

constexpr double kTicksPerQuarter = RB_TICKS_PER_QUARTER;

// An event sounds on the first sample whose loop position has reached its
// tick, and a metronome click on the first sample of its beat: the hits land
// on the samples where the host's timeline has its beats, and a tick on a loop
// end that a host jumps back from is never played. The position is a running
// sum of one increment per sample, so "reached" allows for its rounding: each
// addition is off by at most half an ulp, 2^-44 tick below 768, which over ten
// minutes at 192 kHz (115,200,000 samples) adds up to 6.6e-6 tick at worst
// (ten minutes at 384 kHz and 20 BPM measure 2.2e-6). A tick counts as reached
// from 1e-5 tick before it on: under an eighth of the smallest step per sample
// (1/12000 tick, 20 BPM at 384 kHz), so no sample takes a tick that lies more
// than an eighth of a sample after it.
constexpr double kReachTolerance = 0.00001;

inline bool reaches(double position, double tick)
{
    return position + kReachTolerance >= tick;
}

// The beat a position lies in, 0..7 inside the loop.
inline double beat_of(double position)
{
    return std::floor((position + kReachTolerance) / kTicksPerQuarter);
}

// A position on the first sample of its beat (within the tolerance either way).
inline bool on_beat(double position)
{
    return position - beat_of(position) * kTicksPerQuarter < kReachTolerance;
}

inline int32_t saturate(double value)
{
    return value < -2147483648.0 ? INT32_MIN : (value > 2147483647.0 ? INT32_MAX : static_cast<int32_t>(value));
}

// The host's loop number at a position in ticks: how many whole loops of
// `length` ticks lie before it on the host's timeline.
inline int32_t host_loop_number(double ticks, double length)
{
    return saturate(std::floor(ticks / length));
}

// `ticks` wrapped into 0 up to (not including) `length`, a loop end within
// the clock's rounding taken as the loop start; false when not finite.
bool wrap_into(double ticks, double length, double& target);

inline int32_t wrapping_increment(int32_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
}

// Ticks the clock advances per frame.
double tick_increment(const rb_engine* engine)
{
    return ((engine->bpm * kTicksPerQuarter) / 60.0) / engine->sample_rate;
}

void start_transport(rb_engine* engine)
{
    if (engine->song && engine->chain_count > 0)
    {
        // The song plays from its first entry.
        engine->song_pending = 0;
        engine->song_entry = 0;
        engine->song_repeat = 0;
        engine->position = 0.0;
        make_current(engine, engine->chain_pattern[0]);
    }
    engine->position = 0.0;
    engine->cursor = 0;
    engine->playing = 1;
    engine->pass = wrapping_increment(engine->pass);
    engine->loop_pass = 0;
    engine->just_started = 1;
}

// Output already written by a render call; voices are mixed up to a frame
// only when something is about to be triggered in it, so every trigger sees
// the voice offsets exactly as they stand at its frame.
struct RenderTarget
{
    rb_engine* engine;
    float* out;
    float* out2; // null when there is no distinct second channel
    float* const* stems;
    float meter_decay;
    int mixed;

    void mix_until(int frame)
    {
        if (frame <= mixed)
            return;
        mix_frames(engine, out, out2, stems, mixed, frame, meter_decay);
        mixed = frame;
    }
};

// One frame of the clock: move to the frame's position, dispatch the events
// it reaches, click when it begins a beat. `position` is the position of the
// last frame played; the first frame after a start or a jump plays at the
// position itself (and clicks only when that begins a beat), every later one
// an increment further on.
void step_clock(rb_engine* engine, double increment, RenderTarget& target, int frame)
{
    double previous_beat; // -1: every beat is new
    if (engine->just_started)
    {
        previous_beat = on_beat(engine->position) ? -1.0 : beat_of(engine->position);
    }
    else
    {
        previous_beat = beat_of(engine->position);
        engine->position += increment;
        if (reaches(engine->position, engine->loop_ticks))
        {
            engine->position -= engine->loop_ticks;
            if (engine->position < 0.0)
                engine->position = 0.0; // reached the end by the tolerance: the loop start
            engine->cursor = 0;
            engine->pass = wrapping_increment(engine->pass);
            engine->loop_pass = wrapping_increment(engine->loop_pass);
            previous_beat = -1.0;
            // The song's next pass or a queued pattern takes over on this frame.
            pattern_seam(engine);
            engine->cursor = 0;
        }
    }

    const bool moved = groove_moves(engine);
    while (engine->cursor < engine->event_count
           && reaches(engine->position, moved ? event_position(engine, engine->cursor)
                                              : static_cast<double>(engine->events[engine->cursor].tick)))
    {
        const int32_t index = engine->cursor++;
        // A hit recorded live was already heard in this pass.
        if (engine->event_pass[index] == engine->pass)
        {
            engine->event_pass[index] = -1;
            continue;
        }
        const rb_event& event = engine->events[index];
        if (silenced_in_loop(engine, event.instrument))
            continue;
        const int velocity = moved ? event_velocity(engine, index)
                                   : (event.velocity < 1 ? 1 : (event.velocity > 127 ? 127 : event.velocity));
        target.mix_until(frame);
        sound(engine, event.instrument, engine->velocity_gains[velocity] * 0.9f);
    }

    if (engine->metronome)
    {
        // Beats stay in floating point: a host may have placed the clock anywhere.
        const double beat = beat_of(engine->position);
        if (beat != previous_beat)
        {
            target.mix_until(frame);
            sound(engine, std::fmod(beat, 4.0) == 0.0 ? RB_ACCENT_CLICK : RB_NORMAL_CLICK, 1.0f);
        }
    }

    engine->just_started = 0;
}

// The smallest double from which `reached` holds, for a test that fails below
// some point and holds from it on; `guess` lies within a few ulps of it.
template <typename Reached>
double first_reaching(double guess, Reached reached)
{
    double x = guess;
    if (reached(x))
    {
        for (;;)
        {
            const double below = std::nextafter(x, -HUGE_VAL);
            if (!reached(below))
                return x;
            x = below;
        }
    }
    do
        x = std::nextafter(x, HUGE_VAL);
    while (!reached(x));
    return x;
}

// The smallest position that reaches `tick`.
double reach_threshold(double tick)
{
    return first_reaching(tick - kReachTolerance, [tick](double x) { return reaches(x, tick); });
}

// The smallest position whose beat lies past `beat`.
double next_beat_start(double beat)
{
    const double next = beat + 1.0;
    return first_reaching(next * kTicksPerQuarter - kReachTolerance, [next](double x) { return beat_of(x) >= next; });
}

// Adds `increment` to `position` up to `steps` times, stopping before a sum
// that would reach `limit`; returns the number of additions made. Gives
// exactly the doubles of adding one step at a time, in far fewer operations:
// inside a binade [2^(e-1), 2^e) every double is a multiple of its ulp u, so
// position + increment rounds to position + R for one R = increment rounded
// to a multiple of u, unless the rounding is a tie (then the parity of the
// position decides). While the sums stay in the binade the positions form
// the exact progression position + k R (every term a multiple of u below
// 2^e, so representable), and whole stretches can be jumped over.
int advance_below(double& position, double increment, double limit, int steps)
{
    double p = position;
    int taken = 0;
    while (taken < steps)
    {
        if (p > 0.0)
        {
            int exponent;
            std::frexp(p, &exponent);
            const double top = std::ldexp(1.0, exponent); // end of p's binade
            const double ulp = std::ldexp(1.0, exponent - 53);
            const double step = (p + increment) - p; // R, exact: both on the ulp grid
            // increment - step is exact when they are within a factor of two.
            const bool regular = step > 0.0 && increment >= step / 2 && increment <= step * 2
                                 && std::fabs(increment - step) != ulp / 2;
            if (regular)
            {
                // Keeping p + k R <= top - ulp keeps every exact sum below top.
                const double bound = top - ulp;
                const int remaining = steps - taken;
                double estimate = std::floor(((bound < limit ? bound : limit) - p) / step);
                estimate = estimate < 0.0 ? 0.0 : (estimate > remaining ? remaining : estimate);
                int k = static_cast<int>(estimate);
                auto fits = [&](int n) {
                    const double q = p + n * step;
                    return q <= bound && q < limit;
                };
                while (k > 0 && !fits(k))
                    --k;
                while (k < remaining && fits(k + 1))
                    ++k;
                p += k * step;
                taken += k;
                if (taken == steps)
                    break;
            }
        }
        // One plain step: crosses into the next binade, meets the limit, or
        // handles what the jump does not cover.
        const double next = p + increment;
        if (next >= limit)
            break;
        p = next;
        ++taken;
    }
    position = p;
    return taken;
}

// Runs the clock over frames `frame` up to `frames` of a render call. Between
// triggers a frame only advances the position, so the frames before the next
// possible trigger (loop end, next event, next beat, or the first frame after
// a start or jump) are skipped by advance_below and step_clock handles the
// rest. Needs a position inside the loop, where beats are 0..7.
void run_clock(rb_engine* engine, double increment, RenderTarget& target, int frame, int frames)
{
    double length = engine->loop_ticks;
    double loop_end = reach_threshold(length);
    while (frame < frames)
    {
        if (engine->loop_ticks != length)
        {
            // Another pattern took over at a seam.
            length = engine->loop_ticks;
            loop_end = reach_threshold(length);
        }
        double threshold = -HUGE_VAL;
        if (!engine->just_started)
        {
            threshold = loop_end;
            if (engine->cursor < engine->event_count)
            {
                const double tick = reach_threshold(groove_moves(engine)
                                                        ? event_position(engine, engine->cursor)
                                                        : static_cast<double>(engine->events[engine->cursor].tick));
                threshold = tick < threshold ? tick : threshold;
            }
            if (engine->metronome)
            {
                const double beat_start = next_beat_start(beat_of(engine->position));
                threshold = beat_start < threshold ? beat_start : threshold;
            }
        }

        frame += advance_below(engine->position, increment, threshold, frames - frame);

        if (frame < frames)
            step_clock(engine, increment, target, frame++);
    }
}

// Plays the count-in over frames `frame` up to `frames`: one bar of clicks at
// the tempo, the first accented, by the clock's own rules for reaching a
// beat. Returns the frame on which the next downbeat falls, where the loop
// starts recording, or `frames` while the bar goes on.
int run_count_in(rb_engine* engine, double increment, RenderTarget& target, int frame, int frames)
{
    constexpr double bar = 4.0 * kTicksPerQuarter;
    for (; frame < frames; ++frame)
    {
        double previous_beat = -1.0;
        if (engine->count_in_just_started)
            engine->count_in_just_started = 0;
        else
        {
            previous_beat = beat_of(engine->count_in_position);
            engine->count_in_position += increment;
        }
        if (reaches(engine->count_in_position, bar))
        {
            engine->counting_in = 0;
            start_transport(engine);
            engine->recording = 1;
            ++engine->revision;
            return frame;
        }
        const double beat = beat_of(engine->count_in_position);
        if (beat != previous_beat)
        {
            target.mix_until(frame);
            sound(engine, beat == 0.0 ? RB_ACCENT_CLICK : RB_NORMAL_CLICK, 1.0f);
        }
    }
    return frames;
}

bool wrap_into(double ticks, double length, double& target)
{
    target = ticks - std::floor(ticks / length) * length;
    if (!std::isfinite(target))
        return false;
    if (!(target >= 0.0 && target < length))
    {
        // Rounding can leave the loop for extreme positions (a tiny
        // negative one gives exactly the length, a subnormal one stays
        // negative): take the exact remainder instead; one that rounds up to
        // the loop length is the loop start.
        target = std::fmod(ticks, length);
        if (target < 0.0)
            target += length;
        if (target >= length)
            target = 0.0;
    }
    if (reaches(target, length))
        target = 0.0; // the loop end, within the clock's rounding: the loop start
    return true;
}

// The song at a chain entry and a pass of it, its pattern current.
void place_song(rb_engine* engine, int32_t entry, int32_t repeat)
{
    engine->song_pending = 0;
    engine->song_entry = entry;
    engine->song_repeat = repeat;
    engine->queued_pattern = -1;
    make_current(engine, engine->chain_pattern[entry]);
}

} // namespace

int32_t find_cursor_after(const rb_engine* engine, double position)
{
    if (!engine->playing)
        return 0;
    int32_t low = 0, high = engine->event_count;
    while (low < high)
    {
        const int32_t middle = low + (high - low) / 2;
        if (!reaches(position, swung_position(engine, engine->events[middle].tick)))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

int32_t find_cursor_at(const rb_engine* engine, double position)
{
    int32_t low = 0, high = engine->event_count;
    while (low < high)
    {
        const int32_t middle = low + (high - low) / 2;
        if (swung_position(engine, engine->events[middle].tick) + kReachTolerance >= position)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

extern "C" {

void rb_render_stems(rb_engine* engine, float* out, float* out2, float* const* stems, int frames)
{
    const float meter_decay = static_cast<float>(std::pow(0.9995, 44100.0 / engine->sample_rate));
    const double increment = tick_increment(engine);
    if (frames <= 0)
        return;

    // A list of stems none of which is wanted costs nothing.
    if (stems != nullptr)
    {
        bool any = false;
        for (int i = 0; i < 2 * RB_INSTRUMENT_COUNT; ++i)
            any = any || stems[i] != nullptr;
        stems = any ? stems : nullptr;
    }

    RenderTarget target{engine, out, (out2 != nullptr && out2 != out) ? out2 : nullptr, stems, meter_decay, 0};
    int frame = 0;
    if (engine->counting_in)
        frame = run_count_in(engine, increment, target, 0, frames);
    if (engine->playing && frame < frames)
    {
        if (!engine->just_started)
        {
            // The last frame's span ends where the last call's tempo took it:
            // a tempo change moves the clock on from the frame after this one.
            step_clock(engine, engine->last_increment, target, frame++);
        }
        if (engine->position >= 0.0 && engine->position < engine->loop_ticks)
            run_clock(engine, increment, target, frame, frames);
        else
            for (; frame < frames; ++frame)
                step_clock(engine, increment, target, frame);
        engine->last_increment = increment;
    }
    target.mix_until(frames);
}

void rb_render(rb_engine* engine, float* out, float* out2, int frames)
{
    rb_render_stems(engine, out, out2, nullptr, frames);
}

int rb_frames_to_loop_end(const rb_engine* engine, int frames)
{
    if (frames <= 0)
        return 0;
    if (!engine->playing || !(engine->position >= 0.0 && engine->position < engine->loop_ticks))
        return frames;

    // The frames rb_render plays, by the same additions, up to the first that
    // reaches the loop's end. The next one plays at the position itself after
    // a start or jump, else one increment of the last call further on.
    const double loop_end = reach_threshold(engine->loop_ticks);
    double position = engine->position;
    if (!engine->just_started)
    {
        position += engine->last_increment;
        if (position >= loop_end)
            return 0;
    }
    return 1 + advance_below(position, tick_increment(engine), loop_end, frames - 1);
}

void rb_toggle_play(rb_engine* engine)
{
    if (engine->counting_in)
    {
        engine->counting_in = 0; // cancelled: stays stopped
        return;
    }
    if (!engine->playing)
    {
        start_transport(engine);
        return;
    }
    if (engine->recording)
        ++engine->revision;
    engine->playing = 0;
    engine->recording = 0;
    engine->position = 0.0;
    engine->cursor = 0;
}

void rb_toggle_record(rb_engine* engine)
{
    if (engine->counting_in)
    {
        engine->counting_in = 0; // cancelled: stays stopped, nothing armed
        return;
    }
    if (engine->count_in && !engine->playing && !engine->host_synced)
    {
        engine->counting_in = 1;
        engine->count_in_position = 0.0;
        engine->count_in_just_started = 1;
        return;
    }
    const int32_t was_recording = engine->recording;
    engine->recording = was_recording ? 0 : 1;
    if (!was_recording && !engine->playing)
        start_transport(engine);
    ++engine->revision;
}

void rb_clear(rb_engine* engine)
{
    engine->event_count = 0;
    engine->cursor = 0;
    engine->recording = 0;
    ++engine->revision;
}

void rb_host_sync(rb_engine* engine, int host_playing, double host_ppq, double host_bpm)
{
    if (host_bpm > 0.0 && std::isfinite(host_bpm))
        engine->bpm = host_bpm < 20.0 ? 20.0 : (host_bpm > 400.0 ? 400.0 : host_bpm);

    if (host_playing)
    {
        const double ticks = host_ppq * kTicksPerQuarter;
        if (!std::isfinite(ticks))
            return; // no usable position: the transport stays as it is
        const bool following = engine->playing && engine->host_synced;

        // Song mode lays the chain on the host's timeline from its zero; else
        // the current pattern loops from where it became current (a pattern
        // that took over at a seam under the host keeps its place).
        int32_t entry = 0, repeat = 0;
        double in_song = 0.0;
        int64_t passes = 0;
        const bool song = engine->song && song_at(engine, ticks, entry, repeat, in_song, passes);
        if (!song && following && engine->host_reanchor)
            engine->host_anchor = ticks - engine->position;
        if (!following && !song)
            engine->host_anchor = 0.0; // a host's start plays the pattern from the timeline's zero
        engine->host_reanchor = 0;

        double target;
        int32_t loop_number;
        if (song)
        {
            target = in_song;
            if (reaches(target, engine->lengths[engine->chain_pattern[entry]] * static_cast<double>(RB_TICKS_PER_STEP)))
                target = 0.0;
            loop_number = saturate(static_cast<double>(passes));
        }
        else
        {
            const double from_anchor = ticks - engine->host_anchor;
            if (!wrap_into(from_anchor, engine->loop_ticks, target))
                return;
            loop_number = host_loop_number(from_anchor, engine->loop_ticks);
        }

        if (following)
        {
            bool jump;
            if (song)
            {
                // Where the song is against where the host says it is, the short way round.
                const double total = rb_chain_ticks(engine);
                const double entry_length = engine->lengths[engine->chain_pattern[entry]] * static_cast<double>(RB_TICKS_PER_STEP);
                const double there = engine->chain_start[entry] + repeat * entry_length + target;
                const double here = engine->chain_start[engine->song_entry]
                                    + engine->song_repeat * engine->loop_ticks + engine->position;
                double drift = there - here;
                if (drift > total / 2)
                    drift -= total;
                if (drift < -total / 2)
                    drift += total;
                jump = std::fabs(drift) > 1.0 || engine->song_pending
                       || engine->current_pattern != engine->chain_pattern[entry];
            }
            else
            {
                // Already following: re-seat only on a real jump, the short way round.
                double drift = target - engine->position;
                if (drift > engine->loop_ticks / 2)
                    drift -= engine->loop_ticks;
                if (drift < -engine->loop_ticks / 2)
                    drift += engine->loop_ticks;
                jump = std::fabs(drift) > 1.0;
            }
            if (jump)
            {
                if (song)
                    place_song(engine, entry, repeat);
                engine->position = target;
                engine->cursor = find_cursor_at(engine, target);
                engine->loop_pass = loop_number;
                // The next frame plays at the host's position; it clicks when
                // that begins a beat, as a bar start the host loops back to.
                engine->just_started = 1;
            }
        }
        else
        {
            if (song)
                place_song(engine, entry, repeat);
            engine->playing = 1;
            engine->position = target;
            engine->cursor = find_cursor_at(engine, target);
            engine->pass = wrapping_increment(engine->pass);
            engine->loop_pass = loop_number;
            engine->counting_in = 0; // the host's start takes over from a count-in
            // A start in the middle of a beat waits for the next one to click.
            engine->just_started = 1;
        }
        engine->host_synced = 1;
    }
    else
    {
        if (engine->host_synced)
        {
            if (engine->recording)
                ++engine->revision;
            engine->recording = 0;
            engine->position = 0.0;
            engine->cursor = 0;
            engine->playing = 0;
        }
        engine->host_synced = 0;
    }
}

void rb_set_bpm(rb_engine* engine, int bpm)
{
    const int clamped = bpm < 40 ? 40 : (bpm > 240 ? 240 : bpm);
    if (static_cast<double>(clamped) == engine->bpm)
        return;
    engine->bpm = clamped;
    ++engine->revision;
}

int rb_bpm(const rb_engine* engine)
{
    return static_cast<int>(std::floor(engine->bpm + 0.5));
}

void rb_set_metronome(rb_engine* engine, int on)
{
    const int32_t flag = on != 0 ? 1 : 0;
    if (flag == engine->metronome)
        return;
    engine->metronome = flag;
    ++engine->revision;
}

int rb_metronome(const rb_engine* engine)
{
    return engine->metronome;
}

void rb_set_quantize(rb_engine* engine, int on)
{
    const int32_t flag = on != 0 ? 1 : 0;
    if (flag == engine->quantize)
        return;
    engine->quantize = flag;
    ++engine->revision;
}

int rb_quantize(const rb_engine* engine)
{
    return engine->quantize;
}

int rb_playing(const rb_engine* engine)
{
    return engine->playing;
}

int rb_recording(const rb_engine* engine)
{
    return engine->recording;
}

double rb_position(const rb_engine* engine)
{
    return engine->position;
}

} // extern "C"

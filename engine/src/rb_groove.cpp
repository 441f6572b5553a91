// Groove: swing and humanize of the loop's playback, the velocity of a grid
// step, and the count-in's settings.
#include "rb_internal.h"

#include <cmath>

namespace {

// Turns the loop's straight ticks into the positions where they play and back, and works out each
// event's humanized timing and velocity for a pass. Swing stretches the first sixteenth of every
// eighth and squeezes the second, and rb_set_swing rebuilds the swung_ticks table that
// event_position reads. Humanize draws two values from a hash of tick, instrument and pass, so one
// event gets the same offset every time it is asked for in a pass. event_position keeps its answer
// in the placed_ fields, and event_velocity reads the velocity from there. The count-in accessors
// report how many beats of the count-in bar are left.
constexpr double kEighth = 2.0 * RB_TICKS_PER_STEP;

inline double swing_fraction(float swing)
{
    // Out-of-range values and NaN (which fails the first comparison) fall back to the bounds, so
    // the fraction stays within the swing range divided by 100.
    const float s = swing >= RB_SWING_MIN ? (swing <= RB_SWING_MAX ? swing : RB_SWING_MAX) : RB_SWING_MIN;
    return static_cast<double>(s) / 100.0;
}

inline bool straight(float swing)
{
    // NaN compares false: straight.
    return !(swing > RB_SWING_MIN);
}

// A 32-bit mixing function with full avalanche, for the humanize's draws.
inline uint32_t mix32(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Two draws in -1..1 for one event in one pass.
void draws(int tick, int instrument, int pass, double& time, double& velocity)
{
    // The key depends only on tick, instrument and pass, so the draws repeat exactly for the same
    // event in the same pass.
    const uint32_t key = mix32(static_cast<uint32_t>(tick) * 16u + static_cast<uint32_t>(instrument) + 0x52b7u)
                         ^ mix32(static_cast<uint32_t>(pass) + 0x9e3779b9u);
    const uint32_t a = mix32(key ^ 0x68e31da4u);
    const uint32_t b = mix32(key ^ 0xb5297a4du);
    // Scales the full 32-bit range onto -1..1: 0 gives -1 and the largest value gives 1.
    time = static_cast<double>(a) / 2147483647.5 - 1.0;
    velocity = static_cast<double>(b) / 2147483647.5 - 1.0;
}

inline float clamp_percent(float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}

} // namespace

// A pattern whose length ends inside an eighth plays that last sixteenth
// straight: it has no partner to swing against.
double swung_position(const rb_engine* engine, double tick)
{
    return tick >= engine->swing_end ? tick : rb_swing_tick(tick, engine->swing);
}

double straight_position(const rb_engine* engine, double position)
{
    return position >= engine->swing_end ? position : rb_unswing_tick(position, engine->swing);
}

double event_position(rb_engine* engine, int32_t index)
{
    const rb_event& event = engine->events[index];
    // Past swing_end the tick plays straight; otherwise the table built by rb_set_swing gives its
    // swung place without calling pow-free math again.
    const double swung = event.tick >= engine->swing_end ? event.tick : engine->swung_ticks[event.tick];
    if (!(engine->humanize > 0.0f))
        return swung;

    // The clock asks for the event it waits for again and again: the answer
    // is kept until the event, the pass, the groove or the tempo changes.
    const uint32_t key = static_cast<uint32_t>(event.tick) | (static_cast<uint32_t>(event.instrument) << 16)
                         | (static_cast<uint32_t>(event.velocity) << 24);
    // Any change to the event's packed tick, instrument and velocity, or to the pass, swing,
    // humanize or tempo, misses and recomputes; placed_index starts at -1 so the first call always
    // misses.
    if (engine->placed_index == index && engine->placed_event == key && engine->placed_pass == engine->loop_pass
        && engine->placed_swing == engine->swing && engine->placed_humanize == engine->humanize
        && engine->placed_bpm == engine->bpm)
        return engine->placed_position;

    const int stored = event.velocity < 1 ? 1 : (event.velocity > 127 ? 127 : event.velocity);
    double shift_ms;
    int played;
    rb_humanize_event(event.tick, event.instrument, engine->loop_pass, engine->humanize, stored, &shift_ms, &played);
    // Inside the loop: before its end by more than the clock's tolerance.
    const double last = engine->loop_ticks - 0.001;
    // Milliseconds to ticks: ms times quarters per millisecond (bpm / 60000) times ticks per
    // quarter; at 120 bpm a 10 ms shift is 0.02 of a quarter.
    double position = swung + shift_ms * engine->bpm * RB_TICKS_PER_QUARTER / 60000.0;
    // Clamped so a humanized event never moves before the loop's start or onto its end, where the
    // clock would miss it.
    position = position < 0.0 ? 0.0 : (position > last ? last : position);

    engine->placed_index = index;
    engine->placed_event = key;
    engine->placed_pass = engine->loop_pass;
    engine->placed_swing = engine->swing;
    engine->placed_humanize = engine->humanize;
    engine->placed_bpm = engine->bpm;
    engine->placed_position = position;
    engine->placed_velocity = played;
    return position;
}

int event_velocity(rb_engine* engine, int32_t index)
{
    const rb_event& event = engine->events[index];
    if (!(engine->humanize > 0.0f))
        return event.velocity < 1 ? 1 : (event.velocity > 127 ? 127 : event.velocity);
    // Called only for its side effect: it fills placed_velocity from the same draw as the
    // position.
    event_position(engine, index); // places the event's velocity with its position
    return engine->placed_velocity;
}

extern "C" {

double rb_swing_tick(double tick, float swing)
{
    if (straight(swing) || !std::isfinite(tick))
        return tick;
    const double s = swing_fraction(swing);
    const double eighth = std::floor(tick / kEighth) * kEighth;
    const double u = tick - eighth;
    const double half = RB_TICKS_PER_STEP;
    // Example at swing 60 percent, s = 0.6: the off-beat sixteenth (u equal to one step) plays at
    // 1.2 steps into the eighth, and the eighth's end still lands on the next eighth.
    return eighth + (u < half ? 2.0 * s * u : kEighth * s + 2.0 * (1.0 - s) * (u - half));
}

double rb_unswing_tick(double position, float swing)
{
    if (straight(swing) || !std::isfinite(position))
        return position;
    const double s = swing_fraction(swing);
    const double eighth = std::floor(position / kEighth) * kEighth;
    const double v = position - eighth;
    const double turn = kEighth * s; // where the off-beat sixteenth plays
    // Inverts rb_swing_tick piece by piece: below turn the first sixteenth was stretched by 2s,
    // above it the second was squeezed by 2(1 - s).
    return eighth + (v < turn ? v / (2.0 * s) : RB_TICKS_PER_STEP + (v - turn) / (2.0 * (1.0 - s)));
}

void rb_set_swing(rb_engine* engine, float percent)
{
    if (std::isnan(percent))
        return;
    const float swing = clamp_percent(percent, RB_SWING_MIN, RB_SWING_MAX);
    // An unchanged swing skips rebuilding the whole table of RB_LOOP_TICKS + 1 entries.
    if (swing == engine->swing)
        return;
    engine->swing = swing;
    for (int tick = 0; tick <= RB_LOOP_TICKS; ++tick)
        engine->swung_ticks[tick] = rb_swing_tick(tick, swing);
}

float rb_swing(const rb_engine* engine)
{
    return engine->swing;
}

void rb_set_humanize(rb_engine* engine, float percent)
{
    if (std::isnan(percent))
        return;
    engine->humanize = clamp_percent(percent, RB_HUMANIZE_MIN, RB_HUMANIZE_MAX);
}

float rb_humanize(const rb_engine* engine)
{
    return engine->humanize;
}

void rb_humanize_event(int tick, int instrument, int pass, float percent, int velocity,
                       double* shift_ms, int* played_velocity)
{
    const double amount = std::isnan(percent) ? 0.0 : clamp_percent(percent, RB_HUMANIZE_MIN, RB_HUMANIZE_MAX) / 100.0;
    double time, force;
    draws(tick, instrument, pass, time, force);
    if (shift_ms != nullptr)
        *shift_ms = amount > 0.0 ? time * amount * RB_HUMANIZE_MAX_MS : 0.0;
    if (played_velocity != nullptr)
    {
        const int v = velocity < 1 ? 1 : (velocity > 127 ? 127 : velocity);
        // Velocity is scaled by up to RB_HUMANIZE_MAX_VELOCITY either way at full humanize,
        // rounded to nearest, then clamped into 1..127; with amount 0 the clamped input is
        // returned unchanged.
        const double changed = std::floor(v * (1.0 + force * amount * RB_HUMANIZE_MAX_VELOCITY) + 0.5);
        *played_velocity = amount > 0.0 ? (changed < 1.0 ? 1 : (changed > 127.0 ? 127 : static_cast<int>(changed))) : v;
    }
}

int rb_pass(const rb_engine* engine)
{
    return engine->loop_pass;
}

void rb_set_count_in(rb_engine* engine, int on)
{
    engine->count_in = on != 0 ? 1 : 0;
}

int rb_count_in(const rb_engine* engine)
{
    return engine->count_in;
}

int rb_counting_in(const rb_engine* engine)
{
    if (!engine->counting_in)
        return 0;
    // The small epsilon lets a position a hair below a beat boundary count as that beat; at 1.5
    // quarters beat is 1, so 3 beats are left.
    const int beat = static_cast<int>(std::floor(engine->count_in_position / RB_TICKS_PER_QUARTER + 0.00001));
    // Just after the start the whole bar is still ahead, so 4 is shown before the first frame is
    // played.
    const int left = 4 - (engine->count_in_just_started ? 0 : beat);
    return left < 1 ? 1 : (left > 4 ? 4 : left);
}

} // extern "C"

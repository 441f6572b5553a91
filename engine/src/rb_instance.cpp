// The instance record: creation, destruction and the small accessors.
#include "rb_internal.h"

#include <cstdlib>

extern "C" {

// Creates and frees the engine record and reads or sets its simple fields; rb_create fills
// defaults, builds the tables and sounds, and hands any failure to rb_destroy. The colour table
// holds one entry per instrument in instrument order.
const uint32_t rb_inst_color[RB_INSTRUMENT_COUNT] = {
    0x00D2372B, // KICK
    0x00F2C230, // SNARE
    0x003DBB80, // CL HAT
    0x002DB7BF, // OP HAT
    0x009877D8, // TOM 1
    0x007381F0, // TOM 2
    0x005B86E0, // TOM 3
    0x00F58C3A, // CLAP
    0x00E65B9F, // CRASH
    0x0094B83A, // RIDE
};

rb_engine* rb_create(double sample_rate)
{
    // Written so that NaN fails too.
    if (!(sample_rate >= 8000.0 && sample_rate <= 384000.0))
        return nullptr;

    // calloc leaves every field not set below at zero, including unused velocity_gains[0].
    auto* engine = static_cast<rb_engine*>(std::calloc(1, sizeof(rb_engine)));
    if (engine == nullptr)
        return nullptr;

    engine->sample_rate = sample_rate;
    engine->rng = 0x12345678u;
    engine->bpm = 100.0;
    engine->metronome = 1;
    engine->quantize = 1;
    engine->volume = 1.0f;
    engine->swing = RB_SWING_DEFAULT;
    // The identity table: each tick plays on itself until rb_set_swing rebuilds it.
    for (int tick = 0; tick <= RB_LOOP_TICKS; ++tick)
        engine->swung_ticks[tick] = tick;
    // No placed event yet, so event_position's first lookup always recomputes.
    engine->placed_index = -1;
    create_patterns(engine);
    engine->use_avx = avx_available();
    for (int v = 1; v <= 127; ++v)
        engine->velocity_gains[v] = velocity_gain(v);

    if (!synthesize_sounds(engine) || !create_kit(engine))
    {
        // synthesize_sounds leaves buffers made so far in the record, so rb_destroy frees them
        // along with the kit.
        rb_destroy(engine);
        return nullptr;
    }
    return engine;
}

void rb_destroy(rb_engine* engine)
{
    if (engine == nullptr)
        return;
    destroy_kit(engine);
    for (float* buffer : engine->samples)
        std::free(buffer);
    std::free(engine);
}

double rb_sample_rate(const rb_engine* engine)
{
    return engine->sample_rate;
}

void rb_set_volume(rb_engine* engine, float volume)
{
    if (volume != volume) // NaN carries no level: keep the current one
        return;
    if (volume > 1.5f)
        volume = 1.5f;
    else if (volume < 0.0f)
        volume = 0.0f;
    engine->volume = volume;
}

int rb_hit_count(const rb_engine* engine, int instrument)
{
    // The unsigned cast rejects negative instruments with the same comparison.
    if (static_cast<unsigned>(instrument) >= RB_INSTRUMENT_COUNT)
        return 0;
    return engine->hit_count[instrument];
}

float rb_level(const rb_engine* engine)
{
    return engine->level;
}

uint32_t rb_revision(const rb_engine* engine)
{
    return engine->revision;
}

} // extern "C"

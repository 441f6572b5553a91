/* The public header is C: this file is compiled as C99 and calls a few of the
 * kit's functions through it, so that a C caller's view is checked too. */
#include "rb_engine.h"

int rombel_header_compiles_as_c(void);

int rombel_header_compiles_as_c(void)
{
    rb_engine* engine = rb_create(44100.0);
    float left[64], right[64], kick[64];
    float* stems[2 * RB_INSTRUMENT_COUNT] = {0};
    uint8_t blob[RB_KIT_MAX_BYTES];
    size_t size;
    int ok;
    if (engine == NULL)
        return 0;
    stems[2 * RB_KICK] = kick;
    rb_set_kit(engine, RB_KICK, RB_KIT_TUNE, RB_KIT_TUNE_MAX);
    rb_set_kit(engine, RB_KICK, RB_KIT_PAN, RB_KIT_PAN_MIN);
    rb_hit(engine, RB_KICK, 100);
    rb_render_stems(engine, left, right, stems, 64);
    size = rb_save_kit(engine, blob, sizeof blob);
    ok = rb_load_kit(engine, blob, size) == 1 && rb_kit(engine, RB_KICK, RB_KIT_TUNE) == 12.0f && kick[10] != 0.0f
         && right[10] == 0.0f && rb_kit_is_default(engine) == 0 && rb_kit_revision(engine) > 0;
    rb_reset_kit(engine);
    rb_destroy(engine);
    return ok;
}

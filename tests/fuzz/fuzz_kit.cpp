// rb_load_kit with arbitrary bytes. The first input byte sets the kit the
// engine has before the load; the rest is the blob. Checks: a rejected blob
// changes nothing at all; an accepted one gives exactly the settings of a
// plain reading of the format (clamped, NaN taken as the default), moves the
// kit's revision by one and nothing of the pattern, survives a save and load
// round trip, and plays: every hit of every drum renders finite samples no
// louder than the volume, and finite stems.
#include "fuzz_support.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace rbfuzz;

namespace {

float readFloat(const uint8_t* p) {
    uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
                    (static_cast<uint32_t>(p[3]) << 24);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// What a setting read from the blob must become.
float expected(int param, float v) {
    static const float defaults[4] = {0.0f, 100.0f, 0.0f, 0.0f};
    if (std::isnan(v)) return defaults[param];
    switch (param) {
        case RB_KIT_TUNE:
            return std::fmin(std::fmax(v, -12.0f), 12.0f);
        case RB_KIT_DECAY:
            return std::fmin(std::fmax(v, 5.0f), 100.0f);
        case RB_KIT_LEVEL:
            return v < -60.0f ? -INFINITY : std::fmin(v, 6.0f);
        default:
            return std::fmin(std::fmax(v, -1.0f), 1.0f);
    }
}

void prepare(rb_engine* e, uint8_t mode) {
    if (mode & 1) rb_set_kit(e, RB_OP_HAT, RB_KIT_TUNE, -7.5f);
    if (mode & 2) rb_set_kit(e, RB_KICK, RB_KIT_DECAY, 20.0f);
    if (mode & 4) rb_set_kit(e, RB_RIDE, RB_KIT_PAN, 0.6f);
    if (mode & 8) rb_set_kit(e, RB_CLAP, RB_KIT_SOLO, 1.0f);
    if (mode & 16) rb_set_kit(e, RB_SNARE, RB_KIT_LEVEL, -INFINITY);
    if (mode & 32) rb_hit(e, RB_OP_HAT, 100);
    float l[300], r[300];
    rb_render(e, l, r, (mode >> 6) * 100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PooledEngine pool(8000.0), scratchPool(8000.0);
    static rb_engine before;
    if (size < 1) return 0;
    rb_engine* e = pool.fresh();
    prepare(e, data[0]);
    std::memcpy(&before, e, sizeof before);

    const uint8_t* blob = data + 1;
    const size_t n = size - 1;
    const bool accept = n >= RB_KIT_BYTES && std::memcmp(blob, "VLRK", 4) == 0 && blob[4] == 1 && blob[5] == 0 &&
                        blob[6] == RB_INSTRUMENT_COUNT && blob[7] == RB_KIT_PARAM_COUNT;
    const int result = rb_load_kit(e, n ? blob : nullptr, n);
    RB_REQUIRE(result == (accept ? 1 : 0), result);
    checkInvariants(e);
    float decoded[RB_KIT_VALUE_COUNT];
    RB_REQUIRE(rb_kit_decode(n ? blob : nullptr, n, decoded) == result);
    if (accept)
        for (int d = 0; d < RB_INSTRUMENT_COUNT; ++d)
            for (int p = 0; p < RB_KIT_PARAM_COUNT; ++p) RB_REQUIRE(decoded[RB_KIT_PARAM_COUNT * d + p] == rb_kit(e, d, p), d, p);
    if (!accept) {
        RB_REQUIRE(std::memcmp(&before, e, sizeof before) == 0);
        return 0;
    }

    for (int d = 0; d < RB_INSTRUMENT_COUNT; ++d) {
        const uint8_t* record = blob + 8 + 17 * d;
        for (int p = 0; p < 4; ++p) {
            const float want = expected(p, readFloat(record + 4 * p));
            const float got = rb_kit(e, d, p);
            RB_REQUIRE(got == want, d, p);
        }
        RB_REQUIRE(rb_kit(e, d, RB_KIT_MUTE) == ((record[16] & 1) ? 1.0f : 0.0f), d);
        RB_REQUIRE(rb_kit(e, d, RB_KIT_SOLO) == ((record[16] & 2) ? 1.0f : 0.0f), d);
    }
    RB_REQUIRE(rb_kit_revision(e) == before.kit.revision + 1u);
    RB_REQUIRE(rb_revision(e) == before.revision);
    RB_REQUIRE(std::memcmp(e->voices, before.voices, sizeof before.voices) == 0);

    // The round trip.
    static uint8_t a[RB_KIT_MAX_BYTES], b[RB_KIT_MAX_BYTES];
    RB_REQUIRE(rb_save_kit(e, a, sizeof a) == RB_KIT_BYTES);
    rb_engine* scratch = scratchPool.fresh();
    RB_REQUIRE(rb_load_kit(scratch, a, RB_KIT_BYTES) == 1);
    RB_REQUIRE(rb_save_kit(scratch, b, sizeof b) == RB_KIT_BYTES);
    RB_REQUIRE(std::memcmp(a, b, RB_KIT_BYTES) == 0);

    // Every drum played with the loaded kit.
    static float l[256], r[256], stemBuffers[2 * RB_INSTRUMENT_COUNT][256];
    float* stems[2 * RB_INSTRUMENT_COUNT];
    for (int i = 0; i < 2 * RB_INSTRUMENT_COUNT; ++i) stems[i] = stemBuffers[i];
    for (int d = 0; d < RB_INSTRUMENT_COUNT; ++d) rb_hit(e, d, 127);
    for (int block = 0; block < 3; ++block) {
        rb_render_stems(e, l, r, stems, 256);
        checkSamples(l, 256, e->volume);
        checkSamples(r, 256, e->volume);
        for (int i = 0; i < 2 * RB_INSTRUMENT_COUNT; ++i)
            for (int j = 0; j < 256; ++j) RB_REQUIRE(std::isfinite(stemBuffers[i][j]) && std::fabs(stemBuffers[i][j]) < 8.0f, i, j);
    }
    return 0;
}

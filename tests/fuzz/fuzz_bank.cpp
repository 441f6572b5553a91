// rb_load_bank with arbitrary bytes. The first input byte sets what the
// engine holds and does before the load (a loop, another current pattern, a
// chain, song mode, playing or following a host); the rest is the blob.
// Checks: rb_check_bank agrees with the load; a refused blob changes nothing
// at all; an accepted one saves back to the same bytes (the spare header byte
// aside), keeps the engine's invariants, and plays: blocks across seams and a
// host's jumps into the song render finite samples and keep them.
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace rbfuzz;

namespace {

void prepare(rb_engine* e, uint8_t mode) {
    if (mode & 1) {
        rb_toggle_step(e, RB_KICK, 0);
        rb_toggle_step(e, RB_SNARE, 9);
    }
    if (mode & 2) rb_select_pattern(e, 5, 0);
    if (mode & 4) {
        rb_chain_insert(e, 0, 5, 2);
        rb_chain_insert(e, 1, 0, 1);
    }
    if (mode & 8) rb_set_song(e, 1);
    if (mode & 16) rb_set_pattern_length(e, rb_pattern(e), 7);
    if (mode & 32) rb_toggle_play(e);
    if (mode & 64) rb_host_sync(e, 1, 3.3, 150.0);
    float l[300], r[300];
    rb_render(e, l, r, (mode >> 7) * 200);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PooledEngine pool(8000.0), scratchPool(8000.0);
    static rb_engine before;
    if (size < 1) return 0;
    rb_engine* e = pool.fresh();
    prepare(e, data[0]);
    checkInvariants(e);
    std::memcpy(&before, e, sizeof before);

    const uint8_t* blob = data + 1;
    const size_t n = size - 1;
    const int valid = rb_check_bank(n ? blob : nullptr, n);
    const int result = rb_load_bank(e, n ? blob : nullptr, n);
    RB_REQUIRE(result == valid, result, valid);
    if (!result) {
        RB_REQUIRE(std::memcmp(&before, e, sizeof before) == 0);
        return 0;
    }
    checkInvariants(e);
    RB_REQUIRE(rb_bank_revision(e) != before.bank_revision);

    // The round trip: the same bytes, but the spare one, which is written as 0.
    static std::vector<uint8_t> saved(RB_BANK_MAX_BYTES);
    RB_REQUIRE(rb_save_bank(e, saved.data(), saved.size()) == n, n);
    std::vector<uint8_t> expected(blob, blob + n);
    expected[7] = 0;
    RB_REQUIRE(std::memcmp(saved.data(), expected.data(), n) == 0);
    rb_engine* scratch = scratchPool.fresh();
    RB_REQUIRE(rb_load_bank(scratch, saved.data(), n) == 1);

    // Played: free-running over seams, then from a host at two places.
    static float l[512], r[512];
    rb_hit(e, RB_CLAP, 90);
    for (int block = 0; block < 6; ++block) {
        rb_render(e, l, r, 512);
        checkSamples(l, 512, e->volume);
        checkSamples(r, 512, e->volume);
        checkInvariants(e);
    }
    const double places[2] = {static_cast<double>(data[0]) * 1.37, -2.5};
    for (const double quarters : places) {
        rb_host_sync(e, 1, quarters, 180.0);
        rb_render(e, l, r, 512);
        checkSamples(l, 512, e->volume);
        checkInvariants(e);
    }
    return 0;
}

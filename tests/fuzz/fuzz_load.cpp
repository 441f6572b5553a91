// rb_load with arbitrary bytes. The first input byte chooses the state the
// engine is in before the load (events present, transport running, recording);
// the rest is the blob. Checks: the record's invariants, that a rejected blob
// changes nothing at all, that an accepted one changes only the loop and its
// options exactly as a straightforward reading of the format says, and that
// the result survives a save and load round trip.
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace rbfuzz;

namespace {

struct Ev {
    int tick, inst, vel;
};

struct Expected {
    bool accepted = false;
    int tempo = -1;  // -1: keep
    int flags = 0;
    std::vector<Ev> events;
};

Expected readBlob(const uint8_t* d, size_t size) {
    Expected x;
    if (!d || size < 11 || d[0] != 'V' || d[1] != 'L' || d[2] != 'R' || d[3] != 'M') return x;
    const int version = d[4] | (d[5] << 8);
    if (version != 1 && version != 2) return x;
    x.accepted = true;
    const int tempo = d[6] | (d[7] << 8);
    if (tempo >= 40 && tempo <= 240) x.tempo = tempo;
    x.flags = d[8] & 3;
    const size_t count = static_cast<size_t>(d[9] | (d[10] << 8));
    const size_t rs = version == 1 ? 3 : 4;
    for (size_t i = 0; i < count && i < 4096; ++i) {
        const size_t o = 11 + i * rs;
        if (o + rs > size) break;
        Ev ev{d[o] | (d[o + 1] << 8), d[o + 2], version == 2 ? d[o + 3] : 127};
        if (ev.vel == 0) ev.vel = 127;
        if (ev.tick > 767 || ev.inst > 9) continue;
        bool dup = false;
        for (const Ev& e : x.events) dup = dup || (e.tick == ev.tick && e.inst == ev.inst);
        if (dup) continue;
        size_t at = x.events.size();
        while (at > 0 && x.events[at - 1].tick > ev.tick) --at;
        x.events.insert(x.events.begin() + static_cast<std::ptrdiff_t>(at), ev);
    }
    return x;
}

void prepare(rb_engine* e, uint8_t mode) {
    if (mode & 1) {
        rb_set_bpm(e, 77);
        for (int s = 0; s < 32; s += 3) rb_toggle_step(e, s % 10, s);
    }
    if (mode & 2) rb_toggle_play(e);
    if (mode & 4) rb_toggle_record(e);
    if (mode & 8) rb_host_sync(e, 1, 3.3, 133.3);
    if (mode & 16) rb_set_metronome(e, 0);
    if (mode & 32) rb_hit(e, 3, 100);
    float buf[700];
    rb_render(e, buf, nullptr, (mode >> 6) * 233);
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
    const Expected x = readBlob(blob, n);
    const int result = rb_load(e, n ? blob : nullptr, n);
    RB_REQUIRE(result == (x.accepted ? 1 : 0), result);
    checkInvariants(e);

    if (!x.accepted) {
        RB_REQUIRE(std::memcmp(&before, e, sizeof before) == 0);
        return 0;
    }
    RB_REQUIRE(e->bpm == (x.tempo < 0 ? before.bpm : x.tempo));
    RB_REQUIRE(e->metronome == (x.flags & 1) && e->quantize == (x.flags >> 1));
    RB_REQUIRE(e->event_count == static_cast<int>(x.events.size()), e->event_count);
    for (size_t i = 0; i < x.events.size(); ++i) {
        const rb_event& ev = e->events[i];
        RB_REQUIRE(ev.tick == x.events[i].tick && ev.instrument == x.events[i].inst && ev.velocity == x.events[i].vel,
                   static_cast<long>(i));
        RB_REQUIRE(e->event_pass[i] == -1, static_cast<long>(i));
    }
    RB_REQUIRE(e->revision == before.revision + static_cast<uint32_t>(x.events.size()) + 1u);
    // The transport, the voices and the counters are left alone.
    RB_REQUIRE(e->playing == before.playing && e->recording == before.recording);
    RB_REQUIRE(e->position == before.position && e->pass == before.pass && e->host_synced == before.host_synced);
    RB_REQUIRE(e->volume == before.volume && e->level == before.level);
    RB_REQUIRE(std::memcmp(e->voices, before.voices, sizeof before.voices) == 0);
    RB_REQUIRE(std::memcmp(e->hit_count, before.hit_count, sizeof before.hit_count) == 0);
    // The cursor points at the first event the position has not reached, with
    // the clock's 1e-5 tick allowance for rounding (0 when stopped).
    int cursor = 0;
    if (e->playing)
        while (cursor < e->event_count && e->events[cursor].tick <= e->position + 1e-5) ++cursor;
    RB_REQUIRE(e->cursor == cursor, e->cursor, cursor);

    checkRoundTrip(e, scratchPool.fresh());
    return 0;
}

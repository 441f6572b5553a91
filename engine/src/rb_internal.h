/* Private to the engine: the instance record and the steps the public calls
 * share. Nothing outside the engine's sources (and the tests of its
 * internals) includes this header; none of these names leaves the library. */
#ifndef RB_INTERNAL_H
#define RB_INTERNAL_H

#include "rb_engine.h"

#include <cstdint>

enum
{
    RB_SOUND_COUNT = 12,  /* the instruments plus the two metronome clicks */
    RB_ACCENT_CLICK = 10, /* first beat of each bar */
    RB_NORMAL_CLICK = 11,

    RB_VOICE_COUNT = 32,
    RB_PATTERN_HEADER_SIZE = 11,

    /* Frames mixed per pass over the voice pool; sized to stay in L1. */
    RB_MIX_BLOCK = 256,

    /* Prepared copies of each drum's sound at a tune or decay other than the
     * default: two per drum, so that hits still ringing with the settings
     * before keep theirs while the next hit takes the new ones. */
    RB_TUNED_COPIES = 2,
    /* The band-limited resampler: phases of its table (neighbours are
     * interpolated), and taps at most (at +12 semitones). */
    RB_RESAMPLE_PHASES = 256,
    RB_RESAMPLE_TAPS_MAX = 48,
    /* Points per unit of the resampling kernel's normalized shape. */
    RB_KERNEL_POINTS = 4096
};

/* One slot of the voice pool. */
struct rb_voice
{
    int32_t instrument; /* sound 0..11 */
    int32_t offset;     /* next sample to play; always < length while active */
    float gain;         /* from the velocity; the kit's level and pan are in the two below */
    int32_t active;
    const float* source; /* the sound the voice plays: the drum's buffer or a prepared copy */
    int32_t length;      /* samples of source the voice plays */
    int32_t copy;        /* prepared copy 0..1 of its drum it reads, or -1 */
    float gain_left;
    float gain_right;
    int32_t off_centre; /* 1 when the two gains differ */
};

/* One prepared copy of a drum's sound at a tune and decay, filled as voices
 * read it (rb_kit.cpp). Zero-filled, it holds nothing: decay 0 is no key. */
struct rb_tuned
{
    float* buffer; /* twice the drum's length, for -12 semitones */
    float* table;  /* (RB_RESAMPLE_PHASES + 1) rows of `taps` weights */
    float tune;    /* the key: semitones and percent it was made for */
    float decay;
    double ratio;   /* input samples per output sample, 2^(tune / 12) */
    int32_t taps;   /* weights per table row, a multiple of 8; 0 when ratio is 1 */
    int32_t length; /* samples it holds when complete, up to the decay's end */
    int32_t fade;   /* samples before the end that fade to silence */
    int32_t ready;  /* samples prepared so far, from 0 */
};

/* The kit as set, and the gains derived from it. */
struct rb_kit_state
{
    float tune[RB_INSTRUMENT_COUNT];
    float decay[RB_INSTRUMENT_COUNT];
    float level[RB_INSTRUMENT_COUNT]; /* dB; -INFINITY when off */
    float pan[RB_INSTRUMENT_COUNT];
    int32_t mute[RB_INSTRUMENT_COUNT];
    int32_t solo[RB_INSTRUMENT_COUNT];
    float gain_left[RB_INSTRUMENT_COUNT]; /* level times pan law; exactly 1 at the defaults */
    float gain_right[RB_INSTRUMENT_COUNT];
    int32_t solo_count;
    uint32_t revision;
};

/* One loop event; 4 bytes, the layout of a saved event record. */
struct rb_event
{
    uint16_t tick; /* 0..767 */
    uint8_t instrument;
    uint8_t velocity; /* 1..255 as stored; clamped to 127 when played */
};

struct rb_engine
{
    double sample_rate;
    float* samples[RB_SOUND_COUNT];
    int32_t sample_len[RB_SOUND_COUNT];
    rb_voice voices[RB_VOICE_COUNT];
    rb_event events[RB_MAX_EVENTS];    /* first event_count in use, sorted by tick */
    int32_t event_pass[RB_MAX_EVENTS]; /* pass in which the event stays silent once; -1 none */
    int32_t event_count;
    int32_t cursor; /* next event to dispatch */
    int32_t playing;
    int32_t recording;
    int32_t metronome;
    int32_t quantize;
    double bpm;
    double position; /* ticks, 0 <= position < 768, of the last frame
                                            played, or of the next after a start or jump */
    int32_t pass;
    int32_t just_started; /* the next frame plays at position itself */
    int32_t host_synced;
    float volume;
    float level;
    int32_t hit_count[RB_INSTRUMENT_COUNT];
    uint32_t revision;
    uint32_t rng;

    /* Private working memory, so rendering never allocates. */
    alignas(16) float mix_block[RB_MIX_BLOCK];
    /* Non-zero when mixing may use the AVX kernel; set by rb_create from the
     * processor's features. Both kernels give the same bits. */
    int32_t use_avx;
    /* velocity_gain(v) for v = 1..127, so triggers need no powf. */
    float velocity_gains[128];
    /* Increment of the render call that played the last frame: the next frame
     * lies that far on, whatever the tempo of the next call. */
    double last_increment;

    rb_kit_state kit;
    rb_tuned tuned[RB_INSTRUMENT_COUNT][RB_TUNED_COPIES];
    int32_t newest_copy[RB_INSTRUMENT_COUNT]; /* the copy keyed last, per drum */
    /* Frames the playing voices can render before one reaches the unprepared
     * part of its copy; starts at 0, so the first block looks. */
    int32_t copies_due;
    int32_t off_centre_voices; /* playing voices whose two gains differ */
    /* The resampling kernel's shape, sinc(k u) * window(u) for u = 0..1 in
     * RB_KERNEL_POINTS steps (plus one past the end); made by rb_create. */
    float* kernel_shape;

    /* Groove (rb_groove.cpp). */
    float swing;          /* percent, 50..75 */
    /* Where each tick 0..768 plays at that swing, made when it is set. */
    double swung_ticks[RB_LOOP_TICKS + 1];
    float humanize;       /* percent, 0..100 */
    int32_t loop_pass;    /* passes since the transport started, or the host's loop number */
    int32_t count_in;     /* flag: Rec on a stopped transport counts one bar in */
    int32_t counting_in;  /* the count-in bar is playing */
    int32_t count_in_just_started; /* its next frame plays at count_in_position itself */
    double count_in_position;      /* ticks into the count-in bar, 0..384 */
    /* Where the clock's next event plays, worked out once while it waits:
     * valid for the event, pass, groove and tempo it was made for. */
    int32_t placed_index;  /* -1: none */
    int32_t placed_pass;
    uint32_t placed_event; /* the event's tick, instrument and velocity */
    float placed_swing, placed_humanize;
    double placed_bpm;
    double placed_position;
    int32_t placed_velocity; /* and the velocity it plays at */

    /* Patterns (rb_patterns.cpp). The loop's events above are the current
     * pattern's; each pattern's slot here holds its events while another is
     * current (the current one's slot is stale until it is stored back). */
    rb_event bank_events[RB_PATTERN_COUNT][RB_MAX_EVENTS];
    int32_t bank_pass[RB_PATTERN_COUNT][RB_MAX_EVENTS];
    int32_t bank_count[RB_PATTERN_COUNT];
    int32_t lengths[RB_PATTERN_COUNT]; /* steps, 1..32 */
    int32_t current_pattern;
    int32_t queued_pattern; /* -1: none */
    double loop_ticks;      /* the current pattern's length in ticks */
    int32_t swing_end;      /* ticks from which the loop plays straight: after its last whole eighth */
    uint8_t chain_pattern[RB_CHAIN_MAX];
    uint8_t chain_repeats[RB_CHAIN_MAX];
    int32_t chain_count;
    double chain_start[RB_CHAIN_MAX + 1]; /* ticks before each entry; [chain_count] is the song's length */
    int64_t chain_passes[RB_CHAIN_MAX + 1]; /* pattern passes before each entry */
    int32_t song;         /* flag: song mode */
    int32_t song_pending; /* song mode starts from its first entry at the next seam */
    int32_t song_entry;   /* entry playing, 0..chain_count-1 */
    int32_t song_repeat;  /* pass within that entry, 0..repeats-1 */
    double host_anchor;   /* host tick where the current pattern's passes began (song mode off) */
    int32_t host_reanchor; /* the pattern changed under a host: take the anchor at its next block */
    uint32_t bank_revision;
};

/* Synthesis (rb_synthesis.cpp). */
float next_noise(rb_engine* engine);
float metal(double e);
void normalize_peak(float* buffer, int32_t length, float target);
/* Allocates and fills the twelve buffers in index order; false when an
 * allocation failed (buffers made so far stay in the record). */
bool synthesize_sounds(rb_engine* engine);

/* Voices and output stage (rb_voices.cpp). */
void sound(rb_engine* engine, int instrument, float gain);
/* Renders frames from..to-1 of the buffers, during which no voice is
 * triggered, voice by voice over blocks of frames: left to out and right to
 * out2, or the mono mix to out when out2 is null; each drum alone to its stems
 * when stems is not null (as rb_render_stems). */
void mix_frames(rb_engine* engine, float* out, float* out2, float* const* stems, int from, int to, float meter_decay);
/* The loop's playback of instrument 0..11 is silenced by mute or solo. */
bool silenced_in_loop(const rb_engine* engine, int instrument);

/* The kit (rb_kit.cpp). */
/* Allocates the prepared copies and the kernel shape and sets the default
 * kit; false when an allocation failed. */
bool create_kit(rb_engine* engine);
void destroy_kit(rb_engine* engine);
/* The prepared copy of instrument 0..9 at its current tune and decay that a
 * new hit plays: one that holds them already, else one no voice reads, made
 * anew (else the newest, whose settings the hit then keeps). */
int32_t copy_for_hit(rb_engine* engine, int instrument);
/* Prepares samples of a copy up to `count` (at most its length). */
void prepare_copy(rb_engine* engine, int instrument, rb_tuned& copy, int32_t count);
/* (v / 127)^1.3 for a velocity already clamped into 1..127. */
float velocity_gain(int velocity);
/* Single-precision tanh, vectorisable; absolute error below 1e-6 against
 * tanhf for every finite input. */
float fast_tanh(float x);
/* 1 when this processor and build can run the AVX mixing kernel. */
int avx_available();

/* Loop clock (rb_clock.cpp). */
int32_t find_cursor_after(const rb_engine* engine, double position);
int32_t find_cursor_at(const rb_engine* engine, double position);

/* Groove (rb_groove.cpp). */
/* Where the loop plays tick 0..768 at the engine's swing. */
double swung_position(const rb_engine* engine, double tick);
/* The straight tick that plays at a position, inverse of swung_position. */
double straight_position(const rb_engine* engine, double position);
/* Swing or humanize move the loop's events: when neither does, an event
 * plays on its tick at its stored velocity, as the clock can see for itself. */
inline bool groove_moves(const rb_engine* engine)
{
    return engine->swing > RB_SWING_MIN || engine->humanize > 0.0f;
}
/* Where event `index` plays in the current pass: swung and humanized, inside
 * the loop (kept in the placed_ fields while the clock waits for it). */
double event_position(rb_engine* engine, int32_t index);
/* The velocity 1..127 event `index` plays at in the current pass (placed
 * with its position, from one draw). */
int event_velocity(rb_engine* engine, int32_t index);
/* Patterns (rb_patterns.cpp). */
/* Sets up one empty 32-step pattern of each number, pattern 0 current. */
void create_patterns(rb_engine* engine);
/* At the seam where the current pattern wraps: the song's next pass or the
 * queued pattern takes over. Called by the clock after the wrap. */
void pattern_seam(rb_engine* engine);
/* The pattern the next pass plays: the song's next, the queued one, or the
 * current one. */
int32_t pattern_after_seam(const rb_engine* engine);
/* Where the song's chain lies on a host's timeline: the entry, pass within it
 * and position in the pattern at `ticks` (any value; wrapped into the song),
 * and the pattern passes before it. False when there is no chain. */
bool song_at(const rb_engine* engine, double ticks, int32_t& entry, int32_t& repeat, double& position, int64_t& passes);
/* Makes `pattern` current, the loop's events swapped in, position kept
 * (wrapped into its length) and the cursor after it. */
void make_current(rb_engine* engine, int32_t pattern);
/* Stores an event into a pattern that is not current, as insert_event does. */
void insert_bank_event(rb_engine* engine, int32_t pattern, int tick, int instrument, int velocity, int32_t pass_tag);

/* Event store (rb_events.cpp). */
void insert_event(rb_engine* engine, int tick, int instrument, int velocity, int32_t pass_tag);

#endif /* RB_INTERNAL_H */

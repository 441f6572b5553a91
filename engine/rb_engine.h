/* Rombel drum engine: ten synthesized drums, a 32-voice pool, a two-bar loop
 * clock with recording and a 32-step grid, behind a plain C interface.
 *
 * One rb_engine per running drum machine. rb_create allocates everything;
 * every other call is real-time safe (no allocation, locking or blocking).
 * Calls on one instance must not overlap; rb_gm_note_to_inst,
 * rb_check_pattern, rb_kit_encode, rb_kit_decode and rb_inst_color touch no instance and may be used from
 * any thread.
 *
 * Units: time in ticks (96 per quarter note, 768 per two-bar loop), tempo in
 * beats per minute, gains and samples linear 32-bit floats. Flags passed in
 * treat any non-zero value as on; flags returned are 0 or 1.
 */
#ifndef RB_ENGINE_H
#define RB_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rb_engine rb_engine;

/* The playable instruments, by index. */
typedef enum rb_instrument
{
    RB_KICK = 0,
    RB_SNARE = 1,
    RB_CL_HAT = 2,
    RB_OP_HAT = 3,
    RB_TOM_1 = 4,
    RB_TOM_2 = 5,
    RB_TOM_3 = 6,
    RB_CLAP = 7,
    RB_CRASH = 8,
    RB_RIDE = 9,
    RB_INSTRUMENT_COUNT = 10
} rb_instrument;

/* The loop's time grid and the sizes callers allocate for. */
enum
{
    RB_TICKS_PER_QUARTER = 96,   /* the loop's time unit */
    RB_TICKS_PER_STEP = 24,      /* one sixteenth note, one grid step */
    RB_STEP_COUNT = 32,          /* grid steps in the loop */
    RB_LOOP_TICKS = 768,         /* two bars of 4/4 */
    RB_MAX_EVENTS = 4096,        /* events the loop holds at most */
    RB_PATTERN_MAX_BYTES = 16395 /* largest rb_save result: 11-byte header, 4-byte events */
};

/* Colours of the instruments as 0x00RRGGBB, by instrument index. */
extern const uint32_t rb_inst_color[RB_INSTRUMENT_COUNT];

/* New engine at sample_rate Hz (8000..384000; anything else or NaN: null). */
rb_engine* rb_create(double sample_rate);
/* Frees the engine and its sound buffers; null does nothing. */
void rb_destroy(rb_engine* engine);
/* The rate given to rb_create, in Hz. */
double rb_sample_rate(const rb_engine* engine);

/* Plays instrument 0..9 now (others: ignored) at velocity 1..127 (clamped);
 * records it into the loop while recording. */
void rb_hit(rb_engine* engine, int instrument, int velocity);
/* General MIDI drum note to instrument 0..9, or -1 for notes it does not map. */
int rb_gm_note_to_inst(int note);

/* Starts the stopped transport at tick 0, or stops it (disarming recording). */
void rb_toggle_play(rb_engine* engine);
/* Arms or disarms recording; arming a stopped transport also starts it. */
void rb_toggle_record(rb_engine* engine);
/* Erases every event and disarms recording; the transport keeps running. */
void rb_clear(rb_engine* engine);
/* Follows a host once per block: host_playing flag, position in quarter notes,
 * tempo in BPM (<= 0: none; else clamped to 20..400). Non-finite position or
 * tempo is treated as no information. */
void rb_host_sync(rb_engine* engine, int host_playing, double host_ppq, double host_bpm);

/* Tempo in whole BPM, clamped to 40..240. */
void rb_set_bpm(rb_engine* engine, int bpm);
/* Tempo rounded to the nearest whole BPM (halves up). */
int rb_bpm(const rb_engine* engine);
/* Metronome clicks on every beat while playing; flag. */
void rb_set_metronome(rb_engine* engine, int on);
int rb_metronome(const rb_engine* engine);
/* Recorded hits snap to sixteenth notes; flag. */
void rb_set_quantize(rb_engine* engine, int on);
int rb_quantize(const rb_engine* engine);
/* Master gain after the drive stage, linear, clamped to 0..1.5; NaN ignored. */
void rb_set_volume(rb_engine* engine, float volume);

/* Bit s (0..31) set when the instrument has an event on sixteenth step s;
 * 0 for an index that is no instrument. */
uint32_t rb_step_mask(const rb_engine* engine, int instrument);
/* Switches one grid cell: removes the instrument's events on step 0..31, or
 * adds one at velocity 127 (auditioned while stopped). Out of range: ignored. */
void rb_toggle_step(rb_engine* engine, int instrument, int step);

/* Transport running; flag. */
int rb_playing(const rb_engine* engine);
/* Recording armed; flag. */
int rb_recording(const rb_engine* engine);
/* Loop position in ticks, 0 up to (not including) 768: of the last sample
 * rendered, or after a start or jump of the next one. */
double rb_position(const rb_engine* engine);
/* Events stored in the loop, 0..4096. */
int rb_event_count(const rb_engine* engine);
/* Triggers of instrument 0..9 since rb_create; 0 for other indices. */
int rb_hit_count(const rb_engine* engine, int instrument);
/* Output peak meter, linear, after volume; the louder channel's. */
float rb_level(const rb_engine* engine);
/* Change counter of the saved pattern state; wraps at 2^32. */
uint32_t rb_revision(const rb_engine* engine);

/* Advances the loop clock and writes `frames` samples: the left channel to out
 * and the right to out2; when out2 is null or out, out gets the mono mix
 * (left + right) / 2, which equals both channels while every pan is centred.
 * Each must hold `frames` floats. Voices started between calls sound from the
 * first sample; an event or a metronome beat sounds on the first sample whose
 * position has reached its tick (after a start, tick 0 on the first).
 * frames <= 0 does nothing. */
void rb_render(rb_engine* engine, float* out, float* out2, int frames);

/* ---- The kit: how each drum sounds and sits in the mix ----
 *
 * Six settings per drum (instrument 0..9). Tune, decay, level and pan are
 * taken when a hit starts: a ringing voice keeps the settings it started
 * with, so moving a setting never clicks and changes the next hit. Mute and
 * solo act on the loop's playback alone (events the clock plays); hits from
 * rb_hit and grid auditions always sound, and recording records as ever. The
 * closed hat chokes the open hat whatever either's settings. The metronome is
 * not part of the kit: centred, in the main mix only. With every setting at
 * its default the engine sounds exactly as without a kit.
 *
 * The kit is state of its own, beside the pattern: rb_save, rb_load and
 * rb_revision do not see it; rb_save_kit, rb_load_kit and rb_kit_revision do.
 */
typedef enum rb_kit_param
{
    RB_KIT_TUNE = 0,  /* semitones, -12..+12, continuous; the drum plays 2^(st/12) times as fast */
    RB_KIT_DECAY = 1, /* percent of the drum's (tuned) length, 5..100; fades to silence there */
    RB_KIT_LEVEL = 2, /* dB, -60..+6; below -60 (-INFINITY included) is off */
    RB_KIT_PAN = 3,   /* -1 full left .. +1 full right; left gain min(1, 1 - pan), right min(1, 1 + pan) */
    RB_KIT_MUTE = 4,  /* flag: the loop does not play the drum */
    RB_KIT_SOLO = 5,  /* flag: while any drum is soloed the loop plays soloed drums only; mute wins */
    RB_KIT_PARAM_COUNT = 6
} rb_kit_param;

#define RB_KIT_TUNE_MIN (-12.0f)
#define RB_KIT_TUNE_MAX 12.0f
#define RB_KIT_TUNE_DEFAULT 0.0f
#define RB_KIT_DECAY_MIN 5.0f
#define RB_KIT_DECAY_MAX 100.0f
#define RB_KIT_DECAY_DEFAULT 100.0f
#define RB_KIT_LEVEL_MIN (-60.0f) /* quietest level that sounds */
#define RB_KIT_LEVEL_MAX 6.0f
#define RB_KIT_LEVEL_DEFAULT 0.0f
#define RB_KIT_PAN_MIN (-1.0f)
#define RB_KIT_PAN_MAX 1.0f
#define RB_KIT_PAN_DEFAULT 0.0f
/* Length of the drum's fade before a shortened decay's end, in seconds (at
 * most half of what is left of the drum). */
#define RB_KIT_DECAY_FADE 0.005f

enum
{
    RB_KIT_BYTES = 178,    /* size of an rb_save_kit result: 8-byte header, 17 bytes per drum */
    RB_KIT_MAX_BYTES = 178, /* largest rb_save_kit result */
    RB_KIT_VALUE_COUNT = 60 /* settings of a whole kit: drum i's param p at [6i + p] */
};

/* Sets one setting of instrument 0..9 (rb_kit_param), clamped into its range;
 * flags take non-zero as on; NaN, a bad instrument or a bad param: ignored.
 * Constant time. The first hit at a tune or decay the drum has not played
 * prepares its sound as the hit plays: once about 70 us (48 kHz, +12
 * semitones), then up to 96 multiply-adds per frame that voice plays first.
 * Each drum keeps two such sounds: while hits at two other settings both
 * still ring, a new hit plays the newer of the two. */
void rb_set_kit(rb_engine* engine, int instrument, int param, float value);
/* The setting in force, as stored (level off: -INFINITY; flags 0 or 1); 0 for
 * a bad instrument or param. */
float rb_kit(const rb_engine* engine, int instrument, int param);
/* Every setting of every drum back to its default; ringing voices ring on. */
void rb_reset_kit(rb_engine* engine);
/* 1 when every setting of every drum is at its default, else 0. */
int rb_kit_is_default(const rb_engine* engine);
/* Change counter of the kit: moves when a setting changes value or a kit is
 * loaded; wraps at 2^32. */
uint32_t rb_kit_revision(const rb_engine* engine);

/* Writes the kit ("VLRK", version 1, little-endian floats and flags) when out
 * is not null and capacity is large enough; returns its size, RB_KIT_BYTES. */
size_t rb_save_kit(const rb_engine* engine, uint8_t* out, size_t capacity);
/* Replaces the kit from size bytes: 1 when accepted, values clamped as
 * rb_set_kit does, NaN taken as the default, bytes after the last drum
 * ignored; 0 when rejected (no "VLRK", a version other than 1, other counts
 * of drums or settings, or too short), the engine then unchanged. Any bytes
 * are safe. */
int rb_load_kit(rb_engine* engine, const uint8_t* data, size_t size);

/* Writes a kit blob as rb_save_kit would for an engine holding these
 * RB_KIT_VALUE_COUNT settings (clamped as rb_set_kit does, NaN as the
 * default) when values and out are not null and capacity is large enough;
 * returns RB_KIT_BYTES. Touches no instance. */
size_t rb_kit_encode(const float* values, uint8_t* out, size_t capacity);
/* Reads a kit blob into RB_KIT_VALUE_COUNT settings as rb_load_kit would take
 * them: 1 when accepted, 0 (values untouched) when rb_load_kit would refuse
 * it or a pointer is null. Touches no instance; any bytes are safe. */
int rb_kit_decode(const uint8_t* data, size_t size, float* values);

/* rb_render, and each drum alone into its stem: stems holds
 * 2 * RB_INSTRUMENT_COUNT pointers (drum i's left at [2i], right at [2i+1]),
 * any of which, or stems itself, may be null. A stem is the drum after its
 * tune, decay, level and pan, before the drive and volume, without the
 * metronome: left = volume * tanh(0.9 * (sum of the left stems + clicks)),
 * the same for right, up to float rounding of the sums. out and out2 as
 * rb_render; each buffer holds `frames` floats. */
void rb_render_stems(rb_engine* engine, float* out, float* out2, float* const* stems, int frames);

/* Writes the pattern (events, tempo, metronome, quantize) when out is not null
 * and capacity is large enough; returns its size in bytes (at most
 * RB_PATTERN_MAX_BYTES). */
size_t rb_save(const rb_engine* engine, uint8_t* out, size_t capacity);
/* Replaces the loop and options from a pattern of size bytes; 1 when accepted,
 * 0 when rejected (the engine is then unchanged). Any bytes are safe. */
int rb_load(rb_engine* engine, const uint8_t* data, size_t size);

/* What rb_load makes of a pattern, as rb_check_pattern tells it. */
typedef enum rb_pattern_status
{
    RB_PATTERN_COMPLETE = 0,  /* accepted, every record taken as it is */
    RB_PATTERN_TRUNCATED = 1, /* accepted, but records are missing at its end */
    RB_PATTERN_DAMAGED = 2,   /* accepted with repairs: records out of range, repeated or with
                               * velocity 0, a count above 4096, or bytes after the last record */
    RB_PATTERN_FOREIGN = 3    /* rejected: no pattern at all */
} rb_pattern_status;

/* Judges a pattern of size bytes without loading it; touches no instance.
 * Any bytes are safe (null data: RB_PATTERN_FOREIGN). */
rb_pattern_status rb_check_pattern(const uint8_t* data, size_t size);

/* Reads event 0..rb_event_count-1 in loop order (tick ascending): its tick
 * 0..767, instrument 0..9 and stored velocity 1..255 into the non-null
 * pointers; 1 when the index is valid, else 0 and nothing is written. */
int rb_event_at(const rb_engine* engine, int index, int* tick, int* instrument, int* velocity);
/* Stores one event as a loaded pattern does, silently: tick 0..767,
 * instrument 0..9, velocity clamped to 1..127. 1 when stored; 0 for a tick or
 * instrument out of range, a second event of the instrument on that tick, or
 * a full loop (4096 events), which leave the engine unchanged. */
int rb_add_event(rb_engine* engine, int tick, int instrument, int velocity);
/* Frames, 0..frames, that rb_render plays before the frame in which the
 * running loop wraps to tick 0; frames when stopped or when the wrap comes
 * later. frames <= 0 gives 0. */
int rb_frames_to_loop_end(const rb_engine* engine, int frames);

/* ---- Groove: swing, humanize, the velocity of a step, count-in ----
 *
 * Swing and humanize change where and how hard the loop's events play, never
 * the events themselves: rb_save, rb_load and rb_revision do not see them.
 * Live hits, grid auditions and the metronome are never moved. At swing 50 and
 * humanize 0 the engine plays exactly as without them.
 */
#define RB_SWING_MIN 50.0f       /* percent: straight sixteenths */
#define RB_SWING_MAX 75.0f       /* percent: the off-beat sixteenth at 3/4 of its eighth */
#define RB_SWING_DEFAULT 50.0f
#define RB_HUMANIZE_MIN 0.0f     /* percent */
#define RB_HUMANIZE_MAX 100.0f
#define RB_HUMANIZE_DEFAULT 0.0f
#define RB_HUMANIZE_MAX_MS 10.0  /* largest time shift, either way, at 100 % */
#define RB_HUMANIZE_MAX_VELOCITY 0.2 /* largest velocity change, either way, at 100 % (a fraction) */

/* Where tick `tick` (0..768) of the loop plays at swing `swing` percent
 * (clamped to 50..75; NaN: straight), in ticks: within each eighth (48 ticks)
 * tick u plays at 2 S u below 24 and at 48 S + 2 (1 - S)(u - 24) from 24 on, S
 * the swing as a fraction. Exactly `tick` at 50. Touches no instance. */
double rb_swing_tick(double tick, float swing);
/* The inverse of rb_swing_tick: the straight tick that plays at `position`. */
double rb_unswing_tick(double position, float swing);

/* Swing of the loop's sixteenths, percent 50..75 (clamped; NaN ignored); the
 * next event the clock reaches plays by it. */
void rb_set_swing(rb_engine* engine, float percent);
float rb_swing(const rb_engine* engine);
/* Humanize, percent 0..100 (clamped; NaN ignored): each event of the loop
 * moves by up to RB_HUMANIZE_MAX_MS either way and its velocity by up to
 * RB_HUMANIZE_MAX_VELOCITY, scaled by the percentage, by amounts that depend
 * only on the event (tick, instrument) and the pass (counted from the
 * transport's start, or the host's loop number): every render of the same
 * loop is the same. An event cannot move before the loop's start or past its
 * end, nor before an event of an earlier tick. */
void rb_set_humanize(rb_engine* engine, float percent);
float rb_humanize(const rb_engine* engine);
/* The humanize of one event in one pass at `percent`: the shift in
 * milliseconds and the velocity it plays at instead of `velocity` (1..127).
 * Touches no instance. */
void rb_humanize_event(int tick, int instrument, int pass, float percent, int velocity,
                       double* shift_ms, int* played_velocity);
/* Loop passes since the transport started (0 in the first), or the host's
 * loop number while following a host. */
int rb_pass(const rb_engine* engine);

/* Velocity 1..127 of the instrument's first event on step 0..31 (stored
 * values above 127 read as 127); 0 for an empty step or indices out of range. */
int rb_step_velocity(const rb_engine* engine, int instrument, int step);
/* Sets every event of the instrument on step 0..31 to velocity 1..127
 * (clamped), or, on an empty step, adds one there at that velocity (auditioned
 * while stopped, as rb_toggle_step). Out of range: ignored. */
void rb_set_step_velocity(rb_engine* engine, int instrument, int step, int velocity);

/* Count-in flag: rb_toggle_record on a stopped transport first plays one bar
 * of clicks at the tempo (the first accented, whatever rb_metronome), then
 * starts the loop and recording on the sample of the next downbeat. While it
 * counts, rb_toggle_record or rb_toggle_play cancels it and a host starting
 * its transport takes over. */
void rb_set_count_in(rb_engine* engine, int on);
int rb_count_in(const rb_engine* engine);
/* Beats of the count-in still to come, 4..1, while it counts; else 0. */
int rb_counting_in(const rb_engine* engine);

/* ---- Patterns and the song ----
 *
 * The engine holds RB_PATTERN_COUNT patterns (numbered 0..15 here, 1..16 to
 * the musician), all made by rb_create: empty and 32 steps long. The loop
 * every call above speaks of is the current pattern: rb_hit's recording, the
 * grid, rb_clear, rb_save, rb_load, rb_event_at, rb_add_event and
 * rb_frames_to_loop_end work on it, and rb_position runs from 0 up to its
 * length in ticks. Each pattern has a length of 1..32 steps: the loop wraps
 * after length * 24 ticks, and events stored at or past its end are kept
 * but not played. The metronome counts beats from the pattern's start.
 * Swing pairs the sixteenths of whole eighths, so the last step of an odd
 * length plays straight. Patterns share the tempo, the kit and the groove.
 *
 * Song mode plays a chain of up to RB_CHAIN_MAX entries, each a pattern and a
 * repeat count, from its first entry, and wraps to it after the last. Following
 * a host, the chain is laid on the host's timeline from its zero; with song
 * mode off, the current pattern loops on it from where it became current.
 *
 * The bank (every pattern's events and length, the chain, song mode and which
 * pattern is current) is state beside the pattern: rb_save and rb_load see the
 * current pattern only, as ever; rb_save_bank, rb_load_bank and
 * rb_bank_revision see the bank. With one pattern of 32 steps and song mode
 * off the engine plays exactly as without patterns.
 */
enum
{
    RB_PATTERN_COUNT = 16,  /* patterns in the bank */
    RB_CHAIN_MAX = 256,     /* entries of the song's chain at most */
    RB_REPEAT_MAX = 99,     /* repeats of one chain entry at most */
    RB_BANK_HEADER_BYTES = 58, /* "VLRB", version, flags, current, a spare byte, chain count, 16 lengths, 16 counts */
    /* Largest rb_save_bank result: header, chain entries of 2 bytes, 4-byte events. */
    RB_BANK_MAX_BYTES = RB_BANK_HEADER_BYTES + 2 * RB_CHAIN_MAX + 4 * RB_PATTERN_COUNT * RB_MAX_EVENTS
};

/* The current pattern, 0..15. */
int rb_pattern(const rb_engine* engine);
/* The pattern waiting for the current one's end, or -1. */
int rb_queued_pattern(const rb_engine* engine);
/* Chooses pattern 0..15 (others: ignored). While playing it takes over at the
 * current pattern's end, on the sample of the seam (choosing the current one
 * again drops a queued choice); with at_once it takes over now, keeping the
 * position within the bar (wrapped into its length). While stopped: at once.
 * Ends song mode, keeping the chain. */
void rb_select_pattern(rb_engine* engine, int pattern, int at_once);
/* Length of pattern 0..15 in steps, clamped to 1..32; bad pattern: ignored.
 * Shortening the playing pattern past the position wraps the position. */
void rb_set_pattern_length(rb_engine* engine, int pattern, int steps);
/* Length of pattern 0..15 in steps, 1..32; 0 for a bad pattern. */
int rb_pattern_length(const rb_engine* engine, int pattern);
/* Events stored in pattern 0..15 (those past its end included); 0 for a bad one. */
int rb_pattern_event_count(const rb_engine* engine, int pattern);
/* Events of pattern 0..15 at or past its end, kept but silent; 0 for a bad one. */
int rb_pattern_events_past_end(const rb_engine* engine, int pattern);
/* Reads event `index` of pattern 0..15 as rb_event_at does; 1 when both are valid. */
int rb_pattern_event_at(const rb_engine* engine, int pattern, int index, int* tick, int* instrument, int* velocity);
/* Copies pattern `from` onto `to` (events and length), both 0..15; the same
 * or a bad number: ignored. Copying onto the current pattern replaces the loop. */
void rb_copy_pattern(rb_engine* engine, int from, int to);
/* Empties pattern 0..15, keeping its length (the current one: as rb_clear). */
void rb_clear_pattern(rb_engine* engine, int pattern);

/* Inserts a chain entry of pattern 0..15 (clamped) played `repeats` times
 * (clamped to 1..99) before entry `index` (clamped to 0..count: the end);
 * ignored once the chain holds RB_CHAIN_MAX. */
void rb_chain_insert(rb_engine* engine, int index, int pattern, int repeats);
/* Removes entry `index`; out of range: ignored. */
void rb_chain_remove(rb_engine* engine, int index);
/* Moves entry `from` to stand at `to` (both 0..count-1); out of range: ignored. */
void rb_chain_move(rb_engine* engine, int from, int to);
/* Sets the repeats of entry `index` (clamped to 1..99); out of range: ignored. */
void rb_chain_set_repeats(rb_engine* engine, int index, int repeats);
/* Entries of the chain, 0..RB_CHAIN_MAX. */
int rb_chain_length(const rb_engine* engine);
/* Reads entry `index`: its pattern 0..15 and repeats 1..99 into the non-null
 * pointers; 1 when the index is valid, else 0 and nothing is written. */
int rb_chain_entry(const rb_engine* engine, int index, int* pattern, int* repeats);
/* The whole chain's length in ticks (each entry its pattern's length times
 * its repeats); 0 for an empty chain. */
double rb_chain_ticks(const rb_engine* engine);

/* Song mode; flag. Turned on while playing, the chain starts from its first
 * entry at the current pattern's end; stopped, at the next start. Off, the
 * current pattern loops on. With an empty chain song mode plays the current
 * pattern as a loop. */
void rb_set_song(rb_engine* engine, int on);
int rb_song(const rb_engine* engine);
/* The chain entry playing (0-based) and the pass within it (0-based); both 0
 * while song mode is off or waits for the seam. */
int rb_song_entry(const rb_engine* engine);
int rb_song_repeat(const rb_engine* engine);

/* Change counter of the bank (a switch, a length, a copy or clear of another
 * pattern, the chain, song mode); wraps at 2^32. */
uint32_t rb_bank_revision(const rb_engine* engine);
/* Writes the bank ("VLRB", version 1, little-endian: header, chain, then each
 * pattern's events in order) when out is not null and capacity is large
 * enough; returns its size in bytes (at most RB_BANK_MAX_BYTES). */
size_t rb_save_bank(const rb_engine* engine, uint8_t* out, size_t capacity);
/* 1 when size bytes are a whole, valid bank: magic and version, lengths 1..32,
 * counts up to 4096, chain entries naming patterns 0..15 with 1..99 repeats,
 * events in tick order, one per instrument and tick, ticks 0..767, instruments
 * 0..9, velocities 1..255, and no bytes after; else 0. Touches no instance;
 * any bytes are safe. */
int rb_check_bank(const uint8_t* data, size_t size);
/* Replaces the bank from a valid one (see rb_check_bank); 1 when accepted, 0
 * when refused, the engine then unchanged. The transport keeps running; a
 * queued choice is dropped. */
int rb_load_bank(rb_engine* engine, const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* RB_ENGINE_H */

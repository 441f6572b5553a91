/* A small JACK client that drives the JACK transport while a drum instrument
 * in another JACK client plays its own loop, and checks that the loop follows.
 * It is the timebase master (4/4 at a tempo of its own), and listens to the
 * instrument's first audio output.
 *
 *   jack_transport_probe <client> <audio-out-port> <bpm>
 *
 * The loop must be a snare on every beat, which starts on its first sample
 * and is over before the next beat at this tempo. The script: stopped for a
 * while (nothing may sound), start from frame 0, relocate while rolling to
 * just after a beat further on, stop (nothing new may start), start again
 * where it stopped, stop. Every hit must start on the first frame of a beat
 * of the transport's timeline, and every beat the transport rolls over must
 * have its hit. Exit status 0 when all holds. */
#include <jack/jack.h>
#include <jack/transport.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { maxSeconds = 30, maxCycles = 48000 * maxSeconds / 16, silentGap = 64 };

static jack_client_t* client;
static jack_port_t* audioIn;
static double bpm;
static jack_nframes_t rate;

/* Written by the process callback, read after deactivation. */
static float* recorded;
static jack_nframes_t recordedFrames, capacity;
static struct { jack_nframes_t start, length, frame; int rolling; } cycles[maxCycles];
static volatile int numCycles;

static double samplesPerBeat (void) { return 60.0 * rate / bpm; }

static void timebase (jack_transport_state_t state, jack_nframes_t frames, jack_position_t* pos, int newPos, void* arg)
{
    (void) state; (void) frames; (void) newPos; (void) arg;
    const double beats = pos->frame / samplesPerBeat();
    const double wholeBeats = floor (beats);

    pos->valid = JackPositionBBT;
    pos->beats_per_bar = 4.0f;
    pos->beat_type = 4.0f;
    pos->ticks_per_beat = 1920.0;
    pos->beats_per_minute = bpm;
    pos->bar = (int32_t) floor (beats / 4.0) + 1;
    pos->beat = (int32_t) fmod (wholeBeats, 4.0) + 1;
    pos->tick = (int32_t) ((beats - wholeBeats) * pos->ticks_per_beat);
    pos->bar_start_tick = (pos->bar - 1) * 4 * pos->ticks_per_beat;
}

static int process (jack_nframes_t frames, void* arg)
{
    (void) arg;
    const float* in = jack_port_get_buffer (audioIn, frames);
    jack_position_t pos;
    const int rolling = jack_transport_query (client, &pos) == JackTransportRolling;

    if (numCycles >= maxCycles || recordedFrames + frames > capacity)
        return 0;

    cycles[numCycles].start = recordedFrames;
    cycles[numCycles].length = frames;
    cycles[numCycles].frame = pos.frame;
    cycles[numCycles].rolling = rolling;
    memcpy (recorded + recordedFrames, in, frames * sizeof (float));
    recordedFrames += frames;
    numCycles = numCycles + 1;
    return 0;
}

static void waitSeconds (double seconds) { usleep ((useconds_t) (seconds * 1e6)); }

/* The transport frame a beat starts on: the first at or after the beat. */
static long beatFrame (long beat) { return (long) ceil (beat * samplesPerBeat() - 1e-9); }

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        fprintf (stderr, "usage: %s <client> <audio-out-port> <bpm>\n", argv[0]);
        return 2;
    }

    bpm = atof (argv[3]);
    client = jack_client_open ("rombel_transport", JackNoStartServer, NULL);

    if (client == NULL || bpm <= 0.0)
    {
        fprintf (stderr, "transport probe: no JACK server\n");
        return 1;
    }

    rate = jack_get_sample_rate (client);
    capacity = rate * maxSeconds;
    recorded = calloc (capacity, sizeof (float));
    audioIn = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

    char target[256];
    snprintf (target, sizeof target, "%s:%s", argv[1], argv[2]);

    if (recorded == NULL || audioIn == NULL || jack_port_by_name (client, target) == NULL)
    {
        fprintf (stderr, "transport probe: no port %s\n", target);
        return 1;
    }

    jack_transport_stop (client);
    jack_transport_locate (client, 0);
    jack_set_process_callback (client, process, NULL);

    if (jack_set_timebase_callback (client, 0, timebase, NULL) != 0 || jack_activate (client) != 0
        || jack_connect (client, target, jack_port_name (audioIn)) != 0)
    {
        fprintf (stderr, "transport probe: cannot become timebase master or connect to %s\n", target);
        return 1;
    }

    /* The script. Its timing does not matter: each step is checked against
     * the transport frames the cycles actually had. */
    const jack_nframes_t relocation = (jack_nframes_t) beatFrame (24) + (jack_nframes_t) (samplesPerBeat() / 20);
    waitSeconds (0.5);
    jack_transport_start (client);
    waitSeconds (2.3);
    jack_transport_locate (client, relocation);
    waitSeconds (2.0);
    jack_transport_stop (client);
    waitSeconds (1.0);
    jack_transport_start (client);
    waitSeconds (1.5);
    jack_transport_stop (client);
    waitSeconds (0.5);

    jack_deactivate (client);
    jack_release_timebase (client);
    jack_client_close (client);

    /* Where sound starts after silence, as indices into the recording. */
    int failures = 0, heard = 0, missing = 0, stretches = 0, relocated = 0;
    long expected = -1; /* the next beat frame of the current rolling stretch */
    long stretchEnd = -1;
    jack_nframes_t silent = silentGap;

    for (int c = 0; c < numCycles; ++c)
    {
        const long frame = (long) cycles[c].frame;

        if (cycles[c].rolling && frame != stretchEnd)
        {
            /* A new stretch: a start, or a relocation. (The beats the last one
             * rolled over were checked at the end of each of its cycles.) A
             * jump elsewhere while rolling means cycles this probe missed (an
             * xrun on a busy machine): nothing was recorded for them, so the
             * beats in between cannot be checked; the count goes on from the
             * first beat after the gap. */
            const int started = stretchEnd < 0;
            const int wasRelocated = frame == (long) relocation;
            stretches += started || wasRelocated;
            relocated += wasRelocated;
            long beat = (long) ceil (frame / samplesPerBeat() - 1e-9);
            while (beatFrame (beat) < frame)
                ++beat;
            expected = beat;

            /* After missed cycles what sounded just before is unknown: a hit
             * on the stretch's first frame counts as heard if it sounds
             * there, and anything else sounding there is taken for a tail. */
            if (! started && ! wasRelocated)
                silent = beatFrame (expected) == frame ? silentGap : 0;

            printf ("transport rolls from frame %ld (%s)\n", frame,
                    wasRelocated ? "relocated" : started ? "started" : "after cycles this probe missed");
        }

        for (jack_nframes_t n = 0; n < cycles[c].length; ++n)
        {
            const float s = recorded[cycles[c].start + n];

            if (s == 0.0f)
            {
                ++silent;
                continue;
            }

            if (silent >= silentGap)
            {
                const long at = frame + (long) n;
                ++heard;

                if (! cycles[c].rolling)
                {
                    fprintf (stderr, "transport probe: a hit started while the transport was stopped (frame %ld)\n", at);
                    ++failures;
                }
                else
                {
                    long beat = expected;
                    const long onBeat = beatFrame (beat);

                    if (at == onBeat)
                    {
                        expected = beat + 1;
                    }
                    else
                    {
                        fprintf (stderr, "transport probe: a hit at frame %ld, not on the beat at frame %ld\n", at, onBeat);
                        ++failures;
                    }
                }
            }

            silent = 0;
        }

        if (cycles[c].rolling)
        {
            stretchEnd = frame + (long) cycles[c].length;

            /* Beats due in this cycle must have been heard by its end. */
            while (beatFrame (expected) < stretchEnd)
            {
                fprintf (stderr, "transport probe: no hit on the beat at frame %ld\n", beatFrame (expected));
                ++missing;
                ++expected;
            }
        }
        else
        {
            stretchEnd = -1;
            expected = -1;
        }
    }

    printf ("%d cycles, %d rolling stretches, %d hits heard, %d beats missing, %d hits off the beat\n",
            numCycles, stretches, heard, missing, failures);

    if (stretches != 3 || relocated != 1)
    {
        fprintf (stderr, "transport probe: expected three rolling stretches, one from the relocation\n");
        ++failures;
    }

    if (heard < 10)
        ++failures;

    free (recorded);
    return failures == 0 && missing == 0 ? 0 : 1;
}

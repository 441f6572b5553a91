/* A small JACK client that plays a drum instrument running in another JACK
 * client: it sends MIDI notes to the instrument's MIDI input, listens to its
 * two audio outputs, and reports what it heard.
 *
 *   jack_midi_probe <client> <midi-in-port> <audio-out-port-1> <audio-out-port-2>
 *
 * Half a second of silence comes first (nothing may sound before a note),
 * then one note every 0.75 s: kick, snare and closed hi-hat of the General
 * MIDI drum map on different channels, and a note outside the map, which must
 * stay silent. Exit status 0 when all of that holds. */
#include <jack/jack.h>
#include <jack/midiport.h>

#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { numNotes = 4 };

/* note, MIDI channel (1..16), heard */
static const struct { int note, channel, sounds; } notes[numNotes] = {
    { 36, 1, 1 },  /* Bass Drum 1 */
    { 38, 10, 1 }, /* Acoustic Snare */
    { 42, 16, 1 }, /* Closed Hi-Hat */
    { 60, 10, 0 }, /* outside the drum map */
};

static jack_client_t* client;
static jack_port_t* midiOut;
static jack_port_t* audioIn[2];

static jack_nframes_t rate;
static volatile jack_nframes_t elapsed; /* frames since activation */
static jack_nframes_t quietEnd, spacing, total;

/* Written by the process callback only. */
static float peakBefore;
static float peakAfter[numNotes];
static float channelDifference;
static int nonFinite;

static jack_nframes_t noteStart (int i) { return quietEnd + (jack_nframes_t) i * spacing; }

static int process (jack_nframes_t frames, void* arg)
{
    (void) arg;
    void* midi = jack_port_get_buffer (midiOut, frames);
    const float* left = jack_port_get_buffer (audioIn[0], frames);
    const float* right = jack_port_get_buffer (audioIn[1], frames);
    const jack_nframes_t start = elapsed;

    jack_midi_clear_buffer (midi);

    for (int i = 0; i < numNotes; ++i)
    {
        const jack_nframes_t on = noteStart (i), off = on + rate / 10;

        if (on >= start && on < start + frames)
        {
            unsigned char msg[3] = { (unsigned char) (0x90 | (notes[i].channel - 1)), (unsigned char) notes[i].note, 100 };
            jack_midi_event_write (midi, on - start, msg, 3);
        }

        if (off >= start && off < start + frames)
        {
            unsigned char msg[3] = { (unsigned char) (0x80 | (notes[i].channel - 1)), (unsigned char) notes[i].note, 0 };
            jack_midi_event_write (midi, off - start, msg, 3);
        }
    }

    for (jack_nframes_t n = 0; n < frames; ++n)
    {
        const jack_nframes_t t = start + n;
        const float a = fabsf (left[n]);

        if (! isfinite (left[n]) || ! isfinite (right[n]))
            ++nonFinite;

        if (fabsf (left[n] - right[n]) > channelDifference)
            channelDifference = fabsf (left[n] - right[n]);

        if (t < quietEnd)
        {
            if (a > peakBefore)
                peakBefore = a;
        }
        else if (t < total)
        {
            const int i = (int) ((t - quietEnd) / spacing);

            if (a > peakAfter[i])
                peakAfter[i] = a;
        }
    }

    elapsed = start + frames;
    return 0;
}

static jack_port_t* waitForPort (const char* name)
{
    /* The other client may still be starting: a guard, not a timing test. */
    for (int i = 0; i < 300; ++i)
    {
        jack_port_t* port = jack_port_by_name (client, name);

        if (port != NULL)
            return port;

        usleep (100 * 1000);
    }

    fprintf (stderr, "probe: no port %s\n", name);
    return NULL;
}

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        fprintf (stderr, "usage: %s <client> <midi-in-port> <audio-out-port-1> <audio-out-port-2>\n", argv[0]);
        return 2;
    }

    client = jack_client_open ("rombel_probe", JackNoStartServer, NULL);

    if (client == NULL)
    {
        fprintf (stderr, "probe: no JACK server\n");
        return 1;
    }

    rate = jack_get_sample_rate (client);
    quietEnd = rate / 2;
    spacing = rate * 3 / 4;
    total = quietEnd + numNotes * spacing;

    midiOut = jack_port_register (client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    audioIn[0] = jack_port_register (client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    audioIn[1] = jack_port_register (client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

    if (midiOut == NULL || audioIn[0] == NULL || audioIn[1] == NULL)
        return 1;

    char target[3][256];

    for (int i = 0; i < 3; ++i)
        snprintf (target[i], sizeof target[i], "%s:%s", argv[1], argv[2 + i]);

    for (int i = 0; i < 3; ++i)
        if (waitForPort (target[i]) == NULL)
            return 1;

    if (! (jack_port_flags (jack_port_by_name (client, target[0])) & JackPortIsInput)
        || strcmp (jack_port_type (jack_port_by_name (client, target[0])), JACK_DEFAULT_MIDI_TYPE) != 0)
    {
        fprintf (stderr, "probe: %s is not a MIDI input\n", target[0]);
        return 1;
    }

    /* Connections are made before activation, so that the first frame
     * counted is also the first that reaches the instrument. */
    jack_set_process_callback (client, process, NULL);

    if (jack_activate (client) != 0
        || jack_connect (client, jack_port_name (midiOut), target[0]) != 0
        || jack_connect (client, target[1], jack_port_name (audioIn[0])) != 0
        || jack_connect (client, target[2], jack_port_name (audioIn[1])) != 0)
    {
        fprintf (stderr, "probe: cannot connect to %s\n", argv[1]);
        return 1;
    }

    /* The dummy driver runs in real time; give it at most ten times as long. */
    for (int i = 0; i < 200 && elapsed < total + rate / 4; ++i)
        usleep (50 * 1000 * (useconds_t) ((total + rate - 1) / rate));

    jack_deactivate (client);
    jack_client_close (client);

    if (elapsed < total)
    {
        fprintf (stderr, "probe: JACK stalled after %u frames\n", (unsigned) elapsed);
        return 1;
    }

    int failures = 0;
    printf ("before the first note: peak %g\n", peakBefore);

    if (peakBefore != 0.0f)
        ++failures;

    for (int i = 0; i < numNotes; ++i)
    {
        const int ok = notes[i].sounds ? peakAfter[i] > 0.01f : peakAfter[i] == 0.0f;
        printf ("note %d on channel %d: peak %g (%s)\n", notes[i].note, notes[i].channel, peakAfter[i],
                ok ? "as expected" : (notes[i].sounds ? "NOT HEARD" : "HEARD, but outside the drum map"));
        failures += ! ok;
    }

    printf ("largest difference between the channels: %g; non-finite samples: %d\n", channelDifference, nonFinite);

    if (channelDifference != 0.0f || nonFinite != 0)
        ++failures;

    return failures == 0 ? 0 : 1;
}

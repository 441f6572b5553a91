#!/usr/bin/env python3
"""The built plug-in in Ardour, as a musician uses it, checked sample by sample.

Debian's Ardour runs headless (its Lua session tool on the None audio
backend) in a private home, with the plug-in found only where this test puts
it: the LV2 bundle through LV2_PATH, the VST3 bundle in the private ~/.vst3,
indexed by Ardour's own VST3 scanner. Each session is a 48 kHz session at
120 BPM with one MIDI track that has the plug-in as its instrument, exported
to 32-bit float WAV files:

  - a MIDI region (kick on every beat, snare on 2 and 4) sounds exactly as
    the engine plays those notes on those samples, and is silent after;
  - the plug-in's own loop (a closed hat on every beat, saved at its own
    100 BPM, no region) plays with Ardour's transport, at Ardour's tempo, on
    Ardour's beats: from the session start, and from a start in the middle of
    a beat;
  - the state Ardour saves after playing holds the same loop, and the saved
    session plays it the same again;
  - a song in the plug-in's state, song mode on (pattern 1 of 8 steps with a
    closed hat on its two beats played twice, then pattern 2 of 16 steps with
    a kick on its four beats once), laid on Ardour's timeline from its zero:
    from the session start through the whole chain and back into entry 1,
    the kicks beginning on the sample where entry 2 begins; and from a
    relocation into the middle of a beat of entry 2, which lands on that
    entry and step and goes on into entry 1 at the chain's end; both exactly
    as the engine renders the song following the same host positions, the
    engine's hits where the chain lays them;
  - Ardour looping the first bar of the loop (its loop range, played in real
    time and captured right after the plug-in): every pass plays the bar's
    four hats on their samples, and the downbeat of bar 2, on the loop's end,
    is never heard doubled at the loop point.
  - the kit from Ardour: the region played again with the snare's pan set
    fully left through the plug-in's control on the track (Ardour's Lua, as
    its generic controls do) has the whole mix on the left and the kick alone
    on the right, as the engine renders them;
  - the drums' own outputs in Ardour: the plug-in shows Ardour its 22 output
    channels (in VST3 named after the buses: "KICK 1", "KICK 2" ...); with
    the track's strict I/O off the track gets a port for each, the main pair
    still carries the whole mix, and the kick's pair, sent to the master bus
    alone, carries the kick and nothing else, before the drive: the drive
    law tanh(0.9 x) turns it into the engine's kick, sample for sample.

Ardour 7's Lua cannot create a MIDI region, so the region session is written
the way Ardour saves an imported MIDI file: the file in the session's
midifiles folder, a Source, a whole-file Region and a Region in the track's
playlist. The loop is put in the plug-in state the way Ardour saves it.

Ardour's headless tool now and then crashes (heap corruption, with or
without our plug-in: its own synth does the same), most often where it has
read export formats whose encoder Debian's build lacks. Its data folder is
therefore given as Debian's with only the float WAV format for export, which
makes the crashes rarer, and a run that crashed before its work was done is
started again. On a loaded machine the session that exports twice and saves
still crashed in one start of four or so (Ardour's own synth alike), four
and five times in a row in two runs of sixty, so a run may start Ardour up
to eight times. A render, once written, is checked as it is and never made
again.

  ardour_test.py --format LV2|VST3 --lv2 BUNDLE --vst3 BUNDLE --tool rombel_daw_tool --work DIR
"""
import argparse
import array
import math
import os
import re
import shutil
import struct
import subprocess
import sys

RATE = 48000
SESSION_BPM = 120
BEAT = RATE * 60 // SESSION_BPM  # samples per beat in the session
LOOP_BPM = 100
KICK, SNARE, CLOSED_HAT = 0, 1, 2
GM_NOTE = {KICK: 36, SNARE: 38}
SMF_PPQ = 1920  # Ardour's own ticks per beat
ARDOUR_TICKS_PER_BEAT = 1920
TOLERANCE = 1e-5  # the export is 32-bit float, as the engine renders
EXPORT_PRESET = "2f6d3a52-6c1b-4c8e-9a63-0e4b7c1d9a10"
FLOAT_WAV_FORMAT = "20b4ab09-6452-4cb3-bd66-b921cdbd2942"  # Ardour's "BWAV 32float Export"

# The loop in the plug-in's state: a closed hat on each of the loop's eight beats.
LOOP = "%d/2/%s" % (LOOP_BPM, ",".join("%d:%d:100" % (beat * 96, CLOSED_HAT) for beat in range(8)))

# The song in the plug-in's state, song mode on: pattern 1 (8 steps, a closed
# hat on each of its two beats) played twice, then pattern 2 (16 steps, a kick
# on each of its four beats) once; eight beats in all, then the chain again.
TICKS_PER_BEAT = 96
SONG_PATTERNS = [(8, [(beat * TICKS_PER_BEAT, CLOSED_HAT) for beat in range(2)]),
                 (16, [(beat * TICKS_PER_BEAT, KICK) for beat in range(4)])]
SONG_CHAIN = [(1, 2), (2, 1)]  # (pattern from 1, repeats)
SONG = "%d/2/%s/%s" % (LOOP_BPM,
                       "|".join("%d=%s" % (steps, ",".join("%d:%d:100" % hit for hit in hits))
                                for steps, hits in SONG_PATTERNS),
                       ",".join("%dx%d" % entry for entry in SONG_CHAIN))
STEP_TICKS = 24
SONG_BLOCK = 1024  # the reference hears the host once per block of this many frames


def song_hits(start, frames):
    """(frame, instrument, entry) of every hit of the song laid on the timeline
    from its zero, for an export of `frames` from sample `start`: the entry as
    the chain numbers it, from 1."""
    laid, tick = [], 0
    for number, (pattern, repeats) in enumerate(SONG_CHAIN, 1):
        steps, hits = SONG_PATTERNS[pattern - 1]
        for _ in range(repeats):
            laid += [(tick + hit_tick, instrument, number) for hit_tick, instrument in hits]
            tick += steps * STEP_TICKS
    found, song_start = [], start - start % (tick * BEAT // TICKS_PER_BEAT)
    while song_start < start + frames:
        for hit_tick, instrument, number in laid:
            frame = song_start + hit_tick * BEAT // TICKS_PER_BEAT - start
            if 0 <= frame < frames:
                found.append((frame, instrument, number))
        song_start += tick * BEAT // TICKS_PER_BEAT
    return found


# Ardour's loop range for the looped playback: the first bar of the loop.
LOOPED_BAR = 4 * BEAT
LOOPED_PASSES = 3
# A Lua processor of Ardour's own kind, put after the plug-in on the track:
# it passes the audio on and keeps the first channel for the test to read.
CAPTURE_DSP = """ardour {
  ["type"] = "dsp", name = "Rombel Capture", category = "Utility", license = "AGPL-3.0-or-later",
  author = "Rombel tests", description = [[Keeps the first channel of what it passes]]
}
function dsp_ioconfig () return { [1] = { audio_in = 2, audio_out = 2 } } end
function dsp_init (rate)
  capacity = 20 * rate
  self:shmem():allocate(4 + capacity)
  self:shmem():clear()
  self:shmem():atomic_set_int(0, 0)
end
function dsp_run (ins, outs, n_samples)
  local shmem = self:shmem()
  local written = shmem:atomic_get_int(0)
  local n = math.min(n_samples, capacity - written)
  if n > 0 then
    ARDOUR.DSP.copy_vector(shmem:to_float(4 + written), ins[1], n)
    shmem:atomic_set_int(0, written + n)
  end
  for c = 1, #outs do
    if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector(outs[c], ins[c], n_samples) end
  end
end
"""

# The region: two bars, kick on every beat, snare on 2 and 4.
REGION_BEATS = 8
REGION_HITS = sorted([(beat, KICK) for beat in range(REGION_BEATS)]
                     + [(beat, SNARE) for beat in range(1, REGION_BEATS, 2)])
REGION_VELOCITY = 100

# The drums' outputs after the main pair, as the plug-in names them.
DRUM_OUTPUTS = ["KICK", "SNARE", "CL HAT", "OP HAT", "TOM 1", "TOM 2", "TOM 3", "CLAP", "CRASH", "RIDE"]
OUTPUT_CHANNELS = 2 + 2 * len(DRUM_OUTPUTS)
PANNED_CONTROL = "SNARE pan"  # set to the low end of its range: fully left


class Failure(Exception):
    pass


def log(*parts):
    print("ardour_test:", *parts, flush=True)


# ---------------------------------------------------------------------------
# Files: a Standard MIDI File, float WAV reading, the plug-in states.

def midi_file(hits, length_beats):
    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, (n & 0x7F) | 0x80)
            n >>= 7
        return bytes(out)

    events = []
    for beat, instrument in hits:
        tick = beat * SMF_PPQ
        events.append((tick, 1, bytes([0x99, GM_NOTE[instrument], REGION_VELOCITY])))
        events.append((tick + SMF_PPQ // 4, 0, bytes([0x89, GM_NOTE[instrument], 0])))
    events.sort(key=lambda e: (e[0], e[1]))

    track = vlq(0) + b"\xff\x03\x05drums"
    last = 0
    for tick, _, message in events:
        track += vlq(tick - last) + message
        last = tick
    track += vlq(length_beats * SMF_PPQ - last) + b"\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, SMF_PPQ) + b"MTrk" + struct.pack(">I", len(track)) + track


def read_float_wav(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure("%s is not a WAV file" % path)
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            samples = array.array("f")
            samples.frombytes(body)
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None or fmt[0] != 3 or fmt[5] != 32 or fmt[2] != RATE:
        raise Failure("%s is not a %d Hz 32-bit float WAV file (format %s)" % (path, RATE, fmt))
    channels = fmt[1]
    return [samples[c::channels] for c in range(channels)]


def vst3_chunk_component(chunk):
    """The component state inside the VST3 preset data Ardour keeps: (offset, size)."""
    if chunk[:4] != b"VST3":
        raise Failure("the VST3 state is not a VST3 preset")
    list_at = struct.unpack("<q", chunk[40:48])[0]
    if chunk[list_at:list_at + 4] != b"List":
        raise Failure("the VST3 state has no chunk list")
    count = struct.unpack("<I", chunk[list_at + 4:list_at + 8])[0]
    for i in range(count):
        entry = list_at + 8 + i * 20
        if chunk[entry:entry + 4] == b"Comp":
            return struct.unpack("<qq", chunk[entry + 4:entry + 20])
    raise Failure("the VST3 state has no component state")


def vst3_with_component_state(chunk, state):
    """The same preset data with the processor's state block replaced."""
    offset, size = vst3_chunk_component(chunk)
    component = chunk[offset:offset + size]
    if component[:4] != b"VC2!":
        raise Failure("the VST3 component state is not the plug-in's")
    rest = component[8 + struct.unpack("<I", component[4:8])[0]:]  # the wrapper's own data
    component = state + rest
    list_at = struct.unpack("<q", chunk[40:48])[0]
    new_list_at = offset + len(component)
    entries = chunk[list_at:]
    count = struct.unpack("<I", entries[4:8])[0]
    new_entries = bytearray(entries[:8])
    for i in range(count):
        entry = bytearray(entries[8 + i * 20:28 + i * 20])
        if entry[:4] == b"Comp":
            entry[4:20] = struct.pack("<qq", offset, len(component))
        new_entries += entry
    header = bytearray(chunk[:offset])
    header[40:48] = struct.pack("<q", new_list_at)
    return bytes(header) + component + chunk[offset + size:list_at] + bytes(new_entries)


def vst3_processor_state(chunk):
    offset, size = vst3_chunk_component(chunk)
    component = chunk[offset:offset + size]
    return component[:8 + struct.unpack("<I", component[4:8])[0]]


# ---------------------------------------------------------------------------

class ArdourTest:
    def __init__(self, args):
        self.args = args
        self.format = args.format
        self.work = os.path.abspath(args.work)
        self.home = os.path.join(self.work, "home")
        self.env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "JACK_DEFAULT_SERVER"):
            self.env.pop(name, None)
        self.env["HOME"] = self.home
        self.lv2_path = os.path.join(self.work, "lv2")
        self.env["LV2_PATH"] = self.lv2_path
        self.data_path = os.path.join(self.work, "ardour-data")
        self.command = self.ardour_command()

    def ardour_command(self):
        """The Lua session tool as Debian's ardour7-lua starts it, with the
        environment that script sets, and a data folder of our own."""
        wrapper = shutil.which("ardour7-lua")
        program, data = None, None
        for line in open(wrapper):
            exported = re.match(r"\s*export\s+(\w+)=(\S+)", line)
            if exported:
                name, value = exported.groups()
                value = value.replace("${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}", "")
                if name == "ARDOUR_DATA_PATH":
                    data = value
                else:
                    self.env[name] = value
            started = re.match(r"\s*exec\s+(\S+)", line)
            if started:
                program = started.group(1)
        if program is None or data is None or not os.path.isdir(data):
            raise Failure("cannot read how %s starts Ardour" % wrapper)
        self.system_data = data
        self.env["ARDOUR_DATA_PATH"] = self.data_path
        return [program]

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    # -- setup ------------------------------------------------------------
    def install(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(os.path.join(self.data_path, "export"))
        for entry in os.listdir(self.system_data):
            if entry != "export":
                os.symlink(os.path.join(self.system_data, entry), os.path.join(self.data_path, entry))
        shutil.copy(os.path.join(self.system_data, "export", "BWAV 32float Export.format"),
                    os.path.join(self.data_path, "export"))
        os.makedirs(os.path.join(self.home, ".vst3"))
        os.makedirs(self.lv2_path)
        os.makedirs(os.path.join(self.home, ".config", "ardour7", "export"))
        os.makedirs(os.path.join(self.home, ".config", "ardour7", "scripts"))
        with open(os.path.join(self.home, ".config", "ardour7", "scripts", "rombel_capture.lua"), "w") as f:
            f.write(CAPTURE_DSP)
        with open(os.path.join(self.home, ".config", "ardour7", "export", "rombel-float.preset"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<ExportPreset id="%s" name="Float WAV">\n'
                    '  <ExportFormat id="%s"/>\n'
                    '  <ExportFilename>\n'
                    '    <Folder relative="1" path="export"/>\n'
                    '    <Field name="label" enabled="1" value="render"/>\n'
                    '    <Field name="session" enabled="0"/>\n'
                    '    <Field name="snapshot" enabled="0"/>\n'
                    '    <Field name="timespan" enabled="0"/>\n'
                    '    <Field name="revision" enabled="0"/>\n'
                    '    <Field name="time" enabled="0" value="T_None"/>\n'
                    '    <Field name="date" enabled="0" value="D_None"/>\n'
                    '  </ExportFilename>\n'
                    '</ExportPreset>\n' % (EXPORT_PRESET, FLOAT_WAV_FORMAT))

        if self.format == "LV2":
            os.symlink(os.path.abspath(self.args.lv2), os.path.join(self.lv2_path, os.path.basename(self.args.lv2)))
            self.plugin = ("urn:velmora:rombel", "LV2")
        else:
            bundle = os.path.join(self.home, ".vst3", os.path.basename(self.args.vst3))
            os.symlink(os.path.abspath(self.args.vst3), bundle)
            scanner = os.path.join(self.env.get("ARDOUR_DLL_PATH", "/usr/lib/ardour7"), "ardour-vst3-scanner")
            scan = subprocess.run([scanner, "-f", bundle], env=self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
            log("VST3 scanner:", scan.stdout.strip().splitlines()[-1:] or "")
            if scan.returncode != 0:
                raise Failure("Ardour's VST3 scanner failed on the bundle:\n" + scan.stdout)
            self.plugin = ("velmora Rombel", "VST3")

    # -- running Ardour ----------------------------------------------------
    def lua(self, name, body, done_marker=None, attempts=8, fresh=()):
        """Runs a Lua script in ardour7-lua. A crash before done_marker was
        printed starts Ardour again (after removing the folders in fresh);
        after it, the run counts as done."""
        script = self.path(name + ".lua")
        with open(script, "w") as f:
            f.write('AudioEngine:set_backend("None (Dummy)", "", "")\n' + body)
        for attempt in range(1, attempts + 1):
            for folder in fresh:
                shutil.rmtree(folder, ignore_errors=True)
            run = subprocess.run(self.command + [script], env=self.env, cwd=self.work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
            output = run.stdout
            with open(self.path("%s.%d.log" % (name, attempt)), "w") as f:
                f.write(output)
            if "SCRIPT FAILED" in output or "Error:" in output:
                raise Failure("Ardour script %s failed:\n%s" % (name, output[-3000:]))
            finished = done_marker is None and run.returncode == 0 or done_marker is not None and done_marker in output
            if finished:
                if run.returncode != 0:
                    log("%s: Ardour ended with status %d after its work was done" % (name, run.returncode))
                return output
            if run.returncode >= 0 and run.returncode < 128 and run.returncode != 0:
                raise Failure("Ardour script %s ended with status %d:\n%s" % (name, run.returncode, output[-3000:]))
            log("%s: Ardour crashed (status %d) before its work was done; starting it again" % (name, run.returncode))
        raise Failure("Ardour crashed %d times running %s" % (attempts, name))

    def lua_open(self, session, snapshot=None):
        return ('local s = load_session("%s", "%s")\n'
                'if not s then print("SCRIPT FAILED: cannot load %s") return end\n') % (
                    self.path(session), snapshot or session, session)

    def lua_export(self, start, frames, wav):
        return ('do\n'
                '  local e = Session:simple_export()\n'
                '  if not e:set_preset("%s") then print("SCRIPT FAILED: no export preset") return end\n'
                '  e:set_folder("%s")\n'
                '  e:set_name("render")\n'
                '  e:set_range(%d, %d)\n'
                '  if not e:check_outputs() then print("SCRIPT FAILED: nothing to export") return end\n'
                '  if not e:run_export() then print("SCRIPT FAILED: export failed") return end\n'
                '  os.rename("%s", "%s")\n'
                '  print("RENDERED %s")\n'
                'end\n') % (EXPORT_PRESET, self.path("export"), start, start + frames,
                            self.path("export", "render.wav"), self.path(wav), wav)

    # -- sessions ------------------------------------------------------------
    def create_sessions(self):
        plugin_id, plugin_type = self.plugin
        # One session per run: Ardour's Lua tool crashes creating a second one.
        # Ardour connects a new track to the master bus from a thread of its
        # own, which on a loaded machine may run only after the session is
        # saved: the track would then be saved unconnected and export silence.
        # Its automatic connections are off here and the track is connected by
        # the script, before the save, the same in every run.
        for session in ("region", "loop"):
            body = (
                'do\n'
                '  ARDOUR.config():set_input_auto_connect(0)\n'
                '  ARDOUR.config():set_output_auto_connect(0)\n'
                '  local s = create_session("%(dir)s", "%(name)s", %(rate)d)\n'
                '  if not s then print("SCRIPT FAILED: cannot create a session") return end\n'
                '  local tm = Temporal.TempoMap.fetch_writable()\n'
                '  tm:set_tempo(Temporal.Tempo(%(bpm)d, %(bpm)d, 4), Temporal.timepos_t(0))\n'
                '  Temporal.TempoMap.update(tm)\n'
                '  local pi = ARDOUR.LuaAPI.new_plugin_info("%(id)s", ARDOUR.PluginType.%(type)s)\n'
                '  if pi:isnil() then print("SCRIPT FAILED: Ardour does not know the plug-in") return end\n'
                '  local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),\n'
                '      ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, pi, nil, nil, 1, "Drums",\n'
                '      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)\n'
                '  if tracks:size() ~= 1 or tracks:front():nth_plugin(0):isnil() then\n'
                '    print("SCRIPT FAILED: no track with the instrument") return end\n'
                '  local outputs, master = tracks:front():output(), Session:master_out():input()\n'
                '  if outputs:n_ports():n_audio() ~= 2 or master:n_ports():n_audio() ~= 2 then\n'
                '    print("SCRIPT FAILED: the track or the master bus is not stereo") return end\n'
                '  for i = 0, 1 do\n'
                '    local port, to = outputs:audio(i), master:audio(i):name()\n'
                '    port:connect(to)\n'
                '    if not port:connected_to(to) then print("SCRIPT FAILED: cannot connect the track") return end\n'
                '  end\n'
                '  Session:save_state("", false, false, false, false, false)\n'
                '  close_session()\n'
                'end\n') % dict(dir=self.path(session), name=session, rate=RATE, bpm=SESSION_BPM,
                                id=plugin_id, type=plugin_type)
            self.lua("create_" + session, body + 'print("CREATED")\n', "CREATED", fresh=[self.path(session)])
            self.check_connected(session)

    def check_connected(self, session):
        """The saved session sends the track's two outputs to the master bus, which is exported."""
        xml = open(self.session_file(session)).read()
        for i in (1, 2):
            if not re.search(r'<Port type="audio" name="Drums/audio_out %d">\s*<Connection other="Master/audio_in %d"/>'
                             % (i, i), xml):
                raise Failure("the %s session was saved with the track's output %d not connected to the master bus"
                              % (session, i))

    def session_file(self, session, snapshot=None):
        return self.path(session, (snapshot or session) + ".ardour")

    def add_region(self):
        """The MIDI file imported into the region session, as Ardour saves one."""
        name = "drums.mid"
        with open(self.path("region", "interchange", "region", "midifiles", name), "wb") as f:
            f.write(midi_file(REGION_HITS, REGION_BEATS))

        xml = open(self.session_file("region")).read()
        counter = int(re.search(r'id-counter="(\d+)"', xml).group(1))
        source_id, whole_id, region_id = counter + 1, counter + 2, counter + 3
        xml = xml.replace('id-counter="%d"' % counter, 'id-counter="%d"' % (counter + 4), 1)
        length = "b%d@b0" % (REGION_BEATS * ARDOUR_TICKS_PER_BEAT)

        def region(region_name, rid, whole):
            return ('<Region name="%s" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" '
                    'whole-file="%d" import="%d" external="0" sync-marked="0" left-of-split="0" right-of-split="0" '
                    'hidden="0" position-locked="0" valid-transients="0" start="b0" length="%s" sync-position="b0" '
                    'ancestral-start="b0" ancestral-length="b0@b0" stretch="1" shift="1" layering-index="0" tags="" '
                    'contents="0" id="%d" type="midi" first-edit="nothing" source-0="%d" master-source-0="%d"/>'
                    % (region_name, int(whole), int(whole), length, rid, source_id, source_id))

        source = '<Source name="%s" take-id="" type="midi" flags="" id="%d" origin=""/>' % (name, source_id)
        for old, new in (("<Sources/>", "<Sources>\n    %s\n  </Sources>" % source),
                         ("<Regions/>", "<Regions>\n    %s\n  </Regions>" % region("drums", whole_id, True))):
            if old not in xml:
                raise Failure("the new session already has %s" % old)
            xml = xml.replace(old, new, 1)
        playlist = re.search(r'<Playlist [^>]*type="midi"[^>]*/>', xml)
        if playlist is None:
            raise Failure("the new session has no empty MIDI playlist")
        filled = playlist.group(0)[:-2] + ">\n      %s\n    </Playlist>" % region("drums.1", region_id, False)
        xml = xml.replace(playlist.group(0), filled, 1)
        with open(self.session_file("region"), "w") as f:
            f.write(xml)

    def tool(self, *args):
        run = subprocess.run([self.args.tool] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, timeout=120)
        if run.returncode != 0:
            raise Failure("rombel_daw_tool %s failed: %s" % (args[0], run.stderr))
        return run.stdout

    def lv2_state_file(self, session, snapshot=None):
        xml = open(self.session_file(session, snapshot)).read()
        processor = re.search(r'<Processor id="(\d+)" name="velmora Rombel"[^>]*type="lv2".*?'
                              r'<lv2 [^>]*state-dir="([^"]+)"', xml, re.S)
        if processor is None:
            raise Failure("the %s session has no LV2 state for the plug-in" % session)
        return self.path(session, "plugins", processor.group(1), processor.group(2), "state.ttl")

    STATE_KEY = re.compile(r'(<urn:velmora:rombel:StateString>\s+")([^"]*)(")')

    def put_loop(self):
        """The loop put in the plug-in state the way Ardour saves it."""
        self.put_state("loop", "loop", self.tool("state", LOOP))

    def put_song(self):
        """A copy of the loop session made before the loop was put in, with the
        song in its plug-in state instead."""
        shutil.copytree(self.path("loop"), self.path("song"), symlinks=True)
        self.put_state("song", "loop", self.tool("song-state", SONG))

    def put_state(self, session, snapshot, tool_output):
        """The tool's plug-in state put in a session the way Ardour saves it."""
        states = dict(line.split(" ", 1) for line in tool_output.split("\n") if line)
        if self.format == "LV2":
            path = self.lv2_state_file(session, snapshot)
            text, count = self.STATE_KEY.subn(lambda m: m.group(1) + states["lv2"] + m.group(3), open(path).read())
            if count != 1:
                raise Failure("the saved LV2 state has no plug-in state string")
            with open(path, "w") as f:
                f.write(text)
        else:
            xml = open(self.session_file(session, snapshot)).read()
            chunk = re.search(r"<chunk>([^<]*)</chunk>", xml)
            if chunk is None:
                raise Failure("the session has no VST3 state for the plug-in")
            import base64
            data = vst3_with_component_state(base64.b64decode(chunk.group(1)), base64.b64decode(states["vst3"]))
            xml = xml.replace(chunk.group(0), "<chunk>%s</chunk>" % base64.b64encode(data).decode(), 1)
            with open(self.session_file(session, snapshot), "w") as f:
                f.write(xml)

    def make_looped(self):
        """A copy of the loop session with a loop range over its first bar, as Ardour saves one."""
        shutil.copytree(self.path("loop"), self.path("looped"), symlinks=True)
        path = os.path.join(self.path("looped"), "loop.ardour")
        xml = open(path).read()
        counter = int(re.search(r'id-counter="(\d+)"', xml).group(1))
        superclocks = int(re.search(r'superclocks-per-second="(\d+)"', xml).group(1))
        xml = xml.replace('id-counter="%d"' % counter, 'id-counter="%d"' % (counter + 1), 1)
        location = ('<Location id="%d" name="Loop" start="a0" end="a%d" flags="IsAutoLoop,IsHidden" locked="0" '
                    'timestamp="0" cue="0"/>' % (counter + 1, LOOPED_BAR * superclocks // RATE))
        if "<Locations/>" not in xml:
            raise Failure("the loop session already has locations")
        xml = xml.replace("<Locations/>", "<Locations>\n    %s\n  </Locations>" % location, 1)
        with open(path, "w") as f:
            f.write(xml)

    def lua_play_looped(self, capture):
        """Rolls with Ardour's loop on, in real time, until the capture after the
        plug-in holds the passes the check needs, then writes it out."""
        wanted = (LOOPED_PASSES + 1) * LOOPED_BAR
        return ('do\n'
                '  local route = Session:route_by_name("Drums")\n'
                '  local capture = ARDOUR.LuaAPI.new_luaproc(Session, "Rombel Capture")\n'
                '  if route:isnil() or capture:isnil() then print("SCRIPT FAILED: no track or no capture") return end\n'
                '  route:add_processor_by_index(capture, -1, nil, true)\n'
                '  local loop = Session:locations():auto_loop_location()\n'
                '  if loop == nil or loop:start():samples() ~= 0 or loop:_end():samples() ~= %(bar)d then\n'
                '    print("SCRIPT FAILED: the session has not the loop range") return end\n'
                '  local shmem = capture:to_insert():plugin(0):to_luaproc():shmem()\n'
                '  ARDOUR.LuaAPI.usleep(200000)\n'
                '  local before = shmem:atomic_get_int(0)\n'
                '  Session:request_play_loop(true, true)\n'
                '  for i = 1, 1200 do\n'
                '    if shmem:atomic_get_int(0) >= before + %(wanted)d then break end\n'
                '    ARDOUR.LuaAPI.usleep(100000)\n'
                '  end\n'
                '  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)\n'
                '  ARDOUR.LuaAPI.usleep(200000)\n'
                '  local count = shmem:atomic_get_int(0)\n'
                '  local data = shmem:to_float(4):array()\n'
                '  local f = io.open("%(out)s", "wb")\n'
                '  for i = 1, count do f:write(string.pack("<f", data[i])) end\n'
                '  f:close()\n'
                '  print("CAPTURED " .. count)\n'
                'end\n') % dict(bar=LOOPED_BAR, wanted=wanted, out=capture)

    def check_looped(self, capture):
        """Every pass of the looped bar sounds as the bar does from a start: its
        hats on their samples and nothing else, nothing doubled at the seams."""
        samples = array.array("f")
        samples.frombytes(open(capture, "rb").read())
        expected = self.reference("looped_bar", LOOPED_BAR, LOOP, "0.0")
        heard, first = self.onsets(samples), self.onsets(expected)
        if not heard or not first:
            raise Failure("Ardour's loop: nothing heard")
        start = heard[0] - first[0]  # where the transport started rolling
        passes = (len(samples) - start) // LOOPED_BAR
        if passes < LOOPED_PASSES:
            raise Failure("Ardour's loop: only %d whole passes captured" % passes)
        for p in range(passes):
            at = start + p * LOOPED_BAR
            for i in range(LOOPED_BAR):
                if abs(samples[at + i] - expected[i]) > TOLERANCE:
                    raise Failure("Ardour's loop: pass %d differs first at its sample %d (%.6f, expected %.6f); "
                                  "hats heard at %s" % (p + 1, i, samples[at + i], expected[i],
                                                        [h - start for h in heard[:4 * passes + 2]]))
        gaps = sorted(set(b - a for a, b in zip(heard, heard[1:])))
        log("Ardour's loop over the first bar: %d passes, every hat %s samples after the last, none doubled"
            % (passes, "/".join(map(str, gaps))))

    def lua_kit(self, frames):
        """The region session with the snare panned fully left from Ardour's Lua,
        exported as it is, then with the track's strict I/O off: its main pair
        to the master bus, then the kick's pair alone."""
        body = (
            'local route = Session:route_by_name("Drums")\n'
            'if route:isnil() or route:nth_plugin(0):isnil() then print("SCRIPT FAILED: no track with the instrument") return end\n'
            'local proc = route:nth_plugin(0)\n'
            'local insert = proc:to_insert()\n'
            'do\n'
            '  local plugin, audio = insert:plugin(0), ARDOUR.DataType("audio")\n'
            '  for i = 0, insert:natural_output_streams():n_audio() - 1 do\n'
            '    local port = plugin:describe_io_port(audio, false, i)\n'
            '    print(string.format("PLUGIN OUTPUT %%d %%s|%%s", i + 1, port.name, port.group_name))\n'
            '  end\n'
            'end\n'
            # LV2 parameters are properties, not control ports, which
            # set_processor_param does not reach: both formats' controls are
            # found among the insert's automatable ones, by the label Ardour shows.
            'do\n'
            '  local controls, pan = proc:to_automatable(), nil\n'
            '  for p in controls:all_automatable_params():iter() do\n'
            '    local control = controls:automation_control(p, false)\n'
            '    if not control:isnil() and control:desc().label == "%(control)s" then pan = control end\n'
            '  end\n'
            '  if pan == nil then print("SCRIPT FAILED: Ardour shows no control %(control)s") return end\n'
            '  pan:set_value(pan:lower(), PBD.GroupControlDisposition.NoGroup)\n'
            '  print("SET %(control)s " .. pan:get_value())\n'
            'end\n') % dict(control=PANNED_CONTROL)
        body += self.lua_export(0, frames, "kit.wav")
        # New ports would be connected by Ardour's own thread, whenever it
        # runs: automatic connections are off, the script makes them. A track
        # with more outputs than two gets a panner that spreads its channels
        # over them (all of them came out of the first port); bypassed, each
        # port carries its channel as it is.
        body += (
            'ARDOUR.config():set_output_auto_connect(0)\n'
            'route:set_strict_io(false)\n'
            'route:panner_shell():set_bypassed(true)\n'
            'local outputs, master = route:output(), Session:master_out():input()\n'
            'print("TRACK OUTPUTS " .. outputs:n_ports():n_audio() .. " PLUGIN OUTPUTS " .. insert:output_streams():n_audio())\n'
            'if outputs:n_ports():n_audio() < 4 then print("SCRIPT FAILED: the track has no port for the kick") return end\n'
            'local function to_master(first)\n'
            '  for i = 0, outputs:n_ports():n_audio() - 1 do outputs:audio(i):disconnect_all() end\n'
            '  for i = 0, 1 do\n'
            '    local port, to = outputs:audio(first + i), master:audio(i):name()\n'
            '    port:connect(to)\n'
            '    if not port:connected_to(to) then return false end\n'
            '  end\n'
            '  print("TO MASTER " .. outputs:audio(first):name() .. " " .. outputs:audio(first + 1):name())\n'
            '  return true\n'
            'end\n'
            'if not to_master(0) then print("SCRIPT FAILED: cannot connect the main pair") return end\n')
        body += self.lua_export(0, frames, "kit_main.wav")
        body += 'if not to_master(2) then print("SCRIPT FAILED: cannot connect the kick\'s pair") return end\n'
        body += self.lua_export(0, frames, "kit_kick.wav")
        return body

    def saved_loop(self):
        """The loop in the state Ardour saved for the plug-in."""
        if self.format == "LV2":
            match = self.STATE_KEY.search(open(self.lv2_state_file("loop")).read())
            if match is None:
                raise Failure("Ardour saved no plug-in state string")
            return self.tool("read", "lv2", match.group(2)).strip()
        import base64
        chunk = re.search(r"<chunk>([^<]*)</chunk>", open(self.session_file("loop")).read())
        if chunk is None:
            raise Failure("Ardour saved no VST3 state")
        state = vst3_processor_state(base64.b64decode(chunk.group(1)))
        return self.tool("read", "vst3", base64.b64encode(state).decode()).strip()

    # -- checks ----------------------------------------------------------------
    def reference(self, name, frames, pattern, ppq, hits=()):
        out = self.path(name + ".f32")
        self.tool("render", str(RATE), str(frames), out, pattern, str(SESSION_BPM), ppq,
                  *["%d:%d:%d" % hit for hit in hits])
        samples = array.array("f")
        samples.frombytes(open(out, "rb").read())
        return samples

    def check_render(self, wav, expected, what, drive=None):
        """The export's two channels against the engine's render (one for both
        channels, or one each), after `drive` when given."""
        channels = read_float_wav(self.path(wav))
        if len(channels) != 2:
            raise Failure("%s: expected a stereo export, got %d channels" % (what, len(channels)))
        wanted = expected if isinstance(expected, tuple) else (expected, expected)
        for index, (channel, expected) in enumerate(zip(channels, wanted)):
            if len(channel) != len(expected):
                raise Failure("%s: %d samples exported, expected %d" % (what, len(channel), len(expected)))
            for i, (got, want) in enumerate(zip(channel, expected)):
                heard = got if drive is None else drive(got)
                if abs(heard - want) > TOLERANCE:
                    raise Failure("%s: channel %d differs first at sample %d (%.6f%s, expected %.6f)"
                                  % (what, index + 1, i, heard, "" if drive is None else " after the drive", want))
        return channels

    def check_kit(self, output, frames, hits, mix):
        """The snare panned fully left, and the drums' outputs, as Ardour exported them."""
        kick = self.reference("kick", frames, "none", "none", [h for h in hits if h[1] == KICK])
        # The reference itself: the snare is heard in the mix, so a channel
        # that equals the kick alone has no snare.
        snare = max(abs(a - b) for a, b in zip(mix, kick))
        if snare < 0.05:
            raise Failure("the snare is not heard in the reference mix (%.6f)" % snare)

        # Balance law: fully left, the snare keeps its whole level on the left
        # (min(1, 1 + 1)) and has none on the right; the kick stays centred.
        self.check_render("kit.wav", (mix, kick), "%s fully left" % PANNED_CONTROL)
        log("%s set fully left from Ardour's Lua (its control at the bottom of its range, %s): left channel the "
            "whole mix, right channel the kick alone, on their samples"
            % (PANNED_CONTROL, re.search(r"SET %s (\S+)" % PANNED_CONTROL, output).group(1)))

        ports = re.findall(r"PLUGIN OUTPUT (\d+) ([^|\n]*)\|([^\n]*)", output)
        if len(ports) != OUTPUT_CHANNELS:
            raise Failure("Ardour shows %d output channels of the plug-in, not %d" % (len(ports), OUTPUT_CHANNELS))
        if self.format == "VST3":
            groups = [group for _, _, group in ports[::2]]
            names = [name for _, name, _ in ports[2:4]]
            if groups != ["Output"] + DRUM_OUTPUTS or names != ["KICK 1", "KICK 2"]:
                raise Failure("Ardour shows the plug-in's output buses as %s (channels 3 and 4: %s)" % (groups, names))
            log("Ardour sees the plug-in's %d output channels, in buses %s" % (len(ports), ", ".join(groups)))
        else:
            # Ardour 7 names an LV2 plug-in's ports by their own names, not their groups.
            log("Ardour sees the plug-in's %d output channels (%s ... %s)" % (len(ports), ports[0][1], ports[-1][1]))
        counts = re.search(r"TRACK OUTPUTS (\d+) PLUGIN OUTPUTS (\d+)", output)
        if counts is None or counts.groups() != (str(OUTPUT_CHANNELS), str(OUTPUT_CHANNELS)):
            raise Failure("without strict I/O the track and the plug-in have %s outputs, not %d each"
                          % (counts and counts.groups(), OUTPUT_CHANNELS))

        self.check_render("kit_main.wav", (mix, kick), "main output with every output on")
        stem = self.check_render("kit_kick.wav", kick, "KICK output", drive=lambda x: math.tanh(0.9 * x))
        pair = re.findall(r"TO MASTER (\S+ \S+) (\S+ \S+)", output)
        log("the track's %d outputs: main pair (%s) the same mix; KICK pair (%s) the kick alone, before the drive "
            "(peak %.4f, the mix's kick %.4f)" % (OUTPUT_CHANNELS, ", ".join(pair[0]), ", ".join(pair[1]),
                                                  max(map(abs, stem[0])), max(map(abs, kick))))

    @staticmethod
    def onsets(samples, gap=32):
        """Samples where sound starts after at least `gap` silent ones."""
        found, silent = [], gap
        for i, s in enumerate(samples):
            if s != 0.0:
                if silent >= gap:
                    found.append(i)
                silent = 0
            else:
                silent += 1
        return found

    def check_loop(self, wav, start, frames, what):
        ppq = start / BEAT
        expected = self.reference(wav, frames, LOOP, repr(ppq))
        beats = list(range((-start) % BEAT, frames, BEAT))
        heard = self.onsets(expected)
        # The reference itself: a hat starting on each of the session's beats
        # (its first sample, on the beat, is zero), and nothing else.
        if len(heard) != len(beats) or any(h - b != 1 for h, b in zip(heard, beats)):
            raise Failure("%s: the reference has hats at %s, not on the beats %s" % (what, heard[:10], beats[:10]))
        channels = self.check_render(wav, expected, what)
        log("%s: %d hats, on the beats from sample %d on, every %d samples (%d BPM at %d Hz)"
            % (what, len(beats), beats[0], BEAT, SESSION_BPM, RATE))
        return channels

    def check_song(self, wav, start, frames, what):
        """The song's export against the engine following the same host
        positions, and its hits where the chain lays them."""
        out = self.path(wav + ".f32")
        printed = self.tool("song-render", str(RATE), str(frames), out, SONG, str(SESSION_BPM),
                            repr(start / BEAT), str(SONG_BLOCK))
        expected = array.array("f")
        expected.frombytes(open(out, "rb").read())
        # The reference itself: each entry's instrument on its beats and nothing else.
        triggered = [tuple(map(int, line.split()[1:])) for line in printed.splitlines() if line.startswith("hit ")]
        wanted = song_hits(start, frames)
        if triggered != [(frame, instrument) for frame, instrument, _ in wanted]:
            raise Failure("%s: the reference plays %s, not the chain's %s" % (what, triggered[:12], wanted[:12]))
        channels = self.check_render(wav, expected, what)
        runs = []
        for frame, instrument, entry in wanted:
            if not runs or runs[-1][1] != entry:
                runs.append([frame, entry, instrument, 0])
            runs[-1][3] += 1
        names = {KICK: "kick", CLOSED_HAT: "hat"}
        log("%s (sample %d, %.2f beats): %s" % (what, start, start / BEAT, "; ".join(
            "entry %d from sample %d: %d %ss" % (entry, frame, count, names[instrument])
            for frame, entry, instrument, count in runs)))
        return wanted, channels[0]

    # -- the test --------------------------------------------------------------
    def run(self):
        self.install()
        self.create_sessions()
        self.add_region()
        self.put_song()
        self.put_loop()
        self.make_looped()

        region_frames = (REGION_BEATS + 4) * BEAT
        loop_frames = 16 * BEAT
        moved_start = 3 * BEAT + BEAT // 2  # the middle of the fourth beat
        moved_frames = 8 * BEAT

        # One session per run: closing one and loading another in the same
        # run sometimes corrupts Ardour's heap, whatever the plug-ins.
        self.lua("play_region", self.lua_open("region") + self.lua_export(0, region_frames, "region.wav")
                 + 'print("EXPORTED")\nclose_session()\n', "EXPORTED")

        # The loop session is saved after playing it, as a user does.
        body = self.lua_open("loop") + self.lua_export(0, loop_frames, "loop.wav")
        body += self.lua_export(moved_start, moved_frames, "loop_moved.wav")
        body += 'print("EXPORTED")\nSession:save_state("", false, false, false, false, false)\nprint("SAVED")\nclose_session()\n'
        output = self.lua("play_loop", body, "EXPORTED")
        if "SAVED" not in output:
            log("Ardour did not finish saving after the export; saving the loop session again")
            self.lua("save_loop", self.lua_open("loop") + 'Session:save_state("", false, false, false, false, false)\n'
                     'print("SAVED")\nclose_session()\n', "SAVED")

        hits = [(beat * BEAT, instrument, REGION_VELOCITY) for beat, instrument in REGION_HITS]
        expected = self.reference("region", region_frames, "none", "none", hits)
        channels = self.check_render("region.wav", expected, "MIDI region")
        last_sound = max(i for i, s in enumerate(channels[0]) if s != 0.0)
        log("MIDI region: %d notes on their samples, silent from sample %d on" % (len(hits), last_sound + 1))
        if last_sound >= region_frames - 1:
            raise Failure("MIDI region: the export does not end in silence")

        # The region session again, not saved: the kit is set from Ardour's Lua.
        output = self.lua("play_kit", self.lua_open("region") + self.lua_kit(region_frames)
                          + 'print("EXPORTED")\nclose_session()\n', "EXPORTED")
        self.check_kit(output, region_frames, hits, expected)

        loop = self.check_loop("loop.wav", 0, loop_frames, "loop from the session start")
        self.check_loop("loop_moved.wav", moved_start, moved_frames, "loop from the middle of a beat")

        # The engine keeps the tempo it last followed with the loop: the host's.
        saved = self.saved_loop()
        if saved.split("/")[1:] != LOOP.split("/")[1:]:
            raise Failure("the state Ardour saved holds the loop %s, not %s" % (saved, LOOP))
        log("the state Ardour saved holds the loop:", saved)

        self.lua("replay", self.lua_open("loop") + self.lua_export(0, loop_frames, "loop_reloaded.wav")
                 + 'print("EXPORTED")\nclose_session()\n', "EXPORTED")
        reloaded = self.check_loop("loop_reloaded.wav", 0, loop_frames, "loop after reloading the saved session")
        if reloaded[0] != loop[0]:
            raise Failure("the reloaded session plays the loop differently")

        # The song session: from its start through the chain and into its
        # second time round, and from a relocation into the middle of a beat
        # of entry 2, which lands on that entry, its pass and its step.
        song_beats = sum(SONG_PATTERNS[pattern - 1][0] * repeats for pattern, repeats in SONG_CHAIN) // 4
        entry2_start = SONG_CHAIN[0][1] * SONG_PATTERNS[SONG_CHAIN[0][0] - 1][0] // 4 * BEAT
        song_frames = (song_beats + 4) * BEAT
        relocated = entry2_start + BEAT + BEAT // 2
        relocated_frames = 8 * BEAT
        self.lua("play_song", self.lua_open("song", "loop") + self.lua_export(0, song_frames, "song.wav")
                 + self.lua_export(relocated, relocated_frames, "song_relocated.wav")
                 + 'print("EXPORTED")\nclose_session()\n', "EXPORTED")
        hits, left = self.check_song("song.wav", 0, song_frames, "song from the session start")
        # Heard in the export: entry 1's four hats, each starting a sample
        # after its beat (a hat's first sample is zero), then silence until
        # the kick sounds on the very sample entry 2 begins. (The kick rings
        # over the beats after it: its later onsets are the reference's.)
        entry1_hats = [frame + 1 for frame, _, entry in hits if entry == 1 and frame < entry2_start]
        heard = self.onsets(left)
        if heard[:len(entry1_hats) + 1] != entry1_hats + [entry2_start]:
            raise Failure("song: sound starts at samples %s, not %s (entry 1's hats, then entry 2's kick on its "
                          "first sample)" % (heard[:8], entry1_hats + [entry2_start]))
        hits, left = self.check_song("song_relocated.wav", relocated, relocated_frames,
                                     "song from the middle of entry 2")
        # Relocated half a beat before entry 2's second kick: nothing until
        # that kick, on its sample.
        heard = self.onsets(left)
        if hits[0][1:] != (KICK, 2) or heard[:1] != [BEAT // 2]:
            raise Failure("song relocated: first sound at %s (the reference's first hit %s), not entry 2's kick "
                          "half a beat in" % (heard[:1], hits[0]))
        log("song: entry 2's first kick heard on its first sample (%d), and half a beat after the relocation"
            % entry2_start)

        capture = self.path("looped.f32")
        self.lua("play_looped", self.lua_open("looped", "loop")
                 + self.lua_play_looped(capture) + 'close_session()\n', "CAPTURED")
        self.check_looped(capture)
        log("passed (%s)" % self.format)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--format", choices=("LV2", "VST3"), required=True)
    parser.add_argument("--lv2", required=True)
    parser.add_argument("--vst3", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    if shutil.which("ardour7-lua") is None:
        print("ardour_test: ardour7-lua is not installed (scripts/setup test installs Ardour)", file=sys.stderr)
        return 1
    try:
        ArdourTest(args).run()
    except (Failure, subprocess.TimeoutExpired) as failure:
        print("ardour_test: FAILED:", failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

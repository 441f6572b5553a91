#!/usr/bin/env python3
"""Times `rombel render` as a whole process: 600 s of audio (a busy two-bar
loop at 100 BPM, 125 passes) at 48 kHz, 16-bit, as a musician would run it.

usage: render_bench.py [ROMBEL] [--runs N] [--folder DIR] [--kit | --song]

ROMBEL defaults to build/release/exchange/rombel. The WAV files go to DIR,
by default a RAM-backed folder (/dev/shm) when there is one, so that the
figure is the program's and not the disk's; each run's file is removed
before the next. With --kit the loop comes in a state file whose kit has
every drum tuned, panned and shortened. With --song it comes in a state file
whose song chains three patterns of 32, 24 and 16 steps (the busy beat,
shortened) for 600 s, rendered with `--song`, a seam every few seconds.
Prints the fastest and the median run and the real-time
factor of each, and the CPU time, which a busy machine changes less.
"""
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave

AUDIO_SECONDS = 600.0     # 125 passes of 4.8 s


def busy_loop():
    """A pattern blob (the engine's format, version 2) of a full two-bar beat:
    kick, snare and clap, closed hats on every 8th, open hats, toms and a crash."""
    events = []
    for step in range(0, 32, 2):
        events.append((step * 24, 2, 90 if step % 4 == 0 else 60))      # CL HAT
    for step in (0, 6, 10, 16, 22, 27):
        events.append((step * 24, 0, 120))                                # KICK
    for step in (8, 24):
        events.append((step * 24, 1, 115))                                # SNARE
        events.append((step * 24, 7, 80))                                 # CLAP
    for step in (14, 30):
        events.append((step * 24 + 6, 3, 70))                             # OP HAT
    for step, inst in ((28, 4), (29, 5), (31, 6)):
        events.append((step * 24, inst, 100))                             # TOM 1-3
    events.append((0, 8, 127))                                            # CRASH
    events.append((384, 9, 90))                                           # RIDE
    events.sort(key=lambda e: e[0])
    blob = b"VLRM" + struct.pack("<HHBH", 2, 100, 0, len(events))
    return blob + b"".join(struct.pack("<HBB", *e) for e in events)


def shaped_state(pattern):
    """A plug-in state (the framework's "VC2!" XML container) holding the
    pattern and a kit with every drum tuned, shortened and panned."""
    drums = ("kick", "snare", "clhat", "ophat", "tom1", "tom2", "tom3", "clap", "crash", "ride")
    params = ['<PARAM id="volume" value="1.0"/>']
    for i, drum in enumerate(drums):
        params.append('<PARAM id="%s_tune" value="%.1f"/>' % (drum, 7.0 if i % 2 else -5.0))
        params.append('<PARAM id="%s_decay" value="%.1f"/>' % (drum, 40.0 + 5 * i))
        params.append('<PARAM id="%s_pan" value="%.2f"/>' % (drum, -0.9 + 0.2 * i))
        params.append('<PARAM id="%s_level" value="-3.0"/>' % drum)
    import base64
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<Rombel pattern="%s">%s</Rombel>'
           % (base64.b64encode(pattern).decode(), "".join(params))).encode() + b"\0"
    return b"VC2!" + struct.pack("<I", len(xml)) + xml


def song_state(pattern):
    """A plug-in state holding the pattern as pattern 1 and a bank ("VLRB",
    version 1) with it also as patterns 2 and 3, of 24 and 16 steps, and a
    chain of 32 x 50 + 24 x 50 + 16 x 75 steps: 96,000 ticks, 600 s at 100 BPM."""
    import base64
    count = struct.unpack_from("<H", pattern, 9)[0]
    records = pattern[11:11 + 4 * count]
    lengths = [32, 24, 16] + [32] * 13
    counts = [count, count, count] + [0] * 13
    chain = [(0, 50), (1, 50), (2, 75)]
    bank = b"VLRB" + bytes([1, 1, 0, 0]) + struct.pack("<H", len(chain)) + bytes(lengths)
    bank += b"".join(struct.pack("<H", c) for c in counts)
    bank += b"".join(bytes(e) for e in chain) + records * 3
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<Rombel pattern="%s"><PARAM id="volume" value="1.0"/>'
           '<Bank data="%s"/></Rombel>' % (base64.b64encode(pattern).decode(), base64.b64encode(bank).decode())).encode() + b"\0"
    return b"VC2!" + struct.pack("<I", len(xml)) + xml


def main():
    args = sys.argv[1:]
    runs, folder, tool, kit, song = 10, None, "build/release/exchange/rombel", False, False
    while args:
        a = args.pop(0)
        if a == "--runs":
            runs = int(args.pop(0))
        elif a == "--kit":
            kit = True
        elif a == "--song":
            song = True
        elif a == "--folder":
            folder = args.pop(0)
        elif a in ("-h", "--help"):
            print(__doc__)
            return 0
        else:
            tool = a
    if not os.access(tool, os.X_OK):
        print("render_bench: no rombel at %s (build the release tree first)" % tool, file=sys.stderr)
        return 2
    if folder is None and os.path.isdir("/dev/shm"):
        folder = "/dev/shm"
    work = tempfile.mkdtemp(prefix="rombel-render-bench-", dir=folder)
    try:
        loop = os.path.join(work, "beat.state" if kit or song else "beat.vlrm")
        with open(loop, "wb") as f:
            f.write(song_state(busy_loop()) if song else shaped_state(busy_loop()) if kit else busy_loop())
        out = os.path.join(work, "beat.wav")
        command = [os.path.abspath(tool), "render", loop, "-o", out, "--format", "16"]
        command += ["--song"] if song else ["--passes", "125"]
        times, cpu = [], []
        for _ in range(runs):
            if os.path.exists(out):
                os.remove(out)
            used = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run(command, check=True)
            times.append(time.perf_counter() - start)
            now = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu.append(now.ru_utime + now.ru_stime - used.ru_utime - used.ru_stime)
        with wave.open(out) as w:
            seconds = w.getnframes() / w.getframerate()
            shape = (w.getnchannels(), w.getsampwidth() * 8, w.getframerate())
        if abs(seconds - AUDIO_SECONDS) > 3.0 or shape != (2, 16, 48000):
            print("render_bench: unexpected output: %.1f s, %s" % (seconds, shape), file=sys.stderr)
            return 1
        best, median = min(times), statistics.median(times)
        print("rombel render, %.0f s of audio at 48 kHz 16-bit stereo%s, %d runs, files in %s:"
              % (AUDIO_SECONDS, ", every drum shaped" if kit else ", a song of three patterns" if song else "",
                 runs, folder or tempfile.gettempdir()))
        print("  wall clock: fastest %.3f s (%.0fx real time), median %.3f s (%.0fx real time)"
              % (best, AUDIO_SECONDS / best, median, AUDIO_SECONDS / median))
        print("  CPU time (user + system): fastest %.3f s, median %.3f s" % (min(cpu), statistics.median(cpu)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

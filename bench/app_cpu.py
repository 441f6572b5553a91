#!/usr/bin/env python3
"""CPU cost of the running desktop app, stopped and playing.

Starts the built app the way the end-to-end test does (a private X server, a
private JACK server with the dummy driver at 48 kHz, the test's helpers from
tests/e2e/app_e2e.py), with a 12-hit loop restored from its settings file and
the window left alone. It then reads the app process's own CPU time (user and
system, /proc/PID/stat) over a stretch of wall time with the loop stopped, and
again with it playing, and prints both as a percentage of one core.

usage: app_cpu.py APP WORKDIR --layout EDITOR_LAYOUT_JSON [--seconds N] [--face pads|sound]

--face sound measures the window on its Sound face (Tab pressed at start).

With a release build in build/release:
  bench/app_cpu.py "build/release/Rombel_artefacts/Release/Standalone/velmora Rombel" \
      build/release/bench/app_cpu --layout build/release/editor-layout.json

The layout is the editor's, as the build writes it; a screenshot checks with it
that the loop really plays.

Every process the script starts is ended by its own process id; the JACK
server by SIGTERM, waited for.
"""

import argparse
import base64
import os
import shutil
import signal
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import app_e2e as e2e  # noqa: E402  (the end-to-end test's process and window helpers)

INK = 0x1D2022   # the loop bar's fill while playing

# Four kicks, four snares and four open hats: 12 hits over the two bars.
LOOP = ([(step * 24, e2e.KICK) for step in (0, 8, 16, 24)]
        + [(step * 24, e2e.SNARE) for step in (4, 12, 20, 28)]
        + [(step * 24, 3) for step in (2, 10, 18, 26)])


def pattern_blob(events, tempo=100, metronome=False, quantize=True):
    """The engine's pattern format: 'VLRM', version 2, tempo, flags, count, then
    (tick, instrument, velocity) records, little-endian."""
    flags = (1 if metronome else 0) | (2 if quantize else 0)
    body = b"".join(struct.pack("<HBB", tick, inst, 110) for tick, inst in sorted(events))
    return b"VLRM" + struct.pack("<HHBH", 2, tempo, flags, len(events)) + body


def state_blob(pattern, volume=1.0):
    """The plug-in state as the framework stores it: 'VC2!', the XML's length, the XML."""
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n\n<Rombel pattern="%s"><PARAM id="volume" value="%s"/></Rombel>'
           % (base64.b64encode(pattern).decode("ascii"), volume)).encode("utf-8") + b"\0"
    return b"VC2!" + struct.pack("<I", len(xml)) + xml


def juce_base64_encode(data):
    """The framework's MemoryBlock text form, the inverse of app_e2e.juce_base64_decode."""
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    value = int.from_bytes(data, "little")
    digits = (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(table[(value >> (6 * i)) & 63] for i in range(digits)))


def write_settings(home, events):
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", e2e.SETTINGS_NAME), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>'
                '<VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"'
                ' audioInputDeviceName="" audioDeviceRate="%d" audioDeviceBufferSize="256"/></VALUE>'
                '<VALUE name="filterState" val="%s"/></PROPERTIES>\n'
                % (e2e.RATE, juce_base64_encode(state_blob(pattern_blob(events)))))


def cpu_seconds(pid):
    """User plus system CPU time of the whole process (all its threads), in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 of the line (utime, stime) are the 12th and 13th after the name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(pid, seconds):
    wall0, cpu0 = time.monotonic(), cpu_seconds(pid)
    time.sleep(seconds)
    wall1, cpu1 = time.monotonic(), cpu_seconds(pid)
    return 100.0 * (cpu1 - cpu0) / (wall1 - wall0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("app")
    parser.add_argument("work")
    parser.add_argument("--layout", required=True, help="editor-layout.json written by the build")
    parser.add_argument("--seconds", type=float, default=15.0)
    parser.add_argument("--face", choices=("pads", "sound"), default="pads")
    args = parser.parse_args()
    e2e.load_layout(args.layout)

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    signal.signal(signal.SIGTERM, e2e._on_signal)
    signal.signal(signal.SIGINT, e2e._on_signal)

    _xvfb, display = e2e.start_xvfb(work)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("JACK_", "WAYLAND_", "XDG_"))}
    home = os.path.join(work, "home")
    env.update(DISPLAY=display, HOME=home, JACK_DEFAULT_SERVER="rombel-bench-%d" % os.getpid(),
               JACK_NO_START_SERVER="1")
    write_settings(home, LOOP)
    jack = e2e.Jack(work, env)
    app = e2e.App(args.app, env, os.path.join(work, "app.log"), jack=jack)
    if args.face == "sound":
        app.key("Tab")
    # Out of the way of the window, as a musician's pointer would be.
    e2e.run(["xdotool", "mousemove", "0", "0"], env)

    time.sleep(2.0)
    stopped = measure(app.proc.pid, args.seconds)

    app.key("space")
    time.sleep(1.0)
    x, y, _w, h = e2e.LAYOUT["loopBar"]
    fill = app.editor_pixel(app.screenshot(), x + 3, y + h // 2)
    plays = e2e.check(fill == INK, "the loop plays (the loop bar fills: %06X)" % fill)
    if plays:
        e2e.run(["xdotool", "mousemove", "0", "0"], env)
        playing = measure(app.proc.pid, args.seconds)
        app.key("space")

    # The app leaves the JACK server before the server is ended.
    app.close()
    jack.stop()

    if not plays:
        return 1
    print("app CPU, %s face, %.0f s each, %% of one core: stopped %.2f, playing %.2f"
          % (args.face, args.seconds, stopped, playing))
    return 0 if not e2e.failures else 1


if __name__ == "__main__":
    code = 1
    try:
        code = main()
    except e2e.Fatal as e:
        e2e.check(False, str(e))
    finally:
        e2e.procs.stop_all()
    sys.exit(code)

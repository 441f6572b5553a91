#!/usr/bin/env python3
"""End-to-end test of the app's drum ports on JACK.

With the same tools as app_e2e.py (a private X server and JACK server,
xdotool, jack_capture), it checks that
  - the app playing through JACK has a second JACK client, "velmora Rombel
    drums", with the 20 output ports "KICK L", "KICK R" ... "RIDE R",
    connected to nothing, each reporting one period (256 frames) of capture
    latency;
  - a kick then a snare played on the pad keys come out of the main outputs
    together and of the drum ports each alone: the kick's ports carry the
    kick and no snare, the snare's the snare and no kick, one period after
    the main outputs;
  - when the JACK server stops, the drum client goes with the app's own,
    and both come back when the server does;
  - the drum client goes when the app quits.

usage: app_drum_ports_e2e.py APP WORKDIR --layout EDITOR_LAYOUT_JSON

Every process the test starts is ended by its own process id; the JACK
servers with SIGTERM, waited for.
"""

import array
import os
import re
import shutil
import signal
import sys
import struct
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_e2e as e2e  # noqa: E402
from app_e2e import (APP_NAME, RATE, App, Fatal, Jack, check, jack_settings, load_layout, log,  # noqa: E402
                     procs, regions, run, wait_for)

DRUMS_CLIENT = APP_NAME + " drums"
# The ports in the order of the plug-in's drum outputs (the engine's drums).
DRUM_NAMES = ["KICK", "SNARE", "CL HAT", "OP HAT", "TOM 1", "TOM 2", "TOM 3", "CLAP", "CRASH", "RIDE"]
DRUM_PORTS = ["%s:%s %s" % (DRUMS_CLIENT, d, side) for d in DRUM_NAMES for side in ("L", "R")]
PERIOD = 256   # the private server's block size (app_e2e.Jack)

# What the recording holds, channel by channel.
CAPTURED = [APP_NAME + ":out_1", DRUMS_CLIENT + ":KICK L", DRUMS_CLIENT + ":KICK R",
            DRUMS_CLIENT + ":SNARE L", DRUMS_CLIENT + ":SNARE R"]


def drum_ports(jack):
    return [p for p in jack.ports() if p.startswith(DRUMS_CLIENT + ":")]


def app_ports(jack):
    return [p for p in jack.ports() if p.startswith(APP_NAME + ":")]


def port_details(env, flag):
    """jack_lsp FLAG: each port with the lines it prints under it."""
    out = run(["jack_lsp", flag], env)
    details, current = {}, None
    for line in out.split("\n"):
        if line and not line[0].isspace():
            current = line
            details[current] = []
        elif current is not None and line.strip():
            details[current].append(line.strip())
    return details


def capture(env, path, seconds_of_play):
    """jack_capture of CAPTURED into a 16-bit WAV while seconds_of_play() runs;
    returns the channels."""
    args = ["jack_capture", "--daemon", "-b", "16", "-c", str(len(CAPTURED))]
    for port in CAPTURED:
        args += ["-p", port]
    proc = procs.start(args + [path], env, path + ".log")
    wait_for("jack_capture to start", lambda: os.path.exists(path) and os.path.getsize(path) > 44, 15)
    seconds_of_play()
    procs.stop(proc, signal.SIGINT)
    channels, bits, rate, frames = read_wav(path)
    if (channels, bits, rate) != (len(CAPTURED), 16, RATE):
        raise Fatal("unexpected recording format in " + path)
    data = array.array("h", frames)
    if sys.byteorder != "little":
        data.byteswap()
    return [data[c::len(CAPTURED)] for c in range(len(CAPTURED))]


def read_wav(path):
    """Channels, bits, rate and sample bytes of a PCM WAV file; with more than
    two channels jack_capture writes the extensible form, which the wave
    module does not read."""
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Fatal("no WAV file: " + path)
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif kind == b"data":
            samples = body
        at += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise Fatal("a WAV file without format or data: " + path)
    _tag, channels, rate, _bytes_per_second, _align, bits = fmt
    return channels, bits, rate, samples


def first_sound(x, a, b):
    """The first sample in [a, b) that is not digital silence, or None."""
    for i in range(max(0, a), min(len(x), b)):
        if x[i]:
            return i
    return None


def best_lag(mix, drum, start, most):
    """The delay of drum against mix (0..most samples) at which the two line
    up best over the 40 ms from start, by the sum of products."""
    n = RATE // 25
    scores = []
    for lag in range(most + 1):
        scores.append(sum(mix[start + i] * drum[start + lag + i] for i in range(n)))
    return max(range(most + 1), key=lambda lag: scores[lag])


def main():
    args = sys.argv[1:]
    options = dict(zip(args[2::2], args[3::2]))
    if len(args) != 4 or "--layout" not in options:
        print(__doc__)
        return 2
    binary, work = args[0], os.path.abspath(args[1])
    load_layout(options["--layout"])
    if not os.access(binary, os.X_OK):
        raise Fatal("no app at " + binary)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    signal.signal(signal.SIGTERM, e2e._on_signal)
    signal.signal(signal.SIGINT, e2e._on_signal)

    _xvfb, display = e2e.start_xvfb(work)
    base_env = {k: v for k, v in os.environ.items() if not k.startswith(("JACK_", "WAYLAND_", "XDG_"))}
    base_env.update(DISPLAY=display, JACK_DEFAULT_SERVER="rombel-drums-%d" % os.getpid(),
                    JACK_NO_START_SERVER="1")
    home = os.path.join(work, "home")
    jack_settings(home)
    env = dict(base_env, HOME=home)
    jack = Jack(work, env, sync=False)

    # --- The ports ---
    log("the app on JACK")
    app = App(binary, env, os.path.join(work, "app.log"), jack=jack)
    wait_for("the drum ports", lambda: len(drum_ports(jack)) == len(DRUM_PORTS), 10)
    check(drum_ports(jack) == DRUM_PORTS,
          "the client \"%s\" has the 20 drum ports, KICK L to RIDE R: %s" % (DRUMS_CLIENT, drum_ports(jack)))
    outputs = [p for p, lines in port_details(env, "-p").items()
               if p in DRUM_PORTS and any("output" in line for line in lines)]
    check(outputs == DRUM_PORTS, "every drum port is an output (%d of 20)" % len(outputs))
    connected = {p: lines for p, lines in port_details(env, "-c").items() if p in DRUM_PORTS and lines}
    check(not connected, "no drum port is connected to anything: %s" % connected)
    latencies = port_details(env, "-l")
    wrong = {p: latencies.get(p) for p in DRUM_PORTS
             if not any(re.search(r"capture latency = \[ %d %d \]" % (PERIOD, PERIOD), line)
                        for line in latencies.get(p, []))}
    check(not wrong, "every drum port reports one period (%d frames) of capture latency: %s"
          % (PERIOD, dict(list(wrong.items())[:2])))

    # --- A kick, then a snare ---
    log("a kick and a snare on the pad keys")

    def play():
        time.sleep(0.8)
        app.key("a")    # KICK
        time.sleep(1.5)
        app.key("s")    # SNARE
        time.sleep(1.5)

    mix, kick_l, kick_r, snare_l, snare_r = capture(env, os.path.join(work, "drums.wav"), play)
    hits = regions(mix, int(0.5 * RATE))
    log("sound on the main output at " + ", ".join("%.2f-%.2f s" % (a / RATE, b / RATE) for a, b in hits))
    if not check(len(hits) == 2, "the main output carries two hits, the kick and then the snare"):
        raise Fatal("nothing more to compare")
    (kick_at, _), (snare_at, _) = hits
    for name, channel, at in [("kick", kick_l, kick_at), ("snare", snare_l, snare_at)]:
        found = regions(channel, int(0.5 * RATE))
        log("sound on the %s's left port at %s" % (name, ", ".join("%.2f-%.2f s" % (a / RATE, b / RATE)
                                                                     for a, b in found)))
        check(len(found) == 1 and abs(found[0][0] - (at + PERIOD)) <= 2,
              "the %s's port carries one hit, starting one period after the main output's (%s against %d)"
              % (name, [a - at for a, _ in found], PERIOD))
    check(first_sound(kick_l, snare_at, len(kick_l)) is None and first_sound(kick_r, snare_at, len(kick_r)) is None,
          "the kick's ports carry no snare: digital silence from the snare on")
    check(first_sound(snare_l, 0, snare_at + PERIOD) is None and first_sound(snare_r, 0, snare_at + PERIOD) is None,
          "the snare's ports carry no kick: digital silence until the snare")
    check(kick_l == kick_r and snare_l == snare_r, "a centred drum's two ports carry the same samples")
    lag = best_lag(mix, kick_l, kick_at, 2 * PERIOD)
    check(lag == PERIOD, "the kick's port lines up with the main output one period later (%d samples)" % lag)

    # --- The JACK server goes and comes back ---
    log("the JACK server stops under the app, and starts again")
    jack.stop()
    time.sleep(2.0)
    check(app.alive(), "the app lives on without its JACK server (exit code %s)" % app.proc.poll())
    jack = Jack(work, env, sync=False)
    wait_for("the app's ports to come back", lambda: APP_NAME + ":out_1" in jack.ports(), 30)
    wait_for("the drum ports to come back", lambda: len(drum_ports(jack)) == len(DRUM_PORTS), 15)
    check(drum_ports(jack) == DRUM_PORTS, "the drum ports are back with the server, as they were")

    # --- Quitting ---
    rc = app.close()
    check(rc == 0, "the app closes normally (exit code %s)" % rc)
    check(not drum_ports(jack) and not app_ports(jack), "the drum ports go with the app")
    with open(os.path.join(work, "app.log"), errors="replace") as f:
        said = [line.strip() for line in f if "drums" in line.lower()]
    check(not said, "the app says nothing about its drum ports: %s" % said)
    jack.stop()
    return 0


if __name__ == "__main__":
    code = 1
    try:
        code = main()
    except Fatal as e:
        check(False, str(e))
    finally:
        procs.stop_all()
    if e2e.failures:
        print("%d check(s) failed" % len(e2e.failures))
        sys.exit(1)
    sys.exit(code)

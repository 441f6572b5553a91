#!/usr/bin/env python3
"""End-to-end test of the desktop app on a PipeWire desktop, the way a
current Linux desktop plays sound.

Runs a private PipeWire and WirePlumber (a private runtime folder and session
bus, every hardware monitor off) with one null sink as the only output, and
the app on a private X server, reaching PipeWire both ways a desktop offers:
ALSA's default device through PipeWire's ALSA plug-in (set for the app alone,
through a private ALSA configuration, so the machine's ALSA default is left
as it is), and JACK through PipeWire's JACK library (pw-jack) with JACK
chosen. On both it checks that
  - the app plays (the sink's monitor is recorded with pw-record);
  - the only output removed for 15 s while playing leaves the app alive,
    its window answering, its status line saying that it is reconnecting,
    and the sound back within 10 s of the output's return;
  - PipeWire restarted under the app, back after 12 s, brings the sound back;
  - the same outage with the audio settings dialog open brings the sound
    back while the dialog stays open.
And that a saved choice that cannot play at start (JACK without a JACK
server, a device type or device that does not exist) plays through the
default output, says so, and keeps the choice in the settings file.

usage: app_pipewire_e2e.py APP WORKDIR --layout EDITOR_LAYOUT_JSON

Every process the test starts is ended by its own process id.
"""

import array
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import wave
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_e2e as e2e  # noqa: E402
from app_e2e import (LAYOUT, SETTINGS_NAME, App, Fatal, cell_rect, centre, check, find_windows,  # noqa: E402
                     load_layout, log, procs, red_pixels, row_of, run, wait_for)

RATE = 48000
KICK = 0
SINK = "rombel-test-sink"
SINK_DESCRIPTION = "Rombel test sink"
RECONNECTING = "Audio output lost, reconnecting..."
OUTAGE_SECONDS = 15
SOUND_BACK_WITHIN = 10.0


def pipewire_alsa_plugin():
    """PipeWire's ALSA plug-in: the system's when pipewire-alsa is installed,
    else the one scripts/setup unpacked for the tests alone."""
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    for pattern in ["/usr/lib/*/alsa-lib/libasound_module_pcm_pipewire.so",
                    os.path.join(cache, "rombel", "pipewire-alsa", "usr", "lib", "*", "alsa-lib",
                                 "libasound_module_pcm_pipewire.so")]:
        found = sorted(glob.glob(pattern))
        if found:
            return found[0]
    raise Fatal("PipeWire's ALSA plug-in is missing: run scripts/setup test")


class PipeWire:
    """A private PipeWire session: its own runtime folder, session bus and
    configuration; nothing of the machine's sound setup is touched."""

    def __init__(self, work, base_env):
        self.work = work
        self.runtime = os.path.join(work, "runtime")
        config = os.path.join(work, "config")
        shutil.rmtree(self.runtime, ignore_errors=True)
        os.makedirs(self.runtime, mode=0o700)
        # WirePlumber would otherwise take the machine's sound cards, cameras
        # and Bluetooth devices.
        for folder, text in [("main.lua.d", "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
                                            "libcamera_monitor.enabled = false\n"),
                             ("bluetooth.lua.d", "bluez_monitor.enabled = false\n")]:
            os.makedirs(os.path.join(config, "wireplumber", folder), exist_ok=True)
            with open(os.path.join(config, "wireplumber", folder, "90-rombel-test.lua"), "w") as f:
                f.write(text)
        # ALSA's default device through PipeWire, for the app alone.
        plugin_dir = os.path.dirname(pipewire_alsa_plugin())
        self.alsa_config = os.path.join(work, "asound.conf")
        with open(self.alsa_config, "w") as f:
            f.write("</usr/share/alsa/alsa.conf>\n"
                    'pcm_type.pipewire { lib "%s/libasound_module_pcm_pipewire.so" }\n'
                    'ctl_type.pipewire { lib "%s/libasound_module_ctl_pipewire.so" }\n'
                    'pcm.!default { type pipewire playback_node "-1" capture_node "-1"\n'
                    '  hint { show on description "Default ALSA Output (currently PipeWire Media Server)" } }\n'
                    'ctl.!default { type pipewire }\n' % (plugin_dir, plugin_dir))
        self.env = dict(base_env, XDG_RUNTIME_DIR=self.runtime, PIPEWIRE_RUNTIME_DIR=self.runtime,
                        XDG_CONFIG_HOME=config, XDG_STATE_HOME=os.path.join(work, "state"),
                        ALSA_CONFIG_PATH=self.alsa_config)
        bus_socket = os.path.join(self.runtime, "bus")
        procs.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus_socket],
                    self.env, os.path.join(work, "dbus.log"))
        wait_for("the session bus", lambda: os.path.exists(bus_socket), 10)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus_socket
        self.server = self.manager = None
        self.start()

    def start(self, with_sink=True):
        self.server = procs.start(["pipewire"], self.env, os.path.join(self.work, "pipewire.log"))
        wait_for("PipeWire's socket", lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), 10)
        self.manager = procs.start(["wireplumber"], self.env, os.path.join(self.work, "wireplumber.log"))
        wait_for("WirePlumber", lambda: "default" in self.pw_cli("ls", "Metadata"), 10)
        if with_sink:
            self.add_sink()

    def stop(self):
        for p in (self.manager, self.server):
            if p is not None:
                procs.stop(p)
        self.server = self.manager = None

    def pw_cli(self, *args):
        r = subprocess.run(["pw-cli"] + list(args), env=self.env, capture_output=True, text=True, timeout=10)
        return r.stdout

    def sink_id(self):
        node_id = None
        for line in self.pw_cli("ls", "Node").splitlines():
            line = line.strip()
            if line.startswith("id "):
                node_id = line.split()[1].rstrip(",")
            elif line == 'node.name = "%s"' % SINK:
                return node_id
        return None

    def add_sink(self):
        # object.linger: the sink stays when pw-cli ends; node.driver: it
        # drives the graph's clock, as a sound card does.
        self.pw_cli("create-node", "adapter",
                    "{ factory.name=support.null-audio-sink node.name=%s node.description=\"%s\" "
                    "media.class=Audio/Sink object.linger=true node.driver=true audio.position=[FL FR] }"
                    % (SINK, SINK_DESCRIPTION))
        wait_for("the test sink", self.sink_id, 10)

    def remove_sink(self):
        node_id = self.sink_id()
        if node_id is None:
            raise Fatal("no test sink to remove")
        self.pw_cli("destroy", node_id)
        wait_for("the test sink to go", lambda: self.sink_id() is None, 10)

    def record(self, path, seconds):
        """What reaches the sink for this long, as 16-bit samples (left channel)."""
        p = procs.start(["pw-record", "--target", SINK, "-P", "{ stream.capture.sink=true }",
                         "--rate", str(RATE), "--channels", "2", "--format", "s16", path],
                        self.env, path + ".log")
        time.sleep(seconds)
        procs.stop(p, signal.SIGINT)
        try:
            with wave.open(path) as w:
                data = array.array("h", w.readframes(w.getnframes()))
        except (wave.Error, EOFError, FileNotFoundError):
            return array.array("h")
        if sys.byteorder != "little":
            data.byteswap()
        return data[0::2]

    def jack_sink_name(self):
        """The sink's name as a JACK client, through PipeWire's JACK library."""
        out = run(["pw-jack", "jack_lsp"], self.env)
        names = [p.split(":")[0] for p in out.split("\n") if ":" in p]
        matches = [n for n in names if SINK_DESCRIPTION in n or SINK in n]
        if not matches:
            raise Fatal("the test sink is not a JACK client: %s" % names)
        return matches[0]


# ---------------------------------------------------------------------------

def first_hit_time(samples, floor=2000):
    """Seconds into the recording of the first loud sample, or None."""
    for i, v in enumerate(samples):
        if abs(v) >= floor:
            return i / RATE
    return None


def write_settings(home, setup_xml):
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", SETTINGS_NAME), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>%s</PROPERTIES>\n'
                % ('<VALUE name="audioSetup">%s</VALUE>' % setup_xml if setup_xml else ""))


def saved_setup(home):
    root = ET.parse(os.path.join(home, ".config", SETTINGS_NAME)).getroot()
    for v in root.iter("VALUE"):
        if v.get("name") == "audioSetup":
            return v.find("DEVICESETUP")
    return None


def status_red(app):
    return red_pixels(app, app.screenshot(), LAYOUT["status"]) > 20


def log_text(path):
    with open(path, errors="replace") as f:
        return f.read()


def said(log_path, text):
    return text in log_text(log_path)


def kick_loop(app):
    """A kick on every beat, playing."""
    for step in range(0, 32, 4):
        app.click(*centre(cell_rect(row_of(KICK), step)))
        time.sleep(0.1)
    app.click(*centre(LAYOUT["clickButton"]))   # the metronome off: only the kicks are heard
    app.key("space")


def check_plays(pw, work, name, what):
    samples = pw.record(os.path.join(work, name + ".wav"), 3.0)
    return check(first_hit_time(samples) is not None, what)


def outage(app, pw, work, tag, log_path, during=None):
    """The only output removed for a while as the app plays, then back: the
    app lives, answers, says it reconnects, and sounds again in time."""
    log("%s: the only output removed for %d s" % (tag, OUTAGE_SECONDS))
    told_before = log_text(log_path).count(RECONNECTING)
    pw.remove_sink()
    time.sleep(6.0)
    check(app.alive(), "%s: the app lives on without an output" % tag)
    if during is None:
        # The window answers: the title's menu opens at once (edits of the
        # loop wait for the audio thread, which is away).
        app.click(*centre(LAYOUT["title"]))
        menu = wait_for("the title's menu", lambda: find_windows(app.env, "^menu$"), 3)
        check(bool(menu), "%s: the window answers clicks during the outage" % tag)
        run(["xdotool", "key", "Escape"], app.env)
        wait_for("the menu to close", lambda: not find_windows(app.env, "^menu$"), 3)
        check(wait_for("the reconnecting line", lambda: status_red(app), 5),
              "%s: the status line is red during the outage" % tag)
    else:
        during()
    check(wait_for("the reconnecting message", lambda: log_text(log_path).count(RECONNECTING) > told_before, 10),
          "%s: the app says \"%s\"" % (tag, RECONNECTING))
    time.sleep(max(0.0, OUTAGE_SECONDS - 6.0 - 2.0))
    check(app.alive(), "%s: the app lives through %d s without an output" % (tag, OUTAGE_SECONDS))
    pw.add_sink()
    back = time.monotonic()
    samples = pw.record(os.path.join(work, tag + "-back.wav"), SOUND_BACK_WITHIN)
    hit = first_hit_time(samples)
    check(hit is not None, "%s: the sound is back within %.0f s of the output's return%s"
          % (tag, SOUND_BACK_WITHIN, " (%.1f s)" % (time.monotonic() - back - SOUND_BACK_WITHIN + hit)
             if hit is not None else ""))
    check(app.alive(), "%s: the app still runs" % tag)


def restart(app, pw, work, tag):
    log("%s: PipeWire restarted under the app, gone for 12 s" % tag)
    pw.stop()
    time.sleep(12.0)
    check(app.alive(), "%s: the app lives while PipeWire is gone" % tag)
    pw.start()
    samples = pw.record(os.path.join(work, tag + "-restart.wav"), SOUND_BACK_WITHIN)
    check(first_hit_time(samples) is not None,
          "%s: the sound is back within %.0f s of PipeWire's return" % (tag, SOUND_BACK_WITHIN))
    check(app.alive(), "%s: the app still runs after the restart" % tag)


def dialog_outage(app, pw, work, tag, log_path):
    app.menu("Audio/MIDI Settings...")
    wait_for("the audio settings dialog", lambda: find_windows(app.env, "^Audio/MIDI Settings$"), 10)
    outage(app, pw, work, tag + " with the dialog open", log_path, during=lambda: None)
    check(bool(find_windows(app.env, "^Audio/MIDI Settings$")), "%s: the dialog is still open" % tag)
    dialog = find_windows(app.env, "^Audio/MIDI Settings$")
    if dialog:
        run(["xdotool", "windowfocus", "--sync", dialog[0], "key", "Escape"], app.env)
        wait_for("the dialog to close", lambda: not find_windows(app.env, "^Audio/MIDI Settings$"), 10)


def session(binary, work, pw, tag, setup_xml, wrapper=()):
    """One app on one path: it plays, survives an outage, a restart of
    PipeWire and an outage with the dialog open, and quits cleanly."""
    home = os.path.join(work, tag + "-home")
    write_settings(home, setup_xml)
    log_path = os.path.join(work, tag + ".log")
    env = dict(pw.env, HOME=home)
    app = App(list(wrapper) + [binary], env, log_path, expect_ports=False)
    kick_loop(app)
    check_plays(pw, work, tag + "-start", "%s: the app plays" % tag)
    outage(app, pw, work, tag, log_path)
    restart(app, pw, work, tag)
    dialog_outage(app, pw, work, tag, log_path)
    code = app.close()
    check(code == 0, "%s: the app quits cleanly (exit code %s)" % (tag, code))
    return home


def fallback_cases(binary, work, pw):
    """A saved choice that cannot play at start: the default output plays, the
    line says why and on what, and the choice stays in the settings file."""
    cases = [
        ("jack-without-server", 'deviceType="JACK" audioOutputDeviceName="system" audioDeviceRate="48000"',
         "No JACK server (try pw-jack), playing through Default ALSA Output"),
        ("unknown-type", 'deviceType="Teleport" audioOutputDeviceName="Beam" audioDeviceBufferSize="-7"',
         '"Beam" is missing, playing through Default ALSA Output'),
        ("unplugged-interface", 'deviceType="ALSA" audioOutputDeviceName="USB Interface 9" audioDeviceRate="1"',
         '"USB Interface 9" is missing, playing through Default ALSA Output'),
    ]
    for tag, attributes, line in cases:
        log("saved choice that cannot play: " + tag)
        home = os.path.join(work, tag + "-home")
        write_settings(home, "<DEVICESETUP %s/>" % attributes)
        log_path = os.path.join(work, tag + ".log")
        app = App(binary, dict(pw.env, HOME=home), log_path, expect_ports=False)
        kick_loop(app)
        check_plays(pw, work, tag, "%s: plays through the default output" % tag)
        check(wait_for("the line about the device", lambda: said(log_path, line), 5) is not None,
              "%s: says \"%s\"" % (tag, line))
        check(not status_red(app), "%s: the status line is not red" % tag)
        app.key("space")
        code = app.close()
        setup = saved_setup(home)
        kept = setup is not None and all(setup.get(k) == v for k, v in re.findall(r'(\w+)="([^"]*)"', attributes))
        check(code == 0 and kept, "%s: quits cleanly and keeps the saved choice (%s)"
              % (tag, None if setup is None else dict(setup.attrib)))


def main():
    args = sys.argv[1:]
    options = dict(zip(args[2::2], args[3::2]))
    if len(args) != 4 or "--layout" not in options:
        print(__doc__)
        return 2
    binary, work = args[0], os.path.abspath(args[1])
    load_layout(options["--layout"])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    signal.signal(signal.SIGTERM, e2e._on_signal)
    signal.signal(signal.SIGINT, e2e._on_signal)

    _xvfb, display = e2e.start_xvfb(work)
    base_env = {k: v for k, v in os.environ.items()
                if not k.startswith(("JACK_", "WAYLAND_", "XDG_", "PIPEWIRE_", "DBUS_", "ALSA_"))}
    base_env.update(DISPLAY=display, JACK_NO_START_SERVER="1")
    pw = PipeWire(work, base_env)

    session(binary, work, pw, "alsa", None)
    jack_name = pw.jack_sink_name()
    session(binary, work, pw, "pw-jack",
            '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="%s" audioInputDeviceName=""/>' % jack_name,
            wrapper=[shutil.which("pw-jack") or "/usr/bin/pw-jack"])
    fallback_cases(binary, work, pw)
    return 0


if __name__ == "__main__":
    code = 1
    try:
        code = main()
    except Fatal as e:
        print("FAIL: " + str(e), flush=True)
        e2e.failures.append(str(e))
    finally:
        procs.stop_all()
    if e2e.failures:
        print("%d check(s) failed" % len(e2e.failures))
        sys.exit(1)
    sys.exit(code)

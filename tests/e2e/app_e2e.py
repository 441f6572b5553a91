#!/usr/bin/env python3
"""End-to-end test of the desktop app, used as a person would use it.

Runs the built app on a private X server (Xvfb) with a private JACK server
(dummy driver, 48 kHz, 256-frame blocks), drives it with xdotool (keys, pad and
grid clicks, the Options menu, the framework's file choosers, the window's close
button), records the app's JACK outputs with jack_capture and checks the sound,
screenshots and the settings file the app writes. The loop's files go out and
come in through the menu on the editor's title: a MIDI and a WAV file
exported, a MIDI file imported, each checked by what it holds and by what the
app then plays.

usage: app_e2e.py APP WORKDIR --layout EDITOR_LAYOUT_JSON [--keep-screenshot PNG]

Every process the test starts is ended by its own process id when the test
ends, whichever way it ends.
"""

import array
import base64
import ctypes
import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import time
import wave
import xml.etree.ElementTree as ET
import zlib

RATE = 48000
LOOP_SECONDS = 4.8             # two bars of 4/4 at the default 100 BPM
STEP_SECONDS = LOOP_SECONDS / 32
APP_NAME = "velmora Rombel"
SETTINGS_NAME = APP_NAME + ".settings"

# The editor's rectangles, in editor coordinates, as the build writes them from
# the editor's own layout (editor-layout.json); load_layout fills it.
LAYOUT = {}
INST_COLOUR = [0xD2372B, 0xF2C230, 0x3DBB80, 0x2DB7BF, 0x9877D8,
               0x7381F0, 0x5B86E0, 0xF58C3A, 0xE65B9F, 0x94B83A]
DESK, CASING = 0xE8EAE5, 0xD9DDD6
CELL_OFF, CELL_BEAT = 0x31363A, 0x3A4044
KICK, SNARE, CL_HAT, CLAP, RIDE = 0, 1, 2, 7, 9
DRUM_NAMES = ["KICK", "SNARE", "CL HAT", "OP HAT", "TOM 1", "TOM 2", "TOM 3", "CLAP", "CRASH", "RIDE"]
# The General MIDI note each drum is exported as.
GM_NOTE = {0: 36, 1: 38, 2: 42, 3: 46, 4: 50, 5: 47, 6: 43, 7: 39, 8: 49, 9: 51}

# The loop the test builds: grid steps switched on by clicks, and one clap
# recorded live on step 12. Steps are apart far enough for each sound to be
# told from the one before.
GRID_STEPS = [(KICK, 0), (KICK, 6), (SNARE, 8), (KICK, 16), (SNARE, 24)]
LIVE_STEP = (CLAP, 12)
LOOP_EVENTS = sorted([(s * 24, i) for i, s in GRID_STEPS + [LIVE_STEP]])


def load_layout(path):
    """Reads the editor layout the build wrote; every rectangle below comes from it."""
    with open(path) as f:
        LAYOUT.update(json.load(f))


def row_of(inst):
    """Display row of an instrument, in the pads and the grid."""
    return LAYOUT["instrumentAtRow"].index(inst)


def pad_rect(inst):
    return tuple(LAYOUT["pads"][inst])


def cell_rect(row, step):
    return tuple(LAYOUT["stepCells"][row][step])


def centre(r):
    return (r[0] + r[2] // 2, r[1] + r[3] // 2)


def inside(r):
    """A point on a button's face, left of its centred label."""
    return (r[0] + 6, r[1] + r[3] // 2)


# ---------------------------------------------------------------------------
# Results

failures = []


def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


class Fatal(Exception):
    pass


def log(msg):
    print("--    " + msg, flush=True)


# ---------------------------------------------------------------------------
# Processes: every child is kept by its Popen object and ended by its pid.

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # A test runner that kills this script outright must not leave the X or
    # JACK server running behind it.
    _libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Processes:
    def __init__(self):
        self.children = []

    def start(self, args, env, log_path, never_kill=False, file_size_limit=None, **kw):
        """file_size_limit: the largest file the process may write, in bytes; a
        write past it fails as on a full disk (RLIMIT_FSIZE, SIGXFSZ ignored)."""
        def prepare():
            _die_with_parent()
            if file_size_limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, resource.RLIM_INFINITY))
        with open(log_path, "ab") as out:
            p = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT, preexec_fn=prepare, **kw)
        p.never_kill = never_kill
        self.children.append(p)
        return p

    @staticmethod
    def stop(p, sig=signal.SIGTERM, timeout=10.0):
        """Signals and waits. A JACK server is never killed: one killed leaves its
        entry in JACK's shared registry, and eight such entries stop every JACK
        server on the machine from starting; it gets a minute instead."""
        if p.poll() is None:
            try:
                p.send_signal(sig)
                p.wait(60.0 if p.never_kill else timeout)
            except subprocess.TimeoutExpired:
                if p.never_kill:
                    raise Fatal("process %d did not end within a minute of signal %d" % (p.pid, sig))
                p.kill()
                p.wait()
        return p.returncode

    def stop_all(self):
        # Newest first, so the app leaves the JACK server before the server
        # goes. A server whose client died waits out its 5 s client timeout
        # before it ends, and a server that is killed instead leaves its entry
        # in JACK's shared registry: give each process time enough.
        for p in reversed(self.children):
            try:
                self.stop(p, timeout=20.0)
            except Fatal as e:
                print("FAIL: " + str(e), flush=True)


procs = Processes()


def _on_signal(signum, _frame):
    raise SystemExit(128 + signum)


# ---------------------------------------------------------------------------
# Small helpers around the tools

def run(args, env, check_rc=True, timeout=30):
    r = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=timeout)
    if check_rc and r.returncode != 0:
        raise Fatal("%s failed (%d): %s" % (" ".join(args), r.returncode, r.stderr.strip()))
    return r.stdout


def wait_for(what, predicate, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Fatal("timed out waiting for " + what)
        time.sleep(interval)


def start_xvfb(work):
    r, w = os.pipe()
    p = procs.start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24",
                     "-nolisten", "tcp", "-noreset"], os.environ.copy(),
                    os.path.join(work, "xvfb.log"), pass_fds=(w,))
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number.isdigit():
        raise Fatal("Xvfb did not start; see xvfb.log")
    return p, ":" + number


class Jack:
    def __init__(self, work, env, sync=True):
        self.env = env
        # Synchronous mode: the server waits for every client in each cycle, so
        # a client that is late on a busy machine delays the cycle instead of
        # dropping it from the recording. A client killed outright wedges such
        # a server, though: tests that kill the app run it asynchronously.
        self.proc = procs.start(["jackd", "--no-realtime"] + (["--sync"] if sync else []) + ["-t", "5000",
                                 "-d", "dummy", "-r", str(RATE), "-p", "256"],
                                env, os.path.join(work, "jackd.log"), never_kill=True)
        wait_for("the JACK server", lambda: "system:playback_1" in self.ports(), 20)
        self._clock = None

    def frames(self):
        """The server's frame clock: the frames it has run since it started."""
        if self._clock is None:
            # A client without ports or a process callback, never activated:
            # it reads the server's clock and takes no part in its cycles.
            lib = ctypes.CDLL("libjack.so.0")
            lib.jack_client_open.restype = ctypes.c_void_p
            lib.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
            lib.jack_last_frame_time.restype = ctypes.c_uint32
            lib.jack_last_frame_time.argtypes = [ctypes.c_void_p]
            saved = os.environ.get("JACK_DEFAULT_SERVER")
            os.environ["JACK_DEFAULT_SERVER"] = self.env["JACK_DEFAULT_SERVER"]
            status = ctypes.c_int(0)
            client = lib.jack_client_open(b"e2e-clock", 1, ctypes.byref(status))   # JackNoStartServer
            if saved is None:
                del os.environ["JACK_DEFAULT_SERVER"]
            else:
                os.environ["JACK_DEFAULT_SERVER"] = saved
            if not client:
                raise Fatal("cannot read the JACK server's clock (status 0x%x)" % status.value)
            self._clock = (lib, client)
        lib, client = self._clock
        return lib.jack_last_frame_time(client)

    def sleep(self, seconds):
        """Waits until the server has run `seconds` of audio. On a loaded machine
        its clock can fall behind the wall clock; waiting by it keeps the
        test's keys where the test means them in the sound."""
        self.sleep_until(self.frames() + int(seconds * RATE))

    def sleep_until(self, frame):
        deadline = time.monotonic() + 30.0 + 4.0 * max(0, frame - self.frames()) / RATE
        while 0 < (frame - self.frames()) % (1 << 32) < (1 << 31):
            if time.monotonic() > deadline:
                raise Fatal("the JACK server's clock stopped; see jackd.log")
            time.sleep(0.002)

    def ports(self):
        if self.proc.poll() is not None:
            raise Fatal("jackd ended; see jackd.log")
        r = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=10)
        return r.stdout.split("\n") if r.returncode == 0 else []

    def stop(self):
        if self._clock is not None:
            lib, client = self._clock
            lib.jack_client_close.argtypes = [ctypes.c_void_p]
            lib.jack_client_close(client)
            self._clock = None
        procs.stop(self.proc, timeout=20.0)
        # The clock client's semaphore can outlive a server that was busy when
        # the client left; the server is ours and has ended, so it goes too.
        tag = "_%s_e2e-clock" % self.env["JACK_DEFAULT_SERVER"]
        if self.proc.poll() is not None and os.path.isdir("/dev/shm"):
            for name in os.listdir("/dev/shm"):
                if name.startswith("jack_sem.") and name.endswith(tag):
                    try:
                        os.remove(os.path.join("/dev/shm", name))
                    except OSError:
                        pass


def read_wav16(path, channels):
    """The interleaved 16-bit samples of a WAV file at RATE with `channels`
    channels. Read chunk by chunk: with more than two channels jack_capture
    writes the extensible format, which the wave module of older Pythons refuses."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise Fatal("no WAV file at " + path)
    at, fmt, data = 12, None, None
    while at + 8 <= len(blob):
        tag, size = blob[at:at + 4], struct.unpack_from("<I", blob, at + 4)[0]
        body = blob[at + 8:at + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif tag == b"data":
            data = body
        at += 8 + size + (size & 1)
    if fmt is None or data is None or fmt[0] not in (1, 0xFFFE) or (fmt[1], fmt[2], fmt[5]) != (channels, RATE, 16):
        raise Fatal("unexpected recording format in %s: %s" % (path, fmt))
    samples = array.array("h", data[:len(data) - len(data) % (2 * channels)])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


class Recording:
    """jack_capture of the app's output ports (its main pair unless others are
    named) into a 16-bit WAV file, one track per port, all on the same frames."""

    def __init__(self, env, path, client=APP_NAME, ports=("out_1", "out_2")):
        self.path = path
        self.channels = len(ports)
        command = ["jack_capture", "--daemon", "-b", "16", "-c", str(self.channels)]
        for port in ports:
            command += ["-p", client + ":" + port]
        self.proc = procs.start(command + [path], env, path + ".log")
        wait_for("jack_capture to start", lambda: os.path.exists(path) and os.path.getsize(path) > 44, 15)

    def stop(self):
        procs.stop(self.proc, signal.SIGINT)
        data = read_wav16(self.path, self.channels)
        self.tracks = [data[i::self.channels] for i in range(self.channels)]
        self.left, self.right = self.tracks[0], self.tracks[1]
        return self


class App:
    """One running instance of the app and its window."""

    def __init__(self, binary, env, log_path, expect_ports=True, jack=None, file_size_limit=None):
        self.env = env
        # The framework's file choosers use zenity or kdialog when `which` finds
        # them; without a PATH the app shows its own, the same on every machine.
        app_env = dict(env, PATH=os.path.join(os.path.dirname(log_path), "no-tools"))
        os.makedirs(app_env["PATH"], exist_ok=True)
        # binary: the app's path, or a command line that execs it (pw-jack APP).
        args = list(binary) if isinstance(binary, (list, tuple)) else [binary]
        self.proc = procs.start(args, app_env, log_path, file_size_limit=file_size_limit)
        self.window = wait_for("the app's window", self._find_window, 30)
        geometry = run(["xdotool", "getwindowgeometry", "--shell", self.window], env)
        g = dict(line.split("=", 1) for line in geometry.split())
        self.width, self.height = int(g["WIDTH"]), int(g["HEIGHT"])
        # The framework draws its own title bar above the editor, inside a
        # 1-pixel border.
        self.ox, self.oy = (self.width - LAYOUT["width"]) // 2, self.height - LAYOUT["height"] - 1
        if expect_ports:
            wait_for("the app's JACK ports", lambda: APP_NAME + ":out_1" in jack.ports(), 20)
        time.sleep(1.0)   # first paint and the editor's first timer ticks
        self.focus()
        # The first synthetic key after start-up can get lost; Shift alone does nothing.
        self.key("shift")

    def _find_window(self):
        r = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.proc.pid), "--name", "^%s$" % APP_NAME],
                           env=self.env, capture_output=True, text=True)
        if self.proc.poll() is not None:
            raise Fatal("the app ended during start-up (exit code %s)" % self.proc.returncode)
        ids = r.stdout.split()
        return ids[0] if ids else None

    def alive(self):
        return self.proc.poll() is None

    def focus(self):
        # No window manager: raise it by hand, so that pointer and keys reach
        # this window even when another instance's window lies on top.
        run(["xdotool", "windowraise", self.window, "windowfocus", "--sync", self.window], self.env)

    def key(self, *keys):
        self.focus()
        run(["xdotool", "key", "--delay", "30"] + list(keys), self.env)

    def click(self, x, y, button=1, window=None, offset=True):
        if window is None:
            self.focus()
        if offset:
            x, y = x + self.ox, y + self.oy
        run(["xdotool", "mousemove", "--window", window or self.window, str(x), str(y),
             "click", str(button)], self.env)

    def press(self, x, y, seconds):
        self.focus()
        run(["xdotool", "mousemove", "--window", self.window, str(x + self.ox), str(y + self.oy),
             "mousedown", "1", "sleep", str(seconds), "mouseup", "1"], self.env)

    def drag(self, x, y, dx, dy, steps=10):
        """Presses at (x, y), moves by (dx, dy) in small steps, and lets go."""
        self.focus()
        command = ["xdotool", "mousemove", "--window", self.window, str(x + self.ox), str(y + self.oy),
                   "mousedown", "1"]
        for k in range(1, steps + 1):
            command += ["mousemove", "--window", self.window, str(x + self.ox + dx * k // steps),
                        str(y + self.oy + dy * k // steps), "sleep", "0.03"]
        run(command + ["mouseup", "1"], self.env)

    def screenshot(self, window=None):
        if window is None:
            self.focus()
        return Image.grab(self.env, window or self.window)

    def editor_pixel(self, img, x, y):
        return img.pixel(x + self.ox, y + self.oy)

    def close(self):
        """Clicks the close button of the window's own title bar and waits for the exit."""
        title_h = self.oy - 1
        close_w = int(title_h * 1.2)
        self.click(self.width - 1 - close_w // 2, 1 + title_h // 2, offset=False)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            raise Fatal("the app did not end after its close button was clicked")
        return self.proc.returncode

    def menu(self, item):
        """Opens the Options menu and clicks one of its four items, found on the menu's picture."""
        self.click(38, 1 + (self.oy - 1) // 2, offset=False)
        menu = wait_for("the Options menu", lambda: find_windows(self.env, "^menu$"), 5)[0]
        time.sleep(0.3)
        img = Image.grab(self.env, menu)
        rows = img.text_rows()
        if len(rows) != 4:
            raise Fatal("the Options menu shows %d items instead of 4" % len(rows))
        names = ["Audio/MIDI Settings...", "Save current state...", "Load a saved state...",
                 "Reset to default state"]
        self.choose_menu_item(menu, img.width // 2, sum(rows[names.index(item)]) // 2)

    def title_menu(self, item):
        """Opens the menu on the editor's title and clicks one of its items."""
        self.click(*centre(LAYOUT["title"]))   # a press on the title opens the menu of the loop's files
        menu = wait_for("the title's menu", lambda: find_windows(self.env, "^menu$"), 5)[0]
        time.sleep(0.3)
        img = Image.grab(self.env, menu)
        rows = img.text_rows()
        # Undo and Redo come last; while there is nothing to undo or redo
        # they are greyed out, too faint to count as rows of text.
        names = ["Export loop as MIDI file...", "Export loop as audio file...", "Import MIDI file...",
                 "Import MIDI file as song...",
                 "Save kit...", "Load kit...", "Reset kit", "Undo", "Redo"]
        if not len(names) - 2 <= len(rows) <= len(names):
            raise Fatal("the title's menu shows %d items instead of %d" % (len(rows), len(names)))
        self.choose_menu_item(menu, img.width // 2, sum(rows[names.index(item)]) // 2)

    def choose_menu_item(self, menu, x, y):
        """Clicks an item of an open menu. On a busy machine a click can reach
        the menu before it takes clicks; it is clicked again while it stays open."""
        for _ in range(3):
            self.click(x, y, window=menu, offset=False)
            deadline = time.monotonic() + 3.0
            while time.monotonic() < deadline:
                if menu not in find_windows(self.env, "^menu$"):
                    return
                time.sleep(0.1)
        raise Fatal("the menu stays open after its item was clicked")

    def choose_file(self, title, path, overwrite=False):
        """Types a full path into the framework's own file chooser and confirms it
        (and that an existing file is to be overwritten)."""
        dialog = wait_for("the '%s' chooser" % title, lambda: find_windows(self.env, "^%s$" % title), 30)[0]
        time.sleep(0.5)
        geometry = run(["xdotool", "getwindowgeometry", "--shell", dialog], self.env)
        g = dict(line.split("=", 1) for line in geometry.split())
        # The file-name box runs along the bottom, above the buttons.
        self.click(int(g["WIDTH"]) // 2, int(g["HEIGHT"]) - 63, window=dialog, offset=False)
        run(["xdotool", "key", "ctrl+a"], self.env)
        run(["xdotool", "type", "--delay", "10", path], self.env)
        run(["xdotool", "key", "Return"], self.env)   # moves to the folder, keeps the name
        time.sleep(0.3)
        run(["xdotool", "key", "Return"], self.env)   # chooses it
        if overwrite:
            box = wait_for("the question whether to overwrite", lambda: find_windows(self.env, "^File already exists$"), 10)
            run(["xdotool", "windowfocus", "--sync", box[0], "key", "Return"], self.env)
        wait_for("the chooser to close", lambda: not find_windows(self.env, "^%s$" % title), 10)


def find_windows(env, name):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                       capture_output=True, text=True)
    return r.stdout.split()


# ---------------------------------------------------------------------------
# Screenshots

class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def grab(env, window):
        data = subprocess.run(["import", "-silent", "-window", window, "-depth", "8", "ppm:-"], env=env,
                              capture_output=True, timeout=30, check=True).stdout
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        if not m or m.group(3) != b"255":
            raise Fatal("unexpected screenshot format")
        w, h = int(m.group(1)), int(m.group(2))
        return Image(w, h, data[m.end():m.end() + w * h * 3])

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        r, g, b = self.rgb[i:i + 3]
        return (r << 16) | (g << 8) | b

    def text_rows(self):
        """Bands of rows holding light text on a dark background (menu items)."""
        rows, start = [], None
        for y in range(self.height + 1):
            lit = 0
            if y < self.height:
                for x in range(8, self.width - 8):
                    i = (y * self.width + x) * 3
                    if min(self.rgb[i:i + 3]) > 170:
                        lit += 1
            if lit >= 3 and start is None:
                start = y
            elif lit < 3 and start is not None:
                if y - start >= 6:   # separators are thin lines
                    rows.append((start, y))
                start = None
        return rows

    def save_png(self, path):
        raw = b"".join(b"\0" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
                       for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def near(c1, c2, tolerance=3):
    return all(abs(((c1 >> s) & 255) - ((c2 >> s) & 255)) <= tolerance for s in (16, 8, 0))


def blend(c, t):
    """Colour c moved toward white by t, as the pads' faces are drawn."""
    return sum(int(round(((c >> s) & 255) + (255 - ((c >> s) & 255)) * t)) << s for s in (16, 8, 0))


def grid_errors(app, img, expected):
    """Cells that do not show what is expected: lit cells in the instrument's
    colour, the others in the empty-cell colours."""
    wrong = []
    for inst in range(10):
        for step in range(32):
            x, y = centre(cell_rect(row_of(inst), step))
            p = app.editor_pixel(img, x, y)
            if (inst, step) in expected:
                good = near(p, INST_COLOUR[inst], 2)
            else:
                good = p in (CELL_OFF, CELL_BEAT)
            if not good:
                wrong.append("%d/%d=%06X" % (inst, step, p))
    return wrong


def check_grid(app, expected, what, img=None):
    """Checks the grid on the given screenshot, or on the window as it shows
    within a few seconds: after a dialog closes, the window repaints what it
    covered only when the X server asks, and that can take a moment."""
    if img is None:
        start = time.monotonic()
        while True:
            img = app.screenshot()
            wrong = grid_errors(app, img, expected)
            if not wrong or time.monotonic() > start + 3.0:
                break
            time.sleep(0.2)
        if not wrong and time.monotonic() > start + 0.5:
            log("the grid showed it only after %.1f s" % (time.monotonic() - start))
    else:
        wrong = grid_errors(app, img, expected)
    detail = " ".join(wrong[:6])
    if wrong:
        detail += " (windows on screen: %s)" % ", ".join(visible_window_names(app.env))
    check(not wrong, "%s: grid shows exactly %d lit cells %s" % (what, len(expected), detail))


def red_pixels(app, img, area):
    """Pixels of the red status line: only the line without audio is drawn in red."""
    x0, y0, w, h = area
    count = 0
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            p = app.editor_pixel(img, x, y)
            r, g, b = p >> 16, (p >> 8) & 255, p & 255
            if r > 0xB0 and g < 0x90 and b < 0x80:
                count += 1
    return count


def visible_window_names(env):
    names = []
    for w in find_windows(env, "."):
        r = subprocess.run(["xdotool", "getwindowname", w], env=env, capture_output=True, text=True)
        names.append(repr(r.stdout.strip()))
    return names


# ---------------------------------------------------------------------------
# Settings and state files

def read_settings(home):
    path = os.path.join(home, ".config", SETTINGS_NAME)
    return ET.parse(path).getroot()


def settings_value(root, name):
    for v in root.iter("VALUE"):
        if v.get("name") == name:
            return v
    return None


def juce_base64_decode(text):
    """The framework's MemoryBlock text form: '<size>.<6-bit digits, least significant first>'."""
    size, _, digits = text.partition(".")
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    value = 0
    for i, ch in enumerate(digits):
        value |= table.index(ch) << (6 * i)
    return (value & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def parse_state_blob(blob):
    """Plug-in state: 'VC2!', a 32-bit length and the XML text; returns (pattern, volume)."""
    if blob[:4] != b"VC2!":
        raise Fatal("state blob does not start with VC2!")
    n = struct.unpack("<I", blob[4:8])[0]
    root = ET.fromstring(blob[8:8 + n].decode("utf-8"))
    if root.tag != "Rombel":
        raise Fatal("state root element is " + root.tag)
    volume = None
    for p in root.iter("PARAM"):
        if p.get("id") == "volume":
            volume = float(p.get("value"))
    return parse_pattern(base64.b64decode(root.get("pattern", ""))), volume


def parse_pattern(blob):
    if not blob:
        return None
    magic, version, tempo, flags, count = struct.unpack("<4sHHBH", blob[:11])
    if magic != b"VLRM" or version != 2:
        raise Fatal("pattern blob header %r version %d" % (magic, version))
    events = [struct.unpack("<HBB", blob[11 + 4 * i:15 + 4 * i]) for i in range(count)]
    return {"tempo": tempo, "metronome": flags & 1, "quantize": (flags >> 1) & 1,
            "events": sorted((t, inst) for t, inst, _v in events)}


def read_midi(data):
    """A Standard MIDI File read by hand: (format, division, [(tick, kind, a, b)]),
    kind "on" with ((channel, note), velocity), "tempo" with microseconds, or "end"."""
    if data[:4] != b"MThd":
        raise Fatal("not a MIDI file")
    fmt, ntracks, division = struct.unpack(">HHH", data[8:14])
    pos, events = 14, []
    for _ in range(ntracks):
        if data[pos:pos + 4] != b"MTrk":
            raise Fatal("MIDI track chunk missing")
        end = pos + 8 + struct.unpack(">I", data[pos + 4:pos + 8])[0]
        pos, tick, status = pos + 8, 0, 0
        while pos < end:
            delta = 0
            while True:
                b = data[pos]
                pos += 1
                delta = (delta << 7) | (b & 0x7F)
                if b < 0x80:
                    break
            tick += delta
            if data[pos] >= 0x80:
                status = data[pos]
                pos += 1
            if status == 0xFF:
                kind, length = data[pos], data[pos + 1]
                body = data[pos + 2:pos + 2 + length]
                pos += 2 + length
                if kind == 0x51:
                    events.append((tick, "tempo", int.from_bytes(body, "big"), 0))
                elif kind == 0x2F:
                    events.append((tick, "end", 0, 0))
            elif status >> 4 in (0x8, 0x9, 0xA, 0xB, 0xE):
                a, b = data[pos], data[pos + 1]
                pos += 2
                if status >> 4 == 0x9 and b > 0:
                    events.append((tick, "on", ((status & 15) + 1, a), b))
            else:
                pos += 1
    return fmt, division, events


def midi_file(division, tracks):
    """A format 1 MIDI file of tracks given as [(tick, bytes)], written by hand."""
    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, 0x80 | (n & 0x7F))
            n >>= 7
        return bytes(out)
    body = b""
    for events in tracks:
        track, last = b"", 0
        for tick, data in sorted(events, key=lambda e: e[0]):
            track += vlq(tick - last) + bytes(data)
            last = tick
        track += b"\x00\xff\x2f\x00"
        body += b"MTrk" + struct.pack(">I", len(track)) + track
    return b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), division) + body


def play_one_pass(app, jack, path, loop_seconds):
    """Records the app while Space starts the loop, one pass of it plays, and
    Space stops it."""
    rec = Recording(app.env, path)
    jack.sleep(0.3)
    app.key("space")
    jack.sleep(loop_seconds + 1.2)
    app.key("space")
    jack.sleep(0.8)
    return rec.stop()


def saved_params(home):
    """The parameters of the state in the settings file, by id."""
    v = settings_value(read_settings(home), "filterState")
    blob = juce_base64_decode(v.get("val")) if v is not None else b""
    if blob[:4] != b"VC2!":
        raise Fatal("the settings file holds no state")
    n = struct.unpack("<I", blob[4:8])[0]
    root = ET.fromstring(blob[8:8 + n].decode("utf-8"))
    return {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}


def saved_state(home):
    v = settings_value(read_settings(home), "filterState")
    if v is None:
        raise Fatal("the settings file holds no filterState")
    return parse_state_blob(juce_base64_decode(v.get("val")))


def jack_settings(home):
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", SETTINGS_NAME), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="audioSetup">'
                '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""'
                ' audioDeviceRate="%d" audioDeviceBufferSize="256"/></VALUE></PROPERTIES>\n' % RATE)


# ---------------------------------------------------------------------------
# Sound analysis

def peak(x, a, b):
    a, b = max(0, a), min(len(x), b)
    return max((abs(v) for v in x[a:b]), default=0)


def onsets(x, a, b, floor=600):
    """Sample indices where the sound jumps up: a 1 ms block at least 4 times louder
    than the loudest block of the 50 ms before it (longer than the kick's slowest
    cycle) and above a floor (16-bit units)."""
    block = RATE // 1000
    env = [peak(x, i, i + block) for i in range(a, b, block)]
    found = []
    for k, e in enumerate(env):
        before = max(env[max(0, k - 50):max(0, k - 1)], default=0)
        if e >= floor and e >= 4 * before + 1:
            start = a + k * block
            # refine to the first sample of the block above a tenth of its peak
            for i in range(start - block, start + block):
                if abs(x[i]) * 10 >= e:
                    start = i
                    break
            if not found or start - found[-1] > RATE // 25:
                found.append(start)
    return found


def regions(x, min_gap):
    """(start, end) of the stretches of sound separated by at least min_gap samples of digital silence."""
    found, start, last = [], None, None
    for i, v in enumerate(x):
        if v:
            if start is None:
                start = i
            elif i - last > min_gap:
                found.append((start, last + 1))
                start = i
            last = i
    if start is not None:
        found.append((start, last + 1))
    return found


def near_list(found, expected, tolerance):
    return all(any(abs(f - e) <= tolerance for f in found) for e in expected) and len(found) == len(expected)


def seconds(samples):
    return "[" + ", ".join("%.3f" % (s / RATE) for s in samples) + "]"


# ---------------------------------------------------------------------------
# The scenario

def main():
    global LIVE_STEP, LOOP_EVENTS  # the live clap's step, as it was recorded
    args = sys.argv[1:]
    options = dict(zip(args[2::2], args[3::2]))
    if len(args) < 4 or len(args) % 2 or "--layout" not in options \
            or not set(options) <= {"--layout", "--keep-screenshot"}:
        print(__doc__)
        return 2
    binary, work = args[0], os.path.abspath(args[1])
    keep_png = options.get("--keep-screenshot")
    load_layout(options["--layout"])
    editor_w, editor_h = LAYOUT["width"], LAYOUT["height"]
    if not os.access(binary, os.X_OK):
        raise Fatal("no app at " + binary)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    signal.signal(signal.SIGTERM, _on_signal)
    signal.signal(signal.SIGINT, _on_signal)

    _xvfb, display = start_xvfb(work)
    base_env = {k: v for k, v in os.environ.items() if not k.startswith(("JACK_", "WAYLAND_", "XDG_"))}
    base_env.update(DISPLAY=display, JACK_DEFAULT_SERVER="rombel-e2e-%d" % os.getpid(),
                    JACK_NO_START_SERVER="1")

    def env_for(home):
        e = dict(base_env)
        e["HOME"] = home
        return e

    home = os.path.join(work, "home")
    jack_settings(home)
    env = env_for(home)
    jack = Jack(work, env)

    # --- First start: play, build a loop, record into it, change the volume ---
    log("first start with JACK")
    app = App(binary, env, os.path.join(work, "app1.log"), jack=jack)
    check((app.width, app.height) == (editor_w + 2, editor_h + 28),
          "the window holds the 960 x 640 editor under its title bar and nothing else (%d x %d)"
          % (app.width, app.height))
    drum_ports = [APP_NAME + ":%s %s" % (name, side) for name in DRUM_NAMES for side in "LR"]
    missing = [p for p in drum_ports if p not in jack.ports()]
    check(not missing, "the app has a JACK output pair for each drum, KICK L to RIDE R (missing: %s)" % missing)
    # The main pair, and the kick's and the clap's own outputs on the same frames.
    rec = Recording(env, os.path.join(work, "play.wav"),
                    ports=("out_1", "out_2", "KICK L", "KICK R", "CLAP L", "CLAP R"))
    # Every step below leaves over a second of silence before the next one, so that
    # the recording can be cut into its parts by the silences alone. The waits
    # are by the server's clock, which on a busy machine falls behind the wall clock.
    jack.sleep(1.2)
    app.key("a")                      # straight after start-up, before any click
    jack.sleep(1.5)
    app.click(480, 40)                # on the header, where there is no control
    jack.sleep(0.8)
    for k in ["a", "s", "d", "f", "g", "h", "j", "k", "semicolon"]:
        app.key(k)
        jack.sleep(0.45)
    jack.sleep(1.0)                   # the ride rings for 1.3 s, louder than the crash's attack
    app.key("l")
    jack.sleep(3.5)
    kx, ky, kw, kh = pad_rect(KICK)
    app.click(kx + kw // 2, ky + 1)
    jack.sleep(2.0)
    app.click(kx + kw // 2, ky + kh - 2)
    jack.sleep(2.0)

    app.key("space")                  # a fresh loop plays with the metronome on
    jack.sleep(2.75)
    app.key("space")
    jack.sleep(1.3)
    app.click(*centre(LAYOUT["clickButton"]))   # metronome off for the loop
    jack.sleep(0.3)
    for inst, step in GRID_STEPS:      # auditioned while stopped
        app.click(*centre(cell_rect(row_of(inst), step)))
        jack.sleep(0.35)
    jack.sleep(1.8)
    check_grid(app, set(GRID_STEPS), "after the step clicks")

    app.key("r")
    loop_guess = jack.frames()
    jack.sleep_until(loop_guess + int(LIVE_STEP[1] * STEP_SECONDS * RATE))
    app.key("d")
    jack.sleep_until(loop_guess + int(3.0 * RATE))
    app.key("r")                        # stop recording, keep playing
    # The volume changes in the rest after step 16 of the fourth pass, and the
    # loop stops early in the sixth: margins for a key that is slow to arrive.
    jack.sleep_until(loop_guess + int((3 * LOOP_SECONDS + 3.0) * RATE))
    vx, vy, vw, vh = LAYOUT["volumeSlider"]
    app.click(vx + vw // 3, vy + vh // 2)
    jack.sleep_until(loop_guess + int((5 * LOOP_SECONDS + 1.0) * RATE))
    app.key("space")
    jack.sleep(1.5)
    rec.stop()
    check(app.alive(), "the app runs on after playing")
    rc = app.close()
    check(rc == 0, "closing the window ends the app with exit code 0 (got %s)" % rc)

    left, right = rec.left, rec.right
    check(left == right, "both output channels carry the same samples")
    parts = regions(left, int(0.95 * RATE))   # the loop's longest rest is 0.9 s
    log("sound in the first recording at " + ", ".join("%.2f-%.2f s" % (a / RATE, b / RATE) for a, b in parts))
    names = ["keys", "pad top", "pad bottom", "metronome", "grid", "loop"]
    first_key = len(parts) == len(names) + 1
    check(first_key, "a pad key sounds straight after start-up, before any click into the window")
    if len(parts) - first_key != len(names):
        raise Fatal("expected %d parts of sound in the recording, found %d" % (len(names) + 1, len(parts)))
    part = dict(zip(names, parts[first_key:]))
    check(parts[0][0] > RATE, "silence before anything is played (%.2f s)" % (parts[0][0] / RATE))
    check(peak(left, parts[-1][1], len(left)) == 0 and len(left) - parts[-1][1] > RATE // 2,
          "silence after the loop stopped")

    found = onsets(left, *part["keys"])
    check(len(found) == 10, "each of the ten pad keys A S D F G H J K ; L sounds (%d sounds at %s)"
          % (len(found), seconds(found)))
    top, bottom = peak(left, *part["pad top"]), peak(left, *part["pad bottom"])
    check(top > 8000 and bottom < 0.6 * top,
          "a click at the top of the KICK pad is louder than at its bottom (peaks %d and %d)" % (top, bottom))
    clicks = onsets(left, *part["metronome"], floor=300)
    gaps = [b - a for a, b in zip(clicks, clicks[1:])]
    check(len(clicks) >= 4 and all(abs(g - 0.6 * RATE) <= 2 for g in gaps),
          "the metronome clicks every 0.6 s while a fresh loop plays (clicks at %s)" % seconds(clicks))
    found = onsets(left, *part["grid"])
    check(len(found) == len(GRID_STEPS), "switching a step on while stopped lets it be heard (%d sounds)" % len(found))

    loop = part["loop"][0]
    period = int(round(LOOP_SECONDS * RATE))
    expected_offsets = [t * period // 768 for t, _ in LOOP_EVENTS]
    first_pass = [f - loop for f in onsets(left, loop, loop + period - RATE // 50)]
    grid_offsets = [t * period // 768 for t, i in LOOP_EVENTS if (i, t // 24) != LIVE_STEP]
    live = [f for f in first_pass if all(abs(f - g) > 48 for g in grid_offsets)]
    check(len(first_pass) == len(LOOP_EVENTS) and len(live) == 1
          and abs(live[0] - expected_offsets[3]) < RATE // 4,
          "while recording, the grid steps play and the clap sounds once, live (sounds at %s)" % seconds(first_pass))
    # The key is pressed at step 12 by the server's clock; where it lands depends
    # on how fast the key reaches the app, which varies by a few tens of
    # milliseconds on a busy machine. With Quantize lit, the loop keeps it on
    # the step nearest to where it sounded: that is "its step" from here on.
    if len(live) == 1 and live[0] != expected_offsets[3]:
        LIVE_STEP = (CLAP, int(round(live[0] * 32 / period)))
        LOOP_EVENTS = sorted([(s * 24, i) for i, s in GRID_STEPS + [LIVE_STEP]])
        expected_offsets = [t * period // 768 for t, _ in LOOP_EVENTS]
        log("the live clap sounded at step %.2f and belongs to step %d" % (live[0] * 32 / period, LIVE_STEP[1]))
    for n in (1, 2, 3):
        start = loop + n * period
        found = [f - start for f in onsets(left, start - RATE // 50, start + period - RATE // 50)]
        check(near_list(found, expected_offsets, 48),
              "pass %d plays the steps 0 6 8 %d 16 24, the clap now on its step (sounds at %s after the pass starts)"
              % (n + 1, LIVE_STEP[1], seconds(found)))
    quiet = [(loop + period + int(a * RATE), loop + period + int(b * RATE)) for a, b in ((2.95, 3.55), (3.95, 4.75))]
    check(all(peak(left, a, b) == 0 for a, b in quiet), "silence between the loop's hits")
    p2 = left[loop + period:loop + 2 * period]
    p3 = left[loop + 2 * period:loop + 3 * period]
    check(p2 == p3, "the loop repeats sample for sample every 4.8 s (passes 2 and 3)")
    half = period // 2
    check(p2[:half] != p2[half:], "the loop is two bars long, not one")

    # The drums' own outputs: each carries its drum alone, the metronome none.
    kick, clap = rec.tracks[2], rec.tracks[4]
    check(kick == rec.tracks[3] and clap == rec.tracks[5], "a centred drum's output pair carries the same samples twice")
    keys = onsets(left, *part["keys"])
    kick_keys = onsets(kick, *part["keys"])
    check(len(kick_keys) == 1 and len(keys) > 0 and abs(kick_keys[0] - keys[0]) <= 2,
          "of the ten pad keys, only A (KICK) sounds on the KICK outputs (sounds at %s)" % seconds(kick_keys))
    check(peak(kick, *part["metronome"]) == 0 and peak(clap, *part["metronome"]) == 0,
          "the metronome sounds on the main outputs only")
    for inst, track, name in ((KICK, kick, "KICK"), (CLAP, clap, "CLAP")):
        own = [t * period // 768 for t, i in LOOP_EVENTS if i == inst]
        start = loop + period
        found = [f - start for f in onsets(track, start - RATE // 50, start + period - RATE // 50)]
        check(near_list(found, own, 48), "the %s outputs play the loop's %s hits alone (sounds at %s, expected %s)"
              % (name, name, seconds(found), seconds(own)))

    settings = read_settings(home)
    setup = settings_value(settings, "audioSetup")
    device = setup.find("DEVICESETUP") if setup is not None else None
    check(device is not None and device.get("deviceType") == "JACK"
          and device.get("audioOutputDeviceName") == "system",
          "the settings file keeps the JACK device in audioSetup")
    check(all(settings_value(settings, k) is not None for k in ("shouldMuteInput", "windowX", "windowY")),
          "the settings file keeps shouldMuteInput and the window position")
    state, volume = saved_state(home)
    check(volume is not None and 0.05 < volume < 0.95,
          "the settings file keeps the volume set with the slider (%s)" % volume)
    check(state is not None and state["events"] == LOOP_EVENTS,
          "the settings file keeps the loop: %s" % (state and state["events"]))
    check(state is not None and (state["tempo"], state["metronome"], state["quantize"]) == (100, 0, 1),
          "the settings file keeps tempo 100, Click off, Quantize on: %s" % state)
    if volume:
        p5 = left[loop + 4 * period:loop + 5 * period]
        worst = max(abs(b - a * volume) for a, b in zip(p2, p5))
        check(worst <= 2, "after the volume change the loop plays at %.2f times its level (worst sample off by %.1f)"
              % (volume, worst))
        check(kick[loop + period:loop + 2 * period] == kick[loop + 4 * period:loop + 5 * period],
              "the KICK outputs come before the volume: the kick plays on them as before the change")

    # --- Second start: the loop and the volume return ---
    log("second start: the saved loop returns")
    app = App(binary, env, os.path.join(work, "app2.log"), jack=jack)
    img = app.screenshot()
    check_grid(app, set((i, t // 24) for t, i in LOOP_EVENTS), "after a restart", img)
    check(near(app.editor_pixel(img, 2, 2), DESK, 0), "window background is 0xFFE8EAE5")
    check(near(app.editor_pixel(img, 14, 320), CASING, 0), "casing is 0xFFD9DDD6")
    kx, ky, kw, kh = pad_rect(KICK)
    face = app.editor_pixel(img, kx + kw // 2, ky + kh // 2 + 8)
    check(near(face, blend(INST_COLOUR[KICK], 0.18), 3), "the KICK pad's face is its colour, lightened (%06X)" % face)
    check(near(app.editor_pixel(img, *inside(LAYOUT["clickButton"])), 0xEEF0EC, 0),
          "the Click button shows off, as saved")
    rec = Recording(env, os.path.join(work, "restart.wav"))
    jack.sleep(0.3)
    app.click(480, 40)
    app.key("space")
    jack.sleep(2.0)
    if keep_png:
        run(["xdotool", "mousemove", "--window", app.window, "480", "40"], env)  # off the title bar's buttons
        time.sleep(0.1)
        app.screenshot().save_png(keep_png)
        log("screenshot kept at " + keep_png)
    jack.sleep(LOOP_SECONDS + 0.3)
    app.key("space")
    jack.sleep(0.8)
    rec.stop()
    parts = regions(rec.left, int(0.95 * RATE))
    if check(len(parts) == 1, "Play starts the restored loop"):
        start = parts[0][0]
        replay = rec.left[start:start + period]
        check(len(replay) == period and all(abs(b - a * volume) <= 2 for a, b in zip(p2, replay)),
              "the restored loop plays as before, at the restored volume")

    # --- State files through the Options menu ---
    log("Save current state..., Load a saved state...")
    state_file = os.path.join(work, "my loop.state")
    app.menu("Save current state...")
    app.choose_file("Save current state", state_file)
    wait_for("the state file", lambda: os.path.exists(state_file), 5)
    with open(state_file, "rb") as f:
        file_state, file_volume = parse_state_blob(f.read())
    check(file_state["events"] == LOOP_EVENTS and file_volume == volume,
          "the saved state file holds the loop and the volume")

    app.press(*centre(LAYOUT["clearButton"]), 0.9)          # hold to clear
    vx, vy, vw, vh = LAYOUT["volumeSlider"]
    app.click(vx + vw - 10, vy + vh // 2)
    time.sleep(0.4)
    check_grid(app, set(), "after holding Clear")

    app.menu("Load a saved state...")
    app.choose_file("Load a saved state", state_file)
    time.sleep(0.6)
    check_grid(app, set((i, t // 24) for t, i in LOOP_EVENTS), "after loading the state file")

    log("an unreadable and a foreign state file")
    app.menu("Load a saved state...")
    # A file the wrapper cannot read whole: the system reports its size as 0
    # but it has content (a mode-000 file would still be readable for root).
    app.choose_file("Load a saved state", "/proc/self/status")
    box = wait_for("the error message box", lambda: find_windows(env, "^Error whilst loading$"), 5)
    check(bool(box), "a state file that cannot be read brings the 'Error whilst loading' box")
    run(["xdotool", "windowfocus", "--sync", box[0], "key", "Return"], env)
    wait_for("the message box to close", lambda: not find_windows(env, "^Error whilst loading$"), 5)
    foreign = os.path.join(work, "foreign.state")
    with open(foreign, "wb") as f:
        f.write(b"RIFF\x24\x00\x00\x00WAVEfmt " + bytes(range(256)))
    app.menu("Load a saved state...")
    app.choose_file("Load a saved state", foreign)
    time.sleep(1.0)
    check(not find_windows(env, "^Error whilst"), "a foreign file is ignored without a message")
    check_grid(app, set((i, t // 24) for t, i in LOOP_EVENTS),
               "after the unreadable and the foreign file")
    app.close()
    state, vol = saved_state(home)
    check(state["events"] == LOOP_EVENTS and vol == volume,
          "the loaded state (loop and volume) is what the settings file keeps at closing")

    # --- The loop's files through the title's menu ---
    log("the title's menu: export as MIDI and audio files, import a MIDI file")
    app = App(binary, env, os.path.join(work, "app-files.log"), jack=jack)
    midi_out = os.path.join(work, "exported loop.mid")
    app.title_menu("Export loop as MIDI file...")
    app.choose_file("Export loop as MIDI file", midi_out)
    wait_for("the exported MIDI file", lambda: os.path.exists(midi_out), 5)
    with open(midi_out, "rb") as f:
        fmt, division, events = read_midi(f.read())
    ons = [(t, ch, note, vel) for t, kind, (ch, note), vel in (e for e in events if e[1] == "on")]
    expected_ons = sorted((t, 10, GM_NOTE[i], 105 if (i, t // 24) == LIVE_STEP else 127) for t, i in LOOP_EVENTS)
    check((fmt, division) == (0, 96) and sorted(ons) == expected_ons,
          "the exported MIDI file holds the loop's hits on channel 10 at their ticks: %s" % ons)
    check((0, "tempo", 600000, 0) in events and events[-1] == (768, "end", 0, 0),
          "the exported MIDI file has the tempo at its start and ends after two bars")

    wav_out = os.path.join(work, "exported loop.wav")
    app.title_menu("Export loop as audio file...")
    dialog = wait_for("the audio export's dialog", lambda: find_windows(env, "^Export loop as audio file$"), 10)[0]
    time.sleep(0.3)
    run(["xdotool", "windowfocus", "--sync", dialog, "key", "Return"], env)   # the defaults
    app.choose_file("Save audio file", wav_out)
    wait_for("the rendered WAV file", lambda: os.path.exists(wav_out) and not find_windows(env, "^Rendering the loop"), 30)
    with wave.open(wav_out) as w:
        fmt = (w.getnchannels(), w.getsampwidth(), w.getframerate())
        raw = w.readframes(w.getnframes())
    check(fmt == (2, 3, RATE), "the audio file is stereo 24-bit at the session's 48 kHz (%s)" % (fmt,))
    frames = [int.from_bytes(raw[i:i + 3], "little", signed=True) for i in range(0, len(raw), 3)]
    rendered_left, rendered_right = frames[0::2], frames[1::2]
    check(rendered_left == rendered_right, "both channels of the audio file are the same")
    first = next((i for i, v in enumerate(rendered_left) if v), 0)
    # The loop rings out after its last hit (a snare on step 24, 3.6 s in):
    # one pass and the snare's tail, not the whole second bar.
    length = (len(rendered_left) - first) / RATE
    check(3.6 < length < 4.0, "the audio file ends when the loop's last hit has rung out (%.2f s)" % length)
    # What the app played in its second pass (at full volume, 16 bits), at
    # the volume of now: the same samples, give or take the 16-bit steps. The
    # passes are lined up on their first sound, to the sample.
    def worst_at(shift):
        n = min(len(p2), len(rendered_left) - first - shift) - 8
        return max(abs(rendered_left[first + shift + k] / 256.0 - p2[k] * volume) for k in range(8, n))
    worst = min(worst_at(shift) for shift in range(-2, 3))
    check(worst <= 2.5, "the audio file holds what the app plays (worst sample off by %.1f of 32768)" % worst)

    # A groove from elsewhere: format 1, 480 ticks per quarter note, 120 BPM,
    # the drums on channel 10 and a clap on channel 1.
    groove = [(0, KICK), (192, SNARE), (288, CLAP), (384, KICK), (576, SNARE)]
    midi_in = os.path.join(work, "groove from elsewhere.mid")
    with open(midi_in, "wb") as f:
        f.write(midi_file(480, [
            [(0, [0xFF, 0x51, 3, 0x07, 0xA1, 0x20])],
            [(t * 5, [0x99, GM_NOTE[i], 100]) for t, i in groove if i != CLAP]
            + [(t * 5 + 60, [0x89, GM_NOTE[i], 0]) for t, i in groove if i != CLAP],
            [(t * 5, [0x90, GM_NOTE[i], 90]) for t, i in groove if i == CLAP]]))
    app.title_menu("Import MIDI file...")
    app.choose_file("Import MIDI file", midi_in)
    time.sleep(0.8)
    check_grid(app, set((i, t // 24) for t, i in groove), "after importing a MIDI file")
    check(not find_windows(env, "^Import failed$"), "the import reports no failure")

    app.click(480, 40)
    rec = play_one_pass(app, jack, os.path.join(work, "imported.wav"), 4.0)
    parts = regions(rec.left, int(0.95 * RATE))
    if check(len(parts) >= 1, "Play starts the imported loop"):
        start = parts[0][0]
        period_120 = 4 * RATE
        found = [f - start for f in onsets(rec.left, start - RATE // 50, start + period_120 - RATE // 50)]
        check(near_list(found, [t * period_120 // 768 for t, _i in groove], 48),
              "the imported loop plays at 120 BPM with its hits on their ticks (sounds at %s)" % seconds(found))

    # --- The Sound face: the kick muted, the snare panned hard left ---
    log("the Sound face: the kick muted and the snare's pan knob dragged to the left")
    app.click(*centre(LAYOUT["soundTab"]))
    time.sleep(0.3)
    app.click(*centre(LAYOUT["muteButtons"][KICK]))
    px, py = centre(LAYOUT["panKnobs"][SNARE])
    app.drag(px, py, 0, 260)                 # far past the knob's whole travel down
    time.sleep(0.5)
    rec = play_one_pass(app, jack, os.path.join(work, "kit.wav"), 4.0)
    parts = regions(rec.left, int(0.95 * RATE))
    if check(len(parts) >= 1, "Play starts the loop on the Sound face"):
        start = parts[0][0]
        period_120 = 4 * RATE
        def heard(x):
            return [f - start for f in onsets(x, start - RATE // 50, start + period_120 - RATE // 50)]
        # The first sound is now the first hit that is not the kick's.
        first = min(t for t, i in groove if i != KICK)
        unmuted = [(t - first) * period_120 // 768 for t, i in groove if i != KICK]
        check(near_list(heard(rec.left), unmuted, 48),
              "with the kick muted the loop plays the rest on their ticks (left: %s)" % seconds(heard(rec.left)))
        claps = [(t - first) * period_120 // 768 for t, i in groove if i == CLAP]
        check(near_list(heard(rec.right), claps, 48),
              "with the snare panned hard left, the right channel has the clap alone (right: %s)"
              % seconds(heard(rec.right)))

    # Swing: a closed hat on the second sixteenth, the swing dragged to 75 %.
    # The hat then plays at tick 36 instead of 24, and the clap (on an eighth)
    # stays where it was: on the right channel, where the snare is not, the
    # two are 252 ticks apart instead of 264.
    log("swing: the off-beat sixteenth moves, the eighths stay")
    app.click(*centre(cell_rect(row_of(CL_HAT), 1)))
    sx, sy = centre(LAYOUT["swingControl"])
    app.drag(sx, sy, 0, -120)                  # a quarter percent a pixel: past 75 %, held there
    jack.sleep(0.5)
    rec = play_one_pass(app, jack, os.path.join(work, "swing.wav"), 4.0)
    right = rec.right
    parts = regions(right, int(0.95 * RATE))
    if check(len(parts) >= 1, "Play starts the swung loop"):
        found = onsets(right, parts[0][0] - RATE // 50, parts[0][0] + 4 * RATE - RATE // 50)
        gap = (found[1] - found[0]) if len(found) >= 2 else 0
        check(len(found) == 2 and abs(gap - 252 * 4 * RATE // 768) <= 48,
              "with swing at 75 %% the hat plays at tick 36, the clap on its tick (%s apart)" % seconds([gap]))

    # The Song face: pattern 2 holds a ride on its first step; chosen while
    # pattern 1 plays, it takes over at pattern 1's end, on the bar.
    log("the Song face: a pattern queued while the loop plays takes over on the bar")
    app.click(*centre(LAYOUT["songTab"]))
    time.sleep(0.3)
    app.click(*centre(LAYOUT["patternPads"][1]))      # stopped: at once
    time.sleep(0.3)
    app.click(*centre(cell_rect(row_of(RIDE), 0)))
    time.sleep(0.3)
    app.click(*centre(LAYOUT["patternPads"][0]))
    time.sleep(0.3)
    rec = Recording(env, os.path.join(work, "queued.wav"))
    jack.sleep(0.3)
    app.key("space")
    jack.sleep(1.2)
    app.click(*centre(LAYOUT["patternPads"][1]))      # playing: queued
    jack.sleep(2 * 4.0 + 0.8)
    app.key("space")
    jack.sleep(0.8)
    right = rec.stop().right
    found = onsets(right, 0, len(right))
    period_120 = 4 * RATE
    if check(len(found) >= 3, "the queued switch plays something (sounds at %s)" % seconds(found)):
        # Pattern 1's first sound on the right is the swung hat on tick 36.
        start = found[0] - 36 * period_120 // 768
        after = [f - start - period_120 for f in found if f >= start + period_120 - RATE // 50]
        check(near_list(after, [0, period_120], 48),
              "from pattern 1's end on, pattern 2 plays its ride on each bar and nothing of pattern 1 (%s after the seam)"
              % seconds(after))
    app.click(*centre(LAYOUT["patternPads"][0]))
    time.sleep(0.3)
    app.click(*centre(LAYOUT["padsTab"]))
    time.sleep(0.3)
    app.close()
    params = saved_params(home)
    check(params.get("swing") == 75.0, "the settings file keeps the swing (%s)" % params.get("swing"))
    check(params.get("kick_mute") == 1.0 and params.get("snare_pan") == -1.0,
          "the settings file keeps the kick muted and the snare hard left (%s, %s)"
          % (params.get("kick_mute"), params.get("snare_pan")))
    state, vol = saved_state(home)
    check(state is not None and state["events"] == sorted(groove + [(24, CL_HAT)]) and state["tempo"] == 120
          and (state["metronome"], state["quantize"]) == (0, 1) and vol == volume,
          "the settings file keeps the imported loop and its tempo, with the loop's options and volume as they were")

    log("Reset to default state")
    app = App(binary, env, os.path.join(work, "app3.log"), jack=jack)
    app.menu("Reset to default state")
    time.sleep(1.0)
    check_grid(app, set(), "after Reset to default state")
    img = app.screenshot()
    check(not near(app.editor_pixel(img, *inside(LAYOUT["clickButton"])), 0xEEF0EC, 0),
          "Reset to default state switches the metronome back on")
    app.close()
    state, vol = saved_state(home)
    check(state is not None and state["events"] == [] and vol == 1.0,
          "after a reset the settings file keeps an empty loop at volume 1.0")
    params = saved_params(home)
    check(params.get("kick_mute") == 0.0 and params.get("snare_pan") == 0.0,
          "after a reset the kit is the default kit again")
    app = App(binary, env, os.path.join(work, "app4.log"), jack=jack)
    check_grid(app, set(), "after a reset and a restart")
    app.close()
    state, vol = saved_state(home)
    check(state is not None and state["events"] == [], "the empty loop survives the restart")

    # --- Without any audio device ---
    log("no audio device: JACK selected in the settings, but no JACK server")
    jack.stop()
    home2 = os.path.join(work, "home-no-device")
    jack_settings(home2)
    env2 = env_for(home2)
    apps = [App(binary, env2, os.path.join(work, "nodev%d.log" % n), expect_ports=False) for n in (1, 2)]
    time.sleep(3.0)
    check(all(a.alive() for a in apps), "two instances start and keep running without an audio device")
    img = apps[0].screenshot()
    check(near(apps[0].editor_pixel(img, 2, 2), DESK, 0) and near(apps[0].editor_pixel(img, 14, 320), CASING, 0),
          "the editor shows without an audio device")
    apps[0].key("a", "space", "r", "r", "space")
    apps[0].click(*centre(pad_rect(SNARE)))
    apps[0].menu("Audio/MIDI Settings...")
    dialog = wait_for("the settings dialog", lambda: find_windows(env2, "^Audio/MIDI Settings$"), 5)
    check(bool(dialog), "Options > Audio/MIDI Settings... opens the device dialog")
    Image.grab(env2, dialog[0]).save_png(os.path.join(work, "no-device-settings.png"))
    run(["xdotool", "windowfocus", "--sync", dialog[0], "key", "Escape"], env2)
    wait_for("the settings dialog to close", lambda: not find_windows(env2, "^Audio/MIDI Settings$"), 5)
    check(all(a.alive() for a in apps), "keys, a pad and the dialog do not upset the app without audio")
    for a in apps:
        rc = a.close()
        check(rc == 0, "an instance without audio closes normally (exit code %s)" % rc)
    state, vol = saved_state(home2)
    check(vol == 1.0, "the settings file is written without an audio device")

    # --- A corrupt settings file ---
    log("a corrupt settings file")
    home3 = os.path.join(work, "home-corrupt")
    env3 = env_for(home3)
    os.makedirs(os.path.join(home3, ".config"))
    corrupt = b"<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"filterState\" val=\"12.zz\x00\xff<<"
    with open(os.path.join(home3, ".config", SETTINGS_NAME), "wb") as f:
        f.write(corrupt)
    app = App(binary, env3, os.path.join(work, "corrupt.log"), expect_ports=False)
    box = wait_for("the message about the unreadable settings", lambda: find_windows(env3, "^Settings could not be read$"), 10)
    check(len(box) == 1, "a settings file that cannot be read is reported, once")
    run(["xdotool", "windowfocus", "--sync", box[0], "key", "Return"], env3)
    wait_for("the message box to close", lambda: not find_windows(env3, "^Settings could not be read$"), 5)
    time.sleep(0.3)
    check_grid(app, set(), "with a corrupt settings file")
    img = app.screenshot()
    check(app.alive() and near(app.editor_pixel(img, 2, 2), DESK, 0), "the app starts despite a corrupt settings file")
    rc = app.close()
    check(rc == 0, "the app closes normally after starting with a corrupt settings file")
    state, vol = saved_state(home3)
    check(vol == 1.0 and (state is None or state["events"] == []),
          "after a corrupt settings file the app saves a new one with the default state")
    kept = os.path.join(home3, ".config", SETTINGS_NAME + ".unreadable")
    check(os.path.isfile(kept) and open(kept, "rb").read() == corrupt,
          "the unreadable settings file is kept beside the new one, as it was")
    return 0


if __name__ == "__main__":
    code = 1
    try:
        code = main()
    except Fatal as e:
        check(False, str(e))
    finally:
        procs.stop_all()
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    sys.exit(code)

#!/usr/bin/env python3
"""End-to-end test of the desktop app's life around the music: saving and
the audio device.

With the same tools as app_e2e.py (a private X server and JACK server,
xdotool, jack_capture), it checks that
  - an edit survives the app being killed two seconds later, and being ended
    at once by SIGTERM, SIGINT or SIGHUP;
  - an idle app, and one whose pad key is held, leaves its settings file
    alone, and dragging the volume writes it once, after the drag;
  - when the JACK server stops, the app lives on and says that nothing
    sounds; what is pressed meanwhile takes effect in order once the server
    is back, and the app reopens its ports by itself within seconds;
  - what is pressed while no audio runs is saved when the app is ended;
  - with a settings folder that cannot be written, the app plays and says so
    once;
  - on a full disk, "Save current state..." says "Error whilst saving" and
    neither the state file nor the settings file is cut short.

usage: app_lifecycle_e2e.py APP WORKDIR --layout EDITOR_LAYOUT_JSON

Every process the test starts is ended by its own process id; the JACK
servers with SIGTERM, waited for.
"""

import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_e2e as e2e  # noqa: E402
from app_e2e import (APP_NAME, LAYOUT, SETTINGS_NAME, App, Fatal, Jack, Recording,  # noqa: E402
                     cell_rect, centre, check, check_grid, find_windows, jack_settings, load_layout, log,
                     procs, red_pixels, row_of, run, saved_state, wait_for)

KICK, SNARE, CL_HAT, TOM_1, CLAP, RIDE = 0, 1, 2, 4, 7, 9
BUTTON_OFF, INK = 0xEEF0EC, 0x1D2022
NOT_SAVED_TITLE = "Your loop is not being saved"


def settings_path(home):
    return os.path.join(home, ".config", SETTINGS_NAME)


def events_of(home):
    state, _volume = saved_state(home)
    return set((i, t // 24) for t, i in state["events"]) if state else set()


def play_button_face(app, img):
    x, y, _w, h = LAYOUT["playButton"]
    return app.editor_pixel(img, x + 4, y + h // 2)


def click_cell(app, inst, step):
    app.click(*centre(cell_rect(row_of(inst), step)))


def app_ports_gone(jack):
    return not any(p.startswith(APP_NAME + ":") for p in jack.ports())


class FileWatch:
    """Notes every time the file is replaced or rewritten, by polling its inode and mtime."""

    def __init__(self, path):
        self.path, self.changes, self.running = path, [], True
        self.last = self._stat()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _stat(self):
        try:
            st = os.stat(self.path)
            return (st.st_ino, st.st_mtime_ns, st.st_size)
        except FileNotFoundError:
            return None

    def _run(self):
        while self.running:
            now = self._stat()
            if now != self.last:
                self.changes.append(time.monotonic())
                self.last = now
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.changes


def key_heard(rec, pressed_after):
    """Sounds that start after the given second of the recording: the steps
    switched on before may still ring at its start."""
    return e2e.onsets(rec.left, int(pressed_after * e2e.RATE), len(rec.left))


# ---------------------------------------------------------------------------
# Settings folder that not even root may write to

def make_unwritable(folder):
    """Returns how to undo it, or None when this machine cannot do it."""
    if os.geteuid() != 0:
        os.chmod(folder, 0o555)
        return lambda: os.chmod(folder, 0o755)
    # Root writes through file modes; an immutable folder stops it too.
    r = subprocess.run(["chattr", "+i", folder], capture_output=True, text=True)
    if r.returncode != 0:
        log("chattr +i failed (%s)" % r.stderr.strip())
        return None
    return lambda: subprocess.run(["chattr", "-i", folder], capture_output=True)


def is_writable(folder):
    probe = os.path.join(folder, ".probe")
    try:
        with open(probe, "w"):
            pass
        os.remove(probe)
        return True
    except OSError:
        return False


def undo_immutable(work):
    """A test that ended halfway may have left an immutable folder behind."""
    if os.path.isdir(work) and os.geteuid() == 0:
        subprocess.run(["chattr", "-R", "-i", work], capture_output=True)


# ---------------------------------------------------------------------------

def main():
    args = sys.argv[1:]
    if len(args) != 4 or args[2] != "--layout":
        print(__doc__)
        return 2
    binary, work = args[0], os.path.abspath(args[1])
    load_layout(args[3])
    if not os.access(binary, os.X_OK):
        raise Fatal("no app at " + binary)
    undo_immutable(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    signal.signal(signal.SIGTERM, e2e._on_signal)
    signal.signal(signal.SIGINT, e2e._on_signal)

    _xvfb, display = e2e.start_xvfb(work)
    server = "rombel-life-%d" % os.getpid()
    base_env = {k: v for k, v in os.environ.items() if not k.startswith(("JACK_", "WAYLAND_", "XDG_"))}
    base_env.update(DISPLAY=display, JACK_DEFAULT_SERVER=server, JACK_NO_START_SERVER="1")

    def env_for(home):
        return dict(base_env, HOME=home)

    home = os.path.join(work, "home")
    jack_settings(home)
    env = env_for(home)
    jack = Jack(work, env, sync=False)

    # --- Every way of ending keeps the last edit ---
    ends = [((KICK, 0), signal.SIGKILL, "killed two seconds after the edit"),
            ((SNARE, 4), signal.SIGTERM, "SIGTERM at once after the edit"),
            ((CLAP, 8), signal.SIGINT, "SIGINT at once after the edit"),
            ((CL_HAT, 12), signal.SIGHUP, "SIGHUP at once after the edit")]
    edits = set()
    app = App(binary, env, os.path.join(work, "app0.log"), jack=jack)
    for n, ((inst, step), sig, how) in enumerate(ends, 1):
        log("an edit, then " + how)
        click_cell(app, inst, step)
        edits.add((inst, step))
        if sig == signal.SIGKILL:
            time.sleep(2.0)
        app.proc.send_signal(sig)
        try:
            rc = app.proc.wait(20)
        except subprocess.TimeoutExpired:
            raise Fatal("the app did not end after " + how)
        if sig == signal.SIGKILL:
            wait_for("the killed app's ports to go", lambda: app_ports_gone(jack), 15)
        else:
            check(rc == 0, "%s the app ends normally (exit code %s)" % (how, rc))
        check(events_of(home) == edits, "%s: the settings file holds every edit (%s)" % (how, sorted(events_of(home))))
        app = App(binary, env, os.path.join(work, "app%d.log" % n), jack=jack)
        check_grid(app, edits, "on the start after the app was " + how)

    # --- Quiet while nothing changes ---
    log("an idle app and a held pad key leave the settings file alone")
    watch = FileWatch(settings_path(home))
    time.sleep(2.0)
    run(["xdotool", "keydown", "a", "sleep", "2", "keyup", "a"], env)
    time.sleep(4.0)
    changes = watch.stop()
    check(not changes, "nothing writes the settings file while the app idles or a pad key is held (%d writes)"
          % len(changes))

    log("dragging the volume")
    inode_before = os.stat(settings_path(home)).st_ino
    watch = FileWatch(settings_path(home))
    vx, vy, vw, vh = LAYOUT["volumeSlider"]
    app.focus()
    # From near the top of the range down to about a fifth of it, in small moves.
    start, end = vx + vw - 10, vx + 30
    run(["xdotool", "mousemove", "--window", app.window, str(start + app.ox), str(vy + vh // 2 + app.oy),
         "mousedown", "1"], env)
    pressed = time.monotonic()
    for i in range(1, 21):
        run(["xdotool", "mousemove", "--window", app.window,
             str(start + (end - start) * i // 20 + app.ox), str(vy + vh // 2 + app.oy)], env)
        time.sleep(0.08)
    run(["xdotool", "mouseup", "1"], env)
    released = time.monotonic()
    time.sleep(3.5)
    changes = watch.stop()
    # A drag that a loaded machine stretches past five seconds gets a save in
    # between, so that a long run of changes is never all lost.
    during = [t for t in changes if pressed <= t <= released and t - pressed < 4.5]
    after = [t - released for t in changes if t > released]
    check(not during, "no write while the volume is dragged (%d writes in %.1f s)" % (len(during), released - pressed))
    check(len(after) == 1 and after[0] < 2.5,
          "one write shortly after the drag (%s)" % ", ".join("%.2f s" % t for t in after))
    _state, volume = saved_state(home)
    check(volume is not None and volume < 0.6, "the dragged volume is what was saved (%s)" % volume)
    check(os.stat(settings_path(home)).st_ino != inode_before,
          "the file is replaced whole by a new one, never rewritten in place")

    # --- The audio device goes and comes back ---
    log("the JACK server stops while the loop plays")
    app.key("space")
    time.sleep(1.0)
    img = app.screenshot()
    check(e2e.near(play_button_face(app, img), INK, 2) and red_pixels(app, img, LAYOUT["status"]) == 0,
          "the loop plays, and the status line is as always")
    jack.stop()
    time.sleep(2.0)
    check(app.alive(), "the app lives on when its JACK server stops")
    img = app.screenshot()
    check(red_pixels(app, img, LAYOUT["status"]) > 30, "the window says that no sound plays, in red")
    check(e2e.near(play_button_face(app, img), BUTTON_OFF, 2), "the loop is not shown playing without audio")
    img.save_png(os.path.join(work, "no-audio.png"))

    # Meanwhile: stop, a step on, hold Clear, another step on. Only in this
    # order does the loop end up holding the last step alone.
    app.key("space")
    click_cell(app, TOM_1, 16)
    app.press(*centre(LAYOUT["clearButton"]), 0.9)
    click_cell(app, RIDE, 20)
    time.sleep(0.3)

    log("the JACK server starts again")
    jack = Jack(work, env, sync=False)
    started = time.monotonic()
    wait_for("the app's ports to come back", lambda: APP_NAME + ":out_1" in jack.ports(), 20)
    back = time.monotonic() - started
    check(back < 8.0, "the app reopens its JACK ports by itself within a few seconds (%.1f s)" % back)
    connections = run(["jack_lsp", "-c", APP_NAME + ":out_1"], env)
    check("system:playback_1" in connections, "and connects them to the system's outputs again")
    time.sleep(1.0)
    img = app.screenshot()
    check(red_pixels(app, img, LAYOUT["status"]) == 0, "the line goes when audio runs again")
    check_grid(app, {(RIDE, 20)}, "after the audio came back: what was pressed meanwhile, in order", img)
    check(e2e.near(play_button_face(app, img), BUTTON_OFF, 2), "the loop stopped, as pressed meanwhile")
    rec = Recording(env, os.path.join(work, "back.wav"))
    time.sleep(0.8)
    app.key("a")
    time.sleep(1.2)
    rec.stop()
    sounds = key_heard(rec, 0.5)
    check(len(sounds) == 1, "a key press is heard after the server came back (%s)" % e2e.seconds(sounds))
    time.sleep(1.5)
    check(events_of(home) == {(RIDE, 20)}, "and the loop is saved as it is now (%s)" % sorted(events_of(home)))
    rc = app.close()
    check(rc == 0, "the app closes normally after its device came back (exit code %s)" % rc)

    # --- Quitting while no audio runs ---
    # No audio block takes what is pressed meanwhile; quitting must.
    quiet_quits = [((KICK, 24), True, "the JACK server stopped while the app ran"),
                   ((SNARE, 28), False, "no JACK server since the app started")]
    edits = events_of(home)
    for n, ((inst, step), had_audio, how) in enumerate(quiet_quits):
        log("an edit while no audio runs, then SIGTERM: " + how)
        app = App(binary, env, os.path.join(work, "quiet-quit%d.log" % n), expect_ports=had_audio, jack=jack)
        if had_audio:
            jack.stop()
            wait_for("the line that no audio runs", lambda: red_pixels(app, app.screenshot(), LAYOUT["status"]) > 30, 10)
        click_cell(app, inst, step)
        edits.add((inst, step))
        time.sleep(0.5)
        app.proc.send_signal(signal.SIGTERM)
        try:
            rc = app.proc.wait(20)
        except subprocess.TimeoutExpired:
            raise Fatal("the app did not end after SIGTERM without audio")
        check(rc == 0, "without audio (%s) SIGTERM ends the app normally (exit code %s)" % (how, rc))
        check(events_of(home) == edits, "without audio (%s) the settings file holds the edit (%s)"
              % (how, sorted(events_of(home))))
    log("the JACK server starts again")
    jack = Jack(work, env, sync=False)
    app = App(binary, env, os.path.join(work, "after-quiet-quits.log"), jack=jack)
    check_grid(app, edits, "on the start after quitting without audio")
    rc = app.close()
    check(rc == 0, "the app closes normally (exit code %s)" % rc)

    # --- A settings folder that cannot be written ---
    log("a settings folder that cannot be written")
    home_ro = os.path.join(work, "home-read-only")
    jack_settings(home_ro)
    env_ro = env_for(home_ro)
    folder = os.path.dirname(settings_path(home_ro))
    with open(settings_path(home_ro), "rb") as f:
        original = f.read()
    undo = make_unwritable(folder)
    if undo is None or is_writable(folder):
        # Not a fault of the app: the test cannot set the scene here.
        log("SKIPPED: this machine offers the test no way to make a folder unwritable")
        if undo is not None:
            undo()
    else:
        try:
            app = App(binary, env_ro, os.path.join(work, "read-only.log"), jack=jack)
            click_cell(app, KICK, 2)
            box = wait_for("the message that the loop is not saved",
                           lambda: find_windows(env_ro, "^%s$" % NOT_SAVED_TITLE), 8)
            check(len(box) == 1, "the app says that it cannot save")
            e2e.Image.grab(env_ro, box[0]).save_png(os.path.join(work, "not-saved.png"))
            run(["xdotool", "windowfocus", "--sync", box[0], "key", "Return"], env_ro)
            wait_for("the message box to close", lambda: not find_windows(env_ro, "^%s$" % NOT_SAVED_TITLE), 5)
            click_cell(app, SNARE, 6)
            time.sleep(2.5)
            check(not find_windows(env_ro, "^%s$" % NOT_SAVED_TITLE), "it says so once, not at every change")
            check_grid(app, {(KICK, 2), (SNARE, 6)}, "with an unwritable settings folder")
            rec = Recording(env_ro, os.path.join(work, "read-only.wav"))
            time.sleep(0.8)
            app.key("a")
            time.sleep(1.2)
            rec.stop()
            check(len(key_heard(rec, 0.5)) == 1, "and plays on")
            rc = app.close()
            check(rc == 0, "it closes normally (exit code %s)" % rc)
            with open(settings_path(home_ro), "rb") as f:
                check(f.read() == original, "the settings file is left as it was")
            check(os.listdir(folder) == [SETTINGS_NAME], "no half-written file is left in the folder (%s)"
                  % os.listdir(folder))
        finally:
            undo()

    # --- A full disk ---
    log("a full disk: Save current state... and the settings file")
    home_full = os.path.join(work, "home-full-disk")
    jack_settings(home_full)
    env_full = env_for(home_full)
    loops = os.path.join(work, "loops")
    os.makedirs(loops)
    state_file = os.path.join(loops, "my loop.state")
    app = App(binary, env_full, os.path.join(work, "full-disk0.log"), jack=jack)
    click_cell(app, KICK, 0)
    app.menu("Save current state...")
    app.choose_file("Save current state", state_file)
    wait_for("the state file", lambda: os.path.exists(state_file), 5)
    rc = app.close()
    check(rc == 0, "the app closes normally (exit code %s)" % rc)
    with open(state_file, "rb") as f:
        old_state = f.read()
    with open(settings_path(home_full), "rb") as f:
        old_settings = f.read()
    config = os.path.dirname(settings_path(home_full))

    # Each file the app writes from now on is larger than the disk has room for.
    app = App(binary, env_full, os.path.join(work, "full-disk1.log"), jack=jack, file_size_limit=64)
    app.menu("Save current state...")
    app.choose_file("Save current state", state_file, overwrite=True)
    box = wait_for("the saving error", lambda: find_windows(env_full, "^Error whilst saving$"), 8)
    check(len(box) == 1, "a state file that does not fit on the disk brings the 'Error whilst saving' box")
    e2e.Image.grab(env_full, box[0]).save_png(os.path.join(work, "error-whilst-saving.png"))
    run(["xdotool", "windowfocus", "--sync", box[0], "key", "Return"], env_full)
    with open(state_file, "rb") as f:
        check(f.read() == old_state, "the state file saved before is left as it was")
    check(os.listdir(loops) == ["my loop.state"], "no half-written file is left beside it (%s)" % os.listdir(loops))
    wait_for("the box to close", lambda: not find_windows(env_full, "^Error whilst saving$"), 5)
    click_cell(app, SNARE, 4)
    box = wait_for("the message that the loop is not saved",
                   lambda: find_windows(env_full, "^%s$" % NOT_SAVED_TITLE), 8)
    check(len(box) == 1, "a settings file that does not fit on the disk is reported")
    app.proc.send_signal(signal.SIGTERM)
    try:
        rc = app.proc.wait(20)
    except subprocess.TimeoutExpired:
        raise Fatal("the app did not end after SIGTERM with a full disk")
    check(rc == 0, "with a full disk SIGTERM ends the app normally (exit code %s)" % rc)
    with open(settings_path(home_full), "rb") as f:
        check(f.read() == old_settings, "the settings file is left as it was last written whole")
    check(os.listdir(config) == [SETTINGS_NAME], "no half-written settings file is left (%s)" % os.listdir(config))

    # --- The test's own JACK server leaves nothing behind ---
    jack.stop()
    with open("/dev/shm/jack-shm-registry", "rb") as f:
        registry = f.read()
    check(server.encode() not in registry, "every JACK server of the test ended cleanly (the shared registry is clean)")
    return 0


if __name__ == "__main__":
    code = 1
    try:
        code = main()
    except Fatal as ex:
        check(False, str(ex))
    finally:
        procs.stop_all()
        if len(sys.argv) > 2:
            undo_immutable(os.path.abspath(sys.argv[2]))
    if e2e.failures:
        print("%d check(s) failed" % len(e2e.failures))
        sys.exit(1)
    sys.exit(code)

"""Times installs through the installer's real window, for scripts/bench.

    window_install.py --runs N --prepare COMMAND --json FILE INSTALLER HOME FOLDER

Run by Debian's /usr/bin/python3 (its pyatspi and Xlib modules) on the X
display in $DISPLAY; it starts a D-Bus session of its own, the accessibility
bus in it and a stand-in for a screen reader: a process that listens to the
events a screen reader listens to, looks at the widget each comes from, as a
screen reader does, and counts them.

Each run starts with COMMAND (through sh), which makes the Humwell folder
that HOME's .Humwell names fresh. It then starts INSTALLER in FOLDER with
that HOME, clicks Install with the X pointer and times, from the click,
until the window of the message that follows is mapped. That moment comes
from X itself (MapNotify on the root window), so that the measuring asks the
installer nothing while it installs. It then answers the message with Return
and waits for the installer to end; a message other than the success leaves
the window open, which fails the run.

One untimed run with GTK's accessibility bridge comes first: the Install
button is found through the accessibility bus, and its place in the window
is reused for the runs without the bridge (NO_AT_BRIDGE=1). Then N rounds,
each with one run with the bridge and one without, the one that goes first
taking turns. FILE gets, as JSON, for "bridge" and "no-bridge", one entry a
run: the seconds, the accessibility events heard from the click to the
message and the installer's peak resident set in KiB (ru_maxrss).
"""

import argparse
import json
import os
import select
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import installer_session as session  # noqa: E402

DEADLINE = 120.0
# What Orca, GNOME's screen reader, listens to, among others.
SCREEN_READER_EVENTS = ("object:property-change", "object:text-changed", "object:value-changed",
                        "object:state-changed", "object:children-changed", "window")


def listen():
    """The screen reader's stand-in: prints the number of events heard so
    far whenever a line comes on stdin."""
    import pyatspi
    from gi.repository import GLib
    heard = [0]

    def on_event(event):
        heard[0] += 1
        try:
            event.source.name  # a screen reader reads what changed
        except Exception:  # the widget went away meanwhile
            pass

    def on_request(source, condition):
        if not sys.stdin.readline():
            pyatspi.Registry.stop()
            return False
        print(heard[0], flush=True)
        return True

    pyatspi.Registry.registerEventListener(on_event, *SCREEN_READER_EVENTS)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_request)
    print("listening", flush=True)
    pyatspi.Registry.start()


class Listener:
    def __init__(self):
        self.process = subprocess.Popen(
            [sys.executable, "-B", "-W", "ignore::DeprecationWarning", __file__, "--listen"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "listening":
            raise RuntimeError("the screen reader's stand-in did not start")

    def heard(self):
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        return int(self.process.stdout.readline())

    def stop(self):
        self.process.stdin.close()
        self.process.wait()


def fake(kind, **fields):
    from Xlib.ext import xtest
    xtest.fake_input(session.x_display(), kind, **fields)
    session.x_display().sync()


class Driver:
    def __init__(self):
        self.install_offset = None  # of the Install button's middle, in its window
        self.listener = Listener()

    def frame_window(self, installer):
        """The installer's main window, once it is mapped."""
        def probe():
            if installer.poll() is not None:
                raise session.GaveUp(f"the installer ended with {installer.returncode}")
            for window in session.x_toplevels(installer.pid):
                if session.x_title(window) == session.TITLE:
                    return window
            return None
        return session.wait_for("the installer's window", probe, DEADLINE)

    def learn_install_button(self, installer, window):
        import pyatspi
        frame = session.wait_for(
            "the installer's window on the accessibility bus",
            lambda: next(iter(session.top_windows(installer.pid, pyatspi.ROLE_FRAME)), None),
            DEADLINE)
        button = session.wait_for(
            "the Install button",
            lambda: next((b for b in session.descendants(frame, pyatspi.ROLE_PUSH_BUTTON,
                                                         "Install")
                          if session.has_state(b, pyatspi.STATE_SHOWING)
                          and session.has_state(b, pyatspi.STATE_SENSITIVE)), None),
            DEADLINE)
        x, y, w, h = session.extents(button)
        wx, wy, _, _ = session.x_geometry(window)
        self.install_offset = (x + w // 2 - wx, y + h // 2 - wy)

    def run(self, bridge, executable, home, cwd):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_CONFIG", "XDG_DATA", "XDG_CACHE"))}
        env.update(HOME=home, LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="C")
        env.pop("NO_AT_BRIDGE", None)
        if not bridge:
            if self.install_offset is None:
                raise RuntimeError("the first run must load the accessibility bridge")
            env["NO_AT_BRIDGE"] = "1"
        installer = subprocess.Popen([executable], cwd=cwd, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = self.frame_window(installer)
            if bridge:
                self.learn_install_button(installer, window)
            else:
                time.sleep(0.5)  # GTK draws the new window first
            heard_before = self.listener.heard()
            seconds, box = self.click_install(installer, window)
            heard = self.listener.heard() - heard_before
            self.answer(box)
            rss = self.wait_exit(installer)
            return seconds, heard, rss
        finally:
            if installer.returncode is None:
                installer.kill()
                installer.wait()

    def click_install(self, installer, window):
        """Clicks Install; the seconds until the next window of the
        installer other than its progress dialog is mapped, and that window."""
        from Xlib import X
        display = session.x_display()
        root = display.screen().root
        window.configure(stack_mode=X.Above)
        wx, wy, _, _ = session.x_geometry(window)
        x, y = wx + self.install_offset[0], wy + self.install_offset[1]
        # From outside the button first, so that GTK sees the pointer arrive.
        fake(X.MotionNotify, x=0, y=0)
        fake(X.MotionNotify, x=x, y=y)
        session.wait_for("the pointer over the Install button",
                         lambda: root.query_pointer().child == window, DEADLINE)
        time.sleep(0.1)
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        display.sync()
        while display.pending_events():
            display.next_event()
        fake(X.ButtonPress, detail=1)
        start = time.monotonic()
        fake(X.ButtonRelease, detail=1)
        try:
            while True:
                while not display.pending_events():
                    left = start + DEADLINE - time.monotonic()
                    if left <= 0 or installer.poll() is not None:
                        raise RuntimeError("no message came after the click on Install")
                    select.select([display.fileno()], [], [], min(left, 0.5))
                    display.pending_events()  # reads what came
                event = display.next_event()
                if event.type != X.MapNotify or event.override:
                    continue
                mapped = time.monotonic()
                shown = event.window
                try:
                    owner = shown.get_full_property(display.intern_atom("_NET_WM_PID"), 0)
                    title = session.x_title(shown) or ""
                except Exception:  # gone meanwhile
                    continue
                if owner is None or owner.value[0] != installer.pid \
                        or title.startswith("Installing "):
                    continue
                return mapped - start, shown
        finally:
            root.change_attributes(event_mask=X.NoEventMask)
            display.sync()

    def answer(self, box):
        """Presses Return in the message box (no window manager gives it the
        keyboard, so the focus is set here)."""
        from Xlib import X, XK
        display = session.x_display()
        time.sleep(0.2)  # GTK makes the box ready for keys once it is mapped
        box.set_input_focus(X.RevertToParent, X.CurrentTime)
        display.sync()
        time.sleep(0.1)
        keycode = display.keysym_to_keycode(XK.string_to_keysym("Return"))
        fake(X.KeyPress, detail=keycode)
        fake(X.KeyRelease, detail=keycode)

    def wait_exit(self, installer):
        """Waits for the installer to end after its success was answered, and
        returns its peak resident set in KiB; a message other than the
        success leaves the window open, which fails here."""
        deadline = time.monotonic() + DEADLINE
        while True:
            pid, status, usage = os.wait4(installer.pid, os.WNOHANG)
            if pid:
                installer.returncode = os.waitstatus_to_exitcode(status)
                if installer.returncode != 0:
                    raise RuntimeError(f"the installer ended with {installer.returncode}")
                return usage.ru_maxrss
            if time.monotonic() > deadline:
                raise RuntimeError("the installer did not end after its message was answered;"
                                   " was it the success?")
            time.sleep(0.02)


def time_runs(runs, prepare, json_file, executable, home, cwd):
    driver = Driver()
    figures = {"bridge": [], "no-bridge": []}
    try:
        plan = [True] + [bridge for i in range(runs)
                         for bridge in ((True, False) if i % 2 == 0 else (False, True))]
        for number, bridge in enumerate(plan):
            subprocess.run(["sh", "-c", prepare], check=True)
            seconds, heard, rss = driver.run(bridge, executable, home, cwd)
            if number:
                figures["bridge" if bridge else "no-bridge"].append(
                    {"seconds": seconds, "events": heard, "max_rss_kib": rss})
    finally:
        driver.listener.stop()
    with open(json_file, "w") as out:
        json.dump(figures, out)
    return 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--listen":
        listen()
        return
    parser = argparse.ArgumentParser(description="Times installs through the installer's window.")
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--prepare", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("installer")
    parser.add_argument("home")
    parser.add_argument("folder")
    args = parser.parse_args()
    # A stop signal ends the session too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    session.in_session(lambda: time_runs(args.runs, args.prepare, args.json, args.installer,
                                         args.home, args.folder))


if __name__ == "__main__":
    main()

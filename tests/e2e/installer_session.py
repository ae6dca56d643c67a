"""Drives the built installer in a real window on the X display in $DISPLAY.

Widgets are found through the accessibility bus (pyatspi) and clicked with
the X pointer (xdotool). There is no window manager on the test display, so
nothing keeps a dialog above its parent: a click first raises the window it
goes to and checks that this window is the one under the pointer.

Everything waits by polling with a deadline; a wait that runs out fails with
what it was waiting for.

`main()` runs the calling module's tests, and `in_session()` any other
driver, inside a D-Bus session of their own with the accessibility bus.
"""

import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

TITLE = "Humwell: Add Ambience"
# How long anything may take to appear before a wait fails. Generous: a slow
# machine must not fail a test, and nothing here measures speed.
DEADLINE = 30.0
POLL = 0.05
AT_SPI_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
_SESSION_MARK = "AMBIENCE_E2E_IN_SESSION"

# Set by main() from the command line.
INSTALLER = None  # the built executable
SAMPLE = None  # the sample ambience package folder

pyatspi = None  # imported once the accessibility bus is up
_x_display = None


# ---------------------------------------------------------------- waiting

class GaveUp(AssertionError):
    """A wait that can no longer succeed, e.g. the installer has ended."""


def wait_for(what, probe, timeout=DEADLINE):
    """Polls `probe` until it returns something true, and returns that.

    Errors from the accessibility bus while a window is coming or going count
    as "not yet"; the last one is reported if the deadline passes.
    """
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except GaveUp:
            raise
        except Exception as error:  # a widget that went away mid-query
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(POLL)


# ------------------------------------------------------------ the session

def _bus_has_owner(name):
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameHasOwner", GLib.Variant("(s)", (name,)),
                          GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack()[0]


def in_session(body):
    """Runs `body()` in a D-Bus session of its own with the accessibility
    bus running, and exits with the code it returns.

    The first call starts this same program again inside `dbus-run-session`,
    with a private runtime folder, and exits with its exit code.
    """
    global pyatspi
    if not os.environ.get("DISPLAY"):
        sys.exit("DISPLAY is not set: run under xvfb-run")
    if os.environ.get(_SESSION_MARK) != "1":
        runtime = tempfile.mkdtemp(prefix="ambience-e2e-runtime-")
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, **{_SESSION_MARK: "1"})
        env.pop("NO_AT_BRIDGE", None)
        try:
            # pyatspi calls parts of libatspi that are marked as deprecated.
            code = subprocess.call(["dbus-run-session", "--", sys.executable, "-B",
                                    "-W", "ignore::DeprecationWarning", *sys.argv], env=env)
        finally:
            shutil.rmtree(runtime, ignore_errors=True)
        sys.exit(code)

    # xvfb-run can start the command before its server takes connections,
    # when it had to try a second display number.
    wait_for(f"the X display {os.environ['DISPLAY']} to take connections", x_display)
    launcher = subprocess.Popen([AT_SPI_BUS_LAUNCHER, "--launch-immediately"],
                                stdout=subprocess.DEVNULL)
    try:
        wait_for("the accessibility bus", lambda: _bus_has_owner("org.a11y.Bus"))
        import pyatspi as loaded
        pyatspi = loaded
        code = body()
    finally:
        if _x_display is not None:
            _x_display.close()
        launcher.terminate()
        launcher.wait()
    sys.exit(code)


def main():
    """Runs the calling module's tests: python3 TEST.py INSTALLER SAMPLE [unittest options]."""
    global INSTALLER, SAMPLE
    if len(sys.argv) < 3:
        sys.exit(f"usage: {sys.argv[0]} INSTALLER SAMPLE_PACKAGE [unittest options]")
    INSTALLER = Path(sys.argv[1]).resolve()
    SAMPLE = Path(sys.argv[2]).resolve()

    def run_tests():
        program = unittest.main(module="__main__", argv=[sys.argv[0], *sys.argv[3:]],
                                exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
    in_session(run_tests)


# ------------------------------------------------------------------ files

def content(data):
    """How a snapshot records a file's bytes: their size and SHA-256."""
    return f"{len(data)} bytes, sha256 {hashlib.sha256(data).hexdigest()}"


def snapshot(root, skip=(), ancestors=()):
    """Every entry below `root`: relative path -> content() of a file, or
    "<dir>", or ("<link>", target) for a symbolic link, never followed.

    Entries whose relative path is in `skip` are left out with all they hold,
    and so are the folders in `ancestors` (what they hold is not).
    """
    root = Path(root)
    tree = {}
    for folder, dirs, files in os.walk(root):
        here = Path(folder)
        for name in sorted(dirs + files):
            path = here / name
            rel = path.relative_to(root).as_posix()
            if rel in skip:
                continue
            if path.is_symlink():
                tree[rel] = ("<link>", os.readlink(path))
            elif path.is_dir():
                if rel not in ancestors:
                    tree[rel] = "<dir>"
            else:
                tree[rel] = content(path.read_bytes())
        dirs[:] = [d for d in dirs if (here / d).relative_to(root).as_posix() not in skip]
    return tree


def make_package(folder):
    """A package folder: a copy of the sample package plus the installer."""
    folder = Path(folder)
    shutil.copytree(SAMPLE, folder, symlinks=True)
    shutil.copy2(INSTALLER, folder / INSTALLER.name)
    return folder / INSTALLER.name


def make_humwell(folder, descriptor=b"", parts=("Humwell.exe", "data/descriptor.lst",
                                                  "images", "audio")):
    """A Humwell folder with the given parts (files hold a placeholder)."""
    folder = Path(folder)
    folder.mkdir(parents=True)
    for part in parts:
        path = folder / part
        path.parent.mkdir(parents=True, exist_ok=True)
        if part == "data/descriptor.lst":
            path.write_bytes(descriptor)
        elif "." in path.name:
            path.write_bytes(b"placeholder\n")
        else:
            path.mkdir()
    return folder


def make_home(folder, install_dir):
    """A home folder whose Humwell configuration names `install_dir`."""
    folder = Path(folder)
    folder.mkdir(parents=True)
    if install_dir is not None:
        (folder / ".Humwell").write_text(f"[General]\nInstallDir={install_dir}\n")
    return folder


# ----------------------------------------------------------------- X side

def x_display():
    global _x_display
    if _x_display is None:
        from Xlib import display
        _x_display = display.Display()
    return _x_display


def screen_size():
    screen = x_display().screen()
    return screen.width_in_pixels, screen.height_in_pixels


def _x_property(window, name):
    d = x_display()
    prop = window.get_full_property(d.intern_atom(name), 0)
    return None if prop is None else prop.value


def x_toplevels(pid):
    """The mapped top-level X windows of process `pid`."""
    from Xlib import X
    found = []
    for window in x_display().screen().root.query_tree().children:
        try:
            if window.get_attributes().map_state != X.IsViewable:
                continue
            owner = _x_property(window, "_NET_WM_PID")
        except Exception:  # gone meanwhile
            continue
        if owner is not None and len(owner) and owner[0] == pid:
            found.append(window)
    return found


def x_geometry(window):
    """(x, y, width, height) of a top-level window on the screen."""
    g = window.get_geometry()
    return g.x, g.y, g.width, g.height


def x_title(window):
    value = _x_property(window, "_NET_WM_NAME")
    if value is None:
        value = _x_property(window, "WM_NAME")
    if isinstance(value, bytes):
        value = value.decode("utf-8", "replace")
    return value


def motif_hints(window):
    """_MOTIF_WM_HINTS as (flags, functions, decorations), or None."""
    value = _x_property(window, "_MOTIF_WM_HINTS")
    return None if value is None else tuple(value[:3])


def wm_protocols(window):
    """The names of the window manager protocols the window takes part in."""
    d = x_display()
    return {d.get_atom_name(atom) for atom in window.get_wm_protocols()}


def x_window_of(pid, window_acc):
    """The X window of the accessible top-level `window_acc`: the one of the
    same process with the same place and size (message boxes leave their X
    title empty), else the one with the same title that holds its middle."""
    def probe():
        x, y, w, h = extents(window_acc)
        windows = x_toplevels(pid)
        same_place = [window for window in windows if x_geometry(window) == (x, y, w, h)]
        if len(same_place) == 1:
            return same_place[0]
        for window in windows:
            wx, wy, ww, wh = x_geometry(window)
            if x_title(window) == window_acc.name and wx <= x + w // 2 < wx + ww \
                    and wy <= y + h // 2 < wy + wh:
                return window
        return None
    return wait_for(f"the X window of '{window_acc.name}'", probe)


def raise_window(window):
    subprocess.run(["xdotool", "windowraise", str(window.id)], check=True)


def send_close_request(window):
    """What a window manager sends when the user closes the window."""
    from Xlib import X
    from Xlib.protocol import event
    d = x_display()
    message = event.ClientMessage(
        window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
        data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    d.flush()


def screenshot(window, path):
    subprocess.run(["import", "-window", str(window.id), str(path)], check=True)


# ------------------------------------------------------- accessible side

def extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def has_state(acc, state):
    return acc.getState().contains(state)


def descendants(acc, role, name=None):
    def matches(node):
        return node is not None and node.getRole() == role and (name is None or node.name == name)
    return pyatspi.findAllDescendants(acc, matches)


def text_of(acc):
    text = acc.queryText()
    return text.getText(0, text.characterCount)


def labels_of(window_acc):
    return [label.name for label in descendants(window_acc, pyatspi.ROLE_LABEL)]


def top_windows(pid, role=None):
    """The showing top-level accessibles of process `pid`."""
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.childCount):
            window = app.getChildAtIndex(j)
            if window is not None and has_state(window, pyatspi.STATE_SHOWING) \
                    and (role is None or window.getRole() == role):
                found.append(window)
    return found


def toplevel_of(acc):
    node = acc
    while node.parent is not None and node.parent.getRole() != pyatspi.ROLE_APPLICATION:
        node = node.parent
    return node


def click(pid, acc):
    """Clicks the middle of `acc` with the X pointer, as a user would."""
    what = f"{acc.getRoleName()} '{acc.name}'"
    wait_for(f"{what} to be showing and enabled",
             lambda: has_state(acc, pyatspi.STATE_SHOWING)
             and has_state(acc, pyatspi.STATE_SENSITIVE))
    window = x_window_of(pid, toplevel_of(acc))
    raise_window(window)
    x, y, w, h = extents(acc)
    cx, cy = x + w // 2, y + h // 2
    # Leave the spot first, so that GTK sees the pointer arrive.
    subprocess.run(["xdotool", "mousemove", "0", "0", "mousemove", str(cx), str(cy)], check=True)
    root = x_display().screen().root

    def pointer_on_window():
        pointer = root.query_pointer()
        return (pointer.root_x, pointer.root_y) == (cx, cy) and pointer.child == window
    wait_for(f"the pointer over {what}, with its window on top", pointer_on_window)
    subprocess.run(["xdotool", "click", "1"], check=True)


# ---------------------------------------------------------- the installer

def _child_running(parent, executable):
    """The pid of the child of `parent` that runs `executable`, or None.

    A wrapper may start short-lived children of its own first (strace tries
    out the kernel's tracing features in a few), so the first child is not
    necessarily the installer."""
    children = Path(f"/proc/{parent}/task/{parent}/children").read_text().split()
    for child in map(int, children):
        try:
            if Path(f"/proc/{child}/exe").resolve() == Path(executable).resolve():
                return child
        except OSError:  # ended meanwhile
            continue
    return None


class Installer:
    """One run of the installer executable, with its own home folder."""

    def __init__(self, executable, home, args=(), cwd=None, log=None, wrapper=()):
        """`wrapper` is a command that starts the installer as a child
        and ends with its exit code (strace, say)."""
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_CONFIG", "XDG_DATA", "XDG_CACHE"))}
        env.update(HOME=str(home), LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="C")
        env.pop("NO_AT_BRIDGE", None)
        self._log = open(log, "wb") if log else subprocess.DEVNULL
        self.process = subprocess.Popen([*wrapper, str(executable), *args], cwd=cwd, env=env,
                                        stdout=self._log, stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        if wrapper:
            self.pid = wait_for("the installer to start under " + wrapper[0],
                                lambda: _child_running(self.pid, executable))

    def window(self, role, name=None, containing=None):
        """Waits for a showing top-level window of the installer."""
        what = f"a {pyatspi.Role(role)} window" + (f" '{name}'" if name else "")

        def probe():
            self._check_running(what)
            for window in top_windows(self.pid, role):
                if name is not None and window.name != name:
                    continue
                if containing is not None and not any(containing in label
                                                      for label in labels_of(window)):
                    continue
                return window
            return None
        return wait_for(what, probe)

    def frame(self):
        return self.window(pyatspi.ROLE_FRAME, TITLE)

    def widget(self, window, role, name=None):
        found = wait_for(f"{pyatspi.Role(role)} '{name}' in '{window.name}'",
                         lambda: descendants(window, role, name))
        return found[0]

    def click(self, acc):
        click(self.pid, acc)

    def answer_message(self, containing, button="OK"):
        """Waits for a message box saying `containing` (any box for None),
        clicks `button`; returns every label of the box."""
        box = self.window(pyatspi.ROLE_ALERT, containing=containing)
        labels = labels_of(box)
        self.click(self.widget(box, pyatspi.ROLE_PUSH_BUTTON, button))
        wait_for("the message box to go away",
                 lambda: not any(has_state(w, pyatspi.STATE_SHOWING)
                                 for w in top_windows(self.pid, pyatspi.ROLE_ALERT)))
        return labels

    def x_window(self, window_acc):
        return x_window_of(self.pid, window_acc)

    def wait_exit(self, timeout=DEADLINE):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the installer still runs {timeout:.0f} s later") from None

    def running(self):
        return self.process.poll() is None

    def _check_running(self, what):
        if not self.running():
            raise GaveUp(f"the installer ended with exit code {self.process.returncode} "
                         f"while waiting for {what}")

    def stop(self):
        """Ends the process if a failed test left it running."""
        if self.running():
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        if self._log is not subprocess.DEVNULL:
            self._log.close()


class Workspace:
    """Throw-away folders for one test: a package folder holding a copy of
    the installer, a Humwell folder, a home folder whose configuration names
    that Humwell folder (unless `stored` is false), and an empty working
    folder elsewhere to start the installer from."""

    def __init__(self, test, descriptor=b"", parts=("Humwell.exe", "data/descriptor.lst",
                                                      "images", "audio"), stored=True):
        self._test = test
        temporary = tempfile.TemporaryDirectory(prefix="ambience-e2e-")
        test.addCleanup(temporary.cleanup)
        self.root = Path(temporary.name)
        self.package = self.root / "package"
        self.executable = make_package(self.package)
        self.humwell = make_humwell(self.root / "Program Files" / "Humwell", descriptor, parts)
        self.home = make_home(self.root / "home", self.humwell if stored else None)
        self.elsewhere = self.root / "elsewhere"
        self.elsewhere.mkdir()

    # What GTK (and dconf) keeps in a home folder: caches, settings, bookmarks
    # and the recently used files of the folder dialog.
    TOOLKIT_FILES = {".cache", ".config/dconf", ".config/gtk-3.0",
                     ".local/share/recently-used.xbel"}
    TOOLKIT_FOLDERS = {".config", ".local", ".local/share"}

    def state(self):
        """Everything the installer could change, except GTK's own files."""
        return {
            "package": snapshot(self.package),
            "humwell": snapshot(self.humwell),
            "home": snapshot(self.home, self.TOOLKIT_FILES, self.TOOLKIT_FOLDERS),
            "working folder": snapshot(self.elsewhere),
        }

    def start(self, args=(), wrapper=()):
        installer = Installer(self.executable, self.home, args, cwd=self.elsewhere,
                              log=self.root / "installer.log", wrapper=wrapper)
        self._test.addCleanup(self._report, installer)
        return installer

    def _report(self, installer):
        installer.stop()
        output = (self.root / "installer.log").read_bytes()
        if output.strip():
            sys.stderr.write("--- installer output:\n" + output.decode("utf-8", "replace"))

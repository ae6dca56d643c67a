"""The installer window as the user meets it: start-up, the location field,
closing, and Browse."""

import subprocess
import unittest

import installer_session as session
from installer_session import Workspace, wait_for

WIDTH, HEIGHT = 400, 250

# _MOTIF_WM_HINTS bits
MWM_HINTS_FUNCTIONS, MWM_HINTS_DECORATIONS = 1, 2
MWM_FUNC_ALL, MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = 1, 8, 16, 32
MWM_DECOR_ALL, MWM_DECOR_TITLE, MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 1, 8, 32, 64


class StartUp(unittest.TestCase):

    def test_window_shows_stored_location_and_closes_cleanly(self):
        for args in [(), ("--help", "--verbose", "foo")]:
            with self.subTest(args=args):
                self.check_start_and_close(args)

    def check_start_and_close(self, args):
        pyatspi = session.pyatspi
        work = Workspace(self, descriptor=b"Old Forest:old_forest.dat\r\n")
        before = work.state()
        installer = work.start(args)
        frame = installer.frame()

        window = installer.x_window(frame)
        screen_w, screen_h = session.screen_size()
        expected = ((screen_w - WIDTH) // 2, (screen_h - HEIGHT) // 2, WIDTH, HEIGHT)
        self.assertEqual(session.x_geometry(window), expected, "outer geometry on the screen")
        self.assertEqual(session.extents(frame), expected, "geometry the frame reports")

        # What a window manager offers for the window: closing it by the
        # protocol, and the functions and buttons the window asks for.
        self.assertIn("WM_DELETE_WINDOW", session.wm_protocols(window))
        flags, functions, decorations = session.motif_hints(window)
        self.assertTrue(flags & MWM_HINTS_FUNCTIONS and flags & MWM_HINTS_DECORATIONS)
        self.assertFalse(functions & MWM_FUNC_ALL, "functions are listed one by one")
        self.assertTrue(functions & MWM_FUNC_CLOSE, "close is offered")
        self.assertFalse(functions & (MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE),
                         "minimize and maximize are not offered")
        self.assertFalse(decorations & MWM_DECOR_ALL, "decorations are listed one by one")
        self.assertTrue(decorations & MWM_DECOR_TITLE, "title bar")
        self.assertFalse(decorations & (MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE),
                         "no minimize or maximize button")

        field = installer.widget(frame, pyatspi.ROLE_TEXT)
        self.assertEqual(session.text_of(field), str(work.humwell))
        self.assertFalse(session.has_state(field, pyatspi.STATE_EDITABLE))
        browse = installer.widget(frame, pyatspi.ROLE_PUSH_BUTTON, "Browse")
        installer.widget(frame, pyatspi.ROLE_PUSH_BUTTON, "Install")

        # Typing into the field changes nothing. Tab then moves the focus on
        # to Browse: once it has, the keys before it have been handled too.
        installer.click(field)
        wait_for("the field to have the focus",
                 lambda: session.has_state(field, pyatspi.STATE_FOCUSED))
        subprocess.run(["xdotool", "type", "--delay", "20", "zz"], check=True)
        subprocess.run(["xdotool", "key", "--delay", "20", "End", "BackSpace", "Home", "Delete",
                        "Tab"], check=True)
        wait_for("Browse to have the focus",
                 lambda: session.has_state(browse, pyatspi.STATE_FOCUSED))
        self.assertEqual(session.text_of(field), str(work.humwell))

        session.send_close_request(window)
        self.assertEqual(installer.wait_exit(), 0)
        self.assertEqual(work.state(), before)


class Browse(unittest.TestCase):

    def test_browse_changes_only_the_location_shown(self):
        cases = [
            # (what, the folder picked, or None to cancel)
            ("cancel", None),
            ("a folder without Humwell.exe", "images"),
        ]
        for what, pick in cases:
            with self.subTest(what):
                self.check_browse(pick)

    def check_browse(self, pick):
        pyatspi = session.pyatspi
        work = Workspace(self, descriptor=b"Old Forest:old_forest.dat\r\n")
        before = work.state()
        installer = work.start()
        frame = installer.frame()
        field = installer.widget(frame, pyatspi.ROLE_TEXT)
        installer.click(installer.widget(frame, pyatspi.ROLE_PUSH_BUTTON, "Browse"))

        chooser = installer.window(pyatspi.ROLE_FILE_CHOOSER, "Choose the location of Humwell.")
        # It opens in the folder the field shows.
        installer.widget(chooser, pyatspi.ROLE_TABLE_CELL, "Humwell.exe")
        if pick is None:
            installer.click(installer.widget(chooser, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
            expected = str(work.humwell)
        else:
            installer.click(installer.widget(chooser, pyatspi.ROLE_TABLE_CELL, pick))
            installer.click(installer.widget(chooser, pyatspi.ROLE_PUSH_BUTTON, "Open"))
            installer.answer_message("Warning, Humwell.exe not found in this location")
            expected = str(work.humwell / pick)
        wait_for("the folder dialog to go away",
                 lambda: not session.top_windows(installer.pid, pyatspi.ROLE_FILE_CHOOSER))

        # The window takes clicks again: no message box holds it. (Browse
        # keeps the focus after its dialog, so the click must move it.)
        self.assertFalse(session.has_state(field, pyatspi.STATE_FOCUSED))
        installer.click(field)
        wait_for("the field to have the focus",
                 lambda: session.has_state(field, pyatspi.STATE_FOCUSED))
        self.assertEqual([w.name for w in session.top_windows(installer.pid)], [session.TITLE])
        self.assertEqual(session.text_of(field), expected)

        # Browse only changes what the window shows, not the stored location.
        session.send_close_request(installer.x_window(frame))
        self.assertEqual(installer.wait_exit(), 0)
        self.assertEqual(work.state(), before)


if __name__ == "__main__":
    session.main()

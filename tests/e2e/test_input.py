"""Packages whose names are bad bytes, through the real window with the
accessibility bus running (as on every GNOME desktop, where text that is no
well-formed UTF-8 reaching GTK and D-Bus ends the installer): each gets a
clear message at once, in a box that fits the screen, and the installer
goes on."""

import unittest

import installer_session as session
from installer_session import Workspace, wait_for

SUCCESS = "Humwell Ambience successfully installed. Please reload Humwell."
REFUSED = "The ambience was not installed."


class BadBytes(unittest.TestCase):

    def test_names_of_bad_bytes_get_a_clear_refusal(self):
        cases = [
            # (what, the description's bytes, what the message shows)
            ("a code point above U+10FFFF and a control",
             b"Rain \xF4\x90\x80\x80\x01\nmorning_rain.dat\nmorning_rain.png\n",
             '"Rain \\xF4\\x90\\x80\\x80\\u{0001}" as the ambience name on line 1'),
            ("a UTF-16 surrogate in the data file's name",
             b"Morning Rain\nd\xED\xA0\x80x.dat\nmorning_rain.png\n",
             "d\\xED\\xA0\\x80x.dat"),
            ("an overlong slash", b"Morning Rain\na\xE0\x80\xAFb.dat\nmorning_rain.png\n",
             "a\\xE0\\x80\\xAFb.dat"),
            ("a bidi override", b"Morning Rain\nmorning_rain.dat\nevil\xE2\x80\xAEgnp.png\n",
             "evil\\u{202E}gnp.png"),
            ("16 K bad bytes in one line",
             b"\xFFa" * 16384 + b"\nmorning_rain.dat\nmorning_rain.png\n",
             'a name of 32768 bytes as the ambience name on line 1 (it begins "\\xFFa\\xFFa'),
            ("32 KB without a blank", b"Morning Rain\n" + b"d" * 32768 + b"\nmorning_rain.png\n",
             "a name of 32768 bytes as the data file name on line 2"),
        ]
        for what, description, shown in cases:
            with self.subTest(what):
                self.check_refusal(description, shown)

    def check_refusal(self, description, shown):
        pyatspi = session.pyatspi
        work = Workspace(self, descriptor=b"Old Forest:old_forest.dat\r\n")
        (work.package / "humwellinst.info").write_bytes(description)
        before = work.state()
        installer = work.start()
        frame = installer.frame()
        install = installer.widget(frame, pyatspi.ROLE_PUSH_BUTTON, "Install")
        installer.click(install)

        # The deadline is the usual generous one: a box that takes seconds
        # would be a fault too, but a slow machine must not fail here.
        box = installer.window(pyatspi.ROLE_ALERT, containing=REFUSED)
        labels = session.labels_of(box)
        text = "".join(label.replace("\n", "") for label in labels)
        self.assertIn(shown, text, labels)
        screen_width, screen_height = session.screen_size()
        x, y, width, height = session.x_geometry(installer.x_window(box))
        self.assertLessEqual(width, screen_width, labels)
        self.assertLessEqual(height, screen_height, labels)
        installer.click(installer.widget(box, pyatspi.ROLE_PUSH_BUTTON, "OK"))

        wait_for("Install to be enabled again",
                 lambda: session.has_state(install, pyatspi.STATE_SENSITIVE))
        self.assertTrue(installer.running())
        self.assertEqual(work.state(), before)
        session.send_close_request(installer.x_window(frame))
        self.assertEqual(installer.wait_exit(), 0)

    def test_a_configuration_of_bad_bytes_gets_a_clear_refusal(self):
        cases = [
            ("a UTF-16 surrogate", b"/tmp/d\xED\xA0\x80x"),
            ("a code point above U+10FFFF", b"/tmp/\xF4\x90\x80\x80"),
            ("an overlong slash", b"/tmp\xE0\x80\xAFetc"),
            ("a control", b"/tmp/a\x01b"),
            ("a long run of bad bytes", b"/tmp/" + b"\xFF" * 5000),
        ]
        for what, location in cases:
            with self.subTest(what):
                pyatspi = session.pyatspi
                work = Workspace(self, descriptor=b"")
                (work.home / ".Humwell").write_bytes(b"[General]\nInstallDir=" + location + b"\n")
                installer = work.start()
                frame = installer.frame()
                install = installer.widget(frame, pyatspi.ROLE_PUSH_BUTTON, "Install")
                installer.click(install)
                box = installer.window(pyatspi.ROLE_ALERT, containing=REFUSED)
                screen_width, _ = session.screen_size()
                self.assertLessEqual(session.x_geometry(installer.x_window(box))[2], screen_width)
                installer.click(installer.widget(box, pyatspi.ROLE_PUSH_BUTTON, "OK"))
                wait_for("Install to be enabled again",
                         lambda: session.has_state(install, pyatspi.STATE_SENSITIVE))
                self.assertTrue(installer.running())
                session.send_close_request(installer.x_window(frame))
                self.assertEqual(installer.wait_exit(), 0)

    def test_an_audio_file_named_with_an_overlong_slash_is_installed(self):
        pyatspi = session.pyatspi
        work = Workspace(self, descriptor=b"")
        odd = work.package / "Morning Rain" / b"a\xE0\x80\xAFb.wav".decode("utf-8", "surrogateescape")
        odd.write_bytes(b"odd")
        installer = work.start()
        frame = installer.frame()
        installer.click(installer.widget(frame, pyatspi.ROLE_PUSH_BUTTON, "Install"))
        installer.answer_message(SUCCESS)
        self.assertEqual(installer.wait_exit(), 0)
        installed = work.humwell / "audio" / "Morning Rain" / odd.name
        self.assertEqual(installed.read_bytes(), b"odd")


if __name__ == "__main__":
    session.main()

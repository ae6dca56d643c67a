"""Installing through the real window: a complete install, and installs the
installer refuses."""

import os
import unittest

import installer_session as session
from installer_session import Workspace, content, snapshot, wait_for

ENTRY = b"Morning Rain:morning_rain.dat\r\n"
# Existing entries with mixed line terminators; the new one goes after them.
EXISTING = b"Old Forest:old_forest.dat\r\nSea Cave:sea_cave.dat\nNight Train:night_train.dat\n"
SUCCESS = "Humwell Ambience successfully installed. Please reload Humwell."
# Read besides ~/.Humwell; the tests cannot give the installer another one.
SYSTEM_CONFIGURATION = "/etc/Humwell.conf"


def installed_parts(package):
    """Where each entry of the sample package ends up in Humwell's folder."""
    parts = {
        "data/morning_rain.dat": content((package / "data" / "morning_rain.dat").read_bytes()),
        "images/morning_rain.png": content((package / "images" / "morning_rain.png").read_bytes()),
        "audio/Morning Rain": "<dir>",
    }
    for rel, entry in snapshot(package / "Morning Rain").items():
        parts["audio/Morning Rain/" + rel] = entry
    return parts


class Install(unittest.TestCase):

    def test_install_puts_every_file_in_place(self):
        cases = [
            # (what, Humwell's list before, files of an earlier install)
            ("into a Humwell without it", EXISTING, {}),
            ("over an earlier install of it", EXISTING + ENTRY, {
                "data/morning_rain.dat": b"older data\n",
                "images/morning_rain.png": b"older image\n",
                "audio/Morning Rain/birds.wav": b"older birds\n",
            }),
        ]
        for what, descriptor, earlier in cases:
            with self.subTest(what):
                self.check_install(descriptor, earlier)

    def check_install(self, descriptor, earlier):
        pyatspi = session.pyatspi
        work = Workspace(self, descriptor=descriptor)
        for rel, data in earlier.items():
            (work.humwell / rel).parent.mkdir(parents=True, exist_ok=True)
            (work.humwell / rel).write_bytes(data)
        before = work.state()
        # The sample's awkward names must be part of what is compared.
        self.assertIn("Morning Rain/.cues", before["package"])
        self.assertIn("Morning Rain/wind/far/low hum.wav", before["package"])

        installer = work.start()
        frame = installer.frame()
        installer.click(installer.widget(frame, pyatspi.ROLE_PUSH_BUTTON, "Install"))
        labels = installer.answer_message(SUCCESS)
        self.assertIn(SUCCESS, labels)
        self.assertEqual(installer.wait_exit(), 0)

        # The ambience is listed once, after what was there.
        self.assertEqual((work.humwell / "data" / "descriptor.lst").read_bytes(), EXISTING + ENTRY)
        after = work.state()
        expected = dict(before["humwell"])
        expected["data/descriptor.lst"] = content(EXISTING + ENTRY)
        expected.update(installed_parts(work.package))
        self.assertEqual(after["humwell"], expected)
        for place in ("package", "home", "working folder"):
            self.assertEqual(after[place], before[place], place)

    def test_refused_install_changes_nothing(self):
        everything = ("Humwell.exe", "data/descriptor.lst", "images", "audio")
        cases = [
            # (what is wrong, Humwell's parts, location stored, words of the message)
            ("no descriptor list", ("Humwell.exe", "data", "images", "audio"), True,
             "it has no data/descriptor.lst"),
            ("no audio folder", ("Humwell.exe", "data/descriptor.lst", "images"), True,
             "it has no audio folder"),
            ("no stored location", everything, False, "No install location is set"),
        ]
        for what, parts, stored, reason in cases:
            with self.subTest(what):
                if not stored and os.path.exists(SYSTEM_CONFIGURATION):
                    self.skipTest(f"{SYSTEM_CONFIGURATION} may name a location")
                self.check_refusal(parts, stored, reason)

    def check_refusal(self, parts, stored, reason):
        pyatspi = session.pyatspi
        work = Workspace(self, descriptor=EXISTING, parts=parts, stored=stored)
        before = work.state()
        installer = work.start()
        frame = installer.frame()
        install = installer.widget(frame, pyatspi.ROLE_PUSH_BUTTON, "Install")
        installer.click(install)
        labels = installer.answer_message(reason)
        self.assertTrue(any("The ambience was not installed." in label for label in labels),
                        labels)

        # The window stays, ready for another try, and nothing has changed.
        wait_for("Install to be enabled again",
                 lambda: session.has_state(install, pyatspi.STATE_SENSITIVE))
        self.assertTrue(installer.running())
        self.assertEqual([w.name for w in session.top_windows(installer.pid)], [session.TITLE])
        self.assertEqual(work.state(), before)

        session.send_close_request(installer.x_window(frame))
        self.assertEqual(installer.wait_exit(), 0)
        self.assertEqual(work.state(), before)


if __name__ == "__main__":
    session.main()

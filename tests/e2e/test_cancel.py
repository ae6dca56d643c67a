"""A long install through the real window: Cancel in its progress dialog,
and closing the window, both leave Humwell's folder as it was."""

import unittest

import installer_session as session
from installer_session import Workspace, content, wait_for

SUCCESS = "Humwell Ambience successfully installed. Please reload Humwell."
CANCELLED = "The ambience was not installed because the install was cancelled."
DIALOG = "Installing Morning Rain"
LONG_FILE = "Morning Rain/long.wav"
# Every piece of a file's copy made slow, so that the install lasts a few
# seconds; the GUI thread is not slowed.
SLOW_COPY = ["strace", "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null",
             "-e", "trace=copy_file_range", "-e", "inject=copy_file_range:delay_enter=150000"]


class Cancel(unittest.TestCase):

    def slow_workspace(self):
        work = Workspace(self, descriptor=b"Old Forest:old_forest.dat\r\n")
        # 40 pieces of the copy: six seconds, time enough to act on a slow machine.
        (work.package / LONG_FILE).write_bytes(bytes(range(256)) * (80 << 12))
        return work

    def start_install(self, work):
        pyatspi = session.pyatspi
        installer = work.start(wrapper=SLOW_COPY)
        frame = installer.frame()
        install = installer.widget(frame, pyatspi.ROLE_PUSH_BUTTON, "Install")
        installer.click(install)
        # wxWidgets on GTK makes a modeless dialog a frame to AT-SPI's desktop.
        dialog = installer.window(pyatspi.ROLE_FRAME, DIALOG)
        return installer, frame, install, dialog

    def test_cancel_leaves_humwell_as_it_was_and_install_works_again(self):
        pyatspi = session.pyatspi
        work = self.slow_workspace()
        before = work.state()
        installer, frame, install, dialog = self.start_install(work)
        installer.click(installer.widget(dialog, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
        labels = installer.answer_message(CANCELLED)
        self.assertTrue(any("Humwell's folder has been left as it was." in label
                            for label in labels), labels)
        self.assertEqual(work.state(), before)

        # The window stays, and a second install goes through.
        wait_for("Install to be enabled again",
                 lambda: session.has_state(install, pyatspi.STATE_SENSITIVE))
        self.assertTrue(installer.running())
        installer.click(install)
        installer.answer_message(SUCCESS)
        self.assertEqual(installer.wait_exit(), 0)
        self.assertEqual(work.state()["humwell"]["audio/" + LONG_FILE],
                         content((work.package / LONG_FILE).read_bytes()))

    def test_closing_the_window_mid_install_undoes_it_and_ends(self):
        work = self.slow_workspace()
        before = work.state()
        installer, frame, _, _ = self.start_install(work)
        session.send_close_request(installer.x_window(frame))
        self.assertEqual(installer.wait_exit(), 0)
        self.assertEqual(work.state(), before)


if __name__ == "__main__":
    session.main()

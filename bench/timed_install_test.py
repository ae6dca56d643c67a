"""The program scripts/bench times: it must end with status 0 and write its
times only when the install succeeded, and copy the package as it is.

    timed_install_test.py TIMED-INSTALL
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import sample_trees  # noqa: E402

TIMED_INSTALL = None


def run(package, humwell, times):
    return subprocess.run([TIMED_INSTALL, "--times", str(times), str(package), str(humwell)],
                          capture_output=True, text=True)


class TimedInstall(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="timed-install-test-")
        self.addCleanup(folder.cleanup)
        self.work = Path(folder.name)
        self.package = self.work / "package"
        sample_trees.make_package_files(self.package)
        sample_trees.make_small_tree(sample_trees.package_audio(self.package), 40, 1, 9000)
        self.humwell = self.work / "humwell"
        sample_trees.make_humwell(self.humwell)
        self.times = self.work / "times"

    def times_written(self):
        if not self.times.exists():
            return []
        return [[float(field) for field in line.split()]
                for line in self.times.read_text().splitlines()]

    def test_an_install_and_a_reinstall_end_well_and_tell_their_times(self):
        for attempt in ("install", "reinstall"):
            with self.subTest(attempt):
                ended = run(self.package, self.humwell, self.times)
                self.assertEqual(ended.returncode, 0, ended.stderr)
                sample_trees.same(sample_trees.package_audio(self.package),
                                  sample_trees.installed_audio(self.humwell))
        self.assertEqual(
            (self.humwell / "data" / "descriptor.lst").read_bytes(),
            b"Earlier:earlier.dat\r\n" + sample_trees.AMBIENCE.encode() + b":bench.dat\r\n")
        written = self.times_written()
        self.assertEqual(len(written), 2)
        for installed, thread_ended, exiting in written:
            self.assertGreater(installed, 0)
            self.assertLessEqual(installed, thread_ended)
            self.assertLessEqual(thread_ended, exiting)

    def test_anything_but_installed_ends_with_a_failure_and_no_times(self):
        def no_list():
            (self.humwell / "data" / "descriptor.lst").unlink()

        def no_description():
            (self.package / "humwellinst.info").unlink()

        def a_file_where_the_audio_folder_goes():
            sample_trees.installed_audio(self.humwell).write_bytes(b"not a folder")

        for spoil in (no_list, no_description, a_file_where_the_audio_folder_goes):
            with self.subTest(spoil.__name__):
                self.setUp()
                spoil()
                ended = run(self.package, self.humwell, self.times)
                self.assertNotEqual(ended.returncode, 0)
                self.assertIn("did not succeed", ended.stderr)
                self.assertEqual(self.times_written(), [])

    def test_wrong_arguments_are_refused(self):
        for arguments in ([], ["--times"], ["one"], ["--times", "file", "one"], ["a", "b", "c"]):
            with self.subTest(arguments):
                ended = subprocess.run([TIMED_INSTALL, *arguments], capture_output=True)
                self.assertEqual(ended.returncode, 2)


if __name__ == "__main__":
    TIMED_INSTALL = sys.argv.pop(1)
    unittest.main()

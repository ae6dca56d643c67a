"""Times the whole install of a package against `cp -r` of the same tree and
`cp -r && sync`, with hyperfine, and prints the medians, their ratios and the
install's peak memory beside the targets. Run by scripts/bench, which builds
timed_install and the installer first and gives their paths.
"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
TREES = HERE / "sample_trees.py"
WINDOW = HERE / "window_install.py"
sys.path.insert(0, str(HERE))
import sample_trees  # noqa: E402

# Debian's Python: its pyatspi and Xlib modules load in no other.
SYSTEM_PYTHON = "/usr/bin/python3"

INSTALL, REINSTALL, CP, CP_SYNC = "install", "reinstall", "cp -r", "cp -r && sync"
WINDOW_BRIDGE, WINDOW_NO_BRIDGE = "window", "window, no AT bridge"
WINDOW_KEYS = {WINDOW_BRIDGE: "bridge", WINDOW_NO_BRIDGE: "no-bridge"}


def parse_options():
    parser = argparse.ArgumentParser(
        prog="scripts/bench",
        description="Installs a package whose audio folder is a tree of large files, reinstalls"
        " it over itself, then installs one whose audio folder is a tree of small files of 4 KiB"
        " and one of small files of 1 to 64 KiB, and copies the same trees with `cp -r` and with"
        " `cp -r && sync`, all timed by hyperfine, and prints the medians, the ratios and the"
        " install's peak memory for the tree of 4 KiB files and for a quarter of it. The"
        " installer's real window is timed too, on a virtual screen of its own (Xvfb).")
    parser.add_argument("--dir", type=Path, default=Path(os.environ.get("TMPDIR") or "/tmp"),
                        metavar="FOLDER",
                        help="where the trees are made (default: $TMPDIR, else /tmp)")
    parser.add_argument("--runs", type=int, default=5, metavar="N",
                        help="timed runs per side and tree, after hyperfine's one warm-up run"
                        " (default 5)")
    parser.add_argument("--large-files", type=int, default=4, metavar="N",
                        help="number of large files (default 4)")
    parser.add_argument("--large-mib", type=int, default=2048, metavar="N",
                        help="total size of the large files in MiB (default 2048)")
    parser.add_argument("--small-files", type=int, default=20000, metavar="N",
                        help="number of small files in each of the two trees of small files"
                        " (default 20000, at least 4)")
    parser.add_argument("--only", choices=("large", "small", "mixed"),
                        help="run one of the three trees (small: 4 KiB files; mixed: 1 to 64 KiB)")
    parser.add_argument("--window-only", action="store_true",
                        help="time only the install through the installer's window (against"
                        " cp -r), not the program's install beside it")
    parser.add_argument("--no-window", action="store_true",
                        help="time only the program's install, not the window's")
    parser.add_argument("--installer", type=Path, metavar="FILE",
                        help="the installer whose window is timed (default: the one built"
                        " with the benchmark)")
    parser.add_argument("--timed-install", type=Path, required=True, help=argparse.SUPPRESS)
    options = parser.parse_args()
    for name in ("runs", "large_files", "large_mib"):
        if getattr(options, name) < 1:
            parser.error(f"--{name.replace('_', '-')} needs a whole number of at least 1")
    if options.small_files < 4:
        parser.error("--small-files needs a whole number of at least 4")
    if options.window_only and options.no_window:
        parser.error("--window-only and --no-window exclude each other")
    options.library = not options.window_only
    options.window = not options.no_window
    if options.window and not os.environ.get("DISPLAY"):
        parser.error("the window's side needs an X display; scripts/bench runs it under Xvfb"
                     " (or give --no-window)")
    if options.window and not (options.installer and options.installer.is_file()):
        parser.error(f"no installer at {options.installer}")
    return options


def fixed(value, decimals=3):
    return f"{value:.{decimals}f}"


def size_text(count):
    units = ["B", "KiB", "MiB", "GiB", "TiB"]
    unit = 0
    while count >= 1024 and unit < 4:
        count /= 1024
        unit += 1
    return f"{count:.0f} {units[unit]}" if unit == 0 else f"{count:.1f} {units[unit]}"


def first_line(command):
    try:
        return subprocess.run(command, capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        return "?"


def target_text(ratio, target):
    if target is None:
        return ""
    return f"   (target: at most {target:.2f}: {'within' if ratio <= target else 'ABOVE'} target)"


def print_ratio(label, ratio, target):
    print(f"  ratio of the medians {label:<48}{fixed(ratio)}{target_text(ratio, target)}")


class Bench:
    def __init__(self, options, work):
        self.options = options
        self.work = work
        self.humwell = work / "humwell"
        self.home = work / "home"

    def prepare_command(self, package, reinstall=False):
        command = [sys.executable, "-B", str(TREES), "prepare", str(self.humwell),
                   str(sample_trees.package_audio(package))]
        if reinstall:
            command += [str(self.options.timed_install), str(package)]
        return shlex.join(command)

    def timed_install(self, package, times):
        return [str(self.options.timed_install), "--times", str(times), str(package),
                str(self.humwell)]

    def hyperfine(self, package, sides, name):
        """Runs hyperfine once on the package's tree, one command a side, and
        returns each side's figures: the wall times of its timed runs, and
        for the install's sides, the times until "successfully installed"
        and until the process ended."""
        source = str(sample_trees.package_audio(package))
        copy = str(sample_trees.installed_audio(self.humwell))
        commands, prepares, names, times_files = [], [], [], {}
        for side in sides:
            if side in (INSTALL, REINSTALL):
                times_files[side] = self.work / f"{name}-{side}.times"
                times_files[side].unlink(missing_ok=True)
                commands.append(self.timed_install(package, times_files[side]))
            elif side == CP:
                commands.append(["cp", "-r", "--", source, copy])
            else:
                commands.append(["sh", "-c", 'cp -r -- "$0" "$1" && sync', source, copy])
            prepares.append(self.prepare_command(package, reinstall=side == REINSTALL))
            names.append(side)
        report = self.work / f"{name}.json"
        arguments = ["hyperfine", "--shell=none", "--style", "basic", "--warmup", "1",
                     "--runs", str(self.options.runs), "--export-json", str(report),
                     # After each side's runs: what it made must be the source's copy.
                     "--cleanup", shlex.join([sys.executable, "-B", str(TREES), "same", source,
                                              copy])]
        for prepare in prepares:
            arguments += ["--prepare", prepare]
        for side in names:
            arguments += ["--command-name", side]
        arguments += [shlex.join(command) for command in commands]
        sys.stdout.flush()
        subprocess.run(arguments, check=True)
        with open(report) as source_file:
            results = json.load(source_file)["results"]
        figures = {}
        for side, result in zip(names, results):
            walls = result["times"]
            entry = {"seconds": walls, "ended": walls, "user": result["user"],
                     "system": result["system"]}
            if side in times_files:
                # The last lines are the timed runs' (the warm-up's comes first).
                lines = times_files[side].read_text().split("\n")[:-1][-len(walls):]
                inside = [[float(field) for field in line.split()] for line in lines]
                if len(inside) != len(walls):
                    raise RuntimeError(f"{side}: {len(inside)} times for {len(walls)} runs")
                # What the process did after "installed" (or after its thread
                # ended), taken off hyperfine's time of the whole process.
                entry["seconds"] = [wall - (exit - installed)
                                    for wall, (installed, _, exit) in zip(walls, inside)]
                entry["ended"] = [wall - (exit - ended)
                                  for wall, (_, ended, exit) in zip(walls, inside)]
            figures[side] = entry
        return figures

    def window_runs(self, package, runs, name):
        report = self.work / f"{name}-window.json"
        log = self.work / "window.log"
        command = [SYSTEM_PYTHON, "-B", "-W", "ignore::DeprecationWarning", str(WINDOW),
                   "--runs", str(runs), "--prepare", self.prepare_command(package),
                   "--json", str(report), str(package / "AmbienceInstaller"), str(self.home),
                   str(package)]
        with open(log, "w") as errors:
            ended = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=errors)
        if ended.returncode != 0:
            lines = [line for line in log.read_text().splitlines() if "dbus-daemon" not in line]
            raise RuntimeError("the install through the window failed:\n    "
                               + "\n    ".join(lines[-10:]))
        with open(report) as source_file:
            runs_of = json.load(source_file)
        return {side: {"seconds": [run["seconds"] for run in runs_of[key]],
                       "events": [run["events"] for run in runs_of[key]],
                       "max_rss_kib": [run["max_rss_kib"] for run in runs_of[key]]}
                for side, key in WINDOW_KEYS.items()}

    def peak_memory_kib(self, package, command):
        """The peak resident set (GNU time's %M) of one run of `command`."""
        subprocess.run(shlex.split(self.prepare_command(package)), check=True)
        out = self.work / "peak-memory"
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(out), *command], check=True)
        return int(out.read_text().split()[-1])

    def compare(self, title, package, reinstall, window, targets):
        source = sample_trees.package_audio(package)
        files, folders, size = sample_trees.measure(source)
        print(f"\n== {title}: {files} files in {folders} folders, {size_text(size)} ==",
              flush=True)
        sides = ([INSTALL] + ([REINSTALL] if reinstall else [])) if self.options.library else []
        figures = self.hyperfine(package, sides + [CP, CP_SYNC], title.split()[0])
        if window:
            figures.update(self.window_runs(package, self.options.runs, title.split()[0]))
        median = {side: statistics.median(entry["seconds"]) for side, entry in figures.items()}
        line = "  median time:         "
        for side, entry in figures.items():
            line += f"  {side} {fixed(median[side])} s"
            if side in (INSTALL, REINSTALL):
                line += f" (its thread ended {fixed(statistics.median(entry['ended']))} s)"
        print(line)
        if INSTALL in figures:
            print_ratio("install / cp -r:", median[INSTALL] / median[CP], targets.get("cp"))
            print_ratio("install / (cp -r && sync):", median[INSTALL] / median[CP_SYNC],
                        targets.get("cp_sync"))
        if REINSTALL in figures:
            print_ratio("reinstall / (cp -r && sync):", median[REINSTALL] / median[CP_SYNC],
                        targets.get("reinstall_cp_sync"))
        for side in WINDOW_KEYS:
            if side not in figures:
                continue
            print_ratio(f"{side} / cp -r:", median[side] / median[CP], targets.get("window_cp"))
            print_ratio(f"{side} / (cp -r && sync):", median[side] / median[CP_SYNC],
                        targets.get("window_cp_sync"))
            if INSTALL in figures:
                print_ratio(f"{side} / install (its share):", median[side] / median[INSTALL],
                            targets.get("window_share"))
        if INSTALL in figures:
            best = {side: min(figures[side]["seconds"]) for side in (INSTALL, CP, CP_SYNC)}
            print(f"  best time:            install {fixed(best[INSTALL])} s   cp -r"
                  f" {fixed(best[CP])} s   cp -r && sync {fixed(best[CP_SYNC])} s   ratios of the"
                  f" best {fixed(best[INSTALL] / best[CP])} and"
                  f" {fixed(best[INSTALL] / best[CP_SYNC])} (a run can only be slowed down by"
                  " what else happens)")
            install, cp = figures[INSTALL], figures[CP]
            print(f"  mean CPU time:        install user {fixed(install['user'])} s, system"
                  f" {fixed(install['system'])} s   cp -r user {fixed(cp['user'])} s, system"
                  f" {fixed(cp['system'])} s")
        for side in WINDOW_KEYS:
            if side in figures:
                entry = figures[side]
                print(f"  {side}: best {fixed(min(entry['seconds']))} s, peak memory (median)"
                      f" {size_text(statistics.median(entry['max_rss_kib']) * 1024)} ru_maxrss"
                      " of the installer, accessibility events a screen reader heard (median)"
                      f" {statistics.median(entry['events']):.0f}")
        return figures

    def memory_against_files(self, package, quarter_package, full_window):
        """Peak memory for the whole tree of 4 KiB files and for one branch of
        it (a quarter of the files, the same shape)."""
        audio = sample_trees.package_audio(package)
        copy = str(sample_trees.installed_audio(self.humwell))
        peaks = {}
        for which, root in (("full", package), ("quarter", quarter_package)):
            source = str(sample_trees.package_audio(root))
            files = sample_trees.measure(source)[0]
            install = self.peak_memory_kib(root, [str(self.options.timed_install), str(root),
                                                  str(self.humwell)]) \
                if self.options.library else None
            cp = self.peak_memory_kib(root, ["cp", "-r", "--", source, copy])
            peaks[which] = (files, install, cp)
            if which == "full":
                # One branch alone, moved into a package of its own.
                sample_trees.make_package_files(quarter_package)
                if self.options.window:
                    shutil.copy(package / "AmbienceInstaller", quarter_package)
                os.rename(sample_trees.branch(audio, 0),
                          sample_trees.package_audio(quarter_package))
        windows = self.window_runs(quarter_package, 1, "quarter") if self.options.window else {}
        os.rename(sample_trees.package_audio(quarter_package), sample_trees.branch(audio, 0))
        (full_files, full_install, full_cp), (quarter_files, quarter_install, quarter_cp) = \
            peaks["full"], peaks["quarter"]
        extra = full_files - quarter_files

        def per_extra_file(full_kib, quarter_kib):
            return f"{(full_kib - quarter_kib) * 1024 / extra if extra > 0 else 0:.0f}"

        print("\n== peak memory against the number of files (GNU time's %M: peak resident"
              " set) ==")
        if full_install is not None:
            print(f"  install, {quarter_files} files: {size_text(quarter_install * 1024)}\n"
                  f"  install, {full_files} files: {size_text(full_install * 1024)}\n"
                  f"  growth per extra file: {per_extra_file(full_install, quarter_install)}"
                  " bytes   (target: peak memory does not grow with the number of files,"
                  " i.e. about 0)")
        for side in WINDOW_KEYS:
            if side in windows and side in full_window:
                full = statistics.median(full_window[side]["max_rss_kib"])
                quarter = windows[side]["max_rss_kib"][0]
                print(f"  {side}: the installer's ru_maxrss {size_text(quarter * 1024)} for"
                      f" {quarter_files} files, {size_text(full * 1024)} for {full_files} files;"
                      f" growth per extra file: {per_extra_file(full, quarter)} bytes")
        print(f"  cp -r, {quarter_files} files: {size_text(quarter_cp * 1024)}; {full_files}"
              f" files: {size_text(full_cp * 1024)}")

    def make_package(self, name, tree, *sizes):
        package = self.work / name
        subprocess.run([sys.executable, "-B", str(TREES), "package", str(package), tree,
                        *map(str, sizes)], check=True)
        if self.options.window:
            shutil.copy(self.options.installer, package / "AmbienceInstaller")
        return package

    def run(self):
        options = self.options
        self.home.mkdir()
        (self.home / ".Humwell").write_text(f"[General]\nInstallDir={self.humwell}\n")
        run_large = options.only in (None, "large")
        run_small = options.only in (None, "small")
        run_mixed = options.only in (None, "mixed") and options.library
        if run_large:
            print(f"\nmaking {options.large_files} large files,"
                  f" {size_text(options.large_mib << 20)} in all ...", end="", flush=True)
            package = self.make_package("large", "large", options.large_files,
                                        options.large_mib << 20)
            print(" done")
            self.compare("large files", package, True, options.window,
                         {"cp_sync": 0.85, "reinstall_cp_sync": 1.00})
            shutil.rmtree(package)
        if run_small:
            print(f"\nmaking {options.small_files} small files of 4.0 KiB ...", end="",
                  flush=True)
            package = self.make_package("small", "small", options.small_files, 4 << 10, 4 << 10)
            print(" done")
            figures = self.compare("small files of 4 KiB", package, False, options.window,
                                   {"cp": 1.00, "cp_sync": 0.80, "window_cp": 1.00,
                                    "window_cp_sync": 0.80, "window_share": 1.05})
            self.memory_against_files(package, self.work / "small-branch", figures)
            shutil.rmtree(package)
            shutil.rmtree(self.work / "small-branch")
        if run_mixed:
            print(f"\nmaking {options.small_files} small files of 1.0 KiB to 64.0 KiB ...",
                  end="", flush=True)
            package = self.make_package("mixed", "small", options.small_files, 1 << 10, 64 << 10)
            print(" done")
            self.compare("small files of 1 to 64 KiB (shown beside the targets, which are read"
                         " on the files of 4 KiB)", package, False, False, {})
            shutil.rmtree(package)
        shutil.rmtree(self.humwell, ignore_errors=True)


def enough_space(options):
    need_bytes = need_inodes = 0
    if options.only in (None, "large"):
        need_bytes = 3 * (options.large_mib << 20)
        need_inodes = 2 * (options.large_files + 1)
    if options.only in (None, "small", "mixed"):
        folders = 1 + 4 * (1 + 10 + 100)
        need_bytes = max(need_bytes, 2 * (options.small_files * (36 << 10) + folders * 4096))
        need_inodes = max(need_inodes, 2 * (options.small_files + folders))
    need_bytes += need_bytes // 20 + (256 << 20)
    need_inodes += need_inodes // 20 + 100
    info = os.statvfs(options.dir)
    free_bytes = info.f_bavail * info.f_frsize
    print(f"free space in {options.dir}: {size_text(free_bytes)} (needed: about"
          f" {size_text(need_bytes)})")
    enough = True
    if free_bytes < need_bytes:
        print(f"NOT ENOUGH FREE SPACE in {options.dir}: the benchmark needs about"
              f" {size_text(need_bytes)} (a source tree and one copy of it at a time), but only"
              f" {size_text(free_bytes)} is free.\nChoose another folder with --dir FOLDER (or"
              " TMPDIR), or smaller trees.", file=sys.stderr)
        enough = False
    if info.f_favail < need_inodes:
        print(f"NOT ENOUGH FREE INODES in {options.dir}: the benchmark needs about"
              f" {need_inodes}, but only {info.f_favail} are free.", file=sys.stderr)
        enough = False
    return enough


def main():
    options = parse_options()
    start = time.monotonic()
    if not options.dir.is_dir():
        sys.exit(f"scripts/bench: {options.dir} is not a folder")
    print("Install benchmark: the whole install as the window runs it (timed_install:"
          " InstallAmbience on a thread of its own, its progress through the window's"
          " InstallProgressRelay to a thread that handles the relay's events as the GUI thread"
          " does) against `cp -r` of the same audio tree and against `cp -r && sync`")
    print(f"cp: {first_line(['cp', '--version'])}")
    print(first_line(["hyperfine", "--version"]))
    print(f"load average: {' '.join(f'{load:.2f}' for load in os.getloadavg())}"
          f" on {os.cpu_count()} cores")
    if not enough_space(options):
        return 3
    work = Path(tempfile.mkdtemp(prefix="install-bench-", dir=options.dir))
    print(f"work folder: {work}")
    print(f"method: one hyperfine run per tree (--shell=none), one command a side, each with"
          f" one warm-up run and {options.runs} timed runs; hyperfine runs one side's runs"
          " one after the other, then the next side's. Before every run, its --prepare (outside"
          " the timing) runs `sync` (the dirty pages of the run before are written out now, not"
          " in this run), reads the source once (memory reclaim may have dropped some of it"
          " since), makes a fresh Humwell folder (for a reinstall: installs the package into it"
          " once) and runs `sync` again; caches are never dropped. After each side's runs its"
          " --cleanup checks that the last copy matches the source byte for byte.")
    print("timing: hyperfine's wall time, spawn to exit. install and reinstall: timed_install"
          " as the window runs the install (checks, byte count, copy, list and every flush are"
          " timed); the time until the window would say \"successfully installed\" is"
          " hyperfine's time less what the process did after that moment, which it measures"
          " itself (\"its thread ended\": hyperfine's time less what it did after its install's"
          " thread ended, the removal of what a reinstall replaced included). Ratios are of the"
          " medians.")
    if options.window:
        print(f"window: the built installer, started from the package folder with a home folder"
              f" whose .Humwell names the Humwell folder, on the X display"
              f" {os.environ['DISPLAY']}, after the same preparation; its Install button clicked"
              " through XTest, timed from the click to the mapping of its success message's"
              " window, which X tells (MapNotify on the root window), so that the installer is"
              " asked nothing meanwhile; one untimed run first, then the two sides take turns."
              " \"window\": GTK's accessibility bridge loaded, with a stand-in for a screen"
              " reader on the accessibility bus that listens to name, text, value, state and"
              " window events and reads the name of each one's widget; \"window, no AT bridge\":"
              " NO_AT_BRIDGE=1. Its share is window / install. Memory: the installer's"
              " ru_maxrss.")
    status = 0
    try:
        Bench(options, work).run()
    except KeyboardInterrupt:
        print("\nscripts/bench: stopped", file=sys.stderr)
        status = 130
    except (RuntimeError, OSError, subprocess.CalledProcessError) as failure:
        print(f"\nscripts/bench: {failure}", file=sys.stderr)
        status = 1
    shutil.rmtree(work, ignore_errors=True)
    print(f"\nwhole benchmark: {time.monotonic() - start:.1f} s")
    return status


if __name__ == "__main__":
    sys.exit(main())

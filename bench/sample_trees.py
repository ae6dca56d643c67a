"""The packages, trees and Humwell folders that scripts/bench works with.

    sample_trees.py package ROOT large FILES TOTAL-BYTES
    sample_trees.py package ROOT small FILES MIN-BYTES MAX-BYTES
        makes a package at ROOT whose audio folder is a tree of FILES large
        files, or of FILES small files spread over four branches, each a
        two-level tree of 10 folders a level (one branch alone is a smaller
        tree of the same shape); sizes are drawn between MIN and MAX bytes.
    sample_trees.py prepare HUMWELL SOURCE [TIMED-INSTALL PACKAGE]
        what goes before each timed run: writes out the dirty pages of the
        run before (sync), reads SOURCE once (memory reclaim may have dropped
        some of it since), makes HUMWELL a fresh, empty Humwell folder and,
        given TIMED-INSTALL, installs PACKAGE into it with that, so that the
        timed run is a reinstall; then syncs again, so that the removal's
        writes are not paid by the run. Caches are never dropped.
    sample_trees.py same SOURCE COPY
        fails unless COPY holds as many files, folders and bytes as SOURCE
        and every file's bytes are the same.

The content comes from the kernel's random stream (os.urandom), so that no
file is sparse, all zeros or compressible and no file system can skip the
work.
"""

import filecmp
import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

AMBIENCE = "Bench ambience"
BRANCHES = 4
FOLDERS_PER_LEVEL = 10
CHUNK = 1 << 20


def package_audio(root):
    return Path(root) / AMBIENCE


def installed_audio(humwell):
    return Path(humwell) / "audio" / AMBIENCE


def branch(audio, index):
    return Path(audio) / f"branch{index:05d}"


def write_random(path, size):
    with open(path, "wb") as out:
        while size > 0:
            piece = min(size, CHUNK)
            out.write(os.urandom(piece))
            size -= piece


def make_package_files(root):
    root = Path(root)
    (root / "data").mkdir(parents=True, exist_ok=True)
    (root / "images").mkdir(exist_ok=True)
    (root / "humwellinst.info").write_bytes(f"{AMBIENCE}\r\nbench.dat\r\nbench.png\r\n".encode())
    (root / "data" / "bench.dat").write_bytes(f"name={AMBIENCE}\nvolume=0.8\n".encode())
    (root / "images" / "bench.png").write_bytes(b"p" * (8 << 10))


def make_large_tree(audio, files, total_bytes):
    audio.mkdir()
    for i in range(files):
        write_random(audio / f"large-{i:05d}.bin", total_bytes // files)


def make_small_tree(audio, files, min_bytes, max_bytes):
    audio.mkdir()
    leaves = []
    for b in range(BRANCHES):
        for a in range(FOLDERS_PER_LEVEL):
            for c in range(FOLDERS_PER_LEVEL):
                leaf = branch(audio, b) / f"d{a:05d}" / f"d{c:05d}"
                leaf.mkdir(parents=True)
                leaves.append(leaf)
    per_branch = len(leaves) // BRANCHES
    sizes = random.Random(files)
    for i in range(files):
        # Files go to the branches in turn and within a branch to its leaves
        # in turn; a few sit one level up, beside the leaf folders.
        in_branch = i // BRANCHES
        leaf = leaves[(i % BRANCHES) * per_branch + in_branch % per_branch]
        folder = leaf.parent if in_branch % 17 == 0 else leaf
        write_random(folder / f"clip-{i:05d}.wav", sizes.randint(min_bytes, max_bytes))


def measure(root):
    """Files, folders (ROOT included) and bytes under ROOT, links not followed."""
    files = folders = size = 0
    for top, dirs, names in os.walk(root):
        folders += 1
        for name in names:
            info = os.lstat(os.path.join(top, name))
            files += 1
            size += info.st_size
    return files, folders, size


def read_whole_tree(root):
    for top, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(top, name), "rb") as source:
                while source.read(CHUNK):
                    pass


def make_humwell(humwell):
    humwell = Path(humwell)
    shutil.rmtree(humwell, ignore_errors=True)
    for folder in ("data", "images", "audio"):
        (humwell / folder).mkdir(parents=True)
    (humwell / "data" / "descriptor.lst").write_bytes(b"Earlier:earlier.dat\r\n")


def prepare(humwell, source, timed_install=None, package=None):
    os.sync()
    read_whole_tree(source)
    make_humwell(humwell)
    if timed_install:
        subprocess.run([timed_install, package, humwell], check=True)
        read_whole_tree(source)
    os.sync()


def same(source, copy):
    want, got = measure(source), measure(copy)
    if want != got:
        sys.exit(f"{copy} holds {got[0]} files, {got[1]} folders, {got[2]} bytes instead of"
                 f" {want[0]}, {want[1]}, {want[2]}")
    for top, _, names in os.walk(source):
        for name in names:
            mine = os.path.join(top, name)
            theirs = os.path.join(copy, os.path.relpath(mine, source))
            if not filecmp.cmp(mine, theirs, shallow=False):
                sys.exit(f"{theirs} differs from {mine}")


def main(args):
    if args[:1] == ["package"] and len(args) in (5, 6):
        root = Path(args[1])
        make_package_files(root)
        if args[2] == "large" and len(args) == 5:
            make_large_tree(package_audio(root), int(args[3]), int(args[4]))
        elif args[2] == "small" and len(args) == 6:
            make_small_tree(package_audio(root), int(args[3]), int(args[4]), int(args[5]))
        else:
            sys.exit(__doc__)
        os.sync()
    elif args[:1] == ["prepare"] and len(args) in (3, 5):
        prepare(*args[1:])
    elif args[:1] == ["same"] and len(args) == 3:
        same(args[1], args[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])

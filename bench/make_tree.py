#!/usr/bin/env python3
"""Builds the benchmark trees once and reuses them on later runs.

Usage: make_tree.py [--quick] [--dir DIR] KIND...
KIND is one of:
  small   200,000 files of 1-16 KiB in about 4,000 folders, depth up to 4
  million 1,000,000 entries (empty files in about 10,000 folders) for the memory figure
  big     8 files of 512 MiB
  mixed   20,000 small files + 50 files of 1-64 MiB
  md5     one 512 MiB file for the digest benchmark
With --quick every tree is about 20 times smaller (a smoke run). The generator is
deterministic (fixed seed); a tree whose ".complete" stamp exists is left as it is.
The base folder is --dir, else $ZEMLO_BENCH_DIR, else /tmp/zemlo-bench.
Prints the path of every tree it made or found, one per line, as KIND=PATH.
"""
import os
import random
import shutil
import sys

MIB = 1 << 20
SEED = 20260101

# One pool of random bytes; file contents are slices of it at varying offsets, so that
# every file differs without paying for os.urandom on every byte.
_POOL = None


def pool():
    global _POOL
    if _POOL is None:
        rng = random.Random(SEED)
        _POOL = rng.randbytes(64 * MIB)
    return _POOL


def write_file(path, size, rng):
    data = pool()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        left = size
        while left > 0:
            n = min(left, 8 * MIB)
            off = rng.randrange(0, len(data) - n + 1)
            os.write(fd, memoryview(data)[off:off + n])
            left -= n
    finally:
        os.close(fd)


def make_folders(root, count, max_depth, rng):
    """count folder paths (relative) under root, depth 1..max_depth, as a random tree."""
    folders = []
    level = [""]
    # Fan-out chosen so that depth max_depth holds the bulk of the folders.
    while len(folders) < count:
        parent = rng.choice(level)
        depth = parent.count("/") + 2 if parent else 1  # the new folder's depth
        name = "d%05d" % len(folders)
        rel = parent + "/" + name if parent else name
        folders.append(rel)
        if depth < max_depth:
            level.append(rel)
    for rel in folders:
        os.makedirs(os.path.join(root, rel), exist_ok=True)
    return folders


def spread_files(root, folders, n_files, size_fn, rng, prefix="f"):
    total = 0
    for i in range(n_files):
        rel = folders[rng.randrange(len(folders))]
        size = size_fn(rng)
        write_file(os.path.join(root, rel, "%s%07d.dat" % (prefix, i)), size, rng)
        total += size
    return total


def done(path):
    return os.path.exists(os.path.join(path, ".complete"))


def stamp(path):
    # The stamp lives beside the tree's folder, so that the tree itself holds only data.
    with open(os.path.join(path, ".complete"), "w") as f:
        f.write("ok\n")


def build(kind, base, quick):
    scale = 20 if quick else 1
    path = os.path.join(base, ("quick-" if quick else "") + kind)
    tree = os.path.join(path, "tree")
    if done(path):
        return tree
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(tree)
    rng = random.Random(SEED + {"small": 1, "million": 2, "big": 3, "mixed": 4, "md5": 5}.get(kind, 0))
    if kind == "small":
        folders = make_folders(tree, 4000 // scale, 4, rng)
        spread_files(tree, folders, 200000 // scale, lambda r: r.randint(1024, 16384), rng)
    elif kind == "million":
        n_dirs = 10000 // scale
        folders = make_folders(tree, n_dirs, 4, rng)
        n_files = 1000000 // scale - n_dirs
        # Empty files: os.open/close alone, the fastest way to make an inode.
        for i in range(n_files):
            rel = folders[i % len(folders)]
            fd = os.open(os.path.join(tree, rel, "e%07d" % i), os.O_WRONLY | os.O_CREAT, 0o644)
            os.close(fd)
    elif kind == "big":
        size = (512 * MIB) // scale
        for i in range(8):
            write_file(os.path.join(tree, "big%d.bin" % i), size, rng)
    elif kind == "mixed":
        folders = make_folders(tree, 400 // scale, 3, rng)
        spread_files(tree, folders, 20000 // scale, lambda r: r.randint(1024, 16384), rng)
        spread_files(tree, folders, 50 // min(scale, 10),
                     lambda r: r.randint(1 * MIB, 64 * MIB // scale), rng, prefix="m")
    elif kind == "md5":
        write_file(os.path.join(tree, "md5.bin"), (512 * MIB) // scale, rng)
    else:
        raise SystemExit("unknown tree kind: " + kind)
    os.sync()
    stamp(path)
    return tree


def main(argv):
    quick = False
    base = os.environ.get("ZEMLO_BENCH_DIR", "/tmp/zemlo-bench")
    kinds = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--quick":
            quick = True
        elif a == "--dir":
            i += 1
            base = argv[i]
        elif a in ("-h", "--help"):
            print(__doc__)
            return 0
        else:
            kinds.append(a)
        i += 1
    os.makedirs(base, exist_ok=True)
    for k in kinds:
        print("%s=%s" % (k, build(k, base, quick)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

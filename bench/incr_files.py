#!/usr/bin/env python3
"""Helpers of the incremental benchmark: a fixed 1% change of a tree, applied and undone.

  incr_files.py prepare SRC WORK [PERCENT]
      Picks every (100/PERCENT)-th file of SRC in sorted order (default 1%), writes the list to
      WORK/list.txt, keeps the originals (content and mtime) in WORK/orig and a changed version of
      each in WORK/mod: new bytes of the same size and an mtime one hour after the original's.
      Does nothing when WORK/.complete exists.
  incr_files.py apply FROM TO LIST
      Copies every listed file from FROM to TO over the existing file, content, mode and mtime
      (only files are touched, so folder times stay as they are).
"""
import os
import random
import shutil
import sys


def all_files(root):
    out = []
    for dirpath, _dirs, files in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        for f in files:
            out.append(f if rel == "." else os.path.join(rel, f))
    out.sort()
    return out


def prepare(src, work, percent):
    if os.path.exists(os.path.join(work, ".complete")):
        return
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    files = all_files(src)
    step = max(1, int(round(100.0 / percent)))
    chosen = files[::step]
    rng = random.Random(4242)
    with open(os.path.join(work, "list.txt"), "w") as f:
        f.write("\n".join(chosen) + "\n")
    for rel in chosen:
        s = os.path.join(src, rel)
        o = os.path.join(work, "orig", rel)
        m = os.path.join(work, "mod", rel)
        os.makedirs(os.path.dirname(o), exist_ok=True)
        os.makedirs(os.path.dirname(m), exist_ok=True)
        shutil.copy2(s, o)
        st = os.stat(s)
        with open(m, "wb") as out:
            out.write(rng.randbytes(st.st_size))
        os.utime(m, ns=(st.st_atime_ns, st.st_mtime_ns + 3600 * 10**9))
    with open(os.path.join(work, ".complete"), "w") as f:
        f.write("%d\n" % len(chosen))


def apply(frm, to, listfile):
    with open(listfile) as f:
        for rel in f.read().split("\n"):
            if rel:
                shutil.copy2(os.path.join(frm, rel), os.path.join(to, rel))


def main(argv):
    if len(argv) >= 3 and argv[0] == "prepare":
        prepare(argv[1], argv[2], float(argv[3]) if len(argv) > 3 else 1.0)
    elif len(argv) == 4 and argv[0] == "apply":
        apply(argv[1], argv[2], argv[3])
    else:
        print(__doc__)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

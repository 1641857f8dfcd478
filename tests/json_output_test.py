#!/usr/bin/env python3
"""The command line's JSON output (/json) as a script reads it.

Runs the program on small trees and on the benchmark's tree (its quick form) with /json, checks
that every line is one object that validates against docs/zemlo-run.schema.json, and reads the
plan and the results the way a script would (the standard library alone), finding the same
counts as the summary.

    json_output_test.py <ZemloGUI> <source root>
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = ""
ROOT = ""


def run(profile, *switches):
    """The program's exit code and its objects, one per line of its standard output."""
    p = subprocess.run([PROGRAM, profile, *switches, "/json"], capture_output=True, timeout=600,
                       stdin=subprocess.DEVNULL)
    objects = [json.loads(line) for line in p.stdout.decode("utf-8").splitlines()]
    return p.returncode, objects


def write_profile(path, **keys):
    lines = ["[Zemlo Profile]", "Version=1"] + [f"{k}={v}" for k, v in keys.items()]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\r\n".join(lines) + "\r\n")


def put(path, content=b"x", mtime=1_700_000_000):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)
    os.utime(path, (mtime, mtime))


def path_bytes(obj, key="path"):
    """A path's exact bytes: from its base64 twin when it has one."""
    if key + "_base64" in obj:
        return base64.b64decode(obj[key + "_base64"])
    return obj[key].encode("utf-8")


class Validator:
    """The schema's check, by Debian's python3-jsonschema."""

    def __init__(self):
        import jsonschema  # python3-jsonschema
        with open(os.path.join(ROOT, "docs", "zemlo-run.schema.json"), encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        self.validator = jsonschema.Draft202012Validator(schema)

    def check(self, test, objects):
        for o in objects:
            errors = [e.message for e in self.validator.iter_errors(o)]
            test.assertEqual(errors, [], json.dumps(o))


class JsonOutputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.validator = Validator()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.src = os.path.join(self.dir, "src")
        self.dst = os.path.join(self.dir, "dst")
        os.makedirs(self.src)
        os.makedirs(self.dst)
        self.profile = os.path.join(self.dir, "p.zmp")

    def tearDown(self):
        self.tmp.cleanup()

    def profile_with(self, **keys):
        write_profile(self.profile, Source=self.src, Destination=self.dst,
                      LogFolder=os.path.join(self.dir, "logs"), **keys)

    def test_plan_then_results_then_nothing_left(self):
        t = 1_700_000_000
        put(os.path.join(self.src, "new.txt"), b"new", t)
        put(os.path.join(self.src, "sub", "newer.txt"), b"newer!", t + 100)
        put(os.path.join(self.dst, "sub", "newer.txt"), b"old", t)
        put(os.path.join(self.src, "same.txt"), b"same", t)
        put(os.path.join(self.dst, "same.txt"), b"same", t)
        put(os.path.join(self.dst, "gone.txt"), b"right only", t)
        bad = os.fsencode(self.src) + b"/bad\xffname"
        with open(bad, "wb") as f:
            f.write(b"b")
        self.profile_with(Purge=1, DelayDeletions=1, AllowMassDeletion=1)

        code, objects = run(self.profile, "/c")
        self.validator.check(self, objects)
        self.assertEqual(code, 0)
        self.assertEqual([o["type"] for o in (objects[0], objects[-1])], ["start", "summary"])
        plan = {path_bytes(o): o for o in objects if o["type"] == "plan"}
        self.assertEqual(set(plan), {b"new.txt", b"sub/newer.txt", b"gone.txt", b"bad\xffname"})
        self.assertEqual(plan[b"new.txt"]["action"], "copy")
        self.assertEqual(plan[b"sub/newer.txt"]["action"], "overwrite")
        self.assertEqual(plan[b"sub/newer.txt"]["dest_size"], 3)
        self.assertEqual(plan[b"sub/newer.txt"]["source_size"], 6)
        self.assertEqual(plan[b"gone.txt"]["action"], "hold")
        self.assertEqual(plan[b"gone.txt"]["side"], "right")
        self.assertIn("\ufffd", plan[b"bad\xffname"]["path"])
        self.assertFalse(os.path.exists(os.path.join(self.dst, "new.txt")), "a compare changes nothing")

        code, objects = run(self.profile)
        self.validator.check(self, objects)
        self.assertEqual(code, 0)
        actions = {path_bytes(o): o for o in objects if o["type"] == "action"}
        self.assertEqual(set(actions), set(plan))
        self.assertTrue(all(o["outcome"] == "done" for o in actions.values()), actions)
        self.assertEqual(actions[b"gone.txt"]["result"], "held")
        summary = objects[-1]
        self.assertEqual(summary["type"], "summary")
        self.assertEqual((summary["copied"], summary["held"], summary["exit_code"]), (3, 1, 0))
        with open(bad.replace(os.fsencode(self.src), os.fsencode(self.dst)), "rb") as f:
            self.assertEqual(f.read(), b"b")

        code, objects = run(self.profile)
        self.assertEqual([o["type"] for o in objects], ["start", "summary"], "nothing left to do")

    def test_an_action_not_done_carries_its_reason_and_the_exit_code_stays(self):
        put(os.path.join(self.src, "x", "inner.txt"), b"file below a folder")
        put(os.path.join(self.dst, "x"), b"a file where the source has a folder")
        self.profile_with()
        code, objects = run(self.profile)
        self.validator.check(self, objects)
        not_done = [o for o in objects if o["type"] == "action" and o["outcome"] == "not done"]
        self.assertTrue(not_done, objects)
        self.assertTrue(all(o["reason"] for o in not_done))
        self.assertTrue(any(o["type"] == "message" and o["level"] == "warning" for o in objects))
        self.assertEqual(code, objects[-1]["exit_code"])

    def test_a_profile_that_cannot_run_ends_with_an_error_and_a_summary(self):
        write_profile(self.profile, Source=os.path.join(self.dir, "missing"), Destination=self.dst)
        for switches in ((), ("/c",)):
            code, objects = run(self.profile, *switches)
            self.validator.check(self, objects)
            self.assertEqual(code, 1)
            self.assertEqual([o["type"] for o in objects], ["message", "summary"])
            self.assertEqual(objects[0]["level"], "error")
            self.assertIn("does not exist", objects[0]["text"])
            self.assertTrue(objects[1]["could_not_run"])
            self.assertEqual(objects[1]["exit_code"], 1)
        code, objects = run(os.path.join(self.dir, "no-such.zmp"))
        self.assertEqual((code, objects[-1]["exit_code"]), (1, 1))

    def test_the_benchmark_tree_plan_counts_as_its_summary(self):
        # The benchmark's small tree in its quick form, against an empty destination.
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_tree.py"), "--quick",
                        "--dir", self.dir, "small"], check=True, capture_output=True, timeout=600)
        tree = os.path.join(self.dir, "quick-small", "tree")
        write_profile(self.profile, Source=tree, Destination=self.dst, CopyEmptyDirs=1,
                      LogFolder=os.path.join(self.dir, "logs"))
        code, objects = run(self.profile, "/c")
        self.assertEqual(code, 0)
        self.validator.check(self, objects)
        plan = [o for o in objects if o["type"] == "plan"]
        summary = objects[-1]
        self.assertEqual(len(plan), summary["new"])
        self.assertEqual(sum(1 for o in plan if o["kind"] == "file"),
                         sum(len(files) for _, _, files in os.walk(tree)))

    def test_a_plan_holds_more_entries_than_the_windows_list(self):
        many = 50_100  # the window lists 50,000 rows at most; a plan lists them all
        for i in range(many):
            with open(os.path.join(self.src, f"f{i:06d}"), "wb"):
                pass
        self.profile_with()
        code, objects = run(self.profile, "/c")
        self.assertEqual(code, 0)
        plan = [o for o in objects if o["type"] == "plan"]
        self.assertEqual((len(plan), objects[-1]["new"]), (many, many))


if __name__ == "__main__":
    PROGRAM, ROOT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/env python3
"""The layer check (scripts/check_layers.py) on small planted trees: a clean tree passes, and each
include the planted table forbids is reported as "file:line: rule" with exit code 1."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "check_layers.py")

TABLE = """# Architecture

## Layers

| folder | may include | why |
|---|---|---|
| `base/` | nothing of ours | |
| `platform/` | `base/` | |
| `platform/posix/` | `platform/`, `base/` | never `platform/smb/` |
| `platform/smb/` | `platform/`, `platform/posix/`, `base/` | |
| `engine/include/` | `platform/`, `base/` | |
| `engine/src/` | `engine/include/`, `platform/`, `base/` | |
| `profiles/` | `engine/include/`, `platform/`, `base/` | |
| `cli/` | `engine/include/`, `profiles/`, `platform/`, `base/` | |
| `desktop/` | `engine/include/`, `profiles/`, `platform/`, `base/` | no toolkit |
| `gui/` | `desktop/`, `engine/include/`, `profiles/`, `platform/`, `base/`, `Qt` | |
| `gui/win32/` | `desktop/`, `engine/include/`, `profiles/`, `platform/`, `base/` | no Qt |
| `tests/` | `*`, `Qt` | |

| header | included only by |
|---|---|
| `engine/src/usync.h` | `engine/src/run.cpp`, `tests/` |

## Threads

| folder | may include |
|---|---|
| `cli/` | `gui/` |
"""

# A tree every rule of TABLE allows: own headers first, includes from the root, beside the file,
# through engine/include and engine/src, a generated header, and includes in comments.
CLEAN = {
    "base/text.h": "#pragma once\n",
    "base/text.cpp": '#include "base/text.h"\n\n#include <string>\n',
    "platform/file_system.h": '#pragma once\n#include "base/text.h"\n',
    "platform/posix/fs_posix.cpp": '#include <fcntl.h>\n#include "platform/file_system.h"\n',
    "platform/smb/smb.cpp": '#include "platform/posix/fs_internal.h"\n',
    "platform/posix/fs_internal.h": "#pragma once\n",
    "engine/include/zemlo/engine/run.h": '#pragma once\n#include "zemlo/engine/row.h"\n'
                                         '#include "platform/file_system.h"\n',
    "engine/include/zemlo/engine/row.h": "#pragma once\n",
    "engine/src/usync.h": '#pragma once\n#include "scan.h"\n',
    "engine/src/scan.h": '#pragma once\n#include "zemlo/engine/row.h"\n',
    "engine/src/scan.cpp": '#include "scan.h"\n\n#include <vector>\n\n#include "base/text.h"\n',
    "engine/src/run.cpp": '#include "zemlo/engine/run.h"\n#include "usync.h"\n',
    "profiles/protect.cpp": '#include "profiles/key_phrase.h"  // generated\n',
    "cli/ucli.h": '#pragma once\n#include "zemlo/engine/run.h"\n',
    "cli/ucli.cpp": '#include "cli/ucli.h"\n'
                    '// #include "gui/umain.h"\n'
                    'const char* kOpen = "/*";\n'
                    '/* #include "gui/umain.h"\n'
                    '   #include <QWidget> */\n'
                    '#include "profiles/profile.h"\n',
    "profiles/profile.h": "#pragma once\n",
    "desktop/run_core.h": '#pragma once\n#include "zemlo/engine/run.h"\n#include "profiles/profile.h"\n',
    "gui/umain.h": "#pragma once\n",
    "gui/win32/main_window.h": '#pragma once\n#include <windows.h>\n#include "desktop/run_core.h"\n',
    "gui/win32/main_window.cpp": '#include "gui/win32/main_window.h"\n\n#include "platform/file_system.h"\n',
    "desktop/run_core.h": "#pragma once\n",
    "gui/umain.cpp": '#include "gui/umain.h"\n#include <QWidget>\n#include "QTimer"\n'
                     '#include "desktop/run_core.h"\n',
    "tests/support/fixture.h": '#pragma once\n#include "usync.h"\n#include "gui/umain.h"\n',
    "tests/window_test.cpp": '#include <QApplication>\n#include "tests/support/fixture.h"\n'
                             '#include "window_test.moc"\n',
}

# (what the case plants, the files it adds or replaces, the lines the check must print).
CASES = [
    ("a face including the other face",
     {"cli/progress.cpp": '#include <string>\n\n#include "gui/umain.h"\n'},
     ['cli/progress.cpp:3: cli/ may not include gui/ ("gui/umain.h"); '
      "cli/ may include engine/include/, profiles/, platform/, base/"]),
    ("an include after a comment over lines and literals that look like comments or quotes",
     {"cli/literals.cpp": "#include <string>\n/* a comment\n   over lines */\n"
                          'const char* kRaw = R"x(" /* )x";\n'
                          "char kQuote = '\"'; const char* kOpen = \"/*\";\n"
                          "int kMillion = 1'000'000;\n"
                          '#include "gui/umain.h"\n'},
     ['cli/literals.cpp:7: cli/ may not include gui/ ("gui/umain.h"); '
      "cli/ may include engine/include/, profiles/, platform/, base/"]),
    ("platform including the engine's front door",
     {"platform/clock.cpp": '#include "zemlo/engine/row.h"\n'},
     ['platform/clock.cpp:1: platform/ may not include engine/include/ ("zemlo/engine/row.h"); '
      "platform/ may include base/"]),
    ("a POSIX file including the shares' code",
     {"platform/posix/lock.cpp": '#include "platform/smb/smb_client.h"\n',
      "platform/smb/smb_client.h": ""},
     ['platform/posix/lock.cpp:1: platform/posix/ may not include platform/smb/ '
      '("platform/smb/smb_client.h"); platform/posix/ may include platform/, base/']),
    ("the engine's internals including the engine's internals from the base",
     {"base/case.cpp": '#include "scan.h"\n'},
     ['base/case.cpp:1: base/ may not include engine/src/ ("scan.h"); '
      "base/ may include nothing of ours"]),
    ("a .cpp whose own header is not its first include",
     {"engine/src/moves.h": "#pragma once\n",
      "engine/src/moves.cpp": '// Moves.\n#include <vector>\n#include "moves.h"\n'
                              '#include "cli/ucli.h"\n'},
     ['engine/src/moves.cpp:2: includes <vector> before its own header engine/src/moves.h '
      "(a .cpp includes its own header first)",
      'engine/src/moves.cpp:4: engine/src/ may not include cli/ ("cli/ucli.h"); '
      "engine/src/ may include engine/include/, platform/, base/"]),
    ("a .cpp that never includes its own header",
     {"profiles/ini.h": "#pragma once\n", "profiles/ini.cpp": "int x;\n"},
     ["profiles/ini.cpp:1: does not include its own header profiles/ini.h"]),
    ("the run's header included by a step",
     {"engine/src/scan.cpp": '#include "scan.h"\n#include "usync.h"\n'},
     ["engine/src/scan.cpp:2: engine/src/usync.h is included only by engine/src/run.cpp, tests/"]),
    ("Qt below the window",
     {"cli/ask.cpp": "#include <QtCore/QString>\n#include <string>\n"},
     ["cli/ask.cpp:1: cli/ may not include Qt's headers (<QtCore/QString>)"]),
    ("Qt in the window's core, in angle brackets or in quotes",
     {"desktop/store.h": '#pragma once\n#include <QString>\n#include "QObject"\n'},
     ["desktop/store.h:2: desktop/ may not include Qt's headers (<QString>)",
      'desktop/store.h:3: desktop/ may not include Qt\'s headers ("QObject")']),
    ("the window's core including the Qt window",
     {"desktop/texts.cpp": '#include "gui/umain.h"\n'},
     ['desktop/texts.cpp:1: desktop/ may not include gui/ ("gui/umain.h"); '
      "desktop/ may include engine/include/, profiles/, platform/, base/"]),
    ("the console including the window's core",
     {"cli/run.cpp": '#include "desktop/run_core.h"\n'},
     ['cli/run.cpp:1: cli/ may not include desktop/ ("desktop/run_core.h"); '
      "cli/ may include engine/include/, profiles/, platform/, base/"]),
    ("the Qt window including the Win32 window",
     {"gui/results.cpp": '#include "gui/win32/main_window.h"\n'},
     ['gui/results.cpp:1: gui/ may not include gui/win32/ ("gui/win32/main_window.h"); '
      "gui/ may include desktop/, engine/include/, profiles/, platform/, base/"]),
    ("the Win32 window including the Qt window, or Qt",
     {"gui/win32/list.cpp": '#include "gui/umain.h"\n#include <QString>\n'},
     ['gui/win32/list.cpp:1: gui/win32/ may not include gui/ ("gui/umain.h"); '
      "gui/win32/ may include desktop/, engine/include/, profiles/, platform/, base/",
      "gui/win32/list.cpp:2: gui/win32/ may not include Qt's headers (<QString>)"]),
    ("a generated header of another folder",
     {"cli/banner.cpp": '#include "gui/generated_icons.h"\n'},
     ['cli/banner.cpp:1: cli/ may not include gui/ ("gui/generated_icons.h"); '
      "cli/ may include engine/include/, profiles/, platform/, base/"]),
    ("one of our headers taken in angle brackets",
     {"base/bad.cpp": "#include <platform/file_system.h>\n"},
     ['base/bad.cpp:1: base/ may not include platform/ (<platform/file_system.h>); '
      "base/ may include nothing of ours"]),
    ("a folder the table has no row for",
     {"engine/loose.cpp": "int x;\n"},
     ["engine/loose.cpp:1: engine/ has no row in the layer table"]),
]


def plant(root, files, table=TABLE):
    with open(os.path.join(root, "ARCHITECTURE.md"), "w", encoding="utf-8") as f:
        f.write(table)
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def run_check(root):
    result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True,
                            timeout=60)
    return result.returncode, result.stdout.splitlines(), result.stderr


class LayerCheckTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = self.temp.name

    def tearDown(self):
        self.temp.cleanup()

    def test_clean_tree_passes(self):
        plant(self.root, CLEAN)
        # Build trees and hidden folders inside the source folders are not looked at.
        plant(self.root, {"cli/build-asan/moc_umain.cpp": '#include "gui/umain.h"\n',
                          "cli/.cache/umain.h": '#include "gui/umain.h"\n'})
        code, out, err = run_check(self.root)
        self.assertEqual((code, err), (0, ""), out)
        self.assertEqual(out, [f"layer check: {len(CLEAN)} files, 32 includes, "
                               "all allowed by ARCHITECTURE.md"])

    def test_each_forbidden_include_is_reported_with_file_line_and_rule(self):
        for what, files, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                plant(root, {**CLEAN, **files})
                code, out, err = run_check(root)
                self.assertEqual(out, expected)
                self.assertEqual(code, 1)
                self.assertIn(f"{len(expected)} includes break", err)

    def test_every_case_planted_in_one_tree_is_listed_in_file_and_line_order(self):
        files = {**CLEAN}
        expected = []
        for _, planted, lines in CASES:
            files.update(planted)
            expected += lines
        plant(self.root, files)
        code, out, _ = run_check(self.root)
        self.assertEqual(code, 1)

        def order(line):
            file, number, _ = line.split(":", 2)
            return file, int(number)

        self.assertEqual(out, sorted(expected, key=order))

    def test_a_table_the_check_cannot_read_stops_it(self):
        cases = [
            ("a folder of the table that does not exist",
             TABLE.replace("| `tests/` |", "| `tests/`, `docs/` |"), "`docs/` does not exist"),
            ("an allowed folder with no row",
             TABLE.replace("| `profiles/` | `engine/include/`", "| `profiles/` | `metrics/`"),
             "`metrics/` is not a folder of the table"),
            ("a row named twice", TABLE.replace("| `tests/` |", "| `cli/` |"),
             "`cli/` has a row already"),
            ("no layer table", TABLE.replace("| folder | may include | why |", "| a | b | c |"),
             'no table "| folder | may include |"'),
            ("a restricted header's user that is gone",
             TABLE.replace("`engine/src/run.cpp`", "`engine/src/sync_run.cpp`"),
             "`engine/src/sync_run.cpp` does not exist"),
        ]
        for what, table, message in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                plant(root, CLEAN, table)
                code, out, err = run_check(root)
                self.assertEqual((code, out), (2, []))
                self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Checks every #include of the project's C++ files against ARCHITECTURE.md's layer table.

Usage: check_layers.py [ROOT]   (ROOT defaults to the folder above this script)

The rules are read from the "Layers" section of ROOT/ARCHITECTURE.md, so that the page and the
check cannot say different things:

- the table whose header is "| folder | may include | ...": each row names one or more folders
  (backticked, ending in "/") and, in its second cell, the backticked folders their files may
  include from; `*` stands for every folder of the table and `Qt` allows Qt's headers (<Q...>).
  Text outside backticks is for the reader. A file belongs to the longest folder of the table
  that holds it, and may always include from that folder itself.
- the table whose header is "| header | included only by | ...": each row names one header and
  the files (or folders, ending in "/") that alone may include it.

Besides, a .cpp whose own header (same name, .h) lies beside it includes that header first.

An include "x/y.h" is looked for as the build finds it: from the project's root, then beside the
including file, then in engine/include/ and engine/src/ (the engine's own include folders). One
found nowhere is a generated file (the profiles' key phrase, Qt's .moc files): it is taken to
be where its name puts it, from the root when its first folder is one of the table's, else
beside the including file; one named like Qt's (Q and a letter: "QString", <QtCore/QString>) is
Qt's, in quotes or not, and only folders whose row allows `Qt` may include it. Other <...>
headers are the system's and are not checked.

Prints one "file:line: rule" per include the table does not allow and exits 1; exits 0 when
every include is allowed, and 2 when the table itself cannot be read.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
# Where the build looks for quoted includes after the root and the including file's folder:
# engine/CMakeLists.txt puts include/ on every user's path and src/ on the engine's own (and on
# the path of the internals' tests and benchmarks).
EXTRA_INCLUDE_FOLDERS = ("engine/include", "engine/src")
ARCHITECTURE = "ARCHITECTURE.md"
EVERY_FOLDER = "*"
QT = "Qt"

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
BACKTICKED_RE = re.compile(r"`([^`]+)`")
QT_HEADER_RE = re.compile(r"^Q[A-Za-z]")


class TableError(Exception):
    pass


def table_cells(line):
    """The cells of one markdown table line, or None when the line is no table row."""
    line = line.strip()
    if not line.startswith("|"):
        return None
    return [cell.strip() for cell in line.strip("|").split("|")]


def read_tables(path):
    """The tables of the "Layers" section: a list of (header cells, [(line number, cells)])."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise TableError(f"{path}: cannot be read ({e.strerror})")
    tables = []
    in_layers = False
    current = None
    for number, line in enumerate(lines, 1):
        if line.startswith("## "):
            in_layers = line[3:].strip() == "Layers"
            current = None
            continue
        if not in_layers:
            continue
        cells = table_cells(line)
        if cells is None:
            current = None
        elif current is None:
            current = ([c.lower() for c in cells], [])
            tables.append(current)
        elif not all(re.fullmatch(r":?-+:?", c) for c in cells):
            current[1].append((number, cells))
    return tables


def find_table(tables, path, first, second):
    found = [rows for header, rows in tables if header[:2] == [first, second]]
    if not found:
        raise TableError(f'{path}: the "Layers" section has no table "| {first} | {second} |"')
    return found[0]


class Rules:
    """The layer table and the headers kept to a few files, as read from ARCHITECTURE.md."""

    def __init__(self, root):
        path = os.path.join(root, ARCHITECTURE)
        tables = read_tables(path)
        self.may_include = {}  # folder -> the folders (and QT) it may include from, in order
        for number, cells in find_table(tables, ARCHITECTURE, "folder", "may include"):
            where = f"{ARCHITECTURE}:{number}"
            folders = BACKTICKED_RE.findall(cells[0])
            allowed = BACKTICKED_RE.findall(cells[1]) if len(cells) > 1 else []
            if not folders:
                raise TableError(f"{where}: the row names no folder")
            for folder in folders:
                if not folder.endswith("/") or folder.startswith("/"):
                    raise TableError(f"{where}: `{folder}` is no folder (a folder ends in /)")
                if not os.path.isdir(os.path.join(root, folder)):
                    raise TableError(f"{where}: `{folder}` does not exist")
                if folder in self.may_include:
                    raise TableError(f"{where}: `{folder}` has a row already")
                self.may_include[folder] = list(dict.fromkeys(allowed))
        for number, cells in find_table(tables, ARCHITECTURE, "folder", "may include"):
            for item in BACKTICKED_RE.findall(cells[1]) if len(cells) > 1 else []:
                if item not in self.may_include and item not in (EVERY_FOLDER, QT):
                    raise TableError(f"{ARCHITECTURE}:{number}: `{item}` is not a folder of "
                                     f"the table (nor `{EVERY_FOLDER}` or `{QT}`)")
        for folder, allowed in self.may_include.items():
            if EVERY_FOLDER in allowed:
                allowed[:] = [f for f in self.may_include] + [f for f in allowed if f == QT]
        self.only_by = {}  # header -> list of files and folders that may include it
        for number, cells in find_table(tables, ARCHITECTURE, "header", "included only by"):
            where = f"{ARCHITECTURE}:{number}"
            headers = BACKTICKED_RE.findall(cells[0])
            users = BACKTICKED_RE.findall(cells[1]) if len(cells) > 1 else []
            for name in headers + users:
                if not os.path.exists(os.path.join(root, name)):
                    raise TableError(f"{where}: `{name}` does not exist")
            for header in headers:
                self.only_by[header] = users
        # The project's folders that hold the table's folders: the ones the check walks.
        self.top_folders = sorted({folder.split("/")[0] for folder in self.may_include})

    def folder_of(self, path):
        """The longest folder of the table that holds path (relative, with /), or None."""
        best = None
        for folder in self.may_include:
            if path.startswith(folder) and (best is None or len(folder) > len(best)):
                best = folder
        return best


# Comments, and the literals that may hold what looks like one: a raw string, a string, a
# one-character literal (a digit separator, as in 1'000, starts none).
TOKEN_RE = re.compile(
    r"//[^\n]*"
    r"|/\*.*?(?:\*/|\Z)"
    r'|(?<![A-Za-z0-9_])(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)"'
    r'|"(?:\\.|[^"\\\n])*"'
    r"|'(?:\\[^\n']{1,9}|[^\\\n'])'",
    re.DOTALL)


def code_lines(text):
    """The file's lines with comments blanked out (a block comment keeps its line breaks)."""
    def blank(m):
        token = m.group(0)
        return "\n" * token.count("\n") if token.startswith("/") else token

    return TOKEN_RE.sub(blank, text).split("\n")


def includes_of(path):
    """[(line number, '<' or '"', name)] of one file's #include directives."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    found = []
    for number, line in enumerate(code_lines(text), 1):
        m = INCLUDE_RE.match(line)
        if m:
            found.append((number, m.group(1), m.group(2).strip()))
    return found


def source_files(root, rules):
    for top in rules.top_folders:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not d.startswith("build"))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, rules, including, kind, name):
    """The project file (relative to root) an include names, or None for a system or Qt header."""
    here = os.path.dirname(including)
    candidates = [name] if kind == "<" else [name, os.path.join(here, name)]
    candidates += [os.path.join(folder, name) for folder in EXTRA_INCLUDE_FOLDERS]
    for candidate in candidates:
        candidate = os.path.normpath(candidate).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    # Qt's headers are found on the system's paths however they are written: "QString" in quotes
    # is Qt's as much as <QString> is.
    if kind == "<" or QT_HEADER_RE.match(name):
        return None
    if name.split("/")[0] in rules.top_folders:
        return os.path.normpath(name).replace(os.sep, "/")
    return os.path.normpath(os.path.join(here, name)).replace(os.sep, "/")


def listed(path, users):
    return any(path == user or (user.endswith("/") and path.startswith(user)) for user in users)


def check(root):
    """The violations as "file:line: rule" lines, and the number of files and includes seen."""
    rules = Rules(root)
    violations = []
    files = 0
    seen = 0
    for path in source_files(root, rules):
        files += 1
        folder = rules.folder_of(path)
        includes = includes_of(os.path.join(root, path))
        if folder is None:
            violations.append(f"{path}:1: {os.path.dirname(path)}/ has no row in the layer table")
            continue
        allowed = rules.may_include[folder]
        resolved = []
        for number, kind, name in includes:
            seen += 1
            where = f"{path}:{number}"
            target = resolve(root, rules, path, kind, name)
            resolved.append(target)
            shown = f'"{name}"' if kind == '"' else f"<{name}>"
            if target is None:
                if QT_HEADER_RE.match(name) and QT not in allowed:
                    violations.append(f"{where}: {folder} may not include Qt's headers ({shown})")
                continue
            target_folder = rules.folder_of(target)
            if target_folder is None:
                violations.append(f"{where}: {shown} is in no folder of the layer table")
            elif target_folder != folder and target_folder not in allowed:
                ours = [f for f in allowed if f != QT]
                may = ", ".join(ours) if ours else "nothing of ours"
                violations.append(f"{where}: {folder} may not include {target_folder} ({shown}); "
                                  f"{folder} may include {may}")
            users = rules.only_by.get(target)
            if users is not None and path != target and not listed(path, users):
                violations.append(f"{where}: {target} is included only by " + ", ".join(users))
        if path.endswith(".cpp"):
            own = path[:-len(".cpp")] + ".h"
            if os.path.isfile(os.path.join(root, own)) and (not resolved or resolved[0] != own):
                if not includes:
                    violations.append(f"{path}:1: does not include its own header {own}")
                else:
                    number, kind, name = includes[0]
                    shown = f'"{name}"' if kind == '"' else f"<{name}>"
                    violations.append(f"{path}:{number}: includes {shown} before its own header "
                                      f"{own} (a .cpp includes its own header first)")

    def order(line):
        file, number, _ = line.split(":", 2)
        return file, int(number)

    return sorted(violations, key=order), files, seen


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        violations, files, seen = check(root)
    except TableError as e:
        print(f"layer check: {e}", file=sys.stderr)
        return 2
    for line in violations:
        print(line)
    if violations:
        print(f"layer check: {len(violations)} includes break {ARCHITECTURE}'s layer rules "
              f"({files} files, {seen} includes)", file=sys.stderr)
        return 1
    print(f"layer check: {files} files, {seen} includes, all allowed by {ARCHITECTURE}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

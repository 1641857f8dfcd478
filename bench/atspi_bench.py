#!/usr/bin/python3
"""The window's synchronize with and without an assistive client listening (AT-SPI).

Runs under bench/atspi_bench.sh, which provides the X display (Xvfb) and the session bus on
which the accessibility bus starts. Drives the window as a screen-reader user would, through
AT-SPI alone: the program is started with its window switch and a profile (as a desktop opens a
.zmp file), the "Synchronize" button is pressed through its accessible action, the confirmation
is answered through its "Synchronize" button, and the end of the run is the result box that
appears. Two modes:

  quiet      no client listens for events (the driver only asks for the window's objects);
  listening  an Atspi.EventListener registered for "object:" and "window:" events, as a screen
             reader registers, counting the events it receives by type.

For each mode: the run's time (press of the confirmation to the result box), then a second run
in which Stop is pressed partway, and how long the Stop takes to end the run. Prints both times,
their ratio, and the events received by type; and, for scale, the same synchronize on the
console (the program with the profile and /q), where no window takes part.

Usage: atspi_bench.py --program ZemloGUI --tree DIR --work DIR [--runs N] [--modes quiet,listening]
"""
import argparse
import collections
import os
import shutil
import signal
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Atspi 2.46 marks the action's name as deprecated without a replacement in its bindings.
warnings.filterwarnings("ignore", category=DeprecationWarning)

POLL_S = 0.05


def log(text):
    print(text, file=sys.stderr, flush=True)


DEBUG = bool(os.environ.get("ATSPI_BENCH_DEBUG"))


def debug(text):
    if DEBUG:
        log("%.3f %s" % (time.monotonic(), text))


class Listener:
    """The assistive client: counts every event of the window by type."""

    def __init__(self):
        self.counts = collections.Counter()
        self.listener = Atspi.EventListener.new(self.on_event)
        for kind in ("object:", "window:"):
            self.listener.register(kind)

    def on_event(self, event):
        self.counts[event.type] += 1

    def close(self):
        for kind in ("object:", "window:"):
            self.listener.deregister(kind)


def pump(seconds):
    """Serves the client's events (the GLib main context) for about seconds."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        left = end - time.monotonic()
        if left <= 0:
            return
        time.sleep(min(left, 0.005))


def children(acc):
    try:
        n = acc.get_child_count()
    except GLib.Error:
        return []
    out = []
    for i in range(n):
        try:
            child = acc.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            out.append(child)
    return out


def role(acc):
    try:
        return acc.get_role_name()
    except GLib.Error:
        return ""


def name(acc):
    try:
        return acc.get_name() or ""
    except GLib.Error:
        return ""


def find(acc, pred, depth=0):
    """The first object below acc for which pred holds; lists and tables are not entered (the
    results list holds a row per difference)."""
    if pred(acc):
        return acc
    if depth > 40 or role(acc) in ("table", "tree table", "list", "tree"):
        return None
    for child in children(acc):
        found = find(child, pred, depth + 1)
        if found is not None:
            return found
    return None


def button(root, caption):
    return find(root, lambda a: role(a) == "push button" and name(a) == caption)


def press(acc):
    """Performs the object's press action, as a screen reader's "activate" does (the toolkit
    clicks the button from its event loop, so the call returns at once)."""
    for i in range(Atspi.Action.get_n_actions(acc)):
        if Atspi.Action.get_action_name(acc, i) in ("Press", "press", "click"):
            return Atspi.Action.do_action(acc, i)
    return Atspi.Action.do_action(acc, 0)


def enabled(acc):
    try:
        return acc.get_state_set().contains(Atspi.StateType.ENABLED)
    except GLib.Error:
        return False


def text_of(acc):
    """Every label's text below acc, joined by line ends."""
    texts = []

    def walk(a, depth=0):
        if role(a) == "label" and name(a):
            texts.append(name(a))
        if depth < 20:
            for c in children(a):
                walk(c, depth + 1)

    walk(acc)
    return "\n".join(texts)


class Window:
    """The program's window, started with a profile, reached through AT-SPI."""

    def __init__(self, program, profile, env):
        debug("starting the window")
        self.proc = subprocess.Popen([program, "--window", profile], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.app = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            pump(0.1)
            for app in children(Atspi.get_desktop(0)):
                try:
                    pid = app.get_process_id()
                except GLib.Error:
                    continue
                if pid == self.proc.pid and children(app):
                    self.app = app
                    break
            if self.app is not None:
                break
        if self.app is None:
            self.close()
            raise SystemExit("the window did not appear on the accessibility bus in 30 s")
        self.main = children(self.app)[0]
        # The profile is loaded once the event loop runs: the source field shows it.
        self.sync = self.wait_for(lambda: button(self.main, "Synchronize"), "the Synchronize button")
        self.stop = button(self.main, "Stop")
        # The current-activity label (above the bar) and the status line, for what a stopped run
        # says.
        self.activity = find(self.main, lambda a: role(a) == "label" and name(a) == "Idle.")
        self.status = find(self.main, lambda a: role(a) == "status bar")
        self.status = find(self.status, lambda a: role(a) == "label" and name(a) != "")

    def wait_for(self, get, what, timeout=30, serve=True):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = get()
            if found is not None:
                return found
            if serve:
                pump(POLL_S)
            else:
                time.sleep(POLL_S)
        raise SystemExit("not found in %d s: %s" % (timeout, what))

    def top_levels(self):
        return children(self.app)

    def new_box(self, known):
        """A top-level window that was not there before (a box), or None."""
        for w in self.top_levels():
            if w not in known and role(w) in ("dialog", "alert", "frame", "window"):
                return w
        return None

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def one_run(program, profile, env, dest, stop_after=None):
    """One synchronize into an empty destination. Returns (seconds from the confirmation to the
    result box, seconds from Stop to the result box or None, the result box's text)."""
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    subprocess.run(["sync"], check=False)
    window = Window(program, profile, env)
    try:
        known = set(window.top_levels())
        debug("window up; pressing Synchronize")
        press(window.sync)
        confirm = window.wait_for(lambda: window.new_box(known), "the confirmation")
        yes = window.wait_for(lambda: button(confirm, "Synchronize"), "its Synchronize button")
        known = set(window.top_levels())
        start = time.monotonic()
        debug("confirming")
        press(yes)
        stop_pressed = None
        result = None
        while result is None:
            pump(POLL_S)
            if stop_after is not None and stop_pressed is None and \
                    time.monotonic() - start >= stop_after:
                stop_pressed = time.monotonic()
                debug("pressing Stop")
                press(window.stop)
                debug("Stop pressed")
            box = window.new_box(known)
            if box is not None and box != confirm:
                result = box
            elif stop_pressed is not None and enabled(window.sync):
                # A stopped run shows no result box: its end gives the buttons back.
                result = window.main
        end = time.monotonic()
        debug("the run ended")
        if result is window.main:
            text = "\n".join(name(label) for label in (window.activity, window.status))
        else:
            text = text_of(result)
            ok = button(result, "OK")
            if ok is not None:
                press(ok)
        pump(0.2)
        return end - start, (end - stop_pressed) if stop_pressed is not None else None, text
    finally:
        window.close()


def console_run(program, profile, dest):
    """The same synchronize on the console (the program with the profile and /q): the engine's
    time with no window at all, for scale."""
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    subprocess.run(["sync"], check=False)
    start = time.monotonic()
    done = subprocess.run([program, profile, "/q"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        raise SystemExit("the console run failed with exit code %d" % done.returncode)
    return seconds


def count_files(folder):
    n = 0
    for _, _, files in os.walk(folder):
        n += len(files)
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--tree", required=True, help="the source folder")
    ap.add_argument("--work", required=True, help="scratch folder: destination, logs, settings")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--modes", default="quiet,listening")
    ap.add_argument("--stop-fraction", type=float, default=0.4,
                    help="Stop is pressed at this fraction of the quiet run's time")
    args = ap.parse_args()

    Atspi.init()
    work = os.path.abspath(args.work)
    dest = os.path.join(work, "dest")
    os.makedirs(work, exist_ok=True)
    profile = os.path.join(work, "atspi.zmp")
    with open(profile, "w", newline="") as f:
        f.write("[Zemlo Profile]\r\nVersion=1\r\nSource=%s\r\nDestination=%s\r\nLogFolder=%s\r\n"
                "Overwrite=1\r\nPurge=0\r\nVerify=0\r\n" % (os.path.abspath(args.tree), dest,
                                                            os.path.join(work, "logs")))
    env = dict(os.environ)
    env.update({
        "QT_QPA_PLATFORM": "xcb",
        # The toolkit's accessibility bridge is on whether or not a screen reader is running, so
        # that both modes differ only by the listening client.
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_STATE_HOME": os.path.join(work, "state"),
    })
    files = count_files(args.tree)
    print("source: %s (%d files)" % (args.tree, files))
    print("runs per mode: %d; Stop pressed at %.0f%% of the quiet run's time"
          % (args.runs, 100 * args.stop_fraction))

    modes = args.modes.split(",")
    console = []
    for i in range(args.runs):
        console.append(console_run(args.program, profile, dest))
        log("console run %d: %.2f s" % (i + 1, console[-1]))
    console.sort()
    times = {}
    all_times = {}
    stops = {}
    counts = {}
    results = {}
    quiet_time = None
    for mode in modes:
        listener = Listener() if mode == "listening" else None
        runs = []
        for i in range(args.runs):
            if listener:
                listener.counts.clear()
            seconds, _, text = one_run(args.program, profile, env, dest)
            copied = count_files(dest)
            log("%s run %d: %.2f s, %d files in the destination" % (mode, i + 1, seconds, copied))
            runs.append(seconds)
            results[mode] = text
        all_times[mode] = list(runs)
        runs.sort()
        times[mode] = runs[len(runs) // 2]
        if listener:
            counts[mode] = collections.Counter(listener.counts)
        if mode == "quiet":
            quiet_time = times[mode]
        stop_at = args.stop_fraction * (quiet_time if quiet_time else times[mode])
        _, stop_s, stop_text = one_run(args.program, profile, env, dest, stop_after=stop_at)
        stops[mode] = (stop_at, stop_s, stop_text, count_files(dest))
        if listener:
            listener.close()

    print()
    print("%-10s %10s %12s  %s" % ("mode", "run (s)", "Stop (s)", "the stopped run's result box"))
    print("%-10s %10.2f %12s  (the console, no window; runs: %s)"
          % ("console", console[len(console) // 2], "-", ", ".join("%.2f" % t for t in console)))
    for mode in modes:
        stop_at, stop_s, stop_text, copied = stops[mode]
        first = stop_text.replace("\n", " | ")[:90]
        print("%-10s %10.2f %12.2f  %s" % (mode, times[mode], stop_s, first))
        print("%-10s %10s %12s  runs: %s; Stop pressed at %.2f s, %d of %d files copied when "
              "the run ended" % ("", "", "", ", ".join("%.2f" % t for t in all_times[mode]),
                                 stop_at, copied, files))
    if "quiet" in times and "listening" in times:
        print("ratio listening / quiet: %.2fx" % (times["listening"] / times["quiet"]))
    for mode, c in counts.items():
        print()
        print("events received while listening (%d in all, in its last whole run):"
              % sum(c.values()))
        for kind, n in c.most_common():
            print("  %8d  %s" % (n, kind))
    for mode in modes:
        print()
        print("%s: the result box said:" % mode)
        for line in results[mode].splitlines():
            print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())

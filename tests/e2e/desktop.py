#!/usr/bin/python3
"""pollnap among other windows, and losing its desktop: the status text
for a pointer resting on the hamster while another window is active, and
the end of the process when the X server goes away. Built on e2e.py's
session (a private Xvfb, openbox, Dovecot, xdotool, screenshots).

    desktop.py CASE --program PATH --profile-tool PATH --source DIR --screens DIR
"""
import os
import re
import signal
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import (Failure, PICTURE_H, PICTURE_W, SCREEN_H, check, desktop_to_x, no_other_window,  # noqa: E402
                 other_window, wait_until, wake)


class SilentServer:
    """A TCP port that takes connections (the kernel completes them) and
    never says a word: a check against it stays in POLL until its time-out."""

    def __init__(self, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


# ---------------------------------------------------------------- status text

def start_other_window(s):
    """An ordinary client window away from the hamster (xmessage), made the
    active one; its window id."""
    s.spawn(["xmessage", "-geometry", "+600+100", "another program's window"], env=s.env(),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window, _ = s.wait_window("xmessage")
    return window


def active_window(s):
    out = s.x("xdotool", "getactivewindow").strip()
    return int(out) if out.isdigit() else None


def activate(s, window):
    s.x("xdotool", "windowactivate", "--sync", str(window))
    wait_until("the other window to be active", lambda: active_window(s) == window)


def reach_wait(s, run, x, y, server):
    run.wait_line("proc BIFF_WAIT")


def reach_mail(s, run, x, y, server):
    s.deliver(1)
    wake(s, run, x, y, "biff Stat 1")
    run.wait_line("proc BIFF_MAIL")


def reach_fail(s, run, x, y, server):
    # The server is gone: the connection is refused.
    s.stop_dovecot(check=True)
    before = len(run.matching("proc BIFF_FAIL"))
    wake(s, run, x, y, "biff Stat -1")
    run.wait_line("proc BIFF_FAIL", before + 1)


def reach_poll(s, run, x, y, server):
    # Something answers on the server's port again, but never speaks: the
    # check that a click starts stays in POLL for as long as the test needs.
    server.append(SilentServer(s.port))
    before = len(run.matching("biff Poll"))
    s.x("xdotool", "mousemove", *map(str, desktop_to_x(x + 40, y + 32)), "click", "1")
    run.wait_line("biff Poll", before + 1)


# The states in the order one run passes through them: how the hamster gets
# there, and the picture it then shows.
STATES = [
    ("wait", reach_wait),
    ("mail", reach_mail),
    ("fail", reach_fail),
    ("poll", reach_poll),
]


def uncovered_picture(s, image, x, y, tip_top, state):
    """Whether the rows of the hamster at desktop (x, y) that the status
    text below them leaves uncovered are the state's picture."""
    top = SCREEN_H - y - PICTURE_H
    rows = min(PICTURE_H, tip_top - top)
    check(rows > PICTURE_H // 2, "the status text covers most of the hamster")
    return image.crop(x, top, PICTURE_W, rows).rgb == s.pictures[state].crop(0, 0, PICTURE_W, rows).rgb


def case_status_inactive(s):
    """In every state, with another program's window active, the pointer
    moved onto the hamster without a click shows the status text, and the
    other window stays the active one."""
    s.start_x()
    s.start_wm()
    s.start_dovecot()
    path = s.install_program(interval=3600)
    x, y = 300, 300
    run = s.start_program(path, ["-x", str(x), "-y", str(y)])
    other = start_other_window(s)
    away = desktop_to_x(700, SCREEN_H - 130)
    server = []
    try:
        for state, reach in STATES:
            reach(s, run, x, y, server)
            s.wait_picture(state, x, y, state)
            activate(s, other)
            s.x("xdotool", "mousemove", *map(str, away))
            wait_until("no status text while the pointer is away", lambda: no_other_window(s))
            check(active_window(s) == other, "%s: the other window is not active" % state)
            # The pointer comes onto the hamster and rests there: no click,
            # no key. It lands in one jump, which brings the window an enter
            # and no move at all.
            s.x("xdotool", "mousemove", *map(str, desktop_to_x(x + 55, y + 20)))
            tip, (left, top, width, height) = other_window(s, "the status text in %s" % state)
            check(width > 100 and height > 14, "%s: a status text of %dx%d" % (state, width, height))
            check(active_window(s) == other, "%s: the hamster took the focus to show its text" % state)
            image = s.screenshot("tooltip-" + state)
            check(uncovered_picture(s, image, x, y, top, state),
                  "%s: the picture changed while the text showed" % state)
        s.program.proc.send_signal(signal.SIGTERM)
        check(s.wait_exit() == 0, "exit status 0")
    finally:
        for listener in server:
            listener.close()


# ---------------------------------------------------------------- display lost

def idle(s, run, x, y):
    s.start_dovecot()
    return s.install_program(interval=3600), []


def checking(s, run, x, y):
    listener = SilentServer()
    s.port = listener.port
    return s.install_program(interval=3600, name="pollnap-checking"), [listener]


# When the X server goes away: the hamster asleep between checks, or in the
# middle of a check that would hang for a minute.
DISPLAY_LOST = [
    ("idle", idle, None),
    ("checking", checking, "biff Poll"),
]


def case_display_lost(s):
    """The X server ends under a running hamster (as at logout): the worker
    is stopped and says so before the process ends, with status 1, in a few
    seconds whatever the worker was doing."""
    x, y = 200, 200
    for label, prepare, busy in DISPLAY_LOST:
        s.start_x()
        path, listeners = prepare(s, None, x, y)
        try:
            run = s.start_program(path, ["-x", str(x), "-y", str(y)])
            run.wait_line("proc BIFF_WAIT")
            if busy:
                s.x("xdotool", "mousemove", *map(str, desktop_to_x(x + 40, y + 32)), "click", "1")
                run.wait_line(busy)
            s.xvfb.terminate()
            s.xvfb.wait(timeout=10)
            # Bounded by the worker's own stop wait (5 s) and a margin.
            try:
                status = run.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                raise Failure("%s: pollnap did not end after the display went away" % label)
            run.output_ended()
            with run.lock:
                lines = [line for line in run.lines if line]
            check(status == 1, "%s: exit status %s, not 1" % (label, status))
            check(lines and lines[-1] == "biff Done", "%s: the last line is %r, not biff Done" %
                  (label, lines[-1] if lines else None))
            check(run.matching("display lost"), "%s: no line tells that the display was lost" % label)
            check(len(run.matching("biff Done")) == 1, "%s: biff Done written %d times" %
                  (label, len(run.matching("biff Done"))))
        finally:
            for listener in listeners:
                listener.close()
            os.close(s.xvfb_pipe)
            s.xvfb_pipe = None


# ---------------------------------------------------------------- scaled

def case_scaled(s):
    """At twice the size (QT_SCALE_FACTOR=2, as on a high-density screen)
    the hamster is each picture's pixel as a square of two by two, asleep,
    with mail and in trouble: crisp, never smoothed."""
    os.environ["QT_SCALE_FACTOR"] = "2"
    s.start_x()
    s.start_dovecot()
    path = s.install_program(interval=3600)
    run = s.start_program(path, ["-x", "100", "-y", "100"])
    run.wait_line("proc BIFF_WAIT")
    windows = wait_until("the hamster window", lambda: s.hamster_windows(tool_tips=False))
    g = s.geometry(windows[0])
    check((g["Width"], g["Height"]) == (str(2 * PICTURE_W), str(2 * PICTURE_H)),
          "a window of %sx%s" % (g["Width"], g["Height"]))
    left, top = int(g["Absolute upper-left X"]), int(g["Absolute upper-left Y"])

    def click_and_wait(stat, proc):
        before = len(run.matching(re.escape(proc)))
        s.x("xdotool", "mousemove", str(left + PICTURE_W), str(top + PICTURE_H), "click", "1")
        run.wait_line(re.escape(stat))
        run.wait_line(re.escape(proc), before + 1)

    def stop_server():
        s.stop_dovecot(check=True)

    steps = [
        ("wait", lambda: None),
        ("mail", lambda: (s.deliver(1), click_and_wait("biff Stat 1", "proc BIFF_MAIL"))),
        ("fail", lambda: (stop_server(), click_and_wait("biff Stat -1", "proc BIFF_FAIL"))),
    ]
    for state, reach in steps:
        reach()
        want = s.pictures[state].scaled(2).rgb
        wait_until("the %s picture doubled, pixel for pixel" % state,
                   lambda: s.screenshot("scaled-" + state).crop(left, top, 2 * PICTURE_W,
                                                                2 * PICTURE_H).rgb == want)
    s.program.proc.send_signal(signal.SIGTERM)
    check(s.wait_exit() == 0, "exit status 0")


CASES = {
    "scaled": case_scaled,
    "status_inactive": case_status_inactive,
    "display_lost": case_display_lost,
}


if __name__ == "__main__":
    sys.exit(e2e.main(CASES))

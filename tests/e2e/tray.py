#!/usr/bin/python3
"""pollnap in the panel's tray: a StatusNotifierWatcher and host written for
the tests (tray_watcher.py) on a private session bus, a private Xvfb and
Dovecot, the built program started with --tray. The item is read and worked
over D-Bus as a panel would: its icon, its tool tip, Activate, its menu.

    tray.py CASE --program PATH --profile-tool PATH --source DIR --screens DIR
"""
import os
import subprocess
import sys
import threading
import time

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import Session, check, wait_until  # noqa: E402
from desktop import SilentServer  # noqa: E402

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

# The account's name in the status text: the user and the server.
ACCOUNT = "%s on 127.0.0.1" % e2e.USER

# How soon a panel that starts after the program has its icon.
LATE_WATCHER_SECONDS = 5


class Watcher:
    """The tray, as a process of the case; the items it saw register."""

    def __init__(self, s):
        self.lines = []
        self.proc = s.spawn([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "tray_watcher.py")],
                            env=s.env(DBUS_SESSION_BUS_ADDRESS=s.bus_address), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=lambda: [self.lines.append(line.strip()) for line in self.proc.stdout],
                         daemon=True).start()
        wait_until("the tray watcher", lambda: "watching" in self.lines)

    def registered(self):
        """The last item that registered, as (service, path); None before one."""
        found = [line.split()[1:] for line in self.lines if line.startswith("registered ")]
        return tuple(found[-1]) if found else None


class Item:
    """The program's StatusNotifierItem, as a host sees it."""

    def __init__(self, s, service, path):
        self.bus = dbus.bus.BusConnection(s.bus_address)
        self.obj = self.bus.get_object(service, path, introspect=False)
        self.service = service

    def prop(self, name):
        return self.obj.Get(ITEM, name, dbus_interface=dbus.PROPERTIES_IFACE)

    def activate(self):
        self.obj.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)

    def icon(self):
        """The icon's largest pixmap as (width, height, ARGB bytes); the item
        sends ARGB32 in network byte order."""
        pixmaps = [(int(w), int(h), bytes(data)) for w, h, data in self.prop("IconPixmap")]
        check(pixmaps, "the item has no icon")
        return max(pixmaps)

    def tool_tip(self):
        """The tool tip's title and text, as one text."""
        _, _, title, text = self.prop("ToolTip")
        return "\n".join(t for t in (str(title), str(text)) if t)

    def entries(self):
        """The menu as the host gets it: each item's label, "-" for a separator."""
        _, menu = self.menu()
        _, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"),
                                   dbus_interface=MENU)
        return ["-" if str(props.get("type", "")) == "separator" else str(props.get("label", "")).replace("_", "")
                for _, props, _ in layout[2]]

    def menu(self):
        """The menu's items as [(id, label)], and the menu object."""
        path = self.prop("Menu")
        menu = self.bus.get_object(self.service, path, introspect=False)
        _, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"),
                                   dbus_interface=MENU)
        items = []
        for child in layout[2]:
            ident, props, _ = child
            if str(props.get("type", "")) == "separator":
                continue
            items.append((int(ident), str(props.get("label", "")).replace("_", "")))
        return items, menu


def click_menu(menu, ident):
    menu.Event(dbus.Int32(ident), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)


def start_tray_session(s, watcher_first=True, options=("--tray",), profile_lines=""):
    s.start_x()
    s.start_bus()
    watcher = Watcher(s) if watcher_first else None
    s.start_dovecot()
    path = s.install_program(interval=3600)
    with open(s.profile(path), "a") as f:
        f.write(profile_lines)
    run = s.start_program(path, list(options), bus=True)
    return watcher, run


def wait_item(s, watcher):
    registered = wait_until("the item to register", watcher.registered)
    return Item(s, *registered)


# ---------------------------------------------------------------- states

def poke(s, run, item, line):
    """Activate, as a click on the icon: a check starts and ends in line."""
    before = len(run.matching("biff Poll"))
    item.activate()
    run.wait_line("biff Poll", before + 1)
    if line:
        run.wait_line(line)


def reach_wait(s, run, item, server):
    run.wait_line("proc BIFF_WAIT")


def reach_mail(s, run, item, server):
    s.deliver(1)
    poke(s, run, item, "proc BIFF_MAIL")


def reach_fail(s, run, item, server):
    s.stop_dovecot(check=True)
    poke(s, run, item, "proc BIFF_FAIL")


def reach_poll(s, run, item, server):
    # Something answers on the server's port but never speaks: the check
    # stays in POLL.
    server.append(SilentServer(s.port))
    poke(s, run, item, None)


# The states in the order one run passes through them, how the hamster gets
# there, and the first line of its status text under the account then.
STATES = [
    ("wait", reach_wait, "Asleep until the next check"),
    ("mail", reach_mail, "Mail is waiting"),
    ("fail", reach_fail, "The check failed"),
    ("poll", reach_poll, "Checking the mailbox"),
]


def icon_distance(icon, picture):
    """How far the icon's opaque part lies from the picture: the mean
    difference of a colour channel, the picture sampled at the icon's pixels.
    The tray gets the picture scaled into a square, smoothed, so no pixel
    need match exactly; another picture lies far off."""
    width, height, argb = icon
    opaque = [(x, y) for y in range(height) for x in range(width) if argb[4 * (y * width + x)] > 200]
    check(opaque, "the icon is empty")
    left, right = min(x for x, _ in opaque), max(x for x, _ in opaque)
    top, bottom = min(y for _, y in opaque), max(y for _, y in opaque)
    total = 0
    for x, y in opaque:
        px = min(picture.width - 1, (x - left) * picture.width // (right - left + 1))
        py = min(picture.height - 1, (y - top) * picture.height // (bottom - top + 1))
        i = 4 * (y * width + x)
        total += sum(abs(a - b) for a, b in zip(argb[i + 1:i + 4], picture.pixel(px, py)))
    return total / (3 * len(opaque))


def icon_state(s, item):
    """The state whose picture the icon shows: the nearest by far, or None."""
    icon = item.icon()
    distances = sorted((icon_distance(icon, picture), name) for name, picture in s.pictures.items())
    (best, name), (second, _) = distances[0], distances[1]
    return name if best * 2 < second else None


def state_icon(s, item, state):
    return icon_state(s, item) == state


def tip_tells(item, words):
    """The tool tip names the account on its first line and the state on its
    second."""
    lines = item.tool_tip().split("\n")
    return len(lines) > 1 and lines[0] == ACCOUNT and lines[1].startswith(words)


def case_tray_item(s):
    """The item registers with the tray, shows each state's picture and
    status text, a host's Activate starts a check, its menu has neither Move
    nor Hide, and Exit ends the program with status 0."""
    watcher, run = start_tray_session(s)
    item = wait_item(s, watcher)
    run.wait_line("hamster in the tray")
    check(not s.hamster_windows(), "a hamster window shows beside the tray icon")
    server = []
    try:
        for state, reach, words in STATES:
            reach(s, run, item, server)
            wait_until("the %s picture as the icon" % state, lambda: state_icon(s, item, state))
            # The account first, then the state.
            wait_until("the %s status text as the tool tip" % state,
                       lambda: tip_tells(item, words))
        # The tray keeps the icon in view: nothing to move, nothing to hide.
        items, menu = item.menu()
        labels = [label for _, label in items]
        check(labels == ["Open mail reader", "Setup", "About", "Exit"], "the tray menu holds %s" % labels)
        # No separator is left over from the two items gone.
        check(item.entries() == ["Open mail reader", "-", "Setup", "About", "-", "Exit"], "the tray menu's entries: %s" % item.entries())
        click_menu(menu, items[labels.index("Exit")][0])
        check(s.wait_exit() == 0, "Exit from the tray menu ends with status 0")
    finally:
        for listener in server:
            listener.close()


def case_tray_late(s):
    """No tray at the start: one line says so and the hamster shows on the
    desktop; a watcher that starts 2 s later has the item within 5 s, and
    the desktop hamster goes away. A tray that restarts gets it again."""
    _, run = start_tray_session(s, watcher_first=False)
    run.wait_line("proc BIFF_WAIT")
    check(len(run.matching("no tray answers.*")) == 1, "no line says that no tray answers")
    check(len(s.hamster_windows()) == 1, "the hamster does not show on the desktop without a tray")
    time.sleep(2)
    started = time.monotonic()
    watcher = Watcher(s)
    item = wait_item(s, watcher)
    took = time.monotonic() - started
    check(took <= LATE_WATCHER_SECONDS, "the late tray got the item after %.1f s" % took)
    run.wait_line("proc tray shown")
    wait_until("the desktop hamster to go", lambda: not s.hamster_windows())
    wait_until("the wait picture as the icon", lambda: state_icon(s, item, "wait"))
    before = len(run.matching("biff Poll"))
    item.activate()
    run.wait_line("biff Poll", before + 1)
    # The panel restarts: the new one gets the item again.
    watcher.proc.terminate()
    watcher.proc.wait()
    started = time.monotonic()
    again = Watcher(s)
    item = wait_item(s, again)
    took = time.monotonic() - started
    check(took <= LATE_WATCHER_SECONDS, "the restarted tray got the item after %.1f s" % took)
    check(not s.hamster_windows(), "the hamster came onto the desktop while the tray restarted")
    before = len(run.matching("biff Poll"))
    item.activate()
    run.wait_line("biff Poll", before + 1)


# How soon the hamster is back on the desktop after its tray went away.
GONE_TRAY_SECONDS = 5


def case_tray_gone(s):
    """A tray that goes away brings the hamster back to the desktop within
    5 s, with a line that says so; a tray that comes again takes it from the
    desktop, and its item works. Twice, as a panel may end more than once."""
    watcher, run = start_tray_session(s)
    item = wait_item(s, watcher)
    run.wait_line("hamster in the tray")
    check(not s.hamster_windows(), "a hamster window shows beside the tray icon")
    for turn in (1, 2):
        watcher.proc.terminate()
        watcher.proc.wait()
        started = time.monotonic()
        wait_until("the hamster back on the desktop", lambda: len(s.hamster_windows(tool_tips=False)) == 1)
        took = time.monotonic() - started
        check(took <= GONE_TRAY_SECONDS, "the hamster came back %.1f s after the tray went" % took)
        run.wait_line("proc tray gone", turn)
        s.screenshot("tray-gone-%d" % turn)
        watcher = Watcher(s)
        item = wait_item(s, watcher)
        run.wait_line("proc tray shown", turn)
        wait_until("the desktop hamster to go", lambda: not s.hamster_windows())
        poke(s, run, item, None)


def choose_place(s, dialog_geometry, place):
    """More... in the setup dialog at geometry, the place clicked, OK in both."""
    e2e.click_in(s, dialog_geometry, e2e.SETUP_MORE)
    _, more = s.wait_window(e2e.MORE_TITLE)
    e2e.click_in(s, more, place)
    e2e.click_in(s, more, e2e.MORE_OK)
    wait_until("the More dialog to close", lambda: not s.titled_windows(e2e.MORE_TITLE))
    e2e.click_in(s, dialog_geometry, e2e.SETUP_OK)
    wait_until("the setup dialog to close", lambda: not s.titled_windows(e2e.SETUP_TITLE))


def case_tray_chosen(s):
    """The setup dialog's More part moves the hamster into a tray that
    answers and back onto the desktop at once, without Save or a new start:
    from the hamster's menu into the tray, from the tray's menu back."""
    x, y = 100, 100
    watcher, run = start_tray_session(s, options=("-x", str(x), "-y", str(y)))
    run.wait_line("proc BIFF_WAIT")
    wait_until("the hamster on the desktop", lambda: len(s.hamster_windows()) == 1)
    _, geometry = e2e.open_from_menu(s, x, y, "s", e2e.SETUP_TITLE)
    choose_place(s, geometry, e2e.MORE_IN_TRAY)
    item = wait_item(s, watcher)
    run.wait_line("hamster in the tray")
    wait_until("the desktop hamster to go", lambda: not s.hamster_windows())
    poke(s, run, item, None)

    items, menu = item.menu()
    setup = [ident for ident, label in items if label == "Setup"]
    check(setup, "no Setup in the tray's menu: %r" % items)
    click_menu(menu, setup[0])
    _, geometry = s.wait_window(e2e.SETUP_TITLE)
    choose_place(s, geometry, e2e.MORE_ON_DESKTOP)
    run.wait_line("hamster on the desktop")
    wait_until("the hamster back on the desktop", lambda: len(s.hamster_windows()) == 1)


# The ways to ask for the tray, and whether the hamster then is in it.
TRAY_WANTED = [
    ("the option", ["--tray"], "", True),
    ("the profile", [], "TRAY=1:1\n", True),
    ("the profile, off", [], "TRAY=1:0\n", False),
    ("neither", [], "", False),
]


def case_tray_wanted(s):
    """--tray and the profile's TRAY=1:1 each put the hamster into a tray
    that answers; TRAY=1:0 and nothing keep it on the desktop."""
    for label, options, lines, in_tray in TRAY_WANTED:
        row = Session(s.args, s.case)   # a desktop of its own for each row
        try:
            watcher, run = start_tray_session(row, options=options, profile_lines=lines)
            run.wait_line("proc BIFF_WAIT")
            if in_tray:
                wait_item(row, watcher)
                check(run.matching("hamster in the tray"), "%s: no line tells the hamster is in the tray" % label)
                check(not row.hamster_windows(), "%s: a hamster window shows beside the icon" % label)
            else:
                wait_until("%s: the hamster on the desktop" % label, lambda: len(row.hamster_windows()) == 1)
                time.sleep(1.5)
                check(watcher.registered() is None, "%s: an item registered" % label)
        finally:
            row.close()


def start_trayer(s):
    """trayer, an XEmbed tray, at the bottom right, once it shows; its
    process."""
    trayer = s.spawn(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                      "32", "--SetDockType", "false", "--transparent", "false"], env=s.env(),
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s.wait_window("panel")
    return trayer


# When the XEmbed tray starts: before the program, or 2 s after it.
XEMBED_ORDER = [
    ("tray first", True),
    ("tray later", False),
]


def case_tray_xembed(s):
    """Without a StatusNotifierWatcher an XEmbed tray gets the hamster, when
    it runs at the start and when it comes later; a click on the icon starts
    a check; when the tray ends the hamster is back on the desktop."""
    for label, tray_first in XEMBED_ORDER:
        row = Session(s.args, s.case)
        try:
            row.start_x()
            row.start_dovecot()
            path = row.install_program(interval=3600)
            if tray_first:
                trayer = start_trayer(row)
            run = row.start_program(path, ["--tray"])
            run.wait_line("proc BIFF_WAIT")
            if not tray_first:
                check(run.matching("no tray answers.*"), "%s: no line says that no tray answers" % label)
                time.sleep(2)
                trayer = start_trayer(row)
                run.wait_line("proc tray shown")
            else:
                check(run.matching("hamster in the tray"), "%s: no line tells the hamster is in the tray" % label)
            wait_until("%s: no hamster on the desktop" % label, lambda: not row.hamster_windows())
            # The icon is the one window of the program in view, inside the tray.
            _, (left, top, width, height) = row.wait_window("pollnap")
            before = len(run.matching("biff Poll"))
            row.x("xdotool", "mousemove", str(left + width // 2), str(top + height // 2), "click", "1")
            run.wait_line("biff Poll", before + 1)
            row.screenshot(label.replace(" ", "-"))
            # The tray ends: the hamster is back on the desktop.
            e2e.stop(trayer)
            started = time.monotonic()
            wait_until("%s: the hamster back on the desktop" % label,
                       lambda: len(row.hamster_windows(tool_tips=False)) == 1)
            took = time.monotonic() - started
            check(took <= GONE_TRAY_SECONDS, "%s: the hamster came back %.1f s after the tray went" % (label, took))
            run.wait_line("proc tray gone")
        finally:
            row.close()


CASES = {
    "tray_item": case_tray_item,
    "tray_xembed": case_tray_xembed,
    "tray_wanted": case_tray_wanted,
    "tray_late": case_tray_late,
    "tray_gone": case_tray_gone,
    "tray_chosen": case_tray_chosen,
}


if __name__ == "__main__":
    sys.exit(e2e.main(CASES))

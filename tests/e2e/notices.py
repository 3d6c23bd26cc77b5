#!/usr/bin/python3
"""Notices one can act on, against a notification server written for the
tests (notice_server.py) on a private bus: the hints that let the desktop
sound and silence them, a click and the "Open" button opening the mail
reader where the server shows actions and none offered where it does not,
the menu's "Open mail reader", the profile's MAILER or else the desktop's
mailto: handler from a private XDG_DATA_HOME, and a notice withdrawn once
its mail is read in another program (at once, under IDLE) or gone, but never
one the user dismissed.

    notices.py CASE --program PATH --profile-tool PATH --source DIR --screens DIR
"""
import json
import os
import signal
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import PASSWORD, USER, Run, check, click, wait_until  # noqa: E402

X, Y = 100, 100


class NoticeServer:
    """The recording server, as a process of the case."""

    def __init__(self, s, actions=True):
        self.records = []
        self.proc = s.spawn([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "notice_server.py")] + ([] if actions else ["--no-actions"]),
                            env=s.env(DBUS_SESSION_BUS_ADDRESS=s.bus_address), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
        threading.Thread(target=lambda: [self.records.append(json.loads(line)) for line in self.proc.stdout],
                         daemon=True).start()
        wait_until("the notice server", lambda: {"ready": True} in self.records)

    def calls(self, name):
        return [r for r in list(self.records) if r.get("call") == name]

    def send(self, line):
        """Emits a signal; returns once it went out."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        wait_until("the server's " + line, lambda: {"done": line} in self.records)


def start_imap(s):
    """A private Dovecot with TLS; the IMAPS host of its mailbox."""
    s.dovecot_dir = os.path.join(s.tmp, "dovecot")
    owner_read, s.dovecot_owner = os.pipe()
    env = dict(os.environ, PRIVATE_DOVECOT_OWNER_FD=str(owner_read))
    try:
        out = subprocess.run([os.path.join(s.args.source, "scripts", "private-dovecot"), "start-tls",
                              s.dovecot_dir, USER, PASSWORD],
                             capture_output=True, text=True, timeout=60, env=env, pass_fds=(owner_read,))
    finally:
        os.close(owner_read)
    check(out.returncode == 0, "private Dovecot did not start: " + out.stderr)
    s.port = int(out.stdout.split()[0])
    with open(os.path.join(s.dovecot_dir, "imap-port")) as f:
        imaps = int(f.read().split()[1])
    os.environ["SSL_CERT_FILE"] = os.path.join(s.dovecot_dir, "tls", "ca.pem")
    return "imaps://localhost:%d" % imaps


def read_elsewhere(s, keep=0):
    """Another program read every message but the oldest `keep`: \\Seen
    written straight into the Maildir file names, as the server's own
    sessions leave them."""
    maildir = os.path.join(s.dovecot_dir, "Maildir")
    names = sorted(((name, folder) for folder in ("new", "cur") for name in os.listdir(os.path.join(maildir, folder))))
    for name, folder in names[keep:]:
        base, _, flags = name.partition(":2,")
        if "S" not in flags:
            os.rename(os.path.join(maildir, folder, name),
                      os.path.join(maildir, "cur", base + ":2," + "".join(sorted(flags + "S"))))


def remove_all(s):
    maildir = os.path.join(s.dovecot_dir, "Maildir")
    for folder in ("new", "cur"):
        for name in os.listdir(os.path.join(maildir, folder)):
            os.remove(os.path.join(maildir, folder, name))


def private_desktop(s):
    """XDG folders of the case's own, so that the machine's choices count for
    nothing; the data folder the user's."""
    data = os.path.join(s.tmp, "data")
    for d in ("applications", "system-data", "system-config"):
        os.makedirs(os.path.join(s.tmp if d.startswith("system") else data, d), exist_ok=True)
    os.environ["XDG_DATA_HOME"] = data
    os.environ["XDG_DATA_DIRS"] = os.path.join(s.tmp, "system-data")
    os.environ["XDG_CONFIG_DIRS"] = os.path.join(s.tmp, "system-config")
    return data


def add_key(s, path, key, value):
    with open(s.profile(path), "a") as f:
        f.write("%s=%d:%s\n" % (key, len(value.encode()), value))


def lines_of(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def open_from_menu(s, run):
    """"Open mail reader" from the hamster's menu, by its mnemonic."""
    before = len(run.matching("menu command 26"))
    click(s, X + 40, Y + 32, button=3)
    e2e.other_window(s, "the menu")
    s.x("xdotool", "key", "o")
    run.wait_line("menu command 26", before + 1)


def case_notice_actions(s):
    """IMAP, a server that shows actions, MAILER set: the notice carries the
    category, the desktop entry and the theme's sound, a click and "Open";
    both open the reader, as does the menu; an action on another notice does
    nothing. Read in another program, the notice is withdrawn at once (IDLE);
    a later one the user dismissed is never withdrawn nor replaced; Mark
    read on a third gives its messages \Seen, and it goes."""
    s.start_x()
    s.start_bus()
    server = NoticeServer(s)
    host = start_imap(s)
    s.deliver(1)
    path = s.install_program(interval=3600)
    s.make_profile(path, host, PASSWORD, 3600)
    opened = os.path.join(s.tmp, "opened")
    add_key(s, path, "MAILER", "echo opened >> '%s'" % opened)
    run = s.start_program(path, ["-x", str(X), "-y", str(Y)], bus=True)
    run.wait_line("proc BIFF_WAIT")
    e2e.wake(s, run, X, Y, "biff Stat 1")
    wait_until("the capabilities asked", lambda: server.calls("GetCapabilities"))
    # From here on the hamster waits in IDLE: mail comes without a click.
    s.deliver(1)
    run.wait_line(r"notification \d+ shown")
    notice = wait_until("the notice recorded", lambda: server.calls("Notify"))[0]
    check(notice["hints"] == {"category": "email.arrived", "desktop-entry": "pollnap",
                              "sound-name": "message-new-email"}, "hints %r" % notice["hints"])
    check(notice["image"], "no icon")
    check(notice["actions"] == ["default", "Open mail reader", "open", "Open", "mark-read", "Mark read"],
          "actions %r" % notice["actions"])
    ident = notice["id"]

    # A click, the button, the menu: one reader each. Another notice's action: none.
    server.send("action %d default" % ident)
    wait_until("the reader from a click", lambda: len(lines_of(opened)) == 1)
    server.send("action %d open" % ident)
    wait_until("the reader from the button", lambda: len(lines_of(opened)) == 2)
    # The menu's command comes after the other notice's action on the
    # window's queue: once it is done, so is that action.
    server.send("action %d default" % (ident + 100))
    run.wait_line(r"notification %d action default" % (ident + 100))
    open_from_menu(s, run)
    wait_until("the reader from the menu", lambda: len(lines_of(opened)) == 3)
    # The reader may write before the program's line about it is read.
    run.wait_line("mail reader started: MAILER", 3)
    check(len(run.matching("mail reader started: MAILER")) == 3, "a reader for another notice")

    # Read elsewhere: withdrawn while the hamster waits in IDLE, no click
    # needed, though the message there before the first check stays unread.
    read_elsewhere(s, keep=1)
    wait_until("the notice withdrawn", lambda: server.calls("CloseNotification"))
    check(server.calls("CloseNotification") == [{"call": "CloseNotification", "id": ident}],
          "closed %r" % server.calls("CloseNotification"))
    check(run.matching(r"biff Stat \d+")[-1] == "biff Stat 1", "the count: %s" % run.matching(r"biff Stat \d+")[-1])

    # A new notice, not in the withdrawn one's place; dismissed by the user,
    # it is not withdrawn when its mail goes.
    s.deliver(1)
    wait_until("the second notice", lambda: len(server.calls("Notify")) == 2, seconds=e2e.WAIT_SECONDS + 10)
    second = server.calls("Notify")[1]
    check(second["replaces"] == 0, "the new notice replaced %r" % second["replaces"])
    server.send("closed %d 2" % second["id"])
    run.wait_line(r"notification %d dismissed" % second["id"])
    remove_all(s)
    run.wait_line("biff Stat 0")
    run.wait_line("proc BIFF_WAIT", 2)
    open_from_menu(s, run)   # after the state message on the window's queue
    check(not run.matching(r"notification %d withdrawn" % second["id"]), "a dismissed notice withdrawn")
    check(len(server.calls("CloseNotification")) == 1, "a dismissed notice withdrawn")

    # Mark read: the notice's two messages get \Seen on the server, the
    # count falls to 0 at once and the notice goes.
    s.deliver(2)
    wait_until("the third notice", lambda: len(server.calls("Notify")) == 3, seconds=e2e.WAIT_SECONDS + 10)
    third = server.calls("Notify")[2]
    check("Mark read" in third["actions"], "no Mark read: %r" % third["actions"])
    stats = len(run.matching(r"biff Stat \d+"))
    server.send("action %d mark-read" % third["id"])
    run.wait_line(r"biff Mark read \d+:\d+")
    wait_until("the count after Mark read", lambda: run.matching(r"biff Stat \d+")[stats:] == ["biff Stat 0"])
    maildir = os.path.join(s.dovecot_dir, "Maildir")
    names = [name for folder in ("new", "cur") for name in os.listdir(os.path.join(maildir, folder))]
    check(len(names) == 2 and all("S" in name.partition(":2,")[2] for name in names), "flags %r" % names)
    wait_until("the notice withdrawn", lambda: {"call": "CloseNotification", "id": third["id"]}
               in server.calls("CloseNotification"))
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status 0")


def case_notice_plain(s):
    """POP3, a server without actions, SOUND=0, no MAILER: the notice asks
    for no sound and offers no action; the menu opens the desktop's mailto:
    handler of a private XDG_DATA_HOME, with no URL and no shell; the count
    falling to 0 withdraws the notice."""
    s.start_x()
    s.start_bus()
    server = NoticeServer(s, actions=False)
    data = private_desktop(s)
    s.start_dovecot()
    s.deliver(1)
    opened = os.path.join(s.tmp, "handler-opened")
    reader = os.path.join(s.tmp, "reader")
    with open(reader, "w") as f:
        f.write("#!/bin/sh\necho \"args=$#\" >> '%s'\n" % opened)
    os.chmod(reader, 0o755)
    with open(os.path.join(data, "applications", "reader.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Reader\nExec=%s %%u\n" % reader)
    os.makedirs(os.path.join(s.tmp, "config"), exist_ok=True)
    with open(os.path.join(s.tmp, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/mailto=reader.desktop\n")
    path = s.install_program(interval=3600)
    add_key(s, path, "SOUND", "0")
    run = s.start_program(path, ["-x", str(X), "-y", str(Y)], bus=True)
    run.wait_line("notice sound off")
    run.wait_line("proc BIFF_WAIT")
    e2e.wake(s, run, X, Y, "biff Stat 1")
    wait_until("the capabilities asked", lambda: server.calls("GetCapabilities"))
    s.deliver(1)
    e2e.wake(s, run, X, Y, "biff Stat 2")
    run.wait_line(r"notification \d+ shown")
    notice = wait_until("the notice recorded", lambda: server.calls("Notify"))[0]
    check(notice["hints"] == {"category": "email.arrived", "desktop-entry": "pollnap", "suppress-sound": True},
          "hints %r" % notice["hints"])
    check(notice["actions"] == [], "actions %r" % notice["actions"])
    open_from_menu(s, run)
    wait_until("the mailto: handler", lambda: lines_of(opened) == ["args=0"])
    run.wait_line("mail reader started: reader.desktop")
    remove_all(s)
    e2e.wake(s, run, X, Y, "biff Stat 0")
    wait_until("the notice withdrawn", lambda: server.calls("CloseNotification"))
    check(server.calls("CloseNotification")[0]["id"] == notice["id"], "another notice withdrawn")
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status 0")


# dunst as in e2e.py, with the actions' mark shown and a left click that
# chooses the default action (and closes the notice, as a dismissal).
DUNST_CONFIG = e2e.DUNST_CONFIG.replace("show_indicators = no", "show_indicators = yes").replace(
    "[urgency_normal]", "    mouse_left_click = do_action, close_current\n[urgency_normal]")


def notice_on_screen(s):
    """Whether dunst's notice shows at the top right (its light background)."""
    data = subprocess.run(["import", "-display", s.display, "-window", "root", "-crop", "1x1+%d+14" % (e2e.SCREEN_W - 30),
                           "-depth", "8", "ppm:-"], capture_output=True, timeout=e2e.WAIT_SECONDS, check=True).stdout
    return e2e.read_ppm(data).pixel(0, 0) != (0, 0, 0)


def case_notice_dunst(s):
    """A real notification service: dunst shows the notice with its actions'
    mark; a click on it opens the reader and closes it, which pollnap takes
    as a dismissal; a later notice goes from the screen once its mail is read
    in another program."""
    s.start_x()
    s.start_bus()
    config = os.path.join(s.tmp, "dunstrc")
    with open(config, "w") as f:
        f.write(DUNST_CONFIG)
    s.spawn(["dunst", "-config", config], env=s.env(DBUS_SESSION_BUS_ADDRESS=s.bus_address),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until("dunst on the bus", lambda: "boolean true" in subprocess.run(
        ["dbus-send", "--bus=" + s.bus_address, "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"],
        capture_output=True, text=True).stdout)
    host = start_imap(s)
    s.deliver(1)
    path = s.install_program(interval=3600)
    s.make_profile(path, host, PASSWORD, 3600)
    opened = os.path.join(s.tmp, "opened")
    add_key(s, path, "MAILER", "echo opened >> '%s'" % opened)
    run = s.start_program(path, ["-x", str(X), "-y", str(Y)], bus=True)
    run.wait_line("proc BIFF_WAIT")
    e2e.wake(s, run, X, Y, "biff Stat 1")
    s.deliver_raw(e2e.ENCODED_MESSAGE)
    run.wait_line(r"notification \d+ shown")
    wait_until("the notice on the screen", lambda: notice_on_screen(s))
    image = s.screenshot("notice")
    e2e.keep_shot(s, image, (e2e.SCREEN_W - 400, 0, e2e.SCREEN_W, 90), "notification-actions.png")
    first = int(run.matching(r"notification \d+ shown")[0].split()[1])
    s.x("xdotool", "mousemove", str(e2e.SCREEN_W - 190), "40", "click", "1")
    wait_until("the reader from a click", lambda: lines_of(opened) == ["opened"])
    run.wait_line(r"notification %d dismissed" % first)
    wait_until("the notice gone after the click", lambda: not notice_on_screen(s))

    s.deliver(1)
    run.wait_line(r"notification \d+ shown", 2)
    wait_until("the second notice on the screen", lambda: notice_on_screen(s))
    read_elsewhere(s, keep=1)
    run.wait_line(r"notification \d+ withdrawn")
    wait_until("the notice gone once read", lambda: not notice_on_screen(s))
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status 0")


CASES = {
    "notice_dunst": case_notice_dunst,
    "notice_actions": case_notice_actions,
    "notice_plain": case_notice_plain,
}

if __name__ == "__main__":
    sys.exit(e2e.main(CASES))

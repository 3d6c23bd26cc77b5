#!/usr/bin/python3
"""The server's folders in the setup dialog: Choose... in its More part lists
them from a private Dovecot over TLS, with those FOLDERS names chosen ("*":
all but Junk); a click takes one away; OK puts the choice into the field in
the profile's form, and Save into the profile.

    folders.py CASE --program PATH --profile-tool PATH --source DIR --screens DIR
"""
import imaplib
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import (MORE_OK, MORE_TITLE, MORE_UNITS, PASSWORD, SETUP_MORE, SETUP_SAVE, SETUP_TITLE, USER,  # noqa: E402
                 check, click_in, save_dialog_shot, wait_until)
from notices import add_key, start_imap  # noqa: E402

X, Y = 100, 100
FOLDERS_TITLE = "Check Mail - folders"
FOLDERS_UNITS = (180, 150)
MORE_CHOOSE = (192, 38, MORE_UNITS)
FOLDERS_FIRST_ROW = (90, 127, FOLDERS_UNITS)
FOLDERS_OK = (50, 10, FOLDERS_UNITS)
FOLDERS_LIST = (4, 22, 172, 110)   # the list box: left, bottom, width, height in units
ENTWUERFE = "Entw\u00fcrfe"


def create_folders(s, names):
    """Folders made by another client, over the clear-text IMAP port."""
    with open(os.path.join(s.dovecot_dir, "imap-port")) as f:
        port = int(f.read().split()[0])
    client = imaplib.IMAP4("127.0.0.1", port)
    client.login(USER, PASSWORD)
    for name in names:
        check(client.create(name)[0] == "OK", "CREATE " + name)
    client.logout()


def chosen_pixels(s, geometry):
    """How many pixels inside the list box's frame show the colour of a
    chosen row (the style's highlight, a blue), as the screen shows them
    now. The frame itself is left out: it takes a highlight of its own
    while the list has the focus."""
    x0, y0 = e2e.dialog_point(geometry, FOLDERS_LIST[0], FOLDERS_LIST[1] + FOLDERS_LIST[3], FOLDERS_UNITS)
    x1, y1 = e2e.dialog_point(geometry, FOLDERS_LIST[0] + FOLDERS_LIST[2], FOLDERS_LIST[1], FOLDERS_UNITS)
    inset = 4
    rgb = s.screenshot("folders").crop(x0 + inset, y0 + inset, x1 - x0 - 2 * inset, y1 - y0 - 2 * inset).rgb
    return sum(1 for i in range(0, len(rgb), 3) if rgb[i + 2] > 150 and rgb[i] < 100)


def rows_chosen(s, geometry, least):
    """The chosen pixels once there are at least least of them, else 0."""
    count = chosen_pixels(s, geometry)
    return count if count >= least else 0


def profile_folders(path):
    """FOLDERS as the profile holds it, its %XX undone: the names between its
    commas, or None while it has none."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    for line in lines:
        if line.startswith("FOLDERS="):
            text = line.split(":", 1)[1]
            raw = bytearray()
            i = 0
            while i < len(text):
                if text[i] == "%":
                    raw.append(int(text[i + 1:i + 3], 16))
                    i += 3
                else:
                    raw += text[i].encode()
                    i += 1
            return raw.decode().split(",")
    return None


def case_choose_folders(s):
    """FOLDERS=*: Choose... lists INBOX, Lists, Junk and Entwürfe with all
    but Junk chosen; a click on the first row takes it away; OK, OK and Save
    write the two left in the profile."""
    s.start_x()
    host = start_imap(s)
    create_folders(s, ["Lists", "Junk", "Entw&APw-rfe"])
    path = s.install_program(interval=3600)
    s.make_profile(path, host, PASSWORD, 3600)
    add_key(s, path, "FOLDERS", "*")
    run = s.start_program(path, ["-x", str(X), "-y", str(Y)])
    run.wait_line("proc BIFF_WAIT")
    dialog, geometry = e2e.open_from_menu(s, X, Y, "s", SETUP_TITLE)
    click_in(s, geometry, SETUP_MORE)
    more, more_geometry = s.wait_window(MORE_TITLE)
    click_in(s, more_geometry, MORE_CHOOSE)
    chooser, chooser_geometry = s.wait_window(FOLDERS_TITLE)
    run.wait_line("biff Folders 4 listed")
    # A chosen row is the list's width by a line of text: three of them
    # hold far more of the highlight than a focus frame would.
    three = wait_until("three rows chosen", lambda: rows_chosen(s, chooser_geometry, 5000))
    save_dialog_shot(s, chooser, "folders-listed")
    click_in(s, chooser_geometry, FOLDERS_FIRST_ROW)
    # A row's highlight is a third of three rows', give or take its edges.
    two = wait_until("the first row taken away",
                     lambda: (lambda n: n if abs(n - three * 2 / 3) < three / 10 else 0)(chosen_pixels(s, chooser_geometry)))
    print("    highlighted pixels: %d with three rows chosen, %d with two" % (three, two))
    click_in(s, chooser_geometry, FOLDERS_OK)
    wait_until("the folders dialog to close", lambda: not s.titled_windows(FOLDERS_TITLE))
    save_dialog_shot(s, more, "folders-chosen")
    click_in(s, more_geometry, MORE_OK)
    wait_until("the More dialog to close", lambda: not s.titled_windows(MORE_TITLE))
    click_in(s, geometry, SETUP_SAVE)
    profile = s.profile(path)
    names = wait_until("FOLDERS saved", lambda: (lambda n: n if n and n != ["*"] else None)(profile_folders(profile)))
    check(len(names) == 2 and len(set(names)) == 2 and set(names) < {"INBOX", "Lists", ENTWUERFE},
          "FOLDERS names %r" % names)
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status 0")


CASES = {"choose_folders": case_choose_folders}

if __name__ == "__main__":
    sys.exit(e2e.main(CASES))

#!/usr/bin/python3
"""Which account a hamster watches, and its first check: the setup dialog's
OK checks at once, and two hamsters on one desktop each name their account in
the dialog's title, the new-mail notice and the status text in the tray's tip.
The built program under a private Xvfb, against a private Dovecot, with a
tray and a notification service on a private bus.

    account.py CASE --program PATH --profile-tool PATH --source DIR --screens DIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import (PASSWORD, SETUP_CANCEL, SETUP_HOST, SETUP_OK, SETUP_PASS, SETUP_TIME, SETUP_USER, USER,  # noqa: E402
                 check, click_in, notices, type_into, wait_until)
from tray import Watcher, Item, click_menu  # noqa: E402

# The template's title, while there is no account to name.
EMPTY_TITLE = "Check Mail - setup"


def case_check_at_once(s):
    """A first start: OK on the completed dialog checks the mailbox at once,
    though the interval is an hour."""
    s.start_x()
    s.start_wm()
    s.start_dovecot()
    path = s.install_program(profile=False)
    run = s.start_program(path, [])
    run.wait_line("no mail host")
    _, geometry = s.wait_window(EMPTY_TITLE)
    for field, text in ((SETUP_HOST, "127.0.0.1:%d" % s.port), (SETUP_USER, USER), (SETUP_PASS, PASSWORD),
                        (SETUP_TIME, "3600")):
        type_into(s, geometry, field, text)
    click_in(s, geometry, SETUP_OK)
    run.wait_line("biff Stat 0")
    run.wait_line("proc BIFF_WAIT", 2)   # the first wait, and the one after the check


# The two hamsters of account_names: the options each runs with, and the
# name its title, notice and status text give it.
NAMED = [
    (["--name", "Work"], "Work"),
    ([], "%s on 127.0.0.1" % USER),
]


def registered_items(s, watcher):
    """Every item that registered with the tray, by the first line of its tip."""
    items = {}
    for line in list(watcher.lines):
        if line.startswith("registered "):
            item = Item(s, *line.split()[1:])
            items[item.tool_tip().split("\n")[0]] = item
    return items


def case_account_names(s):
    """Two hamsters in one tray, one run with --name Work, one without: each
    names its account on the first line of its tip, in its setup dialog's
    title and in the heading of its new-mail notice."""
    s.start_x()
    s.start_wm()
    s.start_bus()
    s.start_notifier()
    seen = s.watch_notices()
    watcher = Watcher(s)
    s.start_dovecot()
    path = s.install_program(interval=3600)
    s.install_program(interval=3600, name="Work")   # its profile, Work.ini, beside pollnap's
    runs = {}
    for options, name in NAMED:
        runs[name] = s.launch(path, ["--tray"] + options, bus=True, label=name)
        runs[name].wait_line("proc BIFF_WAIT")
    names = sorted(name for _, name in NAMED)

    def both_items():
        found = registered_items(s, watcher)
        return found if sorted(found) == names else None
    items = wait_until("both items in the tray", both_items)
    for name, item in items.items():
        check(item.tool_tip().split("\n")[1].startswith("Asleep"), "%s: the tip's second line" % name)
        # The setup dialog from the tray's menu, titled with the account.
        menu_items, menu = item.menu()
        click_menu(menu, [ident for ident, label in menu_items if label == "Setup"][0])
        _, geometry = s.wait_window(name + " - setup")
        click_in(s, geometry, SETUP_CANCEL)
        wait_until("%s: the dialog to close" % name, lambda: not s.titled_windows(name + " - setup"))
        # The first check takes the empty mailbox as known.
        item.activate()
        runs[name].wait_line("biff Stat 0")
    s.deliver(1)
    for name, item in items.items():
        item.activate()
        runs[name].wait_line("biff Stat 1")
    wait_until("a notice from each", lambda: len(notices(seen)) >= 2)
    headings = sorted(n["summary"] for n in notices(seen))
    check(headings == ["1 new for " + name for name in names], "the notices' headings: %s" % headings)


CASES = {
    "check_at_once": case_check_at_once,
    "account_names": case_account_names,
}


if __name__ == "__main__":
    sys.exit(e2e.main(CASES))

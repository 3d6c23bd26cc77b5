#!/usr/bin/python3
"""pollnap after a suspend and a network change: a private bus stands in for
the system bus, and the test sends logind's and NetworkManager's signals from
connections that own their names, as the real services do. A resume and the
network reaching full connectivity each start a check, in every state where
the hamster waits, about 2 s later; other signals, and the same signals from
a connection that owns no such name, start none. Without a system bus there
is nothing to say.

    system.py CASE --program PATH --profile-tool PATH --source DIR --screens DIR
"""
import os
import select
import signal
import subprocess
import sys
import time

import dbus
import dbus.lowlevel

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import SESSION_BUS_CONFIG, WAIT_SECONDS, Run, check  # noqa: E402

LOGIND = ("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager")
NETWORK = ("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager")

# How long after the event the check comes, and how long a signal that
# should wake nothing is given to show that it does not.
SETTLE_SECONDS = 2
QUIET_SECONDS = 3.5


class SystemBus:
    """A private bus in the system bus's place, and the two services on it."""

    def __init__(self, s):
        config = os.path.join(s.tmp, "system-bus.conf")
        with open(config, "w") as f:
            f.write(SESSION_BUS_CONFIG.replace("<type>session</type>", "<type>system</type>") % s.tmp)
        bus = s.spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready, _, _ = select.select([bus.stdout], [], [], WAIT_SECONDS)
        check(ready, "the system bus did not tell its address")
        self.address = bus.stdout.readline().strip()
        self.services = {}
        for name, _, _ in (LOGIND, NETWORK):
            conn = dbus.bus.BusConnection(self.address)
            check(conn.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER,
                  "the test could not own " + name)
            self.services[name] = conn
        self.impostor = dbus.bus.BusConnection(self.address)

    def send(self, service, member, value, impostor=False):
        name, path, interface = service
        message = dbus.lowlevel.SignalMessage(path, interface, member)
        message.append(value)
        conn = self.impostor if impostor else self.services[name]
        conn.send_message(message)
        conn.flush()


# The signals: what is sent, by whom, and whether it wakes the worker.
SIGNALS = {
    "resume": (LOGIND, "PrepareForSleep", dbus.Boolean(False), False, True),
    "suspend": (LOGIND, "PrepareForSleep", dbus.Boolean(True), False, False),
    "online": (NETWORK, "StateChanged", dbus.UInt32(70), False, True),
    "local network only": (NETWORK, "StateChanged", dbus.UInt32(50), False, False),
    "disconnected": (NETWORK, "StateChanged", dbus.UInt32(20), False, False),
    "resume from an impostor": (LOGIND, "PrepareForSleep", dbus.Boolean(False), True, False),
    "online from an impostor": (NETWORK, "StateChanged", dbus.UInt32(70), True, False),
}


def send_and_see(system, run, labels, state):
    """Sends signals of SIGNALS: one that wakes the worker, checked to wake
    it 2 s later, or several that wake nothing, checked to have started no
    check the quiet time after the last (each is given the whole quiet time,
    and a wake that any of them started would show in it)."""
    before = len(run.matching("biff Poll"))
    shown = len(run.matching("proc BIFF_" + state.upper()))
    sent = time.monotonic()
    for label in labels:
        service, member, value, impostor, wakes = SIGNALS[label]
        system.send(service, member, value, impostor)
    if wakes:
        run.wait_line("biff Poll", before + 1)
        waited = time.monotonic() - sent
        check(waited >= SETTLE_SECONDS - 0.3, "%s in %s: the check came %.1f s after the event" %
              (label, state, waited))
        run.wait_line("proc BIFF_" + state.upper(), shown + 1)
    else:
        time.sleep(QUIET_SECONDS)
        check(len(run.matching("biff Poll")) == before, "%s in %s started a check" % (" or ".join(labels), state))


def rounds(labels):
    """The signals of a state in the rounds send_and_see takes them: each that
    wakes alone, those that do not together as they come one after another."""
    quiet = []
    for label in labels:
        if SIGNALS[label][4]:
            if quiet:
                yield quiet
                quiet = []
            yield [label]
        else:
            quiet.append(label)
    if quiet:
        yield quiet


def to_mail(s, run):
    s.deliver(1)


def to_fail(s, run):
    s.stop_dovecot(check=True)


# The states in the order one run passes through them: what changes the
# mailbox first (the first signal of the row then brings the state), and the
# signals sent in the state.
STEPS = [
    ("wait", None, ["suspend", "local network only", "disconnected", "resume from an impostor",
                    "online from an impostor", "resume", "online"]),
    ("mail", to_mail, ["resume", "online", "suspend"]),
    ("fail", to_fail, ["online", "resume", "local network only"]),
]


def case_system_events(s):
    s.start_x()
    s.start_dovecot()
    system = SystemBus(s)
    path = s.install_program(interval=3600)
    env = s.env(DBUS_SYSTEM_BUS_ADDRESS=system.address)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    run = Run([path, "-x", "100", "-y", "100"], env, "pollnap")
    s.runs.append(run)
    run.wait_line("proc BIFF_WAIT")
    for state, change, labels in STEPS:
        if change:
            change(s, run)
        for sent in rounds(labels):
            send_and_see(system, run, sent, state)
    check(not run.matching(".*system bus.*"), "a line about the system bus")
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status 0")


# Where no system bus answers: the variable unset (and no socket at the
# standard place), or naming a socket that is not there.
NO_BUS = [
    ("unset", None),
    ("missing socket", "unix:path=/nonexistent/system_bus_socket"),
]


def case_no_system_bus(s):
    """No system bus: the program starts and works as ever and says nothing
    about it."""
    s.start_x()
    s.start_dovecot()
    path = s.install_program(interval=3600)
    machine_bus = os.path.exists("/run/dbus/system_bus_socket")
    for label, address in NO_BUS:
        if machine_bus and not address:
            print("this machine has a system bus: the unset row cannot take it away")
            continue
        env = s.env()
        env.pop("DBUS_SYSTEM_BUS_ADDRESS", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if address:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = address
        run = Run([path, "-x", "100", "-y", "100"], env, label)
        s.runs.append(run)
        run.wait_line("proc BIFF_WAIT")
        run.proc.send_signal(signal.SIGTERM)
        check(run.wait_exit() == 0, "%s: exit status 0" % label)
        with run.lock:
            lines = list(run.lines)
        said = [line for line in lines if "bus" in line.lower() or "dbus" in line.lower()]
        check(not said, "%s: lines about the bus: %r" % (label, said))


CASES = {
    "system_events": case_system_events,
    "no_system_bus": case_no_system_bus,
}


if __name__ == "__main__":
    sys.exit(e2e.main(CASES))

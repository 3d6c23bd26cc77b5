#!/usr/bin/python3
"""A desktop notification server for the tests, on the session bus
DBUS_SESSION_BUS_ADDRESS names. Every call it gets is written as one JSON
line, flushed at once: Notify with its hints (the image left out) and
actions, and the id it gave; CloseNotification; GetCapabilities. Lines on
its standard input make it emit the service's signals as the user would
cause them:

    action ID KEY        ActionInvoked(ID, KEY): a click on the notice ("default") or a button
    closed ID REASON     NotificationClosed(ID, REASON): 1 expired, 2 dismissed by the user

    notice_server.py [--no-actions]

Without --no-actions "actions" is among its capabilities. A notice closed by
CloseNotification is answered with NotificationClosed(ID, 3), as the
service's rules ask.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def say(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def plain(value):
    """A D-Bus value as JSON can hold it."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    return repr(value)


class Server(dbus.service.Object):
    def __init__(self, bus, actions):
        super().__init__(bus, PATH)
        self.actions = actions
        self.last = 0

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        say({"call": "GetCapabilities"})
        return ["body"] + (["actions"] if self.actions else [])

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        if replaces:
            ident = int(replaces)
        else:
            self.last += 1
            ident = self.last
        say({"call": "Notify", "id": ident, "app": str(app), "replaces": int(replaces), "summary": str(summary),
             "body": str(body), "actions": [str(a) for a in actions],
             "hints": {str(k): plain(v) for k, v in hints.items() if k != "image-data"},
             "image": "image-data" in hints})
        return ident

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, ident):
        say({"call": "CloseNotification", "id": int(ident)})
        self.NotificationClosed(ident, 3)

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["notice-server", "pollnap tests", "1", "1.2"]

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, ident, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, ident, key):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, "--no-actions" not in sys.argv[1:])

    def command(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if words[:1] == ["action"]:
            server.ActionInvoked(dbus.UInt32(int(words[1])), words[2])
        elif words[:1] == ["closed"]:
            server.NotificationClosed(dbus.UInt32(int(words[1])), dbus.UInt32(int(words[2])))
        say({"done": line.strip()})
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    say({"ready": True})
    loop.run()
    del name


if __name__ == "__main__":
    main()

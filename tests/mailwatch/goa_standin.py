#!/usr/bin/env python3
"""A stand-in for GNOME Online Accounts on the session bus, for the tests:
org.gnome.OnlineAccounts with its object manager and, per account object
under /org/gnome/OnlineAccounts/Accounts/, the interfaces Account, Mail and
OAuth2Based or PasswordBased.

    goa_standin.py CONFIG CALLS

CONFIG is a JSON file read anew at every call, so a test changes the
accounts by writing it:

    {"accounts": [{"id": "account_1", "email": "alice@example.com",
                   "imapUser": "alice", "imapHost": "localhost:993",
                   "ssl": true, "tls": false, "oauth2": true,
                   "attention": false, "mailDisabled": false,
                   "tokens": ["first", "second"], "password": "secret"}]}

GetAccessToken hands out the account's tokens in turn, the last one again
and again; a new CONFIG (another content) starts them afresh. An account
with "attention" answers GetAccessToken and EnsureCredentials with
NotAuthorized, as the service does. Each call is appended to CALLS as one
line, "METHOD ID", never with a secret."""

import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PREFIX = "/org/gnome/OnlineAccounts/Accounts"
ACCOUNT = "org.gnome.OnlineAccounts.Account"
MAIL = "org.gnome.OnlineAccounts.Mail"
OAUTH2 = "org.gnome.OnlineAccounts.OAuth2Based"
PASSWORD = "org.gnome.OnlineAccounts.PasswordBased"


class NotAuthorized(dbus.DBusException):
    _dbus_error_name = "org.gnome.OnlineAccounts.Error.NotAuthorized"


class State:
    def __init__(self, config, calls):
        self.config_path = config
        self.calls_path = calls
        self.seen = None
        self.handed = {}

    def accounts(self):
        with open(self.config_path) as f:
            text = f.read()
        if text != self.seen:
            self.seen = text
            self.handed = {}
        return {a["id"]: a for a in json.loads(text).get("accounts", [])}

    def record(self, method, account_id):
        with open(self.calls_path, "a") as f:
            f.write(f"{method} {account_id}\n")


def properties(account):
    base = {
        "Id": account["id"],
        "ProviderType": "google" if account.get("oauth2", True) else "imap_smtp",
        "AttentionNeeded": dbus.Boolean(account.get("attention", False)),
        "MailDisabled": dbus.Boolean(account.get("mailDisabled", False)),
    }
    mail = {
        "EmailAddress": account.get("email", ""),
        "ImapSupported": dbus.Boolean(bool(account.get("imapHost"))),
        "ImapHost": account.get("imapHost", ""),
        "ImapUserName": account.get("imapUser", ""),
        "ImapUseSsl": dbus.Boolean(account.get("ssl", False)),
        "ImapUseTls": dbus.Boolean(account.get("tls", False)),
        # Never to be honoured by the client: the tests' servers are trusted
        # through their own CA or not at all.
        "ImapAcceptSslErrors": dbus.Boolean(True),
    }
    interfaces = {
        ACCOUNT: dbus.Dictionary(base, signature="sv"),
        MAIL: dbus.Dictionary(mail, signature="sv"),
    }
    kind = OAUTH2 if account.get("oauth2", True) else PASSWORD
    interfaces[kind] = dbus.Dictionary({}, signature="sv")
    return dbus.Dictionary(interfaces, signature="sa{sv}")


class Manager(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, "/org/gnome/OnlineAccounts")
        self.state = state

    @dbus.service.method("org.freedesktop.DBus.ObjectManager", out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        self.state.record("GetManagedObjects", "-")
        return dbus.Dictionary({dbus.ObjectPath(PREFIX + "/" + i): properties(a)
                                for i, a in self.state.accounts().items()}, signature="oa{sa{sv}}")


class Accounts(dbus.service.FallbackObject):
    def __init__(self, bus, state):
        super().__init__(bus, PREFIX)
        self.state = state

    def account(self, path):
        account_id = path.rsplit("/", 1)[-1]
        account = self.state.accounts().get(account_id)
        if account is None:
            raise dbus.DBusException("no such account", name="org.freedesktop.DBus.Error.UnknownObject")
        return account_id, account

    @dbus.service.method(ACCOUNT, out_signature="i", rel_path_keyword="path")
    def EnsureCredentials(self, path):
        account_id, account = self.account(path)
        self.state.record("EnsureCredentials", account_id)
        if account.get("attention"):
            raise NotAuthorized("the account needs attention")
        return 3600

    @dbus.service.method(OAUTH2, out_signature="si", rel_path_keyword="path")
    def GetAccessToken(self, path):
        account_id, account = self.account(path)
        self.state.record("GetAccessToken", account_id)
        if account.get("attention"):
            raise NotAuthorized("the account needs attention")
        tokens = account.get("tokens", [])
        n = self.state.handed.get(account_id, 0)
        self.state.handed[account_id] = n + 1
        return tokens[min(n, len(tokens) - 1)], 3600

    @dbus.service.method(PASSWORD, in_signature="s", out_signature="s", rel_path_keyword="path")
    def GetPassword(self, id, path):
        account_id, account = self.account(path)
        self.state.record("GetPassword " + id, account_id)
        return account.get("password", "")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    state = State(sys.argv[1], sys.argv[2])
    name = dbus.service.BusName("org.gnome.OnlineAccounts", bus)
    objects = [Manager(bus, state), Accounts(bus, state)]
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _: loop.quit())
    loop.run()
    del name, objects


if __name__ == "__main__":
    main()

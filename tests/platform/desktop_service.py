#!/usr/bin/env python3
"""Plays the desktop's D-Bus services on a test's private bus and records what
it is asked, one line per call, in a log file.

    desktop_service.py LOG ROLES
ROLES: comma-separated among notify (org.freedesktop.Notifications),
notify-click (the same, and the user picks the first action at once),
portal (the desktop portal's Inhibit), login1 (logind's Inhibit).
Prints READY once every name is owned. The bus is $DBUS_SESSION_BUS_ADDRESS.
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
LOG, ROLES = sys.argv[1], [r for r in sys.argv[2].split(",") if r]
bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
names = []


def record(line):
    with open(LOG, "a", encoding="utf-8") as f:
        f.write(line + "\n")


class Notifications(dbus.service.Object):
    IFACE = "org.freedesktop.Notifications"

    def __init__(self, click):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1
        self.click = click

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = self.next_id
        self.next_id += 1
        record("NOTIFY|%s|%s|%s|%s" % (app, summary, body, "|".join(actions)))
        if self.click and actions:
            GLib.timeout_add(50, lambda: self.ActionInvoked(nid, actions[0]) and False)
        return nid

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, nid, key):
        record("ACTION|%d|%s" % (nid, key))


class Request(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="")
    def Close(self):
        record("RELEASE|portal")
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.count = 0

    @dbus.service.method("org.freedesktop.portal.Inhibit", in_signature="sua{sv}", out_signature="o")
    def Inhibit(self, window, flags, options):
        self.count += 1
        record("INHIBIT|portal|%d|%s" % (flags, options.get("reason", "")))
        path = "/org/freedesktop/portal/desktop/request/sondel/%d" % self.count
        Request(bus, path)
        return dbus.ObjectPath(path)


class Login1(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, "/org/freedesktop/login1")

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        record("INHIBIT|login1|%s|%s|%s|%s" % (what, who, why, mode))
        r, w = os.pipe()

        def closed(fd, cond):
            record("RELEASE|login1")
            os.close(fd)
            return False

        GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, r, GLib.IOCondition.HUP | GLib.IOCondition.ERR, closed)
        fd = dbus.types.UnixFd(w)
        os.close(w)
        return fd


keep = []
for role in ROLES:
    if role in ("notify", "notify-click"):
        keep.append(Notifications(role == "notify-click"))
        names.append("org.freedesktop.Notifications")
    elif role == "portal":
        keep.append(Portal())
        names.append("org.freedesktop.portal.Desktop")
    elif role == "login1":
        keep.append(Login1())
        names.append("org.freedesktop.login1")
owned = [dbus.service.BusName(n, bus, do_not_queue=True) for n in names]
print("READY", flush=True)
GLib.MainLoop().run()

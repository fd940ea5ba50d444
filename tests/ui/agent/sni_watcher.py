#!/usr/bin/env python3
"""A StatusNotifierWatcher for tests, on the session bus of the test.

Owns org.kde.StatusNotifierWatcher (as a panel that shows StatusNotifierItems
does) and records what registers: for each item one line
"item NAME PATH id=ID title=TITLE status=STATUS menu=MENU", then one line per
labelled entry of its menu, "menuitem ID LABEL", then "menu-done". Prints
"ready" once it owns the name. A test activates an entry with the menu's
com.canonical.dbusmenu.Event (gdbus). Ends on SIGTERM.
"""
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"


def emit(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.items.append(name + path)
        self.StatusNotifierItemRegistered(name + path)
        # Asked once the call has returned: the item answers on the same loop.
        GLib.timeout_add(300, self.report, name, path, 20)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    def report(self, name, path, tries):
        try:
            item = self.bus.get_object(name, path)
            props = item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
            menu_path = str(props.get("Menu", ""))
            menu = self.bus.get_object(name, menu_path)
            _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface="com.canonical.dbusmenu")
            entries = [(int(c[0]), str(c[1].get("label", ""))) for c in layout[2]]
            if not entries and tries > 0:
                GLib.timeout_add(300, self.report, name, path, tries - 1)
                return False
            emit("item %s %s id=%s title=%s status=%s menu=%s" % (name, path, props.get("Id", ""),
                                                                 props.get("Title", ""), props.get("Status", ""),
                                                                 menu_path))
            for entry_id, label in entries:
                if label:
                    emit("menuitem %d %s" % (entry_id, label))
            emit("menu-done")
        except dbus.DBusException as error:
            if tries > 0:
                GLib.timeout_add(300, self.report, name, path, tries - 1)
            else:
                emit("error %s" % error)
        return False


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    emit("ready")
    loop.run()
    del name, watcher


if __name__ == "__main__":
    main()

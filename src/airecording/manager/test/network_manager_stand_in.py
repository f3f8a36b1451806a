"""A NetworkManager stand-in on a private system bus, for the reachability tests.

Usage: network_manager_stand_in.py FOLDER STATE
Starts a D-Bus daemon of the system type listening in FOLDER, owns the name
org.freedesktop.NetworkManager on it and serves the manager object's State
(an NMState number), Connectivity and PrimaryConnection properties. Prints
"ready ADDRESS" once the name is owned. Every line read from stdin is a new
State, announced with PropertiesChanged and StateChanged as the real service
does; end of input stops the service and its bus.
"""
import os
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.NetworkManager"
PATH = "/org/freedesktop/NetworkManager"

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir={folder}</listen>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


class Manager(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, PATH)
        self.props = {
            "State": dbus.UInt32(state),
            "Connectivity": dbus.UInt32(4),
            "PrimaryConnection": dbus.ObjectPath("/"),
            "Metered": dbus.UInt32(0),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props

    @dbus.service.signal(dbus.PROPERTIES_IFACE, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.signal(SERVICE, signature="u")
    def StateChanged(self, state):
        pass

    def set_state(self, state):
        self.props["State"] = dbus.UInt32(state)
        self.PropertiesChanged(SERVICE, {"State": dbus.UInt32(state)}, [])
        self.StateChanged(dbus.UInt32(state))


def address_escaped(text):
    """A D-Bus address value: bytes other than [-0-9A-Za-z_/.\\*] as %XX."""
    safe = b"-_/.\\*"
    return "".join(chr(b) if chr(b).isalnum() and b < 128 or b in safe else "%%%02x" % b
                   for b in os.fsencode(text))


def main():
    folder, state = sys.argv[1], int(sys.argv[2])
    config = os.path.join(folder, "system-bus.conf")
    with open(config, "w") as f:
        f.write(CONFIG.format(folder=address_escaped(folder)))
    daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    try:
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = dbus.bus.BusConnection(address)
        name = dbus.service.BusName(SERVICE, bus)
        manager = Manager(bus, state)
        loop = GLib.MainLoop()

        def on_input(channel, condition):
            line = sys.stdin.readline()
            if not line:
                loop.quit()
                return False
            manager.set_state(int(line))
            return True

        GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
        print("ready " + address, flush=True)
        loop.run()
        del name
    finally:
        daemon.terminate()
        daemon.wait()


if __name__ == "__main__":
    main()

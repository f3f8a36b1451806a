#!/usr/bin/python3
# A stand-in desktop portal for tests: owns org.freedesktop.portal.Desktop
# on the bus of DBUS_SESSION_BUS_ADDRESS and answers Screenshot calls as
# told by its arguments:
#   fake_portal.py MODE SOURCE_PNG OUT_DIR URI
# MODE: copy   - copies SOURCE_PNG into OUT_DIR and answers 0 with its uri
#       uri    - answers 0 with URI as given
#       nouri  - answers 0 without a uri
#       cancel - answers 1;  fail - answers 2
#       error  - the call itself fails
#       silent - never answers
# Each call and each Close is reported on standard output.
import os
import shutil
import sys

import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

mode, source, out_dir, uri = sys.argv[1:5]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
calls = [0]


def say(line):
    print(line, flush=True)


class Request(dbus.service.Object):
    @dbus.service.signal('org.freedesktop.portal.Request', signature='ua{sv}')
    def Response(self, response, results):
        pass

    @dbus.service.method('org.freedesktop.portal.Request')
    def Close(self):
        say('closed ' + self.__dbus_object_path__)


class Portal(dbus.service.Object):
    @dbus.service.method('org.freedesktop.portal.Screenshot', in_signature='sa{sv}', out_signature='o',
                         sender_keyword='sender')
    def Screenshot(self, parent_window, options, sender=None):
        calls[0] += 1
        token = str(options.get('handle_token', ''))
        say('call interactive=%s token=%s' % (bool(options.get('interactive', True)), token))
        if mode == 'error':
            raise dbus.exceptions.DBusException('not today', name='org.freedesktop.portal.Error.Failed')
        path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender[1:].replace('.', '_'), token)
        request = Request(bus, path)

        def answer():
            if mode == 'copy':
                target = os.path.join(out_dir, 'Screenshot-%d.png' % calls[0])
                shutil.copyfile(source, target)
                request.Response(dbus.UInt32(0), {'uri': dbus.String('file://' + target)})
            elif mode == 'uri':
                request.Response(dbus.UInt32(0), {'uri': dbus.String(uri)})
            elif mode == 'nouri':
                request.Response(dbus.UInt32(0), dbus.Dictionary({}, signature='sv'))
            elif mode == 'cancel':
                request.Response(dbus.UInt32(1), dbus.Dictionary({}, signature='sv'))
            elif mode == 'fail':
                request.Response(dbus.UInt32(2), dbus.Dictionary({}, signature='sv'))
            return False

        if mode != 'silent':
            GLib.idle_add(answer)
        return dbus.ObjectPath(path)


name = dbus.service.BusName('org.freedesktop.portal.Desktop', bus)
Portal(bus, '/org/freedesktop/portal/desktop')
say('ready')
GLib.MainLoop().run()

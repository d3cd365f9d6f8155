#!/usr/bin/python3
"""Desktop services of a test's own on its private session bus. Writes one JSON line per
thing that happened on standard output, the first {"ready": true} once the names are held.
  portal    org.freedesktop.portal.Desktop with the Inhibit interface: each Inhibit call is
            {"inhibit": flags, "reason": ..., "handle": path}; each Close of a request
            {"closed": path}; a caller that leaves the bus with requests open {"gone": path}
  silent-secrets  org.freedesktop.secrets, which takes every call and never answers
"""
import json
import sys

from gi.repository import Gio, GLib

PORTAL_XML = """<node><interface name="org.freedesktop.portal.Inhibit">
<method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
</interface></node>"""
REQUEST_XML = """<node><interface name="org.freedesktop.portal.Request">
<method name="Close"/></interface></node>"""


def say(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
mode = sys.argv[1]
held = []  # invocations kept unanswered
requests = {}  # handle -> (registration id, caller)
counter = [0]


def on_request(conn, sender, path, iface, method, params, invocation):
    if method == "Close":
        conn.unregister_object(requests.pop(path)[0])
        say({"closed": path})
    invocation.return_value(None)


def on_portal(conn, sender, path, iface, method, params, invocation):
    window, flags, options = params.unpack()
    counter[0] += 1
    handle = "/org/freedesktop/portal/desktop/request/test/%d" % counter[0]
    reg = conn.register_object(handle, Gio.DBusNodeInfo.new_for_xml(REQUEST_XML).interfaces[0], on_request, None, None)
    requests[handle] = (reg, sender)
    say({"inhibit": flags, "reason": options.get("reason"), "handle": handle})
    invocation.return_value(GLib.Variant("(o)", (handle,)))


def on_owner_changed(conn, sender, path, iface, signal, params):
    name, old, new = params.unpack()
    if new:
        return
    for handle, (reg, caller) in list(requests.items()):
        if caller == name:
            conn.unregister_object(reg)
            del requests[handle]
            say({"gone": handle})


def silent(conn, message, incoming):
    # Every call to the service (by its name or the connection's own) is taken and kept: no reply,
    # no error, ever.
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        held.append(message)
        return None
    return message


if mode == "portal":
    bus.register_object("/org/freedesktop/portal/desktop", Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces[0], on_portal, None, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", None, 0, on_owner_changed)
    name = "org.freedesktop.portal.Desktop"
elif mode == "silent-secrets":
    bus.add_filter(silent)
    name = "org.freedesktop.secrets"
else:
    sys.exit("unknown mode " + mode)

reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", (name, 4)), None, 0, -1, None)
if reply.unpack()[0] != 1:
    sys.exit("the name " + name + " is taken")
say({"ready": True})
GLib.MainLoop().run()

#!/usr/bin/python3
"""A StatusNotifierWatcher of a test's own on the session bus, and a driver of the items
that register with it. Reads one command a line on standard input and answers one JSON
line on standard output:
  wait           once an item has registered: {"service": ..., "path": ...}
  props          the item's Id, Title, IconName, IconThemePath, Status and Menu
  layout         the menu's items: [{"id", "label", "type", "visible"}]
  click LABEL    sends the dbusmenu "clicked" event to the item with that label
  alive          whether the item still answers
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

# The item lives in a sanitized test process that may answer slowly on a loaded machine; the
# test's own limit catches an item that never answers.
CALL_TIMEOUT_MS = 120000

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []
waiting = []


def answer(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        if service.startswith("/"):
            items.append({"service": sender, "path": service})
        else:
            items.append({"service": service, "path": "/StatusNotifierItem"})
        invocation.return_value(None)
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        while waiting:
            waiting.pop(0)
            answer(items[-1])
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [i["service"] + i["path"] for i in items])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                               lambda conn, name: answer({"ready": True}), None)


def call(item, path, iface, method, args, reply):
    return bus.call_sync(item["service"], path, iface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()


def props(item):
    out = {}
    for name in ("Id", "Title", "IconName", "IconThemePath", "Status", "Menu"):
        try:
            (value,) = call(item, item["path"], "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")
            out[name] = value
        except GLib.Error as e:
            out[name] = None
    return out


def layout(item):
    menu = props(item)["Menu"]
    _, (root, _, children) = call(item, menu, "com.canonical.dbusmenu", "GetLayout",
                                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    out = []
    for child in children:
        cid, cprops, _ = child
        out.append({"id": cid, "label": cprops.get("label", ""), "type": cprops.get("type", "standard"),
                    "visible": cprops.get("visible", True)})
    return menu, out


def on_line(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    cmd, _, arg = line.strip().partition(" ")
    try:
        if cmd == "wait":
            if items:
                answer(items[-1])
            else:
                waiting.append(True)
        elif cmd == "props":
            answer(props(items[-1]))
        elif cmd == "layout":
            answer(layout(items[-1])[1])
        elif cmd == "click":
            menu, entries = layout(items[-1])
            target = [e for e in entries if e["label"] == arg]
            bus.call_sync(items[-1]["service"], menu, "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (target[0]["id"], "clicked", GLib.Variant("i", 0), 0)),
                          None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
            answer({"clicked": target[0]["id"]})
        elif cmd == "alive":
            try:
                call(items[-1], items[-1]["path"], "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Id")), "(v)")
                answer(True)
            except GLib.Error:
                answer(False)
        else:
            answer({"error": "unknown command " + cmd})
    except Exception as e:  # the test reads the failure as an answer
        answer({"error": str(e)})
    return True


loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_line)
loop.run()

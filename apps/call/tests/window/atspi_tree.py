#!/usr/bin/python3
# An assistive technology's view of one application's first window: finds
# the application with process id argv[1] on the accessibility bus, waits
# (up to 10 s) for the window to hold a node named argv[2], and prints one
# line per node in tree order: "role|name|checked|selected|value", the value
# part ("current min max") empty where the node offers no value.
# Exit status 3: the application or the node never showed up.
import sys
import time

import pyatspi

pid = int(sys.argv[1])
wanted = sys.argv[2]


def walk(node, out):
    for child in node:
        if child is None:
            continue
        out.append(child)
        walk(child, out)


deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.get_process_id() != pid or app.childCount == 0:
            continue
        win = app[0]
        win.clear_cache()
        nodes = []
        walk(win, nodes)
        if not any(n.name == wanted for n in nodes):
            break
        for n in nodes:
            value = ""
            try:
                v = n.queryValue()
                value = f"{v.currentValue:g} {v.minimumValue:g} {v.maximumValue:g}"
            except NotImplementedError:
                pass
            state = n.getState()
            checked = state.contains(pyatspi.STATE_CHECKED)
            selected = state.contains(pyatspi.STATE_SELECTED)
            print(f"{n.getRoleName()}|{n.name}|{checked}|{selected}|{value}")
        sys.exit(0)
    time.sleep(0.05)
sys.exit(3)

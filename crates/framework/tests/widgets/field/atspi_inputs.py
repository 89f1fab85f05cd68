#!/usr/bin/python3
# An assistive technology's view of the value inputs of one application:
# finds the application with process id argv[1] on the accessibility bus,
# waits (up to 10 s) for its first window to hold argv[2] descendants, and
# prints one line per descendant in tree order:
# "role|sensitive|checked|text|value min max step", the text and the value
# parts empty where the node offers no such interface.
# Exit status 3: the application or its nodes never showed up.
import sys
import time

import pyatspi

pid = int(sys.argv[1])
wanted = int(sys.argv[2])


def walk(node, out):
    # Each node's cached children may predate the ones added since the last
    # try: read them afresh.
    node.clear_cache()
    for child in node:
        out.append(child)
        walk(child, out)


deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.get_process_id() != pid or app.childCount == 0:
            continue
        win = app[0]
        nodes = []
        walk(win, nodes)
        if len(nodes) < wanted:
            break
        for n in nodes:
            state = n.getState()
            text = ""
            try:
                t = n.queryText()
                text = t.getText(0, t.characterCount)
            except NotImplementedError:
                pass
            value = ""
            try:
                v = n.queryValue()
                value = f"{v.currentValue:g} {v.minimumValue:g} {v.maximumValue:g} {v.minimumIncrement:g}"
            except NotImplementedError:
                pass
            print(f"{n.getRoleName()}|{state.contains(pyatspi.STATE_SENSITIVE)}|"
                  f"{state.contains(pyatspi.STATE_CHECKED)}|{text}|{value}")
        sys.exit(0)
    time.sleep(0.05)
sys.exit(3)

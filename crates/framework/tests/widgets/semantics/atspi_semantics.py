#!/usr/bin/python3
# An assistive technology's view of one application (process id argv[1]):
# waits (up to 10 s) for its first window to have children, prints the tree
# below the window as "parent|role|name|description|states" lines in
# pre-order (parent "top" for the window's children; states among
# expandable, expanded, selectable, selected), then, for each
# further argument "name:action", invokes the action of that name on the
# first node of that name and prints "invoked name:action|result" (or
# "missing name:action").
# Exit status 3: the application never showed up.
import sys
import time

import pyatspi

pid = int(sys.argv[1])
invocations = sys.argv[2:]


def walk(node, parent, out):
    for child in node:
        if child is None:
            continue
        out.append((parent, child))
        walk(child, child.name, out)


deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.get_process_id() != pid or app.childCount == 0:
            continue
        win = app[0]
        win.clear_cache()
        if win.childCount == 0:
            break
        nodes = []
        walk(win, "top", nodes)
        shown = [("expandable", pyatspi.STATE_EXPANDABLE), ("expanded", pyatspi.STATE_EXPANDED),
                 ("selectable", pyatspi.STATE_SELECTABLE), ("selected", pyatspi.STATE_SELECTED)]
        for parent, node in nodes:
            states = node.getState()
            flags = ",".join(name for name, state in shown if states.contains(state))
            print(f"{parent}|{node.getRoleName()}|{node.name}|{node.description}|{flags}")
        for item in invocations:
            name, action_name = item.split(":", 1)
            done = False
            for _, node in nodes:
                if node.name != name:
                    continue
                action = node.queryAction()
                for i in range(action.nActions):
                    if action.getName(i) == action_name:
                        print(f"invoked {item}|{action.doAction(i)}")
                        done = True
                        break
                break
            if not done:
                print(f"missing {item}")
        sys.exit(0)
    time.sleep(0.05)
sys.exit(3)

#!/usr/bin/python3
# An assistive technology's view of one application: finds the application
# with process id argv[1] on the accessibility bus and prints "role|name"
# for its first window and then for each child of it, each child followed
# by its checked, editable and insensitive states, its value with range and
# step, and its text, where it has them. Waits (up to 10 s)
# until the window has children, since the tree arrives after the first
# look at it. Then presses the first child through its action interface.
# Exit status 3: the application never showed up.
import sys
import time

import pyatspi

pid = int(sys.argv[1])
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
        print(f"{win.getRoleName()}|{win.name}")
        for child in win:
            line = f"{child.getRoleName()}|{child.name}"
            states = child.getState()
            for state, word in ((pyatspi.STATE_CHECKED, "checked"), (pyatspi.STATE_EDITABLE, "editable")):
                if states.contains(state):
                    line += "|" + word
            if not states.contains(pyatspi.STATE_SENSITIVE):
                line += "|insensitive"
            try:
                value = child.queryValue()
                line += f"|value {value.currentValue:g} in {value.minimumValue:g}..{value.maximumValue:g}"
                line += f" step {value.minimumIncrement:g}"
            except NotImplementedError:
                pass
            try:
                text = child.queryText()
                line += "|text " + text.getText(0, -1)
            except NotImplementedError:
                pass
            print(line)
        action = win[0].queryAction()
        print(f"{action.getName(0)}|{action.doAction(0)}")
        sys.exit(0)
    time.sleep(0.05)
sys.exit(3)

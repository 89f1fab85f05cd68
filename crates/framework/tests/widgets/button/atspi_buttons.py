#!/usr/bin/python3
# An assistive technology's view of one application: finds the application
# with process id argv[1] on the accessibility bus, waits (up to 10 s) for
# its first window to have children, and prints "role|name|sensitive" for
# each child. With argv[2] == "click" it then presses the first child
# through its action interface and prints "action name|result".
# Exit status 3: the application never showed up.
import sys
import time

import pyatspi

pid = int(sys.argv[1])
click = len(sys.argv) > 2 and sys.argv[2] == "click"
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
        for child in win:
            sensitive = child.getState().contains(pyatspi.STATE_SENSITIVE)
            print(f"{child.getRoleName()}|{child.name}|{sensitive}")
        if click:
            action = win[0].queryAction()
            print(f"{action.getName(0)}|{action.doAction(0)}")
        sys.exit(0)
    time.sleep(0.05)
sys.exit(3)

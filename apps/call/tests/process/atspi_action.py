#!/usr/bin/python3
# An assistive technology's press of one node: finds the application with
# process id argv[1] on the accessibility bus and invokes the first action of
# its first node of role argv[2] named argv[3], printing "done" when the
# action was invoked. Exit status 3: no such application or node (yet).
import sys

import pyatspi

pid, role, name = int(sys.argv[1]), sys.argv[2], sys.argv[3]


def find(node):
    node.clear_cache()
    for child in node:
        if child is None:
            continue
        if child.getRoleName() == role and child.name == name:
            return child
        found = find(child)
        if found is not None:
            return found
    return None


for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.get_process_id() != pid:
        continue
    for win in app:
        node = find(win)
        if node is not None:
            action = node.queryAction()
            if action.nActions > 0 and action.doAction(0):
                print("done")
                sys.exit(0)
            sys.exit(3)
sys.exit(3)

#!/usr/bin/python3
# An assistive technology's view of named nodes of one application: finds
# the application with process id argv[1] on the accessibility bus and
# prints, for each further argument, one line "name<TAB>text" with the text
# of the first node of that name (the line "name" alone where no such node
# offers text yet).
# Exit status 3: the application is not on the bus (yet).
import sys

import pyatspi

pid = int(sys.argv[1])
names = sys.argv[2:]


def find(node, name):
    for child in node:
        if child is None:
            continue
        if child.name == name:
            return child
        found = find(child, name)
        if found is not None:
            return found
    return None


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return None


for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.get_process_id() != pid:
        continue
    for name in names:
        text = None
        for win in app:
            win.clear_cache()
            node = find(win, name)
            if node is not None:
                text = text_of(node)
                break
        print(name if text is None else f"{name}\t{text}")
    sys.exit(0)
sys.exit(3)

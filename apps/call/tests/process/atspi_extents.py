#!/usr/bin/python3
# Where an assistive technology finds the nodes of one application's
# windows: for the application with process id argv[1], one line per node
# in tree order, "role<TAB>name<TAB>x<TAB>y<TAB>width<TAB>height<TAB>focused"
# with the node's extents in screen coordinates through the Component
# interface (-1 for each where the node offers none), the windows first as
# the parents of their nodes. With argv[2] "X,Y" it also prints the node
# that the window reports at that screen point, as "at<TAB>role<TAB>name".
# Exit status 3: the application is not on the bus (yet).
import sys

import pyatspi

pid = int(sys.argv[1])
point = None
if len(sys.argv) > 2:
    x, y = sys.argv[2].split(",")
    point = (int(x), int(y))


def extents(node):
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return (e.x, e.y, e.width, e.height)
    except Exception:  # no Component interface, or a node gone meanwhile
        return (-1, -1, -1, -1)


def line(node):
    x, y, w, h = extents(node)
    try:
        focused = node.getState().contains(pyatspi.STATE_FOCUSED)
        return f"{node.getRoleName()}\t{node.name}\t{x}\t{y}\t{w}\t{h}\t{focused}"
    except Exception:  # gone meanwhile
        return ""


def walk(node):
    # A screen swapped since the last look has other children.
    node.clear_cache()
    for child in node:
        if child is None:
            continue
        text = line(child)
        if text:
            print(text)
            walk(child)


for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.get_process_id() != pid:
        continue
    for win in app:
        print(line(win))
        walk(win)
        if point is not None:
            hit = win.queryComponent().getAccessibleAtPoint(point[0], point[1], pyatspi.DESKTOP_COORDS)
            print("at\t" + ("" if hit is None else f"{hit.getRoleName()}\t{hit.name}"))
    sys.exit(0)
sys.exit(3)

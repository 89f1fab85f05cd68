#!/usr/bin/python3
# An assistive technology's view of one application: finds the application
# with process id argv[1] on the accessibility bus and prints its focused
# node as one line "name<TAB>text<TAB>role" (the text empty where the node
# offers none); an empty line when nothing is focused. With argv[2] "tree" it
# prints every node of its windows instead, one line "role<TAB>name" each;
# with "described", "role<TAB>name<TAB>description".
# Exit status 3: the application is not on the bus (yet).
import sys

import pyatspi
from gi.repository import Atspi  # the version pyatspi asked for

pid = int(sys.argv[1])


def focused_by_collection(window):
    # One call: the application's side of the bus walks its own tree (a walk
    # from here costs a round trip per node, and seconds in a call's window).
    rule = Atspi.MatchRule.new(Atspi.StateSet.new([Atspi.StateType.FOCUSED]), Atspi.CollectionMatchType.ALL,
                               {}, Atspi.CollectionMatchType.NONE, [], Atspi.CollectionMatchType.NONE, [],
                               Atspi.CollectionMatchType.NONE, False)
    found = Atspi.Collection.get_matches(window, rule, Atspi.CollectionSortOrder.CANONICAL, 1, True)
    if not found:
        return None
    found[0].clear_cache()
    return found[0]


def describe(node):
    text = ""
    try:
        t = node.queryText()
        text = t.getText(0, t.characterCount)
    except NotImplementedError:
        pass
    return f"{node.name}\t{text}\t{node.getRoleName()}"


def walk(node, described):
    # Each node's cached children are dropped first: a screen swapped since
    # the last look has other children.
    node.clear_cache()
    for child in node:
        if child is None:
            continue
        if described:
            print(f"{child.getRoleName()}\t{child.name}\t{child.description}")
        else:
            print(f"{child.getRoleName()}\t{child.name}")
        walk(child, described)


mode = sys.argv[2] if len(sys.argv) > 2 else ""
tree = mode in ("tree", "described")
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.get_process_id() != pid:
        continue
    if tree:
        for win in app:
            walk(win, mode == "described")
        sys.exit(0)
    for win in app:
        win.clear_cache()
        node = focused_by_collection(win)
        if node is not None:
            print(describe(node))
            sys.exit(0)
    print("")
    sys.exit(0)
sys.exit(3)

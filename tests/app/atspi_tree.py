#!/usr/bin/python3
# Reads an application's accessible tree from the AT-SPI registry as a
# screen reader does, and prints one line per object of its showing
# windows: window, role, name, description, focusable, value and the names of
# its labels, "|"-separated (the "labelled by" relation, which readers say for a combo box,
# whose own name is its current item), tab-separated. The cells of a table
# are all listed, those scrolled out of sight too, as a reader reaches them.
# With WINDOW and BUTTON it first presses that button of that window, as a
# reader's user does (waiting for it up to SECONDS too).
# Usage: atspi_tree.py APPNAME [SECONDS [WINDOW BUTTON]]
# (exit 3: the application never showed; 4: the button never showed)
import sys
import time

import pyatspi


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def find_app(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def value_of(acc):
    try:
        return "%g" % acc.queryValue().currentValue
    except NotImplementedError:
        return ""
    except Exception:  # the object has no Value interface
        return ""


def labels_of(acc):
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                names.append(clean(relation.getTarget(i).name))
    return "|".join(names)


def walk(acc, window, out, depth=0, in_table=False):
    if acc is None or depth > 40:
        return
    states = acc.getState()
    if depth > 0 and not in_table and not states.contains(pyatspi.STATE_SHOWING):
        return
    role = acc.getRoleName()
    if role in ("frame", "dialog", "window", "alert"):
        window = acc.name
    focusable = "focusable" if states.contains(pyatspi.STATE_FOCUSABLE) else ""
    out.append("\t".join([clean(window), role, clean(acc.name), clean(acc.description), focusable,
                          value_of(acc), labels_of(acc)]))
    for i in range(acc.childCount):
        walk(acc.getChildAtIndex(i), window, out, depth + 1, role == "table")


def press(app, window, button, deadline):
    while True:
        for top in [app.getChildAtIndex(i) for i in range(app.childCount)]:
            if top is None or top.name != window or not top.getState().contains(pyatspi.STATE_SHOWING):
                continue
            found = pyatspi.findDescendant(
                top, lambda x: x.name == button and x.getRoleName() == "push button")
            if found is not None:
                found.queryAction().doAction(0)
                time.sleep(0.5)
                return True
        if time.time() > deadline:
            return False
        time.sleep(0.1)


def main():
    name = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    deadline = time.time() + seconds
    app = find_app(name)
    while app is None and time.time() < deadline:
        time.sleep(0.3)
        app = find_app(name)
    if app is None:
        print("no application named %r on the bus" % name, file=sys.stderr)
        return 3
    if len(sys.argv) > 4 and not press(app, sys.argv[3], sys.argv[4], deadline):
        print("no button %r in a window %r" % (sys.argv[4], sys.argv[3]), file=sys.stderr)
        return 4
    out = []
    for i in range(app.childCount):
        walk(app.getChildAtIndex(i), "", out)
    print("\n".join(out))
    return 0


sys.exit(main())

#!/usr/bin/env python3
"""Finds include cycles among the units of a folder and checks which units
may see the engine.

A unit is a header and its source file (app/plan/ConversionPlan.h and .cpp);
unit A uses unit B when A's header or source includes B's header. A cycle is
a set of units that use each other, directly or through others.

  scripts/unit-cycles.py ROOT FOLDER [--engine-only ROOM...]

Prints each cycle and exits 1 when there is one; with --engine-only, also
when a unit outside the rooms named includes a header of engine/.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def units(root, folder):
    found = {}
    for here, dirs, files in os.walk(os.path.join(root, folder)):
        dirs[:] = [d for d in dirs if d != "qt"]
        for f in files:
            stem, ext = os.path.splitext(f)
            if ext in (".h", ".cpp"):
                rel = os.path.relpath(os.path.join(here, stem), root)
                found.setdefault(rel, []).append(os.path.join(here, f))
    return found


def uses(root, found):
    graph = {}
    for unit, files in found.items():
        targets = set()
        for f in files:
            with open(f, encoding="utf-8") as src:
                for inc in INCLUDE.findall(src.read()):
                    stem = os.path.splitext(inc)[0]
                    if stem in found and stem != unit:
                        targets.add(stem)
        graph[unit] = targets
    return graph


def cycles(graph):
    """Strongly connected components of more than one unit (Tarjan)."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def engine_users(found, folder, allowed):
    bad = []
    for unit, files in sorted(found.items()):
        room = os.path.relpath(unit, folder).split(os.sep)[0]
        if room in allowed:
            continue
        for f in files:
            with open(f, encoding="utf-8") as src:
                for inc in INCLUDE.findall(src.read()):
                    if inc.startswith("engine/"):
                        bad.append(f"{os.path.relpath(f)} includes {inc}")
    return bad


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, folder = argv[1], argv[2]
    allowed = None
    if "--engine-only" in argv:
        allowed = set(argv[argv.index("--engine-only") + 1:])
    found = units(root, folder)
    graph = uses(root, found)
    failed = False
    for comp in cycles(graph):
        failed = True
        print("include cycle: " + " <-> ".join(comp))
    if allowed is not None:
        for line in engine_users(found, os.path.join(root, folder), allowed):
            failed = True
            print("sees the engine: " + line)
    if not failed:
        print(f"{len(found)} units in {folder}: no include cycle")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

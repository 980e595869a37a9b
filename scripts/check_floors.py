#!/usr/bin/env python3
"""Checks that the folders keep to their floors (cmake/floors.txt).

Fails, naming the file and line, when a file of a floored folder includes a
header of a folder on a higher floor, and when the include graph between the
folders has a circle. Includes are taken as the compiler takes them: a quoted
name relative to the including file's folder first, then relative to the
root. Includes listed in cmake/floors_pending.txt (upward includes not yet
taken down) are let through; an entry that no longer matches is noted, so
that the list only shrinks.

usage: check_floors.py [--root DIR]
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_floors(path):
    """Folder -> floor number, from the floors file."""
    floors = {}
    number = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            for folder in line.split():
                folder = folder.strip("/")
                if folder in floors:
                    raise ValueError(f"{path}: {folder}/ stands on two floors")
                floors[folder] = number
            number += 1
    return floors


def read_pending(path):
    """Set of (file, included name) pairs let through for now."""
    pending = set()
    if not os.path.exists(path):
        return pending
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            file, _, header = line.partition(" ")
            pending.add((file.strip(), header.strip()))
    return pending


def folder_of(rel, floors):
    """The floored folder that holds the file `rel` directly, or None."""
    folder = os.path.dirname(rel)
    return folder if folder in floors else None


def scan(root, floors):
    """Yields (file, line number, included name, folder of the file, folder of the header)."""
    for folder in sorted(floors):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            if not name.endswith(SOURCE_SUFFIXES) or not os.path.isfile(full):
                continue
            rel = f"{folder}/{name}"
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, text in enumerate(f, 1):
                    m = INCLUDE.match(text)
                    if not m:
                        continue
                    header = m.group(1)
                    beside = os.path.normpath(os.path.join(folder, header))
                    if os.path.exists(os.path.join(root, beside)):
                        target = beside
                    else:
                        target = os.path.normpath(header)
                    to = folder_of(target, floors)
                    if to and to != folder:
                        yield rel, number, header, folder, to


def find_circle(edges):
    """A circle of folders as a list [a, b, ..., a], or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(root):
    """The list of faults found under root (empty: the tree keeps its floors)."""
    floors = read_floors(os.path.join(root, "cmake", "floors.txt"))
    pending = read_pending(os.path.join(root, "cmake", "floors_pending.txt"))
    faults = []
    edges = {}
    where = {}
    used = set()
    for rel, number, header, src, dst in scan(root, floors):
        if (rel, header) in pending:
            used.add((rel, header))
            continue
        if floors[dst] > floors[src]:
            faults.append(f"{rel}:{number}: includes \"{header}\" of {dst}/ (floor {floors[dst]}), "
                          f"above {src}/ (floor {floors[src]})")
        edges.setdefault(src, set()).add(dst)
        where.setdefault((src, dst), f"{rel}:{number}")
    circle = find_circle(edges)
    if circle:
        steps = [f"{a}/ -> {b}/ ({where[(a, b)]})" for a, b in zip(circle, circle[1:])]
        faults.append("circle between folders: " + ", ".join(steps))
    stale = [f"{rel} {header}" for rel, header in sorted(pending - used)]
    return faults, stale


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    try:
        faults, stale = check(os.path.abspath(args.root))
    except (OSError, ValueError) as e:
        print(f"check_floors: {e}", file=sys.stderr)
        return 2
    for entry in stale:
        print(f"cmake/floors_pending.txt: \"{entry}\" matches no include any more: take the line out")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check_floors: {len(faults)} fault(s); the floors are in cmake/floors.txt", file=sys.stderr)
        return 1
    print("check_floors: every folder keeps to its floor")
    return 0


if __name__ == "__main__":
    sys.exit(main())

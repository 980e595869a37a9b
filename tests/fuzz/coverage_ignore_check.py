#!/usr/bin/env python3
"""Checks the fuzz build's coverage ignore list against what the build made:
every entry names one function exactly (its mangled name) or the standard
library by one of its namespaces; each function named is defined in the
build (a file-local one in one object only) and was compiled without
coverage; the ROM checksum, whose branch the input decides, kept its
coverage; and no source of ours puts code in namespace std, where the
library's patterns would hide it.

usage: coverage_ignore_check.py --list <coverage_ignore.txt> --build <the fuzz build folder> --source <the tree>"""

import os
import re
import subprocess
import sys

# The standard library's namespaces: std, std's const members, std's free
# functions, and the GNU helpers.
LIBRARY = {"fun:_ZNSt*", "fun:_ZNKSt*", "fun:_ZSt*", "fun:_ZN9__gnu_cxx*", "fun:_ZNK9__gnu_cxx*"}
# Product functions whose branches follow the input: they keep coverage.
TRACED = ["_ZN12_GLOBAL__N_114image_checksumEPKhm"]
FILE_LOCAL = "_ZN12_GLOBAL__N_1"
# Code of ours in namespace std: the namespace opened, or a class of it
# specialized or defined by its qualified name.
IN_STD = re.compile(rb"\bnamespace\s+std\s*\{|\b(?:struct|class|union)\s+std\s*::")
SOURCES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")


def entries(path):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if line and not line.startswith("#"):
                yield number, line


def definitions(build, names):
    """Each function named, with the code of every object that defines it
    (its disassembly and relocations): the objects that hold a name at all
    are found with one pass of grep, and only those are disassembled."""
    patterns = [arg for name in sorted(names) for arg in ("-e", name)]
    r = subprocess.run(["grep", "-rlF", "--include=*.o"] + patterns + [build], capture_output=True, text=True)
    if r.returncode not in (0, 1):
        sys.exit("coverage_ignore_check: grep failed: " + r.stderr)
    found = {}
    for obj in sorted(r.stdout.splitlines()):
        d = subprocess.run(["objdump", "-dr", "--no-show-raw-insn", obj], capture_output=True, text=True)
        if d.returncode != 0:
            sys.exit("coverage_ignore_check: objdump failed on %s: %s" % (obj, d.stderr))
        # A function is a block of lines headed "<address> <name>:".
        for block in d.stdout.split("\n\n"):
            head = re.match(r"[0-9a-f]+ <(.+)>:\n", block)
            if head and head.group(1) in names:
                found.setdefault(head.group(1), []).append((obj, block))
    return found


def code_in_std(root):
    """Each source of the tree (build folders left out) that puts code in
    namespace std."""
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCES):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    if IN_STD.search(f.read()):
                        found.append(os.path.relpath(path, root))
    return found


def traced(code):
    return "__sanitizer_cov" in code or "__sancov" in code


def main():
    args = sys.argv[1:]
    if len(args) != 6 or args[0] != "--list" or args[2] != "--build" or args[4] != "--source":
        sys.exit(__doc__)
    faults = ["%s: code in namespace std, which the library's patterns leave untraced" % path
              for path in code_in_std(args[5])]
    exact = []
    for number, entry in entries(args[1]):
        name = entry[4:] if entry.startswith("fun:") else ""
        if entry in LIBRARY:
            continue
        if not name or any(c in name for c in "*?[]\\"):
            faults.append("line %d: %r names no single function (fun:<mangled name>)" % (number, entry))
        else:
            exact.append(name)
    found = definitions(args[3], set(exact + TRACED))
    for name in exact + TRACED:
        if name not in found:
            faults.append("%s: no object of %s defines it" % (name, args[3]))
    for name in exact:
        places = found.get(name, [])
        if name.startswith(FILE_LOCAL) and len(places) > 1:
            faults.append("%s: file-local in %d objects, one name for all: %s"
                          % (name, len(places), " ".join(obj for obj, _ in places)))
        faults += ["%s: still traced in %s" % (name, obj) for obj, code in places if traced(code)]
    for name in TRACED:
        faults += ["%s: its input's branches are not traced in %s" % (name, obj)
                   for obj, code in found.get(name, []) if not traced(code)]
    for fault in faults:
        print("coverage_ignore_check: " + fault, file=sys.stderr)
    if faults:
        sys.exit(1)
    print("coverage_ignore_check: %d functions named exactly, untraced; %d kept traced" % (len(exact), len(TRACED)))


if __name__ == "__main__":
    main()

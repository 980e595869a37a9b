"""Reads coverage files with python's json and prints what the tests check.

coverage_files.py JOURNAL [MANIFEST]  -> {"journal": [...], "manifest": {...}}
coverage_files.py --counts MANIFEST   -> {"rows": n, "overflowed_tuples": n}
Every file must be UTF-8 and every line (journal) or the whole file
(manifest) a JSON object; anything else fails with a message.
"""
import json
import sys


def load(path):
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"))


def main(argv):
    if argv[1] == "--counts":
        m = load(argv[2])
        json.dump({"rows": len(m["discoveries"]), "distinct_sites": m["distinct_sites"],
                   "overflowed_tuples": m["overflowed_tuples"]}, sys.stdout)
        return 0
    out = {"journal": []}
    with open(argv[1], "rb") as f:
        for number, line in enumerate(f, 1):
            if not line.endswith(b"\n"):
                raise SystemExit("journal line %d has no newline" % number)
            out["journal"].append(json.loads(line.decode("utf-8")))
    if len(argv) > 2:
        out["manifest"] = load(argv[2])
    json.dump(out, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Checks a Cx4 data ROM dump (1,024 three-byte little-endian entries)
against the closed forms of its entries evaluated at 60 significant digits.

Prints the dump's SHA-256, then one line per entry that differs
("entry <i>: dump <hex> expected <hex>"), then "differ <count>".
"""
import hashlib
import math
import sys

import mpmath

mpmath.mp.dps = 60


def expected():
    two24 = mpmath.mpf(2) ** 24
    table = [0xFFFFFF]
    table += [0x800000 // n for n in range(1, 256)]
    table += [0]
    table += [math.isqrt(n << 40) for n in range(1, 256)]
    sines, arcsines, tangents, cosines = [], [], [], []
    for j in range(128):
        angle = j * mpmath.pi / 256
        sines.append(int(mpmath.floor(mpmath.sin(angle) * two24)) & 0xFFFFFF)
        arcsines.append(int(mpmath.floor(mpmath.asin(mpmath.mpf(j) / 128) * two24 / mpmath.pi)) & 0xFFFFFF)
        tangents.append(0x10000 if j == 64 else int(mpmath.floor(mpmath.tan(angle) * 65536)) & 0xFFFFFF)
        c = mpmath.floor(mpmath.cos(angle) * two24)
        cosines.append(0xFFFFFF if c > 0xFFFFFF else int(c))
    return table + sines + arcsines + tangents + cosines


def main():
    with open(sys.argv[1], "rb") as f:
        dump = f.read()
    print(hashlib.sha256(dump).hexdigest())
    want = expected()
    differ = 0
    for i in range(1024):
        got = int.from_bytes(dump[3 * i:3 * i + 3], "little")
        if got != want[i]:
            differ += 1
            print("entry %d: dump %06x expected %06x" % (i, got, want[i]))
    print("differ %d" % differ)


if __name__ == "__main__":
    main()

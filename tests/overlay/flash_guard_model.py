#!/usr/bin/env python3
"""A model of the flash guard: frame means over every fourth pixel of every
second row, the large-change direction, reversals and the 44-frame hold, and
the blend prev + (((cur - prev) * P) >> 8) per blue, green and red.

Usage: flash_guard_model.py <limit> <frames without the guard> <frames with it>
                           [--reset-at <frame name>]...
  Each folder holds present_NNNNNN.ppm frames. The first run's frames are
  put through the model; each must equal the second run's frame of the same
  name byte for byte. Before a frame named by --reset-at (the first one after
  a console reset or a state load) the model forgets its history. Prints one
  line per difference, then the statistics as the host prints them at exit:
  [flash guard] frames=F blended=B reversals=R max_change=M hold=H
"""
import glob
import os
import sys


def read_ppm(path):
    """A binary PPM: four header fields, one whitespace byte, then the
    pixels (which may begin with bytes that look like whitespace)."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    assert fields[0] == b"P6" and fields[3] == b"255", path
    w, h = int(fields[1]), int(fields[2])
    return w, h, bytearray(data[at + 1:at + 1 + 3 * w * h])


def means(w, h, rgb):
    sums, count = [0, 0, 0], 0
    for y in range(0, h, 2):
        for x in range(0, w, 4):
            i = 3 * (y * w + x)
            sums[0] += rgb[i + 2]  # blue
            sums[1] += rgb[i + 1]
            sums[2] += rgb[i]
            count += 1
    return [s // count for s in sums]


class Guard:
    def __init__(self, limit):
        self.limit = limit
        self.size = None
        self.previous = None
        self.has_previous = False
        self.out_means = self.in_means = None
        self.consecutive = self.last_direction = self.hold = 0
        self.frames = self.blended = self.reversals = self.max_change = 0

    def reset(self):
        self.has_previous = False
        self.consecutive = self.last_direction = self.hold = 0

    def apply(self, w, h, rgb):
        if self.size != (w, h):
            self.size = (w, h)
            self.has_previous = False
            self.consecutive = self.last_direction = self.hold = 0
        self.frames += 1
        m = means(w, h, rgb)
        if not self.has_previous:
            self.in_means, self.out_means = m, m
            self.previous = bytearray(rgb)
            self.has_previous = True
            self.consecutive = 0
            return rgb
        held = self.hold
        d = [m[k] - self.in_means[k] for k in range(3)]
        total, change = sum(d), max(abs(v) for v in d)
        self.max_change = max(self.max_change, change)
        direction = 1 if total > 0 else -1 if total < 0 else 0
        if direction == 0 or change < self.limit:
            if held > 0:
                self.hold = held - 1
        elif self.last_direction != 0 and self.last_direction != direction:
            if held <= 0:
                self.reversals += 1
            self.last_direction = direction
            self.hold = 44
        else:
            self.last_direction = direction
            if held > 0:
                self.hold = held - 1
        self.in_means = m
        n = max(abs(m[k] - self.out_means[k]) for k in range(3))
        if n > self.limit and (self.consecutive <= 1 or self.hold != 0):
            p = min(255, max(1, self.limit * 256 // n))
            out = bytearray(len(rgb))
            memo = {}
            for i in range(0, len(rgb), 3):
                key = bytes(rgb[i:i + 3]) + bytes(self.previous[i:i + 3])
                px = memo.get(key)
                if px is None:
                    # Python's >> on a negative number rounds toward minus
                    # infinity, as the arithmetic shift does.
                    px = bytes(q + (((c - q) * p) >> 8) for c, q in zip(rgb[i:i + 3], self.previous[i:i + 3]))
                    memo[key] = px
                out[i:i + 3] = px
            self.previous = out
            self.consecutive += 1
            self.blended += 1
            self.out_means = means(w, h, out)
            return out
        self.consecutive = 0
        self.previous = bytearray(rgb)
        self.out_means = m
        return rgb


def main(argv):
    resets = set()
    while len(argv) > 4 and argv[-2] == "--reset-at":
        resets.add(argv[-1])
        argv = argv[:-2]
    if len(argv) != 4:
        print(__doc__)
        return 2
    guard = Guard(int(argv[1]))
    off = sorted(glob.glob(os.path.join(argv[2], "present_*.ppm")))
    if not off:
        print("no frames in " + argv[2])
        return 1
    bad = 0
    for path in off:
        w, h, rgb = read_ppm(path)
        if os.path.basename(path) in resets:
            resets.discard(os.path.basename(path))
            guard.reset()
        want = guard.apply(w, h, rgb)
        other = os.path.join(argv[3], os.path.basename(path))
        if not os.path.exists(other):
            print("%s: missing from the guarded run" % os.path.basename(path))
            bad += 1
            continue
        w2, h2, got = read_ppm(other)
        if (w2, h2) != (w, h) or got != want:
            first = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), 0)
            print("%s: differs from the model at byte %d (%d, model %d)" % (
                os.path.basename(path), first, got[first] if got else -1, want[first]))
            bad += 1
    for name in sorted(resets):
        print("%s: no such frame to reset at" % name)
        bad += 1
    print("[flash guard] frames=%d blended=%d reversals=%d max_change=%d hold=%d" % (
        guard.frames, guard.blended, guard.reversals, guard.max_change, 1 if guard.hold > 0 else 0))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

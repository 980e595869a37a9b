#!/usr/bin/env python3
"""A small BPS encoder following the published format, for tests.

usage: bps_encode.py SOURCE TARGET PATCH [METADATA]
Greedy: at each target position it takes the longest of a SourceRead (same
position), a SourceCopy (anywhere in the source) or a TargetCopy (anywhere in
the output already written, overlap allowed); short matches become
TargetRead literals. Prints the action modes it used (0-3), sorted.
"""
import struct
import sys
import zlib


def number(n):
    out = bytearray()
    while True:
        x = n & 0x7F
        n >>= 7
        if n == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        n -= 1


def relative(delta):
    return number((abs(delta) << 1) | (1 if delta < 0 else 0))


def match(a, ai, b, bi):
    k = 0
    while bi + k < len(b) and ai + k < len(a) and a[ai + k] == b[bi + k]:
        k += 1
    return k


def main():
    src = open(sys.argv[1], 'rb').read()
    tgt = open(sys.argv[2], 'rb').read()
    meta = sys.argv[4].encode() if len(sys.argv) > 4 else b''
    p = bytearray(b'BPS1') + number(len(src)) + number(len(tgt)) + number(len(meta)) + meta
    used = set()
    literal = bytearray()
    source_offset = target_offset = 0
    i = 0

    def flush():
        if literal:
            p.extend(number(((len(literal) - 1) << 2) | 1))
            p.extend(literal)
            used.add(1)
            literal.clear()

    while i < len(tgt):
        best = (match(src, i, tgt, i), 0, 0)
        for j in range(len(src)):
            k = match(src, j, tgt, i)
            if k > best[0]:
                best = (k, 2, j)
        for j in range(i):
            k = 0
            while i + k < len(tgt) and tgt[j + k] == tgt[i + k]:
                k += 1
            if k > best[0]:
                best = (k, 3, j)
        k, mode, j = best
        if k < 4:
            literal.append(tgt[i])
            i += 1
            continue
        flush()
        p.extend(number(((k - 1) << 2) | mode))
        if mode == 2:
            p.extend(relative(j - source_offset))
            source_offset = j + k
        elif mode == 3:
            p.extend(relative(j - target_offset))
            target_offset = j + k
        used.add(mode)
        i += k
    flush()
    p += struct.pack('<II', zlib.crc32(src) & 0xFFFFFFFF, zlib.crc32(tgt) & 0xFFFFFFFF)
    p += struct.pack('<I', zlib.crc32(bytes(p)) & 0xFFFFFFFF)
    open(sys.argv[3], 'wb').write(p)
    print(''.join(str(m) for m in sorted(used)))


if __name__ == "__main__":
    main()

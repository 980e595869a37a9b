#!/usr/bin/env python3
"""Reference results for the SA-1 tests, computed from the documented
behaviour of the chip: the arithmetic unit, the variable-length bit reader,
and SNES planar tiles made from a bitmap.

Usage: sa1_reference.py <request.json> <answer.json>, where the request is
{"math": [[control, ma, mb], ...]}, {"bits": {"ops": [[kind, a, b, c], ...],
"iram": [...2048 bytes], "bwram": [...]}} or {"tiles": {"bpp": n,
"width": characters per row, "count": characters, "bitmap": [...packed
bytes, first pixel in the lowest bits]}} or {"rows": {"bpp": n, "pixels":
[[8 pixel values] * 16]}}.
"""
import json
import sys

MASK40 = (1 << 40) - 1


def signed16(v):
    return v - 0x10000 if v & 0x8000 else v


def math_unit(entries):
    mr, overflow, divide, accumulate = 0, 0, 0, 0
    out = []
    for control, ma, mb in entries:
        if not control & 0x80:
            divide, accumulate = control & 1, (control >> 1) & 1
            if accumulate:
                mr = 0
        if accumulate:
            total = (mr + signed16(ma) * signed16(mb)) % (1 << 64)
            overflow = 1 if total > MASK40 else 0
            mr = total & MASK40
        elif divide:
            if mb == 0:
                mr = 0
            else:
                a = signed16(ma)
                remainder = a % mb            # python: never negative for mb > 0
                quotient = (a - remainder) // mb
                mr = (remainder << 16) | (quotient & 0xFFFF)
        else:
            mr = (signed16(ma) * signed16(mb)) & 0xFFFFFFFF
        out.append([(mr >> (8 * i)) & 0xFF for i in range(5)] + [overflow << 7])
    return out


def bit_reader(ops, iram, bwram):
    def byte(address):
        bank, low = address >> 16, address & 0xFFFF
        if bank < 0x40 and low < 0x0800:
            return iram[low]
        if 0x40 <= bank <= 0x4F:
            return bwram[((bank & 0x0F) << 16 | low) % len(bwram)]
        raise ValueError("address outside the test's memories: %06x" % address)

    vda, bit, length, auto = 0, 0, 16, 0
    out = []

    def advance(n):
        nonlocal vda, bit
        vda = (vda + (bit + n) // 8) & 0xFFFFFF
        bit = (bit + n) % 8

    for kind, a, b, c in ops:
        if kind == 1:
            vda, bit = a | b << 8 | c << 16, 0
        elif kind == 2:
            length = (a & 15) or 16
            auto = a >> 7
            if not auto:
                advance(length)
        elif kind == 3:
            window = (byte(vda) | byte(vda + 1) << 8 | byte(vda + 2) << 16) >> bit
            out += [window & 0xFF, (window >> 8) & 0xFF]
            if auto:
                advance(length)
    return out


def planar(rows, bpp):
    """One SNES tile of `bpp` planes from 8 rows of 8 pixel values."""
    tile = [0] * (8 * bpp)
    for y, row in enumerate(rows):
        for plane in range(bpp):
            value = 0
            for x, pixel in enumerate(row):
                value |= ((pixel >> plane) & 1) << (7 - x)
            tile[(plane // 2) * 16 + 2 * y + (plane & 1)] = value
    return tile


def tiles_from_bitmap(bpp, width, count, packed):
    pixels_per_byte = 8 // bpp
    row_pixels = 8 * width

    def pixel(x, y):
        index = y * row_pixels + x
        byte = packed[index // pixels_per_byte]
        return (byte >> ((index % pixels_per_byte) * bpp)) & ((1 << bpp) - 1)

    out = []
    for n in range(count):
        cx, cy = n % width, n // width
        rows = [[pixel(cx * 8 + x, cy * 8 + y) for x in range(8)] for y in range(8)]
        out += planar(rows, bpp)
    return out


def main():
    with open(sys.argv[1]) as f:
        request = json.load(f)
    if "math" in request:
        answer = math_unit(request["math"])
    elif "bits" in request:
        r = request["bits"]
        answer = bit_reader(r["ops"], r["iram"], r["bwram"])
    elif "tiles" in request:
        r = request["tiles"]
        answer = tiles_from_bitmap(r["bpp"], r["width"], r["count"], r["bitmap"])
    else:
        r = request["rows"]
        answer = planar(r["pixels"][:8], r["bpp"]) + planar(r["pixels"][8:], r["bpp"])
    with open(sys.argv[2], "w") as f:
        json.dump(answer, f)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""An S-DD1 compressor written from the chip's documented scheme, to produce
test blocks that the emulated decompressor must expand back to the input.

The scheme: output bits are walked in the decoder's order (pairs of bytes
interleaved most significant bit first for the 2/4/8-plane modes, bytes least
significant bit first for mode $C0); each bit belongs to a context chosen from
its bit plane and that plane's previous bits; the context's probability state
gives a Golomb order; per order, the bits that are not the context's likely
value end runs. A run of order g is coded when it begins as "0" (2^g likely
symbols) or "1" followed by g bits (k likely symbols, then an unlikely one,
with the g bits the bit-reversal of (2^g - 1) XOR k).

Usage: sdd1_compress.py <manifest>   where each manifest line is
  <header byte, decimal> <input file> <output file>
"""
import sys

# state -> (Golomb order, next state after an MPS-ended run, after an LPS-ended run)
EVOLUTION = [
    (0, 25, 25), (0, 2, 1), (0, 3, 1), (0, 4, 2), (0, 5, 3), (1, 6, 4), (1, 7, 5), (1, 8, 6),
    (1, 9, 7), (2, 10, 8), (2, 11, 9), (2, 12, 10), (2, 13, 11), (3, 14, 12), (3, 15, 13), (3, 16, 14),
    (3, 17, 15), (4, 18, 16), (4, 19, 17), (5, 20, 18), (5, 21, 19), (6, 22, 20), (6, 23, 21), (7, 24, 22),
    (7, 24, 23), (0, 26, 1), (1, 27, 2), (2, 28, 4), (3, 29, 8), (4, 30, 12), (5, 31, 16), (6, 32, 18),
    (7, 24, 22),
]

FIRST_PLANE = {0x00: 1, 0x40: 7, 0x80: 3, 0xC0: 0}


def reverse_bits(value, width):
    out = 0
    for _ in range(width):
        out = (out << 1) | (value & 1)
        value >>= 1
    return out


def escape_code(order, likely_count):
    """'1' and the g bits that make a run of likely_count symbols end unlikely."""
    bits = reverse_bits(((1 << order) - 1) ^ likely_count, order)
    return "1" + (format(bits, "0%db" % order) if order else "")


def bit_sequence(data, planes):
    if planes == 0xC0:
        for byte in data:
            for j in range(8):
                yield (byte >> j) & 1
        return
    for i in range(0, len(data), 2):
        first = data[i]
        second = data[i + 1] if i + 1 < len(data) else 0
        for j in range(7, -1, -1):
            yield (first >> j) & 1
            yield (second >> j) & 1


def compress(data, header):
    planes = header & 0xC0
    ctx_bits = header & 0x30
    plane = FIRST_PLANE[planes]
    history = [0] * 8
    status = [0] * 32
    likely = [0] * 32
    codes = []          # codewords in the order their runs begin
    open_run = [None] * 8  # per order: [slot in codes, likely symbols so far]
    for number, bit in enumerate(bit_sequence(data, planes)):
        if planes == 0x00:
            plane ^= 1
        elif planes == 0x40:
            plane ^= 1
            if number % 128 == 0:
                plane = (plane + 2) % 8
        elif planes == 0x80:
            plane ^= 1
            if number % 128 == 0:
                plane ^= 2
        else:
            plane = number % 8
        h = history[plane]
        if ctx_bits == 0x00:
            context = ((h >> 6) & 7) * 2 + (h & 1)
        elif ctx_bits == 0x10:
            context = ((h >> 7) & 3) * 4 + (h & 1)
        elif ctx_bits == 0x20:
            context = ((h >> 6) & 3) * 2 + (h & 1)
        else:
            context = ((h >> 7) & 3) * 4 + (h & 3)
        context += 16 * (plane & 1)

        state = status[context]
        order = EVOLUTION[state][0]
        run = open_run[order]
        if run is None:
            run = open_run[order] = [len(codes), 0]
            codes.append(None)
        unlikely = bit != likely[context]
        ended = False
        if unlikely:
            codes[run[0]] = escape_code(order, run[1])
            ended = True
        else:
            run[1] += 1
            if run[1] == 1 << order:
                codes[run[0]] = "0"
                ended = True
        if ended:
            open_run[order] = None
            if unlikely:
                if state < 2:
                    likely[context] ^= 1
                status[context] = EVOLUTION[state][2]
            else:
                status[context] = EVOLUTION[state][1]
        history[plane] = ((h << 1) | bit) & 0xFFFF
    # Runs still open when the data ends: a whole run of likely symbols
    # covers what is left of them.
    for run in open_run:
        if run is not None:
            codes[run[0]] = "0"
    stream = format(header >> 4, "04b") + "".join(codes)
    stream += "0" * (-len(stream) % 8)
    return bytes(int(stream[i:i + 8], 2) for i in range(0, len(stream), 8))


def main():
    with open(sys.argv[1]) as manifest:
        for line in manifest:
            if not line.strip():
                continue
            header, source, target = line.split()
            with open(source, "rb") as f:
                data = f.read()
            with open(target, "wb") as f:
                f.write(compress(data, int(header)))


if __name__ == "__main__":
    main()

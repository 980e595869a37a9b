#!/usr/bin/env python3
"""Raw DEFLATE streams (RFC 1951) for tests: made by zlib, and hand-built
dynamic blocks for the corners of the format.

usage: deflate_cases.py DIR
Writes DIR/<case>.deflate and, for streams that decode, DIR/<case>.out; prints
one line per case: "<case> <declared size> ok|refused".
"""
import os
import sys
import zlib

LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163,
               195, 227, 258]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073,
             4097, 6145, 8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0] + [i // 2 for i in range(2, 28)]
ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):
        """Count bits of value, least significant first."""
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, code, length):
        """A Huffman code, most significant bit first."""
        self.put(int(format(code, '0%db' % length)[::-1], 2) if length else 0, length)

    def bytes(self):
        return bytes(self.out) + (bytes([self.acc]) if self.n else b'')


def canonical(lengths):
    """Codes of a canonical Huffman code (RFC 1951 3.2.2)."""
    bl = [0] * 16
    for n in lengths:
        bl[n] += 1
    bl[0] = 0
    code, nxt = 0, [0] * 16
    for b in range(1, 16):
        code = (code + bl[b - 1]) << 1
        nxt[b] = code
    codes = []
    for n in lengths:
        codes.append(nxt[n] if n else None)
        if n:
            nxt[n] += 1
    return codes


def dynamic(lit_lengths, dist_lengths, items, final=1, bits=None):
    """A dynamic block: lengths written literally with a 4-bit code-length
    code, then the items: ints are literals, (length, distance) matches."""
    b = bits or Bits()
    b.put(final, 1)
    b.put(2, 2)
    b.put(len(lit_lengths) - 257, 5)
    b.put(len(dist_lengths) - 1, 5)
    b.put(19 - 4, 4)
    cl = [4 if s < 16 else 0 for s in range(19)]
    for s in ORDER:
        b.put(cl[s], 3)
    cl_codes = canonical(cl)
    for n in list(lit_lengths) + list(dist_lengths):
        b.code(cl_codes[n], 4)
    lit = canonical(lit_lengths)
    dist = canonical(dist_lengths)
    for item in items + [256]:
        if isinstance(item, int):
            b.code(lit[item], lit_lengths[item])
            continue
        length, distance = item
        i = max(k for k in range(29) if LENGTH_BASE[k] <= length)
        b.code(lit[257 + i], lit_lengths[257 + i])
        b.put(length - LENGTH_BASE[i], LENGTH_EXTRA[i])
        j = max(k for k in range(30) if DIST_BASE[k] <= distance)
        b.code(dist[j], dist_lengths[j])
        b.put(distance - DIST_BASE[j], DIST_EXTRA[j])
    return b


def complete_lengths(count):
    """A complete literal/length code over 286 (or, one code split in two, 287)
    symbols."""
    lengths = [8] * 148 + [9] * 108 + [7] * 24 + [8] * 6
    if count == 287:
        lengths[285] = 9
        lengths.append(9)
    return lengths


def main():
    out_dir = sys.argv[1]
    cases = []

    def add(name, stream, expected, declared=None, ok=True):
        open(os.path.join(out_dir, name + '.deflate'), 'wb').write(stream)
        if ok:
            open(os.path.join(out_dir, name + '.out'), 'wb').write(expected)
        cases.append((name, len(expected) if declared is None else declared, ok))

    text = b''.join(b'line %d of a text that repeats itself\n' % (i % 37) for i in range(2000))
    for name, level, strategy in (('stored', 0, zlib.Z_DEFAULT_STRATEGY), ('fixed', 9, zlib.Z_FIXED),
                                  ('dynamic', 9, zlib.Z_DEFAULT_STRATEGY)):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
        stream = c.compress(text) + c.flush()
        add(name, stream, text)
        add(name + '-size-one-short', stream, text, declared=len(text) - 1, ok=False)
        add(name + '-size-one-long', stream, text, declared=len(text) + 1, ok=False)
    # Data after the final block is not part of the stream.
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    add('trailing-bytes', c.compress(b'abc' * 50) + c.flush() + b'garbage', b'abc' * 50)
    add('empty', b'\x03\x00', b'')

    lit = complete_lengths(286)
    # One distance code of one bit, used by a match.
    add('lone-one-bit-distance', dynamic(lit, [1], [65, 66, (10, 1)]).bytes(), b'AB' + b'B' * 10)
    # One distance code of zero bits: a block of literals only.
    add('lone-zero-bit-distance', dynamic(lit, [0], [72, 105, 33]).bytes(), b'Hi!')
    # An incomplete literal/length code: one symbol of each length 1..8 left out.
    incomplete = list(lit)
    incomplete[200] = 0
    add('incomplete-literal-code', dynamic(incomplete, [1], [65]).bytes(), b'A', ok=False)
    # 287 literal/length codes and 32 distance codes are beyond the alphabets.
    add('hlit-287', dynamic(complete_lengths(287), [1], [65]).bytes(), b'A', ok=False)
    add('hdist-32', dynamic(lit, [5] * 32, [65]).bytes(), b'A', ok=False)
    add('distance-too-far', dynamic(lit, [1, 1], [65, (3, 2)]).bytes(), b'AAAA', ok=False)
    # More output than declared.
    add('oversize-output', dynamic(lit, [1], [65, (20, 1)]).bytes(), b'A' * 21, declared=20, ok=False)
    add('reserved-block-type', b'\x07\x00', b'', ok=False)
    for name, size, ok in cases:
        print(name, size, 'ok' if ok else 'refused')


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""IPS patches for tests, by the format: "PATCH", records of a 24-bit offset
and a 16-bit size (size 0: a 16-bit run length and a fill byte), "EOF",
optionally a 24-bit size the result is cut to.

usage: ips_tool.py encode SOURCE TARGET PATCH   a patch turning SOURCE into TARGET
                                                (runs for repeated bytes; a cut
                                                size when TARGET is shorter)
       ips_tool.py apply SOURCE PATCH RESULT    applies PATCH; prints "ok" or
                                                "invalid"
"""
import struct
import sys


def encode(src, tgt):
    out = bytearray(b'PATCH')
    i = 0
    while i < len(tgt):
        if i < len(src) and src[i] == tgt[i]:
            i += 1
            continue
        # A differing stretch, at most 0xFFFF bytes, never at offset "EOF".
        j = i
        while j < len(tgt) and j - i < 0xFFFF and not (j < len(src) and src[j] == tgt[j]):
            j += 1
        start = i
        if start == 0x454F46:
            start -= 1  # the offset would read as the end marker
        chunk = tgt[start:j]
        run = len(chunk) >= 8 and chunk.count(chunk[0]) == len(chunk)
        if run:
            out += struct.pack('>I', start)[1:] + b'\0\0' + struct.pack('>H', len(chunk)) + chunk[:1]
        else:
            out += struct.pack('>I', start)[1:] + struct.pack('>H', len(chunk)) + chunk
        i = j
    out += b'EOF'
    if len(tgt) < len(src):
        out += struct.pack('>I', len(tgt))[1:]
    return bytes(out)


def apply(src, patch):
    if len(patch) < 8 or patch[:5] != b'PATCH':
        return None
    img = bytearray(src)
    pos = 5
    while True:
        if len(patch) - pos < 3:
            return None
        if patch[pos:pos + 3] == b'EOF':
            rest = patch[pos + 3:]
            if len(rest) == 3:
                cut = int.from_bytes(rest, 'big')
                if cut < len(img):
                    del img[cut:]
            elif rest:
                return None
            return bytes(img)
        if len(patch) - pos < 5:
            return None
        off = int.from_bytes(patch[pos:pos + 3], 'big')
        size = int.from_bytes(patch[pos + 3:pos + 5], 'big')
        pos += 5
        if size:
            data = patch[pos:pos + size]
            if len(data) < size:
                return None
            pos += size
        else:
            if len(patch) - pos < 3:
                return None
            count = int.from_bytes(patch[pos:pos + 2], 'big')
            if count == 0:
                return None
            data = patch[pos + 2:pos + 3] * count
            pos += 3
        if off + len(data) > len(img):
            img.extend(b'\0' * (off + len(data) - len(img)))
        img[off:off + len(data)] = data
        if len(patch) - pos < 3:
            return None


def main():
    if sys.argv[1] == 'encode':
        src = open(sys.argv[2], 'rb').read()
        tgt = open(sys.argv[3], 'rb').read()
        open(sys.argv[4], 'wb').write(encode(src, tgt))
    elif sys.argv[1] == 'apply':
        src = open(sys.argv[2], 'rb').read()
        result = apply(src, open(sys.argv[3], 'rb').read())
        if result is None:
            print('invalid')
        else:
            open(sys.argv[4], 'wb').write(result)
            print('ok')
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()

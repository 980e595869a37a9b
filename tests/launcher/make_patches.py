#!/usr/bin/env python3
"""Writes ROM patch fixtures for a source ROM into a folder.

usage: make_patches.py SOURCE OUTDIR

target.bin         what every good patch makes of SOURCE
fix.ips, fix.ips32 the changes as IPS and IPS32 (data records and a run)
fix.bps            a BPS patch using all four actions
msu1.ips           an IPS patch for the MSU-1 offer (same target)
bad_source.bps     a BPS patch made for another source
bad_crc.bps        fix.bps with its patch CRC off by one
truncated.ips      fix.ips cut inside a record
"""
import sys
import zlib

src = open(sys.argv[1], 'rb').read()
out = sys.argv[2]
assert len(src) >= 4096


def bps_number(v):
    b = bytearray()
    while True:
        x = v & 0x7F
        v >>= 7
        if v == 0:
            b.append(0x80 | x)
            return bytes(b)
        b.append(x)
        v -= 1


def signed(delta):
    return (abs(delta) << 1) | (1 if delta < 0 else 0)


def make_bps(source, actions, metadata=b'HELLO'):
    """actions: list of (kind, length, arg); returns (patch, target)."""
    target = bytearray()
    body = bytearray()
    src_cursor = tgt_cursor = 0
    for kind, length, arg in actions:
        body += bps_number(((length - 1) << 2) | kind)
        if kind == 0:  # source read
            target += source[len(target):len(target) + length]
        elif kind == 1:  # target read
            assert len(arg) == length
            body += arg
            target += arg
        elif kind == 2:  # source copy
            body += bps_number(signed(arg - src_cursor))
            src_cursor = arg
            target += source[src_cursor:src_cursor + length]
            src_cursor += length
        else:  # target copy, byte by byte so overlaps repeat
            body += bps_number(signed(arg - tgt_cursor))
            tgt_cursor = arg
            for _ in range(length):
                target.append(target[tgt_cursor])
                tgt_cursor += 1
    head = b'BPS1' + bps_number(len(source)) + bps_number(len(target)) + bps_number(len(metadata)) + metadata
    patch = bytearray(head + body)
    patch += zlib.crc32(source).to_bytes(4, 'little')
    patch += zlib.crc32(bytes(target)).to_bytes(4, 'little')
    patch += zlib.crc32(bytes(patch)).to_bytes(4, 'little')
    return bytes(patch), bytes(target)


n = len(src)
actions = [
    (0, 1000, None),                    # keep the start
    (1, 16, bytes(range(0x40, 0x50))),  # new bytes
    (3, 24, 1015),                      # repeat the last new byte (offset back by one)
    (2, 500, 2000),                     # a piece from later in the source
    (0, n - 1540, None),                # the rest, read at the same position
    (1, 32, b'\xEE' * 32),              # grow the image past the source's end
]
bps, target = make_bps(src, actions)

# IPS: the same target as records over the source.
def diff_records(a, b):
    recs = []
    i = 0
    while i < len(b):
        if i < len(a) and a[i] == b[i]:
            i += 1
            continue
        j = i
        while j < len(b) and not (j < len(a) and a[j] == b[j]) and j - i < 0xFFFF:
            j += 1
        recs.append((i, b[i:j]))
        i = j
    return recs


def make_ips(recs, wide):
    p = bytearray(b'IPS32' if wide else b'PATCH')
    width = 4 if wide else 3
    for off, data in recs:
        if len(data) >= 8 and data == bytes([data[0]]) * len(data):
            p += off.to_bytes(width, 'big') + b'\0\0' + len(data).to_bytes(2, 'big') + data[:1]
        else:
            p += off.to_bytes(width, 'big') + len(data).to_bytes(2, 'big') + data
    p += b'EEOF' if wide else b'EOF'
    return bytes(p)


recs = diff_records(src, target)
ips = make_ips(recs, False)
ips32 = make_ips(recs, True)

other = bytes((b ^ 0x5A) for b in src)
bad_source, _ = make_bps(other, [(0, n, None)])
bad_crc = bytearray(bps)
bad_crc[-1] ^= 1

files = {
    'target.bin': target,
    'fix.ips': ips,
    'fix.ips32': ips32,
    'fix.bps': bps,
    'msu1.ips': ips,
    'bad_source.bps': bad_source,
    'bad_crc.bps': bytes(bad_crc),
    'truncated.ips': ips[:5 + 3 + 2 + 4],
}
for name, data in files.items():
    open(out + '/' + name, 'wb').write(data)

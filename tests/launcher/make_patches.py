#!/usr/bin/env python3
"""Writes ROM patch fixtures for a source ROM into a folder.

usage: make_patches.py SOURCE OUTDIR

target.bin         what every good patch makes of SOURCE
fix.ips, fix.ips32 the changes as IPS and IPS32 (data records and a run)
fix.bps            the same as BPS (by the BPS encoder of the host tests)
msu1.ips           an IPS patch for the MSU-1 offer (same target)
bad_source.bps     a BPS patch made for another source
bad_crc.bps        fix.bps with its patch CRC off by one
truncated.ips      fix.ips cut inside a record
edge.ips           one byte at the last place of the largest SNES ROM file
                   (8 MiB and a 512-byte copier header): exactly that size
past.ips           one byte just past it
far.ips            14 bytes: one byte at 0xFFFFFF, a 16 MiB ROM
far.ips32          16 bytes: one byte at 0x3FFFFFF, a 64 MiB ROM
large.bps          a sound BPS patch for SOURCE whose target is one byte
                   longer than the largest SNES ROM file
"""
import os
import subprocess
import sys
import zlib

src = open(sys.argv[1], 'rb').read()
out = sys.argv[2]
assert len(src) >= 4096
encoder = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'host', 'data', 'bps_encode.py')
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(encoder))
from bps_encode import number as bps_number  # noqa: E402

# The target: new bytes, a repeated byte, a block moved from later in the
# source, and a tail past the source's end.
target = bytearray(src)
target[1000:1016] = bytes(range(0x40, 0x50))
target[1016:1040] = b'\x4f' * 24
target[1040:1540] = src[2000:2500]
target += b'\xEE' * 32
target = bytes(target)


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


def bps(source, tgt, name):
    s, t = os.path.join(out, name + '.src'), os.path.join(out, name + '.tgt')
    open(s, 'wb').write(source)
    open(t, 'wb').write(tgt)
    subprocess.run([sys.executable, encoder, s, t, os.path.join(out, name), 'fixture'], check=True,
                   stdout=subprocess.DEVNULL)
    os.remove(s)
    os.remove(t)
    return open(os.path.join(out, name), 'rb').read()


recs = diff_records(src, target)
assert any(len(d) >= 8 and d == bytes([d[0]]) * len(d) for _, d in recs), 'no run record'
ips = make_ips(recs, False)
fix_bps = bps(src, target, 'fix.bps')
bps(bytes([src[0] ^ 1]) + src[1:], target, 'bad_source.bps')
bad_crc = bytearray(fix_bps)
bad_crc[-1] ^= 1

# The largest ROM file an SNES loads: 8 MiB of cartridge and a copier header.
LARGEST = (8 << 20) + 512


def one_byte(offset, wide):
    return (b'IPS32' if wide else b'PATCH') + offset.to_bytes(4 if wide else 3, 'big') + b'\0\1\x5A' + (
        b'EEOF' if wide else b'EOF')


def crc(data):
    return (zlib.crc32(data) & 0xFFFFFFFF).to_bytes(4, 'little')


def repeating_bps(source, size):
    """SourceRead of the whole source, then TargetCopy from offset 0 to
    `size` bytes: the source repeated."""
    body = b'BPS1' + bps_number(len(source)) + bps_number(size) + bps_number(0)
    body += bps_number((len(source) - 1) << 2)
    body += bps_number(((size - len(source) - 1) << 2) | 3) + bps_number(0)
    tgt = (source * (size // len(source) + 1))[:size]
    body += crc(source) + crc(tgt)
    return body + crc(body)


files = {
    'target.bin': target,
    'fix.ips': ips,
    'fix.ips32': make_ips(recs, True),
    'msu1.ips': ips,
    'bad_crc.bps': bytes(bad_crc),
    'truncated.ips': ips[:5 + 3 + 2 + 4],
    'edge.ips': one_byte(LARGEST - 1, False),
    'past.ips': one_byte(LARGEST, False),
    'far.ips': one_byte(0xFFFFFF, False),
    'far.ips32': one_byte(0x3FFFFFF, True),
    'large.bps': repeating_bps(src, LARGEST + 1),
}
assert len(files['far.ips']) == 14 and len(files['far.ips32']) == 16
for name, data in files.items():
    open(os.path.join(out, name), 'wb').write(data)

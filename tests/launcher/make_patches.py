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
"""
import os
import subprocess
import sys

src = open(sys.argv[1], 'rb').read()
out = sys.argv[2]
assert len(src) >= 4096
encoder = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'host', 'data', 'bps_encode.py')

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

files = {
    'target.bin': target,
    'fix.ips': ips,
    'fix.ips32': make_ips(recs, True),
    'msu1.ips': ips,
    'bad_crc.bps': bytes(bad_crc),
    'truncated.ips': ips[:5 + 3 + 2 + 4],
}
for name, data in files.items():
    open(os.path.join(out, name), 'wb').write(data)

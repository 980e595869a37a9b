#!/usr/bin/env python3
"""PlayStation memory cards for the card tests, made and read by the publicly
documented raw layout: 16 blocks of 64 frames of 128 bytes; frame 0 the
header ("MC"), frames 1-15 the directory (state, size, next link, name),
frames 16-35 the broken-sector list, frame 63 a copy of the header; a save's
first block starts with its title frame ("SC", icon frame count, Shift-JIS
title, 16-colour BGR555 palette at 0x60) and 1-3 icon frames of 16x16 4bpp,
the left pixel in the low nibble. Every frame of block 0 ends in the XOR of
its first 127 bytes.

usage: make_cards.py make OUT SPEC_JSON [OUT SPEC_JSON ...]
         SPEC_JSON: {"saves": [{"name", "title", "blocks", "frames", "seed",
                     "entries" (optional)}], "damage": null | "checksum" |
                     "loop" | "header" | "broken-sector"}
       make_cards.py read CARD...   prints each card as JSON, one a line
       make_cards.py mcs FILE       prints a .mcs save as JSON
"""
import hashlib
import json
import sys

FRAME = 128
BLOCK = 8192


def seal(frame):
    x = 0
    for b in frame[:127]:
        x ^= b
    frame[127] = x
    return frame


def stream(seed, n):
    out = b''
    i = 0
    while len(out) < n:
        out += hashlib.sha256(b'%d:%d' % (seed, i)).digest()
        i += 1
    return out[:n]


def save_blocks(save):
    n = save['blocks']
    data = bytearray(stream(save['seed'], n * BLOCK))
    t = data[0:FRAME]
    t[0:2] = b'SC'
    t[2] = 0x10 + save['frames'] if save['frames'] else 0
    t[3] = n
    raw = save['title'].encode('cp932')
    t[4:68] = raw[:64] + bytes(64 - len(raw[:64]))
    pal = stream(save['seed'] + 1000, 32)
    palette = bytearray(32)
    for i in range(1, 16):
        c = (pal[2 * i] | pal[2 * i + 1] << 8) & 0x7FFF
        c = c or 1
        palette[2 * i:2 * i + 2] = bytes([c & 0xFF, c >> 8])
    t[0x60:0x80] = palette
    data[0:FRAME] = t
    return bytes(data)


def make(out, spec):
    img = bytearray(b'\xff' * (128 * 1024))
    img[0:64 * FRAME] = bytes(64 * FRAME)
    head = bytearray(FRAME)
    head[0:2] = b'MC'
    img[0:FRAME] = seal(head)
    for e in range(15):
        f = bytearray(FRAME)
        f[0] = 0xA0
        f[8:10] = b'\xff\xff'
        img[FRAME * (e + 1):FRAME * (e + 2)] = seal(f)
    for i in range(20):
        f = bytearray(FRAME)
        f[0:4] = b'\xff' * 4
        f[8:10] = b'\xff\xff'
        img[FRAME * (16 + i):FRAME * (17 + i)] = seal(f)
    nxt = 0
    for save in spec['saves']:
        n = save['blocks']
        entries = save.get('entries') or list(range(nxt, nxt + n))
        nxt = max(nxt, max(entries) + 1)
        data = save_blocks(save)
        for k, e in enumerate(entries):
            f = bytearray(FRAME)
            f[0] = 0x51 if k == 0 else (0x53 if k == n - 1 else 0x52)
            if k == 0:
                f[4:8] = (n * BLOCK).to_bytes(4, 'little')
                name = save['name'].encode('latin-1')
                f[0x0A:0x0A + len(name)] = name
            f[8:10] = (entries[k + 1] if k + 1 < n else 0xFFFF).to_bytes(2, 'little')
            img[FRAME * (e + 1):FRAME * (e + 2)] = seal(f)
            img[BLOCK * (e + 1):BLOCK * (e + 2)] = data[k * BLOCK:(k + 1) * BLOCK]
    damage = spec.get('damage')
    if damage == 'checksum':
        img[FRAME + 127] ^= 0x55
    elif damage == 'loop':
        # the first save's last link points back at its first block
        first = spec['saves'][0]
        entries = first.get('entries') or list(range(first['blocks']))
        f = bytearray(img[FRAME * (entries[-1] + 1):FRAME * (entries[-1] + 2)])
        f[8:10] = entries[0].to_bytes(2, 'little')
        img[FRAME * (entries[-1] + 1):FRAME * (entries[-1] + 2)] = seal(f)
    elif damage == 'header':
        img[0] = ord('X')
    elif damage == 'broken-sector':
        f = bytearray(img[FRAME * 16:FRAME * 17])
        f[0:4] = (3).to_bytes(4, 'little')
        img[FRAME * 16:FRAME * 17] = seal(f)
    img[63 * FRAME:64 * FRAME] = img[0:FRAME]
    open(out, 'wb').write(bytes(img))


def channel(v):
    return v * 255 // 31


def icons(first_block):
    t = first_block
    if t[0:2] != b'SC':
        return []
    count = t[2] - 0x10 if 0x11 <= t[2] <= 0x13 else 0
    pal = []
    for i in range(16):
        c = t[0x60 + 2 * i] | t[0x61 + 2 * i] << 8
        pal.append(0 if c == 0 else 0xFF000000 | channel((c >> 10) & 31) << 16 |
                   channel((c >> 5) & 31) << 8 | channel(c & 31))
    frames = []
    for f in range(count):
        px = t[FRAME * (f + 1):FRAME * (f + 2)]
        frame = []
        for b in px:
            frame += [pal[b & 15], pal[b >> 4]]
        frames.append(frame)
    return frames


def read(path):
    img = open(path, 'rb').read()
    out = {'size': len(img), 'sha256': hashlib.sha256(img).hexdigest()}
    if len(img) != 128 * 1024:
        return out
    out['header_ok'] = img[0:2] == b'MC' and checksum_ok(img[0:FRAME])
    out['checksums_ok'] = all(checksum_ok(img[FRAME * i:FRAME * (i + 1)]) for i in range(36))
    states = [img[FRAME * (e + 1)] for e in range(15)]
    out['states'] = states
    out['used'] = [s in (0x51, 0x52, 0x53) for s in states]
    saves = []
    for e in range(15):
        if states[e] != 0x51:
            continue
        f = img[FRAME * (e + 1):FRAME * (e + 2)]
        chain = [e]
        cur = e
        ok = True
        while True:
            nx = int.from_bytes(img[FRAME * (cur + 1) + 8:FRAME * (cur + 1) + 10], 'little')
            if nx == 0xFFFF:
                break
            if nx > 14 or nx in chain:
                ok = False
                break
            chain.append(nx)
            cur = nx
        data = b''.join(img[BLOCK * (c + 1):BLOCK * (c + 2)] for c in chain)
        t = img[BLOCK * (e + 1):BLOCK * (e + 2)]
        raw = t[4:68].split(b'\0')[0] if t[0:2] == b'SC' else b''
        saves.append({
            'entry': e,
            'name': f[0x0A:0x1E].split(b'\0')[0].decode('latin-1'),
            'size': int.from_bytes(f[4:8], 'little'),
            'chain': chain,
            'chain_ok': ok,
            'link_states': [states[c] for c in chain],
            'title': raw.decode('cp932', 'replace'),
            'raw_title_hex': raw.hex(),
            'data_sha256': hashlib.sha256(data).hexdigest(),
            'icons': icons(t),
        })
    out['saves'] = saves
    return out


def checksum_ok(frame):
    x = 0
    for b in frame[:127]:
        x ^= b
    return x == frame[127]


def mcs(path):
    data = open(path, 'rb').read()
    f = data[0:FRAME]
    return {'size': len(data), 'frame_ok': checksum_ok(f), 'state': f[0],
            'name': f[0x0A:0x1E].split(b'\0')[0].decode('latin-1'),
            'declared': int.from_bytes(f[4:8], 'little'),
            'data_sha256': hashlib.sha256(data[FRAME:]).hexdigest()}


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        for i in range(2, len(sys.argv), 2):
            make(sys.argv[i], json.loads(sys.argv[i + 1]))
    elif sys.argv[1] == 'read':
        for path in sys.argv[2:]:
            print(json.dumps(read(path)))
    elif sys.argv[1] == 'mcs':
        print(json.dumps(mcs(sys.argv[2])))

#!/usr/bin/env python3
"""Flag sheet fixtures for the emoji tests, written with zlib and struct only.

make_flag_sheets.py OUT_DIR writes:
  sheet.png      1560 x 1040 RGBA (60 x 40 cells): US solid (10, 20, 30),
                 DE solid (200, 100, 50), GB columns alternating opaque red
                 and fully transparent blue, FR one opaque pixel; every other
                 cell transparent.
  other.png      26 x 26 (1 x 1 cells): only JP opaque.
  size_WxH.png   opaque images of the sizes the load cases try.
  huge.png       a header stating 100000 x 100000 and a tiny data stream.
  broken.png     a PNG signature and nothing else.
"""
import os
import struct
import sys
import zlib


def chunk(kind, data):
    c = kind + data
    return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)


def png(path, w, h, rows, stated=None):
    sw, sh = stated or (w, h)
    ihdr = struct.pack(">IIBBBBB", sw, sh, 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + r for r in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def letter(c):
    return ord(c) - ord("A")


def sheet(path, cw, ch, cells):
    w, h = cw * 26, ch * 26
    buf = bytearray(w * h * 4)
    for code, fill in cells.items():
        r0, c0 = letter(code[0]) * ch, letter(code[1]) * cw
        for y in range(ch):
            for x in range(cw):
                px = fill(x, y)
                if px is None:
                    continue
                o = ((r0 + y) * w + c0 + x) * 4
                buf[o:o + 4] = bytes(px)
    png(path, w, h, [bytes(buf[y * w * 4:(y + 1) * w * 4]) for y in range(h)])


def solid(w, h):
    return [b"\x40\x80\xc0\xff" * w for _ in range(h)]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    sheet(os.path.join(out, "sheet.png"), 60, 40, {
        "US": lambda x, y: (10, 20, 30, 255),
        "DE": lambda x, y: (200, 100, 50, 255),
        "GB": lambda x, y: (255, 0, 0, 255) if x % 2 == 0 else (0, 0, 255, 0),
        "FR": lambda x, y: (1, 2, 3, 1) if (x, y) == (59, 39) else None,
    })
    sheet(os.path.join(out, "other.png"), 1, 1, {"JP": lambda x, y: (255, 255, 255, 255)})
    for w, h in [(25, 25), (260, 250), (27, 26), (26, 26), (4082, 26), (4108, 26), (26, 4108)]:
        png(os.path.join(out, "size_%dx%d.png" % (w, h)), w, h, solid(w, h))
    png(os.path.join(out, "huge.png"), 1, 1, [b"\0\0\0\0"], stated=(100000, 100000))
    with open(os.path.join(out, "broken.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    main()

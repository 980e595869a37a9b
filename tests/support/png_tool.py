#!/usr/bin/env python3
"""PNG files as other encoders write them, made with python's zlib.

  png_tool.py blank <width> <height> <out>
      a black picture of one bit a pixel, its rows unfiltered and deflated
      at zlib's best (what optipng makes of a blank picture: 61 bytes of
      picture data at 640x480)
  png_tool.py tail <in> <bytes> <out>
      the picture in <in> with <bytes> zero bytes after its rows, in one
      zlib stream deflated again at zlib's best
  png_tool.py noise <width> <height> <seed> <out>
      a picture of random RGBA pixels, its rows unfiltered and stored
      (deflated at level 0): a file about as large as its pixels
"""
import random
import struct
import sys
import zlib


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def chunks(data):
    at = 8
    while at + 12 <= len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        yield data[at + 4:at + 8], data[at + 8:at + 8 + length]
        at += 12 + length


# A picture of the rows given (each with its filter byte), deflated at
# zlib's `level`, written to `out`.
def write_png(out, width, height, depth, colour, rows, level):
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    png += chunk(b"IDAT", zlib.compress(rows, level)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


def blank(width, height, out):
    row = b"\x00" * (1 + (width + 7) // 8)
    write_png(out, width, height, 1, 0, row * height, 9)


def tail(source, extra, out):
    with open(source, "rb") as f:
        data = f.read()
    rows = zlib.decompress(b"".join(body for kind, body in chunks(data) if kind == b"IDAT"))
    png, written = data[:8], False
    for kind, body in chunks(data):
        if kind != b"IDAT":
            png += chunk(kind, body)
        elif not written:
            png += chunk(b"IDAT", zlib.compress(rows + b"\x00" * extra, 9))
            written = True
    with open(out, "wb") as f:
        f.write(png)


def noise(width, height, seed, out):
    pixels = random.Random(seed).randbytes(width * height * 4)
    stride = width * 4
    rows = b"".join(b"\x00" + pixels[y * stride:(y + 1) * stride] for y in range(height))
    write_png(out, width, height, 8, 6, rows, 0)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "blank":
        blank(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 5 and sys.argv[1] == "tail":
        tail(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 6 and sys.argv[1] == "noise":
        noise(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

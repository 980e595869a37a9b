#!/usr/bin/env python3
# The GSU RAM after plotting `rows` rows of 256 pixels coloured (x + y) from
# (0, 0) with screen base 0, by the SNES bit-planar tile format: each tile is
# 8 rows of plane pairs (two bytes a row, the leftmost pixel in bit 7), plane
# pair p/2 at 16 bytes per pair, tiles `planes` * 8 bytes long. Tiles are
# numbered down the columns for 128-, 160- and 192-line screens, and in the
# 16 x 16 sprite-style blocks for OBJ mode. Colour 0 is not plotted unless
# `opaque` is 1. Each configuration writes 64 KiB to <out dir>/<index>.bin.
#
# usage: gsu_planar.py <out dir> <planes>:<128|160|192|obj>:<rows>:<fill byte>:<opaque 0|1> ...
import sys


def tile(mode, x, y):
    if mode == 'obj':
        return ((y >> 3) << 4 & 0xF0) | (x >> 3 & 0x0F) | ((x >> 7) & 1) << 8 | ((y >> 7) & 1) << 9
    return (x >> 3) * {'128': 16, '160': 20, '192': 24}[mode] + (y >> 3)


def draw(planes, mode, rows, fill, opaque):
    ram = bytearray([fill]) * 65536
    mask = (1 << planes) - 1
    for y in range(rows):
        for x0 in range(0, 256, 8):
            base = tile(mode, x0, y) * planes * 8 + (y & 7) * 2
            colours = [(x0 + i + y) & mask for i in range(8)]
            plotted = 0
            for i, c in enumerate(colours):
                if c or opaque:
                    plotted |= 0x80 >> i
            for p in range(planes):
                bits = 0
                for i, c in enumerate(colours):
                    if (c >> p) & 1:
                        bits |= 0x80 >> i
                a = base + (p >> 1) * 16 + (p & 1)
                ram[a] = (ram[a] & ~plotted & 0xFF) | (bits & plotted)
    return ram


out_dir = sys.argv[1]
for index, spec in enumerate(sys.argv[2:]):
    planes, mode, rows, fill, opaque = spec.split(':')
    ram = draw(int(planes), mode, int(rows), int(fill, 0), opaque == '1')
    with open('%s/%d.bin' % (out_dir, index), 'wb') as f:
        f.write(ram)

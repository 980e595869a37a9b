#!/usr/bin/env python3
"""A model of the overlay's software renderer: the 5x7 font, the geometry
scaled by height // 224, the backdrop, the panel and the colours of each
system's theme (8 bits a channel), drawn from the overlay's state as the
frame dumps describe it (JSON: texts as byte arrays, floats as bit patterns).

Usage:
  overlay_model.py render <state.json> <width> <height> <stride> <in.raw> <out.raw>
      draws over a raw 0xAARRGGBB buffer (rows stride bytes apart)
  overlay_model.py check-dumps <dir> <RRGGBB>
      every <dir>/*.ppm with its .json beside it, drawn over a frame of one
      colour, compared with the dump (red, green, blue); prints one line per
      dump and "ok" or the first difference
"""
import glob
import json
import os
import struct
import sys

F = struct.Struct("<f")


def f32(x):
    return F.unpack(F.pack(x))[0]


def from_bits(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


# RRGGBB: panel, selection, border, title, text, muted text.
THEMES = {
    "default": (0x1F4172, 0x3B73BD, 0x78C7FF, 0xB4E0FF, 0xFFFFFF, 0xC7E0F9),
    "PS": (0x121725, 0x202C45, 0x283147, 0x2D7CFF, 0xE8EBF5, 0x7D89A2),
    "GBA": (0x17152A, 0x292545, 0x342F52, 0x766CF0, 0xEBEAF4, 0x8582A4),
    "GBC": (0x1A121D, 0x2D1F34, 0x3B2943, 0xB4E0FF, 0xEEEAF0, 0x97899E),
    "GB": (0x141A0F, 0x232C18, 0x2D381F, 0xB4E0FF, 0xE9ECDF, 0x8A9279),
    "GE": (0x111725, 0x1F2C43, 0x25344B, 0x16A1E6, 0xE9ECF5, 0x7E8AA3),
    "NDS": (0x13151A, 0x212A30, 0x343B44, 0x5392EC, 0xEBEFF4, 0x8E97A2),
    "N64": (0x181A1D, 0x2C2E34, 0x34363B, 0x3473DF, 0xECEDF0, 0x898E97),
    "NES": (0x181B1E, 0x2C2F36, 0x33373C, 0xE43127, 0xEBEBED, 0x898E95),
}


def theme(name):
    n = name.upper()
    a, b, c = (n + "\0\0\0")[:3]
    if a == "P" and b == "S":
        return THEMES["PS"]
    if a == "G" and b == "B":
        return THEMES["GBA"] if c == "A" else THEMES["GBC"] if c == "C" else THEMES["GB"]
    if a == "G" and b == "E":
        return THEMES["GE"]
    if (a, b, c) == ("N", "D", "S"):
        return THEMES["NDS"]
    if (a, b, c) == ("N", "6", "4"):
        return THEMES["N64"]
    if (a, b, c) == ("N", "E", "S"):
        return THEMES["NES"]
    return THEMES["default"]


GLYPHS = {
    " ": "00 00 00 00 00 00 00", "!": "04 04 04 04 04 00 04", "#": "0A 1F 0A 0A 1F 0A 00",
    "%": "11 02 04 04 08 10 11", "'": "04 04 02 00 00 00 00", "(": "02 04 08 08 08 04 02",
    ")": "08 04 02 02 02 04 08", "+": "00 04 04 1F 04 04 00", ",": "00 00 00 00 06 06 04",
    "-": "00 00 00 1F 00 00 00", ".": "00 00 00 00 00 06 06", "/": "01 02 02 04 08 08 10",
    "0": "0E 11 13 15 19 11 0E", "1": "04 0C 04 04 04 04 0E", "2": "0E 11 01 02 04 08 1F",
    "3": "1E 01 01 0E 01 01 1E", "4": "02 06 0A 12 1F 02 02", "5": "1F 10 10 1E 01 01 1E",
    "6": "0E 10 10 1E 11 11 0E", "7": "1F 01 02 04 08 08 08", "8": "0E 11 11 0E 11 11 0E",
    "9": "0E 11 11 0F 01 01 0E", ":": "00 04 04 00 04 04 00", "<": "02 04 08 10 08 04 02",
    "=": "00 00 1F 00 1F 00 00", ">": "08 04 02 01 02 04 08", "?": "0E 11 01 02 04 00 04",
    "A": "0E 11 11 1F 11 11 11", "B": "1E 11 11 1E 11 11 1E", "C": "0E 11 10 10 10 11 0E",
    "D": "1E 11 11 11 11 11 1E", "E": "1F 10 10 1E 10 10 1F", "F": "1F 10 10 1E 10 10 10",
    "G": "0E 11 10 17 11 11 0F", "H": "11 11 11 1F 11 11 11", "I": "0E 04 04 04 04 04 0E",
    "J": "07 02 02 02 12 12 0C", "K": "11 12 14 18 14 12 11", "L": "10 10 10 10 10 10 1F",
    "M": "11 1B 15 15 11 11 11", "N": "11 19 15 13 11 11 11", "O": "0E 11 11 11 11 11 0E",
    "P": "1E 11 11 1E 10 10 10", "Q": "0E 11 11 11 15 12 0D", "R": "1E 11 11 1E 14 12 11",
    "S": "0F 10 10 0E 01 01 1E", "T": "1F 04 04 04 04 04 04", "U": "11 11 11 11 11 11 0E",
    "V": "11 11 11 11 11 0A 04", "W": "11 11 11 15 15 15 0A", "X": "11 11 0A 04 0A 11 11",
    "Y": "11 11 0A 04 04 04 04", "Z": "1F 01 02 04 08 10 1F", "[": "0E 08 08 08 08 08 0E",
    "]": "0E 02 02 02 02 02 0E", "_": "00 00 00 00 00 00 1F",
}
FALLBACK = "0E 11 02 04 04 00 04"


def glyph(byte):
    ch = chr(byte)
    if "a" <= ch <= "z":
        ch = ch.upper()
    return [int(x, 16) for x in GLYPHS.get(ch, FALLBACK).split()]


class Canvas:
    def __init__(self, pixels, width, height, stride):
        self.p, self.w, self.h, self.stride = pixels, width, height, stride

    def rect(self, x, y, w, h, rgb, alpha):
        x0, x1 = max(x, 0), min(x + w, self.w)
        y0, y1 = max(y, 0), min(y + h, self.h)
        if x0 >= x1 or y0 >= y1:
            return
        n = x1 - x0
        if alpha >= 255:
            fill = struct.pack("<I", 0xFF000000 | rgb) * n
            for j in range(y0, y1):
                at = j * self.stride + 4 * x0
                self.p[at:at + 4 * n] = fill
            return
        # Per channel a table of (s a + d (255 - a)) / 255 over every d.
        tables = [bytes(((rgb >> shift & 255) * alpha + t * (255 - alpha)) // 255 for t in range(256))
                  for shift in (0, 8, 16)]
        opaque = b"\xff" * n
        for j in range(y0, y1):
            at = j * self.stride + 4 * x0
            seg = self.p[at:at + 4 * n]
            for k in range(3):
                seg[k::4] = seg[k::4].translate(tables[k])
            seg[3::4] = opaque
            self.p[at:at + 4 * n] = seg

    def outline(self, x, y, w, h, t, rgb):
        self.rect(x, y, w, t, rgb, 255)
        self.rect(x, y + h - t, w, t, rgb, 255)
        self.rect(x, y + t, t, h - 2 * t, rgb, 255)
        self.rect(x + w - t, y + t, t, h - 2 * t, rgb, 255)

    def text(self, x, y, s, rgb, text, limit):
        for byte in text:
            if byte >= 128:
                continue
            if x + 5 * s > limit:
                return
            rows = glyph(byte)
            for r in range(7):
                for col in range(5):
                    if rows[r] & (0x10 >> col):
                        self.rect(x + col * s, y + r * s, s, s, rgb, 255)
            x += 6 * s


def width_of(text, s):
    return sum(1 for b in text if b < 128) * 6 * s


def line_bytes(text, width, s):
    """The bytes of text its first line within width takes: all of it when
    it fits, else up to the last blank that fits, else as many characters as
    fit (at least one)."""
    w, blank = 0, 0
    for n, byte in enumerate(text):
        if byte >= 128:
            continue
        if w + 5 * s > width:
            return blank if blank > 0 else max(n, 1)
        if byte == 0x20:
            blank = n
        w += 6 * s
    return len(text)


def hint(c, L, R, s, rgb, text):
    """One line when it fits, else two; the second ends in ".." when two
    lines cannot hold the text."""
    first = line_bytes(text, R - L, s)
    rest = text[first:].lstrip(b" ")
    if not rest:
        c.text(L, c.h - 31 * s, s, rgb, text[:first], R)
        return
    c.text(L, c.h - 36 * s, s, rgb, text[:first], R)
    y = c.h - 27 * s
    second = line_bytes(rest, R - L, s)
    if not rest[second:].lstrip(b" "):
        c.text(L, y, s, rgb, rest[:second], R)
        return
    second = line_bytes(rest, R - L - 12 * s, s)
    c.text(L, y, s, rgb, rest[:second], R)
    c.text(L + width_of(rest[:second], s), y, s, rgb, b"..", R)


def trunc_div(a, b):  # C division toward zero
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def toast(c, st, s, k):
    panel, selection, border, title, text, muted = k
    lines = []
    if st["toast_title"]:
        lines.append((st["toast_title"], True))
    body = st["toast_body"]
    while body and len(lines) < 8:
        if b"\n" in body:
            line, body = body.split(b"\n", 1)
            lines.append((line, False))
        else:
            lines.append((body, False))
            break
    widest = max([width_of(l, s) for l, _ in lines] or [0])
    bw = min(widest + 8 * s, c.w - 2 * s)
    bx, by, bh = trunc_div(c.w - bw, 2), 4 * s, len(lines) * 9 * s + 6 * s
    c.rect(bx, by, bw, bh, panel, int(f32(230.0 * st["opacity"])))
    c.outline(bx, by, bw, bh, 1 if s == 1 else s // 2, title)
    for i, (line, is_title) in enumerate(lines):
        c.text(bx + 4 * s, 8 * s + i * 9 * s, s, title if is_title else text, line, bx + bw - 4 * s)


def render(st, c):
    s = max(c.h // 224, 1)
    k = theme(st["system_name"].decode("latin-1"))
    panel, selection, border, title_c, text_c, muted = k
    if not st["open"]:
        if st["toast_title"] or st["toast_body"]:
            toast(c, st, s, k)
        return
    c.rect(0, 0, c.w, c.h, 0, int(f32(st["dim"] * f32(221.0))))
    W = min(244 * s, c.w - 12 * s)
    X = trunc_div(c.w - W, 2)
    L, R = X + 8 * s, X + W - 8 * s
    c.rect(X, 6 * s, W, c.h - 12 * s, panel, int(f32(238.0 * st["opacity"])))
    c.outline(X, 6 * s, W, c.h - 12 * s, s, title_c)
    title = st["title"]
    c.text(L, 14 * s, s, title_c, title, R)
    second = st["page_title"] if st["page_title"] else st["subtitle"]
    shift = 0
    if second:
        tw = width_of(second, s)
        x = max(L, R - tw)
        y = 14 * s
        if width_of(title, s) + tw + 4 * s > W - 16 * s:
            y, shift = 24 * s, 10 * s
        c.text(x, y, s, muted, second, R)
    c.rect(L, 30 * s + shift, W - 16 * s, s, border, 255)
    rows, selected = st["rows"], st["selected"]
    first_y, pitch = 38 * s + shift, 15 * s
    visible = max(1, trunc_div(c.h - 34 * s - first_y, pitch))
    first = 0 if selected < visible else selected - visible + 1
    shown = b"UP/DOWN MOVE  LEFT/RIGHT SET  ENTER OK"
    for r in range(first, min(len(rows), first + visible)):
        row = rows[r]
        y = first_y + (r - first) * pitch
        on = r == selected
        if on:
            c.rect(X + 4 * s, y - 3 * s, W - 8 * s, pitch, selection, 255)
            if st["in_section"] and not row["item"]:
                shown = b"ENTER OPEN  ESC BACK"
            if st["in_section"] and row["item"] and row["description"]:
                shown = row["description"]
        if not row["item"]:
            c.text(L, y, s, text_c if on else muted, row["label"], R - 12 * s)
            c.text(R - 5 * s, y, s, title_c if on else muted, b">", R)
            continue
        lit = on and row["enabled"]
        vx = R - width_of(row["value"], s)
        c.text(vx, y, s, title_c if lit else muted, row["value"], R)
        c.text(L, y, s, text_c if lit else muted, row["label"], vx - 8 * s)
    c.rect(L, c.h - 38 * s, W - 16 * s, s, border, 255)
    # A status too wide for its line takes the hint's two lines.
    wide = width_of(st["status"], s) > R - L
    if wide:
        hint(c, L, R, s, title_c, st["status"])
    else:
        hint(c, L, R, s, muted, shown)
    if st["status"] and not wide:
        c.text(R - width_of(st["status"], s), c.h - 18 * s, s, title_c, st["status"], R)
    if st["toast_title"] or st["toast_body"]:
        toast(c, st, s, k)


def load_state(path):
    with open(path) as f:
        j = json.load(f)
    st = dict(j)
    for key in ("title", "subtitle", "page_title", "status", "toast_title", "toast_body", "system_name"):
        st[key] = bytes(j[key])
    st["rows"] = [{"item": r["item"], "label": bytes(r["label"]), "value": bytes(r["value"]),
                   "enabled": r["enabled"], "description": bytes(r["description"])} for r in j["rows"]]
    st["dim"] = from_bits(j["dim_bits"])
    st["opacity"] = from_bits(j["opacity_bits"])
    return st


def read_ppm(path):
    """A binary PPM: four header fields, one whitespace byte, then the
    pixels (which may begin with bytes that look like whitespace)."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    assert fields[0] == b"P6" and fields[3] == b"255", path
    w, h = int(fields[1]), int(fields[2])
    return w, h, bytearray(data[at + 1:at + 1 + 3 * w * h])


def check_dumps(folder, colour):
    dumps = sorted(glob.glob(os.path.join(folder, "*.ppm")))
    if not dumps:
        print("no dumps in " + folder)
        return 1
    bad = 0
    for path in dumps:
        w, h, rgb = read_ppm(path)
        st = load_state(path[:-4] + ".json")
        pixels = bytearray(struct.pack("<I", 0xFF000000 | colour) * (w * h))
        render(st, Canvas(pixels, w, h, w * 4))
        model = bytearray(3 * w * h)
        model[0::3], model[1::3], model[2::3] = pixels[2::4], pixels[1::4], pixels[0::4]
        diff = None
        if model != rgb:
            i = next(k for k in range(len(model)) if model[k] != rgb[k]) // 3
            got = tuple(rgb[3 * i:3 * i + 3])
            want = tuple(model[3 * i:3 * i + 3])
            diff = "pixel (%d, %d) is %02x%02x%02x, the model draws %02x%02x%02x" % ((i % w, i // w) + got + want)
        print("%s %s" % (os.path.basename(path), diff or "ok"))
        bad += diff is not None
    return 1 if bad else 0


def main(argv):
    if argv[1] == "render":
        st = load_state(argv[2])
        w, h, stride = int(argv[3]), int(argv[4]), int(argv[5])
        with open(argv[6], "rb") as f:
            pixels = bytearray(f.read())
        render(st, Canvas(pixels, w, h, stride))
        with open(argv[7], "wb") as f:
            f.write(pixels)
        return 0
    if argv[1] == "check-dumps":
        return check_dumps(argv[2], int(argv[3], 16))
    raise SystemExit("unknown command " + argv[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv))

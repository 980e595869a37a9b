#!/usr/bin/env python3
"""A model of the mesh rasteriser in single precision: every operation is
rounded to a 32-bit float with struct, as the C++ computes it, so that a
scene drawn by mesh_render can be checked byte for byte.

Usage:
  mesh_model.py scenes <dir>     write every scene's blob (<name>.bin), the
                                 model's drawing of it (<name>.model.raw, and
                                 its statistics in <name>.model.txt) and
                                 <dir>/scenes.json: {name: [mesh_render options]}
  mesh_model.py draw <blob> <raw> <options...>
                                 draw as mesh_render does with those options,
                                 write the target bytes to <raw> and print
                                 the statistics lines mesh_render prints
"""
import json
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mesh_blob  # noqa: E402

F = struct.Struct("<f")
INF = float("inf")


def f32(x):
    try:
        return F.unpack(F.pack(x))[0]
    except OverflowError:
        return INF if x > 0 else -INF


def add(a, b):
    return f32(a + b)


def sub(a, b):
    return f32(a - b)


def mul(a, b):
    if (a == 0 and math.isinf(b)) or (b == 0 and math.isinf(a)):
        return float("nan")
    return f32(a * b)


def div(a, b):
    if b == 0:
        if a == 0 or a != a:
            return float("nan")
        neg = (a < 0) != (math.copysign(1, b) < 0)
        return -INF if neg else INF
    if math.isinf(a) and math.isinf(b):
        return float("nan")
    return f32(a / b)


def isfinite(x):
    return not (math.isinf(x) or x != x)


def clamp_int(v, lo, hi):
    if v != v:
        v = 0
    if v <= lo:
        return lo
    if v >= hi:
        return hi
    return int(v)


INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1


def to_byte(v):
    return clamp_int(add(mul(v, 255.0), 0.5), 0, 255)


def clamp01(v):
    if v > 0:
        return v if v < 1 else 1.0
    return 0.0


IDENTITY = [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0]


def mat_mul(a, b):
    out = [0.0] * 12
    for r in range(3):
        ar = a[r * 4:r * 4 + 4]
        for c in range(3):
            out[r * 4 + c] = add(add(mul(ar[0], b[c]), mul(ar[1], b[4 + c])), mul(ar[2], b[8 + c]))
        out[r * 4 + 3] = add(add(add(mul(ar[0], b[3]), mul(ar[1], b[7])), mul(ar[2], b[11])), ar[3])
    return out


def transform(m, x, y, z):
    return [add(add(add(mul(m[4 * r], x), mul(m[4 * r + 1], y)), mul(m[4 * r + 2], z)), m[4 * r + 3])
            for r in range(3)]


RADIANS = f32(0.017453292)


def limb_order(mesh):
    n = len(mesh["limbs"])
    placed, order = [False] * n, []
    while len(order) < n:
        moved = False
        for i, limb in enumerate(mesh["limbs"]):
            if not placed[i] and (limb["parent"] == -1 or placed[limb["parent"]]):
                placed[i] = True
                order.append(i)
                moved = True
        if not moved:
            raise ValueError("cycle")
    return order


def place(mesh, opts):
    pose = opts["pose"]
    posed = 0 <= pose < len(mesh["poses"])
    out = [None] * len(mesh["limbs"])
    for i in limb_order(mesh):
        limb = mesh["limbs"][i]
        t = limb["t"]
        if posed:
            first = mesh["poses"][pose]["first"] + 3 * i
            r = mesh["pose_values"][first:first + 3]
        else:
            r = limb["r"]
        local = mat_mul(IDENTITY, [1.0, 0.0, 0.0, t[0], 0.0, 1.0, 0.0, t[1], 0.0, 0.0, 1.0, t[2]])
        az, ay, ax = mul(r[2], RADIANS), mul(r[1], RADIANS), mul(r[0], RADIANS)
        sz, cz = f32(math.sin(az)), f32(math.cos(az))
        sy, cy = f32(math.sin(ay)), f32(math.cos(ay))
        sx, cx = f32(math.sin(ax)), f32(math.cos(ax))
        local = mat_mul(local, [cz, -sz, 0.0, 0.0, sz, cz, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0])
        local = mat_mul(local, [cy, 0.0, sy, 0.0, 0.0, 1.0, 0.0, 0.0, -sy, 0.0, cy, 0.0])
        local = mat_mul(local, [1.0, 0.0, 0.0, 0.0, 0.0, cx, -sx, 0.0, 0.0, sx, cx, 0.0])
        parent = out[limb["parent"]][0] if limb["parent"] >= 0 else opts["model"]
        out[i] = (mat_mul(parent, local), limb["list"], limb["list"] >= 0)
    return out


def project(opts, x, y, z):
    s, cx, cy = opts["proj"]
    if opts["perspective"]:
        return add(cx, div(mul(s, x), z)), sub(cy, div(mul(s, y), z))
    return add(cx, mul(x, s)), sub(cy, mul(y, s))


def address(coord, wrap, mask, size):
    period = (1 << mask) if mask else size
    if wrap == 2:
        return 0 if coord < 0 else (size - 1 if coord >= size else coord)
    if wrap == 1:
        m = coord % (2 * period)
        if m >= period:
            m = 2 * period - 1 - m
    else:
        m = coord % period
    return size - 1 if m >= size else m


def fetch(mesh, tex, s, t):
    col = address(s, tex["ws"], tex["ms"], tex["w"])
    row = address(t, tex["wt"], tex["mt"], tex["h"])
    return mesh["texels"][tex["first"] + row * tex["w"] + col]


def channels(texel):  # R, G, B, A as floats 0..255
    return [float((texel >> 16) & 255), float((texel >> 8) & 255), float(texel & 255), float(texel >> 24)]


def sample(mesh, tex, bilinear, u, v):
    if bilinear:
        fu, fv = sub(u, 0.5), sub(v, 0.5)
        ftx, fty = float(math.floor(fu)), float(math.floor(fv))
        fx, fy = sub(fu, ftx), sub(fv, fty)
        tx, ty = clamp_int(ftx, INT32_MIN, INT32_MAX), clamp_int(fty, INT32_MIN, INT32_MAX)
        t00, t10 = channels(fetch(mesh, tex, tx, ty)), channels(fetch(mesh, tex, tx + 1, ty))
        t01, t11 = channels(fetch(mesh, tex, tx, ty + 1)), channels(fetch(mesh, tex, tx + 1, ty + 1))
        out = []
        for k in range(4):
            top = add(t00[k], mul(sub(t10[k], t00[k]), fx))
            bottom = add(t01[k], mul(sub(t11[k], t01[k]), fx))
            out.append(div(add(top, mul(sub(bottom, top), fy)), 255.0))
        return out
    texel = fetch(mesh, tex, clamp_int(float(math.floor(u)), INT32_MIN, INT32_MAX),
                  clamp_int(float(math.floor(v)), INT32_MIN, INT32_MAX))
    return [div(c, 255.0) for c in channels(texel)]


class Draw:
    def __init__(self, mesh, opts):
        self.mesh, self.o = mesh, opts
        self.rasterised = 0

    def shade(self, m, vtx, flags):
        if not flags & 4:
            return [div(float(c), 255.0) for c in vtx["colour"]]
        nx, ny, nz = (div(float(c), 127.0) for c in vtx["normal"])
        tx = add(add(mul(m[0], nx), mul(m[1], ny)), mul(m[2], nz))
        ty = add(add(mul(m[4], nx), mul(m[5], ny)), mul(m[6], nz))
        tz = add(add(mul(m[8], nx), mul(m[9], ny)), mul(m[10], nz))
        length = f32(math.sqrt(add(add(mul(tx, tx), mul(ty, ty)), mul(tz, tz))))
        d = 0.0
        if length > f32(0.000001):
            l = self.light
            d = div(add(add(mul(tx, l[0]), mul(ty, l[1])), mul(tz, l[2])), length)
            if not d > 0:
                d = 0.0
        b = clamp01(add(mul(d, self.o["diffuse"]), self.o["ambient"]))
        return [b, b, b, div(float(vtx["colour"][3]), 255.0)]

    def to_raster(self, c):
        sx, sy = project(self.o, c[0], c[1], c[2])
        X = mul(sub(sx, float(self.rx0)), float(self.S))
        Y = mul(sub(sy, float(self.ry0)), float(self.S))
        iz = div(1.0, c[2])
        return [X, Y, iz, mul(c[3], iz), mul(c[4], iz)] + [mul(c[5 + k], iz) for k in range(4)]

    def raster(self, mat, a, b, c):
        X, Y = 0, 1
        det = sub(mul(sub(b[X], a[X]), sub(c[Y], a[Y])), mul(sub(b[Y], a[Y]), sub(c[X], a[X])))
        if det == 0 or not isfinite(det):
            return
        flags = mat["flags"]
        negative = det < 0
        if self.o["flip"]:
            negative = not negative
        if flags & 0x200:
            if not negative or flags & 0x400:
                return
        elif flags & 0x400 and negative:
            return
        far = 1 << 40
        j0 = max(clamp_int(math.floor(min(a[X], b[X], c[X])), -far, far), 0)
        j1 = min(clamp_int(math.ceil(max(a[X], b[X], c[X])), -far, far), self.W - 1)
        i0 = max(clamp_int(math.floor(min(a[Y], b[Y], c[Y])), -far, far), 0)
        i1 = min(clamp_int(math.ceil(max(a[Y], b[Y], c[Y])), -far, far), self.H - 1)
        if j0 > j1 or i0 > i1:
            return
        self.rasterised += 1
        v0, v1, v2 = (a, c, b) if det < 0 else (a, b, c)
        e = div(1.0, abs(det))
        tex = self.mesh["textures"][mat["texture"]] if flags & 1 and mat["texture"] >= 0 else None
        blending = flags & (0x80 | 0x4000)
        ca = [div(float(x), 255.0) for x in mat["a"]]
        cb = [div(float(x), 255.0) for x in mat["b"]]
        for i in range(i0, i1 + 1):
            y = add(float(i), 0.5)
            for j in range(j0, j1 + 1):
                x = add(float(j), 0.5)
                w0 = sub(mul(sub(y, v1[Y]), sub(v2[X], v1[X])), mul(sub(x, v1[X]), sub(v2[Y], v1[Y])))
                w1 = sub(mul(sub(v0[X], v2[X]), sub(y, v2[Y])), mul(sub(v0[Y], v2[Y]), sub(x, v2[X])))
                w2 = sub(mul(sub(v1[X], v0[X]), sub(y, v0[Y])), mul(sub(v1[Y], v0[Y]), sub(x, v0[X])))
                if not (w0 >= 0 and w1 >= 0 and w2 >= 0):
                    continue
                b0, b1, b2 = mul(w0, e), mul(w1, e), mul(w2, e)
                interp = lambda k: add(add(mul(b0, v0[k]), mul(b1, v1[k])), mul(b2, v2[k]))
                I = interp(2)
                if not I > 0:
                    continue
                z = div(1.0, I)
                idx = i * self.W + j
                if not flags & 0x2000 and z > self.depth[idx]:
                    continue
                col = [1.0, 1.0, 1.0, 1.0]
                if tex is not None:
                    col = sample(self.mesh, tex, flags & 0x800, mul(interp(3), z), mul(interp(4), z))
                if flags & 2:
                    col = [mul(col[k], mul(interp(5 + k), z)) for k in range(4)]
                if flags & 0x8000:
                    for k in range(3):
                        col[k] = add(cb[k], mul(sub(ca[k], cb[k]), col[k]))
                else:
                    if flags & 8:
                        for k in range(3):
                            col[k] = mul(col[k], ca[k])
                    if flags & 0x20:
                        for k in range(3):
                            col[k] = mul(col[k], cb[k])
                if flags & 0x10:
                    col[3] = mul(col[3], ca[3])
                if flags & 0x40:
                    col[3] = mul(col[3], cb[3])
                for k in range(3):
                    col[k] = clamp01(mul(col[k], self.o["tint"][k]))
                A = mul(col[3], self.tint_alpha)
                if A != A:
                    A = 0.0
                alpha_test = flags & 0x100
                if A < 0:
                    if alpha_test or not blending:
                        continue
                    A = 0.0
                elif A > 1:
                    A = 1.0
                elif (A < 0.5) if alpha_test else (not blending and A <= 0):
                    continue
                stored = self.colour[idx]
                if blending and self.covered[idx]:
                    out = 0xFF000000
                    for k in range(3):
                        shift = 16 - 8 * k
                        dst = div(float((stored >> shift) & 255), 255.0)
                        if flags & 0x4000:
                            v = add(dst, mul(col[k], A))
                            byte = 0 if v < 0 else 255 if v > 1 else to_byte(v)
                        else:
                            byte = to_byte(add(mul(sub(col[k], dst), A), dst))
                        out |= byte << shift
                    self.colour[idx] = out
                elif blending:
                    alpha = to_byte(A)
                    if alpha > 0:
                        self.colour[idx] = alpha << 24 | to_byte(col[0]) << 16 | to_byte(col[1]) << 8 | to_byte(col[2])
                        self.covered[idx] = 1
                else:
                    self.colour[idx] = 0xFF000000 | to_byte(col[0]) << 16 | to_byte(col[1]) << 8 | to_byte(col[2])
                    self.covered[idx] = 1
                if not flags & 0x1000:
                    self.depth[idx] = z

    def draw_list(self, m, index):
        mesh = self.mesh
        lst = mesh["lists"][index]
        near = self.near
        for n in range(lst["count"]):
            tri = mesh["triangles"][lst["first"] + n]
            mat = mesh["materials"][tri["material"]]
            verts = []
            for vtx in tri["vertices"]:
                p = transform(m, vtx["x"], vtx["y"], vtx["z"])
                verts.append(p + [vtx["u"], vtx["v"]] + self.shade(m, vtx, mat["flags"]))
            out = []
            for k in range(3):
                P, Q = verts[k], verts[(k + 1) % 3]
                p_in, q_in = P[2] >= near, Q[2] >= near
                if p_in:
                    out.append(P)
                if p_in != q_in:
                    f = div(sub(near, P[2]), sub(Q[2], P[2]))
                    out.append([add(P[i], mul(sub(Q[i], P[i]), f)) for i in range(9)])
            if len(out) < 3:
                continue
            r = [self.to_raster(c) for c in out]
            self.raster(mat, r[0], r[1], r[2])
            if len(out) == 4:
                self.raster(mat, r[0], r[2], r[3])

    def widen(self, m, index, box):
        lst = self.mesh["lists"][index]
        for n in range(lst["count"]):
            for vtx in self.mesh["triangles"][lst["first"] + n]["vertices"]:
                p = transform(m, vtx["x"], vtx["y"], vtx["z"])
                z = p[2] if p[2] > self.near else self.near
                sx, sy = project(self.o, p[0], p[1], z)
                if not isfinite(sx) or not isfinite(sy):
                    continue
                box[0], box[1] = min(box[0], sx), min(box[1], sy)
                box[2], box[3] = max(box[2], sx), max(box[3], sy)
                box[4] = True

    def run(self, pixels):
        """pixels: bytearray of the target (rows stride apart); returns stats."""
        o, mesh = self.o, self.mesh
        stats = {"limbs": 0, "submitted": 0, "rasterised": 0, "pixels": 0,
                 "min": [INT32_MAX, INT32_MAX], "max": [INT32_MIN, INT32_MIN], "written": 0}
        width, height, stride = o["width"], o["height"], o["stride"]
        if width <= 0 or height <= 0 or stride < width * 4:
            return stats
        placed = place(mesh, o)
        l = list(o["light"])
        length = f32(math.sqrt(add(add(mul(l[0], l[0]), mul(l[1], l[1])), mul(l[2], l[2]))))
        if length > f32(0.000001):
            l = [div(c, length) for c in l]
        self.light = l
        self.near = o["near"] if o["near"] > f32(0.001) else f32(0.001)
        vx, vy, vw, vh = o["viewport"]
        if vw > 0 and vh > 0:
            x0, y0, x1, y1 = max(vx, 0), max(vy, 0), min(width, vx + vw), min(height, vy + vh)
        else:
            x0, y0, x1, y1 = 0, 0, width, height
        if x0 >= x1 or y0 >= y1:
            return stats
        atts = [a for a in o["attach"][:8] if 0 <= a[0] < len(mesh["lists"])]
        box = [INF, INF, -INF, -INF, False]
        submitted = 0
        for m, dl, visible in placed:
            if visible:
                submitted += mesh["lists"][dl]["count"]
                self.widen(m, dl, box)
        for dl, alpha, m in atts:
            submitted += mesh["lists"][dl]["count"]
            self.widen(m, dl, box)
        stats["submitted"] = submitted
        if submitted == 0 or not box[4]:
            return stats
        self.rx0 = max(clamp_int(math.floor(box[0]) - 1, INT32_MIN, INT32_MAX), x0)
        self.ry0 = max(clamp_int(math.floor(box[1]) - 1, INT32_MIN, INT32_MAX), y0)
        rx1 = min(clamp_int(math.ceil(box[2]) + 2, INT32_MIN, INT32_MAX), x1)
        ry1 = min(clamp_int(math.ceil(box[3]) + 2, INT32_MIN, INT32_MAX), y1)
        S = min(max(o["samples"], 1), 4)
        self.S = S
        if self.rx0 >= rx1 or self.ry0 >= ry1:
            return stats
        self.W, self.H = (rx1 - self.rx0) * S, (ry1 - self.ry0) * S
        n = self.W * self.H
        self.depth, self.colour, self.covered = [INF] * n, [0] * n, [0] * n
        self.tint_alpha = o["tint"][3]
        for m, dl, visible in placed:
            if visible:
                stats["limbs"] += 1
                self.draw_list(m, dl)
        for dl, alpha, m in atts:
            self.tint_alpha = mul(o["tint"][3], alpha)
            self.draw_list(m, dl)
        stats["rasterised"] = self.rasterised
        written = 0
        samples = float(S * S)
        for py in range(self.ry0, ry1):
            for px in range(self.rx0, rx1):
                sa = sr = sg = sb = 0.0
                anyc = False
                first = (py - self.ry0) * S * self.W + (px - self.rx0) * S
                for sy in range(S):
                    for sx in range(S):
                        idx = first + sy * self.W + sx
                        if not self.covered[idx]:
                            continue
                        c = self.colour[idx]
                        a = div(float(c >> 24), 255.0)
                        sa = add(sa, a)
                        sr = add(sr, mul(div(float((c >> 16) & 255), 255.0), a))
                        sg = add(sg, mul(div(float((c >> 8) & 255), 255.0), a))
                        sb = add(sb, mul(div(float(c & 255), 255.0), a))
                        anyc = True
                if not anyc or not sa > 0:
                    continue
                avg = [div(sr, sa), div(sg, sa), div(sb, sa)]
                cover = div(sa, samples)
                at = py * stride + px * 4
                old = pixels[at:at + 4]
                if any(old) or not o["cutout"]:
                    for k in range(3):
                        ov = div(float(old[2 - k]), 255.0)
                        pixels[at + 2 - k] = to_byte(add(mul(sub(avg[k], ov), cover), ov))
                else:
                    if cover < 0.5:
                        continue
                    for k in range(3):
                        pixels[at + 2 - k] = to_byte(avg[k])
                pixels[at + 3] = 255
                written += 1
                stats["min"] = [min(stats["min"][0], px), min(stats["min"][1], py)]
                stats["max"] = [max(stats["max"][0], px), max(stats["max"][1], py)]
        stats["pixels"] = stats["written"] = written
        return stats


def parse_options(args):
    o = {"width": 64, "height": 64, "stride": None, "background": 0, "viewport": [0, 0, 0, 0], "samples": 1,
         "pose": -1, "pose_name": None, "model": IDENTITY[:], "perspective": False, "proj": [1.0, 0.0, 0.0],
         "near": 1.0, "light": [0.0, 0.0, -1.0], "ambient": 1.0, "diffuse": 0.0, "tint": [1.0] * 4,
         "cutout": False, "flip": False, "attach": []}
    floats = lambda text: [f32(float(x)) for x in text.split(",")]
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--cutout":
            o["cutout"] = True
        elif a == "--flip":
            o["flip"] = True
        else:
            v = args[i + 1]
            i += 1
            if a == "--size":
                o["width"], o["height"] = (int(x) for x in v.split("x"))
            elif a == "--stride":
                o["stride"] = int(v)
            elif a == "--background":
                o["background"] = int(v, 16)
            elif a == "--viewport":
                o["viewport"] = [int(x) for x in v.split(",")]
            elif a == "--samples":
                o["samples"] = int(v)
            elif a == "--pose":
                o["pose"] = int(v)
            elif a == "--pose-name":
                o["pose_name"] = v
            elif a == "--model":
                o["model"] = floats(v)
            elif a in ("--ortho", "--perspective"):
                o["proj"] = floats(v)
                o["perspective"] = a == "--perspective"
            elif a in ("--near", "--ambient", "--diffuse"):
                o[a[2:]] = floats(v)[0]
            elif a == "--light":
                o["light"] = floats(v)
            elif a == "--tint":
                o["tint"] = floats(v)
            elif a == "--attach":
                f = floats(v)
                o["attach"].append((int(f[0]), f[1], f[2:14]))
            else:
                raise SystemExit("unknown option " + a)
        i += 1
    if o["stride"] is None:
        o["stride"] = o["width"] * 4
    return o


def draw(blob_path, raw_path, args):
    """Draws as mesh_render does; writes the target and returns the
    statistics lines mesh_render prints."""
    with open(blob_path, "rb") as f:
        mesh = mesh_blob.parse(f.read())
    o = parse_options(args)
    if o["pose_name"] is not None:
        names = [p["name"] for p in mesh["poses"]]
        o["pose"] = names.index(o["pose_name"]) if o["pose_name"] in names else -1
    width, height, stride = o["width"], o["height"], o["stride"]
    size = stride * (height - 1) + max(stride, width * 4)
    pixels = bytearray(size)
    for y in range(height):
        for x in range(width):
            at = y * stride + x * 4
            if at + 4 <= size:
                pixels[at:at + 4] = struct.pack("<I", o["background"])
    stats = Draw(mesh, o).run(pixels)
    with open(raw_path, "wb") as f:
        f.write(bytes(pixels[:min(stride * height, size)]))
    return ("written %d\n" % stats["written"] +
            "limbs %d submitted %d rasterised %d pixels %d\n" % (stats["limbs"], stats["submitted"],
                                                                 stats["rasterised"], stats["pixels"]) +
            "min %d %d max %d %d\n" % (stats["min"][0], stats["min"][1], stats["max"][0], stats["max"][1]))


# ---------------------------------------------------------------- scenes

V = mesh_blob.vertex


def quad(material, x0, y0, x1, y1, z=4.0, colour=(255, 255, 255, 255), uv=None, normal=(0, 0, -127)):
    """Two triangles over an axis-aligned rectangle, counter-clockwise on
    screen (y up in the model, down on the screen)."""
    u0, v0, u1, v1 = uv or (0.0, 0.0, 0.0, 0.0)
    a = V(x0, y0, z, u0, v1, normal, colour)
    b = V(x1, y0, z, u1, v1, normal, colour)
    c = V(x1, y1, z, u1, v0, normal, colour)
    d = V(x0, y1, z, u0, v0, normal, colour)
    return [{"material": material, "vertices": [a, b, c]}, {"material": material, "vertices": [a, c, d]}]


def one_list(triangles, **kw):
    return mesh_blob.make_blob(triangles=triangles, lists=[{"name": b"body", "first": 0, "count": len(triangles)}],
                               **kw)


def checker(w, h):
    return [0xFF000000 | ((x * 37 + y * 11) & 255) << 16 | ((x * 90) & 255) << 8 | ((y * 70 + 13) & 255)
            for y in range(h) for x in range(w)]


def scenes():
    """name -> (blob, options). Coordinates are binary fractions, so that the
    interesting values land exactly on sample centres and edges."""
    out = {}
    ortho = ["--size", "16x16", "--ortho", "1,0,16"]
    white = {"flags": 0, "texture": -1}
    # Two triangles sharing the diagonal of a square, different colours.
    shared = [{"material": 0, "vertices": [V(2, 2, 4, colour=(255, 0, 0, 255)), V(10, 2, 4, colour=(255, 0, 0, 255)),
                                           V(10, 10, 4, colour=(255, 0, 0, 255))]},
              {"material": 0, "vertices": [V(2, 2, 4, colour=(0, 0, 255, 255)), V(10, 10, 4, colour=(0, 0, 255, 255)),
                                           V(2, 10, 4, colour=(0, 0, 255, 255))]}]
    out["shared_edge"] = (one_list(shared, materials=[{"flags": 2, "texture": -1}]), ortho)
    out["shared_edge_s4"] = (out["shared_edge"][0], ortho + ["--samples", "4"])
    # Perspective with the near plane cutting one vertex, then two.
    persp = ["--size", "24x24", "--perspective", "8,12,12", "--near", "2"]
    tri1 = [{"material": 0, "vertices": [V(-4, -4, 4, colour=(255, 128, 0, 255)), V(4, -4, 4, colour=(0, 255, 0, 255)),
                                         V(0, 4, 1, colour=(0, 0, 255, 255))]}]
    tri2 = [{"material": 0, "vertices": [V(-4, -4, 1, colour=(255, 128, 0, 255)), V(4, -4, 1, colour=(0, 255, 0, 255)),
                                         V(0, 4, 4, colour=(0, 0, 255, 255))]}]
    out["near_split_one"] = (one_list(tri1, materials=[{"flags": 2, "texture": -1}]), persp)
    out["near_split_two"] = (one_list(tri2, materials=[{"flags": 2, "texture": -1}]), persp)
    behind = [{"material": 0, "vertices": [V(-4, -4, 1), V(4, -4, 1), V(0, 4, 1.5)]}]
    out["behind_near"] = (one_list(behind), persp)
    # Culling: a counter-clockwise and a clockwise triangle under each flag.
    ccw = [V(1, 1, 4), V(7, 1, 4), V(1, 7, 4)]
    cw = [V(9, 9, 4), V(9, 15, 4), V(15, 9, 4)]
    for flags in (0x200, 0x400, 0x600):
        mats = [{"flags": flags | 8, "texture": -1, "a": (200, 100, 50, 255)}]
        blob = one_list([{"material": 0, "vertices": ccw}, {"material": 0, "vertices": cw}], materials=mats)
        out["cull_%x" % flags] = (blob, ortho)
        out["cull_%x_flip" % flags] = (blob, ortho + ["--flip"])
    # Textures: point and bilinear, each wrap mode, with and without a mask.
    tex_quad = quad(0, 1, 1, 13, 13, uv=(-5.0, -3.0, 11.0, 13.0))
    for wrap in (0, 1, 2):
        for mask in (0, 2):
            for bilinear in (0, 0x800):
                blob = one_list(tex_quad, textures=[{"w": 6, "h": 5, "ws": wrap, "wt": wrap, "ms": mask, "mt": mask}],
                                texels=checker(6, 5), materials=[{"flags": 1 | bilinear, "texture": 0}])
                out["texture_w%d_m%d_%s" % (wrap, mask, "bilinear" if bilinear else "point")] = (blob, ortho)
    # The mask-3 case of a 6-texel-wide texture: texel 5 for columns 5, 6, 7.
    out["texture_mask3_width6"] = (
        one_list(quad(0, 0, 0, 16, 1, uv=(0.0, 0.0, 16.0, 1.0)), textures=[{"w": 6, "h": 1, "ms": 3}],
                 texels=checker(6, 1), materials=[{"flags": 1, "texture": 0}]), ortho)
    # Lit: ambient and diffuse over normals turned by a limb's matrix.
    def lit_quads(alpha):
        out = []
        for k, normal in enumerate(((0, 0, -127), (90, 0, -90), (127, 0, 0), (0, -127, 0))):
            out += quad(0, 1 + 3.5 * k, 2, 3.5 + 3.5 * k, 14, normal=normal, colour=(255, 255, 255, alpha))
        return out
    out["lit_default"] = (one_list(lit_quads(255), materials=[{"flags": 4 | 2, "texture": -1}]), ortho)
    out["lit_diffuse"] = (one_list(lit_quads(128), materials=[{"flags": 4 | 2 | 0x80, "texture": -1}]),
                          ortho + ["--ambient", "0.25", "--diffuse", "0.75", "--light", "1,0,-1",
                                   "--background", "ff204060"])
    out["lit_without_vertex_colour"] = (one_list(lit_quads(255), materials=[{"flags": 4, "texture": -1}]),
                                        ortho + ["--ambient", "0.25", "--diffuse", "0.75"])
    # Material colours: A and B, their alphas, and the mix of 0x8000.
    colour_tris = []
    for k in range(6):
        colour_tris += quad(k, 1 + 2 * k, 1, 3 + 2 * k, 15, colour=(160, 64, 32, 192))
    mats = [{"flags": f, "texture": -1, "a": (128, 255, 64, 128), "b": (32, 96, 255, 64)}
            for f in (2 | 8, 2 | 0x20, 2 | 8 | 0x20 | 0x10, 2 | 0x8000 | 8 | 0x20, 0x8000 | 0x40 | 0x80,
                      2 | 0x10 | 0x40 | 0x80)]
    out["material_colours"] = (one_list(colour_tris, materials=mats), ortho + ["--background", "ff102030"])
    # Blend and additive over an opaque square, and over nothing.
    layers = quad(0, 2, 2, 12, 12, z=8.0, colour=(40, 80, 200, 255))
    layers += quad(1, 6, 0, 14, 8, z=4.0, colour=(255, 128, 0, 96))
    layers += quad(2, 0, 6, 8, 14, z=4.0, colour=(128, 255, 64, 160))
    mats = [{"flags": 2, "texture": -1}, {"flags": 2 | 0x80, "texture": -1}, {"flags": 2 | 0x4000, "texture": -1}]
    out["blend_additive"] = (one_list(layers, materials=mats), ortho + ["--samples", "2"])
    out["blend_additive_tint"] = (one_list(layers, materials=mats),
                                  ortho + ["--tint", "0.5,1.5,1,0.75", "--background", "ff808080"])
    # No depth write or test, alpha test.
    depth = quad(0, 2, 2, 10, 10, z=4.0, colour=(255, 0, 0, 255))
    depth += quad(1, 4, 4, 14, 14, z=8.0, colour=(0, 255, 0, 100))
    depth += quad(2, 0, 6, 16, 9, z=6.0, colour=(0, 0, 255, 200))
    mats = [{"flags": 2 | 0x1000, "texture": -1}, {"flags": 2 | 0x2000 | 0x100, "texture": -1},
            {"flags": 2 | 0x100 | 0x80, "texture": -1}]
    out["depth_flags"] = (one_list(depth, materials=mats), ortho)
    # Cutout on an empty target, 4 x 4 samples: the first rectangle's left
    # edge at x 2.5 covers column 2 by half; its top at y 1.25 (screen) makes
    # the corner pixel (2, 1) 6 of 16 (37.5 %). The second's edge at 2.75
    # covers column 2 by a quarter.
    cut = quad(0, 2.5, 10, 8, 14.75, colour=(255, 255, 0, 255)) + quad(0, 2.75, 1, 8, 5, colour=(0, 255, 255, 255))
    cut_blob = one_list(cut, materials=[{"flags": 2, "texture": -1}])
    out["cutout"] = (cut_blob, ortho + ["--samples", "4", "--cutout"])
    out["cutout_over_background"] = (cut_blob, ortho + ["--samples", "4", "--cutout", "--background", "ff000001"])
    out["cutout_off"] = (cut_blob, ortho + ["--samples", "4"])
    # Samples 0, 1, 4 and 9 over one slanted triangle.
    slant = [{"material": 0, "vertices": [V(1.25, 1.5, 4, colour=(255, 255, 255, 255)),
                                          V(14.5, 4.75, 4, colour=(0, 0, 0, 255)),
                                          V(5.5, 14.25, 4, colour=(255, 0, 128, 255))]}]
    for s in (0, 1, 4, 9):
        out["samples_%d" % s] = (one_list(slant, materials=[{"flags": 2, "texture": -1}]),
                                 ortho + ["--samples", str(s)])
    # A wide, short target: at 2 and 4 samples the draw works in bands of
    # rows, and these slanted triangles (textured, lit and coloured, one
    # sharing an edge, one blending, one on a texture of no power-of-two
    # size) cross from band to band.
    def lv(x, y, z, u, v, colour):
        return V(x, y, z, u, v, (45, -30, -110), colour)
    wide = [{"material": 0, "vertices": [lv(4, 0.5, 4, 0.0, 0.0, (255, 255, 255, 255)),
                                         lv(60.25, 3.75, 5, 37.5, 3.0, (255, 200, 100, 255)),
                                         lv(20.5, 9.5, 6, 8.25, 12.5, (100, 255, 255, 255))]},
            {"material": 0, "vertices": [lv(60.25, 3.75, 5, 37.5, 3.0, (255, 200, 100, 255)),
                                         lv(20.5, 9.5, 6, 8.25, 12.5, (100, 255, 255, 255)),
                                         lv(90.5, 8.25, 4.5, -20.0, 9.75, (255, 255, 255, 255))]},
            {"material": 1, "vertices": [V(30, 1, 3, colour=(255, 0, 128, 128)), V(90, 2.25, 3, colour=(0, 255, 0, 64)),
                                         V(50, 9.75, 3, colour=(0, 0, 255, 200))]},
            {"material": 2, "vertices": [V(300, 0.25, 4.5, -3.0, -2.0, colour=(255, 128, 64, 255)),
                                         V(355.5, 5, 4, 40.5, 1.0, colour=(64, 255, 128, 255)),
                                         V(320, 9.75, 5, 7.0, 20.25, colour=(128, 64, 255, 255))]}]
    wide_blob = one_list(wide, textures=[{"w": 8, "h": 8, "ws": 0, "wt": 1},
                                         {"w": 6, "h": 5, "ws": 1, "wt": 0, "first": 64}],
                         texels=checker(8, 8) + checker(6, 5),
                         materials=[{"flags": 1 | 2 | 4 | 0x800, "texture": 0}, {"flags": 2 | 0x80, "texture": -1},
                                    {"flags": 1 | 2 | 0x800, "texture": 1}])
    for s in (2, 4):
        out["bands_%d" % s] = (wide_blob, ["--size", "360x10", "--ortho", "1,0,10", "--samples", str(s),
                                           "--ambient", "0.25", "--diffuse", "0.75", "--light", "1,-1,-2"])
    # Limbs, a pose, a viewport and attachments.
    limbs = [{"parent": -1, "list": 0, "t": (4, 4, 0), "r": (0, 0, 0)},
             {"parent": 0, "list": 1, "t": (6, 0, 0), "r": (0, 0, 0)},
             {"parent": 1, "list": -1, "t": (0, 6, 0), "r": (0, 0, 0)}]
    parts = quad(0, -2, -2, 2, 2, colour=(255, 0, 0, 255)) + quad(0, -1, -1, 1, 3, colour=(0, 255, 0, 255))
    rig = mesh_blob.make_blob(triangles=parts, lists=[{"name": b"torso", "first": 0, "count": 2},
                                                      {"name": b"arm", "first": 2, "count": 2}],
                              materials=[{"flags": 2, "texture": -1}], limbs=limbs,
                              poses=[{"name": b"wave", "first": 0}],
                              pose_values=[0.0, 0.0, 0.0, 0.0, 0.0, 90.0, 0.0, 0.0, 0.0])
    out["rig"] = (rig, ortho + ["--pose-name", "wave", "--viewport", "3,0,12,14",
                                "--attach", "1,0.5,1,0,0,12,0,1,0,12,0,0,1,0",
                                "--attach", "7,1,1,0,0,0,0,1,0,0,0,0,1,0"])
    out["rig_stride"] = (rig, ortho + ["--stride", "72", "--background", "ff010203"])
    return out


def write_scenes(folder):
    """Every scene's blob, its options in scenes.json and what the model
    draws: <name>.model.raw and <name>.model.txt (the statistics lines)."""
    listing = {}
    for name, (blob, options) in scenes().items():
        path = os.path.join(folder, name + ".bin")
        with open(path, "wb") as f:
            f.write(blob)
        listing[name] = options
        stats = draw(path, os.path.join(folder, name + ".model.raw"), options)
        with open(os.path.join(folder, name + ".model.txt"), "w") as f:
            f.write(stats)
    with open(os.path.join(folder, "scenes.json"), "w") as f:
        json.dump(listing, f)


if __name__ == "__main__":
    if sys.argv[1] == "scenes":
        write_scenes(sys.argv[2])
    elif sys.argv[1] == "draw":
        sys.stdout.write(draw(sys.argv[2], sys.argv[3], sys.argv[4:]))
    else:
        raise SystemExit("unknown command " + sys.argv[1])

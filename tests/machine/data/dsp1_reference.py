#!/usr/bin/env python3
# The DSP-1's commands as plain floating-point equations, for random inputs
# from a fixed seed. Angles are 16-bit ($10000 a turn), sines and cosines and
# fractions scaled by 32768; the commands:
#   $00 a*b/32768; $20 the same; $04 r*sin, r*cos; $08 2*(x2+y2+z2) as 32 bits
#   (exact); $0C rotation; $10 the reciprocal of m*2^e as mantissa, exponent;
#   $18 (x2+y2+z2-r2)/32768 (floored, exact); $28 sqrt(x2+y2+z2);
#   $02 projection set-up: the view normal N, the ground point under the
#   eye, Vva = -Les*cos(Azs)/sin(Azs), the screen centre;
#   $06 perspective projection of a point: H = Les*lateral/P, V likewise,
#   M = 256*Les/P, with P = Les - (d.N) the depth;
#   $0A raster line Vs: a = 256*Cz/w, b = a*32768/cos(Azs), w the line's depth.
# Prints a JSON list of cases: {"cmd", "in", "out"} and, for $06 and $0A,
# "param" (the $02 inputs that set up the projection).
import json
import math
import random

rnd = random.Random(0xD5B1)
S = 32768.0


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def sin16(a):
    return S * math.sin(s16(a) * math.pi / 32768.0)


def cos16(a):
    return S * math.cos(s16(a) * math.pi / 32768.0)


def projection(p):
    fx, fy, fz, lfe, les, aas, azs = [s16(v) for v in p]
    sa, ca, sz, cz = sin16(aas), cos16(aas), sin16(azs), cos16(azs)
    nx, ny, nz = sz * -sa / S, ca * sz / S, cz
    cx, cy, czc = fx + nx * lfe / S, fy + ny * lfe / S, fz + nz * lfe / S
    g = (cx - nx * les / S, cy - ny * les / S, czc - nz * les / S)
    t = czc * sz / cz
    vva = -les * cz / sz if sz else (-math.inf if les * cz > 0 else math.inf)
    vva = max(-32767.0, min(32767.0, vva))
    out = [0.0, vva, cx + t * sa / S, cy - ca * t / S]
    return dict(sa=sa, ca=ca, sz=sz, cz=cz, n=(nx, ny, nz), g=g, les=les, czc=czc), out


def project(pr, x, y, z):
    d = (x - pr['g'][0], y - pr['g'][1], z - pr['g'][2])
    n = pr['n']
    p = pr['les'] - (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / S
    sa, ca, sz, cz = pr['sa'], pr['ca'], pr['sz'], pr['cz']
    h = pr['les'] * (d[0] * ca + d[1] * sa) / (S * p)
    v = pr['les'] * (d[0] * -sa * cz / S + d[1] * ca * cz / S - d[2] * sz) / (S * S) * S / p
    return [h, v, 256.0 * pr['les'] / p], p


def raster(pr, vs):
    w = (pr['sz'] * vs + pr['cz'] * pr['les']) / S
    a = 256.0 * pr['czc'] / w
    b = a * S / pr['cz']
    return [a * pr['ca'] / S, b * -pr['sa'] / S, a * pr['sa'] / S, b * pr['ca'] / S]


def word(v):
    return v & 0xFFFF


cases = []
for _ in range(200):
    a, b = rnd.randint(-32768, 32767), rnd.randint(-32768, 32767)
    cases.append({"cmd": 0x00, "in": [word(a), word(b)], "out": [a * b / S]})
    cases.append({"cmd": 0x20, "in": [word(a), word(b)], "out": [a * b / S]})
    ang, r = rnd.randint(0, 0xFFFF), rnd.randint(-32768, 32767)
    cases.append({"cmd": 0x04, "in": [ang, word(r)], "out": [r * sin16(ang) / S, r * cos16(ang) / S]})
    x, y, z = [rnd.randint(-32768, 32767) for _ in range(3)]
    rad = (x * x + y * y + z * z) * 2 & 0xFFFFFFFF
    cases.append({"cmd": 0x08, "in": [word(x), word(y), word(z)], "out": [rad & 0xFFFF, rad >> 16]})
    ang = rnd.randint(0, 0xFFFF)
    x, y = rnd.randint(-16384, 16383), rnd.randint(-16384, 16383)
    cases.append({"cmd": 0x0C, "in": [ang, word(x), word(y)],
                  "out": [(x * cos16(ang) + sin16(ang) * y) / S, (cos16(ang) * y - sin16(ang) * x) / S]})
    m = rnd.choice([1, -1]) * rnd.randint(0x0400, 0x7FFF)
    e = rnd.randint(-8, 8)
    cases.append({"cmd": 0x10, "in": [word(m), word(e)], "out": [S * S / (m * 2.0 ** e)]})
    x, y, z, r = [rnd.randint(-12000, 12000) for _ in range(4)]
    cases.append({"cmd": 0x18, "in": [word(x), word(y), word(z), word(r)],
                  "out": [word((x * x + y * y + z * z - r * r) >> 15)]})
    x, y, z = [rnd.randint(-18000, 18000) for _ in range(3)]
    cases.append({"cmd": 0x28, "in": [word(x), word(y), word(z)], "out": [math.sqrt(x * x + y * y + z * z)]})

for _ in range(60):
    while True:
        param = [word(rnd.randint(-2000, 2000)), word(rnd.randint(-2000, 2000)), word(rnd.randint(0, 1500)),
                 word(rnd.randint(0, 2000)), word(rnd.randint(300, 4000)), rnd.randint(0, 0xFFFF),
                 word(rnd.choice([1, -1]) * rnd.randint(0x0800, 0x3000))]
        pr, out = projection(param)
        if abs(out[1]) < 32000:
            break
    cases.append({"cmd": 0x02, "in": param, "out": out})
    for _ in range(5):
        while True:
            pt = [pr['g'][i] + rnd.randint(-600, 600) for i in range(3)]
            res, depth = project(pr, *pt)
            if depth > 200 and all(abs(v) < 30000 for v in res):
                break
        cases.append({"cmd": 0x06, "param": param, "in": [word(round(v)) for v in pt],
                      "out": project(pr, *[s16(word(round(v))) for v in pt])[0]})
    for _ in range(3):
        vs = rnd.randint(-100, 100)
        res = raster(pr, vs)
        if all(abs(v) < 30000 for v in res):
            cases.append({"cmd": 0x0A, "param": param, "in": [word(vs)], "out": res})

print(json.dumps(cases))

#!/usr/bin/env python3
"""Mesh blobs ("N64MESHB", version 1) written and read with struct alone, as
the format describes them: an 84-byte header, then record sections and two
arrays, all little-endian.

Usage:
  mesh_blob.py hostile <dir>        write the hostile and the valid blobs of
                                    the loader's table into <dir>, with
                                    <dir>/cases.json: [[file, message], ...]
                                    (message "" for a blob that must load)
  mesh_blob.py parse <blob>         print the blob's records as JSON
  mesh_blob.py chain <blob> <n>     a chain of n limbs, each the child of the
                                    next (limb n-1 the root)
  mesh_blob.py shared <blob> <limbs> <triangles>
                                    <limbs> root limbs all drawing one list
                                    of <triangles> triangles that cover the
                                    view: a draw's work is their product
  mesh_blob.py check-chain <order> <n>
                                    check a loader's limb order (u32 each) of
                                    that chain; prints "ok" or the fault
"""
import array
import json
import math
import os
import struct
import sys

HEADER = struct.Struct("<8sI6If6I5I")
TEXTURE = struct.Struct("<HHBBBBI")
MATERIAL = struct.Struct("<Ii4s4s")
VERTEX = struct.Struct("<5f3bB4s")
DISPLAY_LIST = struct.Struct("<32sII")
LIMB = struct.Struct("<ii3f3f")
POSE = struct.Struct("<32s3fI")
assert (HEADER.size, TEXTURE.size, MATERIAL.size, VERTEX.size, DISPLAY_LIST.size, LIMB.size, POSE.size) == (
    84, 12, 16, 28, 40, 32, 48)
TRIANGLE_SIZE = 4 + 3 * VERTEX.size
assert TRIANGLE_SIZE == 88
MAGIC = b"N64MESHB"


def vertex(x, y, z, u=0.0, v=0.0, normal=(0, 0, 0), colour=(255, 255, 255, 255), reserved=0):
    return dict(x=x, y=y, z=z, u=u, v=v, normal=list(normal), colour=list(colour), reserved=reserved)


def make_blob(textures=(), materials=({"flags": 0, "texture": -1},), triangles=None, lists=None, limbs=None,
              poses=(), texels=(), pose_values=(), scale=1.0, header=None):
    """The builder's layout: header, textures, materials, triangles, display
    lists, limbs, poses, texels, pose values. `header` overrides fields of the
    header after the layout is worked out (keys as in parse())."""
    if triangles is None:
        triangles = [{"material": 0, "vertices": [vertex(0, 0, 2), vertex(1, 0, 2), vertex(0, 1, 2)]}]
    if lists is None:
        lists = [{"name": b"body", "first": 0, "count": len(triangles)}]
    if limbs is None:
        limbs = [{"parent": -1, "list": 0, "t": (0, 0, 0), "r": (0, 0, 0)}]
    sections = []
    sections.append(b"".join(TEXTURE.pack(t["w"], t["h"], t.get("ws", 0), t.get("wt", 0), t.get("ms", 0),
                                          t.get("mt", 0), t.get("first", 0)) for t in textures))
    sections.append(b"".join(MATERIAL.pack(m["flags"], m["texture"], bytes(m.get("a", (255,) * 4)),
                                           bytes(m.get("b", (255,) * 4))) for m in materials))
    tri = b""
    for t in triangles:
        tri += struct.pack("<I", t["material"])
        for v in t["vertices"]:
            tri += VERTEX.pack(v["x"], v["y"], v["z"], v["u"], v["v"], *v["normal"], v["reserved"], bytes(v["colour"]))
    sections.append(tri)
    sections.append(b"".join(DISPLAY_LIST.pack(l["name"], l["first"], l["count"]) for l in lists))
    sections.append(b"".join(LIMB.pack(l["parent"], l["list"], *l["t"], *l["r"]) for l in limbs))
    sections.append(b"".join(POSE.pack(p["name"], *p.get("vector", (0, 0, 0)), p["first"]) for p in poses))
    texel_bytes = struct.pack("<%dI" % len(texels), *texels)
    pose_bytes = struct.pack("<%df" % len(pose_values), *pose_values)
    counts = [len(textures), len(materials), len(triangles), len(lists), len(limbs), len(poses)]
    offsets = []
    at = HEADER.size
    for s in sections:
        offsets.append(at)
        at += len(s)
    fields = {"magic": MAGIC, "version": 1, "counts": counts, "scale": scale, "offsets": offsets,
              "texel_offset": at, "texel_bytes": len(texel_bytes),
              "pose_value_offset": at + len(texel_bytes), "pose_value_bytes": len(pose_bytes),
              "total_size": at + len(texel_bytes) + len(pose_bytes)}
    for key, value in (header or {}).items():
        if isinstance(value, tuple):  # (index, value) into a list field
            fields[key] = list(fields[key])
            fields[key][value[0]] = value[1]
        else:
            fields[key] = value
    head = HEADER.pack(fields["magic"], fields["version"], *fields["counts"], fields["scale"], *fields["offsets"],
                       fields["texel_offset"], fields["texel_bytes"], fields["pose_value_offset"],
                       fields["pose_value_bytes"], fields["total_size"])
    return head + b"".join(sections) + texel_bytes + pose_bytes


def cstring(raw):
    raw = raw[:31]
    return raw.split(b"\0", 1)[0].decode("latin-1")


def parse(blob):
    h = HEADER.unpack_from(blob, 0)
    magic, version = h[0], h[1]
    counts, scale, offsets = list(h[2:8]), h[8], list(h[9:15])
    texel_offset, texel_bytes, pose_offset, pose_bytes, total = h[15:20]
    out = {"magic": magic.decode("latin-1"), "version": version, "counts": counts, "scale": scale,
           "offsets": offsets, "texel_offset": texel_offset, "texel_bytes": texel_bytes,
           "pose_value_offset": pose_offset, "pose_value_bytes": pose_bytes, "total_size": total,
           "length": len(blob)}
    out["textures"] = []
    for i in range(counts[0]):
        w, hh, ws, wt, ms, mt, first = TEXTURE.unpack_from(blob, offsets[0] + 12 * i)
        out["textures"].append({"w": w, "h": hh, "ws": ws, "wt": wt, "ms": ms, "mt": mt, "first": first})
    out["materials"] = []
    for i in range(counts[1]):
        flags, tex, a, b = MATERIAL.unpack_from(blob, offsets[1] + 16 * i)
        out["materials"].append({"flags": flags, "texture": tex, "a": list(a), "b": list(b)})
    out["triangles"] = []
    for i in range(counts[2]):
        base = offsets[2] + TRIANGLE_SIZE * i
        (material,) = struct.unpack_from("<I", blob, base)
        vs = []
        for k in range(3):
            x, y, z, u, v, nx, ny, nz, reserved, colour = VERTEX.unpack_from(blob, base + 4 + VERTEX.size * k)
            vs.append({"x": x, "y": y, "z": z, "u": u, "v": v, "normal": [nx, ny, nz], "reserved": reserved,
                       "colour": list(colour)})
        out["triangles"].append({"material": material, "vertices": vs})
    out["lists"] = []
    for i in range(counts[3]):
        name, first, count = DISPLAY_LIST.unpack_from(blob, offsets[3] + 40 * i)
        out["lists"].append({"name": cstring(name), "raw_name": list(name), "first": first, "count": count})
    out["limbs"] = []
    for i in range(counts[4]):
        parent, dl, tx, ty, tz, rx, ry, rz = LIMB.unpack_from(blob, offsets[4] + 32 * i)
        out["limbs"].append({"parent": parent, "list": dl, "t": [tx, ty, tz], "r": [rx, ry, rz]})
    out["poses"] = []
    for i in range(counts[5]):
        name, vx, vy, vz, first = POSE.unpack_from(blob, offsets[5] + 48 * i)
        out["poses"].append({"name": cstring(name), "raw_name": list(name), "vector": [vx, vy, vz], "first": first})
    out["texels"] = list(struct.unpack_from("<%dI" % (texel_bytes // 4), blob, texel_offset))
    out["pose_values"] = list(struct.unpack_from("<%df" % (pose_bytes // 4), blob, pose_offset))
    return out


def tri(material=0, z=2.0, reserved=0, **coords):
    vs = [vertex(0, 0, z, reserved=reserved), vertex(1, 0, z), vertex(0, 1, z)]
    for key, value in coords.items():  # e.g. x0=nan
        vs[int(key[1])][key[0]] = value
    return {"material": material, "vertices": vs}


def hostile_cases():
    """(name, blob, expected message): blob is the bytes, a size (a file of
    zeros) or (bytes, size) for bytes followed by zeros up to the size."""
    nan, inf = float("nan"), float("inf")
    size = "host_mesh: blob missing or implausible size"
    sect = "host_mesh: section out of bounds"
    tex = "host_mesh: invalid texture record"
    limb = "host_mesh: invalid limb record"
    pose = "host_mesh: invalid pose record"
    one_texture = dict(textures=[{"w": 2, "h": 2}], texels=[0] * 4)
    posed = dict(poses=[{"name": b"idle", "first": 0}], pose_values=[0.0, 0.0, 0.0])
    cases = []
    add = lambda name, blob, message: cases.append((name, blob, message))
    add("empty_file", b"", size)
    add("short_83", make_blob()[:83], size)
    add("over_64mib", 64 * 1024 * 1024 + 1, size)
    add("magic", make_blob(header={"magic": b"N64MESHA"}), "host_mesh: bad magic")
    add("version_0", make_blob(header={"version": 0}), "host_mesh: unsupported version")
    add("version_2", make_blob(header={"version": 2}), "host_mesh: unsupported version")
    for s, label in enumerate(["textures", "materials", "triangles", "lists", "limbs", "poses"]):
        add("count_" + label, make_blob(header={"counts": (s, 0x100001)}), "host_mesh: count out of range")
    good = make_blob()
    add("total_one_short", make_blob(header={"total_size": len(good) - 1}), "host_mesh: total_size mismatch")
    add("total_one_more", make_blob(header={"total_size": len(good) + 1}), "host_mesh: total_size mismatch")
    for name, value in (("zero", 0.0), ("negative", -1.0), ("inf", inf), ("nan", nan)):
        add("scale_" + name, make_blob(scale=value), "host_mesh: bad model_scale")
    add("section_unaligned", make_blob(header={"offsets": (1, 86)}), sect)
    add("section_past_end", make_blob(header={"offsets": (2, len(good) - 84)}), sect)
    # 0xFFFFFFFC + 1 x 16 wraps to 12 in 32 bits.
    add("section_offset_wraps", make_blob(header={"offsets": (1, 0xFFFFFFFC)}), sect)
    add("texels_past_end", make_blob(header={"texel_bytes": 4}), sect)
    add("texel_offset_wraps", make_blob(header={"texel_offset": 0xFFFFFFFC, "texel_bytes": 8}), sect)
    add("texel_length_unaligned", make_blob(texels=[1, 2], header={"texel_bytes": 6}), sect)
    add("pose_values_unaligned", make_blob(pose_values=[1.0], header={"pose_value_offset": len(good) - 2}), sect)
    add("empty_84", make_blob(materials=[], triangles=[], lists=[], limbs=[]), "host_mesh: empty mesh")
    add("no_materials", make_blob(materials=[], triangles=[], lists=[{"name": b"a", "first": 0, "count": 0}]),
        "host_mesh: empty mesh")
    for name, fields in (("wrap_s", {"ws": 3}), ("wrap_t", {"wt": 3}), ("mask_s", {"ms": 11}),
                         ("mask_t", {"mt": 11}), ("width_0", {"w": 0}), ("width_1025", {"w": 1025}),
                         ("height_0", {"h": 0}), ("height_1025", {"h": 1025}), ("texels_short", {"first": 1}),
                         ("first_texel_wraps", {"first": 0xFFFFFFFF, "w": 1, "h": 1})):
        t = {"w": 2, "h": 2}
        t.update(fields)
        add("texture_" + name, make_blob(textures=[t], texels=[0] * 4), tex)
    m = "host_mesh: invalid material texture"
    add("material_textured_none", make_blob(materials=[{"flags": 1, "texture": -1}]), m)
    add("material_texture_count", make_blob(materials=[{"flags": 0, "texture": 1}], **one_texture), m)
    add("material_texture_minus_2", make_blob(materials=[{"flags": 0, "texture": -2}]), m)
    add("triangle_material", make_blob(triangles=[tri(material=1)]), "host_mesh: triangle material out of range")
    v = "host_mesh: non-finite vertex"
    add("vertex_nan_x", make_blob(triangles=[tri(x1=nan)]), v)
    add("vertex_inf_u", make_blob(triangles=[tri(u2=inf)]), v)
    add("vertex_nan_v", make_blob(triangles=[tri(v0=nan)]), v)
    add("vertex_1000001", make_blob(triangles=[tri(z2=1000001.0)]), v)
    d = "host_mesh: display list range out of bounds"
    add("list_past_end", make_blob(lists=[{"name": b"a", "first": 1, "count": 1}]), d)
    add("list_first_wraps", make_blob(lists=[{"name": b"a", "first": 0xFFFFFFFF, "count": 2}]), d)
    for name, fields in (("parent_minus_2", {"parent": -2}), ("parent_count", {"parent": 1}),
                         ("parent_self", {"parent": 0}), ("list_minus_2", {"list": -2}), ("list_count", {"list": 1}),
                         ("translation_nan", {"t": (0, nan, 0)}), ("rotation_inf", {"r": (0, 0, -inf)})):
        l = {"parent": -1, "list": 0, "t": (0, 0, 0), "r": (0, 0, 0)}
        l.update(fields)
        add("limb_" + name, make_blob(limbs=[l]), limb)
    c = "host_mesh: limb parent cycle"
    root = {"parent": -1, "list": 0, "t": (0, 0, 0), "r": (0, 0, 0)}
    link = lambda p: {"parent": p, "list": -1, "t": (0, 0, 0), "r": (0, 0, 0)}
    add("cycle_two", make_blob(limbs=[link(1), link(0)]), c)
    add("cycle_three_under_root", make_blob(limbs=[root, link(2), link(3), link(1), link(3)]), c)
    add("pose_first_not_triple", make_blob(poses=[{"name": b"p", "first": 1}], pose_values=[0.0] * 6), pose)
    add("pose_values_short", make_blob(poses=[{"name": b"p", "first": 3}], pose_values=[0.0] * 5), pose)
    # 0xFFFFFFFF is a multiple of 3; + 3 x 1 limb wraps to 2 in 32 bits.
    add("pose_first_wraps", make_blob(poses=[{"name": b"p", "first": 0xFFFFFFFF}], pose_values=[0.0] * 3), pose)
    add("pose_vector_nan", make_blob(poses=[{"name": b"p", "first": 0, "vector": (nan, 0, 0)}],
                                     pose_values=[0.0] * 3), pose)
    add("pose_rotation_inf", make_blob(poses=[{"name": b"p", "first": 0}], pose_values=[0.0, inf, 0.0]),
        "host_mesh: non-finite pose rotation")
    # Blobs that load.
    add("ok_minimal", make_blob(), "")
    add("ok_texture_1024", make_blob(textures=[{"w": 1024, "h": 1024}], texels=[0xFF00FF00] * (1024 * 1024),
                                     materials=[{"flags": 1, "texture": 0}]), "")
    add("ok_empty_list", make_blob(lists=[{"name": b"body", "first": 0, "count": 1},
                                          {"name": b"none", "first": 1, "count": 0}]), "")
    for reserved in (1, 0x7F, 0xFF):
        add("ok_reserved_%02x" % reserved, make_blob(triangles=[tri(reserved=reserved)]), "")
    add("ok_vertex_1000000", make_blob(triangles=[tri(z2=1000000.0, x1=-1000000.0)]), "")
    add("ok_limb_without_list", make_blob(limbs=[{"parent": -1, "list": -1, "t": (0, 0, 0), "r": (0, 0, 0)}]), "")
    add("ok_poses_share_values", make_blob(poses=[{"name": b"a", "first": 0}, {"name": b"b", "first": 0}],
                                           pose_values=[1.0, 2.0, 3.0, 4.0]), "")
    # Sections may lie anywhere: the (empty) texture section on the header.
    add("ok_sections_anywhere", make_blob(**posed, header={"offsets": (0, 0)}), "")
    # 64 MiB is a size the loader takes; the bytes no section names are ignored.
    big = 64 * 1024 * 1024
    add("ok_64mib", (make_blob(header={"total_size": big}), big), "")
    add("ok_parent_later", make_blob(limbs=[link(2), link(0), root]), "")
    return cases


def write_hostile(folder):
    listing = []
    for name, blob, message in hostile_cases():
        path = os.path.join(folder, name + ".bin")
        if isinstance(blob, int):  # a file of that many zero bytes
            blob = (b"", blob)
        if isinstance(blob, bytes):
            blob = (blob, len(blob))
        with open(path, "wb") as f:  # the bytes, then zeros up to the size
            f.write(blob[0])
            f.truncate(blob[1])
        listing.append([name, message])
    with open(os.path.join(folder, "cases.json"), "w") as f:
        json.dump(listing, f)


def write_chain(path, n):
    """n limbs, limb i's parent i + 1 (limb n - 1 the root): every child
    comes before its parent. Limb 0 draws the one display list."""
    small = make_blob(limbs=[])
    offsets = parse(small)["offsets"]
    offsets[4] = len(small)
    words = array.array("i", bytes(LIMB.size * n))  # eight 32-bit words a limb, floats 0
    words[0::8] = array.array("i", range(1, n + 1))
    words[8 * (n - 1)] = -1
    words[1::8] = array.array("i", [-1]) * n
    words[1] = 0
    body = words.tobytes()
    total = len(small) + len(body)
    head = HEADER.pack(MAGIC, 1, 0, 1, 1, 1, n, 0, 1.0, *offsets, total, 0, total, 0, total)
    with open(path, "wb") as f:
        f.write(head + small[HEADER.size:] + body)


def write_shared(path, limbs, triangles):
    big = [vertex(-1000, -1000, 2), vertex(1000, -1000, 2), vertex(0, 1000, 2)]
    one = make_blob(triangles=[{"material": 0, "vertices": big}])
    fields = parse(one)
    offsets = fields["offsets"]
    tri = one[offsets[2]:offsets[3]]
    material = one[offsets[1]:offsets[2]]
    body = material + tri * triangles
    lists = DISPLAY_LIST.pack(b"body", 0, triangles)
    limb = LIMB.pack(-1, 0, 0, 0, 0, 0, 0, 0)
    at = [HEADER.size, HEADER.size, HEADER.size + len(material)]
    at.append(HEADER.size + len(body))
    at.append(at[3] + len(lists))
    at.append(at[4] + len(limb) * limbs)
    total = at[5]
    head = HEADER.pack(MAGIC, 1, 0, 1, triangles, 1, limbs, 0, 1.0, *at, total, 0, total, 0, total)
    with open(path, "wb") as f:
        f.write(head + body + lists + limb * limbs)


def check_chain(path, n):
    order = array.array("I")
    with open(path, "rb") as f:
        order.frombytes(f.read())
    if len(order) != n:
        return "the order holds %d limbs, not %d" % (len(order), n)
    # The walk's first pass places the root (limb n - 1) only, since every
    # other limb's parent comes later in the pass; each further pass places
    # the next limb down: n - 1, n - 2, ..., 0.
    want = array.array("I", range(n - 1, -1, -1))
    if order != want:
        k = next(i for i in range(n) if order[i] != want[i])
        return "position %d holds limb %d, not %d" % (k, order[k], want[k])
    return "ok"


def main(argv):
    if argv[1] == "hostile":
        write_hostile(argv[2])
    elif argv[1] == "parse":
        with open(argv[2], "rb") as f:
            print(json.dumps(parse(f.read())))
    elif argv[1] == "chain":
        write_chain(argv[2], int(argv[3]))
    elif argv[1] == "shared":
        write_shared(argv[2], int(argv[3]), int(argv[4]))
    elif argv[1] == "check-chain":
        print(check_chain(argv[2], int(argv[3])))
    else:
        raise SystemExit("unknown command " + argv[1])


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/env python3
"""Source generator of the Ardenfall tree (Python 3, standard library only).

    zovororovu_cli.py generate --project-root ROOT --rom ROM [--cfg-dir vantra]
        [--out-dir src/gen] [--funcs-h vantra/funcs.h] [--cfg-roots]
        [--expected-crc32 HEX] [--expected-sha256 HEX] [--json-progress]

It reads the project configuration <cfg-dir>/bank00.cfg, which must say
"mode = floor": no routine is translated ahead of time, so the program it
writes has an empty dispatch table and one work-RAM guard that matches no
address, and every instruction runs on the runtime's interpreter floor. What
it writes into <out-dir> is the program's SnesInit (it creates the machine
through the runtime and registers the program module "main" itself), the
record of the ROM it was generated from, the dispatch table, and
manifest.json (the ROM's digests and the files written).

Paths resolve against --project-root, except --rom, which resolves against
the working folder. Files are written through <name>.tmp and a rename, the
marker dispatch_v2.c last; before anything changes the marker is removed, so a
run that stops half-way leaves no marker and the build stays the setup build.
A run whose files would come out the same writes nothing (their modification
times stay), and a later run removes only files its manifest listed.

With --json-progress every line on standard output is one compact ASCII JSON
object, flushed at once: {"event":"phase","phase":...,"message":...,"pct":...},
{"event":"log","message":...} or {"event":"error","message":"error: ..."}.
Without it the same messages are printed as plain lines.

Exit status: 0 done; 1 failure; 2 bad usage; 3 only when the ROM's digests
do not match --expected-crc32 / --expected-sha256.
"""

import argparse
import hashlib
import json
import os
import sys
import zlib

MARKER = "dispatch_v2.c"
MANIFEST = "manifest.json"
GENERATOR_VERSION = 1
MAX_ROM_BYTES = 16 * 1024 * 1024


class Failure(Exception):
    def __init__(self, message, code=1):
        super().__init__(message)
        self.code = code


class Reporter:
    def __init__(self, json_lines):
        self.json_lines = json_lines

    def _emit(self, record, plain):
        if self.json_lines:
            line = json.dumps(record, separators=(",", ":"), ensure_ascii=True)
        else:
            line = plain
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def phase(self, phase, message, pct):
        self._emit({"event": "phase", "phase": phase, "message": message, "pct": round(pct, 3)}, message)

    def log(self, message):
        self._emit({"event": "log", "message": message}, message)

    def error(self, message):
        if "error" not in message:
            message = "error: " + message
        self._emit({"event": "error", "message": message}, message)


def read_config(path):
    """The "key = value" lines of a configuration file ("#" starts a comment)."""
    values = {}
    try:
        with open(path, "r", encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                if "=" not in line:
                    raise Failure("%s:%d: expected \"key = value\", got %r" % (path, number, raw.rstrip("\r\n")))
                key, value = line.split("=", 1)
                key = key.strip()
                if key and key not in values:
                    values[key] = value.strip()
    except OSError as e:
        raise Failure("cannot read the project configuration %s: %s" % (path, e.strerror or e))
    except UnicodeDecodeError:
        raise Failure("the project configuration %s is not UTF-8 text" % path)
    return values


def parse_hex(text, digits, what, code):
    """Lower-case hex of exactly `digits` digits, None when empty; anything
    else fails with `code` (2 for an option, 1 for the configuration)."""
    if text is None or text == "":
        return None
    t = text.strip().lower()
    if len(t) != digits or any(c not in "0123456789abcdef" for c in t):
        raise Failure("%s must be %d hexadecimal digits, got %r" % (what, digits, text), code=code)
    return t


def header_info(image):
    """The internal header the cartridge most plausibly carries: (title, map)."""
    best = None
    for offset, name in ((0x7FC0, "LoROM"), (0xFFC0, "HiROM"), (0x40FFC0, "ExHiROM")):
        if offset + 0x40 > len(image):
            continue
        h = image[offset:offset + 0x40]
        checksum = h[0x1E] | h[0x1F] << 8
        complement = h[0x1C] | h[0x1D] << 8
        score = 0
        if checksum ^ complement == 0xFFFF:
            score += 4
        title = h[0:21]
        if all(0x20 <= b < 0x7F for b in title):
            score += 2
        mode = h[0x15] & 0xEF
        if (name == "LoROM" and mode == 0x20) or (name == "HiROM" and mode == 0x21) or \
                (name == "ExHiROM" and mode == 0x25):
            score += 2
        reset = h[0x3C] | h[0x3D] << 8
        if reset >= 0x8000:
            score += 1
        if best is None or score > best[0]:
            best = (score, title, name)
    if best is None:
        return "", "unknown"
    title = "".join(chr(b) if 0x20 <= b < 0x7F else " " for b in best[1]).strip()
    return title, best[2]


def c_string(text):
    return "".join(c if (c.isalnum() or c in " ._-") else "?" for c in text)


def c_bytes(data):
    return ", ".join("0x%02x" % b for b in data)


def render_snes_init(rom):
    title = c_string(rom["title"])[:21]
    return """/* Generated by zovororovu/zovororovu_cli.py (mode floor) from the ROM
 * "%(title)s", SHA-256 %(sha256)s. Do not edit: run "Generate & rebuild". */
#include "execution/generated_program.h"

extern const ProgramModule zovororovu_main_module;

static const ZovororovuGeneratedRom kGeneratedRom = {
    %(size)uu,
    {%(sha_bytes)s},
    0x%(crc32)su,
    "%(title)s",
    %(is_game)d,
};

const ZovororovuGeneratedRom* zovororovu_generated_rom(void) { return &kGeneratedRom; }

/* The module is registered here rather than by a static constructor, which
 * the linker would drop with nothing else referring to its object. */
struct Snes* SnesInit(const uint8_t* rom, size_t size) {
  if (!snes_program_module_find(zovororovu_main_module.id) &&
      !snes_program_module_register(&zovororovu_main_module))
    return NULL;
  snes_program_module_select(&zovororovu_main_module);
  return RtlCreateMachineFromRom(rom, size);
}
""" % {
        "title": title,
        "sha256": rom["sha256"],
        "size": rom["size"],
        "sha_bytes": c_bytes(bytes.fromhex(rom["sha256"])),
        "crc32": rom["crc32"],
        "is_game": 1 if rom["is_game"] else 0,
    }


def render_dispatch(rom):
    return """/* Generated by zovororovu/zovororovu_cli.py (mode floor). Do not edit.
 * No routine is translated: the dispatch table is empty and the one guard row
 * matches no address, so every instruction runs on the interpreter floor.
 * The generator writes this file last; its presence means the sources are
 * complete. */
#include "execution/generated_program.h"

static const DispatchEntry kDispatch[1] = {{0u, {NULL, NULL, NULL, NULL}, 0u}};
static const RamRoutineGuard kGuards[1] = {{0xFFFFFFFFu, 0u, 0u}};

const ProgramModule zovororovu_main_module = {
    "main", NULL, kDispatch, 0, kGuards, 1, %(size)uu, {%(sha_bytes)s},
};
""" % {"size": rom["size"], "sha_bytes": c_bytes(bytes.fromhex(rom["sha256"]))}


def render_manifest(rom, files, mode):
    record = {
        "generator": "zovororovu_cli.py",
        "version": GENERATOR_VERSION,
        "mode": mode,
        "rom": rom,
        "files": files,
    }
    return json.dumps(record, indent=2, sort_keys=True) + "\n"


def read_manifest_files(out_dir):
    """Names the previous run listed (plain names inside out_dir only)."""
    path = os.path.join(out_dir, MANIFEST)
    try:
        with open(path, "r", encoding="utf-8") as f:
            record = json.load(f)
    except (OSError, ValueError):
        return []
    names = record.get("files") if isinstance(record, dict) else None
    if not isinstance(names, list):
        return []
    out = []
    for n in names:
        if isinstance(n, str) and n and n not in (".", "..") and "/" not in n and "\\" not in n and "\0" not in n:
            out.append(n)
    return out


def same_content(path, data):
    try:
        with open(path, "rb") as f:
            return f.read() == data
    except OSError:
        return False


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def sync_dir(path):
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def generate(args, report):
    root = os.path.abspath(args.project_root)
    if not os.path.isdir(root):
        raise Failure("project root %s is not a folder" % root)

    def under_root(p):
        return p if os.path.isabs(p) else os.path.join(root, p)

    report.phase("config", "Reading the project configuration...", 0.05)
    cfg_dir = under_root(args.cfg_dir)
    config = read_config(os.path.join(cfg_dir, "bank00.cfg"))
    mode = config.get("mode", "")
    if mode != "floor":
        raise Failure("mode %r in %s is not supported: this generator only writes floor-only programs "
                      "(mode = floor)" % (mode, os.path.join(cfg_dir, "bank00.cfg")))
    if args.funcs_h:
        funcs = under_root(args.funcs_h)
        if os.path.isfile(funcs):
            report.log("floor mode: the declarations in %s are not translated" % args.funcs_h)
    expected_sha = parse_hex(args.expected_sha256, 64, "--expected-sha256", 2)
    expected_crc = parse_hex(args.expected_crc32, 8, "--expected-crc32", 2)
    tree_sha = parse_hex(config.get("expected_sha256", ""), 64, "expected_sha256 in bank00.cfg", 1)
    tree_crc = parse_hex(config.get("expected_crc32", ""), 8, "expected_crc32 in bank00.cfg", 1)

    report.phase("rom", "Reading the ROM...", 0.15)
    rom_path = os.path.abspath(args.rom)
    try:
        if not os.path.isfile(rom_path):
            raise Failure("ROM %s is not a file" % args.rom)
        if os.path.getsize(rom_path) > MAX_ROM_BYTES:
            raise Failure("ROM %s is larger than %d bytes" % (args.rom, MAX_ROM_BYTES))
        with open(rom_path, "rb") as f:
            image = f.read(MAX_ROM_BYTES + 1)
    except OSError as e:
        raise Failure("cannot read ROM %s: %s" % (args.rom, e.strerror or e))
    if len(image) % 1024 == 512:
        image = image[512:]
    if len(image) < 0x8000:
        raise Failure("ROM %s is too small for a SNES cartridge (%d bytes)" % (args.rom, len(image)))
    sha256 = hashlib.sha256(image).hexdigest()
    crc32 = "%08x" % (zlib.crc32(image) & 0xFFFFFFFF)
    title, mapping = header_info(image)
    report.log("ROM: %d bytes, %s, title \"%s\", SHA-256 %s, CRC-32 %s" % (len(image), mapping, c_string(title),
                                                                          sha256, crc32))

    report.phase("identity", "Checking the ROM...", 0.3)
    if expected_sha and expected_sha != sha256:
        raise Failure("ROM SHA-256 %s does not match the expected %s (wrong dump)" % (sha256, expected_sha), code=3)
    if expected_crc and expected_crc != crc32:
        raise Failure("ROM CRC-32 %s does not match the expected %s (wrong dump)" % (crc32, expected_crc), code=3)
    if tree_sha or tree_crc:
        is_game = (tree_sha is None or tree_sha == sha256) and (tree_crc is None or tree_crc == crc32)
        how = "the expected digests in bank00.cfg"
    else:
        game_title = config.get("game_title", "").strip()
        is_game = bool(game_title) and title.upper() == game_title.upper()
        how = "its header title"
    report.log("%s by %s" % ("the game's ROM" if is_game else "another program: it runs as a content variant", how))

    rom = {"size": len(image), "sha256": sha256, "crc32": crc32,
           "sha1": hashlib.sha1(image).hexdigest(), "title": c_string(title), "mapping": mapping,
           "is_game": is_game}

    report.phase("emit", "Writing the floor-only program...", 0.5)
    files = [("snes_init.c", render_snes_init(rom).encode("ascii"))]
    marker = (MARKER, render_dispatch(rom).encode("ascii"))
    names = [n for n, _ in files] + [MARKER]
    manifest = render_manifest(rom, names, mode).encode("ascii")

    out_dir = under_root(args.out_dir)
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as e:
        raise Failure("cannot create %s: %s" % (out_dir, e.strerror or e))
    previous = read_manifest_files(out_dir)
    stale = [n for n in previous if n not in names and n != MANIFEST]
    everything = files + [(MANIFEST, manifest), marker]
    unchanged = not any(os.path.lexists(os.path.join(out_dir, n)) for n in stale) and \
        all(same_content(os.path.join(out_dir, n), d) for n, d in everything)
    if unchanged:
        report.log("sources in %s are up to date" % args.out_dir)
    else:
        report.phase("write", "Writing sources to %s..." % args.out_dir, 0.8)
        try:
            marker_path = os.path.join(out_dir, MARKER)
            if os.path.lexists(marker_path):
                os.unlink(marker_path)
                sync_dir(out_dir)
            for n in stale:
                p = os.path.join(out_dir, n)
                if os.path.lexists(p) and not os.path.isdir(p):
                    os.unlink(p)
                    report.log("removed %s" % n)
            for n, d in files + [(MANIFEST, manifest)]:
                p = os.path.join(out_dir, n)
                if not same_content(p, d):
                    write_atomic(p, d)
            sync_dir(out_dir)
            write_atomic(marker_path, marker[1])
            sync_dir(out_dir)
        except OSError as e:
            raise Failure("cannot write the sources in %s: %s" % (out_dir, e.strerror or e))
    report.phase("done", "Sources ready", 1.0)


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write("%s: error: %s\n" % (self.prog, message))
        sys.exit(2)


def main(argv):
    parser = Parser(prog="zovororovu_cli.py", description="Source generator (floor-only programs).")
    sub = parser.add_subparsers(dest="command")
    g = sub.add_parser("generate", help="write the program for a ROM")
    g.error = parser.error
    g.add_argument("--project-root", required=True)
    g.add_argument("--rom", required=True)
    g.add_argument("--cfg-dir", default="vantra")
    g.add_argument("--out-dir", default="src/gen")
    g.add_argument("--funcs-h", default=None)
    g.add_argument("--cfg-roots", action="store_true")
    g.add_argument("--expected-crc32", default=None)
    g.add_argument("--expected-sha256", default=None)
    g.add_argument("--json-progress", action="store_true")
    args = parser.parse_args(argv)
    if args.command != "generate":
        parser.error("the command must be generate")
    report = Reporter(args.json_progress)
    try:
        generate(args, report)
    except Failure as e:
        report.error(str(e))
        return e.code
    except KeyboardInterrupt:
        report.error("interrupted")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

// The footer dancer's frames against a python model of the drawing over an
// image python makes: a BGR555 palette, raw and compressed 8x8 and 16x16
// graphics behind their pointer tables, flips both ways, two layers, and
// records that must draw nothing. Each frame's size and the SHA-256 of its
// RGBA pixels must match.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/sha256.h"
#include "launcher/ui/launcher_imgui_dancer.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using namespace vui;

namespace {

// Writes the image to argv[1] and prints one line per frame the model draws:
// "<set> <width> <height> <sha256 of RGBA>".
const char* kPython = R"PY(
import hashlib, struct, sys, random
rng = random.Random(7)
size = 4 << 20
hdr = int(sys.argv[2])
rom = bytearray(size)
pal = 0x40
for i in range(1, 16):
    struct.pack_into('<H', rom, 0x100000 + pal + 2 * i, rng.randrange(0x8000))
def tile():
    return bytes(rng.choice([0, 0, rng.randrange(256)]) for _ in range(32))
def compress(words):
    out = bytearray()
    for g in range(0, len(words), 8):
        ctrl = 0; body = bytearray()
        for b, w in enumerate(words[g:g + 8]):
            if w == 0: ctrl |= 1 << b
            else: body += struct.pack('<H', w)
        out += bytes([ctrl]) + body
    return bytes(out)
# graphic 3: raw 8x8 at 0x200000 (bank $E0); graphic 5: raw 8x8 at 0x200100
t3, t5 = tile(), tile()
rom[0x200000:0x200020] = t3; rom[0x200100:0x200120] = t5
for n, off in ((3, 0x200000), (5, 0x200100)):
    bank = (off >> 16) + 0xC0
    rom[0x180000 + 3 * n:0x180000 + 3 * n + 3] = bytes([off & 0xFF, (off >> 8) & 0xFF, (bank + 0x2F) & 0x7F])
# graphic 9: compressed 16x16 at 0x210000 (bank $E1)
big = b''.join(tile() for _ in range(4))
words = [struct.unpack_from('<H', big, 2 * i)[0] for i in range(64)]
rom[0x210000:0x210000 + len(compress(words))] = compress(words)
rom[0x2C0000 + 27:0x2C0000 + 30] = bytes([0, 0, 0x80 | ((0xE1 + 0x27) & 0x7F)])
def record(at, typ, pieces):
    rom[at] = len(pieces); rom[at + 1] = typ
    p = at + (2 if typ == 2 else 6)
    for (attr, dx, dy, g) in pieces:
        rom[p:p + 5] = struct.pack('<BbbH', attr, dx, dy, g); p += 5
record(0x300000, 2, [(0x00, -8, -16, 3), (0x01 | 0x40 | 0x80, 0, -20, 9), (0x40, 10, -4, 5)])
record(0x300100, 6, [(0x80, -4, -30, 5), (0x01, -120, 30, 9)])
rom[0x300200] = 25; rom[0x300201] = 2
rom[0x300300] = 1; rom[0x300301] = 4
open(sys.argv[1], 'wb').write(bytes(hdr) + bytes(rom))

def colour(i):
    if i == 0: return None
    v = struct.unpack_from('<H', rom, 0x100000 + pal + 2 * i)[0]
    return bytes([(v & 31) * 255 // 31, (v >> 5 & 31) * 255 // 31, (v >> 10 & 31) * 255 // 31, 255])
def graphic(big, n):
    e = (0x2C0000 if big else 0x180000) + 3 * n
    lo, hi, bb = rom[e], rom[e + 1], rom[e + 2]
    bank = ((bb & 0x7F) - (0x27 if big else 0x2F)) % 256
    off = (bank << 16 | hi << 8 | lo) - 0xC00000
    n = 128 if big else 32
    if not bb & 0x80: return rom[off:off + n]
    out = bytearray()
    while len(out) < n:
        ctrl = rom[off]; off += 1
        for b in range(8):
            if ctrl >> b & 1: out += b'\0\0'
            else: out += rom[off:off + 2]; off += 2
    return out
def blit(canvas, t, x, y, fh, fv):
    for r in range(8):
        s = 7 - r if fv else r
        for c in range(8):
            bit = c if fh else 7 - c
            i = sum(((t[o + 2 * s] >> bit) & 1) << k for k, o in enumerate((0, 1, 16, 17)))
            if i and 0 <= x + c < 128 and 0 <= y + r < 128: canvas[y + r][x + c] = colour(i)
def draw(canvas, at):
    n, typ = rom[at], rom[at + 1]
    if not 1 <= n <= 24 or typ not in (2, 6): return
    base = at + (2 if typ == 2 else 6)
    for k in reversed(range(n)):
        attr, dx, dy, g = struct.unpack_from('<BbbH', rom, base + 5 * k)
        big, fh, fv = attr & 1, bool(attr & 0x40), bool(attr & 0x80)
        gfx = graphic(big, g)
        x0, y0 = 64 + dx, 88 + dy
        if not big: blit(canvas, gfx, x0, y0, fh, fv); continue
        x1, y1 = x0 + 8, y0 + 8
        if fh: x0, x1 = x1, x0
        if fv: y0, y1 = y1, y0
        for t, (x, y) in enumerate(((x0, y0), (x1, y0), (x0, y1), (x1, y1))):
            blit(canvas, gfx[32 * t:32 * t + 32], x, y, fh, fv)
sets = [('forward', [(0x300000, 0x300100), (0x300100, 0)]), ('right', [(0x300200, 0)]), ('left', [(0x300300, 0)])]
for name, frames in sets:
    for layers in frames:
        canvas = [[None] * 128 for _ in range(128)]
        for at in layers:
            if at: draw(canvas, at)
        pts = [(x, y) for y in range(128) for x in range(128) if canvas[y][x]]
        if not pts: continue
        xs = [p[0] for p in pts]; ys = [p[1] for p in pts]
        w, h = max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
        px = b''.join(canvas[y][x] or bytes(4) for y in range(min(ys), max(ys) + 1) for x in range(min(xs), max(xs) + 1))
        print(name, w, h, hashlib.sha256(px).hexdigest())
)PY";

// The offsets repeat those at which the python script writes its palette and records. Forward
// frame 0 has a lower and an upper layer; frame 1 leaves `upper` at the zero from value
// initialisation, which means no second layer. `back` keeps a count of zero.
JbDancer test_dancer() {
  JbDancer d{};
  d.palette_offset = 0x40;
  d.forward.count = 2;
  d.forward.lower[0] = 0x300000;
  d.forward.upper[0] = 0x300100;
  d.forward.lower[1] = 0x300100;
  d.right.count = 1;
  d.right.lower[0] = 0x300200;  // 25 pieces: nothing
  d.left.count = 1;
  d.left.lower[0] = 0x300300;  // type 4: nothing
  return d;
}

// Writes the built frames in the line format the python model prints, so the two can be compared
// as plain strings. Each set is an offset and count into the one shared `frames` list, and a frame
// that turns up in the wrong set changes the text.
std::string frames_text(const std::vector<JbImage>& frames, const JbSetRange sets[4]) {
  static const char* const kNames[4] = {"forward", "right", "left", "back"};
  std::ostringstream out;
  for (int s = 0; s < 4; ++s)
    for (int i = sets[s].offset; i < sets[s].offset + sets[s].count; ++i) {
      const JbImage& f = frames[size_t(i)];
      uint8_t digest[32];
      // Hashes four bytes per pixel in memory order, which must be red, green, blue, alpha to
      // match the bytes python hashes.
      vantraui_sha256_compute(f.pixels.data(), f.pixels.size() * 4, digest);
      out << kNames[s] << ' ' << f.width << ' ' << f.height << ' ';
      // Two hex digits and the terminator.
      char hex[3];
      for (uint8_t b : digest) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out << hex;
      }
      out << '\n';
    }
  return out.str();
}

TEST(Dancer, FramesEqualThePythonModel) {
  // The script puts this many zero bytes ahead of the image. With 512 the loader has to drop them,
  // or every offset in test_dancer() would be off by 512.
  for (int header : {0, 512}) {
    SCOPED_TRACE(header);
    TempDir dir;
    const std::string rom_path = dir.file("rom.sfc");
    ChildResult py = run_child({"python3", "-c", kPython, rom_path, std::to_string(header)});
    ASSERT_EQ(py.exit_code, 0) << py.err;
    // Two lines are expected, one for each forward frame; the right and left records draw nothing.
    // Without this check, a model and a builder that both drew nothing would agree.
    ASSERT_EQ(std::count(py.out.begin(), py.out.end(), '\n'), 2) << "the model drew no frames:\n" << py.out;
    JbRom rom;
    ASSERT_TRUE(jb_read_rom(rom_path.c_str(), &rom));
    // 4 MiB in both runs, so a 512-byte header does not count towards the size.
    ASSERT_EQ(rom.size, size_t(4) << 20);
    std::vector<JbImage> frames;
    JbSetRange sets[4];
    jb_build_dancer(rom.data(), rom.size, test_dancer(), &frames, sets);
    EXPECT_EQ(frames_text(frames, sets), py.out);
    EXPECT_EQ(sets[0].count, 2);
    // The right and left sets each name one frame, but a record that draws nothing yields no
    // image, so the resulting count is 0 rather than 1.
    EXPECT_EQ(sets[1].count, 0);
    EXPECT_EQ(sets[2].count, 0);
  }
}

// Sizes outside 3 to 6 MiB give no ROM image.
TEST(Dancer, ImagesOfTheWrongSizeAreRefused) {
  TempDir dir;
  // One size well below the range, then one byte under its lower end and one byte over its upper
  // end.
  for (size_t size : {size_t(2) << 20, (size_t(3) << 20) - 1, (size_t(6) << 20) + 1}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(write_text(dir.file("r.sfc"), std::string(size, '\0')));
    JbRom rom;
    EXPECT_FALSE(jb_read_rom(dir.file("r.sfc").c_str(), &rom));
    // A refusal must also leave no partial image behind.
    EXPECT_TRUE(rom.empty());
  }
  JbRom rom;
  EXPECT_FALSE(jb_read_rom(dir.file("missing.sfc").c_str(), &rom));
}

// A pick reads the ROM once: the image is kept while the file stays the same
// file with the same size and times, and read again once any of them change.
TEST(Dancer, TheRomIsReadOnceUntilItsFileChanges) {
  TempDir dir;
  const std::string path = dir.file("rom.sfc"), other = dir.file("other.sfc");
  // The smallest size that is accepted, so halving the file later takes it out of range.
  const size_t size = size_t(3) << 20;
  // Returns the first byte and the address of the image, as in "a@" followed by a number, or
  // "refused". Equal strings mean the same buffer was handed out again; tests that care only about
  // the content look at character 0.
  auto first_byte = [](const std::string& p) {
    JbRom rom;
    if (!jb_load_rom(p.c_str(), &rom)) return std::string("refused");
    return std::string(1, char(rom.data()[0])) + "@" + std::to_string(uintptr_t(rom.data()));
  };
  // Sets the access and modification times to the same whole second.
  auto set_mtime = [](const std::string& p, time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    return utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
  };
  // The kept image outlives a single call, so it is dropped before the test and again at its end
  // to keep it out of other tests.
  jb_forget_rom();
  ASSERT_TRUE(write_text(path, std::string(size, 'a')));
  const std::string a = first_byte(path);
  ASSERT_EQ(a[0], 'a');
  EXPECT_EQ(first_byte(path), a) << "the same file is not read again";
  // Rewritten in place, same size, a later time.
  ASSERT_TRUE(write_text(path, std::string(size, 'b')));
  // An explicit time is needed: two writes in quick succession could carry the same timestamp, and
  // the size does not change.
  ASSERT_TRUE(set_mtime(path, 2000000000));
  EXPECT_EQ(first_byte(path)[0], 'b');
  // Replaced by another file carrying the same size and times.
  ASSERT_TRUE(write_text(other, std::string(size, 'c')));
  // The same size and modification time as the file it is about to replace, so those two alone
  // cannot tell them apart.
  ASSERT_TRUE(set_mtime(other, 2000000000));
  // The rename puts a different file under the old path; the image kept for that path must not be
  // served for it.
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(first_byte(path)[0], 'c');
  // Another path is another file; a file cut below 3 MiB is refused.
  ASSERT_TRUE(write_text(other, std::string(size, 'd')));
  EXPECT_EQ(first_byte(other)[0], 'd');
  // 1.5 MiB is left. The image of this path was just loaded, so a loader that did not look at the
  // file again would still return it.
  ASSERT_EQ(truncate(other.c_str(), off_t(size / 2)), 0);
  EXPECT_EQ(first_byte(other), "refused");
  EXPECT_EQ(first_byte(dir.file("missing.sfc")), "refused");
  jb_forget_rom();
}

// Flips of a single tile: a one-pixel mark lands in the mirrored corner.
TEST(Dancer, TileFlipsAsATable) {
  uint8_t tile[32] = {};
  // The top bit of a row's byte is its leftmost pixel, and byte 0 holds the lowest bit of the
  // colour number for row 0.
  tile[0] = 0x80;  // row 0, pixel 0, colour 1
  // Entry 1 is opaque red with red in the lowest byte. Colour 0 is transparent, so the tile's
  // other 63 pixels must leave the canvas alone.
  uint32_t palette[16] = {0, 0xFF0000FFu};
  // The expected position is inside the tile: a flip sends 0 to 7 on its own axis only.
  const struct {
    bool h, v;
    int x, y;
  } cases[] = {{false, false, 0, 0}, {true, false, 7, 0}, {false, true, 0, 7}, {true, true, 7, 7}};
  for (const auto& c : cases) {
    std::vector<uint32_t> canvas(128 * 128);
    jb_blit_4bpp_tile(tile, palette, canvas.data(), 10, 20, c.h, c.v);
    // The canvas is 128 pixels wide, so with both flips the mark is at column 17 of row 27, index
    // 27 * 128 + 17 = 3473.
    EXPECT_EQ(canvas[size_t(20 + c.y) * 128 + size_t(10 + c.x)], 0xFF0000FFu) << c.h << c.v;
    // Exactly one pixel of the 16384 may change.
    EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 0u), 128 * 128 - 1);
  }
  // Clipped at the canvas edge.
  std::vector<uint32_t> canvas(128 * 128);
  // The mark falls at column -1 of row 127. Without a check on x its index would be 127 * 128 - 1
  // = 16255, the last pixel of row 126, so an unclipped blit would show up there. Rows 1 to 7 of
  // the tile lie below the canvas.
  jb_blit_4bpp_tile(tile, palette, canvas.data(), -1, 127, false, false);
  EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 0u), 128 * 128);
}

}  // namespace

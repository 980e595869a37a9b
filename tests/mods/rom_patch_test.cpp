// The content variants' IPS and BPS applier against patches made and applied
// by python scripts of ours that follow the formats (tests/mods/data).
#include "mods/rom_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

using Bytes = std::vector<uint8_t>;

// A linear congruential generator, so a seed gives the same bytes on each run. Bits 16 to 23 are
// taken because the low bits of such a generator repeat after short periods.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    b[i] = uint8_t(seed >> 16);
  }
  return b;
}

// Runs the Python tools on files in one temporary folder. The names s, t, p and r are reused, so a
// later call overwrites the files of an earlier one; results are therefore returned as bytes and
// not as paths.
class RomPatch : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string tool(const std::string& name) { return source_dir() + "/tests/mods/data/" + name; }
  std::string put(const std::string& name, const Bytes& b) {
    EXPECT_TRUE(write_file(dir_.file(name), b.data(), b.size()));
    return dir_.file(name);
  }
  Bytes ips_encode(const Bytes& src, const Bytes& tgt) {
    ChildResult r = run_child({"python3", tool("ips_tool.py"), "encode", put("s", src), put("t", tgt), dir_.file("p")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(dir_.file("p"));
  }
  Bytes bps_encode(const Bytes& src, const Bytes& tgt) {
    ChildResult r = run_child(
        {"python3", source_dir() + "/tests/host/data/bps_encode.py", put("s", src), put("t", tgt), dir_.file("p")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(dir_.file("p"));
  }
  // Python's reading of an IPS patch: the result, or false for an invalid one.
  bool ips_reference(const Bytes& src, const Bytes& patch, Bytes* out) {
    ChildResult r =
        run_child({"python3", tool("ips_tool.py"), "apply", put("s", src), put("p", patch), dir_.file("r")});
    // The script exits with 0 for an invalid patch too and gives its verdict on stdout. A non-zero
    // exit is thus a failure of the script itself, not a refusal.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (r.out != "ok\n") return false;
    *out = read_file(dir_.file("r"));
    return true;
  }
};

// Calls the applier and returns its status. The outputs start as a bogus pointer and 99, so the
// checks on failure prove that the applier reset them to null and 0. On success the buffer belongs
// to the caller and is released with free after the copy; on failure out keeps its old content.
int apply(const Bytes& src, const Bytes& patch, size_t limit, Bytes* out) {
  uint8_t* result = reinterpret_cast<uint8_t*>(1);
  size_t size = 99;
  // Separate copies, so a read past either end is the sanitizer's to see.
  Bytes s = src, p = patch;
  // data() of an empty vector may be null, and a null source is refused as a bad argument, so an
  // empty source is passed as a pointer to a literal.
  const int code = snes_rom_patch_apply(s.empty() ? reinterpret_cast<const uint8_t*>("") : s.data(), s.size(), p.data(),
                                        p.size(), limit, &result, &size);
  if (code == 0) {
    out->assign(result, result + size);
    std::free(result);
  } else {
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(size, 0u);
  }
  return code;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }
// IPS stores numbers with the high byte first: offset 2000 becomes 00 07 D0, and be16(300) becomes
// 01 2C.
Bytes be24(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

TEST_F(RomPatch, IpsCasesAgreeWithPython) {
  const Bytes src = pattern(1024, 7);
  struct Case {
    const char* name;
    Bytes patch;
    size_t limit;
    int code;
  };
  // The source has 1024 bytes. A 3-byte record at 2000 gives 2003 bytes, with 1024 to 1999 zero. A
  // record of size 0 is a run: a count and one value follow, here filling 10 to 309. After EOF
  // exactly three bytes are taken as a final size. With limit 1024, 1020 + 5 = 1025 is refused and
  // 1020 + 4 = 1024 is accepted.
  const Case cases[] = {
      {"empty patch copies the source", cat({text("PATCH"), text("EOF")}), 1 << 20, 0},
      {"record past the end leaves a zero gap", cat({text("PATCH"), be24(2000), be16(3), {1, 2, 3}, text("EOF")}),
       1 << 20, 0},
      {"run record", cat({text("PATCH"), be24(10), be16(0), be16(300), {0xAB}, text("EOF")}), 1 << 20, 0},
      {"cut to a smaller size", cat({text("PATCH"), text("EOF"), be24(100)}), 1 << 20, 0},
      {"a larger cut size changes nothing", cat({text("PATCH"), text("EOF"), be24(5000)}), 1 << 20, 0},
      {"two bytes after EOF", cat({text("PATCH"), text("EOF"), be16(5)}), 1 << 20, 1},
      {"four bytes after EOF", cat({text("PATCH"), text("EOF"), be16(5), be16(5)}), 1 << 20, 1},
      {"data past the patch end", cat({text("PATCH"), be24(0), be16(9), {1, 2, 3}, text("EOF")}), 1 << 20, 1},
      {"run length zero", cat({text("PATCH"), be24(0), be16(0), be16(0), {1}, text("EOF")}), 1 << 20, 1},
      {"no EOF", cat({text("PATCH"), be24(0), be16(1), {1}}), 1 << 20, 1},
      {"record one byte past the limit", cat({text("PATCH"), be24(1020), be16(5), {1, 2, 3, 4, 5}, text("EOF")}), 1024,
       4},
      {"record ending at the limit", cat({text("PATCH"), be24(1020), be16(4), {1, 2, 3, 4}, text("EOF")}), 1024, 0},
      {"limit below the source", cat({text("PATCH"), text("EOF")}), 1023, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes ours, python;
    EXPECT_EQ(apply(src, c.patch, c.limit, &ours), c.code);
    const bool valid = ips_reference(src, c.patch, &python);
    // Code 4 has no counterpart to compare with, since the Python tool is not told the limit.
    if (c.code == 0) {
      ASSERT_TRUE(valid);
      EXPECT_EQ(ours, python);
    } else if (c.code == 1) {
      EXPECT_FALSE(valid);
    }
  }
}

TEST_F(RomPatch, EncodedIpsAndBpsPatchesGiveTheTarget) {
  // The target differs from the source in three ways: 40 changed bytes from 200, a run of 100
  // equal bytes from 1000, and 500 bytes beyond the source's end.
  Bytes src = pattern(3000, 1), tgt = src;
  for (int i = 0; i < 40; i++) tgt[200 + i] = uint8_t(i);
  std::fill(tgt.begin() + 1000, tgt.begin() + 1100, 0x5A);  // a run
  tgt.resize(3500, 0x11);
  Bytes out;
  EXPECT_EQ(apply(src, ips_encode(src, tgt), 1 << 20, &out), 0);
  EXPECT_EQ(out, tgt);
  EXPECT_EQ(apply(src, bps_encode(src, tgt), 1 << 20, &out), 0);
  EXPECT_EQ(out, tgt);
  // Records can only write bytes, so a target shorter than its source needs the size after EOF.
  Bytes shorter(src.begin(), src.begin() + 2000);
  EXPECT_EQ(apply(src, ips_encode(src, shorter), 1 << 20, &out), 0);
  EXPECT_EQ(out, shorter);
  // A target copy one byte behind the output repeats the previous byte.
  Bytes runs(64, 'y');
  runs[0] = 'x';
  EXPECT_EQ(apply({'x', 'y'}, bps_encode({'x', 'y'}, runs), 1 << 20, &out), 0);
  EXPECT_EQ(out, runs);
}

TEST_F(RomPatch, BpsRefusals) {
  const Bytes src = pattern(2048, 3);
  Bytes tgt = src;
  for (int i = 0; i < 64; i++) tgt[100 + 3 * i] ^= 0xFF;
  const Bytes patch = bps_encode(src, tgt);
  Bytes out;
  Bytes flipped = patch;
  // Byte 6 lies behind the four-byte magic. The file's checksum no longer fits, which is reported
  // as an invalid patch.
  flipped[6] ^= 1;
  EXPECT_EQ(apply(src, flipped, 1 << 20, &out), 1) << "patch checksum";
  Bytes other = src;
  other[0] ^= 1;
  EXPECT_EQ(apply(other, patch, 1 << 20, &out), 2) << "another source";
  Bytes wrong_target = patch;
  // A BPS file ends in three little-endian CRC-32 values: source, target, patch. This changes the
  // first byte of the target's. The patch checksum covers that byte and has to be made anew, or
  // the applier would stop with 1 before it compared the result.
  wrong_target[wrong_target.size() - 8] ^= 1;
  const uint32_t crc = crc32_compute(wrong_target.data(), wrong_target.size() - 4);
  for (int i = 0; i < 4; i++) wrong_target[wrong_target.size() - 4 + i] = uint8_t(crc >> (8 * i));
  EXPECT_EQ(apply(src, wrong_target, 1 << 20, &out), 3) << "target checksum";
  // Source and target both have 2048 bytes, so this limit is one short.
  EXPECT_EQ(apply(src, patch, 2047, &out), 4) << "limit";
  // A header number longer than 64 bits.
  Bytes huge = text("BPS1");
  // BPS numbers carry seven bits in each byte, low bits first, and a set high bit marks the last
  // byte. Ten bytes without it already hold 70 bits, so the eleventh falls outside 64; the two
  // 0x80 after it are zeros.
  for (int i = 0; i < 10; i++) huge.push_back(0x7F);
  huge.push_back(0x81);
  huge.push_back(0x80);
  huge.push_back(0x80);
  huge.resize(huge.size() + 8, 0);
  const uint32_t sc = crc32_compute(src.data(), src.size());
  for (int i = 0; i < 4; i++) huge.push_back(uint8_t(sc >> (8 * i)));
  // With a fitting patch checksum, the refusal cannot be put down to a checksum mismatch.
  const uint32_t pc = crc32_compute(huge.data(), huge.size());
  for (int i = 0; i < 4; i++) huge.push_back(uint8_t(pc >> (8 * i)));
  EXPECT_EQ(apply(src, huge, 1 << 20, &out), 1) << "a number beyond 64 bits";
}

TEST(RomPatchDetect, KindsAndArguments) {
  const Bytes ips7 = text("PATCHEO"), ips8 = text("PATCHEOF"), bps15(15, 'B'), src = {1, 2, 3};
  // Detection goes by the magic and the smallest possible size: 5 + 3 bytes for IPS, 4 + 12 bytes
  // of checksums for BPS. Sixteen bytes that are zero after the magic still count as BPS, so a
  // detected kind does not mean that the patch will apply.
  Bytes bps16 = text("BPS1");
  bps16.resize(16, 0);
  Bytes bps15b = text("BPS1");
  bps15b.resize(15, 0);
  EXPECT_EQ(snes_rom_patch_detect(ips7.data(), ips7.size()), 0);
  EXPECT_EQ(snes_rom_patch_detect(ips8.data(), ips8.size()), 1);
  EXPECT_EQ(snes_rom_patch_detect(bps15b.data(), bps15b.size()), 0);
  EXPECT_EQ(snes_rom_patch_detect(bps16.data(), bps16.size()), 2);
  EXPECT_EQ(snes_rom_patch_detect(nullptr, 100), 0);
  Bytes out;
  EXPECT_EQ(apply(src, ips7, 100, &out), 1);
  EXPECT_EQ(apply(src, bps15b, 100, &out), 1);
  uint8_t* result = nullptr;
  size_t size = 0;
  // ips8 is a complete patch, so each refusal here comes from the one bad argument. A limit of 0
  // counts as such an argument and gives 1, not the size code 4. The calls are direct because
  // apply() fills in all pointers.
  EXPECT_EQ(snes_rom_patch_apply(src.data(), 3, ips8.data(), 8, 0, &result, &size), 1) << "limit 0";
  EXPECT_EQ(snes_rom_patch_apply(nullptr, 3, ips8.data(), 8, 10, &result, &size), 1);
  EXPECT_EQ(snes_rom_patch_apply(src.data(), 3, ips8.data(), 8, 10, &result, nullptr), 1);
  EXPECT_EQ(snes_rom_patch_apply(src.data(), 3, ips8.data(), 8, 10, nullptr, &size), 1);
  const char* texts[] = {"ok",
                         "patch is not a valid IPS or BPS file",
                         "patch was made for a different source ROM",
                         "patched result failed its own checksum",
                         "patched result exceeds the size limit",
                         "out of memory",
                         "unknown patch error"};
  // Codes 0 to 5 have texts of their own; 6 is the first value past them and shares the fallback
  // with -1.
  for (int code = 0; code <= 6; code++) EXPECT_STREQ(snes_rom_patch_status_text(code), texts[code]);
  EXPECT_STREQ(snes_rom_patch_status_text(-1), "unknown patch error");
}

}  // namespace

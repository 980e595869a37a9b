// ROM identity verdicts, header description, and the file choosers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/launcher.h"
#include "host/rom_identity.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Computes a reference value outside the code under test: `expr` is pasted into a small Python
// program in which d holds the file's bytes, and the first line printed is returned. The path
// travels as an argument and so needs no quoting. A failing child is reported but does not stop
// the caller, which then gets whatever was printed.
std::string python(const std::string& path, const std::string& expr) {
  ChildResult r = run_child({"python3", "-c",
                             "import hashlib,zlib,sys\nd=open(sys.argv[1],'rb').read()\nprint(" + expr + ")", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// A 64 KiB LoROM-style image with a scoring header at $7FC0 whose checksum
// is right unless `bad_checksum`.
std::vector<uint8_t> make_image(bool bad_checksum) {
  std::vector<uint8_t> img(0x10000, 0xEA);
  uint8_t* h = img.data() + 0x7FC0;
  const char title[] = "TEST \"QUOTE\" GAME    ";
  // Copies the 21 title bytes without the terminator. The quotes inside the title come out as
  // spaces in the descriptions expected below.
  memcpy(h, title, 21);
  h[0x15] = 0x20;
  h[0x19] = 0x01;
  h[0x1B] = 0x03;
  // Reset vector, low byte first: $8000, where the ROM area of a LoROM bank starts.
  h[0x3C] = 0x00;
  h[0x3D] = 0x80;
  // Placeholder pair for the sum. A checksum and its complement differ in every bit, so their four
  // bytes add up to 2 * 0xFF = 0x1FE whatever the checksum is, and FF FF 00 00 adds up to the
  // same.
  h[0x1C] = 0xFF;
  h[0x1D] = 0xFF;
  h[0x1E] = 0;
  h[0x1F] = 0;
  uint32_t sum = 0;
  for (uint8_t b : img) sum += b;
  uint16_t ck = (uint16_t)sum;  // the complement pair always adds 0x1FE, already counted
  // The complement is derived after this change, so a bad image still has a consistent pair and
  // its header is still recognised; it is the sum over the bytes that disagrees.
  if (bad_checksum) ck ^= 0x1111;
  uint16_t cp = (uint16_t)~ck;
  h[0x1C] = cp & 0xFF;
  h[0x1D] = cp >> 8;
  h[0x1E] = ck & 0xFF;
  h[0x1F] = ck >> 8;
  return img;
}

TEST(RomIdentity, DigestsMatchPythonForSfcAndSmc) {
  TempDir dir;
  std::vector<uint8_t> rom = read_file(test_rom("host_fixture.sfc"));
  ASSERT_EQ(rom.size(), 32768u);
  std::string sfc = dir.file("a.sfc"), smc = dir.file("a.smc");
  write_file(sfc, rom.data(), rom.size());
  // Plays the 512-byte copier header. The reference digests come from the headerless file, so the
  // .smc passes only if these bytes are left out of the hash.
  std::vector<uint8_t> headered(512, 0x55);
  headered.insert(headered.end(), rom.begin(), rom.end());
  write_file(smc, headered.data(), headered.size());
  std::string sha = python(sfc, "hashlib.sha256(d).hexdigest()");
  std::string sha1 = python(sfc, "hashlib.sha1(d).hexdigest()");
  std::string crc = python(sfc, "'%08X' % zlib.crc32(d)");
  for (const std::string& path : {sfc, smc}) {
    SnesRomIdentityResult r;
    char text[1536];
    EXPECT_EQ(snes_rom_identity_check_file(path.c_str(), nullptr, 0, sha.c_str(), "Game", nullptr, &r, text,
                                           sizeof text),
              0);
    EXPECT_EQ(r.sha256_hex, sha) << path;
    EXPECT_EQ(r.sha1_hex, sha1) << path;
    EXPECT_EQ(r.crc32_hex, crc) << path;
    EXPECT_STREQ(text, "");
  }
  // The upper-case form of the expected digest is the same dump.
  std::string upper = sha;
  for (char& c : upper) c = (char)toupper(c);
  // Passes neither a result nor a text buffer: the verdict alone can be asked for.
  EXPECT_EQ(snes_rom_identity_check_file(sfc.c_str(), nullptr, 0, upper.c_str(), "Game", nullptr, nullptr, nullptr, 0),
            0);
}

// With no expected digest only whether the file can be an SNES image is
// checked; a file that cannot be one is refused with the reason.
TEST(RomIdentity, EmptyExpectedDigestChecksOnlyThatItCanBeAnSnesImage) {
  TempDir dir;
  const std::string good = dir.file("good.sfc"), tiny = dir.file("tiny.sfc");
  // The checksum is deliberately wrong: without an expected digest that does not count against the
  // file.
  std::vector<uint8_t> img = make_image(true);
  write_file(good, img.data(), img.size());
  write_file(tiny, "123456789", 9);
  SnesRomIdentityResult r;
  // Old contents give the empty-text check below its meaning: a successful check has to clear the
  // buffer.
  char text[256] = "stale";
  EXPECT_EQ(snes_rom_identity_check_file(good.c_str(), nullptr, 0, "", "Game", nullptr, &r, text, sizeof text), 0);
  EXPECT_EQ(r.revision_index, -1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(snes_rom_identity_check_file(tiny.c_str(), nullptr, 0, nullptr, "Game", nullptr, &r, text, sizeof text),
            kSnesRomNotRecognised);
  EXPECT_STREQ(text, "This file is 9 bytes; an SNES ROM image is at least 32 KB (32,768 bytes).");
  EXPECT_EQ(snes_rom_identity_check_file("/nonexistent/file", nullptr, 0, "", "Game", nullptr, &r, text, sizeof text),
            kSnesRomUnreadable);
  // A null path gives the unreadable verdict, even with nowhere to store details.
  EXPECT_EQ(snes_rom_identity_check_file(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            kSnesRomUnreadable);
}

TEST(RomIdentity, VerdictTable) {
  std::vector<uint8_t> img = make_image(false);
  SnesRomIdentityResult probe;
  // No SHA-256 can equal "x", but the digests are filled in whatever the verdict, so this call
  // serves to obtain them.
  snes_rom_identity_check_image(img.data(), img.size(), nullptr, 0, "x", nullptr, nullptr, &probe, nullptr, 0);
  std::string sha = probe.sha256_hex, crc = probe.crc32_hex;
  std::string other(64, 'b');
  // The first row can be recognised by its CRC-32 alone. The second describes the dump whose
  // SHA-256 the mismatch cases ask for, and supplies the name in "needs Ardenfall (USA)".
  SnesRomRevision rows[] = {
      {"Other dump (Japan)", nullptr, nullptr, crc.c_str(), "Japanese text."},
      {"Ardenfall (USA)", other.c_str(), nullptr, nullptr, nullptr},
  };
  // Both archives are far below 32 KB, so verdict 3 shows that the signature is recognised before
  // the size is judged.
  const uint8_t zip[] = {'P', 'K', 3, 4, 0, 0};
  const uint8_t gz[] = {0x1F, 0x8B, 0};
  const uint8_t one[] = {0x42};
  // The size is judged after the copier header comes off: 32256 - 512 = 31744 bytes, 1024 short of
  // the minimum.
  const std::vector<uint8_t> headered_short(31744 + 512, 0xEA);
  const std::vector<uint8_t> blank(0x10000, 0);
  std::vector<uint8_t> low_vector = img;
  low_vector[0x7FC0 + 0x3D] = 0x1F;  // reset at $1F00: work RAM, not ROM
  // The header at the HiROM place only, checksum pair wrong, map mode $21.
  std::vector<uint8_t> hirom(0x10000, 0);
  hirom[0xFFC0 + 0x15] = 0x21;
  // High byte of a reset vector of $8000. The checksum pair is all zero and so not complementary,
  // yet the map mode and the vector are enough for acceptance when no digest is expected.
  hirom[0xFFC0 + 0x3D] = 0x80;
  const std::string kNoHeader =
      "It has no SNES cartridge header at any place a cartridge keeps one (LoROM $7FC0, HiROM $FFC0, ExHiROM "
      "$40FFC0), so it is not an SNES ROM image.";
  // A null `game` selects the terse wording, which leaves out the row's note and the "Help." text.
  // The verdicts are 0 for a match, 1 for another known dump, 2 for not recognised, 3 for an
  // archive and 4 for an empty file.
  struct Case {
    const char* name;
    const uint8_t* data;
    size_t size;
    const SnesRomRevision* rows;
    int count;
    const char* expected;
    const char* game;
    int verdict;
    std::string text;
  };
  const Case cases[] = {
      {"match", img.data(), img.size(), rows, 2, sha.c_str(), "Ardenfall", 0, ""},
      {"other known dump (long)", img.data(), img.size(), rows, 2, other.c_str(), "Ardenfall", 1,
       "This is Other dump (Japan). Ardenfall needs Ardenfall (USA) (SHA-256 " + other +
           "). Japanese text. Help."},
      {"other known dump (terse)", img.data(), img.size(), rows, 2, other.c_str(), nullptr, 1,
       "Wrong ROM: this is Other dump (Japan). Select Ardenfall (USA) (SHA-256 " + other + ")."},
      {"unknown (long)", img.data(), img.size(), nullptr, 0, other.c_str(), "Ardenfall", 2,
       "Its header reads \"TEST  QUOTE  GAME\" v1.3 (North America). This file does not match any known dump (its "
       "SHA-256 is " + sha + "). It may be another revision or region, a hack, a translation or a bad dump. "
       "Ardenfall needs the original ROM (SHA-256 " + other + "). Help."},
      {"unknown (terse)", img.data(), img.size(), nullptr, 0, other.c_str(), nullptr, 2,
       "Not a known dump (header \"TEST  QUOTE  GAME\" v1.3, North America). Select the original ROM (SHA-256 " +
           other + ")."},
      {"zip", zip, sizeof zip, nullptr, 0, other.c_str(), nullptr, 3,
       "This is a ZIP archive: extract the ROM from it first."},
      {"gzip", gz, sizeof gz, nullptr, 0, other.c_str(), "G", 3,
       "This is a gzip archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside."},
      {"one byte", one, 1, nullptr, 0, other.c_str(), nullptr, 2,
       "This file is 1 bytes; an SNES ROM image is at least 32 KB (32,768 bytes)."},
      {"one byte, no digest", one, 1, nullptr, 0, "", "G", 2,
       "This file is 1 bytes; an SNES ROM image is at least 32 KB (32,768 bytes)."},
      {"short after a copier header", headered_short.data(), headered_short.size(), nullptr, 0, nullptr, "G", 2,
       "This file is 31744 bytes after its 512-byte copier header; an SNES ROM image is at least 32 KB "
       "(32,768 bytes)."},
      {"no header anywhere, no digest", blank.data(), blank.size(), nullptr, 0, nullptr, "G", 2, kNoHeader},
      {"reset vector into RAM", low_vector.data(), low_vector.size(), nullptr, 0, nullptr, "G", 2, kNoHeader},
      {"hirom header, no digest", hirom.data(), hirom.size(), nullptr, 0, nullptr, "G", 0, ""},
      {"zip, no digest", zip, sizeof zip, nullptr, 0, nullptr, "G", 3,
       "This is a ZIP archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside."},
      {"empty", nullptr, 0, nullptr, 0, other.c_str(), "G", 4, "This file is empty."},
  };
  // The text buffer starts uninitialised in each round, so the rows that expect no text also check
  // that the function terminates it.
  for (const Case& c : cases) {
    SnesRomIdentityResult r;
    char text[1536];
    int v = snes_rom_identity_check_image(c.data, c.size, c.rows, c.count, c.expected, c.game, "Help.", &r, text,
                                          sizeof text);
    EXPECT_EQ(v, c.verdict) << c.name;
    EXPECT_EQ(r.code, c.verdict) << c.name;
    EXPECT_EQ(std::string(text), c.text) << c.name;
  }
}

// Row 0 matches the image by CRC-32 and comes first, yet row 1 carries the expected SHA-256 and
// must decide, giving verdict 0 and index 1. When the expected digest belongs to no row, the first
// matching row is reported with verdict 1.
TEST(RomIdentity, LaterRowWithTheExpectedDigestWins) {
  std::vector<uint8_t> img = make_image(false);
  SnesRomIdentityResult r;
  snes_rom_identity_check_image(img.data(), img.size(), nullptr, 0, "x", nullptr, nullptr, &r, nullptr, 0);
  std::string sha = r.sha256_hex, crc = r.crc32_hex;
  SnesRomRevision rows[] = {{"by crc", nullptr, nullptr, crc.c_str(), nullptr},
                            {"by sha", sha.c_str(), nullptr, nullptr, nullptr},
                            {"no digest", nullptr, nullptr, nullptr, nullptr}};
  EXPECT_EQ(snes_rom_identity_check_image(img.data(), img.size(), rows, 3, sha.c_str(), "G", nullptr, &r, nullptr, 0),
            0);
  EXPECT_EQ(r.revision_index, 1);
  EXPECT_EQ(snes_rom_identity_check_image(img.data(), img.size(), rows, 3, std::string(64, 'c').c_str(), "G",
                                          nullptr, &r, nullptr, 0),
            1);
  EXPECT_EQ(r.revision_index, 0);
  // A row whose digests are all null must match nothing, or it would claim every image.
  EXPECT_EQ(snes_rom_revision_matches(&rows[2], sha.c_str(), r.sha1_hex, crc.c_str()), 0);
  EXPECT_EQ(snes_rom_revision_find_sha256(rows, 3, sha.c_str()), 1);
  EXPECT_EQ(snes_rom_revision_find_sha256(nullptr, 3, sha.c_str()), -1);
}

TEST(RomIdentity, HeaderDescription) {
  char text[256];
  std::vector<uint8_t> good = make_image(false);
  ASSERT_EQ(snes_rom_describe_header(good.data(), good.size(), text, sizeof text), 1);
  EXPECT_STREQ(text, "Its header reads \"TEST  QUOTE  GAME\" v1.3 (North America).");
  std::vector<uint8_t> bad = make_image(true);
  ASSERT_EQ(snes_rom_describe_header(bad.data(), bad.size(), text, sizeof text), 1);
  EXPECT_STREQ(text,
               "Its header reads \"TEST  QUOTE  GAME\" v1.3 (North America), but its checksum no longer matches, so it "
               "has been patched or is a bad dump.");
  // Too small for a header block, and a block without a valid complement or
  // map mode: nothing is described.
  EXPECT_EQ(snes_rom_describe_header(good.data(), 0x7FFF, text, sizeof text), 0);
  // The header block occupies 0x7FC0 to 0x7FFF, so 0x7FFF bytes lack its last one. The description
  // left by the previous call must be gone as well.
  EXPECT_STREQ(text, "");
  std::vector<uint8_t> blank(0x8000, 0);
  EXPECT_EQ(snes_rom_describe_header(blank.data(), blank.size(), text, sizeof text), 0);
}

TEST(RomIdentity, ChecksumRepeatsTheRemainderOfOddSizes) {
  // Sizes past a power of two: 1.5 MiB (the last half MiB taken twice),
  // 88 KiB (the last 24 KiB taken two and two-thirds times), 64 KiB and 42
  // bytes. The header's sum comes from python: the bytes up to the largest
  // power of two, then the rest repeated to that length.
  TempDir dir;
  for (size_t size : {size_t(0x180000), size_t(0x16000), size_t(0x1002A)}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> img(size);
    // Without the second term the pattern would repeat every 256 bytes.
    for (size_t i = 0; i < size; ++i) img[i] = uint8_t(i * 131 + i / 4093);
    uint8_t* h = img.data() + 0x7FC0;
    memcpy(h, "ODD SIZE IMAGE       ", 21);
    h[0x15] = 0x20;
    h[0x19] = 0;
    h[0x1B] = 0;
    h[0x3D] = 0x80;
    // The complement pair always adds 0x1FE.
    h[0x1C] = h[0x1D] = 0xFF;
    h[0x1E] = h[0x1F] = 0;
    const std::string path = dir.file("odd.sfc");
    ASSERT_TRUE(write_file(path, img.data(), img.size()));
    // For 0x16000 bytes p is 0x10000 and the rest is 0x6000, so 0x10000 // 0x6000 + 1 = 3 copies
    // of the rest are joined and cut to p bytes. The extra copy covers the fraction that the
    // whole-number division drops. The file still holds the placeholder pair, which adds the same
    // as the final one.
    const std::string sum = python(path,
                                   "(lambda p: (sum(d[:p]) + sum((d[p:] * (p // (len(d) - p) + 1))[:p])) & 0xFFFF)"
                                   "(1 << (len(d).bit_length() - 1))");
    // stoul throws on empty text, so a python run that printed nothing ends the test instead of
    // passing for a checksum of 0.
    const uint16_t ck = uint16_t(std::stoul(sum)), cp = uint16_t(~ck);
    h[0x1C] = cp & 0xFF;
    h[0x1D] = cp >> 8;
    h[0x1E] = ck & 0xFF;
    h[0x1F] = ck >> 8;
    char text[256];
    ASSERT_EQ(snes_rom_describe_header(img.data(), img.size(), text, sizeof text), 1);
    EXPECT_STREQ(text, "Its header reads \"ODD SIZE IMAGE\" v1.0 (Japan).");
    // One bit off in the last byte: the sum no longer matches.
    img.back() ^= 1;
    // The last byte lies in the repeated part and is counted 2, 2 and 1560 times for the three
    // sizes, so the flipped bit moves the sum by that much, which the 16-bit checksum cannot hide.
    ASSERT_EQ(snes_rom_describe_header(img.data(), img.size(), text, sizeof text), 1);
    EXPECT_NE(std::string(text).find("checksum no longer matches"), std::string::npos) << text;
  }
}

TEST(RomIdentity, UnreadableFile) {
  SnesRomIdentityResult r;
  char text[256];
  EXPECT_EQ(snes_rom_identity_check_file("/nonexistent/rom.sfc", nullptr, 0, std::string(64, 'a').c_str(), "G",
                                         nullptr, &r, text, sizeof text),
            4);
  EXPECT_STREQ(text, "This file could not be read. It may have been moved or deleted.");
  // The test does not initialise r, so an empty digest shows that the result is cleared on failure
  // too.
  EXPECT_STREQ(r.sha256_hex, "");
}

// Fake choosers: a script that prints `line` and exits with `status`.
TEST(RomPicker, ChooserLineRules) {
  TempDir dir;
  std::string script = dir.file("chooser");
  struct Case {
    std::string line;
    int status;
    size_t out_size;
    int taken;
  };
  const Case cases[] = {
      {"/roms/game.sfc", 0, 64, 1},
      {"/roms/game.sfc", 1, 64, 0},             // cancelled
      {"", 0, 64, 0},                           // nothing chosen
      {std::string(63, 'p'), 0, 64, 1},         // one shorter than the buffer
      {std::string(64, 'p'), 0, 64, 0},         // does not fit
      {"/roms/crlf.sfc\r", 0, 64, 1},
      {std::string(1100, 'p'), 0, 1024, 0},    // refused whole, never cut
  };
  for (const Case& c : cases) {
    // The second line checks that reading stops after the first: with an empty `line` it must not
    // be taken as the choice. The text sits between single quotes in the script, so a case must
    // not contain one.
    write_text(script, "#!/bin/sh\nprintf '%s\\nsecond line\\n' '" + c.line + "'\nexit " + std::to_string(c.status) +
                           "\n");
    chmod(script.c_str(), 0755);
    std::string argv0 = script;
    const char* argv[] = {argv0.c_str(), nullptr};
    // Filled without a terminator, so the comparison below relies on run_picker_cmd writing one.
    std::vector<char> out(c.out_size, 'x');
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // replaced the value.
    std::string old_path = getenv("PATH");
    // Narrows the search path to the temporary directory during the call. The script still runs,
    // since it names /bin/sh by its full path.
    setenv("PATH", dir.path().c_str(), 1);
    int got = run_picker_cmd(argv, out.data(), out.size());
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(got, c.taken) << c.line;
    if (got) {
      std::string want = c.line;
      if (!want.empty() && want.back() == '\r') want.pop_back();
      EXPECT_EQ(std::string(out.data()), want);
    }
  }
}

// The result -1 sets a chooser that could not be started apart from 0, which the table above
// expects for a cancelled, empty or oversized choice.
TEST(RomPicker, MissingChooserYieldsNothing) {
  const char* argv[] = {"no-such-chooser-here", nullptr};
  char out[64];
  EXPECT_EQ(run_picker_cmd(argv, out, sizeof out), -1);
}

}  // namespace

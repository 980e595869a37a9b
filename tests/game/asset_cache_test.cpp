// The asset cache on our image: tilesets decompressed by our $8C:988D and the
// sprite tables decoded into Extract/, stamped with the CRC python computes,
// a second run that decompresses nothing, the stamp rules, serving the
// tilesets and small sprites, and the room-transition drain.
#include <sys/stat.h>
#include <unistd.h>

#include "execution/interp_bridge.h"
#include "game/asset_cache.h"
#include "tests/game/game_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The tilesets of our image: the two seeds of types 0 and 3 and the three of
// each room header (at 21, 29 + s1 and 36 + s1 + s2), by SNES address, with
// their file offsets and sizes.
struct Tileset {
  // The offset is the address without its top two bits: 0xA08015 & 0x3FFFFF is 0x208015. It points
  // at a 3-byte header, while size counts only the decompressed bytes that follow it.
  uint32_t address, offset;
  uint16_t size;
};
// The first room header, at $A0:8000, shows the rule: its tilesets have 12 and 10 bytes first, so
// they start at 21 (0x15), 29 + 12 = 41 (0x29) and 36 + 12 + 10 = 58 (0x3A). A size changed here
// moves the addresses after it in the same room.
const Tileset kTilesets[] = {
    {0xC60100, 0x060100, 16}, {0xC6174D, 0x06174D, 8},  {0xA08015, 0x208015, 12}, {0xA08029, 0x208029, 10},
    {0xA0803A, 0x20803A, 6},  {0xA08115, 0x208115, 20}, {0xA08131, 0x208131, 4},  {0xA0813C, 0x20813C, 9},
    {0xA08215, 0x208215, 7},  {0xA08224, 0x208224, 7},  {0xA08232, 0x208232, 7},
};

// Six upper-case digits and a relative path, so $C6:0100 becomes Extract/TILESETS/C60100.bin under
// the working directory.
std::string tileset_file(uint32_t address) {
  char name[64];
  std::snprintf(name, sizeof name, "Extract/TILESETS/%06X.bin", address);
  return name;
}

struct Cache : GameImage {
  void SetUp() override {
    // The hook belongs to the process, not to the fixture, so it is cleared before the image is
    // set up and again after the cache is reset. One left behind would run inside the next test's
    // interpreter calls.
    interp_bridge_set_pre_opcode_hook(0, nullptr);
    GameImage::SetUp();
  }
  void TearDown() override {
    ZephAssetCacheReset();
    interp_bridge_set_pre_opcode_hook(0, nullptr);
  }
  // Stands in for a new program start: the cache in memory is dropped, while the files under
  // Extract/ stay and can be loaded.
  void init_again() {
    ZephAssetCacheReset();
    ZephAssetCacheInit();
  }
};

TEST_F(Cache, FirstRunExtractsEverythingAndStampsIt) {
  const CpuState cpu_before = g_cpu;
  const Bytes wram_before(g_ram, g_ram + kWramSize);
  testing::internal::CaptureStderr();
  ZephAssetCacheInit();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[AssetCache] TILESETS: 0 loaded from Extract/TILESETS/, 11 newly extracted\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[AssetCache] SPRITES: 0 chunks loaded from Extract/SPRITES/, 44 chunks newly extracted\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(std::memcmp(&cpu_before, &g_cpu, sizeof g_cpu), 0) << "the decompression runs left no trace";
  // Work RAM as it was, but for the call frames below the routine's stack
  // top ($1FF0).
  for (uint32_t i = 0; i < kWramSize; ++i) {
    if (i >= 0x1FE0 && i <= 0x1FF0) continue;
    if (g_ram[i] != wram_before[i]) {
      ADD_FAILURE() << "WRAM $" << std::hex << i << " changed";
      // One changed byte is enough to fail; going on could print a failure for much of work RAM.
      break;
    }
  }

  for (const Tileset& t : kTilesets) {
    // The + 3 skips the header. These tilesets are stored so that the bytes behind it already
    // equal the decompressed result.
    const Bytes want(file.begin() + t.offset + 3, file.begin() + t.offset + 3 + t.size);
    EXPECT_TRUE(ardenfall_test::read_file(tileset_file(t.address)) == want) << tileset_file(t.address);
    uint32_t length = 0;
    const uint8_t* data = ZephAssetCacheTileset(t.address, &length);
    ASSERT_NE(data, nullptr) << std::hex << t.address;
    EXPECT_TRUE(Bytes(data, data + length) == want) << std::hex << t.address;
  }
  EXPECT_FALSE(ardenfall_test::file_exists(tileset_file(0xC619ED))) << "type 5 is no tileset";
  EXPECT_EQ(ardenfall_test::list_files("Extract/TILESETS", ".bin").size(), 11u);

  // The stamps hold the CRC-32 python computes over the image.
  const std::string rom_path = ardenfall_test::test_rom("zeph_hirom.sfc");
  // Python's zlib gives a CRC independent of the code under test. Its print ends the line, so the
  // comparisons below also require the stamp to be eight lower-case digits and a newline.
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", "-c", "import sys, zlib; print('%08x' % (zlib.crc32(open(sys.argv[1], 'rb').read()) & 0xffffffff))",
       rom_path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ardenfall_test::read_text("Extract/TILESETS/rom_crc32.txt"), r.out);
  EXPECT_EQ(ardenfall_test::read_text("Extract/SPRITES/rom_crc32.txt"), r.out);

  const std::vector<std::string> small = ardenfall_test::list_files("Extract/SPRITES", ".bin");
  // Chunks hold 256 entries and are named by their first index in hex. Small sprites take 25 files
  // (0x0000 to 0x1800) and large ones 19 (0x0000 to 0x1200), 44 together. The last ones are short:
  // 3904 / 32 = 122 entries and 31488 / 128 = 246.
  ASSERT_EQ(small.size(), 44u);
  EXPECT_EQ(ardenfall_test::read_file("Extract/SPRITES/spr16_0000.bin").size(), 8192u);
  EXPECT_EQ(ardenfall_test::read_file("Extract/SPRITES/spr16_1800.bin").size(), 3904u);
  EXPECT_EQ(ardenfall_test::read_file("Extract/SPRITES/spr32_0000.bin").size(), 32768u);
  EXPECT_EQ(ardenfall_test::read_file("Extract/SPRITES/spr32_1200.bin").size(), 31488u);
}

TEST_F(Cache, SpriteEntriesDecoded) {
  ZephAssetCacheInit();
  const Bytes chunk = ardenfall_test::read_file("Extract/SPRITES/spr16_0000.bin");
  ASSERT_EQ(chunk.size(), 8192u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(chunk[i], i + 1) << "plain entry, byte " << i;
  // Entry 1 is the compressed kind: in its first 16 bytes the decoder leaves two zeros after each
  // stored pair, and the last 16 are filled completely.
  const Bytes kCompressed = {0xA0, 0xA1, 0, 0, 0xA2, 0xA3, 0, 0, 0xA4, 0xA5, 0, 0, 0xA6, 0xA7, 0, 0,
                             0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD,
                             0xBE, 0xBF};
  EXPECT_TRUE(Bytes(chunk.begin() + 32, chunk.begin() + 64) == kCompressed);
  const Bytes last = ardenfall_test::read_file("Extract/SPRITES/spr16_1800.bin");
  ASSERT_EQ(last.size(), 3904u);
  // Chunk 0x1800 starts at entry 6144, so position 121 is entry 6265, the last small sprite.
  EXPECT_EQ(last[121 * 32], 1) << "entry 6265";
  EXPECT_EQ(last[121 * 32 + 31], 32);
  const Bytes big = ardenfall_test::read_file("Extract/SPRITES/spr32_0000.bin");
  ASSERT_EQ(big.size(), 32768u);
  // The pattern wraps at a byte: i = 83 gives 256, stored as 0.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(big[i], uint8_t(i * 3 + 7)) << "plain entry, byte " << i;
  // Entry 1 of the large sprites, 128 bytes in as 8 groups of 16. The first byte differs from
  // group to group, so groups decoded in the wrong order are noticed.
  for (int g = 0; g < 8; ++g) {
    const Bytes want = {uint8_t(0xC0 + g), 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(Bytes(big.begin() + 128 + 16 * g, big.begin() + 144 + 16 * g) == want) << "group " << g;
  }
  // The pointer serves the small sprites, 32 bytes an entry, and not the spr32 files; its first
  // 256 entries must equal the first chunk on disk.
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), ZephAssetCacheSprites32()));
}

TEST_F(Cache, SecondRunDecompressesNothing) {
  ZephAssetCacheInit();
  init_again();
  const ZephAssetCacheCounts c = ZephAssetCacheLastCounts();
  EXPECT_EQ(c.tilesets_loaded, 11u);
  EXPECT_EQ(c.tilesets_extracted, 0u);
  EXPECT_EQ(c.sprite_chunks_loaded, 44u);
  EXPECT_EQ(c.sprite_chunks_extracted, 0u);
  // A chunk of the wrong size is decoded and written again.
  ASSERT_TRUE(ardenfall_test::write_text("Extract/SPRITES/spr16_0100.bin", "short"));
  init_again();
  // Only the damaged chunk is redone: 43 loaded and 1 extracted still make 44.
  EXPECT_EQ(ZephAssetCacheLastCounts().sprite_chunks_loaded, 43u);
  EXPECT_EQ(ZephAssetCacheLastCounts().sprite_chunks_extracted, 1u);
  EXPECT_EQ(ardenfall_test::read_file("Extract/SPRITES/spr16_0100.bin").size(), 8192u);
}

// A stamp counts when its text begins with the eight lower-case digits and white space follows.
// Otherwise the folder's .bin files are stale and go, and a new stamp is written.
TEST_F(Cache, StampRules) {
  // The leading zero checks that the stamp is padded to eight digits.
  const uint32_t crc = 0x0badf00d;
  const struct {
    const char* name;
    const char* stamp;  // null: none
    bool kept;
  } kCases[] = {
      {"same digits, CR LF", "0badf00d\r\n", true},
      {"same digits, then a space and text", "0badf00d made by hand\n", true},
      {"another ROM", "12345678\n", false},
      {"no stamp at all", nullptr, false},
      {"upper-case digits are another text", "0BADF00D\n", false},
  };
  for (const auto& c : kCases) {
    // Removing the tree may fail simply because there is none yet, which is fine; what matters is
    // that mkdir below starts from nothing.
    ASSERT_TRUE(ardenfall_test::remove_tree("Extract") || !ardenfall_test::file_exists("Extract"));
    ASSERT_EQ(mkdir("Extract", 0755), 0);
    ASSERT_EQ(mkdir("Extract/T", 0755), 0);
    for (const char* f : {"Extract/T/a.bin", "Extract/T/.bin", "Extract/T/notes.txt", "Extract/T/spr16_0000.bin"})
      ASSERT_TRUE(ardenfall_test::write_text(f, "x"));
    if (c.stamp) {
      ASSERT_TRUE(ardenfall_test::write_text("Extract/T/rom_crc32.txt", c.stamp));
    }
    ZephEnsureChecksumDir("Extract/T", crc);
    EXPECT_EQ(ardenfall_test::file_exists("Extract/T/a.bin"), c.kept) << c.name;
    EXPECT_EQ(ardenfall_test::file_exists("Extract/T/spr16_0000.bin"), c.kept) << c.name;
    // A name that is nothing but the extension is not taken for a cache file, so it survives even
    // a stale stamp, as does a file of another type.
    EXPECT_TRUE(ardenfall_test::file_exists("Extract/T/.bin")) << c.name;
    EXPECT_TRUE(ardenfall_test::file_exists("Extract/T/notes.txt")) << c.name;
    if (!c.kept) {
      EXPECT_EQ(ardenfall_test::read_text("Extract/T/rom_crc32.txt"), "0badf00d\n") << c.name;
    }
  }
}

TEST_F(Cache, TilesetFilesWithoutAHeaderSize) {
  Bytes image = file;
  // Bytes 1 and 2 of the header hold the size. With both zero the cache has nothing to compare a
  // file's length with.
  image[0x60101] = image[0x60102] = 0;  // the first seed's header gives no size
  load(image);
  ASSERT_EQ(mkdir("Extract", 0755), 0);
  ASSERT_EQ(mkdir("Extract/TILESETS", 0755), 0);
  uint32_t crc = 0;
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", "-c", "import sys, zlib; sys.stdout.write('%08x\\n' % (zlib.crc32(sys.stdin.buffer.read()) & 0xffffffff))"},
      [&] {
        ardenfall_test::ChildOptions o;
        o.stdin_data.assign(image.begin(), image.end());
        return o;
      }());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  crc = uint32_t(std::stoul(r.out, nullptr, 16));
  // The stamp has to be in place before the file is planted. Without a matching one, the init
  // below would delete the .bin as stale and the test would see a fresh extraction.
  ZephEnsureChecksumDir("Extract/TILESETS", crc);
  ASSERT_TRUE(ardenfall_test::write_file(tileset_file(0xC60100), Bytes(100, 0x77).data(), 100));
  ZephAssetCacheInit();
  uint32_t length = 0;
  ASSERT_NE(ZephAssetCacheTileset(0xC60100, &length), nullptr);
  EXPECT_EQ(length, 100u) << "any size is read whole";
  ZephAssetCacheReset();
  // 70000 is more than a 16-bit size can express (65535).
  ASSERT_TRUE(ardenfall_test::write_file(tileset_file(0xC60100), Bytes(70000, 0x77).data(), 70000));
  ZephAssetCacheInit();
  EXPECT_EQ(ZephAssetCacheTileset(0xC60100, &length), nullptr) << "too large for a tileset";
  // The refused file stays on disk untouched; it is neither deleted nor overwritten.
  EXPECT_EQ(ardenfall_test::read_file(tileset_file(0xC60100)).size(), 70000u);
}

TEST_F(Cache, ServingATileset) {
  ZephAssetCacheInit();
  CpuState* c = &g_cpu;
  // The routine's parameters are relative to the direct page, so with D at $0100 its $34 to $3C
  // are the $0134 to $013C written below.
  c->d = 0x0100;
  auto params = [&](uint16_t source, uint8_t bank, uint16_t dest, uint8_t dest_bank) {
    // The result length is cleared first, so a 16 found later was written by the call, and a 0
    // shows that a declined call left it alone.
    ZephWramWrite16(0x0134, 0);
    ZephWramWrite16(0x0136, source);
    ZephWramWrite8(0x0138, bank);
    ZephWramWrite16(0x013A, dest);
    ZephWramWrite8(0x013C, dest_bank);
  };
  params(0x0100, 0x46, 0x1000, 0x7F);  // $46 names the $C6 tileset
  ASSERT_EQ(ZephAssetCacheTryDecompress8C988D(c), 1);
  EXPECT_EQ(ZephWram16(0x0134), 16);
  // $7F:1000 is offset 0x11000 in work RAM, as bank $7F is its second 64 KiB.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g_ram[0x11000 + i], 0x10 + i);
  params(0x8015, 0x20, 0x0200, 0x00);  // $20:8015 is $A0:8015; a low-RAM destination
  ASSERT_EQ(ZephAssetCacheTryDecompress8C988D(c), 1);
  EXPECT_EQ(g_ram[0x0200], 0x01);
  // A declined call returns 0. The second case needs 16 bytes at $7F:FFF8, where only 8 are left;
  // the third lies above the low-RAM mirror, which ends at $1FFF.
  const struct {
    const char* name;
    uint16_t source;
    uint8_t bank;
    uint16_t dest;
    uint8_t dest_bank;
  } kDeclined[] = {
      {"bank $06 below $8000 is not $86", 0x0100, 0x06, 0x1000, 0x7F},
      {"past the end of work RAM", 0x0100, 0xC6, 0xFFF8, 0x7F},
      {"a destination outside work RAM", 0x0100, 0xC6, 0x3000, 0x00},
      {"nothing cached there", 0x0200, 0xC6, 0x1000, 0x7F},
  };
  for (const auto& d : kDeclined) {
    params(d.source, d.bank, d.dest, d.dest_bank);
    EXPECT_EQ(ZephAssetCacheTryDecompress8C988D(c), 0) << d.name;
    EXPECT_EQ(ZephWram16(0x0134), 0) << d.name;
  }
  EXPECT_EQ(ZephAssetCacheTryDecompress8C988D(nullptr), 0);
}

TEST_F(Cache, SmallSpritesThroughTheHook) {
  ZephAssetCacheInit();
  // $00DD holds the sprite index and $00CF the offset into the buffer at $6C91. Serving entry 1 at
  // offset 64 writes 32 bytes there and moves the offset on to 96.
  ZephWramWrite16(0x00DD, 1);
  ZephWramWrite16(0x00CF, 64);
  call_long(0x80A4FB);
  EXPECT_EQ(g_ram[0x6C91 + 64], 0xA0);
  EXPECT_EQ(g_ram[0x6C91 + 64 + 16], 0xB0);
  EXPECT_EQ(ZephWram16(0x00CF), 96);
  EXPECT_EQ(ZephWram8(0x0310), 0) << "the game's own copy did not run";
  // Index 6266 is one past the last entry. Index 1 was served above, so in the second pair it is
  // the offset 1580 that makes the hook decline; both times the game's routine runs and leaves
  // 0x5A.
  for (auto [index, offset] : {std::pair<uint16_t, uint16_t>{6266, 0}, {1, 1580}}) {
    ZephWramWrite16(0x00DD, index);
    ZephWramWrite16(0x00CF, offset);
    // Cleared for each pair, or the 0x5A of the first would pass for the second.
    ZephWramWrite8(0x0310, 0);
    call_long(0x80A4FB);
    EXPECT_EQ(ZephWram8(0x0310), 0x5A) << index << " " << offset;
    EXPECT_EQ(ZephWram16(0x00CF), offset);
  }
}

TEST_F(Cache, DrainRunsTheFadeUntilTwoSettledFrames) {
  for (int i = 0; i < 5; ++i) m.frame(0);
  auto frames = [] { return ZephWram16(0x0302); };
  ZephWramWrite8(0x0106, 0x80);
  ZephWramWrite16(0x0B83, 0x800F);
  uint16_t before = frames();
  ZephRoomTransitionDrainIfReady();
  EXPECT_EQ(frames() - before, 2);
  // $0B83 must come out as it went in, although the drained frames ran in between.
  EXPECT_EQ(ZephWram8(0x0106), 0);
  EXPECT_EQ(ZephWram16(0x0B83), 0x800F);
  before = frames();
  ZephRoomTransitionDrainIfReady();
  EXPECT_EQ(frames(), before) << "once per transition";
  ZephWramWrite8(0x0106, 0x0F);  // the room is lit: the next transition may drain
  // This call lets the drain see the lit value before 0x80 is put back.
  ZephRoomTransitionDrainIfReady();
  ZephWramWrite8(0x0106, 0x80);
  ZephWramWrite8(0x15D6, 1);  // never settles
  before = frames();
  ZephRoomTransitionDrainIfReady();
  // Sixteen frames is the cap, so a room that never settles cannot hang the game.
  EXPECT_EQ(frames() - before, 16);
}

}  // namespace

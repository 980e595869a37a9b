// The S-DD1: blocks made by an independent compressor (sdd1_compress.py,
// written from the chip's documented scheme) must expand back to their input
// through the direct decoder, DMA channels and CPU streams; registers, bank
// mapping, the LoROM window and snapshots against the documented behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/sdd1.h"
#include "machine/snes.h"
#include "common/state_stream.h"
#include "tests/execution/floor_fixture.h"
#include "tests/machine/chip_snapshot.h"
#include "tests/support/test_support.h"
#include "video/ppu.h"

namespace {

using ardenfall_test::random_bytes;
using ardenfall_test::TempDir;

// Planar tiles of a smooth picture with few colours, the kind of data the
// chip was made for.
std::vector<uint8_t> tile_bytes(size_t n, uint32_t seed) {
  // Even bytes come from bit 0 of the colour, odd bytes from bit 1, like two planes of a tile row.
  // With seed 0, i = 34 is tile 1, row 1, colour (3 + 0) % 5 = 3: byte 34 is $3C and byte 35 is
  // $F0 >> 1 = $78. The long repeats give the compressor long runs, which random_bytes does not.
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    size_t row = (i / 2) % 8, tile = i / 32;
    uint32_t colour = uint32_t((tile * 3 + row / 3 + seed) % 5);
    v[i] = (i & 1) ? uint8_t(colour & 2 ? 0xF0 >> (row & 3) : 0x00) : uint8_t(colour & 1 ? 0x3C : 0x81 * (row & 1));
  }
  return v;
}

// An input and what the compressor made of it; packed starts with the header byte's upper four
// bits, followed by the code bits.
struct Block {
  std::vector<uint8_t> plain;
  std::vector<uint8_t> packed;
};

// Compresses each input with its header byte in one run of the compressor.
std::vector<Block> compress(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& inputs) {
  // The inputs and outputs live under this directory, so it has to stay in scope until the last
  // output is read back.
  TempDir dir;
  std::string manifest;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string in = dir.file("in" + std::to_string(i)), out = dir.file("out" + std::to_string(i));
    EXPECT_TRUE(ardenfall_test::write_file(in, inputs[i].second.data(), inputs[i].second.size()));
    // One line an input: the header in decimal, the input path, the output path. Header $40 is
    // written as 64.
    manifest += std::to_string(inputs[i].first) + " " + in + " " + out + "\n";
  }
  EXPECT_TRUE(ardenfall_test::write_text(dir.file("manifest"), manifest));
  std::string script = ardenfall_test::source_dir() + "/tests/machine/sdd1_compress.py";
  ardenfall_test::ChildResult r = ardenfall_test::run_child({"python3", script, dir.file("manifest")});
  // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. A failed run
  // therefore still goes on to the loop below, which reports each empty output by its index.
  EXPECT_EQ(r.exit_code, 0) << "compressor failed: " << r.err;
  std::vector<Block> blocks;
  for (size_t i = 0; i < inputs.size(); ++i) {
    Block b{inputs[i].second, ardenfall_test::read_file(dir.file("out" + std::to_string(i)))};
    EXPECT_FALSE(b.packed.empty()) << "the compressor wrote nothing for input " << i;
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// A 4 MiB ROM with one block at the given offset, and an S-DD1 on it.
struct Chip {
  // The chip works on this storage through the pointer given to sdd1_create, which is why put()
  // after construction is seen by the decoder. The vector must keep its size and place for as long
  // as sdd1 exists.
  std::vector<uint8_t> rom;
  Sdd1* sdd1;
  // Starts zero-filled, and reset gives the bank registers 0, 1, 2, 3, so $C0-$FF show the first
  // four megabytes in order until a test writes $4804-$4807.
  explicit Chip(uint32_t size = 4u << 20) : rom(size) {
    sdd1 = sdd1_create(rom.data(), uint32_t(rom.size()));
    sdd1_reset(sdd1);
  }
  ~Chip() { sdd1_destroy(sdd1); }
  // Copies without a range check: offset plus the size of bytes must stay within rom.
  void put(uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::memcpy(rom.data() + offset, bytes.data(), bytes.size());
  }
  std::vector<uint8_t> save() { return save_block(sdd1, sdd1_saveload, kSdd1SnapshotBytes); }
  bool load(const std::vector<uint8_t>& bytes) { return load_block(sdd1, sdd1_saveload, bytes); }
};

// --- Round trips -------------------------------------------------------------

class Sdd1RoundTrip : public ::testing::TestWithParam<int> {};

// Takes one header through four ways of decoding the same block: the direct decoder, DMA bytes,
// CPU reads and the two buffer helpers. The DMA part comes before the CPU part on the same chip,
// so the CPU stream also shows that a finished channel can be armed again.
TEST_P(Sdd1RoundTrip, CompressedBlocksExpandToTheirInputEveryWay) {
  // The parameter is the upper nibble of the block's first byte; 13 gives $D0.
  uint8_t header = uint8_t(GetParam() << 4);
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> inputs;
  // One byte is half a pair, two a whole pair, three and 301 end in the middle of one. The two
  // large sizes further down sit on either side of the 16-bit count's limit.
  for (size_t n : {1, 2, 3, 301}) {
    inputs.push_back({header, random_bytes(n, uint32_t(n * 31 + header))});
    inputs.push_back({header, tile_bytes(n, uint32_t(n + header))});
  }
  inputs.push_back({header, random_bytes(65535, header)});
  inputs.push_back({header, tile_bytes(65536, header)});
  std::vector<Block> blocks = compress(inputs);
  ASSERT_EQ(blocks.size(), inputs.size());

  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    uint32_t n = uint32_t(b.plain.size());
    SCOPED_TRACE(testing::Message() << "header $" << std::hex << int(header) << std::dec << ", " << n
                                    << " bytes, input " << i);
    // Direct, with exactly the compressed bytes (reads past them give 0).
    std::vector<uint8_t> out(n, 0xEE);
    // For the 65,536-byte input the cast gives 0, which the decoder takes as 65,536, as the DMA
    // count does.
    sdd1_decompress(out.data(), b.packed.data(), b.packed.size(), uint16_t(n));
    EXPECT_EQ(out, b.plain);

    // DMA: the block in the fourth megabyte, mapped at $F0-$FF through $4807.
    Chip chip;
    // Not aligned to anything, so low, middle and bank bytes of the address all matter. $312345
    // keeps its low 20 bits as $12345 and is read at $F12345, with $4807 = 3 supplying the
    // megabyte.
    uint32_t offset = 0x312345;
    chip.put(offset, b.packed);
    sdd1_write(chip.sdd1, 0x4807, 0x03);
    // Ten inputs over eight channels: each channel is used at least once, and inputs 8 and 9
    // return to channels 0 and 1.
    int ch = int(i % 8);
    // Both registers need the channel's bit before sdd1_dma_init, or the channel stays idle. $4800
    // keeps its bit after the transfer, $4801 loses it.
    sdd1_write(chip.sdd1, 0x4800, uint8_t(1 << ch));
    sdd1_write(chip.sdd1, 0x4801, uint8_t(1 << ch));
    uint32_t address = 0xF00000 | (offset & 0xFFFFF);
    sdd1_dma_init(chip.sdd1, ch, address, uint16_t(n));
    std::vector<uint8_t> dma(n);
    for (uint32_t k = 0; k < n; ++k) {
      ASSERT_TRUE(sdd1_dma_active(chip.sdd1, ch)) << "byte " << k;
      dma[k] = sdd1_dma_get_byte(chip.sdd1, ch);
    }
    EXPECT_EQ(dma, b.plain);
    EXPECT_FALSE(sdd1_dma_active(chip.sdd1, ch));
    EXPECT_EQ(sdd1_read(chip.sdd1, 0x4801), 0) << "the channel's $4801 bit ends with its transfer";

    // CPU stream: the same channel's registers mirrored, consecutive reads of
    // the source address.
    uint16_t base = uint16_t(0x4302 + ch * 0x10);
    sdd1_dma_channel_write(chip.sdd1, base, uint8_t(address));
    sdd1_dma_channel_write(chip.sdd1, base + 1, uint8_t(address >> 8));
    sdd1_dma_channel_write(chip.sdd1, base + 2, uint8_t(address >> 16));
    sdd1_dma_channel_write(chip.sdd1, base + 3, uint8_t(n));
    sdd1_dma_channel_write(chip.sdd1, base + 4, uint8_t(n >> 8));
    // $4800 still has the bit from the DMA part; $4801 lost it with the last DMA byte and must be
    // set again to arm the stream.
    sdd1_write(chip.sdd1, 0x4801, uint8_t(1 << ch));
    std::vector<uint8_t> cpu(n);
    // The address stays the same for the whole stream: the chip advances through its decoded
    // bytes, not through the ROM address.
    for (uint32_t k = 0; k < n; ++k) ASSERT_TRUE(sdd1_cpu_read(chip.sdd1, address, &cpu[k])) << "byte " << k;
    EXPECT_EQ(cpu, b.plain);
    uint8_t after = 0;
    EXPECT_FALSE(sdd1_cpu_read(chip.sdd1, address, &after)) << "the stream disarms after its count";

    // The two helpers, at most 65,535 bytes, reporting what they produced.
    if (n <= 65535) {
      std::vector<uint8_t> buf(n + 8, 0xEE);
      // The two helpers get their sizes in opposite places: here n + 8 stands before the buffer
      // and n after it, in the call below n before and n + 8 after. Both must stop at the smaller,
      // n, leaving the byte behind it at $EE.
      EXPECT_EQ(sdd1_decompress_to_buf(chip.sdd1, address, n + 8, buf.data(), n), n);
      EXPECT_TRUE(std::equal(b.plain.begin(), b.plain.end(), buf.begin()));
      EXPECT_EQ(buf[n], 0xEE) << "nothing past the request";
      std::fill(buf.begin(), buf.end(), 0xEE);
      EXPECT_EQ(sdd1_test_decompress(chip.sdd1, address, n, buf.data(), n + 8), n);
      EXPECT_EQ(buf[n], 0xEE) << "the capacity bounds the output";
      // It sees the block only through its copy of n + 256 bytes.
      std::vector<uint8_t> window(b.packed.begin(), b.packed.begin() + std::min<size_t>(b.packed.size(), n + 256));
      std::vector<uint8_t> expect(n);
      sdd1_decompress(expect.data(), window.data(), window.size(), uint16_t(n));
      EXPECT_TRUE(std::equal(expect.begin(), expect.end(), buf.begin()));
      if (b.packed.size() <= n + 256) {
        EXPECT_EQ(expect, b.plain);
      }
    }
  }
}

// Bits 2-3 of the parameter choose the plane layout and bits 0-1 the context: 13 is 3 and 1, so
// "Mode7Context1". The names must stay unique and free of punctuation, as GoogleTest asks of
// parameter names.
std::string header_name(const testing::TestParamInfo<int>& i) {
  static const char* const kPlanes[] = {"Planes2", "Planes8", "Planes4", "Mode7"};
  return std::string(kPlanes[i.param >> 2]) + "Context" + std::to_string(i.param & 3);
}

// Range leaves out its end, so this is 0 to 15, the sixteen values of the header nibble.
INSTANTIATE_TEST_SUITE_P(EveryHeader, Sdd1RoundTrip, ::testing::Range(0, 16), header_name);

// --- Decoder edges ----------------------------------------------------------------

TEST(Sdd1Decoder, HandWorkedMode7ByteTakesItsFirstBitInBitZero) {
  // Header $C0; codewords 1 (g=0, unlikely at once), then full runs: the
  // first bit is 1 and flips context 0's likely value, so even bits are 1.
  const uint8_t block[] = {0xC8};
  // $C8 is header nibble $C and the code bits 1000. Everything after the byte reads as 0, so the
  // first 1 is the sole set code bit. The expected $55 is 01010101: bits 0, 2, 4 and 6 set, with
  // the first decoded bit at the bottom.
  uint8_t out[2] = {0xEE, 0xEE};
  sdd1_decompress(out, block, sizeof block, 1);
  EXPECT_EQ(out[0], 0x55);
  EXPECT_EQ(out[1], 0xEE) << "one byte asked, one produced";
}

// The block holds two pairs, bytes 0-1 and 2-3. Asking for three must give byte 2 and drop its
// partner, so the fourth output byte keeps its $EE.
TEST(Sdd1Decoder, OddLengthOutputsTheFirstByteOfTheLastPair) {
  std::vector<uint8_t> plain = random_bytes(4, 7);
  std::vector<Block> blocks = compress({{0x00, plain}});
  ASSERT_EQ(blocks.size(), 1u);
  uint8_t out3[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  sdd1_decompress(out3, blocks[0].packed.data(), blocks[0].packed.size(), 3);
  EXPECT_EQ(std::vector<uint8_t>(out3, out3 + 3), std::vector<uint8_t>(plain.begin(), plain.begin() + 3));
  EXPECT_EQ(out3[3], 0xEE);
}

TEST(Sdd1Decoder, InputPastItsLengthReadsZero) {
  std::vector<uint8_t> plain = random_bytes(2000, 99);
  std::vector<Block> blocks = compress({{0x30, plain}});
  ASSERT_EQ(blocks.size(), 1u);
  std::vector<uint8_t> packed = blocks[0].packed;
  size_t half = packed.size() / 2;
  // Half the block followed by garbage must decode as half the block
  // followed by zeros.
  std::vector<uint8_t> zeros(packed.begin(), packed.begin() + half);
  // Here the zeros are really in memory and the length covers them. The second call passes half as
  // its length with $A7 bytes lying behind it, so a decoder that ignored the length would produce
  // something else.
  zeros.resize(packed.size() + 16, 0);
  std::vector<uint8_t> garbage(packed.begin(), packed.begin() + half);
  garbage.resize(packed.size() + 16, 0xA7);
  std::vector<uint8_t> a(plain.size()), b(plain.size());
  sdd1_decompress(a.data(), zeros.data(), zeros.size(), uint16_t(plain.size()));
  sdd1_decompress(b.data(), garbage.data(), half, uint16_t(plain.size()));
  EXPECT_EQ(a, b);
}

TEST(Sdd1Decoder, HelpersReportTheBytesTheyProduced) {
  Chip chip;
  std::vector<uint8_t> plain = tile_bytes(65535, 3);
  std::vector<Block> blocks = compress({{0x40, plain}});
  ASSERT_EQ(blocks.size(), 1u);
  // $4804 is 0 after reset, so ROM offset $8000 is bus address $C08000.
  chip.put(0x8000, blocks[0].packed);
  // Larger than the 65,535 bytes a helper gives at most, so a request for 70,000 shows both the
  // cap in the returned count and the untouched byte behind the last one.
  std::vector<uint8_t> out(70000, 0xEE);
  EXPECT_EQ(sdd1_decompress_to_buf(chip.sdd1, 0xC08000, 70000, out.data(), 70000), 65535u);
  EXPECT_EQ(out[65535], 0xEE);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
  EXPECT_EQ(sdd1_test_decompress(chip.sdd1, 0xC08000, 70000, out.data(), 70000), 65535u);
  // Requests that have to produce nothing and report 0: no bytes wanted, no buffer, no room in the
  // buffer, and below a chip without a ROM.
  EXPECT_EQ(sdd1_decompress_to_buf(chip.sdd1, 0xC08000, 0, out.data(), 10), 0u);
  EXPECT_EQ(sdd1_decompress_to_buf(chip.sdd1, 0xC08000, 10, nullptr, 10), 0u);
  EXPECT_EQ(sdd1_test_decompress(chip.sdd1, 0xC08000, 10, out.data(), 0), 0u);
  Sdd1* bare = sdd1_create(nullptr, 0);
  EXPECT_EQ(sdd1_decompress_to_buf(bare, 0xC08000, 10, out.data(), 10), 0u);
  sdd1_destroy(bare);
}

// Any input at all, not only an encoder's: every header, input of few and
// of many set bits, any length, a ROM window crossing the end of the bus and
// the end of the ROM. The SHA-256 of every byte produced, with where each
// DMA transfer stopped reading, was taken from the decoder as first written
// (straight from the documented steps).
TEST(Sdd1Decoder, ArbitraryInputsExpandAsTheDocumentedStepsDo) {
  Chip chip(2u << 20);
  std::vector<uint8_t> noise = random_bytes(chip.rom.size(), 4242);
  // noise has the size of rom, so the assignment copies into the storage already there and the
  // chip's pointer to it stays valid.
  chip.rom = noise;
  std::vector<uint8_t> all;
  uint32_t seed = 77;
  // A linear congruential generator, modulo 2^32. The low bits of such a sequence repeat after few
  // steps, so the lowest eight are dropped. The digest depends on the exact number and order of
  // calls: one call added, removed or moved changes what follows it.
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int n = 0; n < 240; ++n) {
    // The header goes round every 16 cases and bit 4 of n picks the path, so direct decoding and
    // DMA both meet all sixteen headers.
    uint8_t header = uint8_t((n & 15) << 4);
    // Cases 39, 79 and so on up to 239 take the full 65,536 bytes. Otherwise a multiple of 3 gives
    // up to 5,000 and the rest up to 300.
    uint32_t length = n % 40 == 39 ? 65536 : 1 + next() % (n % 3 ? 300 : 5000);
    uint32_t in_seed = next();  // before the size: argument order is up to the compiler
    std::vector<uint8_t> in = random_bytes(1 + next() % (length / 2 + 16), in_seed);
    for (uint8_t& b : in) {
      // Drawn for unchanged bytes too, so the three kinds of input use the generator equally.
      uint32_t r = next();
      // Shift binds tighter than &, so a bit survives if it is set in b, in r and in r >> 8: about
      // one in eight. The OR in the next line leaves about seven in eight set.
      if (n % 3 == 1) b &= uint8_t(r & r >> 8);  // few set bits: long runs
      if (n % 3 == 2) b |= uint8_t(r | r >> 8);  // many: long escapes
    }
    // Done after the thinning and filling above, which would otherwise change the header.
    in[0] = uint8_t((in[0] & 0x0F) | header);
    std::vector<uint8_t> out(length, 0xEE);
    if (n & 16) {
      sdd1_decompress(out.data(), in.data(), in.size(), uint16_t(length));
    } else {
      // Values 0 to 2 on a 2 MiB ROM: 0 and 1 select its two megabytes, 2 lies past its end.
      for (uint16_t r = 0x4804; r <= 0x4807; ++r) sdd1_write(chip.sdd1, r, uint8_t(next() % 3));
      // Every fifth case begins in the last 128 bytes of the bus, so a longer block runs over
      // $FFFFFF; the mask below wraps its address.
      uint32_t address = n % 5 == 0 ? 0xFFFF80 + next() % 128 : 0xC00000 + next() % 0x400000;
      for (size_t i = 0; i < in.size(); ++i) {
        // Translated byte by byte, because a block crossing into the next megabyte continues
        // wherever that megabyte's register points. Bytes with no ROM behind them are not stored.
        // What is stored stays in the ROM for later cases and so is part of the digest.
        uint32_t off = sdd1_mmc_offset(chip.sdd1, (address + uint32_t(i)) & 0xFFFFFF);
        if (off != 0xFFFFFFFFu) chip.rom[off] = in[i];
      }
      int ch = n % 8;
      sdd1_write(chip.sdd1, 0x4800, uint8_t(1 << ch));
      sdd1_write(chip.sdd1, 0x4801, uint8_t(1 << ch));
      sdd1_dma_init(chip.sdd1, ch, address, uint16_t(length));
      for (uint32_t i = 0; i < length; ++i) out[i] = sdd1_dma_get_byte(chip.sdd1, ch);
      // Bytes 5 to 8 of the channel's record are its stream position. Adding them to the digest
      // pins how far the input was read, which equal output bytes alone would not show.
      std::vector<uint8_t> block = chip.save();
      all.insert(all.end(), block.begin() + 6 + ch * kSdd1ChannelSnapshotBytes + 5,
                 block.begin() + 6 + ch * kSdd1ChannelSnapshotBytes + 9);
    }
    all.insert(all.end(), out.begin(), out.end());
  }
  TempDir dir;
  ASSERT_TRUE(ardenfall_test::write_file(dir.file("out"), all.data(), all.size()));
  ardenfall_test::ChildResult r = ardenfall_test::run_child(
      {"python3", "-c", "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
       dir.file("out")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // print ends its line, hence the newline after the digest. A mismatch tells that some byte
  // differs but not which case; the size in the message helps to tell a changed length from
  // changed contents.
  EXPECT_EQ(r.out, "41db01390fe36157f7eb6c885fc59d5e35ceb774d1870d30d10ae34cf98c1788\n") << all.size() << " bytes";
}

// --- Registers and mapping ----------------------------------------------------------

TEST(Sdd1Registers, ResetValuesMasksAndUnusedAddresses) {
  Chip chip;
  Sdd1* s = chip.sdd1;
  struct Case {
    uint16_t address;
    uint8_t value;
  } reset[] = {{0x4800, 0}, {0x4801, 0}, {0x4804, 0}, {0x4805, 1}, {0x4806, 2}, {0x4807, 3}};
  for (const Case& c : reset) EXPECT_EQ(sdd1_read(s, c.address), c.value) << std::hex << c.address;
  // The bank registers keep bit 7 and the low four bits: $FF reads back as $8F.
  sdd1_write(s, 0x4806, 0xFF);
  EXPECT_EQ(sdd1_read(s, 0x4806), 0x8F);
  sdd1_write(s, 0x4800, 0x5A);
  EXPECT_EQ(sdd1_read(s, 0x4800), 0x5A);
  for (uint16_t a : {0x4802, 0x4803, 0x4808, 0x4809, 0x480C, 0x480F}) {
    sdd1_write(s, a, 0x77);
    EXPECT_EQ(sdd1_read(s, a), 0) << std::hex << a;
  }
  sdd1_write(s, 0x4808, 0x12);  // bit 3: ignored, not $4800
  EXPECT_EQ(sdd1_read(s, 0x4800), 0x5A);
  EXPECT_EQ(sdd1_read(nullptr, 0x4805), 0);
  EXPECT_EQ(sdd1_mmc_offset(nullptr, 0xC00000), 0xFFFFFFFFu);
  EXPECT_EQ(sdd1_lorom_window_offset(nullptr, 0x00, 0x8000), 0xFFFFFFFFu);
}

TEST(Sdd1Mapping, BanksC0ToFfThroughTheFourRegisters) {
  Chip chip;
  for (uint32_t i = 0; i < chip.rom.size(); i += 0x1111) chip.rom[i] = uint8_t(i >> 12 ^ i);
  struct Case {
    uint16_t reg;
    uint8_t value;
    uint32_t address;
    uint32_t offset;  // 0xFFFFFFFF: past the ROM
  } cases[] = {
      {0x4805, 0x02, 0xD12345, 0x212345}, {0x4804, 0x00, 0xC00000, 0x000000}, {0x4804, 0x83, 0xCFFFFF, 0x3FFFFF},
      {0x4806, 0x01, 0xE54321, 0x154321}, {0x4807, 0x03, 0xF00000, 0x300000}, {0x4807, 0x04, 0xF00000, 0xFFFFFFFF},
      {0x4805, 0x0F, 0xD00000, 0xFFFFFFFF},
  };
  // Each case writes the register of the megabyte it reads, so what earlier cases left in the
  // others does not matter. The low four bits give the megabyte: $83 with $CFFFFF is 3 << 20 plus
  // $FFFFF, or $3FFFFF. Value 4 gives $400000, the first offset past 4 MiB, which maps to no ROM
  // and reads 0.
  for (const Case& c : cases) {
    sdd1_write(chip.sdd1, c.reg, c.value);
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    EXPECT_EQ(sdd1_mmc_offset(chip.sdd1, c.address), c.offset);
    EXPECT_EQ(sdd1_mmc_read(chip.sdd1, c.address), c.offset == 0xFFFFFFFFu ? 0 : chip.rom[c.offset]);
  }
  // 2 MiB: $F00000 with $4807 = 3 lies past the ROM.
  Chip small(2u << 20);
  small.rom[0x100000] = 0x99;
  EXPECT_EQ(sdd1_mmc_read(small.sdd1, 0xF00000), 0);
  EXPECT_EQ(sdd1_mmc_offset(small.sdd1, 0xF00000), 0xFFFFFFFFu);
  // $4805 is 1 after reset, so $D00000 is offset $100000, the second megabyte, which the small ROM
  // still has.
  EXPECT_EQ(sdd1_mmc_read(small.sdd1, 0xD00000), 0x99);
}

TEST(Sdd1Mapping, LoRomWindowWithTheBitSevenFlags) {
  Chip chip;
  struct Case {
    uint8_t r4805, r4807, bank;
    uint16_t address;
    uint32_t offset;
  } cases[] = {
      {0x81, 0x03, 0x21, 0x8000, 0x008000}, {0x01, 0x03, 0x21, 0x8000, 0x108000},
      {0x81, 0x03, 0x1F, 0x8123, 0x0F8123}, {0x81, 0x03, 0xA1, 0x8000, 0x108000},
      {0x01, 0x83, 0xA1, 0x8000, 0x008000}, {0x01, 0x83, 0x21, 0x8000, 0x108000},
      {0x01, 0x03, 0x00, 0x7FFF, 0xFFFFFFFF}, {0x01, 0x03, 0x40, 0x8000, 0xFFFFFFFF},
      {0x01, 0x03, 0xBF, 0xFFFF, 0x1FFFFF},
  };
  // An offset is the bank without its bit 7, times $8000, plus the address above $8000: $21:8000
  // gives $108000. Bit 7 of $4805 folds banks $20-$3F onto the first megabyte, making it $008000;
  // bit 7 of $4807 does that for $A0-$BF. The flag of one half leaves the other alone, and
  // addresses below $8000 or bank $40 are outside the window.
  for (const Case& c : cases) {
    sdd1_write(chip.sdd1, 0x4805, c.r4805);
    sdd1_write(chip.sdd1, 0x4807, c.r4807);
    EXPECT_EQ(sdd1_lorom_window_offset(chip.sdd1, c.bank, c.address), c.offset)
        << std::hex << int(c.bank) << ":" << c.address << " $4805=" << int(c.r4805) << " $4807=" << int(c.r4807);
  }
  Chip small(1u << 20);
  // Without the flag this is offset $108000, past the end of a 1 MiB ROM.
  EXPECT_EQ(sdd1_lorom_window_offset(small.sdd1, 0x21, 0x8000), 0xFFFFFFFFu);
}

TEST(Sdd1Dma, ChannelNotServedStaysIdleAndCountZeroMeans65536) {
  Chip chip;
  sdd1_write(chip.sdd1, 0x4800, 0x01);
  // Channel 1 is requested here but not enabled in $4800. Its bit is still set at the end, where
  // $4801 reads $02: a channel that did not run is not disarmed by another's transfer.
  sdd1_write(chip.sdd1, 0x4801, 0x03);
  sdd1_dma_init(chip.sdd1, 1, 0xC08000, 100);  // $4800 bit 1 clear
  EXPECT_FALSE(sdd1_dma_active(chip.sdd1, 1));
  sdd1_dma_init(chip.sdd1, 8, 0xC08000, 100);
  EXPECT_FALSE(sdd1_dma_active(chip.sdd1, 8));
  EXPECT_EQ(sdd1_dma_get_byte(chip.sdd1, 8), 0);
  sdd1_dma_init(chip.sdd1, 0, 0xC08000, 0);
  ASSERT_TRUE(sdd1_dma_active(chip.sdd1, 0));
  EXPECT_EQ(chip.sdd1->dma_channel[0].remaining, 65536u);
  EXPECT_EQ(sdd1_dma_src_addr(chip.sdd1, 0), 0xC08000u);
  // One byte short of the end: the channel must still be active and its bit set, and the next byte
  // clears both.
  for (int i = 0; i < 65535; ++i) sdd1_dma_get_byte(chip.sdd1, 0);
  EXPECT_TRUE(sdd1_dma_active(chip.sdd1, 0));
  EXPECT_EQ(sdd1_read(chip.sdd1, 0x4801) & 1, 1);
  sdd1_dma_get_byte(chip.sdd1, 0);
  EXPECT_FALSE(sdd1_dma_active(chip.sdd1, 0));
  EXPECT_EQ(sdd1_read(chip.sdd1, 0x4801), 0x02);
  EXPECT_EQ(sdd1_dma_get_byte(chip.sdd1, 0), 0);
}

// Pieces of any size give the block's bytes in order, as byte reads would;
// the last piece ends the channel, and a channel not armed gives none.
TEST(Sdd1Dma, TakingPiecesGivesTheBlockAndEndsTheChannelWithItsLastByte) {
  std::vector<uint8_t> plain = tile_bytes(5000, 2);
  std::vector<Block> blocks = compress({{0x20, plain}});
  ASSERT_EQ(blocks.size(), 1u);
  Chip chip;
  chip.put(0x8000, blocks[0].packed);
  sdd1_write(chip.sdd1, 0x4800, 0x09);
  sdd1_write(chip.sdd1, 0x4801, 0x09);
  const uint8_t* bytes = nullptr;
  EXPECT_EQ(sdd1_dma_take(chip.sdd1, 3, 10, &bytes), 0u) << "no transfer started";
  sdd1_dma_init(chip.sdd1, 3, 0xC08000, uint16_t(plain.size()));
  // No room, nowhere to put the pointer, no such channel, no chip: each gives 0. The first two
  // address the running channel 3 and must not use up a byte, or got would not equal plain at the
  // end.
  EXPECT_EQ(sdd1_dma_take(chip.sdd1, 3, 0, &bytes), 0u);
  EXPECT_EQ(sdd1_dma_take(chip.sdd1, 3, 10, nullptr), 0u);
  EXPECT_EQ(sdd1_dma_take(chip.sdd1, 9, 10, &bytes), 0u);
  EXPECT_EQ(sdd1_dma_take(nullptr, 3, 10, &bytes), 0u);
  std::vector<uint8_t> got;
  got.push_back(sdd1_dma_get_byte(chip.sdd1, 3));
  // After the single byte read and pieces of 1, 7 and 1,000, 1,009 bytes are gone, so the request
  // for 60,000 is cut to the remaining 3,991.
  for (uint32_t piece : {1u, 7u, 1000u, 60000u}) {
    uint32_t n = sdd1_dma_take(chip.sdd1, 3, piece, &bytes);
    ASSERT_EQ(n, std::min<uint32_t>(piece, uint32_t(plain.size() - got.size())));
    EXPECT_EQ(sdd1_dma_active(chip.sdd1, 3), got.size() + n < plain.size());
    // Copied out at once, since the next take sets bytes anew.
    got.insert(got.end(), bytes, bytes + n);
  }
  EXPECT_EQ(got, plain);
  EXPECT_EQ(sdd1_read(chip.sdd1, 0x4801), 0x01) << "channel 3 disarmed, channel 0 not";
  EXPECT_EQ(sdd1_dma_take(chip.sdd1, 3, 10, &bytes), 0u);
}

// --- Snapshots ----------------------------------------------------------------------

TEST(Sdd1Snapshot, SavesAndLoadsByteIdenticallyAndRefusesBadBlocks) {
  Chip chip;
  sdd1_write(chip.sdd1, 0x4800, 0x0F);
  sdd1_write(chip.sdd1, 0x4801, 0x05);
  sdd1_write(chip.sdd1, 0x4806, 0x87);
  sdd1_dma_init(chip.sdd1, 2, 0xE12345, 300);
  sdd1_dma_get_byte(chip.sdd1, 2);
  // Six register bytes come first, with $4800 at 0 and $4806 at 4, then a 14-byte record a
  // channel: active at 0, source at 1, stream position at 5, remaining at 9, ready at 13, low
  // bytes first. The refusal cases count on this layout: $02 at 6 + 2 * 14 + 11 adds $20000 to
  // channel 2's remaining count. A change of layout has to be carried over to them.
  std::vector<uint8_t> saved = chip.save();
  EXPECT_EQ(saved[0], 0x0F);
  EXPECT_EQ(saved[4], 0x87);

  Chip other;
  ASSERT_TRUE(other.load(saved));
  EXPECT_EQ(other.save(), saved);

  // Truncated, and every out-of-range field: refused, the chip as it was.
  expect_refused_unchanged(other.sdd1, sdd1_saveload, kSdd1SnapshotBytes, saved, {
      {"a bank register with bit 4", 2, 0x10},
      {"active", 6 + 0, 2},
      {"ready", 6 + 13, 2},
      {"source above 24 bits", 6 + 4, 0x01},
      {"stream position above 24 bits", 6 + 14 + 8, 0x01},
      {"remaining above 65,536", 6 + 2 * 14 + 11, 0x02},
  });
}

TEST(Sdd1Snapshot, NoBufferDecodedBeforeALoadIsServedAfterIt) {
  std::vector<uint8_t> first = random_bytes(64, 1), second = random_bytes(64, 2);
  std::vector<Block> blocks = compress({{0x10, first}, {0x10, second}});
  ASSERT_EQ(blocks.size(), 2u);
  Chip chip;
  sdd1_write(chip.sdd1, 0x4800, 0x01);
  sdd1_write(chip.sdd1, 0x4801, 0x01);
  // The channel at the start of a transfer of the second block.
  chip.put(0x8000, blocks[1].packed);
  sdd1_dma_init(chip.sdd1, 0, 0xC08000, 64);
  // Taken before a byte is read, so a load returns to the first byte of the second block.
  std::vector<uint8_t> at_start = chip.save();
  // Now the first block is decoded into the buffer and one byte taken.
  chip.put(0x8000, blocks[0].packed);
  sdd1_dma_init(chip.sdd1, 0, 0xC08000, 64);
  EXPECT_EQ(sdd1_dma_get_byte(chip.sdd1, 0), first[0]);
  // Mark the snapshot mid-transfer with a ready buffer: the load must not
  // serve the first block's bytes.
  chip.put(0x8000, blocks[1].packed);
  std::vector<uint8_t> mid = at_start;
  // Byte 13 of channel 0's record is its ready flag. The decoded bytes themselves are not in the
  // snapshot, so after the load the chip has to decode again from the ROM, which by now holds the
  // second block.
  mid[6 + 13] = 1;
  ASSERT_TRUE(chip.load(mid));
  std::vector<uint8_t> got(64);
  for (auto& b : got) b = sdd1_dma_get_byte(chip.sdd1, 0);
  EXPECT_EQ(got, second);
}

// --- The cartridge, driven by a program of ours ------------------------------------

struct Sdd1Cartridge : FloorMachine {
  // The assembled program with the block at ROM offset $8000 ($C0:8000).
  void load_with(const std::vector<uint8_t>& packed) {
    // The program fills the first 32 KiB and the block goes right behind it, so the block may take
    // 32 KiB at most and the image is 64 KiB.
    std::vector<uint8_t> img = ardenfall_test::read_file(ardenfall_test::test_rom("sdd1_dma.sfc"));
    ASSERT_EQ(img.size(), 0x8000u) << "sdd1_dma.sfc";
    ASSERT_LE(packed.size(), 0x8000u);
    img.resize(0x10000, 0);
    std::copy(packed.begin(), packed.end(), img.begin() + 0x8000);
    load_image(img);
    ASSERT_EQ(snes->cart->type, kCartSdd1);
    ASSERT_NE(snes->cart->sdd1, nullptr);
  }
  void set_count(uint16_t n) {
    // The length for the program, low byte first, in the first two bytes of work RAM: 4,096 is
    // stored as $00 $10.
    g_ram[0] = uint8_t(n);
    g_ram[1] = uint8_t(n >> 8);
  }
};

TEST_F(Sdd1Cartridge, ProgramArmsAChannelAndDmasTheBlockIntoVram) {
  std::vector<uint8_t> plain = tile_bytes(4096, 5);
  std::vector<Block> blocks = compress({{0x40, plain}});
  ASSERT_EQ(blocks.size(), 1u);
  load_with(blocks[0].packed);
  set_count(uint16_t(plain.size()));
  ASSERT_EQ(call(entry(0)), 1);
  ASSERT_NE(g_ppu, nullptr);
  // A VRAM word takes the even byte as its low half and the odd byte as its high half.
  for (size_t i = 0; i < plain.size() / 2; ++i)
    ASSERT_EQ(g_ppu->vram[i], plain[2 * i] | plain[2 * i + 1] << 8) << "VRAM word " << i;
  EXPECT_EQ(sdd1_read(snes->cart->sdd1, 0x4801), 0) << "the transfer's end disarms channel 2";
}

// A channel of the DMA unit the chip serves, set from the CPU's side: the
// block reaches the port whatever the channel's mode and its A-bus step,
// and the channel's registers end as the hardware leaves them.
TEST_F(Sdd1Cartridge, DmaCarriesTheBlockToEachPortAndEndsTheChannel) {
  // The odd length makes mode 1, which alternates between $2118 and $2119, end on a low byte.
  std::vector<uint8_t> plain = tile_bytes(3001, 7);
  std::vector<Block> blocks = compress({{0xE0, plain}});
  ASSERT_EQ(blocks.size(), 1u);
  load_with(blocks[0].packed);
  ASSERT_NE(g_ppu, nullptr);
  const uint16_t n = uint16_t(plain.size());
  struct Case {
    const char* name;
    uint8_t params, b;
    uint16_t a_after;
  } cases[] = {{"VRAM, mode 1, A stepping up", 0x01, 0x18, uint16_t(0x8000 + n)},
               {"WRAM port, mode 0, A fixed", 0x08, 0x80, 0x8000},
               {"WRAM port, mode 0, A stepping down", 0x10, 0x80, uint16_t(0x8000 - n)}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Both targets are cleared so that a case cannot pass on bytes left by the one before.
    std::fill(g_ppu->vram, g_ppu->vram + 0x8000, 0);
    std::fill(g_ram + 0x4000, g_ram + 0x8000, 0);
    auto poke = [&](uint16_t address, uint8_t value) { snes_write(snes, address, value); };
    // $2115 = $80 steps the VRAM address after the high byte, $2116-$2117 set word $1000, and
    // $2181-$2183 point the WRAM port at $4000.
    poke(0x2115, 0x80);
    poke(0x2116, 0x00);
    poke(0x2117, 0x10);
    poke(0x2181, 0x00);
    poke(0x2182, 0x40);
    poke(0x2183, 0x00);
    // Written to $4350-$4356: mode, B-bus port, source $C0:8000, count. 3,001 is $0BB9, so the
    // last two are $B9 and $0B.
    const uint8_t regs[7] = {k.params, k.b, 0x00, 0x80, 0xC0, uint8_t(n), uint8_t(n >> 8)};
    for (int i = 0; i < 7; ++i) poke(uint16_t(0x4350 + i), regs[i]);
    // The chip has to be armed before $420B starts the transfer of channel 5, or the DMA would
    // carry the packed ROM bytes.
    poke(0x4800, 0x20);
    poke(0x4801, 0x20);
    poke(0x420B, 0x20);
    if (k.b == 0x18) {
      for (size_t i = 0; i + 1 < plain.size(); i += 2)
        ASSERT_EQ(g_ppu->vram[0x1000 + i / 2], plain[i] | plain[i + 1] << 8) << "VRAM word " << i / 2;
      // Byte 3,000 is the low half of word 1,500; the mask leaves out the high half, for which the
      // block has no byte.
      EXPECT_EQ(g_ppu->vram[0x1000 + n / 2] & 0xFF, plain[n - 1]);
    } else {
      ASSERT_TRUE(std::equal(plain.begin(), plain.end(), g_ram + 0x4000));
      EXPECT_EQ(g_ram[0x4000 + n], 0) << "one byte a byte";
    }
    const DmaChannel& c = snes->dma->channel[5];
    // The A-bus address steps by the count of bytes delivered, not by the packed bytes read: $8000
    // becomes $8BB9 stepping up, $7447 stepping down, and stays $8000 when fixed.
    EXPECT_EQ(c.a_addr, k.a_after);
    EXPECT_EQ(c.size, 0);
    EXPECT_EQ(c.dma_active, 0);
    EXPECT_EQ(c.pattern_pos, 0);
    EXPECT_EQ(sdd1_read(snes->cart->sdd1, 0x4801), 0);
    EXPECT_FALSE(sdd1_dma_active(snes->cart->sdd1, 5));
  }
}

TEST_F(Sdd1Cartridge, ProgramStreamsTheBlockThroughCpuReadsThenSeesRomAgain) {
  std::vector<uint8_t> plain = random_bytes(3000, 11);
  std::vector<Block> blocks = compress({{0x90, plain}});
  ASSERT_EQ(blocks.size(), 1u);
  load_with(blocks[0].packed);
  set_count(uint16_t(plain.size()));
  ASSERT_EQ(call(entry(1)), 1);
  // The program leaves the streamed bytes at $2000 in work RAM.
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), g_ram + 0x2000));
  EXPECT_EQ(sdd1_read(snes->cart->sdd1, 0x4801), 0);
  // The same address that gave decoded bytes now gives the block's first packed byte, which
  // carries the header.
  EXPECT_EQ(cpu_read8(cpu, 0xC0, 0x8000), blocks[0].packed[0]) << "after its count the stream is gone";
}

}  // namespace

// ROM loading and cartridge mapping: header scores worked out by hand, the
// assembled test cartridges, refusals and the save-RAM windows.
#include <cstring>
#include <string>

#include "machine_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Builds small ROM images in memory, or reads assembled ones, and checks what the loader makes of
// them. A HeaderSpec starts as a plausible LoROM header; a test changes the fields it cares about
// and put_header writes them into an image. From there the score tests call readHeader directly,
// while the CartLoad tests pass the image to snes_loadRom and look at the cartridge through both
// its fields and the CPU bus. Expected values rest on the defaults scoring 47, so changing a
// default shifts the worked numbers throughout. Within a CartLoad test, successive loads go into
// the same machine, which lets replacement and refusal be observed.
struct HeaderSpec {
  std::string title = "HEADER SCORE TEST    ";
  uint8_t map = 0x20;
  uint8_t chips = 0x00;
  uint8_t rom = 0x08;
  uint8_t ram = 0x00;
  uint8_t region = 0x01;
  uint8_t maker = 0x00;
  // Complement and checksum must add up to $FFFF to count as a pair: $EDCB + $1234 = $FFFF. A test
  // that wants a mismatch sets the complement to 0.
  uint16_t complement = 0xEDCB;
  uint16_t checksum = 0x1234;
  uint16_t vector = 0x8000;
  int op = 0x78;  // byte at the reset vector, -1 to leave it
};

// Writes the fields at their offsets from p, 16-bit values low byte first. The image must reach at
// least p + $3E, since these writes are not bounds checked; bytes not named here, such as those
// before p, keep what the caller put there.
void put_header(std::vector<uint8_t>& img, uint32_t p, const HeaderSpec& h) {
  std::string t = h.title;
  // Fixes the title at 21 bytes, so short titles are padded with spaces and the copy below has
  // enough to read.
  t.resize(21, ' ');
  std::memcpy(img.data() + p, t.data(), 21);
  img[p + 0x15] = h.map;
  img[p + 0x16] = h.chips;
  img[p + 0x17] = h.rom;
  img[p + 0x18] = h.ram;
  img[p + 0x19] = h.region;
  img[p + 0x1A] = h.maker;
  img[p + 0x1C] = uint8_t(h.complement);
  img[p + 0x1D] = uint8_t(h.complement >> 8);
  img[p + 0x1E] = uint8_t(h.checksum);
  img[p + 0x1F] = uint8_t(h.checksum >> 8);
  img[p + 0x3C] = uint8_t(h.vector);
  img[p + 0x3D] = uint8_t(h.vector >> 8);
  // Turns the reset vector into a file offset within the header's own 32 KiB page. For p = $FFC0
  // and vector $8000 it is $8000 + 0 = $8000. p must not be below $7FC0, or the unsigned
  // subtraction wraps.
  uint32_t at = (p - 0x7FC0) + (h.vector & 0x7FFF);
  // A vector near the top can point past a short image, so the opcode is dropped then instead of
  // written out of bounds.
  if (h.op >= 0 && at < img.size()) img[at] = uint8_t(h.op);
}

// The $EA filler is the NOP opcode, so a spec that leaves its opcode alone still has a defined
// byte at the vector.
int score_of(const HeaderSpec& h, size_t size = 0x80000, uint32_t p = 0x7FC0) {
  std::vector<uint8_t> img(size, 0xEA);
  put_header(img, p, h);
  RomHeader out;
  readHeader(img.data(), img.size(), p, &out);
  return out.score;
}

TEST(HeaderScore, WorkedExample) {
  // map $20, chips $00, region 1, checksum pair, vector $8000 at SEI.
  EXPECT_EQ(score_of(HeaderSpec{}), 10 + 8 + 7 + 8 + 8 + 6);
}

TEST(HeaderScore, TermByTerm) {
  // Each case edits a fresh default spec, so its delta stands for one change alone. Where a delta
  // is written as a difference, the second number is the 10 points the default map byte earns: map
  // $24 earns 3 instead, giving 47 + 3 - 10 = 40.
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*edit)(HeaderSpec&);
    int delta;  // against the worked example (47)
  };
  const Case cases[] = {
      {"mode 1 fast", [](HeaderSpec& h) { h.map = 0x31; }, 0},
      {"mode 5 slow", [](HeaderSpec& h) { h.map = 0x25; }, 0},
      {"known mode, speed 0", [](HeaderSpec& h) { h.map = 0x00; }, 1 - 10},
      {"mode 4 at speed 2", [](HeaderSpec& h) { h.map = 0x24; }, 3 - 10},
      {"mode 4 at speed 0", [](HeaderSpec& h) { h.map = 0x04; }, -6 - 10},
      {"chips high 6", [](HeaderSpec& h) { h.chips = 0x60; }, -7},
      {"chips high 13", [](HeaderSpec& h) { h.chips = 0xD0; }, -7},
      {"chips high 14", [](HeaderSpec& h) { h.chips = 0xE0; }, 0},
      {"chips low 7", [](HeaderSpec& h) { h.chips = 0x07; }, -7},
      {"chips low 9", [](HeaderSpec& h) { h.chips = 0x09; }, 0},
      {"chips low 11", [](HeaderSpec& h) { h.chips = 0x0B; }, -7},
      {"region 20", [](HeaderSpec& h) { h.region = 20; }, 0},
      {"region 21", [](HeaderSpec& h) { h.region = 21; }, -7},
      {"checksum mismatch", [](HeaderSpec& h) { h.complement = 0; }, -14},
      {"vector below $8000", [](HeaderSpec& h) { h.vector = 0x7000; }, -28},
      {"CLC first", [](HeaderSpec& h) { h.op = 0x18; }, 0},
      {"JML first", [](HeaderSpec& h) { h.op = 0x5C; }, -3},
      {"STZ first", [](HeaderSpec& h) { h.op = 0x9C; }, -3},
      {"BRK first", [](HeaderSpec& h) { h.op = 0x00; }, -12},
      {"STP first", [](HeaderSpec& h) { h.op = 0xDB; }, -12},
      {"NOP first", [](HeaderSpec& h) { h.op = 0xEA; }, -6},
  };
  for (const Case& c : cases) {
    HeaderSpec h;
    c.edit(h);
    EXPECT_EQ(score_of(h), 47 + c.delta) << c.what;
  }
}

TEST(HeaderScore, VectorBeyondImage) {
  HeaderSpec h;
  h.vector = 0xFF00;  // file $7F00, inside a 32 KiB image
  EXPECT_EQ(score_of(h, 0x8000), 47);
  // With the image ending at $7FFE the first opcode lies beyond it.
  std::vector<uint8_t> img(0x8000, 0xEA);
  // Vector $FFFE maps to file offset $7FFE, the first byte past the length passed below. The
  // buffer really holds a NOP there, so a reader that ignored the length would score 41 rather
  // than 21.
  h.vector = 0xFFFE;
  h.op = -1;
  put_header(img, 0x7FC0, h);
  RomHeader out;
  readHeader(img.data(), 0x7FFE, 0x7FC0, &out);
  EXPECT_EQ(out.score, 47 - 6 - 20);
}

TEST(HeaderScore, FieldsAndShiftsInRange) {
  std::vector<uint8_t> img(0x10000, 0);
  HeaderSpec h;
  // The title is joined from two literals because a hex escape takes as many hex digits as follow:
  // \x7F directly before CDEF would become one oversized escape. The 19 characters are padded to
  // 21, and the two unprintable ones come back as dots.
  h.title = std::string("AB\x01\x7F") + "CDEFGHIJKLMNOPQ";
  h.rom = 0xFF;   // 1024 << 31 does not fit: 0
  h.ram = 22;     // 1024 << 22 is 4 GiB: 0
  h.maker = 0x33;
  h.region = 17;
  put_header(img, 0x7FC0, h);
  img[0x7FC0 - 3] = 0xFF;  // extended RAM size: shift masked
  // 1024 << 5 gives the 32768 flash bytes expected below.
  img[0x7FC0 - 4] = 0x05;
  img[0x7FC0 - 1] = 0x10;  // chip subtype
  img[0x7FC0 - 16] = 'A';
  img[0x7FC0 - 15] = 0x01;
  RomHeader out;
  readHeader(img.data(), img.size(), 0x7FC0, &out);
  EXPECT_STREQ(out.title, "AB..CDEFGHIJKLMNOPQ  ");
  EXPECT_EQ(out.rom_bytes, 0u);
  EXPECT_EQ(out.ram_bytes, 0u);
  EXPECT_EQ(out.kind, 3);
  EXPECT_EQ(out.ext_ram_bytes, 0u);
  EXPECT_EQ(out.flash_bytes, 32768u);
  EXPECT_EQ(out.chip_subtype, 0x10);
  EXPECT_STREQ(out.maker_code, "A.");
  EXPECT_EQ(out.pal, 1);
  EXPECT_EQ(out.cart_type, kCartLoRom);
  // The bytes at $FFC0 are still zero here, so HiROM cannot come from a map byte; the header
  // position decides it.
  readHeader(img.data(), img.size(), 0xFFC0, &out);
  EXPECT_EQ(out.cart_type, kCartHiRom);
  // A header position beyond the image reads zeros, never past the end.
  readHeader(img.data(), 0x100, 0x101C0, &out);
  EXPECT_EQ(out.kind, 2);
}

struct CartLoad : MachineFixture {
  std::vector<uint8_t> image(size_t size, uint32_t p, const HeaderSpec& h) {
    std::vector<uint8_t> img(size);
    // Filling each 32 KiB page with its own number lets a single read tell which page is mapped.
    // The number stays unique up to 256 pages, 8 MiB; put_header then overwrites the header area
    // and the opcode byte.
    for (size_t i = 0; i < size; ++i) img[i] = uint8_t(i >> 15);  // bank number of the file offset
    put_header(img, p, h);
    return img;
  }
  bool load(const std::vector<uint8_t>& img) { return snes_loadRom(snes, img.data(), img.size()); }
  Cart* cart() { return snes->cart; }
};

TEST_F(CartLoad, AssembledLoRom) {
  std::vector<uint8_t> img = ardenfall_test::read_file(ardenfall_test::test_rom("cart_lorom.sfc"));
  ASSERT_EQ(img.size(), 0x80000u);
  RomHeader h;
  readHeader(img.data(), img.size(), 0x7FC0, &h);
  EXPECT_EQ(h.score, 47);
  ASSERT_TRUE(load(img));
  EXPECT_EQ(cart()->type, kCartLoRom);
  EXPECT_EQ(cart()->rom_size, 0x80000u);
  EXPECT_EQ(cart()->rom_file_size, 0x80000u);
  EXPECT_EQ(cart()->sram_size, 8192u);
  EXPECT_EQ(peek(0x00FFFC), 0x00);
  EXPECT_EQ(peek(0x00FFFD), 0x80);
  EXPECT_EQ(peek(0x008000), 0x78);  // SEI
  // Starts at 1 because page 0 begins with the SEI opcode instead of its page number.
  for (int bank = 1; bank < 16; ++bank) {
    EXPECT_EQ(peek(uint32_t(bank) << 16 | 0x8000), bank) << bank;
    EXPECT_EQ(peek(uint32_t(0x80 + bank) << 16 | 0x8001), 0xA5) << bank;
    // Banks $40 and up map the same 32 KiB pages at every offset.
    EXPECT_EQ(peek(uint32_t(0x40 + bank) << 16 | 0x0000), bank) << bank;
  }
  // 16 banks mirror through the whole map.
  EXPECT_EQ(peek(0x118000), 1);
  // Save RAM: banks $70-$7D and $F0-$FF below $8000.
  poke(0xF00000, 0x42);
  EXPECT_EQ(peek(0xF00000), 0x42);
  EXPECT_EQ(cart()->sram[0], 0x42);
  poke(0x701FFF, 0x43);
  EXPECT_EQ(cart()->sram[0x1FFF], 0x43);
  // Offset $2000 wraps to 0 in 8 KiB, so this finds the byte written through bank $F0, not the
  // later one at $1FFF.
  EXPECT_EQ(peek(0x702000), 0x42);  // 8 KiB mirrors
  EXPECT_EQ(cart_getRomPtr(cart(), 0x70, 0x0000), nullptr);
  EXPECT_EQ(cart_getRomPtr(cart(), 0x7E, 0x8000), nullptr);
  EXPECT_EQ(*cart_getRomPtr(cart(), 0x81, 0x8000), 1);
  EXPECT_EQ(cart_getRomPtr(cart(), 0x00, 0x4000), nullptr);
  // ROM writes change nothing.
  poke(0x018000, 0x99);
  EXPECT_EQ(peek(0x018000), 1);
}

TEST_F(CartLoad, AssembledLoRomWithCopierHeader) {
  std::vector<uint8_t> img = ardenfall_test::read_file(ardenfall_test::test_rom("cart_lorom.sfc"));
  std::vector<uint8_t> headered(512, 0xCC);
  headered.insert(headered.end(), img.begin(), img.end());
  ASSERT_TRUE(load(headered));
  EXPECT_EQ(cart()->type, kCartLoRom);
  EXPECT_EQ(cart()->rom_file_size, 0x80000u);
  EXPECT_EQ(0, std::memcmp(cart()->rom, img.data(), img.size()));
  EXPECT_EQ(peek(0x008000), 0x78);
}

TEST_F(CartLoad, AssembledHiRom) {
  std::vector<uint8_t> img = ardenfall_test::read_file(ardenfall_test::test_rom("cart_hirom.sfc"));
  ASSERT_EQ(img.size(), 0x10000u);
  // The second pass puts 512 zero bytes in front and expects identical results, so the copier
  // header must be gone before any offset is worked out.
  for (bool headered : {false, true}) {
    std::vector<uint8_t> data = img;
    if (headered) data.insert(data.begin(), 512, 0);
    ASSERT_TRUE(load(data)) << headered;
    EXPECT_EQ(cart()->type, kCartHiRom);
    EXPECT_EQ(cart()->rom_file_size, 0x10000u);
    EXPECT_EQ(cart()->sram_size, 2048u);
    EXPECT_EQ(peek(0x00FFFC), 0x00);
    EXPECT_EQ(peek(0x00FFFD), 0x80);
    EXPECT_EQ(peek(0xC00000), 0xC0);
    EXPECT_EQ(peek(0x400001), 0x5A);
    EXPECT_EQ(peek(0x808000), 0x78);
    EXPECT_EQ(peek(0x000000), ram[0]);  // WRAM mirror, not ROM
    // Save RAM: banks with bit 6 clear at $6000-$7FFF, 8 KiB per bank.
    poke(0x206000, 0x77);
    EXPECT_EQ(cart()->sram[0], 0x77);
    // Offset $6800 lies $800 = 2048 bytes into the window, which wraps to byte 0 of a 2 KiB save
    // RAM. Bank $A0 also shows it shares the window of bank $20.
    EXPECT_EQ(peek(0xA06800), 0x77);  // 2 KiB mirrors
    poke(0x006001, 0x78);
    EXPECT_EQ(peek(0x806001), 0x78);
  }
}

TEST_F(CartLoad, AssembledOddSizeIsMirrored) {
  std::vector<uint8_t> img = ardenfall_test::read_file(ardenfall_test::test_rom("cart_odd.sfc"));
  ASSERT_EQ(img.size(), 0x18000u);
  ASSERT_TRUE(load(img));
  EXPECT_EQ(cart()->rom_size, 0x20000u);
  EXPECT_EQ(cart()->rom_file_size, 0x18000u);
  EXPECT_EQ(cart()->sram_size, 0u);  // ROM only, no mod asked for save RAM
  EXPECT_EQ(peek(0x028000), 2);
  EXPECT_EQ(peek(0x038000), 2);  // the third bank repeated as the fourth
  EXPECT_EQ(0, std::memcmp(cart()->rom + 0x18000, img.data() + 0x10000, 0x8000));
  // Without save RAM, the LoROM save window reads ROM.
  EXPECT_EQ(peek(0x700000), 0x78);  // page $70 of four: the first
  // Page $73 of four is the fourth, which holds the copy of the third, hence 2.
  EXPECT_EQ(peek(0x730000), 2);
}

TEST_F(CartLoad, MirroringRepeatsTheTail) {
  // 1.5 MiB: the last 512 KiB repeated as the fourth; 40,000 bytes: lowest
  // bits first, up to 64 KiB.
  HeaderSpec h;
  std::vector<uint8_t> img = image(0x180000, 0x7FC0, h);
  ASSERT_TRUE(load(img));
  ASSERT_EQ(cart()->rom_size, 0x200000u);
  EXPECT_EQ(0, std::memcmp(cart()->rom + 0x180000, img.data() + 0x100000, 0x80000));
  img = image(40000, 0x7FC0, h);
  ASSERT_TRUE(load(img));
  ASSERT_EQ(cart()->rom_size, 0x10000u);
  // 40000 = $9C40: $40 bytes, then $80, $100, $200, $400, $2000, $4000 more.
  std::vector<uint8_t> expect(img);
  uint32_t filled = 40000;
  while (filled < 0x10000) {
    // Isolates the lowest set bit, the size of the tail to repeat. Adding it carries upward until
    // a power of two is left: $9C40, $9C80, $9D00, $9E00, $A000, $C000, $10000.
    uint32_t chunk = filled & (0u - filled);
    expect.insert(expect.end(), expect.end() - chunk, expect.end());
    filled += chunk;
  }
  EXPECT_EQ(0, std::memcmp(cart()->rom, expect.data(), 0x10000));
  // The first repeated chunk is $40 bytes long, so it starts from $9C40 - $40 = $9C00.
  EXPECT_EQ(cart()->rom[0x9C40], img[0x9C00]);
}

TEST_F(CartLoad, HeaderChoice) {
  // Equal scores at $7FC0 and $FFC0: $7FC0 wins.
  HeaderSpec h;
  std::vector<uint8_t> img = image(0x20000, 0x7FC0, h);
  put_header(img, 0xFFC0, h);
  ASSERT_TRUE(load(img));
  EXPECT_EQ(cart()->type, kCartLoRom);
  // A strictly better $FFC0 wins and makes a HiROM.
  HeaderSpec worse = h;
  // The broken pair costs 14 points, so $7FC0 scores 33 against 47 at $FFC0.
  worse.complement = 0;
  img = image(0x20000, 0x7FC0, worse);
  put_header(img, 0xFFC0, h);
  ASSERT_TRUE(load(img));
  EXPECT_EQ(cart()->type, kCartHiRom);
  // A negative $7FC0 score still beats a missing $81C0 (a 32 KiB image).
  HeaderSpec bad;
  bad.vector = 0x1000;
  bad.map = 0x04;
  bad.region = 21;
  bad.complement = 0;
  img = image(0x8000, 0x7FC0, bad);
  ASSERT_TRUE(load(img));
  EXPECT_EQ(cart()->type, kCartLoRom);
  EXPECT_EQ(cart()->rom_file_size, 0x8000u);
}

TEST_F(CartLoad, SaveRamSizes) {
  struct Case {
    uint8_t chips, ram;
    uint32_t expect;
  } cases[] = {
      {0x02, 0x00, 1024},  // 1024 << 0
      {0x00, 0x03, 0},     // ROM only: the synthetic size, none without mods
      {0x02, 0x05, 32768},
      {0x01, 0x07, 131072},
      {0x02, 0x16, 0},     // 4 GiB does not fit 32 bits: 0, then synthetic
      {0x02, 0x15, 1u << 20},  // 2 GiB asked for: cut to what a board reaches
  };
  for (const Case& c : cases) {
    HeaderSpec h;
    h.chips = c.chips;
    h.ram = c.ram;
    const std::vector<uint8_t> img = image(0x8000, 0x7FC0, h);
    ASSERT_TRUE(load(img));
    EXPECT_EQ(cart()->sram_size, c.expect) << int(c.chips) << " " << int(c.ram);
    // What others ask of an image without loading it (a launcher's import).
    EXPECT_EQ(cart_sram_bytes(cart_layout(img.data(), img.size()), 0), c.expect) << int(c.chips) << " " << int(c.ram);
  }
}

TEST_F(CartLoad, RefusalsLeaveTheCartridge) {
  std::vector<uint8_t> good = ardenfall_test::read_file(ardenfall_test::test_rom("cart_hirom.sfc"));
  ASSERT_TRUE(load(good));
  uint8_t* rom = cart()->rom;
  // A mark in save RAM, together with the ROM pointer kept above, shows whether a refused load
  // touched the cartridge already in place.
  cart()->sram[5] = 0x55;

  struct Case {
    const char* what;
    std::vector<uint8_t> img;
    const char* message;
  };
  HeaderSpec dsp30;
  dsp30.map = 0x30;
  dsp30.chips = 0x03;
  HeaderSpec dsp31;
  dsp31.map = 0x31;
  dsp31.chips = 0x05;  // not SUPER MARIO KART
  // The sizes sit just outside the limits: 32767 is one byte short of 32 KiB, and 8 MiB + 513 is
  // one byte more than 8 MiB with a 512-byte copier header.
  Case cases[] = {
      {"too small", std::vector<uint8_t>(32767), "Failed to load rom: rom to small (32767 bytes)\n"},
      {"too large", std::vector<uint8_t>((8u << 20) + 513), "Failed to load rom: rom too large"},
      {"DSP map $30", image(0x8000, 0x7FC0, dsp30),
       "Failed to load rom: unsupported NEC DSP board (map=30, cartridge type=03)\n"},
      {"DSP map $31", image(0x10000, 0xFFC0, dsp31),
       "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=05)\n"},
  };
  for (Case& c : cases) {
    // The loader reports its reason on stdout. The capture is closed before the next case, as the
    // test library allows one at a time; the check in between is non-fatal, so it cannot skip
    // that.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load(c.img)) << c.what;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(cart()->type, kCartHiRom) << c.what;
    EXPECT_EQ(cart()->rom, rom) << c.what;
    EXPECT_EQ(cart()->sram[5], 0x55) << c.what;
  }
}

TEST_F(CartLoad, ChipByteThreeIsAnSa1Board) {
  HeaderSpec h;
  h.chips = 0x34;
  ASSERT_TRUE(load(image(0x8000, 0x7FC0, h)));
  EXPECT_EQ(cart()->type, kCartSa1);
  EXPECT_NE(cart()->sa1, nullptr);
}

TEST_F(CartLoad, StarOceanTitleIsAnSdd1BoardWhateverItsChipByte) {
  HeaderSpec h;
  // Shorter than the field, so put_header pads it with spaces and the loader has to recognise the
  // padded form.
  h.title = "STAR OCEAN";
  h.chips = 0x02;
  ASSERT_TRUE(load(image(0x8000, 0x7FC0, h)));
  EXPECT_EQ(cart()->type, kCartSdd1);
  EXPECT_NE(cart()->sdd1, nullptr);
}

TEST_F(CartLoad, CustomChipWarningAndKnownDspBoard) {
  HeaderSpec h;
  h.chips = 0xF2;
  std::vector<uint8_t> img = image(0x8000, 0x7FC0, h);
  // Offset $14 is the last title byte; a zero there makes the header kind 2. The subtype is then
  // read from the byte just before the header, $7FBF in the file.
  img[0x7FC0 + 0x14] = 0;  // kind 2 carries the subtype
  img[0x7FBF] = 0x02;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(load(img));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning! Unmodelled custom coprocessor ($FFBF sub-type 02)"), std::string::npos) << out;
  EXPECT_NE(out.find("-> cartType=1"), std::string::npos) << out;
  EXPECT_EQ(cart()->type, kCartLoRom);
}

TEST_F(CartLoad, ExtraLoadReplacesEverything) {
  HeaderSpec h;
  h.chips = 0x02;
  h.ram = 0x03;
  ASSERT_TRUE(load(image(0x8000, 0x7FC0, h)));
  EXPECT_EQ(cart()->sram_size, 8192u);
  // The second load asks for less save RAM, 1024 << 1 = 2048 after 1024 << 3 = 8192, so a size
  // left from the first would show.
  h.ram = 0x01;
  ASSERT_TRUE(load(image(0x10000, 0x7FC0, h)));
  EXPECT_EQ(cart()->sram_size, 2048u);
  EXPECT_EQ(cart()->rom_size, 0x10000u);
}

TEST(CartDecode, NullAndEmptyCartridges) {
  EXPECT_EQ(cart_read(nullptr, 0, 0x8000), 0);
  cart_write(nullptr, 0, 0, 0);
  EXPECT_EQ(cart_getRomPtr(nullptr, 0, 0x8000), nullptr);
  cart_sync_coprocessors(nullptr, 5);
  cart_note_cpu_bus(nullptr, 1, 2);
  Cart* cart = cart_init(nullptr);
  EXPECT_EQ(cart_read(cart, 0, 0x8000), 0);
  EXPECT_EQ(cart_getRomPtr(cart, 0, 0x8000), nullptr);
  // Bank and address are packed into one 24-bit value, $12 << 16 | $3456.
  cart_note_cpu_bus(cart, 0x12, 0x3456);
  EXPECT_EQ(cart->cpu_bus_addr, 0x123456u);
  // An unknown type maps nothing.
  uint8_t rom[0x8000] = {7};
  ASSERT_TRUE(cart_load(cart, 9, rom, sizeof rom, 0));
  EXPECT_EQ(cart_read(cart, 0, 0x8000), 0);
  cart_free(cart);
}

}  // namespace

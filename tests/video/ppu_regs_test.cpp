// PPU register ports, snapshot block and rollback residue.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/state_stream.h"
#include "video/ppu.h"
#include "video/ppu_links.h"


namespace {

// Checks a PPU from the outside: most tests write ports from $2100 up and then compare either what
// a port reads back or the PPU's own fields. Each test gets a PPU that has been created and reset,
// so no register state passes from one to the next. The snapshot tests fill the memories from a
// seed, serialise them and compare whole blocks byte for byte, which also shows whether a refused
// load changed anything. The write log depends on process-wide links and a frame counter, so the
// test using them puts both back at the end.
struct PpuFixture : ::testing::Test {
  Ppu* ppu = nullptr;
  void SetUp() override {
    ppu = ppu_init();
    ASSERT_NE(ppu, nullptr);
    ppu_reset(ppu);
  }
  void TearDown() override { ppu_free(ppu); }
  void w(int reg, int v) { ppu_write(ppu, 0x2100 + reg, uint8_t(v)); }
  int r(int reg) { return ppu_read(ppu, 0x2100 + reg); }
};

// The buffer has 16 spare bytes, so a save slightly too long shows as a wrong position instead of
// only as a failed stream. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::vector<uint8_t> save_block(Ppu* ppu) {
  std::vector<uint8_t> buf(kPpuBlockSize + 16);
  StateStream s = StateStreamMemorySave(buf.data(), buf.size());
  ppu_saveload(ppu, &s);
  EXPECT_FALSE(RtlStateStreamFailed(&s));
  EXPECT_EQ(s.mem.position, kPpuBlockSize);
  buf.resize(s.mem.position);
  return buf;
}

TEST_F(PpuFixture, InitAndResetDefaults) {
  // Init alone leaves the increment at 0; the fixture's PPU has also been reset, which makes it 1.
  Ppu* fresh = ppu_init();
  EXPECT_EQ(fresh->vramIncrement, 0);
  EXPECT_EQ(fresh->wsOamMotionOn, 1);
  EXPECT_EQ(fresh->wsOamHistoryLine, -1);
  ppu_free(fresh);
  ppu_free(nullptr);
  EXPECT_EQ(ppu->vramIncrement, 1);
}

TEST_F(PpuFixture, ResetKeepsOutputBinding) {
  // Four pixels are enough despite the 1024-byte pitch, because no line is drawn and only the
  // pointer is compared.
  uint32_t pixels[4];
  PpuBeginDrawing(ppu, pixels, 1024, 9);
  PpuSetExtraSpace(ppu, 40);
  w(0x2C, 0x1F);
  ppu_reset(ppu);
  EXPECT_EQ(ppu->outPixels, pixels);
  EXPECT_EQ(ppu->outPitch, 1024);
  EXPECT_EQ(ppu->renderFlags, 9u);
  EXPECT_EQ(ppu->wsExtraSpace, 0);
  EXPECT_EQ(ppu->tm, 0);
}

TEST_F(PpuFixture, VramAddressLoadsPrefetch) {
  ppu->vram[0x1234] = 0xBEEF;
  w(0x15, 0x00);
  w(0x16, 0x34);
  w(0x17, 0x12);
  // Setting the address has already fetched the word, so the first read returns real data with no
  // dummy read. With VMAIN 0 the low-half read also steps the address.
  EXPECT_EQ(r(0x39), 0xEF);
  EXPECT_EQ(ppu->vramAddr, 0x1235);
}

// Both expected values are absolute addresses counted from 0. With bit 7 of vmain clear the low
// write steps and the high write adds nothing, so 0x01 gives 32, 32; with it set only the high
// write steps, so 0x81 gives 0, 32.
struct IncCase {
  int vmain;
  int expect_after_low;
  int expect_after_high;
};

TEST_F(PpuFixture, VramIncrementOnSelectedHalf) {
  const IncCase cases[] = {{0x00, 1, 1}, {0x80, 0, 1}, {0x01, 32, 32}, {0x81, 0, 32}, {0x02, 128, 128},
                           {0x83, 0, 128}};
  for (const IncCase& c : cases) {
    w(0x15, c.vmain);
    w(0x16, 0);
    w(0x17, 0);
    w(0x18, 0x11);
    EXPECT_EQ(ppu->vramAddr, c.expect_after_low) << "vmain " << c.vmain;
    w(0x19, 0x22);
    EXPECT_EQ(ppu->vramAddr, c.expect_after_high) << "vmain " << c.vmain;
  }
  // High-half increment: $2118 and $2119 hit the same word.
  w(0x15, 0x80);
  w(0x16, 0x10);
  w(0x17, 0);
  w(0x18, 0xCD);
  w(0x19, 0xAB);
  EXPECT_EQ(ppu->vram[0x10], 0xABCD);
  EXPECT_EQ(ppu->vramAddr, 0x11);
}

TEST_F(PpuFixture, VramReadsAdvanceOnSelectedHalf) {
  // The words are 0x1100, 0x2201, 0x3302 and 0x4403, so either half tells which word a read came
  // from.
  for (int i = 0; i < 4; ++i) ppu->vram[0x100 + i] = uint16_t(0x1100 * (i + 1) + i);
  w(0x15, 0x80);
  w(0x16, 0x00);
  w(0x17, 0x01);
  EXPECT_EQ(r(0x39), 0x00);
  EXPECT_EQ(ppu->vramAddr, 0x100);
  EXPECT_EQ(r(0x3A), 0x11);
  EXPECT_EQ(ppu->vramAddr, 0x101);
  // The reload takes the word at the address before the increment.
  EXPECT_EQ(r(0x3A), 0x11);
  EXPECT_EQ(ppu->vramAddr, 0x102);
  // The second high read reloaded the prefetch from 0x101 (0x2201), so this low read gives 0x01
  // although the address is already 0x102.
  w(0x15, 0x00);
  EXPECT_EQ(r(0x39), 0x01);
  EXPECT_EQ(ppu->vramAddr, 0x103);
}

// `mode` is the value of VMAIN bits 2-3, and both addresses count words. Modes 1, 2 and 3 rotate
// the low 8, 9 and 10 bits left by three and keep the bits above: 0x7F01 in mode 1 becomes 0x7F08.
struct RemapCase {
  int mode;
  uint16_t in;
  uint16_t out;
};

TEST_F(PpuFixture, VramRemapTable) {
  // Bits moved by hand: mode 1 rotates bits 0-7 (aaabbbbb -> bbbbbaaa).
  const RemapCase cases[] = {
      {0, 0x1234, 0x1234},
      {1, 0x00E0, 0x0007},  // bits 5-7 -> 0-2
      {1, 0x001F, 0x00F8},  // bits 0-4 -> 3-7
      {1, 0x7F01, 0x7F08},
      {2, 0x01C0, 0x0007},
      {2, 0x003F, 0x01F8},
      {3, 0x0380, 0x0007},
      {3, 0x007F, 0x03F8},
      {3, 0xFC01, 0x7C08},  // masked to 15 bits
  };
  for (const RemapCase& c : cases) {
    w(0x15, c.mode << 2);
    EXPECT_EQ(ppu_vram_remap(ppu, c.in), c.out) << "mode " << c.mode << " in " << c.in;
  }
  // The address itself advances unremapped.
  w(0x15, 1 << 2);
  // Address 0x001F is remapped to 0x00F8 for the access alone; the counter goes from 0x1F to 0x20.
  w(0x16, 0x1F);
  w(0x17, 0x00);
  w(0x18, 0x55);
  EXPECT_EQ(ppu->vram[0xF8] & 0xFF, 0x55);
  EXPECT_EQ(ppu->vramAddr, 0x20);
}

TEST_F(PpuFixture, CgramLatchAndRead) {
  w(0x21, 0x05);
  w(0x22, 0x34);
  EXPECT_EQ(ppu->cgram[5], 0);  // only latched
  w(0x22, 0xFA);
  // The word is stored with bit 15 intact; the bit is dropped only when the high byte is read
  // back.
  EXPECT_EQ(ppu->cgram[5], 0xFA34);
  EXPECT_EQ(ppu->cgramAddr, 6);
  w(0x21, 0x05);
  EXPECT_EQ(r(0x3B), 0x34);
  EXPECT_EQ(r(0x3B), 0x7A);  // bit 7 of the high byte reads 0
  EXPECT_EQ(ppu->cgramAddr, 6);
  w(0x21, 0xFF);
  w(0x22, 1);
  w(0x22, 2);
  EXPECT_EQ(ppu->cgramAddr, 0);  // wraps
}

TEST_F(PpuFixture, OamFillsLowThenHighTableAndMirrors) {
  w(0x02, 0);
  w(0x03, 0);
  for (int i = 0; i < 512; ++i) w(0x04, i & 0xFF);
  // Word i holds bytes 2i and 2i+1, each cut to eight bits: word 200 is 0x9190.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ppu->oam[i], uint16_t(((2 * i + 1) & 0xFF) << 8 | ((2 * i) & 0xFF)));
  EXPECT_EQ(ppu->oamHighTable, 1);
  for (int i = 0; i < 32; ++i) w(0x04, 0xA0 + i);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(ppu->highOam[i], 0xA0 + i);
  // A high-table byte lands at once, without waiting for the second of its pair.
  w(0x04, 0x11);  // mirror: high-table byte 0 again
  EXPECT_EQ(ppu->highOam[0], 0x11);
  // After the 256th high-table word the low table is selected again.
  w(0x04, 0x12);
  // 34 bytes, or 17 words, have gone to the high table so far; words 17 to 255 complete the 256
  // that bring the address back to the low table.
  for (int i = 17; i < 256; ++i) {
    w(0x04, 0);
    w(0x04, 0);
  }
  EXPECT_EQ(ppu->oamHighTable, 0);
  EXPECT_EQ(ppu->oamAddr, 0);
}

TEST_F(PpuFixture, OamReadsAndAddressRegisters) {
  ppu->oam[3] = 0x5678;
  ppu->highOam[6] = 0x9A;
  w(0x02, 3);
  w(0x03, 0);
  EXPECT_EQ(r(0x38), 0x78);
  EXPECT_EQ(r(0x38), 0x56);
  EXPECT_EQ(ppu->oamAddr, 4);
  w(0x02, 3);
  w(0x03, 1);  // high table, word 3 -> byte 6
  EXPECT_EQ(ppu->oamHighTable, 1);
  EXPECT_EQ(r(0x38), 0x9A);
}

TEST_F(PpuFixture, OamFirstWordClearsFullXValid) {
  // Sprite 2 is bit 2 of the first valid byte, hence the mask 4. Its OAM words are 4 and 5, and
  // only a write to the first, which holds X, may drop the full X.
  PpuWsSetOamFullX(ppu, 2, -40);
  EXPECT_TRUE(ppu->wsOamFullXValid[0] & 4);
  w(0x02, 5);
  w(0x03, 0);
  w(0x04, 1);
  w(0x04, 2);  // word 5: sprite 2's second word
  EXPECT_TRUE(ppu->wsOamFullXValid[0] & 4);
  // $2103 is not written again, so the low table stays selected from before.
  w(0x02, 4);
  w(0x04, 1);
  w(0x04, 2);  // word 4: its first word
  EXPECT_FALSE(ppu->wsOamFullXValid[0] & 4);
}

TEST_F(PpuFixture, ScrollLatches) {
  w(0x0D, 0xFF);
  w(0x0D, 0x07);
  EXPECT_EQ(ppu->m7HScroll, 0x07FF);
  // The same two writes feed both registers: mode 7 keeps 13 bits (0x07FF), BG1 only 10 (0x3FF).
  EXPECT_EQ(ppu->bgHScroll[0], 0x3FF & (0x07 << 8 | (0xFF & 0xF8) | (0xFF & 7)));
  w(0x10, 0x34);
  w(0x10, 0x01);
  EXPECT_EQ(ppu->bgVScroll[1], 0x134);
  // Horizontal: the shared latch gives bits 3-7, the H latch bits 0-2.
  w(0x0F, 0xAD);
  w(0x0F, 0x02);
  // 0xAD splits into 0xA8 from the shared latch and 5 from the H latch; the second write adds
  // 0x200.
  EXPECT_EQ(ppu->bgHScroll[1], 0x2AD);
  w(0x20, 0xFF);
  w(0x20, 0xFF);
  EXPECT_EQ(ppu->m7Y, 0x1FFF);
}

TEST_F(PpuFixture, FixedColourChannels) {
  // Bits 5-7 choose red, green and blue, and bits 0-4 give the level. 0xFF sets all three to 31,
  // then 0x40 clears green alone, leaving 0x7C1F.
  w(0x32, 0xFF);
  EXPECT_EQ(ppu->fixedColor, 0x7FFF);
  w(0x32, 0x40);
  EXPECT_EQ(ppu->fixedColor, 0x7C1F);
  ppu->fixedColor = 0;
  w(0x32, 0x3F);
  EXPECT_EQ(ppu->fixedColor, 0x001F);
}

TEST_F(PpuFixture, MultiplyResult) {
  w(0x1B, 0x34);
  w(0x1B, 0x12);  // M7A = 0x1234
  w(0x1C, 0x00);
  w(0x1C, 0xFE);  // M7B high byte -2
  // The product is -9320, whose low 24 bits are 0xFFDB98, so the ports give 0x98, 0xDB and 0xFF.
  int32_t p = 0x1234 * -2;
  EXPECT_EQ(r(0x34), p & 0xFF);
  EXPECT_EQ(r(0x35), (p >> 8) & 0xFF);
  EXPECT_EQ(r(0x36), (p >> 16) & 0xFF);
}

TEST_F(PpuFixture, CounterLatchToggles) {
  ppu->hCounterLatch = 0x1A5;
  EXPECT_EQ(r(0x3C), 0xA5);
  EXPECT_EQ(r(0x3C), 0x01);
  EXPECT_EQ(r(0x3C), 0xA5);
  // Three reads leave the toggle on the high byte; reading $213F puts it back to the low one.
  r(0x3F);
  EXPECT_EQ(r(0x3C), 0xA5);
  ppu->timeOver = 1;
  EXPECT_EQ(r(0x3E), 0x81);
  ppu->countersLatched = 1;
  ppu->interlaceField = 1;
  // 0x80 is the interlace field, 0x40 the latched flag and 3 the fixed low bits. The read clears
  // the latched flag, so the next gives 0x83.
  EXPECT_EQ(r(0x3F), 0xC3);
  EXPECT_EQ(r(0x3F), 0x83);
}

TEST_F(PpuFixture, UnmodelledOpenBusReadsZero) {
  for (int reg = 0; reg < 0x34; ++reg) EXPECT_EQ(r(reg), 0) << reg;
}

TEST_F(PpuFixture, VblankReloadsOamPort) {
  w(0x02, 0x10);
  w(0x03, 0x01);
  // A single byte stops halfway through a pair, so the reload must restart the byte toggle as well
  // as the address.
  w(0x04, 1);
  ppu->oamAddr = 77;
  ppu_handleVblank(ppu);
  EXPECT_EQ(ppu->oamAddr, 0x10);
  EXPECT_EQ(ppu->oamHighTable, 1);
  EXPECT_EQ(ppu->oamSecond, 0);
  ppu->oamAddr = 77;
  // Bit 7 is forced blank, under which vblank leaves the OAM address alone.
  w(0x00, 0x80);
  ppu_handleVblank(ppu);
  EXPECT_EQ(ppu->oamAddr, 77);
}

// ---- Snapshot block ----

void scribble(Ppu* ppu, uint32_t seed) {
  uint32_t s = seed;
  // The sequence depends only on the seed, so equal seeds give equal memories. The shift drops the
  // low bits, which repeat quickly in such a generator.
  auto next = [&s]() { return s = s * 1664525u + 1013904223u; };
  for (auto& v : ppu->vram) v = uint16_t(next() >> 8);
  for (auto& v : ppu->cgram) v = uint16_t(next() >> 8);
  for (auto& v : ppu->oam) v = uint16_t(next() >> 8);
  for (auto& v : ppu->highOam) v = uint8_t(next() >> 8);
  ppu->inidisp = 0x0F;
  // This and the next value are the largest their 10 and 13 bits hold, so the round trip also
  // shows that the limits themselves are accepted.
  ppu->bgHScroll[2] = 0x3FF;
  ppu->m7X = 0x1FFF;
  ppu->cgwsel = 0x42;
}

TEST_F(PpuFixture, BlockLayoutAndRoundTrip) {
  scribble(ppu, 1);
  std::vector<uint8_t> a = save_block(ppu);
  // 8 header bytes, 64 of registers, 512 of CGRAM, 512 of OAM, 32 of high OAM and 65536 of VRAM
  // make 66664; the size field leaves out the header.
  ASSERT_EQ(a.size(), 66664u);
  EXPECT_EQ(memcmp(a.data(), "PPU0", 4), 0);
  EXPECT_EQ(state_get_u32(a.data() + 4), 66656u);
  EXPECT_EQ(a[8 + 0], 0x0F);
  EXPECT_EQ(a[8 + 63], 0x42);
  EXPECT_EQ(state_get_u16(a.data() + 8 + 14 + 4), 0x3FF);
  EXPECT_EQ(state_get_u16(a.data() + 72), ppu->cgram[0]);
  EXPECT_EQ(state_get_u16(a.data() + 584), ppu->oam[0]);
  EXPECT_EQ(a[1096], ppu->highOam[0]);
  EXPECT_EQ(state_get_u16(a.data() + 1128 + 2 * 100), ppu->vram[100]);

  Ppu* other = ppu_init();
  ppu_reset(other);
  StateStream ls = StateStreamMemoryLoad(a.data(), a.size());
  ppu_saveload(other, &ls);
  EXPECT_FALSE(RtlStateStreamFailed(&ls));
  EXPECT_EQ(save_block(other), a);
  ppu_free(other);
}

TEST_F(PpuFixture, LoadCountsChangedMemoriesOnce) {
  scribble(ppu, 2);
  std::vector<uint8_t> a = save_block(ppu);
  uint32_t v0 = ppu->vramWriteCount, o0 = ppu->oamWriteCount;
  StateStream same = StateStreamMemoryLoad(a.data(), a.size());
  ppu_saveload(ppu, &same);
  EXPECT_EQ(ppu->vramWriteCount, v0);
  EXPECT_EQ(ppu->oamWriteCount, o0);
  // One flipped bit in VRAM and one in high OAM: each count rises by one per load, and high OAM
  // counts as OAM.
  a[1128 + 7] ^= 1;
  a[1096 + 3] ^= 1;
  StateStream changed = StateStreamMemoryLoad(a.data(), a.size());
  ppu_saveload(ppu, &changed);
  EXPECT_EQ(ppu->vramWriteCount, v0 + 1);
  EXPECT_EQ(ppu->oamWriteCount, o0 + 1);
  // Saving never counts.
  save_block(ppu);
  EXPECT_EQ(ppu->vramWriteCount, v0 + 1);
}

TEST_F(PpuFixture, TruncatedBlockRefusedAtEveryOffset) {
  scribble(ppu, 3);
  std::vector<uint8_t> good = save_block(ppu);
  Ppu* src = ppu_init();
  // A different seed makes the truncated data differ from what the PPU holds, so even a partly
  // applied load would show.
  scribble(src, 4);
  std::vector<uint8_t> other = save_block(src);
  ppu_free(src);
  // Every length short of the whole block; a stride keeps it quick while
  // covering the header, the register block and every memory.
  for (size_t len = 0; len < other.size(); len += (len < 1200 ? 1 : 997)) {
    StateStream s = StateStreamMemoryLoad(other.data(), len);
    ppu_saveload(ppu, &s);
    EXPECT_TRUE(RtlStateStreamFailed(&s)) << len;
    ASSERT_EQ(save_block(ppu), good) << "changed at length " << len;
  }
}

// `offset` counts from the start of the block, header included, and `value` replaces that byte.
// Most values set a bit just past a field's width or higher: 0x04 in the high byte of a scroll is
// bit 10 of a 10-bit value.
struct BadField {
  const char* name;
  size_t offset;
  uint8_t value;
};

TEST_F(PpuFixture, OutOfRangeFieldsRefused) {
  scribble(ppu, 5);
  std::vector<uint8_t> good = save_block(ppu);
  const BadField cases[] = {
      {"tag", 0, 'X'},          {"size", 4, 0x61},          {"pad", 8 + 51, 1},
      {"bg1 hscroll", 8 + 15, 0x04}, {"bg4 vscroll", 8 + 29, 0x80}, {"m7x", 8 + 39, 0x20},
      {"m7 vscroll", 8 + 45, 0xE0},  {"fixed colour", 8 + 47, 0x80},
  };
  for (const BadField& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.offset] = c.value;
    bad[8 + 2] ^= 0x55;  // a valid change that must not be applied either
    StateStream s = StateStreamMemoryLoad(bad.data(), bad.size());
    ppu_saveload(ppu, &s);
    EXPECT_TRUE(RtlStateStreamFailed(&s)) << c.name;
    EXPECT_EQ(save_block(ppu), good) << c.name;
  }
}

TEST_F(PpuFixture, ResidueRoundTripAndFlags) {
  ppu->vramAddr = 0x4321;
  ppu->vramIncrement = 32;
  ppu->m7StartX = -123456;
  ppu->wsOamHistoryLine = 17;
  ppu->wsOamLastX[127] = -300;
  ppu->wsOamLastKey[5] = 0xDEADBEEF;
  ppu->wsOamMotion[9] = 4;
  uint8_t res[kPpuResidueSlot] = {};
  ppu_rb_residue_get(ppu, res);
  EXPECT_EQ(state_get_u16(res), 0x4321);
  EXPECT_EQ(state_get_u16(res + 42 + 254), uint16_t(-300));
  Ppu* other = ppu_init();
  // Any nonzero flag loads as 1, so `res` is set to 1 below before it is compared with what the
  // other PPU writes back.
  res[8] = 2;  // cgramSecond stored as 1
  ASSERT_TRUE(ppu_rb_residue_set(other, res));
  EXPECT_EQ(other->cgramSecond, 1);
  EXPECT_EQ(other->m7StartX, -123456);
  EXPECT_EQ(other->wsOamLastKey[5], 0xDEADBEEFu);
  uint8_t back[kPpuResidueSlot] = {};
  ppu_rb_residue_get(other, back);
  res[8] = 1;
  EXPECT_EQ(memcmp(res, back, kPpuResidueSize), 0);
  // Out-of-range fields are refused and change nothing.
  uint8_t bad[kPpuResidueSlot];
  memcpy(bad, res, sizeof bad);
  bad[6] = 7;  // increment
  // This byte is valid by itself; if it were applied before the refusal, the address would become
  // 0x4399.
  bad[0] = 0x99;
  EXPECT_FALSE(ppu_rb_residue_set(other, bad));
  EXPECT_EQ(other->vramAddr, 0x4321);
  memcpy(bad, res, sizeof bad);
  bad[828] = 9;  // motion counter
  EXPECT_FALSE(ppu_rb_residue_set(other, bad));
  ppu_free(other);
}

// The frame number the test plays as the runtime above the PPU.
int32_t snes_frame_counter = 0;

TEST_F(PpuFixture, WriteLogCollectsAFrameWindow) {
  // The links are shared by the whole process, so they are copied here and restored at the end.
  const PpuLinks saved = g_ppu_links;
  g_ppu_links.frame_counter = [] { return uint32_t(snes_frame_counter); };
  snes_frame_counter = 7;
  ppu_wlog_set_line(230);          // vblank of frame 7: belongs to frame 8
  w(0x2C, 0x11);
  w(0x18, 0x22);                   // data ports are never logged
  snes_frame_counter = 8;
  ppu_wlog_set_line(10);
  w(0x2D, 0x33);
  ppu_wlog_note_reg(0x420C, 0x44);
  ppu_setGuestScope(1);
  w(0x2E, 0x55);                   // not logged under guest scope
  ppu_setGuestScope(0);
  snes_frame_counter = 9;
  w(0x2F, 0x66);                   // another frame, line 0
  PpuWriteLogEntry items[8];
  // Starting at -1 shows that the call really stores 0.
  int truncated = -1;
  int n = ppu_wlog_collect(8, items, 8, &truncated);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(truncated, 0);
  EXPECT_EQ(items[0].reg, 0x212C);
  EXPECT_EQ(items[0].frame, 8u);
  EXPECT_EQ(items[0].line, 0xFFFF);
  EXPECT_EQ(items[0].value, 0x11);
  EXPECT_EQ(items[1].reg, 0x212D);
  EXPECT_EQ(items[1].line, 11);
  EXPECT_EQ(items[2].reg, 0x420C);
  uint32_t frame = 0;
  uint16_t line = 1;
  ppu_wlog_position(&frame, &line);
  EXPECT_EQ(frame, 9u);
  EXPECT_EQ(line, 0);  // the log line belongs to frame 8
  // With room for no entries the count is 0, and the truncation pointer may be null.
  EXPECT_EQ(ppu_wlog_collect(8, items, 0, nullptr), 0);
  snes_frame_counter = 0;
  g_ppu_links = saved;
}

}  // namespace

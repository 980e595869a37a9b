// The machine's snapshot: block order and sizes, byte-identical round trips,
// older layouts, and loads that fail leaving the machine as it was.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "machine_fixture.h"
#include "tests/support/test_support.h"
#include "video/ppu.h"

namespace {

// Offsets of the blocks in a version-10 machine snapshot (no header).
constexpr size_t kCpuAt = 0;
// Each offset is the previous one plus that block's size, so a change in one block's size shifts
// every later offset. The raw CPU record takes 24 bytes.
constexpr size_t kApuAt = kCpuAt + 24;
// The APU, DSP and SPC snapshots follow one another and are treated as one block here.
constexpr size_t kApuBytes = kApuSnapshotBytes + kDspSnapshotBytes + kSpcSnapshotBytes;
constexpr size_t kDmaAt = kApuAt + kApuBytes;
constexpr size_t kPpuAt = kDmaAt + 222;
constexpr size_t kCartAt = kPpuAt + 66664;

// Loads a cartridge with save RAM, so the snapshot has a cart block of real size. That size is
// known only after loading, which is why the offsets behind it are methods and hold only once
// SetUp has run.
struct Saveload : MachineFixture {
  size_t sram = 0;
  size_t beam_at() const { return kCartAt + sram; }
  size_t wram_at() const { return beam_at() + 96; }
  size_t tail_at() const { return wram_at() + kSnesWramBytes; }  // port address, then joypad fields

  void SetUp() override {
    MachineFixture::SetUp();
    std::vector<uint8_t> img = ardenfall_test::read_file(ardenfall_test::test_rom("cart_lorom.sfc"));
    // The loader prints to stdout; capturing it keeps the test output readable.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(snes_loadRom(snes, img.data(), img.size()));
    testing::internal::GetCapturedStdout();
    sram = snes->cart->sram_size;
    ASSERT_EQ(sram, 8192u);
  }

  // A machine in a state where every block holds something of its own.
  void scramble(uint32_t seed) {
    // The seed changes the contents of the blocks, so two machines scrambled with different seeds
    // give different snapshots and a partly applied load shows up.
    for (size_t i = 0; i < kSnesWramBytes; ++i) ram[i] = uint8_t((i * 7 + seed) >> 3);
    for (size_t i = 0; i < sram; ++i) snes->cart->sram[i] = uint8_t(i + seed);
    snes->cpu->a = uint16_t(0x1234 + seed);
    snes->cpu->pb = 0x80;
    snes->cpu->flag_n = 1;
    // Moves the beam off its reset position before the registers are written. No timer is enabled
    // here, so the sync runs its full length.
    snes_sync_master_clock(snes, snes->master_clock + 100000 + seed);
    poke(0x4207, uint8_t(seed));
    poke(0x4209, 0x40);
    poke(0x4202, uint8_t(seed * 3));
    poke(0x4204, 0x99);
    poke(0x4330, 0x41);
    poke(0x4335, uint8_t(seed));
    poke(0x2181, uint8_t(seed));
    poke(0x2115, 0x80);  // PPU: VMAIN, VRAM address, a word of data, CGRAM
    poke(0x2116, uint8_t(seed));
    poke(0x2118, 0x5A);
    poke(0x2119, uint8_t(seed));
    poke(0x2121, 3);
    poke(0x2122, uint8_t(seed));
    poke(0x2122, 0x11);
    // Set directly or through the pad module. The strobe pair latches the pads and the single read
    // then leaves the serial port part way through a word.
    snes->pad_state[0] = uint16_t(0x300 + seed);
    joypad_set_pad(2, uint16_t(0x21 + seed));
    poke(0x4016, 1);
    poke(0x4016, 0);
    peek(0x4016);
    snes->nmi_flag = seed & 1;
    snes->apu->audioRam[0x200] = uint8_t(seed);
  }
};

// A size that moves here means that snapshots already saved no longer line up, so a layout change
// needs a new version as well as new numbers.
TEST_F(Saveload, BlockSizesArePinned) {
  static_assert(sizeof(Cpu) == 24 && kDmaStateBytes == 222 && kPpuBlockSize == 66664 &&
                kSnesBeamBlockBytes == 96 && kJoypadStateBytes == 58);
  scramble(1);
  std::vector<uint8_t> a = save();
  // After work RAM come 4 bytes of port address, 7 of joypad port fields, 58 of joypad state and 1
  // NMI flag.
  ASSERT_EQ(a.size(), tail_at() + 4 + 7 + 58 + 1);
  // The core CPU record raw, then the DMA and PPU blocks where they belong.
  EXPECT_EQ(a[kCpuAt + 0], uint8_t(0x1235));
  EXPECT_EQ(a[kCpuAt + 1], 0x12);
  EXPECT_EQ(a[kCpuAt + 12], 0x80);
  EXPECT_EQ(a[kCpuAt + 17], 1);  // flag_n
  // Channel records are 26 bytes with the mode at 16. Writing 0x41 to $4330 leaves mode 1, its low
  // three bits.
  EXPECT_EQ(a[kDmaAt + 3 * 26 + 16], 1);  // channel 3 mode
  EXPECT_EQ(0, std::memcmp(&a[kPpuAt], "PPU0", 4));
  // The length leaves out the tag and itself: 66664 - 8.
  EXPECT_EQ(state_get_u32(&a[kPpuAt + 4]), 66656u);
  EXPECT_EQ(a[kCartAt + 100], snes->cart->sram[100]);
  EXPECT_EQ(state_get_u16(&a[beam_at() + 0]), snes->h_pos);
  EXPECT_EQ(state_get_u16(&a[beam_at() + 2]), snes->v_pos);
  EXPECT_EQ(state_get_u16(&a[beam_at() + 20]), 0x101);  // HTIME: low byte 1 written over $1FF
  EXPECT_EQ(a[beam_at() + 87], 3);                  // mul_a
  EXPECT_EQ(0, std::memcmp(&a[wram_at()], ram.data(), kSnesWramBytes));
  EXPECT_EQ(state_get_u32(&a[tail_at()]), snes->wram_port_addr);
  EXPECT_EQ(a.back(), snes->nmi_flag);
}

TEST_F(Saveload, RoundTripIsByteIdentical) {
  scramble(5);
  std::vector<uint8_t> a = save();
  snes_reset(snes, true);
  scramble(77);
  // Guards the test: if the second state equalled the first, the load below could do nothing and
  // still pass.
  ASSERT_NE(save(), a);
  ASSERT_TRUE(load(a));
  EXPECT_EQ(save(), a);
  EXPECT_EQ(snes->cpu->a, 0x1234 + 5);
  EXPECT_EQ(snes->apu->audioRam[0x200], 5);
  EXPECT_EQ(snes->dma->channel[3].size & 0xFF, 5);
}

// A program still in emulation mode (as every program is from reset until its
// XCE), with the fast CPU held off by APU traffic: taking a snapshot changes
// nothing, so a second snapshot is the same, and a load brings the flag and
// the hold-off back as they were saved.
TEST_F(Saveload, SaveLeavesAnEmulationModeMachineByteIdentical) {
  scramble(6);
  snes->cpu->flag_e = 1;
  snes->cpu->s = 0x01F3;
  snes->fast_cpu_apu_holdoff = snes->master_clock + 32768;
  // A copy taken before saving, so a save that altered the record even for a moment and did not
  // put it back is caught.
  const Cpu cpu = *snes->cpu;
  const uint64_t holdoff = snes->fast_cpu_apu_holdoff;
  std::vector<uint8_t> a = save();
  EXPECT_EQ(std::memcmp(snes->cpu, &cpu, sizeof cpu), 0) << "the save changed the CPU record";
  EXPECT_EQ(snes->fast_cpu_apu_holdoff, holdoff) << "the save changed the fast CPU's hold-off";
  std::vector<uint8_t> b = save();
  ASSERT_EQ(a.size(), b.size());
  // Finds the first differing byte, so a failure names an offset to look up in the layout instead
  // of printing two whole snapshots.
  size_t first = 0;
  while (first < a.size() && a[first] == b[first]) ++first;
  EXPECT_EQ(first, a.size()) << "the second snapshot differs at byte " << first;
  EXPECT_EQ(a[kCpuAt + offsetof(Cpu, flag_e)], 1);
  // The hold-off is a 64-bit clock value at 64 in the beam block.
  EXPECT_EQ(state_get_u64(&a[beam_at() + 64]), holdoff);

  // Loaded over a native-mode machine with no hold-off: both come back.
  snes->cpu->flag_e = 0;
  snes->fast_cpu_apu_holdoff = 0;
  ASSERT_TRUE(load(a));
  EXPECT_EQ(snes->cpu->flag_e, 1);
  EXPECT_EQ(snes->fast_cpu_apu_holdoff, holdoff);
  EXPECT_EQ(save(), a);

  // An older snapshot holds 0 in both places: it loads as it always did,
  // in native mode with nothing holding the fast CPU off.
  std::vector<uint8_t> old = a;
  old[kCpuAt + offsetof(Cpu, flag_e)] = 0;
  state_put_u64(&old[beam_at() + 64], 0);
  ASSERT_TRUE(load(old));
  EXPECT_EQ(snes->cpu->flag_e, 0);
  EXPECT_EQ(snes->fast_cpu_apu_holdoff, 0u);
}

// Loads every chosen prefix of another machine's snapshot and expects failure with nothing
// changed. The two seeds differ, so a block applied before the end of the data was noticed would
// show in the next save.
TEST_F(Saveload, TruncatedAnywhereLeavesTheMachine) {
  scramble(9);
  std::vector<uint8_t> other = save();
  snes_reset(snes, true);
  scramble(3);
  snes->cpu->flag_e = 1;
  std::vector<uint8_t> before = save();
  snes->cpu->flag_e = 1;
  // Every byte of the small blocks and around every boundary; a sample of
  // the large ones.
  std::vector<size_t> cuts;
  size_t bounds[] = {kApuAt, kApuAt + kApuSnapshotBytes, kDmaAt, kPpuAt, kCartAt, beam_at(), wram_at(),
                     tail_at(), other.size()};
  // All cuts inside the CPU record, then all of the DMA block and the start of the PPU block, the
  // beam block and the tail.
  for (size_t n = 0; n < kApuAt; ++n) cuts.push_back(n);
  for (size_t n = kDmaAt; n < kPpuAt + 80; ++n) cuts.push_back(n);
  for (size_t n = beam_at(); n < wram_at() + 8; ++n) cuts.push_back(n);
  for (size_t n = tail_at(); n < other.size(); ++n) cuts.push_back(n);
  // On each boundary and one and two bytes before it, where an end check that is off by one would
  // show.
  for (size_t b : bounds)
    for (size_t d = 0; d < 3; ++d) {
      if (b >= d) cuts.push_back(b - d);
    }
  // The stride is not a multiple of any block or record size here, so the cuts fall at varying
  // places in the large blocks.
  for (size_t n = kApuAt; n < other.size(); n += 1021) cuts.push_back(n);
  for (size_t n : cuts) {
    // The list includes the full length as a boundary; that is a complete snapshot and would load.
    if (n >= other.size()) continue;
    StateStream s = StateStreamMemoryLoad(other.data(), n);
    snes_saveload(snes, &s);
    ASSERT_TRUE(s.mem.failed) << n;
    ASSERT_EQ(snes->cpu->flag_e, 1) << n;
    snes->cpu->flag_e = 1;
    // Stops at the first difference, since later cuts would be compared with a machine that is no
    // longer the one saved.
    ASSERT_EQ(save(), before) << "cut at " << n;
    snes->cpu->flag_e = 1;
  }
}

// Each case spoils one field of a good snapshot and expects the whole load to be refused, even
// when the field lies near the end, behind blocks that are valid. Several values are the first one
// out of range: 1364 for h_pos, 262 for v_pos, 4225 for the joypad time, 0x20000 for the port
// address.
TEST_F(Saveload, OutOfRangeFieldsAreRefused) {
  scramble(4);
  std::vector<uint8_t> good = save();
  snes_reset(snes, true);
  scramble(8);
  std::vector<uint8_t> before = save();
  auto put16 = [](std::vector<uint8_t>& v, size_t at, uint16_t x) { state_put_u16(&v[at], x); };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
  };
  // NaN compares false with any bound, so a check that only looks for values too small or too
  // large would let it through.
  double nan = std::nan("");
  const Case cases[] = {
      {"CPU flag 2", [&](auto& v) { v[kCpuAt + 14] = 2; }},
      {"APU block (SPC flag)", [&](auto& v) { v[kDmaAt - 1] = 7; }},
      {"DMA mode 8", [&](auto& v) { v[kDmaAt + 26 + 16] = 8; }},
      {"DMA pattern position 4", [&](auto& v) { v[kDmaAt + 24] = 4; }},
      {"PPU tag", [&](auto& v) { v[kPpuAt + 3] = 'X'; }},
      {"PPU length", [&](auto& v) { v[kPpuAt + 4] = 0; }},
      {"h_pos 1364", [&](auto& v) { put16(v, beam_at() + 0, 1364); }},
      {"v_pos 262", [&](auto& v) { put16(v, beam_at() + 2, 262); }},
      {"APU debt NaN", [&](auto& v) { std::memcpy(&v[beam_at() + 8], &nan, 8); }},
      {"HTIME 512", [&](auto& v) { put16(v, beam_at() + 20, 0x200); }},
      {"VTIME 512", [&](auto& v) { put16(v, beam_at() + 22, 0x200); }},
      {"enable byte 2", [&](auto& v) { v[beam_at() + 18] = 2; }},
      {"auto-joypad busy 4225", [&](auto& v) { put16(v, beam_at() + 84, 4225); }},
      {"WRAM port $20000", [&](auto& v) { state_put_u32(&v[tail_at()], 0x20000); }},
      {"strobe 2", [&](auto& v) { v[tail_at() + 4] = 2; }},
      {"serial position 17", [&](auto& v) { v[tail_at() + 5] = 17; }},
      {"latched word 13 bits", [&](auto& v) { put16(v, tail_at() + 7, 0x1000); }},
      {"joypad multitap 2", [&](auto& v) { v[tail_at() + 11 + 24] = 2; }},
      {"NMI flag 2", [&](auto& v) { v.back() = 2; }},
  };
  for (const Case& c : cases) {
    // Starts from the good bytes again, so only one field is wrong at a time.
    std::vector<uint8_t> broken = good;
    c.edit(broken);
    EXPECT_FALSE(load(broken)) << c.what;
    EXPECT_EQ(save(), before) << c.what;
  }
  // The unedited snapshot loads, so the refusals above came from the edits alone.
  ASSERT_TRUE(load(good));
}

TEST_F(Saveload, VersionFiveSkipsTheBeamBlockAndClearsJoypadFields) {
  scramble(2);
  snes_saveload_set_version(5);
  StateStream m = StateStreamMemorySave(nullptr, 0);
  snes_saveload(snes, &m);
  std::vector<uint8_t> v5(m.mem.position);
  StateStream s = StateStreamMemorySave(v5.data(), v5.size());
  snes_saveload(snes, &s);
  // Version 5 has no beam block and ends after the port address, so 96 bytes drop out before work
  // RAM and the joypad and NMI fields after it.
  ASSERT_EQ(v5.size(), wram_at() - 96 + kSnesWramBytes + 4);
  uint16_t h = snes->h_pos;
  // Given values that the snapshot cannot hold, to show that the load clears them. The beam is
  // treated differently: its position is kept as it stands.
  snes->nmi_flag = 1;
  snes->joy_strobe = 1;
  snes->joy_latched[1] = 0x55;
  // 12345 clocks are 9 lines and 69 clocks, so H is sure to change.
  snes_sync_master_clock(snes, snes->master_clock + 12345);
  uint16_t h_after = snes->h_pos;
  ASSERT_NE(h, h_after);
  StateStream l = StateStreamMemoryLoad(v5.data(), v5.size());
  snes_saveload(snes, &l);
  EXPECT_FALSE(l.mem.failed);
  EXPECT_EQ(l.mem.position, v5.size());
  EXPECT_EQ(snes->h_pos, h_after);  // no beam block
  EXPECT_EQ(snes->nmi_flag, 0);
  EXPECT_EQ(snes->joy_strobe, 0);
  EXPECT_EQ(snes->joy_latched[1], 0);
  // The version is not tied to a machine, so it is put back for whatever runs next.
  snes_saveload_set_version(0);
}

TEST_F(Saveload, VersionSevenWithOlderDmaAndBeamBlocks) {
  scramble(6);
  // Fields that the older blocks keep at another place, or not at all, get values that can be told
  // apart after the load.
  snes->dma->dma_wait = 6;
  snes->auto_joy_enabled = 1;
  snes->auto_joy_busy = 300;
  snes->in_vblank = 1;
  snes->irq_raised_count = 9;
  snes->mul_a = 0x44;
  std::vector<uint8_t> cur = save();
  const uint8_t mode3 = snes->dma->channel[3].mode;
  const uint16_t h_pos = snes->h_pos, h_timer = snes->h_timer, dividend = snes->dividend;
  // Older form: the 216-byte DMA block and the 40-byte beam block.
  std::vector<uint8_t> old(cur.begin(), cur.begin() + kDmaAt);
  // The 8 channel records of 26 bytes are the same in both forms; only the part after them
  // differs.
  old.insert(old.end(), cur.begin() + kDmaAt, cur.begin() + kDmaAt + 208);
  // dma_wait as four bytes, low byte first, then dma_busy and padding to 216. The busy 1 is
  // written here by hand, so finding it later proves that this tail was read.
  const uint8_t dma_tail[8] = {6, 0, 0, 0, 1, 0, 0, 0};
  old.insert(old.end(), dma_tail, dma_tail + 8);
  old.insert(old.end(), cur.begin() + kPpuAt, cur.begin() + beam_at());
  const uint8_t* beam = &cur[beam_at()];
  old.insert(old.end(), beam, beam + 26);
  // Two flags, then the joypad time 300 split into 0x2C and 0x01, and two bytes of padding. With
  // 26 bytes before and 8 after, the block comes to 40.
  const uint8_t mid[6] = {1, 1, uint8_t(300 & 0xFF), uint8_t(300 >> 8), 0, 0};
  old.insert(old.end(), mid, mid + 6);
  old.insert(old.end(), beam + 88, beam + 96);
  old.insert(old.end(), cur.begin() + wram_at(), cur.begin() + tail_at() + 4 + 7);  // v7: no joypads, no NMI byte
  snes_reset(snes, true);
  // Seed 1 sets nmi_flag, so the 0 expected at the end can only come from the load, as version 7
  // has no byte for it.
  scramble(1);
  snes_saveload_set_version(7);
  StateStream l = StateStreamMemoryLoad(old.data(), old.size());
  snes_saveload(snes, &l);
  EXPECT_FALSE(l.mem.failed);
  EXPECT_EQ(l.mem.position, old.size());
  snes_saveload_set_version(0);
  EXPECT_EQ(snes->dma->channel[3].mode, mode3);
  EXPECT_EQ(snes->dma->dma_wait, 6u);
  EXPECT_EQ(snes->dma->dma_busy, 1);
  EXPECT_EQ(snes->h_pos, h_pos);
  EXPECT_EQ(snes->h_timer, h_timer);
  EXPECT_EQ(snes->in_vblank, 1);
  EXPECT_EQ(snes->auto_joy_enabled, 1);
  EXPECT_EQ(snes->auto_joy_busy, 300);
  EXPECT_EQ(snes->irq_raised_count, 0u);  // not in the older block: cleared
  // The saved 0x44 was left out of the older block, and the value of the scrambled machine must
  // not survive either.
  EXPECT_EQ(snes->mul_a, 0);
  EXPECT_EQ(snes->dividend, dividend);
  EXPECT_EQ(0, std::memcmp(ram.data(), &cur[wram_at()], kSnesWramBytes));
  EXPECT_EQ(snes->nmi_flag, 0);
}

}  // namespace

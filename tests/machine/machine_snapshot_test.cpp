// The whole machine through snes_saveload now that the APU's blocks are in
// it: save -> load -> save is byte-identical at every layout version 6 to 10,
// the older form with the 216-byte DMA block loads, and out-of-range APU
// fields are refused with the machine left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/apu.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "tests/machine/machine_fixture.h"
#include "tests/machine/spc_test_util.h"

using namespace spc_test;

namespace {

// Where the APU's blocks sit in a machine snapshot: after the 24-byte Cpu.
constexpr size_t kApuAt = kCpuStateBytes;
constexpr size_t kDspAt = kApuAt + kApuSnapshotBytes;
constexpr size_t kSpcAt = kDspAt + kDspSnapshotBytes;
constexpr size_t kDmaAt = kSpcAt + kSpcSnapshotBytes;

// A sound program with a voice and echo, started straight in audio RAM.
void start_sound(Apu* apu) {
  Asm a(0x0200);
  a.mov_dp_imm(0xFA, 4);
  a.mov_dp_imm(0xF1, 0x81);
  a.dsp(0x5D, 0x10);
  a.dsp(0x6D, 0x60);
  a.dsp(0x7D, 0x02);
  a.dsp(0x0D, 0x40);
  a.dsp(0x0F, 0x50);
  a.dsp(0x0C, 0x7F);
  a.dsp(0x1C, 0x7F);
  a.dsp(0x2C, 0x20);
  a.dsp(0x3C, 0x20);
  a.dsp(0x00, 0x40);
  a.dsp(0x01, 0x40);
  a.dsp(0x03, 0x09);
  a.dsp(0x05, 0x8C);
  a.dsp(0x06, 0x50);
  a.dsp(0x4D, 0x01);
  a.dsp(0x6C, 0x00);
  a.dsp(0x4C, 0x01);
  uint16_t loop = a.here();
  a.mov_a_dp(0xFD);
  a.mov_dp_a(0xF5);
  a.bra(loop);
  std::memcpy(apu->audioRam + 0x0200, a.code().data(), a.code().size());
  apu->audioRam[0x1000] = 0x00, apu->audioRam[0x1001] = 0x11;
  apu->audioRam[0x1002] = 0x00, apu->audioRam[0x1003] = 0x11;
  std::vector<uint8_t> brr = brr_bytes({{10, 0, 3, {2, 5, 7, 4, 1, -2, -6, -8, -4, 0, 3, 6, 7, 2, -3, -5}}});
  std::memcpy(apu->audioRam + 0x1100, brr.data(), brr.size());
  apu->spc->pc = 0x0200;
  apu->opcodeCyclesLeft = 0;
}

struct MachineSnapshot : MachineFixture {
  void SetUp() override {
    MachineFixture::SetUp();
    start_sound(snes->apu);
    apu_runCycles(snes->apu, 60000);
    for (int k = 0; k < 256; ++k) ram[size_t(k * 300)] = uint8_t(k);
  }
  void TearDown() override {
    snes_saveload_set_version(0);
    MachineFixture::TearDown();
  }
  std::vector<uint8_t> save_at(int version) {
    snes_saveload_set_version(version);
    StateStream m = StateStreamMemorySave(nullptr, 0);
    snes_saveload(snes, &m);
    std::vector<uint8_t> out(m.mem.position);
    StateStream s = StateStreamMemorySave(out.data(), out.size());
    snes_saveload(snes, &s);
    EXPECT_FALSE(s.mem.failed);
    return out;
  }
  bool load_at(int version, const std::vector<uint8_t>& bytes) {
    snes_saveload_set_version(version);
    return load(bytes);
  }
};

TEST_F(MachineSnapshot, SaveLoadSaveIsIdenticalAtEveryVersion) {
  for (int version = 6; version <= 10; ++version) {
    std::vector<uint8_t> a = save_at(version);
    EXPECT_EQ(0, std::memcmp(a.data() + kApuAt, snes->apu->audioRam, 65536)) << version;
    // Let the machine move on, then load and save again.
    apu_runCycles(snes->apu, 20000);
    ram[5] ^= 0xFF;
    ASSERT_TRUE(load_at(version, a)) << version;
    std::vector<uint8_t> b = save_at(version);
    // A load keeps the output ring's queued samples and indices (the audio
    // thread may be playing them); everything else comes back.
    const size_t ring = kDspAt + 884;
    std::fill(a.begin() + long(ring), a.begin() + long(ring + 32768 + 12), 0);
    std::fill(b.begin() + long(ring), b.begin() + long(ring + 32768 + 12), 0);
    EXPECT_EQ(a, b) << "version " << version;
    // Immediately again: identical to the byte.
    std::vector<uint8_t> c = save_at(version);
    ASSERT_TRUE(load_at(version, c));
    EXPECT_EQ(save_at(version), c) << "version " << version;
  }
}

TEST_F(MachineSnapshot, LoadsIntoAFreshMachine) {
  std::vector<uint8_t> a = save_at(10);
  std::vector<uint8_t> otherRam(kSnesWramBytes);
  Snes* other = snes_init(otherRam.data());
  snes_reset(other, true);
  StateStream s = StateStreamMemoryLoad(a.data(), a.size());
  snes_saveload(other, &s);
  ASSERT_FALSE(s.mem.failed);
  EXPECT_EQ(s.mem.position, a.size());
  EXPECT_EQ(otherRam, ram);
  EXPECT_EQ(0, std::memcmp(other->apu->audioRam, snes->apu->audioRam, 65536));
  EXPECT_EQ(other->apu->spc->pc, snes->apu->spc->pc);
  // The two APUs run on alike.
  apu_runCycles(snes->apu, 40000);
  apu_runCycles(other->apu, 40000);
  EXPECT_EQ(0, std::memcmp(other->apu->audioRam, snes->apu->audioRam, 65536));
  EXPECT_EQ(other->apu->portsOut[1], snes->apu->portsOut[1]);
  snes_free(other);
  g_snes = snes;
}

// Version 7 written by an older build: the DMA block in its 216-byte form
// and the 40-byte beam block.
TEST_F(MachineSnapshot, OlderVersionWithTheShortDmaBlockLoads) {
  snes->dma->dma_wait = 12;
  snes->dma->channel[3].mode = 5;
  std::vector<uint8_t> v7 = save_at(7);
  std::vector<uint8_t> legacy(v7.begin(), v7.begin() + long(kDmaAt));
  const uint8_t* dma = v7.data() + kDmaAt;
  legacy.insert(legacy.end(), dma, dma + 208);
  for (int k = 0; k < 4; ++k) legacy.push_back(dma[210 + k]);  // dma_wait
  legacy.push_back(dma[214]);                                  // dma_busy
  legacy.insert(legacy.end(), 3, 0);
  ASSERT_EQ(legacy.size(), kDmaAt + 216);
  const size_t tail = kSnesWramBytes + 4 + 7;  // WRAM, port address, version-7 fields
  const size_t beamAt = v7.size() - tail - kSnesBeamBlockBytes;
  legacy.insert(legacy.end(), v7.begin() + long(kDmaAt + 222), v7.begin() + long(beamAt));
  const uint8_t* beam = v7.data() + beamAt;
  uint8_t small[40] = {};
  std::memcpy(small, beam, 26);
  small[26] = beam[80];
  small[27] = beam[82];
  small[28] = beam[84];
  small[29] = beam[85];
  std::memcpy(small + 32, beam + 88, 8);
  legacy.insert(legacy.end(), small, small + 40);
  legacy.insert(legacy.end(), v7.end() - long(tail), v7.end());
  ASSERT_EQ(legacy.size(), v7.size() - 6 - 56);

  std::vector<uint8_t> apuBefore(snes->apu->audioRam, snes->apu->audioRam + 65536);
  snes->dma->dma_wait = 0;
  snes->dma->channel[3].mode = 0;
  apu_runCycles(snes->apu, 10000);
  ASSERT_TRUE(load_at(7, legacy));
  EXPECT_EQ(snes->dma->dma_wait, 12u);
  EXPECT_EQ(snes->dma->channel[3].mode, 5);
  EXPECT_EQ(snes->dma->hdma_init_pending, 0);
  EXPECT_EQ(0, std::memcmp(snes->apu->audioRam, apuBefore.data(), 65536));
  EXPECT_EQ(ram[300], 1);
}

struct BadApuField {
  const char* what;
  size_t offset;  // within the machine snapshot
  uint8_t value;
};

TEST_F(MachineSnapshot, OutOfRangeApuFieldsAreRefusedAndTheMachineStays) {
  const BadApuField cases[] = {
      {"ring write index more than a ring ahead", kDspAt + 33652 + 3, 0x40},
      {"ring read index past the write index", kDspAt + 33656 + 2, 0x10},
      {"echo index beyond the longest echo", kDspAt + 841, 0x40},
      {"echo remaining frames zero", kDspAt + 838, 0},
      {"FIR slot", kDspAt + 842, 9},
      {"voice envelope state", kDspAt + 128 + 66, 7},
      {"voice envelope", kDspAt + 128 + 5 * 86 + 77, 0x10},
      {"voice pitch", kDspAt + 128 + 7 * 86 + 1, 0x80},
      {"timer 2 step", kApuAt + 65536 + 28, 200},
      {"timer 0 counter", kApuAt + 65536 + 21, 0x20},
      {"boot ROM flag", kApuAt + 65536, 3},
      {"SPC700 halt flag", kSpcAt + 14, 4},
  };
  const std::vector<uint8_t> good = save_at(10);
  // A different machine state to load over.
  apu_runCycles(snes->apu, 33333);
  ram[77] = 0x99;
  snes->dma->channel[1].mode = 3;
  const std::vector<uint8_t> prior = save_at(10);
  for (const BadApuField& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.offset] = c.value;
    if (c.offset == kDspAt + 838) bad[c.offset + 1] = 0;
    EXPECT_FALSE(load_at(10, bad)) << c.what;
    EXPECT_EQ(save_at(10), prior) << c.what;
  }
  ASSERT_TRUE(load_at(10, good));
}

}  // namespace

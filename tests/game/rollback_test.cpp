// Rollback snapshots and the execution state beside the plain snapshot: the
// game's rollback block (a refusal puts the machine back), the bound, the
// blank-ring and hashed forms, the short execution state, the speculative
// switch and the producer cursor, and the generic driver's own block.
#include "runtime/common_rtl_rollback.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "game/zeph_game.h"
#include "machine/dsp.h"
#include "play_machine.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/snapshot.h"
#include "runtime/snes_netplay.h"
#include "video/ppu.h"
#include "common/state_stream.h"
#include "execution/cpu_state.h"
#include "machine/snes.h"

namespace {

std::vector<uint8_t> save_memory() {
  size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> out(n);
  EXPECT_EQ(RtlSaveSnapshotToMemory(out.data(), n), n);
  return out;
}

std::vector<uint8_t> rollback_save() {
  std::vector<uint8_t> blob(RtlRollbackSnapshotBound());
  blob.resize(RtlRollbackSaveToMemory(blob.data(), blob.size()));
  return blob;
}

// The game's record with a rollback block of its own.
struct GameBlock {
  static inline bool refuse = false;
  static inline bool saw_rollback_save = false;
  static inline std::vector<uint8_t> loaded;
  static size_t bound() { return 64; }
  static size_t save(uint8_t* dst, size_t room) {
    saw_rollback_save = RtlIsRollbackSave();
    if (room < 5) return 0;
    std::memcpy(dst, "GAME!", 5);
    return 5;
  }
  static int load(const uint8_t* src, size_t n) {
    EXPECT_TRUE(RtlIsRollbackLoad());
    loaded.assign(src, src + n);
    return refuse ? 0 : 1;
  }
};

struct Rollback : ::testing::Test {
  play::Player p;
  RtlGameInfo info = kGameInfo;
  void SetUp() override {
    ASSERT_TRUE(p.load(ardenfall_test::test_rom("spc_tone.sfc")));
    info.rollback_extra_bound = GameBlock::bound;
    info.rollback_extra_save = GameBlock::save;
    info.rollback_extra_load = GameBlock::load;
    RtlRegisterGame(&info);
    GameBlock::refuse = false;
    p.frames(15);
  }
};

TEST_F(Rollback, GameBlockTravelsAndARefusalPutsTheMachineBack) {
  int32_t saved_frame = snes_frame_counter;
  std::vector<uint8_t> blob = rollback_save();
  ASSERT_FALSE(blob.empty());
  EXPECT_FALSE(GameBlock::saw_rollback_save) << "the flag covers the snapshot only";
  EXPECT_EQ(state_get_u32(&blob[blob.size() - kRollbackTrailerBytes]), 5u);
  EXPECT_LE(blob.size(), RtlRollbackSnapshotBound());
  EXPECT_EQ(RtlRollbackSnapshotBound(), kRollbackSnapshotBaseBound + 64);
  p.frames(4);
  std::vector<uint8_t> now = save_memory();
  int32_t frame = snes_frame_counter;
  GameBlock::refuse = true;
  EXPECT_FALSE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  EXPECT_EQ(GameBlock::loaded, std::vector<uint8_t>({'G', 'A', 'M', 'E', '!'}));
  EXPECT_TRUE(save_memory() == now) << "a refused game block left the snapshot loaded";
  EXPECT_EQ(snes_frame_counter, frame);
  GameBlock::refuse = false;
  uint64_t generation = RtlStateGeneration();
  ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  EXPECT_EQ(snes_frame_counter, saved_frame);
  EXPECT_EQ(RtlStateGeneration(), generation) << "rollback loads keep the generation";
  EXPECT_FALSE(RtlIsRollbackLoad());
}

TEST_F(Rollback, TooSmallBufferFails) {
  std::vector<uint8_t> blob = rollback_save();
  ASSERT_FALSE(blob.empty());
  // The game block gets what is left: one byte short of it fails the save.
  std::vector<uint8_t> exact(blob.size());
  EXPECT_EQ(RtlRollbackSaveToMemory(exact.data(), exact.size()), blob.size());
  EXPECT_EQ(RtlRollbackSaveToMemory(exact.data(), exact.size() - 1), 0u);
  EXPECT_EQ(RtlRollbackSaveToMemory(nullptr, blob.size()), 0u);
}

TEST(RollbackSizes, HashedBytesAndTheBound) {
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(18000), 0u);
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(18608), 0u);
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(100000), 81392u);
  RtlRegisterGame(nullptr);
  EXPECT_EQ(RtlRollbackSnapshotBound(), 1067188u);
  RtlSetStateExtraBound([]() -> size_t { return SIZE_MAX - 5; });
  EXPECT_EQ(RtlRollbackSnapshotBound(), SIZE_MAX);
  RtlRegisterGame(nullptr);  // registering clears it
  EXPECT_EQ(RtlRollbackSnapshotBound(), 1067188u);
}

TEST(RollbackPlay, NetplayFormIsTheSameForEveryOutputRing) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("spc_tone.sfc")));
  p.frames(40);
  save_memory();  // a save clears the core CPU's emulation byte; start after one
  std::vector<uint8_t> a(RtlRollbackSnapshotBound()), b(a.size());
  a.resize(RtlNetplaySnapshotToMemory(a.data(), a.size()));
  ASSERT_FALSE(a.empty());
  // Another peer whose audio device has taken other samples out of the ring.
  Dsp* dsp = p.dsp();
  uint32_t write = RtlAudioProducerCursor();
  ASSERT_EQ(write, dsp_output_ring_write(dsp));
  std::vector<uint8_t> ring(kDspRingBlockBytes);
  dsp_output_ring_save(dsp, ring.data());
  for (size_t i = 0; i < 4096; ++i) ring[i] ^= 0x5A;
  dsp_output_ring_restore(dsp, ring.data());
  b.resize(RtlNetplaySnapshotToMemory(b.data(), b.size()));
  ASSERT_EQ(a.size(), b.size());
  size_t hashed = RtlNetplaySnapshotHashedBytes(a.size());
  size_t first = 0;
  while (first < hashed && a[first] == b[first]) ++first;
  EXPECT_EQ(first, hashed) << "the peers' snapshots differ at " << first << " of " << a.size();
  // The ring itself is back as it was.
  std::vector<uint8_t> after(kDspRingBlockBytes);
  dsp_output_ring_save(dsp, after.data());
  EXPECT_TRUE(after == ring);
}

// The state check sees a change anywhere in what peers compare: the machine,
// the game's block (the driver's position, the execution state with the
// PPU's presentation-side residue, the raster record), and no byte past the
// guard's own CRC hides one before it.
TEST(RollbackPlay, StateDigestSeesEveryComparedByte) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("spc_tone.sfc")));
  ASSERT_EQ(g_rtl_game_info, &kGameInfo);
  p.frames(20);
  auto digest = [] {
    std::vector<uint8_t> blob(RtlRollbackSnapshotBound());
    blob.resize(RtlNetplaySnapshotToMemory(blob.data(), blob.size()));
    EXPECT_FALSE(blob.empty());
    EXPECT_EQ(std::memcmp(blob.data(), "VSGUARD", 7), 0) << "the game's snapshot is guarded";
    return snes_netplay_state_digest(blob.data(), blob.size());
  };
  const uint32_t before = digest();
  EXPECT_EQ(digest(), before) << "taking a snapshot changed what it holds";
  Ppu* ppu = g_snes->ppu;
  struct Case {
    const char* what;
    void (*flip)(Ppu*);
  } cases[] = {
      {"a WRAM byte", [](Ppu*) { g_snes->ram[0x0300] ^= 0x5A; }},
      {"the driver's pass-owed flag", [](Ppu*) { snes_beam_frame_driver_set_pass_owed(!snes_beam_frame_driver_pass_owed()); }},
      {"the counter-latch flag", [](Ppu* q) { q->countersLatched ^= 1; }},
      {"the widescreen sprite history", [](Ppu* q) { q->wsOamLastX[7] ^= 0x10; }},
      {"a sprite's motion count", [](Ppu* q) { q->wsOamMotion[9] ^= 1; }},
  };
  for (const Case& c : cases) {
    c.flip(ppu);
    EXPECT_NE(digest(), before) << c.what << " is not compared";
    c.flip(ppu);
    EXPECT_EQ(digest(), before) << c.what;
  }
}

TEST(RollbackPlay, SpeculativeFramesAreSilentAndTheCursorRewinds) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("spc_tone.sfc")));
  p.frames(40);
  // Frames that nobody drains: the producer runs ahead of the reader.
  uint32_t cursor = RtlAudioProducerCursor();
  RtlSetSpeculativeFrame(true);
  EXPECT_TRUE(RtlSpeculativeFrame());
  p.m.frame(0);
  p.m.frame(0);
  EXPECT_EQ(RtlAudioProducerCursor(), cursor) << "speculative frames put samples into the ring";
  RtlSetSpeculativeFrame(false);
  EXPECT_FALSE(RtlSpeculativeFrame());
  p.m.frame(0);
  EXPECT_NE(RtlAudioProducerCursor(), cursor);
  RtlAudioRewindProducer(cursor);
  EXPECT_EQ(RtlAudioProducerCursor(), cursor);
}

// The execution state on its own: the current form and the short form,
// which keeps the frame clock of the present.
TEST(ExecutionState, ShortFormKeepsTheFrameClock) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("pad_reader.sfc")));
  p.frames(9);
  int32_t frame = snes_frame_counter;
  std::vector<uint8_t> block(RtlExecutionStateSize());
  StateStream s = StateStreamMemorySave(block.data(), block.size());
  RtlSaveExecutionState(&s);
  ASSERT_FALSE(s.mem.failed);
  ASSERT_EQ(s.mem.position, block.size());
  EXPECT_TRUE(RtlExecutionStateValid(block.data(), block.size()));
  RollbackResidue r;
  std::memcpy(&r, block.data() + 4, sizeof r);
  EXPECT_EQ(r.cpu.ram, nullptr);
  EXPECT_EQ(r.frame_counter, frame);

  // Frame kind 1, a WRAM pointer, a wrong length: invalid.
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"frame kind 1", 4 + offsetof(RollbackResidue, cpu) + 12, 1},
      {"a WRAM pointer", 4 + offsetof(RollbackResidue, cpu) + 24, 1},
      {"length 18,576", 0, 0x90},
      {"flag E 2", 4 + offsetof(RollbackResidue, cpu) + 16, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = block;
    bad[c.at] = c.value;
    EXPECT_FALSE(RtlExecutionStateValid(bad.data(), bad.size())) << c.what;
  }
  EXPECT_FALSE(RtlExecutionStateValid(block.data(), block.size() - 1));

  // The short form: 18,576 bytes, version 6.
  std::vector<uint8_t> shorter(4 + kRollbackResidueShortBytes);
  state_put_u32(shorter.data(), kRollbackResidueShortBytes);
  std::memcpy(shorter.data() + 4, block.data() + 4, kRollbackResidueShortBytes);
  state_put_u32(shorter.data() + 8, 6);
  p.frames(3);
  RtlApuFrameClock clock = g_apu_frame_clock;
  StateStream in = StateStreamMemoryLoad(shorter.data(), shorter.size());
  ASSERT_TRUE(RtlLoadExecutionState(&in));
  RtlApplyExecutionState();
  EXPECT_EQ(snes_frame_counter, frame);
  EXPECT_EQ(0, std::memcmp(&g_apu_frame_clock, &clock, sizeof clock));
  // Version 8 in the short length is refused, and so is version 6 in the long.
  state_put_u32(shorter.data() + 8, 8);
  StateStream in2 = StateStreamMemoryLoad(shorter.data(), shorter.size());
  EXPECT_FALSE(RtlLoadExecutionState(&in2));
  std::vector<uint8_t> long6 = block;
  state_put_u32(long6.data() + 8, 6);
  StateStream in3 = StateStreamMemoryLoad(long6.data(), long6.size());
  EXPECT_FALSE(RtlLoadExecutionState(&in3));
  // A refused block is never applied later.
  snes_frame_counter = 77;
  RtlApplyExecutionState();
  EXPECT_EQ(snes_frame_counter, 77);
}

// The generic driver's record: where the program resumes and its registers
// travel in snapshots; an older snapshot without the block still loads.
// A residue whose CPU clock stands far from the beam's would keep the next
// frame catching one up with the other for ages: both the rollback blob and
// the snapshot's execution state with such clocks are refused, the machine
// left as it was; a spread of a frame is taken.
TEST_F(Rollback, ClocksFramesApartAreRefused) {
  std::vector<uint8_t> blob = rollback_save();
  ASSERT_FALSE(blob.empty());
  const size_t residue_at = blob.size() - kRollbackResidueBytes;
  const size_t clock_at = residue_at + offsetof(RollbackResidue, cpu) + offsetof(CpuState, master_clock);
  const uint64_t beam = state_get_u64(&blob[residue_at + offsetof(RollbackResidue, beam_clock)]);
  struct Case {
    const char* what;
    uint64_t cpu;
    bool ok;
  } cases[] = {
      {"a frame ahead", beam + kSnesFrameClocks, true},
      {"a frame behind", beam - kSnesFrameClocks, true},
      {"at the bound", beam + kRollbackMaxClockSpread, true},
      {"one clock past it", beam + kRollbackMaxClockSpread + 1, false},
      {"the top byte set", beam | 0x3500000000000000ull, false},
      {"far behind", beam - kRollbackMaxClockSpread - 1, false},
  };
  p.frames(3);
  std::vector<uint8_t> present = rollback_save();
  std::vector<uint8_t> before = save_memory();
  for (const Case& c : cases) {
    std::vector<uint8_t> edited = blob;
    state_put_u64(&edited[clock_at], c.cpu);
    EXPECT_EQ(RtlRollbackLoadFromMemory(edited.data(), edited.size()), c.ok) << c.what;
    if (c.ok) {
      ASSERT_TRUE(RtlRollbackLoadFromMemory(present.data(), present.size())) << c.what;
    }
    EXPECT_TRUE(save_memory() == before) << c.what << " left the machine changed";
  }
}

TEST(GenericDriverState, ResumesWhereItWasSaved) {
  play::Player p;
  ASSERT_TRUE(p.load(ardenfall_test::test_rom("pad_reader.sfc"), rom_harness::Machine::Driver::kGeneric));
  const RtlGameInfo* record = g_rtl_game_info;
  ASSERT_NE(record->state_extra_save, nullptr);
  EXPECT_EQ(record->reset, snes_generic_frame_driver_reset);
  p.frames(10);
  p.take();
  std::vector<uint8_t> blob = save_memory();
  uint32_t pc = snes_generic_frame_driver_resume_pc();
  ASSERT_NE(pc, 0u);
  p.frames(20);
  play::State first = p.take();
  snes_generic_frame_driver_reset();
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(blob.data(), blob.size()));
  EXPECT_EQ(snes_generic_frame_driver_resume_pc(), pc);
  p.frames(20);
  play::State second = p.take();
  EXPECT_TRUE(first == second) << first.first_difference(second);

  // Without the block (an older snapshot) the driver keeps its position.
  size_t machine = RtlSnapshotGuestSize(nullptr);
  ASSERT_LT(machine, blob.size());
  uint32_t now = snes_generic_frame_driver_resume_pc();
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(blob.data(), machine));
  EXPECT_EQ(snes_generic_frame_driver_resume_pc(), now);
  // A damaged block is refused.
  std::vector<uint8_t> bad = blob;
  bad[machine] = 'X';
  std::vector<uint8_t> before = save_memory();
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(bad.data(), bad.size()));
  EXPECT_TRUE(save_memory() == before);
  // A reset restarts the program.
  RtlReset(1);
  EXPECT_EQ(snes_generic_frame_driver_resume_pc(), 0u);
}

}  // namespace

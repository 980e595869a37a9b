// Snapshots in memory and in files: header, measuring, versions, the identity
// guard, refusals that leave the machine, the WRAM layout, the generation.
#include "runtime/snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "machine/apu.h"
#include "machine/cart.h"
#include "machine/dsp.h"
#include "machine/joypad.h"
#include "machine/snes.h"
#include "runtime/common_rtl_rollback.h"
#include "runtime/rtl_game_info.h"
#include "runtime/snapshot_guard.h"
#include "common/state_stream.h"
#include "tests/support/test_support.h"

namespace {

struct Hooks {
  static inline const char* id = nullptr;
  static inline bool fail_extra_load = false;
  static inline int extra_loads = 0;
  static inline int loaded_version = 0;
  static inline uint32_t extra_value = 0xC0FFEE;
  static const char* identity() { return id; }
  static void extra_save(StateStream* s) { s->transfer(s, &extra_value, 4); }
  static void extra_load(StateStream* s, int) {
    uint32_t v = 0;
    s->transfer(s, &v, 4);
    ++extra_loads;
    if (fail_extra_load) RtlStateStreamFail(s);
  }
  static void extra_loaded(int version) { loaded_version = version; }
};

struct Snapshots : ::testing::Test {
  std::vector<uint8_t> ram = std::vector<uint8_t>(kSnesWramBytes);
  Snes* snes = nullptr;
  RtlGameInfo info{};

  void SetUp() override {
    snes = snes_init(ram.data());
    ASSERT_NE(snes, nullptr);
    snes_reset(snes, true);
    std::vector<uint8_t> img = ardenfall_test::read_file(ardenfall_test::test_rom("cart_lorom.sfc"));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(snes_loadRom(snes, img.data(), img.size()));
    testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 13);
    info.slug = "test";
    info.state_identity = Hooks::identity;
    RtlRegisterGame(&info);
  }
  void TearDown() override {
    RtlRegisterGame(nullptr);
    snes_free(snes);
  }
  std::vector<uint8_t> save() {
    size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
    std::vector<uint8_t> out(n);
    EXPECT_EQ(RtlSaveSnapshotToMemory(out.data(), out.size()), n);
    return out;
  }
  // The machine as bytes, for "nothing changed" checks.
  std::vector<uint8_t> machine() {
    const char* id = Hooks::id;
    Hooks::id = nullptr;
    std::vector<uint8_t> m = save();
    Hooks::id = id;
    return m;
  }
};

TEST_F(Snapshots, MeasureThenSaveExactly) {
  size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
  ASSERT_GT(n, 8u + kSnesWramBytes);
  std::vector<uint8_t> buf(n);
  EXPECT_EQ(RtlSaveSnapshotToMemory(buf.data(), n), n);
  EXPECT_EQ(0, std::memcmp(buf.data(), "SLTR", 4));
  EXPECT_EQ(state_get_u32(&buf[4]), 10u);
  EXPECT_EQ(RtlSaveSnapshotToMemory(buf.data(), n - 1), 0u);
  EXPECT_EQ(snes_saveload_get_version(), 10);
}

TEST_F(Snapshots, RoundTripAndGeneration) {
  std::vector<uint8_t> a = save();
  uint64_t gen = RtlStateGeneration();
  std::vector<uint8_t> changed = ram;
  ram[0x1234] ^= 0xFF;
  snes->cpu->a = 0x7777;
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(a.data(), a.size()));
  EXPECT_EQ(RtlStateGeneration(), gen + 1);
  EXPECT_EQ(ram, changed);
  EXPECT_EQ(save(), a);
  // A rollback load keeps the generation.
  ASSERT_TRUE(rtl_snapshot_load_memory(a.data(), a.size(), true));
  EXPECT_EQ(RtlStateGeneration(), gen + 1);
}

TEST_F(Snapshots, RefusalsLeaveTheMachine) {
  std::vector<uint8_t> good = save();
  ram[5] = 0x42;
  std::vector<uint8_t> before = machine();
  uint64_t gen = RtlStateGeneration();
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  std::vector<uint8_t> v5 = good, v11 = good;
  state_put_u32(&v5[4], 5);
  state_put_u32(&v11[4], 11);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
      {"DSP-1 magic", with(3, '1')},
      {"version 5", v5},
      {"version 11", v11},
      {"truncated in WRAM", std::vector<uint8_t>(good.begin(), good.end() - 70000)},
      {"truncated at the end", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"bad CPU flag", with(8 + 14, 9)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_EQ(machine(), before) << c.what;
    EXPECT_EQ(RtlStateGeneration(), gen) << c.what;
  }
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(nullptr, 10));
}

// The consumer went past a write limit that a trim moved back: a legal ring
// state. A snapshot taken then loads, and a load refused part-way (its
// joypad block is bad, after the APU, PPU and WRAM were already read) puts
// back every byte, that ring state included.
TEST_F(Snapshots, RefusedLoadPutsBackAMachineWhoseReaderPassedTheLimit) {
  std::vector<uint8_t> bad = save();
  size_t joypad = bad.size() - 1 - kJoypadStateBytes;  // before the NMI flag byte
  bad[joypad + 16] = 7;                                 // connected[0]: not a truth value

  Dsp* dsp = snes->apu->dsp;
  uint32_t w = dsp_output_ring_write(dsp);
  dsp->ringRead.store(w + 300);
  std::vector<uint8_t> behind = machine();
  ASSERT_FALSE(behind.empty());
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(behind.data(), behind.size()));
  EXPECT_EQ(machine(), behind);

  ram[5] = 0x42;
  snes->cpu->x = 0x4321;
  snes->h_pos = 1000;
  std::vector<uint8_t> before = machine();
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(bad.data(), bad.size()));
  EXPECT_EQ(machine(), before);
  EXPECT_EQ(dsp->ringRead.load(), w + 300);
  EXPECT_EQ(dsp_output_ring_write(dsp), w);
}

// The audio thread drains the output ring whenever it likes: what it moved
// between two saves of one emulated state must not show in their bytes.
TEST_F(Snapshots, SaveLoadSaveGivesTheSameBytesWhateverTheAudioThreadRead) {
  Dsp* dsp = snes->apu->dsp;
  for (int i = 0; i < 700; ++i) dsp_cycle(dsp);  // samples waiting for the device
  ASSERT_GE(dsp_available(dsp), 600u);
  std::vector<uint8_t> a = save();
  dsp_advance(dsp, 250);  // the device took some
  EXPECT_EQ(save(), a) << "a second save of the same state differs";
  int16_t pairs[2 * 100];
  ASSERT_EQ(dsp_getSamples(dsp, pairs, 100), 100);
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(a.data(), a.size()));
  dsp_advance(dsp, 50);
  EXPECT_EQ(save(), a) << "save, load, save differ";
  // The rollback form and the netplay form the same way.
  std::vector<uint8_t> r(RtlRollbackSnapshotBound());
  r.resize(RtlRollbackSaveToMemory(r.data(), r.size()));
  ASSERT_FALSE(r.empty());
  dsp_advance(dsp, 10);
  ASSERT_TRUE(RtlRollbackLoadFromMemory(r.data(), r.size()));
  std::vector<uint8_t> again(RtlRollbackSnapshotBound());
  again.resize(RtlRollbackSaveToMemory(again.data(), again.size()));
  EXPECT_EQ(again, r) << "rollback save, load, save differ";
}

TEST_F(Snapshots, OlderVersionsLoadUnlessTheGameRefusesThem) {
  // A version-6 file: the same blocks without the later fields.
  snes_saveload_set_version(6);
  StateStream m = StateStreamMemorySave(nullptr, 0);
  m.mem.position = 8;
  snes_saveload(snes, &m);
  std::vector<uint8_t> v6(m.mem.position);
  std::memcpy(v6.data(), "SLTR", 4);
  state_put_u32(&v6[4], 6);
  StateStream s = StateStreamMemorySave(v6.data(), v6.size());
  s.mem.position = 8;
  snes_saveload(snes, &s);
  ASSERT_FALSE(s.mem.failed);
  snes_saveload_set_version(0);
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(v6.data(), v6.size()));
  EXPECT_EQ(snes_saveload_get_version(), 6);  // stays until the next save
  save();
  EXPECT_EQ(snes_saveload_get_version(), 10);
  info.min_snapshot_version = 7;
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(v6.data(), v6.size()));
}

TEST_F(Snapshots, ExtraStateHookFailurePutsTheMachineBack) {
  info.state_extra_save = Hooks::extra_save;
  info.state_extra_load = Hooks::extra_load;
  info.state_extra_loaded = Hooks::extra_loaded;
  std::vector<uint8_t> a = save();
  ram[7] = 0x99;
  snes->cpu->x = 0x4321;
  std::vector<uint8_t> before = machine();
  Hooks::fail_extra_load = true;
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(a.data(), a.size()));
  EXPECT_EQ(Hooks::extra_loads, 1);
  EXPECT_EQ(machine(), before);
  EXPECT_EQ(Hooks::loaded_version, 0);
  Hooks::fail_extra_load = false;
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(a.data(), a.size()));
  EXPECT_EQ(Hooks::loaded_version, 10);
  EXPECT_NE(ram[7], 0x99);
}

TEST_F(Snapshots, IdentityGuard) {
  Hooks::id = "ardenfall-1.1.4";
  std::vector<uint8_t> g = save();
  ASSERT_GT(g.size(), 52u);
  EXPECT_EQ(0, std::memcmp(g.data(), "VSGUARD\x01", 8));
  EXPECT_EQ(state_get_u64(&g[8]), g.size() - 52);
  EXPECT_STREQ(reinterpret_cast<const char*>(&g[16]), "ardenfall-1.1.4");
  EXPECT_EQ(crc32_compute(g.data(), g.size() - 4), state_get_u32(&g[g.size() - 4]));
  EXPECT_EQ(0, std::memcmp(&g[48], "SLTR", 4));
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(g.data(), g.size()));

  std::vector<uint8_t> crc = g;
  crc[g.size() - 1] ^= 0x10;
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(crc.data(), crc.size()));
  std::vector<uint8_t> body = g;
  body[1000] ^= 1;
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(body.data(), body.size()));
  Hooks::id = "ardenfall-1.1.5";
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(g.data(), g.size()));
  // A plain snapshot is refused while an identity is configured...
  Hooks::id = nullptr;
  std::vector<uint8_t> plain = save();
  Hooks::id = "ardenfall-1.1.4";
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(plain.data(), plain.size()));
  // ... and a guarded one without an identity.
  Hooks::id = nullptr;
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(g.data(), g.size()));
  // 32 characters are too many.
  Hooks::id = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
  Hooks::id = nullptr;
}

TEST(SnapshotGuard, Functions) {
  EXPECT_FALSE(snes_snapshot_guard_identity_valid(nullptr));
  EXPECT_FALSE(snes_snapshot_guard_identity_valid(""));
  EXPECT_TRUE(snes_snapshot_guard_identity_valid("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(snes_snapshot_guard_identity_valid("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, 10, "x"), 62u);
  EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, SIZE_MAX - 10, "x"), 0u);
  uint8_t buf[62] = {};
  EXPECT_EQ(snes_snapshot_guard_finish(buf, 61, 10, "x"), 0u);
  EXPECT_EQ(snes_snapshot_guard_finish(buf, 62, 10, "x"), 62u);
  const uint8_t* p = nullptr;
  size_t n = 0;
  EXPECT_TRUE(snes_snapshot_guard_open(buf, 62, "x", &p, &n));
  EXPECT_EQ(p, buf + 48);
  EXPECT_EQ(n, 10u);
  EXPECT_FALSE(snes_snapshot_guard_open(buf, 61, "x", &p, &n));
  EXPECT_FALSE(snes_snapshot_guard_open(buf, 62, "y", &p, &n));
  EXPECT_FALSE(snes_snapshot_guard_open(buf, 62, nullptr, &p, &n));
  const uint8_t raw[4] = {1, 2, 3, 4};
  EXPECT_TRUE(snes_snapshot_guard_open(raw, 4, nullptr, &p, &n));
  EXPECT_FALSE(snes_snapshot_guard_open(raw, 4, "x", &p, &n));
  EXPECT_FALSE(snes_snapshot_guard_open(nullptr, 4, nullptr, &p, &n));
}

TEST_F(Snapshots, Files) {
  ardenfall_test::TempDir dir;
  std::string path = dir.file("slot.sav");
  save();  // a save clears the emulation byte; start from there
  ASSERT_TRUE(RtlSaveSnapshot(path.c_str()));
  EXPECT_FALSE(ardenfall_test::file_exists(path + ".tmp"));
  std::vector<uint8_t> file = ardenfall_test::read_file(path);
  EXPECT_EQ(file, save());
  ram[3] ^= 0x5A;
  ASSERT_TRUE(RtlLoadSnapshot(path.c_str()));
  EXPECT_EQ(file, save());
  // Guarded saves go to files the same way.
  Hooks::id = "ardenfall";
  ASSERT_TRUE(RtlSaveSnapshot(path.c_str()));
  EXPECT_EQ(ardenfall_test::read_file(path), save());
  ASSERT_TRUE(RtlLoadSnapshot(path.c_str()));
  Hooks::id = nullptr;
  // A failed save keeps the old file.
  std::vector<uint8_t> kept = ardenfall_test::read_file(path);
  EXPECT_FALSE(RtlSaveSnapshot(dir.file("missing/slot.sav").c_str()));
  EXPECT_EQ(ardenfall_test::read_file(path), kept);
  // Empty and oversized files are refused without being read.
  std::string empty = dir.file("empty.sav");
  ardenfall_test::write_file(empty, "", 0);
  EXPECT_FALSE(RtlLoadSnapshot(empty.c_str()));
  std::string big = dir.file("big.sav");
  FILE* f = std::fopen(big.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fseek(f, long(kSnapshotMaxBytes), SEEK_SET);
  std::fputc(0, f);
  std::fclose(f);
  EXPECT_FALSE(RtlLoadSnapshot(big.c_str()));
  EXPECT_FALSE(RtlLoadSnapshot(dir.file("none.sav").c_str()));
}

TEST_F(Snapshots, GuestLayoutFindsWram) {
  int version = 0;
  size_t wram_at = 0;
  snes->cpu->flag_e = 1;
  size_t size = RtlSnapshotGuestLayout(&version, &wram_at);
  EXPECT_EQ(snes->cpu->flag_e, 1);
  EXPECT_EQ(version, 10);
  EXPECT_EQ(size, save().size());
  EXPECT_EQ(RtlSnapshotGuestSize(nullptr), size);
  std::vector<uint8_t> a = save();
  EXPECT_EQ(0, std::memcmp(&a[wram_at], ram.data(), kSnesWramBytes));
}

}  // namespace

// Snapshots in play under the game's record (the beam frame driver): a
// machine saved, run on, loaded back and run again repeats itself bit for
// bit through memory, a slot file, a rollback snapshot, a rewind commit and
// a fresh process;
// refused snapshots and rollback blobs leave the machine, the driver's
// position and the raster state exactly as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "game/zeph_game.h"
#include "play_machine.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl_rollback.h"
#include "runtime/snapshot.h"
#include "runtime/snapshot_guard.h"
#include "runtime/snes_rewind.h"
#include "common/state_stream.h"
#include "tests/support/test_support.h"
#include "video/ppu.h"

namespace {

using ardenfall_test::test_rom;

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Our tone and pad reader, and from the outside data the HDMA pictures and
// the first SPC700 test.
std::vector<std::string> play_roms() {
  std::vector<std::string> out = {test_rom("spc_tone.sfc"), test_rom("pad_reader.sfc")};
  std::string dir = ardenfall_test::testdata_dir() + "/roms";
  bool spc = false;
  for (const std::string& f : ardenfall_test::list_files(dir)) {
    std::string l = lower(f);
    if (l.size() < 4 || l.substr(l.size() - 4) != ".sfc") continue;
    if (l.find("hdma") != std::string::npos) out.push_back(dir + "/" + f);
    if (!spc && l.rfind("spc700", 0) == 0) {
      out.push_back(dir + "/" + f);
      spc = true;
    }
  }
  return out;
}

std::string base(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::vector<uint8_t> save_memory() {
  size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> out(n);
  if (n) {
    EXPECT_EQ(RtlSaveSnapshotToMemory(out.data(), n), n);
  }
  return out;
}

TEST(SnapshotPlay, OutsideRomsAreThere) {
  std::vector<std::string> roms = play_roms();
  EXPECT_GE(roms.size(), 4u) << "no HDMA or SPC700 test ROM in " << ardenfall_test::testdata_dir() << "/roms";
}

enum class Via { kMemory, kFile, kRollback, kRewind };

TEST(SnapshotPlay, ReplaysBitForBit) {
  ardenfall_test::TempDir dir;
  for (const std::string& rom : play_roms()) {
    for (Via via : {Via::kMemory, Via::kFile, Via::kRollback, Via::kRewind}) {
      const char* how = via == Via::kMemory     ? "memory"
                        : via == Via::kFile     ? "slot file"
                        : via == Via::kRollback ? "rollback snapshot"
                                                : "rewind commit";
      SCOPED_TRACE(base(rom) + " through a " + how);
      play::Player p;
      ASSERT_TRUE(p.load(rom)) << rom;
      p.frames(20);
      p.take();
      std::vector<uint8_t> blob;
      std::string file = dir.file("slot.sav");
      switch (via) {
        case Via::kMemory:
          blob = save_memory();
          ASSERT_FALSE(blob.empty());
          break;
        case Via::kFile:
          ASSERT_TRUE(RtlSaveSnapshot(file.c_str()));
          break;
        case Via::kRollback:
          blob.resize(RtlRollbackSnapshotBound());
          blob.resize(RtlRollbackSaveToMemory(blob.data(), blob.size()));
          ASSERT_FALSE(blob.empty());
          break;
        case Via::kRewind:
          snes_rewind_shutdown();
          snes_rewind_set_defaults(1, 0, 1);
          snes_rewind_configure();
          snes_rewind_note_frame();  // the point to come back to
          ASSERT_EQ(snes_rewind_count(), 1);
          break;
      }
      p.frames(30);
      play::State first = p.take();
      bool loaded = false;
      switch (via) {
        case Via::kMemory:
          loaded = RtlLoadSnapshotFromMemory(blob.data(), blob.size());
          break;
        case Via::kFile:
          loaded = RtlLoadSnapshot(file.c_str());
          break;
        case Via::kRollback:
          loaded = RtlRollbackLoadFromMemory(blob.data(), blob.size());
          break;
        case Via::kRewind:
          snes_rewind_note_frame();  // a newer one, dropped by the commit
          ASSERT_EQ(snes_rewind_open(), 1);
          ASSERT_EQ(snes_rewind_step(-1), 1);
          loaded = snes_rewind_commit();
          snes_rewind_shutdown();
          break;
      }
      ASSERT_TRUE(loaded);
      p.frames(30);
      play::State second = p.take();
      EXPECT_TRUE(first == second) << "the replay differs: " << first.first_difference(second);
      EXPECT_FALSE(first.samples.empty());
    }
  }
}

// A slot saved by one process continues in another exactly as it did in the
// first.
TEST(SnapshotPlay, SlotFileContinuesInAFreshProcess) {
  ardenfall_test::TempDir dir;
  std::string helper = ardenfall_test::binary_dir() + "/tests/game/game_play_helper";
  for (const std::string& rom : play_roms()) {
    SCOPED_TRACE(base(rom));
    std::string slot = dir.file("slot.sav"), a = dir.file("a.state"), b = dir.file("b.state");
    ardenfall_test::ChildResult r1 = ardenfall_test::run_child({helper, "save", rom, slot, "25", "40", a});
    ASSERT_EQ(r1.exit_code, 0) << r1.err;
    ardenfall_test::ChildResult r2 = ardenfall_test::run_child({helper, "load", rom, slot, "40", b});
    ASSERT_EQ(r2.exit_code, 0) << r2.err;
    std::vector<uint8_t> first = ardenfall_test::read_file(a), second = ardenfall_test::read_file(b);
    ASSERT_GT(first.size(), size_t(kSnesWramBytes));
    EXPECT_TRUE(first == second) << "the fresh process went another way";
  }
}

// --- Refusals ------------------------------------------------------------------

// The guard's identity text.
constexpr const char* kIdentity = "beam-frame-state-v1";

std::vector<uint8_t> guard(const std::vector<uint8_t>& payload, const char* identity = kIdentity) {
  std::vector<uint8_t> out(kSnapshotGuardBytes + payload.size());
  std::copy(payload.begin(), payload.end(), out.begin() + kSnapshotGuardHeaderBytes);
  out.resize(snes_snapshot_guard_finish(out.data(), out.size(), payload.size(), identity));
  return out;
}

std::vector<uint8_t> payload_of(const std::vector<uint8_t>& guarded) {
  return std::vector<uint8_t>(guarded.begin() + kSnapshotGuardHeaderBytes, guarded.end() - 4);
}

// Every field boundary of the snapshot, as offsets into the guarded file.
std::vector<size_t> field_boundaries() {
  static std::vector<uint64_t>* s_positions;
  std::vector<uint64_t> positions;
  s_positions = &positions;
  StateStream s = StateStreamMemorySave(nullptr, 0);
  s.transfer = [](StateStream* st, void* data, size_t n) {
    s_positions->push_back(st->mem.position);
    memory_sli_func(st, data, n);
  };
  s.mem.position = kSnapshotHeaderBytes;
  uint8_t flag_e = g_snes->cpu->flag_e;
  snes_saveload_set_version(kSnesSaveVersion);
  snes_saveload(g_snes, &s);
  kGameInfo.state_extra_save(&s);
  g_snes->cpu->flag_e = flag_e;
  positions.push_back(s.mem.position);
  std::set<size_t> out = {0, 4, 8, kSnapshotGuardHeaderBytes, kSnapshotGuardHeaderBytes + 4};
  for (uint64_t p : positions) out.insert(size_t(p) + kSnapshotGuardHeaderBytes);
  return std::vector<size_t>(out.begin(), out.end());
}

struct Refusals : ::testing::Test {
  play::Player p;
  std::vector<uint8_t> good;  // a guarded snapshot of frame 12
  std::vector<uint8_t> before;

  void SetUp() override {
    ASSERT_TRUE(p.load(test_rom("pad_reader.sfc")));
    p.frames(12);
    good = save_memory();
    ASSERT_FALSE(good.empty());
    p.frames(7);  // somewhere else, with its own position and raster state
    before = save_memory();
  }
  // The machine, the driver's position and the raster state, all in one.
  void expect_untouched(const std::string& what) {
    EXPECT_TRUE(save_memory() == before) << what << " changed the machine";
  }
  // Offset of the driver's block in the payload.
  size_t block_at() { return RtlSnapshotGuestSize(nullptr); }
};

TEST_F(Refusals, CutFilesAreRefused) {
  std::vector<size_t> cuts = field_boundaries();
  for (size_t at = 4096; at < good.size(); at += 4096) cuts.push_back(at);
  cuts.push_back(good.size() - 1);
  size_t guarded_payload = good.size() - kSnapshotGuardBytes;
  for (size_t cut : cuts) {
    if (cut >= good.size()) continue;
    ASSERT_FALSE(RtlLoadSnapshotFromMemory(good.data(), cut)) << "cut at " << cut;
    // The same bytes behind a guard that matches them: the driver's checks.
    size_t keep = cut > kSnapshotGuardHeaderBytes ? std::min(cut - kSnapshotGuardHeaderBytes, guarded_payload) : 0;
    std::vector<uint8_t> payload(good.begin() + kSnapshotGuardHeaderBytes,
                                 good.begin() + kSnapshotGuardHeaderBytes + keep);
    if (keep < guarded_payload) {
      std::vector<uint8_t> reguarded = guard(payload);
      ASSERT_FALSE(RtlLoadSnapshotFromMemory(reguarded.data(), reguarded.size())) << "payload cut at " << keep;
    }
  }
  expect_untouched("a cut file");
  // And through a file on disk.
  ardenfall_test::TempDir dir;
  std::string path = dir.file("cut.sav");
  ASSERT_TRUE(ardenfall_test::write_file(path, good.data(), good.size() / 2));
  EXPECT_FALSE(RtlLoadSnapshot(path.c_str()));
  expect_untouched("a cut slot file");
}

TEST_F(Refusals, DamagedOrForeignSnapshotsAreRefused) {
  std::vector<uint8_t> payload = payload_of(good);
  size_t block = block_at();
  size_t exec = block + sizeof(BeamFrameState);
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto edited = [&](const std::string& what, size_t at, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> p2 = payload;
    std::copy(bytes.begin(), bytes.end(), p2.begin() + at);
    cases.push_back({what, guard(p2)});
  };
  auto le32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  std::vector<uint8_t> flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  cases.push_back({"one flipped byte", flipped});
  cases.push_back({"another identity", guard(payload, "beam-frame-state-v2")});
  cases.push_back({"an unguarded file", payload});
  for (uint32_t v : {5u, 9u, 11u}) edited("version " + std::to_string(v), 4, le32(v));
  edited("BFS1 with flags 4 (bits beyond WAI-halted and the owed display pass)", block + 12, le32(4));
  edited("BFS1 with resume PC $002100", block + 8, le32(0x002100));
  edited("BFS1 with another tag", block, {'B', 'F', 'S', '2'});
  edited("BFS1 with length 17", block + 4, le32(17));
  edited("an execution state of frame kind 1", exec + 4 + offsetof(RollbackResidue, cpu) + 12, {1});
  edited("an execution state with flag M 2", exec + 4 + offsetof(RollbackResidue, cpu) + 14, {2});
  edited("an execution state of the wrong length", exec, le32(18600));
  edited("a raster state with a bad tag", exec + RtlExecutionStateSize(), {'X'});
  for (const Case& c : cases) {
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(c.bytes.data(), c.bytes.size())) << c.what << " was accepted";
    expect_untouched(c.what);
  }
  // The preflight alone: a snapshot of the right size but version 9.
  std::vector<uint8_t> v9 = payload;
  ASSERT_GT(v9.size(), 8u);
  v9[4] = 9;
  EXPECT_FALSE(snes_beam_frame_driver_state_preflight(v9.data(), v9.size()));
  EXPECT_TRUE(snes_beam_frame_driver_state_preflight(payload.data(), payload.size()));
  // The good one still loads.
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(good.data(), good.size()));
}

TEST_F(Refusals, BadRollbackBlobsAreRefused) {
  std::vector<uint8_t> blob(RtlRollbackSnapshotBound());
  blob.resize(RtlRollbackSaveToMemory(blob.data(), blob.size()));
  ASSERT_FALSE(blob.empty());
  p.frames(3);
  before = save_memory();
  size_t n_at = blob.size() - kRollbackTrailerBytes, residue = blob.size() - kRollbackResidueBytes;
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"N too large", n_at, {0x01, 0x00, 0x10, 0x00}},
      {"N of one byte without a game hook", n_at, {0x01, 0x00, 0x00, 0x00}},
      {"a residue with another tag", residue, {'R', 'B', 'R', 'X'}},
      {"a residue of version 7", residue + 4, {7}},
      {"a residue of frame kind 1", residue + offsetof(RollbackResidue, cpu) + 12, {1}},
      {"a residue with flag I 2", residue + offsetof(RollbackResidue, cpu) + 21, {2}},
      {"a residue with 1,025 queued port writes", residue + offsetof(RollbackResidue, port_sched) + 16388,
       {0x01, 0x04, 0x00, 0x00}},
      {"a residue with a port number 4", residue + offsetof(RollbackResidue, port_sched) + 8, {4}},
      {"a residue with MEMSEL 2", residue + offsetof(RollbackResidue, memsel), {2}},
      {"a residue with a VRAM increment of 2", residue + offsetof(RollbackResidue, ppu) + 6, {2}},
      {"a residue with a broken floor block", residue + offsetof(RollbackResidue, bridge), {0xEE}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = blob;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.at);
    EXPECT_FALSE(RtlRollbackLoadFromMemory(bad.data(), bad.size())) << c.what << " was accepted";
    expect_untouched(c.what);
  }
  EXPECT_FALSE(RtlRollbackLoadFromMemory(blob.data(), kRollbackTrailerBytes));
  EXPECT_FALSE(RtlRollbackLoadFromMemory(nullptr, blob.size()));
  expect_untouched("short rollback blobs");
  EXPECT_TRUE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
}

}  // namespace

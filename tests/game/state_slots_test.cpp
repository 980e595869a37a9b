// The game's state slots: the file python reads back, a save and load that
// replays the same frames, and every refused file leaving the machine and
// the slot as they were.
#include <sys/stat.h>
#include <unistd.h>

#include "game/zeph_camera.h"
#include "game/zeph_sprites.h"
#include "game/zeph_state_slots.h"
#include "common/crc32.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_saves.h"
#include "tests/game/game_fixture.h"

namespace {

// Names in `dir` that are a writer's temporaries ("<name>.tmp" or
// "<name>.tmp.XXXXXX").
std::vector<std::string> temporaries_in(const std::string& dir) {
  std::vector<std::string> out;
  // The match is on ".tmp" anywhere in the name, so both the plain and the random-suffixed form
  // are caught.
  for (const std::string& f : ardenfall_test::list_files(dir))
    if (f.find(".tmp") != std::string::npos) out.push_back(f);
  return out;
}


using Bytes = std::vector<uint8_t>;

// One clock value serves all tests in the process. A test that moves it has to put 5000 back,
// because the toast expiry check counts from that number.
uint32_t s_now = 5000;
uint32_t fake_ticks() { return s_now; }

struct Slots : GameImage {
  void SetUp() override {
    RtlSetSaveRoot(nullptr);
    ZephStateSlotsSetClock(fake_ticks);
    GameImage::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // frames below would run on a machine that was not set up.
    if (HasFatalFailure()) return;
    for (int i = 0; i < 40; ++i) m.frame(0);
  }
  void TearDown() override { ZephStateSlotsSetClock(nullptr); }

  std::string toast() { return ZephStateToast(nullptr); }
  // File names and toasts count from 1 while the slot calls count from 0: ZephSaveStateSlot(0)
  // writes the file slot_file(1) names and says "State 1 Saved".
  static std::string slot_file(int n) { return "saves/quillmoor.state" + std::to_string(n); }

  // WRAM and VRAM after each of `n` frames.
  std::vector<Bytes> run(int n) {
    std::vector<Bytes> seen;
    for (int i = 0; i < n; ++i) {
      m.frame(0);
      Bytes b(g_ram, g_ram + kWramSize);
      // sizeof counts bytes, so the pointer has to be a byte pointer for v + sizeof to land on the
      // end of the array, whatever its element type.
      const uint8_t* v = reinterpret_cast<const uint8_t*>(ppu->vram);
      b.insert(b.end(), v, v + sizeof ppu->vram);
      seen.push_back(std::move(b));
    }
    return seen;
  }
  // Takes the same bytes as one entry of run(), but without advancing a frame, so calling it
  // cannot itself change what is compared.
  Bytes machine() {
    Bytes b(g_ram, g_ram + kWramSize);
    const uint8_t* v = reinterpret_cast<const uint8_t*>(ppu->vram);
    b.insert(b.end(), v, v + sizeof ppu->vram);
    return b;
  }
};

// Checks the file layout with a reader that shares no code with the game: a 20-byte little-endian
// header, the snapshot, then the 2576-byte extra block. The checksum covers everything after the
// header.
TEST_F(Slots, PythonReadsTheSlotAndItsChecksum) {
  ASSERT_EQ(ZephSaveStateSlot(0), 1);
  EXPECT_EQ(toast(), "State 1 Saved");
  uint32_t until = 0;
  ZephStateToast(&until);
  EXPECT_EQ(until, 5000u + 1800u);
  EXPECT_TRUE(ardenfall_test::file_exists(slot_file(1)));
  EXPECT_TRUE(temporaries_in("saves").empty()) << "no temporary file stays";
  const char* kCheck =
      "import struct, sys, zlib\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "magic, version, length, extra, crc = struct.unpack('<4sIIII', d[:20])\n"
      "assert magic == b'VQZK', magic\n"
      "assert version == 1 and extra == 2576, (version, extra)\n"
      "assert len(d) == 20 + length + extra, (len(d), length)\n"
      "assert zlib.crc32(d[20:]) & 0xffffffff == crc, 'crc'\n"
      "frame = struct.unpack('<I', d[20 + length:24 + length])[0]\n"
      "print(frame)\n";
  ardenfall_test::ChildResult r = ardenfall_test::run_child({"python3", "-c", kCheck, slot_file(1)});
  // This has to stop the test, since std::stoi below throws when the script printed nothing.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::stoi(r.out), snes_frame_counter) << "the extra block starts with the frame counter";
}

TEST_F(Slots, LoadReplaysTheSameFrames) {
  ASSERT_EQ(ZephSaveStateSlot(1), 1);
  const std::vector<Bytes> first = run(20);
  ASSERT_EQ(ZephLoadStateSlot(1), 1);
  EXPECT_EQ(toast(), "State 2 Loaded");
  const std::vector<Bytes> second = run(20);
  ASSERT_EQ(first.size(), second.size());
  // Compared frame by frame so the failure names the first frame that diverged.
  for (size_t i = 0; i < first.size(); ++i) ASSERT_TRUE(first[i] == second[i]) << "frame " << i;
}

TEST_F(Slots, LoadRestoresTheSpritesButSnapsFirst) {
  g_zeph_oam.curr[3] = {-12, 40, 0x30201000u, 16, 1};
  g_zeph_oam.prev[3] = {-14, 41, 0x30201000u, 16, 1};
  g_zeph_oam.initialized = true;
  g_zeph_cam.initialized = true;
  g_zeph_cam.x_curr = 77;
  g_zeph_cam.left_curr = 43;
  ASSERT_EQ(ZephSaveStateSlot(2), 1);
  // The live captures are wiped after the save, so the values checked below can only have come
  // from the slot file.
  g_zeph_oam = ZephSpriteCapture{};
  g_zeph_cam = ZephCamCapture{};
  // The mask and the open menu are set to non-zero values so that the zeros expected after the
  // load prove a reset.
  ppu->wsOamGameMask[0] = 0xFF;
  g_zeph_menu.menu_open = 1;
  ASSERT_EQ(ZephLoadStateSlot(2), 1);
  EXPECT_EQ(g_zeph_oam.curr[3].x, -12);
  EXPECT_EQ(g_zeph_oam.prev[3].y, 41);
  EXPECT_EQ(g_zeph_oam.curr[3].raw, 0x30201000u);
  EXPECT_FALSE(g_zeph_oam.initialized) << "no interpolated sprites until a new capture";
  EXPECT_FALSE(g_zeph_cam.initialized);
  EXPECT_EQ(g_zeph_cam.x_curr, 77);
  // It was 43 when saved, so 0 here means the load does not bring this field back, unlike x_curr.
  EXPECT_EQ(g_zeph_cam.left_curr, 0);
  EXPECT_EQ(ppu->wsOamGameMask[0], 0);
  EXPECT_EQ(g_zeph_menu.menu_open, 0);
  EXPECT_EQ(g_zeph_menu.anim_x, -342.0f);
}

// A slot file with one thing wrong; the state toast it gives.
struct Damage {
  const char* name;
  // A std::function rather than a plain function pointer, because one case captures the snapshot
  // length.
  std::function<void(Bytes*)> edit;
  const char* toast;
};

// Writes the least significant byte first, as the header stores it: 2577 (0x0A11) becomes 11 0A 00
// 00.
void put32(Bytes* f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*f)[at + i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const Bytes& f, size_t at) {
  // Each byte is widened to uint32_t before the shift; as a plain int, a high byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
// Makes an edited body match its checksum again, so the load gets past that test and reaches the
// check behind it.
void fix_crc(Bytes* f) { put32(f, 16, crc32_compute(f->data() + 20, f->size() - 20)); }

TEST_F(Slots, RefusedFilesChangeNothing) {
  ASSERT_EQ(ZephSaveStateSlot(0), 1);
  const Bytes good = ardenfall_test::read_file(slot_file(1));
  // Guarantees that the offsets edited below, counted from the front or the back, fall inside the
  // file.
  ASSERT_GT(good.size(), 20u + 2576u);
  const uint32_t length = get32(good, 8);
  // Edits to header fields need no new checksum, as it starts at byte 20. The 19-byte file is one
  // short of a header, and 0x1000001 is one byte over 16 MiB.
  const Damage kCases[] = {
      {"flipped snapshot byte", [](Bytes* f) { (*f)[20 + 100] ^= 0x40; }, "State Checksum Mismatch"},
      {"flipped extra byte", [](Bytes* f) { (*f)[f->size() - 5] ^= 1; }, "State Checksum Mismatch"},
      {"extra length 2577", [](Bytes* f) { put32(f, 12, 2577); }, "State Corrupt or Invalid"},
      {"magic", [](Bytes* f) { (*f)[0] = 'W'; }, "State Corrupt or Invalid"},
      {"version 2", [](Bytes* f) { put32(f, 4, 2); }, "State Corrupt or Invalid"},
      {"snapshot length 0", [](Bytes* f) { put32(f, 8, 0); }, "State Corrupt or Invalid"},
      {"snapshot length past 16 MiB", [](Bytes* f) { put32(f, 8, 0x1000001); }, "State Corrupt or Invalid"},
      {"header cut", [](Bytes* f) { f->resize(19); }, "State Corrupt or Invalid"},
      {"truncated", [](Bytes* f) { f->resize(f->size() - 100); }, "State Corrupt or Truncated"},
      {"snapshot length longer than the file", [&](Bytes* f) { put32(f, 8, length + 10); },
       "State Corrupt or Truncated"},
      {"a sprite side the renderer cannot hold",
       [](Bytes* f) {
         (*f)[f->size() - 2576 + 16 + 10 * 5 + 8] = 200;
         // The extra block has 16 leading bytes, then 10-byte sprite records; the edit hits byte 8
         // of the record at index 5. Without a new checksum this would stop at "State Checksum
         // Mismatch".
         fix_crc(f);
       },
       "State Corrupt or Invalid"},
      {"a snapshot the runtime refuses",
       [](Bytes* f) {
         (*f)[20] ^= 0xFF;
         // With the checksum right again, the refusal has to come from the runtime itself, hence
         // the different toast.
         fix_crc(f);
       },
       "State Load Rejected"},
  };
  // Moves the live machine away from the saved one, so a load that took effect even partly would
  // show up against `before`.
  for (int i = 0; i < 5; ++i) m.frame(0);
  const Bytes before = machine();
  const int32_t frame_before = snes_frame_counter;
  for (const Damage& c : kCases) {
    // Each case starts from the intact file, so damage does not pile up.
    Bytes f = good;
    c.edit(&f);
    ASSERT_TRUE(ardenfall_test::write_file(slot_file(1), f.data(), f.size()));
    EXPECT_EQ(ZephLoadStateSlot(0), 0) << c.name;
    EXPECT_EQ(toast(), c.toast) << c.name;
    EXPECT_TRUE(machine() == before) << c.name << ": the machine changed";
    EXPECT_EQ(snes_frame_counter, frame_before) << c.name;
    EXPECT_TRUE(ardenfall_test::read_file(slot_file(1)) == f) << c.name << ": the file changed";
  }
  // Nothing in this test saved index 2, so there is no file to open.
  EXPECT_EQ(ZephLoadStateSlot(2), 0);
  EXPECT_EQ(toast(), "State 3 Empty");
  // Not a file: a FIFO (which would stall a read for ever; the alarm ends the
  // program instead) and a folder.
  for (const char* what : {"fifo", "folder"}) {
    // Clears the regular file in the first round and the FIFO in the second. The folder comes
    // last, so it is never in the way.
    std::remove(slot_file(1).c_str());
    if (std::string(what) == "fifo")
      ASSERT_EQ(mkfifo(slot_file(1).c_str(), 0644), 0);
    else
      ASSERT_EQ(mkdir(slot_file(1).c_str(), 0755), 0);
    alarm(30);
    EXPECT_EQ(ZephLoadStateSlot(0), 0) << what;
    // Cancels the pending alarm, which would otherwise kill a later test.
    alarm(0);
    EXPECT_EQ(toast(), "State Corrupt or Invalid") << what;
    EXPECT_TRUE(machine() == before) << what << ": the machine changed";
  }
  EXPECT_EQ(ZephLoadStateSlot(3), 0);
  EXPECT_EQ(ZephSaveStateSlot(-1), 0);
}

TEST_F(Slots, FailedSaveKeepsWhatIsInTheWay) {
  ASSERT_EQ(ZephSaveStateSlot(0), 1);
  const Bytes old_slot = ardenfall_test::read_file(slot_file(1));
  // The save above has already put a file in "saves", so the parent folder exists for this mkdir.
  ASSERT_EQ(mkdir(slot_file(2).c_str(), 0755), 0);  // a folder where slot 2's file goes
  EXPECT_EQ(ZephSaveStateSlot(1), 0);
  EXPECT_EQ(toast(), "State 2 Save Failed");
  struct stat st;
  ASSERT_EQ(stat(slot_file(2).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(temporaries_in("saves").empty());
  // Lets the machine move on, so the second save has different contents to write and the last
  // comparison can tell old from new.
  for (int i = 0; i < 3; ++i) m.frame(0);
  ASSERT_EQ(ZephSaveStateSlot(0), 1);  // replacing slot 1 replaces it whole
  EXPECT_FALSE(ardenfall_test::read_file(slot_file(1)) == old_slot);
}

// A slot is a name the program makes anew: a link planted there is
// replaced by the slot, and the file it named outside the game folder stays
// byte for byte, as python's hashlib reads it.
TEST_F(Slots, ALinkAtASlotIsReplacedNotWrittenThrough) {
  ardenfall_test::TempDir above;
  const std::string outside = above.file("outside.txt");
  ASSERT_TRUE(ardenfall_test::write_text(outside, "the player's own file outside the game folder\n"));
  // No save has run yet in this test, so the folder must be made before a link can be placed in
  // it.
  ASSERT_TRUE(RtlEnsureSaveDir());
  ASSERT_EQ(symlink(outside.c_str(), slot_file(3).c_str()), 0);
  const std::vector<std::string> hash = {
      "python3", "-c", "import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
      outside};
  const ardenfall_test::ChildResult before = ardenfall_test::run_child(hash);
  // 64 hex digits and a newline. Without this, two failed runs with empty output would compare as
  // equal.
  ASSERT_EQ(before.out.size(), 65u) << "python did not read the file outside: " << before.err;
  ASSERT_EQ(ZephSaveStateSlot(2), 1);
  EXPECT_EQ(ardenfall_test::run_child(hash).out, before.out) << "the file outside the game folder changed";
  struct stat st;
  // lstat looks at the name itself; stat would follow a remaining link and report the regular file
  // outside.
  ASSERT_EQ(lstat(slot_file(3).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the slot is still a link";
}

TEST_F(Slots, HooksActOnAPress) {
  ZephSaveStateSlotHook(0, 0);
  EXPECT_FALSE(ardenfall_test::file_exists(slot_file(1)));
  ZephSaveStateSlotHook(0, 1);
  EXPECT_TRUE(ardenfall_test::file_exists(slot_file(1)));
  // The slot exists by now, so the 0 comes from the missing press and not from an empty slot.
  EXPECT_EQ(ZephLoadStateSlotHook(0, 0), 0);
  EXPECT_EQ(ZephLoadStateSlotHook(0, 1), 1);
  g_zeph_menu.menu_open = 1;
  s_now = 9000;
  ZephSaveStateSlotHook(0, 1);
  EXPECT_STREQ(g_zeph_menu.toast, "State 1 Saved") << "the open menu shows it too";
  EXPECT_EQ(g_zeph_menu.toast_timer, 150);
  s_now = 5000;
}

}  // namespace

// Gameplay and debug tools on our image: give everything, dog forms, warps
// with their script, event slots, toasts and failsafe, the warp and song lists
// from our tables, songs played through our $8C routines, key items, and room
// names from Configs/map_names.txt.
#include <sys/stat.h>
#include <unistd.h>

#include "game/custom_music.h"
#include "game/zeph_frame.h"
#include "game/zeph_hooks.h"
#include "game/zeph_tools.h"
#include "machine/apu.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_apu.h"
#include "tests/game/game_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the debug tools on a loaded game image and judges them by what they leave behind: WRAM
// values, patched image bytes and the toast. A test writes the WRAM state a tool reads, calls the
// tool, then reads the results back; the two helpers split ZephDebugToast into its text and the
// frame count it stores through a pointer. Several tests chain calls, so a later expectation leans
// on the slot, lock or form an earlier call left. The room-name tests at the end need no image and
// read a names file through the working directory.
struct Tools : GameImage {
  std::string toast() { return ZephDebugToast(nullptr); }
  int toast_frames() {
    int frames = 0;
    ZephDebugToast(&frames);
    return frames;
  }
};

TEST_F(Tools, GiveEverythingFillsStatsAndTheRing) {
  // 0xFF marks a free slot of the nine-byte ring, so the tool may fill only the slots that still
  // hold it.
  for (uint32_t s = 0x0AD2; s <= 0x0ADA; ++s) ZephWramWrite8(s, 0xFF);
  ZephWramWrite8(0x0AD2, 0x03);  // already in the ring
  ZephWramWrite8(0x0AD6, 0x40);
  // The 0xE1 expected below is this bit plus 0xE0, so storing a plain 0xE0 over the byte would
  // fail.
  ZephWramWrite8(0x2261, 0x01);
  DebugGiveEverything();
  EXPECT_EQ(ZephWram16(0x0A41), 999);
  EXPECT_EQ(ZephWram32(0x0A49), 9999999u);
  EXPECT_EQ(ZephWram8(0x0A50), 99);
  EXPECT_EQ(ZephWram16(0x0A91), 999);
  EXPECT_EQ(ZephWram32(0x0A93), 9999999u);
  // 9999999 is 0x98967F, and these are its low and high bytes. The value takes three bytes and
  // ends right before the ring at 0x0AD2, so a 32-bit read here would take in ring slot 0, and a
  // 32-bit store would overwrite it.
  EXPECT_EQ(ZephWram8(0x0ACF), 0x7F);
  EXPECT_EQ(ZephWram8(0x0AD1), 0x98);
  EXPECT_EQ(ZephWram16(0x0AF5), 0x0300);
  EXPECT_EQ(ZephWram16(0x0AF7), 0x0000);
  EXPECT_EQ(ZephWram16(0x0B07), 0x0300);
  EXPECT_EQ(ZephWram32(0x2258), 0xFFFFFFFFu);
  EXPECT_EQ(ZephWram8(0x2261), 0xE1);
  EXPECT_EQ(ZephWram8(0x2262), 0xFF);
  EXPECT_EQ(ZephWram8(0x2314), 99);
  // Not every count goes to 99: this one stops at 6, and the one at 0x2344 stops at 1.
  EXPECT_EQ(ZephWram8(0x231B), 6);
  EXPECT_EQ(ZephWram8(0x231C), 99);
  EXPECT_EQ(ZephWram8(0x2344), 1);
  EXPECT_EQ(ZephWram8(0x2347), 99);
  EXPECT_EQ(ZephWram16(0x4F61), 999);
  // Ids 1-9 into the free slots, 3 not twice, the 0x40 entry kept.
  const uint8_t kRing[9] = {0x03, 0x01, 0x02, 0x04, 0x40, 0x05, 0x06, 0x07, 0x08};
  // Seven slots are free for the eight ids left once 3 is skipped. They go in rising order around
  // the 0x40 in slot 4, so 8 takes the last slot and 9 finds no room.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ZephWram8(0x0AD2 + i), kRing[i]) << "slot " << i;
  EXPECT_EQ(toast(), "Everything Given!");
  EXPECT_EQ(toast_frames(), 120);
}

TEST_F(Tools, DogFormFromItsRecord) {
  // A handle of 5 to give back. 0x3BC7 holds the head of the free list, here 0x0123, and the
  // handle in 0x4FA3 is just out of range.
  ZephWramWrite16(0x4FA1, 5);
  ZephWramWrite16(0x4FA3, 0x400);
  ZephWramWrite16(0x3BC7, 0x0123);
  ZephWramWrite16(0x4F47, 0xFFFF);
  ZephWramWrite16(0x128E, 0);
  ApplyDogFormInGame(2);
  EXPECT_EQ(ZephWram16(0x2363), 2);
  EXPECT_EQ(ZephWram8(0x143E), 0x11);
  EXPECT_EQ(ZephWram8(0x1440), 0x13);
  EXPECT_EQ(ZephWram8(0x4FA7), 0x23);
  EXPECT_EQ(ZephWram16(0x0A83), 0x0201);
  EXPECT_EQ(ZephWram16(0x0AA2), 0x0010);
  EXPECT_EQ(ZephWram16(0x0AAE), 0x020A);
  EXPECT_EQ(ZephWram16(0x1443), 0x020B);
  EXPECT_EQ(ZephWram16(0x144D), 0x0210);
  EXPECT_EQ(ZephWram16(0x0A79), 0x0100);
  EXPECT_EQ(ZephWram16(0x6369), 0x0421);
  // Entry n of this ramp is n times 0x0421, one step in each of the three 5-bit colour channels.
  // The word 28 bytes after entry 1 is entry 15, and the same colours must also stand in CGRAM 241
  // to 255.
  EXPECT_EQ(ZephWram16(0x6385), 0x0421 * 15);
  EXPECT_EQ(ppu->cgram[241], 0x0421);
  EXPECT_EQ(ppu->cgram[255], 0x0421 * 15);
  EXPECT_EQ(ZephWram16(0x1292), 0x0102);
  EXPECT_EQ(ZephWram16(0x1294), 0xF190);
  EXPECT_EQ(ZephWram8(0x1297), 0x1E);
  EXPECT_EQ(ZephWram16(0x128E), 7);
  EXPECT_EQ(ZephWram16(0x4F37), 0x1234);
  EXPECT_EQ(ZephWram16(0x4F3A), 0x1234);
  EXPECT_EQ(ZephWram8(0x4F39), 0x56);
  EXPECT_EQ(ZephWram8(0x4F3C), 1);
  // Only bit 0x20 is cleared; the other bits of the word stay set.
  EXPECT_EQ(ZephWram16(0x4F47), 0xFFDF);
  EXPECT_EQ(ZephWram16(0x4FA1), 0xFFFF);
  EXPECT_EQ(ZephWram16(0x3BC7), 5);
  // Handle 5 is now the head, and its link, at 0x3BC9 plus the handle as a plain byte offset,
  // holds the old head 0x0123. The 0xFFFF left in 0x4FA1 keeps the same handle from being given
  // back twice.
  EXPECT_EQ(ZephWram16(0x3BC9 + 5), 0x0123);
  EXPECT_EQ(ZephWram16(0x4FA3), 0x400) << "a handle above 0x3FF is not the free list's";
}

TEST_F(Tools, DogFormTenPatchesTheImageAndTwelveRaisesStats) {
  ZephWramWrite16(0x0A89, 100);
  ZephWramWrite16(0x0A8B, 100);
  ApplyDogFormInGame(10);
  EXPECT_EQ(rom_bytes(0x8000, 4), (Bytes{0x00, 0x00, 0x0B, 0xAE}));
  EXPECT_EQ(rom_bytes(0x8018, 4), (Bytes{0x22, 0x43, 0x22, 0x45}));
  EXPECT_EQ(rom_bytes(0xBF02, 2), (Bytes{0x00, 0x80}));
  EXPECT_EQ(rom_bytes(0xC6FA, 2), (Bytes{0x0E, 0x80}));
  EXPECT_EQ(rom_bytes(0xF936D, 3), (Bytes{0x67, 0x18, 0xCB}));
  // The same three bytes just checked in the image at 0xF936D: 67 18 read low byte first is
  // 0x1867, followed by CB.
  EXPECT_EQ(ZephWram16(0x143E), 0x1867);
  EXPECT_EQ(ZephWram8(0x1440), 0xCB);
  EXPECT_EQ(ZephWram16(0x4FA5), 0x3C72);
  EXPECT_EQ(ZephWram8(0x4FA7), 0xCC);
  ApplyDogFormInGame(12);
  // Form 12 adds 80 to the first stat and 250 to the second.
  EXPECT_EQ(ZephWram16(0x0A89), 180);
  EXPECT_EQ(ZephWram16(0x0A8B), 350);
  // Applying the bonus again would give 260 and 600.
  ApplyDogFormInGame(12);
  EXPECT_EQ(ZephWram16(0x0A89), 180) << "only a change of form";
  // Leaving form 12 takes the same 80 and 250 off again, so the stats return to where they began.
  ApplyDogFormInGame(4);
  EXPECT_EQ(ZephWram16(0x0A89), 100);
  EXPECT_EQ(ZephWram16(0x0A8B), 100);
}

TEST_F(Tools, DogFormNeedsTheWholeImage) {
  // With only the first 0x100000 bytes loaded the tool must return before it writes anything, the
  // form number at 0x2363 included.
  load(Bytes(file.begin(), file.begin() + 0x100000));
  ApplyDogFormInGame(2);
  EXPECT_EQ(ZephWram16(0x2363), 0);
  EXPECT_EQ(ZephWram16(0x0A83), 0);
}

// The list holds room numbers, so position 10 is room 40. Being listed does not mean a warp is
// accepted: WarpRefusals has room 40 turned down when it is not forced.
TEST_F(Tools, WarpListFromTheRoomTable) {
  BuildWarpLocationList();
  std::vector<int> rooms;
  for (int i = 0; i < ZephWarpLocationCount(); ++i) rooms.push_back(ZephWarpLocationRoom(i));
  EXPECT_EQ(rooms, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 40}));
}

TEST_F(Tools, WarpWritesItsScriptAndEventSlot) {
  ZephWramWrite8(0x0B29, 3);
  // Slots are 79 bytes apart, and a nonzero byte at offset 3 marks one as taken. With slot 0 busy
  // the warp must use slot 1 at 0x28FC + 79.
  ZephWramWrite8(0x28FC + 3, 1);  // slot 0 busy
  ZephWramWrite16(0x2F28, 0x1111);
  ZephWramWrite16(0x2F2A, 0x2222);
  ZephWramWrite16(0x2F2C, 0);
  // The zero ends the list, and 0x3333 is a leftover behind it. The new slot replaces the zero, so
  // the tool must also clear the next word or the leftover would become part of the list.
  ZephWramWrite16(0x2F2E, 0x3333);
  DebugExecuteWarpEx(2, 0);
  EXPECT_EQ(rom_bytes(0x198E8, 7), (Bytes{0x22, 4, 50, 2, 0, 0x26, 0x00})) << "x 2 and y 25 in half-cells";
  const uint32_t slot = 0x28FC + 79;
  // 0xE8 is the low byte of the script's image offset 0x198E8. The byte at offset 3 is the one the
  // slot search tests, so writing it also claims the slot.
  EXPECT_EQ(ZephWram8(slot), 0xE8);
  EXPECT_EQ(ZephWram8(slot + 3), 0x02);
  EXPECT_EQ(ZephWram16(0x2F2C), slot);
  EXPECT_EQ(ZephWram16(0x2F2E), 0) << "the entry after it ends the list";
  EXPECT_EQ(ZephWram32(0x0A33), 0x00640064u);
  EXPECT_EQ(ZephWarpMonitorFrames(), 180);
  EXPECT_EQ(ZephPostWarpWalkTimer(), 300);
  EXPECT_EQ(toast(), "Warp -> Map 2 (Area 2)");
  EXPECT_EQ(toast_frames(), 90);
  ZephWramWrite8(slot + 3, 0);  // the game took the event; the slot is free
  DebugExecuteWarpEx(2, 0);      // the same slot again: listed once
  EXPECT_EQ(ZephWram16(0x2F2E), 0);
  ZephWramWrite8(slot + 3, 0);
  // Sixteen nonzero words leave no zero to replace. The list is then restarted with the slot in
  // the first word and a zero in the second, which cuts off the old entries.
  for (uint32_t i = 0; i < 16; ++i) ZephWramWrite16(0x2F28 + 2 * i, uint16_t(0x4000 + i));
  DebugExecuteWarpEx(1, 0);      // a full list: the slot goes first
  EXPECT_EQ(ZephWram16(0x2F28), slot);
  EXPECT_EQ(ZephWram16(0x2F2A), 0);
  EXPECT_EQ(rom_bytes(0x198E8, 7), (Bytes{0x22, 10, 12, 1, 0, 0x26, 0x00}));
}

// A refused warp may leave a toast and nothing else: no running monitor and no change to the
// script bytes.
TEST_F(Tools, WarpRefusals) {
  struct Case {
    uint16_t room;
    int force;
    uint8_t gameplay;
    const char* toast;
  } kCases[] = {
      {1, 0, 0, "Start Game First!"}, {127, 0, 3, "Map 127: Invalid!"}, {30, 0, 3, "Map 30: No Data!"},
      {40, 0, 3, "Map 40: OOB!"},     {50, 0, 3, "Map 50: No Data!"},
  };
  for (const Case& c : kCases) {
    // Starting over for each case keeps one case's toast and monitor from deciding the next.
    ZephToolsReset();
    ZephWramWrite8(0x0B29, c.gameplay);
    const Bytes script = rom_bytes(0x198E8, 7);
    DebugExecuteWarpEx(c.room, c.force);
    EXPECT_EQ(toast(), c.toast);
    EXPECT_EQ(ZephWarpMonitorFrames(), 0) << c.toast;
    EXPECT_EQ(rom_bytes(0x198E8, 7), script) << c.toast;
  }
  // Forced: out of gameplay and room 127 of the table.
  ZephWramWrite8(0x0B29, 0);
  // Force skips the gameplay check and sets 0x0B29 to 3 itself. It also accepts room 127, which
  // was "Invalid!" above.
  DebugExecuteWarpEx(127, 1);
  EXPECT_EQ(ZephWram8(0x0B29), 3);
  EXPECT_EQ(rom_bytes(0x198E8, 7), (Bytes{0x22, 10, 12, 127, 0, 0x26, 0x00}));
}

TEST_F(Tools, WarpMonitorFailsafe) {
  ZephWramWrite8(0x0B29, 3);
  DebugExecuteWarpEx(2, 0);
  // The current room now equals the target, so the warp has arrived and only the picture is
  // missing.
  ZephWramWrite16(0x0ADB, 2);
  ZephWramWrite8(0x0106, 0x80);  // dark, no fade pending, the game idle
  testing::internal::CaptureStderr();
  // These ticks cover frames 500 to 528. The count of dark frames has to reach 30, which happens
  // at 529.
  for (int i = 0; i < 29; ++i) ZephWarpMonitorTick(500 + i);
  EXPECT_EQ(ZephWram8(0x0106), 0x80) << "29 dark frames are still a fade";
  ZephWarpMonitorTick(529);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ZephWram8(0x0106), 0);
  EXPECT_EQ(ZephWram16(0x0B83), 0x800F);
  EXPECT_EQ(ZephWarpMonitorFrames(), 0);
  EXPECT_NE(err.find("[Warp Monitor] Failsafe fade-in at frame 529! Cur map: 2, target: 2\n"), std::string::npos)
      << err;

  DebugExecuteWarpEx(2, 0);  // lit in the target room: done
  ZephWramWrite8(0x0106, 0x0F);
  ZephWarpMonitorTick(600);
  EXPECT_EQ(ZephWarpMonitorFrames(), 0);

  DebugExecuteWarpEx(3, 0);  // another room, dark: only the last frame fires
  ZephWramWrite8(0x0106, 0x80);
  ZephWramWrite16(0x0B83, 0);
  // The room is still 2 while the target is 3, so the 30-frame rule does not apply. The monitor
  // starts at 180 frames, and after 179 ticks one is left; the next tick is the last and forces
  // the picture on.
  for (int i = 0; i < 179; ++i) ZephWarpMonitorTick(700);
  EXPECT_EQ(ZephWram8(0x0106), 0x80);
  ZephWarpMonitorTick(700);
  EXPECT_EQ(ZephWram8(0x0106), 0);
}

// The wait runs frames itself, so the program's own frame counter shows how long it lasted.
TEST_F(Tools, WaitingForARoomEndsOnTheSecondReadyFrame) {
  // Our program shows room 1, lit, with its map and palettes from the start:
  // frames 61 and 62 are ready. Its frame count at $0302 starts with the
  // second frame, so 62 frames leave it at 60. Room 9 never comes: 400 more.
  ZephWaitForMapReady(1);
  EXPECT_EQ(ZephWram16(0x0302), 60);
  ZephWaitForMapReady(9);
  EXPECT_EQ(ZephWram16(0x0302), 460);
}

TEST_F(Tools, SongListFromOurTables) {
  BuildJukeboxSongList();
  std::vector<int> songs;
  for (int i = 0; i < ZephJukeboxSongCount(); ++i) songs.push_back(ZephJukeboxSong(i));
  // The jukebox cursor indexes this list and is not a song number: cursor 1 means song 2 and
  // cursor 2 means song 4 in the tests below.
  EXPECT_EQ(songs, (std::vector<int>{0, 2, 4})) << "song 2 only through the bank-crossing rule";
}

TEST_F(Tools, SongListStaysInsideAShortImage) {
  Bytes small(file.begin(), file.begin() + 0xC0000);
  // The block pointer is three bytes, low byte first. The builder has to drop a song whose block
  // lies outside the loaded bytes without reading there, which leaves song 2 alone.
  small[0x19903] = 0xFE;  // block 0 at $3F:FFFE, far past this image
  small[0x19904] = 0xFF;
  small[0x19905] = 0x3F;
  load(small);
  BuildJukeboxSongList();
  ASSERT_EQ(ZephJukeboxSongCount(), 1);
  EXPECT_EQ(ZephJukeboxSong(0), 2);
  ZephToolsReset();
  rom()[0x19901] = 0;  // no songs: the fixed list
  BuildJukeboxSongList();
  ASSERT_EQ(ZephJukeboxSongCount(), 69);
  EXPECT_EQ(ZephJukeboxSong(38), 38);
  // The fixed list has no 39: index 38 is song 38, index 39 is song 40, and the last of the 69
  // entries is song 69.
  EXPECT_EQ(ZephJukeboxSong(39), 40);
  EXPECT_EQ(ZephJukeboxSong(68), 69);
}

TEST_F(Tools, KeepSongLocksTheCursorsSong) {
  g_zeph_menu.jukebox_cursor = 1;
  // Keep Song is on to begin with, so the first toggle turns it off and drops the lock to -1.
  ToggleJukeboxLockSong();
  EXPECT_EQ(toast(), "Jukebox: Keep Song OFF");
  EXPECT_EQ(ZephLockedJukeboxSong(), -1);
  ToggleJukeboxLockSong();
  EXPECT_EQ(toast(), "Jukebox: Keep Song ON");
  EXPECT_EQ(ZephLockedJukeboxSong(), 2);
  ZephQueueJukeboxSong(4);
  // Off and on again, because the song to lock is picked only at the moment the lock goes on.
  ToggleJukeboxLockSong();
  ToggleJukeboxLockSong();
  EXPECT_EQ(ZephLockedJukeboxSong(), 4) << "a pending song first";
  ZephWramWrite8(0x0E4B, 1);  // the game plays song 9: the lock patches go in
  // This turns the lock off. With the pending song then cleared to -1, the next toggle finds song
  // 9 playing and prefers it to the song under the cursor.
  ToggleJukeboxLockSong();
  ZephQueueJukeboxSong(-1);
  ZephWramWrite8(0x0E4D, 9);
  ToggleJukeboxLockSong();
  EXPECT_EQ(ZephLockedJukeboxSong(), 9);
  // 0x6B is the 65816's RTL, so the song routine at $8C:828F returns at once while the lock holds;
  // 0xC2 is the byte it had before.
  EXPECT_EQ(rom()[0xC828F], 0x6B);
  EXPECT_EQ(rom_bytes(0x8207, 4), (Bytes{0xEA, 0xEA, 0xEA, 0xEA}));
  ToggleJukeboxLockSong();
  EXPECT_EQ(rom()[0xC828F], 0xC2);
  EXPECT_TRUE(rom_bytes(0, file.size()) == file) << "unlocked, the image is back as it was";
}

TEST_F(Tools, SelectingASongQueuesIt) {
  g_zeph_menu.jukebox_cursor = 2;
  ActivateJukeboxSelection();
  // Cursor 2 is song 4. With Keep Song on, selecting a song moves the lock to it as well.
  EXPECT_EQ(ZephPendingJukeboxSong(), 4);
  EXPECT_EQ(ZephLockedJukeboxSong(), 4);
  EXPECT_EQ(toast(), std::string("04 ") + ZephGetTrackTitle(4) + " [Original SPC]");
  g_zeph_menu.jukebox_cursor = 40;  // clamped to the list
  ActivateJukeboxSelection();
  EXPECT_EQ(g_zeph_menu.jukebox_cursor, 2);
}

// A pending song is played by our $8C routines out of frame; everything the
// game can see comes back as it was.
TEST_F(Tools, PendingSongCallsTheSoundRoutineAndRestoresTheGame) {
  for (int i = 0; i < 30; ++i) m.frame(0);  // the program runs; the APU has a timeline
  // Up to frame 20 a pending song is held back, so the queue below would not be played.
  ASSERT_GT(snes_frame_counter, 20);
  Apu* apu = m.snes->apu;
  CpuState* c = &g_cpu;
  c->flag_e = 0;
  c->s = 0x1F80;
  // Fills the stack area around S with 256 different bytes, since 7 is odd. Anything the calls
  // push and do not put back shows up in the comparison.
  for (uint32_t i = 0; i < 0x100; ++i) g_ram[0x1E90 + i] = uint8_t(i * 7 + 1);
  for (uint32_t at : {0x009Cu, 0x00A0u, 0x00A2u, 0x00A4u, 0x0E47u, 0x0E49u}) ZephWramWrite16(at, uint16_t(at * 3));
  ZephWramWrite8(0x009E, 0x5A);
  // The image's sound routines log their calls here: a byte count at 0x1EFFE and records of three
  // words from 0x1F000. The log lies in the second 64 KB of WRAM, outside the range compared
  // below.
  ZephWramWrite16(0x1EFFE, 0);
  const CpuState cpu_before = *c;
  const Bytes wram_before(g_ram, g_ram + 0x10000);
  std::vector<uint8_t> sched_before(kApuPortSchedBytes), sched_after(kApuPortSchedBytes);
  apu_port_sched_save(apu, sched_before.data());
  const double owed = m.snes->apu_cycles_owed;
  const uint64_t sync_master = g_apu_last_sync_master, sync_cycles = g_apu_last_sync_cycles;

  ZephQueueJukeboxSong(7);
  ZephProcessPendingJukeboxSong();
  EXPECT_EQ(ZephPendingJukeboxSong(), -1);
  // Each record holds two values and the low 16 bits of the routine called. Three calls to 0x81FD
  // come before the song itself goes to 0x828F.
  const uint16_t kCalls[4][3] = {{26, 0, 0x81FD}, {42, 160, 0x81FD}, {44, 0, 0x81FD}, {7, 0, 0x828F}};
  ASSERT_EQ(ZephWram16(0x1EFFE), 24) << "four calls";
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ZephWram16(0x1F000 + 6 * i + 2 * k), kCalls[i][k]) << "call " << i;
  EXPECT_EQ(std::memcmp(&cpu_before, c, sizeof cpu_before), 0) << "the register record";
  for (uint32_t i = 0; i < 0x10000; ++i) {
    // $009A is the tool's; the sound driver keeps its answer ($009F), the
    // song ($0E4D) and that it runs ($0E4B).
    if (i == 0x009A || i == 0x009B || i == 0x009F || i == 0x0E4B || i == 0x0E4D) continue;
    if (g_ram[i] != wram_before[i]) {
      ADD_FAILURE() << "WRAM $" << std::hex << i << " changed";
      break;
    }
  }
  EXPECT_EQ(ZephWram16(0x009A), 0x00FF);
  apu_port_sched_save(apu, sched_after.data());
  EXPECT_TRUE(sched_before == sched_after) << "the port queue's timing";
  EXPECT_EQ(m.snes->apu_cycles_owed, owed);
  EXPECT_EQ(g_apu_last_sync_master, sync_master);
  EXPECT_EQ(g_apu_last_sync_cycles, sync_cycles);
  EXPECT_EQ(ZephLockedJukeboxSong(), 7);

  ZephQueueJukeboxSfx(3);
  ZephProcessPendingJukeboxSong();
  // The fifth record starts 24 bytes in, and its routine word follows 4 bytes later. An effect
  // goes to 0x82E3, not to the song routine.
  EXPECT_EQ(ZephWram16(0x1F018), 3);
  EXPECT_EQ(ZephWram16(0x1F01C), 0x82E3);
}

TEST_F(Tools, PendingSongWaitsForTheGame) {
  snes_frame_counter = 20;
  g_cpu.flag_e = 0;
  ZephQueueJukeboxSong(5);
  ZephProcessPendingJukeboxSong();
  EXPECT_EQ(ZephPendingJukeboxSong(), 5) << "the first 20 frames";
  // From here the frame count no longer holds the song back, so the two checks below each test one
  // condition alone.
  snes_frame_counter = 21;
  ZephWramWrite8(0x0E51, 1);
  ZephProcessPendingJukeboxSong();
  EXPECT_EQ(ZephPendingJukeboxSong(), 5) << "the game is busy with its sound";
  ZephWramWrite8(0x0E51, 0);
  g_cpu.flag_e = 1;
  ZephProcessPendingJukeboxSong();
  EXPECT_EQ(ZephPendingJukeboxSong(), 5) << "emulation mode";
}

TEST_F(Tools, KeyAndTradeItems) {
  g_zeph_menu.key_trade_cursor = 4;  // flag 16 of $2264
  ActivateKeyTradeSelection(1);
  EXPECT_EQ(ZephWram8(0x2264), 16);
  EXPECT_EQ(toast(), "Key Item 5: On");
  ActivateKeyTradeSelection(-1);
  // The second -1 finds the flag already clear; a toggle would set it again.
  ActivateKeyTradeSelection(-1);
  EXPECT_EQ(ZephWram8(0x2264), 0) << "-1 only clears";
  EXPECT_EQ(toast(), "Key Item 5: Off");
  // Trade goods start at entry 6 with WRAM 0x2517 and lie two bytes apart, so entry 18 is good 13
  // at 0x2517 + 2 * 12 = 0x252F.
  g_zeph_menu.key_trade_cursor = 18;  // count at $252F
  ZephWramWrite16(0x252F, 99);
  ActivateKeyTradeSelection(1);
  EXPECT_EQ(ZephWram16(0x252F), 99);
  EXPECT_EQ(toast(), "Trade Good 13: x99");
  // As a 16-bit number this is 65280, and one less is still above the cap, so 99 comes out.
  // Reading only the low byte would give 0.
  ZephWramWrite16(0x252F, 0xFF00);  // read as 16 bits, stored as a byte
  ActivateKeyTradeSelection(-1);
  EXPECT_EQ(ZephWram16(0x252F), 99);
  ZephWramWrite16(0x252F, 0);
  ActivateKeyTradeSelection(-1);
  EXPECT_EQ(ZephWram16(0x252F), 0);
  EXPECT_EQ(toast(), "Trade Good 13: x0");
  EXPECT_EQ(kKeyTradeItems[6].wram, 0x2517);
  EXPECT_EQ(kKeyTradeItems[2].mask, 32);
}

TEST(RoomNames, MapNamesFileAsATable) {
  ZephGameLayerResetForTest();
  ardenfall_test::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("Configs").c_str(), 0755), 0);
  const std::string long_name(70, 'n');
  // The lines cover a CR before the newline, a number past the 256-entry table, a key that is no
  // number, an empty name, leading zeros read as decimal, a name cut to 63 characters plus its
  // terminator, and a last line without a newline.
  ASSERT_TRUE(ardenfall_test::write_text(dir.file("Configs/map_names.txt"),
                                         "5=Lantern Hall\r\n"
                                         "300=Too Big\n"
                                         "7=Seven\n"
                                         "x=bad\n"
                                         "12=\n"
                                         "0013=Padded\n"
                                         "20=" + long_name + "\n"
                                         "255=Last"));
  char cwd[1024];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // The names file is found relative to the working directory, so this must come before the first
  // GetMapName.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const struct {
    unsigned room;
    std::string name;
  } kCases[] = {
      {5, "Lantern Hall"}, {300, "Quillmoor Room"}, {7, "Seven"}, {6, "Area 6"}, {12, "Area 12"},
      {13, "Padded"},      {20, std::string(63, 'n')}, {255, "Last"}, {120, "Quillmoor Room"},
  };
  for (const auto& c : kCases) EXPECT_EQ(GetMapName(c.room), c.name) << c.room;
  // The working directory belongs to the whole process, so later tests would otherwise inherit the
  // temporary one.
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(RoomNames, OverlongLinesContinueAsTheNextLine) {
  char names[256][64] = {};
  // A line is taken in pieces of at most 127 characters, so the second piece starts exactly at
  // "9=Tail". One character more or less in the first piece would spoil the key.
  const std::string text = std::string(127, 'a') + "9=Tail\n4=Four";
  ZephParseMapNames(text.data(), text.size(), names);
  EXPECT_STREQ(names[9], "Tail");
  EXPECT_STREQ(names[4], "Four");
}

}  // namespace

// Hooks in the game's code, run on the interpreter floor through our image's
// routines: the ring menu's 19-step opening, double experience, calls of the
// bank-$8C routines and the co-op NMI hook.
#include "execution/interp_bridge.h"
#include "game/coop_2p.h"
#include "game/zeph_hooks.h"
#include "machine/apu.h"
#include "runtime/common_rtl.h"
#include "tests/game/game_fixture.h"

namespace {

// Tests here enter routines of the loaded image and read back what these leave in WRAM, on the
// stack or in ROM. Most register hooks first with ZephRegisterGameCodeHooks or ZephCoop2pInit,
// write the inputs, then go in through call_long or, in Coop, through a hand-built interrupt
// frame. The jukebox, toaster dog and bank-$8C tests call their functions directly instead. The
// hook table is shared between tests, so it is emptied before and after each one.
struct Hooks : GameImage {
  void SetUp() override {
    interp_bridge_set_pre_opcode_hook(0, nullptr);  // an empty hook table
    GameImage::SetUp();
  }
  void TearDown() override { interp_bridge_set_pre_opcode_hook(0, nullptr); }
};

// The loop body moves $0702 on by two per pass, so 19 passes leave 38, and pass i stores its
// radius and angle at $1E000 + 2 * i.
TEST_F(Hooks, RingOpensInNineteenSteps) {
  ZephRegisterGameCodeHooks();
  ZephWramWrite8(0x061B, 200);
  call_long(0x8EB0DC);
  ASSERT_EQ(ZephWram16(0x0702), 38) << "19 passes of the loop body";
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(ZephWram8(0x1E000 + 2 * i), kRadii[i]) << "pass " << i;
    // With $061B at 200 each angle is 200 - 84 = 116 plus the pass's offset, wrapped to a byte.
    EXPECT_EQ(ZephWram8(0x1E001 + 2 * i), uint8_t(200 - 84 + kAngleOffsets[i])) << "pass " << i;
  }
  EXPECT_EQ(ZephWram8(0x0704), 1) << "left the loop at $8E:B146";
  EXPECT_EQ(ZephWram8(0x0705), 42) << "the final radius";
  EXPECT_EQ(ZephWram8(0x061A), 0);
  EXPECT_FALSE(ZephRingOpening());
}

TEST_F(Hooks, ClassicRingRunsTheGamesLoop) {
  ZephRegisterGameCodeHooks();
  g_zeph_menu.enhanced_ring_menu = 0;
  ZephWramWrite8(0x0619, 0x33);
  ZephWramWrite8(0x061B, 200);
  call_long(0x8EB0DC);
  ASSERT_EQ(ZephWram16(0x0702), 16) << "the game's own 8 passes";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ZephWram8(0x1E000 + 2 * i), 0x33);
  EXPECT_EQ(ZephWram8(0x0705), 0x33);
  EXPECT_FALSE(ZephRingOpening());
  // Switched back on so that only original_mode can select the 8-pass loop in the second call.
  g_zeph_menu.enhanced_ring_menu = 1;
  g_zeph_menu.original_mode = 1;  // original mode keeps the classic ring too
  call_long(0x8EB0DC);
  EXPECT_EQ(ZephWram16(0x0702), 16);
}

// X selects the reward and exp_at the total. The hook adds the reward once before the game adds
// its own: 1000 + 50 + 50 = 1100, or 1050 with the cheat off. The cap binds only the hook's share:
// 9999990 + 50 is cut to 9999999, then the game's 50 still goes on top. The dog's 0x12345 needs
// more than 16 bits, so that row covers a carry into the high word.
TEST_F(Hooks, DoubleExperienceIsCapped) {
  ZephRegisterGameCodeHooks();
  struct Case {
    const char* name;
    uint32_t pc, exp_at, x;
    uint8_t on;
    uint32_t before, after;
  } kCases[] = {
      {"boy, doubled", 0x8F8292, 0x0A49, 0xC000, 1, 1000, 1100},
      {"boy, capped by the hook", 0x8F8292, 0x0A49, 0xC000, 1, 9999990, 9999999 + 50},
      {"boy, no reward", 0x8F8292, 0x0A49, 0xC100, 1, 1000, 1000},
      {"boy, cheat off", 0x8F8292, 0x0A49, 0xC000, 0, 1000, 1050},
      {"dog, doubled", 0x8F82D4, 0x0A93, 0xC200, 1, 1000, 1000 + 2 * 0x12345},
  };
  for (const Case& c : kCases) {
    g_zeph_menu.exp_2x = c.on;
    ZephWramWrite32(c.exp_at, c.before);
    call_long(c.pc, 0, uint16_t(c.x));
    EXPECT_EQ(ZephWram32(c.exp_at), c.after) << c.name;
  }
}

// Each call logs three words, the two arguments and the routine's address, so the second record
// starts 6 bytes on at $1F006.
TEST_F(Hooks, Bank8CCallReturnsThroughItsFrame) {
  ZephWramWrite16(0x1EFFE, 0);
  CpuState* c = &g_cpu;
  c->s = 0x1F00;
  c->flag_e = 0;
  c->flag_n = 1;
  c->flag_c = 1;
  c->flag_v = 0;
  RunBank8CCall(0x8C81FD, 26, 7);
  EXPECT_EQ(ZephWram16(0x1F000), 26);
  EXPECT_EQ(ZephWram16(0x1F002), 7);
  EXPECT_EQ(ZephWram16(0x1F004), 0x81FD);
  EXPECT_EQ(c->s, 0x1F00) << "the routine's long return took the three bytes";
  // Pulling moves S but erases nothing, so the frame can still be read after the return.
  EXPECT_EQ(g_ram[0x1F00], 0x8C);
  EXPECT_EQ(g_ram[0x1EFF], 0x80);
  EXPECT_EQ(g_ram[0x1EFE], 0x00);
  EXPECT_EQ(c->pb, 0x8C);
  EXPECT_EQ(c->flag_n, 1);
  EXPECT_EQ(c->flag_c, 1);
  EXPECT_EQ(c->flag_i, 1);
  EXPECT_EQ(c->flag_m, 0);
  EXPECT_EQ(c->flag_x, 0);
  RunBank8CCall(0x8C828F, 0x0123, 0);
  EXPECT_EQ(ZephWram16(0x1F006), 0x0123);
  EXPECT_EQ(ZephWram16(0x1F00A), 0x828F);
}

TEST_F(Hooks, JukeboxPatchesAndTheirTable) {
  using Bytes = std::vector<uint8_t>;
  const struct {
    uint32_t offset;
    Bytes on, off;
  } kTable[] = {
      {0xC828F, {0x6B}, {0xC2}},
      {0xCD6DD, {0x38, 0x60}, {0xF4, 0x80}},
      {0xEE592, {0xAD, 0x06}, {0xAD, 0x06}},
      {0xCDC74, {0x38, 0x60}, {0xE2, 0x20}},
      {0xC8623, {0x30, 0xFB}, {0x30, 0x16}},
      {0xEE5AA, {0xEA, 0xEA, 0xEA, 0xEA}, {0x22, 0xFD, 0x81, 0x8C}},
      {0xEE5CA, {0xEA, 0xEA, 0xEA, 0xEA}, {0x22, 0xFD, 0x81, 0x8C}},
      {0xEE5D4, {0xEA, 0xEA, 0xEA, 0xEA}, {0x22, 0xFD, 0x81, 0x8C}},
      {0xEE4E9, {0xEA, 0xEA, 0xEA, 0xEA}, {0x22, 0xFD, 0x81, 0x8C}},
      {0xEE4F3, {0xEA, 0xEA, 0xEA, 0xEA}, {0x22, 0xFD, 0x81, 0x8C}},
      {0x8207, {0xEA, 0xEA, 0xEA, 0xEA}, {0x22, 0xFD, 0x81, 0x8C}},
      {0x8211, {0xEA, 0xEA, 0xEA, 0xEA}, {0x22, 0xFD, 0x81, 0x8C}},
      {0xDDB9, {0xEA, 0xEA, 0xEA, 0xEA}, {0x22, 0xFD, 0x81, 0x8C}},
      {0xDE41, {0xEA, 0xEA, 0xEA, 0xEA}, {0x22, 0xFD, 0x81, 0x8C}},
  };
  ZephWramWrite8(0x009B, 0x80);
  // Locking comes first, so unlocking has patches to take back and the ROM ends in the state the
  // whole-image comparison expects.
  for (bool lock : {true, false}) {
    ZephApplyJukeboxRomPatches(lock);
    const Bytes once = rom_bytes(0, file.size());
    ZephApplyJukeboxRomPatches(lock);
    EXPECT_TRUE(rom_bytes(0, file.size()) == once) << "the same patches twice change nothing";
    for (const auto& row : kTable)
      EXPECT_EQ(rom_bytes(row.offset, row.on.size()), lock ? row.on : row.off) << std::hex << row.offset;
  }
  EXPECT_EQ(ZephWram16(0x009A), 0x00FF) << "a locked song keeps the game from changing it";
  const Bytes now = rom_bytes(0, file.size());
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i] != file[i]) ADD_FAILURE() << "unlocked, 0x" << std::hex << i << " differs from the game's byte";
  // The rows from 0x8207 to 0xDE41 would fit below 0x80000, yet they must stay unpatched too: the
  // patches go in together or not at all.
  load(std::vector<uint8_t>(file.begin(), file.begin() + 0x80000));
  const std::vector<uint8_t> small = rom_bytes(0, 0x80000);
  ZephApplyJukeboxRomPatches(true);
  EXPECT_TRUE(rom_bytes(0, 0x80000) == small) << "a 512 KiB image is too short for the patches";
}

// A word set at pointer + 0x44 gives 34, one at + 0x90 gives 72, and otherwise the ROM word keeps
// its last value. The order of the rows therefore matters: $FF50 would give 34 if it were
// accepted, and must still show the 72 before it.
TEST_F(Hooks, ToasterDogSoundFollowsTheSoundDriver) {
  Apu* apu = m.snes->apu;
  auto aram16 = [&](uint32_t at, uint16_t v) {
    apu->audioRam[at] = uint8_t(v);
    apu->audioRam[at + 1] = uint8_t(v >> 8);
  };
  auto rom_word = [&] { return uint16_t(rom()[0xC83DA] | rom()[0xC83DB] << 8); };
  const struct {
    uint16_t pointer, at44, at90, want;
  } kCases[] = {
      {0x0300, 1, 0, 34}, {0x0300, 0, 1, 72}, {0x0300, 0, 0, 72},  // both 0: unchanged
      {0x01FF, 0, 1, 72},                                          // below $200: no driver
      {0xFF50, 1, 0, 72},                                          // its record would pass $FFFF
      {0xFF4C, 1, 0, 34},
  };
  for (const auto& c : kCases) {
    aram16(0x1EEE, c.pointer);
    if (uint32_t(c.pointer) + 0x92 <= 0x10000) {
      aram16(uint32_t(c.pointer) + 0x44, c.at44);
      aram16(uint32_t(c.pointer) + 0x90, c.at90);
    }
    uint32_t size = 0;
    uint8_t* image = ZephRomImage(&size);
    SyncToasterDogSfx(image, size, apu);
    EXPECT_EQ(rom_word(), c.want) << std::hex << c.pointer;
  }
}

// The NMI handler at $80:867A taken as the machine takes an interrupt.
struct Coop : Hooks {
  void nmi(uint16_t pad2) {
    RtlSetPadState(1, pad2);
    CpuState* c = &g_cpu;
    c->flag_e = 0;
    c->s = 0x1F00;
    for (uint8_t b : {uint8_t(0x80), uint8_t(0xE0), uint8_t(0x00), uint8_t(0x34)}) {
      cpu_write8(c, 0, c->s, b);
      c->s = static_cast<uint16_t>(c->s - 1);
    }
    c->flag_i = 1;
    interp_bridge_run_interrupt(c, 0x80867A);
  }
};

TEST_F(Coop, StartSwitchesOncePerPress) {
  ASSERT_EQ(ZephCoop2pInit(), 1);
  RtlSetPadState(1, kPadStart);
  ASSERT_EQ(cpu_read16(&g_cpu, 0, 0x421A), 0x1000) << "Start is bit 12 of the auto-read word";
  ZephWramWrite16(0x0F42, 0x4F37);
  nmi(0);
  EXPECT_EQ(ZephWram16(0x00F2), 0x0022);
  nmi(kPadStart);
  EXPECT_EQ(ZephWram16(0x00F2), 0x0036);
  EXPECT_EQ(ZephWram16(0x00FA), 0x1000);
  nmi(kPadStart);  // held: no new press
  EXPECT_EQ(ZephWram16(0x00F2), 0x0036);
  EXPECT_EQ(ZephWram16(0x00F0), 0x1000);
  EXPECT_EQ(ZephWram16(0x00FA), 0x0000);
  // One frame without Start makes the next one a new press, which swaps 0x0036 back to 0x0022.
  nmi(0);
  nmi(kPadStart);
  EXPECT_EQ(ZephWram16(0x00F2), 0x0022);
  EXPECT_EQ(ZephWram8(0x0300), 1) << "the game's handler ran after the hook";
}

// Start swaps 0x0011 with 0x0039 and 0x0022 with 0x0036. A mode of 0 is first filled in, with
// 0x1234 in $0F42 as 0x0011, and swapped to 0x0039 within the same NMI.
TEST_F(Coop, ModeTable) {
  ASSERT_EQ(ZephCoop2pInit(), 1);
  const struct {
    uint16_t mode, partner, want;
  } kCases[] = {
      {0x0000, 0x1234, 0x0039},  // 0x0011 first, then Start
      {0x0011, 0x1234, 0x0039}, {0x0039, 0x1234, 0x0011}, {0x0022, 0x1234, 0x0036}, {0x0036, 0x1234, 0x0022},
  };
  for (const auto& c : kCases) {
    ZephWramWrite16(0x00F2, c.mode);
    ZephWramWrite16(0x0F42, c.partner);
    // Forgets the Start of the row before, which would otherwise count as held and leave the mode
    // alone.
    ZephWramWrite16(0x00F8, 0);
    nmi(kPadStart);
    EXPECT_EQ(ZephWram16(0x00F2), c.want) << std::hex << c.mode;
  }
}

TEST_F(Coop, BlockedSwitchStillCopiesThePad) {
  ASSERT_EQ(ZephCoop2pInit(), 1);
  for (uint32_t blocker : {0x00E8u, 0x2261u}) {
    // Both words are cleared so that one blocker acts at a time; unblocked, this press would turn
    // 0x0011 into 0x0039.
    ZephWramWrite16(0x00E8, 0);
    ZephWramWrite16(0x2261, 0);
    ZephWramWrite16(blocker, blocker == 0x00E8 ? 2 : 1);
    ZephWramWrite16(0x00F2, 0x0011);
    ZephWramWrite16(0x00F8, 0);
    nmi(kPadStart | kPadA);
    EXPECT_EQ(ZephWram16(0x00F2), 0x0011) << std::hex << blocker;
    EXPECT_EQ(ZephWram16(0x00F8), 0x1080) << std::hex << blocker;
  }
}

TEST_F(Coop, EntityHookLeavesTheGameAlone) {
  ASSERT_EQ(ZephCoop2pInit(), 1);
  ZephWramWrite16(0x00F2, 0x003C);
  // The copy stops at $1E00 because call_long builds its stack down from $1FF0, and those bytes do
  // change.
  std::vector<uint8_t> before(g_ram, g_ram + 0x1E00);
  call_long(0xCC8B2E);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), g_ram));
}

TEST_F(Coop, InitAnswersOneOnlyWithBothHooks) {
  // 255 entries leave one free place, so the first co-op hook goes in and the second is refused.
  for (uint32_t i = 0; i < 255; ++i)
    ASSERT_EQ(interp_bridge_add_pre_opcode_hook(0x900000 + i, HookCoopEntityInput), 1);
  EXPECT_EQ(ZephCoop2pInit(), 0) << "the table took the first hook only";
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  EXPECT_EQ(ZephCoop2pInit(), 1);
  EXPECT_EQ(ZephCoop2pInit(), 1) << "already registered";
}

}  // namespace

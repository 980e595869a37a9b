// Hooks in the game's own code: the ring-menu opening, double experience,
// the jukebox's keep-song patches, the toaster dog's sound, and direct calls
// of the game's bank-$8C routines.
#include <algorithm>

#include "execution/interp_bridge.h"
#include "game/slide_menu.h"
#include "game/zeph_data.h"
#include "game/zeph_hooks.h"
#include "game/zeph_tools.h"
#include "machine/apu.h"
#include "machine/snes.h"

// Both tables are indexed by the opening step. The angle offset runs from 84 down to 0 while the
// radius shrinks from 238 to 34 at step 14, swings out to 45 and ends at 44; the final settle then
// sets 42.
const uint8_t kAngleOffsets[19] = {84, 77, 70, 63, 56, 49, 42, 36, 30, 24, 18, 13, 8, 5, 3, 1, 0, 0, 0};
const uint8_t kRadii[19] = {238, 221, 204, 187, 170, 153, 136, 119, 103, 87, 72, 57, 44, 36, 34, 37, 42, 45, 44};

namespace {
bool s_ring_open_active = false;
int s_ring_open_step = 0;
uint8_t s_ring_final_angle = 0;

bool enhanced_ring() { return g_zeph_menu.enhanced_ring_menu && !g_zeph_menu.original_mode; }

constexpr uint32_t kExpCap = 9999999;

void add_reward(CpuState* cpu, uint32_t exp_offset) {
  if (!g_zeph_menu.exp_2x || !cpu) return;
  auto read = [&](uint32_t address) {
    uint8_t bank = address > 0xFFFF ? 0x8F : 0x8E;
    // An address past 0xFFFF continues in the next bank: with X = 0xFFF0 the low word is at
    // 0x10013, read as $8F:0013.
    return cpu_read16(cpu, bank, static_cast<uint16_t>(address));
  };
  uint32_t reward = read(uint32_t(cpu->x) + 35) | uint32_t(read(uint32_t(cpu->x) + 37)) << 16;
  if (!reward) return;
  // Summed in 64 bits so it cannot wrap before the cap: 9,999,900 plus 500 gives 9,999,999.
  uint64_t total = std::min<uint64_t>(uint64_t(ZephWram32(exp_offset)) + reward, kExpCap);
  ZephWramWrite16(exp_offset, static_cast<uint16_t>(total));
  ZephWramWrite8(exp_offset + 2, static_cast<uint8_t>(total >> 16));
  // The cap is 0x98967F, so three bytes hold any total and the fourth is zero.
  ZephWramWrite8(exp_offset + 3, 0);
}
}  // namespace

void ZephHooksReset() {
  s_ring_open_active = false;
  s_ring_open_step = 0;
  s_ring_final_angle = 0;
}

bool ZephRingOpening() { return s_ring_open_active; }

void ZephRingHookStart(CpuState*, uint32_t) {
  // Set whatever the menu settings are, so ZephRingOpening also covers the game's own opening.
  s_ring_open_active = true;
  s_ring_open_step = 0;
}

void ZephRingHookLoopTop(CpuState*, uint32_t) {
  if (!enhanced_ring() || !s_ring_open_active) return;
  if (s_ring_open_step == 0) {
    // Taking off the first offset makes step 0 start at the game's angle: 50 becomes 222 in eight
    // bits, and 222 + 84 wraps back to 50.
    s_ring_final_angle = static_cast<uint8_t>(ZephWram8(0x061B) - 84);
    ZephWramWrite8(0x061A, 0);
    ZephWramWrite8(0x061C, 0);
  }
  const int i = std::clamp(s_ring_open_step, 0, 18);
  ZephWramWrite8(0x0619, kRadii[i]);
  ZephWramWrite8(0x061B, static_cast<uint8_t>(s_ring_final_angle + kAngleOffsets[i]));
}

void ZephRingHookLoopEnd(CpuState*, uint32_t) {
  if (!enhanced_ring() || !s_ring_open_active) return;
  ++s_ring_open_step;
  // Steps 0 to 18 go back to the loop top, whose hook writes the next position; after the
  // nineteenth pass the count is 19 and the loop is left.
  interp_bridge_pre_opcode_redirect(s_ring_open_step > 18 ? 0x8EB146 : 0x8EB10C);
}

void ZephRingHookFinalSettle(CpuState*, uint32_t) {
  if (!s_ring_open_active) return;
  s_ring_open_active = false;
  // The 16-bit write also clears $061A, the byte above the radius.
  if (enhanced_ring()) ZephWramWrite16(0x0619, 42);
}

void ZephExpHookBoy(CpuState* cpu, uint32_t) { add_reward(cpu, 0x0A49); }
void ZephExpHookDog(CpuState* cpu, uint32_t) { add_reward(cpu, 0x0A93); }

void ZephRegisterGameCodeHooks() {
  interp_bridge_add_pre_opcode_hook(0x8EB0DC, ZephRingHookStart);
  interp_bridge_add_pre_opcode_hook(0x8EB10C, ZephRingHookLoopTop);
  interp_bridge_add_pre_opcode_hook(0x8EB128, ZephRingHookLoopEnd);
  interp_bridge_add_pre_opcode_hook(0x8EB178, ZephRingHookFinalSettle);
  interp_bridge_add_pre_opcode_hook(0x8F8292, ZephExpHookBoy);
  interp_bridge_add_pre_opcode_hook(0x8F82D4, ZephExpHookDog);
}

// Both directions write fixed bytes, so repeated calls with the same value are harmless. An image
// under 1 MiB is left alone, which keeps the offsets below inside it.
void ZephApplyJukeboxRomPatches(bool lock) {
  uint32_t size = 0;
  if (!ZephRomImage(&size) || size <= 0xFFFFF) return;
  ZephRomWrite8(0xC828F, lock ? 0x6B : 0xC2);
  const uint8_t rts_sec[2] = {0x38, 0x60};
  const uint8_t pea[2] = {0xF4, 0x80}, sep[2] = {0xE2, 0x20}, bmi_short[2] = {0x30, 0xFB}, bmi[2] = {0x30, 0x16};
  const uint8_t lda[2] = {0xAD, 0x06};
  ZephRomWrite(0xCD6DD, lock ? rts_sec : pea, 2);
  ZephRomWrite(0xEE592, lda, 2);
  ZephRomWrite(0xCDC74, lock ? rts_sec : sep, 2);
  // The branch counts from 0xC8625: 0x16 leads to 0xC863B, while 0xFB, minus 5, leads back to
  // 0xC8620.
  ZephRomWrite(0xC8623, lock ? bmi_short : bmi, 2);
  const uint8_t nops[4] = {0xEA, 0xEA, 0xEA, 0xEA}, call[4] = {0x22, 0xFD, 0x81, 0x8C};
  for (uint32_t at : {0xEE5AAu, 0xEE5CAu, 0xEE5D4u, 0xEE4E9u, 0xEE4F3u, 0x8207u, 0x8211u, 0xDDB9u, 0xDE41u})
    ZephRomWrite(at, lock ? nops : call, 4);
  if (lock && (ZephWram8(0x009B) & 0x80)) ZephWramWrite16(0x009A, 0x00FF);
}

void SyncToasterDogSfx(uint8_t* rom, uint32_t rom_size, Apu* apu) {
  if (!rom || !apu || rom_size <= 0xC84FF) return;
  auto aram16 = [&](uint32_t at) { return uint16_t(apu->audioRam[at & 0xFFFF] | apu->audioRam[(at + 1) & 0xFFFF] << 8); };
  const uint32_t p = aram16(0x1EEE);
  // The block pointer comes from APU RAM, so it is range-checked before the words at 0x44 and 0x90
  // are read.
  if (p < 0x200 || p + 0xB4 > 0x10000) return;
  const uint16_t a = aram16(p + 0x44), b = aram16(p + 0x90);
  if (!a && !b) return;
  // The second word wins if both are set; if both are zero the ROM keeps its value.
  const uint16_t value = b ? 72 : 34;
  if ((rom[0xC83DA] | rom[0xC83DB] << 8) != value) {
    rom[0xC83DA] = static_cast<uint8_t>(value);
    rom[0xC83DB] = static_cast<uint8_t>(value >> 8);
  }
}

void RunBank8CCall(uint32_t pc, uint16_t a, uint16_t y) {
  // Works on the live g_cpu and does not put its registers back, so a caller that needs them must
  // save them.
  CpuState* c = &g_cpu;
  c->a = a;
  c->x = 0;
  c->y = y;
  c->d = 0;
  c->db = c->pb = 0x8C;
  c->frame_kind = 0;
  c->flag_e = 0;
  c->flag_m = c->flag_x = 0;
  c->flag_i = 1;
  c->p = static_cast<uint8_t>((c->flag_n & 1) << 7 | (c->flag_v & 1) << 6 | (c->flag_d & 1) << 3 | 0x04 |
                              (c->flag_z & 1) << 1 | (c->flag_c & 1));
  // Pushed bank first, as a long call does. The long return adds one to the pulled $8000 and so
  // arrives at $8001.
  for (uint8_t byte : {uint8_t(0x8C), uint8_t(0x80), uint8_t(0x00)}) {
    cpu_write8(c, 0x00, c->s, byte);
    c->s = static_cast<uint16_t>(c->s - 1);
  }
  interp_bridge_run(c, pc);
}

// Co-op two-player input through the game's NMI handler.
#include "execution/interp_bridge.h"
#include "game/coop_2p.h"

int ZephCoop2pInit() {
  // Both registrations are attempted before the results are combined, so a failure of the first
  // does not skip the second.
  const int nmi = interp_bridge_add_pre_opcode_hook(0x80867A, HookCoopNmiJoypad);
  const int entity = interp_bridge_add_pre_opcode_hook(0xCC8B2E, HookCoopEntityInput);
  return nmi && entity ? 1 : 0;
}

void HookCoopNmiJoypad(CpuState* cpu, uint32_t) {
  if (!cpu) return;
  uint16_t mode = cpu_read16(cpu, 0x00, 0x00F2);
  const uint16_t partner = cpu_read16(cpu, 0x7E, 0x0F42);
  if ((mode & 0x000F) == 0) {
    mode = partner == 0x4F37 ? 0x0022 : 0x0011;
    cpu_write16(cpu, 0x00, 0x00F2, mode);
  }
  const uint16_t previous = cpu_read16(cpu, 0x00, 0x00F8);
  const uint16_t current = cpu_read16(cpu, 0x00, 0x421A);
  // Bits that are down now and were up last time, so holding Start switches the mode once and not
  // on every NMI.
  const uint16_t pressed = static_cast<uint16_t>(~previous & current);
  cpu_write16(cpu, 0x00, 0x00F0, previous);
  cpu_write16(cpu, 0x00, 0x00F8, current);
  cpu_write16(cpu, 0x00, 0x00FA, pressed);
  const bool blocked = (cpu_read16(cpu, 0x7E, 0x2261) & 3) || (cpu_read16(cpu, 0x00, 0x00E8) & 2);
  if (blocked || !(pressed & 0x1000)) return;
  // Start toggles between two states per starting mode. 0x0011 becomes 0x0039, and the next press
  // clears 0x003C and sets 0x0010, giving 0x0011 again. Likewise 0x0022 becomes 0x0036 and returns
  // to 0x0022. Bit 0 survives both steps and picks the branch.
  if (mode & 0x000C)
    mode = static_cast<uint16_t>((mode & ~0x003C) | ((mode & 1) ? 0x0010 : 0x0020));
  else
    mode = static_cast<uint16_t>(mode | ((mode & 1) ? 0x0028 : 0x0014));
  cpu_write16(cpu, 0x00, 0x00F2, mode);
}

// The companion's input point: the state it would read is looked at, and
// the game is left as it is.
void HookCoopEntityInput(CpuState* cpu, uint32_t) {
  if (!cpu) return;
  const uint16_t mode = cpu_read16(cpu, 0x00, 0x00F2);
  if ((mode & 0x000C) != 0x000C) return;
  (void)cpu_read16(cpu, 0x7E, 0x0F42);
  (void)cpu_read16(cpu, 0x7E, 0x4F21);
}

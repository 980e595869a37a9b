// Helpers for APU tests: a tiny SPC700 assembler for our own test programs,
// the CPU side of the boot ROM's upload handshake, and BRR sample building.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"

namespace spc_test {

// Emits SPC700 machine code at an origin. Branch targets are addresses;
// forward branches are patched with fix().
class Asm {
 public:
  explicit Asm(uint16_t org) : org_(org) {}
  uint16_t here() const { return uint16_t(org_ + code_.size()); }
  const std::vector<uint8_t>& code() const { return code_; }
  uint16_t org() const { return org_; }

  void raw(std::initializer_list<uint8_t> bytes) { code_.insert(code_.end(), bytes); }
  void mov_dp_imm(uint8_t dp, uint8_t v) { raw({0x8F, v, dp}); }
  void mov_a_imm(uint8_t v) { raw({0xE8, v}); }
  void mov_x_imm(uint8_t v) { raw({0xCD, v}); }
  void mov_y_imm(uint8_t v) { raw({0x8D, v}); }
  void mov_a_dp(uint8_t dp) { raw({0xE4, dp}); }
  void mov_dp_a(uint8_t dp) { raw({0xC4, dp}); }
  void mov_abs_a(uint16_t a) { raw({0xC5, uint8_t(a), uint8_t(a >> 8)}); }
  void mov_a_abs(uint16_t a) { raw({0xE5, uint8_t(a), uint8_t(a >> 8)}); }
  void cmp_a_dp(uint8_t dp) { raw({0x64, dp}); }
  void inc_dp(uint8_t dp) { raw({0xAB, dp}); }
  void nop() { raw({0x00}); }
  // DSP register write through $F2/$F3.
  void dsp(uint8_t reg, uint8_t value) {
    mov_dp_imm(0xF2, reg);
    mov_dp_imm(0xF3, value);
  }
  void jmp(uint16_t a) { raw({0x5F, uint8_t(a), uint8_t(a >> 8)}); }
  void bra(uint16_t target) { branch(0x2F, target); }
  void beq(uint16_t target) { branch(0xF0, target); }
  void bne(uint16_t target) { branch(0xD0, target); }
  void stop() { raw({0xFF}); }

 private:
  void branch(uint8_t op, uint16_t target) {
    int rel = int(target) - int(here() + 2);
    raw({op, uint8_t(int8_t(rel))});
  }
  uint16_t org_;
  std::vector<uint8_t> code_;
};

// Runs the APU in small slices until `done` holds; false when `budget`
// cycles were not enough.
inline bool run_until(Apu* apu, const std::function<bool()>& done, int budget = 2000000) {
  while (!done()) {
    if (budget <= 0) return false;
    apu_runCycles(apu, 16);
    budget -= 16;
  }
  return true;
}

// The S-CPU's side of the boot ROM's upload protocol, through the ports only:
// wait for $AA/$BB, send the address, the bytes one by one with their index,
// then the entry point with a kick value that ends the transfer.
inline bool upload_via_ports(Apu* apu, uint16_t address, const std::vector<uint8_t>& bytes, uint16_t entry) {
  if (!run_until(apu, [&] { return apu->portsOut[0] == 0xAA && apu->portsOut[1] == 0xBB; })) return false;
  apu_writePortNow(apu, 2, uint8_t(address));
  apu_writePortNow(apu, 3, uint8_t(address >> 8));
  apu_writePortNow(apu, 1, 1);
  apu_writePortNow(apu, 0, 0xCC);
  if (!run_until(apu, [&] { return apu->portsOut[0] == 0xCC; })) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t index = uint8_t(i);
    apu_writePortNow(apu, 1, bytes[i]);
    apu_writePortNow(apu, 0, index);
    if (!run_until(apu, [&] { return apu->portsOut[0] == index; })) return false;
  }
  uint8_t kick = uint8_t(bytes.size() + 1);
  if (kick == 0) kick = 1;
  apu_writePortNow(apu, 2, uint8_t(entry));
  apu_writePortNow(apu, 3, uint8_t(entry >> 8));
  apu_writePortNow(apu, 1, 0);
  apu_writePortNow(apu, 0, kick);
  return run_until(apu, [&] { return apu->portsOut[0] == kick; });
}

// One BRR block: header (shift, filter, end/loop flags) and 16 nibbles.
struct BrrBlock {
  int shift;
  int filter;
  int flags;  // bit 0 end, bit 1 loop
  int8_t nibbles[16];
};

inline std::vector<uint8_t> brr_bytes(const std::vector<BrrBlock>& blocks) {
  std::vector<uint8_t> out;
  for (const BrrBlock& b : blocks) {
    out.push_back(uint8_t((b.shift << 4) | (b.filter << 2) | b.flags));
    for (int k = 0; k < 16; k += 2)
      out.push_back(uint8_t(((b.nibbles[k] & 15) << 4) | (b.nibbles[k + 1] & 15)));
  }
  return out;
}

// Whole APU state, for comparing two runs (pointers and atomics left out).
inline std::vector<uint8_t> apu_state_bytes(const Apu* apu) {
  std::vector<uint8_t> out;
  auto put = [&](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  put(apu->audioRam, sizeof apu->audioRam);
  put(&apu->bootRomMapped, offsetof(Apu, portQueue) - offsetof(Apu, bootRomMapped));
  put(apu->portQueue, sizeof apu->portQueue);
  uint64_t tail[7] = {apu->queueRead, apu->queueWrite, apu->apuTime, apu->mapGuestBase,
                      apu->mapApuBase, apu->lastGuestTime, apu->lastQueuedTime};
  put(tail, sizeof tail);
  uint8_t spcBlock[kSpcSnapshotBytes];
  spc_pack(apu->spc, spcBlock);
  put(spcBlock, sizeof spcBlock);
  std::vector<uint8_t> dspBlock(kDspSnapshotBytes);
  dsp_pack(apu->dsp, dspBlock.data());
  put(dspBlock.data(), dspBlock.size());
  return out;
}

}  // namespace spc_test

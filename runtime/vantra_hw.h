// Register I/O glue: generated code and the interpreter floor reach the I/O
// area ($2000-$5FFF of banks whose bit 6 is clear) only through these. Also
// ROM and indirect pointers for generated code, and the SPC700 program upload
// from a block stream in game memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "execution/cpu_state.h"
#include "machine/snes_neighbours.h"  // g_zovororovu_last_hdmaen

void WriteReg(uint16_t address, uint8_t value);
void WriteRegWord(uint16_t address, uint16_t value);
uint8_t ReadReg(uint16_t address);  // open bus from g_cpu
uint8_t ReadRegOpenBus(uint16_t address, uint8_t open_bus);
uint16_t ReadRegWord(uint16_t address);
void vantra_write_internal_reg(uint16_t address, uint8_t value);
uint8_t vantra_read_internal_reg(uint16_t address);
uint8_t* RomPtr(uint32_t address24);
uint8_t* IndirPtr_Slow(uint32_t base24, uint16_t offset16);
void MemCpy(void* destination, const void* source, int32_t length);
uint8_t Unreachable();

extern uint8_t g_fail;                    // set on the first unmappable address
extern uint8_t* g_rom;                    // the ROM image; fallback of failed mappings

// Where a register access goes, by address and cartridge.
enum RtlRegTarget : uint8_t {
  kRegNone = 0,  // ignored (writes) or open bus (reads)
  kRegSa1,
  kRegMsu1,
  kRegSuperFx,
  kRegPpu,
  kRegApu,
  kRegWramPort,
  kRegJoypad,
  kRegCpu,  // $4200-$421F
  kRegDma,
  kRegSdd1,
};
RtlRegTarget rtl_reg_write_target(uint16_t address, int cart_type, bool sa1_present, bool guest_scope,
                                  bool msu1_on);
RtlRegTarget rtl_reg_read_target(uint16_t address, int cart_type, bool sa1_present, bool guest_scope,
                                 bool msu1_on);

// SPC700 program upload from the block stream whose 24-bit address lies in
// WRAM at the direct page: (finish registers, live handshake) = (no, no),
// (no, yes), (yes, no). False (with the APU lock released) on a bad stream or
// a handshake that timed out.
bool RtlUploadSpcImageFromDp(CpuState* cpu);
bool RtlUploadSpcImageFromDpLive(CpuState* cpu);
bool RtlHandleSpcUpload(CpuState* cpu);
bool RtlUploadSpcImageFromDpInternal(CpuState* cpu, bool finish, bool live);

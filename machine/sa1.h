// SA-1: the coprocessor of cartridge type 7. A second 65816 (an Interp816
// on the SA-1's own bus) at half the master clock, with 2 KiB of I-RAM,
// shared access to the cartridge's battery-backed RAM (BW-RAM, the
// cartridge's SRAM), a memory controller mapping the ROM in 1 MiB pages, DMA
// with character conversion, a multiply/divide/accumulate unit, a bit
// reader, an H/V timer and interrupts both ways. It runs only inside
// sa1_sync, on the caller's thread, and never ahead of the clock it is given
// by more than one instruction.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct Interp816;
struct StateStream;

// The register block: 128 bytes, saved as one block in this layout (bytes
// not named here stay 0).
struct Sa1Registers {
  uint8_t ccnt_irq, ccnt_wait, ccnt_reset, ccnt_nmi;  // $2200 bits 7, 6, 5, 4
  uint8_t smeg;                                       // $2200 bits 0-3: message to the SA-1
  uint8_t sie_irq, sie_cc_dma;                        // $2201 bits 7, 5
  uint16_t crv, cnv, civ;                             // $2203-$2208: SA-1 vectors
  uint8_t scnt_irq, scnt_irq_vector, scnt_nmi_vector;  // $2209 bits 7, 6, 4
  uint8_t cmeg;                                       // $2209 bits 0-3: message to the S-CPU
  uint8_t cie_irq, cie_timer, cie_dma, cie_nmi;       // $220A bits 7, 6, 5, 4
  uint16_t snv, siv;                                  // $220C-$220F: S-CPU vectors
  uint8_t tmc_linear, tmc_ven, tmc_hen;               // $2210 bits 7, 1, 0
  uint16_t hcnt, vcnt;                                // $2212-$2215
  uint8_t mmc_follow[4];                              // $2220-$2223 bit 7
  uint8_t mmc_bank[4];                                // $2220-$2223 bits 0-2
  uint8_t bmaps;                                      // $2224: S-CPU BW-RAM window block
  uint8_t bmap_bitmap, bmap;                          // $2225: SA-1 window, bitmap view
  uint8_t sbwe, cbwe;                                 // $2226, $2227 bit 7
  uint8_t bwpa;                                       // $2228 bits 0-3
  uint8_t siwp, ciwp;                                 // $2229, $222A: I-RAM write enables
  uint8_t dma_enable, dma_priority, cc_enable, cc_type1, dma_to_bwram, dma_source;  // $2230
  uint8_t cc_end, cc_width, cc_depth;                 // $2231
  uint32_t sda, dda;                                  // $2232-$2237, 24 bits
  uint16_t dtc;                                       // $2238/$2239
  uint8_t bbf_2bpp;                                   // $223F bit 7
  uint8_t brf[16];                                    // $2240-$224F
  uint8_t math_accumulate, math_divide;               // $2250
  int16_t ma;                                         // $2251/$2252
  uint16_t mb;                                        // $2253/$2254
  uint64_t mr;                                        // 40 bits
  uint8_t math_overflow;
  uint8_t vbd_auto, vbd_length, vbd_bit;              // $2258 and the bit position
  uint32_t vda;                                       // $2259-$225B
  uint8_t sfr_irq, sfr_cc_dma;                        // pending to the S-CPU
  uint8_t cfr_irq, cfr_timer, cfr_dma, cfr_nmi;       // pending to the SA-1
  uint16_t hcr_latch, vcr_latch;                      // latched by a read of $2302
};
static_assert(sizeof(Sa1Registers) == 128);
static_assert(offsetof(Sa1Registers, crv) == 8 && offsetof(Sa1Registers, scnt_irq) == 14);
static_assert(offsetof(Sa1Registers, snv) == 22 && offsetof(Sa1Registers, hcnt) == 30);
static_assert(offsetof(Sa1Registers, mmc_follow) == 34 && offsetof(Sa1Registers, bmaps) == 42);
static_assert(offsetof(Sa1Registers, dma_enable) == 50 && offsetof(Sa1Registers, cc_end) == 56);
static_assert(offsetof(Sa1Registers, sda) == 60 && offsetof(Sa1Registers, dda) == 64);
static_assert(offsetof(Sa1Registers, dtc) == 68 && offsetof(Sa1Registers, brf) == 71);
static_assert(offsetof(Sa1Registers, math_accumulate) == 87 && offsetof(Sa1Registers, ma) == 90);
static_assert(offsetof(Sa1Registers, mr) == 96 && offsetof(Sa1Registers, math_overflow) == 104);
static_assert(offsetof(Sa1Registers, vda) == 108 && offsetof(Sa1Registers, sfr_irq) == 112);
static_assert(offsetof(Sa1Registers, hcr_latch) == 118 && offsetof(Sa1Registers, vcr_latch) == 120);
static_assert(std::endian::native == std::endian::little, "the block is saved as it lies in memory");

// What the observer is handed before an observed instruction.
struct Sa1ObserverState {
  uint32_t pc;  // 24 bits
  uint64_t master_clock;
  uint8_t* iram;
  uint8_t* bwram;
  uint64_t iram_size;
  uint64_t bwram_size;
  uint16_t x;
};
typedef void (*Sa1Observer)(void* user, const Sa1ObserverState* state);

constexpr uint32_t kSa1IramBytes = 2048;

struct Sa1 {
  const uint8_t* rom;
  uint32_t rom_size;
  uint8_t* bwram;
  uint32_t bwram_size;
  uint8_t iram[kSa1IramBytes];
  Interp816* cpu;
  Sa1Registers regs;
  uint64_t master_clock;  // consumed since the last reset
  uint64_t instructions;
  uint32_t h_counter;  // master clocks within the line
  uint16_t v_counter;
  uint8_t brf_index;   // 0-15
  uint8_t cc1_active;
  uint8_t open_bus;
  uint8_t vector_select;  // 0, 1 NMI or 2 IRQ being requested
  uint32_t stall_cycles;
  uint32_t cpu_bus_address;
  Sa1Observer observer;
  void* observer_user;
  uint32_t observer_pcs[4];
  uint64_t observer_count;
  // Not saved: the machine's master clock at which master_clock was 0, and
  // whether the NMI condition held at the last poll (its edge raises NMI).
  uint64_t clock_base;
  uint8_t nmi_line;
};

// Record. Every function accepts a null record and then does nothing and
// answers 0, false or null.
Sa1* sa1_create(const uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size);
void sa1_destroy(Sa1* sa1);
void sa1_reset(Sa1* sa1);
// Runs the SA-1 until it has caught up with `target`, a master clock of the
// S-CPU's clock domain.
void sa1_sync(Sa1* sa1, uint64_t target);
// The machine's master clock now: the SA-1 owes nothing before it (a reset
// or load starts it here instead of catching up on the past).
void sa1_restart_clock(Sa1* sa1, uint64_t master);
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address);

// S-CPU side.
uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t value);
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t address);
bool sa1_cpu_irq_pending(Sa1* sa1);

// The SA-1 CPU's bus (its interpreter's callbacks; user data is the Sa1).
uint8_t sa1_bus_read(void* sa1, uint32_t address24);
void sa1_bus_write(void* sa1, uint32_t address24, uint8_t value);

int sa1_set_observer(Sa1* sa1, const uint32_t* pcs, uint32_t count, Sa1Observer callback, void* user);
uint64_t sa1_instructions_executed(Sa1* sa1);
uint64_t sa1_master_clock(Sa1* sa1);

// Snapshot: the interpreter's 28 bytes, the register block, I-RAM, the
// clocks and counters. A load checks every block before it changes anything.
constexpr size_t kSa1SnapshotBytes = 28 + 128 + kSa1IramBytes + 8 + 8 + 4 + 2 + 1 + 1 + 1 + 1 + 4 + 4;
void sa1_saveload(Sa1* sa1, StateStream* stream);

// Cx4: the HG51B S169 signal processor of cartridge type 4. It runs 16-bit
// instructions from a two-page cache filled from the cartridge ROM, on 3 KiB
// of RAM, sixteen 24-bit registers and a 1,024-entry data ROM of constants
// that is computed here instead of dumped. The S-CPU reaches its RAM and its
// registers $7F40-$7FAF through $6000-$7FFF of banks $00-$3F/$80-$BF.
//
// Clock: 20 MHz against the 21,477,272 Hz master clock, converted exactly.
#pragma once

#include <cstddef>
#include <cstdint>

struct StateStream;

// The processor's registers: one 112-byte snapshot block in this layout.
struct Cx4Registers {
  uint16_t page;  // program page of the executing code
  uint8_t pc;
  uint8_t n, z, c, v;
  uint8_t irq_status;
  uint32_t a;      // 24 bits
  uint16_t p;      // page register, 15 bits
  uint64_t mul;    // 48-bit product
  uint32_t mdr;    // memory data register
  uint32_t rom;    // last data-ROM value
  uint32_t ram;    // internal-RAM data register
  uint32_t mar;    // memory address register
  uint32_t dpr;    // data pointer for RAM transfers
  uint32_t gpr[16];
};
static_assert(offsetof(Cx4Registers, a) == 8 && offsetof(Cx4Registers, mul) == 16);
static_assert(offsetof(Cx4Registers, gpr) == 44 && sizeof(Cx4Registers) == 112);

// Pending use of the bus: an instruction's external read or write, or the
// cost of a cache load or DMA still being paid.
enum Cx4BusKind : uint8_t { kCx4BusNone = 0, kCx4BusRead = 1, kCx4BusWrite = 2, kCx4BusCache = 3, kCx4BusDma = 4 };

// The I/O side: one 84-byte snapshot block in this layout.
struct Cx4Io {
  uint8_t locked;
  uint8_t halted;
  uint8_t irq_disable;  // $7F51 bit 0
  uint8_t bus_mapping;  // $7F52 bit 0
  uint8_t vectors[32];  // $7F60-$7F7F
  uint8_t ram_wait;     // $7F50 bits 0-2
  uint8_t rom_wait;     // $7F50 bits 4-6
  uint8_t suspend_active;
  uint32_t suspend_cycles;  // 0: until $7F5D is written
  uint8_t cache_pending;
  uint8_t cache_select;    // $7F48 bit 0: the slot in use
  uint8_t cache_lock;      // $7F4C bits 0-1
  uint32_t cache_base[2];  // ROM address each slot holds; 0xFFFFFFFF empty
  uint32_t program_base;   // $7F49-$7F4B
  uint16_t program_page;   // $7F4D/$7F4E
  uint8_t program_pc;      // $7F4F
  uint32_t dma_source;     // $7F40-$7F42
  uint32_t dma_target;     // $7F45-$7F47
  uint16_t dma_length;     // $7F43/$7F44
  uint8_t dma_active;
  uint8_t bus_kind;        // Cx4BusKind
  uint32_t bus_wait;       // cycles the bus is still busy
  uint32_t bus_address;    // 24 bits
};
static_assert(offsetof(Cx4Io, suspend_cycles) == 40 && offsetof(Cx4Io, cache_base) == 48);
static_assert(offsetof(Cx4Io, dma_source) == 64 && offsetof(Cx4Io, bus_wait) == 76 && sizeof(Cx4Io) == 84);

struct Cx4RunRecord {
  uint32_t start_index;
  uint16_t start_page;
  uint8_t start_pc;
  uint32_t program_base;
};
static_assert(sizeof(Cx4RunRecord) == 12);

typedef void (*Cx4RamWriteObserver)(void* user, uint32_t source, uint32_t offset, uint32_t byte_index,
                                    uint8_t value);

constexpr uint32_t kCx4RamBytes = 3072;
constexpr uint32_t kCx4DataRomEntries = 1024;
constexpr uint32_t kCx4DataRomBytes = 3 * kCx4DataRomEntries;
constexpr uint32_t kCx4RunRingEntries = 4096;
constexpr uint64_t kCx4ClockHz = 20000000;
constexpr uint64_t kCx4MasterHz = 21477272;

struct Cx4 {
  uint16_t program_cache[2][256];
  uint32_t data_rom[kCx4DataRomEntries];
  uint8_t ram[kCx4RamBytes];
  Cx4Registers regs;
  Cx4Io io;
  uint32_t stack[8];  // return addresses (page << 8 | pc), newest first
  uint8_t irq;        // the IRQ line to the S-CPU
  uint32_t firmware_loaded;
  uint64_t last_clock;
  int64_t cycles;     // Cx4 cycles owed
  uint32_t cycles_remainder;
  uint32_t busy;
  Cx4RamWriteObserver ram_observer;
  void* ram_observer_user;
  uint32_t observed_pc;
  Cx4RunRecord run_ring[kCx4RunRingEntries];
  uint32_t run_count;
  uint64_t instructions;
  uint32_t rdrom_hits;
  uint8_t rdrom_warned;
  uint8_t rdrom_seen[kCx4DataRomEntries / 8];
  uint32_t rdrom_block_hits[4];
  uint32_t rdrom_min, rdrom_max;
  uint8_t rdrom_any;
  uint32_t extra_cycles;  // what the executing instruction's register accesses cost
  // The cartridge's memories, not owned.
  const uint8_t* rom;
  uint32_t rom_size;
  uint8_t* sram;
  uint32_t sram_size;
};

// Record. Every function accepts a null record and then does nothing and
// answers 0 or null.
Cx4* cx4_create(const uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void cx4_destroy(Cx4* cx4);
void cx4_reset(Cx4* cx4);
// Runs the Cx4 up to a master clock.
void cx4_sync(Cx4* cx4, uint64_t master_clock);
// The Cx4 then owes nothing before this master clock (a reset or load starts
// it at the machine's clock instead of catching up on the past).
void cx4_set_clock(Cx4* cx4, uint64_t master_clock);

// S-CPU side: $6000-$7FFF of banks $00-$3F/$80-$BF.
uint8_t cx4_read(Cx4* cx4, uint16_t address);
void cx4_write(Cx4* cx4, uint16_t address, uint8_t value);
uint8_t* cx4_ram_ptr(Cx4* cx4, uint16_t address);
bool cx4_owns_bus(Cx4* cx4);
uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t address);
bool cx4_irq_pending(Cx4* cx4);
void cx4_irq_acknowledge(Cx4* cx4);
void cx4_set_ram_write_observer(Cx4* cx4, Cx4RamWriteObserver callback, void* user);

// Data ROM.
uint32_t cx4_firmware_loaded(Cx4* cx4);
// Synthesises the table, then looks for a dump to check it against:
// $ZOVOROROVU_CX4_ROM, then "cx4.rom", "cx4.data.rom" and "firmware/cx4.rom"
// beside the ROM file `rom_path`, then in `exe_dir` (the executable's
// folder). 1, or 0 for a null record.
int cx4_load_firmware(Cx4* cx4, const char* rom_path, const char* exe_dir = nullptr);
void cx4_synthesize_data_rom(Cx4* cx4);
// 1 when the file is a 3,072-byte dump (or longer: its first 3,072 bytes)
// that agrees with the synthesis wherever the closed forms are exact; its
// values then replace the table's. 0 otherwise.
int cx4_verify_against_file(Cx4* cx4, const char* path);

// Snapshots: program cache, RAM, registers, I/O, stack, IRQ line and the
// owed cycles; the clock separately.
constexpr size_t kCx4SnapshotBytes = 1024 + kCx4RamBytes + 112 + 84 + 32 + 1 + 8 + 4;
void cx4_saveload(Cx4* cx4, StateStream* stream);
void cx4_saveload_clock(Cx4* cx4, StateStream* stream);

// Statistics.
bool cx4_locked(Cx4* cx4);
uint64_t cx4_instructions_executed(Cx4* cx4);
uint32_t cx4_rdrom_hits(Cx4* cx4);
uint32_t cx4_rdrom_block_hits(Cx4* cx4, int block);
uint32_t cx4_rdrom_distinct(Cx4* cx4);
void cx4_rdrom_index_range(Cx4* cx4, uint32_t* min_out, uint32_t* max_out);
uint32_t cx4_run_ring_count(Cx4* cx4);
uint32_t cx4_run_ring_copy(Cx4* cx4, Cx4RunRecord* out, uint32_t max);

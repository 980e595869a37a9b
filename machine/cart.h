// The cartridge: ROM, save RAM and the coprocessor boards, and the S-CPU's
// view of them.
#pragma once

#include <cstddef>
#include <cstdint>

struct Snes;
struct StateStream;
struct SuperFx;
struct Cx4;
struct Dsp1;
struct Sa1;
struct Sdd1;

enum CartType : uint8_t {
  kCartNone = 0,
  kCartLoRom = 1,
  kCartHiRom = 2,
  kCartSuperFx = 3,
  kCartCx4 = 4,
  kCartDspLoRom = 5,
  kCartDspHiRom = 6,
  kCartSa1 = 7,
  kCartSdd1 = 8,
};

struct Cart {
  Snes* snes;
  uint8_t type;
  uint8_t* rom;            // power-of-two padded, owned
  uint32_t rom_size;
  uint32_t rom_file_size;  // before mirroring, without a copier header
  uint8_t* sram;           // owned, null when sram_size is 0
  uint32_t sram_size;
  uint64_t* master_clock_src;
  uint32_t cpu_bus_addr;
  SuperFx* superfx;
  Cx4* cx4;
  Dsp1* dsp1;
  Sa1* sa1;
  Sdd1* sdd1;
};

// One candidate internal header.
struct RomHeader {
  uint8_t kind;  // 1 normal, 2 title byte 21 is 0, 3 extended (maker $33)
  char title[22];
  uint8_t map_speed, map_mode;
  uint8_t chips_hi, chips_lo;
  uint32_t rom_bytes;
  uint32_t ram_bytes;
  uint8_t region;
  uint8_t maker;
  uint8_t version;
  uint16_t checksum_complement, checksum;
  char maker_code[3];
  char game_code[5];
  uint32_t flash_bytes, ext_ram_bytes;
  uint8_t special_version;
  uint8_t chip_subtype;
  int16_t score;
  uint8_t pal;
  uint8_t cart_type;
};

// The largest image any cartridge map of this machine reaches (SA-1 and
// S-DD1 boards map 8 MiB); larger images are refused.
constexpr uint32_t kCartMaxRomBytes = 8u << 20;
// The smallest image the machine loads: one bank of a LoROM.
constexpr uint32_t kCartMinFileBytes = 32768;
// Some dumps carry a copier's header before the image.
constexpr uint32_t kCartCopierHeaderBytes = 512;
// The largest ROM file the machine loads: the largest image with a copier
// header. Whatever makes a ROM for it (patches, file pickers) stops here.
constexpr uint32_t kCartMaxFileBytes = kCartMaxRomBytes + kCartCopierHeaderBytes;

Cart* cart_init(Snes* snes);
void cart_free(Cart* cart);
void cart_reset(Cart* cart);
// Where the next cartridges look for coprocessor firmware: beside the ROM
// file `rom_path`, then in `exe_dir` (the executable's folder). Null: none.
void cart_set_firmware_folders(const char* rom_path, const char* exe_dir);
// Replaces the whole cartridge; false (and the cartridge as it was) when the
// board's coprocessor cannot be created.
bool cart_load(Cart* cart, uint8_t type, const uint8_t* rom, uint32_t size, uint32_t sram_size);
uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t offset);
void cart_write(Cart* cart, uint8_t bank, uint16_t offset, uint8_t value);
// True when cart_write at that address does nothing at all (ROM of a board
// without a coprocessor to sync first), whatever the value.
bool cart_write_is_ignored(const Cart* cart, uint8_t bank, uint16_t offset);
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t offset);
void cart_sync_coprocessors(Cart* cart, uint64_t master);
// After a reset or a load: every coprocessor's clock starts at `master`, so
// none is handed the time before as work to catch up.
void cart_restart_coprocessor_clocks(Cart* cart, uint64_t master);
void cart_set_master_clock_source(Cart* cart, uint64_t* clock_ptr);
void cart_note_cpu_bus(Cart* cart, uint8_t bank, uint16_t offset);
void cart_saveload(Cart* cart, StateStream* stream);

void readHeader(const uint8_t* image, size_t size, uint32_t position, RomHeader* out);
// How snes_loadRom takes an image: the internal header it scores best,
// whether a copier's header comes before the image, and the board made of
// it (kCartNone: a NEC DSP board this machine does not have).
struct CartLayout {
  RomHeader header;
  bool copier_header;
  uint8_t type;
  bool unmodelled_custom;  // a custom coprocessor runs as its plain map
};
CartLayout cart_layout(const uint8_t* image, size_t size);
// The save RAM snes_loadRom gives that board: the size its header names,
// else `synthetic` (what a mod lends a board without its own), at most
// 1 MiB. With `synthetic` 0, a size that is not 0 is the cartridge's
// whatever a mod lends.
uint32_t cart_sram_bytes(const CartLayout& layout, uint32_t synthetic);

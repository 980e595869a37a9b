/*
 * Decodes S-CPU bank and offset pairs into ROM, save RAM or coprocessor accesses, by board type.
 * cart_load builds the buffers and at most one coprocessor, and cart_read, cart_write and
 * cart_getRomPtr then switch on the type and share the small window and index helpers at the top.
 * Most coprocessor boards are first brought up to the master clock, so that the access sees the
 * chip's state of that moment. The three decoders and cart_write_is_ignored describe the same map
 * and have to change together.
 */
#include "machine/cart.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/cx4.h"
#include "machine/dsp1.h"
#include "machine/sa1.h"
#include "machine/sdd1.h"
#include "machine/snes.h"
#include "machine/snes_neighbours.h"
#include "machine/superfx.h"
#include "common/state_stream.h"

namespace {

// Mirrors an index into the ROM: by mask for a power of two, else by remainder, so index 0x380000
// in a 0x300000-byte image becomes 0x080000. The size must not be 0, which would pass the index
// through unchanged; cart_getRomPtr checks that first.
inline uint32_t wrap_rom(const Cart* cart, uint32_t index) {
  uint32_t size = cart->rom_size;
  return (size & (size - 1)) == 0 ? index & (size - 1) : index % size;
}

// Banks 0x7E and 0x7F are left out because they are the console's work RAM; their mirrors 0xFE and
// 0xFF do count.
inline bool in_lorom_sram_window(uint8_t bank, uint16_t offset) {
  return offset < 0x8000 && ((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0);
}

// Each bank adds 32 KiB. The mask only mirrors correctly when sram_size is a power of two: bank
// 0x71, offset 0x0010 gives 0x8010, which in 8 KiB of save RAM is 0x0010.
inline uint32_t lorom_sram_index(const Cart* cart, uint8_t bank, uint16_t offset) {
  return ((uint32_t(bank & 0xF) << 15) | offset) & (cart->sram_size - 1);
}

inline bool in_hirom_sram_window(uint8_t bank, uint16_t offset) {
  return !(bank & 0x40) && offset >= 0x6000 && offset < 0x8000;
}

// Each bank adds 8 KiB: bank 0x21, offset 0x6010 gives 0x42010, which in 32 KiB of save RAM is
// 0x2010.
inline uint32_t hirom_sram_index(const Cart* cart, uint8_t bank, uint16_t offset) {
  return ((uint32_t(bank & 0x7F) << 13) | (offset & 0x1FFF)) & (cart->sram_size - 1);
}

// Packs the 32 KiB upper halves of the banks end to end, so bank 0x81, offset 0x8000 is ROM byte
// 0x8000. Banks with bit 6 set show the same 32 KiB in their lower half, while the lower half of
// the others is not ROM.
inline uint8_t* lorom_ptr(Cart* cart, uint8_t bank, uint16_t offset) {
  if (!(bank & 0x40) && offset < 0x8000) return nullptr;
  return cart->rom + wrap_rom(cart, (uint32_t(bank & 0x7F) << 15) | (offset & 0x7FFF));
}

// Takes whole 64 KiB banks, so bank 0xC1, offset 0x2345 is ROM byte 0x12345. Banks without bit 6
// show only their upper half.
inline uint8_t* hirom_ptr(Cart* cart, uint8_t bank, uint16_t offset) {
  if (!(bank & 0x40) && offset < 0x8000) return nullptr;
  return cart->rom + wrap_rom(cart, (uint32_t(bank & 0x3F) << 16) | offset);
}

inline bool dsp_io_bank(uint8_t bank) { return (bank & 0x7F) < 0x20; }
inline bool dsp_sram_bank(uint8_t bank) { return (bank & 0x7F) >= 0x20 && (bank & 0x7F) < 0x40; }
inline bool dsp_window(uint16_t offset) { return offset >= 0x6000 && offset < 0x8000; }

// The bank plays no part, so these banks share one window of at most 8 KiB.
inline uint32_t dsp_sram_index(const Cart* cart, uint16_t offset) {
  return (offset & (cart->sram_size - 1)) & 0x1FFF;
}

// Without a clock source the time is 0.
uint64_t master_now(const Cart* cart) { return cart->master_clock_src ? *cart->master_clock_src : 0; }

void sync(Cart* cart) { cart_sync_coprocessors(cart, master_now(cart)); }

// One set of coprocessor pointers, so that a half-built new set and the cartridge's old set go
// through the same destroy. At most one is non-null, as a cartridge has one board type.
struct Coprocessors {
  SuperFx* superfx = nullptr;
  Cx4* cx4 = nullptr;
  Dsp1* dsp1 = nullptr;
  Sa1* sa1 = nullptr;
  Sdd1* sdd1 = nullptr;
};

void destroy(Coprocessors& c) {
  superfx_destroy(c.superfx);
  cx4_destroy(c.cx4);
  dsp1_destroy(c.dsp1);
  sa1_destroy(c.sa1);
  sdd1_destroy(c.sdd1);
  c = Coprocessors{};
}

std::vector<uint8_t> s_sram_scratch;
// Copies of the folders, read when a later cart_load creates a Cx4 or DSP board; a change does not
// affect a chip already loaded.
std::string s_firmware_rom_path, s_firmware_exe_dir;

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

void cart_set_firmware_folders(const char* rom_path, const char* exe_dir) {
  s_firmware_rom_path = rom_path ? rom_path : "";
  s_firmware_exe_dir = exe_dir ? exe_dir : "";
}

// The zeroed record has type kCartNone, which reads as 0 and ignores writes until cart_load
// succeeds.
Cart* cart_init(Snes* snes) {
  Cart* cart = static_cast<Cart*>(std::calloc(1, sizeof(Cart)));
  if (!cart) return nullptr;
  cart->snes = snes;
  cart->master_clock_src = snes ? &snes->master_clock : nullptr;
  return cart;
}

void cart_free(Cart* cart) {
  if (!cart) return;
  // Coprocessors go before the buffers, because a chip can hold pointers into the ROM and save
  // RAM.
  Coprocessors c{cart->superfx, cart->cx4, cart->dsp1, cart->sa1, cart->sdd1};
  destroy(c);
  std::free(cart->rom);
  std::free(cart->sram);
  std::free(cart);
}

// Save RAM is left as it is. The clocks restart last, because a chip's reset can set its own clock
// to 0 and the next sync would then hand it the whole time since power-on.
void cart_reset(Cart* cart) {
  if (!cart) return;
  if (cart->superfx) superfx_reset(cart->superfx);
  if (cart->cx4) cx4_reset(cart->cx4);
  if (cart->dsp1) dsp1_reset(cart->dsp1);
  if (cart->sa1) sa1_reset(cart->sa1);
  if (cart->sdd1) sdd1_reset(cart->sdd1);
  cart_restart_coprocessor_clocks(cart, master_now(cart));
}

void cart_restart_coprocessor_clocks(Cart* cart, uint64_t master) {
  if (!cart) return;
  superfx_restart_clock(cart->superfx, master);
  dsp1_restart_clock(cart->dsp1, master);
  cx4_set_clock(cart->cx4, master);
  sa1_restart_clock(cart->sa1, master);
}

// Copies the ROM, so the caller keeps ownership of `rom`; save RAM starts zeroed. Nothing in
// `cart` changes before the last step that can fail.
bool cart_load(Cart* cart, uint8_t type, const uint8_t* rom, uint32_t size, uint32_t sram_size) {
  if (!cart || (size && !rom)) return false;
  // Build the new cartridge aside; the old one stays until everything exists.
  uint8_t* new_rom = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  uint8_t* new_sram = sram_size ? static_cast<uint8_t*>(std::calloc(1, sram_size)) : nullptr;
  if (!new_rom || (sram_size && !new_sram)) {
    std::free(new_rom);
    std::free(new_sram);
    return false;
  }
  if (size) std::memcpy(new_rom, rom, size);
  Coprocessors c;
  bool ok = true;
  switch (type) {
    case kCartSuperFx:
      // The chip is given the new buffers themselves, so these must be the ones the cartridge
      // adopts below.
      ok = (c.superfx = superfx_create(new_rom, size, new_sram, sram_size)) != nullptr;
      break;
    case kCartCx4:
      ok = (c.cx4 = cx4_create(new_rom, size, new_sram, sram_size)) != nullptr;
      if (ok) cx4_load_firmware(c.cx4, or_null(s_firmware_rom_path), or_null(s_firmware_exe_dir));
      break;
    case kCartDspLoRom:
    case kCartDspHiRom:
      ok = (c.dsp1 = dsp1_create()) != nullptr;
      if (ok) dsp1_load_firmware(c.dsp1, or_null(s_firmware_rom_path), or_null(s_firmware_exe_dir));
      break;
    case kCartSa1:
      ok = (c.sa1 = sa1_create(new_rom, size, new_sram, sram_size)) != nullptr;
      break;
    case kCartSdd1:
      ok = (c.sdd1 = sdd1_create(new_rom, size)) != nullptr;
      break;
    default:
      break;
  }
  if (!ok) {
    destroy(c);
    std::free(new_rom);
    std::free(new_sram);
    return false;
  }
  // From here nothing can fail. The old chip is destroyed while its buffers still exist.
  Coprocessors old{cart->superfx, cart->cx4, cart->dsp1, cart->sa1, cart->sdd1};
  destroy(old);
  std::free(cart->rom);
  std::free(cart->sram);
  cart->type = type;
  cart->rom = new_rom;
  cart->rom_size = cart->rom_file_size = size;
  cart->sram = new_sram;
  cart->sram_size = sram_size;
  cart->superfx = c.superfx;
  cart->cx4 = c.cx4;
  cart->dsp1 = c.dsp1;
  cart->sa1 = c.sa1;
  cart->sdd1 = c.sdd1;
  // The new chip starts at the present master time instead of catching up from 0.
  cart_restart_coprocessor_clocks(cart, master_now(cart));
  return true;
}

// Gives a direct pointer where a read would be plain ROM, and null where it would reach save RAM,
// a register or nothing. The pointer dies with the next cart_load, and on boards with bank mapping
// the address may later lead elsewhere.
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t offset) {
  if (!cart || !cart->rom || !cart->rom_size || bank == 0x7E || bank == 0x7F) return nullptr;
  switch (cart->type) {
    case kCartLoRom:
      if (cart->sram && in_lorom_sram_window(bank, offset)) return nullptr;
      return lorom_ptr(cart, bank, offset);
    case kCartHiRom:
      return hirom_ptr(cart, bank, offset);
    case kCartCx4:
      return lorom_ptr(cart, bank, offset);
    case kCartSuperFx: {
      // Plain ROM only while the GSU leaves it to the S-CPU.
      if (superfx_holds_rom(cart->superfx)) return nullptr;
      if (!(bank & 0x40)) return offset >= 0x8000 ? lorom_ptr(cart, bank, offset) : nullptr;
      uint8_t b = bank & 0x7F;
      if (b == 0x70 || b == 0x71) return nullptr;
      // Banks 0x40 and up are linear, and 0xC0 folds onto 0x40: bank 0xC1, offset 0x0000 is ROM
      // byte 0x010000.
      return cart->rom + wrap_rom(cart, uint32_t(b - 0x40) << 16 | offset);
    }
    case kCartDspLoRom:
    case kCartDspHiRom:
      // Chip registers and save RAM overlay the ROM map here, so this test has to come before
      // either layout.
      if (dsp_window(offset) && (dsp_io_bank(bank) || (cart->sram && dsp_sram_bank(bank)))) return nullptr;
      if (cart->type == kCartDspLoRom) {
        if (cart->sram && in_lorom_sram_window(bank, offset)) return nullptr;
        return lorom_ptr(cart, bank, offset);
      }
      return hirom_ptr(cart, bank, offset);
    case kCartSa1:
      return sa1_cpu_memory_ptr(cart->sa1, bank, offset);
    case kCartSdd1: {
      if (!(bank & 0x40) && offset >= 0x4800 && offset <= 0x4807) return nullptr;
      uint32_t addr = uint32_t(bank) << 16 | offset;
      // The upper banks go through the chip's bank mapping, where 0xFFFFFFFF means no ROM at this
      // address.
      if (bank >= 0xC0) {
        uint32_t off = sdd1_mmc_offset(cart->sdd1, addr);
        if (off == 0xFFFFFFFFu) return nullptr;
        return cart->rom + wrap_rom(cart, off);
      }
      uint32_t off = sdd1_lorom_window_offset(cart->sdd1, bank, offset);
      // When the chip has no special window here, the plain LoROM layout applies.
      if (off != 0xFFFFFFFFu) return cart->rom + wrap_rom(cart, off);
      return lorom_ptr(cart, bank, offset);
    }
    default:
      return nullptr;
  }
}

static inline uint8_t rom_byte(Cart* cart, uint8_t* p) { return p ? *p : 0; }

// Tests go from the narrowest claim to the widest: chip registers, then save RAM, then ROM. An
// unmapped address reads 0. The SuperFx branch makes no sync call, unlike the other coprocessor
// boards.
uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t offset) {
  if (!cart) return 0;
  switch (cart->type) {
    case kCartLoRom:
      if (cart->sram && in_lorom_sram_window(bank, offset)) return cart->sram[lorom_sram_index(cart, bank, offset)];
      return rom_byte(cart, cart_getRomPtr(cart, bank, offset));
    case kCartHiRom:
      if (cart->sram && in_hirom_sram_window(bank, offset)) return cart->sram[hirom_sram_index(cart, bank, offset)];
      return rom_byte(cart, cart_getRomPtr(cart, bank, offset));
    case kCartSuperFx: {
      SuperFx* sfx = cart->superfx;
      if (!(bank & 0x40)) {
        if (offset >= 0x3000 && offset < 0x3300) return superfx_cpu_read_io(sfx, offset);
        if (offset >= 0x6000 && offset < 0x8000) return superfx_cpu_read_ram(sfx, offset & 0x1FFF, 0);
        if (offset >= 0x8000) return superfx_cpu_read_rom(sfx, uint32_t(bank & 0x7F) << 15 | (offset & 0x7FFF));
        return 0;
      }
      uint8_t b = bank & 0x7F;
      // Bit 0 of the bank picks the 64 KiB half of the RAM: bank 0x71, offset 0x1234 is 0x11234.
      if (b == 0x70 || b == 0x71) return superfx_cpu_read_ram(sfx, uint32_t(bank & 1) << 16 | offset, 0);
      return superfx_cpu_read_rom(sfx, uint32_t(b - 0x40) << 16 | offset);
    }
    case kCartCx4:
      sync(cart);
      if (!(bank & 0x40) && offset >= 0x6000 && offset < 0x8000) return cx4_read(cart->cx4, offset);
      // While the Cx4 uses the bus, the ROM is not available, so the chip answers for the vector
      // area itself. This has to precede the ROM read below.
      if ((bank == 0x00 || bank == 0x80) && offset >= 0xFFC0 && cx4_owns_bus(cart->cx4))
        return cx4_read_vector_override(cart->cx4, offset);
      if (cart->sram && in_lorom_sram_window(bank, offset)) return cart->sram[lorom_sram_index(cart, bank, offset)];
      return rom_byte(cart, cart_getRomPtr(cart, bank, offset));
    case kCartDspLoRom:
    case kCartDspHiRom:
      sync(cart);
      // Bit 12 picks the chip's port: 0x6000 to 0x6FFF is 0, 0x7000 to 0x7FFF is 1.
      if (dsp_window(offset) && dsp_io_bank(bank)) return dsp1_read(cart->dsp1, (offset >> 12) & 1);
      if (cart->sram && dsp_window(offset) && dsp_sram_bank(bank)) return cart->sram[dsp_sram_index(cart, offset)];
      if (cart->type == kCartDspLoRom && cart->sram && in_lorom_sram_window(bank, offset))
        return cart->sram[lorom_sram_index(cart, bank, offset)];
      return rom_byte(cart, cart_getRomPtr(cart, bank, offset));
    case kCartSa1:
      sync(cart);
      return sa1_cpu_read(cart->sa1, bank, offset, 0xFF);
    case kCartSdd1: {
      sync(cart);
      uint32_t addr = uint32_t(bank) << 16 | offset;
      if (!(bank & 0x40) && offset >= 0x4800 && offset <= 0x4807) return sdd1_read(cart->sdd1, offset);
      if (bank >= 0xC0) {
        uint8_t byte = 0;
        // sdd1_cpu_read gets the first chance at the upper half; when it declines, the byte comes
        // from the mapped ROM.
        if (offset >= 0x8000 && sdd1_cpu_read(cart->sdd1, addr, &byte)) return byte;
        return sdd1_mmc_read(cart->sdd1, addr);
      }
      if (cart->sram && in_lorom_sram_window(bank, offset)) return cart->sram[lorom_sram_index(cart, bank, offset)];
      return rom_byte(cart, cart_getRomPtr(cart, bank, offset));
    }
    default:
      return 0;
  }
}

// Follows the decode order of cart_read; a write that lands on ROM is dropped, though on syncing
// boards the sync has still happened.
void cart_write(Cart* cart, uint8_t bank, uint16_t offset, uint8_t value) {
  if (!cart) return;
  switch (cart->type) {
    case kCartLoRom:
      if (cart->sram && in_lorom_sram_window(bank, offset)) cart->sram[lorom_sram_index(cart, bank, offset)] = value;
      return;
    case kCartHiRom:
      if (cart->sram && in_hirom_sram_window(bank, offset)) cart->sram[hirom_sram_index(cart, bank, offset)] = value;
      return;
    case kCartSuperFx: {
      SuperFx* sfx = cart->superfx;
      uint8_t b = bank & 0x7F;
      if (!(bank & 0x40)) {
        if (offset >= 0x3000 && offset < 0x3300)
          superfx_cpu_write_io(sfx, offset, value);
        else if (offset >= 0x6000 && offset < 0x8000)
          superfx_cpu_write_ram(sfx, offset & 0x1FFF, value);
      } else if (b == 0x70 || b == 0x71) {
        superfx_cpu_write_ram(sfx, uint32_t(bank & 1) << 16 | offset, value);
      }
      return;
    }
    case kCartCx4:
      sync(cart);
      if (!(bank & 0x40) && offset >= 0x6000 && offset < 0x8000)
        cx4_write(cart->cx4, offset, value);
      else if (cart->sram && in_lorom_sram_window(bank, offset))
        cart->sram[lorom_sram_index(cart, bank, offset)] = value;
      return;
    case kCartDspLoRom:
    case kCartDspHiRom:
      sync(cart);
      if (dsp_window(offset) && dsp_io_bank(bank))
        dsp1_write(cart->dsp1, (offset >> 12) & 1, value);
      else if (cart->sram && dsp_window(offset) && dsp_sram_bank(bank))
        cart->sram[dsp_sram_index(cart, offset)] = value;
      else if (cart->type == kCartDspLoRom && cart->sram && in_lorom_sram_window(bank, offset))
        cart->sram[lorom_sram_index(cart, bank, offset)] = value;
      return;
    case kCartSa1:
      sync(cart);
      sa1_cpu_write(cart->sa1, bank, offset, value);
      return;
    case kCartSdd1:
      sync(cart);
      if (!(bank & 0x40) && offset >= 0x4800 && offset <= 0x4807)
        sdd1_write(cart->sdd1, offset, value);
      else if (cart->sram && in_lorom_sram_window(bank, offset))
        cart->sram[lorom_sram_index(cart, bank, offset)] = value;
      return;
    default:
      return;
  }
}

// Repeats cart_write's tests for boards whose writes have no sync. Any other type gets the
// cautious answer false, because there a dropped write still moves the coprocessor forward.
bool cart_write_is_ignored(const Cart* cart, uint8_t bank, uint16_t offset) {
  if (!cart) return true;
  switch (cart->type) {
    case kCartLoRom:
      return !(cart->sram && in_lorom_sram_window(bank, offset));
    case kCartHiRom:
      return !(cart->sram && in_hirom_sram_window(bank, offset));
    case kCartSuperFx: {
      uint8_t b = bank & 0x7F;
      if (!(bank & 0x40)) return !(offset >= 0x3000 && offset < 0x3300) && !(offset >= 0x6000 && offset < 0x8000);
      return b != 0x70 && b != 0x71;
    }
    default:
      return false;
  }
}

void cart_sync_coprocessors(Cart* cart, uint64_t master) {
  if (!cart) return;
  if (cart->superfx) superfx_sync(cart->superfx, master);
  if (cart->cx4) cx4_sync(cart->cx4, master);
  if (cart->dsp1) dsp1_sync(cart->dsp1, master);
  if (cart->sdd1) sdd1_sync();
  if (cart->sa1) {
    // The SA-1 must know the S-CPU's current bus address before it runs up to `master`.
    sa1_set_cpu_bus_address(cart->sa1, cart->cpu_bus_addr);
    sa1_sync(cart->sa1, master);
  }
}

void cart_set_master_clock_source(Cart* cart, uint64_t* clock_ptr) {
  if (cart) cart->master_clock_src = clock_ptr;
}

// Only recorded here; the SA-1 receives it at the next cart_sync_coprocessors.
void cart_note_cpu_bus(Cart* cart, uint8_t bank, uint16_t offset) {
  if (cart) cart->cpu_bus_addr = uint32_t(bank) << 16 | offset;
}

void cart_saveload(Cart* cart, StateStream* stream) {
  if (!cart) return;
  if (cart->sram_size) {
    // Loaded save RAM is applied only when all of it arrived.
    s_sram_scratch.assign(cart->sram, cart->sram + cart->sram_size);
    if (RtlStateTransferBlock(stream, s_sram_scratch.data(), cart->sram_size))
      std::memcpy(cart->sram, s_sram_scratch.data(), cart->sram_size);
  }
  // Snapshots up to version 8 are handled without a SuperFx block.
  if (cart->superfx && snes_saveload_get_version() > 8) superfx_saveload(cart->superfx, stream);
  if (cart->cx4) cx4_saveload(cart->cx4, stream);
  if (cart->dsp1) dsp1_saveload(cart->dsp1, stream);
  if (cart->sdd1) sdd1_saveload(cart->sdd1, stream);
  if (cart->sa1) {
    uint8_t block[4];
    state_put_u32(block, cart->cpu_bus_addr);
    if (RtlStateTransferBlock(stream, block, sizeof block)) {
      uint32_t addr = state_get_u32(block);
      // A bus address wider than 24 bits is refused, and the SA-1's own state is then not read.
      if (!RtlStateAccept(stream, addr <= 0xFFFFFF)) return;
      cart->cpu_bus_addr = addr;
    }
    sa1_saveload(cart->sa1, stream);
  }
}

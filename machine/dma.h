// DMA and HDMA: eight channels moving bytes between the A-bus and the B-bus.
#pragma once

#include <cstdint>

struct Snes;
struct StateStream;

struct DmaChannel {
  uint8_t b_addr;
  uint16_t a_addr;
  uint8_t a_bank;
  uint16_t size;  // 0 = 65,536; the indirect address during HDMA
  uint8_t ind_bank;
  uint16_t table_addr;
  uint8_t rep_count;
  uint8_t spare_byte;
  uint8_t dma_active;
  uint8_t hdma_active;
  uint8_t mode;
  uint8_t fixed;
  uint8_t decrement;
  uint8_t spare_bit;
  uint8_t indirect;
  uint8_t from_b;
  uint8_t do_transfer;
  uint8_t terminated;
  uint8_t pattern_pos;
};

struct Dma {
  Snes* snes;
  uint8_t hdma_init_pending;  // bit per channel
  DmaChannel channel[8];
  uint32_t dma_wait;
  uint8_t dma_busy;
};

// Snapshot block: 26 bytes per channel, then the controller's own fields.
constexpr uint32_t kDmaChannelStateBytes = 26;
constexpr uint32_t kDmaStateBytes = 222;
constexpr uint32_t kDmaLegacyStateBytes = 216;

extern Dma* g_dma;

Dma* dma_init(Snes* snes);
void dma_free(Dma* dma);
void dma_reset(Dma* dma);
void dma_saveload(Dma* dma, StateStream* stream);
uint8_t dma_read(Dma* dma, uint16_t addr);
void dma_write(Dma* dma, uint16_t addr, uint8_t value);
void dma_startDma(Dma* dma, uint8_t value, bool hdma);
bool dma_cycle(Dma* dma);
// Runs the general transfer dma_startDma armed to its end, as calling
// dma_cycle until it returns false would (the caller charges its time).
void dma_run_general(Dma* dma);
int dma_doDma(Dma* dma);
void dma_initHdma(Dma* dma);
void dma_doHdma(Dma* dma);
void dma_primeHdmaFirstLine(Dma* dma);
uint64_t dma_hdmaMasterEstimate(Dma* dma);
uint8_t dma_hdma_pending_init_get(Dma* dma);
void dma_hdma_pending_init_set(Dma* dma, uint8_t bits);
bool dma_source_is_offmap(uint8_t cart_type, bool from_b, uint8_t bank, uint16_t addr);

typedef void (*DmaVramNotifyHook)(uint8_t a_bank, uint16_t a_addr, uint16_t vram_address, uint32_t size);
typedef void (*DmaOamXyNotifyHook)(uint8_t source_bank, uint16_t source_addr, int sprite_index);
void dma_set_vram_notify_hook(DmaVramNotifyHook fn);
void dma_set_oam_xy_notify_hook(DmaOamXyNotifyHook fn);

// The legacy 216-byte block, read by the machine when it recognises one.
void dma_load_legacy_block(Dma* dma, const uint8_t* block);
bool dma_legacy_block_valid(const uint8_t* block);

// S-DD1: the graphics decompressor of cartridge type 8. It maps four 1-MiB
// windows of the ROM into banks $C0-$FF, and while armed it hands DMA
// channels and CPU reads decompressed bytes instead of the ROM's.
//
// The decoder: Golomb-coded runs of most-probable symbols, per Golomb order;
// an adaptive two-symbol model of 32 contexts over up to 8 bit planes; a
// 33-state probability estimator. A block starts with a header nibble (bit
// planes in bits 7-6, context bits in bits 5-4).
#pragma once

#include <cstddef>
#include <cstdint>

struct StateStream;

struct Sdd1DmaChannel {
  uint8_t active;
  uint32_t source;      // 24-bit ROM bus address of the compressed data
  uint32_t stream_pos;  // where the decoder stopped reading
  uint32_t remaining;   // bytes the DMA still takes (up to 65,536)
  uint8_t ready;        // the buffer holds this transfer's data
  uint8_t* buffer;
  uint32_t buffer_size;
  uint32_t buffer_pos;
};

struct Sdd1CpuStream {
  uint32_t source;  // copies of the channel's $43n2-$43n4
  uint16_t count;   // copies of $43n5/$43n6; 0 means 65,536
  uint8_t armed;
  uint8_t* buffer;
  uint32_t buffer_size;
  uint32_t buffer_pos;
};

struct Sdd1 {
  uint8_t reg_4800;     // channels the S-DD1 may serve
  uint8_t reg_4801;     // channels armed; cleared per channel at its end
  uint8_t mmc_bank[4];  // $4804-$4807 AND $8F
  const uint8_t* rom;   // the cartridge's, not owned
  uint32_t rom_size;
  Sdd1DmaChannel dma_channel[8];
  Sdd1CpuStream cpu_stream[8];
};

// Snapshot block: the six registers, then per channel active (1), source,
// stream position, remaining (4 each, little-endian) and ready (1).
constexpr size_t kSdd1SnapshotBytes = 118;
constexpr size_t kSdd1ChannelSnapshotBytes = 14;
static_assert(6 + 8 * kSdd1ChannelSnapshotBytes == kSdd1SnapshotBytes);

// Record. Every function accepts a null record and then does nothing and
// answers 0 (the two offset functions answer 0xFFFFFFFF).
Sdd1* sdd1_create(const uint8_t* rom, uint32_t rom_size);
void sdd1_destroy(Sdd1* sdd1);
void sdd1_reset(Sdd1* sdd1);
void sdd1_sync();  // the chip keeps no time of its own
void sdd1_saveload(Sdd1* sdd1, StateStream* stream);

// Registers $4800-$480F and the mirrored DMA registers $43n2-$43n6.
uint8_t sdd1_read(Sdd1* sdd1, uint16_t address);
void sdd1_write(Sdd1* sdd1, uint16_t address, uint8_t value);
void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t address, uint8_t value);

// DMA-driven decompression: armed by the DMA unit when a channel starts.
void sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t source, uint16_t size);
bool sdd1_dma_active(Sdd1* sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel);
// Up to `max` of the channel's next bytes at once, as that many calls of
// sdd1_dma_get_byte would give them: points *bytes at them and returns how
// many (0 when the channel has none to give this way).
uint32_t sdd1_dma_take(Sdd1* sdd1, int channel, uint32_t max, const uint8_t** bytes);
uint32_t sdd1_dma_src_addr(Sdd1* sdd1, int channel);

// CPU reads of banks $C0-$FF at $8000+: true with the byte when an armed
// stream's source is the address.
bool sdd1_cpu_read(Sdd1* sdd1, uint32_t address, uint8_t* out);

// Bank mapping of $C0-$FF and the LoROM window.
uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t address);
uint32_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t address);
uint32_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t address);

// Expands the block held in `input` (input_size bytes; reads past it give 0)
// into `length` bytes of `output` (0 means 65,536).
void sdd1_decompress(uint8_t* output, const uint8_t* input, size_t input_size, uint16_t length);
// Expands the block at a 24-bit address read through the bank mapping into at
// most min(length, capacity, 65,535) bytes; returns the bytes produced, 0 for
// a null or zero argument or without ROM.
uint32_t sdd1_decompress_to_buf(Sdd1* sdd1, uint32_t source, uint32_t capacity, uint8_t* output,
                                uint32_t length);
// The same from a private copy of the ROM window at the source's offset
// (length + 256 bytes, 0 past the ROM; input past the copy reads 0).
uint32_t sdd1_test_decompress(Sdd1* sdd1, uint32_t source, uint32_t capacity, uint8_t* output, uint32_t length);

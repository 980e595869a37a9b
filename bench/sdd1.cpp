// S-DD1 decompression speed: one 64 KiB block per frame through a DMA
// channel, as a game streaming graphics would. The blocks are planar tiles
// of a picture with a little noise, compressed by a small encoder here (the
// chip's scheme run forwards), in every header mode. Prints the real-time
// factor at 60.1 frames a second, and on a second line against what DMA
// can carry in a frame.
//
// `bench_sdd1 --digest | sha256sum`: instead of timing, writes every byte the
// decoder produces for the bench's blocks and for a seeded set of arbitrary
// inputs (every header, any length, any start address, input cut short),
// with where each DMA transfer stopped reading, so that two builds of the
// decoder can be compared byte for byte.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/state_stream.h"
#include "machine/sdd1.h"

namespace {

struct Evolution {
  uint8_t order, next_mps, next_lps;
};
const Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

// Encodes `data` under `header`: each run's codeword is placed where the
// run begins, filled in when the run ends.
std::vector<uint8_t> compress(const std::vector<uint8_t>& data, uint8_t header) {
  unsigned planes = header & 0xC0, ctx_bits = header & 0x30;
  std::vector<int> bits;
  if (planes == 0xC0) {
    for (uint8_t b : data)
      for (int j = 0; j < 8; ++j) bits.push_back(b >> j & 1);
  } else {
    for (size_t i = 0; i < data.size(); i += 2) {
      uint8_t a = data[i], b = i + 1 < data.size() ? data[i + 1] : 0;
      for (int j = 7; j >= 0; --j) {
        bits.push_back(a >> j & 1);
        bits.push_back(b >> j & 1);
      }
    }
  }
  unsigned plane = planes == 0x00 ? 1 : planes == 0x40 ? 7 : planes == 0x80 ? 3 : 0;
  unsigned history[8] = {}, status[32] = {}, likely[32] = {};
  std::vector<std::string> codes;
  long open_slot[8], open_count[8];
  for (int g = 0; g < 8; ++g) open_slot[g] = -1;
  for (size_t n = 0; n < bits.size(); ++n) {
    if (planes == 0x00) plane ^= 1;
    else if (planes == 0x40) { plane ^= 1; if (n % 128 == 0) plane = (plane + 2) & 7; }
    else if (planes == 0x80) { plane ^= 1; if (n % 128 == 0) plane ^= 2; }
    else plane = n & 7;
    unsigned h = history[plane], ctx = (plane & 1) * 16;
    if (ctx_bits == 0x00) ctx += ((h >> 6) & 7) * 2 + (h & 1);
    else if (ctx_bits == 0x10) ctx += ((h >> 7) & 3) * 4 + (h & 1);
    else if (ctx_bits == 0x20) ctx += ((h >> 6) & 3) * 2 + (h & 1);
    else ctx += ((h >> 7) & 3) * 4 + (h & 3);
    unsigned s = status[ctx], g = kEvolution[s].order;
    if (open_slot[g] < 0) {
      open_slot[g] = long(codes.size());
      open_count[g] = 0;
      codes.emplace_back();
    }
    bool lps = unsigned(bits[n]) != likely[ctx], ended = false;
    if (lps) {
      unsigned v = ((1u << g) - 1) ^ unsigned(open_count[g]), rev = 0;
      for (unsigned b = 0; b < g; ++b) rev |= (v >> b & 1) << (g - 1 - b);
      std::string code = "1";
      for (int b = int(g) - 1; b >= 0; --b) code += char('0' + (rev >> b & 1));
      codes[size_t(open_slot[g])] = code;
      ended = true;
    } else if (++open_count[g] == (1l << g)) {
      codes[size_t(open_slot[g])].assign(1, '0');
      ended = true;
    }
    if (ended) {
      open_slot[g] = -1;
      if (lps) {
        if (s < 2) likely[ctx] ^= 1;
        status[ctx] = kEvolution[s].next_lps;
      } else {
        status[ctx] = kEvolution[s].next_mps;
      }
    }
    history[plane] = (h << 1 | unsigned(bits[n])) & 0xFFFF;
  }
  for (int g = 0; g < 8; ++g)
    if (open_slot[g] >= 0) codes[size_t(open_slot[g])].assign(1, '0');
  std::string stream;
  for (int b = 7; b >= 4; --b) stream += char('0' + (header >> b & 1));
  for (const std::string& c : codes) stream += c;
  while (stream.size() % 8) stream += '0';
  std::vector<uint8_t> out(stream.size() / 8 + 2);
  for (size_t i = 0; i < stream.size(); ++i)
    if (stream[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
  return out;
}

std::vector<uint8_t> tiles(uint32_t seed) {
  std::vector<uint8_t> v(65536);
  for (size_t i = 0; i < v.size(); ++i) {
    size_t row = (i / 2) % 8, tile = i / 32;
    uint32_t colour = uint32_t((tile * 3 + row / 3 + seed) % 5);
    v[i] = (i & 1) ? uint8_t(colour & 2 ? 0xF0 >> (row & 3) : 0x00) : uint8_t(colour & 1 ? 0x3C : 0x81 * (row & 1));
    seed = seed * 1664525u + 1013904223u;
    if ((seed >> 24) < 8) v[i] ^= uint8_t(1u << (seed >> 8 & 7));  // a little noise
  }
  return v;
}

uint32_t g_seed = 12345;
uint32_t next_random() {
  g_seed = g_seed * 1664525u + 1013904223u;
  return g_seed >> 8;
}

// Bytes of the given kind: uniform, mostly clear or mostly set (long and
// short runs), or a block of tiles packed by the encoder above.
std::vector<uint8_t> input_bytes(size_t n, unsigned kind, uint8_t header) {
  std::vector<uint8_t> v(n);
  if (kind == 3) {
    std::vector<uint8_t> plain = tiles(next_random());
    plain.resize(n < 4096 ? n : 4096);
    v = compress(plain, header);
    v.resize(n);
  } else {
    for (uint8_t& b : v) {
      uint32_t r = next_random();
      b = kind == 0 ? uint8_t(r) : kind == 1 ? uint8_t(r & r >> 8 & r >> 16) : uint8_t(r | r >> 8 | r >> 16);
    }
  }
  if (n) v[0] = uint8_t((v[0] & 0x0F) | header);
  return v;
}

uint32_t random_length() {
  uint32_t r = next_random() % 10;
  return r < 7 ? 1 + next_random() % 512 : r < 9 ? 1 + next_random() % 8192 : 1 + next_random() % 65536;
}

uint32_t stop_position(Sdd1* s, int channel) {
  uint8_t block[kSdd1SnapshotBytes];
  StateStream st = StateStreamMemorySave(block, sizeof block);
  sdd1_saveload(s, &st);
  const uint8_t* p = block + 6 + channel * kSdd1ChannelSnapshotBytes + 5;
  return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

int digest(std::vector<uint8_t>& rom) {
  std::vector<uint8_t> out;
  auto emit = [&](const uint8_t* p, size_t n) { std::fwrite(p, 1, n, stdout); };
  auto emit32 = [&](uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    emit(b, 4);
  };
  // The bench's blocks, whole, through a DMA channel; taken again in pieces
  // of any size between single bytes, which must give the same.
  {
    Sdd1* s = sdd1_create(rom.data(), uint32_t(rom.size()));
    sdd1_reset(s);
    sdd1_write(s, 0x4800, 0x01);
    std::vector<uint8_t> pieces;
    uint32_t piece_seed = 99;
    for (int k = 0; k < 8; ++k) {
      sdd1_write(s, 0x4801, 0x01);
      sdd1_dma_init(s, 0, 0xC00000 + uint32_t(k) * 0x20000, 0);
      out.clear();
      while (sdd1_dma_active(s, 0)) out.push_back(sdd1_dma_get_byte(s, 0));
      emit(out.data(), out.size());
      uint32_t stop = stop_position(s, 0);
      emit32(stop);
      sdd1_write(s, 0x4801, 0x01);
      sdd1_dma_init(s, 0, 0xC00000 + uint32_t(k) * 0x20000, 0);
      pieces.clear();
      while (sdd1_dma_active(s, 0)) {
        piece_seed = piece_seed * 1664525u + 1013904223u;
        const uint8_t* piece = nullptr;
        uint32_t n = sdd1_dma_take(s, 0, 1 + (piece_seed >> 8) % 3000, &piece);
        for (uint32_t i = 0; i < n; ++i) pieces.push_back(piece[i]);
        if (!n) pieces.push_back(sdd1_dma_get_byte(s, 0));
      }
      if (pieces != out || stop_position(s, 0) != stop || sdd1_read(s, 0x4801) != 0) {
        std::fprintf(stderr, "block %d taken in pieces differs from its bytes one by one\n", k);
        return 1;
      }
    }
    sdd1_destroy(s);
  }
  // Arbitrary inputs in a 4 MiB ROM of which the mapping may also reach past
  // the end, and straight from memory with the input cut short.
  std::vector<uint8_t> big(4u << 20);
  for (uint8_t& b : big) b = uint8_t(next_random());
  Sdd1* s = sdd1_create(big.data(), uint32_t(big.size()));
  sdd1_reset(s);
  for (int n = 0; n < 3000; ++n) {
    uint8_t header = uint8_t((n & 15) << 4);
    uint32_t length = random_length();
    unsigned kind = next_random() % 4;  // before the size: argument order is up to the compiler
    std::vector<uint8_t> in = input_bytes(1 + next_random() % (length + 64), kind, header);
    out.assign(length, 0xEE);
    if (n & 16) {
      sdd1_decompress(out.data(), in.data(), in.size(), uint16_t(length));
    } else {
      for (int r = 0; r < 4; ++r) sdd1_write(s, uint16_t(0x4804 + r), uint8_t(next_random() % 6));
      uint32_t address = next_random() % 5 == 0 ? 0xFFFF00 + next_random() % 256 : 0xC00000 + next_random() % 0x400000;
      for (size_t i = 0; i < in.size(); ++i) {
        uint32_t off = sdd1_mmc_offset(s, (address + uint32_t(i)) & 0xFFFFFF);
        if (off != 0xFFFFFFFFu) big[off] = in[i];
      }
      int ch = int(next_random() % 8);
      sdd1_write(s, 0x4800, uint8_t(1 << ch));
      sdd1_write(s, 0x4801, uint8_t(1 << ch));
      sdd1_dma_init(s, ch, address, uint16_t(length));
      for (uint32_t i = 0; i < length; ++i) out[i] = sdd1_dma_get_byte(s, ch);
      emit32(stop_position(s, ch));
    }
    emit(out.data(), out.size());
  }
  sdd1_destroy(s);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> rom(1u << 20);
  const uint8_t kHeaders[] = {0x00, 0x50, 0xA0, 0xF0, 0x10, 0x60, 0xB0, 0xC0};
  for (int k = 0; k < 8; ++k) {
    std::vector<uint8_t> block = compress(tiles(uint32_t(k)), kHeaders[k]);
    if (block.size() > 0x20000) return 1;
    std::copy(block.begin(), block.end(), rom.begin() + k * 0x20000);
  }
  if (argc > 1 && std::string(argv[1]) == "--digest") return digest(rom);
  Sdd1* s = sdd1_create(rom.data(), uint32_t(rom.size()));
  sdd1_reset(s);
  sdd1_write(s, 0x4800, 0x01);
  const int frames = argc > 1 ? std::atoi(argv[1]) : 1200;
  uint32_t sum = 0;
  timespec c0, c1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) {
    sdd1_write(s, 0x4801, 0x01);
    sdd1_dma_init(s, 0, 0xC00000 + uint32_t(f & 7) * 0x20000, 0);
    // As the DMA unit takes them: the transfer's bytes in one piece.
    const uint8_t* bytes = nullptr;
    uint32_t n = sdd1_dma_take(s, 0, 65536, &bytes);
    for (uint32_t i = 0; i < n; ++i) sum += bytes[i];
    while (sdd1_dma_active(s, 0)) sum += sdd1_dma_get_byte(s, 0);
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  double cpu = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) * 1e-9;
  double emulated = frames / 60.0988;
  std::printf("S-DD1 real-time factor: %.1fx (%d blocks of 64 KiB in %.3f s wall, %.1fx by CPU time; sum %u)\n",
              emulated / wall, frames, wall, emulated / cpu, sum & 0xFF);
  // DMA moves a byte every 8 master cycles at most: 1364 x 262 / 8 bytes in
  // a frame, less than the 64 KiB asked of the decoder here.
  const double bus_bytes_per_frame = 1364.0 * 262 / 8;
  std::printf("S-DD1 against what DMA can carry (%.0f bytes a frame): %.1fx by CPU time\n", bus_bytes_per_frame,
              emulated / cpu * 65536 / bus_bytes_per_frame);
  sdd1_destroy(s);
  return 0;
}

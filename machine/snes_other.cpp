// ROM loading: header scoring, cartridge type, mirroring and save-RAM size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/cart.h"
#include "machine/snes.h"
#include "machine/snes_neighbours.h"

namespace {

// The header's save-RAM size is taken as it says up to this cap (a header
// may ask for up to 2 GiB): no board addresses more than 1 MiB through its
// windows (LoROM 14 banks of 32 KiB, HiROM 64 banks of 8 KiB), so a larger
// request is a corrupt header and gets the cap with a message.
constexpr uint32_t kMaxSramBytes = 1u << 20;

struct Image {
  const uint8_t* data;
  size_t size;
  // An index past the end reads as 0, so a header that is cut off parses as zeros. The index is 64
  // bits wide, which keeps it comparable with any image size.
  uint8_t at(uint64_t i) const { return i < size ? data[i] : 0; }
};

char printable(uint8_t c) { return (c >= 32 && c <= 126) ? char(c) : '.'; }

// 1024 << n with the shift kept in range; sizes of 4 GiB and up become 0.
uint32_t kib_shift(uint8_t n) { return uint32_t(uint64_t(1024) << (n & 31)); }

// Rates how much the bytes at p look like a real header. The number matters only in cart_layout,
// which compares the candidates with each other. A header that passes every test and starts with
// opcode 0x78 scores 10 + 8 + 7 + 8 + 8 + 6 = 47.
int16_t score_header(const Image& img, uint32_t p, const RomHeader& h) {
  int score;
  bool known_mode = h.map_mode <= 3 || h.map_mode == 5;
  bool fast_or_slow = h.map_speed == 2 || h.map_speed == 3;
  if (known_mode)
    score = fast_or_slow ? 10 : 1;
  else
    score = fast_or_slow ? 3 : -6;
  // Given to each header scored here, so it does not change their order; it only lifts them
  // against the fixed 0 and -50 used in cart_layout.
  score += 8;
  if (h.chips_hi >= 6 && h.chips_hi <= 13) score -= 7;
  // The mask has bits 0 to 6, 9 and 10 set. A low nibble of 5 passes, while 7 shifts a clear bit
  // down and costs 7 points.
  if (!((0x067Fu >> h.chips_lo) & 1)) score -= 7;
  if (h.region <= 20) score += 7;
  // Tests only that the two stored words complement each other, such as 0x1234 and 0xEDCB; the
  // image itself is not summed. An area of zeros fails.
  score += (uint32_t(h.checksum) + h.checksum_complement == 0xFFFF) ? 8 : -6;
  // The reset vector, low byte first. Its top bit must be set, since the ROM appears in the upper
  // half of bank 0, and a vector below $8000 costs 20.
  uint16_t vector = uint16_t(img.at(p + 0x3C) | img.at(p + 0x3D) << 8);
  score += (vector & 0x8000) ? 8 : -20;
  // Finds the reset handler's first byte in the file. p - 0x7FC0 is the start of the 32 KiB block
  // that holds the header, copier header included: p = 0x81C0 with vector 0x8000 gives offset
  // 0x200. Needs p of at least 0x7FC0, or the subtraction wraps.
  uint64_t op_at = uint64_t(p - 0x7FC0) + (vector & 0x7FFF);
  if (op_at >= img.size) {
    score -= 20;
  } else {
    // SEI and CLC are usual first instructions, and JMP, JML or STZ are plausible ones. BRK, 0xFF
    // and STP suggest filler or data rather than code.
    switch (img.data[op_at]) {
      case 0x78: case 0x18: score += 6; break;
      case 0x4C: case 0x5C: case 0x9C: score += 3; break;
      case 0x00: case 0xFF: case 0xDB: score -= 6; break;
      default: break;
    }
  }
  return int16_t(score);
}

bool title_is(const RomHeader& h, const char* text, size_t n) { return std::strncmp(h.title, text, n) == 0; }

}  // namespace

// Rewrites the whole of *out, so nothing from an earlier header survives. A null image is treated
// as having size 0, which makes each byte read as 0.
void readHeader(const uint8_t* image, size_t size, uint32_t p, RomHeader* out) {
  if (!out) return;
  *out = RomHeader{};
  Image img{image, image ? size : 0};
  RomHeader& h = *out;
  uint8_t maker = img.at(p + 0x1A);
  // Kind 3 has an extended header in the 16 bytes before p. Kind 2, marked by a zero in the last
  // title byte, uses only the byte just before p.
  h.kind = maker == 0x33 ? 3 : (img.at(p + 0x14) == 0 ? 2 : 1);
  for (int i = 0; i < 21; ++i) h.title[i] = printable(img.at(p + i));
  h.title[21] = 0;
  h.map_speed = img.at(p + 0x15) >> 4;
  h.map_mode = img.at(p + 0x15) & 0xF;
  h.chips_hi = img.at(p + 0x16) >> 4;
  h.chips_lo = img.at(p + 0x16) & 0xF;
  h.rom_bytes = kib_shift(img.at(p + 0x17));
  // A header byte of 0 gives 1024 here, not 0, which is why sram_wanted treats 1024 and less as no
  // request for several cartridge types.
  h.ram_bytes = kib_shift(img.at(p + 0x18));
  h.region = img.at(p + 0x19);
  h.maker = maker;
  h.version = img.at(p + 0x1B);
  h.checksum_complement = uint16_t(img.at(p + 0x1C) | img.at(p + 0x1D) << 8);
  h.checksum = uint16_t(img.at(p + 0x1E) | img.at(p + 0x1F) << 8);
  // The test on p keeps the unsigned p - 16 from wrapping round to a huge offset.
  if (h.kind == 3 && p >= 16) {
    h.maker_code[0] = printable(img.at(p - 16));
    h.maker_code[1] = printable(img.at(p - 15));
    for (int i = 0; i < 4; ++i) h.game_code[i] = printable(img.at(p - 14 + i));
    h.flash_bytes = kib_shift(img.at(p - 4));
    h.ext_ram_bytes = kib_shift(img.at(p - 3));
    h.special_version = img.at(p - 2);
  }
  if ((h.kind == 2 || h.kind == 3) && p >= 1) h.chip_subtype = img.at(p - 1);
  h.pal = (h.region >= 2 && h.region <= 12) || h.region == 17;
  // The position alone decides the mapping: 0x7FC0 and 0x81C0 are LoROM, the two higher positions
  // HiROM. map_mode affects only the score.
  h.cart_type = p < 0x9000 ? kCartLoRom : kCartHiRom;
  h.score = score_header(img, p, h);
}

namespace {

// The save RAM the header asks for, before the cap.
uint32_t sram_wanted(const CartLayout& layout, uint32_t synthetic) {
  const RomHeader& h = layout.header;
  switch (layout.type) {
    case kCartNone:
      return 0;
    case kCartSuperFx:
      // An extended RAM size counts only above 1 KiB and up to 256 KiB. Otherwise the plain size
      // is used, and 1024 or less becomes 64 KiB.
      if (h.kind == 3 && h.ext_ram_bytes >= 1025 && h.ext_ram_bytes <= 262144) return h.ext_ram_bytes;
      return h.ram_bytes <= 1024 ? 65536 : h.ram_bytes;
    case kCartCx4:
      return synthetic;
    case kCartDspLoRom:
    case kCartDspHiRom:
    case kCartSa1:
    case kCartSdd1:
      return h.ram_bytes <= 1024 ? synthetic : h.ram_bytes;
    default:
      // With chips_lo 0 the header's RAM byte is ignored. ram_bytes is 0 only when the shift
      // overflowed 32 bits, so a RAM byte of 0 with other chips still gives 1024 bytes.
      return (h.chips_lo == 0 || h.ram_bytes == 0) ? synthetic : h.ram_bytes;
  }
}

}  // namespace

CartLayout cart_layout(const uint8_t* image, size_t size) {
  CartLayout layout{};
  // LoROM and HiROM positions, each followed by the same position moved up by a 512-byte copier
  // header. The odd indexes are therefore the copier ones, which the copier_header test relies on.
  static const uint32_t kPositions[4] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};
  static const size_t kMinSize[4] = {0, 0x8200, 0x10000, 0x10200};
  RomHeader headers[4];
  int scores[4];
  for (int i = 0; i < 4; ++i) {
    if (image && size >= kMinSize[i]) {
      readHeader(image, size, kPositions[i], &headers[i]);
      scores[i] = headers[i].score;
    } else {
      headers[i] = RomHeader{};
      scores[i] = -50;
    }
  }
  // With this floor, and ties going to the earlier index, plain LoROM wins when no candidate
  // scores above 0: -30, -50, -12 and -50 select index 0.
  if (scores[0] < 0) scores[0] = 0;
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (scores[i] > scores[best]) best = i;
  const RomHeader& h = layout.header = headers[best];
  layout.copier_header = best == 1 || best == 3;

  uint8_t type = h.cart_type;
  // The title matches work whatever the chip fields say, and S-DD1 is tested first so that the
  // later chip tests cannot override it.
  bool sdd1 = (h.chips_hi == 4 && (h.chips_lo == 3 || h.chips_lo == 5) && h.maker == 0x33) ||
              title_is(h, "STAR OCEAN", 10) || title_is(h, "STREET FIGHTER ALPHA2", 21) ||
              title_is(h, "STREET FIGHTER ZERO2", 20);
  if (sdd1) {
    type = kCartSdd1;
  } else if (h.chips_hi == 1) {
    type = kCartSuperFx;
  } else if (h.chips_hi == 3) {
    type = kCartSa1;
  } else if (h.chips_hi == 0xF) {
    if (h.chip_subtype == 0x10)
      type = kCartCx4;
    else
      layout.unmodelled_custom = true;
  } else if (h.chips_hi == 0 && (h.chips_lo == 3 || h.chips_lo == 5)) {
    // Rebuilds the map byte from its nibbles. A DSP board passes only as 0x20 with chips_lo 3, or
    // as 0x31 with 5 and the full 21-character title, padding included. Others become kCartNone,
    // which snes_loadRom refuses.
    uint8_t map = uint8_t(h.map_speed << 4 | h.map_mode);
    if (map == 0x20 && h.chips_lo == 3)
      type = kCartDspLoRom;
    else if (map == 0x31 && h.chips_lo == 5 && std::strcmp(h.title, "SUPER MARIO KART     ") == 0)
      type = kCartDspHiRom;
    else
      type = kCartNone;
  }
  layout.type = type;
  return layout;
}

// Applies the same cap as snes_loadRom but prints nothing, so both have to keep using sram_wanted
// and kMaxSramBytes to agree on the size.
uint32_t cart_sram_bytes(const CartLayout& layout, uint32_t synthetic) {
  const uint32_t wanted = sram_wanted(layout, synthetic);
  return wanted > kMaxSramBytes ? kMaxSramBytes : wanted;
}

bool snes_loadRom(Snes* snes, const uint8_t* image, size_t size) {
  if (!snes || !snes->cart || (!image && size)) return false;
  if (size < kCartMinFileBytes) {
    std::printf("Failed to load rom: rom to small (%d bytes)\n", int(size));
    return false;
  }
  if (size > kCartMaxFileBytes) {
    std::printf("Failed to load rom: rom too large (%zu bytes; no cartridge maps more than %u)\n", size,
                kCartMaxRomBytes);
    return false;
  }
  const CartLayout layout = cart_layout(image, size);
  const RomHeader& h = layout.header;
  const uint8_t* data = image;
  size_t data_size = size;
  if (layout.copier_header) {
    data += kCartCopierHeaderBytes;
    data_size -= kCartCopierHeaderBytes;
  }
  // Checked again without the copier header, because this is the size that the ROM limit applies
  // to.
  if (data_size > kCartMaxRomBytes) {
    std::printf("Failed to load rom: rom too large (%zu bytes; no cartridge maps more than %u)\n", data_size,
                kCartMaxRomBytes);
    return false;
  }
  const uint8_t type = layout.type;
  if (layout.unmodelled_custom)
    std::printf("Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) — its register window is "
                "unbacked; expect off-rails reads.\n",
                h.chip_subtype);
  if (type == kCartNone) {
    std::printf("Failed to load rom: unsupported NEC DSP board (map=%x, cartridge type=%02x)\n",
                unsigned(h.map_speed << 4 | h.map_mode), h.chips_lo);
    return false;
  }
  std::printf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", h.title, h.chips_hi,
              h.chips_lo, h.maker, type);

  // Pad to a power of two by repeating the image's tail.
  uint32_t rom_size = 32768;
  while (rom_size < data_size) rom_size <<= 1;
  std::vector<uint8_t> rom(rom_size);
  std::memcpy(rom.data(), data, data_size);
  uint32_t filled = uint32_t(data_size);
  // Each pass repeats the last chunk, sized by the lowest set bit, until the total is a power of
  // two. A 2.5 MiB image in a 4 MiB buffer copies 0.5 MiB to reach 3, then 1 MiB to reach 4. The
  // sum carries into higher bits, so it cannot overshoot rom_size.
  while (filled < rom_size) {
    uint32_t chunk = filled & (0u - filled);  // lowest set bit
    std::memcpy(rom.data() + filled, rom.data() + filled - chunk, chunk);
    filled += chunk;
  }

  // Fetched without the cap so that the message can show what was asked for.
  uint32_t sram_size = sram_wanted(layout, g_snes_neighbours.synthetic_sram_size());
  if (sram_size > kMaxSramBytes) {
    std::printf("[snes_load] header asks for %u bytes of save RAM; using %u\n", sram_size, kMaxSramBytes);
    sram_size = kMaxSramBytes;
  }
  static const char* const kChipNames[] = {"", "", "", "SuperFX", "Cx4", "DSP-1", "DSP-1", "SA-1", "S-DD1"};
  if (!cart_load(snes->cart, type, rom.data(), rom_size, sram_size)) {
    // Names are indexed by cartridge type, so their order must follow the type constants. A type
    // with an empty name has its failure reported as lack of memory.
    if (type < 9 && *kChipNames[type])
      std::printf("Failed to load rom: the %s coprocessor of this cartridge is not available\n", kChipNames[type]);
    else
      std::printf("Failed to load rom: out of memory\n");
    return false;
  }
  // The size before padding and without the copier header, recorded only once the load has
  // succeeded.
  snes->cart->rom_file_size = uint32_t(data_size);
  return true;
}

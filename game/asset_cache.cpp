// The asset cache: tilesets and sprite tiles decoded once and kept in memory
// and under Extract/, and the room-transition drain.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "execution/common_cpu_infra.h"
#include "execution/interp_bridge.h"
#include "game/asset_cache.h"
#include "game/zeph_data.h"
#include "common/crc32.h"
#include "common/util.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "runtime/beam_frame_driver.h"

namespace {

// A power of two, so that probes wrap with a mask. It also caps the candidate list, which means
// all candidates fit in the table.
constexpr int kTableSlots = 1024;
// The largest length that the 16-bit word handed back to the game can hold.
constexpr uint32_t kMaxTilesetBytes = 65535;

// The table owns data, which comes from malloc and is freed on replacement or reset.
struct Tileset {
  uint32_t key;  // 24-bit SNES address; 0 empty
  uint8_t* data;
  uint32_t length;
};
Tileset s_tilesets[kTableSlots];
uint8_t* s_sprites32 = nullptr;   // 6,266 entries of 32 bytes
uint8_t* s_sprites128 = nullptr;  // 4,854 entries of 128 bytes
bool s_cache_ready = false;
// Set while decompress runs the game's routine, so that the lookup in
// ZephAssetCacheTryDecompress8C988D declines and the real routine does the work.
bool s_extracting_now = false;
// Limits the drain to once per transition; cleared when ZephRoomTransitionDrainIfReady sees its
// re-arming state.
bool s_drained_this_transition = false;
ZephAssetCacheCounts s_counts;

// Folds the bank byte into the low half before multiplying, then uses bits 16 to 25 of the product
// as the slot.
uint32_t slot_hash(uint32_t h) { return ((h ^ (h >> 16)) * 0x9E3779B1u) >> 16 & (kTableSlots - 1); }

// Takes ownership of data in every case. An equal key is replaced and its old buffer freed; if the
// table is full, the new buffer is freed.
void insert(uint32_t key, uint8_t* data, uint32_t length) {
  uint32_t i = slot_hash(key);
  for (int probe = 0; probe < kTableSlots; ++probe, i = (i + 1) & (kTableSlots - 1)) {
    Tileset& t = s_tilesets[i];
    if (t.key != key && t.key != 0) continue;
    // Storing the same buffer again must not free it.
    if (t.data && t.data != data) std::free(t.data);
    t = {key, data, length};
    return;
  }
  std::free(data);
}

// An empty slot ends the search, which is sound because entries are only removed all at once by
// ZephAssetCacheReset.
const Tileset* find(uint32_t key) {
  uint32_t i = slot_hash(key);
  for (int probe = 0; probe < kTableSlots; ++probe, i = (i + 1) & (kTableSlots - 1)) {
    if (s_tilesets[i].key == 0) return nullptr;
    if (s_tilesets[i].key == key) return &s_tilesets[i];
  }
  return nullptr;
}

bool rom_range(uint32_t offset, uint32_t count) {
  uint32_t size = 0;
  // 0xFFFFFFFF is the "no such address" result of ZephSnesToRomOffset. The sum is made in 64 bits
  // so that a large offset cannot wrap and pass.
  return ZephRomImage(&size) && offset != 0xFFFFFFFFu && uint64_t(offset) + count <= size;
}
uint8_t rom8(uint32_t offset) {
  uint8_t v = 0;
  ZephRomRead8(offset, &v);
  return v;
}
uint16_t rom16(uint32_t offset) {
  uint16_t v = 0;
  ZephRomRead16(offset, &v);
  return v;
}
// A tileset starts with a type byte and a 16-bit size, so three bytes must be readable before the
// type is looked at.
bool tileset_type(uint32_t offset) {
  if (!rom_range(offset, 3)) return false;
  const uint8_t type = rom8(offset);
  return type == 0 || type == 3 || type == 4;
}

// Drops duplicates by a linear search, which is enough for a list of at most 1024.
void add_candidate(std::vector<uint32_t>* list, uint32_t address) {
  address &= 0xFFFFFF;
  if (list->size() >= kTableSlots) return;
  for (uint32_t a : *list)
    if (a == address) return;
  list->push_back(address);
}

// Gathers tileset addresses from three fixed places, then from the data of 127 rooms. A short
// image ends the search early with what was found so far.
std::vector<uint32_t> collect_candidates() {
  std::vector<uint32_t> list;
  uint32_t size = 0;
  ZephRomImage(&size);
  if (size <= 0x60102) return list;
  // The second number is the ROM offset of the header's last byte: 0xC60100 maps to 0x60100, and
  // its three bytes end at 0x60102. The seeds ascend, so the first one out of reach ends the list.
  static const struct {
    uint32_t address, needs;
  } kSeeds[] = {{0xC60100, 0x60102}, {0xC6174D, 0x6174F}, {0xC619ED, 0x619EF}};
  for (const auto& seed : kSeeds) {
    if (size <= seed.needs) return list;
    if (tileset_type(seed.address - 0xC00000)) add_candidate(&list, seed.address);
  }
  if (size <= 0x1FFDEA) return list;
  for (uint32_t room = 0; room < 127; ++room) {
    // Entries are four bytes apart, so room 2 is at 0x1FFDEF. Only the first three bytes form the
    // pointer; the fourth is ignored.
    const uint32_t entry = 0x1FFDE7 + 4 * room;
    if (!rom_range(entry, 4)) break;
    const uint32_t p = rom8(entry) | uint32_t(rom8(entry + 1)) << 8 | uint32_t(rom8(entry + 2)) << 16;
    if (p < 0x800000 || p > 0xBFFFFF) continue;
    const uint32_t o = ZephSnesToRomOffset(p);
    // A room's data must have at least 32 bytes left in the image; the walk below still checks
    // each read.
    if (o == 0xFFFFFFFFu || uint64_t(o) + 32 > size) continue;
    // Every read is checked; a failed one ends this entry (the tilesets
    // found before it still count).
    uint32_t found[3];
    int count = 0;
    [&] {
      uint32_t v;
      auto b8 = [&](uint32_t d, uint32_t* out) {
        if (!rom_range(o + d, 1)) return false;
        *out = rom8(o + d);
        return true;
      };
      auto b16 = [&](uint32_t d, uint32_t* out) {
        if (!rom_range(o + d, 2)) return false;
        *out = rom16(o + d);
        return true;
      };
      uint32_t a, b;
      // The words at 13 and 15 + a are lengths of variable blocks. With a = 4 and b = 6 the second
      // word is at 19 and its block ends at 27, which is a + b + 17.
      if (!b16(13, &a) || !b16(15 + a, &b)) return;
      uint32_t d = a + b + 17;
      if (!b8(d, &v)) return;
      // Skips the count byte and v items of two bytes; the next list has items of three. With v =
      // 3 this moves 7 bytes on.
      d += 2 * v + 1;
      if (!b8(d, &v)) return;
      d += 3 * v + 1;
      // The first tileset begins right after the word at d. It is noted before that word is read,
      // so it counts even if the walk stops here.
      found[count++] = p + d + 2;
      if (!b16(d, &v)) return;
      d += v + 3;
      if (!b16(d, &v)) return;
      d += v + 2;
      if (!b8(d, &v)) return;
      d += 2 * v + 1;
      found[count++] = p + d + 2;
      if (!b16(d, &v)) return;
      const uint32_t e = d + v + 2;
      if (!b16(e, &v)) return;
      // The third tileset lies beyond the word at e, the v bytes it measures and two more bytes.
      found[count++] = p + e + 4 + v;
    }();
    // The walk trusts lengths found in the data, so each address still has to map into the ROM and
    // show a known type.
    for (int i = 0; i < count; ++i)
      if (tileset_type(ZephSnesToRomOffset(found[i] & 0xFFFFFF))) add_candidate(&list, found[i]);
  }
  return list;
}

bool file_size(const char* path, uint64_t* size) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Runs the game's decompression routine for the tileset at `address` and
// returns its output (empty when it made none), leaving the machine as it was.
std::vector<uint8_t> decompress(uint32_t address, uint16_t header_size) {
  // The routine works in the direct page and writes its output to bank 0x7F, so both are saved
  // along with the CPU state.
  const CpuState saved_cpu = g_cpu;
  std::vector<uint8_t> saved_dp(g_ram, g_ram + 0x100);
  std::vector<uint8_t> saved_bank(g_ram + 0x10000, g_ram + 0x20000);
  s_extracting_now = true;
  // The routine runs outside the normal frame flow, so the watchdog is held off until it is done.
  WatchdogSetEnabled(0);

  CpuState* c = &g_cpu;
  // Native mode with 16-bit registers and interrupts masked. The packed status byte is rebuilt to
  // agree with the separate flags.
  c->flag_e = 0;
  c->flag_m = c->flag_x = 0;
  c->flag_i = 1;
  c->p = static_cast<uint8_t>((c->flag_n & 1) << 7 | (c->flag_v & 1) << 6 | (c->flag_d & 1) << 3 | 0x04 |
                              (c->flag_z & 1) << 1 | (c->flag_c & 1));
  c->a = c->x = c->y = 0;
  c->d = 0;
  c->s = 0x1FF0;
  c->db = c->pb = 0x8C;
  c->frame_kind = 0;
  // The routine's inputs: the 24-bit source at 0x36 and the destination 0x7F0000 at 0x3A. Clearing
  // 0x34 first means that a nonzero value afterwards came from the run.
  ZephWramWrite16(0x34, 0);
  ZephWramWrite16(0x36, static_cast<uint16_t>(address));
  ZephWramWrite8(0x38, static_cast<uint8_t>(address >> 16));
  ZephWramWrite16(0x3A, 0);
  ZephWramWrite8(0x3C, 0x7F);
  // Pushes a three-byte return address, bank first and low byte last, in the layout that a long
  // call leaves on the stack.
  for (uint8_t byte : {uint8_t(0x8C), uint8_t(0x80), uint8_t(0x00)}) {
    cpu_write8(c, 0x00, c->s, byte);
    c->s = static_cast<uint16_t>(c->s - 1);
  }
  interp_bridge_run(c, 0x8C988D);
  uint32_t length = ZephWram16(0x34);
  // Without a reported length the header's size is used. If that is 0 too, the result is empty and
  // the caller skips the tileset.
  if (length == 0) length = header_size;
  // Must be copied out before bank 0x7F is restored below. A 16-bit length cannot reach past the
  // bank.
  std::vector<uint8_t> out(g_ram + 0x10000, g_ram + 0x10000 + length);

  WatchdogSetEnabled(1);
  s_extracting_now = false;
  g_cpu = saved_cpu;
  std::memcpy(g_ram, saved_dp.data(), saved_dp.size());
  std::memcpy(g_ram + 0x10000, saved_bank.data(), saved_bank.size());
  return out;
}

// Prefers a stored file for each candidate and falls back to running the decompressor, saving the
// result for the next start.
void load_tilesets() {
  uint32_t loaded = 0, extracted = 0;
  for (uint32_t h : collect_candidates()) {
    const uint32_t o = ZephSnesToRomOffset(h);
    const uint16_t s = rom_range(o, 3) ? rom16(o + 1) : 0;
    char path[64];
    std::snprintf(path, sizeof path, "Extract/TILESETS/%06X.bin", h);
    uint64_t size = 0;
    // A file must match the header's size; a header size of 0 gives nothing to compare with, so
    // then any length from 1 to 65535 is taken.
    if (file_size(path, &size) && size != 0 && size <= kMaxTilesetBytes && (s == 0 || size == s)) {
      uint8_t* data = static_cast<uint8_t*>(std::malloc(size));
      if (data && ZephReadWholeFile(path, data, size)) {
        insert(h, data, static_cast<uint32_t>(size));
        ++loaded;
        continue;
      }
      std::free(data);
    }
    if (!tileset_type(o)) continue;
    std::vector<uint8_t> out = decompress(h, s);
    if (out.empty()) continue;
    uint8_t* data = static_cast<uint8_t*>(std::malloc(out.size()));
    if (!data) continue;
    std::memcpy(data, out.data(), out.size());
    // The result is not needed: if the write fails, the table still gets the data and the tileset
    // is extracted again next time.
    ZephWriteFileAtomic(path, data, out.size());
    insert(h, data, static_cast<uint32_t>(out.size()));
    ++extracted;
  }
  s_counts.tilesets_loaded = loaded;
  s_counts.tilesets_extracted = extracted;
  std::fprintf(stderr, "[AssetCache] TILESETS: %u loaded from Extract/TILESETS/, %u newly extracted\n", loaded,
               extracted);
}

// One group of 16 bytes: a mask byte, then for mask bits 0-7 a zero word
// (bit set) or the next two bytes as they are. Returns the next source
// offset; bytes past the image's end read as 0.
uint32_t decode_group(uint32_t src, uint8_t* out) {
  // A mask of 0xFF uses up this byte alone, while 0x01 uses it and 14 more, giving one zero word
  // and seven copied ones.
  const uint8_t mask = rom8(src++);
  for (int bit = 0; bit < 8; ++bit) {
    if (mask >> bit & 1) {
      out[2 * bit] = out[2 * bit + 1] = 0;
      continue;
    }
    out[2 * bit] = rom8(src++);
    out[2 * bit + 1] = rom8(src++);
  }
  return src;
}

// Each table entry is a 16-bit address and a bank byte whose top bit marks packed data. With base
// 0xD1 a bank byte of 0x81 means packed data in bank 0xD2. When the entry or its source is out of
// range, out is left as it was.
void decode_sprite(uint32_t table, uint32_t index, uint8_t bank_base, uint32_t bytes, uint8_t* out) {
  const uint32_t entry = table + 3 * index;
  if (!rom_range(entry, 3)) return;
  const uint8_t bank_byte = rom8(entry + 2);
  const uint32_t address = uint32_t(uint8_t((bank_byte & 0x7F) + bank_base)) << 16 | rom8(entry) |
                           uint32_t(rom8(entry + 1)) << 8;
  uint32_t src = ZephSnesToRomOffset(address);
  if (src == 0xFFFFFFFFu) return;
  if (!(bank_byte & 0x80)) {
    if (rom_range(src, bytes)) std::memcpy(out, ZephRomImage(nullptr) + src, bytes);
    return;
  }
  // A sprite of 32 bytes has two groups, one of 128 has eight. Groups are packed back to back, so
  // each starts where the last one ended.
  for (uint32_t group = 0; group < bytes / 16; ++group) {
    if (!rom_range(src, 1)) return;
    src = decode_group(src, out + 16 * group);
  }
}

void load_sprites() {
  s_sprites32 = static_cast<uint8_t*>(std::calloc(kZephSprite32Entries, 32));
  s_sprites128 = static_cast<uint8_t*>(std::calloc(kZephSprite128Entries, 128));
  // Both buffers or neither: half a cache is never left behind.
  if (!s_sprites32 || !s_sprites128) {
    std::free(s_sprites32);
    std::free(s_sprites128);
    s_sprites32 = s_sprites128 = nullptr;
    return;
  }
  static const struct {
    const char* prefix;
    // Points at the global, not at the buffer, because this table is static and the buffers are
    // allocated anew on each load.
    uint8_t** data;
    uint32_t entries, bytes, table;
    uint8_t bank_base;
  } kTables[] = {
      {"spr16", &s_sprites32, kZephSprite32Entries, 32, 0x180000, 0xD1},
      {"spr32", &s_sprites128, kZephSprite128Entries, 128, 0x2C0000, 0xD9},
  };
  uint32_t loaded = 0, extracted = 0;
  for (const auto& t : kTables) {
    for (uint32_t first = 0; first < t.entries; first += 256) {
      // The last chunk is shorter: 6,266 entries make 24 full chunks and one of 122, stored as
      // spr16_1800.bin.
      const uint32_t count = std::min<uint32_t>(256, t.entries - first);
      uint8_t* chunk = *t.data + size_t(first) * t.bytes;
      const size_t length = size_t(count) * t.bytes;
      char path[64];
      std::snprintf(path, sizeof path, "Extract/SPRITES/%s_%04X.bin", t.prefix, first);
      if (ZephReadWholeFile(path, chunk, length)) {
        ++loaded;
        continue;
      }
      // decode_sprite leaves an entry untouched when it cannot read it, so the zeros decide what
      // such a sprite contains.
      std::memset(chunk, 0, length);
      for (uint32_t i = 0; i < count; ++i)
        decode_sprite(t.table, first + i, t.bank_base, t.bytes, chunk + size_t(i) * t.bytes);
      ZephWriteFileAtomic(path, chunk, length);
      ++extracted;
    }
  }
  s_counts.sprite_chunks_loaded = loaded;
  s_counts.sprite_chunks_extracted = extracted;
  std::fprintf(stderr, "[AssetCache] SPRITES: %u chunks loaded from Extract/SPRITES/, %u chunks newly extracted\n",
               loaded, extracted);
}

}  // namespace

// Banks 0xC0 and up, and 0x40 to 0x6F, map whole; banks 0x80 to 0xBF and 0x00 to 0x3F only in
// their upper half. 0x8C988D becomes 0x0C988D. The result is not checked against the image size,
// which is what rom_range is for.
uint32_t ZephSnesToRomOffset(uint32_t address) {
  const uint32_t b = address >> 16 & 0xFF, a = address & 0xFFFF;
  if (b >= 0xC0) return (b - 0xC0) << 16 | a;
  if (b >= 0x80 && b <= 0xBF && a >= 0x8000) return (b - 0x80) << 16 | a;
  if (b <= 0x3F && a >= 0x8000) return b << 16 | a;
  if (b >= 0x40 && b <= 0x6F) return (b - 0x40) << 16 | a;
  return 0xFFFFFFFFu;
}

// The buffer is written only when exactly length bytes were read, so a failed call leaves the
// caller's bytes alone.
bool ZephReadWholeFile(const char* path, uint8_t* buffer, size_t length) {
  size_t got = 0;
  uint8_t* data = ReadWholeFile(path, &got, length);
  if (!data) return false;
  const bool whole = got == length;
  if (whole) std::memcpy(buffer, data, length);
  std::free(data);
  return whole;
}

bool ZephWriteFileAtomic(const char* path, const void* data, size_t length) {
  return WriteFileAtomic(path, data, length);
}

// Ties a directory to one ROM through a stamp holding its checksum. With a matching stamp the
// files are kept; otherwise the .bin files are deleted and a new stamp is written.
void ZephEnsureChecksumDir(const char* directory, uint32_t crc) {
  mkdir("Extract", 0755);
  mkdir(directory, 0755);
  char text[16];
  std::snprintf(text, sizeof text, "%08x", crc);
  const std::string stamp = std::string(directory) + "/rom_crc32.txt";
  if (FILE* f = std::fopen(stamp.c_str(), "rb")) {
    char line[32] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (read) {
      // Cuts the line at the first blank or line end, so the newline in the stamp does not spoil
      // the comparison.
      line[std::strcspn(line, "\r\n \t")] = 0;
      if (std::strcmp(line, text) == 0) return;
    }
  }
  // Another ROM's files, or files nobody stamped: none of them is ours.
  if (DIR* dir = opendir(directory)) {
    while (dirent* e = readdir(dir)) {
      const size_t n = std::strlen(e->d_name);
      if (n > 4 && std::strcmp(e->d_name + n - 4, ".bin") == 0)
        std::remove((std::string(directory) + "/" + e->d_name).c_str());
    }
    closedir(dir);
  }
  std::strcat(text, "\n");
  // Stamped after the deletion: if that is interrupted, the old stamp still fails to match and the
  // next start cleans up again.
  WriteFileAtomic(stamp.c_str(), text, std::strlen(text));
}

// The directories must be checked before loading, or files from another ROM could be read. The
// ready flag is set last, so neither lookup answers from a half-filled cache.
void ZephAssetCacheInit() {
  uint32_t size = 0;
  if (!g_snes || !g_snes->cart || !ZephRomImage(&size) || size == 0) return;
  const uint32_t crc = crc32_compute(g_snes->cart->rom, g_snes->cart->rom_file_size ? g_snes->cart->rom_file_size : size);
  ZephEnsureChecksumDir("Extract/TILESETS", crc);
  ZephEnsureChecksumDir("Extract/SPRITES", crc);
  load_tilesets();
  load_sprites();
  interp_bridge_add_pre_opcode_hook(0x80A4FB, HookSprite16x16PreOpcode);
  s_cache_ready = true;
}

// Returns 1 once the cached output and its length are in work RAM. Returns 0, having written
// nothing, when the cache cannot serve the request.
int ZephAssetCacheTryDecompress8C988D(CpuState* cpu) {
  if (s_extracting_now || !s_cache_ready || !cpu) return 0;
  const uint16_t d = cpu->d;
  const uint16_t source = cpu_read16(cpu, 0x00, static_cast<uint16_t>(d + 0x36));
  uint32_t bank = cpu_read8(cpu, 0x00, static_cast<uint16_t>(d + 0x38));
  // Brings mirrored banks to the form used by the keys: 0x0C becomes 0x8C and 0x46 becomes 0xC6.
  // Without this a mirrored source would miss.
  if ((bank < 0x40 && source >= 0x8000) || (bank >= 0x40 && bank <= 0x6F)) bank |= 0x80;
  const Tileset* t = find(bank << 16 | source);
  if (!t || !t->data || !t->length) return 0;
  const uint16_t dest = cpu_read16(cpu, 0x00, static_cast<uint16_t>(d + 0x3A));
  const uint8_t dest_bank = cpu_read8(cpu, 0x00, static_cast<uint16_t>(d + 0x3C));
  uint32_t offset;
  if (dest_bank == 0x7E)
    offset = dest;
  else if (dest_bank == 0x7F)
    offset = 0x10000u + dest;
  else if (!(dest_bank & 0x40) && dest < 0x2000)
    offset = dest;
  else
    return 0;
  if (uint64_t(offset) + t->length > kWramSize) return 0;
  std::memcpy(g_ram + offset, t->data, t->length);
  // The same word in which decompress finds the routine's length, so a served request reports its
  // size in the same place.
  cpu_write16(cpu, 0x00, static_cast<uint16_t>(d + 0x34), static_cast<uint16_t>(t->length));
  return 1;
}

// Copies one decoded 32-byte sprite into the buffer at 0x6C91, advances the write offset and moves
// execution to 0x80A7F9. On an early return nothing is changed and there is no redirect.
void HookSprite16x16PreOpcode(CpuState*, uint32_t) {
  if (!s_cache_ready || !s_sprites32) return;
  const uint16_t index = ZephWram16(0x00DD), offset = ZephWram16(0x00CF);
  // The buffer takes 1600 bytes, or 50 sprites; the last offset that passes is 1568.
  if (index >= kZephSprite32Entries || uint32_t(offset) + 32 > 1600) return;
  std::memcpy(g_ram + 0x6C91 + offset, s_sprites32 + size_t(index) * 32, 32);
  ZephWramWrite16(0x00CF, static_cast<uint16_t>(offset + 32));
  interp_bridge_pre_opcode_redirect(0x80A7F9);
}

void ZephRoomTransitionDrainIfReady() {
  if (!g_snes || !g_snes->ppu) return;
  const uint8_t a = ZephWram8(0x0106);
  const uint16_t w = ZephWram16(0x0B83);
  // Bit 7 clear with a low nibble above 2 re-arms the drain. A byte of 0x0F does so, while 0x01
  // and 0x02 neither re-arm nor start it.
  if (!(a & 0x80) && (a & 0x0F) > 2) {
    s_drained_this_transition = false;
    return;
  }
  // Starts only when the word has bit 15 and a nonzero low nibble, and the byte has bit 7 set or a
  // low nibble of 0.
  if (!(w & 0x8000) || !(w & 0x000F) || s_drained_this_transition || (!(a & 0x80) && (a & 0x0F) != 0)) return;
  // Set before any frame runs, so a nested call would find the drain already taken.
  s_drained_this_transition = true;
  WatchdogSetEnabled(0);
  int settled_in_row = 0;
  // Stops after two settled frames in a row, or after 16 frames if that never happens.
  for (int frame = 0; frame < 16 && settled_in_row < 2; ++frame) {
    // Both values are put back before each frame, since the frame just run may have changed them,
    // and once more after the loop.
    ZephWramWrite8(0x0106, 0);
    ZephWramWrite16(0x0B83, w);
    snes_beam_frame_driver_run_frame();
    bool settled = true;
    static const uint16_t kPairs[6][2] = {{0x013D, 0x013B}, {0x013E, 0x013C}, {0x128E, 0x1290},
                                          {0x128F, 0x1291}, {0x1172, 0x1170}, {0x1173, 0x1171}};
    // A frame is settled when all six byte pairs agree and the four bytes below are zero. One
    // unsettled frame restarts the count.
    for (const auto& p : kPairs) settled &= ZephWram8(p[0]) == ZephWram8(p[1]);
    for (uint32_t z : {0x15D6u, 0x15D7u, 0x163Cu, 0x163Du}) settled &= ZephWram8(z) == 0;
    settled_in_row = settled ? settled_in_row + 1 : 0;
  }
  ZephWramWrite16(0x0B83, w);
  ZephWramWrite8(0x0106, 0);
  WatchdogSetEnabled(1);
}

// The cache keeps ownership, so the pointer ends with a reset. Mirrored banks are not converted
// here, so the address must be in the form used as key. A miss gives null and a length of 0.
const uint8_t* ZephAssetCacheTileset(uint32_t address, uint32_t* length) {
  const Tileset* t = find(address & 0xFFFFFF);
  if (length) *length = t ? t->length : 0;
  return t ? t->data : nullptr;
}
// Null until the sprites are loaded, or when their memory could not be had.
const uint8_t* ZephAssetCacheSprites32() { return s_sprites32; }
const uint8_t* ZephAssetCacheSprites128() { return s_sprites128; }
ZephAssetCacheCounts ZephAssetCacheLastCounts() { return s_counts; }

// Frees the memory but leaves the files under Extract/. The opcode hook stays registered; with the
// ready flag cleared it returns at once.
void ZephAssetCacheReset() {
  for (Tileset& t : s_tilesets) {
    std::free(t.data);
    t = {};
  }
  std::free(s_sprites32);
  std::free(s_sprites128);
  s_sprites32 = s_sprites128 = nullptr;
  s_cache_ready = s_extracting_now = s_drained_this_transition = false;
  s_counts = {};
}

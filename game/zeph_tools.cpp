// Gameplay and debug tools: give everything, dog forms, warps and their
// monitor, room names, the warp and jukebox lists, key items and songs.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "execution/common_cpu_infra.h"
#include "execution/cpu_state.h"
#include "game/custom_music.h"
#include "game/slide_menu.h"
#include "game/ui_sfx.h"
#include "game/zeph_data.h"
#include "game/zeph_game.h"
#include "game/zeph_host.h"
#include "game/zeph_hooks.h"
#include "game/zeph_tools.h"
#include "host/host_audio.h"
#include "common/util.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_apu.h"
#include "video/ppu.h"

// Applies menu and debug actions straight to the game's work RAM and ROM image. Some act at once,
// such as the give-everything, form and item changes; a warp plants a small script for the game to
// run and then arms a monitor that later ticks count down. Jukebox choices are merely queued, and
// a separate step plays them by calling the game's own sound routines between frames, with the
// machine state saved around the calls. The lists and room names are built from the ROM image or a
// text file and kept in static state until the reset. Actions report through one debug toast.
const ZephKeyTradeItem kKeyTradeItems[19] = {
    {"Key Item 1", 0x2264, 1},     {"Key Item 2", 0x2264, 2},     {"Key Item 3", 0x2264, 32},
    {"Key Item 4", 0x2264, 4},     {"Key Item 5", 0x2264, 16},    {"Key Item 6", 0x2264, 8},
    {"Trade Good 1", 0x2517, 0},   {"Trade Good 2", 0x2519, 0},   {"Trade Good 3", 0x251B, 0},
    {"Trade Good 4", 0x251D, 0},   {"Trade Good 5", 0x251F, 0},   {"Trade Good 6", 0x2521, 0},
    {"Trade Good 7", 0x2523, 0},   {"Trade Good 8", 0x2525, 0},   {"Trade Good 9", 0x2527, 0},
    {"Trade Good 10", 0x2529, 0},  {"Trade Good 11", 0x252B, 0},  {"Trade Good 12", 0x252D, 0},
    {"Trade Good 13", 0x252F, 0},
};

// Placeholder ids of ours for the ring entries give-everything fills in.
const uint8_t kRingFillSpells[9] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

namespace {

constexpr uint32_t kRoomTable = 0x1FFDE7;
constexpr uint32_t kExpCap = 9999999;

// room is the index into the room table, which is also the number handed to the warp.
struct WarpLocation {
  uint16_t room;
  uint16_t valid;
};
WarpLocation s_warp_locations[128];
int s_warp_location_count = 0;
bool s_warp_list_built = false;

uint16_t s_warp_target_map = 0;
// Ticks left in which the monitor watches a warp; 0 means it is off.
int s_warp_monitor_frames = 0;
int s_warp_stuck_black_frames = 0;
int s_post_warp_walk_timer = 0;

char s_custom_map_names[256][64];
bool s_custom_map_names_loaded = false;

uint8_t s_jukebox_songs[128];
int s_jukebox_song_count = 0;
bool s_jukebox_list_built = false;
// One queue place for a song and one for an effect, with -1 for nothing waiting. A newer request
// replaces an older one that has not been played.
int s_pending_jukebox_song = -1;
int s_pending_jukebox_sfx = -1;
int s_jukebox_locked_song_id = -1;

char s_debug_toast[64];
int s_debug_toast_timer = 0;

// Declared separately to carry the attribute, which lets the compiler check the arguments against
// the format.
void toast(int frames, const char* format, ...) __attribute__((format(printf, 2, 3)));
void toast(int frames, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(s_debug_toast, sizeof s_debug_toast, format, args);
  va_end(args);
  s_debug_toast_timer = frames;
}

// Both ends are written: fill(0x2345, 0x2347, 99) sets three bytes.
void fill(uint32_t from, uint32_t to_inclusive, uint8_t value) {
  for (uint32_t a = from; a <= to_inclusive; ++a) ZephWramWrite8(a, value);
}

// Sequential reads of the music tables: after offset $FFFF of a bank comes
// offset $8000 of the next bank (of the 64 the image can hold); every read
// checks the image's end.
struct RomCursor {
  uint32_t bank, address;
  bool ok = true;
  // A failed read gives 0 and clears ok, which nothing sets again, so callers can read several
  // values and test ok once afterwards.
  uint8_t next() {
    uint8_t value = 0;
    if (!ZephRomRead8((bank & 0x3F) << 16 | address, &value)) ok = false;
    if (++address > 0xFFFF) {
      address = 0x8000;
      bank = (bank + 1) & 0x3F;
    }
    return value;
  }
  uint16_t next16() {
    // The low byte is read in a statement of its own because C++ does not fix which operand of |
    // is evaluated first.
    uint8_t lo = next();
    return static_cast<uint16_t>(lo | next() << 8);
  }
};
RomCursor cursor_at(uint32_t pointer24) { return RomCursor{pointer24 >> 16 & 0x3F, pointer24 & 0xFFFF}; }

// Whether song d's sequence data carries a note (a byte of at most 199) and
// the 0xF5 command, in the records past its limit.
bool song_qualifies(uint32_t d, uint8_t b) {
  uint8_t f = 0;
  // The byte table follows b + 1 three-byte pointers that start at 0x19903. With b = 2 the
  // pointers end at 0x1990B and song 0's byte is at 0x19906 + 6 = 0x1990C. A value above b would
  // index past the pointers.
  if (!ZephRomRead8(0x19906 + 3 * uint32_t(b) + d, &f) || f > b) return false;
  uint8_t p[3];
  for (int i = 0; i < 3; ++i)
    if (!ZephRomRead8(0x19903 + 3 * uint32_t(f) + uint32_t(i), &p[i])) return false;
  const uint32_t block = (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) & 0x3FFFFF;
  RomCursor head = cursor_at(block);
  const uint32_t count = head.next16();
  // The count is bounded before the loop because records has room for 256 entries.
  if (!head.ok || count < 1 || count > 256) return false;
  struct Record {
    uint16_t length, address, key;
    uint8_t bank;
  };
  Record records[256];
  // Each record takes seven bytes, read strictly in this order: length, address, bank, key.
  for (uint32_t i = 0; i < count; ++i) {
    records[i].length = head.next16();
    records[i].address = head.next16();
    records[i].bank = head.next();
    records[i].key = head.next16();
  }
  if (!head.ok) return false;
  uint16_t limit = 0;
  bool named = false;
  // Looks for the first record keyed 0x2EB8 + 2 * d, for example 0x2EBE for song 3, and takes the
  // first word of its data as the limit. Without such a record, or with a limit of 0, the song is
  // turned down.
  for (uint32_t i = 0; i < count && !named; ++i) {
    if (records[i].length > 1 && records[i].key == 0x2EB8 + 2 * d) {
      RomCursor at = cursor_at(uint32_t(records[i].bank) << 16 | records[i].address);
      limit = at.next16();
      if (!at.ok) return false;
      named = true;
    }
  }
  if (!named || !limit) return false;
  bool note = false, command = false;
  for (uint32_t i = 0; i < count; ++i) {
    // Records at or below the limit do not count towards this song's test.
    if (records[i].key <= limit || !records[i].length) continue;
    RomCursor data = cursor_at(uint32_t(records[i].bank) << 16 | records[i].address);
    const int n = std::min<int>(records[i].length, 256);
    for (int k = 0; k < n; ++k) {
      uint8_t byte = data.next();
      if (!data.ok) return false;
      // The two flags add up across records, so the note and the command may come from different
      // ones. At most the first 256 bytes of each record are looked at.
      note |= byte <= 199;
      command |= byte == 0xF5;
      if (note && command) return true;
    }
  }
  return false;
}

}  // namespace

// Clears the built and loaded marks, so the song list is rebuilt and the names file read again
// when next needed. The -1 values matter, since 0 is a valid song number.
void ZephToolsReset() {
  s_warp_location_count = 0;
  s_warp_list_built = false;
  s_warp_target_map = 0;
  s_warp_monitor_frames = s_warp_stuck_black_frames = s_post_warp_walk_timer = 0;
  s_custom_map_names_loaded = false;
  s_jukebox_song_count = 0;
  s_jukebox_list_built = false;
  s_pending_jukebox_song = s_pending_jukebox_sfx = s_jukebox_locked_song_id = -1;
  s_debug_toast[0] = 0;
  s_debug_toast_timer = 0;
}

// The text goes through "%s", so percent signs in it are printed and not taken as format
// directives. Anything past 63 characters is cut off.
void ZephSetDebugToast(const char* text, int frames) { toast(frames, "%s", text ? text : ""); }
const char* ZephDebugToast(int* frames_left) {
  if (frames_left) *frames_left = s_debug_toast_timer;
  return s_debug_toast;
}

void ZephDebugToastTick() {
  if (s_debug_toast_timer > 0) --s_debug_toast_timer;
}

// ---------------------------------------------------------------------------
// Give everything and the dog's form.

void DebugGiveEverything() {
  // These counters are set outright, while the flag bytes further down are mostly OR-ed so that
  // bits outside the mask keep their value.
  for (uint32_t w : {0x0A33u, 0x0A35u, 0x0A3Fu, 0x0A41u, 0x0A43u}) ZephWramWrite16(w, 999);
  ZephWramWrite32(0x0A49, kExpCap);
  ZephWramWrite8(0x0A50, 99);
  for (uint32_t w : {0x0A7Du, 0x0A7Fu, 0x0A89u, 0x0A8Bu, 0x0A8Du, 0x0A8Fu, 0x0A91u}) ZephWramWrite16(w, 999);
  ZephWramWrite32(0x0A93, kExpCap);
  ZephWramWrite8(0x0A9A, 99);
  // Four three-byte entries. 7F 96 98, low byte first, is 0x98967F = 9999999, the same number as
  // kExpCap.
  for (uint32_t a = 0x0AC6; a < 0x0AD2; a += 3) {
    ZephWramWrite8(a, 0x7F);
    ZephWramWrite8(a + 1, 0x96);
    ZephWramWrite8(a + 2, 0x98);
  }
  for (uint32_t w = 0x0ADD; w <= 0x0AF5; w += 2) ZephWramWrite16(w, 0x0300);
  ZephWramWrite16(0x0B07, 0x0300);
  ZephWramWrite16(0x22DA, ZephWram16(0x22DA) | 0x3FFE);
  ZephWramWrite32(0x2258, 0xFFFFFFFFu);
  ZephWramWrite8(0x225C, ZephWram8(0x225C) | 7);
  ZephWramWrite8(0x2261, ZephWram8(0x2261) | 0xE0);
  ZephWramWrite8(0x2262, 0xFF);
  ZephWramWrite8(0x2263, ZephWram8(0x2263) | 7);
  fill(0x22FF, 0x2314, 99);
  fill(0x2315, 0x231B, 6);
  ZephWramWrite8(0x231C, 99);
  fill(0x231D, 0x2344, 1);
  fill(0x2345, 0x2347, 99);
  ZephWramWrite16(0x4EB3, 999);
  ZephWramWrite16(0x4F61, 999);
  // Nine places from 0x0AD2 to 0x0ADA, where 0xFF marks an empty one. An id already present is
  // skipped, which keeps a repeated call from adding duplicates; a missing one takes the first
  // empty place, or is dropped when there is none.
  for (uint8_t id : kRingFillSpells) {
    bool present = false;
    for (uint32_t slot = 0x0AD2; slot <= 0x0ADA; ++slot) present |= ZephWram8(slot) == id;
    if (present) continue;
    for (uint32_t slot = 0x0AD2; slot <= 0x0ADA; ++slot) {
      if (ZephWram8(slot) == 0xFF) {
        ZephWramWrite8(slot, id);
        break;
      }
    }
  }
  toast(120, "Everything Given!");
}

// Makes the form's record in the ROM image current: copies its pointers, stats and colours to work
// RAM, queues a palette upload and gives back what the old form held. An image that is too short,
// or a form without a usable record, returns before anything is written.
void ApplyDogFormInGame(int form) {
  uint32_t size = 0;
  uint8_t* rom = ZephRomImage(&size);
  if (!rom || size <= 0x10FFFF || form < 0 || form > 0xFF) return;
  uint16_t p = 0;
  // form is a byte offset into a table of 16-bit pointers, so form 10 reads the two bytes at
  // 0xF9467. The record must lie in the bank's upper half and its 0x28 bytes must end within the
  // bank, which keeps the raw reads below inside the image.
  if (!ZephRomRead16(0xF945D + uint32_t(form), &p) || !(p & 0x8000) || uint32_t(p) + 0x28 > 0x10000) return;
  const uint8_t* record = rom + 0xF0000 + p;
  auto record16 = [&](int word) { return uint16_t(record[2 * word] | record[2 * word + 1] << 8); };
  // Read before 0x2363 is overwritten; the adjustment at the end needs the old form.
  const uint16_t previous = ZephWram16(0x2363);

  if (form == 10 || form == 12) {
    static const uint8_t kPatch[28] = {0x00, 0x00, 0x0B, 0xAE, 0x0B, 0xAE, 0x2B, 0xAE, 0x4B, 0xAE,
                                       0x4B, 0xB5, 0x6B, 0xAE, 0x00, 0x00, 0x22, 0x43, 0x22, 0x43,
                                       0x02, 0x44, 0x02, 0x44, 0x22, 0x43, 0x22, 0x45};
    // The patch holds two 14-byte halves, and the two pointers written next lead to them: 0x8000
    // for the first and 0x8000 + 14 = 0x800E for the second. The writes change the ROM image
    // itself, and this method does not undo them for other forms.
    ZephRomWrite(0x8000, kPatch, sizeof kPatch);
    ZephRomWrite16(0xBF02, 0x8000);
    ZephRomWrite16(0xC6FA, 0x800E);
    SyncToasterDogSfx(rom, size, g_snes ? g_snes->apu : nullptr);
    // Fills the pointer only where it is still zero; the bytes are the same CB:1867 that a record
    // without a first pointer falls back to below.
    if (!rom[0xF936D] && !rom[0xF936E] && !rom[0xF936F]) {
      static const uint8_t kPointer[3] = {0x67, 0x18, 0xCB};
      ZephRomWrite(0xF936D, kPointer, 3);
    }
  }
  ZephWramWrite16(0x2363, static_cast<uint16_t>(form));
  ZephWramWrite16(0x2443, 0);

  if (!record[0] && !record[1] && !record[2]) {
    ZephWramWrite16(0x143E, 0x1867);
    ZephWramWrite8(0x1440, 0xCB);
  } else {
    for (int i = 0; i < 3; ++i) ZephWramWrite8(0x143E + uint32_t(i), record[i]);
  }
  if (form == 10 && record[3] == 0x8E && record[4] == 0x3C && record[5] == 0xCC) {
    ZephWramWrite16(0x4FA5, 0x3C72);
    ZephWramWrite8(0x4FA7, 0xCC);
  } else {
    for (int i = 0; i < 3; ++i) ZephWramWrite8(0x4FA5 + uint32_t(i), record[3 + i]);
  }

  static const uint16_t kStats[10] = {0x0A83, 0x0AA2, 0x0AA4, 0x0AA6, 0x0AB8,
                                      0x0AB0, 0x0AA8, 0x0AAA, 0x0AAC, 0x0AAE};
  // Record words 4 to 13 go to these ten addresses and words 14 to 19 to the six that follow. Word
  // 19 is bytes 38 and 39, the last of the 0x28 checked above.
  for (int i = 0; i < 10; ++i) ZephWramWrite16(kStats[i], record16(4 + i));
  for (int i = 0; i < 6; ++i) ZephWramWrite16(0x1443 + 2 * uint32_t(i), record16(14 + i));
  ZephWramWrite16(0x4FAB, 0x0E0E);
  ZephWramWrite16(0x4F43, 0x000E);

  // A non-zero word at 0x23CF overrides the record's palette offset. The subtraction wraps at 16
  // bits.
  const uint16_t l = ZephWram16(0x23CF) ? static_cast<uint16_t>(ZephWram16(0x23CF) - 0x5835) : record16(3);
  ZephWramWrite16(0x0A79, l);
  ZephWramWrite16(0x1286, l);
  // The last byte read below is at 0x100003 + l + 28 = 0x10001F + l, so this is the smallest image
  // size that covers it.
  if (size >= uint32_t(l) + 0x100020) {
    Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
    for (int i = 0; i < 15; ++i) {
      const uint8_t lo = rom[0x100002 + l + 2 * i], hi = rom[0x100003 + l + 2 * i];
      ZephWramWrite8(0x6369 + 2 * uint32_t(i), lo);
      ZephWramWrite8(0x636A + 2 * uint32_t(i), hi);
      // Colours 241 to 255 are also put straight into the PPU, so the change does not have to wait
      // for the upload queued below.
      if (ppu) ppu->cgram[241 + i] = static_cast<uint16_t>(lo | hi << 8);
    }
    // Write position of a ring of 32 seven-byte entries, 224 bytes in all. The entry holds the
    // source 90:(l + 2), which is the image offset read above, then colour 0xF1 = 241 and a length
    // of 0x1E = 30 bytes for 15 colours. The position goes back to 0 after the entry at 217.
    const uint16_t index = ZephWram16(0x128E);
    if (index < 224) {
      const uint32_t at = 0x1292 + index;
      ZephWramWrite16(at, static_cast<uint16_t>(l + 2));
      ZephWramWrite16(at + 2, 0xF190);
      ZephWramWrite8(at + 4, 0);
      ZephWramWrite8(at + 5, 0x1E);
      ZephWramWrite8(at + 6, 0);
    }
    const uint16_t next = static_cast<uint16_t>(index + 7);
    ZephWramWrite16(0x128E, next >= 224 ? 0 : next);
    ZephWramWrite8(0x128F, 0);
  }

  const uint16_t q = ZephWram16(0x0AA2);
  if (size >= uint32_t(q) + 0x40003) {
    const uint16_t t = static_cast<uint16_t>(rom[0x40000 + q] | rom[0x40001 + q] << 8);
    ZephWramWrite16(0x4F3A, t);
    ZephWramWrite16(0x4F37, t);
    ZephWramWrite16(0x4F45, 0);
    ZephWramWrite8(0x4F3C, 1);
    ZephWramWrite8(0x4F39, rom[0x40002 + q]);
  }

  ZephWramWrite16(0x4F47, ZephWram16(0x4F47) & ~0x20);
  for (uint32_t slot : {0x4FA1u, 0x4FA3u}) {
    // An index above 0x3FF, such as the 0xFFFF stored at the end, means there is nothing to
    // release. Otherwise the block goes to the front of the list headed at 0x3BC7. Its link must
    // take the old head before the head is replaced, or the rest of the list would be lost.
    const uint16_t h = ZephWram16(slot);
    if (h > 0x3FF) continue;
    ZephWramWrite16(0x3C14 + h, 0);
    ZephWramWrite16(0x3BC9 + h, ZephWram16(0x3BC7));
    ZephWramWrite16(0x3BC7, h);
    ZephWramWrite16(slot, 0xFFFF);
  }

  // Applies on a change of form only, so choosing form 12 twice does not add the bonus twice.
  if (form == 12 && previous != 12) {
    for (auto [word, step] : {std::pair<uint32_t, int>{0x0A89, 80}, {0x0A8B, 250}}) {
      const uint16_t v = ZephWram16(word);
      if (v < 900) ZephWramWrite16(word, static_cast<uint16_t>(v + step));
    }
  } else if (form != 12 && previous == 12) {
    for (auto [word, step] : {std::pair<uint32_t, int>{0x0A89, 80}, {0x0A8B, 250}}) {
      const uint16_t v = ZephWram16(word);
      // A value no larger than the step is left alone, so the subtraction can neither reach 0 nor
      // wrap.
      if (v > step && v < 900) ZephWramWrite16(word, static_cast<uint16_t>(v - step));
    }
  }
}

// ---------------------------------------------------------------------------
// Warps.

void BuildWarpLocationList() {
  s_warp_location_count = 0;
  for (uint32_t room = 0; room <= 126 && s_warp_location_count < 128; ++room) {
    uint8_t e[3];
    const uint32_t at = kRoomTable + 4 * room;
    uint32_t size = 0;
    // Stops at the first entry that does not fit the image, since later ones lie further on still.
    if (!ZephRomImage(&size) || uint64_t(at) + 4 > size) break;
    for (int i = 0; i < 3; ++i) ZephRomRead8(at + uint32_t(i), &e[i]);
    const uint32_t pointer = uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16;
    // Entries are taken when their pointer lies in banks 0x80 to 0xBF; others are skipped, so a
    // list index need not equal the room number.
    if (pointer >= 0x800000 && pointer <= 0xBFFFFF)
      s_warp_locations[s_warp_location_count++] = {static_cast<uint16_t>(room), 1};
  }
  s_warp_list_built = true;
}

int ZephWarpLocationCount() { return s_warp_location_count; }
uint16_t ZephWarpLocationRoom(int index) {
  return index >= 0 && index < s_warp_location_count ? s_warp_locations[index].room : 0;
}

// Checks the room and its header, then leaves a script in the ROM image and an event in work RAM
// that starts it, so the game performs the move itself on later frames. A non-zero force lifts the
// need to be in gameplay and the limit of room 126, but the pointer and header checks still apply.
void DebugExecuteWarpEx(uint16_t room, int force) {
  uint32_t size = 0;
  if (!g_snes || !ZephRomImage(&size)) return;
  if (!ZephInGameplay()) {
    if (!force) {
      toast(90, "Start Game First!");
      return;
    }
    ZephWramWrite8(0x0B29, 3);
  }
  const uint32_t entry = kRoomTable + 4 * uint32_t(room & 0xFF);
  if ((!force && room > 126) || size < entry + 4) {
    toast(90, "Map %u: Invalid!", room);
    return;
  }
  uint8_t e[3];
  for (int i = 0; i < 3; ++i) ZephRomRead8(entry + uint32_t(i), &e[i]);
  const uint32_t pointer = uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16;
  if (pointer < 0x800000 || pointer > 0xBFFFFF) {
    toast(90, "Map %u: No Data!", room);
    return;
  }
  // Drops the upper bank bits to get an image offset: 0x8198E8 would become 0x0198E8.
  const uint32_t header = pointer & 0x3FFFFF;
  uint8_t h[4];
  for (int i = 0; i < 4; ++i) {
    if (!ZephRomRead8(header + uint32_t(i), &h[i])) {
      toast(90, "Map %u: OOB!", room);
      return;
    }
  }
  int x = h[0], y = h[1];
  const int w = h[2], hh = h[3];
  // Keeps the start at least two cells from each edge and otherwise uses the middle. With w = 32,
  // x may be 2 to 29 and any other value becomes 16; with w = 3 no value passes and x is 2.
  if (x < 2 || x > std::max(w, 4) - 3) x = w < 4 ? 2 : w / 2;
  if (y < 2 || y > std::max(hh, 4) - 3) y = hh < 4 ? 2 : hh / 2;

  // The 32-bit write sets two neighbouring words to 100 (0x64) each, and happens only when the
  // first of them is 0.
  if (ZephWram16(0x0A33) == 0) ZephWramWrite32(0x0A33, 0x00640064);
  if (ZephWram16(0x0A7D) == 0) ZephWramWrite32(0x0A7D, 0x00640064);
  ZephWramWrite8(0x0F55, 0);

  // 0x198EE is the last of the seven script bytes, so the image must be longer than that.
  if (size > 0x198EE) {
    const uint8_t script[7] = {0x22, uint8_t(2 * x), uint8_t(2 * y), uint8_t(room), uint8_t(room >> 8), 0x26, 0x00};
    ZephRomWrite(0x198E8, script, sizeof script);
    // Twenty records of 79 bytes, free when byte 3 is 0. If none is free, record 15 is
    // overwritten: 0x28FC + 79 * 15 = 0x2D9D.
    uint32_t slot = 0x2D9D;
    for (uint32_t i = 0; i < 20; ++i) {
      if (ZephWram8(0x28FC + 79 * i + 3) == 0) {
        slot = 0x28FC + 79 * i;
        break;
      }
    }
    // The first three bytes are the pointer 81:98E8, which is image offset 0x198E8 where the
    // script was just written. The two addresses must change together.
    static const uint8_t kEvent[8] = {0xE8, 0x98, 0x81, 0x02, 0x00, 0x00, 0x00, 0x00};
    for (uint32_t i = 0; i < 8; ++i) ZephWramWrite8(slot + i, kEvent[i]);
    bool present = false;
    int free_entry = -1;
    // The list of active records is up to 16 words ended by a 0. Entries beyond the 0 are stale
    // and must not count as present.
    for (int i = 0; i < 16; ++i) {
      const uint16_t v = ZephWram16(0x2F28 + 2 * uint32_t(i));
      if (!v) {
        free_entry = i;
        break;
      }
      if (v == slot) present = true;
    }
    if (!present) {
      // With the list full, the new record takes the first place and the list is cut to that one
      // entry. Otherwise it goes where the 0 was and a new 0 follows, unless it filled the last
      // place.
      if (free_entry < 0) {
        ZephWramWrite16(0x2F28, static_cast<uint16_t>(slot));
        ZephWramWrite16(0x2F2A, 0);
      } else {
        ZephWramWrite16(0x2F28 + 2 * uint32_t(free_entry), static_cast<uint16_t>(slot));
        if (free_entry + 1 < 16) ZephWramWrite16(0x2F28 + 2 * uint32_t(free_entry + 1), 0);
      }
    }
  }
  // Arms ZephWarpMonitorTick: 180 ticks to arrive with the screen lit, and 300 for the walk timer.
  s_warp_target_map = room;
  s_warp_monitor_frames = 180;
  s_warp_stuck_black_frames = 0;
  s_post_warp_walk_timer = 300;
  toast(90, "Warp -> Map %u (%s)", room, GetMapName(room));
}

void ActivateWarpSelection() {
  const int cursor = g_zeph_menu.warp_cursor;
  // Also covers a list that has not been built, whose count is 0.
  if (cursor < 0 || cursor >= s_warp_location_count) return;
  DebugExecuteWarpEx(s_warp_locations[cursor].room, 0);
  ZephPlayUiSfx(1);
}

int ZephWarpMonitorFrames() { return s_warp_monitor_frames; }
int ZephPostWarpWalkTimer() { return s_post_warp_walk_timer; }

// Watches a warp until the target room is shown at full brightness. If the room is reached but
// stays dark with nothing in progress, or time runs out in the dark, it starts the fade-in itself.
void ZephWarpMonitorTick(uint32_t frame) {
  if (s_post_warp_walk_timer > 0) --s_post_warp_walk_timer;
  if (s_warp_monitor_frames <= 0) return;
  --s_warp_monitor_frames;
  const uint8_t screen = ZephWram8(0x0106);
  const uint16_t fade = ZephWram16(0x0B83);
  const bool lit = !(screen & 0x80) && (screen & 0x0F) == 15;
  const bool fade_pending = (fade & 0x8000) && (fade & 0x000F);
  const uint16_t room = ZephCurrentRoom();
  const bool in_target = room == s_warp_target_map;
  if (lit && in_target) {
    s_warp_monitor_frames = 0;
    return;
  }
  // Idle means that these busy bytes are 0 and each pair of positions has met. 0x128E is the
  // upload ring's write position, so an upload still queued counts as busy.
  const bool idle = !ZephWram8(0x163C) && !ZephWram8(0x163D) && ZephWram16(0x013B) == ZephWram16(0x013D) &&
                    ZephWram16(0x128E) == ZephWram16(0x1290) && ZephWram16(0x1170) == ZephWram16(0x1172) &&
                    !ZephWram8(0x15D6) && !ZephWram8(0x15D7);
  const bool last = s_warp_monitor_frames == 0;
  bool failsafe = false;
  if (!idle) {
    s_warp_stuck_black_frames = 0;
  } else if (in_target && !lit && !fade_pending) {
    ++s_warp_stuck_black_frames;
    // Fires on the 30th dark, idle tick in a row, or on the last tick whatever the count. A busy
    // tick starts the count again.
    failsafe = s_warp_stuck_black_frames > 29 || last;
  } else {
    s_warp_stuck_black_frames = 0;
    // Reached mainly when the room is not the target; the wait then runs to its last tick before
    // stepping in.
    failsafe = last && !lit && !fade_pending;
  }
  if (!failsafe) return;
  std::fprintf(stderr, "[Warp Monitor] Failsafe fade-in at frame %u! Cur map: %u, target: %u\n", frame, room,
               s_warp_target_map);
  ZephWramWrite8(0x0106, 0);
  // Bit 15 with a non-zero low nibble is the same pattern that fade_pending tests for.
  ZephWramWrite16(0x0B83, 0x800F);
  s_warp_monitor_frames = 0;
}

// Runs whole frames until the room is up or 400 have passed. It returns nothing either way, so a
// caller that must know has to check the room itself.
void ZephWaitForMapReady(uint16_t room) {
  int ready_in_row = 0;
  for (int frame = 1; frame <= 400; ++frame) {
    // Restarted for each frame because up to 400 of them run within one call.
    WatchdogFrameStart();
    GameRunOneFrame();
    // The first 60 frames are never judged, so the picture of the room being left cannot pass for
    // the new one.
    if (frame < 61) continue;
    const Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
    bool ready = ppu && ZephCurrentRoom() == room && !(ppu->inidisp & 0x80) && (ppu->inidisp & 15) == 15 &&
                 ZephWram8(0x08EE) && ZephWram8(0x08F0) && ZephWram16(0x0F46) == 2 * ZephWram8(0x08EE);
    if (ready) {
      int coloured = 0;
      for (int i = 16; i < 128; ++i) coloured += ppu->cgram[i] != 0;
      // At least 8 of the 112 colours from 16 to 127 must be non-zero, so a lit screen with an
      // empty palette does not count.
      ready = coloured > 7;
    }
    // Two ready frames in a row are needed; one miss starts the count again.
    ready_in_row = ready ? ready_in_row + 1 : 0;
    if (ready_in_row >= 2) return;
  }
}

// ---------------------------------------------------------------------------
// Room names.

void ZephParseMapNames(const char* text, size_t length, char (*names)[64]) {
  size_t pos = 0;
  while (pos < length) {
    // One line as a 128-byte line reader takes it: at most 127 characters,
    // a longer line continuing as the next one.
    size_t end = pos;
    while (end < length && end - pos < 127 && text[end] != '\n') ++end;
    const bool newline = end < length && text[end] == '\n';
    // Steps over the newline, so even an empty line moves pos forward and the loop ends.
    size_t cut = end + (newline ? 1 : 0);
    size_t line_end = end;
    while (line_end > pos && (text[line_end - 1] == '\r' || text[line_end - 1] == '\n')) --line_end;
    size_t i = pos;
    unsigned id = 0;
    while (i < line_end && text[i] >= '0' && text[i] <= '9') {
      // Further digits are skipped once id reaches 1000, so a long number cannot wrap round to a
      // valid id: "1000000" stays at 1000 and fails the test below.
      if (id < 1000) id = id * 10 + unsigned(text[i] - '0');
      ++i;
    }
    // The last condition asks for at least one character after '=', so "12=" leaves the name
    // unset.
    if (i > pos && id <= 255 && i < line_end && text[i] == '=' && i + 1 < line_end) {
      const size_t n = std::min<size_t>(line_end - (i + 1), 63);
      std::memcpy(names[id], text + i + 1, n);
      names[id][n] = 0;
    }
    pos = cut;
  }
}

// A name from the file comes first, then a numbered one for rooms below 110, then the general
// name. The returned pointer refers to static storage or a literal and must not be freed.
const char* GetMapName(unsigned room) {
  if (!s_custom_map_names_loaded) {
    // Set before the read, so a missing file is tried once and not on each call.
    s_custom_map_names_loaded = true;
    std::memset(s_custom_map_names, 0, sizeof s_custom_map_names);
    size_t length = 0;
    uint8_t* text = ReadWholeFile("Configs/map_names.txt", &length, kMaxSettingsFileBytes);
    if (text) {
      ZephParseMapNames(reinterpret_cast<const char*>(text), length, s_custom_map_names);
      std::free(text);
    }
  }
  if (room >= 256) return "Quillmoor Room";
  if (s_custom_map_names[room][0]) return s_custom_map_names[room];
  // Our own neutral names for the rooms of the room table.
  static char builtin[110][16];
  if (room < 110) {
    if (!builtin[room][0]) std::snprintf(builtin[room], sizeof builtin[room], "Area %u", room);
    return builtin[room];
  }
  return "Quillmoor Room";
}

// ---------------------------------------------------------------------------
// Jukebox.

void BuildJukeboxSongList() {
  if (s_jukebox_list_built) return;
  uint32_t size = 0;
  // Returns without marking the list as built, so a later call tries again once an image is there.
  if (!ZephRomImage(&size) || size < 0xC0000) return;
  s_jukebox_list_built = true;
  s_jukebox_song_count = 0;
  uint8_t n = 0, b = 0;
  ZephRomRead8(0x19901, &n);
  ZephRomRead8(0x19900, &b);
  // Capped at the capacity of s_jukebox_songs.
  const uint32_t songs = std::min<uint32_t>(n, 128);
  for (uint32_t d = 0; d < songs; ++d)
    if (song_qualifies(d, b)) s_jukebox_songs[s_jukebox_song_count++] = static_cast<uint8_t>(d);
  // If no song passes the test, numbers 0 to 69 without 39 are listed, 69 songs in all.
  if (s_jukebox_song_count == 0) {
    for (uint8_t d = 0; d <= 69; ++d)
      if (d != 39) s_jukebox_songs[s_jukebox_song_count++] = d;
  }
}

int ZephJukeboxSongCount() { return s_jukebox_song_count; }
uint8_t ZephJukeboxSong(int index) {
  return index >= 0 && index < s_jukebox_song_count ? s_jukebox_songs[index] : 0;
}

void ZephQueueJukeboxSong(int song) { s_pending_jukebox_song = song; }
void ZephQueueJukeboxSfx(int effect) { s_pending_jukebox_sfx = effect; }
int ZephPendingJukeboxSong() { return s_pending_jukebox_song; }
int ZephPendingJukeboxSfx() { return s_pending_jukebox_sfx; }
int ZephLockedJukeboxSong() { return s_jukebox_locked_song_id; }

// Having keep song on is not enough: a song must be locked and the byte at 0x0E4B non-zero.
bool ZephJukeboxLockActive() {
  return g_zeph_menu.jukebox_keep_song && s_jukebox_locked_song_id >= 0 && ZephWram8(0x0E4B) != 0;
}

void ToggleJukeboxLockSong() {
  ZephMenuState& m = g_zeph_menu;
  m.jukebox_keep_song = !m.jukebox_keep_song;
  if (!m.jukebox_keep_song) {
    s_jukebox_locked_song_id = -1;
    toast(90, "Jukebox: Keep Song OFF");
  } else {
    // Picks the song to lock in this order: one still waiting in the queue, the one the game has
    // in 0x0E4D, then the one under the menu cursor. If none applies the lock stays at -1 and is
    // not active.
    if (s_pending_jukebox_song >= 0) {
      s_jukebox_locked_song_id = s_pending_jukebox_song;
    } else if (ZephWram8(0x0E4B)) {
      s_jukebox_locked_song_id = ZephWram8(0x0E4D);
    } else {
      BuildJukeboxSongList();
      s_jukebox_locked_song_id = m.jukebox_cursor >= 0 && m.jukebox_cursor < s_jukebox_song_count
                                     ? s_jukebox_songs[m.jukebox_cursor]
                                     : -1;
    }
    toast(90, "Jukebox: Keep Song ON");
  }
  // Must follow the changes above, because ZephJukeboxLockActive reads them.
  ZephApplyJukeboxRomPatches(ZephJukeboxLockActive());
  ZephSaveDebugConfig();
}

// Queues the song and leaves the playing to ZephProcessPendingJukeboxSong. With the focus on the
// keep row it switches the lock instead.
void ActivateJukeboxSelection() {
  ZephMenuState& m = g_zeph_menu;
  if (m.jukebox_keep_focused) {
    ToggleJukeboxLockSong();
    return;
  }
  BuildJukeboxSongList();
  if (s_jukebox_song_count <= 0) return;
  ClampJukeboxScroll();
  if (m.jukebox_cursor < 0 || m.jukebox_cursor >= s_jukebox_song_count) return;
  const int song = s_jukebox_songs[m.jukebox_cursor];
  s_pending_jukebox_song = song;
  if (m.jukebox_keep_song) s_jukebox_locked_song_id = song;
  const CustomMusicFormat format = ZephCustomMusicGetTrackFormat(song);
  if (format)
    toast(90, "%02u %s [Custom: %s]", unsigned(song), ZephGetTrackTitle(song), ZephCustomMusicFormatTag(format));
  else
    toast(90, "%02u %s [Original SPC]", unsigned(song), ZephGetTrackTitle(song));
}

// Plays one queued request by running the game's sound routines between frames, then puts back the
// CPU, timing and memory the game would otherwise see changed. A song goes before an effect; with
// both waiting, the effect is left for a later call.
void ZephProcessPendingJukeboxSong() {
  ZephApplyJukeboxRomPatches(ZephJukeboxLockActive());
  Snes* snes = g_snes;
  Apu* apu = snes ? snes->apu : nullptr;
  // A request that cannot run yet stays queued and is tried again on the next call.
  if ((s_pending_jukebox_song < 0 && s_pending_jukebox_sfx < 0) || snes_frame_counter <= 20 || !apu ||
      g_cpu.flag_e || ZephWram8(0x0E51) != 0)
    return;
  const bool song = s_pending_jukebox_song >= 0;

  // Everything the out-of-frame call may touch that the game must not see.
  WatchdogFrameStart();
  // Held until the saved beam position is back in place below.
  snes_beam_hold(1);
  uint32_t beam_pc = 0;
  bool beam_halted = false;
  snes_beam_frame_driver_get_position(&beam_pc, &beam_halted);
  uint64_t refresh_phase = 0, refresh_charged = 0;
  snes_refresh_state_get(&refresh_phase, &refresh_charged);
  const CpuState cpu = g_cpu;
  const uint64_t last_sync_master = g_apu_last_sync_master, last_sync_cycles = g_apu_last_sync_cycles;
  const uint64_t pace_estimate = g_apu_pace_cycles_estimate;
  // WRAM words $009C, $00A0-$00A3, $00A4, byte $009E and the 32-bit value at $0E47.
  static const uint32_t kSavedWram[13] = {0x009C, 0x009D, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4,
                                          0x00A5, 0x009E, 0x0E47, 0x0E48, 0x0E49, 0x0E4A};
  uint8_t words[13];
  for (int i = 0; i < 13; ++i) words[i] = ZephWram8(kSavedWram[i]);
  uint8_t stack[64];
  // The 64 bytes from S downwards are where the called routines push, so their old contents are
  // kept too.
  for (int i = 0; i < 64; ++i) stack[i] = cpu_read8(&g_cpu, 0, static_cast<uint16_t>(cpu.s - i));
  static uint8_t port_sched[kApuPortSchedBytes];
  RtlApuLock();
  apu_port_sched_save(apu, port_sched);
  const double owed = snes->apu_cycles_owed;
  // The schedule is saved before the queue is cleared, so that the drain further down handles just
  // the writes made by these calls.
  apu_clearPortQueue(apu);
  RtlApuUnlock();

  if (song) {
    const int id = s_pending_jukebox_song;
    // Taken off the queue before the calls, so the request runs once.
    s_pending_jukebox_song = -1;
    if (g_zeph_menu.jukebox_keep_song) s_jukebox_locked_song_id = id;
    // The patches are taken out while the calls run; the lock's state is applied again at the end.
    ZephApplyJukeboxRomPatches(false);
    RunBank8CCall(0x8C81FD, 26, 0);
    RunBank8CCall(0x8C81FD, 42, 160);
    RunBank8CCall(0x8C81FD, 44, 0);
    RunBank8CCall(0x8C828F, static_cast<uint16_t>(id), 0);
  } else {
    const int effect = s_pending_jukebox_sfx;
    s_pending_jukebox_sfx = -1;
    RunBank8CCall(0x8C82E3, static_cast<uint16_t>(effect), 0);
  }

  // Uses the saved S, since the calls may have moved the live one.
  for (int i = 0; i < 64; ++i) cpu_write8(&g_cpu, 0, static_cast<uint16_t>(cpu.s - i), stack[i]);
  g_cpu = cpu;
  for (int i = 0; i < 13; ++i) ZephWramWrite8(kSavedWram[i], words[i]);
  if (song) ZephWramWrite16(0x009A, 0x00FF);
  g_apu_last_sync_master = last_sync_master;
  g_apu_last_sync_cycles = last_sync_cycles;
  g_apu_pace_cycles_estimate = pace_estimate;
  snes_refresh_state_set(refresh_phase, refresh_charged);
  snes_beam_frame_driver_set_position(beam_pc, beam_halted);
  snes_beam_hold(0);

  RtlApuLock();
  // The new commands must reach the sound CPU before the old schedule is restored. The cycle limit
  // keeps a queue that does not empty from hanging the game.
  apu_runUntilPortQueueEmpty(apu, 0x10000);
  if (song) {
    // Waits until port 2 shows the value at 0x009F, which kSavedWram leaves out and which
    // therefore still holds what the calls left there. It gives up after 256 * 256 = 65536 cycles.
    for (int step = 0; step < 256 && apu->portsOut[2] != ZephWram8(0x009F); ++step) apu_runCycles(apu, 256);
    // Moves the write position to the read position, which drops sound not yet played, then runs
    // one frame's worth of cycles to produce new output.
    if (apu->dsp) dsp_output_ring_set_write(apu->dsp, apu->dsp->ringRead.load());
    apu_runCycles(apu, static_cast<int>(kRtlApuCyclesPerFrame));
  }
  apu_port_sched_restore(apu, port_sched);
  snes->apu_cycles_owed = owed;
  RtlApuUnlock();

  if (song) {
    uint32_t size = 0;
    uint8_t* rom = ZephRomImage(&size);
    // Run again after a song change because the song calls may have replaced sound memory.
    SyncToasterDogSfx(rom, size, apu);
    ZephApplyJukeboxRomPatches(ZephJukeboxLockActive());
    ZephCustomMusicNotifyJukeboxPlay();
    ZephCustomMusicSyncFrame();
    ZephRequestClockReset();
  }
}

// Rows with a mask are single bits: -1 clears the bit and any other direction flips it. Rows with
// mask 0 are counts that move by direction.
void ActivateKeyTradeSelection(int direction) {
  const int row = g_zeph_menu.key_trade_cursor;
  if (row < 0 || row >= 19) return;
  const ZephKeyTradeItem& item = kKeyTradeItems[row];
  if (item.mask) {
    uint8_t v = ZephWram8(item.wram);
    v = direction == -1 ? static_cast<uint8_t>(v & ~item.mask) : static_cast<uint8_t>(v ^ item.mask);
    ZephWramWrite8(item.wram, v);
    toast(90, "%s: %s", item.name, (v & item.mask) ? "On" : "Off");
  } else {
    // The count stays within 0 to 99: 99 with +1 remains 99, and a stray 300 becomes 99. It
    // therefore fits the low byte, and the high byte is set to 0.
    const int count = std::clamp(int(ZephWram16(item.wram)) + direction, 0, 99);
    ZephWramWrite8(item.wram, static_cast<uint8_t>(count));
    ZephWramWrite8(item.wram + 1, 0);
    toast(90, "%s: x%d", item.name, count);
  }
  ZephPlayUiSfx(1);
}

// Game state slots: save and load "<save root>/quillmoor.state<N>".
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/slide_menu.h"
#include "game/zeph_camera.h"
#include "game/zeph_data.h"
#include "game/zeph_host.h"
#include "game/zeph_sprites.h"
#include "game/zeph_state_slots.h"
#include "common/crc32.h"
#include "common/util.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/snapshot.h"
#include "video/ppu.h"

namespace {

// Writes and reads back one slot file: a 20-byte header, the runtime snapshot, then a fixed block
// with the frame counter, camera positions and both sprite arrays. Saving builds the whole file in
// memory, puts the checksum in last and writes it in one step. Loading runs the same bytes through
// the checker first, and game state changes once the runtime has accepted the snapshot. The
// presentation block is applied after that, from the same buffer. Most outcomes are reported
// through one shared toast buffer with an expiry tick.
constexpr uint32_t kSpriteEntryBytes = 10;
static_assert(16 + 2 * 128 * kSpriteEntryBytes == kZephSlotExtraBytes, "the extra block's layout");

char s_state_toast[64];
uint32_t s_state_toast_until_ms = 0;
uint32_t (*s_ticks)() = nullptr;

uint32_t now_ms() { return s_ticks ? s_ticks() : SDL_GetTicks(); }

// Some callers pass a format without %d; the surplus argument is then ignored. The text is copied
// to the menu's own toast as well while the menu is open.
void state_toast(const char* format, int n) {
  std::snprintf(s_state_toast, sizeof s_state_toast, format, n);
  s_state_toast_until_ms = now_ms() + 1800;
  if (g_zeph_menu.menu_open) ZephSetMenuToast(s_state_toast);
}

// Slots count from 0 and file names from 1, so slot 0 becomes "quillmoor.state1". A path that
// would not fit returns false, because snprintf reports the length it wanted and a cut name could
// point at another file.
bool slot_path(int slot, char* out, size_t size) {
  const char* root = RtlSaveRoot();
  if (!root || !*root) root = "saves";
  int n = std::snprintf(out, size, "%s/quillmoor.state%d", root, slot + 1);
  return n > 0 && static_cast<size_t>(n) < size;
}

// Multi-byte values are stored low byte first whatever the host's order. Signed coordinates pass
// through uint16_t, so -1 is stored as FF FF and get16 with a cast to int16_t gives -1 again.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v));
  put16(p + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }

void put_entries(uint8_t* p, const ZephSpriteEntry* e) {
  for (int i = 0; i < 128; ++i, p += kSpriteEntryBytes) {
    put16(p, static_cast<uint16_t>(e[i].x));
    put16(p + 2, static_cast<uint16_t>(e[i].y));
    put32(p + 4, e[i].raw);
    p[8] = e[i].size;
    p[9] = e[i].valid;
  }
}
void get_entries(const uint8_t* p, ZephSpriteEntry* e) {
  for (int i = 0; i < 128; ++i, p += kSpriteEntryBytes)
    e[i] = {static_cast<int16_t>(get16(p)), static_cast<int16_t>(get16(p + 2)), get32(p + 4), p[8], p[9]};
}

// Sprite sides the renderer can hold: anything else did not come from a
// capture.
bool entries_valid(const uint8_t* p) {
  // The previous and current arrays lie back to back, so one run over 256 entries covers both. A
  // side of 0 is accepted for empty entries; a side of 24, for example, rejects the file.
  for (int i = 0; i < 256; ++i, p += kSpriteEntryBytes) {
    const uint8_t size = p[8];
    if (size != 0 && size != 8 && size != 16 && size != 32 && size != 64) return false;
  }
  return true;
}

// Layout: frame counter at 0, four camera words at 4 to 10, two flags at 12 and 13, previous
// sprites at 16, current ones at 16 + 1280 = 1296. Clearing the block first gives bytes 14 and 15
// a fixed value, which matters because the checksum covers them. Any change here must be mirrored
// in ZephLoadStateSlot.
void build_extra(uint8_t* x) {
  std::memset(x, 0, kZephSlotExtraBytes);
  const ZephCamCapture& c = g_zeph_cam;
  put32(x, static_cast<uint32_t>(snes_frame_counter));
  put16(x + 4, static_cast<uint16_t>(c.x_prev));
  put16(x + 6, static_cast<uint16_t>(c.y_prev));
  put16(x + 8, static_cast<uint16_t>(c.x_curr));
  put16(x + 10, static_cast<uint16_t>(c.y_curr));
  x[12] = c.initialized;
  x[13] = g_zeph_oam.initialized;
  put_entries(x + 16, g_zeph_oam.prev);
  put_entries(x + 16 + 128 * kSpriteEntryBytes, g_zeph_oam.curr);
}

int frame_width() {
  int width = ZephHostFrameWidth();
  return width > 0 ? width : 342;
}

}  // namespace

void ZephStateSlotsSetClock(uint32_t (*ticks)()) { s_ticks = ticks; }

const char* ZephStateToast(uint32_t* until_ms) {
  if (until_ms) *until_ms = s_state_toast_until_ms;
  return s_state_toast;
}

ZephSlotStatus ZephCheckStateSlot(const uint8_t* data, size_t size, const uint8_t** snapshot,
                                  uint32_t* snapshot_length) {
  // The size test comes first, since the header reads and the later subtraction of the header size
  // both rely on it.
  if (!data || size < kZephSlotHeaderBytes || std::memcmp(data, "VQZK", 4) != 0 || get32(data + 4) != 1 ||
      get32(data + 12) != kZephSlotExtraBytes)
    return kZephSlotInvalid;
  const uint32_t length = get32(data + 8);
  if (length < 1 || length > kZephSlotMaxSnapshot) return kZephSlotInvalid;
  // The sum is made in 64 bits so that it cannot wrap. Extra bytes after the block are tolerated
  // and not checksummed.
  if (size - kZephSlotHeaderBytes < uint64_t(length) + kZephSlotExtraBytes) return kZephSlotTruncated;
  const uint8_t* body = data + kZephSlotHeaderBytes;
  if (crc32_compute(body, size_t(length) + kZephSlotExtraBytes) != get32(data + 16)) return kZephSlotChecksum;
  // The entries start 16 bytes into the block, after the counter, camera words and flags. They are
  // checked even when the checksum matches, since that proves nothing about the sizes being
  // drawable.
  if (!entries_valid(body + length + 16)) return kZephSlotInvalid;
  if (snapshot) *snapshot = body;
  if (snapshot_length) *snapshot_length = length;
  return kZephSlotOk;
}

int ZephSaveStateSlot(int slot) {
  if (slot < 0 || slot > 2 || !g_snes) return 0;
  const int n = slot + 1;
  RtlEnsureSaveDir();
  // A call with no buffer asks for the size needed; the second call below does the writing.
  const size_t need = RtlSaveSnapshotToMemory(nullptr, 0);
  if (need == 0 || need > kZephSlotMaxSnapshot) {
    state_toast("State Save Failed", n);
    return 0;
  }
  std::vector<uint8_t> file;
  try {
    file.resize(kZephSlotHeaderBytes + need + kZephSlotExtraBytes);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  uint8_t* body = file.data() + kZephSlotHeaderBytes;
  const size_t length = RtlSaveSnapshotToMemory(body, need);
  // The second call may produce fewer bytes than announced. From here on the actual length places
  // the block and sets the file size, so no gap is left between them.
  if (length == 0 || length > need) {
    state_toast("State Save Failed", n);
    return 0;
  }
  build_extra(body + length);
  uint8_t* h = file.data();
  std::memcpy(h, "VQZK", 4);
  put32(h + 4, 1);
  put32(h + 8, static_cast<uint32_t>(length));
  put32(h + 12, kZephSlotExtraBytes);
  // The checksum covers the snapshot and the block but not the header, so it has to wait until
  // build_extra has run.
  put32(h + 16, crc32_compute(body, length + kZephSlotExtraBytes));
  char path[1024];
  if (!slot_path(slot, path, sizeof path) ||
      !WriteFileAtomicReplacingLink(path, file.data(), kZephSlotHeaderBytes + length + kZephSlotExtraBytes)) {
    state_toast("State %d Save Failed", n);
    return 0;
  }
  state_toast("State %d Saved", n);
  return 1;
}

int ZephLoadStateSlot(int slot) {
  if (slot < 0 || slot > 2 || !g_snes) return 0;
  const int n = slot + 1;
  char path[1024];
  if (!slot_path(slot, path, sizeof path)) return 0;
  // Only a regular file of a slot's size at most: a FIFO or a device in its
  // place must not stall the game.
  size_t size = 0;
  // Cleared so that an ENOENT left over from an earlier call is not taken for an empty slot.
  errno = 0;
  uint8_t* data = ReadWholeFile(path, &size, kZephSlotHeaderBytes + kZephSlotMaxSnapshot + kZephSlotExtraBytes);
  if (!data) {
    if (errno == ENOENT)
      state_toast("State %d Empty", n);
    else
      state_toast("State Corrupt or Invalid", n);
    return 0;
  }
  // snapshot and extra point into this vector, so it must outlive the last read of the block
  // below.
  std::vector<uint8_t> file(data, data + size);
  std::free(data);
  const uint8_t* snapshot = nullptr;
  uint32_t length = 0;
  ZephSlotStatus status = ZephCheckStateSlot(file.data(), file.size(), &snapshot, &length);
  switch (status) {
    case kZephSlotOk:
      break;
    case kZephSlotTruncated:
      state_toast("State Corrupt or Truncated", n);
      return 0;
    case kZephSlotChecksum:
      state_toast("State Checksum Mismatch", n);
      return 0;
    default:
      state_toast("State Corrupt or Invalid", n);
      return 0;
  }
  // Up to here a failure leaves the camera, sprites and menu as they were.
  if (!RtlLoadSnapshotFromMemory(snapshot, length)) {
    state_toast("State Load Rejected", n);
    return 0;
  }

  const uint8_t* extra = snapshot + length;
  snes_frame_counter = static_cast<int32_t>(get32(extra));
  ZephCamCapture& c = g_zeph_cam;
  // The positions are restored but the pair stays marked as not usable, as ZephSpriteCaptureReset
  // does for the sprites.
  c.initialized = false;
  c.x_prev = static_cast<int16_t>(get16(extra + 4));
  c.y_prev = static_cast<int16_t>(get16(extra + 6));
  c.x_curr = static_cast<int16_t>(get16(extra + 8));
  c.y_curr = static_cast<int16_t>(get16(extra + 10));
  c.left_prev = c.left_curr = 0;
  Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
  ZephSpriteCaptureReset(ppu);
  // Filled in after the reset, so that the reset cannot disturb the restored entries.
  get_entries(extra + 16, g_zeph_oam.prev);
  get_entries(extra + 16 + 128 * kSpriteEntryBytes, g_zeph_oam.curr);
  if (g_zeph_menu.original_mode && ZephWram16(0x0B15) == 0x1994) ZephWramWrite16(0x0B15, 0x1944);
  ZephRequestClockReset();
  g_zeph_menu.menu_open = 0;
  // Closes the menu at once: its offset goes a full frame width to the left instead of sliding
  // there.
  g_zeph_menu.anim_x = -static_cast<float>(frame_width());
  state_toast("State %d Loaded", n);
  return 1;
}

void ZephSaveStateSlotHook(int slot, int pressed) {
  if (pressed) ZephSaveStateSlot(slot);
}

int ZephLoadStateSlotHook(int slot, int pressed) { return pressed ? ZephLoadStateSlot(slot) : 0; }

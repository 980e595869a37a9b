/*
 * Draws a panel of save slots with thumbnails and turns pad and key input into saves, loads and
 * slot changes. State lives in the single s_menu: input handlers change it and mark it dirty, and
 * the panel is redrawn only when its image is next requested. Frames are noted while the menu is
 * closed so that a save has a picture to store. In netplay the handlers only send requests, and
 * the functions with netplay in their names apply the results to this menu.
 */
#include "runtime/snes_savestate_menu.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "common/util.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/snapshot.h"
#include "runtime/snes_netplay.h"
#include "runtime/snes_osd.h"
#include "runtime/snes_overlay_draw.h"
#include "common/state_stream.h"

namespace {

constexpr int kThumbPixels = kSaveMenuThumbWidth * kSaveMenuThumbHeight;
constexpr int kPanelPixels = kSaveMenuPanelWidth * kSaveMenuPanelHeight;
constexpr uint16_t kB = 1u << 0, kSelect = 1u << 2, kUp = 1u << 4, kDown = 1u << 5, kA = 1u << 8, kX = 1u << 9,
                   kR = 1u << 11;
constexpr uint16_t kChord = kSelect | kR;

// The member initializers describe the closed menu at start, and the test reset relies on them to
// get back there.
struct Menu {
  bool open = false;
  int selected = 0;
  bool mirror = false;
  char status[48] = {};
  // The last pad polled, shared by poll_open and poll_nav, so a button held from one to the other
  // is not taken for a new press.
  uint16_t previous = 0;
  // Buttons still down from when the menu closed, hidden from the game until each is released.
  uint16_t guard = 0;
  // The direction being held: 1 down, -1 up, 0 none.
  int repeat = 0;
  uint32_t next_repeat = 0;
  bool dirty = true;
  uint32_t panel[kPanelPixels] = {};
  uint32_t thumbs[kSaveMenuSlots][kThumbPixels] = {};
  bool thumb_present[kSaveMenuSlots] = {};
  // False makes the next redraw read the thumbnail files again.
  bool scanned = false;
  uint32_t live[kThumbPixels] = {};
  // Set as soon as a frame is noted, before its pixels reach `live`; write_thumb therefore settles
  // the noted frame first.
  bool live_valid = false;
  // The last frame noted, scaled into `live` only when a save needs it.
  const uint32_t* noted = nullptr;
  int noted_w = 0, noted_h = 0;
  SnesSaveMenuCompose compose = nullptr;
  uint32_t compose_buffer[kSaveMenuComposePixels] = {};
};

Menu s_menu;

bool netplay() { return snes_netplay_active() != 0; }
bool netplay_controls() { return snes_netplay_is_host() && snes_netplay_menu_ready(); }
// Netplay leaves out the last slot, so counts and wrapping have to come from here and not from
// kSaveMenuSlots.
int slot_count() { return netplay() ? kSaveMenuSlots - 1 : kSaveMenuSlots; }

// The format may use at most one int, the slot number counted from 1. Texts without a conversion
// simply ignore it, and longer results are cut to 47 characters.
void set_status(const char* format, int slot) {
  std::snprintf(s_menu.status, sizeof s_menu.status, format, slot + 1);
  s_menu.dirty = true;
}

void clear_status() {
  s_menu.status[0] = 0;
  s_menu.dirty = true;
}

// An empty string means the path could not be built; callers test for it before touching the disk.
std::string slot_path(int slot) {
  char path[1024];
  return RtlSaveSlotPath(slot, path, sizeof path) ? std::string(path) : std::string();
}

// The slot's snapshot file exists and is not empty; its time when wanted.
bool slot_saved(int slot, time_t* when = nullptr) {
  std::string path = slot_path(slot);
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || st.st_size <= 0) return false;
  if (when) *when = st.st_mtime;
  return true;
}

// Picks the nearest source pixel without blending: from a source twice as wide, column 5 reads
// column 10. The width is also the row pitch, and the alpha is forced to opaque.
void scale_thumb(uint32_t* dst, const uint32_t* src, int width, int height) {
  for (int r = 0; r < kSaveMenuThumbHeight; ++r) {
    const uint32_t* row = src + size_t(int64_t(r) * height / kSaveMenuThumbHeight) * width;
    for (int c = 0; c < kSaveMenuThumbWidth; ++c)
      dst[r * kSaveMenuThumbWidth + c] = row[int64_t(c) * width / kSaveMenuThumbWidth] | 0xFF000000u;
  }
}

// The noted frame becomes the live thumbnail.
void settle_live() {
  if (!s_menu.noted) return;
  scale_thumb(s_menu.live, s_menu.noted, s_menu.noted_w, s_menu.noted_h);
  s_menu.noted = nullptr;
}

void scan_thumbs() {
  std::vector<uint8_t> bytes(kSaveMenuThumbFileBytes);
  for (int slot = 0; slot < kSaveMenuSlots; ++slot) {
    s_menu.thumb_present[slot] = false;
    std::string path = slot_path(slot);
    if (path.empty()) continue;
    // A regular file only, its picture's bytes at most: a FIFO, a device or
    // a folder in its place shows no picture and never stalls the menu.
    uint64_t size = 0;
    const int fd = OpenRegularFile((path + ".thumb").c_str(), &size);
    if (fd < 0) continue;
    // A longer file is read only up to the picture's size; a shorter one is read whole and then
    // refused by the parser's length check.
    const size_t got = size < bytes.size() ? size_t(size) : bytes.size();
    const bool read = ReadFully(fd, bytes.data(), got);
    close(fd);
    s_menu.thumb_present[slot] = read && snes_savestate_thumb_parse(bytes.data(), got, s_menu.thumbs[slot]);
  }
  s_menu.scanned = true;
  s_menu.dirty = true;
}

// Stores the tag, then width at byte 4, height at byte 8 and the pixels from byte 12, the layout
// snes_savestate_thumb_parse expects.
void write_thumb(int slot) {
  std::string path = slot_path(slot);
  if (path.empty()) return;
  settle_live();
  std::vector<uint8_t> bytes(kSaveMenuThumbFileBytes);
  std::memcpy(bytes.data(), "STHB", 4);
  state_put_u32(&bytes[4], kSaveMenuThumbWidth);
  state_put_u32(&bytes[8], kSaveMenuThumbHeight);
  for (int i = 0; i < kThumbPixels; ++i) state_put_u32(&bytes[12 + 4 * i], s_menu.live[i] | 0xFF000000u);
  WriteFileAtomicReplacingLink((path + ".thumb").c_str(), bytes.data(), bytes.size());
}

// Prefers the host's composed picture and falls back to the last noted frame when there is no
// composer, it fails or its size is out of range.
void capture_thumbnail(int slot) {
  int w = 0, h = 0;
  if (s_menu.compose && s_menu.compose(s_menu.compose_buffer, kSaveMenuComposePixels, &w, &h) && w > 0 && h > 0 &&
      int64_t(w) * h <= kSaveMenuComposePixels) {
    scale_thumb(s_menu.live, s_menu.compose_buffer, w, h);
    // Dropped so that settle_live, called from write_thumb, does not scale the older noted frame
    // over the composed picture.
    s_menu.noted = nullptr;
    s_menu.live_valid = true;
  }
  if (slot >= 0 && slot < kSaveMenuSlots && s_menu.live_valid) write_thumb(slot);
  scan_thumbs();
}

void select_slot(int slot) {
  s_menu.selected = slot;
  clear_status();
  snes_netplay_menu_cursor(slot);
}

// Acts on the selected slot. In netplay it only asks for the save or load and shows whether the
// request was taken; otherwise it does the work at once, and only a successful load closes the
// menu.
void submit(bool save) {
  int slot = s_menu.selected;
  bool quick = slot == kRtlQuickSlot;
  if (netplay()) {
    if (!netplay_controls()) return;
    if (save) {
      set_status(snes_netplay_menu_save(slot) ? "SAVING SLOT %02d ON EVERY PEER" : "BUSY - TRY AGAIN: SLOT %02d", slot);
    } else if (!slot_saved(slot)) {
      set_status("SLOT %02d IS EMPTY", slot);
    } else {
      set_status(snes_netplay_menu_load(slot) ? "LOADING SLOT %02d ON EVERY PEER" : "BUSY - TRY AGAIN: SLOT %02d",
                 slot);
    }
    return;
  }
  RtlEnsureSaveDir();
  std::string path = slot_path(slot);
  if (save) {
    if (!path.empty() && RtlSaveSnapshot(path.c_str())) {
      // Taken after the state file is written, so a failed save leaves the slot's earlier
      // thumbnail alone.
      capture_thumbnail(slot);
      set_status(quick ? "QUICK STATE SAVED" : "SAVED SLOT %02d", slot);
      if (quick)
        snes_osd_push("Quick state saved", 0);
      else
        snes_osd_push_slot_saved(slot + 1);
    } else {
      set_status(quick ? "QUICK SAVE FAILED" : "SAVE FAILED: SLOT %02d", slot);
      // The menu's status line has no room for the reason: the message line says it.
      const char* why = path.empty() ? "its name does not fit" : RtlSnapshotSaveFailure();
      if (quick) {
        char text[128];
        std::snprintf(text, sizeof text, "Quick state save failed: %s", why);
        snes_osd_push(text, 0);
      } else {
        snes_osd_push_slot_save_failed(slot + 1, why);
      }
    }
    return;
  }
  if (!slot_saved(slot)) {
    set_status(quick ? "QUICK SLOT IS EMPTY" : "SLOT %02d IS EMPTY", slot);
    if (quick)
      snes_osd_push("Quick slot is empty", 0);
    else
      snes_osd_push_slot_empty(slot + 1);
    return;
  }
  if (RtlLoadSnapshot(path.c_str())) {
    if (quick)
      snes_osd_push("Quick state loaded", 0);
    else
      snes_osd_push_slot_loaded(slot + 1);
    snes_savestate_menu_close();
  } else {
    set_status(quick ? "QUICK LOAD FAILED" : "LOAD FAILED: SLOT %02d", slot);
  }
}

void plain_close() {
  s_menu.open = false;
  s_menu.mirror = false;
  s_menu.repeat = 0;
  clear_status();
  // The button that closed the menu is still down; without this the game would receive it as a
  // press.
  s_menu.guard = s_menu.previous;
}

// --- The panel -----------------------------------------------------------------

void text(int x, int y, const char* t, uint32_t color, int scale = 1) {
  snes_ovl_draw_text(s_menu.panel, kSaveMenuPanelWidth, kSaveMenuPanelHeight, x, y, t, color, scale);
}
void rect(int x, int y, int w, int h, uint32_t color) {
  snes_ovl_fill_rect(s_menu.panel, kSaveMenuPanelWidth, kSaveMenuPanelHeight, x, y, w, h, color);
}
void outline(int x, int y, int w, int h, uint32_t color) {
  snes_ovl_stroke_rect(s_menu.panel, kSaveMenuPanelWidth, kSaveMenuPanelHeight, x, y, w, h, color);
}
void button(int x, int y, char ch, uint32_t color) {
  snes_ovl_draw_button(s_menu.panel, kSaveMenuPanelWidth, kSaveMenuPanelHeight, x, y, ch, color);
}

// Cards sit 112 pixels apart: the third (k = 2) covers rows 276 to 381, just above the footer at
// 388.
void draw_card(int k, int slot) {
  int y = 112 * k;
  bool sel = slot == s_menu.selected;
  rect(20, y + 52, 472, 106, sel ? 0xFF2B2830u : 0xFF191D27u);
  outline(20, y + 52, 472, 106, sel ? 0xFFFFD24Du : 0xFF303746u);
  char label[16];
  if (slot == kRtlQuickSlot)
    std::snprintf(label, sizeof label, "QUICK");
  else
    std::snprintf(label, sizeof label, "SLOT %02d", slot + 1);
  text(32, y + 66, label, sel ? 0xFFFFD24Du : 0xFFE2E5EBu);
  time_t when = 0;
  // Asked of the disk at each redraw, while the picture comes from the last scan, so a saved slot
  // without a usable thumbnail shows SAVED.
  bool saved = slot_saved(slot, &when);
  if (s_menu.thumb_present[slot]) {
    const uint32_t* t = s_menu.thumbs[slot];
    // Nearest-pixel scaling again, from the stored thumbnail to a 116x100 area inside the card.
    for (int i = 0; i < 100; ++i)
      for (int j = 0; j < 116; ++j)
        s_menu.panel[(y + 55 + i) * kSaveMenuPanelWidth + 108 + j] =
            t[(i * kSaveMenuThumbHeight / 100) * kSaveMenuThumbWidth + j * kSaveMenuThumbWidth / 116] | 0xFF000000u;
  } else {
    rect(108, y + 55, 116, 100, 0xFF242A35u);
    text(142, y + 98, saved ? "SAVED" : "NEW", saved ? 0xFF9AA3B2u : 0xFF707887u);
  }
  outline(108, y + 55, 116, 100, 0xFF3A4352u);
  char stamp[32] = "NEW SLOT";
  struct tm local;
  if (saved && localtime_r(&when, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
  text(242, y + 94, stamp, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u);
  if (sel) text(420, y + 136, "SELECT", 0xFFFFD24Du);
}

void draw_panel() {
  for (uint32_t& p : s_menu.panel) p = 0xFF0F1118u;
  rect(0, 0, 512, 40, 0xFF171B25u);
  text(20, 12, "SAVE STATES", 0xFFFFD24Du, 2);
  text(384, 16, "SELECT+R MENU", 0xFFB8BDC8u);
  // Has to come before the end of the redraw, because the scan marks the panel dirty and the last
  // line clears that.
  if (!s_menu.scanned) scan_thumbs();
  int count = slot_count();
  // Keeps the selected slot in the middle of three cards except at the ends. With 12 slots and
  // index 11 selected, first is 10, then pulled back to 9, and the range reads 10-12.
  int first = s_menu.selected - 1 < 0 ? 0 : s_menu.selected - 1;
  if (first > count - 3) first = count - 3;
  char range[32];
  std::snprintf(range, sizeof range, "%02d-%02d / %02d", first + 1, first + 3, count);
  text(20, 42, range, 0xFF7F8796u);
  for (int k = 0; k < 3; ++k) draw_card(k, first + k);
  rect(0, 388, 512, 60, 0xFF171B25u);
  button(20, 398, 'A', 0xFF6BE06Bu);
  button(116, 398, 'X', 0xFF5FA8FFu);
  button(212, 398, 'B', 0xFFFF6B6Bu);
  text(44, 402, "LOAD", 0xFFE2E5EBu);
  text(140, 402, "SAVE", 0xFFE2E5EBu);
  text(236, 402, "BACK", 0xFFE2E5EBu);
  text(316, 402, "UP DOWN SLOT", 0xFF7F8796u);
  text(20, 422,
       s_menu.mirror ? "NETPLAY: THE HOST CONTROLS THIS MENU" : "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK",
       0xFFB8BDC8u);
  if (s_menu.status[0]) text(20, 436, s_menu.status, 0xFFFFD24Du);
  s_menu.dirty = false;
}

}  // namespace

void snes_savestate_menu_set_compose(SnesSaveMenuCompose compose) { s_menu.compose = compose; }

// Keeps the pointer, not a copy, so the pixels must stay readable until settle_live has scaled
// them or another frame replaces them.
void snes_savestate_menu_note_frame(const uint32_t* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return;
  // While the menu is open the picture from before it is kept, except in netplay until the netplay
  // menu is ready.
  if (s_menu.open && !(netplay() && !snes_netplay_menu_ready())) return;
  s_menu.noted = pixels;
  s_menu.noted_w = width;
  s_menu.noted_h = height;
  s_menu.live_valid = true;
}

// Opens on the poll where both chord buttons are first down together: 0x0004 followed by 0x0804
// opens, and holding 0x0804 does nothing more. The previous pad is updated even while the menu is
// open, so passing the same sample here and then to poll_nav would hide its presses.
int snes_savestate_menu_poll_open(uint16_t pad) {
  uint16_t old = s_menu.previous;
  s_menu.previous = pad;
  if (s_menu.open || (pad & kChord) != kChord || (old & kChord) == kChord) return 0;
  // A refused netplay request leaves the menu closed, and the chord has to be released and pressed
  // again.
  if (netplay() && !snes_netplay_menu_open()) return 0;
  if (netplay() && s_menu.selected == kRtlQuickSlot) s_menu.selected = 0;
  s_menu.open = true;
  settle_live();  // frames are no longer noted while it is open
  s_menu.mirror = false;
  clear_status();
  if (netplay()) std::snprintf(s_menu.status, sizeof s_menu.status, "PAUSING EVERY PEER ON ONE FRAME...");
  s_menu.scanned = false;
  s_menu.repeat = 0;
  s_menu.dirty = true;
  return 1;
}

void snes_savestate_menu_poll_nav(uint16_t pad, uint32_t time_ms) {
  // The pad is still recorded when input is ignored, so buttons held through that time do not
  // count as new presses afterwards.
  if ((netplay() && !netplay_controls()) || !s_menu.open) {
    s_menu.previous = pad;
    return;
  }
  uint16_t pressed = pad & uint16_t(~s_menu.previous);
  s_menu.previous = pad;
  // The chord closes the menu only if one of its buttons is newly pressed; the press that opened
  // it is already in the previous pad.
  if (((pressed & kChord) && (pad & kChord) == kChord) || (pressed & kB)) {
    snes_savestate_menu_close();
    return;
  }
  if (pressed & kA) {
    submit(false);
    return;
  }
  if (pressed & kX) {
    submit(true);
    return;
  }
  int direction = (pad & kDown) ? 1 : (pad & kUp) ? -1 : 0;
  if (direction == 0) {
    s_menu.repeat = 0;
    return;
  }
  // A new direction moves at once and then waits the longer first delay. The signed difference
  // survives the clock's wrap: at 0xFFFFFFF0 with the next repeat at 0x10 it is -32, so it still
  // waits.
  if (direction != s_menu.repeat) {
    s_menu.repeat = direction;
    s_menu.next_repeat = time_ms + kSaveMenuFirstRepeatMs;
  } else if (int32_t(time_ms - s_menu.next_repeat) >= 0) {
    s_menu.next_repeat = time_ms + kSaveMenuRepeatMs;
  } else {
    return;
  }
  int count = slot_count();
  // Adding count handles the negative remainder: from slot 0 going up with 12 slots, -1 becomes
  // 11.
  select_slot(((s_menu.selected + direction) % count + count) % count);
}

void snes_savestate_menu_handle_key(int keycode, bool is_repeat) {
  if (!s_menu.open || is_repeat || (netplay() && !netplay_controls())) return;
  // Backspace and Escape.
  if (keycode == 8 || keycode == 27) {
    snes_savestate_menu_close();
    return;
  }
  int slot = -1;
  if (keycode >= '1' && keycode <= '9') slot = keycode - '1';
  if (keycode == '0') slot = 9;
  // The two keys after 0 continue the row, reaching the slots labelled 11 and 12.
  if (keycode == '-') slot = 10;
  if (keycode == '=') slot = 11;
  if (keycode == 'q' && !netplay()) slot = kRtlQuickSlot;
  if (slot >= 0) select_slot(slot);
}

bool snes_savestate_menu_is_open() { return s_menu.open; }
int snes_savestate_menu_selected() { return s_menu.selected; }
const char* snes_savestate_menu_status() { return s_menu.status; }

// During a netplay pause nothing closes here: the host asks netplay to end it, other peers are
// ignored, and the panel goes away through snes_savestate_menu_netplay_hide.
void snes_savestate_menu_close() {
  if (netplay() && snes_netplay_menu_paused()) {
    if (snes_netplay_is_host()) snes_netplay_menu_close();
    return;
  }
  plain_close();
}

// A guarded button reads as up until it has been released once. With guard 0x0001, pad 0x0001
// gives 0; a later pad of 0 clears the guard, and the next press gets through.
uint16_t snes_savestate_menu_filter_guest_input(uint16_t pad) {
  uint16_t out = pad & uint16_t(~s_menu.guard);
  s_menu.guard &= pad;
  return out;
}

// The image stays owned by the menu and is overwritten by the next redraw.
int snes_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  bool shown = s_menu.open;
  if (shown && s_menu.dirty) draw_panel();
  if (pixels) *pixels = shown ? s_menu.panel : nullptr;
  if (width) *width = shown ? kSaveMenuPanelWidth : 0;
  if (height) *height = shown ? kSaveMenuPanelHeight : 0;
  return shown ? 1 : 0;
}

// The largest centred 4:3 area: 1920x1080 gives 1440x1080 at x = 240. A size of zero or less gives
// all zeros.
void snes_savestate_menu_viewport(int width, int height, int* x, int* y, int* w, int* h) {
  int rx = 0, ry = 0, rw = 0, rh = 0;
  if (width > 0 && height > 0) {
    if (3 * int64_t(width) > 4 * int64_t(height)) {
      rw = int(4 * int64_t(height) / 3);
      rh = height;
      rx = (width - rw) / 2;
    } else {
      rw = width;
      rh = int(3 * int64_t(width) / 4);
      ry = (height - rh) / 2;
    }
  }
  if (x) *x = rx;
  if (y) *y = ry;
  if (w) *w = rw;
  if (h) *h = rh;
}

// Gives a slot its thumbnail from the last noted frame, without asking the composer, then rereads
// the pictures.
void snes_savestate_menu_note_slot_saved(int slot) {
  if (slot < 0 || slot > kRtlQuickSlot) return;
  if (s_menu.live_valid) write_thumb(slot);
  scan_thumbs();
}

// May be called with the menu already open, in which case status and key repeat are kept. Returns
// 1 on a peer that only mirrors the host.
int snes_savestate_menu_netplay_show() {
  if (s_menu.selected == kRtlQuickSlot) s_menu.selected = 0;
  if (!s_menu.open) {
    s_menu.open = true;
    settle_live();
    s_menu.repeat = 0;
    clear_status();
  }
  s_menu.scanned = false;
  s_menu.dirty = true;
  s_menu.mirror = !snes_netplay_is_host();
  if (!s_menu.mirror) snes_netplay_menu_cursor(s_menu.selected);
  return s_menu.mirror ? 1 : 0;
}

void snes_savestate_menu_netplay_hide() {
  if (s_menu.open) plain_close();
}

// Does not go through select_slot, which would send the received cursor back to netplay.
void snes_savestate_menu_netplay_cursor(int slot) {
  if (slot < 0 || slot >= kRtlQuickSlot) return;
  s_menu.selected = slot;
  clear_status();
}

void snes_savestate_menu_netplay_status(const char* format, int slot) {
  // The slot files may have changed, so the thumbnails are read again at the next redraw.
  s_menu.scanned = false;
  if (format) set_status(format, slot);
}

// Success depends on the state file alone; the thumbnail's outcome is not reported.
int snes_savestate_menu_netplay_write_slot(int slot) {
  if (slot < 0 || slot >= kRtlQuickSlot) return 0;
  RtlEnsureSaveDir();
  std::string path = slot_path(slot);
  if (path.empty() || !RtlSaveSnapshot(path.c_str())) return 0;
  capture_thumbnail(slot);
  return 1;
}

// Pixels are written only after the length, tag and both dimensions match, so a refused file
// leaves the caller's buffer as it was. Bytes past the picture are ignored.
bool snes_savestate_thumb_parse(const uint8_t* data, size_t length, uint32_t* pixels) {
  if (!data || !pixels || length < kSaveMenuThumbFileBytes || std::memcmp(data, "STHB", 4) != 0 ||
      state_get_u32(data + 4) != uint32_t(kSaveMenuThumbWidth) || state_get_u32(data + 8) != uint32_t(kSaveMenuThumbHeight))
    return false;
  for (int i = 0; i < kThumbPixels; ++i) pixels[i] = state_get_u32(data + 12 + 4 * i) | 0xFF000000u;
  return true;
}

// Rebuilds the menu in place, which avoids a temporary of its size on the stack; only the host's
// composer is carried over.
void snes_savestate_menu_reset_for_test() {
  SnesSaveMenuCompose compose = s_menu.compose;
  s_menu.~Menu();
  new (&s_menu) Menu();
  s_menu.compose = compose;
}

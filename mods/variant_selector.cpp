/*
 * Once per frame the input filter rebuilds the list of variants that share the active one's group,
 * tests a work-RAM byte to decide whether the band shows, and turns fresh button presses into a
 * highlight, a profile or a pending switch. The draw call paints from that same file-level state,
 * so it shows what the last filter or sync call left behind. A confirmed choice waits until the
 * host collects it with the take call. Sync realigns highlight and profile with the active variant
 * and drops an uncollected switch.
 */
#include "mods/variant_selector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mods/content_variant.h"
#include "runtime/snes_overlay_draw.h"

namespace {

constexpr uint32_t kLeft = 1u << 6, kRight = 1u << 7, kUp = 1u << 4, kDown = 1u << 5;
constexpr uint32_t kA = 1u << 8, kStart = 1u << 3, kB = 1u << 0, kY = 1u << 1, kX = 1u << 9;

SnesVariant* s_group[kSnesVariantSlots];
int s_group_count;
int s_highlight;
int s_profile = 1;
bool s_visible;
uint32_t s_frame;
uint32_t s_prev;
// Buttons the selector has acted on and still hides from the game; each bit stays set until that
// button is released.
uint32_t s_guard;
bool s_switch_pending;
SnesVariant* s_switch_variant;
int s_switch_profile;

void build_group() {
  s_group_count = 0;
  const SnesVariant* active = snes_variant_active();
  if (!active) return;
  for (int i = 0; i < snes_variant_count() && s_group_count < kSnesVariantSlots; i++) {
    SnesVariant* v = snes_variant_at(i);
    if (std::strcmp(v->selector_group, active->selector_group) == 0) s_group[s_group_count++] = v;
  }
  // Variants with equal selector_order keep their registry order, so the list doesn't shuffle
  // between the rebuilds made every frame.
  std::stable_sort(s_group, s_group + s_group_count,
                   [](const SnesVariant* a, const SnesVariant* b) { return a->selector_order < b->selector_order; });
}

int active_index() {
  const SnesVariant* active = snes_variant_active();
  for (int i = 0; i < s_group_count; i++)
    if (s_group[i] == active) return i;
  return -1;
}

// Upper-cased into out (at most `limit` characters).
void upper(const char* text, char* out, size_t limit) {
  size_t n = 0;
  for (; text[n] && n < limit; n++) out[n] = text[n] >= 'a' && text[n] <= 'z' ? char(text[n] - 32) : text[n];
  out[n] = '\0';
}

}  // namespace

void snes_variant_selector_sync() {
  build_group();
  const int active = active_index();
  s_highlight = active < 0 ? 0 : active;
  s_profile = snes_variant_active_profile();
  s_switch_pending = false;
  s_switch_variant = nullptr;
  s_guard = 0;
}

uint32_t snes_variant_selector_filter_input(uint32_t buttons, const uint8_t* wram) {
  s_frame++;
  build_group();
  const uint32_t current = buttons & 0xFFF;
  const uint32_t pressed = current & ~s_prev;
  // A released button leaves the guard here. Without the guard, the B that cancels would reach the
  // game on the next frame, while still held.
  s_guard &= current;
  // Updated before the early return below, so a button already held when the band appears doesn't
  // count as a new press.
  s_prev = current;
  const SnesVariant* active = snes_variant_active();
  const int active_at = active_index();
  // 0x1FFFF is the last byte of the 128 KiB work RAM, and the range test must come before the
  // read.
  if (s_group_count <= 1 || !active || !active->selector_wram_enabled || !wram ||
      active->selector_wram_address > 0x1FFFF || wram[active->selector_wram_address] != active->selector_wram_value) {
    s_visible = false;
    if (active_at >= 0) s_highlight = active_at;
    return buttons & ~s_guard;
  }
  s_visible = true;
  if (s_highlight >= s_group_count) s_highlight = 0;
  auto moved = [&] {
    // Another variant starts at profile 1; coming back to the active one restores the profile
    // being played.
    s_profile = s_highlight == active_at ? snes_variant_active_profile() : 1;
  };
  if (pressed & kLeft) {
    // Adding the count before subtracting keeps the value from going negative: with 3 variants, 0
    // becomes (0 + 3 - 1) % 3 = 2.
    s_highlight = (s_highlight + s_group_count - 1) % s_group_count;
    moved();
    s_guard |= kLeft;
  } else if (pressed & kRight) {
    s_highlight = (s_highlight + 1) % s_group_count;
    moved();
    s_guard |= kRight;
  } else if (s_highlight != active_at) {
    if (pressed & kUp) {
      s_profile = s_profile <= 1 ? 3 : s_profile - 1;
      s_guard |= kUp;
    } else if (pressed & kDown) {
      s_profile = s_profile >= 3 ? 1 : s_profile + 1;
      s_guard |= kDown;
    } else if (pressed & (kA | kStart)) {
      // Confirming an unavailable variant records no switch, but the press is still guarded below.
      if (s_group[s_highlight]->available) {
        s_switch_pending = true;
        s_switch_variant = s_group[s_highlight];
        s_switch_profile = s_profile;
      }
      s_guard |= pressed & (kA | kStart);
    } else if (pressed & (kB | kY | kX)) {
      if (active_at >= 0) s_highlight = active_at;
      s_profile = snes_variant_active_profile();
      s_guard |= pressed & (kB | kY | kX);
    }
  }
  // On the active variant the game gets everything except guarded buttons, so Start still works
  // there. On another variant the whole blocked mask is removed as well, pressed or held.
  if (s_highlight == active_at) return buttons & ~s_guard;
  return buttons & ~s_guard & ~kVariantSelectorBlockedButtons;
}

// Hands over a pending switch once: the flag is cleared even if both pointers are null, and later
// calls return 0 until another confirmation.
int snes_variant_selector_take_switch(SnesVariant** variant, int* profile) {
  if (!s_switch_pending) return 0;
  s_switch_pending = false;
  if (variant) *variant = s_switch_variant;
  if (profile) *profile = s_switch_profile;
  s_switch_variant = nullptr;
  return 1;
}

int snes_variant_selector_visible() { return s_visible ? 1 : 0; }
int snes_variant_selector_highlight_index() { return s_highlight; }
int snes_variant_selector_highlight_profile() { return s_profile; }

void snes_variant_selector_draw(uint32_t* pixels, int pitch, int width, int height) {
  if (!s_visible || !pixels || width <= 0 || height <= 0 || s_highlight < 0 || s_highlight >= s_group_count) return;
  const int stride = pitch / 4;
  const int s = width < 512 ? 1 : 2;
  const SnesVariant* v = s_group[s_highlight];
  const bool on_active = v == snes_variant_active();
  snes_ovl_fill_rect(pixels, stride, height, 0, 4 * s, width, 26 * s, 0xC0101018);

  char name[96];
  upper(v->display_name, name, 95);
  const int name_len = int(std::strlen(name));
  // A character cell is 8 * s pixels wide, so a 10-letter name at width 256 starts at (256 - 80) /
  // 2 = 88.
  const int name_x = (width - name_len * 8 * s) / 2;
  snes_ovl_draw_text(pixels, stride, height, name_x, 7 * s, name, on_active ? 0xFF6BE06B : 0xFFF0F0F0, s);

  char line[192], raw[192];
  if (on_active)
    std::snprintf(raw, sizeof raw, "PLAYING  PROFILE %d", snes_variant_active_profile());
  else if (v->available)
    std::snprintf(raw, sizeof raw, "PROFILE %d/%d  A: PLAY  B: BACK", s_profile, 3);
  else
    std::snprintf(raw, sizeof raw, "%s", v->status);
  upper(raw, line, 191);

  // The arrows blink on the active variant, 16 frames on and 16 off, and stay lit on others. The
  // counter advances in the input filter, not here.
  if (s_group_count > 1 && (!on_active || (s_frame & 16))) {
    snes_ovl_draw_text(pixels, stride, height, name_x - 16 * s, 7 * s, "<", 0xFFFFD24D, s);
    snes_ovl_draw_text(pixels, stride, height, name_x + name_len * 8 * s + 8 * s, 7 * s, ">", 0xFFFFD24D, s);
  }
  int line_x = (width - int(std::strlen(line)) * 8 * s) / 2;
  // At width 256 more than 32 characters would give a negative start, so long status text begins
  // at the left edge.
  if (line_x < 0) line_x = 0;
  snes_ovl_draw_text(pixels, stride, height, line_x, 17 * s, line,
                     on_active ? 0xFF8A8A96 : v->available ? 0xFFF0F0F0 : 0xFFFF8A6B, s);

  const int dots_x = (width - s_group_count * 6 * s) / 2;
  for (int i = 0; i < s_group_count; i++)
    snes_ovl_fill_rect(pixels, stride, height, dots_x + i * 6 * s, 27 * s, 4 * s, 2 * s,
                       i == s_highlight ? 0xFFFFD24D : 0xFF8A8A96);
}

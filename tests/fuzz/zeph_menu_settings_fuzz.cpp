// The slide menu's six settings files: whatever a file holds, every value the
// readers store stays inside the range the menu and the renderer index with.
#include <cstdint>
#include <cstdlib>

#include "game/slide_menu.h"
#include "game/slide_menu_ui.h"

namespace {

// Aborting, unlike assert, still fires when NDEBUG is defined, and libFuzzer saves the input that
// led to it.
void check(bool ok) {
  if (!ok) std::abort();
}

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }
// The flags are stored as whole bytes, so a reader that copies a number such as 2 from the text
// fails here although 2 would still act as true.
bool flag(uint8_t v) { return v <= 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The menu state is a global that outlives one input. Without this reset a value stored by an
  // earlier input could fail a later one, and the crash would not reproduce from its own file.
  ZephMenuDefaults(&g_zeph_menu, true);
  const char* text = reinterpret_cast<const char*>(data);
  // The same bytes go to six readers in turn. They carry no terminating zero, so a reader has to
  // stop at size.
  ZephParseVideoConfig(text, size);
  ZephParseMapPillarboxConfig(text, size);
  ZephParseCrtConfig(text, size);
  ZephParseBloomConfig(text, size);
  ZephParseDialogConfig(text, size);
  ZephParseDebugConfig(text, size);

  const ZephMenuState& m = g_zeph_menu;
  check(in(m.ws_mode, 0, 2) && in(m.hud_mode, 0, 1));
  check(flag(m.pillarbox) && flag(m.lock_60fps) && flag(m.interpolate_sprites) && flag(m.enhanced_ring_menu) &&
        flag(m.original_mode) && flag(m.menu_full_font) && flag(m.eliminate_lag_frames));
  for (uint8_t v : m.map_pillarbox) check(v <= 9);
  check(in(m.crt_preset, 0, 10) && in(m.crt_density, 0, 4) && in(m.crt_opacity, 0, 6) && in(m.crt_thickness, 0, 1) &&
        in(m.crt_mask, 0, 3) && in(m.crt_bloom, 0, 3) && in(m.crt_vignette, 0, 2));
  check(in(m.bloom_preset, 0, 8) && in(m.bloom_intensity, 0, 6) && in(m.bloom_threshold, 0, 3) &&
        in(m.bloom_radius, 0, 3) && in(m.bloom_blend, 0, 2) && in(m.bloom_tint, 0, 3));
  check(in(m.dialog_theme, 0, 8));
  check(flag(m.inf_hp) && flag(m.inf_stamina) && flag(m.one_hit_ko) && flag(m.walk_walls) && flag(m.exp_2x) &&
        flag(m.fix_silver_sheath) && flag(m.fix_atlas_underflow) && flag(m.fix_dog_leveling) &&
        flag(m.fix_softlocks) && flag(m.jukebox_keep_song));
  return 0;
}

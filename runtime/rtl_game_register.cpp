/*
 * Stores the current game's record; each registration also clears the extra-state bound and
 * applies the game's coverage default before calling msu1_init.
 */
#include "execution/tier2_capture.h"
#include "execution/engine_links.h"
#include "machine/msu1.h"
#include "runtime/common_rtl_rollback.h"
#include "runtime/rtl_game_info.h"

const RtlGameInfo* g_rtl_game_info;

int RtlRegisterGame(const RtlGameInfo* info) {
  g_rtl_game_info = info;
  RtlSetStateExtraBound(nullptr);
  tier2_capture_set_default_enabled(info != nullptr && info->tier2_default != 0);
  return msu1_init();
}

const char* rtl_game_title() {
  // A record without a slug reads as unknown too, so callers get text either way.
  return g_rtl_game_info && g_rtl_game_info->slug ? g_rtl_game_info->slug : "unknown";
}

namespace {
// The engine's coverage manifests carry the game's title.
[[maybe_unused]] const bool s_engine_links_set = [] {
  g_engine_links.game_title = rtl_game_title;
  return true;
}();
}  // namespace

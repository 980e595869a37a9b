// The game's record registered with the runtime: its names and the hooks the
// frame cycle, the snapshot code and the rollback code call.
#pragma once

#include <cstddef>
#include <cstdint>

struct StateStream;

struct RtlGameInfo {
  const char* slug;  // coverage journal title, legacy SRAM name
  const void* spare_1;
  void (*run_frame)();
  void (*draw_ppu_frame)();
  const void* spare_2;
  const char* save_prefix;  // slot file names, e.g. "save"
  void (*state_extra_save)(StateStream* stream);
  void (*state_extra_load)(StateStream* stream, int version);
  void (*state_extra_loaded)(int version);
  void (*reset_alt)();
  void (*reset)();
  int32_t tier2_default;
  uint32_t min_snapshot_version;
  size_t (*rollback_extra_bound)();
  size_t (*rollback_extra_save)(uint8_t* destination, size_t room);  // bytes written, 0 = failure
  int (*rollback_extra_load)(const uint8_t* source, size_t length);  // nonzero = success
  const char* (*state_identity)();                                    // non-null turns the guard on
  bool (*state_preflight)(const uint8_t* payload, size_t length);
  bool (*state_gate)(const char* path, const void* data, size_t length);
  bool (*pre_frame)(uint32_t* input);  // false skips the frame
  void (*post_frame)();
};
static_assert(sizeof(void*) == 8, "the record layout assumes 64-bit pointers");
static_assert(sizeof(RtlGameInfo) == 20 * sizeof(void*), "RtlGameInfo is twenty pointer-sized places");
static_assert(offsetof(RtlGameInfo, tier2_default) == 11 * sizeof(void*), "tier2_default follows reset");
static_assert(offsetof(RtlGameInfo, min_snapshot_version) == 11 * sizeof(void*) + 4,
              "min_snapshot_version shares the place of tier2_default");
static_assert(offsetof(RtlGameInfo, rollback_extra_bound) == 12 * sizeof(void*), "rollback hooks follow");
static_assert(offsetof(RtlGameInfo, post_frame) == 19 * sizeof(void*), "post_frame is the last place");

extern const RtlGameInfo* g_rtl_game_info;

// Makes `info` the current game (null is accepted); returns msu1_init's result.
int RtlRegisterGame(const RtlGameInfo* info);
// The registered slug, or "unknown".
const char* rtl_game_title();

// How a game describes itself to the desktop host: names, the expected ROM,
// its default configuration, its runtime record and the hooks the host calls.
// One constant instance per game; the host only reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/rom_identity.h"
#include "runtime/rtl_game_info.h"

struct HostFrameStats {
  uint32_t frame_count;
  double seconds_since_start;
  double frame_work_seconds;
  int32_t audio_rate;  // 0 without audio
};

// Where the frame is drawn inside the window, in window pixels.
struct HostViewport {
  int32_t x, y, width, height;
};
// May change the viewport the renderer worked out for a frame of
// draw_width x draw_height in a window_width x window_height window.
using HostViewportHook = void (*)(int draw_width, int draw_height, int window_width, int window_height,
                                  HostViewport* viewport);

// A picture the game wants drawn over the frame by the renderer itself (at
// window resolution), filled by the descriptor's native-overlay hook into a
// zeroed record. Nothing is drawn unless key, path, width, height, the frame
// size and opacity are all set.
struct GameNativeOverlay {
  uint64_t key;      // identifies the picture; a new key loads it again
  const char* path;  // image file (PNG)
  float x, y, width, height;           // the picture's box in frame pixels
  int32_t frame_width, frame_height;  // the frame those are measured in
  int32_t keep_aspect;                // fit inside the box at its own aspect
  int32_t opacity;  // 0 hides it; the picture is drawn with its own alpha
};

struct SnesHdFrame;
struct VantraLauncherCGameInfo;

struct DesktopGameDescriptor {
  const char* display_name;  // required
  const char* window_title;
  const char* launcher_title;
  const char* region_label;
  const char* rom_file_name;
  const char* rom_sha256;  // 64 hex digits
  const char* rom_crc32;   // 8 hex digits
  const char* game_id;     // none disables mods
  const char* build_version;
  const char* env_prefix;
  const char* sram_path;
  const char* default_config_ini;
  const RtlGameInfo* game_info;  // required
  int32_t pad_seats;
  int32_t offer_widescreen;
  int32_t offer_msu1;
  double simulation_hz;
  int32_t frame_width;
  int32_t frame_height;
  int32_t ppu_widescreen;
  int32_t state_menu_keys;
  int32_t offer_aspect;
  int32_t offer_shader;
  void* (*create_spc_player)();
  const void* (*mod_provider_source)();
  // An HD frame the game made itself, presented in place of the capture's.
  const SnesHdFrame* (*custom_frame)();
  void (*after_config)();
  void (*rom_loaded)(const uint8_t* bytes, size_t size);
  void (*on_reset)();
  void (*pre_frame)();
  void (*post_frame_stats)(const HostFrameStats* stats);
  int (*keep_frame_backlog)();
  // Given the drawable size, may change the size of the next frame.
  void (*frame_size)(int drawable_width, int drawable_height, int* width, int* height);
  void (*begin_sim_frame)(unsigned frame);
  // After each captured frame: the PPU's pixels and the frame number.
  void (*on_frame_captured)(uint32_t* ppu_pixels, unsigned frame);
  // Composes the presented frame into `target` (rows `pitch` bytes apart)
  // from the PPU's pixels at interpolation factor `alpha`; nonzero when it
  // drew the frame itself.
  int (*draw_frame)(uint32_t* target, int pitch, const uint32_t* ppu_pixels, int width, int height, double alpha);
  double (*presentation_hz)(double display_hz);
  int32_t (*window_base_width)(int32_t frame_width);
  int32_t (*window_base_height)();
  HostViewportHook compute_viewport;
  const char* const* aspect_labels;
  int32_t aspect_count;
  const char* aspect_title;
  const char* aspect_help;
  const char* const* accepted_sha1;
  int32_t accepted_sha1_count;
  int32_t offer_rewind;
  int32_t offer_ingame_launcher;
  void (*configure_launcher)(VantraLauncherCGameInfo* info);
  void (*on_shutdown)();
  const SnesRomRevision* rom_catalog;
  int32_t rom_catalog_count;
  const char* rom_help_text;
  void (*on_frame_captured_2)(uint32_t* ppu_pixels, unsigned frame);
  int (*menu_paused)();
  void (*paused_tick)();
  void (*save_slot)(int slot, int pressed);
  int (*load_slot)(int slot, int pressed);
  int32_t slot_hotkeys;
  int (*after_snes_init)();
  void (*mix_audio)(int16_t* buffer, int frames, int channels, int rate);
  int (*native_overlay)(GameNativeOverlay* record);
  // The runtime settings overlay (its key and the modal menu over the frozen
  // frame), and the flash guard's limit over composed frames (0: none).
  int32_t offer_runtime_overlay;
  int32_t flash_guard_limit;
  // The rows at the top of the frame that hold the game's own hints now (0:
  // none): the host's on-screen messages go below them.
  int32_t (*hint_rows)();
};

// The help line for ROM identity failures when a game gives none.
extern const char kDefaultRomHelpText[];

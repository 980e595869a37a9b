// The jukebox's footer dancer: characters drawn from the game's own sprite
// graphics in the player's ROM (metasprite records, 4bpp planar tiles,
// BGR555 palettes), one character per started track, the choice kept in
// Configs/jukebox_dancer.txt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

struct LauncherModel;

namespace vui {

constexpr int kJbDancerCount = 106;
constexpr int kJbCanvas = 128;

struct JbFrameSet4 {
  int32_t count;
  uint32_t lower[4];
  uint32_t upper[4];
};
struct JbFrameSet2 {
  int32_t count;
  uint32_t lower[2];
  uint32_t upper[2];
};
struct JbDancer {
  uint16_t palette_offset;
  JbFrameSet4 forward;
  JbFrameSet2 right, left, back;
};

// The dancer records in use (the game's table); a test may hand its own.
const JbDancer* jb_dancers();
void jb_set_dancers_for_test(const JbDancer* table);

// 16 colours R, G, B, A in memory order; colour 0 transparent.
void jb_build_palette(const uint8_t* rom, size_t rom_size, uint16_t palette_offset, uint32_t palette[16]);
void jb_blit_4bpp_tile(const uint8_t* tile, const uint32_t palette[16], uint32_t* canvas, int x, int y, bool flip_h,
                       bool flip_v);
void jb_draw_metasprite_into(const uint8_t* rom, size_t rom_size, uint32_t offset, const uint32_t palette[16],
                             uint32_t* canvas);

// One built frame: its visible pixels, cropped.
struct JbImage {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};
struct JbSetRange {
  int offset = 0, count = 0;
};
// The four sets (forward, right, left, back) of a dancer appended to
// `frames`, with each set's first index and count.
void jb_build_dancer(const uint8_t* rom, size_t rom_size, const JbDancer& dancer, std::vector<JbImage>* frames,
                     JbSetRange sets[4]);
// The player's ROM, 3 to 6 MiB, without a copier header; false (and an
// empty image) otherwise. Read straight into a buffer that is not cleared
// first: a pick must not cost a frame.
struct JbRom {
  std::shared_ptr<const uint8_t[]> bytes;
  size_t size = 0;
  const uint8_t* data() const { return bytes.get(); }
  bool empty() const { return size == 0; }
};
bool jb_read_rom(const char* path, JbRom* rom);
// The same image, kept from the last read while the file at `path` is the
// same file with the same size and change times, so a pick reads a ROM once
// (and again after it changes). jb_forget_rom drops the kept image.
bool jb_load_rom(const char* path, JbRom* rom);
void jb_forget_rom();

// Moves on to the next dancer and rebuilds its frames (UI thread, GL).
void jukebox_pick_next_dancer();
int jukebox_dancer_index();
int jukebox_dancer_frame_count();
// Frees the dancer's textures (the frame loop, on leaving).
void jukebox_dancer_free();
void jukebox_dancer_reset_for_test();

}  // namespace vui

// Frame dumps: the work-RAM callback the frame cycle calls after each frame,
// and the picture and PPU files of the presentation path. Every file that
// cannot be written is skipped silently.
#include "runtime/framedump.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/crc32.h"
#include "runtime/common_rtl.h"
#include "runtime/widescreen.h"
#include "video/ppu.h"

namespace {

// Writes per-frame dump files into one folder, gated by settings that are read once and kept in
// file-level statics. FrameDump_Init has to run first: it fills those statics from the
// environment, makes the folder and installs on_frame as the frame callback. From then on work RAM
// arrives through that callback, while FrameDump_Present and FrameDump_Ppu are called directly and
// test the same switches and frame range. File names all come from one helper, so the files of one
// frame share a prefix.
constexpr uint32_t kWramBytes = 131072;

char s_dir[512];
bool s_on = false;
bool s_pixels = false;
bool s_video = false;
uint32_t s_first = 0;
// Both ends are inclusive, so the defaults admit every 32-bit frame number.
uint32_t s_last = 0xFFFFFFFFu;

bool env_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

// Base 0 lets the value choose its radix: "16", "0x10" and "020" all give 16. Unset or empty gives
// the fallback, while text without a number gives 0.
uint32_t env_frame(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

bool in_range(uint32_t frame) { return s_on && frame >= s_first && frame <= s_last; }

// "<dir>/frame_<frame><suffix>"; the folder name fits by construction.
void name(char* out, size_t size, uint32_t frame, const char* suffix) {
  // The number is padded to six digits, so frame 42 with ".json" ends in "/frame_000042.json";
  // from 1000000 on names grow longer and no longer sort by frame.
  std::snprintf(out, size, "%s/frame_%06u%s", s_dir, frame, suffix);
}

void write_file(const char* path, const void* data, size_t length) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  std::fwrite(data, 1, length, f);
  std::fclose(f);
}

void on_frame(int32_t frame_number, const uint8_t* wram) {
  uint32_t frame = static_cast<uint32_t>(frame_number);
  if (!in_range(frame) || !wram) return;
  char path[1024];
  name(path, sizeof path, frame, ".json");
  if (FILE* f = std::fopen(path, "wb")) {
    std::fprintf(f, "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame, kWramBytes,
                 crc32_compute(wram, kWramBytes));
    std::fclose(f);
  }
  name(path, sizeof path, frame, "_wram.bin");
  write_file(path, wram, kWramBytes);
}

}  // namespace

bool FrameDump_Init(const char* dir) {
  // Switching off and unhooking first means a failed second call also ends a dump that was
  // running.
  s_on = false;
  g_framedump_callback = nullptr;
  size_t n = dir ? std::strlen(dir) : 0;
  // The array must hold the terminator too: 511 characters fit, 512 are refused.
  if (n == 0 || n >= sizeof s_dir) {
    std::fprintf(stderr, "framedump: folder name %s; no frames are dumped\n", n ? "too long" : "missing");
    return false;
  }
  std::memcpy(s_dir, dir, n + 1);
  s_pixels = env_is_one("ZOVOROROVU_FRAMEDUMP_PIXELS");
  s_video = env_is_one("ZOVOROROVU_FRAMEDUMP_VIDEO");
  s_first = env_frame("ZOVOROROVU_FRAMEDUMP_START", 0);
  s_last = env_frame("ZOVOROROVU_FRAMEDUMP_END", 0xFFFFFFFFu);
  struct stat st;
  // EEXIST is accepted so a folder can be reused, but a plain file of that name gives it too,
  // hence the stat check. Parent folders are not created.
  if ((mkdir(s_dir, 0755) != 0 && errno != EEXIST) || stat(s_dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "framedump: cannot make the folder '%s': %s; no frames are dumped\n", s_dir,
                 std::strerror(errno ? errno : ENOTDIR));
    return false;
  }
  s_on = true;
  g_framedump_callback = on_frame;
  std::fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", s_dir, s_first, s_last);
  return true;
}

void FrameDump_Present(uint32_t frame, const void* pixels, int pitch, int width, int height) {
  // Rows hold four bytes per pixel, so a width of 256 needs a pitch of at least 1024; a negative
  // pitch is refused before the cast to size_t.
  if (!s_pixels || !pixels || width < 1 || width > 16384 || height < 1 || height > 16384 ||
      static_cast<int64_t>(pitch) < static_cast<int64_t>(width) * 4 || !in_range(frame))
    return;
  char path[1024];
  name(path, sizeof path, frame, ".bmp");
  RtlWriteBmp32Rows(path, pixels, static_cast<size_t>(pitch), width, height);
}

void FrameDump_Ppu(uint32_t frame, const Ppu* ppu) {
  if (!s_pixels || !ppu || !s_video || !in_range(frame)) return;
  char path[1024];
  uint8_t bytes[65536];
  // Words are split by hand, low byte first, so the file does not depend on the host's byte order:
  // 0x1234 is stored as 34 12.
  for (uint32_t i = 0; i < 32768; i++) {
    bytes[2 * i] = static_cast<uint8_t>(ppu->vram[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(ppu->vram[i] >> 8);
  }
  name(path, sizeof path, frame, "_vram.bin");
  write_file(path, bytes, 65536);
  // The palette reuses the start of the same buffer, so VRAM must already be written out; 256
  // words make 512 bytes.
  for (uint32_t i = 0; i < 256; i++) {
    bytes[2 * i] = static_cast<uint8_t>(ppu->cgram[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(ppu->cgram[i] >> 8);
  }
  name(path, sizeof path, frame, "_cgram.bin");
  write_file(path, bytes, 512);
  name(path, sizeof path, frame, "_ppu.json");
  if (FILE* f = std::fopen(path, "wb")) {
    // Some registers are packed into one number: windowsel takes w12sel from bit 0, w34sel from
    // bit 8 and wobjsel from bit 16, so 0x03, 0x20 and 0x01 print as 73731 (0x12003).
    std::fprintf(f,
                 "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,%u],"
                 "\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
                 "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}\n",
                 frame, ppu->bgmode, ppu->bg12TileBase | ppu->bg34TileBase << 8, ppu->bgScreenBase[0],
                 ppu->bgScreenBase[1], ppu->bgScreenBase[2], ppu->bgScreenBase[3], ppu->bgHScroll[0],
                 ppu->bgHScroll[1], ppu->bgHScroll[2], ppu->bgHScroll[3], ppu->bgVScroll[0], ppu->bgVScroll[1],
                 ppu->bgVScroll[2], ppu->bgVScroll[3], ppu->tm, ppu->ts, ppu->tmw, ppu->tsw, ppu->cgadsub, ppu->cgwsel,
                 ppu->fixedColor, ppu->w12sel | ppu->w34sel << 8 | ppu->wobjsel << 16, ppu->windowPos[0],
                 ppu->windowPos[1], ppu->windowPos[2], ppu->windowPos[3]);
    std::fclose(f);
  }
}

// The game's state slots: the input edits a slot file saved from a running
// machine (pairs of a 24-bit offset and a byte, then a cut); with bit 0 of
// the first byte the checksum is made to match again, so the edits reach the
// snapshot and the presentation block; with bit 1 the input itself is the
// file. A refused load must leave the machine and the game layer's capture
// exactly as they were; an accepted one restores sprite entries the renderer
// can draw.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "execution/cpu_state.h"
#include "game/zeph_game.h"
#include "game/zeph_sprites.h"
#include "game/zeph_state_slots.h"
#include "common/crc32.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/snapshot.h"
#include "tests/support/idle_machine.h"
#include "video/ppu.h"

namespace {

std::vector<uint8_t> s_base;    // a slot file
MachineMark s_mark;             // the machine as every run finds it
std::vector<uint8_t> s_input;
std::vector<uint32_t> s_frame(426 * 224);
std::string s_slot_file;  // the slot's file in a folder of the run's own

std::vector<uint8_t> read_all(const char* path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

void machine() {
  static bool ready = [] {
    std::freopen("/dev/null", "w", stdout);
    // Slots go to a folder of this run (the working directory is the
    // fuzzer's, which writes its corpus there).
    char folder[] = "/tmp/zeph_slot_fuzz_XXXXXX";
    if (!mkdtemp(folder) || !RtlSetSaveRoot(folder)) std::abort();
    s_slot_file = std::string(folder) + "/quillmoor.state1";
    idle_game_machine(3);
    g_zeph_oam.curr[5] = {10, 20, 0x00300100u, 16, 1};
    if (!ZephSaveStateSlot(0)) std::abort();
    s_base = read_all(s_slot_file.c_str());
    if (s_base.empty() || !ZephLoadStateSlot(0)) std::abort();
    s_mark.take();
    return true;
  }();
  (void)ready;
}


void write_all(const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(s_slot_file.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  machine();
  if (size == 0) return 0;
  if (data[0] & 2) {
    s_input.assign(data + 1, data + size);
  } else {
    s_input = s_base;
    apply_fuzz_edits(data, size, &s_input, 0, s_input.size());
    if ((data[0] & 1) && s_input.size() >= 20) {
      const uint32_t crc = crc32_compute(s_input.data() + 20, s_input.size() - 20);
      for (int k = 0; k < 4; ++k) s_input[16 + k] = uint8_t(crc >> (8 * k));
    }
  }
  write_all(s_input);
  const ZephSpriteCapture capture = g_zeph_oam;
  if (!ZephLoadStateSlot(0)) {
    if (!s_mark.unchanged() || std::memcmp(&capture, &g_zeph_oam, sizeof capture) != 0) std::abort();
    return 0;
  }
  for (const ZephSpriteEntry& e : g_zeph_oam.curr)
    if (e.size != 0 && e.size != 8 && e.size != 16 && e.size != 32 && e.size != 64) std::abort();
  // What a capture would draw from the restored entries.
  g_zeph_oam.initialized = true;
  std::memset(g_zeph_oam.suppressed, 0xFF, sizeof g_zeph_oam.suppressed);
  if (g_snes && g_snes->ppu) g_snes->ppu->inidisp = 0x0F;
  RenderInterpolatedSprites(s_frame.data(), 426, 426, 224, 85, 0.5);
  RtlRunFrame(0);
  write_all(s_base);
  if (!ZephLoadStateSlot(0) || !s_mark.unchanged()) std::abort();
  return 0;
}

/*
 * Decides whether a loaded ROM differs from the one the game descriptor and the generated program
 * were made for, and builds the descriptor such a variant runs with. The ROM is hashed without its
 * 512-byte header and compared with the strongest identity available.
 */
#include "host/host_game_code.h"

#include <cstring>

#include "execution/generated_program.h"
#include "common/crc32.h"
#include "common/sha256.h"

// An executable without generated code: the generated program, when linked,
// brings the strong definition.
extern "C" __attribute__((weak)) const ZovororovuGeneratedRom* zovororovu_generated_rom(void) { return nullptr; }

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses exactly `bytes` bytes of hex; false for anything else.
bool parse_hex(const char* text, uint8_t* out, size_t bytes) {
  // The length is checked first, so the loop stays inside the text. A bad digit fails after
  // earlier bytes were written, so `out` counts only when this returns true.
  if (!text || std::strlen(text) != bytes * 2) return false;
  for (size_t i = 0; i < bytes; ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

}  // namespace

bool HostRomRunsAsVariant(const DesktopGameDescriptor* game, const uint8_t* rom, size_t size) {
  const ZovororovuGeneratedRom* generated = zovororovu_generated_rom();
  if (!generated || !rom) return false;
  // 512 bytes beyond a multiple of 1,024 are taken as a copier header: 1,049,088 bytes are hashed
  // as 1,048,576.
  if (size % 1024 == 512) {
    rom += 512;
    size -= 512;
  }
  uint8_t digest[32];
  sha256_compute(rom, size, digest);
  uint8_t expected[32];
  // A well-formed SHA-256 settles the matter; the CRC-32 is used only when that is missing or
  // malformed.
  if (game && parse_hex(game->rom_sha256, expected, 32)) return std::memcmp(digest, expected, 32) != 0;
  uint8_t crc[4];
  // The text is read with its highest byte first, so "1a2b3c4d" compares as 0x1a2b3c4d.
  if (game && parse_hex(game->rom_crc32, crc, 4))
    return crc32_compute(rom, size) != (uint32_t(crc[0]) << 24 | uint32_t(crc[1]) << 16 | uint32_t(crc[2]) << 8 | crc[3]);
  // With no usable checksum in the descriptor, the ROM must match the size and digest recorded in
  // a generated program marked as the game.
  return !(generated->is_game && generated->size == size && std::memcmp(generated->sha256, digest, 32) == 0);
}

// Works on a copy, so the game's own descriptor stays intact. The hooks and limits listed are
// cleared, and every other field keeps the game's value; a new game-specific hook has to be
// cleared here too.
DesktopGameDescriptor HostVariantDescriptor(const DesktopGameDescriptor& game) {
  DesktopGameDescriptor d = game;
  d.create_spc_player = nullptr;
  d.custom_frame = nullptr;
  d.after_config = nullptr;
  d.rom_loaded = nullptr;
  d.on_reset = nullptr;
  d.pre_frame = nullptr;
  d.post_frame_stats = nullptr;
  d.keep_frame_backlog = nullptr;
  d.frame_size = nullptr;
  d.begin_sim_frame = nullptr;
  d.on_frame_captured = nullptr;
  d.draw_frame = nullptr;
  d.presentation_hz = nullptr;
  d.window_base_width = nullptr;
  d.window_base_height = nullptr;
  d.compute_viewport = nullptr;
  d.on_shutdown = nullptr;
  d.on_frame_captured_2 = nullptr;
  d.menu_paused = nullptr;
  d.paused_tick = nullptr;
  d.save_slot = nullptr;
  d.load_slot = nullptr;
  d.after_snes_init = nullptr;
  d.mix_audio = nullptr;
  d.native_overlay = nullptr;
  d.offer_runtime_overlay = 0;
  d.flash_guard_limit = 0;
  d.hint_rows = nullptr;
  d.frame_width = d.frame_height = 0;
  return d;
}

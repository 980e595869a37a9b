// The text-translation patcher's flat interface: a translation table (glyph
// mappings, ROM / work-RAM / VRAM patches, language fallbacks) loaded once,
// then a per-frame hook that keeps the game's text in the chosen language.
// Everything runs on the emulation thread.
#pragma once

#include <cstdint>

// 1 when the table at `path` was read; 0 with the reason in last_error. A
// null or empty language is "off": the game's own text.
int snes_text_xlate_init_c(const char* path, const char* language);
void snes_text_xlate_on_frame_c();
void snes_text_xlate_set_language_c(const char* language);
// The PPU's notice of a write to the VRAM data port.
void snes_text_xlate_on_vram_write_c(uint32_t word_address);
void snes_text_xlate_shutdown_c();
// The language in force ("off" without a table), cut to capacity - 1 bytes.
void snes_text_xlate_identity_c(char* buffer, int capacity);
const char* snes_text_xlate_last_error_c();
// "stats" (or null) writes one JSON object and returns its whole length;
// any other command writes the refusal and returns 48.
int snes_text_xlate_debug_json_c(const char* command, char* buffer, int capacity);

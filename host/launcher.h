// Which ROM file to run: the command line, the cached Configs/rom.cfg, or a
// graphical file chooser; checked against the expected dump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/rom_identity.h"

struct RomIdentitySpec {
  const char* expected_sha256;  // 64 hex digits, or null/empty: nothing to check
  const SnesRomRevision* rows;
  int32_t row_count;
  const char* game_name;        // null/empty: "This game"
  const char* help_text;
};

// Why the ROM named on the command line was not taken: a box's title and the
// sentence that names the cause (both empty for any other ending).
struct RomRefusal {
  char title[64];
  char text[1536];
};

int zovororovu_launcher_resolve_rom_identity(int argc, char** argv, char* out, size_t out_size,
                                             const RomIdentitySpec* spec, RomRefusal* refusal = nullptr);
int zovororovu_launcher_resolve_rom(int argc, char** argv, char* out, size_t out_size, uint32_t expected_crc32);
int zovororovu_launcher_resolve_rom_sha256(int argc, char** argv, char* out, size_t out_size, const uint8_t* digest);
int zovororovu_launcher_resolve_rom_sha256_multi(int argc, char** argv, char* out, size_t out_size,
                                                 const uint8_t (*digests)[32], int count);

// Configs/rom.cfg beside the executable.
int zovororovu_rom_cache_read(char* out, size_t out_size);
int zovororovu_rom_cache_write(const char* path);
// Tries zenity, kdialog, qarma and osascript in turn.
int zovororovu_pick_rom_file(char* out, size_t out_size);

// One chooser run: argv[0] is looked up on PATH; the first line of its
// output is taken when it exits with 0 and the line fits `out` (a longer
// one is refused, never cut). 1 taken; 0 the chooser ran but gave nothing
// usable (cancelled); -1 it is not installed or could not be started.
int run_picker_cmd(const char* const* argv, char* out, size_t out_size);

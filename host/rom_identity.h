// Which ROM dump a file is: the expected one, another known dump, an archive,
// something unknown or nothing readable; with a verdict text for the player.
#pragma once

#include <cstddef>
#include <cstdint>

// One known dump. Empty or null digests are not part of the row's test.
struct SnesRomRevision {
  const char* label;
  const char* sha256;
  const char* sha1;
  const char* crc32;
  const char* note;
};

enum SnesRomVerdict : int32_t {
  kSnesRomVerified = 0,
  kSnesRomWrongDump = 1,
  kSnesRomNotRecognised = 2,
  kSnesRomArchive = 3,
  kSnesRomUnreadable = 4,
};

struct SnesRomIdentityResult {
  int32_t code;
  const char* archive_kind;
  int32_t revision_index;
  char sha256_hex[65];
  char sha1_hex[41];
  char crc32_hex[9];
};

// game_name null selects the terse texts (mod runtime); non-null the long
// texts naming the game.
int32_t snes_rom_identity_check_file(const char* path, const SnesRomRevision* rows, int32_t row_count,
                                     const char* expected_sha256, const char* game_name,
                                     const char* help_text, SnesRomIdentityResult* result, char* text,
                                     size_t text_size);
int32_t snes_rom_identity_check_image(const uint8_t* image, size_t size, const SnesRomRevision* rows,
                                      int32_t row_count, const char* expected_sha256, const char* game_name,
                                      const char* help_text, SnesRomIdentityResult* result, char* text,
                                      size_t text_size);
int snes_rom_revision_matches(const SnesRomRevision* row, const char* sha256_hex, const char* sha1_hex,
                              const char* crc32_hex);
int snes_rom_revision_find_sha256(const SnesRomRevision* rows, int32_t count, const char* sha256_hex);
int snes_rom_describe_header(const uint8_t* image, size_t size, char* text, size_t text_size);

// Whether a file's bytes can be an SNES ROM image at all: at least 32 KiB
// after a 512-byte copier header, at most the largest cartridge, and a
// plausible internal header (a reset vector into ROM and a map mode byte or
// a checksum pair that fit) at one of the places a mapping keeps it. 0 with
// the reason for the player in `why` when it cannot be one.
int snes_rom_plausible(const uint8_t* raw, size_t raw_size, char* why, size_t why_size);
// The same for a file on disk; an unreadable file gets 0 with its reason.
int snes_rom_plausible_file(const char* path, char* why, size_t why_size);

// Whole-file checks used by the ROM resolvers.
int zovororovu_rom_is_readable(const char* path);
int zovororovu_rom_verify_crc32(const char* path, uint32_t expected);
int zovororovu_rom_verify_sha256(const char* path, const uint8_t* digest);
int zovororovu_rom_match_sha256(const char* path, const uint8_t (*digests)[32], int count);

// A whole ROM file in memory with any 512-byte copier header skipped.
struct RomImage {
  uint8_t* buffer;     // owned, free()
  const uint8_t* data; // image start
  size_t size;         // image size
};
int rom_image_load(const char* path, RomImage* image);
void rom_image_free(RomImage* image);

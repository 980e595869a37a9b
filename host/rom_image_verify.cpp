/*
 * Loads a ROM file whole, hashes the image behind any copier header and compares the digest with
 * what the caller expects. The checks share one loader and free its buffer as soon as the digest
 * is taken, before any comparison or message. The verify functions answer 1 or 0, while the match
 * function answers an index or -1, so its 0 is a hit. Mismatches are reported on stderr.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/crc32.h"
#include "common/regular_file.h"
#include "common/sha1.h"
#include "common/sha256.h"
#include "host/rom_identity.h"

// The caller owns the buffer after a return of 1 and must pass the image to rom_image_free. After
// a return of 0 the image is all zero and holds nothing to free.
int rom_image_load(const char* path, RomImage* image) {
  memset(image, 0, sizeof *image);
  FILE* f = path ? FopenRegularFile(path) : nullptr;
  if (!f) {
    fprintf(stderr, "[Launcher] Cannot open '%s'\n", path ? path : "");
    return 0;
  }
  long size = -1;
  // The size test covers both a failed ftell, which gives -1, and an empty file. The last seek
  // returns to the start for the read.
  if (fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) <= 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return 0;
  }
  uint8_t* buf = (uint8_t*)malloc((size_t)size);
  if (!buf || fread(buf, 1, (size_t)size, f) != (size_t)size) {
    free(buf);
    fclose(f);
    return 0;
  }
  fclose(f);
  size_t skip = (size_t)size % 1024 == 512 ? 512 : 0;
  image->buffer = buf;
  // Points into the buffer, so free must get buffer and not data: with a copier header the two
  // differ by 512.
  image->data = buf + skip;
  image->size = (size_t)size - skip;
  return 1;
}

// Clearing the pointers makes a second call harmless, as free accepts null.
void rom_image_free(RomImage* image) {
  free(image->buffer);
  memset(image, 0, sizeof *image);
}

int zovororovu_rom_is_readable(const char* path) {
  FILE* f = path ? FopenRegularFile(path) : nullptr;
  if (!f) return 0;
  fclose(f);
  return 1;
}

// An expected value of 0 turns the check off, and the file is then not even opened.
int zovororovu_rom_verify_crc32(const char* path, uint32_t expected) {
  if (expected == 0) return 1;
  RomImage image;
  if (!rom_image_load(path, &image)) return 0;
  uint32_t got = crc32_compute(image.data, image.size);
  rom_image_free(&image);
  if (got == expected) return 1;
  char msg[256];
  snprintf(msg, sizeof msg,
           "ROM CRC32 mismatch.\n\nExpected: %08X\nGot:      %08X\n\nPlease select the correct ROM file.", expected,
           got);
  fprintf(stderr, "[Launcher] %s\n", msg);
  return 0;
}

namespace {
void hex32(const uint8_t* d, char out[65]) {
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands at index 64, hence the 65 bytes.
  for (int i = 0; i < 32; ++i) snprintf(out + 2 * i, 3, "%02x", d[i]);
}
}  // namespace

// A null digest passes without opening the file.
int zovororovu_rom_verify_sha256(const char* path, const uint8_t* digest) {
  if (!digest) return 1;
  RomImage image;
  if (!rom_image_load(path, &image)) return 0;
  uint8_t got[32];
  sha256_compute(image.data, image.size, got);
  rom_image_free(&image);
  if (!memcmp(got, digest, 32)) return 1;
  char want_hex[65], got_hex[65], msg[512];
  hex32(digest, want_hex);
  hex32(got, got_hex);
  snprintf(msg, sizeof msg, "ROM SHA-256 mismatch.\n\nExpected:\n%s\n\nGot:\n%s\n\nPlease select the correct ROM file.",
           want_hex, got_hex);
  fprintf(stderr, "[Launcher] %s\n", msg);
  return 0;
}

// Returns the index of the first equal digest. A file that can't be loaded and one that matches
// nothing both give -1.
int zovororovu_rom_match_sha256(const char* path, const uint8_t (*digests)[32], int count) {
  RomImage image;
  if (!rom_image_load(path, &image)) return -1;
  uint8_t got[32];
  sha256_compute(image.data, image.size, got);
  rom_image_free(&image);
  for (int i = 0; digests && i < count; ++i)
    if (!memcmp(got, digests[i], 32)) return i;
  char got_hex[65];
  hex32(got, got_hex);
  fprintf(stderr, "[Launcher] ROM SHA-256 %s matches no known hash.\n", got_hex);
  return -1;
}

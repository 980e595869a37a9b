/*
 * Turns a source ROM and a patch into a newly allocated image held in memory. The entry point
 * clears the caller's outputs, picks the format from the patch's leading bytes, then either runs
 * the IPS record loop here or hands the work to the BPS applier. The IPS path builds its result in
 * a growing buffer that frees itself on every early return and gives up its memory only on
 * success.
 */
#include "mods/rom_patch.h"

#include <cstdlib>
#include <cstring>

#include "common/util.h"

// BPS codes are returned to the caller unconverted, so the two enums must keep equal values.
static_assert(int(kSnesRomPatchInvalid) == int(kBpsMalformed) && int(kSnesRomPatchWrongSource) == int(kBpsWrongSource) &&
                  int(kSnesRomPatchTargetChecksum) == int(kBpsTargetChecksum) && int(kSnesRomPatchTooLarge) == int(kBpsTooLarge) &&
                  int(kSnesRomPatchNoMemory) == int(kBpsNoMemory),
              "the BPS applier's codes are this applier's codes");

namespace {

constexpr size_t kFirstCapacity = size_t(32) << 10;

inline uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// A growing image: capacity doubles from 32 KiB, never above the limit.
struct Image {
  uint8_t* data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  size_t limit = 0;
  ~Image() { free(data); }
  // Callers must check need against limit first: growth stops at limit, so a larger need would
  // keep the loop running forever. With a limit of 100000, a need of 70000 grows 32768 to 65536,
  // then to 100000.
  bool reserve(size_t need) {
    if (need <= capacity) return true;
    size_t grown = capacity ? capacity : kFirstCapacity;
    while (grown < need) grown = grown > limit / 2 ? limit : grown * 2;
    if (grown > limit) grown = limit;
    uint8_t* bigger = static_cast<uint8_t*>(realloc(data, grown));
    // A failed realloc leaves the old block in data, and the destructor still frees it.
    if (!bigger) return false;
    data = bigger;
    capacity = grown;
    return true;
  }
};

int apply_ips(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, size_t limit,
              uint8_t** result, size_t* result_size) {
  if (limit < source_size) return kSnesRomPatchTooLarge;
  Image image;
  image.limit = limit;
  // Asking for at least one byte keeps the returned pointer non-null even when the image ends up
  // empty.
  if (!image.reserve(source_size ? source_size : 1)) return kSnesRomPatchNoMemory;
  if (source_size) memcpy(image.data, source, source_size);
  image.length = source_size;

  // Skips "PATCH". Detection has already required 8 bytes, so patch_size - pos starts at 3 or more
  // and cannot wrap.
  size_t pos = 5;
  for (;;) {
    if (patch_size - pos < 3) return kSnesRomPatchInvalid;
    if (memcmp(patch + pos, "EOF", 3) == 0) {
      const size_t rest = patch_size - pos - 3;
      if (rest == 3) {
        const size_t cut = be24(patch + pos + 3);
        // The size after "EOF" can only shorten the image; one at or beyond the current length
        // changes nothing.
        if (cut < image.length) image.length = cut;
      } else if (rest != 0) {
        return kSnesRomPatchInvalid;
      }
      break;
    }
    if (patch_size - pos < 5) return kSnesRomPatchInvalid;
    const size_t offset = be24(patch + pos);
    const size_t size = be16(patch + pos + 3);
    pos += 5;
    size_t count = size;
    uint8_t fill = 0;
    if (size) {
      if (patch_size - pos < size) return kSnesRomPatchInvalid;
    } else {
      // A zero size marks a run: two bytes of count, then the fill byte. 00 00 10 00 00 00 08 FF
      // writes eight FF bytes at offset 16.
      if (patch_size - pos < 3) return kSnesRomPatchInvalid;
      count = be16(patch + pos);
      fill = patch[pos + 2];
      if (!count) return kSnesRomPatchInvalid;
    }
    const size_t end = offset + count;  // below 2^24 + 2^16
    if (end > limit) return kSnesRomPatchTooLarge;
    if (!image.reserve(end)) return kSnesRomPatchNoMemory;
    // realloc leaves new bytes uninitialised, so a record starting past the end needs its gap
    // zeroed.
    if (offset > image.length) memset(image.data + image.length, 0, offset - image.length);
    if (size) {
      memcpy(image.data + offset, patch + pos, size);
      pos += size;
    } else {
      memset(image.data + offset, fill, count);
      pos += 3;
    }
    if (end > image.length) image.length = end;
    if (patch_size - pos < 3) return kSnesRomPatchInvalid;  // no room left for "EOF"
  }
  *result = image.data;
  *result_size = image.length;
  // Ownership has passed to the caller; without this the destructor would free the returned image.
  image.data = nullptr;
  return kSnesRomPatchOk;
}

}  // namespace

int snes_rom_patch_detect(const uint8_t* patch, size_t size) {
  if (!patch) return kSnesRomPatchNone;
  if (size >= 8 && memcmp(patch, "PATCH", 5) == 0) return kSnesRomPatchIps;
  if (size >= 16 && memcmp(patch, "BPS1", 4) == 0) return kSnesRomPatchBps;
  return kSnesRomPatchNone;
}

const char* snes_rom_patch_status_text(int code) {
  switch (code) {
    case kSnesRomPatchOk: return "ok";
    case kSnesRomPatchInvalid: return "patch is not a valid IPS or BPS file";
    case kSnesRomPatchWrongSource: return "patch was made for a different source ROM";
    case kSnesRomPatchTargetChecksum: return "patched result failed its own checksum";
    case kSnesRomPatchTooLarge: return "patched result exceeds the size limit";
    case kSnesRomPatchNoMemory: return "out of memory";
    default: return "unknown patch error";
  }
}

int snes_rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                         size_t limit, uint8_t** result, size_t* result_size) {
  if (result) *result = nullptr;
  if (!result_size) return kSnesRomPatchInvalid;
  *result_size = 0;
  if (!source || !patch || !result || limit == 0) return kSnesRomPatchInvalid;
  switch (snes_rom_patch_detect(patch, patch_size)) {
    case kSnesRomPatchIps:
      return apply_ips(source, source_size, patch, patch_size, limit, result, result_size);
    case kSnesRomPatchBps: {
      // Locals keep the caller's outputs null and zero if the BPS applier fails.
      uint8_t* image = nullptr;
      size_t size = 0;
      const int code = ApplyBpsWithLimit(source, source_size, patch, patch_size, limit, &image, &size);
      if (code != kBpsOk) return code;
      *result = image;
      *result_size = size;
      return code;
    }
    default:
      return kSnesRomPatchInvalid;
  }
}

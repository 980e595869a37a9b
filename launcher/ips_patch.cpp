/*
 * Applies a ROM patch to a copy of the image in memory. rom_patch_apply chooses by the header: BPS
 * goes through bps_apply to the shared decoder, the rest to ips_apply, which walks the records
 * itself and grows its buffer as they reach further. The source image is never changed, and the
 * outputs are set only on success, so a refused patch leaves the caller nothing to free.
 */
#include "launcher/ips_patch.h"

#include <cstdlib>
#include <cstring>

#include "common/util.h"

int ips_detect_format(const uint8_t* p, size_t n) {
  if (!p) return 0;
  if (n >= 5 && std::memcmp(p, "PATCH", 5) == 0) return 1;
  if (n >= 5 && std::memcmp(p, "IPS32", 5) == 0) return 2;
  if (n >= 4 && std::memcmp(p, "BPS1", 4) == 0) return 3;
  return 0;
}

namespace {

int refuse(RomPatchRefusal* why, RomPatchRefusal reason) {
  if (why) *why = reason;
  return 0;
}

}  // namespace

int ips_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, size_t limit,
              uint8_t** out, size_t* out_len, RomPatchRefusal* why) {
  if (!out || !out_len || (rom_len && !rom) || !patch || patch_len <= 4) return refuse(why, kRomPatchInvalid);
  const int format = ips_detect_format(patch, patch_len);
  if (format != 1 && format != 2) return refuse(why, kRomPatchInvalid);
  const bool wide = format == 2;
  // The five header bytes plus an end marker of three or four bytes is the least a patch can hold.
  if (patch_len < (wide ? 9u : 8u)) return refuse(why, kRomPatchInvalid);
  const size_t offset_bytes = wide ? 4 : 3;
  const char* end_marker = wide ? "EEOF" : "EOF";
  if (rom_len > limit) return refuse(why, kRomPatchTooLarge);

  size_t capacity = rom_len ? rom_len : 4096;
  size_t length = rom_len;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(capacity));
  if (!buf) return refuse(why, kRomPatchNoMemory);
  if (rom_len) std::memcpy(buf, rom, rom_len);

  size_t pos = 5;
  while (patch_len - pos >= offset_bytes) {
    // Tested before the bytes are read as an offset, so in IPS the offset 0x454F46, which spells
    // EOF, ends the patch instead of starting a record.
    if (std::memcmp(patch + pos, end_marker, offset_bytes) == 0) break;
    uint64_t offset = 0;
    for (size_t i = 0; i < offset_bytes; ++i) offset = (offset << 8) | patch[pos + i];
    pos += offset_bytes;
    // pos moves only over bytes known to be there. It therefore never passes patch_len, and the
    // unsigned patch_len - pos cannot wrap.
    bool ok = patch_len - pos >= 2;
    size_t size = ok ? (size_t(patch[pos]) << 8) | patch[pos + 1] : 0;
    pos += ok ? 2 : 0;
    size_t run = 0;
    uint8_t fill = 0;
    // A size of zero marks a run: two bytes of count and one byte to repeat.
    if (ok && size == 0) {
      ok = patch_len - pos >= 3;
      if (ok) {
        run = (size_t(patch[pos]) << 8) | patch[pos + 1];
        fill = patch[pos + 2];
        pos += 3;
      }
    } else if (ok) {
      ok = patch_len - pos >= size;
    }
    // Both terms are below 2^32 + 2^16, so the sum cannot wrap; the output
    // stays within the limit, refused before a byte past it is made.
    const uint64_t reach = offset + (size ? size : run);
    RomPatchRefusal reason = kRomPatchInvalid;
    if (ok && reach > limit) {
      ok = false;
      reason = kRomPatchTooLarge;
    }
    if (ok && reach > capacity) {
      size_t grown = capacity;
      while (grown < reach) grown *= 2;
      // Doubling may overshoot the limit, but reach was checked against it, so the capped size
      // still holds the record: 512 KiB growing to reach 600 KiB under a 768 KiB limit doubles to
      // 1024 and is cut to 768.
      if (grown > limit) grown = limit;
      uint8_t* bigger = static_cast<uint8_t*>(std::realloc(buf, grown));
      // A failed realloc leaves buf valid, and the shared exit below frees it.
      if (!bigger) {
        ok = false;
        reason = kRomPatchNoMemory;
      } else {
        buf = bigger;
        capacity = grown;
      }
    }
    if (!ok) {
      std::free(buf);
      return refuse(why, reason);
    }
    if (reach > length) {
      // Zeroes everything from the old end up to reach, since a record may start past the end and
      // malloc'd bytes are undefined.
      std::memset(buf + length, 0, size_t(reach) - length);
      length = size_t(reach);
    }
    if (size) {
      std::memcpy(buf + offset, patch + pos, size);
      pos += size;
    } else {
      std::memset(buf + offset, fill, run);
    }
  }
  *out = buf;
  *out_len = length;
  return 1;
}

int bps_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, size_t limit,
              uint8_t** out, size_t* out_len, RomPatchRefusal* why) {
  // The smallest BPS file has 19 bytes: the four of the magic, three one-byte numbers and twelve
  // of checksums.
  if (!out || !out_len || (rom_len && !rom) || !patch || patch_len <= 18) return refuse(why, kRomPatchInvalid);
  uint8_t* target = nullptr;
  size_t n = 0;
  // The header's target size is weighed against the limit before anything
  // is allocated or decoded.
  const int code = ApplyBpsWithLimit(rom, rom_len, patch, patch_len, limit, &target, &n);
  if (code != kBpsOk)
    return refuse(why, code == kBpsTooLarge  ? kRomPatchTooLarge
                       : code == kBpsNoMemory ? kRomPatchNoMemory
                                              : kRomPatchInvalid);
  *out = target;
  *out_len = n;
  return 1;
}

int rom_patch_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, size_t limit,
                    uint8_t** out, size_t* out_len, RomPatchRefusal* why) {
  // An unknown header or a null patch also falls through to ips_apply, which refuses it as
  // invalid.
  if (ips_detect_format(patch, patch_len) == 3)
    return bps_apply(rom, rom_len, patch, patch_len, limit, out, out_len, why);
  return ips_apply(rom, rom_len, patch, patch_len, limit, out, out_len, why);
}

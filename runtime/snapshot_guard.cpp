/*
 * Wraps a snapshot payload in a header and a trailing CRC-32, and checks and strips that wrapping
 * again. Finishing fills the space around a payload already in place. Opening returns a pointer
 * into the caller's bytes, so those must outlive its use.
 */
#include "runtime/snapshot_guard.h"

#include <cstring>

#include "common/crc32.h"
#include "common/state_stream.h"

namespace {

const uint8_t kGuardMagic[8] = {'V', 'S', 'G', 'U', 'A', 'R', 'D', 1};

// Zero filling lets memcmp compare short names over all 32 bytes. The identity must have passed
// the validity check, since its length is not checked against out here.
void padded_identity(const char* identity, uint8_t out[32]) {
  std::memset(out, 0, 32);
  std::memcpy(out, identity, std::strlen(identity));
}

}  // namespace

bool snes_snapshot_guard_identity_valid(const char* text) {
  if (!text || !*text) return false;
  return std::memchr(text, 0, 32) != nullptr;
}

size_t snes_snapshot_guard_finish(uint8_t* buffer, size_t capacity, size_t payload_length, const char* identity) {
  if (!snes_snapshot_guard_identity_valid(identity)) return 0;
  if (payload_length > SIZE_MAX - kSnapshotGuardBytes) return 0;
  size_t total = payload_length + kSnapshotGuardBytes;
  if (!buffer) return total;
  if (capacity < total) return 0;
  std::memcpy(buffer, kGuardMagic, 8);
  state_put_u64(buffer + 8, payload_length);
  padded_identity(identity, buffer + 16);
  uint32_t crc = crc32_compute(buffer, payload_length + kSnapshotGuardHeaderBytes);
  state_put_u32(buffer + kSnapshotGuardHeaderBytes + payload_length, crc);
  return total;
}

bool snes_snapshot_guard_open(const uint8_t* data, size_t length, const char* identity, const uint8_t** out_payload,
                              size_t* out_length) {
  if (!data || !out_payload || !out_length) return false;
  // Bytes that start with the magic are held to be guarded, so a truncated guard of, say, 20 bytes
  // fails here and is not passed on as a raw payload.
  if (length > 7 && std::memcmp(data, kGuardMagic, 8) == 0) {
    if (!snes_snapshot_guard_identity_valid(identity)) return false;
    if (length < kSnapshotGuardBytes) return false;
    uint64_t payload = state_get_u64(data + 8);
    if (payload != length - kSnapshotGuardBytes) return false;
    uint8_t want[32];
    padded_identity(identity, want);
    if (std::memcmp(data + 16, want, 32) != 0) return false;
    if (crc32_compute(data, length - 4) != state_get_u32(data + length - 4)) return false;
    *out_payload = data + kSnapshotGuardHeaderBytes;
    *out_length = length - kSnapshotGuardBytes;
    return true;
  }
  if (identity) return false;
  *out_payload = data;
  *out_length = length;
  return true;
}

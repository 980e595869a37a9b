// The identity guard around a snapshot: a 48-byte header naming the game
// build the bytes belong to, and a CRC-32 of everything before it at the end.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSnapshotGuardHeaderBytes = 48;
constexpr size_t kSnapshotGuardBytes = kSnapshotGuardHeaderBytes + 4;  // header and CRC-32

// Non-null, non-empty, at most 31 characters.
bool snes_snapshot_guard_identity_valid(const char* text);
// With the payload of length L already at buffer + 48: writes the header and
// the CRC and returns L + 52; a null buffer only measures. 0 on failure.
size_t snes_snapshot_guard_finish(uint8_t* buffer, size_t capacity, size_t payload_length, const char* identity);
// Strips a guard whose identity and CRC match. Unguarded data passes only when
// no identity is given.
bool snes_snapshot_guard_open(const uint8_t* data, size_t length, const char* identity, const uint8_t** out_payload,
                              size_t* out_length);

// Snapshot helpers for the coprocessor tests: one chip's blocks through a
// memory stream, and the whole machine's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "machine/snes.h"
#include "common/state_stream.h"

template <class Chip>
std::vector<uint8_t> save_block(Chip* chip, void (*saveload)(Chip*, StateStream*), size_t size) {
  std::vector<uint8_t> out(size);
  StateStream s = StateStreamMemorySave(out.data(), out.size());
  saveload(chip, &s);
  EXPECT_FALSE(s.mem.failed);
  EXPECT_EQ(s.mem.position, size) << "the block's size";
  return out;
}

// True when the chip took the bytes (the first `length` of them).
template <class Chip>
bool load_block(Chip* chip, void (*saveload)(Chip*, StateStream*), const std::vector<uint8_t>& bytes,
                size_t length = SIZE_MAX) {
  StateStream s = StateStreamMemoryLoad(bytes.data(), length < bytes.size() ? length : bytes.size());
  saveload(chip, &s);
  return !s.mem.failed;
}

// One byte of a good block set to a value out of its field's range.
struct BadByte {
  const char* what;
  size_t at;
  uint8_t value;
};

// The good block cut short by one byte, and each edit of it, is refused,
// the chip left exactly as it was.
template <class Chip>
void expect_refused_unchanged(Chip* chip, void (*saveload)(Chip*, StateStream*), size_t size,
                              const std::vector<uint8_t>& good, const std::vector<BadByte>& bad) {
  std::vector<uint8_t> before = save_block(chip, saveload, size);
  EXPECT_FALSE(load_block(chip, saveload, good, good.size() - 1)) << "truncated";
  EXPECT_EQ(save_block(chip, saveload, size), before) << "truncated";
  for (const BadByte& b : bad) {
    std::vector<uint8_t> edited = good;
    ASSERT_LT(b.at, edited.size()) << b.what;
    edited[b.at] = b.value;
    EXPECT_FALSE(load_block(chip, saveload, edited)) << b.what;
    EXPECT_EQ(save_block(chip, saveload, size), before) << b.what;
  }
}

inline std::vector<uint8_t> save_machine(Snes* snes) {
  snes_saveload_set_version(0);
  StateStream measure = StateStreamMemorySave(nullptr, 0);
  snes_saveload(snes, &measure);
  std::vector<uint8_t> out(measure.mem.position);
  StateStream s = StateStreamMemorySave(out.data(), out.size());
  snes_saveload(snes, &s);
  EXPECT_FALSE(s.mem.failed);
  return out;
}

// The machine saved, the chip moved on by `run`: a truncated machine
// snapshot is refused with the chip as it was, the whole one brings the
// chip back byte for byte.
template <class Chip>
void expect_machine_snapshot_restores(Snes* snes, Chip* chip, void (*saveload)(Chip*, StateStream*), size_t size,
                                      const std::function<void()>& run) {
  std::vector<uint8_t> saved = save_machine(snes);
  std::vector<uint8_t> at_save = save_block(chip, saveload, size);
  run();
  std::vector<uint8_t> moved = save_block(chip, saveload, size);
  ASSERT_NE(moved, at_save) << "the chip must move on between save and load";
  StateStream bad = StateStreamMemoryLoad(saved.data(), saved.size() - 10);
  snes_saveload(snes, &bad);
  EXPECT_TRUE(bad.mem.failed);
  EXPECT_EQ(save_block(chip, saveload, size), moved) << "a failed load leaves the chip as it was";
  StateStream good = StateStreamMemoryLoad(saved.data(), saved.size());
  snes_saveload(snes, &good);
  ASSERT_FALSE(good.mem.failed);
  EXPECT_EQ(save_block(chip, saveload, size), at_save);
}

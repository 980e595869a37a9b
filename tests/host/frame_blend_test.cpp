// Frame blending: per-byte averages rounded down, the first frame stored,
// size changes, holding, padding left alone.
#include "host/vantra_frame_blend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Checks the frame blender through its C interface, with a smart pointer freeing each blender at
// the end of its scope. Apply works in place on a caller's buffer: it returns false and leaves the
// pixels alone when it has no stored frame of that size, and true once it has averaged them with
// the stored one. The tests therefore prime a blender with one frame before they look at a second.
// Expected pixels come from fixed tables or from a plain per-byte average.
struct BlendDeleter {
  void operator()(VantraFrameBlend* s) const { vantra_frame_blend_destroy(s); }
};
using Blend = std::unique_ptr<VantraFrameBlend, BlendDeleter>;

// The average the blend must give, worked out byte by byte.
uint32_t byte_average(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  // Each byte is masked out before adding, so a carry stays in its own sum: 0xFF + 0xFF = 0x1FE,
  // halved to 0xFF. Halving drops the remainder: 0x80 + 0x7F = 0xFF gives 0x7F.
  for (int i = 0; i < 32; i += 8) out |= ((((a >> i) & 0xFF) + ((b >> i) & 0xFF)) / 2) << i;
  return out;
}

TEST(FrameBlend, PairsFromTheTable) {
  struct Case {
    uint32_t first, second, expect;
  } cases[] = {
      {0xFF000000, 0xFF0000FF, 0xFF00007F},
      {0x01010101, 0x00000000, 0x00000000},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {0x80808080, 0x7F7F7F7F, 0x7F7F7F7F},
      {0x00FF00FF, 0xFF00FF00, 0x7F7F7F7F},
  };
  for (const Case& c : cases) {
    // A new blender for each pair, or the first apply would blend with the previous pair's frame.
    Blend b(vantra_frame_blend_create());
    ASSERT_TRUE(b);
    uint32_t px = c.first;
    EXPECT_FALSE(vantra_frame_blend_apply(b.get(), &px, 1, 1, 4));
    EXPECT_EQ(px, c.first) << "the first frame comes out unchanged";
    px = c.second;
    EXPECT_TRUE(vantra_frame_blend_apply(b.get(), &px, 1, 1, 4));
    EXPECT_EQ(px, c.expect) << std::hex << c.first << " with " << c.second;
  }
}

TEST(FrameBlend, RandomFramesMatchTheByteAverageAndKeepPadding) {
  std::mt19937 rng(7);
  // 37 pixels is four groups of 8 and 5 over; five padding words make each row 42 words, or 168
  // bytes.
  const int w = 37, h = 11, pitch = (w + 5) * 4;  // rows not a multiple of 8 pixels, padded
  const int words = pitch / 4 * h;
  std::vector<uint32_t> a(words), b(words);
  for (auto& v : a) v = rng();
  for (auto& v : b) v = rng();
  Blend blend(vantra_frame_blend_create());
  std::vector<uint32_t> frame = a;
  ASSERT_FALSE(vantra_frame_blend_apply(blend.get(), frame.data(), w, h, pitch));
  EXPECT_EQ(frame, a);
  frame = b;
  ASSERT_TRUE(vantra_frame_blend_apply(blend.get(), frame.data(), w, h, pitch));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < pitch / 4; ++x) {
      size_t i = size_t(y) * (pitch / 4) + x;
      if (x < w)
        ASSERT_EQ(frame[i], byte_average(b[i], a[i])) << x << "," << y;
      else
        ASSERT_EQ(frame[i], b[i]) << "padding at " << x << "," << y;
    }
}

TEST(FrameBlend, HoldingTwiceGivesTheSameAndKeepsTheStore) {
  Blend blend(vantra_frame_blend_create());
  uint32_t first[4] = {0x10203040, 0, 0xFFFFFFFF, 0x01010101};
  uint32_t second[4] = {0x30405060, 0x02020202, 0, 0x01010101};
  vantra_frame_blend_apply(blend.get(), first, 2, 2, 8);
  uint32_t held1[4], held2[4];
  std::memcpy(held1, second, sizeof held1);
  std::memcpy(held2, second, sizeof held2);
  ASSERT_TRUE(vantra_frame_blend_apply_holding(blend.get(), held1, 2, 2, 8));
  ASSERT_TRUE(vantra_frame_blend_apply_holding(blend.get(), held2, 2, 2, 8));
  EXPECT_EQ(0, std::memcmp(held1, held2, sizeof held1));
  // A separate copy, because the array itself was handed to apply as a writable buffer.
  uint32_t first_copy[4] = {0x10203040, 0, 0xFFFFFFFF, 0x01010101};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(held1[i], byte_average(first_copy[i], second[i]));
  // A later apply still blends against the frame stored before the holds.
  uint32_t third[4];
  std::memcpy(third, second, sizeof third);
  ASSERT_TRUE(vantra_frame_blend_apply(blend.get(), third, 2, 2, 8));
  // Had a hold stored its frame, this would average second with itself and give 0x30405060 in the
  // first pixel instead of 0x20304050.
  EXPECT_EQ(0, std::memcmp(third, held1, sizeof third));
}

TEST(FrameBlend, SizeChangesResetAndBadArgumentsRefuse) {
  Blend blend(vantra_frame_blend_create());
  std::vector<uint32_t> f(16, 0xFFFFFFFF), g(16, 0);
  EXPECT_FALSE(vantra_frame_blend_apply(blend.get(), f.data(), 4, 4, 16));
  // Both shapes hold 16 pixels, so only the dimensions, not the pixel count, reveal the change.
  EXPECT_FALSE(vantra_frame_blend_apply(blend.get(), g.data(), 2, 8, 8)) << "new size: stored, not blended";
  EXPECT_EQ(g, std::vector<uint32_t>(16, 0));
  f.assign(16, 0xFFFFFFFF);
  EXPECT_TRUE(vantra_frame_blend_apply(blend.get(), f.data(), 2, 8, 8));
  EXPECT_EQ(f[0], 0x7F7F7F7Fu);
  // Holding with a new size stores nothing and leaves the frame alone.
  f.assign(16, 0x12345678);
  EXPECT_FALSE(vantra_frame_blend_apply_holding(blend.get(), f.data(), 4, 4, 16));
  EXPECT_EQ(f, std::vector<uint32_t>(16, 0x12345678));
  // A true here would mean that the refused hold above had stored its frame.
  EXPECT_FALSE(vantra_frame_blend_apply_holding(blend.get(), f.data(), 4, 4, 16)) << "nothing stored yet";
  // Reset: the next frame is stored again.
  vantra_frame_blend_apply(blend.get(), f.data(), 4, 4, 16);
  vantra_frame_blend_reset(blend.get());
  // Same size as the frame just stored, so only the reset can make this return false.
  EXPECT_FALSE(vantra_frame_blend_apply(blend.get(), g.data(), 4, 4, 16));
  EXPECT_FALSE(vantra_frame_blend_apply(nullptr, f.data(), 4, 4, 16));
  EXPECT_FALSE(vantra_frame_blend_apply(blend.get(), nullptr, 4, 4, 16));
  EXPECT_FALSE(vantra_frame_blend_apply(blend.get(), f.data(), 0, 4, 16));
  // Four pixels need 16 bytes a row, so a pitch of 15 is one short.
  EXPECT_FALSE(vantra_frame_blend_apply(blend.get(), f.data(), 4, 4, 15));
  EXPECT_FALSE(vantra_frame_blend_apply_holding(blend.get(), f.data(), 4, -1, 16));
  // Passing null must simply return; a crash is the only way these two calls can fail.
  vantra_frame_blend_reset(nullptr);
  vantra_frame_blend_destroy(nullptr);
}

}  // namespace

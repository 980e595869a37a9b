// The flash guard: its rules as a table of frame sequences, the blend's
// arithmetic against the formula, sizes and strides, a sequence of textured
// frames against python's model, and means of frames larger than 32-bit sums
// can hold. The tables and the model run on each vector path the processor
// has (SSE2 always, AVX2 where present), forced in turn.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "overlay/vantra_flash_guard.h"
#include "overlay/vantra_flash_guard_detail.h"
#include "tests/support/test_support.h"

// The path's name in test output.
void PrintTo(VantraFlashGuardPath path, std::ostream* os) {
  *os << (path == VantraFlashGuardPath::kSse2 ? "sse2" : path == VantraFlashGuardPath::kAvx2 ? "avx2" : "processor");
}

namespace {

constexpr int kW = 16, kH = 8;

uint32_t grey(int v, uint32_t alpha = 0xFF) { return alpha << 24 | uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v); }

std::vector<uint32_t> flat(uint32_t pixel) { return std::vector<uint32_t>(kW * kH, pixel); }

int apply(VantraFlashGuard* g, std::vector<uint32_t>* frame) {
  return vantra_flash_guard_apply(g, frame->data(), kW, kH, kW * 4);
}

struct Step {
  uint32_t in;       // the frame's one colour
  int blended;       // the answer
  uint32_t out;      // the colour handed back
  int hold;          // the hold after the frame
  uint64_t reversals;
};

struct Sequence {
  const char* name;
  int limit;
  std::vector<Step> steps;
};

// Each case on one vector path, forced for the case and given back after.
class FlashGuardPath : public ::testing::TestWithParam<VantraFlashGuardPath> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vantra_flash_guard_detail_force_path(GetParam()));
    ASSERT_EQ(vantra_flash_guard_detail_path(), GetParam());
  }
  void TearDown() override { vantra_flash_guard_detail_force_path(VantraFlashGuardPath::kProcessor); }
};

std::vector<VantraFlashGuardPath> paths_here() {
  std::vector<VantraFlashGuardPath> paths = {VantraFlashGuardPath::kSse2};
  __builtin_cpu_init();  // may run before the constructors that would call it
  if (__builtin_cpu_supports("avx2")) paths.push_back(VantraFlashGuardPath::kAvx2);
  return paths;
}

INSTANTIATE_TEST_SUITE_P(Paths, FlashGuardPath, ::testing::ValuesIn(paths_here()),
                         [](const ::testing::TestParamInfo<VantraFlashGuardPath>& info) {
                           return std::string(info.param == VantraFlashGuardPath::kSse2 ? "sse2" : "avx2");
                         });

TEST(FlashGuard, AForcedPathIsRefusedWhereTheProcessorLacksIt) {
  EXPECT_TRUE(vantra_flash_guard_detail_force_path(VantraFlashGuardPath::kSse2));
  EXPECT_EQ(vantra_flash_guard_detail_path(), VantraFlashGuardPath::kSse2);
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  EXPECT_EQ(vantra_flash_guard_detail_force_path(VantraFlashGuardPath::kAvx2), avx2);
  EXPECT_EQ(vantra_flash_guard_detail_path(), avx2 ? VantraFlashGuardPath::kAvx2 : VantraFlashGuardPath::kSse2);
  EXPECT_FALSE(vantra_flash_guard_detail_force_path(VantraFlashGuardPath(7)));
  EXPECT_TRUE(vantra_flash_guard_detail_force_path(VantraFlashGuardPath::kProcessor));
  EXPECT_EQ(vantra_flash_guard_detail_path(), avx2 ? VantraFlashGuardPath::kAvx2 : VantraFlashGuardPath::kSse2);
}

TEST_P(FlashGuardPath, TheRulesAsFrameSequences) {
  const uint32_t black = grey(0), white = grey(200);
  const std::vector<Sequence> table = {
      {"within the limit passes", 12, {{grey(100), 0, grey(100), 0, 0}, {grey(112), 0, grey(112), 0, 0}}},
      // 100 + ((13 x 236) >> 8) = 111
      {"13 over is blended by 236", 12, {{grey(100), 0, grey(100), 0, 0}, {grey(113), 1, grey(111), 0, 0}}},
      {"48 over is blended by 64", 12, {{black, 0, black, 0, 0}, {grey(48), 1, grey(12), 0, 0}}},
      {"three over the limit: two blended, the third passes, a fourth blends", 12,
       {{black, 0, black, 0, 0},
        {grey(60), 1, grey(11), 0, 0},
        {grey(120), 1, grey(22), 0, 0},
        {grey(180), 0, grey(180), 0, 0},
        {grey(240), 1, grey(191), 0, 0}}},
      {"a flash going back holds for 44 frames", 12,
       {{black, 0, black, 0, 0},
        {white, 1, grey(11), 0, 0},
        {black, 0, black, 44, 1},  // back: a reversal; 11 from the output is within the limit
        {white, 1, grey(11), 44, 1},  // back again inside the hold: restarted, not counted
        {grey(230), 1, grey(22), 43, 1},
        {grey(240), 1, grey(33), 42, 1},  // a third blend in a row, inside the hold
        {grey(250), 1, grey(44), 41, 1}}},
  };
  for (const Sequence& s : table) {
    VantraFlashGuard* g = vantra_flash_guard_create();
    vantra_flash_guard_set_limit(g, s.limit);
    int n = 0;
    for (const Step& step : s.steps) {
      std::vector<uint32_t> frame = flat(step.in);
      EXPECT_EQ(apply(g, &frame), step.blended) << s.name << ", frame " << n;
      EXPECT_EQ(frame[5], step.out) << s.name << ", frame " << n;
      EXPECT_EQ(frame, flat(frame[0])) << s.name << ", frame " << n << ": not one colour";
      EXPECT_EQ(g->hold, step.hold) << s.name << ", frame " << n;
      EXPECT_EQ(g->reversals, step.reversals) << s.name << ", frame " << n;
      ++n;
    }
    vantra_flash_guard_destroy(g);
  }
}

TEST(FlashGuard, AHoldBlendsEveryFrameOverTheLimitAndRunsOut) {
  VantraFlashGuard* g = vantra_flash_guard_create();
  std::vector<uint32_t> frame = flat(grey(0));
  apply(g, &frame);
  frame = flat(grey(255));
  EXPECT_EQ(apply(g, &frame), 1);  // brighter
  frame = flat(grey(0));
  apply(g, &frame);  // darker: a reversal arms the hold
  ASSERT_EQ(g->hold, 44);
  VantraFlashGuardStats stats;
  vantra_flash_guard_get_stats(g, &stats);
  EXPECT_EQ(stats.hold_active, 1);
  EXPECT_EQ(stats.reversals, 1u);
  // Climbing far from the slowly following output: every frame over the
  // limit is blended while the hold runs, far beyond two in a row.
  int blended = 0;
  for (int i = 0; i < 20; ++i) {
    frame = flat(grey(i == 0 ? 100 : i == 1 ? 200 : 255));
    blended += apply(g, &frame);
  }
  EXPECT_EQ(blended, 20);
  EXPECT_EQ(g->reversals, 1u) << "the turn back up was inside the hold";
  // Steady frames: the hold runs down by one a frame.
  for (int i = 0; i < 44; ++i) {
    frame = flat(grey(255));
    apply(g, &frame);
  }
  EXPECT_EQ(g->hold, 0);
  vantra_flash_guard_get_stats(g, &stats);
  EXPECT_EQ(stats.hold_active, 0);
  EXPECT_EQ(stats.frames, 3u + 20 + 44);
  EXPECT_EQ(stats.max_change, 255);
  vantra_flash_guard_destroy(g);
}

TEST(FlashGuard, ChangesThatCancelSetNoDirectionButMayBlend) {
  VantraFlashGuard* g = vantra_flash_guard_create();
  std::vector<uint32_t> frame = flat(0xFF808080u);
  apply(g, &frame);
  // Red up 100, blue down 100: a sum of 0.
  frame = flat(0xFFE4801Cu);
  EXPECT_EQ(apply(g, &frame), 1);
  EXPECT_EQ(g->last_direction, 0);
  frame = flat(0xFF808080u);
  apply(g, &frame);
  EXPECT_EQ(g->last_direction, 0);
  EXPECT_EQ(g->reversals, 0u);
  EXPECT_EQ(g->max_change, 100);
  vantra_flash_guard_destroy(g);
}

TEST(FlashGuard, EachChannelMovesAQuarterOfTheWayAtP64) {
  // Means up by 48 (P = 64); an unsampled pixel from 0 to 200 moves to 50.
  VantraFlashGuard* g = vantra_flash_guard_create();
  std::vector<uint32_t> frame = flat(grey(0));
  apply(g, &frame);
  frame = flat(grey(48));
  frame[1] = grey(200);
  EXPECT_EQ(apply(g, &frame), 1);
  EXPECT_EQ(frame[1], grey(50));
  EXPECT_EQ(frame[0], grey(12));
  vantra_flash_guard_destroy(g);
}

TEST(FlashGuard, RefusalsSizesAndAlpha) {
  VantraFlashGuard* g = vantra_flash_guard_create();
  EXPECT_EQ(vantra_flash_guard_get_limit(g), 12);
  std::vector<uint32_t> frame = flat(grey(0));
  EXPECT_EQ(vantra_flash_guard_apply(g, frame.data(), kW, kH, kW * 4 - 1), 0);
  EXPECT_EQ(vantra_flash_guard_apply(g, nullptr, kW, kH, kW * 4), 0);
  EXPECT_EQ(vantra_flash_guard_apply(g, frame.data(), 0, kH, kW * 4), 0);
  EXPECT_EQ(vantra_flash_guard_apply(nullptr, frame.data(), kW, kH, kW * 4), 0);
  // Rows whose byte count does not fit 64 bits.
  EXPECT_EQ(vantra_flash_guard_apply(g, frame.data(), 1, INT_MAX, uint64_t(1) << 40), 0);
  vantra_flash_guard_set_limit(g, 0);
  EXPECT_EQ(apply(g, &frame), 0);
  EXPECT_EQ(g->frames, 0u) << "refused frames are not counted";
  vantra_flash_guard_set_limit(g, 300);
  EXPECT_EQ(vantra_flash_guard_get_limit(g), 255);
  vantra_flash_guard_set_limit(g, -4);
  EXPECT_EQ(vantra_flash_guard_get_limit(g), 0);
  vantra_flash_guard_set_limit(g, 12);
  apply(g, &frame);
  // A new size forgets: the frame passes and becomes the reference.
  std::vector<uint32_t> wide(kW * 2 * kH, grey(255));
  EXPECT_EQ(vantra_flash_guard_apply(g, wide.data(), kW * 2, kH, kW * 8), 0);
  EXPECT_EQ(wide[0], grey(255));
  std::vector<uint32_t> next(kW * 2 * kH, grey(0, 0x12));
  EXPECT_EQ(vantra_flash_guard_apply(g, next.data(), kW * 2, kH, kW * 8), 1);
  EXPECT_EQ(next[3], grey(255 - 12, 0x12)) << "the current frame's alpha";
  // Reset forgets the history, not the statistics.
  const uint64_t frames = g->frames;
  vantra_flash_guard_reset(g);
  std::vector<uint32_t> again(kW * 2 * kH, grey(0));
  EXPECT_EQ(vantra_flash_guard_apply(g, again.data(), kW * 2, kH, kW * 8), 0);
  EXPECT_EQ(g->frames, frames + 1);
  vantra_flash_guard_get_stats(nullptr, nullptr);
  VantraFlashGuardStats stats;
  std::memset(&stats, 0x55, sizeof stats);
  vantra_flash_guard_get_stats(nullptr, &stats);
  EXPECT_EQ(stats.frames, 0u);
  EXPECT_EQ(vantra_flash_guard_get_limit(nullptr), 0);
  vantra_flash_guard_reset(nullptr);
  vantra_flash_guard_set_limit(nullptr, 3);
  vantra_flash_guard_destroy(g);
  vantra_flash_guard_destroy(nullptr);
}

TEST_P(FlashGuardPath, BlendedPixelsFollowTheFormulaAtEveryWidthAndStride) {
  std::mt19937 rng(7);
  // The widest frame sums enough samples to overflow 16-bit partial sums.
  for (auto size : {std::pair{1, 5}, {3, 5}, {4, 5}, {5, 5}, {7, 5}, {8, 5}, {13, 5}, {64, 5}, {67, 5}, {2051, 21}}) {
    // Plain names: the lambda below captures them.
    const int width = size.first, height = size.second;
    const int stride = width * 4 + 12;
    std::vector<uint8_t> a(size_t(stride) * height), b(size_t(stride) * height);
    for (auto& v : a) v = uint8_t(rng() & 0x3F);         // dark
    for (auto& v : b) v = uint8_t(0xC0 | (rng() & 0x3F));  // bright
    VantraFlashGuard* g = vantra_flash_guard_create();
    vantra_flash_guard_apply(g, reinterpret_cast<uint32_t*>(a.data()), width, height, stride);
    std::vector<uint8_t> cur = b;
    ASSERT_EQ(vantra_flash_guard_apply(g, reinterpret_cast<uint32_t*>(cur.data()), width, height, stride), 1);
    // P from the means as the guard measured them.
    int32_t in[3] = {0, 0, 0}, out[3] = {0, 0, 0};
    auto means = [&](const std::vector<uint8_t>& f, int32_t* m) {
      uint64_t s[3] = {0, 0, 0}, n = 0;
      for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; x += 4, ++n)
          for (int k = 0; k < 3; ++k) s[k] += f[size_t(y) * stride + x * 4 + k];
      for (int k = 0; k < 3; ++k) m[k] = int32_t(s[k] / n);
    };
    means(a, out);
    means(b, in);
    int change = 0;
    for (int k = 0; k < 3; ++k) change = std::max(change, std::abs(in[k] - out[k]));
    const int p = std::min(255, std::max(1, 12 * 256 / change));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const size_t at = size_t(y) * stride + x * 4;
        for (int k = 0; k < 3; ++k) {
          const int prev = a[at + k], now = b[at + k];
          EXPECT_EQ(cur[at + k], prev + (((now - prev) * p) >> 8)) << width << " " << x << "," << y;
        }
        EXPECT_EQ(cur[at + 3], b[at + 3]);
      }
      for (int pad = width * 4; pad < stride; ++pad) EXPECT_EQ(cur[size_t(y) * stride + pad], b[size_t(y) * stride + pad]);
    }
    // The means kept as the previous output are those of the blended frame.
    int32_t blended[3];
    means(cur, blended);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g->previous_output[k], blended[k]) << width << " channel " << k;
    vantra_flash_guard_destroy(g);
  }
}

// Textured frames (a flash, a reversal inside the hold, a fade, channel
// changes that cancel), 103 x 41 so that every loop of each path and its
// tail run: python's model turns the frames given to the guard into the
// frames it hands back, byte for byte, and counts as it does.
TEST_P(FlashGuardPath, TheModelTurnsTexturedFramesIntoTheGuardedOnes) {
  constexpr int kWidth = 103, kHeight = 41;
  struct Base {
    int b, g, r;
  };
  std::vector<Base> bases = {{0, 0, 0}, {0, 0, 0}, {200, 200, 200}, {0, 0, 0}, {200, 200, 200}, {210, 210, 210},
                             {220, 220, 220}};
  for (int v = 200; v >= 80; v -= 24) bases.push_back({v, v, v});
  for (const Base& b : std::vector<Base>{{128, 128, 128}, {28, 128, 228}, {128, 128, 128}, {128, 128, 128}})
    bases.push_back(b);
  ardenfall_test::TempDir dir;
  const std::string off = dir.file("off"), on = dir.file("on");
  ASSERT_EQ(mkdir(off.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(on.c_str(), 0755), 0);
  auto write_ppm = [](const std::string& path, const std::vector<uint32_t>& argb) {
    std::string bytes = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    for (uint32_t p : argb) {
      bytes += char(p >> 16 & 0xFF);
      bytes += char(p >> 8 & 0xFF);
      bytes += char(p & 0xFF);
    }
    return ardenfall_test::write_text(path, bytes);
  };
  std::mt19937 rng(3);
  VantraFlashGuard* g = vantra_flash_guard_create();
  int blended = 0;
  for (size_t f = 0; f < bases.size(); ++f) {
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
    for (uint32_t& p : frame)
      p = 0xFF000000u | uint32_t(bases[f].r + int(rng() % 28)) << 16 | uint32_t(bases[f].g + int(rng() % 28)) << 8 |
          uint32_t(bases[f].b + int(rng() % 28));
    char name[48];
    std::snprintf(name, sizeof name, "/present_%06zu.ppm", f);
    ASSERT_TRUE(write_ppm(off + name, frame));
    blended += vantra_flash_guard_apply(g, frame.data(), kWidth, kHeight, kWidth * 4);
    ASSERT_TRUE(write_ppm(on + name, frame));
  }
  VantraFlashGuardStats st;
  vantra_flash_guard_get_stats(g, &st);
  vantra_flash_guard_destroy(g);
  char stats[256];
  std::snprintf(stats, sizeof stats, "[flash guard] frames=%llu blended=%llu reversals=%llu max_change=%d hold=%d\n",
                (unsigned long long)st.frames, (unsigned long long)st.blended_frames,
                (unsigned long long)st.reversals, st.max_change, st.hold_active);
  ardenfall_test::ChildResult model = ardenfall_test::run_child(
      {"python3", ardenfall_test::source_dir() + "/tests/overlay/flash_guard_model.py", "12", off, on});
  EXPECT_EQ(model.exit_code, 0) << model.out << model.err;
  EXPECT_EQ(model.out, stats);
  // The sequence blends, reverses and holds.
  EXPECT_GE(blended, 5);
  EXPECT_EQ(st.reversals, 1u);
  EXPECT_EQ(st.hold_active, 1);
}

// A frame of `rows` one-pixel rows, every one the same page of memory (one
// page mapped again and again), all bytes `value`.
// A frame of `rows` one-pixel rows whose bytes are all `value`, made of one
// 1 MiB block of memory mapped again and again.
struct HugeFrame {
  uint8_t* base = nullptr;
  size_t bytes = 0;
  int fd = -1;
  HugeFrame(size_t rows, uint8_t value) {
    constexpr size_t kBlock = size_t(1) << 20;
    bytes = (rows * 4 + kBlock - 1) / kBlock * kBlock;
    fd = memfd_create("guard-frame", 0);
    if (fd < 0 || ftruncate(fd, off_t(kBlock)) != 0) return;
    void* one = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (one == MAP_FAILED) return;
    std::memset(one, value, kBlock);
    munmap(one, kBlock);
    void* area = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return;
    base = static_cast<uint8_t*>(area);
    for (size_t at = 0; at < bytes; at += kBlock)
      if (mmap(base + at, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
        munmap(base, bytes);
        base = nullptr;
        return;
      }
  }
  ~HugeFrame() {
    if (base) munmap(base, bytes);
    if (fd >= 0) close(fd);
  }
};

TEST(FlashGuard, MeansOfFramesPastWhat32BitSumsHold) {
  // 34,000,000 rows of one pixel: 17,000,000 samples of 255 sum past 2^32.
  const int rows = 34000000;
  HugeFrame dark(size_t(rows), 0x00), bright(size_t(rows), 0xFF);
  ASSERT_TRUE(dark.base && bright.base);
  VantraFlashGuard* g = vantra_flash_guard_create();
  vantra_flash_guard_set_limit(g, 255);  // measure, never blend
  EXPECT_EQ(vantra_flash_guard_apply(g, reinterpret_cast<uint32_t*>(dark.base), 1, rows, 4), 0);
  EXPECT_EQ(vantra_flash_guard_apply(g, reinterpret_cast<uint32_t*>(bright.base), 1, rows, 4), 0);
  EXPECT_EQ(g->max_change, 255);
  EXPECT_EQ(g->last_direction, 1);
  vantra_flash_guard_destroy(g);
}

}  // namespace

// Picture files weighed before decoding: files shaped as a hostile download
// would be are refused at once under every path's limits, ordinary JPEGs of
// every kind decode exactly as stb_image decodes them alone, and a real
// progressive picture whose data ends early is refused.
#include "common/image_file.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <string>
#include <vector>

#include "tests/support/hostile_pictures.h"
#include "tests/support/process_cost.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// The limits of the paths: the launcher's art and gallery, the overlays and
// the flag sheet (the defaults, within a side), and the look-up textures
// (GL's largest texture squared, the preset's 256 MiB).
std::vector<std::pair<const char*, ImageLimits>> path_limits() {
  ImageLimits launcher, flags, lut;
  flags.max_side = 4096;
  lut.max_pixels = uint64_t(16384) * 16384;
  lut.max_peak_bytes = uint64_t(256) << 20;
  return {{"launcher", launcher}, {"flags", flags}, {"lut", lut}};
}

TEST(ImageFile, HostileFilesAreRefusedAtOnceUnderEveryPathsLimits) {
  TempDir dir;
  for (const hostile_pictures::Case& c : hostile_pictures::refused_everywhere()) {
    ASSERT_LT(c.bytes.size(), 110u * 1024) << c.name;
    ASSERT_TRUE(write_text(dir.file(c.name), c.bytes)) << c.name;
    for (const auto& [path_name, limits] : path_limits()) {
      std::string why;
      uint8_t* px = nullptr;
      const ProcessCost cost =
          measure_cost([&] { px = ImageFile_LoadRgba(dir.file(c.name).c_str(), limits, nullptr, &why); });
      EXPECT_EQ(px, nullptr) << c.name << " was decoded under the " << path_name << "'s limits";
      EXPECT_FALSE(why.empty()) << c.name;
      EXPECT_LT(cost.cpu_seconds, 1.0) << c.name << " (" << path_name << "): " << cost.cpu_seconds << " s of CPU";
      EXPECT_LT(cost.peak_growth_kib, 64 * 1024) << c.name << " (" << path_name << ")";
      ImageFile_Free(px);
    }
  }
}

TEST(ImageFile, OrdinaryJpegsDecodeAsTheDecoderAloneDoes) {
  TempDir dir;
  const std::vector<hostile_pictures::Case> ordinary = hostile_pictures::ordinary_jpegs(dir);
  ASSERT_EQ(ordinary.size(), 2u) << "ImageMagick's convert is needed";
  for (const hostile_pictures::Case& c : ordinary) {
    int w = 0, h = 0, n = 0;
    const auto* bytes = reinterpret_cast<const stbi_uc*>(c.bytes.data());
    stbi_uc* alone = stbi_load_from_memory(bytes, int(c.bytes.size()), &w, &h, &n, 4);
    ASSERT_NE(alone, nullptr) << c.name;
    for (const auto& [path_name, limits] : path_limits()) {
      std::string why;
      ImageCost cost;
      uint8_t* px = ImageFile_LoadRgba(dir.file(c.name).c_str(), limits, &cost, &why);
      ASSERT_NE(px, nullptr) << c.name << " (" << path_name << "): " << why;
      EXPECT_EQ(cost.width, 1024);
      EXPECT_EQ(cost.height, 1024);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(px), size_t(w) * h * 4),
                std::string(reinterpret_cast<char*>(alone), size_t(w) * h * 4))
          << c.name;
      ImageFile_Free(px);
    }
    stbi_image_free(alone);
  }
}

// A real progressive picture with successive approximation (ImageMagick's),
// whole and cut short inside a later scan's data: the cut one would have the
// decoder make up the rest of that scan.
TEST(ImageFile, AProgressivePictureWhoseScanEndsEarlyIsRefused) {
  TempDir dir;
  const std::string whole = dir.file("whole.jpg");
  ChildResult r = run_child({"convert", "-seed", "5", "-size", "640x480", "plasma:fractal", "-interlace", "JPEG",
                             "-quality", "90", whole});
  ASSERT_EQ(r.exit_code, 0) << "ImageMagick's convert is needed: " << r.err;
  std::vector<uint8_t> bytes = read_file(whole);
  ASSERT_GT(bytes.size(), 1000u);
  // The scans' starts: the cut keeps the first half of the data of the last
  // scan that has more than a few hundred bytes.
  std::vector<size_t> scans;
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) scans.push_back(i);
  ASSERT_GE(scans.size(), 6u) << "not a progressive picture";
  ImageLimits limits;
  std::string why;
  uint8_t* px = ImageFile_LoadRgba(whole.c_str(), limits, nullptr, &why);
  ASSERT_NE(px, nullptr) << why;
  ImageFile_Free(px);
  size_t cut = 0;
  for (size_t k = 1; k < scans.size(); ++k) {
    const size_t end = k + 1 < scans.size() ? scans[k + 1] : bytes.size() - 2;
    if (end - scans[k] > 600) cut = scans[k] + (end - scans[k]) / 2;
  }
  ASSERT_GT(cut, 0u);
  if (bytes[cut - 1] == 0xFF) --cut;
  std::vector<uint8_t> short_one(bytes.begin(), bytes.begin() + long(cut));
  short_one.insert(short_one.end(), {0xFF, 0xD9});
  write_file(dir.file("cut.jpg"), short_one.data(), short_one.size());
  px = ImageFile_LoadRgba(dir.file("cut.jpg").c_str(), limits, nullptr, &why);
  EXPECT_EQ(px, nullptr) << "a scan cut in half was decoded";
  EXPECT_EQ(why, "has a scan whose data ends before its blocks: the decoder would make them up from nothing");
  ImageFile_Free(px);
}

}  // namespace

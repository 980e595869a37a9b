// The outside test ROMs through the generic frame driver with the HD capture
// bound: every ROM whose picture uses mode 7 gives an HD frame, which the GPU
// draws at scales 1, 2 and 4 exactly as the reference renderer does. Each
// such ROM's native frame and its HD picture at scale 4 are written as PNGs
// into the build folder (hd_<rom>_native.png, hd_<rom>_x4.png) for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "host/hd_gpu.h"
#include "tests/host/hd_gpu_support.h"
#include "tests/game/rom_harness.h"
#include "tests/support/test_support.h"
#include "video/hd_jobs.h"

using namespace hd_gpu_test;

namespace {

constexpr int kFrames = 90;

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(HdGpuOutside, ModeSevenRomsDrawTheSameOnTheGpu) {
  const std::string dir = ardenfall_test::testdata_dir() + "/roms";
  std::vector<std::string> roms;
  for (const std::string& f : ardenfall_test::list_files(dir))
    if (f.size() > 4 && lower(f.substr(f.size() - 4)) == ".sfc") roms.push_back(f);
  ASSERT_FALSE(roms.empty()) << "no .sfc test ROMs in " << dir;
  GlContext gl;
  std::string error;
  ASSERT_TRUE(gl.open(&error)) << error;
  SnesHdGpu* gpu = SnesHdGpuCreate();
  ASSERT_NE(gpu, nullptr);
  int mode7 = 0;
  for (const std::string& file : roms) {
    std::string name = file.substr(0, file.size() - 4);
    std::vector<uint8_t> image = ardenfall_test::read_file(dir + "/" + file);
    ASSERT_FALSE(image.empty()) << file << " is empty or unreadable";
    rom_harness::Machine m;
    if (!m.load(image, name)) {
      EXPECT_TRUE(m.missing_coprocessor) << file << ": " << m.error;
      continue;
    }
    SnesHdCapture* capture = SnesHdCaptureCreate();
    ASSERT_EQ(SnesHdCaptureBind(capture, m.snes->ppu, 224), 1);
    for (int f = 0; f < kFrames; ++f) m.frame(0);
    const SnesHdFrame* hd = SnesHdCaptureFrame(capture);
    if (hd) {
      ++mode7;
      // The frame's native lines are the picture the PPU drew.
      SnesHdView view;
      ASSERT_TRUE(SnesHdFrameView(hd, &view)) << file;
      for (uint32_t l = 0; l < view.line_count; ++l)
        ASSERT_TRUE(std::equal(view.lines[l].native, view.lines[l].native + 256, m.pixels.data() + size_t(l) * 256))
            << file << " line " << l;
      std::vector<uint32_t> x4;
      for (int scale : {1, 2, 4})
        EXPECT_TRUE(gpu_equals_reference(gl, gpu, hd, scale, file, scale == 4 ? &x4 : nullptr));
      std::vector<uint32_t> native(m.pixels);
      for (uint32_t& p : native) p |= 0xFF000000u;
      for (uint32_t& p : x4) p |= 0xFF000000u;
      const std::string out = ardenfall_test::binary_dir() + "/hd_" + name;
      EXPECT_TRUE(ardenfall_test::save_png(out + "_native.png", 256, 224, native.data()));
      if (!x4.empty()) {
        EXPECT_TRUE(ardenfall_test::save_png(out + "_x4.png", 1024, 896, x4.data()));
      }
    }
    SnesHdCaptureDestroy(capture);
  }
  EXPECT_GT(mode7, 0) << "no ROM in " << dir << " showed a mode-7 picture within " << kFrames << " frames";
  SnesHdGpuDestroy(gpu);
}

}  // namespace

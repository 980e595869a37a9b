// Images through stb: JPEG, PNG and TGA only, limits, colour key, textures.
#include "launcher/launcher_gl.h"

#include <GL/gl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <SDL.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/host/shader_bombs.h"
#include "tests/launcher/gl_window.h"
#include "tests/support/gate.h"
#include "tests/support/hostile_pictures.h"
#include "tests/support/process_cost.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

std::vector<uint8_t> gradient(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 16);
      p[1] = uint8_t(y * 16);
      p[2] = 200;
      p[3] = uint8_t(255 - x);
    }
  return px;
}

// A 24-bit TGA header (type 2 uncompressed or 10 RLE) followed by pixel data.
std::vector<uint8_t> tga_header(int w, int h, int type, int bpp) {
  std::vector<uint8_t> b(18, 0);
  b[2] = uint8_t(type);
  b[12] = uint8_t(w), b[13] = uint8_t(w >> 8);
  b[14] = uint8_t(h), b[15] = uint8_t(h >> 8);
  b[16] = uint8_t(bpp);
  b[17] = 0x20;  // top-left origin
  return b;
}

class Images : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(Images, DecodesPngTgaJpegToRgba) {
  auto px = gradient(8, 4);
  std::string png = dir_.file("a.png"), tga = dir_.file("a.tga"), jpg = dir_.file("a.jpg");
  ASSERT_TRUE(stbi_write_png(png.c_str(), 8, 4, 4, px.data(), 32));
  ASSERT_TRUE(stbi_write_tga(tga.c_str(), 8, 4, 4, px.data()));
  ASSERT_TRUE(stbi_write_jpg(jpg.c_str(), 8, 4, 4, px.data(), 100));
  for (const std::string& path : {png, tga}) {
    int w = 0, h = 0;
    unsigned char* out = launcher_image_load_rgba(path.c_str(), &w, &h);
    ASSERT_NE(out, nullptr) << path;
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + px.size()), px) << path;
    launcher_image_free(out);
  }
  int w = 0, h = 0;
  unsigned char* out = launcher_image_load_rgba(jpg.c_str(), &w, &h);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(out[3], 255);  // JPEG has no alpha
  EXPECT_NEAR(out[2], 200, 12);
  launcher_image_free(out);
  // Null size pointers are allowed.
  out = launcher_image_load_rgba(png.c_str(), nullptr, nullptr);
  EXPECT_NE(out, nullptr);
  launcher_image_free(out);
  launcher_image_free(nullptr);
}

TEST_F(Images, RefusesOtherFormatsAndBrokenFiles) {
  auto px = gradient(4, 4);
  std::string bmp = dir_.file("a.bmp");
  ASSERT_TRUE(stbi_write_bmp(bmp.c_str(), 4, 4, 4, px.data()));
  const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 2,
                         2, 0x44, 0x01, 0, 0x3B};
  write_file(dir_.file("a.gif"), gif, sizeof gif);
  // A PNG cut after its header chunk, and garbage.
  std::string png = dir_.file("full.png");
  ASSERT_TRUE(stbi_write_png(png.c_str(), 4, 4, 4, px.data(), 16));
  auto bytes = read_file(png);
  write_file(dir_.file("cut.png"), bytes.data(), 40);
  write_text(dir_.file("junk.tga"), "this is not an image at all, not even close to one");
  // A TGA whose header claims more pixels than the file holds.
  auto t = tga_header(64, 64, 2, 24);
  t.resize(t.size() + 30, 7);
  write_file(dir_.file("short.tga"), t.data(), t.size());
  // Sizes of zero and beyond the pixel cap in the header.
  auto z = tga_header(0, 5, 2, 24);
  write_file(dir_.file("zero.tga"), z.data(), z.size());
  auto big = tga_header(65535, 65535, 10, 24);
  write_file(dir_.file("big.tga"), big.data(), big.size());
  for (const char* name : {"a.bmp", "a.gif", "cut.png", "junk.tga", "short.tga", "zero.tga", "big.tga",
                           "missing.png"}) {
    int w = -1, h = -1;
    unsigned char* out = launcher_image_load_rgba(dir_.file(name).c_str(), &w, &h);
    EXPECT_EQ(out, nullptr) << name;
    EXPECT_EQ(w, -1) << name;
    launcher_image_free(out);
  }
  EXPECT_EQ(launcher_image_load_rgba(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(launcher_image_load_rgba("", nullptr, nullptr), nullptr);
}

// Headers whose data cannot back their size are refused before decoding:
// the decoder would make up megapixels of a picture out of a few bytes.
TEST_F(Images, SizesTheDataCannotBackAreRefused) {
  // Run-length TGA: at least a count byte and a pixel per 128 pixels.
  auto rle = [&](int w, int h, size_t packets) {
    auto b = tga_header(w, h, 10, 24);
    for (size_t i = 0; i < packets; ++i) b.insert(b.end(), {0xFF, 1, 2, 3});
    return b;
  };
  auto backed = rle(128, 4, 4), unbacked = rle(128, 4, 3), huge = rle(4096, 4096, 0);
  write_file(dir_.file("backed.tga"), backed.data(), backed.size());
  write_file(dir_.file("unbacked.tga"), unbacked.data(), unbacked.size());
  write_file(dir_.file("huge.tga"), huge.data(), huge.size());
  int w = 0, h = 0;
  unsigned char* out = launcher_image_load_rgba(dir_.file("backed.tga").c_str(), &w, &h);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(out[0], 3);  // stored B, G, R
  launcher_image_free(out);
  for (const char* name : {"unbacked.tga", "huge.tga"})
    EXPECT_EQ(launcher_image_load_rgba(dir_.file(name).c_str(), nullptr, nullptr), nullptr) << name;

  // JPEG: a real 4096 x 4096 picture of one colour (made by ImageMagick) is
  // taken; its header on a few bytes of data is not.
  const std::string flat = dir_.file("flat.jpg");
  ChildResult r = run_child({"convert", "-size", "4096x4096", "xc:#336699", "-quality", "50", flat});
  ASSERT_EQ(r.exit_code, 0) << "ImageMagick's convert is needed: " << r.err;
  out = launcher_image_load_rgba(flat.c_str(), &w, &h);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(w, 4096);
  EXPECT_NEAR(out[0], 0x33, 6);
  launcher_image_free(out);
  std::vector<uint8_t> bytes = read_file(flat);
  size_t sos = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) sos = i;
  ASSERT_GT(sos, 0u);
  bytes.resize(sos + 64);
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  write_file(dir_.file("cut.jpg"), bytes.data(), bytes.size());
  EXPECT_EQ(launcher_image_load_rgba(dir_.file("cut.jpg").c_str(), nullptr, nullptr), nullptr);
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Files of a few KiB whose decoding would cost seconds or hundreds of MiB
// are refused from what they declare, at once; a real progressive JPEG
// (ImageMagick's) still decodes.
TEST_F(Images, DecodingFarPastWhatThePictureNeedsIsRefused) {
  const std::string progressive = dir_.file("progressive.jpg");
  ChildResult r = run_child({"convert", "-size", "96x64", "xc:#336699", "-interlace", "JPEG", progressive});
  ASSERT_EQ(r.exit_code, 0) << "ImageMagick's convert is needed: " << r.err;
  const std::vector<uint8_t> made = read_file(progressive);
  ASSERT_GE(made.size(), 4u);
  ASSERT_EQ(made[0], 0xFF);
  int w = 0, h = 0;
  unsigned char* out = launcher_image_load_rgba(progressive.c_str(), &w, &h);
  ASSERT_NE(out, nullptr) << "a progressive JPEG was refused";
  EXPECT_EQ(w, 96);
  EXPECT_EQ(h, 64);
  EXPECT_NEAR(out[2], 0x99, 6);
  launcher_image_free(out);

  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      // 10,000 empty scans over 4096 x 4096 pixels: 2.6 billion block visits.
      {"scans.jpg", shader_bombs::jpeg_scan_bomb(10000)},
      // One pixel whose data inflates to 16 MiB.
      {"inflating.png", shader_bombs::png_of_zeros(1, 1, 8, 6, false, size_t(16) << 20)},
      // 4096 x 4096 interlaced: the decoder's rows, picture and passes hold
      // over 200 MiB.
      {"interlaced.png", shader_bombs::interlaced_png_4096()},
  };
  for (const Case& c : cases) {
    ASSERT_LT(c.bytes.size(), 110u * 1024) << c.name;
    ASSERT_TRUE(write_text(dir_.file(c.name), c.bytes)) << c.name;
    const double before = cpu_seconds();
    out = launcher_image_load_rgba(dir_.file(c.name).c_str(), nullptr, nullptr);
    const double cpu = cpu_seconds() - before;
    EXPECT_EQ(out, nullptr) << c.name << " was decoded";
    EXPECT_LT(cpu, 1.0) << c.name << ": " << cpu << " s of CPU";
    launcher_image_free(out);
  }
}

TEST(ColourKey, ToleranceAgainstTopLeftPixel) {
  struct Case { int key; std::vector<uint8_t> alpha; };
  // Pixels: the corner colour, +24 on one channel, +25 on one, exact again.
  const uint8_t base[16] = {10, 20, 30, 255, 34, 20, 30, 200, 10, 45, 30, 255, 10, 20, 30, 9};
  const Case cases[] = {
      {0, {0, 200, 255, 0}},
      {-5, {0, 200, 255, 0}},
      {24, {0, 0, 255, 0}},
      {25, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    uint8_t px[16];
    std::copy(base, base + 16, px);
    launcher_image_apply_colorkey(px, 4, 1, c.key);
    std::vector<uint8_t> alpha = {px[3], px[7], px[11], px[15]};
    EXPECT_EQ(alpha, c.alpha) << "key " << c.key;
    EXPECT_EQ(px[0], 10);  // colours untouched
  }
}

// Texture uploads need the launcher's GL context: a hidden window under X.
class Textures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (CI runs under xvfb-run)";
    ASSERT_NO_FATAL_FAILURE(gl_.open());
    win_ = gl_.win;
  }
  void TearDown() override { gl_.close(); }
  std::vector<uint8_t> read_back(const LauncherTexture& t) {
    std::vector<uint8_t> px(size_t(t.width) * t.height * 4);
    // Core profile has glGetTexImage.
    glBindTexture(GL_TEXTURE_2D, t.id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return px;
  }
  TempDir dir_;
  GlWindow gl_;
  SDL_Window* win_ = nullptr;
};

TEST_F(Textures, LoadsKeysAndFrees) {
  auto px = gradient(8, 4);
  px[0] = 5, px[1] = 6, px[2] = 7;  // corner colour, shared by pixel 5
  px[20] = 5, px[21] = 6, px[22] = 7;
  std::string png = dir_.file("a.png");
  ASSERT_TRUE(stbi_write_png(png.c_str(), 8, 4, 4, px.data(), 32));
  LauncherTexture t = launcher_texture_load(png.c_str());
  ASSERT_TRUE(launcher_texture_usable(t));
  EXPECT_EQ(t.width, 8);
  EXPECT_EQ(t.height, 4);
  EXPECT_EQ(read_back(t), px);
  LauncherTexture k = launcher_texture_load_colorkey(png.c_str(), 0);
  auto keyed = read_back(k);
  EXPECT_EQ(keyed[3], 0);
  EXPECT_EQ(keyed[23], 0);
  EXPECT_EQ(keyed[7], px[7]);
  launcher_texture_free(&t);
  EXPECT_EQ(t.id, 0u);
  EXPECT_EQ(t.width, 8);
  launcher_texture_free(&t);
  launcher_texture_free(&k);
  launcher_texture_free(nullptr);
}

TEST_F(Textures, RefusesWhatTheLimitsOrDecoderRefuse) {
  GLint max_side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  // 4097 x 4096 passes no pixel cap whatever the driver allows.
  auto big = tga_header(4097, 4096, 10, 24);
  write_file(dir_.file("big.tga"), big.data(), big.size());
  std::string bmp = dir_.file("a.bmp");
  auto px = gradient(4, 4);
  ASSERT_TRUE(stbi_write_bmp(bmp.c_str(), 4, 4, 4, px.data()));
  write_text(dir_.file("junk.png"), "\x89PNG\r\n\x1a\nnot really");
  for (const char* name : {"big.tga", "a.bmp", "junk.png", "missing.png"}) {
    LauncherTexture t = launcher_texture_load(dir_.file(name).c_str());
    EXPECT_EQ(t.id, 0u) << name;
    EXPECT_EQ(t.width, 0) << name;
  }
  // 4096 x 4096 (RLE TGA of one colour, small on disk) loads when the driver allows it.
  if (max_side >= 4096) {
    auto rle = tga_header(4096, 4096, 10, 24);
    for (int i = 0; i < 4096 * 4096 / 128; ++i) {
      rle.push_back(0xFF);  // run of 128
      rle.insert(rle.end(), {1, 2, 3});
    }
    write_file(dir_.file("max.tga"), rle.data(), rle.size());
    LauncherTexture t = launcher_texture_load(dir_.file("max.tga").c_str());
    EXPECT_TRUE(launcher_texture_usable(t));
    launcher_texture_free(&t);
  }
}

// The cover gallery's load: a file past what is left of the budget is
// weighed, never decoded or uploaded; the files after it that fit are.
TEST_F(Textures, FilesPastThePixelBudgetAreNotDecoded) {
  auto small = gradient(8, 8);
  auto large = gradient(64, 64);
  const std::string a = dir_.file("a.png"), big = dir_.file("big.png"), b = dir_.file("b.png");
  ASSERT_TRUE(stbi_write_png(a.c_str(), 8, 8, 4, small.data(), 32));
  ASSERT_TRUE(stbi_write_png(big.c_str(), 64, 64, 4, large.data(), 256));
  ASSERT_TRUE(stbi_write_png(b.c_str(), 8, 8, 4, small.data(), 32));
  const uint64_t uploads = launcher_texture_generation();
  std::vector<LauncherTexture> got = launcher_textures_within({a, big, b}, 2 * 64 + 100);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].width, 8);
  EXPECT_EQ(got[1].width, 8);
  EXPECT_EQ(launcher_texture_generation() - uploads, 2u) << "the picture past the budget was decoded and uploaded";
  for (LauncherTexture& t : got) launcher_texture_free(&t);
}

// The launcher's art and its cover gallery, each file shaped as a hostile
// download would be: refused within a second of CPU, named on standard error
// with its cause; ordinary pictures are shown as stb_image decodes them.
TEST_F(Textures, RefusalsNameTheFileAndItsCauseAndOrdinaryPicturesLoad) {
  for (const hostile_pictures::Case& c : hostile_pictures::refused_everywhere()) {
    const std::string path = dir_.file(c.name);
    ASSERT_TRUE(write_text(path, c.bytes)) << c.name;
    LauncherTexture art{0, 0, 0};
    std::vector<LauncherTexture> gallery;
    testing::internal::CaptureStderr();
    const ProcessCost art_cost = measure_cost([&] { art = launcher_texture_load(path.c_str()); });
    const ProcessCost gallery_cost = measure_cost([&] { gallery = launcher_textures_within({path}, 1u << 25); });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(art.id, 0u) << c.name;
    EXPECT_TRUE(gallery.empty()) << c.name;
    EXPECT_LT(art_cost.cpu_seconds, 1.0) << c.name;
    EXPECT_LT(gallery_cost.cpu_seconds, 1.0) << c.name;
    EXPECT_LT(art_cost.peak_growth_kib, 64 * 1024) << c.name;
    // Each path's one line: the file, a cause, what became of it.
    EXPECT_THAT(said, testing::HasSubstr("[launcher] picture '" + path + "' ")) << c.name;
    EXPECT_THAT(said, testing::HasSubstr("[launcher] cover image '" + path + "' ")) << c.name;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  }
  const std::vector<hostile_pictures::Case> ordinary = hostile_pictures::ordinary_pictures(dir_);
  ASSERT_EQ(ordinary.size(), 5u) << "ImageMagick's convert and python3 are needed";
  for (const hostile_pictures::Case& c : ordinary) {
    testing::internal::CaptureStderr();
    LauncherTexture art = launcher_texture_load(dir_.file(c.name).c_str());
    std::vector<LauncherTexture> gallery = launcher_textures_within({dir_.file(c.name)}, 1u << 25);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(art.width, 1024) << c.name;
    ASSERT_EQ(gallery.size(), 1u) << c.name;
    int w = 0, h = 0, n = 0;
    stbi_uc* alone = stbi_load(dir_.file(c.name).c_str(), &w, &h, &n, 4);
    ASSERT_NE(alone, nullptr) << c.name;
    EXPECT_EQ(read_back(art), std::vector<uint8_t>(alone, alone + size_t(w) * h * 4)) << c.name;
    stbi_image_free(alone);
    EXPECT_EQ(read_back(gallery[0]), read_back(art)) << c.name;
    launcher_texture_free(&art);
    launcher_texture_free(&gallery[0]);
  }
}

// An ordinary RGBA PNG as an encoder writes it: every row filtered "Sub",
// the differences small and noisy (about 5 bits a byte), deflated by zlib.
std::string noisy_png(uint32_t side) {
  const size_t row = size_t(side) * 4 + 1;
  std::vector<uint8_t> raw(row * side);
  uint32_t seed = 12345;
  for (size_t y = 0; y < side; ++y) {
    raw[y * row] = 1;
    for (size_t i = 1; i < row; ++i) {
      seed = seed * 1664525u + 1013904223u;
      raw[y * row + i] = uint8_t((seed >> 24) & 31);
    }
  }
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(), uLong(raw.size()), 1) != Z_OK)
    return "";
  packed.resize(packed_size);
  return shader_bombs::png_with_data(side, side, 8, 6, false, packed);
}

// The gallery reads, weighs and decodes each file once (its picture data
// inflated once, straight into the decoder's buffer): an ordinary PNG costs
// it, upload included, little more than stb_image's own decoding of the file
// costs, in processor time and in memory at its peak. Each is measured three
// times, in turn, and its cheapest run counted.
TEST_F(Textures, TheGalleryCostsLittleMoreThanTheDecoderAlone) {
  // Large enough that the decoder's buffers (16 MiB each) outweigh all
  // else, small enough for a few seconds.
  const int side = 2048;
  const std::string path = dir_.file("cover.png");
  const std::string png = noisy_png(uint32_t(side));
  ASSERT_GT(png.size(), size_t(side) * side * 2) << "not as large as an ordinary encoder makes it";
  ASSERT_TRUE(write_text(path, png));
  double alone_cpu = 1e9, gallery_cpu = 1e9;
  long alone_peak = LONG_MAX, gallery_peak = LONG_MAX;
  for (int round = 0; round < 3; ++round) {
    const ProcessCost alone = measure_cost([&] {
      int w = 0, h = 0, n = 0;
      stbi_uc* px = stbi_load(path.c_str(), &w, &h, &n, 4);
      EXPECT_NE(px, nullptr);
      stbi_image_free(px);
    });
    std::vector<LauncherTexture> got;
    const ProcessCost gallery = measure_cost([&] { got = launcher_textures_within({path}, 1u << 25); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].width, side);
    launcher_texture_free(&got[0]);
    alone_cpu = std::min(alone_cpu, alone.cpu_seconds);
    gallery_cpu = std::min(gallery_cpu, gallery.cpu_seconds);
    alone_peak = std::min(alone_peak, alone.peak_growth_kib);
    gallery_peak = std::min(gallery_peak, gallery.peak_growth_kib);
  }
  std::printf("gallery %.3f s and %ld KiB, decoder alone %.3f s and %ld KiB\n", gallery_cpu, gallery_peak,
              alone_cpu, alone_peak);
  EXPECT_LE(gallery_cpu, 1.3 * alone_cpu) << "gallery " << gallery_cpu << " s, decoder alone " << alone_cpu
                                          << " s of CPU";
  // The texture's own copy (the driver's) comes on top of the decoding.
  const long rgba_kib = long(side) * side * 4 / 1024;
  EXPECT_LE(gallery_peak, alone_peak + rgba_kib + 4096)
      << "gallery " << gallery_peak << " KiB, decoder alone " << alone_peak << " KiB at the peak";
}

Gate g_weighing;
std::thread::id g_weigher;

// A folder of large PNGs: while the gallery's thread is held inside it, the
// frames go on, each taking only what is ready; then the pictures arrive.
TEST_F(Textures, FramesGoOnWhileTheGalleryWeighs) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(dir_.file("large" + std::to_string(i) + ".png"));
    ASSERT_TRUE(write_text(paths.back(), shader_bombs::png_of_zeros(2048, 2048, 8, 6, false, size_t(2048) * 8193)));
  }
  g_weighing.close();
  launcher_gallery_set_hook_for_test([](const char*) {
    g_weigher = std::this_thread::get_id();
    g_weighing.wait();
  });
  {
    LauncherGalleryLoad load(paths, 1u << 25);
    g_weighing.wait_reached();
    std::vector<LauncherTexture> shown;
    for (int frame = 0; frame < 30; ++frame) {
      EXPECT_FALSE(load.poll(&shown)) << "frame " << frame;
      glClear(GL_COLOR_BUFFER_BIT);
      SDL_GL_SwapWindow(win_);
    }
    EXPECT_TRUE(shown.empty());
    EXPECT_NE(g_weigher, std::this_thread::get_id()) << "weighed on the frame's thread";
    g_weighing.release();
    load.wait();
    EXPECT_TRUE(load.poll(&shown));
    ASSERT_EQ(shown.size(), 3u);
    for (LauncherTexture& t : shown) {
      EXPECT_EQ(t.width, 2048);
      launcher_texture_free(&t);
    }
  }
  launcher_gallery_set_hook_for_test(nullptr);
}

TEST(TexturesNoContext, RefusedWithoutContext) {
  TempDir dir;
  auto px = gradient(4, 4);
  std::string png = dir.file("a.png");
  ASSERT_TRUE(stbi_write_png(png.c_str(), 4, 4, 4, px.data(), 16));
  LauncherTexture t = launcher_texture_load(png.c_str());
  EXPECT_EQ(t.id, 0u);
}

}  // namespace

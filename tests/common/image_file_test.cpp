// Picture files weighed before decoding: files shaped as a hostile download
// would be are refused at once under every path's limits, ordinary JPEGs of
// every kind decode exactly as stb_image decodes them alone, and a real
// progressive picture whose data ends early is refused.
#include "common/image_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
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

// Ordinary pictures (baseline and progressive JPEGs, one with bytes that are
// no marker between its header segments, a blank PNG of one bit a pixel and
// one whose picture data holds a few bytes past its rows) decode under every
// path's limits exactly as stb_image decodes them alone.
TEST(ImageFile, OrdinaryPicturesDecodeAsTheDecoderAloneDoes) {
  TempDir dir;
  const std::vector<hostile_pictures::Case> ordinary = hostile_pictures::ordinary_pictures(dir);
  ASSERT_EQ(ordinary.size(), 5u) << "ImageMagick's convert and python3 are needed";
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

// The starts of a JPEG's scans (its start-of-scan markers).
std::vector<size_t> scan_starts(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> scans;
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) scans.push_back(i);
  return scans;
}

// The picture cut in the middle of the data of its last scan of more than
// a few hundred bytes (never between a marker's two bytes), then ended;
// empty when no scan is that long.
std::vector<uint8_t> cut_in_last_long_scan(const std::vector<uint8_t>& bytes) {
  const std::vector<size_t> scans = scan_starts(bytes);
  size_t cut = 0;
  for (size_t k = 0; k < scans.size(); ++k) {
    const size_t end = k + 1 < scans.size() ? scans[k + 1] : bytes.size() - 2;
    if (end - scans[k] > 600) cut = scans[k] + (end - scans[k]) / 2;
  }
  if (cut == 0) return {};
  while (bytes[cut - 1] == 0xFF) --cut;
  std::vector<uint8_t> cut_short(bytes.begin(), bytes.begin() + long(cut));
  cut_short.insert(cut_short.end(), {0xFF, 0xD9});
  return cut_short;
}

// Real pictures (ImageMagick's: baseline, and progressive with successive
// approximation), whole and cut short inside a scan's data: the cut one
// would have the decoder make up the rest of that scan.
TEST(ImageFile, APictureWhoseScanEndsEarlyIsRefused) {
  TempDir dir;
  for (const bool progressive : {false, true}) {
    const std::string whole = dir.file(progressive ? "progressive.jpg" : "baseline.jpg");
    std::vector<std::string> args{"convert", "-seed", "5", "-size", "640x480", "plasma:fractal", "-quality", "90"};
    if (progressive) args.insert(args.end(), {"-interlace", "JPEG"});
    args.push_back(whole);
    ChildResult r = run_child(args);
    ASSERT_EQ(r.exit_code, 0) << "ImageMagick's convert is needed: " << r.err;
    std::vector<uint8_t> bytes = read_file(whole);
    ASSERT_GT(bytes.size(), 1000u);
    ASSERT_EQ(scan_starts(bytes).size() >= 6u, progressive) << whole;
    ImageLimits limits;
    std::string why;
    uint8_t* px = ImageFile_LoadRgba(whole.c_str(), limits, nullptr, &why);
    ASSERT_NE(px, nullptr) << whole << ": " << why;
    ImageFile_Free(px);
    const std::vector<uint8_t> short_one = cut_in_last_long_scan(bytes);
    ASSERT_FALSE(short_one.empty()) << "no scan of more than a few hundred bytes";
    ASSERT_TRUE(write_file(dir.file("cut.jpg"), short_one.data(), short_one.size()));
    px = ImageFile_LoadRgba(dir.file("cut.jpg").c_str(), limits, nullptr, &why);
    EXPECT_EQ(px, nullptr) << whole << ": a scan cut in half was decoded";
    EXPECT_EQ(why, "has a scan whose data ends before its blocks: the decoder would make them up from nothing")
        << whole;
    ImageFile_Free(px);
  }
}

// The hostile sequential picture's shape at a size no pixel bound reaches:
// an AC table whose one code is a coefficient of ten bits, so that every
// block takes 694 bits. With data for each block it decodes as stb_image
// decodes it alone; a byte short, or two bits a block, it is refused.
TEST(ImageFile, ASequentialScanIsPaidForByEveryBitItsBlocksTake) {
  TempDir dir;
  const int side = 256;
  const size_t blocks = size_t(side / 16) * size_t(side / 16) * 6;
  const size_t paid = blocks * 694 / 8;
  ASSERT_EQ(paid * 8, blocks * 694) << "the rows below assume whole bytes";
  const struct {
    const char* name;
    size_t data;
    bool decoded;
  } rows[] = {{"every block paid", paid, true}, {"a byte short", paid - 1, false}, {"two bits a block", blocks / 4, false}};
  for (const auto& row : rows) {
    using hostile_pictures::jpeg;
    const std::string bytes = jpeg(side, side, 3, 2, false, {{{0, 1, 2}, 0, 63, 0, 0, std::string(row.data, '\0')}}, 0x0A);
    const std::string path = dir.file("picture.jpg");
    ASSERT_TRUE(write_file(path, bytes.data(), bytes.size()));
    int w = 0, h = 0, n = 0;
    stbi_uc* alone = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h,
                                           &n, 4);
    ASSERT_NE(alone, nullptr) << row.name << ": the decoder alone makes up what is missing";
    for (const auto& [path_name, limits] : path_limits()) {
      std::string why;
      uint8_t* px = ImageFile_LoadRgba(path.c_str(), limits, nullptr, &why);
      if (row.decoded) {
        ASSERT_NE(px, nullptr) << row.name << " (" << path_name << "): " << why;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(px), size_t(w) * h * 4),
                  std::string(reinterpret_cast<char*>(alone), size_t(w) * h * 4))
            << row.name;
      } else {
        EXPECT_EQ(px, nullptr) << row.name << " (" << path_name << ") was decoded";
        EXPECT_EQ(why, "has a scan whose data ends before its blocks: the decoder would make them up from nothing")
            << row.name << " (" << path_name << ")";
      }
      ImageFile_Free(px);
    }
    stbi_image_free(alone);
  }
}

}  // namespace

// Sequential and progressive pictures with restart markers (libjpeg's
// jpegtran, an interval of a row of blocks and one of three blocks) decode as
// stb_image decodes them alone; cut inside a scan's data they are refused;
// and scans whose intervals hold nothing but their markers, each block of
// them to be made up from nothing, are refused at once.
TEST(ImageFile, PicturesWithRestartMarkers) {
  TempDir dir;
  const std::string source = dir.file("source.jpg");
  ChildResult r = run_child(
      {"convert", "-seed", "9", "-size", "640x480", "plasma:fractal", "-quality", "90", "-sampling-factor", "2x2", source});
  ASSERT_EQ(r.exit_code, 0) << "ImageMagick's convert is needed: " << r.err;
  const std::pair<const char*, const char*> kinds[] = {
      {"-progressive", "1"}, {"-progressive", "3B"}, {"-optimize", "1"}, {"-optimize", "3B"}};
  for (const auto& [kind, interval] : kinds) {
    const std::string path = dir.file(std::string("restart") + kind + interval + ".jpg");
    r = run_child({"jpegtran", kind, "-restart", interval, "-outfile", path, source});
    ASSERT_EQ(r.exit_code, 0) << "libjpeg's jpegtran is needed: " << r.err;
    const std::vector<uint8_t> bytes = read_file(path);
    const uint8_t restart_segment[2] = {0xFF, 0xDD};
    ASSERT_NE(std::search(bytes.begin(), bytes.end(), restart_segment, restart_segment + 2), bytes.end())
        << path << " has no restart interval";
    int w = 0, h = 0, n = 0;
    stbi_uc* alone = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(alone, nullptr) << path;
    std::string why;
    uint8_t* px = ImageFile_LoadRgba(path.c_str(), ImageLimits{}, nullptr, &why);
    ASSERT_NE(px, nullptr) << path << ": " << why;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(px), size_t(w) * h * 4),
              std::string(reinterpret_cast<char*>(alone), size_t(w) * h * 4))
        << path;
    ImageFile_Free(px);
    stbi_image_free(alone);
    // Cut in the middle of the data of the last scan of more than a few
    // hundred bytes.
    ASSERT_EQ(scan_starts(bytes).size() >= 6u, kind == std::string("-progressive")) << path;
    const std::vector<uint8_t> cut_short = cut_in_last_long_scan(bytes);
    ASSERT_FALSE(cut_short.empty()) << path;
    ASSERT_TRUE(write_file(dir.file("cut.jpg"), cut_short.data(), cut_short.size()));
    px = ImageFile_LoadRgba(dir.file("cut.jpg").c_str(), ImageLimits{}, nullptr, &why);
    EXPECT_EQ(px, nullptr) << path << " cut short was decoded";
    EXPECT_EQ(why, "has a scan whose data ends before its blocks: the decoder would make them up from nothing")
        << path;
    ImageFile_Free(px);
  }
  // 1024 x 1024, one component, a block to each interval: its DC scan paid
  // for, then AC scans of nothing but restart markers.
  std::vector<hostile_pictures::JpegScan> scans(1);
  scans[0].components = {0};
  scans[0].data.assign(16384 / 8, '\0');
  std::string markers;
  for (int i = 0; i + 1 < 16384; ++i) markers += {char(0xFF), char(0xD0 + i % 8)};
  for (int i = 0; i < 8; ++i) scans.push_back({{0}, 1, 63, 0, 0, markers});
  const std::string hostile = hostile_pictures::jpeg(1024, 1024, 1, 1, true, scans, 0x01, 0, true, 1);
  ImageCost cost;
  std::string why;
  const ProcessCost spent = measure_cost([&] {
    EXPECT_FALSE(ImageFile_Weigh(reinterpret_cast<const uint8_t*>(hostile.data()), hostile.size(), ImageLimits{},
                                 &cost, &why));
  });
  EXPECT_EQ(why, "has a scan whose data ends before its blocks: the decoder would make them up from nothing");
  EXPECT_LT(spent.cpu_seconds, 0.5);
}

// A progressive picture refined a bit at a time (2048 x 2048 grey: twelve
// refinement scans of coefficients 1 to 63, each block of them an end of
// block of one bit): following its data as the decoder reads it costs a
// small part of what stb_image's decoding of it costs, its blocks' correction
// bits counted a block at a time rather than a coefficient at a time.
TEST(ImageFile, RefinementScansAreFollowedAtAFractionOfTheirDecoding) {
  using hostile_pictures::segment;
  const int side = 2048, blocks = (side / 8) * (side / 8);
  auto scan = [blocks](int ss, int se, int ah, int al) {
    return segment(0xDA, std::string{1, 1, 0, char(ss), char(se), char(ah << 4 | al)}) +
           std::string(size_t(blocks) / 8, '\0');
  };
  std::string j("\xFF\xD8", 2);
  j += segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
  j += segment(0xC2, std::string{8, char(side >> 8), 0, char(side >> 8), 0, 1, 1, 0x11, 0});
  // One code each, "0": a DC difference of 0, an end of block.
  const std::string one_code = std::string(1, '\1') + std::string(15, '\0') + '\0';
  j += segment(0xC4, '\0' + one_code + '\x10' + one_code);
  j += scan(0, 0, 0, 0);
  for (int ah = 12; ah > 0; --ah) j += scan(1, 63, ah, ah - 1);
  j += "\xFF\xD9";
  const auto* bytes = reinterpret_cast<const uint8_t*>(j.data());
  // The cheapest of a few runs (the weighing four times over, for a figure
  // the clock's ticks do not swamp).
  double weighing = 1e9, decoding = 1e9;
  for (int i = 0; i < 3; ++i) {
    std::string why;
    const ProcessCost four = measure_cost([&] {
      for (int k = 0; k < 4; ++k) EXPECT_TRUE(ImageFile_Weigh(bytes, j.size(), ImageLimits{}, nullptr, &why)) << why;
    });
    weighing = std::min(weighing, four.cpu_seconds / 4);
    const ProcessCost decoded = measure_cost([&] {
      int w = 0, h = 0, n = 0;
      stbi_uc* px = stbi_load_from_memory(bytes, int(j.size()), &w, &h, &n, 4);
      EXPECT_NE(px, nullptr);
      stbi_image_free(px);
    });
    decoding = std::min(decoding, decoded.cpu_seconds);
  }
  EXPECT_LT(weighing, 0.08 * decoding) << "weighing " << weighing << " s, stb_image's decoding " << decoding << " s";
}

// A Huffman table with more codes than its lengths have room for (three of
// one bit: the third would land past the decoding table) is refused as
// damaged, as the decoder refuses it.
TEST(ImageFile, OverfullHuffmanTablesAreRefused) {
  const std::string counts = std::string("\x03") + std::string(15, '\0');
  std::string j("\xFF\xD8", 2);
  j += hostile_pictures::segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
  j += hostile_pictures::segment(0xC0, std::string("\x08\x00\x08\x00\x08\x01\x01\x11\x00", 9));
  j += hostile_pictures::segment(0xC4, std::string(1, '\0') + counts + std::string("\x00\x01\x02", 3));
  j += hostile_pictures::segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + std::string(64, '\0');
  j += "\xFF\xD9";
  std::string why;
  EXPECT_FALSE(ImageFile_Weigh(reinterpret_cast<const uint8_t*>(j.data()), j.size(), ImageLimits{}, nullptr, &why));
  EXPECT_EQ(why, "is a damaged JPEG (bad Huffman table)");
}

namespace {

// A PNG's chunks, each its type and body.
std::vector<std::pair<std::string, std::string>> png_chunks(const std::string& png) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const uint32_t length = uint32_t(uint8_t(png[pos])) << 24 | uint32_t(uint8_t(png[pos + 1])) << 16 |
                            uint32_t(uint8_t(png[pos + 2])) << 8 | uint8_t(png[pos + 3]);
    out.emplace_back(png.substr(pos + 4, 4), png.substr(pos + 8, length));
    pos += 12 + length;
  }
  return out;
}

// The same picture with a chunk added after the one of type `after`.
std::string with_chunk(const std::string& png, const std::string& after, const char* type, const std::string& body) {
  std::string out = png.substr(0, 8);
  for (const auto& [kind, data] : png_chunks(png)) {
    shader_bombs::put_chunk(&out, kind.c_str(), data);
    if (kind == after) shader_bombs::put_chunk(&out, type, body);
  }
  return out;
}

// The same picture with its data cut into chunks of 1 to 7 bytes, a text
// chunk after every tenth: the file a careless encoder writes.
std::string rechunked(const std::string& png) {
  std::string data, out = png.substr(0, 8);
  for (const auto& [type, body] : png_chunks(png)) {
    if (type == "IDAT") {
      data += body;
      continue;
    }
    if (type == "IEND") {
      for (size_t at = 0, k = 0; at < data.size(); ++k) {
        const size_t n = std::min<size_t>(1 + k % 7, data.size() - at);
        shader_bombs::put_chunk(&out, "IDAT", data.substr(at, n));
        if (k % 10 == 9) shader_bombs::put_chunk(&out, "tEXt", std::string("Comment\0between", 15));
        at += n;
      }
    }
    shader_bombs::put_chunk(&out, type.c_str(), body);
  }
  return out;
}

}  // namespace

// PNGs of every kind ImageMagick writes (palette, grey of one bit, grey
// with alpha, 16 bits a channel, interlaced), those with transparency
// added (a palette's alphas, a grey's colour key) and one whose data comes in
// thousands of small chunks: decoded through the weighed stream, each is
// exactly what stb_image makes of the file alone.
TEST(ImageFile, PngsOfEveryKindDecodeAsTheDecoderAloneDoes) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
      {"rgba.png", {"PNG32:"}},
      {"rgb.png", {"PNG24:"}},
      {"palette.png", {"-colors", "60", "PNG8:"}},
      {"grey.png", {"-colorspace", "Gray", "-depth", "8", "PNG:"}},
      {"bilevel.png", {"-type", "Bilevel", "PNG:"}},
      {"grey_alpha.png",
       {"-colorspace", "Gray", "-alpha", "on", "-channel", "A", "-evaluate", "set", "70%", "+channel", "-depth", "8",
        "PNG:"}},
      {"deep.png", {"-depth", "16", "PNG64:"}},
      {"interlaced.png", {"-interlace", "PNG", "PNG32:"}},
  };
  std::vector<std::string> names;
  for (const auto& [name, options] : kinds) {
    std::vector<std::string> args{"convert", "-seed", "3", "-size", "301x157", "plasma:fractal"};
    args.insert(args.end(), options.begin(), options.end() - 1);
    args.push_back(options.back() + dir.file(name));
    const ChildResult r = run_child(args);
    ASSERT_EQ(r.exit_code, 0) << "ImageMagick's convert is needed: " << name << ": " << r.err;
    names.push_back(name);
  }
  ASSERT_TRUE(write_text(dir.file("rechunked.png"), rechunked(read_text(dir.file("rgba.png")))));
  std::string alphas;
  for (int i = 0; i < 40; ++i) alphas += char(i * 6);
  ASSERT_TRUE(write_text(dir.file("palette_alpha.png"), with_chunk(read_text(dir.file("palette.png")), "PLTE", "tRNS", alphas)));
  ASSERT_TRUE(write_text(dir.file("grey_key.png"),
                         with_chunk(read_text(dir.file("grey.png")), "IHDR", "tRNS", std::string("\0\x80", 2))));
  for (const char* name : {"rechunked.png", "palette_alpha.png", "grey_key.png"}) names.push_back(name);
  for (const std::string& name : names) {
    const std::string bytes = read_text(dir.file(name));
    ASSERT_FALSE(bytes.empty()) << name;
    int w = 0, h = 0, n = 0;
    stbi_uc* alone = stbi_load(dir.file(name).c_str(), &w, &h, &n, 4);
    ASSERT_NE(alone, nullptr) << name;
    ImageCost cost;
    std::string why;
    EXPECT_TRUE(ImageFile_Weigh(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ImageLimits{}, &cost,
                                &why))
        << name << ": " << why;
    EXPECT_TRUE(ImageFile_WeighFile(dir.file(name).c_str(), ImageLimits{}, &cost, &why)) << name << ": " << why;
    uint8_t* px = ImageFile_LoadRgba(dir.file(name).c_str(), ImageLimits{}, &cost, &why);
    ASSERT_NE(px, nullptr) << name << ": " << why;
    EXPECT_EQ(cost.width, 301) << name;
    EXPECT_EQ(cost.height, 157) << name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(px), size_t(w) * h * 4),
              std::string(reinterpret_cast<char*>(alone), size_t(w) * h * 4))
        << name;
    ImageFile_Free(px);
    stbi_image_free(alone);
  }
}

// Picture data that inflates to fewer bytes than the header's rows, far
// more, or not at all, is refused with its cause on every way in: weighed in
// memory, weighed from its file, loaded; and a file changed between its
// weighing and its decoding is not decoded. (A few bytes past the rows are
// let be: see the ordinary pictures.)
TEST(ImageFile, PngDataOtherThanItsRowsIsRefused) {
  TempDir dir;
  const size_t rows = size_t(64) * (64 * 4 + 1);
  std::string damaged = shader_bombs::png_of_zeros(64, 64, 8, 6, false, rows);
  const size_t data_at = damaged.find("IDAT") + 4;
  damaged[data_at + 3] = char(0xFF);  // the code lengths' header: no valid table follows
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
    bool costly;
  } cases[] = {
      {"more.png", shader_bombs::png_of_zeros(64, 64, 8, 6, false, rows + (size_t(1) << 20)),
       "is a PNG whose data inflates to more than its picture holds", true},
      {"far_more.png", shader_bombs::png_of_zeros(64, 64, 8, 6, false, size_t(1) << 30),
       "is a PNG whose data inflates to more than its picture holds", true},
      {"fewer.png", shader_bombs::png_of_zeros(64, 64, 8, 6, false, rows - 1),
       "is a damaged PNG (its picture data holds fewer rows than its header says)", false},
      {"damaged.png", damaged, "is a damaged PNG (its picture data does not inflate)", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_text(dir.file(c.name), c.bytes)) << c.name;
    ImageCost cost;
    std::string why;
    const ProcessCost spent = measure_cost([&] {
      EXPECT_FALSE(ImageFile_Weigh(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), ImageLimits{},
                                   &cost, &why))
          << c.name;
    });
    EXPECT_EQ(why, c.why) << c.name;
    EXPECT_EQ(cost.too_costly, c.costly) << c.name;
    EXPECT_LT(spent.cpu_seconds, 0.5) << c.name;
    why.clear();
    EXPECT_FALSE(ImageFile_WeighFile(dir.file(c.name).c_str(), ImageLimits{}, &cost, &why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    why.clear();
    uint8_t* px = ImageFile_LoadRgba(dir.file(c.name).c_str(), ImageLimits{}, &cost, &why);
    EXPECT_EQ(px, nullptr) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    ImageFile_Free(px);
  }
  // Weighed at 64 x 64, then made 64 x 32 in place before it is decoded.
  const std::string path = dir.file("changed.png");
  ASSERT_TRUE(write_text(path, shader_bombs::png_of_zeros(64, 64, 8, 6, false, rows)));
  ImageFile file;
  std::string why;
  ASSERT_TRUE(ImageFile_Open(path.c_str(), ImageLimits{}, &file, &why)) << why;
  {
    std::fstream in_place(path, std::ios::in | std::ios::out | std::ios::binary);
    in_place.seekp(8 + 8 + 7);  // the height's last byte
    in_place.put(char(32));
  }
  uint8_t* px = ImageFile_Decode(file, &why);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(why, "changed while it was read");
  ImageFile_Free(px);
  ImageFile_Close(&file);
}

// A palette or its transparency past the 256 entries the decoder takes is
// named a damaged palette on every way in; a file the decoder itself refuses
// (transparency for more colours than the palette has) is refused with the
// decoder's own reason.
TEST(ImageFile, DamagedPalettesAreNamed) {
  TempDir dir;
  const std::string made = dir.file("palette.png");
  const ChildResult r =
      run_child({"convert", "-seed", "3", "-size", "64x48", "plasma:fractal", "-colors", "60", "PNG8:" + made});
  ASSERT_EQ(r.exit_code, 0) << "ImageMagick's convert is needed: " << r.err;
  const std::string png = read_text(made);
  std::string palette;
  for (const auto& [type, body] : png_chunks(png))
    if (type == "PLTE") palette = body;
  ASSERT_EQ(palette.size() % 3, 0u);
  ASSERT_LE(palette.size(), 60u * 3);
  // The palette grown to 257 colours; transparency for 257; for one colour
  // more than the palette has.
  std::string long_palette;
  for (const auto& [type, body] : png_chunks(png))
    shader_bombs::put_chunk(&long_palette, type.c_str(),
                            type == "PLTE" ? body + std::string(257 * 3 - body.size(), '\x20') : body);
  long_palette.insert(0, png.substr(0, 8));
  const std::string damaged = "is a PNG whose palette is damaged (more than 256 entries)";
  const struct {
    const char* name;
    std::string bytes;
    bool damaged;
  } cases[] = {
      {"long_palette.png", long_palette, true},
      {"long_alpha.png", with_chunk(png, "PLTE", "tRNS", std::string(257, '\x80')), true},
      {"extra_alpha.png", with_chunk(png, "PLTE", "tRNS", std::string(palette.size() / 3 + 1, '\x80')), false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(write_text(path, c.bytes)) << c.name;
    int w = 0, h = 0, n = 0;
    stbi_uc* alone = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_EQ(alone, nullptr) << c.name;
    const std::string expected = c.damaged ? damaged : std::string("cannot be decoded (") + stbi_failure_reason() + ")";
    std::string why;
    if (c.damaged) {
      EXPECT_FALSE(ImageFile_Weigh(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), ImageLimits{},
                                   nullptr, &why));
      EXPECT_EQ(why, expected) << c.name;
      EXPECT_FALSE(ImageFile_WeighFile(path.c_str(), ImageLimits{}, nullptr, &why));
      EXPECT_EQ(why, expected) << c.name;
    }
    uint8_t* px = ImageFile_LoadRgba(path.c_str(), ImageLimits{}, nullptr, &why);
    EXPECT_EQ(px, nullptr) << c.name;
    EXPECT_EQ(why, expected) << c.name;
    ImageFile_Free(px);
  }
}

// Run-length TGAs as ImageMagick writes them (true colour, colour-mapped and
// grey, of mixed runs and raw packets, the file ending at its last pixel):
// whole, each decodes as the decoder alone decodes it; cut at any point of
// the table, in its header, its palette or its pixels, each is refused,
// where the decoder alone would make up the pixels it lacks.
TEST(ImageFile, ACutRunLengthTgaIsRefused) {
  TempDir dir;
  const struct {
    const char* name;
    std::vector<std::string> options;
  } kinds[] = {
      {"true_colour.tga", {}},
      {"mapped.tga", {"-colors", "16", "-type", "Palette"}},
      {"grey.tga", {"-colorspace", "Gray"}},
  };
  for (const auto& kind : kinds) {
    const std::string whole = dir.file(kind.name);
    std::vector<std::string> args{"convert", "-seed", "5", "-size", "40x30", "plasma:fractal"};
    args.insert(args.end(), kind.options.begin(), kind.options.end());
    args.insert(args.end(), {"-compress", "RLE", whole});
    const ChildResult r = run_child(args);
    ASSERT_EQ(r.exit_code, 0) << "ImageMagick's convert is needed: " << r.err;
    const std::vector<uint8_t> bytes = read_file(whole);
    ASSERT_GT(bytes.size(), 200u) << kind.name;
    ASSERT_GE(bytes[2], 9) << kind.name << " is not run-length coded";
    int w = 0, h = 0, n = 0;
    stbi_uc* alone = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
    ASSERT_NE(alone, nullptr) << kind.name;
    std::string why;
    ImageCost cost;
    uint8_t* px = ImageFile_LoadRgba(whole.c_str(), ImageLimits{}, &cost, &why);
    ASSERT_NE(px, nullptr) << kind.name << ": " << why;
    EXPECT_EQ(cost.format, kImageTga) << kind.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(px), size_t(w) * h * 4),
              std::string(reinterpret_cast<char*>(alone), size_t(w) * h * 4))
        << kind.name;
    ImageFile_Free(px);
    stbi_image_free(alone);
    const size_t size = bytes.size();
    const struct {
      const char* where;
      size_t at;
    } cuts[] = {
        {"in the header", 12},        {"after the header", 18},      {"in the first packet", 21},
        {"a third in", size / 3},     {"half way", size / 2},        {"two thirds in", 2 * size / 3},
        {"in the last pixel", size - 2}, {"before the last byte", size - 1},
    };
    for (const auto& cut : cuts) {
      const std::string path = dir.file("cut.tga");
      ASSERT_TRUE(write_file(path, bytes.data(), cut.at));
      why.clear();
      px = ImageFile_LoadRgba(path.c_str(), ImageLimits{}, nullptr, &why);
      EXPECT_EQ(px, nullptr) << kind.name << " cut " << cut.where << " (" << cut.at << " of " << size
                             << " bytes) was decoded";
      EXPECT_THAT(why, testing::AnyOf(testing::Eq("is a damaged TGA (its data ends before its pixels)"),
                                      testing::Eq("is not a JPEG, PNG or TGA picture")))
          << kind.name << " cut " << cut.where;
      ImageFile_Free(px);
    }
  }
}

// A real progressive JPEG (ImageMagick's grey picture of 64 blocks, its
// scans laid out by jpegtran: the DC, then the AC coefficients in bands of
// four) of 16 scans decodes as the decoder alone decodes it; one of 17 is
// refused naming the bound it passes.
TEST(ImageFile, AJpegOfTooManyScansIsRefusedNamingTheBound) {
  TempDir dir;
  const ChildResult made = run_child({"convert", "-seed", "3", "-size", "64x64", "plasma:fractal", "-colorspace",
                                      "Gray", "-quality", "90", dir.file("grey.jpg")});
  ASSERT_EQ(made.exit_code, 0) << "ImageMagick's convert is needed: " << made.err;
  for (const int scans : {16, 17}) {
    // Bands 1-4, 5-8, ... until the scans are made, the last to 63.
    std::string script = "0: 0 0 0 0;\n";
    for (int band = 1; band < scans; ++band)
      script += "0: " + std::to_string(4 * band - 3) + " " + std::to_string(band + 1 < scans ? 4 * band : 63) +
                " 0 0;\n";
    const std::string name = std::to_string(scans) + "-scans.jpg";
    ASSERT_TRUE(write_text(dir.file("scans.txt"), script));
    const ChildResult laid = run_child({"jpegtran", "-scans", dir.file("scans.txt"), "-outfile", dir.file(name),
                                        dir.file("grey.jpg")});
    ASSERT_EQ(laid.exit_code, 0) << "jpegtran is needed: " << laid.err;
    const std::vector<uint8_t> bytes = read_file(dir.file(name));
    ASSERT_EQ(scan_starts(bytes).size(), size_t(scans)) << name;
    int w = 0, h = 0, n = 0;
    stbi_uc* alone = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
    ASSERT_NE(alone, nullptr) << name;
    ImageCost cost;
    std::string why;
    uint8_t* px = ImageFile_LoadRgba(dir.file(name).c_str(), ImageLimits{}, &cost, &why);
    if (scans == 16) {
      ASSERT_NE(px, nullptr) << name << ": " << why;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(px), size_t(w) * h * 4),
                std::string(reinterpret_cast<char*>(alone), size_t(w) * h * 4));
    } else {
      EXPECT_EQ(px, nullptr) << name;
      EXPECT_EQ(why, "has 17 or more scans over 64 blocks: more than 16 visits a block on average, the bound a "
                     "picture's scans may take (save it with fewer scans)");
      EXPECT_TRUE(cost.too_costly);
    }
    ImageFile_Free(px);
    stbi_image_free(alone);
  }
}

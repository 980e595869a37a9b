// Picture files as a hostile download would shape them, written segment by
// segment: JPEGs whose scans visit every block again and again with data
// that ends at once (the decoder then reads zero bits, and a table whose one
// code is the coefficient "run 0, size 1" makes each visit decode a whole
// band), and PNGs of a few KiB that declare tens of millions of pixels; and
// ordinary pictures made by ImageMagick and python's zlib.
// Each path that reads pictures is tried with the same set.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/shader_bombs.h"
#include "tests/support/process_cost.h"
#include "tests/support/test_support.h"

namespace hostile_pictures {

inline std::string segment(uint8_t marker, const std::string& body) {
  std::string out("\xFF", 1);
  out += char(marker);
  out += char((body.size() + 2) >> 8);
  out += char((body.size() + 2) & 0xFF);
  return out + body;
}

struct JpegScan {
  std::vector<int> components;  // frame order, from 0
  int ss = 0, se = 0, ah = 0, al = 0;
  std::string data;  // coded data, stuffed
};

// A JPEG of w x h and `components` components (the first sampled `first`
// times as finely as the others each way), with a DC table
// whose one code "0" is the difference 0 and an AC table whose one code "0"
// is `ac_symbol`, then the scans; a comment pads it to `size` bytes when it
// is shorter. Without quantisation table when `quantise` is false (the
// decoder asks for none); with a restart interval of `restart` MCUs when
// it is not 0.
inline std::string jpeg(int w, int h, int components, int first, bool progressive, const std::vector<JpegScan>& scans,
                        uint8_t ac_symbol = 0x01, size_t size = 0, bool quantise = true, unsigned restart = 0) {
  std::string j("\xFF\xD8", 2);
  if (quantise) j += segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
  if (restart) j += segment(0xDD, std::string{char(restart >> 8), char(restart & 0xFF)});
  std::string frame{char(8), char(h >> 8), char(h & 0xFF), char(w >> 8), char(w & 0xFF), char(components)};
  for (int c = 0; c < components; ++c) frame += {char(c + 1), char(c ? 0x11 : first * 0x11), char(0)};
  j += segment(progressive ? 0xC2 : 0xC0, frame);
  std::string one_code(16, '\0');
  one_code[0] = 1;
  j += segment(0xC4, char(0x00) + one_code + char(0) + char(0x10) + one_code + char(ac_symbol));
  for (const JpegScan& s : scans) {
    std::string header(1, char(s.components.size()));
    for (int c : s.components) header += {char(c + 1), char(0)};
    header += {char(s.ss), char(s.se), char(s.ah << 4 | s.al)};
    j += segment(0xDA, header) + s.data;
  }
  const size_t end = j.size() + 2;
  if (size >= end + 4) j += segment(0xFE, std::string(size - end - 4, ' '));
  return j + "\xFF\xD9";
}

// A progressive JPEG: one DC scan of every component holding `dc_bytes`
// zero bytes (a bit for each block pays for it), then AC scans of coefficients
// 1 to 63, the components in turn, `ac_scans` in all, with no data. Three
// components are sampled 4:2:0.
inline std::string zero_fill_jpeg(int w, int h, int components, int ac_scans, size_t dc_bytes, size_t size = 0,
                                  bool quantise = true) {
  std::vector<JpegScan> scans(1);
  for (int c = 0; c < components; ++c) scans[0].components.push_back(c);
  scans[0].data.assign(dc_bytes, '\0');
  for (int i = 0; i < ac_scans; ++i) scans.push_back({{i % components}, 1, 63, 0, 0, ""});
  return jpeg(w, h, components, components == 3 ? 2 : 1, true, scans, 0x01, size, quantise);
}

// The bytes a DC scan of zero_fill_jpeg() needs for one bit a block.
inline size_t dc_bits_bytes(int w, int h, int components) {
  const size_t mcus = components == 3 ? size_t((w + 15) / 16) * size_t((h + 15) / 16) : size_t((w + 7) / 8) * size_t((h + 7) / 8);
  return (mcus * (components == 3 ? 6 : size_t(components)) + 7) / 8;
}

struct Case {
  const char* name;
  std::string bytes;
};

// A one-bit grey PNG of w x h whose data is only the first `data` bytes of
// the zeros its rows need.
inline std::string cut_png(uint32_t w, uint32_t h, size_t data) {
  const std::string zeros = shader_bombs::zlib_zeros(size_t(h) * (w / 8 + 1));
  return shader_bombs::png_with_data(w, h, 1, 0, false, zeros.substr(0, data));
}

// The files every path must refuse (or decode within a second of CPU), from
// what they declare and what their data holds.
inline std::vector<Case> refused_everywhere() {
  return {
      // 4096 x 4096, three components, 46 scans, each AC scan of a whole
      // band and no data; a comment makes 33 KB (the 512 pixels a byte once
      // asked of the launcher's JPEGs).
      {"launcher_33k.jpg", zero_fill_jpeg(4096, 4096, 3, 45, 0, 33600)},
      // The same, its DC scan paid for, its AC scans not.
      {"paid_dc.jpg", zero_fill_jpeg(4096, 4096, 3, 45, dc_bits_bytes(4096, 4096, 3))},
      // The same picture in 616 bytes.
      {"overlay_616.jpg", zero_fill_jpeg(4096, 4096, 3, 45, 0, 616)},
      // 6144 x 4864 in 616 bytes: about as large as a look-up texture's memory allows.
      {"lut_616.jpg", zero_fill_jpeg(6144, 4864, 3, 45, 0, 616, false)},
      // 8192 x 3872, one component, eight AC scans, in 147 bytes.
      {"lut_147.jpg", zero_fill_jpeg(8192, 3872, 1, 8, 0, 0, false)},
      // 16384 x 1024, one bit a pixel, in about 2 KiB.
      {"flat_2k.png", shader_bombs::png_of_zeros(16384, 1024, 1, 0, false, size_t(1024) * (16384 / 8 + 1))},
      // 8192 x 8192 in 243 bytes: its data the start of a stream of zeros.
      {"cut_64m.png", cut_png(8192, 8192, 200)},
      // 4096 x 4096, sequential, its AC table's one code a coefficient of
      // ten bits: 96 KiB of data, two bits a block, pay for each block's
      // shortest codes, not for the 694 bits every block takes.
      {"sequential_96k.jpg",
       jpeg(4096, 4096, 3, 2, false, {{{0, 1, 2}, 0, 63, 0, 0, std::string(2 * dc_bits_bytes(4096, 4096, 3), '\0')}},
            0x0A)},
  };
}

// Ordinary pictures of `side` pixels a side as ImageMagick writes them:
// baseline and progressive JPEG. Empty on failure (the test says so).
inline std::vector<Case> ordinary_jpegs(const ardenfall_test::TempDir& dir, int side = 1024) {
  std::vector<Case> out;
  const std::string size = std::to_string(side) + "x" + std::to_string(side);
  for (const bool progressive : {false, true}) {
    const std::string name = progressive ? "progressive.jpg" : "baseline.jpg";
    std::vector<std::string> args{"convert", "-seed", "7", "-size", size, "plasma:fractal", "-quality", "85"};
    if (progressive) args.insert(args.end(), {"-interlace", "JPEG"});
    args.push_back(dir.file(name));
    if (ardenfall_test::run_child(args).exit_code != 0) return {};
    out.push_back({progressive ? "progressive.jpg" : "baseline.jpg",
                   ardenfall_test::read_text(dir.file(name))});
  }
  return out;
}

// Ordinary pictures every decoder shows, of `side` pixels a side, written to
// `dir`: the JPEGs above; the baseline one with bytes that are no marker
// between two of its header segments, as some writers leave them; a black
// PNG of one bit a pixel deflated at zlib's best (about 150 bytes of picture
// data at 1024 x 1024); and ImageMagick's PNG with a few bytes past its rows
// in its picture data. Empty on failure (the test says so).
inline std::vector<Case> ordinary_pictures(const ardenfall_test::TempDir& dir, int side = 1024) {
  std::vector<Case> out = ordinary_jpegs(dir, side);
  if (out.size() != 2) return {};
  std::string junk = out[0].bytes;
  const size_t frame = junk.find("\xFF\xC0");
  if (frame == std::string::npos) return {};
  junk.insert(frame, std::string("\0\0junk\r\n", 8));
  if (!ardenfall_test::write_text(dir.file("junk.jpg"), junk)) return {};
  out.push_back({"junk.jpg", junk});
  const std::string tool = ardenfall_test::source_dir() + "/tests/support/png_tool.py", n = std::to_string(side);
  const std::vector<std::vector<std::string>> steps = {
      {"python3", tool, "blank", n, n, dir.file("blank.png")},
      {"convert", "-seed", "7", "-size", n + "x" + n, "plasma:fractal", "PNG24:" + dir.file("rows.png")},
      {"python3", tool, "tail", dir.file("rows.png"), "7", dir.file("rows_and_more.png")},
  };
  for (const auto& step : steps)
    if (ardenfall_test::run_child(step).exit_code != 0) return {};
  for (const char* name : {"blank.png", "rows_and_more.png"})
    out.push_back({name, ardenfall_test::read_text(dir.file(name))});
  return out;
}

// True when `said` names the file and, after it, a cause: "'<path>' is ...",
// "has ...", "would ..." or "cannot ...".
inline bool names_with_cause(const std::string& said, const std::string& path) {
  const std::string named = "'" + path + "' ";
  for (size_t at = said.find(named); at != std::string::npos; at = said.find(named, at + 1)) {
    const std::string rest = said.substr(at + named.size(), 8);
    for (const char* verb : {"is ", "has ", "would ", "cannot "})
      if (rest.rfind(verb, 0) == 0 && rest.size() > std::string(verb).size()) return true;
  }
  return false;
}

// One path that reads pictures, tried with every file above and the
// ordinary pictures: `load(path)` takes the file there as that path does and
// returns what it said on standard error. Each hostile file costs under a
// second of CPU and 64 MiB, and what is said names it with its cause
// ("'<path>' is ...", "has ...", "would ...", "cannot ..."); an ordinary one
// (of `side` pixels a side) loads without a word.
template <class Load>
void expect_each_refusal_named(const ardenfall_test::TempDir& dir, const std::string& what, Load load,
                               int side = 1024) {
  for (const Case& c : refused_everywhere()) {
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(ardenfall_test::write_text(path, c.bytes)) << c.name;
    std::string said;
    const ardenfall_test::ProcessCost cost = ardenfall_test::measure_cost([&] { said = load(path); });
    EXPECT_LT(cost.cpu_seconds, 1.0) << what << ", " << c.name;
    EXPECT_LT(cost.peak_growth_kib, 64 * 1024) << what << ", " << c.name;
    EXPECT_TRUE(names_with_cause(said, path)) << what << ", " << c.name << ": " << said;
  }
  const std::vector<Case> ordinary = ordinary_pictures(dir, side);
  ASSERT_EQ(ordinary.size(), 5u) << "ImageMagick's convert and python3 are needed";
  for (const Case& c : ordinary) EXPECT_EQ(load(dir.file(c.name)), "") << what << ", " << c.name;
}

}  // namespace hostile_pictures

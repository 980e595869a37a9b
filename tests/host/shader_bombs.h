// Shader presets of a few kilobytes that declare far more work than their
// size, written into a folder for the preset tests:
//   includes.glslp  one pass whose shader, inc0.glsl, includes inc1.glsl
//                   three times, which includes inc2.glsl three times, ...
//                   down to inc15.glsl, a whole shader (15 levels, within the
//                   nesting limit): 3^15 inclusions of it
//   luts.glslp      one pass and ten look-up textures, each big.png: a real
//                   8192 x 8192 four-bit PNG of 32 KiB that decodes to
//                   256 MiB of RGBA
//   lut_mipmap.glslp  one pass and one look-up texture, big.png, mipmapped:
//                   its 256 MiB and 85 MiB of smaller levels
//   mipmap.glslp    two passes: the first 8000 x 8000 pixels (244 MiB, within
//                   the texture budget alone), the second samples it through
//                   mipmaps, 81 MiB more built again every frame
//   empty_includes.glslp  20 passes, each empty_includes.glsl: a whole
//                   shader, then 40,000 "#include e" lines of the empty file
//                   e (under 512 KiB expanded): 800,000 inclusions
//   lut.glslp       one pass and one look-up texture, big.png: its 256 MiB of
//                   RGBA fit the budget alone, but decoding it holds 320 MiB
//   plain.glsl      the shader they use, drawing the frame as it is
//   long_passes.glslp  20 passes, each long_pass.glsl: 520,000 bytes of
//                   straight-line code (under the source bound of a pass)
//   includers.glslp  20 passes, each includer.glsl: a shader of 10.8 KB
//                   whose main() includes part.glsl, 0.9 KB of
//                   straight-line code, 500 times
//   slow.glslp      20 passes, each slow.glsl: 12 KiB of texture reads,
//                   each at a place the one before it read; within every
//                   bound, and seconds a pass on the software renderer
// and pass_source(), the text of a shader file; straight_line(), a whole
// shader of dependent arithmetic; chained_reads(), one of chained texture
// reads; nested_calls(), under 1 KB of functions that call each other;
// png_of_zeros(),
// interlaced_png_4096() and jpeg_scan_bomb(), pictures of a few KiB that
// declare far more decoding than their size.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace shader_bombs {

// A preset of `n` passes, each the file `file`.
inline std::string passes_of(int n, const std::string& file) {
  std::string text = "shaders = " + std::to_string(n) + "\n";
  for (int i = 0; i < n; ++i) text += "shader" + std::to_string(i) + " = " + file + "\n";
  return text;
}

// One shader file, both stages, with the names presets use.
inline std::string pass_source(const std::string& declarations, const std::string& colour) {
  return "#version 330\n"
         "#if defined(VERTEX)\n"
         "in vec4 VertexCoord;\n"
         "in vec2 TexCoord;\n"
         "out vec2 uv;\n"
         "uniform mat4 MVPMatrix;\n"
         "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord; }\n"
         "#elif defined(FRAGMENT)\n"
         "in vec2 uv;\n"
         "out vec4 FragColor;\n"
         "uniform sampler2D Texture;\n" +
         declarations + "\nvoid main() { FragColor = " + colour +
         "; }\n"
         "#endif\n";
}

// A whole shader whose main() is line after line of `statement(k)` (each a
// line of its own) until the file holds about `bytes`.
template <class Statement>
std::string main_of_lines(size_t bytes, Statement statement) {
  std::string s = pass_source("", "v");
  const size_t body = s.rfind("void main()");
  std::string head = s.substr(0, body) + "void main() {\n  vec4 v = texture(Texture, uv);\n";
  const std::string tail = "  FragColor = v;\n}\n#endif\n";
  for (int k = 0; head.size() + tail.size() < bytes; ++k) head += statement(k);
  return head + tail;
}

// Dependent arithmetic, about 55 bytes a line.
inline std::string arithmetic_line(int k) {
  return "  v = fract(v * " + std::to_string(k % 7 + 1) + ".013 + vec4(0.0" + std::to_string(k % 97 + 1) + ", 0.0" +
         std::to_string(k % 89 + 1) + ", 0.0" + std::to_string(k % 83 + 1) + ", 0.0" + std::to_string(k % 79 + 1) +
         "));\n";
}

inline std::string straight_line(size_t bytes) { return main_of_lines(bytes, arithmetic_line); }

// A texture read at a place the one before gave, about 75 bytes a line.
inline std::string chained_read_line(int k) {
  return "  v = fract(v * " + std::to_string(k % 7 + 1) + ".013 + texture(Texture, uv + v.xy * 0.0" +
         std::to_string(k % 97 + 1) + ") * 0.5);\n";
}

// A whole shader of `bytes` of chained texture reads.
inline std::string chained_reads(size_t bytes) { return main_of_lines(bytes, chained_read_line); }

// Under 1 KB: twelve functions, each calling the one before twice, which
// the driver copies into one another, 4096 copies of the first.
inline std::string nested_calls() {
  std::string functions = "vec4 f0(vec4 v) { return fract(v * 1.013 + texture(Texture, v.xy)); }\n";
  for (int i = 1; i < 12; ++i) {
    const std::string inner = "f" + std::to_string(i - 1);
    functions += "vec4 f" + std::to_string(i) + "(vec4 v) { return " + inner + "(" + inner + "(v) + v.yzwx); }\n";
  }
  return pass_source(functions, "f11(texture(Texture, uv))");
}

constexpr int kLevels = 16;
constexpr uint32_t kSide = 8192;
constexpr int kTextures = 10;
constexpr int kEmptyIncludes = 40000;

inline void put32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) *out += char(v >> shift);
}

inline void put_chunk(std::string* out, const char* kind, const std::string& data) {
  put32(out, uint32_t(data.size()));
  const std::string typed = kind + data;
  *out += typed;
  put32(out, uint32_t(libdeflate_crc32(0, typed.data(), typed.size())));
}

// `n` zero bytes (n >= 1) in zlib's format, two bits for every 258: one
// block whose Huffman codes have a literal zero, the end, the length 258
// and the distance 1, then a zero and copies of it. Made directly: a
// compressor takes most of a second over 64 MiB.
inline std::string zlib_zeros(size_t n) {
  std::string out("\x78\x01", 2);
  uint32_t bits = 0;
  int used = 0;
  auto put = [&](uint32_t value, int count) {  // least significant bit first
    for (int i = 0; i < count; ++i) {
      bits |= ((value >> i) & 1u) << used;
      if (++used == 8) {
        out += char(bits);
        bits = 0;
        used = 0;
      }
    }
  };
  auto code = [&](uint32_t value, int length) {  // a Huffman code, most significant bit first
    for (int i = length - 1; i >= 0; --i) put((value >> i) & 1u, 1);
  };
  put(1, 1);    // last block
  put(2, 2);    // dynamic codes
  put(29, 5);   // 286 literal/length codes
  put(0, 5);    // 1 distance code
  put(14, 4);   // 18 code-length codes, in their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
  const int order_lengths[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
  for (int l : order_lengths) put(uint32_t(l), 3);
  // Code-length codes: 18 is "0", 1 is "10", 2 is "11".
  code(3, 2);                // literal 0: length 2
  code(0, 1), put(127, 7);   // 138 zeros
  code(0, 1), put(106, 7);   // 117 zeros: up to 255
  code(3, 2);                // 256 (end): length 2
  code(0, 1), put(17, 7);    // 28 zeros: up to 284
  code(2, 2);                // 285 (length 258): length 1
  code(2, 2);                // distance 0: length 1
  // Literal/length codes: 285 is "0", literal 0 is "10", the end "11".
  code(2, 2);
  for (size_t left = n - 1; left >= 258; left -= 258) code(0, 1), code(0, 1);
  for (size_t left = (n - 1) % 258; left > 0; --left) code(2, 2);
  code(3, 2);
  if (used) out += char(bits);
  const uint32_t adler = uint32_t(n % 65521) << 16 | 1u;  // of zeros: a = 1, b = n
  for (int shift = 24; shift >= 0; shift -= 8) out += char(adler >> shift);
  return out;
}

// A PNG of the given size, depth, colour type and interlacing whose picture
// data (one chunk) is `data`.
inline std::string png_with_data(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour, bool interlaced,
                                 const std::string& data) {
  std::string header;
  put32(&header, w);
  put32(&header, h);
  header += char(depth);
  header += char(colour);
  header += std::string("\x00\x00", 2);
  header += char(interlaced ? 1 : 0);
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(&png, "IHDR", header);
  put_chunk(&png, "IDAT", data);
  put_chunk(&png, "IEND", "");
  return png;
}

// A PNG of zeros: `raw` bytes of rows (filter bytes and pixels) for a
// picture of the given depth, colour type and interlacing; more bytes than
// the rows need make a stream that inflates past its picture.
inline std::string png_of_zeros(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour, bool interlaced,
                                size_t raw) {
  return png_with_data(w, h, depth, colour, interlaced, zlib_zeros(raw));
}

// A black square of `side` four-bit grey pixels: each row a filter byte and
// side / 2 zero bytes (about 2,000 pixels a byte of the file).
inline std::string png_of_zeros(uint32_t side) {
  return png_of_zeros(side, side, 4, 0, false, size_t(side) * (side / 2 + 1));
}

// A 4096 x 4096 RGBA picture of zeros, interlaced: its seven passes' rows
// (each with its filter byte) in about 65 KiB.
inline std::string interlaced_png_4096() {
  size_t raw = 0;
  const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
  const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  for (int p = 0; p < 7; ++p)
    raw += size_t((4096 - y0[p] + dy[p] - 1) / dy[p]) * (size_t((4096 - x0[p] + dx[p] - 1) / dx[p]) * 4 + 1);
  return png_of_zeros(4096, 4096, 8, 6, true, raw);
}

// A progressive JPEG of one 4096 x 4096 grey component and `scans` empty
// scans of its AC coefficients: each scan names the component, its data is
// nothing, and the decoder still visits all 262,144 blocks of it (the one
// Huffman code, a zero bit, ends each block). About 10 bytes a scan.
inline std::string jpeg_scan_bomb(int scans) {
  std::string j = "\xFF\xD8";
  j += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');              // quantisation table
  j += std::string("\xFF\xC2\x00\x0B\x08\x10\x00\x10\x00\x01\x01\x11\x00", 13);  // 4096 x 4096, 1 component
  j += std::string("\xFF\xC4\x00\x14\x10\x01", 6) + std::string(15, '\0') + std::string(1, '\0');  // AC table
  const std::string scan("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00", 10);                     // AC 1..63
  for (int i = 0; i < scans; ++i) j += scan;
  return j + "\xFF\xD9";
}

inline bool write(const std::string& dir) {
  using ardenfall_test::write_text;
  const std::string plain = pass_source("", "texture(Texture, uv)");
  bool ok = write_text(dir + "/plain.glsl", plain);
  for (int i = 0; i + 1 < kLevels; ++i) {
    std::string three;
    for (int k = 0; k < 3; ++k) three += "#include \"inc" + std::to_string(i + 1) + ".glsl\"\n";
    ok = ok && write_text(dir + "/inc" + std::to_string(i) + ".glsl", three);
  }
  ok = ok && write_text(dir + "/inc" + std::to_string(kLevels - 1) + ".glsl", plain);
  ok = ok && write_text(dir + "/includes.glslp", "shaders = 1\nshader0 = inc0.glsl\n");
  const std::string png = png_of_zeros(kSide);
  ok = ok && png.size() < 64 * 1024 && write_text(dir + "/big.png", png);
  std::string luts = "shaders = 1\nshader0 = plain.glsl\ntextures = ", names;
  for (int i = 0; i < kTextures; ++i) {
    luts += (i ? ";lut" : "lut") + std::to_string(i);
    names += "lut" + std::to_string(i) + " = big.png\n";
  }
  ok = ok && write_text(dir + "/luts.glslp", luts + "\n" + names);
  ok = ok && write_text(dir + "/lut.glslp", "shaders = 1\nshader0 = plain.glsl\ntextures = lut\nlut = big.png\n");
  ok = ok && write_text(dir + "/lut_mipmap.glslp",
                        "shaders = 1\nshader0 = plain.glsl\ntextures = lut\nlut = big.png\nlut_mipmap = true\n");
  ok = ok && write_text(dir + "/mipmap.glslp",
                        "shaders = 2\nshader0 = plain.glsl\nscale_type0 = absolute\nscale0 = 8000\n"
                        "shader1 = plain.glsl\nmipmap_input1 = true\n");
  std::string includes;
  for (int i = 0; i < kEmptyIncludes; ++i) includes += "#include e\n";
  ok = ok && write_text(dir + "/e", "") && write_text(dir + "/empty_includes.glsl", plain + includes) &&
       write_text(dir + "/empty_includes.glslp", passes_of(20, "empty_includes.glsl"));
  // Twenty passes of one file each.
  auto twenty = [&](const std::string& preset, const std::string& file) {
    return write_text(dir + "/" + preset, passes_of(20, file));
  };
  ok = ok && write_text(dir + "/long_pass.glsl", straight_line(520000)) && twenty("long_passes.glslp", "long_pass.glsl");
  std::string included;
  for (int k = 0; included.size() < 900; ++k) included += arithmetic_line(k);
  std::string includer = main_of_lines(0, arithmetic_line);
  includer.insert(includer.find("  FragColor"), [] {
    std::string lines;
    for (int i = 0; i < 500; ++i) lines += "#include \"part.glsl\"\n";
    return lines;
  }());
  ok = ok && write_text(dir + "/part.glsl", included) && write_text(dir + "/includer.glsl", includer) &&
       twenty("includers.glslp", "includer.glsl");
  return ok && write_text(dir + "/slow.glsl", chained_reads(12 << 10)) && twenty("slow.glslp", "slow.glsl");
}

}  // namespace shader_bombs

// Shader presets of a few kilobytes that declare far more work than their
// size, written into a folder for the preset tests:
//   includes.glslp  one pass whose shader, inc0.glsl, includes inc1.glsl
//                   three times, which includes inc2.glsl three times, ...
//                   down to inc15.glsl, a whole shader (15 levels, within the
//                   nesting limit): 3^15 inclusions of it
//   luts.glslp      one pass and ten look-up textures, each big.png: a real
//                   8192 x 8192 one-bit PNG of a few KiB that decodes to
//                   256 MiB of RGBA
//   lut_mipmap.glslp  one pass and one look-up texture, big.png, mipmapped:
//                   its 256 MiB and 85 MiB of smaller levels
//   mipmap.glslp    two passes: the first 8000 x 8000 pixels (244 MiB, within
//                   the texture budget alone), the second samples it through
//                   mipmaps, 81 MiB more built again every frame
//   empty_includes.glslp  20 passes, each empty_includes.glsl: a whole
//                   shader, then 87,000 "#include e" lines of the empty file
//                   e (under 1 MiB expanded): 1.74 million inclusions
//   plain.glsl      the shader they use, drawing the frame as it is
// and pass_source(), the text of a shader file.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace shader_bombs {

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

constexpr int kLevels = 16;
constexpr uint32_t kSide = 8192;
constexpr int kTextures = 10;
constexpr int kEmptyIncludes = 87000;

inline void put32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) *out += char(v >> shift);
}

inline void put_chunk(std::string* out, const char* kind, const std::string& data) {
  put32(out, uint32_t(data.size()));
  const std::string typed = kind + data;
  *out += typed;
  put32(out, uint32_t(libdeflate_crc32(0, typed.data(), typed.size())));
}

// A black square of `side` one-bit pixels: each row a filter byte and
// side / 8 zero bytes, compressed by zlib's format.
inline std::string png_of_zeros(uint32_t side) {
  const std::vector<uint8_t> rows(size_t(side) * (side / 8 + 1), 0);
  libdeflate_compressor* z = libdeflate_alloc_compressor(6);
  std::string packed(libdeflate_zlib_compress_bound(z, rows.size()), '\0');
  packed.resize(libdeflate_zlib_compress(z, rows.data(), rows.size(), packed.data(), packed.size()));
  libdeflate_free_compressor(z);
  std::string header;
  put32(&header, side);
  put32(&header, side);
  header += std::string("\x01\x00\x00\x00\x00", 5);  // one bit, greyscale
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(&png, "IHDR", header);
  put_chunk(&png, "IDAT", packed);
  put_chunk(&png, "IEND", "");
  return png;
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
  ok = ok && write_text(dir + "/lut_mipmap.glslp",
                        "shaders = 1\nshader0 = plain.glsl\ntextures = lut\nlut = big.png\nlut_mipmap = true\n");
  ok = ok && write_text(dir + "/mipmap.glslp",
                        "shaders = 2\nshader0 = plain.glsl\nscale_type0 = absolute\nscale0 = 8000\n"
                        "shader1 = plain.glsl\nmipmap_input1 = true\n");
  std::string includes;
  for (int i = 0; i < kEmptyIncludes; ++i) includes += "#include e\n";
  std::string passes = "shaders = 20\n";
  for (int i = 0; i < 20; ++i) passes += "shader" + std::to_string(i) + " = empty_includes.glsl\n";
  return ok && write_text(dir + "/e", "") && write_text(dir + "/empty_includes.glsl", plain + includes) &&
         write_text(dir + "/empty_includes.glslp", passes);
}

}  // namespace shader_bombs

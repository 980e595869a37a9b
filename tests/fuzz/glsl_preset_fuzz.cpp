// Shader-preset and shader-source reading (no GL) on arbitrary file contents:
// the input is written as a preset and as the shader file it may name or
// include, so cycles and deep includes come up on their own; the sources
// read, and the input itself, have their comments taken out.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/glsl_shader_internal.h"
#include "tests/fuzz/fuzz_scratch_dir.h"

namespace {
std::string s_dir;

void put(const char* name, const uint8_t* data, size_t size) {
  FILE* f = fopen((s_dir + "/" + name).c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_dir = fuzz_scratch_dir("glsl_preset_fuzz");
  if (FILE* null = fopen("/dev/null", "w")) stderr = null;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Up to the first NUL: the preset; the rest: a shader that "a.glsl" includes.
  const uint8_t* cut = static_cast<const uint8_t*>(memchr(data, 0, size));
  size_t first = cut ? size_t(cut - data) : size;
  put("p.glslp", data, first);
  put("a.glsl", data, first);
  put("b.glsl", cut ? cut + 1 : data, cut ? size - first - 1 : 0);
  GlslShader shader = {};
  std::string preset = s_dir + "/p.glslp";
  if (GlslShader_ReadPreset(&shader, preset.c_str())) {
    for (int i = 1; i <= shader.n_pass; ++i) {
      const char* file = shader.pass[i].filename;
      // Only files of the scratch folder: a preset may name any path.
      if (!file || strncmp(file, s_dir.c_str(), s_dir.size()) != 0 || strstr(file, "..")) continue;
      ByteArray source = {};
      if (GlslShader_ReadShaderFile(&shader, file, &source)) GlslShader_StripComments(&source);
      ByteArray_Destroy(&source);
    }
    GlslShader_ClampParams(&shader);
  }
  ByteArray source = {};
  if (GlslShader_ReadShaderFile(&shader, (s_dir + "/a.glsl").c_str(), &source)) GlslShader_StripComments(&source);
  ByteArray_Destroy(&source);
  // The input itself as a shader's text, comments and line joins as they come.
  ByteArray text = {};
  ByteArray_AppendData(&text, data, size);
  GlslShader_StripComments(&text);
  ByteArray_Destroy(&text);
  GlslShader_FreeTexts(&shader);
  return 0;
}

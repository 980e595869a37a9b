// The preset record and its text readers, apart from GL so that the parser
// can be tested and fuzzed without a context.
#pragma once

#include <cstdint>
#include <string>

#include "host/glsl_shader.h"
#include "common/util.h"

constexpr int kGlslMaxPasses = 20;
// Look-up textures a preset may list; one that lists more is refused.
constexpr int kGlslMaxTextures = 10;
constexpr int kGlslPrevFrames = 7;  // Prev and Prev1..Prev6
constexpr int kGlslRingSize = 8;
// Nesting of #include lines a shader file may use.
constexpr int kGlslMaxIncludeDepth = 16;
// A pass's source with its includes expanded (each inclusion of a file
// counts its bytes again), comments and all: several times what a real
// shader pass needs. A file past what is left of it is refused by its size,
// unread.
constexpr uint64_t kGlslMaxSourceBytes = uint64_t(512) << 10;
// All passes' sources together, as above: one file may serve every pass.
constexpr uint64_t kGlslMaxPresetSourceBytes = uint64_t(2) << 20;
// What the driver is handed: a pass's code (its source without comments,
// which the driver is handed no more of, and without blanks) and all
// passes' code together. The largest passes of common CRT and NTSC presets
// hold some tens of KiB of code, whole presets about a hundred. On the
// software renderer a pass of 64 KiB of dense straight-line code costs up to
// about 7 s of the processor and 200 MiB at its peak, up to 5 s of it in one
// call the driver cannot be stopped in (the code it generates at the pass's
// first draw); at four times that a chain of such code overflowed the
// worker's stack inside the driver.
constexpr uint64_t kGlslMaxPassCodeBytes = uint64_t(64) << 10;
constexpr uint64_t kGlslMaxPresetCodeBytes = uint64_t(256) << 10;
// #include lines the shaders of a preset may follow in all, over every pass:
// each costs a lookup and a copy however small the file it names, which the
// byte bound above hardly counts.
constexpr int kGlslMaxInclusions = 8192;
// Tunable parameters of a preset and its shaders together.
constexpr int kGlslMaxParams = 1024;

enum GlslScaleType : uint8_t { kGlslScaleNone = 0, kGlslScaleSource, kGlslScaleViewport, kGlslScaleAbsolute };

// The four names of one texture set: XTexture, XInputSize, XTextureSize and
// the attribute XTexCoord (-1 when the program lacks the name).
struct GlslTextureUniform {
  int32_t texture;
  int32_t input_size;
  int32_t texture_size;
  int32_t tex_coord;
};

struct GlslPass {
  char* filename;
  uint8_t scale_type_x, scale_type_y;
  uint8_t float_framebuffer, srgb_framebuffer, mipmap_input;
  float scale_x, scale_y;
  uint32_t wrap_mode;        // GL enumeration
  uint32_t frame_count_mod;  // 0 = none
  uint32_t gl_program, gl_fbo, gl_texture;
  uint16_t width, height;  // output size of the last render
  // What the pass's texture was last allocated as (0 = not yet): a frame of
  // the same size draws into it again instead of allocating anew.
  uint16_t tex_width, tex_height;
  uint8_t tex_format;
  uint32_t filter;         // GL enumeration, 0 = not set
  // Names the pass sees.
  int32_t mvp_matrix, vertex_coord, lut_tex_coord, output_size, frame_count, frame_direction;
  GlslTextureUniform input, orig;
  GlslTextureUniform prev[kGlslPrevFrames];
  GlslTextureUniform pass[kGlslMaxPasses];       // PassN: output of pass N
  GlslTextureUniform pass_prev[kGlslMaxPasses];  // PassPrevD: output of pass i - D
  int32_t lut_sampler[kGlslMaxTextures];
};

struct ImageFile;

struct GlslTexture {
  char* id;
  char* filename;
  // The texture whose file this one names (itself, or an earlier one that
  // names the same file): only that one holds the file, read and decoded
  // once for every texture that names it.
  int file_of;
  // The file as it was read, once: what the digest covers and the build
  // decodes. Its weighing takes the bytes over into `image`, which holds
  // them until they are decoded.
  uint8_t* bytes;
  uint64_t size;
  ImageFile* image;
  uint32_t filter;     // GL enumeration
  uint32_t wrap_mode;  // GL enumeration
  uint8_t mipmap;
  uint32_t gl_texture;
};

struct GlslParam {
  char* id;
  uint8_t has_value;  // set by the preset
  float value, min, max;
  int32_t uniform[kGlslMaxPasses + 1];
};

// The parameters' numbers by name, ordered: a name is found in a few
// comparisons whatever the names are.
struct GlslParamIndex;

struct GlslShader {
  char* path;  // the preset (or single shader) file, named in refusals
  uint32_t inclusions;  // #include lines followed so far, all passes together
  int n_pass;
  GlslPass* pass;  // n_pass + 1 records; record 0 is the frame handed in
  GlslParam* params;
  int n_param;
  int param_capacity;
  GlslParamIndex* param_index;  // made with the first parameter
  GlslTexture textures[kGlslMaxTextures];
  int n_texture;
  uint64_t lut_bytes;  // the look-up textures decoded, with their mipmaps, counted in the pass budget
  bool textures_weighed;  // and lut_bytes known
  bool textures_listed;  // only the first "textures" key counts
  uint32_t gl_tex_coord_buffer, gl_vao;
  int max_prev_frame;  // previous frames kept
  GlTextureWithSize prev_frame[kGlslRingSize];
  uint32_t frame_count;
};

// A look-up texture's file is read only when it is at most this large.
constexpr uint64_t kGlslMaxTextureFileBytes = uint64_t(64) << 20;

// A preset read and weighed (its passes' sources in sources[1..n_pass],
// comments taken out, and its look-up textures' files read, each file once
// however many textures name it, only once its first bytes show a picture,
// at most what its size said and never past kGlslMaxTextureFileBytes, all
// together never past kGlslPassBudgetBytes) with no GL touched: null, after
// saying why, when it cannot be used, or quietly when `control` stopped it
// between two reads. The caller hands both to GlslShader_Build, or frees
// them with GlslShader_FreeSources and GlslShader_Destroy.
GlslShader* GlslShader_Read(const char* path, ByteArray** sources, const GlslBuildControl* control = nullptr);
void GlslShader_FreeSources(const GlslShader* shader, ByteArray* sources);
// Compiles and links what GlslShader_Read read and loads its look-up
// textures in the current context; frees the sources. The shader, or null
// (freed, after saying why, or quietly when `control` stopped it). The
// programs, textures and buffers it makes are shared with every context of
// the share group; the framebuffers and vertex arrays, which are not, are
// made by the context that renders.
GlslShader* GlslShader_Build(GlslShader* shader, ByteArray* sources, const GlslBuildControl* control);
// Whether the look-up textures, weighed from the bytes read, and the
// passes' textures fit the driver and the budget at the size the preset
// will be drawn at, before anything is built: false after the refusal the
// build or GlslShader_Render would print. Needs a GL context current.
bool GlslShader_FitsView(GlslShader* shader, const GlslWarmView& view);
// The bytes of a look-up texture's file as they were read, weighed or not.
const uint8_t* GlslTexture_Bytes(const GlslTexture* texture, uint64_t* size);
// Frees what a look-up texture holds of its file.
void GlslTexture_FreeFile(GlslTexture* texture);
// The build of a preset wherever it is built (the game's worker, the probe
// process that tries it first): GlslShader_Build, then GlslShader_Warm at
// the size it will be drawn at.
GlslShader* GlslShader_BuildWarmed(GlslShader* shader, ByteArray* sources, const GlslWarmView& view,
                                   const GlslBuildControl* control);
// Reads a preset file into `shader` (passes, textures, parameters); GL is not
// touched. False, after a message, when the file cannot be read, its first key
// is not "shaders", the count is outside 1 to 20 or its "textures" line lists
// more than kGlslMaxTextures names.
bool GlslShader_ReadPreset(GlslShader* shader, const char* path);
// A single .glsl file as a one-pass preset.
bool GlslShader_SetSinglePass(GlslShader* shader, const char* path);
// Reads every pass's shader file (GlslShader_ReadShaderFile) into
// sources[1..n_pass] with its comments taken out (their line breaks kept),
// so that what the driver is handed is what was counted. False, after a
// message naming the preset, when a pass cannot be read or its source or
// code, or all passes' together, pass their bounds (kGlslMaxSourceBytes,
// kGlslMaxPresetSourceBytes, kGlslMaxPassCodeBytes, kGlslMaxPresetCodeBytes).
// The caller frees the n_pass + 1 arrays either way.
bool GlslShader_ReadSources(GlslShader* shader, ByteArray* sources);
// Takes the comments out of a shader's text in place, each block comment
// leaving its line breaks and every comment a blank, as the driver's
// preprocessor reads them; returns the bytes left that are not blanks.
uint64_t GlslShader_StripComments(ByteArray* text);
// Appends a shader file to `source`, following #include lines and taking
// #pragma parameter lines as parameters. False (after a message) when a file
// cannot be read, includes nest in a cycle or deeper than the limit, the
// expansion passes kGlslMaxSourceBytes, or the preset's shaders together
// follow more than kGlslMaxInclusions #include lines. Each file is read once
// per call.
bool GlslShader_ReadShaderFile(GlslShader* shader, const char* path, ByteArray* source);
// The pass record of a numbered key ("scale_type_x3" with word "scale_type_x"),
// or null when the number is missing, has anything after it or is out of range.
GlslPass* ParseConfigKeyPass(GlslShader* shader, const char* key, const char* word);
// Frees the texts and tables (no GL objects).
void GlslShader_FreeTexts(GlslShader* shader);
// Each parameter's value clamped into its range.
void GlslShader_ClampParams(GlslShader* shader);

// A refusal (one sentence, or a few lines) said on standard error. On a
// thread that keeps refusals, the first line of the first one said is kept.
void GlslShader_Refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
// From now on this thread keeps the first line of the first refusal it says
// (or notes) in *line while that is empty; null keeps none.
void GlslShader_KeepRefusals(std::string* line);
// Keeps the first line of `text` as a refusal said elsewhere (the probe's),
// without saying it again.
void GlslShader_NoteRefusal(const char* text);
// The line kept for the screen when the driver refuses a pass's code
// (`log`, its info log) from the file `path`: that the game is drawn without
// the preset, a tab, then the file's name, the line the driver's first error
// names and that error's words.
std::string GlslShader_DriverRefusal(const char* path, const char* log, bool linking);
// A refusal's first line as the screen shows it: paths named by their last
// part, without "; drawing without it", every byte the display's font lacks
// drawn as '?', tabs kept (each ends a line on the screen).
std::string GlslShader_ScreenText(const std::string& refusal);

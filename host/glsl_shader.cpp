// Preset programs, textures and the per-frame pass chain.
#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "host/glsl_shader_internal.h"
#include "common/image_file.h"
#include "common/regular_file.h"
#include "host/halvard_config.h"
#include "host/ogl_loader.h"

namespace {

// Maps 0..1 to -1..1 in x and y (column-major).
const float kMvpMatrixOrtho[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};

// The four corners, then the same corners vertically flipped (the last pass
// draws into a framebuffer whose first row is the bottom of the picture).
const float kTexCoords[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};

int max_texture_size() {
  GLint v = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
  return v > 0 ? v : 1024;
}

bool ends_with(const char* s, const char* suffix) {
  size_t a = std::strlen(s), b = std::strlen(suffix);
  return a >= b && !std::strcmp(s + a - b, suffix);
}

// The driver's log of a compile or a link: a refusal when it failed, else
// its warnings.
void print_log(bool failed, const char* stage, const char* path, const char* log, bool linking) {
  const char* what = failed ? "Error" : "While";
  std::string text = linking ? std::string(what) + " linking shader in file '" + path + "':\n"
                             : std::string(what) + " compiling " + stage + " shader in file '" + path + "':\n";
  text += log;
  text += '\n';
  if (failed) {
    // Kept for the screen: the driver's first error, which the first line
    // said here does not hold.
    GlslShader_NoteRefusal(GlslShader_DriverRefusal(path, log, linking).c_str());
    GlslShader_Refuse("%s", text.c_str());
  } else
    std::fputs(text.c_str(), stderr);
}

// True when the build was told to end before its next step.
bool stopped(const GlslBuildControl* control) { return control && control->go_on && !control->go_on(control->context); }

bool GlslPass_Compile(GlslPass* pass, GLenum stage, const char* source, size_t length) {
  // The source's own version line (after nothing but blank lines, which
  // comments and parameter lines leave) goes first, then the stage's
  // defines.
  const char* version = "#version 330\n";
  size_t version_len = std::strlen(version);
  const char* rest = source;
  size_t rest_len = length;
  size_t lead = 0;
  while (lead < length && (source[lead] == ' ' || source[lead] == '\t' || source[lead] == '\r' || source[lead] == '\n'))
    ++lead;
  if (length - lead >= 8 && !std::strncmp(source + lead, "#version", 8)) {
    const char* nl = static_cast<const char*>(std::memchr(source + lead, '\n', length - lead));
    version = source;
    version_len = nl ? size_t(nl - source) + 1 : length;
    rest = source + version_len;
    rest_len = length - version_len;
  }
  const char* defines = stage == GL_VERTEX_SHADER ? "#define VERTEX\n#define PARAMETER_UNIFORM\n"
                                                  : "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
  // The lines after ours are counted as the file's own, so that the
  // driver's errors name the file's lines.
  char numbering[32];
  std::snprintf(numbering, sizeof numbering, "#line %zu\n",
                rest == source ? size_t(1) : size_t(std::count(source, rest, '\n')) + 1);
  const char* parts[4] = {version, defines, numbering, rest};
  GLint lengths[4] = {GLint(version_len), GLint(std::strlen(defines)), GLint(std::strlen(numbering)), GLint(rest_len)};
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 4, parts, lengths);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  char log[257] = "";
  GLsizei log_len = 0;
  glGetShaderInfoLog(shader, 256, &log_len, log);
  const char* stage_name = stage == GL_VERTEX_SHADER ? "vertex" : "fragment";
  if (!ok) {
    print_log(true, stage_name, pass->filename, log, false);
    glDeleteShader(shader);
    return false;
  }
  if (log_len > 0) print_log(false, stage_name, pass->filename, log, false);
  glAttachShader(pass->gl_program, shader);
  glDeleteShader(shader);  // freed with the program
  return true;
}

void GlslTextureUniform_Read(GLuint program, const char* prefix, GlslTextureUniform* set) {
  char name[64];
  snprintf(name, sizeof name, "%sTexture", prefix);
  set->texture = glGetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sInputSize", prefix);
  set->input_size = glGetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sTextureSize", prefix);
  set->texture_size = glGetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sTexCoord", prefix);
  set->tex_coord = glGetAttribLocation(program, name);
}

void read_pass_names(GlslShader* s, int i) {
  GlslPass* p = &s->pass[i];
  GLuint prog = p->gl_program;
  p->mvp_matrix = glGetUniformLocation(prog, "MVPMatrix");
  p->vertex_coord = glGetAttribLocation(prog, "VertexCoord");
  p->lut_tex_coord = glGetAttribLocation(prog, "LUTTexCoord");
  p->output_size = glGetUniformLocation(prog, "OutputSize");
  p->frame_count = glGetUniformLocation(prog, "FrameCount");
  p->frame_direction = glGetUniformLocation(prog, "FrameDirection");
  GlslTextureUniform_Read(prog, "", &p->input);
  GlslTextureUniform_Read(prog, "Orig", &p->orig);
  int highest = -1;
  for (int k = 0; k < kGlslPrevFrames; ++k) {
    char prefix[16];
    if (k == 0)
      snprintf(prefix, sizeof prefix, "Prev");
    else
      snprintf(prefix, sizeof prefix, "Prev%d", k);
    GlslTextureUniform_Read(prog, prefix, &p->prev[k]);
    if (p->prev[k].texture >= 0) highest = k;
  }
  if (highest >= 0) s->max_prev_frame = highest + 1;
  for (int j = 0; j < s->n_pass; ++j) {
    char prefix[24];
    snprintf(prefix, sizeof prefix, "Pass%d", j);
    GlslTextureUniform_Read(prog, prefix, &p->pass[j]);
    snprintf(prefix, sizeof prefix, "PassPrev%d", j);
    GlslTextureUniform_Read(prog, prefix, &p->pass_prev[j]);
  }
  for (int t = 0; t < s->n_texture; ++t) p->lut_sampler[t] = glGetUniformLocation(prog, s->textures[t].id);
  for (int k = 0; k < s->n_param; ++k) s->params[k].uniform[i] = glGetUniformLocation(prog, s->params[k].id);
  if (p->mvp_matrix >= 0) {
    glUseProgram(prog);
    glUniformMatrix4fv(p->mvp_matrix, 1, GL_FALSE, kMvpMatrixOrtho);
    glUseProgram(0);
  }
}

// Compiles and links pass i from its source; false after a message, or
// quietly when the build was told to end.
bool build_pass(GlslShader* s, int i, const ByteArray& source, const GlslBuildControl* control) {
  GlslPass* p = &s->pass[i];
  const char* text = reinterpret_cast<const char*>(source.data);
  if (stopped(control)) return false;
  p->gl_program = glCreateProgram();
  if (!GlslPass_Compile(p, GL_VERTEX_SHADER, text, source.size) || stopped(control) ||
      !GlslPass_Compile(p, GL_FRAGMENT_SHADER, text, source.size) || stopped(control))
    return false;
  glLinkProgram(p->gl_program);
  GLint linked = 0;
  glGetProgramiv(p->gl_program, GL_LINK_STATUS, &linked);
  char log[257] = "";
  GLsizei log_len = 0;
  glGetProgramInfoLog(p->gl_program, 256, &log_len, log);
  if (!linked) {
    print_log(true, nullptr, p->filename, log, true);
    return false;
  }
  if (log_len > 0) print_log(false, nullptr, p->filename, log, true);
  // Its framebuffer belongs to the context that draws (made at the first
  // frame there); the texture is shared.
  glGenTextures(1, &p->gl_texture);
  // Sampled by later passes before any filter is chosen for them.
  glBindTexture(GL_TEXTURE_2D, p->gl_texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

void say_luts_too_large(const GlslShader* s) {
  GlslShader_Refuse("Shader preset '%s' refused: its look-up textures would need more than %llu MiB; drawing without it\n",
                    s->path, static_cast<unsigned long long>(kGlslPassBudgetBytes >> 20));
}

// What a look-up texture may be: JPEG, PNG or TGA within GL's largest
// texture, its pixels backed by its file's coded data. Its decoding is
// weighed here and counted in the budget below.
ImageLimits lut_limits(int max_size) {
  ImageLimits limits;
  limits.max_side = max_size;
  limits.max_pixels = uint64_t(max_size) * uint64_t(max_size);
  limits.max_peak_bytes = kGlslPassBudgetBytes;
  return limits;
}

void say_lut_cause(const GlslTexture* t, const std::string& why) {
  GlslShader_Refuse("Look-up texture '%s' %s\n", t->filename, why.c_str());
}

// A heading, then the cause: the cause is the refusal the screen shows.
void say_lut_unread(const GlslTexture* t, const std::string& why) {
  fprintf(stderr, "Unable to read PNG '%s'\n", t->filename);
  say_lut_cause(t, why);
}

// A look-up texture weighed from the bytes that were read, before any pixel
// is decoded (the file holds them from then on); false after a message
// naming the file and its cause.
bool weigh_lut(const GlslShader* s, GlslTexture* t, int max_size, ImageFile* file) {
  std::string why;
  uint8_t* bytes = std::exchange(t->bytes, nullptr);
  if (ImageFile_Adopt(bytes, size_t(t->size), lut_limits(max_size), file, &why)) return true;
  if (file->cost.over_peak) {
    say_luts_too_large(s);
    say_lut_cause(t, why);
  } else if (file->cost.too_costly)
    GlslShader_Refuse("Shader preset '%s' refused: look-up texture '%s' %s; drawing without it\n", s->path,
                      t->filename, why.c_str());
  else
    say_lut_unread(t, why);
  return false;
}

// Closes the files a read opened, however it ends.
struct OpenFiles {
  int fd[kGlslMaxTextures];
  OpenFiles() {
    for (int& f : fd) f = -1;
  }
  ~OpenFiles() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

// Whether `fd` is a file opened before it (and which), or -1.
int same_file_as(const OpenFiles& files, int n, int fd) {
  struct stat st {}, other {};
  if (fstat(fd, &st) != 0) return -1;
  for (int i = 0; i < n; ++i)
    if (files.fd[i] >= 0 && fstat(files.fd[i], &other) == 0 && other.st_dev == st.st_dev &&
        other.st_ino == st.st_ino)
      return i;
  return -1;
}

// Every look-up texture's file read once, whole, before anything else is
// done with it: first each is opened and its size weighed (one past the
// file bound, or all past the budget, is refused unread) and its first
// bytes looked at (one that is no picture is refused unread too), then
// each is read to at most the size it said, the build asked between reads
// whether it should go on. A file that says it is empty is refused: it is
// no picture, whatever reading it would give. A file several textures name
// is opened, counted and read once, for the first of them.
bool read_textures(GlslShader* s, const GlslBuildControl* control) {
  OpenFiles files;
  uint64_t sizes[kGlslMaxTextures] = {};
  uint64_t total = 0;
  for (int i = 0; i < s->n_texture; ++i) {
    GlslTexture* t = &s->textures[i];
    if (!t->filename) continue;
    files.fd[i] = OpenRegularFile(t->filename, &sizes[i]);
    if (files.fd[i] < 0) {
      say_lut_unread(t, std::string("cannot be read (") + FileErrorText(errno) + ")");
      return false;
    }
    if (const int first = same_file_as(files, i, files.fd[i]); first >= 0) {
      t->file_of = first;
      close(files.fd[i]);
      files.fd[i] = -1;
      continue;
    }
    if (sizes[i] > kGlslMaxTextureFileBytes) {
      GlslShader_Refuse("Shader preset '%s' refused: look-up texture '%s' is %llu bytes, larger than %llu MiB; "
                        "drawing without it\n",
                        s->path, t->filename, static_cast<unsigned long long>(sizes[i]),
                        static_cast<unsigned long long>(kGlslMaxTextureFileBytes >> 20));
      return false;
    }
    if (sizes[i] == 0) {
      say_lut_unread(t, "is empty");
      return false;
    }
    if (std::string why; ImageFile_Sniff(files.fd[i], sizes[i], ImageLimits(), &why) == kImageNone) {
      say_lut_unread(t, why);
      return false;
    }
    total += sizes[i];
  }
  if (total > kGlslPassBudgetBytes) {
    GlslShader_Refuse("Shader preset '%s' refused: its look-up textures' files hold %llu bytes together, more than "
                      "%llu MiB; drawing without it\n",
                      s->path, static_cast<unsigned long long>(total),
                      static_cast<unsigned long long>(kGlslPassBudgetBytes >> 20));
    return false;
  }
  constexpr size_t kChunk = size_t(1) << 20;
  for (int i = 0; i < s->n_texture; ++i) {
    GlslTexture* t = &s->textures[i];
    if (files.fd[i] < 0) continue;
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(sizes[i])));
    if (!bytes) {
      say_lut_unread(t, "cannot be read (out of memory)");
      return false;
    }
    uint64_t got = 0;
    while (got < sizes[i]) {
      if (stopped(control)) {
        std::free(bytes);
        return false;
      }
      const ssize_t n = read(files.fd[i], bytes + got, size_t(std::min<uint64_t>(kChunk, sizes[i] - got)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        std::free(bytes);
        say_lut_unread(t, std::string("cannot be read (") + FileErrorText(error) + ")");
        return false;
      }
      if (n == 0) break;  // it shrank since: what it holds now is its picture
      got += uint64_t(n);
    }
    t->bytes = bytes;
    t->size = got;
  }
  return true;
}

// Decodes the file of look-up texture `first` from the bytes that were
// weighed to RGBA (rows then always a multiple of four bytes), once, frees
// the file, and uploads the picture to every texture that names it, with
// its mipmaps where asked.
bool load_lut(GlslShader* s, int first) {
  GlslTexture* t = &s->textures[first];
  std::string why;
  uint8_t* pixels = ImageFile_Decode(*t->image, &why);
  const int width = t->image->cost.width, height = t->image->cost.height;
  GlslTexture_FreeFile(t);
  if (!pixels) {
    say_lut_unread(t, why);
    return false;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  for (int k = first; k < s->n_texture; ++k) {
    const GlslTexture& named = s->textures[k];
    if (named.file_of != first) continue;
    glBindTexture(GL_TEXTURE_2D, named.gl_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (named.mipmap) glGenerateMipmap(GL_TEXTURE_2D);
  }
  ImageFile_Free(pixels);
  return true;
}

// The levels below the base of a mip chain over w x h texels, in bytes (a
// third more again for a square).
uint64_t mip_levels_bytes(uint64_t w, uint64_t h, uint64_t texel_bytes) {
  uint64_t bytes = 0;
  while (w > 1 || h > 1) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    bytes += w * h * texel_bytes;
  }
  return bytes;
}

// Every look-up texture is weighed from the bytes read of its file before
// any is decoded, and before the trial: a few small, highly compressed
// files may each declare a picture of hundreds of MiB. Each file holds its
// bytes from then on, until it is decoded (once, for every texture that
// names it) from what was weighed; each texture loaded stays as its RGBA
// texture (and mipmaps); while a file loads, the decoder's buffers and its
// output (beside the textures it is copied into) come on top of the
// textures loaded before it and the bytes still waiting. Those peaks and
// the textures kept must stay within the budget.
bool weigh_textures(GlslShader* s, int max_size) {
  if (s->textures_weighed) return true;
  uint64_t waiting = 0;
  for (int i = 0; i < s->n_texture; ++i) {
    GlslTexture* t = &s->textures[i];
    if (!t->filename || t->file_of != i) continue;
    t->image = new ImageFile;
    if (!weigh_lut(s, t, max_size, t->image)) return false;
    waiting += t->image->size;
  }
  uint64_t bytes = 0, peak = 0;
  for (int i = 0; i < s->n_texture; ++i) {
    const ImageFile* image = s->textures[i].image;
    if (!image) continue;
    const ImageCost& cost = image->cost;
    uint64_t kept = 0;
    for (int k = i; k < s->n_texture; ++k)
      if (s->textures[k].file_of == i) {
        kept += cost.rgba_bytes;
        if (s->textures[k].mipmap) kept += mip_levels_bytes(uint64_t(cost.width), uint64_t(cost.height), 4);
      }
    const uint64_t loading = std::max(cost.peak_bytes, cost.rgba_bytes + kept + image->size);
    peak = std::max(peak, bytes + waiting - image->size + loading);
    waiting -= image->size;
    bytes += kept;
  }
  if (std::max(bytes, peak) > kGlslPassBudgetBytes) {
    say_luts_too_large(s);
    return false;
  }
  s->lut_bytes = bytes;
  s->textures_weighed = true;
  return true;
}

bool build_textures(GlslShader* s, int max_size, const GlslBuildControl* control) {
  if (!weigh_textures(s, max_size)) return false;
  for (int i = 0; i < s->n_texture; ++i) {
    GlslTexture* t = &s->textures[i];
    glGenTextures(1, &t->gl_texture);
    glBindTexture(GL_TEXTURE_2D, t->gl_texture);
    GLenum min = t->filter;
    if (t->mipmap) min = t->filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(min));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(t->filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(t->wrap_mode));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(t->wrap_mode));
  }
  // Each file decoded once, into every texture that names it.
  bool loaded = true;
  for (int i = 0; loaded && i < s->n_texture; ++i)
    if (s->textures[i].image) loaded = !stopped(control) && load_lut(s, i);
  glBindTexture(GL_TEXTURE_2D, 0);
  return loaded;
}

// One axis of a pass's output size, at least 1 (a NaN or a size below one is
// one pixel); larger than any texture it stays as asked, for the check below.
double output_extent(uint8_t type, float scale, int viewport, double previous, bool last) {
  double v;
  switch (type) {
    case kGlslScaleViewport: v = double(viewport) * scale; break;
    case kGlslScaleAbsolute: v = scale; break;
    case kGlslScaleSource: v = previous * scale; break;
    default: v = last ? viewport : previous * scale; break;
  }
  if (!(v >= 1.0)) return 1.0;  // also NaN
  return std::floor(v);
}

// Every pass's size at this viewport, or false (after saying why) when one
// texture would be larger than the driver allows or all of them together,
// with the mip chains of the inputs sampled through mipmaps (built again
// every frame) and the look-up textures, larger than the budget. A pass that
// was clamped would freeze the game on a texture of a gigabyte, rebuilt every
// frame, or show a black window.
bool plan_passes(GlslShader* s, int width, int height, int max_size, bool quiet) {
  double pw = s->pass[0].width, ph = s->pass[0].height;
  uint64_t bytes = s->lut_bytes;
  bool mipmaps = false;
  for (int i = 1; i <= s->n_pass; ++i) {
    GlslPass* p = &s->pass[i];
    const bool last = i == s->n_pass;
    double w = output_extent(p->scale_type_x, p->scale_x, width, pw, last);
    double h = output_extent(p->scale_type_y, p->scale_y, height, ph, last);
    if (p->mipmap_input) {
      // The input's chain: the frame's (RGBA8) or the previous pass's.
      const GlslPass& in = s->pass[i - 1];
      bytes += mip_levels_bytes(uint64_t(pw), uint64_t(ph), i > 1 && in.float_framebuffer ? 16u : 4u);
      mipmaps = true;
    }
    if (!last) {
      if (w > max_size || h > max_size) {
        if (quiet) return false;
        GlslShader_Refuse("Shader preset '%s' refused: pass %d would be %.0fx%.0f pixels, more than the largest "
                          "texture (%d); drawing without it\n",
                          s->path, i - 1, w, h, max_size);
        return false;
      }
      bytes += uint64_t(w) * uint64_t(h) * (p->float_framebuffer ? 16u : 4u);
    }
    if (bytes > kGlslPassBudgetBytes) {
      if (quiet) return false;
      GlslShader_Refuse("Shader preset '%s' refused: its passes%s would need more than %llu MiB of textures at "
                        "%dx%d; drawing without it\n",
                        s->path,
                        mipmaps ? (s->lut_bytes ? ", their mipmaps and look-up textures" : " and their mipmaps")
                                : (s->lut_bytes ? " and look-up textures" : ""),
                        static_cast<unsigned long long>(kGlslPassBudgetBytes >> 20), width, height);
      return false;
    }
    if (last) {
      // The last pass draws into the viewport; its size is only what the
      // shader is told.
      w = w > max_size ? max_size : w;
      h = h > max_size ? max_size : h;
    }
    p->width = uint16_t(w > 65535 ? 65535 : w);
    p->height = uint16_t(h > 65535 ? 65535 : h);
    pw = w;
    ph = h;
  }
  return true;
}

struct PassBinder {
  int unit = 0;
  bool last = false;
  GLint enabled[64];
  int n_enabled = 0;

  void attribute(GLint location, bool flipped) {
    if (location < 0 || n_enabled >= 64) return;
    glVertexAttribPointer(GLuint(location), 2, GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<const void*>(flipped ? 8 * sizeof(float) : 0));
    glEnableVertexAttribArray(GLuint(location));
    enabled[n_enabled++] = location;
  }
  void set(const GlslTextureUniform& u, const GlTextureWithSize& t) {
    if (u.texture >= 0) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, t.gl_texture);
      glUniform1i(u.texture, unit);
      ++unit;
    }
    if (u.input_size >= 0) glUniform2f(u.input_size, t.width, t.height);
    if (u.texture_size >= 0) glUniform2f(u.texture_size, t.width, t.height);
    attribute(u.tex_coord, last);
  }
  void finish() {
    for (int i = 0; i < n_enabled; ++i) glDisableVertexAttribArray(GLuint(enabled[i]));
    n_enabled = 0;
  }
};

GlTextureWithSize pass_output(const GlslPass& p) { return {p.gl_texture, p.width, p.height}; }

}  // namespace

GlslShader* GlslShader_Read(const char* path, ByteArray** sources_out, const GlslBuildControl* control) {
  *sources_out = nullptr;
  if (!path || !*path) return nullptr;
  char* found = nullptr;
  if (!std::strncmp(path, "assets/shaders/", 15)) {
    if (char* base = SDL_GetBasePath()) {
      size_t n = std::strlen(base) + std::strlen(path) + 1;
      char* candidate = static_cast<char*>(std::malloc(n));
      if (candidate) {
        snprintf(candidate, n, "%s%s", base, path);
        if (FILE* f = FopenRegularFile(candidate)) {
          std::fclose(f);
          found = candidate;
        } else {
          std::free(candidate);
        }
      }
      SDL_free(base);
    }
  }
  if (found) path = found;
  GlslShader* s = static_cast<GlslShader*>(std::calloc(1, sizeof(GlslShader)));
  bool ok = s != nullptr;
  if (ok) ok = ends_with(path, ".glsl") ? GlslShader_SetSinglePass(s, path) : GlslShader_ReadPreset(s, path);
  std::free(found);
  // Every pass's source is read and weighed before the driver sees any.
  ByteArray* sources =
      ok ? static_cast<ByteArray*>(std::calloc(size_t(s->n_pass) + 1, sizeof(ByteArray))) : nullptr;
  ok = sources && GlslShader_ReadSources(s, sources) && read_textures(s, control);
  if (!ok) {
    GlslShader_FreeSources(s, sources);
    if (s) GlslShader_Destroy(s);
    return nullptr;
  }
  *sources_out = sources;
  return s;
}

void GlslShader_FreeSources(const GlslShader* s, ByteArray* sources) {
  for (int i = 0; s && sources && i <= s->n_pass; ++i) ByteArray_Destroy(&sources[i]);
  std::free(sources);
}

GlslShader* GlslShader_Build(GlslShader* s, ByteArray* sources, const GlslBuildControl* control) {
  bool ok = true;
  for (int i = 1; ok && i <= s->n_pass; ++i) ok = build_pass(s, i, sources[i], control);
  GlslShader_FreeSources(s, sources);
  if (ok) ok = build_textures(s, max_texture_size(), control);
  if (!ok) {
    GlslShader_Destroy(s);
    return nullptr;
  }
  GlslShader_ClampParams(s);
  for (int i = 1; i <= s->n_pass; ++i) read_pass_names(s, i);
  for (int k = 0; k < s->max_prev_frame; ++k) {
    GlTextureWithSize* slot = &s->prev_frame[kGlslRingSize - 1 - k];
    glGenTextures(1, &slot->gl_texture);
    slot->width = slot->height = 0;
  }
  glGenBuffers(1, &s->gl_tex_coord_buffer);
  glBindBuffer(GL_ARRAY_BUFFER, s->gl_tex_coord_buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof kTexCoords, kTexCoords, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return s;
}

GlslShader* GlslShader_BuildWarmed(GlslShader* s, ByteArray* sources, const GlslWarmView& view,
                                   const GlslBuildControl* control) {
  s = GlslShader_Build(s, sources, control);
  if (s && !GlslShader_Warm(s, view, control)) {
    GlslShader_Destroy(s);
    s = nullptr;
  }
  return s;
}

namespace {

// Every pass over `frame`, the last into the framebuffer bound at the call;
// false (quietly when asked) when the passes do not fit at this viewport.
// `linear` is the renderer's filtering of the last pass's input where the
// preset sets none; `control`, when given, may end the drawing between two
// passes (false, quietly).
bool draw_passes(GlslShader* s, const GlTextureWithSize& frame, int x, int y, int width, int height, bool quiet,
                 bool linear, const GlslBuildControl* control) {
  s->pass[0].gl_texture = frame.gl_texture;
  s->pass[0].width = frame.width;
  s->pass[0].height = frame.height;
  if (!plan_passes(s, width, height, max_texture_size(), quiet)) return false;
  // Framebuffers and vertex arrays are not shared between contexts: made
  // here, in the context that draws.
  if (!s->gl_vao) glGenVertexArrays(1, &s->gl_vao);
  GLint outer_fbo = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &outer_fbo);
  glBindVertexArray(s->gl_vao);
  glBindBuffer(GL_ARRAY_BUFFER, s->gl_tex_coord_buffer);
  const GlTextureWithSize orig = frame;

  bool drawn = true;
  for (int i = 1; i <= s->n_pass; ++i) {
    if (stopped(control)) {
      drawn = false;
      break;
    }
    GlslPass* p = &s->pass[i];
    const GlslPass* prev = &s->pass[i - 1];
    const bool last = i == s->n_pass;
    if (last) {
      glBindFramebuffer(GL_FRAMEBUFFER, GLuint(outer_fbo));
      glViewport(x, y, width, height);
    } else {
      const uint8_t format = p->srgb_framebuffer ? 2 : p->float_framebuffer ? 3 : 1;
      bool attach = !p->gl_fbo;
      if (attach) glGenFramebuffers(1, &p->gl_fbo);
      if (p->tex_width != p->width || p->tex_height != p->height || p->tex_format != format) {
        attach = true;
        glBindTexture(GL_TEXTURE_2D, p->gl_texture);
        if (format == 2)
          glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, p->width, p->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        else if (format == 3)
          glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, p->width, p->height, 0, GL_RGBA, GL_FLOAT, nullptr);
        else
          glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, p->width, p->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        p->tex_width = p->width;
        p->tex_height = p->height;
        p->tex_format = format;
      }
      glBindFramebuffer(GL_FRAMEBUFFER, p->gl_fbo);
      if (attach) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p->gl_texture, 0);
      glViewport(0, 0, p->width, p->height);
      if (p->srgb_framebuffer) glEnable(GL_FRAMEBUFFER_SRGB);
    }

    // The input's sampling is the pass's own.
    GLenum filter = p->filter ? p->filter : (last && linear ? GL_LINEAR : GL_NEAREST);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, prev->gl_texture);
    GLenum min = filter;
    if (p->mipmap_input) {
      min = filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
      glGenerateMipmap(GL_TEXTURE_2D);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(min));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(p->wrap_mode));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(p->wrap_mode));

    glUseProgram(p->gl_program);
    PassBinder b;
    b.last = last;
    b.set(p->input, pass_output(*prev));
    b.set(p->orig, orig);
    for (int k = 0; k < s->max_prev_frame && k < kGlslPrevFrames; ++k) {
      const GlTextureWithSize& t = s->prev_frame[(s->frame_count + 2 * kGlslRingSize - 1 - k) % kGlslRingSize];
      if (!t.width) continue;  // not filled yet
      b.set(p->prev[k], t);
    }
    for (int t = 0; t < s->n_texture; ++t) {
      if (p->lut_sampler[t] < 0) continue;
      glActiveTexture(GL_TEXTURE0 + b.unit);
      glBindTexture(GL_TEXTURE_2D, s->textures[t].gl_texture);
      glUniform1i(p->lut_sampler[t], b.unit);
      ++b.unit;
    }
    for (int j = 1; j < i; ++j) b.set(p->pass[j], pass_output(s->pass[j]));
    for (int d = 1; d < i; ++d) b.set(p->pass_prev[d], pass_output(s->pass[i - d]));
    b.attribute(p->lut_tex_coord, last);
    b.attribute(p->vertex_coord, false);
    if (p->output_size >= 0) glUniform2f(p->output_size, p->width, p->height);
    if (p->frame_count >= 0)
      glUniform1i(p->frame_count, GLint(p->frame_count_mod ? s->frame_count % p->frame_count_mod : s->frame_count));
    if (p->frame_direction >= 0) glUniform1i(p->frame_direction, 1);
    for (int k = 0; k < s->n_param; ++k)
      if (s->params[k].uniform[i] >= 0) glUniform1f(s->params[k].uniform[i], s->params[k].value);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    b.finish();
    if (!last && p->srgb_framebuffer) glDisable(GL_FRAMEBUFFER_SRGB);
  }

  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(outer_fbo));
  glUseProgram(0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  return drawn;
}

}  // namespace

bool GlslShader_Render(GlslShader* s, GlTextureWithSize* frame_texture, int x, int y, int width, int height) {
  if (!s || !frame_texture) return false;
  if (!draw_passes(s, *frame_texture, x, y, width, height, false, g_config.linear_filtering, nullptr)) return false;

  // The frame just shown stays in the ring; the caller gets the oldest one
  // that is no longer needed for its next upload.
  if (s->max_prev_frame > 0) {
    s->prev_frame[s->frame_count % kGlslRingSize] = *frame_texture;
    GlTextureWithSize* old = &s->prev_frame[(s->frame_count + kGlslRingSize - s->max_prev_frame) % kGlslRingSize];
    *frame_texture = *old;
    *old = GlTextureWithSize{0, 0, 0};
  }
  ++s->frame_count;
  return true;
}

int GlslShader_PreviousFrames(const GlslShader* s) { return s ? s->max_prev_frame : 0; }

bool GlslShader_FitsView(GlslShader* s, const GlslWarmView& view) {
  const int max_size = max_texture_size();
  if (!weigh_textures(s, max_size)) return false;
  const int frame_width = view.frame_width, frame_height = view.frame_height;
  if (frame_width < 1 || frame_height < 1 || frame_width > 65535 || frame_height > 65535) return true;
  s->pass[0].width = uint16_t(frame_width);
  s->pass[0].height = uint16_t(frame_height);
  return plan_passes(s, view.width, view.height, max_size, false);
}

bool GlslShader_Warm(GlslShader* s, const GlslWarmView& view, const GlslBuildControl* control) {
  if (!s) return false;
  const int frame_width = view.frame_width, frame_height = view.frame_height;
  if (frame_width < 1 || frame_height < 1 || frame_width > 65535 || frame_height > 65535) return true;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame_width, frame_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  const GlTextureWithSize frame = {texture, uint16_t(frame_width), uint16_t(frame_height)};
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The first frames, with no previous ones yet, then the later ones with
  // every previous frame there. Told to end, it says nothing: the preset
  // was dropped with a sentence already.
  bool drawn =
      draw_passes(s, frame, view.x, view.y, view.width, view.height, false, view.linear_filtering, control);
  if (drawn && s->max_prev_frame > 0) {
    GlTextureWithSize ring[kGlslRingSize];
    std::memcpy(ring, s->prev_frame, sizeof ring);
    for (GlTextureWithSize& t : s->prev_frame) t = frame;
    drawn = draw_passes(s, frame, view.x, view.y, view.width, view.height, true, view.linear_filtering, control);
    std::memcpy(s->prev_frame, ring, sizeof ring);
  }
  glFinish();
  glDeleteTextures(1, &texture);
  GlslShader_ReleaseContextObjects(s);
  return drawn;
}

void GlslShader_ReleaseContextObjects(GlslShader* s) {
  if (!s) return;
  for (int i = 1; s->pass && i <= s->n_pass; ++i)
    if (s->pass[i].gl_fbo) {
      glDeleteFramebuffers(1, &s->pass[i].gl_fbo);
      s->pass[i].gl_fbo = 0;
    }
  if (s->gl_vao) glDeleteVertexArrays(1, &s->gl_vao);
  s->gl_vao = 0;
}

void GlslShader_Destroy(GlslShader* s) {
  if (!s) return;
  if (s->pass) {
    for (int i = 1; i <= s->n_pass; ++i) {
      GlslPass* p = &s->pass[i];
      if (p->gl_program) glDeleteProgram(p->gl_program);
      if (p->gl_texture) glDeleteTextures(1, &p->gl_texture);
      if (p->gl_fbo) glDeleteFramebuffers(1, &p->gl_fbo);
    }
  }
  for (int i = 0; i < s->n_texture; ++i)
    if (s->textures[i].gl_texture) glDeleteTextures(1, &s->textures[i].gl_texture);
  for (GlTextureWithSize& t : s->prev_frame)
    if (t.gl_texture) glDeleteTextures(1, &t.gl_texture);
  if (s->gl_tex_coord_buffer) glDeleteBuffers(1, &s->gl_tex_coord_buffer);
  if (s->gl_vao) glDeleteVertexArrays(1, &s->gl_vao);
  GlslShader_FreeTexts(s);
  std::free(s);
}

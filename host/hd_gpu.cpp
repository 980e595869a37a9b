// The HD GPU renderer: nine texture planes built from an HD frame (native
// pixels, sprite pixels with visibility, palettes, line parameters, VRAM
// pictures, replacement tilemaps, per-row affine transforms, overlay and the
// coordinate plane), drawn by the programs of hd_gpu_programs.cpp into a
// target texture of the context's own.
#include "host/hd_gpu.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/hd_gpu_internal.h"
#include "host/ogl_loader.h"
#include "video/hd_jobs.h"

namespace {

// The value is at once the texture unit, the index into tex, tex_w and tex_h, and the row of
// kPlaneFormats and kSamplers. A new plane has to go into those tables at the same position,
// before kUnits.
enum Unit { kNative, kObject, kPalette, kMetadata, kPicture, kTilemaps, kAffine, kOverlay, kCoordinate, kUnits };
// This is both the layer count of the tilemap array and the limit of tilemaps in one draw.
constexpr int kTilemapSlots = 16;
constexpr int kTimerSets = 4;
// Six RGBA32I texels hold 24 integers, 96 bytes, for one frame line.
constexpr int kMetaTexels = 6;
constexpr int kMaxScale = 64;

// The CPU's record of what one layer of the picture array holds. The stamp is the number of the
// draw that last used it, and the copy lets a matching identifier be confirmed byte for byte.
struct PictureSlot {
  uint64_t id = 0;
  uint64_t stamp = 0;
  bool used = false;
  std::vector<uint16_t> copy;
};

// The same record for a tilemap layer, with the size as well, because maps of different sizes
// share layers of one fixed size.
struct TilemapSlot {
  uint64_t id = 0;
  uint32_t width = 0, height = 0;
  uint64_t stamp = 0;
  bool used = false;
  std::vector<uint8_t> cells;
};

// The GL state every entry point gives back.
struct GlState {
  // The two texture arrays hold what was bound to each unit this renderer uses, one entry per
  // target, since it binds or clears both targets there.
  GLint program, vao, active, viewport[4], scissor[4], unpack_align, unpack_row, unpack_buffer, draw_fbo;
  GLboolean mask[4];
  GLboolean blend, depth, cull, scissor_test, srgb;
  GLint tex2d[kUnits], tex_array[kUnits];
};

void save_state(GlState* s) {
  glGetIntegerv(GL_CURRENT_PROGRAM, &s->program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s->vao);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &s->active);
  glGetIntegerv(GL_VIEWPORT, s->viewport);
  glGetIntegerv(GL_SCISSOR_BOX, s->scissor);
  glGetBooleanv(GL_COLOR_WRITEMASK, s->mask);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &s->unpack_align);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s->unpack_row);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s->unpack_buffer);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s->draw_fbo);
  s->blend = glIsEnabled(GL_BLEND);
  s->depth = glIsEnabled(GL_DEPTH_TEST);
  s->cull = glIsEnabled(GL_CULL_FACE);
  s->scissor_test = glIsEnabled(GL_SCISSOR_TEST);
  s->srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  // Reading a unit's bindings means making it active, so the caller's active unit is read before
  // this loop and put back after it.
  for (int u = 0; u < kUnits; ++u) {
    glActiveTexture(GLenum(GL_TEXTURE0 + u));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s->tex2d[u]);
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &s->tex_array[u]);
  }
  glActiveTexture(GLenum(s->active));
}

void set_enabled(GLenum cap, GLboolean on) {
  if (on) glEnable(cap);
  else glDisable(cap);
}

void restore_state(const GlState& s) {
  for (int u = 0; u < kUnits; ++u) {
    glActiveTexture(GLenum(GL_TEXTURE0 + u));
    glBindTexture(GL_TEXTURE_2D, GLuint(s.tex2d[u]));
    glBindTexture(GL_TEXTURE_2D_ARRAY, GLuint(s.tex_array[u]));
  }
  // This has to follow the loop, which leaves the last unit active.
  glActiveTexture(GLenum(s.active));
  glUseProgram(GLuint(s.program));
  glBindVertexArray(GLuint(s.vao));
  glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
  glScissor(s.scissor[0], s.scissor[1], s.scissor[2], s.scissor[3]);
  glColorMask(s.mask[0], s.mask[1], s.mask[2], s.mask[3]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, s.unpack_align);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, s.unpack_row);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(s.unpack_buffer));
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(s.draw_fbo));
  set_enabled(GL_BLEND, s.blend);
  set_enabled(GL_DEPTH_TEST, s.depth);
  set_enabled(GL_CULL_FACE, s.cull);
  set_enabled(GL_SCISSOR_TEST, s.scissor_test);
  set_enabled(GL_FRAMEBUFFER_SRGB, s.srgb);
}

// Restores the saved state when it goes out of scope.
struct StateGuard {
  // Members read s.draw_fbo as the place to draw to, so whoever constructs a guard must have the
  // target framebuffer bound already. Guards nest: an inner one gives back what the outer function
  // had set up, not what its caller had.
  GlState s;
  StateGuard() { save_state(&s); }
  ~StateGuard() { restore_state(s); }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
};

// Clears errors left by earlier GL calls, so that a later glGetError speaks for this renderer's
// own work. The bound of 16 ends the loop where glGetError keeps reporting an error, as it can
// without a working context.
void drain_errors() {
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// The prefix goes in front of the source as a separate string, so one fragment source can be built
// into different programs. Returns 0 after printing the log when compilation fails; otherwise the
// caller owns the shader.
GLuint compile(GLenum stage, const char* prefix, const char* source) {
  GLuint shader = glCreateShader(stage);
  const char* parts[2] = {prefix ? prefix : "", source};
  glShaderSource(shader, 2, parts, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2049] = "";
    glGetShaderInfoLog(shader, 2048, nullptr, log);
    fprintf(stderr, "SNES HD GPU shader: %s\n", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Links the shared vertex shader with one fragment shader and returns 0 on any failure, with
// nothing left allocated. The name is used just for the link message.
GLuint build_program(const char* name, const char* prefix, const char* fragment) {
  GLuint vs = compile(GL_VERTEX_SHADER, nullptr, kHdGpuVertexSource);
  GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, prefix, fragment) : 0;
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // An attached shader is merely flagged here; GL frees it when the program is deleted, so both
  // the success and the failure path below need no further shader cleanup.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2049] = "";
    glGetProgramInfoLog(program, 2048, nullptr, log);
    fprintf(stderr, "SNES HD GPU %s program link: %s\n", name, log);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// Acts on the texture bound to the active unit. Integer textures are incomplete with linear
// filters, and the default minifying filter expects mipmaps that are not supplied, so without
// these settings the planes could not be sampled.
void point_sampling(GLenum target) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

struct PlaneFormat {
  GLint internal;
  GLenum format, type;
};
// Rows follow the order of Unit. The affine row is unsigned 32-bit because it carries the raw bits
// of doubles: two texels of 16 bytes make the four doubles of one output row.
constexpr PlaneFormat kPlaneFormats[kUnits] = {
    {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},      {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT},
    {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},    {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT},
    {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},    {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},  {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
    {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT},
};

// Tests the bytes of a w by h RGBA8 target, 4 per pixel, plus a coordinate plane of width + 1 by h
// texels at 16 bytes each. The common factor 4 * h is taken out of both terms.
bool fits(uint64_t w, uint64_t h, uint64_t width, uint64_t budget) { return 4 * h * (w + 4 * (width + 1)) <= budget; }

}  // namespace

// Owns every GL name and staging block below, and SnesHdGpuDestroy releases them. The GL names
// belong to the context that was current at creation, so the calls that use GL need that context
// current.
struct SnesHdGpu {
  GLuint register_program = 0, affine_program = 0, coordinate_program = 0, resolve_program = 0;
  GLuint vao = 0;
  GLuint tex[kUnits] = {};
  // The size each plane was last specified with. Zero at the start makes the first upload allocate
  // the texture.
  uint32_t tex_w[kUnits] = {}, tex_h[kUnits] = {};
  uint32_t max_texture = 0;
  int layers = 0;
  // The super texture and framebuffer are created at the first draw whose sampling is above 1.
  GLuint coordinate_fbo = 0, super_fbo = 0, super_tex = 0;
  uint32_t super_w = 0, super_h = 0;
  GLuint target_fbo = 0, target_tex = 0;
  uint32_t target_w = 0, target_h = 0;
  // The mode starts at -1, which matches neither 0 nor 1, so the first render prints its line.
  int last_scale = 0, last_mode = -1;
  // Staging for frames of st_width x st_lines, affine rows for st_rows.
  uint32_t st_width = 0, st_lines = 0, st_rows = 0;
  uint32_t* native = nullptr;
  uint32_t* overlay = nullptr;
  uint16_t* object = nullptr;
  uint16_t* palette = nullptr;
  int32_t* meta = nullptr;
  uint32_t* affine = nullptr;
  std::vector<PictureSlot> pictures;
  TilemapSlot tilemaps[kTilemapSlots];
  // Raised before slots are chosen, so it is at least 1 in a draw and a fresh slot, with stamp 0,
  // counts as free.
  uint64_t stamp = 0;
  bool timers = false;
  PFNGLQUERYCOUNTERPROC query_counter = nullptr;
  PFNGLGETQUERYOBJECTUI64VPROC query_result = nullptr;
  // Three timestamps per set: before the uploads, after them, and after drawing.
  GLuint queries[kTimerSets * 3] = {};
  bool pending[kTimerSets] = {};
  uint64_t set_frame[kTimerSets] = {};
  int current_set = 0;
  SnesHdGpuStats stats = {};
  // Set when draw_samples meets a GL error. From then on it refuses to draw, and SnesHdGpuReset
  // does not clear this.
  bool fallback = false;
};

namespace {

// Zeroing the sizes along with the pointers makes the next size_staging allocate again instead of
// taking the freed blocks as fitting.
void free_staging(SnesHdGpu* c) {
  std::free(c->native);
  std::free(c->overlay);
  std::free(c->object);
  std::free(c->palette);
  std::free(c->meta);
  std::free(c->affine);
  c->native = c->overlay = nullptr;
  c->object = c->palette = nullptr;
  c->meta = nullptr;
  c->affine = nullptr;
  c->st_width = c->st_lines = c->st_rows = 0;
}

// Sizes the staging for a frame and its output rows; false keeps the old.
bool size_staging(SnesHdGpu* c, uint32_t width, uint32_t lines, uint32_t rows) {
  if (width != c->st_width || lines != c->st_lines) {
    // The sizes per pixel are 4 bytes for native and overlay and 8 for the four 16-bit object
    // values. Palette and metadata take 512 and 96 bytes per line, affine 32 bytes per output row.
    size_t px = size_t(width) * lines;
    uint32_t* native = static_cast<uint32_t*>(std::malloc(px * 4));
    uint32_t* overlay = static_cast<uint32_t*>(std::malloc(px * 4));
    uint16_t* object = static_cast<uint16_t*>(std::malloc(px * 8));
    uint16_t* palette = static_cast<uint16_t*>(std::malloc(size_t(lines) * 512));
    int32_t* meta = static_cast<int32_t*>(std::malloc(size_t(lines) * kMetaTexels * 16));
    uint32_t* affine = static_cast<uint32_t*>(std::malloc(size_t(rows) * 32));
    // All six blocks are obtained before any old one is freed, so a failed allocation leaves the
    // earlier staging and its recorded sizes in agreement.
    if (!native || !overlay || !object || !palette || !meta || !affine) {
      std::free(native);
      std::free(overlay);
      std::free(object);
      std::free(palette);
      std::free(meta);
      std::free(affine);
      return false;
    }
    free_staging(c);
    c->native = native;
    c->overlay = overlay;
    c->object = object;
    c->palette = palette;
    c->meta = meta;
    c->affine = affine;
    c->st_width = width;
    c->st_lines = lines;
    c->st_rows = rows;
  } else if (rows != c->st_rows) {
    // On failure realloc leaves the old block alive, so the member is replaced after the check and
    // not before it.
    uint32_t* affine = static_cast<uint32_t*>(std::realloc(c->affine, size_t(rows) * 32));
    if (!affine) return false;
    c->affine = affine;
    c->st_rows = rows;
  }
  return true;
}

// Uploads a plane: re-specified when its size changed, else updated in place.
void upload_plane(SnesHdGpu* c, int unit, uint32_t w, uint32_t h, const void* data) {
  glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  glBindTexture(GL_TEXTURE_2D, c->tex[unit]);
  const PlaneFormat& f = kPlaneFormats[unit];
  // The data pointer is taken as client memory, so no unpack buffer may be bound here, and rows
  // must be tightly packed; draw_samples sets both before it uploads.
  if (c->tex_w[unit] != w || c->tex_h[unit] != h) {
    glTexImage2D(GL_TEXTURE_2D, 0, f.internal, GLsizei(w), GLsizei(h), 0, f.format, f.type, data);
    c->tex_w[unit] = w;
    c->tex_h[unit] = h;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), f.format, f.type, data);
  }
}

// Without wait, a set whose last timestamp is not ready is left pending for a later call. With
// wait, fetching the result blocks until the GPU has reached it.
void read_timers(SnesHdGpu* c, bool wait) {
  if (!c->timers) return;
  for (int i = 0; i < kTimerSets; ++i) {
    // With current_set 1 the order is 2, 3, 0, 1. Going from old to new means the newest finished
    // set is the one that remains in stats.
    int set = (c->current_set + 1 + i) % kTimerSets;  // the oldest first
    if (!c->pending[set]) continue;
    GLuint64 ready = 0;
    if (!wait) c->query_result(c->queries[set * 3 + 2], GL_QUERY_RESULT_AVAILABLE, &ready);
    if (!wait && !ready) continue;
    GLuint64 t[3];
    for (int q = 0; q < 3; ++q) c->query_result(c->queries[set * 3 + q], GL_QUERY_RESULT, &t[q]);
    c->stats.upload_ns = int64_t(t[1] - t[0]);
    c->stats.draw_ns = int64_t(t[2] - t[1]);
    c->stats.timed_frame = c->set_frame[set];
    c->pending[set] = false;
  }
}

void stamp_timer(SnesHdGpu* c, int q) {
  if (c->timers) c->query_counter(c->queries[c->current_set * 3 + q], GL_TIMESTAMP);
}

// The transform columns of output row i: raster row r, frame line r / k at
// sub-line (r mod k) / k.
void fill_affine(SnesHdGpu* c, const SnesHdFrame* frame, uint32_t lines, int k, uint32_t h, int s) {
  const uint64_t us = uint64_t(s);
  for (uint32_t i = 0; i < h; ++i) {
    uint64_t r = (i % us) + us * ((2 * (i / us) + 1) * (uint64_t(k) / us) * lines / (2 * (h / us)));
    double t[4] = {0, 0, 0, 0};
    SnesHdFrameTransform(frame, int(r / uint64_t(k)), t, double(r % uint64_t(k)) / double(k));
    // The doubles are copied as bits, not converted to float, so the affine plane carries them to
    // the shader at full precision.
    std::memcpy(c->affine + size_t(i) * 8, t, sizeof t);
  }
}

// Does one full pass into the draw framebuffer bound on entry. First it fills slots and staging on
// the CPU, then it saves the GL state, uploads, runs the coordinate pass if the frame has
// transformed lines, and draws. Here k already includes the sampling factor s, and w and h are
// counted in samples. A false return means the target must not be taken as a finished picture.
bool draw_samples(SnesHdGpu* c, const SnesHdFrame* frame, const SnesHdView& view, int k, uint32_t w, uint32_t h,
                  int s, const uint32_t* native, int native_pitch, const uint32_t* overlay, int overlay_pitch) {
  const uint32_t W = view.width, L = view.line_count;
  if (c->fallback || k < 1 || k > 256 || !w || !h || w > c->max_texture || h > c->max_texture) return false;
  // Every picture of the view may need a layer of its own; this check and the tilemap one are what
  // guarantee a free slot in the searches below.
  if (view.picture_count > uint32_t(c->layers)) return false;
  if (view.tilemap_count > uint32_t(kTilemapSlots)) return false;
  // Pitches are in bytes and a row has W pixels of 4 bytes. A null plane is not checked, since the
  // frame's own rows are used for it.
  if ((native && native_pitch < int(W) * 4) || (overlay && overlay_pitch < int(W) * 4)) return false;
  bool affine = false;
  // A single linear or camera line makes the whole frame go through the affine program.
  for (uint32_t l = 0; l < L && !affine; ++l) affine = view.lines[l].kind == kSnesHdLinear || view.lines[l].kind == kSnesHdCamera;
  if (affine && !c->affine_program) return false;
  if (!size_staging(c, W, L, h)) return false;
  fill_affine(c, frame, L, k, h, s);
  // Finished timings are collected before moving to the next set, because a set is used again
  // after four draws and its new timestamps replace the old ones.
  read_timers(c, false);
  c->current_set = (c->current_set + 1) % kTimerSets;

  // Pictures and tilemaps: slots holding the same identifier and bytes are
  // reused; the others then take slots this draw does not use.
  ++c->stamp;
  uint64_t uploaded = 0;
  std::vector<int> picture_slot(view.picture_count, -1), upload_pictures;
  for (uint32_t p = 0; p < view.picture_count; ++p) {
    const SnesHdPicture* pic = view.pictures[p];
    for (int i = 0; i < c->layers && picture_slot[p] < 0; ++i) {
      PictureSlot& sl = c->pictures[i];
      // The identifier is a quick filter; the byte comparison keeps two pictures with equal hashes
      // from sharing a layer.
      if (sl.used && sl.id == pic->hash && std::memcmp(sl.copy.data(), pic->words, sizeof pic->words) == 0) {
        picture_slot[p] = i;
        sl.stamp = c->stamp;
      }
    }
  }
  // This is a second pass on purpose. The first has stamped every layer that can be reused, so a
  // new picture cannot evict one that a later picture of the same view needs.
  for (uint32_t p = 0; p < view.picture_count; ++p) {
    if (picture_slot[p] >= 0) continue;
    const SnesHdPicture* pic = view.pictures[p];
    int found = -1;
    for (int i = 0; i < c->layers && found < 0; ++i)
      if (c->pictures[i].stamp != c->stamp) found = i;
    if (found < 0) return false;
    PictureSlot& sl = c->pictures[found];
    // From here the slot claims bytes the texture does not hold yet. The upload further down has
    // to happen in the same call, or a later draw would reuse a layer with old contents.
    sl.copy.assign(pic->words, pic->words + kSnesHdPictureWords);
    sl.id = pic->hash;
    sl.used = true;
    sl.stamp = c->stamp;
    upload_pictures.push_back(found);
    picture_slot[p] = found;
  }
  std::vector<int> tilemap_slot(view.tilemap_count, -1), upload_tilemaps;
  for (uint32_t m = 0; m < view.tilemap_count; ++m) {
    const SnesHdTilemap* tm = view.tilemaps[m];
    size_t n = size_t(tm->width) * tm->height;
    for (int i = 0; i < kTilemapSlots && tilemap_slot[m] < 0; ++i) {
      TilemapSlot& sl = c->tilemaps[i];
      // Width and height are compared before the cells, which also ensures the stored copy is n
      // bytes long when memcmp reads it.
      if (sl.used && sl.id == tm->hash && sl.width == tm->width && sl.height == tm->height &&
          std::memcmp(sl.cells.data(), tm->cells, n) == 0) {
        tilemap_slot[m] = i;
        sl.stamp = c->stamp;
      }
    }
  }
  // As with pictures, new maps are placed after all reusable ones have been stamped.
  for (uint32_t m = 0; m < view.tilemap_count; ++m) {
    if (tilemap_slot[m] >= 0) continue;
    const SnesHdTilemap* tm = view.tilemaps[m];
    int found = -1;
    for (int i = 0; i < kTilemapSlots && found < 0; ++i)
      if (c->tilemaps[i].stamp != c->stamp) found = i;
    if (found < 0) return false;
    TilemapSlot& sl = c->tilemaps[found];
    sl.cells.assign(tm->cells, tm->cells + size_t(tm->width) * tm->height);
    sl.id = tm->hash;
    sl.width = tm->width;
    sl.height = tm->height;
    sl.used = true;
    sl.stamp = c->stamp;
    upload_tilemaps.push_back(found);
    tilemap_slot[m] = found;
  }

  // Planes, line by line.
  for (uint32_t l = 0; l < L; ++l) {
    const SnesHdLine& line = view.lines[l];
    // A caller may replace the native or overlay plane as a whole; otherwise each line brings its
    // own row. Both end up tightly packed in the staging, whatever the source pitch was.
    const uint32_t* nat = native ? reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(native) +
                                                                     size_t(l) * size_t(native_pitch))
                                 : line.native;
    const uint32_t* ov = overlay ? reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(overlay) +
                                                                     size_t(l) * size_t(overlay_pitch))
                                 : line.overlay;
    std::memcpy(c->native + size_t(l) * W, nat, size_t(W) * 4);
    std::memcpy(c->overlay + size_t(l) * W, ov, size_t(W) * 4);
    uint16_t* o = c->object + size_t(l) * W * 4;
    for (uint32_t i = 0; i < W; ++i) {
      // These four values become the red, green, blue and alpha channels of one object texel, so
      // their order has to match what the shader reads.
      o[4 * i] = line.object_code[i];
      o[4 * i + 1] = line.object_color[i];
      o[4 * i + 2] = line.visibility[i];
      o[4 * i + 3] = line.keep_native[i];
    }
    std::memcpy(c->palette + size_t(l) * 256, line.palette, 512);
    bool lin = line.kind == kSnesHdLinear, cam = line.kind == kSnesHdCamera;
    // Decides per line whether the coordinate plane may be used. The limit applies to k after
    // sampling: scale 32 with sampling 4 gives 128, which rules it out. Linear lines also need
    // components 2 and 3 to stay below 65536 in base plus slope, and a NaN fails that comparison;
    // camera lines have no such range test.
    bool coord = c->coordinate_program && (lin || cam) && k <= kMaxScale &&
                 (cam || (std::fabs(line.affine_base[2]) + std::fabs(line.affine_slope[2]) < 65536.0 &&
                          std::fabs(line.affine_base[3]) + std::fabs(line.affine_slope[3]) < 65536.0));
    // The line's tilemap number is one-based, with 0 for none.
    const SnesHdTilemap* tm = line.tilemap ? view.tilemaps[line.tilemap - 1] : nullptr;
    // The shader finds these by position, four integers to a texel. Picture and tilemap numbers of
    // the view are translated to array layers here; the layer of a tilemap is stored plus one so
    // that 0 can mean none. A native line stores layer 0 and does not look its picture up. The
    // last 0 fills the sixth texel.
    const int32_t m[kMetaTexels * 4] = {
        line.kind, line.kind == kSnesHdNative ? 0 : picture_slot[line.picture], line.m7sel, line.brightness,
        line.fixed_x, line.fixed_y, line.fixed_dx, line.fixed_dy,
        line.fixed_row_dx, line.fixed_row_dy, line.origin_x, line.clip_left,
        line.clip_right, line.fixed_color, line.cgwsel, line.cgadsub,
        tm ? tilemap_slot[line.tilemap - 1] + 1 : 0, tm ? int32_t(tm->width) : 0, tm ? int32_t(tm->height) : 0,
        coord ? 1 : 0,
        line.tilemap_offset_x, line.tilemap_offset_y, line.mode_flags, 0,
    };
    std::memcpy(c->meta + size_t(l) * kMetaTexels * 4, m, sizeof m);
  }

  // The CPU work above touches no GL state beyond reading timers, so saving can wait until now.
  // The saved draw framebuffer is also the target of the final pass.
  StateGuard guard;
  drain_errors();
  // With a buffer bound here, GL would read the staging pointers below as offsets into it.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  // Tilemap rows are single bytes of any width, so the default alignment of 4 would skew a map
  // whose width is not a multiple of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  stamp_timer(c, 0);
  if (!upload_pictures.empty()) {
    glActiveTexture(GLenum(GL_TEXTURE0 + kPicture));
    glBindTexture(GL_TEXTURE_2D_ARRAY, c->tex[kPicture]);
    for (int slot : upload_pictures) {
      glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, slot, 256, 128, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                      c->pictures[slot].copy.data());
      // One layer is 256 * 128 words of 2 bytes.
      uploaded += 65536;
    }
  }
  if (!upload_tilemaps.empty()) {
    glActiveTexture(GLenum(GL_TEXTURE0 + kTilemaps));
    glBindTexture(GL_TEXTURE_2D_ARRAY, c->tex[kTilemaps]);
    for (int slot : upload_tilemaps) {
      const TilemapSlot& sl = c->tilemaps[slot];
      // The map is written into the corner of a 1024 by 512 layer, and the rest keeps older cells.
      // The width and height in the metadata tell the shader how far the map reaches.
      glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, slot, GLsizei(sl.width), GLsizei(sl.height), 1, GL_RED_INTEGER,
                      GL_UNSIGNED_BYTE, sl.cells.data());
      uploaded += uint64_t(sl.width) * sl.height;
    }
  }
  upload_plane(c, kNative, W, L, c->native);
  upload_plane(c, kObject, W, L, c->object);
  upload_plane(c, kPalette, 256, L, c->palette);
  upload_plane(c, kMetadata, kMetaTexels, L, c->meta);
  upload_plane(c, kAffine, 2, h, c->affine);
  upload_plane(c, kOverlay, W, L, c->overlay);
  stamp_timer(c, 1);

  // The caller's state could blend, clip, mask or re-encode the output, so it is switched off
  // here; the guard gives it back on return.
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBindVertexArray(c->vao);
  bool ok = true;
  if (affine && c->coordinate_program) {
    glActiveTexture(GLenum(GL_TEXTURE0 + kCoordinate));
    glBindTexture(GL_TEXTURE_2D, c->tex[kCoordinate]);
    // The plane is one texel wider than the frame and has one row per output row. It is allocated
    // without data because the pass below writes it.
    if (c->tex_w[kCoordinate] != W + 1 || c->tex_h[kCoordinate] != h) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32I, GLsizei(W + 1), GLsizei(h), 0, GL_RGBA_INTEGER, GL_INT, nullptr);
      c->tex_w[kCoordinate] = W + 1;
      c->tex_h[kCoordinate] = h;
    }
    // Unbinds the texture before it becomes a render target, so it is not sampled and written at
    // once.
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!c->coordinate_fbo) glGenFramebuffers(1, &c->coordinate_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, c->coordinate_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c->tex[kCoordinate], 0);
    // An incomplete framebuffer skips both passes. The call still goes on to the timer and error
    // checks and then returns false, without setting the fallback flag.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      ok = false;
    } else {
      GLuint p = c->coordinate_program;
      glUseProgram(p);
      glUniform1i(glGetUniformLocation(p, "metadata"), kMetadata);
      glUniform1i(glGetUniformLocation(p, "affine_plane"), kAffine);
      glUniform1i(glGetUniformLocation(p, "requested_height"), GLint(L * uint32_t(k)));
      glUniform1i(glGetUniformLocation(p, "output_height"), GLint(h));
      glUniform1i(glGetUniformLocation(p, "scale"), k);
      glUniform1i(glGetUniformLocation(p, "sampling"), s);
      glActiveTexture(GLenum(GL_TEXTURE0 + kMetadata));
      glBindTexture(GL_TEXTURE_2D, c->tex[kMetadata]);
      glActiveTexture(GLenum(GL_TEXTURE0 + kAffine));
      glBindTexture(GL_TEXTURE_2D, c->tex[kAffine]);
      glViewport(0, 0, GLsizei(W + 1), GLsizei(h));
      // A single triangle is drawn with no vertex attributes set up; the vertex array is bound
      // because a core profile needs one to draw.
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
  }
  if (ok) {
    // The coordinate pass moved the binding, so the target saved by the guard is bound again
    // before the main pass.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(guard.s.draw_fbo));
    GLuint p = affine ? c->affine_program : c->register_program;
    glUseProgram(p);
    static const char* const kSamplers[kUnits] = {"native_plane", "object_plane", "palette_plane",
                                                  "metadata",     "picture",      "tilemaps",
                                                  "affine_plane", "overlay_plane", "coordinate_plane"};
    for (int u = 0; u < kUnits; ++u) {
      // A sampler the linked program does not use has location -1, which glUniform1i ignores, so
      // both programs can share this loop.
      glUniform1i(glGetUniformLocation(p, kSamplers[u]), u);
      glActiveTexture(GLenum(GL_TEXTURE0 + u));
      if (u == kPicture || u == kTilemaps) {
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindTexture(GL_TEXTURE_2D_ARRAY, c->tex[u]);
      } else {
        glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        glBindTexture(GL_TEXTURE_2D, c->tex[u]);
      }
    }
    // The requested size is the full raster and the output size the samples really drawn. They
    // differ when the target was reduced or follows the view.
    glUniform2i(glGetUniformLocation(p, "requested"), GLint(W * uint32_t(k)), GLint(L * uint32_t(k)));
    glUniform2i(glGetUniformLocation(p, "output_size"), GLint(w), GLint(h));
    glUniform1i(glGetUniformLocation(p, "scale"), k);
    glUniform1i(glGetUniformLocation(p, "sampling"), s);
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  stamp_timer(c, 2);
  if (c->timers) {
    c->pending[c->current_set] = true;
    // The count is raised further down, so this is the number the frame gets if it succeeds.
    c->set_frame[c->current_set] = c->stats.frames + 1;
  }
  GLenum err = glGetError();
  if (err != GL_NO_ERROR) {
    fprintf(stderr, "SNES HD GPU error0x%x; native fallback\n", unsigned(err));
    c->fallback = true;
    return false;
  }
  if (!ok) return false;
  ++c->stats.frames;
  // Native, overlay and object take 4 + 4 + 8 bytes per pixel, palette and metadata 512 + 96 per
  // line, affine 32 per output row. For 256 by 224 lines and h = 896 that is 917504 + 136192 +
  // 28672 = 1082368 bytes, plus the new pictures and tilemaps.
  c->stats.upload_bytes = 16ull * W * L + 608ull * L + 32ull * h + uploaded;
  c->stats.raster_width = W * uint32_t(k);
  c->stats.raster_height = L * uint32_t(k);
  c->stats.target_width = w;
  c->stats.target_height = h;
  c->stats.target_bytes = 4ull * w * h;
  return true;
}

}  // namespace

// Needs a current GL context of at least 3.3, and returns null when a limit, the register program
// or a GL call fails. The caller owns the result.
SnesHdGpu* SnesHdGpuCreate() {
  if (ogl_LoadFunctions() != ogl_LOAD_SUCCEEDED || !ogl_IsVersionGEQ(3, 3)) return nullptr;
  GLint max_texture = 0, layers = 0, units = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
  glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &layers);
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
  // The tilemap layers are 1024 texels wide, there are 16 of them, and the main program samples
  // from nine units.
  if (max_texture < 1024 || layers < 16 || units < kUnits) return nullptr;
  SnesHdGpu* c = new SnesHdGpu();
  c->max_texture = uint32_t(max_texture);
  c->layers = layers < 256 ? layers : 256;
  {
    StateGuard guard;
    drain_errors();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    c->register_program = build_program("register", kHdGpuRegisterPrefix, kHdGpuMainSource);
    // The affine programs are optional: without them the renderer still serves frames that have no
    // linear or camera lines.
    if (c->register_program && ogl_IsVersionGEQ(4, 0)) {
      c->affine_program = build_program("affine", kHdGpuAffinePrefix, kHdGpuMainSource);
      if (c->affine_program) c->coordinate_program = build_program("coordinate", kHdGpuAffinePrefix, kHdGpuCoordinateSource);
    }
    if (c->register_program) {
      glGenVertexArrays(1, &c->vao);
      glGenTextures(kUnits, c->tex);
      for (int u = 0; u < kUnits; ++u) {
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
        // The first bind fixes a texture's type, so the two arrays must be bound to the array
        // target from the start.
        GLenum target = u == kPicture || u == kTilemaps ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
        glBindTexture(target, c->tex[u]);
        point_sampling(target);
      }
      glActiveTexture(GLenum(GL_TEXTURE0 + kPicture));
      // Both arrays get their full storage once and later draws just replace layers. The contents
      // are undefined until then, which the used flag of the slots accounts for.
      glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_R16UI, 256, 128, c->layers, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                   nullptr);
      glActiveTexture(GLenum(GL_TEXTURE0 + kTilemaps));
      glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_R8UI, 1024, 512, kTilemapSlots, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                   nullptr);
      c->query_counter = reinterpret_cast<PFNGLQUERYCOUNTERPROC>(SDL_GL_GetProcAddress("glQueryCounter"));
      c->query_result = reinterpret_cast<PFNGLGETQUERYOBJECTUI64VPROC>(SDL_GL_GetProcAddress("glGetQueryObjectui64v"));
      if (c->query_counter && c->query_result) {
        glGenQueries(kTimerSets * 3, c->queries);
        c->timers = true;
      }
    }
  }
  // Everything made so far is released through SnesHdGpuDestroy, which copes with a half-built
  // context because names not yet created are 0.
  if (!c->register_program || glGetError() != GL_NO_ERROR) {
    SnesHdGpuDestroy(c);
    return nullptr;
  }
  // draw_samples indexes this by layer, so its size has to equal the layer count.
  c->pictures.resize(size_t(c->layers));
  // Counts the two fixed arrays: 65536 bytes per picture layer, and 1024 * 512 * 16 = 128 * 65536
  // bytes of tilemaps. With 256 layers that is 25165824 bytes.
  c->stats.resident_bytes = (uint64_t(c->layers) + 128) * 65536;
  c->stats.timers_available = c->timers ? 1 : 0;
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  fprintf(stderr, "SNES HD GPU available: %s, max texture%u, source layers%u\n", renderer ? renderer : "?",
          c->max_texture, unsigned(c->layers));
  return c;
}

void SnesHdGpuDestroy(SnesHdGpu* c) {
  if (!c) return;
  for (GLuint p : {c->register_program, c->affine_program, c->coordinate_program, c->resolve_program})
    if (p) glDeleteProgram(p);
  if (c->vao) glDeleteVertexArrays(1, &c->vao);
  // The nine names are generated in one call, so the first stands for all of them.
  if (c->tex[0]) glDeleteTextures(kUnits, c->tex);
  for (GLuint t : {c->super_tex, c->target_tex})
    if (t) glDeleteTextures(1, &t);
  for (GLuint f : {c->coordinate_fbo, c->super_fbo, c->target_fbo})
    if (f) glDeleteFramebuffers(1, &f);
  if (c->timers) glDeleteQueries(kTimerSets * 3, c->queries);
  free_staging(c);
  delete c;
}

// Forgets what the layers hold, so the next draw uploads its pictures and tilemaps again.
// Textures, programs and timings stay.
void SnesHdGpuReset(SnesHdGpu* c) {
  if (!c) return;
  for (PictureSlot& s : c->pictures) s = PictureSlot();
  for (TilemapSlot& s : c->tilemaps) s = TilemapSlot();
}

bool SnesHdGpuSupportsAffine(const SnesHdGpu* c) { return c && c->affine_program; }

// Finds the output size for a scale, halving both sides until texture limit and budget are met.
// The outputs are written just on success.
bool SnesHdGpuAdmit(const SnesHdGpu* c, int width, int lines, int scale, uint64_t budget, uint32_t* out_w,
                    uint32_t* out_h) {
  if (!c || !out_w || !out_h || width < 1 || width > kSnesHdMaxWidth || lines < 1 || lines > kSnesHdMaxLines ||
      scale < 1 || scale > kMaxScale || budget < 4)
    return false;
  uint64_t w = uint64_t(width) * scale, h = uint64_t(lines) * scale;
  // For 256 by 224 at scale 8 and a budget of 16777216, 2048 by 1792 needs 22048768 bytes and is
  // halved; 1024 by 896 needs 7354368 and is taken. A side stops at 1, so a very small budget can
  // change the proportions, and 1 by 1 that still fails ends the search.
  while (w > c->max_texture || h > c->max_texture || !fits(w, h, uint64_t(width), budget)) {
    if (w == 1 && h == 1) return false;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  *out_w = uint32_t(w);
  *out_h = uint32_t(h);
  return true;
}

// Draws into the framebuffer bound on entry. With sampling 1 that is a single direct pass;
// otherwise the frame is drawn s times larger each way into the super texture, and the resolve
// program then reduces it to width by height.
bool SnesHdGpuDrawLayers(SnesHdGpu* c, const SnesHdFrame* frame, int scale, int width, int height,
                         const uint32_t* native, int native_pitch, const uint32_t* overlay, int overlay_pitch) {
  SnesHdView view;
  if (scale < 1 || scale > kMaxScale || !c || !SnesHdFrameView(frame, &view) || width < 1 || height < 1) return false;
  const int s = int(view.sampling);
  if (s == 1)
    return draw_samples(c, frame, view, scale, uint32_t(width), uint32_t(height), 1, native, native_pitch, overlay,
                        overlay_pitch);
  // Dividing the limit instead of multiplying the side keeps the test clear of overflow.
  if (uint32_t(width > height ? width : height) > c->max_texture / uint32_t(s)) return false;
  StateGuard guard;
  drain_errors();
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  if (!c->resolve_program) c->resolve_program = build_program("resolve", kHdGpuRegisterPrefix, kHdGpuResolveSource);
  if (!c->resolve_program) return false;
  const uint32_t sw = uint32_t(width) * uint32_t(s), sh = uint32_t(height) * uint32_t(s);
  if (!c->super_tex) glGenTextures(1, &c->super_tex);
  if (!c->super_fbo) glGenFramebuffers(1, &c->super_fbo);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, c->super_tex);
  if (c->super_w != sw || c->super_h != sh) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(sw), GLsizei(sh), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    point_sampling(GL_TEXTURE_2D);
    c->super_w = sw;
    c->super_h = sh;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, c->super_fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c->super_tex, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  // The super framebuffer is bound now, so the guard inside draw_samples takes it as the target
  // and leaves it bound afterwards.
  if (!draw_samples(c, frame, view, scale * s, sw, sh, s, native, native_pitch, overlay, overlay_pitch)) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(guard.s.draw_fbo));
  glUseProgram(c->resolve_program);
  glUniform1i(glGetUniformLocation(c->resolve_program, "plane"), 0);
  glUniform1i(glGetUniformLocation(c->resolve_program, "samples"), s);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, c->super_tex);
  glBindVertexArray(c->vao);
  // These are needed again although draw_samples set them, because its guard has restored the
  // caller's values.
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glViewport(0, 0, width, height);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // draw_samples counted the raster with the sampling included, and the target as the super
  // texture alone. The raster goes back to the plain scale, and the bytes cover both textures.
  c->stats.raster_width /= uint32_t(s);
  c->stats.raster_height /= uint32_t(s);
  c->stats.target_width = uint32_t(width);
  c->stats.target_height = uint32_t(height);
  c->stats.target_bytes = 4ull * uint32_t(width) * uint32_t(height) + 4ull * sw * sh;
  // Stamps the end of the set a second time, so the draw time includes the resolve pass.
  stamp_timer(c, 2);
  return glGetError() == GL_NO_ERROR;
}

bool SnesHdGpuRender(SnesHdGpu* c, const SnesHdFrame* frame, int scale, int view_w, int view_h,
                     bool visible_samples, uint64_t budget, const uint32_t* native, int native_pitch,
                     const uint32_t* overlay, int overlay_pitch, SnesHdGpuOutput* out) {
  SnesHdView view;
  if (!c || !out || !SnesHdFrameView(frame, &view)) return false;
  uint32_t aw, ah;
  // This also validates the scale when visible samples are asked for, although the view size then
  // replaces the admitted one.
  if (!SnesHdGpuAdmit(c, int(view.width), int(view.line_count), scale, budget, &aw, &ah)) return false;
  uint64_t w = aw, h = ah;
  if (visible_samples) {
    if (view_w < 1 || view_h < 1 || uint32_t(view_w) > c->max_texture || uint32_t(view_h) > c->max_texture ||
        !fits(uint64_t(view_w), uint64_t(view_h), view.width, budget))
      return false;
    w = uint64_t(view_w);
    h = uint64_t(view_h);
  }
  const uint64_t s = view.sampling, W1 = uint64_t(view.width) + 1;
  auto holds = [&](uint64_t a, uint64_t b) {
    // With sampling, each output pixel costs s * s samples plus the final one, and the coordinate
    // plane has b * s rows. For 1024 by 896, width 256 and s = 2 that is 25718784 bytes; under a
    // budget of 16777216 the loop below halves it to 512 by 448, which needs 8271872. With s = 1
    // the sum equals that of fits.
    return s > 1 ? 4 * (a * b * (s * s + 1) + 4 * b * s * W1) <= budget : 4 * (a * b + 4 * b * W1) <= budget;
  };
  while (w > c->max_texture / s || h > c->max_texture / s || !holds(w, h)) {
    if (w == 1 && h == 1) return false;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  bool respecified = false;
  {
    StateGuard guard;
    drain_errors();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (!c->target_tex) glGenTextures(1, &c->target_tex);
    if (!c->target_fbo) glGenFramebuffers(1, &c->target_fbo);
    // The texture keeps its name when it is resized, so the caller sees a new size under the same
    // identifier.
    if (c->target_w != w || c->target_h != h) {
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, c->target_tex);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      point_sampling(GL_TEXTURE_2D);
      c->target_w = uint32_t(w);
      c->target_h = uint32_t(h);
      respecified = true;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, c->target_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c->target_tex, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE || glGetError() != GL_NO_ERROR)
      return false;
    if (!SnesHdGpuDrawLayers(c, frame, scale, int(w), int(h), native, native_pitch, overlay, overlay_pitch))
      return false;
  }
  int mode = visible_samples ? 1 : 0;
  if (respecified || scale != c->last_scale || mode != c->last_mode)
    fprintf(stderr, "[snes-hd] mode=%s requested=%ux raster=%ux%u target=%ux%u bytes=%llu\n",
            visible_samples ? "visible-samples" : "full-target", unsigned(scale), view.width * unsigned(scale),
            view.line_count * unsigned(scale), unsigned(w), unsigned(h),
            static_cast<unsigned long long>(c->stats.target_bytes));
  c->last_scale = scale;
  c->last_mode = mode;
  // The context keeps ownership: the next render draws over this texture, and SnesHdGpuDestroy
  // deletes it.
  out->texture = c->target_tex;
  out->width = uint32_t(w);
  out->height = uint32_t(h);
  out->visible_samples = uint8_t(mode);
  return true;
}

// The timings can lag behind the other numbers, as they belong to timed_frame; passing wait blocks
// until the pending sets have been read.
bool SnesHdGpuReadStats(SnesHdGpu* c, bool wait, SnesHdGpuStats* out) {
  if (!c || !out) return false;
  read_timers(c, wait);
  *out = c->stats;
  return true;
}

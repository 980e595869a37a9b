/*
 * Presents the host's frames in a window through OpenGL 3.3 core. BeginDraw gives the caller
 * memory for one frame, and EndDraw uploads it or has the HD pass draw it, sends the result
 * through the player's shader preset or a built-in program, then adds overlay, screenshot and
 * flash before the swap. Presets are built by a separate loader and picked up by a later EndDraw.
 * All state is in file-level variables, so there is one renderer at a time, and a null s_context
 * means it is down. HD input must be set between BeginDraw and EndDraw.
 */
#include "host/opengl.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/gl_context.h"
#include "host/glsl_shader.h"
#include "host/glsl_shader_loader.h"
#include "host/halvard_config.h"
#include "host/hd_gpu.h"
#include "host/hd_speed_guard.h"
#include "host/host_main.h"
#include "host/host_paths.h"
#include "host/ogl_loader.h"
#include "common/image_file.h"
#include "common/util.h"
#include "host/glsl_shader_internal.h"
#include "runtime/snes_osd.h"

namespace {

// One full-screen quad as a triangle strip: x, y, z, u, v; texture row 0 is
// the top of the picture.
const float kVertices[20] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1};

// Shared by all four programs. Locations 0 and 1 must match the attribute pointers set up in Init.
// The quad always fills clip space, so glViewport alone decides where a picture lands.
const char kVertexShader[] =
    "#version 330 core\n"
    "layout(location = 0) in vec3 aPos;\n"
    "layout(location = 1) in vec2 aTexCoord;\n"
    "out vec2 TexCoord;\n"
    "void main() { gl_Position = vec4(aPos, 1.0); TexCoord = aTexCoord; }\n";

// With exactNearest the texel is found in integer arithmetic from the
// fragment's position in the viewport, so every source pixel covers exactly
// the output pixels whose centres fall on it.
const char kFragmentShader[] =
    "#version 330 core\n"
    "in vec2 TexCoord;\n"
    "out vec4 FragColor;\n"
    "uniform sampler2D texture1;\n"
    "uniform bool exactNearest;\n"
    "uniform ivec4 nearestViewport;\n"
    "void main() {\n"
    "  if (exactNearest) {\n"
    "    ivec2 size = textureSize(texture1, 0);\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy) - nearestViewport.xy;\n"
    "    p.y = nearestViewport.w - 1 - p.y;\n"
    "    ivec2 t = ((2 * p + 1) * size) / (2 * nearestViewport.zw);\n"
    "    FragColor = texelFetch(texture1, clamp(t, ivec2(0), size - 1), 0);\n"
    "  } else {\n"
    "    FragColor = texture(texture1, TexCoord);\n"
    "  }\n"
    "}\n";

// The two common cases of the above on their own, so that a software
// renderer runs only what the frame needs: a native frame sampled as the
// else-branch does, and a frame of the viewport's size, where the exact
// branch's texel is the fragment's own.
const char kPlainShader[] =
    "#version 330 core\n"
    "in vec2 TexCoord;\n"
    "out vec4 FragColor;\n"
    "uniform sampler2D texture1;\n"
    "void main() { FragColor = texture(texture1, TexCoord); }\n";

// gl_FragCoord counts rows from the bottom while texture row 0 is the top, hence the flip: in a
// viewport 224 high the lowest fragment has p.y = 0 and reads row 223. There is no clamp, so the
// texture must have exactly the viewport's size.
const char kCopyShader[] =
    "#version 330 core\n"
    "out vec4 FragColor;\n"
    "uniform sampler2D texture1;\n"
    "uniform ivec4 nearestViewport;\n"
    "void main() {\n"
    "  ivec2 p = ivec2(gl_FragCoord.xy) - nearestViewport.xy;\n"
    "  FragColor = texelFetch(texture1, ivec2(p.x, nearestViewport.w - 1 - p.y), 0);\n"
    "}\n";

const char kFlashShader[] =
    "#version 330 core\n"
    "out vec4 FragColor;\n"
    "uniform vec4 color;\n"
    "void main() { FragColor = color; }\n";

// How long the white flash after a saved screenshot lasts; draw_flash fades it out over this time.
constexpr double kFlashSeconds = 0.15;
constexpr uint64_t kHdBudget = 134217728;

SDL_Window* s_window;
// Set only while the renderer is up; a failed Init clears it again, so Destroy, EndDraw and
// Reconfigure then return at once.
SDL_GLContext s_context;
// The size here is that of the texture's current storage, which upload_frame compares with the
// frame to decide on a new allocation. A preset may exchange the texture for another, so its name
// is not constant between frames.
GlTextureWithSize s_frame_tex;
// Used in rotation, so that the buffer being filled is not the one the last upload reads from. A
// nonzero first name also serves as the test that the buffers exist.
GLuint s_pbo[3];
int s_pbo_index;
// True from a successful mapping in BeginDraw until upload_frame unmaps it. Meanwhile the frame's
// pixels are in the buffer and s_cpu does not hold them.
bool s_pbo_mapped;
GLuint s_vbo, s_vao;
GLuint s_program, s_flash_program, s_plain_program, s_copy_program;
// -1 is the location GL ignores in glUniform calls, so a uniform missing from a program that
// failed to link does no harm by itself.
GLint s_u_exact = -1, s_u_nearest_viewport = -1, s_u_texture = -1, s_u_color = -1;
GLint s_u_plain_texture = -1, s_u_copy_texture = -1, s_u_copy_viewport = -1;
uint32_t* s_cpu;
// Capacity in pixels, not bytes. It only grows while the renderer is up.
size_t s_cpu_pixels;
int s_draw_w, s_draw_h;
// Borrowed from the caller together with the overlay below, and cleared by each BeginDraw.
const SnesHdFrame* s_hd_frame;
const uint32_t* s_hd_overlay;
int s_hd_overlay_pitch;
SnesHdGpu* s_hd;
// Keeps a failed creation of the HD renderer from being repeated every frame; Destroy clears it,
// so a new Init may try again.
bool s_hd_tried;
uint64_t s_hd_timed_frame;  // the last GPU timing handed to the speed guard
GlslShader* s_preset;
GlslShaderLoad* s_preset_load;  // the preset being built, drawn without meanwhile
char s_preset_path[1024];
// Tells an empty path that has been dealt with from a path not looked at yet, as s_preset_path is
// empty in both cases.
bool s_preset_resolved;
bool s_preset_waiting;  // its build waits for a build given up to end
double s_teardown_seconds = kGlslTeardownSeconds, s_teardown_wall_seconds = kGlslTeardownWallSeconds;
HostViewportHook s_viewport_hook;
int (*s_native_overlay)(GameNativeOverlay*);
GLuint s_ov_tex;
uint64_t s_ov_key;
int s_ov_w, s_ov_h;
int s_vsync_override;
bool s_vsync_set;
bool s_screenshot_requested;
// Negative means that no flash is running.
double s_flash_start = -1;

double perf_seconds() { return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency()); }
// Replaceable clock for the flash and the preset builds. The HD pass is timed with perf_seconds
// directly, so a test clock does not reach the speed guard.
double (*s_seconds)() = perf_seconds;
time_t wall_now() { return time(nullptr); }
time_t (*s_wall)() = wall_now;

// Declared here because take_built_preset calls it; the body is in the second unnamed namespace
// further down.
void start_preset_build();

// A preset the player chose that cannot be drawn is said on the screen
// too, once: the first line of what standard error has whole.
constexpr int kPresetRefusalMs = 6000;
void show_refusal(const std::string& refusal) {
  if (!refusal.empty()) snes_osd_push(GlslShader_ScreenText(refusal).c_str(), kPresetRefusalMs);
}

// Runs once per EndDraw. Finished builds that had been given up are reaped first, so that a
// waiting preset can start in this same frame. When the poll reports an end the handle is dropped;
// the preset may then be null, with the refusal saying why, and drawing goes on without one.
// Assigning over s_preset loses nothing, since LoadShaderFromConfig destroyed the old preset
// before the build began.
void take_built_preset() {
  GlslShaderLoad_Reap();
  if (s_preset_waiting && !GlslShaderLoad_GivenUpRunning()) start_preset_build();
  GlslShader* built = nullptr;
  std::string refusal;
  if (s_preset_load && GlslShaderLoad_Poll(s_preset_load, s_seconds(), &built, &refusal)) {
    s_preset_load = nullptr;
    s_preset = built;
    show_refusal(refusal);
  }
}

void apply_swap_interval() {
  // An interval set by zovororovu_opengl_set_vsync wins over the configuration from then on.
  int interval = s_vsync_set ? s_vsync_override : (g_config.disable_frame_delay ? 0 : 1);
  // Negative intervals ask for adaptive sync, which a driver may not support; ordinary sync is
  // used then.
  if (SDL_GL_SetSwapInterval(interval) != 0 && interval < 0) SDL_GL_SetSwapInterval(1);
}

// Prints the info log (up to 512 characters) of a failed compile or link;
// the renderer goes on either way.
void report_failure(GLuint object, bool program) {
  GLint ok = 0;
  char log[513] = "";
  if (program) {
    glGetProgramiv(object, GL_LINK_STATUS, &ok);
    if (!ok) glGetProgramInfoLog(object, 512, nullptr, log);
  } else {
    glGetShaderiv(object, GL_COMPILE_STATUS, &ok);
    if (!ok) glGetShaderInfoLog(object, 512, nullptr, log);
  }
  if (!ok) printf("%s\n", log);
}

// Returns the shader object even when compiling failed, so the caller always has one to link and
// delete. The null length array tells GL that the source ends at its zero byte.
GLuint compile(GLenum stage, const char* source) {
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  report_failure(shader, false);
  return shader;
}

// The shaders stay attached, so Init may delete them right after linking: GL keeps them until the
// programs that hold them are gone.
GLuint link(GLuint vertex, GLuint fragment) {
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  report_failure(program, true);
  return program;
}

// Re-specifies the pixel buffer after the current one and maps it for
// writing; null when mapping fails.
void* map_next_pbo(size_t bytes) {
  // Steps through 0, 1, 2 and back to 0; after Init the first buffer filled is therefore number 1.
  s_pbo_index = (s_pbo_index + 1) % 3;
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_pbo[s_pbo_index]);
  // Specifying the storage anew with no data lets the driver supply fresh memory while the GPU may
  // still be reading the old, instead of making the mapping wait.
  glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_DRAW);
  void* p = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, GLsizeiptr(bytes),
                             GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
  // The mapping survives the unbinding. Left bound, the buffer would make later texture uploads
  // read their CPU pointers as offsets into it.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  return p;
}

// The argument's meaning depends on the binding: with a pixel unpack buffer bound it is an offset,
// so null means its start; with none bound it is a CPU address. The frame texture must be bound
// already. Each pixel is a 32-bit word with blue in the low byte.
void upload_from(const void* source_or_offset) {
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, s_draw_w, s_draw_h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  source_or_offset);
}

void upload_frame() {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_frame_tex.gl_texture);
  // Storage is allocated anew only when the size differs, which also covers a texture of another
  // size handed back by a preset.
  if (s_frame_tex.width != s_draw_w || s_frame_tex.height != s_draw_h) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // Only level 0 exists; limiting the range to it keeps the texture complete whatever the
    // minifying filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s_draw_w, s_draw_h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    s_frame_tex.width = uint16_t(s_draw_w);
    s_frame_tex.height = uint16_t(s_draw_h);
  }
  // Widened before multiplying, so the product is not formed in int; a 256 by 224 frame gives
  // 229376 bytes.
  size_t bytes = size_t(s_draw_w) * size_t(s_draw_h) * 4;
  if (s_pbo_mapped) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_pbo[s_pbo_index]);
    // GL may not read from a buffer that is still mapped, so the unmapping has to come before the
    // upload.
    glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    s_pbo_mapped = false;
    upload_from(nullptr);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  } else if (s_pbo[0] && s_cpu) {
    // Reached when BeginDraw gave out CPU memory, because HD was wanted or the mapping failed, and
    // the HD pass did not take the frame.
    void* p = map_next_pbo(bytes);
    if (p) {
      std::memcpy(p, s_cpu, bytes);
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_pbo[s_pbo_index]);
      glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
      upload_from(nullptr);
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
      // map_next_pbo has left no buffer bound, so s_cpu is taken as a real address here.
      upload_from(s_cpu);
    }
  } else if (s_cpu) {
    upload_from(s_cpu);
  }
}

// Copies a texture the renderer does not own into its frame texture, so that
// a preset keeping previous frames never holds on to the other's texture.
void copy_into_frame_texture(const GlTextureWithSize& from) {
  glBindTexture(GL_TEXTURE_2D, s_frame_tex.gl_texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, from.width, from.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Recording the HD size makes the next native upload see a mismatch and allocate its own storage
  // again.
  s_frame_tex.width = from.width;
  s_frame_tex.height = from.height;
  GLuint fbo[2];
  glGenFramebuffers(2, fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo[0]);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, from.gl_texture, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo[1]);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_frame_tex.gl_texture, 0);
  // Both rectangles are equal, so this is a one-to-one copy. The scissor test would clip it;
  // EndDraw has turned that off before.
  glBlitFramebuffer(0, 0, from.width, from.height, 0, 0, from.width, from.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Later drawing must go to the window again, not to the temporary framebuffer.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(2, fbo);
}

// HD mode 7 is drawn this frame when it is on and this renderer keeps up.
bool hd_wanted() {
  // Asked in both BeginDraw and EndDraw, and the answer may change in between; EndDraw therefore
  // also checks that the frame was not mapped.
  return g_config.mode7_enabled && HdSpeedGuardAllows(g_config.mode7_scale, g_config.mode7_supersample);
}

// The frame time the HD pass must fit: the display's, or the game's when the
// display is faster (presents between two simulated frames only smooth the
// motion).
double hd_frame_seconds() {
  double hz = 0, game_hz = HostSimulationHz();
  // A display rate that is unknown or zero counts as 60 Hz.
  double display = RendererWindowDisplayHz(&hz) && hz > 0 ? 1.0 / hz : 1.0 / 60;
  double game = game_hz > 0 ? 1.0 / game_hz : display;
  // The longer time wins: a 144 Hz display (6.9 ms) with a 60 Hz game gives 16.7 ms, and a 30 Hz
  // display with the same game gives 33.3 ms.
  return display > game ? display : game;
}

// Tells the speed guard how long the HD pass took: the GPU's timing of it
// when the driver has timer queries (a frame late, as the results come),
// else the time from the pass's start up to the swap.
void note_hd_pass(double started) {
  // Stays -1 when timers exist but have no new result this frame; the guard is still called, with
  // that value.
  double pass = -1;
  SnesHdGpuStats stats;
  if (SnesHdGpuReadStats(s_hd, false, &stats) && stats.timers_available) {
    // The same result can be read on several frames, so its frame number is remembered and each
    // one counts once. Zero means nothing has been timed yet.
    if (stats.timed_frame && stats.timed_frame != s_hd_timed_frame) {
      s_hd_timed_frame = stats.timed_frame;
      pass = double(stats.upload_ns + stats.draw_ns) * 1e-9;
    }
  } else {
    pass = perf_seconds() - started;
  }
  HdSpeedGuardNote(pass, hd_frame_seconds());
}

// The exact flag is for HD pictures shown without linear filtering. Everything else uses the plain
// program, where the filter decides; the two exact programs fetch single texels, which the filter
// does not affect.
void draw_quad_with_main(const GlTextureWithSize& tex, bool exact, const HostViewport& vp, GLenum filter) {
  glViewport(vp.x, vp.y, vp.width, vp.height);
  if (!exact) {
    glUseProgram(s_plain_program);
    glUniform1i(s_u_plain_texture, 0);
  } else if (tex.width == vp.width && tex.height == vp.height) {
    glUseProgram(s_copy_program);
    glUniform1i(s_u_copy_texture, 0);
    glUniform4i(s_u_copy_viewport, vp.x, vp.y, vp.width, vp.height);
  } else {
    glUseProgram(s_program);
    glUniform1i(s_u_texture, 0);
    glUniform1i(s_u_exact, 1);
    glUniform4i(s_u_nearest_viewport, vp.x, vp.y, vp.width, vp.height);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex.gl_texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
  glBindVertexArray(s_vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
}

void draw_native_overlay(const HostViewport& vp, int win_w, int win_h) {
  if (!s_native_overlay || vp.width <= 0 || vp.height <= 0) return;
  GameNativeOverlay ov;
  // Zeroed first, so fields the hook leaves alone have a defined value.
  std::memset(&ov, 0, sizeof ov);
  if (!s_native_overlay(&ov) || !RendererNativeOverlayWanted(ov)) return;
  if (ov.key != s_ov_key) {
    // A picture that fails to load is not tried again until the key changes.
    s_ov_key = ov.key;
    s_ov_w = s_ov_h = 0;
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    ImageLimits limits;
    // Pictures larger than the GPU's limit could not become a texture, so the loader gets that
    // limit as its own; 1024 stands in when the query yields nothing.
    limits.max_side = max_side > 0 ? max_side : 1024;
    ImageCost cost;
    std::string why;
    uint8_t* rgba = ImageFile_LoadRgba(ov.path, limits, &cost, &why);
    if (!rgba) RendererSayOverlayRefused(ov.path, why.c_str());
    const int w = cost.width, h = cost.height;
    if (rgba) {
      if (!s_ov_tex) glGenTextures(1, &s_ov_tex);
      glBindTexture(GL_TEXTURE_2D, s_ov_tex);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
      // Opens the whole mipmap chain, which the trilinear filter below needs when the picture is
      // shown much smaller than it is.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glGenerateMipmap(GL_TEXTURE_2D);
      s_ov_w = w;
      s_ov_h = h;
    }
    ImageFile_Free(rgba);
  }
  // After a failed load the texture may still hold the previous picture; the zero width keeps that
  // one from being drawn under the new key.
  if (!s_ov_tex || s_ov_w <= 0) return;
  // The box in window pixels from the top; GL counts rows from the bottom.
  HostViewport shown = {vp.x, win_h - vp.y - vp.height, vp.width, vp.height};
  RendererOverlayPlace place = RendererPlaceNativeOverlay(ov, shown, s_ov_w, s_ov_h);
  const HostViewport& rect = place.rect;
  if (rect.width < 1 || rect.height < 1) return;
  // The clip box is cut to the window, and nothing is drawn when no area is left.
  int sx0 = place.clip_x0 < 0 ? 0 : place.clip_x0, sy0 = place.clip_y0 < 0 ? 0 : place.clip_y0;
  int sx1 = place.clip_x1 > win_w ? win_w : place.clip_x1, sy1 = place.clip_y1 > win_h ? win_h : place.clip_y1;
  if (sx1 <= sx0 || sy1 <= sy0) return;
  glEnable(GL_SCISSOR_TEST);
  // Turns rows counted from the top into GL's from the bottom: in a window 600 high, a clip from
  // 100 to 200 becomes y = 400 with height 100.
  glScissor(sx0, win_h - sy1, sx1 - sx0, sy1 - sy0);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  HostViewport gl_rect = {rect.x, win_h - rect.y - rect.height, rect.width, rect.height};
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_ov_tex);
  glViewport(gl_rect.x, gl_rect.y, gl_rect.width, gl_rect.height);
  glUseProgram(s_program);
  glUniform1i(s_u_texture, 0);
  // Uniforms keep their value in the program, and draw_quad_with_main leaves this one at 1, so it
  // has to be cleared here for filtered sampling.
  glUniform1i(s_u_exact, 0);
  glBindVertexArray(s_vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glDisable(GL_BLEND);
  // Left on, the clip would also cut the screenshot flash drawn after this.
  glDisable(GL_SCISSOR_TEST);
}

void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
// Writes the low byte first, as BMP headers require: 0x12345678 becomes 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

void take_screenshot(int win_w, int win_h) {
  if (win_w <= 0 || win_h <= 0) return;
  size_t bytes = size_t(win_w) * size_t(win_h) * 4;
  // 54 is the 14-byte file header plus the 40-byte info header; the pixels follow directly.
  uint8_t* file = static_cast<uint8_t*>(std::malloc(bytes + 54));
  if (!file) return;
  std::memset(file, 0, 54);
  file[0] = 'B';
  file[1] = 'M';
  put32(file + 2, uint32_t(bytes + 54));
  put32(file + 10, 54);
  put32(file + 14, 40);
  put32(file + 18, uint32_t(win_w));
  put32(file + 22, uint32_t(win_h));  // positive: bottom-up, as read back
  put16(file + 26, 1);
  put16(file + 28, 32);
  put32(file + 34, uint32_t(bytes));
  // Rows of 4-byte pixels are already multiples of 4, so neither GL nor the file format adds
  // padding and the size computed above is exact.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Reads the finished frame before the swap, after which the back buffer's contents are
  // undefined. BMP stores blue first, hence the order asked for.
  glReadPixels(0, 0, win_w, win_h, GL_BGRA, GL_UNSIGNED_BYTE, file + 54);
  MkDir("screenshots");
  time_t now = s_wall();
  struct tm local;
  localtime_r(&now, &local);
  char stem[96], path[128];
  snprintf(stem, sizeof stem, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Names have whole seconds: a second shot in the same second gets a suffix
  // instead of replacing the first.
  snprintf(path, sizeof path, "%s.bmp", stem);
  // The second shot of a second ends in _2 and the last one tried in _999.
  for (int n = 2; exists(path) && n < 1000; ++n) snprintf(path, sizeof path, "%s_%d.bmp", stem, n);
  // Checked again because the loop may have run out of names; the shot is then refused and no
  // older file replaced.
  if (exists(path) || !WriteFileAtomic(path, file, bytes + 54)) {
    fprintf(stderr, "Screenshot: couldn't open '%s' for writing\n", path);
  } else {
    printf("Screenshot saved: %s\n", path);
    s_flash_start = s_seconds();
  }
  std::free(file);
}

void draw_flash(int win_w, int win_h) {
  if (s_flash_start < 0) return;
  double elapsed = s_seconds() - s_flash_start;
  // A negative time means the clock went back, as after a change of clocks; the flash ends then
  // too.
  if (elapsed >= kFlashSeconds || elapsed < 0) {
    s_flash_start = -1;
    return;
  }
  glViewport(0, 0, win_w, win_h);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(s_flash_program);
  // The white starts at half opacity and fades in a straight line: 0.075 s into the 0.15 s the
  // alpha is 0.25.
  glUniform4f(s_u_color, 1, 1, 1, float((1.0 - elapsed / kFlashSeconds) * 0.5));
  glBindVertexArray(s_vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glDisable(GL_BLEND);
}

}  // namespace

// SDL applies these attributes when a window or context is created, so this has to run before the
// window is made.
void OpenGLRenderer_Create(RendererFuncs* table) {
  *table = RendererFuncs{OpenGLRenderer_Init,      OpenGLRenderer_Destroy, OpenGLRenderer_GetOutputSize,
                         OpenGLRenderer_BeginDraw, OpenGLRenderer_EndDraw, OpenGLRenderer_Reconfigure};
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
}

bool OpenGLRenderer_Init(SDL_Window* window) {
  s_window = window;
  s_context = GlCreateRendererContext(window);
  if (!s_context) {
    s_window = nullptr;
    return false;
  }
  SDL_GL_MakeCurrent(window, s_context);
  apply_swap_interval();
  // Function lookup needs the context current, hence its place after SDL_GL_MakeCurrent. The
  // version is checked separately because an older context may still offer every name in the list.
  if (ogl_LoadFunctions() != ogl_LOAD_SUCCEEDED || !ogl_IsVersionGEQ(3, 3)) {
    SDL_GL_DeleteContext(s_context);
    s_context = nullptr;
    s_window = nullptr;
    return false;
  }
  glGenTextures(1, &s_frame_tex.gl_texture);
  s_frame_tex.width = s_frame_tex.height = 0;
  glGenBuffers(3, s_pbo);
  s_pbo_index = 0;
  s_pbo_mapped = false;
  glGenBuffers(1, &s_vbo);
  glGenVertexArrays(1, &s_vao);
  glBindVertexArray(s_vao);
  // The attribute pointers below capture the buffer bound at the time of the call, so it must be
  // bound before them and may be unbound after.
  glBindBuffer(GL_ARRAY_BUFFER, s_vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
  glEnableVertexAttribArray(0);
  // A vertex is five floats, 20 bytes; the texture coordinates start after the three position
  // floats, at byte 12.
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<const void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(1);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
  GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  GLuint flash = compile(GL_FRAGMENT_SHADER, kFlashShader);
  GLuint plain = compile(GL_FRAGMENT_SHADER, kPlainShader);
  GLuint copy = compile(GL_FRAGMENT_SHADER, kCopyShader);
  s_program = link(vs, fs);
  s_flash_program = link(vs, flash);
  s_plain_program = link(vs, plain);
  s_copy_program = link(vs, copy);
  s_u_exact = glGetUniformLocation(s_program, "exactNearest");
  s_u_nearest_viewport = glGetUniformLocation(s_program, "nearestViewport");
  s_u_texture = glGetUniformLocation(s_program, "texture1");
  s_u_color = glGetUniformLocation(s_flash_program, "color");
  s_u_plain_texture = glGetUniformLocation(s_plain_program, "texture1");
  s_u_copy_texture = glGetUniformLocation(s_copy_program, "texture1");
  s_u_copy_viewport = glGetUniformLocation(s_copy_program, "nearestViewport");
  // Only marks the shaders for deletion; they go when the programs using them do.
  glDeleteShader(vs);
  glDeleteShader(fs);
  glDeleteShader(flash);
  glDeleteShader(plain);
  glDeleteShader(copy);
  // Comes last, as it may start a build that is given this context and window.
  LoadShaderFromConfig();
  return true;
}

void OpenGLRenderer_Destroy() {
  if (!s_context) return;
  // GL deletes objects in the current context, so ours must be current before any of the releases
  // below.
  SDL_GL_MakeCurrent(s_window, s_context);
  SnesHdGpuDestroy(s_hd);
  s_hd = nullptr;
  s_hd_tried = false;
  s_hd_timed_frame = 0;
  // A build going on is given a moment to end and say what it refuses; one
  // still in the driver then is given up. Workers given up are never waited
  // for: their own contexts keep the objects they share with this one.
  GlslShader_Destroy(GlslShaderLoad_Finish(s_preset_load, s_teardown_seconds, s_teardown_wall_seconds));
  s_preset_load = nullptr;
  s_preset_waiting = false;
  GlslShaderLoad_Reap();
  GlslShaderLoad_EndProbes();
  GlslShader_Destroy(s_preset);
  s_preset = nullptr;
  // Without this, the next Init would find the same path already resolved and build no preset.
  s_preset_resolved = false;
  s_preset_path[0] = 0;
  // Happens when the renderer is ended between BeginDraw and EndDraw.
  if (s_pbo_mapped) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_pbo[s_pbo_index]);
    glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    s_pbo_mapped = false;
  }
  glDeleteBuffers(3, s_pbo);
  std::memset(s_pbo, 0, sizeof s_pbo);
  glDeleteBuffers(1, &s_vbo);
  s_vbo = 0;
  glDeleteTextures(1, &s_frame_tex.gl_texture);
  s_frame_tex = GlTextureWithSize{0, 0, 0};
  if (s_ov_tex) glDeleteTextures(1, &s_ov_tex);
  s_ov_tex = 0;
  s_ov_key = 0;
  s_ov_w = s_ov_h = 0;
  glDeleteProgram(s_program);
  glDeleteProgram(s_flash_program);
  glDeleteProgram(s_plain_program);
  glDeleteProgram(s_copy_program);
  s_program = s_flash_program = s_plain_program = s_copy_program = 0;
  glDeleteVertexArrays(1, &s_vao);
  s_vao = 0;
  std::free(s_cpu);
  s_cpu = nullptr;
  s_cpu_pixels = 0;
  // Last, since every GL deletion above needs the context. The window is only forgotten here, not
  // destroyed.
  SDL_GL_DeleteContext(s_context);
  s_context = nullptr;
  s_window = nullptr;
}

// Gives the drawable size in pixels, which can differ from the window's size on high-density
// displays. Either pointer may be null; without a window the size is 0 by 0 and the result false.
bool OpenGLRenderer_GetOutputSize(int* width, int* height) {
  int w = 0, h = 0;
  if (s_window) SDL_GL_GetDrawableSize(s_window, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
  return w > 0 && h > 0;
}

// The caller must be ready for null pixels, which it gets when the renderer is down, the size is
// not positive or memory runs out. Pixels may also point to a buffer mapped for writing only, with
// undefined contents, so the whole frame must be written and none of it read back.
void OpenGLRenderer_BeginDraw(int width, int height, uint8_t** pixels, int* pitch) {
  s_draw_w = width;
  s_draw_h = height;
  *pitch = width * 4;
  *pixels = nullptr;
  s_hd_frame = nullptr;
  s_hd_overlay = nullptr;
  s_hd_overlay_pitch = 0;
  if (!s_context || width <= 0 || height <= 0) return;
  size_t count = size_t(width) * size_t(height);
  if (!hd_wanted() && s_pbo[0]) {
    void* p = map_next_pbo(count * 4);
    if (p) {
      s_pbo_mapped = true;
      *pixels = static_cast<uint8_t*>(p);
      return;
    }
  }
  // The HD renderer reads the CPU buffer too, so HD frames never use a
  // mapped buffer.
  if (s_cpu_pixels < count) {
    std::free(s_cpu);
    s_cpu = static_cast<uint32_t*>(std::malloc(count * 4));
    // After a failed allocation the capacity is 0, so the next frame tries again.
    s_cpu_pixels = s_cpu ? count : 0;
  }
  *pixels = reinterpret_cast<uint8_t*>(s_cpu);
}

// The order matters throughout: a finished preset is taken first because it affects how the HD
// pass samples, the overlay comes before the screenshot so that it is in the picture, and the
// flash comes after so that it is not.
void OpenGLRenderer_EndDraw() {
  if (!s_context) return;
  int win_w = 0, win_h = 0;
  SDL_GL_GetDrawableSize(s_window, &win_w, &win_h);
  HostViewport vp = RendererFitViewport(s_draw_w, s_draw_h, win_w, win_h, s_viewport_hook);

  take_built_preset();
  GlTextureWithSize frame = s_frame_tex;
  bool hd_used = false, hd_drawn = false;
  double hd_started = 0;
  if (s_hd_frame && !s_pbo_mapped && hd_wanted()) {
    hd_started = perf_seconds();
    if (!s_hd && !s_hd_tried) {
      s_hd_tried = true;
      s_hd = SnesHdGpuCreate();
    }
    SnesHdGpuOutput out = {};
    // Single-texel precision is asked for only when the picture goes to the window directly and
    // unfiltered; a preset does its own sampling.
    bool exact = !g_config.linear_filtering && !s_preset;
    if (s_hd && SnesHdGpuRender(s_hd, s_hd_frame, g_config.mode7_scale, vp.width, vp.height, exact, kHdBudget, s_cpu,
                                s_draw_w * 4, s_hd_overlay, s_hd_overlay_pitch, &out)) {
      frame = GlTextureWithSize{out.texture, uint16_t(out.width), uint16_t(out.height)};
      hd_used = hd_drawn = true;
    }
  }
  // Also the way back when the HD pass fails: the native frame is in s_cpu, since BeginDraw mapped
  // no buffer for it.
  if (!hd_used && s_draw_w > 0 && s_draw_h > 0) {
    upload_frame();
    frame = s_frame_tex;
  }

  // glClear obeys the scissor test, and a leftover clip would leave old borders around the
  // picture.
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, win_w > 0 ? win_w : 1, win_h > 0 ? win_h : 1);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);

  if (frame.width && frame.height) {
    if (s_preset) {
      if (hd_used && GlslShader_PreviousFrames(s_preset) > 0) {
        copy_into_frame_texture(frame);
        frame = s_frame_tex;
        // The frame now counts as our own texture, so the preset may exchange it below. hd_drawn
        // stays set, and the pass is still timed.
        hd_used = false;
      }
      // The preset works on a copy, so a failed render leaves s_frame_tex as it was.
      GlTextureWithSize record = frame;
      std::string refusal;
      GlslShader_KeepRefusals(&refusal);
      const bool drawn = GlslShader_Render(s_preset, &record, vp.x, vp.y, vp.width, vp.height);
      // Collecting must stop before the local string goes out of scope.
      GlslShader_KeepRefusals(nullptr);
      if (drawn) {
        // The preset may keep our texture for its previous frames and hand
        // back another one for the next upload.
        if (!hd_used) s_frame_tex = record;
      } else {
        // Too large at this size: dropped until the setting changes, and
        // the plain picture drawn.
        GlslShader_Destroy(s_preset);
        s_preset = nullptr;
        show_refusal(refusal);
        draw_quad_with_main(frame, hd_used && !g_config.linear_filtering, vp,
                            g_config.linear_filtering ? GL_LINEAR : GL_NEAREST);
      }
    } else {
      draw_quad_with_main(frame, hd_used && !g_config.linear_filtering, vp,
                          g_config.linear_filtering ? GL_LINEAR : GL_NEAREST);
    }
  }
  draw_native_overlay(vp, win_w, win_h);
  if (s_screenshot_requested) {
    s_screenshot_requested = false;
    take_screenshot(win_w, win_h);
  }
  draw_flash(win_w, win_h);
  // Noted before the swap, so that waiting for the display does not count as drawing time.
  if (hd_drawn) note_hd_pass(hd_started);
  SDL_GL_SwapWindow(s_window);
}

void OpenGLRenderer_Reconfigure() {
  if (!s_context) return;
  SDL_GL_MakeCurrent(s_window, s_context);
  apply_swap_interval();
  LoadShaderFromConfig();
}

// Only sets a flag; the next EndDraw takes the shot, when the context is in use and the frame is
// complete.
void OpenGLRenderer_RequestScreenshot() { s_screenshot_requested = true; }

namespace {

// Builds the preset of s_preset_path on a worker, warmed at the size frames
// are drawn now.
void start_preset_build() {
  s_preset_waiting = false;
  int win_w = 0, win_h = 0;
  SDL_GL_GetDrawableSize(s_window, &win_w, &win_h);
  // Before the first frame no size is known, so 256 by 224 is assumed for the warm-up.
  const int fw = s_draw_w > 0 ? s_draw_w : 256, fh = s_draw_h > 0 ? s_draw_h : 224;
  const HostViewport vp = RendererFitViewport(fw, fh, win_w, win_h, s_viewport_hook);
  std::string refusal;
  GlslShader_KeepRefusals(&refusal);
  s_preset_load =
      GlslShaderLoad_Start(s_preset_path, s_window, s_context,
                           GlslWarmView{fw, fh, vp.x, vp.y, vp.width, vp.height, g_config.linear_filtering}, s_seconds());
  GlslShader_KeepRefusals(nullptr);
  // Shows what was refused while starting; refusals of the build itself arrive through
  // take_built_preset.
  show_refusal(refusal);
}

}  // namespace

void LoadShaderFromConfig() {
  const char* path = g_config.shader ? g_config.shader : "";
  // An unchanged path does nothing, so a preset that EndDraw dropped stays dropped until another
  // path is set.
  if (s_preset_resolved && !strcmp(s_preset_path, path)) return;
  // The running build belongs to the old path, and its result must not replace the new choice.
  GlslShaderLoad_Abandon(s_preset_load);
  s_preset_load = nullptr;
  s_preset_waiting = false;
  GlslShader_Destroy(s_preset);
  s_preset = nullptr;
  snprintf(s_preset_path, sizeof s_preset_path, "%s", path);
  s_preset_resolved = true;
  if (!*path || !s_context) return;
  // One worker at a time: a build given up (this one's predecessor, or one
  // the renderer's end left) ends at its next step, and this one starts at
  // the first frame after.
  if (GlslShaderLoad_GivenUpRunning())
    s_preset_waiting = true;
  else
    start_preset_build();
}

// Does at once what EndDraw spreads over frames: waits out the builds given up, starts the waiting
// one and finishes it, with 600 for both time limits.
void OpenGLRenderer_FinishShaderLoadForTest() {
  if (s_preset_waiting) {
    GlslShaderLoad_ReapAllForTest();
    start_preset_build();
  }
  if (s_preset_load) s_preset = GlslShaderLoad_Finish(s_preset_load, 600, 600);
  s_preset_load = nullptr;
  GlslShaderLoad_Reap();
}

// Keeps only the pointers, so the frame and overlay must stay valid until EndDraw. Called before
// BeginDraw it has no effect, as that clears all three values.
void zovororovu_opengl_set_hd(const SnesHdFrame* hd_frame, const uint32_t* hd_overlay, int overlay_pitch) {
  s_hd_frame = hd_frame;
  s_hd_overlay = hd_overlay;
  s_hd_overlay_pitch = overlay_pitch;
}

void zovororovu_opengl_set_viewport(HostViewportHook hook) { s_viewport_hook = hook; }
// A null hook turns the overlay off.
void zovororovu_opengl_set_native_overlay_cb(int (*hook)(GameNativeOverlay*)) { s_native_overlay = hook; }

// May be called before Init: the interval is kept and applied once a context exists.
void zovororovu_opengl_set_vsync(int interval) {
  s_vsync_override = interval;
  s_vsync_set = true;
  if (s_context) apply_swap_interval();
}

void zovororovu_opengl_set_triple_buffering(int on) {}

void OpenGLRenderer_SetShaderTeardownForTest(double seconds, double wall_seconds) {
  s_teardown_seconds = seconds;
  s_teardown_wall_seconds = wall_seconds;
}

// A null argument restores the real clock for that one.
void OpenGLRenderer_SetClocksForTest(double (*seconds)(), time_t (*wall)()) {
  s_seconds = seconds ? seconds : perf_seconds;
  s_wall = wall ? wall : wall_now;
}

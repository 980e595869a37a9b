// GLSL shader presets: a chain of up to 20 passes that post-process every
// presented frame in the OpenGL renderer. A preset is a key = value file
// naming the pass shaders, their output sizes, input sampling, look-up
// textures and tunable parameters; a single .glsl file is a one-pass preset.
// Everything here needs the renderer's GL context current.
#pragma once

#include <cstdint>

struct GlslShader;

// A texture and its size as the renderer and the preset hand it around.
struct GlTextureWithSize {
  uint32_t gl_texture;
  uint16_t width;
  uint16_t height;
};

// Asked between the steps of a build (each stage's compile, each link,
// each look-up texture, each pass's first draw), none of which the driver
// lets anyone stop: false ends the build there, quietly.
struct GlslBuildControl {
  bool (*go_on)(void* context);
  void* context;
};

// Where a preset will be drawn: the frame's size, the viewport, and the
// renderer's filtering of the last pass's input when the preset sets none.
struct GlslWarmView {
  int frame_width, frame_height;
  int x, y, width, height;
  bool linear_filtering;
};

// Draws the passes once, off screen (the last into the framebuffer of the
// current window), over a blank frame of the view's size at its viewport,
// with no previous frames and then with all of them, so that the driver
// generates the passes' code here and not at the first real frame; then
// releases this context's framebuffers and vertex arrays. False, after
// saying why as GlslShader_Render does, when the passes do not fit there,
// or quietly when `control` stopped it.
bool GlslShader_Warm(GlslShader* shader, const GlslWarmView& view, const GlslBuildControl* control = nullptr);
// Deletes the framebuffers and vertex arrays the current context made for
// the preset (it then makes new ones in the next context that renders).
void GlslShader_ReleaseContextObjects(GlslShader* shader);
// Runs every pass over the frame in `frame_texture`; the last pass draws into
// the framebuffer bound at the call, in the viewport (x, y, width, height).
// When the preset keeps previous frames, the frame's texture stays in its ring
// and *frame_texture is exchanged for an older one the caller may reuse.
// False, drawing nothing and printing why on standard error, when a pass's
// texture would exceed the driver's largest texture or the passes together,
// with the mip chains of inputs sampled through mipmaps and the look-up
// textures, kGlslPassBudgetBytes at this viewport: the caller drops the preset.
constexpr uint64_t kGlslPassBudgetBytes = uint64_t(256) << 20;
bool GlslShader_Render(GlslShader* shader, GlTextureWithSize* frame_texture, int x, int y, int width, int height);
void GlslShader_Destroy(GlslShader* shader);
// Previous frames the preset keeps (0 to 7).
int GlslShader_PreviousFrames(const GlslShader* shader);

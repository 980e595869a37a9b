// Shader presets of our own drawn by the OpenGL renderer on a private X
// server, checked in the window's pixels; presets that must be refused, each
// with its message and the frame then drawn plainly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/glsl_shader.h"
#include "host/glsl_shader_internal.h"
#include "host/glsl_shader_loader.h"
#include "host/glsl_shader_probe.h"
#include "host/host_main.h"
#include "host/ogl_loader.h"
#include "host/opengl.h"
#include "runtime/snes_osd.h"
#include "tests/host/shader_bombs.h"
#include "tests/host/window_fixture.h"
#include "tests/support/gate.h"
#include "tests/support/hostile_pictures.h"
#include "tests/support/test_support.h"

using namespace window_test;
using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

using shader_bombs::pass_source;

const std::string kIdentity = pass_source("", "texture(Texture, uv)");
const std::string kInvert = pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)");

const HostViewport kViewport = {160, 0, 960, 720};  // 256x224 at 4:3 in 1280x720

class ShaderWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure()) return;
    g_config.output_method = kOutputMethodOpenGL;
    g_config.display_aspect = 0;
    OpenGLRenderer_Create(&g_renderer_funcs);
    ASSERT_NE(open_window(kScreenW, kScreenH, SDL_WINDOW_OPENGL), nullptr) << SDL_GetError();
    ASSERT_TRUE(g_renderer_funcs.Init(g_window));
    // Each test's presets are tried anew, whatever ran before in this process.
    GlslVerdicts_ForgetForTest();
  }
  void TearDown() override {
    g_config.shader = nullptr;
    WindowTest::TearDown();
  }
  std::string write(const std::string& name, const std::string& text) {
    EXPECT_TRUE(write_text(dir_.file(name), text));
    return dir_.file(name);
  }
  // Points the `shader` setting at a file and reloads, waiting for the
  // worker's build; what was printed.
  std::string load(const std::string& path) {
    path_ = path;
    g_config.shader = path_.c_str();
    testing::internal::CaptureStderr();
    g_renderer_funcs.Reconfigure();
    OpenGLRenderer_FinishShaderLoadForTest();
    return testing::internal::GetCapturedStderr();
  }
  // The viewport shows colour(x, y) of the source pixel under each output
  // pixel. The X server puts a frame up after the renderer has handed it
  // over, later on a busy machine: the screen is read again until it shows
  // the picture or a minute has passed.
  template <typename F>
  ::testing::AssertionResult shows(F colour) {
    ::testing::AssertionResult last = ::testing::AssertionSuccess();
    poll_until([&] { return bool(last = window_shows(grab(), kScreenW, 0, 0, kScreenW, kScreenH, kViewport, 256, 224,
                                                         colour)); },
               60);
    return last;
  }
  // Draws frames until the preset's build is over and its worker has
  // ended, or `seconds` have passed: whether it ended.
  bool build_ends(double seconds) {
    return poll_until(
        [&] {
          present_card();
          return HostUnstoppableThreads() == 0;
        },
        seconds);
  }
  // Draws frames until the trial the probe's stand-in holds has started
  // (a minute at most): its probes.
  std::vector<pid_t> held_trial_probes();
  std::string path_;
};

uint32_t inverted(int x, int y) { return 0xFF000000u | (~card(x, y) & 0xFFFFFF); }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(ShaderWindow, OnePassGlslInvertsColours) {
  std::string said = load(write("invert.glsl", pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)")));
  EXPECT_EQ(said, "");
  present_card();
  EXPECT_TRUE(shows(inverted));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ShaderWindow, FirstPassAtHalfTheViewportSecondAtTheViewport) {
  // Pass 1 draws one-pixel columns of its own output; seen through pass 2 they
  // are two window pixels wide only when pass 1 ran at half the viewport.
  // Pass 2 shows blue when its OutputSize is the viewport's.
  write("stripes.glsl", pass_source("", "vec4(mod(floor(gl_FragCoord.x), 2.0), 0.0, 0.0, 1.0)"));
  write("show.glsl", pass_source("uniform vec2 OutputSize;",
                                 "vec4(texture(Texture, uv).r, 0.0, OutputSize == vec2(960.0, 720.0) ? 1.0 : 0.0, 1.0)"));
  load(write("two.glslp",
             "shaders = 2\n"
             "shader0 = stripes.glsl\nscale_type0 = viewport\nscale0 = 0.5\n"
             "shader1 = show.glsl\nfilter_linear1 = false\n"));
  present_card();
  std::vector<uint32_t> screen = grab();
  int bad = 0;
  for (int y = 0; y < kScreenH; y += 7)
    for (int x = 160; x < 1120; ++x) {
      uint32_t want = ((x - 160) / 2 % 2 ? 0xFFFF00FFu : 0xFF0000FFu);
      if (screen[size_t(y) * kScreenW + x] != want && ++bad <= 5)
        ADD_FAILURE() << x << "," << y << ": " << std::hex << screen[size_t(y) * kScreenW + x] << " want " << want;
    }
  EXPECT_EQ(bad, 0);
}

TEST_F(ShaderWindow, LookUpTextureFromAnRgbPngWithOddRows) {
  // 3x3 RGB: rows of 9 bytes, not a multiple of four.
  uint8_t rgb[27];
  for (int i = 0; i < 27; ++i) rgb[i] = uint8_t(i * 9 + 3);
  ASSERT_TRUE(stbi_write_png(dir_.file("lut.png").c_str(), 3, 3, 3, rgb, 9));
  write("lut.glsl", pass_source("uniform sampler2D lut;", "texture(lut, vec2(0.5, 5.0 / 6.0))"));
  load(write("lut.glslp", "shaders = 1\nshader0 = lut.glsl\ntextures = lut\nlut = lut.png\n"));
  present_card();
  // Texel (1, 2): bytes 21, 22, 23.
  uint32_t want = 0xFF000000u | uint32_t(21 * 9 + 3) << 16 | uint32_t(22 * 9 + 3) << 8 | uint32_t(23 * 9 + 3);
  EXPECT_TRUE(shows([want](int, int) { return want; }));
}

// A file named by several look-up textures (again, or through a link) is
// read and decoded once and drawn through each of them, whatever each one's
// own settings.
TEST_F(ShaderWindow, AFileNamedBySeveralTexturesIsDrawnThroughEach) {
  const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  ASSERT_TRUE(stbi_write_png(dir_.file("red.png").c_str(), 1, 1, 4, red, 4));
  ASSERT_TRUE(stbi_write_png(dir_.file("blue.png").c_str(), 1, 1, 4, blue, 4));
  ASSERT_EQ(symlink("blue.png", dir_.file("blue-link.png").c_str()), 0);
  write("four.glsl", pass_source("uniform sampler2D a;\nuniform sampler2D b;\nuniform sampler2D c;\nuniform sampler2D d;",
                                 "vec4(texture(c, vec2(0.5)).r, texture(a, vec2(0.5)).b, texture(d, vec2(0.5)).b, "
                                 "texture(b, vec2(0.5)).a)"));
  EXPECT_EQ(load(write("four.glslp", "shaders = 1\nshader0 = four.glsl\ntextures = a;b;c;d\na = red.png\n"
                                     "b = blue.png\nc = red.png\nc_linear = true\nc_mipmap = true\n"
                                     "d = blue-link.png\nd_wrap_mode = repeat\n")),
            "");
  present_card();
  EXPECT_TRUE(shows([](int, int) { return 0xFFFF00FFu; }));
}

TEST_F(ShaderWindow, PragmaParametersAreClampedIntoTheirRange) {
  struct Case {
    const char* preset_extra;
    int red;
  } cases[] = {
      {"", 102},                                    // initial 2 clamped to 1: 0.4 * 255
      {"parameters = GAIN\nGAIN = 0.5\n", 51},      // the preset's value, in range
      {"parameters = GAIN\nGAIN = -3\n", 0},        // below the minimum
      {"parameters = OTHER\nOTHER = 0.5\n", 102},  // declared by no shader: no effect here
  };
  write("gain.glsl", "#pragma parameter GAIN \"Gain\" 2.0 0.0 1.0\n" +
                         pass_source("uniform float GAIN;", "vec4(GAIN * 0.4, 0.0, 0.0, 1.0)"));
  int n = 0;
  for (const Case& c : cases) {
    std::string preset = write("gain" + std::to_string(n++) + ".glslp",
                               std::string("shaders = 1\nshader0 = gain.glsl\n") + c.preset_extra);
    load(preset);
    present_card();
    uint32_t want = 0xFF000000u | uint32_t(c.red) << 16;
    EXPECT_TRUE(shows([want](int, int) { return want; })) << c.preset_extra;
  }
}

TEST_F(ShaderWindow, FrameCountModuloTwoAlternates) {
  write("count.glsl", pass_source("uniform int FrameCount;", "vec4(FrameCount == 0 ? 1.0 : 0.0, FrameCount == 1 ? 1.0 : 0.0, 0.0, 1.0)"));
  load(write("count.glslp", "shaders = 1\nshader0 = count.glsl\nframe_count_mod0 = 2\n"));
  for (int frame = 0; frame < 4; ++frame) {
    present_card();
    uint32_t want = frame % 2 ? 0xFF00FF00u : 0xFFFF0000u;
    EXPECT_TRUE(shows([want](int, int) { return want; })) << "frame " << frame;
  }
}

TEST_F(ShaderWindow, PrevShowsTheFrameBefore) {
  load(write("prev.glsl", pass_source("uniform sampler2D PrevTexture;", "texture(PrevTexture, uv)")));
  for (int seed = 1; seed <= 4; ++seed) {
    present_card(256, 224, seed * 40);
    if (seed == 1) continue;
    int before = (seed - 1) * 40;
    EXPECT_TRUE(shows([before](int x, int y) { return card(x, y, before); })) << "frame " << seed;
  }
}

TEST_F(ShaderWindow, OutputSizesStayWithinOneAndTheLargestTexture) {
  write("id.glsl", kIdentity);
  for (const char* scales : {"scale_type0 = absolute\nscale0 = 0\n", "scale_type0 = source\nscale0 = -3\n",
                             "scale_type_x0 = absolute\nscale_x0 = 1e9\nscale_type_y0 = absolute\nscale_y0 = 2\n"}) {
    load(write("sizes.glslp", std::string("shaders = 2\nshader0 = id.glsl\n") + scales + "shader1 = id.glsl\n"));
    present_card();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << scales;
    // Whatever the first pass kept of the card fills the viewport: no black hole.
    std::vector<uint32_t> screen = grab();
    EXPECT_NE(screen[size_t(360) * kScreenW + 640], 0xFF000000u) << scales;
    g_config.shader = nullptr;
    g_renderer_funcs.Reconfigure();
  }
}

// A pass larger than the driver's largest texture, or passes that together
// need more than the budget, refuse the preset where it is built for the
// window's size, or at the first frame of a new size (no gigabyte texture
// rebuilt every frame, no black window): the picture is drawn plainly.
TEST_F(ShaderWindow, HugeScalesRefuseThePresetAndThePictureStaysPlain) {
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  ASSERT_GT(max_size, 0);
  write("invert.glsl", pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)"));
  const std::string side = std::to_string(max_size);
  // The largest side, and a square that fits the budget exactly at RGBA8.
  const std::string fits = std::to_string(8192);
  struct Case {
    const char* name;
    std::string scales;
    const char* message;  // null: drawn through the preset
  } cases[] = {
      {"huge.glslp", "scale0 = 100000\n", "more than the largest texture"},
      {"wide.glslp", "scale_type_x0 = absolute\nscale_x0 = " + std::to_string(max_size + 1) +
                         "\nscale_type_y0 = absolute\nscale_y0 = 1\n",
       "more than the largest texture"},
      {"square.glslp", "scale_type0 = absolute\nscale0 = " + side + "\n", "more than 256 MiB of textures"},
      {"float.glslp", "scale_type0 = absolute\nscale0 = " + fits + "\nfloat_framebuffer0 = true\n",
       "more than 256 MiB of textures"},
      {"budget.glslp", "scale_type0 = absolute\nscale0 = " + fits + "\n", nullptr},
      // The look-up textures count in the same total: one pixel more is over.
      {"budget_lut.glslp", "scale_type0 = absolute\nscale0 = " + fits + "\ntextures = lut\nlut = pixel.png\n",
       "its passes and look-up textures would need more than 256 MiB of textures"},
      // An input sampled through mipmaps has its chain built every frame:
      // 244 MiB for the pass, 81 MiB more for its smaller levels.
      {"mipmap.glslp", "scale_type0 = absolute\nscale0 = 8000\nmipmap_input1 = true\n",
       "its passes and their mipmaps would need more than 256 MiB of textures"},
      {"mipmap_small.glslp", "mipmap_input1 = true\n", nullptr},
  };
  const uint8_t pixel[4] = {1, 2, 3, 4};
  ASSERT_TRUE(stbi_write_png(dir_.file("pixel.png").c_str(), 1, 1, 4, pixel, 4));
  for (const Case& c : cases) {
    // Refused where it is built for this window, or at its first frame.
    const std::string said_loading =
        load(write(c.name, "shaders = 2\nshader0 = invert.glsl\n" + c.scales + "shader1 = invert.glsl\n"));
    for (int frame = 0; frame < 2; ++frame) {
      testing::internal::CaptureStderr();
      present_card();
      std::string said = testing::internal::GetCapturedStderr();
      if (frame == 0) said = said_loading + said;
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.name;
      if (c.message && frame == 0) {
        EXPECT_THAT(said, HasSubstr("Shader preset '" + dir_.file(c.name) + "' refused: ")) << c.name;
        EXPECT_THAT(said, HasSubstr(c.message)) << c.name;
      }
      if (frame == 1) {
        EXPECT_EQ(said, "") << c.name << ": said again";
      }
      // Inverted twice through the preset, or plain without it: the card either way.
      EXPECT_TRUE(shows([](int x, int y) { return card(x, y); })) << c.name << " frame " << frame;
    }
    g_config.shader = nullptr;
    g_renderer_funcs.Reconfigure();
  }
}

// Presets of a few kilobytes that declare minutes of work and gigabytes:
// includes that multiply (3^15 inclusions of one file), 20 passes of 40,000
// inclusions of an empty file each, ten look-up textures, each a PNG of 32 KiB
// and 8192 x 8192 pixels, one such texture mipmapped and one alone, a JPEG
// of 10,000 empty scans, a pass past the source bound; and presets whose
// passes each stay within the source bound but hold more code than the
// driver is handed for a pass (one 520,000-byte file in every pass, a file
// that includes another 500 times), or all together more code, or more
// source, than it is handed for a preset. Each is refused from what it
// declares, at once, and the frame is drawn plainly.
TEST_F(ShaderWindow, PresetsDeclaringHugeWorkAreRefusedAtOnce) {
  ASSERT_TRUE(shader_bombs::write(dir_.path()));
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"includes.glslp", "Shader file '" + dir_.file("inc0.glsl") + "' expands to more than 512 KiB with its includes\n"},
      {"empty_includes.glslp", "Shader preset '" + dir_.file("empty_includes.glslp") +
                                   "' refused: its shader files follow more than 8192 #include lines (at '" +
                                   dir_.file("empty_includes.glsl") + "')\n"},
      {"luts.glslp", "Shader preset '" + dir_.file("luts.glslp") +
                         "' refused: its look-up textures would need more than 256 MiB; drawing without it\n"},
      {"lut_mipmap.glslp", "Shader preset '" + dir_.file("lut_mipmap.glslp") +
                               "' refused: its look-up textures would need more than 256 MiB; drawing without it\n"},
      // Its 256 MiB of RGBA fit the budget; decoding it holds 320 MiB.
      {"lut.glslp", "Shader preset '" + dir_.file("lut.glslp") +
                        "' refused: its look-up textures would need more than 256 MiB; drawing without it\n"},
      // 10,000 empty scans of a 4096 x 4096 JPEG: AC scans before any DC
      // scan, refused at the first.
      {"lut_scans.glslp", "Unable to read PNG '" + dir_.file("scans.jpg") + "'\nLook-up texture '" +
                              dir_.file("scans.jpg") + "' is a damaged JPEG (its scans are out of order)\n"},
      // One pass past the source bound, most of it a comment: refused by
      // its size before the driver sees it.
      {"long.glslp", "Shader file '" + dir_.file("long.glsl") + "' expands to more than 512 KiB with its includes\n"},
      {"long_passes.glslp", "Shader preset '" + dir_.file("long_passes.glslp") + "' refused: pass 0's shader '" +
                                dir_.file("long_pass.glsl") +
                                "' holds more than 64 KiB of code besides comments and blanks; drawing without it\n"},
      {"includers.glslp", "Shader preset '" + dir_.file("includers.glslp") + "' refused: pass 0's shader '" +
                              dir_.file("includer.glsl") +
                              "' holds more than 64 KiB of code besides comments and blanks; drawing without it\n"},
      // Six passes of 60 KiB of straight-line code, blanks and all.
      {"code.glslp", "Shader preset '" + dir_.file("code.glslp") +
                         "' refused: its passes hold more than 256 KiB of code together besides comments and blanks; "
                         "drawing without it\n"},
      // Five passes of a shader under 500 KiB of comments.
      {"comments.glslp", "Shader preset '" + dir_.file("comments.glslp") +
                             "' refused: its passes' shader files expand to more than 2048 KiB together with their "
                             "includes; drawing without it\n"},
  };
  ASSERT_TRUE(write_text(dir_.file("scans.jpg"), shader_bombs::jpeg_scan_bomb(10000)));
  write("lut_scans.glslp", "shaders = 1\nshader0 = plain.glsl\ntextures = lut\nlut = scans.jpg\n");
  write("long.glsl", "/*" + std::string(600 * 1024, '*') + "*/\n" + kIdentity);
  write("long.glslp", "shaders = 1\nshader0 = long.glsl\n");
  write("code.glsl", shader_bombs::straight_line(60 << 10));
  write("comments.glsl", "/*" + std::string(500 << 10, '*') + "*/\n" + kIdentity);
  write("code.glslp", shader_bombs::passes_of(6, "code.glsl"));
  write("comments.glslp", shader_bombs::passes_of(5, "comments.glsl"));
  for (const Case& c : cases) {
    const double before = cpu_seconds();
    std::string said = load(dir_.file(c.name));
    const double cpu = cpu_seconds() - before;
    EXPECT_THAT(said, HasSubstr(c.message)) << c.name;
    EXPECT_LT(cpu, 1.0) << c.name << ": " << cpu << " s of CPU to refuse it";
    present_card();
    EXPECT_TRUE(shows([](int x, int y) { return card(x, y); })) << c.name << " was not drawn plainly";
    g_config.shader = nullptr;
    g_renderer_funcs.Reconfigure();
  }
}

// Look-up textures shaped as a hostile download would be (a JPEG whose
// scans would decode whole blocks from data it does not have, files of a
// few hundred bytes declaring tens of millions of pixels): each preset is
// refused at once with the file named and its cause, the frame drawn
// plainly; ordinary JPEGs of both kinds load without a word.
TEST_F(ShaderWindow, HostileLookUpTexturesAreRefusedNamingTheFileAndItsCause) {
  write("id.glsl", kIdentity);
  int presets = 0;
  hostile_pictures::expect_each_refusal_named(dir_, "look-up texture", [&](const std::string& picture) {
    const std::string said = load(write("lut" + std::to_string(++presets) + ".glslp",
                                        "shaders = 1\nshader0 = id.glsl\ntextures = lut\nlut = " + picture + "\n"));
    present_card();
    EXPECT_TRUE(shows([](int x, int y) { return card(x, y); })) << picture;
    g_config.shader = nullptr;
    g_renderer_funcs.Reconfigure();
    return said;
  });
}

TEST_F(ShaderWindow, TheSamePathIsNotLoadedAgainAndAnEmptyOneDrops) {
  write("id.glsl", kIdentity);
  std::string preset = write("noisy.glslp", "shaders = 1\nshader0 = id.glsl\nnot_a_key = 1\n");
  EXPECT_THAT(load(preset), HasSubstr("Unknown key 'not_a_key'"));
  EXPECT_EQ(load(preset), "") << "reloaded the same preset";
  load(write("invert.glsl", pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)")));
  present_card();
  EXPECT_TRUE(shows(inverted));
  load("");
  present_card();
  EXPECT_TRUE(shows([](int x, int y) { return card(x, y); }));
}

TEST_F(ShaderWindow, RefusedPresetsSayWhyAndTheFrameIsDrawnPlainly) {
  write("id.glsl", kIdentity);
  write("invert.glsl", pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)"));
  write("broken.glsl", pass_source("", "vec4(oops)"));
  write("self.glsl", "#include \"self.glsl\"\n" + kIdentity);
  for (int i = 0; i < 20; ++i)
    write("chain" + std::to_string(i) + ".glsl",
          i < 19 ? "#include \"chain" + std::to_string(i + 1) + ".glsl\"\n" : kIdentity);
  write("corrupt.png", "\x89PNG\r\n\x1a\n this is not a picture");
  // One parameter more than a preset may have, declared by its shader or
  // listed by the preset (each name is looked for among all the others).
  std::string pragmas, names;
  for (int i = 0; i <= 1024; ++i) {
    pragmas += "#pragma parameter p" + std::to_string(i) + " \"p\" 0 0 1\n";
    names += (i ? ";p" : "p") + std::to_string(i);
  }
  write("params.glsl", pragmas + kIdentity);
  // A header that claims one pixel more than GL's largest texture and nothing
  // after it: refused before any decoding.
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  ASSERT_GT(max_size, 0);
  uint32_t wide = uint32_t(max_size) + 1;
  std::string huge = "\x89PNG\r\n\x1a\n";
  huge += std::string("\x00\x00\x00\x0dIHDR", 8);
  for (int shift = 24; shift >= 0; shift -= 8) huge += char(wide >> shift);
  huge += std::string("\x00\x00\x00\x01\x08\x06\x00\x00\x00", 9);
  huge += std::string("\x00\x00\x00\x00", 4);
  write("huge.png", huge);
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"zero.glslp", "shaders = 0\nshader0 = invert.glsl\n", "Unable to read file"},
      {"many.glslp", "shaders = 21\nshader0 = invert.glsl\n", "Unable to read file"},
      {"first.glslp", "shader0 = invert.glsl\nshaders = 1\n", "Expecting 'shaders'"},
      {"scale1.glslp", "shaders = 1\nshader0 = id.glsl\nscale1 = 2\n", "Unknown key 'scale1'"},
      {"missing.glslp", "shaders = 2\nshader1 = invert.glsl\n", "shader0 attribute missing"},
      {"unreadable.glslp", "shaders = 1\nshader0 = nowhere.glsl\n", "Unable to read file"},
      {"compile.glslp", "shaders = 1\nshader0 = broken.glsl\n", "Error compiling fragment shader in file"},
      {"self.glslp", "shaders = 1\nshader0 = self.glsl\n", "includes itself"},
      {"deep.glslp", "shaders = 1\nshader0 = chain0.glsl\n", "nested more than"},
      {"params.glslp", "shaders = 1\nshader0 = params.glsl\n", "params.glsl' declares more than 1024 parameters"},
      {"param_list.glslp", "shaders = 1\nshader0 = id.glsl\nparameters = " + names + "\n",
       "param_list.glslp:3: more than 1024 parameters"},
      {"lut_missing.glslp", "shaders = 1\nshader0 = invert.glsl\ntextures = lut\nlut = none.png\n",
       "Unable to read PNG"},
      {"lut_corrupt.glslp", "shaders = 1\nshader0 = invert.glsl\ntextures = lut\nlut = corrupt.png\n",
       "Unable to read PNG"},
      {"lut_huge.glslp", "shaders = 1\nshader0 = invert.glsl\ntextures = lut\nlut = huge.png\n",
       "more than the largest texture"},
  };
  for (const Case& c : cases) {
    std::string said = load(write(c.name, c.text));
    EXPECT_THAT(said, HasSubstr(c.message)) << c.name;
    present_card();
    EXPECT_TRUE(shows([](int x, int y) { return card(x, y); })) << c.name << " was not drawn plainly";
  }
}

// The driver is handed a pass's code without its comments, and only its
// code counts: a pass of 300 KiB of comments around a few lines is drawn,
// and a compile error in a pass under 2,000 lines of comments is reported
// at the line it is reported at under as many empty lines.
TEST_F(ShaderWindow, CommentsAreNotHandedToTheDriver) {
  // The text put after a shader's #version line.
  auto after_version = [](std::string shader, const std::string& text) { return shader.insert(shader.find('\n') + 1, text); };
  std::string notes;
  while (notes.size() < (300 << 10)) notes += "// notes on the scanlines, as a long shader's are\n";
  const std::string invert = pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)");
  EXPECT_EQ(load(write("notes.glsl", after_version(invert, "/* " + std::string(100 << 10, '=') + " */\n" + notes))), "");
  present_card();
  EXPECT_TRUE(shows(inverted));
  std::string block = "/*", blank = "\n";
  for (int i = 0; i < 2000; ++i) {
    block += i % 2 ? "\\\n" : " a line of notes\n";
    blank += "\n";
  }
  block += "*/\n";
  const std::string broken = pass_source("", "vec4(oops)");
  std::string commented = load(write("commented.glsl", after_version(broken, block)));
  const std::string plain = load(write("blank.glsl", after_version(broken, blank)));
  ASSERT_THAT(commented, HasSubstr("Error compiling fragment shader in file"));
  commented.replace(commented.find("commented.glsl"), 14, "blank.glsl");
  EXPECT_EQ(commented, plain);
}

// A build held on its worker (as a compile of minutes would hold it): the
// frames go on without the preset, and the preset is taken at the first
// frame after its build. The build is judged by the worker's own processor
// time: past the limit it is dropped with a sentence naming it, as it is
// past a wall time far above the limit (a machine too busy to give it a
// processor), and a late end of its build changes nothing.
Gate g_hold;
double g_now = 0, g_cpu = 0;

TEST_F(ShaderWindow, ABuildThatTakesLongLeavesTheFramesGoing) {
  OpenGLRenderer_SetClocksForTest([] { return g_now; }, nullptr);
  GlslShaderLoad_SetCpuClockForTest([](clockid_t) { return g_cpu; });
  GlslShaderLoad_SetStartHookForTest([] { g_hold.wait(); });
  write("invert.glsl", pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)"));
  struct Case {
    const char* name;
    double cpu_seconds, wall_seconds;
    const char* why;  // null: taken
  } cases[] = {
      {"quick.glslp", kGlslCompileSeconds - 1, kGlslCompileWallSeconds - 1, nullptr},
      {"slow.glslp", kGlslCompileSeconds + 1, 10, "compiling it took more than 5 seconds"},
      {"busy.glslp", 1, kGlslCompileWallSeconds + 1, "the machine was too busy to compile it within 60 seconds"},
  };
  for (const Case& c : cases) {
    g_hold.close();
    g_now = 100;
    g_cpu = 0;
    g_config.shader = nullptr;
    g_renderer_funcs.Reconfigure();
    path_ = write(c.name, "shaders = 1\nshader0 = invert.glsl\n");
    g_config.shader = path_.c_str();
    testing::internal::CaptureStderr();
    g_renderer_funcs.Reconfigure();
    g_hold.wait_reached();
    for (int frame = 0; frame < 30; ++frame) {
      present_card();
      if (frame % 10 == 0) {
        EXPECT_TRUE(shows([](int x, int y) { return card(x, y); })) << c.name << " " << frame;
      }
    }
    g_now += c.wall_seconds;
    g_cpu = c.cpu_seconds;
    if (c.why) present_card();  // past a limit: dropped here
    g_hold.release();
    OpenGLRenderer_FinishShaderLoadForTest();
    GlslShaderLoad_ReapAllForTest();
    present_card();
    const std::string said = testing::internal::GetCapturedStderr();
    if (!c.why) {
      EXPECT_EQ(said, "") << c.name;
      EXPECT_TRUE(shows(inverted)) << c.name << " was not taken after its build";
    } else {
      EXPECT_EQ(said, "Shader preset '" + path_ + "' dropped: " + c.why + "; drawing without it\n");
      EXPECT_TRUE(shows([](int x, int y) { return card(x, y); })) << c.name << " was taken after it was dropped";
    }
  }
  GlslShaderLoad_SetStartHookForTest(nullptr);
  GlslShaderLoad_SetCpuClockForTest(nullptr);
  OpenGLRenderer_SetClocksForTest(nullptr, nullptr);
}

// The renderer ended while a build is held (as a compile of hours would
// hold it): the end gives the build up after a few seconds (the held
// worker takes no processor time) without waiting for it to end. A
// renderer made again at once draws without the preset while the old
// worker lives (one worker at a time), and builds and draws it once the
// old one has ended. A build whose compile is quick is still finished at
// the end and says what it refuses.
Gate g_first_build;
bool g_hold_first_build;

TEST_F(ShaderWindow, TheRenderersEndDoesNotWaitForAHeldBuild) {
  GlslShaderLoad_SetStartHookForTest([] {
    if (std::exchange(g_hold_first_build, false)) g_first_build.wait();
  });
  write("invert.glsl", pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)"));
  write("broken.glsl", pass_source("", "vec4(oops)"));
  g_hold_first_build = true;
  g_first_build.close();
  path_ = write("held.glslp", "shaders = 1\nshader0 = invert.glsl\n");
  g_config.shader = path_.c_str();
  g_renderer_funcs.Reconfigure();
  g_first_build.wait_reached();
  // A teardown still waiting after a minute fails the test and lets the build go.
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false, let_go = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!ended_cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; })) {
      let_go = true;
      g_first_build.release();
    }
  });
  testing::internal::CaptureStderr();
  g_renderer_funcs.Destroy();
  {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
  }
  ended_cv.notify_all();
  watchdog.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(let_go) << "the renderer's end waited for the held build";
  EXPECT_EQ(HostUnstoppableThreads(), 1);

  ASSERT_TRUE(g_renderer_funcs.Init(g_window));
  for (int frame = 0; frame < 3; ++frame) present_card();
  EXPECT_TRUE(shows([](int x, int y) { return card(x, y); }));
  EXPECT_EQ(HostUnstoppableThreads(), 1) << "a second worker started beside the one given up";
  g_first_build.release();
  EXPECT_TRUE(poll_until(
      [&] {
        present_card();
        return bool(window_shows(grab(), kScreenW, 0, 0, kScreenW, kScreenH, kViewport, 256, 224, inverted));
      },
      60))
      << "the renderer made again did not build the preset once the old worker ended";
  EXPECT_EQ(HostUnstoppableThreads(), 0);
  path_ = write("compile.glslp", "shaders = 1\nshader0 = broken.glsl\n");
  g_config.shader = path_.c_str();
  testing::internal::CaptureStderr();
  g_renderer_funcs.Reconfigure();
  // Its trial's start (a process with a context of its own) is given the
  // wall time a busy machine may take for it.
  OpenGLRenderer_SetShaderTeardownForTest(kGlslTeardownSeconds, 60);
  g_renderer_funcs.Destroy();
  OpenGLRenderer_SetShaderTeardownForTest(kGlslTeardownSeconds, kGlslTeardownWallSeconds);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Error compiling fragment shader in file"));
  GlslShaderLoad_ReapAllForTest();
  EXPECT_EQ(HostUnstoppableThreads(), 0);
  GlslShaderLoad_SetStartHookForTest(nullptr);
}

// Builds that need 0.3 s of the processor, on a processor a busy program
// keeps busy beside the worker: judged by the worker's own time, each is
// taken however long it waits for the processor (3 of 3). A build that
// needs more than the limit is still dropped: its time is read twenty times
// over, so that 0.3 s of it counts as 6.
std::atomic<double> g_build_seconds{0};
std::atomic<int> g_build_processor{-1};

double thread_cpu_seconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// On the worker before its build: onto the busy processor, then the
// build's own work.
void busy_build() {
  if (const int cpu = g_build_processor.load(); cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  volatile uint64_t sum = 0;
  while (thread_cpu_seconds() < g_build_seconds.load())
    for (int i = 0; i < 10000; ++i) sum = sum + uint64_t(i);
}

TEST_F(ShaderWindow, ABuildOnABusyProcessorIsJudgedByItsOwnTime) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &mine)) ++cpu;
  ASSERT_LT(cpu, CPU_SETSIZE);
  write("invert.glsl", pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)"));
  // Its trial in the probe (a process of its own, not the worker) passed
  // before the busy program starts: the builds below are the worker's alone.
  EXPECT_EQ(load(write("tried.glslp", "shaders = 1\nshader0 = invert.glsl\n")), "");
  // The busy program ends by itself should this test not end it.
  ChildOptions options;
  BackgroundChild busy({"timeout", "300", "taskset", "-c", std::to_string(cpu), "sh", "-c", "while :; do :; done"},
                       options, dir_.path());
  ASSERT_TRUE(busy.started());
  GlslShaderLoad_SetStartHookForTest(busy_build);
  struct Case {
    const char* name;
    double seconds;
    bool counted_twenty_times;
  } cases[] = {{"first.glslp", 0.3, false}, {"second.glslp", 0.3, false}, {"third.glslp", 0.3, false},
               {"long.glslp", 0.3, true}};
  for (const Case& c : cases) {
    g_config.shader = nullptr;
    g_renderer_funcs.Reconfigure();
    g_build_seconds = c.seconds;
    g_build_processor = cpu;
    if (c.counted_twenty_times) GlslShaderLoad_SetCpuClockForTest([](clockid_t w) { return 20 * thread_cpu_seconds(w); });
    path_ = write(c.name, "shaders = 1\nshader0 = invert.glsl\n");
    g_config.shader = path_.c_str();
    testing::internal::CaptureStderr();
    g_renderer_funcs.Reconfigure();
    // Frames go on until the build is over and its worker has ended.
    EXPECT_TRUE(build_ends(120)) << c.name << ": the worker did not end";
    present_card();
    const std::string said = testing::internal::GetCapturedStderr();
    GlslShaderLoad_SetCpuClockForTest(nullptr);
    if (!c.counted_twenty_times) {
      EXPECT_EQ(said, "") << c.name;
      EXPECT_TRUE(shows(inverted)) << c.name << " was not taken";
    } else {
      EXPECT_EQ(said, "Shader preset '" + path_ + "' dropped: compiling it took more than 5 seconds; drawing without it\n");
      EXPECT_TRUE(shows([](int x, int y) { return card(x, y); })) << c.name << " was taken";
    }
  }
  GlslShaderLoad_SetStartHookForTest(nullptr);
}

// The probe this build made, found as the renderer finds it.
std::string real_probe() { return GlslProbe_Path(); }

// Sets ARDENFALL_SHADER_PROBE for a test and puts it back after.
struct ProbeAt {
  std::string old;
  bool had;
  explicit ProbeAt(const std::string& path) : had(getenv("ARDENFALL_SHADER_PROBE") != nullptr) {
    if (had) old = getenv("ARDENFALL_SHADER_PROBE");
    setenv("ARDENFALL_SHADER_PROBE", path.c_str(), 1);
  }
  ~ProbeAt() {
    if (had)
      setenv("ARDENFALL_SHADER_PROBE", old.c_str(), 1);
    else
      unsetenv("ARDENFALL_SHADER_PROBE");
  }
};

// A stand-in for the probe in `dir`: it notes each preset it is handed in
// tried.txt, then holds one whose name holds "held" (for ten minutes, with
// no processor time), crashes on one named "crash", ends saying nothing on
// one named "silent", says it passed something else on one named "liar",
// takes 400 MiB on one named "hog", has the real probe try one named
// "swap" and then puts swapped.png in place of lut.png, and hands every
// other one to the real probe.
std::string write_probe_stand_in(const TempDir& dir) {
  const std::string path = dir.file("probe-stand-in");
  EXPECT_TRUE(write_text(path, "#!/bin/sh\n"
                               "echo \"${10}\" >>'" + dir.file("tried.txt") + "'\n"
                               "case \"${10}\" in\n"
                               "  *held*) exec sleep 600 ;;\n"
                               "  *crash*) kill -SEGV $$ ;;\n"
                               "  *silent*) exit 0 ;;\n"
                               "  *liar*) echo 'passed 0000'; exit 0 ;;\n"
                               "  *hog*) exec " + std::string(kSystemPython) +
                               " -c 'import time; b = b\"x\" * (400 << 20); time.sleep(600)' ;;\n"
                               "  *swap*) shift; '" + real_probe() + "' $$ \"$@\"; s=$?\n"
                               "    mv '" + dir.file("swapped.png") + "' '" + dir.file("lut.png") + "'; exit $s ;;\n"
                               "esac\n"
                               "exec '" + real_probe() + "' \"$@\"\n"));
  EXPECT_EQ(chmod(path.c_str(), 0755), 0);
  return path;
}

// The children of this process whose command is `command`.
std::vector<pid_t> children_named(const std::string& command) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == getpid() &&
        stat.substr(open + 1, close - open - 1) == command)
      found.push_back(pid);
  }
  closedir(proc);
  return found;
}

bool process_exists(pid_t pid) { return kill(pid, 0) == 0; }

std::vector<pid_t> ShaderWindow::held_trial_probes() {
  std::vector<pid_t> probes;
  poll_until(
      [&] {
        present_card();
        probes = children_named("sleep");
        return !probes.empty();
      },
      60);
  return probes;
}

// Every preset is tried in the probe before the game builds it. One whose
// trial is held (as a trial of minutes would hold it): a switch to another
// preset kills the probe at once and reaps it, the other preset is tried
// and taken, and nothing is said of the first; the renderer's end kills
// and reaps it before it returns. The frames go on meanwhile.
TEST_F(ShaderWindow, ASwitchOrTheRenderersEndKillsAProbeAtOnce) {
  ProbeAt probe(write_probe_stand_in(dir_));
  write("invert.glsl", pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)"));
  const std::string held = write("held.glslp", "shaders = 1\nshader0 = invert.glsl\n");
  const std::string other = write("other.glslp", "shaders = 1\nshader0 = invert.glsl\nfilter_linear0 = false\n");
  for (const bool by_switch : {true, false}) {
    const char* how = by_switch ? "a switch" : "the renderer's end";
    g_config.shader = held.c_str();
    testing::internal::CaptureStderr();
    g_renderer_funcs.Reconfigure();
    const std::vector<pid_t> probes = held_trial_probes();
    ASSERT_EQ(probes.size(), 1u) << how << ": the held preset's probe did not start";
    if (by_switch) {
      path_ = other;
      g_config.shader = path_.c_str();
      g_renderer_funcs.Reconfigure();
      EXPECT_TRUE(poll_until(
          [&] {
            present_card();
            return !process_exists(probes[0]);
          },
          30))
          << "the probe outlived the switch";
      OpenGLRenderer_FinishShaderLoadForTest();
      present_card();
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_TRUE(shows(inverted)) << "the preset switched to was not taken";
    } else {
      // The held trial takes no processor time: the end gives it up at its
      // wall time, a fraction of a second here.
      OpenGLRenderer_SetShaderTeardownForTest(kGlslTeardownSeconds, 0.2);
      g_renderer_funcs.Destroy();
      g_renderer_funcs = RendererFuncs{};
      OpenGLRenderer_SetShaderTeardownForTest(kGlslTeardownSeconds, kGlslTeardownWallSeconds);
      EXPECT_FALSE(process_exists(probes[0])) << "the probe outlived the renderer";
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
  }
  GlslShaderLoad_ReapAllForTest();
  EXPECT_THAT(read_text(dir_.file("tried.txt")), testing::StartsWith(held + "\n" + other + "\n" + held + "\n"));
  EXPECT_TRUE(children_named("sleep").empty());
}

// A preset the probe cannot try is refused with a sentence naming it, and
// the frame is drawn plainly: no probe where the game looks for it, a
// probe that crashes, one that ends without its verdict, one whose verdict
// is for other files, and one killed for the memory it took.
TEST_F(ShaderWindow, APresetThatCouldNotBeTriedIsRefused) {
  const std::string stand_in = write_probe_stand_in(dir_);
  write("invert.glsl", pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)"));
  struct Case {
    const char* preset;
    std::string probe;
    std::string said;
  } cases[] = {
      {"missing.glslp", dir_.file("no-such-probe"),
       "the shader probe that tries presets first, '" + dir_.file("no-such-probe") +
           "', cannot be run (No such file or directory); drawing without it\n"},
      {"crash.glslp", stand_in, "trying it crashed the driver (Segmentation fault) ("},
      {"silent.glslp", stand_in, "its probe failed (exit status 0); drawing without it\n"},
      {"liar.glslp", stand_in, "its files changed while it was tried; drawing without it\n"},
      {"hog.glslp", stand_in, "trying it needed more than 256 MiB ("},
  };
  for (const Case& c : cases) {
    ProbeAt probe(c.probe);
    const std::string said = load(write(c.preset, "shaders = 1\nshader0 = invert.glsl\n"));
    EXPECT_THAT(said, testing::StartsWith("Shader preset '" + path_ + "' refused: " + c.said)) << c.preset;
    EXPECT_THAT(said, testing::EndsWith("; drawing without it\n")) << c.preset;
    present_card();
    EXPECT_TRUE(shows([](int x, int y) { return card(x, y); })) << c.preset << " was taken";
  }
}

// What the probe passed is not tried again in this process: a preset met
// again (under any name) is built at once; one whose shader changed is
// tried anew.
TEST_F(ShaderWindow, APresetThatPassedIsNotTriedAgain) {
  ProbeAt probe(write_probe_stand_in(dir_));
  const std::string invert = pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)");
  write("invert.glsl", invert);
  const std::string first = write("first.glslp", "shaders = 1\nshader0 = invert.glsl\n");
  const std::string again = write("again.glslp", "shaders = 1\nshader0 = invert.glsl\n");
  EXPECT_EQ(load(first), "");
  EXPECT_EQ(load(""), "");
  EXPECT_EQ(load(again), "");
  present_card();
  EXPECT_TRUE(shows(inverted)) << "the preset met again was not taken";
  EXPECT_EQ(read_text(dir_.file("tried.txt")), first + "\n");
  // The same preset with its shader changed.
  write("invert.glsl", invert + "float unused_here;\n");
  EXPECT_EQ(load(""), "");
  EXPECT_EQ(load(first), "");
  EXPECT_EQ(read_text(dir_.file("tried.txt")), first + "\n" + first + "\n");
  present_card();
  EXPECT_TRUE(shows(inverted));
}

// A look-up texture's file is read once, at most the size it says and
// never past the file bound, before anything else is done with the preset:
// ten lines naming /proc/self/pagemap (a file that says it is empty and
// reads out 256 GiB), one naming a file past the bound, and ten naming
// files that pass the budget together are each refused at once and unread,
// for what they are, at a small cost to the game's processor, and the next
// preset is built at once.
TEST_F(ShaderWindow, LookUpTextureFilesPastTheirBoundsAreRefusedUnread) {
  struct stat pagemap{};
  ASSERT_EQ(stat("/proc/self/pagemap", &pagemap), 0);
  ASSERT_TRUE(S_ISREG(pagemap.st_mode) && pagemap.st_size == 0) << "/proc/self/pagemap no longer says it is empty";
  write("invert.glsl", kInvert);
  // Sparse files past a PNG's signature: nothing more of them on the disk.
  // A file named by several textures is counted once: the ten parts are ten
  // files.
  std::vector<std::pair<std::string, off_t>> sparse = {{"large.png", 100}};
  for (int i = 0; i < 10; ++i) sparse.push_back({"part" + std::to_string(i) + ".png", 30});
  for (const auto& [name, mib] : sparse) {
    ASSERT_TRUE(write_text(dir_.file(name), "\x89PNG\r\n\x1a\n"));
    ASSERT_EQ(truncate(dir_.file(name).c_str(), mib << 20), 0) << name;
  }
  // Ten textures, the i-th naming `file` with "%d" made i.
  auto ten_of = [](const std::string& file) {
    std::string names, lines;
    for (int i = 0; i < 10; ++i) {
      std::string named = file;
      if (const size_t at = named.find("%d"); at != std::string::npos) named.replace(at, 2, std::to_string(i));
      names += (i ? ";t" : "t") + std::to_string(i);
      lines += "t" + std::to_string(i) + " = " + named + "\n";
    }
    return "shaders = 1\nshader0 = invert.glsl\ntextures = " + names + "\n" + lines;
  };
  struct Case {
    const char* name;
    std::string text, said;  // said empty: drawn through the preset
  } cases[] = {
      {"pagemap.glslp", ten_of("/proc/self/pagemap"),
       "Unable to read PNG '/proc/self/pagemap'\nLook-up texture '/proc/self/pagemap' is empty\n"},
      {"large.glslp", "shaders = 1\nshader0 = invert.glsl\ntextures = t\nt = large.png\n",
       "Shader preset '" + dir_.file("large.glslp") + "' refused: look-up texture '" + dir_.file("large.png") +
           "' is 104857600 bytes, larger than 64 MiB; drawing without it\n"},
      {"together.glslp", ten_of("part%d.png"),
       "Shader preset '" + dir_.file("together.glslp") +
           "' refused: its look-up textures' files hold 314572800 bytes together, more than 256 MiB; drawing "
           "without it\n"},
      {"next.glslp", "shaders = 1\nshader0 = invert.glsl\n", ""},
  };
  for (const Case& c : cases) {
    path_ = write(c.name, c.text);
    g_config.shader = path_.c_str();
    testing::internal::CaptureStderr();
    const double before = cpu_seconds();
    g_renderer_funcs.Reconfigure();
    const bool ended = build_ends(30);
    const double cpu = cpu_seconds() - before;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.name;
    ASSERT_TRUE(ended) << c.name << ": its build went on";
    present_card();
    if (c.said.empty()) {
      EXPECT_TRUE(shows(inverted)) << c.name << " was not taken";
    } else {
      EXPECT_LT(cpu, 0.5) << c.name << ": " << cpu << " s of the processor to refuse it";
      EXPECT_TRUE(shows([](int x, int y) { return card(x, y); })) << c.name << " was not drawn plainly";
    }
  }
}

// The look-up texture drawn is the one the trial read: a file put in its
// place once the trial has passed is not decoded.
TEST_F(ShaderWindow, ALookUpTextureIsDecodedFromWhatItsTrialRead) {
  ProbeAt probe(write_probe_stand_in(dir_));
  const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  ASSERT_TRUE(stbi_write_png(dir_.file("lut.png").c_str(), 1, 1, 4, red, 4));
  ASSERT_TRUE(stbi_write_png(dir_.file("swapped.png").c_str(), 1, 1, 4, blue, 4));
  write("lut.glsl", pass_source("uniform sampler2D lut;", "texture(lut, vec2(0.5))"));
  EXPECT_EQ(load(write("swap.glslp", "shaders = 1\nshader0 = lut.glsl\ntextures = lut\nlut = lut.png\n")), "");
  ASSERT_FALSE(file_exists(dir_.file("swapped.png"))) << "the stand-in did not swap the file after the trial";
  present_card();
  EXPECT_TRUE(shows([](int, int) { return 0xFFFF0000u; })) << "the file put in place after the trial was drawn";
}

// A preset that cannot be drawn is said on the screen once, on lines that
// fit the narrowest picture the display is drawn over (its text at half
// size, 4 pixels in): the game's own refusal, the probe's words on a
// compile error, and a trial that crashed, cut where the lines end.
TEST_F(ShaderWindow, ARefusalIsShownOnTheScreenOnce) {
  ProbeAt probe(write_probe_stand_in(dir_));
  snes_osd_reset_for_test();
  snes_osd_set_clock([] { return uint32_t(1000); }, nullptr, nullptr);
  write("self.glsl", "#include \"self.glsl\"\n" + kIdentity);
  write("broken.glsl", pass_source("", "vec4(oops)"));
  write("invert.glsl", kInvert);
  struct Case {
    const char* name;
    std::string text, shown;
  } cases[] = {
      {"self.glslp", "shaders = 1\nshader0 = self.glsl\n", "Shader file 'self.glsl'\nincludes itself"},
      {"compile.glslp", "shaders = 1\nshader0 = broken.glsl\n",
       "Drawing without the preset:\n'broken.glsl' line 13: `oops'\nundeclared"},
      {"crash.glslp", "shaders = 1\nshader0 = invert.glsl\n",
       "Shader preset 'crash.glslp'\nrefused: trying it crashed the\ndriver (Segmentation fault)..."},
  };
  for (const Case& c : cases) {
    path_ = write(c.name, c.text);
    g_config.shader = path_.c_str();
    testing::internal::CaptureStderr();
    g_renderer_funcs.Reconfigure();
    EXPECT_TRUE(build_ends(60)) << c.name << ": its build went on";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(snes_osd_message(), c.shown) << c.name;
    const uint32_t* image = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(snes_osd_image(&image, &w, &h)) << c.name;
    EXPECT_LE(4 / 2 + w / 2, 256) << c.name << ": " << w << " pixels wide";
    // Said once: frames after it say nothing more.
    snes_osd_reset_for_test();
    for (int frame = 0; frame < 3; ++frame) present_card();
    EXPECT_STREQ(snes_osd_message(), "") << c.name << " was said again";
  }
  snes_osd_set_clock(nullptr, nullptr, nullptr);
  snes_osd_reset_for_test();
}

// A pass the driver does not compile is said on the screen with the
// driver's first error at the line of the file it stands on: after
// parameter lines, after notes and parameter lines before the version line,
// in a file without a version line of its own, and in the vertex stage too.
TEST_F(ShaderWindow, ACompileErrorIsShownAtItsLineOfTheFile) {
  snes_osd_reset_for_test();
  snes_osd_set_clock([] { return uint32_t(1000); }, nullptr, nullptr);
  std::string params;
  for (int i = 0; i < 5; ++i) params += "#pragma parameter P" + std::to_string(i) + " \"P\" 0.5 0.0 1.0 0.1\n";
  const std::string broken = pass_source("", "vec4(oops)");
  const size_t body = broken.find('\n') + 1;
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain.glsl", broken},
      {"params.glsl", broken.substr(0, body) + params + broken.substr(body)},
      {"preamble.glsl", "// notes\n/* more\n notes */\n" + params + broken},
      {"unversioned.glsl", params + broken.substr(body)},
      {"vertex.glsl", [&] {
         std::string v = broken;
         v.replace(v.find("gl_Position = "), 14, "gl_Position = oops * ");
         return v.replace(v.find("vec4(oops)"), 10, "vec4(1.0)");
       }()},
  };
  for (const Case& c : cases) {
    write(c.name, c.text);
    // The line the file holds `oops' on, counted by the test.
    const std::string line = std::to_string(1 + std::count(c.text.begin(), c.text.begin() + c.text.find("oops"), '\n'));
    path_ = write(std::string(c.name) + "p", std::string("shaders = 1\nshader0 = ") + c.name + "\n");
    g_config.shader = path_.c_str();
    testing::internal::CaptureStderr();
    g_renderer_funcs.Reconfigure();
    EXPECT_TRUE(build_ends(60)) << c.name << ": its build went on";
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, HasSubstr(":" + line + "(")) << c.name << ": standard error's log names another line";
    std::string shown = snes_osd_message();
    EXPECT_EQ(shown.substr(0, shown.find('\n') + 1), "Drawing without the preset:\n") << c.name;
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    EXPECT_EQ(shown, std::string("Drawing without the preset: '") + c.name + "' line " + line + ": `oops' undeclared");
    EXPECT_TRUE(shows([](int x, int y) { return card(x, y); })) << c.name << " was not drawn plainly";
    snes_osd_reset_for_test();
  }
  snes_osd_set_clock(nullptr, nullptr, nullptr);
  snes_osd_reset_for_test();
}

// A trial that does not end is named as such, not blamed on a busy
// machine: each stage of a build has the wall time of its own, and the
// trial's is counted from its start.
TEST_F(ShaderWindow, ATrialThatDoesNotEndIsNamed) {
  ProbeAt probe(write_probe_stand_in(dir_));
  OpenGLRenderer_SetClocksForTest([] { return g_now; }, nullptr);
  g_now = 100;
  write("invert.glsl", kInvert);
  path_ = write("held.glslp", "shaders = 1\nshader0 = invert.glsl\n");
  g_config.shader = path_.c_str();
  testing::internal::CaptureStderr();
  g_renderer_funcs.Reconfigure();
  const std::vector<pid_t> probes = held_trial_probes();
  EXPECT_FALSE(probes.empty()) << "the held preset's probe did not start";
  // A frame with the trial going on, then one past its wall time.
  present_card();
  g_now += kGlslCompileWallSeconds + 1;
  present_card();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Shader preset '" + path_ + "' refused: trying it did not end within 60 seconds; drawing without it\n");
  EXPECT_TRUE(poll_until(
      [&] {
        present_card();
        return probes.empty() || !process_exists(probes[0]);
      },
      30))
      << "the probe outlived its trial";
  g_config.shader = nullptr;
  g_renderer_funcs.Reconfigure();
  GlslShaderLoad_ReapAllForTest();
  OpenGLRenderer_SetClocksForTest(nullptr, nullptr);
}

// Verdicts are kept between runs, in the player's folder: a preset that
// passed its trial, and one refused for what its trial cost, are not tried
// again when the game starts anew, the refused one said again with its
// figures; with the file deleted, a preset is tried anew.
TEST_F(ShaderWindow, VerdictsAreKeptBetweenRuns) {
  ProbeAt probe(write_probe_stand_in(dir_));
  write("invert.glsl", kInvert);
  const std::string first = write("first.glslp", "shaders = 1\nshader0 = invert.glsl\n");
  // Another digest: the stand-in's verdict goes by the name.
  const std::string hog = write("hog.glslp", "shaders = 1\nshader0 = invert.glsl\nfilter_linear0 = true\n");
  const std::string kept = dir_.file("Configs/shader-verdicts.txt");
  EXPECT_EQ(load(first), "");
  const std::string refused = load(hog);
  const std::string sentence_end = "; drawing without it\n";
  ASSERT_THAT(refused, testing::StartsWith("Shader preset '" + hog + "' refused: trying it needed more than 256 MiB ("));
  ASSERT_THAT(refused, testing::EndsWith(sentence_end));
  // One line a verdict, the refusal's figures as the sentence gave them.
  const std::string figures = refused.substr(refused.rfind('(') + 1);
  const std::string seconds = figures.substr(0, figures.find(' ')),
                    mib = figures.substr(figures.find(", ") + 2, figures.find(" MiB") - figures.find(", ") - 2);
  const std::string text = read_text(kept);
  EXPECT_THAT(text, testing::ContainsRegex("\n[0-9a-f]{64} passed\n[0-9a-f]{64} refused memory " + seconds + " " + mib +
                                           "\n$"));
  const std::string again = refused.substr(0, refused.size() - sentence_end.size()) + " when it was tried before" +
                            sentence_end;
  for (const bool deleted : {false, true}) {
    // The game started anew.
    GlslVerdicts_ForgetForTest();
    if (deleted) {
      ASSERT_EQ(unlink(kept.c_str()), 0);
    }
    EXPECT_EQ(load(""), "");
    EXPECT_EQ(load(first), "");
    present_card();
    EXPECT_TRUE(shows(inverted)) << "the preset that passed was not taken";
    if (!deleted) {
      EXPECT_EQ(load(hog), again);
    }
  }
  EXPECT_EQ(read_text(dir_.file("tried.txt")), first + "\n" + hog + "\n" + first + "\n");
}

// A trial is judged by the probe's own memory, not by what the game that
// started it held: after a preset whose look-up texture is a 3500x3500
// picture of random pixels (a 49 MB PNG) named twice, its trial well within
// the bound, and with the game's own peak far past the bound (hundreds of
// MiB the game held for reasons of its own), the one-pass preset tried
// next passes, and no refusal is kept.
TEST_F(ShaderWindow, ATrialIsJudgedByTheProbesOwnMemory) {
  const ChildResult made = run_child({"python3", source_dir() + "/tests/support/png_tool.py", "noise", "3500",
                                      "3500", "1", dir_.file("noise.png")});
  ASSERT_EQ(made.exit_code, 0) << "python3 is needed: " << made.err;
  ASSERT_GT(read_file(dir_.file("noise.png")).size(), 49000000u);
  write("two.glsl", pass_source("uniform sampler2D a;\nuniform sampler2D b;",
                                "vec4(texture(a, uv).rgb * 0.5 + texture(b, uv).rgb * 0.5, 1.0)"));
  write("invert.glsl", kInvert);
  EXPECT_EQ(load(write("big.glslp", "shaders = 1\nshader0 = two.glsl\ntextures = a;b\na = noise.png\nb = noise.png\n")),
            "");
  {
    std::vector<char> held(size_t(320) << 20, 1);
    ASSERT_GT(GlslProbe_PeakKib(0), long((kGlslProbeBytes >> 10) + (100 << 10))) << "the game's peak is not past the bound";
  }
  EXPECT_EQ(load(write("small.glslp", "shaders = 1\nshader0 = invert.glsl\n")), "");
  present_card();
  EXPECT_TRUE(shows(inverted)) << "the one-pass preset was not taken";
  const std::string kept = read_text(dir_.file("Configs/shader-verdicts.txt"));
  EXPECT_THAT(kept, testing::ContainsRegex("\n[0-9a-f]{64} passed\n[0-9a-f]{64} passed\n$"));
  EXPECT_THAT(kept, testing::Not(testing::ContainsRegex("[0-9a-f]{64} refused"))) << kept;
}

// The line the screen keeps from a driver's log: its first error, the line
// it names and its words, whatever the driver's way of placing it; a log
// without an error gives its first line, a log without a place no line.
TEST(ShaderSource, ADriversFirstErrorIsKeptWithItsLine) {
  const std::string head = "Drawing without the preset:\t'a.glsl'";
  struct Case {
    std::string log, kept;
  } cases[] = {
      {"0:13(32): error: `oops' undeclared\n0:13(27): error: cannot construct `vec4'\n",
       head + " line 13: `oops' undeclared"},
      {"0(7) : error C1008: undefined variable \"oops\"\n", head + " line 7: undefined variable \"oops\""},
      {"ERROR: 0:9: 'oops' : undeclared identifier\nERROR: 1 compilation errors.\n",
       head + " line 9: 'oops' : undeclared identifier"},
      {"0:2(1): preprocessor error: #error stop here\n", head + " line 2: #error stop here"},
      {"0:4(10): warning: unused\n  \n0:5(1): error: syntax error, unexpected '}'\n",
       head + " line 5: syntax error, unexpected '}'"},
      {"some words of the driver\nmore\n", head + ": some words of the driver"},
      {"error: no main\n", head + ": no main"},
      {"", head + " does not compile"},
      {"99999999999999:4(7): error: long number\n", head + " line 4: long number"},
      {"0:3(1): error: a\tb\x01\x7f\xff byte\n", head + " line 3: a b\x01\x7f\xff byte"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GlslShader_DriverRefusal("/x/y/a.glsl", c.log.c_str(), false), c.kept) << c.log;
  EXPECT_EQ(GlslShader_DriverRefusal("b.glsl", "", true), "Drawing without the preset:\t'b.glsl' does not link");
  // A long name is cut; a tab in it ends no line.
  EXPECT_EQ(GlslShader_DriverRefusal("/x/a\tvery-long-name-of-a-pass.glsl", "error: x\n", false),
            "Drawing without the preset:\t'a very-long-name-of-a...': x");
  // Whatever the log holds, the screen's text is what its font draws, the
  // first line ended by the tab.
  EXPECT_EQ(GlslShader_ScreenText(GlslShader_DriverRefusal("a.glsl", "0:3(1): error: a\x01\x7f\xff byte\n", false)),
            head + " line 3: a??? byte");
}

// Each #pragma parameter line finds its parameter through an index: 6,500
// lines read by 20 passes cost about the same over 1,024 parameters of
// long, alike names as over one. Looking each name up among all the others
// costs hundreds of times more.
TEST(ShaderSource, PragmaParametersCostTheSameOverManyNames) {
  TempDir dir;
  const std::string path = dir.file("params.glsl");
  auto cost = [&](int names) {
    std::string text;
    for (int i = 0; i < 6500; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "#pragma parameter a_long_parameter_name_alike_the_others_%04d \"p\" 0 0 1\n",
                    i % names);
      text += line;
    }
    EXPECT_TRUE(write_text(path, text));
    GlslShader shader = {};
    const double before = cpu_seconds();
    for (int pass = 0; pass < 20; ++pass) {
      ByteArray source = {};
      EXPECT_TRUE(GlslShader_ReadShaderFile(&shader, path.c_str(), &source)) << names;
      ByteArray_Destroy(&source);
    }
    const double cpu = cpu_seconds() - before;
    EXPECT_EQ(shader.n_param, names);
    GlslShader_FreeTexts(&shader);
    return cpu;
  };
  const double one = cost(1), many = cost(1024);
  EXPECT_LT(many, 4 * one + 0.02) << many << " s of CPU over 1,024 names, " << one << " s over one";
}

// Comments as the driver's preprocessor reads them: line and block
// comments, their marks split by a backslash at a line's end, a line
// comment going on past such a line end, a block comment's line breaks
// kept; what is left, blanks aside, is the code counted.
TEST(ShaderSource, CommentsAreTakenOutAsThePreprocessorReadsThem) {
  struct Case {
    const char* name;
    std::string text, left;
  } cases[] = {
      {"line", "a = 1; // one\nb = 2;\n", "a = 1;  \nb = 2;\n"},
      {"block over lines", "a /* one\ntwo */ b\n", "a  \n b\n"},
      {"marks split by joined lines", "a /\\\n* one *\\\n/ b /\\\n/ two\n", "a  \n\n b  \n\n"},
      {"line comment on past a joined line end", "a // one \\\ntwo\nb\n", "a  \n\nb\n"},
      {"joined lines outside comments stay", "#define F(x) \\\n x\n", "#define F(x) \\\n x\n"},
      {"carriage returns end a line comment", "a // one\r\nb\n", "a  \r\nb\n"},
      {"nothing in a block comment opens another", "a /* // */ b /* /* */ c\n", "a   b   c\n"},
      {"unclosed block", "a /* one\ntwo", "a  \n"},
      {"slashes that are not comments", "a / b /\n", "a / b /\n"},
  };
  for (const Case& c : cases) {
    ByteArray text = {};
    ByteArray_AppendData(&text, c.text.data(), c.text.size());
    const uint64_t code = GlslShader_StripComments(&text);
    const std::string left(reinterpret_cast<const char*>(text.data), text.size);
    EXPECT_EQ(left, c.left) << c.name;
    uint64_t blanks = 0;
    for (char ch : c.left) blanks += ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t';
    EXPECT_EQ(code, c.left.size() - blanks) << c.name;
    ByteArray_Destroy(&text);
  }
}

// Parameter names chosen to collide: 1,024 four-letter names that an
// unkeyed hash (32-bit FNV-1a over 2,048 slots, found by trying names) puts
// in one slot cost what as many names in 1,024 slots cost, both where a pass
// file declares them and then names the last one on 20,000 lines (read by
// 20 passes) and where a preset lists them and sets the last one on 100,000
// lines.
std::vector<std::string> four_letter_names(bool one_slot) {
  const char kFirst[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const char kRest[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
  std::vector<std::string> names;
  std::vector<bool> taken(2048);
  for (const char* a = kFirst; *a && names.size() < 1024; ++a)
    for (const char* b = kRest; *b && names.size() < 1024; ++b)
      for (const char* c = kRest; *c && names.size() < 1024; ++c)
        for (const char* d = kRest; *d && names.size() < 1024; ++d) {
          const char name[5] = {*a, *b, *c, *d, 0};
          uint32_t h = 2166136261u;
          for (const char* p = name; *p; ++p) h = (h ^ uint8_t(*p)) * 16777619u;
          const uint32_t slot = h % 2048;
          if (one_slot ? slot == 0 : !taken[slot]) names.push_back(name);
          taken[slot] = true;
        }
  return names;
}

TEST(ShaderSource, ParameterNamesMadeToCollideCostWhatSpreadNamesCost) {
  TempDir dir;
  const std::string shader_path = dir.file("params.glsl"), preset_path = dir.file("params.glslp");
  // Seconds of this process's processor to read the names `where` declares.
  auto cost = [&](const std::vector<std::string>& names, bool in_preset) {
    std::string text, list;
    for (const std::string& n : names) {
      text += "#pragma parameter " + n + "\n";
      list += (list.empty() ? "" : ";") + n;
    }
    const std::string& last = names.back();
    if (in_preset) {
      text = "shaders = 1\nshader0 = params.glsl\nparameters = " + list + "\n";
      for (int i = 0; i < 100000; ++i) text += last + " = 1\n";
    } else {
      for (int i = 0; i < 20000; ++i) text += "#pragma parameter " + last + "\n";
    }
    EXPECT_TRUE(write_text(in_preset ? preset_path : shader_path, text));
    GlslShader shader = {};
    const double before = cpu_seconds();
    if (in_preset) {
      EXPECT_TRUE(GlslShader_ReadPreset(&shader, preset_path.c_str()));
    } else {
      for (int pass = 0; pass < 20; ++pass) {
        ByteArray source = {};
        EXPECT_TRUE(GlslShader_ReadShaderFile(&shader, shader_path.c_str(), &source));
        ByteArray_Destroy(&source);
      }
    }
    const double cpu = cpu_seconds() - before;
    EXPECT_EQ(shader.n_param, 1024);
    GlslShader_FreeTexts(&shader);
    return cpu;
  };
  const std::vector<std::string> colliding = four_letter_names(true), spread = four_letter_names(false);
  ASSERT_EQ(colliding.size(), 1024u);
  ASSERT_EQ(spread.size(), 1024u);
  for (bool in_preset : {false, true}) {
    const double alike = cost(colliding, in_preset), apart = cost(spread, in_preset);
    EXPECT_LT(alike, 3 * apart + 0.05) << (in_preset ? "preset: " : "pass file: ") << alike
                                       << " s of CPU over colliding names, " << apart << " s over spread ones";
  }
}

// The bytes this process has read so far, as the kernel counts them.
uint64_t bytes_read() {
  unsigned long long n = 0;
  FILE* io = std::fopen("/proc/self/io", "r");
  const bool got = io && std::fscanf(io, "rchar: %llu", &n) == 1;
  if (io) std::fclose(io);
  EXPECT_TRUE(got) << "/proc/self/io cannot be read";
  return n;
}

// A look-up texture's file is looked at before it is read: four files of
// 60 MiB (sparse: nothing of them on disk) whose first bytes are no
// picture, NUL and control bytes among them, are refused at the first,
// naming it, with next to nothing read. A file named by four textures
// (again, or through a link) is read once.
TEST(ShaderSource, ALookUpTextureFileIsLookedAtFirstAndReadOnce) {
  TempDir dir;
  ASSERT_TRUE(write_text(dir.file("id.glsl"), kIdentity));
  std::string names, lines;
  for (int i = 0; i < 4; ++i) {
    const std::string file = dir.file("junk" + std::to_string(i) + ".png");
    ASSERT_TRUE(write_text(file, std::string("\0\x07\xff\x1b[2J\r\n..\0 no picture", 24)));
    ASSERT_EQ(truncate(file.c_str(), off_t(60) << 20), 0);
    names += (i ? ";t" : "t") + std::to_string(i);
    lines += "t" + std::to_string(i) + " = junk" + std::to_string(i) + ".png\n";
  }
  ASSERT_TRUE(write_text(dir.file("junk.glslp"), "shaders = 1\nshader0 = id.glsl\ntextures = " + names + "\n" + lines));
  const ChildResult made = run_child({"python3", source_dir() + "/tests/support/png_tool.py", "noise", "600", "600",
                                      "2", dir.file("noise.png")});
  ASSERT_EQ(made.exit_code, 0) << "python3 is needed: " << made.err;
  const uint64_t picture = read_file(dir.file("noise.png")).size();
  ASSERT_GT(picture, uint64_t(1400000));
  ASSERT_EQ(symlink("noise.png", dir.file("link.png").c_str()), 0);
  ASSERT_TRUE(write_text(dir.file("noise.glslp"), "shaders = 1\nshader0 = id.glsl\ntextures = a;b;c;d\n"
                                                  "a = noise.png\nb = noise.png\nc = link.png\nd = ./noise.png\n"));
  struct Case {
    const char* preset;
    bool taken;
    std::string said;
    uint64_t most_read;
  } cases[] = {
      {"junk.glslp", false,
       "Unable to read PNG '" + dir.file("junk0.png") + "'\nLook-up texture '" + dir.file("junk0.png") +
           "' is not a JPEG, PNG or TGA picture\n",
       uint64_t(1) << 20},
      {"noise.glslp", true, "", picture + (uint64_t(1) << 20)},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const uint64_t before = bytes_read();
    ByteArray* sources = nullptr;
    GlslShader* shader = GlslShader_Read(dir.file(c.preset).c_str(), &sources);
    const uint64_t read = bytes_read() - before;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.preset;
    EXPECT_EQ(shader != nullptr, c.taken) << c.preset;
    EXPECT_LT(read, c.most_read) << c.preset << ": " << read << " bytes read";
    if (shader) {
      GlslShader_FreeSources(shader, sources);
      GlslShader_Destroy(shader);
    }
  }
}

// A preset lists at most ten look-up textures: one that lists more is
// refused naming the limit, rather than its textures past the tenth drawn
// black.
TEST(ShaderSource, APresetListingMoreThanTenTexturesIsRefused) {
  TempDir dir;
  ASSERT_TRUE(write_text(dir.file("id.glsl"), kIdentity));
  const uint8_t grey[4] = {128, 128, 128, 255};
  ASSERT_TRUE(stbi_write_png(dir.file("lut.png").c_str(), 1, 1, 4, grey, 4));
  for (const int listed : {10, 11, 40}) {
    std::string names, lines;
    for (int i = 0; i < listed; ++i) {
      names += (i ? ";T" : "T") + std::to_string(i);
      lines += "T" + std::to_string(i) + " = lut.png\n";
    }
    const std::string preset = dir.file("t" + std::to_string(listed) + ".glslp");
    ASSERT_TRUE(write_text(preset, "shaders = 1\nshader0 = id.glsl\ntextures = " + names + "\n" + lines));
    testing::internal::CaptureStderr();
    ByteArray* sources = nullptr;
    GlslShader* shader = GlslShader_Read(preset.c_str(), &sources);
    const std::string said = testing::internal::GetCapturedStderr();
    if (listed <= kGlslMaxTextures) {
      EXPECT_NE(shader, nullptr) << listed << ": " << said;
      EXPECT_EQ(said, "") << listed;
    } else {
      EXPECT_EQ(shader, nullptr) << listed;
      EXPECT_EQ(said, "Shader preset '" + preset + "' refused: its 'textures' line lists " + std::to_string(listed) +
                          " look-up textures, more than 10; drawing without it\n");
    }
    if (shader) {
      GlslShader_FreeSources(shader, sources);
      GlslShader_Destroy(shader);
    }
  }
}

// An included file larger than what is left of the source bound is refused
// by its size, unread: a 48 MiB file (sparse: nothing on disk) costs no
// memory. Measured in a child process, whose peak starts at its own.
TEST(ShaderSource, AnIncludePastTheBoundIsNotRead) {
  TempDir dir;
  ASSERT_TRUE(write_text(dir.file("big.glsl"), ""));
  ASSERT_EQ(truncate(dir.file("big.glsl").c_str(), off_t(48) << 20), 0);
  ASSERT_TRUE(write_text(dir.file("a.glsl"), "#include \"big.glsl\"\n"));
  const std::string top = dir.file("a.glsl");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  testing::internal::CaptureStderr();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    GlslShader shader = {};
    ByteArray source = {};
    const long ok = GlslShader_ReadShaderFile(&shader, top.c_str(), &source) ? 1 : 0;
    getrusage(RUSAGE_SELF, &after);
    const long report[2] = {ok, after.ru_maxrss - before.ru_maxrss};
    _exit(write(out[1], report, sizeof report) == sizeof report ? 0 : 1);
  }
  close(out[1]);
  long report[2] = {-1, -1};
  const bool got = read(out[0], report, sizeof report) == sizeof report;
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  EXPECT_EQ(report[0], 0) << "the include was taken";
  EXPECT_EQ(said, "Shader file '" + top + "' expands to more than 512 KiB with its includes\n");
  EXPECT_LT(report[1], 8 * 1024) << report[1] << " KiB more at the peak: the include was read";
}

}  // namespace

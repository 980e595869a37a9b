// Shader presets of our own drawn by the OpenGL renderer on a private X
// server, checked in the window's pixels; presets that must be refused, each
// with its message and the frame then drawn plainly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "host/host_main.h"
#include "host/ogl_loader.h"
#include "host/opengl.h"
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
  // The viewport shows colour(x, y) of the source pixel under each output pixel.
  template <typename F>
  ::testing::AssertionResult shows(F colour) {
    return window_shows(grab(), kScreenW, 0, 0, kScreenW, kScreenH, kViewport, 256, 224, colour);
  }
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
// of 10,000 empty scans, a pass past the source bound. Each is refused from
// what it declares, at once, and the frame is drawn plainly.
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
  };
  ASSERT_TRUE(write_text(dir_.file("scans.jpg"), shader_bombs::jpeg_scan_bomb(10000)));
  write("lut_scans.glslp", "shaders = 1\nshader0 = plain.glsl\ntextures = lut\nlut = scans.jpg\n");
  write("long.glsl", "/*" + std::string(600 * 1024, '*') + "*/\n" + kIdentity);
  write("long.glslp", "shaders = 1\nshader0 = long.glsl\n");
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

// A build held on its worker (as a compile of minutes would hold it): the
// frames go on without the preset, and the preset is taken at the first
// frame after its build. Held past the time limit, it is dropped with a
// sentence naming it, and a late end of its build changes nothing.
Gate g_hold;
double g_now = 0;

TEST_F(ShaderWindow, ABuildThatTakesLongLeavesTheFramesGoing) {
  OpenGLRenderer_SetClocksForTest([] { return g_now; }, nullptr);
  GlslShaderLoad_SetStartHookForTest([] { g_hold.wait(); });
  write("invert.glsl", pass_source("", "vec4(1.0 - texture(Texture, uv).rgb, 1.0)"));
  struct Case {
    const char* name;
    double build_seconds;
  } cases[] = {{"quick.glslp", kGlslCompileSeconds - 1}, {"slow.glslp", kGlslCompileSeconds + 1}};
  for (const Case& c : cases) {
    g_hold.close();
    g_now = 100;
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
    g_now += c.build_seconds;
    if (c.build_seconds > kGlslCompileSeconds) present_card();  // past the limit: dropped here
    g_hold.release();
    OpenGLRenderer_FinishShaderLoadForTest();
    present_card();
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.build_seconds < kGlslCompileSeconds) {
      EXPECT_EQ(said, "") << c.name;
      EXPECT_TRUE(shows(inverted)) << c.name << " was not taken after its build";
    } else {
      EXPECT_EQ(said, "Shader preset '" + path_ + "' dropped: compiling it took more than 5 seconds; drawing without it\n");
      EXPECT_TRUE(shows([](int x, int y) { return card(x, y); })) << c.name << " was taken after it was dropped";
    }
  }
  GlslShaderLoad_SetStartHookForTest(nullptr);
  OpenGLRenderer_SetClocksForTest(nullptr, nullptr);
}

// The renderer ended while a build is held (as a compile of hours would
// hold it): the end gives the build up without waiting for it, and a
// renderer made again at once builds and draws the preset while the old
// worker is still held. A build whose compile is quick is still finished at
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
  OpenGLRenderer_FinishShaderLoadForTest();
  present_card();
  EXPECT_TRUE(shows(inverted)) << "the renderer made again did not build the preset";
  path_ = write("compile.glslp", "shaders = 1\nshader0 = broken.glsl\n");
  g_config.shader = path_.c_str();
  testing::internal::CaptureStderr();
  g_renderer_funcs.Reconfigure();
  g_renderer_funcs.Destroy();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Error compiling fragment shader in file"));

  g_first_build.release();
  GlslShaderLoad_ReapAllForTest();
  EXPECT_EQ(HostUnstoppableThreads(), 0);
  GlslShaderLoad_SetStartHookForTest(nullptr);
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

// Frame preparation and composition without a window: frame-size limits, the
// copy of the PPU's rows, the game's hooks, blending limits, the SCREENSHOT
// PPM and the present log checked by python.
#include "host/host_present.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/halvard_config.h"
#include "host/host_main.h"
#include "host/renderer.h"
#include "runtime/rtl_game_info.h"
#include "runtime/snes_osd.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// The renderer's buffer of a fake output.
std::vector<uint32_t> s_out(2048 * 240);
// Written by the fake renderer: the size of the last frame begun, and how many frames were
// finished. SetUp zeroes only s_ends.
int s_out_w, s_out_h, s_ends;
// Reports a fixed output of 1280 x 720, the numbers FrameSizeLimits later expects the game's size
// hook to have been given.
bool fake_size(int* w, int* h) {
  *w = 1280;
  *h = 720;
  return true;
}
// Hands out the same buffer for each frame, with rows packed at w * 4 bytes. The buffer holds 2048
// x 240 pixels, the largest frame these tests let through, so a larger one would run past its end.
void fake_begin(int w, int h, uint8_t** px, int* pitch) {
  s_out_w = w;
  s_out_h = h;
  *px = reinterpret_cast<uint8_t*>(s_out.data());
  *pitch = w * 4;
}
void fake_end() { ++s_ends; }

// The size hook is a plain function pointer and can carry no state, so its answer and the
// arguments it saw live here. SetUp does not reset them: a test that installs the hook sets the
// answer itself.
int s_hook_w = 256, s_hook_h = 224, s_seen_dw, s_seen_dh;
void frame_size_hook(int dw, int dh, int* w, int* h) {
  s_seen_dw = dw;
  s_seen_dh = dh;
  *w = s_hook_w;
  *h = s_hook_h;
}

// Gives each test a zeroed config, an empty game descriptor, a renderer that draws into s_out, and
// a temporary folder as the working directory. A test then installs just the hooks it needs in
// game_, which g_game points to.
class PresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_config, 0, sizeof g_config);
    HostPresentResetForTest();
    game_ = DesktopGameDescriptor{};
    g_game = &game_;
    g_renderer_funcs = RendererFuncs{nullptr, nullptr, fake_size, fake_begin, fake_end, nullptr};
    // getcwd returns the buffer it was given on success and null on failure, so comparing with
    // old_cwd_ catches the failure.
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    s_ends = 0;
  }
  void TearDown() override {
    // game_ dies with the fixture, so the global must not keep pointing at it.
    g_game = nullptr;
    g_renderer_funcs = RendererFuncs{};
    HostPresentResetForTest();
    // The environment outlives the fixture; a variable left set would still be there when the next
    // test presents.
    for (const char* v : {"ZOVOROROVU_SCREENSHOT", "ZOVOROROVU_SCREENSHOT_FRAME", "ZOVOROROVU_SCREENSHOT_DIR",
                          "ZOVOROROVU_PRESENT_LOG"})
      unsetenv(v);
    // The process has to leave the temporary folder before dir_ is destroyed, and later tests
    // expect the old working directory.
    ASSERT_EQ(chdir(old_cwd_), 0);
  }
  // The PPU's rows: `columns` pixels of `rows` rows at `pitch_pixels`.
  void fill_ppu(int pitch_pixels, int columns, int rows, uint32_t seed) {
    // The whole buffer gets a marker first, so a read at the wrong pitch or past the filled
    // columns gives a value that no expected pixel stands for.
    std::fill(std::begin(g_my_pixels), std::end(g_my_pixels), 0xDEADBEEFu);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < columns; ++x) g_my_pixels[size_t(y) * pitch_pixels + x] = ppu_pixel(x, y, seed);
  }
  // A repeatable opaque pixel whose low 24 bits depend on column, row and seed; the unsigned
  // products wrap harmlessly. With seed 16 the pixel at 0,0 is 16 * 977 = 15632, so 0xFF003D10.
  // Changing the seed per frame lets a test tell which present a picture came from.
  static uint32_t ppu_pixel(int x, int y, uint32_t seed) {
    return 0xFF000000u | ((uint32_t(x) * 2654435761u + uint32_t(y) * 40503u + seed * 977u) & 0xFFFFFF);
  }
  DesktopGameDescriptor game_;
  TempDir dir_;
  char old_cwd_[4096];
};

TEST_F(PresentTest, FrameSizeLimits) {
  game_.frame_size = frame_size_hook;
  // Width and height are judged apart: 342 x 241 keeps its width and falls back to 224 rows. Width
  // 900 passes without a widescreen PPU but becomes 256 with one, where 800 still passes; 2048 is
  // accepted and 2049 is not.
  struct Case {
    int wide_ppu, w, h, want_w, want_h;
  } cases[] = {
      {1, 900, 224, 256, 224}, {0, 900, 224, 900, 224}, {1, 800, 224, 800, 224}, {0, 2048, 240, 2048, 240},
      {0, 2049, 224, 256, 224}, {0, 0, 224, 256, 224},  {1, 342, 0, 342, 224},   {1, 342, 241, 342, 224},
      {1, 426, 240, 426, 240},
  };
  for (const Case& c : cases) {
    game_.ppu_widescreen = c.wide_ppu;
    s_hook_w = c.w;
    s_hook_h = c.h;
    PreparePpuFrame();
    EXPECT_EQ(g_snes_width, c.want_w) << c.w << "x" << c.h << " widescreen " << c.wide_ppu;
    EXPECT_EQ(g_snes_height, c.want_h) << c.w << "x" << c.h;
    // The extra columns are counted per side and only for a widescreen PPU: 426 wide gives (426 -
    // 256) / 2 = 85, while the refused 900 falls back to 256 and gives 0.
    EXPECT_EQ(g_widescreen_extra, c.wide_ppu && c.want_w > 256 ? (c.want_w - 256) / 2 : 0);
  }
  EXPECT_EQ(s_seen_dw, 1280);
  EXPECT_EQ(s_seen_dh, 720);
  // Without a hook the descriptor's size (0 meaning 256 x 224).
  game_.frame_size = nullptr;
  game_.frame_width = 300;
  game_.frame_height = 200;
  PreparePpuFrame();
  EXPECT_EQ(g_snes_width, 300);
  EXPECT_EQ(g_snes_height, 200);
  game_.frame_width = game_.frame_height = 0;
  PreparePpuFrame();
  EXPECT_EQ(g_snes_width, 256);
  EXPECT_EQ(g_snes_height, 224);
}

TEST_F(PresentTest, PlainCopyReadsThePpuRowsAtTheirPitchAndClearsTheRest) {
  game_.frame_size = frame_size_hook;
  // ppu_pitch is the row length the PPU is expected to use for the case, not the frame's width.
  // Only the widescreen 426 case has longer rows; at 200 wide the rows stay 256 pixels apart and
  // the copy takes the first 200 of each.
  struct Case {
    int wide_ppu, w, h, ppu_pitch, ppu_columns;
  } cases[] = {
      {0, 2048, 240, 256, 256},  // wider than the PPU's whole buffer
      {0, 342, 224, 256, 256},
      {0, 200, 224, 256, 256},
      {1, 200, 224, 256, 256},  // narrower than the console with a widescreen PPU
      {1, 426, 224, 426, 426},
      {0, 256, 224, 256, 256},
  };
  for (const Case& c : cases) {
    game_.ppu_widescreen = c.wide_ppu;
    s_hook_w = c.w;
    s_hook_h = c.h;
    PreparePpuFrame();
    fill_ppu(c.ppu_pitch, c.ppu_columns, c.h, 5);
    // Three marker pixels follow each row of the target, so a copy that ignores the pitch or
    // writes past the frame's width is seen.
    std::vector<uint32_t> dst(size_t(c.w + 3) * c.h, 0x12345678u);
    RtlDrawPpuFrame(reinterpret_cast<uint8_t*>(dst.data()), (c.w + 3) * 4);
    EXPECT_FALSE(g_custom_frame);
    int bad = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w + 3; ++x) {
        // Three zones per row. At 342 wide without widescreen, columns 0 to 255 are PPU pixels,
        // 256 to 341 must be cleared to opaque black, and 342 to 344 must keep the marker.
        uint32_t want = x >= c.w ? 0x12345678u : x < c.ppu_columns ? ppu_pixel(x, y, 5) : 0xFF000000u;
        // The count goes on for each wrong pixel, but only the first three are reported, so a
        // broken copy does not print hundreds of thousands of lines.
        if (dst[size_t(y) * (c.w + 3) + x] != want && ++bad <= 3)
          ADD_FAILURE() << c.w << " wide, widescreen " << c.wide_ppu << ": pixel " << x << "," << y;
      }
  }
}

// The arguments of the latest draw_hook call, kept so the test can inspect them after the present
// has returned.
struct HookCall {
  uint32_t* target;
  int pitch;
  const uint32_t* ppu;
  int w, h;
  double alpha;
};
HookCall s_call;
// Chooses both what draw_hook does and what it returns: nonzero paints the target and claims the
// frame, zero leaves it to the plain copy.
int s_draw_answer;
// The pitch arrives in bytes while the target is indexed in 32-bit pixels, hence the division by
// 4.
int draw_hook(uint32_t* target, int pitch, const uint32_t* ppu, int w, int h, double alpha) {
  s_call = {target, pitch, ppu, w, h, alpha};
  if (s_draw_answer)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) target[size_t(y) * (pitch / 4) + x] = 0xFF102030u;
  return s_draw_answer;
}

TEST_F(PresentTest, TheDrawHookComposesWhenItAnswersThatItDrew) {
  game_.draw_frame = draw_hook;
  fill_ppu(256, 256, 224, 1);
  g_present_alpha = 0.25;
  s_draw_answer = 1;
  DrawPpuFrameWithPerf();
  EXPECT_EQ(s_call.ppu, g_my_pixels);
  EXPECT_EQ(s_call.w, 256);
  EXPECT_EQ(s_call.h, 224);
  // 256 pixels of 4 bytes, the pitch that fake_begin set for this width.
  EXPECT_EQ(s_call.pitch, 1024);
  EXPECT_DOUBLE_EQ(s_call.alpha, 0.25);
  EXPECT_TRUE(g_custom_frame);
  EXPECT_EQ(s_out[0], 0xFF102030u);
  // The last pixel of the frame, which shows that the hook was given the full height and a
  // matching pitch.
  EXPECT_EQ(s_out[256 * 224 - 1], 0xFF102030u);
  // The frozen copy follows every present.
  EXPECT_EQ(g_frozen_w, 256);
  EXPECT_EQ(g_frozen_frame[1000], 0xFF102030u);
  s_draw_answer = 0;
  DrawPpuFrameWithPerf();
  EXPECT_FALSE(g_custom_frame);
  // The buffer still held the hook's colour from the first present, so this proves the plain copy
  // ran. Index 300 is row 1, column 44.
  EXPECT_EQ(s_out[300], ppu_pixel(300 % 256, 1, 1));
  // Both presents must finish the renderer's frame, whether the hook drew it or not.
  EXPECT_EQ(s_ends, 2);
}

TEST_F(PresentTest, BlendingOnlyUpTo768000Bytes) {
  game_.frame_size = frame_size_hook;
  g_config.frame_blend = true;
  // The config flag alone is not enough here: this call acts on it, and the blender must exist
  // before the presents below.
  FrameBlendConfigure();
  ASSERT_NE(g_blend, nullptr);
  // The limit equals 800 * 240 * 4 bytes, so the first case sits exactly on it and still blends.
  // 2048 x 240 needs 1966080 bytes and must be shown unblended.
  struct Case {
    int wide_ppu, w, h, pitch;
    bool blended;
  } cases[] = {{1, 800, 240, 800, true}, {0, 2048, 240, 256, false}, {1, 342, 224, 342, true}};
  for (const Case& c : cases) {
    game_.ppu_widescreen = c.wide_ppu;
    s_hook_w = c.w;
    s_hook_h = c.h;
    std::fill(std::begin(g_my_pixels), std::end(g_my_pixels), 0xFF0000FFu);
    // A new number marks a new simulated frame. The last present of the loop leaves it alone,
    // which is how a repeated frame is told from a new one.
    g_present_frame += 1;
    DrawPpuFrameWithPerf();
    std::fill(std::begin(g_my_pixels), std::end(g_my_pixels), 0xFF000000u);
    g_present_frame += 1;
    DrawPpuFrameWithPerf();
    // Blue 0xFF averaged with 0x00 rounds down to 0x7F, and alpha stays opaque. Without blending,
    // the second picture shows as it is.
    EXPECT_EQ(s_out[10], c.blended ? 0xFF00007Fu : 0xFF000000u) << c.w << " wide";
    // The same simulated frame presented again is held against the store,
    // which is that frame itself.
    DrawPpuFrameWithPerf();
    EXPECT_EQ(s_out[10], 0xFF000000u) << c.w << " wide, held";
  }
}

// The hooks append their names and frame numbers here, so a single string comparison checks order,
// count and arguments together.
std::string s_order;
void begin_hook(unsigned frame) { s_order += "begin" + std::to_string(frame) + " "; }
void draw_ppu() { s_order += "draw "; }
// Also checks the pointer: a hook given pixels other than g_my_pixels leaves a different word in
// the string.
void captured(uint32_t* px, unsigned frame) {
  s_order += (px == g_my_pixels ? "captured" : "captured-elsewhere") + std::to_string(frame) + " ";
}
void captured2(uint32_t* px, unsigned frame) { s_order += "second" + std::to_string(frame); }

TEST_F(PresentTest, CaptureRunsTheHooksInOrder) {
  static RtlGameInfo info = {};
  info.draw_ppu_frame = draw_ppu;
  // The runtime record is a global that SetUp does not touch, so the test puts the old one back
  // itself.
  const RtlGameInfo* old = g_rtl_game_info;
  g_rtl_game_info = &info;
  game_.begin_sim_frame = begin_hook;
  game_.on_frame_captured = captured;
  game_.on_frame_captured_2 = captured2;
  s_order.clear();
  CaptureSimulationFrame(7);
  EXPECT_EQ(s_order, "begin7 draw captured7 second7");
  s_order.clear();
  // With a nonzero second argument the capture runs as the frame after the counter, 41 giving 42,
  // with the hooks around it.
  uint32_t count = 41;
  RunaheadCapture(&count, 1);
  EXPECT_EQ(s_order, "begin42 draw captured42 second42");
  s_order.clear();
  RunaheadCapture(&count, 0);
  // With zero the PPU still draws, but neither the begin hook nor the two capture hooks may run.
  EXPECT_EQ(s_order, "draw ");
  g_rtl_game_info = old;
}

TEST_F(PresentTest, ScreenshotVariableWritesOnePpmAtItsPresentFrame) {
  std::string path = dir_.file("shot.ppm");
  setenv("ZOVOROROVU_SCREENSHOT", path.c_str(), 1);
  // Hexadecimal on purpose: 0x10 is present 16, so the variable must not be read as decimal digits
  // only.
  setenv("ZOVOROROVU_SCREENSHOT_FRAME", "0x10", 1);
  // Eight presents follow the chosen one, each with its own seed. If the file were written again
  // its pixels would no longer match seed 16.
  for (uint32_t f = 1; f <= 24; ++f) {
    g_present_frame = f;
    fill_ppu(256, 256, 224, f);
    DrawPpuFrameWithPerf();
    EXPECT_EQ(file_exists(path), f >= 16) << "present " << f;
  }
  // Splitting at most four times parts the header's four words from the pixel bytes, which may
  // themselves contain whitespace values. The first pixel byte of present 16 is 00, so the split
  // does not take it for a separator.
  ChildResult r = run_child({"python3", "-c",
                             "import sys\n"
                             "b=open(sys.argv[1],'rb').read()\n"
                             "head,w,h,m,px=b.split(maxsplit=4)\n"
                             "print(head.decode(),w.decode(),h.decode(),m.decode(),len(px),px[:6].hex(),px[-3:].hex())\n",
                             path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  char want[200];
  uint32_t a = ppu_pixel(0, 0, 16), b = ppu_pixel(1, 0, 16), z = ppu_pixel(255, 223, 16);
  // 172032 is 256 * 224 * 3. PPM stores red, green, blue, the same order in which the low 24 bits
  // print as hexadecimal.
  snprintf(want, sizeof want, "P6 256 224 255 172032 %06x%06x %06x\n", a & 0xFFFFFF, b & 0xFFFFFF, z & 0xFFFFFF);
  EXPECT_EQ(r.out, want) << "not the frame of present 16";
}

TEST_F(PresentTest, PresentLogFingerprintsAndLumaMatchPythonOverItsPpms) {
  setenv("ZOVOROROVU_SCREENSHOT_DIR", dir_.path().c_str(), 1);
  // Both ends of the range are included: of the eight presents, 3 to 6 are logged, and their files
  // are numbered from 0.
  setenv("ZOVOROROVU_SCREENSHOT_FROM", "3", 1);
  setenv("ZOVOROROVU_SCREENSHOT_TO", "6", 1);
  game_.frame_size = frame_size_hook;
  game_.ppu_widescreen = 1;
  s_hook_w = 342;
  s_hook_h = 224;
  for (uint32_t f = 1; f <= 8; ++f) {
    g_present_frame = f;
    g_present_alpha = f * 0.125;
    fill_ppu(342, 342, 224, f);
    DrawPpuFrameWithPerf();
  }
  // TearDown's list does not name these two, so they are removed here to keep them from later
  // tests.
  unsetenv("ZOVOROROVU_SCREENSHOT_FROM");
  unsetenv("ZOVOROROVU_SCREENSHOT_TO");
  // Python rebuilds the frame's memory from the PPM by swapping each RGB triple to blue, green,
  // red and adding alpha 255. zlib inverts the start value and the result, so passing 0xFFFFFFFF
  // and inverting again gives a CRC register that begins at 0 and has no final inversion. The luma
  // is the plain mean of the colour bytes, to three decimals.
  ChildResult r = run_child(
      {"python3", "-c",
       "import sys,zlib\n"
       "d=sys.argv[1]\n"
       "lines=open(d+'/presents.csv').read().splitlines()\n"
       "assert lines[0]=='present,frame,alpha,crc32,luma', lines[0]\n"
       "for line in lines[1:]:\n"
       "  i,frame,alpha,crc,luma=line.split(',')\n"
       "  b=open('%s/present_%06d.ppm'%(d,int(i)),'rb').read()\n"
       "  head,w,h,m,px=b.split(maxsplit=4);w=int(w);h=int(h)\n"
       "  raw=bytearray()\n"
       "  for k in range(0,len(px),3): raw+=bytes((px[k+2],px[k+1],px[k],255))\n"
       "  want=zlib.crc32(bytes(raw),0xFFFFFFFF)^0xFFFFFFFF\n"
       "  ok=crc=='%08x'%want and luma=='%.3f'%(sum(px)/(w*3*h))\n"
       "  print(i,frame,alpha,'ok' if ok else 'BAD %s %s'%(crc,luma))\n",
       dir_.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The columns are the log's index, the present frame, the alpha and the verdict. Present 3 has
  // alpha 3 * 0.125 = 0.3750.
  EXPECT_EQ(r.out, "0 3 0.3750 ok\n1 4 0.5000 ok\n2 5 0.6250 ok\n3 6 0.7500 ok\n");
}

// A clock that stands still: no time passes between taking a panel's image and presenting it, so
// both see the panel in the same state.
uint32_t fixed_ticks() { return 5000; }
uint64_t fixed_counter() { return 5000000; }
uint64_t fixed_frequency() { return 1000000; }

// Every pixel of the panel's rectangle that the image covers fully shows the
// point-sampled image; transparent ones and everything outside show the frame.
::testing::AssertionResult panel_at(const uint32_t* image, int iw, int ih, int x0, int y0, int rw, int rh,
                                    uint32_t seed) {
  // Opaque pixels are counted so that an image with none fails instead of passing without having
  // been compared.
  int opaque = 0, bad = 0;
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 256; ++x) {
      uint32_t got = s_out[size_t(y) * 256 + x];
      uint32_t frame = 0xFF000000u | ((uint32_t(x) * 2654435761u + uint32_t(y) * 40503u + seed * 977u) & 0xFFFFFF);
      bool inside = x >= x0 && x < x0 + rw && y >= y0 && y < y0 + rh;
      // Nearest sampling in integers: in a panel half the image's size, column 3 reads image
      // column 6. Outside the rectangle the source is 0, so the image is never indexed there.
      uint32_t src = inside ? image[size_t((y - y0) * ih / rh) * iw + (x - x0) * iw / rw] : 0;
      uint32_t a = src >> 24;
      // Only alpha 255 and alpha 0 are compared. Partly transparent pixels inside the panel are
      // left unchecked, since their value depends on the blend's rounding.
      if (inside && a == 255) {
        ++opaque;
        if (got != src) ++bad;
      } else if ((!inside || a == 0) && got != frame) {
        ++bad;
      }
    }
  if (!opaque) return ::testing::AssertionFailure() << "the panel has no opaque pixel to find it by";
  if (bad) return ::testing::AssertionFailure() << bad << " pixels differ";
  return ::testing::AssertionSuccess();
}

TEST_F(PresentTest, OsdPanelsAtTheirPlacesAtDivisorTwo) {
  snes_osd_reset_for_test();
  snes_osd_set_clock(fixed_ticks, fixed_counter, fixed_frequency);
  snes_osd_note_volume(60);
  snes_osd_push("SLOT 3 SAVED", 2000);
  fill_ppu(256, 256, 224, 9);
  // The images the display shows, taken before the present uses them.
  const uint32_t* vol = nullptr;
  const uint32_t* text = nullptr;
  int vw = 0, vh = 0, tw = 0, th = 0;
  ASSERT_TRUE(snes_osd_volume_image(&vol, &vw, &vh));
  // The pointer refers to the display's own storage, and the display is reset below, so the pixels
  // are copied first.
  std::vector<uint32_t> volume(vol, vol + size_t(vw) * vh);
  ASSERT_TRUE(snes_osd_image(&text, &tw, &th));
  std::vector<uint32_t> message(text, text + size_t(tw) * th);
  // The volume gauge: 2 pixels from the right edge, centred vertically.
  int rw = vw / 2, rh = vh / 2;
  // Drops the message pushed earlier: this present must carry the gauge alone, or the other panel
  // would count as wrong pixels.
  snes_osd_reset_for_test();
  snes_osd_note_volume(60);
  fill_ppu(256, 256, 224, 9);
  DrawPpuFrameWithPerf();
  EXPECT_TRUE(panel_at(volume.data(), vw, vh, 256 - 2 - rw, (224 - rh) / 2, rw, rh, 9));
  // The frozen frame under a later modal overlay keeps no panel.
  ASSERT_EQ(g_frozen_w, 256);
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 256; ++x) ASSERT_EQ(g_frozen_frame[size_t(y) * 256 + x], ppu_pixel(x, y, 9)) << x << "," << y;
  // The message: 2 pixels from the top-left corner.
  snes_osd_reset_for_test();
  snes_osd_push("SLOT 3 SAVED", 2000);
  DrawPpuFrameWithPerf();
  EXPECT_TRUE(panel_at(message.data(), tw, th, 2, 2, tw / 2, th / 2, 9));
  // The display keeps these functions beyond the test, so they are withdrawn at its end.
  snes_osd_set_clock(nullptr, nullptr, nullptr);
}

}  // namespace

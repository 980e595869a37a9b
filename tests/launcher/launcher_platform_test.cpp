// The platform window under X (xvfb-run in CI).
#include "launcher/launcher_platform_sdl3.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "launcher/launcher_boot_timing.h"

namespace {

TEST(FirstFit, Table) {
  struct Case { int w, h, bw, bh, ew, eh; };
  const Case cases[] = {
      {1080, 850, 1100, 1100, 1036, 815},  // plain scaling
      {1080, 850, 1000, 700, 820, 636},   // room 936x636, f=0.748: width raised to 820
      {1080, 850, 2000, 2000, 1080, 850}, // fits
      {1080, 850, 900, 650, 820, 586},    // width minimum only: the room is lower than 600
      {1080, 850, 500, 400, 426, 336},    // small room: scaled, no minimums
      {1080, 850, 60, 700, 1080, 850},    // no room at all: wanted size
      {1080, 850, 0, 0, 1080, 850},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    launcher_platform_first_fit(c.w, c.h, c.bw, c.bh, &w, &h);
    EXPECT_EQ(w, c.ew) << c.bw << "x" << c.bh;
    EXPECT_EQ(h, c.eh) << c.bw << "x" << c.bh;
  }
}

// The request counts only when it names the same driver, whatever its case: "DUMMY" admits dummy,
// while "x11" does not admit offscreen. A null or empty driver name shows nothing.
TEST(DriverShowsWindows, OnlyRealDisplaysUnlessAsked) {
  struct Case { const char* driver; const char* asked; bool shows; };
  const Case cases[] = {
      {"x11", nullptr, true},         {"wayland", nullptr, true},     {"offscreen", nullptr, false},
      {"dummy", nullptr, false},      {"offscreen", "x11", false},    {"offscreen", "offscreen", true},
      {"dummy", "DUMMY", true},       {"dummy", "offscreen", false},  {nullptr, nullptr, false},
      {"", nullptr, false},
  };
  for (const Case& c : cases) {
    // A null request has to remove the variable, or the previous row's value would decide this
    // one.
    c.asked ? setenv("SDL_VIDEODRIVER", c.asked, 1) : unsetenv("SDL_VIDEODRIVER");
    EXPECT_EQ(launcher_platform_driver_shows_windows(c.driver), c.shows)
        << (c.driver ? c.driver : "(null)") << " asked " << (c.asked ? c.asked : "(none)");
  }
  unsetenv("SDL_VIDEODRIVER");
}

// No display answers: SDL would open an offscreen window; the launcher
// refuses it at once.
TEST(DriverShowsWindows, OpenRefusesAWindowNobodyCanSee) {
  // The display is put back for the other cases of this program.
  struct Restore {
    std::string name, value;
    // Tells a variable that was set but empty from one that was absent, so each goes back as it
    // was.
    bool had;
    explicit Restore(const char* n) : name(n), had(std::getenv(n) != nullptr) {
      // The value is copied before unsetenv, which may invalidate the pointer getenv returned.
      if (had) value = std::getenv(n);
      unsetenv(n);
    }
    // Runs on every way out of the test, and for SDL_VIDEODRIVER also undoes the setenv made
    // further down.
    ~Restore() { had ? setenv(name.c_str(), value.c_str(), 1) : unsetenv(name.c_str()); }
  } display("DISPLAY"), wayland("WAYLAND_DISPLAY"), driver("SDL_VIDEODRIVER");
  LauncherPlatform p{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_platform_open(&p, "T", 1080, 850), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.window, nullptr);
  // The match stops at the opening quote because the driver name after it depends on what SDL
  // picked.
  EXPECT_NE(err.find("[launcher] No display to show the launcher on (SDL video driver \""), std::string::npos) << err;
  EXPECT_FALSE(launcher_platform_display_reachable());
  // Asked for by name, the offscreen driver is taken.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  EXPECT_TRUE(launcher_platform_display_reachable());
}

class Platform : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves out the test body, but GoogleTest still calls TearDown.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (CI runs under xvfb-run)";
    setenv("ZEV_SCRIPT", "quit", 1);
    setenv("ZEV_TEST_HIDDEN", "1", 1);
  }
  // Close must accept a zeroed struct after a skip, one whose open failed, and one the test has
  // closed already.
  void TearDown() override { launcher_platform_close(&p_); }
  LauncherPlatform p_{};
};

TEST_F(Platform, OpensWithContextAndMetrics) {
  // Bounds this large leave the wanted 1080x850 unshrunk. The variable outlives the test, so later
  // cases set or remove it themselves.
  setenv("ZEV_FORCE_USABLE_BOUNDS", "2000x2000", 1);
  ASSERT_EQ(launcher_platform_open(&p_, nullptr, 1080, 850), 1);
  ASSERT_NE(p_.window, nullptr);
  ASSERT_NE(p_.gl_context, nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(p_.window) & SDL_WINDOW_HIDDEN);
  EXPECT_STREQ(SDL_GetWindowTitle(p_.window), "Launcher");
  EXPECT_EQ(p_.logical_w, 1080);
  EXPECT_EQ(p_.logical_h, 850);
  EXPECT_EQ(p_.pixel_w, 1080);
  EXPECT_EQ(p_.saved_w, 1080);
  EXPECT_FLOAT_EQ(p_.pixel_density, 1.0f);
  EXPECT_FLOAT_EQ(p_.display_scale, 1.0f);
  launcher_platform_close(&p_);
  EXPECT_EQ(p_.window, nullptr);
  EXPECT_EQ(p_.gl_context, nullptr);
}

TEST_F(Platform, ForcedScaleOnPixelDesktop) {
  // Leaves room for the doubled window, 2160x1700 pixels.
  setenv("ZEV_FORCE_USABLE_BOUNDS", "4000x4000", 1);
  setenv("ZEV_FORCE_SCALE", "2", 1);
  ASSERT_EQ(launcher_platform_open(&p_, "T", 1080, 850), 1);
  // The window is grown to 2160 pixels, which reads as 1080 logical units.
  EXPECT_EQ(p_.pixel_w, 2160);
  EXPECT_EQ(p_.logical_w, 1080);
  EXPECT_EQ(p_.logical_h, 850);
  EXPECT_FLOAT_EQ(p_.pixel_density, 2.0f);
  EXPECT_FLOAT_EQ(p_.display_scale, 2.0f);
  // A scale that is out of range or no number counts as 1. The window keeps its 2160 pixels, so
  // the logical width becomes 2160/1 instead of 2160/2.
  for (const char* ignored : {"5", "0.5", "abc"}) {
    setenv("ZEV_FORCE_SCALE", ignored, 1);
    launcher_platform_refresh_metrics(&p_);
    EXPECT_FLOAT_EQ(p_.display_scale, 1.0f) << ignored;
    EXPECT_EQ(p_.logical_w, 2160) << ignored;
  }
  unsetenv("ZEV_FORCE_SCALE");
}

TEST_F(Platform, SavedSizeWaitsForSettleFrames) {
  unsetenv("ZEV_FORCE_USABLE_BOUNDS");
  ASSERT_EQ(launcher_platform_open(&p_, "T", 0, 0), 1);  // no fitting at all
  SDL_SetWindowSize(p_.window, 640, 480);
  // Each refresh uses up one settle frame without saving: 2, 1, 0. Only the third, which starts at
  // 0, records 640x480.
  p_.settle_frames = 2;
  launcher_platform_refresh_metrics(&p_);
  launcher_platform_refresh_metrics(&p_);
  EXPECT_NE(p_.saved_w, 640);
  EXPECT_EQ(p_.settle_frames, 0);
  launcher_platform_refresh_metrics(&p_);
  EXPECT_EQ(p_.saved_w, 640);
  EXPECT_EQ(p_.saved_h, 480);
  // A null platform must be accepted; this call and the present below pass by not crashing.
  launcher_platform_refresh_metrics(nullptr);
  launcher_platform_present(&p_);
}

TEST_F(Platform, OpenFailureReturnsZero) {
  setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_platform_open(&p_, "T", 1080, 850), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[launcher] SDL_Init failed: "), std::string::npos) << err;
  EXPECT_EQ(p_.window, nullptr);
  unsetenv("SDL_VIDEODRIVER");
}

TEST(BootTiming, MarksOnlyWhenAskedAndWithInjectedClock) {
  // Static, so the lambda can read it without a capture and still convert to a plain function
  // pointer.
  static uint64_t now = 0;
  auto clock = [](uint64_t* ns) { *ns = now; return true; };
  struct Case { const char* psx; const char* zev; bool on; };
  // PSX_LAUNCHER_BOOT_TIMING decides when it is not empty, so "0x" turns timing off despite the
  // other's "1". Empty or unset, it leaves the choice to ZEV_BOOT_TIMING, where "yes" is on and
  // "0" is off.
  const Case cases[] = {{nullptr, nullptr, false}, {nullptr, "1", true}, {"0x", "1", false},
                        {"", "yes", true},          {"1", nullptr, true}, {nullptr, "0", false}};
  for (const Case& c : cases) {
    c.psx ? setenv("PSX_LAUNCHER_BOOT_TIMING", c.psx, 1) : unsetenv("PSX_LAUNCHER_BOOT_TIMING");
    c.zev ? setenv("ZEV_BOOT_TIMING", c.zev, 1) : unsetenv("ZEV_BOOT_TIMING");
    // Each row needs a fresh start, since the expected total begins again at 0.0.
    launcher_boot_timing_reset_for_test(clock);
    // The clock counts nanoseconds. The first mark becomes the origin, so a start at 5 ms still
    // prints 0.0; the next comes 1.25 ms later and prints as 1.2.
    now = 5000000;
    testing::internal::CaptureStderr();
    launcher_boot_timing_mark("first");
    now += 1250000;
    // An empty label is printed as "?".
    launcher_boot_timing_mark("");
    std::string err = testing::internal::GetCapturedStderr();
    if (!c.on) {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(err,
              "[boot-timing] +    0.0 ms  total     0.0 ms  first\n"
              "[boot-timing] +    1.2 ms  total     1.2 ms  ?\n");
  }
}

}  // namespace

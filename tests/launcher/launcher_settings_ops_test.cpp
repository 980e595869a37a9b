// Settings cycles, toggles, sets and labels of the launcher model, as tables:
// a starting value, one operation, the value and label that result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

namespace {

using Setup = std::function<void(LauncherModel&)>;
using Op = std::function<void(LauncherModel*)>;
using Label = const char* (*)(const LauncherModel*);
using Field = int32_t VantraLauncherCSettings::*;

// A bare SNES model with nothing offered; each case switches on what it needs.
std::unique_ptr<LauncherModel> bare_model() {
  auto m = std::make_unique<LauncherModel>();
  // Zeroing the whole model makes every count 0 and every offers_ flag false, so a gated operation
  // does nothing until a case switches its flag on. The profile is assigned afterwards because
  // this call would wipe it.
  std::memset(m.get(), 0, sizeof *m);
  // The profile matters to some results: on SNES the cell count cannot be changed and there are
  // four screen kinds. Cases about another system replace this pointer in their setup.
  m->profile = &kSystemProfileSnes;
  return m;
}

// One row of a table. Only the setting named by field is compared with a number, so a side effect
// on another setting shows up through the label alone. In "shader with two ids", for example,
// RendererIndex is compared and the label confirms the id "opengl".
struct Case {
  const char* name;
  // A pointer to member lets one runner read and write whichever int32_t setting the row names.
  // Settings of another shape, such as the Renderer string or the Deadzone array, cannot be named
  // this way and are handled in setups or in separate checks.
  Field field;
  // Written before setup runs, so a setup that assigned the same field would win over this value.
  int before;
  Setup setup;  // may be null
  // Takes a pointer like the launcher functions, which can therefore be listed directly. Functions
  // with a further argument are wrapped in a lambda, and an empty lambda makes a row that tests
  // just the label.
  Op op;
  // In the ungated rows this equals the starting value, which shows that the operation was
  // refused.
  int after;
  // A plain function pointer, so a lambda used here must not capture anything. When it is null,
  // text is not looked at, which is why those rows end in an empty string.
  Label label;  // may be null: label of the value after the operation
  const char* text;
};

// Each row gets a fresh model, so rows do not depend on their order. The checks are EXPECT and not
// ASSERT, so one failing row does not hide the results of the rows after it.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // All rows share the two checks below, so the row's name has to be attached to a failure to
    // tell which one broke.
    SCOPED_TRACE(c.name);
    auto m = bare_model();
    // The member access binds tighter than the .* operator, so this selects the field inside
    // m->settings without parentheses.
    m->settings.*c.field = c.before;
    // A null setup in a table becomes an empty std::function. Calling an empty one throws
    // std::bad_function_call, hence the test first.
    if (c.setup) c.setup(*m);
    c.op(m.get());
    EXPECT_EQ(m->settings.*c.field, c.after);
    // The label is read after the operation, so it describes the resulting state. The text is
    // compared by content, not by address.
    if (c.label) {
      EXPECT_STREQ(c.label(m.get()), c.text);
    }
  }
}

// These texts differ from the built-in ones, for example "4:3 (CRT)" against "4:3 (Native)", so an
// expected label also proves which list the model used.
const char* const kThreeAspects[] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};

// Cycling and setting treat the range differently. The scale cycle wraps from 6 to 1 and sends 0,
// -3 and 8 to 1 as well, while setting a scale clamps to 1 to 10, so 11 becomes 10. Window height
// follows from width and aspect: 1280 at 4:3 gives 960, 1600 at 16:9 gives 900, and a width of 0
// is shown as 960, which at 21:9 gives 960 * 9 / 21 = 411 after dropping the fraction.
TEST(LauncherSettingsOps, DisplayCyclesAndLabels) {
  using S = VantraLauncherCSettings;
  // Builds a setup that switches on one flag. The inner lambda copies the member pointer, since it
  // outlives the call to offer and must not refer to its parameter.
  auto offer = [](bool LauncherModel::*flag) { return [flag](LauncherModel& m) { m.*flag = true; }; };
  // Most gated settings appear twice, without their flag and with it. Turning scanlines on fills
  // in strength 50 when it is 0 but keeps 30; setting the strength clamps to 1 to 100, so 0 cannot
  // be stored that way. The scaling filter row depends on two settings, ScalingFilter and
  // LinearFiltering, and cycles nearest, linear, sharp. Cells count 0 as 8, so adding 1 on Genesis
  // gives 9, and 16 is the upper limit. The bytes C3 97 are the UTF-8 multiplication sign; the
  // space after them also ends the hex escape before the digits.
  run_cases({
      {"scale 3 -> 4", &S::WindowScale, 3, nullptr, launcher_model_cycle_scale, 4, nullptr, ""},
      {"scale 6 wraps", &S::WindowScale, 6, nullptr, launcher_model_cycle_scale, 1, nullptr, ""},
      {"scale 0", &S::WindowScale, 0, nullptr, launcher_model_cycle_scale, 1, nullptr, ""},
      {"scale -3", &S::WindowScale, -3, nullptr, launcher_model_cycle_scale, 1, nullptr, ""},
      {"scale 8 (config only)", &S::WindowScale, 8, nullptr, launcher_model_cycle_scale, 1, nullptr, ""},
      // The page offers every scale the game opens at (1 to 10).
      {"set scale 9", &S::WindowScale, 2, nullptr, [](LauncherModel* m) { launcher_model_set_scale(m, 9); }, 9, nullptr, ""},
      {"set scale 11", &S::WindowScale, 2, nullptr, [](LauncherModel* m) { launcher_model_set_scale(m, 11); }, 10, nullptr, ""},
      {"set scale 0", &S::WindowScale, 2, nullptr, [](LauncherModel* m) { launcher_model_set_scale(m, 0); }, 1, nullptr, ""},
      {"size 960", &S::WindowSize, 960, nullptr, launcher_model_cycle_window_size, 1280, launcher_model_window_size_label, "1280 \xC3\x97 960"},
      {"size 1920 wraps", &S::WindowSize, 1920, nullptr, launcher_model_cycle_window_size, 960, nullptr, ""},
      {"size 1000 not offered", &S::WindowSize, 1000, nullptr, launcher_model_cycle_window_size, 1280, nullptr, ""},
      {"size label width 0, 21:9", &S::WindowSize, 0, [](LauncherModel& m) { m.settings.DisplayAspect = 2; }, [](LauncherModel*) {}, 0, launcher_model_window_size_label, "960 \xC3\x97 411"},
      {"size label 16:9", &S::WindowSize, 1600, [](LauncherModel& m) { m.settings.DisplayAspect = 1; }, [](LauncherModel*) {}, 1600, launcher_model_window_size_label, "1600 \xC3\x97 900"},
      {"fullscreen 0", &S::Fullscreen, 0, nullptr, launcher_model_cycle_fullscreen, 1, launcher_model_fullscreen_label, "Borderless"},
      {"fullscreen 2 wraps", &S::Fullscreen, 2, nullptr, launcher_model_cycle_fullscreen, 0, launcher_model_fullscreen_label, "Off"},
      {"fullscreen 7 clamps", &S::Fullscreen, 7, nullptr, launcher_model_cycle_fullscreen, 0, nullptr, ""},
      {"fullscreen label of 5", &S::Fullscreen, 5, nullptr, [](LauncherModel*) {}, 5, launcher_model_fullscreen_label, "Exclusive"},
      {"toggle fullscreen 2", &S::Fullscreen, 2, nullptr, launcher_model_toggle_fullscreen, 0, nullptr, ""},
      {"toggle fullscreen 0", &S::Fullscreen, 0, nullptr, launcher_model_toggle_fullscreen, 1, nullptr, ""},
      {"set fullscreen -1", &S::Fullscreen, 1, nullptr, [](LauncherModel* m) { launcher_model_set_fullscreen(m, -1); }, 0, nullptr, ""},
      {"aa 0", &S::Antialiasing, 0, nullptr, launcher_model_cycle_aa, 2, launcher_model_aa_label, "2x"},
      {"aa 8 wraps", &S::Antialiasing, 8, nullptr, launcher_model_cycle_aa, 0, launcher_model_aa_label, "Off"},
      {"aa 3 not offered", &S::Antialiasing, 3, nullptr, launcher_model_cycle_aa, 0, nullptr, ""},
      {"aa label of 3", &S::Antialiasing, 3, nullptr, [](LauncherModel*) {}, 3, launcher_model_aa_label, "On"},
      {"ss 0", &S::Supersampling, 0, nullptr, launcher_model_cycle_supersampling, 2, launcher_model_supersampling_label, "2x"},
      {"ss 4 wraps", &S::Supersampling, 4, nullptr, launcher_model_cycle_supersampling, 1, launcher_model_supersampling_label, "1x"},
      {"ss 7", &S::Supersampling, 7, nullptr, launcher_model_cycle_supersampling, 1, nullptr, ""},
      {"ss label 0", &S::Supersampling, 0, nullptr, [](LauncherModel*) {}, 0, launcher_model_supersampling_label, "1x"},
      {"ss label 7", &S::Supersampling, 7, nullptr, [](LauncherModel*) {}, 7, launcher_model_supersampling_label, "4x"},
      {"fmv ungated", &S::FmvFilter, 2, nullptr, launcher_model_cycle_fmv_filter, 2, nullptr, ""},
      {"fmv 4 wraps", &S::FmvFilter, 4, offer(&LauncherModel::offers_fmv_filter), launcher_model_cycle_fmv_filter, 1, launcher_model_fmv_filter_label, "Nearest"},
      {"fmv 9", &S::FmvFilter, 9, offer(&LauncherModel::offers_fmv_filter), launcher_model_cycle_fmv_filter, 1, nullptr, ""},
      {"fmv 2", &S::FmvFilter, 2, offer(&LauncherModel::offers_fmv_filter), launcher_model_cycle_fmv_filter, 3, launcher_model_fmv_filter_label, "Sharp"},
      {"fmv label 0", &S::FmvFilter, 0, nullptr, [](LauncherModel*) {}, 0, launcher_model_fmv_filter_label, "Bicubic"},
      {"interp 0", &S::InterpFps, 0, nullptr, launcher_model_cycle_interp_fps, 90, launcher_model_interp_fps_label, "90 fps"},
      {"interp 240 wraps", &S::InterpFps, 240, nullptr, launcher_model_cycle_interp_fps, 0, launcher_model_interp_fps_label, "Display refresh"},
      {"interp 60", &S::InterpFps, 60, nullptr, launcher_model_cycle_interp_fps, 90, nullptr, ""},
      {"toggle interp", &S::FrameInterp, 0, nullptr, launcher_model_toggle_frame_interp, 1, nullptr, ""},
      {"filter on clears sharp", &S::ScalingFilter, 1, offer(&LauncherModel::offers_scaling_filter), launcher_model_toggle_filter, 0, launcher_model_scaling_filter_label, "Linear"},
      {"filter on, no scaling filter", &S::ScalingFilter, 1, nullptr, launcher_model_toggle_filter, 1, launcher_model_scaling_filter_label, "Sharp fractional"},
      {"scaling: nearest -> linear", &S::LinearFiltering, 0, offer(&LauncherModel::offers_scaling_filter), launcher_model_cycle_scaling_filter, 1, launcher_model_scaling_filter_label, "Linear"},
      {"scaling: linear -> sharp", &S::ScalingFilter, 0, [](LauncherModel& m) { m.offers_scaling_filter = true; m.settings.LinearFiltering = 1; }, launcher_model_cycle_scaling_filter, 1, launcher_model_scaling_filter_label, "Sharp fractional"},
      {"scaling: sharp+linear -> nearest", &S::LinearFiltering, 1, [](LauncherModel& m) { m.offers_scaling_filter = true; m.settings.ScalingFilter = 1; }, launcher_model_cycle_scaling_filter, 0, launcher_model_scaling_filter_label, "Nearest"},
      {"scaling ungated", &S::LinearFiltering, 0, nullptr, launcher_model_cycle_scaling_filter, 0, nullptr, ""},
      {"affine ungated", &S::AffineFilter, 0, nullptr, launcher_model_toggle_affine_filter, 0, nullptr, ""},
      {"affine", &S::AffineFilter, 0, offer(&LauncherModel::offers_affine_filter), launcher_model_toggle_affine_filter, 1, nullptr, ""},
      {"blend ungated", &S::FrameBlend, 1, nullptr, launcher_model_toggle_frame_blend, 1, nullptr, ""},
      {"blend", &S::FrameBlend, 1, offer(&LauncherModel::offers_frame_blend), launcher_model_toggle_frame_blend, 0, nullptr, ""},
      {"widescreen ungated", &S::Widescreen, 0, nullptr, launcher_model_toggle_widescreen, 0, nullptr, ""},
      {"widescreen", &S::Widescreen, 0, offer(&LauncherModel::offers_widescreen), launcher_model_toggle_widescreen, 1, nullptr, ""},
      {"adaptive ungated", &S::AdaptiveView, 0, nullptr, launcher_model_toggle_adaptive_view, 0, nullptr, ""},
      {"adaptive", &S::AdaptiveView, 0, offer(&LauncherModel::offers_adaptive_view), launcher_model_toggle_adaptive_view, 1, nullptr, ""},
      {"scanlines ungated", &S::Scanlines, 0, nullptr, launcher_model_toggle_scanlines, 0, nullptr, ""},
      {"scanlines on sets 50", &S::ScanlineStrength, 0, offer(&LauncherModel::offers_scanlines), launcher_model_toggle_scanlines, 50, nullptr, ""},
      {"scanlines on keeps 30", &S::ScanlineStrength, 30, offer(&LauncherModel::offers_scanlines), launcher_model_toggle_scanlines, 30, nullptr, ""},
      {"strength 0 -> 1", &S::ScanlineStrength, 40, offer(&LauncherModel::offers_scanlines), [](LauncherModel* m) { launcher_model_set_scanline_strength_pct(m, 0); }, 1, nullptr, ""},
      {"strength 300 -> 100", &S::ScanlineStrength, 40, offer(&LauncherModel::offers_scanlines), [](LauncherModel* m) { launcher_model_set_scanline_strength_pct(m, 300); }, 100, nullptr, ""},
      {"strength ungated", &S::ScanlineStrength, 40, nullptr, [](LauncherModel* m) { launcher_model_set_scanline_strength_pct(m, 70); }, 40, nullptr, ""},
      {"cells ungated on SNES", &S::WidescreenCells, 0, nullptr, [](LauncherModel* m) { launcher_model_ws_cells_delta(m, 1); }, 0, launcher_model_ws_cells_label, "8 cells"},
      {"cells 0 + 1 on Genesis", &S::WidescreenCells, 0, [](LauncherModel& m) { m.profile = &kSystemProfileGenesis; }, [](LauncherModel* m) { launcher_model_ws_cells_delta(m, 1); }, 9, launcher_model_ws_cells_label, "9 cells"},
      {"cells 16 + 1 on Genesis", &S::WidescreenCells, 16, [](LauncherModel& m) { m.profile = &kSystemProfileGenesis; }, [](LauncherModel* m) { launcher_model_ws_cells_delta(m, 1); }, 16, nullptr, ""},
      {"cells label of 40", &S::WidescreenCells, 40, nullptr, [](LauncherModel*) {}, 40, launcher_model_ws_cells_label, "16 cells"},
  });
  // A missing model and a stored strength of 0 both read as 50, the same value that switching
  // scanlines on writes for a strength of 0. A nonzero strength such as 77 is returned as it is.
  EXPECT_EQ(launcher_model_scanline_strength_pct(nullptr), 50);
  auto m = bare_model();
  m->settings.ScanlineStrength = 0;
  EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), 50);
  m->settings.ScanlineStrength = 77;
  EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), 77);
}

// An aspect outside the game's list is pulled to the nearest end before the step: -4 counts as 0
// and moves to 1, and 9 counts as 2 and wraps to 0. Without a list, the aspect_modes mask decides
// which aspects the cycle visits and which it skips. With neither, the aspect stays at 4:3.
TEST(LauncherSettingsOps, AspectAndViewModes) {
  using S = VantraLauncherCSettings;
  // The labels and their count have to be set together, because the count is the bound for both
  // wrapping and clamping.
  auto game_list = [](LauncherModel& m) {
    m.aspect_labels = kThreeAspects;
    m.aspect_count = 3;
  };
  // Returns a setup with its own copies of both arguments, so the setup stays valid after this
  // call has ended.
  auto modes = [](int mask, bool adaptive) {
    return [mask, adaptive](LauncherModel& m) {
      // Bit n of the mask stands for aspect n. A mask of 6 is binary 110 and offers 1 (16:9) and 2
      // (21:9); a mask of 4 offers 2 alone. Aspect 0 needs no bit.
      m.aspect_modes = mask;
      m.offers_adaptive_view = adaptive;
    };
  };
  // The view mode merges the aspect and the adaptive switch into one cycle. With mask 6 and
  // adaptive offered, 21:9 leads to Adaptive, and Adaptive leads back to aspect 0 even if 2 was
  // stored. A stored AdaptiveView of 1 is ignored when adaptive is not offered, so the game list
  // wraps as usual. With no list and no mask the cycle runs over Native, 16:9 fixed and Adaptive
  // through the Widescreen setting. Adaptive view in fullscreen holds the aspect: it stays 1
  // although mask 6 would allow a step.
  run_cases({
      {"game list 1 -> 2", &S::DisplayAspect, 1, game_list, launcher_model_cycle_aspect, 2, launcher_model_aspect_label, "1:1 (Square frame)"},
      {"game list wraps", &S::DisplayAspect, 2, game_list, launcher_model_cycle_aspect, 0, launcher_model_aspect_label, "4:3 (CRT)"},
      {"game list -4", &S::DisplayAspect, -4, game_list, launcher_model_cycle_aspect, 1, nullptr, ""},
      {"game list 9", &S::DisplayAspect, 9, game_list, launcher_model_cycle_aspect, 0, nullptr, ""},
      {"no list, no modes", &S::DisplayAspect, 0, nullptr, launcher_model_cycle_aspect, 0, launcher_model_aspect_label, "4:3 (Native)"},
      {"modes 6: 4:3 -> 16:9", &S::DisplayAspect, 0, modes(6, false), launcher_model_cycle_aspect, 1, launcher_model_aspect_label, "16:9 (Widescreen)"},
      {"modes 6: 21:9 wraps", &S::DisplayAspect, 2, modes(6, false), launcher_model_cycle_aspect, 0, nullptr, ""},
      {"modes 4 skips 16:9", &S::DisplayAspect, 0, modes(4, false), launcher_model_cycle_aspect, 2, launcher_model_aspect_label, "21:9 (Ultrawide)"},
      {"modes 2 skips 21:9", &S::DisplayAspect, 1, modes(2, false), launcher_model_cycle_aspect, 0, nullptr, ""},
      {"adaptive fullscreen fixes aspect", &S::DisplayAspect, 1, [](LauncherModel& m) { m.aspect_modes = 6; m.offers_adaptive_view = true; m.settings.AdaptiveView = 1; m.settings.Fullscreen = 1; }, launcher_model_cycle_aspect, 1, nullptr, ""},
      {"view: modes 4, 4:3 -> 21:9", &S::DisplayAspect, 0, modes(4, false), launcher_model_cycle_view_mode, 2, launcher_model_view_mode_label, "21:9 (Ultrawide)"},
      {"view: modes 4, 21:9 -> 4:3", &S::DisplayAspect, 2, modes(4, false), launcher_model_cycle_view_mode, 0, launcher_model_view_mode_label, "4:3 (Native)"},
      {"view: modes 6, 21:9 -> adaptive", &S::AdaptiveView, 0, [](LauncherModel& m) { m.aspect_modes = 6; m.offers_adaptive_view = true; m.settings.DisplayAspect = 2; }, launcher_model_cycle_view_mode, 1, launcher_model_view_mode_label, "Adaptive"},
      {"view: adaptive -> 4:3", &S::DisplayAspect, 2, [](LauncherModel& m) { m.aspect_modes = 6; m.offers_adaptive_view = true; m.settings.AdaptiveView = 1; }, launcher_model_cycle_view_mode, 0, launcher_model_view_mode_label, "4:3 (Native)"},
      {"view: game list end wraps", &S::DisplayAspect, 2, game_list, launcher_model_cycle_view_mode, 0, launcher_model_view_mode_label, "4:3 (CRT)"},
      {"view: game list -> adaptive", &S::AdaptiveView, 0, [](LauncherModel& m) { m.aspect_labels = kThreeAspects; m.aspect_count = 3; m.offers_adaptive_view = true; m.settings.DisplayAspect = 2; }, launcher_model_cycle_view_mode, 1, launcher_model_view_mode_label, "Adaptive"},
      {"view: game list, adaptive not offered", &S::DisplayAspect, 2, [](LauncherModel& m) { m.aspect_labels = kThreeAspects; m.aspect_count = 3; m.settings.AdaptiveView = 1; }, launcher_model_cycle_view_mode, 0, launcher_model_view_mode_label, "4:3 (CRT)"},
      {"view: native -> 16:9 fixed", &S::Widescreen, 0, [](LauncherModel& m) { m.offers_widescreen = true; m.offers_adaptive_view = true; }, launcher_model_cycle_view_mode, 1, launcher_model_view_mode_label, "16:9 fixed"},
      {"view: 16:9 fixed -> adaptive", &S::AdaptiveView, 0, [](LauncherModel& m) { m.offers_widescreen = true; m.offers_adaptive_view = true; m.settings.Widescreen = 1; }, launcher_model_cycle_view_mode, 1, launcher_model_view_mode_label, "Adaptive"},
      {"view: adaptive -> native", &S::Widescreen, 0, [](LauncherModel& m) { m.offers_widescreen = true; m.offers_adaptive_view = true; m.settings.AdaptiveView = 1; }, launcher_model_cycle_view_mode, 0, launcher_model_view_mode_label, "Native"},
      {"view: no widescreen offered", &S::Widescreen, 1, nullptr, launcher_model_cycle_view_mode, 0, launcher_model_view_mode_label, "Native"},
  });
  auto m = bare_model();
  // The mask is still 0 here, which shows that aspect 0 is offered regardless of the mask and
  // aspect 1 is not.
  EXPECT_TRUE(launcher_model_aspect_offered(m.get(), 0));
  EXPECT_FALSE(launcher_model_aspect_offered(m.get(), 1));
  // With bit 2 as the single set bit, aspect 2 is offered while its neighbours 1 and 3 are
  // refused.
  m->aspect_modes = 4;
  EXPECT_FALSE(launcher_model_aspect_offered(m.get(), 1));
  EXPECT_TRUE(launcher_model_aspect_offered(m.get(), 2));
  EXPECT_FALSE(launcher_model_aspect_offered(m.get(), 3));
  EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
}

// A layout of -1 counts as 0 and steps to 1. Without a filter list, the texture filter is a plain
// switch in which any nonzero value counts as on, so 7 goes to 0. Cycling the screen kind needs no
// flag, but setting it requires offers_screen_model and then clamps to the kinds of the current
// profile: on SNES 9 becomes 3 and -2 becomes 0.
TEST(LauncherSettingsOps, LayoutsTextureFiltersAndScreenKinds) {
  using S = VantraLauncherCSettings;
  // The model keeps pointers to these arrays. Being static, they stay valid for as long as any
  // model uses them, and the lambdas below can name them without capturing.
  static const char* const kLayouts[] = {"Side by side", "Stacked"};
  static const char* const kFilterLabels[] = {"Nearest", "Smooth", "xBR"};
  // The setting stores one of these values and not a position in the list. The gaps make a mix-up
  // visible: after 3 comes 5, and 5 wraps to 0.
  static const int32_t kFilterValues[] = {0, 3, 5};
  auto layouts = [](LauncherModel& m) {
    m.display_layout_labels = kLayouts;
    m.display_layout_count = 2;
  };
  // Labels and values are matched by position, so both arrays need at least texture_filter_count
  // entries in the same order. Value 5 at position 2 is labelled "xBR".
  auto filters = [](LauncherModel& m) {
    m.texture_filter_labels = kFilterLabels;
    m.texture_filter_values = kFilterValues;
    m.texture_filter_count = 3;
  };
  run_cases({
      {"layout none", &S::DisplayLayout, 0, nullptr, launcher_model_cycle_display_layout, 0, launcher_model_display_layout_label, "Default"},
      {"layout 0 -> 1", &S::DisplayLayout, 0, layouts, launcher_model_cycle_display_layout, 1, launcher_model_display_layout_label, "Stacked"},
      {"layout wraps", &S::DisplayLayout, 1, layouts, launcher_model_cycle_display_layout, 0, launcher_model_display_layout_label, "Side by side"},
      {"layout -1", &S::DisplayLayout, -1, layouts, launcher_model_cycle_display_layout, 1, nullptr, ""},
      {"texture no list", &S::TextureFilter, 0, nullptr, launcher_model_toggle_texture_filter, 1, launcher_model_texture_filter_label, "Bilinear"},
      {"texture no list back", &S::TextureFilter, 7, nullptr, launcher_model_toggle_texture_filter, 0, launcher_model_texture_filter_label, "Nearest"},
      {"texture 3 -> 5", &S::TextureFilter, 3, filters, launcher_model_toggle_texture_filter, 5, launcher_model_texture_filter_label, "xBR"},
      {"texture 5 wraps", &S::TextureFilter, 5, filters, launcher_model_toggle_texture_filter, 0, launcher_model_texture_filter_label, "Nearest"},
      {"texture 4 not listed", &S::TextureFilter, 4, filters, launcher_model_toggle_texture_filter, 0, nullptr, ""},
      {"texture label of 4", &S::TextureFilter, 4, filters, [](LauncherModel*) {}, 4, launcher_model_texture_filter_label, "Nearest"},
      {"screen kind 0", &S::ScreenModel, 0, nullptr, launcher_model_cycle_screen_kind, 1, launcher_model_screen_kind_label, "CRT"},
      {"screen kind wraps", &S::ScreenModel, 3, nullptr, launcher_model_cycle_screen_kind, 0, launcher_model_screen_kind_label, "Raw"},
      {"screen kind GB", &S::ScreenModel, 5, [](LauncherModel& m) { m.profile = &kSystemProfileGb; }, launcher_model_cycle_screen_kind, 6, launcher_model_screen_kind_label, "Super Game Boy (No Border)"},
      {"set screen kind ungated", &S::ScreenModel, 1, nullptr, [](LauncherModel* m) { launcher_model_set_screen_kind(m, 2); }, 1, nullptr, ""},
      {"set screen kind 9", &S::ScreenModel, 1, [](LauncherModel& m) { m.offers_screen_model = true; }, [](LauncherModel* m) { launcher_model_set_screen_kind(m, 9); }, 3, launcher_model_screen_kind_label, "Trinitron"},
      {"set screen kind -2", &S::ScreenModel, 1, [](LauncherModel& m) { m.offers_screen_model = true; }, [](LauncherModel* m) { launcher_model_set_screen_kind(m, -2); }, 0, nullptr, ""},
  });
  auto m = bare_model();
  filters(*m);
  // A listed value passes through, and the unlisted 4 falls back to 0, which is why its label
  // reads "Nearest". With no model there is no list, so a nonzero value is reduced to 1, the plain
  // "on".
  EXPECT_EQ(launcher_model_normalize_texture_filter(m.get(), 5), 5);
  EXPECT_EQ(launcher_model_normalize_texture_filter(m.get(), 4), 0);
  EXPECT_EQ(launcher_model_normalize_texture_filter(nullptr, 4), 1);
  // The number of screen kinds comes from the profile, and names clamp to that range: 99 is read
  // as the last SNES kind, index 3, "Trinitron".
  EXPECT_EQ(launcher_model_screen_kind_count(m.get()), 4);
  EXPECT_STREQ(launcher_model_screen_kind_name(m.get(), 99), "Trinitron");
  // Changing the profile alone changes the count from 4 to 5. An index below 0 is read as the
  // first kind.
  m->profile = &kSystemProfileGba;
  EXPECT_EQ(launcher_model_screen_kind_count(m.get()), 5);
  EXPECT_STREQ(launcher_model_screen_kind_name(m.get(), -1), "Raw");
}

// The renderer can be described by labels, by ids or by neither. At start an index beyond the
// label list moves to the entry naming OpenGL, or to 0 if there is none, while an index within the
// list is kept. With ids, the stored Renderer string decides instead of the index: "opengl"
// selects 1 even if the index was 0, and the unknown "vulkan" falls back to 0.
TEST(LauncherSettingsOps, RendererShaderAndSync) {
  using S = VantraLauncherCSettings;
  // The OpenGL entry carries extra text, so the row that starts at 7 shows that the entry is found
  // without its label being exactly "OpenGL".
  static const char* const kLabels[] = {"SDL", "OpenGL (fast)"};
  static const char* const kNoGl[] = {"SDL", "Software"};
  static const char* const kIds[] = {"sdl", "opengl"};
  // The first label is left empty on purpose, as the row about the fallback expects the id "sdl"
  // to be shown in its place.
  static const char* const kIdLabels[] = {"", "OpenGL"};
  auto labels = [](LauncherModel& m) {
    m.offers_renderer = true;
    m.renderer_labels = kLabels;
    m.renderer_count = 2;
  };
  auto ids = [](LauncherModel& m) {
    m.offers_renderer = true;
    m.renderer_ids = kIds;
    m.renderer_labels = kIdLabels;
    m.renderer_count = 2;
  };
  // VRR is a separate flag because it lengthens the cycle: after 3 comes 4 when it is offered and
  // 1 when it is not.
  auto vsync = [](bool vrr) {
    return [vrr](LauncherModel& m) {
      m.offers_vsync = true;
      m.offers_vrr = vrr;
    };
  };
  // Setting an index clamps it, but setting an unknown id leaves the choice alone. A shader path
  // moves the output to OpenGL, through OutputMethod 2 and, where two ids are offered, also
  // through the index; an empty path changes nothing. VSync values are 1 On, 2 Off, 3 Adaptive and
  // 4 VRR. An unknown value counts as 1, so 9 steps to 2, and a request for 4 without VRR is
  // ignored, not clamped. Setups that call ids capture it by reference, which holds because the
  // rows run before this function returns.
  run_cases({
      {"start: label list 7 -> OpenGL", &S::RendererIndex, 7, labels, launcher_model_apply_renderer_settings, 1, launcher_model_renderer_label, "OpenGL (fast)"},
      {"start: label list without OpenGL", &S::RendererIndex, 7, [](LauncherModel& m) { m.offers_renderer = true; m.renderer_labels = kNoGl; m.renderer_count = 2; }, launcher_model_apply_renderer_settings, 0, launcher_model_renderer_label, "SDL"},
      {"start: label list in range stays", &S::RendererIndex, 0, labels, launcher_model_apply_renderer_settings, 0, nullptr, ""},
      {"start: built-in 5 -> 1", &S::RendererIndex, 5, [](LauncherModel& m) { m.offers_renderer = true; }, launcher_model_apply_renderer_settings, 1, launcher_model_renderer_label, "OpenGL"},
      {"start: built-in NES names", &S::RendererIndex, 0, [](LauncherModel& m) { m.offers_renderer = true; m.profile = &kSystemProfileNes; }, launcher_model_apply_renderer_settings, 0, launcher_model_renderer_label, "Accelerated"},
      {"start: ungated", &S::RendererIndex, 5, nullptr, launcher_model_apply_renderer_settings, 5, nullptr, ""},
      {"start: id list, unknown id", &S::RendererIndex, 1, [&](LauncherModel& m) { ids(m); std::strcpy(m.settings.Renderer, "vulkan"); }, launcher_model_apply_renderer_settings, 0, launcher_model_renderer_id, "sdl"},
      {"start: id list, known id", &S::RendererIndex, 0, [&](LauncherModel& m) { ids(m); std::strcpy(m.settings.Renderer, "opengl"); }, launcher_model_apply_renderer_settings, 1, launcher_model_renderer_label, "OpenGL"},
      {"id list label falls back to id", &S::RendererIndex, 0, ids, [](LauncherModel*) {}, 0, launcher_model_renderer_label, "sdl"},
      {"set renderer 9 clamps", &S::RendererIndex, 0, ids, [](LauncherModel* m) { launcher_model_set_renderer(m, 9); }, 1, launcher_model_renderer_id, "opengl"},
      {"set renderer -1", &S::RendererIndex, 1, labels, [](LauncherModel* m) { launcher_model_set_renderer(m, -1); }, 0, launcher_model_renderer_id, ""},
      {"set renderer ungated", &S::RendererIndex, 1, nullptr, [](LauncherModel* m) { launcher_model_set_renderer(m, 0); }, 1, nullptr, ""},
      {"set renderer id", &S::RendererIndex, 0, ids, [](LauncherModel* m) { launcher_model_set_renderer_id(m, "opengl"); }, 1, nullptr, ""},
      {"set unknown renderer id", &S::RendererIndex, 1, ids, [](LauncherModel* m) { launcher_model_set_renderer_id(m, "metal"); }, 1, nullptr, ""},
      {"toggle id list wraps", &S::RendererIndex, 1, ids, launcher_model_toggle_renderer, 0, launcher_model_renderer_id, "sdl"},
      {"toggle built-in (no gate)", &S::RendererIndex, 0, nullptr, launcher_model_toggle_renderer, 1, nullptr, ""},
      {"shader switches to OpenGL", &S::OutputMethod, 0, [](LauncherModel& m) { m.offers_shader = true; m.renderer_ids = kIds + 1; m.renderer_count = 1; }, [](LauncherModel* m) { launcher_model_set_shader_path(m, "shaders/crt.glslp"); }, 2, launcher_model_renderer_id, ""},
      {"shader with two ids", &S::RendererIndex, 0, [&](LauncherModel& m) { ids(m); m.offers_shader = true; }, [](LauncherModel* m) { launcher_model_set_shader_path(m, "crt.glslp"); }, 1, launcher_model_renderer_id, "opengl"},
      {"empty shader leaves output", &S::OutputMethod, 0, [](LauncherModel& m) { m.offers_shader = true; }, [](LauncherModel* m) { launcher_model_set_shader_path(m, ""); }, 0, nullptr, ""},
      {"vsync 3 -> 4 with VRR", &S::VSync, 3, vsync(true), launcher_model_cycle_vsync, 4, launcher_model_vsync_label, "VRR"},
      {"vsync 4 -> 1 with VRR", &S::VSync, 4, vsync(true), launcher_model_cycle_vsync, 1, launcher_model_vsync_label, "On"},
      {"vsync 3 -> 1", &S::VSync, 3, vsync(false), launcher_model_cycle_vsync, 1, nullptr, ""},
      {"vsync 9 -> 2", &S::VSync, 9, vsync(false), launcher_model_cycle_vsync, 2, launcher_model_vsync_label, "Off"},
      {"vsync ungated", &S::VSync, 1, nullptr, launcher_model_cycle_vsync, 1, nullptr, ""},
      {"set vsync 4 without VRR", &S::VSync, 2, vsync(false), [](LauncherModel* m) { launcher_model_set_vsync(m, 4); }, 2, nullptr, ""},
      {"set vsync 3", &S::VSync, 2, vsync(false), [](LauncherModel* m) { launcher_model_set_vsync(m, 3); }, 3, launcher_model_vsync_label, "Adaptive"},
      {"toggle vsync off", &S::VSync, 3, vsync(false), launcher_model_toggle_vsync, 2, nullptr, ""},
      {"toggle vsync on", &S::VSync, 2, vsync(false), launcher_model_toggle_vsync, 1, nullptr, ""},
      {"vsync label 7", &S::VSync, 7, nullptr, [](LauncherModel*) {}, 7, launcher_model_vsync_label, "On"},
  });
  auto m = bare_model();
  static const char* const kResLabels[] = {"720p", "1080p"};
  static const int32_t kResValues[] = {720, 1080};
  m->offers_internal_resolution = true;
  m->internal_resolution_labels = kResLabels;
  m->internal_resolution_values = kResValues;
  m->internal_resolution_count = 2;
  // 900 is not among the offered values, so the correction at start has something to replace: the
  // setting becomes 720, whose index is 0.
  m->settings.InternalResolution = 900;
  launcher_model_apply_internal_resolution_settings(m.get());
  EXPECT_EQ(m->settings.InternalResolution, 720);
  EXPECT_EQ(launcher_model_internal_resolution_index(m.get()), 0);
  // The argument is an index, not a resolution: 1 selects the value 1080 and the label "1080p".
  launcher_model_set_internal_resolution(m.get(), 1);
  EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "1080p");
  // Index 2 is one past the end of the two entries and must not move the setting off 1080.
  launcher_model_set_internal_resolution(m.get(), 2);
  EXPECT_EQ(m->settings.InternalResolution, 1080);
  // The render pipeline is offered only with renderer 1, its switches only
  // while the render thread is on.
  m->offers_render_pipeline = true;
  m->settings.RendererIndex = 0;
  EXPECT_FALSE(launcher_model_render_pipeline_offered(m.get()));
  m->settings.RendererIndex = 1;
  EXPECT_TRUE(launcher_model_render_pipeline_offered(m.get()));
  // RenderThread is still 0 from the zeroed model, so the pipeline itself is offered while its
  // switches stay disabled.
  EXPECT_FALSE(launcher_model_render_pipeline_children_enabled(m.get()));
  m->settings.RenderThread = 1;
  EXPECT_TRUE(launcher_model_render_pipeline_children_enabled(m.get()));
}

// The frequency cycle runs from 48000 through 32040 and 32000 to 44100, and the unknown 22050
// restarts at 32000. Volume stays within 0 to 100: 95 + 10 stops at 100 and 3 - 10 at 0. Run-ahead
// is capped at 4. Rewind depth and interval move from an unlisted value to a larger listed one, 75
// to 100 and 20 to 30. Their labels show an unlisted value as it is, but treat 0 as unset and show
// the defaults 50 and 15.
TEST(LauncherSettingsOps, AudioRewindAndInput) {
  using S = VantraLauncherCSettings;
  static const char* const kLanguages[] = {"English", "Deutsch"};
  // This one flag gates the rewind switch, its depth and its interval alike.
  auto rewind = [](LauncherModel& m) { m.offers_rewind = true; };
  run_cases({
      {"freq 32000", &S::AudioFreq, 32000, nullptr, launcher_model_cycle_freq, 44100, nullptr, ""},
      {"freq 48000", &S::AudioFreq, 48000, nullptr, launcher_model_cycle_freq, 32040, nullptr, ""},
      {"freq 32040 wraps", &S::AudioFreq, 32040, nullptr, launcher_model_cycle_freq, 32000, nullptr, ""},
      {"freq 22050", &S::AudioFreq, 22050, nullptr, launcher_model_cycle_freq, 32000, nullptr, ""},
      {"volume +10 from 95", &S::Volume, 95, nullptr, [](LauncherModel* m) { launcher_model_volume_delta(m, 10); }, 100, nullptr, ""},
      {"volume -10 from 3", &S::Volume, 3, nullptr, [](LauncherModel* m) { launcher_model_volume_delta(m, -10); }, 0, nullptr, ""},
      {"spu hq", &S::SpuHq, 0, nullptr, launcher_model_toggle_spu_hq, 1, nullptr, ""},
      {"run-ahead 9", &S::RunAhead, 0, [](LauncherModel& m) { m.offers_run_ahead = true; }, [](LauncherModel* m) { launcher_model_set_run_ahead(m, 9); }, 4, nullptr, ""},
      {"run-ahead ungated", &S::RunAhead, 0, nullptr, [](LauncherModel* m) { launcher_model_set_run_ahead(m, 9); }, 0, nullptr, ""},
      {"rewind on", &S::RewindEnabled, 0, rewind, launcher_model_toggle_rewind_enabled, 1, nullptr, ""},
      {"rewind ungated", &S::RewindEnabled, 0, nullptr, launcher_model_toggle_rewind_enabled, 0, nullptr, ""},
      {"depth 200 wraps", &S::RewindDepth, 200, rewind, launcher_model_cycle_rewind_depth, 50, launcher_model_rewind_depth_label, "50"},
      {"depth 75", &S::RewindDepth, 75, rewind, launcher_model_cycle_rewind_depth, 100, launcher_model_rewind_depth_label, "100"},
      {"depth ungated", &S::RewindDepth, 75, nullptr, launcher_model_cycle_rewind_depth, 75, launcher_model_rewind_depth_label, "75"},
      {"depth label 0", &S::RewindDepth, 0, nullptr, [](LauncherModel*) {}, 0, launcher_model_rewind_depth_label, "50"},
      {"interval 20", &S::RewindInterval, 20, rewind, launcher_model_cycle_rewind_interval, 30, launcher_model_rewind_interval_label, "30"},
      {"interval 30 wraps", &S::RewindInterval, 30, rewind, launcher_model_cycle_rewind_interval, 1, launcher_model_rewind_interval_label, "1"},
      {"interval 15", &S::RewindInterval, 15, rewind, launcher_model_cycle_rewind_interval, 30, nullptr, ""},
      {"interval label 5", &S::RewindInterval, 5, nullptr, [](LauncherModel*) {}, 5, launcher_model_rewind_interval_label, "5"},
      {"interval label 0", &S::RewindInterval, 0, nullptr, [](LauncherModel*) {}, 0, launcher_model_rewind_interval_label, "15"},
      {"skip fmv", &S::SkipFmv, 1, nullptr, launcher_model_toggle_skip_fmv, 0, nullptr, ""},
      {"turbo loads", &S::TurboLoads, 0, nullptr, launcher_model_toggle_turbo_loads, 1, nullptr, ""},
      {"language none", &S::Language, 0, nullptr, launcher_model_cycle_language, 0, launcher_model_language_label, ""},
      {"language wraps", &S::Language, 1, [](LauncherModel& m) { m.language_labels = kLanguages; m.language_count = 2; }, launcher_model_cycle_language, 0, launcher_model_language_label, "English"},
  });
  // The dead zone steps by 5 up to 50 for players 1 and 2 together.
  struct Dz {
    // The dead zone needs its own small table, because it is an array with one entry per player
    // and an element of an array cannot be named by a Field.
    int before, after;
    const char* label;
  };
  // A value between steps goes to the next multiple of 5, so 12 becomes 15 and 47 becomes 50.
  // Values outside the range are clamped first: -3 counts as 0 and steps to 5, 80 counts as 50 and
  // wraps to 0. The type is spelled out for each entry because a range-for cannot deduce it from
  // nested braces.
  for (const Dz& c : {Dz{47, 50, "50%"}, Dz{50, 0, "0%"}, Dz{-3, 5, "5%"}, Dz{0, 5, "5%"},
                      Dz{80, 0, "0%"}, Dz{12, 15, "15%"}}) {
    SCOPED_TRACE(c.before);
    auto m = bare_model();
    // Only the first player's value is set. The second starts at 0, so finding the result there
    // too shows that the cycle writes both.
    m->settings.Deadzone[0] = c.before;
    launcher_model_cycle_deadzone_pct(m.get());
    EXPECT_EQ(m->settings.Deadzone[0], c.after);
    EXPECT_EQ(m->settings.Deadzone[1], c.after);
    EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), c.label);
  }
  auto m = bare_model();
  // The label clamps on its own, without a cycle having corrected the stored value first.
  m->settings.Deadzone[0] = 90;
  EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), "50%");
  m->settings.Deadzone[0] = -9;
  EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), "0%");
}

// Copies the text into a std::string straight away. The pointer may refer to a buffer that the
// next label call overwrites, as the volume label below does. The user argument must point to a
// vector of strings.
void collect(const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); }

// The enumeration reports the label of the current value, applies the cycle, and goes on until a
// label comes round again or the limit is reached. It returns the number of labels reported.
TEST(LauncherSettingsOps, EachCycleLabelEnumeratesOnAScratchCopy) {
  auto m = bare_model();
  m->settings.Fullscreen = 0;
  std::vector<std::string> seen;
  EXPECT_EQ(launcher_model_each_cycle_label(m.get(), launcher_model_cycle_fullscreen,
                                            launcher_model_fullscreen_label, collect, &seen),
            3);
  // The order counts as well: the starting value comes first and the rest follow in cycle order.
  // The next step would give "Off" again, which ends the run.
  EXPECT_EQ(seen, (std::vector<std::string>{"Off", "Borderless", "Exclusive"}));
  // The setting still has its starting value, so a caller can list the choices without changing
  // the user's selection.
  EXPECT_EQ(m->settings.Fullscreen, 0);
  // A cycle that never repeats a label stops at 64.
  seen.clear();
  m->settings.Volume = 0;
  // Adds to the field directly, with no wrap or clamp, so each step yields a new number and the
  // limit is what ends the run: 64 labels, "0" to "63".
  auto up = [](LauncherModel* model) { model->settings.Volume += 1; };
  auto volume = [](const LauncherModel* model) {
    // Static, because the returned pointer has to stay valid after the lambda returns. Every call
    // overwrites the same buffer, so a text must be copied before the next one is made.
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%d", model->settings.Volume);
    // The cast makes the deduced return type const char*, as in the model's own label functions; a
    // bare buf would give char*.
    return static_cast<const char*>(buf);
  };
  EXPECT_EQ(launcher_model_each_cycle_label(m.get(), up, volume, collect, &seen), 64);
  // A cycle that does nothing reports its one text.
  seen.clear();
  // offers_fmv_filter is off in this model, so the cycle leaves the value alone and the first
  // label repeats at once.
  EXPECT_EQ(launcher_model_each_cycle_label(m.get(), launcher_model_cycle_fmv_filter,
                                            launcher_model_fmv_filter_label, collect, &seen),
            1);
  EXPECT_EQ(launcher_model_each_cycle_label(nullptr, launcher_model_cycle_fmv_filter,
                                            launcher_model_fmv_filter_label, collect, &seen),
            0);
}

// The calls without a check pass simply by returning: reading through the null model would crash
// the test. The second arguments are ordinary valid values, so the null model is the one unusual
// input.
TEST(LauncherSettingsOps, NullSafeOperations) {
  launcher_model_toggle_affine_filter(nullptr);
  launcher_model_toggle_frame_blend(nullptr);
  launcher_model_toggle_scanlines(nullptr);
  launcher_model_cycle_fmv_filter(nullptr);
  launcher_model_set_scale(nullptr, 3);
  launcher_model_set_fullscreen(nullptr, 1);
  launcher_model_set_scanline_strength_pct(nullptr, 5);
  launcher_model_cycle_view_mode(nullptr);
  launcher_model_cycle_display_layout(nullptr);
  launcher_model_cycle_scaling_filter(nullptr);
  launcher_model_set_screen_kind(nullptr, 1);
  launcher_model_set_renderer(nullptr, 1);
  launcher_model_set_renderer_id(nullptr, "x");
  launcher_model_apply_renderer_settings(nullptr);
  launcher_model_set_shader_path(nullptr, "x");
  launcher_model_clear_shader_path(nullptr);
  launcher_model_set_vsync(nullptr, 1);
  launcher_model_cycle_vsync(nullptr);
  launcher_model_toggle_vsync(nullptr);
  launcher_model_set_run_ahead(nullptr, 1);
  launcher_model_toggle_rewind_enabled(nullptr);
  launcher_model_cycle_rewind_depth(nullptr);
  launcher_model_cycle_rewind_interval(nullptr);
  // With no model, labels still return readable text, so the caller has something to display
  // without checking first. Several match the text for an unset value, such as "50" for the depth
  // and "15" for the interval.
  EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
  EXPECT_STREQ(launcher_model_display_layout_label(nullptr), "Default");
  EXPECT_STREQ(launcher_model_fmv_filter_label(nullptr), "Bicubic");
  EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
  EXPECT_STREQ(launcher_model_rewind_depth_label(nullptr), "50");
  EXPECT_STREQ(launcher_model_rewind_interval_label(nullptr), "15");
  EXPECT_STREQ(launcher_model_renderer_label_at(nullptr, 0), "");
  EXPECT_STREQ(launcher_model_renderer_id(nullptr), "");
  EXPECT_EQ(launcher_model_renderer_count(nullptr), 0);
  EXPECT_EQ(launcher_model_renderer_note(nullptr), nullptr);
  // The result is -1 because 0 would be a real position in the list.
  EXPECT_EQ(launcher_model_internal_resolution_index(nullptr), -1);
  EXPECT_EQ(launcher_model_vsync_forced_off_by(nullptr), nullptr);
}

// A provider with two features, the second enabled and forcing vsync off.
int two_features(void*) { return 2; }
// Fills the caller's record and returns 1 for success. For index 0 it does not touch
// forces_vsync_off, so the expected result relies on the record arriving cleared.
int get_feature(void*, int index, VantraLauncherCModFeature* out) {
  if (index == 0) {
    std::strcpy(out->id, "plain");
    out->enabled = 1;
    return 1;
  }
  // Every index other than 0 ends up here; the count of 2 reported by two_features is what keeps
  // the caller to indexes 0 and 1.
  std::strcpy(out->id, "fast-present");
  out->enabled = 1;
  out->forces_vsync_off = 1;
  return 1;
}

TEST(LauncherSettingsOps, VsyncForcedOffByAModFeature) {
  auto m = bare_model();
  // The empty braces set both function pointers to null, which the first check needs. The model is
  // given the address of this object, so it has to live until the last query.
  VantraLauncherCModProvider provider{};
  m->mod_provider = &provider;
  EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);  // slots missing
  // The slots are filled in after the provider was attached, and the model sees them because it
  // refers to this same object.
  provider.feature_count = two_features;
  provider.feature_get = get_feature;
  const char* name = launcher_model_vsync_forced_off_by(m.get());
  // ASSERT ends the test here if no name came back, so the comparison below has a string to work
  // with.
  ASSERT_NE(name, nullptr);
  // "plain" is enabled too and comes first, so this also shows that the search passes over
  // features that do not force vsync off.
  EXPECT_STREQ(name, "fast-present");  // no display name: the id
}

}  // namespace

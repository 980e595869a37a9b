// Picture settings of the launcher model: window scale and size, fullscreen,
// filters, view mode and aspect, layouts, widescreen cells, antialiasing,
// supersampling, texture and FMV filtering, screen model, scanlines and frame
// interpolation. They change only the model's working settings copy.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Steps, sets and names the picture settings held in the model. The cycle functions move a value
// to its next choice and wrap at the end, bringing unlisted stored values back into the list, and
// the label functions turn the same values into text. Some settings act together: LinearFiltering
// and ScalingFilter form one three-way choice, and AdaptiveView, DisplayAspect and Widescreen form
// the view mode. launcher_model_each_cycle_label joins both halves by running a cycle and a label
// function on a private copy to list the choices.
int clampi(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Entry i of a list of n texts: the first for i < 0, the last past the end.
const char* entry(const char* const* list, int n, int i) {
  // A missing list or a null entry becomes an empty text, so callers never get null. With three
  // entries, index 7 gives the last one.
  if (!list || n <= 0) return "";
  const char* t = list[i < 0 ? 0 : std::min(i, n - 1)];
  return t ? t : "";
}

// Finds the value and returns its successor, wrapping at the end: in 960, 1280, 1600, 1920 the
// value 1920 leads to 960. A value not in the list gives other.
int next_in(const int* order, int n, int value, int other) {
  for (int i = 0; i < n; ++i)
    if (order[i] == value) return order[(i + 1) % n];
  return other;
}

// The count is used as a divisor by the cycles, so a list with no entries must not count as one.
bool has_game_aspects(const LauncherModel* m) { return m->aspect_labels && m->aspect_count > 0; }

const char* const kBuiltinAspects[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char* const kBuiltinScreenKinds[4] = {"Raw", "CRT", "Composite", "Trinitron"};

const char* const* screen_kind_names(const LauncherModel* m, int* count) {
  const LauncherSystemProfile* p = m ? m->profile : nullptr;
  // A profile's own names win when there are any. Both paths yield a count of at least 1, which
  // the modulo in launcher_model_cycle_screen_kind depends on.
  if (p && p->screen_kind_labels && p->screen_kind_count > 0) {
    *count = p->screen_kind_count;
    return p->screen_kind_labels;
  }
  *count = 4;
  return kBuiltinScreenKinds;
}

// Tests only the count, so the label function checks for the label list separately.
bool has_texture_list(const LauncherModel* m) { return m && m->texture_filter_count > 0; }

// Adaptive view as the last step of the view-mode cycle.
void wrap_to_adaptive(LauncherModel* m) {
  // DisplayAspect keeps its last value while adaptive view is on; the following step of the cycle
  // resets it to 0.
  if (m->offers_adaptive_view)
    m->settings.AdaptiveView = 1;
  else
    m->settings.DisplayAspect = 0;
}

}  // namespace

/* ---- toggles ---- */

void launcher_model_toggle_filter(LauncherModel* m) {
  if (!m) return;
  VantraLauncherCSettings& s = m->settings;
  s.LinearFiltering = s.LinearFiltering == 0 ? 1 : 0;
  // The label tests ScalingFilter first, so leaving it set would still show "Sharp fractional"
  // after linear filtering was switched on.
  if (s.LinearFiltering && m->offers_scaling_filter) s.ScalingFilter = 0;
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
  if (!m || !m->offers_affine_filter) return;
  m->settings.AffineFilter = m->settings.AffineFilter == 0 ? 1 : 0;
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
  if (!m || !m->offers_frame_blend) return;
  m->settings.FrameBlend = m->settings.FrameBlend == 0 ? 1 : 0;
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
  if (!m || !m->offers_widescreen) return;
  m->settings.Widescreen = m->settings.Widescreen == 0 ? 1 : 0;
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
  if (!m || !m->offers_adaptive_view) return;
  m->settings.AdaptiveView = m->settings.AdaptiveView == 0 ? 1 : 0;
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
  if (!m || !m->offers_scanlines) return;
  VantraLauncherCSettings& s = m->settings;
  s.Scanlines = s.Scanlines == 0 ? 1 : 0;
  // A strength of 0 counts as not yet chosen and becomes 50, the getter's fallback as well. A
  // strength set earlier survives switching off and on.
  if (s.Scanlines && s.ScanlineStrength == 0) s.ScanlineStrength = 50;
}

void launcher_model_toggle_frame_interp(LauncherModel* m) {
  if (!m) return;
  m->settings.FrameInterp = m->settings.FrameInterp == 0 ? 1 : 0;
}

void launcher_model_toggle_fullscreen(LauncherModel* m) {
  if (!m) return;
  m->settings.Fullscreen = m->settings.Fullscreen == 0 ? 1 : 0;
}

/* ---- fixed-order cycles ---- */

void launcher_model_cycle_scale(LauncherModel* m) {
  if (!m) return;
  int& v = m->settings.WindowScale;
  // Steps through 1 to 6. launcher_model_set_scale allows up to 10, and from a scale above 6 the
  // next step is 1.
  v = (v >= 1 && v <= 5) ? v + 1 : 1;
}

void launcher_model_cycle_window_size(LauncherModel* m) {
  if (!m) return;
  static const int kOrder[] = {960, 1280, 1600, 1920};
  m->settings.WindowSize = next_in(kOrder, 4, m->settings.WindowSize, 1280);
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
  if (!m) return;
  // Clamped before stepping, so a stored 7 counts as 2 and moves on to 0.
  m->settings.Fullscreen = (clampi(m->settings.Fullscreen, 0, 2) + 1) % 3;
}

void launcher_model_cycle_aa(LauncherModel* m) {
  if (!m) return;
  static const int kOrder[] = {0, 2, 4, 8};
  m->settings.Antialiasing = next_in(kOrder, 4, m->settings.Antialiasing, 0);
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
  if (!m) return;
  int& v = m->settings.Supersampling;
  // Zero and negative values count as factor 1, so the next step is 2. Otherwise 1, 2, 3, 4 wrap
  // to 1, and a stored 9 is treated as 4.
  if (v <= 0)
    v = 2;
  else
    v = std::min(v, 4) % 4 + 1;
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
  if (!m || !m->offers_fmv_filter) return;
  int& v = m->settings.FmvFilter;
  // Values outside 1..4 go to 1. That suits the label, which shows them as "Bicubic" like 4, whose
  // next step is also 1.
  v = (v >= 1 && v <= 4) ? v % 4 + 1 : 1;
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
  if (!m) return;
  static const int kOrder[] = {0, 90, 120, 144, 165, 240};
  // 0 means the display's refresh rate. An unlisted rate continues at 90, the step that follows 0.
  m->settings.InterpFps = next_in(kOrder, 6, m->settings.InterpFps, 90);
}

/* ---- sets and getters ---- */

void launcher_model_set_scale(LauncherModel* m, int scale) {
  if (m) m->settings.WindowScale = clampi(scale, 1, 10);
}

void launcher_model_set_fullscreen(LauncherModel* m, int mode) {
  if (m) m->settings.Fullscreen = clampi(mode, 0, 2);
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int pct) {
  // The lower limit is 1, because 0 is the value that launcher_model_toggle_scanlines replaces
  // with 50.
  if (m && m->offers_scanlines) m->settings.ScanlineStrength = clampi(pct, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m) {
  if (!m) return 50;
  const int v = m->settings.ScanlineStrength;
  return (v >= 1 && v <= 100) ? v : 50;
}

void launcher_model_ws_cells_delta(LauncherModel* m, int delta) {
  if (!m || !m->profile || !m->profile->ws_cells) return;
  int& cells = m->settings.WidescreenCells;
  // A stored 0 stands for the default of 8, so a delta of +1 gives 9 and -1 gives 7. The result is
  // written out and stays within 1..16.
  cells = clampi((cells == 0 ? 8 : cells) + delta, 1, 16);
}

int launcher_model_aspect_offered(const LauncherModel* m, int kind) {
  // The native aspect is offered even without a model. For the other two, aspect_modes is a mask
  // with bit 1 for kind 1 and bit 2 for kind 2, so a mask of 4 offers only kind 2.
  if (kind == 0) return 1;
  if (!m || (kind != 1 && kind != 2)) return 0;
  return (m->aspect_modes & (1 << kind)) != 0;
}

void launcher_model_cycle_aspect(LauncherModel* m) {
  if (!m) return;
  VantraLauncherCSettings& s = m->settings;
  // Adaptive view in fullscreen fixes the aspect.
  if (m->offers_adaptive_view && s.AdaptiveView && s.Fullscreen != 0) return;
  if (has_game_aspects(m)) {
    const int n = m->aspect_count;
    // A negative value counts as 0 and one past the end as the last. With three aspects, -1 gives
    // 1, while 2 and 9 both give 0.
    s.DisplayAspect = (s.DisplayAspect < 0 ? 1 : std::min(s.DisplayAspect, n - 1) + 1) % n;
    return;
  }
  if (m->aspect_modes == 0) return;
  // Aspects that are not offered are skipped. With a mask of 4 the cycle goes 0, 2, 0; with a mask
  // of 2 it goes 0, 1, 0.
  const int n = (clampi(s.DisplayAspect, 0, 2) + 1) % 3;
  if (n == 0)
    s.DisplayAspect = 0;
  else if (n == 1 && launcher_model_aspect_offered(m, 1))
    s.DisplayAspect = 1;
  else
    s.DisplayAspect = launcher_model_aspect_offered(m, 2) ? 2 : 0;
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
  if (!m) return;
  VantraLauncherCSettings& s = m->settings;
  // The same pattern holds in the three branches below: adaptive view is the last stop, and
  // leaving it returns to native. If the flag is set but adaptive view is not offered, the flag is
  // left alone and only the aspect or the widescreen switch moves.
  const bool adaptive_on = s.AdaptiveView != 0;
  if (has_game_aspects(m)) {
    if (adaptive_on && m->offers_adaptive_view) {
      s.AdaptiveView = 0;
      s.DisplayAspect = 0;
      return;
    }
    const int next = s.DisplayAspect + 1;
    // With three aspects and adaptive view offered, the order is 0, 1, 2, adaptive, 0. Stepping
    // past the end, or from a value below -1, goes to adaptive view or else to aspect 0.
    const bool in_range = next >= 0 && next < m->aspect_count;
    if (adaptive_on)
      s.DisplayAspect = in_range ? next : 0;
    else if (in_range)
      s.DisplayAspect = next;
    else
      wrap_to_adaptive(m);
    return;
  }
  if (m->aspect_modes != 0) {
    if (adaptive_on && m->offers_adaptive_view) {
      s.AdaptiveView = 0;
      s.DisplayAspect = 0;
      return;
    }
    const int next = s.DisplayAspect + 1;
    // A negative stored aspect restarts at native instead of stepping on to adaptive view.
    if (next <= 0) {
      s.DisplayAspect = 0;
    } else if (next == 1) {
      // If 16:9 is missing, 21:9 is tried before the wrap: a mask of 4 with adaptive view gives 0,
      // 2, adaptive, 0.
      if (launcher_model_aspect_offered(m, 1))
        s.DisplayAspect = 1;
      else if (launcher_model_aspect_offered(m, 2))
        s.DisplayAspect = 2;
      else
        wrap_to_adaptive(m);
    } else if (next == 2 && launcher_model_aspect_offered(m, 2)) {
      s.DisplayAspect = 2;
    } else {
      wrap_to_adaptive(m);
    }
    return;
  }
  // Widescreen switch only: Native, 16:9 fixed, Adaptive.
  if (adaptive_on && m->offers_adaptive_view) {
    s.AdaptiveView = 0;
    s.Widescreen = 0;
  } else if (adaptive_on) {
    s.Widescreen = m->offers_widescreen ? (s.Widescreen == 0 ? 1 : 0) : 0;
  } else if (m->offers_widescreen && s.Widescreen == 0) {
    s.Widescreen = 1;
  } else if (m->offers_adaptive_view) {
    // Widescreen is switched off as adaptive view goes on, so the two modes are not active
    // together.
    s.Widescreen = 0;
    s.AdaptiveView = 1;
  } else {
    s.Widescreen = 0;
  }
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
  if (!m || !m->display_layout_labels || m->display_layout_count <= 0) return;
  const int n = m->display_layout_count;
  int& v = m->settings.DisplayLayout;
  // A single layout always gives 0, and a value past the end wraps as if it were the last layout.
  v = (v < 0 ? 1 : std::min(v, n - 1) + 1) % n;
}

int launcher_model_normalize_texture_filter(const LauncherModel* m, int value) {
  // Without a list the setting is a plain on/off switch, so any nonzero value becomes 1.
  if (!has_texture_list(m)) return value != 0 ? 1 : 0;
  for (int i = 0; i < m->texture_filter_count; ++i)
    if (m->texture_filter_values[i] == value) return value;
  // The list holds setting values, not positions: with 0, 2 and 5, a stored 2 is kept and a stored
  // 3 becomes 0, the first entry.
  return m->texture_filter_values[0];
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
  if (!m) return;
  int& v = m->settings.TextureFilter;
  if (!has_texture_list(m)) {
    v = v == 0 ? 1 : 0;
    return;
  }
  const int n = m->texture_filter_count;
  // Looks up the position of the stored value and writes the next listed value, so 0, 2, 5 leads
  // from 5 back to 0. A value not found falls through to the first entry.
  for (int i = 0; i < n; ++i) {
    if (m->texture_filter_values[i] == v) {
      v = m->texture_filter_values[(i + 1) % n];
      return;
    }
  }
  v = m->texture_filter_values[0];
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
  if (!m || !m->offers_scaling_filter) return;
  VantraLauncherCSettings& s = m->settings;
  // The order is nearest, linear, sharp fractional, nearest. ScalingFilter is tested first, so a
  // model with both flags set goes to nearest and clears both.
  if (s.ScalingFilter) {
    s.ScalingFilter = 0;
    s.LinearFiltering = 0;
  } else if (s.LinearFiltering) {
    s.LinearFiltering = 0;
    s.ScalingFilter = 1;
  } else {
    s.LinearFiltering = 1;
  }
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
  if (!m) return;
  int count = 0;
  screen_kind_names(m, &count);
  int& v = m->settings.ScreenModel;
  // The count is at least 1 here. With the four built-in names, 3 wraps to 0 and a negative value
  // moves to 1.
  v = (v < 0 ? 1 : std::min(v, count - 1) + 1) % count;
}

void launcher_model_set_screen_kind(LauncherModel* m, int index) {
  if (!m || !m->offers_screen_model) return;
  int count = 0;
  screen_kind_names(m, &count);
  // Clamps instead of wrapping, so an index that is too large selects the last kind.
  m->settings.ScreenModel = index < 0 ? 0 : std::min(index, count - 1);
}

int launcher_model_screen_kind_count(const LauncherModel* m) {
  int count = 0;
  screen_kind_names(m, &count);
  return count;
}

const char* launcher_model_screen_kind_name(const LauncherModel* m, int index) {
  int count = 0;
  const char* const* names = screen_kind_names(m, &count);
  return entry(names, count, index);
}

/* ---- labels ---- */

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
  if (!m) return "Nearest";
  if (m->settings.ScalingFilter) return "Sharp fractional";
  return m->settings.LinearFiltering ? "Linear" : "Nearest";
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
  if (!m) return "Native";
  const VantraLauncherCSettings& s = m->settings;
  // Checks in the same order as launcher_model_cycle_view_mode, so the text names the state the
  // cycle steps from. An AdaptiveView flag that is not offered is ignored.
  if (m->offers_adaptive_view && s.AdaptiveView) return "Adaptive";
  if (has_game_aspects(m)) return entry(m->aspect_labels, m->aspect_count, s.DisplayAspect);
  if (m->aspect_modes != 0) return kBuiltinAspects[clampi(s.DisplayAspect, 0, 2)];
  return s.Widescreen ? "16:9 fixed" : "Native";
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
  if (!m) return kBuiltinAspects[0];
  if (has_game_aspects(m))
    return entry(m->aspect_labels, m->aspect_count, m->settings.DisplayAspect);
  return entry(kBuiltinAspects, 3, m->settings.DisplayAspect);
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
  if (!m || !m->display_layout_labels || m->display_layout_count <= 0) return "Default";
  return entry(m->display_layout_labels, m->display_layout_count, m->settings.DisplayLayout);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
  static char buf[16];
  // Shows 8 for a stored 0, matching the value that launcher_model_ws_cells_delta starts from.
  const int cells = (!m || m->settings.WidescreenCells == 0)
                        ? 8
                        : clampi(m->settings.WidescreenCells, 1, 16);
  std::snprintf(buf, sizeof buf, "%d cells", cells);
  return buf;
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
  static char buf[32];
  const int stored = m ? m->settings.WindowSize : 0;
  const int w = stored <= 0 ? 960 : stored;
  const int aspect = m ? m->settings.DisplayAspect : 0;
  // Multiplies before dividing, so the integer division costs less than one pixel: a width of 1280
  // gives 960 at 4:3, 720 at 16:9 and 548 at 21:9. Aspects above 2 are treated as 21:9.
  const int h = aspect <= 0 ? w * 3 / 4 : aspect == 1 ? w * 9 / 16 : w * 9 / 21;
  // The two escaped bytes are the UTF-8 multiplication sign. The space after them also ends the
  // hex escape, which would otherwise take in any hex digits that follow.
  std::snprintf(buf, sizeof buf, "%d \xC3\x97 %d", w, h);
  return buf;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
  static const char* const kNames[3] = {"Off", "Borderless", "Exclusive"};
  return kNames[clampi(m ? m->settings.Fullscreen : 0, 0, 2)];
}

const char* launcher_model_aa_label(const LauncherModel* m) {
  switch (m ? m->settings.Antialiasing : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    // Sample counts outside the cycle's list are shown as "On", and the next cycle step sets them
    // to 0.
    default: return "On";
  }
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
  static char buf[24];
  const int f = m ? m->settings.Supersampling : 1;
  if (f <= 1) return "1x";
  // Limited to 4 like the cycle, so a larger stored factor reads "4x".
  std::snprintf(buf, sizeof buf, "%dx", std::min(f, 4));
  return buf;
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
  const int v = m ? m->settings.TextureFilter : 0;
  if (has_texture_list(m) && m->texture_filter_labels) {
    for (int i = 0; i < m->texture_filter_count; ++i)
      if (m->texture_filter_values[i] == v) return entry(m->texture_filter_labels, m->texture_filter_count, i);
    // An unlisted value shows the first label, in line with
    // launcher_model_normalize_texture_filter, which maps it to the first value.
    return entry(m->texture_filter_labels, m->texture_filter_count, 0);
  }
  return v != 0 ? "Bilinear" : "Nearest";
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
  switch (m ? m->settings.FmvFilter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
  // A null model asks for index 0 of the built-in names, which gives "Raw".
  return launcher_model_screen_kind_name(m, m ? m->settings.ScreenModel : 0);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
  static char buf[24];
  const int fps = m ? m->settings.InterpFps : 0;
  if (fps == 0) return "Display refresh";
  std::snprintf(buf, sizeof buf, "%d fps", fps);
  return buf;
}

/* ---- label enumeration ---- */

namespace {
// Shared scratch space for the enumeration below. A callback must not start another enumeration,
// as that would overwrite the copy and the texts of the one still running.
LauncherModel s_cycle_probe;
char seen[64][64];
}  // namespace

int launcher_model_each_cycle_label(const LauncherModel* model, LauncherModelCycleFn cycle,
                                    LauncherModelLabelFn label,
                                    void (*callback)(const char* text, void* user), void* user) {
  if (!model || !cycle || !label || !callback) return 0;
  // The cycle runs on this copy, so the caller's settings do not move while the choices are
  // listed.
  s_cycle_probe = *model;
  int count = 0;
  // Listing starts at the current choice. With antialiasing at 4 the texts are 4x, 8x, Off and 2x;
  // the next 4x is a repeat, so the result is 4. The limit of 64 matches the rows of seen and ends
  // a cycle that never repeats.
  while (count < 64) {
    const char* text = label(&s_cycle_probe);
    if (!text) text = "";
    bool repeat = false;
    // Compares 63 characters, as many as a row can hold beside its terminator. A longer text cut
    // on storing is therefore still recognised when it comes round again.
    for (int i = 0; i < count && !repeat; ++i) repeat = std::strncmp(seen[i], text, 63) == 0;
    if (repeat) break;
    safe_copy(seen[count], sizeof seen[count], text);
    // Hands out the stored copy, because many label functions reuse a static buffer that their
    // next call overwrites. The text lasts until the next enumeration.
    callback(seen[count], user);
    ++count;
    cycle(&s_cycle_probe);
  }
  return count;
}

// Audio, rewind, run-ahead, FMV, loading, language and deadzone settings of
// the launcher model.
#include <algorithm>
#include <cstdio>

#include "launcher/launcher_model.h"

namespace {

int clampi(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Finds value in the table and returns the entry after it, wrapping at the end: in kDepths, 100
// gives 150 and 200 gives 50. A value that is not listed yields other.
int next_in(const int* order, int n, int value, int other) {
  for (int i = 0; i < n; ++i)
    if (order[i] == value) return order[(i + 1) % n];
  return other;
}


const int kDepths[] = {50, 100, 150, 200};
const int kIntervals[] = {1, 4, 8, 12, 15, 30};

}  // namespace

void launcher_model_cycle_freq(LauncherModel* m) {
  if (!m) return;
  static const int kOrder[] = {32000, 44100, 48000, 32040};
  m->settings.AudioFreq = next_in(kOrder, 4, m->settings.AudioFreq, 32000);
}

void launcher_model_toggle_audio(LauncherModel* m) {
  // Any nonzero stored value counts as on, so a stored 2 turns to 0.
  if (m) m->settings.EnableAudio = m->settings.EnableAudio == 0 ? 1 : 0;
}

void launcher_model_volume_delta(LauncherModel* m, int delta) {
  // The sum is clamped, so 95 plus 10 stops at 100.
  if (m) m->settings.Volume = clampi(m->settings.Volume + delta, 0, 100);
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
  if (m) m->settings.SpuHq = m->settings.SpuHq == 0 ? 1 : 0;
}

void launcher_model_set_run_ahead(LauncherModel* m, int frames) {
  if (m && m->offers_run_ahead) m->settings.RunAhead = clampi(frames, 0, 4);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
  if (m && m->offers_rewind) m->settings.RewindEnabled = m->settings.RewindEnabled == 0 ? 1 : 0;
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
  // The fallback of 100 agrees with the label: an unset depth is shown as 50, and one step from
  // there is 100.
  if (m && m->offers_rewind) m->settings.RewindDepth = next_in(kDepths, 4, m->settings.RewindDepth, 100);
}

// The labels show the stored number (config.ini may hold any depth and
// interval the host accepts); an unset one shows the default.
const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
  // The next call overwrites this static buffer, so a caller that keeps the text must copy it.
  static char buf[16];
  const int v = (m && m->settings.RewindDepth > 0) ? m->settings.RewindDepth : 50;
  std::snprintf(buf, sizeof buf, "%d", v);
  return buf;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
  // An unset interval is likewise shown as 15 and steps to 30, the entry after it.
  if (m && m->offers_rewind)
    m->settings.RewindInterval = next_in(kIntervals, 6, m->settings.RewindInterval, 30);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
  static char buf[16];
  const int v = (m && m->settings.RewindInterval > 0) ? m->settings.RewindInterval : 15;
  std::snprintf(buf, sizeof buf, "%d", v);
  return buf;
}

void launcher_model_toggle_skip_fmv(LauncherModel* m) {
  if (m) m->settings.SkipFmv = m->settings.SkipFmv == 0 ? 1 : 0;
}

void launcher_model_toggle_turbo_loads(LauncherModel* m) {
  if (m) m->settings.TurboLoads = m->settings.TurboLoads == 0 ? 1 : 0;
}

void launcher_model_cycle_language(LauncherModel* m) {
  if (!m || m->language_count <= 0) return;
  m->settings.Language = (m->settings.Language + 1) % m->language_count;
}

const char* launcher_model_language_label(const LauncherModel* m) {
  if (!m || m->language_count <= 0 || !m->language_labels) return "";
  const int i = m->settings.Language;
  // The stored index may not fit the current list, so it is checked before the lookup; the caller
  // gets an empty string instead of null.
  if (i < 0 || i >= m->language_count || !m->language_labels[i]) return "";
  return m->language_labels[i];
}

void launcher_model_cycle_deadzone_pct(LauncherModel* m) {
  if (!m) return;
  const int v = clampi(m->settings.Deadzone[0], 0, 50);
  // Rounds down to a multiple of 5, then adds 5: 12 becomes 15, 47 becomes 50, and 50 gives 55,
  // which wraps to 0.
  int next = v - v % 5 + 5;
  if (next >= 51) next = 0;
  m->settings.Deadzone[0] = next;
  m->settings.Deadzone[1] = next;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
  static char buf[8];
  int v = m ? std::min(m->settings.Deadzone[0], 50) : 0;
  if (v < 0) v = 0;
  std::snprintf(buf, sizeof buf, "%d%%", v);
  return buf;
}

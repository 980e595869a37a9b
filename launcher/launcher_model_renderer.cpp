// Renderer, internal resolution, render pipeline, shader preset and vertical
// sync settings of the launcher model.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Reads and changes the launcher's video settings, working out on each call which choices the game
// offers. Renderers come in three shapes: a list with ids, a list with labels only, or a built-in
// pair, and shape() decides which rules the renderer functions follow. With an id list, the index
// and the id string in the settings are kept in step. The apply functions bring loaded settings
// back to a choice that exists, so they belong after both the settings and the lists are in place.
// Resolution, shader and vertical sync follow the same pattern of checking the offer before
// changing a setting.
enum class Shape { IdList, LabelList, Builtin };

// An id list wins even when it is empty, so its users check the count themselves. LabelList is
// reported only with a positive count, which lets later code divide by it or subtract one.
Shape shape(const LauncherModel* m) {
  if (m->renderer_ids) return Shape::IdList;
  if (m->renderer_labels && m->renderer_count > 0) return Shape::LabelList;
  return Shape::Builtin;
}

int id_count(const LauncherModel* m) { return std::max(m->renderer_count, 0); }

const char* text_or_empty(const char* t) { return t ? t : ""; }

// Any index other than 0 means the second renderer. A profile may rename either one, as the NES
// profile does with "Accelerated" and "Software".
const char* builtin_name(const LauncherModel* m, int index) {
  const char* const* names = m->profile ? m->profile->renderer_labels : nullptr;
  if (index == 0) return (names && names[0]) ? names[0] : "Software";
  return (names && names[1]) ? names[1] : "OpenGL";
}

void copy_renderer_id(LauncherModel* m, const char* id) {
  safe_copy(m->settings.Renderer, sizeof m->settings.Renderer, id);
}

// Makes id-list renderer `index` current.
void choose_id(LauncherModel* m, int index) {
  m->settings.RendererIndex = index;
  copy_renderer_id(m, m->renderer_ids[index]);
}

bool internal_lists(const LauncherModel* m) {
  return m && m->offers_internal_resolution && m->internal_resolution_labels &&
         m->internal_resolution_values;
}

}  // namespace

int launcher_model_renderer_offered(const LauncherModel* m) {
  // An id list with no entries offers nothing, while having no id list at all still leaves labels
  // or the built-in pair.
  return m && m->offers_renderer && (!m->renderer_ids || m->renderer_count > 0);
}

int launcher_model_renderer_count(const LauncherModel* m) {
  if (!m) return 0;
  switch (shape(m)) {
    case Shape::IdList: return id_count(m);
    case Shape::LabelList: return m->renderer_count;
    case Shape::Builtin: return 2;
  }
  return 0;
}

const char* launcher_model_renderer_label_at(const LauncherModel* m, int index) {
  if (!m) return "";
  switch (shape(m)) {
    case Shape::IdList: {
      if (index < 0 || index >= id_count(m)) return "";
      // Labels are optional beside ids and share their index; a missing or empty label shows the
      // id instead.
      const char* label = m->renderer_labels ? m->renderer_labels[index] : nullptr;
      return (label && label[0]) ? label : text_or_empty(m->renderer_ids[index]);
    }
    case Shape::LabelList:
      if (index < 0 || index >= m->renderer_count) return "";
      return text_or_empty(m->renderer_labels[index]);
    case Shape::Builtin: return builtin_name(m, index == 0 ? 0 : 1);
  }
  return "";
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
  if (!m) return "";
  int index = m->settings.RendererIndex;
  // Only the label list is clamped: with three labels, a stored 7 shows the last one. An id list
  // gives "" for the same index.
  if (shape(m) == Shape::LabelList) index = std::min(std::max(index, 0), m->renderer_count - 1);
  return launcher_model_renderer_label_at(m, index);
}

const char* launcher_model_renderer_note(const LauncherModel* m) {
  // One help line per renderer: the note of the renderer in use.
  if (!m || !m->renderer_notes) return nullptr;
  const int index = m->settings.RendererIndex;
  // Notes run parallel to the supplied list, so the built-in pair has none.
  if (index < 0 || index >= launcher_model_renderer_count(m) || shape(m) == Shape::Builtin)
    return nullptr;
  return m->renderer_notes[index];
}

const char* launcher_model_renderer_id(const LauncherModel* m) {
  return m ? m->settings.Renderer : "";
}

void launcher_model_set_renderer(LauncherModel* m, int index) {
  if (!m || !m->offers_renderer) return;
  switch (shape(m)) {
    case Shape::IdList:
      if (m->renderer_count <= 0) return;
      // Out-of-range requests go to the nearest end: with three renderers, 5 selects index 2 and
      // -1 selects index 0.
      choose_id(m, index < 0 ? 0 : std::min(index, m->renderer_count - 1));
      return;
    case Shape::LabelList:
      m->settings.RendererIndex = index < 0 ? 0 : std::min(index, m->renderer_count - 1);
      m->settings.Renderer[0] = '\0';
      return;
    case Shape::Builtin:
      m->settings.RendererIndex = index < 0 ? 0 : std::min(index, 1);
      m->settings.Renderer[0] = '\0';
      return;
  }
}

void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
  if (!m || !m->offers_renderer || !m->renderer_ids || !id || !id[0] || m->renderer_count <= 0)
    return;
  // The match is exact, and an unknown id leaves the current choice alone.
  for (int i = 0; i < m->renderer_count; ++i) {
    if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
      choose_id(m, i);
      return;
    }
  }
}

void launcher_model_toggle_renderer(LauncherModel* m) {
  if (!m) return;
  VantraLauncherCSettings& s = m->settings;
  switch (shape(m)) {
    case Shape::IdList: {
      const int n = m->renderer_count;
      if (n <= 0) return;
      s.RendererIndex = (s.RendererIndex + 1) % n;
      // The remainder of a negative number is not positive in C++: with three renderers, a stored
      // -5 becomes -4 % 3 = -1. The id is then cleared instead of being read from outside the
      // list.
      if (s.RendererIndex >= 0 && s.RendererIndex < n)
        copy_renderer_id(m, m->renderer_ids[s.RendererIndex]);
      else
        s.Renderer[0] = '\0';
      return;
    }
    case Shape::LabelList:
      s.RendererIndex = (s.RendererIndex + 1) % m->renderer_count;
      return;
    case Shape::Builtin:
      s.RendererIndex = s.RendererIndex == 0 ? 1 : 0;
      return;
  }
}

void launcher_model_apply_renderer_settings(LauncherModel* m) {
  if (!m || !m->offers_renderer) return;
  VantraLauncherCSettings& s = m->settings;
  switch (shape(m)) {
    case Shape::IdList:
      if (m->renderer_count <= 0) {
        s.RendererIndex = 0;
        s.Renderer[0] = '\0';
        return;
      }
      // The saved id takes precedence over the saved index, so the choice survives a reordered
      // list. An id that is no longer listed falls back to the first entry.
      if (s.Renderer[0]) {
        for (int i = 0; i < m->renderer_count; ++i) {
          if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.Renderer) == 0) {
            choose_id(m, i);
            return;
          }
        }
      }
      choose_id(m, 0);
      return;
    case Shape::LabelList:
      // A valid index is kept. Otherwise the first label containing "OpenGL" is chosen, with that
      // exact capitalisation, or entry 0 if there is none.
      if (s.RendererIndex >= 0 && s.RendererIndex < m->renderer_count) return;
      s.RendererIndex = 0;
      for (int i = 0; i < m->renderer_count; ++i) {
        if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
          s.RendererIndex = i;
          break;
        }
      }
      return;
    case Shape::Builtin:
      s.RendererIndex = s.RendererIndex != 0 ? 1 : 0;
      return;
  }
}

int launcher_model_render_pipeline_offered(const LauncherModel* m) {
  // Tied to index 1 whatever the shape of the list, so the order of a supplied list decides which
  // renderer gets these options.
  return m && m->offers_render_pipeline && m->settings.RendererIndex == 1;
}

int launcher_model_render_pipeline_children_enabled(const LauncherModel* m) {
  return launcher_model_render_pipeline_offered(m) && m->settings.RenderThread != 0;
}

int launcher_model_internal_resolution_offered(const LauncherModel* m) {
  return internal_lists(m) && m->internal_resolution_count > 0;
}

int launcher_model_internal_resolution_count(const LauncherModel* m) {
  return internal_lists(m) ? std::max(m->internal_resolution_count, 0) : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int index) {
  if (!internal_lists(m) || index < 0 || index >= m->internal_resolution_count) return "";
  return text_or_empty(m->internal_resolution_labels[index]);
}

// The setting holds a value, not a position. With values 1, 2 and 4, a setting of 2 gives index 1
// and a setting of 3 gives -1; among duplicates the first is returned.
int launcher_model_internal_resolution_index(const LauncherModel* m) {
  if (!launcher_model_internal_resolution_offered(m)) return -1;
  for (int i = 0; i < m->internal_resolution_count; ++i)
    if (m->internal_resolution_values[i] == m->settings.InternalResolution) return i;
  return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
  const int index = launcher_model_internal_resolution_index(m);
  return index < 0 ? "" : launcher_model_internal_resolution_label_at(m, index);
}

void launcher_model_set_internal_resolution(LauncherModel* m, int index) {
  // An index outside the list is ignored, unlike in launcher_model_set_renderer, which clamps it.
  if (!internal_lists(m) || index < 0 || index >= m->internal_resolution_count) return;
  m->settings.InternalResolution = m->internal_resolution_values[index];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
  return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_note : nullptr;
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
  if (!launcher_model_internal_resolution_offered(m)) return;
  // Only a value missing from the list is replaced, by the first entry.
  if (launcher_model_internal_resolution_index(m) < 0)
    m->settings.InternalResolution = m->internal_resolution_values[0];
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
  if (!m || !m->offers_shader) return;
  VantraLauncherCSettings& s = m->settings;
  if (!lm_config_path_storable(m, path, sizeof s.Shader)) return;
  safe_copy(s.Shader, sizeof s.Shader, path);
  // An empty path just removes the shader; output method and renderer stay as they are.
  if (!s.Shader[0]) return;
  // Shaders need the OpenGL output.
  s.OutputMethod = 2;
  s.RendererIndex = 1;
  // Copying the second id keeps the string in step with index 1, since
  // launcher_model_apply_renderer_settings goes by the id.
  if (m->renderer_ids && m->renderer_count > 1)
    copy_renderer_id(m, m->renderer_ids[1]);
  else
    s.Renderer[0] = '\0';
}

void launcher_model_clear_shader_path(LauncherModel* m) {
  if (m && m->offers_shader) m->settings.Shader[0] = '\0';
}

void launcher_model_set_vsync(LauncherModel* m, int mode) {
  if (!m || !m->offers_vsync) return;
  // A mode that is not offered is dropped without changing the setting; 4 needs offers_vrr as
  // well.
  if ((mode >= 1 && mode <= 3) || (mode == 4 && m->offers_vrr)) m->settings.VSync = mode;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
  if (!m || !m->offers_vsync) return;
  const int top = m->offers_vrr ? 4 : 3;
  int v = m->settings.VSync;
  // A value outside the offered range counts as 1, so the next step gives 2. Without VRR the cycle
  // is 1, 2, 3 and back, as 3 % 3 + 1 = 1.
  if (v < 1 || v > top) v = 1;
  m->settings.VSync = v % top + 1;
}

void launcher_model_toggle_vsync(LauncherModel* m) {
  if (!m || !m->offers_vsync) return;
  // Adaptive and VRR count as on here, so both go to 2, and the next toggle gives 1 rather than
  // the earlier mode.
  m->settings.VSync = m->settings.VSync == 2 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
  switch (m ? m->settings.VSync : 1) {
    case 2: return "Off";
    case 3: return "Adaptive";
    case 4: return "VRR";
    default: return "On";
  }
}

// Returns the first enabled feature that forces vertical sync off, in the provider's order, or
// null. The text sits in a static buffer that a later call may overwrite, so copy it to keep it.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* m) {
  static char name[128];
  if (!m || !m->mod_provider) return nullptr;
  const VantraLauncherCModProvider* p = m->mod_provider;
  if (!p->feature_count || !p->feature_get) return nullptr;
  const int n = p->feature_count(p->user);
  for (int i = 0; i < n; ++i) {
    VantraLauncherCModFeature f;
    // Zeroed for each feature, so fields the provider leaves unset read as off or empty.
    std::memset(&f, 0, sizeof f);
    if (!p->feature_get(p->user, i, &f)) continue;
    if (!f.enabled || !f.forces_vsync_off) continue;
    // The provider may fill the arrays to the last byte, so both are terminated before being read
    // as strings.
    f.name[sizeof f.name - 1] = '\0';
    f.id[sizeof f.id - 1] = '\0';
    std::snprintf(name, sizeof name, "%s", f.name[0] ? f.name : f.id);
    return name;
  }
  return nullptr;
}

// The "video" panel of the settings view: the DISPLAY rows the game offers,
// the render pipeline switches, and the shader row with the GLSL presets
// found in the shader folder.
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/launcher_model_capture.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_picker.h"

namespace fs = std::filesystem;

namespace vui {

// Builds the display settings panel row by row, reading the current state from the model on each
// draw. panel_video_draw opens the child window and draw_display_controls picks a short or a long
// list of rows, leaving out those the model does not offer. The rows defined here change settings
// through launcher_model_ functions, except the render pipeline switches, which write the settings
// directly. The shader row scans the shader folder into g_shader_presets, matches the entries
// against the configured path, and turns a picked entry into the path form that is stored.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

std::string s_shader_folder;
// A separate flag rather than a test for an empty string, because shader_folder_for_test may set
// an empty folder on purpose and that must not bring the default back.
bool s_shader_folder_set = false;

struct Choice {
  int value;
  const char* text;
};
// The numbers are the stored setting values, not list positions: Off is 2 and On is 1. The plain
// VSync checkbox of the short list relies on the same coding.
const Choice kVsyncChoices[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};

// Takes a path relative to the shader folder, so a dot or underscore in a directory above that
// folder does not hide everything. One such component is enough: both _lib/blur.glsl and
// crt/.draft.glsl are left out.
bool hidden_component(const fs::path& rel) {
  for (const fs::path& part : rel) {
    const std::string s = part.string();
    if (!s.empty() && (s[0] == '.' || s[0] == '_')) return true;
  }
  return false;
}

// Makes a readable title from the relative path, folder included: crt/scan-line_soft.glslp becomes
// "crt scan line soft" and then "Crt Scan Line Soft". generic_string gives forward slashes on
// Windows too, so the replacement below catches the folder separators.
std::string preset_name(const fs::path& rel) {
  std::string name = rel.parent_path().empty() ? rel.stem().string() : (rel.parent_path() / rel.stem()).generic_string();
  for (char& c : name)
    if (c == '-' || c == '_' || c == '/') c = ' ';
  bool start = true;
  for (char& c : name) {
    // Capitalizes a letter only at the start or after whitespace. The casts matter for names with
    // bytes above 127: a negative char passed to the ctype functions is undefined behaviour.
    if (start && std::isalpha(static_cast<unsigned char>(c))) c = char(std::toupper(static_cast<unsigned char>(c)));
    start = std::isspace(static_cast<unsigned char>(c)) != 0;
  }
  return name;
}

// A null path leaves the current folder as it is.
void hd_pack_picked(LauncherModel* m, const char* path) {
  if (path) launcher_model_set_hdpack_dir(m, path);
}

// The basic set: a game that offers none of the larger display choices.
bool basic_display(const LauncherModel* m) {
  // A single true offer selects the long list. Offers not tested here, such as VSync, frame
  // blending or run-ahead, appear in both lists and do not affect the choice.
  return !(m->offers_window_size || launcher_model_renderer_offered(m) || m->offers_internal_resolution ||
           m->offers_antialiasing || m->offers_texture_filter || m->offers_screen_model || m->offers_scanlines ||
           m->offers_fmv_filter || m->offers_frame_interp || m->offers_skip_fmv || m->offers_rewind);
}

void display_layout_row(LauncherModel* m, const LauncherTheme& th) {
  if (m->display_layout_count <= 0) return;
  ImGui::PushID("screen_layout");
  cycle_row(m, th, "Screen layout", launcher_model_cycle_display_layout, launcher_model_display_layout_label);
  ImGui::PopID();
}

void integer_scale_row(LauncherModel* m, const LauncherTheme& th) {
  if (m->offers_integer_scale)
    checkbox_row(m, th, "Integer scaling", "##intscale", m->settings.IntegerScale != 0,
                 launcher_model_toggle_integer_scale);
}

void linear_filter_row(LauncherModel* m, const LauncherTheme& th) {
  SetElsewhere elsewhere("Graphics", "LinearFiltering");
  checkbox_row(m, th, "Linear filtering", "##filter", m->settings.LinearFiltering != 0, launcher_model_toggle_filter);
}

void frame_blend_row(LauncherModel* m, const LauncherTheme& th) {
  SetElsewhere elsewhere("Graphics", "FrameBlend");
  if (m->offers_frame_blend)
    checkbox_row(m, th, "Frame blending", "##frame_blend", m->settings.FrameBlend != 0,
                 launcher_model_toggle_frame_blend,
                 "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n"
                 "(thrusters, explosions) as a CRT would; costs a\nlittle motion ghosting.");
}

void affine_row(LauncherModel* m, const LauncherTheme& th) {
  if (m->offers_affine_filter)
    checkbox_row(m, th, "Affine background smoothing", "##affine_filter", m->settings.AffineFilter != 0,
                 launcher_model_toggle_affine_filter);
}

void vsync_combo_row(LauncherModel* m, const LauncherTheme& th) {
  // Measures the translated texts, so the combo fits the widest one in the current language. VRR
  // counts only when offered, by the same condition that filters the list below.
  float widest = 0;
  for (const Choice& c : kVsyncChoices)
    if (c.value != 4 || m->offers_vrr) widest = std::max(widest, ImGui::CalcTextSize(tr(c.text)).x);
  const float w = settings_fit_w("VSync", th, widest, true);
  row_label_right("VSync", th, w);
  ImGui::SetNextItemWidth(w);
  // The choice is applied after the combo has closed, so the setting stays constant while the
  // entries are compared with it. The value -1 means nothing was picked this frame.
  int picked = -1;
  if (ImGui::BeginCombo("##vsync_mode", tr(launcher_model_vsync_label(m)))) {
    for (const Choice& c : kVsyncChoices) {
      if (c.value == 4 && !m->offers_vrr) continue;
      if (ImGui::Selectable(tr(c.text), m->settings.VSync == c.value)) picked = c.value;
    }
    ImGui::EndCombo();
  }
  tooltip_delayed(tr("VRR: software-paced presentation for variable-refresh displays.\nOn: the swap waits for the "
                     "panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display latency, may "
                     "tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh "
                     "rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not "
                     "run the game fast."));
  if (picked >= 0) launcher_model_set_vsync(m, picked);
}

// With browse set, the row shows the whole folder path, shortened to fit, and a Browse button.
// Without it, only the last path component is shown and the full path moves to a tooltip.
void hd_pack_row(LauncherModel* m, const LauncherTheme& th, bool browse) {
  if (!m->offers_hd_pack) return;
  bool on = m->settings.HdPack != 0;
  if (ImGui::Checkbox(tr(browse ? "HD texture pack" : "HD textures"), &on)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine(0, 14);
  char shown[192];
  const char* dir = m->settings.HdPackDir;
  if (browse) {
    // Leaves room for the 78 wide button and one gap: 400 available with space_sm at 8 gives the
    // text 314. The floor of 50 keeps the width positive in a narrow window.
    elide_left(dir[0] ? dir : "(not set)", std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - th.space_sm),
               shown, sizeof shown);
  } else {
    const char* a = std::strrchr(dir, '/');
    const char* b = std::strrchr(dir, '\\');
    // Uses whichever separator comes last, so Windows and POSIX paths both work: /packs/hd shows
    // as hd. A path without a separator is shown whole.
    const char* last = a > b ? a : b;
    const char* tail = last ? last + 1 : dir;
    elide_left(tail[0] ? tail : "(none selected)", ImGui::GetContentRegionAvail().x, shown, sizeof shown);
  }
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_dim), "%s", shown);
  if (!browse && dir[0]) tooltip_now(dir);
  if (!browse) return;
  ImGui::SameLine(0, 0);
  // Moves the button to the right edge, but keeps at least space_sm between it and the path text.
  // The SameLine above adds no spacing of its own, so the gap is computed here alone.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(th.space_sm, ImGui::GetContentRegionAvail().x - 78));
  // The callback holds the bare model pointer, so the model must still be alive when the picker
  // calls it.
  if (ImGui::Button(tr("Browse"), ImVec2(78, 30)))
    ui_pick_folder(m, "Select HD pack folder (contains hires.txt)", [m](const char* p) { hd_pack_picked(m, p); });
}

// Draws one of two alternatives: the list of resolutions when the model has one, otherwise the
// supersampling row when internal resolution is offered.
void internal_resolution_rows(LauncherModel* m, const LauncherTheme& th) {
  if (launcher_model_internal_resolution_offered(m)) {
    float widest = 0;
    const int n = launcher_model_internal_resolution_count(m);
    for (int i = 0; i < n; ++i) {
      const char* l = launcher_model_internal_resolution_label_at(m, i);
      // Entries with an empty label are skipped here and in the list below. The index i is not
      // renumbered, so picked can go back to the model as it is.
      if (l && l[0]) widest = std::max(widest, ImGui::CalcTextSize(tr(l)).x);
    }
    const float w = settings_fit_w("Internal resolution", th, widest, true);
    row_label_right("Internal resolution", th, w);
    ImGui::SetNextItemWidth(w);
    int picked = -1;
    const int current = launcher_model_internal_resolution_index(m);
    if (ImGui::BeginCombo("##internal_resolution", tr(launcher_model_internal_resolution_label(m)))) {
      for (int i = 0; i < n; ++i) {
        const char* l = launcher_model_internal_resolution_label_at(m, i);
        if (!l || !l[0]) continue;
        // ImGui derives an item's id from its label, so the index keeps entries with the same text
        // apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(tr(l), i == current)) picked = i;
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    tooltip_delayed(tr("Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\n"
                       "Match display uses your monitor's full resolution.\nApplies when the game starts.\nAuto "
                       "renders at your monitor's resolution and steps down\nwhen the game would miss frames, then "
                       "back up.\nNetplay: your view only; other players are unaffected."));
    if (picked >= 0) launcher_model_set_internal_resolution(m, picked);
    // Asked for after the pick has been applied, so the note already belongs to the new choice.
    const char* note = launcher_model_internal_resolution_note(m);
    if (note && note[0]) {
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextColored(col(th.text_dim), "%s", tr(note));
      ImGui::PopTextWrapPos();
    }
  } else if (m->offers_internal_resolution) {
    ImGui::PushID("supersampling");
    cycle_row(m, th, "Supersampling", launcher_model_cycle_supersampling, launcher_model_supersampling_label,
              "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
              "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
    ImGui::PopID();
  }
}

// Works like the internal resolution list: empty labels are skipped, the model's own index is
// kept, and the pick is applied once the combo has closed. The note is fetched last and so follows
// a change within the same frame.
void renderer_row(LauncherModel* m, const LauncherTheme& th) {
  if (!launcher_model_renderer_offered(m)) return;
  SetElsewhere elsewhere("Graphics", "Renderer", "OutputMethod");
  const int n = launcher_model_renderer_count(m);
  float widest = 0;
  for (int i = 0; i < n; ++i) {
    const char* l = launcher_model_renderer_label_at(m, i);
    if (l && l[0]) widest = std::max(widest, ImGui::CalcTextSize(tr(l)).x);
  }
  const float w = settings_fit_w("Renderer", th, widest, true);
  row_label_right("Renderer", th, w);
  ImGui::SetNextItemWidth(w);
  int picked = -1;
  if (ImGui::BeginCombo("##renderer", tr(launcher_model_renderer_label(m)))) {
    for (int i = 0; i < n; ++i) {
      const char* l = launcher_model_renderer_label_at(m, i);
      if (!l || !l[0]) continue;
      ImGui::PushID(i);
      if (ImGui::Selectable(tr(l), i == m->settings.RendererIndex)) picked = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  tooltip_delayed(tr(launcher_model_renderer_label(m)));
  if (picked >= 0) launcher_model_set_renderer(m, picked);
  const char* note = launcher_model_renderer_note(m);
  if (note && note[0]) ImGui::TextColored(col(th.text_dim), "%s", tr(note));
}

void scanline_rows(LauncherModel* m, const LauncherTheme& th) {
  if (!m->offers_scanlines) return;
  row_label("Scanlines", th);
  // A local copy for the checkbox; the toggle function changes the setting itself. The test below
  // reads the setting again instead of this copy, so the strength slider follows what the model
  // actually holds.
  bool on = m->settings.Scanlines != 0;
  if (ImGui::Checkbox("##scanlines", &on)) launcher_model_toggle_scanlines(m);
  tooltip_delayed(tr("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline "
                     "pitch; cleanest when the\nwindow is at least twice the console's line count tall."));
  if (!m->settings.Scanlines) return;
  row_label("Scanline strength", th);
  ImGui::PushID("scanline_strength");
  // The slider works on a copy in whole percent, and the model is told only when the value
  // changes.
  int pct = launcher_model_scanline_strength_pct(m);
  ImGui::SetNextItemWidth(150);
  if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%")) launcher_model_set_scanline_strength_pct(m, pct);
  ImGui::PopID();
}

void rewind_rows(LauncherModel* m, const LauncherTheme& th) {
  if (!m->offers_rewind) return;
  {
    // The braces end this object's life before the next row creates its own, so the section and
    // key named here cover the Rewind row alone.
    SetElsewhere elsewhere("Rewind", "Enabled");
    checkbox_row(m, th, "Rewind", "##rewind_enabled", m->settings.RewindEnabled != 0,
                 launcher_model_toggle_rewind_enabled,
                 "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the "
                 "stored history.");
  }
  // Read after the checkbox, so the two rows below get the new state in the same frame.
  const bool on = m->settings.RewindEnabled != 0;
  {
    SetElsewhere elsewhere("Rewind", "Depth");
    cycle_row(m, th, "Rewind buffer", launcher_model_cycle_rewind_depth, launcher_model_rewind_depth_label,
              "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
              "memory.\nTakes effect on the next launch.",
              on);
  }
  SetElsewhere elsewhere("Rewind", "Interval");
  cycle_row(m, th, "Rewind interval", launcher_model_cycle_rewind_interval, launcher_model_rewind_interval_label,
            "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nSmaller intervals give finer control when "
            "choosing a moment.\nTakes effect on the next launch.",
            on);
}

}  // namespace

// The default is resolved on the first call and then kept. The result refers to the shared string,
// so a reference held by a caller shows a later replacement too.
const std::string& shader_folder() {
  if (!s_shader_folder_set) {
    s_shader_folder = asset("assets/shaders");
    s_shader_folder_set = true;
  }
  return s_shader_folder;
}

// A null folder is stored as an empty string, for which the scan finds no directory and leaves the
// preset list empty.
void shader_folder_for_test(const char* folder) {
  s_shader_folder = folder ? folder : "";
  s_shader_folder_set = true;
}

// Rebuilds the list from scratch, so references to its entries do not survive a call. The
// filesystem queries use error codes: a missing folder gives an empty list, and an error during
// the walk ends it with the entries found so far.
void refresh_shader_presets() {
  g_shader_presets.clear();
  const fs::path root(shader_folder());
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Separate from ec, so a failed check on one file skips that file and does not end the walk.
    std::error_code e2;
    if (!fs::is_regular_file(it->path(), e2)) continue;
    std::string ext = it->path().extension().string();
    // Lowercases the extension, so CRT.GLSL is accepted as well.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".glsl" && ext != ".glslp") continue;
    const fs::path rel = it->path().lexically_relative(root);
    if (rel.empty() || hidden_component(rel)) continue;
    g_shader_presets.push_back({preset_name(rel), (root / rel).generic_string()});
  }
  // Directory order is unspecified; sorting keeps the combo's order steady between scans.
  std::sort(g_shader_presets.begin(), g_shader_presets.end(),
            [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.name < b.name; });
}

// Compares the files, not the text, so a relative path, an absolute one or a link to the same file
// all match. The configured path is tried as written, which for a relative one means from the
// working directory, and then as resolved by asset(). A file that does not exist gives an error
// and so no match.
bool shader_path_matches(const char* preset, const char* configured) {
  if (!preset || !configured || !configured[0]) return false;
  std::error_code ec;
  if (fs::equivalent(preset, configured, ec) && !ec) return true;
  ec.clear();
  const std::string resolved = asset(configured);
  return fs::equivalent(preset, resolved, ec) && !ec;
}

// Turns a scanned path into the stored form. For SUPER NINTENDO it is relative to the shader
// folder with assets/shaders put in front: crt/soft.glsl in that folder is stored as
// assets/shaders/crt/soft.glsl, wherever the folder lies. For other systems it is relative to the
// working directory: from /app, the file /app/assets/shaders/crt/soft.glsl gives the same text. On
// an error the scanned path is returned unchanged.
std::string shader_preset_stored_path(const LauncherModel* m, const ShaderPresetEntry& preset) {
  const bool snes = std::strcmp(m->system_name, "SUPER NINTENDO") == 0;
  std::error_code ec;
  const fs::path base = snes ? fs::path(shader_folder()) : fs::current_path(ec);
  if (ec) return preset.path;
  // lexically_relative compares text only, so both sides are first made canonical; otherwise a
  // link or a dot component in one of them would give a wrong relative path.
  const fs::path a = fs::weakly_canonical(fs::path(preset.path), ec);
  if (ec) return preset.path;
  const fs::path b = fs::weakly_canonical(base, ec);
  if (ec) return preset.path;
  const fs::path rel = a.lexically_relative(b);
  // Happens when no relative path exists, for example between two Windows drives.
  if (rel.empty()) return preset.path;
  return snes ? (fs::path("assets/shaders") / rel).generic_string() : rel.generic_string();
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& th) {
  if (!m->offers_shader) return;
  SetElsewhere elsewhere("Graphics", "Shader");
  row_label("Shader", th);
  // Reserves the widths of the three buttons, 78, 72 and 64, and three gaps: 600 available with
  // space_sm at 8 leaves the combo 362. It does not go below 120.
  const float w = std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * th.space_sm);
  refresh_shader_presets();
  const char* shader = m->settings.Shader;
  // Starts as None or Custom. The loop replaces it with the preset's name when the configured path
  // is one of the scanned files, and custom stays true only for a path outside the list.
  std::string caption = tr(shader[0] ? "Custom" : "None");
  bool custom = shader[0] != 0;
  for (const ShaderPresetEntry& p : g_shader_presets)
    if (shader_path_matches(p.path.c_str(), shader)) {
      caption = p.name;
      custom = false;
      break;
    }
  ImGui::SetNextItemWidth(w);
  const bool open = ImGui::BeginCombo("##shader_preset", caption.c_str());
  if (shader[0]) tooltip_delayed(shader);
  if (open) {
    refresh_shader_presets();
    if (ImGui::Selectable(tr("None"), !shader[0])) launcher_model_clear_shader_path(m);
    for (size_t i = 0; i < g_shader_presets.size(); ++i) {
      // A copy, so the name and path used below do not depend on the shared list staying
      // unchanged.
      const ShaderPresetEntry p = g_shader_presets[i];
      ImGui::PushID(int(i));
      const bool picked = ImGui::Selectable(p.name.c_str(), shader_path_matches(p.path.c_str(), shader));
      tooltip_delayed(p.path.c_str());
      ImGui::PopID();
      if (picked) launcher_model_set_shader_path(m, shader_preset_stored_path(m, p).c_str());
    }
    // Shows a shader from outside the list as a selected entry that cannot be clicked. The setting
    // is tested again because None, above, may have cleared it in this frame.
    if (m->settings.Shader[0] && custom) {
      ImGui::BeginDisabled();
      ImGui::Selectable(tr("Custom"), true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine(0, th.space_sm);
  if (ImGui::Button(tr("Browse"), ImVec2(78, 30)))
    ui_pick_file(m, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)", [m](const char* p) {
      // Stores the chosen path as given, without the conversion used for list entries. A null path
      // keeps the current shader.
      if (p) launcher_model_set_shader_path(m, p);
    });
  ImGui::SameLine(0, th.space_sm);
  if (ImGui::Button(tr("Folder"), ImVec2(72, 30))) {
    std::error_code ec;
    // Creates the folder first, so the button also works before a preset has been added. A failure
    // here is ignored.
    fs::create_directories(shader_folder(), ec);
    open_folder_at("shaders", shader_folder().c_str());
  }
  tooltip_delayed(tr("Open assets/shaders to add presets."));
  ImGui::SameLine(0, th.space_sm);
  // Kept in a variable because Clear can empty the setting between the two tests. Testing the
  // setting again would then call EndDisabled without its BeginDisabled.
  const bool empty = !m->settings.Shader[0];
  if (empty) ImGui::BeginDisabled();
  if (ImGui::Button(tr("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
  if (empty) ImGui::EndDisabled();
  draw_folder_note("shaders", th);
}

void draw_render_pipeline_controls(LauncherModel* m, const LauncherTheme& th) {
  if (!launcher_model_render_pipeline_offered(m)) return;
  bool v = m->settings.RenderThread != 0;
  row_label_right("Render thread", th, ImGui::GetFrameHeight());
  if (ImGui::Checkbox("##render_thread", &v)) m->settings.RenderThread = v;
  tooltip_delayed(tr("Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you "
                     "see stutter or glitches. Applies at next launch."));
  // Asked after the Render thread checkbox, so the dependent switches react in the same frame.
  // Holding the answer keeps BeginDisabled and EndDisabled paired.
  const bool enabled = launcher_model_render_pipeline_children_enabled(m) != 0;
  if (!enabled) ImGui::BeginDisabled();
  row_label_right("Present thread", th, ImGui::GetFrameHeight());
  // The same local serves all three checkboxes, so it must be reloaded before each one; otherwise
  // a switch would show its neighbour's state.
  v = m->settings.PresentThread != 0;
  if (ImGui::Checkbox("##present_thread", &v)) m->settings.PresentThread = v;
  tooltip_now(tr("Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds "
                 "Render thread. Applies at next launch."),
              true);
  if (!m->hide_smooth_motion) {
    row_label_right("Smooth motion", th, ImGui::GetFrameHeight());
    v = m->settings.FrameGeneration != 0;
    if (ImGui::Checkbox("##frame_generation", &v)) m->settings.FrameGeneration = v;
    tooltip_now(tr("Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to "
                   "one frame of delay. Needs Render thread. Applies at next launch."),
                true);
  }
  if (!enabled) ImGui::EndDisabled();
}

void draw_display_controls(LauncherModel* m, const LauncherTheme& th) {
  eyebrow_tracked(tr("DISPLAY"));
  // The short and the long list are separate sequences, and call order is screen order. A row
  // meant for every game has to be added to both.
  if (basic_display(m)) {
    row_window_scale(m, th);
    draw_render_pipeline_controls(m, th);
    row_fullscreen(m, th);
    display_layout_row(m, th);
    draw_aspect_row(m, th);
    integer_scale_row(m, th);
    // At most one filter row appears: the scaling filter takes precedence, and linear filtering
    // shows only when it is not hidden.
    if (m->offers_scaling_filter)
      cycle_row(m, th, "Scaling filter", launcher_model_cycle_scaling_filter, launcher_model_scaling_filter_label);
    else if (!m->hide_linear_filtering)
      linear_filter_row(m, th);
    affine_row(m, th);
    frame_blend_row(m, th);
    if (m->offers_run_ahead) row_run_ahead(m, th);
    // When draw_vsync_overridden_row returns true, the normal control is left out. It is not
    // called at all when VSync is not offered.
    if (m->offers_vsync && !draw_vsync_overridden_row(m, th)) {
      SetElsewhere elsewhere("Graphics", "VSync");
      // Every value but 2 shows as ticked, so a stored Adaptive or VRR also reads as on.
      checkbox_row(m, th, "VSync", "##vsync", m->settings.VSync != 2, launcher_model_toggle_vsync,
                   "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 "
                   "lowest display latency, may tear.\n\nThe runtime still paces frames to the console's own rate "
                   "either way, so Off does not run the game fast.");
    }
    draw_shader_row(m, th);
    hd_pack_row(m, th, true);
    return;
  }
  if (m->offers_window_size)
    cycle_row(m, th, "Window size", launcher_model_cycle_window_size, launcher_model_window_size_label);
  else
    row_window_scale(m, th);
  integer_scale_row(m, th);
  renderer_row(m, th);
  draw_render_pipeline_controls(m, th);
  internal_resolution_rows(m, th);
  row_fullscreen(m, th);
  display_layout_row(m, th);
  draw_aspect_row(m, th);
  // Same precedence as in the short list, with texture filtering between the scaling filter and
  // linear filtering.
  if (m->offers_scaling_filter)
    cycle_row(m, th, "Scaling filter", launcher_model_cycle_scaling_filter, launcher_model_scaling_filter_label);
  else if (m->offers_texture_filter)
    cycle_row(m, th, "Texture filtering", launcher_model_toggle_texture_filter, launcher_model_texture_filter_label);
  else if (!m->hide_linear_filtering)
    linear_filter_row(m, th);
  frame_blend_row(m, th);
  if (m->offers_antialiasing) {
    ImGui::PushID("antialiasing");
    cycle_row(m, th, "Antialiasing", launcher_model_cycle_aa, launcher_model_aa_label);
    ImGui::PopID();
  }
  if (m->offers_fmv_filter) {
    ImGui::PushID("fmv_filter");
    // With antialiasing at 0 the row becomes a disabled button that reads Nearest, sized with the
    // cycle row's own labels so the layout does not jump. The stored FMV filter is not touched and
    // shows again once antialiasing is on.
    if (m->offers_antialiasing && m->settings.Antialiasing == 0) {
      const float w = settings_cycle_w(m, "FMV filtering", th, launcher_model_cycle_fmv_filter,
                                       launcher_model_fmv_filter_label);
      row_label_right("FMV filtering", th, w);
      ImGui::BeginDisabled();
      ImGui::Button(tr("Nearest"), ImVec2(w, 30));
      ImGui::EndDisabled();
      tooltip_now(tr("Antialiasing is off, so video is presented with hard pixels."), true);
    } else {
      cycle_row(m, th, "FMV filtering", launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label);
    }
    ImGui::PopID();
  }
  affine_row(m, th);
  draw_shader_row(m, th);
  if (m->offers_screen_model)
    cycle_row(m, th, "Screen model", launcher_model_cycle_screen_kind, launcher_model_screen_kind_label);
  scanline_rows(m, th);
  // Needs a renderer other than index 0. The target row below reads the setting after the
  // checkbox, so it appears or goes in the same frame.
  if (m->offers_frame_interp && m->settings.RendererIndex != 0) {
    checkbox_row(m, th, "Frame interpolation", "##fi", m->settings.FrameInterp != 0,
                 launcher_model_toggle_frame_interp);
    if (m->settings.FrameInterp)
      cycle_row(m, th, "Presentation target", launcher_model_cycle_interp_fps, launcher_model_interp_fps_label);
  }
  if (m->offers_vsync && !draw_vsync_overridden_row(m, th)) vsync_combo_row(m, th);
  if (m->offers_skip_fmv)
    checkbox_row(m, th, "Skip FMVs", "##skipfmv", m->settings.SkipFmv != 0, launcher_model_toggle_skip_fmv);
  rewind_rows(m, th);
  if (m->offers_run_ahead) row_run_ahead(m, th);
  hd_pack_row(m, th, false);
}

// An extended panel, or the single-column view, gets a child that grows with its rows. Otherwise
// the child fills the space left and neither shows a scrollbar nor scrolls with the mouse wheel.
void panel_video_draw(LauncherModel* m, const LauncherTheme& th) {
  if (display_panel_extended(m) || !g_settings_two_col) {
    begin_child_auto_height("disp", 0, true, ImGuiWindowFlags_NavFlattened);
    draw_display_controls(m, th);
    end_child_auto_height();
    return;
  }
  if (ImGui::BeginChild("disp", ImVec2(0, 0), true,
                        ImGuiWindowFlags_NavFlattened | ImGuiWindowFlags_NoScrollbar |
                            ImGuiWindowFlags_NoScrollWithMouse))
    draw_display_controls(m, th);
  // ImGui requires EndChild even when BeginChild returned false and the rows were skipped.
  ImGui::EndChild();
}

}  // namespace vui

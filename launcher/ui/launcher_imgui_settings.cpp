// The settings view: its one- or two-column layout of the profile's panels,
// and the rows every settings panel shares.
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/util.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/launcher_settings.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_scripts.h"

namespace vui {

// The layout draw_settings chose when it last ran; it is rewritten on each call, before the panels
// are drawn.
bool g_settings_two_col = false;

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// In seconds, compared with the time ImGui has counted on the hovered widget.
constexpr float kTooltipDelay = 0.5f;

// One entry of a combo: the number the setting holds and the untranslated text, which goes through
// tr when it is measured or drawn.
struct Choice {
  int value;
  const char* text;
};
// Every scale the game takes (it holds a larger number at 10x).
const Choice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"},  {5, "5x"},
                                {6, "6x"}, {7, "7x"}, {8, "8x"}, {9, "9x"}, {10, "10x"}};
const Choice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
// row_run_ahead indexes this table with the setting itself, so each entry must stand at the
// position equal to its value.
const Choice kRunAheadChoices[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

// Measures the translated texts, so that a combo sized by it fits every choice in the current
// language.
template <size_t N>
float widest_text(const Choice (&choices)[N]) {
  float w = 0;
  for (const Choice& c : choices) w = std::max(w, ImGui::CalcTextSize(tr(c.text)).x);
  return w;
}

// A combo over a choice table; returns the picked value or -1. Only a pick
// is returned: the row stores nothing while it is only looked at.
template <size_t N>
int choice_combo(const char* id, const char* preview, const Choice (&choices)[N], int current) {
  // The tables hold no negative values, so -1 can stand for no pick and callers test for 0 or
  // more. 0 itself is a real choice, such as Off.
  int picked = -1;
  // Every choice in view at once: a list that scrolls to the current one
  // would put the others elsewhere each time.
  if (ImGui::BeginCombo(id, preview, ImGuiComboFlags_HeightLarge)) {
    for (const Choice& c : choices) {
      if (ImGui::Selectable(tr(c.text), c.value == current)) picked = c.value;
      // Opening the list puts keyboard and gamepad focus on the current choice.
      if (c.value == current) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return picked;
}

}  // namespace

void tooltip_delayed(const char* text) {
  if (!text || !text[0]) return;
  // The timer is ImGui's internal one for the hovered id. The text goes through "%s" so that a
  // percent sign in it is not read as a format.
  if (ImGui::IsItemHovered() && GImGui->HoveredIdTimer >= kTooltipDelay) ImGui::SetTooltip("%s", text);
}

// Shows at once, without the delay above. A disabled item does not count as hovered in ImGui
// unless when_disabled asks for it.
void tooltip_now(const char* text, bool when_disabled) {
  if (!text || !text[0]) return;
  if (!ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) return;
  // A path among them, in any script.
  want_glyphs(text);
  ImGui::SetTooltip("%s", text);
}

// Callback for launcher_model_each_cycle_label. user points to a float that the caller has set to
// 0, and it ends up holding the widest translated label.
void settings_measure_label(const char* text, void* user) {
  float* widest = static_cast<float*>(user);
  *widest = std::max(*widest, ImGui::CalcTextSize(tr(text)).x);
}

// Width of a row's control: its widest text plus padding, and a square for the combo's arrow, but
// no less than 150 and no more than the room beside the label. With padding 8 and no arrow, a text
// 200 wide asks for 216; room for 180 gives 180, and room for 120 still gives 150.
float settings_fit_w(const char* label, const LauncherTheme& th, float widest, bool arrow) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float w = std::max(150.0f, 2 * st.FramePadding.x + widest + (arrow ? ImGui::GetFrameHeight() : 0.0f));
  const float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(tr(label)).x - th.space_md;
  if (w <= room) return w;
  return room > 150 ? room : 150;
}

// Sized for the widest label of the cycle and not the current one, so the button keeps its width
// as it is clicked through.
float settings_cycle_w(const LauncherModel* m, const char* label, const LauncherTheme& th, LauncherModelCycleFn cycle,
                       LauncherModelLabelFn label_of) {
  float widest = 0;
  launcher_model_each_cycle_label(m, cycle, label_of, settings_measure_label, &widest);
  return settings_fit_w(label, th, widest, false);
}

// Wraps one settings row for as long as the object lives. When the lookup names a file, the row's
// widgets are disabled until the destructor runs, so declare it before them in the same scope.
// Only key is looked up here; also matters just for the unsaved note.
SetElsewhere::SetElsewhere(const char* section, const char* key, const char* also)
    : section_(section), key_(key), also_(also), file_(launcher_settings_set_elsewhere(section, key)) {
  if (file_) ImGui::BeginDisabled();
}

// Runs at the end of the row's scope and writes under its widgets either an unsaved note or the
// text about the file that holds the setting, not both. also_ may be null, which unsaved_note_any
// skips.
SetElsewhere::~SetElsewhere() {
  if (!file_) {
    // Every key still waiting shows it, not only the one changed last.
    unsaved_note_any({{section_, key_}, {section_, also_}});
    return;
  }
  // Ends the disabled block opened in the constructor; the explanation is drawn after it so that
  // it is not dimmed a second time.
  ImGui::EndDisabled();
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextDisabled("%s", launcher_settings_elsewhere_text(file_).c_str());
  ImGui::PopTextWrapPos();
}

// A button that shows the current value and steps to the next one when clicked. Returns true only
// in the frame in which the value was stepped.
bool cycle_row(LauncherModel* m, const LauncherTheme& th, const char* label, LauncherModelCycleFn cycle,
               LauncherModelLabelFn label_of, const char* tooltip, bool enabled) {
  const float w = settings_cycle_w(m, label, th, cycle, label_of);
  row_label_right(label, th, w);
  // The button's own text is its value, so two rows that both show "Off" would share an ImGui id
  // without the row's label pushed here.
  ImGui::PushID(label);
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(tr(label_of(m)), ImVec2(w, 30));
  if (!enabled) ImGui::EndDisabled();
  tooltip_delayed(tooltip ? tr(tooltip) : nullptr);
  ImGui::PopID();
  if (clicked && enabled) cycle(m);
  return clicked && enabled;
}

bool checkbox_row(LauncherModel* m, const LauncherTheme& th, const char* label, const char* id, bool value,
                  void (*toggle)(LauncherModel*), const char* tooltip) {
  row_label_right(label, th, ImGui::GetFrameHeight());
  // ImGui flips this copy only; the setting itself changes through toggle, and the next frame
  // passes in the new value.
  bool v = value;
  const bool clicked = ImGui::Checkbox(id, &v);
  tooltip_delayed(tooltip ? tr(tooltip) : nullptr);
  if (clicked) toggle(m);
  return clicked;
}

// Offers 1x to 10x and changes the model only when one is picked, so a stored number outside the
// list survives being looked at.
void row_window_scale(LauncherModel* m, const LauncherTheme& th) {
  SetElsewhere elsewhere("Graphics", "WindowScale");
  const float w = settings_fit_w("Window scale", th, widest_text(kScaleChoices), true);
  row_label_right("Window scale", th, w);
  ImGui::SetNextItemWidth(w);
  const int v = m->settings.WindowScale;
  // Numbers outside the table show its nearest end: 0 shows 1x, 3 shows entry 2, which is 3x, and
  // 12 shows 10x. The combo marks no entry as current for 0 or 12.
  const char* preview = v < 2 ? "1x" : v <= 10 ? kScaleChoices[v - 1].text : "10x";
  const int picked = choice_combo("##window_scale", tr(preview), kScaleChoices, v);
  if (picked >= 0) launcher_model_set_scale(m, picked);
}

void row_fullscreen(LauncherModel* m, const LauncherTheme& th) {
  SetElsewhere elsewhere("Graphics", "Fullscreen");
  const float w = settings_fit_w("Fullscreen", th, widest_text(kFullscreenChoices), true);
  row_label_right("Fullscreen", th, w);
  ImGui::SetNextItemWidth(w);
  const int picked = choice_combo("##fullscreen", tr(launcher_model_fullscreen_label(m)), kFullscreenChoices,
                                  m->settings.Fullscreen);
  if (picked >= 0) {
    // The model comes first, because save_fullscreen writes the value it finds there.
    launcher_model_set_fullscreen(m, picked);
    save_fullscreen(m);
  }
}

namespace {
// Saving and asking about unsaved keys both take the path from here, so they speak of the same
// file.
const char* config_path() {
  return g_launcher_config_path && g_launcher_config_path[0] ? g_launcher_config_path : "config.ini";
}
}  // namespace

void save_fullscreen(const LauncherModel* m) {
  // The longest 32-bit number, -2147483648, takes 11 characters and the terminator, so 16 bytes
  // are enough.
  char value[16];
  std::snprintf(value, sizeof value, "%d", int(m->settings.Fullscreen));
  launcher_ini_kv_queue(config_path(), "Graphics", "Fullscreen", value);
}

void unsaved_note(const char* section, const char* key) { unsaved_note_any({{section, key}}); }

// Draws one warning for a group of keys, with the first error found; later keys are not asked once
// there is one. Entries with a null section or key are skipped, and nothing is drawn when none has
// an error.
void unsaved_note_any(std::initializer_list<SettingsKey> keys) {
  int err = 0;
  for (const SettingsKey& k : keys)
    if (!err && k.section && k.key) err = launcher_ini_kv_unsaved(config_path(), k.section, k.key);
  if (!err) return;
  std::string text = tr("Not saved: ");
  text += FileErrorText(err);
  // The note goes beside the last item when it fits, else on a line of its own. With that item and
  // the spacing ending at 500 and the window's content at 640, a note 120 wide ends at 620 and
  // stays beside it; one 200 wide would reach 700 and goes below.
  const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
  if (right + ImGui::CalcTextSize(text.c_str()).x <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x)
    ImGui::SameLine();
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(col(g_th->warn), "%s", text.c_str());
  ImGui::PopTextWrapPos();
  script_text(text.c_str());
  tooltip_now(err == kFileBusyErrno ? tr("Saved as soon as the other program lets go of config.ini.")
                                    : tr("Tried again when the launcher closes."));
}

// Depth 0 is off, and 1 to 4 are the frames emulated ahead. As with the window scale, only a pick
// changes the model.
void row_run_ahead(LauncherModel* m, const LauncherTheme& th) {
  SetElsewhere elsewhere("General", "RunAhead");
  const float w = settings_fit_w("Run-ahead", th, widest_text(kRunAheadChoices), true);
  row_label_right("Run-ahead", th, w);
  ImGui::SetNextItemWidth(w);
  const int v = m->settings.RunAhead;
  // A value outside 0 to 4 shows an empty preview instead of reading past the table.
  const char* preview = (v >= 0 && v <= 4) ? kRunAheadChoices[v].text : "";
  const int picked = choice_combo("##run_ahead", tr(preview), kRunAheadChoices, v);
  tooltip_delayed(tr("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each "
                     "frame of depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns "
                     "it off during netplay,\nwhere a peer's input cannot be predicted."));
  if (picked >= 0) launcher_model_set_run_ahead(m, picked);
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme& th) {
  if (!((m->aspect_labels && m->aspect_count > 0) || m->aspect_modes != 0)) return;
  const char* label = (m->aspect_title && m->aspect_title[0]) ? m->aspect_title : "Aspect ratio";
  float widest = 0;
  launcher_model_each_cycle_label(m, launcher_model_cycle_aspect, launcher_model_aspect_label, settings_measure_label,
                                  &widest);
  // Made only after the early return, so a game without aspect choices gets no note about this key
  // either.
  SetElsewhere elsewhere("Graphics", "DisplayAspect");
  const float w = settings_fit_w(label, th, widest, false);
  // The badge's text plus the gap of 8 that SameLine uses below; row_label_right has to leave room
  // for both, or the badge would run past the row's end.
  const float badge = m->aspect_experimental ? ImGui::CalcTextSize("EXPERIMENTAL").x + 8 : 0.0f;
  row_label_right(label, th, w + badge);
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(launcher_model_aspect_label(m), ImVec2(w, 30))) launcher_model_cycle_aspect(m);
  if (m->aspect_help && m->aspect_help[0]) tooltip_delayed(m->aspect_help);
  if (m->aspect_experimental) {
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.warn), "EXPERIMENTAL");
  }
  ImGui::PopID();
}

// Stands in for the VSync row while something forces it off: a disabled combo showing Off, with
// what causes it named below. Returns true when it has drawn the row, and false with nothing drawn
// when VSync is not overridden.
bool draw_vsync_overridden_row(LauncherModel* m, const LauncherTheme& th) {
  const char* by = launcher_model_vsync_forced_off_by(m);
  if (!by) return false;
  float widest = 0;
  for (const char* t : {"Off", "On", "Adaptive"}) widest = std::max(widest, ImGui::CalcTextSize(tr(t)).x);
  if (m->offers_vrr) widest = std::max(widest, ImGui::CalcTextSize(tr("VRR")).x);
  const float w = settings_fit_w("VSync", th, widest, true);
  row_label_right("VSync", th, w);
  ImGui::SetNextItemWidth(w);
  ImGui::BeginDisabled();
  // A disabled combo does not open, but ImGui still wants EndCombo for a BeginCombo that returned
  // true.
  if (ImGui::BeginCombo("##vsync_overridden", tr("Off"))) ImGui::EndCombo();
  ImGui::EndDisabled();
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(col(th.text_dim), "%s %s", tr("Off while this mod is on:"), by);
  ImGui::PopTextWrapPos();
  return true;
}

// Whether the video panel has any optional row. One is enough for draw_settings to let the panel
// grow with its content instead of using the fixed height.
bool display_panel_extended(const LauncherModel* m) {
  return m->offers_window_size || launcher_model_renderer_offered(m) || m->offers_internal_resolution ||
         m->offers_antialiasing || m->offers_texture_filter || m->offers_screen_model || m->offers_scanlines ||
         m->offers_fmv_filter || m->offers_frame_interp || m->offers_skip_fmv || m->offers_rewind ||
         (m->aspect_labels && m->aspect_count > 0) || m->aspect_modes != 0 || m->offers_shader ||
         m->offers_scaling_filter || m->offers_affine_filter || m->offers_frame_blend || m->offers_vsync ||
         m->offers_run_ahead || m->display_layout_count > 0 || m->offers_integer_scale || m->offers_hd_pack;
}

// The same test for the audio panel, which decides its height separately from the video panel's.
bool audio_panel_extended(const LauncherModel* m) {
  return m->offers_spu_hq || m->language_count > 0 || m->audio_device_count > 0;
}

// Draws video on the left and audio on the right, or below it in a narrow window, then stacks the
// remaining panels under audio. left_bottom and right_bottom track where each column ends, so that
// what follows is placed below them.
void draw_settings(LauncherModel* m, const LauncherTheme& th) {
  if (m->settings_autosave) {
    ImGui::TextColored(col(th.text_dim), "%s", tr("Changes are saved when you press Play or close the launcher."));
    ImGui::Spacing();
  }
  if (m->settings_notice[0]) {
    ImGui::TextColored(col(th.warn), "%s", tr(m->settings_notice));
    ImGui::Spacing();
  }
  const float gap = th.space_md;
  const float W = ImGui::GetContentRegionAvail().x;
  // Two columns need room for a long label, the smallest control and three gaps in each half. With
  // a label 220 wide and a gap of 16, need is 220 + 150 + 48 = 418, so two columns start at a
  // width of 852, where half is (852 - 16) / 2 = 418.
  const float need = ImGui::CalcTextSize(tr("Affine background smoothing")).x + 150 + 3 * gap;
  const float half = (W - gap) * 0.5f;
  const bool two = need <= half;
  g_settings_two_col = two;
  const float col_w = two ? half : W;

  const char* const* list = m->profile ? m->profile->panels_settings : nullptr;
  const int count = m->profile ? m->profile->panels_settings_count : 0;
  const LauncherPanel* video = find_composed(list, count, "video", m);
  const LauncherPanel* audio = find_composed(list, count, "audio", m);
  const LauncherPanel* hotkeys = find_composed(list, count, "hotkeys", m);
  const ImVec2 top = ImGui::GetCursorPos();
  const bool psx = m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;

  float left_bottom = top.y;
  if (video) {
    // Side by side, a plain panel gets 240 so that two plain ones end level; 0 means the height
    // follows the content.
    const float h = (two && !display_panel_extended(m)) ? 240.0f : 0.0f;
    if (h > 0) {
      begin_container("set_l", ImVec2(col_w, h), false, 0);
      video->draw(m, th);
      ImGui::EndChild();
    } else {
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
      begin_child_auto_height("set_l", col_w, false, ImGuiWindowFlags_NavFlattened);
      video->draw(m, th);
      end_child_auto_height();
    }
    // Serves both branches: the automatic one pushed its colour above, and the fixed one needs
    // begin_container to leave one pushed.
    ImGui::PopStyleColor();
    // Item rectangles are in screen coordinates while the cursor is set in scrolled window
    // coordinates. A bottom at 700 in a window at 100, scrolled by 50, becomes 650; without the
    // scroll the next panel would shift as the page moves.
    left_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }

  float right_x = top.x, right_bottom = top.y;
  if (audio) {
    if (two && video) {
      ImGui::SetCursorPos(ImVec2(top.x + col_w + gap, top.y));
    } else {
      ImGui::SetCursorPos(ImVec2(top.x, video ? left_bottom + gap : top.y));
    }
    // Kept so that the panels stacked later line up under audio, in whichever column it landed.
    right_x = ImGui::GetCursorPosX();
    const float h = (two && !audio_panel_extended(m)) ? 240.0f : 0.0f;
    if (h > 0) {
      begin_container("set_r", ImVec2(col_w, h), false, 0);
      audio->draw(m, th);
      ImGui::EndChild();
    } else {
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
      begin_child_auto_height("set_r", col_w, false, ImGuiWindowFlags_NavFlattened);
      audio->draw(m, th);
      end_child_auto_height();
    }
    ImGui::PopStyleColor();
    right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }

  bool hotkeys_drawn = false;
  // Stops at count or at a null entry, whichever comes first, and handles a profile with no list
  // at all.
  for (int i = 0; list && i < count && list[i]; ++i) {
    const char* id = list[i];
    if (!id[0] || std::strcmp(id, "video") == 0 || std::strcmp(id, "audio") == 0) continue;
    const bool is_hotkeys = std::strcmp(id, "hotkeys") == 0;
    // Outside the psx profile the hotkeys are left for the end of the function, where they are
    // drawn below the columns.
    if (is_hotkeys && !psx) continue;
    const LauncherPanel* p = find_composed(list, count, id, m);
    // Only panels of zone 1 belong here, except that psx takes its hotkeys whatever their zone.
    if (!p || (p->zone != 1 && !(psx && is_hotkeys))) continue;
    if (is_hotkeys) hotkeys_drawn = true;
    if (audio) {
      ImGui::SetCursorPos(ImVec2(right_x, right_bottom + gap));
      char cid[48];
      // Each child needs its own ImGui id, so the panel's id is added to the column's name.
      std::snprintf(cid, sizeof cid, "set_r_%s", id);
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
      begin_child_auto_height(cid, col_w, false, ImGuiWindowFlags_NavFlattened);
      p->draw(m, th);
      end_child_auto_height();
      ImGui::PopStyleColor();
      // Moves the column's end down, so the next panel goes under this one.
      right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    } else {
      // With no audio panel there is no right column to extend, so the panel is drawn wherever the
      // cursor stands.
      p->draw(m, th);
    }
  }
  // Below both columns, whichever is longer.
  if (audio) ImGui::SetCursorPos(ImVec2(top.x, std::max(left_bottom, right_bottom) + gap));
  // The flag keeps the hotkeys from being drawn twice when the loop has already placed them.
  if (hotkeys && !hotkeys_drawn) hotkeys->draw(m, th);
}

}  // namespace vui

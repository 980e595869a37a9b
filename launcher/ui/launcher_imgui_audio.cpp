// The "audio" panel of the settings view: sample rate, volume, output
// device, high-quality SPU, MSU-1 music, language, and the audio buffer a
// mod feature may offer.
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_model_capture.h"
#include "launcher/launcher_settings.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_picker.h"
#include "launcher/ui/launcher_imgui_script.h"

namespace vui {

namespace {

// Draws the audio settings as a column of rows. A row reads its current value from the model and,
// when used, hands the change straight to a launcher_model call, so no draft of the settings is
// kept between frames. The audio buffer row differs: it looks up a feature at the model's mod
// provider, converts between milliseconds and slider steps, and writes the value back to the
// provider as text. panel_audio_draw chooses the surrounding child window and draw_audio_controls
// fixes the row order, leaving out rows that the profile or model does not offer.
const char* tr(const char* text) { return launcher_i18n_text(text); }

const char* cycle_label_freq(const LauncherModel* m) { return launcher_model_freq_label(m); }

// Lays out minus button, number and plus button by hand, so that the buttons keep their place
// while the number changes width. The pushed ID keeps the bare "-" and "+" labels apart from equal
// labels elsewhere in the window.
void volume_row(LauncherModel* m, const LauncherTheme& th) {
  row_label_right("Volume", th, 150);
  ImGui::PushID("vol");
  if (ImGui::Button("-", ImVec2(32, 30))) launcher_model_volume_delta(m, -5);
  ImGui::SameLine(0, 6);
  char text[16];
  std::snprintf(text, sizeof text, "%d%s", int(m->settings.Volume), "%");
  const float slot_x = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  // Centres the text in a slot 74 wide: text 30 wide starts 22 in. The lower limit of 0 stops
  // wider text from starting left of the slot.
  ImGui::SetCursorPosX(slot_x + std::max(0.0f, (74 - ImGui::CalcTextSize(text).x) / 2));
  ImGui::TextUnformatted(text);
  script_state_set("volume", text);
  ImGui::SameLine(0, 0);
  // Placed from the slot's start and not from the text's end, so the plus button does not move
  // between "5%" and "100%".
  ImGui::SetCursorPosX(slot_x + 74 + 6);
  // The click is kept in a variable so that script_item runs directly after the button, while it
  // is still ImGui's last item.
  const bool up = ImGui::Button("+", ImVec2(32, 30));
  script_item("volume-up");
  if (up) launcher_model_volume_delta(m, 5);
  tooltip_now(tr("Adjust the game's output volume."));
  ImGui::PopID();
}

void device_row(LauncherModel* m, const LauncherTheme& th) {
  if (m->audio_device_count <= 0 || !m->audio_device_labels) return;
  row_label("Output device", th);
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  // BeginCombo returns false while the list is closed, and EndCombo may then not be called.
  if (!ImGui::BeginCombo("##audiodev", tr(launcher_model_audio_device_label(m)))) return;
  // An empty AudioDevice setting means the system default, and choosing that entry passes null
  // instead of a name.
  if (ImGui::Selectable(tr("(system default)"), !m->settings.AudioDevice[0])) launcher_model_set_audio_device(m, nullptr);
  for (int i = 0; i < m->audio_device_count; ++i) {
    const char* name = m->audio_device_labels[i];
    // An empty name would compare equal to the empty setting and show as selected beside the
    // system default.
    if (!name || !name[0]) continue;
    // Two devices may report the same name; the index keeps their ImGui IDs distinct.
    ImGui::PushID(i);
    if (ImGui::Selectable(name, std::strcmp(name, m->settings.AudioDevice) == 0))
      launcher_model_set_audio_device(m, name);
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void msu1_row(LauncherModel* m, const LauncherTheme& th) {
  if (!m->offers_msu1) return;
  SetElsewhere elsewhere("Sound", "Msu1Enabled", "Msu1Dir");
  // The checkbox works on a local copy. The model flips its own setting, so the copy is simply
  // dropped after the click.
  bool on = m->settings.Msu1Enabled != 0;
  if (ImGui::Checkbox(tr("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
  if (m->msu1_help && m->msu1_help[0]) {
    ImGui::SameLine(0, 6);
    ImGui::TextColored(col(th.accent), "(?)");
    if (ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(360);
      ImGui::TextUnformatted(m->msu1_help);
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
  ImGui::SameLine(0, 14);
  char shown[192];
  // Reserves room for the 78 wide Browse button and a gap: with 400 left and a gap of 8, the
  // folder text gets 314. It gets at least 50, however narrow the panel.
  elide_left(m->settings.Msu1Dir[0] ? m->settings.Msu1Dir : "(not set)",
             std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - th.space_sm), shown, sizeof shown);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_dim), "%s", shown);
  ImGui::SameLine(0, 0);
  // Pushes Browse to the right edge: with 200 left it moves 122 further. In a narrow panel the gap
  // stays at space_sm.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(th.space_sm, ImGui::GetContentRegionAvail().x - 78));
  if (ImGui::Button(tr("Browse"), ImVec2(78, 30)))
    ui_pick_folder(m, "Select MSU-1 music folder", [m](const char* p) {
      // A null path means that no folder was chosen, and the old setting stays.
      if (p) launcher_model_set_msu1_dir(m, p);
    });
}

}  // namespace

// Turns milliseconds into one of 33 slider steps, with out-of-range values held to the ends. 20
// gives 0, 70 gives 10 and 180 gives 32; a value between steps rounds down, so 73 also gives 10.
int audio_buffer_position(int ms) {
  if (ms < 20) return 0;
  if (ms > 180) return 32;
  return (ms - 20) / 5;
}

// The order of the tests matters: 20 and 70 have a word for exactly that value, and the range
// tests around them take the rest. So 65 is "Experimental" and 75 is "More reserve".
const char* audio_buffer_word(int ms) {
  if (ms < 20) return "Experimental";
  if (ms == 20) return "Experimental / Unstable";
  if (ms < 70) return "Experimental";
  if (ms == 70) return "Recommended";
  return "More reserve";
}

// Returns true on a frame where *ms was written. Drawing alone does not snap the value: 73 is
// shown as 73 ms until the slider is moved.
bool draw_audio_buffer_slider(const char* id, int* ms) {
  bool changed = false;
  ImGui::PushID(id);
  int pos = audio_buffer_position(*ms);
  char caption[96];
  // Passed as the slider's number format, so that the user sees milliseconds and not the step
  // index. It holds no percent sign, so ImGui prints it unchanged.
  std::snprintf(caption, sizeof caption, "%d ms - %s", *ms, audio_buffer_word(*ms));
  if (ImGui::SliderInt("##slider", &pos, 0, 32, caption, ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput)) {
    *ms = pos * 5 + 20;
    changed = true;
  }
  tooltip_now(tr("20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. Below 70 ms: "
                 "Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This is not measured speaker "
                 "latency."),
              true);
  if (ImGui::SmallButton(tr("Reset to Defaults"))) {
    *ms = 70;
    changed = true;
  }
  tooltip_now(tr("Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are unchanged."), true);
  ImGui::PopID();
  return changed;
}

void draw_audio_buffer_setting(LauncherModel* m, const LauncherTheme& th) {
  VantraLauncherCModProvider* prov = m->mod_provider;
  if (!prov || !prov->feature_count || !prov->feature_get || !prov->feature_option_get || !prov->feature_set_option)
    return;
  // Keeps the matching feature after the loop: the loop ends on found before another call could
  // overwrite it.
  VantraLauncherCModFeature feature;
  bool found = false;
  const int n = prov->feature_count(prov->user);
  for (int i = 0; i < n && !found; ++i) {
    // Cleared before each query, so no field from the previous feature survives in one the
    // provider leaves unset.
    std::memset(&feature, 0, sizeof feature);
    if (!prov->feature_get(prov->user, i, &feature)) continue;
    found = std::strcmp(feature.package_id, "psx.audio.low-latency") == 0 &&
            std::strcmp(feature.id, "low-latency-audio") == 0 && launcher_mod_feature_listed(prov, &feature);
  }
  if (!found) return;
  ImGui::PushID("audio_buffer_settings");
  // A feature that is switched off is still drawn, but greyed, so the user can see that the
  // setting exists.
  const bool enabled = launcher_model_can_open_mods(m) && feature.enabled;
  if (!enabled) ImGui::BeginDisabled();
  for (int i = 0; i < feature.option_count; ++i) {
    VantraLauncherCModOption option;
    std::memset(&option, 0, sizeof option);
    if (!prov->feature_option_get(prov->user, feature.package_id, feature.id, i, &option)) continue;
    // The slider's conversion is built for 20 to 180 in steps of 5. An option with other limits is
    // skipped, as the slider could send it values outside its range.
    if (std::strcmp(option.id, "target_ms") == 0 && option.min == 20 && option.max == 180 && option.step == 5) {
      if (option.read_only) ImGui::BeginDisabled();
      row_label_right("Audio Buffer", th, 150);
      ImGui::SetNextItemWidth(150);
      int ms = int(std::strtol(option.value, nullptr, 10));
      // The slider call stands first in the condition so that it is drawn for a read-only option
      // too; only the write depends on the flag.
      if (draw_audio_buffer_slider("##buffer", &ms) && !option.read_only) {
        char text[24];
        std::snprintf(text, sizeof text, "%d", ms);
        if (!prov->feature_set_option(prov->user, feature.package_id, feature.id, option.id, text)) mod_note_error(m);
      }
      if (option.read_only) ImGui::EndDisabled();
    } else if (std::strcmp(option.id, "diagnostics") == 0) {
      draw_mod_feature_option(m, feature, option);
    }
  }
  ImGui::TextDisabled("%s", tr("Applies at next game start."));
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopID();
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme& th) {
  eyebrow_tracked(tr("AUDIO"));
  // The SNES host's [Sound] EnableAudio.
  if (m->profile && m->profile->id && std::strcmp(m->profile->id, "snes") == 0) {
    // The braces end this object before the next row is drawn, so its section and key apply to
    // this row alone.
    SetElsewhere elsewhere("Sound", "EnableAudio");
    checkbox_row(m, th, "Sound", "##enable_audio", m->settings.EnableAudio != 0, launcher_model_toggle_audio,
                 "Off: the game runs silent and opens no audio device.");
  }
  // Without a profile the row is shown; only a profile that declares a fixed rate hides it.
  if (!(m->profile && m->profile->fixed_sample_rate)) {
    SetElsewhere elsewhere("Sound", "AudioFreq");
    cycle_row(m, th, "Sample rate", launcher_model_cycle_freq, cycle_label_freq,
              "Choose the host audio output sample rate. Game and music speed stay unchanged.");
  }
  {
    SetElsewhere elsewhere("Sound", "Volume");
    volume_row(m, th);
  }
  device_row(m, th);
  if (m->offers_spu_hq)
    checkbox_row(m, th, "High-quality SPU", "##spuhq", m->settings.SpuHq != 0, launcher_model_toggle_spu_hq,
                 "Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full "
                 "original mix; other unsupported mixes fall back after verification. No extra delay is added.");
  msu1_row(m, th);
  if (m->language_count > 0) {
    ImGui::Dummy(ImVec2(0, 6));
    eyebrow_tracked(tr("LOCALIZATION"));
    cycle_row(m, th, "Language", launcher_model_cycle_language, launcher_model_language_label);
  }
  draw_audio_buffer_setting(m, th);
}

// An extended panel or a single-column page takes the height its rows need. Otherwise the child
// fills the space given to it and shows no scrollbar.
void panel_audio_draw(LauncherModel* m, const LauncherTheme& th) {
  if (audio_panel_extended(m) || !g_settings_two_col) {
    begin_child_auto_height("audio", 0, true, ImGuiWindowFlags_NavFlattened);
    draw_audio_controls(m, th);
    end_child_auto_height();
    return;
  }
  if (ImGui::BeginChild("audio", ImVec2(0, 0), true,
                        ImGuiWindowFlags_NavFlattened | ImGuiWindowFlags_NoScrollbar |
                            ImGuiWindowFlags_NoScrollWithMouse))
    draw_audio_controls(m, th);
  // ImGui wants EndChild even when BeginChild returned false, so it stands outside the condition.
  ImGui::EndChild();
}

}  // namespace vui

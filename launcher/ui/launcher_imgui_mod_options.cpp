// The option widgets of the mods pages (boolean, choice, integer and scaled
// number, text, key or mouse binding), the resource rows of a feature with
// their picks and the follow-up prompt for missing required files, and the
// folder URL "Open folder" hands to the desktop.
#include <SDL.h>
#include <imgui.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_jobs.h"
#include "launcher/ui/launcher_imgui_controls.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_mods.h"
#include "launcher/ui/launcher_imgui_picker.h"

namespace fs = std::filesystem;

namespace vui {

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

void copy_text(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// Called after an option was sent to the provider, to work out the BIOS status anew. Does nothing
// when no BIOS is needed or no verify callback is set.
void refresh_bios(LauncherModel* m) {
  if (m->needs_bios && (m->verify_bios || m->verify_bios_ex)) launcher_model_refresh_bios_status(m);
}

void description_tooltip(const char* description) {
  // Tests the item submitted last, so the call must directly follow the widget. The flag lets
  // read-only options, which are drawn disabled, show their description too.
  if (!description || !description[0] || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(420.0f);
  ImGui::TextUnformatted(description);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Edit state of one integer option, kept between frames. synced holds the option text that value
// was last taken from; while the two agree, an unfinished edit in value survives. synced_once
// tells a new entry from one whose text is really empty.
struct ModIntegerEditState {
  int64_t value = 0;
  std::string synced;
  bool synced_once = false;
};

// Turns a stored slot into a button label: "mouse:2" gives "Middle mouse", and an empty slot or
// "none" gives "Add...". A slot that can't be read is shown as stored. The result may point into
// buffer, so buffer must outlive its use.
const char* binding_label(const std::string& slot, char* buffer, size_t size) {
  if (slot.empty() || slot == "none") return tr("Add...");
  if (slot == "wheel:up") return tr("Wheel up");
  if (slot == "wheel:down") return tr("Wheel down");
  static const char* const kMouse[] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
  char* end = nullptr;
  if (slot.rfind("mouse:", 0) == 0) {
    long n = std::strtol(slot.c_str() + 6, &end, 10);
    if (end && !*end && n >= 1 && n <= 5) return tr(kMouse[n - 1]);
  } else if (slot.rfind("key:", 0) == 0) {
    long n = std::strtol(slot.c_str() + 4, &end, 10);
    // 511 is the last valid index of SDL's scancode table, and 0 is its unknown key.
    if (end && !*end && n >= 1 && n <= 511) {
      const char* name = SDL_GetScancodeName(SDL_Scancode(n));
      if (name && name[0]) {
        copy_text(buffer, size, name);
        return buffer;
      }
    }
  }
  copy_text(buffer, size, slot.c_str());
  return buffer;
}

bool is_folder(const char* format) { return !std::strcmp(format, "directory") || !std::strcmp(format, "folder"); }

}  // namespace

// ---- layout and the option row ----

void mod_option_control(const char* label) {
  // Puts label and widget on one line when there is room: the widget starts 260 to the right and
  // is up to 230 wide, hence the 490. With less room or a label wider than 240, the label goes on
  // its own line above.
  const float x = ImGui::GetCursorPosX();
  const float label_w = ImGui::CalcTextSize(label).x;
  if (ImGui::GetContentRegionAvail().x >= 490.0f && label_w <= 240.0f) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 250.0f);
    ImGui::TextUnformatted(label);
    ImGui::PopTextWrapPos();
    ImGui::SameLine(x + 260.0f);
  } else {
    ImGui::TextWrapped("%s", label);
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  // The width is kept at 1 or more because ImGui reads zero and negative widths as special
  // requests.
  ImGui::SetNextItemWidth(avail < 230.0f ? (avail < 1.0f ? 1.0f : avail) : 230.0f);
}

// Draws one option. The widgets edit a local copy of the value and return whether it changed; only
// then is it sent to the provider. The next frame starts from option.value again, so a refused
// change isn't kept in this copy.
void draw_mod_feature_option(LauncherModel* m, const VantraLauncherCModFeature& feature,
                             const VantraLauncherCModOption& option) {
  if (!m) return;
  const VantraLauncherCModProvider* prov = m->mod_provider;
  // The ID scope keeps options apart whose widgets use the same inner names. The integer and text
  // editors also key their kept state on it.
  ImGui::PushID(option.id);
  char value[128];
  copy_text(value, sizeof value, option.value);
  const char* label = option.label[0] ? option.label : option.id;
  if (option.read_only) ImGui::BeginDisabled();
  bool changed = false;
  switch (option.type) {
    case 0: {
      // Only the exact text "true" counts as on; anything else shows as unchecked.
      bool on = std::strcmp(value, "true") == 0;
      if (ImGui::Checkbox(label, &on)) {
        copy_text(value, sizeof value, on ? "true" : "false");
        changed = true;
      }
      script_mark((std::string("Option ") + label).c_str());
      break;
    }
    case 1: {
      mod_option_control(label);
      std::vector<VantraLauncherCModChoice> choices;
      if (prov && prov->feature_choice_get) {
        // Reads at most 256 choices, and leaves out those the provider fails to return.
        for (int i = 0; i < option.choice_count && i < 256; ++i) {
          VantraLauncherCModChoice c;
          std::memset(&c, 0, sizeof c);
          if (prov->feature_choice_get(prov->user, feature.package_id, feature.id, option.id, i, &c))
            choices.push_back(c);
        }
      }
      // A value that matches none of the choices is shown as it is, so an outdated setting stays
      // visible.
      const char* preview = value;
      for (const auto& c : choices)
        if (!std::strcmp(c.value, value)) {
          preview = c.label[0] ? c.label : c.value;
          break;
        }
      std::string shown = preview;
      const bool open = ImGui::BeginCombo("##choice", shown.c_str());
      script_mark((std::string("Option ") + label).c_str());
      if (open) {
        for (const auto& c : choices) {
          const bool selected = !std::strcmp(c.value, value);
          if (ImGui::Selectable(c.label[0] ? c.label : c.value, selected)) {
            copy_text(value, sizeof value, c.value);
            changed = true;
          }
          script_mark((std::string("Choice ") + (c.label[0] ? c.label : c.value)).c_str());
          if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
      }
      break;
    }
    case 3: changed = draw_mod_text_option(option, value); break;
    case 4: changed = draw_mod_binding_option(option, value); break;
    // Handles integers and any type number without a case of its own. The audio slider is used
    // only for this exact package, feature and option.
    default: {
      const bool audio = !std::strcmp(feature.package_id, "psx.audio.low-latency") &&
                         !std::strcmp(feature.id, "low-latency-audio") && !std::strcmp(option.id, "target_ms");
      changed = draw_mod_integer_option(option, value, audio);
      break;
    }
  }
  description_tooltip(option.description);
  // A read-only option is never written back, whatever its widget returned.
  if (option.read_only) {
    ImGui::EndDisabled();
  } else if (changed) {
    if (!prov || !prov->feature_set_option ||
        !prov->feature_set_option(prov->user, feature.package_id, feature.id, option.id, value))
      mod_note_error(m);
    // Runs whether or not the provider accepted the value.
    refresh_bios(m);
  }
  ImGui::PopID();
}

// ---- integer ----

int64_t mod_integer_parse(const char* text, int64_t min, int64_t max) {
  int64_t v = min;
  if (text && text[0]) {
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text, &end, 10);
    if (errno == 0 && end != text && end && *end == '\0') v = parsed;
  }
  if (max < min) max = min;
  return v < min ? min : v > max ? max : v;
}

// Clamps, then rounds down to the step grid, which is counted from min and not from zero. With min
// 20 and step 5, 47 has offset 27, the remainder 2 is taken off and 45 is left. A max that is off
// the grid can't be reached: 183 becomes 180.
int64_t mod_integer_commit(int64_t value, int64_t min, int64_t max, int64_t step) {
  if (max < min) max = min;
  if (value < min) value = min;
  if (value > max) value = max;
  const uint64_t s = step < 1 ? 1u : uint64_t(step);
  // Unsigned arithmetic, because the distance between two int64 values may not fit in an int64.
  const uint64_t offset = uint64_t(value) - uint64_t(min);
  return int64_t(uint64_t(value) - offset % s);
}

// Number of decimals for a scaled value, at least 1. Scale 10 gives 1, 100 gives 2 and 1000 gives
// 3. Values between the powers of ten switch at 20: 19 still gives 1, 20 gives 2.
int mod_scale_decimals(int64_t scale) {
  int n = 1;
  for (int64_t v = scale; v > 19; v /= 10) ++n;
  return n;
}

// Draws the integer as the audio slider, a plain slider, a scaled slider or a text field with step
// buttons. Apart from the audio slider, value is rewritten only when an edit is finished, so
// dragging or typing doesn't call the provider for each change.
bool draw_mod_integer_option(const VantraLauncherCModOption& option, char value[128], bool audio_buffer) {
  mod_option_control(option.label[0] ? option.label : option.id);
  const int64_t min = option.min;
  const int64_t max = option.max < option.min ? option.min : option.max;
  const int64_t step = option.step < 1 ? 1 : option.step;
  const int64_t current = mod_integer_parse(value, min, max);
  // The audio slider is used only if the option has exactly this range and step; otherwise the
  // general widgets take over.
  if (audio_buffer && min == 20 && max == 180 && option.step == 5) {
    int ms = int(current);
    const bool changed = draw_audio_buffer_slider("##audio_buffer", &ms);
    if (changed) std::snprintf(value, 128, "%d", ms);
    return changed;
  }
  static std::unordered_map<ImGuiID, ModIntegerEditState> edits;
  const ImGuiID id = ImGui::GetID("##integer");
  ModIntegerEditState& state = edits[id];
  // Reloads when the option's text differs from the one last seen, as after a change made
  // elsewhere or a value the provider refused. During an edit the text stays the same, so the edit
  // isn't overwritten.
  if (!state.synced_once || state.synced != value) {
    state.value = current;
    state.synced = value;
    state.synced_once = true;
  }
  // The value as committed: clamped and stepped, written back, and synced so
  // the next frame does not take it for an outside change.
  auto commit_value = [&] {
    const int64_t v = mod_integer_commit(state.value, min, max, step);
    std::snprintf(value, 128, "%lld", static_cast<long long>(v));
    state.value = v;
    state.synced = value;
    return true;
  };
  // ImGui's sliders accept 64-bit limits only within half of the type's range, from -2^62 to 2^62
  // - 1. Wider ranges fall through to the text field.
  const int64_t kSliderLimit = int64_t(1) << 62;
  // Up to 2^53 a double holds every integer exactly, so a scaled slider stays within that.
  const int64_t kExact = int64_t(1) << 53;
  const int64_t scale = option.display_divisor;
  bool changed = false;
  if (option.display_scaled && scale < 2 && min >= -kSliderLimit && max <= kSliderLimit - 1) {
    changed = ImGui::SliderScalar("##integer", ImGuiDataType_S64, &state.value, &min, &max, "%lld");
  } else if (option.display_scaled && scale >= 2 && min > -kExact && max < kExact) {
    char format[16];
    // Builds the number format, so scale 100 gives "%.2f".
    std::snprintf(format, sizeof format, "%%.%df", mod_scale_decimals(scale));
    const double lo = double(min) / double(scale), hi = double(max) / double(scale);
    double shown = double(state.value) / double(scale);
    changed = ImGui::SliderScalar("##integer", ImGuiDataType_Double, &shown, &lo, &hi, format,
                                  ImGuiSliderFlags_AlwaysClamp);
    // Rounds back to the nearest integer. At scale 100, 0.29 comes out just below 29 in floating
    // point, and cutting off the fraction would store 28.
    if (changed) state.value = int64_t(std::llround(shown * double(scale)));
  } else {
    // The field and its own step buttons: ImGui's stepped field marks the
    // group edited while the text is active, which its checks refuse.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float button = ImGui::GetFrameHeight();
    // Leaves room for the two square buttons and the gap before each. With a width of 230, buttons
    // of 20 and gaps of 4, the field gets 182.
    const float field = ImGui::CalcItemWidth() - 2.0f * (button + style.ItemInnerSpacing.x);
    ImGui::SetNextItemWidth(field < 1.0f ? 1.0f : field);
    changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &state.value, nullptr, nullptr, "%lld");
    // Must be read before the buttons are drawn, since these calls ask about the last item. The
    // second half catches a change made without the field staying active.
    bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
    script_mark((std::string("Option ") + (option.label[0] ? option.label : option.id)).c_str());
    for (int sign : {-1, 1}) {
      ImGui::SameLine(0, style.ItemInnerSpacing.x);
      ImGui::PushID(sign);
      if (ImGui::Button(sign < 0 ? "-" : "+", ImVec2(button, button))) {
        // Steps start from the option's stored text, not from what may be half typed in the field.
        const int64_t base = mod_integer_parse(value, min, max);
        // Saturating, so a step past either end stops there.
        const uint64_t room = sign < 0 ? uint64_t(base) - uint64_t(min) : uint64_t(max) - uint64_t(base);
        // With value 178, max 180 and step 5 the room is 2, less than a step, so the result is
        // 180. commit_value then puts the number on the step grid.
        state.value = room < uint64_t(step) ? (sign < 0 ? min : max) : base + sign * step;
        commit = true;
      }
      ImGui::PopID();
    }
    return commit && commit_value();
  }
  const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
  script_mark((std::string("Option ") + (option.label[0] ? option.label : option.id)).c_str());
  return commit && commit_value();
}

// ---- text ----

bool draw_mod_text_option(const VantraLauncherCModOption& option, char value[128]) {
  static ImGuiID owner = 0;
  static char edit[128];
  mod_option_control(option.label[0] ? option.label : option.id);
  const ImGuiID id = ImGui::GetID("##text");
  if (owner != id) copy_text(edit, sizeof edit, value);
  ImGui::InputText("##text", edit, sizeof edit);
  if (ImGui::IsItemActivated()) owner = id;
  bool changed = false;
  // The text is handed over once, when editing ends with a change, and not at each key press.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    copy_text(value, 128, edit);
    changed = true;
  }
  // Released only after the text has been copied out; from the next frame on the field shows the
  // option's value again.
  if (ImGui::IsItemDeactivated() && owner == id) owner = 0;
  return changed;
}

// ---- binding ----

void mod_binding_split(const char* value, std::string slots[3]) {
  for (int i = 0; i < 3; ++i) slots[i] = "none";
  const char* s = value ? value : "";
  for (int i = 0; i < 3; ++i) {
    const char* comma = std::strchr(s, ',');
    slots[i] = comma ? std::string(s, size_t(comma - s)) : std::string(s);
    if (slots[i].empty()) slots[i] = "none";
    if (!comma) break;
    s = comma + 1;
  }
}

// The reverse of the split. Trailing "none" slots are left out, but one before a used slot is kept
// so that the positions survive: key:4, none, key:5 becomes "key:4,none,key:5". The first slot is
// always written, so a cleared binding is stored as "none".
std::string mod_binding_join(const std::string slots[3]) {
  std::string out = slots[0];
  const bool third = slots[2] != "none";
  const bool second = third || slots[1] != "none";
  if (second) out += "," + slots[1];
  if (third) out += "," + slots[2];
  return out;
}

// Draws three slot buttons and a reset. One capture is shared by all binding options; a click
// claims it for a widget and slot, and a later frame picks up the captured input from it.
bool draw_mod_binding_option(const VantraLauncherCModOption& option, char value[128]) {
  ModBindingCapture& cap = s_mod_binding_capture;
  const int frame = ImGui::GetFrameCount();
  SDL_Window* focus = SDL_GetKeyboardFocus();
  // Drops a capture whose widget is no longer drawn or whose window has lost the keyboard. A
  // widget drawn each frame has a gap of 1, so a gap of 2 means it missed a frame.
  if (cap.widget != 0 && (frame - cap.last_frame >= 2 || (SDL_WasInit(SDL_INIT_VIDEO) && !focus))) cap.clear();
  std::string slots[3];
  mod_binding_split(value, slots);
  const ImGuiID id = ImGui::GetID("##binding");
  bool changed = false;
  if (cap.widget == id) {
    cap.last_frame = frame;
    if (!cap.captured.empty()) {
      // The captured text is taken before clear() resets the capture.
      slots[cap.slot] = cap.captured;
      cap.clear();
      changed = true;
    }
  }
  const float x = ImGui::GetCursorPosX();
  ImGui::TextUnformatted(option.label[0] ? option.label : option.id);
  ImGui::SameLine(x + 260.0f);
  bool reset = false;
  for (int slot = 0; slot < 3; ++slot) {
    // Needed because several slots can carry the same label, such as "Add...", and would otherwise
    // share one ImGui ID.
    ImGui::PushID(slot);
    const bool capturing = cap.widget == id && cap.slot == slot;
    char buffer[128];
    const char* label = capturing ? tr("Press...") : binding_label(slots[slot], buffer, sizeof buffer);
    std::string shown = std::string(label) + "##slot";
    if (ImGui::Button(shown.c_str(), ImVec2(120, 0))) {
      // Clicking a slot ends a capture that was open elsewhere, so at most one slot waits for
      // input.
      cap.clear();
      cap.widget = id;
      cap.slot = slot;
      cap.last_frame = frame;
      cap.allow_wheel = option.allow_wheel != 0;
    }
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip(tr("%s\nClick to rebind; right-click to clear. Escape cancels.%s"), label,
                        option.allow_wheel ? tr(" Wheel input is allowed.") : "");
      // While a slot is waiting for input, a right click doesn't clear it.
      if (!capturing && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && slots[slot] != "none") {
        slots[slot] = "none";
        changed = true;
      }
    }
    ImGui::PopID();
    ImGui::SameLine();
  }
  if (ImGui::SmallButton(tr("Reset"))) {
    if (cap.widget == id) cap.clear();
    copy_text(value, 128, option.default_value);
    reset = true;
  }
  // Reset has already written the default into value, so slot changes from the same frame are
  // dropped and not joined over it.
  if (reset) return true;
  if (changed) {
    const std::string joined = mod_binding_join(slots);
    copy_text(value, 128, joined.c_str());
  }
  return changed;
}

// ---- resources ----

std::string launcher_directory_path_url(const std::string& path) {
  const std::string p = path.empty() ? std::string() : fs::path(path).lexically_normal().string();
  if (p.empty()) return "file:///";
  std::string url;
  if (p.rfind("//", 0) == 0)
    url = "file:";
  else if (p[0] == '/')
    url = "file://";
  else
    url = "file:///";
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < p.size(); ++i) {
    // Made unsigned so that bytes from 0x80 up don't become negative indexes into kHex. Each such
    // byte is escaped on its own.
    const unsigned char c = static_cast<unsigned char>(p[i]);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    // A colon stays as it is only in the drive position, second in the path and followed by a
    // slash; elsewhere it becomes %3A.
    if (plain || (c == ':' && i == 1 && p.size() > 2 && p[2] == '/')) {
      url += char(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// Checks that the path is an existing folder before building its URL. Both outputs are cleared
// first; on success only url is filled, on failure only error.
bool launcher_directory_url(const char* path, std::string& url, std::string& error) {
  url.clear();
  error.clear();
  try {
    if (!path || !path[0]) {
      error = "No folder selected.";
      return false;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) {
      error = ec.message();
      return false;
    }
    const fs::file_status st = fs::status(absolute, ec);
    if (fs::is_directory(st)) {
      url = launcher_directory_path_url(absolute.string());
      return true;
    }
    // A missing folder may also set ec, so its type is tested to give the plain message in place
    // of the system's.
    error = ec && st.type() != fs::file_type::not_found ? ec.message() : "The selected folder does not exist.";
    return false;
  } catch (const std::exception& e) {
    url.clear();
    error = std::string("Invalid folder path: ") + e.what();
    return false;
  }
}

// Opens a file or folder picker for one resource and hands the result to the provider. step, if
// given, is called with a null path on cancel, and otherwise with the path and whether the
// provider has accepted it.
void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                               const VantraLauncherCModResource& resource, ModResourceStep step) {
  if (!m || !m->mod_provider || !m->mod_provider->feature_resource_set_path) return;
  VantraLauncherCModProvider* prov = m->mod_provider;
  std::vector<std::string> patterns;
  std::string all = resource.file_patterns;
  size_t at = 0;
  // The <= lets the part after the last comma be handled too; at then moves past the end and the
  // loop stops. "*.png, *.jpg" gives two trimmed patterns, and empty parts are skipped.
  while (at <= all.size()) {
    size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    std::string part = all.substr(at, comma - at);
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    while (!part.empty() && part.back() == ' ') part.pop_back();
    if (!part.empty()) patterns.push_back(part);
    at = comma + 1;
  }
  // A reserved resource goes through the import job if the provider can import; otherwise its path
  // is set directly.
  const bool import = resource.reserved && prov->import_resource;
  // Copied into strings that the callback owns, because both callers pass a resource that is local
  // to their loop. The model and provider are held as plain pointers and must outlive the pick.
  std::string pkg = package_id ? package_id : "", feat = feature_id ? feature_id : "", res = resource.id,
              label = resource.label[0] ? resource.label : resource.id;
  auto done = [m, prov, pkg, feat, res, label, import, step](const char* path) {
    if (!path) {
      if (step) step(nullptr, false);
      return;
    }
    if (import) {
      launcher_model_import_mod_resource(m, pkg.c_str(), feat.c_str(), res.c_str(), path);
      // Passes false because the import's outcome isn't known yet, so a chain of prompts stops
      // here.
      if (step) step(path, false);
      return;
    }
    if (prov->feature_resource_set_path(prov->user, pkg.c_str(), feat.c_str(), res.c_str(), path)) {
      std::snprintf(m->mods_message, sizeof m->mods_message, tr("%s verified. Changes apply on PLAY."),
                    label.c_str());
      if (step) step(path, true);
    } else {
      mod_note_error(m);
      if (step) step(path, false);
    }
  };
  if (is_folder(resource.format))
    ui_pick_folder(m, label.c_str(), done);
  else
    ui_pick_file(m, label.c_str(), patterns, resource.file_description[0] ? resource.file_description : nullptr, done);
}

// Asks for the first required resource without a path, from index start on, and continues from the
// callback. This keeps it to one picker at a time. Both IDs must be non-null, since they are
// copied into strings.
void prompt_missing_mod_resources(LauncherModel* m, const char* package_id, const char* feature_id, int start) {
  if (!m || !m->mod_provider) return;
  VantraLauncherCModProvider* prov = m->mod_provider;
  if (!prov->feature_resource_count || !prov->feature_resource_get || !prov->feature_resource_set_path) return;
  const int n = prov->feature_resource_count(prov->user, package_id, feature_id);
  for (int i = start < 0 ? 0 : start; i < n; ++i) {
    VantraLauncherCModResource r;
    std::memset(&r, 0, sizeof r);
    if (!prov->feature_resource_get(prov->user, package_id, feature_id, i, &r)) continue;
    if (!r.required || r.path[0]) continue;
    std::string pkg = package_id, feat = feature_id, label = r.label[0] ? r.label : r.id;
    // After an accepted file the search goes on at the next index. If 0 and 2 are required and 1
    // is optional, picking 0 restarts at 1, skips it and asks for 2. Cancel ends the chain with a
    // reminder; a refused file ends it with the provider's error in place.
    pick_mod_feature_resource(m, package_id, feature_id, r, [m, pkg, feat, i, label](const char* path, bool ok) {
      if (ok) {
        prompt_missing_mod_resources(m, pkg.c_str(), feat.c_str(), i + 1);
      } else if (!path) {
        std::snprintf(m->mods_message, sizeof m->mods_message,
                      tr("%s not selected. Select it under Files before PLAY."), label.c_str());
      }
    });
    return;
  }
}

// Uses the provider without checking it, so the caller must make sure that the model has one and
// that its resource count, get and set-path callbacks are set.
void draw_mod_resource_rows(LauncherModel* m, const VantraLauncherCModFeature& f, const LauncherTheme& th) {
  VantraLauncherCModProvider* prov = m->mod_provider;
  const int n = prov->feature_resource_count(prov->user, f.package_id, f.id);
  for (int i = 0; i < n; ++i) {
    VantraLauncherCModResource r;
    std::memset(&r, 0, sizeof r);
    if (!prov->feature_resource_get(prov->user, f.package_id, f.id, i, &r)) continue;
    ImGui::PushID(r.id);
    const char* label = r.label[0] ? r.label : r.id;
    if (r.required)
      ImGui::TextUnformatted(label);
    else
      ImGui::Text("%s %s", label, tr("(optional)"));
    if (r.description[0]) ImGui::TextWrapped("%s", r.description);
    const bool pack = !std::strcmp(r.file_description, "HD texture pack");
    // Colour order: valid comes first, then the two "not installed" texts stay dim even for a
    // required resource, then a required or selected but invalid one gets the warning colour. An
    // optional resource with nothing selected stays dim.
    ImVec4 colour = col(th.text_dim);
    if (r.valid)
      colour = pack ? ImVec4(0.25f, 0.8f, 0.35f, 1.0f) : col(th.eyebrow);
    else if (!std::strcmp(r.status, "Not installed") || !std::strcmp(r.status, "No texture pack installed"))
      colour = col(th.text_dim);
    else if (r.required || r.path[0])
      colour = col(th.warn);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", r.status[0] ? r.status : tr("Not selected"));
    ImGui::PopStyleColor();
    if (r.path[0]) {
      // Finds the last part of the path, taking both kinds of slash as separators; the full path
      // goes into the tooltip.
      const char* base = r.path;
      for (const char* c = r.path; *c; ++c)
        if (*c == '/' || *c == '\\') base = c + 1;
      ImGui::TextColored(col(th.text_dim), "%s", base);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
    }
    const bool folder = is_folder(r.format);
    const char* button = pack     ? "Select Texture Pack Folder"
                         : r.path[0] ? (folder ? "Change folder" : "Change file")
                                     : (folder ? "Select folder" : "Select file");
    // No follow-up step is passed, so a pick from a row doesn't lead to prompts for other missing
    // files.
    if (ImGui::Button(tr(button))) pick_mod_feature_resource(m, f.package_id, f.id, r, nullptr);
    script_mark((std::string(button) + " " + label).c_str());
    // Only optional resources can be cleared; a required one can just be changed. Clearing is done
    // by setting an empty path.
    if (!r.required && r.path[0]) {
      ImGui::SameLine();
      const bool clear = ImGui::Button(tr("Clear selection"));
      script_mark((std::string("Clear selection ") + label).c_str());
      if (clear) {
        if (prov->feature_resource_set_path(prov->user, f.package_id, f.id, r.id, ""))
          std::snprintf(m->mods_message, sizeof m->mods_message, tr("%s selection cleared. Changes apply on PLAY."),
                        label);
        else
          mod_note_error(m);
      }
    }
    if (folder && r.path[0]) {
      ImGui::SameLine();
      const bool open = ImGui::Button(tr("Open folder"));
      script_mark((std::string("Open folder ") + label).c_str());
      if (open) {
        std::string why;
        if (open_folder(r.path, &why))
          std::snprintf(m->mods_message, sizeof m->mods_message, tr("%s opened."), label);
        else
          copy_text(m->mods_message, sizeof m->mods_message, why.c_str());
      }
    }
    ImGui::Spacing();
    ImGui::PopID();
  }
}

}  // namespace vui

// The lobby room's text pieces: players' text through the emoji forms, the
// country flag, a player's context menu and the copyable field the netplay
// pages share.
#include "launcher/ui/launcher_lobby_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "launcher/ui/launcher_imgui_emoji.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_netplay.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_imgui_sdl2.h"

namespace vui {

void lobby_text_display(const char* text, char* out, size_t cap) {
  if (!out || cap < 1) return;
  // Terminating first leaves an empty string in out whatever the conversion does; a null out or a
  // zero cap returns before anything is written.
  out[0] = 0;
  emoji_display(text ? text : "", out, cap);
}

bool lobby_text_plain(const char* display, char out[1024]) {
  out[0] = 0;
  return emoji_restore(display ? display : "", out);
}

int lobby_text_input_callback(ImGuiInputTextCallbackData* data) {
  if (!data) return 0;
  // The Always event comes on each frame the field is active, so text waiting in the typed queue
  // enters at the cursor here; other events go straight to emoji_input_callback.
  if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
    emoji_field_active_note();
    std::string& typed = vui_sdl2_typed_sprites();
    if (typed.empty()) return 0;
    // BufSize counts the terminator, hence the strict comparison: with BufSize 64 and 60 bytes
    // present, 3 more fit (63) but 4 do not.
    if (data->BufTextLen + int(typed.size()) < data->BufSize) {
      data->InsertChars(data->CursorPos, typed.c_str());
      // Read again whole: a skin tone typed after its emoji joins it.
      data->EventFlag = ImGuiInputTextFlags_CallbackEdit;
      emoji_input_callback(data);
    }
    // Emptied whether or not the text went in; otherwise the next frame would insert the same text
    // again.
    typed.clear();
    return 0;
  }
  return emoji_input_callback(data);
}

namespace {
struct EmojiEdit {
  std::string plain_seen;  // the plain text the display form was made from
  char shown[kEmojiPlainCap] = {};
};
// Kept between frames, one entry per field, because ImGui edits the display form while the caller
// holds only the plain form.
std::unordered_map<ImGuiID, EmojiEdit> s_emoji_edits;
}  // namespace

bool lobby_emoji_input(const char* id, char* plain, size_t cap, ImGuiInputTextFlags flags) {
  if (!plain || cap == 0) return false;
  // GetID hashes the label with the current ID stack, so equal labels under different parents get
  // separate entries.
  EmojiEdit& e = s_emoji_edits[ImGui::GetID(id)];
  const size_t shown_cap = std::min(cap, sizeof e.shown);
  // Converts again only when the caller changed plain from outside. An edit too long to write back
  // leaves plain equal to plain_seen, so the user's display text survives the next frame.
  if (e.plain_seen != plain) {
    emoji_display(plain, e.shown, shown_cap);
    e.plain_seen = plain;
  }
  const bool r = ImGui::InputText(id, e.shown, shown_cap,
                                  flags | ImGuiInputTextFlags_CallbackEdit | ImGuiInputTextFlags_CallbackAlways,
                                  lobby_text_input_callback);
  if (ImGui::IsItemEdited()) {
    // A sprite stands for up to dozens of bytes: the plain text changes only
    // when it fits whole.
    char back[kEmojiPlainCap];
    if (emoji_restore(e.shown, back) && std::strlen(back) < cap) {
      std::memcpy(plain, back, std::strlen(back) + 1);
      // Recording our own write keeps the next frame from taking it for an outside change and
      // rebuilding shown under the cursor.
      e.plain_seen = plain;
    }
  }
  return r;
}

void lobby_text_colored(const LauncherColor& color, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(color));
  ImGui::TextUnformatted(text ? text : "");
  ImGui::PopStyleColor();
  script_text(text);  // what the UI script can wait for
}

void lobby_text_wrapped_colored(const LauncherColor& color, const char* text, float wrap_x) {
  ImGui::PushTextWrapPos(wrap_x);
  lobby_text_colored(color, text);
  ImGui::PopTextWrapPos();
}

void lobby_draw_flag(const LauncherTheme& th, const char* code) {
  np_draw_country_flag(th, code);
}

void lobby_player_menu(LauncherModel* m, const char* account_id, const char* name, const char* message_id) {
  if (g_th) np_player_menu(m, *g_th, account_id, name, message_id);
}

namespace {

struct Mark {
  const char* name;
  ImVec2 at;
};
// Holds the name pointers, not copies, so the strings passed to lobby_mark must outlive the table.
Mark s_marks[32];
int s_mark_count = 0;

}  // namespace

void lobby_mark(const char* name) {
  script_mark(name);
  script_item(name);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const ImVec2 at((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
  // Names are compared by content, so marking one again moves its entry. Once 32 names are held, a
  // new one is not recorded and lobby_item_center returns false for it.
  for (int i = 0; i < s_mark_count; ++i)
    if (std::strcmp(s_marks[i].name, name) == 0) {
      s_marks[i].at = at;
      return;
    }
  if (s_mark_count < 32) s_marks[s_mark_count++] = {name, at};
}

bool lobby_item_center(const char* name, float* x, float* y) {
  // Entries are not removed, so an item no longer drawn still reports its last centre; x and y
  // stay untouched when the name is unknown.
  for (int i = 0; i < s_mark_count; ++i)
    if (std::strcmp(s_marks[i].name, name) == 0) {
      *x = s_marks[i].at.x;
      *y = s_marks[i].at.y;
      return true;
    }
  return false;
}

void lobby_readonly_field(const char* id, const char* text, float width) {
  char buf[256];
  // Cuts text to 255 bytes plus the terminator.
  std::snprintf(buf, sizeof buf, "%s", text ? text : "");
  ImGui::SetNextItemWidth(width);
  np_copyable_readonly_input(id, buf, sizeof buf);
}

}  // namespace vui

// The one chat widget of the netplay pages (the lobby room's and the
// server's): a log read afresh each frame and an input line. Names and lines
// come from other players, so they are drawn as plain text, never as a
// format.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_debug.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_script.h"
#include "launcher/ui/launcher_lobby.h"
#include "launcher/ui/launcher_lobby_text.h"
#include "launcher/ui/vantra_moderation.h"

namespace vui {

// Shows a scrolling chat log above an input row and sends what is typed through the callbacks in
// ChatPanelIo. Lines are pulled by index through count and get, while the caller owns the edit
// buffer, the last seen serial and the refocus flag, so that state outlives the frame. A typed
// line is trimmed, turned into plain form and then passed to send; the buffer is emptied only when
// send returns 0. Text that is too long or refused stays in the box, and the reason goes to
// np_notice.
bool chat_plain_form(const char* display, char out[1024]) { return lobby_text_plain(display, out); }

void draw_chat_panel(LauncherModel* m, const LauncherTheme& th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure_text,
                     char* buffer, size_t buffer_size, uint32_t* last_serial, bool* refocus) {
  ImGui::PushID(id);
  lobby_text_colored(th.eyebrow, title);
  ImGui::Dummy(ImVec2(0, 4));
  const int count = io.count ? io.count(io.user) : 0;
  // The log takes what is left above the input row but at least 80 pixels: with 400 available and
  // a frame height of 24 it gets 400 - 34 = 366.
  const float log_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10));
  ImGui::BeginChild("##chat_log", ImVec2(0, log_h), true);
  ImGui::PushTextWrapPos(0.0f);
  if (count < 1) {
    lobby_text_colored(th.text_dim, empty_text);
    // Forgets the old serial, so a log that fills again scrolls to its end.
    if (last_serial) *last_serial = 0;
  } else {
    uint32_t serial = last_serial ? *last_serial : 0;
    char last_plain[256] = "";  // the last line as sent, for window scripts
    char name[128], text[640];
    for (int i = 0; i < count; ++i) {
      NetplayChatLine line;
      std::memset(&line, 0, sizeof line);
      if (!io.get || !io.get(io.user, i, &line)) continue;
      line.name[sizeof line.name - 1] = 0;
      line.message_id[sizeof line.message_id - 1] = 0;
      line.account_id[sizeof line.account_id - 1] = 0;
      line.text[sizeof line.text - 1] = 0;
      serial = line.serial;
      std::memcpy(last_plain, line.text, sizeof last_plain);
      ImGui::PushID(i);
      if (line.system) {
        text[0] = 0;
        lobby_text_display(line.text, text, sizeof text);
        lobby_text_colored(th.text_dim, text);
      } else if (line.own || !vantra_moderation_is_ignored(line.account_id)) {
        name[0] = 0;
        text[0] = 0;
        lobby_text_display(line.name[0] ? line.name : "?", name, sizeof name);
        lobby_text_display(line.text, text, sizeof text);
        lobby_text_colored(line.own ? th.good : th.accent, name);
        if (!line.own) lobby_player_menu(m, line.account_id, line.name, line.message_id);
        ImGui::SameLine(0, 6);
        ImGui::TextUnformatted(text);
        script_text(text);
      }
      ImGui::PopID();
    }
    if (launcher_debug_active() && last_plain[0]) {
      const std::string key = std::string(id) + "/last";
      script_state_set(key.c_str(), last_plain);
    }
    // Scrolls down only when the last line read has another serial than last time, so a player
    // reading older lines is not pulled back every frame.
    if (last_serial && serial != *last_serial) {
      ImGui::SetScrollHereY(1.0f);
      *last_serial = serial;
    }
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();

  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 72 - 8);
  // The focus call applies to the next widget, so it must stand before the input field; Enter ends
  // the edit and asks for this one frame later.
  if (refocus && *refocus) {
    ImGui::SetKeyboardFocusHere();
    *refocus = false;
  }
  const bool enter = ImGui::InputTextWithHint("##chat_edit", hint, buffer, buffer_size,
                                              ImGuiInputTextFlags_EnterReturnsTrue |
                                                  ImGuiInputTextFlags_CallbackEdit |
                                                  ImGuiInputTextFlags_CallbackAlways,
                                              lobby_text_input_callback);
  lobby_mark("chat_edit");
  if (enter && refocus) *refocus = true;
  ImGui::SameLine(0, 8);
  const bool send = ImGui::Button(launcher_i18n_text("Send"), ImVec2(72, 0));
  lobby_mark("chat_send");
  if (enter || send) {
    // A line that trims to nothing is dropped without a notice.
    const char* text = chat_trim(buffer);
    if (*text) {
      char plain[1024];
      if (!chat_plain_form(text, plain)) {
        // Sent cut, the line would say something else than was typed.
        std::snprintf(m->np_notice, sizeof m->np_notice, "%s",
                      "That message is too long to send. Shorten it and try again.");
      } else if (io.send && io.send(io.user, plain) == 0) {
        buffer[0] = 0;
      } else {
        std::snprintf(m->np_notice, sizeof m->np_notice, "%s", failure_text);
      }
    }
  }
  ImGui::PopID();
}

}  // namespace vui

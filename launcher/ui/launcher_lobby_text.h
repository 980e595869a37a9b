// How the lobby room draws text that players wrote: converted to the form
// the launcher draws emoji in, back to plain text for sending, never used as
// a format. Also the small pieces the room shares with the other netplay
// pages (the country flag, a player's context menu, a copyable field).
// UI thread only.
#pragma once

#include <imgui.h>

#include <cstddef>

#include "launcher/launcher_theme.h"

struct LauncherModel;

namespace vui {

// Display form of plain text into out (cap bytes, always terminated).
void lobby_text_display(const char* text, char* out, size_t cap);
// Plain form of a display-form text; false when it does not fit whole.
bool lobby_text_plain(const char* display, char out[1024]);
// The edit callback of inputs that take emoji.
int lobby_text_input_callback(ImGuiInputTextCallbackData* data);
// A text field over plain text (`cap` bytes) that takes emoji: it edits the
// display form and writes the plain form back when it fits. Returns what
// ImGui::InputText returns; the field stays the last item.
bool lobby_emoji_input(const char* id, char* plain, size_t cap, ImGuiInputTextFlags flags = 0);
// Text in a colour, drawn as it is.
void lobby_text_colored(const LauncherColor& color, const char* text);
void lobby_text_wrapped_colored(const LauncherColor& color, const char* text, float wrap_x = 0.0f);
// A member's country flag, inline (nothing for a code that is no code).
void lobby_draw_flag(const LauncherTheme& theme, const char* code);
// The right-click menu of a player's name (the last item).
void lobby_player_menu(LauncherModel* model, const char* account_id, const char* name, const char* message_id);
// Names the last item for the UI script and keeps its centre (the names
// are literals; a handful per frame).
void lobby_mark(const char* name);
bool lobby_item_center(const char* name, float* x, float* y);
// A read-only field whose text can be selected and copied.
void lobby_readonly_field(const char* id, const char* text, float width);

}  // namespace vui

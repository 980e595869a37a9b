// The netplay pages' shared widgets and the rules behind them (the mode,
// sign-in and lobby browser pages, their dialogs and the footer's netplay
// row). UI thread only.
#pragma once

#include <imgui.h>

#include <cstddef>

#include "host/launcher_ng_capi.h"

struct LauncherModel;
struct LauncherTheme;

namespace vui {

// A large clickable card of the mode page: true when clicked.
bool np_mode_card(const char* id, const char* title, const char* description, bool highlighted, float width,
                  bool enabled = true);
// A read-only field whose text can be selected and copied.
void np_copyable_readonly_input(const char* id, char* text, size_t capacity);
// The right-click menu of the last drawn item, a player's name (online
// browse mode only); message_id may be null.
void np_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* account_id, const char* name,
                    const char* message_id);

// A port text the dialogs accept: digits only, 1 to 65535.
bool np_port_text_valid(const char* port);
// Whether Host Lobby's "Create Lobby" can be pressed.
bool np_host_create_enabled(const char* port, const char* address, bool disc_ok);
// A lobby row's first column: its name ("Unnamed lobby") and its tags.
void np_lobby_row_label(const NetplayLobbyRow& row, char* out, size_t size);
// A row's latency column; true when it is drawn muted.
bool np_latency_text(int latency_ms, bool estimated, char* out, size_t size);
// A row's spectator column; true when it is drawn muted ("No").
bool np_spectators_text(const NetplayLobbyRow& row, char* out, size_t size);
// The input delay a started match gets from the worst ping (ms).
int np_auto_input_delay(int worst_ping, bool rollback);
int np_auto_prediction(int input_delay);
// The footer's automatch button text and its tooltip.
void np_automatch_label(bool queued, int seconds, char* out, size_t size);
const char* np_automatch_tooltip(bool netplay, bool offered, bool offer_pending, bool queued, int waiting);
// Whether PLAYERS ONLINE lists this player: the local player always, others
// unless blocked.
bool np_online_player_listed(const NetplayOnlinePlayer& player);

// A join the dialogs started answers later: a wrong password reopens the
// password prompt with "Incorrect password.", a Direct IP host that never
// answers reopens Join Direct with its sentence. kind: 1 lobby, 2 Direct IP.
void np_note_join_started(int kind);
void np_join_failure_ingest(LauncherModel* model, VantraLauncherCNetplayCallbacks* table);

// The footer's netplay actions.
void np_action_host_lobby(LauncherModel* model);
void np_action_network_settings(LauncherModel* model);
void np_action_automatch(LauncherModel* model, VantraLauncherCNetplayCallbacks* table, bool queued);
void np_action_refresh(LauncherModel* model);

}  // namespace vui

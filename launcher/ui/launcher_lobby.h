// The lobby room (view 7): the frame's copy of the room, the seat tables and
// their drag-and-drop moves, the chat widget both chats use, the Lobby Mods
// popup, the prompts for what this machine still lacks, and the Lobby
// Settings window. The record-level parts (snapshot, labels, drop rules,
// chat trimming, the files prompt rule) draw nothing and are tested alone.
// UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/launcher_ng_capi.h"

struct LauncherModel;
struct LauncherTheme;

namespace vui {

// ---- the room as the backend reports it, once per frame ----

struct LobbySnapshot {
  NetplayLobbyMember seats[8];
  uint8_t seat_present[8];
  NetplayLobbyMember spectators[4];
  uint8_t spectator_present[4];
  int32_t max_players;            // 2..8
  int32_t spectator_seats;        // 0..4
  int32_t first_spectator_slot;
  int32_t seated;
  int32_t not_ready_count;
  char not_ready_names[160];
  int32_t needs_files_count;
  char needs_files[256];
  int32_t local_missing_count;
  char local_missing[160];
  bool cannot_launch;
  bool is_host;
  bool div_izez;
};

void np_lobby_snapshot(LauncherModel* model, VantraLauncherCNetplayCallbacks* table, LobbySnapshot* out);

// ---- files the room's mods need ----

struct LobbyMissingFile {
  std::string package_id;
  std::string feature_id;
  std::string package_name;
  VantraLauncherCModResource resource;
};

std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* model, VantraLauncherCNetplayCallbacks* table);
// The labels of a member's "package/feature;..." list, each once, joined by ", ".
std::string lobby_files_labels(const LauncherModel* model, const char* list);
// -1 no memory cards on this system, 0 card 1 off or unusable, 1 a card.
int np_local_memcard_has_card(const LauncherModel* model);
void lobby_pick_game_rom(LauncherModel* model);

// The "Mod files needed" prompt's memory: it opens by itself only when the
// list of missing files grows.
struct LobbyFilesPrompt {
  std::string seen_key;
  bool open = false;
};
std::string lobby_files_key(const std::vector<LobbyMissingFile>& files);
// Folds this frame's list into the state; true while the prompt should show.
bool lobby_files_prompt_update(LobbyFilesPrompt* prompt, const std::vector<LobbyMissingFile>& files);

// ---- seat tables ----

struct LobbySeatView {
  const NetplayLobbyMember* members;
  const uint8_t* present;
  int32_t rows;
  int32_t first_slot;
  bool spectator;
  const char* prefix;  // "P" or "S"
};

// A row's slot number landed on by a dragged slot: moves, seat and swap
// requests as the rules allow, every refusal in the netplay notice.
void lobby_seat_drop(LauncherModel* model, VantraLauncherCNetplayCallbacks* table, const LobbySeatView& view,
                     int row, int dragged_slot, const LobbySeatView* views, int view_count, bool is_host);
bool lobby_seat_draggable(const VantraLauncherCNetplayCallbacks* table, const LobbySeatView& view, int row,
                          bool is_host);
// The status column's text and colour role (0 success, 1 warning, 2 muted).
const char* lobby_seat_status(const LobbySeatView& view, int row, int* tone);
// How the second player's memory-card widget looked when last drawn
// ("memcard:in-use", ":hover", ":muted", ":border"; "" when not drawn).
const char* lobby_memcard_look();
void draw_lobby_seat_row(LauncherModel* model, const LauncherTheme& theme, VantraLauncherCNetplayCallbacks* table,
                         const LobbySeatView& view, int row, const LobbySeatView* views, int view_count,
                         bool is_host, float row_text_height);

// ---- chat ----

struct ChatPanelIo {
  void* user;
  int (*send)(void* user, const char* text);
  int (*count)(void* user);
  int (*get)(void* user, int index, NetplayChatLine* out);
};

// Cuts trailing spaces in place after the leading ones; the text to send
// (past the leading spaces), empty when nothing but spaces was typed.
const char* chat_trim(char* buffer);
// The plain form of what the input holds, and whether it fits the send
// buffer whole (a line that would be cut is not sent).
bool chat_plain_form(const char* display, char out[1024]);
void draw_chat_panel(LauncherModel* model, const LauncherTheme& theme, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure_text,
                     char* buffer, size_t buffer_size, uint32_t* last_serial, bool* refocus);

// ---- Lobby Mods popup ----

// What the guest view reads of the host's plan and the transfers; the
// backend's lobby mods fill it through the table each frame.
struct LobbyModsEntry {
  NetplayLobbyModEntry entry;
  int32_t index;     // the plan index the download slots take
  int32_t progress;  // 0..99 downloading, -2 failed, otherwise idle
};
struct LobbyModsPlan {
  int32_t count = 0;             // negative: unreadable
  int32_t missing = 0;
  int32_t transfer_progress = -1;  // 0..99 while the whole transfer runs
  bool downloads_supported = true;
  bool different_dump = false;     // a missing entry targets another dump
  std::string transfer_error;
  std::vector<LobbyModsEntry> entries;  // filled entries, in plan order
};
LobbyModsPlan lobby_mods_plan_read(LauncherModel* model, VantraLauncherCNetplayCallbacks* table);
// The guest row's muted tail: version, why it is unavailable, built-in.
std::string lobby_mods_entry_note(const LobbyModsEntry& entry);
void draw_lobby_mods_popup(LauncherModel* model, const LauncherTheme& theme, VantraLauncherCNetplayCallbacks* table,
                           bool is_host);

// The room's two prompts: "Game ROM needed" and "Mod files needed".
void lobby_rom_prompt(LauncherModel* model, const LauncherTheme& theme, bool cannot_launch);
void lobby_files_prompt(LauncherModel* model, const LauncherTheme& theme, VantraLauncherCNetplayCallbacks* table,
                        bool is_host);
void lobby_prompts_reset();

// ---- Lobby Settings ----

int lobby_clamp_delay(int frames);       // 2..20
int lobby_clamp_prediction(int frames);  // 2..16
// The LAN room's "address:port" as its two fields ("7777" without a port).
void lobby_split_address(const char* text, char address[64], char port[16]);
void draw_lobby_settings(LauncherModel* model, const LauncherTheme& theme, VantraLauncherCNetplayCallbacks* table,
                         bool is_host);

// ---- the page ----

void draw_lobby(LauncherModel* model, const LauncherTheme& theme);
// Forgets the page's state across frames (swap decline, prompts, settings).
void lobby_reset_for_test();

}  // namespace vui

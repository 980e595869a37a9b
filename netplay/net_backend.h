// The netplay backend behind the launcher's netplay table: the lobby server
// connection, sign-in to the server's own accounts, lobbies, rooms, chat, the
// start gate's launch, LAN / Direct IP hosting (the hub's room code on this
// machine's endpoint, on its own thread so it keeps relaying once the game
// runs) and LAN discovery. Every slot runs on the launcher's UI thread and
// never waits: a thread of the backend's own services the connection, and
// `pump` handles what it received.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/launcher_ng_capi.h"
#include "runtime/snes_netplay_wire.h"

namespace vnet {

struct NetModOps;

struct BackendConfig {
  std::string game_id = "ardenfall-usa";
  std::string saves_dir = "saves";         // the account lives in <saves>/netplay/account
  std::string server = "127.0.0.1:7700";   // lobby server address:port
  // Where LAN discovery probes go: addresses without port (each is probed on
  // ports 7777-7808). Empty: VANTRA_NET_PROBE_TARGETS (comma-separated) when
  // set, else each interface's broadcast address and 127.0.0.1.
  std::vector<std::string> probe_targets;
  int max_players = 8;
  // The mod runtime behind the lobby's mods; null: this machine takes part
  // with no mods to compare, send or install.
  const NetModOps* mods = nullptr;
  // Told the room's agreed allow-list and the host's set text whenever either
  // changes on a guest (null host_set: no set to adopt), so the next start
  // can adopt them.
  void (*lobby_mod_set)(const char* allow_list, const char* host_set) = nullptr;
  // A package download that receives nothing for this long ends (the
  // server ends a stalled transfer sooner and says which side stopped).
  int mod_stall_ms = 60000;
  // The clock of that timer, in milliseconds; empty: the steady clock.
  // Tests step their own.
  std::function<int64_t()> clock;
};

// A new backend and its table (user_data is the backend). Destroy it with
// net_backend_destroy.
VantraLauncherCNetplayCallbacks* net_backend_create(const BackendConfig& config);
void net_backend_destroy(VantraLauncherCNetplayCallbacks* table);
// Every "address:port" a discovery run of this backend sent a probe to.
std::vector<std::string> net_backend_probes_sent(const VantraLauncherCNetplayCallbacks* table);
// The sentence the hub gave with the last failure code ("" when none).
std::string net_backend_last_sentence(const VantraLauncherCNetplayCallbacks* table);
// Reads one message as if the hub had sent it (fuzzing).
void net_backend_feed_for_test(VantraLauncherCNetplayCallbacks* table, const uint8_t* data, size_t n);
// The same for the mods channel (package bytes).
void net_backend_feed_mods_for_test(VantraLauncherCNetplayCallbacks* table, const uint8_t* data, size_t n);
// One frame's mod work (an install, an export, a few chunks) without a link.
void net_backend_mods_step_for_test(VantraLauncherCNetplayCallbacks* table);
// Asks the host for a package whether or not the plan holds it (tests of the
// refusals); 0 asked.
int net_backend_request_mod_for_test(VantraLauncherCNetplayCallbacks* table, const char* package_id,
                                     const char* version);
// The room's agreed cosmetic allow-list and the host's effective set text
// (what a joining machine adopts at launch); false when not in a room whose
// host has announced its mods.
bool net_lobby_mods_of(const VantraLauncherCNetplayCallbacks* table, std::string* allow, std::string* host_text);
// The probe targets a backend uses when none are configured.
std::vector<std::string> net_default_probe_targets();

// The launch record's text form: what accept_launch_record reads and what a
// front end handing a settled match to the game writes. Versioned, one
// key=value a line.
std::string net_launch_record_text(const snes_net_wire::SessionRecord& record);
// False with a sentence in *why when the text is not a whole, well-formed,
// unexpired record.
bool net_launch_record_parse(const std::string& text, snes_net_wire::SessionRecord* out, std::string* why);

// The table the game lends the launcher: one backend for the process (the
// first call's arguments make it). `lobby_mod_set` is told a guest's agreed
// allow-list and host's set (the launcher wrapper's HostSetLobbyModSet).
VantraLauncherCNetplayCallbacks* net_backend_for_game(const char* game_id,
                                                      void (*lobby_mod_set)(const char*, const char*) = nullptr);
// Lends it in a game-info record (netplay enabled, the table).
void net_backend_lend(VantraLauncherCGameInfo* info, const char* game_id,
                      void (*lobby_mod_set)(const char*, const char*) = nullptr);

}  // namespace vnet

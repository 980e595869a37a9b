// Netplay messages from untrusted peers: the hub reads them from several
// clients at once (lobby and match), the launcher's backend reads the hub's.
// Input: frames of [who][length][bytes]; who's low bits pick the peer, its
// top bit sends the frame to the backend instead.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "netplay/net_backend.h"
#include "netplay/net_hub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vnet::HubOptions opt;
  opt.lan = (size & 1) != 0;
  opt.lan_game_id = "ardenfall-usa";
  opt.deny_names = {"Admin"};
  vnet::Hub hub(opt);
  vnet::BackendConfig config;
  config.saves_dir = "/nonexistent-fuzz-saves";
  VantraLauncherCNetplayCallbacks* table = vnet::net_backend_create(config);
  size_t at = 0;
  while (at + 2 <= size) {
    uint8_t who = data[at];
    size_t len = data[at + 1];
    at += 2;
    if (len > size - at) len = size - at;
    if (who & 0x80)
      vnet::net_backend_feed_for_test(table, data + at, len);
    else
      hub.feed_for_test(who & 3, (who >> 2) & 3, data + at, len);
    at += len;
  }
  // The backend's answers stay within their records.
  NetplayLobbyRow row;
  for (int i = 0; i < table->lobby_count(table->user_data); ++i) table->lobby_get(table->user_data, i, &row);
  NetplayLobbyMember member;
  for (int i = 0; i < table->seat_count(table->user_data); ++i) table->seat_get(table->user_data, i, &member);
  NetplayChatLine line;
  for (int i = 0; i < table->lobby_chat_count(table->user_data); ++i) table->lobby_chat_get(table->user_data, i, &line);
  vnet::net_backend_destroy(table);
  return 0;
}

// Lobby-mods messages from untrusted peers: the hub's agreement, plan, status
// and package relay (control and mods channels, several clients at once), and
// the backend's reading of plans, allow-lists and package bytes, with a mod
// runtime of stand-ins that records what reaches it.
// Input: frames of [who][length lo][length hi][bytes]. who: top bit sends the
// frame to the backend (bit 6: on the mods channel), else to the hub from
// peer (who & 3) on channel ((who >> 2) & 3).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/net_backend.h"
#include "netplay/net_hub.h"
#include "netplay/net_mods.h"
#include "netplay/net_proto.h"

namespace {

size_t g_installed;

int exempted(char* b, int n) { return std::snprintf(b, size_t(n), "cos@1#%s\n", std::string(64, 'a').c_str()); }
void set_allow(const char* text) {
  if (std::strlen(text) > vnet::kMaxAllowText) std::abort();
}
int effective(char* b, int n) { return std::snprintf(b, size_t(n), "p@1/f\n"); }
int check(const char* host, char* reason, int n) {
  if (std::strlen(host) > vnet::kMaxModSetText) std::abort();
  std::snprintf(reason, size_t(n), "missing mod: p");
  return 1;
}
int rows(vnet::NetModPlanRow*, int) { return 0; }
int missing(const char*, char* b, int n) { return std::snprintf(b, size_t(n), "f,g"); }
int install(const void* bytes, uint32_t length, const char* digest, const char* id, const char* version, char* err,
            uint32_t cap) {
  // The backend hands over only what the host announced, whole, with the
  // package it asked for.
  if (!bytes || length == 0 || length > vnet::kMaxModPackage || !vnet::valid_digest(digest) || !id || !*id ||
      !version || !*version)
    std::abort();
  g_installed += length;
  std::snprintf(err, cap, "refused");
  return int(length & 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vnet::HubOptions opt;
  opt.lan = (size & 1) != 0;
  opt.lan_game_id = "ardenfall-usa";
  opt.corrupt_mod_chunk = 1;
  vnet::Hub hub(opt);
  static vnet::NetModOps ops = [] {
    vnet::NetModOps o{};
    o.exempted_packages = exempted;
    o.set_cosmetic_allow = set_allow;
    o.effective_set = effective;
    o.check_set = check;
    o.plan_rows = rows;
    o.missing_files = missing;
    o.install_blob = install;
    return o;
  }();
  vnet::BackendConfig config;
  config.saves_dir = "/nonexistent-fuzz-saves";
  config.mods = &ops;
  VantraLauncherCNetplayCallbacks* table = vnet::net_backend_create(config);
  void* u = table->user_data;
  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t who = data[at];
    size_t len = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
    at += 3;
    if (len > size - at) len = size - at;
    if (who & 0x80) {
      if (who & 0x40)
        vnet::net_backend_feed_mods_for_test(table, data + at, len);
      else
        vnet::net_backend_feed_for_test(table, data + at, len);
      vnet::net_backend_mods_step_for_test(table);
      if (who & 0x20) table->download_mod(u, who & 3);
      if (who & 0x10) table->cancel_mod_download(u);
    } else {
      hub.feed_for_test(who & 3, (who >> 2) & 3, data + at, len);
    }
    at += len;
  }
  // The backend's answers stay within their records.
  NetplayLobbyModEntry entry;
  for (int i = 0; i < table->lobby_mod_plan_count(u); ++i) {
    table->lobby_mod_plan_get(u, i, &entry);
    table->mod_entry_state(u, i);
  }
  NetplayLobbyMember member;
  for (int i = 0; i < table->seat_count(u); ++i) table->seat_get(u, i, &member);
  char text[256];
  table->mod_transfer_error(u, text, sizeof text);
  int progress = table->mod_download_progress(u);
  if (progress < -1 || progress > 99) std::abort();
  table->download_missing_mods(u);
  vnet::net_backend_destroy(table);
  return 0;
}

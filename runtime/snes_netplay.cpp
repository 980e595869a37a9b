#include "runtime/snes_netplay.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int s_return_to_lobby = 0;

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// A whole decimal number within [low, high]; false for anything else.
bool env_number(const char* name, long long low, long long high, long long* out) {
  const char* v = env(name);
  if (!v) return false;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(v, &end, 10);
  if (end == v || *end || errno == ERANGE || n < low || n > high) {
    std::fprintf(stderr, "[netplay] %s=%s is not a number from %lld to %lld; ignored\n", name, v, low, high);
    return false;
  }
  *out = n;
  return true;
}

void env_int(const char* name, int32_t* field, long long low, long long high) {
  long long n;
  if (env_number(name, low, high, &n)) *field = int32_t(n);
}

void env_text(const char* name, char* field, size_t size) {
  if (const char* v = env(name)) std::snprintf(field, size, "%s", v);
}

}  // namespace

void snes_netplay_config_defaults(SnesNetplayConfig* c) {
  if (!c) return;
  std::memset(c, 0, sizeof *c);
  c->slot_count = 2;
  c->input_player = -1;
  c->input_delay = 2;
  c->rb_mode = 1;
  c->session_id = 1;
  std::snprintf(c->bind, sizeof c->bind, "%s", "0.0.0.0:7777");
  std::snprintf(c->peer, sizeof c->peer, "%s", "127.0.0.1:7778");
}

void snes_netplay_apply_env(SnesNetplayConfig* c) {
  if (!c) return;
  if (const char* v = env("SNES_NETPLAY"))
    if (v[0] != '0') c->enabled = 1;
  env_int("SNES_NET_SLOT", &c->local_slot, 0, 7);
  env_int("SNES_NET_SLOTS", &c->slot_count, 1, 8);
  env_int("SNES_NET_INPUT_PLAYER", &c->input_player, -1, 7);
  env_int("SNES_NET_DELAY", &c->input_delay, 0, INT32_MAX);
  long long session;
  if (env_number("SNES_NET_SESSION_ID", 0, UINT32_MAX, &session)) c->session_id = uint32_t(session);
  env_text("SNES_NET_BIND", c->bind, sizeof c->bind);
  env_text("SNES_NET_PEER", c->peer, sizeof c->peer);
  env_int("SNES_RB_PREDICTION", &c->rb_prediction, 0, INT32_MAX);
  if (const char* v = env("SNES_NET_MODE")) c->rb_mode = std::strcmp(v, "rollback") == 0 || std::strcmp(v, "rb") == 0;
  if (const char* v = env("SNES_NET_TRANSPORT")) {
    if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) c->transport = 1;
    if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) c->transport = 2;
  }
}

int snes_netplay_active() { return 0; }
int snes_netplay_is_running() { return 0; }
int snes_netplay_rollback_active() { return 0; }
int snes_netplay_quiesced() { return 0; }
int snes_netplay_draining() { return 0; }
int snes_netplay_ice_failed() { return 0; }
int snes_netplay_is_spectator() { return 0; }
int snes_netplay_is_host() { return 0; }
const char* snes_netplay_transport_name() { return "none"; }
int snes_netplay_local_slot() { return -1; }
int snes_netplay_slot_count() { return 2; }
int snes_netplay_input_player() { return 0; }
uint32_t snes_netplay_sim_tick() { return 0; }
uint32_t snes_netplay_frames_finished() { return 0; }
int snes_netplay_remote_lead() { return 0; }
uint32_t snes_netplay_published_inputs() { return 0; }
uint32_t snes_netplay_active_mask() { return 0; }
int snes_netplay_input_delay() { return 2; }
int snes_netplay_start(const SnesNetplayConfig*) { return -1; }
int snes_netplay_connect_timed_out() { return 0; }
int snes_netplay_needs_local_sample() { return 0; }
int snes_netplay_input_desync() { return 0; }
int snes_netplay_peer_disconnected() { return 0; }
int snes_netplay_refusal() { return 0; }
int snes_netplay_poll_admit() { return 1; }
int snes_netplay_menu_open() { return 0; }
int snes_netplay_menu_paused() { return 0; }
int snes_netplay_menu_ready() { return 0; }
int snes_netplay_menu_idle() { return 0; }
int snes_netplay_menu_save(int) { return 0; }
int snes_netplay_menu_load(int) { return 0; }
int snes_netplay_menu_close() { return 0; }
int snes_netplay_request_save(int) { return 0; }
int snes_netplay_request_load(int) { return 0; }
int snes_netplay_state_barrier() { return 0; }
void snes_netplay_menu_cursor(int) {}
void snes_netplay_set_profile_caps(uint32_t) {}
void snes_netplay_set_sync_byte_hooks(void*, void*) {}
void snes_netplay_shutdown() {}
void snes_netplay_connect_wait_reset() {}
void snes_netplay_stage_local(uint32_t) {}
void snes_netplay_pump() {}
void snes_netplay_apply_host_sync() {}
void snes_netplay_finish_frame() {}
void snes_netplay_diag_tick() {}
void snes_netplay_log_peer_disconnect() {}
void snes_netplay_note_slow_operation(const char*, double) {}

void snes_netplay_request_return_to_lobby() { s_return_to_lobby = 1; }
int snes_netplay_return_to_lobby_requested() { return s_return_to_lobby; }
void snes_netplay_clear_return_to_lobby() { s_return_to_lobby = 0; }

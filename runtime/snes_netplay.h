// Netplay settings and the session interface. The frame loop, the save-state
// menu and the host are written against this interface; in this system the
// session layer is inert (every query answers as if no session ran, every
// action does nothing). Online play goes through the launcher's netplay
// callback table instead. What is real: the settings record, its defaults and
// its overrides from the environment, and the return-to-lobby request.
#pragma once

#include <cstddef>
#include <cstdint>

struct SnesNetplayConfig {
  int32_t enabled;
  int32_t local_slot;
  int32_t slot_count;
  int32_t reserved_a[2];
  int32_t input_player;   // -1 = the local slot's player
  int32_t input_delay;    // frames
  int32_t rb_prediction;
  int32_t rb_mode;        // 1 rollback, 0 other
  uint32_t session_id;
  char bind[64];          // "address:port"
  char peer[64];
  int32_t transport;      // 0 default, 1 ICE, 2 LAN
  uint8_t reserved_b[16];
};
static_assert(offsetof(SnesNetplayConfig, input_player) == 20);
static_assert(offsetof(SnesNetplayConfig, session_id) == 36);
static_assert(offsetof(SnesNetplayConfig, bind) == 40);
static_assert(offsetof(SnesNetplayConfig, peer) == 104);
static_assert(offsetof(SnesNetplayConfig, transport) == 168);
static_assert(sizeof(SnesNetplayConfig) == 188);

void snes_netplay_config_defaults(SnesNetplayConfig* config);
// Overrides from SNES_NETPLAY, SNES_NET_SLOT, SNES_NET_SLOTS,
// SNES_NET_INPUT_PLAYER, SNES_NET_DELAY, SNES_NET_SESSION_ID, SNES_NET_BIND,
// SNES_NET_PEER, SNES_RB_PREDICTION, SNES_NET_MODE, SNES_NET_TRANSPORT. An
// unset or empty variable, and a number that is not one or out of its field's
// range, leave the field as it was.
void snes_netplay_apply_env(SnesNetplayConfig* config);

// The inert session layer.
int snes_netplay_active();
int snes_netplay_is_running();
int snes_netplay_rollback_active();
int snes_netplay_quiesced();
int snes_netplay_draining();
int snes_netplay_ice_failed();
int snes_netplay_is_spectator();
int snes_netplay_is_host();
const char* snes_netplay_transport_name();
int snes_netplay_local_slot();
int snes_netplay_slot_count();
int snes_netplay_input_player();
uint32_t snes_netplay_sim_tick();
uint32_t snes_netplay_frames_finished();
int snes_netplay_remote_lead();
uint32_t snes_netplay_published_inputs();
uint32_t snes_netplay_active_mask();
int snes_netplay_input_delay();
int snes_netplay_start(const SnesNetplayConfig* config);
int snes_netplay_connect_timed_out();
int snes_netplay_needs_local_sample();
int snes_netplay_input_desync();
int snes_netplay_peer_disconnected();
int snes_netplay_refusal();
int snes_netplay_poll_admit();
int snes_netplay_menu_open();
int snes_netplay_menu_paused();
int snes_netplay_menu_ready();
int snes_netplay_menu_idle();
int snes_netplay_menu_save(int slot);
int snes_netplay_menu_load(int slot);
int snes_netplay_menu_close();
int snes_netplay_request_save(int slot);
int snes_netplay_request_load(int slot);
int snes_netplay_state_barrier();
void snes_netplay_menu_cursor(int slot);
void snes_netplay_set_profile_caps(uint32_t caps);
void snes_netplay_set_sync_byte_hooks(void* read, void* write);
void snes_netplay_shutdown();
void snes_netplay_connect_wait_reset();
void snes_netplay_stage_local(uint32_t input);
void snes_netplay_pump();
void snes_netplay_apply_host_sync();
void snes_netplay_finish_frame();
void snes_netplay_diag_tick();
void snes_netplay_log_peer_disconnect();
void snes_netplay_note_slow_operation(const char* what, double milliseconds);

// Return to the lobby: the one piece of session state held here.
void snes_netplay_request_return_to_lobby();
int snes_netplay_return_to_lobby_requested();
void snes_netplay_clear_return_to_lobby();

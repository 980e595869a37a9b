// Netplay settings and the match session. The frame loop, the save-state menu
// and the host are written against this interface. A session connects to a
// hub (the lobby server's relay, or a LAN host; with SNES_NET_TRANSPORT=lan the
// peer in slot 0 can host the hub itself), exchanges inputs over ENet and keeps
// the peers in step: rollback (late inputs reload a snapshot and replay) or
// delay-sync (every frame waits for every input). Without a session every
// query answers as if none ran.
#pragma once

#include <cstddef>
#include <cstdint>

struct SnesNetplayConfig {
  int32_t enabled;
  int32_t local_slot;
  int32_t slot_count;
  int32_t host_hub;       // 1: this peer hosts the hub at `bind` (LAN host)
  int32_t reserved_a;
  int32_t input_player;   // -1 = the local slot's player
  int32_t input_delay;    // frames
  int32_t rb_prediction;
  int32_t rb_mode;        // 1 rollback, 0 other
  uint32_t session_id;
  char bind[64];          // "address:port"
  char peer[64];
  int32_t transport;      // 0 default, 1 ICE, 2 LAN
  uint8_t ticket[16];     // the hub's match ticket (SNES_NET_TICKET)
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

// The session. snes_netplay_start answers 0 when the session began connecting,
// -1 when it could not (the reason in snes_netplay_error_code).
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

// What the host runs before each frame of the game (the game's own pre-frame
// work): the session runs it before every frame it runs, replayed ones too.
void snes_netplay_set_frame_prologue(void (*prologue)());
// The ROM the session vouches for to its peers (SHA-256 of the image).
void snes_netplay_set_rom_sha256(const uint8_t sha256[32]);
// The mod set it runs (SHA-256 of the effective set text): peers whose sets
// differ end the match before its first frame.
void snes_netplay_set_mods_sha256(const uint8_t sha256[32]);
// SNES_NET_TICKET: 32 hex digits into the config's ticket; false (ticket
// untouched, a line on standard error) for anything else.
bool snes_netplay_ticket_from_env(SnesNetplayConfig* config);
// One session frame: the local pad (bits 0-11 of `word`) goes out for D frames
// later, a pending correction replays the frames since the first wrong
// prediction, then the frame runs. 0 (nothing ran) while the session may not
// advance (snes_netplay_poll_admit).
int snes_netplay_run_frame(uint32_t word);
// A frame limit: the match ends after `frame` on every peer.
void snes_netplay_end_at(uint32_t frame);
// The local player quits: the peers are told.
void snes_netplay_quit();
// 1 once the match is over (a finished frame limit or a failure).
int snes_netplay_ended();
int snes_netplay_failed();
// The short code of a failure ("peer_disconnected", "version_mismatch", ...)
// and its sentence for the player; "" while none.
const char* snes_netplay_error_code();
const char* snes_netplay_error_sentence();
uint32_t snes_netplay_rollback_count();
uint32_t snes_netplay_rollback_frames();
// Milliseconds of a monotonic clock; tests give their own.
void snes_netplay_set_clock_for_test(uint64_t (*now_ms)());

// "frame crc" lines: per confirmed frame in a session, per frame without one.
// The CRC-32 is of the netplay snapshot's compared bytes after that frame.
bool snes_netplay_digest_open(const char* path);
void snes_netplay_digest_offline_frame(uint32_t frame);
void snes_netplay_digest_close();
// The state check's digest of a netplay snapshot (RtlNetplaySnapshotToMemory):
// every byte but the guard's header and CRC and the trailing residue.
uint32_t snes_netplay_state_digest(const uint8_t* snapshot, size_t size);

// Return to the lobby.
void snes_netplay_request_return_to_lobby();
int snes_netplay_return_to_lobby_requested();
void snes_netplay_clear_return_to_lobby();

// What the pieces of the launcher's netplay backend share
// (net_backend*.cpp): the Backend behind the launcher's netplay table, whose
// work is spread over files by concern: the link to the server and its
// cookie (net_backend.cpp), the lobby's messages and LAN discovery, lobby
// mods, serving packages as a host, receiving them as a guest, and the
// table's slots.
#pragma once

#include <enet/enet.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netplay/net_backend.h"
#include "netplay/net_mods.h"
#include "netplay/net_proto.h"
#include "runtime/snes_netplay_cookie_retry.h"
#include "runtime/snes_netplay_wire.h"

namespace vnet {

namespace wire = snes_net_wire;

class Hub;
// Ends a LAN host's hub: only net_backend_lobby.cpp, which runs one, knows it.
struct LanHubEnd {
  void operator()(Hub* hub) const;
};

// Text into a fixed field, cut at a whole UTF-8 sequence.
void copy_text(char* out, size_t size, const std::string& text);
// Hex and decimal fields of the account file and the launch record.
bool parse_hex(const std::string& s, uint8_t* out, size_t n);
std::string hex(const uint8_t* p, size_t n);
bool parse_uint(const std::string& s, uint64_t max, uint64_t* out);
// Fixed-size text of the mod runtime's records.
template <size_t N>
std::string field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}
// Cuts a list at a separator so that it fits `max` bytes.
std::string cut_list(const std::string& text, char sep, size_t max);

// A package a guest must install itself.
inline constexpr char kTooLarge[] = "too large to send from the host; install it yourself";

struct Backend {
  VantraLauncherCNetplayCallbacks table{};
  BackendConfig cfg;
  std::string url, url_out;
  std::string player_name, name_sent, suggested, country;

  // connection
  // The ENet host is serviced on a thread of its own (`link_thread`), so
  // packages move at the network's pace rather than the frame rate; what it
  // receives waits in `inbox` for `pump` on the UI thread, which handles
  // every message. `link_lock` guards the host and everything below it
  // that both threads touch.
  ENetHost* client = nullptr;
  ENetPeer* peer = nullptr;
  std::mutex link_lock;
  std::vector<ENetEvent> inbox;
  size_t inbox_bytes = 0;
  struct ProbeAnswer {
    std::string ip, body;
  };
  std::vector<ProbeAnswer> answers;  // LAN discovery answers, raw
  uint64_t link_epoch = 0;           // bumped whenever the link is dropped (UI thread)
  std::thread link_thread;
  std::atomic<bool> link_stop{false};
  std::string link_endpoint;
  bool link_lan = false;
  bool link_connecting = false;
  // A cookie the server answered the connect under way with (heard on the
  // service thread), and the connect sent again with it; link_lock guards it.
  wire::CookieRetry cookie;
  // The keep-alive: when the link last sent anything, whether one waits
  // for its answer, and whether the server answers them at all.
  int64_t sent_at = 0;
  bool alive_asked = false, alive_answered = true;
  bool welcomed = false;
  uint8_t nonce[32] = {};
  uint32_t my_id = 0;
  std::vector<Writer> after_welcome;

  // account
  int signin = 0;
  bool have_secret = false, registering = false, signin_wanted = false;
  std::string account_id, account_name, account_handle, signin_error;
  // The account's Ed25519 private key (its 32-byte seed): it never leaves
  // this machine. An account file of the launchers that sent a shared
  // secret holds the same 32 bytes, which now seed the key pair.
  uint8_t secret[32] = {};
  uint8_t pending_secret[32] = {};

  // lists
  int browse_mode = 2;
  std::vector<NetplayLobbyRow> rows, lan_rows;
  std::vector<NetplayOnlinePlayer> players;
  size_t players_online = 0;
  std::vector<NetplayChatLine> server_chat, room_chat;
  std::vector<std::string> probes_sent;
  std::string blocked;

  // room
  bool in_room = false, is_host = false;
  std::string room_id, room_name;
  int room_max = 2, my_seat = -1;
  NetplayLobbyMember seats[kMaxRoomPlayers] = {};
  int delay = 2, rollback = 1, prediction = 8;
  int room_size_wanted = 2;
  int swap_state = 0;
  int swap_from_slot = -1;
  std::string swap_from_name;
  bool can_launch = false;
  int64_t ready_asked_ms = -1000000;

  // launch
  bool launch_pending = false, have_session = false;
  wire::SessionRecord session{};

  // failures
  std::string error_code, error_sentence;

  // lobby mods
  const NetModOps* mods = nullptr;
  bool mods_ready = false;
  std::string mods_allow;            // the room's agreed allow-list, as set
  std::string offer_sent;            // exempted packages last announced
  std::string offer_room;            // the room they were announced to
  int64_t mods_polled = 0;
  bool announce_due = false;
  std::string announced;             // the plan message last sent (host)
  std::string announced_text;
  std::vector<ModPlanWire> announced_rows;
  std::map<std::string, uint64_t> size_memo;  // "id@version#digest" -> archive bytes
  std::string set_error_for;         // the set text "mod_offer_too_large" was raised for
  // guest: the host's plan and how this machine stands against it
  bool have_plan = false;
  uint32_t plan_serial = 0;
  std::string plan_text;
  std::vector<ModPlanWire> plan_rows;
  std::vector<NetplayLobbyModEntry> entries;
  std::vector<bool> usable;
  int missing = 0;
  std::string status_sent;
  uint32_t too_large_serial = 0;
  // guest: the package coming from the host
  struct Download {
    uint32_t id = 0;
    int index = -1;
    std::string package, version, digest;
    enum { kAsked, kReceiving, kInstalling } state = kAsked;
    uint32_t total = 0;
    std::vector<uint8_t> data;
    int64_t moved_at = 0;  // when the last of the package came
  };
  std::unique_ptr<Download> dl;
  std::deque<int> dl_queue;
  std::string failed_key;             // "id@version" of the entry whose download failed
  std::string transfer_error;
  uint32_t next_transfer = 1;
  // host: packages being sent, one export or a few chunks a frame. One
  // export of a package version (by id, version and digest) serves every
  // request for it while it is asked for: a guest asking again, or another
  // guest, does not make the host pack it again.
  // The package is read from its files a chunk at a time as it is sent,
  // never held whole.
  struct Export {
    std::string package, version, digest;
    void* stream = nullptr;
    uint32_t length = 0;
    int64_t asked_at = 0;
    const NetModOps* mods = nullptr;
    Export() = default;
    Export(const Export&) = delete;
    Export& operator=(const Export&) = delete;
    ~Export() {
      if (stream && mods) mods->export_close(stream);
    }
  };
  std::vector<std::shared_ptr<Export>> exports;
  struct Job {
    uint32_t to = 0, id = 0;
    std::string package, version;
    std::shared_ptr<const Export> pack;
    uint32_t length = 0, sent = 0;
    uint32_t granted = 0;  // how far the relay lets us send
    bool exported = false;
    int64_t waits_since = 0;  // the request, or when its version last gave up its turn
  };
  std::deque<Job> jobs;
  // The package versions whose jobs may export and send now, and since
  // when each has had its turn (see take_turns).
  struct Turn {
    std::string package, version;
    int64_t since = 0;
    bool of(const Job& j) const { return j.package == package && j.version == version; }
  };
  std::vector<Turn> turns;
  std::vector<uint8_t> chunk;  // one chunk read for sending

  // LAN hosting
  std::unique_ptr<Hub, LanHubEnd> lan_hub;
  std::thread lan_thread;
  std::atomic<bool> lan_stop{false};
  std::string lan_endpoint;

  explicit Backend(const BackendConfig& c);
  ~Backend();

  void fail(const char* code, const std::string& sentence = "");
  int64_t clock_ms() const { return cfg.clock ? cfg.clock() : now_ms(); }

  // ---- account file and link (net_backend.cpp) ----
  std::string account_path() const;
  void load_account();
  bool save_account(const std::string& id, const uint8_t* key);
  bool ensure_client();
  void service_link();
  void drop_inbox();
  void drop_link();
  bool open_link(const std::string& endpoint, bool lan);
  void send(const Writer& w);
  void pump();
  void connect_with_cookie();
  void keep_alive();
  int hear_cookie();

  // ---- the lobby's messages, sign-in and LAN discovery (net_backend_lobby.cpp) ----
  void reset_room();
  void send_name_if_changed();
  void signin_failed(const std::string& why);
  void sign_in_now();
  void chat_from(Reader& rd, NetplayChatLine* line);
  bool is_blocked(const char* account) const;
  void handle(const uint8_t* data, size_t n);
  void stop_lan_hub();
  int start_lan_hub(const std::string& endpoint);
  void probe_lan();
  int hear_probe_answer();
  void take_probe_answer(const std::string& ip, const std::string& body);
  const std::vector<NetplayLobbyRow>& shown_rows() const;
  void send_settings();

  // ---- lobby mods (net_backend_mods.cpp) ----
  void clear_jobs();
  void reset_mods();
  void send_mods(const Writer& w);
  void hand_on_set();
  void take_allow(const std::string& allow);
  void send_offer();
  bool build_plan(std::string* text, std::vector<ModPlanWire>* rows);
  void announce(bool force);
  void check_plan(bool fresh);
  void mods_step();

  // ---- serving packages, as the host (net_backend_serve.cpp) ----
  void take_request(uint32_t from, uint32_t id, const std::string& pkg, const std::string& ver);
  std::shared_ptr<const Export> export_of(const std::string& pkg, const std::string& ver, std::string* why);
  bool send_chunk(const Job& j, uint32_t size);
  void prune_exports();
  void take_turns();
  bool serve_jobs();

  // ---- receiving packages, as a guest (net_backend_receive.cpp) ----
  void handle_mods(const uint8_t* data, size_t n);
  void transfer_failed(const std::string& why);
  void cancel_download_message();
  int start_download(int index);
  void check_download_stall();
  void install_download();
};

}  // namespace vnet

#include "netplay/net_backend.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/util.h"
#include "netplay/net_account.h"
#include "netplay/net_hub.h"
#include "netplay/net_mods.h"
#include "netplay/net_proto.h"
#include "runtime/snes_netplay_cookie.h"

namespace vnet {

namespace wire = snes_net_wire;

namespace {

void copy_text(char* out, size_t size, const std::string& text) {
  if (!out || !size) return;
  size_t n = std::min(text.size(), size - 1);
  // Never cut inside a UTF-8 sequence.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

bool parse_hex(const std::string& s, uint8_t* out, size_t n) {
  if (s.size() != n * 2) return false;
  for (size_t i = 0; i < n * 2; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    if (i % 2 == 0)
      out[i / 2] = uint8_t(d << 4);
    else
      out[i / 2] |= uint8_t(d);
  }
  return true;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s(n * 2 + 1, 0);
  HexLower(p, n, s.data());
  s.resize(n * 2);
  return s;
}

bool parse_uint(const std::string& s, uint64_t max, uint64_t* out) {
  if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
  if (errno || v > max) return false;
  *out = v;
  return true;
}

// Fixed-size text of the mod runtime's records.
template <size_t N>
std::string field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// Cuts a list at a separator so that it fits `max` bytes.
std::string cut_list(const std::string& text, char sep, size_t max) {
  if (text.size() <= max) return text;
  size_t at = text.rfind(sep, max);
  return at == std::string::npos ? std::string() : text.substr(0, at);
}

// The bytes zip_store_tree writes for a folder: per file a 30-byte local
// header and a 46-byte directory header, each with the name, then the data;
// a 22-byte end record. 0 when the folder cannot be walked.
uint64_t archive_size(const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  uint64_t total = 22;
  fs::path base(root);
  for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!fs::is_regular_file(it->path(), e2)) continue;
    uint64_t size = fs::file_size(it->path(), e2);
    if (e2) return 0;
    std::string name = fs::relative(it->path(), base, e2).generic_string();
    total += 30 + 46 + 2 * name.size() + size;
  }
  return ec ? 0 : total;
}

constexpr int64_t kModPollMs = 500;
constexpr size_t kMaxHostJobs = 16;
// Package versions being sent at once (each export is held whole).
constexpr size_t kMaxExportsSent = 2;
// Exports no job sends: kept this long after the last request for them,
// the newest few only.
constexpr int64_t kExportKeepMs = 30000;
constexpr size_t kMaxIdleExports = 2;
// What the host keeps queued on its link for packages: enough that the
// service thread never runs dry between two frames, little enough that a
// package never sits in memory twice.
constexpr size_t kMaxQueuedFragments = 4096;
constexpr int kMaxChunksPerStep = 32;
// ...and the share of a frame that packing them may take.
constexpr auto kChunkBudget = std::chrono::milliseconds(4);
// What the service thread takes off the link before the UI thread has
// handled it: past this it stops receiving, so a launcher that stops
// drawing stops taking (the relay then holds the sender back).
constexpr size_t kMaxInboxBytes = size_t(4) << 20;
constexpr size_t kMaxInboxEvents = 8192;
const char kTooLarge[] = "too large to send from the host; install it yourself";
const char kNotInPlan[] = "that package is not part of this lobby's mods";
const char kSelectionDiffers[] = "your selection differs; match the host's";
const char kOtherImage[] = "made for another image of this game; the host and you need the same dump";

constexpr size_t kMaxChatLog = 200;
// A link that sent nothing this long sends a keep-alive: the server makes
// room at a full server only from links silent for a minute.
constexpr int64_t kKeepAliveMs = 20000;
constexpr char kRecordMagic[] = "vantra-netplay-launch 1";

struct Backend;
std::mutex g_clients_lock;
std::map<ENetHost*, Backend*> g_clients;
int ENET_CALLBACK client_intercept(ENetHost* host, ENetEvent*);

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
  // service thread, link_lock held), and the connects sent again with one.
  bool cookie_heard = false;
  uint32_t cookie_for = 0, cookie = 0;
  int cookie_tries = 0;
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
  struct Export {
    std::string package, version, digest;
    void* blob = nullptr;
    uint32_t length = 0;
    int64_t asked_at = 0;
    const NetModOps* mods = nullptr;
    Export() = default;
    Export(const Export&) = delete;
    Export& operator=(const Export&) = delete;
    ~Export() {
      if (blob && mods) mods->free_blob(blob);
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
  };
  std::deque<Job> jobs;

  // LAN hosting
  std::unique_ptr<Hub> lan_hub;
  std::thread lan_thread;
  std::atomic<bool> lan_stop{false};
  std::string lan_endpoint;

  explicit Backend(const BackendConfig& c) : cfg(c), url(c.server), mods(c.mods) {
    const char* user = std::getenv("USER");
    suggested = user && valid_display_text(user, kMaxName) ? user : "Player";
    // The region of the locale, as the other players see it.
    const char* all = std::getenv("LC_ALL");
    country = country_of_locale(all && *all ? all : std::getenv("LANG"));
    load_account();
  }

  ~Backend() {
    clear_jobs();
    drop_link();
    stop_lan_hub();
    if (link_thread.joinable()) {
      link_stop = true;
      link_thread.join();
    }
    drop_inbox();
    if (client) {
      std::lock_guard<std::mutex> lock(g_clients_lock);
      g_clients.erase(client);
      enet_host_destroy(client);
    }
  }

  void fail(const char* code, const std::string& sentence = "") {
    error_code = code;
    error_sentence = sentence;
    std::fprintf(stderr, "[netplay] %s%s%s\n", code, sentence.empty() ? "" : ": ", sentence.c_str());
  }

  // ---- account file ----
  std::string account_path() const { return cfg.saves_dir + "/netplay/account"; }

  void load_account() {
    size_t size = 0;
    char* text = reinterpret_cast<char*>(ReadWholeFile(account_path().c_str(), &size, 4096));
    if (!text) return;
    std::string all(text, size);
    std::free(text);
    std::string id, sec;
    size_t at = 0;
    bool magic = false;
    while (at < all.size()) {
      size_t nl = all.find('\n', at);
      std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? all.size() : nl + 1;
      if (line == "vantra-account 1") magic = true;
      if (line.rfind("id=", 0) == 0) id = line.substr(3);
      if (line.rfind("secret=", 0) == 0) sec = line.substr(7);
    }
    if (!magic || id.empty() || id.size() > kMaxAccountId || !parse_hex(sec, secret, 32)) {
      std::fprintf(stderr, "[netplay] %s is not an account file; ignored\n", account_path().c_str());
      return;
    }
    account_id = id;
    have_secret = true;
  }

  bool save_account(const std::string& id, const uint8_t* key) {
    ::mkdir(cfg.saves_dir.c_str(), 0755);
    std::string dir = cfg.saves_dir + "/netplay";
    ::mkdir(dir.c_str(), 0700);
    std::string body = "vantra-account 1\nid=" + id + "\nsecret=" + hex(key, 32) + "\n";
    // The private key is readable by the player alone from its first byte.
    return write_private_file(account_path(), body);
  }

  // ---- link ----
  bool ensure_client() {
    if (client) return true;
    enet_initialize();
    client = enet_host_create(nullptr, 2, kLobbyChannelCount, 0, 0);
    if (!client) return false;
    client->intercept = client_intercept;
    {
      std::lock_guard<std::mutex> lock(g_clients_lock);
      g_clients[client] = this;
    }
    link_thread = std::thread([this] { service_link(); });
    return true;
  }

  // The service thread: receives, acknowledges and sends as data comes,
  // waking on the socket; the messages wait for the UI thread.
  void service_link() {
    while (!link_stop.load()) {
      bool full = false;
      int got = 0;
      {
        std::lock_guard<std::mutex> lock(link_lock);
        ENetEvent ev;
        // A few events a turn: the UI thread never waits long for the lock.
        while (got < 32 && !(full = inbox_bytes >= kMaxInboxBytes || inbox.size() >= kMaxInboxEvents) &&
               enet_host_service(client, &ev, 0) > 0) {
          inbox.push_back(ev);
          if (ev.type == ENET_EVENT_TYPE_RECEIVE) inbox_bytes += ev.packet->dataLength;
          ++got;
        }
        enet_host_flush(client);
      }
      if (full) {
        // Nothing more is taken until the UI thread catches up.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (got) {
        std::this_thread::yield();
        continue;
      }
      // Woken by a datagram, else often enough for ENet's resends and pings
      // and for what the UI thread queued.
      enet_uint32 wait = ENET_SOCKET_WAIT_RECEIVE;
      enet_socket_wait(client->socket, &wait, 2);
    }
  }

  // Drops what the service thread received and nobody handled.
  void drop_inbox() {
    std::lock_guard<std::mutex> lock(link_lock);
    for (ENetEvent& ev : inbox)
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
    inbox.clear();
    inbox_bytes = 0;
  }

  void reset_room() {
    in_room = is_host = false;
    room_id.clear();
    room_name.clear();
    my_seat = -1;
    std::memset(seats, 0, sizeof seats);
    room_chat.clear();
    swap_state = 0;
    swap_from_slot = -1;
    reset_mods();
  }

  void drop_link() {
    if (peer) {
      std::lock_guard<std::mutex> lock(link_lock);
      enet_peer_disconnect_now(peer, 0);
    }
    // What came over the old link is not read as the next link's.
    if (client) drop_inbox();
    ++link_epoch;
    peer = nullptr;
    welcomed = link_connecting = false;
    after_welcome.clear();
    name_sent.clear();
    if (signin == 1) signin = 0;
    players.clear();
    players_online = 0;
    reset_room();
    if (client) {
      std::lock_guard<std::mutex> lock(link_lock);
      enet_host_flush(client);
    }
  }

  bool open_link(const std::string& endpoint, bool lan) {
    std::string host;
    uint16_t port = 0;
    if (!split_endpoint(endpoint, &host, &port) || !ensure_client()) return false;
    ENetAddress addr{};
    if (enet_address_set_host_ip(&addr, host.c_str()) != 0 && enet_address_set_host(&addr, host.c_str()) != 0)
      return false;
    addr.port = port;
    drop_link();
    {
      std::lock_guard<std::mutex> lock(link_lock);
      peer = enet_host_connect(client, &addr, kLobbyChannelCount, 0);
      if (!peer) return false;
      enet_peer_timeout(peer, 0, 3000, 6000);
    }
    link_endpoint = endpoint;
    link_lan = lan;
    link_connecting = true;
    cookie_tries = 0;
    return true;
  }

  void send(const Writer& w) {
    if (!peer || !welcomed) {
      if (peer && link_connecting) after_welcome.push_back(w);
      return;
    }
    sent_at = clock_ms();
    ENetPacket* p = enet_packet_create(w.b.data(), w.b.size(), ENET_PACKET_FLAG_RELIABLE);
    std::lock_guard<std::mutex> lock(link_lock);
    if (p && enet_peer_send(peer, wire::kChannelControl, p) < 0) enet_packet_destroy(p);
  }

  void send_name_if_changed() {
    if (!welcomed || player_name.empty() || player_name == name_sent || signin == 2) return;
    name_sent = player_name;
    Writer w(kCSetName);
    w.str(player_name);
    send(w);
  }

  void signin_failed(const std::string& why) {
    signin = 3;
    signin_wanted = false;
    signin_error = why;
  }

  void sign_in_now() {
    if (!welcomed) return;
    // Only a signature over the server's nonce and a public key go out.
    if (have_secret) {
      uint8_t sig[kAccountSignatureBytes];
      account_sign(secret, signin_message(nonce, account_id), sig);
      Writer w(kCSignIn);
      w.str(account_id).bytes(sig, sizeof sig);
      send(w);
    } else {
      fill_random(pending_secret, 32);
      registering = true;
      std::string name = player_name.empty() ? suggested : player_name;
      uint8_t pub[kAccountKeyBytes], sig[kAccountSignatureBytes];
      account_public_key(pending_secret, pub);
      account_sign(pending_secret, register_message(nonce, pub, name), sig);
      Writer w(kCRegister);
      w.str(name).bytes(pub, sizeof pub).bytes(sig, sizeof sig);
      send(w);
    }
    signin = 1;
    signin_wanted = false;
  }

  // ---- messages ----
  void chat_from(Reader& rd, NetplayChatLine* line) {
    line->serial = rd.u32();
    copy_text(line->message_id, sizeof line->message_id, rd.str(39));
    copy_text(line->name, sizeof line->name, rd.str(kMaxName));
    copy_text(line->account_id, sizeof line->account_id, rd.str(kMaxAccountId));
    copy_text(line->text, sizeof line->text, rd.str(kMaxChat));
    line->system = int32_t(rd.u8());
    line->own = rd.u32() == my_id;
  }

  bool is_blocked(const char* account) const {
    if (!*account || blocked.empty()) return false;
    size_t at = 0;
    while (at <= blocked.size()) {
      size_t semi = blocked.find(';', at);
      std::string id = blocked.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
      if (id == account) return true;
      if (semi == std::string::npos) break;
      at = semi + 1;
    }
    return false;
  }

  void handle(const uint8_t* data, size_t n) {
    if (n < 1) return;
    Reader rd(data, n);
    switch (data[0]) {
      case kSWelcome: {
        uint8_t fresh[32];
        rd.bytes(fresh, 32);
        std::string name = rd.str(kMaxName);
        uint32_t id = rd.u32();
        if (!rd.done()) return;
        std::memcpy(nonce, fresh, 32);
        my_id = id;
        welcomed = true;
        link_connecting = false;
        sent_at = clock_ms();
        alive_asked = false;
        alive_answered = true;
        // The server answers now: an earlier attempt's failure to reach it
        // is over and is not shown after this success.
        if (error_code == (link_lan ? "connect_timeout_lan" : "server_unreachable")) {
          error_code.clear();
          error_sentence.clear();
        }
        name_sent = name;
        std::vector<Writer> queued;
        queued.swap(after_welcome);
        if (!link_lan && (have_secret || signin_wanted)) sign_in_now();
        send_name_if_changed();
        for (auto& w : queued) send(w);
        return;
      }
      case kSSignedIn: {
        std::string id = rd.str(kMaxAccountId), name = rd.str(kMaxName);
        uint8_t fresh[32];
        bool has_nonce = rd.ok && rd.n - rd.at == sizeof fresh;
        if (has_nonce) rd.bytes(fresh, sizeof fresh);
        if (!rd.done()) return;
        if (has_nonce) std::memcpy(nonce, fresh, sizeof fresh);
        if (registering) {
          registering = false;
          if (!save_account(id, pending_secret)) {
            signin = 3;
            signin_error = "The account could not be kept in " + account_path() + ".";
            return;
          }
          std::memcpy(secret, pending_secret, 32);
          have_secret = true;
        }
        account_id = id;
        account_name = name;
        account_handle = id;
        signin = 2;
        signin_error.clear();
        return;
      }
      case kSSignInFailed: {
        std::string why = rd.str(kMaxSentence);
        if (rd.need(32)) rd.bytes(nonce, 32);
        registering = false;
        signin = 3;
        signin_error = why.empty() ? "The server refused the sign-in." : why;
        return;
      }
      case kSError: {
        std::string code = rd.str(kMaxCode), sentence = rd.str(kMaxSentence);
        if (!rd.done() || code.empty()) return;
        // The server renamed us: whatever name is picked next goes out, the
        // old one too.
        if (code == "name_claimed" || code == "name_released") name_sent.clear();
        fail(code.c_str(), sentence);
        return;
      }
      case kSOk:
        if (rd.u8() == kCAlive) alive_asked = false;
        return;
      case kSList: {
        uint32_t count = rd.u32();
        std::vector<NetplayLobbyRow> got;
        int32_t latency = -1;
        if (peer) {
          std::lock_guard<std::mutex> lock(link_lock);
          latency = int32_t(peer->roundTripTime);
        }
        for (uint32_t i = 0; i < count && i < 200 && rd.ok; ++i) {
          NetplayLobbyRow row{};
          copy_text(row.id, sizeof row.id, rd.str(kMaxRoomId));
          copy_text(row.name, sizeof row.name, rd.str(kMaxRoomName));
          row.players = int32_t(rd.u8());
          row.max_players = int32_t(rd.u8());
          row.password = int32_t(rd.u8() != 0);
          copy_text(row.country, sizeof row.country, rd.str(2));
          row.latency_ms = latency;
          got.push_back(row);
        }
        if (!rd.done()) return;
        rows.swap(got);
        return;
      }
      case kSPlayers: {
        uint32_t count = rd.u32();
        std::vector<NetplayOnlinePlayer> got;
        for (uint32_t i = 0; i < count && i < kMaxPlayerRows && rd.ok; ++i) {
          NetplayOnlinePlayer p{};
          uint32_t id = rd.u32();
          copy_text(p.name, sizeof p.name, rd.str(kMaxName));
          copy_text(p.account_id, sizeof p.account_id, rd.str(kMaxAccountId));
          copy_text(p.lobby_name, sizeof p.lobby_name, rd.str(kMaxRoomName));
          p.in_lobby = int32_t(rd.u8());
          p.hosting = int32_t(rd.u8());
          copy_text(p.country, sizeof p.country, rd.str(2));
          p.local = id == my_id;
          got.push_back(p);
        }
        if (!rd.done()) return;
        players.swap(got);
        // The list's rows, and the players past them counted.
        players_online = std::max<size_t>(players.size(), std::min<uint32_t>(count, 1u << 16));
        return;
      }
      case kSRoom: {
        std::string id = rd.str(kMaxRoomId), name = rd.str(kMaxRoomName);
        int maxp = int(rd.u8()), host_seat = int(rd.u8());
        int rb = int(rd.u8()), dl = int(rd.u8()), pr = int(rd.u8()), mine = int(rd.u8());
        rd.u8();  // password flag
        NetplayLobbyMember got[kMaxRoomPlayers] = {};
        for (int k = 0; k < kMaxRoomPlayers; ++k) {
          bool occupied = rd.u8() != 0;
          std::string nm = rd.str(kMaxName), acc = rd.str(kMaxAccountId);
          bool ready = rd.u8() != 0, host = rd.u8() != 0;
          std::string country = rd.str(2);
          uint32_t rtt = rd.u32();
          uint32_t compared = rd.u8(), mm = rd.u8(), mf = rd.u8();
          std::string files = rd.str(kMaxFilesList);
          got[k].slot = k;
          got[k].latency_ms = rtt == kUnknownLatency ? -1 : int32_t(std::min<uint32_t>(rtt, 99999));
          if (!occupied) continue;
          copy_text(got[k].name, sizeof got[k].name, nm.empty() ? "Player" : nm);
          copy_text(got[k].account_id, sizeof got[k].account_id, acc);
          got[k].ready = ready;
          got[k].host = host;
          got[k].local = k == mine;
          got[k].mods_compared = int32_t(compared != 0);
          got[k].missing_mods = int32_t(mm);
          got[k].missing_files = int32_t(mf);
          if (valid_mod_text(files, kMaxFilesList) && files.find('\n') == std::string::npos)
            copy_text(got[k].missing_files_list, sizeof got[k].missing_files_list, files);
          copy_text(got[k].country, sizeof got[k].country, country);
        }
        if (!rd.done() || maxp < 2 || maxp > kMaxRoomPlayers || mine >= kMaxRoomPlayers) return;
        std::memcpy(seats, got, sizeof seats);
        bool hosting = host_seat == mine;
        if (in_room && (id != room_id || hosting != is_host)) reset_mods();
        // A new host (or a new room) tells the room its mods at once.
        if (hosting && (!in_room || id != room_id || !is_host)) announce_due = true;
        in_room = true;
        room_id = id;
        room_name = name;
        room_max = maxp;
        my_seat = mine;
        is_host = host_seat == mine;
        rollback = rb;
        delay = dl;
        prediction = pr;
        return;
      }
      case kSRoomChat:
      case kSServerChat: {
        NetplayChatLine line{};
        chat_from(rd, &line);
        if (!rd.done() || is_blocked(line.account_id)) return;
        auto& log = data[0] == kSRoomChat ? room_chat : server_chat;
        log.push_back(line);
        if (log.size() > kMaxChatLog) log.erase(log.begin());
        return;
      }
      case kSLeft: {
        std::string code = rd.str(kMaxCode), sentence = rd.str(kMaxSentence);
        if (!rd.done()) return;
        reset_room();
        if (!code.empty()) fail(code.c_str(), sentence);
        return;
      }
      case kSSwapAsk: {
        int slot = int(rd.u8());
        std::string name = rd.str(kMaxName);
        if (!rd.done() || slot >= kMaxRoomPlayers) return;
        swap_from_slot = slot;
        swap_from_name = name;
        return;
      }
      case kSSwapState: {
        int32_t st = int32_t(rd.u32());
        if (!rd.done()) return;
        swap_state = st;
        return;
      }
      case kSLaunch: {
        wire::SessionRecord s{};
        s.session_id = rd.u32();
        s.local_slot = int32_t(rd.u8());
        s.slot_count = int32_t(rd.u8());
        rd.bytes(s.ticket, sizeof s.ticket);
        s.input_delay = int32_t(rd.u8());
        s.rollback = int32_t(rd.u8());
        s.prediction = int32_t(rd.u8());
        s.expires_unix = rd.u64();
        if (!rd.done() || s.local_slot >= s.slot_count || s.slot_count > wire::kMaxSlots || s.session_id == 0) return;
        s.active = 1;
        s.layout = wire::kSessionLayout;
        s.transport = link_lan ? 2 : 0;
        copy_text(s.hub, sizeof s.hub, link_endpoint);
        copy_text(s.build_id, sizeof s.build_id, wire::build_id());
        session = s;
        have_session = true;
        launch_pending = true;
        return;
      }
      case kSModsAllow: {
        std::string allow = rd.str(kMaxAllowText);
        if (!rd.done() || !valid_mod_text(allow, kMaxAllowText) || allow.find('\n') != std::string::npos) return;
        take_allow(allow);
        return;
      }
      case kSModsPlan: {
        uint32_t serial = rd.u32();
        std::string text;
        std::vector<ModPlanWire> got;
        if (!read_plan(rd, &text, &got) || !rd.done() || !in_room || is_host) return;
        have_plan = true;
        plan_serial = serial;
        plan_text = std::move(text);
        plan_rows = std::move(got);
        // A download keeps following its package, wherever the new plan has it.
        if (dl) {
          dl->index = -1;
          for (size_t i = 0; i < plan_rows.size(); ++i)
            if (plan_rows[i].id == dl->package && plan_rows[i].version == dl->version) dl->index = int(i);
        }
        hand_on_set();
        check_plan(true);
        return;
      }
      case kSModGet: {
        uint32_t from = rd.u32(), id = rd.u32();
        std::string pkg = rd.str(kMaxPackageId), ver = rd.str(kMaxPackageVersion);
        if (!rd.done() || !is_host) return;
        take_request(from, id, pkg, ver);
        return;
      }
      case kSModGrant: {
        uint32_t from = rd.u32(), id = rd.u32(), upto = rd.u32();
        if (!rd.done()) return;
        for (Job& j : jobs)
          if (j.to == from && j.id == id && upto > j.granted) j.granted = upto;
        return;
      }
      case kSModCancel: {
        uint32_t from = rd.u32(), id = rd.u32();
        if (!rd.done()) return;
        for (auto it = jobs.begin(); it != jobs.end(); ++it) {
          if (it->to != from || it->id != id) continue;
          jobs.erase(it);
          break;
        }
        return;
      }
      case kSModRefused: {
        uint32_t id = rd.u32();
        std::string sentence = rd.str(kMaxSentence);
        if (!rd.done() || !dl || dl->id != id) return;
        transfer_failed(valid_mod_text(sentence, kMaxSentence) && !sentence.empty() ? sentence
                                                                                     : "the host refused the download");
        return;
      }
      default:
        return;
    }
  }

  // Package bytes on the mods channel: only what this machine asked for, in
  // order, within the size announced.
  void handle_mods(const uint8_t* data, size_t n) {
    if (n < 1) return;
    Reader rd(data, n);
    if (data[0] == kSModSend) {
      uint32_t id = rd.u32();
      std::string pkg = rd.str(kMaxPackageId), ver = rd.str(kMaxPackageVersion);
      uint32_t total = rd.u32();
      std::string digest = rd.str(kDigestHex);
      if (!rd.done() || !dl || dl->id != id) return;
      if (dl->state != Download::kAsked || pkg != dl->package || ver != dl->version || total == 0 ||
          total > kMaxModPackage || !valid_digest(digest)) {
        cancel_download_message();
        return transfer_failed("the host sent a package other than the one asked for");
      }
      if (!dl->digest.empty() && lower(digest) != lower(dl->digest)) {
        cancel_download_message();
        return transfer_failed("the host sent a package other than the one it announced");
      }
      dl->digest = digest;
      dl->total = total;
      dl->data.reserve(total);
      dl->state = Download::kReceiving;
      dl->moved_at = clock_ms();
      return;
    }
    if (data[0] == kSModChunk) {
      uint32_t id = rd.u32(), offset = rd.u32();
      if (!rd.ok || !dl || dl->id != id) return;
      size_t size = n - rd.at;
      if (dl->state != Download::kReceiving || offset != dl->data.size() || size == 0 || size > kMaxModChunk ||
          size > dl->total - dl->data.size()) {
        cancel_download_message();
        return transfer_failed("the host's package arrived out of order");
      }
      dl->data.insert(dl->data.end(), data + rd.at, data + n);
      dl->moved_at = clock_ms();
      if (dl->data.size() == dl->total) dl->state = Download::kInstalling;
    }
  }

  void pump() {
    if (!client) return;
    std::vector<ENetEvent> events;
    std::vector<ProbeAnswer> heard;
    bool cookie_now = false;
    uint32_t cookie_id = 0, cookie_value = 0;
    {
      std::lock_guard<std::mutex> lock(link_lock);
      events.swap(inbox);
      inbox_bytes = 0;
      heard.swap(answers);
      std::swap(cookie_now, cookie_heard);
      cookie_id = cookie_for;
      cookie_value = cookie;
    }
    for (const ProbeAnswer& a : heard) take_probe_answer(a.ip, a.body);
    const uint64_t epoch = link_epoch;
    for (ENetEvent& ev : events) {
      // Once the link is dropped the rest belongs to the old one.
      if (link_epoch != epoch) {
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
        continue;
      }
      switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT: {
          if (ev.peer != peer) break;
          Writer w(kCHello);
          w.u8(kLobbyVersion).str(cfg.game_id).str(player_name.empty() ? suggested : player_name).str(country);
          ENetPacket* p = enet_packet_create(w.b.data(), w.b.size(), ENET_PACKET_FLAG_RELIABLE);
          std::lock_guard<std::mutex> lock(link_lock);
          // Packages travel reliably: a jittery round trip must not shrink
          // the window they are sent through.
          enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION,
                                       0);
          if (p && enet_peer_send(peer, wire::kChannelControl, p) < 0) enet_packet_destroy(p);
          break;
        }
        case ENET_EVENT_TYPE_RECEIVE:
          if (ev.peer == peer && ev.channelID == wire::kChannelControl) handle(ev.packet->data, ev.packet->dataLength);
          if (ev.peer == peer && ev.channelID == kChannelMods) handle_mods(ev.packet->data, ev.packet->dataLength);
          enet_packet_destroy(ev.packet);
          break;
        case ENET_EVENT_TYPE_DISCONNECT: {
          if (ev.peer != peer) break;
          peer = nullptr;
          const bool signing_in = signin == 1 && !link_lan;
          std::string why;
          const char *code = nullptr, *sentence = nullptr;
          if (drop_refusal(ev.data, &code, &sentence)) {
            // Refused before it could hear a message: the reason came with the disconnect.
            why = sentence;
            fail(code, why);
          } else if (link_connecting) {
            if (!link_lan) why = "The lobby server at " + link_endpoint + " does not answer.";
            fail(link_lan ? "connect_timeout_lan" : "server_unreachable", why);
          } else if (in_room) {
            fail("peer_disconnected");
          }
          drop_link();
          // A sign-in that was under way ends with what happened.
          if (signing_in) signin_failed(why.empty() ? "The lobby server closed the connection." : why);
          break;
        }
        default:
          break;
      }
    }
    if (cookie_now) connect_with_cookie(cookie_id, cookie_value);
    keep_alive();
    check_download_stall();
    prune_exports();
    mods_step();
    std::lock_guard<std::mutex> lock(link_lock);
    enet_host_flush(client);
  }

  // The server answered the connect under way with a cookie: the same
  // connect again, bringing it back.
  void connect_with_cookie(uint32_t connect_id, uint32_t value) {
    if (!peer || !link_connecting || cookie_tries >= wire::kMaxCookieRetries) return;
    std::lock_guard<std::mutex> lock(link_lock);
    if (peer->state != ENET_PEER_STATE_CONNECTING || peer->connectID != connect_id) return;
    ++cookie_tries;
    peer = wire::connect_with_cookie(client, peer, kLobbyChannelCount, value);
    if (peer) {
      enet_peer_timeout(peer, 0, 3000, 6000);
    } else {
      link_connecting = false;
      fail("server_unreachable", "The lobby server at " + link_endpoint + " does not answer.");
    }
  }

  // Pumped every frame while an Online page is open: a link that sent
  // nothing for a while says it is still there. A server that never
  // answers a keep-alive (an older one) is sent no more.
  void keep_alive() {
    if (!welcomed || !alive_answered || clock_ms() - sent_at < kKeepAliveMs) return;
    if (alive_asked) {
      alive_answered = false;
      return;
    }
    alive_asked = true;
    send(Writer(kCAlive));
  }

  // ---- lobby mods ----
  void clear_jobs() {
    jobs.clear();
    exports.clear();
  }

  void reset_mods() {
    clear_jobs();
    dl.reset();
    dl_queue.clear();
    failed_key.clear();
    transfer_error.clear();
    have_plan = false;
    plan_serial = 0;
    plan_text.clear();
    plan_rows.clear();
    entries.clear();
    usable.clear();
    missing = 0;
    status_sent.clear();
    offer_sent.clear();
    offer_room.clear();
    announced.clear();
    announced_text.clear();
    announced_rows.clear();
    announce_due = false;
    if (!mods_allow.empty() && mods && mods->set_cosmetic_allow) mods->set_cosmetic_allow("");
    mods_allow.clear();
    if (cfg.lobby_mod_set) cfg.lobby_mod_set(nullptr, nullptr);
  }

  void send_mods(const Writer& w) {
    if (!peer || !welcomed) return;
    sent_at = clock_ms();
    ENetPacket* p = enet_packet_create(w.b.data(), w.b.size(), ENET_PACKET_FLAG_RELIABLE);
    std::lock_guard<std::mutex> lock(link_lock);
    if (p && enet_peer_send(peer, kChannelMods, p) < 0) enet_packet_destroy(p);
  }

  // What the next start adopts: a guest's agreed list and the host's set.
  void hand_on_set() {
    if (!cfg.lobby_mod_set) return;
    if (in_room && !is_host && have_plan)
      cfg.lobby_mod_set(mods_allow.c_str(), plan_text.c_str());
    else
      cfg.lobby_mod_set(nullptr, nullptr);
  }

  void take_allow(const std::string& allow) {
    if (allow == mods_allow) return;
    mods_allow = allow;
    hand_on_set();
    if (mods && mods->set_cosmetic_allow) mods->set_cosmetic_allow(allow.c_str());
    // The allow-list changes what the set holds: the host tells the room
    // again, a guest compares again.
    if (is_host)
      announce_due = true;
    else if (have_plan)
      check_plan(false);
  }

  // Each member tells the room which packages it wants exempted.
  void send_offer() {
    if (!mods || !mods->exempted_packages) return;
    std::vector<char> buf(kMaxModOfferText + 1);
    int len = mods->exempted_packages(buf.data(), int(buf.size()));
    std::string text = len > 0 && size_t(len) <= kMaxModOfferText ? std::string(buf.data(), size_t(len)) : "";
    if (!valid_mod_text(text, kMaxModOfferText)) text.clear();
    if (text == offer_sent && offer_room == room_id) return;
    offer_sent = text;
    offer_room = room_id;
    Writer w(kCModsOffer);
    w.str(text);
    send(w);
  }

  // The host's effective set and its plan rows, as the room hears them.
  bool build_plan(std::string* text, std::vector<ModPlanWire>* rows) {
    if (!mods || !mods->effective_set) return false;
    std::vector<char> buf(kMaxModSetText + 2);
    int len = mods->effective_set(buf.data(), int(buf.size()));
    if (len <= 0) return false;
    if (size_t(len) > kMaxModSetText) {
      std::string key(buf.data(), buf.size() - 1);
      if (key != set_error_for) {
        set_error_for = key;
        fail("mod_offer_too_large", "The lobby's mod set is too large to announce.");
      }
      return false;
    }
    text->assign(buf.data(), size_t(len));
    if (!valid_mod_text(*text, kMaxModSetText)) return false;
    rows->clear();
    if (!mods->plan_rows) return true;
    std::vector<NetModPlanRow> got(kMaxPlanRows);
    int n = mods->plan_rows(got.data(), int(got.size()));
    for (int i = 0; i < n && i < int(kMaxPlanRows); ++i) {
      ModPlanWire r;
      r.id = field(got[size_t(i)].id);
      r.version = field(got[size_t(i)].version);
      if (!valid_package_token(r.id, kMaxPackageId) || !valid_package_token(r.version, kMaxPackageVersion)) continue;
      r.name = field(got[size_t(i)].name);
      if (!valid_mod_text(r.name, kMaxPackageName) || r.name.find('\n') != std::string::npos) r.name.clear();
      r.features = cut_list(field(got[size_t(i)].features), ',', kMaxPlanFeatures);
      if (!valid_mod_text(r.features, kMaxPlanFeatures) || r.features.find('\n') != std::string::npos)
        r.features.clear();
      // One line per feature the host runs: the feature and its options.
      std::string runs, prefix = r.id + "@" + r.version + "/";
      size_t at = 0;
      while (at < text->size()) {
        size_t nl = text->find('\n', at);
        std::string line = text->substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text->size() : nl + 1;
        if (line.compare(0, prefix.size(), prefix) == 0) runs += (runs.empty() ? "" : "\n") + line.substr(prefix.size());
      }
      r.host_runs = cut_list(runs, '\n', kMaxHostRuns);
      char digest[kDigestHex + 1] = "";
      if (mods->package_digest && mods->package_digest(r.id.c_str(), r.version.c_str(), digest, sizeof digest) == 1 &&
          valid_digest(digest))
        r.digest = lower(digest);
      if (!r.digest.empty() && mods->package_root) {
        std::string key = r.id + "@" + r.version + "#" + r.digest;
        auto memo = size_memo.find(key);
        if (memo == size_memo.end()) {
          char root[4096] = "";
          uint64_t size = mods->package_root(r.id.c_str(), r.version.c_str(), root, sizeof root) == 1
                              ? archive_size(root)
                              : 0;
          memo = size_memo.emplace(key, size).first;
        }
        r.size = uint32_t(std::min<uint64_t>(memo->second, 0xffffffffu));
        r.offered = memo->second > 0 && memo->second <= kMaxModPackage;
      }
      rows->push_back(std::move(r));
    }
    return true;
  }

  void announce(bool force) {
    std::string text;
    std::vector<ModPlanWire> rows;
    if (!build_plan(&text, &rows)) return;
    Writer w(kCModsPlan);
    write_plan(w, text, rows);
    std::string bytes(w.b.begin(), w.b.end());
    if (!force && bytes == announced) return;
    announced = bytes;
    announced_text = text;
    announced_rows = rows;
    // The host's own view of its plan: every entry is here (the lobby asks
    // it for the files the plan needs from this machine).
    entries.clear();
    usable.clear();
    for (const ModPlanWire& row : rows) {
      NetplayLobbyModEntry e{};
      copy_text(e.package_id, sizeof e.package_id, row.id);
      copy_text(e.version, sizeof e.version, row.version);
      copy_text(e.name, sizeof e.name, row.name.empty() ? row.id : row.name);
      copy_text(e.host_runs, sizeof e.host_runs, row.host_runs);
      copy_text(e.feature_ids, sizeof e.feature_ids, row.features);
      e.installed = 1;
      entries.push_back(e);
      usable.push_back(true);
    }
    missing = 0;
    send(w);
  }

  // The host's plan against this machine: each entry checked on its own
  // lines of the host's set, then what is missing told to the room.
  void check_plan(bool fresh) {
    entries.clear();
    usable.clear();
    missing = 0;
    std::string files;
    int file_count = 0;
    bool compared = mods && mods->check_set;
    for (const ModPlanWire& row : plan_rows) {
      NetplayLobbyModEntry e{};
      copy_text(e.package_id, sizeof e.package_id, row.id);
      copy_text(e.version, sizeof e.version, row.version);
      copy_text(e.name, sizeof e.name, row.name.empty() ? row.id : row.name);
      copy_text(e.host_runs, sizeof e.host_runs, row.host_runs);
      copy_text(e.feature_ids, sizeof e.feature_ids, row.features);
      bool ok = false;
      std::string reason;
      if (compared) {
        std::string lines, prefix = row.id + "@";
        size_t at = 0;
        while (at < plan_text.size()) {
          size_t nl = plan_text.find('\n', at);
          std::string line = plan_text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
          at = nl == std::string::npos ? plan_text.size() : nl + 1;
          if (line.compare(0, prefix.size(), prefix) == 0) lines += line + "\n";
        }
        char why[256] = "";
        int code = mods->check_set(lines.c_str(), why, sizeof why);
        why[sizeof why - 1] = 0;
        if (code == 0 || (code == 3 && std::strcmp(why, kSelectionDiffers) == 0)) {
          ok = true;
        } else if (code == 1) {
          if (!row.offered) reason = kTooLarge;
        } else if (code == 4) {
          reason = "too many mods installed here to compare";
          if (too_large_serial != plan_serial || fresh) {
            too_large_serial = plan_serial;
            fail("mod_offer_too_large", why);
          }
        } else {
          reason = why;
        }
        // Installed here but made for another dump: a download would not help.
        if (code != 4 && mods->targets_image && mods->targets_image(row.id.c_str(), row.version.c_str()) == 0) {
          ok = false;
          reason = kOtherImage;
        }
      }
      e.installed = ok;
      copy_text(e.reason, sizeof e.reason, reason);
      if (ok && mods->missing_files) {
        char list[1024] = "";
        if (mods->missing_files(row.id.c_str(), list, sizeof list) > 0) {
          std::string all = list, wanted = "," + row.features + ",";
          size_t at = 0;
          while (at <= all.size()) {
            size_t comma = all.find(',', at);
            std::string f = all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            if (!f.empty() && wanted.find("," + f + ",") != std::string::npos) {
              ++file_count;
              std::string piece = row.id + "/" + f;
              if (files.size() + piece.size() + 1 <= kMaxFilesList) files += (files.empty() ? "" : ";") + piece;
            }
            if (comma == std::string::npos) break;
            at = comma + 1;
          }
        }
      }
      if (!ok) ++missing;
      entries.push_back(e);
      usable.push_back(ok);
    }
    Writer w(kCModsStatus);
    w.u32(plan_serial).u8(compared ? 1 : 0).u8(uint32_t(std::min(missing, 255))).u8(uint32_t(std::min(file_count, 255)));
    w.str(files);
    std::string bytes(w.b.begin(), w.b.end());
    if (bytes == status_sent && !fresh) return;
    status_sent = bytes;
    send(w);
  }

  void transfer_failed(const std::string& why) {
    if (dl) failed_key = dl->package + "@" + dl->version;
    dl.reset();
    dl_queue.clear();
    transfer_error = why;
    std::fprintf(stderr, "[netplay] mod transfer failed: %s\n", why.c_str());
  }

  void cancel_download_message() {
    if (!dl) return;
    Writer w(kCModCancel);
    w.u32(dl->id);
    send(w);
  }

  int start_download(int index) {
    if (dl) return -2;
    if (!in_room || is_host || !have_plan || index < 0 || size_t(index) >= plan_rows.size()) return -1;
    const ModPlanWire& row = plan_rows[size_t(index)];
    if (!row.offered) {
      failed_key = row.id + "@" + row.version;
      transfer_error = kTooLarge;
      return -1;
    }
    dl = std::make_unique<Download>();
    dl->id = next_transfer++;
    dl->index = index;
    dl->package = row.id;
    dl->version = row.version;
    dl->digest = row.digest;
    transfer_error.clear();
    failed_key.clear();
    Writer w(kCModGet);
    w.u32(dl->id).str(row.id).str(row.version);
    send(w);
    return 0;
  }

  void take_request(uint32_t from, uint32_t id, const std::string& pkg, const std::string& ver) {
    auto refuse = [&](const char* why) {
      Writer w(kCModRefuse);
      w.u32(from).u32(id).str(why);
      send(w);
    };
    const ModPlanWire* row = nullptr;
    for (auto& r : announced_rows)
      if (r.id == pkg && r.version == ver) row = &r;
    if (!row || !mods || !mods->export_package) return refuse(kNotInPlan);
    if (!row->offered) return refuse(kTooLarge);
    if (jobs.size() >= kMaxHostJobs) return refuse("the host is sending too many packages; try again in a minute");
    for (auto& e : exports)
      if (e->package == pkg && e->version == ver) e->asked_at = clock_ms();
    Job j;
    j.to = from;
    j.id = id;
    j.package = pkg;
    j.version = ver;
    jobs.push_back(j);
  }

  int64_t clock_ms() const { return cfg.clock ? cfg.clock() : now_ms(); }

  // The export of a package version for a request: the one kept when the
  // plan still announces its digest, else a new one. Null with the reason.
  std::shared_ptr<const Export> export_of(const std::string& pkg, const std::string& ver, std::string* why) {
    const int64_t t = clock_ms();
    std::string digest;
    for (auto& r : announced_rows)
      if (r.id == pkg && r.version == ver) digest = r.digest;
    for (auto& e : exports)
      if (e->package == pkg && e->version == ver && !digest.empty() && e->digest == digest) {
        e->asked_at = t;
        return e;
      }
    auto e = std::make_shared<Export>();
    e->mods = mods;
    char hex[kDigestHex + 1] = "", err[512] = "";
    int ok = mods->export_package(pkg.c_str(), ver.c_str(), &e->blob, &e->length, hex, sizeof hex, err, sizeof err);
    *why = !ok ? (err[0] ? err : "the host could not pack the package") : e->length > kMaxModPackage ? kTooLarge : "";
    if (!why->empty()) return nullptr;
    e->package = pkg;
    e->version = ver;
    e->digest = lower(hex);
    e->asked_at = t;
    exports.push_back(e);
    return e;
  }

  // Exports no job sends go once nobody asked for them for a while; the
  // newest few stay for a guest that asks again.
  void prune_exports() {
    const int64_t t = clock_ms();
    size_t idle = 0;
    for (size_t i = exports.size(); i-- > 0;) {
      Export& e = *exports[i];
      if (exports[i].use_count() > 1) continue;
      if (t - e.asked_at > kExportKeepMs || ++idle > kMaxIdleExports)
        exports.erase(exports.begin() + std::ptrdiff_t(i));
    }
  }

  // A package that stops arriving ends here too: a server (or a host behind
  // it) that never says so does not leave the download open for good. Until
  // the host starts sending, the request may wait behind another guest's
  // package, which only the server sees.
  void check_download_stall() {
    if (!dl || dl->state != Download::kReceiving || clock_ms() - dl->moved_at < cfg.mod_stall_ms) return;
    cancel_download_message();
    transfer_failed("the package stopped arriving (nothing came from the host for too long); try the download again");
  }

  // One step of the mod work a frame: an export, a few chunks, an install,
  // or a look at what changed; mod-runtime calls never overlap.
  void mods_step() {
    if (!mods || !in_room) return;
    if (dl && dl->state == Download::kInstalling) {
      std::unique_ptr<Download> done = std::move(dl);
      char err[512] = "";
      // Only the row's own id and version: the archive's manifest does not
      // get to choose which package it replaces.
      int ok = mods->install_blob(done->data.data(), uint32_t(done->data.size()), done->digest.c_str(),
                                  done->package.c_str(), done->version.c_str(), err, sizeof err);
      if (!ok) {
        dl = std::move(done);
        transfer_failed(err[0] ? err : "the package could not be installed");
        return;
      }
      std::fprintf(stderr, "[netplay] installed %s %s from the host\n", done->package.c_str(), done->version.c_str());
      if (have_plan) check_plan(false);
      while (!dl_queue.empty() && !dl) {
        int next = dl_queue.front();
        dl_queue.pop_front();
        if (size_t(next) < usable.size() && !usable[size_t(next)]) start_download(next);
      }
      return;
    }
    if (!jobs.empty()) {
      // The room's guests are served side by side, each as far as the relay
      // lets it: one that takes its package slowly holds no other. A job
      // starts with its export (one a frame); at most kMaxExportsSent
      // package versions are sent at once, so memory stays bounded.
      std::vector<const Export*> sent_now;
      for (const Job& j : jobs)
        if (j.pack && std::find(sent_now.begin(), sent_now.end(), j.pack.get()) == sent_now.end())
          sent_now.push_back(j.pack.get());
      for (auto it = jobs.begin(); it != jobs.end(); ++it) {
        Job& j = *it;
        if (j.exported) continue;
        const bool shared = std::any_of(sent_now.begin(), sent_now.end(), [&](const Export* e) {
          return e->package == j.package && e->version == j.version;
        });
        if (!shared && sent_now.size() >= kMaxExportsSent) continue;
        std::string why;
        j.pack = export_of(j.package, j.version, &why);
        j.exported = true;
        if (!j.pack) {
          Writer w(kCModRefuse);
          w.u32(j.to).u32(j.id).str(cut_list(why, ' ', kMaxSentence));
          send(w);
          jobs.erase(it);
          return;
        }
        j.length = j.pack->length;
        Writer w(kCModSend);
        w.u32(j.to).u32(j.id).str(j.package).str(j.version).u32(j.length).str(j.pack->digest);
        send_mods(w);
        return;
      }
      // Chunks while the link's queue is short, so a large package never
      // piles up in memory twice, and only as far as the relay lets us: it
      // holds back what a slow guest has not taken yet. A chunk a job in
      // turn, the first job another each frame.
      auto room = [&] {
        std::lock_guard<std::mutex> lock(link_lock);
        return enet_list_size(&peer->outgoingCommands) < kMaxQueuedFragments;
      };
      const auto until = std::chrono::steady_clock::now() + kChunkBudget;
      int chunks = 0;
      for (bool more = true; more;) {
        more = false;
        for (Job& j : jobs) {
          const uint32_t upto = j.pack ? std::min(j.granted, j.length) : 0;
          if (j.sent >= upto) continue;
          if (chunks >= kMaxChunksPerStep || !peer || !room() ||
              (chunks > 0 && std::chrono::steady_clock::now() >= until))
            break;
          uint32_t size = std::min<uint32_t>(uint32_t(kMaxModChunk), upto - j.sent);
          Writer w(kCModChunk);
          w.u32(j.to).u32(j.id).u32(j.sent).bytes(static_cast<const uint8_t*>(j.pack->blob) + j.sent, size);
          send_mods(w);
          j.sent += size;
          ++chunks;
          more = true;
        }
      }
      jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [](const Job& j) { return j.pack && j.sent >= j.length; }),
                 jobs.end());
      if (jobs.size() > 1) std::rotate(jobs.begin(), jobs.begin() + 1, jobs.end());
      if (chunks > 0) return;
    }
    int64_t t = now_ms();
    if (!announce_due && t - mods_polled < kModPollMs) return;
    mods_polled = t;
    send_offer();
    if (is_host) {
      announce(announce_due);
      announce_due = false;
    } else if (have_plan) {
      check_plan(false);
    }
  }

  // ---- LAN ----
  void stop_lan_hub() {
    if (lan_thread.joinable()) {
      lan_stop = true;
      lan_thread.join();
    }
    lan_hub.reset();
    lan_stop = false;
    lan_endpoint.clear();
  }

  int start_lan_hub(const std::string& endpoint) {
    stop_lan_hub();
    HubOptions opt;
    opt.lan = true;
    opt.lan_game_id = cfg.game_id;
    opt.max_peers = 32;
    auto hub = std::make_unique<Hub>(opt);
    std::string err;
    if (!hub->listen(endpoint, &err)) return -4;
    lan_hub = std::move(hub);
    lan_endpoint = endpoint;
    Hub* h = lan_hub.get();
    lan_thread = std::thread([this, h] {
      while (!lan_stop.load()) h->service(5);
    });
    return 0;
  }

  void probe_lan() {
    if (!ensure_client()) return;
    lan_rows.clear();
    std::vector<std::string> targets = cfg.probe_targets;
    if (targets.empty()) {
      const char* env = std::getenv("VANTRA_NET_PROBE_TARGETS");
      if (env && *env) {
        std::string all = env;
        size_t at = 0;
        while (at <= all.size()) {
          size_t comma = all.find(',', at);
          std::string t = all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
          if (!t.empty()) targets.push_back(t);
          if (comma == std::string::npos) break;
          at = comma + 1;
        }
      } else {
        targets = net_default_probe_targets();
      }
    }
    std::string probe = std::string(kProbeMagic) + cfg.game_id;
    int on = 1;
    std::lock_guard<std::mutex> lock(link_lock);
    enet_socket_set_option(client->socket, ENET_SOCKOPT_BROADCAST, on);
    for (const std::string& t : targets) {
      ENetAddress addr{};
      if (enet_address_set_host_ip(&addr, t.c_str()) != 0) continue;
      for (int port = kDiscoveryFirstPort; port <= kDiscoveryLastPort; ++port) {
        addr.port = uint16_t(port);
        ENetBuffer buf{probe.data(), probe.size()};
        enet_socket_send(client->socket, &addr, &buf, 1);
        probes_sent.push_back(t + ":" + std::to_string(port));
      }
    }
  }

  // On the service thread, inside ENet's receive (link_lock held): the
  // server's cookie for the connect under way is kept for the UI thread.
  int hear_cookie() {
    uint32_t value = 0;
    ENetPeer* p = wire::cookie_answer_for(client, &value);
    if (!p) return 0;
    cookie_heard = true;
    cookie_for = p->connectID;
    cookie = value;
    return 1;
  }

  // On the service thread, inside ENet's receive (link_lock held): a LAN
  // answer is kept for the UI thread and goes no further into ENet.
  int hear_probe_answer() {
    size_t n = client->receivedDataLength;
    const char* d = reinterpret_cast<const char*>(client->receivedData);
    size_t m = sizeof kProbeAnswerMagic - 1;
    if (n < m || std::memcmp(d, kProbeAnswerMagic, m) != 0) return 0;
    char ip[64] = "";
    if (answers.size() >= 256 || enet_address_get_host_ip(&client->receivedAddress, ip, sizeof ip) != 0) return 1;
    answers.push_back({ip, std::string(d + m, n - m)});
    return 1;
  }

  void take_probe_answer(const std::string& ip, const std::string& body) {
    std::vector<std::string> f;
    size_t at = 0;
    while (f.size() < 5) {
      size_t nl = body.find('\n', at);
      f.push_back(body.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    uint64_t players = 0, maxp = 0, port = 0;
    if (f.size() != 5 || !parse_uint(f[1], 8, &players) || !parse_uint(f[2], 8, &maxp) ||
        !parse_uint(f[4], 65535, &port) || !valid_display_text(f[0], kMaxRoomName))
      return;
    NetplayLobbyRow row{};
    std::snprintf(row.id, sizeof row.id, "lan:%s:%u", ip.c_str(), unsigned(port));
    for (auto& r : lan_rows)
      if (std::strcmp(r.id, row.id) == 0) return;
    copy_text(row.name, sizeof row.name, f[0]);
    row.players = int32_t(players);
    row.max_players = int32_t(maxp);
    row.password = f[3] == "1";
    row.latency_ms = -1;
    if (lan_rows.size() < 64) lan_rows.push_back(row);
  }

  const std::vector<NetplayLobbyRow>& shown_rows() const { return browse_mode == 1 ? lan_rows : rows; }

  void send_settings() {
    if (!in_room || !is_host) return;
    Writer w(kCSettings);
    w.u8(uint32_t(room_size_wanted)).u8(uint32_t(rollback)).u8(uint32_t(delay)).u8(uint32_t(prediction));
    send(w);
  }
};

int ENET_CALLBACK client_intercept(ENetHost* host, ENetEvent*) {
  Backend* b = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_clients_lock);
    auto it = g_clients.find(host);
    if (it != g_clients.end()) b = it->second;
  }
  return b ? b->hear_probe_answer() || b->hear_cookie() : 0;
}

Backend* B(void* user) { return static_cast<Backend*>(user); }

// ---- the slots ----
const char* s_lobby_server_url(void* u) { return B(u)->url.c_str(); }
void s_set_lobby_server_url(void* u, const char* url) {
  if (!url) return;
  std::string h;
  uint16_t p = 0;
  std::string v = url;
  if (v.size() > 255) return;
  if (!split_endpoint(v, &h, &p)) v += ":" + std::to_string(wire::kDefaultServerPort);
  B(u)->url = v;
}
void s_connect(void* u) {
  Backend* b = B(u);
  if (b->link_connecting || (b->welcomed && !b->link_lan)) return;
  if (!b->open_link(b->url, false)) b->fail("server_unreachable", "The lobby server address " + b->url + " is not usable.");
}
int s_is_connected(void* u) { return B(u)->welcomed && !B(u)->link_lan; }
void s_pump(void* u) { B(u)->pump(); }
void s_set_player_name(void* u, const char* name) {
  Backend* b = B(u);
  if (!name || !valid_display_text(name, kMaxName)) return;
  b->player_name = name;
  b->send_name_if_changed();
}
const char* s_suggested_player_name(void* u) { return B(u)->suggested.c_str(); }
void s_request_lobby_list(void* u) {
  Backend* b = B(u);
  if (b->browse_mode == 1) {
    b->probe_lan();
    return;
  }
  Writer w(kCList);
  b->send(w);
}
int s_lobby_count(void* u) { return int(B(u)->shown_rows().size()); }
int s_lobby_get(void* u, int i, NetplayLobbyRow* out) {
  const auto& r = B(u)->shown_rows();
  if (!out || i < 0 || size_t(i) >= r.size()) return 0;
  *out = r[size_t(i)];
  return 1;
}

std::vector<std::pair<std::string, std::string>> local_addresses() {
  std::vector<std::pair<std::string, std::string>> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
      if (a->ifa_flags & IFF_LOOPBACK) continue;
      char ip[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, ip, sizeof ip);
      out.push_back({ip, std::string("Local network (") + a->ifa_name + ")"});
    }
    freeifaddrs(list);
  }
  out.push_back({"127.0.0.1", "This machine only"});
  return out;
}

int s_local_address(void*, char* buf, int cap) {
  auto list = local_addresses();
  if (!buf || cap <= 0 || list.empty()) return 0;
  copy_text(buf, size_t(cap), list.front().first);
  return 1;
}
int s_public_address(void*, char*, int) { return 0; }
int s_create_lobby(void* u, const char* name, const char* endpoint, const char* password,
                   const VantraLauncherCSettings*, int lan, int max_players) {
  Backend* b = B(u);
  std::string nm = name ? name : "", pw = password ? password : "";
  if (!valid_display_text(nm, kMaxRoomName)) {
    b->fail("lobby_name_rejected");
    return -1;
  }
  if (!valid_password(pw)) {
    b->fail("password_invalid");
    return -1;
  }
  int maxp = max_players >= 2 && max_players <= kMaxRoomPlayers ? max_players : b->room_size_wanted;
  b->room_size_wanted = maxp;
  Writer w(kCCreate);
  w.str(nm).str(pw).u8(uint32_t(maxp)).u8(uint32_t(b->rollback)).u8(uint32_t(b->delay)).u8(uint32_t(b->prediction));
  if (lan) {
    std::string ep = endpoint ? endpoint : "", host;
    uint16_t port = 0;
    if (!split_endpoint(ep, &host, &port)) return -1;
    int rc = b->start_lan_hub(ep);
    if (rc != 0) return rc;
    std::string local = (host == "0.0.0.0" ? std::string("127.0.0.1") : host) + ":" + std::to_string(port);
    if (!b->open_link(local, true)) return -1;
    b->after_welcome.push_back(w);
    return 0;
  }
  if (!b->welcomed || b->link_lan) {
    b->fail("not_connected", "Not connected to the lobby server.");
    return -1;
  }
  b->send(w);
  return 0;
}
int s_join_lobby(void* u, const char* id, const char* password, const char*) {
  Backend* b = B(u);
  std::string lid = id ? id : "", pw = password ? password : "";
  if (lid.rfind("lan:", 0) == 0) {
    std::string ep = lid.substr(4), host;
    uint16_t port = 0;
    if (!split_endpoint(ep, &host, &port)) return -3;
    if (!b->open_link(ep, true)) return -3;
    Writer w(kCJoin);
    w.str("").str(pw);
    b->after_welcome.push_back(w);
    return 0;
  }
  if (!b->welcomed || b->link_lan || lid.empty() || lid.size() > kMaxRoomId || pw.size() > kMaxPassword) return -1;
  Writer w(kCJoin);
  w.str(lid).str(pw);
  b->send(w);
  return 0;
}
void s_leave_lobby(void* u) {
  Backend* b = B(u);
  if (b->link_lan) {
    b->drop_link();
    if (!b->launch_pending) b->stop_lan_hub();
    return;
  }
  Writer w(kCLeave);
  b->send(w);
  b->reset_room();
}
int s_in_room(void* u) { return B(u)->in_room; }
int s_is_host(void* u) { return B(u)->is_host; }
int s_seat_count(void* u) { return B(u)->in_room ? B(u)->room_max : 0; }
int s_seat_get(void* u, int i, NetplayLobbyMember* out) {
  Backend* b = B(u);
  if (!out || !b->in_room || i < 0 || i >= b->room_max) return 0;
  *out = b->seats[i];
  return 1;
}
int s_move_player(void* u, int from, int to) {
  Backend* b = B(u);
  if (!b->in_room || !b->is_host || from < 0 || to < 0 || from >= kMaxRoomPlayers || to >= kMaxRoomPlayers) return 1;
  Writer w(kCMove);
  w.u8(uint32_t(from)).u8(uint32_t(to));
  b->send(w);
  return 0;
}
void s_set_lobby_mods_ready(void* u, int ready) { B(u)->mods_ready = ready != 0; }
void s_cancel_mod_download(void* u) {
  Backend* b = B(u);
  if (!b->dl) return;
  b->cancel_download_message();
  b->dl.reset();
  b->dl_queue.clear();
}
int s_mod_download_progress(void* u) {
  Backend* b = B(u);
  if (!b->dl) return -1;
  if (b->dl->total == 0) return 0;
  return int(std::min<uint64_t>(99, uint64_t(b->dl->data.size()) * 100 / b->dl->total));
}
int s_mod_transfer_error(void* u, char* buf, int cap) {
  Backend* b = B(u);
  if (b->transfer_error.empty() || !buf || cap <= 0) return 0;
  copy_text(buf, size_t(cap), b->transfer_error);
  return 1;
}
void s_lobby_mod_plan_edited(void* u) {
  Backend* b = B(u);
  if (!b->in_room || !b->is_host) return;
  b->announce(true);
  b->announce_due = false;
}
int s_lobby_mod_plan_count(void* u) {
  Backend* b = B(u);
  return b->in_room ? int(b->entries.size()) : 0;
}
int s_lobby_mod_plan_get(void* u, int i, NetplayLobbyModEntry* out) {
  Backend* b = B(u);
  if (!out || !b->in_room || i < 0 || size_t(i) >= b->entries.size()) return 0;
  *out = b->entries[size_t(i)];
  return 1;
}
int s_missing_mod_count(void* u, int) {
  Backend* b = B(u);
  return b->in_room && !b->is_host ? b->missing : 0;
}
int s_download_missing_mods(void* u) {
  Backend* b = B(u);
  if (b->dl) return -2;
  b->dl_queue.clear();
  bool any = false;
  for (size_t i = 0; i < b->usable.size() && i < b->plan_rows.size(); ++i) {
    if (b->usable[i]) continue;
    any = true;
    if (b->plan_rows[i].offered) b->dl_queue.push_back(int(i));
  }
  if (b->dl_queue.empty()) {
    if (any) b->transfer_error = kTooLarge;
    return 1;
  }
  int first = b->dl_queue.front();
  b->dl_queue.pop_front();
  int rc = b->start_download(first);
  if (rc != 0) b->dl_queue.clear();
  return rc;
}
int s_mod_downloads_supported(void* u) { return B(u)->mods && B(u)->mods->install_blob ? 1 : 0; }
int s_download_mod(void* u, int i) { return B(u)->start_download(i); }
int s_mod_entry_state(void* u, int i) {
  Backend* b = B(u);
  if (b->dl && b->dl->index == i) return s_mod_download_progress(u);
  if (i >= 0 && size_t(i) < b->plan_rows.size() && !b->transfer_error.empty() &&
      b->failed_key == b->plan_rows[size_t(i)].id + "@" + b->plan_rows[size_t(i)].version)
    return -2;
  return -1;
}
int s_start_match(void* u) {
  Backend* b = B(u);
  if (!b->in_room) return 1;
  if (!b->is_host) {
    b->fail("not_host");
    return 1;
  }
  Writer w(kCStart);
  b->send(w);
  return 0;
}
int s_launch_pending(void* u) { return B(u)->launch_pending; }
void s_ack_launch(void* u) { B(u)->launch_pending = false; }
int s_launch_session(void* u, VantraLauncherCNetplaySession* out) {
  Backend* b = B(u);
  if (!out || !b->have_session) return 0;
  static_assert(sizeof(*out) == sizeof(b->session));
  std::memcpy(out, &b->session, sizeof b->session);
  return 1;
}
int s_host_address(void*, int index, char* buf128) {
  auto list = local_addresses();
  if (!buf128 || index < 0 || size_t(index) >= list.size()) return 0;
  copy_text(buf128, 64, list[size_t(index)].first);
  copy_text(buf128 + 64, 64, list[size_t(index)].second);
  return 1;
}
void s_kick_player(void* u, int slot) {
  Backend* b = B(u);
  if (!b->in_room || !b->is_host || slot < 0 || slot >= kMaxRoomPlayers) return;
  Writer w(kCKick);
  w.u8(uint32_t(slot));
  b->send(w);
}
const char* s_last_error_code(void* u) { return B(u)->error_code.empty() ? nullptr : B(u)->error_code.c_str(); }
// The failure in the words its sender gave, when they are fit to show.
const char* s_last_error_sentence(void* u) {
  const Backend* b = B(u);
  return !b->error_code.empty() && valid_display_text(b->error_sentence, kMaxSentence) ? b->error_sentence.c_str()
                                                                                      : nullptr;
}
void s_clear_last_error(void* u) {
  B(u)->error_code.clear();
  B(u)->error_sentence.clear();
}
int s_input_delay(void* u) { return B(u)->delay; }
void s_set_input_delay(void* u, int f) {
  if (f < 1 || f > kMaxInputDelay) return;
  B(u)->delay = f;
  B(u)->send_settings();
}
int s_room_flag(void*) { return 0; }
int s_room_max_players(void* u) { return B(u)->in_room ? B(u)->room_max : B(u)->room_size_wanted; }
int s_rollback_enabled(void* u) { return B(u)->rollback; }
void s_set_rollback_enabled(void* u, int on) {
  B(u)->rollback = on != 0;
  B(u)->send_settings();
}
int s_input_prediction(void* u) { return B(u)->prediction; }
void s_set_input_prediction(void* u, int f) {
  if (f < 0 || f > kMaxInputPrediction) return;
  B(u)->prediction = f;
  B(u)->send_settings();
}
int s_connecting(void* u) { return B(u)->link_connecting && !B(u)->link_lan; }
int s_request_seat(void* u, int to) {
  Backend* b = B(u);
  if (!b->in_room || to < 0 || to >= b->room_max || b->seats[to].name[0]) return 1;
  Writer w(kCRequestSeat);
  w.u8(uint32_t(to));
  b->send(w);
  return 0;
}
int s_request_seat_swap(void* u, int to) {
  Backend* b = B(u);
  if (!b->in_room || to < 0 || to >= b->room_max || !b->seats[to].name[0]) return 1;
  Writer w(kCSwapAsk);
  w.u8(uint32_t(to));
  b->send(w);
  b->swap_state = 1;
  return 0;
}
int s_incoming_swap_request(void* u, char* name, int cap, int* slot) {
  Backend* b = B(u);
  if (b->swap_from_slot < 0) return 0;
  if (name && cap > 0) copy_text(name, size_t(cap), b->swap_from_name);
  if (slot) *slot = b->swap_from_slot;
  return 1;
}
void s_answer_swap_request(void* u, int accept) {
  Backend* b = B(u);
  if (b->swap_from_slot < 0) return;
  b->swap_from_slot = -1;
  Writer w(kCSwapAnswer);
  w.u8(accept != 0);
  b->send(w);
}
int s_swap_request_state(void* u) { return B(u)->swap_state; }
void s_clear_swap_request_state(void* u) { B(u)->swap_state = 0; }
int s_chat_send(Backend* b, const char* text, uint8_t type) {
  std::string t = text ? text : "";
  if (!valid_chat_text(t) || !b->welcomed || (type == kCRoomChat && !b->in_room)) return 1;
  Writer w(type);
  w.str(t);
  b->send(w);
  return 0;
}
int s_lobby_chat_send(void* u, const char* text) { return s_chat_send(B(u), text, kCRoomChat); }
int s_lobby_chat_count(void* u) { return int(B(u)->room_chat.size()); }
int s_lobby_chat_get(void* u, int i, NetplayChatLine* out) {
  auto& log = B(u)->room_chat;
  if (!out || i < 0 || size_t(i) >= log.size()) return 0;
  *out = log[size_t(i)];
  return 1;
}
int s_online_player_count(void* u) { return int(B(u)->players_online); }
int s_online_player_get(void* u, int i, NetplayOnlinePlayer* out) {
  auto& list = B(u)->players;
  if (!out || i < 0 || size_t(i) >= list.size()) return 0;
  *out = list[size_t(i)];
  return 1;
}
int s_server_chat_send(void* u, const char* text) { return s_chat_send(B(u), text, kCServerChat); }
int s_server_chat_count(void* u) { return int(B(u)->server_chat.size()); }
int s_server_chat_get(void* u, int i, NetplayChatLine* out) {
  auto& log = B(u)->server_chat;
  if (!out || i < 0 || size_t(i) >= log.size()) return 0;
  *out = log[size_t(i)];
  return 1;
}
int s_name_rejected(void*, const char* name) { return !name || !valid_display_text(name, kMaxName); }
int s_signin_available(void*) { return 1; }
int s_start_signin(void* u) {
  Backend* b = B(u);
  if (b->signin == 2 || b->signin == 1) return 0;
  b->signin_error.clear();
  if (b->welcomed && !b->link_lan) {
    b->sign_in_now();
    return 0;
  }
  // The link first: opening one drops the old, and a sign-in with it.
  if (!b->link_connecting && !b->open_link(b->url, false)) {
    const std::string why = "The lobby server address " + b->url + " is not usable.";
    b->fail("server_unreachable", why);
    b->signin_failed(why);
    return 1;
  }
  b->signin_wanted = true;
  b->signin = 1;
  return 0;
}
int s_signin_state(void* u) { return B(u)->signin; }
const char* s_account_name(void* u) { return B(u)->signin == 2 ? B(u)->account_name.c_str() : ""; }
const char* s_account_handle(void* u) { return B(u)->signin == 2 ? B(u)->account_handle.c_str() : ""; }
const char* s_signin_error(void* u) { return B(u)->signin_error.c_str(); }
void s_sign_out(void* u) {
  Backend* b = B(u);
  if (b->signin == 2) {
    Writer w(kCSignOut);
    b->send(w);
  }
  b->signin = 0;
  b->account_name.clear();
}
int s_set_account_name(void* u, const char* name) {
  Backend* b = B(u);
  if (!name || !valid_display_text(name, kMaxName) || !b->welcomed) return 1;
  Writer w(kCSetName);
  w.str(name);
  b->send(w);
  b->account_name = name;
  return 0;
}
int s_report_player(void* u, const char* const* ids, int count, int reason, const char* note) {
  Backend* b = B(u);
  if (!b->welcomed || !ids || count < 1 || count > 16) return 1;
  std::string target;
  for (auto* log : {&b->room_chat, &b->server_chat})
    for (auto& line : *log)
      if (ids[0] && std::strcmp(line.message_id, ids[0]) == 0) target = line.account_id;
  std::string nt = note ? note : "";
  if (nt.size() > kMaxNote) nt.resize(kMaxNote);
  Writer w(kCReport);
  w.str(target).u8(uint32_t(reason & 0xff)).str(nt).u8(uint32_t(count));
  for (int i = 0; i < count; ++i) {
    std::string id = ids[i] ? ids[i] : "";
    if (id.size() > 39) id.resize(39);
    w.str(id);
  }
  b->send(w);
  return 0;
}
void s_set_blocked_accounts(void* u, const char* list) { B(u)->blocked = list ? list : ""; }
void s_set_browse_mode(void* u, int mode) {
  if (mode == 1 || mode == 2) B(u)->browse_mode = mode;
}
int s_max_players_limit(void* u, int) { return B(u)->cfg.max_players; }
int s_set_max_players(void* u, int players) {
  Backend* b = B(u);
  if (players < 2 || players > kMaxRoomPlayers) return -1;
  b->room_size_wanted = players;
  b->send_settings();
  return b->rollback;
}
int s_accept_launch_record(void* u, const char* text, char* reason, int cap) {
  Backend* b = B(u);
  wire::SessionRecord rec{};
  std::string why;
  if (!text || !net_launch_record_parse(text, &rec, &why)) {
    if (reason && cap > 0) copy_text(reason, size_t(cap), why.empty() ? "no launch record" : why);
    return 1;
  }
  b->session = rec;
  b->have_session = true;
  b->launch_pending = true;
  return 0;
}
int s_match_relay_text(void* u, char* buf, int cap) {
  Backend* b = B(u);
  if (!buf || cap <= 0 || b->link_endpoint.empty()) return 0;
  std::string t = (b->link_lan ? "Matches are relayed by the LAN host at " : "Matches are relayed by the lobby server at ") +
                  b->link_endpoint;
  copy_text(buf, size_t(cap), t);
  return 1;
}
// Told every frame by the lobby page: the seat's ready mark follows it,
// asked again at most twice a second until the room shows it.
void s_set_can_launch(void* u, int can) {
  Backend* b = B(u);
  b->can_launch = can != 0;
  if (!b->in_room || !b->welcomed || b->my_seat < 0 || b->my_seat >= kMaxRoomPlayers) return;
  if ((b->seats[b->my_seat].ready != 0) == b->can_launch) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  if (now - b->ready_asked_ms < 500) return;
  b->ready_asked_ms = now;
  Writer w(kCReady);
  w.u8(b->can_launch ? 1 : 0);
  b->send(w);
}
int s_guests_connecting(void*, int) { return 0; }
void s_hook(void*, int) {}

}  // namespace

std::vector<std::string> net_default_probe_targets() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_BROADCAST) ||
          !a->ifa_broadaddr)
        continue;
      char ip[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_broadaddr)->sin_addr, ip, sizeof ip);
      if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
    freeifaddrs(list);
  }
  out.push_back("127.0.0.1");
  return out;
}

VantraLauncherCNetplayCallbacks* net_backend_create(const BackendConfig& config) {
  Backend* b = new Backend(config);
  VantraLauncherCNetplayCallbacks& t = b->table;
  t.user_data = b;
  t.lobby_server_url = s_lobby_server_url;
  t.set_lobby_server_url = s_set_lobby_server_url;
  t.connect = s_connect;
  t.is_connected = s_is_connected;
  t.pump = s_pump;
  t.set_player_name = s_set_player_name;
  t.suggested_player_name = s_suggested_player_name;
  t.request_lobby_list = s_request_lobby_list;
  t.lobby_count = s_lobby_count;
  t.lobby_get = s_lobby_get;
  t.local_address = s_local_address;
  t.public_address = s_public_address;
  t.create_lobby = s_create_lobby;
  t.join_lobby = s_join_lobby;
  t.leave_lobby = s_leave_lobby;
  t.in_room = s_in_room;
  t.is_host = s_is_host;
  t.seat_count = s_seat_count;
  t.seat_get = s_seat_get;
  t.move_player = s_move_player;
  t.set_lobby_mods_ready = s_set_lobby_mods_ready;
  t.cancel_mod_download = s_cancel_mod_download;
  t.mod_download_progress = s_mod_download_progress;
  t.mod_transfer_error = s_mod_transfer_error;
  t.lobby_mod_plan_edited = s_lobby_mod_plan_edited;
  t.lobby_mod_plan_count = s_lobby_mod_plan_count;
  t.lobby_mod_plan_get = s_lobby_mod_plan_get;
  t.missing_mod_count = s_missing_mod_count;
  t.download_missing_mods = s_download_missing_mods;
  t.mod_downloads_supported = s_mod_downloads_supported;
  t.download_mod = s_download_mod;
  t.mod_entry_state = s_mod_entry_state;
  t.start_match = s_start_match;
  t.launch_pending = s_launch_pending;
  t.ack_launch = s_ack_launch;
  t.launch_session = s_launch_session;
  t.host_address = s_host_address;
  t.kick_player = s_kick_player;
  t.last_error_code = s_last_error_code;
  t.clear_last_error = s_clear_last_error;
  t.last_error_sentence = s_last_error_sentence;
  t.input_delay = s_input_delay;
  t.set_input_delay = s_set_input_delay;
  t.room_flag_1 = s_room_flag;
  t.room_max_players = s_room_max_players;
  t.room_flag_2 = s_room_flag;
  t.rollback_enabled = s_rollback_enabled;
  t.set_rollback_enabled = s_set_rollback_enabled;
  t.input_prediction = s_input_prediction;
  t.set_input_prediction = s_set_input_prediction;
  t.connecting = s_connecting;
  t.request_seat = s_request_seat;
  t.request_seat_swap = s_request_seat_swap;
  t.incoming_swap_request = s_incoming_swap_request;
  t.answer_swap_request = s_answer_swap_request;
  t.swap_request_state = s_swap_request_state;
  t.clear_swap_request_state = s_clear_swap_request_state;
  t.lobby_chat_send = s_lobby_chat_send;
  t.lobby_chat_count = s_lobby_chat_count;
  t.lobby_chat_get = s_lobby_chat_get;
  t.online_player_count = s_online_player_count;
  t.online_player_get = s_online_player_get;
  t.server_chat_send = s_server_chat_send;
  t.server_chat_count = s_server_chat_count;
  t.server_chat_get = s_server_chat_get;
  t.name_rejected = s_name_rejected;
  t.signin_available = s_signin_available;
  t.start_signin = s_start_signin;
  t.signin_state = s_signin_state;
  t.account_name = s_account_name;
  t.account_handle = s_account_handle;
  t.signin_error = s_signin_error;
  t.sign_out = s_sign_out;
  t.set_account_name = s_set_account_name;
  t.report_player = s_report_player;
  t.set_blocked_accounts = s_set_blocked_accounts;
  t.set_browse_mode = s_set_browse_mode;
  t.max_players_limit = s_max_players_limit;
  t.set_max_players = s_set_max_players;
  t.accept_launch_record = s_accept_launch_record;
  t.browser_start_hook_a = s_hook;
  t.match_relay_text = s_match_relay_text;
  t.set_can_launch = s_set_can_launch;
  t.guests_connecting = s_guests_connecting;
  t.browser_start_hook_b = s_hook;
  return &b->table;
}

void net_backend_destroy(VantraLauncherCNetplayCallbacks* table) {
  if (table) delete B(table->user_data);
}

std::vector<std::string> net_backend_probes_sent(const VantraLauncherCNetplayCallbacks* table) {
  return table ? B(table->user_data)->probes_sent : std::vector<std::string>{};
}

void net_backend_feed_for_test(VantraLauncherCNetplayCallbacks* table, const uint8_t* data, size_t n) {
  if (table && data) B(table->user_data)->handle(data, n);
}

void net_backend_feed_mods_for_test(VantraLauncherCNetplayCallbacks* table, const uint8_t* data, size_t n) {
  if (table && data) B(table->user_data)->handle_mods(data, n);
}

void net_backend_mods_step_for_test(VantraLauncherCNetplayCallbacks* table) {
  if (table) B(table->user_data)->mods_step();
}

int net_backend_request_mod_for_test(VantraLauncherCNetplayCallbacks* table, const char* package_id,
                                     const char* version) {
  if (!table || !package_id || !version) return -1;
  Backend* b = B(table->user_data);
  if (b->dl || !b->in_room) return -2;
  b->dl = std::make_unique<Backend::Download>();
  b->dl->id = b->next_transfer++;
  b->dl->package = package_id;
  b->dl->version = version;
  b->transfer_error.clear();
  Writer w(kCModGet);
  w.u32(b->dl->id).str(package_id).str(version);
  b->send(w);
  return 0;
}

bool net_lobby_mods_of(const VantraLauncherCNetplayCallbacks* table, std::string* allow, std::string* host_text) {
  if (!table) return false;
  const Backend* b = B(table->user_data);
  if (!b->in_room) return false;
  if (allow) *allow = b->mods_allow;
  if (b->is_host) {
    if (b->announced.empty()) return false;
    if (host_text) *host_text = b->announced_text;
    return true;
  }
  if (!b->have_plan) return false;
  if (host_text) *host_text = b->plan_text;
  return true;
}


std::string net_backend_last_sentence(const VantraLauncherCNetplayCallbacks* table) {
  return table ? B(table->user_data)->error_sentence : std::string();
}

std::string net_launch_record_text(const wire::SessionRecord& r) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "%s\nsession=%u\nslot=%d\nslots=%d\ntransport=%d\nhub=%.63s\nticket=%s\ndelay=%d\nrollback=%d\n"
                "prediction=%d\nexpires=%llu\n",
                kRecordMagic, unsigned(r.session_id), int(r.local_slot), int(r.slot_count), int(r.transport), r.hub,
                hex(r.ticket, sizeof r.ticket).c_str(), int(r.input_delay), int(r.rollback), int(r.prediction),
                static_cast<unsigned long long>(r.expires_unix));
  return buf;
}

bool net_launch_record_parse(const std::string& text, wire::SessionRecord* out, std::string* why) {
  auto refuse = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  if (text.empty()) return refuse("the launch record is empty");
  if (text.size() > 4096) return refuse("the launch record is too large");
  if (text.find('\0') != std::string::npos) return refuse("the launch record holds a NUL byte");
  wire::SessionRecord r{};
  std::map<std::string, std::string> kv;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      if (line != kRecordMagic) return refuse("the launch record is not a version 1 netplay launch record");
      first = false;
      continue;
    }
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return refuse("the launch record has a line without '='");
    std::string k = line.substr(0, eq);
    if (kv.count(k)) return refuse("the launch record names " + k.substr(0, 32) + " twice");
    kv[k] = line.substr(eq + 1);
  }
  static const char* const kKeys[] = {"session", "slot",  "slots",    "transport",  "hub",
                                      "ticket",  "delay", "rollback", "prediction", "expires"};
  for (const char* k : kKeys)
    if (!kv.count(k)) return refuse(std::string("the launch record lacks ") + k);
  if (kv.size() != std::size(kKeys)) return refuse("the launch record has a field this game does not know");
  uint64_t session = 0, slot = 0, slots = 0, transport = 0, delay = 0, rollback = 0, prediction = 0, expires = 0;
  if (!parse_uint(kv["session"], 0xffffffffu, &session) || session == 0) return refuse("bad session id");
  if (!parse_uint(kv["slots"], wire::kMaxSlots, &slots) || slots < 2) return refuse("bad slot count");
  if (!parse_uint(kv["slot"], slots - 1, &slot)) return refuse("bad slot");
  if (!parse_uint(kv["transport"], 2, &transport) || transport == 1) return refuse("bad transport");
  if (!parse_uint(kv["delay"], kMaxInputDelay, &delay) || delay < 1) return refuse("bad input delay");
  if (!parse_uint(kv["rollback"], 1, &rollback)) return refuse("bad rollback flag");
  if (!parse_uint(kv["prediction"], kMaxInputPrediction, &prediction)) return refuse("bad prediction");
  if (!parse_uint(kv["expires"], ~uint64_t(0) >> 1, &expires)) return refuse("bad expiry");
  if (!parse_hex(kv["ticket"], r.ticket, sizeof r.ticket)) return refuse("the ticket is not 32 hex digits");
  std::string hub = kv["hub"], host;
  uint16_t port = 0;
  if (hub.size() > 63 || !split_endpoint(hub, &host, &port)) return refuse("the hub is not address:port");
  if (uint64_t(std::time(nullptr)) > expires) return refuse("the match has expired");
  r.active = 1;
  r.session_id = uint32_t(session);
  r.local_slot = int32_t(slot);
  r.slot_count = int32_t(slots);
  r.transport = int32_t(transport);
  r.input_delay = int32_t(delay);
  r.rollback = int32_t(rollback);
  r.prediction = int32_t(prediction);
  r.expires_unix = expires;
  r.layout = wire::kSessionLayout;
  copy_text(r.hub, sizeof r.hub, hub);
  copy_text(r.build_id, sizeof r.build_id, wire::build_id());
  *out = r;
  return true;
}

VantraLauncherCNetplayCallbacks* net_backend_for_game(const char* game_id,
                                                      void (*lobby_mod_set)(const char*, const char*)) {
  static VantraLauncherCNetplayCallbacks* table = [&] {
    BackendConfig c;
    if (game_id && *game_id) c.game_id = game_id;
    if (const char* s = std::getenv("VANTRA_LOBBY_SERVER"); s && *s && std::strlen(s) < 256) c.server = s;
    c.mods = net_mod_ops_runtime();
    c.lobby_mod_set = lobby_mod_set;
    return net_backend_create(c);
  }();
  return table;
}

void net_backend_lend(VantraLauncherCGameInfo* info, const char* game_id,
                      void (*lobby_mod_set)(const char*, const char*)) {
  if (!info) return;
  info->netplay = net_backend_for_game(game_id, lobby_mod_set);
  info->netplay_enabled = 1;
}

}  // namespace vnet

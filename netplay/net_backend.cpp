// The launcher's netplay backend: its link to the lobby server (serviced on
// a thread of its own), the connect cookie, the keep-alive, the account
// file, and the launch record a match starts from. What it does with the
// lobby's messages and mods lives in the files by concern (see
// net_backend_internal.h); the table's slots in net_backend_slots.cpp.
#include "netplay/net_backend.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "common/util.h"
#include "netplay/net_account.h"
#include "netplay/net_backend_internal.h"

namespace vnet {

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

std::string cut_list(const std::string& text, char sep, size_t max) {
  if (text.size() <= max) return text;
  size_t at = text.rfind(sep, max);
  return at == std::string::npos ? std::string() : text.substr(0, at);
}

namespace {

// What the service thread takes off the link before the UI thread has
// handled it: past this it stops receiving, so a launcher that stops
// drawing stops taking (the relay then holds the sender back).
constexpr size_t kMaxInboxBytes = size_t(4) << 20;
constexpr size_t kMaxInboxEvents = 8192;
// A link that sent nothing this long sends a keep-alive: the server makes
// room at a full server, and for other lobbies, only from links silent for
// a minute.
constexpr int64_t kKeepAliveMs = 20000;
constexpr char kRecordMagic[] = "vantra-netplay-launch 1";

std::mutex g_clients_lock;
std::map<ENetHost*, Backend*> g_clients;

int ENET_CALLBACK client_intercept(ENetHost* host, ENetEvent*) {
  Backend* b = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_clients_lock);
    auto it = g_clients.find(host);
    if (it != g_clients.end()) b = it->second;
  }
  return b ? b->hear_probe_answer() || b->hear_cookie() : 0;
}

}  // namespace

Backend::Backend(const BackendConfig& c) : cfg(c), url(c.server), mods(c.mods) {
  const char* user = std::getenv("USER");
  suggested = user && valid_display_text(user, kMaxName) ? user : "Player";
  // The region of the locale, as the other players see it.
  const char* all = std::getenv("LC_ALL");
  country = country_of_locale(all && *all ? all : std::getenv("LANG"));
  load_account();
}

Backend::~Backend() {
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

void Backend::fail(const char* code, const std::string& sentence) {
  error_code = code;
  error_sentence = sentence;
  std::fprintf(stderr, "[netplay] %s%s%s\n", code, sentence.empty() ? "" : ": ", sentence.c_str());
}

std::string Backend::account_path() const { return cfg.saves_dir + "/netplay/account"; }

void Backend::load_account() {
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

bool Backend::save_account(const std::string& id, const uint8_t* key) {
  ::mkdir(cfg.saves_dir.c_str(), 0755);
  std::string dir = cfg.saves_dir + "/netplay";
  ::mkdir(dir.c_str(), 0700);
  std::string body = "vantra-account 1\nid=" + id + "\nsecret=" + hex(key, 32) + "\n";
  // The private key is readable by the player alone from its first byte.
  return write_private_file(account_path(), body);
}

bool Backend::ensure_client() {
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
void Backend::service_link() {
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
void Backend::drop_inbox() {
  std::lock_guard<std::mutex> lock(link_lock);
  for (ENetEvent& ev : inbox)
    if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
  inbox.clear();
  inbox_bytes = 0;
}

void Backend::drop_link() {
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

bool Backend::open_link(const std::string& endpoint, bool lan) {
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
    cookie.restart();
  }
  link_endpoint = endpoint;
  link_lan = lan;
  link_connecting = true;
  return true;
}

void Backend::send(const Writer& w) {
  if (!peer || !welcomed) {
    if (peer && link_connecting) after_welcome.push_back(w);
    return;
  }
  sent_at = clock_ms();
  ENetPacket* p = enet_packet_create(w.b.data(), w.b.size(), ENET_PACKET_FLAG_RELIABLE);
  std::lock_guard<std::mutex> lock(link_lock);
  if (p && enet_peer_send(peer, wire::kChannelControl, p) < 0) enet_packet_destroy(p);
}

void Backend::pump() {
  if (!client) return;
  std::vector<ENetEvent> events;
  std::vector<ProbeAnswer> heard;
  {
    std::lock_guard<std::mutex> lock(link_lock);
    events.swap(inbox);
    inbox_bytes = 0;
    heard.swap(answers);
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
  connect_with_cookie();
  keep_alive();
  check_download_stall();
  prune_exports();
  mods_step();
  std::lock_guard<std::mutex> lock(link_lock);
  enet_host_flush(client);
}

// The server answered the connect under way with a cookie: the same
// connect again, bringing it back.
void Backend::connect_with_cookie() {
  wire::CookieRetry::Outcome sent;
  {
    std::lock_guard<std::mutex> lock(link_lock);
    sent = cookie.retry(client, &peer, kLobbyChannelCount);
    if (sent == wire::CookieRetry::kSent) enet_peer_timeout(peer, 0, 3000, 6000);
  }
  if (sent != wire::CookieRetry::kFailed) return;
  link_connecting = false;
  fail("server_unreachable", "The lobby server at " + link_endpoint + " does not answer.");
}

// Pumped every frame while an Online page is open: a link that sent
// nothing for a while says it is still there. A server that never
// answers a keep-alive (an older one) is sent no more.
void Backend::keep_alive() {
  if (!welcomed || !alive_answered || clock_ms() - sent_at < kKeepAliveMs) return;
  if (alive_asked) {
    alive_answered = false;
    return;
  }
  alive_asked = true;
  send(Writer(kCAlive));
}

// On the service thread, inside ENet's receive (link_lock held): the
// server's cookie for the connect under way is kept for the UI thread.
int Backend::hear_cookie() { return cookie.hear(client) ? 1 : 0; }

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

}  // namespace vnet

// The lobby's messages as the backend reads them (rooms, players, chat,
// sign-in, the launch), and LAN discovery and hosting.
#include <enet/enet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/net_account.h"
#include "netplay/net_backend_internal.h"
#include "netplay/net_hub.h"

namespace vnet {

namespace {

// Turns each message from the server into backend state that the launcher reads, and finds or runs
// games on the local network. handle() switches on the first byte and updates the room, lists,
// chat, sign-in, launch session and mod plan. A welcome has to come first, because it supplies the
// nonce that sign_in_now() signs and the id that marks our own chat lines. For the local network,
// probe_lan() sends the questions, hear_probe_answer() picks replies out of the shared ENet socket
// under link_lock, and take_probe_answer() turns a reply into a lobby row, while start_lan_hub()
// services a Hub on its own thread.
constexpr size_t kMaxChatLog = 200;

}  // namespace

// Puts every room field back to its value outside a room. The server chat stays, since it does not
// belong to the room, and reset_mods() also withdraws the allow-list and the mod set handed on for
// the next start.
void Backend::reset_room() {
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

// name_sent holds the name the server is known to have: the welcome fills it with the server's own
// choice, so an equal name costs no message. A signed-in player (signin 2) sends no name here.
void Backend::send_name_if_changed() {
  if (!welcomed || player_name.empty() || player_name == name_sent || signin == 2) return;
  name_sent = player_name;
  Writer w(kCSetName);
  w.str(player_name);
  send(w);
}

// signin is 1 while a request is out, 2 when signed in and 3 after a failure. Clearing
// signin_wanted means the next welcome tries again only if a secret is already held.
void Backend::signin_failed(const std::string& why) {
  signin = 3;
  signin_wanted = false;
  signin_error = why;
}

// With a secret this signs in to the known account, and without one it registers a new key. Both
// signatures cover the nonce, so nothing can be sent before the welcome brought it.
void Backend::sign_in_now() {
  if (!welcomed) return;
  // Only a signature over the server's nonce and a public key go out.
  if (have_secret) {
    uint8_t sig[kAccountSignatureBytes];
    account_sign(secret, signin_message(nonce, account_id), sig);
    Writer w(kCSignIn);
    w.str(account_id).bytes(sig, sizeof sig);
    send(w);
  } else {
    // The new key waits in pending_secret and replaces secret only after the server accepts it and
    // save_account() succeeds, so a refused registration leaves no half-made account.
    fill_random(pending_secret, 32);
    registering = true;
    // One name serves both the signature and the message; if the two differed, the signature would
    // not match what is sent.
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

// Reads the fields in wire order and checks nothing itself; the caller must test rd.done() before
// using the line.
void Backend::chat_from(Reader& rd, NetplayChatLine* line) {
  line->serial = rd.u32();
  copy_text(line->message_id, sizeof line->message_id, rd.str(39));
  copy_text(line->name, sizeof line->name, rd.str(kMaxName));
  copy_text(line->account_id, sizeof line->account_id, rd.str(kMaxAccountId));
  copy_text(line->text, sizeof line->text, rd.str(kMaxChat));
  line->system = int32_t(rd.u8());
  line->own = rd.u32() == my_id;
}

// Compares whole ids in a list separated by semicolons, so "ab" does not match an entry "abc". A
// sender without an account is never blocked.
bool Backend::is_blocked(const char* account) const {
  if (!*account || blocked.empty()) return false;
  size_t at = 0;
  // The <= lets a list that ends in a semicolon finish normally: for "ab;" the second turn starts
  // at 3, the size, reads an empty id and breaks.
  while (at <= blocked.size()) {
    size_t semi = blocked.find(';', at);
    std::string id = blocked.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
    if (id == account) return true;
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  return false;
}

void Backend::handle(const uint8_t* data, size_t n) {
  if (n < 1) return;
  Reader rd(data, n);
  switch (data[0]) {
    case kSWelcome: {
      uint8_t fresh[32];
      rd.bytes(fresh, 32);
      std::string name = rd.str(kMaxName);
      uint32_t id = rd.u32();
      if (!rd.done()) return;
      // Copied only after the whole message parsed, and before sign_in_now() below, which signs
      // over it.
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
      // Swapping empties the queue before anything is sent, so no message goes out twice. Sign-in
      // goes first, then the name, then what was queued while waiting for the welcome.
      queued.swap(after_welcome);
      if (!link_lan && (have_secret || signin_wanted)) sign_in_now();
      send_name_if_changed();
      for (auto& w : queued) send(w);
      return;
    }
    case kSSignedIn: {
      std::string id = rd.str(kMaxAccountId), name = rd.str(kMaxName);
      uint8_t fresh[32];
      // The nonce is optional: it is read only when exactly 32 bytes remain, and any other
      // remainder is left for done() to reject.
      bool has_nonce = rd.ok && rd.n - rd.at == sizeof fresh;
      if (has_nonce) rd.bytes(fresh, sizeof fresh);
      if (!rd.done()) return;
      if (has_nonce) std::memcpy(nonce, fresh, sizeof fresh);
      if (registering) {
        registering = false;
        // A key that cannot be saved would be lost at exit, so the sign-in counts as failed and
        // secret stays as it was.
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
      // A replacement nonce is taken when present, so that the next attempt signs over the current
      // one.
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
      // The byte names the message being acknowledged; only the answer to kCAlive settles the
      // keep-alive question.
      if (rd.u8() == kCAlive) alive_asked = false;
      return;
    case kSList: {
      uint32_t count = rd.u32();
      std::vector<NetplayLobbyRow> got;
      int32_t latency = -1;
      if (peer) {
        // ENet updates the peer on the service thread, so its round-trip time is read under
        // link_lock. It measures the way to the server, and each row gets the same figure.
        std::lock_guard<std::mutex> lock(link_lock);
        latency = int32_t(peer->roundTripTime);
      }
      // A false count cannot run away: the loop ends at 200 rows or at the first read that fails.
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
      // Every seat has all its fields on the wire, even an empty one, so they are all read before
      // the occupied test; skipping earlier would misalign the seats after it.
      for (int k = 0; k < kMaxRoomPlayers; ++k) {
        bool occupied = rd.u8() != 0;
        std::string nm = rd.str(kMaxName), acc = rd.str(kMaxAccountId);
        bool ready = rd.u8() != 0, host = rd.u8() != 0;
        std::string country = rd.str(2);
        uint32_t rtt = rd.u32();
        uint32_t compared = rd.u8(), mm = rd.u8(), mf = rd.u8();
        std::string files = rd.str(kMaxFilesList);
        got[k].slot = k;
        // An unknown latency becomes -1, and others are capped: 150000 is stored as 99999.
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
        // A list that is not valid single-line text is left empty, while the missing counts above
        // still stand.
        if (valid_mod_text(files, kMaxFilesList) && files.find('\n') == std::string::npos)
          copy_text(got[k].missing_files_list, sizeof got[k].missing_files_list, files);
        copy_text(got[k].country, sizeof got[k].country, country);
      }
      // Nothing is stored until the message has parsed whole, the size lies between 2 and
      // kMaxRoomPlayers, and our seat is a valid index.
      if (!rd.done() || maxp < 2 || maxp > kMaxRoomPlayers || mine >= kMaxRoomPlayers) return;
      std::memcpy(seats, got, sizeof seats);
      bool hosting = host_seat == mine;
      // Mod state belongs to one room and one role. The comparison needs the old room_id and
      // is_host, so it must come before they are overwritten below.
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
      // The 201st line pushes out the oldest.
      if (log.size() > kMaxChatLog) log.erase(log.begin());
      return;
    }
    case kSLeft: {
      std::string code = rd.str(kMaxCode), sentence = rd.str(kMaxSentence);
      if (!rd.done()) return;
      // The room is cleared before the error is raised; an empty code means there is nothing to
      // report.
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
      // local_slot must be below slot_count, which also rules out a count of zero, and a session
      // id of 0 is refused.
      if (!rd.done() || s.local_slot >= s.slot_count || s.slot_count > wire::kMaxSlots || s.session_id == 0) return;
      // The fields from here on are filled in by this machine, not by the server; the record is
      // published only once complete.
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
      // Only a guest in a room takes a plan, since the host builds its own in announce().
      if (!read_plan(rd, &text, &got) || !rd.done() || !in_room || is_host) return;
      have_plan = true;
      plan_serial = serial;
      plan_text = std::move(text);
      plan_rows = std::move(got);
      // A download keeps following its package, wherever the new plan has it.
      if (dl) {
        // Stays -1 if the new plan no longer lists the package; the transfer itself is tracked by
        // id, so it goes on.
        dl->index = -1;
        for (size_t i = 0; i < plan_rows.size(); ++i)
          if (plan_rows[i].id == dl->package && plan_rows[i].version == dl->version) dl->index = int(i);
      }
      // Runs after plan_text is stored, because that text is what gets handed on. check_plan(true)
      // then reports our status even if it equals the last one sent.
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
      // Each guest numbers its own transfers, so a job is matched on both guest and id. A grant
      // only ever rises, and a late or repeated lower one changes nothing.
      for (Job& j : jobs)
        if (j.to == from && j.id == id && upto > j.granted) j.granted = upto;
      return;
    }
    case kSModCancel: {
      uint32_t from = rd.u32(), id = rd.u32();
      if (!rd.done()) return;
      for (auto it = jobs.begin(); it != jobs.end(); ++it) {
        if (it->to != from || it->id != id) continue;
        // erase() invalidates the iterator, so the loop must end here.
        jobs.erase(it);
        break;
      }
      return;
    }
    case kSModRefused: {
      uint32_t id = rd.u32();
      std::string sentence = rd.str(kMaxSentence);
      // A refusal for a download already dropped or replaced has another id and is ignored.
      if (!rd.done() || !dl || dl->id != id) return;
      transfer_failed(valid_mod_text(sentence, kMaxSentence) && !sentence.empty() ? sentence
                                                                                   : "the host refused the download");
      return;
    }
    default:
      return;
  }
}

void LanHubEnd::operator()(Hub* hub) const { delete hub; }

// The thread holds a plain pointer to the hub, so it is joined before the hub is destroyed.
// lan_stop goes back to false, or the next hub's thread would end at once.
void Backend::stop_lan_hub() {
  if (lan_thread.joinable()) {
    lan_stop = true;
    lan_thread.join();
  }
  lan_hub.reset();
  lan_stop = false;
  lan_endpoint.clear();
}

// Any earlier hub is stopped first, even if the new one then fails to listen. That failure returns
// -4, and the local unique_ptr frees the unused hub.
int Backend::start_lan_hub(const std::string& endpoint) {
  stop_lan_hub();
  HubOptions opt;
  opt.lan = true;
  opt.lan_game_id = cfg.game_id;
  opt.max_peers = 32;
  std::unique_ptr<Hub, LanHubEnd> hub(new Hub(opt));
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

// Targets come from the configuration, then from the environment variable, and from the defaults
// only when that variable is unset or empty.
void Backend::probe_lan() {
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
  // The probes leave through the client's own ENet socket, which the service thread also uses, so
  // the lock covers all the sending. Answers return to that socket, where hear_probe_answer() sees
  // them.
  std::lock_guard<std::mutex> lock(link_lock);
  // Without this option the system refuses to send to a broadcast address.
  enet_socket_set_option(client->socket, ENET_SOCKOPT_BROADCAST, on);
  for (const std::string& t : targets) {
    ENetAddress addr{};
    // Accepts numeric addresses only and does no name lookup; anything else is skipped.
    if (enet_address_set_host_ip(&addr, t.c_str()) != 0) continue;
    for (int port = kDiscoveryFirstPort; port <= kDiscoveryLastPort; ++port) {
      addr.port = uint16_t(port);
      ENetBuffer buf{probe.data(), probe.size()};
      enet_socket_send(client->socket, &addr, &buf, 1);
      probes_sent.push_back(t + ":" + std::to_string(port));
    }
  }
}

// On the service thread, inside ENet's receive (link_lock held): a LAN
// answer is kept for the UI thread and goes no further into ENet.
int Backend::hear_probe_answer() {
  size_t n = client->receivedDataLength;
  const char* d = reinterpret_cast<const char*>(client->receivedData);
  // Leaves out the string's closing zero byte, which is not part of the match.
  size_t m = sizeof kProbeAnswerMagic - 1;
  // Returning 0 lets ENet handle the packet as its own traffic; 1 means it was consumed here.
  if (n < m || std::memcmp(d, kProbeAnswerMagic, m) != 0) return 0;
  char ip[64] = "";
  // With 256 answers waiting, further ones are dropped but still kept from ENet.
  if (answers.size() >= 256 || enet_address_get_host_ip(&client->receivedAddress, ip, sizeof ip) != 0) return 1;
  answers.push_back({ip, std::string(d + m, n - m)});
  return 1;
}

void Backend::take_probe_answer(const std::string& ip, const std::string& body) {
  std::vector<std::string> f;
  size_t at = 0;
  // The body holds five lines: name, players, maximum, password flag, port. "Den\n1\n2\n0\n7000"
  // gives exactly five fields; fewer are rejected below, and anything after a fifth newline is
  // ignored.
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
  // The id joins the address the answer came from with the port it names, so one host answering
  // several probes keeps a single row, the first.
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

const std::vector<NetplayLobbyRow>& Backend::shown_rows() const { return browse_mode == 1 ? lan_rows : rows; }

// Only the host's settings count. The local rollback, delay and prediction are overwritten by the
// next kSRoom that is accepted.
void Backend::send_settings() {
  if (!in_room || !is_host) return;
  Writer w(kCSettings);
  w.u8(uint32_t(room_size_wanted)).u8(uint32_t(rollback)).u8(uint32_t(delay)).u8(uint32_t(prediction));
  send(w);
}

}  // namespace vnet

// The lobby's messages: each kind read by the handler of its concern (this
// file, net_hub_accounts.cpp, net_hub_rooms.cpp, net_hub_mods.cpp,
// net_hub_transfers.cpp), the hello that makes a link a lobby client, chat,
// and the lists of players and rooms.
#include <algorithm>
#include <cstdio>

#include "netplay/net_hub_internal.h"

namespace vnet {

namespace {

constexpr int kChatBurst = 8;
constexpr int64_t kChatWindowMs = 2000;
// A changed player list goes out at most this often, once for all changes.
constexpr int64_t kPlayersIntervalMs = 100;

}  // namespace

// A message of a lobby link (or of a link that has not said hello yet),
// read by the handler of its kind; false when it does not read.
bool Hub::Impl::lobby_message(Conn* c, const uint8_t* data, size_t n, uint8_t channel) {
  Reader rd(data, n);
  uint8_t type = data[0];
  if ((type == kCModSend || type == kCModChunk) != (channel == kChannelMods)) return false;
  if (c->kind == Conn::kUnknown) {
    if (type != kCHello) return false;
    return on_hello(c, rd);
  }
  if (c->kind != Conn::kLobby) return false;
  Room* r = room_of(c);
  switch (type) {
    case kCRegister: return on_register(c, r, rd);
    case kCSignIn: return on_sign_in(c, r, rd);
    case kCSignOut: return on_sign_out(c, rd);
    case kCSetName: return on_set_name(c, r, rd);
    case kCList: return on_list(c, rd);
    case kCCreate: return on_create(c, r, rd);
    case kCJoin: return on_join(c, r, rd);
    case kCLeave: return on_leave(c, rd);
    case kCAlive: return on_alive(c, rd);
    case kCReady: return on_ready(c, r, rd);
    case kCRoomChat:
    case kCServerChat: return on_chat(c, r, rd, type);
    case kCKick: return on_kick(c, r, rd);
    case kCMove:
    case kCRequestSeat:
    case kCSwapAsk: return on_seat(c, r, rd, type);
    case kCSwapAnswer: return on_swap_answer(c, r, rd);
    case kCSettings: return on_settings(c, r, rd);
    case kCStart: return on_start(c, r, rd);
    case kCModsOffer: return on_mods_offer(c, r, rd);
    case kCModsPlan: return on_mods_plan(c, r, rd);
    case kCModsStatus: return on_mods_status(c, r, rd);
    case kCModGet: return on_mod_get(c, r, rd);
    case kCModCancel: return on_mod_cancel(c, r, rd);
    case kCModSend:
    case kCModChunk: return mod_send(c, r, data, n);
    case kCModRefuse: return on_mod_refuse(c, r, rd);
    case kCReport: return on_report(c, rd);
    default: return false;
  }
}

bool Hub::Impl::on_hello(Conn* c, Reader& rd) {
  uint32_t version = rd.u8();
  std::string game = rd.str(kMaxGameId);
  std::string name = rd.str(kMaxName);
  std::string country = rd.str(2);
  if (!rd.done() || game.empty() || !valid_display_text(game, kMaxGameId)) return false;
  if (country.size() == 2 && country[0] >= 'A' && country[0] <= 'Z' && country[1] >= 'A' && country[1] <= 'Z')
    c->country = country;
  if (version != kLobbyVersion) {
    error(c, "version_mismatch", "This launcher speaks another version of the lobby protocol.");
    return true;
  }
  if (opt.lan && game != opt.lan_game_id) {
    error(c, "game_mismatch", "This lobby is for a different game.");
    return true;
  }
  c->kind = Conn::kLobby;
  c->game_id = game;
  games[game].members.push_back(c);
  std::string kept;
  const std::string refused = name_refusal(c, name, &kept);
  set_name(c, refused.empty() ? kept : "Player");
  fill_random(c->nonce, sizeof c->nonce);
  Writer w(kSWelcome);
  // The nonce byte by byte: GCC 12 at -O3 takes a bulk copy into the
  // one-byte message here for a write out of bounds.
  for (uint8_t b : c->nonce) w.u8(b);
  w.str(c->name).u32(c->id);
  send(c, w);
  if (!refused.empty()) error(c, "name_rejected", refused.c_str());
  send_players(c->game_id);
  return true;
}

bool Hub::Impl::on_list(Conn* c, Reader& rd) {
  if (!rd.done()) return false;
  send_list(c);
  return true;
}

// Heard: the link is not idle (see the receive), and told so.
bool Hub::Impl::on_alive(Conn* c, Reader& rd) {
  if (!rd.done()) return false;
  ok(c, kCAlive);
  return true;
}

bool Hub::Impl::chat_allowed(Conn* c) {
  int64_t t = now();
  if (t - c->chat_window > kChatWindowMs) {
    c->chat_window = t;
    c->chat_count = 0;
  }
  return ++c->chat_count <= kChatBurst;
}

void Hub::Impl::chat_line(Writer& w, uint32_t serial, Conn* from, const std::string& text) {
  char mid[24];
  std::snprintf(mid, sizeof mid, "m%u.%u", from->id, serial);
  w.u32(serial).str(mid).str(from->name).str(from->account).str(text).u8(0).u32(from->id);
}

bool Hub::Impl::on_chat(Conn* c, Room* r, Reader& rd, uint8_t type) {
  std::string text = rd.str(0xffff);
  if (!rd.done()) return false;
  if (!valid_chat_text(text)) {
    error(c, "chat_rejected", "Chat lines are 1 to 255 bytes of text without control characters.");
    return true;
  }
  if (!chat_allowed(c)) {
    error(c, "chat_too_fast", "Slow down: too many chat lines at once.");
    return true;
  }
  if (type == kCRoomChat) {
    if (!r) {
      error(c, "not_in_room", "You are not in a lobby.");
      return true;
    }
    Writer w(kSRoomChat);
    chat_line(w, ++r->chat_serial, c, text);
    for (Conn* m : r->seats) send(m, w);
  } else {
    // Each line costs a delivery to every player of the game, out of
    // the sender's address's part of the game's budget and of the
    // server's. Every line refused is answered: the sender's own rate
    // bounds the answers.
    const int64_t t = now();
    Game& game = games[c->game_id];
    if (!game.chat.open(t, c->addr, kChatGame) || !chat_total.open(t, c->addr, kChatServer)) {
      ++throttled;
      error(c, "chat_busy", "Server chat is busy. Try again in a moment.");
      return true;
    }
    Writer w(kSServerChat);
    chat_line(w, ++server_chat_serial, c, text);
    for (Conn* m : game.members) send(m, w);
    game.chat.spend(c->addr, double(game.members.size()));
    chat_total.spend(c->addr, double(game.members.size()));
  }
  return true;
}

// The list goes out once for all the changes of a tick (see flush_players).
void Hub::Impl::send_players(const std::string& game_id) { players_dirty.insert(game_id); }

void Hub::Impl::flush_players(bool now_anyway) {
  if (players_dirty.empty()) return;
  const int64_t t = now();
  if (!now_anyway && t - players_sent_at < kPlayersIntervalMs) return;
  players_sent_at = t;
  std::set<std::string> dirty;
  dirty.swap(players_dirty);
  // A list goes to every player of its game: what that queues comes out
  // of the game's budget and the server's, a game whose budget is spent
  // keeps its changes for a later list, and games take turns at the
  // server's, starting after the one served last.
  std::vector<std::string> order(dirty.upper_bound(list_turn), dirty.end());
  order.insert(order.end(), dirty.begin(), dirty.upper_bound(list_turn));
  for (const std::string& g : order) {
    Game& game = games[g];
    if (!now_anyway && (!game.list.open(t, kListGame) || !list_total.open(t, kListServer))) {
      players_dirty.insert(g);
      continue;
    }
    const uint64_t before = bytes_out;
    send_players_now(g);
    game.list.spend(double(bytes_out - before));
    list_total.spend(double(bytes_out - before));
    list_turn = g;
  }
}

int Hub::Impl::players_due_ms() const {
  if (players_dirty.empty()) return -1;
  const int64_t t = now();
  int64_t d = players_sent_at + kPlayersIntervalMs - t;
  // No sooner than the budgets let some list go.
  int64_t budget = list_total.wait_ms(t, kListServer);
  int64_t soonest = -1;
  for (const std::string& g : players_dirty) {
    auto it = games.find(g);
    const int64_t w = it == games.end() ? 0 : it->second.list.wait_ms(t, kListGame);
    soonest = soonest < 0 ? w : std::min(soonest, w);
  }
  d = std::max({d, budget, soonest});
  return d < 0 ? 0 : int(std::min<int64_t>(d, 1000));
}

void Hub::Impl::send_players_now(const std::string& game_id) {
  std::vector<Conn*> list;
  for (auto& [p, c] : conns)
    if (c->kind == Conn::kLobby && c->game_id == game_id) list.push_back(c.get());
  std::sort(list.begin(), list.end(), [](Conn* a, Conn* b) { return a->id < b->id; });
  // Everyone online, rows for the first of them: a reader takes as many
  // rows as the message holds and counts the rest.
  const size_t rows = std::min(list.size(), kMaxPlayerRows);
  Writer w(kSPlayers);
  w.u32(uint32_t(list.size()));
  for (size_t i = 0; i < rows; ++i) {
    Conn* c = list[i];
    Room* r = room_of(c);
    w.u32(c->id).str(c->name).str(c->account).str(r ? r->name : "").u8(r != nullptr).u8(r && r->host == c);
    w.str(c->country);
  }
  for (Conn* c : list) send(c, w);
}

// The game's lobbies, kMaxListedLobbies at most, taken in turns across
// networks: each network's oldest first, then each one's second, and so on,
// so that a few addresses that made many cannot push others' off the list.
void Hub::Impl::send_list(Conn* c) {
  std::vector<Room*> turns[kLobbiesPerNetwork];
  std::unordered_map<uint32_t, int> made;
  for (auto& [id, r] : rooms)
    if (r->game_id == c->game_id) {
      const int turn = made[network_of(r->host_addr)]++;
      turns[std::min(turn, kLobbiesPerNetwork - 1)].push_back(r.get());
    }
  std::vector<Room*> list;
  for (auto& turn : turns)
    for (Room* r : turn)
      if (list.size() < kMaxListedLobbies) list.push_back(r);
  Writer w(kSList);
  w.u32(uint32_t(list.size()));
  for (Room* r : list) {
    w.str(room_id(*r)).str(r->name).u8(uint32_t(r->seated())).u8(uint32_t(r->max_players)).u8(!r->password.empty());
    w.str(r->host ? r->host->country : "");
  }
  send(c, w);
}

}  // namespace vnet

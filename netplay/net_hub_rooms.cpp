// Rooms: creating, joining and leaving them, their seats and settings, and
// the start of a match.
#include <cstdio>
#include <ctime>

#include "netplay/net_hub_internal.h"

namespace vnet {

namespace {

// Runs lobbies from their creation to the launch of a match. The on_ handlers read a whole message
// before acting, return false if it is malformed, and answer a refused request with an error while
// returning true. A connection's room id and the room's seats must agree, so leaving goes through
// leave_room, which also destroys the room when its host goes; a Room pointer held across that
// call may dangle. Changes to seats and settings are followed by send_room. start_match turns the
// filled seats into a Session with a ticket for each, which the match links then claim.
constexpr int64_t kClaimWindowMs = 120000;
// Sessions held at once: each start holds its tickets until claimed or expired.
constexpr size_t kMaxSessions = 4096;
// Wrong room passwords, charged to the guesser: per connection, and per
// address past its reconnects. A wrong answer costs a token, and without
// one no password is checked at all. The room is never charged, so nobody
// can keep its friends out by guessing.
constexpr Rate kWrongPasswordPeer{5, 0.5};

constexpr char kKickedOut[] = "The host removed you from this lobby, so you cannot join it again while it lasts.";

// Erases an entry that reaches zero, so the maps don't keep addresses that no longer host
// anything.
void uncount(std::unordered_map<uint32_t, int>& counts, uint32_t key) {
  auto it = counts.find(key);
  if (it != counts.end() && --it->second <= 0) counts.erase(it);
}

// "Player" and "Player 12": names the server hands out (stand_in_name, in
// place of a refused or claimed name) and the launcher's default, no one's
// own.
bool handed_out(const std::string& key) {
  static const std::string base = name_key("Player");
  if (key == base) return true;
  // The length test demands at least one character after the space, and those must be digits:
  // "Player 12" matches, while "Player " and "Player x" don't.
  return key.size() > base.size() + 1 && key.compare(0, base.size(), base) == 0 && key[base.size()] == ' ' &&
         key.find_first_not_of("0123456789", base.size() + 1) == std::string::npos;
}

}  // namespace

// Connections hold a room id, not a pointer, so a room that has closed is found as null.
Room* Hub::Impl::room_of(Conn* c) {
  auto it = rooms.find(c->room);
  return it == rooms.end() ? nullptr : it->second.get();
}

std::string Hub::Impl::room_id(const Room& r) const {
  char id[16];
  std::snprintf(id, sizeof id, "r%u", r.id);
  return id;
}

// Built separately for each member, because the message carries the recipient's own seat number.
// Empty seats are written too, with blank values, so the layout stays fixed.
void Hub::Impl::send_room(Room& r) {
  for (int i = 0; i < kMaxRoomPlayers; ++i) {
    Conn* to = r.seats[i];
    if (!to) continue;
    Writer w(kSRoom);
    w.str(room_id(r)).str(r.name).u8(uint32_t(r.max_players)).u8(uint32_t(r.seat_of(r.host)));
    w.u8(uint32_t(r.rollback)).u8(uint32_t(r.delay)).u8(uint32_t(r.prediction)).u8(uint32_t(i));
    // Members learn whether there is a password, not what it is.
    w.u8(!r.password.empty());
    for (int k = 0; k < kMaxRoomPlayers; ++k) {
      Conn* m = r.seats[k];
      w.u8(m != nullptr).str(m ? m->name : "").str(m ? m->account : "").u8(m && m->ready).u8(m && m == r.host);
      // The member's round trip to this server, as its seat's latency.
      w.str(m ? m->country : "").u32(m && m->peer ? m->peer->roundTripTime : kUnknownLatency);
      // A guest's mod counts hold for the plan they answered. Until the guest has answered the
      // current serial they are sent as zero and empty; the host counts as current without
      // answering.
      bool current = m && (m == r.host || (r.has_plan && m->mods_serial == r.plan_serial));
      w.u8(current && m->mods_compared).u8(current ? uint32_t(std::min(m->missing_mods, 255)) : 0);
      w.u8(current ? uint32_t(std::min(m->missing_files, 255)) : 0).str(current ? m->files_list : "");
    }
    send(to, w);
  }
}

// tell_self is set when c is put out and not leaving by choice; c then hears the code and
// sentence, and so do the guests if c was the host.
void Hub::Impl::leave_room(Conn* c, const char* code, const char* sentence, bool tell_self) {
  Room* r = room_of(c);
  c->room = 0;
  c->ready = false;
  if (!r) return;
  if (tell_self) {
    Writer w(kSLeft);
    w.str(code).str(sentence);
    send(c, w);
  }
  int seat = r->seat_of(c);
  // Emptied before the host's case below, so its loop over the seats passes over c, who is already
  // dealt with.
  if (seat >= 0) r->seats[seat] = nullptr;
  // A swap request with c on either side ends here, or the room would keep a pointer to someone
  // who has left.
  if (r->swap_from == c || r->swap_to == c) r->swap_from = r->swap_to = nullptr;
  drop_transfers(*r, c);
  c->mods_serial = 0;
  c->mods_compared = false;
  if (r->host == c) {
    // The room ends. Its players hear why the host did when the server
    // closed it (tell_self), else that the host left.
    for (Conn* m : r->seats) {
      if (!m) continue;
      m->room = 0;
      m->ready = false;
      Writer w(kSLeft);
      w.str(tell_self ? code : "host_left").str(tell_self ? sentence : "The host closed the room.");
      send(m, w);
    }
    // Uses the address noted at creation, which is the key on_create counted under, so the two
    // counts balance.
    uncount(lobbies_by_address, r->host_addr);
    uncount(lobbies_by_network, network_of(r->host_addr));
    // Copied because the erase destroys the room, and send_players still needs the game
    // afterwards.
    std::string game = r->game_id;
    rooms.erase(r->id);
    send_players(game);
    return;
  }
  send_room(*r);
  send_players(r->game_id);
  // The agreed list can grow when a member leaves whose offer lacked some entries.
  agree_allow(*r, nullptr);
}

// Whether c may open a lobby (its own one, `own`, closing for it): "", or
// the sentence it is refused with. Where c's address, its network or the
// server holds its share, the lobby in that share whose host has been
// silent longest, kIdleLinkMs at least and not in a match, gives way: a
// launcher whose lobby is open says something every 20 s.
std::string Hub::Impl::lobby_refusal(Conn* c, const Room* own) {
  auto held = [&](const std::unordered_map<uint32_t, int>& counts, uint32_t key) {
    auto it = counts.find(key);
    // The lobby about to close doesn't count, so a host at the limit can still replace its own.
    return (it == counts.end() ? 0 : it->second) - (own ? 1 : 0);
  };
  const uint32_t net = network_of(c->addr);
  enum { kAddress, kNetwork, kServer } share;
  // Tested from the narrowest share to the widest. The first full one decides which lobbies may
  // have to give way and which sentence a refusal gives.
  if (held(lobbies_by_address, c->addr) >= kLobbiesPerAddress)
    share = kAddress;
  else if (held(lobbies_by_network, net) >= kLobbiesPerNetwork)
    share = kNetwork;
  else if (rooms.size() - (own ? 1 : 0) >= kMaxLobbies)
    share = kServer;
  else
    return "";
  const int64_t t = now();
  Room* silent = nullptr;
  for (auto& [id, room] : rooms) {
    Room* x = room.get();
    // Closing a lobby outside the full share would free no place in it.
    if (x == own || !x->host || (share == kAddress && x->host_addr != c->addr) ||
        (share == kNetwork && network_of(x->host_addr) != net))
      continue;
    if (t - x->host->heard_at < kIdleLinkMs || in_match(x->host, t)) continue;
    // The lowest heard_at is the longest silence.
    if (!silent || x->host->heard_at < silent->host->heard_at) silent = x;
  }
  if (!silent) {
    if (share == kServer) return "The server has no room for another lobby.";
    char why[kMaxSentence + 1];
    if (share == kAddress)
      std::snprintf(why, sizeof why,
                    "Your address already hosts %d lobbies, as many as one address may. Close one first.",
                    kLobbiesPerAddress);
    else
      std::snprintf(why, sizeof why,
                    "Addresses of your network already host %d lobbies, as many as one network may. Try again later.",
                    kLobbiesPerNetwork);
    return why;
  }
  // Logged before leave_room, which destroys the room `silent` points to.
  std::fprintf(stderr, "[net-server] room %s closed: its host was silent for %llds and %s needed its place\n",
               room_id(*silent).c_str(), (long long)((t - silent->host->heard_at) / 1000),
               address_text(c->addr).c_str());
  leave_room(silent->host, "lobby_closed",
             "The lobby was closed: its host had said nothing for a minute and another player needed its place.", true);
  return "";
}

bool Hub::Impl::on_create(Conn* c, Room* r, Reader& rd) {
  std::string name = rd.str(kMaxRoomName), password = rd.str(kMaxPassword);
  int maxp = int(rd.u8()), rollback = int(rd.u8()), delay = int(rd.u8()), prediction = int(rd.u8());
  if (!rd.done()) return false;
  if (!valid_display_text(name, kMaxRoomName) || denied(name)) {
    error(c, "lobby_name_rejected", "That lobby name can't be used. Please rename the lobby.");
    return true;
  }
  if (!valid_password(password)) {
    error(c, "password_invalid", "That password can't be used. Use a shorter one without control characters.");
    return true;
  }
  if (opt.lan && !rooms.empty()) {
    error(c, "lobby_exists", "This LAN host already has its room.");
    return true;
  }
  // The last check, since it may close someone's lobby. r is passed as closing just when c hosts
  // it; a guest's departure leaves that room open. r may be dangling afterwards, hence the fresh
  // lookup below.
  if (const std::string why = lobby_refusal(c, r && r->host == c ? r : nullptr); !why.empty()) {
    error(c, "too_many_lobbies", why.c_str());
    return true;
  }
  // The lobby that gave way may have been the one c was in.
  if (room_of(c)) leave_room(c, "", "", false);
  auto room = std::make_unique<Room>();
  room->id = next_room++;
  room->game_id = c->game_id;
  room->host_addr = c->addr;
  ++lobbies_by_address[c->addr];
  ++lobbies_by_network[network_of(c->addr)];
  room->name = name;
  room->password = password;
  // Values out of range are pulled in, not refused: a request for 1 player becomes 2, and an input
  // delay of 0 becomes 1.
  room->max_players = std::clamp(maxp, 2, kMaxRoomPlayers);
  room->rollback = rollback != 0;
  room->delay = std::clamp(delay, 1, kMaxInputDelay);
  room->prediction = std::clamp(prediction, 0, kMaxInputPrediction);
  room->seats[0] = c;
  room->host = c;
  c->room = room->id;
  // Taken before the move empties `room`. The Room itself stays where it is, as the map takes over
  // the pointer.
  Room& ref = *room;
  rooms[room->id] = std::move(room);
  send_room(ref);
  send_players(c->game_id);
  // c is passed as joined so that it receives the list even if that is empty, like the new room's.
  agree_allow(ref, c);
  return true;
}

bool Hub::Impl::on_join(Conn* c, Room* r, Reader& rd) {
  std::string id = rd.str(kMaxRoomId), password = rd.str(kMaxPassword);
  if (!rd.done()) return false;
  Room* target = nullptr;
  // A LAN host has a single room, so an empty id or one starting with "lan:" is enough to find it.
  if (opt.lan && !rooms.empty() && (id.empty() || id.rfind("lan:", 0) == 0)) target = rooms.begin()->second.get();
  for (auto& [rid, room] : rooms)
    if (room_id(*room) == id) target = room.get();
  if (!target || target->game_id != c->game_id) {
    error(c, "no_such_lobby", "That lobby is gone.");
    return true;
  }
  // Joining the room one is already in just resends its state, with no password asked and no seat
  // given up.
  if (target == r) {
    send_room(*r);
    return true;
  }
  for (const Room::Kicked& k : target->kicked)
    if (k.matches(*c)) {
      error(c, "kicked", kKickedOut);
      return true;
    }
  if (!target->password.empty()) {
    // Wrong passwords cost the guesser time: past a few, per
    // connection and per address, no password of theirs is checked
    // until the allowance refills, so a loop over every password
    // learns nothing from the answers, and nobody else is kept out.
    const int64_t t = now();
    const std::string addr = address_key(c->addr);
    c->wrong_password.refill(t, kWrongPasswordPeer);
    if (c->wrong_password.tokens < 1 || !by_address.has(addr, Ledger::kWrongPassword, t)) {
      ++throttled;
      error(c, "password_throttled", "Too many wrong passwords. Wait a few seconds and try again.");
      return true;
    }
    // The lengths are compared first because same_bytes reads password.size() bytes from both
    // sides.
    if (password.size() != target->password.size() ||
        !same_bytes(reinterpret_cast<const uint8_t*>(password.data()),
                    reinterpret_cast<const uint8_t*>(target->password.data()), password.size())) {
      c->wrong_password.take(t, kWrongPasswordPeer);
      by_address.take(addr, Ledger::kWrongPassword, t);
      error(c, "password_wrong", "Wrong password for this lobby.");
      return true;
    }
  }
  // Takes the lowest free seat within max_players, not within the whole array.
  int seat = -1;
  for (int i = 0; i < target->max_players && seat < 0; ++i)
    if (!target->seats[i]) seat = i;
  if (seat < 0) {
    error(c, "lobby_full", "This lobby is full.");
    return true;
  }
  // Left after the last refusal, so a failed join costs nobody their present seat. target stays
  // valid even if c's old room closes, as it is known to be a different one.
  if (r) leave_room(c, "", "", false);
  target->seats[seat] = c;
  c->room = target->id;
  // Serials are counted per room, so an old answer to plan 3 elsewhere could pass for an answer to
  // plan 3 here.
  c->mods_serial = 0;
  c->mods_compared = false;
  send_room(*target);
  send_players(c->game_id);
  agree_allow(*target, c);
  send_plan(*target, c);
  return true;
}

bool Hub::Impl::on_leave(Conn* c, Reader& rd) {
  if (!rd.done()) return false;
  leave_room(c, "", "", false);
  return true;
}

bool Hub::Impl::on_ready(Conn* c, Room* r, Reader& rd) {
  uint32_t v = rd.u8();
  if (!rd.done()) return false;
  // Shown to the members through send_room; start_match doesn't consult it.
  c->ready = v != 0;
  if (r) send_room(*r);
  return true;
}

bool Hub::Impl::on_kick(Conn* c, Room* r, Reader& rd) {
  int slot = int(rd.u8());
  if (!rd.done()) return false;
  if (!r || r->host != c) {
    error(c, "not_host", "Only the host can remove players.");
    return true;
  }
  // An empty seat or the host's own is ignored without an error.
  if (slot < 0 || slot >= kMaxRoomPlayers || !r->seats[slot] || r->seats[slot] == c) return true;
  Conn* out = r->seats[slot];
  // A full list forgets its oldest entry to make room for the new one.
  if (r->kicked.size() >= kMaxKickedPerLobby) r->kicked.erase(r->kicked.begin());
  // A handed-out name isn't remembered, since it would bar others who get the same one. An address
  // shared with the host is stored as 0, so that players behind the host's address aren't shut
  // out.
  r->kicked.push_back(
      {out->account, handed_out(out->name_key) ? NameLooks{} : out->looks, out->addr == r->host_addr ? 0 : out->addr});
  leave_room(out, "kicked", "The host removed you from the lobby.", true);
  return true;
}

bool Hub::Impl::on_seat(Conn* c, Room* r, Reader& rd, uint8_t type) {
  // A move names both seats. The other requests name just the target, and `from` is then looked up
  // as the sender's own seat.
  int from = type == kCMove ? int(rd.u8()) : -1;
  int to = int(rd.u8());
  if (!rd.done()) return false;
  if (!r) return true;
  if (type == kCMove && r->host != c) {
    error(c, "not_host", "Only the host can move players.");
    return true;
  }
  if (type != kCMove) from = r->seat_of(c);
  // Both seats are bounded before they are used as indexes, and `from` must be occupied.
  if (from < 0 || from >= r->max_players || to < 0 || to >= r->max_players || from == to || !r->seats[from]) {
    error(c, "seat_refused", "That seat cannot be taken.");
    return true;
  }
  if (r->seats[from] == r->host || r->seats[to] == r->host) {
    error(c, "host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats.");
    return true;
  }
  // Asking moves nobody; on_swap_answer does that. The room holds one request, so a new one
  // replaces the one before.
  if (type == kCSwapAsk) {
    if (!r->seats[to]) {
      error(c, "seat_refused", "That seat is empty: take it instead.");
      return true;
    }
    r->swap_from = c;
    r->swap_to = r->seats[to];
    Writer w(kSSwapAsk);
    w.u8(uint32_t(from)).str(c->name);
    send(r->swap_to, w);
    Writer s(kSSwapState);
    s.u32(1);
    send(c, s);
    return true;
  }
  if (r->seats[to]) {
    error(c, "seat_refused", "That seat is taken.");
    return true;
  }
  r->seats[to] = r->seats[from];
  r->seats[from] = nullptr;
  send_room(*r);
  return true;
}

bool Hub::Impl::on_swap_answer(Conn* c, Room* r, Reader& rd) {
  uint32_t accept = rd.u8();
  if (!rd.done()) return false;
  // An answer from anyone but the player asked, or one that comes after the request ended, is
  // ignored.
  if (!r || r->swap_to != c || !r->swap_from) return true;
  Conn* asker = r->swap_from;
  r->swap_from = r->swap_to = nullptr;
  // Seats are looked up now, as the host may have moved either player since the question.
  int a = r->seat_of(asker), b = r->seat_of(c);
  Writer s(kSSwapState);
  if (accept && a >= 0 && b >= 0) {
    std::swap(r->seats[a], r->seats[b]);
    s.u32(2);
    send(asker, s);
    send_room(*r);
  } else {
    s.u32(uint32_t(-1));
    send(asker, s);
  }
  return true;
}

bool Hub::Impl::on_settings(Conn* c, Room* r, Reader& rd) {
  int maxp = int(rd.u8()), rollback = int(rd.u8()), delay = int(rd.u8()), prediction = int(rd.u8());
  if (!rd.done()) return false;
  if (!r || r->host != c) {
    error(c, "not_host", "Only the host can change the lobby's settings.");
    return true;
  }
  // The number of seats that must remain so that nobody falls outside: with seats 0 and 3 taken it
  // is 4, and a request for 2 becomes 4.
  int highest = 0;
  for (int i = 0; i < kMaxRoomPlayers; ++i)
    if (r->seats[i]) highest = i + 1;
  r->max_players = std::clamp(maxp, std::max(2, highest), kMaxRoomPlayers);
  r->rollback = rollback != 0;
  r->delay = std::clamp(delay, 1, kMaxInputDelay);
  r->prediction = std::clamp(prediction, 0, kMaxInputPrediction);
  send_room(*r);
  return true;
}

bool Hub::Impl::on_start(Conn* c, Room* r, Reader& rd) {
  if (!rd.done()) return false;
  if (!r) {
    error(c, "not_host", "Only the host can start the match.");
    return true;
  }
  start_match(c, *r);
  return true;
}

void Hub::Impl::start_match(Conn* c, Room& r) {
  if (r.host != c) return error(c, "not_host", "Only the host can start the match.");
  if (r.seated() < 2) return error(c, "need_players", "Need two players before starting.");
  if (r.has_plan) {
    bool mods = false, files = false;
    for (Conn* m : r.seats) {
      if (!m || m == r.host) continue;
      // A guest who hasn't answered the current plan counts as missing mods. The loop looks at all
      // guests before replying, so missing mods are reported ahead of missing files.
      if (m->mods_serial != r.plan_serial || !m->mods_compared || m->missing_mods > 0)
        mods = true;
      else if (m->missing_files > 0)
        files = true;
    }
    if (mods) return error(c, "peer_needs_mods", "A player is missing mods this lobby uses.");
    if (files) return error(c, "peer_needs_files", "A player has not selected the files this lobby's mods need.");
  }
  // A start that nobody claimed yet is replaced, not piled up.
  auto old = sessions.find(r.session);
  // A session that someone has joined is left to run, though the room will point to the new one.
  if (old != sessions.end() && !old->second->anyone) sessions.erase(old);
  if (sessions.size() >= kMaxSessions)
    return error(c, "server_busy", "The server is running too many matches. Try again in a minute.");
  auto s = std::make_unique<Session>();
  // Drawn again while the id is 0 or taken, since a taken one would replace a live session in the
  // map at the end.
  do fill_random(&s->id, sizeof s->id);
  while (s->id == 0 || sessions.count(s->id));
  // Slots are seat numbers, gaps included: players in seats 0 and 2 make slot_count 3, with slot 1
  // unused and without a ticket.
  for (int i = 0; i < kMaxRoomPlayers; ++i)
    if (r.seats[i]) s->slot_count = i + 1;
  s->claim_by = now() + kClaimWindowMs;
  // The clients get the deadline as wall-clock seconds, 120 from now, while claim_by runs on the
  // hub's own millisecond clock.
  uint64_t expires = uint64_t(std::time(nullptr)) + kClaimWindowMs / 1000;
  for (int i = 0; i < s->slot_count; ++i) {
    if (!r.seats[i]) continue;
    s->slot_used[i] = true;
    s->owner[i] = r.seats[i]->id;
    // match_hello charges the match link to this address, wherever it connects from.
    s->owner_addr[i] = r.seats[i]->addr;
    r.seats[i]->launched = s->id;
    r.seats[i]->launched_slot = i;
    // A fresh ticket per seat, sent to that seat's player alone, so holding one doesn't let a
    // player claim another's slot.
    fill_random(s->tickets[i], wire::kTicketBytes);
    Writer w(kSLaunch);
    w.u32(s->id).u8(uint32_t(i)).u8(uint32_t(s->slot_count)).bytes(s->tickets[i], wire::kTicketBytes);
    w.u8(uint32_t(r.delay)).u8(uint32_t(r.rollback)).u8(uint32_t(r.prediction)).u64(expires);
    send(r.seats[i], w);
  }
  std::fprintf(stderr, "[net-server] room %s started session %u with %d slots\n", room_id(r).c_str(), s->id,
               s->slot_count);
  r.session = s->id;
  // Comes last because the move leaves s empty, and the log line and r.session still read its id.
  sessions[s->id] = std::move(s);
}

}  // namespace vnet

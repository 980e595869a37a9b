// Rooms: creating, joining and leaving them, their seats and settings, and
// the start of a match.
#include <cstdio>
#include <ctime>

#include "netplay/net_hub_internal.h"

namespace vnet {

namespace {

constexpr int64_t kClaimWindowMs = 120000;
// Sessions held at once: each start holds its tickets until claimed or expired.
constexpr size_t kMaxSessions = 4096;
// Wrong room passwords, charged to the guesser: per connection, and per
// address past its reconnects. A wrong answer costs a token, and without
// one no password is checked at all. The room is never charged, so nobody
// can keep its friends out by guessing.
constexpr Rate kWrongPasswordPeer{5, 0.5};

}  // namespace

Room* Hub::Impl::room_of(Conn* c) {
  auto it = rooms.find(c->room);
  return it == rooms.end() ? nullptr : it->second.get();
}

std::string Hub::Impl::room_id(const Room& r) const {
  char id[16];
  std::snprintf(id, sizeof id, "r%u", r.id);
  return id;
}

void Hub::Impl::send_room(Room& r) {
  for (int i = 0; i < kMaxRoomPlayers; ++i) {
    Conn* to = r.seats[i];
    if (!to) continue;
    Writer w(kSRoom);
    w.str(room_id(r)).str(r.name).u8(uint32_t(r.max_players)).u8(uint32_t(r.seat_of(r.host)));
    w.u8(uint32_t(r.rollback)).u8(uint32_t(r.delay)).u8(uint32_t(r.prediction)).u8(uint32_t(i));
    w.u8(!r.password.empty());
    for (int k = 0; k < kMaxRoomPlayers; ++k) {
      Conn* m = r.seats[k];
      w.u8(m != nullptr).str(m ? m->name : "").str(m ? m->account : "").u8(m && m->ready).u8(m && m == r.host);
      // The member's round trip to this server, as its seat's latency.
      w.str(m ? m->country : "").u32(m && m->peer ? m->peer->roundTripTime : kUnknownLatency);
      bool current = m && (m == r.host || (r.has_plan && m->mods_serial == r.plan_serial));
      w.u8(current && m->mods_compared).u8(current ? uint32_t(std::min(m->missing_mods, 255)) : 0);
      w.u8(current ? uint32_t(std::min(m->missing_files, 255)) : 0).str(current ? m->files_list : "");
    }
    send(to, w);
  }
}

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
  if (seat >= 0) r->seats[seat] = nullptr;
  if (r->swap_from == c || r->swap_to == c) r->swap_from = r->swap_to = nullptr;
  drop_transfers(*r, c);
  c->mods_serial = 0;
  c->mods_compared = false;
  if (r->host == c) {
    for (Conn* m : r->seats) {
      if (!m) continue;
      m->room = 0;
      m->ready = false;
      Writer w(kSLeft);
      w.str("host_left").str("The host closed the room.");
      send(m, w);
    }
    std::string game = r->game_id;
    rooms.erase(r->id);
    send_players(game);
    return;
  }
  send_room(*r);
  send_players(r->game_id);
  agree_allow(*r, nullptr);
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
  if (rooms.size() >= 1000) {
    error(c, "too_many_lobbies", "The server has no room for another lobby.");
    return true;
  }
  if (r) leave_room(c, "", "", false);
  auto room = std::make_unique<Room>();
  room->id = next_room++;
  room->game_id = c->game_id;
  room->name = name;
  room->password = password;
  room->max_players = std::clamp(maxp, 2, kMaxRoomPlayers);
  room->rollback = rollback != 0;
  room->delay = std::clamp(delay, 1, kMaxInputDelay);
  room->prediction = std::clamp(prediction, 0, kMaxInputPrediction);
  room->seats[0] = c;
  room->host = c;
  c->room = room->id;
  Room& ref = *room;
  rooms[room->id] = std::move(room);
  send_room(ref);
  send_players(c->game_id);
  agree_allow(ref, c);
  return true;
}

bool Hub::Impl::on_join(Conn* c, Room* r, Reader& rd) {
  std::string id = rd.str(kMaxRoomId), password = rd.str(kMaxPassword);
  if (!rd.done()) return false;
  Room* target = nullptr;
  if (opt.lan && !rooms.empty() && (id.empty() || id.rfind("lan:", 0) == 0)) target = rooms.begin()->second.get();
  for (auto& [rid, room] : rooms)
    if (room_id(*room) == id) target = room.get();
  if (!target || target->game_id != c->game_id) {
    error(c, "no_such_lobby", "That lobby is gone.");
    return true;
  }
  if (target == r) {
    send_room(*r);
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
    if (password.size() != target->password.size() ||
        !same_bytes(reinterpret_cast<const uint8_t*>(password.data()),
                    reinterpret_cast<const uint8_t*>(target->password.data()), password.size())) {
      c->wrong_password.take(t, kWrongPasswordPeer);
      by_address.take(addr, Ledger::kWrongPassword, t);
      error(c, "password_wrong", "Wrong password for this lobby.");
      return true;
    }
  }
  int seat = -1;
  for (int i = 0; i < target->max_players && seat < 0; ++i)
    if (!target->seats[i]) seat = i;
  if (seat < 0) {
    error(c, "lobby_full", "This lobby is full.");
    return true;
  }
  if (r) leave_room(c, "", "", false);
  target->seats[seat] = c;
  c->room = target->id;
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
  if (slot < 0 || slot >= kMaxRoomPlayers || !r->seats[slot] || r->seats[slot] == c) return true;
  leave_room(r->seats[slot], "kicked", "The host removed you from the lobby.", true);
  return true;
}

bool Hub::Impl::on_seat(Conn* c, Room* r, Reader& rd, uint8_t type) {
  int from = type == kCMove ? int(rd.u8()) : -1;
  int to = int(rd.u8());
  if (!rd.done()) return false;
  if (!r) return true;
  if (type == kCMove && r->host != c) {
    error(c, "not_host", "Only the host can move players.");
    return true;
  }
  if (type != kCMove) from = r->seat_of(c);
  if (from < 0 || from >= r->max_players || to < 0 || to >= r->max_players || from == to || !r->seats[from]) {
    error(c, "seat_refused", "That seat cannot be taken.");
    return true;
  }
  if (r->seats[from] == r->host || r->seats[to] == r->host) {
    error(c, "host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats.");
    return true;
  }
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
  if (!r || r->swap_to != c || !r->swap_from) return true;
  Conn* asker = r->swap_from;
  r->swap_from = r->swap_to = nullptr;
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
  if (old != sessions.end() && !old->second->anyone) sessions.erase(old);
  if (sessions.size() >= kMaxSessions)
    return error(c, "server_busy", "The server is running too many matches. Try again in a minute.");
  auto s = std::make_unique<Session>();
  do fill_random(&s->id, sizeof s->id);
  while (s->id == 0 || sessions.count(s->id));
  for (int i = 0; i < kMaxRoomPlayers; ++i)
    if (r.seats[i]) s->slot_count = i + 1;
  s->claim_by = now() + kClaimWindowMs;
  uint64_t expires = uint64_t(std::time(nullptr)) + kClaimWindowMs / 1000;
  for (int i = 0; i < s->slot_count; ++i) {
    if (!r.seats[i]) continue;
    s->slot_used[i] = true;
    s->owner[i] = r.seats[i]->id;
    s->owner_addr[i] = r.seats[i]->addr;
    r.seats[i]->launched = s->id;
    r.seats[i]->launched_slot = i;
    fill_random(s->tickets[i], wire::kTicketBytes);
    Writer w(kSLaunch);
    w.u32(s->id).u8(uint32_t(i)).u8(uint32_t(s->slot_count)).bytes(s->tickets[i], wire::kTicketBytes);
    w.u8(uint32_t(r.delay)).u8(uint32_t(r.rollback)).u8(uint32_t(r.prediction)).u64(expires);
    send(r.seats[i], w);
  }
  std::fprintf(stderr, "[net-server] room %s started session %u with %d slots\n", room_id(r).c_str(), s->id,
               s->slot_count);
  r.session = s->id;
  sessions[s->id] = std::move(s);
}

}  // namespace vnet

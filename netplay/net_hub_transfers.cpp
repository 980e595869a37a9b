// Package transfers: a guest's request, the host's package relayed chunk by
// chunk, and the grants that pace it so no guest, host, address or room
// holds more of the relay than its share.
#include <algorithm>
#include <cstdio>

#include "netplay/net_hub_internal.h"

namespace vnet {

namespace {

// What a transfer waited for, timed for the rate floor (see too_slow).
enum { kWaitHost, kWaitGuest, kWaitRelay };
// A grant its host leaves unsent this long is taken back (see pace_transfers).
constexpr int64_t kGrantIdleMs = 3000;
// Requests of one guest for one package: a few retries at once, then one
// every ten seconds; the package versions a guest's buckets remember.
constexpr Rate kModAskRate{3, 0.1};
constexpr size_t kMaxModAskKeys = 64;

// The host sends a package only as far as the relay lets it: while what
// the guest's link holds, with what the host may still send, stays under
// the limit. A slow guest pauses its transfer instead of piling the
// package up in the server.
//
// All transfers together hold no more than the relay's total, and no
// address more than its share of it: a quarter of the total, less as more
// send (the total over their number), so a few strangers cannot hold it
// all. A room's share is half the total, less as more rooms send, and each
// guest of it receiving a package holds no more than its part of that
// share: the share over the room's guests receiving. So a guest is served
// as fast as it takes its package, and a guest arriving finds its part
// free however much the room's slower guests hold. What a guest's link
// holds is charged to the guest's address, what a host may still send to
// both ends' addresses. Grants go to the transfers that went longest
// without one first; a grant its host leaves unsent for kGrantIdleMs is
// taken back from the total and the guest's address. A transfer that moves
// nothing for the stall time ends (see stalled), also one that waits that
// long for the relay to have room or for its host to start it.
struct Charges {
  std::unordered_map<uint32_t, size_t> address;
  std::unordered_map<uint32_t, size_t> receiving;  // a room's transfers under way
  size_t total = 0;
};

}  // namespace

void Hub::Impl::refuse_transfer(Conn* guest, uint32_t id, const std::string& sentence) {
  Writer w(kSModRefused);
  w.u32(id).str(sentence);
  send(guest, w);
}

void Hub::Impl::cancel_to_host(Room& r, const Room::Transfer& t) {
  if (!r.host) return;
  Writer w(kSModCancel);
  w.u32(t.guest ? t.guest->id : 0).u32(t.id);
  send(r.host, w);
}

// A transfer the relay refuses ends: the guest hears why, the host stops.
void Hub::Impl::fail_transfer(Room& r, Room::Transfer* t, const std::string& sentence) {
  refuse_transfer(t->guest, t->id, sentence);
  cancel_to_host(r, *t);
  r.drop(t);
}

// A member leaves: its transfers end, and the other side hears of it.
void Hub::Impl::drop_transfers(Room& r, Conn* c) {
  for (auto it = r.transfers.begin(); it != r.transfers.end();) {
    if (it->guest == c) {
      cancel_to_host(r, *it);
      it = r.transfers.erase(it);
    } else if (r.host == c) {
      refuse_transfer(it->guest, it->id, "the host left the lobby");
      it = r.transfers.erase(it);
    } else {
      ++it;
    }
  }
}

Room::Transfer* Hub::Impl::transfer_of(Room& r, uint32_t guest_id, uint32_t id) {
  for (auto& t : r.transfers)
    if (t.guest && t.guest->id == guest_id && t.id == id) return &t;
  return nullptr;
}

bool Hub::Impl::on_mod_get(Conn* c, Room* r, Reader& rd) {
  uint32_t id = rd.u32();
  std::string pkg = rd.str(kMaxPackageId), ver = rd.str(kMaxPackageVersion);
  if (!rd.done()) return false;
  if (!r || r->host == c || !r->host) return true;
  const ModPlanWire* row = nullptr;
  if (r->has_plan)
    for (auto& p : r->plan_rows)
      if (p.id == pkg && p.version == ver) row = &p;
  if (!row) {
    refuse_transfer(c, id, "that package is not part of this lobby's mods");
    return true;
  }
  if (!row->offered) {
    refuse_transfer(c, id, "too large to send from the host; install it yourself");
    return true;
  }
  if (!ask_allowed(c, pkg + "@" + ver)) {
    ++throttled;
    refuse_transfer(c, id, "you asked the host for that package too often; wait a few seconds and try again");
    return true;
  }
  // One transfer per guest: a new request replaces the old one.
  for (auto it = r->transfers.begin(); it != r->transfers.end();) {
    if (it->guest != c) {
      ++it;
      continue;
    }
    cancel_to_host(*r, *it);
    it = r->transfers.erase(it);
  }
  if (r->transfers.size() >= 64) {
    refuse_transfer(c, id, "the host is sending too many packages; try again in a minute");
    return true;
  }
  Room::Transfer t;
  t.guest = c;
  t.id = id;
  t.package = pkg;
  t.version = ver;
  t.moved_at = now();
  r->transfers.push_back(t);
  Writer w(kSModGet);
  w.u32(c->id).u32(id).str(pkg).str(ver);
  send(r->host, w);
  return true;
}

bool Hub::Impl::on_mod_cancel(Conn* c, Room* r, Reader& rd) {
  uint32_t id = rd.u32();
  if (!rd.done()) return false;
  if (!r) return true;
  if (Room::Transfer* t = transfer_of(*r, c->id, id)) {
    cancel_to_host(*r, *t);
    r->drop(t);
  }
  return true;
}

bool Hub::Impl::on_mod_refuse(Conn* c, Room* r, Reader& rd) {
  uint32_t to = rd.u32(), id = rd.u32();
  std::string sentence = rd.str(kMaxSentence);
  if (!rd.done() || !r || r->host != c || !valid_mod_text(sentence, kMaxSentence)) return false;
  if (Room::Transfer* t = transfer_of(*r, to, id)) {
    refuse_transfer(t->guest, id, sentence);
    r->drop(t);
  }
  return true;
}

// The host's package messages on the mods channel, checked against the
// transfer the guest asked for: size, order and bounds.
bool Hub::Impl::mod_send(Conn* c, Room* r, const uint8_t* data, size_t n) {
  Reader rd(data, n);
  uint32_t to = rd.u32(), id = rd.u32();
  if (data[0] == kCModSend) {
    std::string pkg = rd.str(kMaxPackageId), ver = rd.str(kMaxPackageVersion);
    uint32_t total = rd.u32();
    std::string digest = rd.str(kDigestHex);
    if (!rd.done() || !r || r->host != c) return false;
    Room::Transfer* t = transfer_of(*r, to, id);
    if (!t || t->sending || t->package != pkg || t->version != ver) return false;
    if (total == 0 || total > kMaxModPackage || !valid_digest(digest)) {
      fail_transfer(*r, t, "the host offered a package this lobby cannot carry");
      return false;
    }
    t->sending = true;
    t->total = total;
    t->next = 0;
    t->granted = 0;
    t->moved_at = t->used_at = t->turn_at = t->floor_at = now();
    t->floor_next = 0;
    Writer w(kSModSend);
    w.u32(id).str(pkg).str(ver).u32(total).str(digest);
    send(t->guest, w, kChannelMods);
    // Its first grant at once, unless others wait for room.
    pace_transfers(t);
    return true;
  }
  uint32_t offset = rd.u32();
  if (!rd.ok || !r || r->host != c) return false;
  size_t size = n - rd.at;
  Room::Transfer* t = transfer_of(*r, to, id);
  if (!t) return true;  // cancelled meanwhile: chunks still in flight are dropped quietly
  if (!t->sending || offset != t->next || size == 0 || size > kMaxModChunk || size > t->total - t->next) {
    fail_transfer(*r, t, "the host's package arrived out of order");
    return false;
  }
  if (size > t->granted - t->next) {
    fail_transfer(*r, t, "the host sent more of the package than the relay let it");
    return false;
  }
  Writer w(kSModChunk);
  w.u32(id).u32(offset);
  size_t head = w.b.size();
  w.bytes(data + rd.at, size);
  if (opt.corrupt_mod_chunk > 0 && ++chunks_relayed == uint64_t(opt.corrupt_mod_chunk)) w.b[head + size / 2] ^= 0x01;
  send(t->guest, w, kChannelMods);
  t->next += uint32_t(size);
  t->moved_at = t->used_at = now();
  if (t->next >= t->granted) t->reclaimed = false;
  if (t->next == t->total) r->drop(t);
  return true;
}

// Bytes the server holds for a peer: sent and not yet acknowledged, and
// queued behind them.
size_t Hub::Impl::queued_bytes(ENetPeer* peer) {
  size_t n = peer->reliableDataInTransit;
  for (ENetListIterator i = enet_list_begin(&peer->outgoingCommands); i != enet_list_end(&peer->outgoingCommands);
       i = enet_list_next(i))
    n += reinterpret_cast<ENetOutgoingCommand*>(i)->fragmentLength;
  return n;
}

// At most that part of the total, and the total over its holders: all
// their shares together never pass the total.
size_t Hub::Impl::share_of(size_t part_of_total, size_t holders) const {
  return relay_total() / std::max(part_of_total, holders);
}

size_t Hub::Impl::relay_total() const {
  return std::max(opt.mod_total_limit, std::max(opt.mod_queue_limit, kMaxModChunk));
}

// Grants and stalls once a tick; `only`: a grant for that transfer alone,
// when no other waits for room.
void Hub::Impl::pace_transfers(const Room::Transfer* only) {
  const int64_t t = now();
  const size_t limit = std::max(opt.mod_queue_limit, kMaxModChunk);
  struct Item {
    Room* room;
    size_t index;
    size_t queued;  // what the guest's link holds
  };
  std::vector<Item> items;
  std::vector<ENetPeer*> pacing;
  Charges held;
  held.total = mods_queued;
  std::set<uint32_t> senders;
  for (auto& [rid, r] : rooms) {
    for (size_t i = 0; i < r->transfers.size(); ++i) {
      Room::Transfer& x = r->transfers[i];
      if (!x.sending || !x.guest || !x.guest->peer || !r->host) continue;
      if (!x.reclaimed && x.granted > x.next && t - x.used_at >= kGrantIdleMs) {
        x.reclaimed = true;
        std::fprintf(stderr, "[relay] package transfer %u: the host left %u granted bytes unsent; taken back\n",
                     x.id, x.granted - x.next);
      }
      const size_t queued = queued_bytes(x.guest->peer), unsent = x.granted - x.next;
      if (x.looked_at > 0) {
        const int on = x.waits == Room::Transfer::kRelay ? kWaitRelay
                       : queued > unsent                 ? kWaitGuest
                       : unsent > 0                      ? kWaitHost
                                                         : -1;
        if (on >= 0) x.waited_ms[on] += t - x.looked_at;
      }
      x.looked_at = t;
      const uint32_t g = x.guest->addr, h = r->host->addr;
      if (x.reclaimed) {
        held.address[h] += unsent;
      } else {
        held.total += unsent;
        held.address[g] += queued + unsent;
        if (h != g) held.address[h] += unsent;
      }
      ++held.receiving[rid];
      senders.insert(g);
      senders.insert(h);
      items.push_back({r.get(), i, queued});
      // The guest's link is paced while it carries a package (once a
      // tick, however many it carries).
      if (std::find(pacing.begin(), pacing.end(), x.guest->peer) == pacing.end()) {
        x.guest->pace.step(x.guest->peer, host ? host->serviceTime : 0);
        pacing.push_back(x.guest->peer);
      }
    }
  }
  // A link whose transfers ended is paced until what it holds has gone.
  for (ENetPeer* p : paced) {
    auto c = conns.find(p);
    if (std::find(pacing.begin(), pacing.end(), p) != pacing.end() || c == conns.end() || !c->second->peer ||
        p->state != ENET_PEER_STATE_CONNECTED)
      continue;
    if (queued_bytes(p) == 0) {
      LinkPace::release(p);
    } else {
      c->second->pace.step(p, host ? host->serviceTime : 0);
      pacing.push_back(p);
    }
  }
  paced.swap(pacing);
  const size_t rooms_sending = held.receiving.size();
  const size_t address_share = share_of(4, senders.size()), room_share = share_of(2, rooms_sending);
  // The longest without a grant first.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.room->transfers[a.index].turn_at < b.room->transfers[b.index].turn_at;
  });
  bool relay_waits = false;
  for (const Item& it : items) {
    Room& r = *it.room;
    Room::Transfer& x = r.transfers[it.index];
    if (only && (x.waits == Room::Transfer::kRelay && &x != only)) return;
    if (only && &x != only) continue;
    if (!x.sending || !x.guest || !x.guest->peer || !r.host || x.reclaimed || x.granted >= x.total) continue;
    const size_t unsent = x.granted - x.next, own = it.queued + unsent;
    if (own + kMaxModChunk > limit) {
      x.waits = Room::Transfer::kGuest;
      if (!x.paused && x.granted == x.next) {
        x.paused = true;
        std::fprintf(stderr, "[relay] package transfer %u paused for a slow guest: %zu bytes queued (limit %zu)\n",
                     x.id, it.queued, limit);
      }
      continue;
    }
    const uint32_t g = x.guest->addr, h = r.host->addr;
    auto room_left = [](size_t share, size_t used) { return share > used ? share - used : 0; };
    const size_t part = room_share / std::max<size_t>(1, held.receiving[r.id]);
    // A grant is a chunk at least while a share holds four, a quarter of a
    // share when many send: no trickle of tiny grants.
    const size_t piece = std::clamp<size_t>(std::min(address_share, part) / 4, 1, kMaxModChunk);
    const size_t room = std::min({limit - own, room_left(part, own), room_left(relay_total(), held.total),
                                  room_left(address_share, held.address[g]),
                                  room_left(address_share, held.address[h])});
    // A piece or more, or the rest of the package.
    const size_t rest = x.total - x.granted;
    const size_t more = room >= rest ? rest : room >= piece ? room : 0;
    if (more == 0) {
      x.waits = Room::Transfer::kRelay;
      relay_waits = true;
      continue;
    }
    x.granted += uint32_t(more);
    x.used_at = x.turn_at = t;
    x.waits = Room::Transfer::kNone;
    x.paused = false;
    held.total += more;
    held.address[g] += more;
    if (h != g) held.address[h] += more;
    Writer w(kSModGrant);
    w.u32(x.guest->id).u32(x.id).u32(x.granted);
    send(r.host, w);
  }
  if (only) return;
  if (relay_waits && !relay_full_told) {
    relay_full_told = true;
    std::fprintf(stderr,
                 "[relay] package grants wait: %zu bytes held for all transfers (limit %zu; %zu a room, %zu an "
                 "address)\n",
                 held.total, relay_total(), room_share, address_share);
  } else if (!relay_waits) {
    relay_full_told = false;
  }
  for (auto& [rid, r] : rooms)
    for (auto x = r->transfers.begin(); x != r->transfers.end();)
      x = stalled(*r, *x, t) ? r->transfers.erase(x) : x + 1;
}

// Whichever side a transfer waits on, one that moves nothing for the
// stall time ends, and both sides hear why: the guest's connection when
// the relay holds the host back for it, the relay when it had no room,
// else the host, also one the host never started (a host serves the
// package versions asked of it in turn). True when the transfer ended.
bool Hub::Impl::stalled(Room& r, Room::Transfer& t, int64_t now) {
  if (t.sending && too_slow(r, t, now)) return true;
  if (now - t.moved_at < opt.mod_stall_ms) return false;
  const bool host = !t.sending || t.next < t.granted;
  const char* why = !t.sending                             ? "the host never started it"
                    : host                                 ? "the host sent nothing"
                    : t.waits == Room::Transfer::kRelay    ? "the relay had no room"
                                                            : "the guest took nothing";
  std::fprintf(stderr, "[relay] package transfer %u stalled: %s\n", t.id, why);
  refuse_transfer(t.guest, t.id,
                  host ? "the package stopped arriving (the host sent nothing for too long); try the download again"
                  : t.waits == Room::Transfer::kRelay
                      ? "the lobby server's package relay is busy with other downloads; try the download again in a "
                        "few minutes"
                      : "the package stopped arriving (your connection took nothing for too long); try the download "
                        "again");
  cancel_to_host(r, t);
  return true;
}

// c's link closed or stopped answering (ENet gave up on it): its
// transfers end with the room it leaves, and the log says so.
void Hub::Impl::link_lost(Conn* c) {
  Room* r = room_of(c);
  if (!r) return;
  for (const Room::Transfer& t : r->transfers)
    if (t.guest == c || r->host == c)
      std::fprintf(stderr,
                   "[relay] package transfer %u ended: the %s's link closed or stopped answering (%u of %u bytes "
                   "relayed)\n",
                   t.id, t.guest == c ? "guest" : "host", t.next, t.total);
}

// A transfer under way that moved less than the floor's rate over the
// floor's time ends, unless the relay held it back: both sides hear why.
// True when it ended.
bool Hub::Impl::too_slow(Room& r, Room::Transfer& t, int64_t now) {
  const int64_t span = now - t.floor_at;
  if (opt.mod_floor_ms <= 0 || span < opt.mod_floor_ms) return false;
  const uint64_t moved = t.next - t.floor_next;
  int64_t waited[3];
  std::copy(t.waited_ms, t.waited_ms + 3, waited);
  std::fill(t.waited_ms, t.waited_ms + 3, 0);
  t.floor_at = now;
  t.floor_next = t.next;
  if (moved * 1000 >= uint64_t(opt.mod_floor_bytes) * uint64_t(span) ||
      waited[kWaitRelay] >= std::max(waited[kWaitHost], waited[kWaitGuest]))
    return false;
  const bool host = waited[kWaitHost] > waited[kWaitGuest];
  char rate[80];
  if (opt.mod_floor_bytes % 1024 == 0 && opt.mod_floor_bytes > 0)
    std::snprintf(rate, sizeof rate, "%zu KiB a second for %lld s", opt.mod_floor_bytes / 1024,
                  (long long)(span / 1000));
  else
    std::snprintf(rate, sizeof rate, "%zu bytes a second for %lld s", opt.mod_floor_bytes, (long long)(span / 1000));
  std::fprintf(stderr, "[relay] package transfer %u ended: %u bytes in %lld ms, under %s (%s)\n", t.id,
               unsigned(moved), (long long)span, rate, host ? "the host" : "the guest");
  char sentence[kMaxSentence + 1];
  std::snprintf(sentence, sizeof sentence, "the package came too slowly (%s under %s); try the download again",
                host ? "the host sent it" : "your connection took it", rate);
  refuse_transfer(t.guest, t.id, sentence);
  cancel_to_host(r, t);
  if (r.host) {
    std::snprintf(sentence, sizeof sentence, "Sending %s %s to %s ended: %s under %s.", t.package.c_str(),
                  t.version.c_str(), t.guest ? t.guest->name.c_str() : "a guest",
                  host ? "it was sent" : "their connection took it", rate);
    error(r.host, "mod_transfer_slow", sentence);
  }
  return true;
}

// Whether c may ask for the package version `key` again now.
bool Hub::Impl::ask_allowed(Conn* c, const std::string& key) {
  const int64_t t = now();
  auto it = c->mod_asks.find(key);
  if (it == c->mod_asks.end()) {
    // Buckets that refilled remember nothing worth keeping.
    for (auto k = c->mod_asks.begin(); c->mod_asks.size() >= kMaxModAskKeys && k != c->mod_asks.end();)
      k = k->second.full(t, kModAskRate) ? c->mod_asks.erase(k) : std::next(k);
    if (c->mod_asks.size() >= kMaxModAskKeys) return false;
    it = c->mod_asks.emplace(key, TokenBucket{}).first;
  }
  return it->second.take(t, kModAskRate);
}

}  // namespace vnet

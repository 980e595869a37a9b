// Lobbies strangers make to hold them all or fill the list, lobbies whose
// hosts say nothing, and a kicked stranger who comes back: an honest player
// still makes a room, finds it listed, keeps it, and a friend gets the seat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netplay/net_backend.h"
#include "netplay/net_hub.h"
#include "netplay/net_proto.h"
#include "tests/netplay/net_limits_fixture.h"
#include "tests/netplay/net_test_client.h"

namespace net_limits {

namespace {

constexpr char kAddressShare[] = "Your address already hosts 4 lobbies, as many as one address may. Close one first.";
constexpr char kNetworkShare[] =
    "Addresses of your network already host 16 lobbies, as many as one network may. Try again later.";
constexpr char kClosedSilent[] =
    "The lobby was closed: its host had said nothing for a minute and another player needed its place.";
constexpr char kServerFull[] = "The server has no room for another lobby.";
constexpr char kKickedOut[] = "The host removed you from this lobby, so you cannot join it again while it lasts.";

// An error's or a removal's code and sentence.
using Said = std::pair<std::string, std::string>;
Said too_many(const char* sentence) { return {"too_many_lobbies", sentence}; }

std::vector<uint8_t> create_message(const std::string& name, uint8_t max = 4) {
  Writer w(kCCreate);
  w.str(name).str("").u8(max).u8(1).u8(2).u8(8);
  return w.b;
}

// The room ids of a lobby list message, in order.
std::vector<std::string> listed_ids(const std::vector<uint8_t>& m) {
  std::vector<std::string> ids;
  Reader rd(m.data(), m.size());
  const uint32_t count = rd.u32();
  for (uint32_t i = 0; i < count && rd.ok; ++i) {
    ids.push_back(rd.str(kMaxRoomId));
    rd.str(kMaxRoomName);
    rd.u8();
    rd.u8();
    rd.u8();
    rd.str(2);
  }
  return ids;
}

// The code and sentence of `o`'s last kSLeft ({"", ""} when none).
Said left_why(const HostilePeers::One& o) {
  const auto* m = last_of(o, kSLeft);
  if (!m) return {};
  Reader rd(m->data(), m->size());
  std::string code = rd.str(kMaxCode);
  return {code, rd.str(kMaxSentence)};
}

// Each link of `p` asks for a lobby named after it; waits until each heard
// its room or an error (also when it heard one before).
void make_lobbies(InProcess& s, HostilePeers& p, const std::string& prefix,
                  const std::vector<HostilePeers*>& also = {}, const std::function<void()>& beside = nullptr) {
  std::vector<size_t> heard;
  for (size_t i = 0; i < p.peers.size(); ++i) {
    heard.push_back(p.peers[i].count(kSRoom) + p.peers[i].count(kSError));
    p.send(i, create_message(prefix + std::to_string(i)));
  }
  p.flush();
  std::vector<HostilePeers*> pumped = also;
  pumped.push_back(&p);
  ASSERT_TRUE(s.pump(pumped, [&] {
    for (size_t i = 0; i < p.peers.size(); ++i)
      if (p.peers[i].count(kSRoom) + p.peers[i].count(kSError) == heard[i]) return false;
    return true;
  }, 10, beside));
}

std::vector<std::string> names_of(const std::string& prefix, size_t n) {
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

size_t rooms_made(const HostilePeers& p) {
  size_t n = 0;
  for (auto& o : p.peers) n += o.count(kSRoom) > 0;
  return n;
}

}  // namespace

namespace {

// Strangers on `addresses` with `links` links each: every link says hello
// and asks for a lobby in the game ardenfall-usa. The links are drained,
// not waited on: hundreds of waits of a millisecond a round would cost more
// than the hub's work.
struct Crowd {
  InProcess& s;
  std::vector<std::unique_ptr<HostilePeers>> hosts;
  std::vector<HostilePeers*> all;  // theirs, and those the test adds
  Crowd(InProcess& hub, const std::vector<std::string>& addresses, size_t links) : s(hub) {
    for (const std::string& a : addresses) {
      hosts.push_back(std::make_unique<HostilePeers>(a, s.port(), int(links)));
      all.push_back(hosts.back().get());
    }
    EXPECT_TRUE(pump([&] { return each([](const HostilePeers::One& o) { return o.connected; }); }));
    for (size_t a = 0; a < hosts.size(); ++a)
      for (size_t i = 0; i < links; ++i)
        hosts[a]->send(i, hello_message("S" + std::to_string(a) + "-" + std::to_string(i)));
    for (HostilePeers* p : all) p->flush();
    EXPECT_TRUE(pump([&] { return each([](const HostilePeers::One& o) { return o.count(kSWelcome) == 1; }); }));
    for (size_t a = 0; a < hosts.size(); ++a)
      for (size_t i = 0; i < links; ++i)
        hosts[a]->send(i, create_message("Lobby " + std::to_string(a) + "-" + std::to_string(i)));
    for (HostilePeers* p : all) p->flush();
    EXPECT_TRUE(pump([&] {
      return each([](const HostilePeers::One& o) { return o.count(kSRoom) + o.count(kSError) > 0; });
    }));
  }
  bool pump(const std::function<bool()>& done) {
    return s.pump({}, done, 30, [&] {
      for (HostilePeers* p : all) p->drain();
    });
  }
  bool each(const std::function<bool(const HostilePeers::One&)>& f) const {
    for (auto& p : hosts)
      if (!p->all(f)) return false;
    return true;
  }
  // Their lobbies; the most one address holds; their links refused with `why`.
  size_t made(size_t* most = nullptr) const {
    size_t n = 0;
    for (auto& p : hosts) {
      n += rooms_made(*p);
      if (most) *most = std::max(*most, rooms_made(*p));
    }
    return n;
  }
  size_t refused(const Said& why) const {
    size_t n = 0;
    for (auto& p : hosts)
      for (auto& o : p->peers) n += last_error(o) == why;
    return n;
  }
};

// An honest player from `from` asks for a room in `game` beside the crowd,
// then for the game's list.
struct Honest {
  std::string room;
  Said refused;
  std::vector<std::string> listed;
};
Honest honest_room(Crowd& c, const std::string& from, const char* game) {
  Honest h;
  HostilePeers p(from, c.s.port(), 1);
  c.all.push_back(&p);
  EXPECT_TRUE(c.pump([&] { return p.peers[0].connected; }));
  p.send(0, hello_message("Honest", game));
  p.send(0, create_message("Honest room"));
  p.flush();
  EXPECT_TRUE(c.pump([&] { return p.peers[0].count(kSRoom) + p.peers[0].count(kSError) > 0; }));
  h.room = room_id_of(p.peers[0]);
  h.refused = last_error(p.peers[0]);
  p.send(0, bare(kCList));
  p.flush();
  EXPECT_TRUE(c.pump([&] { return p.peers[0].count(kSList) > 0; }));
  if (const auto* m = last_of(p.peers[0], kSList)) h.listed = listed_ids(*m);
  c.all.pop_back();
  return h;
}

std::string said(const Honest& h) { return h.room.empty() ? h.refused.first + ": " + h.refused.second : "a room"; }

bool listed(const Honest& h) { return std::find(h.listed.begin(), h.listed.end(), h.room) != h.listed.end(); }

}  // namespace

// Strangers on 63 addresses, each of a network of its own, open 16 links
// each (the default cap), and every link says hello and asks for a lobby in
// the honest player's game: 1,008 asked for, more than the server's 1,000.
// Each address gets 4 and the rest hear why; an honest player then makes a
// room, in that game and in another, and finds it in the game's list of
// 200, beside 252 of theirs.
TEST(NetLimits, LobbiesFromAFewDozenAddressesLeaveAnHonestPlayerARoomItFindsListed) {
  InProcess s;
  std::vector<std::string> addresses;
  for (int a = 0; a < 63; ++a) addresses.push_back("127.0." + std::to_string(20 + a) + ".1");
  Crowd strangers(s, addresses, 16);
  size_t most = 0;
  const size_t made = strangers.made(&most), told_share = strangers.refused(too_many(kAddressShare));
  const Honest same = honest_room(strangers, "127.0.200.1", "ardenfall-usa");
  const Honest other = honest_room(strangers, "127.0.200.2", "brightwick-jpn");
  std::printf("    strangers: %zu lobbies (%zu at most of one address), %zu told their address's share; the honest "
              "player in their game: %s, %zu rows listed; in another: %s\n",
              made, most, told_share, said(same).c_str(), same.listed.size(), said(other).c_str());
  EXPECT_EQ(most, 4u) << "lobbies one address holds";
  EXPECT_EQ(made, 63u * 4) << "lobbies of the strangers";
  EXPECT_EQ(told_share, 63u * 12) << "links refused with their address's share";
  for (const Honest* h : {&same, &other}) {
    ASSERT_FALSE(h->room.empty()) << "the honest player was refused: " << said(*h);
    EXPECT_TRUE(listed(*h)) << "its room is not in the list";
  }
  EXPECT_EQ(same.listed.size(), 200u) << "rows of the list";
}

// Strangers on 252 addresses of 63 networks (4 of each) make the server's
// 1,000 lobbies, and 8 more are refused; one of them, the first made, keeps
// its link alive every 20 s of the hub's clock. A player from elsewhere is
// refused while the others are young; a minute and a second on, the
// longest silent lobby gives way to it, never the one kept alive.
TEST(NetLimits, AServerFullOfLobbiesMakesWayFromTheLongestSilentOne) {
  InProcess s;
  std::vector<std::string> addresses;
  for (int n = 0; n < 63; ++n)
    for (int k = 0; k < 4; ++k) addresses.push_back("127.0." + std::to_string(20 + n) + "." + std::to_string(k + 1));
  Crowd strangers(s, addresses, 4);
  const size_t made = strangers.made();
  const size_t told_full = strangers.refused(too_many(kServerFull));
  const Honest early = honest_room(strangers, "127.0.200.1", "ardenfall-usa");
  HostilePeers& kept = *strangers.hosts[0];
  for (int second = 1; second <= 61; ++second) {
    s.t += 1000;
    if (second % 20 == 0) {
      const size_t alive = oks(kept.peers[0], kCAlive);
      kept.send(0, bare(kCAlive));
      kept.flush();
      ASSERT_TRUE(strangers.pump([&] { return oks(kept.peers[0], kCAlive) > alive; }));
    }
  }
  const Honest late = honest_room(strangers, "127.0.200.1", "ardenfall-usa");
  // Of lobbies silent as long, the oldest (the first made) gives way.
  size_t closed = 0;
  std::string which, oldest_silent;
  auto number = [](const std::string& id) { return id.empty() ? 0ul : std::stoul(id.substr(1)); };
  for (auto& p : strangers.hosts)
    for (size_t i = 0; i < p->peers.size(); ++i) {
      const std::string id = room_id_of(p->peers[i]);
      if (left_why(p->peers[i]) == Said("lobby_closed", kClosedSilent)) {
        ++closed;
        which = id;
      }
      if (!id.empty() && &p->peers[i] != &kept.peers[0] &&
          (oldest_silent.empty() || number(id) < number(oldest_silent)))
        oldest_silent = id;
    }
  std::printf("    strangers: %zu lobbies, %zu told the server is full; the player: %s, then %s; %zu lobby gave way "
              "(%s)\n",
              made, told_full, said(early).c_str(), said(late).c_str(), closed, which.c_str());
  EXPECT_EQ(made, 1000u);
  EXPECT_EQ(told_full, 8u);
  EXPECT_EQ(early.refused, too_many(kServerFull));
  ASSERT_FALSE(late.room.empty()) << "no silent lobby gave way: " << said(late);
  EXPECT_TRUE(listed(late));
  EXPECT_EQ(closed, 1u);
  ASSERT_FALSE(room_id_of(kept.peers[0]).empty());
  EXPECT_EQ(left_why(kept.peers[0]), Said()) << "the lobby kept alive gave way";
  EXPECT_EQ(which, oldest_silent) << "not the longest silent lobby gave way";
}

// An honest host (the launcher's backend, on the hub's clock, from
// 127.0.0.1) has a lobby; strangers on 4 other addresses of its network
// make 15 more and then say nothing: the network's 16. The 16th stranger's
// lobby, and a newcomer's of that network, are refused with the network's
// share, a fifth of one address's with the address's. A minute and a
// second on, with the launcher's page open, the address's fifth gets its
// place from that address's longest silent lobby, 14 newcomers from the
// others' (each of their hosts and players told why), the 15th and 16th are
// refused: the honest lobby, whose launcher said nothing but its
// keep-alives, never gave way.
TEST(NetLimits, SilentLobbiesGiveWayWhereTheirShareIsHeldAndAnOpenLobbyNever) {
  InProcess s;
  NetTestClient launcher("127.0.0.1:" + std::to_string(s.port()), "", [&] { return s.t; });
  auto pump_launcher = [&] { launcher.t->pump(launcher.u()); };
  launcher.t->connect(launcher.u());
  ASSERT_TRUE(s.pump({}, [&] { return launcher.t->is_connected(launcher.u()) != 0; }, 10, pump_launcher));
  ASSERT_EQ(launcher.t->create_lobby(launcher.u(), "Honest room", "", "", nullptr, 0, 2), 0);
  ASSERT_TRUE(s.pump({}, [&] { return launcher.t->in_room(launcher.u()) != 0; }, 10, pump_launcher));
  std::vector<std::unique_ptr<HostilePeers>> strangers;
  std::vector<HostilePeers*> all;
  for (int a = 0; a < 4; ++a) {
    strangers.push_back(std::make_unique<HostilePeers>("127.0.0." + std::to_string(10 + a), s.port(), 4));
    all.push_back(strangers.back().get());
    join(s, *strangers.back(), names_of("Q" + std::to_string(a) + "-", 4));
    make_lobbies(s, *strangers.back(), "Quiet " + std::to_string(a) + "-");
  }
  // A guest sits in the first stranger's first lobby.
  HostilePeers guest("127.0.40.1", s.port(), 1);
  join(s, guest, {"Guest"});
  guest.send(0, join_message(room_id_of(strangers[0]->peers[0]), ""));
  guest.flush();
  ASSERT_TRUE(s.pump({&guest}, [&] { return guest.peers[0].count(kSRoom) > 0; }));
  all.push_back(&guest);
  size_t made = 0;
  for (auto& p : strangers) made += rooms_made(*p);
  EXPECT_EQ(made, 15u);
  EXPECT_EQ(last_error(strangers[3]->peers[3]), too_many(kNetworkShare));
  HostilePeers fifth("127.0.0.10", s.port(), 1), watcher("127.0.50.1", s.port(), 1);
  std::vector<std::unique_ptr<HostilePeers>> newcomers;
  for (int a = 0; a < 4; ++a)
    newcomers.push_back(std::make_unique<HostilePeers>("127.0.0." + std::to_string(20 + a), s.port(), 4));
  std::vector<HostilePeers*> knocking = {&fifth, &watcher};
  for (auto& p : newcomers) knocking.push_back(p.get());
  for (HostilePeers* p : knocking) {
    join(s, *p, names_of("N" + std::to_string(all.size()) + "-", p->peers.size()));
    all.push_back(p);
  }
  make_lobbies(s, fifth, "Fifth", all, pump_launcher);
  EXPECT_EQ(last_error(fifth.peers[0]), too_many(kAddressShare));
  newcomers[0]->send(0, create_message("Early"));
  newcomers[0]->flush();
  ASSERT_TRUE(s.pump(all, [&] { return newcomers[0]->peers[0].count(kSError) > 0; }, 10, pump_launcher));
  EXPECT_EQ(last_error(newcomers[0]->peers[0]),
            too_many(kNetworkShare));
  // 61 s of the hub's clock, a second at a time; the launcher's page is
  // pumped all along, and only the watcher (of no lobby) speaks.
  for (int second = 1; second <= 61; ++second) {
    s.t += 1000;
    watcher.send(0, bare(kCList));
    watcher.flush();
    ASSERT_TRUE(s.pump(all, [&] { return watcher.peers[0].count(kSList) == size_t(second); }, 10, pump_launcher));
  }
  auto closed = [&](const HostilePeers& p) {
    size_t n = 0;
    for (auto& o : p.peers) n += left_why(o) == Said("lobby_closed", kClosedSilent);
    return n;
  };
  make_lobbies(s, fifth, "Fifth", all, pump_launcher);
  EXPECT_EQ(fifth.peers[0].count(kSRoom), 1u) << "the address's fifth lobby found no place";
  EXPECT_EQ(closed(*strangers[0]), 1u) << "its address's own silent lobby did not give way";
  // The newcomers one at a time, so the order is theirs.
  std::vector<Said> refusals;
  size_t newcomer_rooms = 0;
  for (auto& p : newcomers)
    for (size_t i = 0; i < p->peers.size(); ++i) {
      const size_t from = p->peers[i].got.size();
      p->send(i, create_message("New" + std::to_string(i)));
      p->flush();
      ASSERT_TRUE(s.pump(all, [&] {
        for (size_t k = from; k < p->peers[i].got.size(); ++k)
          if (p->peers[i].got[k][0] == kSRoom || p->peers[i].got[k][0] == kSError) return true;
        return false;
      }, 10, pump_launcher));
      bool room = false;
      for (size_t k = from; k < p->peers[i].got.size(); ++k) room |= p->peers[i].got[k][0] == kSRoom;
      newcomer_rooms += room;
      if (!room) refusals.push_back(last_error(p->peers[i], from));
    }
  s.settle(all, 20, pump_launcher);
  size_t closed_all = 0;
  for (auto& p : strangers) closed_all += closed(*p);
  launcher.t->request_lobby_list(launcher.u());
  bool listed = false;
  ASSERT_TRUE(s.pump(all, [&] {
    for (int i = 0; i < launcher.t->lobby_count(launcher.u()); ++i) {
      NetplayLobbyRow row{};
      if (launcher.t->lobby_get(launcher.u(), i, &row) && std::strcmp(row.name, "Honest room") == 0) listed = true;
    }
    return listed;
  }, 10, pump_launcher));
  std::printf("    %zu newcomers' lobbies made, %zu refused; %zu silent lobbies gave way; the honest launcher: %s %s\n",
              newcomer_rooms, refusals.size(), closed_all, launcher.t->in_room(launcher.u()) ? "in its lobby" : "left",
              launcher.error().c_str());
  EXPECT_EQ(newcomer_rooms, 14u);
  EXPECT_EQ(refusals, std::vector<Said>(2, too_many(kNetworkShare)));
  EXPECT_EQ(closed_all, 15u) << "every silent lobby gave way";
  EXPECT_EQ(left_why(guest.peers[0]), Said("lobby_closed", kClosedSilent))
      << "the player in a lobby that gave way was not told why";
  EXPECT_TRUE(launcher.t->in_room(launcher.u())) << "the honest lobby gave way";
  EXPECT_EQ(launcher.error(), "");
}

namespace {

// The names in the seats of a room message.
std::vector<std::string> seated(const std::vector<uint8_t>& m) {
  Reader rd(m.data(), m.size());
  rd.str(kMaxRoomId);
  rd.str(kMaxRoomName);
  for (int i = 0; i < 7; ++i) rd.u8();
  std::vector<std::string> names;
  for (int k = 0; k < kMaxRoomPlayers && rd.ok; ++k) {
    const bool present = rd.u8() != 0;
    std::string name = rd.str(kMaxName);
    rd.str(kMaxAccountId);
    rd.u8();
    rd.u8();
    rd.str(2);
    rd.u32();
    rd.u8();
    rd.u8();
    rd.u8();
    rd.str(0xffff);
    names.push_back(present ? name : "");
  }
  return names;
}

// How the kicked stranger comes back.
enum class Comeback { kSameLink, kNewLinkOtherName, kElsewhereOwnAccount, kElsewhereOwnName };

}  // namespace

// A stranger takes the second seat of a two-seat public lobby; the host
// removes it once a second, and each time it asks to join again at once
// (ahead of the friend, and within its join rate): on the same link; on a
// new link of its address under another name; from another address, signed
// in to its account and renamed; from another address under its name. The
// friend asks every half second. Each time the stranger is refused, told
// why, and the friend gets the seat at its next ask.
TEST(NetLimits, AKickedStrangerStaysOutOfTheLobbyAndTheFriendGetsTheSeat) {
  const std::vector<std::pair<const char*, Comeback>> rows = {
      {"on the same link", Comeback::kSameLink},
      {"on a new link of its address under another name", Comeback::kNewLinkOtherName},
      {"from another address, signed in to its account under another name", Comeback::kElsewhereOwnAccount},
      {"from another address under its name", Comeback::kElsewhereOwnName},
  };
  for (const auto& [what, how] : rows) {
    SCOPED_TRACE(what);
    InProcess s;
    uint8_t seed[kAccountKeyBytes];
    for (size_t i = 0; i < sizeof seed; ++i) seed[i] = uint8_t(i * 13 + 5);
    const std::string account =
        how == Comeback::kElsewhereOwnAccount ? registered(s, "127.0.32.9", "Stranger", seed) : "";
    HostilePeers host("127.0.30.1", s.port(), 1), pal("127.0.31.1", s.port(), 1), first("127.0.32.1", s.port(), 1);
    join(s, host, {"Host"});
    join(s, pal, {"Friend"});
    join(s, first, {"Stranger"});
    if (!account.empty()) {
      first.send(0, signin_message_for(first.peers[0], account, seed));
      first.flush();
      ASSERT_TRUE(s.pump({&first}, [&] { return first.peers[0].count(kSSignedIn) > 0; }));
    }
    host.send(0, create_message("Friends only", 2));
    host.flush();
    ASSERT_TRUE(s.pump({&host}, [&] { return !room_id_of(host.peers[0]).empty(); }));
    const std::string room = room_id_of(host.peers[0]);
    first.send(0, join_message(room, ""));
    first.flush();
    ASSERT_TRUE(s.pump({&host, &first}, [&] { return first.peers[0].count(kSRoom) > 0; }));
    std::unique_ptr<HostilePeers> again;  // the stranger's new link, for the rows that make one
    HostilePeers* back = &first;
    std::vector<HostilePeers*> all = {&host, &pal, &first};
    size_t kicks = 0, asks = 0, stranger_seated = 0;
    bool pal_seated = false;
    const int64_t t0 = s.t;
    for (int step = 1; step <= 200 && !pal_seated; ++step) {
      s.t = t0 + 100 * step;
      const auto* state = last_of(host.peers[0], kSRoom);
      const bool stranger_in = state && seated(*state)[1] != "" && seated(*state)[1] != "Friend";
      if (step % 10 == 0 && stranger_in) {
        Writer kick(kCKick);
        kick.u8(1);
        host.send(0, kick.b);
        host.flush();
        ++kicks;
        ASSERT_TRUE(s.pump(all, [&] { return seated(*last_of(host.peers[0], kSRoom))[1].empty(); }));
        if (kicks == 1 && how != Comeback::kSameLink) {
          // The stranger comes back as the row says.
          std::string from = how == Comeback::kNewLinkOtherName ? "127.0.32.1" : "127.0.33.1";
          std::string name = how == Comeback::kElsewhereOwnName ? "Stranger" : "Someone";
          if (how != Comeback::kNewLinkOtherName) leave(s, first);
          again = std::make_unique<HostilePeers>(from, s.port(), 1);
          join(s, *again, {name});
          if (how == Comeback::kElsewhereOwnAccount) {
            again->send(0, signin_message_for(again->peers[0], account, seed));
            Writer rename(kCSetName);
            rename.str("Masked");
            again->send(0, rename.b);
            again->flush();
            ASSERT_TRUE(s.pump({again.get()}, [&] { return oks(again->peers[0], kCSetName) > 0; }));
          }
          back = again.get();
          all.push_back(back);
        }
      }
      // Every kick is answered by a join at once, and then once a second.
      if (kicks > 0 && step % 10 == 0) {
        const size_t rooms = back->peers[0].count(kSRoom), errors = back->peers[0].count(kSError);
        back->send(0, join_message(room, ""));
        back->flush();
        ++asks;
        ASSERT_TRUE(s.pump(all, [&] {
          return back->peers[0].count(kSRoom) > rooms || back->peers[0].count(kSError) > errors;
        }));
        stranger_seated += back->peers[0].count(kSRoom) > rooms;
      }
      if (step % 5 == 0) {
        const size_t errors = pal.peers[0].count(kSError);
        pal.send(0, join_message(room, ""));
        pal.flush();
        ASSERT_TRUE(s.pump(all, [&] {
          return pal.peers[0].count(kSRoom) > 0 || pal.peers[0].count(kSError) > errors;
        }));
        pal_seated = pal.peers[0].count(kSRoom) > 0;
      }
    }
    std::printf("    %zu kicks; the stranger asked %zu times and sat down %zu; the friend %s\n", kicks, asks,
                stranger_seated, pal_seated ? "got the seat" : "never got the seat");
    EXPECT_TRUE(pal_seated) << "the friend never got the seat";
    EXPECT_EQ(stranger_seated, 0u) << "the kicked stranger sat down again";
    ASSERT_GT(asks, 0u);
    EXPECT_EQ(last_error(back->peers[0]), Said("kicked", kKickedOut));
  }
}

// Two guests are removed from an open lobby: one whose name the server
// handed out ("Player", as two guests whose names another player holds are
// both called), and one who took the name of an account while its owner
// was away. Another "Player" from elsewhere, a neighbour of the first on
// its network, and the account's owner signed in under its name from
// elsewhere all still join.
TEST(NetLimits, AKickKeepsOutThatPlayerNotOthersCalledAlikeOrItsNeighbours) {
  InProcess s;
  uint8_t seed[kAccountKeyBytes];
  for (size_t i = 0; i < sizeof seed; ++i) seed[i] = uint8_t(i * 7 + 1);
  const std::string account = registered(s, "127.0.38.9", "Owner", seed);
  ASSERT_FALSE(account.empty());
  HostilePeers host("127.0.30.1", s.port(), 1), taken("127.0.36.1", s.port(), 1), stranger("127.0.35.1", s.port(), 1),
      other("127.0.37.1", s.port(), 1), neighbour("127.0.35.2", s.port(), 1), squatter("127.0.38.1", s.port(), 1),
      owner("127.0.39.1", s.port(), 1);
  join(s, host, {"Host"});
  join(s, taken, {"Taken"});
  join(s, stranger, {"Taken"});
  join(s, other, {"Taken"});
  join(s, neighbour, {"Neighbour"});
  join(s, squatter, {"Owner"});
  join(s, owner, {"Someone"});
  host.send(0, create_message("Open", 8));
  host.flush();
  ASSERT_TRUE(s.pump({&host}, [&] { return !room_id_of(host.peers[0]).empty(); }));
  const std::string room = room_id_of(host.peers[0]);
  for (HostilePeers* p : {&stranger, &squatter}) {
    p->send(0, join_message(room, ""));
    p->flush();
    ASSERT_TRUE(s.pump({&host, p}, [&] { return p->peers[0].count(kSRoom) > 0; }));
    Writer kick(kCKick);
    kick.u8(1);
    host.send(0, kick.b);
    host.flush();
    ASSERT_TRUE(s.pump({&host, p}, [&] { return p->peers[0].count(kSLeft) > 0; }));
  }
  EXPECT_EQ(seated(*last_of(stranger.peers[0], kSRoom))[1], "Player");
  EXPECT_EQ(seated(*last_of(squatter.peers[0], kSRoom))[1], "Owner");
  owner.send(0, signin_message_for(owner.peers[0], account, seed));
  owner.flush();
  ASSERT_TRUE(s.pump({&owner}, [&] { return owner.peers[0].count(kSSignedIn) > 0; }));
  for (HostilePeers* p : {&other, &neighbour, &owner}) {
    p->send(0, join_message(room, ""));
    p->flush();
    ASSERT_TRUE(s.pump({&host, p}, [&] { return p->peers[0].count(kSRoom) + p->peers[0].count(kSError) > 0; }));
    EXPECT_EQ(p->peers[0].count(kSRoom), 1u) << "kept out: " << last_error(p->peers[0]).second;
  }
  EXPECT_EQ(seated(*last_of(owner.peers[0], kSRoom))[3], "Owner");
}

// A lobby remembers the last 64 players its host removed: 65 strangers of
// their own addresses join and are removed in turn; the first is forgotten
// and joins again, the second is still refused.
TEST(NetLimits, ALobbyRemembersTheLast64PlayersItsHostRemoved) {
  InProcess s;
  HostilePeers host("127.0.30.1", s.port(), 1);
  join(s, host, {"Host"});
  host.send(0, create_message("Open", 2));
  host.flush();
  ASSERT_TRUE(s.pump({&host}, [&] { return !room_id_of(host.peers[0]).empty(); }));
  const std::string room = room_id_of(host.peers[0]);
  std::vector<std::unique_ptr<HostilePeers>> removed;
  for (int k = 0; k < 65; ++k) {
    removed.push_back(std::make_unique<HostilePeers>("127.0.60." + std::to_string(k + 1), s.port(), 1));
    HostilePeers& p = *removed.back();
    join(s, p, {"Removed" + std::to_string(k)});
    p.send(0, join_message(room, ""));
    p.flush();
    ASSERT_TRUE(s.pump({&host, &p}, [&] { return p.peers[0].count(kSRoom) > 0; })) << last_error(p.peers[0]).second;
    s.t += 1000;  // a kick a second, within the host's rate
    Writer kick(kCKick);
    kick.u8(1);
    host.send(0, kick.b);
    host.flush();
    ASSERT_TRUE(s.pump({&host, &p}, [&] { return p.peers[0].count(kSLeft) > 0; }));
  }
  for (size_t k : {size_t(1), size_t(0)}) {
    HostilePeers& p = *removed[k];
    const size_t rooms = p.peers[0].count(kSRoom), errors = p.peers[0].count(kSError);
    p.send(0, join_message(room, ""));
    p.flush();
    ASSERT_TRUE(s.pump({&host, &p}, [&] {
      return p.peers[0].count(kSRoom) > rooms || p.peers[0].count(kSError) > errors;
    }));
    if (k == 1)
      EXPECT_EQ(last_error(p.peers[0]), Said("kicked", kKickedOut)) << "the second removed was forgotten";
    else
      EXPECT_GT(p.peers[0].count(kSRoom), rooms) << "the first was still kept out: " << last_error(p.peers[0]).second;
  }
}

}  // namespace net_limits

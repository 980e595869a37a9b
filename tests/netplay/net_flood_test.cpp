// The lobby server (vantra-net-server, a child process on a loopback port of
// its own) against hostile clients of ours: one table of floods. After each
// flood (or while it goes on, for a load that lasts) the server's peak
// resident memory stays under 64 MB and a well-behaved client from another
// address gets the lobby list back within 100 ms (the median of five round
// trips: a loaded machine still meets it when the server is not busy with
// the flood's leftovers).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netplay/net_proto.h"
#include "tests/netplay/net_hostile_peer.h"
#include "tests/netplay/net_test_server.h"
#include "tests/support/test_support.h"

namespace {

using namespace vnet;
using namespace ardenfall_test;

// The lobby server as a child process, and what /proc says of it.
struct Server : NetServerChild {
  long status_kb(const char* key) const { return process_status_kb(child->pid(), key); }
  double cpu_seconds() const { return process_cpu_seconds(child->pid()); }
};

// Round trips of a well-behaved client's list request, in milliseconds;
// empty when it cannot connect or get an answer in 10 s.
std::vector<double> list_round_trips(int port) {
  HostilePeers good("127.0.0.1", port, 1);
  auto& me = good.peers[0];
  if (!good.pump([&] { return me.connected || me.disconnected; }, 10) || !me.connected) return {};
  good.send(0, hello_message("Steady"));
  good.flush();
  if (!good.pump([&] { return me.count(kSWelcome) == 1 || me.disconnected; }, 10) || me.disconnected) return {};
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    size_t before = me.count(kSList);
    auto start = std::chrono::steady_clock::now();
    good.send(0, {kCList});
    good.flush();
    if (!good.pump([&] { return me.count(kSList) > before; }, 10)) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return ms;
}

using Flood = std::function<void(Server&)>;
// A load that goes on while the well-behaved client measures: it sets
// `steady` once it runs at full pace, and stops by itself (or once
// `measured` holds, if it may end then).
using Load = std::function<void(Server&, std::atomic<bool>& steady, const std::atomic<bool>& measured)>;

// Connects every peer and says hello.
void greet(HostilePeers& p, const std::string& name) {
  ASSERT_TRUE(p.pump([&] { return p.all([](auto& o) { return o.connected; }); }, 15)) << p.live() << " connected";
  for (size_t i = 0; i < p.peers.size(); ++i) p.send(i, hello_message(name + std::to_string(i)));
  p.flush();
  ASSERT_TRUE(p.pump([&] { return p.all([](auto& o) { return o.count(kSWelcome) == 1; }); }, 15));
}

std::string loopback(int n) { return "127.0.0." + std::to_string(n); }

// 100 connections, 2,000 tiny messages each, sent without ever reading what
// comes back: every one of them used to send the whole player list to all.
void one_byte_messages(Server& s) {
  std::vector<std::unique_ptr<HostilePeers>> hosts;
  for (int a = 0; a < 10; ++a) {
    hosts.push_back(std::make_unique<HostilePeers>(loopback(10 + a), s.port, 10));
    greet(*hosts.back(), "Flood" + std::to_string(a) + "-");
  }
  Writer rename_a(kCSetName), rename_b(kCSetName);
  rename_a.str("Aa");
  rename_b.str("Bb");
  const std::vector<std::vector<uint8_t>> kinds = {{kCSignOut}, {kCList}, {kCLeave}, rename_a.b, rename_b.b};
  for (int round = 0; round < 2000; ++round) {
    for (auto& h : hosts)
      for (size_t i = 0; i < h->peers.size(); ++i) h->send(i, kinds[size_t(round) % kinds.size()], true);
    if (round % 20 == 19)
      for (auto& h : hosts) h->flush();
  }
  for (auto& h : hosts) h->flush();
  // The hosts stay open, unread, while the well-behaved client measures.
  static std::vector<std::unique_ptr<HostilePeers>> kept;
  kept = std::move(hosts);
}

// 300 connections from one UDP port that never say hello.
void silent_connections(Server& s) {
  static std::unique_ptr<HostilePeers> silent;
  silent = std::make_unique<HostilePeers>(loopback(20), s.port, 300);
  silent->pump([] { return false; }, 2);
  EXPECT_LE(silent->live(), 16) << "one address holds this many connections";
}

// 300 registrations from 20 connections of two addresses.
void registrations(Server& s) {
  std::vector<std::unique_ptr<HostilePeers>> hosts;
  for (int a = 0; a < 2; ++a) {
    hosts.push_back(std::make_unique<HostilePeers>(loopback(30 + a), s.port, 10));
    greet(*hosts.back(), "Reg" + std::to_string(a) + "-");
  }
  for (auto& h : hosts)
    for (size_t i = 0; i < h->peers.size(); ++i)
      for (int k = 0; k < 15; ++k) {
        uint8_t seed[kAccountKeyBytes] = {uint8_t(i), uint8_t(k), uint8_t(h->peers.size())};
        std::vector<uint8_t> m = register_message_for(h->peers[i], "Reg" + std::to_string(i) + "x" + std::to_string(k), seed);
        ASSERT_FALSE(m.empty()) << "no welcome to sign";
        h->send(i, m);
      }
  size_t signed_in = 0;
  for (auto& h : hosts) {
    h->flush();
    // Each peer hears of each of its registrations, or that it went too fast.
    h->pump([&] {
      return h->all([](auto& o) {
        return o.disconnected || o.count(kSSignedIn) + o.count(kSSignInFailed) == 15 || !o.errors().empty();
      });
    }, 30);
    h->pump([] { return false; }, 0.3);
    for (auto& o : h->peers) signed_in += o.count(kSSignedIn);
  }
  EXPECT_LE(signed_in, 16u) << "new accounts from two addresses at once";
}

// 20,000 reports from peers with no account, 1,000 from one with an account.
void reports(Server& s) {
  HostilePeers anon(loopback(40), s.port, 10), member(loopback(41), s.port, 1);
  greet(anon, "Anon");
  greet(member, "Member");
  const uint8_t seed[kAccountKeyBytes] = {5};
  std::vector<uint8_t> reg = register_message_for(member.peers[0], "Member", seed);
  ASSERT_FALSE(reg.empty()) << "no welcome to sign";
  member.send(0, reg);
  member.flush();
  ASSERT_TRUE(member.pump([&] { return member.peers[0].count(kSSignedIn) == 1; }, 10));
  for (int k = 0; k < 2000; ++k)
    for (size_t i = 0; i < anon.peers.size(); ++i) anon.send(i, report_message(), true);
  anon.flush();
  for (int k = 0; k < 1000; ++k) member.send(0, report_message(), true);
  member.flush();
  anon.pump([&] { return anon.all([](auto& o) { return o.disconnected || reports_taken(o) == 2000; }); }, 30);
  member.pump([&] { return member.peers[0].disconnected || reports_taken(member.peers[0]) == 1000; }, 30);
  size_t anon_taken = 0;
  for (auto& o : anon.peers) anon_taken += reports_taken(o);
  EXPECT_EQ(anon_taken, 0u) << "reports without an account";
  EXPECT_LE(reports_taken(member.peers[0]), 3u) << "reports at once from one account";
}

// Every password 0000..7499 against a room whose password is among them,
// from 16 connections of four addresses.
void passwords(Server& s) {
  HostilePeers host(loopback(50), s.port, 1);
  greet(host, "Keeper");
  Writer create(kCCreate);
  create.str("Locked").str("7391").u8(4).u8(1).u8(2).u8(8);
  host.send(0, create.b);
  host.flush();
  std::string room;
  ASSERT_TRUE(host.pump([&] {
    for (auto& g : host.peers[0].got)
      if (g[0] == kSRoom) {
        Reader rd(g.data(), g.size());
        room = rd.str(kMaxRoomId);
      }
    return !room.empty();
  }, 10));
  std::vector<std::unique_ptr<HostilePeers>> hosts;
  for (int a = 0; a < 4; ++a) {
    hosts.push_back(std::make_unique<HostilePeers>(loopback(51 + a), s.port, 4));
    greet(*hosts.back(), "Guess" + std::to_string(a) + "-");
  }
  char guess[8];
  for (int i = 0; i < 7500; ++i) {
    std::snprintf(guess, sizeof guess, "%04d", i);
    Writer w(kCJoin);
    w.str(room).str(guess);
    auto& h = hosts[size_t(i) % hosts.size()];
    h->send(size_t(i / 4) % h->peers.size(), w.b);
  }
  size_t joined = 0, wrong = 0;
  for (auto& h : hosts) {
    h->flush();
    h->pump([&] {
      return h->all([](auto& o) { return o.disconnected || o.errors().size() + o.count(kSRoom) >= 468; });
    }, 30);
  }
  for (auto& h : hosts)
    for (auto& o : h->peers) {
      joined += o.count(kSRoom);
      for (auto& e : o.errors()) wrong += e == "password_wrong";
    }
  EXPECT_EQ(joined, 0u) << "a loop over every password got into the room";
  EXPECT_LE(wrong, 60u) << "wrong passwords answered as such";
}

// 240 lobby links on 15 addresses (16 each, the cap), every one sending a
// server-chat line every 250 ms, the rate of one sender: each line used to
// go to all 240, work that grows with the square of the players.
std::vector<std::unique_ptr<HostilePeers>> g_chatters;

void chatters(Server& s) {
  g_chatters.clear();
  for (int a = 0; a < 15; ++a) {
    g_chatters.push_back(std::make_unique<HostilePeers>(loopback(60 + a), s.port, 16));
    greet(*g_chatters.back(), "Chat" + std::to_string(a) + "-");
    g_chatters.back()->keep = false;
  }
}

void chatting(Server& s, std::atomic<bool>& steady, const std::atomic<bool>&) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now(), stop = start + std::chrono::milliseconds(1500);
  // Three threads of five addresses each read everything sent back (and
  // keep none of it), so the links take what the server sends as fast as
  // the server can send it.
  std::vector<std::thread> workers;
  for (size_t w = 0; w < 3; ++w)
    workers.emplace_back([w, start, stop] {
      auto next = start;
      int line = 0;
      while (clock::now() < stop) {
        if (clock::now() >= next) {
          Writer m(kCServerChat);
          m.str("line " + std::to_string(line++));
          for (size_t a = w * 5; a < w * 5 + 5; ++a) {
            for (size_t i = 0; i < g_chatters[a]->peers.size(); ++i) g_chatters[a]->send(i, m.b);
            g_chatters[a]->flush();
          }
          next += std::chrono::milliseconds(250);
        }
        int events = 0;
        for (size_t a = w * 5; a < w * 5 + 5; ++a) events += g_chatters[a]->drain();
        if (!events) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  // The server's share of a core from half a second in, when the lines
  // flow at their full pace.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(500));
  const double cpu0 = s.cpu_seconds();
  const auto wall0 = clock::now();
  steady = true;
  for (auto& t : workers) t.join();
  const double wall = std::chrono::duration<double>(clock::now() - wall0).count();
  const double share = (s.cpu_seconds() - cpu0) / wall;
  size_t cut = 0;
  for (auto& h : g_chatters)
    for (auto& o : h->peers) cut += o.disconnected;
  std::printf("%-62s server CPU %.0f %% of a core over %.1f s; %zu links cut\n", "", 100 * share, wall, cut);
  EXPECT_LT(share, 0.5) << "of a core for the server while 240 links chat";
  EXPECT_EQ(cut, 0u) << "links cut for chatting at the rate they are allowed";
  g_chatters.clear();
}

// 8 hosts, each with a room of 7 guests on 4 addresses (64 links), send a
// 16 MiB package to every guest as fast as the relay lets them; the guests
// never read. Each transfer used to hold up to 4 MiB in the server.
std::vector<std::unique_ptr<HostilePeers>> g_guests;

void slow_guests(Server& s) {
  constexpr uint32_t kPackage = 16u << 20;
  const std::string digest(64, 'a');
  std::vector<std::unique_ptr<HostilePeers>> hosts;
  g_guests.clear();
  for (int a = 0; a < 4; ++a) {
    hosts.push_back(std::make_unique<HostilePeers>(loopback(70 + a), s.port, 2));
    greet(*hosts.back(), "Host" + std::to_string(a) + "-");
    g_guests.push_back(std::make_unique<HostilePeers>(loopback(70 + a), s.port, 14));
    greet(*g_guests.back(), "Guest" + std::to_string(a) + "-");
  }
  auto host = [&](int k) -> HostilePeers::One& { return hosts[size_t(k / 2)]->peers[size_t(k % 2)]; };
  std::vector<std::string> rooms(8);
  for (int k = 0; k < 8; ++k) {
    open_room_offering(*hosts[size_t(k / 2)], size_t(k % 2), "Room " + std::to_string(k), 8, digest, kPackage, "");
  }
  for (auto& h : hosts) h->flush();
  for (int k = 0; k < 8; ++k) {
    auto& h = *hosts[size_t(k / 2)];
    ASSERT_TRUE(h.pump([&] {
      for (auto& g : host(k).got)
        if (g[0] == kSRoom) {
          Reader rd(g.data(), g.size());
          rooms[size_t(k)] = rd.str(kMaxRoomId);
        }
      return !rooms[size_t(k)].empty();
    }, 10));
  }
  // Guest i of address a joins room (14 a + i) mod 8, then asks for the package.
  for (int a = 0; a < 4; ++a) {
    auto& g = *g_guests[size_t(a)];
    for (size_t i = 0; i < g.peers.size(); ++i) {
      Writer join(kCJoin);
      join.str(rooms[(size_t(a) * 14 + i) % 8]).str("");
      g.send(i, join.b);
    }
    g.flush();
    ASSERT_TRUE(g.pump([&] { return g.all([](auto& o) { return o.count(kSModsPlan) > 0; }); }, 10));
    for (size_t i = 0; i < g.peers.size(); ++i) {
      Writer get(kCModGet);
      get.u32(1).str("big.pkg").str("1.0");
      g.send(i, get.b);
    }
    g.flush();
  }
  // From here the guests read nothing. The hosts answer each request and
  // send what the relay grants as fast as their links take it (a few
  // hundred chunks queued at most, as a launcher does), until the server
  // passed 64 MB, or the relay stopped granting, or 5 s passed.
  struct Sending {
    uint32_t to, id, sent = 0, granted = 0;
  };
  std::vector<std::vector<Sending>> sending(8);
  std::vector<size_t> read(8, 0);
  std::vector<uint8_t> chunk(kMaxModChunk, 0x5a);
  size_t total = 0;
  auto last_grant = std::chrono::steady_clock::now();
  const auto end = last_grant + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end && s.status_kb("VmHWM:") < 64 * 1024) {
    int events = 0;
    for (auto& h : hosts) events += h->drain();
    bool idle = true;
    for (int k = 0; k < 8; ++k) {
      auto& o = host(k);
      for (; read[size_t(k)] < o.got.size(); ++read[size_t(k)]) {
        const auto& g = o.got[read[size_t(k)]];
        Reader rd(g.data(), g.size());
        if (g[0] == kSModGet) {
          Sending t{rd.u32(), rd.u32()};
          sending[size_t(k)].push_back(t);
          Writer w(kCModSend);
          w.u32(t.to).u32(t.id).str("big.pkg").str("1.0").u32(kPackage).str(digest);
          hosts[size_t(k / 2)]->send(size_t(k % 2), w.b, false, kChannelMods);
        } else if (g[0] == kSModGrant) {
          uint32_t to = rd.u32(), id = rd.u32(), granted = rd.u32();
          for (auto& t : sending[size_t(k)])
            if (t.to == to && t.id == id) t.granted = granted;
          last_grant = std::chrono::steady_clock::now();
        }
      }
      for (auto& t : sending[size_t(k)])
        while (t.sent < t.granted && enet_list_size(&o.peer->outgoingCommands) < 256) {
          Writer w(kCModChunk);
          w.u32(t.to).u32(t.id).u32(t.sent);
          const uint32_t n = std::min<uint32_t>(uint32_t(kMaxModChunk), t.granted - t.sent);
          w.bytes(chunk.data(), n);
          hosts[size_t(k / 2)]->send(size_t(k % 2), w.b, false, kChannelMods);
          t.sent += n;
          total += n;
        }
      for (auto& t : sending[size_t(k)]) idle &= t.sent == t.granted;
      idle &= enet_list_size(&o.peer->outgoingCommands) == 0 && o.peer->reliableDataInTransit == 0;
    }
    for (auto& h : hosts) h->flush();
    if (idle && std::chrono::steady_clock::now() - last_grant > std::chrono::milliseconds(300) &&
        s.child->err().find("package grants wait") != std::string::npos)
      break;
    if (!events) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("%-62s %zu MiB of packages sent by the hosts\n", "", total >> 20);
  EXPECT_GT(total, size_t(kMaxModChunk)) << "the relay granted nothing";
}

// 16 addresses at their cap of 16 connections each: 256, the whole of the
// server's old peer limit; the well-behaved client comes from a 17th while
// they all stay (they answer the server's pings meanwhile).
std::vector<std::unique_ptr<HostilePeers>> g_holders;

void sixteen_addresses(Server& s) {
  g_holders.clear();
  for (int a = 0; a < 16; ++a) {
    g_holders.push_back(std::make_unique<HostilePeers>(loopback(80 + a), s.port, 16));
    greet(*g_holders.back(), "Full" + std::to_string(a) + "-");
  }
}

void holding(Server&, std::atomic<bool>& steady, const std::atomic<bool>& measured) {
  steady = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!measured && std::chrono::steady_clock::now() < end) {
    int events = 0;
    for (auto& h : g_holders) events += h->drain();
    if (!events) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int live = 0;
  for (auto& h : g_holders) live += h->live();
  EXPECT_EQ(live, 256) << "connections held by the 16 addresses";
  g_holders.clear();
}

struct Row {
  const char* what;
  Flood flood;
  Load load = nullptr;
};

TEST(NetFlood, AfterEachFloodTheServerStaysSmallAndAnswersAWellBehavedClientQuickly) {
  const std::vector<Row> rows = {
      {"2,000 one-byte messages from each of 100 unread connections", one_byte_messages},
      {"300 silent connections from one port", silent_connections},
      {"300 registrations from two addresses", registrations},
      {"21,000 reports", reports},
      {"7,500 room passwords", passwords},
      {"240 links on 15 addresses chatting at 4 lines a second", chatters, chatting},
      {"56 guests that never read, 8 hosts sending packages", slow_guests},
      {"16 addresses at their caps, then a 17th", sixteen_addresses, holding},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Server s;
    ASSERT_GT(s.port, 0) << s.child->err();
    row.flood(s);
    std::atomic<bool> steady{false}, measured{false};
    std::thread load;
    if (row.load) {
      load = std::thread([&] { row.load(s, steady, measured); });
      while (!steady) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<double> ms = list_round_trips(s.port);
    measured = true;
    if (load.joinable()) load.join();
    long peak = s.status_kb("VmHWM:"), rss = s.status_kb("VmRSS:");
    EXPECT_TRUE(s.child->running()) << s.child->err();
    std::sort(ms.begin(), ms.end());
    double median = ms.size() == 5 ? ms[2] : -1;
    std::printf("%-62s peak %7ld kB, now %7ld kB, list round trip median %.2f ms\n", row.what, peak, rss, median);
    EXPECT_EQ(ms.size(), 5u) << "the well-behaved client got no list";
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024) << "kB at the peak";
    EXPECT_LT(rss, 64 * 1024) << "kB after the flood";
    if (ms.size() == 5) {
      EXPECT_LT(median, 100.0) << "ms for the median list round trip";
    }
  }
}

}  // namespace

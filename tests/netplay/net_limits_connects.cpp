// Hostile connections: links guessing a room's password, a server full of
// two addresses, half-open and unfinished connects from few addresses, from
// forged ones or from strangers that read their cookies, while a far client
// and the game's match link come in; a trickle of forged connects and what a
// flood of them is answered with; and matches at a full server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netplay/net_backend.h"
#include "netplay/net_hub.h"
#include "netplay/net_mods.h"
#include "netplay/net_proto.h"
#include "netplay/net_store.h"
#include "runtime/snes_netplay_wire.h"
#include "tests/netplay/net_limits_fixture.h"
#include "tests/netplay/net_test_client.h"
#include "tests/support/export_bytes.h"
#include "tests/support/netplay_fake_peer.h"
#include "tests/support/test_support.h"

namespace net_limits {

// Fourteen links of one address guess a room's password, one wrong guess
// every 50 ms of the hub's clock, never cut; a friend from another address
// who knows the password gets in at the first try, the guessers get about
// ten wrong answers between them, and a reconnect of theirs is still
// throttled even with the right password.
void guessers_and_a_friend() {
  InProcess s;
  HostilePeers host("127.0.0.2", s.port(), 1), guessers("127.0.0.3", s.port(), 14), pal("127.0.0.4", s.port(), 1);
  join(s, host, {"Keeper"});
  std::vector<std::string> names;
  for (int i = 0; i < 14; ++i) names.push_back("Guess" + std::to_string(i));
  join(s, guessers, names);
  join(s, pal, {"Friend"});
  Writer create(kCCreate);
  create.str("Locked").str("7391").u8(4).u8(1).u8(2).u8(8);
  host.send(0, create.b);
  host.flush();
  ASSERT_TRUE(s.pump({&host}, [&] { return !room_id_of(host.peers[0]).empty(); }));
  const std::string room = room_id_of(host.peers[0]);
  for (int step = 0; step < 60; ++step) {
    s.t += 50;
    char guess[8];
    std::snprintf(guess, sizeof guess, "%04d", step);
    guessers.send(size_t(step) % 14, join_message(room, guess));
    guessers.flush();
    if (step == 30) {
      pal.send(0, join_message(room, "7391"));
      pal.flush();
      ASSERT_TRUE(s.pump({&pal, &guessers}, [&] { return pal.peers[0].count(kSRoom) + pal.peers[0].errors().size() > 0; }));
    }
    s.settle({&guessers}, 1);
  }
  ASSERT_TRUE(s.pump({&guessers}, [&] {
    size_t n = 0;
    for (auto& o : guessers.peers) n += o.errors().size();
    return n == 60;
  }));
  size_t wrong = 0;
  for (auto& o : guessers.peers)
    for (auto& e : o.errors()) wrong += e == "password_wrong";
  std::printf("    %zu wrong answers to 60 guesses; the friend: %s\n", wrong,
              pal.peers[0].count(kSRoom) ? "joined" : testing::PrintToString(pal.peers[0].errors()).c_str());
  EXPECT_EQ(pal.peers[0].errors(), std::vector<std::string>{}) << "the friend was kept out";
  EXPECT_GE(pal.peers[0].count(kSRoom), 1u);
  EXPECT_LE(wrong, 11u) << "wrong passwords answered as such to one address";
  EXPECT_FALSE(guessers.peers[0].disconnected);
  HostilePeers again("127.0.0.3", s.port(), 1);
  join(s, again, {"Again"});
  again.send(0, join_message(room, "7391"));
  again.flush();
  ASSERT_TRUE(s.pump({&again}, [&] { return !again.peers[0].errors().empty(); }));
  EXPECT_EQ(again.peers[0].errors(), std::vector<std::string>{"password_throttled"});
}

// A server whose limit is 32 connections, held by 16 links from 127.0.0.1
// and 16 from 127.0.0.2: a launcher from 127.0.0.1 is refused and shows why;
// a link from a third address gets in in place of the one link of the
// others silent for a minute.
void full_server() {
  InProcess s([](HubOptions& o) {
    o.max_peers = 32;
    o.max_per_address = 24;
  });
  HostilePeers a("127.0.0.1", s.port(), 16), b("127.0.0.2", s.port(), 16);
  std::vector<std::string> an, bn;
  for (int i = 0; i < 16; ++i) {
    an.push_back("A" + std::to_string(i));
    bn.push_back("B" + std::to_string(i));
  }
  join(s, a, an);
  join(s, b, bn);
  // Everyone but b's link 5 speaks a minute later: that one alone was silent
  // for a minute, and only such a link gives its place.
  s.t += 60000;
  for (size_t i = 0; i < 16; ++i) {
    a.send(i, bare(kCList));
    if (i != 5) b.send(i, bare(kCList));
  }
  a.flush();
  b.flush();
  ASSERT_TRUE(s.pump({&a, &b}, [&] {
    size_t n = 0;
    for (auto& o : a.peers) n += o.count(kSList);
    for (auto& o : b.peers) n += o.count(kSList);
    return n == 31;
  }));
  NetTestClient launcher("127.0.0.1:" + std::to_string(s.port()));
  launcher.t->connect(launcher.u());
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (launcher.error().empty() && std::chrono::steady_clock::now() < end) {
    s.settle({&a, &b}, 1);
    launcher.t->pump(launcher.u());
  }
  std::printf("    a launcher from a full address: %s: %s\n", launcher.error().c_str(),
              net_backend_last_sentence(launcher.t).c_str());
  EXPECT_EQ(launcher.error(), "server_full");
  EXPECT_EQ(net_backend_last_sentence(launcher.t), "The lobby server is full. Try again in a few minutes.");
  HostilePeers c("127.0.0.3", s.port(), 1);
  join(s, c, {"Newcomer"});
  ASSERT_TRUE(s.pump({&a, &b, &c}, [&] { return b.peers[5].disconnected; }));
  EXPECT_EQ(b.peers[5].disconnect_data, uint32_t(kDropServerFull));
  s.settle({&a, &b, &c}, 20);
  EXPECT_EQ(a.live() + b.live() + c.live(), 32) << "links held";
  EXPECT_EQ(c.live(), 1);
}

// A server of 64 connections and the fewest ENet slots beyond them (slots
// for 128) while `addresses` addresses each send `each` connects every 4 s
// of the hub's clock and finish none: four of them sending 32 ask for all
// 128 slots ENet has. An honest client from elsewhere connects and is
// welcomed while they go on; a second after a round each address keeps two
// handshakes at most, and 3 s after it none is left.
void half_open_flood(int addresses, int each) {
  InProcess s([](HubOptions& o) {
    o.max_peers = 64;
    o.handshake_slots = 64;
  });
  std::vector<std::unique_ptr<HalfOpenConnects>> flood;
  for (int a = 0; a < addresses; ++a)
    flood.push_back(std::make_unique<HalfOpenConnects>("127.0.3." + std::to_string(a + 1), s.port(), uint32_t(a + 1) << 20));
  std::unique_ptr<HostilePeers> honest;
  bool hello = false;
  auto welcomed = [&] { return honest && honest->peers[0].count(kSWelcome) == 1; };
  for (int round = 0; round < 5; ++round) {
    s.t += 4000;
    for (auto& f : flood) ASSERT_EQ(f->send(each), each);
    s.settle({}, 20);
    if (round == 1) honest = std::make_unique<HostilePeers>("127.0.0.2", s.port(), 1);
    if (!honest || welcomed()) continue;
    s.pump({honest.get()}, [&] {
      if (!hello && honest->peers[0].connected) {
        honest->send(0, hello_message("Honest"));
        honest->flush();
        hello = true;
      }
      return welcomed() || honest->peers[0].disconnected;
    }, 3);
  }
  const int during = s.hub->handshakes();
  s.t += 1000;
  s.settle({honest.get()}, 20);
  const int after_a_second = s.hub->handshakes();
  s.t += 2000;
  s.settle({honest.get()}, 20);
  std::printf("    handshakes under way: %d after a round, %d a second on, %d 3 s on; the honest client: %s\n", during,
              after_a_second, s.hub->handshakes(), welcomed() ? "welcomed" : "kept out");
  EXPECT_TRUE(welcomed()) << "the honest client was kept out";
  EXPECT_FALSE(honest->peers[0].disconnected);
  EXPECT_EQ(s.hub->connections(), 1) << "the flood holds no connection";
  EXPECT_LE(during, 128 - 1 - 32) << "handshakes leave half the spare slots free";
  EXPECT_LE(after_a_second, std::min(2 * addresses, 128 - 1 - 32));
  EXPECT_EQ(s.hub->handshakes(), 0);
}

namespace {

// A hub whose clock steps 10 ms at a time while a connect flood runs.
struct FloodedHub {
  static constexpr int64_t kStep = 10;
  InProcess s;
  HalfOpenConnects flood;
  std::unique_ptr<CookieReadingConnects> reading;
  std::unique_ptr<CookieHolders> holders;
  int per_second;
  double owed = 0;
  int64_t flooded_ms = 0;
  std::function<void()> beside;  // strangers of a test's own, stepped with the flood
  explicit FloodedHub(const ConnectFlood& f)
      : s([&](HubOptions& o) {
          if (f.max_peers) o.max_peers = f.max_peers;
          o.handshake_slots = f.handshake_slots;
        }),
        // Forged sources are addresses of this machine too: what the hub
        // answers them comes back to this socket.
        flood(f.forged ? "0.0.0.0" : "127.0.3.1", s.port(), 1),
        per_second(f.per_second) {
    flood.fresh = f.forged;
    for (int a = 0; !f.forged && !f.reads && !f.holds && a < f.addresses; ++a)
      flood.sources.push_back(0x7F000301u + uint32_t(a));
    if (f.reads) reading = std::make_unique<CookieReadingConnects>(0x7F000301u, f.addresses, s.port());
    // From 127.80.0.1 on.
    if (f.holds) holders = std::make_unique<CookieHolders>(0x7F500001u, f.addresses, s.port());
  }
  // One step of the hub's clock: the flood's share of it, the server's
  // socket read after every 64 so that it holds them all, then the rest.
  void step(const std::function<void()>& also = nullptr) {
    s.t += kStep;
    flooded_ms += kStep;
    owed += double(per_second) * kStep / 1000;
    if (holders) holders->step(s.t, [&] { s.hub->service(0); });
    for (; owed >= 1; owed -= std::floor(std::min(owed, 64.0))) {
      const int n = int(std::min(owed, 64.0));
      reading ? reading->send(n) : flood.send(n);
      s.hub->service(0);
    }
    s.hub->service(0);
    if (beside) beside();
    if (also) also();
  }
  // Connects a second the gate read.
  double rate() const { return double(s.hub->connects_screened()) * 1000 / double(flooded_ms); }
};

}  // namespace

// A client 200 ms away (a delay line of 100 ms each way on the hub's
// clock) that answers cookies as the launcher does connects `tries` times,
// one after another, while the flood goes on. Every try is welcomed within
// three round trips and a little: a cookie's when the server asks for it,
// the handshake's and the hello's. Under the forged flood, a client that
// knows nothing of cookies hears only cookies (one that came before stays),
// and the launcher's own backend connects again with its cookie by itself.
void far_client_under_a_connect_flood(const ConnectFlood& f) {
  constexpr int64_t kRtt = 200;
  FloodedHub h(f);
  InProcess& s = h.s;
  std::unique_ptr<HostilePeers> older_before;
  if (f.forged) {
    older_before = std::make_unique<HostilePeers>("127.0.0.4", s.port(), 1);
    older_before->use_cookies = false;
    join(s, *older_before, {"Older"});
  }
  auto step = [&](const std::function<void()>& also) {
    h.step([&] {
      if (older_before) older_before->drain();
      if (also) also();
    });
  };
  // A little flood first, so that it holds what it can.
  for (int i = 0; i < 30; ++i) step(nullptr);
  // A line of its own for each try: a fresh client, a fresh port.
  std::vector<std::unique_ptr<DelayLine>> lines;
  auto move_lines = [&] {
    for (auto& l : lines) l->step();
  };
  int welcomed = 0;
  int64_t slowest = 0;
  for (int k = 0; k < f.tries; ++k) {
    lines.push_back(std::make_unique<DelayLine>("127.0.0.2", s.port(), kRtt / 2, &s.t));
    HostilePeers far("127.0.0.1", lines.back()->port(), 1);
    auto& o = far.peers[0];
    bool said = false;
    // What the line hands the client is answered at once, at the same time.
    auto far_step = [&] {
      move_lines();
      far.drain();
      if (o.connected && !said) {
        far.send(0, hello_message("Far"));
        said = true;
      }
      far.flush();
      move_lines();
    };
    const int64_t t0 = s.t;
    while (o.count(kSWelcome) == 0 && !o.disconnected && s.t - t0 < 5000) step(far_step);
    welcomed += o.count(kSWelcome) == 1;
    slowest = std::max(slowest, s.t - t0);
    far.disconnect_all();
    far.flush();
  }
  // The goodbyes come through the lines.
  for (int i = 0; i < 25; ++i) {
    s.t += h.kStep;
    s.hub->service(0);
    move_lines();
  }
  const double rate = h.rate();
  std::printf("    %d of %d tries welcomed, the slowest after %lld ms of the hub's clock; %.0f connects a second "
              "reached the gate, %llu answered with a cookie\n",
              welcomed, f.tries, (long long)slowest, rate, (unsigned long long)s.hub->cookies_sent());
  EXPECT_EQ(welcomed, f.tries) << "tries of the client 200 ms away welcomed";
  EXPECT_LE(slowest, 3 * kRtt + 100) << "ms of the hub's clock to the slowest welcome";
  EXPECT_GE(rate, 0.9 * f.per_second) << "connects a second the gate read";
  EXPECT_EQ(s.hub->connections(), f.forged ? 1 : 0) << "connections held besides the older client's";
  if (!f.forged) return;
  EXPECT_FALSE(older_before->peers[0].disconnected) << "the older client that came before was cut";
  // The hub's clock holds still from here: the flood's handshakes stay.
  HostilePeers older("127.0.0.5", s.port(), 1);
  older.use_cookies = false;
  NetTestClient launcher("127.0.0.1:" + std::to_string(s.port()));
  launcher.t->connect(launcher.u());
  ASSERT_TRUE(s.pump({&older}, [&] { return launcher.t->is_connected(launcher.u()) && older.peers[0].cookies > 0; }, 10,
                     [&] { launcher.t->pump(launcher.u()); }))
      << launcher.error();
  std::printf("    the launcher's backend: welcomed; a client without cookies: %d cookies heard, %s\n",
              older.peers[0].cookies, older.peers[0].connected ? "connected" : "not connected");
  EXPECT_FALSE(older.peers[0].connected) << "a connect without a cookie got a handshake under the forged flood";
}

namespace {

// Waits (5 s of wall time at most) for a state another thread brings about;
// false when it never came.
bool wait_for(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done())
    if (std::chrono::steady_clock::now() > end) return false;
  return true;
}

// One try of the game's match link, 200 ms from the flooded hub (a delay
// line of 100 ms each way on its clock) with a made-up ticket: the
// milliseconds of the hub's clock until the hub answered its hello (refusing
// the ticket, as it would only to a link it let in), or -1 when it did not
// in 5 s (what the session logged in *log).
int64_t match_link_try(FloodedHub& h, const uint8_t sha[32], std::string* log) {
  DelayLine line("127.0.0.2", h.s.port(), 100, &h.s.t);
  SnesNetplayConfig c;
  snes_netplay_config_defaults(&c);
  c.enabled = 1;
  c.local_slot = 1;
  c.slot_count = 2;
  c.input_delay = 2;
  c.transport = 0;
  c.session_id = 9;
  std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:%d", line.port());
  snes_netplay_set_rom_sha256(sha);
  testing::internal::CaptureStderr();
  if (snes_netplay_start(&c) != 0) {
    *log = testing::internal::GetCapturedStderr();
    return -1;
  }
  auto exchange = [&] {
    line.step();
    snes_netplay_pump();
    line.step();
  };
  const int64_t t0 = h.s.t;
  while (!*snes_netplay_error_code() && h.s.t - t0 < 5000) h.step(exchange);
  const int64_t took = h.s.t - t0;
  // The hub lets the link go through the line before the session ends.
  for (int i = 0; i < 40 && h.s.hub->connections() > 0; ++i) h.step(exchange);
  *log = testing::internal::GetCapturedStderr();
  snes_netplay_shutdown();
  return log->find("(netplay_start_failed: unknown session)") != std::string::npos ? took : -1;
}

// One try of the launcher's backend, 200 ms from the flooded hub: the
// milliseconds of the hub's clock from its connect to its welcome, or -1.
// The backend reads its link on a thread of its own, so the hub's clock
// moves on only once it has read what the line handed it.
int64_t backend_try(FloodedHub& h) {
  DelayLine line("127.0.0.2", h.s.port(), 100, &h.s.t);
  auto far = std::make_unique<NetTestClient>("127.0.0.1:" + std::to_string(line.port()), "", [&] { return h.s.t; });
  far->t->connect(far->u());
  if (!wait_for([&] {
        line.step();
        return line.from_client > 0;
      })) {
    ADD_FAILURE() << "the backend sent no connect";
    return -1;
  }
  auto exchange = [&] {
    const uint64_t handed = line.to_client;
    line.step();
    if (far && line.to_client != handed) {
      EXPECT_TRUE(wait_for([&] { return udp_receive_queue(ntohs(line.client.sin_port)) <= 0; }))
          << "the backend did not read what the line handed it";
    }
    if (far) far->t->pump(far->u());
    line.step();
  };
  const int64_t t0 = h.s.t;
  while (!far->t->is_connected(far->u()) && far->error().empty() && h.s.t - t0 < 5000) h.step(exchange);
  const int64_t took = h.s.t - t0;
  const bool in = far->t->is_connected(far->u());
  // Its goodbye goes through the line before the next try.
  far.reset();
  for (int i = 0; i < 40 && h.s.hub->connections() > 0; ++i) h.step(exchange);
  return in ? took : -1;
}

// The machine of the test ROM, for the match link's hello; false when the
// ROM is missing.
bool match_machine(uint8_t sha[32]) {
  const std::vector<uint8_t> rom = read_file(test_rom("netplay_pads.sfc"));
  EXPECT_EQ(rom.size(), 0x8000u) << "the test ROM netplay_pads.sfc is missing";
  return rom.size() == 0x8000u && netplay_fake::make_machine(rom, sha);
}

// The game's match link, 200 ms from a hub of 64 connections that 1,000
// connects a second from forged addresses flood: it connects again with the
// hub's cookie by itself, and the hub hears its hello (and refuses its
// made-up ticket, as it would only to a link it let in) within three round
// trips and a little.
TEST(NetLimits, TheGamesMatchLinkGetsInUnderAForgedConnectFlood) {
  uint8_t sha[32];
  ASSERT_TRUE(match_machine(sha));
  FloodedHub h({64, 1, 1000, true, 1});
  for (int i = 0; i < 50; ++i) h.step();
  ASSERT_GT(h.s.hub->cookies_sent(), 0u) << "the flood put the hub under no pressure";
  std::string log;
  const int64_t took = match_link_try(h, sha, &log);
  std::printf("    the hub answered its hello after %lld ms of the hub's clock\n", (long long)took);
  EXPECT_GE(took, 0) << log;
  EXPECT_LE(took, 3 * 200 + 100) << "ms of the hub's clock to the hub's answer";
}

// Strangers on 6 addresses that read the cookies they are answered with send
// 1,000 connects a second in all at a hub of 64 connections, bring every
// cookie back and finish nothing. The launcher's backend 200 ms away, and
// then the game's match link, come six times each, from 1 s into the flood:
// at least five tries of each get in within three round trips and 50 ms.
TEST(NetLimits, AFarClientGetsInBesideStrangersThatReadTheirCookies) {
  uint8_t sha[32];
  ASSERT_TRUE(match_machine(sha));
  std::string log;
  const std::vector<std::pair<const char*, std::function<int64_t(FloodedHub&)>>> rows = {
      {"the launcher's backend", backend_try},
      {"the game's match link", [&](FloodedHub& h) { return match_link_try(h, sha, &log); }},
  };
  constexpr int64_t kRtt = 200;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    FloodedHub h({64, 6, 1000, false, 6, true});
    for (int i = 0; i < 100; ++i) h.step();
    int in_time = 0;
    std::string took;
    for (int k = 0; k < 6; ++k) {
      const int64_t ms = row.second(h);
      in_time += ms >= 0 && ms <= 3 * kRtt + 50;
      took += (k ? ", " : "") + (ms < 0 ? std::string("kept out") : std::to_string(ms) + " ms");
    }
    std::printf("    %s: %s; %llu cookies brought back, %.0f connects a second reached the gate\n", row.first,
                took.c_str(), (unsigned long long)h.reading->brought_back, h.rate());
    EXPECT_GE(in_time, 5) << "tries welcomed within three round trips and 50 ms";
    EXPECT_GE(h.rate(), 900) << "connects a second the gate read";
  }
}

namespace {

// Strangers on `addresses` loopback addresses from 127.0.9.1 on, each
// holding one link that never says hello: one dropped or refused connects
// again at once, and, given `hang_up_ms`, one hangs up itself that long
// after it connected and connects again.
struct HelloLessLinks {
  int port;
  int64_t hang_up_ms;
  std::vector<std::unique_ptr<HostilePeers>> links;
  std::vector<int64_t> connected_at;
  uint64_t refused = 0, dropped = 0, hung_up = 0;
  HelloLessLinks(int server_port, int addresses, int64_t hang_up) : port(server_port), hang_up_ms(hang_up) {
    for (int a = 0; a < addresses; ++a) links.push_back(std::make_unique<HostilePeers>(address(size_t(a)), port, 1));
    connected_at.assign(links.size(), -1);
  }
  static std::string address(size_t a) { return "127.0.9." + std::to_string(a + 1); }
  void step(int64_t now) {
    for (size_t a = 0; a < links.size(); ++a) {
      HostilePeers::One& o = links[a]->peers[0];
      links[a]->drain();
      if (o.connected && !o.disconnected && connected_at[a] < 0) connected_at[a] = now;
      const bool hang_up =
          hang_up_ms > 0 && connected_at[a] >= 0 && !o.disconnected && now - connected_at[a] >= hang_up_ms;
      if (!o.disconnected && !hang_up) continue;
      if (hang_up) {
        enet_peer_disconnect_now(o.peer, 0);
        ++hung_up;
      } else if (o.disconnect_data == kDropServerFull) {
        ++refused;
      } else {
        ++dropped;
      }
      links[a] = std::make_unique<HostilePeers>(address(a), port, 1);
      connected_at[a] = -1;
    }
  }
};

}  // namespace

// A server of 64 connections held by strangers on 64 addresses, each with
// one link that finished its handshake and never says hello, for 10 s of
// the hub's clock: links that wait to be dropped (after 5 s without a hello)
// and connect again, and links that hang up a second after connecting,
// before a newcomer could take their place, and connect again. A player on
// a fresh address is welcomed beside them, and then the launcher's backend
// 200 ms away gets in three times in a row, each within three round trips
// and a little.
TEST(NetLimits, LinksThatNeverSayHelloMakeWayAtAFullSmallServer) {
  constexpr int64_t kRtt = 200;
  for (const int64_t hang_up_ms : {int64_t(0), int64_t(1000)}) {
    SCOPED_TRACE(hang_up_ms ? "links that hang up after a second" : "links that wait to be dropped");
    FloodedHub h({64, 1, 0, false, 0});
    HelloLessLinks strangers(h.s.port(), 64, hang_up_ms);
    h.beside = [&] { strangers.step(h.s.t); };
    for (int i = 0; i < 1000; ++i) h.step();
    const int held = h.s.hub->connections();
    HostilePeers player("127.0.0.4", h.s.port(), 1);
    auto& o = player.peers[0];
    bool said = false;
    const int64_t t0 = h.s.t;
    while (o.count(kSWelcome) == 0 && !o.disconnected && h.s.t - t0 < 5000)
      h.step([&] {
        player.drain();
        if (o.connected && !said) {
          player.send(0, hello_message("Honest"));
          player.flush();
          said = true;
        }
      });
    const bool welcomed = o.count(kSWelcome) == 1 && !o.disconnected;
    const int64_t player_ms = h.s.t - t0;
    player.disconnect_all();
    player.flush();
    int in_time = 0;
    std::string took;
    for (int k = 0; k < 3; ++k) {
      const int64_t ms = backend_try(h);
      in_time += ms >= 0 && ms <= 3 * kRtt + 100;
      took += (k ? ", " : "") + (ms < 0 ? std::string("kept out") : std::to_string(ms) + " ms");
    }
    std::printf("    %d connections held; the player: %s after %lld ms; the backend 200 ms away: %s; strangers %llu "
                "refused, %llu dropped, %llu hung up\n",
                held, welcomed ? "welcomed" : o.disconnect_data == kDropServerFull ? "server_full" : "kept out",
                (long long)player_ms, took.c_str(), (unsigned long long)strangers.refused,
                (unsigned long long)strangers.dropped, (unsigned long long)strangers.hung_up);
    EXPECT_EQ(held, 64) << "the strangers did not fill the server";
    EXPECT_TRUE(welcomed) << "the player on a fresh address was kept out";
    EXPECT_EQ(in_time, 3) << "tries of the backend 200 ms away welcomed within three round trips and 100 ms";
  }
}

// Strangers on 6, 130 and 512 loopback addresses each hold one handshake
// they never finish (with the cookie its connect was answered with, once the
// server is under pressure) and send that connect again every 20 ms of the
// hub's clock, at a hub of 64 connections whose handshakes have a room of 96
// (as a server of the defaults holding 3,936 connections has): 512 of them
// keep it full. The launcher's backend 200 ms away connects six times, from
// 12 s into it: every try is welcomed within three round trips and 100 ms.
TEST(NetLimits, AFarBackendGetsInBesideAddressesEachHoldingAHandshakeWithItsCookie) {
  constexpr int64_t kRtt = 200;
  for (const int addresses : {6, 130, 512}) {
    SCOPED_TRACE(std::to_string(addresses) + " addresses");
    ConnectFlood f{64, addresses, 0, false, 6};
    f.holds = true;
    f.handshake_slots = 64;
    FloodedHub h(f);
    for (int i = 0; i < 1200; ++i) h.step();
    const int held = h.s.hub->handshakes();
    int in_time = 0;
    std::string took;
    for (int k = 0; k < f.tries; ++k) {
      const int64_t ms = backend_try(h);
      in_time += ms >= 0 && ms <= 3 * kRtt + 100;
      took += (k ? ", " : "") + (ms < 0 ? std::string("kept out") : std::to_string(ms) + " ms");
    }
    std::printf("    %d addresses (%d handshakes under way): %s; %llu cookies heard, %llu handshakes ended\n",
                addresses, held, took.c_str(), (unsigned long long)h.holders->cookies,
                (unsigned long long)h.holders->ended);
    EXPECT_EQ(in_time, f.tries) << "tries welcomed within three round trips and 100 ms";
    if (addresses == 512) {
      EXPECT_EQ(held, 96) << "the strangers did not fill the room";
    }
  }
}

// A trickle of forged connects at hubs of every size: 400 a second (21 KB/s)
// at the defaults, 300 at 64 connections and at 8. Clients that come
// meanwhile, launchers and older clients that know nothing of cookies in
// turn, each get a handshake at their first connect, and none hears a
// cookie.
TEST(NetLimits, ATrickleOfForgedConnectsPutsNoClientThroughTheCookie) {
  struct Row {
    const char* what;
    size_t max_peers;
    int per_second;
  };
  for (const Row& row : {Row{"the defaults, 400 a second", 0, 400}, Row{"--max-peers 64, 300 a second", 64, 300},
                         Row{"--max-peers 8, 300 a second", 8, 300}}) {
    SCOPED_TRACE(row.what);
    FloodedHub h({row.max_peers, 1, row.per_second, true, 0});
    for (int i = 0; i < 100; ++i) h.step();
    std::string heard;
    int cookies = 0, kept_out = 0;
    for (int k = 0; k < 8; ++k) {
      HostilePeers c("127.0.0." + std::to_string(20 + k), h.s.port(), 1);
      c.use_cookies = k % 2 == 0;
      const int64_t t0 = h.s.t;
      while (!c.peers[0].connected && h.s.t - t0 < 1000) h.step([&] { c.drain(); });
      cookies += c.peers[0].cookies;
      kept_out += !c.peers[0].connected;
      heard += std::to_string(c.peers[0].cookies) + (c.peers[0].connected ? " " : " (kept out) ");
      c.disconnect_all();
      c.flush();
      for (int i = 0; i < 50; ++i) h.step([&] { c.drain(); });
    }
    std::printf("    %s: cookies each client heard: %s; %d handshakes under way, %.0f connects a second reached the "
                "gate\n",
                row.what, heard.c_str(), h.s.hub->handshakes(), h.rate());
    EXPECT_EQ(cookies, 0) << "cookies clients heard under the trickle";
    EXPECT_EQ(kept_out, 0) << "clients kept out under the trickle";
    EXPECT_GE(h.rate(), 0.9 * row.per_second) << "connects a second the gate read";
  }
}

// 2,000 forged connects a second at a hub of the defaults for 6 s of its
// clock, and 4 s more for their handshakes to end: once the hub answers one
// with a cookie it is under pressure, and no connect after that one is
// answered with more bytes than the 52 it sent. The forged sources are
// addresses of this machine, so what the hub sends them comes back to the
// flood's socket, which tells them apart by the address each was sent to.
TEST(NetLimits, UnderAForgedFloodNoConnectIsAnsweredWithMoreBytesThanItSent) {
  FloodedHub h({0, 1, 2000, true, 0});
  int on = 1;
  ASSERT_EQ(::setsockopt(h.flood.fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on), 0);
  std::vector<size_t> bytes;
  std::vector<bool> cookie;
  auto take = [&] {
    std::vector<uint8_t> d;
    uint32_t to = 0;
    while (h.flood.receive(&d, &to)) {
      // The n-th connect came from 127.64.0.1 + n.
      const size_t n = to - 0x7F400001u;
      if (n >= h.flood.next_source) continue;
      if (n >= bytes.size()) {
        bytes.resize(n + 1);
        cookie.resize(n + 1);
      }
      bytes[n] += d.size();
      cookie[n] = cookie[n] || d.size() == snes_net_wire::kCookieBytes;
    }
  };
  for (int i = 0; i < 600; ++i) h.step(take);
  h.per_second = 0;
  for (int i = 0; i < 400; ++i) h.step(take);
  const size_t first = size_t(std::find(cookie.begin(), cookie.end(), true) - cookie.begin());
  size_t more = 0, answered = 0;
  for (size_t n = 0; n < bytes.size(); ++n) {
    answered += bytes[n] > 0;
    more += n > first && bytes[n] > 52;
  }
  std::printf("    %zu of %zu connects answered; the first cookie answered connect %zu; %zu after it were answered "
              "with more than 52 bytes\n",
              answered, h.flood.next_source, first, more);
  ASSERT_LT(first, bytes.size()) << "the flood put the hub under no pressure";
  EXPECT_GE(answered, h.flood.next_source * 9 / 10) << "connects answered";
  EXPECT_EQ(more, 0u) << "connects answered with more bytes than they sent under pressure";
}

namespace wire = snes_net_wire;

// A match's ticket as a lobby link got it (empty session: none yet).
struct Launch {
  uint32_t session = 0;
  uint8_t slot = 0, count = 0, delay = 0, rollback = 0;
  uint8_t ticket[wire::kTicketBytes] = {};
};
Launch launch_of(const HostilePeers::One& o) {
  Launch l;
  for (auto& g : o.got)
    if (!g.empty() && g[0] == kSLaunch) {
      Reader rd(g.data(), g.size());
      l.session = rd.u32();
      l.slot = uint8_t(rd.u8());
      l.count = uint8_t(rd.u8());
      rd.bytes(l.ticket, sizeof l.ticket);
      l.delay = uint8_t(rd.u8());
      l.rollback = uint8_t(rd.u8());
    }
  return l;
}
std::vector<uint8_t> match_hello(const Launch& l) {
  wire::Hello h{};
  h.type = wire::kHello;
  h.version = wire::kVersion;
  h.slot = l.slot;
  h.slot_count = l.count;
  h.session_id = l.session;
  std::memcpy(h.ticket, l.ticket, sizeof h.ticket);
  std::memset(h.rom_sha256, 7, sizeof h.rom_sha256);
  std::strcpy(h.build_id, "limits");
  h.input_delay = l.delay;
  h.flags = l.rollback;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&h);
  return std::vector<uint8_t>(b, b + sizeof h);
}
std::vector<uint8_t> match_input(uint8_t slot, uint32_t frame) {
  std::vector<uint8_t> p(wire::input_packet_bytes(1));
  wire::InputHeader h{wire::kInput, slot, 1, 0, frame, 0};
  std::memcpy(p.data(), &h, sizeof h);
  return p;
}
uint8_t bye_reason(const HostilePeers::One& o) {
  for (auto& g : o.got)
    if (g.size() >= 2 && g[0] == wire::kBye) return g[1];
  return 0;
}

// Host link `h` of `hp` opens a room, guest link `g` of `gp` joins it, the
// host starts: both hold tickets.
void start_room(InProcess& s, HostilePeers& hp, size_t h, HostilePeers& gp, size_t g) {
  Writer create(kCCreate);
  create.str("Match").str("").u8(2).u8(1).u8(2).u8(8);
  hp.send(h, create.b);
  hp.flush();
  ASSERT_TRUE(s.pump({&hp}, [&] { return !room_id_of(hp.peers[h]).empty(); }));
  gp.send(g, join_message(room_id_of(hp.peers[h]), ""));
  gp.flush();
  ASSERT_TRUE(s.pump({&gp}, [&] { return gp.peers[g].count(kSRoom) > 0; }));
  hp.send(h, {kCStart});
  hp.flush();
  ASSERT_TRUE(s.pump({&hp, &gp}, [&] { return launch_of(hp.peers[h]).session && launch_of(gp.peers[g]).session; }));
}

// Services the hub and drains every host (none waits) until done(); false
// after 20 s of wall time.
bool spin(InProcess& s, const std::vector<HostilePeers*>& hosts, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    s.hub->service(0);
    for (HostilePeers* h : hosts) h->drain();
    if (done()) return true;
  } while (std::chrono::steady_clock::now() < end);
  return done();
}

}  // namespace

// A server of 64 connections: an honest address's three lobby links that
// speak now and then, two players in a match (a lobby link silent since the
// start and a match link sending input, each), and 57 one-link addresses
// silent since their hello. 61 s on, 60 fresh addresses knock: 57 take the
// silent links' places, 3 are refused, and no link that spoke in the last
// minute, nor a player's, is cut.
void fresh_addresses_at_a_full_server() {
  InProcess s([](HubOptions& o) { o.max_peers = 64; });
  HostilePeers honest("127.0.4.1", s.port(), 3), host("127.0.4.2", s.port(), 1), guest("127.0.4.3", s.port(), 1);
  join(s, honest, {"Honest0", "Honest1", "Honest2"});
  join(s, host, {"Host"});
  join(s, guest, {"Guest"});
  start_room(s, host, 0, guest, 0);
  HostilePeers host_match("127.0.4.2", s.port(), 1), guest_match("127.0.4.3", s.port(), 1);
  const Launch hl = launch_of(host.peers[0]), gl = launch_of(guest.peers[0]);
  for (auto* m : {&host_match, &guest_match}) ASSERT_TRUE(s.pump({m}, [&] { return m->peers[0].connected; }));
  host_match.send(0, match_hello(hl));
  guest_match.send(0, match_hello(gl));
  host_match.flush();
  guest_match.flush();
  ASSERT_TRUE(s.pump({&host_match, &guest_match}, [&] {
    return host_match.peers[0].count(wire::kWelcome) && guest_match.peers[0].count(wire::kWelcome);
  }));
  std::vector<std::unique_ptr<HostilePeers>> silent, fresh;
  for (int a = 0; a < 57; ++a) {
    silent.push_back(std::make_unique<HostilePeers>("127.0.5." + std::to_string(a + 1), s.port(), 1));
    join(s, *silent.back(), {"Silent" + std::to_string(a)});
  }
  ASSERT_EQ(s.hub->connections(), 64);
  std::vector<HostilePeers*> all = {&honest, &host, &guest, &host_match, &guest_match};
  for (auto& p : silent) all.push_back(p.get());
  // Two steps of 30.5 s; the honest links and the match links speak in each.
  for (uint32_t step = 1; step <= 2; ++step) {
    s.t += 30500;
    const size_t lists = honest.peers[0].count(kSList) + honest.peers[1].count(kSList) + honest.peers[2].count(kSList);
    for (size_t i = 0; i < 3; ++i) honest.send(i, {kCList});
    honest.flush();
    const size_t in_h = host_match.peers[0].count(wire::kInput), in_g = guest_match.peers[0].count(wire::kInput);
    host_match.send(0, match_input(hl.slot, step), true, wire::kChannelInput);
    guest_match.send(0, match_input(gl.slot, step), true, wire::kChannelInput);
    host_match.flush();
    guest_match.flush();
    ASSERT_TRUE(spin(s, all, [&] {
      return honest.peers[0].count(kSList) + honest.peers[1].count(kSList) + honest.peers[2].count(kSList) == lists + 3 &&
             host_match.peers[0].count(wire::kInput) > in_h && guest_match.peers[0].count(wire::kInput) > in_g;
    }));
  }
  for (int a = 0; a < 60; ++a) {
    fresh.push_back(std::make_unique<HostilePeers>("127.0.6." + std::to_string(a + 1), s.port(), 1));
    all.push_back(fresh.back().get());
  }
  std::vector<bool> said(fresh.size(), false);
  auto settled = [&] {
    size_t done = 0;
    for (size_t k = 0; k < fresh.size(); ++k) {
      auto& o = fresh[k]->peers[0];
      if (o.connected && !o.disconnected && !said[k]) {
        fresh[k]->send(0, hello_message("Fresh" + std::to_string(k)));
        fresh[k]->flush();
        said[k] = true;
      }
      done += o.disconnected || o.count(kSWelcome) == 1;
    }
    return done == fresh.size();
  };
  ASSERT_TRUE(spin(s, all, settled));
  s.settle({}, 20);
  for (HostilePeers* h : all) h->drain();
  size_t welcomed = 0, refused = 0, cut = 0;
  for (auto& f : fresh) {
    welcomed += f->peers[0].count(kSWelcome) == 1 && !f->peers[0].disconnected;
    refused += f->peers[0].disconnected && f->peers[0].disconnect_data == kDropServerFull;
  }
  for (auto& p : silent) cut += p->peers[0].disconnected && p->peers[0].disconnect_data == kDropServerFull;
  std::printf("    %zu fresh addresses welcomed, %zu refused; %zu silent links cut; honest links live: %d; players: %d\n",
              welcomed, refused, cut, honest.live(), host.live() + guest.live() + host_match.live() + guest_match.live());
  EXPECT_EQ(honest.live(), 3) << "links that spoke in the last minute were cut";
  EXPECT_EQ(host.live() + guest.live(), 2) << "lobby links of players in a match were cut";
  EXPECT_EQ(host_match.live() + guest_match.live(), 2) << "match links were cut";
  EXPECT_EQ(cut, 57u) << "links silent for a minute gave their places";
  EXPECT_EQ(welcomed, 57u);
  EXPECT_EQ(refused, 3u);
  EXPECT_EQ(s.hub->connections(), 64);
}

// Two lobby links of one address (at most 3 connections each) start a
// match; its tickets are used from another address. The first match link
// counts against the tickets' address and fills it, the second is refused;
// the first, silent after its hello, goes after a minute of the hub's clock,
// and its place at the tickets' address is free again.
void tickets_used_from_elsewhere() {
  InProcess s([](HubOptions& o) { o.max_per_address = 3; });
  HostilePeers owners("127.0.7.1", s.port(), 2), elsewhere("127.0.7.2", s.port(), 2);
  join(s, owners, {"Owner", "Friend"});
  start_room(s, owners, 0, owners, 1);
  ASSERT_TRUE(s.pump({&elsewhere}, [&] { return elsewhere.all([](auto& o) { return o.connected; }); }));
  elsewhere.send(0, match_hello(launch_of(owners.peers[0])));
  elsewhere.flush();
  ASSERT_TRUE(s.pump({&elsewhere, &owners}, [&] { return elsewhere.peers[0].count(wire::kWelcome) == 1; }));
  elsewhere.send(1, match_hello(launch_of(owners.peers[1])));
  elsewhere.flush();
  ASSERT_TRUE(s.pump({&elsewhere, &owners}, [&] {
    return elsewhere.peers[1].count(wire::kWelcome) + elsewhere.peers[1].count(wire::kBye) > 0;
  }));
  EXPECT_EQ(elsewhere.peers[1].count(wire::kWelcome), 0u) << "tickets of an address held more than it may";
  EXPECT_EQ(bye_reason(elsewhere.peers[1]), wire::kReasonBadTicket);
  HostilePeers more("127.0.7.1", s.port(), 1);
  ASSERT_TRUE(s.pump({&more, &owners, &elsewhere}, [&] { return more.peers[0].disconnected; }));
  EXPECT_EQ(more.peers[0].disconnect_data, uint32_t(kDropTooManyFromAddress));
  s.t += 59000;
  s.settle({&owners, &elsewhere}, 50);
  EXPECT_FALSE(elsewhere.peers[0].disconnected) << "dropped before a minute of silence";
  s.t += 1000;
  ASSERT_TRUE(s.pump({&owners, &elsewhere}, [&] { return elsewhere.peers[0].disconnected; }))
      << "a match link silent for a minute stayed";
  EXPECT_EQ(elsewhere.peers[0].disconnect_data, uint32_t(kDropIdle));
  HostilePeers again("127.0.7.1", s.port(), 1);
  join(s, again, {"Again"});
}

}  // namespace net_limits

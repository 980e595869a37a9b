// The package relay under hostile hosts and guests: one address holding
// the relay, hosts that never send, guests that never read or read under
// the floor, rooms past the relay's total, and a slow guest ahead of a
// friend in a launcher's room.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "tests/netplay/net_launcher_host.h"
#include "tests/netplay/net_limits_fixture.h"
#include "tests/mods/mod_fixture.h"
#include "tests/netplay/net_test_client.h"
#include "tests/support/export_bytes.h"
#include "tests/support/netplay_fake_peer.h"
#include "tests/support/test_support.h"

namespace net_limits {

namespace {

// Opens a room on link k of `p` offering a package of `size` bytes; its id.
std::string room_offering(InProcess& s, HostilePeers& p, size_t k, uint32_t size) {
  const size_t from = p.peers[k].got.size();
  open_room_offering(p, k, "Packages " + std::to_string(k), 8, std::string(64, 'a'), size, "big.pkg@1.0/f\n");
  p.flush();
  std::string room;
  EXPECT_TRUE(s.pump({&p}, [&] {
    for (size_t i = from; i < p.peers[k].got.size() && room.empty(); ++i)
      if (p.peers[k].got[i][0] == kSRoom) room = Reader(p.peers[k].got[i].data(), p.peers[k].got[i].size()).str(kMaxRoomId);
    return !room.empty();
  }));
  return room;
}

// Link k of `p` joins `room` and asks for its package.
void ask_for_package(InProcess& s, HostilePeers& p, size_t k, const std::string& room) {
  p.send(k, join_message(room, ""));
  p.flush();
  ASSERT_TRUE(s.pump({&p}, [&] { return p.peers[k].count(kSModsPlan) > 0; }));
  Writer get(kCModGet);
  get.u32(1).str("big.pkg").str("1.0");
  p.send(k, get.b);
  p.flush();
}

// Rooms of the relay rows, each a host and a guest asking for its package of
// `size` bytes: room a's host on `host_net` + (a + 1), its guest on
// `guest_net` + (a + 1) (the same net: one address). step() drains the hosts
// and lets them send (unless `silent`), and drains the guests when asked to.
struct PackageRooms {
  std::vector<std::unique_ptr<HostilePeers>> hosts, guests;
  std::vector<std::unique_ptr<PackageHost>> senders;
  PackageRooms(InProcess& s, int rooms, const std::string& host_net, const std::string& guest_net, uint32_t size,
               bool silent) {
    for (int a = 0; a < rooms; ++a) {
      const std::string n = std::to_string(a + 1);
      hosts.push_back(std::make_unique<HostilePeers>(host_net + n, s.port(), 1));
      guests.push_back(std::make_unique<HostilePeers>(guest_net + n, s.port(), 1));
      join(s, *hosts.back(), {"Host" + n});
      join(s, *guests.back(), {"Guest" + n});
      senders.push_back(std::make_unique<PackageHost>(PackageHost{*hosts.back(), 0, size, silent}));
      ask_for_package(s, *guests.back(), 0, room_offering(s, *hosts.back(), 0, size));
    }
  }
  void step(bool guests_read) {
    for (size_t a = 0; a < hosts.size(); ++a) {
      hosts[a]->drain();
      senders[a]->step();
      if (guests_read) guests[a]->drain();
    }
  }
};

// The honest host (127.0.0.3) and guest (127.0.0.4) of the relay rows, the
// host's room offering `size` bytes. step() drains both and lets the host
// send; once ask() was called it notes when, on the hub's clock, the first
// chunk and the whole package came (-1: not yet).
struct HonestTransfer {
  InProcess& s;
  HostilePeers host, guest;
  PackageHost sender;
  std::string room;
  int64_t asked = -1, first = -1, whole = -1;
  HonestTransfer(InProcess& hub, uint32_t size)
      : s(hub), host("127.0.0.3", hub.port(), 1), guest("127.0.0.4", hub.port(), 1), sender{host, 0, size, false} {
    join(s, host, {"Honest host"});
    join(s, guest, {"Honest guest"});
    room = room_offering(s, host, 0, size);
  }
  void ask() {
    ask_for_package(s, guest, 0, room);
    asked = s.t;
  }
  size_t bytes() const { return package_bytes(guest.peers[0]); }
  void step() {
    host.drain();
    sender.step();
    guest.drain();
    if (asked < 0) return;
    if (bytes() > 0 && first < 0) first = s.t - asked;
    if (bytes() >= sender.size && whole < 0) whole = s.t - asked;
  }
};

}  // namespace

// One address holds the relay: its host's room, five of its guests asking
// for a 16 MiB package, the host sending it all (`silent`: never a chunk)
// and the guests reading once a second of the hub's clock. An honest
// transfer of 4 MiB in another room, host and guest of their own, gets its
// first chunk within 2 s and the whole within 10 s of the hub's clock.
void relay_held_by_one_address(bool silent) {
  InProcess s;
  // The host and its guests: one address, a socket each.
  HostilePeers holding("127.0.0.2", s.port(), 1), slow("127.0.0.2", s.port(), 5);
  join(s, holding, {"Holder"});
  join(s, slow, {"Slow1", "Slow2", "Slow3", "Slow4", "Slow5"});
  PackageHost holder{holding, 0, 16u << 20, silent};
  const std::string held_room = room_offering(s, holding, 0, holder.size);
  for (size_t k = 0; k < 5; ++k) ask_for_package(s, slow, k, held_room);
  slow.keep = false;  // the slow guests keep none of it
  HonestTransfer honest(s, 4u << 20);
  // One step: 10 ms of the hub's clock; the slow guests read at each whole second.
  auto step = [&](bool honest_too) {
    const int64_t before = s.t;
    s.t += 10;
    s.hub->service(0);
    holding.drain();
    holder.step();
    if (s.t / 1000 != before / 1000) slow.drain();
    if (honest_too) honest.step();
  };
  // Three seconds for the holder to take what it can.
  for (int i = 0; i < 300; ++i) step(false);
  honest.ask();
  while (honest.whole < 0 && s.t - honest.asked < 15000) step(true);
  std::printf("    honest 4 MiB transfer: first chunk after %lld ms, whole after %lld ms of the hub's clock "
              "(%zu bytes)\n",
              (long long)honest.first, (long long)honest.whole, honest.bytes());
  EXPECT_GE(honest.first, 0) << "no chunk in 15 s";
  EXPECT_LE(honest.first, 2000) << "ms to the first chunk";
  EXPECT_GE(honest.whole, 0) << "not whole in 15 s";
  EXPECT_LE(honest.whole, 10000) << "ms to the whole package";
}

// A relay of 1 MiB, 256 KiB a transfer: four hosts on four addresses, each
// with its guest, answer their guests' requests and never send, which takes
// the whole total in grants (a quarter an address). Those grants are taken back after 3 s of the hub's clock, so an
// honest 512 KiB transfer asked for meanwhile gets its first chunk within
// 3.5 s and the whole within 5 s; the silent hosts' transfers stay open.
void silent_hosts_on_four_addresses() {
  InProcess s([](HubOptions& o) {
    o.mod_queue_limit = size_t(256) << 10;
    o.mod_total_limit = size_t(1) << 20;
  });
  PackageRooms silent(s, 4, "127.0.4.", "127.0.4.", 1u << 20, true);
  HonestTransfer honest(s, 512u << 10);
  auto step = [&] {
    s.t += 10;
    s.hub->service(0);
    silent.step(true);
    honest.step();
  };
  // The silent hosts hold every byte of the total in grants but those their
  // guests' links held of the start messages: far less than any grant.
  auto granted = [&] {
    size_t n = 0;
    for (auto& h : silent.senders)
      for (auto& t : h->sending) n += t.granted;
    return n;
  };
  const size_t all_but_starts = (size_t(1) << 20) - 4 * 1024;
  for (int i = 0; i < 100 && granted() < all_but_starts; ++i) step();
  ASSERT_GE(granted(), all_but_starts) << "bytes granted to the silent hosts";
  ASSERT_LE(granted(), size_t(1) << 20) << "bytes granted to the silent hosts";
  honest.ask();
  while (honest.whole < 0 && s.t - honest.asked < 40000) step();
  size_t refused = 0;
  for (auto& g : silent.guests) refused += g->peers[0].count(kSModRefused);
  std::printf("    honest 512 KiB transfer beside four silent hosts: first chunk after %lld ms, whole after %lld ms; "
              "%zu of their transfers ended\n",
              (long long)honest.first, (long long)honest.whole, refused);
  EXPECT_GE(honest.first, 0) << "no chunk in 40 s";
  EXPECT_LE(honest.first, 3500) << "ms to the first chunk";
  EXPECT_GE(honest.whole, 0);
  EXPECT_LE(honest.whole, 5000) << "ms to the whole package";
  EXPECT_EQ(refused, 0u) << "silent hosts' transfers ended before their stall time";
}

// A relay of 256 KiB held by four addresses, each a host and a guest that
// never reads and asks again every 10 s of the hub's clock (each request a
// fresh transfer, so none stalls): an honest transfer waiting for room ends
// after the stall time (30 s) with a sentence that says the relay was busy.
void a_wait_for_room_that_never_ends() {
  constexpr int kStall = 30000;
  InProcess s([](HubOptions& o) {
    o.mod_queue_limit = o.mod_total_limit = size_t(256) << 10;
    o.mod_stall_ms = kStall;
  });
  PackageRooms holders(s, 4, "127.0.4.", "127.0.4.", 1u << 20, false);
  HonestTransfer honest(s, 512u << 10);
  uint32_t asks = 1;
  auto step = [&] {
    s.t += 10;
    s.hub->service(0);
    holders.step(false);
    honest.step();
  };
  for (int i = 0; i < 100; ++i) step();
  honest.ask();
  const int64_t asked = s.t;
  std::string why;
  while (why.empty() && s.t - asked < kStall + 10000) {
    step();
    if ((s.t - asked) % 10000 == 0) {
      Writer get(kCModGet);
      get.u32(++asks).str("big.pkg").str("1.0");
      for (auto& never : holders.guests) {
        never->send(0, get.b);
        never->flush();
      }
    }
    why = refusal(honest.guest.peers[0]);
  }
  const int64_t ended = s.t - asked;
  std::printf("    the waiting transfer ended after %lld ms of the hub's clock: %s (%zu bytes came)\n",
              (long long)ended, why.c_str(), honest.bytes());
  EXPECT_EQ(why, "the lobby server's package relay is busy with other downloads; try the download again in a few "
                 "minutes");
  EXPECT_GE(ended, kStall) << "ended before the stall time";
  EXPECT_LE(ended, kStall + 1000);
}

// Rooms of a host and a guest, each on addresses of their own, more than a
// relay of 1 MiB has room for at 256 KiB a share: their hosts send 8 MiB
// each, their guests read for 0.5 s of the hub's clock and then never
// again. Then an honest 512 KiB transfer is whole within 2 s of the hub's
// clock: all shares together stay within the total, so the honest one's
// share is free. Shares of at least 256 KiB each would let the rooms hold
// the whole total and leave the honest transfer nothing.
void rooms_past_the_total(int rooms) {
  InProcess s([](HubOptions& o) {
    o.mod_queue_limit = size_t(256) << 10;
    o.mod_total_limit = size_t(1) << 20;
  });
  PackageRooms crowd(s, rooms, "127.0.6.", "127.0.7.", 8u << 20, false);
  for (auto& g : crowd.guests) g->keep = false;
  HonestTransfer honest(s, 512u << 10);
  auto step = [&](bool reading) {
    s.t += 10;
    s.hub->service(0);
    crowd.step(reading);
    honest.step();
  };
  for (int i = 0; i < 100; ++i) step(i < 50);
  size_t sent = 0;
  for (auto& h : crowd.senders)
    for (auto& t : h->sending) sent += t.sent;
  honest.ask();
  while (honest.whole < 0 && s.t - honest.asked < 5000) step(false);
  std::printf("    %d rooms sent %zu bytes, then their guests stopped reading; the honest 512 KiB: first chunk after "
              "%lld ms, whole after %lld ms of the hub's clock\n",
              rooms, sent, (long long)honest.first, (long long)honest.whole);
  EXPECT_GE(honest.first, 0) << "no chunk in 5 s";
  EXPECT_GE(honest.whole, 0) << "not whole in 5 s";
  EXPECT_LE(honest.whole, 2000) << "ms to the whole package";
}

// A launcher hosts a room; a guest that reads once a second of the hub's
// clock asks for its 1 MiB package first, a friend next. The relay lets a
// transfer hold 64 KiB, so the slow guest takes about that a second. The
// friend's download is whole before the slow guest has half of its own:
// one slow guest holds no other download of the room. A host serving one
// request at a time would keep the friend waiting for the whole slow one.
void slow_guest_in_a_launchers_room() {
  InProcess s([](HubOptions& o) { o.mod_queue_limit = kMaxModChunk; });
  TempDir dir;
  g_hosted.bytes = std::vector<uint8_t>(size_t(1) << 20, 0x5a);
  g_hosted.folder = dir.path();
  ASSERT_TRUE(write_file(dir.file("data.bin"), g_hosted.bytes.data(), g_hosted.bytes.size()));
  LauncherHost host(s);
  HostilePeers slow("127.0.0.2", s.port(), 1), friend_("127.0.0.3", s.port(), 1);
  join(s, slow, {"Slow"});
  join(s, friend_, {"Friend"});
  const std::string room = host.open(slow);
  ASSERT_FALSE(room.empty());
  ask_for_package(s, slow, 0, room);
  ASSERT_TRUE(s.pump({&slow}, [&] { return package_bytes(slow.peers[0]) > 0; }, 10, [&] { host.frame(); }))
      << "the slow guest's transfer never started";
  ask_for_package(s, friend_, 0, room);
  const size_t size = g_hosted.bytes.size();
  int64_t whole = -1;
  size_t slow_had = 0;
  for (int step = 0; step < 3000 && whole < 0; ++step) {
    s.t += 10;
    s.hub->service(0);
    host.frame();
    friend_.pump([] { return true; }, 0);
    if (s.t % 1000 == 0) slow.drain();
    if (package_bytes(friend_.peers[0]) >= size) {
      whole = step * 10;
      slow_had = package_bytes(slow.peers[0]);
    }
    if (package_bytes(slow.peers[0]) >= size) break;
  }
  std::printf("    the friend's 1 MiB: whole after %lld ms of the hub's clock, the slow guest had %zu bytes then "
              "(%zu now)\n",
              (long long)whole, slow_had, package_bytes(slow.peers[0]));
  EXPECT_GE(whole, 0) << "the friend's download was not whole before the slow guest's";
  EXPECT_LT(slow_had, size / 2) << "bytes the slow guest had when the friend's download was whole";
  EXPECT_EQ(slow.peers[0].count(kSModRefused), 0u) << "the slow guest's transfer ended";
}

// A relay of 64 KiB a transfer with a floor of 16 KiB a second over 10 s:
// a guest that reads once every 10 s of the hub's clock (64 KiB at most) is
// cut at the first look after 10 s of its transfer, and it and the host
// hear why; a friend reading at each tick beside it is whole and never cut.
void a_guest_under_the_floor() {
  InProcess s([](HubOptions& o) {
    o.mod_queue_limit = kMaxModChunk;
    o.mod_floor_bytes = 16 << 10;
    o.mod_floor_ms = 10000;
  });
  HostilePeers hosting("127.0.0.2", s.port(), 1), slow("127.0.0.3", s.port(), 1), friend_("127.0.0.4", s.port(), 1);
  join(s, hosting, {"Host"});
  join(s, slow, {"Slow"});
  join(s, friend_, {"Friend"});
  PackageHost host{hosting, 0, 1u << 20, false};
  const std::string room = room_offering(s, hosting, 0, host.size);
  ask_for_package(s, slow, 0, room);
  ask_for_package(s, friend_, 0, room);
  const int64_t asked = s.t;
  int64_t cut = -1;
  while (cut < 0 && s.t - asked < 30000) {
    s.t += 10;
    s.hub->service(0);
    hosting.drain();
    host.step();
    friend_.drain();
    if ((s.t - asked) % 10000 == 0) slow.drain();
    if (!last_error(hosting.peers[0]).first.empty()) cut = s.t - asked;
  }
  s.pump({&hosting, &slow, &friend_}, [&] { return slow.peers[0].count(kSModRefused) > 0; });
  const std::string why = refusal(slow.peers[0]);
  const auto told = last_error(hosting.peers[0]);
  std::printf("    the slow guest was cut after %lld ms of the hub's clock with %zu bytes: %s; the host heard %s: %s; "
              "the friend had %zu bytes\n",
              (long long)cut, package_bytes(slow.peers[0]), why.c_str(), told.first.c_str(), told.second.c_str(),
              package_bytes(friend_.peers[0]));
  EXPECT_GE(cut, 10000) << "cut before the floor's time";
  EXPECT_LE(cut, 11000) << "not cut at the first look after the floor's time";
  EXPECT_EQ(why, "the package came too slowly (your connection took it under 16 KiB a second for 10 s); try the "
                 "download again");
  EXPECT_EQ(told, std::make_pair(std::string("mod_transfer_slow"),
                                 std::string("Sending big.pkg 1.0 to Slow ended: their connection took it under 16 KiB "
                                             "a second for 10 s.")));
  EXPECT_GE(hosting.peers[0].count(kSModCancel), 1u) << "the host was not told to stop";
  EXPECT_EQ(package_bytes(friend_.peers[0]), size_t(host.size)) << "the friend's download";
  EXPECT_EQ(friend_.peers[0].count(kSModRefused), 0u) << "the friend was cut";
}

}  // namespace net_limits

namespace net_limits {

// A host that answers the first guest's request and never the second's:
// while the first transfer is under way (its guest reads once a second of
// the hub's clock), the second, never started, ends after the stall time
// (30 s) with its sentence, and the first goes on.
void a_transfer_its_host_never_starts() {
  constexpr int kStall = 30000;
  InProcess s([](HubOptions& o) { o.mod_stall_ms = kStall; });
  HostilePeers hosting("127.0.0.2", s.port(), 1), first("127.0.0.3", s.port(), 1), second("127.0.0.4", s.port(), 1);
  join(s, hosting, {"Host"});
  join(s, first, {"First"});
  join(s, second, {"Second"});
  PackageHost host{hosting, 0, 16u << 20, false};
  host.answers = 1;
  const std::string room = room_offering(s, hosting, 0, host.size);
  ask_for_package(s, first, 0, room);
  ASSERT_TRUE(s.pump({&hosting, &first}, [&] {
    host.step();
    return package_bytes(first.peers[0]) > 0;
  })) << "the first transfer never started";
  ask_for_package(s, second, 0, room);
  const int64_t asked = s.t;
  std::string why;
  while (why.empty() && s.t - asked < kStall + 10000) {
    s.t += 10;
    s.hub->service(0);
    hosting.drain();
    host.step();
    second.drain();
    if (s.t % 1000 == 0) first.drain();
    why = refusal(second.peers[0]);
  }
  const int64_t ended = s.t - asked;
  std::printf("    the transfer never started ended after %lld ms of the hub's clock: %s; the first had %zu bytes\n",
              (long long)ended, why.c_str(), package_bytes(first.peers[0]));
  EXPECT_EQ(why, "the package stopped arriving (the host sent nothing for too long); try the download again");
  EXPECT_GE(ended, kStall) << "ended before the stall time";
  EXPECT_LE(ended, kStall + 1000);
  EXPECT_EQ(refusal(first.peers[0]), "") << "the transfer under way ended";
}

}  // namespace net_limits

namespace net_limits {

// A launcher hosts a package of the mod runtime's (1 MiB of data) that two
// guests download side by side, the second asking once the first has a
// quarter, the relay holding the host to 64 KiB ahead of each: the host
// reads the package's chunks for one guest and the other in turn, at
// different places. Held there, the guests see the data's last 4 KiB
// change: both are stopped with the host's sentence before the whole
// package, and neither was sent a changed byte (the file's data follows
// its 30-byte local header and name in the stored archive).
TEST(NetLimits, TwoGuestsOfAPackageChangedWhileItIsSentAreBothStopped) {
  InProcess s([](HubOptions& o) { o.mod_queue_limit = kMaxModChunk; });
  mod_test::ModsRoot mods;
  mods.add("big.pkg", "1.0", mod_test::header("big.pkg", "1.0") + mod_test::feature("f"));
  const std::string data = mods.package_dir("big.pkg", "1.0") + "/data.bin";
  const std::vector<uint8_t> bytes = random_bytes(size_t(1) << 20, 9);
  ASSERT_TRUE(write_file(data, bytes.data(), bytes.size()));
  ASSERT_TRUE(mods.init()) << mod_test::last_error();
  g_hosted.folder = mods.package_dir("big.pkg", "1.0");
  g_hosted.versions = {"1.0"};
  LauncherHost host(s);
  const NetModOps* runtime = net_mod_ops_runtime();
  host.ops.export_open = runtime->export_open;
  host.ops.export_read = runtime->export_read;
  host.ops.export_close = runtime->export_close;
  HostilePeers guests("127.0.0.2", s.port(), 2);
  join(s, guests, {"First", "Second"});
  const std::string room = host.open(guests);
  ASSERT_FALSE(room.empty());
  auto step = [&](bool reading) {
    s.t += 10;
    s.hub->service(0);
    host.frame();
    if (reading) guests.drain();
  };
  auto both = [&](size_t at_least) {
    return package_bytes(guests.peers[0]) >= at_least && package_bytes(guests.peers[1]) >= at_least;
  };
  ask_for_package(s, guests, 0, room);
  for (int i = 0; i < 3000 && package_bytes(guests.peers[0]) < bytes.size() / 4; ++i) step(true);
  ask_for_package(s, guests, 1, room);
  for (int i = 0; i < 3000 && !both(size_t(128) << 10); ++i) step(true);
  ASSERT_TRUE(both(size_t(128) << 10)) << "the downloads did not start";
  for (int i = 0; i < 100; ++i) step(false);
  ASSERT_LT(package_bytes(guests.peers[0]), bytes.size() * 3 / 4);
  // The archive's length, as the start of the transfer announced it.
  uint32_t total = 0;
  for (auto& g : guests.peers[1].got)
    if (g[0] == kSModSend) {
      Reader rd(g.data(), g.size());
      rd.u32();
      rd.str(kMaxPackageId);
      rd.str(kMaxPackageVersion);
      total = rd.u32();
    }
  ASSERT_GT(total, bytes.size());
  const std::vector<uint8_t> other = random_bytes(4096, 10);
  const int fd = ::open(data.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, other.data(), other.size(), off_t(bytes.size() - other.size())), ssize_t(other.size()));
  ::close(fd);
  const std::string sentence = "the host's package changed or went while it was sent; try the download again";
  for (int i = 0; i < 6000 && (refusal(guests.peers[0]).empty() || refusal(guests.peers[1]).empty()); ++i) step(true);
  std::printf("    the guests had %zu and %zu of %u bytes: \"%s\", \"%s\"\n", package_bytes(guests.peers[0]),
              package_bytes(guests.peers[1]), total, refusal(guests.peers[0]).c_str(),
              refusal(guests.peers[1]).c_str());
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(refusal(guests.peers[k]), sentence) << "guest " << k;
    EXPECT_LT(package_bytes(guests.peers[k]), total) << "guest " << k << " was sent the whole package";
    std::vector<uint8_t> got;
    for (auto& g : guests.peers[k].got)
      if (g[0] == kSModChunk && g.size() >= 9) {
        Reader rd(g.data(), g.size());
        rd.u32();
        const uint32_t at = rd.u32();
        if (got.size() < at + (g.size() - 9)) got.resize(at + (g.size() - 9));
        std::copy(g.begin() + 9, g.end(), got.begin() + at);
      }
    const size_t from = 30 + std::strlen("data.bin"), n = std::min(bytes.size(), got.size() - std::min(got.size(), from));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + ptrdiff_t(n), got.begin() + ptrdiff_t(from)))
        << "guest " << k << " was sent changed bytes";
  }
}

}  // namespace net_limits

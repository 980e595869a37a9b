// The lobby server as a child process, driven by the launcher's backend and
// by raw ENet peers that send what a hostile client would.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "netplay/net_backend.h"
#include "netplay/net_hub.h"
#include "netplay/net_proto.h"
#include "runtime/snes_netplay_wire.h"
#include "tests/netplay/net_test_client.h"
#include "tests/support/test_support.h"

namespace {

namespace wire = snes_net_wire;
using namespace vnet;
using namespace ardenfall_test;

// Runs the server on loopback with port 0, so the system picks a free port and the server's output
// tells which. If no port is announced within the wait, port stays 0, which is why the tests
// assert on it before building a client. Members are destroyed in reverse order, so the child
// handle goes before the directory it works in.
struct Server {
  TempDir dir;
  std::unique_ptr<BackgroundChild> child;
  int port = 0;
  explicit Server(std::vector<std::string> extra = {}) {
    // The deny list holds one name, written as Admin. A later test asks for ADMIN and expects a
    // refusal, so that check depends on this line.
    write_text(dir.file("deny.txt"), "# names nobody takes\nAdmin\n");
    std::vector<std::string> argv = {binary_dir() + "/vantra-net-server", "--listen", "127.0.0.1:0", "--data",
                                     dir.file("data"), "--deny-names", dir.file("deny.txt")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildOptions o;
    child = std::make_unique<BackgroundChild>(argv, o, dir.path());
    child->wait_for([&] { return child->out().find(" port ") != std::string::npos; }, 20);
    std::string out = child->out();
    size_t at = out.find(" port ");
    // The 6 is the length of " port " with both spaces, so atoi starts at the first digit and
    // stops at the first character that is not one: " port 40123" gives 40123.
    if (at != std::string::npos) port = std::atoi(out.c_str() + at + 6);
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
};

using Client = NetTestClient;

// Returns void because a fatal gtest assertion can only be used in a function that returns
// nothing. A failure here ends this helper and marks the test failed, but the caller carries on
// with its next line.
void connect(Client& c, const char* name) {
  c.t->set_player_name(c.u(), name);
  c.t->connect(c.u());
  ASSERT_TRUE(pump_until({&c}, [&] { return c.t->is_connected(c.u()) != 0; })) << c.error();
}

// A raw ENet peer that sends whatever a test gives it.
struct RawPeer {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  // Packets in the order they arrived, whatever their channel, with the message type in byte 0.
  // Nothing is removed between waits, so a test that expects a second packet of a type must note
  // the size first and search from there.
  std::vector<std::vector<uint8_t>> got;
  bool disconnected = false;
  // Blocks until the connection is up or pump's ten seconds have passed, and returns in both
  // cases. A peer that did not connect therefore shows up at the test's next wait for an answer.
  explicit RawPeer(int port) {
    enet_initialize();
    host = enet_host_create(nullptr, 1, wire::kChannelCount, 0, 0);
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = uint16_t(port);
    peer = enet_host_connect(host, &a, wire::kChannelCount, 0);
    bool up = false;
    // The flag is used twice: pump sets it through the pointer when the connect event comes, and
    // the condition reads it to end the wait.
    pump([&] { return up; }, &up);
  }
  ~RawPeer() {
    // An immediate disconnect sends its notice without waiting for an answer, so the peer needs no
    // more pumping here. It is skipped once the connection has already ended, and it must come
    // before the host that owns the peer is destroyed.
    if (peer && !disconnected) enet_peer_disconnect_now(peer, 0);
    enet_host_destroy(host);
  }
  // Handles the waiting events first and tests the condition after, so one turn can take in
  // several packets. The deadline is looked at between turns, and the condition is tested once
  // more after it, so an event from the last turn still counts. Nothing is received on this peer
  // while pump is not running.
  bool pump(const std::function<bool()>& done, bool* connected = nullptr, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      ENetEvent ev;
      while (enet_host_service(host, &ev, 1) > 0) {
        if (ev.type == ENET_EVENT_TYPE_CONNECT && connected) *connected = true;
        if (ev.type == ENET_EVENT_TYPE_DISCONNECT) disconnected = true;
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          // The bytes are copied because the packet is destroyed on the next line, and got has to
          // keep them for later searches.
          got.emplace_back(ev.packet->data, ev.packet->data + ev.packet->dataLength);
          enet_packet_destroy(ev.packet);
        }
      }
      if (done()) return true;
    }
    return done();
  }
  void send(const void* data, size_t n, uint8_t channel = wire::kChannelControl,
            uint32_t flags = ENET_PACKET_FLAG_RELIABLE) {
    // ENet copies the data when it creates the packet with these flags, so a caller may change and
    // resend the same buffer at once, as the junk loop does. The flush on the next line puts the
    // packet on the wire without waiting for a pump.
    enet_peer_send(peer, channel, enet_packet_create(data, n, flags));
    enet_host_flush(host);
  }
  void send(const Writer& w) { send(w.b.data(), w.b.size()); }
  // The first received packet of `type` after index `from`, or null.
  const std::vector<uint8_t>* find(uint8_t type, size_t from = 0) const {
    // The result points into got. A later pump may add packets and move the elements, so use it
    // before pumping again.
    for (size_t i = from; i < got.size(); ++i)
      if (!got[i].empty() && got[i][0] == type) return &got[i];
    return nullptr;
  }
  // The code and sentence of the last error received.
  std::pair<std::string, std::string> last_error() const {
    // Walks from the newest packet back. Testing i before lowering it keeps the unsigned index
    // from wrapping, and an empty list falls through to a pair of empty strings.
    for (size_t i = got.size(); i-- > 0;)
      if (!got[i].empty() && got[i][0] == kSError) {
        Reader rd(got[i].data(), got[i].size());
        // The code has to be read before the sentence, because both reads move the same reader
        // forward through the packet.
        std::string code = rd.str(kMaxCode);
        return {code, rd.str(kMaxSentence)};
      }
    return {};
  }
};

// Writes the lobby greeting by hand and waits for the welcome. The search starts at the first
// packet, so a second call on the same peer would find the old welcome and return without waiting.
void hello(RawPeer& p, const std::string& name, const std::string& game = "ardenfall-usa") {
  Writer w(kCHello);
  w.u8(kLobbyVersion).str(game).str(name).str("");
  p.send(w);
  ASSERT_TRUE(p.pump([&] { return p.find(kSWelcome) != nullptr; }));
}

// Follows one match from the lobby list to the launch records. Most backend calls here return 0 as
// soon as the request is taken; the outcome arrives later, which is why each is followed by a
// pump_until on the state it should change.
TEST(NetServer, ListCreateJoinWithPasswordsAndStartIssuesTickets) {
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  const char* was = std::getenv("LC_ALL");
  // The value is copied because the setenv below may invalidate the pointer getenv returned. An
  // unset variable is remembered as a null pointer, so it can be unset again rather than set to an
  // empty text.
  std::string old_lc = was ? was : "";
  setenv("LC_ALL", "en_GB.UTF-8", 1);
  // The host lives on the heap so that it can be built while LC_ALL is changed and still outlive
  // the change. The variable is put back before the host connects, so the GB expected in the list
  // has to come from what the client read while it was built.
  auto host_owner = std::make_unique<Client>(s.endpoint());
  if (was)
    setenv("LC_ALL", old_lc.c_str(), 1);
  else
    unsetenv("LC_ALL");
  Client& host = *host_owner;
  Client guest(s.endpoint());
  connect(host, "Hostess");
  connect(guest, "Guest");
  ASSERT_EQ(host.t->create_lobby(host.u(), "Evening match", "", "sesame", nullptr, 0, 4), 0);
  ASSERT_TRUE(pump_until({&host}, [&] { return host.t->in_room(host.u()) != 0; }));
  EXPECT_TRUE(host.t->is_host(host.u()));

  guest.t->request_lobby_list(guest.u());
  ASSERT_TRUE(pump_until({&guest}, [&] { return guest.t->lobby_count(guest.u()) == 1; }));
  NetplayLobbyRow row{};
  ASSERT_TRUE(guest.t->lobby_get(guest.u(), 0, &row));
  EXPECT_STREQ(row.name, "Evening match");
  EXPECT_EQ(row.players, 1);
  EXPECT_EQ(row.max_players, 4);
  EXPECT_EQ(row.password, 1);
  EXPECT_STREQ(row.country, "GB") << "the host's region from its locale";

  // The join call itself succeeds even with a wrong password. The refusal comes from the server as
  // an error code, and the guest stays outside the room.
  ASSERT_EQ(guest.t->join_lobby(guest.u(), row.id, "wrong", "0.0.0.0:7779"), 0);
  ASSERT_TRUE(pump_until({&guest}, [&] { return !guest.error().empty(); }));
  EXPECT_EQ(guest.error(), "password_wrong");
  EXPECT_FALSE(guest.t->in_room(guest.u()));
  guest.t->clear_last_error(guest.u());

  ASSERT_EQ(guest.t->join_lobby(guest.u(), row.id, "sesame", "0.0.0.0:7779"), 0);
  // Both clients are pumped because two views must agree: the guest has to know it is in the room,
  // and the host has to see the guest in slot 1, the first slot after its own slot 0.
  ASSERT_TRUE(pump_until({&host, &guest}, [&] {
    NetplayLobbyMember m{};
    return guest.t->in_room(guest.u()) && host.t->seat_get(host.u(), 1, &m) && std::strcmp(m.name, "Guest") == 0;
  }));
  NetplayLobbyMember me{};
  ASSERT_TRUE(guest.t->seat_get(guest.u(), 1, &me));
  EXPECT_TRUE(me.local);
  EXPECT_FALSE(guest.t->is_host(guest.u()));

  // Only the host starts.
  EXPECT_NE(guest.t->start_match(guest.u()), 0);
  EXPECT_EQ(guest.error(), "not_host");

  ASSERT_EQ(host.t->start_match(host.u()), 0);
  ASSERT_TRUE(pump_until({&host, &guest},
                         [&] { return host.t->launch_pending(host.u()) && guest.t->launch_pending(guest.u()); }));
  VantraLauncherCNetplaySession a{}, b{};
  ASSERT_TRUE(host.t->launch_session(host.u(), &a));
  ASSERT_TRUE(guest.t->launch_session(guest.u(), &b));
  EXPECT_EQ(a.active, 1);
  EXPECT_EQ(a.local_slot, 0);
  EXPECT_EQ(b.local_slot, 1);
  EXPECT_NE(a.session_id, 0u);
  EXPECT_EQ(a.session_id, b.session_id);
  wire::SessionRecord ra, rb;
  // The launcher's session struct and the wire record are treated as the same bytes, so a plain
  // copy gives access to the named fields. A change to one layout has to be matched in the other.
  std::memcpy(&ra, &a, sizeof ra);
  std::memcpy(&rb, &b, sizeof rb);
  EXPECT_EQ(ra.slot_count, 2);
  EXPECT_STREQ(ra.hub, s.endpoint().c_str());
  // Both players share the session id, but each slot gets a ticket of its own. The relay test
  // depends on that when it presents one slot's ticket for the other.
  EXPECT_NE(std::memcmp(ra.ticket, rb.ticket, sizeof ra.ticket), 0);

  // The text form carries the same match.
  wire::SessionRecord back{};
  std::string why;
  // The guest's record is used for the round trip because its slot is 1. The target starts zeroed,
  // so a parser that skipped the slot would leave 0 and be noticed.
  ASSERT_TRUE(net_launch_record_parse(net_launch_record_text(rb), &back, &why)) << why;
  EXPECT_EQ(back.session_id, rb.session_id);
  EXPECT_EQ(std::memcmp(back.ticket, rb.ticket, sizeof back.ticket), 0);
  EXPECT_EQ(back.local_slot, 1);
}

TEST(NetServer, NinthPlayerLongChatAndControlCharacterNamesAreRefusedWithTheirSentences) {
  Server s;
  ASSERT_GT(s.port, 0);
  std::vector<std::unique_ptr<Client>> players;
  for (int i = 0; i < 9; ++i) {
    players.push_back(std::make_unique<Client>(s.endpoint()));
    connect(*players.back(), ("P" + std::to_string(i)).c_str());
  }
  Client& host = *players[0];
  ASSERT_EQ(host.t->create_lobby(host.u(), "Full house", "", "", nullptr, 0, 8), 0);
  ASSERT_TRUE(pump_until({&host}, [&] { return host.t->in_room(host.u()) != 0; }));
  Client& probe = *players[1];
  probe.t->request_lobby_list(probe.u());
  ASSERT_TRUE(pump_until({&probe}, [&] { return probe.t->lobby_count(probe.u()) == 1; }));
  NetplayLobbyRow row{};
  ASSERT_TRUE(probe.t->lobby_get(probe.u(), 0, &row));
  // The host fills one of the eight seats and players 1 to 7 fill the rest, so the room is full
  // when player 8, the ninth, tries. Each join is waited for before the next, so the order in
  // which seats fill is settled.
  for (int i = 1; i < 8; ++i) {
    Client& c = *players[size_t(i)];
    ASSERT_EQ(c.t->join_lobby(c.u(), row.id, "", "0.0.0.0:7779"), 0);
    ASSERT_TRUE(pump_until({&c}, [&] { return c.t->in_room(c.u()) != 0; })) << i << " " << c.error();
  }
  Client& ninth = *players[8];
  ASSERT_EQ(ninth.t->join_lobby(ninth.u(), row.id, "", "0.0.0.0:7779"), 0);
  ASSERT_TRUE(pump_until({&ninth}, [&] { return !ninth.error().empty(); }));
  EXPECT_EQ(ninth.error(), "lobby_full");
  EXPECT_EQ(net_backend_last_sentence(ninth.t), "This lobby is full.");
  EXPECT_FALSE(ninth.t->in_room(ninth.u()));

  // What the backend would never send, a raw peer does.
  RawPeer raw(s.port);
  hello(raw, "Rawley");
  Writer create(kCCreate);
  create.str("Raw room").str("").u8(2).u8(1).u8(2).u8(8);
  raw.send(create);
  ASSERT_TRUE(raw.pump([&] { return raw.find(kSRoom) != nullptr; }));
  Writer chat(kCRoomChat);
  // 300 bytes is over the 255 that the expected sentence names as the limit.
  chat.str(std::string(300, 'x'));
  raw.send(chat);
  ASSERT_TRUE(raw.pump([&] { return raw.find(kSError) != nullptr; }));
  EXPECT_EQ(raw.last_error(), std::make_pair(std::string("chat_rejected"),
                                             std::string("Chat lines are 1 to 255 bytes of text without control "
                                                         "characters.")));
  // An error is already in got, so the next search starts after it. Without this index the wait
  // would end at once on the chat error, and last_error would still report chat_rejected.
  size_t before = raw.got.size();
  Writer rename(kCSetName);
  // The line feed is byte 0x0A, which the expected sentence shows as U+000A.
  rename.str("Line\nfeed");
  raw.send(rename);
  ASSERT_TRUE(raw.pump([&] { return raw.find(kSError, before) != nullptr; }));
  EXPECT_EQ(raw.last_error(),
            std::make_pair(std::string("name_rejected"),
                           std::string("The name holds the control character U+000A. Please remove it.")));
  // The deny list, any case.
  before = raw.got.size();
  Writer admin(kCSetName);
  admin.str("ADMIN");
  raw.send(admin);
  ASSERT_TRUE(raw.pump([&] { return raw.find(kSError, before) != nullptr; }));
  EXPECT_EQ(raw.last_error().first, "name_rejected");
  // The backend refuses them before they leave.
  EXPECT_NE(host.t->lobby_chat_send(host.u(), std::string(300, 'y').c_str()), 0);
  EXPECT_TRUE(host.t->name_rejected(host.u(), "Line\nfeed"));
  // One name is too long at 33 bytes. The next one is accepted although it has letters outside
  // ASCII: its ten letters take 13 bytes in UTF-8, and none is a control character.
  EXPECT_TRUE(host.t->name_rejected(host.u(), std::string(33, 'n').c_str()));
  EXPECT_FALSE(host.t->name_rejected(host.u(), "Ærøskøbing"));
}

TEST(NetServer, KeepsServingAGoodClientThroughAFloodOfMalformedDatagramsAndChat) {
  Server s;
  ASSERT_GT(s.port, 0);
  Client good(s.endpoint());
  connect(good, "Steady");
  // Garbage straight at the socket: random bytes, ENet-looking headers,
  // discovery magic, empty and oversized datagrams.
  std::string script =
      "import os, random, socket, struct, sys\n"
      "port = int(sys.argv[1])\n"
      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
      "r = random.Random(7)\n"
      "for i in range(20000):\n"
      "    k = i % 5\n"
      "    if k == 0: d = os.urandom(r.randint(1, 1400))\n"
      "    elif k == 1: d = struct.pack('>HH', r.randint(0, 0xffff), r.randint(0, 0xffff)) + os.urandom(r.randint(0, 64))\n"
      "    elif k == 2: d = b'VNTRLAN?' + os.urandom(r.randint(0, 300))\n"
      "    elif k == 3: d = b''\n"
      "    else: d = os.urandom(60000)\n"
      "    s.sendto(d, ('127.0.0.1', port))\n"
      "print('sent')\n";
  // Of the 20000 datagrams, i % 5 gives each of the five kinds 4000. The seed fixes the lengths
  // and the made-up header fields, while the bytes from os.urandom differ from run to run.
  write_text(s.dir.file("flood.py"), script);
  ChildOptions o;
  o.timeout_seconds = 120;
  TempDir flood_logs;
  BackgroundChild flood({"/usr/bin/python3", s.dir.file("flood.py"), std::to_string(s.port)}, o, flood_logs.path());
  ASSERT_TRUE(flood.started());
  // A peer that speaks ENet but sends unreadable messages and floods chat.
  RawPeer bad(s.port);
  hello(bad, "Noisy");
  Writer create(kCCreate);
  create.str("Noise").str("").u8(2).u8(1).u8(2).u8(8);
  bad.send(create);
  // The 200 lines are sent without a pause for the peer to be pumped. The good client may see at
  // most 8 chat lines at the end of the test, which is how the server's limit is measured.
  for (int i = 0; i < 200; ++i) {
    Writer chat(kCServerChat);
    chat.str("spam " + std::to_string(i));
    bad.send(chat);
  }
  std::vector<uint8_t> junk = random_bytes(4096, 3);
  for (int i = 0; i < 100; ++i) {
    // The remainder is taken before the 1 is added, so lengths run from 1 to 500 and no packet is
    // empty. For i = 14, 14 * 37 is 518, the remainder is 18 and the length 19.
    size_t n = 1 + size_t(i) * 37 % 500;
    // Keeps the type byte between 0x20 and 0x3f, in turn: i = 0 gives 0x20, i = 31 gives 0x3f and
    // i = 32 starts again at 0x20.
    junk[0] = uint8_t(0x20 + i % 0x20);
    bad.send(junk.data(), n);
    uint8_t liar[] = {kCJoin, 0xff, 0xff, 'a'};  // a text longer than its packet
    bad.send(liar, sizeof liar);
  }
  // The wait's own result is not used, because the flag is checked on the next line. Pumping is
  // still needed, as the disconnect is noticed only while events are handled.
  bad.pump([&] { return bad.disconnected; }, nullptr, 5);
  EXPECT_TRUE(bad.disconnected) << "a peer sending unreadable messages keeps its connection";
  // Only a burst of the chat flood reached the others.
  ASSERT_TRUE(pump_until({&good}, [&] { return good.t->server_chat_count(good.u()) > 0; }));
  // The good client goes on working during and after the flood: each round
  // is a round trip to the server (a few: lobbies are made at a person's
  // rate, and a faster client is told to slow down).
  int rounds_during = 0;
  // Stops after three rounds even if the flood is still going. A round counts only when the flood
  // is still running at its end, so the check below proves that at least one whole round trip
  // happened under load.
  while (flood.running() && rounds_during < 3) {
    ASSERT_EQ(good.t->create_lobby(good.u(), "Still here", "", "", nullptr, 0, 2), 0);
    ASSERT_TRUE(pump_until({&good}, [&] { return good.t->in_room(good.u()) != 0; })) << good.error();
    good.t->leave_lobby(good.u());
    if (flood.running()) ++rounds_during;
  }
  EXPECT_GT(rounds_during, 0);
  ASSERT_EQ(good.t->create_lobby(good.u(), "Still here", "", "", nullptr, 0, 2), 0);
  ASSERT_TRUE(pump_until({&good}, [&] { return good.t->in_room(good.u()) != 0; })) << good.error();
  ASSERT_EQ(good.t->lobby_chat_send(good.u(), "hello through the storm"), 0);
  ASSERT_TRUE(pump_until({&good}, [&] { return good.t->lobby_chat_count(good.u()) == 1; }));
  // The exit code and the printed word together show that the script got through all its
  // datagrams, so the rounds above were not won against a flood that had failed early.
  ChildResult fr = flood.finish(120);
  EXPECT_EQ(fr.exit_code, 0) << fr.err;
  EXPECT_NE(fr.out.find("sent"), std::string::npos) << "the flood did not run";
  good.t->request_lobby_list(good.u());
  ASSERT_TRUE(pump_until({&good}, [&] { return good.t->lobby_count(good.u()) >= 1; }));
  EXPECT_LE(good.t->server_chat_count(good.u()), 8) << "the chat flood was not held back";
  EXPECT_TRUE(s.child->running());
}

TEST(NetServer, HostKicksAndMovesGuestsSwapSeatsAndReportsAreKept) {
  Server s;
  ASSERT_GT(s.port, 0);
  Client host(s.endpoint()), a(s.endpoint()), b(s.endpoint());
  connect(host, "Host");
  connect(a, "Ann");
  connect(b, "Bob");
  ASSERT_EQ(host.t->create_lobby(host.u(), "Seats", "", "", nullptr, 0, 4), 0);
  ASSERT_TRUE(pump_until({&host}, [&] { return host.t->in_room(host.u()) != 0; }));
  a.t->request_lobby_list(a.u());
  ASSERT_TRUE(pump_until({&a}, [&] { return a.t->lobby_count(a.u()) == 1; }));
  NetplayLobbyRow row{};
  a.t->lobby_get(a.u(), 0, &row);
  ASSERT_EQ(a.t->join_lobby(a.u(), row.id, "", "0.0.0.0:7779"), 0);
  ASSERT_TRUE(pump_until({&a}, [&] { return a.t->in_room(a.u()) != 0; }));
  ASSERT_EQ(b.t->join_lobby(b.u(), row.id, "", "0.0.0.0:7780"), 0);
  // Tells two cases apart: "?" means this client has no such seat to show, and an empty text means
  // the seat exists with nobody in it. The later checks with empty() rely on that, as a failed
  // lookup does not pass for a free seat.
  auto seat_name = [](Client& c, int slot) {
    NetplayLobbyMember m{};
    return c.t->seat_get(c.u(), slot, &m) ? std::string(m.name) : std::string("?");
  };
  ASSERT_TRUE(pump_until({&host, &a, &b}, [&] { return seat_name(host, 1) == "Ann" && seat_name(host, 2) == "Bob"; }));

  // The players online see who is where (once the list that says so arrived).
  ASSERT_TRUE(pump_until({&b}, [&] {
    if (b.t->online_player_count(b.u()) != 3) return false;
    for (int i = 0; i < 3; ++i) {
      NetplayOnlinePlayer p{};
      if (!b.t->online_player_get(b.u(), i, &p) || !p.in_lobby) return false;
    }
    return true;
  }));
  // Summing the flags over all three players shows that exactly one entry is Bob himself and
  // exactly one is the host.
  int local = 0, hosting = 0;
  for (int i = 0; i < 3; ++i) {
    NetplayOnlinePlayer p{};
    ASSERT_TRUE(b.t->online_player_get(b.u(), i, &p));
    local += p.local;
    hosting += p.hosting;
    EXPECT_TRUE(p.in_lobby);
    EXPECT_STREQ(p.lobby_name, "Seats");
  }
  EXPECT_EQ(local, 1);
  EXPECT_EQ(hosting, 1);

  // The host moves Ann to seat 4; the host's own seat stays.
  ASSERT_EQ(host.t->move_player(host.u(), 1, 3), 0);
  // Slots count from zero, so seat 4 is slot 3. The wait covers the old seat becoming free in
  // Ann's view as well as the new one being filled in both guests' views.
  ASSERT_TRUE(pump_until({&host, &a, &b}, [&] {
    return seat_name(a, 3) == "Ann" && seat_name(a, 1).empty() && seat_name(b, 3) == "Ann";
  }));
  // For the host the call returns 0 and the refusal comes back from the server. The guest's
  // attempt further down differs: the call itself returns an error.
  ASSERT_EQ(host.t->move_player(host.u(), 0, 1), 0);
  ASSERT_TRUE(pump_until({&host}, [&] { return !host.error().empty(); }));
  EXPECT_EQ(host.error(), "host_slot_fixed");
  host.t->clear_last_error(host.u());
  // A guest cannot move others.
  EXPECT_NE(b.t->move_player(b.u(), 3, 1), 0);

  // Bob asks Ann to swap; Ann accepts.
  ASSERT_EQ(b.t->request_seat_swap(b.u(), 3), 0);
  char name[64] = "";
  int their = -1;
  ASSERT_TRUE(pump_until({&b, &a}, [&] { return a.t->incoming_swap_request(a.u(), name, sizeof name, &their) != 0; }));
  EXPECT_STREQ(name, "Bob");
  EXPECT_EQ(their, 2);
  a.t->answer_swap_request(a.u(), 1);
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.t->swap_request_state(b.u()) == 2; }));
  // From here on Ann is in slot 2 and Bob in slot 3. The kick of slot 3 and the later wait for
  // slot 2 to empty both depend on this swap.
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return seat_name(b, 2) == "Ann" && seat_name(b, 3) == "Bob"; }));

  // Chat, then a report of Bob's line by a signed-in Ann, kept in the store.
  ASSERT_EQ(b.t->lobby_chat_send(b.u(), "rude words"), 0);
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return a.t->lobby_chat_count(a.u()) == 1; }));
  NetplayChatLine line{};
  ASSERT_TRUE(a.t->lobby_chat_get(a.u(), 0, &line));
  EXPECT_STREQ(line.text, "rude words");
  EXPECT_STREQ(line.name, "Bob");
  EXPECT_FALSE(line.own);
  const char* ids[] = {line.message_id};
  ASSERT_EQ(a.t->start_signin(a.u()), 0);
  // State 1 means the sign-in is under way, 2 that it worked and 3 that it was refused. Waiting
  // for 2 or more ends on either outcome, and the next line then shows the reason if it failed.
  ASSERT_TRUE(pump_until({&a}, [&] { return a.t->signin_state(a.u()) >= 2; }));
  ASSERT_EQ(a.t->signin_state(a.u()), 2) << a.t->signin_error(a.u());
  ASSERT_EQ(a.t->report_player(a.u(), ids, 1, 3, "said \"rude\" things\n"), 0);
  // Prints 0 while there is no report, and otherwise the row count, the reporter, the reason, the
  // note and whether the stored messages are exactly the one id given. repr keeps the note's line
  // feed on one output line as a backslash and an n.
  write_text(s.dir.file("read.py"),
             "import json, sqlite3, sys\n"
             "db = sqlite3.connect(sys.argv[1])\n"
             "r = db.execute('SELECT from_name, reason, note, messages FROM reports').fetchall()\n"
             "print(len(r), r[0][0], r[0][1], repr(r[0][2]), json.loads(r[0][3]) == [sys.argv[2]]) if r else print(0)\n");
  ChildResult py;
  // The report call returns before the row is known to be stored, so the reader is run again on
  // each turn while it prints 0. A script that fails prints something else, which ends the wait
  // and lets the check below show its error text.
  ASSERT_TRUE(pump_until({&a}, [&] {
    py = run_child({"/usr/bin/python3", s.dir.file("read.py"), s.dir.file("data/lobby.sqlite"), line.message_id});
    return py.out != "0\n";
  }));
  EXPECT_EQ(py.out, "1 Ann 3 'said \"rude\" things\\n' True\n") << py.err;

  // Kicked: Bob is out and told why.
  host.t->kick_player(host.u(), 3);
  ASSERT_TRUE(pump_until({&host, &b}, [&] { return !b.t->in_room(b.u()); }));
  ASSERT_TRUE(pump_until({&b}, [&] { return !b.error().empty(); }));
  EXPECT_EQ(b.error(), "kicked");
  EXPECT_EQ(net_backend_last_sentence(b.t), "The host removed you from the lobby.");
  ASSERT_TRUE(pump_until({&host, &a}, [&] { return seat_name(a, 3).empty(); }));
  // ...and kept out of this lobby while it lasts, told why; Ann, of the same
  // address (the host's too), leaves and comes back.
  b.t->clear_last_error(b.u());
  ASSERT_EQ(b.t->join_lobby(b.u(), row.id, "", "0.0.0.0:7780"), 0);
  ASSERT_TRUE(pump_until({&b}, [&] { return !b.error().empty(); }));
  EXPECT_EQ(b.error(), "kicked");
  EXPECT_EQ(net_backend_last_sentence(b.t),
            "The host removed you from this lobby, so you cannot join it again while it lasts.");
  EXPECT_FALSE(b.t->in_room(b.u()));
  a.t->leave_lobby(a.u());
  ASSERT_TRUE(pump_until({&host, &a}, [&] { return !a.t->in_room(a.u()) && seat_name(host, 2).empty(); }));
  ASSERT_EQ(a.t->join_lobby(a.u(), row.id, "", "0.0.0.0:7779"), 0);
  ASSERT_TRUE(pump_until({&host, &a}, [&] { return a.t->in_room(a.u()) != 0; })) << a.error();
}

// Starts a two-player match on the server and returns both records.
void start_match(Server& s, Client& host, Client& guest, wire::SessionRecord* a, wire::SessionRecord* b) {
  connect(host, "Alpha");
  connect(guest, "Beta");
  ASSERT_EQ(host.t->create_lobby(host.u(), "Relay", "", "", nullptr, 0, 2), 0);
  ASSERT_TRUE(pump_until({&host}, [&] { return host.t->in_room(host.u()) != 0; }));
  guest.t->request_lobby_list(guest.u());
  ASSERT_TRUE(pump_until({&guest}, [&] { return guest.t->lobby_count(guest.u()) == 1; }));
  NetplayLobbyRow row{};
  guest.t->lobby_get(guest.u(), 0, &row);
  guest.t->join_lobby(guest.u(), row.id, "", "0.0.0.0:7779");
  // Starting has to wait until the host itself sees a name in slot 1, because the host's start
  // call comes next and the match needs both players.
  ASSERT_TRUE(pump_until({&host, &guest}, [&] {
    NetplayLobbyMember m{};
    return host.t->seat_get(host.u(), 1, &m) && m.name[0];
  }));
  ASSERT_EQ(host.t->start_match(host.u()), 0);
  ASSERT_TRUE(pump_until({&host, &guest},
                         [&] { return host.t->launch_pending(host.u()) && guest.t->launch_pending(guest.u()); }));
  VantraLauncherCNetplaySession sa{}, sb{};
  host.t->launch_session(host.u(), &sa);
  guest.t->launch_session(guest.u(), &sb);
  std::memcpy(a, &sa, sizeof *a);
  std::memcpy(b, &sb, sizeof *b);
}

// Builds the greeting a game would send from its launch record. The rom_byte fills the whole hash,
// so two peers with the same byte claim the same game and two with different bytes do not. The
// struct is zeroed first, so fields not set here go out as zero.
wire::Hello make_hello(const wire::SessionRecord& r, uint8_t rom_byte) {
  wire::Hello h{};
  h.type = wire::kHello;
  h.version = wire::kVersion;
  h.slot = uint8_t(r.local_slot);
  h.slot_count = uint8_t(r.slot_count);
  h.session_id = r.session_id;
  std::memcpy(h.ticket, r.ticket, sizeof h.ticket);
  std::memset(h.rom_sha256, rom_byte, sizeof h.rom_sha256);
  std::strcpy(h.build_id, wire::build_id());
  h.input_delay = uint32_t(r.input_delay);
  h.flags = uint32_t(r.rollback);
  return h;
}

// The reason is in byte 1, after the type. With no such packet, or one too short to hold a reason,
// the result is 0.
uint8_t bye_reason(const RawPeer& p) {
  const auto* b = p.find(wire::kBye);
  return b && b->size() >= 2 ? (*b)[1] : 0;
}

TEST(NetServer, RelaysMatchPacketsOnlyForTheSendersOwnSlotAndChecksTickets) {
  Server s;
  ASSERT_GT(s.port, 0);
  Client host(s.endpoint()), guest(s.endpoint());
  wire::SessionRecord a{}, b{};
  start_match(s, host, guest, &a, &b);
  ASSERT_NE(a.session_id, 0u);

  // Refusals: a ticket of the other slot, a wrong session.
  {
    RawPeer thief(s.port);
    wire::Hello h = make_hello(a, 1);
    h.slot = 1;  // a's ticket for b's slot
    thief.send(&h, sizeof h);
    ASSERT_TRUE(thief.pump([&] { return thief.find(wire::kBye) != nullptr; }));
    EXPECT_EQ(bye_reason(thief), wire::kReasonBadTicket);
  }
  RawPeer pa(s.port), pb(s.port);
  wire::Hello ha = make_hello(a, 1), hb = make_hello(b, 1);
  // Slot 0 has to be welcomed before the next peer tries, because its hash of 1s is what the hash
  // of 2s is compared with.
  pa.send(&ha, sizeof ha);
  ASSERT_TRUE(pa.pump([&] { return pa.find(wire::kWelcome) != nullptr; }));
  {
    RawPeer other_rom(s.port);
    wire::Hello hx = make_hello(b, 2);
    other_rom.send(&hx, sizeof hx);
    ASSERT_TRUE(other_rom.pump([&] { return other_rom.find(wire::kBye) != nullptr; }));
    EXPECT_EQ(bye_reason(other_rom), wire::kReasonGameMismatch);
  }
  // This is the same slot and ticket that other_rom just presented. The refusal for a different
  // game must not have used the ticket up, or this peer could not get in.
  pb.send(&hb, sizeof hb);
  ASSERT_TRUE(pb.pump([&] { return pb.find(wire::kWelcome) != nullptr && pb.find(wire::kPeerHello) != nullptr; }));
  ASSERT_TRUE(pa.pump([&] { return pa.find(wire::kPeerHello) != nullptr; }));
  wire::Hello seen;
  // The relayed greeting has the same layout as the one sent, so it is copied into the struct and
  // read by field.
  std::memcpy(&seen, pb.find(wire::kPeerHello)->data(), sizeof seen);
  EXPECT_EQ(seen.slot, 0);
  uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(seen.ticket, zero, 16), 0) << "a peer's ticket went to the other peer";

  // Input for the other's slot is dropped; its own goes through.
  auto input = [](uint8_t slot, uint32_t frame, uint16_t pad) {
    std::vector<uint8_t> p(wire::input_packet_bytes(1));
    // The field order fixes the byte positions used below: type in byte 0, slot in byte 1, count
    // in byte 2 and the low byte of the frame in byte 4. The two bytes of pad state follow the
    // header.
    wire::InputHeader h{wire::kInput, slot, 1, 0, frame, 0};
    std::memcpy(p.data(), &h, sizeof h);
    std::memcpy(p.data() + sizeof h, &pad, 2);
    return p;
  };
  auto spoof = input(0, 5, 0xdead);
  pb.send(spoof.data(), spoof.size(), wire::kChannelInput, ENET_PACKET_FLAG_UNSEQUENCED);
  std::vector<uint8_t> lying = input(1, 6, 0xbeef);
  lying[2] = 9;  // counts more inputs than it carries
  pb.send(lying.data(), lying.size(), wire::kChannelInput, ENET_PACKET_FLAG_UNSEQUENCED);
  auto good = input(1, 7, 0x1234);
  pb.send(good.data(), good.size(), wire::kChannelInput, ENET_PACKET_FLAG_UNSEQUENCED);
  ASSERT_TRUE(pa.pump([&] { return pa.find(wire::kInput) != nullptr; }));
  // The condition is never true, so this listens for a fixed 0.2 seconds more. The packets are
  // unsequenced and may arrive in another order, so a wrongly relayed one could still be on its
  // way when the first input is found.
  pa.pump([] { return false; }, nullptr, 0.2);
  int inputs = 0;
  for (auto& p : pa.got)
    if (p[0] == wire::kInput) {
      // The three packets carry frames 5, 6 and 7. Only the last has the sender's own slot and an
      // honest count, so a single input with slot 1 and frame 7 must arrive.
      ++inputs;
      ASSERT_EQ(p.size(), wire::input_packet_bytes(1));
      EXPECT_EQ(p[1], 1);
      EXPECT_EQ(p[4], 7);
    }
  EXPECT_EQ(inputs, 1);

  // A peer leaving is told to the other.
  enet_peer_disconnect(pb.peer, 0);
  // The disconnect call only starts the exchange, so pb is pumped until it is finished. Its
  // destructor then sees the flag and does not disconnect again.
  pb.pump([&] { return pb.disconnected; }, nullptr, 5);
  ASSERT_TRUE(pa.pump([&] { return pa.find(wire::kPeerLeft) != nullptr; }));
  EXPECT_EQ((*pa.find(wire::kPeerLeft))[1], 1);
}

// Starts the same lobby twice with no game having greeted the relay in between. The second start
// must be accepted, the first session's ticket must stop working, and the new one must be
// welcomed.
TEST(NetServer, AStartNobodyClaimedIsReplacedNotPiledUp) {
  Server s;
  ASSERT_GT(s.port, 0);
  Client host(s.endpoint()), guest(s.endpoint());
  wire::SessionRecord first{}, b{};
  start_match(s, host, guest, &first, &b);
  ASSERT_EQ(host.t->start_match(host.u()), 0);
  VantraLauncherCNetplaySession again{};
  // The session is read again on every turn, because until the second start arrives the call can
  // still give the first record. A changed id is the sign that the new one is there.
  ASSERT_TRUE(pump_until({&host, &guest}, [&] {
    host.t->launch_session(host.u(), &again);
    return again.session_id != first.session_id;
  }));
  RawPeer stale(s.port);
  wire::Hello h = make_hello(first, 1);
  stale.send(&h, sizeof h);
  ASSERT_TRUE(stale.pump([&] { return stale.find(wire::kBye) != nullptr; }));
  EXPECT_EQ(bye_reason(stale), wire::kReasonBadTicket);
  wire::SessionRecord now;
  std::memcpy(&now, &again, sizeof now);
  RawPeer fresh(s.port);
  wire::Hello hn = make_hello(now, 1);
  fresh.send(&hn, sizeof hn);
  ASSERT_TRUE(fresh.pump([&] { return fresh.find(wire::kWelcome) != nullptr; }));
}

TEST(NetServer, AccountsSignInWithTheKeptSecretAndRefuseAnother) {
  Server s;
  ASSERT_GT(s.port, 0);
  TempDir saves;
  std::string id;
  {
    // The block ends this client before another one opens the same saves directory, so the second
    // has nothing but the stored files to go on.
    Client c(s.endpoint(), saves.path());
    connect(c, "Keeper");
    EXPECT_EQ(c.t->signin_state(c.u()), 0);
    ASSERT_EQ(c.t->start_signin(c.u()), 0);
    EXPECT_EQ(c.t->signin_state(c.u()), 1);
    ASSERT_TRUE(pump_until({&c}, [&] { return c.t->signin_state(c.u()) != 1; }));
    ASSERT_EQ(c.t->signin_state(c.u()), 2) << c.t->signin_error(c.u());
    EXPECT_STREQ(c.t->account_name(c.u()), "Keeper");
    id = c.t->account_handle(c.u());
  }
  std::string path = saves.file("netplay/account");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type, leaving read and write for the
  // owner alone, since the file holds the account's secret.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = read_text(path);
  EXPECT_NE(text.find("id=" + id + "\n"), std::string::npos) << text;
  // The server keeps the account under its id, in a store only its user reads.
  ChildResult py = run_child({"/usr/bin/python3", "-c",
                              "import sqlite3, sys\n"
                              "db = sqlite3.connect(sys.argv[1])\n"
                              "print(db.execute('SELECT name, length(public_key) FROM accounts WHERE id = ?', "
                              "(sys.argv[2],)).fetchall())\n",
                              s.dir.file("data/lobby.sqlite"), id});
  EXPECT_EQ(py.out, "[('Keeper', 32)]\n") << py.err;
  struct stat ast{};
  ASSERT_EQ(::stat(s.dir.file("data/lobby.sqlite").c_str(), &ast), 0);
  EXPECT_EQ(ast.st_mode & 0777, 0600u);
  {
    // A new process signs in by itself with the kept secret.
    Client c(s.endpoint(), saves.path());
    connect(c, "Anyone");
    // No sign-in is started here, so reaching state 2 shows that the stored secret was used. The
    // wait also accepts 3, so a refusal fails at the next check and not by running out of time.
    // The account keeps the name Keeper although this client connected as Anyone.
    ASSERT_TRUE(pump_until({&c}, [&] { return c.t->signin_state(c.u()) == 2 || c.t->signin_state(c.u()) == 3; }));
    EXPECT_EQ(c.t->signin_state(c.u()), 2);
    EXPECT_EQ(std::string(c.t->account_handle(c.u())), id);
    EXPECT_STREQ(c.t->account_name(c.u()), "Keeper");
  }
  // Another key under the same id is refused with the server's reason.
  size_t at = text.find("secret=");
  ASSERT_NE(at, std::string::npos);
  // "secret=" is 7 characters, so this is the first character of the secret. The choice always
  // changes it: 0 becomes 1, and anything else becomes 0. The id line is left alone, so the server
  // sees a known id with a key that does not match.
  text[at + 7] = text[at + 7] == '0' ? '1' : '0';
  ASSERT_TRUE(write_text(path, text));
  Client c(s.endpoint(), saves.path());
  connect(c, "Forger");
  ASSERT_TRUE(pump_until({&c}, [&] { return c.t->signin_state(c.u()) == 3; }));
  EXPECT_STREQ(c.t->signin_error(c.u()), "The server does not know this account or its key.");
}

TEST(NetLan, HostIsFoundByDiscoveryOnLoopbackOnlyAndRunsTheRoomWithoutAServer) {
  enet_initialize();
  // The room's port, and the port the guest binds (7779).
  const UdpPortClaim room(kDiscoveryFirstPort + 3, kDiscoveryLastPort), guest_port(7779, 7779);
  const int port = room.port();
  ASSERT_GT(port, 0);
  ASSERT_EQ(guest_port.port(), 7779);
  // The address is only a placeholder for the constructor. Neither client calls connect in this
  // test, so the room has to work from the host's own port.
  Client host("127.0.0.1:1"), guest("127.0.0.1:1");
  host.t->set_player_name(host.u(), "Lan host");
  guest.t->set_player_name(guest.u(), "Lan guest");
  std::string ep = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(host.t->create_lobby(host.u(), "Living room", ep.c_str(), "", nullptr, 1, 2), 0);
  ASSERT_TRUE(pump_until({&host}, [&] { return host.t->in_room(host.u()) != 0; })) << host.error();
  // A second LAN host on the same port is refused with -4.
  Client clash("127.0.0.1:1");
  EXPECT_EQ(clash.t->create_lobby(clash.u(), "Clash", ep.c_str(), "", nullptr, 1, 2), -4);

  guest.t->set_browse_mode(guest.u(), 1);
  guest.t->request_lobby_list(guest.u());
  std::string want = "lan:" + ep;
  // The host is pumped along with the guest because it is the side that has to be found. A LAN row
  // is recognised by its id, which is "lan:" followed by the endpoint.
  ASSERT_TRUE(pump_until({&guest, &host}, [&] {
    NetplayLobbyRow r{};
    for (int i = 0; i < guest.t->lobby_count(guest.u()); ++i)
      if (guest.t->lobby_get(guest.u(), i, &r) && want == r.id) return true;
    return false;
  }));
  // rfind with position 0 can match only at the start of the text, so this tests that every probe
  // target begins with the loopback address.
  for (const std::string& t : net_backend_probes_sent(guest.t))
    ASSERT_EQ(t.rfind("127.0.0.1:", 0), 0u) << "a probe went to " << t;
  // One probe goes to each port from the first to the last, both included, hence the + 1. The room
  // was claimed at least three ports above the first, so finding it needs more than a probe of the
  // first port.
  EXPECT_EQ(net_backend_probes_sent(guest.t).size(), size_t(kDiscoveryLastPort - kDiscoveryFirstPort + 1));

  // An id without a usable endpoint is refused by the call itself with -3, so there is nothing to
  // pump for, and the proper join follows directly.
  EXPECT_EQ(guest.t->join_lobby(guest.u(), "lan:no-port", "", "0.0.0.0:7779"), -3);
  ASSERT_EQ(guest.t->join_lobby(guest.u(), want.c_str(), "", "0.0.0.0:7779"), 0);
  ASSERT_TRUE(pump_until({&guest, &host}, [&] {
    NetplayLobbyMember m{};
    return guest.t->in_room(guest.u()) && host.t->seat_get(host.u(), 1, &m) && m.name[0];
  }));
  ASSERT_EQ(host.t->start_match(host.u()), 0);
  ASSERT_TRUE(pump_until({&host, &guest},
                         [&] { return host.t->launch_pending(host.u()) && guest.t->launch_pending(guest.u()); }));
  VantraLauncherCNetplaySession sg{};
  guest.t->launch_session(guest.u(), &sg);
  wire::SessionRecord rg;
  std::memcpy(&rg, &sg, sizeof rg);
  EXPECT_EQ(rg.transport, 2);
  // The hub in the guest's record is the host's own endpoint, where the server's test had the
  // server's, so the game connects straight to the LAN host.
  EXPECT_EQ(std::string(rg.hub), ep);
  EXPECT_EQ(rg.local_slot, 1);
  // The LAN host relays the match with the same code as the server.
  RawPeer pg(port);
  wire::Hello hg = make_hello(rg, 3);
  pg.send(&hg, sizeof hg);
  // Only the raw peer is pumped here, so the LAN host has to answer the greeting without
  // pump_until being run for it.
  ASSERT_TRUE(pg.pump([&] { return pg.find(wire::kWelcome) != nullptr; }));
}

}  // namespace

// The launcher's netplay operations against the real lobby server, through
// the backend's table as the game lends it: list, join with a wrong and the
// right password, start, and the adopted launch.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "netplay/net_backend.h"
#include "netplay/net_proto.h"
#include "tests/netplay/net_test_server.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

using Server = NetServerChild;

// One player's launcher: the backend's table lent in the game-info record and
// a model built from it, with one of our ROMs chosen.
struct Player {
  // Declared first so that it is destroyed last: the backend made in the constructor is given this
  // folder's path and is gone before the folder is.
  TempDir saves;
  VantraLauncherCNetplayCallbacks* t;
  VantraLauncherCGameInfo gi{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  // Any ROM will do, so the first listed is taken. With no ROM found the model is simply left
  // without one, which is why a test that launches checks the list beforehand.
  Player(int port, const char* name, bool with_rom = true) {
    vnet::BackendConfig c;
    c.server = "127.0.0.1:" + std::to_string(port);
    c.saves_dir = saves.path();
    c.probe_targets = {"127.0.0.1"};
    t = vnet::net_backend_create(c);
    gi.title = "Ardenfall";
    gi.media_noun = "ROM";
    gi.netplay_enabled = 1;
    gi.netplay = t;
    VantraLauncherCSettings s{};
    std::snprintf(s.NetplayName, sizeof s.NetplayName, "%s", name);
    launcher_model_init(m.get(), &s, &gi, nullptr);
    if (with_rom) {
      std::vector<std::string> roms = list_files(test_rom_dir(), ".sfc");
      if (!roms.empty()) launcher_model_set_rom(m.get(), (test_rom_dir() + "/" + roms[0]).c_str());
    }
  }
  ~Player() {
    // The model goes before the backend whose table it was built from. Left to member destruction,
    // it would be freed only after this body, when the table is already destroyed.
    m.reset();
    vnet::net_backend_destroy(t);
  }
  // What a netplay page does first each frame.
  void frame() {
    // Pumping comes first so that an error the backend picks up in this frame reaches np_notice in
    // the same frame.
    t->pump(t->user_data);
    vui::np_ingest_last_error(m.get(), t);
  }
};

// Gives each player one frame per round, then tests the condition, for up to 20 seconds. Players
// not listed stand still meanwhile. The condition runs once per round, so it may also do work,
// such as serving the other end of a connection.
bool frames_until(std::vector<Player*> players, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    for (Player* p : players) p->frame();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(NetplayLauncher, ListJoinWithPasswordsStartAndAdoptTheLaunch) {
  ASSERT_FALSE(list_files(test_rom_dir(), ".sfc").empty()) << "no assembled test ROMs in " << test_rom_dir();
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Player host(s.port, "Hostess"), guest(s.port, "Guest");
  ASSERT_TRUE(host.m->netplay_available);
  ASSERT_TRUE(launcher_model_can_launch(host.m.get()));

  vui::np_connect_and_list(host.m.get());
  EXPECT_STREQ(host.m->np_notice, "Connecting to lobby server\xE2\x80\xA6");
  EXPECT_TRUE(host.m->np_list_requested);
  ASSERT_TRUE(frames_until({&host}, [&] { return host.t->is_connected(host.t->user_data) != 0; }));
  // A return of 0 means only that the request went out; the host is in the room some frames later.
  // The last argument is the room's size, here two players.
  ASSERT_EQ(host.t->create_lobby(host.t->user_data, "Kestrel's Lobby", "", "pw", &host.m->settings, 0, 2), 0);
  ASSERT_TRUE(frames_until({&host}, [&] { return host.t->in_room(host.t->user_data) != 0; }));

  vui::np_connect_and_list(guest.m.get());
  ASSERT_TRUE(frames_until({&guest}, [&] { return guest.t->is_connected(guest.t->user_data) != 0; }));
  // Asked again now that the connection stands. The host is not pumped from here until the join
  // with the right password, so the list and the refusal come from the server alone.
  vui::np_connect_and_list(guest.m.get());
  ASSERT_TRUE(frames_until({&guest}, [&] { return guest.t->lobby_count(guest.t->user_data) == 1; }));
  NetplayLobbyRow row{};
  ASSERT_TRUE(guest.t->lobby_get(guest.t->user_data, 0, &row));
  EXPECT_STREQ(row.name, "Kestrel's Lobby");

  // No selection; then a protected row opens the password modal.
  guest.m->np_selected_lobby = -1;
  vui::np_join_selected(guest.m.get());
  EXPECT_STREQ(guest.m->np_notice, "Select a lobby from the server list.");
  guest.m->np_selected_lobby = 0;
  vui::np_join_selected(guest.m.get());
  EXPECT_TRUE(guest.m->np_password_modal_open);
  // The modal's join, with a wrong password, then the right one.
  ASSERT_EQ(guest.t->join_lobby(guest.t->user_data, row.id, "nope", "0.0.0.0:7779"), 0);
  // The server's sentence for the refusal, not its code.
  ASSERT_TRUE(frames_until({&guest}, [&] { return guest.m->np_notice[0] == 'W'; }));
  EXPECT_STREQ(guest.m->np_notice, "Wrong password for this lobby.");
  EXPECT_FALSE(guest.t->in_room(guest.t->user_data));
  ASSERT_EQ(guest.t->join_lobby(guest.t->user_data, row.id, "pw", "0.0.0.0:7779"), 0);
  ASSERT_TRUE(frames_until({&guest, &host}, [&] { return guest.t->in_room(guest.t->user_data) != 0; }));

  // A guest's start is refused with its sentence.
  guest.t->start_match(guest.t->user_data);
  // One frame without a wait is enough, so this refusal cannot depend on an answer from the
  // server.
  guest.frame();
  EXPECT_STREQ(guest.m->np_notice, "Only the host can start the match.");

  ASSERT_EQ(host.t->start_match(host.t->user_data), 0);
  // Each side learns of the launch through its own pump, so both must run until both have it
  // pending.
  ASSERT_TRUE(frames_until({&host, &guest}, [&] {
    return host.t->launch_pending(host.t->user_data) && guest.t->launch_pending(guest.t->user_data);
  }));
  vui::np_try_launch(host.m.get());
  vui::np_try_launch(guest.m.get());
  EXPECT_EQ(host.m->exit_action, 1);
  EXPECT_EQ(guest.m->exit_action, 1);
  EXPECT_FALSE(guest.t->launch_pending(guest.t->user_data)) << "the adopted launch was not acknowledged";
  EXPECT_EQ(host.m->settings.NetplaySession.active, 1);
  EXPECT_EQ(host.m->settings.NetplaySession.local_slot, 0);
  EXPECT_EQ(guest.m->settings.NetplaySession.local_slot, 1);
  // Checked against zero first, since two sessions that were never filled in would also compare
  // equal.
  EXPECT_NE(guest.m->settings.NetplaySession.session_id, 0u);
  EXPECT_EQ(guest.m->settings.NetplaySession.session_id, host.m->settings.NetplaySession.session_id);
  // Zeroed because memcmp compares every byte, padding included. The session can still be read
  // after the launch has been acknowledged.
  VantraLauncherCNetplaySession backend{};
  guest.t->launch_session(guest.t->user_data, &backend);
  EXPECT_EQ(std::memcmp(&backend, &guest.m->settings.NetplaySession, sizeof backend), 0);
}

TEST(NetplayLauncher, ALaunchWithoutAVerifiedRomIsRefusedAndAcknowledged) {
  VantraLauncherCNetplayCallbacks t{};
  // A static, since a lambda without captures can still reach it; it is reset by hand because it
  // keeps its value if the test is repeated in one process.
  static int s_acks;
  s_acks = 0;
  t.launch_session = [](void*, VantraLauncherCNetplaySession* s) {
    s->active = 1;
    s->session_id = 7;
    return 1;
  };
  t.ack_launch = [](void*) { ++s_acks; };
  VantraLauncherCGameInfo gi{};
  gi.title = "Ardenfall";
  gi.netplay_enabled = 1;
  gi.netplay = &t;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &gi, nullptr);
  testing::internal::CaptureStderr();
  vui::np_try_launch(m.get());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("netplay: launch refused: no verified ROM selected\n"), std::string::npos) << err;
  EXPECT_STREQ(m->np_notice, "Cannot start: select your ROM first.");
  // A refused launch is acknowledged too; acknowledging is what ends the pending state, as the
  // adopted launch shows.
  EXPECT_EQ(s_acks, 1);
  EXPECT_NE(m->exit_action, 1);
  EXPECT_EQ(m->settings.NetplaySession.active, 0);
  // An inactive session is no launch at all.
  t.launch_session = [](void*, VantraLauncherCNetplaySession* s) { return 1; };
  // Cleared so that the empty notice below proves nothing was written. The count of
  // acknowledgements stays at 1, the one from the refusal above.
  m->np_notice[0] = 0;
  vui::np_try_launch(m.get());
  EXPECT_EQ(s_acks, 1);
  EXPECT_STREQ(m->np_notice, "");
}

// A lobby server that welcomes the player, then reports failures: a sentence
// fit to show is shown as sent; one with control bytes (a terminal escape, a
// bell) or none at all gives a sentence of ours naming the code.
TEST(NetplayLauncher, AServersFailureIsShownInItsSentenceOnlyWhenItIsFitToShow) {
  ASSERT_EQ(enet_initialize(), 0);
  ENetAddress at{};
  enet_address_set_host_ip(&at, "127.0.0.1");
  // The port was left at zero, so the system picks a free one and ENet stores it in
  // server->address, where the player's backend gets it.
  ENetHost* server = enet_host_create(&at, 2, vnet::kLobbyChannelCount, 0, 0);
  ASSERT_TRUE(server);
  Player me(server->address.port, "Wren", false);
  vui::np_connect_and_list(me.m.get());
  ENetPeer* peer = nullptr;
  bool hello = false;
  // Runs on the test's own thread, between the player's frames: what a frame sends is answered
  // here and read in the next frame. The zero timeout keeps it from blocking.
  auto serve = [&] {
    ENetEvent ev;
    while (enet_host_service(server, &ev, 0) > 0) {
      if (ev.type == ENET_EVENT_TYPE_CONNECT) peer = ev.peer;
      if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
      // The length is checked before the first byte is read, and only the first hello is answered;
      // other packets are dropped.
      if (ev.packet->dataLength && ev.packet->data[0] == vnet::kCHello && !hello) {
        hello = true;
        const uint8_t nonce[32] = {};
        vnet::Writer w(vnet::kSWelcome);
        w.bytes(nonce, sizeof nonce).str("Wren").u32(7);
        enet_peer_send(ev.peer, 0, enet_packet_create(w.b.data(), w.b.size(), ENET_PACKET_FLAG_RELIABLE));
      }
      // A received packet belongs to the receiver and must be freed here, while one that was sent
      // successfully belongs to ENet.
      enet_packet_destroy(ev.packet);
    }
    enet_host_flush(server);
  };
  ASSERT_TRUE(frames_until({&me}, [&] {
    serve();
    return me.t->is_connected(me.t->user_data) != 0;
  }));
  const struct {
    const char* sentence;
    const char* notice;
  } cases[] = {
      {"This lobby was closed by its host.", "This lobby was closed by its host."},
      {"Closed\x1b[2J now.", "The lobby server reported a problem (room_closed)."},
      {"Closed\a now.", "The lobby server reported a problem (room_closed)."},
      {"", "The lobby server reported a problem (room_closed)."},
  };
  for (const auto& c : cases) {
    // Three cases expect the same text, so a notice left from the case before would end the wait
    // early and pass unnoticed.
    me.m->np_notice[0] = 0;
    vnet::Writer w(vnet::kSError);
    w.str("room_closed").str(c.sentence);
    // This only queues the packet; it leaves when serve runs inside the wait below.
    ASSERT_EQ(enet_peer_send(peer, 0, enet_packet_create(w.b.data(), w.b.size(), ENET_PACKET_FLAG_RELIABLE)), 0);
    ASSERT_TRUE(frames_until({&me}, [&] {
      serve();
      return me.m->np_notice[0] != 0;
    })) << c.sentence;
    EXPECT_STREQ(me.m->np_notice, c.notice) << c.sentence;
  }
  enet_host_destroy(server);
}

}  // namespace

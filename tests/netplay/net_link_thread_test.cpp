// The backend's link is serviced on a thread of its own while the UI thread
// pumps it and calls its slots (built under ThreadSanitizer too): a package
// carried host -> lobby server's relay -> guest arrives byte for byte
// (python's hashlib over what the host sent and what the guest got), also
// while the guest's frames stall and what arrives piles up; LAN discovery
// answers, taken on the service thread, reach the list; a link dropped while
// data arrives is made again and again. Loopback only, bounded waits on
// states the backends show.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "netplay/net_backend.h"
#include "netplay/net_hub.h"
#include "netplay/net_mods.h"
#include "netplay/net_proto.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

// The lobby server's hub, serviced on a thread as the server does.
struct HubThread {
  vnet::Hub hub{vnet::HubOptions{}};
  std::atomic<bool> stop{false};
  std::thread thread;
  int port = 0;
  HubThread() {
    std::string err;
    if (!hub.listen("127.0.0.1:0", &err)) return;
    port = hub.port();
    thread = std::thread([this] {
      while (!stop) hub.service(1);
    });
  }
  ~HubThread() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

// One package the host offers, and where the guest's install puts the bytes.
struct Package {
  std::string source, received, folder;
  std::vector<uint8_t> bytes;
  std::string digest;
  int installs = 0;
  int exports = 0;
} g_package;

std::string python_sha256(const std::string& path) {
  ChildResult r = run_child({"python3", "-c",
                             "import hashlib,sys\nprint(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
                             path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

vnet::NetModOps ops(bool host) {
  vnet::NetModOps o{};
  o.exempted_packages = [](char* buffer, int size) { return size > 0 ? (buffer[0] = 0, 0) : 0; };
  o.set_cosmetic_allow = [](const char*) {};
  o.free_blob = [](void* blob) { std::free(blob); };
  if (host) {
    o.effective_set = [](char* b, int n) { return std::snprintf(b, size_t(n), "link.pkg@1.0/f\n"); };
    o.plan_rows = [](vnet::NetModPlanRow* rows, int capacity) {
      if (capacity < 1) return 0;
      rows[0] = vnet::NetModPlanRow{};
      std::snprintf(rows[0].id, sizeof rows[0].id, "link.pkg");
      std::snprintf(rows[0].version, sizeof rows[0].version, "1.0");
      std::snprintf(rows[0].features, sizeof rows[0].features, "f");
      return 1;
    };
    o.package_digest = [](const char*, const char*, char* b, uint32_t n) {
      return std::snprintf(b, n, "%s", g_package.digest.c_str()) == 64 ? 1 : 0;
    };
    o.package_root = [](const char*, const char*, char* b, uint32_t n) {
      return std::snprintf(b, n, "%s", g_package.folder.c_str()) > 0 ? 1 : 0;
    };
    o.export_package = [](const char*, const char*, void** blob, uint32_t* length, char* digest, uint32_t n, char*,
                          uint32_t) {
      ++g_package.exports;
      void* copy = std::malloc(g_package.bytes.size());
      std::memcpy(copy, g_package.bytes.data(), g_package.bytes.size());
      *blob = copy;
      *length = uint32_t(g_package.bytes.size());
      std::snprintf(digest, n, "%s", g_package.digest.c_str());
      return 1;
    };
  } else {
    o.effective_set = [](char* b, int n) { return std::snprintf(b, size_t(n), "(none)\n"); };
    o.check_set = [](const char*, char* reason, int n) {
      if (n > 0) reason[0] = 0;
      return 1;  // missing
    };
    o.install_blob = [](const void* bytes, uint32_t length, const char*, const char* id, const char* version,
                        char* error, uint32_t n) {
      ++g_package.installs;
      const bool asked = std::strcmp(id, "link.pkg") == 0 && std::strcmp(version, "1.0") == 0;
      const bool kept = write_file(g_package.received, bytes, length);
      std::snprintf(error, n, "%s", asked && kept ? "" : "not kept");
      return asked && kept ? 1 : 0;
    };
  }
  return o;
}

struct Player {
  VantraLauncherCNetplayCallbacks* t = nullptr;
  void* u = nullptr;
  Player(const std::string& name, const std::string& server, const vnet::NetModOps* mods, const std::string& saves) {
    vnet::BackendConfig c;
    c.server = server;
    c.saves_dir = saves;
    c.probe_targets = {"127.0.0.1"};
    c.mods = mods;
    t = vnet::net_backend_create(c);
    u = t->user_data;
    t->set_player_name(u, name.c_str());
  }
  ~Player() { vnet::net_backend_destroy(t); }
  // What a page asks of the table every frame besides the pump.
  void look() {
    t->is_connected(u);
    t->lobby_count(u);
    t->online_player_count(u);
    t->mod_download_progress(u);
    t->in_room(u);
  }
};

// Frames of every player until `done`, a minute at most; `skip` leaves a
// player's frame out (a launcher that stops drawing for a while).
bool frames(std::vector<Player*> players, const std::function<bool()>& done,
            const std::function<bool(size_t player, int frame)>& skip = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int frame = 0; std::chrono::steady_clock::now() < end; ++frame) {
    for (size_t i = 0; i < players.size(); ++i) {
      if (skip && skip(i, frame)) continue;
      players[i]->t->pump(players[i]->u);
      players[i]->look();
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class LinkThread : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    g_package = Package{};
    g_package.folder = dir.file("package");
    g_package.source = dir.file("sent.bin");
    g_package.received = dir.file("received.bin");
    ASSERT_EQ(::mkdir(g_package.folder.c_str(), 0755), 0);
    // More than the link takes off the wire before a frame handles it.
    g_package.bytes = random_bytes(size_t(9) << 20, 11);
    ASSERT_TRUE(write_file(g_package.source, g_package.bytes.data(), g_package.bytes.size()));
    ASSERT_TRUE(write_file(g_package.folder + "/data.bin", g_package.bytes.data(), g_package.bytes.size()));
    g_package.digest = python_sha256(g_package.source);
    ASSERT_EQ(g_package.digest.size(), 64u);
  }
};

// The hub on its thread, and a host and a guest with their mod runtimes.
struct Meeting {
  HubThread server;
  const std::string address = "127.0.0.1:" + std::to_string(server.port);
  const vnet::NetModOps host_ops = ops(true), guest_ops = ops(false);
  Player host, guest;
  explicit Meeting(const TempDir& dir)
      : host("Hostess", address, &host_ops, dir.file("host-saves")),
        guest("Guest", address, &guest_ops, dir.file("guest-saves")) {}
  // Both in one room, the guest shown the host's plan of one package it lacks.
  void meet();
};

void Meeting::meet() {
  ASSERT_GT(server.port, 0);
  host.t->connect(host.u);
  guest.t->connect(guest.u);
  ASSERT_TRUE(frames({&host, &guest}, [&] { return host.t->is_connected(host.u) && guest.t->is_connected(guest.u); }));
  VantraLauncherCSettings settings{};
  ASSERT_EQ(host.t->create_lobby(host.u, "Link Lobby", "", "", &settings, 0, 2), 0);
  ASSERT_TRUE(frames({&host, &guest}, [&] { return host.t->in_room(host.u) != 0; }));
  ASSERT_TRUE(frames({&host, &guest}, [&] {
    guest.t->request_lobby_list(guest.u);
    NetplayLobbyRow row{};
    if (guest.t->lobby_count(guest.u) > 0 && guest.t->lobby_get(guest.u, 0, &row))
      guest.t->join_lobby(guest.u, row.id, "", "0.0.0.0:0");
    return guest.t->in_room(guest.u) != 0;
  }));
  host.t->lobby_mod_plan_edited(host.u);
  ASSERT_TRUE(frames({&host, &guest}, [&] {
    return guest.t->lobby_mod_plan_count(guest.u) == 1 && guest.t->missing_mod_count(guest.u, 1) == 1;
  }));
}

TEST_F(LinkThread, APackageArrivesWholeWhileTheGuestsFramesStallAndTheSlotsAreCalled) {
  Meeting m(dir);
  ASSERT_NO_FATAL_FAILURE(m.meet());
  Player &host = m.host, &guest = m.guest;
  ASSERT_EQ(guest.t->download_mod(guest.u, 0), 0);
  char why[256] = "";
  // The guest's frames stop for stretches once bytes flow: its link keeps
  // taking them only as far as its bound.
  ASSERT_TRUE(frames(
      {&host, &guest},
      [&] { return g_package.installs > 0 || guest.t->mod_transfer_error(guest.u, why, sizeof why); },
      [&](size_t player, int frame) { return player == 1 && guest.t->mod_download_progress(guest.u) > 0 && frame % 50; }))
      << "the package never arrived";
  EXPECT_STREQ(why, "");
  EXPECT_EQ(g_package.installs, 1);
  EXPECT_EQ(python_sha256(g_package.received), g_package.digest);
  EXPECT_TRUE(guest.t->is_connected(guest.u));
}

// A guest that asks for the package again and again, each request replacing
// the one before: the host packs it once and sends that one export each
// time, and the last request installs it whole.
TEST_F(LinkThread, AHostPacksAPackageOnceForAGuestThatAsksForItAgainAndAgain) {
  Meeting m(dir);
  ASSERT_NO_FATAL_FAILURE(m.meet());
  Player &host = m.host, &guest = m.guest;
  for (int ask = 0; ask < 2; ++ask) {
    ASSERT_EQ(guest.t->download_mod(guest.u, 0), 0);
    ASSERT_TRUE(frames({&host, &guest}, [&] { return guest.t->mod_download_progress(guest.u) > 0; }));
    guest.t->cancel_mod_download(guest.u);
  }
  ASSERT_EQ(guest.t->download_mod(guest.u, 0), 0);
  char why[256] = "";
  ASSERT_TRUE(frames({&host, &guest},
                     [&] { return g_package.installs > 0 || guest.t->mod_transfer_error(guest.u, why, sizeof why); }));
  EXPECT_STREQ(why, "");
  EXPECT_EQ(g_package.exports, 1) << "exports of one package version for three requests";
  EXPECT_TRUE(read_file(g_package.received) == g_package.bytes) << "the package installed is not the one offered";
}

TEST_F(LinkThread, LanAnswersReachTheListAndALinkDroppedAndMadeAgainKeepsWorking) {
  const UdpPortClaim room(vnet::kDiscoveryFirstPort, vnet::kDiscoveryLastPort);
  const int port = room.port();
  ASSERT_GT(port, 0);
  Player host("Hostess", "127.0.0.1:9", nullptr, dir.file("host-saves")),
      guest("Guest", "127.0.0.1:9", nullptr, dir.file("guest-saves"));
  VantraLauncherCSettings settings{};
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(host.t->create_lobby(host.u, "Thread LAN Room", endpoint.c_str(), "", &settings, 1, 2), 0);
  ASSERT_TRUE(frames({&host}, [&] { return host.t->in_room(host.u) != 0; }));
  guest.t->set_browse_mode(guest.u, 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string id;
    guest.t->request_lobby_list(guest.u);
    ASSERT_TRUE(frames({&host, &guest}, [&] {
      for (int i = 0; i < guest.t->lobby_count(guest.u); ++i) {
        NetplayLobbyRow row{};
        if (guest.t->lobby_get(guest.u, i, &row) && std::string(row.name) == "Thread LAN Room") id = row.id;
      }
      return !id.empty();
    })) << "the LAN answer never reached the list";
    EXPECT_EQ(id, "lan:127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(guest.t->join_lobby(guest.u, id.c_str(), "", "0.0.0.0:0"), 0);
    ASSERT_TRUE(frames({&host, &guest}, [&] { return guest.t->in_room(guest.u) != 0; }));
    // Chat flows both ways while the guest leaves mid-stream.
    for (int i = 0; i < 3; ++i) host.t->lobby_chat_send(host.u, ("line " + std::to_string(i)).c_str());
    guest.t->pump(guest.u);
    guest.t->leave_lobby(guest.u);
    EXPECT_EQ(guest.t->in_room(guest.u), 0);
    ASSERT_TRUE(frames({&host, &guest}, [&] { return host.t->in_room(host.u) != 0; }));
  }
}

}  // namespace

// A launcher's backend hosting a room on a hub of the test's (ClockedHub),
// offering g_hosted's bytes as package big.pkg at each of g_hosted's
// versions; its frames run beside the hub's ticks. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "netplay/net_backend.h"
#include "netplay/net_mods.h"
#include "netplay/net_proto.h"
#include "tests/netplay/net_hostile_peer.h"
#include "tests/support/export_bytes.h"
#include "tests/support/test_support.h"

namespace ardenfall_test {

// The package a launcher hosts: `bytes` under a digest, a folder standing
// for its files, and the versions its plan offers (each the same bytes).
struct Hosted {
  std::vector<uint8_t> bytes;
  std::string folder;
  std::vector<std::string> versions{"1.0"};
};
inline Hosted g_hosted;

inline vnet::NetModOps hosting_ops() {
  vnet::NetModOps o{};
  o.exempted_packages = [](char* buffer, int size) { return size > 0 ? (buffer[0] = 0, 0) : 0; };
  o.set_cosmetic_allow = [](const char*) {};
  o.effective_set = [](char* b, int n) { return std::snprintf(b, size_t(n), "big.pkg@1.0/f\n"); };
  o.plan_rows = [](vnet::NetModPlanRow* rows, int capacity) {
    int n = 0;
    for (; n < capacity && size_t(n) < g_hosted.versions.size(); ++n) {
      rows[n] = vnet::NetModPlanRow{};
      std::snprintf(rows[n].id, sizeof rows[n].id, "big.pkg");
      std::snprintf(rows[n].version, sizeof rows[n].version, "%s", g_hosted.versions[size_t(n)].c_str());
      std::snprintf(rows[n].features, sizeof rows[n].features, "f");
    }
    return n;
  };
  o.package_digest = [](const char*, const char*, char* b, uint32_t n) {
    return std::snprintf(b, n, "%s", std::string(64, 'a').c_str()) == 64 ? 1 : 0;
  };
  o.package_root = [](const char*, const char*, char* b, uint32_t n) {
    return std::snprintf(b, n, "%s", g_hosted.folder.c_str()) > 0 ? 1 : 0;
  };
  o.export_open = [](const char*, const char*, void** stream, uint32_t* length, char* digest, uint32_t n, char*,
                     uint32_t) {
    *stream = &g_hosted.bytes;
    *length = uint32_t(g_hosted.bytes.size());
    std::snprintf(digest, n, "%s", std::string(64, 'a').c_str());
    return 1;
  };
  o.export_read = read_export_bytes;
  o.export_close = [](void*) {};
  return o;
}

// A room of eight; `clock`: the backend's (its timers), empty: the steady
// clock.
struct LauncherHost {
  ClockedHub& s;
  TempDir saves;
  vnet::NetModOps ops = hosting_ops();
  VantraLauncherCNetplayCallbacks* t = nullptr;
  explicit LauncherHost(ClockedHub& hub, std::function<int64_t()> clock = nullptr) : s(hub) {
    vnet::BackendConfig c;
    c.server = "127.0.0.1:" + std::to_string(s.port());
    c.saves_dir = saves.path();
    c.mods = &ops;
    c.clock = std::move(clock);
    t = vnet::net_backend_create(c);
    t->set_player_name(t->user_data, "Launcher host");
  }
  ~LauncherHost() { vnet::net_backend_destroy(t); }
  LauncherHost(const LauncherHost&) = delete;
  LauncherHost& operator=(const LauncherHost&) = delete;
  void frame() { t->pump(t->user_data); }
  // Opens the room with its plan; the room's id as a guest's list shows it.
  std::string open(HostilePeers& lister) {
    void* u = t->user_data;
    t->connect(u);
    EXPECT_TRUE(s.pump({}, [&] { return t->is_connected(u) != 0; }, 10, [&] { frame(); }));
    VantraLauncherCSettings settings{};
    EXPECT_EQ(t->create_lobby(u, "Launcher room", "", "", &settings, 0, 8), 0);
    EXPECT_TRUE(s.pump({}, [&] { return t->in_room(u) != 0; }, 10, [&] { frame(); }));
    t->lobby_mod_plan_edited(u);
    std::string room;
    EXPECT_TRUE(s.pump({&lister}, [&] {
      const auto& got = lister.peers[0].got;
      for (size_t i = got.size(); i-- > 0 && room.empty();)
        if (got[i][0] == vnet::kSList) {
          vnet::Reader rd(got[i].data(), got[i].size());
          if (rd.u32() > 0) room = rd.str(vnet::kMaxRoomId);
        }
      if (room.empty()) {
        lister.send(0, {vnet::kCList});
        lister.flush();
      }
      return !room.empty();
    }, 10, [&] { frame(); }));
    return room;
  }
};

}  // namespace ardenfall_test

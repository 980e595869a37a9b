// What the lobby server's store tests share (net_store_test.cpp and the
// net_store_*.cpp files compiled into it): the server executable over a
// data folder, raw peers and the launcher's backend as players, python's
// sqlite3 reading the store.
#pragma once

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <nettle/eddsa.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "netplay/net_account.h"
#include "netplay/net_proto.h"
#include "netplay/net_store.h"
#include "runtime/snes_netplay_wire.h"
#include "tests/netplay/net_test_client.h"
#include "tests/support/test_support.h"

namespace net_store {

namespace wire = snes_net_wire;
using namespace vnet;
using namespace ardenfall_test;

// Two lower-case digits a byte, the high four bits first: the bytes 0x0a 0xff give "0aff".
inline std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// The inverse of hex, pair by pair. An odd last digit is dropped, so "0aff1" gives 0x0a 0xff; a
// pair that doesn't begin with a hex digit, such as "zz", makes std::stoul throw.
inline std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

// `args` reach the script as sys.argv[1] onward. A script that fails is recorded as a test failure
// with its stderr, but the test goes on with whatever it printed.
inline std::string python(const std::string& code, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult r = run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

inline std::string sha256_of(const std::string& path) {
  return python("import hashlib, sys\nprint(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest(), end='')\n",
                {path});
}

// The server over a data folder that outlives it (restarts, kills).
struct Server {
  std::string data;
  TempDir logs;
  // Declared after `logs`, so it is destroyed first and its log folder outlasts it.
  std::unique_ptr<BackgroundChild> child;
  int port = 0;
  explicit Server(const std::string& data_dir, std::vector<std::string> extra = {}) : data(data_dir) {
    // Port 0 lets the system pick a free port, so several servers can run side by side; the real
    // one is read from the output below.
    std::vector<std::string> argv = {binary_dir() + "/vantra-net-server", "--listen", "127.0.0.1:0", "--data", data};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child = std::make_unique<BackgroundChild>(argv, ChildOptions{}, logs.path());
    child->wait_for([&] { return child->out().find(" port ") != std::string::npos; }, 60);
    std::string out = child->out();
    size_t at = out.find(" port ");
    // 6 is the length of " port ", so atoi starts at the first digit and ends after the last. If
    // the text never came, port stays 0, which the tests check before they connect.
    if (at != std::string::npos) port = std::atoi(out.c_str() + at + 6);
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
  // A clean stop, as the operator's Ctrl-C.
  void stop() {
    child->signal(SIGTERM);
    ChildResult r = child->finish(30);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
};

using Client = NetTestClient;

// Connects and signs in (registers when the saves hold no account); the
// final sign-in state (2 signed in, 3 refused).
inline int sign_in(Client& c, const char* name) {
  // Returns -1 when no connection came up in time. The second wait's result is ignored, so a
  // sign-in that hangs gives a state below 2; compare with the exact state expected.
  c.t->set_player_name(c.u(), name);
  c.t->connect(c.u());
  if (!pump_until({&c}, [&] { return c.t->is_connected(c.u()) != 0; }, 30)) return -1;
  if (c.t->signin_state(c.u()) == 0) c.t->start_signin(c.u());
  pump_until({&c}, [&] { return c.t->signin_state(c.u()) >= 2; }, 30);
  return c.t->signin_state(c.u());
}

inline void write_account_file(const std::string& saves, const std::string& id, const uint8_t seed[32]) {
  ::mkdir((saves + "/netplay").c_str(), 0700);
  // A failed ASSERT leaves only this function, and the caller runs on. The mkdir result goes
  // unchecked because the folder may exist already; a folder that couldn't be made shows up here.
  ASSERT_TRUE(write_text(saves + "/netplay/account", "vantra-account 1\nid=" + id + "\nsecret=" + hex(seed, 32) + "\n"));
}

inline std::vector<uint8_t> seed_of_saves(const std::string& saves) {
  std::string text = read_text(saves + "/netplay/account");
  size_t at = text.find("secret=");
  if (at == std::string::npos) return {};
  // 7 is the length of "secret=", and 64 digits make the 32 bytes of the seed.
  return unhex(text.substr(at + 7, 64));
}

// The seed must hold 32 bytes, as nettle reads that many whatever the vector's size; the empty
// result of seed_of_saves won't do.
inline std::vector<uint8_t> public_key(const std::vector<uint8_t>& seed) {
  std::vector<uint8_t> pub(32);
  ed25519_sha512_public_key(pub.data(), seed.data());
  return pub;
}

inline std::vector<uint8_t> random_seed(std::mt19937_64& rng) {
  std::vector<uint8_t> s(32);
  for (auto& b : s) b = uint8_t(rng());
  return s;
}

// A raw ENet peer of the test: registrations at its own pace, reports.
struct RawPeer {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  // Every packet received, in order and never removed. Tests note got.size() before sending and
  // search from there, so an older answer isn't taken for the new one.
  std::vector<std::vector<uint8_t>> got;
  uint8_t nonce[32] = {};
  explicit RawPeer(int port) {
    enet_initialize();
    host = enet_host_create(nullptr, 1, kLobbyChannelCount, 0, 0);
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = uint16_t(port);
    peer = enet_host_connect(host, &a, kLobbyChannelCount, 0);
    bool up = false;
    // A connection that fails isn't reported here; hello() then returns false.
    pump([&] { return up; }, &up);
  }
  ~RawPeer() {
    if (peer) enet_peer_reset(peer);
    enet_host_destroy(host);
  }
  bool pump(const std::function<bool()>& done, bool* connected = nullptr, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      ENetEvent ev;
      // Takes events until none comes for a millisecond, and only then asks `done`, so several
      // packets may have arrived by the time it returns.
      while (enet_host_service(host, &ev, 1) > 0) {
        if (ev.type == ENET_EVENT_TYPE_CONNECT && connected) *connected = true;
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          got.emplace_back(ev.packet->data, ev.packet->data + ev.packet->dataLength);
          enet_packet_destroy(ev.packet);
        }
      }
      if (done()) return true;
    }
    return done();
  }
  void send(const Writer& w) {
    enet_peer_send(peer, wire::kChannelControl, enet_packet_create(w.b.data(), w.b.size(), ENET_PACKET_FLAG_RELIABLE));
    // Sends at once instead of at the next pump.
    enet_host_flush(host);
  }
  // The type is a packet's first byte. The pointer is into `got`, so a later pump that receives a
  // packet may leave it dangling.
  const std::vector<uint8_t>* find(uint8_t type, size_t from = 0) const {
    for (size_t i = from; i < got.size(); ++i)
      if (!got[i].empty() && got[i][0] == type) return &got[i];
    return nullptr;
  }
  bool hello() {
    Writer w(kCHello);
    w.u8(kLobbyVersion).str("ardenfall-usa").str("Raw").str("");
    send(w);
    if (!pump([&] { return find(kSWelcome) != nullptr; })) return false;
    std::memcpy(nonce, find(kSWelcome)->data() + 1, 32);
    return true;
  }
  // Call hello() first: the signature covers the server's nonce, which is all zero until then. The
  // name signed must be the name sent.
  Writer registration(const std::vector<uint8_t>& seed, const std::string& name) const {
    std::vector<uint8_t> pub = public_key(seed);
    std::vector<uint8_t> msg = register_message(nonce, pub.data(), name);
    uint8_t sig[64];
    ed25519_sha512_sign(pub.data(), seed.data(), msg.size(), msg.data(), sig);
    Writer w(kCRegister);
    w.str(name).bytes(pub.data(), 32).bytes(sig, 64);
    return w;
  }
  // The id the server gave the registration answered at or after `from`.
  std::string signed_in_id(size_t from) const {
    const auto* m = find(kSSignedIn, from);
    if (!m) return "";
    Reader rd(m->data(), m->size());
    return rd.str(kMaxAccountId);
  }
};

// Starts a server on an empty folder and stops it: the store it made.
inline std::string fresh_store(const TempDir& dir) {
  std::string data = dir.file("data");
  Server s(data);
  EXPECT_GT(s.port, 0) << s.child->err();
  s.stop();
  EXPECT_TRUE(file_exists(data + "/" + kStoreFile));
  return data;
}

// A data folder whose store this server's code made and closed, empty.
inline std::string made_store(const TempDir& dir, size_t max_reports = 10) {
  const std::string data = dir.file("data");
  EXPECT_EQ(::mkdir(data.c_str(), 0700), 0);
  std::string err;
  Store made;
  // EXPECT, since gtest's ASSERT can't be used in a function that returns a value. `made` closes
  // on return, before the caller opens the folder.
  EXPECT_TRUE(made.open(data, max_reports, &err)) << err;
  return data;
}

}  // namespace net_store

// The launcher's netplay backend as a test's player holds it, with saves of
// its own unless given a folder.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "netplay/net_backend.h"
#include "tests/support/test_support.h"

namespace ardenfall_test {

struct NetTestClient {
  TempDir saves;
  VantraLauncherCNetplayCallbacks* t;
  // clock: the backend's (its timers and keep-alives); empty: the steady clock.
  explicit NetTestClient(const std::string& server, const std::string& saves_dir = "",
                         std::function<int64_t()> clock = nullptr) {
    vnet::BackendConfig c;
    c.server = server;
    c.clock = std::move(clock);
    c.saves_dir = saves_dir.empty() ? saves.path() : saves_dir;
    c.probe_targets = {"127.0.0.1"};
    t = vnet::net_backend_create(c);
  }
  ~NetTestClient() { vnet::net_backend_destroy(t); }
  NetTestClient(const NetTestClient&) = delete;
  NetTestClient& operator=(const NetTestClient&) = delete;
  void* u() const { return t->user_data; }
  std::string error() const {
    const char* e = t->last_error_code(u());
    return e ? e : "";
  }
};

// Pumps every client until `done` holds (20 s at most by default: a hung
// server fails).
inline bool pump_until(std::vector<NetTestClient*> clients, const std::function<bool()>& done,
                       double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    for (NetTestClient* c : clients) c->t->pump(c->u());
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace ardenfall_test

// The lobby server's hub for the benchmarks: listening on a loopback port of
// its own and serviced on a thread, as the server does, until it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "netplay/net_backend.h"
#include "netplay/net_hub.h"

struct BenchHub {
  vnet::Hub hub{vnet::HubOptions{}};
  std::string error;
  const bool listening = hub.listen("127.0.0.1:0", &error);
  std::atomic<bool> stop{false};
  std::thread thread;
  BenchHub() {
    if (listening) thread = std::thread([this] {
        while (!stop) hub.service(1);
      });
  }
  ~BenchHub() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  BenchHub(const BenchHub&) = delete;
  BenchHub& operator=(const BenchHub&) = delete;
  uint16_t port() const { return hub.port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(hub.port()); }
};

// A guest joining the first listed lobby, one step per pump of a frame loop.
// It asks for the list, then for the join, at most twice a second: the
// server's rate for a person, past which it stops answering and then drops
// the peer (a loop pumping without pause would ask thousands of times).
struct BenchLobbyJoin {
  std::chrono::steady_clock::time_point next{};
  bool step(VantraLauncherCNetplayCallbacks* guest) {
    void* g = guest->user_data;
    if (guest->in_room(g)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return false;
    next = now + std::chrono::milliseconds(500);
    NetplayLobbyRow row{};
    if (guest->lobby_count(g) > 0 && guest->lobby_get(g, 0, &row))
      guest->join_lobby(g, row.id, "", "0.0.0.0:0");
    else
      guest->request_lobby_list(g);
    return false;
  }
};

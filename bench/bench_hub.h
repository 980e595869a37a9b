// The lobby server's hub for the benchmarks: listening on a loopback port of
// its own and serviced on a thread, as the server does, until it goes.
#pragma once

#include <atomic>
#include <string>
#include <thread>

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


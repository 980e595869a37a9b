// A second match peer inside the process, for tests and benchmarks of the
// session: the machine runs netplay_pads.sfc under the game's record, the
// session hosts the hub (seat 1) on loopback, and this peer (seat 2) speaks
// the match wire to it from its own ENet host, sending whatever inputs the
// caller asks for, when it asks. Header-only.
#pragma once

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "execution/cpu_state.h"
#include "game/zeph_game.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/snes_netplay.h"
#include "runtime/snes_netplay_wire.h"

namespace netplay_fake {

namespace w = snes_net_wire;

inline int free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// The machine with `rom` under the game's record; false when it cannot be made.
inline bool make_machine(const std::vector<uint8_t>& rom, uint8_t sha[32]) {
  cpu_state_init(&g_cpu, g_ram);
  Snes* s = snes_init(g_ram);
  if (!s) return false;
  snes_reset(s, true);
  std::vector<uint8_t> copy = rom;
  if (!snes_loadRom(s, copy.data(), copy.size())) return false;
  snes_reset(s, true);
  GameSessionReset();
  RtlRegisterGame(&kGameInfo);
  sha256_compute(rom.data(), rom.size(), sha);
  return true;
}

constexpr uint8_t kTicket[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The session as the LAN host of a two-seat match.
inline int start_host_session(int port, int delay, bool rollback, const uint8_t sha[32]) {
  SnesNetplayConfig c;
  snes_netplay_config_defaults(&c);
  c.enabled = 1;
  c.local_slot = 0;
  c.slot_count = 2;
  c.input_delay = delay;
  c.rb_mode = rollback ? 1 : 0;
  c.transport = 2;
  c.host_hub = 1;
  c.session_id = 9;
  std::memcpy(c.ticket, kTicket, sizeof kTicket);
  std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:%d", port);
  snes_netplay_set_rom_sha256(sha);
  return snes_netplay_start(&c);
}

class Peer {
 public:
  Peer(int port, int delay, bool rollback, const uint8_t sha[32]) {
    host_ = enet_host_create(nullptr, 1, w::kChannelCount, 0, 0);
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = uint16_t(port);
    if (host_) peer_ = enet_host_connect(host_, &a, w::kChannelCount, 0);
    hello_.type = w::kHello;
    hello_.version = w::kVersion;
    hello_.slot = 1;
    hello_.slot_count = 2;
    hello_.session_id = 9;
    std::memcpy(hello_.ticket, kTicket, sizeof kTicket);
    std::memcpy(hello_.rom_sha256, sha, 32);
    std::strncpy(hello_.build_id, w::build_id(), sizeof hello_.build_id);
    hello_.input_delay = uint32_t(delay);
    hello_.flags = rollback ? 1u : 0u;
  }
  ~Peer() {
    if (host_) enet_host_destroy(host_);
  }
  bool ok() const { return host_ && peer_; }
  // The mod set this peer says it runs (before its hello goes out).
  void set_mods_sha256(const uint8_t sha[32]) { std::memcpy(hello_.mods_sha256, sha, 32); }
  uint8_t refused_reason() const { return refused_; }
  bool welcomed() const { return welcomed_; }

  void service() {
    ENetEvent ev;
    while (host_ && enet_host_service(host_, &ev, 0) > 0) {
      if (ev.type == ENET_EVENT_TYPE_CONNECT) send(&hello_, sizeof hello_, w::kChannelControl, true);
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
        if (ev.packet->dataLength == sizeof(w::Welcome) && ev.packet->data[0] == w::kWelcome) welcomed_ = true;
        if (ev.packet->dataLength >= sizeof(w::ByeHeader) && ev.packet->data[0] == w::kBye)
          refused_ = ev.packet->data[1];
        enet_packet_destroy(ev.packet);
      }
    }
  }

  // Inputs of seat 2 for frames first..first+count-1, then flushed.
  void send_inputs(uint32_t first, const std::vector<uint16_t>& values, uint32_t ack, uint8_t slot = 1) {
    std::vector<uint8_t> p(w::input_packet_bytes(int(values.size())));
    w::InputHeader h{};
    h.type = w::kInput;
    h.slot = slot;
    h.count = uint8_t(values.size());
    h.first_frame = first;
    h.ack_frame = ack;
    std::memcpy(p.data(), &h, sizeof h);
    for (size_t i = 0; i < values.size(); ++i) {
      p[sizeof h + 2 * i] = uint8_t(values[i]);
      p[sizeof h + 2 * i + 1] = uint8_t(values[i] >> 8);
    }
    send(p.data(), p.size(), w::kChannelInput, false);
  }

  void send(const void* data, size_t size, uint8_t channel, bool reliable) {
    ENetPacket* p = enet_packet_create(data, size, reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
    if (p && enet_peer_send(peer_, channel, p) != 0) enet_packet_destroy(p);
    enet_host_flush(host_);
  }

 private:
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  w::Hello hello_{};
  bool welcomed_ = false;
  uint8_t refused_ = 0;
};

// Pumps both ends until the match runs (false after `tries` rounds).
inline bool wait_running(Peer& peer, int tries = 5000) {
  for (int i = 0; i < tries && !snes_netplay_is_running(); ++i) {
    peer.service();
    snes_netplay_pump();
    usleep(1000);
  }
  return snes_netplay_is_running() != 0;
}

}  // namespace netplay_fake

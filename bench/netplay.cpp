// Netplay speed:
//   - a relayed input's loopback round trip. Two match peers of a started
//     session send each other one input packet at a time through a hub (the
//     server's code, serviced on its own thread as the server and a LAN host
//     do); the figure is the median of the wall-clock round trips, since the
//     time is spent waiting on the network stack, not computing;
//   - the match session's cost on our test ROM (netplay_pads.sfc) under the
//     game's record, against a second peer of ours on loopback: per frame
//     without rollback (inputs out, the snapshot into the ring, the state's
//     CRC) over a bare frame, and a 7-frame rollback (the snapshot loaded and
//     seven whole frames run again) when every frame's remote input arrives
//     seven frames late and unlike the guess;
//   - a 64 MiB lobby package carried from a host's launcher through the lobby
//     server's relay to a guest's on loopback, both launchers pumping their
//     backends once a frame at 60 frames a second: the seconds from the
//     guest's Download to its whole package (the host's export included),
//     the longest a frame spent in the two pumps while the bytes moved (what
//     the transfer costs the launcher's frame rate), and the CPU time all
//     threads spent meanwhile (a figure a loaded machine does not inflate).
//   - the lobby server's CPU time (its service thread's, not the clients')
//     to serve 200 lobby clients that each change their name once: every
//     change reaches every client in the player list;
//   - an honest 4 MiB package through the lobby server (a process of its
//     own) while one address's host and five slow guests of its own hold the
//     relay: the seconds from the guest's request to its whole package;
//   - the lobby server (the build's vantra-net-server, a process of its own)
//     with 240 lobby links on 15 loopback addresses, each sending a line of
//     server chat every 250 ms (the rate one sender is allowed): its share
//     of a core and its peak resident memory, from /proc;
//   - the launcher's backend 200 ms from that server (a delay line of 100 ms
//     each way) while connects nobody finishes flood it, from a few
//     addresses, from forged ones (also in a trickle at a small server), and
//     from strangers that read the cookies they are answered with and bring
//     them back: the milliseconds from its
//     connect to its welcome (a handshake and a hello, and a cookie's round
//     trip first when the server is under pressure) and how many of six
//     tries were welcomed; and the server's share of a core per 10,000 such
//     connects a second of each kind;
//   - a friend's 8 MiB package from a launcher's room through that server
//     beside 0 to 3 strangers on slow lines of their own (30-40 KB a
//     second) who asked for it 5 s before: the seconds from the friend's
//     request to its whole package.
#include <enet/enet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "bench/bench_hub.h"
#include "common/sha256.h"
#include "netplay/net_mods.h"
#include "netplay/net_proto.h"

#include "netplay/net_backend.h"
#include "netplay/net_hub.h"
#include "runtime/snes_netplay_wire.h"
#include "tests/netplay/net_hostile_peer.h"
#include "tests/support/export_bytes.h"
#include "tests/support/netplay_fake_peer.h"

extern "C" char** environ;

namespace {

namespace wire = snes_net_wire;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Peer {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  bool connect(int port) {
    host = enet_host_create(nullptr, 1, wire::kChannelCount, 0, 0);
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = uint16_t(port);
    peer = enet_host_connect(host, &a, wire::kChannelCount, 0);
    ENetEvent ev;
    double end = now_ms() + 5000;
    while (now_ms() < end)
      if (enet_host_service(host, &ev, 10) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT) return true;
    return false;
  }
  void send(const void* p, size_t n, uint8_t channel, uint32_t flags) {
    enet_peer_send(peer, channel, enet_packet_create(p, n, flags));
    enet_host_flush(host);
  }
  // The next packet of `type`, waiting up to a second.
  bool wait(uint8_t type) {
    ENetEvent ev;
    double end = now_ms() + 1000;
    while (now_ms() < end) {
      if (enet_host_service(host, &ev, 1) <= 0) continue;
      if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
      bool hit = ev.packet->dataLength > 0 && ev.packet->data[0] == type;
      enet_packet_destroy(ev.packet);
      if (hit) return true;
    }
    return false;
  }
  ~Peer() {
    if (host) enet_host_destroy(host);
  }
};

bool pump_until(std::vector<VantraLauncherCNetplayCallbacks*> ts, bool (*done)(std::vector<VantraLauncherCNetplayCallbacks*>&)) {
  double end = now_ms() + 10000;
  while (now_ms() < end) {
    for (auto* t : ts) t->pump(t->user_data);
    if (done(ts)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Median milliseconds of a relayed input's round trip, or a negative number.
double relay_round_trip_ms() {
  BenchHub hub;
  if (!hub.listening) return -1;
  vnet::BackendConfig c;
  c.server = hub.address();
  c.saves_dir = "/nonexistent-bench-saves";
  VantraLauncherCNetplayCallbacks* a = vnet::net_backend_create(c);
  VantraLauncherCNetplayCallbacks* b = vnet::net_backend_create(c);
  double result = -2;
  wire::SessionRecord ra{}, rb{};
  do {
    a->connect(a->user_data);
    b->connect(b->user_data);
    if (!pump_until({a, b}, [](auto& ts) { return ts[0]->is_connected(ts[0]->user_data) && ts[1]->is_connected(ts[1]->user_data); }))
      break;
    a->create_lobby(a->user_data, "Bench", "", "", nullptr, 0, 2);
    if (!pump_until({a}, [](auto& ts) { return ts[0]->in_room(ts[0]->user_data) != 0; })) break;
    b->request_lobby_list(b->user_data);
    if (!pump_until({b}, [](auto& ts) { return ts[0]->lobby_count(ts[0]->user_data) > 0; })) break;
    NetplayLobbyRow row{};
    b->lobby_get(b->user_data, 0, &row);
    b->join_lobby(b->user_data, row.id, "", "0.0.0.0:7779");
    if (!pump_until({a, b}, [](auto& ts) { return ts[1]->in_room(ts[1]->user_data) != 0; })) break;
    a->start_match(a->user_data);
    if (!pump_until({a, b}, [](auto& ts) {
          return ts[0]->launch_pending(ts[0]->user_data) && ts[1]->launch_pending(ts[1]->user_data);
        }))
      break;
    VantraLauncherCNetplaySession sa{}, sb{};
    a->launch_session(a->user_data, &sa);
    b->launch_session(b->user_data, &sb);
    std::memcpy(&ra, &sa, sizeof ra);
    std::memcpy(&rb, &sb, sizeof rb);
    result = -3;
    Peer pa, pb;
    if (!pa.connect(hub.port()) || !pb.connect(hub.port())) break;
    auto hello = [](const wire::SessionRecord& r) {
      wire::Hello h{};
      h.type = wire::kHello;
      h.version = wire::kVersion;
      h.slot = uint8_t(r.local_slot);
      h.slot_count = uint8_t(r.slot_count);
      h.session_id = r.session_id;
      std::memcpy(h.ticket, r.ticket, sizeof h.ticket);
      std::strcpy(h.build_id, wire::build_id());
      h.input_delay = uint32_t(r.input_delay);
      h.flags = uint32_t(r.rollback);
      return h;
    };
    wire::Hello ha = hello(ra), hb = hello(rb);
    pa.send(&ha, sizeof ha, wire::kChannelControl, ENET_PACKET_FLAG_RELIABLE);
    if (!pa.wait(wire::kWelcome)) break;
    pb.send(&hb, sizeof hb, wire::kChannelControl, ENET_PACKET_FLAG_RELIABLE);
    if (!pb.wait(wire::kWelcome)) break;
    std::vector<double> trips;
    uint8_t packet[wire::input_packet_bytes(4)];
    for (uint32_t frame = 1; frame <= 3000; ++frame) {
      wire::InputHeader h{wire::kInput, 0, 4, 0, frame, frame};
      std::memcpy(packet, &h, sizeof h);
      double t0 = now_ms();
      pa.send(packet, sizeof packet, wire::kChannelInput, ENET_PACKET_FLAG_UNSEQUENCED);
      if (!pb.wait(wire::kInput)) continue;
      h.slot = 1;
      std::memcpy(packet, &h, sizeof h);
      pb.send(packet, sizeof packet, wire::kChannelInput, ENET_PACKET_FLAG_UNSEQUENCED);
      if (!pa.wait(wire::kInput)) continue;
      trips.push_back(now_ms() - t0);
    }
    if (trips.size() < 1000) break;
    std::sort(trips.begin(), trips.end());
    result = trips[trips.size() / 2];
  } while (false);
  vnet::net_backend_destroy(a);
  vnet::net_backend_destroy(b);
  return result;
}

std::vector<uint8_t> read_rom() {
  std::vector<uint8_t> rom;
  FILE* f = std::fopen(ARDENFALL_TEST_ROM_DIR "/netplay_pads.sfc", "rb");
  if (!f) return rom;
  rom.resize(0x8000);
  rom.resize(std::fread(rom.data(), 1, rom.size(), f));
  std::fclose(f);
  return rom;
}

// Average milliseconds of a session frame over `frames`, seat 2's inputs sent
// `late` frames after their frame ran (0: ahead of time), changing every frame.
double session_frames(netplay_fake::Peer& peer, int frames, int late, int delay) {
  auto value = [](uint32_t f) { return uint16_t(f % 2 ? 0x080 : 0x100); };
  double total = 0;
  int counted = 0;
  uint32_t start = snes_netplay_sim_tick();
  while (snes_netplay_sim_tick() < start + uint32_t(frames) && !snes_netplay_ended()) {
    peer.service();
    uint32_t tick = snes_netplay_sim_tick();
    uint32_t upto = late ? (tick > uint32_t(late) ? tick - late + 1 : 0) : tick + 8;
    if (upto > uint32_t(delay)) {
      uint32_t first = upto > 40 ? upto - 40 : delay + 1;
      std::vector<uint16_t> v;
      for (uint32_t f = first; f <= upto; ++f) v.push_back(value(f));
      peer.send_inputs(first, v, tick + 1);
    }
    // Let the packet arrive before the frame that should see it.
    for (int i = 0; i < 200 && snes_netplay_remote_lead() < (late ? -late + 1 : 1); ++i) {
      usleep(20);
      snes_netplay_pump();
    }
    double t0 = now_ms();
    int ran = snes_netplay_run_frame(0);
    double t1 = now_ms();
    if (ran) {
      total += t1 - t0;
      ++counted;
    }
  }
  return counted ? total / counted : 0;
}

// The session's two figures; false when the match could not be set up.
bool session_figures(double* frame_cost, double* rollback_cost, double* bare_out, uint32_t* rollbacks_out) {
  std::vector<uint8_t> rom = read_rom();
  uint8_t sha[32];
  if (rom.size() != 0x8000 || !netplay_fake::make_machine(rom, sha)) {
    std::fprintf(stderr, "bench_netplay: cannot load %s/netplay_pads.sfc\n", ARDENFALL_TEST_ROM_DIR);
    return false;
  }
  // A bare frame, for comparison.
  for (int i = 0; i < 60; ++i) RtlRunFrame(0);
  double t0 = now_ms();
  for (int i = 0; i < 600; ++i) RtlRunFrame(uint32_t(i % 2 ? 0x080 : 0x100));
  double bare = (now_ms() - t0) / 600;
  const int delay = 2, port = netplay_fake::free_udp_port();
  if (netplay_fake::start_host_session(port, delay, true, sha) != 0) {
    std::fprintf(stderr, "bench_netplay: the session did not start: %s\n", snes_netplay_error_code());
    return false;
  }
  netplay_fake::Peer peer(port, delay, true, sha);
  if (!peer.ok() || !netplay_fake::wait_running(peer)) {
    std::fprintf(stderr, "bench_netplay: the match did not start: %s\n", snes_netplay_error_code());
    return false;
  }
  session_frames(peer, 60, 0, delay);
  double steady = session_frames(peer, 600, 0, delay);
  uint32_t before = snes_netplay_rollback_count();
  double rolling = session_frames(peer, 300, 7, delay);
  *rollbacks_out = snes_netplay_rollback_count() - before;
  snes_netplay_shutdown();
  *frame_cost = steady - bare;
  *rollback_cost = rolling - steady;
  *bare_out = bare;
  return true;
}

// The package of the transfer figure: bytes of our own, their digest, and a
// folder of the same size for the plan's size estimate (one sparse file).
struct BigPackage {
  std::vector<uint8_t> bytes;
  char digest[65] = "";
  std::string folder;
  double arrived = 0;
  uint32_t arrived_length = 0;
  bool arrived_whole = false;
} g_big;

const char kBigId[] = "bench.big";
const char kBigVersion[] = "1.0";

vnet::NetModOps transfer_ops(bool host) {
  vnet::NetModOps o{};
  o.exempted_packages = [](char* buffer, int size) { return size > 0 ? (buffer[0] = 0, 0) : 0; };
  o.set_cosmetic_allow = [](const char*) {};
  if (host) {
    o.effective_set = [](char* buffer, int size) { return std::snprintf(buffer, size_t(size), "bench.big@1.0/f\n"); };
    o.plan_rows = [](vnet::NetModPlanRow* rows, int capacity) {
      if (capacity < 1) return 0;
      rows[0] = vnet::NetModPlanRow{};
      std::snprintf(rows[0].id, sizeof rows[0].id, "%s", kBigId);
      std::snprintf(rows[0].version, sizeof rows[0].version, "%s", kBigVersion);
      std::snprintf(rows[0].features, sizeof rows[0].features, "f");
      return 1;
    };
    o.package_digest = [](const char*, const char*, char* buffer, uint32_t capacity) {
      return std::snprintf(buffer, capacity, "%s", g_big.digest) == 64 ? 1 : 0;
    };
    o.package_root = [](const char*, const char*, char* buffer, uint32_t capacity) {
      return std::snprintf(buffer, capacity, "%s", g_big.folder.c_str()) > 0 ? 1 : 0;
    };
    o.export_open = [](const char*, const char*, void** stream, uint32_t* length, char* digest, uint32_t capacity,
                       char*, uint32_t) {
      *stream = &g_big.bytes;
      *length = uint32_t(g_big.bytes.size());
      std::snprintf(digest, capacity, "%s", g_big.digest);
      return 1;
    };
    o.export_read = ardenfall_test::read_export_bytes;
    o.export_close = [](void*) {};
  } else {
    o.effective_set = [](char* buffer, int size) { return std::snprintf(buffer, size_t(size), "(none)\n"); };
    o.check_set = [](const char*, char* reason, int size) {
      if (size > 0) reason[0] = 0;
      return 1;  // missing
    };
    o.install_blob = [](const void* bytes, uint32_t length, const char* digest, const char*, const char*, char* error,
                        uint32_t capacity) {
      g_big.arrived = now_ms();
      g_big.arrived_length = length;
      uint8_t sum[32];
      sha256_compute(bytes, length, sum);
      char hex[65];
      for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
      g_big.arrived_whole = std::strcmp(hex, digest) == 0;
      if (capacity) error[0] = 0;
      return 1;
    };
  }
  return o;
}

// Seconds for the 64 MiB package from Download to whole on the guest, and the
// longest frame's two pumps in milliseconds; false when it did not arrive.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// g_big as `size` bytes of noise under their digest, in a folder of its own
// holding a file of about that size (what the host's offer measures); the
// folder goes with the returned guard, null when it could not be made.
struct BigFolder {
  ~BigFolder() {
    ::unlink((g_big.folder + "/data.bin").c_str());
    ::rmdir(g_big.folder.c_str());
  }
};
std::unique_ptr<BigFolder> prepare_big(size_t size) {
  char folder[] = "/tmp/bench-netplay-XXXXXX";
  if (!mkdtemp(folder)) return nullptr;
  g_big = BigPackage{};
  g_big.folder = folder;
  auto guard = std::make_unique<BigFolder>();
  g_big.bytes.resize(size);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(g_big.bytes.data() + i, &x, std::min<size_t>(8, size - i));
  }
  uint8_t sum[32];
  sha256_compute(g_big.bytes.data(), size, sum);
  for (int i = 0; i < 32; ++i) std::snprintf(g_big.digest + 2 * i, 3, "%02x", sum[i]);
  const std::string data = g_big.folder + "/data.bin";
  int fd = ::open(data.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const bool sized = fd >= 0 && ::ftruncate(fd, off_t(size - 200)) == 0;
  if (fd >= 0) ::close(fd);
  if (!sized) return nullptr;
  return guard;
}

bool package_transfer(double* seconds, double* longest_pump_ms, double* cpu_seconds) {
  // The largest package a host offers: the archive of its folder stays
  // within the limit.
  const size_t size = vnet::kMaxModPackage - 4096;
  const auto folder = prepare_big(size);
  if (!folder) return false;

  BenchHub hub;
  if (!hub.listening) return false;
  static const vnet::NetModOps host_ops = transfer_ops(true), guest_ops = transfer_ops(false);
  auto make = [&](const char* name, const vnet::NetModOps* ops) {
    vnet::BackendConfig c;
    c.server = hub.address();
    c.saves_dir = "/nonexistent-bench-saves";
    c.probe_targets = {"127.0.0.1"};
    c.mods = ops;
    VantraLauncherCNetplayCallbacks* t = vnet::net_backend_create(c);
    t->set_player_name(t->user_data, name);
    t->connect(t->user_data);
    return t;
  };
  VantraLauncherCNetplayCallbacks* host = make("Host", &host_ops);
  VantraLauncherCNetplayCallbacks* guest = make("Guest", &guest_ops);
  void* h = host->user_data;
  void* g = guest->user_data;
  struct Destroy {
    VantraLauncherCNetplayCallbacks *a, *b;
    ~Destroy() {
      vnet::net_backend_destroy(a);
      vnet::net_backend_destroy(b);
    }
  } destroy{host, guest};
  double longest = 0;
  // Both launchers' frames at 60 a second until `done`, `limit` seconds at most.
  auto frames = [&](double limit, const std::function<bool()>& done) {
    const double end = now_ms() + limit * 1000;
    while (now_ms() < end) {
      const double start = now_ms();
      // Frames while the bytes move: not the host's export before them nor
      // the guest's install after them.
      const bool moving = guest->mod_download_progress(g) >= 1;
      host->pump(h);
      guest->pump(g);
      if (done()) return true;
      if (moving) longest = std::max(longest, now_ms() - start);
      const double left = 1000.0 / 60 - (now_ms() - start);
      if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(left));
    }
    return false;
  };
  auto step = [&](const char* what, const std::function<bool()>& done) {
    if (frames(20, done)) return true;
    std::fprintf(stderr, "bench_netplay: transfer: no %s\n", what);
    return false;
  };
  if (!step("connection", [&] { return host->is_connected(h) && guest->is_connected(g); })) return false;
  VantraLauncherCSettings settings{};
  std::snprintf(settings.NetplayName, sizeof settings.NetplayName, "Host");
  if (host->create_lobby(h, "Bench", "", "", &settings, 0, 2) != 0) return false;
  if (!step("lobby", [&] { return host->in_room(h) && host->is_host(h); })) return false;
  BenchLobbyJoin join;
  if (!step("join", [&] { return join.step(guest); })) return false;
  host->lobby_mod_plan_edited(h);
  if (!step("plan", [&] { return guest->lobby_mod_plan_count(g) == 1 && guest->missing_mod_count(g, 1) == 1; }))
    return false;
  longest = 0;
  const double cpu0 = process_cpu_seconds();
  const double t0 = now_ms();
  if (guest->download_mod(g, 0) != 0) {
    std::fprintf(stderr, "bench_netplay: transfer: the download did not start\n");
    return false;
  }
  char why[256] = "";
  if (!frames(120, [&] { return g_big.arrived > 0 || guest->mod_transfer_error(g, why, sizeof why); }) ||
      g_big.arrived_length != size || !g_big.arrived_whole) {
    std::fprintf(stderr, "bench_netplay: transfer: the package did not arrive whole %s\n", why);
    return false;
  }
  *seconds = (g_big.arrived - t0) / 1000;
  *longest_pump_ms = longest;
  *cpu_seconds = process_cpu_seconds() - cpu0;
  return true;
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Rows of a player list whose name starts with `prefix`.
size_t listed_with(const std::vector<uint8_t>& m, const std::string& prefix) {
  vnet::Reader rd(m.data(), m.size());
  uint32_t n = rd.u32();
  size_t hits = 0;
  for (uint32_t k = 0; k < n && rd.ok; ++k) {
    rd.u32();
    std::string name = rd.str(vnet::kMaxName);
    rd.str(vnet::kMaxAccountId);
    rd.str(vnet::kMaxRoomName);
    rd.u8();
    rd.u8();
    rd.str(2);
    hits += rd.ok && name.rfind(prefix, 0) == 0;
  }
  return hits;
}

// Milliseconds of the server thread's CPU time from the first rename sent
// until every client's player list shows all 200 new names; negative when
// that did not happen within 20 s.
double renames_cpu_ms() {
  constexpr int kClients = 200;
  vnet::HubOptions o;
  o.max_per_address = kClients;  // all of them come from 127.0.0.1
  vnet::Hub hub(o);
  std::string err;
  if (!hub.listen("127.0.0.1:0", &err)) return -1;
  std::atomic<bool> stop{false};
  std::atomic<double> cpu{0};
  std::thread server([&] {
    while (!stop) {
      hub.service(1);
      cpu = thread_cpu_ms();
    }
  });
  double result = -2;
  {
    ardenfall_test::HostilePeers clients("127.0.0.1", hub.port(), kClients);
    auto last_list = [](const ardenfall_test::HostilePeers::One& c) -> const std::vector<uint8_t>* {
      for (size_t i = c.got.size(); i-- > 0;)
        if (!c.got[i].empty() && c.got[i][0] == vnet::kSPlayers) return &c.got[i];
      return nullptr;
    };
    do {
      if (!clients.pump([&] { return clients.all([](auto& c) { return c.connected; }); }, 20)) break;
      for (int i = 0; i < kClients; ++i) clients.send(size_t(i), ardenfall_test::hello_message("Bench " + std::to_string(i)));
      clients.flush();
      if (!clients.pump([&] {
            return clients.all([&](auto& c) {
              const auto* l = last_list(c);
              return l && listed_with(*l, "Bench ") == size_t(kClients);
            });
          }, 20))
        break;
      for (auto& c : clients.peers) c.got.clear();
      double before = cpu;
      for (int i = 0; i < kClients; ++i) {
        vnet::Writer w(vnet::kCSetName);
        w.str("Renamed " + std::to_string(i));
        clients.send(size_t(i), w.b);
      }
      clients.flush();
      if (!clients.pump([&] {
            return clients.all([&](auto& c) {
              const auto* l = last_list(c);
              return l && listed_with(*l, "Renamed ") == size_t(kClients);
            });
          }, 20))
        break;
      result = cpu - before;
    } while (false);
  }
  stop = true;
  server.join();
  return result;
}

// The build's lobby server as a child process on a loopback port of its own.
struct ServerProcess {
  pid_t pid = 0;
  int port = 0;
  explicit ServerProcess(std::vector<std::string> extra = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string path = ARDENFALL_BINARY_DIR "/vantra-net-server";
    std::vector<std::string> args = {path, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; pid > 0 && text.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0;)
      text.append(buf, size_t(n));
    close(out[0]);
    size_t at = text.find(" port ");
    if (at != std::string::npos) port = std::atoi(text.c_str() + at + 6);
  }
  ~ServerProcess() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  double cpu_seconds() const { return ardenfall_test::process_cpu_seconds(pid); }
  long peak_kb() const { return ardenfall_test::process_status_kb(pid, "VmHWM:"); }
};

// The server's share of a core while 240 links chat (from 1 s in, over 4 s)
// and its peak resident memory; false when the links could not be set up.
bool chat_load(double* share, long* peak_kb) {
  ServerProcess server;
  if (server.port <= 0) return false;
  std::vector<std::unique_ptr<ardenfall_test::HostilePeers>> hosts;
  for (int a = 0; a < 15; ++a) {
    auto h = std::make_unique<ardenfall_test::HostilePeers>("127.0.0." + std::to_string(60 + a), server.port, 16);
    if (!h->pump([&] { return h->all([](auto& o) { return o.connected; }); }, 20)) return false;
    for (size_t i = 0; i < h->peers.size(); ++i)
      h->send(i, ardenfall_test::hello_message("Chat" + std::to_string(a) + "-" + std::to_string(i)));
    h->flush();
    if (!h->pump([&] { return h->all([](auto& o) { return o.count(vnet::kSWelcome) == 1; }); }, 20)) return false;
    hosts.push_back(std::move(h));
  }
  const double start = now_ms();
  double next = start, cpu0 = -1;
  int line = 0;
  while (now_ms() - start < 5000) {
    if (now_ms() >= next) {
      vnet::Writer w(vnet::kCServerChat);
      w.str("line " + std::to_string(line++));
      for (auto& h : hosts) {
        for (size_t i = 0; i < h->peers.size(); ++i) h->send(i, w.b);
        h->flush();
      }
      next += 250;
    }
    for (auto& h : hosts) h->pump([] { return true; }, 0);
    if (cpu0 < 0 && now_ms() - start >= 1000) cpu0 = server.cpu_seconds();
  }
  *share = (server.cpu_seconds() - cpu0) / 4.0;
  *peak_kb = server.peak_kb();
  return cpu0 >= 0 && *peak_kb > 0;
}

// An honest client's connect under connects nobody finishes: `addresses`
// addresses each send 32 connects every 4 s and never acknowledge an
// answer, while a client from another address connects and is welcomed
// five times, one every 700 ms. The median time from its connect to the
// welcome in milliseconds (-1: it was kept out), and the server's share of a
// core over the run.
double half_open_connect_ms(int addresses, std::vector<std::string> server_args, double* share) {
  ServerProcess server(std::move(server_args));
  if (server.port <= 0) return -1;
  std::vector<std::unique_ptr<ardenfall_test::HalfOpenConnects>> flood;
  for (int a = 0; a < addresses; ++a)
    flood.push_back(std::make_unique<ardenfall_test::HalfOpenConnects>(
        "127.0.9." + std::to_string(a + 1), server.port, uint32_t(a + 1) << 20));
  const double start = now_ms();
  const double cpu0 = server.cpu_seconds();
  double next_round = start;
  auto keep_flooding = [&] {
    if (now_ms() < next_round) return;
    for (auto& f : flood) f->send(32);
    next_round += 4000;
  };
  std::vector<double> ms;
  while (now_ms() - start < 1000) {
    keep_flooding();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int k = 0; k < 5; ++k) {
    const double t0 = now_ms();
    ardenfall_test::HostilePeers honest("127.0.0.2", server.port, 1);
    auto& me = honest.peers[0];
    bool hello = false;
    honest.pump([&] {
      keep_flooding();
      if (me.connected && !hello) {
        honest.send(0, ardenfall_test::hello_message("Honest"));
        honest.flush();
        hello = true;
      }
      return me.count(vnet::kSWelcome) == 1 || me.disconnected;
    }, 10);
    if (me.count(vnet::kSWelcome) != 1) return -1;
    ms.push_back(now_ms() - t0);
    honest.disconnect_all();
    honest.pump([&] { return me.disconnected; }, 2);
    while (now_ms() - t0 < 700) {
      keep_flooding();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  *share = (server.cpu_seconds() - cpu0) / ((now_ms() - start) / 1000);
  std::sort(ms.begin(), ms.end());
  return ms[2];
}

// Connects nobody finishes, `per_second` of them in all from `addresses`
// loopback addresses in turn (forged: each from an address of its own;
// reading: from strangers that read the cookies they are answered with and
// bring each back), paced by the wall clock from the first keep_up().
struct ConnectFlood {
  enum Kind { kPlain, kForged, kReading };
  ardenfall_test::HalfOpenConnects from;
  std::unique_ptr<ardenfall_test::CookieReadingConnects> reading;
  int per_second;
  double start = -1;
  size_t sent = 0;
  ConnectFlood(int addresses, int port, int rate, Kind kind) : from("127.0.10.1", port, 1), per_second(rate) {
    from.fresh = kind == kForged;
    for (int a = 0; kind == kPlain && a < addresses; ++a) from.sources.push_back(0x7F000A01u + uint32_t(a));
    if (kind == kReading) reading = std::make_unique<ardenfall_test::CookieReadingConnects>(0x7F000B01u, addresses, port);
  }
  void keep_up() {
    if (start < 0) start = now_ms();
    const size_t due = size_t((now_ms() - start) * per_second / 1000);
    if (due > sent) sent += size_t(reading ? reading->send(int(due - sent)) : from.send(int(due - sent)));
  }
};

// The launcher's backend 200 ms from the server (a delay line of 100 ms each
// way, on the wall clock) connects six times while `flood` runs, pumped at
// 60 frames a second as the launcher does: the median milliseconds from its
// connect to its welcome (a try kept out counts as 5 s); in *welcomed the
// tries that were, and in *slowest the slowest of them.
double far_launcher_welcome_ms(ServerProcess& server, ConnectFlood& flood, int* welcomed, double* slowest) {
  int64_t clock = int64_t(now_ms());
  ardenfall_test::DelayLine line("127.0.0.2", server.port, 100, &clock);
  auto tick = [&] {
    flood.keep_up();
    clock = int64_t(now_ms());
    line.step();
    usleep(200);
  };
  while (flood.start < 0 || now_ms() - flood.start < 1000) tick();
  vnet::BackendConfig c;
  c.server = "127.0.0.1:" + std::to_string(line.port());
  c.saves_dir = "/nonexistent-bench-saves";
  std::vector<double> ms;
  *welcomed = 0;
  *slowest = 0;
  for (int k = 0; k < 6; ++k) {
    VantraLauncherCNetplayCallbacks* b = vnet::net_backend_create(c);
    const double t0 = now_ms();
    double frame = t0;
    b->connect(b->user_data);
    while (!b->is_connected(b->user_data) && !b->last_error_code(b->user_data) && now_ms() - t0 < 5000) {
      tick();
      if (now_ms() >= frame) {
        b->pump(b->user_data);
        frame += 1000.0 / 60;
      }
    }
    const bool in = b->is_connected(b->user_data);
    *welcomed += in;
    ms.push_back(in ? now_ms() - t0 : 5000);
    if (in) *slowest = std::max(*slowest, ms.back());
    vnet::net_backend_destroy(b);
    // Its goodbye goes through the line before the next try.
    for (const double end = now_ms() + 300; now_ms() < end;) tick();
  }
  std::sort(ms.begin(), ms.end());
  return *welcomed ? (ms[2] + ms[3]) / 2 : -1;
}

// A share of a core (CPU seconds from `cpu`) over 3 s, after 1 s, of `flood`.
double flood_share(const std::function<double()>& cpu, ConnectFlood& flood) {
  double cpu0 = -1, t0 = 0;
  for (;;) {
    flood.keep_up();
    usleep(200);
    if (cpu0 < 0 && now_ms() - flood.start >= 1000) {
      cpu0 = cpu();
      t0 = now_ms();
    }
    if (cpu0 >= 0 && now_ms() - t0 >= 3000) break;
  }
  return (cpu() - cpu0) / ((now_ms() - t0) / 1000);
}

// The share of a core of a bare loop that reads each datagram of the same
// flood and answers it with 16 bytes, on a thread of this process: what any
// server pays for a datagram on this machine, beside which the lobby
// server's figure reads. -1 when it could not listen.
double bare_loop_share(int addresses, ConnectFlood::Kind kind) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof me;
  timeval tick{0, 100000};
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &n) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  std::atomic<bool> stop{false};
  std::atomic<double> cpu_ms{0};
  std::thread loop([&] {
    uint8_t buf[2048];
    while (!stop) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t got = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (got > 0) ::sendto(fd, buf, 16, 0, reinterpret_cast<sockaddr*>(&from), len);
      cpu_ms = thread_cpu_ms();
    }
  });
  ConnectFlood flood(addresses, ntohs(me.sin_port), 10000, kind);
  const double share = flood_share([&] { return cpu_ms / 1000; }, flood);
  stop = true;
  loop.join();
  ::close(fd);
  return share;
}

// Seconds from an honest guest's request to its whole 4 MiB package, host
// and guest on addresses of their own, while another address's host sends a
// 16 MiB package to five of its guests on that address, which read once a
// second (begun 3 s before): their unread bytes hold the relay's queues,
// which must still leave the honest transfer its share. -1 when it could
// not be set up or did not end in 60 s.
double relay_hold_transfer() {
  using ardenfall_test::HostilePeers;
  ServerProcess server;
  if (server.port <= 0) return -1;
  auto greet = [&](HostilePeers& p, const std::string& name) {
    if (!p.pump([&] { return p.all([](auto& o) { return o.connected; }); }, 20)) return false;
    for (size_t i = 0; i < p.peers.size(); ++i) p.send(i, ardenfall_test::hello_message(name + std::to_string(i)));
    p.flush();
    return p.pump([&] { return p.all([](auto& o) { return o.count(vnet::kSWelcome) == 1; }); }, 20);
  };
  auto room_of = [](HostilePeers& p, uint32_t size) {
    ardenfall_test::open_room_offering(p, 0, "Packages", 8, std::string(64, 'a'), size, "big.pkg@1.0/f\n");
    p.flush();
    std::string room;
    p.pump([&] {
      for (auto& g : p.peers[0].got)
        if (g[0] == vnet::kSRoom) room = vnet::Reader(g.data(), g.size()).str(vnet::kMaxRoomId);
      return !room.empty();
    }, 20);
    return room;
  };
  auto ask = [](HostilePeers& p, size_t k, const std::string& room) {
    vnet::Writer join(vnet::kCJoin);
    join.str(room).str("");
    p.send(k, join.b);
    p.flush();
    if (!p.pump([&] { return p.peers[k].count(vnet::kSModsPlan) > 0; }, 20)) return false;
    vnet::Writer get(vnet::kCModGet);
    get.u32(1).str("big.pkg").str("1.0");
    p.send(k, get.b);
    p.flush();
    return true;
  };
  // The holding host and its guests: one address, a socket each.
  HostilePeers hold("127.0.0.90", server.port, 1), slow("127.0.0.90", server.port, 5),
      host("127.0.0.91", server.port, 1), guest("127.0.0.92", server.port, 1);
  if (!greet(hold, "Hold") || !greet(slow, "Slow") || !greet(host, "Host") || !greet(guest, "Guest")) return -1;
  ardenfall_test::PackageHost holder{hold, 0, 16u << 20, false}, honest{host, 0, 4u << 20, false};
  const std::string held = room_of(hold, holder.size), room = room_of(host, honest.size);
  if (held.empty() || room.empty()) return -1;
  for (size_t k = 0; k < 5; ++k)
    if (!ask(slow, k, held)) return -1;
  slow.keep = false;
  double read_at = now_ms();
  auto holding = [&] {
    hold.drain();
    holder.step();
    // The slow guests take what came once a second.
    if (now_ms() - read_at >= 1000) {
      read_at = now_ms();
      slow.drain();
    }
  };
  const double start = now_ms();
  while (now_ms() - start < 3000) holding();
  if (!ask(guest, 0, room)) return -1;
  const double asked = now_ms();
  while (ardenfall_test::package_bytes(guest.peers[0]) < honest.size && now_ms() - asked < 60000) {
    holding();
    host.drain();
    honest.step();
    guest.drain();
  }
  return ardenfall_test::package_bytes(guest.peers[0]) >= honest.size ? (now_ms() - asked) / 1000 : -1;
}

// The launcher 200 ms away under each kind of connect flood, and the
// server's share of a core under 10,000 connects a second of each kind: 0,
// or 1 when a flood could not be set up or kept the launcher out.
int connect_floods() {
  using Kind = ConnectFlood::Kind;
  struct Flooded {
    const char* what;
    std::vector<std::string> args;
    int addresses, per_second;
    Kind kind;
    bool trickle = false;  // under pressure never: no cookie's round trip
  };
  // Beside the welcome under each kind of flood, the server's share of a core
  // under 10,000 connects a second of that kind.
  auto cost_of = [](Kind kind, int addresses) {
    ServerProcess server;
    if (server.port <= 0) return -1.0;
    ConnectFlood flood(addresses, server.port, 10000, kind);
    return flood_share([&] { return server.cpu_seconds(); }, flood);
  };
  for (const Flooded& f :
       {Flooded{"--max-peers 64, 1,000 a second from 4 addresses", {"--max-peers", "64"}, 4, 1000, Kind::kPlain},
        Flooded{"the defaults, 20,000 a second from 130 addresses", {}, 130, 20000, Kind::kPlain},
        Flooded{"the defaults, 20,000 a second from forged addresses", {}, 1, 20000, Kind::kForged},
        Flooded{"--max-peers 64, a trickle of 300 a second from forged addresses", {"--max-peers", "64"}, 1, 300,
                Kind::kForged, true},
        Flooded{"--max-peers 64, 1,000 a second from 6 addresses that read their cookies", {"--max-peers", "64"}, 6,
                1000, Kind::kReading},
        Flooded{"the defaults, 20,000 a second from 260 addresses that read their cookies", {}, 260, 20000,
                Kind::kReading}}) {
    ServerProcess server(f.args);
    if (server.port <= 0) return 1;
    ConnectFlood flood(f.addresses, server.port, f.per_second, f.kind);
    int in = 0;
    double slowest = 0;
    const double ms = far_launcher_welcome_ms(server, flood, &in, &slowest);
    if (ms < 0) {
      std::fprintf(stderr, "bench_netplay: a launcher 200 ms away was kept out every time (%s)\n", f.what);
      return 1;
    }
    std::printf("launcher 200 ms away, connect to welcome under unfinished connects (%s): %.0f ms median, the slowest "
                "welcome %.0f ms, %d of 6 welcomed (aim %s)\n",
                f.what, ms, slowest, in,
                f.kind == Kind::kPlain || f.trickle ? "450 ms"
                                                    : "650 ms: a cookie's round trip, the handshake, the hello");
  }
  for (const auto& [kind, addresses, what] : {std::tuple{Kind::kPlain, 130, "130 addresses"},
                                              std::tuple{Kind::kForged, 1, "forged addresses"},
                                              std::tuple{Kind::kReading, 260, "260 addresses that read their cookies"}}) {
    const double share = cost_of(kind, addresses);
    std::printf("lobby server under 10,000 unfinished connects a second from %s: %.1f %% of a core (aim 10 %%; a "
                "bare loop that reads and answers each: %.1f %%)\n",
                what, 100 * share, 100 * bare_loop_share(addresses, kind));
  }
  return 0;
}

// Seconds from a friend's request to its whole 8 MiB package from a
// launcher's room (its backend pumped at 60 frames a second) through the
// lobby server (a process of its own), beside `strangers` guests on lines
// of 30, 35 and 40 KB a second (20 ms each way, 64 KiB of queue, on the
// wall clock) who asked for the same package 5 s before. -1 when it could
// not be set up or the package was not whole in 60 s.
double friend_beside_strangers(int strangers) {
  using ardenfall_test::DelayLine;
  using ardenfall_test::HostilePeers;
  const auto folder = prepare_big(size_t(8) << 20);
  ServerProcess server;
  if (!folder || server.port <= 0) return -1;
  int64_t clock = int64_t(now_ms());
  std::vector<std::unique_ptr<DelayLine>> lines;
  std::vector<std::unique_ptr<HostilePeers>> crowd;
  for (int i = 0; i < strangers; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    lines.push_back(std::make_unique<DelayLine>(from, server.port, 20, &clock, 30000 + 5000 * i, 64 << 10));
    crowd.push_back(std::make_unique<HostilePeers>(from, lines.back()->port(), 1));
  }
  HostilePeers friend_("127.0.0.4", server.port, 1);
  static const vnet::NetModOps host_ops = transfer_ops(true);
  vnet::BackendConfig c;
  c.server = "127.0.0.1:" + std::to_string(server.port);
  c.saves_dir = "/nonexistent-bench-saves";
  c.mods = &host_ops;
  VantraLauncherCNetplayCallbacks* host = vnet::net_backend_create(c);
  struct Destroy {
    VantraLauncherCNetplayCallbacks* t;
    ~Destroy() { vnet::net_backend_destroy(t); }
  } destroy{host};
  void* h = host->user_data;
  double frame = now_ms();
  auto tick = [&] {
    clock = int64_t(now_ms());
    for (auto& l : lines) l->step();
    for (auto& p : crowd) p->drain();
    friend_.drain();
    if (now_ms() >= frame) {
      host->pump(h);
      frame += 1000.0 / 60;
    }
    for (auto& l : lines) l->step();
  };
  auto until = [&](const std::function<bool()>& done, double seconds) {
    for (const double end = now_ms() + seconds * 1000; now_ms() < end;) {
      tick();
      if (done()) return true;
    }
    return false;
  };
  std::vector<HostilePeers*> guests{&friend_};
  for (auto& p : crowd) guests.push_back(p.get());
  if (!until([&] { return std::all_of(guests.begin(), guests.end(), [](auto* p) { return p->peers[0].connected; }); }, 10))
    return -1;
  for (HostilePeers* p : guests) {
    // Launchers send packages reliably through a window ENet never shrinks.
    enet_peer_throttle_configure(p->peers[0].peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                 ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
    p->send(0, ardenfall_test::hello_message("Guest"));
    p->flush();
  }
  host->set_player_name(h, "Host");
  host->connect(h);
  if (!until([&] { return host->is_connected(h); }, 10)) return -1;
  VantraLauncherCSettings settings{};
  if (host->create_lobby(h, "Bench", "", "", &settings, 0, 8) != 0 || !until([&] { return host->in_room(h); }, 10))
    return -1;
  host->lobby_mod_plan_edited(h);
  std::string room;
  double asked_list = 0;
  if (!until([&] {
        for (auto& g : friend_.peers[0].got)
          if (g[0] == vnet::kSList) {
            vnet::Reader rd(g.data(), g.size());
            if (rd.u32() > 0) room = rd.str(vnet::kMaxRoomId);
          }
        if (room.empty() && now_ms() - asked_list > 500) {
          asked_list = now_ms();
          friend_.send(0, {vnet::kCList});
          friend_.flush();
        }
        return !room.empty();
      }, 10))
    return -1;
  auto ask = [&](HostilePeers& p) {
    vnet::Writer join(vnet::kCJoin);
    join.str(room).str("");
    p.send(0, join.b);
    p.flush();
    if (!until([&] { return p.peers[0].count(vnet::kSModsPlan) > 0; }, 10)) return false;
    vnet::Writer get(vnet::kCModGet);
    get.u32(1).str(kBigId).str(kBigVersion);
    p.send(0, get.b);
    p.flush();
    return true;
  };
  for (auto& p : crowd) {
    if (!ask(*p)) return -1;
    p->keep = false;
  }
  until([] { return false; }, 5);
  if (!ask(friend_)) return -1;
  const double asked = now_ms();
  return until([&] { return ardenfall_test::package_bytes(friend_.peers[0]) >= g_big.bytes.size(); }, 60)
             ? (now_ms() - asked) / 1000
             : -1;
}

}  // namespace

int main(int argc, char** argv) {
  enet_initialize();
  // "floods": the connect-flood figures alone.
  if (argc > 1 && std::strcmp(argv[1], "floods") == 0) return connect_floods();
  double rtt = relay_round_trip_ms();
  if (rtt < 0) {
    std::fprintf(stderr, "bench_netplay: the relay round trip could not be measured (%.0f)\n", rtt);
    return 1;
  }
  std::printf("relayed input round trip (loopback, median of 3000): %.3f ms (aim 1 ms)\n", rtt);
  double transfer_s, longest_pump, transfer_cpu;
  if (!package_transfer(&transfer_s, &longest_pump, &transfer_cpu)) {
    std::fprintf(stderr, "bench_netplay: the package transfer could not be measured\n");
    return 1;
  }
  std::printf("64 MiB lobby package, host to guest through the relay at 60 frames/s: %.2f s (aim 2 s; the "
              "host's export included); longest frame in the two backends' pumps while the bytes moved: %.1f ms; CPU time of all threads "
              "meanwhile: %.2f s\n",
              transfer_s, longest_pump, transfer_cpu);
  double renames = renames_cpu_ms();
  if (renames < 0) {
    std::fprintf(stderr, "bench_netplay: the renames could not be measured (%.0f)\n", renames);
    return 1;
  }
  std::printf("lobby server CPU time for 200 clients renaming themselves once: %.1f ms (aim 50 ms)\n", renames);
  double chat_share = 0;
  long chat_peak = 0;
  if (!chat_load(&chat_share, &chat_peak)) {
    std::fprintf(stderr, "bench_netplay: the chat load could not be set up\n");
    return 1;
  }
  std::printf("lobby server with 240 lobby links on 15 addresses chatting at 4 lines a second: %.1f %% of a core, "
              "peak RSS %.1f MB (aims 50 %%, 64 MB)\n",
              100 * chat_share, double(chat_peak) / 1024);
  struct HalfOpen {
    int addresses;
    const char* server;
    std::vector<std::string> args;
  };
  for (const HalfOpen& h : {HalfOpen{4, "--max-peers 64", {"--max-peers", "64"}}, HalfOpen{130, "defaults", {}}}) {
    double share = 0;
    const double connect = half_open_connect_ms(h.addresses, h.args, &share);
    if (connect < 0) {
      std::fprintf(stderr, "bench_netplay: an honest client was kept out by half-open connects (%d addresses)\n",
                   h.addresses);
      return 1;
    }
    std::printf("honest connect and welcome while %d addresses send 32 connects every 4 s and finish none (server: "
                "%s): %.1f ms median of 5 (aim 100 ms); the server meanwhile: %.1f %% of a core\n",
                h.addresses, h.server, connect, 100 * share);
  }
  if (const int rc = connect_floods()) return rc;
  const double held_s = relay_hold_transfer();
  if (held_s < 0) {
    std::fprintf(stderr, "bench_netplay: the transfer under the relay hold did not end in 60 s\n");
    return 1;
  }
  std::printf("honest 4 MiB package through the lobby server while one address's host and five slow guests hold the "
              "relay: %.2f s (aim 2 s)\n",
              held_s);
  for (int strangers = 0; strangers <= 3; ++strangers) {
    const double s = friend_beside_strangers(strangers);
    if (s < 0) {
      std::fprintf(stderr, "bench_netplay: the friend's download beside %d strangers did not end in 60 s\n", strangers);
      return 1;
    }
    std::printf("a friend's 8 MiB from a launcher's room beside %d strangers on lines of 30-40 KB a second: %.2f s "
                "(aim 0.5 s)\n",
                strangers, s);
  }
  double frame_cost, rollback_cost, bare;
  uint32_t rollbacks;
  if (!session_figures(&frame_cost, &rollback_cost, &bare, &rollbacks)) return 1;
  std::printf("session cost per frame without rollback: %.3f ms over a bare frame of %.3f ms (aim 0.3 ms)\n",
              frame_cost, bare);
  std::printf("7-frame rollback: %.3f ms (%u rollbacks in 300 frames; aim 6 ms)\n", rollback_cost, rollbacks);
  return 0;
}

// ENet peers of a hostile client: many connections from one chosen loopback
// address (127.0.0.0/8 all reaches this machine), sending what a test gives
// them, read or left unread. Like the launcher, they connect again with the
// cookie a flooded server answers with, unless told to be an older client.
#pragma once

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "netplay/net_account.h"
#include "netplay/net_hub.h"
#include "netplay/net_proto.h"
#include "netplay/net_store.h"
#include "runtime/snes_netplay_cookie.h"

namespace ardenfall_test {

struct HostilePeers {
  struct One {
    ENetPeer* peer = nullptr;
    bool connected = false, disconnected = false;
    uint32_t disconnect_data = 0;
    int cookies = 0;  // cookies the server answered its connects with
    std::vector<std::vector<uint8_t>> got;
    size_t count(uint8_t type) const {
      size_t n = 0;
      for (auto& g : got) n += !g.empty() && g[0] == type;
      return n;
    }
    // The codes of the errors received, in order.
    std::vector<std::string> errors() const {
      std::vector<std::string> out;
      for (auto& g : got)
        if (!g.empty() && g[0] == vnet::kSError) {
          vnet::Reader rd(g.data(), g.size());
          out.push_back(rd.str(vnet::kMaxCode));
        }
      return out;
    }
  };
  ENetHost* host = nullptr;
  std::vector<One> peers;
  // False: what arrives is read (and acknowledged) but not kept, for a load
  // whose answers nobody looks at.
  bool keep = true;
  // False: an older client, which knows nothing of cookies (ENet drops them).
  bool use_cookies = true;
  struct Cookie {
    ENetPeer* peer;
    uint32_t connect_id, value;
  };
  std::vector<Cookie> cookies;  // heard in the last service, not yet used

  // `count` connections from `from` (e.g. "127.0.0.2") to 127.0.0.1:port.
  HostilePeers(const std::string& from, int port, int count) {
    enet_initialize();
    ENetAddress me{};
    enet_address_set_host_ip(&me, from.c_str());
    me.port = 0;
    host = enet_host_create(&me, size_t(count), vnet::kLobbyChannelCount, 0, 0);
    if (!host) return;
    hosts()[host] = this;
    host->intercept = hear_cookie;
    ENetAddress to{};
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = uint16_t(port);
    peers.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
      peers[size_t(i)].peer = enet_host_connect(host, &to, vnet::kLobbyChannelCount, 0);
      if (peers[size_t(i)].peer) peers[size_t(i)].peer->data = &peers[size_t(i)];
    }
  }
  ~HostilePeers() {
    if (!host) return;
    hosts().erase(host);
    enet_host_destroy(host);
  }
  HostilePeers(const HostilePeers&) = delete;
  HostilePeers& operator=(const HostilePeers&) = delete;

  // Services the host until done() holds or `seconds` of wall time passed.
  bool pump(const std::function<bool()>& done, double seconds) {
    if (!host) return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
      ENetEvent ev;
      while (enet_host_service(host, &ev, 1) > 0) handle(ev);
      take_cookies();
      if (done()) return true;
    } while (std::chrono::steady_clock::now() < end);
    return done();
  }
  // Services the host without waiting: the number of events it had.
  int drain() {
    if (!host) return 0;
    int n = 0;
    ENetEvent ev;
    while (enet_host_service(host, &ev, 0) > 0) {
      handle(ev);
      ++n;
    }
    take_cookies();
    return n;
  }
  // The hosts of every HostilePeers, for the intercept; never destroyed, so
  // that peers held by statics can still leave it at exit.
  static std::map<ENetHost*, HostilePeers*>& hosts() {
    static auto* all = new std::map<ENetHost*, HostilePeers*>;
    return *all;
  }
  static int ENET_CALLBACK hear_cookie(ENetHost* h, ENetEvent*) {
    auto it = hosts().find(h);
    uint32_t value = 0;
    ENetPeer* p = it == hosts().end() ? nullptr : snes_net_wire::cookie_answer_for(h, &value);
    if (!p) return 0;
    if (One* o = static_cast<One*>(p->data)) ++o->cookies;
    if (it->second->use_cookies) it->second->cookies.push_back({p, p->connectID, value});
    return 1;
  }
  // Each connect answered with a cookie is sent again with it.
  void take_cookies() {
    for (const Cookie& c : cookies) {
      One* o = static_cast<One*>(c.peer->data);
      if (!o || c.peer->state != ENET_PEER_STATE_CONNECTING || c.peer->connectID != c.connect_id) continue;
      c.peer->data = nullptr;
      o->peer = snes_net_wire::connect_with_cookie(host, c.peer, vnet::kLobbyChannelCount, c.value);
      if (o->peer) o->peer->data = o;
    }
    cookies.clear();
  }
  void handle(ENetEvent& ev) {
    One* o = ev.peer ? static_cast<One*>(ev.peer->data) : nullptr;
    if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
      if (o && keep) o->got.emplace_back(ev.packet->data, ev.packet->data + ev.packet->dataLength);
      enet_packet_destroy(ev.packet);
    } else if (o && ev.type == ENET_EVENT_TYPE_CONNECT) {
      o->connected = true;
    } else if (o && ev.type == ENET_EVENT_TYPE_DISCONNECT) {
      o->disconnected = true;
      o->disconnect_data = ev.data;
    }
  }
  bool all(const std::function<bool(const One&)>& f) const {
    for (auto& o : peers)
      if (!f(o)) return false;
    return true;
  }
  int live() const {
    int n = 0;
    for (auto& o : peers) n += o.connected && !o.disconnected;
    return n;
  }
  // Queues a message; unsequenced ones go out without waiting for the
  // server to acknowledge anything, so a peer can send them and never read.
  void send(size_t i, const std::vector<uint8_t>& m, bool unsequenced = false, uint8_t channel = 0) {
    One& o = peers[i];
    if (!o.connected || o.disconnected) return;
    enet_peer_send(o.peer, channel,
                   enet_packet_create(m.data(), m.size(), unsequenced ? ENET_PACKET_FLAG_UNSEQUENCED
                                                                       : ENET_PACKET_FLAG_RELIABLE));
  }
  // Says goodbye on every live connection (pump until they are disconnected).
  void disconnect_all() {
    for (auto& o : peers)
      if (o.connected && !o.disconnected) enet_peer_disconnect(o.peer, 0);
  }
  void flush() {
    if (host) enet_host_flush(host);
  }
};

// Connects that are never finished: datagrams shaped as ENet's connect
// command, from one UDP port of a chosen loopback address, each with a
// connect id of its own, whose answers nobody reads. The same port may
// speak for other loopback addresses in turn (`sources`), or give each
// connect an address never used before (`fresh`), as a sender that writes
// any source would: the source rides in IP_PKTINFO, and any address of
// 127.0.0.0/8 is this machine's.
struct HalfOpenConnects {
  int fd = -1;
  sockaddr_in to{};
  uint32_t next_id;
  std::vector<uint32_t> sources;  // host order, in turn; empty: the bound address
  bool fresh = false;
  size_t next_source = 0;
  HalfOpenConnects(const std::string& from, int port, uint32_t first_id) : next_id(first_id) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &me.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
      ::close(fd);
      fd = -1;
    }
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  }
  ~HalfOpenConnects() {
    if (fd >= 0) ::close(fd);
  }
  HalfOpenConnects(const HalfOpenConnects&) = delete;
  HalfOpenConnects& operator=(const HalfOpenConnects&) = delete;
  // A connect of id `id` carrying `data` (a cookie) from loopback address
  // `source` (host order; 0: the bound address).
  struct Connect {
    uint32_t source, id, data;
  };
  // Sends them, up to 64 a system call; how many went out.
  int send(const std::vector<Connect>& all) {
    constexpr size_t kBatch = 64;
    constexpr size_t kBytes = sizeof(ENetProtocolHeader) + sizeof(ENetProtocolConnect);
    uint8_t d[kBatch][kBytes];
    iovec iov[kBatch];
    alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(in_pktinfo))];
    mmsghdr msgs[kBatch];
    int sent = 0;
    for (size_t at = 0; at < all.size() && fd >= 0;) {
      const size_t batch = std::min(all.size() - at, kBatch);
      for (size_t k = 0; k < batch; ++k) {
        const Connect& c = all[at + k];
        connect_datagram(c.id, d[k], c.data);
        iov[k] = {d[k], kBytes};
        msgs[k] = {};
        msgs[k].msg_hdr.msg_name = &to;
        msgs[k].msg_hdr.msg_namelen = sizeof to;
        msgs[k].msg_hdr.msg_iov = &iov[k];
        msgs[k].msg_hdr.msg_iovlen = 1;
        if (!c.source) continue;
        std::memset(control[k], 0, sizeof control[k]);
        msgs[k].msg_hdr.msg_control = control[k];
        msgs[k].msg_hdr.msg_controllen = sizeof control[k];
        cmsghdr* cm = CMSG_FIRSTHDR(&msgs[k].msg_hdr);
        cm->cmsg_level = IPPROTO_IP;
        cm->cmsg_type = IP_PKTINFO;
        cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(c.source);
        std::memcpy(CMSG_DATA(cm), &info, sizeof info);
      }
      const int went = ::sendmmsg(fd, msgs, unsigned(batch), 0);
      if (went <= 0) break;
      sent += went;
      at += batch;
    }
    return sent;
  }
  // Sends `n` connects of fresh ids, up to 64 a system call; how many went
  // out.
  int send(int n) {
    std::vector<Connect> all;
    for (int k = 0; k < n; ++k) {
      uint32_t source = 0;
      // Fresh ones from 127.64.0.1 on.
      if (fresh || !sources.empty()) {
        const size_t i = next_source++;
        source = fresh ? 0x7F400001u + uint32_t(i) : sources[i % sources.size()];
      }
      all.push_back({source, next_id++, 0});
    }
    return send(all);
  }
  // The next datagram that came (without waiting): its bytes, and in *to
  // the address it was sent to (host order; IP_PKTINFO must be on). False
  // when none waits.
  bool receive(std::vector<uint8_t>* bytes, uint32_t* to_address) {
    uint8_t buf[2048];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    iovec iov{buf, sizeof buf};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &m, MSG_DONTWAIT);
    if (got < 0) return false;
    bytes->assign(buf, buf + got);
    *to_address = 0;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&m); cm; cm = CMSG_NXTHDR(&m, cm)) {
      if (cm->cmsg_level != IPPROTO_IP || cm->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(cm), sizeof info);
      *to_address = ntohl(info.ipi_addr.s_addr);
    }
    return true;
  }
  // One connect of id `id` carrying `data` (a cookie), from the bound
  // address; false when it did not go out.
  bool send_one(uint32_t id, uint32_t data) {
    uint8_t d[sizeof(ENetProtocolHeader) + sizeof(ENetProtocolConnect)];
    connect_datagram(id, d, data);
    return fd >= 0 && ::sendto(fd, d, sizeof d, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == ssize_t(sizeof d);
  }
  static void connect_datagram(uint32_t id, uint8_t* d, uint32_t data = 0) {
    ENetProtocolHeader h{};
    h.peerID = ENET_HOST_TO_NET_16(uint16_t(unsigned(ENET_PROTOCOL_MAXIMUM_PEER_ID) | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME));
    h.sentTime = ENET_HOST_TO_NET_16(uint16_t(id));
    ENetProtocolConnect c{};
    c.header.command = uint8_t(unsigned(ENET_PROTOCOL_COMMAND_CONNECT) | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE);
    c.header.channelID = 0xFF;
    c.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
    c.outgoingPeerID = ENET_HOST_TO_NET_16(uint16_t(id & 0x7FF));
    c.incomingSessionID = c.outgoingSessionID = 0xFF;
    c.mtu = ENET_HOST_TO_NET_32(1392);
    c.windowSize = ENET_HOST_TO_NET_32(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
    c.channelCount = ENET_HOST_TO_NET_32(vnet::kLobbyChannelCount);
    c.packetThrottleInterval = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_INTERVAL);
    c.packetThrottleAcceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
    c.packetThrottleDeceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_DECELERATION);
    c.connectID = id;
    c.data = ENET_HOST_TO_NET_32(data);
    std::memcpy(d, &h, sizeof h);
    std::memcpy(d + sizeof h, &c, sizeof c);
  }
};

// Strangers that read what the server sends them and finish no connect:
// `addresses` loopback addresses from `first` on (a socket each), sending
// connects in turn. Each cookie heard comes back at once in a connect of the
// id it answers, and every fresh connect carries the cookie its address
// heard last, so a server that vouches for an address rather than a connect
// gives them all a handshake.
struct CookieReadingConnects {
  std::vector<std::unique_ptr<HalfOpenConnects>> from;
  std::vector<uint32_t> last_cookie;
  uint32_t next_id = 1;
  size_t turn = 0;
  uint64_t brought_back = 0;
  CookieReadingConnects(uint32_t first, int addresses, int port) {
    for (int a = 0; a < addresses; ++a) {
      in_addr at{htonl(first + uint32_t(a))};
      char ip[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &at, ip, sizeof ip);
      from.push_back(std::make_unique<HalfOpenConnects>(ip, port, 0));
    }
    last_cookie.assign(from.size(), 0);
  }
  // Brings back every cookie that came, then sends fresh connects until
  // `n` went out in all; how many went out.
  int send(int n) {
    int sent = 0;
    uint8_t buf[2048];
    for (size_t a = 0; a < from.size(); ++a)
      for (ssize_t got; (got = ::recv(from[a]->fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0;) {
        if (size_t(got) != snes_net_wire::kCookieBytes ||
            std::memcmp(buf, snes_net_wire::kCookieMagic, snes_net_wire::kCookieMagicBytes) != 0)
          continue;
        uint32_t id, value = 0;
        std::memcpy(&id, buf + snes_net_wire::kCookieMagicBytes, 4);
        for (int k = 0; k < 4; ++k) value |= uint32_t(buf[snes_net_wire::kCookieMagicBytes + 4 + k]) << (8 * k);
        last_cookie[a] = value;
        sent += from[a]->send_one(id, value);
        ++brought_back;
      }
    for (; sent < n; ++sent) {
      const size_t a = turn++ % from.size();
      if (!from[a]->send_one(next_id++, last_cookie[a])) break;
    }
    return sent;
  }
};

// Strangers that each hold one handshake they never finish, with the cookie
// its connect was answered with: `addresses` loopback addresses from `first`
// on (one socket speaks for them all through IP_PKTINFO), each sending its
// connect again every kEveryMs of a test's clock, with the cookie it heard
// for it once one came. One whose handshake the server ends (its disconnect
// comes) starts over with a connect of a fresh id.
struct CookieHolders {
  static constexpr int64_t kEveryMs = 20;
  HalfOpenConnects socket;
  uint32_t first;
  struct One {
    uint32_t id = 0, cookie = 0;
    int64_t sent_at = INT64_MIN / 2;
  };
  std::vector<One> from;
  uint32_t next_id = 1;
  uint64_t cookies = 0, ended = 0;
  CookieHolders(uint32_t first_address, int addresses, int port)
      : socket("0.0.0.0", port, 0), first(first_address), from(size_t(addresses)) {
    int on = 1;
    ::setsockopt(socket.fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    for (One& o : from) o.id = next_id++;
  }
  // Reads what came, then sends the connects due at `now`, calling
  // `between` after every 64 (the server reads them) and after the last.
  void step(int64_t now, const std::function<void()>& between) {
    hear();
    std::vector<HalfOpenConnects::Connect> due;
    for (size_t a = 0; a < from.size(); ++a) {
      One& o = from[a];
      if (now - o.sent_at < kEveryMs) continue;
      o.sent_at = now;
      due.push_back({first + uint32_t(a), o.id, o.cookie});
      if (due.size() == 64) {
        socket.send(due);
        due.clear();
        between();
        hear();
      }
    }
    socket.send(due);
    between();
  }
  void hear() {
    std::vector<uint8_t> d;
    uint32_t to = 0;
    while (socket.receive(&d, &to)) {
      if (to < first || to - first >= from.size()) continue;
      One& o = from[to - first];
      if (d.size() == snes_net_wire::kCookieBytes &&
          std::memcmp(d.data(), snes_net_wire::kCookieMagic, snes_net_wire::kCookieMagicBytes) == 0) {
        uint32_t id, value = 0;
        std::memcpy(&id, d.data() + snes_net_wire::kCookieMagicBytes, 4);
        for (int k = 0; k < 4; ++k) value |= uint32_t(d[snes_net_wire::kCookieMagicBytes + 4 + k]) << (8 * k);
        if (id == o.id) {
          o.cookie = value;
          ++cookies;
        }
        continue;
      }
      if (!disconnects(d)) continue;
      ++ended;
      o = One{next_id++, 0, INT64_MIN / 2};
    }
  }
  // Whether an ENet datagram carries a disconnect.
  static bool disconnects(const std::vector<uint8_t>& d) {
    if (d.size() < 2) return false;
    const unsigned head = unsigned(d[0]) << 8 | d[1];
    size_t at = (head & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : 2;
    while (at + sizeof(ENetProtocolCommandHeader) <= d.size()) {
      const uint8_t command = d[at] & ENET_PROTOCOL_COMMAND_MASK;
      if (command == ENET_PROTOCOL_COMMAND_DISCONNECT) return true;
      const size_t size = enet_protocol_command_size(command);
      if (size == 0) return false;
      at += size;
    }
    return false;
  }
};

// A path between a client and the server that holds every datagram
// `one_way_ms` of a test's clock each way: the client talks to 127.0.0.1 at
// port(), and the server sees the path's own socket at `from`. step() moves
// what is due. Given a rate, it is a slow line: each way carries that many
// bytes a second (a datagram counted with its 28 bytes of IP and UDP)
// behind a drop-tail queue of `queue_bytes`, as a modem or a congested
// uplink does.
struct DelayLine {
  int front = -1, back = -1;
  sockaddr_in server{}, client{};
  bool client_known = false;
  int64_t one_way_ms;
  const int64_t* clock;
  double bytes_per_ms = 0;  // 0: no limit
  size_t queue_bytes = 0;
  struct Held {
    double leaves;  // the queue, on the test's clock
    int64_t due;    // the far end
    std::vector<uint8_t> bytes;
  };
  struct Way {
    std::deque<Held> held;
    size_t queued = 0;  // bytes in the queue, the one on the wire included
    double free_at = 0;
    uint64_t dropped = 0;
  } up, down;  // up: to the server
  uint64_t from_client = 0, to_client = 0;  // datagrams taken and handed over
  DelayLine(const std::string& from, int server_port, int64_t one_way, const int64_t* test_clock,
            double bytes_per_second = 0, size_t queue = 0)
      : one_way_ms(one_way), clock(test_clock), bytes_per_ms(bytes_per_second / 1000), queue_bytes(queue) {
    front = bound_socket("127.0.0.1");
    back = bound_socket(from);
    server.sin_family = AF_INET;
    server.sin_port = htons(uint16_t(server_port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  }
  ~DelayLine() {
    if (front >= 0) ::close(front);
    if (back >= 0) ::close(back);
  }
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;
  static int bound_socket(const std::string& at) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    ::inet_pton(AF_INET, at.c_str(), &me.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  int port() const {
    sockaddr_in me{};
    socklen_t n = sizeof me;
    if (front < 0 || ::getsockname(front, reinterpret_cast<sockaddr*>(&me), &n) != 0) return 0;
    return ntohs(me.sin_port);
  }
  void enter(Way& w, const uint8_t* d, size_t n) {
    if (bytes_per_ms <= 0) {
      w.held.push_back({double(*clock), *clock + one_way_ms, std::vector<uint8_t>(d, d + n)});
      return;
    }
    const size_t wire = n + 28;
    if (queue_bytes && w.queued + wire > queue_bytes) {
      ++w.dropped;
      return;
    }
    w.free_at = std::max(double(*clock), w.free_at) + double(wire) / bytes_per_ms;
    w.queued += wire;
    w.held.push_back({w.free_at, int64_t(std::ceil(w.free_at)) + one_way_ms, std::vector<uint8_t>(d, d + n)});
  }
  // Hands over what is due; how many went.
  uint64_t move(Way& w, int fd, const sockaddr_in& to) {
    // Gone from the queue: on the wire behind the line's delay.
    for (Held& h : w.held) {
      if (h.leaves > double(*clock)) break;
      if (h.leaves >= 0 && bytes_per_ms > 0) w.queued -= h.bytes.size() + 28;
      h.leaves = -1;
    }
    uint64_t went = 0;
    for (; !w.held.empty() && w.held.front().due <= *clock; w.held.pop_front())
      went += ::sendto(fd, w.held.front().bytes.data(), w.held.front().bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
    return went;
  }
  void step() {
    uint8_t buf[4096];
    for (;;) {
      sockaddr_in src{};
      socklen_t n = sizeof src;
      const ssize_t got = ::recvfrom(front, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &n);
      if (got < 0) break;
      client = src;
      client_known = true;
      ++from_client;
      enter(up, buf, size_t(got));
    }
    for (ssize_t got; (got = ::recv(back, buf, sizeof buf, 0)) >= 0;) enter(down, buf, size_t(got));
    move(up, back, server);
    if (client_known) to_client += move(down, front, client);
  }
};

// The bytes waiting in the receive queue of this machine's UDP socket bound
// to `port` (from /proc/net/udp), -1 when there is none: whether a client
// on a thread of its own has read what was handed to it.
inline long udp_receive_queue(int port) {
  std::ifstream f("/proc/net/udp");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues;
    if (!(row >> slot >> local >> remote >> state >> queues)) continue;
    const size_t colon = local.find(':'), split = queues.find(':');
    if (colon == std::string::npos || split == std::string::npos) continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port)
      return std::strtol(queues.c_str() + split + 1, nullptr, 16);
  }
  return -1;
}

// What /proc says of a process (the server): user and system CPU seconds
// from its stat, and a line of its status in kB (e.g. "VmHWM:"); -1 when
// it cannot be read.
inline double process_cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::atof(field.c_str());
  return ticks / double(sysconf(_SC_CLK_TCK));
}
inline long process_status_kb(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// A hub in the test's own process, on a clock the test steps.
struct ClockedHub {
  int64_t t = 1000000;
  std::unique_ptr<vnet::Hub> hub;
  void start(vnet::HubOptions o) {
    o.clock = [this] { return t; };
    hub = std::make_unique<vnet::Hub>(o);
    std::string err;
    if (!hub->listen("127.0.0.1:0", &err)) {
      std::fprintf(stderr, "the hub does not listen on loopback: %s\n", err.c_str());
      std::abort();
    }
  }
  int port() const { return hub->port(); }
  // Services the hub, the peers and `also` until done(), `seconds` of wall
  // time at most: a hung hub fails.
  bool pump(const std::vector<HostilePeers*>& peers, const std::function<bool()>& done, double seconds = 10,
            const std::function<void()>& also = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
      hub->service(0);
      for (HostilePeers* p : peers) p->pump([] { return true; }, 0);
      if (also) also();
      if (done()) return true;
    } while (std::chrono::steady_clock::now() < end);
    return done();
  }
  // Services everything `rounds` times, for what must NOT happen.
  void settle(const std::vector<HostilePeers*>& peers, int rounds = 200, const std::function<void()>& also = nullptr) {
    for (int i = 0; i < rounds; ++i) {
      hub->service(0);
      for (HostilePeers* p : peers) p->pump([] { return true; }, 0);
      if (also) also();
    }
  }
};

// The last message of `type` a peer got at or after `from`; null when none.
inline const std::vector<uint8_t>* last_of(const HostilePeers::One& o, uint8_t type, size_t from = 0) {
  for (size_t i = o.got.size(); i-- > from;)
    if (!o.got[i].empty() && o.got[i][0] == type) return &o.got[i];
  return nullptr;
}

// A hello of a player named `name` of game `game` (default ardenfall-usa).
inline std::vector<uint8_t> hello_message(const std::string& name, const char* game = "ardenfall-usa") {
  vnet::Writer w(vnet::kCHello);
  w.u8(vnet::kLobbyVersion).str(game).str(name).str("");
  return w.b;
}

// Connects every peer of `p` and says hello with the given names (to game
// `game`); false when one is left without its welcome.
inline bool say_hello(ClockedHub& s, HostilePeers& p, const std::vector<std::string>& names,
                      const char* game = "ardenfall-usa") {
  if (!s.pump({&p}, [&] { return p.all([](auto& o) { return o.connected; }); })) return false;
  for (size_t i = 0; i < p.peers.size(); ++i) p.send(i, hello_message(names[i % names.size()], game));
  p.flush();
  return s.pump({&p}, [&] { return p.all([](auto& o) { return o.count(vnet::kSWelcome) == 1; }); });
}

// The nonce of `o`'s welcome; false before one came.
inline bool welcome_nonce(const HostilePeers::One& o, uint8_t nonce[32]) {
  for (auto& g : o.got) {
    if (g.empty() || g[0] != vnet::kSWelcome) continue;
    vnet::Reader rd(g.data(), g.size());
    rd.bytes(nonce, 32);
    return rd.ok;
  }
  return false;
}

// A registration the server accepts (rates aside): a fresh Ed25519 key pair
// made from `seed`, signing the nonce of `o`'s welcome. Empty when `o` has
// had no welcome yet.
inline std::vector<uint8_t> register_message_for(const HostilePeers::One& o, const std::string& name,
                                                 const uint8_t seed[vnet::kAccountKeyBytes]) {
  uint8_t nonce[32];
  if (!welcome_nonce(o, nonce)) return {};
  uint8_t pub[vnet::kAccountKeyBytes], sig[vnet::kAccountSignatureBytes];
  vnet::account_public_key(seed, pub);
  vnet::account_sign(seed, vnet::register_message(nonce, pub, name), sig);
  vnet::Writer w(vnet::kCRegister);
  w.str(name).bytes(pub, sizeof pub).bytes(sig, sizeof sig);
  return w.b;
}

// A sign-in to account `id` (its key made from `seed`), signing the nonce of
// `o`'s welcome. Empty when `o` has had no welcome yet.
inline std::vector<uint8_t> signin_message_for(const HostilePeers::One& o, const std::string& id,
                                               const uint8_t seed[vnet::kAccountKeyBytes]) {
  uint8_t nonce[32];
  if (!welcome_nonce(o, nonce)) return {};
  uint8_t sig[vnet::kAccountSignatureBytes];
  vnet::account_sign(seed, vnet::signin_message(nonce, id), sig);
  vnet::Writer w(vnet::kCSignIn);
  w.str(id).bytes(sig, sizeof sig);
  return w.b;
}

// The account id of `o`'s first sign-in answer ("" before one).
inline std::string signed_in_id(const HostilePeers::One& o) {
  for (auto& g : o.got)
    if (!g.empty() && g[0] == vnet::kSSignedIn) {
      vnet::Reader rd(g.data(), g.size());
      return rd.str(vnet::kMaxAccountId);
    }
  return "";
}

// The names of a player-list message's rows, in order (a row cut short
// gives what its name read as).
inline std::vector<std::string> player_list_names(const std::vector<uint8_t>& m) {
  std::vector<std::string> names;
  vnet::Reader rd(m.data(), m.size());
  // The players past the rows are only counted.
  const uint32_t count = rd.u32(), n = count < vnet::kMaxPlayerRows ? count : uint32_t(vnet::kMaxPlayerRows);
  for (uint32_t k = 0; k < n && rd.ok; ++k) {
    rd.u32();
    names.push_back(rd.str(vnet::kMaxName));
    rd.str(vnet::kMaxAccountId);
    rd.str(vnet::kMaxRoomName);
    rd.u8();
    rd.u8();
    rd.str(2);
  }
  return names;
}

// A room of `max` players opened by peer `k` of `p`, whose plan offers one package, "big.pkg" 1.0,
// of `size` bytes under `digest` (and `set_text` as the plan's file list).
inline void open_room_offering(HostilePeers& p, size_t k, const std::string& room, uint8_t max,
                               const std::string& digest, uint32_t size, const std::string& set_text) {
  vnet::Writer create(vnet::kCCreate);
  create.str(room).str("").u8(max).u8(1).u8(2).u8(8);
  p.send(k, create.b);
  vnet::ModPlanWire row;
  row.id = "big.pkg";
  row.version = "1.0";
  row.name = "Big";
  row.digest = digest;
  row.size = size;
  row.offered = true;
  vnet::Writer plan(vnet::kCModsPlan);
  vnet::write_plan(plan, set_text, {row});
  p.send(k, plan.b);
}

// A data folder `data` (made here) holding an empty store; false with the
// reason in *err.
inline bool make_store(const std::string& data, std::string* err) {
  if (::mkdir(data.c_str(), 0700) != 0) {
    *err = "cannot make " + data;
    return false;
  }
  vnet::Store made;
  return made.open(data, 10, err);
}

// A host of the package relay on link k of `p`: it answers each request for
// its package ("big.pkg" 1.0 of `size` bytes, see open_room_offering), the
// first `answers` of them only, and, unless `silent`, sends what the relay
// grants as fast as its link takes it (256 commands queued at most). step()
// after each pump.
struct PackageHost {
  HostilePeers& p;
  size_t k;
  uint32_t size;
  bool silent;
  size_t answers = SIZE_MAX;
  struct Sending {
    uint32_t to, id, sent = 0, granted = 0;
  };
  std::vector<Sending> sending;
  size_t read = 0;
  std::vector<uint8_t> chunk = std::vector<uint8_t>(vnet::kMaxModChunk, 0x5a);
  void step() {
    auto& o = p.peers[k];
    for (; read < o.got.size(); ++read) {
      const auto& g = o.got[read];
      vnet::Reader rd(g.data(), g.size());
      if (g[0] == vnet::kSModGet && sending.size() < answers) {
        Sending t{rd.u32(), rd.u32()};
        sending.push_back(t);
        vnet::Writer w(vnet::kCModSend);
        w.u32(t.to).u32(t.id).str("big.pkg").str("1.0").u32(size).str(std::string(64, 'a'));
        p.send(k, w.b, false, vnet::kChannelMods);
      } else if (g[0] == vnet::kSModGrant) {
        const uint32_t to = rd.u32(), id = rd.u32(), granted = rd.u32();
        for (auto& t : sending)
          if (t.to == to && t.id == id) t.granted = granted;
      }
    }
    for (auto& t : sending)
      while (!silent && t.sent < t.granted && enet_list_size(&o.peer->outgoingCommands) < 256) {
        vnet::Writer w(vnet::kCModChunk);
        const uint32_t n = std::min<uint32_t>(uint32_t(vnet::kMaxModChunk), t.granted - t.sent);
        w.u32(t.to).u32(t.id).u32(t.sent).bytes(chunk.data(), n);
        p.send(k, w.b, false, vnet::kChannelMods);
        t.sent += n;
      }
    p.flush();
  }
};

// Package bytes `o` received as chunks (each after its type, transfer id
// and offset).
inline size_t package_bytes(const HostilePeers::One& o) {
  size_t n = 0;
  for (auto& g : o.got)
    if (!g.empty() && g[0] == vnet::kSModChunk && g.size() >= 9) n += g.size() - 9;
  return n;
}

// The sentence of `o`'s last refused transfer ("" when none).
inline std::string refusal(const HostilePeers::One& o) {
  for (size_t i = o.got.size(); i-- > 0;)
    if (!o.got[i].empty() && o.got[i][0] == vnet::kSModRefused) {
      vnet::Reader rd(o.got[i].data(), o.got[i].size());
      rd.u32();
      return rd.str(vnet::kMaxSentence);
    }
  return "";
}

// A report of a player, well formed, for the rate and account checks.
inline std::vector<uint8_t> report_message() {
  vnet::Writer w(vnet::kCReport);
  w.str("0123456789abcdef").u8(1).str("flood").u8(0);
  return w.b;
}

// How many reports the server took from `o`.
inline size_t reports_taken(const HostilePeers::One& o) {
  size_t n = 0;
  for (auto& g : o.got) n += g.size() == 2 && g[0] == vnet::kSOk && g[1] == vnet::kCReport;
  return n;
}

}  // namespace ardenfall_test

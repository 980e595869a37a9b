/*
 * Tests local UDP ports by binding a short-lived IPv4 socket on all interfaces, and reads or
 * rewrites the port in endpoint texts. Both port searches and the availability check rest on the
 * same probe, whose answer holds only for that moment because the socket is closed before it
 * returns. The text functions split at the last colon and keep no state.
 */
#include "launcher/ui/launcher_udp_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultPort = 7777;
constexpr int kHostBytes = 63;

// -1 when no socket could be made, else 1 free / 0 taken.
int probe(int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(uint16_t(port));
  int ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  // Any bind error counts as taken, such as a low port the process has no permission for.
  return ok;
}

}  // namespace

bool launcher_udp_port_available(int port) {
  if (port < 1 || port > 65535) return false;
  return probe(port) == 1;
}

int launcher_udp_find_free_port(int base, int count) {
  if (base < 1 || base > 65535) base = kDefaultPort;
  if (count <= 0) count = 32;
  // Stops at the top of the port range: base 65530 with count 32 tries only six ports.
  for (int i = 0; i < count && base + i <= 65535; ++i)
    if (probe(base + i) == 1) return base + i;
  return -1;
}

int launcher_udp_prepare_guest_bind(char* buffer, int capacity) {
  for (int port = 7778; port <= 7809; ++port) {
    int r = probe(port);
    if (r != 1) continue;
    if (!buffer || capacity < 16) return -1;
    int n = std::snprintf(buffer, size_t(capacity), "0.0.0.0:%d", port);
    return n >= 0 && n < capacity ? 0 : -1;
  }
  return -1;
}

int launcher_endpoint_port(const char* text) {
  if (!text || !*text) return kDefaultPort;
  const char* colon = std::strrchr(text, ':');
  if (!colon || !colon[1]) return kDefaultPort;
  char* end = nullptr;
  // Parsing ends at the first non-digit, so "host:80/x" gives 80.
  long v = std::strtol(colon + 1, &end, 10);
  if (end == colon + 1 || v < 1 || v > 65535) return kDefaultPort;
  return int(v);
}

int launcher_endpoint_set_port(char* text, int capacity, int port) {
  if (!text || capacity <= 3 || port < 1 || port > 65535) return -1;
  const char* colon = std::strrchr(text, ':');
  size_t len = colon ? size_t(colon - text) : std::strlen(text);
  // A longer host would be cut into another host's name: refused.
  if (len > size_t(kHostBytes)) return -1;
  // The host is copied out first because snprintf writes over the text it came from.
  char host[kHostBytes + 1];
  std::memcpy(host, text, len);
  host[len] = 0;
  if (!host[0]) std::strcpy(host, "0.0.0.0");
  int n = std::snprintf(text, size_t(capacity), "%s:%d", host, port);
  return n >= 0 && n < capacity ? 0 : -1;
}

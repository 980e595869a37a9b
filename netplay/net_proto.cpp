/*
 * Checks text that arrives from other machines, and packs and unpacks the host's mod plan, with
 * small helpers for addresses, time and random bytes beside them. The checks for names, chat lines
 * and passwords share one UTF-8 scan and differ in their length limits and in whether empty text
 * passes. write_plan and read_plan must keep the same field order, since the wire carries no field
 * names. read_plan runs the mod text, digest and token checks on what it reads and hands the plan
 * over only when all of it passed.
 */
#include "netplay/net_proto.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/util.h"

namespace vnet {

namespace {

// Well-formed UTF-8 of len bytes, no control characters; NUL counts as one.
bool clean_utf8(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
  size_t i = 0, n = text.size();
  while (i < n) {
    int len = Utf8SequenceLength(p + i);
    // A sequence that would run past the end is refused before its later bytes are looked at: in 5
    // bytes, a three-byte sequence at index 3 would end at 6.
    if (len == 0 || i + size_t(len) > n) return false;
    uint32_t c = p[i];
    if (len == 1 && (c < 0x20 || c == 0x7f)) return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the one-byte test above can't catch them.
    if (len == 2 && c == 0xc2 && p[i + 1] >= 0x80 && p[i + 1] <= 0x9f) return false;  // C1
    // E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which break a line as a line feed does.
    if (len == 3 && c == 0xe2 && p[i + 1] == 0x80 && (p[i + 2] == 0xa8 || p[i + 2] == 0xa9)) return false;
    i += size_t(len);
  }
  return true;
}

}  // namespace

bool valid_display_text(const std::string& text, size_t max) {
  if (text.empty() || text.size() > max || !clean_utf8(text)) return false;
  // Not blanks alone: nobody can tell such a name apart.
  return text.find_first_not_of(' ') != std::string::npos;
}

bool valid_chat_text(const std::string& text) { return !text.empty() && text.size() <= kMaxChat && clean_utf8(text); }

// Empty text passes, as the scan has nothing to refuse.
bool valid_password(const std::string& text) { return text.size() <= kMaxPassword && clean_utf8(text); }

std::string country_of_locale(const char* locale) {
  if (!locale) return "";
  const char* us = std::strchr(locale, '_');
  // Tested left to right, so nothing past the terminating NUL is read; us[3] below is at worst
  // that NUL.
  if (!us || !us[1] || !us[2]) return "";
  char a = us[1], b = us[2];
  if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return "";
  char c = us[3];
  // The region must end here: "en_GB.UTF-8" has '.' and gives "GB", while "en_USA" has 'A' and
  // gives "".
  if (c != 0 && c != '.' && c != '@') return "";
  return std::string{a, b};
}

bool split_endpoint(const std::string& text, std::string* host, uint16_t* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || colon > 63) return false;
  std::string p = text.substr(colon + 1);
  // At most five digits and no sign or blank, so strtol can't overflow; 99999 gets this far and
  // fails the range test. The outputs are written only on success.
  if (p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  long v = std::strtol(p.c_str(), nullptr, 10);
  if (v < 1 || v > 65535) return false;
  *host = text.substr(0, colon);
  *port = uint16_t(v);
  return true;
}

std::string address_text(uint32_t host) {
  char text[INET_ADDRSTRLEN] = "";
  return inet_ntop(AF_INET, &host, text, sizeof text) ? text : "";
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

void fill_random(void* out, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(out);
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // until n reaches 0.
  while (n) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    p += got;
    n -= size_t(got);
  }
}

bool valid_mod_text(const std::string& text, size_t max) {
  if (text.size() > max) return false;
  // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and count as
  // control characters.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
  return true;
}

bool valid_digest(const std::string& text) {
  if (text.size() != kDigestHex) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool valid_package_token(const std::string& text, size_t max) {
  if (text.empty() || text.size() > max) return false;
  // '@' and '#' are what divide "id@version#digest" lines, so a token holding one could not be
  // told apart there.
  for (unsigned char c : text)
    if (c < 0x21 || c == 0x7f || c == '/' || c == '@' || c == '#' || c == ';' || c == ',') return false;
  return true;
}

void write_plan(Writer& w, const std::string& set_text, const std::vector<ModPlanWire>& rows) {
  w.str(set_text);
  // Rows past kMaxPlanRows are left out, and the count sent is the capped one, so it fits its byte
  // and read_plan accepts it.
  size_t n = std::min(rows.size(), kMaxPlanRows);
  w.u8(uint32_t(n));
  for (size_t i = 0; i < n; ++i) {
    const ModPlanWire& r = rows[i];
    w.str(r.id).str(r.version).str(r.name).str(r.features).str(r.host_runs).str(r.digest);
    w.u32(r.size).u8(r.offered ? 1 : 0);
  }
}

bool read_plan(Reader& rd, std::string* set_text, std::vector<ModPlanWire>* rows) {
  std::string text = rd.str(kMaxModSetText);
  uint32_t n = rd.u8();
  if (!rd.ok || n > kMaxPlanRows || !valid_mod_text(text, kMaxModSetText)) return false;
  // Rows gather here, so a plan that fails halfway leaves the caller's text and rows as they were.
  std::vector<ModPlanWire> got;
  for (uint32_t i = 0; i < n && rd.ok; ++i) {
    ModPlanWire r;
    r.id = rd.str(kMaxPackageId);
    r.version = rd.str(kMaxPackageVersion);
    r.name = rd.str(kMaxPackageName);
    r.features = rd.str(kMaxPlanFeatures);
    r.host_runs = rd.str(kMaxHostRuns);
    r.digest = rd.str(kDigestHex);
    r.size = rd.u32();
    r.offered = rd.u8() != 0;
    // valid_mod_text lets line feeds through, so name and features, which are single lines, are
    // searched for them as well; host_runs may hold several lines. A digest may be missing here.
    if (!rd.ok || !valid_package_token(r.id, kMaxPackageId) || !valid_package_token(r.version, kMaxPackageVersion) ||
        !valid_mod_text(r.name, kMaxPackageName) || r.name.find('\n') != std::string::npos ||
        !valid_mod_text(r.features, kMaxPlanFeatures) || r.features.find('\n') != std::string::npos ||
        !valid_mod_text(r.host_runs, kMaxHostRuns) || (!r.digest.empty() && !valid_digest(r.digest)))
      return false;
    // An offered package needs a digest and a size from 1 byte to 64 MiB; a row not offered may
    // lack both.
    if (r.offered && (r.digest.empty() || r.size == 0 || r.size > kMaxModPackage)) return false;
    got.push_back(std::move(r));
  }
  if (!rd.ok) return false;
  *set_text = std::move(text);
  *rows = std::move(got);
  return true;
}

}  // namespace vnet

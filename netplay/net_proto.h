// The lobby protocol between the launcher's netplay backend and a hub (the
// lobby server, or a LAN host running the same room code). Each ENet packet on
// the control channel is one message: a type byte (0x20 and above; the match
// wire owns the types below) and fields packed by Writer. Readers check every
// length against the packet and every text against its field's limit, so a
// short or lying packet fails as a whole and is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vnet {

// 4: accounts are Ed25519 key pairs (register sends the public key, sign-in
// a signature over the server's nonce).
constexpr uint8_t kLobbyVersion = 4;

enum Msg : uint8_t {
  // client -> hub
  kCHello = 0x20,       // version, game id, name, country
  kCRegister = 0x21,    // name, public key (32), signature (64) of register_message
  kCSignIn = 0x22,      // account id, signature (64) of signin_message
  kCSetName = 0x23,     // name
  kCList = 0x24,        //
  kCCreate = 0x25,      // name, password, max players, rollback, delay, prediction
  kCJoin = 0x26,        // room id, password
  kCLeave = 0x27,       //
  kCRoomChat = 0x28,    // text
  kCServerChat = 0x29,  // text
  kCKick = 0x2a,        // slot
  kCMove = 0x2b,        // from, to (host)
  kCRequestSeat = 0x2c, // to
  kCSwapAsk = 0x2d,     // to
  kCSwapAnswer = 0x2e,  // accept
  kCSettings = 0x2f,    // max players, rollback, delay, prediction
  kCStart = 0x30,       //
  kCReport = 0x31,      // account id, reason, note, message ids (signed in only)
  kCSignOut = 0x32,     //
  kCReady = 0x33,       // ready
  // lobby mods (control channel unless noted)
  kCModsOffer = 0x34,   // exempted packages text ("id@version#digest" lines)
  kCModsPlan = 0x35,    // host: effective set text, plan rows (see ModPlanWire)
  kCModsStatus = 0x36,  // guest: plan serial, compared, missing mods, missing files, list
  kCModGet = 0x37,      // guest: transfer id, package id, version
  kCModCancel = 0x38,   // guest: transfer id
  kCModSend = 0x39,     // host, mods channel: to, transfer id, package id, version, total, digest
  kCModChunk = 0x3a,    // host, mods channel: to, transfer id, offset, bytes (the rest)
  kCModRefuse = 0x3b,   // host: to, transfer id, sentence
  kCAlive = 0x3c,       // an open Online page keeps its link: answered with kSOk
  // hub -> client
  kSWelcome = 0x40,     // nonce (32), your name
  kSSignedIn = 0x41,    // account id, name[, nonce (32) for the next sign-in]
  kSError = 0x42,       // code, sentence
  kSList = 0x43,        // count, rows
  kSRoom = 0x44,        // room state (see hub)
  kSRoomChat = 0x45,    // serial, message id, sender name, sender account, text, system
  kSServerChat = 0x46,  // same
  kSPlayers = 0x47,     // players online, rows for the first kMaxPlayerRows of them
  kSLaunch = 0x48,      // session id, slot, slot count, ticket, delay, rollback, prediction, expires
  kSLeft = 0x49,        // code, sentence (left or removed from the room)
  kSSwapAsk = 0x4a,     // their slot, their name
  kSSwapState = 0x4b,   // state (1 waiting, -1 refused, 2 finished)
  kSSignInFailed = 0x4c,// sentence
  kSOk = 0x4d,          // what (the message type it answers)
  kSModsAllow = 0x4e,   // the agreed cosmetic allow-list
  kSModsPlan = 0x4f,    // plan serial, then kCModsPlan's fields
  kSModGet = 0x50,      // to the host: from, transfer id, package id, version
  kSModCancel = 0x51,   // to the host: from, transfer id
  kSModSend = 0x52,     // mods channel: transfer id, package id, version, total, digest
  kSModChunk = 0x53,    // mods channel: transfer id, offset, bytes (the rest)
  kSModRefused = 0x54,  // transfer id, sentence
  kSModGrant = 0x55,    // to the host: from, transfer id, bytes of the package it may have sent by now
};

// Why a hub dropped a peer: the data of its disconnect.
enum DropReason : uint32_t {
  kDropNoHello = 0x101,          // said nothing for too long after connecting
  kDropTooManyFromAddress = 0x102,
  kDropFlooding = 0x103,         // far past its message rates
  kDropCannotKeepUp = 0x104,     // too much waiting to go out to it
  kDropUnreadable = 0x105,       // too many messages that did not read
  kDropServerFull = 0x106,       // every connection is taken
  kDropBusy = 0x107,             // its handshake was not acknowledged in time
  kDropIdle = 0x108,             // a match link that sent nothing for a minute
};

// What a client shows for the data of its disconnect: the error code and
// sentence of a refusal it could not have heard as a message, or false.
inline bool drop_refusal(uint32_t data, const char** code, const char** sentence) {
  switch (data) {
    case kDropServerFull:
      *code = "server_full";
      *sentence = "The lobby server is full. Try again in a few minutes.";
      return true;
    case kDropBusy:
      *code = "server_busy";
      *sentence = "The lobby server is busy with other connections. Try again in a moment.";
      return true;
    case kDropTooManyFromAddress:
      *code = "too_many_connections";
      *sentence = "Your address holds as many connections to the lobby server as it may.";
      return true;
    default:
      return false;
  }
}

// An IPv4 address as ENet and the socket API hold it (network order), as
// text for the log and the store.
std::string address_text(uint32_t host);

// Field limits (bytes, without a NUL).
constexpr size_t kMaxName = 32;
constexpr size_t kMaxRoomName = 95;
constexpr size_t kMaxPassword = 63;
constexpr size_t kMaxChat = 255;
constexpr size_t kMaxGameId = 63;
constexpr size_t kMaxAccountId = 39;
constexpr size_t kMaxRoomId = 39;
constexpr size_t kMaxCode = 39;
constexpr size_t kMaxSentence = 200;
constexpr size_t kMaxNote = 400;
constexpr int kMaxRoomPlayers = 8;
// Rows a player list carries; the players past them are only counted.
constexpr size_t kMaxPlayerRows = 200;
// The match settings a room takes: the launcher's Lobby Settings offer input
// delays of 2..20 and predictions of 2..16.
constexpr int kMaxInputDelay = 20;
constexpr int kMaxInputPrediction = 16;
// A seat's latency in a room message when the server has not measured it.
constexpr uint32_t kUnknownLatency = 0xFFFFFFFF;

// Lobby mods. Package transfers travel on a channel of their own, so a
// package in flight never holds up the room's messages.
constexpr uint8_t kChannelMods = 3;
constexpr size_t kLobbyChannelCount = 4;
constexpr size_t kMaxModSetText = 65535;     // the host's effective set; more is refused
constexpr size_t kMaxModOfferText = 16384;   // a member's exempted packages
constexpr size_t kMaxAllowText = 16384;
constexpr size_t kMaxPlanRows = 64;
constexpr size_t kMaxPackageId = 95;
constexpr size_t kMaxPackageVersion = 31;
constexpr size_t kMaxPackageName = 63;
constexpr size_t kMaxPlanFeatures = 187;
constexpr size_t kMaxHostRuns = 191;
constexpr size_t kMaxFilesList = 247;
constexpr size_t kDigestHex = 64;
constexpr size_t kMaxModChunk = 64 * 1024;
constexpr uint32_t kMaxModPackage = 64u * 1024 * 1024;

// One row of the host's plan as it travels.
struct ModPlanWire {
  std::string id, version, name, features, host_runs, digest;
  uint32_t size = 0;   // bytes of the package's archive
  bool offered = false;  // the host sends it on request
};

// The effective set, the exempted packages and the allow-list come from
// other machines: at most `max` bytes, line feeds the only bytes below 0x20.
bool valid_mod_text(const std::string& text, size_t max);
// 64 hex digits.
bool valid_digest(const std::string& text);
// A package id or version as the wire carries it: 1..max bytes, no byte
// below 0x21, no '/', '@', '#', ';' or ','.
bool valid_package_token(const std::string& text, size_t max);


struct Writer {
  std::vector<uint8_t> b;
  explicit Writer(uint8_t type) { b.push_back(type); }
  Writer& u8(uint32_t v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  Writer& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Writer& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Writer& bytes(const void* p, size_t n) {
    const uint8_t* s = static_cast<const uint8_t*>(p);
    b.insert(b.end(), s, s + n);
    return *this;
  }
  Writer& str(const std::string& s) {
    size_t n = s.size() > 0xffff ? 0xffff : s.size();
    b.push_back(uint8_t(n));
    b.push_back(uint8_t(n >> 8));
    return bytes(s.data(), n);
  }
};

struct Reader {
  const uint8_t* p;
  size_t n;
  size_t at = 1;  // past the type byte
  bool ok = true;
  Reader(const void* data, size_t size) : p(static_cast<const uint8_t*>(data)), n(size) { ok = size >= 1; }
  bool need(size_t k) {
    if (!ok || n - at < k || at > n) ok = false;
    return ok;
  }
  uint32_t u8() {
    if (!need(1)) return 0;
    return p[at++];
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p[at + i]) << (8 * i);
    at += 4;
    return v;
  }
  uint64_t u64() {
    if (!need(8)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p[at + i]) << (8 * i);
    at += 8;
    return v;
  }
  void bytes(void* out, size_t k) {
    if (!need(k)) {
      std::memset(out, 0, k);
      return;
    }
    std::memcpy(out, p + at, k);
    at += k;
  }
  // A text of at most `max` bytes; a longer one fails the whole message.
  std::string str(size_t max) {
    if (!need(2)) return {};
    size_t k = size_t(p[at]) | size_t(p[at + 1]) << 8;
    at += 2;
    if (k > max || !need(k)) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(p + at), k);
    at += k;
    return s;
  }
  // Everything read and nothing left over.
  bool done() const { return ok && at == n; }
};

void write_plan(Writer& w, const std::string& set_text, const std::vector<ModPlanWire>& rows);
// False when the fields do not read or break their rules.
bool read_plan(Reader& rd, std::string* set_text, std::vector<ModPlanWire>* rows);

// Display names and lobby names: 1..max bytes of well-formed UTF-8 without
// control characters (C0, DEL, C1) or U+2028/2029. False names the refusal.
bool valid_display_text(const std::string& text, size_t max);
// Chat lines: 1..kMaxChat bytes of well-formed UTF-8 without control characters.
bool valid_chat_text(const std::string& text);
// Passwords: 0..kMaxPassword bytes, no control characters.
bool valid_password(const std::string& text);

// The two-letter region of a locale name ("en_GB.UTF-8" gives "GB"), or "".
std::string country_of_locale(const char* locale);

// Parses "address:port" (IPv4 dotted or a host name; port 1..65535).
bool split_endpoint(const std::string& text, std::string* host, uint16_t* port);

// Milliseconds of the steady clock.
int64_t now_ms();
// ASCII letters made lower case (digests, ids); other bytes kept.
std::string lower(std::string s);

// Fills out with bytes from the kernel's random source (secrets, tickets).
// Aborts when the source fails: a secret must never be left predictable.
void fill_random(void* out, size_t n);

}  // namespace vnet

// The match wire: what a game session and the relay it connects to (the lobby
// server's hub, or a LAN host) send each other over ENet, and the backend's
// bytes of the launcher's session record that carry a settled match into the
// game. Both sides include this header; every multi-byte integer on the wire is
// little-endian and every packet begins with its one-byte type. A receiver
// checks a packet's exact length for its type before reading any field and
// drops anything else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace snes_net_wire {

constexpr uint8_t kVersion = 2;
constexpr uint16_t kDefaultServerPort = 7700;
constexpr int kMaxSlots = 8;
constexpr size_t kTicketBytes = 16;
constexpr size_t kShaBytes = 32;
constexpr size_t kBuildIdBytes = 32;

// ENet channels of a match connection.
enum Channel : uint8_t {
  kChannelControl = 0,  // reliable: hello, welcome, peer joined/left, bye, end
  kChannelInput = 1,    // unreliable unsequenced: input packets (sent redundantly)
  kChannelCheck = 2,    // reliable: state checks
  kChannelCount = 3,
};

// Packet types 0x01-0x1f belong to matches; the lobby protocol (between the
// launcher's backend and the server) uses 0x20 and above on the same port, so
// a hub tells a match peer from a lobby client by its first packet.
enum Type : uint8_t {
  kHello = 0x01,       // session -> hub, first packet
  kWelcome = 0x02,     // hub -> session: admitted
  kPeerHello = 0x03,   // hub -> session: another slot's hello (ticket zeroed)
  kPeerLeft = 0x04,    // hub -> session: a slot disconnected
  kInput = 0x05,       // session -> hub -> other sessions
  kCheck = 0x06,       // session -> hub -> other sessions
  kEnd = 0x07,         // session -> hub -> other sessions: match ends at a frame
  kBye = 0x08,         // either way: refusal or goodbye, with a reason
  kMatchTypeLast = 0x1f,
};

// Reasons of kBye and kEnd. The session turns them into its sentences.
enum Reason : uint8_t {
  kReasonNone = 0,
  kReasonBadTicket = 1,       // unknown session, slot out of range or wrong ticket
  kReasonSlotTaken = 2,       // another connection already holds the slot
  kReasonGameMismatch = 3,    // ROM SHA-256 differs from the first peer's
  kReasonVersionMismatch = 4, // build id or wire version differs
  kReasonExpired = 5,         // the session ended or was never claimed in time
  kReasonDesync = 6,          // a state check differed
  kReasonFrameLimit = 7,      // a frame limit was reached
  kReasonQuit = 8,            // the player left
  kReasonMalformed = 9,       // a packet the receiver could not read
  kReasonModsMismatch = 10,   // the effective mod sets differ
};

#pragma pack(push, 1)

// kHello, 120 bytes. build_id is NUL-padded text compared byte for byte.
struct Hello {
  uint8_t type;  // kHello
  uint8_t version;
  uint8_t slot;
  uint8_t slot_count;
  uint32_t session_id;
  uint8_t ticket[kTicketBytes];
  uint8_t rom_sha256[kShaBytes];
  char build_id[kBuildIdBytes];
  uint32_t input_delay;  // frames; every peer of a match must agree
  uint32_t flags;        // bit 0: rollback (else delay-sync)
  uint8_t mods_sha256[kShaBytes];  // SHA-256 of the peer's effective mod set text
};
static_assert(sizeof(Hello) == 128);
static_assert(offsetof(Hello, session_id) == 4);
static_assert(offsetof(Hello, ticket) == 8);
static_assert(offsetof(Hello, rom_sha256) == 24);
static_assert(offsetof(Hello, build_id) == 56);
static_assert(offsetof(Hello, input_delay) == 88);
static_assert(offsetof(Hello, mods_sha256) == 96);

// kWelcome, 8 bytes: the hub admitted the hello; present_mask has a bit per
// slot connected now (the receiver's own included).
struct Welcome {
  uint8_t type;  // kWelcome
  uint8_t slot;
  uint8_t slot_count;
  uint8_t present_mask;
  uint32_t session_id;
};
static_assert(sizeof(Welcome) == 8);

// kPeerHello carries a Hello as sent by that slot, its ticket zeroed.
// kPeerLeft, 4 bytes.
struct PeerLeft {
  uint8_t type;  // kPeerLeft
  uint8_t slot;
  uint8_t reason;  // Reason
  uint8_t reserved;
};
static_assert(sizeof(PeerLeft) == 4);

// kInput: the header then `count` 16-bit pad words for frames first_frame ..
// first_frame + count - 1 (the redundant tail of what was not acknowledged).
// The hub forwards it only when `slot` is the sender's own slot.
constexpr int kMaxInputsPerPacket = 64;
struct InputHeader {
  uint8_t type;  // kInput
  uint8_t slot;
  uint8_t count;  // 1..kMaxInputsPerPacket
  uint8_t reserved;
  uint32_t first_frame;
  uint32_t ack_frame;  // the sender holds every peer input before this frame
};
static_assert(sizeof(InputHeader) == 12);
constexpr size_t input_packet_bytes(int count) { return sizeof(InputHeader) + 2u * size_t(count); }

// kCheck, 12 bytes: CRC-32 of a confirmed frame's state.
struct Check {
  uint8_t type;  // kCheck
  uint8_t slot;
  uint8_t reserved[2];
  uint32_t frame;
  uint32_t crc;
};
static_assert(sizeof(Check) == 12);

// kEnd, 8 bytes: the sender ends the match after `frame`.
struct End {
  uint8_t type;  // kEnd
  uint8_t slot;
  uint8_t reason;  // Reason
  uint8_t reserved;
  uint32_t frame;
};
static_assert(sizeof(End) == 8);

// kBye: 4 bytes, then up to kMaxByeText bytes of text (no NUL needed).
constexpr size_t kMaxByeText = 120;
struct ByeHeader {
  uint8_t type;  // kBye
  uint8_t reason;  // Reason
  uint8_t slot;    // 0xff when not known
  uint8_t text_len;
};
static_assert(sizeof(ByeHeader) == 4);

#pragma pack(pop)

// The backend's bytes of the launcher's 248-byte session record, as the game
// reads them from the settings block. The launcher itself reads only active,
// local_slot and session_id.
struct SessionRecord {
  int32_t active;        // 0
  int32_t local_slot;    // 4
  int32_t slot_count;    // 8
  int32_t transport;     // 12: 0 relay of the lobby server, 2 LAN host
  int32_t input_delay;   // 16: frames
  int32_t rollback;      // 20: 1 rollback, 0 delay-sync
  int32_t prediction;    // 24: frames of input prediction
  uint32_t layout;       // 28: kSessionLayout
  uint8_t ticket[kTicketBytes];  // 32
  char hub[64];          // 48: "address:port" of the relay
  uint64_t expires_unix; // 112: a launch after this second is refused
  uint32_t flags;        // 120
  uint8_t reserved_a[16];  // 124
  uint32_t session_id;   // 140
  uint8_t rom_sha256[kShaBytes];  // 144
  char build_id[kBuildIdBytes];   // 176
  uint8_t reserved_b[40];         // 208
};
constexpr uint32_t kSessionLayout = 1;
static_assert(sizeof(SessionRecord) == 248);
static_assert(offsetof(SessionRecord, local_slot) == 4);
static_assert(offsetof(SessionRecord, ticket) == 32);
static_assert(offsetof(SessionRecord, hub) == 48);
static_assert(offsetof(SessionRecord, expires_unix) == 112);
static_assert(offsetof(SessionRecord, session_id) == 140);
static_assert(offsetof(SessionRecord, rom_sha256) == 144);
static_assert(offsetof(SessionRecord, build_id) == 176);

// The build id both sides put in a hello; peers of other builds are refused.
#ifndef SNES_NET_BUILD_ID
#define SNES_NET_BUILD_ID "ardenfall-net-1"
#endif
inline const char* build_id() { return SNES_NET_BUILD_ID; }

}  // namespace snes_net_wire

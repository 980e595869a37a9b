/*
 * Keeps one emulated machine in step with other players over ENet by exchanging pad inputs and
 * replaying frames that ran with a wrong guess. A single session holds the match: starting creates
 * it, servicing moves packets and the handshake, running a frame stages the local input and
 * advances the machine, and shutdown frees it. Inputs land in per-slot rings, a wrong guess marks
 * the earliest frame to redo, and frames with every input known are settled and their checksums
 * compared. The ROM hash must be set before starting, and the caller must keep servicing the
 * session.
 */
#include "runtime/snes_netplay.h"

#include <enet/enet.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "common/crc32.h"
#include "machine/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_rollback.h"
#include "runtime/snes_netplay_cookie_retry.h"
#include "runtime/snes_netplay_wire.h"
#include "runtime/snapshot.h"
#include "runtime/snapshot_guard.h"
#include "common/state_stream.h"

namespace {

int s_return_to_lobby = 0;

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// A whole decimal number within [low, high]; false for anything else.
bool env_number(const char* name, long long low, long long high, long long* out) {
  const char* v = env(name);
  if (!v) return false;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(v, &end, 10);
  // No digits at all, trailing text such as "12x", a value beyond long long and one outside the
  // range are each rejected, so out is written on success alone.
  if (end == v || *end || errno == ERANGE || n < low || n > high) {
    std::fprintf(stderr, "[netplay] %s=%s is not a number from %lld to %lld; ignored\n", name, v, low, high);
    return false;
  }
  *out = n;
  return true;
}

void env_int(const char* name, int32_t* field, long long low, long long high) {
  long long n;
  if (env_number(name, low, high, &n)) *field = int32_t(n);
}

void env_text(const char* name, char* field, size_t size) {
  if (const char* v = env(name)) std::snprintf(field, size, "%s", v);
}

}  // namespace

void snes_netplay_config_defaults(SnesNetplayConfig* c) {
  if (!c) return;
  // Clearing first leaves zero in every field not set below, and snes_netplay_start turns a zero
  // rb_prediction into the default of 8 frames.
  std::memset(c, 0, sizeof *c);
  c->slot_count = 2;
  c->input_player = -1;
  c->input_delay = 2;
  c->rb_mode = 1;
  c->session_id = 1;
  std::snprintf(c->bind, sizeof c->bind, "%s", "0.0.0.0:7777");
  std::snprintf(c->peer, sizeof c->peer, "%s", "127.0.0.1:7778");
}

void snes_netplay_apply_env(SnesNetplayConfig* c) {
  if (!c) return;
  // Any value not beginning with 0 turns netplay on. A leading 0 leaves the field alone, so it
  // does not undo an enable that came from elsewhere.
  if (const char* v = env("SNES_NETPLAY"))
    if (v[0] != '0') c->enabled = 1;
  env_int("SNES_NET_SLOT", &c->local_slot, 0, 7);
  env_int("SNES_NET_SLOTS", &c->slot_count, 1, 8);
  env_int("SNES_NET_INPUT_PLAYER", &c->input_player, -1, 7);
  env_int("SNES_NET_DELAY", &c->input_delay, 0, INT32_MAX);
  long long session;
  if (env_number("SNES_NET_SESSION_ID", 0, UINT32_MAX, &session)) c->session_id = uint32_t(session);
  env_text("SNES_NET_BIND", c->bind, sizeof c->bind);
  env_text("SNES_NET_PEER", c->peer, sizeof c->peer);
  env_int("SNES_RB_PREDICTION", &c->rb_prediction, 0, INT32_MAX);
  // Once set, this decides the mode either way: "rollback" or "rb" gives 1 and any other text
  // gives delay-sync. An unknown transport name below instead leaves its field unchanged.
  if (const char* v = env("SNES_NET_MODE")) c->rb_mode = std::strcmp(v, "rollback") == 0 || std::strcmp(v, "rb") == 0;
  if (const char* v = env("SNES_NET_TRANSPORT")) {
    if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) c->transport = 1;
    if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) c->transport = 2;
  }
}

// ------------------------------------------------------------------ session

namespace {

namespace w = snes_net_wire;

// Frames share cells modulo 512, so a cell counts only while input_frame holds the exact frame
// number: frames 5 and 517 both use cell 5.
constexpr uint32_t kInputRing = 512;     // frames of input kept per slot
constexpr uint32_t kCheckEvery = 30;     // confirmed frames between state checks
constexpr uint32_t kDefaultTimeoutMs = 10000;
constexpr uint32_t kResendMs = 16;       // input resend while nothing else goes out
constexpr int kDefaultPrediction = 8;
constexpr int kMaxPrediction = 32;
constexpr int kMaxDelay = 20;  // the lobby offers up to 20 frames

// A session moves forward through these states and kEnded is final: fail and finish both return at
// once there, so the first outcome stands.
enum State { kIdle, kConnecting, kWaitingPeers, kRunning, kEnded };

// One cell of the rollback ring. Its snapshot is taken before the frame while crc_after describes
// the state behind it, so that checksum is computed from the next cell's snapshot.
struct Entry {
  uint32_t frame = 0;       // the frame this entry belongs to (0: none)
  std::vector<uint8_t> snap;  // the machine before the frame
  size_t size = 0;
  uint16_t used[w::kMaxSlots] = {};  // inputs the frame ran with
  uint32_t crc_after = 0;   // compared bytes of the state after it
};

struct Outgoing {
  uint64_t due;
  ENetPeer* to;  // null: every peer
  uint8_t channel;
  uint32_t flags;
  std::vector<uint8_t> bytes;
};

struct Check {
  uint32_t frame = 0;
  uint32_t crc = 0;
};

uint64_t steady_ms() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

uint64_t (*s_clock)() = steady_ms;

struct Session {
  State state = kIdle;
  int slot = 0, slots = 2, delay = 2, prediction = kDefaultPrediction;
  bool rollback = true, hub = false;
  int transport = 0;
  uint32_t session_id = 1;
  uint8_t ticket[w::kTicketBytes] = {};
  w::Hello hello{};  // ours, as sent
  uint32_t timeout_ms = kDefaultTimeoutMs;          // a silent peer
  uint32_t connect_timeout_ms = kDefaultTimeoutMs;  // peers that never arrive

  ENetHost* host = nullptr;
  ENetPeer* hub_peer = nullptr;           // a client's connection to the hub
  // A cookie the hub answered our connect with, and the connect sent again
  // with it (a hub under a flood of connects vouches for no other).
  w::CookieRetry cookie;
  ENetPeer* guests[w::kMaxSlots] = {};    // a hub's connection per slot
  w::Hello guest_hello[w::kMaxSlots] = {};
  bool seen[w::kMaxSlots] = {};           // slots whose hello matched ours
  bool done[w::kMaxSlots] = {};           // slots that left after giving every input up to the limit
  bool departed[w::kMaxSlots] = {};       // slots the hub said left, their last packets perhaps still coming
  uint64_t start_ms = 0, heard_ms[w::kMaxSlots] = {}, sent_ms = 0;

  uint16_t input[w::kMaxSlots][kInputRing] = {};
  uint32_t input_frame[w::kMaxSlots][kInputRing] = {};
  uint32_t known_upto[w::kMaxSlots] = {};  // every input of a frame before this is known
  uint32_t peer_ack[w::kMaxSlots] = {};    // the slot holds our inputs before this frame
  uint32_t next = 1;                       // the frame that runs next
  // Zero means no repair is pending. Frames count from 1, which frees 0 for "none" here, in Entry
  // and in Check.
  uint32_t rollback_from = 0;              // first frame that ran with a wrong guess
  std::vector<Entry> ring;
  uint32_t logged = 0;                     // last confirmed frame handled
  uint32_t limit = 0;                      // the match ends after this frame (0: none)
  bool limit_told = false;
  uint32_t rollbacks = 0, rollback_frames = 0;
  // Rows are picked by (frame / 30) % 8 and stamped with their frame, so frame 270 replaces frame
  // 30 in row 1 and a stale row can be told from a current one.
  Check mine[8], theirs[8];

  std::deque<Outgoing> out;
  uint32_t lag_ms = 0, jitter_ms = 0, loss_percent = 0;
  // Must not be zero: the xorshift in next_random would then return zero forever.
  uint64_t rng = 0x9E3779B97F4A7C15ull;

  bool failed = false, finished = false;
  char code[48] = "";
  char sentence[160] = "";
};

// Allocated by snes_netplay_start and deleted by snes_netplay_shutdown. An ended session stays
// here so its error text can still be read.
Session* s_session = nullptr;
void (*s_frame_prologue)() = nullptr;
bool s_enet_ready = false;
uint8_t s_rom_sha[32];
bool s_rom_sha_set = false;
uint8_t s_mods_sha[32];
FILE* s_digest = nullptr;
std::vector<uint8_t> s_digest_buffer;

// fail looks codes up by text but takes its fallback by position, so the netplay_start_failed row
// must stay at index 6.
const struct {
  const char* code;
  const char* sentence;
} kSentences[] = {
    {"connect_timeout_lan", "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"desync", "The game went out of step with the other player. Rejoin to retry."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"mods_mismatch", "The players run different mods. Rejoin the lobby so everyone runs the host's mods."},
};

uint32_t env_u32(const char* name, uint32_t fallback, uint32_t high) {
  long long n;
  return env_number(name, 0, high, &n) ? uint32_t(n) : fallback;
}

uint32_t next_random(Session& S) {
  S.rng ^= S.rng << 13;
  S.rng ^= S.rng >> 7;
  S.rng ^= S.rng << 17;
  return uint32_t(S.rng >> 32);
}

// The code and its sentence are kept for the getters, while detail goes to the log alone. The
// connection stays open, so a queued end message can still leave in close_session.
void fail(Session& S, const char* code, const char* detail = nullptr) {
  if (S.state == kEnded) return;
  S.state = kEnded;
  S.failed = true;
  std::snprintf(S.code, sizeof S.code, "%s", code);
  const char* sentence = kSentences[6].sentence;  // netplay_start_failed
  for (const auto& k : kSentences)
    if (!std::strcmp(k.code, code)) sentence = k.sentence;
  std::snprintf(S.sentence, sizeof S.sentence, "%s", sentence);
  std::fprintf(stderr, "[netplay] match ended at frame %u (%s%s%s): %s\n", S.next - 1, code, detail ? ": " : "",
               detail ? detail : "", sentence);
  std::fprintf(stderr, "[netplay] %u rollbacks, %u frames replayed\n", S.rollbacks, S.rollback_frames);
}

void finish(Session& S) {
  if (S.state == kEnded) return;
  S.state = kEnded;
  S.finished = true;
  std::fprintf(stderr, "[netplay] match finished after frame %u (%u rollbacks, %u frames replayed)\n", S.limit,
               S.rollbacks, S.rollback_frames);
}

// ---- sending

void put(ENetPeer* to, uint8_t channel, uint32_t flags, const void* data, size_t size) {
  ENetPacket* p = enet_packet_create(data, size, flags);
  // enet_peer_send takes over the packet when it succeeds; after a failure it is still ours and
  // must be freed.
  if (p && enet_peer_send(to, channel, p) != 0) enet_packet_destroy(p);
}

// With no target, the hub sends to each connected guest, while a client sends once to the hub,
// which relays to the others.
void deliver(Session& S, ENetPeer* to, uint8_t channel, uint32_t flags, const void* data, size_t size) {
  if (to) {
    put(to, channel, flags, data, size);
  } else if (S.hub) {
    for (ENetPeer* g : S.guests)
      if (g) put(g, channel, flags, data, size);
  } else if (S.hub_peer) {
    put(S.hub_peer, channel, flags, data, size);
  }
}

// Match packets go out through the test lag and loss when those are set.
void send(Session& S, ENetPeer* to, uint8_t channel, bool reliable, const void* data, size_t size) {
  uint32_t flags = reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED;
  if (!S.lag_ms && !S.jitter_ms && !S.loss_percent) {
    deliver(S, to, channel, flags, data, size);
    return;
  }
  // Loss applies to unsequenced packets alone. A reliable one is merely delayed, because nothing
  // here would send it again.
  if (!reliable && S.loss_percent && next_random(S) % 100 < S.loss_percent) return;
  uint64_t due = s_clock() + S.lag_ms + (S.jitter_ms ? next_random(S) % (S.jitter_ms + 1) : 0);
  const uint8_t* b = static_cast<const uint8_t*>(data);
  S.out.push_back({due, to, channel, flags, std::vector<uint8_t>(b, b + size)});
}

void flush_due(Session& S) {
  if (S.out.empty()) return;
  uint64_t now = s_clock();
  for (auto it = S.out.begin(); it != S.out.end();) {
    if (it->due <= now) {
      deliver(S, it->to, it->channel, it->flags, it->bytes.data(), it->bytes.size());
      it = S.out.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- inputs

bool known(const Session& S, int slot, uint32_t frame) {
  // The first delay frames run with empty pads on every side, so they are known without any
  // exchange. With a delay of 2, the first input on the wire belongs to frame 3.
  return frame <= uint32_t(S.delay) || S.input_frame[slot][frame % kInputRing] == frame;
}

uint16_t input_of(const Session& S, int slot, uint32_t frame) {
  if (frame <= uint32_t(S.delay)) return 0;
  return S.input_frame[slot][frame % kInputRing] == frame ? S.input[slot][frame % kInputRing] : 0;
}

// The input a frame runs with: the real one, else the last one known (held).
uint16_t input_or_guess(const Session& S, int slot, uint32_t frame) {
  if (known(S, slot, frame)) return input_of(S, slot, frame);
  // known_upto is the first gap, so the frame before it holds the newest input without a gap.
  // Inputs that arrived past the gap are not used for the guess.
  return input_of(S, slot, S.known_upto[slot] - 1);
}

// Every peer's input is known for the frames before this one.
uint32_t confirmed_upto(const Session& S) {
  // The local slot counts too. Since known_upto starts at delay + 1, the result is at least 1 and
  // callers may subtract 1 from it.
  uint32_t c = UINT32_MAX;
  for (int s = 0; s < S.slots; ++s)
    if (S.known_upto[s] < c) c = S.known_upto[s];
  return c;
}

uint32_t remote_ack_min(const Session& S) {
  uint32_t c = UINT32_MAX;
  for (int s = 0; s < S.slots; ++s)
    if (s != S.slot && S.peer_ack[s] < c) c = S.peer_ack[s];
  return c;
}

// Every other peer holds our inputs up to the last frame, or has gone.
bool remote_done(const Session& S) {
  for (int s = 0; s < S.slots; ++s)
    if (s != S.slot && !S.done[s] && S.peer_ack[s] <= S.limit) return false;
  return true;
}

void send_inputs(Session& S) {
  // With 3 as the lowest ack and inputs known through 6, the packet carries 3 to 6; once 7 is the
  // lowest ack it repeats 6 alone, just to carry our own ack.
  uint32_t last = S.known_upto[S.slot] - 1;
  if (last <= uint32_t(S.delay)) return;
  uint32_t first = remote_ack_min(S);
  if (first <= uint32_t(S.delay)) first = S.delay + 1;
  if (first > last) first = last;  // nothing new: the latest one carries the ack
  // A long backlog is cut to its oldest inputs, because a receiver can move past its first gap
  // only when that frame arrives.
  if (last - first + 1 > uint32_t(w::kMaxInputsPerPacket)) last = first + w::kMaxInputsPerPacket - 1;
  int count = int(last - first + 1);
  uint8_t packet[w::input_packet_bytes(w::kMaxInputsPerPacket)];
  w::InputHeader h{};
  h.type = w::kInput;
  h.slot = uint8_t(S.slot);
  h.count = uint8_t(count);
  h.first_frame = first;
  h.ack_frame = confirmed_upto(S);
  std::memcpy(packet, &h, sizeof h);
  for (int i = 0; i < count; ++i) {
    uint16_t v = input_of(S, S.slot, first + uint32_t(i));
    packet[sizeof h + 2 * i] = uint8_t(v);
    packet[sizeof h + 2 * i + 1] = uint8_t(v >> 8);
  }
  send(S, nullptr, w::kChannelInput, false, packet, w::input_packet_bytes(count));
  S.sent_ms = s_clock();
}

void take_inputs(Session& S, const uint8_t* data, size_t size) {
  if (size < sizeof(w::InputHeader)) return;
  w::InputHeader h;
  std::memcpy(&h, data, sizeof h);
  if (h.count < 1 || h.count > w::kMaxInputsPerPacket || size != w::input_packet_bytes(h.count)) return;
  // Frame 0 stands for no frame, and the upper limit leaves 64 frames of headroom before
  // first_frame + i could wrap round.
  if (h.slot >= S.slots || h.slot == S.slot || h.first_frame == 0 || h.first_frame > UINT32_MAX - 64) return;
  int slot = h.slot;
  S.heard_ms[slot] = s_clock();
  // Acks travel unsequenced and can arrive out of order, so an older one must not pull the mark
  // back. One beyond our own known inputs is ignored.
  if (h.ack_frame > S.peer_ack[slot] && h.ack_frame <= S.known_upto[S.slot]) S.peer_ack[slot] = h.ack_frame;
  for (int i = 0; i < h.count; ++i) {
    uint32_t f = h.first_frame + uint32_t(i);
    // Only the window between what is known and what the ring can hold.
    if (f < S.known_upto[slot] || f >= S.known_upto[slot] + kInputRing / 2) continue;
    if (known(S, slot, f)) continue;
    // Each pad has 12 bits in the frame word built by simulate; higher ones could spill into the
    // neighbouring field.
    uint16_t v = uint16_t(data[sizeof h + 2 * i] | data[sizeof h + 2 * i + 1] << 8) & 0xFFF;
    S.input[slot][f % kInputRing] = v;
    S.input_frame[slot][f % kInputRing] = f;
    // A frame that already ran is compared with the input it really used. A right guess costs
    // nothing; a wrong one pulls rollback_from down to the earliest such frame, and the replay
    // waits for the next snes_netplay_run_frame.
    if (f < S.next) {
      const Entry& e = S.ring[f % S.ring.size()];
      if (e.frame == f && e.used[slot] != v && (S.rollback_from == 0 || f < S.rollback_from)) S.rollback_from = f;
    }
  }
  while (known(S, slot, S.known_upto[slot])) ++S.known_upto[slot];
}

// ---- frames

Entry& entry(Session& S, uint32_t frame) { return S.ring[frame % S.ring.size()]; }

// Stores the current machine as the state before the given frame. The buffer grows when needed and
// is then reused. A size of 0 means failure, on which both callers end the match.
bool snapshot_into(Entry& e, uint32_t frame) {
  size_t bound = RtlRollbackSnapshotBound();
  if (bound == 0 || bound == SIZE_MAX) return false;
  if (e.snap.size() < bound) e.snap.resize(bound);
  e.size = RtlNetplaySnapshotToMemory(e.snap.data(), e.snap.size());
  e.frame = frame;
  return e.size != 0;
}

}  // namespace

// The compared bytes: the whole snapshot (the machine, the game's block with
// the execution state and what the picture depends on) and the game's
// rollback block, without the guard's header and without the guard's own
// CRC: a message followed by its CRC-32 always leaves the same register, so
// hashing through that CRC would cancel every difference before it.
uint32_t snes_netplay_state_digest(const uint8_t* d, size_t size) {
  if (!d) return 0;
  size_t n = RtlNetplaySnapshotHashedBytes(size);
  static const uint8_t kGuard[8] = {'V', 'S', 'G', 'U', 'A', 'R', 'D', 1};
  uint32_t crc = 0xFFFFFFFFu;
  size_t at = 0;
  if (n >= kSnapshotGuardBytes && std::memcmp(d, kGuard, sizeof kGuard) == 0) {
    uint64_t payload = state_get_u64(d + 8);
    // The stored length is checked against the bytes at hand before use. If it does not fit, the
    // whole input is hashed from its start as if unguarded.
    if (payload <= n - kSnapshotGuardBytes) {
      crc = crc32_update(crc, d + kSnapshotGuardHeaderBytes, size_t(payload));
      // For a payload of 100 bytes, bytes 48 to 147 are hashed, the guard's CRC at 148 to 151 is
      // skipped and hashing resumes at 152.
      at = kSnapshotGuardBytes + size_t(payload);
    }
  }
  crc = crc32_update(crc, d + at, n - at);
  return ~crc;
}

namespace {

uint32_t state_crc(const uint8_t* d, size_t size) { return snes_netplay_state_digest(d, size); }

uint32_t hashed_crc(const Entry& e) { return state_crc(e.snap.data(), e.size); }

void write_digest(uint32_t frame, uint32_t crc) {
  if (s_digest) std::fprintf(s_digest, "%u %08x\n", frame, crc);
}

// Runs one frame on the machine as it stands, which must be the state before that frame, and
// stores the result as the next cell's snapshot. Live frames and replays both pass through here.
bool simulate(Session& S, uint32_t frame, bool render) {
  Entry& e = entry(S, frame);
  if (e.frame != frame) {
    fail(S, "netplay_start_failed", "no snapshot of the frame");
    return false;
  }
  uint16_t used[w::kMaxSlots] = {};
  for (int s = 0; s < S.slots; ++s) used[s] = input_or_guess(S, s, frame);
  // Kept so take_inputs can tell later whether a real input differs from what was used here. A
  // replay overwrites it with the inputs known by then.
  std::memcpy(e.used, used, sizeof used);
  for (int s = 2; s < S.slots; ++s) RtlSetPadState(s, used[s]);
  // The first two pads are packed from bits 0 and 12: 0x001 and 0x800 give 0xC0800001. Further
  // pads are set separately just above.
  uint32_t word = uint32_t(used[0]) | uint32_t(used[1]) << 12 | 3u << 30;
  uint8_t skip = g_snes ? g_snes->skip_render : 0;
  // A replay hides its frames, while a live frame keeps the setting it found. Either way the old
  // value is back before the snapshot below is taken.
  if (g_snes) g_snes->skip_render = render ? skip : 1;
  if (s_frame_prologue) s_frame_prologue();
  RtlRunFrame(word);
  if (g_snes) g_snes->skip_render = skip;
  // During a replay this replaces the snapshots that grew out of the wrong guess, so a later
  // rollback starts from a corrected state.
  Entry& after = entry(S, frame + 1);
  if (!snapshot_into(after, frame + 1)) {
    fail(S, "netplay_start_failed", "the machine state could not be saved");
    return false;
  }
  // Only compared frames and the digest log read the digest: hashing the
  // whole snapshot of every frame, replayed ones included, would cost a
  // rollback more than the frames it replays.
  e.crc_after = (frame % kCheckEvery == 0 || s_digest) ? hashed_crc(after) : 0;
  return true;
}

// Loads the state before the first wrongly guessed frame and runs forward again to the present.
// With rollback_from 47 and next 50 it runs 47, 48 and 49, and the machine again stands before
// frame 50.
bool replay(Session& S) {
  uint32_t from = S.rollback_from;
  S.rollback_from = 0;
  if (from == 0 || from >= S.next) return true;
  Entry& e = entry(S, from);
  if (e.frame != from || !RtlRollbackLoadFromMemory(e.snap.data(), e.size)) {
    fail(S, "netplay_start_failed", "a rollback snapshot could not be loaded");
    return false;
  }
  // The replayed frames were heard and seen already: their audio is dropped,
  // none is drawn.
  uint32_t cursor = RtlAudioProducerCursor();
  for (uint32_t f = from; f < S.next; ++f)
    if (!simulate(S, f, false)) return false;
  RtlAudioRewindProducer(cursor);
  ++S.rollbacks;
  S.rollback_frames += S.next - from;
  return true;
}

void record_check(Check* table, uint32_t frame, uint32_t crc) {
  Check& c = table[(frame / kCheckEvery) % 8];
  c.frame = frame;
  c.crc = crc;
}

// Called after either side's checksum is stored, so whichever comes second does the comparison. A
// row stamped with another frame means the counterpart is absent, and nothing is decided.
void compare_check(Session& S, uint32_t frame) {
  const Check& a = S.mine[(frame / kCheckEvery) % 8];
  const Check& b = S.theirs[(frame / kCheckEvery) % 8];
  if (a.frame != frame || b.frame != frame || a.crc == b.crc) return;
  char detail[96];
  std::snprintf(detail, sizeof detail, "frame %u: ours %08x, theirs %08x", frame, a.crc, b.crc);
  w::End end{w::kEnd, uint8_t(S.slot), w::kReasonDesync, 0, frame};
  send(S, nullptr, w::kChannelControl, true, &end, sizeof end);
  fail(S, "desync", detail);
}

// Frames every input of which is known and that ran with them are final:
// their digest is written and every 30th is compared with the peers'.
void settle(Session& S) {
  // With a repair pending, the stored checksums may still come from wrong guesses, so nothing is
  // settled until the replay has run.
  if (S.rollback_from) return;
  // With inputs known before frame 41, next at 39 and no limit, upto is first 40 and then 38, the
  // last frame that has run.
  uint32_t upto = confirmed_upto(S) - 1;  // last frame with every input
  if (upto > S.next - 1) upto = S.next - 1;
  if (S.limit && upto > S.limit) upto = S.limit;
  while (S.logged < upto && S.state == kRunning) {
    uint32_t f = ++S.logged;
    uint32_t crc = entry(S, f).crc_after;
    write_digest(f, crc);
    if (f % kCheckEvery == 0) {
      record_check(S.mine, f, crc);
      w::Check c{w::kCheck, uint8_t(S.slot), {0, 0}, f, crc};
      send(S, nullptr, w::kChannelCheck, true, &c, sizeof c);
      compare_check(S, f);
    }
  }
}

void begin_running(Session& S) {
  S.state = kRunning;
  uint64_t now = s_clock();
  // Silence is counted from here; otherwise the time spent waiting for a slow player would be
  // charged against the running timeout.
  for (uint64_t& h : S.heard_ms) h = now;
  // Frame 1 needs a snapshot before it runs, because simulate insists on one and each later one is
  // written by the frame before it.
  if (!snapshot_into(entry(S, 1), 1)) fail(S, "netplay_start_failed", "the machine state could not be saved");
  std::fprintf(stderr, "[netplay] match started: slot %d of %d, %s, delay %d\n", S.slot + 1, S.slots,
               S.rollback ? "rollback" : "delay-sync", S.delay);
}

bool everyone_seen(const Session& S) {
  for (int s = 0; s < S.slots; ++s)
    if (!S.seen[s]) return false;
  return true;
}

// ---- handshake

// Another slot's hello: the same match, ROM, build and rules as ours.
const char* hello_mismatch(const Session& S, const w::Hello& h) {
  // Mods are compared last, so mods_mismatch means that all else agreed. The input delay must
  // match because each side treats its first delay frames as empty without asking.
  if (h.version != w::kVersion || std::memcmp(h.build_id, S.hello.build_id, sizeof h.build_id) ||
      std::memcmp(h.rom_sha256, S.hello.rom_sha256, sizeof h.rom_sha256) || h.input_delay != S.hello.input_delay ||
      h.flags != S.hello.flags || h.slot_count != S.hello.slot_count)
    return "version_mismatch";
  if (h.session_id != S.session_id || h.slot >= S.slots || h.slot == S.slot) return "netplay_start_failed";
  if (std::memcmp(h.mods_sha256, S.hello.mods_sha256, sizeof h.mods_sha256)) return "mods_mismatch";
  return nullptr;
}

// A client learns of the other players through hellos passed on by the hub. The match starts once
// seen is set for each slot, and a hello that does not fit ends it.
void take_peer_hello(Session& S, const uint8_t* data, size_t size) {
  if (size != sizeof(w::Hello)) return;
  w::Hello h;
  std::memcpy(&h, data, sizeof h);
  if (const char* why = hello_mismatch(S, h)) {
    fail(S, why, std::strcmp(why, "mods_mismatch") ? "the other player's game or build differs"
                                                   : "the other player's mod set differs");
    return;
  }
  S.seen[h.slot] = true;
  S.heard_ms[h.slot] = s_clock();
}

const char* reason_code(uint8_t reason) {
  switch (reason) {
    case w::kReasonGameMismatch:
    case w::kReasonVersionMismatch:
      return "version_mismatch";
    case w::kReasonDesync:
      return "desync";
    case w::kReasonModsMismatch:
      return "mods_mismatch";
    case w::kReasonQuit:
      return "peer_disconnected";
    default:
      return "netplay_start_failed";
  }
}

// `heard_last`: nothing more can come from it (its connection or ours is
// gone, or it fell silent). Otherwise the hub only said it left, and what it
// sent before may still be on its way through the relay's delay: it is waited
// for until the silence timeout.
void peer_gone(Session& S, int slot, const char* why, bool heard_last = true) {
  if (S.state == kEnded) return;
  // A peer that gave every input up to the agreed last frame may go: the
  // frames left run without it.
  if (S.limit && confirmed_upto(S) > S.limit) {
    // A slot of -1 stands for the lost hub, through which each other player was reached, so all of
    // them are marked.
    for (int s = 0; s < S.slots; ++s)
      if (s == slot || (slot < 0 && s != S.slot)) S.done[s] = true;
    if (S.logged >= S.limit) finish(S);
    return;
  }
  if (S.state != kRunning) {
    fail(S, S.transport == 2 ? "connect_timeout_lan" : "connect_timeout_ice", why);
    return;
  }
  if (!heard_last && slot >= 0) {
    S.departed[slot] = true;
    return;
  }
  fail(S, "peer_disconnected", why);
}

void take_end(Session& S, const uint8_t* data, size_t size) {
  if (size != sizeof(w::End)) return;
  w::End e;
  std::memcpy(&e, data, sizeof e);
  if (e.slot >= S.slots || e.slot == S.slot) return;
  S.heard_ms[e.slot] = s_clock();
  if (e.reason == w::kReasonFrameLimit) {
    // The lowest limit wins, but it cannot fall below frames already settled: with logged at 120,
    // a request for 100 becomes 120.
    if (!S.limit || e.frame < S.limit) S.limit = e.frame < S.logged ? S.logged : e.frame;
    return;
  }
  if (e.reason == w::kReasonDesync) {
    fail(S, "desync", "the other player saw the game go out of step");
    return;
  }
  peer_gone(S, e.slot, "the other player left");
}

void take_check(Session& S, const uint8_t* data, size_t size) {
  if (size != sizeof(w::Check)) return;
  w::Check c;
  std::memcpy(&c, data, sizeof c);
  // Other frames would land in the row of a real check: 31 would overwrite row 1, where frame 30
  // is kept.
  if (c.slot >= S.slots || c.slot == S.slot || c.frame == 0 || c.frame % kCheckEvery) return;
  S.heard_ms[c.slot] = s_clock();
  record_check(S.theirs, c.frame, c.crc);
  compare_check(S, c.frame);
}

// A packet of the match from another slot (through the hub or from a guest).
void take_match_packet(Session& S, const uint8_t* data, size_t size) {
  switch (data[0]) {
    case w::kInput:
      take_inputs(S, data, size);
      break;
    case w::kCheck:
      take_check(S, data, size);
      break;
    case w::kEnd:
      take_end(S, data, size);
      break;
    default:
      break;
  }
}

// ---- as a client of the hub

void client_packet(Session& S, const uint8_t* data, size_t size) {
  switch (data[0]) {
    case w::kWelcome: {
      if (size != sizeof(w::Welcome)) return;
      w::Welcome wl;
      std::memcpy(&wl, data, sizeof wl);
      if (wl.slot != S.slot || wl.session_id != S.session_id) return;
      if (S.state == kConnecting) S.state = kWaitingPeers;
      break;
    }
    case w::kPeerHello:
      if (S.state == kWaitingPeers || S.state == kConnecting) take_peer_hello(S, data, size);
      break;
    case w::kPeerLeft: {
      if (size != sizeof(w::PeerLeft)) return;
      w::PeerLeft l;
      std::memcpy(&l, data, sizeof l);
      if (l.slot < S.slots && l.slot != S.slot) peer_gone(S, l.slot, "the hub lost the other player", false);
      break;
    }
    case w::kBye: {
      if (size < sizeof(w::ByeHeader)) return;
      w::ByeHeader b;
      std::memcpy(&b, data, sizeof b);
      char text[w::kMaxByeText + 1] = "";
      size_t n = size - sizeof b < b.text_len ? size - sizeof b : b.text_len;
      if (n > w::kMaxByeText) n = w::kMaxByeText;
      for (size_t i = 0; i < n; ++i) {
        char c = char(data[sizeof b + i]);
        // The text is printed to the log, so bytes outside printable ASCII become question marks;
        // a newline, for example, shows as one.
        text[i] = (c >= 32 && c < 127) ? c : '?';
      }
      text[n] = 0;
      if (S.limit && S.logged >= S.limit) {
        finish(S);
      } else {
        fail(S, reason_code(b.reason), n ? text : "the hub refused the match");
      }
      break;
    }
    default:
      // Match packets that arrive before the start are dropped. Inputs lose nothing by it, since
      // they are resent until acknowledged.
      if (S.state == kRunning) take_match_packet(S, data, size);
      break;
  }
}

// ---- as the hub (a LAN host)

int slot_of(ENetPeer* p) { return int(reinterpret_cast<intptr_t>(p->data)) - 1; }

void refuse(Session& S, ENetPeer* p, uint8_t reason, const char* text) {
  uint8_t buffer[sizeof(w::ByeHeader) + w::kMaxByeText];
  size_t n = std::strlen(text);
  if (n > w::kMaxByeText) n = w::kMaxByeText;
  w::ByeHeader b{w::kBye, reason, 0xff, uint8_t(n)};
  std::memcpy(buffer, &b, sizeof b);
  std::memcpy(buffer + sizeof b, text, n);
  put(p, w::kChannelControl, ENET_PACKET_FLAG_RELIABLE, buffer, sizeof b + n);
  // The delayed disconnect lets the queued refusal go out first; an immediate one would discard
  // it.
  enet_peer_disconnect_later(p, 0);
}

// Seats one guest after checks in order: match and ticket, free seat, ROM, rules, then state.
// Nothing is stored before the last check passes, so a refusal leaves the seats as they were; a
// mod mismatch also ends the match.
void hub_hello(Session& S, ENetPeer* p, const uint8_t* data, size_t size) {
  if (slot_of(p) >= 0) return;  // one hello per connection
  if (size != sizeof(w::Hello)) {
    refuse(S, p, w::kReasonMalformed, "malformed hello");
    return;
  }
  w::Hello h;
  std::memcpy(&h, data, sizeof h);
  if (h.session_id != S.session_id || h.slot >= S.slots || h.slot == S.slot ||
      std::memcmp(h.ticket, S.ticket, sizeof h.ticket)) {
    refuse(S, p, w::kReasonBadTicket, "unknown match, seat or ticket");
    return;
  }
  if (S.guests[h.slot]) {
    refuse(S, p, w::kReasonSlotTaken, "that seat is taken");
    return;
  }
  if (std::memcmp(h.rom_sha256, S.hello.rom_sha256, sizeof h.rom_sha256)) {
    refuse(S, p, w::kReasonGameMismatch, "another ROM");
    return;
  }
  if (const char* why = hello_mismatch(S, h)) {
    if (!std::strcmp(why, "mods_mismatch")) {
      // The match cannot run with these players: it ends on both sides.
      refuse(S, p, w::kReasonModsMismatch, "another mod set");
      fail(S, why, "the other player's mod set differs");
    } else
      refuse(S, p, w::kReasonVersionMismatch, "another build or other match rules");
    return;
  }
  if (S.state == kRunning || S.state == kEnded) {
    refuse(S, p, w::kReasonExpired, "the match has started");
    return;
  }
  S.guests[h.slot] = p;
  p->data = reinterpret_cast<void*>(intptr_t(h.slot) + 1);
  // The ticket is cleared before the hello is stored, because this copy is passed on to the other
  // guests, who should not learn it.
  std::memset(h.ticket, 0, sizeof h.ticket);
  S.guest_hello[h.slot] = h;
  uint8_t mask = uint8_t(1u << S.slot);
  for (int s = 0; s < S.slots; ++s)
    if (S.guests[s]) mask |= uint8_t(1u << s);
  w::Welcome wl{w::kWelcome, h.slot, uint8_t(S.slots), mask, S.session_id};
  put(p, w::kChannelControl, ENET_PACKET_FLAG_RELIABLE, &wl, sizeof wl);
  // Each side learns the other's hello.
  w::Hello ours = S.hello;
  ours.type = w::kPeerHello;
  std::memset(ours.ticket, 0, sizeof ours.ticket);
  put(p, w::kChannelControl, ENET_PACKET_FLAG_RELIABLE, &ours, sizeof ours);
  w::Hello theirs = h;
  theirs.type = w::kPeerHello;
  // Guests have no direct connection to each other, so the newcomer gets each earlier guest's
  // hello and each of them gets the newcomer's.
  for (int s = 0; s < S.slots; ++s) {
    if (!S.guests[s] || s == h.slot) continue;
    w::Hello other = S.guest_hello[s];
    other.type = w::kPeerHello;
    put(p, w::kChannelControl, ENET_PACKET_FLAG_RELIABLE, &other, sizeof other);
    put(S.guests[s], w::kChannelControl, ENET_PACKET_FLAG_RELIABLE, &theirs, sizeof theirs);
  }
  S.seen[h.slot] = true;
  S.heard_ms[h.slot] = s_clock();
}

void hub_packet(Session& S, ENetPeer* p, uint8_t channel, const uint8_t* data, size_t size) {
  if (data[0] == w::kHello) {
    hub_hello(S, p, data, size);
    return;
  }
  int slot = slot_of(p);
  if (slot < 0 || size < 2) return;
  if (data[0] != w::kInput && data[0] != w::kCheck && data[0] != w::kEnd) return;
  if (data[1] != slot) return;  // a peer speaks for its own slot only
  for (int s = 0; s < S.slots; ++s)
    if (S.guests[s] && s != slot) put(S.guests[s], channel, data[0] == w::kInput ? ENET_PACKET_FLAG_UNSEQUENCED : ENET_PACKET_FLAG_RELIABLE, data, size);
  // The relaying above does not depend on the hub's state, so guests can still exchange inputs and
  // acks after the hub's own match has ended.
  if (S.state == kRunning) take_match_packet(S, data, size);
}

void hub_left(Session& S, ENetPeer* p) {
  int slot = slot_of(p);
  p->data = nullptr;
  if (slot < 0 || S.guests[slot] != p) return;
  S.guests[slot] = nullptr;
  w::PeerLeft l{w::kPeerLeft, uint8_t(slot), w::kReasonNone, 0};
  for (ENetPeer* g : S.guests)
    if (g) put(g, w::kChannelControl, ENET_PACKET_FLAG_RELIABLE, &l, sizeof l);
  peer_gone(S, slot, "the other player's connection dropped");
}

// ---- service

// Inside ENet's receive: the hub's cookie for our connect under way is kept
// for the service loop, which connects again with it.
int ENET_CALLBACK hear_cookie(ENetHost* host, ENetEvent*) {
  // The callback receives no session, so the global is used, and the host comparison turns down a
  // call for another host. A result of 1 tells ENet that the packet has been dealt with.
  Session* S = s_session;
  return S && S->host == host && S->cookie.hear(host) ? 1 : 0;
}

// Does the network work without blocking, both for the pump and before each frame. Order matters:
// due packets go out, received ones are handled, and then the state is judged on fresh data.
void service(Session& S) {
  if (!S.host) return;
  flush_due(S);
  ENetEvent ev;
  while (S.host && enet_host_service(S.host, &ev, 0) > 0) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT:
        // A zero limit keeps ENet's default, while both time bounds take our silence timeout, so
        // ENet does not give up on its own, different schedule.
        enet_peer_timeout(ev.peer, 0, S.timeout_ms, S.timeout_ms);
        if (!S.hub && ev.peer == S.hub_peer) put(ev.peer, w::kChannelControl, ENET_PACKET_FLAG_RELIABLE, &S.hello, sizeof S.hello);
        break;
      case ENET_EVENT_TYPE_RECEIVE:
        if (ev.packet->dataLength >= 1 && ev.packet->data[0] <= w::kMatchTypeLast) {
          if (S.hub)
            hub_packet(S, ev.peer, ev.channelID, ev.packet->data, ev.packet->dataLength);
          else if (ev.peer == S.hub_peer)
            client_packet(S, ev.packet->data, ev.packet->dataLength);
        }
        // Freed here in every case, so the handlers copy what they keep and hold no pointer into
        // the packet.
        enet_packet_destroy(ev.packet);
        break;
      case ENET_EVENT_TYPE_DISCONNECT:
        if (S.hub) {
          hub_left(S, ev.peer);
        } else if (ev.peer == S.hub_peer) {
          S.hub_peer = nullptr;
          peer_gone(S, -1, "the connection to the hub dropped");
        }
        break;
      default:
        break;
    }
  }
  if (S.host && S.cookie.retry(S.host, &S.hub_peer, w::kChannelCount) == w::CookieRetry::kFailed)
    peer_gone(S, -1, "the connection to the hub dropped");
  if (S.state == kEnded) return;
  uint64_t now = s_clock();
  if (S.state == kConnecting || S.state == kWaitingPeers) {
    if (everyone_seen(S)) {
      begin_running(S);
    } else if (now - S.start_ms > S.connect_timeout_ms) {
      fail(S, S.transport == 2 ? "connect_timeout_lan" : "connect_timeout_ice", "the other player never arrived");
    }
    return;
  }
  for (int s = 0; s < S.slots; ++s)
    if (S.departed[s] && !S.done[s] && S.limit && confirmed_upto(S) > S.limit) S.done[s] = true;
  for (int s = 0; s < S.slots; ++s)
    if (s != S.slot && !S.done[s] && now - S.heard_ms[s] > S.timeout_ms) {
      peer_gone(S, s, "nothing heard from the other player");
      return;
    }
  // Runs even while the frame loop is stalled. Without it, one lost packet could leave both sides
  // waiting for an input that nobody sends again.
  if (now - S.sent_ms >= kResendMs) send_inputs(S);
  settle(S);
  // Settling our last frame is not enough: a peer may still lack our inputs, and stopping now
  // would leave it stuck short of the limit.
  if (S.state == kRunning && S.limit && S.logged >= S.limit && remote_done(S)) finish(S);
}

bool parse_endpoint(const char* text, ENetAddress* out) {
  if (!text) return false;
  const char* colon = std::strrchr(text, ':');
  if (!colon || colon == text || size_t(colon - text) >= 64) return false;
  char host[64];
  std::memcpy(host, text, size_t(colon - text));
  host[colon - text] = 0;
  char* end = nullptr;
  errno = 0;
  long port = std::strtol(colon + 1, &end, 10);
  if (errno || end == colon + 1 || *end || port < 1 || port > 65535) return false;
  // Numeric addresses only: a name would wait on the resolver mid-frame.
  if (enet_address_set_host_ip(out, host) != 0) return false;
  out->port = uint16_t(port);
  return true;
}

// Everything queued goes out before the connections close, so the peers
// learn why the match ended (a bounded wait: a peer that is gone never
// answers).
void close_session(Session& S) {
  if (!S.host) return;
  for (auto& o : S.out) o.due = 0;
  flush_due(S);
  S.out.clear();
  int open = 0;
  for (size_t i = 0; i < S.host->peerCount; ++i) {
    ENetPeer* p = &S.host->peers[i];
    if (p->state == ENET_PEER_STATE_CONNECTED) {
      enet_peer_disconnect_later(p, 0);
      ++open;
    }
  }
  uint64_t until = s_clock() + 500;
  ENetEvent ev;
  while (open > 0 && s_clock() < until) {
    int r = enet_host_service(S.host, &ev, 10);
    if (r < 0) break;
    // Packets still arriving must be freed even though nobody reads them. A disconnect event
    // lowers the count and can end the wait early.
    if (r > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
    if (r > 0 && ev.type == ENET_EVENT_TYPE_DISCONNECT) --open;
  }
  enet_host_destroy(S.host);
  S.host = nullptr;
}

}  // namespace

void snes_netplay_set_frame_prologue(void (*prologue)()) { s_frame_prologue = prologue; }

// Must be called before snes_netplay_start, which refuses to run without it. The mod hash below
// has no such check.
void snes_netplay_set_rom_sha256(const uint8_t sha256[32]) {
  if (!sha256) return;
  std::memcpy(s_rom_sha, sha256, 32);
  s_rom_sha_set = true;
}

void snes_netplay_set_mods_sha256(const uint8_t sha256[32]) {
  if (sha256) std::memcpy(s_mods_sha, sha256, 32);
}

bool snes_netplay_ticket_from_env(SnesNetplayConfig* c) {
  const char* v = env("SNES_NET_TICKET");
  if (!c || !v) return false;
  uint8_t t[16];
  bool ok = std::strlen(v) == 32;
  for (int i = 0; ok && i < 32; ++i) {
    // Two digits make one byte, the high half first: "a5" becomes 0xA5. The | 0x20 folds capitals
    // to small letters, so 'A' also gives 10.
    int d = std::isxdigit(static_cast<unsigned char>(v[i])) ? (v[i] <= '9' ? v[i] - '0' : (v[i] | 0x20) - 'a' + 10) : -1;
    if (d < 0) ok = false;
    else if (i % 2 == 0) t[i / 2] = uint8_t(d << 4);
    else t[i / 2] |= uint8_t(d);
  }
  if (!ok) {
    std::fprintf(stderr, "[netplay] SNES_NET_TICKET is not 32 hex digits; ignored\n");
    return false;
  }
  std::memcpy(c->ticket, t, sizeof t);
  return true;
}

// Returns 0 once hosting or the connection attempt is under way, not when the match runs. A
// failure after the session is created leaves it ended but in place, so its code and sentence can
// be read.
int snes_netplay_start(const SnesNetplayConfig* c) {
  if (!c) return -1;
  if (s_session && s_session->state != kEnded) return -1;  // one match at a time
  snes_netplay_shutdown();
  auto* S = new Session();
  s_session = S;
  S->slot = c->local_slot;
  S->slots = c->slot_count;
  S->delay = c->input_delay;
  S->rollback = c->rb_mode != 0;
  S->prediction = c->rb_prediction > 0 ? c->rb_prediction : kDefaultPrediction;
  if (S->prediction > kMaxPrediction) S->prediction = kMaxPrediction;
  S->session_id = c->session_id;
  S->transport = c->transport;
  S->hub = c->host_hub != 0;
  std::memcpy(S->ticket, c->ticket, sizeof S->ticket);
  S->timeout_ms = env_u32("SNES_NET_TIMEOUT_MS", kDefaultTimeoutMs, 600000);
  S->connect_timeout_ms = env_u32("SNES_NET_CONNECT_TIMEOUT_MS", S->timeout_ms, 600000);
  S->lag_ms = env_u32("SNES_NET_TEST_LAG_MS", 0, 5000);
  S->jitter_ms = env_u32("SNES_NET_TEST_JITTER_MS", 0, 5000);
  S->loss_percent = env_u32("SNES_NET_TEST_LOSS_PERCENT", 0, 90);
  S->rng ^= env_u32("SNES_NET_TEST_SEED", 0, UINT32_MAX) * 0x2545F4914F6CDD1Dull + uint64_t(S->slot);
  S->start_ms = s_clock();
  if (S->transport == 1) {
    fail(*S, "transport_unavailable", "this build has no ICE transport");
    return -1;
  }
  if (S->slots < 2 || S->slots > w::kMaxSlots || S->slot < 0 || S->slot >= S->slots || S->delay < 0 ||
      S->delay > kMaxDelay || !g_snes) {
    fail(*S, "netplay_start_failed", "seat, seat count or input delay out of range");
    return -1;
  }
  if (!s_rom_sha_set) {
    fail(*S, "netplay_start_failed", "no ROM identity");
    return -1;
  }
  // With a prediction of 8 there are 11 cells. If frame 100 lacks an input, frame 107 is the last
  // to run and stores cell 108, so 100 to 108 must be held at once.
  S->ring.resize(S->rollback ? size_t(S->prediction) + 3 : 3);
  for (int s = 0; s < S->slots; ++s) {
    // Both marks start just past the empty delay frames, which need neither sending nor
    // acknowledging.
    S->known_upto[s] = uint32_t(S->delay) + 1;
    S->peer_ack[s] = uint32_t(S->delay) + 1;
  }
  w::Hello& h = S->hello;
  h.type = w::kHello;
  h.version = w::kVersion;
  h.slot = uint8_t(S->slot);
  h.slot_count = uint8_t(S->slots);
  h.session_id = S->session_id;
  std::memcpy(h.ticket, S->ticket, sizeof h.ticket);
  std::memcpy(h.rom_sha256, s_rom_sha, sizeof h.rom_sha256);
  std::memcpy(h.mods_sha256, s_mods_sha, sizeof h.mods_sha256);
  // strncpy fills the rest of the field with zeros, which matters because hello_mismatch compares
  // it whole.
  std::strncpy(h.build_id, w::build_id(), sizeof h.build_id);
  h.input_delay = uint32_t(S->delay);
  h.flags = S->rollback ? 1u : 0u;

  if (!s_enet_ready) {
    if (enet_initialize() != 0) {
      fail(*S, "netplay_start_failed", "ENet did not start");
      return -1;
    }
    s_enet_ready = true;
    std::atexit(enet_deinitialize);
  }
  ENetAddress address{};
  if (!parse_endpoint(S->hub ? c->bind : c->peer, &address)) {
    fail(*S, "netplay_start_failed", "the address is not a numeric address:port");
    return -1;
  }
  if (S->hub) {
    // Twice as many connections as slots leaves room for extra ones, which can then be told why
    // they are refused.
    S->host = enet_host_create(&address, size_t(S->slots) * 2, w::kChannelCount, 0, 0);
    if (!S->host) {
      fail(*S, "netplay_start_failed", "the host's port could not be bound");
      return -1;
    }
    S->state = kWaitingPeers;
  } else {
    S->host = enet_host_create(nullptr, 1, w::kChannelCount, 0, 0);
    if (S->host) {
      S->host->intercept = hear_cookie;
      S->hub_peer = enet_host_connect(S->host, &address, w::kChannelCount, 0);
    }
    if (!S->host || !S->hub_peer) {
      fail(*S, "netplay_start_failed", "no connection could be opened");
      return -1;
    }
    S->state = kConnecting;
  }
  // The local slot gets no hello, so it is marked here; everyone_seen would otherwise never hold.
  S->seen[S->slot] = true;
  std::fprintf(stderr, "[netplay] session %u: slot %d of %d, %s %s\n", S->session_id, S->slot + 1, S->slots,
               S->hub ? "hosting at" : "hub", S->hub ? c->bind : c->peer);
  return 0;
}

int snes_netplay_active() { return s_session && s_session->state != kIdle ? 1 : 0; }
int snes_netplay_is_running() { return s_session && s_session->state == kRunning ? 1 : 0; }
int snes_netplay_rollback_active() { return s_session && s_session->rollback ? 1 : 0; }
int snes_netplay_quiesced() { return 0; }
int snes_netplay_draining() { return s_session && s_session->limit && s_session->next > s_session->limit ? 1 : 0; }
int snes_netplay_ice_failed() { return 0; }
int snes_netplay_is_spectator() { return 0; }
int snes_netplay_is_host() { return s_session && s_session->slot == 0 ? 1 : 0; }
const char* snes_netplay_transport_name() {
  if (!s_session) return "none";
  return s_session->transport == 2 ? "lan" : "relay";
}
int snes_netplay_local_slot() { return s_session ? s_session->slot : -1; }
int snes_netplay_slot_count() { return s_session ? s_session->slots : 2; }
int snes_netplay_input_player() { return s_session ? s_session->slot : 0; }
uint32_t snes_netplay_sim_tick() { return s_session ? s_session->next - 1 : 0; }
uint32_t snes_netplay_frames_finished() { return s_session ? s_session->logged : 0; }
// Positive when confirmed inputs lie ahead, negative while predicting: with inputs known before 10
// and next at 13, the result is -3.
int snes_netplay_remote_lead() {
  if (!s_session) return 0;
  uint32_t c = confirmed_upto(*s_session);
  return int(c) - int(s_session->next);
}
uint32_t snes_netplay_published_inputs() { return s_session ? s_session->known_upto[s_session->slot] - 1 : 0; }
uint32_t snes_netplay_active_mask() {
  if (!s_session) return 0;
  uint32_t m = 0;
  for (int s = 0; s < s_session->slots; ++s)
    if (s_session->seen[s]) m |= 1u << s;
  return m;
}
int snes_netplay_input_delay() { return s_session ? s_session->delay : 2; }
int snes_netplay_connect_timed_out() {
  return s_session && s_session->failed && !std::strncmp(s_session->code, "connect_timeout", 15) ? 1 : 0;
}
// snes_netplay_poll_admit answers 1 without a session, so the second test keeps this at 0 then.
int snes_netplay_needs_local_sample() { return snes_netplay_poll_admit() && snes_netplay_is_running(); }
int snes_netplay_input_desync() { return s_session && !std::strcmp(s_session->code, "desync") ? 1 : 0; }
int snes_netplay_peer_disconnected() { return s_session && !std::strcmp(s_session->code, "peer_disconnected") ? 1 : 0; }
int snes_netplay_refusal() { return s_session && !std::strcmp(s_session->code, "version_mismatch") ? 1 : 0; }

int snes_netplay_poll_admit() {
  if (!s_session) return 1;
  const Session& S = *s_session;
  if (S.state != kRunning) return 0;
  if (S.limit && S.next > S.limit) return 0;
  // If frame 100 is the first to lack an input, delay-sync stops after 99, while rollback with a
  // prediction of 8 goes on through 107.
  uint32_t confirmed = confirmed_upto(S);  // the first frame some input is missing for
  if (!S.rollback) return S.next < confirmed ? 1 : 0;
  return S.next < confirmed + uint32_t(S.prediction) ? 1 : 0;
}

// Nothing else moves the machine during a match: no shared menu.
int snes_netplay_menu_open() { return 0; }
int snes_netplay_menu_paused() { return 0; }
int snes_netplay_menu_ready() { return 0; }
int snes_netplay_menu_idle() { return 0; }
int snes_netplay_menu_save(int) { return 0; }
int snes_netplay_menu_load(int) { return 0; }
int snes_netplay_menu_close() { return 0; }
int snes_netplay_request_save(int) { return 0; }
int snes_netplay_request_load(int) { return 0; }
int snes_netplay_state_barrier() { return 0; }
void snes_netplay_menu_cursor(int) {}
void snes_netplay_set_profile_caps(uint32_t) {}
void snes_netplay_set_sync_byte_hooks(void*, void*) {}

// Announces a quit only if the match has not ended, then waits up to 500 ms in close_session for
// the connections to close. Without a session it does nothing.
void snes_netplay_shutdown() {
  if (!s_session) return;
  Session& S = *s_session;
  if (S.state == kRunning || S.state == kWaitingPeers || S.state == kConnecting) {
    w::End e{w::kEnd, uint8_t(S.slot), w::kReasonQuit, 0, S.next - 1};
    send(S, nullptr, w::kChannelControl, true, &e, sizeof e);
  }
  close_session(S);
  delete s_session;
  s_session = nullptr;
}

void snes_netplay_connect_wait_reset() {
  if (s_session) s_session->start_ms = s_clock();
}
void snes_netplay_stage_local(uint32_t) {}
void snes_netplay_pump() {
  if (s_session) service(*s_session);
}
void snes_netplay_apply_host_sync() {}
void snes_netplay_finish_frame() {}
void snes_netplay_diag_tick() {}
void snes_netplay_log_peer_disconnect() {
  if (s_session && s_session->failed) std::fprintf(stderr, "[netplay] %s\n", s_session->sentence);
}
void snes_netplay_note_slow_operation(const char* what, double ms) {
  if (s_session && ms > 50) std::fprintf(stderr, "[netplay] slow %s: %.1f ms\n", what ? what : "operation", ms);
}

// Tries to advance the match by one frame and returns 1 if it did. After a 0 the caller tries
// again later, unless the match has ended. The low 12 bits of word are the local pad.
int snes_netplay_run_frame(uint32_t word) {
  if (!s_session) return 0;
  Session& S = *s_session;
  service(S);
  if (!snes_netplay_poll_admit()) return 0;
  // The pad read now takes effect delay frames later, which gives it time to reach the others: at
  // next 10 and a delay of 2 it is stored for frame 12.
  uint32_t target = S.next + uint32_t(S.delay);
  // An input already stored for that frame is kept, since it may have been sent and every side
  // must use the same value.
  if (S.input_frame[S.slot][target % kInputRing] != target) {
    S.input[S.slot][target % kInputRing] = uint16_t(word & 0xFFF);
    S.input_frame[S.slot][target % kInputRing] = target;
  }
  while (known(S, S.slot, S.known_upto[S.slot])) ++S.known_upto[S.slot];
  // Sent before any replay or simulation, so the time those take does not hold up the input.
  send_inputs(S);
  if (S.rollback_from && !replay(S)) return 0;
  if (!simulate(S, S.next, true)) return 0;
  ++S.next;
  settle(S);
  return 1;
}

// Frame 0 is ignored, as a limit of 0 means none. Each side may propose a limit, and a lower one
// replaces the current one unless frames past it are already settled.
void snes_netplay_end_at(uint32_t frame) {
  if (!s_session || s_session->state == kEnded || frame == 0) return;
  Session& S = *s_session;
  if (!S.limit || frame < S.limit) S.limit = frame < S.logged ? S.logged : frame;
  if (S.limit_told) return;
  S.limit_told = true;
  w::End e{w::kEnd, uint8_t(S.slot), w::kReasonFrameLimit, 0, S.limit};
  send(S, nullptr, w::kChannelControl, true, &e, sizeof e);
}

// Ends the local match at once without waiting for the peers. The connection stays open until
// snes_netplay_shutdown, which finds the state ended and sends no second message.
void snes_netplay_quit() {
  if (!s_session || s_session->state == kEnded) return;
  Session& S = *s_session;
  w::End e{w::kEnd, uint8_t(S.slot), w::kReasonQuit, 0, S.next - 1};
  send(S, nullptr, w::kChannelControl, true, &e, sizeof e);
  flush_due(S);
  if (S.host) enet_host_flush(S.host);
  S.state = kEnded;
  S.finished = true;
}

int snes_netplay_ended() { return s_session && s_session->state == kEnded ? 1 : 0; }
int snes_netplay_failed() { return s_session && s_session->failed ? 1 : 0; }
const char* snes_netplay_error_code() { return s_session ? s_session->code : ""; }
const char* snes_netplay_error_sentence() { return s_session ? s_session->sentence : ""; }
uint32_t snes_netplay_rollback_count() { return s_session ? s_session->rollbacks : 0; }
uint32_t snes_netplay_rollback_frames() { return s_session ? s_session->rollback_frames : 0; }
void snes_netplay_set_clock_for_test(uint64_t (*now_ms)()) { s_clock = now_ms ? now_ms : steady_ms; }

bool snes_netplay_digest_open(const char* path) {
  snes_netplay_digest_close();
  if (!path || !*path) return false;
  s_digest = std::fopen(path, "w");
  if (!s_digest) {
    std::fprintf(stderr, "[netplay] cannot write the digest log %s: %s\n", path, std::strerror(errno));
    return false;
  }
  // A session saves the machine before its first frame, and saving settles a
  // field of the CPU record that the first frame's state would otherwise
  // show: a run without one saves it too, so their digests compare.
  size_t bound = RtlRollbackSnapshotBound();
  if (g_snes && bound && bound != SIZE_MAX) {
    s_digest_buffer.resize(bound);
    RtlNetplaySnapshotToMemory(s_digest_buffer.data(), s_digest_buffer.size());
  }
  return true;
}

void snes_netplay_digest_offline_frame(uint32_t frame) {
  // During a session settle writes the log, with final frames alone; writing here as well would
  // mix in a second set of lines.
  if (!s_digest || (s_session && s_session->state != kIdle)) return;
  size_t bound = RtlRollbackSnapshotBound();
  if (bound == 0 || bound == SIZE_MAX) return;
  if (s_digest_buffer.size() < bound) s_digest_buffer.resize(bound);
  size_t size = RtlNetplaySnapshotToMemory(s_digest_buffer.data(), s_digest_buffer.size());
  if (size) write_digest(frame, state_crc(s_digest_buffer.data(), size));
}

void snes_netplay_digest_close() {
  if (s_digest) std::fclose(s_digest);
  s_digest = nullptr;
}

void snes_netplay_request_return_to_lobby() { s_return_to_lobby = 1; }
int snes_netplay_return_to_lobby_requested() { return s_return_to_lobby; }
void snes_netplay_clear_return_to_lobby() { s_return_to_lobby = 0; }

// The replay writer: commands posted into the ring by the emulation thread
// (a 28-byte header of seven little-endian words, then the payload) and
// carried out against the disk by the writer thread.
#include "runtime/replay_writer.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/diag_ring.h"

namespace {

constexpr uint32_t kRingBytes = 16u << 20;
constexpr uint32_t kMaxCommand = kRingBytes - 1;
constexpr uint32_t kHeaderBytes = 28;

// Word 0 of the header. kEnd must stay the highest, because writer_thread() rejects any kind above
// it.
enum : uint32_t { kBegin = 0, kSnapshot = 1, kLine = 2, kFrame = 3, kRemove = 4, kEnd = 5 };
enum : uint32_t { kFull = 1, kInvalid = 2, kFileFailed = 3 };

// The begin payload: NUL-terminated texts at fixed places.
constexpr uint32_t kPathAt = 0, kPathBytes = 1280;
// Fields lie back to back: 0 + 1280 = 1280, then 1792, 2992 and 4192, up to 20576 in all. Moving
// one means moving those after it.
constexpr uint32_t kHeaderAt = 1280, kHeaderTextBytes = 512;
constexpr uint32_t kConfigAt = 1792, kConfigBytes = 1200;
constexpr uint32_t kModsAt = 2992, kModsBytes = 1200;
constexpr uint32_t kModsTextAt = 4192, kModsTextBytes = 16384;
constexpr uint32_t kBeginBytes = 20576;
static_assert(kModsTextAt + kModsTextBytes == kBeginBytes);
constexpr uint32_t kRemovePathBytes = 1400;
// Names derived from the replay path: the longest suffix is ".config.ini".
constexpr size_t kDerivedSuffixBytes = 12;
// A path of 1279 characters plus the 11 of ".config.ini" and a NUL needs 1291 bytes, so 1292 are
// enough.
constexpr size_t kDerivedBytes = kPathBytes + kDerivedSuffixBytes;

// Gives string literals, which stay valid after the writer is freed; code 0, no error, gives null.
const char* error_text(uint32_t code) {
  switch (code) {
    case kFull: return "replay disk writer fell behind; bounded queue full";
    case kInvalid: return "invalid or oversized replay write";
    case kFileFailed: return "replay file write failed";
    default: return nullptr;
  }
}

// Takes the running hash as input so that two pieces can be hashed as one run; with n 0 it returns
// h unchanged.
uint32_t fnv1a(uint32_t h, const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}
constexpr uint32_t kFnvBasis = 0x811C9DC5u;

}  // namespace

// Lives in one zeroed heap block. The posting side uses only the ring and the thread handle; the
// files, path and begin buffer belong to the writer thread and so need no lock. `offset` counts
// the snapshot bytes put into the .sav since the last begin.
struct SnesReplayWriter {
  SDL_Thread* thread;
  DiagRing ring;
  // The writer thread's own.
  FILE* replay;
  FILE* sav;
  uint64_t offset;
  char path[kDerivedBytes];
  uint8_t begin[kBeginBytes];
  // Memory of the ring, which is given this address, so the struct must not be moved or copied.
  uint8_t storage[kRingBytes];
};

namespace {

// A null file counts as closed, and clearing the pointer makes a second call do nothing. fclose()
// can fail on data still buffered, so its result counts as a write result.
bool close_file(FILE** f) {
  if (!*f) return true;
  bool ok = std::fclose(*f) == 0;
  *f = nullptr;
  return ok;
}

bool close_files(SnesReplayWriter* w) {
  bool ok = close_file(&w->replay);
  // The second close stands before && ok so that it runs even when the first failed.
  return close_file(&w->sav) && ok;
}

FILE* create(const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (f) std::setvbuf(f, nullptr, _IOFBF, 65536);
  return f;
}

// Copies `from` to `to` in 8 KiB chunks; a missing source is no error.
bool copy_file(const char* from, const char* to) {
  FILE* in = std::fopen(from, "rb");
  if (!in) return errno == ENOENT;
  FILE* out = std::fopen(to, "wb");
  bool ok = out != nullptr;
  uint8_t chunk[8192];
  while (ok) {
    size_t n = std::fread(chunk, 1, sizeof chunk, in);
    if (n && std::fwrite(chunk, 1, n, out) != n) ok = false;
    if (n < sizeof chunk) {
      ok = ok && !std::ferror(in);
      break;
    }
  }
  std::fclose(in);
  if (out && std::fclose(out) != 0) ok = false;
  return ok;
}

bool write_text_file(const char* path, const char* text) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  size_t n = std::strlen(text);
  bool ok = std::fwrite(text, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

// Appends the suffix to the whole replay path: "run.txt" gives "run.txt.sav". The text sits in
// w->path, so the next call overwrites it; use it at once.
const char* derived(SnesReplayWriter* w, const char* suffix) {
  std::snprintf(w->path, sizeof w->path, "%.*s%s", static_cast<int>(kPathBytes - 1),
                reinterpret_cast<const char*>(w->begin + kPathAt), suffix);
  return w->path;
}

bool do_begin(SnesReplayWriter* w) {
  if (!close_files(w)) return false;
  const char* replay_path = reinterpret_cast<const char*>(w->begin + kPathAt);
  const char* header = reinterpret_cast<const char*>(w->begin + kHeaderAt);
  w->replay = create(replay_path);
  w->sav = create(derived(w, ".sav"));
  if (!w->replay || !w->sav) return false;
  size_t n = std::strlen(header);
  if (std::fwrite(header, 1, n, w->replay) != n) return false;
  if (!copy_file(reinterpret_cast<const char*>(w->begin + kConfigAt), derived(w, ".config.ini"))) return false;
  if (!copy_file(reinterpret_cast<const char*>(w->begin + kModsAt), derived(w, ".mods.toml"))) return false;
  if (!write_text_file(derived(w, ".mods.txt"), reinterpret_cast<const char*>(w->begin + kModsTextAt))) return false;
  w->offset = 0;
  return true;
}

// Writes n ring bytes at `at` to `f` (null: only hashes) and returns their hash.
bool write_ring(SnesReplayWriter* w, uint32_t at, uint32_t n, FILE* f, uint32_t* hash) {
  const uint8_t *p1, *p2;
  uint32_t n1, n2;
  // A stretch that runs past the ring's end comes in two pieces. Hashing the second from the first
  // one's result gives the same value as hashing them joined.
  w->ring.pieces(at, n, &p1, &n1, &p2, &n2);
  *hash = fnv1a(fnv1a(kFnvBasis, p1, n1), p2, n2);
  if (!f) return true;
  return std::fwrite(p1, 1, n1, f) == n1 && std::fwrite(p2, 1, n2, f) == n2;
}

// Carries out one command; false when it failed.
bool execute(SnesReplayWriter* w, const uint32_t* h, uint32_t payload_at, bool* wrote) {
  uint32_t length = h[1];
  uint32_t hash;
  switch (h[0]) {
    case kBegin:
      if (length != kBeginBytes) return false;
      w->ring.get(payload_at, w->begin, kBeginBytes);
      // A NUL is forced at the end of each field, so the string functions in do_begin() cannot run
      // past it.
      w->begin[kPathAt + kPathBytes - 1] = 0;
      w->begin[kHeaderAt + kHeaderTextBytes - 1] = 0;
      w->begin[kConfigAt + kConfigBytes - 1] = 0;
      w->begin[kModsAt + kModsBytes - 1] = 0;
      w->begin[kModsTextAt + kModsTextBytes - 1] = 0;
      *wrote = true;
      return do_begin(w);
    case kSnapshot:
      // The bytes go to the .sav first, then the replay gets a line with their place, length and
      // hash. After a first snapshot of 1000 bytes ("S 0 1000 ...") the next line starts "S 1000".
      if (!w->replay || !w->sav || !write_ring(w, payload_at, length, w->sav, &hash)) return false;
      *wrote = true;
      if (std::fprintf(w->replay, "S %zu %u %08x\n", static_cast<size_t>(w->offset), length, hash) < 0) return false;
      w->offset += length;
      return true;
    case kLine:
      *wrote = true;
      return w->replay && write_ring(w, payload_at, length, w->replay, &hash);
    case kFrame: {
      if (!w->replay) return false;
      uint32_t hashes[4];
      uint32_t at = payload_at;
      // The four parts are only hashed, not stored. Their lengths are words 3 to 6, and `at` moves
      // on by each: with lengths 100 and 50, the third part starts 150 bytes into the payload.
      for (int i = 0; i < 4; i++) {
        write_ring(w, at, h[3 + i], nullptr, &hashes[i]);
        at = w->ring.advance(at, h[3 + i]);
      }
      *wrote = true;
      return std::fprintf(w->replay, "H %u %08x %08x %08x %08x\n", h[2], hashes[0], hashes[1], hashes[2], hashes[3]) >=
             0;
    }
    case kRemove: {
      char path[kRemovePathBytes + 1];
      uint32_t n = length < kRemovePathBytes ? length : kRemovePathBytes;
      w->ring.get(payload_at, path, n);
      path[n] = 0;
      return std::remove(path) == 0 || errno == ENOENT;
    }
    case kEnd:
      return close_files(w);
    default:
      return false;
  }
}

int writer_thread(void* data) {
  SnesReplayWriter* w = static_cast<SnesReplayWriter*>(data);
  DiagRing& ring = w->ring;
  uint64_t last_flush = diag_writer_now_ms();
  uint32_t at = ring.read_position();
  bool failed = false;
  while (!failed) {
    uint32_t avail = ring.available(at);
    if (avail == 0) {
      // Looked at only when the ring is empty, so commands queued before a stop or a refused post
      // are still carried out.
      if (ring.stopping() || ring.error_code()) break;
      SDL_Delay(2);
      continue;
    }
    uint32_t h[7];
    for (int i = 0; i < 7; i++) h[i] = avail >= kHeaderBytes ? ring.get_u32(ring.advance(at, 4 * i)) : 0;
    // post() publishes whole commands, so a partial one here is an error, not something to wait
    // for. The header size is tested first so that avail - kHeaderBytes cannot wrap below zero.
    if (avail < kHeaderBytes || h[0] > kEnd || h[1] > avail - kHeaderBytes) {
      failed = true;
      break;
    }
    bool wrote = false;
    if (!execute(w, h, ring.advance(at, kHeaderBytes), &wrote)) {
      failed = true;
      break;
    }
    at = ring.advance(at, kHeaderBytes + h[1]);
    // Released only now, because execute() reads the payload in place from the ring.
    ring.release(at);
    uint64_t now = diag_writer_now_ms();
    // Flushes at most every 100 ms, and only after a command that wrote; the .sav goes first, so
    // that this step does not bring a snapshot's line to the file before its bytes.
    if (wrote && now - last_flush >= 100) {
      last_flush = now;
      if ((w->sav && std::fflush(w->sav) != 0) || (w->replay && std::fflush(w->replay) != 0)) failed = true;
    }
  }
  if (!close_files(w)) failed = true;
  if (failed) ring.set_error(kFileFailed);
  return ring.error_code() ? 1 : 0;
}

// An error sticks: nothing here clears it, so after the first one later posts return 0.
bool usable(SnesReplayWriter* w) { return w && !w->ring.stopping() && !w->ring.error_code(); }

int refuse(SnesReplayWriter* w, uint32_t code) {
  w->ring.set_error(code);
  return 0;
}

struct Piece {
  const void* data;
  uint32_t length;
};

// Posts one command whose payload is the pieces back to back.
int post(SnesReplayWriter* w, uint32_t kind, uint32_t frame, const uint32_t lengths[4], const Piece* pieces,
         int count) {
  uint64_t payload = 0;
  for (int i = 0; i < count; i++) payload += pieces[i].length;
  if (payload + kHeaderBytes > kMaxCommand) return refuse(w, kInvalid);
  uint32_t total = static_cast<uint32_t>(payload) + kHeaderBytes;
  // Does not wait for room: the command is refused, and the error it sets turns away the ones
  // after it.
  if (w->ring.free_space() < total) return refuse(w, kFull);
  uint32_t words[7] = {kind, static_cast<uint32_t>(payload), frame, lengths[0], lengths[1], lengths[2], lengths[3]};
  for (uint32_t word : words) w->ring.put_u32(word);
  for (int i = 0; i < count; i++)
    if (pieces[i].length) w->ring.put(pieces[i].data, pieces[i].length);
  // Published last, so the writer thread gets header and payload together.
  w->ring.publish();
  return 1;
}

bool fits(const char* text, size_t field) { return std::strlen(text) < field; }

}  // namespace

SnesReplayWriter* SnesReplayWriterCreate() {
  void* block = std::calloc(1, sizeof(SnesReplayWriter));
  if (!block) return nullptr;
  SnesReplayWriter* w = static_cast<SnesReplayWriter*>(block);
  // The ring must be ready before the thread starts, since the thread reads it at once.
  w->ring.init(w->storage, kRingBytes);
  w->thread = SDL_CreateThread(writer_thread, "snes-replay-writer", w);
  if (!w->thread) {
    std::free(w);
    return nullptr;
  }
  return w;
}

int SnesReplayWriterBegin(SnesReplayWriter* w, const char* replay_path, const char* header, const char* config_path,
                          const char* mods_path, const char* mods_text) {
  if (!usable(w)) return 0;
  if (!replay_path || !header || !config_path || !mods_path || !mods_text || !fits(replay_path, kPathBytes) ||
      std::strlen(replay_path) + kDerivedSuffixBytes > kDerivedBytes || !fits(header, kHeaderTextBytes) ||
      !fits(config_path, kConfigBytes) || !fits(mods_path, kModsBytes) || !fits(mods_text, kModsTextBytes))
    return refuse(w, kInvalid);
  static thread_local uint8_t payload[kBeginBytes];
  // Clearing the payload supplies the NUL after each text and wipes what an earlier begin left.
  std::memset(payload, 0, sizeof payload);
  std::memcpy(payload + kPathAt, replay_path, std::strlen(replay_path));
  std::memcpy(payload + kHeaderAt, header, std::strlen(header));
  std::memcpy(payload + kConfigAt, config_path, std::strlen(config_path));
  std::memcpy(payload + kModsAt, mods_path, std::strlen(mods_path));
  std::memcpy(payload + kModsTextAt, mods_text, std::strlen(mods_text));
  const uint32_t lengths[4] = {kBeginBytes, 0, 0, 0};
  Piece piece{payload, kBeginBytes};
  return post(w, kBegin, 0, lengths, &piece, 1);
}

int SnesReplayWriterSnapshot(SnesReplayWriter* w, const void* bytes, size_t length) {
  if (!usable(w)) return 0;
  // Checked before the length is narrowed to 32 bits. Null is accepted for an empty snapshot.
  if ((!bytes && length) || length > kMaxCommand) return refuse(w, kInvalid);
  const uint32_t lengths[4] = {static_cast<uint32_t>(length), 0, 0, 0};
  Piece piece{bytes, static_cast<uint32_t>(length)};
  return post(w, kSnapshot, 0, lengths, &piece, 1);
}

// The text goes to the replay as it is, without its NUL; a line end must be part of it. Null text
// returns 0 without setting an error.
int SnesReplayWriterLine(SnesReplayWriter* w, const char* text) {
  if (!usable(w) || !text) return 0;
  size_t length = std::strlen(text);
  if (length > kMaxCommand) return refuse(w, kInvalid);
  const uint32_t lengths[4] = {static_cast<uint32_t>(length), 0, 0, 0};
  Piece piece{text, static_cast<uint32_t>(length)};
  return post(w, kLine, 0, lengths, &piece, 1);
}

int SnesReplayWriterFrame(SnesReplayWriter* w, uint32_t frame, const void* part0, size_t length0, const void* part1,
                          size_t length1, const void* part2, size_t length2, const void* part3, size_t length3) {
  if (!usable(w)) return 0;
  const void* parts[4] = {part0, part1, part2, part3};
  const size_t sizes[4] = {length0, length1, length2, length3};
  Piece pieces[4];
  uint32_t lengths[4];
  for (int i = 0; i < 4; i++) {
    if (sizes[i] > kMaxCommand || (!parts[i] && sizes[i])) return refuse(w, kInvalid);
    lengths[i] = static_cast<uint32_t>(sizes[i]);
    pieces[i] = {parts[i], lengths[i]};
  }
  return post(w, kFrame, frame, lengths, pieces, 4);
}

int SnesReplayWriterRemove(SnesReplayWriter* w, const char* path) {
  if (!usable(w)) return 0;
  if (!path || !fits(path, kRemovePathBytes)) return refuse(w, kInvalid);
  uint32_t length = static_cast<uint32_t>(std::strlen(path)) + 1;
  const uint32_t lengths[4] = {length, 0, 0, 0};
  Piece piece{path, length};
  return post(w, kRemove, 0, lengths, &piece, 1);
}

// Only closes the files: the thread runs on and another begin may follow.
int SnesReplayWriterEnd(SnesReplayWriter* w) {
  if (!usable(w)) return 0;
  const uint32_t lengths[4] = {0, 0, 0, 0};
  return post(w, kEnd, 0, lengths, nullptr, 0);
}

const char* SnesReplayWriterError(SnesReplayWriter* w) { return w ? error_text(w->ring.error_code()) : nullptr; }

const char* SnesReplayWriterDestroy(SnesReplayWriter* w) {
  if (!w) return nullptr;
  // The order matters: unless a command fails, the thread empties the queue, and it closes its
  // files before the wait returns. Only then is its error final and may the block be freed. The
  // caller must not use w again.
  w->ring.request_stop();
  SDL_WaitThread(w->thread, nullptr);
  const char* text = error_text(w->ring.error_code());
  std::free(w);
  return text;
}

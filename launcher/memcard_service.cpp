// The card service: two panes, each a draft over the bytes read from its
// card file. Every change edits the draft only and counts a new revision; a
// request prepared against another revision is refused, so nothing acts on
// a save the player no longer sees. A save re-reads the file (an outside
// change refuses it), keeps the file as it was in both backup folders under
// its SHA-256 (read back and verified; a sound existing copy is reused) and
// only then publishes the draft through the atomic writer.
#include "launcher/memcard_service.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/sha256.h"
#include "common/util.h"
#include "launcher/memcard_format.h"

namespace {

constexpr size_t kFrameBytes = 128;
// The largest single-save file: one directory frame and 15 blocks of 8 KiB, 128 + 15 * 8192 =
// 123008 bytes.
constexpr size_t kMcsMax = kFrameBytes + 15 * kMemcardBlockBytes;

// State byte of a directory frame. It tells whether the block is in use and where it stands in its
// save's chain; the deleted states keep that position but give the block up for reuse.
enum : uint8_t {
  kFree = 0xA0,
  kFirst = 0x51,
  kMiddle = 0x52,
  kLast = 0x53,
  kDeletedFirst = 0xA1,
  kDeletedMiddle = 0xA2,
  kDeletedLast = 0xA3,
};

// Entries count from 0 to 14, but frame 0 is the card header, so entry 0 is at byte 128 and entry
// 14 at byte 1920.
const uint8_t* dir_frame(const uint8_t* image, int entry) { return image + size_t(entry + 1) * kFrameBytes; }
uint8_t* dir_frame(uint8_t* image, int entry) { return image + size_t(entry + 1) * kFrameBytes; }
// Block 0 holds the header and directory, so the data of entry 0 starts at byte 8192. The same
// entry number thus selects a directory frame and its block.
const uint8_t* block(const uint8_t* image, int entry) { return image + size_t(entry + 1) * kMemcardBlockBytes; }
uint8_t* block(uint8_t* image, int entry) { return image + size_t(entry + 1) * kMemcardBlockBytes; }

// Built from single bytes, so neither the alignment of p nor the host's byte order matters.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The last byte must equal the XOR of the 127 before it. An all-zero frame passes, so callers also
// look at the contents.
bool sealed(const uint8_t* frame) {
  uint8_t x = 0;
  for (size_t i = 0; i + 1 < kFrameBytes; ++i) x ^= frame[i];
  return x == frame[kFrameBytes - 1];
}

bool in_use(uint8_t state) { return state == kFirst || state == kMiddle || state == kLast; }
// Deleted entries count as room for new saves. A state that is neither in use nor reusable is what
// memcard_parse reports as unknown.
bool reusable(uint8_t state) {
  return state == kFree || state == kDeletedFirst || state == kDeletedMiddle || state == kDeletedLast;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 1023 bytes is cut, so a message with a very long path loses its end.
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// The directory name: up to 20 bytes before the first NUL.
std::string name_of(const uint8_t* frame) {
  // A name of the full 20 bytes has no NUL after it, which is why the length is bounded here.
  const char* p = reinterpret_cast<const char*>(frame + 0x0A);
  return std::string(p, strnlen(p, 20));
}

// Bytes a player may see: control bytes and non-ASCII become '?'.
std::string printable(const std::string& raw) {
  std::string out = raw;
  for (char& c : out)
    if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F) c = '?';
  return out;
}

// Shift-JIS (the Windows code page, which the cards' titles use) to UTF-8;
// a byte that does not convert becomes '?', control characters too.
std::string sjis_to_utf8(const std::string& raw) {
  std::string out;
  // One converter per thread, opened once: a card has up to 15 titles.
  static thread_local iconv_t cd = [] {
    // The second name is tried where the first is not known to iconv. If both fail, the thread
    // keeps the failed handle and titles go through printable instead.
    iconv_t c = iconv_open("UTF-8", "CP932");
    return c != iconv_t(-1) ? c : iconv_open("UTF-8", "SHIFT_JIS");
  }();
  if (cd == iconv_t(-1)) return printable(raw);
  // The converter is shared by all titles of the thread, so state left by an earlier one is reset
  // first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string in = raw;
  char* src = in.data();
  size_t left = in.size();
  char buf[512];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    // E2BIG only means that buf is full: the converted part is appended below and the loop goes on
    // with the rest. Any other error stops at src, on a byte sequence that is invalid or cut
    // short.
    if (iconv(cd, &src, &left, &dst, &room) == size_t(-1) && errno != E2BIG) {
      out.append(buf, size_t(dst - buf));
      // What was converted before the bad byte is already kept. Skipping exactly one byte makes
      // sure the loop advances, and a lead byte alone at the end becomes a single '?'.
      out += '?';
      ++src;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    out.append(buf, size_t(dst - buf));
  }
  // Bytes of multi-byte UTF-8 characters are 0x80 or higher, so this changes ASCII control
  // characters and leaves the rest of the title intact.
  for (char& c : out)
    if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = '?';
  return out;
}

// Scales 5 bits to 8 so that 31 becomes 255; 16 gives 4080 / 31 = 131, rounded down.
uint8_t channel(unsigned v) { return uint8_t(v * 255 / 31); }

// Title frame of the save's first block: "SC", icon frame count, title,
// palette at 0x60; icon frames follow as 4bpp, the left pixel in the low
// nibble.
void read_title(const uint8_t* image, MemcardSave* s) {
  const uint8_t* t = block(image, s->first);
  const char* title = reinterpret_cast<const char*>(t + 4);
  if (t[0] != 'S' || t[1] != 'C') {
    s->title = printable(s->file_name);
    return;
  }
  s->raw_title.assign(title, strnlen(title, 64));
  s->title = sjis_to_utf8(s->raw_title);
  const uint8_t flag = t[2];
  // 0x11 to 0x13 mean one to three icon frames. Other values give none, which also keeps the loop
  // below within three frames.
  s->frame_count = flag >= 0x11 && flag <= 0x13 ? uint32_t(flag - 0x10) : 0;
  uint32_t palette[16];
  for (int i = 0; i < 16; ++i) {
    const uint16_t c = le16(t + 0x60 + 2 * i);
    // Colour 0 becomes fully transparent and every other colour opaque. Red comes from the low
    // five bits and stays in the low byte, so 0x001F turns into 0xFF0000FF.
    palette[i] = c == 0 ? 0
                        : 0xFF000000u | uint32_t(channel((c >> 10) & 31)) << 16 |
                              uint32_t(channel((c >> 5) & 31)) << 8 | channel(c & 31);
  }
  for (uint32_t f = 0; f < s->frame_count; ++f) {
    // Icon frame 0 starts 128 bytes into the block, right behind the title frame.
    const uint8_t* px = t + kFrameBytes * (f + 1);
    // 128 bytes hold 256 pixels. A byte 0x21 yields palette entry 1 first and then entry 2.
    for (int i = 0; i < 128; ++i) {
      s->frames[f][2 * i] = palette[px[i] & 15];
      s->frames[f][2 * i + 1] = palette[px[i] >> 4];
    }
  }
}

// Looks at the first two characters of the file name; a shorter name matches none of them and is
// "Unknown".
const char* region_of(const std::string& name) {
  if (name.compare(0, 2, "BI") == 0) return "Japan";
  if (name.compare(0, 2, "BA") == 0) return "North America";
  if (name.compare(0, 2, "BE") == 0) return "Europe";
  return "Unknown";
}

}  // namespace

// The counterpart of sealed(). It must run after the last change to a directory frame, or the next
// parse reports a bad checksum and the card can no longer be edited.
void memcard_seal_frame(uint8_t* frame) {
  uint8_t x = 0;
  for (size_t i = 0; i + 1 < kFrameBytes; ++i) x ^= frame[i];
  frame[kFrameBytes - 1] = x;
}

// Collects the problems it finds instead of stopping at the first; only a wrong size ends it
// early. valid speaks for the header alone, while structure_ok also covers the directory, the
// chains and the broken-sector list, and is what edits and saves depend on.
MemcardCard memcard_parse(const uint8_t* image, size_t size) {
  MemcardCard card;
  if (!image || size != kMemcardBytes) {
    card.errors.push_back(format("Not a raw 128 KiB memory card image (%zu bytes).", size));
    return card;
  }
  card.valid = image[0] == 'M' && image[1] == 'C' && sealed(image);
  if (!card.valid) card.errors.push_back("The card header is missing or damaged.");
  bool sound = card.valid;
  uint8_t state[15];
  for (int e = 0; e < 15; ++e) {
    const uint8_t* f = dir_frame(image, e);
    state[e] = f[0];
    if (!sealed(f)) {
      card.errors.push_back(format("Directory frame %d has a bad checksum.", e + 1));
      sound = false;
    }
    // Bit e stands for entry e, so a card whose first and third entries are in use has mask
    // 0x0005.
    if (in_use(f[0])) card.used_mask |= uint16_t(1u << e);
    else if (!reusable(f[0])) {
      card.errors.push_back(format("Directory frame %d has an unknown state 0x%02X.", e + 1, f[0]));
      sound = false;
    }
  }
  // Frames 16 to 35 list broken sectors. An entry of 0xFFFFFFFF or an all-zero frame counts as
  // unused. The first real entry makes the card unsound, and one message is enough.
  for (int i = 0; i < 20; ++i) {
    const uint8_t* f = image + size_t(16 + i) * kFrameBytes;
    bool blank = true;
    for (size_t k = 0; k < kFrameBytes && blank; ++k) blank = f[k] == 0;
    if (!blank && le32(f) != 0xFFFFFFFFu) {
      card.errors.push_back(format("The card lists broken sector %u, which is not supported here.", le32(f)));
      sound = false;
      break;
    }
  }
  // Chains: each first block leads through middle blocks to a last one.
  bool claimed[15] = {};
  for (int e = 0; e < 15; ++e) {
    if (state[e] != kFirst) continue;
    MemcardSave s;
    s.first = e;
    s.file_name = name_of(dir_frame(image, e));
    s.region = region_of(s.file_name);
    // Takes up to ten characters after the two-letter region: "BASLUS-01234XYZ" gives
    // "SLUS-01234". The start is clamped to the length because substr throws when it lies beyond
    // the end.
    s.game_id = printable(s.file_name.substr(s.file_name.size() >= 2 ? 2 : s.file_name.size(), 10));
    bool ok = true;
    int cur = e;
    claimed[e] = true;
    s.chain.push_back(e);
    for (;;) {
      const uint16_t next = le16(dir_frame(image, cur) + 8);
      if (next == 0xFFFF) {
        // A save of one block ends on its own first entry; a longer one must end on a last entry.
        if (state[cur] != (s.chain.size() == 1 ? kFirst : kLast)) ok = false;
        break;
      }
      // The range test has to come first, since next is used as an index by the other two.
      if (next > 14 || claimed[next] || (state[next] != kMiddle && state[next] != kLast)) {
        ok = false;
        break;
      }
      claimed[next] = true;
      s.chain.push_back(next);
      cur = next;
    }
    const uint32_t size_field = le32(dir_frame(image, e) + 4);
    if (!ok) {
      card.errors.push_back(format("The block chain of %s is broken or loops.", printable(s.file_name).c_str()));
      sound = false;
    } else if (size_field != s.chain.size() * kMemcardBlockBytes) {
      card.errors.push_back(format("%s says %u bytes but holds %zu blocks.", printable(s.file_name).c_str(),
                                   size_field, s.chain.size()));
      sound = false;
    }
    // Taken from the blocks actually walked, so a wrong size field does not reach the view.
    s.size_bytes = s.chain.size() * kMemcardBlockBytes;
    read_title(image, &s);
    // A save with a broken chain is still listed so that the player can see it; structure_ok is
    // what keeps it from being edited.
    card.saves.push_back(std::move(s));
  }
  // Finds middle and last entries that no first entry leads to.
  for (int e = 0; e < 15; ++e)
    if (in_use(state[e]) && !claimed[e]) {
      card.errors.push_back(format("Block %d is in use but belongs to no save.", e + 1));
      sound = false;
    }
  card.structure_ok = sound;
  // On a sound card each entry is either in use or reusable, so this equals the number of blocks
  // memcard_insert_save can take.
  card.free_blocks = 15 - __builtin_popcount(card.used_mask);
  return card;
}

// Builds the layout that memcard_insert_save accepts: the directory frame, then the blocks in
// chain order, wherever they lie on the card. The save must come from a parse of this same image.
std::vector<uint8_t> memcard_export_save(const uint8_t* image, const MemcardSave& save) {
  std::vector<uint8_t> out(kFrameBytes + save.chain.size() * kMemcardBlockBytes);
  std::memcpy(out.data(), dir_frame(image, save.first), kFrameBytes);
  // Entry numbers mean nothing outside the card, so the link is cleared, and the changed frame
  // needs a new checksum. Inserting writes fresh links.
  put16(out.data() + 8, 0xFFFF);
  memcard_seal_frame(out.data());
  for (size_t k = 0; k < save.chain.size(); ++k)
    std::memcpy(out.data() + kFrameBytes + k * kMemcardBlockBytes, block(image, save.chain[k]), kMemcardBlockBytes);
  return out;
}

// Returns an empty string on success and the reason otherwise. All checks come before the first
// write, so a refused save leaves the image unchanged. The image must be kMemcardBytes long.
std::string memcard_insert_save(uint8_t* image, const uint8_t* mcs, size_t size) {
  if (size < kFrameBytes + kMemcardBlockBytes || size > kMcsMax || (size - kFrameBytes) % kMemcardBlockBytes != 0)
    return format("Not a .mcs save (%zu bytes): a directory frame and 1 to 15 blocks of 8 KiB.", size);
  const uint8_t* head = mcs;
  const size_t blocks = (size - kFrameBytes) / kMemcardBlockBytes;
  if (!sealed(head)) return "The save's directory frame has a bad checksum.";
  if (head[0] != kFirst) return format("The save's directory frame has state 0x%02X, not a save's first block.", head[0]);
  if (le32(head + 4) != blocks * kMemcardBlockBytes)
    return format("The save says %u bytes but holds %zu blocks.", le32(head + 4), blocks);
  const std::string name = name_of(head);
  if (name.empty()) return "The save has no file name.";
  const MemcardCard card = memcard_parse(image, kMemcardBytes);
  if (!card.structure_ok) return "The card has errors; it cannot take a save.";
  // Compares the raw names and not their printable forms, in which different bytes can look alike
  // as '?'.
  for (const MemcardSave& s : card.saves)
    if (s.file_name == name) return format("The card already holds a save named %s.", printable(name).c_str());
  int free_entries[15];
  size_t n = 0;
  // Takes the lowest reusable entries. They need not be adjacent, because the links written below
  // join them.
  for (int e = 0; e < 15 && n < blocks; ++e)
    if (reusable(dir_frame(image, e)[0])) free_entries[n++] = e;
  if (n < blocks)
    return format("The save needs %zu blocks; the card has %d free.", blocks, card.free_blocks);
  for (size_t k = 0; k < blocks; ++k) {
    uint8_t* f = dir_frame(image, free_entries[k]);
    std::memset(f, 0, kFrameBytes);
    // Copies bytes 0x0A to 0x7E, the name and what follows it. State, size and link are written
    // separately, and the checksum byte is left to the seal.
    if (k == 0) std::memcpy(f + 0x0A, head + 0x0A, kFrameBytes - 0x0A - 1);
    // Three blocks placed in entries 2, 5 and 6 become first, middle and last, with links 5, 6 and
    // 0xFFFF. The size, 24576, is stored in the first entry and is zero in the others. A single
    // block is first and has no link.
    f[0] = k == 0 ? kFirst : k + 1 == blocks ? kLast : kMiddle;
    put32(f + 4, k == 0 ? uint32_t(blocks * kMemcardBlockBytes) : 0);
    put16(f + 8, k + 1 < blocks ? uint16_t(free_entries[k + 1]) : 0xFFFF);
    memcard_seal_frame(f);
    std::memcpy(block(image, free_entries[k]), mcs + kFrameBytes + k * kMemcardBlockBytes, kMemcardBlockBytes);
  }
  return "";
}

// Changes just the state bytes and their checksums; names, links and block data stay until another
// save takes the entries. The chain must come from a parse of this same image, otherwise other
// blocks would be marked.
void memcard_delete_save(uint8_t* image, const MemcardSave& save) {
  for (int e : save.chain) {
    uint8_t* f = dir_frame(image, e);
    f[0] = f[0] == kFirst ? kDeletedFirst : f[0] == kMiddle ? kDeletedMiddle : kDeletedLast;
    memcard_seal_frame(f);
  }
}

int memcard_service_probe(const char* path, VantraLauncherCCardInfo* out) {
  if (!path || !out) return 0;
  size_t size = 0;
  std::unique_ptr<uint8_t, decltype(&std::free)> data(ReadWholeFile(path, &size, kMemcardBytes), std::free);
  if (!data || size != kMemcardBytes) return 0;
  const MemcardCard card = memcard_parse(data.get(), size);
  // A file of the right size with a damaged header still returns 1, with formatted at 0. A return
  // of 0 leaves out untouched.
  out->formatted = card.valid ? 1 : 0;
  for (int i = 0; i < 15; ++i) out->block_used[i] = (card.used_mask >> i) & 1;
  return 1;
}

// ---- the service ----

namespace {

// Folders kept for the process, so reopening the manager (or the launcher
// over a running game) keeps them.
std::string s_backup[2];
// One counter serves both panes and every service of the process, so a number is not handed out
// twice. Zero remains the revision of a pane that has not opened a card.
uint64_t s_next_revision = 1;

// card is the parse of draft made by the last rebuild_view, and the save index of a request counts
// into card.saves. draft and card therefore have to be brought back in step before the next
// request.
struct Pane {
  bool loaded = false;
  std::string path, status, error;
  // disk changes on open and after a successful save, so it also serves to notice changes made by
  // others and as the state Discard returns to.
  std::vector<uint8_t> disk, draft;  // the file as read; the edited copy
  uint64_t revision = 0;
  MemcardCard card;
  // What view() hands out.
  std::vector<std::string> texts;
  // These entries point into texts, and view points at both, so the three are rebuilt together.
  std::vector<VantraCardSaveInfo> infos;
  VantraCardView view{};
};

struct Service {
  Pane panes[2];
};

// Write access to the file is not enough; its folder must allow writing and searching too.
// "card.mcd" checks ".", "/card.mcd" checks "/" and "/a/card.mcd" checks "/a".
bool writable_file(const std::string& path) {
  std::string folder = path;
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  return access(path.c_str(), W_OK) == 0 && access(folder.c_str(), W_OK | X_OK) == 0;
}

// Derives card, error text and view afresh from path, status, disk and draft. Pointers taken from
// the earlier view are invalid afterwards.
void rebuild_view(Pane& p) {
  p.card = p.loaded ? memcard_parse(p.draft.data(), p.draft.size()) : MemcardCard{};
  p.error.clear();
  for (const std::string& e : p.card.errors) p.error += (p.error.empty() ? "" : " ") + e;
  p.texts.clear();
  // Each save gets five texts in the order of the list below. The indices further down rely on it:
  // the region of save 2 is text 5 * 2 + 2 = 12.
  p.texts.reserve(p.card.saves.size() * 5);
  p.infos.assign(p.card.saves.size(), VantraCardSaveInfo{});
  for (const MemcardSave& s : p.card.saves)
    for (const std::string* t : {&s.file_name, &s.title, &s.region, &s.game_id, &s.raw_title})
      p.texts.push_back(t == &s.file_name ? printable(*t) : *t);
  // Pointers are taken in a second pass, once texts has its final size, because a growing vector
  // may move its strings.
  for (size_t i = 0; i < p.card.saves.size(); ++i) {
    const MemcardSave& s = p.card.saves[i];
    VantraCardSaveInfo& v = p.infos[i];
    v.file_name = p.texts[5 * i].c_str();
    v.title = p.texts[5 * i + 1].c_str();
    v.region = p.texts[5 * i + 2].c_str();
    v.game_id = p.texts[5 * i + 3].c_str();
    v.raw_title = p.texts[5 * i + 4].c_str();
    v.size_bytes = s.size_bytes;
    v.block_count = uint32_t(s.chain.size());
    v.frame_count = s.frame_count;
    std::memcpy(v.frames, s.frames, sizeof v.frames);
  }
  VantraCardView& v = p.view;
  v = VantraCardView{};
  v.path = p.path.empty() ? nullptr : p.path.c_str();
  v.status = p.status.c_str();
  v.error = p.error.c_str();
  v.loaded = p.loaded;
  v.valid = p.loaded && p.card.valid;
  v.structure_ok = p.loaded && p.card.structure_ok;
  v.writable = p.loaded && writable_file(p.path);
  // Compares the bytes and not the revisions, so a draft edited back to the same contents counts
  // as saved.
  v.unsaved = p.loaded && p.draft != p.disk;
  v.free_blocks = p.card.free_blocks;
  v.used_mask = p.card.used_mask;
  v.revision = p.revision;
  v.save_count = p.infos.size();
  v.saves = p.infos.empty() ? nullptr : p.infos.data();
}

// On failure why holds the message and out is left alone.
bool read_card(const std::string& path, std::vector<uint8_t>* out, std::string* why) {
  if (path.empty()) {
    *why = "No card file is chosen for this slot.";
    return false;
  }
  size_t size = 0;
  // Cleared first so that a failed read which sets no errno is reported as an I/O error instead of
  // with an old, unrelated code.
  errno = 0;
  std::unique_ptr<uint8_t, decltype(&std::free)> data(ReadWholeFile(path.c_str(), &size, kMemcardBytes), std::free);
  if (!data) {
    *why = errno == EFBIG ? format("%s is larger than a 128 KiB memory card image.", path.c_str())
                          : format("Cannot read %s: %s.", path.c_str(), FileErrorText(errno ? errno : EIO));
    return false;
  }
  if (size != kMemcardBytes) {
    *why = format("%s is not a raw 128 KiB memory card image (%zu bytes).", path.c_str(), size);
    return false;
  }
  out->assign(data.get(), data.get() + size);
  return true;
}

std::string hex_sha256(const std::vector<uint8_t>& bytes) {
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  char hex[65];
  HexLower(d, 32, hex);
  return hex;
}

// "/a/slot1.mcr" gives "slot1". A leading dot does not start an extension, so ".card" stays whole,
// and an empty name becomes "card".
std::string stem_of(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  for (char& c : name)
    if (uint8_t(c) < 0x20 || c == 0x7F) c = '_';
  return name.empty() ? "card" : name;
}

// "<stem>.<digest>.mcd", the stem cut (never inside a UTF-8 sequence) so
// that the name fits the folder's longest name.
std::string backup_name(const std::string& folder, const std::string& card_path, const std::string& digest) {
  std::string stem = stem_of(card_path);
  long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf returns -1 when it fails or knows no limit; NAME_MAX is used then.
  if (name_max <= 0) name_max = NAME_MAX;
  // The two dots, the digest and "mcd": 1 + 64 + 4 = 69 bytes. With a limit of 255 that leaves 186
  // for the stem. The digest is not shortened, since it identifies the contents.
  const size_t tail = 1 + digest.size() + 4;
  const size_t room = size_t(name_max) > tail ? size_t(name_max) - tail : 1;
  if (stem.size() > room) {
    // If the first byte to be dropped is a UTF-8 continuation byte, the cut would split a
    // character, so it moves back to that character's start. At least one byte remains.
    size_t cut = room;
    while (cut > 1 && (uint8_t(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem + "." + digest + ".mcd";
}

// The card as it is on disk, kept in `folder` under its digest and read back.
bool keep_backup(const std::string& folder, const std::string& card_path, const std::vector<uint8_t>& bytes,
                 std::string* why) {
  // The name follows from the contents: the same card bytes lead to the same file, and a changed
  // card gets a new one beside the older backups.
  const std::string digest = hex_sha256(bytes);
  const std::string path = folder + "/" + backup_name(folder, card_path, digest);
  // Reads the file anew at each call, so it can judge an existing copy before the write and the
  // new one after it. A missing file simply counts as not verified.
  auto verified = [&] {
    size_t size = 0;
    std::unique_ptr<uint8_t, decltype(&std::free)> back(ReadWholeFile(path.c_str(), &size, kMemcardBytes),
                                                        std::free);
    return back && size == bytes.size() && hex_sha256(std::vector<uint8_t>(back.get(), back.get() + size)) == digest;
  };
  if (verified()) return true;  // kept by an earlier save
  if (!WriteFileAtomic(path.c_str(), bytes.data(), bytes.size())) {
    *why = format("The backup %s could not be written (%s); nothing was saved.", path.c_str(), FileErrorText(errno));
    return false;
  }
  if (!verified()) {
    *why = format("The backup %s could not be verified after writing; nothing was saved.", path.c_str());
    return false;
  }
  return true;
}

// Gives an empty string when the path cannot be resolved. Two folders that both fail compare
// equal, so Save refuses them.
std::string real_folder(const char* path) {
  char buf[PATH_MAX];
  return realpath(path, buf) ? std::string(buf) : std::string();
}

// Returns true when the request must be refused, and fills in why.
bool stale(const Pane& p, uint64_t revision, std::string* why) {
  if (revision == p.revision) return false;
  *why = format("The card draft changed since this was asked (revision %llu, now %llu); look again and retry.",
                static_cast<unsigned long long>(revision), static_cast<unsigned long long>(p.revision));
  return true;
}

// Requires an open card without structural errors, because the edits trust the chains that
// memcard_parse found.
bool need_sound(const Pane& p, int slot, std::string* why) {
  if (!p.loaded) {
    *why = format("No card is open in Memory Card %d.", slot + 1);
    return false;
  }
  if (!p.card.structure_ok) {
    *why = format("Memory Card %d has errors; it cannot be edited or saved.", slot + 1);
    return false;
  }
  return true;
}

// Must follow each change to a draft; requests prepared against the old revision are then refused
// by stale().
void changed(Pane& p) { p.revision = s_next_revision++; }

// Carries out one request and fills why when it returns false. It does not refresh card or the
// view itself; svc_command does that afterwards, so a second edit in the same call would work with
// outdated chains.
bool run(Service* s, const VantraCardRequest& r, std::string* why) {
  if (r.slot < 0 || r.slot > 1) {
    *why = format("There is no Memory Card %d.", r.slot + 1);
    return false;
  }
  Pane& p = s->panes[r.slot];
  const std::string path = r.path ? r.path : "";
  switch (r.op) {
    case VantraCardOp_Open: {
      std::vector<uint8_t> bytes;
      // A failed open leaves a loaded card and its draft as they are. An empty pane takes the path
      // and the reason instead, so that its view can show them.
      if (!read_card(path, &bytes, why)) {
        if (!p.loaded) {
          p.path = path;
          p.status = *why;
        }
        return false;
      }
      p.loaded = true;
      p.path = path;
      p.status.clear();
      p.disk = bytes;
      p.draft = std::move(bytes);
      changed(p);
      return true;
    }
    case VantraCardOp_Discard:
      if (!p.loaded) {
        *why = format("No card is open in Memory Card %d.", r.slot + 1);
        return false;
      }
      // Discarding is refused for an outdated revision too, so it cannot drop edits the caller has
      // not seen.
      if (stale(p, r.revision, why)) return false;
      p.draft = p.disk;
      changed(p);
      return true;
    case VantraCardOp_Copy: {
      if (r.target < 0 || r.target > 1) {
        *why = format("There is no Memory Card %d.", r.target + 1);
        return false;
      }
      Pane& t = s->panes[r.target];
      // The revision covers the source, whose save index must still be right. The target is
      // checked for soundness only, since the save goes wherever blocks are free.
      if (!need_sound(p, r.slot, why) || !need_sound(t, r.target, why) || stale(p, r.revision, why)) return false;
      if (r.index >= p.card.saves.size()) {
        *why = "That save is no longer on the card.";
        return false;
      }
      const std::vector<uint8_t> mcs = memcard_export_save(p.draft.data(), p.card.saves[r.index]);
      // The insert works on a copy that replaces the draft only on success. Copying within one
      // card is refused by the insert, because the name is already there.
      std::vector<uint8_t> draft = t.draft;
      *why = memcard_insert_save(draft.data(), mcs.data(), mcs.size());
      if (!why->empty()) return false;
      t.draft = std::move(draft);
      changed(t);
      return true;
    }
    case VantraCardOp_Delete:
      if (!need_sound(p, r.slot, why) || stale(p, r.revision, why)) return false;
      if (r.index >= p.card.saves.size()) {
        *why = "That save is no longer on the card.";
        return false;
      }
      // The chain comes from the parse of this very draft; the stale check above ensures that the
      // index still means the save the caller saw.
      memcard_delete_save(p.draft.data(), p.card.saves[r.index]);
      changed(p);
      return true;
    case VantraCardOp_Import: {
      if (!need_sound(p, r.slot, why) || stale(p, r.revision, why)) return false;
      size_t size = 0;
      errno = 0;
      // The limit is the largest possible save, so a bigger file is turned away on reading. Other
      // wrong sizes are refused by memcard_insert_save.
      std::unique_ptr<uint8_t, decltype(&std::free)> data(ReadWholeFile(path.c_str(), &size, kMcsMax), std::free);
      if (!data) {
        *why = errno == EFBIG ? format("%s is larger than any save.", path.c_str())
                              : format("Cannot read %s: %s.", path.c_str(), FileErrorText(errno ? errno : EIO));
        return false;
      }
      std::vector<uint8_t> draft = p.draft;
      *why = memcard_insert_save(draft.data(), data.get(), size);
      if (!why->empty()) return false;
      p.draft = std::move(draft);
      changed(p);
      return true;
    }
    case VantraCardOp_Export: {
      if (!need_sound(p, r.slot, why) || stale(p, r.revision, why)) return false;
      if (r.index >= p.card.saves.size() || path.empty()) {
        *why = path.empty() ? "No file was chosen for the export." : "That save is no longer on the card.";
        return false;
      }
      // Exports from the draft, so edits not yet saved are included. The draft stays the same and
      // keeps its revision.
      const std::vector<uint8_t> mcs = memcard_export_save(p.draft.data(), p.card.saves[r.index]);
      if (!WriteFileAtomic(path.c_str(), mcs.data(), mcs.size())) {
        *why = format("Cannot write %s (%s); nothing was exported.", path.c_str(), FileErrorText(errno));
        return false;
      }
      return true;
    }
    case VantraCardOp_Save: {
      if (!need_sound(p, r.slot, why) || stale(p, r.revision, why)) return false;
      if (!writable_file(p.path)) {
        *why = format("%s cannot be written in place; use Save Card As.", p.path.c_str());
        return false;
      }
      if (s_backup[0].empty() || s_backup[1].empty()) {
        *why = "Choose a primary and a secondary backup folder before saving.";
        return false;
      }
      // Compared again at each save although setting them checks it too: links and folders on disk
      // may have changed since.
      if (real_folder(s_backup[0].c_str()) == real_folder(s_backup[1].c_str())) {
        *why = "The two backup folders must be different folders.";
        return false;
      }
      std::vector<uint8_t> now;
      if (!read_card(p.path, &now, why)) return false;
      // Refuses to overwrite changes made to the file by another program since it was opened or
      // last saved.
      if (now != p.disk) {
        *why = format("%s changed on disk since it was opened; open it again before saving.", p.path.c_str());
        return false;
      }
      // Backs up the bytes on disk and not the draft. Both copies must be verified before the card
      // file is touched; if the second fails, the first one stays behind and the card is as it
      // was.
      for (const std::string& folder : s_backup)
        if (!keep_backup(folder, p.path, now, why)) return false;
      if (!WriteFileAtomic(p.path.c_str(), p.draft.data(), p.draft.size())) {
        *why = format("Writing %s failed (%s); the card file is as it was.", p.path.c_str(), FileErrorText(errno));
        return false;
      }
      // The revision stays, as the draft itself did not change; requests prepared before the save
      // remain valid.
      p.disk = p.draft;
      return true;
    }
    case VantraCardOp_SaveAs: {
      if (!need_sound(p, r.slot, why) || stale(p, r.revision, why)) return false;
      struct stat st;
      if (path.empty()) {
        *why = "No file was chosen to save the card to.";
        return false;
      }
      // lstat does not follow links, so a symbolic link whose target is missing counts as an
      // existing file as well.
      if (lstat(path.c_str(), &st) == 0) {
        *why = format("%s already exists; Save As never replaces a file.", path.c_str());
        return false;
      }
      // The writer refuses an existing path again when it publishes, which covers a file that
      // appears after the check above.
      if (vantraui_memcard_write_new(path.c_str(), p.draft.data(), p.draft.size()) != 0) {
        *why = format("Cannot create %s; nothing was saved.", path.c_str());
        return false;
      }
      // The pane now belongs to the new file, and later saves go there. No backup is needed
      // because no file is replaced.
      p.path = path;
      p.disk = p.draft;
      return true;
    }
    case VantraCardOp_SetPrimaryBackup:
    case VantraCardOp_SetSecondaryBackup: {
      const int i = r.op == VantraCardOp_SetPrimaryBackup ? 0 : 1;
      struct stat st;
      // stat follows links, so a link to a folder is accepted. Both write and search access are
      // required to create files in it.
      if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
          access(path.c_str(), W_OK | X_OK) != 0) {
        *why = format("%s is not a folder that can be written.", path.c_str());
        return false;
      }
      // The resolved absolute path is stored, so a later change of the working directory does not
      // redirect the backups.
      const std::string real = real_folder(path.c_str());
      // Compared only when the other folder is set, so the two can be chosen in either order.
      if (!s_backup[1 - i].empty() && real == real_folder(s_backup[1 - i].c_str())) {
        *why = "The two backup folders must be different folders.";
        return false;
      }
      s_backup[i] = real;
      return true;
    }
  }
  *why = format("Unknown card operation %d.", r.op);
  return false;
}

// Returns null when memory for the service runs out. The views are built at once so that their
// status and error strings exist before the first command.
void* svc_create() {
  Service* s = new (std::nothrow) Service;
  if (s)
    for (Pane& p : s->panes) rebuild_view(p);
  return s;
}
void svc_destroy(void* h) { delete static_cast<Service*>(h); }
// The address stays the same for the life of the service, but each command rewrites the contents,
// and the strings and saves it points to expire with it.
const VantraCardView* svc_view(void* h, int32_t slot) {
  if (!h || slot < 0 || slot > 1) return nullptr;
  return &static_cast<Service*>(h)->panes[slot].view;
}
int32_t svc_command(void* h, const VantraCardRequest* r, char* error, int32_t size) {
  Service* s = static_cast<Service*>(h);
  std::string why;
  bool ok = false;
  if (!s || !r) {
    why = "No card service";
  } else {
    ok = run(s, *r, &why);
    // Runs after failures too, since a failed open may have changed the path and status, and for
    // both panes, since a copy edits the other one.
    for (Pane& p : s->panes) rebuild_view(p);
  }
  // The message is cut to the caller's buffer and terminated; on success the buffer is not
  // touched.
  if (!ok && error && size > 0) std::snprintf(error, size_t(size), "%s", why.c_str());
  return ok ? 1 : 0;
}
// The folders belong to the process, so the handle is ignored. An unset folder gives an empty
// string, and the pointer holds until that folder is set again.
const char* svc_backup_folder(void*, int32_t index) {
  return index == 0 || index == 1 ? s_backup[index].c_str() : nullptr;
}

// Filled by position, so the functions must keep the order of the struct's members.
const VantraLauncherCCardService kTable = {1, svc_create, svc_destroy, svc_view, svc_command, svc_backup_folder};

}  // namespace

const VantraLauncherCCardService* memcard_service_table() { return &kTable; }

// The folders outlive each service, so a test that needs a start without them has to clear them
// here.
void memcard_service_forget_backups_for_test() {
  s_backup[0].clear();
  s_backup[1].clear();
}

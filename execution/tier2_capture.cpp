// Coverage capture: the policy, the identity, the journal and checkpoint
// files with their common header, and the table of interpreted-instruction
// costs.
#include "execution/tier2_capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/sha256.h"
#include "common/json_escape.h"
#include "common/util.h"
#include "machine/snes_neighbours.h"

// Decides whether coverage capture is on, names its output files and counts what each interpreted
// instruction costs. The policy setters store their input and call resolve, which sets the flag
// that the recording functions test. Paths, capture id and build digest are made on first use by
// init_paths; a new identity discards paths and costs, so the next request for a path starts a new
// capture. Journal lines and manifests share one header and one rising sequence number, which
// callers advance before they write the header. Manifests go to a temporary file first and are
// then published over the old one.
int32_t g_tier2_capture_active = 0;

namespace {

// The SA-1's instructions, counted as processor 1's while capture runs.
void sa1_instruction(uint32_t pc24, uint8_t mx, uint8_t e, uint32_t cycles) {
  tier2_capture_cpu_instruction(1, pc24, mx, e, cycles);
}

// Policy inputs and the decision.
int32_t s_selection = 0;
int32_t s_default_enabled = 0;
// Negative means not set, for this and for s_launch; zero forces capture off and a positive value
// forces it on.
int32_t s_config = -1;
int32_t s_launch = -1;
int32_t s_exposed = 0;
const char* s_source = "default";
int32_t s_initialized = 0;
bool s_invalid_reported = false;

// Identity.
char s_rom_sha256[65];
char s_module_id[128] = "main";
char s_program_digest[65];
char s_mapper[32] = "unknown";
char s_generation_digest[65];
char s_build_digest[65];

// Paths and files.
char s_capture_id[160];
char s_manifest_path[1024];
char s_journal_path[1024];
bool s_paths_ready = false;
// Set when the paths were worked out while capture was off, so without directories or build
// digest. resolve then has them made again when capture turns on.
bool s_paths_disabled = false;
// Set when an explicit manifest could not be moved aside. The next init_paths then picks a
// different name, so that the old file is not overwritten.
bool s_preserve_explicit = false;
uint32_t s_path_inits = 0;
FILE* s_journal = nullptr;
int32_t s_journal_failed = 0;
// Not reset by a new identity, so numbers keep rising through the whole process.
uint64_t s_sequence = 0;
bool s_exit_registered = false;
Tier2CheckpointHook s_checkpoint_hook = nullptr;
Tier2EntryProbe s_entry_probe = nullptr;
Tier2Clock s_clock = nullptr;

// Instruction costs.
struct CostSlot {
  // Together with mx, emulation and processor this is the key of the slot; the same address run in
  // two M/X modes takes two slots.
  uint32_t pc;
  uint8_t mx;
  uint8_t emulation;
  uint8_t used;
  uint8_t processor;
  uint64_t instructions;
  uint64_t cycles;
};
// 4 + 4 × 1 + 8 + 8 bytes, without padding; the whole table takes 131072 × 24 bytes = 3 MiB.
static_assert(sizeof(CostSlot) == 24);
// Must stay a power of two: the slot index is cut with kCostSlots - 1 as a mask.
constexpr uint32_t kCostSlots = 131072;
constexpr int kCostProbes = 32;
CostSlot* s_costs = nullptr;
bool s_costs_failed = false;
uint64_t s_dropped = 0;

bool env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Stores `text` cut to `size` - 1 characters, with control characters,
// quotes and backslashes as '_'.
void store_text(char* out, size_t size, const char* text) {
  // A null text is stored as empty. The cut counts bytes, so it can split a multi-byte character.
  size_t n = 0;
  for (const char* p = text ? text : ""; *p && n + 1 < size; ++p, ++n) {
    unsigned char c = static_cast<unsigned char>(*p);
    out[n] = c < 0x20 || c == '"' || c == '\\' ? '_' : static_cast<char>(c);
  }
  out[n] = 0;
}

// Case-insensitive boolean word of 1 to 7 characters: 1 on, 0 off, -1 not a
// boolean (reported once), -2 too long (ignored silently).
int env_boolean(const char* v) {
  size_t n = std::strlen(v);
  // Also keeps the word within low[8] below, whose copy includes the terminator.
  if (n > 7) return -2;
  bool on = false;
  if (ParseBool(v, &on)) return on ? 1 : 0;
  if (!s_invalid_reported) {
    s_invalid_reported = true;
    char low[8];
    for (size_t i = 0; i <= n; i++) low[i] = static_cast<char>(v[i] >= 'A' && v[i] <= 'Z' ? v[i] + 32 : v[i]);
    std::fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", low);
  }
  return -1;
}

// The pointer is dropped even when fclose fails, since the stream may not be used again after it.
// A failure here can be the first sign that buffered lines were lost, so it marks the journal as
// failed.
void close_journal() {
  if (!s_journal) return;
  if (std::fclose(s_journal) != 0) {
    std::fprintf(stderr, "[coverage] journal close failed\n");
    s_journal_failed = 1;
  }
  s_journal = nullptr;
}

// The hook runs before the journal is closed, so that lines it may append still reach the file.
void at_exit() {
  if (g_tier2_capture_active && s_checkpoint_hook) s_checkpoint_hook();
  close_journal();
}

// The manifest is written at exit (a quick one too) whenever capture was on,
// even by a run that never needed its files (no discoveries, shorter than a
// checkpoint).
void register_exit() {
  // Registered once for the process, however often capture is turned on; at_exit itself tests
  // whether capture is still on.
  if (s_exit_registered) return;
  s_exit_registered = true;
  std::atexit(at_exit);
  std::at_quick_exit(at_exit);
}

// Works out the setting from the weakest input to the strongest: mod selection or default, config,
// environment, launch. Each stage overwrites the choice and its source. With config 0 and launch
// 1, for example, on goes 0 and then 1, and the source reads "launch".
void resolve() {
  int32_t was = g_tier2_capture_active;
  s_initialized = 1;
  int32_t on;
  const char* source;
  if (s_config >= 0) {
    on = s_config ? 1 : 0;
    source = "config";
  } else {
    on = s_selection || s_default_enabled;
    source = s_selection ? "mod" : "default";
  }
  const char* word = std::getenv("ZOVOROROVU_TIER2_CAPTURE");
  // The second variable counts only when the first is unset or empty; an invalid word in the first
  // does not fall through to it.
  if (!word || !*word) word = std::getenv("ZOVOROROVU_TIER2");
  int b = word && *word ? env_boolean(word) : -1;
  // Both negative results, not a boolean and too long, leave the choice to the journal variable. A
  // valid "off" word wins over a journal path.
  if (b >= 0) {
    on = b;
    source = "environment";
  } else {
    const char* j = std::getenv("ZOVOROROVU_TIER2_JOURNAL");
    if (j && *j && std::strcmp(j, "0") != 0) {
      on = 1;
      source = "journal environment";
    }
  }
  if (s_launch >= 0) {
    on = s_launch ? 1 : 0;
    source = "launch";
  }
  s_source = source;
  if (was && !on) {
    // The checkpoint is written while capture still counts as on.
    if (s_checkpoint_hook) s_checkpoint_hook();
    tier2_capture_flush();
  }
  // Forces init_paths to run again, because the directories were not made while capture was off.
  if (!was && on && s_paths_ready && s_paths_disabled) s_paths_ready = false;
  g_tier2_capture_active = on;
  g_sa1_instruction_hook = on ? sa1_instruction : nullptr;
  if (on) register_exit();
}

void ensure_resolved() {
  if (!s_initialized) resolve();
}

// Hashes the running executable. On failure the digest stays empty, and the next init_paths with
// capture on tries again.
void compute_build_digest() {
  char exe[1023];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // readlink cuts a long path silently and adds no terminator, so a result that fills the 1022
  // bytes may be incomplete and is refused.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof exe - 1)) return;
  exe[n] = 0;
  size_t length = 0;
  uint8_t* bytes = ReadWholeFile(exe, &length, size_t(256) << 20);
  if (!bytes) return;
  if (length > 0) {
    uint8_t digest[32];
    sha256_compute(bytes, length, digest);
    HexLower(digest, 32, s_build_digest);
  }
  std::free(bytes);
}

// Makes `dir` and any missing parents with mode 0700; an existing directory
// is fine, anything else in the way is a failure.
bool make_dirs(const char* dir) {
  char path[1024];
  size_t n = std::strlen(dir);
  if (n == 0 || n >= sizeof path) return false;
  std::memcpy(path, dir, n + 1);
  // Starts at 1 so that a leading '/' does not yield an empty path, and runs to n so that the
  // terminator ends the last part. "/a/b" makes "/a", then "/a/b".
  for (size_t i = 1; i <= n; i++) {
    if (path[i] != '/' && path[i] != 0) continue;
    char keep = path[i];
    path[i] = 0;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    path[i] = keep;
  }
  struct stat st;
  // EEXIST is also returned for a plain file, so the final stat checks that the path is a
  // directory.
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

// snprintf returns the length it wanted to write, without the terminator. For a 1024-byte buffer
// 1023 fits, while 1024 means the text was cut.
bool fits(int written, size_t size) { return written >= 0 && static_cast<size_t>(written) < size; }

void init_paths(const char* title) {
  ensure_resolved();
  // Set before anything can fail, so that a failed set-up is not repeated and reported on every
  // request.
  s_paths_ready = true;
  s_paths_disabled = !g_tier2_capture_active;
  if (g_tier2_capture_active && !s_build_digest[0]) compute_build_digest();
  if (g_tier2_capture_active) register_exit();
  s_journal_failed = 0;

  char part[80];
  size_t n = 0;
  for (const char* p = title ? title : ""; *p && n < sizeof part - 1; ++p, ++n) {
    // Replaces each other byte, '/' and '.' included, so the title stays a single path component:
    // "A/B: 2" becomes "A_B__2".
    char c = *p;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    part[n] = keep ? c : '_';
  }
  part[n] = 0;
  if (!n) std::strcpy(part, "unknown");
  // Keeps ids apart when one process starts two captures of the same title within a second; they
  // then end in _s1 and _s2.
  s_path_inits++;
  bool ok = fits(std::snprintf(s_capture_id, sizeof s_capture_id, "%s_%lld_p%ld_s%u", part,
                               static_cast<long long>(tier2_capture_now()), static_cast<long>(getpid()),
                               s_path_inits),
                 sizeof s_capture_id);

  const char* explicit_manifest = std::getenv("ZOVOROROVU_TIER2_MANIFEST");
  if (ok && explicit_manifest && *explicit_manifest) {
    // Used for one set-up only: "/m.json" becomes "/m.json.<capture id>.json", and later set-ups
    // go back to the plain name.
    if (s_preserve_explicit) {
      s_preserve_explicit = false;
      ok = fits(std::snprintf(s_manifest_path, sizeof s_manifest_path, "%s.%s.json", explicit_manifest,
                              s_capture_id),
                sizeof s_manifest_path);
    } else {
      ok = fits(std::snprintf(s_manifest_path, sizeof s_manifest_path, "%s", explicit_manifest),
                sizeof s_manifest_path);
    }
  } else if (ok) {
    char root[1024];
    const char* dir = std::getenv("ZOVOROROVU_COVERAGE_DIR");
    if (dir && *dir) {
      ok = fits(std::snprintf(root, sizeof root, "%s", dir), sizeof root);
    } else if (env_nonempty("XDG_STATE_HOME")) {
      ok = fits(std::snprintf(root, sizeof root, "%s/zovororovu-coverage", std::getenv("XDG_STATE_HOME")), sizeof root);
    } else {
      const char* home = std::getenv("HOME");
      ok = fits(std::snprintf(root, sizeof root, "%s/.zovororovu-coverage", home && *home ? home : "."), sizeof root);
    }
    char sub[1024];
    ok = ok && fits(std::snprintf(sub, sizeof sub, "%s/%s", root, part), sizeof sub);
    ok = ok && fits(std::snprintf(s_manifest_path, sizeof s_manifest_path, "%s/%s.json", sub, s_capture_id),
                    sizeof s_manifest_path);
    // Directories are made only while capture is on, so a run without it leaves nothing on disk.
    // An explicit manifest path gets no directories made for it.
    if (ok && g_tier2_capture_active) ok = make_dirs(root) && make_dirs(sub);
  }

  const char* journal = std::getenv("ZOVOROROVU_TIER2_JOURNAL");
  // "0" counts as unset here, as it does in resolve.
  if (ok && journal && *journal && std::strcmp(journal, "0") != 0) {
    ok = fits(std::snprintf(s_journal_path, sizeof s_journal_path, "%s", journal), sizeof s_journal_path);
  } else if (ok) {
    size_t len = std::strlen(s_manifest_path);
    bool json = len >= 5 && std::strcmp(s_manifest_path + len - 5, ".json") == 0;
    // Only a ".json" ending is replaced: "/c/x.json" has 9 characters, so 4 are kept and give
    // "/c/x.jsonl", while "cap" gives "cap.jsonl".
    ok = fits(std::snprintf(s_journal_path, sizeof s_journal_path, "%.*s.jsonl", static_cast<int>(json ? len - 5 : len),
                            s_manifest_path),
              sizeof s_journal_path);
  }

  if (!ok) {
    std::fprintf(stderr, "[coverage] cannot create capture directory/path\n");
    // Empty paths make both the journal and the checkpoint refuse to open.
    s_manifest_path[0] = 0;
    s_journal_path[0] = 0;
    s_journal_failed = 1;
    return;
  }
  std::fprintf(stderr, "[coverage] %s (%s); export: %s\n", g_tier2_capture_active ? "enabled" : "disabled", s_source,
               s_manifest_path);
}

void ensure_paths(const char* title) {
  if (!s_paths_ready) init_paths(title);
}

}  // namespace

// ---------------------------------------------------------------------------
// Policy.

void tier2_capture_configure(int32_t exposed, int32_t config, int32_t launch) {
  s_exposed = exposed ? 1 : 0;
  s_config = config;
  s_launch = launch;
  // Each setter resolves again at once, so the setters can be called in any order and while
  // capture runs.
  resolve();
}

void tier2_capture_set_selection(int32_t selected) {
  s_selection = selected ? 1 : 0;
  resolve();
}

void tier2_capture_set_default_enabled(int32_t enabled) {
  s_default_enabled = enabled ? 1 : 0;
  resolve();
}

int32_t tier2_capture_enabled() {
  ensure_resolved();
  return g_tier2_capture_active;
}

int32_t tier2_capture_exposed() { return s_exposed; }
const char* tier2_capture_setting_source() { return s_source; }

// ---------------------------------------------------------------------------
// Identity.

void tier2_capture_set_identity(const char* rom_sha256, const char* module_id, const char* program_digest,
                                const char* mapper) {
  // Read before the new digest is stored, since the ROM digest is what tells whether there is an
  // identity. Nothing compares old and new values, so a repeated identity starts a new capture
  // too.
  bool had = tier2_capture_has_identity();
  // What the old identity gathered goes into its own manifest first.
  if (had && g_tier2_capture_active && s_checkpoint_hook) s_checkpoint_hook();
  close_journal();
  // Only an explicit manifest needs moving, because the next capture would use the same name;
  // default names contain the capture id. The access test skips a manifest that was not written
  // yet.
  if (had && s_paths_ready && s_manifest_path[0] && env_nonempty("ZOVOROROVU_TIER2_MANIFEST") &&
      access(s_manifest_path, F_OK) == 0) {
    char archived[1300];
    bool ok = fits(std::snprintf(archived, sizeof archived, "%s.%s.previous.json", s_manifest_path, s_capture_id),
                   sizeof archived) &&
              std::rename(s_manifest_path, archived) == 0;
    if (!ok) {
      std::fprintf(stderr, "[coverage] could not archive prior checkpoint: %s\n", s_manifest_path);
      s_preserve_explicit = true;
    }
  }
  s_paths_ready = false;
  s_manifest_path[0] = 0;
  s_journal_path[0] = 0;
  // The counts belong to the old identity. The next interpreted instruction allocates an empty
  // table, and a failed allocation gets another try.
  std::free(s_costs);
  s_costs = nullptr;
  s_costs_failed = false;
  s_dropped = 0;
  store_text(s_rom_sha256, sizeof s_rom_sha256, rom_sha256);
  store_text(s_module_id, sizeof s_module_id, module_id ? module_id : "main");
  store_text(s_program_digest, sizeof s_program_digest, program_digest);
  store_text(s_mapper, sizeof s_mapper, mapper);
}

void tier2_capture_set_build_digest(const char* generation_digest) {
  store_text(s_generation_digest, sizeof s_generation_digest, generation_digest);
}

bool tier2_capture_has_identity() { return s_rom_sha256[0] != 0; }

// ---------------------------------------------------------------------------
// Files.

const char* tier2_capture_manifest_path(const char* title) {
  ensure_paths(title);
  return s_manifest_path;
}

const char* tier2_capture_journal_path(const char* title) {
  ensure_paths(title);
  return s_journal_path;
}

FILE* tier2_capture_journal(const char* title) {
  if (!tier2_capture_enabled()) return nullptr;
  // Has to come before the failure test, because init_paths clears that flag or sets it.
  ensure_paths(title);
  if (s_journal_failed) return nullptr;
  if (s_journal) return s_journal;
  s_journal = s_journal_path[0] ? std::fopen(s_journal_path, "a") : nullptr;
  if (!s_journal) {
    std::fprintf(stderr, "[coverage] cannot open journal: %s\n", s_journal_path);
    // Stays set until the paths are set up again, so the open is not tried and reported for every
    // line.
    s_journal_failed = 1;
    return nullptr;
  }
  // Must come before the first write to the stream. Lines can then wait in the buffer until it
  // fills or the journal is flushed or closed.
  std::setvbuf(s_journal, nullptr, _IOFBF, 65536);
  return s_journal;
}

void tier2_capture_flush() {
  if (s_journal && std::fflush(s_journal) != 0) {
    std::fprintf(stderr, "[coverage] journal flush failed\n");
    s_journal_failed = 1;
  }
}

void tier2_capture_close() { close_journal(); }

void tier2_capture_json_text(FILE* stream, const char* text) {
  char small[1024];
  size_t need = std::strlen(text ? text : "") * 6 + 1;
  char* out = need <= sizeof small ? small : static_cast<char*>(std::malloc(need));
  if (!out) return;
  host_report_json_escape(text, out, need <= sizeof small ? sizeof small : need);
  std::fputs(out, stream);
  if (out != small) std::free(out);
}

void tier2_capture_write_header(FILE* f, const char* title, int32_t discovery) {
  // Makes sure the capture id and build digest printed below have been set up.
  ensure_paths(title);
  char shown[128];
  store_text(shown, sizeof shown, title);
  std::fprintf(f, "{\"schema\":\"zovororovu tier2 %s v2\",\"capture_id\":\"", discovery ? "discovery" : "coverage");
  tier2_capture_json_text(f, s_capture_id);
  std::fputs("\",\"rom_title\":\"", f);
  tier2_capture_json_text(f, shown);
  std::fprintf(f, "\",\"sequence\":%llu,\"identity\":{", static_cast<unsigned long long>(s_sequence));
  const struct {
    const char* key;
    const char* text;
  } kIdentity[] = {{"rom_sha256", s_rom_sha256},         {"module_id", s_module_id},
                   {"program_digest", s_program_digest}, {"build_digest", s_build_digest},
                   {"generation_digest", s_generation_digest}, {"mapper", s_mapper}};
  const char* separator = "";
  for (const auto& field : kIdentity) {
    std::fprintf(f, "%s\"%s\":\"", separator, field.key);
    tier2_capture_json_text(f, field.text);
    // Closes the quote of the value before it as well as adding the comma; the text after the loop
    // closes the last one.
    separator = "\",";
  }
  // Ends with a comma and leaves the outer object open, so the caller must write at least one more
  // member.
  std::fputs("\"},", f);
}

bool tier2_capture_append_discovery(const char* title, uint32_t site, uint32_t target, const char* entry_mx,
                                    const char* site_kind, int32_t outcome, int32_t frame) {
  // Having nothing to record counts as success; false is kept for a journal that cannot be used.
  if (!g_tier2_capture_active) return true;
  FILE* f = tier2_capture_journal(title);
  if (!f) return false;
  // Taken only once the journal is open, so a failed open uses up no number.
  tier2_capture_next_sequence();
  tier2_capture_write_header(f, title, 1);
  std::fprintf(f, "\"row\":{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"", site & 0xFFFFFF,
               target & 0xFFFFFF);
  tier2_capture_json_text(f, entry_mx);
  std::fputs("\",\"site_kind\":\"", f);
  tier2_capture_json_text(f, site_kind);
  // Each line reports one event, so one of the three counters is 1: outcome 2 gives observed 1, 0
  // gives bail 1 and -1 gives pending 1.
  std::fprintf(f,
               "\",\"observed_hits\":%d,\"bail_hits\":%d,\"pending_hits\":%d,\"first_frame\":%d,\"last_frame\":%d}}\n",
               outcome > 0 ? 1 : 0, outcome == 0 ? 1 : 0, outcome < 0 ? 1 : 0, frame, frame);
  // Sees only errors the stream has met so far; the line may still be in the buffer and fail at a
  // later flush or close.
  return !std::ferror(f);
}

bool tier2_capture_replace(const char* from, const char* to) {
  return from && to && std::rename(from, to) == 0;
}

uint64_t tier2_capture_next_sequence() { return ++s_sequence; }
int32_t tier2_capture_journal_failed() { return s_journal_failed; }

FILE* tier2_capture_open_checkpoint(const char* path, char* tmp, size_t tmp_size) {
  if (!path || !*path) {
    // Reached when path set-up failed and left the manifest path empty.
    errno = ENOENT;
    return nullptr;
  }
  const int fd = CreateAtomicTemporary(path, tmp, tmp_size);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    // Saved because unlink and close may change errno, which the caller reads for the cause.
    const int err = errno;
    unlink(tmp);
    close(fd);
    errno = err;
  }
  return f;
}

// Uses up the stream whatever the result, so the caller must not touch it afterwards. The
// temporary is removed when the data could not be written or the descriptor could not be
// duplicated.
bool tier2_capture_publish_checkpoint(FILE* f, const char* tmp, const char* path) {
  // Flushed before the rename, so that a full disk shows up while the old file is still in place.
  const bool written = std::fflush(f) == 0 && !std::ferror(f);
  // Renamed while its descriptor (and the temporary's lock) is still held.
  const int fd = dup(fileno(f));
  std::fclose(f);
  if (!written) {
    if (fd >= 0) close(fd);
    std::remove(tmp);
    return false;
  }
  if (fd < 0) {
    std::remove(tmp);
    return false;
  }
  // The descriptor is handed over here and not closed by this function afterwards.
  return PublishAtomicTemporary(fd, tmp, path);
}

// ---------------------------------------------------------------------------
// Instruction costs.

void tier2_capture_cpu_instruction(uint8_t processor, uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles) {
  if (!g_tier2_capture_active) return;
  if (!s_costs) {
    // Allocated at the first counted instruction. After a failure each instruction is only added
    // to s_dropped, until a new identity clears the flag.
    if (!s_costs_failed) s_costs = static_cast<CostSlot*>(std::calloc(kCostSlots, sizeof(CostSlot)));
    if (!s_costs) {
      s_costs_failed = true;
      s_dropped++;
      return;
    }
  }
  pc &= 0xFFFFFF;
  // Mixes the whole key and keeps the low 17 bits. For processor 0, mx 3, emulation 0 and pc
  // $008000 the product leaves 32768, and 3 × 17 = 51 brings the slot to 32819; processor 1 starts
  // 97 further on.
  uint32_t slot = (emulation + processor * 97u + mx * 17u + pc * 0x9E3779B1u) & (kCostSlots - 1);
  for (int i = 0; i < kCostProbes; i++) {
    CostSlot& c = s_costs[(slot + i) & (kCostSlots - 1)];
    // Slots are not freed one by one, so the first unused slot proves that the key is not stored
    // further along.
    if (!c.used) {
      c.used = 1;
      c.pc = pc;
      c.mx = mx;
      c.emulation = emulation;
      c.processor = processor;
    } else if (c.pc != pc || c.mx != mx || c.emulation != emulation || c.processor != processor) {
      continue;
    }
    c.instructions++;
    c.cycles += cycles;
    return;
  }
  // All 32 probed slots hold other keys. The sample is counted as lost instead of searching on,
  // which bounds the cost of each instruction.
  s_dropped++;
}

void tier2_capture_instruction(uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles) {
  tier2_capture_cpu_instruction(0, pc, mx, emulation, cycles);
}

void tier2_capture_write_costs(FILE* f) {
  std::fprintf(f, "\"dropped_cost_samples\":%llu,\"costs\":[", static_cast<unsigned long long>(s_dropped));
  bool first = true;
  // Without a table the loop does not run and the array is written empty.
  for (uint32_t i = 0; s_costs && i < kCostSlots; i++) {
    const CostSlot& c = s_costs[i];
    if (!c.used) continue;
    // Bit 1 of mx is M and bit 0 is X, so mx 2 is written as "M1X0".
    std::fprintf(f,
                 "%s{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":\"0x%06X\","
                 "\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"interpreted_instructions\":%llu,\"guest_cycles\":%llu}",
                 first ? "" : ",", c.processor ? "sa1" : "snes_cpu", c.pc, (c.mx >> 1) & 1u, c.mx & 1u, c.emulation,
                 static_cast<unsigned long long>(c.instructions), static_cast<unsigned long long>(c.cycles));
    first = false;
  }
  // The trailing comma means another member must follow, as the cost checkpoint does with its
  // scope.
  std::fputs("],", f);
}

bool tier2_capture_write_cost_checkpoint(const char* title) {
  if (!g_tier2_capture_active) return true;
  const char* path = tier2_capture_manifest_path(title);
  char tmp[PATH_MAX];
  FILE* f = tier2_capture_open_checkpoint(path, tmp, sizeof tmp);
  if (!f) return false;
  tier2_capture_next_sequence();
  tier2_capture_write_header(f, title, 0);
  tier2_capture_write_costs(f);
  // Closes the object opened by the header. The completion mark comes last, after all the costs.
  std::fputs("\"capture_scope\":\"instruction_costs_only\",\"discoveries\":[],\"checkpoint_complete\":true}\n", f);
  if (!tier2_capture_publish_checkpoint(f, tmp, path)) {
    // tier2_capture_journal tests the same field, so it returns null from here until the paths are
    // set up again.
    s_journal_failed++;
    return false;
  }
  return true;
}

uint64_t tier2_capture_dropped_costs() { return s_dropped; }

// ---------------------------------------------------------------------------
// Hooks and the clock.

void tier2_capture_set_checkpoint_hook(Tier2CheckpointHook hook) { s_checkpoint_hook = hook; }
void tier2_capture_set_entry_probe(Tier2EntryProbe probe) { s_entry_probe = probe; }

const char* tier2_capture_entry_reason(uint32_t target, uint8_t mode, int32_t row_count, uint8_t kind, int32_t row) {
  // A missing probe, a null result and an empty one all give the default reason.
  const char* reason = s_entry_probe ? s_entry_probe(target, mode, row_count, kind, row) : nullptr;
  return reason && *reason ? reason : "exact_entry_unavailable";
}

void tier2_capture_set_clock(Tier2Clock clock) { s_clock = clock; }
int64_t tier2_capture_now() { return s_clock ? s_clock() : static_cast<int64_t>(std::time(nullptr)); }

// Mod runtime speed: installing a .snesmod archive of 64 MiB deflated
// (MB/s), exporting a package of 64 MiB in 1,000 files with its digest and
// installing those bytes as received from another machine (MB/s), that
// package carried from a lobby's host through the lobby server to a guest
// over loopback by the real netplay backends and relay (seconds, MB/s),
// initialising over 200 installed packages (scan, state, validation;
// milliseconds), checking a host's mod set of 100 lines (milliseconds),
// reading one manifest of 1 MiB (milliseconds), and mixing 8
// mod voices into 1,024 stereo frames (microseconds), and the translation
// patcher's frame hook over 500 work-RAM text patches (microseconds).
//
// Usage: bench_mods [work folder, default $TMPDIR or /tmp]
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_hub.h"
#include "host/host_audio.h"
#include "machine/snes.h"
#include "mods/mod_audio.h"
#include "mods/mod_runtime_internal.h"
#include "mods/snes_text_xlate.h"
#include "mods/snes_text_xlate_internal.h"
#include "netplay/net_backend.h"
#include "netplay/net_hub.h"
#include "netplay/net_mods.h"

namespace {

namespace fs = std::filesystem;

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

const std::string kSha(64, 'a');

std::string manifest(const std::string& id, int features) {
  std::string m = "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"Bench " + id +
                  "\"\n\n[[target]]\ngame_id = \"bench\"\nrom_sha256 = \"" + kSha + "\"\n";
  for (int f = 0; f < features; f++) {
    const std::string fid = "feature-" + std::to_string(f);
    m += "\n[[feature]]\nid = \"" + fid + "\"\nname = \"Feature " + std::to_string(f) +
         "\"\ndefault_enabled = true\ndescription = \"Something # it does\"\n";
    if (f) m += "requires = \"" + id + "/feature-" + std::to_string(f - 1) + "\"\n";
    m += "\n[[option]]\nfeature = \"" + fid + "\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmax = 10\n"
         "default = 3\n";
  }
  return m;
}

// An archive of `mib` MiB in 4 MiB entries of text that deflates about 3:1.
bool make_archive(const std::string& path, int mib) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) return false;
  static std::string m = manifest("bench.archive", 2);
  zip_source_t* s = zip_source_buffer(z, m.data(), m.size(), 0);
  if (!s || zip_file_add(z, "manifest.toml", s, ZIP_FL_OVERWRITE) < 0) return false;
  static std::vector<std::vector<char>> blocks;
  uint32_t seed = 1;
  for (int i = 0; i < mib / 4; i++) {
    std::vector<char> block(4u << 20);
    for (size_t k = 0; k < block.size(); k++) {
      seed = seed * 1103515245u + 12345u;
      block[k] = "abcdefghijklmnop  \n"[(seed >> 16) % 19];
    }
    blocks.push_back(std::move(block));
    s = zip_source_buffer(z, blocks.back().data(), blocks.back().size(), 0);
    const std::string name = "data/block" + std::to_string(i) + ".txt";
    const zip_int64_t index = s ? zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE) : -1;
    if (index < 0 || zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_DEFLATE, 6) < 0) return false;
  }
  return zip_close(z) == 0;
}

// The frame hook over 500 work-RAM patches of 32 characters in 3 languages
// (de falls back to fr, fr to en) through 100 glyphs of two-byte codes, the
// text already in place as a running game has it; and, for comparison, the
// same patches encoded afresh each frame. Microseconds per frame.
bool bench_translation(const fs::path& work) {
  std::string table = "fallback_de = \"fr\"\nfr_fallback = \"en\"\n";
  auto glyph = [](int g) {  // U+00C0 + g, as UTF-8
    const int cp = 0xC0 + g;
    return std::string{char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
  };
  char buf[64];
  for (int g = 0; g < 100; g++) {
    std::snprintf(buf, sizeof buf, "\"\nhex = \"%02X %02X\"\n", 0x80 | g / 16, g);
    table += "[[glyph]]\nchar = \"" + glyph(g) + buf;
  }
  uint32_t seed = 7;
  auto text = [&] {
    std::string t;
    for (int c = 0; c < 32; c++) {
      seed = seed * 1103515245u + 12345u;
      t += glyph(int((seed >> 16) % 100));
    }
    return t;
  };
  for (int p = 0; p < 500; p++) {
    std::snprintf(buf, sizeof buf, "[[ram_patch]]\naddress = 0x%X\nsrc_hex = \"", 0x7E2000 + 64 * p);
    table += buf;
    for (int i = 0; i < 64; i++) table += "00";
    table += "\"\nen = \"" + text() + "\"\nfr = \"" + text() + "\"\nde = \"" + text() + "\"\n";
  }
  const std::string path = (work / "translation.txt").string();
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fwrite(table.data(), 1, table.size(), f);
  std::fclose(f);

  static uint8_t ram[0x20000];
  static Snes snes;
  snes.ram = ram;
  g_snes = &snes;
  if (!snes_text_xlate_init_c(path.c_str(), "de")) {
    std::fprintf(stderr, "translation: %s\n", snes_text_xlate_last_error_c());
    return false;
  }
  snes_text_xlate_on_frame_c();  // the first hook translates
  const int rounds = 20000;
  const double t0 = now_seconds();
  for (int i = 0; i < rounds; i++) snes_text_xlate_on_frame_c();
  const double hook_us = (now_seconds() - t0) * 1e6 / rounds;

  // The same decisions made by encoding every text of every patch again.
  using namespace SnesTextXlate;
  const int fresh_rounds = 200;
  SnesTextXlate::Bytes scratch;
  size_t in_place = 0;
  const double f0 = now_seconds();
  for (int i = 0; i < fresh_rounds; i++) {
    for (const Patch& p : state().ram_patches) {
      const SnesTextXlate::Bytes* want = patch_native_target(p, "de", scratch);
      const uint8_t* at = ram + (p.address & 0x1FFFF);
      if (want && patch_matches_any_target(p, at, p.source.size()))
        in_place += std::memcmp(at, want->data(), want->size()) == 0;
    }
  }
  const double fresh_us = (now_seconds() - f0) * 1e6 / fresh_rounds;
  snes_text_xlate_shutdown_c();
  g_snes = nullptr;
  if (in_place != size_t(500) * fresh_rounds) {
    std::fprintf(stderr, "translation: the text was not in place\n");
    return false;
  }
  std::printf("translation frame hook, 500 RAM patches: %.2f us (encoding afresh: %.1f us)\n", hook_us, fresh_us);
  return true;
}

// The guest's side of the relay figure: a runtime that lacks the host's
// package and takes the bytes when they are whole (their SHA-256 checked,
// nothing unpacked: the received install is measured on its own).
struct GuestSide {
  double arrived = 0;
  uint32_t length = 0;
  bool digest_ok = false;
  int installs = 0;
} g_guest;

const vnet::NetModOps* guest_ops() {
  static vnet::NetModOps ops{};
  ops.exempted_packages = [](char* buffer, int size) { return size > 0 ? (buffer[0] = 0, 0) : 0; };
  ops.set_cosmetic_allow = [](const char*) {};
  ops.effective_set = [](char* buffer, int size) {
    std::snprintf(buffer, size_t(size), "(none)\n");
    return 7;
  };
  ops.check_set = [](const char*, char* reason, int size) {
    if (size > 0) reason[0] = 0;
    return 1;  // missing
  };
  ops.install_blob = [](const void* bytes, uint32_t length, const char* digest, const char*, const char*, char* error,
                        uint32_t error_capacity) {
    g_guest.arrived = now_seconds();
    g_guest.installs++;
    g_guest.length = length;
    g_guest.digest_ok =
        ZOVORorovu::sha256_hex(static_cast<const uint8_t*>(bytes), length) == std::string(digest ? digest : "");
    if (error_capacity) error[0] = 0;
    return 1;
  };
  return &ops;
}

// Host and guest backends in this process, the lobby server's hub on a
// thread of its own; the host's runtime holds `package` (one feature). The
// figure runs from the guest's Download to its whole package, the host's
// export included; `frame_ms` 0 pumps both backends without pause, else at
// that frame period as the launcher does.
bool bench_relay(const fs::path& work, const std::string& package, double frame_ms, double* seconds,
                 uint32_t* bytes) {
  BenchHub hub;
  if (!hub.listening) {
    std::fprintf(stderr, "relay: %s\n", hub.error.c_str());
    return false;
  }
  const std::string address = hub.address();
  auto make = [&](const char* name, const vnet::NetModOps* ops) {
    vnet::BackendConfig c;
    c.server = address;
    c.saves_dir = (work / (std::string("saves-") + name)).string();
    c.probe_targets = {"127.0.0.1"};
    c.mods = ops;
    VantraLauncherCNetplayCallbacks* t = vnet::net_backend_create(c);
    t->set_player_name(t->user_data, name);
    t->connect(t->user_data);
    return t;
  };
  VantraLauncherCNetplayCallbacks* host = make("Host", vnet::net_mod_ops_runtime());
  VantraLauncherCNetplayCallbacks* guest = make("Guest", guest_ops());
  void* h = host->user_data;
  void* g = guest->user_data;
  struct Destroy {
    VantraLauncherCNetplayCallbacks *a, *b;
    ~Destroy() {
      vnet::net_backend_destroy(a);
      vnet::net_backend_destroy(b);
    }
  } destroy{host, guest};
  // Frames of both launchers until `done`, at most `limit` seconds.
  auto frames = [&](double limit, const std::function<bool()>& done) {
    const double end = now_seconds() + limit;
    while (now_seconds() < end) {
      const double start = now_seconds();
      host->pump(h);
      guest->pump(g);
      if (done()) return true;
      const double left = frame_ms * 1e-3 - (now_seconds() - start);
      if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
      else if (frame_ms == 0) std::this_thread::yield();
    }
    return false;
  };
  auto step = [&](const char* what, const std::function<bool()>& done) {
    if (frames(20, done)) return true;
    std::fprintf(stderr, "relay: no %s\n", what);
    return false;
  };
  if (!step("connection", [&] { return host->is_connected(h) && guest->is_connected(g); })) return false;
  VantraLauncherCSettings settings{};
  std::snprintf(settings.NetplayName, sizeof settings.NetplayName, "Host");
  if (host->create_lobby(h, "Bench", "", "", &settings, 0, 2) != 0) {
    std::fprintf(stderr, "relay: cannot create a lobby\n");
    return false;
  }
  if (!step("lobby", [&] { return host->in_room(h) && host->is_host(h); })) return false;
  BenchLobbyJoin join;
  if (!step("join", [&] { return join.step(guest); })) return false;
  const VantraLauncherCModProvider* p = snes_mod_runtime_launcher_provider_c();
  if (!p || !p->feature_enable(p->user, package.c_str(), "feature-0", 1)) {
    std::fprintf(stderr, "relay: cannot enable the package\n");
    return false;
  }
  host->lobby_mod_plan_edited(h);
  if (!step("plan", [&] { return guest->lobby_mod_plan_count(g) == 1 && guest->missing_mod_count(g, 1) == 1; }))
    return false;
  g_guest = GuestSide{};
  const double t0 = now_seconds();
  if (guest->download_mod(g, 0) != 0) {
    NetplayLobbyModEntry e{};
    guest->lobby_mod_plan_get(g, 0, &e);
    char why[256] = "";
    guest->mod_transfer_error(g, why, sizeof why);
    std::fprintf(stderr, "relay: the download did not start: %s %s\n", e.reason, why);
    return false;
  }
  char why[256] = "";
  if (!frames(120, [&] { return g_guest.installs > 0 || guest->mod_transfer_error(g, why, sizeof why); })) {
    std::fprintf(stderr, "relay: the package did not arrive\n");
    return false;
  }
  if (!g_guest.installs || !g_guest.digest_ok) {
    std::fprintf(stderr, "relay: %s\n", why[0] ? why : "the bytes that arrived are not the host's");
    return false;
  }
  *seconds = g_guest.arrived - t0;
  *bytes = g_guest.length;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const fs::path work = fs::path(tmp) / ("bench-mods-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work);
  using namespace ZOVORorovu;

  // Install.
  const std::string archive = (work / "big.snesmod").string();
  if (!make_archive(archive, 64)) {
    std::fprintf(stderr, "cannot write %s\n", archive.c_str());
    return 1;
  }
  if (!mod_runtime_initialize(work / "install", "bench", kSha, nullptr)) return 1;
  std::string id, version, error;
  const double t0 = now_seconds();
  const bool installed = install_archive(state(), archive, &id, &version, &error, false);
  const double install_s = now_seconds() - t0;
  if (!installed) {
    std::fprintf(stderr, "install: %s\n", error.c_str());
    return 1;
  }
  std::printf("install: %.1f MB/s (64 MiB deflated)\n", 64.0 * 1.048576 / install_s);

  // Export with digest of a package of 1,000 files, 64 MiB in all, and the
  // received install of those bytes on a second mods root.
  {
    const fs::path sender = work / "sender";
    const fs::path folder = sender / "packages" / "bench.export" / "1.0.0";
    fs::create_directories(folder);
    {
      FILE* f = std::fopen((folder / "manifest.toml").c_str(), "w");
      std::string text = manifest("bench.export", 1);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    const size_t total = size_t(64) << 20, files = 999;
    std::vector<char> bytes(total / files + 1);
    uint32_t seed = 7;
    for (size_t i = 0; i < files; i++) {
      for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
      }
      std::string sub = "d", name = "f";
      sub += std::to_string(i % 10);
      name += std::to_string(i) + ".bin";
      const fs::path path = folder / sub / name;
      fs::create_directories(path.parent_path());
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, i + 1 < files ? total / files : total - (files - 1) * (total / files), f);
      std::fclose(f);
    }
    if (!mod_runtime_initialize(sender, "bench", kSha, &error)) {
      std::fprintf(stderr, "initialise: %s\n", error.c_str());
      return 1;
    }
    void* blob = nullptr;
    uint32_t length = 0;
    char digest[65], why[512];
    double best_export = 1e9;
    for (int round = 0; round < 3; round++) {
      if (blob) snes_mod_runtime_free_blob_c(blob);
      const double e0 = now_seconds();
      if (!snes_mod_runtime_export_package_c("bench.export", "1.0.0", &blob, &length, digest, sizeof digest, why,
                                             sizeof why)) {
        std::fprintf(stderr, "export: %s\n", why);
        return 1;
      }
      best_export = std::min(best_export, now_seconds() - e0);
    }
    std::printf("export with digest: %.1f MB/s, %.3f s (%.1f MiB, 1,000 files)\n", double(length) / best_export / 1e6,
                best_export, double(length) / (1 << 20));
    double best_install = 1e9;
    for (int round = 0; round < 3; round++) {
      const fs::path receiver = work / ("receiver-" + std::to_string(round));
      if (!mod_runtime_initialize(receiver, "bench", kSha, &error)) {
        std::fprintf(stderr, "initialise: %s\n", error.c_str());
        return 1;
      }
      char got_id[96], got_version[64];
      const double i0 = now_seconds();
      if (!snes_mod_runtime_install_blob_c(blob, length, digest, got_id, sizeof got_id, got_version,
                                           sizeof got_version, why, sizeof why)) {
        std::fprintf(stderr, "received install: %s\n", why);
        return 1;
      }
      best_install = std::min(best_install, now_seconds() - i0);
      fs::remove_all(receiver, ec);
    }
    snes_mod_runtime_free_blob_c(blob);
    std::printf("received install: %.1f MB/s, %.3f s\n", double(length) / best_install / 1e6, best_install);

    // The same package from a lobby's host through the server to a guest,
    // less its last four files so that the archive is within the 64 MiB a
    // host sends.
    for (size_t i = files - 4; i < files; i++)
      fs::remove(folder / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".bin"), ec);
    if (!mod_runtime_initialize(sender, "bench", kSha, &error)) {
      std::fprintf(stderr, "initialise: %s\n", error.c_str());
      return 1;
    }
    for (const double frame_ms : {0.0, 1000.0 / 60}) {
      double relay_s = 0;
      uint32_t relayed = 0;
      if (!bench_relay(work, "bench.export", frame_ms, &relay_s, &relayed)) return 1;
      std::printf("package of %.2f MiB host -> server -> guest over loopback (%s): %.3f s, %.1f MB/s\n",
                  double(relayed) / (1 << 20), frame_ms ? "launcher frames at 60 Hz" : "pumped without pause",
                  relay_s, double(relayed) / relay_s / 1e6);
    }
    fs::remove_all(sender, ec);
  }

  // Scan and validation.
  const fs::path root = work / "many";
  for (int i = 0; i < 200; i++) {
    const std::string pid = "bench.package-" + std::to_string(i);
    fs::create_directories(root / "packages" / pid / "1.0.0");
    FILE* f = std::fopen((root / "packages" / pid / "1.0.0" / "manifest.toml").c_str(), "w");
    const std::string text = manifest(pid, 4);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  double best = 1e9;
  for (int round = 0; round < 5; round++) {
    const double s0 = now_seconds();
    if (!mod_runtime_initialize(root, "bench", kSha, &error)) {
      std::fprintf(stderr, "initialise: %s\n", error.c_str());
      return 1;
    }
    const double took = now_seconds() - s0;
    if (took < best) best = took;
  }
  std::printf("scan and validation of 200 packages: %.2f ms\n", best * 1e3);

  // A host's set of 100 lines against the same local set but for the last
  // line's option, so that every line is read.
  {
    const fs::path lobby = work / "lobby";
    for (int i = 0; i < 100; i++) {
      char pid[32];
      std::snprintf(pid, sizeof pid, "bench.lobby-%03d", i);
      fs::create_directories(lobby / "packages" / pid / "1.0.0");
      FILE* f = std::fopen((lobby / "packages" / pid / "1.0.0" / "manifest.toml").c_str(), "w");
      const std::string text = manifest(pid, 1);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    if (!mod_runtime_initialize(lobby, "bench", kSha, &error)) {
      std::fprintf(stderr, "initialise: %s\n", error.c_str());
      return 1;
    }
    static char local[8192];
    const int length = snes_mod_runtime_effective_set_c(local, sizeof local);
    std::string host(local, size_t(length));
    const size_t last = host.rfind("level=3");
    if (std::count(host.begin(), host.end(), '\n') != 100 || last == std::string::npos) {
      std::fprintf(stderr, "lobby set: unexpected local set\n%s", local);
      return 1;
    }
    host[last + 6] = '4';
    char reason[128];
    double best_check = 1e9;
    for (int round = 0; round < 50; round++) {
      const double c0 = now_seconds();
      const int code = snes_mod_runtime_check_set_c(host.c_str(), reason, sizeof reason);
      best_check = std::min(best_check, now_seconds() - c0);
      if (code != 3 || std::strcmp(reason, "your selection differs; match the host's") != 0) {
        std::fprintf(stderr, "lobby set: %d %s\n", code, reason);
        return 1;
      }
    }
    std::printf("check of a 100-line host set: %.3f ms\n", best_check * 1e3);
  }

  // One manifest of just under 1 MiB (the largest read) in short rows: tens
  // of thousands of features, every tenth with an option.
  {
    auto lean = [](int n) {
      std::string m = manifest("bench.big", 0);
      for (int f = 0; f < n; f++) {
        const std::string fid = std::to_string(f);
        m.append("[[feature]]\nid = \"f").append(fid).append("\"\nname = \"F\"\n");
        if (f % 10 == 0)
          m.append("[[option]]\nfeature = \"f").append(fid).append(
              "\"\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 1\ndefault = 0\n");
      }
      return m;
    };
    int features = 1000;
    while (lean(features + 1000).size() <= (1u << 20)) features += 1000;
    const std::string text = lean(features);
    const fs::path big = work / "big-manifest.toml";
    FILE* f = std::fopen(big.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    double best_read = 1e9;
    for (int round = 0; round < 3; round++) {
      Package package;
      const double r0 = now_seconds();
      if (!read_manifest(big, &package, &error)) {
        std::fprintf(stderr, "manifest: %s\n", error.c_str());
        return 1;
      }
      const double took = now_seconds() - r0;
      if (took < best_read) best_read = took;
    }
    std::printf("reading a manifest of %.2f MiB (%d features): %.2f ms\n",
                double(text.size()) / (1 << 20), features, best_read * 1e3);
  }

  // Mixing.
  std::vector<int16_t> clip(2 * 48000);
  for (size_t i = 0; i < clip.size(); i++) clip[i] = int16_t((i * 97) % 20000 - 10000);
  for (int v = 0; v < 8; v++) {
    const int c = snes_mod_audio_register_pcm_s16(clip.data(), 48000, 22050 + 4000 * uint32_t(v), 2);
    snes_mod_audio_play_loop(c, 80, 0, 0);
  }
  std::vector<int16_t> block(2 * 1024);
  const int rounds = 20000;
  RtlApuLock();
  const double m0 = now_seconds();
  for (int i = 0; i < rounds; i++) snes_mod_audio_mix(block.data(), 1024, 48000, 2);
  const double mix_s = now_seconds() - m0;
  RtlApuUnlock();
  std::printf("8 voices mixed into 1,024 frames: %.2f us\n", mix_s * 1e6 / rounds);

  if (!bench_translation(work)) return 1;
  fs::remove_all(work, ec);
  return 0;
}

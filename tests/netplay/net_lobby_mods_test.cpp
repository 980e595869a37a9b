// Lobby mods through the real lobby server: two players, each a process of
// its own with its own mods root (the mod runtime is one per process), the
// host's plan against the guest's packages, the start gate, and packages
// carried from the host to the guest and installed there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kRomSha(64, 'a');

struct Server {
  TempDir dir;
  std::unique_ptr<BackgroundChild> child;
  int port = 0;
  explicit Server(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{binary_dir() + "/vantra-net-server", "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child = std::make_unique<BackgroundChild>(argv, ChildOptions{}, dir.path());
    child->wait_for([&] { return child->out().find(" port ") != std::string::npos; }, 20);
    std::string out = child->out();
    size_t at = out.find(" port ");
    if (at != std::string::npos) port = std::atoi(out.c_str() + at + 6);
  }
};

std::string manifest(const std::string& id, const std::string& version, const std::string& features) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"Package " + id +
         "\"\n\n[[target]]\ngame_id = \"ardenfall-usa\"\nrom_sha256 = \"" + kRomSha + "\"\n" + features;
}

std::string feature(const std::string& id, const std::string& extra = "") {
  return "\n[[feature]]\nid = \"" + id + "\"\nname = \"Feature " + id + "\"\n" + extra;
}

// A package folder under a mods root, with `extra` bytes of data beside the
// manifest (a sparse file for the large cases).
void add_package(const std::string& root, const std::string& id, const std::string& version, const std::string& body,
                 uint64_t extra = 0, uint32_t seed = 1) {
  std::string dir = root + "/packages/" + id + "/" + version;
  fs::create_directories(dir + "/data");
  ASSERT_TRUE(write_text(dir + "/manifest.toml", manifest(id, version, body)));
  if (!extra) return;
  if (extra <= (16u << 20)) {
    std::vector<uint8_t> bytes = random_bytes(size_t(extra), seed);
    ASSERT_TRUE(write_file(dir + "/data/table.bin", bytes.data(), bytes.size()));
    return;
  }
  int fd = ::open((dir + "/data/table.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(extra)), 0);
  ::close(fd);
}

// python's hashlib over every file of a tree: "relative path sha256" lines.
std::string tree_digest(const std::string& dir) {
  ChildResult r = run_child(
      {"python3", "-c",
       "import hashlib,os,sys\n"
       "root=sys.argv[1]\n"
       "out=[]\n"
       "for d,_,fs in os.walk(root):\n"
       "  for f in fs:\n"
       "    p=os.path.join(d,f)\n"
       "    out.append(os.path.relpath(p,root)+' '+hashlib.sha256(open(p,'rb').read()).hexdigest())\n"
       "print('\\n'.join(sorted(out)))\n",
       dir});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

std::vector<std::string> leftovers(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(".incoming-", 0) == 0 || name.find(".tmp") != std::string::npos) out.push_back(it->path());
  }
  return out;
}

// One player: net_mod_player in a process of its own, driven through a FIFO.
class Player {
 public:
  TempDir dir;
  std::string root = dir.file("mods");
  std::unique_ptr<BackgroundChild> child;
  int fd = -1;
  int seq = 0;

  explicit Player(const std::string& name) : name_(name) { fs::create_directories(root + "/packages"); }
  std::vector<std::string> extra;  // more arguments for the player's process
  ~Player() {
    if (fd >= 0) {
      command("quit");
      ::close(fd);
    }
  }

  void start(int port) {
    std::string fifo = dir.file("commands");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> argv{binary_dir() + "/tests/net_mod_player", "--mods-root", root, "--commands", fifo,
                                  "--server", "127.0.0.1:" + std::to_string(port), "--saves", dir.file("saves"),
                                  "--name", name_, "--rom", test_rom("netplay_pads.sfc")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child = std::make_unique<BackgroundChild>(argv, ChildOptions{}, dir.path());
    ASSERT_TRUE(child->wait_for([&] { return child->out().rfind("ready\n", 0) == 0; }, 20)) << child->err();
    fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }

  json command(const std::string& text) {
    std::string line = std::to_string(++seq) + " " + text + "\n";
    if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size())) return json();
    std::string tag = "\n" + std::to_string(seq) + " ";
    std::string found;
    child->wait_for(
        [&] {
          std::string out = child->out();
          size_t at = out.find(tag);
          if (at == std::string::npos) return false;
          size_t end = out.find('\n', at + 1);
          if (end == std::string::npos) return false;
          found = out.substr(at + tag.size(), end - at - tag.size());
          return true;
        },
        20);
    if (found.empty()) {
      ADD_FAILURE() << name_ << ": no answer to " << text << "\n" << child->err();
      return json();
    }
    return json::parse(found);
  }

  // Frames run until the player's state satisfies `done` (20 s at most).
  json until(const std::function<bool(const json&)>& done, const char* what) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    json j;
    while (std::chrono::steady_clock::now() < end) {
      j = command("state");
      if (j.is_null()) break;
      if (done(j)) return j;
      usleep(20000);
    }
    ADD_FAILURE() << name_ << " never reached: " << what << "\nlast state: " << j.dump() << "\n"
                  << (child ? child->err() : "");
    // The rest of the case would only wait on what cannot come.
    throw std::runtime_error(what);
  }

 private:
  std::string name_;
};

json seat_of(const json& j, const std::string& name) {
  for (const json& s : j["seats"])
    if (s["name"] == name) return s;
  return json();
}

// Both players in one room, the host's plan holding `pkg`/`feat`.
void meet(Player& host, Player& guest, const std::string& pkg, const std::string& feat) {
  host.command("connect");
  host.until([](const json& j) { return j["connected"] == true; }, "connected");
  ASSERT_EQ(host.command("host")["rc"], 0);
  host.until([](const json& j) { return j["in_room"] == true && j["is_host"] == true; }, "hosting");
  guest.command("connect");
  guest.until([&](const json&) { return guest.command("join")["rc"] == 0; }, "joined");
  guest.until([](const json& j) { return j["in_room"] == true; }, "in the room");
  if (!pkg.empty()) {
    ASSERT_EQ(host.command("enable " + pkg + " " + feat + " 1")["rc"], 0) << "feature enable";
  }
}

const char kNeedsMods[] =
    "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off.";
const char kNeedsFiles[] =
    "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game).";

TEST(LobbyMods, TheGuestSeesTheMissingModTheStartWaitsAndTheDownloadInstallsTheHostsFiles) {
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Player host("Hostess"), guest("Guest");
  add_package(host.root, "lobby.pulse", "1.0.0", feature("pulse"), 200000, 7);
  host.start(s.port);
  guest.start(s.port);
  meet(host, guest, "lobby.pulse", "pulse");

  json g = guest.until([](const json& j) { return j["plan"].size() == 1 && j["missing"] == 1; }, "the plan");
  EXPECT_EQ(g["plan"][0]["id"], "lobby.pulse");
  EXPECT_EQ(g["plan"][0]["version"], "1.0.0");
  EXPECT_EQ(g["plan"][0]["name"], "Package lobby.pulse");
  EXPECT_EQ(g["plan"][0]["installed"], 0);
  EXPECT_EQ(g["plan"][0]["reason"], "") << "the popup then reads \"not installed\"";
  EXPECT_EQ(g["plan"][0]["host_runs"], "pulse");
  EXPECT_EQ(g["plan"][0]["features"], "pulse");
  EXPECT_EQ(g["plan"][0]["state"], -1);
  EXPECT_EQ(g["host_text"], "lobby.pulse@1.0.0/pulse\n");
  // The guest's Lobby Mods popup, drawn from the backend's plan.
  std::string popup = guest.command("draw")["text"];
  EXPECT_NE(popup.find("-- Package lobby.pulse 1.0.0  \xE2\x80\x94 not installed"), std::string::npos) << popup;
  EXPECT_NE(popup.find("1 mod(s) unavailable. The match cannot start until they are."), std::string::npos) << popup;
  EXPECT_NE(popup.find("[ Download ]"), std::string::npos) << popup;

  json h = host.until(
      [](const json& j) {
        json seat = seat_of(j, "Guest");
        return !seat.is_null() && seat["compared"] == 1 && seat["missing_mods"] == 1;
      },
      "the guest needing mods");
  EXPECT_EQ(seat_of(h, "Guest")["status"], "Needs mods");
  EXPECT_EQ(seat_of(h, "Hostess")["status"], "Host");
  EXPECT_EQ(seat_of(h, "Hostess")["missing_mods"], 0);
  host.command("start");
  host.until([](const json& j) { return j["notice"] != ""; }, "the start's answer");
  EXPECT_EQ(host.command("state")["notice"], kNeedsMods);
  EXPECT_EQ(host.command("state")["launch_pending"], false);

  ASSERT_EQ(guest.command("download 0")["rc"], 0);
  g = guest.until([](const json& j) { return j["plan"].size() == 1 && j["plan"][0]["installed"] == 1; },
                  "the package installed");
  EXPECT_EQ(g["missing"], 0);
  EXPECT_EQ(g["transfer_error"], "");
  EXPECT_EQ(g["progress"], -1);
  std::string want = tree_digest(host.root + "/packages/lobby.pulse/1.0.0");
  EXPECT_NE(want.find("data/table.bin "), std::string::npos) << want;
  EXPECT_EQ(tree_digest(guest.root + "/packages/lobby.pulse/1.0.0"), want);
  EXPECT_TRUE(leftovers(guest.root).empty());
  popup = guest.command("draw")["text"];
  EXPECT_NE(popup.find("OK Package lobby.pulse 1.0.0"), std::string::npos) << popup;
  EXPECT_NE(popup.find("You have every mod this lobby needs."), std::string::npos) << popup;

  host.until(
      [](const json& j) {
        json seat = seat_of(j, "Guest");
        return !seat.is_null() && seat["compared"] == 1 && seat["missing_mods"] == 0;
      },
      "the guest having every mod");
  ASSERT_EQ(host.command("start")["rc"], 0);
  host.until([](const json& j) { return j["launch_pending"] == true; }, "the launch");
  guest.until([](const json& j) { return j["launch_pending"] == true; }, "the guest's launch");
}

// The guest holds the host's package, but made for another dump of the
// game: the row says so and the popup tells that a download would not help.
TEST(LobbyMods, AGuestsCopyMadeForAnotherImageIsNotCountedAsInstalled) {
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Player host("Hostess"), guest("Guest");
  add_package(host.root, "lobby.pulse", "1.0.0", feature("pulse"));
  std::string other = manifest("lobby.pulse", "1.0.0", feature("pulse"));
  other.replace(other.find(kRomSha), kRomSha.size(), std::string(64, 'b'));
  fs::create_directories(guest.root + "/packages/lobby.pulse/1.0.0");
  ASSERT_TRUE(write_text(guest.root + "/packages/lobby.pulse/1.0.0/manifest.toml", other));
  host.start(s.port);
  guest.start(s.port);
  meet(host, guest, "lobby.pulse", "pulse");
  json g = guest.until([](const json& j) { return j["plan"].size() == 1 && j["missing"] == 1; }, "the plan");
  EXPECT_EQ(g["plan"][0]["installed"], 0);
  EXPECT_EQ(g["plan"][0]["reason"], "made for another image of this game; the host and you need the same dump");
  const std::string popup = guest.command("draw")["text"];
  EXPECT_NE(popup.find("One or more mods target a different dump of this game than yours."), std::string::npos)
      << popup;
  host.until(
      [](const json& j) {
        json seat = seat_of(j, "Guest");
        return !seat.is_null() && seat["compared"] == 1 && seat["missing_mods"] == 1;
      },
      "the guest needing mods");
}

// The relay flips one byte of a chunk: the guest's digest check refuses the
// package and nothing reaches its mods root.
TEST(LobbyMods, ACorruptedChunkFailsTheTransferAndInstallsNothing) {
  Server s({"--corrupt-mod-chunk", "2"});
  ASSERT_GT(s.port, 0) << s.child->err();
  Player host("Hostess"), guest("Guest");
  add_package(host.root, "lobby.pulse", "1.0.0", feature("pulse"), 300000, 9);
  host.start(s.port);
  guest.start(s.port);
  meet(host, guest, "lobby.pulse", "pulse");
  guest.until([](const json& j) { return j["plan"].size() == 1 && j["missing"] == 1; }, "the plan");
  ASSERT_EQ(guest.command("download 0")["rc"], 0);
  json g = guest.until([](const json& j) { return j["transfer_error"] != ""; }, "the failure");
  EXPECT_EQ(g["transfer_error"],
            "the package that arrived is not the one the host sent (digest mismatch); nothing was installed");
  EXPECT_EQ(g["plan"][0]["state"], -2);
  EXPECT_EQ(g["plan"][0]["installed"], 0);
  EXPECT_EQ(g["missing"], 1);
  std::string popup = guest.command("draw")["text"];
  EXPECT_NE(popup.find("Transfer failed: the package that arrived is not the one the host sent (digest mismatch); "
                       "nothing was installed"),
            std::string::npos)
      << popup;
  EXPECT_NE(popup.find("1.0.0  \xE2\x80\x94 download failed"), std::string::npos) << popup;
  EXPECT_FALSE(fs::exists(guest.root + "/packages/lobby.pulse"));
  EXPECT_TRUE(leftovers(guest.root).empty());
}

// A host whose plan says innocent 1.0 but who sends an archive naming the
// guest's own victim.pkg 9.9 (digest announced to match): the guest refuses
// it and its own package stays byte for byte as it was.
TEST(LobbyMods, AnArchiveNamingAnotherPackageThanItsRowIsRefusedAndTheGuestsOwnStays) {
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Player host("Hostess"), guest("Guest");
  add_package(host.root, "innocent", "1.0", feature("pulse"), 1000, 4);
  add_package(guest.root, "victim.pkg", "9.9", feature("own"), 5000, 8);
  // The sender's archive: python's zipfile, a manifest naming the guest's
  // package and a data file of other bytes.
  const std::string archive = host.dir.file("swap.snesmod");
  ChildResult made = run_child(
      {"python3", "-c",
       "import sys, zipfile\n"
       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
       "  z.writestr('manifest.toml', sys.argv[2])\n"
       "  z.writestr('data/table.bin', b'the sender\\'s bytes')\n",
       archive, manifest("victim.pkg", "9.9", feature("own"))});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  host.extra = {"--send-instead", archive};
  const std::string victim = guest.root + "/packages/victim.pkg/9.9";
  const std::string own = tree_digest(victim);
  ASSERT_NE(own.find("data/table.bin "), std::string::npos) << own;
  ASSERT_NE(own.find("manifest.toml "), std::string::npos) << own;
  host.start(s.port);
  guest.start(s.port);
  meet(host, guest, "innocent", "pulse");
  json g = guest.until([](const json& j) { return j["plan"].size() == 1 && j["missing"] == 1; }, "the plan");
  EXPECT_EQ(g["plan"][0]["id"], "innocent");
  ASSERT_EQ(guest.command("download 0")["rc"], 0);
  g = guest.until([](const json& j) { return j["transfer_error"] != "" || j["plan"][0]["installed"] == 1; },
                  "the download's end");
  EXPECT_EQ(g["transfer_error"],
            "the package that arrived is victim.pkg 9.9, not the innocent 1.0 that was asked for; nothing was "
            "installed");
  EXPECT_EQ(g["plan"][0]["installed"], 0);
  EXPECT_EQ(tree_digest(victim), own);
  EXPECT_FALSE(fs::exists(guest.root + "/packages/innocent"));
  EXPECT_TRUE(leftovers(guest.root).empty());
  EXPECT_EQ(guest.child->err().find("installed victim.pkg"), std::string::npos) << guest.child->err();
}

TEST(LobbyMods, ACancelPartWayLeavesNoWorkFilesAndNothingInstalled) {
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Player host("Hostess"), guest("Guest");
  add_package(host.root, "lobby.big", "2.0", feature("big"), 16u << 20, 3);
  host.start(s.port);
  guest.start(s.port);
  meet(host, guest, "lobby.big", "big");
  guest.until([](const json& j) { return j["plan"].size() == 1 && j["missing"] == 1; }, "the plan");
  ASSERT_EQ(guest.command("download-all")["rc"], 0);
  guest.until([](const json& j) { return j["progress"] >= 1 && j["progress"] <= 99; }, "part of the package");
  EXPECT_EQ(guest.command("download 0")["rc"], -2) << "a second download while one runs";
  json g = guest.command("cancel");
  EXPECT_EQ(g["progress"], -1);
  EXPECT_EQ(g["plan"][0]["state"], -1);
  EXPECT_EQ(g["transfer_error"], "");
  // The host stops sending, and nothing arrives afterwards.
  for (int i = 0; i < 20; ++i) guest.command("state");
  g = guest.command("state");
  EXPECT_EQ(g["plan"][0]["installed"], 0);
  EXPECT_FALSE(fs::exists(guest.root + "/packages/lobby.big"));
  EXPECT_TRUE(leftovers(guest.root).empty());
  // A new download after the cancel runs to the end.
  ASSERT_EQ(guest.command("download 0")["rc"], 0);
  guest.until([](const json& j) { return j["plan"][0]["installed"] == 1; }, "the package after a cancel");
  EXPECT_EQ(tree_digest(guest.root + "/packages/lobby.big/2.0"), tree_digest(host.root + "/packages/lobby.big/2.0"));
}

// The process whose command line holds `marker`, from /proc; 0 when none.
pid_t process_with(const std::string& marker) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = read_text(entry.path().string() + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(marker) != std::string::npos) return pid_t(std::atoi(name.c_str()));
  }
  return 0;
}

// What the kernel counts as a process's resident memory (VmRSS), in bytes.
size_t resident_bytes(pid_t pid) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : size_t(std::strtoull(status.c_str() + at + 6, nullptr, 10)) << 10;
}

const size_t kRelayLimit = size_t(4) << 20;  // the relay's default
const char kPaused[] = "paused for a slow guest: ";

// A guest that stops taking its package (its frames stop while the host's
// go on): the relay holds the host back, so the server keeps no more than its
// limit for that guest however large the package; once the guest takes it
// again, the transfer runs to the end.
TEST(LobbyMods, ASlowGuestPausesItsTransferInsteadOfFillingTheServer) {
  TempDir data;
  Server s({"--data", data.path()});
  ASSERT_GT(s.port, 0) << s.child->err();
  const pid_t server = process_with(data.path());
  ASSERT_GT(server, 0);
  Player host("Hostess"), guest("Guest");
  add_package(host.root, "lobby.big", "1.0", feature("big"), 16u << 20, 5);
  host.start(s.port);
  guest.start(s.port);
  meet(host, guest, "lobby.big", "big");
  guest.until([](const json& j) { return j["plan"].size() == 1 && j["missing"] == 1; }, "the plan");
  const size_t base = resident_bytes(server);
  ASSERT_GT(base, 0u);
  ASSERT_EQ(guest.command("download 0")["rc"], 0);
  guest.command("hold");
  size_t grown = 0;
  auto measure = [&] {
    const size_t now = resident_bytes(server);
    grown = std::max(grown, now > base ? now - base : 0);
  };
  // The host runs its frames until the relay pauses the transfer, or (without
  // a bound) until the server holds far more than the limit.
  s.child->wait_for(
      [&] {
        host.command("state");
        measure();
        return s.child->err().find(kPaused) != std::string::npos || grown > 3 * kRelayLimit;
      },
      20);
  const std::string log = s.child->err();
  const size_t at = log.find(kPaused);
  ASSERT_NE(at, std::string::npos) << "the transfer never paused; the server grew by " << grown << " bytes\n" << log;
  const size_t queued = std::strtoull(log.c_str() + at + std::strlen(kPaused), nullptr, 10);
  // Room messages may sit beside the package's chunks.
  EXPECT_LE(queued, kRelayLimit + 4096) << log;
  // More of the host's frames send nothing more to the server.
  for (int i = 0; i < 30; ++i) {
    host.command("state");
    measure();
  }
  EXPECT_LT(grown, 2 * kRelayLimit) << "the server's memory grew with the package";

  guest.command("resume");
  json g = guest.until([](const json& j) { return j["plan"][0]["installed"] == 1 || j["transfer_error"] != ""; },
                       "the package after the pause");
  EXPECT_EQ(g["transfer_error"], "");
  EXPECT_EQ(tree_digest(guest.root + "/packages/lobby.big/1.0"), tree_digest(host.root + "/packages/lobby.big/1.0"));
  EXPECT_TRUE(leftovers(guest.root).empty());
}

// The host reads a package from its files a chunk at a time as it sends it:
// while 32 MiB are under way its memory grows by far less than the package.
// A file cut short meanwhile ends the transfer with its sentence.
TEST(LobbyMods, TheHostSendsAPackageWithoutHoldingItWhole) {
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Player host("Hostess"), guest("Guest");
  add_package(host.root, "lobby.big", "1.0", feature("big"), 32u << 20);
  host.start(s.port);
  guest.start(s.port);
  meet(host, guest, "lobby.big", "big");
  guest.until([](const json& j) { return j["plan"].size() == 1 && j["missing"] == 1; }, "the plan");
  const size_t base = resident_bytes(host.child->pid());
  ASSERT_GT(base, 0u);
  size_t grown = 0;
  ASSERT_EQ(guest.command("download 0")["rc"], 0);
  json g = guest.until(
      [&](const json& j) {
        const size_t now = resident_bytes(host.child->pid());
        grown = std::max(grown, now > base ? now - base : 0);
        return j["progress"] >= 25 || j["transfer_error"] != "";
      },
      "a quarter of the package");
  EXPECT_EQ(g["transfer_error"], "");
  EXPECT_LT(grown, size_t(12) << 20) << "the host's memory grew with the package";
  std::printf("the host grew by %zu KiB while sending 32 MiB\n", grown >> 10);

  // Held, the guest lets the host run no more than the relay's limit ahead,
  // so the cut lies ahead of what the host has read.
  guest.command("hold");
  ASSERT_EQ(::truncate((host.root + "/packages/lobby.big/1.0/data/table.bin").c_str(), off_t(1) << 20), 0);
  guest.command("resume");
  g = guest.until([](const json& j) { return j["transfer_error"] != "" || j["plan"][0]["installed"] == 1; },
                  "the end of the transfer");
  EXPECT_EQ(g["transfer_error"], "the host's package changed or went while it was sent; try the download again");
  EXPECT_FALSE(fs::exists(guest.root + "/packages/lobby.big"));
  EXPECT_TRUE(leftovers(guest.root).empty());
  EXPECT_NE(host.child->err().find("[netplay] cannot send lobby.big 1.0: cannot read "), std::string::npos)
      << host.child->err();
}

// A guest that takes nothing for the relay's stall time: the transfer ends
// with its sentence, nothing is installed and the guest can ask again.
TEST(LobbyMods, ATransferItsGuestStopsTakingEndsWithItsSentence) {
  Server s({"--mod-stall-ms", "300"});
  ASSERT_GT(s.port, 0) << s.child->err();
  Player host("Hostess"), guest("Guest");
  add_package(host.root, "lobby.big", "1.0", feature("big"), 12u << 20, 6);
  host.start(s.port);
  guest.start(s.port);
  meet(host, guest, "lobby.big", "big");
  guest.until([](const json& j) { return j["plan"].size() == 1 && j["missing"] == 1; }, "the plan");
  ASSERT_EQ(guest.command("download 0")["rc"], 0);
  guest.command("hold");
  s.child->wait_for(
      [&] {
        host.command("state");
        return s.child->err().find("stalled") != std::string::npos;
      },
      20);
  ASSERT_NE(s.child->err().find("stalled"), std::string::npos) << s.child->err();
  guest.command("resume");
  json g = guest.until([](const json& j) { return j["transfer_error"] != ""; }, "the failure");
  EXPECT_EQ(g["transfer_error"],
            "the package stopped arriving (your connection took nothing for too long); try the download again");
  EXPECT_EQ(g["plan"][0]["installed"], 0);
  EXPECT_FALSE(fs::exists(guest.root + "/packages/lobby.big"));
  EXPECT_TRUE(leftovers(guest.root).empty());
  ASSERT_EQ(guest.command("download 0")["rc"], 0);
  guest.until([](const json& j) { return j["plan"][0]["installed"] == 1; }, "the package asked again");
  EXPECT_EQ(tree_digest(guest.root + "/packages/lobby.big/1.0"), tree_digest(host.root + "/packages/lobby.big/1.0"));
}

TEST(LobbyMods, APackageOverTheLimitAndOneOutsideThePlanAreRefusedWithTheirSentences) {
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Player host("Hostess"), guest("Guest");
  add_package(host.root, "lobby.huge", "1.0", feature("huge"), 65u << 20);
  add_package(host.root, "lobby.aside", "1.0", feature("aside"), 1000);
  host.start(s.port);
  guest.start(s.port);
  meet(host, guest, "lobby.huge", "huge");
  json g = guest.until([](const json& j) { return j["plan"].size() == 1 && j["missing"] == 1; }, "the plan");
  EXPECT_EQ(g["plan"][0]["reason"], "too large to send from the host; install it yourself");
  EXPECT_NE(guest.command("download 0")["rc"], 0);
  g = guest.command("state");
  EXPECT_EQ(g["transfer_error"], "too large to send from the host; install it yourself");
  EXPECT_EQ(g["plan"][0]["state"], -2);
  EXPECT_NE(guest.command("download-all")["rc"], 0);

  // Asked for anyway: the relay refuses without bothering the host.
  ASSERT_EQ(guest.command("request lobby.huge 1.0")["rc"], 0);
  g = guest.until([](const json& j) { return j["progress"] == -1; }, "the refusal of the large package");
  EXPECT_EQ(g["transfer_error"], "too large to send from the host; install it yourself");
  // A package the host has but the plan does not hold.
  ASSERT_EQ(guest.command("request lobby.aside 1.0")["rc"], 0);
  g = guest.until([](const json& j) { return j["progress"] == -1; }, "the refusal outside the plan");
  EXPECT_EQ(g["transfer_error"], "that package is not part of this lobby's mods");
  EXPECT_FALSE(fs::exists(guest.root + "/packages/lobby.aside"));
  EXPECT_FALSE(fs::exists(guest.root + "/packages/lobby.huge"));
}

TEST(LobbyMods, AFeatureNeedingAFileTheGuestLacksHoldsTheStartUntilTheGuestPicksIt) {
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Player host("Hostess"), guest("Guest");
  std::string body = feature("remix", "") +
                     "[[resource]]\nfeature = \"remix\"\nid = \"other\"\nlabel = \"Other game ROM\"\n";
  add_package(host.root, "lobby.remix", "1.0", body);
  add_package(guest.root, "lobby.remix", "1.0", body);
  ASSERT_TRUE(write_text(host.dir.file("other.bin"), "host's copy"));
  ASSERT_TRUE(write_text(guest.dir.file("other.bin"), "guest's copy"));
  host.start(s.port);
  guest.start(s.port);
  ASSERT_EQ(host.command("pick lobby.remix remix other " + host.dir.file("other.bin"))["rc"], 0);
  meet(host, guest, "lobby.remix", "remix");
  json g = guest.until([](const json& j) { return j["plan"].size() == 1; }, "the plan");
  EXPECT_EQ(g["plan"][0]["installed"], 1);
  EXPECT_EQ(g["missing"], 0);
  json h = host.until(
      [](const json& j) {
        json seat = seat_of(j, "Guest");
        return !seat.is_null() && seat["compared"] == 1 && seat["missing_files"] == 1;
      },
      "the guest needing files");
  EXPECT_EQ(seat_of(h, "Guest")["missing_mods"], 0);
  EXPECT_EQ(seat_of(h, "Guest")["files"], "lobby.remix/remix");
  EXPECT_EQ(seat_of(h, "Guest")["labels"], "Other game ROM");
  EXPECT_EQ(seat_of(h, "Guest")["status"], "Needs files");
  EXPECT_EQ(h["needs_files"], "Guest (Other game ROM)");
  host.command("start");
  host.until([](const json& j) { return j["notice"] != ""; }, "the start's answer");
  EXPECT_EQ(host.command("state")["notice"], kNeedsFiles);

  ASSERT_EQ(guest.command("pick lobby.remix remix other " + guest.dir.file("other.bin"))["rc"], 0);
  host.until(
      [](const json& j) {
        json seat = seat_of(j, "Guest");
        return !seat.is_null() && seat["missing_files"] == 0 && seat["files"] == "";
      },
      "the guest's file picked");
  ASSERT_EQ(host.command("start")["rc"], 0);
  host.until([](const json& j) { return j["launch_pending"] == true; }, "the launch");
}

// A guest whose own set is too large for the comparison cannot say what it
// lacks: it is told so, and the host sees it as missing mods.
TEST(LobbyMods, AGuestWhoseOwnSetIsTooLargeToCompareIsToldSo) {
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Player host("Hostess"), guest("Guest");
  add_package(host.root, "lobby.pulse", "1.0.0", feature("pulse"));
  std::string options;
  for (int i = 0; i < 30; ++i) {
    std::string id = "option_" + std::to_string(100 + i) + std::string(80, 'o');
    std::string value = "value_" + std::string(80, 'v');
    options += "[[option]]\nfeature = \"all\"\nid = \"" + id + "\"\nlabel = \"Option\"\ntype = \"choice\"\ndefault = \"" +
               value + "\"\n[[option.choice]]\nvalue = \"" + value + "\"\nlabel = \"V\"\n";
  }
  add_package(guest.root, "lobby.many", "1.0", feature("all") + options);
  host.start(s.port);
  guest.start(s.port);
  ASSERT_EQ(guest.command("enable lobby.many all 1")["rc"], 0);
  meet(host, guest, "lobby.pulse", "pulse");
  json g = guest.until(
      [](const json& j) {
        return j["plan"].size() == 1 &&
               j["notice"] == "Too many mods installed to announce to the lobby. Remove some and try again.";
      },
      "the refusal");
  EXPECT_EQ(g["missing"], 1);
  EXPECT_EQ(g["plan"][0]["installed"], 0);
  host.until(
      [](const json& j) {
        json seat = seat_of(j, "Guest");
        return !seat.is_null() && seat["status"] == "Needs mods";
      },
      "the guest needing mods");
}

}  // namespace

// Matches between two ROM runners, each with its own script, and the offline
// run of both scripts that a match must reproduce. The ROM (netplay_pads.sfc)
// folds both pads into a WRAM checksum every frame, so one wrong input changes
// every later frame's digest. Header-only.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace netplay_runners {

// One press of a side's script: `frames` frames of `button` from `start`
// (the side's own main-loop frame, 1-based).
struct Press {
  int side;  // 0 host, 1 guest
  int start;
  int frames;
  const char* button;
};

// Presses of both sides that, shifted alike, never touch: the script reader
// ends every press with a frame of nothing, so the offline script of both
// can hold each press as it is.
inline std::vector<Press> presses(int total) {
  static const char* const kButtons[] = {"a", "b", "x", "y", "l", "r", "up", "down", "left", "right", "start", "select"};
  std::vector<Press> out;
  int at = 4, k = 0;
  while (at < total - 20) {
    int frames = 1 + (k * 5) % 6;
    out.push_back({k % 2, at, frames, kButtons[(k * 7) % 12]});
    at += frames + 2 + (k * 3) % 5;
    ++k;
  }
  return out;
}

// A script of the presses of `side`; -1: of both, the guest's on pad 2,
// `shift` frames later.
inline std::string script(const std::vector<Press>& all, int side, int shift) {
  std::ostringstream s;
  int cursor = 1;  // the frame the next entry's wait counts from
  for (const Press& p : all) {
    if (side >= 0 && p.side != side) continue;
    int start = p.start + shift;
    s << "wait " << (start - cursor) << "\n";
    s << "press " << (side < 0 && p.side == 1 ? "p2:" : "") << p.button << " " << p.frames << "\n";
    cursor = start + p.frames + 1;
  }
  return s.str();
}

inline std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// A runner of the ROM in its own folder with its own config; the loop's clock
// moves only when it sleeps, so frames run as fast as the match lets them.
inline ardenfall_test::ChildOptions runner_options(const std::string& dir, int frames) {
  mkdir(dir.c_str(), 0755);
  ardenfall_test::write_text(dir + "/config.ini", "[General]\nDisableFrameDelay = 1\n");
  ardenfall_test::ChildOptions o;
  o.cwd = dir;
  o.timeout_seconds = 300;
  o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
               {"ARDENFALL_TEST_VIRTUAL_CLOCK", "1"},
               {"ZOVOROROVU_RUN_FRAMES", std::to_string(frames)},
               {"SNES_NET_DIGEST_LOG", dir + "/digest.txt"}};
  return o;
}

inline std::vector<std::string> runner_argv(const std::string& dir, const std::string& script_path,
                                            const std::string& rom) {
  std::vector<std::string> argv = {ardenfall_test::rom_runner_path(), "--config", dir + "/config.ini"};
  if (!script_path.empty()) {
    argv.push_back("--script");
    argv.push_back(script_path);
  }
  argv.push_back(rom);
  return argv;
}

using Env = std::vector<std::pair<std::string, std::string>>;

// The digests of the offline run of both scripts, `delay` frames late, with
// the match's variables that are not about the match (the frame driver).
inline std::vector<std::string> offline_digests(const std::vector<Press>& all, int delay, int frames,
                                                const Env& extra = {}) {
  ardenfall_test::TempDir tmp;
  std::string dir = tmp.file("offline");
  ardenfall_test::ChildOptions o = runner_options(dir, frames);
  o.set_env.insert(o.set_env.end(), extra.begin(), extra.end());
  std::string path = dir + "/both.txt";
  ardenfall_test::write_text(path, script(all, -1, delay));
  ardenfall_test::ChildResult r =
      ardenfall_test::run_child(runner_argv(dir, path, ardenfall_test::test_rom("netplay_pads.sfc")), o);
  if (r.exit_code != 0) return {"the offline run failed: " + r.err};
  return lines(dir + "/digest.txt");
}

// The rollbacks a runner printed at the end of its match.
inline unsigned rollbacks_of(const std::string& out) {
  size_t at = out.find("netplay: rollbacks=");
  return at == std::string::npos ? 0 : unsigned(std::stoul(out.substr(at + 19)));
}

// Both runners of a match to their end, each in `root`/host or `root`/guest
// with its script and the match's variables `env[side]`. Their exits, output
// and digest logs land in the results.
struct Side {
  ardenfall_test::ChildResult result;
  std::vector<std::string> digest;
};

inline void play(const std::string& root, const std::vector<std::pair<std::string, std::string>> env[2],
                 const std::vector<Press>& all, int frames, Side out[2]) {
  std::unique_ptr<ardenfall_test::BackgroundChild> child[2];
  std::string dirs[2];
  for (int s = 0; s < 2; ++s) {
    dirs[s] = root + (s == 0 ? "/host" : "/guest");
    ardenfall_test::ChildOptions o = runner_options(dirs[s], frames);
    o.set_env.insert(o.set_env.end(), env[s].begin(), env[s].end());
    std::string path = dirs[s] + "/script.txt";
    ardenfall_test::write_text(path, script(all, s, 0));
    child[s] = std::make_unique<ardenfall_test::BackgroundChild>(
        runner_argv(dirs[s], path, ardenfall_test::test_rom("netplay_pads.sfc")), o, dirs[s]);
  }
  for (int s = 0; s < 2; ++s) {
    out[s].result = child[s]->finish(240);
    out[s].digest = lines(dirs[s] + "/digest.txt");
  }
}

// Both sides ran every frame, agree with each other and with the offline run.
inline void expect_agreement(const Side side[2], const std::vector<Press>& all, int delay, int frames,
                             const Env& extra = {}) {
  for (int s = 0; s < 2; ++s)
    EXPECT_EQ(side[s].result.exit_code, 0) << (s ? "guest" : "host") << "\n" << side[s].result.err;
  ASSERT_EQ(side[0].digest.size(), size_t(frames)) << side[0].result.err;
  EXPECT_EQ(side[0].digest, side[1].digest);
  std::vector<std::string> offline = offline_digests(all, delay, frames, extra);
  ASSERT_EQ(offline.size(), size_t(frames)) << offline.front();
  for (int f = 0; f < frames; ++f)
    if (side[0].digest[f] != offline[f]) {
      ADD_FAILURE() << "first frame unlike the offline run: " << side[0].digest[f] << ", offline " << offline[f];
      break;
    }
}

}  // namespace netplay_runners

// The tree's own source generator (zovororovu/zovororovu_cli.py), run as a
// child process over a small project tree in a temporary folder: its progress
// lines, exit statuses, the files it writes and what it records about the ROM.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace ardenfall_test;
using nlohmann::json;

namespace {

std::string cli() { return source_dir() + "/zovororovu/zovororovu_cli.py"; }

// A project tree holding only the configuration: mode and digests as given.
struct Tree {
  TempDir dir;
  explicit Tree(const std::string& cfg = "mode = floor\ngame_title = ARDENFALL\n") {
    EXPECT_EQ(mkdir(dir.file("vantra").c_str(), 0755), 0);
    EXPECT_TRUE(write_text(dir.file("vantra/bank00.cfg"), cfg));
  }
  std::string gen(const std::string& name = "") const { return dir.file("src/gen") + (name.empty() ? "" : "/" + name); }
  ChildResult run(const std::string& rom, std::vector<std::string> extra = {}, bool json_lines = true) const {
    std::vector<std::string> argv = {"python3", cli(), "generate", "--project-root", dir.path(), "--rom", rom,
                                      "--cfg-dir", "vantra", "--out-dir", "src/gen", "--funcs-h", "vantra/funcs.h",
                                      "--cfg-roots"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (json_lines) argv.push_back("--json-progress");
    ChildResult r = run_child(argv);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    return r;
  }
  json manifest() const {
    std::string text = read_text(gen("manifest.json"));
    return json::parse(text.empty() ? "{}" : text);
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// python's own digests of the image without a copier header.
std::map<std::string, std::string> python_digests(const std::string& path) {
  ChildResult r = run_child({"python3", "-c",
                             "import hashlib,zlib,sys\nd=open(sys.argv[1],'rb').read()\n"
                             "d=d[512:] if len(d)%1024==512 else d\n"
                             "print(hashlib.sha256(d).hexdigest(), '%08x' % (zlib.crc32(d) & 0xffffffff), len(d))",
                             path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, std::string> out;
  size_t a = r.out.find(' '), b = r.out.find(' ', a + 1);
  out["sha256"] = r.out.substr(0, a);
  out["crc32"] = r.out.substr(a + 1, b - a - 1);
  out["size"] = r.out.substr(b + 1, r.out.find('\n') - b - 1);
  return out;
}

std::string fixture_rom() {
  std::string rom = test_rom("host_fixture.sfc");
  EXPECT_TRUE(file_exists(rom)) << "missing test ROM " << rom;
  return rom;
}

int64_t mtime_ns(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Each line: compact ASCII JSON as the launcher's key search reads it.
TEST(Generator, ProgressLinesFollowTheProtocol) {
  Tree t;
  ChildResult r = t.run(fixture_rom());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 3u);
  double last_pct = -1;
  int phases = 0;
  for (const std::string& line : lines) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line[0], '{') << line;
    for (unsigned char c : line) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "not printable ASCII: " << line;
    json j = json::parse(line);
    // Compact: no blank between a key's colon and its value.
    EXPECT_EQ(line.find("\": "), std::string::npos) << line;
    std::string event = j.at("event").get<std::string>();
    ASSERT_TRUE(event == "phase" || event == "log") << line;
    ASSERT_TRUE(j.at("message").is_string()) << line;
    if (event == "phase") {
      ++phases;
      ASSERT_TRUE(j.at("phase").is_string()) << line;
      double pct = j.at("pct").get<double>();
      EXPECT_GE(pct, 0.0);
      EXPECT_LE(pct, 1.0);
      EXPECT_GE(pct, last_pct) << "the fraction went back: " << line;
      last_pct = pct;
    }
  }
  EXPECT_GE(phases, 2);
  EXPECT_EQ(last_pct, 1.0);
}

struct ExitCase {
  const char* name;
  std::string cfg;
  std::vector<std::string> extra;
  bool bad_rom;
  int code;
};

TEST(Generator, ExitStatuses) {
  std::map<std::string, std::string> d = python_digests(fixture_rom());
  std::string wrong_sha(64, '0'), wrong_crc = "00000000";
  const std::vector<ExitCase> cases = {
      {"floor", "mode = floor\n", {}, false, 0},
      {"other mode", "mode = full\n", {}, false, 1},
      {"no mode", "game_title = X\n", {}, false, 1},
      {"missing ROM", "mode = floor\n", {}, true, 1},
      {"expected digests match", "mode = floor\n", {"--expected-sha256", d["sha256"], "--expected-crc32", d["crc32"]},
       false, 0},
      {"wrong SHA-256", "mode = floor\n", {"--expected-sha256", wrong_sha}, false, 3},
      {"wrong CRC-32", "mode = floor\n", {"--expected-crc32", wrong_crc}, false, 3},
      {"malformed digest", "mode = floor\n", {"--expected-crc32", "xyz"}, false, 2},
      {"malformed digest in the tree", "mode = floor\nexpected_crc32 = xyz\n", {}, false, 1},
      {"unknown option", "mode = floor\n", {"--frobnicate"}, false, 2},
  };
  for (const ExitCase& c : cases) {
    Tree t(c.cfg);
    ChildResult r = t.run(c.bad_rom ? t.dir.file("nothing.sfc") : fixture_rom(), c.extra);
    EXPECT_EQ(r.exit_code, c.code) << c.name << "\n" << r.out << r.err;
    if (c.code == 1 || c.code == 3) {
      std::vector<std::string> lines = lines_of(r.out);
      ASSERT_FALSE(lines.empty()) << c.name;
      json last = json::parse(lines.back());
      EXPECT_EQ(last.value("event", ""), "error") << c.name;
      EXPECT_NE(last.value("message", "").find("error"), std::string::npos) << c.name << ": " << lines.back();
    }
    // Only a finished run leaves the marker.
    EXPECT_EQ(file_exists(t.gen("dispatch_v2.c")), c.code == 0) << c.name;
  }
  // No command at all is a usage error too.
  ChildResult r = run_child({"python3", cli()});
  EXPECT_EQ(r.exit_code, 2) << r.err;
}

TEST(Generator, ManifestRecordsTheRomAndTheFiles) {
  Tree t;
  std::string rom = fixture_rom();
  // A copier header in front changes nothing the generator records.
  std::vector<uint8_t> image = read_file(rom);
  ASSERT_FALSE(image.empty());
  image.insert(image.begin(), 512, 0xEE);
  std::string headered = t.dir.file("headered.smc");
  ASSERT_TRUE(write_file(headered, image.data(), image.size()));
  ChildResult r = t.run(headered);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::map<std::string, std::string> d = python_digests(rom);
  json m = t.manifest();
  EXPECT_EQ(m["rom"]["sha256"], d["sha256"]);
  EXPECT_EQ(m["rom"]["crc32"], d["crc32"]);
  EXPECT_EQ(std::to_string(m["rom"]["size"].get<int64_t>()), d["size"]);
  EXPECT_EQ(m["mode"], "floor");
  std::vector<std::string> files = m["files"].get<std::vector<std::string>>();
  EXPECT_EQ(files.back(), "dispatch_v2.c");
  for (const std::string& f : files) EXPECT_TRUE(file_exists(t.gen(f))) << f;
  for (const std::string& f : list_files(t.gen()))
    EXPECT_TRUE(f == "manifest.json" || std::find(files.begin(), files.end(), f) != files.end())
        << "written but not listed: " << f;
  // The generated C compiles against the runtime's header.
  for (const std::string& f : files) {
    ChildResult cc = run_child({"cc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-fsyntax-only", "-I", source_dir(),
                                t.gen(f)});
    EXPECT_EQ(cc.exit_code, 0) << f << "\n" << cc.err;
  }
}

// Whether the ROM is the game's: the tree's digests when configured, else
// the header title against game_title.
TEST(Generator, RecordsWhetherTheRomIsTheGames) {
  std::map<std::string, std::string> d = python_digests(fixture_rom());
  // The fixture's header title, as python reads it from the LoROM header.
  ChildResult title = run_child({"python3", "-c",
                                 "import sys\nd=open(sys.argv[1],'rb').read()\nprint(d[0x7FC0:0x7FD5].decode('ascii').strip())",
                                 fixture_rom()});
  ASSERT_EQ(title.exit_code, 0) << title.err;
  std::string header_title = title.out.substr(0, title.out.find('\n'));
  ASSERT_FALSE(header_title.empty());
  struct Case {
    std::string cfg;
    bool is_game;
  } cases[] = {
      {"mode = floor\nexpected_sha256 = " + d["sha256"] + "\n", true},
      {"mode = floor\nexpected_crc32 = " + d["crc32"] + "\n", true},
      {"mode = floor\nexpected_sha256 = " + std::string(64, 'a') + "\ngame_title = " + header_title + "\n", false},
      {"mode = floor\ngame_title = " + header_title + "\n", true},
      {"mode = floor\ngame_title = SOMETHING ELSE\n", false},
      {"mode = floor\n", false},
  };
  for (const Case& c : cases) {
    Tree t(c.cfg);
    ChildResult r = t.run(fixture_rom());
    ASSERT_EQ(r.exit_code, 0) << c.cfg << r.out;
    EXPECT_EQ(t.manifest()["rom"]["is_game"].get<bool>(), c.is_game) << c.cfg;
    std::string init = read_text(t.gen("snes_init.c"));
    EXPECT_NE(init.find(c.is_game ? "    1,\n};" : "    0,\n};"), std::string::npos) << c.cfg;
  }
}

TEST(Generator, RerunKeepsUnchangedFilesAndRemovesOnlyListedOnes) {
  Tree t;
  ASSERT_EQ(t.run(fixture_rom()).exit_code, 0);
  std::vector<std::string> files = list_files(t.gen());
  std::map<std::string, int64_t> before;
  for (const std::string& f : files) before[f] = mtime_ns(t.gen(f));
  ASSERT_EQ(t.run(fixture_rom()).exit_code, 0);
  for (const std::string& f : files) EXPECT_EQ(mtime_ns(t.gen(f)), before[f]) << f << " was rewritten";

  // A manifest of an earlier run that listed more files: those go, a file it
  // never listed stays, and a listed name outside the folder is not touched.
  json m = t.manifest();
  m["files"].push_back("old_routine.c");
  m["files"].push_back("../outside.txt");
  ASSERT_TRUE(write_text(t.gen("manifest.json"), m.dump()));
  ASSERT_TRUE(write_text(t.gen("old_routine.c"), "int x;\n"));
  ASSERT_TRUE(write_text(t.gen("mine.c"), "int y;\n"));
  ASSERT_TRUE(write_text(t.dir.file("src/outside.txt"), "keep\n"));
  ChildResult r = t.run(fixture_rom());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(file_exists(t.gen("old_routine.c")));
  EXPECT_TRUE(file_exists(t.gen("mine.c")));
  EXPECT_TRUE(file_exists(t.dir.file("src/outside.txt")));
  EXPECT_TRUE(file_exists(t.gen("dispatch_v2.c")));
  for (const std::string& f : list_files(t.gen())) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

// A run killed part-way (here at the moment it publishes its manifest, after
// the first source file) leaves no marker, even where a finished run had
// left one: the build then stays the setup build.
TEST(Generator, KilledRunLeavesNoMarker) {
  Tree t;
  ASSERT_EQ(t.run(fixture_rom()).exit_code, 0);
  ASSERT_TRUE(file_exists(t.gen("dispatch_v2.c")));
  std::vector<uint8_t> other = read_file(fixture_rom());
  ASSERT_GT(other.size(), 0x100u);
  other[0x100] ^= 0xFF;  // another ROM: every file changes
  std::string rom2 = t.dir.file("other.sfc");
  ASSERT_TRUE(write_file(rom2, other.data(), other.size()));
  const char* killer =
      "import os, runpy, signal, sys\n"
      "real = os.replace\n"
      "def replace(a, b):\n"
      "    if b.endswith('manifest.json'):\n"
      "        os.kill(os.getpid(), signal.SIGKILL)\n"
      "    return real(a, b)\n"
      "os.replace = replace\n"
      "sys.argv = sys.argv[1:]\n"
      "runpy.run_path(sys.argv[0], run_name='__main__')\n";
  ChildResult r = run_child({"python3", "-c", killer, cli(), "generate", "--project-root", t.dir.path(), "--rom", rom2,
                             "--json-progress"});
  EXPECT_EQ(r.term_signal, SIGKILL) << r.out << r.err;
  EXPECT_FALSE(file_exists(t.gen("dispatch_v2.c")));
  // A finished run afterwards puts everything right.
  ASSERT_EQ(t.run(rom2).exit_code, 0);
  EXPECT_TRUE(file_exists(t.gen("dispatch_v2.c")));
}

}  // namespace

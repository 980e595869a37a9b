// The mod runtime in the desktop start-up, run as child processes: the
// game's start-up with expected digests given at run time (the identity
// helper, since the test build names no supported dump), copied into a
// temporary folder with mods/preloaded beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mod_fixture.h"

using namespace ardenfall_test;

namespace {

// Stderr carries this once start-up has got past the mod runtime, so the tests read its presence
// or absence as the sign of how far the child ran.
const char kSetupMessage[] = "Error: This is a setup build with no recompiled game code.";

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Members are initialised in declaration order, so dir has to stay first: the paths after it are
// built from it.
struct Game {
  TempDir dir;
  std::string exe = dir.file("game");
  std::string rom = dir.file("game.sfc");
  std::string mods = dir.file("mods/preloaded");
  std::string sha;
  Game() {
    EXPECT_TRUE(copy_file(binary_dir() + "/tests/game/game_identity_helper", exe, true));
    std::vector<uint8_t> image = read_file(test_rom("host_fixture.sfc"));
    EXPECT_FALSE(image.empty()) << test_rom("host_fixture.sfc");
    EXPECT_TRUE(write_file(rom, image.data(), image.size()));
    // The digest is taken from the copied image. Python's print adds a newline, so only the first
    // 64 characters, the 32 digest bytes in hex, are kept.
    ChildResult r = run_child(
        {"python3", "-c", "import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())", rom});
    sha = r.out.substr(0, 64);
    // An empty folder that run() hands over as the whole PATH, so the child finds no program by
    // name.
    mkdir(dir.file("no-choosers").c_str(), 0755);
  }
  void add(const std::string& id, const std::string& body) const {
    std::filesystem::create_directories(mods + "/packages/" + id + "/1");
    write_text(mods + "/packages/" + id + "/1/manifest.toml",
               "format_version = 1\nid = \"" + id + "\"\nversion = \"1\"\nname = \"P\"\n[[target]]\ngame_id = \"" +
                   mod_test::kGame + "\"\nrom_sha256 = \"" + sha + "\"\n" + body);
  }
  ChildResult run() const {
    ChildOptions o;
    o.cwd = dir.path();
    // The game expects the same digest that add() writes as rom_sha256, so the packages target
    // this very image.
    o.set_env = {{"ARDENFALL_TEST_SHA256", sha}, {"PATH", dir.file("no-choosers")}};
    ChildResult r = run_child({exe, rom}, o);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    return r;
  }
};

TEST(ModStartup, ValidPackagesAreCommittedToStateToml) {
  Game game;
  game.add("good", mod_test::feature("f", "default_enabled = true\n"));
  ChildResult r = game.run();
  // A rejected plan exits with 1 as well, so the code alone does not tell the outcomes apart; the
  // stderr checks do.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, kSetupMessage)) << r.err;
  EXPECT_FALSE(contains(r.err, "mods:")) << r.err;
  const std::string state = read_text(game.mods + "/state.toml");
  EXPECT_TRUE(contains(state, "[[feature]]\npackage_id = \"good\"\nid = \"f\"\nenabled = true\n")) << state;
  EXPECT_FALSE(file_exists(game.mods + "/state.toml.tmp"));
}

TEST(ModStartup, BrokenManifestLeavesTheGameWithoutMods) {
  Game game;
  game.add("good", mod_test::feature("f"));
  game.add("broken", "[[feature]]\nid = \"f\"\nname = \"F\"\n[stray]\n");
  ChildResult r = game.run();
  // [stray] is the fourth line of the body, hence 7 + 4 = 11. The closing newline keeps a longer
  // number from matching.
  EXPECT_TRUE(contains(r.err, "mods: unavailable: " + game.mods + "/packages/broken/1/manifest.toml: invalid manifest line 11\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, kSetupMessage)) << "no commit, the start-up goes on";
  EXPECT_FALSE(file_exists(game.mods + "/state.toml"));
}

TEST(ModStartup, AFindingRejectsThePlan) {
  Game game;
  game.add("needy", mod_test::feature("f", "requires = \"absent/x\"\n"));
  std::filesystem::create_directories(game.mods);
  // Compared byte for byte after the run: a rejected plan must leave the player's earlier choices
  // as they were.
  const std::string before = "[[feature]]\npackage_id = \"needy\"\nid = \"f\"\nenabled = true\n";
  write_text(game.mods + "/state.toml", before);
  ChildResult r = game.run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "mods: plan rejected: Resolve the highlighted mod conflicts before Play.\n")) << r.err;
  // Unlike an unreadable manifest, a rejected plan stops the start-up before the game is reached.
  EXPECT_FALSE(contains(r.err, kSetupMessage));
  EXPECT_EQ(read_text(game.mods + "/state.toml"), before);
}

}  // namespace

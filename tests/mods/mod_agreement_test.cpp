// One mod set per netplay match over catalogues written by python (package
// folders, and a .snesmod archive made with zipfile): the effective set text,
// the host's text compared and adopted, hostile host texts refused before
// they are read, the cosmetic allow-list and proven presentation claims,
// temporary sets and the player's state.toml, and the lobby's plan rows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "mod_fixture.h"

using namespace ardenfall_test;
using namespace mod_test;

namespace {

// Builds a package catalogue with a python script in a scratch mods root, starts the runtime on it
// and compares the answers of its C interface with exact texts and codes. Most tests take the same
// path: start() builds and initialises, enable(), select() and set() change the selection through
// the provider, and effective(), check() and adopt() read it back or hold it against a host's
// text. The runtime is one shared state without a handle, so a later initialise replaces the
// catalogue in use. Match tests begin a temporary set before adopting, and compare state.toml with
// the bytes read earlier.
void present_plugin() {}
void simulation_plugin() {}

std::string catalogue_script() { return source_dir() + "/tests/mods/data/lobby_catalogue.py"; }

// The call returns the length of the whole text even when the buffer is too short, so equality
// with strlen also proves that nothing was cut.
std::string effective() {
  char buffer[8192];
  const int n = snes_mod_runtime_effective_set_c(buffer, sizeof buffer);
  EXPECT_EQ(size_t(n), std::strlen(buffer));
  return buffer;
}

// Code 0 means the sets agree, 1 a missing package, 2 a missing version, 3 a difference or a
// refused text, and 4 a local set too large to compare.
struct Answer {
  int code;
  std::string reason;
};

// The buffer is filled with 'x' first, so a reason that is expected to be empty passes only if the
// runtime wrote a terminator at its start.
Answer check(const char* host) {
  char reason[256];
  std::memset(reason, 'x', sizeof reason);
  const int code = snes_mod_runtime_check_set_c(host, reason, sizeof reason);
  return {code, reason};
}

// Prepares the buffer as check() does, but a successful call changes the selection.
Answer adopt(const char* host) {
  char reason[256];
  std::memset(reason, 'x', sizeof reason);
  const int code = snes_mod_runtime_adopt_set_c(host, reason, sizeof reason);
  return {code, reason};
}

// The length check also proves that the list fitted in the buffer.
std::string allow_list() {
  char buffer[512];
  const uint32_t n = uint32_t(snes_mod_runtime_get_cosmetic_allow_c(buffer, sizeof buffer));
  EXPECT_EQ(n, std::strlen(buffer));
  return buffer;
}

// Serves the queries that share the (buffer, size) signature and return the full length of their
// text.
std::string text_of(int (*query)(char*, int)) {
  char buffer[4096];
  const int n = query(buffer, sizeof buffer);
  EXPECT_EQ(size_t(n), std::strlen(buffer));
  return buffer;
}

bool on(const char* package, const char* feature) { return snes_mod_runtime_feature_enabled_c(package, feature) == 1; }

// A null version asks for the one in force. The last part of its root folder is the version, which
// gives answers such as "2.0"; a package without a root gives an empty string.
std::string in_force(const char* package) {
  char buffer[1024];
  if (!snes_mod_runtime_package_root_c(package, nullptr, buffer, sizeof buffer)) return "";
  return std::filesystem::path(buffer).filename().string();
}

class Agreement : public ::testing::Test {
 protected:
  ModsRoot mods;
  VantraLauncherCModProvider p{};
  // Must stay declared after mods, since members are initialised in order and this one asks mods
  // for its path.
  std::string archive = mods.dir.file("gamma.snesmod");

  // Runs before every test, so registering the same name and function again has to answer 1 as
  // well. "test.simulation" is registered for activation and not for presentation, which the
  // refused claim of cosmo3 depends on.
  void SetUp() override {
    ASSERT_EQ(snes_mod_register_presentation_plugin("test.present", present_plugin), 1);
    ASSERT_EQ(snes_mod_register_presentation_plugin("test.present2", present_plugin), 1);
    ASSERT_EQ(snes_mod_register_activation_plugin("test.simulation", simulation_plugin), 1);
  }
  // An ASSERT leaves just the function it stands in, so callers wrap these helpers in
  // ASSERT_NO_FATAL_FAILURE to stop the test too.
  void build(const std::string& root, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"python3", catalogue_script(), root, kGame, kRomSha, archive};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const ChildResult r = run_child(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // The provider is copied after the runtime is initialised. Tests that need a state.toml call
  // build() and write the file first; the second build here runs over the same root and has to
  // leave that file in place.
  void start(const std::vector<std::string>& extra = {}) {
    ASSERT_NO_FATAL_FAILURE(build(mods.root, extra));
    ASSERT_TRUE(mods.init()) << last_error();
    p = provider_copy();
    ASSERT_NE(p.feature_enable, nullptr);
  }
  // The package and feature go into the failure message because many tests enable several in a
  // row.
  void enable(const char* package, const char* feature) {
    ASSERT_EQ(p.feature_enable(p.user, package, feature, 1), 1) << package << "/" << feature << ": " << last_error();
  }
  void select(const char* package, const char* version) {
    ASSERT_EQ(p.select(p.user, package, version), 1) << last_error();
  }
  void set(const char* package, const char* feature, const char* option, const char* value) {
    ASSERT_EQ(p.feature_set_option(p.user, package, feature, option, value), 1) << last_error();
  }
  // Saves the current selection; the tests call it both for the player's own save and for the
  // launch of a match.
  void commit() { ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << last_error(); }
  std::string state_file() const { return mods.root + "/state.toml"; }
  std::string digest(const char* package) {
    char buffer[65];
    EXPECT_EQ(snes_mod_runtime_package_digest_c(package, "1.0", buffer, sizeof buffer), 1);
    return buffer;
  }
  // The player's own set: alpha 1.0 with speed at level 7, and beta.
  void player_set() {
    // The catalogue also has alpha 2.0, so the version is pinned before the features are switched
    // on.
    select("alpha", "1.0");
    enable("alpha", "speed");
    set("alpha", "speed", "level", "7");
    enable("beta", "boost");
  }
};

TEST_F(Agreement, EffectiveSetTextAndIdenticalSelections) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(effective(), "(none)\n");
  ASSERT_NO_FATAL_FAILURE(player_set());
  const std::string text = effective();
  // mode=a was never set: the text carries an option's default too, so two players agree on the
  // values in use and not just on those they touched.
  EXPECT_EQ(text, "alpha@1.0/speed level=7 mode=a\nbeta@1.0/boost\n");
  char small[8];
  // Eight bytes hold seven characters and the terminator, "alpha@1", while the result is still the
  // full length. A null buffer of size 0 can therefore be used to ask for the size.
  EXPECT_EQ(snes_mod_runtime_effective_set_c(small, sizeof small), int(text.size()));
  EXPECT_STREQ(small, "alpha@1");
  EXPECT_EQ(snes_mod_runtime_effective_set_c(nullptr, 0), int(text.size()));

  // A second player with the same catalogue and the same choices.
  ModsRoot other;
  ASSERT_NO_FATAL_FAILURE(build(other.root));
  // This replaces the runtime's first catalogue, so the provider is copied again before the same
  // choices are made.
  ASSERT_TRUE(other.init()) << last_error();
  p = provider_copy();
  ASSERT_NO_FATAL_FAILURE(player_set());
  EXPECT_EQ(effective(), text);
  const Answer a = check(text.c_str());
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.reason, "");
}

TEST_F(Agreement, HostTextsAgainstTheLocalSet) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(player_set());
  const std::string same = effective();
  const std::string differs = "your selection differs; match the host's";
  // Exactly 65536 bytes, the largest text that is read. It names the same features as the local
  // set yet answers "differs", because the extra newlines count in the comparison; one more byte
  // is refused for its size.
  const std::string padded_ok = same + std::string(65536 - same.size(), '\n');
  const std::string padded_over = padded_ok + "\n";
  struct Case {
    const char* name;
    std::string host;
    int code;
    std::string reason;
  } cases[] = {
      {"the same text", same, 0, ""},
      {"(none) against two lines", "(none)\n", 3, differs},
      {"a package not installed", "ghost@1.0/x\nalpha@1.0/speed\n", 1, "missing mod: ghost"},
      {"a version not installed", "alpha@1.0/speed\nbeta@2.0/boost\n", 2, "beta needs version 2.0"},
      {"a feature the version lacks", "alpha@2.0/colors\n", 3, "alpha has no feature colors"},
      {"an option the feature lacks", "alpha@1.0/speed colour=red\n", 3, "alpha has no option colour"},
      {"a value refused here", "alpha@1.0/speed level=11\n", 3, "level=11 not available here"},
      {"a choice refused here", "alpha@1.0/speed mode=c\n", 3, "mode=c not available here"},
      {"a token without = is ignored", "alpha@1.0/speed level=7 junk mode=a\nbeta@1.0/boost\n", 3, differs},
      {"lines naming nothing are skipped", "\nno at sign/here\nalpha1.0/speed\nbeta@1.0\n", 3, differs},
      {"64 KiB exactly is read", padded_ok, 3, differs},
      {"over 64 KiB is refused", padded_over, 3, "the host's mod set is larger than 64 KiB"},
      {"a carriage return is refused", "alpha@1.0/speed level=7 mode=a\r\nbeta@1.0/boost\r\n", 3,
       "the host's mod set holds control characters"},
      {"a tab is refused", "ghost@1.0/x\tlevel=1\n", 3, "the host's mod set holds control characters"},
      {"an escape byte is refused", "ghost@1.0/\x1b[2J\n", 3, "the host's mod set holds control characters"},
  };
  // Each row expects one reason. A row with several faults shows the order of the checks: the tab
  // row names the missing package ghost, yet the answer is about control characters, so the text
  // is refused before its names are looked up.
  for (const Case& c : cases) {
    const Answer a = check(c.host.c_str());
    EXPECT_EQ(a.code, c.code) << c.name;
    EXPECT_EQ(a.reason, c.reason) << c.name;
  }
  const Answer none = check(nullptr);
  EXPECT_EQ(none.code, 3);
  EXPECT_EQ(none.reason, "no set supplied");
  // A short buffer cuts the reason to seven characters but leaves the code alone, and no buffer at
  // all is allowed.
  char cut[8];
  EXPECT_EQ(snes_mod_runtime_check_set_c("ghost@1.0/x\n", cut, sizeof cut), 1);
  EXPECT_STREQ(cut, "missing");
  EXPECT_EQ(snes_mod_runtime_check_set_c("ghost@1.0/x\n", nullptr, 0), 1);
}

TEST_F(Agreement, LocalSetOfFourKilobytesCannotBeCompared) {
  // The two sizes stand on either side of the limit: a local text of 4095 bytes is compared, one
  // of 4096 is not.
  for (const int length : {4095, 4096}) {
    SCOPED_TRACE(length);
    ModsRoot big;
    // In this mode the script makes one package whose single feature line is padded to the given
    // length, as the two assertions on the text confirm.
    const ChildResult r = run_child({"python3", catalogue_script(), "big", big.root, kGame, kRomSha,
                                     std::to_string(length)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(big.init()) << last_error();
    const std::string text = effective();
    ASSERT_EQ(text.size(), size_t(length));
    ASSERT_EQ(text.rfind("big@1.0/f pad=vvv", 0), 0u);
    const Answer same = check(text.c_str()), other = check("(none)\n");
    if (length == 4095) {
      EXPECT_EQ(same.code, 0);
      EXPECT_EQ(other.code, 3);
      EXPECT_EQ(other.reason, "your selection differs; match the host's") << "(none) against one line";
    } else {
      // Even the identical text gets code 4, since the size of the local set decides before any
      // comparison.
      for (const Answer& a : {same, other}) {
        EXPECT_EQ(a.code, 4);
        EXPECT_EQ(a.reason, "local mod set too large to compare");
      }
      EXPECT_EQ(adopt(text.c_str()).code, 4);
    }
  }
}

TEST_F(Agreement, AllowListWithDigestsInEitherCase) {
  ASSERT_NO_FATAL_FAILURE(start());
  enable("cosmo", "shade");
  enable("beta", "boost");
  // The tests use the digest the runtime reports, so they need no fixed value for the package's
  // contents.
  const std::string d = digest("cosmo");
  ASSERT_EQ(d.size(), 64u);
  std::string upper = d, wrong = d;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Changing one hexadecimal digit keeps the digest well formed at 64 digits, so the entry fails
  // for its value and not for its shape.
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  const std::string in_set = "beta@1.0/boost\ncosmo@1.0/shade\n";
  struct Case {
    const char* name;
    std::string list;
    bool exempt;
  } cases[] = {
      {"empty", "", false},
      {"the key alone", "cosmo@1.0", true},
      {"lower-case digest", "cosmo@1.0#" + d, true},
      {"upper-case digest with blanks", " \tcosmo@1.0 # " + upper + " \n", true},
      {"a wrong digest", "cosmo@1.0#" + wrong, false},
      {"a wrong digest, then the key alone", "cosmo@1.0#" + wrong + ";cosmo@1.0", true},
      {"a wrong digest, then the right one", "cosmo@1.0#" + wrong + "; cosmo@1.0#" + upper, true},
      {"a short digest", "cosmo@1.0#" + d.substr(0, 63), false},
      {"another version", "cosmo@2.0", false},
      {"empty entries", ";; ;beta@1.0;cosmo@1.0;", true},
  };
  // Three views must agree in each case: an exempt cosmo leaves the set text and appears with its
  // digest among the exempted packages, otherwise it stays in the set and is listed as unapproved.
  // The last case also lists beta, which stays in the set: an entry alone does not exempt a
  // package.
  for (const Case& c : cases) {
    snes_mod_runtime_set_cosmetic_allow_c(c.list.c_str());
    EXPECT_EQ(allow_list(), c.list) << c.name;
    EXPECT_EQ(effective(), c.exempt ? "beta@1.0/boost\n" : in_set) << c.name;
    EXPECT_EQ(text_of(snes_mod_runtime_exempted_packages_c), c.exempt ? "cosmo@1.0#" + d + "\n" : "") << c.name;
    EXPECT_EQ(text_of(snes_mod_runtime_unapproved_cosmetics_c), c.exempt ? "" : "cosmo@1.0/shade\n") << c.name;
  }
  // Exempt packages differ freely: a host without cosmo has the same set.
  snes_mod_runtime_set_cosmetic_allow_c("cosmo@1.0");
  EXPECT_EQ(check("beta@1.0/boost\n").code, 0);

  testing::internal::CaptureStderr();
  snes_mod_runtime_set_cosmetic_allow_c("cosmo@1.0");
  snes_mod_runtime_set_cosmetic_allow_c(nullptr);
  snes_mod_runtime_set_cosmetic_allow_c("");
  snes_mod_runtime_set_cosmetic_allow_c("beta@1.0");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: cosmetic allowlist = (nothing exempt)\nmods: cosmetic allowlist = beta@1.0\n");
  char small[4];
  EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(small, sizeof small), 8);
  EXPECT_STREQ(small, "bet");
}

TEST_F(Agreement, RefusedPresentationClaimsStayInTheSet) {
  ASSERT_NO_FATAL_FAILURE(start());
  enable("cosmo", "shade");
  enable("cosmo2", "shade");
  enable("cosmo3", "shade");
  // All three packages are listed, so what keeps cosmo2 and cosmo3 in the set is their refused
  // claim and not a missing entry.
  snes_mod_runtime_set_cosmetic_allow_c("cosmo@1.0;cosmo2@1.0;cosmo3@1.0");
  const std::string files = "mods: cosmo2 claims presentation_only but ships files beyond its manifest -- the claim is "
                            "refused\n";
  const std::string plugin =
      "mods: cosmo3/shade claims presentation_only, but this build does not classify plugin 'test.simulation' as "
      "presentation -- the claim is refused and the feature is treated as simulation-affecting\n";
  // The warnings come again with each query; a second pass would fail if they were printed once
  // per run.
  for (int query = 0; query < 2; query++) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(effective(), "cosmo2@1.0/shade\ncosmo3@1.0/shade\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), files + plugin) << "query " << query;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(text_of(snes_mod_runtime_exempted_packages_c), "cosmo@1.0#" + digest("cosmo") + "\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), files + plugin);
  // Empty for two reasons: cosmo is approved by the list, and the refused claims of the other two
  // do not count as cosmetic.
  EXPECT_EQ(text_of(snes_mod_runtime_unapproved_cosmetics_c), "");
  snes_mod_runtime_set_cosmetic_allow_c("");
  EXPECT_EQ(text_of(snes_mod_runtime_unapproved_cosmetics_c), "cosmo@1.0/shade\n")
      << "only the proven claim waits for approval";
}

TEST_F(Agreement, ArchivePackageInTheSet) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The archive lies outside the catalogue's folders until this install, after which its feature
  // is used like that of any folder package.
  ASSERT_EQ(p.install(p.user, archive.c_str()), 1) << last_error();
  enable("gamma", "jump");
  set("gamma", "jump", "height", "4");
  EXPECT_EQ(effective(), "gamma@1.0/jump height=4\n");
  ModPlanRow row;
  ASSERT_EQ(snes_mod_runtime_plan_rows_c(&row, 1), 1);
  EXPECT_STREQ(row.package_id, "gamma");
  // A plan row lists feature names without the option values that the set text carries.
  EXPECT_STREQ(row.features, "jump");
}

TEST_F(Agreement, BeginningTwiceKeepsTheFirstSavedSelection) {
  ASSERT_NO_FATAL_FAILURE(start());
  select("alpha", "1.0");
  enable("beta", "boost");
  ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
  enable("alpha", "speed");
  // The second begin must not save again: speed is on by now, and saving that would bring it back
  // when the match ends.
  ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
  enable("alpha", "colors");
  // Made after both begins, to show that ending a match restores features and versions but keeps
  // resource paths.
  ASSERT_EQ(p.feature_resource_set_path(p.user, "alpha", "colors", "palette", "/match/palette.pal"), 1);
  snes_mod_runtime_set_cosmetic_allow_c("cosmo@1.0");
  snes_mod_runtime_end_temporary_c();
  EXPECT_TRUE(on("beta", "boost"));
  EXPECT_FALSE(on("alpha", "speed"));
  EXPECT_FALSE(on("alpha", "colors"));
  char path[256];
  EXPECT_EQ(snes_mod_runtime_resource_path_c("alpha", "colors", "palette", path, sizeof path), 1);
  EXPECT_STREQ(path, "/match/palette.pal") << "a file chosen during the match stays chosen";
  EXPECT_EQ(allow_list(), "");
  snes_mod_runtime_end_temporary_c();  // nothing active: nothing happens
  EXPECT_TRUE(on("beta", "boost"));
}

TEST_F(Agreement, JoiningOrderKeepsThePlayersStateFile) {
  // The player has always played alpha 1.0.
  ASSERT_NO_FATAL_FAILURE(build(mods.root));
  // Written before start(), because the runtime has to find the player's version in the file when
  // it initialises.
  ASSERT_TRUE(write_text(state_file(), "format_version = 1\n\n[[package]]\nid = \"alpha\"\nversion = \"1.0\"\n"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(player_set());
  enable("alpha", "colors");
  enable("cosmo", "shade");
  ASSERT_NO_FATAL_FAILURE(commit());
  const std::vector<uint8_t> before = read_file(state_file());
  ASSERT_FALSE(before.empty());

  // The agreed list exempts cosmo, which stays on through the match; turbo
  // is a feature the player's version of alpha does not have.
  const std::string host = "alpha@2.0/speed level=5\nalpha@2.0/turbo\n";
  snes_mod_runtime_set_cosmetic_allow_c("cosmo@1.0");
  // The player's set is still in force here, so the host's text differs; the same check answers 0
  // after the adoption.
  EXPECT_EQ(check(host.c_str()).code, 3);
  ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
  const Answer a = adopt(host.c_str());
  ASSERT_EQ(a.code, 0) << a.reason;
  EXPECT_EQ(a.reason, "");
  EXPECT_EQ(effective(), host);
  EXPECT_EQ(check(host.c_str()).code, 0);
  EXPECT_EQ(in_force("alpha"), "2.0");
  // beta is not in the host's text, so the adoption switches it off, while cosmo is exempt and
  // left alone.
  EXPECT_FALSE(on("beta", "boost"));
  EXPECT_TRUE(on("cosmo", "shade"));
  EXPECT_EQ(read_file(state_file()), before) << "the adoption saved the player's own selection";
  ASSERT_NO_FATAL_FAILURE(commit());  // the launch
  // A commit during the match keeps the player's saved selection in the file, not the host's set
  // that is in force.
  EXPECT_EQ(read_file(state_file()), before);

  snes_mod_runtime_end_temporary_c();
  EXPECT_EQ(read_file(state_file()), before);
  EXPECT_EQ(in_force("alpha"), "1.0");
  EXPECT_TRUE(on("beta", "boost"));
  EXPECT_TRUE(on("alpha", "colors"));
  // Ending the match also ends the agreed list.
  EXPECT_EQ(effective(), "alpha@1.0/speed level=7 mode=a\nalpha@1.0/colors\nbeta@1.0/boost\ncosmo@1.0/shade\n");
  ASSERT_NO_FATAL_FAILURE(commit());  // the next game of the player's own
  EXPECT_EQ(read_file(state_file()), before);
}

// A file the player wrote by hand, in a layout of their own: a match whose
// saves would change none of its choices leaves it as it is (same bytes, same
// file); a file chosen during the match is a change and is written through.
TEST_F(Agreement, AMatchLeavesThePlayersOwnFileAsItIsUntilAChoiceChanges) {
  ASSERT_NO_FATAL_FAILURE(build(mods.root));
  const std::string mine =
      "# my set\nformat_version = 1\n[[package]]\nid = \"alpha\"\nversion = \"1.0\"\n"
      "[[feature]]\npackage_id = \"alpha\"\nid = \"speed\"\nenabled = true\n[feature.values]\nlevel = \"7\"\n"
      "[[feature]]\npackage_id = \"beta\"\nid = \"boost\"\nenabled = true\n";
  ASSERT_TRUE(write_text(state_file(), mine));
  ASSERT_NO_FATAL_FAILURE(start());
  // The file sets level alone, and mode=a comes from the default. The later checks on the file
  // show that such defaults are not written into it.
  ASSERT_EQ(effective(), "alpha@1.0/speed level=7 mode=a\nbeta@1.0/boost\n");
  // The launcher's pages read every feature, which pins the defaults in memory.
  EXPECT_FALSE(on("alpha", "colors"));
  EXPECT_FALSE(on("cosmo", "shade"));
  struct stat was {};
  ASSERT_EQ(::stat(state_file().c_str(), &was), 0);

  const std::string host = "alpha@1.0/colors\n";
  ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
  const Answer a = adopt(host.c_str());
  ASSERT_EQ(a.code, 0) << a.reason;
  ASSERT_NO_FATAL_FAILURE(commit());  // the launch
  struct stat now {};
  ASSERT_EQ(::stat(state_file().c_str(), &now), 0);
  EXPECT_EQ(read_text(state_file()), mine);
  // Equal bytes would not reveal a rewrite. Replacing the file by a new one changes the inode, and
  // writing it in place changes the modification time, so both are compared.
  EXPECT_EQ(now.st_ino, was.st_ino) << "the file was replaced";
  EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
  EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);

  // Unlike the adopted features, a path chosen in the match belongs to the player, so the next
  // commit has a real change to write.
  ASSERT_EQ(p.feature_resource_set_path(p.user, "alpha", "colors", "palette", "/match/palette.pal"), 1);
  ASSERT_NO_FATAL_FAILURE(commit());
  snes_mod_runtime_end_temporary_c();
  // tomllib reads the player's own choices and the file chosen in the match.
  const ChildResult r = run_child(
      {"python3", "-c",
       "import sys,tomllib\nd=tomllib.load(open(sys.argv[1],'rb'))\n"
       "v={p['id']:p['version'] for p in d['package']}\n"
       "f={(x['package_id'],x['id']):(x['enabled'],x.get('values',{})) for x in d['feature']}\n"
       "print(v['alpha'],f[('alpha','speed')],f[('beta','boost')],f[('alpha','colors')][0],"
       "[x['path'] for x in d['resource']])\n",
       state_file()});
  // The file holds the new path, but colors is still False although the host had it on: the
  // match's own features did not leak into the save.
  EXPECT_EQ(r.out, "1.0 (True, {'level': '7'}) (True, {}) False ['/match/palette.pal']\n") << r.err;
}

TEST_F(Agreement, AdoptionOnlyInsideATemporarySet) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(player_set());
  ASSERT_NO_FATAL_FAILURE(commit());
  const std::vector<uint8_t> before = read_file(state_file());
  const std::string mine = effective();
  // The catalogue could satisfy this text, so the refusal comes from the missing temporary set
  // alone.
  const Answer a = adopt("alpha@2.0/speed level=5\n");
  EXPECT_EQ(a.code, 3);
  EXPECT_EQ(a.reason, "the host's mods are adopted only for a match (no temporary set is active)");
  EXPECT_EQ(effective(), mine);
  EXPECT_EQ(read_file(state_file()), before);
  // The same set needs no temporary set.
  const Answer same = adopt(mine.c_str());
  EXPECT_EQ(same.code, 0);
  EXPECT_EQ(same.reason, "");
}

TEST_F(Agreement, FailedAdoptionRestoresThePlayersSet) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(player_set());
  enable("alpha", "colors");
  ASSERT_NO_FATAL_FAILURE(commit());
  const std::vector<uint8_t> before = read_file(state_file());
  const std::string mine = effective();
  struct Case {
    const char* name;
    std::string host;
    std::string reason;
  } cases[] = {
      {"an option the feature lacks", "alpha@2.0/speed level=5\nbeta@1.0/boost level=2\n", "could not set level=2"},
      {"a value refused", "cosmo@1.0/shade\nalpha@1.0/speed level=99\n", "could not set level=99"},
  };
  // Each host text has a first line that can be applied and a second that cannot, so the runtime
  // has to undo work already done: alpha 2.0 in the first case, cosmo's shade in the second.
  for (const Case& c : cases) {
    // Set before the temporary set begins, so the empty list found afterwards shows that ending a
    // match clears the list and does not restore the earlier one.
    snes_mod_runtime_set_cosmetic_allow_c("beta@1.0");
    // No matching end call follows, since a failed adoption ends the temporary set itself. Each
    // round begins a new one.
    ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
    const Answer a = adopt(c.host.c_str());
    EXPECT_EQ(a.code, 3) << c.name;
    EXPECT_EQ(a.reason, c.reason) << c.name;
    EXPECT_EQ(effective(), mine) << c.name << ": the player's set is back";
    EXPECT_EQ(in_force("alpha"), "1.0") << c.name;
    EXPECT_FALSE(on("cosmo", "shade")) << c.name;
    EXPECT_EQ(allow_list(), "") << c.name << ": the temporary set ended";
    EXPECT_EQ(read_file(state_file()), before) << c.name;
  }
}

TEST_F(Agreement, RefusedHostTextChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(player_set());
  const std::string mine = effective();
  const std::string host = "alpha@2.0/speed level=5\n";
  // Both texts carry a selection that could be adopted without the padding or the carriage return,
  // so an unchanged set shows that nothing was applied before the refusal.
  for (const std::string& text : std::vector<std::string>{host + std::string(65536, '\n'), "alpha@2.0/speed level=5\r\n"}) {
    ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
    const Answer a = adopt(text.c_str());
    EXPECT_EQ(a.code, 3);
    EXPECT_TRUE(a.reason == "the host's mod set is larger than 64 KiB" ||
                a.reason == "the host's mod set holds control characters")
        << a.reason;
    EXPECT_EQ(effective(), mine);
    // Leaves no temporary set active for the next round; a call with none active does nothing.
    snes_mod_runtime_end_temporary_c();
  }
}

TEST_F(Agreement, PlanRowsWithOverlongNamesAndIds) {
  ASSERT_NO_FATAL_FAILURE(start());
  select("alpha", "1.0");
  enable("alpha", "speed");
  enable("alpha", "colors");
  enable("named", "show");
  // An id of 96 characters would need 97 bytes with its terminator. The package is enabled all the
  // same and simply gets no plan row.
  enable(std::string(96, 'i').c_str(), "show");
  enable("cosmo", "shade");
  snes_mod_runtime_set_cosmetic_allow_c("cosmo@1.0");
  ModPlanRow rows[8];
  // A non-zero fill tells bytes the runtime cleared from bytes it never touched.
  std::memset(rows, 0x5A, sizeof rows);
  ASSERT_EQ(snes_mod_runtime_plan_rows_c(rows, 8), 2) << "the exempt package and the id of 96 bytes give none";
  EXPECT_STREQ(rows[0].package_id, "alpha");
  EXPECT_STREQ(rows[0].version, "1.0");
  EXPECT_STREQ(rows[0].name, "Alpha");
  EXPECT_STREQ(rows[0].features, "speed,colors");
  EXPECT_STREQ(rows[1].package_id, "named");
  EXPECT_STREQ(rows[1].name, "") << "a name of 64 characters does not fit";
  const ModPlanRow zero{};
  // Compares the rest of each field, from its terminator on, with a zeroed row, so leftovers of
  // the 0x5A fill would show.
  for (const ModPlanRow& row : {rows[0], rows[1]}) {
    // Zero-filled past each text.
    EXPECT_EQ(std::memcmp(row.package_id + std::strlen(row.package_id), zero.package_id,
                          sizeof row.package_id - std::strlen(row.package_id)),
              0);
    EXPECT_EQ(std::memcmp(row.features + std::strlen(row.features), zero.features,
                          sizeof row.features - std::strlen(row.features)),
              0);
  }
  EXPECT_EQ(rows[2].package_id[0], 0x5A) << "nothing beyond the rows written";
  // The result is the number of rows written, not the number available: with room for one of the
  // two rows it is 1, and with no room or no array it is 0.
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows, 1), 1);
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows, 0), 0);
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(nullptr, 4), 0);
}

// Whether an installed package is made for this game and dump: what a
// guest's plan row says when the host's package targets another image.
TEST_F(Agreement, PackagesMadeForAnotherImage) {
  // Writes a manifest with one target and one feature, so the packages below differ in nothing but
  // id, game and checksum.
  auto target = [](const std::string& id, const std::string& game, const std::string& sha) {
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0\"\nname = \"P\"\n\n[[target]]\ngame_id = \"" + game +
           "\"\nrom_sha256 = \"" + sha + "\"\n" + feature("f");
  };
  mods.add("otherdump", "1.0", target("otherdump", kGame, std::string(64, 'b')));
  mods.add("othergame", "1.0", target("othergame", "ardenfall-jpn", kRomSha));
  // Its first target is for another dump and the second for this one: one matching target is
  // enough. The extra block is appended after the feature, which a table array allows.
  mods.add("both", "1.0",
           target("both", kGame, std::string(64, 'b')) + "\n[[target]]\ngame_id = \"" + kGame +
               "\"\nrom_sha256 = \"" + kRomSha + "\"\n");
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    const char* id;
    const char* version;
    int answer;
  } cases[] = {
      {"alpha", "1.0", 1},     {"both", "1.0", 1},  {"otherdump", "1.0", 0}, {"othergame", "1.0", 0},
      {"alpha", "9.9", -1},    {"ghost", "1.0", -1}, {"alpha", nullptr, -1},  {nullptr, "1.0", -1},
  };
  // The answer is 1 for a match, 0 for a package made for something else, and -1 when the package
  // or version is not installed or a name is null.
  for (const Case& c : cases)
    EXPECT_EQ(snes_mod_runtime_package_targets_image_c(c.id, c.version), c.answer)
        << (c.id ? c.id : "(null)") << "@" << (c.version ? c.version : "(null)");
  // A runtime still waiting for the player's ROM cannot tell dumps apart.
  ASSERT_TRUE(mods.init("")) << last_error();
  // With an empty checksum the game id alone decides, so the package for another dump now counts
  // as matching and the one for another game still does not.
  EXPECT_EQ(snes_mod_runtime_package_targets_image_c("otherdump", "1.0"), 1);
  EXPECT_EQ(snes_mod_runtime_package_targets_image_c("othergame", "1.0"), 0);
}

TEST_F(Agreement, WithoutAnInitialisedRuntime) {
  // A failed start leaves the runtime uninitialised.
  ASSERT_EQ(snes_mod_runtime_initialize_c(mods.root.c_str(), "", kRomSha.c_str()), 0);
  EXPECT_EQ(effective(), "(none)\n");
  EXPECT_EQ(text_of(snes_mod_runtime_exempted_packages_c), "");
  EXPECT_EQ(text_of(snes_mod_runtime_unapproved_cosmetics_c), "");
  ModPlanRow row;
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(&row, 1), 0);
  // No temporary set can begin without a runtime, and ending one must still be harmless.
  EXPECT_EQ(snes_mod_runtime_begin_temporary_c(), 0);
  snes_mod_runtime_end_temporary_c();
  // The host's "(none)" equals the text of an uninitialised runtime, so the two sets agree.
  EXPECT_EQ(check("(none)\n").code, 0);
}

}  // namespace

// Selection and requirement rules, validation findings and resource checks
// over real files, with digests checked against python's hashlib.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "mod_fixture.h"

using namespace ardenfall_test;
using namespace mod_test;
using namespace ZOVORorovu;

namespace {

// Registered as the activation function for rules.valid and rules.twice; the findings test
// compares its address with the one held in a claim.
void activate_noop() {}

// Dereferences the lookup with no null check, so the id has to be installed. The result follows
// the current selection: the same id can yield another version after a test edits selections.
const Package& pkg(const std::string& id) { return *selected_package(state(), id); }
const Feature& feat(const std::string& id, const std::string& f) { return *find_feature(pkg(id), f); }
bool on(const std::string& id, const std::string& f) { return feature_enabled(state(), pkg(id), feat(id, f)); }
// Switching on and pruning are two separate passes: the first turns on the feature and what it
// requires, the second turns off whatever is left with a requirement that is not on. The chain
// test calls them one at a time to see the state in between.
void enable(const std::string& id, const std::string& f) {
  enable_with_requirements(state(), pkg(id), feat(id, f));
  drop_orphaned_dependents(state());
}
// Flattens each finding to one string and keeps the order, so comparing the lists checks order as
// well as content. A finding with no related feature shows "[/]", one with a related feature shows
// for example "[half/off]".
std::vector<std::string> keys(const std::vector<Diagnostic>& findings) {
  std::vector<std::string> out;
  for (const Diagnostic& d : findings)
    out.push_back(d.package + "/" + d.feature + " " + d.key + " [" + d.related_package + "/" + d.related_feature +
                  "] " + d.message);
  return out;
}

TEST(ModSelection, VersionsAndDefaults) {
  ModsRoot mods;
  // With nothing selected, 1.9 is the version expected in force, although a numeric reading would
  // rank 1.10 higher; as text, '9' sorts after '1'.
  mods.add("p", "1.9", header("p", "1.9") + feature("f", "default_enabled = true\n"));
  mods.add("p", "1.10", header("p", "1.10") + feature("f"));
  ASSERT_TRUE(mods.init());
  EXPECT_EQ(pkg("p").version, "1.9");
  EXPECT_TRUE(on("p", "f")) << "the default of the version in force";
  // No choice is stored for f, so its state comes from the default of whichever version is
  // selected, and 1.10 declares none.
  state().selections["p"].version = "1.10";
  EXPECT_FALSE(on("p", "f")) << "another version, another default";
  state().selections["p"].version = "3.0";
  EXPECT_EQ(pkg("p").version, "1.9") << "a version no longer installed falls back";
  EXPECT_EQ(state().selections["p"].version, "3.0") << "and the stored text stays";
}

TEST(ModSelection, RequirementsCyclesChainsAndPlugins) {
  ModsRoot mods;
  // a and b require each other, so following requirements has to stop at a feature already
  // visited, and both must end up on.
  mods.add("cyc", "1",
           header("cyc", "1") + feature("a", "requires = \"cyc/b\"\n") + feature("b", "requires = \"cyc/a\"\n"));
  // Builds c0 requiring c1, c1 requiring c2 and so on up to c19, which requires nothing.
  std::string chain = header("chain", "1");
  for (int i = 0; i < 20; i++)
    chain += feature("c" + std::to_string(i), i < 19 ? "requires = \"chain/c" + std::to_string(i + 1) + "\"\n" : "");
  mods.add("chain", "1", chain);
  mods.add("plug", "1",
           header("plug", "1") + feature("a", "requires = \"plug/b\"\n") + feature("b") +
               "[[plugin]]\nfeature = \"a\"\nid = \"rules.shared\"\n[[plugin]]\nfeature = \"b\"\nid = "
               "\"rules.shared\"\n");
  mods.add("other", "1", header("other", "1") + feature("x") + "[[plugin]]\nfeature = \"x\"\nid = \"rules.shared\"\n");
  ASSERT_TRUE(mods.init());
  enable("cyc", "a");
  EXPECT_TRUE(on("cyc", "a"));
  EXPECT_TRUE(on("cyc", "b"));

  // Following requirements stops at a depth limit: c0 to c17 come on, 18 features, while c18 and
  // c19 stay off. That leaves c17 with an unmet requirement.
  enable_with_requirements(state(), pkg("chain"), feat("chain", "c0"));
  for (int i = 0; i < 20; i++) EXPECT_EQ(on("chain", "c" + std::to_string(i)), i < 18) << i;
  // c17 goes first because c18 is off, which orphans c16, and so on back to c0. One pass over
  // direct requirements would not be enough; the pruning has to repeat until nothing changes.
  drop_orphaned_dependents(state());
  for (int i = 0; i < 20; i++) EXPECT_FALSE(on("chain", "c" + std::to_string(i))) << i;

  // a and its requirement b claim the same plugin. Turning on b takes the plugin from a, so a ends
  // up off and b stays on.
  enable("plug", "a");
  EXPECT_FALSE(on("plug", "a")) << "its requirement took the plugin back";
  EXPECT_TRUE(on("plug", "b"));
  // A plugin has one holder across packages too, so enabling other/x turns off plug/b.
  enable("other", "x");
  EXPECT_TRUE(on("other", "x"));
  EXPECT_FALSE(on("plug", "b")) << "an explicit choice gives way too";
  // plug has two features, so the label names the feature; other has one and the package name is
  // enough. A requirement that cannot be resolved comes back as written.
  EXPECT_EQ(requirement_label(state(), "plug/b"), "Package (Feature b)");
  EXPECT_EQ(requirement_label(state(), "other/x"), "Package");
  EXPECT_EQ(requirement_label(state(), "none/x"), "none/x");
}

TEST(ModSelection, OptionValues) {
  Option integer;
  integer.type = kOptionInteger;
  integer.label = "Count";
  integer.min = 0;
  integer.max = 10;
  integer.step = 3;
  std::string error;
  // 9 is three steps of 3 above 0. 10 is within the maximum but leaves a remainder of 1, and gets
  // the same message as a value out of range.
  EXPECT_TRUE(validate_option_value(integer, "9", &error));
  EXPECT_FALSE(validate_option_value(integer, "10", &error));
  EXPECT_EQ(error, "Count is outside its allowed range");
  // The next failure produces the same text, so without clearing, the comparison could pass on the
  // leftover message.
  error.clear();
  EXPECT_FALSE(validate_option_value(integer, "nine", &error));
  EXPECT_EQ(error, "Count is outside its allowed range");
  // The full 64-bit range: INT64_MAX minus INT64_MIN is 2^64 - 1, which overflows a signed
  // subtraction, so the distance from the minimum cannot be computed in int64_t. The value one
  // past the maximum must be refused rather than wrapped or clamped.
  integer.min = INT64_MIN;
  integer.max = INT64_MAX;
  integer.step = 1;
  EXPECT_TRUE(validate_option_value(integer, "9223372036854775807", nullptr));
  EXPECT_TRUE(validate_option_value(integer, "-9223372036854775808", nullptr));
  EXPECT_FALSE(validate_option_value(integer, "9223372036854775808", nullptr));
  // The type is left at its default, which is treated as a true/false option. The match is
  // case-sensitive.
  Option flag;
  flag.label = "Flag";
  EXPECT_FALSE(validate_option_value(flag, "True", &error));
  EXPECT_EQ(error, "Flag must be true or false");
  Option choice;
  choice.type = kOptionChoice;
  choice.label = "Mode";
  // The first string of the pair is the stored value, the second the display text; just the value
  // is accepted.
  choice.choices = {{"a", "A"}};
  EXPECT_TRUE(validate_option_value(choice, "a", nullptr));
  EXPECT_FALSE(validate_option_value(choice, "A", &error));
  EXPECT_EQ(error, "Mode has an unknown choice");
}

TEST(ModValidation, Findings) {
  ASSERT_EQ(snes_mod_register_activation_plugin("rules.valid", activate_noop), 1);
  registered_plugins()["rules.empty"];  // known, but without an activation function
  ModsRoot mods;
  // Written by hand instead of with header() so that its target differs from the selected ROM. Its
  // feature also requires gone/x, yet the target finding is the one expected for it.
  const std::string other_target =
      "format_version = 1\nid = \"foreign\"\nversion = \"1\"\nname = \"Foreign\"\n[[target]]\ngame_id = \"x\"\n"
      "rom_sha256 = \"" +
      std::string(64, 'b') + "\"\n";
  mods.add("foreign", "1", other_target + feature("f", "default_enabled = true\nrequires = \"gone/x\"\n"));
  // Three ways to miss a requirement: the package is absent, the package is there but lacks the
  // feature, and the feature exists but is off. The first two share the "not installed" wording.
  mods.add("needs", "1", header("needs", "1") + feature("f", "requires = \"gone/x, half/missing, half/off\"\n"));
  mods.add("half", "1", header("half", "1") + feature("off"));
  mods.add("a", "1", header("a", "1") + feature("f") + "[[plugin]]\nfeature = \"f\"\nid = \"rules.valid\"\n");
  mods.add("b", "1", header("b", "1") + feature("f") + "[[plugin]]\nfeature = \"f\"\nid = \"rules.valid\"\n");
  mods.add("c", "1",
           header("c", "1") + feature("f") + "[[plugin]]\nfeature = \"f\"\nid = \"rules.valid\"\n" +
               "[[plugin]]\nfeature = \"f\"\nid = \"rules.empty\"\n");
  mods.add("twice", "1",
           header("twice", "1") + feature("f") +
               "[[plugin]]\nfeature = \"f\"\nid = \"rules.twice\"\n"
               "[[plugin]]\nfeature = \"f\"\nid = \"rules.twice\"\n");
  ASSERT_EQ(snes_mod_register_activation_plugin("rules.twice", activate_noop), 1);
  ASSERT_TRUE(mods.init());
  // foreign/f is on by default, so the state is already invalid before a selection is made.
  EXPECT_FALSE(state().valid);
  // Writes the choices straight into the state, because enabling through enable_with_requirements
  // would turn off the rival plugin holders and leave no conflict to report.
  for (const char* id : {"needs", "a", "b", "c", "twice"}) state().selections[id].features["f"] = {true, true, {}, {}};
  ValidationResult r = validate(state());
  // The first feature to claim a plugin keeps it, and each later claimant adds a pair of findings,
  // one from each side. So b and c are each paired with a but not with each other. For twice both
  // sides are the same feature, which gives two identical lines.
  EXPECT_EQ(keys(r.findings),
            (std::vector<std::string>{
                "b/f plugin:rules.valid [a/f] Two enabled features claim the same trusted plugin.",
                "a/f plugin:rules.valid [b/f] Two enabled features claim the same trusted plugin.",
                "c/f plugin:rules.valid [a/f] Two enabled features claim the same trusted plugin.",
                "a/f plugin:rules.valid [c/f] Two enabled features claim the same trusted plugin.",
                "c/f plugin:rules.empty [/] The executable does not provide this trusted plugin.",
                "foreign/f target:ardenfall-usa [/] This feature does not support the selected stock ROM.",
                "needs/f requires:gone/x [/] Requires gone/x, which is not installed.",
                "needs/f requires:half/missing [/] Requires half/missing, which is not installed.",
                "needs/f requires:half/off [half/off] Requires Package, which is turned off.",
                "twice/f plugin:rules.twice [twice/f] Two enabled features claim the same trusted plugin.",
                "twice/f plugin:rules.twice [twice/f] Two enabled features claim the same trusted plugin.",
            }));
  // Conflicting plugins still yield one claim each, held by the first claimant, and rules.empty
  // yields none. The claims come out in plugin name order, not in the order the packages were
  // checked.
  ASSERT_EQ(r.claims.size(), 2u);
  EXPECT_EQ(r.claims[0].plugin, "rules.twice");
  EXPECT_EQ(r.claims[1].plugin, "rules.valid");
  EXPECT_EQ(r.claims[1].package, "a");
  EXPECT_EQ(r.claims[1].activate, &activate_noop);
  // Everything off: nothing to find.
  for (auto& [id, s] : state().selections)
    for (auto& [f, chosen] : s.features) chosen = {false, true, {}, {}};
  // foreign/f was on by default rather than by hand, so an empty result also shows that the loop
  // above reached an entry for it.
  r = validate(state());
  EXPECT_TRUE(r.valid);
  EXPECT_TRUE(r.findings.empty());
  EXPECT_TRUE(r.claims.empty());
}

// Python's reading of files' digests by the copier header rule, one line each.
std::vector<std::string> python_shas(const std::vector<std::string>& paths) {
  // Drops the first 512 bytes when the length is 512 more than a multiple of 32768. All paths go
  // to a single interpreter run.
  std::vector<std::string> argv = {"python3", "-c",
                                   "import hashlib,sys\nfor p in sys.argv[1:]:\n d=open(p,'rb').read()\n"
                                   " d=d[512:] if len(d)>511 and len(d)%32768==512 else d\n"
                                   " print(hashlib.sha256(d).hexdigest())"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  ChildResult r = run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> out;
  // Each output line is 64 hex digits and a newline, hence the step of 65.
  for (size_t at = 0; at + 64 <= r.out.size(); at += 65) out.push_back(r.out.substr(at, 64));
  EXPECT_EQ(out.size(), paths.size());
  // The count check above does not stop the test, so the list is padded with empty strings to keep
  // indexing by callers in bounds.
  out.resize(paths.size());
  return out;
}
std::string python_sha(const std::string& path) { return python_shas({path})[0]; }

TEST(ModResources, HeaderRuleAgainstHashlib) {
  TempDir dir;
  std::vector<std::string> paths;
  // Sizes on both sides of the rule: 512, 33280 (32768 + 512) and 1049088 (32 * 32768 + 512) lose
  // their header, the others are hashed whole. At 512 nothing remains, so the digest is that of
  // empty input.
  for (size_t size : {0u, 511u, 512u, 1024u, 33280u, 32768u + 1024u, 1048576u, 1049088u}) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(i * 7 + size);
    paths.push_back(dir.file("f" + std::to_string(size)));
    ASSERT_TRUE(write_file(paths.back(), bytes.data(), bytes.size()));
  }
  const std::vector<std::string> want = python_shas(paths);
  for (size_t i = 0; i < paths.size(); i++) {
    std::string hex, error;
    ASSERT_TRUE(sha256_file(paths[i], &hex, &error)) << error;
    EXPECT_EQ(hex, want[i]) << paths[i];
  }
  std::string hex, error;
  EXPECT_FALSE(sha256_file(dir.file("missing"), &hex, &error));
  EXPECT_EQ(error, "cannot open " + dir.file("missing"));
  // Past 256 MiB (sparse, so nothing is written).
  const std::string big = dir.file("big");
  // The comma expression creates the file first, since truncate needs an existing one, then
  // extends it to one byte over the limit.
  ASSERT_EQ(truncate((write_text(big, ""), big.c_str()), off_t(kMaxReadBytes) + 1), 0);
  FileBytes bytes;
  EXPECT_FALSE(read_file(big, &bytes, &error));
  EXPECT_EQ(error, "archive is too large");
  // Nothing writes to this FIFO, so a blocking open for reading would hang the test; the file type
  // has to be checked before opening.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_file(dir.file("fifo"), &bytes, &error)) << "a FIFO is never opened for reading";
}

TEST(ModResources, StatusesOverRealFiles) {
  TempDir dir;
  const std::string file = dir.file("rom.sfc"), folder = dir.file("pack");
  std::vector<uint8_t> rom(4096, 0x42);
  ASSERT_TRUE(write_file(file, rom.data(), rom.size()));
  std::filesystem::create_directories(folder);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const std::string sparse = dir.file("huge.sfc");
  ASSERT_EQ(truncate((write_text(sparse, ""), sparse.c_str()), off_t(kMaxRomBytes) + 1), 0);
  const std::string sha = python_sha(file);
  // f keeps the defaults, a required file with no identity to check; the others each change one
  // property.
  Resource f, d, opt, sized, sha1, romr;
  d.format = "folder";
  opt.required = false;
  // One byte more than the 4096 written above.
  sized.size = 4097;
  sha1.normalized_sha1 = std::string(40, '0');
  romr.normalized_sha256 = sha;
  struct Case {
    const Resource* r;
    std::string path;
    bool pass;
    std::string status;
  };
  // Optional excuses an empty path, not a path that leads nowhere. A path of the wrong kind, such
  // as a folder or FIFO where a file is wanted, is reported as not found. With a SHA-1 alone the
  // check is put off to launch, while a SHA-256 is compared here.
  const Case cases[] = {
      {&opt, "", true, "Not selected"},
      {&opt, dir.file("missing"), false, "File not found"},
      {&d, "", false, "Required: select a folder"},
      {&f, "", false, "Required: select a file"},
      {&d, file, false, "Folder not found"},
      {&f, folder, false, "File not found"},
      {&f, dir.file("fifo"), false, "File not found"},
      {&d, folder, true, "Selected"},
      {&f, file, true, "Selected"},
      {&sized, file, false, "File size does not match"},
      {&sha1, file, true, "Selected; identity verified at launch"},
      {&romr, file, true, "ROM verified"},
      {&romr, sparse, false, "ROM size is invalid"},
  };
  for (const Case& c : cases) {
    std::string status;
    EXPECT_EQ(validate_resource_file(*c.r, c.path, &status), c.pass) << c.status;
    EXPECT_EQ(status, c.status);
  }
}

TEST(ModResources, DigestMemoAndKnownDumpExplanations) {
  TempDir dir;
  const std::string path = dir.file("rom.sfc");
  // Two SNES images that differ in their first 8 KiB.
  std::vector<uint8_t> a = read_file(test_rom("host_fixture.sfc")), b = a;
  ASSERT_EQ(a.size(), 32768u);
  // The same edit is later made in place by the Python child, so from then on the file at path has
  // the digest sha_b.
  std::fill(b.begin(), b.begin() + 8192, uint8_t(2));
  ASSERT_TRUE(write_file(path, a.data(), a.size()));
  const std::string sha_a = python_sha(path);
  ASSERT_TRUE(write_file(dir.file("b"), b.data(), b.size()));
  const std::string sha_b = python_sha(dir.file("b"));
  Resource r;
  r.normalized_sha256 = sha_a;
  std::string status;
  // Stores the verdict that the next check relies on.
  ASSERT_TRUE(validate_resource_file(r, path, &status)) << status;
  // Same size, same time: the remembered verdict stands.
  ChildResult t = run_child({"python3", "-c",
                             "import os,sys\ns=os.stat(sys.argv[1])\nopen(sys.argv[1],'r+b').write(b'\\2'*8192)\n"
                             "os.utime(sys.argv[1],ns=(s.st_atime_ns,s.st_mtime_ns))",
                             path});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  // The file now holds the other image, but 'r+b' kept its length and utime restored its
  // modification time, so it is not hashed again.
  EXPECT_TRUE(validate_resource_file(r, path, &status));
  EXPECT_EQ(status, "ROM verified");
  // A new time: hashed again.
  t = run_child({"python3", "-c", "import os,sys\nos.utime(sys.argv[1],ns=(1,1000000000))", path});
  ASSERT_EQ(t.exit_code, 0);
  EXPECT_FALSE(validate_resource_file(r, path, &status));
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(status.rfind("Not a known dump", 0), 0u) << status;
  // A known-dump catalogue handed over later is used at once.
  static SnesRomRevision rows[2];
  // The rows hold raw c_str() pointers, so these strings must live as long as the rows and stay
  // unmodified once the rows are filled. Static storage keeps both alive after the test returns.
  static std::string sha_a_text, sha_b_text;
  sha_a_text = sha_a;
  sha_b_text = sha_b;
  rows[0] = {"Stock ROM (USA)", sha_a_text.c_str(), nullptr, nullptr, nullptr};
  rows[1] = {"Beta dump", sha_b_text.c_str(), nullptr, nullptr, nullptr};
  snes_mod_runtime_set_rom_catalog_c(rows, 2);
  // The file has not changed since the last check, so the new wording comes from the catalogue:
  // sha_b names the dump that was found, sha_a the one that is wanted.
  EXPECT_FALSE(validate_resource_file(r, path, &status));
  EXPECT_EQ(status, "Wrong ROM: this is Beta dump. Select Stock ROM (USA) (SHA-256 " + sha_a + ").");
  EXPECT_FALSE(validate_resource_file(r, path, nullptr));
  // A count of zero withdraws the rows so that later tests in this process do not see them.
  snes_mod_runtime_set_rom_catalog_c(rows, 0);
}

TEST(ModResources, SharedKeysTakeOverPerFeatureChoices) {
  ModsRoot mods;
  const std::string res = "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"ROM\"\nshared_key = \"donor\"\n";
  mods.add("one", "1", header("one", "1") + feature("f") + res);
  mods.add("two", "1", header("two", "1") + feature("f") + res);
  // Has to be written before init, which loads it. Only two has a path; one can get it solely
  // through the shared key.
  write_text(mods.root + "/state.toml",
             "[[resource]]\npackage_id = \"two\"\nfeature_id = \"f\"\nid = \"rom\"\npath = \"/chosen/before\"\n");
  ASSERT_TRUE(mods.init());
  const Resource& r1 = *find_resource(pkg("one"), "f", "rom");
  EXPECT_EQ(resource_path(state(), pkg("one"), feat("one", "f"), r1), "/chosen/before");
  EXPECT_EQ(state().shared_resources.at("donor"), "/chosen/before");
  // Once the shared entry exists it wins, so editing the path stored with the feature has no
  // effect on what one resolves to.
  state().selections["two"].features["f"].resource_paths["rom"] = "/changed";
  EXPECT_EQ(resource_path(state(), pkg("one"), feat("one", "f"), r1), "/chosen/before");
  VantraLauncherCModProvider p = provider_copy();
  // Setting the path through the provider, unlike the direct edit above, updates the shared entry,
  // so a change made for two is what one reads back.
  ASSERT_EQ(p.feature_resource_set_path(p.user, "two", "f", "rom", "/new"), 1);
  char buffer[64];
  ASSERT_EQ(snes_mod_runtime_resource_path_c("one", "f", "rom", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "/new");
}

}  // namespace

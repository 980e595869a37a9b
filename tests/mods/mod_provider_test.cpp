// The launcher's provider table (through a copy of its slots, as the host
// hands it on), the launch-time commit, and the catalogue queries of the
// game runtime.
#include <gtest/gtest.h>

#include <cstring>

#include "mod_fixture.h"
#include "mods/content_variant.h"
#include "tests/support/process_cost.h"

using namespace ardenfall_test;
using namespace mod_test;

namespace {

// Base of the fixtures below. A test writes its packages into mods first and calls start()
// afterwards, which initialises the runtime from that folder and fills p. Until then p is zeroed
// and its function slots are null, so nothing may be called through it.
class Provider : public ::testing::Test {
 protected:
  ModsRoot mods;
  VantraLauncherCModProvider p{};
  // The ASSERT macros in here return from start() alone. A caller wraps it in
  // ASSERT_NO_FATAL_FAILURE to stop the test too, since going on with a zeroed p would call
  // through null pointers.
  void start() {
    ASSERT_TRUE(mods.init()) << last_error();
    p = provider_copy();
    // provider_copy() hands back a zeroed table when the runtime has none, so one null slot is
    // enough to tell.
    ASSERT_NE(p.package_count, nullptr);
  }
  VantraLauncherCModPackage package(int i) {
    VantraLauncherCModPackage r;
    // Filling the record with a pattern first makes a field that package_get leaves unwritten show
    // up as garbage instead of passing for a zero or an empty string.
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(p.package_get(p.user, i, &r), 1);
    return r;
  }
  // The listed feature of a package, or a zeroed record.
  VantraLauncherCModFeature find_feature(const std::string& package, const std::string& id) {
    // The same record is reused for each fetch, so after an unsuccessful search it holds the last
    // feature read. That is why the fall-through returns a fresh zeroed one. A check that expects
    // 0 or an empty string cannot tell such a record from a real feature.
    VantraLauncherCModFeature r{};
    for (int i = 0; i < p.feature_count(p.user); i++) {
      EXPECT_EQ(p.feature_get(p.user, i, &r), 1);
      if (r.package_id == package && r.id == id) return r;
    }
    return VantraLauncherCModFeature{};
  }
};

TEST_F(Provider, RecordsAndStatuses) {
  const std::string long_version(40, 'v');
  // The author line has to precede header(), because header() ends inside a [[target]] table and a
  // key written after it would belong to that target. Feature b requires one feature that is
  // installed, pkg/a, and one that is not, gone/y, and the checks below follow both.
  mods.add("pkg", long_version,
           "author = \"Someone\"\n" + header("pkg", long_version, "Pkg") +
               feature("a", "description = \"" + std::string(600, 'd') + "\"\nexperimental = true\n") +
               feature("b", "requires = \"pkg/a, gone/y\"\n", "Bee") +
               "[[option]]\nfeature = \"b\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmax = 10\n"
               "step = 2\ndefault = 4\n[[option]]\nfeature = \"b\"\nid = \"mode\"\nlabel = \"Mode\"\n"
               "type = \"choice\"\ndefault = \"x\"\n[[option.choice]]\nvalue = \"x\"\nlabel = \"Ex\"\n"
               "[[option.choice]]\nvalue = \"y\"\nlabel = \"Why\"\n");
  // This package is added second but listed first: packages come in id order, so "other" is index
  // 0 and "pkg" index 1 in what follows.
  mods.add("other", "1", header("other", "1", "Other") + feature("x"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(p.package_count(p.user), 2) << "the built-in package stays hidden while capture is not exposed";
  VantraLauncherCModPackage untouched;
  // Both out-of-range indexes, one below and one past the two packages, must leave the caller's
  // record byte for byte as it was. The memcmp against the patterned copy shows that, padding
  // included.
  std::memset(&untouched, 0x5A, sizeof untouched);
  VantraLauncherCModPackage r = untouched;
  EXPECT_EQ(p.package_get(p.user, -1, &r), 0);
  EXPECT_EQ(p.package_get(p.user, 2, &r), 0);
  EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
  EXPECT_EQ(p.package_get(p.user, 0, nullptr), 0);

  r = package(1);
  EXPECT_STREQ(r.id, "pkg");
  // The version has 40 characters and the record's field takes 31 and a terminator, so a long text
  // is cut and still ends properly. The version record below cuts it the same way.
  EXPECT_EQ(std::string(r.version), std::string(31, 'v'));
  EXPECT_STREQ(r.author, "Someone");
  EXPECT_STREQ(r.status, "Installed");
  // Both options belong to feature b. The package's count includes them, although options are read
  // and set through the feature calls.
  EXPECT_EQ(r.option_count, 2);
  EXPECT_EQ(r.removable, 1);
  EXPECT_EQ(r.author_link_count, 0);
  VantraLauncherCModVersion v;
  ASSERT_EQ(p.version_get(p.user, "pkg", 0, &v), 1);
  EXPECT_EQ(std::string(v.version), std::string(31, 'v'));
  EXPECT_EQ(v.selected, 1);
  EXPECT_EQ(v.removable, 1);

  VantraLauncherCModFeature a = find_feature("pkg", "a"), b = find_feature("pkg", "b");
  // Same cut as for the version: 600 characters go in, 511 and the terminator come out.
  EXPECT_EQ(std::string(a.description), std::string(511, 'd'));
  EXPECT_EQ(a.badge, 1);
  // Feature b has no description in its manifest, so one is made from its requirements. An
  // installed one is shown by package name and feature name, "Pkg (Feature a)", and one that is
  // not installed by its raw id.
  EXPECT_STREQ(b.description, "Requires Pkg (Feature a). Requires gone/y.");
  EXPECT_EQ(b.option_count, 2);
  EXPECT_STREQ(b.status, "Disabled");

  // The built-in feature is listed, locked, and says where capture is decided.
  VantraLauncherCModFeature capture = find_feature(ZOVORorovu::kBuiltinPackageId, "capture");
  EXPECT_EQ(capture.locked, 1);
  EXPECT_STREQ(capture.status, "Disabled (default)");
  // The four are a and b of pkg, x of other, and the built-in capture. The built-in package is
  // hidden from package_count but its feature is counted here, so the two lists must not be
  // assumed to cover the same packages.
  EXPECT_EQ(p.feature_count(p.user), 4);

  ASSERT_EQ(p.feature_enable(p.user, "pkg", "a", 1), 1);
  EXPECT_STREQ(package(1).status, "Enabled");
  // Switching on a feature with an unmet requirement succeeds. The problem is reported as a
  // finding on the feature and raises the attention flag of both feature and package; it is the
  // commit that refuses, as the Commit tests show.
  ASSERT_EQ(p.feature_enable(p.user, "pkg", "b", 1), 1);
  r = package(1);
  EXPECT_STREQ(r.status, "Needs attention");
  EXPECT_EQ(r.needs_attention, 1);
  b = find_feature("pkg", "b");
  EXPECT_EQ(b.needs_attention, 1);
  // There is one finding and not two, because pkg/a was switched on just before and that
  // requirement is met.
  ASSERT_EQ(p.diagnostic_count(p.user, "pkg", "b"), 1);
  VantraLauncherCModDiagnostic d;
  ASSERT_EQ(p.diagnostic_get(p.user, "pkg", "b", 0, &d), 1);
  EXPECT_EQ(d.severity, 2);
  EXPECT_STREQ(d.key, "requires:gone/y");
  EXPECT_STREQ(d.message, "Requires gone/y, which is not installed.");
  EXPECT_STREQ(d.related_package, "");
  EXPECT_EQ(p.diagnostic_get(p.user, "pkg", "b", 1, &d), 0);

  // Options of a feature.
  VantraLauncherCModOption o;
  ASSERT_EQ(p.feature_option_get(p.user, "pkg", "b", 0, &o), 1);
  EXPECT_STREQ(o.value, "4");
  EXPECT_EQ(o.type, 2);
  EXPECT_EQ(o.max, 10);
  // 5 is below the maximum of 10 but does not fit the step of 2: from the default 4 the next value
  // up is 6, which is accepted below. A refused value is reported through error() and the next
  // successful call empties that text again.
  EXPECT_EQ(p.feature_set_option(p.user, "pkg", "b", "level", "5"), 0);
  EXPECT_STREQ(p.error(p.user), "Level is outside its allowed range");
  ASSERT_EQ(p.feature_option_get(p.user, "pkg", "b", 0, &o), 1);
  EXPECT_STREQ(o.value, "4") << "the stored value stays";
  ASSERT_EQ(p.feature_set_option(p.user, "pkg", "b", "level", "6"), 1);
  EXPECT_STREQ(p.error(p.user), "");
  char value[8];
  // Read through the game runtime's own query and not the table, which shows that a value set by
  // the launcher is at once what the game sees.
  ASSERT_EQ(snes_mod_runtime_feature_option_value_c("pkg", "b", "level", value, sizeof value), 1);
  EXPECT_STREQ(value, "6");
  VantraLauncherCModChoice c;
  ASSERT_EQ(p.feature_choice_get(p.user, "pkg", "b", "mode", 1, &c), 1);
  EXPECT_STREQ(c.label, "Why");
  EXPECT_EQ(p.feature_choice_get(p.user, "pkg", "b", "mode", 2, &c), 0);

  // Package-level options do not exist.
  EXPECT_EQ(p.option_get(p.user, "pkg", 0, &o), 0);
  EXPECT_EQ(p.choice_get(p.user, "pkg", "mode", 0, &c), 0);
  EXPECT_EQ(p.set_option(p.user, "pkg", "level", "1"), 0);
  EXPECT_STREQ(p.error(p.user), "Package-level options are not used; edit the feature.");
  EXPECT_STREQ(p.archive_extension, ".snesmod");
  EXPECT_STREQ(p.archive_description, "ZOVORorovu mod package (.snesmod)");
  // These two slots are null, so a host has to test them before calling; the other slots used in
  // this test can be called directly.
  EXPECT_EQ(p.apply_lobby_mods, nullptr);
  EXPECT_EQ(p.needs_prepare, nullptr);
  EXPECT_EQ(p.prepare_supported, 0);

  ASSERT_EQ(p.enable(p.user, "other", 1), 1);
  EXPECT_STREQ(package(0).status, "Enabled");
  // The package switch works on the features: a and b were both on, and afterwards the package
  // counts as not enabled.
  ASSERT_EQ(p.enable(p.user, "pkg", 0), 1);
  EXPECT_EQ(package(1).enabled, 0);
  EXPECT_EQ(p.enable(p.user, "nothing", 1), 0);
}

TEST_F(Provider, VersionsSelectAndRemove) {
  mods.add("pkg", "1", header("pkg", "1") + feature("f"));
  mods.add("pkg", "2", header("pkg", "2") + feature("f"));
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(p.version_count(p.user, "pkg"), 2);
  EXPECT_EQ(p.version_count(p.user, "none"), 0);
  // Version 1 is selected explicitly, as without a selection the newer one would be in force. The
  // indexes of version_get follow the version order, so 0 is "1" and 1 is "2".
  ASSERT_EQ(p.select(p.user, "pkg", "1"), 1);
  ASSERT_EQ(p.feature_enable(p.user, "pkg", "f", 1), 1);
  VantraLauncherCModVersion v;
  ASSERT_EQ(p.version_get(p.user, "pkg", 0, &v), 1);
  EXPECT_EQ(v.selected, 1);
  // Version 1 is selected and has a feature on, so it cannot be removed. Version 2 of the same
  // package can be, because it is not the one in force.
  EXPECT_EQ(v.removable, 0);
  ASSERT_EQ(p.version_get(p.user, "pkg", 1, &v), 1);
  EXPECT_EQ(v.removable, 1);
  // A failed select must not disturb the choice already made, hence the look at the stored
  // selection after it.
  EXPECT_EQ(p.select(p.user, "pkg", "9"), 0);
  EXPECT_STREQ(p.error(p.user), "Unknown package version.");
  EXPECT_EQ(ZOVORorovu::state().selections["pkg"].version, "1");

  EXPECT_EQ(p.remove(p.user, "pkg", "1"), 0);
  EXPECT_STREQ(p.error(p.user), "Disable this package's features before removing it.");
  ASSERT_EQ(p.remove(p.user, "pkg", "2"), 1) << p.error(p.user);
  EXPECT_FALSE(file_exists(mods.package_dir("pkg", "2")));
  // The folder went with the first removal, so a second removal of the same version is an error
  // and not a silent success.
  EXPECT_EQ(p.remove(p.user, "pkg", "2"), 0);
  EXPECT_STREQ(p.error(p.user), "Cannot remove package version.");
  // A marker is put into the error text first, because removing the built-in package is refused
  // without writing a message. Callers therefore see whatever text was there before and cannot
  // rely on error() to explain this refusal.
  ZOVORorovu::state().last_error = "left alone";
  EXPECT_EQ(p.remove(p.user, ZOVORorovu::kBuiltinPackageId, "1.0.0"), 0);
  EXPECT_STREQ(p.error(p.user), "left alone");
  // With its feature off, version 1 may go as well. It was the last version, so the package leaves
  // the list even though its empty folder remains.
  ASSERT_EQ(p.feature_enable(p.user, "pkg", "f", 0), 1);
  ASSERT_EQ(p.remove(p.user, "pkg", "1"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(mods.root + "/packages/pkg")) << "the id's folder stays";
  EXPECT_EQ(p.package_count(p.user), 0);
}

TEST_F(Provider, ResourcesThroughTheTable) {
  mods.add("pkg", "1",
           header("pkg", "1") + feature("f") +
               "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
               "[[resource]]\nfeature = \"f\"\nid = \"opt\"\nlabel = \"Opt\"\nrequired = false\n");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(p.feature_resource_count(p.user, "pkg", "f"), 2);
  VantraLauncherCModResource r;
  ASSERT_EQ(p.feature_resource_get(p.user, "pkg", "f", 0, &r), 1);
  EXPECT_STREQ(r.status, "Required: select a folder");
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(r.required, 1);
  EXPECT_STREQ(r.format, "folder");
  // Setting a path does not test it: the Commit tests store a folder that was never created and
  // also get 1. Whether the path is usable shows in the status read back afterwards.
  ASSERT_EQ(p.feature_resource_set_path(p.user, "pkg", "f", "pack", mods.dir.path().c_str()), 1);
  ASSERT_EQ(p.feature_resource_get(p.user, "pkg", "f", 0, &r), 1);
  EXPECT_STREQ(r.status, "Selected");
  EXPECT_EQ(r.path, mods.dir.path());
  // The two resources have indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(p.feature_resource_get(p.user, "pkg", "f", 2, &r), 0);
  EXPECT_EQ(p.feature_resource_set_path(p.user, "pkg", "f", "none", "x"), 0);
  EXPECT_EQ(p.feature_resource_set_path(p.user, "pkg", "f", "pack", nullptr), 0);
}

TEST_F(Provider, QueriesForTheGameRuntime) {
  // The name has 64 characters, so with its terminator it is one byte too long for a 64-byte
  // field. The resources give feature a two files to find, b one and c none.
  mods.add("pkg", "1",
           header("pkg", "1", "A name that is far too long to fit the sixty-four bytes of a row") + feature("a") +
               feature("b") + feature("c") +
               "[[resource]]\nfeature = \"a\"\nid = \"r1\"\nlabel = \"R\"\n"
               "[[resource]]\nfeature = \"a\"\nid = \"r2\"\nlabel = \"R\"\n"
               "[[resource]]\nfeature = \"b\"\nid = \"r1\"\nlabel = \"R\"\n");
  mods.add("pkg", "0", header("pkg", "0", "Zero") + feature("a"));
  mods.add(std::string(96, 'x'), "1", header(std::string(96, 'x'), "1") + feature("a"));
  ASSERT_NO_FATAL_FAILURE(start());
  char buffer[64];
  // The result has three values: 1 when the package is there in the version asked for, 0 when the
  // id is there but not that version, and -1 when the id is unknown or null. An empty version
  // accepts any.
  EXPECT_EQ(snes_mod_runtime_have_package_c("pkg", "", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "Zero") << "the first version in byte order";
  EXPECT_EQ(snes_mod_runtime_have_package_c("pkg", "7", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "Zero");
  EXPECT_EQ(snes_mod_runtime_have_package_c("none", nullptr, buffer, sizeof buffer), -1);
  EXPECT_EQ(snes_mod_runtime_have_package_c(nullptr, nullptr, buffer, sizeof buffer), -1);

  // A null buffer of size 0 asks for the count alone. The features counted are those of version 1,
  // the one in force; version 0 has no resources at all.
  EXPECT_EQ(snes_mod_runtime_missing_files_c("pkg", nullptr, 0), 2) << "a feature with two missing files counts once";
  std::memset(buffer, 'z', sizeof buffer);
  // The return value is the full count, whatever fits. Two bytes hold "a" and its terminator,
  // while "a,b" needs four; an id that does not fit is dropped whole, along with its comma.
  EXPECT_EQ(snes_mod_runtime_missing_files_c("pkg", buffer, 2), 2);
  EXPECT_STREQ(buffer, "a") << "the second id does not fit";
  EXPECT_EQ(snes_mod_runtime_missing_files_c("pkg", buffer, 4), 2);
  EXPECT_STREQ(buffer, "a,b");

  VantraLauncherCModProvider table = provider_copy();
  ASSERT_EQ(table.feature_resource_set_path(table.user, "pkg", "a", "r1", "/abc"), 1);
  // "/abc" needs five bytes with its terminator. With four the call fails and leaves an empty
  // string, so a caller never gets a cut path that might name some other file.
  EXPECT_EQ(snes_mod_runtime_resource_path_c("pkg", "a", "r1", buffer, 4), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(snes_mod_runtime_resource_path_c("pkg", "a", "r1", buffer, 5), 1);
  EXPECT_STREQ(buffer, "/abc");
  EXPECT_EQ(snes_mod_runtime_resource_path_c("pkg", "a", "r2", buffer, sizeof buffer), 0) << "nothing chosen";

  const std::string root = mods.package_dir("pkg", "1");
  std::vector<char> path(root.size() + 1);
  // One byte short fails, the exact size with terminator succeeds. A null version means the one in
  // force, here 1. The root of version "0" is just as long, so the same buffer serves for it.
  EXPECT_EQ(snes_mod_runtime_package_root_c("pkg", nullptr, path.data(), uint32_t(path.size() - 1)), 0);
  EXPECT_EQ(snes_mod_runtime_package_root_c("pkg", nullptr, path.data(), uint32_t(path.size())), 1);
  EXPECT_EQ(std::string(path.data()), root);
  EXPECT_EQ(snes_mod_runtime_package_root_c("pkg", "0", path.data(), uint32_t(path.size())), 1);
  EXPECT_EQ(snes_mod_runtime_package_root_c("pkg", "5", path.data(), uint32_t(path.size())), 0);

  SnesModInstalledRow rows[8];
  // This returns the number of rows written, limited by the capacity given, unlike the
  // missing-files query above, which returns the full count.
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows, 1), 1);
  ASSERT_EQ(snes_mod_runtime_installed_rows_c(rows, 8), 2) << "the built-in package and a 96-byte id are not listed";
  EXPECT_STREQ(rows[0].id, "pkg");
  EXPECT_STREQ(rows[0].version, "0");
  EXPECT_STREQ(rows[1].version, "1");
  EXPECT_STREQ(rows[1].name, "") << "a name that does not fit is left empty";

  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("pkg", "a"), 0);
  ASSERT_EQ(table.feature_enable(table.user, "pkg", "a", 1), 1);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("pkg", "a"), 1);
  // A failed initialisation leaves the runtime answering nothing.
  EXPECT_FALSE(mods.init("bad"));
  // The feature was on a moment ago, so the failed initialisation also drops the catalogue of the
  // earlier successful one.
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("pkg", "a"), 0);
  EXPECT_EQ(snes_mod_runtime_package_root_c("pkg", nullptr, path.data(), uint32_t(path.size())), 0);
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows, 8), 0);
}

// What the launcher's switch costs: the whole package on, then its last
// feature off, which takes every feature above it in a chain of
// requirements along. Measured beside the same click on a two-feature
// package.
class SwitchCost : public Provider {
 protected:
  // A chain: feature i requires the next `fan` features.
  static std::string chain(const std::string& id, size_t features, size_t fan, const std::string& extra = "") {
    std::string text = header(id, "1");
    for (size_t i = 0; i < features; i++) {
      std::string requires_;
      // The inner bound on j shortens the list near the end. With 4 features and a fan of 2, f0
      // requires f1 and f2, f1 requires f2 and f3, f2 requires f3, and f3 requires nothing.
      // Requirements thus point to higher numbers and cannot form a cycle.
      for (size_t j = i + 1; j <= i + fan && j < features; j++)
        requires_ += (requires_.empty() ? "" : ", ") + id + "/f" + std::to_string(j);
      text += feature("f" + std::to_string(i), requires_.empty() ? "" : "requires = \"" + requires_ + "\"\n");
    }
    return text + extra;
  }
  // The last feature must be the end of the chain, which every other one reaches through its
  // requirements. Switching it off then leaves none on, and the package is back in the state it
  // had before.
  ProcessCost toggle(const std::string& id, const std::string& last) {
    return measure_cost([&] {
      EXPECT_EQ(p.enable(p.user, id.c_str(), 1), 1) << p.error(p.user);
      EXPECT_EQ(p.feature_enable(p.user, id.c_str(), last.c_str(), 0), 1) << p.error(p.user);
    });
  }
  // Features of the package still on.
  size_t left_on(const std::string& id) {
    size_t n = 0;
    VantraLauncherCModFeature f;
    for (int i = 0; i < p.feature_count(p.user); i++)
      if (p.feature_get(p.user, i, &f) == 1 && f.package_id == id) n += f.enabled;
    return n;
  }
  // Must be called before start(), like the other packages. The small switch is then timed over
  // the same catalogue as the large one, and the cost of walking that catalogue is in both
  // figures.
  void small() { mods.add("small", "1", chain("small", 2, 1)); }
};

// Switching the last feature off turns every feature above it off, each
// once; where all of them claim one plugin, switching the package on enters
// each feature once instead of handing the plugin round the requirements.
TEST_F(SwitchCost, ChainsSwitchInTheirLengthNotItsSquare) {
  struct Case {
    const char* id;
    const char* what;
    size_t features, fan;
    bool plugin;
  };
  // In the second case 24 features are enough: with steps of one or two there are 46,368 ways down
  // the requirements from f0 to f23, so a walk that entered a feature once per way would take far
  // longer than one that enters each once.
  const Case cases[] = {{"long", "4,000 features, each requiring the next", 4000, 1, false},
                        {"shared", "24 features claiming one plugin, each requiring the next two", 24, 2, true}};
  small();
  for (const Case& c : cases) {
    std::string plugins;
    for (size_t i = 0; c.plugin && i < c.features; i++)
      plugins += "[[plugin]]\nfeature = \"f" + std::to_string(i) + "\"\nid = \"x\"\n";
    mods.add(c.id, "1", chain(c.id, c.features, c.fan, plugins));
  }
  ASSERT_NO_FATAL_FAILURE(start());
  const ProcessCost without = toggle("small", "f1");
  EXPECT_EQ(left_on("small"), 0u);
  for (const Case& c : cases) {
    const ProcessCost with = toggle(c.id, "f" + std::to_string(c.features - 1));
    EXPECT_EQ(left_on(c.id), 0u) << c.what << ": every feature above the one switched off lost its requirement";
    // Both walk the whole catalogue: linear work is a few times the small
    // switch, the square of a chain thousands of times.
    EXPECT_LT(with.cpu_seconds, 20 * without.cpu_seconds)
        << c.what << ": " << with.cpu_seconds << " s of CPU, two features: " << without.cpu_seconds << " s";
    // The figure is in KiB, so the limit is 64 MiB.
    EXPECT_LT(with.peak_growth_kib, 64 * 1024)
        << c.what << ": the peak grew by " << with.peak_growth_kib << " KiB, two features: " << without.peak_growth_kib
        << " KiB";
    std::printf("%s: %.3f s of CPU (two features %.3f s), peak +%ld KiB\n", c.what, with.cpu_seconds,
                without.cpu_seconds, with.peak_growth_kib);
  }
}

// A manifest with every kind of row at its bound (under 1 MiB) loads and
// switches in linear time, and the launcher lists its features after.
TEST_F(SwitchCost, ManifestAtTheBoundsLoadsAndSwitchesInLinearTime) {
  small();
  std::string rows;
  // Counting starts at 1 because header() has already written one target, which makes 64 together.
  // The added ones name another game, so the first is the one that matches.
  for (int i = 1; i < 64; i++) rows += "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + kRomSha + "\"\n";
  for (int i = 0; i < 4096; i++)
    rows += "[[option]]\nfeature = \"f" + std::to_string(i) +
            "\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"c\"\n[[option.choice]]\nvalue = \"c\"\n"
            "label = \"C\"\n";
  for (int i = 0; i < 64; i++) rows += "[[plugin]]\nfeature = \"f" + std::to_string(i) + "\"\nid = \"x\"\n";
  // Resource and patch ids repeat from feature to feature, and each variant names the patch "p" of
  // its own feature. The shared keys and variant ids carry the number and so differ throughout.
  for (int i = 0; i < 256; i++) {
    const std::string f = "f" + std::to_string(i), n = std::to_string(i);
    rows += "[[resource]]\nfeature = \"" + f + "\"\nid = \"r\"\nlabel = \"R\"\nshared_key = \"k" + n + "\"\n";
    rows += "[[patch]]\nfeature = \"" + f + "\"\nid = \"p\"\nfile = \"p.ips\"\n";
    rows += "[[variant]]\nfeature = \"" + f + "\"\nid = \"v" + n + "\"\nmodule = \"m\"\npatch = \"p\"\n";
  }
  // 16,374 requirements in all.
  const std::string text = chain("big", 4096, 4, rows);
  // 4,096 features times 4 would be 16,384 requirements; the last four have 3, 2, 1 and 0 features
  // left to require, which takes off ten.
  ASSERT_LE(text.size(), size_t(1) << 20);
  mods.add("big", "1", text);
  testing::internal::CaptureStderr();  // the deprecation notice of [[patch]]
  const ProcessCost load = measure_cost([&] { ASSERT_NO_FATAL_FAILURE(start()); });
  // Ends the capture and drops the text. googletest allows one stderr capture at a time, so it has
  // to be closed before another can start.
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(p.feature_count(p.user), 4096 + 2 + 1) << "the built-in package has one";
  const ProcessCost without = toggle("small", "f1");
  const ProcessCost with = toggle("big", "f4095");
  size_t on = 0;
  const ProcessCost listing = measure_cost([&] { on = left_on("big"); });
  EXPECT_EQ(on, 0u);
  // Against the small switch over the same catalogue: linear work is a few
  // to a few tens of times it, the square of the requirements thousands.
  EXPECT_LT(load.cpu_seconds + with.cpu_seconds, 100 * without.cpu_seconds)
      << "load " << load.cpu_seconds << " s, switch " << with.cpu_seconds << " s of CPU; two features: "
      << without.cpu_seconds << " s";
  EXPECT_LT(listing.cpu_seconds, 20 * without.cpu_seconds)
      << "listing the features took " << listing.cpu_seconds << " s; two features: " << without.cpu_seconds << " s";
  EXPECT_LT(with.peak_growth_kib, 64 * 1024) << "the peak grew by " << with.peak_growth_kib << " KiB";
  std::printf("load %.3f s, switch %.3f s (two features %.3f s), listing %.3f s of CPU; peak +%ld KiB\n",
              load.cpu_seconds, with.cpu_seconds, without.cpu_seconds, listing.cpu_seconds, with.peak_growth_kib);
}

// What the Features page and "Disable all" cost over a package of 4,096
// features, each missing 4 requirements, and 256 required resources without
// a file: the findings are made once per change of the selection, never per
// feature fetched or per feature switched.
class PageCost : public Provider {
 protected:
  static constexpr int kFeatures = 4096;
  // Loads the runtime as well, so tests of this fixture start with a filled p and add no packages
  // of their own.
  void SetUp() override {
    std::string text = header("wide", "1");
    for (int i = 0; i < kFeatures; i++) {
      // The number goes into the required ids too, so no two features share an unmet requirement
      // and each has four findings of its own once it is on.
      const std::string n = std::to_string(i);
      text += feature("f" + n, "requires = \"gone/a" + n + ", gone/b" + n + ", gone/c" + n + ", gone/d" + n + "\"\n");
    }
    // The resources fall on every sixteenth feature, f0 to f4080. f0 is among them, which gives it
    // a fifth finding beside its four requirements.
    for (int i = 0; i < 256; i++)
      text += "[[resource]]\nfeature = \"f" + std::to_string(i * 16) + "\"\nid = \"r\"\nlabel = \"R\"\n";
    ASSERT_LE(text.size(), size_t(1) << 20);
    mods.add("wide", "1", text);
    ASSERT_NO_FATAL_FAILURE(start());
  }
  // One frame of the Features page: every feature and package fetched, and
  // the selected feature's findings.
  void frame() {
    VantraLauncherCModFeature f;
    // The count is asked again on every pass, here and in the loops below, so a count that did
    // real work each time would show in the measured cost.
    for (int i = 0; i < p.feature_count(p.user); i++) ASSERT_EQ(p.feature_get(p.user, i, &f), 1);
    VantraLauncherCModPackage package;
    for (int i = 0; i < p.package_count(p.user); i++) ASSERT_EQ(p.package_get(p.user, i, &package), 1);
    VantraLauncherCModDiagnostic d;
    for (int i = 0; i < p.diagnostic_count(p.user, "wide", "f0"); i++)
      ASSERT_EQ(p.diagnostic_get(p.user, "wide", "f0", i, &d), 1);
  }
  ProcessCost frames(int count) {
    // ASSERT macros need a function returning void. The lambda is one, while frames() returns a
    // cost, so the assertions sit inside it and a failure ends the measured work.
    return measure_cost([&] {
      for (int i = 0; i < count; i++) ASSERT_NO_FATAL_FAILURE(frame());
    });
  }
  // "Disable all" as the launcher asks it of the provider: every feature
  // read, each enabled one switched off; then the next frame.
  ProcessCost disable_all() {
    return measure_cost([&] {
      // The ids are copied out because f is overwritten by the next fetch, and switching begins
      // after the whole list has been read.
      std::vector<std::pair<std::string, std::string>> on;
      VantraLauncherCModFeature f;
      for (int i = 0; i < p.feature_count(p.user); i++) {
        ASSERT_EQ(p.feature_get(p.user, i, &f), 1);
        if (f.enabled) on.emplace_back(f.package_id, f.id);
      }
      for (const auto& [package, id] : on)
        ASSERT_EQ(p.feature_enable(p.user, package.c_str(), id.c_str(), 0), 1) << p.error(p.user);
      // Part of the measurement, so that findings put off until the next read after the switching
      // are paid for here and not missed.
      ASSERT_NO_FATAL_FAILURE(frame());
    });
  }
  size_t enabled() {
    size_t n = 0;
    VantraLauncherCModFeature f;
    // The comparison binds tighter than &&, so each pass adds 1 for a feature that was read and is
    // on, and 0 otherwise.
    for (int i = 0; i < p.feature_count(p.user); i++) n += p.feature_get(p.user, i, &f) == 1 && f.enabled;
    return n;
  }
};

TEST_F(PageCost, AFrameOfTheFeaturesPageCostsWhatItCostsWithoutFindings) {
  // This frame is not measured, which keeps making the first findings out of the baseline.
  frame();  // the findings of the selection as it starts
  const ProcessCost without = frames(4);
  ASSERT_EQ(p.enable(p.user, "wide", 1), 1) << p.error(p.user);
  // Asked for before the timing starts, so the findings of the new selection already exist and the
  // frames below measure reading them.
  ASSERT_EQ(p.diagnostic_count(p.user, "wide", "f0"), 5) << "four requirements and a file";
  EXPECT_EQ(find_feature("wide", "f4095").needs_attention, 1);
  EXPECT_EQ(find_feature("wide", "f4095").enabled, 1);
  const ProcessCost with = frames(4);
  // The 16,640 findings are 4,096 features times 4 requirements plus the 256 resources without a
  // file.
  EXPECT_LT(with.cpu_seconds, 5 * without.cpu_seconds)
      << "4 frames with 16,640 findings: " << with.cpu_seconds << " s of CPU, without: " << without.cpu_seconds << " s";
  std::printf("4 frames: %.4f s of CPU with 16,640 findings, %.4f s without\n", with.cpu_seconds, without.cpu_seconds);
}

TEST_F(PageCost, DisableAllSwitchesEveryFeatureForWhatAFewCost) {
  ASSERT_EQ(p.enable(p.user, "wide", 0), 1);
  for (int i = 0; i < 16; i++)
    ASSERT_EQ(p.feature_enable(p.user, "wide", ("f" + std::to_string(i * 256)).c_str(), 1), 1) << p.error(p.user);
  ASSERT_EQ(enabled(), 16u);
  // The baseline reads the same 4,096 features and ends with the same frame but switches 16 off.
  // The second run makes 256 times as many switches, so work repeated per switch would go well
  // past the factor of 20.
  const ProcessCost few = disable_all();
  ASSERT_EQ(enabled(), 0u);
  ASSERT_EQ(p.enable(p.user, "wide", 1), 1) << p.error(p.user);
  ASSERT_EQ(enabled(), size_t(kFeatures));
  const ProcessCost all = disable_all();
  EXPECT_EQ(enabled(), 0u);
  EXPECT_EQ(p.diagnostic_count(p.user, "wide", "f0"), 0);
  EXPECT_LT(all.cpu_seconds, 20 * few.cpu_seconds)
      << "4,096 features: " << all.cpu_seconds << " s of CPU, 16 features: " << few.cpu_seconds << " s";
  EXPECT_LT(all.peak_growth_kib, 64 * 1024) << "the peak grew by " << all.peak_growth_kib << " KiB";
  std::printf("Disable all: %.4f s of CPU for 4,096 features, %.4f s for 16\n", all.cpu_seconds, few.cpu_seconds);
}

// A lobby's adoption of the host's set switches it in one pass, validated
// once: taking all 4,096 features costs a few times what switching the
// whole package on and reading its findings costs, and the set in force is
// the host's.
TEST_F(PageCost, AdoptingTheHostsSetSwitchesItInOnePass) {
  // Reading the findings count belongs to the measurement, so the baseline holds both the switch
  // and the validation that adoption also has to do.
  const ProcessCost one_switch = measure_cost([&] {
    ASSERT_EQ(p.enable(p.user, "wide", 1), 1) << p.error(p.user);
    EXPECT_EQ(p.diagnostic_count(p.user, "wide", "f0"), 5);
  });
  ASSERT_EQ(p.enable(p.user, "wide", 0), 1) << p.error(p.user);
  std::string host;
  // One line per feature, as package@version/feature, for example "wide@1/f0".
  for (int i = 0; i < kFeatures; i++) host += "wide@1/f" + std::to_string(i) + "\n";
  // Adoption takes place between begin and end of the temporary state; ending it brings back the
  // player's selection, which was switched off just above.
  ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
  char reason[256] = "";
  // Adoption reports success with 0, whereas the begin call and the table's functions report it
  // with 1.
  const ProcessCost adopted =
      measure_cost([&] { EXPECT_EQ(snes_mod_runtime_adopt_set_c(host.c_str(), reason, sizeof reason), 0) << reason; });
  // The extra byte is for the terminator, which the returned length leaves out. The text must
  // match exactly, order included: f2 comes before f10, as in the manifest and the host's text,
  // and not in byte order.
  std::vector<char> set(host.size() + 1);
  EXPECT_EQ(snes_mod_runtime_effective_set_c(set.data(), int(set.size())), int(host.size()));
  EXPECT_EQ(std::string(set.data()), host) << "the set in force is the host's";
  snes_mod_runtime_end_temporary_c();
  EXPECT_EQ(enabled(), 0u) << "the player's own selection is back";
  EXPECT_LT(adopted.cpu_seconds, 20 * one_switch.cpu_seconds)
      << "adopting 4,096 features: " << adopted.cpu_seconds << " s of CPU, the package switched on: "
      << one_switch.cpu_seconds << " s";
  EXPECT_LT(adopted.peak_growth_kib, 64 * 1024) << "the peak grew by " << adopted.peak_growth_kib << " KiB";
  std::printf("Adopting 4,096 features: %.4f s of CPU; the package switched on: %.4f s\n", adopted.cpu_seconds,
              one_switch.cpu_seconds);
}

// These tests need a ROM file whose digest matches the catalogue. SetUp() makes the file and its
// digest but does not start the runtime: a test writes packages with pkg(), then calls
// start_for_rom(). The inherited start() would initialise with the fixed digest, which these
// packages do not target.
class Commit : public Provider {
 protected:
  std::string rom;
  std::string rom_sha;
  void SetUp() override {
    rom = mods.dir.file("stock.sfc");
    std::vector<uint8_t> bytes(65536);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 13);
    ASSERT_TRUE(write_file(rom, bytes.data(), bytes.size()));
    // The digest comes from Python's hashlib, so the runtime's own hashing is checked against a
    // separate implementation. The tests need python3 on the machine.
    ChildResult r = run_child(
        {"python3", "-c", "import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())", rom});
    // The output is 64 hex digits and a newline, which the cut removes. If the child failed, the
    // text is shorter and the size check stops the test.
    rom_sha = r.out.substr(0, 64);
    ASSERT_EQ(rom_sha.size(), 64u);
    // Headered copy: 512 bytes more.
    bytes.insert(bytes.begin(), 512, 0xEE);
    ASSERT_TRUE(write_file(rom + ".smc", bytes.data(), bytes.size()));
  }
  void start_for_rom() {
    ASSERT_TRUE(mods.init(rom_sha)) << last_error();
    p = provider_copy();
  }
  std::string pkg(const std::string& id, const std::string& body, const std::string& version = "1") {
    // Unlike header(), this writes the real ROM's digest. The text ends inside the [[target]]
    // table, so the body has to begin with a table of its own.
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"P\"\n[[target]]\ngame_id = \"" + kGame + "\"\nrom_sha256 = \"" + rom_sha + "\"\n" + body;
  }
};

TEST_F(Commit, NotInitialisedCommitsNothing) {
  EXPECT_FALSE(mods.init("bad"));
  // The environment belongs to the whole process, so the variable is unset again at the end to
  // keep it from reaching later tests.
  setenv("ZOVOROROVU_MSU1", "kept", 1);
  EXPECT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1);
  EXPECT_STREQ(getenv("ZOVOROROVU_MSU1"), "kept");
  unsetenv("ZOVOROROVU_MSU1");
}

TEST_F(Commit, RomTestFindingsAndMsu1) {
  const std::string msu =
      "[[resource]]\nfeature = \"f\"\nid = \"msu\"\nlabel = \"MSU\"\nformat = \"folder\"\n"
      "identity = \"snes.msu1.pack\"\nrequired = false\n";
  mods.add("aaa", "1", pkg("aaa", feature("f") + msu));
  mods.add("bbb", "1", pkg("bbb", feature("f") + msu));
  std::filesystem::create_directories(mods.dir.file("pack1"));
  std::filesystem::create_directories(mods.dir.file("pack2"));
  ASSERT_NO_FATAL_FAILURE(start_for_rom());
  setenv("ZOVOROROVU_MSU1", "stale", 1);
  // That file does not exist, yet the commit succeeds and clears the stale variable: with no
  // feature on, the ROM is not opened. The same path fails below once two features are on.
  EXPECT_EQ(snes_mod_runtime_commit_c(mods.dir.file("elsewhere.sfc").c_str()), 1)
      << "nothing enabled: any ROM the host took";
  EXPECT_EQ(getenv("ZOVOROROVU_MSU1"), nullptr);
  ASSERT_EQ(p.feature_enable(p.user, "aaa", "f", 1), 1);
  ASSERT_EQ(p.feature_enable(p.user, "bbb", "f", 1), 1);
  EXPECT_EQ(snes_mod_runtime_commit_c(mods.dir.file("elsewhere.sfc").c_str()), 0);
  EXPECT_EQ(last_error(), "cannot open " + mods.dir.file("elsewhere.sfc"));
  std::vector<uint8_t> other(65536, 1);
  write_file(mods.dir.file("other.sfc"), other.data(), other.size());
  EXPECT_EQ(p.commit(p.user, mods.dir.file("other.sfc").c_str()), 0);
  EXPECT_STREQ(p.error(p.user), "The selected ROM does not match this mod catalog target.");
  EXPECT_EQ(snes_mod_runtime_commit_c((rom + ".smc").c_str()), 1) << "the copier header is left out";
  EXPECT_EQ(getenv("ZOVOROROVU_MSU1"), nullptr) << "an optional pack without a path";
  // bbb gets its folder before aaa, so the result below shows that the order of the catalogue
  // decides and not the order of setting.
  ASSERT_EQ(p.feature_resource_set_path(p.user, "bbb", "f", "msu", mods.dir.file("pack2").c_str()), 1);
  ASSERT_EQ(p.feature_resource_set_path(p.user, "aaa", "f", "msu", mods.dir.file("pack1").c_str()), 1);
  ASSERT_EQ(p.commit(p.user, rom.c_str()), 1);
  EXPECT_STREQ(getenv("ZOVOROROVU_MSU1"), mods.dir.file("pack1").c_str()) << "catalogue order";
  EXPECT_STREQ(p.error(p.user), "");
  ASSERT_EQ(p.feature_resource_set_path(p.user, "bbb", "f", "msu", mods.dir.file("gone").c_str()), 1);
  // A null path leaves out the ROM test, so what fails here is the folder. aaa still has a good
  // pack that would be used, but the missing one of bbb fails the commit all the same.
  EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 0);
  EXPECT_EQ(last_error(), "Folder not found") << "a failing pack, even after the first";
  unsetenv("ZOVOROROVU_MSU1");
}

TEST_F(Commit, RejectedPlanLeavesStateAndCommittedCopies) {
  mods.add("aaa", "1", pkg("aaa", feature("f", "requires = \"missing/x\"\n") + feature("g")));
  ASSERT_NO_FATAL_FAILURE(start_for_rom());
  ASSERT_EQ(p.feature_enable(p.user, "aaa", "g", 1), 1);
  // A first commit that succeeds writes state.toml, and the text read from it is what the rejected
  // one is compared with.
  ASSERT_EQ(p.commit(p.user, nullptr), 1);
  const std::string saved = read_text(mods.root + "/state.toml");
  ASSERT_NE(saved.find("enabled = true"), std::string::npos);
  const auto committed = ZOVORorovu::state().committed_diagnostics;
  ASSERT_EQ(p.feature_enable(p.user, "aaa", "f", 1), 1);
  EXPECT_EQ(p.commit(p.user, rom.c_str()), 0);
  EXPECT_STREQ(p.error(p.user), "Resolve the highlighted mod conflicts before Play.");
  // Feature f is on in memory, but the rejected commit has not written that to the file.
  EXPECT_EQ(read_text(mods.root + "/state.toml"), saved);
  // The committed findings are still those of the first plan, which had none; the one finding of
  // the rejected plan is among the current diagnostics.
  EXPECT_TRUE(ZOVORorovu::state().committed_diagnostics.empty());
  EXPECT_EQ(ZOVORorovu::state().diagnostics.size(), 1u);
}

TEST_F(Commit, VariantsOfTheVersionInForceArePublished) {
  const std::string rows =
      "[[external_rom]]\nfeature = \"f\"\nid = \"donor\"\nlabel = \"Donor\"\n"
      "[[variant]]\nfeature = \"f\"\nid = \"var-a\"\nmodule = \"m\"\nsource_rom = \"donor\"\n"
      "selector_order = 4294967297\nboot_pokes = \"0x7E0100=5,2=3\"\nboot_entry = 0x8123\n";
  mods.add("aaa", "1", pkg("aaa", feature("f") + rows));
  // Version 0 declares a variant of its own. No version is selected, so 1 is in force and "old"
  // must not be found after the commit.
  mods.add("aaa", "0", pkg("aaa", feature("f") + "[[variant]]\nfeature = \"f\"\nid = \"old\"\nmodule = \"m\"\n", "0"));
  ASSERT_NO_FATAL_FAILURE(start_for_rom());
  ASSERT_EQ(p.commit(p.user, nullptr), 1);
  EXPECT_EQ(snes_variant_find("old"), nullptr);
  const SnesVariant* v = snes_variant_find("var-a");
  ASSERT_NE(v, nullptr) << "published although its feature is off";
  EXPECT_STREQ(v->package_id, "aaa");
  EXPECT_STREQ(v->source_rom, "donor");
  EXPECT_EQ(v->source_sha256_set, 0) << "the resource names no sha256";
  // The manifest says 4294967297, which is 2 to the 32nd plus 1, so the low half is 1.
  EXPECT_EQ(v->selector_order, 1) << "the low 32 bits";
  // The text "0x7E0100=5,2=3" is a list of address=value pairs, hexadecimal or decimal: 5 goes to
  // 0x7E0100 and 3 to address 2.
  EXPECT_EQ(v->boot.poke_count, 2u);
  EXPECT_EQ(v->boot.pokes[0].address, 0x7E0100u);
  EXPECT_EQ(v->boot.pokes[1].value, 3);
  EXPECT_EQ(v->boot.entry_pc, 0x8123u);
  EXPECT_STREQ(v->status, "not yet checked");
  EXPECT_STREQ(v->selector_group, "default");
  // Published variants are found through a global lookup and not through the fixture, so they are
  // cleared here to keep var-a out of later tests.
  snes_variant_clear_declared();
}

}  // namespace

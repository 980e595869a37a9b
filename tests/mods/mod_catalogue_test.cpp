// The catalogue: identifier rules, the manifest reader over fixture files
// (valid ones also read by python's tomllib), the catalogue scan and its
// built-in package, initialisation, and the selection file state.toml.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "mod_fixture.h"

using namespace ardenfall_test;
using namespace mod_test;
using namespace ZOVORorovu;
using nlohmann::json;

namespace {

std::string data_dir() { return source_dir() + "/tests/mods/data"; }

// Flattens a Package into the JSON shape that manifest_reference.py prints, so Fixtures can
// compare the two readers with a single ==. Objects compare key by key and arrays by position, so
// a key added or renamed here must change in the script as well. The fields root and builtin are
// left out.
json to_json(const Package& p) {
  json j;
  j["id"] = p.id;
  j["version"] = p.version;
  j["name"] = p.name;
  j["author"] = p.author;
  j["description"] = p.description;
  j["license"] = p.license;
  // Each list is set to an explicit empty array first, so a package without options or patches
  // still yields [] under its key instead of lacking the key. Targets are written as [game_id,
  // rom_sha256] pairs.
  j["targets"] = json::array();
  for (const Target& t : p.targets) j["targets"].push_back({t.game_id, t.rom_sha256});
  j["features"] = json::array();
  for (const Feature& f : p.features)
    j["features"].push_back({{"id", f.id},
                             {"name", f.name},
                             {"description", f.description},
                             {"group", f.group},
                             {"default_enabled", f.default_enabled},
                             {"experimental", f.experimental},
                             {"presentation_only", f.presentation_only},
                             {"requires", f.requires_},
                             {"plugins", f.plugins}});
  j["options"] = json::array();
  for (const Option& o : p.options) {
    json choices = json::array();
    // A choice becomes a two-element array, value first, in the order the reader stored it.
    for (const Choice& c : o.choices) choices.push_back({c.value, c.label});
    j["options"].push_back({{"feature", o.feature},
                            {"id", o.id},
                            {"label", o.label},
                            {"description", o.description},
                            {"group", o.group},
                            {"type", o.type},
                            {"default", o.default_value},
                            {"min", o.min},
                            {"max", o.max},
                            {"step", o.step},
                            {"choices", choices}});
  }
  j["resources"] = json::array();
  for (const Resource& r : p.resources)
    j["resources"].push_back({{"feature", r.feature},
                              {"id", r.id},
                              {"label", r.label},
                              {"description", r.description},
                              {"format", r.format},
                              {"identity", r.identity},
                              {"normalized_sha1", r.normalized_sha1},
                              {"normalized_sha256", r.normalized_sha256},
                              {"shared_key", r.shared_key},
                              {"file_patterns", r.file_patterns},
                              {"file_description", r.file_description},
                              {"sha256", r.sha256},
                              {"size", r.size},
                              {"required", r.required}});
  // Resources are the one list sorted here, so the reference has to print them by id; the other
  // lists are compared in the order the Package holds them.
  std::sort(j["resources"].begin(), j["resources"].end(),
            [](const json& a, const json& b) { return a["id"] < b["id"]; });
  j["variants"] = json::array();
  // An unset selector_wram is written as null, which keeps it distinct from a selector whose
  // address and value are both 0; a set one becomes [address, value]. Boot pokes use the same pair
  // form, as numbers.
  for (const VariantRow& v : p.variants) {
    json pokes = json::array();
    for (const BootPoke& k : v.boot_pokes) pokes.push_back({k.address, k.value});
    j["variants"].push_back(
        {{"feature", v.feature},
         {"id", v.id},
         {"display_name", v.display_name},
         {"module", v.module},
         {"save_namespace", v.save_namespace},
         {"selector_group", v.selector_group},
         {"selector_order", v.selector_order},
         {"selector_wram", v.selector_wram ? json({v.selector_wram_address, v.selector_wram_value}) : json(nullptr)},
         {"source_rom", v.source_rom},
         {"patch", v.patch},
         {"boot_pokes", pokes},
         {"boot_entry", v.boot_entry}});
  }
  j["patches"] = json::array();
  for (const PatchRow& r : p.patches)
    j["patches"].push_back(
        {{"feature", r.feature}, {"id", r.id}, {"file", r.file}, {"target_sha256", r.target_sha256}});
  return j;
}

TEST(ModIds, IdentifierAndDigestRules) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The length bound is inclusive: 96 characters pass and 97 fail. A dot may stand inside an id,
  // even doubled, but not at either end; upper case, slashes and spaces are refused.
  const Case ids[] = {{std::string(96, 'a'), true},
                      {std::string(97, 'a'), false},
                      {"", false},
                      {".a", false},
                      {"a.", false},
                      {"aBc", false},
                      {"a..b", true},
                      {"0_1-2", true},
                      {"a/b", false},
                      {"a b", false}};
  for (const Case& c : ids) EXPECT_EQ(valid_id(c.text), c.ok) << c.text;
  // Digests must be lower-case hex of the exact length, so one "F" at the end of 64 characters is
  // enough to fail, and so is one character too few or too many.
  EXPECT_TRUE(valid_sha256(std::string(64, 'f')));
  EXPECT_FALSE(valid_sha256(std::string(63, 'f') + "F"));
  EXPECT_FALSE(valid_sha256(std::string(63, 'f')));
  EXPECT_FALSE(valid_sha256(std::string(65, 'f')));
  EXPECT_TRUE(valid_sha1(std::string(40, '0')));
  EXPECT_FALSE(valid_sha1(std::string(40, 'g')));
  char field[512];
  // The text is longer than the 512-byte field: 511 characters are kept and the last byte goes to
  // the terminator, which the std::string built from the field relies on.
  copy_text(field, std::string(600, 'x'));
  EXPECT_EQ(std::string(field), std::string(511, 'x'));
}

// mod_border runs a callable and, if it throws, returns the fallback given as its second argument,
// logs the call's name with the reason, and leaves a message for last_error.
TEST(ModIds, BorderTurnsExceptionsIntoTheLastError) {
  ModsRoot mods;
  ASSERT_TRUE(mods.init());
  // Googletest allows one stderr capture at a time, so each one has to be closed by
  // GetCapturedStderr before the next begins.
  testing::internal::CaptureStderr();
  const int result = mod_border("provider_install", 7, []() -> int { throw std::runtime_error("disk on fire"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: provider_install failed: disk on fire\n");
  EXPECT_EQ(result, 7);
  EXPECT_EQ(last_error(), "Mods are unavailable: disk on fire");
  // A call that throws does not undo initialisation; the runtime stays usable for later calls.
  EXPECT_TRUE(state().initialized);
  testing::internal::CaptureStderr();
  // Throwing an int shows that the border also stops values not derived from std::exception, which
  // have no what() to quote.
  mod_border("x", 0, []() -> int { throw 5; });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: x failed: unknown exception\n");
}

// Every fixture names its outcome on its last line: "# expect: ok" or the
// reader's message.
TEST(ModManifest, Fixtures) {
  const std::string dir = data_dir() + "/manifests";
  const std::vector<std::string> files = list_files(dir, ".toml");
  // Without this check a moved or empty folder would let the loop run zero times and the test
  // pass.
  ASSERT_GE(files.size(), 10u) << "no manifest fixtures in " << dir;
  TempDir tmp;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::string text = read_text(dir + "/" + name);
    // The search runs from the end, so an earlier line with the same marker does not count.
    const size_t at = text.rfind("# expect: ");
    ASSERT_NE(at, std::string::npos) << "fixture without an expectation";
    // The marker is 10 characters long. With it at offset 200 and the newline at 212, this takes 2
    // characters from 210: "ok". If the file has no final newline, the length becomes huge and
    // substr stops at the end of the text.
    const std::string expect = text.substr(at + 10, text.find('\n', at) - at - 10);
    Package package;
    // A sentinel, so that a successful read can be shown to leave the error string alone.
    std::string error = "untouched";
    testing::internal::CaptureStderr();
    const bool ok = read_manifest(dir + "/" + name, &package, &error);
    const std::string err = testing::internal::GetCapturedStderr();
    // A refused fixture ends here: its message is compared, and python is not asked to read it.
    if (expect != "ok") {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, expect);
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(error, "untouched");
    // The deprecation notice must appear exactly when the package has patches; a notice without
    // patches fails just as a missing one does.
    EXPECT_EQ(err.find("[[patch]] patched-ROM recompilation is deprecated") != std::string::npos,
              !package.patches.empty())
        << err;
    // Python reads the same file independently, so the expected values need not be written out for
    // each valid fixture.
    ChildResult r = run_child({"python3", data_dir() + "/manifest_reference.py", dir + "/" + name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(to_json(package), json::parse(r.out));
  }
}

// Refusals of the whole package name what is missing, or the line of the
// row and its id (quoted, control bytes written out, cut at 96 bytes).
TEST(ModManifest, RefusalsNameTheLineAndTheId) {
  const std::string target = "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + kRomSha + "\"\n";
  const std::string top = "format_version = 1\nid = \"p\"\nversion = \"1\"\nname = \"P\"\n";
  struct Case {
    const char* what;
    std::string text, error;
  };
  const Case cases[] = {
      {"no id", "format_version = 1\nversion = \"1\"\nname = \"P\"\n" + target + feature("f"),
       "manifest is missing required package field 'id'"},
      {"no name", "format_version = 1\nid = \"p\"\nversion = \"1\"\n" + target + feature("f"),
       "manifest is missing required package field 'name'"},
      {"an empty version", "format_version = 1\nid = \"p\"\n\nversion = \"\"\nname = \"P\"\n" + target + feature("f"),
       "manifest line 4: invalid package version ''"},
      {"no target", top + feature("f"), "manifest is missing required package section [[target]]"},
      {"no feature", top + target, "manifest is missing required package section [[feature]]"},
      {"a feature without a name", top + target + "[[feature]]\nid = \"f\"\n",
       "manifest line 8: invalid or duplicate feature 'f'"},
      {"a control byte in an id", top + target + "[[feature]]\nid = \"a\\tb\\\\c\"\nname = \"F\"\n",
       "manifest line 8: invalid or duplicate feature 'a\\x09b\\x5cc'"},
      {"a long id", top + target + "[[feature]]\nid = \"" + std::string(200, 'X') + "\"\nname = \"F\"\n",
       "manifest line 8: invalid or duplicate feature '" + std::string(96, 'X') + "...'"},
      {"an option of a feature not declared",
       top + target + feature("f") + "[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"O\"\n",
       "manifest line 12: invalid option 'o' of feature 'g'"},
      {"a resource without a label", top + target + feature("f") + "\n\n[[resource]]\nfeature = \"f\"\nid = \"r\"\n",
       "manifest line 14: invalid resource 'r' of feature 'f'"},
      {"a second target without a game", top + target + "[[target]]\nrom_sha256 = \"" + kRomSha + "\"\n" + feature("f"),
       "manifest line 8: invalid target ''"},
      {"a long unknown key", top + std::string(300, 'k') + " = 1\n",
       "invalid or unsupported manifest field '" + std::string(96, 'k') + "...' on line 5"},
  };
  for (const Case& c : cases) {
    Package p;
    std::string error;
    // Each case gets a fresh Package and error string, so nothing from an earlier refusal can
    // satisfy a later comparison.
    EXPECT_FALSE(read_manifest_text(c.text, &p, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

// Each kind of row is taken up to its bound; the row past it is refused at
// its own line, before the package's rules are checked.
TEST(ModManifest, RowCountsAreBoundedAtTheRowPastTheBound) {
  const std::string with_f = header("p", "1") + feature("f");
  // A manifest is assembled as before, then the rows, then after. The row function takes an index
  // so that rows that need distinct ids can have them.
  struct Case {
    const char* kind;
    size_t bound;
    std::string before;                     // the manifest up to the rows
    std::function<std::string(size_t)> row;  // the i-th row
    std::string after;
    // The loop below starts counting here. The targets case begins with the one target in its
    // header, so 63 more rows bring it to its bound of 64.
    size_t given = 0;  // rows of the kind that `before` holds
  };
  // Requirements are items of one quoted list rather than rows, so before leaves the quote open
  // and after closes it; all 16384 items, and the one too many, sit on the same line.
  const Case cases[] = {
      {"targets", 64, header("p", "1"),
       [](size_t) { return "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + kRomSha + "\"\n"; }, feature("f"), 1},
      {"features", 4096, header("p", "1"), [](size_t i) { return feature("g" + std::to_string(i)); }, ""},
      {"requirements", 16384, with_f + feature("g") + "requires = \"", [](size_t i) { return i ? ", p/f" : "p/f"; },
       "\"\n"},
      {"plugins", 64, with_f, [](size_t) { return "[[plugin]]\nfeature = \"f\"\nid = \"x\"\n"; }, ""},
      {"options", 4096, with_f,
       [](size_t i) { return "[[option]]\nfeature = \"f\"\nid = \"o" + std::to_string(i) + "\"\nlabel = \"O\"\n"; }, ""},
      {"choices", 4096,
       with_f + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"v0\"\n",
       [](size_t i) { return "[[option.choice]]\nvalue = \"v" + std::to_string(i) + "\"\nlabel = \"V\"\n"; }, ""},
      {"resources", 256, with_f,
       [](size_t i) {
         // The two kinds alternate, 128 of each, which shows that they share one bound of 256. The
         // row past it has index 256 and is a [[resource]].
         return std::string(i % 2 ? "[[external_rom]]" : "[[resource]]") + "\nfeature = \"f\"\nid = \"r" +
                std::to_string(i) + "\"\nlabel = \"R\"\n";
       },
       ""},
      {"variants", 256, with_f,
       [](size_t i) { return "[[variant]]\nfeature = \"f\"\nid = \"v" + std::to_string(i) + "\"\nmodule = \"m\"\n"; }, ""},
      {"patches", 256, with_f,
       [](size_t i) { return "[[patch]]\nfeature = \"f\"\nid = \"p" + std::to_string(i) + "\"\nfile = \"x.ips\"\n"; },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string text = c.before;
    for (size_t i = c.given; i < c.bound; i++) text += c.row(i);
    Package at_bound, past;
    std::string error;
    testing::internal::CaptureStderr();  // the deprecation notice of [[patch]]
    // EXPECT rather than ASSERT from here to the end of the capture: returning early would leave
    // stderr captured, and the next test to capture it would abort.
    EXPECT_TRUE(read_manifest_text(text + c.after, &at_bound, &error)) << error;
    const size_t line = 1 + size_t(std::count(text.begin(), text.end(), '\n')) + (c.row(c.bound)[0] == '\n');
    text += c.row(c.bound) + c.after;
    EXPECT_FALSE(read_manifest_text(text, &past, &error));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "manifest line " + std::to_string(line) + ": more than " + std::to_string(c.bound) + " " + c.kind);
  }
}

TEST(ModManifest, KeysAndDefaults) {
  Package p;
  std::string error;
  // The second boot_pokes uses a hexadecimal address and a binary value, and boot_entry has spaces
  // around its number, so one read covers the number forms too: 0b11 gives 3 and " 0x8000 " gives
  // 0x8000.
  ASSERT_TRUE(read_manifest_text(header("a", "1") + feature("f", "name = \"Later\"\n") +
                                     "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n[[variant]]\n"
                                     "feature = \"f\"\nid = \"v\"\nmodule = \"m\"\nboot_pokes = \"1=2\"\n"
                                     "boot_pokes = \"0x7E0000=0b11\"\nboot_entry = \" 0x8000 \"\n",
                                 &p, &error))
      << error;
  EXPECT_EQ(p.features[0].name, "Later") << "a key given twice keeps the last value";
  ASSERT_EQ(p.variants[0].boot_pokes.size(), 1u) << "a later list replaces the earlier one";
  EXPECT_EQ(p.variants[0].boot_pokes[0].address, 0x7E0000u);
  EXPECT_EQ(p.variants[0].boot_pokes[0].value, 3);
  EXPECT_EQ(p.variants[0].boot_entry, 0x8000u);
  // The resource row above sets none of these keys, so the values that follow are the reader's
  // defaults.
  EXPECT_EQ(p.resources[0].file_patterns, "*");
  EXPECT_EQ(p.resources[0].file_description, "Owner resource");
  EXPECT_TRUE(p.resources[0].required);
  Package q;
  EXPECT_FALSE(read_manifest("/nonexistent/manifest.toml", &q, &error));
  EXPECT_EQ(error, "cannot open manifest: /nonexistent/manifest.toml");
  // Manifests are read up to 1 MiB.
  TempDir dir;
  // Padding with newlines keeps the manifest valid, so its size alone decides. At 1048577 bytes it
  // is refused; dropping one newline leaves 1048576, which is still accepted.
  std::string big = header("a", "1") + feature("f");
  big.resize((1 << 20) + 1, '\n');
  write_text(dir.file("manifest.toml"), big);
  Package r;
  EXPECT_FALSE(read_manifest(dir.file("manifest.toml"), &r, &error));
  EXPECT_EQ(error, "manifest is larger than 1 MiB: " + dir.file("manifest.toml"));
  big.resize(1 << 20);
  write_text(dir.file("manifest.toml"), big);
  Package s;
  EXPECT_TRUE(read_manifest(dir.file("manifest.toml"), &s, &error)) << error;
}

// Builds up one packages folder and initialises again after each change, since the scan happens in
// init. Later steps rely on what earlier ones left on disk.
TEST(ModCatalogue, ScanKeepsWhatMatchesAndAddsTheBuiltIn) {
  ModsRoot mods;
  ASSERT_TRUE(mods.init());
  EXPECT_TRUE(std::filesystem::is_directory(mods.root + "/packages"));
  // An empty folder still yields one package, the built-in one, whose target is the very game and
  // ROM digest that init was given.
  ASSERT_EQ(state().packages.size(), 1u);
  const Package& builtin = state().packages.at(kBuiltinPackageId).at("1.0.0");
  EXPECT_TRUE(builtin.builtin);
  EXPECT_EQ(builtin.name, "Developer diagnostics");
  ASSERT_EQ(builtin.targets.size(), 1u);
  EXPECT_EQ(builtin.targets[0].game_id, kGame);
  EXPECT_EQ(builtin.targets[0].rom_sha256, kRomSha);
  EXPECT_EQ(builtin.features[0].id, "capture");
  EXPECT_EQ(builtin.features[0].group, "Developer");

  mods.add("two", "1.9.0", header("two", "1.9.0") + feature("f"));
  mods.add("two", "1.10.0", header("two", "1.10.0") + feature("f"));
  // Neither this file nor the version folder without a manifest may stop the scan or show up as a
  // version, hence the count of 2 below.
  write_text(mods.root + "/packages/two/loose.txt", "a loose file");
  std::filesystem::create_directories(mods.root + "/packages/two/2.0.0");  // no manifest
  std::filesystem::create_directories(mods.dir.file("elsewhere/linked/3.0.0"));
  write_text(mods.dir.file("elsewhere/linked/3.0.0/manifest.toml"), header("linked", "3.0.0") + feature("f"));
  // The package lives outside the mods root and is reached through a link. The scan follows it,
  // and the package's root keeps the path through the link rather than the resolved one.
  ASSERT_EQ(symlink(mods.dir.file("elsewhere/linked").c_str(), (mods.root + "/packages/linked").c_str()), 0);
  ASSERT_TRUE(mods.init()) << last_error();
  ASSERT_EQ(state().packages.at("two").size(), 2u);
  // Versions are map keys compared as text: "1.10.0" sorts before "1.9.0" because '1' is less than
  // '9' in the third character. With nothing selected yet, the last key is the one chosen.
  EXPECT_EQ(state().packages.at("two").begin()->first, "1.10.0");
  EXPECT_EQ(selected_package(state(), "two")->version, "1.9.0") << "byte order, not numbers";
  EXPECT_EQ(selected_package(state(), "linked")->root, mods.root + "/packages/linked/3.0.0");

  // The folder says 1.0 and the manifest 1.1. One such mismatch fails the whole initialisation
  // instead of skipping the package.
  mods.add("three", "1.0", header("three", "1.1") + feature("f"));
  EXPECT_FALSE(mods.init());
  EXPECT_EQ(last_error(),
            "package directory does not match manifest: " + mods.package_dir("three", "1.0") + "/manifest.toml");
  // Removed so that the next failure can only come from the package added after it.
  std::filesystem::remove_all(mods.root + "/packages/three");
  // An installed package may not take the built-in id, even with the same version and feature.
  mods.add(kBuiltinPackageId, "1.0.0", header(kBuiltinPackageId, "1.0.0") + feature("capture"));
  EXPECT_FALSE(mods.init());
  EXPECT_EQ(last_error(), kEngineOwnedMessage);
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
}

TEST(ModCatalogue, InitialisationFailures) {
  ModsRoot mods;
  // The digest has the right length but ends in an upper-case letter, so the target is refused.
  EXPECT_FALSE(mods.init(std::string(63, 'a') + "A"));
  EXPECT_EQ(last_error(), "invalid SNES mod target identity");
  EXPECT_EQ(snes_mod_runtime_initialize_c(mods.root.c_str(), "", kRomSha.c_str()), 0);
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
  mods.add("bad", "1", header("bad", "1") + "[x]\n");
  EXPECT_FALSE(mods.init());
  EXPECT_EQ(last_error(), mods.root + "/packages/bad/1/manifest.toml: invalid manifest line 9")
      << "the broken package's folder and file are named";
  std::filesystem::remove_all(mods.root + "/packages/bad");
  // The same root initialises once the broken package is gone: an earlier failure does not stick,
  // the provider table is available again and the error text is empty.
  ASSERT_TRUE(mods.init());
  const VantraLauncherCModProvider* table = snes_mod_runtime_launcher_provider_c();
  EXPECT_NE(table, nullptr);
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), table);
  EXPECT_EQ(last_error(), "");
  // A null root means "mods" in the working directory.
  char cwd[4096];
  // The working directory belongs to the whole process, so it is saved here and restored at the
  // end. The checks in between are EXPECTs, so a failing one still reaches the restore.
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(mods.dir.path().c_str()), 0);
  EXPECT_EQ(snes_mod_runtime_initialize_c(nullptr, kGame, kRomSha.c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_directory(mods.dir.file("mods/packages")));
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(ModState, RoundTripsEveryTextAndWritesTheFormat) {
  ModsRoot mods;
  // The feature is on by default and never toggled below, so its enabled line in the file comes
  // from the default. The resource is optional and may therefore stay unset.
  mods.add("pkg", "1",
           header("pkg", "1") + feature("f", "default_enabled = true\n") +
               "[[option]]\nfeature = \"f\"\nid = \"words\"\nlabel = \"Words\"\ntype = \"choice\"\n"
               "default = \"x\"\n[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n" +
               "[[resource]]\nfeature = \"f\"\nid = \"file\"\nlabel = \"File\"\nrequired = false\n");
  ASSERT_TRUE(mods.init());
  // Holds the characters that need escaping in a quoted TOML string (quote, backslash, tab,
  // newline) and a '#', which must not be taken for a comment.
  const std::string tricky = "a\"b\\c\td\ne#f";
  VantraLauncherCModProvider p = provider_copy();
  ASSERT_EQ(p.feature_resource_set_path(p.user, "pkg", "f", "file", tricky.c_str()), 1);
  ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << last_error();
  const std::string written = read_text(mods.root + "/state.toml");
  // The whole file is compared, so order and blank lines count: package rows come first, then each
  // feature followed by its resources. The option left at its default gets no entry, while a
  // feature's enabled flag is written even when nobody set it.
  EXPECT_EQ(written,
            "format_version = 1\n\n[[package]]\nid = \"pkg\"\nversion = \"1\"\n\n[[package]]\nid = \"" +
                std::string(kBuiltinPackageId) +
                "\"\nversion = \"1.0.0\"\n\n[[feature]]\npackage_id = \"pkg\"\n"
                "id = \"f\"\nenabled = true\n\n[[resource]]\npackage_id = \"pkg\"\nfeature_id = \"f\"\nid = \"file\"\n"
                "path = \"a\\\"b\\\\c\\td\\ne#f\"\n\n[[feature]]\npackage_id = \"" +
                kBuiltinPackageId + "\"\nid = \"capture\"\nenabled = false\n");
  // tomllib reads the same path back.
  ChildResult r = run_child({"python3", "-c",
                             "import tomllib,sys\nd=tomllib.load(open(sys.argv[1],'rb'))\n"
                             "sys.stdout.write(d['resource'][0]['path'])",
                             mods.root + "/state.toml"});
  EXPECT_EQ(r.out, tricky) << r.err;
  // Initialising again rereads state.toml, so the checks below look at what was parsed from disk
  // and not at the selections still in memory.
  ASSERT_TRUE(mods.init());
  const FeatureSelection& f = state().selections.at("pkg").features.at("f");
  EXPECT_TRUE(f.enabled_set) << "a default that was written becomes explicit";
  EXPECT_TRUE(f.enabled);
  EXPECT_EQ(f.resource_paths.at("file"), tricky);
  // No temporary file may remain beside the state after a successful commit.
  EXPECT_FALSE(file_exists(mods.root + "/state.toml.tmp"));
}

TEST(ModState, LenientReading) {
  ModsRoot mods;
  // Only the second feature declares the resource "rom", which makes the lookup for a resource row
  // without a feature_id visible.
  mods.add("pkg", "1",
           header("pkg", "1") + feature("first") + feature("second") +
               "[[resource]]\nfeature = \"second\"\nid = \"rom\"\nlabel = \"ROM\"\n");
  // Unlike a manifest, this file is read for whatever can be used: the unknown format version, the
  // garbage line and the unknown key are passed over. The id and enabled lines after [stray] still
  // belong to the open [[feature]] row.
  write_text(mods.root + "/state.toml",
             "format_version = 99\ngarbage line\n[[package]]\nid = \"pkg\"\nversion = \"1\"\nunknown = 5\n"
             "[[feature]]\npackage_id = \"pkg\"\n[stray]\nid = \"first\"\nenabled = true # on\n"
             "[feature.values]\nsome.option = \"v # not a comment\"\nnumber = 5\n"
             "[[resource]]\npackage_id = \"pkg\"\nid = \"rom\"\npath = \"/x/rom.sfc\"\n"
             "[[shared_resource]]\nid = \"key\"\npath = \"/shared\"\n"
             "[[package]]\nid = \"gone\"\nversion = \"7\"\n");
  ASSERT_TRUE(mods.init()) << last_error();
  const Selections& s = state().selections;
  EXPECT_TRUE(s.at("pkg").features.at("first").enabled_set);
  EXPECT_TRUE(s.at("pkg").features.at("first").enabled) << "a stray header changes nothing";
  // A '#' inside quotes is part of the value, while the one after "enabled = true" starts a
  // comment.
  EXPECT_EQ(s.at("pkg").features.at("first").values.at("some.option"), "v # not a comment");
  // Feature values must be quoted strings; the bare number 5 is dropped without failing the read.
  EXPECT_EQ(s.at("pkg").features.at("first").values.count("number"), 0u);
  EXPECT_EQ(s.at("pkg").features.at("second").resource_paths.at("rom"), "/x/rom.sfc")
      << "filed under the first feature that has the resource";
  EXPECT_EQ(state().shared_resources.at("key"), "/shared");
  EXPECT_EQ(s.at("gone").version, "7") << "kept for a package that is not installed";
}

TEST(ModState, ReadOnlyRootKeepsTheOldFile) {
  ModsRoot mods;
  mods.add("pkg", "1", header("pkg", "1") + feature("f"));
  ASSERT_TRUE(mods.init());
  ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1);
  const std::string old = read_text(mods.root + "/state.toml");
  // An empty file would make the comparison at the end prove nothing.
  ASSERT_FALSE(old.empty());
  VantraLauncherCModProvider p = provider_copy();
  // Changes a selection after the first commit, so a second commit that got through would alter
  // the file.
  ASSERT_EQ(p.feature_enable(p.user, "pkg", "f", 1), 1);
  // Opens the mods root and the folders above it, so that the unprivileged run can reach the root
  // and fails on writing alone. For "/tmp/x/mods" the loop visits that path, "/tmp/x" and "/tmp",
  // then stops at the empty string.
  for (std::string d = mods.root; d.size() > 1; d = d.substr(0, d.rfind('/'))) chmod(d.c_str(), 0755);
  ASSERT_EQ(chmod(mods.root.c_str(), 0555), 0);
  // Permission bits do not hold back the superuser, so the commit has to run without privileges
  // for mode 0555 to matter. Both conditions are folded into one int, 0 for the expected refusal,
  // and checked outside.
  const int result = run_unprivileged([]() -> int {
    const int committed = snes_mod_runtime_commit_c(nullptr);
    return committed == 0 && last_error() == "cannot write mod state" ? 0 : 1;
  });
  // Write permission comes back before the expectations, because the temporary folder's contents
  // cannot be deleted without it.
  chmod(mods.root.c_str(), 0755);
  EXPECT_EQ(result, 0);
  // The failed commit must leave the previous file byte for byte and no partial one beside it.
  EXPECT_EQ(read_text(mods.root + "/state.toml"), old);
  EXPECT_FALSE(file_exists(mods.root + "/state.toml.tmp"));
}

}  // namespace

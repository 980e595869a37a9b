// .snesmod archives: installs through a copy of the provider table compared
// with python's zipfile extraction (archives big enough for several threads
// to inflate them included), Info-ZIP's own archives, the refusals
// (each with its text, nothing left behind, the tree unchanged), and raw
// DEFLATE streams from zlib and hand-built blocks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "mod_fixture.h"
#include "tests/support/process_cost.h"

using namespace ardenfall_test;
using namespace mod_test;
using nlohmann::json;

namespace {

std::string tool() { return source_dir() + "/tests/mods/data/archive_tool.py"; }

std::string manifest_for(const std::string& id, const std::string& version) {
  return header(id, version, "Archived") + feature("f");
}

// Text that deflates poorly, so that a few entries hold megabytes.
std::string noise(uint32_t seed, size_t n) {
  std::string s(n, ' ');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = char('!' + (seed >> 16) % 90);
  }
  return s;
}

// Seven entries of 600 KB over three folders, then a short one: enough to
// inflate that several threads share the work.
json big_entries(const std::string& id) {
  json spec = json::array({{{"name", "manifest.toml"}, {"text", manifest_for(id, "1")}}});
  for (int i = 0; i < 8; i++) {
    const std::string name = std::string(1, char('a' + i % 3)) + "/big" + std::to_string(i) + ".txt";
    spec.push_back({{"name", name}, {"text", i == 7 ? std::string("small") : noise(uint32_t(i), 600000)}});
  }
  return spec;
}

class Archives : public ::testing::Test {
 protected:
  ModsRoot mods;
  VantraLauncherCModProvider p{};
  void SetUp() override {
    ASSERT_TRUE(mods.init()) << last_error();
    p = provider_copy();
  }
  // Archives from specs of entries (see archive_tool.py), beside the root.
  void make_all(const json& specs) {
    const std::string spec_path = mods.dir.file("specs.json");
    write_text(spec_path, specs.dump());
    ChildResult r = run_child({"python3", tool(), "make", mods.dir.path(), spec_path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  std::string make(const std::string& name, const json& spec) {
    make_all({{name, spec}});
    return mods.dir.file(name);
  }
  std::string listing(const std::string& command, const std::string& path) {
    ChildResult r = run_child({"python3", tool(), command, path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  // Every path below the folder that holds the mods root (so a write that
  // climbed out of the root shows) with its files' sizes and content hashes.
  std::map<std::string, std::string> whole_tree() {
    std::map<std::string, std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(mods.dir.path())) {
      std::string text = e.is_regular_file() ? read_text(e.path().string()) : "";
      tree[e.path().string()] = e.is_regular_file()
                                    ? std::to_string(text.size()) + " " + std::to_string(std::hash<std::string>{}(text))
                                    : "<folder>";
    }
    return tree;
  }
  // A mods root on a memory file system when there is one, so that what an
  // install there costs is the unpacking, not the disk (its init() makes the
  // runtime install there).
  static std::unique_ptr<ModsRoot> memory_root() {
    struct stat shm;
    const char* before_tmp = std::getenv("TMPDIR");
    const std::string kept_tmp = before_tmp ? before_tmp : "";
    if (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0)
      setenv("TMPDIR", "/dev/shm", 1);
    auto memory = std::make_unique<ModsRoot>();
    if (before_tmp)
      setenv("TMPDIR", kept_tmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    return memory;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(mods.root)) {
      const std::string n = e.path().filename().string();
      if (n.rfind(".staging-", 0) == 0 || n.rfind(".replaced-", 0) == 0) out.push_back(n);
    }
    return out;
  }
};

TEST_F(Archives, InstallEqualsPythonsExtraction) {
  const json spec = json::array({
      {{"name", "manifest.toml"}, {"text", manifest_for("zipped", "1.2.3")}},
      {{"name", "data/"}, {"text", ""}, {"method", "stored"}},
      {{"name", "data/level.bin"}, {"hex", "000102fffe"}, {"method", "stored"}},
      {{"name", "data\\sub\\deep.txt"}, {"text", std::string(5000, 'q') + "end"}},
      {{"name", "./dot/../plain.txt"}, {"text", "folded"}},
      {{"name", "empty.bin"}, {"text", ""}},
  });
  const std::string archive = make("pkg.snesmod", spec);
  ASSERT_EQ(p.install(p.user, archive.c_str()), 1) << p.error(p.user);
  EXPECT_STREQ(p.error(p.user), "");
  const std::string installed = mods.package_dir("zipped", "1.2.3");
  EXPECT_EQ(listing("tree", installed), listing("entries", archive));
  EXPECT_TRUE(std::filesystem::is_directory(installed + "/data/sub")) << "backslashes became folders";
  struct stat st;
  ASSERT_EQ(stat((installed + "/data/level.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0644, 0u);
  EXPECT_TRUE(leftovers().empty());
  // In force at once, and listed.
  VantraLauncherCModPackage r;
  ASSERT_EQ(p.package_count(p.user), 1);
  ASSERT_EQ(p.package_get(p.user, 0, &r), 1);
  EXPECT_STREQ(r.id, "zipped");
  EXPECT_EQ(ZOVORorovu::state().selections["zipped"].version, "1.2.3");
  // The same archive again.
  const auto before = whole_tree();
  EXPECT_EQ(p.install(p.user, archive.c_str()), 0);
  EXPECT_STREQ(p.error(p.user), "zipped 1.2.3 is already installed");
  EXPECT_EQ(whole_tree(), before);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Archives, InfoZipArchivesAndLinks) {
  const std::string src = mods.dir.file("src");
  std::filesystem::create_directories(src + "/sub");
  write_text(src + "/manifest.toml", manifest_for("infozip", "1"));
  write_text(src + "/sub/a.txt", std::string(3000, 'a'));
  ASSERT_EQ(chmod((src + "/sub/a.txt").c_str(), 04777), 0);
  ASSERT_EQ(symlink("/etc/passwd", (src + "/link").c_str()), 0);
  const std::string archive = mods.dir.file("info.snesmod");
  ChildOptions o;
  o.cwd = src;
  ChildResult r = run_child({"zip", "-q", "-r", "-y", archive, "manifest.toml", "sub", "link"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(p.install(p.user, archive.c_str()), 1) << p.error(p.user);
  const std::string installed = mods.package_dir("infozip", "1");
  EXPECT_EQ(listing("tree", installed), listing("entries", archive));
  EXPECT_FALSE(std::filesystem::is_symlink(installed + "/link")) << "a stored link is a plain file";
  EXPECT_EQ(read_text(installed + "/link"), "/etc/passwd");
  struct stat st;
  ASSERT_EQ(stat((installed + "/sub/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777 & ~0644u, 0u) << "the archive's mode bits are not kept";
  ASSERT_EQ(stat((installed + "/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777 & ~0755u, 0u);

  // Replacing an installed version: the new files, the old folder gone.
  write_text(src + "/sub/a.txt", "replaced");
  ASSERT_EQ(run_child({"zip", "-q", "-r", archive, "sub"}, o).exit_code, 0);
  std::string id, version, error;
  ASSERT_TRUE(ZOVORorovu::install_archive(ZOVORorovu::state(), archive, &id, &version, &error, true)) << error;
  EXPECT_EQ(read_text(installed + "/sub/a.txt"), "replaced");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Archives, BigArchiveEqualsPythonsExtraction) {
  const std::string archive = make("big.snesmod", big_entries("big"));
  ASSERT_EQ(p.install(p.user, archive.c_str()), 1) << p.error(p.user);
  EXPECT_EQ(listing("tree", mods.package_dir("big", "1")), listing("entries", archive));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Archives, TheFirstBrokenEntryInOrderIsReported) {
  json spec = big_entries("broken");
  spec[6]["crc"] = 1234;         // c/big5.txt
  spec[3]["declared"] = 599999;  // c/big2.txt, earlier
  const std::string archive = make("broken.snesmod", spec);
  EXPECT_EQ(p.install(p.user, archive.c_str()), 0);
  EXPECT_STREQ(p.error(p.user), "cannot inflate ZIP entry: c/big2.txt");
  EXPECT_FALSE(std::filesystem::exists(mods.root + "/packages/broken"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Archives, Refusals) {
  const std::string manifest = manifest_for("good", "1");
  json good_entry = {{"name", "manifest.toml"}, {"text", manifest}};
  // Entries: 4,097 of them.
  json many = json::array({good_entry});
  for (int i = 0; i < 4096; i++)
    many.push_back({{"name", "f" + std::to_string(i)}, {"text", ""}, {"method", "stored"}});
  // Info-ZIP with a password.
  const std::string src = mods.dir.file("pw");
  std::filesystem::create_directories(src);
  write_text(src + "/manifest.toml", manifest);
  ChildOptions o;
  o.cwd = src;
  ASSERT_EQ(run_child({"zip", "-q", "-P", "secret", mods.dir.file("pw.snesmod"), "manifest.toml"}, o).exit_code, 0);
  write_text(mods.dir.file("short.snesmod"), std::string(21, 'P'));
  write_text(mods.dir.file("good.zip"), "");
  // A manifest that names the built-in package, one whose version is no folder name.
  const std::string builtin = manifest_for(ZOVORorovu::kBuiltinPackageId, "1.0.0");
  const std::string dots = manifest_for("dots", "..");
  const std::string text = std::string(9000, 'x');
  struct Case {
    std::string name;
    std::string path;
    std::string error;
  };
  json specs;
  specs[".snesmod"] = json::array({good_entry});
  specs["many.snesmod"] = many;
  specs["bz.snesmod"] = json::array({{{"name", "manifest.toml"}, {"text", manifest}, {"method", "bzip2"}}});
  specs["bz_control.snesmod"] =
      json::array({good_entry, {{"name", "a\x01" "b\\c"}, {"text", "x"}, {"method", "bzip2"}}});
  specs["up.snesmod"] = json::array({good_entry, {{"name", "../x"}, {"text", "x"}}});
  specs["up2.snesmod"] = json::array({good_entry, {{"name", "a/../../x"}, {"text", "x"}}});
  specs["abs.snesmod"] = json::array({good_entry, {{"name", "/x"}, {"text", "x"}}});
  specs["drive.snesmod"] = json::array({good_entry, {{"name", "C:x"}, {"text", "x"}}});
  specs["big.snesmod"] = json::array({good_entry, {{"name", "b"}, {"text", "x"}, {"declared", 268435457}}});
  specs["crc.snesmod"] = json::array({{{"name", "manifest.toml"}, {"text", manifest}, {"crc", 1234}}});
  specs["short2.snesmod"] = json::array({good_entry, {{"name", "t.txt"}, {"text", text}, {"declared", 8999}}});
  specs["short3.snesmod"] =
      json::array({good_entry, {{"name", "t.txt"}, {"text", text}, {"method", "stored"}, {"declared", 8999}}});
  // A local record that is not one, a payload past the archive's end.
  specs["local.snesmod"] = json::array({good_entry, {{"name", "data/l.txt"}, {"text", "x"}, {"local_offset", 1}}});
  specs["payload.snesmod"] =
      json::array({good_entry, {{"name", "data/p.txt"}, {"text", "x"}, {"compressed", 0x7FFFFFFF}}});
  specs["sub.snesmod"] = json::array({{{"name", "sub/manifest.toml"}, {"text", manifest}}});
  specs["empty.snesmod"] = json::array();
  specs["broken.snesmod"] = json::array({{{"name", "manifest.toml"}, {"text", "[x]\n"}}});
  specs["builtin.snesmod"] = json::array({{{"name", "manifest.toml"}, {"text", builtin}}});
  specs["dots.snesmod"] = json::array({{{"name", "manifest.toml"}, {"text", dots}}});
  specs["ok.snesmod"] = json::array({good_entry});
  // Names the system would cut at their NUL: one step up from the staging
  // folder (the mods root), forty up and then down to the folder above the
  // root by its absolute path, and the root's state.toml behind a manifest
  // that fails its CRC. Other control bytes are refused too.
  const std::string nul_up = std::string("..\0/ESCAPED.txt", 15);
  std::string nul_far;
  for (int i = 0; i < 40; i++) nul_far += std::string("..\0/", 4);
  nul_far += mods.dir.path().substr(1) + "/ESCAPED.txt";
  const std::string nul_state = std::string("..\0/state.toml", 14);
  const std::string nul_end = std::string("manifest.toml\0", 14);
  specs["nul_up.snesmod"] = json::array({good_entry, {{"name", nul_up}, {"text", "x"}}});
  specs["nul_far.snesmod"] = json::array({good_entry, {{"name", nul_far}, {"text", "x"}}});
  specs["nul_state.snesmod"] = json::array(
      {{{"name", "manifest.toml"}, {"text", manifest}, {"crc", 1234}}, {{"name", nul_state}, {"text", "x"}}});
  specs["nul_end.snesmod"] = json::array({good_entry, {{"name", nul_end}, {"text", "x"}}});
  specs["nul_dir.snesmod"] = json::array({good_entry, {{"name", std::string("..\0/", 4)}, {"text", ""}}});
  specs["control.snesmod"] = json::array({good_entry, {{"name", "a\x01" "b/c\nd\x7f"}, {"text", "x"}}});
  auto printable = [](std::string name) {
    std::string out;
    for (char c : name) out += c == '\0' ? std::string("\\x00") : std::string(1, c);
    return out;
  };
  // Names the file system cannot take, and a file where a folder is needed:
  // each refusal names the entry.
  const std::string long_name = std::string(300, 'x');
  specs["long_file.snesmod"] = json::array({good_entry, {{"name", "a/" + long_name}, {"text", "x"}}});
  specs["long_folder.snesmod"] = json::array({good_entry, {{"name", long_name + "/f"}, {"text", "x"}}});
  specs["long_dir.snesmod"] = json::array({good_entry, {{"name", "d/" + long_name + "/"}, {"text", ""}}});
  specs["clash.snesmod"] = json::array({good_entry, {{"name", "a"}, {"text", "x"}}, {{"name", "a/b"}, {"text", "y"}}});
  specs["clash_dir.snesmod"] =
      json::array({good_entry, {{"name", "a"}, {"text", "x"}}, {{"name", "a/b/"}, {"text", ""}}});
  specs["clash_back.snesmod"] =
      json::array({good_entry, {{"name", "a/b"}, {"text", "x"}}, {{"name", "a"}, {"text", "y"}}});
  specs["backslash.snesmod"] =
      json::array({good_entry, {{"name", "k"}, {"text", "x"}}, {{"name", "k\\m"}, {"text", "y"}}});
  // Unpacked folder by folder, the root's broken file comes first; the
  // folder entry before it in the archive is the one named.
  specs["order.snesmod"] = json::array(
      {good_entry, {{"name", "d/" + long_name + "/f"}, {"text", "x"}}, {{"name", "z"}, {"text", "x"}, {"crc", 1234}}});
  // The manifest is read in the staging folder, which is gone by the time
  // the message is read: the message names the entry.
  specs["huge_manifest.snesmod"] =
      json::array({{{"name", "manifest.toml"}, {"text", manifest + "# " + std::string(1 << 20, 'z') + "\n"}}});
  // A byte-order mark is skipped: the first field's own name is reported.
  specs["bom_field.snesmod"] =
      json::array({{{"name", "manifest.toml"}, {"text", "\xEF\xBB\xBF" "colour = \"red\"\n" + manifest}}});
  specs["bom.snesmod"] = json::array({{{"name", "manifest.toml"}, {"text", "\xEF\xBB\xBF" + manifest_for("bom", "1")}}});
  const std::string versions[] = {".", "a/b", std::string("1\x01"), std::string(256, 'v')};
  for (size_t i = 0; i < 4; i++)
    specs["version" + std::to_string(i) + ".snesmod"] =
        json::array({{{"name", "manifest.toml"}, {"text", manifest_for("v" + std::to_string(i), versions[i])}}});
  make_all(specs);
  const Case cases[] = {
      {"wrong extension", mods.dir.file("good.zip"), "SNES mod archives must use the .snesmod extension"},
      {"a name that is only the extension", mods.dir.file(".snesmod"),
       "SNES mod archives must use the .snesmod extension"},
      {"21 bytes", mods.dir.file("short.snesmod"), "not a ZIP archive"},
      {"no file", mods.dir.file("none.snesmod"), "cannot open " + mods.dir.file("none.snesmod")},
      {"4,097 entries", mods.dir.file("many.snesmod"), "ZIP archive has 4097 entries, more than 4096"},
      {"zip -P", mods.dir.file("pw.snesmod"), "encrypted ZIP entries are not supported: manifest.toml"},
      {"bzip2", mods.dir.file("bz.snesmod"), "ZIP compression method is not supported: manifest.toml"},
      {"bzip2 with a control byte in the name", mods.dir.file("bz_control.snesmod"),
       "ZIP compression method is not supported: a\\x01b/c"},
      {"../x", mods.dir.file("up.snesmod"), "unsafe ZIP path: ../x"},
      {"a/../../x", mods.dir.file("up2.snesmod"), "unsafe ZIP path: a/../../x"},
      {"/x", mods.dir.file("abs.snesmod"), "unsafe ZIP path: /x"},
      {"C:x", mods.dir.file("drive.snesmod"), "unsafe ZIP path: C:x"},
      {"..NUL/ESCAPED.txt", mods.dir.file("nul_up.snesmod"), "unsafe ZIP path: " + printable(nul_up)},
      {"40 ..NUL/ then an absolute path", mods.dir.file("nul_far.snesmod"),
       "unsafe ZIP path: " + printable(nul_far)},
      {"..NUL/state.toml behind a bad CRC", mods.dir.file("nul_state.snesmod"),
       "unsafe ZIP path: " + printable(nul_state)},
      {"manifest.tomlNUL", mods.dir.file("nul_end.snesmod"), "unsafe ZIP path: " + printable(nul_end)},
      {"folder ..NUL/", mods.dir.file("nul_dir.snesmod"), "unsafe ZIP path: ..\\x00/"},
      {"control bytes", mods.dir.file("control.snesmod"), "unsafe ZIP path: a\\x01b/c\\x0ad\\x7f"},
      {"over 256 MiB", mods.dir.file("big.snesmod"), "expanded archive exceeds the size limit"},
      {"bad CRC", mods.dir.file("crc.snesmod"), "ZIP entry checksum failed: manifest.toml"},
      {"size one short", mods.dir.file("short2.snesmod"), "cannot inflate ZIP entry: t.txt"},
      {"stored size one short", mods.dir.file("short3.snesmod"), "stored ZIP entry has inconsistent size: t.txt"},
      {"a local record that is none", mods.dir.file("local.snesmod"), "ZIP local entry is invalid: data/l.txt"},
      {"a payload past the end", mods.dir.file("payload.snesmod"), "ZIP entry payload is invalid: data/p.txt"},
      {"no root manifest", mods.dir.file("sub.snesmod"), "archive has no root manifest.toml"},
      {"empty archive", mods.dir.file("empty.snesmod"), "archive has no root manifest.toml"},
      {"broken manifest", mods.dir.file("broken.snesmod"), "invalid manifest line 1"},
      {"built-in id", mods.dir.file("builtin.snesmod"), ZOVORorovu::kEngineOwnedMessage},
      {"version '..'", mods.dir.file("dots.snesmod"), "the package version cannot be used as a folder name"},
      {"a 300-byte file name", mods.dir.file("long_file.snesmod"),
       "cannot extract archive entry a/" + long_name + ": a name in it is longer than 255 bytes"},
      {"a 300-byte folder name", mods.dir.file("long_folder.snesmod"),
       "cannot create archive parent directory of " + long_name + "/f: a name in it is longer than 255 bytes"},
      {"a 300-byte folder entry", mods.dir.file("long_dir.snesmod"),
       "cannot create archive directory d/" + long_name + "/: a name in it is longer than 255 bytes"},
      {"a file, then a file below it", mods.dir.file("clash.snesmod"),
       "cannot create archive parent directory of a/b: a file of the archive has the name of a folder it needs"},
      {"a file, then a folder below it", mods.dir.file("clash_dir.snesmod"),
       "cannot create archive directory a/b/: a file of the archive has the name of a folder it needs"},
      {"a file below a name, then the name", mods.dir.file("clash_back.snesmod"),
       "cannot extract archive entry a: a folder of the archive has the same name"},
      {"a backslash is a folder step", mods.dir.file("backslash.snesmod"),
       "cannot create archive parent directory of k/m: a file of the archive has the name of a folder it needs"},
      {"a deep folder's failure before a root file's", mods.dir.file("order.snesmod"),
       "cannot create archive parent directory of d/" + long_name + "/f: a name in it is longer than 255 bytes"},
      {"a manifest over 1 MiB", mods.dir.file("huge_manifest.snesmod"), "manifest is larger than 1 MiB: manifest.toml"},
      {"a byte-order mark before a bad field", mods.dir.file("bom_field.snesmod"),
       "invalid or unsupported manifest field 'colour' on line 1"},
  };
  ASSERT_EQ(p.install(p.user, mods.dir.file("ok.snesmod").c_str()), 1) << p.error(p.user);
  ASSERT_EQ(p.install(p.user, mods.dir.file("bom.snesmod").c_str()), 1)
      << "a manifest behind a byte-order mark installs: " << p.error(p.user);
  EXPECT_TRUE(std::filesystem::exists(mods.root + "/packages/bom/1/manifest.toml"));
  const auto before = whole_tree();
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (int i = 0; i < 4; i++)
    all.push_back({"version " + std::to_string(i), mods.dir.file("version" + std::to_string(i) + ".snesmod"),
                   "the package version cannot be used as a folder name"});
  for (const Case& c : all) {
    EXPECT_EQ(p.install(p.user, c.path.c_str()), 0) << c.name;
    EXPECT_EQ(std::string(p.error(p.user)), c.error) << c.name;
    EXPECT_EQ(whole_tree(), before) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
  EXPECT_EQ(ZOVORorovu::state().packages.count(ZOVORorovu::kBuiltinPackageId), 1u);
  ASSERT_TRUE(mods.init()) << "the catalogue still scans";
}

TEST_F(Archives, EndRecordSearchWindow) {
  const std::string archive =
      make("c.snesmod", json::array({{{"name", "manifest.toml"}, {"text", manifest_for("c", "1")}}}));
  std::vector<uint8_t> bytes = read_file(archive);
  const size_t end = bytes.size() - 22;
  // A comment of 65,535 bytes is still searched.
  std::vector<uint8_t> with_comment = bytes;
  with_comment[end + 20] = 0xFF;
  with_comment[end + 21] = 0xFF;
  with_comment.resize(with_comment.size() + 65535, 'c');
  std::vector<ZOVORorovu::ArchiveEntry> entries;
  std::string error;
  EXPECT_TRUE(ZOVORorovu::read_archive_directory(with_comment.data(), with_comment.size(), &entries, &error)) << error;
  // One byte more and the record starts 65,558 bytes before the end.
  with_comment.push_back('c');
  EXPECT_FALSE(ZOVORorovu::read_archive_directory(with_comment.data(), with_comment.size(), &entries, &error));
  EXPECT_EQ(error, "ZIP end record is missing");
}

TEST_F(Archives, DeclaredKilobyteOverAGigabyteStaysBounded) {
  const std::string archive =
      make("bomb.snesmod", json::array({{{"name", "manifest.toml"}, {"text", manifest_for("bomb", "1")}},
                                        {{"name", "zeros"}, {"zeros_deflated", 1 << 30}, {"declared", 1024}}}));
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(p.install(p.user, archive.c_str()), 0);
  getrusage(RUSAGE_SELF, &after);
  EXPECT_STREQ(p.error(p.user), "cannot inflate ZIP entry: zeros");
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes of peak memory";
  EXPECT_TRUE(leftovers().empty());
}

// Files that alternate between two folder chains 31 deep cost what as many
// files in one folder cost: each folder is opened once, not again for each
// entry (counted), and the unpacking's own work (user CPU; what the kernel
// spends on the files is the disk's, and varies several times over on a
// busy one) stays near the flat archive's. A name given twice is refused
// when the directory is read. The installs go to a memory file system when
// there is one; each kind is installed three times, in turn with the other,
// and its cheapest install counted.
TEST_F(Archives, EntriesAlternatingBetweenDeepFoldersCostWhatFlatOnesDo) {
  const json manifest_entry = {{"name", "manifest.toml"}, {"text", manifest_for("alternate", "1")}};
  std::string left, right;
  for (int k = 0; k < 30; k++) left += "l/", right += "r/";
  json alternating = json::array({manifest_entry}), flat = json::array({manifest_entry});
  for (int i = 0; i < 4094; i++) {
    alternating.push_back({{"name", (i % 2 ? right : left) + "f" + std::to_string(i)}, {"text", "x"}, {"method", "stored"}});
    flat.push_back({{"name", "f" + std::to_string(i)}, {"text", "x"}, {"method", "stored"}});
  }
  json twice = json::array({manifest_entry, {{"name", "a/x"}, {"text", "1"}}, {{"name", "a//x"}, {"text", "2"}}});
  make_all({{"alternating.snesmod", alternating}, {"flat.snesmod", flat}, {"twice.snesmod", twice}});
  const auto before = whole_tree();
  EXPECT_EQ(p.install(p.user, mods.dir.file("twice.snesmod").c_str()), 0);
  EXPECT_STREQ(p.error(p.user), "ZIP archive names a path twice: a//x");
  EXPECT_EQ(whole_tree(), before);
  EXPECT_TRUE(leftovers().empty());

  const std::unique_ptr<ModsRoot> memory = memory_root();
  ASSERT_TRUE(memory->init()) << last_error();
  double flat_cpu = 1e9, alternating_cpu = 1e9;
  for (int round = 0; round < 3; round++) {
    for (const bool alternate : {false, true}) {
      const std::string archive = mods.dir.file(alternate ? "alternating.snesmod" : "flat.snesmod");
      const uint64_t opens_before = ZOVORorovu::archive_folder_opens.load();
      const ProcessCost cost =
          measure_cost([&] { EXPECT_EQ(p.install(p.user, archive.c_str()), 1) << p.error(p.user); });
      const uint64_t opens = ZOVORorovu::archive_folder_opens.load() - opens_before;
      const std::string installed = memory->package_dir("alternate", "1");
      const std::string last = alternate ? right + "f4093" : "f4093";
      EXPECT_TRUE(std::filesystem::exists(installed + "/" + last));
      size_t folders = 0;
      for (const auto& e : std::filesystem::recursive_directory_iterator(installed)) folders += e.is_directory();
      EXPECT_EQ(folders, alternate ? 60u : 0u);
      EXPECT_EQ(opens, folders) << (alternate ? "alternating" : "flat") << ": " << opens << " folder opens for "
                                << folders << " folders";
      double& best = alternate ? alternating_cpu : flat_cpu;
      best = std::min(best, cost.user_seconds);
      ASSERT_EQ(p.remove(p.user, "alternate", "1"), 1) << p.error(p.user);
    }
  }
  std::printf("alternating: %.3f s of user CPU, flat: %.3f s\n", alternating_cpu, flat_cpu);
  // ThreadSanitizer's build runs this program at -O0 with every access
  // instrumented: the longer names' few microseconds become a tenth of a
  // second there, and no figure of it says what a player's build costs.
#if defined(__SANITIZE_THREAD__)
  constexpr bool kInstrumented = true;
#elif defined(__has_feature)
  constexpr bool kInstrumented = __has_feature(thread_sanitizer);
#else
  constexpr bool kInstrumented = false;
#endif
  if (kInstrumented) return;
  EXPECT_LT(alternating_cpu, 1.0);
  EXPECT_LT(alternating_cpu, 1.5 * flat_cpu + 0.1)
      << "alternating " << alternating_cpu << " s, flat " << flat_cpu << " s of user CPU";
}

// Entries taking turns among 80 chains of 10 folders each (more folders
// than an install keeps open) cost what the same entries grouped by folder
// cost: each of the 800 folders the installed tree holds is opened once
// while unpacking, in either order.
TEST_F(Archives, EntriesTakingTurnsAmongManyDeepFoldersOpenEachFolderOnce) {
  const json manifest_entry = {{"name", "manifest.toml"}, {"text", manifest_for("turns", "1")}};
  constexpr int kChains = 80, kDepth = 10, kFiles = 4;
  std::string deep;
  for (int k = 1; k < kDepth; k++) deep += "d/";
  auto entry = [&](int chain, int file) {
    return json{{"name", "c" + std::to_string(chain) + "/" + deep + "f" + std::to_string(file)},
                {"text", std::to_string(file)},
                {"method", "stored"}};
  };
  json taking_turns = json::array({manifest_entry}), grouped = json::array({manifest_entry});
  for (int file = 0; file < kFiles; file++)
    for (int chain = 0; chain < kChains; chain++) taking_turns.push_back(entry(chain, file));
  for (int chain = 0; chain < kChains; chain++)
    for (int file = 0; file < kFiles; file++) grouped.push_back(entry(chain, file));
  make_all({{"turns.snesmod", taking_turns}, {"grouped.snesmod", grouped}});
  const std::unique_ptr<ModsRoot> memory = memory_root();
  ASSERT_TRUE(memory->init()) << last_error();
  for (const char* archive : {"turns.snesmod", "grouped.snesmod"}) {
    const uint64_t before = ZOVORorovu::archive_folder_opens.load();
    ASSERT_EQ(p.install(p.user, mods.dir.file(archive).c_str()), 1) << archive << ": " << p.error(p.user);
    const uint64_t opens = ZOVORorovu::archive_folder_opens.load() - before;
    const std::string installed = memory->package_dir("turns", "1");
    EXPECT_EQ(listing("tree", installed), listing("entries", mods.dir.file(archive))) << archive;
    size_t folders = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(installed)) folders += e.is_directory();
    EXPECT_EQ(folders, size_t(kChains) * kDepth) << archive;
    EXPECT_EQ(opens, folders) << archive << ": " << opens << " folder opens for " << folders << " folders";
    ASSERT_EQ(p.remove(p.user, "turns", "1"), 1) << p.error(p.user);
  }
}

// Folder entries priced by the folders they make. The hostile archive (200
// folder entries, each 254 levels deep) is refused by its first deep entry
// before anything is made, for what a one-folder install costs; one making
// 4,128 folders is refused by the entry that passes 4,096, for what an
// archive of 4,096 costs until it is found to be another package than the
// one asked for; 32 levels install, each folder made once.
TEST_F(Archives, DeepFoldersAreRefusedByTheEntryThatPassesTheBound) {
  const json manifest_entry = {{"name", "manifest.toml"}, {"text", manifest_for("deep", "1")}};
  // Entry i: its own first folder, then `depth` - 1 more of `step`.
  auto folders = [&](int entries, int depth, const std::string& step) {
    json spec = json::array({manifest_entry});
    for (int i = 0; i < entries; i++) {
      std::string name = "d" + std::to_string(i) + "/";
      for (int k = 1; k < depth; k++) name += step + "/";
      spec.push_back({{"name", name}, {"text", ""}, {"method", "stored"}});
    }
    return spec;
  };
  json specs;
  specs["small.snesmod"] = folders(1, 1, "");
  specs["deep.snesmod"] = folders(200, 254, "a");
  specs["many.snesmod"] = folders(129, 32, "bb");
  specs["bound.snesmod"] = folders(128, 32, "bb");
  json levels = folders(1, 32, "e");
  levels.push_back({{"name", std::string(levels[1]["name"]).substr(0, 3 + 2 * 30) + "x"}, {"text", "x"}});
  specs["levels.snesmod"] = levels;
  make_all(specs);
  const std::string deep_name = specs["deep.snesmod"][1]["name"];
  const std::string many_name = specs["many.snesmod"][129]["name"];
  ASSERT_EQ(deep_name.size(), 509u);

  const ProcessCost small =
      measure_cost([&] { EXPECT_EQ(p.install(p.user, mods.dir.file("small.snesmod").c_str()), 1); });
  ASSERT_EQ(p.remove(p.user, "deep", "1"), 1) << p.error(p.user);
  const auto before = whole_tree();
  // 4,096 folders pass the bound: the archive then goes on to the test of
  // its manifest against the package asked for.
  const std::vector<uint8_t> bound_bytes = read_file(mods.dir.file("bound.snesmod"));
  const ZOVORorovu::PackageKey other{"other", "1"};
  std::string id, version, error;
  const ProcessCost bound = measure_cost([&] {
    EXPECT_FALSE(ZOVORorovu::install_archive_bytes(ZOVORorovu::state(), bound_bytes.data(), bound_bytes.size(), &id,
                                                   &version, &error, false, &other));
  });
  EXPECT_EQ(error, "the package that arrived is deep 1, not the other 1 that was asked for; nothing was installed");
  struct Case {
    const char* what;
    const char* archive;
    std::string error;
    double cpu_bound;
  };
  const Case cases[] = {
      {"200 folders 254 deep", "deep.snesmod", "ZIP path is more than 32 levels deep: " + deep_name,
       20 * small.cpu_seconds},
      {"4,128 folders", "many.snesmod", "archive makes more than 4096 folders: " + many_name,
       10 * bound.cpu_seconds},
  };
  for (const Case& c : cases) {
    const ProcessCost cost =
        measure_cost([&] { EXPECT_EQ(p.install(p.user, mods.dir.file(c.archive).c_str()), 0) << c.what; });
    EXPECT_EQ(std::string(p.error(p.user)), c.error) << c.what;
    EXPECT_EQ(whole_tree(), before) << c.what << ": nothing is made";
    EXPECT_TRUE(leftovers().empty()) << c.what;
    EXPECT_LT(cost.cpu_seconds, c.cpu_bound) << c.what << ": " << cost.cpu_seconds << " s of CPU";
    EXPECT_LT(cost.peak_growth_kib, 64 * 1024) << c.what << ": the peak grew by " << cost.peak_growth_kib << " KiB";
    std::printf("%s: %.4f s of CPU, peak +%ld KiB (one folder %.4f s, 4,096 refused after %.4f s)\n", c.what,
                cost.cpu_seconds, cost.peak_growth_kib, small.cpu_seconds, bound.cpu_seconds);
  }

  ASSERT_EQ(p.install(p.user, mods.dir.file("levels.snesmod").c_str()), 1) << p.error(p.user);
  size_t made = 0, deepest = 0;
  const std::string installed = mods.package_dir("deep", "1");
  for (auto it = std::filesystem::recursive_directory_iterator(installed); it != decltype(it)(); ++it) {
    made += it->is_directory();
    deepest = std::max(deepest, size_t(it.depth()) + 1);
  }
  EXPECT_EQ(made, 32u);
  EXPECT_EQ(deepest, 32u) << "the file beside the 31st folder";
  EXPECT_EQ(read_text(installed + "/" + std::string(levels.back()["name"])), "x");
  EXPECT_TRUE(leftovers().empty());
}

// Streams from deflate_cases.py. zlib refuses three kinds of stream that a
// decoder by the letter of the format description could take: an
// incomplete literal/length code, more than 286 literal/length codes and
// more than 30 distance codes; the refusals stay (listed here by name).
TEST(RawDeflate, StreamsFromZlibAndHandBuiltBlocks) {
  TempDir dir;
  ChildResult r = run_child({"python3", source_dir() + "/tests/mods/data/deflate_cases.py", dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string name, verdict;
  size_t declared;
  int seen = 0;
  const std::set<std::string> refused_by_zlib = {"incomplete-literal-code", "hlit-287", "hdist-32"};
  std::set<std::string> listed;
  while (lines >> name >> declared >> verdict) {
    seen++;
    SCOPED_TRACE(name);
    const std::vector<uint8_t> stream = read_file(dir.file(name + ".deflate"));
    std::vector<uint8_t> out(declared + 1, 0xCC);
    const bool ok = ZOVORorovu::inflate_deflate(stream.data(), stream.size(), out.data(), declared);
    EXPECT_EQ(ok, verdict == "ok");
    EXPECT_EQ(out[declared], 0xCC) << "nothing written past the declared size";
    if (ok) {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(declared)), read_file(dir.file(name + ".out")));
    }
    if (refused_by_zlib.count(name)) {
      EXPECT_FALSE(ok);
      listed.insert(name);
    }
  }
  EXPECT_GE(seen, 15) << r.out;
  EXPECT_EQ(listed, refused_by_zlib);
}

}  // namespace

// Package export, digest and received-package install: archives compared
// byte for byte with a python writer made from the archive's header tables,
// read back by zipfile and `unzip -t`, digests checked by hashlib; the
// refusals; two processes over a mods root each exchanging a package; and
// received archives with hostile names, every write checked from the folder
// above the mods root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/sha256.h"
#include "mod_fixture.h"
#include "tests/support/process_cost.h"

using namespace ardenfall_test;
using namespace mod_test;
using namespace ZOVORorovu;


namespace {

std::string writer() { return source_dir() + "/tests/mods/data/store_writer.py"; }
std::string archive_tool() { return source_dir() + "/tests/mods/data/archive_tool.py"; }
std::string helper() { return binary_dir() + "/tests/mods/mods_exchange_helper"; }

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string bytes_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

struct Export {
  int result = 0;
  std::vector<uint8_t> blob;
  bool blob_null = true;
  uint32_t length = 0;
  std::string digest, error;
};

Export export_package(const std::string& id, const std::string& version, uint32_t digest_capacity = 65) {
  Export e;
  void* blob = reinterpret_cast<void*>(1);
  uint32_t length = 77;
  std::vector<char> digest(digest_capacity + 1, 'x'), error(512, 'x');
  e.result = snes_mod_runtime_export_package_c(id.c_str(), version.c_str(), &blob, &length, digest.data(),
                                               digest_capacity, error.data(), uint32_t(error.size()));
  e.blob_null = blob == nullptr;
  e.length = length;
  if (blob) {
    const uint8_t* b = static_cast<const uint8_t*>(blob);
    e.blob.assign(b, b + length);
    snes_mod_runtime_free_blob_c(blob);
  }
  e.digest = digest_capacity ? digest.data() : "";
  e.error = error.data();
  return e;
}

struct Install {
  int result = 0;
  std::string id, version, error;
};

Install install_blob(const std::vector<uint8_t>& bytes, const std::string& digest) {
  Install r;
  char id[96] = "x", version[64] = "x", error[512] = "x";
  r.result = snes_mod_runtime_install_blob_c(bytes.data(), uint32_t(bytes.size()), digest.c_str(), id, sizeof id,
                                             version, sizeof version, error, sizeof error);
  r.id = id;
  r.version = version;
  r.error = error;
  return r;
}

std::string digest_of(const std::string& id, const std::string& version) {
  char buffer[65] = "";
  return snes_mod_runtime_package_digest_c(id.c_str(), version.c_str(), buffer, sizeof buffer) ? buffer : "";
}

class Export_ : public ::testing::Test {
 protected:
  ModsRoot mods;
  std::string pkg = mods.package_dir("exp", "1.0");

  // A package with folders that sort differently component-wise than as
  // whole paths, an empty file, a link to one of its files and a link to
  // one of its folders.
  void SetUp() override {
    mods.add("exp", "1.0", header("exp", "1.0") + feature("f"));
    write_blob(pkg + "/a/one.bin", random_bytes(3000, 1));
    fs::create_directories(pkg + "/a-b");
    fs::create_directories(pkg + "/deep/er");
    write_text(pkg + "/a-b/two.txt", "two");
    write_text(pkg + "/deep/er/three.txt", "three");
    write_text(pkg + "/empty.dat", "");
    fs::create_directories(pkg + "/hollow/inside");
    fs::create_symlink("a/one.bin", pkg + "/alias.bin");
    fs::create_directory_symlink("deep", pkg + "/deeplink");
    ASSERT_TRUE(mods.init()) << last_error();
  }
  static void write_blob(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(write_file(path, bytes.data(), bytes.size()));
  }
  std::string python(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"python3", writer()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult r = run_child(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  std::string save(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = mods.dir.file(name);
    EXPECT_TRUE(write_file(path, bytes.data(), bytes.size()));
    return path;
  }
  // Every path below the folder that holds the mods root, with each file's
  // bytes and each link's target.
  std::map<std::string, std::string> whole_tree() {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(mods.dir.path())) {
      if (e.is_symlink()) tree[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
      else if (e.is_regular_file()) tree[e.path().string()] = read_text(e.path().string());
      else tree[e.path().string()] = "<folder>";
    }
    return tree;
  }
  std::vector<std::string> work_files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(mods.root)) {
      const std::string n = e.path().filename().string();
      if (n[0] == '.') out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Export_, ArchiveEqualsTheHeaderTablesAndReadsBackAsTheFolder) {
  const Export e = export_package("exp", "1.0");
  ASSERT_EQ(e.result, 1) << e.error;
  EXPECT_EQ(e.error, "");
  ASSERT_FALSE(e.blob_null);
  EXPECT_EQ(e.length, e.blob.size());
  const std::string ours = save(e.blob, "ours.snesmod");
  const std::string theirs = mods.dir.file("theirs.snesmod");
  EXPECT_EQ(trimmed(python({"pack", pkg, theirs})), e.digest);
  EXPECT_EQ(bytes_text(read_file(theirs)), bytes_text(e.blob)) << "python's writer gives other bytes";
  EXPECT_EQ(trimmed(python({"sha256", ours})), e.digest) << "the digest is not hashlib's SHA-256 of the blob";
  EXPECT_EQ(digest_of("exp", "1.0"), e.digest);

  // zipfile's names in order, each with the content of the folder's file.
  const std::string listing = python({"read", ours});
  EXPECT_EQ(listing, python({"tree", pkg}));
  std::vector<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(names, (std::vector<std::string>{"a/one.bin", "a-b/two.txt", "alias.bin", "deep/er/three.txt",
                                             "empty.dat", "manifest.toml"}));
  ChildResult unzip = run_child({"unzip", "-t", ours});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out << unzip.err;
  EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;
}

TEST_F(Export_, DigestFollowsContentAndNamesOnly) {
  const Export first = export_package("exp", "1.0");
  ASSERT_EQ(first.result, 1) << first.error;
  EXPECT_EQ(bytes_text(export_package("exp", "1.0").blob), bytes_text(first.blob)) << "packing twice differs";

  ChildResult touch = run_child(
      {"python3", "-c", "import os,sys\nfor p in sys.argv[1:]: os.utime(p, (1, 1))", pkg + "/a/one.bin",
       pkg + "/manifest.toml"});
  ASSERT_EQ(touch.exit_code, 0) << touch.err;
  EXPECT_EQ(export_package("exp", "1.0").digest, first.digest) << "a modification time changed the digest";

  fs::rename(pkg + "/a-b/two.txt", pkg + "/a-b/too.txt");
  const std::string renamed = export_package("exp", "1.0").digest;
  EXPECT_NE(renamed, first.digest);
  fs::rename(pkg + "/a-b/too.txt", pkg + "/a-b/two.txt");
  EXPECT_EQ(export_package("exp", "1.0").digest, first.digest);

  write_text(pkg + "/a-b/two.txt", "twO");
  const std::string edited = export_package("exp", "1.0").digest;
  EXPECT_NE(edited, first.digest);
  EXPECT_NE(edited, renamed);
}

TEST_F(Export_, DigestQueryNeedsRoomForAllDigitsAndTheVersionInForce) {
  char small[64];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(snes_mod_runtime_package_digest_c("exp", "1.0", small, sizeof small), 0);
  EXPECT_EQ(small[0], '\0');
  char room[65];
  ASSERT_EQ(snes_mod_runtime_package_digest_c("exp", "", room, sizeof room), 1);
  EXPECT_EQ(std::string(room).size(), 64u);
  EXPECT_EQ(std::string(room).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(snes_mod_runtime_package_digest_c("exp", nullptr, nullptr, 0), 1);
  EXPECT_EQ(snes_mod_runtime_package_digest_c("exp", "2.0", room, sizeof room), 0);
  EXPECT_EQ(snes_mod_runtime_package_digest_c("nope", nullptr, room, sizeof room), 0);
}

// The export read a piece at a time, as a netplay host sends it: the pieces
// are python's stored archive of the folder and the digest its hashlib's,
// while the memory grows by less than half the 8 MiB package; any range
// reads as that archive's bytes; a file changed or gone since the opening
// stops the read that reaches it, with its name.
TEST_F(Export_, StreamedExportIsReadAPieceAtATime) {
  write_text(pkg + "/big.bin", "");
  ASSERT_EQ(truncate((pkg + "/big.bin").c_str(), off_t(8) << 20), 0);
  const std::string theirs = mods.dir.file("theirs.snesmod");
  const std::string digest = trimmed(python({"pack", pkg, theirs}));
  const std::vector<uint8_t> expected = read_file(theirs);
  ASSERT_GT(expected.size(), size_t(8) << 20);
  const std::string streamed = mods.dir.file("streamed.snesmod");
  void* stream = nullptr;
  uint32_t length = 0;
  char hex[65] = "", error[512] = "";
  const ProcessCost cost = measure_cost([&] {
    ASSERT_EQ(snes_mod_runtime_export_open_c("exp", "1.0", &stream, &length, hex, sizeof hex, error, sizeof error), 1)
        << error;
    FILE* out = std::fopen(streamed.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::vector<uint8_t> chunk(size_t(64) << 10);
    for (uint32_t at = 0; at < length;) {
      const uint32_t n = std::min<uint32_t>(uint32_t(chunk.size()), length - at);
      ASSERT_EQ(snes_mod_runtime_export_read_c(stream, at, chunk.data(), n, error, sizeof error), 1) << error;
      ASSERT_EQ(std::fwrite(chunk.data(), 1, n, out), n);
      at += n;
    }
    ASSERT_EQ(std::fclose(out), 0);
  });
  struct Closer {
    void* stream;
    ~Closer() { snes_mod_runtime_export_close_c(stream); }
  } closer{stream};
  EXPECT_EQ(std::string(hex), digest);
  EXPECT_EQ(length, expected.size());
  EXPECT_TRUE(read_file(streamed) == expected) << "the pieces are not python's archive";
  EXPECT_LT(cost.peak_growth_kib, 4 * 1024) << "the peak grew by " << cost.peak_growth_kib << " KiB";
  std::printf("8 MiB streamed: %.3f s of CPU, peak +%ld KiB\n", cost.cpu_seconds, cost.peak_growth_kib);

  uint32_t seed = 5;
  std::vector<uint8_t> piece;
  for (int i = 0; i < 64; i++) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t at = i == 0 ? length - 23 : seed % length;
    const uint32_t n = std::min<uint32_t>(1 + (seed >> 8) % 70000, length - at);
    piece.assign(n, 0);
    ASSERT_EQ(snes_mod_runtime_export_read_c(stream, at, piece.data(), n, error, sizeof error), 1) << error;
    ASSERT_TRUE(std::equal(piece.begin(), piece.end(), expected.begin() + at)) << n << " bytes at " << at;
  }
  EXPECT_EQ(snes_mod_runtime_export_read_c(stream, length - 1, piece.data(), 2, error, sizeof error), 0);
  EXPECT_STREQ(error, "read past the end of the package");

  auto read_all = [&] {
    piece.resize(size_t(1) << 20);
    for (uint32_t at = 0; at < length; at += uint32_t(piece.size())) {
      const uint32_t n = std::min<uint32_t>(uint32_t(piece.size()), length - at);
      if (!snes_mod_runtime_export_read_c(stream, at, piece.data(), n, error, sizeof error)) return 0;
    }
    return 1;
  };
  write_text(pkg + "/a-b/two.txt", "twO");
  EXPECT_EQ(read_all(), 0);
  EXPECT_EQ(std::string(error), "package changed while it was packed: " + pkg + "/a-b/two.txt");
  write_text(pkg + "/a-b/two.txt", "two");
  EXPECT_EQ(read_all(), 1) << error;
  fs::remove(pkg + "/deep/er/three.txt");
  EXPECT_EQ(read_all(), 0);
  EXPECT_EQ(std::string(error), "cannot read " + pkg + "/deep/er/three.txt");

  EXPECT_EQ(snes_mod_runtime_export_open_c("exp", nullptr, &stream, &length, hex, sizeof hex, error, sizeof error), 0);
  EXPECT_STREQ(error, "bad arguments");
  EXPECT_EQ(snes_mod_runtime_export_open_c("exp", "2.0", &stream, &length, hex, sizeof hex, error, sizeof error), 0);
  EXPECT_STREQ(error, "exp is not installed at version 2.0");
  EXPECT_EQ(stream, nullptr);
}

// Two guests of one export, read as a netplay host serves them: one stream,
// a 64 KiB piece each in turn, the second a few pieces behind. A file the
// reads have not reached yet changes size for size: each reader is stopped
// at the read that reaches it, with the file's name, and every piece read
// before is python's archive of the folder as it was.
TEST_F(Export_, TwoInterleavedReadersOfAChangedPackageAreBothStopped) {
  write_blob(pkg + "/big.bin", random_bytes(size_t(1) << 20, 7));
  const std::string theirs = mods.dir.file("theirs.snesmod");
  const std::string digest = trimmed(python({"pack", pkg, theirs}));
  const std::vector<uint8_t> expected = read_file(theirs);
  ASSERT_GT(expected.size(), size_t(1) << 20);
  void* stream = nullptr;
  uint32_t length = 0;
  char hex[65] = "", error[512] = "";
  ASSERT_EQ(snes_mod_runtime_export_open_c("exp", "1.0", &stream, &length, hex, sizeof hex, error, sizeof error), 1)
      << error;
  struct Closer {
    void* stream;
    ~Closer() { snes_mod_runtime_export_close_c(stream); }
  } closer{stream};
  ASSERT_EQ(std::string(hex), digest);
  ASSERT_EQ(length, expected.size());

  struct Reader {
    uint32_t at = 0;
    bool stopped = false;
    std::string why;
    int64_t wrong_at = -1;  // where a piece first differed from the archive
  };
  Reader guests[2];
  std::vector<uint8_t> piece(size_t(64) << 10);
  auto read_next = [&](Reader& r) {
    if (r.stopped || r.at >= length) return;
    const uint32_t n = std::min<uint32_t>(uint32_t(piece.size()), length - r.at);
    if (!snes_mod_runtime_export_read_c(stream, r.at, piece.data(), n, error, sizeof error)) {
      r.stopped = true;
      r.why = error;
      return;
    }
    if (r.wrong_at < 0 && !std::equal(piece.begin(), piece.begin() + n, expected.begin() + r.at)) r.wrong_at = r.at;
    r.at += n;
  };
  for (int i = 0; i < 3; ++i) read_next(guests[0]);
  for (int i = 0; i < 3; ++i) {
    read_next(guests[0]);
    read_next(guests[1]);
  }
  // The last 4 KiB of big.bin, which neither has read.
  ASSERT_LT(guests[0].at, (1u << 20) - 4096);
  std::vector<uint8_t> other = random_bytes(4096, 8);
  const int fd = ::open((pkg + "/big.bin").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, other.data(), other.size(), off_t(1u << 20) - 4096), ssize_t(other.size()));
  ::close(fd);
  while ((!guests[0].stopped && guests[0].at < length) || (!guests[1].stopped && guests[1].at < length)) {
    read_next(guests[0]);
    read_next(guests[1]);
  }
  for (const Reader& r : guests) {
    EXPECT_TRUE(r.stopped) << "a guest read the whole changed package";
    EXPECT_EQ(r.wrong_at, -1) << "a guest was given changed bytes";
    EXPECT_EQ(r.why, "package changed while it was packed: " + pkg + "/big.bin");
  }
}

// Each refusal with its text, no blob and no digest.
TEST_F(Export_, Refusals) {
  const std::string outside = mods.dir.file("secret.txt");
  write_text(outside, "not the package's");
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string id, version;
    uint32_t digest_capacity;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a digest buffer of 64 bytes", [] {}, "exp", "1.0", 64, "digest buffer too small"},
      {"a version not installed", [] {}, "exp", "2.0", 65, "exp is not installed at version 2.0"},
      {"a package not installed", [] {}, "nope", "1.0", 65, "not installed: nope"},
      {"the built-in package", [] {}, kBuiltinPackageId, "1.0.0", 65,
       std::string(kBuiltinPackageId) + " is not installed at version 1.0.0"},
      {"a link leading outside",
       [&] { fs::create_symlink(outside, pkg + "/leak.txt"); }, "exp", "1.0", 65,
       "unsafe path in package: leak.txt leads outside the package"},
      {"a link climbing out",
       [&] { fs::create_symlink("../../../../../secret.txt", pkg + "/a/up.txt"); }, "exp", "1.0", 65,
       "unsafe path in package: a/up.txt leads outside the package"},
      {"a control byte in a name", [&] { write_text(pkg + "/bad\x01name", "x"); }, "exp", "1.0", 65,
       "unsafe path in package: bad\\x01name"},
      {"a backslash in a name", [&] { write_text(pkg + "/a\\..\\..\\x", "x"); }, "exp", "1.0", 65,
       "unsafe path in package: a\\x5c..\\x5c..\\x5cx"},
      {"a sparse file past 256 MiB",
       [&] {
         write_text(pkg + "/huge.bin", "");
         ASSERT_EQ(truncate((pkg + "/huge.bin").c_str(), (off_t(256) << 20) + 1), 0);
       },
       "exp", "1.0", 65, "package exceeds the archive size limit"},
      {"4,097 files",
       [&] {
         for (int i = 0; i < 4091; i++) write_text(pkg + "/many/" + std::to_string(i), "");
       },
       "exp", "1.0", 65, "package has too many files"},
      {"only empty subfolders",
       [&] {
         fs::remove_all(pkg);
         fs::create_directories(pkg + "/x/y");
         fs::create_directories(pkg + "/z");
       },
       "exp", "1.0", 65, "package directory is empty"},
  };
  fs::create_directories(pkg + "/many");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string saved = mods.dir.file("saved");
    fs::remove_all(saved);
    fs::copy(pkg, saved, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.setup();
    const Export e = export_package(c.id, c.version, c.digest_capacity);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.error, c.error);
    EXPECT_TRUE(e.blob_null);
    EXPECT_EQ(e.length, 0u);
    EXPECT_EQ(e.digest, "");
    fs::remove_all(pkg);
    fs::rename(saved, pkg);
  }
  // The folder itself packs again once the cases are gone, and 4,096 files
  // are taken.
  EXPECT_EQ(export_package("exp", "1.0").result, 1);
  for (int i = 0; i < 4090; i++) write_text(pkg + "/many/" + std::to_string(i), "");
  const Export most = export_package("exp", "1.0");
  EXPECT_EQ(most.result, 1) << most.error;
  void* blob = nullptr;
  uint32_t length = 0;
  char error[64];
  EXPECT_EQ(snes_mod_runtime_export_package_c("exp", nullptr, &blob, &length, nullptr, 0, error, sizeof error), 0);
  EXPECT_STREQ(error, "bad arguments");
  EXPECT_EQ(snes_mod_runtime_export_package_c("exp", "1.0", nullptr, &length, nullptr, 0, error, sizeof error), 0);
  EXPECT_STREQ(error, "bad arguments");
}

// A link to a file of the package is carried under its own name; before,
// it took its target's name, so the archive held that name twice and the
// receiving machine lacked the link's file.
TEST_F(Export_, LinkToAFileOfThePackageKeepsItsOwnName) {
  ByteBuffer bytes;
  std::string error;
  ASSERT_TRUE(zip_store_tree(pkg, &bytes, &error)) << error;
  const std::string path = save(std::vector<uint8_t>(bytes.data, bytes.data + bytes.size), "links.snesmod");
  const std::string listing = python({"read", path});
  EXPECT_EQ(listing, python({"tree", pkg}));
  const std::string one = listing.substr(listing.find(' ') + 1, 64);
  EXPECT_NE(listing.find("alias.bin " + one), std::string::npos) << listing;
  EXPECT_EQ(listing.find("a/one.bin", listing.find("a/one.bin") + 1), std::string::npos) << "a name twice";
  EXPECT_EQ(listing.find("deeplink"), std::string::npos) << "a link to a folder was followed";
}

// Between scans a digest holds (a failure included, without reading the
// disk again); a scan forgets them, so a version replaced under the same id
// and version text reports its new content's digest.
TEST_F(Export_, DigestMemoLastsUntilTheNextScan) {
  const std::string before = digest_of("exp", "1.0");
  ASSERT_EQ(before.size(), 64u);
  write_text(pkg + "/a-b/two.txt", "changed");
  const Export changed = export_package("exp", "1.0");
  ASSERT_EQ(changed.result, 1) << changed.error;
  ASSERT_NE(changed.digest, before);
  EXPECT_EQ(digest_of("exp", "1.0"), before) << "held until the next scan";
  const Install r = install_blob(changed.blob, changed.digest);
  ASSERT_EQ(r.result, 1) << r.error;
  EXPECT_EQ(digest_of("exp", "1.0"), changed.digest) << "a replaced version reports its old content's digest";

  // A failure is remembered too, and forgotten by a scan.
  fs::create_symlink("/etc/hostname", pkg + "/leak");
  EXPECT_EQ(digest_of("exp", "1.0"), changed.digest);
  ASSERT_EQ(mods.init() ? 1 : 0, 1) << last_error();
  EXPECT_EQ(digest_of("exp", "1.0"), "");
  fs::remove(pkg + "/leak");
  EXPECT_EQ(digest_of("exp", "1.0"), "") << "a failed digest was packed again before a scan";
  // The install's scan forgets the failure.
  const Install again = install_blob(changed.blob, changed.digest);
  ASSERT_EQ(again.result, 1) << again.error;
  EXPECT_EQ(digest_of("exp", "1.0"), changed.digest);
}

TEST_F(Export_, ReceivedBytesAreCheckedBeforeAnythingIsWritten) {
  const Export e = export_package("exp", "1.0");
  ASSERT_EQ(e.result, 1) << e.error;
  const auto tree = whole_tree();
  std::string wrong = e.digest;
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  const struct {
    std::vector<uint8_t> bytes;
    std::string digest, error;
  } cases[] = {
      {e.blob, wrong,
       "the package that arrived is not the one the host sent (digest mismatch); nothing was installed"},
      {e.blob, "", "refusing to install without a digest to check against"},
      {{}, e.digest, "nothing was received"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const Install r = install_blob(c.bytes, c.digest);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.id, "");
    EXPECT_EQ(r.version, "");
    EXPECT_EQ(whole_tree(), tree);
  }
  char error[256];
  EXPECT_EQ(snes_mod_runtime_install_blob_c(e.blob.data(), uint32_t(e.blob.size()), nullptr, nullptr, 0, nullptr, 0,
                                            error, sizeof error),
            0);
  EXPECT_STREQ(error, "refusing to install without a digest to check against");
  // Upper case is the same digest.
  std::string upper = e.digest;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const Install ok = install_blob(e.blob, upper);
  EXPECT_EQ(ok.result, 1) << ok.error;
  EXPECT_EQ(ok.id, "exp");
  EXPECT_EQ(ok.version, "1.0");
  EXPECT_TRUE(work_files().empty());
}

// A name already taken for the staging folder, even by a link leading
// outside, is passed over: the next number is tried and nothing is written
// through the link. The received bytes are unpacked as they are: no archive
// file is written beside them.
TEST_F(Export_, StagingFolderNeverFollowsATakenName) {
  static uint64_t fixed = 7;
  uint64_t (*const clock)() = work_file_clock;
  work_file_clock = [] { return fixed; };
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), mods.root + "/.staging-7");
  fs::create_directories(mods.root + "/.staging-8");
  write_text(mods.root + "/.staging-8/someone.txt", "someone else's");
  const Export e = export_package("exp", "1.0");
  ASSERT_EQ(e.result, 1) << e.error;
  const Install r = install_blob(e.blob, e.digest);
  work_file_clock = clock;
  EXPECT_EQ(r.result, 1) << r.error;
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_EQ(fs::read_symlink(mods.root + "/.staging-7").string(), elsewhere.path());
  EXPECT_EQ(read_text(mods.root + "/.staging-8/someone.txt"), "someone else's");
  EXPECT_EQ(work_files(), (std::vector<std::string>{".staging-7", ".staging-8"}));
}

// Work files an install left when its process died go at the next start
// once they are an hour old; a younger one (an install running in another
// process), other names and what a link leads to stay.
TEST_F(Export_, StartRemovesWorkFilesOfInstallsThatDied) {
  TempDir outside;
  write_text(outside.file("keep.txt"), "not the runtime's");
  const std::string r = mods.root + "/";
  fs::create_directories(r + ".staging-11/data");
  write_text(r + ".staging-11/data/a.bin", "left");
  fs::create_directories(r + ".replaced-12/x");
  write_text(r + ".incoming-13.snesmod", "zip");
  fs::create_directory_symlink(outside.path(), r + ".staging-14");
  fs::create_directories(r + ".staging-15");
  fs::create_directories(r + ".staging-1x");
  write_text(r + ".incoming-16.zip", "not ours");
  auto age = [](const std::string& path, long seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  for (const char* name : {".staging-11", ".replaced-12", ".incoming-13.snesmod", ".staging-14", ".staging-1x",
                           ".incoming-16.zip"})
    age(r + name, 2 * 3600);
  age(r + ".staging-15", 3500);
  ASSERT_TRUE(mods.init()) << last_error();
  EXPECT_EQ(work_files(), (std::vector<std::string>{".incoming-16.zip", ".staging-15", ".staging-1x"}));
  EXPECT_EQ(read_text(outside.file("keep.txt")), "not the runtime's");
  EXPECT_EQ(digest_of("exp", "1.0").size(), 64u);
}

// Received archives whose digest matches but which fail while unpacking,
// early or after many files are written on several threads: the first
// broken entry in the archive's order is reported, and nothing is left
// behind, neither in the catalogue tree nor as a work file.
TEST_F(Export_, ReceivedArchivesThatFailToUnpackLeaveNothing) {
  std::vector<uint8_t> chunk(64 << 10);
  for (int i = 0; i < 40; i++) {
    for (size_t k = 0; k < chunk.size(); k++) chunk[k] = uint8_t((k * 7 + size_t(i) * 13) >> 3);
    write_blob(pkg + "/bulk/" + std::to_string(100 + i) + ".bin", chunk);
  }
  ASSERT_TRUE(mods.init()) << last_error();
  const Export e = export_package("exp", "1.0");
  ASSERT_EQ(e.result, 1) << e.error;
  // Where an entry's data starts, after its local header and name.
  auto data_of = [&](const std::string& name) {
    const std::string text = bytes_text(e.blob);
    size_t at = text.find(std::string("PK\x03\x04", 4));
    while (at != std::string::npos) {
      const size_t length = size_t(uint8_t(text[at + 26])) | size_t(uint8_t(text[at + 27])) << 8;
      if (text.compare(at + 30, length, name) == 0) return at + 30 + length;
      at = text.find(std::string("PK\x03\x04", 4), at + 1);
    }
    ADD_FAILURE() << name << " is not in the archive";
    return size_t(0);
  };
  auto flipped = [&](std::vector<std::string> names) {
    std::vector<uint8_t> bytes = e.blob;
    for (const std::string& n : names) bytes[data_of(n) + 10] ^= 0x20;
    return bytes;
  };
  std::vector<uint8_t> cut(e.blob.begin(), e.blob.begin() + ptrdiff_t(e.blob.size() / 2));
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"cut in half", cut, "ZIP end record is missing"},
      {"the last file broken", flipped({"manifest.toml"}), "ZIP entry checksum failed: manifest.toml"},
      {"two files side by side broken", flipped({"bulk/122.bin", "bulk/121.bin"}),
       "ZIP entry checksum failed: bulk/121.bin"},
  };
  const auto tree = whole_tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t sum[32];
    sha256_compute(c.bytes.data(), c.bytes.size(), sum);
    const Install r = install_blob(c.bytes, hex32(sum));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(whole_tree(), tree);
    EXPECT_TRUE(work_files().empty());
  }
}

// A process that dies once the received files are on the disk, but before
// their folder is published, leaves the catalogue as it was: the version
// installed before stays whole, and a first install shows no package.
TEST_F(Export_, DeathBeforePublishingLeavesTheCatalogueAsItWas) {
  const Export e = export_package("exp", "1.0");
  ASSERT_EQ(e.result, 1) << e.error;
  TempDir sent_dir;
  const std::string blob = sent_dir.file("sent.snesmod");
  write_blob(blob, e.blob);
  write_text(pkg + "/a-b/two.txt", "the guest's own");
  TempDir fresh;
  const std::string empty_root = fresh.file("mods");
  fs::create_directories(empty_root);
  const std::string sent = python({"read", blob});
  for (const std::string& root : {mods.root, empty_root}) {
    SCOPED_TRACE(root);
    auto tree = [&] {
      std::map<std::string, std::string> t;
      for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename().string().rfind(".staging-", 0) == 0) {
          it.disable_recursion_pending();
          continue;
        }
        t[it->path().string()] = it->is_regular_file() ? read_text(it->path().string()) : "<folder>";
      }
      return t;
    };
    // The runtime's start makes its folders; a refused digest writes nothing.
    std::string wrong = e.digest;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(run_child({helper(), "install", root, blob, wrong}).exit_code, 1);
    const auto before = tree();
    ChildResult died = run_child({helper(), "install", root, blob, e.digest, "die"});
    EXPECT_EQ(died.term_signal, SIGKILL) << died.out << died.err;
    EXPECT_EQ(tree(), before);
    // The unpacked files were there, whole, only not published.
    int staged = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path().filename().string().rfind(".staging-", 0) != 0) continue;
      staged++;
      EXPECT_EQ(python({"tree", entry.path().string()}), sent);
    }
    EXPECT_EQ(staged, 1);
  }
  EXPECT_EQ(read_text(pkg + "/a-b/two.txt"), "the guest's own");
  EXPECT_FALSE(fs::exists(empty_root + "/packages/exp"));
}

// Received archives with hostile names or link entries: refused, or a link
// entry unpacked as a plain file; nothing written outside the root.
TEST_F(Export_, HostileReceivedArchives) {
  const std::string spec = mods.dir.file("hostile.json");
  const std::string manifest = header("evil", "1") + feature("f");
  nlohmann::json specs;
  for (const auto& [archive, name] : std::map<std::string, std::string>{{"climb.snesmod", "../evil.txt"},
                                                                        {"nul.snesmod", std::string("a\0b", 3)},
                                                                        {"control.snesmod", "a\x1b" "b"},
                                                                        {"absolute.snesmod", "/tmp/evil"}})
    specs[archive] = {{{"name", "manifest.toml"}, {"text", manifest}}, {{"name", name}, {"text", "evil"}}};
  write_text(spec, specs.dump());
  ChildResult made = run_child({"python3", archive_tool(), "make", mods.dir.path(), spec});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto tree = whole_tree();
  const struct {
    const char* archive;
    std::string error;
  } refused[] = {
      {"climb.snesmod", "unsafe ZIP path: ../evil.txt"},
      {"nul.snesmod", "unsafe ZIP path: a\\x00b"},
      {"control.snesmod", "unsafe ZIP path: a\\x1bb"},
      {"absolute.snesmod", "unsafe ZIP path: /tmp/evil"},
  };
  std::vector<std::string> args{"sha256"};
  for (const auto& c : refused) args.push_back(mods.dir.file(c.archive));
  std::istringstream digests(python(args));
  for (const auto& c : refused) {
    SCOPED_TRACE(c.archive);
    const std::string path = mods.dir.file(c.archive);
    const std::vector<uint8_t> bytes = read_file(path);
    ASSERT_FALSE(bytes.empty());
    std::string digest;
    std::getline(digests, digest);
    const Install r = install_blob(bytes, digest);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error, c.error);
    auto now = whole_tree();
    now.erase(path);
    auto expected = tree;
    expected.erase(path);
    EXPECT_EQ(now, expected);
  }
  // A link entry is a file holding the target's text; nothing leads out.
  const std::string manifest_path = mods.dir.file("evil.toml");
  write_text(manifest_path, manifest);
  const std::string link = mods.dir.file("link.snesmod");
  const std::string digest = trimmed(python({"link", link, "leak", "/etc/hostname", manifest_path}));
  const Install r = install_blob(read_file(link), digest);
  ASSERT_EQ(r.result, 1) << r.error;
  const std::string leak = mods.package_dir("evil", "1") + "/leak";
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(leak)));
  EXPECT_EQ(read_text(leak), "/etc/hostname");
  EXPECT_TRUE(work_files().empty());
}

// Bytes asked for as one package version whose archive names another: the
// sender does not get to choose what is installed or replaced. Refused
// before anything is written (not even a staging folder comes and goes in
// the mods root), and the player's own package stays byte for byte as it
// was (python's hashlib over its files).
TEST_F(Export_, ReceivedArchiveNamingAnotherPackageThanAskedForIsRefused) {
  mods.add("victim.pkg", "9.9", header("victim.pkg", "9.9") + feature("f"));
  fs::create_directories(mods.package_dir("victim.pkg", "9.9") + "/data");
  ASSERT_TRUE(write_text(mods.package_dir("victim.pkg", "9.9") + "/data/own.txt", "the player's own"));
  ASSERT_TRUE(mods.init()) << last_error();
  const std::string victim = mods.package_dir("victim.pkg", "9.9");
  const std::string spec = mods.dir.file("asked.json");
  auto entries = [](const std::vector<std::string>& manifests) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& m : manifests) list.push_back({{"name", "manifest.toml"}, {"text", m}});
    list.push_back({{"name", "data/own.txt"}, {"text", "replaced by the sender"}});
    return list;
  };
  const std::string innocent = header("innocent", "1.0") + feature("f");
  nlohmann::json specs;
  specs["victim.snesmod"] = entries({header("victim.pkg", "9.9") + feature("f")});
  specs["version.snesmod"] = entries({header("innocent", "9.9") + feature("f")});
  specs["twice.snesmod"] = entries({innocent, header("victim.pkg", "9.9") + feature("f")});
  specs["innocent.snesmod"] = entries({innocent});
  write_text(spec, specs.dump());
  ChildResult made = run_child({"python3", archive_tool(), "make", mods.dir.path(), spec});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto hashlib_tree = [&](const std::string& dir) {
    ChildResult r = run_child({"python3", archive_tool(), "tree", dir});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  const std::string own = hashlib_tree(victim);
  ASSERT_NE(own.find("data/own.txt "), std::string::npos) << own;
  auto modified = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  };
  const struct {
    const char* archive;
    std::string error;
  } refused[] = {
      {"victim.snesmod",
       "the package that arrived is victim.pkg 9.9, not the innocent 1.0 that was asked for; nothing was installed"},
      {"version.snesmod",
       "the package that arrived is innocent 9.9, not the innocent 1.0 that was asked for; nothing was installed"},
      // Two copies of a name: which one would win is no question to answer.
      {"twice.snesmod", "ZIP archive names a path twice: manifest.toml"},
  };
  std::vector<std::string> args{"sha256"};
  for (const auto& c : refused) args.push_back(mods.dir.file(c.archive));
  args.push_back(mods.dir.file("innocent.snesmod"));
  std::istringstream digests(python(args));
  for (const auto& c : refused) {
    SCOPED_TRACE(c.archive);
    const std::vector<uint8_t> bytes = read_file(mods.dir.file(c.archive));
    ASSERT_FALSE(bytes.empty());
    std::string digest;
    std::getline(digests, digest);
    const auto tree = whole_tree();
    const std::string root_time = modified(mods.root), packages_time = modified(mods.root + "/packages");
    char error[512] = "x";
    EXPECT_EQ(snes_mod_runtime_install_requested_blob_c(bytes.data(), uint32_t(bytes.size()), digest.c_str(),
                                                        "innocent", "1.0", error, sizeof error),
              0);
    EXPECT_EQ(std::string(error), c.error);
    EXPECT_EQ(hashlib_tree(victim), own);
    EXPECT_TRUE(whole_tree() == tree) << "a file below the mods root's folder changed";
    EXPECT_EQ(modified(mods.root), root_time) << "something was written in the mods root and taken away";
    EXPECT_EQ(modified(mods.root + "/packages"), packages_time);
    EXPECT_FALSE(fs::exists(mods.root + "/packages/innocent"));
  }
  // Only the version asked for is installed, as sent.
  const std::string path = mods.dir.file("innocent.snesmod");
  const std::vector<uint8_t> bytes = read_file(path);
  std::string digest;
  std::getline(digests, digest);
  ASSERT_EQ(digest.size(), 64u);
  char error[512] = "x";
  char none[1] = "";
  EXPECT_EQ(snes_mod_runtime_install_requested_blob_c(bytes.data(), uint32_t(bytes.size()), digest.c_str(), "innocent",
                                                      none, error, sizeof error),
            0);
  EXPECT_STREQ(error, "refusing to install without the package asked for");
  ASSERT_EQ(snes_mod_runtime_install_requested_blob_c(bytes.data(), uint32_t(bytes.size()), digest.c_str(), "innocent",
                                                      "1.0", error, sizeof error),
            1)
      << error;
  EXPECT_STREQ(error, "");
  ChildResult sent = run_child({"python3", archive_tool(), "entries", path});
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  EXPECT_EQ(hashlib_tree(mods.package_dir("innocent", "1.0")), sent.out);
  EXPECT_EQ(hashlib_tree(victim), own);
  EXPECT_TRUE(work_files().empty());
}

// The digest is hashed as the archive is written: a package of 128 MiB of
// zeros (what a .snesmod of about 130 KB unpacks to) grows the process no
// more than a small one does. Both digests are those the whole archive in
// memory gave (pinned), the small one is python's writer's too, and its
// file of several read pieces exports with the same digest.
TEST(PackageDigest, HashedAsTheArchiveIsWrittenWithTheSameDigest) {
  ModsRoot mods;
  const std::string plain = mods.package_dir("plain", "1"), bomb = mods.package_dir("bomb", "1");
  mods.add("plain", "1", header("plain", "1") + feature("f"));
  std::vector<uint8_t> pattern((size_t(5) << 19) + 7);
  for (size_t i = 0; i < pattern.size(); i++) pattern[i] = uint8_t(i * 7 + (i >> 11));
  fs::create_directories(plain + "/a");
  ASSERT_TRUE(write_file(plain + "/a/pattern.bin", pattern.data(), pattern.size()));
  write_text(plain + "/a-b/two.txt", "two\n");
  write_text(plain + "/empty.dat", "");
  mods.add("bomb", "1", header("bomb", "1") + feature("f"));
  write_text(bomb + "/zeros.bin", "");
  ASSERT_EQ(truncate((bomb + "/zeros.bin").c_str(), off_t(128) << 20), 0);
  ASSERT_TRUE(mods.init()) << last_error();

  std::string small, big;
  const ProcessCost without = measure_cost([&] { small = digest_of("plain", "1"); });
  const ProcessCost with = measure_cost([&] { big = digest_of("bomb", "1"); });
  EXPECT_EQ(small, "54819914c0c8bda5273a0f49cd14b08d176989e3cb8881fb412f46c53df75de5");
  EXPECT_EQ(big, "70f7ca6d7da461d7f9428bf8daaa46c4b6d943ca4acce718d41d943595d74f31");
  ChildResult python = run_child({"python3", writer(), "pack", plain, mods.dir.file("plain.snesmod")});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  EXPECT_EQ(trimmed(python.out), small);
  EXPECT_EQ(export_package("plain", "1").digest, small);
  EXPECT_LT(with.peak_growth_kib, 64 * 1024) << "128 MiB of zeros grew the peak by " << with.peak_growth_kib
                                             << " KiB; the small package by " << without.peak_growth_kib << " KiB";
  std::printf("digest of 128 MiB: %.3f s of CPU, peak +%ld KiB; small package: %.3f s, +%ld KiB\n", with.cpu_seconds,
              with.peak_growth_kib, without.cpu_seconds, without.peak_growth_kib);
}

// Two processes, each over its own mods root: the host exports, the guest
// installs the bytes with the host's digest.
TEST_F(Export_, TwoMachines) {
  TempDir guest_dir;
  const std::string guest = guest_dir.file("mods");
  const std::string blob = mods.dir.file("sent.snesmod");
  ChildResult host = run_child({helper(), "export", mods.root, "exp", "1.0", blob});
  ASSERT_EQ(host.exit_code, 0) << host.err;
  const std::string digest = trimmed(host.out);
  ASSERT_EQ(digest.size(), 64u) << host.out;
  EXPECT_EQ(trimmed(python({"sha256", blob})), digest);
  auto tree = [&](const std::string& dir) { return python({"tree", dir}); };
  const std::string sent = tree(pkg);
  auto guest_tree = [&] {
    std::map<std::string, std::string> t;
    for (const auto& e : fs::recursive_directory_iterator(guest_dir.path()))
      t[e.path().string()] = e.is_regular_file() ? read_text(e.path().string()) : "<folder>";
    return t;
  };

  // The guest already has another version in force.
  const std::string guest_pkg = guest + "/packages/exp";
  fs::create_directories(guest_pkg + "/2.0");
  write_text(guest_pkg + "/2.0/manifest.toml", header("exp", "2.0") + feature("f"));
  write_text(guest + "/state.toml", "format_version = 1\n\n[[package]]\nid = \"exp\"\nversion = \"2.0\"\n");

  // One changed digit: refused, nothing written.
  std::string wrong = digest;
  wrong[63] = wrong[63] == 'f' ? 'e' : 'f';
  const auto before = guest_tree();
  ChildResult refused = run_child({helper(), "install", guest, blob, wrong});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(trimmed(refused.err),
            "the package that arrived is not the one the host sent (digest mismatch); nothing was installed");
  EXPECT_EQ(guest_tree(), before);

  std::string upper = digest;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  ChildResult installed = run_child({helper(), "install", guest, blob, upper});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(trimmed(installed.out), "exp 1.0 " + digest + " " + guest_pkg + "/1.0");
  EXPECT_EQ(tree(guest_pkg + "/1.0"), sent);
  for (const auto& e : fs::directory_iterator(guest))
    EXPECT_NE(e.path().filename().string().rfind(".incoming-", 0), 0u) << e.path();

  // The same id and version again: replaced and in force.
  write_text(guest_pkg + "/1.0/a-b/two.txt", "edited on the guest");
  write_text(guest_pkg + "/1.0/stray.txt", "only on the guest");
  ChildResult again = run_child({helper(), "install", guest, blob, digest});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(trimmed(again.out), "exp 1.0 " + digest + " " + guest_pkg + "/1.0");
  EXPECT_EQ(tree(guest_pkg + "/1.0"), sent);

  // A replacement that fails to install leaves the old version as it was.
  std::vector<uint8_t> broken = read_file(blob);
  const std::string needle = "three";
  auto at = std::search(broken.begin(), broken.end(), needle.begin(), needle.end());
  at = std::search(at + 1, broken.end(), needle.begin(), needle.end());  // the data after the name
  ASSERT_NE(at, broken.end());
  *at = 'T';
  const std::string broken_path = mods.dir.file("broken.snesmod");
  ASSERT_TRUE(write_file(broken_path, broken.data(), broken.size()));
  const auto kept = guest_tree();
  ChildResult failed = run_child({helper(), "install", guest, broken_path, trimmed(python({"sha256", broken_path}))});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(trimmed(failed.err), "ZIP entry checksum failed: deep/er/three.txt");
  EXPECT_EQ(guest_tree(), kept);
}

}  // namespace

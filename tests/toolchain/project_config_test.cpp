// The supported dump's digests live in the tree (vantra/bank00.cfg) so that
// the rebuilt game, configured without options, checks the same dump: a
// configure reads them from there, and digests given with -D are checked and
// written into the tree, every other line kept. A small CMake project of the
// test's own includes the build's cmake/ProjectConfig.cmake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

struct Project {
  TempDir dir;
  Project() {
    run_child({"mkdir", "-p", dir.file("vantra"), dir.file("cmake")});
    EXPECT_TRUE(copy_file(source_dir() + "/cmake/ProjectConfig.cmake", dir.file("cmake/ProjectConfig.cmake")));
    EXPECT_TRUE(copy_file(source_dir() + "/vantra/bank00.cfg", dir.file("vantra/bank00.cfg")));
    EXPECT_TRUE(write_text(dir.file("CMakeLists.txt"),
                           "cmake_minimum_required(VERSION 3.20)\n"
                           "project(Digests NONE)\n"
                           "include(cmake/ProjectConfig.cmake)\n"
                           "message(STATUS \"digests=[${ARDENFALL_ROM_SHA256}][${ARDENFALL_ROM_CRC32}]\")\n"));
  }
  ChildResult configure(std::vector<std::string> args = {}) const {
    std::vector<std::string> argv = {"cmake", "-S", dir.path(), "-B", dir.file("build")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child(argv);
  }
  std::string cfg() const { return read_text(dir.file("vantra/bank00.cfg")); }
};

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  size_t at = text.find("\n" + key + " =");
  EXPECT_NE(at, std::string::npos) << key;
  size_t end = text.find('\n', at + 1);
  return text.substr(0, at + 1) + key + " = " + value + text.substr(end);
}

TEST(ProjectConfig, DigestsTravelThroughTheTree) {
  Project p;
  const std::string original = p.cfg();
  ASSERT_FALSE(original.empty()) << "vantra/bank00.cfg is missing from the tree";
  ChildResult r = p.configure();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("digests=[][]"), std::string::npos) << r.out;

  const std::string sha(64, 'A'), crc = "0123ABCD";
  r = p.configure({"-DARDENFALL_ROM_SHA256=" + sha, "-DARDENFALL_ROM_CRC32=" + crc});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string lower_sha(64, 'a'), lower_crc = "0123abcd";
  EXPECT_NE(r.out.find("digests=[" + lower_sha + "][" + lower_crc + "]"), std::string::npos) << r.out;
  // Only the two lines changed.
  EXPECT_EQ(p.cfg(), replaced(replaced(original, "expected_sha256", lower_sha), "expected_crc32", lower_crc));
  EXPECT_FALSE(file_exists(p.dir.file("vantra/bank00.cfg.tmp")));

  // A configure without options (as the rebuild runs it) finds them in the tree.
  r = p.configure();
  EXPECT_NE(r.out.find("digests=[" + lower_sha + "][" + lower_crc + "]"), std::string::npos) << r.out;
  // The cache forgot the given values: an edit of the tree wins.
  ASSERT_TRUE(write_text(p.dir.file("vantra/bank00.cfg"), "mode = floor\nexpected_crc32 = 89abcdef\n"));
  r = p.configure();
  EXPECT_NE(r.out.find("digests=[][89abcdef]"), std::string::npos) << r.out;

  // A malformed digest stops the configure and leaves the tree alone.
  const std::string before = p.cfg();
  r = p.configure({"-DARDENFALL_ROM_CRC32=xyz"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("ARDENFALL_ROM_CRC32 must be 8 hexadecimal digits"), std::string::npos) << r.err;
  EXPECT_EQ(p.cfg(), before);
}

}  // namespace

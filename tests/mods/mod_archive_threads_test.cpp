// Archives with enough to inflate that several threads share the work: the
// installed tree equals python's extraction (a later copy of a name still
// wins), and of two broken entries the first in the archive's order is the
// one reported, nothing left behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mod_fixture.h"

using namespace ardenfall_test;
using namespace mod_test;
using nlohmann::json;

namespace {

// Text that deflates poorly, so that a few entries hold megabytes.
std::string noise(uint32_t seed, size_t n) {
  std::string s(n, ' ');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = char('!' + (seed >> 16) % 90);
  }
  return s;
}

class ArchiveThreads : public ::testing::Test {
 protected:
  ModsRoot mods;
  VantraLauncherCModProvider p{};
  void SetUp() override {
    ASSERT_TRUE(mods.init()) << last_error();
    p = provider_copy();
  }
  std::string run_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", source_dir() + "/tests/mods/data/archive_tool.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult r = run_child(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  std::string make(const std::string& name, const json& spec) {
    const std::string spec_path = mods.dir.file("specs.json");
    write_text(spec_path, json{{name, spec}}.dump());
    run_tool({"make", mods.dir.path(), spec_path});
    return mods.dir.file(name);
  }
  // Seven entries of 600 KB over three folders, then a short second copy of
  // the first.
  json entries(const std::string& id) {
    json spec = json::array({{{"name", "manifest.toml"}, {"text", header(id, "1") + feature("f")}}});
    for (int i = 0; i < 8; i++) {
      const int n = i == 7 ? 0 : i;
      const std::string name = std::string(1, char('a' + n % 3)) + "/big" + std::to_string(n) + ".txt";
      spec.push_back({{"name", name}, {"text", i == 7 ? std::string("second wins") : noise(uint32_t(i), 600000)}});
    }
    return spec;
  }
};

TEST_F(ArchiveThreads, BigArchiveEqualsPythonsExtraction) {
  const std::string archive = make("big.snesmod", entries("big"));
  ASSERT_EQ(p.install(p.user, archive.c_str()), 1) << p.error(p.user);
  EXPECT_EQ(run_tool({"tree", mods.package_dir("big", "1")}), run_tool({"entries", archive}));
}

TEST_F(ArchiveThreads, TheFirstBrokenEntryInOrderIsReported) {
  json spec = entries("broken");
  spec[6]["crc"] = 1234;  // c/big5.txt
  spec[3]["declared"] = 599999;  // c/big2.txt, earlier
  const std::string archive = make("broken.snesmod", spec);
  EXPECT_EQ(p.install(p.user, archive.c_str()), 0);
  EXPECT_STREQ(p.error(p.user), "cannot inflate ZIP entry: c/big2.txt");
  EXPECT_FALSE(std::filesystem::exists(mods.root + "/packages/broken"));
  for (const auto& e : std::filesystem::directory_iterator(mods.root))
    EXPECT_NE(e.path().filename().string().rfind(".staging-", 0), 0u) << e.path();
}

}  // namespace

// ROM patches: IPS, IPS32 and BPS fixtures written by a python script go
// through the PLAY preparation into the patched-ROM cache, checked with
// python's hashlib and zlib; refused patches leave no file; the MSU-1 offer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "launcher/ips_patch.h"
#include "launcher/launcher_model.h"
#include "machine/cart.h"
#include "tests/support/process_cost.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

// sha1, crc32 (%08x) and sha256 of a file by python.
std::vector<std::string> python_digests(const std::string& path) {
  const char* script =
      "import hashlib,sys,zlib\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "print(hashlib.sha1(d).hexdigest(), '%08x' % (zlib.crc32(d) & 0xffffffff), hashlib.sha256(d).hexdigest(),"
      " '%08X' % (zlib.crc32(d) & 0xffffffff))\n";
  ChildResult r = run_child({"python3", "-c", script, path});
  std::istringstream in(r.out);
  std::vector<std::string> v(4);
  in >> v[0] >> v[1] >> v[2] >> v[3];
  return v;
}

std::vector<std::string> folder(const std::string& dir) { return list_files(dir); }

class Patches : public ::testing::Test {
 protected:
  void SetUp() override {
    // A source ROM of our own with varied bytes, so every action changes something.
    std::vector<uint8_t> rom(8192);
    uint32_t x = 0x1234567;
    for (uint8_t& b : rom) {
      x = x * 1664525u + 1013904223u;
      b = uint8_t(x >> 24);
    }
    source_ = dir_.file("game.sfc");
    ASSERT_TRUE(write_file(source_, rom.data(), rom.size()));
    fixtures_ = dir_.file("fixtures");
    cache_ = dir_.file("cache");
    mkdir(fixtures_.c_str(), 0777);
    mkdir(cache_.c_str(), 0777);
    ChildResult r = run_child({"python3", source_dir() + "/tests/launcher/make_patches.py", source_, fixtures_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_GT(read_file(fixtures_ + "/target.bin").size(), rom.size()) << "the fixture script made no target";
    src_ = python_digests(source_);
    sha256_raw_.clear();
    for (size_t i = 0; i < 64; i += 2) sha256_raw_.push_back(uint8_t(std::stoi(src_[2].substr(i, 2), nullptr, 16)));
    gi_.title = "Ardenfall";
    gi_.system_name = "SUPER NINTENDO";
    gi_.expected_sha256 = sha256_raw_.data();
    gi_.expected_sha256_count = 1;
    gi_.offers_rom_patch = 1;
    gi_.patch_cache_dir = cache_.c_str();
  }
  std::unique_ptr<LauncherModel> model() {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &gi_, nullptr);
    launcher_model_set_rom(m.get(), source_.c_str());
    return m;
  }
  TempDir dir_;
  std::string source_, fixtures_, cache_;
  std::vector<std::string> src_;
  std::vector<uint8_t> sha256_raw_;
  VantraLauncherCGameInfo gi_{};
};

TEST_F(Patches, EachFormatPreparesTheTargetIntoTheCache) {
  const std::vector<uint8_t> before = read_file(source_);
  const std::vector<std::string> target = python_digests(fixtures_ + "/target.bin");
  for (const char* name : {"fix.ips", "fix.ips32", "fix.bps"}) {
    SCOPED_TRACE(name);
    auto m = model();
    ASSERT_EQ(m->rom_status, 1);
    const std::string patch = fixtures_ + "/" + name;
    launcher_model_set_rom_patch(m.get(), patch.c_str());
    EXPECT_EQ(m->settings.RomPatchEnabled, 1);
    EXPECT_TRUE(launcher_model_can_launch(m.get()));  // PLAY prepares the patch itself
    ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1) << m->rom_patch_status;
    EXPECT_STREQ(m->rom_patch_status, "Patch prepared and checksum-verified.");
    const std::string cache = cache_ + "/" + src_[0] + "-" + python_digests(patch)[0] + ".sfc";
    EXPECT_EQ(std::string(m->patched_rom_path), cache);
    EXPECT_EQ(std::string(launcher_model_effective_rom_path(m.get())), cache);
    std::vector<std::string> written = python_digests(cache);
    EXPECT_EQ(written[0], target[0]);
    EXPECT_EQ(std::string(m->settings.RomPatchSha1), written[0]);
    EXPECT_EQ(std::string(m->settings.RomPatchCrc32), written[1]);
    EXPECT_EQ(std::string(m->settings.RomPatchSource), source_);
    EXPECT_EQ(read_file(source_), before);
    // Preparing again rewrites the same file.
    ASSERT_EQ(remove(cache.c_str()), 0);
    ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1);
    EXPECT_TRUE(file_exists(cache));
  }
}

TEST_F(Patches, RefusedPatchesSayWhyAndLeaveNoFile) {
  struct Case {
    const char* patch;
    const char* status;
  } cases[] = {
      {"bad_source.bps", "Patch rejected: wrong source, invalid data, or checksum failure."},
      {"bad_crc.bps", "Patch rejected: wrong source, invalid data, or checksum failure."},
      {"truncated.ips", "Patch rejected: wrong source, invalid data, or checksum failure."},
      {"missing.ips", "Could not read the source ROM or patch file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    auto m = model();
    launcher_model_set_rom_patch(m.get(), (fixtures_ + "/" + c.patch).c_str());
    EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0);
    EXPECT_STREQ(m->rom_patch_status, c.status);
    EXPECT_STREQ(m->patched_rom_path, "");
    EXPECT_TRUE(folder(cache_).empty());
  }
  // A source that does not verify is refused before anything is read.
  auto m = model();
  launcher_model_set_rom(m.get(), (fixtures_ + "/target.bin").c_str());
  launcher_model_set_rom_patch(m.get(), (fixtures_ + "/fix.ips").c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0);
  EXPECT_STREQ(m->rom_patch_status, "The source ROM must verify before applying a patch.");
  // Switched off, PLAY goes on with the plain ROM.
  launcher_model_set_rom(m.get(), source_.c_str());
  launcher_model_toggle_rom_patch(m.get());
  EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 1);
  EXPECT_EQ(std::string(launcher_model_effective_rom_path(m.get())), source_);
  launcher_model_clear_rom_patch(m.get());
  launcher_model_toggle_rom_patch(m.get());
  EXPECT_STREQ(m->rom_patch_status, "Select a patch file first.");
}

TEST_F(Patches, Msu1PatchWritesACopyBesideTheRomAndSelectsIt) {
  const std::string patch = fixtures_ + "/msu1.ips";
  gi_.offers_msu1 = 1;
  gi_.msu1_patch_path = patch.c_str();
  gi_.has_expected_crc32 = 1;
  gi_.expected_crc32 = uint32_t(std::stoul(src_[3], nullptr, 16));
  auto m = model();
  ASSERT_TRUE(m->msu1_patch_offer);
  const std::vector<uint8_t> before = read_file(source_);
  launcher_model_apply_msu1_patch(m.get());
  const std::string out = dir_.file("game.msu1.sfc");
  EXPECT_EQ(std::string(m->rom_path), out);
  EXPECT_EQ(python_digests(out)[0], python_digests(fixtures_ + "/target.bin")[0]);
  EXPECT_EQ(read_file(source_), before);
  EXPECT_FALSE(file_exists(out + ".tmp"));
  // Skipped: the offer stays away, also for another ROM.
  auto n = model();
  launcher_model_skip_msu1_patch(n.get());
  EXPECT_FALSE(n->msu1_patch_offer);
  launcher_model_set_rom(n.get(), source_.c_str());
  EXPECT_FALSE(n->msu1_patch_offer);
}

// Patched ROMs larger than the largest SNES ROM file (8 MiB and a 512-byte
// copier header) are refused with the reason as soon as the patch names the
// size, before the image is made, hashed or cached: a 14-byte IPS patch
// asks for 16 MiB, a 16-byte IPS32 one for 64 MiB, a 31-byte BPS one for a
// byte past the bound. A ROM of exactly that size is made. Each refusal
// costs about what a patch that cannot be read does.
TEST_F(Patches, PatchedRomsAreBoundedByTheLargestRomFile) {
  const std::string too_large =
      "Patch rejected: the patched ROM would be larger than the largest SUPER NINTENDO image (8389120 bytes).";
  auto prepare = [&](const std::string& name, int* result) {
    auto m = model();
    launcher_model_set_rom_patch(m.get(), (fixtures_ + "/" + name).c_str());
    ProcessCost cost = measure_cost([&] { *result = launcher_model_prepare_rom_patch(m.get()); });
    return std::make_pair(std::string(m->rom_patch_status), cost);
  };
  int result = -1;
  const auto [bare_status, bare] = prepare("missing.ips", &result);
  ASSERT_EQ(bare_status, "Could not read the source ROM or patch file.");
  for (const char* name : {"past.ips", "far.ips", "far.ips32", "large.bps"}) {
    SCOPED_TRACE(name);
    const auto [status, cost] = prepare(name, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(status, too_large);
    EXPECT_TRUE(folder(cache_).empty());
    EXPECT_LT(cost.cpu_seconds, bare.cpu_seconds + 0.05) << "beside " << bare.cpu_seconds << " s";
    EXPECT_LT(cost.peak_growth_kib, bare.peak_growth_kib + 4096) << "KiB, beside " << bare.peak_growth_kib;
  }
  const auto [status, cost] = prepare("edge.ips", &result);
  ASSERT_EQ(result, 1) << status;
  const std::vector<std::string> files = folder(cache_);
  ASSERT_EQ(files.size(), 1u);
  const std::string cached = cache_ + "/" + files[0];
  const std::string made = run_python(
      "import sys\nd=open(sys.argv[1],'rb').read()\ns=open(sys.argv[2],'rb').read()\n"
      "print(len(d), d[:len(s)]==s, d[len(s):-1]==bytes(len(d)-len(s)-1), d[-1])",
      {cached, source_});
  EXPECT_EQ(made, "8389120 True True 90\n");

  // The MSU-1 copy keeps to the same bound and leaves the ROM selected.
  gi_.offers_msu1 = 1;
  const std::string far = fixtures_ + "/far.ips32";
  gi_.msu1_patch_path = far.c_str();
  gi_.has_expected_crc32 = 1;
  gi_.expected_crc32 = uint32_t(std::stoul(src_[3], nullptr, 16));
  auto m = model();
  ASSERT_TRUE(m->msu1_patch_offer);
  testing::internal::CaptureStderr();
  launcher_model_apply_msu1_patch(m.get());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, HasSubstr("IPS patch failed (" + far + "): " + too_large));
  EXPECT_EQ(std::string(m->rom_path), source_);
  EXPECT_FALSE(file_exists(dir_.file("game.msu1.sfc")));
}

TEST(IpsApply, EdgeCasesOfTheFormat) {
  const uint8_t rom[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t* out = nullptr;
  size_t len = 0;
  RomPatchRefusal why = RomPatchRefusal(0);
  auto apply = [&](const std::vector<uint8_t>& p, size_t limit = kCartMaxFileBytes) {
    std::free(out);
    out = nullptr;
    why = RomPatchRefusal(0);
    return ips_apply(rom, sizeof rom, p.data(), p.size(), limit, &out, &len, &why);
  };
  auto bytes = [](const char* s, std::initializer_list<uint8_t> tail = {}) {
    std::vector<uint8_t> v(s, s + std::strlen(s));
    v.insert(v.end(), tail);
    return v;
  };
  ASSERT_EQ(apply(bytes("PATCHEOF")), 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), std::vector<uint8_t>(rom, rom + 8));
  EXPECT_EQ(apply(bytes("PATCH")), 0);
  // Offset 16, 4 bytes: a 20-byte image with a zero gap.
  ASSERT_EQ(apply(bytes("PATCH", {0, 0, 16, 0, 4, 9, 9, 9, 9, 'E', 'O', 'F'})), 1);
  ASSERT_EQ(len, 20u);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(out[i], 0) << i;
  // A run of three 0xFF; two stray bytes instead of EOF are accepted.
  ASSERT_EQ(apply(bytes("PATCH", {0, 0, 1, 0, 0, 0, 3, 0xFF, 'E', 'O'})), 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{1, 0xFF, 0xFF, 0xFF, 5}));
  // Bytes after EOF never shorten the image.
  ASSERT_EQ(apply(bytes("PATCHEOF", {0, 0, 4})), 1);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(why, RomPatchRefusal(0)) << "nothing refused";
  // The largest offset IPS32 can name, with the longest record: refused by the
  // limit instead of wrapping or allocating gigabytes.
  EXPECT_EQ(apply(bytes("IPS32", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 1, 'E', 'E', 'O', 'F'})), 0);
  EXPECT_EQ(why, kRomPatchTooLarge);
  // The limit itself is reached, a byte past it refused; a ROM already past
  // it is too.
  const std::vector<uint8_t> to20 = bytes("PATCH", {0, 0, 16, 0, 4, 9, 9, 9, 9, 'E', 'O', 'F'});
  ASSERT_EQ(apply(to20, 20), 1);
  EXPECT_EQ(len, 20u);
  EXPECT_EQ(apply(to20, 19), 0);
  EXPECT_EQ(why, kRomPatchTooLarge);
  EXPECT_EQ(apply(bytes("PATCHEOF"), 7), 0);
  EXPECT_EQ(why, kRomPatchTooLarge);
  EXPECT_EQ(apply(bytes("PATCH", {0, 0, 1, 0, 4, 9})), 0);
  EXPECT_EQ(why, kRomPatchInvalid) << "a record cut short";
  EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>("BPS1"), 4), 3);
  EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>("IPS3"), 4), 0);
  std::free(out);
}

}  // namespace

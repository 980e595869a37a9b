// The shader probe's verdicts kept between runs: the file's lines as hostile
// input (each taken as a verdict or skipped), its bound, and what a damaged
// or oversized file keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/glsl_shader_probe.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;

namespace {

// A digest of 32 bytes of `b`, and its hex as the file writes it.
std::vector<uint8_t> digest_of(uint8_t b) { return std::vector<uint8_t>(kGlslDigestBytes, b); }
std::string hex_of(const std::string& pair) {
  std::string text;
  for (size_t i = 0; i < kGlslDigestBytes; ++i) text += pair;
  return text;
}

// Two digests told apart by their first two bytes.
std::vector<uint8_t> numbered(int n) {
  std::vector<uint8_t> d = digest_of(0x11);
  d[0] = uint8_t(n >> 8);
  d[1] = uint8_t(n);
  return d;
}

std::string verdict_lines(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] != '#') out += line + "\n";
    at = end + 1;
  }
  return out;
}

TEST(ShaderVerdicts, AFileIsTakenOnlyAsVerdicts) {
  const std::string a = hex_of("aa"), b = hex_of("0b"), c = hex_of("c3");
  struct Case {
    const char* name;
    std::string line;
    bool taken;
  } cases[] = {
      {"passed", a + " passed", true},
      {"refused for time", b + " refused time 5.01 230", true},
      {"refused for memory, a line end of a DOS file", c + " refused memory 0.35 401\r", true},
      {"capital hex digits", hex_of("AA") + " passed", false},
      {"a digit short", a.substr(1) + " passed", false},
      {"a digit more", a + "a passed", false},
      {"a NUL byte", a + std::string(" pas\0sed", 8), false},
      {"control bytes", a + " passed\x1b[2J", false},
      {"another verdict", a + " refused crash 1.00 10", false},
      {"a field more", b + " refused time 5.01 230 7", false},
      {"a field less", b + " refused time 5.01", false},
      {"two blanks", b + " refused  time 5.01 230", false},
      {"a blank at the end", a + " passed ", false},
      {"one decimal", b + " refused time 5.1 230", false},
      {"three decimals", b + " refused time 5.011 230", false},
      {"a sign", b + " refused time -5.01 230", false},
      {"seconds past a million", b + " refused time 1000001.00 230", false},
      {"MiB past 2^24", b + " refused time 5.01 16777217", false},
      {"a number past 64 bits", b + " refused time 5.01 99999999999999999999999", false},
      {"a long line", a + " passed" + std::string(200, ' '), false},
      {"a path", "../../etc/passwd passed", false},
  };
  std::string text = "# heading\n\n";
  size_t damaged_expected = 0;
  for (const Case& c : cases) {
    text += c.line + "\n";
    damaged_expected += !c.taken;
    size_t damaged = 0;
    const std::vector<GlslVerdictEntry> one = GlslVerdicts_Parse(c.line.data(), c.line.size(), &damaged);
    EXPECT_EQ(one.size(), c.taken ? 1u : 0u) << c.name;
    EXPECT_EQ(damaged, c.taken ? 0u : 1u) << c.name;
  }
  size_t damaged = 0;
  const std::vector<GlslVerdictEntry> all = GlslVerdicts_Parse(text.data(), text.size(), &damaged);
  EXPECT_EQ(damaged, damaged_expected);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(std::memcmp(all[0].digest, digest_of(0xaa).data(), kGlslDigestBytes), 0);
  EXPECT_EQ(all[0].verdict.kind, GlslKept::kPassed);
  EXPECT_EQ(all[1].verdict.kind, GlslKept::kTooLong);
  EXPECT_EQ(all[1].verdict.centiseconds, 501u);
  EXPECT_EQ(all[1].verdict.peak_mib, 230u);
  EXPECT_EQ(all[2].verdict.kind, GlslKept::kTooLarge);
  EXPECT_EQ(all[2].verdict.centiseconds, 35u);
  EXPECT_EQ(all[2].verdict.peak_mib, 401u);
  // Written back as they were read, a DOS line end aside.
  EXPECT_EQ(verdict_lines(GlslVerdicts_Text(all)),
            a + " passed\n" + b + " refused time 5.01 230\n" + c + " refused memory 0.35 401\n");
}

// A digest met again counts where it was last met, and past the bound the
// oldest go: of 300 lines (the first digest again last), the newest 256.
TEST(ShaderVerdicts, TheNewestAreKeptWithinTheBound) {
  std::string text, want;
  std::vector<std::string> hexes;
  for (int n = 0; n < 300; ++n) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x", n >> 8, n & 255);
    hexes.push_back(hex + hex_of("11").substr(4));
    text += hexes.back() + " passed\n";
  }
  text += hexes[0] + " refused time 6.00 10\n";
  for (int n = 300 - 255; n < 300; ++n) want += hexes[size_t(n)] + " passed\n";
  want += hexes[0] + " refused time 6.00 10\n";
  size_t damaged = 0;
  const std::vector<GlslVerdictEntry> kept = GlslVerdicts_Parse(text.data(), text.size(), &damaged);
  EXPECT_EQ(damaged, 0u);
  EXPECT_EQ(kept.size(), kGlslVerdictsMax);
  EXPECT_EQ(verdict_lines(GlslVerdicts_Text(kept)), want);
}

// The file in the player's folder (here the working folder).
class VerdictsFile : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    GlslVerdicts_ForgetForTest();
  }
  void TearDown() override {
    GlslVerdicts_ForgetForTest();
    ASSERT_EQ(chdir(old_cwd_), 0);
  }
  std::string file() const { return dir_.file(kGlslVerdictsFile); }
  TempDir dir_;
  char old_cwd_[4096];
};

// Each verdict kept is written at once, whole, the newest 256: to a file
// full, two more drop the two oldest. Nothing but the file is left in its
// folder.
TEST_F(VerdictsFile, IsWrittenWholeAndBounded) {
  auto line = [](int n) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x", n >> 8, n & 255);
    return hex + hex_of("11").substr(4) + " passed\n";
  };
  ASSERT_EQ(mkdir(dir_.file("Configs").c_str(), 0755), 0);
  std::string full;
  for (int n = 0; n < int(kGlslVerdictsMax); ++n) full += line(n);
  ASSERT_TRUE(write_text(file(), full));
  for (int n = int(kGlslVerdictsMax); n < int(kGlslVerdictsMax) + 2; ++n)
    GlslVerdicts_Keep(numbered(n).data(), GlslVerdict{GlslKept::kPassed, 0, 0});
  const std::string text = read_text(file());
  EXPECT_EQ(text.rfind("# ", 0), 0u) << "no heading";
  EXPECT_THAT(text, HasSubstr("Delete this file"));
  std::string want;
  for (int n = 2; n < int(kGlslVerdictsMax) + 2; ++n) want += line(n);
  EXPECT_EQ(verdict_lines(text), want);
  EXPECT_EQ(list_files(dir_.file("Configs")), std::vector<std::string>{"shader-verdicts.txt"});
  // What the next run reads.
  GlslVerdicts_ForgetForTest();
  EXPECT_EQ(GlslVerdicts_Find(numbered(int(kGlslVerdictsMax) + 1).data()).kind, GlslKept::kPassed);
  EXPECT_EQ(GlslVerdicts_Find(numbered(1).data()).kind, GlslKept::kNone);
}

// A damaged file loses nothing: its verdicts are taken, it is said, and it
// is kept whole beside the new one before that is written.
TEST_F(VerdictsFile, ADamagedFileIsSaidAndKept) {
  ASSERT_EQ(mkdir(dir_.file("Configs").c_str(), 0755), 0);
  const std::string damaged_text = hex_of("aa") + " passed\n" + std::string("\0\xff garbage\n", 11) +
                                   hex_of("bb") + " refused time 5.01 230\n" + hex_of("cc") + " trusted\n";
  ASSERT_TRUE(write_text(file(), damaged_text));
  testing::internal::CaptureStderr();
  EXPECT_EQ(GlslVerdicts_Find(digest_of(0xaa).data()).kind, GlslKept::kPassed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Shader preset verdicts '" + std::string(kGlslVerdictsFile) + "': 2 damaged lines skipped (the file is kept as '" +
                kGlslVerdictsFile + ".damaged')\n");
  EXPECT_EQ(read_text(file() + ".damaged"), damaged_text);
  GlslVerdicts_Keep(digest_of(0xdd).data(), GlslVerdict{GlslKept::kTooLarge, 42, 300});
  EXPECT_EQ(verdict_lines(read_text(file())), hex_of("aa") + " passed\n" + hex_of("bb") +
                                                  " refused time 5.01 230\n" + hex_of("dd") +
                                                  " refused memory 0.42 300\n");
  EXPECT_EQ(read_text(file() + ".damaged"), damaged_text);
}

// A file past the bound is not read, said, and not written over.
TEST_F(VerdictsFile, AFilePastItsBoundIsNeitherReadNorWrittenOver) {
  ASSERT_EQ(mkdir(dir_.file("Configs").c_str(), 0755), 0);
  std::string text;
  while (text.size() <= kGlslVerdictsFileBytes) text += hex_of("aa") + " passed\n";
  ASSERT_TRUE(write_text(file(), text));
  testing::internal::CaptureStderr();
  EXPECT_EQ(GlslVerdicts_Find(digest_of(0xaa).data()).kind, GlslKept::kNone);
  GlslVerdicts_Keep(digest_of(0xbb).data(), GlslVerdict{GlslKept::kPassed, 0, 0});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Shader preset verdicts '" + std::string(kGlslVerdictsFile) +
                "' not read (too large): presets are tried again and none is kept\n");
  EXPECT_EQ(read_text(file()), text);
}

// Two games that keep verdicts at once (each read the file at its first
// look, then each keeps a verdict of its own) keep both, and what the file
// held before: the writer merges what is there under a lock. Ten rounds,
// each with the file as it was left.
TEST_F(VerdictsFile, TwoGamesKeepingAtOnceKeepBoth) {
  ASSERT_EQ(mkdir(dir_.file("Configs").c_str(), 0755), 0);
  ASSERT_TRUE(write_text(file(), hex_of("aa") + " refused time 5.01 230\n"));
  std::string want = hex_of("aa") + " refused time 5.01 230\n";
  for (int round = 0; round < 10; ++round) {
    GlslVerdicts_ForgetForTest();
    EXPECT_EQ(GlslVerdicts_Find(digest_of(0xaa).data()).kind, GlslKept::kTooLong) << "round " << round;
    const std::vector<int> ends = run_at_once(2, [round](int game) {
      GlslVerdicts_Keep(numbered(2 * round + game).data(), GlslVerdict{GlslKept::kPassed, 0, 0});
      return 0;
    });
    ASSERT_EQ(ends, (std::vector<int>{0, 0})) << "round " << round;
    const std::string text = verdict_lines(read_text(file()));
    for (int game = 0; game < 2; ++game) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02x%02x", (2 * round + game) >> 8, (2 * round + game) & 255);
      const std::string line = hex + hex_of("11").substr(4) + " passed\n";
      EXPECT_THAT(text, HasSubstr(line)) << "round " << round << ": game " << game << "'s verdict was lost";
      want += line;
    }
    EXPECT_EQ(text.size(), want.size()) << "round " << round << ": " << text;
    EXPECT_THAT(text, HasSubstr(hex_of("aa") + " refused time 5.01 230\n")) << "round " << round;
  }
  EXPECT_EQ(list_files(dir_.file("Configs")), std::vector<std::string>{"shader-verdicts.txt"});
}

// A folder the game cannot write (tried as an unprivileged user: root
// writes anyway) loses nothing: with the file there or not, the verdict is
// kept for this run, the file's verdicts still found, the cause said, and
// the folder left as it was.
TEST_F(VerdictsFile, AFolderThatCannotBeWrittenIsSaidAndLosesNothing) {
  static std::string s_log;
  s_log = dir_.file("err.txt");
  ASSERT_TRUE(write_text(s_log, ""));
  ASSERT_EQ(chmod(s_log.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.file("Configs").c_str(), 0755), 0);
  for (const bool there : {true, false}) {
    const std::string before = hex_of("aa") + " passed\n";
    if (there) {
      ASSERT_TRUE(write_text(file(), before));
      ASSERT_EQ(chmod(file().c_str(), 0644), 0);
    }
    ASSERT_EQ(chmod(dir_.file("Configs").c_str(), 0555), 0);
    const int result = run_unprivileged([]() -> int {
      if (!std::freopen(s_log.c_str(), "w", stderr)) return 97;
      GlslVerdicts_ForgetForTest();
      const bool had = GlslVerdicts_Find(digest_of(0xaa).data()).kind == GlslKept::kPassed;
      GlslVerdicts_Keep(digest_of(0xbb).data(), GlslVerdict{GlslKept::kPassed, 0, 0});
      const bool kept = GlslVerdicts_Find(digest_of(0xbb).data()).kind == GlslKept::kPassed;
      std::fflush(stderr);
      return (had ? 2 : 0) + (kept ? 1 : 0);
    });
    ASSERT_EQ(chmod(dir_.file("Configs").c_str(), 0755), 0);
    EXPECT_EQ(result, there ? 3 : 1) << (there ? "with" : "without") << " the file";
    EXPECT_EQ(read_text(s_log), "Shader preset verdicts cannot be kept in '" + std::string(kGlslVerdictsFile) +
                                    "' (Permission denied): presets are tried again next time\n");
    EXPECT_EQ(list_files(dir_.file("Configs")),
              there ? std::vector<std::string>{"shader-verdicts.txt"} : std::vector<std::string>{});
    if (there) {
      EXPECT_EQ(read_text(file()), before);
      ASSERT_EQ(unlink(file().c_str()), 0);
    }
  }
}

}  // namespace

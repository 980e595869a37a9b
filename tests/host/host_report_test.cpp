// Breadcrumbs, JSON escaping and the host's part of the post-mortem report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/host_report.h"
#include "host/post_mortem.h"
#include "tests/support/test_support.h"

using nlohmann::json;

namespace {

// Exercises the report with two controllable clocks, one for breadcrumb times and one for the
// crash copy's file name. Most tests fill the process-wide report state, write it as JSON through
// dump and inspect the parsed result, so invalid text fails in the parser. Because that state is
// shared, tests that read the breadcrumbs first install the clock and reset the report. The file
// tests instead check where crash copies land and that links at the report names are replaced.
uint64_t s_fake_ms;
uint64_t fake_clock() { return s_fake_ms; }

// The host writes only a run of members, not an object, so dump adds the braces and a last member.
// The fragment must therefore end in a comma, or the parser throws.
json dump() {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  fputs("{\n", f);
  host_report_dump_json(f);
  fputs("  \"end\": 0\n}\n", f);
  // open_memstream makes the buffer and its size valid only after a flush or close, so the stream
  // is closed before they are read. The buffer then belongs to the caller, who frees it.
  fclose(f);
  std::string text(buf, size);
  free(buf);
  return json::parse(text);
}

TEST(HostReport, RingKeepsTheLast160OldestFirst) {
  host_report_set_clock_for_test(fake_clock);
  host_report_reset_for_test();
  s_fake_ms = 5000;
  for (int i = 0; i < 200; ++i) {
    host_report_breadcrumb("event %d", i);
    s_fake_ms += 7;
  }
  json r = dump();
  // The index counts all breadcrumbs written and does not wrap at the ring's 160.
  EXPECT_EQ(r["breadcrumbs"]["write_idx"], 200);
  auto& ev = r["breadcrumbs"]["events"];
  ASSERT_EQ(ev.size(), 160u);
  EXPECT_EQ(ev[0]["msg"], "event 40");
  // Of 200 events the first 40 are gone. Event 40 was written at 5000 + 280, so its 280 shows that
  // times count from the first breadcrumb, not from the clock's zero.
  EXPECT_EQ(ev[0]["t_ms"], 40 * 7);
  EXPECT_EQ(ev[159]["msg"], "event 199");
  EXPECT_FALSE(r.contains("fatal"));
}

TEST(HostReport, HostileTextStaysValidJson) {
  host_report_set_clock_for_test(fake_clock);
  host_report_reset_for_test();
  std::string nasty = "quote\" back\\slash\nnew\rret\ttab\x01\x1f end \xc3\xa9";
  host_report_breadcrumb("%s", nasty.c_str());
  host_report_breadcrumb("%s", std::string(300, 'z').c_str());
  host_report_init("Game \"X\"", nullptr);
  host_report_fatal(nasty.c_str());
  json r = dump();
  auto& ev = r["breadcrumbs"]["events"];
  EXPECT_EQ(ev[0]["msg"], nasty);
  // A breadcrumb is cut to 191 characters, so 300 letters lose 109.
  EXPECT_EQ(ev[1]["msg"].get<std::string>().size(), 191u);
  EXPECT_EQ(r["build"]["game"], "Game \"X\"");
  EXPECT_EQ(r["fatal"], nasty);
  EXPECT_EQ(host_report_has_fatal(), 1);
  // Index 3 and not 2, because host_report_init leaves a breadcrumb of its own between the long
  // text and the fatal one.
  EXPECT_EQ(ev[3]["msg"], "FATAL: " + nasty);
}

TEST(HostReport, EscapeStopsWithRoomForTheLongestEscape) {
  char out[10];
  host_report_json_escape("\x01\x02\x03", out, sizeof out);
  EXPECT_STREQ(out, "\\u0001");  // a second \u0002 would not fit in 3 bytes left
  host_report_json_escape("abcdefghij", out, sizeof out);
  // An escape needs 6 bytes and the terminator 1. After four letters 6 of the 10 bytes are left,
  // so writing stops even though a plain letter would fit.
  EXPECT_STREQ(out, "abcd");
}

TEST(HostReport, CrashCopyGoesToTheOutputDirectory) {
  ardenfall_test::TempDir dir;
  std::string src = dir.file("report.json");
  ardenfall_test::write_text(src, "{\"x\": 1}\n");
  host_report_set_output_directory(dir.path().c_str());
  const char* copy = host_report_preserve_crash_copy(src.c_str());
  ASSERT_NE(copy, nullptr);
  std::string name = std::string(copy).substr(dir.path().size() + 1);
  EXPECT_EQ(name.rfind("crash_report_", 0), 0u);
  EXPECT_EQ(ardenfall_test::read_text(copy), "{\"x\": 1}\n");
  EXPECT_EQ(host_report_preserve_crash_copy(dir.file("missing").c_str()), nullptr);
}

time_t fixed_wall_clock() { return 1700000000; }  // 2023-11-14 22:13:20 UTC

// The run report and the crash copy are names the program makes anew each
// time: a link planted at either (the crash copy's name is guessable from
// the clock) is replaced by the report, and the file it named above the
// game folder stays byte for byte (python's hashlib reads it from there).
TEST(HostReport, LinksAtTheReportNamesAreReplaced) {
  ardenfall_test::TempDir root;
  const std::string game = root.file("game"), outside = root.file("outside.txt");
  ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
  ASSERT_TRUE(ardenfall_test::write_text(outside, "the player's own file above the game folder\n"));
  const std::string report = game + "/last_run_report.json", crash = game + "/crash_report_20231114_221320.json";
  // The target is relative to the link's own folder, so from inside the game folder it names
  // outside.txt one level up.
  for (const std::string& at : {report, crash}) ASSERT_EQ(symlink("../outside.txt", at.c_str()), 0) << at;
  const std::vector<std::string> hash = {
      "python3", "-c", "import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
      outside};
  const ardenfall_test::ChildResult before = ardenfall_test::run_child(hash);
  ASSERT_EQ(before.exit_code, 0) << before.err;
  // 64 hexadecimal digits and a newline; without this, two empty outputs would compare equal at
  // the end.
  ASSERT_EQ(before.out.size(), 65u) << "python did not read the file above the game folder";

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working directory and the output directory are both the game folder, so a report name
  // resolved against either meets one of the links.
  ASSERT_EQ(chdir(game.c_str()), 0);
  host_report_set_output_directory(game.c_str());
  host_report_set_wall_clock_for_test(fixed_wall_clock);
  host_report_reset_for_test();
  host_report_fatal("a fatal error: the report keeps a crash copy");
  testing::internal::CaptureStderr();
  vantra_post_mortem_dump("fatal", nullptr);
  const std::string said = testing::internal::GetCapturedStderr();
  host_report_set_wall_clock_for_test(nullptr);
  ASSERT_EQ(chdir(cwd), 0);

  EXPECT_NE(said.find("crash report preserved: " + crash), std::string::npos) << said;
  const ardenfall_test::ChildResult after = ardenfall_test::run_child(hash);
  EXPECT_EQ(after.out, before.out) << "the file above the game folder changed";
  for (const std::string& at : {report, crash}) {
    struct stat st;
    // lstat looks at the name itself; stat would follow a remaining link and call its target a
    // regular file.
    ASSERT_EQ(lstat(at.c_str(), &st), 0) << at;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << at << " is still a link";
    EXPECT_TRUE(json::accept(ardenfall_test::read_text(at))) << at;
  }
}

}  // namespace

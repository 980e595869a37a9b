// The launcher entry without a window: launcher-window.ini, the netplay
// launch record and its .status answer, the picker self-test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_ng_capi_exports.h"
#include "common/util.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

TEST(WindowDimension, Table) {
  struct Case { const char* text; int value; };
  // Both bounds are inclusive, 200 and 16384. Blanks and line ends around the number are ignored,
  // but one other character after it refuses the whole text: "1000px" is 0, not 1000. The twenty
  // nines do not fit 64 bits and must also give 0 rather than a wrapped number.
  const Case cases[] = {{"200", 200},     {"16384", 16384}, {"1080\r\n", 1080}, {"900 \t", 900},
                        {"199", 0},       {"16385", 0},     {"1000px", 0},      {"", 0},
                        {" 1000", 1000},  {"-500", 0},      {"99999999999999999999", 0}, {"12a", 0}};
  for (const Case& c : cases) EXPECT_EQ(launcher_window_dimension(c.text), c.value) << "[" << c.text << "]";
  EXPECT_EQ(launcher_window_dimension(nullptr), 0);
}

// The launcher finds launcher-window.ini through the folder of config_path, so these tests set
// that path and never create config.ini itself. gi_ borrows config_'s characters, so config_ must
// stay unchanged while gi_ points at them.
class WindowIni : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = dir_.file("Configs/config.ini");
    // The folder has to exist before the tests write the ini into it, through the launcher or
    // directly.
    mkdir(dir_.file("Configs").c_str(), 0777);
    std::memset(&gi_, 0, sizeof gi_);
    gi_.config_path = config_.c_str();
  }
  std::string ini() const { return dir_.file("Configs/launcher-window.ini"); }
  void size(int* w, int* h) { launcher_window_size_from_ini(&gi_, w, h); }
  TempDir dir_;
  std::string config_;
  VantraLauncherCGameInfo gi_;
};

TEST_F(WindowIni, RoundTripAndExactText) {
  int w = 0, h = 0;
  size(&w, &h);
  EXPECT_EQ(w, 1080);  // missing file
  EXPECT_EQ(h, 850);
  launcher_window_size_save(&gi_, 1234, 777);
  EXPECT_EQ(read_text(ini()),
            "# Launcher dimensions in logical UI units.\nformat_version=2\nlogical_width=1234\nlogical_height=777\n");
  EXPECT_FALSE(file_exists(ini() + ".tmp"));
  size(&w, &h);
  EXPECT_EQ(w, 1234);
  EXPECT_EQ(h, 777);
  // Out of range sizes are not written.
  launcher_window_size_save(&gi_, 199, 777);
  // One bad side refuses the whole save: the width of 1000 is valid here but is not stored without
  // its height, so the file still holds 1234 by 777.
  launcher_window_size_save(&gi_, 1000, 16385);
  size(&w, &h);
  EXPECT_EQ(w, 1234);
}

TEST_F(WindowIni, VersionAndSizeRules) {
  struct Case { const char* text; int w, h; };
  // The two sides stand or fall together: a missing or invalid one gives 1080 by 850 even if the
  // other is good. For a repeated size the last line wins, so 900 then 950 gives 950. Without
  // version 2 the pair 1076 by 717 counts as the old default and is replaced, while 1090 by 717 is
  // kept as a chosen size. A later version 0 does not undo version 2, and unreadable lines are
  // skipped.
  const Case cases[] = {
      {"format_version=1\nlogical_width=1076\nlogical_height=717\n", 1080, 850},  // an earlier default
      {"format_version=2\nlogical_width=1076\nlogical_height=717\n", 1076, 717},
      {"logical_width=1076\nlogical_height=717\n", 1080, 850},                    // no version: 1
      {"format_version=2\nformat_version=0\nlogical_width=1076\nlogical_height=717\n", 1076, 717},
      {"format_version=2\nlogical_width=199\nlogical_height=700\n", 1080, 850},
      {"format_version=2\nlogical_width=900px\nlogical_height=700\n", 1080, 850},
      {"format_version=2\nlogical_width=900\n", 1080, 850},
      {"format_version=2\nlogical_width=900\nlogical_height=700\nlogical_width=950\n", 950, 700},
      {"format_version=1\nlogical_width=1090\nlogical_height=717\n", 1090, 717},
      {"garbage\n\x01\x02\nlogical_width=800\r\nlogical_height=600\r\nformat_version=3\n", 800, 600},
  };
  for (const Case& c : cases) {
    write_text(ini(), c.text);
    // Starting from 0 shows that the call fills in both values, the defaults included.
    int w = 0, h = 0;
    size(&w, &h);
    EXPECT_EQ(w, c.w) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
  }
}

TEST_F(WindowIni, PathRulesAndFailedWriteKeepsOldFile) {
  launcher_window_size_save(&gi_, 900, 700);
  std::string before = read_text(ini());
  // The temporary file cannot be made: the only name it may take is a folder's.
  static const char* const kOnly[] = {"AAAAAA"};
  // With a single suffix allowed there is no second name to try, so blocking that one name makes
  // the save fail.
  AtomicWriteSetTempSuffixesForTest(kOnly, 1);
  // A folder cannot be opened as a file for writing, not even by root, so the failure does not
  // depend on who runs the test.
  mkdir((ini() + kAtomicTempTag + "AAAAAA").c_str(), 0777);
  launcher_window_size_save(&gi_, 901, 701);
  // Lifts the limit before the next saves, which need to succeed.
  AtomicWriteSetTempSuffixesForTest(nullptr, 0);
  EXPECT_EQ(read_text(ini()), before);
  rmdir((ini() + kAtomicTempTag + "AAAAAA").c_str());

  // No separator: the working folder.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The working folder belongs to the whole process. From here to the change back there are only
  // EXPECT checks, which do not return early, so the old folder is restored even when one fails.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  gi_.config_path = "config.ini";
  launcher_window_size_save(&gi_, 640, 480);
  EXPECT_TRUE(file_exists("launcher-window.ini"));
  gi_.config_path = "Configs\\config.ini";  // the later separator counts
  launcher_window_size_save(&gi_, 650, 480);
  // On Linux a backslash is an ordinary character in a file name, so this is one file called
  // "Configs\launcher-window.ini" in the working folder, not a file inside Configs.
  EXPECT_NE(read_text("Configs\\launcher-window.ini").find("logical_width=650"), std::string::npos);
  ASSERT_EQ(chdir(old), 0);
  // No record, no path, or a folder too long: neither read nor written.
  int w = 0, h = 0;
  launcher_window_size_from_ini(nullptr, &w, &h);
  EXPECT_EQ(w, 1080);
  launcher_window_size_save(nullptr, 640, 480);
  std::string longdir(1004, 'd');
  std::string cfg = "/" + longdir + "/config.ini";
  // Borrowed again: cfg has to outlive the save below.
  gi_.config_path = cfg.c_str();
  launcher_window_size_save(&gi_, 640, 480);  // must not crash or write elsewhere
}

// A netplay backend whose answers a test chooses.
struct Backend {
  // The defaults describe a match that succeeds. The two results have opposite senses:
  // accept_result is 0 for an accepted record, while settle_result is nonzero for a settled
  // session.
  int accept_result = 0;
  std::string reason;
  int settle_result = 1;
  int session_active = 1;
  const char* last_error = nullptr;
  int acks = 0;
  std::string record_seen;
};
// The callbacks are plain functions and ignore their context argument, so they reach the test's
// choices through this pointer, which SetUp sets before each test.
Backend* g_backend = nullptr;

int accept_record(void*, const char* record, char* reason, int capacity) {
  g_backend->record_seen = record;
  // Cuts the reason to the caller's capacity and always ends it with a NUL.
  std::snprintf(reason, size_t(capacity), "%s", g_backend->reason.c_str());
  return g_backend->accept_result;
}
int launch_session(void*, VantraLauncherCNetplaySession* s) {
  // A session that settles but is not active still counts as a failure, which one of the rows
  // below relies on.
  s->active = g_backend->session_active;
  s->session_id = 4242;
  s->local_slot = 1;
  return g_backend->settle_result;
}
const char* last_error(void*) { return g_backend->last_error; }
void ack(void*) { ++g_backend->acks; }

class LaunchRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    g_backend = &backend_;
    // Callbacks not assigned below stay null.
    std::memset(&np_, 0, sizeof np_);
    np_.accept_launch_record = accept_record;
    np_.launch_session = launch_session;
    np_.last_error_code = last_error;
    np_.ack_launch = ack;
    std::memset(&gi_, 0, sizeof gi_);
    gi_.netplay = &np_;
    std::memset(&settings_, 0, sizeof settings_);
    record_ = dir_.file("match.rec");
  }
  // Runs the entry with VANTRA_NETPLAY_LAUNCH set to path.
  int run(const std::string& path, const char* rom = "game.sfc") {
    // Has to be set again for each run, because the entry removes it from the environment, as the
    // check after the call confirms.
    setenv("VANTRA_NETPLAY_LAUNCH", path.c_str(), 1);
    // A marker: a refused launch must leave the caller's buffer as it was, and an accepted one
    // replaces it with the ROM path.
    std::strcpy(out_, "unchanged");
    int r = vantra_launcher_run_window("T", &settings_, &gi_, ".", rom, out_, sizeof out_);
    EXPECT_EQ(getenv("VANTRA_NETPLAY_LAUNCH"), nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);  // no window
    return r;
  }
  // The answer's "why" as python's json reads it; "<ok>" for success.
  std::string answer(const std::string& path) {
    std::string status = path + ".status";
    // A real JSON reader proves that the answer is valid JSON in UTF-8, which comparing text would
    // not. A success must hold "ok" and nothing else. A failure without "why" makes python exit
    // with an error, which the exit code check reports.
    ChildResult c = run_child({"/usr/bin/python3", "-c",
                               "import json,sys\n"
                               "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                               "sys.stdout.write('<ok>' if d['ok'] is True and len(d)==1 else d['why'])",
                               status});
    EXPECT_EQ(c.exit_code, 0) << c.err;
    return c.out;
  }
  TempDir dir_;
  Backend backend_;
  VantraLauncherCNetplayCallbacks np_;
  VantraLauncherCGameInfo gi_;
  VantraLauncherCSettings settings_;
  std::string record_;
  char out_[64];
};

TEST_F(LaunchRecord, AcceptedRecordSettlesSession) {
  write_text(record_, "opaque record");
  EXPECT_EQ(run(record_), 0);
  EXPECT_EQ(backend_.record_seen, "opaque record");
  EXPECT_EQ(read_text(record_ + ".status"), "{\"ok\":true}\n");
  EXPECT_EQ(answer(record_), "<ok>");
  EXPECT_EQ(backend_.acks, 1);
  EXPECT_EQ(settings_.NetplaySession.session_id, 4242u);
  EXPECT_STREQ(out_, "game.sfc");
  // The same record can be launched again, and a null ROM gives an empty path, not the marker.
  EXPECT_EQ(run(record_, nullptr), 0);
  EXPECT_STREQ(out_, "");
}

TEST_F(LaunchRecord, FailuresAnswerWithReasons) {
  write_text(record_, "x");
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string why;
  };
  const std::string empty = dir_.file("empty.rec");
  write_text(empty, "");
  const std::string big = dir_.file("big.rec");
  // 4 MiB is 4,194,304 bytes, so this record is one byte over.
  write_text(big, std::string(4194305, 'a'));
  const std::string missing = dir_.file("missing.rec");
  struct Row { std::string path; std::function<void()> setup; std::string why; };
  // An empty reason from the game gives the stock refusal, and an empty error code leaves off the
  // colon and what follows it. In the reason with special characters, quotes and the backslash
  // come back unchanged, the newline and the tab each become a space, and 0x7F passes through.
  const Row rows[] = {
      {empty, [] {}, "the launch record " + empty + " is empty or too large"},
      {big, [] {}, "the launch record " + big + " is empty or too large"},
      {missing, [] {}, "cannot read the launch record " + missing},
      {record_, [this] { backend_.accept_result = 1; backend_.reason = ""; }, "the game refused the launch record"},
      {record_, [this] { backend_.accept_result = 7; backend_.reason = "bad \"seat\" \\ here\nnext\t\x7f"; },
       "bad \"seat\" \\ here next \x7f"},
      {record_, [this] { backend_.settle_result = 0; backend_.last_error = "relay_down"; },
       "the game could not settle the match: relay_down"},
      {record_, [this] { backend_.session_active = 0; backend_.last_error = ""; },
       "the game could not settle the match"},
      {record_, [this] { gi_.netplay = nullptr; },
       "this build of the game cannot start a match it did not negotiate itself; update the game"},
  };
  for (const Row& r : rows) {
    // Assigns into the same object, so g_backend stays valid. Both resets come before setup,
    // because each row changes only what it needs and the last one takes the netplay callbacks
    // away.
    backend_ = Backend{};
    gi_.netplay = &np_;
    r.setup();
    // Several rows share record_, so an answer left by the row before could otherwise pass for
    // this one's.
    std::remove((r.path + ".status").c_str());
    EXPECT_EQ(run(r.path), 1) << r.why;
    EXPECT_STREQ(out_, "unchanged");
    EXPECT_EQ(answer(r.path), r.why);
    // The launch is acknowledged only once the match is settled, so none of these failures may do
    // it.
    EXPECT_EQ(backend_.acks, 0);
  }
}

TEST_F(LaunchRecord, BytesJsonCannotCarryAreEscaped) {
  write_text(record_, "x");
  backend_.accept_result = 1;
  // FF and FE can never occur in UTF-8, and E2 82 is the start of a three-byte character cut
  // short. Each of these four bytes becomes its own U+FFFD (EF BF BD), while the valid C3 A9
  // stays.
  backend_.reason = std::string("caf\xC3\xA9 \xFF\xFE bad \xE2\x82 end");
  EXPECT_EQ(run(record_), 1);
  EXPECT_EQ(answer(record_), "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD bad \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST_F(LaunchRecord, OverlongRecordPathIsRefusedNotCut) {
  // Folders so deep that the record path passes 1,023 characters.
  std::string path = dir_.path();
  // Each round adds 201 characters. Names of 200 stay under the usual limit of 255 for one name,
  // so only the length of the whole path is unusual.
  while (path.size() < 1000) {
    path.append("/");
    path.append(200, 'n');
    mkdir(path.c_str(), 0777);
  }
  std::string rec = path;
  rec.append("/");
  // Fills the path up to exactly 1,095 characters: a folder path of 1,025 takes the separator and
  // 69 more.
  rec.append(1095 - path.size() - 1, 'r');
  ASSERT_EQ(rec.size(), 1095u);
  write_text(rec, "x");
  EXPECT_EQ(run(rec), 1);
  EXPECT_EQ(backend_.record_seen, "");  // never read under a cut name
  // The one entry is the record itself; a .status file would make it two.
  EXPECT_EQ(list_files(path).size(), 1u);  // and no answer anywhere
}

TEST(PickerSelfTest, ReturnsTwoWithoutWindow) {
  // No desktop dialog on PATH, so the self-test never opens one.
  TempDir empty;
  const char* old_path = getenv("PATH");
  const std::string saved_path = old_path ? old_path : "";
  setenv("PATH", empty.path().c_str(), 1);
  setenv("VANTRA_UI_PICKER_SELFTEST", "1", 1);
  // Set although no such record exists, to show which of the two variables is handled first.
  setenv("VANTRA_NETPLAY_LAUNCH", "/nonexistent/record", 1);
  testing::internal::CaptureStdout();
  char out[8] = "keep";
  EXPECT_EQ(vantra_launcher_run_window(nullptr, nullptr, nullptr, nullptr, nullptr, out, sizeof out), 2);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("[picker-selftest] native_available=0\n"), std::string::npos) << printed;
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  // The self-test comes first: the launch record was not handled.
  EXPECT_NE(getenv("VANTRA_NETPLAY_LAUNCH"), nullptr);
  char exe[8];
  EXPECT_EQ(vantra_launcher_relaunch_exe(exe, sizeof exe), 0);
  // A loop of ours: the window fails to open before any loop would run.
  launcher_set_ui_run([](LauncherPlatform*, LauncherModel*, const LauncherTheme*) {
    // ADD_FAILURE because the fatal ASSERT macros return without a value, which a function
    // returning int cannot do.
    ADD_FAILURE() << "the loop ran without a window";
    return 2;
  });
  for (const char* off : {"0", "false", ""}) {
    setenv("VANTRA_UI_PICKER_SELFTEST", off, 1);
    unsetenv("VANTRA_NETPLAY_LAUNCH");
    // SDL refuses an unknown driver name, so starting video fails on any machine. The loop
    // installed above matters: without one the entry gives up before it tries SDL, and this path
    // would not be reached.
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    // Not the self-test: the window is tried, fails, and the result is 2.
    EXPECT_EQ(vantra_launcher_run_window(nullptr, nullptr, nullptr, nullptr, nullptr, out, sizeof out), 2) << off;
  }
  // The installed loop lasts beyond this test, so it is taken out again.
  launcher_set_ui_run(nullptr);
  setenv("PATH", saved_path.c_str(), 1);
}

TEST(WindowLoop, WithoutOneNoWindowOpens) {
  // A program that installed no loop (the launcher's UI is not in it)
  // answers as without a display, before SDL is started.
  unsetenv("VANTRA_UI_PICKER_SELFTEST");
  // Either variable would send the entry down another path before it looks for a loop.
  unsetenv("VANTRA_NETPLAY_LAUNCH");
  launcher_set_ui_run(nullptr);
  char out[8] = "keep";
  EXPECT_EQ(vantra_launcher_run_window("T", nullptr, nullptr, ".", nullptr, out, sizeof out), 2);
  // A window that fails to open also gives 2, so this check is what shows that SDL was not even
  // tried.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_STREQ(out, "keep");
}

}  // namespace

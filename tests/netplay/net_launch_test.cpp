// The launch record handed to the game's launcher through
// VANTRA_NETPLAY_LAUNCH: the ROM runner (which lends the backend, as the
// rebuilt game does) answers in <record>.status, read by python; the setup
// build, which lends none, refuses every record.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

std::string record(const std::string& ticket, long long expires) {
  return "vantra-netplay-launch 1\nsession=4242\nslot=1\nslots=2\ntransport=0\nhub=127.0.0.1:7700\nticket=" + ticket +
         "\ndelay=2\nrollback=1\nprediction=8\nexpires=" + std::to_string(expires) + "\n";
}

// Runs `exe --launcher <rom>` with the record and returns what python reads
// from the status file: "ok" or the refusal's reason.
std::string hand_over(const std::string& exe, const TempDir& dir, const std::string& body) {
  std::string path = dir.file("launch.rec");
  std::string status = path + ".status";
  unlink(status.c_str());
  EXPECT_TRUE(write_file(path, body.data(), body.size()));
  std::vector<std::string> roms = list_files(test_rom_dir(), ".sfc");
  EXPECT_FALSE(roms.empty()) << "no assembled test ROMs in " << test_rom_dir();
  if (roms.empty()) return "";
  ChildOptions o;
  o.cwd = dir.path();
  o.headless = false;
  o.set_env = {{"VANTRA_NETPLAY_LAUNCH", path}, {"SDL_AUDIODRIVER", "dummy"}, {"ZOVOROROVU_RUN_FRAMES", "2"}};
  BackgroundChild child({exe, "--launcher", test_rom_dir() + "/" + roms[0]}, o, dir.path());
  // The answer is the state to wait for; what the game does next is not ours.
  EXPECT_TRUE(child.wait_for([&] { return file_exists(status); }, 60)) << child.err();
  child.signal(SIGKILL);
  child.finish(10);
  write_text(dir.file("read.py"),
             "import json, sys\n"
             "d = json.load(open(sys.argv[1]))\n"
             "print('ok' if d.get('ok') is True else d.get('why', '?'), end='')\n");
  ChildResult r = run_child({"/usr/bin/python3", dir.file("read.py"), status});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(NetplayLaunch, TheRomRunnerAcceptsAGoodRecordAndRefusesBadOnesWithTheirReasons) {
  TempDir dir;
  std::string exe = dir.file("ardenfall_rom_runner");
  ASSERT_TRUE(copy_file(rom_runner_path(), exe, true));
  const std::string ticket = "00112233445566778899aabbccddeeff";
  const long long later = (long long)std::time(nullptr) + 3600;
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
  } cases[] = {
      {"good", record(ticket, later), "ok"},
      {"empty", "", "the launch record " + dir.file("launch.rec") + " is empty or too large"},
      {"4 MiB + 1", std::string(4194305, 'x'), "the launch record " + dir.file("launch.rec") + " is empty or too large"},
      {"wrong ticket", record("00112233445566778899aabbccddeeZZ", later), "the ticket is not 32 hex digits"},
      {"short ticket", record("0011", later), "the ticket is not 32 hex digits"},
      {"expired", record(ticket, 1000), "the match has expired"},
      {"unknown field", record(ticket, later) + "shell=rm -rf /\n", "the launch record has a field this game does not know"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hand_over(exe, dir, c.body), c.answer);
  }
}

TEST(NetplayLaunch, TheSetupBuildLendsNoBackendAndRefusesTheRecord) {
  TempDir dir;
  ASSERT_TRUE(install_brightwick(dir.path()));
  EXPECT_EQ(hand_over(dir.file("Brightwick"), dir, record("00112233445566778899aabbccddeeff",
                                                           (long long)std::time(nullptr) + 3600)),
            "this build of the game cannot start a match it did not negotiate itself; update the game");
}

}  // namespace

// Relaunch starts this executable again (the AppImage file when it is one)
// with the given arguments and the current environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host_relaunch.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

TEST(HostRelaunch, StartsTheAppImageWithArgumentsAndEnvironment) {
  TempDir dir;
  std::string fifo = dir.file("answer");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The "AppImage" reports its arguments and one inherited variable through
  // the fifo; opening the fifo waits for it.
  std::string app = dir.file("Game.AppImage");
  write_text(app, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" \"$ARDENFALL_RELAUNCH_PROBE\" > '" + fifo + "'\n");
  chmod(app.c_str(), 0755);
  setenv("APPIMAGE", app.c_str(), 1);
  setenv("ARDENFALL_RELAUNCH_PROBE", "kept", 1);
  const char* args[] = {"--no-launcher", "--resume-state", "/tmp/r.sav", "--rom", "/roms/a b.sfc"};
  ASSERT_EQ(zovororovu_host_relaunch(5, args), 1);
  FILE* f = fopen(fifo.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[1024] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), app + "|--no-launcher|--resume-state|/tmp/r.sav|--rom|/roms/a b.sfc|kept|");
}

TEST(HostRelaunch, RefusesTooManyArgumentsAndAMissingExecutable) {
  const char* many[33];
  for (auto& a : many) a = "x";
  EXPECT_EQ(zovororovu_host_relaunch(33, many), 0);
  setenv("APPIMAGE", "/nonexistent/Game.AppImage", 1);
  EXPECT_EQ(zovororovu_host_relaunch(0, nullptr), 0);
  EXPECT_EQ(g_relaunch.requested, 0);
}

}  // namespace

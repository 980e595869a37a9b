// The command-line parser and the executable-relative paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_args.h"
#include "host/host_paths.h"

namespace {

struct Parsed {
  std::vector<std::string> storage;  // the parsed vector points into it
  int ok;
  HostArgs args;
  std::vector<std::string> left;  // what stayed in the vector after element 0
};

Parsed parse(std::vector<std::string> in) {
  Parsed p{};
  p.storage = std::move(in);
  p.storage.insert(p.storage.begin(), "game");
  std::vector<char*> v;
  for (auto& s : p.storage) v.push_back(s.data());
  v.push_back(nullptr);
  int argc = (int)p.storage.size();
  char** argv = v.data();
  p.ok = zovororovu_host_args_parse(&argc, &argv, &p.args);
  for (int i = 1; i < argc; ++i) p.left.push_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr);
  return p;
}

std::string cwd() {
  char buf[1024];
  return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(HostArgs, OptionsAndPositionals) {
  Parsed p = parse({"a.sfc", "b.sfc", "--paused", "--expose-coverage-mod", "--coverage-capture=off", "-", "",
                    "--odd", "--framedump", "frames"});
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(std::string(p.args.rom), cwd() + "/a.sfc");
  EXPECT_EQ(std::string(p.args.framedump), cwd() + "/frames");
  EXPECT_EQ(p.args.paused, 1);
  EXPECT_EQ(p.args.expose_coverage_mod, 1);
  EXPECT_EQ(p.args.coverage_capture, 0);
  EXPECT_EQ(p.left, (std::vector<std::string>{"b.sfc", "-", "", "--odd"}));
}

TEST(HostArgs, RomFlagWinsAndLastValueKept) {
  Parsed p = parse({"pos.sfc", "--rom", "/abs/flag.sfc", "--config", "one.ini", "--config", "/etc/two.ini"});
  ASSERT_EQ(p.ok, 1);
  EXPECT_STREQ(p.args.rom, "/abs/flag.sfc");
  EXPECT_STREQ(p.args.config, "/etc/two.ini");
  EXPECT_EQ(p.args.coverage_capture, -1);
  EXPECT_TRUE(p.left.empty());
}

TEST(HostArgs, FailuresAndHelp) {
  EXPECT_EQ(parse({"--resume-state"}).ok, 0);
  EXPECT_EQ(parse({"--coverage-capture=yes"}).ok, 0);
  EXPECT_EQ(parse({"--launcher", "--no-launcher"}).ok, 0);
  Parsed h = parse({"-h", "--launcher", "--no-launcher", "--bogus"});
  EXPECT_EQ(h.ok, 1);
  EXPECT_EQ(h.args.help, 1);
  EXPECT_EQ(zovororovu_host_args_parse(nullptr, nullptr, nullptr), 0);
}

TEST(HostArgs, RejectUnknown) {
  char a0[] = "game", dash[] = "-", plain[] = "x", bad[] = "--nope";
  char* ok[] = {a0, dash, plain, nullptr};
  EXPECT_EQ(zovororovu_host_args_reject_unknown(3, ok, nullptr, nullptr), 1);
  char* ko[] = {a0, plain, bad, nullptr};
  EXPECT_EQ(zovororovu_host_args_reject_unknown(3, ko, nullptr, nullptr), 0);
}

TEST(HostArgs, LongPathStaysAsWritten) {
  std::string longname(1100, 'x');
  Parsed p = parse({"--script", longname});
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(std::string(p.args.script), longname);
}

TEST(HostPaths, AbsPath) {
  char out[1024];
  EXPECT_EQ(zovororovu_abspath("/a/b", out, sizeof out), 1);
  EXPECT_STREQ(out, "/a/b");
  EXPECT_EQ(zovororovu_abspath("rel/x", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), cwd() + "/rel/x");
  EXPECT_EQ(zovororovu_abspath("", out, sizeof out), 0);
  EXPECT_EQ(zovororovu_abspath("/abc", out, 4), 0);
  EXPECT_EQ(zovororovu_abspath("/abc", out, 5), 1);
}

TEST(HostPaths, AppImageDecidesTheExecutable) {
  setenv("APPIMAGE", "/home/player/Games/Ardenfall.EXE", 1);
  char out[1024];
  EXPECT_EQ(zovororovu_exe_path(out, sizeof out), 1);
  EXPECT_STREQ(out, "/home/player/Games/Ardenfall.EXE");
  EXPECT_EQ(zovororovu_exe_basename(out, sizeof out), 1);
  EXPECT_STREQ(out, "Ardenfall");
  EXPECT_EQ(zovororovu_exe_dir_path("Configs/rom.cfg", out, sizeof out), 1);
  EXPECT_STREQ(out, "/home/player/Games/Configs/rom.cfg");
  EXPECT_EQ(zovororovu_exe_dir_path("x", out, 20), 0);

  setenv("APPIMAGE", "/opt/.exe", 1);
  EXPECT_EQ(zovororovu_exe_basename(out, sizeof out), 1);
  EXPECT_STREQ(out, ".exe");
  setenv("APPIMAGE", "noslash", 1);
  EXPECT_EQ(zovororovu_exe_dir_path("x", out, sizeof out), 0) << "a path without a folder is unknown";
  unsetenv("APPIMAGE");

  EXPECT_EQ(zovororovu_exe_path(out, sizeof out), 1);
  char self[1024];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  EXPECT_STREQ(out, self);
}

}  // namespace

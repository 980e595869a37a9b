// The rebuild host in this process: project discovery and the setup flow it
// wires, toolchain discovery, activation and install (from a zip or from a
// release host of ours on 127.0.0.1), the step runner and its messages, the
// generator's protocol and the rebuild's configure and build, with fake
// cmake and generator scripts where the real ones would be slow.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/toolchain/toolchain_fixture.h"

using namespace ardenfall_test;
using namespace toolchain_test;

namespace {

// A project tree: the generator script and the project marker.
void make_tree(const std::string& root, const std::string& cli = "") {
  // An empty cli copies the real generator from the source folder, so a test runs the code it
  // checks. A case that needs one output or exit status passes its own script text.
  write_script(root + "/zovororovu/zovororovu_cli.py",
               cli.empty() ? read_text(source_dir() + "/zovororovu/zovororovu_cli.py") : cli);
  run_child({"mkdir", "-p", root + "/vantra"});
  write_text(root + "/vantra/bank00.cfg", "mode = floor\n");
}

// Enters a folder for one scope and goes back in the destructor. The working folder belongs to the
// whole process, so it must be restored even when an assertion returns early. Declare it after the
// TempDir it enters: destruction runs in reverse, and the process then leaves the folder before
// the TempDir goes.
class Cwd {
 public:
  explicit Cwd(const std::string& dir) {
    char buf[4096];
    // If getcwd fails there is no folder to go back to, so the destructor goes to the root folder
    // instead.
    saved_ = getcwd(buf, sizeof buf) ? buf : "/";
    // A fatal ASSERT cannot be used in a constructor, so a failed chdir is only recorded and the
    // test goes on in the old folder.
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  // The negation uses the result of chdir: a plain cast to void does not quiet the unused-result
  // warning in every compiler, and a destructor could do nothing about a failure.
  ~Cwd() { (void)!chdir(saved_.c_str()); }

 private:
  std::string saved_;
};

// The braces set every field not named here to zero or null, so a test sees just these four
// settings.
CodegenHostConfig brightwick_config() {
  CodegenHostConfig c{};
  c.display_name = "Ardenfall";
  c.config_roots = 1;
  c.cmake_target = "Brightwick";
  c.executable_name = "Brightwick";
  return c;
}

// ---- project discovery and the setup flow ----

TEST(CodegenWiring, DiscoveryWalksUpAtMostEightFolders) {
  EnvGuard env;
  TempDir t;
  std::string root = t.file("tree");
  make_tree(root);
  // Builds root/d1/d2 and so on down to d8, one level for each turn because mkdir makes no missing
  // parents. With the root that is nine folders, one more than the walk may test.
  std::string deep = root;
  for (int i = 1; i <= 8; ++i) {
    deep += "/d" + std::to_string(i);
    mkdir(deep.c_str(), 0755);
  }
  // APPIMAGE points outside the tree, so in the cases below only the working folder can lead to
  // the root.
  setenv("APPIMAGE", t.file("elsewhere/Brightwick").c_str(), 1);
  CodegenHostConfig cfg = brightwick_config();
  struct Case {
    std::string cwd;
    bool found;
  } cases[] = {
      {root, true},
      {root + "/d1/d2/d3", true},
      {root + "/d1/d2/d3/d4/d5/d6/d7", true},         // the eighth folder tested is the root
      {root + "/d1/d2/d3/d4/d5/d6/d7/d8", false},     // nine would be needed
      {t.path(), false},
  };
  for (const Case& c : cases) {
    // Lives for one turn of the loop, so each case starts from the original folder and not from
    // the one before. The record below is new each time for the same reason.
    Cwd cwd(c.cwd);
    VantraLauncherCGameInfo gi{};
    zovororovu_codegen_host_apply(&gi, &cfg);
    EXPECT_EQ(gi.setup_flow, c.found ? 1 : 0) << c.cwd;
    if (c.found) {
      // Each path that is found begins with the root, so cutting it to the root's length gives the
      // root itself, whatever the depth of the start.
      EXPECT_EQ(std::string(codegen_host_project_root()), c.cwd.substr(0, root.size())) << c.cwd;
    }
  }
  // The environment variable names a root wherever the process stands.
  setenv("ZOVOROROVU_PROJECT_ROOT", root.c_str(), 1);
  // This is the folder that found nothing in the last case above, so a root found now can only
  // come from the variable.
  Cwd cwd(t.path());
  VantraLauncherCGameInfo gi{};
  zovororovu_codegen_host_apply(&gi, &cfg);
  EXPECT_EQ(gi.setup_flow, 1);
  EXPECT_EQ(std::string(codegen_host_project_root()), root);
}

TEST(CodegenWiring, SetupBuildGetsTheRebuildFlow) {
  EnvGuard env;
  TempDir t;
  std::string root = t.file("tree");
  make_tree(root);
  // The setup program sits in build-setup, while the game is expected in build further down: the
  // folder of the running program is not taken as the build folder.
  setenv("APPIMAGE", (root + "/build-setup/Brightwick").c_str(), 1);
  Cwd cwd(root);
  CodegenHostConfig cfg = brightwick_config();
  VantraLauncherCGameInfo gi{};
  zovororovu_codegen_host_apply(&gi, &cfg);
  EXPECT_EQ(gi.setup_flow, 1);
  EXPECT_EQ(gi.setup_toolchain_step, 1);
  EXPECT_EQ(gi.setup_prepare_from_selection, 1);
  EXPECT_EQ(gi.setup_chain_rebuild, 1);
  EXPECT_EQ(gi.setup_relaunch_after_build, 1);
  // This test program carries no generated code: a setup build needs its setup.
  EXPECT_EQ(gi.sources_missing, 1);
  EXPECT_EQ(gi.setup_auto_finish, 1);
  EXPECT_STREQ(gi.setup_step_label, "Generate C sources & rebuild");
  // The escaped bytes are UTF-8: E2 80 A6 is an ellipsis and E2 80 94 a dash. A hex escape takes
  // in every hex digit that follows it, so the space after the dash in the texts below also ends
  // the escape.
  EXPECT_STREQ(gi.prepare_button_label, "Generate & rebuild\xE2\x80\xA6");
  EXPECT_STREQ(gi.prepare_busy_text, "Generating sources\xE2\x80\xA6");
  EXPECT_STREQ(gi.prepare_done_text, "Sources ready \xE2\x80\x94 building\xE2\x80\xA6");
  EXPECT_STREQ(gi.rebuild_busy_text, "Building game\xE2\x80\xA6");
  EXPECT_STREQ(gi.rebuild_done_text, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
  EXPECT_NE(std::string(gi.prepare_help).find("You must legally own this ROM."), std::string::npos);
  // The hooks are compared by address. The other tests call these same functions directly, and
  // this check is what ties their results to the record that the launcher gets.
  EXPECT_EQ(gi.prepare_with_progress, &host_prepare_generate);
  EXPECT_EQ(gi.rebuild, &host_rebuild_game);
  EXPECT_EQ(gi.toolchain_is_ready, &host_toolchain_is_ready);
  EXPECT_EQ(gi.ensure_toolchain, &host_ensure_toolchain_with_progress);
  EXPECT_EQ(gi.toolchain_update_available, &host_toolchain_update_available);
  EXPECT_EQ(gi.toolchain_note, &host_toolchain_note);
  EXPECT_EQ(std::string(codegen_host_build_dir()), root + "/build");
  EXPECT_EQ(std::string(codegen_host_exe_path()), root + "/build/Brightwick");

  // A build folder named by the environment need not exist yet.
  setenv("ZOVOROROVU_BUILD_DIR", t.file("not/yet").c_str(), 1);
  // A new zeroed record for each apply: reusing gi would let values from the first call pass these
  // checks.
  VantraLauncherCGameInfo gi2{};
  zovororovu_codegen_host_apply(&gi2, &cfg);
  EXPECT_EQ(std::string(codegen_host_build_dir()), t.file("not/yet"));
  EXPECT_EQ(gi2.rebuild, &host_rebuild_game);

  // A build folder whose executable path cannot be held: generate only.
  setenv("ZOVOROROVU_BUILD_DIR", ("/" + std::string(1095, 'b')).c_str(), 1);
  // The folder has 1096 characters (the slash and 1095 letters) and "/Brightwick" adds 11, so the
  // executable path would need 1107 and a terminator.
  VantraLauncherCGameInfo gi3{};
  zovororovu_codegen_host_apply(&gi3, &cfg);
  EXPECT_EQ(gi3.setup_flow, 1);
  // The rebuild hook and the chain flag go together: with no hook the flow still generates
  // sources, but the texts must tell the user to rebuild by hand.
  EXPECT_EQ(gi3.rebuild, nullptr);
  EXPECT_EQ(gi3.setup_chain_rebuild, 0);
  EXPECT_STREQ(gi3.prepare_button_label, "Generate sources\xE2\x80\xA6");
  EXPECT_STREQ(gi3.prepare_done_text, "Sources generated. Rebuild manually, then relaunch.");
  EXPECT_NE(std::string(gi3.prepare_help).find("CMake/build dir not found"), std::string::npos);
  EXPECT_EQ(gi3.sources_missing, 1);
}

TEST(CodegenWiring, WithoutAProjectTreeNothingChanges) {
  EnvGuard env;
  TempDir t;
  setenv("APPIMAGE", t.file("Brightwick").c_str(), 1);
  // A copy, because the pointer from getenv may not stay valid once the environment changes. An
  // unset PATH counts as empty, here and in the comparison below.
  std::string path_before = std::getenv("PATH") ? std::getenv("PATH") : "";
  Cwd cwd(t.path());
  CodegenHostConfig cfg = brightwick_config();
  // Both records start zeroed and are compared byte by byte, so a field added to the record later
  // is covered without being named here.
  VantraLauncherCGameInfo gi{}, zero{};
  zovororovu_codegen_host_apply(&gi, &cfg);
  EXPECT_EQ(std::memcmp(&gi, &zero, sizeof gi), 0) << "the record was changed";
  EXPECT_EQ(std::string(std::getenv("PATH") ? std::getenv("PATH") : ""), path_before);
  // Activating a pack exports this variable, so its absence shows that no pack was activated.
  EXPECT_EQ(std::getenv("DUNMARK_TOOLCHAIN_DIR"), nullptr);
  char out[512], err[256];
  // The hooks are not wired in this state, but a direct call must still refuse with a reason. The
  // two messages differ because generating lacks its tools and rebuilding lacks its tree.
  EXPECT_EQ(host_prepare_generate("rom.sfc", out, 512, err, 256, nullptr, nullptr), 0);
  EXPECT_STREQ(err, "Local codegen tools are not available.");
  EXPECT_EQ(host_rebuild_game("rom.sfc", out, 512, err, 256, nullptr, nullptr), 0);
  EXPECT_STREQ(err, "Project tree is not available.");
}

TEST(CodegenWiring, RelaunchRecordsTheRomInOneLine) {
  TempDir t;
  Cwd cwd(t.path());
  ASSERT_TRUE(write_text("rom.cfg", "/old/game.sfc\n"));
  // The file holds one path on one line. A path with a line break would write a second line, so it
  // is refused whole rather than cut, and a lone carriage return is refused too.
  EXPECT_FALSE(write_relaunch_rom_cfg("/a/b.sfc\n/etc/passwd"));
  EXPECT_FALSE(write_relaunch_rom_cfg("/a/b.sfc\r"));
  EXPECT_EQ(read_text("rom.cfg"), "/old/game.sfc\n") << "a refused path changed the file";
  EXPECT_TRUE(write_relaunch_rom_cfg("/roms/Hello World.sfc"));
  EXPECT_EQ(read_text("rom.cfg"), "/roms/Hello World.sfc\n");
  // Looks at the whole folder, not just at the file: neither the refused writes nor the good one
  // may leave a helper file beside it.
  EXPECT_EQ(list_files(t.path()), std::vector<std::string>{"rom.cfg"});
}

// ---- toolchain discovery and activation ----

TEST(CodegenToolchain, PackSearchOrder) {
  EnvGuard env;
  TempDir t;
  char out[1100];
  // The container named by DUNMARK_TOOLCHAIN_DIR is no pack; its "latest" is.
  make_pack(t.file("named/latest"));
  // "aaa" sorts before "latest", so a search that simply took the first name would fail here.
  make_pack(t.file("named/aaa"));
  EXPECT_TRUE(resolve_pack_under(t.file("named").c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), t.file("named/latest"));
  // "offline" before any other entry; hidden entries never.
  make_pack(t.file("cache/zzz"));
  make_pack(t.file("cache/offline"));
  EXPECT_TRUE(resolve_pack_under(t.file("cache").c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), t.file("cache/offline"));
  // The hidden pack is the only entry, so the search has to come back with nothing instead of
  // settling for it.
  make_pack(t.file("hidden/.pack"));
  EXPECT_FALSE(resolve_pack_under(t.file("hidden").c_str(), out, sizeof out));
  // A folder that is itself a pack is returned as it is, with nothing added to the path.
  make_pack(t.file("plain"));
  EXPECT_TRUE(resolve_pack_under(t.file("plain").c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), t.file("plain"));

  // Root resolution: the variable first, then the cache bases in order.
  setenv("DUNMARK_TOOLCHAIN_DIR", t.file("named").c_str(), 1);
  // Both variables lead to a valid pack, so the result shows which one is asked first. Removing
  // them one by one then uncovers the next source in the order.
  setenv("DUNMARK_TOOLCHAIN_CACHE", t.file("cache").c_str(), 1);
  EXPECT_TRUE(resolve_toolchain_root());
  EXPECT_EQ(std::string(codegen_host_toolchain_root()), t.file("named/latest"));
  unsetenv("DUNMARK_TOOLCHAIN_DIR");
  EXPECT_TRUE(resolve_toolchain_root());
  EXPECT_EQ(std::string(codegen_host_toolchain_root()), t.file("cache/offline"));
  unsetenv("DUNMARK_TOOLCHAIN_CACHE");
  setenv("HOME", t.file("home").c_str(), 1);
  // Without this, a value from the machine could supply a base that is asked before the one under
  // HOME.
  unsetenv("XDG_DATA_HOME");
  make_pack(t.file("home/.local/share/dunmark/toolchains/cmake-clang-v1/latest"));
  EXPECT_TRUE(resolve_toolchain_root());
  EXPECT_EQ(std::string(codegen_host_toolchain_root()), t.file("home/.local/share/dunmark/toolchains/cmake-clang-v1/latest"));

  char bases[4][1400];
  setenv("DUNMARK_TOOLCHAIN_CACHE", "/c", 1);
  // The trailing slash is deliberate: the joined path must still have a single slash, as
  // "/d/toolchains" shows below.
  setenv("DUNMARK_DATA_HOME", "/d/", 1);
  setenv("XDG_DATA_HOME", "/x", 1);
  setenv("HOME", "/h", 1);
  // Fatal, because the rows past the returned count would be uninitialised memory. The four bases
  // differ in how much is added: the cache variable is used as it stands, the data home gets the
  // toolchains part, XDG_DATA_HOME also gets "dunmark", and HOME gets ".local/share" in front of
  // that.
  ASSERT_EQ(collect_cache_bases(bases), 4);
  EXPECT_STREQ(bases[0], "/c");
  EXPECT_STREQ(bases[1], "/d/toolchains/cmake-clang-v1");
  EXPECT_STREQ(bases[2], "/x/dunmark/toolchains/cmake-clang-v1");
  EXPECT_STREQ(bases[3], "/h/.local/share/dunmark/toolchains/cmake-clang-v1");
}

TEST(CodegenToolchain, ActivationPrependsEachFolderOnce) {
  EnvGuard env;
  TempDir t;
  std::string pack = t.file("pack");
  make_pack(pack);
  mkdir((pack + "/python").c_str(), 0755);
  mkdir((pack + "/python/bin").c_str(), 0755);
  setenv("DUNMARK_TOOLCHAIN_DIR", pack.c_str(), 1);
  // With PATH unset the result can be compared whole: python/bin, then bin, each followed by a
  // colon, with nothing after the last one.
  unsetenv("PATH");
  ASSERT_TRUE(resolve_toolchain_root());
  activate_toolchain();
  // python/bin is already a substring of PATH, so "python" is not added.
  EXPECT_EQ(std::string(std::getenv("PATH")), pack + "/python/bin:" + pack + "/bin:");
  EXPECT_EQ(std::string(std::getenv("DUNMARK_TOOLCHAIN_DIR")), pack);
  std::string once = std::getenv("PATH");
  char msg[264];
  // Resolving tools again with the pack already active must leave PATH as it is. Otherwise it
  // would grow with every step that looks for its tools.
  resolve_tools(msg, sizeof msg);
  resolve_tools(msg, sizeof msg);
  EXPECT_EQ(std::string(std::getenv("PATH")), once);
}

TEST(CodegenToolchain, ToolResolutionFallsBackAndSaysWhatIsMissing) {
  EnvGuard env;
  TempDir t;
  // HOME moves into the test's own folder and XDG_DATA_HOME is cleared, so a pack installed for
  // the user of this machine cannot supply the tools that the cases leave out.
  setenv("HOME", t.file("home").c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  // Tools the test puts on PATH by name, one folder per case.
  std::map<std::string, std::string> real;
  for (const char* n : {"cmake", "python3", "cc"}) {
    // Looked up now, while PATH is still the machine's: the lambda below replaces it.
    real[n] = which(n);
    ASSERT_FALSE(real[n].empty()) << n << " is not installed";
  }
  std::string pack = t.file("pack");
  make_pack(pack);
  // Makes a folder with links to just the named tools and sets PATH to that folder alone. The
  // names must be keys of the map above, since a name it lacks would give a link to an empty path.
  auto tools = [&](const std::string& dir, std::vector<std::string> names) {
    mkdir(t.file(dir).c_str(), 0755);
    for (const std::string& n : names) symlink(real[n].c_str(), t.file(dir + "/" + n).c_str());
    setenv("PATH", t.file(dir).c_str(), 1);
  };
  char msg[264];
  // Each case adds one tool to the one before, and the message names the first tool still missing:
  // cmake, then python3, then the compiler.
  tools("none", {});
  EXPECT_FALSE(resolve_tools(msg, sizeof msg));
  EXPECT_STREQ(msg, "cmake was not found (no toolchain pack, none on PATH).");
  tools("cmake_only", {"cmake"});
  EXPECT_FALSE(resolve_tools(msg, sizeof msg));
  EXPECT_STREQ(msg, "python3 was not found (no toolchain pack, none on PATH).");
  tools("no_compiler", {"cmake", "python3"});
  EXPECT_FALSE(resolve_tools(msg, sizeof msg));
  EXPECT_STREQ(msg, "No C compiler found (toolchain pack incomplete?).");
  tools("all", {"cmake", "python3", "cc"});
  EXPECT_TRUE(resolve_tools(msg, sizeof msg));
  // Tools found on PATH are kept as bare names. A pack's tool is kept as a full path, as the last
  // part of this test shows.
  EXPECT_STREQ(codegen_host_cmake(), "cmake");
  EXPECT_STREQ(codegen_host_python(), "python3");

  // A pack without an interpreter: cmake from the pack, python from PYTHON.
  setenv("DUNMARK_TOOLCHAIN_DIR", pack.c_str(), 1);
  // An empty folder on PATH, so cmake can only come from the pack and the interpreter only from
  // PYTHON.
  tools("bare", {});
  setenv("PYTHON", real["python3"].c_str(), 1);
  std::string python = real["python3"];
  ASSERT_TRUE(resolve_tools(msg, sizeof msg)) << msg;
  EXPECT_EQ(std::string(codegen_host_cmake()), pack + "/bin/cmake");
  EXPECT_EQ(std::string(codegen_host_python()), python);
}

// ---- install, from a zip or the release host ----

struct InstallCase {
  const char* name;
  // In these cases 0 installs only from a zip, 1 downloads when the tools on PATH do not suffice,
  // and 2 is tried only with a zip, which is installed although usable tools are there.
  int mode;
  bool usable_before;  // system tools on PATH
  bool zip;            // a picked zip
  std::string site;    // "" = our server, "closed" = nothing listening
  std::string digest;  // "" = the zip's own
  int result;
  // Compared as a prefix when the call fails. On success the message has to be empty instead.
  std::string error;   // prefix of the message
  const char* installed;  // folder under the cache that holds a pack afterwards, or ""
};

TEST(CodegenInstall, ModesSourcesAndFailures) {
  EnvGuard env;
  TempDir t;
  std::string pack_src = t.file("src/cmake-clang-v1");
  make_pack(pack_src);
  std::string zip = t.file("pack.zip");
  ASSERT_TRUE(zip_folder(t.file("src"), zip, ""));  // the pack sits in a subfolder of the zip
  std::string served = t.file("served");
  publish_release(served, zip);
  std::string served_bad = t.file("served_bad");
  // The zip is the same, but the published digest is not its own, so the download itself succeeds
  // and only the comparison can refuse it.
  publish_release(served_bad, zip, std::string(64, '0'));
  // Serves the test's whole folder, so the good and the bad release are two paths on one port.
  FakeServer server(t.path());
  ASSERT_GT(server.port(), 0);
  // Copied before the loop, which replaces PATH for each case.
  std::string system_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  // PATH without cmake: only the tools curl, tar, unzip, rm, sh and python need.
  std::string bare = t.file("bare");
  mkdir(bare.c_str(), 0755);
  for (const char* n : {"curl", "tar", "unzip", "rm", "python3", "cc", "find", "touch"})
    symlink(which(n).c_str(), (bare + "/" + n).c_str());

  // Rows that succeed with a closed site also show that the network was not needed: a try to
  // download would have failed as in the "offline" row.
  const std::vector<InstallCase> cases = {
      {"mode 0 without a zip", 0, false, false, "", "", 0, "No portable toolchain found. Enable download", ""},
      {"mode 1, tools already usable", 1, true, false, "closed", "", 1, "", ""},
      {"mode 1 downloads", 1, false, false, "/served", "", 1, "", "latest"},
      {"mode 2 with a zip installs it anyway", 2, true, true, "closed", "", 1, "", "offline"},
      {"mode 0 with a zip", 0, false, true, "closed", "", 1, "", "offline"},
      {"offline", 1, false, false, "closed", "", 0, "Toolchain download failed (curl exit 7). Check your network", ""},
      {"corrupt download", 1, false, false, "/served_bad", "", 0,
       "The downloaded toolchain does not match the release's SHA-256", ""},
  };
  int n = 0;
  for (const InstallCase& c : cases) {
    // Each case has its own cache, so a pack installed by one cannot satisfy the next.
    std::string cache = t.file("cache" + std::to_string(n++));
    setenv("DUNMARK_TOOLCHAIN_CACHE", cache.c_str(), 1);
    // A successful case activates its pack, which exports this variable and puts the pack at the
    // front of PATH. Both are set back here, or the next case would find that pack first.
    unsetenv("DUNMARK_TOOLCHAIN_DIR");
    setenv("PATH", c.usable_before ? system_path.c_str() : bare.c_str(), 1);
    // Nothing listens on the closed port, so the connection is refused. curl reports that as exit
    // 7, the number expected in the "offline" message.
    std::string site = c.site == "closed" ? "http://127.0.0.1:" + std::to_string(closed_port()) : server.url() + c.site;
    setenv("DUNMARK_RELEASE_SITE", site.c_str(), 1);
    Progress p;
    // Starts with text, so a successful call has to clear the message itself to pass the check for
    // an empty one.
    char err[256] = "untouched";
    int r = host_ensure_toolchain_with_progress(c.mode, c.zip ? zip.c_str() : nullptr, err, sizeof err, &Progress::fn, &p);
    EXPECT_EQ(r, c.result) << c.name << ": " << err;
    if (c.result == 0)
      EXPECT_EQ(std::string(err).rfind(c.error, 0), 0u) << c.name << ": " << err;
    else
      EXPECT_STREQ(err, "") << c.name;
    if (c.installed[0]) {
      EXPECT_TRUE(file_exists(cache + "/" + c.installed + "/bin/cmake")) << c.name;
      EXPECT_TRUE(p.saw("Toolchain ready")) << c.name;
      EXPECT_EQ(std::string(codegen_host_toolchain_root()), cache + "/" + c.installed) << c.name;
    }
    // Nothing of a failed or refused download is left to be unpacked later.
    EXPECT_FALSE(file_exists(cache + "/dl/cmake-clang-v1-linux-x64.zip")) << c.name;
    if (c.result == 0) {
      EXPECT_FALSE(file_exists(cache + "/latest/bin/cmake")) << c.name;
    }
  }
}

TEST(CodegenInstall, ZipsAreCheckedBeforeAndAfterUnpacking) {
  EnvGuard env;
  TempDir t;
  make_pack(t.file("src/pack"));
  std::string dest = t.file("cache/offline");
  // An installed pack that must survive every refused zip.
  make_pack(dest, true, "0.9");
  char err[256];
  // Each case spoils a sound pack in one way. The first three have an entry or a link that would
  // lead out of the folder, the last unpacks properly but holds no pack.
  struct Case {
    const char* name;
    std::string extra;
    bool link;
    bool with_cmake;
    std::string message;
  } cases[] = {
      {"entry climbing out", "../escaped.txt", false, true, "The toolchain zip has an entry that leaves its folder"},
      {"absolute entry", "/tmp/escaped.txt", false, true, "The toolchain zip has an entry that leaves its folder"},
      {"link out", "pack/bin/out", true, true, "The toolchain zip has an entry that leaves its folder"},
      {"no bin/cmake", "", false, false, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake)."},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string src = t.file("case" + std::to_string(n));
    make_pack(src + "/pack");
    // Only cmake is taken away, so the refusal rests on that one file.
    if (!c.with_cmake) unlink((src + "/pack/bin/cmake").c_str());
    std::string zip = t.file("case" + std::to_string(n++) + ".zip");
    ASSERT_TRUE(zip_folder(src, zip, "", c.extra, c.link));
    EXPECT_EQ(extract_zip(zip.c_str(), dest.c_str(), err, sizeof err), 0) << c.name;
    EXPECT_EQ(std::string(err).rfind(c.message, 0), 0u) << c.name << ": " << err;
    // Version 0.9 is the pack installed before the loop. Finding it after each refusal shows that
    // the old pack is replaced only once the new one has passed its checks.
    EXPECT_NE(read_text(dest + "/dunmark-toolchain.json").find("0.9"), std::string::npos) << c.name;
    EXPECT_FALSE(file_exists(t.file("escaped.txt"))) << c.name;
    // Unpacking goes to a folder beside the target with ".new" added, and that has to be gone
    // after a refusal.
    EXPECT_FALSE(file_exists(dest + ".new/pack/bin/clang")) << c.name << ": staging left behind";
  }
  // A good zip replaces the pack; its pack in a subfolder becomes the folder.
  std::string zip = t.file("good.zip");
  ASSERT_TRUE(zip_folder(t.file("src/pack"), zip, "wrapper"));
  EXPECT_EQ(extract_zip(zip.c_str(), dest.c_str(), err, sizeof err), 1) << err;
  EXPECT_TRUE(file_exists(dest + "/bin/cmake"));
  // 1.2 is the version make_pack writes when given none, so the new pack's own record took the
  // place of the 0.9 one.
  EXPECT_NE(read_text(dest + "/dunmark-toolchain.json").find("1.2"), std::string::npos);
  EXPECT_EQ(extract_zip(t.file("missing.zip").c_str(), dest.c_str(), err, sizeof err), 0);
  EXPECT_EQ(std::string(err), "Toolchain zip not found: " + t.file("missing.zip"));
}

TEST(CodegenInstall, UpdateCheck) {
  // Parts are compared as numbers, so 1.10 is newer than 1.4, and a leading v of either case is
  // skipped. The call is not symmetric: going from "2" to "2.0" counts as newer because the latest
  // has one more part, while going from "1.2.0" to "1.2" does not. Two empty versions give no
  // update.
  struct V {
    const char* installed;
    const char* latest;
    int newer;
  } versions[] = {{"1.2", "1.2.1", 1}, {"1.2.0", "1.2", 0}, {"v1.4", "1.10", 1}, {"2.0", "2.0", 0}, {"2", "2.0", 1},
                  {"1.3", "V1.2", 0},  {"", "", 0},         {"1.0-rc", "1.0-rc", 0}, {"0.9", "1", 1}};
  for (const V& v : versions)
    EXPECT_EQ(toolchain_version_newer(v.installed, v.latest), v.newer) << v.installed << " vs " << v.latest;

  EnvGuard env;
  TempDir t;
  std::string pack = t.file("cache/latest");
  make_pack(pack, true, "1.2");
  setenv("DUNMARK_TOOLCHAIN_CACHE", t.file("cache").c_str(), 1);
  make_pack(t.file("zipsrc"));
  ASSERT_TRUE(zip_folder(t.file("zipsrc"), t.file("p.zip"), ""));
  // The tag v1.10 is newer than the installed 1.2 only by number, as 10 is above 2; compared as
  // text it would be older.
  publish_release(t.file("www"), t.file("p.zip"), "", "v1.10");
  FakeServer server(t.file("www"));
  setenv("DUNMARK_RELEASE_API", (server.url() + "/api").c_str(), 1);
  char installed[64], latest[64];
  EXPECT_EQ(host_toolchain_update_available(installed, 64, latest, 64), 1);
  EXPECT_STREQ(installed, "1.2");
  EXPECT_STREQ(latest, "v1.10");
  // The answer of the release host is saved in the cache for reading and must not stay there after
  // the check.
  EXPECT_FALSE(file_exists(t.file("cache/dl/latest.json")));
  // No release host: no update, the installed version still reported.
  setenv("DUNMARK_RELEASE_API", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
  // The buffer still holds v1.10 from the first call, so the empty string expected below means the
  // function clears it when the host cannot be reached.
  EXPECT_EQ(host_toolchain_update_available(installed, 64, latest, 64), 0);
  EXPECT_STREQ(installed, "1.2");
  EXPECT_STREQ(latest, "");
}

TEST(CodegenInstall, JsonKeySearch) {
  // The search is a plain text match, not a parser: the value's quote must follow the colon
  // directly, and an empty value counts as not found. Escapes are decoded, but a code outside
  // ASCII, or one cut short, becomes a question mark. A value without its closing quote is taken
  // up to the end of the text.
  struct Case {
    const char* json;
    const char* key;
    int found;
    const char* value;
  } cases[] = {
      {"{\"tag_name\":\"v1.2\"}", "tag_name", 1, "v1.2"},
      {"{\"tag_name\": \"v1.2\"}", "tag_name", 0, ""},  // a blank after the colon: not found
      {"{\"tag_name\":\"\"}", "tag_name", 0, ""},
      {"{\"m\":\"a\\tb\\u0041\\u00e9\\\"q\"}", "m", 1, "a\tbA?\"q"},
      {"{\"m\":\"x\\u12\"}", "m", 1, "x?"},
      {"{\"m\":\"unterminated", "m", 1, "unterminated"},
  };
  for (const Case& c : cases) {
    // Filled beforehand, so a key that is not found must leave an empty string rather than the old
    // contents.
    char out[64] = "junk";
    EXPECT_EQ(json_get_string(c.json, c.key, out, sizeof out), c.found) << c.json;
    EXPECT_STREQ(out, c.value) << c.json;
  }
  // Four bytes hold three characters and the terminator: "abcdef" is cut to "abc", and the call
  // still reports the key as found.
  char small[4];
  EXPECT_EQ(json_get_string("{\"k\":\"abcdef\"}", "k", small, sizeof small), 1);
  EXPECT_STREQ(small, "abc");
}

// ---- the step runner and its messages ----

// A fake cmake: prints what FAKE_MODE asks, logs its arguments to FAKE_LOG.
const char kFakeCmake[] =
    "#!/bin/bash\n"
    "echo \"$*\" >> \"$FAKE_LOG\"\n"
    "case \"$FAKE_MODE\" in\n"
    "  nine) for i in 1 2 3 4 5 6 7 8 9; do echo \"src$i.c: error: bad $i\"; done; exit 2;;\n"
    "  hint) echo 'ninja: error: manifest still dirty after 100 tries'; echo 'x.c: error: one'; exit 1;;\n"
    "  long) printf '%1500s\\n' | tr ' ' x; exit 0;;\n"
    "  many) for i in $(seq 1 200); do echo \"line $i\"; done; exit 0;;\n"
    "  signal) kill -9 $$;;\n"
    "  slow)\n"
    "    if [ \"$1\" = --build ]; then sleep 600 & echo \"$$ $!\" > \"$FAKE_PIDS\"; wait; : > \"$FAKE_OUTPUT\"; exit 0; fi\n"
    "    mkdir -p \"$4\"; : > \"$4/CMakeCache.txt\"; : > \"$4/build.ninja\"; echo configured; exit 0;;\n"
    "  build)\n"
    "    if [ \"$1\" = --build ]; then echo built; [ -n \"$FAKE_OUTPUT\" ] && : > \"$FAKE_OUTPUT\"; exit 0; fi\n"
    "    mkdir -p \"$4\"; : > \"$4/CMakeCache.txt\"; : > \"$4/build.ninja\"; echo configured; exit 0;;\n"
    "  *) exit 0;;\n"
    "esac\n";

// Starts each test with a project tree, the host applied to it and the fake script as cmake. The
// tests then choose the script's behaviour with FAKE_MODE.
class Steps : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = t_.file("tree");
    make_tree(root_);
    ASSERT_TRUE(write_script(t_.file("fakecmake"), kFakeCmake));
    // The script tells its two uses apart by the first argument. For a build that is "--build".
    // For a configure the arguments are "-S root -B build" and so on, so the fourth is the build
    // folder, where it puts the cache and build.ninja.
    setenv("CMAKE", t_.file("fakecmake").c_str(), 1);
    setenv("FAKE_LOG", t_.file("args.log").c_str(), 1);
    setenv("HOME", t_.file("home").c_str(), 1);
    // These variables are cleared and HOME is moved, so no pack of this machine is found and put
    // before the fake script.
    unsetenv("DUNMARK_TOOLCHAIN_DIR");
    unsetenv("DUNMARK_TOOLCHAIN_CACHE");
    unsetenv("XDG_DATA_HOME");
    unsetenv("DUNMARK_DATA_HOME");
    setenv("APPIMAGE", (root_ + "/build-setup/Brightwick").c_str(), 1);
    cwd_ = std::make_unique<Cwd>(root_);
    cfg_ = brightwick_config();
    // Comes last, because it reads the environment and the working folder set above. The host
    // functions called directly in the tests use the paths it finds here.
    zovororovu_codegen_host_apply(&gi_, &cfg_);
    ASSERT_EQ(gi_.setup_flow, 1);
  }
  // Read again on each call, so a test sees what the latest step added. The log is in build,
  // although the setup program runs from build-setup.
  std::string log() const { return read_text(root_ + "/build/zovororovu_rebuild.log"); }
  // The order of these members matters. They are destroyed in reverse, so cwd_ leaves the tree
  // before t_ goes, and env_ outlives both.
  EnvGuard env_;
  TempDir t_;
  std::string root_;
  std::unique_ptr<Cwd> cwd_;
  CodegenHostConfig cfg_;
  VantraLauncherCGameInfo gi_{};
};

TEST_F(Steps, FailureMessagesKeepTheLastErrorLines) {
  char msg[256];
  // The steps below are run directly and not through a hook, so the tools must be resolved first
  // for the step runner to know its cmake.
  ASSERT_TRUE(resolve_tools(msg, sizeof msg)) << msg;
  const char* args[] = {"--build", "x", "--parallel", "--target", "Brightwick"};
  setenv("FAKE_MODE", "nine", 1);
  step_log_open("cmake --build");
  char err[256];
  EXPECT_EQ(run_cmake_posix(args, 5, "--build", nullptr, nullptr, err, 0.3f, sizeof err), 0);
  std::string log_path = root_ + "/build/zovororovu_rebuild.log";
  // Of the nine error lines the message keeps the last two, the newest first, followed by the
  // place of the full log.
  EXPECT_EQ(std::string(err), "cmake --build failed (exit 2).\nsrc9.c: error: bad 9\nsrc8.c: error: bad 8\nLog: " + log_path);
  EXPECT_NE(log().find("\n==== cmake --build ====\nsrc1.c: error: bad 1\n"), std::string::npos) << log();

  setenv("FAKE_MODE", "hint", 1);
  step_log_open("cmake configure");
  EXPECT_EQ(run_cmake_posix(args, 5, "configure", nullptr, nullptr, err, 0.05f, sizeof err), 0);
  // A known ninja complaint becomes an explanation, placed before the error lines. Only the
  // beginning is compared, as the rest of the message follows it.
  EXPECT_EQ(std::string(err).rfind("cmake configure failed (exit 1).\nFiles in this folder are dated in the future", 0), 0u)
      << err;

  // The script kills itself, so there is no exit code to report, and the message then gives exit
  // 1.
  setenv("FAKE_MODE", "signal", 1);
  step_log_open("cmake --build");
  EXPECT_EQ(run_cmake_posix(args, 5, "--build", nullptr, nullptr, err, 0.3f, sizeof err), 0);
  EXPECT_EQ(std::string(err).rfind("cmake --build failed (exit 1).", 0), 0u) << err;

  // A long line arrives in two pieces, both logged.
  setenv("FAKE_MODE", "long", 1);
  step_log_open("cmake --build");
  EXPECT_EQ(run_cmake_posix(args, 5, "--build", nullptr, nullptr, err, 0.3f, sizeof err), 1);
  // The script prints one line of 1500 characters. It is logged as lines of 1023 and 477, which
  // add up to 1500, so nothing is lost at the cut.
  EXPECT_NE(log().find("\n" + std::string(1023, 'x') + "\n" + std::string(477, 'x') + "\n"), std::string::npos);

  // 200 lines: the fraction climbs from the base by 0.005 and falls back every 80.
  setenv("FAKE_MODE", "many", 1);
  Progress p;
  step_log_open("cmake configure");
  EXPECT_EQ(run_cmake_posix(args, 5, "configure", &Progress::fn, &p, err, 0.05f, sizeof err), 1);
  // Fatal, so that the loop checks exactly the 200 lines the script printed.
  ASSERT_EQ(p.reports.size(), 200u);
  for (size_t i = 0; i < p.reports.size(); ++i) {
    // For example report 79 gives 0.05 + 79 * 0.005 = 0.445, and report 80 is back at 0.05. The
    // number of lines is not known in advance, so the bar has to stay within its step's share.
    EXPECT_NEAR(p.reports[i].second, 0.05 + (i % 80) * 0.005, 1e-5) << i;
    EXPECT_EQ(p.reports[i].first, "line " + std::to_string(i + 1));
  }
}

TEST(CodegenSteps, FailureMessageWithoutABuildFolderHasNoLogLine) {
  EnvGuard env;
  // The host keeps its paths for the whole process, so those of an earlier test are dropped first.
  // With no build folder there is no log file, but error lines must still be collected for the
  // message.
  codegen_host_reset_for_test();
  step_log_open("cmake --build");
  step_log_line("a.c: error: first");
  char err[256];
  step_fail_message(err, sizeof err, "cmake --build", 4);
  EXPECT_STREQ(err, "cmake --build failed (exit 4).\na.c: error: first");
  // Twelve bytes hold eleven characters and the terminator, so the text ends inside the word
  // "build".
  step_fail_message(err, 12, "cmake --build", 4);
  EXPECT_STREQ(err, "cmake --bui");
}

// ---- the generator's protocol ----

TEST_F(Steps, GeneratorLinesBecomeStatusAndLog) {
  Progress p;
  step_log_open("zovororovu generate");
  // A phase shows its message, else its phase name, else an empty status, and a missing pct is
  // reported as -1. In the fourth case the blank after the colon hides the message from the key
  // search, so "p2" is shown, while pct may have a blank before its number. A log event without a
  // message and an unknown event report nothing.
  struct Case {
    const char* line;
    const char* status;  // null: no report
    float fraction;
  } cases[] = {
      {"{\"event\":\"phase\",\"phase\":\"lift\",\"pct\":0.5}", "lift", 0.5f},
      {"{\"event\":\"phase\",\"message\":\"Reading\",\"pct\": 0.25}", "Reading", 0.25f},
      {"{\"event\":\"phase\",\"message\":\"No fraction\"}", "No fraction", -1.0f},
      {"{\"event\":\"phase\",\"message\": \"blank\",\"phase\":\"p2\",\"pct\":0.3}", "p2", 0.3f},
      {"{\"event\":\"phase\"}", "", -1.0f},
      {"{\"event\":\"log\",\"message\":\"note \\u00e9\"}", "note ?", -1.0f},
      {"{\"event\":\"error\",\"message\":\"no such word here\"}", "no such word here", -1.0f},
      {"{\"event\":\"other\",\"message\":\"ignored\"}", nullptr, 0},
      {"{\"event\":\"log\"}", nullptr, 0},
      {"plain Error line", nullptr, 0},
  };
  for (const Case& c : cases) {
    // The count before the call tells a line that reports nothing from one that reports an empty
    // status.
    size_t before = p.reports.size();
    generate_dispatch_line(c.line, &Progress::fn, &p);
    if (!c.status) {
      EXPECT_EQ(p.reports.size(), before) << c.line;
      continue;
    }
    ASSERT_EQ(p.reports.size(), before + 1) << c.line;
    EXPECT_EQ(p.reports.back().first, c.status) << c.line;
    EXPECT_FLOAT_EQ(p.reports.back().second, c.fraction) << c.line;
  }
  // Logged: log and error messages and plain lines; phases are not.
  std::string text = log();
  EXPECT_NE(text.find("\nnote ?\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nno such word here\n"), std::string::npos);
  EXPECT_NE(text.find("\nplain Error line\n"), std::string::npos);
  // The phase was reported above but must stay out of the log.
  EXPECT_EQ(text.find("lift"), std::string::npos);
  // Only the plain line with an error word is in the failure message.
  char err[256];
  step_fail_message(err, sizeof err, "zovororovu generate", 2);
  EXPECT_EQ(std::string(err), "zovororovu generate failed (exit 2).\nplain Error line\nLog: " + root_ +
                                   "/build/zovororovu_rebuild.log");
  // Without a callback JSON lines are dropped, plain ones still logged.
  generate_dispatch_line("{\"event\":\"log\",\"message\":\"dropped\"}", nullptr, nullptr);
  // With no callback this line must not reach the log either, although the same kind of event was
  // logged above.
  EXPECT_EQ(log().find("dropped"), std::string::npos);
}

TEST_F(Steps, GeneratorExitStatuses) {
  // Exit 3 is the generator's own sign for a wrong ROM and gets a fixed message without log lines.
  // Another failing code gives the general message with the error lines, and a generator ended by
  // a signal counts as exit 1.
  struct Case {
    const char* script;
    int result;
    std::string error;
  } cases[] = {
      {"import sys\nprint('{\"event\":\"log\",\"message\":\"x\"}')\nsys.exit(3)\n", 0,
       "ROM verification failed (wrong dump)."},
      {"import sys\nprint('Error: the tree is broken')\nsys.exit(2)\n", 0,
       "zovororovu generate failed (exit 2).\nError: the tree is broken\nLog: " + root_ + "/build/zovororovu_rebuild.log"},
      {"import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n", 0, "zovororovu generate failed (exit 1)."},
  };
  for (const Case& c : cases) {
    // Replaces the script in the tree that the host already found, so the hook runs the new one
    // without another apply.
    write_script(root_ + "/zovororovu/zovororovu_cli.py", c.script);
    char out[512] = "", err[256] = "";
    EXPECT_EQ(host_prepare_generate("rom.sfc", out, 512, err, 256, nullptr, nullptr), c.result);
    // Compares only as much as the case names, because the message for a killed generator may go
    // on after that.
    EXPECT_EQ(std::string(err).substr(0, c.error.size()), c.error) << err;
    EXPECT_STREQ(out, "");
  }
  char out[512], err[256];
  // An empty path is refused with its own message, so it does not show up as a failure of the
  // script left by the last case.
  EXPECT_EQ(host_prepare_generate("", out, 512, err, 256, nullptr, nullptr), 0);
  EXPECT_STREQ(err, "No ROM selected.");
}

TEST_F(Steps, RealGeneratorThroughThePrepareHook) {
  std::string rom = test_rom("host_fixture.sfc");
  ASSERT_TRUE(file_exists(rom)) << rom;
  Progress p;
  char out[512], err[256] = "";
  ASSERT_EQ(host_prepare_generate(rom.c_str(), out, 512, err, 256, &Progress::fn, &p), 1) << err;
  // On success the output is the ROM path, passed on for the rebuild step.
  EXPECT_EQ(std::string(out), rom);
  EXPECT_TRUE(file_exists(root_ + "/src/gen/dispatch_v2.c"));
  // Guards the calls of front and back below, and leaves room for the starting, ready and final
  // reports.
  ASSERT_GE(p.reports.size(), 3u);
  EXPECT_EQ(p.reports.front().first, "Starting snesvantra generate\xE2\x80\xA6");
  EXPECT_FLOAT_EQ(p.reports.front().second, 0.02f);
  EXPECT_EQ(p.reports.back().first, "Generate complete");
  EXPECT_FLOAT_EQ(p.reports.back().second, 1.0f);
  EXPECT_TRUE(p.saw("Sources ready"));
  EXPECT_NE(log().find("\n==== zovororovu generate ====\n"), std::string::npos) << log();
  // The marker now exists: a rebuilt game would no longer need its setup.
  EXPECT_EQ(zovororovu_codegen_host_sources_missing(&cfg_), 0);
}

// ---- the rebuild ----

TEST_F(Steps, RebuildConfiguresOnlyWhenItMust) {
  setenv("FAKE_MODE", "build", 1);
  // During a build the script creates this file, in place of the executable a real build would
  // link.
  setenv("FAKE_OUTPUT", (root_ + "/build/Brightwick").c_str(), 1);
  // A source dated an hour ahead is brought back to the present.
  std::string future = root_ + "/vantra/bank00.cfg";
  // Two times, last access and last change. A zip stores local time without its zone, so an
  // unpacked source can lie hours ahead, and ninja then keeps finding its manifest out of date.
  struct timespec times[2] = {{std::time(nullptr) + 3600, 0}, {std::time(nullptr) + 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, future.c_str(), times, 0), 0);
  // The generator's step runs first in a real flow; its section gets the note.
  step_log_open("zovororovu generate");
  Progress p;
  char out[512], err[256] = "";
  ASSERT_EQ(host_rebuild_game("rom", out, 512, err, 256, &Progress::fn, &p), 1) << err;
  EXPECT_EQ(std::string(out), root_ + "/build/Brightwick");
  EXPECT_TRUE(p.saw("Configuring build (first time)\xE2\x80\xA6"));
  EXPECT_TRUE(p.saw("Starting cmake --build\xE2\x80\xA6"));
  EXPECT_EQ(p.reports.back().first, "Build complete");
  struct stat st;
  ASSERT_EQ(stat(future.c_str(), &st), 0);
  // The file may be stamped with the time of the repair, so a few seconds are allowed between the
  // two clock readings.
  EXPECT_LE(st.st_mtime, std::time(nullptr) + 5);
  // The check for dates must come before configuring: its note ends the generator's section, ahead
  // of the configure heading.
  EXPECT_NE(log().find("checked for future-dated files (zip time zone)\n\n==== cmake configure ===="), std::string::npos)
      << log();
  std::string args = read_text(t_.file("args.log"));
  // ninja is on this machine's PATH and no pack is active: -G Ninja alone.
  EXPECT_NE(args.find("-S " + root_ + " -B " + root_ + "/build -DCMAKE_BUILD_TYPE=Release -G Ninja\n"), std::string::npos)
      << args;
  // The job count is always named: `--parallel` alone would ignore the
  // environment's CMAKE_BUILD_PARALLEL_LEVEL.
  EXPECT_NE(args.find("--build " + root_ + "/build --parallel " + std::to_string(build_jobs()) +
                      " --target Brightwick\n"),
            std::string::npos)
      << args;

  // Configured: the next rebuild only builds.
  Progress again;
  // The first run left both the cache and build.ninja, and the two together make the folder count
  // as configured.
  ASSERT_EQ(host_rebuild_game("rom", out, 512, err, 256, &Progress::fn, &again), 1) << err;
  EXPECT_FALSE(again.saw("Configuring build (first time)\xE2\x80\xA6"));
  // A cache without a build system (a failed first configure) configures again.
  unlink((root_ + "/build/build.ninja").c_str());
  Progress third;
  ASSERT_EQ(host_rebuild_game("rom", out, 512, err, 256, &Progress::fn, &third), 1) << err;
  EXPECT_TRUE(third.saw("Configuring build (first time)\xE2\x80\xA6"));

  // A build that succeeds without the executable says where it looked.
  unlink((root_ + "/build/Brightwick").c_str());
  unsetenv("FAKE_OUTPUT");
  // The script still exits with 0 but creates nothing now. Success therefore depends on the file
  // being there, not only on cmake's exit status.
  EXPECT_EQ(host_rebuild_game("rom", out, 512, err, 256, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(err), "Build succeeded but binary missing: " + root_ + "/build/Brightwick");
}

TEST_F(Steps, BuildJobsComeFromTheEnvironmentElseTheProcessors) {
  // The processors this process may run on, as python sees them.
  ChildResult cores = run_child({"python3", "-c", "import os; print(len(os.sched_getaffinity(0)))"});
  ASSERT_EQ(cores.exit_code, 0) << cores.err;
  const std::string all = cores.out.substr(0, cores.out.find('\n'));
  ASSERT_GT(std::atoi(all.c_str()), 0) << cores.out;
  // Only plain decimal digits from 1 to 1024 are accepted. A sign, a leading blank, a trailing
  // letter, zero, 1025 and a number too large for an integer all fall back to the processor count,
  // and none is cut to the nearest allowed value.
  struct Case {
    const char* level;  // null: unset
    std::string jobs;
  } cases[] = {{"3", "3"},      {"1", "1"},   {"1024", "1024"}, {nullptr, all}, {"", all},        {"0", all},
               {"-2", all},     {"abc", all}, {"4x", all},      {"1025", all},  {"99999999999999999999", all},
               {" 2", all}};
  setenv("FAKE_MODE", "build", 1);
  setenv("FAKE_OUTPUT", (root_ + "/build/Brightwick").c_str(), 1);
  for (const Case& c : cases) {
    if (c.level)
      setenv("CMAKE_BUILD_PARALLEL_LEVEL", c.level, 1);
    else
      unsetenv("CMAKE_BUILD_PARALLEL_LEVEL");
    // The script adds to its log, so the line of an earlier case could match by mistake if the
    // file were kept.
    unlink(t_.file("args.log").c_str());
    char out[512], err[256] = "";
    ASSERT_EQ(host_rebuild_game("rom", out, 512, err, 256, nullptr, nullptr), 1) << err;
    std::string args = read_text(t_.file("args.log"));
    EXPECT_NE(args.find("--build " + root_ + "/build --parallel " + c.jobs + " --target Brightwick\n"),
              std::string::npos)
        << (c.level ? c.level : "(unset)") << ": " << args;
  }
}

// A stop during the build ends cmake and what it started (the whole group),
// fails the step with its reason and leaves the previous game as it was; the
// steps after it do not start.
TEST_F(Steps, AStopEndsTheBuildAndEverythingItStarted) {
  // In this mode the build starts a long sleep in the background, writes both process ids and
  // waits. It would touch the game only after that wait.
  setenv("FAKE_MODE", "slow", 1);
  setenv("FAKE_PIDS", t_.file("pids").c_str(), 1);
  setenv("FAKE_OUTPUT", (root_ + "/build/Brightwick").c_str(), 1);
  run_child({"mkdir", "-p", root_ + "/build"});
  ASSERT_TRUE(write_text(root_ + "/build/Brightwick", "the previous game"));
  // Taken before the build, so the comparison at the end covers the whole content of the old game.
  const std::string before = sha256_hex(root_ + "/build/Brightwick");
  int result = -1;
  char out[512] = "", err[256] = "";
  // The hook blocks until the build ends, so it runs on its own thread while this one sends the
  // stop. The result and the message are read only after join, which makes that free of races.
  std::thread worker([&] { result = host_rebuild_game("rom", out, 512, err, 256, nullptr, nullptr); });
  // The build is running once it wrote its own and its child's process ids.
  std::string pids;
  // Waits up to 30 seconds, 3000 turns of 10 ms. The script writes the two ids with a space
  // between them, so a file still missing or empty keeps the loop going.
  for (int i = 0; i < 3000 && pids.find(' ') == std::string::npos; ++i) {
    usleep(10000);
    pids = read_text(t_.file("pids"));
  }
  ASSERT_NE(pids.find(' '), std::string::npos) << "the build never started";
  // For "120 121" the first atol stops at the space and gives 120, and the second starts just
  // after it and gives 121.
  const pid_t cmake = pid_t(std::atol(pids.c_str())), child = pid_t(std::atol(pids.c_str() + pids.find(' ') + 1));
  EXPECT_EQ(host_cancel_setup_job(0), 1);
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(err, "Build stopped: the previous game was kept.");
  // Both gone (the child, reparented, is reaped by its new parent).
  for (pid_t pid : {cmake, child}) {
    bool gone = false;
    // Allows 5 seconds for each process, since a killed one stays listed until its parent has
    // collected it.
    for (int i = 0; i < 500 && !gone; ++i) {
      std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
      // The state letter follows the name in parentheses, so ") Z " marks a zombie, which has
      // ended already. An empty text means the entry is gone.
      gone = stat.empty() || stat.find(") Z ") != std::string::npos;
      if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "process " << pid << " still runs";
  }
  EXPECT_EQ(sha256_hex(root_ + "/build/Brightwick"), before);
  EXPECT_NE(log().find("Build stopped: the previous game was kept."), std::string::npos) << log();
  // Stopped: a later step does not start.
  unlink(t_.file("pids").c_str());
  // The stop outlasts the step it ended. If this call started a build, the script would write the
  // file of ids again, and the next check would find it.
  EXPECT_EQ(host_rebuild_game("rom", out, 512, err, 256, nullptr, nullptr), 0);
  EXPECT_STREQ(err, "Build stopped: the previous game was kept.");
  EXPECT_FALSE(file_exists(t_.file("pids")));
}

TEST_F(Steps, PackNinjaIsNamedToCmake) {
  std::string pack = t_.file("pack");
  make_pack(pack);
  write_script(pack + "/bin/ninja", "#!/bin/sh\nexit 0\n");
  // CMAKE names the fake script too, so the arguments are logged whichever of the two is used.
  write_script(pack + "/bin/cmake", kFakeCmake);
  setenv("DUNMARK_TOOLCHAIN_DIR", pack.c_str(), 1);
  setenv("FAKE_MODE", "build", 1);
  setenv("FAKE_OUTPUT", (root_ + "/build/Brightwick").c_str(), 1);
  char out[512], err[256] = "";
  ASSERT_EQ(host_rebuild_game("rom", out, 512, err, 256, nullptr, nullptr), 1) << err;
  std::string args = read_text(t_.file("args.log"));
  // A ninja from PATH is found by cmake itself, but the pack's own is named by its full path, so
  // the build uses the one that belongs to the pack.
  EXPECT_NE(args.find("-G Ninja -DCMAKE_MAKE_PROGRAM=" + pack + "/bin/ninja\n"), std::string::npos) << args;
}

}  // namespace

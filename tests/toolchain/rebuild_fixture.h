// A project tree with the setup build in a folder of it (build-setup/, this
// build's Brightwick and assets), a fake zenity that answers with a ROM, and
// runs of the setup launcher under the X display with a UI script. The
// wizard's buttons are pressed by their labels once they can be pressed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/toolchain/toolchain_fixture.h"

namespace rebuild_test {

using namespace ardenfall_test;

// The media page's ROM chooser and Generate (which waits for a ROM chosen),
// and the toolchain page's Next.
constexpr const char* kBrowseRom = "press:Browse ROM";
constexpr const char* kGenerate = "press:Generate & rebuild\xE2\x80\xA6";
constexpr const char* kToolchainNext = "press:Next";

class SetupTree {
 public:
  // `tree` is the project root, created empty by the caller or filled here.
  explicit SetupTree(const std::string& root) : root_(root) {}

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // The setup build and the fake dialog; the dialog answers with `rom`.
  void install_setup_build(const std::string& rom) {
    run_child({"mkdir", "-p", path("build-setup"), path("bin"), path("home")});
    ASSERT_TRUE(copy_file(brightwick_path(), path("build-setup/Brightwick"), true));
    ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), path("build-setup/assets").c_str()), 0);
    ASSERT_TRUE(toolchain_test::write_script(path("bin/zenity"), "#!/bin/sh\necho '" + rom + "'\n"));
  }

  // Runs the setup build with the UI script; `path` is the child's PATH
  // after the fake dialog's folder.
  ChildResult run_setup(const std::string& script, const std::string& tools_path,
                        std::vector<std::pair<std::string, std::string>> extra = {}, double timeout = 120,
                        const std::vector<std::string>& unset = {}) const {
    ChildOptions o;
    o.cwd = path("build-setup");
    o.headless = false;
    o.timeout_seconds = timeout;
    o.set_env = {{"PATH", path("bin") + ":" + tools_path},
                 {"HOME", path("home")},
                 {"DUNMARK_TOOLCHAIN_CACHE", path("toolchain-cache")},
                 {"DUNMARK_RELEASE_SITE", "http://127.0.0.1:" + std::to_string(toolchain_test::closed_port())},
                 {"DUNMARK_RELEASE_API", "http://127.0.0.1:" + std::to_string(toolchain_test::closed_port())},
                 {"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                 {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                 {"ZEV_SCRIPT", script},
                 {"SDL_AUDIODRIVER", "dummy"}};
    for (auto& kv : extra) o.set_env.push_back(kv);
    o.unset_env = {"ZOVOROROVU_NO_HANDOFF", "ZOVOROROVU_SETUP_HANDOFF", "ZOVOROROVU_PROJECT_ROOT",
                   "ZOVOROROVU_BUILD_DIR", "DUNMARK_TOOLCHAIN_DIR", "XDG_DATA_HOME", "DUNMARK_DATA_HOME",
                   "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP", "VANTRA_UI_BUILTIN_FILE_PICKER", "APPIMAGE",
                   "ZEV_TEST_HIDDEN"};
    o.unset_env.insert(o.unset_env.end(), unset.begin(), unset.end());
    for (auto& kv : extra)
      for (auto it = o.unset_env.begin(); it != o.unset_env.end();)
        it = *it == kv.first ? o.unset_env.erase(it) : it + 1;
    ChildResult r = run_child({path("build-setup/Brightwick"), "--launcher"}, o);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out) << r.err;
    return r;
  }

 private:
  std::string root_;
};

// A folder of links to the named tools of this machine (a PATH with only them).
inline std::string tool_folder(const std::string& dir, const std::vector<std::string>& names) {
  run_child({"mkdir", "-p", dir});
  for (const std::string& n : names) {
    std::string real = toolchain_test::which(n);
    EXPECT_FALSE(real.empty()) << n << " is not installed";
    symlink(real.c_str(), (dir + "/" + n).c_str());
  }
  return dir;
}

// Pixels that differ between two pictures (ImageMagick).
inline long picture_difference(const std::string& a, const std::string& b) {
  ChildResult r = run_child({"compare", "-metric", "AE", a, b, "null:"});
  return std::atol(r.err.c_str());
}

inline std::string sha256_of(const std::string& path) { return toolchain_test::sha256_hex(path); }

}  // namespace rebuild_test

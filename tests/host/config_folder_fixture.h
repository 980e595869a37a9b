// A test that runs in a fresh folder holding Configs/, with the config
// reader's state reset and two pad seats. The executable's path points into
// the folder as well, so that nothing beside the test program (a source
// checkout, say) is taken for the game's folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/halvard_config.h"
#include "tests/support/test_support.h"

class ConfigFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    halvard_config_reset_for_test();
    ConfigSetPadSeats(2);
    ASSERT_EQ(getcwd(old_cwd_, sizeof(old_cwd_)), old_cwd_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    mkdir("Configs", 0755);
    setenv("APPIMAGE", dir_.file("Brightwick").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("APPIMAGE");
    ASSERT_EQ(chdir(old_cwd_), 0);
  }

  // Parses `text` as Configs/config.ini; returns what went to stderr.
  std::string ParseText(const std::string& text) {
    EXPECT_TRUE(ardenfall_test::write_text(dir_.file("Configs/config.ini"), text));
    testing::internal::CaptureStderr();
    ParseConfigFile(nullptr);
    return testing::internal::GetCapturedStderr();
  }

  ardenfall_test::TempDir dir_;
  char old_cwd_[4096];
};

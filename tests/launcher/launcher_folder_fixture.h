// A launcher test that runs in a fresh folder holding Configs/ (where the
// binding files go), with the SNES keyboard store as at process start.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/keybinds.h"
#include "tests/support/test_support.h"

class LauncherFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    mkdir("Configs", 0777);
    vantraui_keybinds_reset_for_test();
  }
  void TearDown() override { ASSERT_EQ(chdir(old_), 0); }

  ardenfall_test::TempDir dir_;
  char old_[4096] = {};
};

// The host's table upward: a host alone answers as one without a launcher,
// mods or rebuild host, and the self-check names exactly the entries no
// floor above filled.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_links.h"

namespace {

// Checks the process-wide table g_host_links in a program where no upper floor has filled it. The
// first test calls entries and expects harmless refusals, or a death for the relaunch.
// unfilled_host_entries keeps the self-check's names that begin with "host.", and the second test
// compares that list before, during and after one entry is replaced.
std::vector<std::string> unfilled_host_entries() {
  const char* names[128];
  const int count = HostLinksUnfilled(names, 128);
  EXPECT_LE(count, 128);
  std::vector<std::string> host;
  for (int i = 0; i < count && i < 128; ++i)
    if (std::strncmp(names[i], "host.", 5) == 0) host.emplace_back(names[i]);
  return host;
}

TEST(HostLinks, AloneAnswersAsAHostWithoutUpperFloors) {
  char out[8] = "keep";
  EXPECT_EQ(g_host_links.launcher_run_window("T", nullptr, nullptr, ".", nullptr, out, sizeof out), 2);
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(g_host_links.launcher_display_reachable());
  EXPECT_EQ(g_host_links.launcher_message_box(0, "T", "text"), -1);
  EXPECT_EQ(g_host_links.mods_initialize("mods", "game", ""), 0);
  EXPECT_STREQ(g_host_links.mods_last_error(), "the mod runtime is not in this program");
  EXPECT_EQ(g_host_links.mods_commit("rom.sfc"), 0);
  EXPECT_EQ(g_host_links.mods_launcher_provider(), nullptr);
  EXPECT_DEATH(g_host_links.codegen_relaunch_or_exit("rom.sfc"), "rebuild host is not in this program");
}

TEST(HostLinks, SelfCheckNamesWhatIsLeftUnfilled) {
  const std::vector<std::string> alone = unfilled_host_entries();
  // The table's size over one function pointer's size gives its entry count, so this holds only
  // while HostLinks consists of function pointers alone.
  ASSERT_EQ(alone.size(), sizeof(HostLinks) / sizeof(void (*)()));
  EXPECT_EQ(alone.front(), "host.launcher_run_window");
  EXPECT_EQ(alone.back(), "host.codegen_relaunch_or_exit");

  // The table is global: without this copy the lambda would stay in it for later tests.
  const HostLinks saved = g_host_links;
  g_host_links.mods_commit = [](const char*) { return 1; };
  std::vector<std::string> left = unfilled_host_entries();
  EXPECT_EQ(left.size(), alone.size() - 1);
  for (const std::string& name : left) EXPECT_NE(name, "host.mods_commit");
  g_host_links = saved;
  EXPECT_EQ(unfilled_host_entries(), alone);
}

}  // namespace

// The small exported functions beside the launcher's C records.
#include <gtest/gtest.h>

#include <cstring>

#include "launcher/launcher_ng_capi_exports.h"

namespace {

// Checks small exported functions: a registry that copies a record of function pointers, a
// system-name test, text lookup, the filter that hides mod features, and the sizes of the C
// records. play and stop give the registry test two addresses to compare. Features feeds three
// fixed rows to the filter through the provider's callbacks. The registry outlives a test, so its
// test ends by clearing it.
int play(const char*) { return 1; }
void stop() {}

TEST(LauncherCapi, SpcPlayerRegistry) {
  EXPECT_EQ(vantra_launcher_get_spc_player(), nullptr);
  VantraLauncherCSpcPlayer player{};
  player.play = play;
  player.stop = stop;
  vantra_launcher_set_spc_player(&player);
  const VantraLauncherCSpcPlayer* got = vantra_launcher_get_spc_player();
  ASSERT_NE(got, nullptr);
  EXPECT_NE(got, &player);  // a copy
  EXPECT_EQ(got->play, play);
  EXPECT_EQ(got->stop, stop);
  // The {} above left shutdown null, and the copy keeps it so.
  EXPECT_EQ(got->shutdown, nullptr);
  vantra_launcher_set_spc_player(nullptr);
  EXPECT_EQ(vantra_launcher_get_spc_player(), nullptr);
}

TEST(LauncherCapi, SettingsSupportedAndTranslation) {
  VantraLauncherCGameInfo gi{};
  EXPECT_EQ(launcher_settings_supported(&gi), 0);
  gi.system_name = "";
  EXPECT_EQ(launcher_settings_supported(&gi), 0);
  gi.system_name = "super nintendo";
  EXPECT_EQ(launcher_settings_supported(&gi), 1);
  // The whole name is compared without regard to case: lower case passes, one trailing space does
  // not.
  gi.system_name = "SUPER NINTENDO ";
  EXPECT_EQ(launcher_settings_supported(&gi), 0);
  EXPECT_EQ(launcher_settings_supported(nullptr), 0);
  EXPECT_STREQ(launcher_i18n_language(), "en");
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
  const char* text = "PLAY";
  // EXPECT_EQ on two char pointers compares addresses, so the caller's own pointer must come back.
  EXPECT_EQ(launcher_i18n_text(text), text);
}

// A provider of three features: "a" of package p1 (concealable, enabled),
// "b" of p1 (concealable, disabled), "c" of p2 (plain).
struct Features {
  static int count(void*) { return 3; }
  static int get(void*, int index, VantraLauncherCModFeature* out) {
    static const struct {
      const char* id;
      const char* package;
      int locked, enabled;
    } kRows[] = {{"a", "p1", 1, 1}, {"b", "p1", 1, 0}, {"c", "p2", 0, 0}};
    // Returning 0 tells the caller there is no such row, and keeps a bad index away from the
    // three-row table.
    if (index < 0 || index > 2) return 0;
    std::strcpy(out->id, kRows[index].id);
    std::strcpy(out->package_id, kRows[index].package);
    out->locked = kRows[index].locked;
    out->enabled = kRows[index].enabled;
    return 1;
  }
};

TEST(LauncherCapi, ModListingFilters) {
  VantraLauncherCModProvider provider{};
  provider.feature_count = Features::count;
  provider.feature_get = Features::get;
  VantraLauncherCModFeature enabled_concealable{}, disabled_concealable{}, plain{};
  enabled_concealable.locked = 1;
  enabled_concealable.enabled = 1;
  disabled_concealable.locked = 1;

  // Switch off: an enabled concealable feature is listed, a disabled one not.
  EXPECT_EQ(launcher_mod_feature_listed(&provider, &enabled_concealable), 1);
  EXPECT_EQ(launcher_mod_feature_listed(&provider, &disabled_concealable), 0);
  EXPECT_EQ(launcher_mod_feature_listed(&provider, &plain), 1);
  EXPECT_EQ(launcher_mod_feature_listed(&provider, nullptr), 0);
  EXPECT_EQ(launcher_mod_feature_concealed(&provider, &enabled_concealable), 0);
  EXPECT_EQ(launcher_mod_package_listed(&provider, "p1"), 1);
  // a is locked but enabled and c is not locked, so both count; b is locked and disabled and drops
  // out. With the switch on, only c is left.
  EXPECT_EQ(launcher_mod_listed_feature_count(&provider), 2);

  // Switch on: concealable features are hidden, and so is a package of only
  // concealable features.
  provider.conceal_locked = 1;
  EXPECT_EQ(launcher_mod_feature_listed(&provider, &enabled_concealable), 0);
  EXPECT_EQ(launcher_mod_feature_concealed(&provider, &enabled_concealable), 1);
  EXPECT_EQ(launcher_mod_feature_concealed(&provider, &plain), 0);
  EXPECT_EQ(launcher_mod_feature_concealed(nullptr, &enabled_concealable), 0);
  EXPECT_EQ(launcher_mod_package_listed(&provider, "p1"), 0);
  EXPECT_EQ(launcher_mod_package_listed(&provider, "p2"), 1);
  // p3 has no features, so nothing conceals it and it stays listed, as does a null id.
  EXPECT_EQ(launcher_mod_package_listed(&provider, "p3"), 1);
  EXPECT_EQ(launcher_mod_package_listed(&provider, nullptr), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(&provider), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
  // Without feature_get no feature can be read: the package stays listed, while the count falls to
  // 0 although feature_count still says 3.
  provider.feature_get = nullptr;
  EXPECT_EQ(launcher_mod_package_listed(&provider, "p1"), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(&provider), 0);
}

TEST(LauncherCapi, RecordLayouts) {
  // Both sides of a C interface must agree on these layouts, or one reads the other's fields at
  // wrong offsets. The feature_count offset is written in pointers: 14 of them, 112 bytes where a
  // pointer takes 8.
  EXPECT_EQ(sizeof(VantraLauncherCSettings), 11184u);
  EXPECT_EQ(sizeof(VantraLauncherCSpcPlayer), 64u);
  EXPECT_EQ(sizeof(VantraLauncherCRevision), 48u);
  EXPECT_EQ(sizeof(VantraLauncherCModProvider), 288u);
  EXPECT_EQ(offsetof(VantraLauncherCModProvider, feature_count), 14 * sizeof(void*));
  EXPECT_EQ(offsetof(VantraLauncherCNetplaySession, session_id), 140u);
}

}  // namespace

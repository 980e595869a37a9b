// The overlay's ImGui front end drawn headless (a context with its font
// atlas and no renderer): geometry in the normal and touch layouts, hover
// and clicks, the text field, the footer, the toast, and the themes by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>
#include <string>

#include "launcher/launcher_theme.h"
#include "overlay/vantra_runtime_ui.h"
#include "overlay/vantra_runtime_ui_internal.h"
#include "tests/launcher/ui/headless_imgui.h"

namespace {

struct Host {
  std::map<std::string, int> values;
  std::string text = "host text";
  int sets = 0, text_sets = 0;
  static Host& of(void* u) { return *static_cast<Host*>(u); }
  static int get_value(void* u, const VantraRuntimeUiItem* it, int* out) {
    *out = of(u).values[it->id];
    return 1;
  }
  static int set_value(void* u, const VantraRuntimeUiItem* it, int v) {
    ++of(u).sets;
    of(u).values[it->id] = v;
    return 1;
  }
  static int get_text(void* u, const VantraRuntimeUiItem*, char* buf, size_t cap) {
    std::snprintf(buf, cap, "%s", of(u).text.c_str());
    return 1;
  }
  static int set_text(void* u, const VantraRuntimeUiItem*, const char* t) {
    ++of(u).text_sets;
    of(u).text = t;
    return 1;
  }
};

VantraRuntimeUiItem item(const char* id, const char* section, uint32_t kind) {
  VantraRuntimeUiItem it{};
  it.id = id;
  it.section = section;
  it.label = id;
  it.kind = kind;
  it.max = 100;
  it.step = 1;
  return it;
}

struct RuntimeUiImgui : ::testing::Test {
  Host host;
  VantraRuntimeUiItem items[5] = {item("toggle", "Display", kVantraRuntimeUiToggle),
                                  item("range", "Display", kVantraRuntimeUiRange),
                                  item("name", "Display", kVantraRuntimeUiText),
                                  item("volume", "Audio", kVantraRuntimeUiRange),
                                  item("quit", "System", kVantraRuntimeUiAction)};
  VantraRuntimeUi* ui = nullptr;
  void make(uint32_t layout = 0) {
    VantraRuntimeUiDesc d{};
    d.items = items;
    d.item_count = 5;
    d.user = &host;
    d.get_value = Host::get_value;
    d.set_value = Host::set_value;
    d.get_text = Host::get_text;
    d.set_text = Host::set_text;
    d.layout_flags = layout;
    ui = vantra_runtime_ui_create(&d);
  }
  void SetUp() override { headless_imgui_create(1280, 720); }
  void TearDown() override {
    vantra_runtime_ui_destroy(ui);
    ImGui::DestroyContext();
  }
  std::string frames(float w, float h, int n) {
    ImGui::GetIO().DisplaySize = ImVec2(w, h);
    return headless_frames(w, n, [&] { vantra_runtime_ui_render_imgui(ui); });
  }
  static ImGuiWindow* window(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->WasActive ? w : nullptr;
  }
  static ImGuiWindow* child(const char* name) {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::strstr(w->Name, name) && w->WasActive) return w;
    return nullptr;
  }
};

TEST_F(RuntimeUiImgui, TwoPanesAt1280x720AndOneAt600) {
  make();
  vantra_runtime_ui_open(ui);
  const std::string text = frames(1280, 720, 3);
  ImGuiWindow* w = window("##vantra-runtime-ui");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Size.x, 780.0f);
  EXPECT_EQ(w->Size.y, 672.0f);
  EXPECT_EQ(w->Pos.x, 250.0f);
  EXPECT_EQ(w->Pos.y, 24.0f);
  EXPECT_NE(child("##sections"), nullptr);
  EXPECT_NE(child("##items"), nullptr);
  EXPECT_EQ(child("##content"), nullptr);
  // Null accept and back labels: the defaults fill both places.
  EXPECT_NE(text.find("Select  Select    Back  Back    D-pad / Arrows  Navigate"), std::string::npos) << text;
  EXPECT_NE(text.find("Settings"), std::string::npos);
  frames(600, 720, 3);
  w = window("##vantra-runtime-ui");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Size.x, 552.0f);
  EXPECT_EQ(child("##sections"), nullptr);
  EXPECT_NE(child("##content"), nullptr);
}

TEST_F(RuntimeUiImgui, TouchLayoutAt1920x1080) {
  make(1);
  vantra_runtime_ui_open(ui);
  frames(1920, 1080, 3);
  ImGuiWindow* w = window("##vantra-runtime-ui");
  ASSERT_NE(w, nullptr);
  // m = 1080: margin 0.05 m = 54; rows 0.085 m = 91.8, raised to 92.
  EXPECT_EQ(w->Size.x, 1920.0f - 54.0f);
  EXPECT_EQ(w->Size.y, 1080.0f - 54.0f);
  const float font = ImGui::GetFont()->FontSize;
  EXPECT_NEAR(w->FontWindowScale, std::clamp(38.88f / font, 1.0f, 4.0f), 1e-4);
  ImGuiWindow* sections = child("##sections");
  ASSERT_NE(sections, nullptr);
  const float spacing = 8.0f * 92.0f / 44.0f;
  // Positions are whole pixels: each gap may lose its fraction.
  EXPECT_NEAR(sections->ContentSize.y, 3 * 92.0f + 2 * spacing, 3.0f) << "three rows of 92";
  EXPECT_NEAR(sections->Size.x, std::clamp(0.2f * w->Size.x, 280.0f, 520.0f), 1.0f);
}

TEST_F(RuntimeUiImgui, HoverSelectsClicksChangeAndEscapeKeepsTheHostsText) {
  make();
  vantra_runtime_ui_open_section(ui, "Display");
  frames(1280, 720, 2);
  ImGuiWindow* items_pane = child("##items");
  ASSERT_NE(items_pane, nullptr);
  // Hover down the rows: the selection follows the pointer, no value
  // changes. Where each row starts is where it first becomes selected.
  ImGuiIO& io = ImGui::GetIO();
  const float x = items_pane->Pos.x + 60.0f;
  float y_of[3] = {-1, -1, -1};
  std::vector<size_t> seen;
  for (float y = items_pane->InnerRect.Min.y; y < items_pane->InnerRect.Max.y; y += 4.0f) {
    io.MousePos = ImVec2(x, y);
    frames(1280, 720, 2);
    if (seen.empty() || seen.back() != ui->selected) seen.push_back(ui->selected);
    if (ui->selected < 3 && y_of[ui->selected] < 0) y_of[ui->selected] = y + 8.0f;
  }
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2})) << "the rows hovered in order";
  // Row 0 was selected from the start: it lies a row above row 1.
  y_of[0] = y_of[1] - (y_of[2] - y_of[1]);
  EXPECT_EQ(host.sets, 0);
  // A click on the toggle flips it; a click on the range row changes nothing.
  // A pointer comes to rest over a row before it presses.
  auto click = [&](float cx, float cy) {
    io.MousePos = ImVec2(cx, cy);
    frames(1280, 720, 1);
    io.MouseDown[0] = true;
    frames(1280, 720, 1);
    io.MouseDown[0] = false;
    frames(1280, 720, 1);
  };
  click(x, y_of[0]);
  EXPECT_EQ(host.values["toggle"], 1);
  click(x, y_of[1]);
  EXPECT_EQ(host.sets, 1);
  // The text row shows the host's text; a click edits it, Escape ends the
  // edit and the host's text stays.
  click(x, y_of[2]);
  EXPECT_EQ(vantra_runtime_ui_wants_text_input(ui), 1);
  frames(1280, 720, 2);
  io.KeysDown[io.KeyMap[ImGuiKey_Escape] = 27] = true;
  frames(1280, 720, 1);
  io.KeysDown[27] = false;
  frames(1280, 720, 1);
  EXPECT_EQ(vantra_runtime_ui_wants_text_input(ui), 0);
  EXPECT_EQ(host.text, "host text");
  EXPECT_EQ(host.text_sets, 0);
}

TEST_F(RuntimeUiImgui, AClosedOverlayDrawsOnlyItsToast) {
  make();
  vantra_runtime_ui_set_toast(ui, "Toast", "body");
  const std::string text = frames(1280, 720, 2);
  EXPECT_EQ(window("##vantra-runtime-ui"), nullptr);
  ImGuiWindow* toast = window("##vantra-runtime-ui-toast");
  ASSERT_NE(toast, nullptr);
  EXPECT_NEAR(toast->Pos.x + toast->Size.x * 0.5f, 640.0f, 0.51f);
  EXPECT_EQ(toast->Pos.y, 24.0f);
  EXPECT_NE(text.find("Toast"), std::string::npos);
  // Without a context nothing happens.
  ImGuiContext* saved = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(nullptr);
  vantra_runtime_ui_render_imgui(ui);
  ImGui::SetCurrentContext(saved);
}

TEST_F(RuntimeUiImgui, TheStatusLineRunsOnTheFramesTime) {
  make();
  vantra_runtime_ui_open(ui);
  vantra_runtime_ui_set_status(ui, "Saved");
  frames(1280, 720, 90);  // 1.5 s at 60 frames a second
  EXPECT_NEAR(double(ui->status_ticks), 90.0, 1.0);
  frames(1280, 720, 91);
  EXPECT_EQ(ui->status_ticks, 0u);
}

TEST(RuntimeUiTheme, NamesPickThemesByTheirFirstLetters) {
  struct Case {
    const char* name;
    const char* same_as;
  };
  const Case cases[] = {{"gbc", "GBC"},   {"GBA2", "GBA"}, {"Genesis", "GE"},        {"N64", "N64"},
                        {"NDSi", "NDS"},  {"NX", nullptr}, {"P", nullptr},           {"ND", nullptr},
                        {"N6", nullptr},  {"gb", "GB"},    {"SUPER NINTENDO", nullptr}, {"ps1", "PS"},
                        {"nes", "NES"}};
  for (const Case& c : cases) {
    const LauncherTheme a = launcher_theme_by_name(c.name), b = launcher_theme_by_name(c.same_as);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c.name;
  }
  const LauncherTheme gb = launcher_theme_by_name("GB"), gbc = launcher_theme_by_name("GBC");
  EXPECT_NE(std::memcmp(&gb, &gbc, sizeof gb), 0);
}

}  // namespace

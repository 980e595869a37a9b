// The launcher shows a frame again only when something it draws changed:
// each thing the renderer reads, changed alone, must count as a change, and
// an unchanged frame must not.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/ui/launcher_frame_change.h"
#include "tests/launcher/ui/headless_imgui.h"

namespace {

// Draws small ImGui scenes headless and asks a LauncherFrameChange whether each one differs from
// the frame before it. A Scene holds the inputs one frame is built from, so a test copies it,
// alters one field and sends both through frame(), which passes the draw data on to differs(). The
// checker remembers the last frame it was given, so the order of the calls is part of what the
// tests assert.
struct Scene {
  ImU32 colour = IM_COL32(200, 40, 40, 255);
  float x = 10.0f;
  intptr_t texture = 7;
  bool callback = false;
  const char* text = "Play";
  float clear[4] = {0.1f, 0.1f, 0.2f, 1.0f};
  uint64_t textures = 3;
};

// An empty body is enough, because the draw data is compared here and not run by a renderer.
void noop_callback(const ImDrawList*, const ImDrawCmd*) {}

// One frame of the scene; the change check's answer for it.
bool frame(LauncherFrameChange* check, const Scene& s) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(300, 200));
  ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(s.x, 10), ImVec2(s.x + 50, 60), s.colour);
  dl->AddImage(ImTextureID(s.texture), ImVec2(80, 10), ImVec2(120, 50));
  if (s.callback) dl->AddCallback(noop_callback, nullptr);
  ImGui::TextUnformatted(s.text);
  ImGui::End();
  ImGui::Render();
  // Compared at once, since ImGui's draw data is valid only until the next NewFrame().
  return check->differs(ImGui::GetDrawData(), s.clear, s.textures);
}

class FrameChange : public testing::Test {
 protected:
  void SetUp() override { headless_imgui_create(640, 360); }
  void TearDown() override { ImGui::DestroyContext(); }
};

TEST_F(FrameChange, OnlyAChangedFrameIsShownAgain) {
  LauncherFrameChange check;
  Scene base;
  // ImGui lays a new window out over its first frames.
  for (int i = 0; i < 3; ++i) frame(&check, base);
  EXPECT_FALSE(frame(&check, base)) << "an unchanged frame counted as changed";
  EXPECT_FALSE(frame(&check, base));

  const struct {
    const char* what;
    std::function<void(Scene*)> change;
  } kChanges[] = {
      {"a colour", [](Scene* s) { s->colour = IM_COL32(200, 40, 41, 255); }},
      {"a position", [](Scene* s) { s->x = 10.5f; }},
      {"a texture", [](Scene* s) { s->texture = 8; }},
      {"a draw callback", [](Scene* s) { s->callback = true; }},
      {"a text", [](Scene* s) { s->text = "Plan"; }},
      {"the clear colour", [](Scene* s) { s->clear[3] = 0.5f; }},
      {"a texture upload", [](Scene* s) { s->textures = 4; }},
  };
  // The fourth call leaves the base scene as the remembered frame, so each change starts from the
  // same point. The edits are small on purpose: blue goes from 40 to 41, and "Plan" has as many
  // glyphs as "Play", so comparing sizes alone would miss them.
  for (const auto& c : kChanges) {
    Scene changed = base;
    c.change(&changed);
    EXPECT_TRUE(frame(&check, changed)) << c.what << " changed and the frame was not shown";
    EXPECT_FALSE(frame(&check, changed)) << c.what << ": the same frame again counted as changed";
    EXPECT_TRUE(frame(&check, base)) << c.what << ": going back was not shown";
    EXPECT_FALSE(frame(&check, base));
  }
}

TEST_F(FrameChange, AnInvalidatedWindowIsDrawnOnce) {
  LauncherFrameChange check;
  Scene base;
  for (int i = 0; i < 3; ++i) frame(&check, base);
  ASSERT_FALSE(frame(&check, base));
  check.invalidate();
  // The scene is the same, so only invalidate() can cause this true; the false after it shows that
  // the request is used up by one frame.
  EXPECT_TRUE(frame(&check, base));
  EXPECT_FALSE(frame(&check, base));
}

TEST_F(FrameChange, NoDrawDataAfterDrawDataIsAChange) {
  LauncherFrameChange check;
  Scene base;
  const float clear[4] = {0, 0, 0, 1};
  // A new checker has no earlier frame, so even null draw data counts as a change the first time.
  EXPECT_TRUE(check.differs(nullptr, clear, 0));
  EXPECT_FALSE(check.differs(nullptr, clear, 0));
  EXPECT_TRUE(frame(&check, base));
  EXPECT_TRUE(check.differs(nullptr, clear, 0));
}

}  // namespace

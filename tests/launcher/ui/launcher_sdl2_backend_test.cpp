// The launcher's SDL2 platform back end: input that arrives within one frame
// (a touchpad tap, a fast click or key tap) reaches the widgets, one
// transition per frame.
#include <gtest/gtest.h>
#include <imgui.h>

#include <SDL.h>

#include <cstdio>
#include <string>

#include "launcher/ui/launcher_imgui_emoji.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_sdl2.h"
#include "tests/launcher/ui/headless_imgui.h"

namespace {

SDL_Event mouse_button(bool down, int x, int y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  return e;
}

SDL_Event key_event(bool down, SDL_Scancode sc, SDL_Keycode k) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = k;
  return e;
}

class BackendTest : public testing::Test {
 protected:
  void SetUp() override {
    headless_imgui_create(640, 480);
    vui_sdl2_init(nullptr);
  }
  void TearDown() override {
    vui_sdl2_shutdown();
    ImGui::DestroyContext();
  }

  // One frame of a window with a button at a known place; the clicks and
  // Enter presses the button saw in it.
  int Frame() {
    vui_sdl2_new_frame();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(640, 480);  // no window: the loop sets it the same way
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(640, 480));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    int clicks = ImGui::Button("PLAY", ImVec2(120, 40)) ? 1 : 0;
    if (ImGui::IsKeyPressed(ImGui::GetIO().KeyMap[ImGuiKey_Enter], false)) enter_presses_++;
    ImGui::End();
    ImGui::Render();
    return clicks;
  }

  // Frames until the queue is empty and one more: the clicks seen.
  int Drain() {
    int clicks = 0;
    for (int i = 0; i < 16; ++i) {
      clicks += Frame();
      if (vui_sdl2_pending_events() == 0) {
        clicks += Frame();
        return clicks;
      }
    }
    ADD_FAILURE() << "the back end never emptied its queue";
    return clicks;
  }

  int enter_presses_ = 0;
};

TEST_F(BackendTest, PressAndReleaseInOneFrameIsAClick) {
  Frame();
  SDL_Event down = mouse_button(true, 150, 120), up = mouse_button(false, 150, 120);
  ASSERT_TRUE(vui_sdl2_process_event(&down));
  ASSERT_TRUE(vui_sdl2_process_event(&up));
  EXPECT_EQ(Drain(), 1);
}

TEST_F(BackendTest, TwoTapsInOneFrameAreTwoClicks) {
  Frame();
  for (int i = 0; i < 2; ++i) {
    SDL_Event down = mouse_button(true, 150, 120), up = mouse_button(false, 150, 120);
    vui_sdl2_process_event(&down);
    vui_sdl2_process_event(&up);
  }
  EXPECT_EQ(Drain(), 2);
}

TEST_F(BackendTest, TapThatMovedOffTheButtonBeforeTheFrameLandsWhereItWasMade) {
  Frame();
  SDL_Event down = mouse_button(true, 150, 120), up = mouse_button(false, 150, 120);
  SDL_Event away{};
  away.type = SDL_MOUSEMOTION;
  away.motion.x = 500;
  away.motion.y = 400;
  vui_sdl2_process_event(&down);
  vui_sdl2_process_event(&up);
  vui_sdl2_process_event(&away);
  EXPECT_EQ(Drain(), 1);
  EXPECT_EQ(ImGui::GetIO().MousePos.x, 500.0f);
}

TEST_F(BackendTest, KeyTapInOneFrameIsAPress) {
  Frame();
  SDL_Event down = key_event(true, SDL_SCANCODE_RETURN, SDLK_RETURN);
  SDL_Event up = key_event(false, SDL_SCANCODE_RETURN, SDLK_RETURN);
  vui_sdl2_process_event(&down);
  vui_sdl2_process_event(&up);
  Drain();
  EXPECT_EQ(enter_presses_, 1);
}

// With 16-bit characters an emoji typed as UTF-8 would arrive as U+FFFD,
// and ImGui's fields drop the sprite's private-use character: text holding
// sprites waits, in its display form, for the focused emoji field.
TEST_F(BackendTest, TypedEmojiWaitForTheEmojiFieldAsTheirSpriteCharacter) {
  const std::string thumbs = "\xF0\x9F\x91\x8D";
  vui::emoji_registry_reset_for_test();
  vui::g_emoji_px = 20;
  vui::EmojiSprite sprite;
  sprite.text = thumbs;
  sprite.codepoint = vui::kEmojiFirstCodepoint;
  sprite.width = sprite.height = 1;
  sprite.rgba.assign(4, 255);
  sprite.ready = true;
  vui::g_emoji_sprites.push_back(sprite);
  vui::g_emoji_lookup[thumbs] = 0;
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "a%s", thumbs.c_str());
  vui_sdl2_process_event(&e);
  SDL_Event plain{};
  plain.type = SDL_TEXTINPUT;
  std::snprintf(plain.text.text, sizeof plain.text.text, "xy");
  vui_sdl2_process_event(&plain);
  vui_sdl2_new_frame();
  const ImVector<ImWchar>& typed = ImGui::GetIO().InputQueueCharacters;
  ASSERT_EQ(typed.Size, 2);
  EXPECT_EQ(typed[0], ImWchar('x'));
  EXPECT_EQ(typed[1], ImWchar('y'));
  EXPECT_EQ(vui_sdl2_typed_sprites(), "a\xEE\x80\x80");
  // What no field took is gone by the next frame.
  ImGui::NewFrame();
  ImGui::Render();
  vui_sdl2_new_frame();
  EXPECT_EQ(vui_sdl2_typed_sprites(), "");
  vui::emoji_registry_reset_for_test();
}

}  // namespace

// Pads through virtual joysticks that SDL treats as game controllers.
#include "launcher/launcher_input.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/launcher/virtual_pads.h"

namespace {

// Attaches virtual controllers, polls them into an array of records, then checks the button mask
// and rest state looked up by pad id. Each test starts with a fresh SDL session and no pads. A
// poll opens the pads it lists, so it has to come before a mask or rest query can see a pad's
// input. Presses and axis moves name a pad by its current position, while the launcher queries use
// the id returned by attaching.
class Pads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR), 0) << SDL_GetError();
  }
  void TearDown() override {
    // Runs while SDL is still up and the pads are still attached, since SDL_Quit ends the
    // controller subsystem.
    launcher_input_shutdown();
    while (pads_v.count()) pads_v.detach(0);
    SDL_Quit();
  }
  uint32_t attach(const char* name) { return pads_v.attach(name); }
  void press(size_t pad, int button, bool down) { pads_v.press(pad, button, down); }
  void axis(size_t pad, int a, int v) { pads_v.axis(pad, a, v); }
  void detach(size_t pad) { pads_v.detach(pad); }
  VirtualPads pads_v;
  // Larger than the eight records a poll fills, so a test can pass a capacity of 12 and look past
  // the eighth.
  LauncherPad pads_[12];
};

TEST_F(Pads, PollFillsRecordsAndMasks) {
  uint32_t id = attach("Virtual Pad One");
  ASSERT_NE(id, 0u);
  int n = launcher_input_poll(pads_, 8, false);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(pads_[0].id, id);
  EXPECT_STREQ(pads_[0].name, "Virtual Pad One");
  EXPECT_EQ(std::strlen(pads_[0].guid), 32u);
  EXPECT_EQ(pads_[0].gyro_present, 0);
  EXPECT_EQ(launcher_input_gamepad_button_mask(int(id)), 0u);
  EXPECT_TRUE(launcher_input_gamepad_at_rest(int(id)));

  struct Case { int button; uint32_t bit; };
  // The bit number equals SDL's button value: START is 6, so its mask is 1 << 6 = 64.
  const Case cases[] = {{SDL_CONTROLLER_BUTTON_A, 1u << 0}, {SDL_CONTROLLER_BUTTON_START, 1u << 6},
                        {SDL_CONTROLLER_BUTTON_DPAD_UP, 1u << 11}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1u << 14},
                        {SDL_CONTROLLER_BUTTON_PADDLE4, 1u << 19}};
  for (const Case& c : cases) {
    press(0, c.button, true);
    EXPECT_EQ(launcher_input_gamepad_button_mask(int(id)), c.bit) << c.button;
    EXPECT_FALSE(launcher_input_gamepad_at_rest(int(id)));
    // Released before the next case, because the mask is compared whole and a held button would
    // add its bit.
    press(0, c.button, false);
  }
  EXPECT_EQ(launcher_input_gamepad_button_mask(int(id)), 0u);
  // Unknown ids: no buttons, at rest.
  EXPECT_EQ(launcher_input_gamepad_button_mask(int(id) + 77), 0u);
  EXPECT_TRUE(launcher_input_gamepad_at_rest(int(id) + 77));
}

TEST_F(Pads, RestBandOfSticksAndTriggers) {
  uint32_t id = attach("Pad");
  ASSERT_EQ(launcher_input_poll(pads_, 8, false), 1);
  // SDL finds only opened controllers by instance id, hence the poll first.
  SDL_GameController* c = SDL_GameControllerFromInstanceID(launcher_pad_instance_from_id(id));
  ASSERT_NE(c, nullptr);
  // SDL2 rescales a trigger raw -32768..32767 onto 0..32767: raw -16769 reads 7999.
  struct Case { int axis; int raw; int reads; bool rest; };
  // A reading is at rest below 8000 in either direction. For the last trigger, (-16767 + 32768) /
  // 2 = 8000 after rounding down, just outside the band.
  const Case cases[] = {{SDL_CONTROLLER_AXIS_LEFTX, 7999, 7999, true},
                        {SDL_CONTROLLER_AXIS_LEFTX, -7999, -7999, true},
                        {SDL_CONTROLLER_AXIS_LEFTX, 8000, 8000, false},
                        {SDL_CONTROLLER_AXIS_RIGHTY, -8000, -8000, false},
                        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, -16769, 7999, true},
                        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -16767, 8000, false}};
  for (const Case& c0 : cases) {
    axis(0, c0.axis, c0.raw);
    ASSERT_EQ(SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(c0.axis)), c0.reads);
    EXPECT_EQ(launcher_input_gamepad_at_rest(int(id)), c0.rest) << c0.axis << " " << c0.reads;
    // Back to rest for the next case. A released trigger is raw -32768; raw 0 would read as about
    // half pulled.
    axis(0, c0.axis, c0.axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT ? -32768 : 0);
  }
}

TEST_F(Pads, UnpluggedPadIsClosedAndCapacityRules) {
  uint32_t a = attach("A");
  uint32_t b = attach("B");
  ASSERT_EQ(launcher_input_poll(pads_, 8, false), 2);
  press(1, SDL_CONTROLLER_BUTTON_B, true);
  EXPECT_EQ(launcher_input_gamepad_button_mask(int(b)), 2u);
  // No array or no capacity: nothing happens, pads stay open.
  EXPECT_EQ(launcher_input_poll(nullptr, 8, false), 0);
  EXPECT_EQ(launcher_input_poll(pads_, 0, false), 0);
  EXPECT_EQ(launcher_input_gamepad_button_mask(int(b)), 2u);
  // Capacity 1: only the first pad is listed; the second is closed.
  EXPECT_EQ(launcher_input_poll(pads_, 1, false), 1);
  EXPECT_EQ(pads_[0].id, a);
  // B is still held down, but a closed pad reports no buttons.
  EXPECT_EQ(launcher_input_gamepad_button_mask(int(b)), 0u);
  EXPECT_EQ(launcher_input_poll(pads_, 12, false), 2);
  detach(0);
  ASSERT_EQ(launcher_input_poll(pads_, 12, false), 1);
  EXPECT_EQ(pads_[0].id, b);
  press(0, SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(launcher_input_gamepad_button_mask(int(a)), 0u);
  // Positions shift after a detach, so position 0 is now pad b. Its B was never released: 2 + 1
  // for A gives 3.
  EXPECT_EQ(launcher_input_gamepad_button_mask(int(b)), 3u);
}

TEST_F(Pads, NinePadsEightRecords) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 9; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "P%d", i);
    ids.push_back(attach(name));
  }
  // A marker that a write to the ninth record would replace.
  pads_[8].id = 12345;
  ASSERT_EQ(launcher_input_poll(pads_, 12, false), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pads_[i].id, ids[size_t(i)]);
  EXPECT_EQ(pads_[8].id, 12345u);  // capacity 12 counts as 8: the 9th record is not touched
  press(8, SDL_CONTROLLER_BUTTON_A, true);
  // The ninth pad was not opened, so its press does not show.
  EXPECT_EQ(launcher_input_gamepad_button_mask(int(ids[8])), 0u);
}

TEST_F(Pads, OpenedLineLoggedOnce) {
  attach("Logged Pad");
  testing::internal::CaptureStderr();
  launcher_input_poll(pads_, 8, true);
  launcher_input_poll(pads_, 8, true);
  std::string err = testing::internal::GetCapturedStderr();
  size_t first = err.find("[launcher] gamepad opened: id=");
  ASSERT_NE(first, std::string::npos) << err;
  // The search restarts one character after the first match, so only a second line could be found.
  EXPECT_EQ(err.find("[launcher] gamepad opened", first + 1), std::string::npos);
  EXPECT_NE(err.find("name=\"Logged Pad\""), std::string::npos);
  // A virtual pad has no gyro: never a sample.
  EXPECT_EQ(pads_[0].gyro_present, 0);
}

}  // namespace

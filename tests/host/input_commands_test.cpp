// Host commands, the stick and trigger rules, and gamepads in their seats:
// virtual gamepads of SDL, plugged in, pressed and pulled out in this process.
#include <SDL.h>
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/halvard_config.h"
#include "host/host_audio_stream.h"
#include "host/host_desktop.h"
#include "host/host_present.h"
#include "host/renderer.h"
#include "runtime/common_rtl.h"
#include "host/host_gamepad.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "machine/snes.h"
#include "runtime/common_rtl_saves.h"
#include "runtime/snapshot.h"
#include "runtime/snes_osd.h"
#include "runtime/snes_runahead.h"
#include "tests/support/test_support.h"

namespace {

using ardenfall_test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Feeds commands, axis values and SDL device events to the host and checks the globals they
// change. Input resets the configuration and input state and reads a config.ini from text. Pads
// adds virtual SDL gamepads, whose changes reach the host only through pump, which polls SDL and
// passes each event to HandleDeviceEvent. DesktopWindow adds a dummy window for hit tests and
// scaling. The host's state is global, so tests that alter more than the fixtures reset restore it
// themselves.
class Input : public testing::Test {
 protected:
  void SetUp() override {
    halvard_config_reset_for_test();
    HostInputResetForTest();
    // Zero means that no pad is reserved for the seat; a reservation is stored as the instance id
    // plus one.
    std::memset(g_seat_instance, 0, sizeof g_seat_instance);
  }
  // Reads a config.ini of `text` (the defaults fill in the rest).
  void config(const std::string& text) {
    std::string path = dir_.file("config.ini");
    ASSERT_TRUE(ardenfall_test::write_text(path, text));
    // Keeps whatever the parser prints to stderr out of the test's output.
    testing::internal::CaptureStderr();
    ParseConfigFile(path.c_str());
    testing::internal::GetCapturedStderr();
  }
  TempDir dir_;
};

TEST_F(Input, ControllerCommandsSetHeldBits) {
  config("");
  // Player 1's and 2's twelve controls in their command order.
  const uint32_t bits[12] = {0x10, 0x20, 0x40, 0x80, 0x04, 0x08, 0x100, 0x001, 0x200, 0x002, 0x400, 0x800};
  for (int i = 0; i < 12; ++i) {
    HandleCommand(kCmdControls + i, true);
    EXPECT_EQ(g_input_keyboard, bits[i]) << i;
    HandleCommand(kCmdControls + i, false);
    HandleCommand(kCmdControlsP2 + i, true);
    // Player 2 shares the word with player 1, twelve bits higher: 0x10 becomes 0x10000. Player 1's
    // control was released just before, so nothing else may be set.
    EXPECT_EQ(g_input_keyboard, bits[i] << 12) << i;
    HandleCommand(kCmdControlsP2 + i, false);
    // Twelve commands per player from player 3 on, so five blocks further is player 8. Its bits
    // land unshifted in seat 7, counted from 0.
    HandleCommand(kCmdControlsP3 + 12 * 5 + i, true);  // player 8
    EXPECT_EQ(g_seat_commands[7], bits[i]) << i;
    HandleCommand(kCmdControlsP3 + 12 * 5 + i, false);
  }
  EXPECT_EQ(g_input_keyboard, 0u);
  EXPECT_EQ(g_seat_commands[7], 0u);
}

TEST_F(Input, HeldAndToggledCommands) {
  config("");
  // The flag flips on the press only. If the release flipped it too, the game would be running
  // again at the check.
  HandleCommand(kCmdPause, true);
  HandleCommand(kCmdPause, false);
  EXPECT_TRUE(g_paused);
  HandleCommand(kCmdPauseDimmed, true);
  EXPECT_FALSE(g_paused) << "Pause and PauseDimmed toggle the same flag";
  HandleCommand(kCmdTurbo, true);
  EXPECT_TRUE(g_turbo);
  HandleCommand(kCmdTurbo, false);
  EXPECT_FALSE(g_turbo);
  g_config.run_ahead = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 6; ++i) HandleCommand(kCmdToggleRunAhead, true);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // Six presses raise the stored setting to 6, while the runtime runs at most 4 frames ahead. The
  // two are kept apart: the setting itself is not cut down.
  EXPECT_EQ(g_config.run_ahead, 6);
  EXPECT_EQ(snes_runahead_frames(), 4);
  // The run-ahead count lives in the runtime, which the fixture does not reset.
  snes_runahead_reset_for_test();
  g_config.volume = 97;
  g_config_dirty = false;
  HandleCommand(kCmdVolumeUp, true);
  // A step is 5 and stops at 100, so 97 does not become 102. Full volume is 128 on the mixer's
  // scale.
  EXPECT_EQ(g_config.volume, 100);
  EXPECT_EQ(HostAudioMixerVolume(), 128);
  EXPECT_TRUE(g_config_dirty);
  g_config.volume = 52;
  HandleCommand(kCmdVolumeDown, true);
  EXPECT_EQ(g_config.volume, 47);
  // The percentage is rounded to the nearest mixer step: 47 * 128 + 50 is 6066, which gives 60.
  EXPECT_EQ(HostAudioMixerVolume(), (47 * 128 + 50) / 100);
  HandleCommand(kCmdSaveStateMenu, true);
  HandleCommand(kCmdRewind, true);
  HandleCommand(kCmdOpenLauncher, true);  // no game offers it here
  EXPECT_TRUE(g_pending_state_menu);
  EXPECT_TRUE(g_pending_rewind);
  EXPECT_FALSE(g_pending_launcher);
}

TEST_F(Input, StickSectorsAndDeadZone) {
  // The dead zone is a radius, not a limit per axis. At 2317,2317 the squares add up to 10736978,
  // just under 3277 squared, 10738729, so the stick is at rest; at 2318,2318 they give 10746248
  // and it counts. A stick exactly on the radius, at -3277,0, counts too.
  const int dz = 3277;
  // Negative y is up. The ring is cut by angle: 30000,-8000 lies about 15 degrees off the axis and
  // is right alone, while 30000,-16000 at about 28 degrees is up and right.
  const struct {
    int x, y;
    uint8_t dpad;
  } cases[] = {
      {0, -32767, 0x10},        {23170, -23170, 0x90},  {32767, 0, 0x80},       {23170, 23170, 0xA0},
      {0, 32767, 0x20},         {-23170, 23170, 0x60},  {-32768, 0, 0x40},      {-23170, -23170, 0x50},
      {-32768, -32768, 0x50},   {32767, 32767, 0xA0},   {-32768, 32767, 0x60},  {32767, -32768, 0x90},
      {30000, -8000, 0x80},     {30000, -16000, 0x90},  {8000, -30000, 0x10},   {3000, 1000, 0},
      {2317, 2317, 0},          {2318, 2318, 0xA0},     {0, 0, 0},              {-3277, 0, 0x40},
  };
  for (const auto& c : cases) EXPECT_EQ(HostStickToDpad(c.x, c.y, dz), c.dpad) << c.x << "," << c.y;
}

TEST_F(Input, TriggersPressOnceWithHysteresis) {
  config("[GamepadMap]\nTurbo = R2\n");
  int presses = 0;
  bool was = false;
  for (int v = 0; v <= 32767; v += 97) {
    HandleGamepadAxisInput(0, 5, v);
    // Counts changes from off to on, so a trigger that flickered during the slow pull would give
    // more than one press.
    presses += g_turbo && !was;
    was = g_turbo;
    if (v >= 16000) {
      EXPECT_TRUE(g_turbo) << v;
    }
  }
  int releases = 0;
  for (int v = 32767; v >= 0; v -= 97) {
    HandleGamepadAxisInput(0, 5, v);
    releases += !g_turbo && was;
    was = g_turbo;
    // On the way back turbo must still hold at 12000, a value at which the rising pull need not
    // have pressed yet. That gap keeps a trembling finger from pressing repeatedly.
    if (v >= 12000) {
      EXPECT_TRUE(g_turbo) << v;
    }
  }
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(releases, 1);
  EXPECT_FALSE(g_turbo);
}

// SDL with dummy video and virtual gamepads.
class Pads : public Input {
 protected:
  void SetUp() override {
    Input::SetUp();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override {
    // The handles belong to SDL, so they are closed before SDL_Quit, and the pads before the reset
    // empties the seats that hold their pointers.
    for (SDL_Joystick* j : sticks_) SDL_JoystickClose(j);
    for (HostGamepad& g : g_gamepad)
      if (g.pad) SDL_GameControllerClose(g.pad);
    HostInputResetForTest();
    SDL_Quit();
  }
  // Attaches a virtual gamepad and returns its instance id.
  int32_t attach(const char* name) {
    SDL_VirtualJoystickDesc d;
    std::memset(&d, 0, sizeof d);
    // SDL checks this version to know the structure's layout and refuses the description without
    // it.
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 15;
    // One bit for each axis and button declared above: six axes give 0x3F and fifteen buttons
    // 0x7FFF.
    d.axis_mask = 0x3F;
    d.button_mask = 0x7FFF;
    d.name = name;
    int dev = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(dev, 0) << SDL_GetError();
    // The test keeps its own open handle beside the host's: the calls that set virtual buttons and
    // axes need an SDL_Joystick.
    SDL_Joystick* j = SDL_JoystickOpen(dev);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    sticks_.push_back(j);
    // Delivers the device's arrival before returning, so the caller can ask for the pad's seat at
    // once.
    pump();
    // The instance id stays with this pad for as long as it is plugged in, while a device index
    // moves when another pad goes away.
    return SDL_JoystickInstanceID(j);
  }
  void detach(int32_t instance) {
    for (size_t i = 0; i < sticks_.size(); ++i) {
      if (SDL_JoystickInstanceID(sticks_[i]) != instance) continue;
      SDL_JoystickClose(sticks_[i]);
      sticks_.erase(sticks_.begin() + long(i));
      // The erase has shifted the list, and an instance id occurs in it only once, so the search
      // ends here.
      break;
    }
    // Detaching takes a device index, which is looked up again from the instance id because it may
    // have changed since the pad was attached.
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == instance) SDL_JoystickDetachVirtual(i);
    pump();
  }
  void press(int32_t instance, int button, bool down) {
    for (SDL_Joystick* j : sticks_)
      if (SDL_JoystickInstanceID(j) == instance) SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0);
    pump();
  }
  void axis(int32_t instance, int a, int value) {
    for (SDL_Joystick* j : sticks_)
      if (SDL_JoystickInstanceID(j) == instance) SDL_JoystickSetVirtualAxis(j, a, Sint16(value));
    pump();
  }
  // Device events go where the main loop sends them; the printed lines are kept.
  void pump() {
    // The virtual setters only store a value; the update turns it into controller events for the
    // loop below.
    SDL_GameControllerUpdate();
    SDL_Event e;
    // googletest allows one stdout capture at a time, so attach, detach, press and axis must not
    // be called while a test is capturing.
    testing::internal::CaptureStdout();
    while (SDL_PollEvent(&e)) HandleDeviceEvent(&e);
    printed_ += testing::internal::GetCapturedStdout();
  }
  std::vector<SDL_Joystick*> sticks_;
  std::string printed_;
};

TEST_F(Pads, FirstPadTakesSeatOneAndChordsReleaseWhatTheyPressed) {
  config("[GamepadMap]\nEnableGamepad1 = true\nTurbo = Back+Y\n");
  int32_t pad = attach("Pad One");
  EXPECT_EQ(HostGamepadSeatOf(pad), 0);
  EXPECT_NE(printed_.find("Found controller 'Pad One' assigning to player 1\n"), std::string::npos) << printed_;
  // Back alone is Select; Y with Back held is the Turbo chord.
  press(pad, SDL_CONTROLLER_BUTTON_BACK, true);
  // A button that is part of a chord still acts on its own when pressed first; the chord starts
  // with the second button.
  EXPECT_EQ(g_input_gamepad, 0x004u);
  press(pad, SDL_CONTROLLER_BUTTON_Y, true);
  EXPECT_TRUE(g_turbo);
  EXPECT_EQ(g_input_gamepad, 0x004u) << "the chord did not also press the SNES button of Y";
  press(pad, SDL_CONTROLLER_BUTTON_BACK, false);  // let go in the other order
  // The chord ends when Y goes up, not when Back does. Back's release drops only Select, so turbo
  // stays on until the button that triggered it is let go.
  EXPECT_TRUE(g_turbo);
  EXPECT_EQ(g_input_gamepad, 0u);
  press(pad, SDL_CONTROLLER_BUTTON_Y, false);
  EXPECT_FALSE(g_turbo);
  // Y alone is the SNES X.
  press(pad, SDL_CONTROLLER_BUTTON_Y, true);
  EXPECT_EQ(g_input_gamepad, 0x200u);
  EXPECT_FALSE(g_turbo);
  press(pad, SDL_CONTROLLER_BUTTON_Y, false);
  // The left stick as a d-pad.
  axis(pad, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  // The stick's directions are kept per seat and apart from the button word, in the same d-pad
  // bits.
  EXPECT_EQ(g_gamepad[0].stick_dpad, 0x40);
}

TEST_F(Pads, UnpluggingReleasesHeldButtons) {
  config("[GamepadMap]\nEnableGamepad1 = true\nTurbo = Back+Y\n");
  int32_t pad = attach("Pad One");
  ASSERT_EQ(HostGamepadSeatOf(pad), 0);
  press(pad, SDL_CONTROLLER_BUTTON_BACK, true);
  press(pad, SDL_CONTROLLER_BUTTON_Y, true);
  press(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
  ASSERT_TRUE(g_turbo);
  // Select 0x004 and Up 0x010. Y adds no bit, since its press went to the chord.
  ASSERT_EQ(g_input_gamepad, 0x014u);
  // No release events are sent first, so the host itself has to let go of the two buttons and the
  // chord.
  detach(pad);
  EXPECT_FALSE(g_turbo) << "turbo held on a pad that went away";
  EXPECT_EQ(g_input_gamepad, 0u);
  EXPECT_EQ(HostGamepadSeatOf(pad), -1);
  // Instance ids start at 0, so an empty seat is marked with -1.
  EXPECT_EQ(g_gamepad[0].instance, -1);
}

// Without a pad the hint is this system's: the device node's permissions
// and the udev rule, not another system's drivers.
TEST_F(Pads, NoPadHintNamesThisSystemsCause) {
  ASSERT_EQ(SDL_NumJoysticks(), 0) << "a joystick is attached to this machine: the case needs none";
  testing::internal::CaptureStdout();
  OpenAllGamepads();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("[Gamepad] No joysticks detected."));
  EXPECT_THAT(out, HasSubstr("/dev/input/event*"));
  EXPECT_THAT(out, HasSubstr("udev rule"));
  EXPECT_THAT(out, Not(HasSubstr("Windows")));
  EXPECT_THAT(out, Not(HasSubstr("XInput")));
}

TEST_F(Pads, LauncherReservationsKeepSeatsForTheirPads) {
  config("[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = true\n");
  int32_t a = attach("Pad A");
  int32_t b = attach("Pad B");
  // Empty the seats; the launcher chose B for player 1.
  for (int s = 0; s < 8; ++s)
    if (g_gamepad[s].pad) SDL_GameControllerClose(g_gamepad[s].pad);
  HostInputResetForTest();
  // Stored plus one, as 0 stands for no reservation and would otherwise be confused with the pad
  // whose instance id is 0.
  g_seat_instance[0] = b + 1;
  printed_.clear();
  testing::internal::CaptureStdout();
  OpenAllGamepads();
  printed_ += testing::internal::GetCapturedStdout();
  EXPECT_EQ(HostGamepadSeatOf(b), 0) << printed_;
  // A was attached first and would take seat 0 by order alone. The reservation sends it to the
  // next enabled seat instead.
  EXPECT_EQ(HostGamepadSeatOf(a), 1) << "the seat reserved for a connected pad is left to it";
  // B unplugged: a new pad may take its seat.
  detach(b);
  int32_t c = attach("Pad C");
  EXPECT_EQ(HostGamepadSeatOf(c), 0) << printed_;
}

// Counted in a global because on_reset is a plain function pointer, and a lambda that captured a
// local could not be stored in it.
int g_resets = 0;

// A slot key that fails (a load of a FIFO, a damaged file, a folder or
// nothing; a save over a folder or a FIFO) leaves the running game and the
// thing in the slot's place as they were and says so on the screen, a save
// with its reason, in the log too; a good slot loads and resets the game's
// frame state.
TEST_F(Input, SlotKeysThatFailChangeNothingAndSaySo) {
  config("");
  std::vector<uint8_t> ram(kSnesWramBytes);
  Snes* snes = snes_init(ram.data());
  ASSERT_NE(snes, nullptr);
  snes_reset(snes, true);
  std::vector<uint8_t> img = ardenfall_test::read_file(ardenfall_test::test_rom("cart_lorom.sfc"));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(snes_loadRom(snes, img.data(), img.size()));
  testing::internal::GetCapturedStdout();
  // Fills the console's memory with a pattern, so a failed load that cleared or overwrote part of
  // it changes the snapshot.
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 7);
  const DesktopGameDescriptor* kept_game = g_game;
  DesktopGameDescriptor game{};
  game.on_reset = [] { ++g_resets; };
  g_game = &game;
  g_resets = 0;
  snes_osd_reset_for_test();
  ASSERT_TRUE(RtlSetSaveRoot(dir_.file("saves").c_str()));
  RtlEnsureSaveDir();
  char path[1024];
  // Slots are numbered from 0 in the code and the log, and from 1 on the screen: this is the "Slot
  // 1" of the messages below.
  ASSERT_TRUE(RtlSaveSlotPath(0, path, sizeof path));
  auto machine = [] {
    // The first call, without a buffer, returns the size needed; the second fills the buffer and
    // returns what it wrote. Comparing these bytes compares the machine's saved state.
    std::vector<uint8_t> m(RtlSaveSnapshotToMemory(nullptr, 0));
    m.resize(RtlSaveSnapshotToMemory(m.data(), m.size()));
    return m;
  };
  const std::vector<uint8_t> before = machine();
  ASSERT_FALSE(before.empty());

  const std::string file = std::string(" (") + path + ")";
  struct Case {
    const char* what;
    int command;
    const char* message;
    std::string log;
  } cases[] = {{"fifo", kCmdLoad, "Slot 1 load failed", ""},
               {"damaged", kCmdLoad, "Slot 1 load failed", ""},
               {"folder", kCmdLoad, "Slot 1 load failed", ""},
               {"none", kCmdLoad, "Slot 1 empty", ""},
               {"folder", kCmdSave, "Slot 1 save failed: it is a\nfolder",
                "*** Saving slot 0 failed: it is a folder" + file},
               {"fifo", kCmdSave, "Slot 1 save failed: it is not a\nregular file",
                "*** Saving slot 0 failed: it is not a regular file" + file}};
  for (const Case& c : cases) {
    // One of the two calls clears what the previous case left: unlink takes a file or FIFO, rmdir
    // an empty folder. The other fails, and its result is ignored.
    unlink(path);
    rmdir(path);
    if (std::string(c.what) == "fifo") {
      ASSERT_EQ(mkfifo(path, 0644), 0);
    }
    if (std::string(c.what) == "damaged") {
      ASSERT_TRUE(ardenfall_test::write_text(path, "SLTR but not a snapshot"));
    }
    if (std::string(c.what) == "folder") {
      ASSERT_EQ(mkdir(path, 0755), 0);
    }
    // A FIFO would stall the load for ever: the alarm ends the program instead.
    alarm(30);
    snes_osd_reset_for_test();
    testing::internal::CaptureStdout();
    HandleCommand(c.command, true);
    // The release is sent as well, to show that letting go of the key does no harm either.
    HandleCommand(c.command, false);
    const std::string out = testing::internal::GetCapturedStdout();
    alarm(0);
    EXPECT_EQ(g_resets, 0) << c.what;
    EXPECT_STREQ(snes_osd_message(), c.message) << c.what;
    EXPECT_THAT(out, HasSubstr(c.log)) << c.what;
    EXPECT_EQ(machine(), before) << c.what;
    struct stat st;
    if (c.command == kCmdSave) {
      // lstat without following links: the refused save must leave the folder or FIFO itself in
      // place, not replace it with a file.
      EXPECT_TRUE(lstat(path, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode))) << c.what;
    }
  }
  unlink(path);
  rmdir(path);
  ASSERT_TRUE(RtlSaveSnapshot(path));
  // One byte is changed after the save, so the final comparison can match only if the load really
  // brought the old state back.
  ram[0x100] ^= 0xFF;
  testing::internal::CaptureStdout();
  HandleCommand(kCmdLoad, true);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_resets, 1);
  EXPECT_STREQ(snes_osd_message(), "Slot 1 loaded");
  EXPECT_EQ(machine(), before);

  // game is a local, so the global must stop pointing at it before the test returns.
  g_game = kept_game;
  RtlSetSaveRoot(nullptr);
  snes_free(snes);
}

TEST_F(Input, DesktopSettersClampAndMarkDirty) {
  config("");
  g_config_dirty = false;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  zovororovu_set_run_ahead(-3);
  // Values outside the range are pulled to its nearest end instead of being refused: -3 becomes 0
  // here, and vsync 7 becomes 2 below.
  EXPECT_EQ(zovororovu_get_run_ahead(), 0);
  EXPECT_TRUE(g_config_dirty);
  zovororovu_set_vsync(7);
  EXPECT_EQ(zovororovu_get_vsync(), 2);
  zovororovu_set_fullscreen(5);  // no window: stored, clamped
  EXPECT_EQ(zovororovu_get_fullscreen(), 2);
  // Bit 0 is SDL_WINDOW_FULLSCREEN. With no window open the setter still records the choice in the
  // flags.
  EXPECT_EQ(g_win_flags & 1, 1u);
  zovororovu_set_fullscreen(0);
  EXPECT_EQ(g_win_flags & 1, 0u);
  // Blending off and on again keeps the same blender.
  zovororovu_set_frame_blend(1);
  VantraFrameBlend* blend = g_blend;
  ASSERT_NE(blend, nullptr);
  zovororovu_set_frame_blend(0);
  zovororovu_set_frame_blend(1);
  EXPECT_EQ(g_blend, blend);
  EXPECT_EQ(zovororovu_get_frame_blend(), 1);
  zovororovu_set_frame_blend(0);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // An exit asked for during a speculative frame is not queued.
  SDL_Init(SDL_INIT_EVENTS);
  // Empties the queue first, so the counts below can come only from the two exit requests.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  g_rtl_speculative_frame = 1;
  EXPECT_FALSE(zovororovu_host_frame_is_live());
  zovororovu_request_exit();
  // Peeking without an array counts the matching events and leaves them in the queue. A
  // speculative frame is thrown away, so a request made in it must leave no trace.
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT), 0);
  g_rtl_speculative_frame = 0;
  zovororovu_request_exit();
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT), 1);
  SDL_Quit();
}

TEST_F(Input, SuppressedInputStaysMaskedUntilReleased) {
  config("");
  zovororovu_desktop_set_guest_input_suppressed(1);
  g_input_keyboard = 0x100;  // A held when the overlay lets go
  g_gamepad[0].stick_dpad = 0x10;
  zovororovu_desktop_set_guest_input_suppressed(0);
  // Letting go of the suppression gathers what is held at that moment from keyboard and stick:
  // 0x100 | 0x10 is 0x110. The masked controls stay hidden from the game until they are released.
  EXPECT_EQ(g_release_mask, 0x110u);
  EXPECT_FALSE(g_guest_input_suppressed);
}

// A window of SDL's dummy video driver.
class DesktopWindow : public Input {
 protected:
  void SetUp() override {
    Input::SetUp();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // The hit test's cases are worked out for exactly this size.
    g_window = SDL_CreateWindow("t", 0, 0, 640, 480, SDL_WINDOW_RESIZABLE);
    ASSERT_NE(g_window, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    SDL_DestroyWindow(g_window);
    // Setters take another path when there is no window, so the global must not keep a destroyed
    // one.
    g_window = nullptr;
    SDL_Quit();
  }
};

TEST_F(DesktopWindow, HitTestBorderResizesAndCtrlDrags) {
  // The border is 20 pixels wide. At the top and left it covers 0 to 19, so 635,19 is still a
  // corner and 20,20 is inside; at the bottom it begins at 480 - 20 = 460.
  const struct {
    int x, y;
    SDL_HitTestResult want;
  } cases[] = {
      {5, 5, SDL_HITTEST_RESIZE_TOPLEFT},       {300, 5, SDL_HITTEST_RESIZE_TOP},
      {635, 19, SDL_HITTEST_RESIZE_TOPRIGHT},   {0, 240, SDL_HITTEST_RESIZE_LEFT},
      {639, 240, SDL_HITTEST_RESIZE_RIGHT},     {10, 470, SDL_HITTEST_RESIZE_BOTTOMLEFT},
      {300, 460, SDL_HITTEST_RESIZE_BOTTOM},    {630, 479, SDL_HITTEST_RESIZE_BOTTOMRIGHT},
      {20, 20, SDL_HITTEST_NORMAL},             {320, 240, SDL_HITTEST_NORMAL},
  };
  for (const auto& c : cases) {
    SDL_Point p{c.x, c.y};
    EXPECT_EQ(HitTestCallback(g_window, &p, nullptr), c.want) << c.x << "," << c.y;
  }
  // The same point in the middle was an ordinary hit above, so only the held Ctrl key makes it
  // draggable.
  SDL_SetModState(KMOD_LCTRL);
  SDL_Point p{320, 240};
  EXPECT_EQ(HitTestCallback(g_window, &p, nullptr), SDL_HITTEST_DRAGGABLE);
  // The modifier state belongs to SDL and not to the window, so it is cleared for whatever runs
  // next.
  SDL_SetModState(KMOD_NONE);
}

TEST_F(DesktopWindow, WindowScaleIsClampedAndIgnoredInFullscreen) {
  config("");
  // The scale is 1..10, and at most what the screen holds.
  SDL_Window* window = g_window;
  // Hiding the window leaves only the fixed range, so 25 gives exactly 10. With the window back,
  // the screen's size may lower the result further, so the later check is only an upper bound.
  g_window = nullptr;
  EXPECT_EQ(zovororovu_set_window_scale(0), 1);
  EXPECT_EQ(g_config.window_scale, 1);
  EXPECT_EQ(zovororovu_set_window_scale(25), 10);
  EXPECT_EQ(zovororovu_get_window_scale(), 10);
  g_window = window;
  EXPECT_LE(zovororovu_set_window_scale(25), 10);
  zovororovu_set_window_scale(2);
  int w = 0, h = 0;
  // The size is read back instead of assumed, since it depends on the screen. It is the size that
  // leaving fullscreen must restore.
  SDL_GetWindowSize(g_window, &w, &h);
  zovororovu_set_fullscreen(1);
  EXPECT_EQ(zovororovu_set_window_scale(1), 2) << "ignored while fullscreen";
  zovororovu_set_fullscreen(0);
  int w2 = 0, h2 = 0;
  SDL_GetWindowSize(g_window, &w2, &h2);
  EXPECT_EQ(w2, w) << "leaving fullscreen restores the size it had";
  EXPECT_EQ(h2, h);
}

}  // namespace

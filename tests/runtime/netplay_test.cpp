// Netplay settings: the defaults, the environment's overrides as a table
// (bad or out-of-range numbers leave the field), and the inert session layer
// the save-state menu is written against.
#include "runtime/snes_netplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/snes_savestate_menu.h"

namespace {

// Runs the defaults and the environment step over one SnesNetplayConfig, then asks the session
// calls what they answer when nothing was started. The names listed here are cleared from the
// process environment before each table row, so a row meets just the variable it sets; a variable
// added to the table belongs here too. The second test works on state held inside the netplay and
// menu modules, and puts the lobby request back to 0.
const char* const kVars[] = {"SNES_NETPLAY",       "SNES_NET_SLOT",      "SNES_NET_SLOTS",     "SNES_NET_INPUT_PLAYER",
                             "SNES_NET_DELAY",     "SNES_NET_SESSION_ID", "SNES_NET_BIND",     "SNES_NET_PEER",
                             "SNES_RB_PREDICTION", "SNES_NET_MODE",      "SNES_NET_TRANSPORT"};

TEST(Netplay, DefaultsThenTheEnvironment) {
  SnesNetplayConfig c;
  // A nonzero fill makes a field the defaults forget show up as 0x5A bytes; zeroed memory would
  // let the fields expected to be 0 pass by luck.
  std::memset(&c, 0x5A, sizeof c);
  snes_netplay_config_defaults(&c);
  EXPECT_EQ(c.enabled, 0);
  EXPECT_EQ(c.local_slot, 0);
  EXPECT_EQ(c.slot_count, 2);
  EXPECT_EQ(c.host_hub | c.reserved_a, 0);
  EXPECT_EQ(c.input_player, -1);
  EXPECT_EQ(c.input_delay, 2);
  EXPECT_EQ(c.rb_prediction, 0);
  EXPECT_EQ(c.rb_mode, 1);
  EXPECT_EQ(c.session_id, 1u);
  EXPECT_STREQ(c.bind, "0.0.0.0:7777");
  EXPECT_STREQ(c.peer, "127.0.0.1:7778");
  EXPECT_EQ(c.transport, 0);
  // Nothing is checked for null except that both calls come back.
  snes_netplay_config_defaults(nullptr);
  snes_netplay_apply_env(nullptr);

  // For a refused number, want is the default: slot "8" gives 0, slots "0" gives 2. Modes differ,
  // since "rbx" gives 0 although the default is 1. A peer of 100 characters is cut to 63.
  struct Case {
    const char* var;
    std::string value;
    const char* field;
    std::string want;  // the field after applying, as text
  } cases[] = {
      {"SNES_NETPLAY", "0", "enabled", "0"},
      {"SNES_NETPLAY", "00", "enabled", "0"},
      {"SNES_NETPLAY", "yes", "enabled", "1"},
      {"SNES_NETPLAY", "", "enabled", "0"},
      {"SNES_NET_SLOT", "3", "slot", "3"},
      {"SNES_NET_SLOT", "8", "slot", "0"},
      {"SNES_NET_SLOT", "1x", "slot", "0"},
      {"SNES_NET_SLOTS", "4", "slots", "4"},
      {"SNES_NET_SLOTS", "0", "slots", "2"},
      {"SNES_NET_INPUT_PLAYER", "-1", "input", "-1"},
      {"SNES_NET_INPUT_PLAYER", "5", "input", "5"},
      {"SNES_NET_DELAY", "7", "delay", "7"},
      {"SNES_NET_DELAY", "-2", "delay", "2"},
      {"SNES_NET_DELAY", "99999999999", "delay", "2"},
      {"SNES_NET_DELAY", "fast", "delay", "2"},
      {"SNES_NET_SESSION_ID", "4000000000", "session", "4000000000"},
      {"SNES_NET_SESSION_ID", "-1", "session", "1"},
      {"SNES_RB_PREDICTION", "3", "prediction", "3"},
      {"SNES_NET_MODE", "rb", "mode", "1"},
      {"SNES_NET_MODE", "rollback", "mode", "1"},
      {"SNES_NET_MODE", "rbx", "mode", "0"},
      {"SNES_NET_MODE", "lockstep", "mode", "0"},
      {"SNES_NET_TRANSPORT", "ice", "transport", "1"},
      {"SNES_NET_TRANSPORT", "LAN", "transport", "2"},
      {"SNES_NET_TRANSPORT", "Ice", "transport", "0"},
      {"SNES_NET_TRANSPORT", "Lan", "transport", "0"},
      {"SNES_NET_BIND", "10.0.0.2:9000", "bind", "10.0.0.2:9000"},
      {"SNES_NET_PEER", std::string(100, 'p'), "peer", std::string(63, 'p')},
  };
  for (const Case& k : cases) {
    for (const char* v : kVars) unsetenv(v);
    // An empty string still defines the variable, so the row with "" covers set but empty, not
    // unset.
    setenv(k.var, k.value.c_str(), 1);
    // The rows share c, so without this reset a refused value would show what an earlier row left:
    // slot "8" would read 3.
    snes_netplay_config_defaults(&c);
    testing::internal::CaptureStderr();
    snes_netplay_apply_env(&c);
    testing::internal::GetCapturedStderr();
    std::string f = k.field;
    std::string got = f == "enabled"      ? std::to_string(c.enabled)
                      : f == "slot"       ? std::to_string(c.local_slot)
                      : f == "slots"      ? std::to_string(c.slot_count)
                      : f == "input"      ? std::to_string(c.input_player)
                      : f == "delay"      ? std::to_string(c.input_delay)
                      : f == "session"    ? std::to_string(c.session_id)
                      : f == "prediction" ? std::to_string(c.rb_prediction)
                      : f == "mode"       ? std::to_string(c.rb_mode)
                      : f == "transport"  ? std::to_string(c.transport)
                      : f == "bind"       ? std::string(c.bind)
                                          : std::string(c.peer);
    EXPECT_EQ(got, k.want) << k.var << "=" << k.value;
  }
  // The environment outlives this test; later tests in the process must not inherit the last row's
  // peer.
  for (const char* v : kVars) unsetenv(v);
}

TEST(Netplay, InertSessionAndTheLobbyRequest) {
  EXPECT_EQ(snes_netplay_active(), 0);
  EXPECT_EQ(snes_netplay_is_host(), 0);
  EXPECT_STREQ(snes_netplay_transport_name(), "none");
  // With no session the answer is -1, although a default configuration says slot 0.
  EXPECT_EQ(snes_netplay_local_slot(), -1);
  EXPECT_EQ(snes_netplay_slot_count(), 2);
  EXPECT_EQ(snes_netplay_input_delay(), 2);
  EXPECT_EQ(snes_netplay_start(nullptr), -1);
  EXPECT_EQ(snes_netplay_poll_admit(), 1);
  EXPECT_EQ(snes_netplay_menu_save(1), 0);
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);
  snes_netplay_request_return_to_lobby();
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 1);
  snes_netplay_clear_return_to_lobby();
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);
  // The menu stays off its netplay paths: the quick slot can be reached.
  snes_savestate_menu_reset_for_test();
  snes_savestate_menu_poll_open(4 | 2048);
  snes_savestate_menu_handle_key('q', false);
  // Slot 12 is the one RtlSaveSlotPath gives the quick save's file name, such as
  // saves/savequick.sav.
  EXPECT_EQ(snes_savestate_menu_selected(), 12);
}

}  // namespace

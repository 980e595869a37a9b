// Two players' lobby rooms over the real lobby server and backend, each
// drawn headless in its own ImGui context as its launcher draws view 7: the
// seats with their flags, state and latency, a chat line with emoji from one
// room to the other, the guest's disabled Lobby Settings and the host's
// delay as the backend takes it; then the started match is adopted by both
// rooms (the launchers' window run plays it).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui_internal.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_lobby.h"
#include "launcher/ui/launcher_lobby_text.h"
#include "netplay/net_backend.h"
#include "runtime/snes_netplay_wire.h"
#include "tests/netplay/net_test_server.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;
namespace wire = snes_net_wire;

using Server = NetServerChild;

// One player's launcher: its backend (whose region comes from LANG), a model
// with our ROM chosen, and an ImGui context of its own.
struct Room {
  TempDir saves;
  VantraLauncherCNetplayCallbacks* t = nullptr;
  VantraLauncherCGameInfo gi{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  ImGuiContext* ctx = nullptr;
  LauncherTheme theme;
  std::string text;  // the last frame's text
  Room(int port, const char* name, const char* lang) {
    unsetenv("LC_ALL");
    setenv("LANG", lang, 1);
    vnet::BackendConfig c;
    c.server = "127.0.0.1:" + std::to_string(port);
    c.saves_dir = saves.path();
    c.probe_targets = {"127.0.0.1"};
    t = vnet::net_backend_create(c);
    gi.title = "Ardenfall";
    gi.media_noun = "ROM";
    gi.player_count = 2;
    gi.netplay_enabled = 1;
    gi.netplay = t;
    VantraLauncherCSettings s{};
    std::snprintf(s.NetplayName, sizeof s.NetplayName, "%s", name);
    launcher_model_init(m.get(), &s, &gi, nullptr);
    launcher_model_set_rom(m.get(), test_rom("netplay_pads.sfc").c_str());
    ImGuiContext* before = ImGui::GetCurrentContext();
    ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = 300 + k;
    ImGui::SetCurrentContext(before);
    theme = vui::glass_theme_from(launcher_theme_for_game(nullptr));
  }
  ~Room() {
    ImGui::DestroyContext(ctx);
    m.reset();
    vnet::net_backend_destroy(t);
  }
  // One frame of view 7; its text is kept.
  void frame() {
    ImGui::SetCurrentContext(ctx);
    vui::g_th = &theme;
    ImGuiIO& io = ImGui::GetIO();
    io.SetClipboardTextFn = [](void* user, const char* s) { *static_cast<std::string*>(user) += s; };
    io.ClipboardUserData = &text;
    text.clear();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::LogToClipboard();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("launcher", nullptr, ImGuiWindowFlags_NoDecoration);
    vui::draw_lobby(m.get(), theme);
    ImGui::End();
    if (GImGui->LogEnabled) ImGui::LogFinish();
    ImGui::Render();
    io.ClipboardUserData = nullptr;
    vui::g_th = nullptr;
  }
  void click(const char* name) {
    frame();
    float x = 0, y = 0;
    ASSERT_TRUE(vui::lobby_item_center(name, &x, &y)) << name;
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }
  void key(int k) {
    ImGui::SetCurrentContext(ctx);
    ImGui::GetIO().KeysDown[300 + k] = true;
    frame();
    ImGui::GetIO().KeysDown[300 + k] = false;
    frame();
  }
  void type(const char* s) {
    for (; *s; ++s) {
      ImGui::SetCurrentContext(ctx);
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(*s));
      frame();
    }
  }
};

// Frames of both rooms (each pumps its backend) until `done`, 20 s at most.
bool frames_until(std::vector<Room*> rooms, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    for (Room* r : rooms) r->frame();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

bool has(const Room& r, const std::string& s) { return r.text.find(s) != std::string::npos; }

TEST(NetplayLobbyRoom, TwoRoomsSeatChatSettleSettingsAndAdoptTheMatch) {
  ASSERT_TRUE(file_exists(test_rom("netplay_pads.sfc"))) << "no netplay_pads.sfc in " << test_rom_dir();
  const char* lang = std::getenv("LANG");
  const std::string old_lang = lang ? lang : "";
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  auto host = std::make_unique<Room>(s.port, "Kestrel", "de_DE.UTF-8");
  auto guest = std::make_unique<Room>(s.port, "Rook", "fr_FR.UTF-8");
  if (old_lang.empty())
    unsetenv("LANG");
  else
    setenv("LANG", old_lang.c_str(), 1);
  vui::lobby_reset_for_test();
  Room& h = *host;
  Room& g = *guest;

  // The host's lobby, with a password; the guest joins through the list.
  vui::np_connect_and_list(h.m.get());
  ASSERT_TRUE(frames_until({&h}, [&] { return h.t->is_connected(h.t->user_data) != 0; }));
  ASSERT_EQ(h.t->create_lobby(h.t->user_data, "Kestrel's Lobby", "", "pw", &h.m->settings, 0, 2), 0);
  ASSERT_TRUE(frames_until({&h}, [&] { return has(h, "PLAYERS"); })) << h.text;
  vui::np_connect_and_list(g.m.get());
  ASSERT_TRUE(frames_until({&g}, [&] { return g.t->is_connected(g.t->user_data) != 0; }));
  vui::np_connect_and_list(g.m.get());
  ASSERT_TRUE(frames_until({&g}, [&] { return g.t->lobby_count(g.t->user_data) == 1; }));
  NetplayLobbyRow row{};
  ASSERT_TRUE(g.t->lobby_get(g.t->user_data, 0, &row));
  EXPECT_STREQ(row.country, "DE");
  EXPECT_TRUE(row.password);
  ASSERT_EQ(g.t->join_lobby(g.t->user_data, row.id, "pw", "0.0.0.0:7779"), 0);

  // Both rooms: P1 and P2 with their flags, the other player connected with
  // a latency.
  const std::regex latency("\\| [0-9]+ ms \\|");
  ASSERT_TRUE(frames_until({&h, &g}, [&] {
    return has(h, "P1 | [DE] Kestrel | Host") && has(h, "P2 | [FR] Rook | Connected") &&
           has(g, "P1 | [DE] Kestrel | Host") && has(g, "P2 | [FR] Rook | Connected") &&
           std::regex_search(h.text, latency) && std::regex_search(g.text, latency);
  })) << "host:\n" << h.text << "\nguest:\n" << g.text;
  EXPECT_TRUE(has(h, "2 / 2 seated"));

  // A chat line with emoji, sent from the host's input, arrives whole.
  const std::string line = "gg \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  std::snprintf(h.m->np_lobby_chat_input, sizeof h.m->np_lobby_chat_input, "%s", line.c_str());
  h.click("chat_send");
  EXPECT_STREQ(h.m->np_lobby_chat_input, "");
  ASSERT_TRUE(frames_until({&h, &g}, [&] { return has(g, "Kestrel " + line); })) << g.text;
  NetplayChatLine got{};
  const int n = g.t->lobby_chat_count(g.t->user_data);
  ASSERT_GT(n, 0);
  ASSERT_TRUE(g.t->lobby_chat_get(g.t->user_data, n - 1, &got));
  EXPECT_EQ(std::string(got.text), line);

  // The guest's Lobby Settings: the host's values, every control disabled.
  g.m->np_room_settings_open = true;
  ASSERT_TRUE(frames_until({&g}, [&] { return has(g, " (set by the host)"); })) << g.text;
  g.click("manual_input_delay");
  EXPECT_EQ(g.m->np_manual_delay, 0);

  // The host types 25: the backend takes 20, and the guest's window reads it.
  h.m->np_room_settings_open = true;
  vui::g_lobby_settings_synced = false;
  ASSERT_TRUE(frames_until({&h}, [&] { return has(h, "MATCH SETTINGS"); })) << h.text;
  h.click("manual_input_delay");
  ASSERT_EQ(h.m->np_manual_delay, 1);
  h.click("lobby_input_delay");
  h.key(ImGuiKey_End);
  h.key(ImGuiKey_Backspace);
  h.key(ImGuiKey_Backspace);
  h.type("25");
  h.key(ImGuiKey_Enter);
  EXPECT_EQ(h.m->np_input_delay, 20);
  ASSERT_TRUE(frames_until({&h, &g}, [&] { return h.t->input_delay(h.t->user_data) == 20; }))
      << "the host's backend reads " << h.t->input_delay(h.t->user_data);
  ASSERT_TRUE(frames_until({&h, &g}, [&] { return g.m->np_input_delay == 20; }))
      << "the guest reads " << g.m->np_input_delay;

  // The host's PLAY starts the match; both rooms adopt it.
  h.m->np_room_settings_open = g.m->np_room_settings_open = false;
  ASSERT_EQ(h.t->start_match(h.t->user_data), 0);
  ASSERT_TRUE(frames_until({&h, &g}, [&] { return h.m->exit_action == 1 && g.m->exit_action == 1; }))
      << h.m->np_notice << " / " << g.m->np_notice;
  wire::SessionRecord record[2];
  std::memcpy(&record[0], &h.m->settings.NetplaySession, sizeof record[0]);
  std::memcpy(&record[1], &g.m->settings.NetplaySession, sizeof record[1]);
  ASSERT_EQ(record[0].local_slot, 0);
  ASSERT_EQ(record[1].local_slot, 1);
  EXPECT_EQ(record[0].input_delay, 20);
  EXPECT_EQ(record[0].session_id, record[1].session_id);
}

}  // namespace

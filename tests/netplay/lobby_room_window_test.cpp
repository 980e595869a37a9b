// The lobby room as two players meet it: two launchers of the ROM runner,
// each in its own folder (one German, one French), over our lobby server on
// loopback. The host hosts online with a password, the guest joins; both
// rooms seat P1 and P2 with flags, "Connected" and a latency; a chat line
// with emoji arrives in colour; the guest's Lobby Settings take no edits and
// the host's delay of 25 goes out as 20; the host's PLAY starts the match in
// both processes, whose digest logs agree frame for frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/netplay/net_test_server.h"
#include "tests/support/test_support.h"

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

using namespace ardenfall_test;

using Server = NetServerChild;

const int kMatchFrames = 300;

struct Launcher {
  TempDir dir;
  std::string exe;
  std::unique_ptr<BackgroundChild> child;
  Launcher() {
    exe = dir.file("ardenfall_rom_runner");
    EXPECT_TRUE(copy_file(rom_runner_path(), exe, true)) << rom_runner_path();
    EXPECT_EQ(symlink((binary_dir() + "/assets").c_str(), dir.file("assets").c_str()), 0);
    mkdir(dir.file("home").c_str(), 0755);
  }
  // Where a shot goes (NETPLAY_TEST_SHOTS keeps them).
  std::string shot(const std::string& name) const {
    const char* keep = std::getenv("NETPLAY_TEST_SHOTS");
    const std::string path = (keep && *keep ? std::string(keep) + "/" : dir.path() + "/") + name;
    unlink(path.c_str());
    return path;
  }
  std::string digest() const { return dir.file("digest.txt"); }
  void start(const std::string& user, const std::string& lang, int server_port, const std::string& script) {
    ChildOptions o;
    o.cwd = dir.path();
    o.headless = false;
    o.timeout_seconds = 180;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"HOME", dir.file("home")},
                 {"USER", user},
                 {"LANG", lang},
                 {"VANTRA_LOBBY_SERVER", "127.0.0.1:" + std::to_string(server_port)},
                 {"VANTRA_NET_PROBE_TARGETS", "127.0.0.1"},
                 {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                 {"ZOVOROROVU_RUN_FRAMES", std::to_string(kMatchFrames)},
                 {"SNES_NET_DIGEST_LOG", digest()},
                 {"ZEV_SCRIPT", "size:1280x800;" + script}};
    o.unset_env = {"WAYLAND_DISPLAY", "LC_ALL"};
    child = std::make_unique<BackgroundChild>(
        std::vector<std::string>{exe, "--launcher", test_rom("netplay_pads.sfc")}, o, dir.path());
  }
  ChildResult finish(const char* who) {
    ChildResult r = child->finish(150);
    EXPECT_FALSE(r.timed_out) << who << " never finished:\n" << child->err();
    EXPECT_EQ(r.err.find("gave up"), std::string::npos) << who << ":\n" << r.err;
    return r;
  }
};

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// Pixels of the flag's red and gold and the toned hand's brown in the chat
// column of a shot (the seats, with their own flags, lie left of it).
struct Colours {
  int red = 0, gold = 0, brown = 0;
};
Colours chat_colours(const std::string& png) {
  Colours c;
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  if (!load_png(png, &w, &h, &px)) return c;
  for (int y = 60; y < h - 130 && y < 700; ++y)
    for (int x = 880; x < w; ++x) {
      const uint32_t p = px[size_t(y) * size_t(w) + size_t(x)];
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      c.red += r > 170 && g < 90 && b < 90;
      c.gold += r > 200 && g > 150 && g < 230 && b < 90;
      c.brown += r > 120 && r < 230 && g > 70 && g < r - 25 && b > 40 && b < g - 10;
    }
  return c;
}

const char kOnline[] = "view:netplay_mode;press:card/online;wait-view:9,100000;press:signin/start;wait-view:3,100000;";
const std::string kLine = "gg \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";

TEST(LobbyRoomWindow, TwoRoomsSeatChatSettleTheDelayAndPlayTheMatch) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  ASSERT_TRUE(file_exists(test_rom("netplay_pads.sfc"))) << test_rom_dir();
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Launcher host, guest;
  const std::string seated = guest.shot("room-seated.png"), chat = guest.shot("room-chat.png");
  const std::string guest_settings = guest.shot("room-guest-settings.png");
  const std::string host_room = host.shot("room-host.png");
  host.start("Hostess", "de_DE.UTF-8", s.port,
             std::string(kOnline) +
                 "wait-text:PLAYERS ONLINE;press:footer/host;wait-text:Host Lobby;click-item:host/password;"
                 "text:opensesame;press:host/create;wait-view:7,100000;shot:" + host_room + ";"
                 "until:lobby/seat/P1=DE:sprite Hostess Host -;until:lobby/seat/P2=FR:sprite Guest Connected ms;"
                 // the guest says when its picture without the line is taken
                 "until:lobby_chat/last=seen;click-item:chat_edit;text:" + kLine + ";press:chat_send;until:lobby_chat/last=" + kLine + ";"
                 "press:footer/room-settings;until:lobby/settings=enabled;press:manual_input_delay;"
                 "press:lobby_input_delay/text;key:End;key:Backspace;key:Backspace;key:Backspace;text:25;key:Return;"
                 "until:lobby/delay=20;press:settings/close;until:footer/lobby-play=enabled;"
                 "until:lobby/seat/P2=FR:sprite Guest Connected ms;wait:120;press:footer/lobby-play;wait-view:0,100000");
  ASSERT_TRUE(host.child->wait_for([&] { return file_exists(host_room); }, 60)) << host.child->err();
  guest.start("Guest", "fr_FR.UTF-8", s.port,
              std::string(kOnline) +
                  "press:footer/refresh;wait-text:Hostess's Lobby  [locked];press:lobby-join/0;wait-text:Join Lobby;"
                  "click-item:join/password;text:opensesame;press:join/join;wait-view:7,100000;"
                  "until:lobby/seat/P1=DE:sprite Hostess Host ms;until:lobby/seat/P2=FR:sprite Guest Connected -;"
                  "wait:10;shot:" + seated + ";click-item:chat_edit;text:seen;press:chat_send;until:lobby_chat/last=" + kLine + ";wait:10;shot:" + chat +
                  ";press:footer/room-settings;until:lobby/settings=disabled;press:manual_input_delay;wait:10;"
                  "until:lobby/manual-delay=0;"
                  "until:lobby/delay=20;shot:" + guest_settings + ";press:settings/close;wait-view:0,100000");
  ChildResult g = guest.finish("guest");
  ChildResult h = host.finish("host");

  // The emoji of the line are coloured sprites in the guest's chat.
  ASSERT_TRUE(file_exists(seated) && file_exists(chat)) << g.err;
  const Colours before = chat_colours(seated), after = chat_colours(chat);
  EXPECT_GT(after.red - before.red, 30);
  EXPECT_GT(after.gold - before.gold, 30);
  EXPECT_GT(after.brown - before.brown, 30);
  EXPECT_TRUE(file_exists(guest_settings));
  // The guest's click on the manual delay changed nothing: the field stayed
  // the host's (the host never turned manual delay on for the guest).

  // Both ran the match to its end, frame for frame alike.
  const std::vector<std::string> hd = lines_of(host.digest()), gd = lines_of(guest.digest());
  ASSERT_EQ(hd.size(), size_t(kMatchFrames)) << "host:\n" << h.err;
  ASSERT_EQ(gd.size(), size_t(kMatchFrames)) << "guest:\n" << g.err;
  EXPECT_EQ(hd, gd);
}

}  // namespace

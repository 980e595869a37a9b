// The netplay pages as players meet them: two launchers of the ROM runner
// (which lends the backend's table, as the rebuilt game does), each in its
// own folder, over our lobby server on loopback. Their UI scripts press the
// pages' controls and wait for what the window shows (wait-view: for the
// other launcher's step); LAN discovery probes 127.0.0.1 only. Each run
// leaves shots of its states in the launchers' folders.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "netplay/net_hub.h"
#include "tests/netplay/net_test_server.h"
#include "tests/support/test_support.h"

namespace {

// Nothing a launcher run writes may land beside this program.
const bool kFolderGuarded = ardenfall_test::guard_test_program_folder();

using namespace ardenfall_test;

using Server = NetServerChild;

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
  // Where a shot goes (NETPLAY_TEST_SHOTS keeps them); a shot of an earlier
  // run there is removed, so waiting for the file waits for this run.
  std::string shot(const std::string& name) const {
    const char* keep = std::getenv("NETPLAY_TEST_SHOTS");
    const std::string path = (keep && *keep ? std::string(keep) + "/" : dir.path() + "/") + name;
    unlink(path.c_str());
    return path;
  }
  void start(const std::string& user, const std::string& lang, int server_port, const std::string& script) {
    ChildOptions o;
    o.cwd = dir.path();
    o.headless = false;
    o.timeout_seconds = 120;
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"HOME", dir.file("home")},
                 {"USER", user},
                 {"LANG", lang},
                 {"VANTRA_LOBBY_SERVER", "127.0.0.1:" + std::to_string(server_port)},
                 {"VANTRA_NET_PROBE_TARGETS", "127.0.0.1"},
                 {"ZEV_FORCE_USABLE_BOUNDS", "4000x4000"},
                 {"ZEV_SCRIPT", "size:1280x800;" + script}};
    o.unset_env = {"WAYLAND_DISPLAY", "LC_ALL"};
    child = std::make_unique<BackgroundChild>(
        std::vector<std::string>{exe, "--launcher", test_rom("cart_lorom.sfc")}, o, dir.path());
  }
  // The script ran to its end: the launcher closed by itself and said
  // nothing of a wait that gave up.
  void finished(const char* who) {
    ASSERT_TRUE(child);
    ChildResult r = child->finish(90);
    EXPECT_FALSE(r.timed_out) << who << " waited for a state that never came:\n" << r.err;
    EXPECT_EQ(r.err.find("gave up"), std::string::npos) << who << ":\n" << r.err;
  }
};

std::string python(const std::string& code, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult r = run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// A loopback UDP port nobody listens on now: bound, read back and let go.
int silent_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : -1;
}

const char kEnd[] = "key:End;key:Backspace;key:Backspace;key:Backspace;key:Backspace;key:Backspace;";

// LAN: the host's room is found through discovery (Refresh), a port nobody
// answers on says so, and Join Direct to the host's address and port seats
// the guest.
TEST(NetplayPagesWindow, LanRefreshFindsTheHostAndJoinDirectJoins) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  // The room's port and one nobody answers on, both of the discovery range.
  const UdpPortClaim room(vnet::kDiscoveryFirstPort, vnet::kDiscoveryLastPort),
      nobody(vnet::kDiscoveryFirstPort, vnet::kDiscoveryLastPort, room.port());
  const int port = room.port(), dead = nobody.port();
  ASSERT_GT(port, 0);
  ASSERT_GT(dead, 0);
  Launcher host, guest;
  ASSERT_EQ(mkdir(host.dir.file("saves").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(host.dir.file("saves/netplay").c_str(), 0755), 0);
  ASSERT_TRUE(write_text(host.dir.file("saves/netplay/network settings"),
                         "preferred_ip=127.0.0.1\npreferred_port=" + std::to_string(port) + "\n"));
  const std::string host_room = host.shot("lan-room.png");
  host.start("Hostess", "de_DE.UTF-8", s.port,
             "view:netplay_mode;press:card/lan;wait-view:3;press:footer/host;wait-text:Host Lobby;"
             "wait-text:Lobby name;shot:" + host.shot("lan-host-modal.png") +
                 ";press:host/create;wait-view:7;shot:" + host_room +
                 ";until:footer/lobby-players=2;until:footer/lobby-players=1;quit");
  ASSERT_TRUE(host.child->wait_for([&] { return file_exists(host_room); }, 60)) << host.child->err();
  guest.start("Guest", "fr_FR.UTF-8", s.port,
              "view:netplay_mode;press:card/lan;wait-view:3;press:footer/refresh;wait-text:Hostess's Lobby;"
              "shot:" + guest.shot("lan-found.png") +
                  ";press:footer/join-direct;wait-text:Join Direct;click-item:direct/port;" + kEnd +
                  "text:" + std::to_string(dead) +
                  ";press:direct/join;wait-text:No response from that IP:port. Check the host is in the LAN "
                  "waiting room;shot:" + guest.shot("lan-no-response.png") + ";click-item:direct/port;" + kEnd +
                  "text:" + std::to_string(port) + ";press:direct/join;wait-view:7;"
                  "until:footer/lobby-players=2;shot:" + guest.shot("lan-joined.png") + ";press:footer/leave;wait-view:3;quit");
  guest.finished("guest");
  host.finished("host");
}

// Online: sign-in, Host Lobby with a password, the guest's row with the
// host's flag and "[locked]", a wrong password, then the right one.
TEST(NetplayPagesWindow, OnlineHostWithAPasswordAndAGuestWhoMistypesItFirst) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Launcher host, guest;
  const std::string host_room = host.shot("online-room.png");
  host.start("Hostess", "de_DE.UTF-8", s.port,
             "view:netplay_mode;press:card/online;wait-view:9;wait-text:SIGN IN;shot:" +
                 host.shot("signin.png") +
                 ";press:signin/start;wait-view:3;wait-text:PLAYERS ONLINE;press:footer/host;"
                 "wait-text:Host Lobby;click-item:host/password;text:opensesame;press:host/create;"
                 "wait-view:7;shot:" + host_room +
                 ";until:footer/lobby-players=2;until:footer/lobby-players=1;quit");
  ASSERT_TRUE(host.child->wait_for([&] { return file_exists(host_room); }, 60)) << host.child->err();
  guest.start("Guest", "fr_FR.UTF-8", s.port,
              "view:netplay_mode;press:card/online;wait-view:9;press:signin/start;wait-view:3;"
              "press:footer/refresh;wait-text:Hostess's Lobby  [locked];wait-text:flag:DE;shot:" +
                  guest.shot("online-browser.png") +
                  ";press:lobby-join/0;wait-text:Join Lobby;click-item:join/password;text:letmein;press:join/join;"
                  "wait-text:Incorrect password.;shot:" + guest.shot("online-wrong-password.png") +
                  ";click-item:join/password;text:opensesame;press:join/join;wait-view:7;"
                  "until:footer/lobby-players=2;shot:" + guest.shot("online-seated.png") + ";press:footer/leave;wait-view:3;quit");
  guest.finished("guest");
  host.finished("host");
}

// Sign-in against a lobby server that does not answer: the page says it is
// signing in and where, then the reason, and where the address is set; the
// address signed in to is the one saved there (over the environment's), and
// the Network Settings the page names opens from it.
TEST(NetplayPagesWindow, ASignInNobodyAnswersSaysSoOnThePageAndWhereTheAddressIsSet) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  const int port = silent_udp_port(), other = silent_udp_port();
  ASSERT_GT(port, 0);
  ASSERT_GT(other, 0);
  const std::string server = "127.0.0.1:" + std::to_string(port);
  Launcher me;
  ASSERT_EQ(mkdir(me.dir.file("saves").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(me.dir.file("saves/netplay").c_str(), 0755), 0);
  ASSERT_TRUE(write_text(me.dir.file("saves/netplay/network settings"), "lobby_url=" + server + "\n"));
  me.start("Wren", "en_GB.UTF-8", other,
           "view:netplay_mode;press:card/online;wait-view:9;wait-text:SIGN IN;"
           "wait-text:The lobby server's address is set under Network Settings (\"Lobby server URL\"), kept as "
           "lobby_url in saves/netplay/network settings.;press:signin/start;"
           "wait-text:Signing in to the lobby server at " + server + "\xE2\x80\xA6;shot:" + me.shot("signin-asking.png") +
               ";wait-text:Sign-in failed: The lobby server at " + server + " does not answer.;"
               "wait-gone:Signing in to the lobby server at;wait-gone:Waiting for the lobby server;"
               "wait-text:The lobby server's address is set under Network Settings;shot:" +
               me.shot("signin-unanswered.png") +
               ";press:signin/network-settings;wait-text:Lobby server URL;quit");
  ChildResult r = me.child->finish(90);
  EXPECT_FALSE(r.timed_out) << "the script waited for a state that never came:\n" << r.err;
  EXPECT_EQ(r.err.find("gave up"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("server_unreachable: The lobby server at " + server + " does not answer."), std::string::npos)
      << r.err;
}

// A sign-in that failed (no server yet), then a good one once the server
// answers at that address: the lobby page shows no error, nor after Refresh.
TEST(NetplayPagesWindow, AGoodSignInAfterAFailedOneLeavesNoErrorOnTheLobbyPage) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  const int port = silent_udp_port();
  ASSERT_GT(port, 0);
  const std::string server = "127.0.0.1:" + std::to_string(port);
  Launcher me;
  const std::string failed = me.shot("signin-failed.png"), up = me.dir.file("server-up");
  me.start("Wren", "en_GB.UTF-8", port,
           "view:netplay_mode;press:card/online;wait-view:9;press:signin/start;"
           "wait-text:Sign-in failed: The lobby server at " + server + " does not answer.;shot:" + failed +
               ";wait-file:" + up +
               ";press:signin/start;wait-view:3;wait-text:PLAYERS ONLINE;wait-text:No lobbies yet - host one.;"
               "limit:30;until:netplay/notice=;shot:" + me.shot("signed-in.png") +
               ";press:footer/refresh;wait-text:No lobbies yet - host one.;until:netplay/notice=;shot:" +
               me.shot("refreshed.png") + ";quit");
  ASSERT_TRUE(me.child->wait_for([&] { return file_exists(failed); }, 60)) << me.child->err();
  Server s(server);
  ASSERT_EQ(s.port, port) << s.child->err();
  ASSERT_TRUE(write_text(up, ""));
  me.finished("wren");
}

// Moderation from the pages: Ignore hides a player's chat only, Block hides
// him from PLAYERS ONLINE and the chat, and moderation.ini says so as
// python's configparser reads it; the local player stays listed.
TEST(NetplayPagesWindow, IgnoreAndBlockFromTheRightClickMenu) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Launcher me, peer;
  const std::string online = "view:netplay_mode;press:card/online;wait-view:9;press:signin/start;"
                             "wait-view:3;wait-text:PLAYERS ONLINE;";
  peer.start("Bramble", "fr_FR.UTF-8", s.port,
             online + "wait-text:Wren;click-item:chat_edit;text:hello from bramble;click-item:chat_send;"
                      "wait-text:hello from bramble;wait-text:goodbye from wren;quit");
  me.start("Wren", "de_DE.UTF-8", s.port,
           online + "wait-text:Bramble;wait-text:hello from bramble;shot:" + me.shot("mod-before.png") +
               ";rpress:online/Bramble;press:menu/ignore;wait-gone:hello from bramble;wait-text:(ignored);shot:" +
               me.shot("mod-ignored.png") +
               ";rpress:online/Bramble;press:menu/block;wait-gone:Bramble;wait-gone:(ignored);wait-text:(you);"
               "shot:" + me.shot("mod-blocked.png") +
               ";click-item:chat_edit;text:goodbye from wren;click-item:chat_send;"
               "wait-text:goodbye from wren;quit");
  me.finished("wren");
  peer.finished("bramble");
  const std::string id = python(
      "import sys\n"
      "for l in open(sys.argv[1]):\n"
      "    if l.startswith('id='): print(l[3:].strip(), end='')\n",
      {peer.dir.file("saves/netplay/account")});
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(python("import configparser, sys\n"
                   "c = configparser.ConfigParser(delimiters=('=',))\n"
                   "c.optionxform = str\n"
                   "c.read(sys.argv[1], encoding='utf-8')\n"
                   "for s in c.sections():\n"
                   "    print(s, [(k, v) for k, v in c.items(s)])\n",
                   {me.dir.file("moderation.ini")}),
            "blocked [('" + id + "', 'Bramble')]\n");
}

}  // namespace

// The lobby's mods as two players meet them: two launchers of the ROM runner,
// each in its own folder with its own mods root, over our lobby server on
// loopback. The host turns on a package's feature (the runner's test plugin)
// in the Lobby Mods popup; the guest lacks the package, the host sees it
// needing mods and cannot start; the guest downloads it from the host, the
// match starts with both running it, and the guest's own choices are as
// they were. A feature that needs a file the guest has not chosen brings up
// the guest's prompt, and a pick through the built-in browser lets the
// match start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/netplay/net_test_server.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;
namespace fs = std::filesystem;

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
    fs::create_directories(mods());
  }
  std::string mods() const { return dir.file("mods/preloaded"); }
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
                 {"VANTRA_UI_BUILTIN_FILE_PICKER", "1"},  // no desktop dialog where a zenity is installed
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

// A package folder made by python: a manifest for the game's id and the
// test ROM's digest (hashlib), and `size` bytes of data.
void make_package(const std::string& root, const std::string& id, const std::string& body, int size) {
  const ChildResult r = run_child(
      {"python3", "-c",
       "import hashlib,os,random,sys\n"
       "root,pid,body,size,rom=sys.argv[1],sys.argv[2],sys.argv[3],int(sys.argv[4]),sys.argv[5]\n"
       "sha=hashlib.sha256(open(rom,'rb').read()).hexdigest()\n"
       "d=os.path.join(root,'packages',pid,'1.0.0')\n"
       "os.makedirs(os.path.join(d,'data'))\n"
       "open(os.path.join(d,'manifest.toml'),'w').write('format_version = 1\\nid = \"%s\"\\nversion = \"1.0.0\"\\n"
       "name = \"%s\"\\n\\n[[target]]\\ngame_id = \"ardenfall-usa\"\\nrom_sha256 = \"%s\"\\n%s' % (pid,pid,sha,body))\n"
       "open(os.path.join(d,'data','table.bin'),'wb').write(random.Random(size).randbytes(size))\n",
       root, id, body, std::to_string(size), test_rom("netplay_pads.sfc")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// python's hashlib over every file of a tree: "relative path sha256" lines.
std::string tree_digest(const std::string& dir) {
  ChildResult r = run_child(
      {"python3", "-c",
       "import hashlib,os,sys\n"
       "root=sys.argv[1]\n"
       "out=[]\n"
       "for d,_,fs in os.walk(root):\n"
       "  for f in fs:\n"
       "    p=os.path.join(d,f)\n"
       "    out.append(os.path.relpath(p,root)+' '+hashlib.sha256(open(p,'rb').read()).hexdigest())\n"
       "print('\\n'.join(sorted(out)))\n",
       dir});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// python's view of a file: the sha256 of its bytes (hashlib), its inode and
// its modification time in nanoseconds.
std::string file_identity(const std::string& path) {
  const ChildResult r = run_child(
      {"python3", "-c",
       "import hashlib,os,sys\n"
       "p=sys.argv[1]\n"
       "s=os.stat(p)\n"
       "print(hashlib.sha256(open(p,'rb').read()).hexdigest(),s.st_ino,s.st_mtime_ns,len(open(p,'rb').read()))\n",
       path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

const char kOnline[] = "view:netplay_mode;press:card/online;wait-view:9,100000;press:signin/start;wait-view:3,100000;";
// The host opens a locked room and sits in it; the guest finds it in the
// list and joins with the password.
const char kHostOpensLockedRoom[] =
    "wait-text:PLAYERS ONLINE;press:footer/host;wait-text:Host Lobby;click-item:host/password;"
    "text:opensesame;press:host/create;wait-view:7,100000;";
const char kGuestJoinsLockedRoom[] =
    "press:footer/refresh;wait-text:Hostess's Lobby  [locked];press:lobby-join/0;wait-text:Join Lobby;"
    "click-item:join/password;text:opensesame;press:join/join;wait-view:7,100000;";
const char kTickFeature[] = "\n[[feature]]\nid = \"count\"\nname = \"Count\"\n"
                            "\n[[plugin]]\nfeature = \"count\"\nid = \"ardenfall.test.wram_tick\"\n";
const char kGuestState[] =
    "format_version = 1\n\n[[package]]\nid = \"guest.glow\"\nversion = \"1.0.0\"\n\n[[feature]]\n"
    "package_id = \"guest.glow\"\nid = \"glow\"\nenabled = true\n";

TEST(LobbyModsWindow, TheGuestDownloadsTheHostsModAndBothRunItInTheMatch) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  ASSERT_TRUE(file_exists(test_rom("netplay_pads.sfc"))) << test_rom_dir();
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Launcher host, guest;
  ASSERT_NO_FATAL_FAILURE(make_package(host.mods(), "ardenfall.tick", kTickFeature, 6 << 20));
  // The guest's own set: a package of its own, its feature chosen.
  ASSERT_NO_FATAL_FAILURE(
      make_package(guest.mods(), "guest.glow", "\n[[feature]]\nid = \"glow\"\nname = \"Glow\"\n", 4096));
  ASSERT_TRUE(write_text(guest.mods() + "/state.toml", kGuestState));

  const std::string seat = "until:lobby/seat/P2=FR:sprite Guest ";
  const std::string room = host.dir.file("room.png"), fetched = guest.dir.file("fetched.png");
  host.start("Hostess", "de_DE.UTF-8", s.port,
             std::string(kOnline) + kHostOpensLockedRoom + "shot:" + room + ";" + seat + "Connected ms;"
                 "press:footer/lobby-mods;until:lobby-mods/feature/ardenfall.tick/count=off;press:lobby-mods/feature/ardenfall.tick/count;"
                 "until:lobby-mods/feature/ardenfall.tick/count=on;press:lobby-mods/close;" +
                 seat + "Needs mods ms;"
                 "until:footer/lobby-play=Waiting for every player to be ready (their copy of the game, or this "
                 "lobby's mods);"
                 "click-item:chat_edit;text:download;press:chat_send;" + seat + "Connected ms;"
                 "until:footer/lobby-play=enabled;until:lobby_chat/last=ready;wait:120;press:footer/lobby-play;wait-view:0,100000");
  // The guest looks for the room once the host sits in it.
  ASSERT_TRUE(host.child->wait_for([&] { return file_exists(room); }, 60)) << host.child->err();
  guest.start("Guest", "fr_FR.UTF-8", s.port,
              std::string(kOnline) + kGuestJoinsLockedRoom +
                  "press:footer/lobby-mods;"
                  "until:lobby-mods/entry/ardenfall.tick=-- ardenfall.tick 1.0.0  \xE2\x80\x94 not installed;"
                  "wait-text:1 mod(s) unavailable. The match cannot start until they are.;"
                  "until:lobby_chat/last=download;press:Download;wait-text:transfer:progress;"
                  "until:lobby-mods/entry/ardenfall.tick=OK ardenfall.tick 1.0.0;"
                  "wait-text:You have every mod this lobby needs.;press:lobby-mods/close;shot:" + fetched + ";"
                  "click-item:chat_edit;text:ready;press:chat_send;wait-view:0,100000");
  // The player's own choices as the download left them, before the match.
  ASSERT_TRUE(guest.child->wait_for([&] { return file_exists(fetched); }, 90)) << guest.child->err();
  const std::string before_text = read_text(guest.mods() + "/state.toml");
  const std::string before = file_identity(guest.mods() + "/state.toml");
  ChildResult g = guest.finish("guest");
  ChildResult h = host.finish("host");

  // The guest's mods root holds the host's files, and its own choices.
  const std::string want = tree_digest(host.mods() + "/packages/ardenfall.tick/1.0.0");
  EXPECT_NE(want.find("data/table.bin "), std::string::npos) << want;
  EXPECT_EQ(tree_digest(guest.mods() + "/packages/ardenfall.tick/1.0.0"), want) << g.err;
  // The match changed none of the player's choices: python finds the same
  // bytes in the same file, never rewritten.
  EXPECT_EQ(before_text, kGuestState);
  EXPECT_EQ(file_identity(guest.mods() + "/state.toml"), before);

  // Both ran the match to its end with the plugin, frame for frame alike.
  const std::vector<std::string> hd = lines_of(host.digest()), gd = lines_of(guest.digest());
  ASSERT_EQ(hd.size(), size_t(kMatchFrames)) << "host:\n" << h.err;
  ASSERT_EQ(gd.size(), size_t(kMatchFrames)) << "guest:\n" << g.err;
  EXPECT_EQ(hd, gd);

  // The plugin's byte moved the match off the game's own course: the same
  // ROM run alone without mods (whose digests are a vanilla match's) agrees
  // with it only where the byte has wrapped back to the ROM's value.
  TempDir alone;
  ASSERT_TRUE(copy_file(rom_runner_path(), alone.file("ardenfall_rom_runner"), true));
  ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), alone.file("assets").c_str()), 0);
  ChildOptions o;
  o.cwd = alone.path();
  o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
               {"SDL_AUDIODRIVER", "dummy"},
               {"ZOVOROROVU_RUN_FRAMES", std::to_string(kMatchFrames)},
               {"SNES_NET_DIGEST_LOG", alone.file("digest.txt")}};
  const ChildResult r = run_child({alone.file("ardenfall_rom_runner"), test_rom("netplay_pads.sfc")}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> vanilla = lines_of(alone.file("digest.txt"));
  ASSERT_EQ(vanilla.size(), size_t(kMatchFrames)) << r.err;
  int differ = 0;
  for (size_t i = 0; i < vanilla.size(); ++i) differ += vanilla[i] != hd[i];
  EXPECT_GE(differ, kMatchFrames - 10);
}

// A feature needing a file of the player's own: the host has chosen its
// copy, the guest has not, so the guest's prompt opens by itself and the
// host sees the guest needing files. The guest walks the built-in browser to
// its copy; the prompt and the host's wait clear and the match starts.
TEST(LobbyModsWindow, AFeatureNeedingAFileTheGuestLacksWaitsForTheGuestToPickIt) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "these runs need an X display: run the tests under xvfb-run";
  ASSERT_TRUE(file_exists(test_rom("netplay_pads.sfc"))) << test_rom_dir();
  Server s;
  ASSERT_GT(s.port, 0) << s.child->err();
  Launcher host, guest;
  const char kRemix[] = "\n[[feature]]\nid = \"remix\"\nname = \"Remix\"\n"
                        "\n[[resource]]\nfeature = \"remix\"\nid = \"other\"\nlabel = \"Other game ROM\"\n";
  ASSERT_NO_FATAL_FAILURE(make_package(host.mods(), "lobby.remix", kRemix, 4096));
  ASSERT_NO_FATAL_FAILURE(make_package(guest.mods(), "lobby.remix", kRemix, 4096));
  ASSERT_TRUE(write_text(host.dir.file("other.bin"), "host's copy"));
  ASSERT_TRUE(write_text(guest.dir.file("other.bin"), "guest's copy"));
  // The host's copy was chosen in an earlier run.
  ASSERT_TRUE(write_text(host.mods() + "/state.toml",
                         "format_version = 1\n\n[[package]]\nid = \"lobby.remix\"\nversion = \"1.0.0\"\n\n"
                         "[[feature]]\npackage_id = \"lobby.remix\"\nid = \"remix\"\nenabled = false\n\n"
                         "[[resource]]\npackage_id = \"lobby.remix\"\nfeature_id = \"remix\"\nid = \"other\"\n"
                         "path = \"" + host.dir.file("other.bin") + "\"\n"));

  const std::string seat = "until:lobby/seat/P2=FR:sprite Guest ";
  const std::string room = host.dir.file("room.png");
  host.start("Hostess", "de_DE.UTF-8", s.port,
             std::string(kOnline) + kHostOpensLockedRoom + "shot:" + room + ";" + seat + "Connected ms;"
                 "press:footer/lobby-mods;press:lobby-mods/feature/lobby.remix/remix;"
                 "until:lobby-mods/feature/lobby.remix/remix=on;press:lobby-mods/close;" +
                 seat + "Needs files ms;until:lobby/seat/P2/tip=Has to select: Other game ROM;"
                 "until:footer/lobby-play=Waiting for every player to select the files this lobby's mods need;" +
                 seat + "Connected ms;until:footer/lobby-play=enabled;press:footer/lobby-play;wait-view:0,100000");
  ASSERT_TRUE(host.child->wait_for([&] { return file_exists(room); }, 60)) << host.child->err();
  // The browser opens in the game's folder: Home, then up into the
  // player's folder, where its copy lies.
  guest.start("Guest", "fr_FR.UTF-8", s.port,
              std::string(kOnline) + kGuestJoinsLockedRoom +
                  "wait-text:The host enabled mods that use files from your own copy of other games. Select them so "
                  "the match can start.;wait-text:Required: select a file;press:lobby-files/lobby.remix/remix/other;"
                  "until:picker=Other game ROM;press:picker/home;press:picker/up;press:picker/entry/other.bin;"
                  "press:picker-confirm;until:picker=;wait-gone:The host enabled mods;wait-view:0,100000");
  const ChildResult g = guest.finish("guest");
  const ChildResult h = host.finish("host");
  const std::vector<std::string> hd = lines_of(host.digest()), gd = lines_of(guest.digest());
  ASSERT_EQ(hd.size(), size_t(kMatchFrames)) << "host:\n" << h.err;
  ASSERT_EQ(gd.size(), size_t(kMatchFrames)) << "guest:\n" << g.err;
  EXPECT_EQ(hd, gd);

  // The pick is the player's own: saved with its choices (python's tomllib).
  const ChildResult r = run_child(
      {"python3", "-c",
       "import sys,tomllib\n"
       "t=tomllib.load(open(sys.argv[1],'rb'))\n"
       "print([(x['package_id'],x['feature_id'],x['id'],x['path']) for x in t.get('resource',[])])\n",
       guest.mods() + "/state.toml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[('lobby.remix', 'remix', 'other', '" + guest.dir.file("other.bin") + "')]\n");
}

}  // namespace

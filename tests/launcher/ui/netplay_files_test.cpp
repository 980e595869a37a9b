// The netplay pages' files and probes as outside programs see them: the
// network settings file and moderation.ini read by python, UDP ports held by
// python, and the backend's failure codes as sentences.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui_pages.h"
#include "launcher/ui/launcher_udp_port.h"
#include "launcher/ui/vantra_moderation.h"
#include "tests/support/test_support.h"

namespace {

using namespace ardenfall_test;

// Runs the test's body inside a fresh folder as the working directory.
struct InFolder : ::testing::Test {
  // GoogleTest builds a new fixture object for each test, so each test gets its own folder and
  // leftovers from one cannot satisfy another.
  TempDir dir;
  std::string old;
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old = cwd;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
  // TearDown runs before the fixture's members are destroyed, so the process has already left the
  // folder when dir goes away. Relative paths in later tests would otherwise start from a folder
  // that no longer exists.
  void TearDown() override { ASSERT_EQ(chdir(old.c_str()), 0); }
  // Writes the code to probe.py in the working directory, replacing the previous probe, and runs
  // it under the system's python. The extra args reach the script as sys.argv[1] onward. A
  // non-zero exit is an EXPECT, not an ASSERT: the test is marked failed with the child's stderr,
  // but carries on with whatever was printed.
  std::string python(const std::string& code, const std::vector<std::string>& args = {}) {
    write_text("probe.py", code);
    std::vector<std::string> argv = {"/usr/bin/python3", "probe.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult r = run_child(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
};

// A model with netplay on and a table whose slots the cases fill.
struct Fake {
  VantraLauncherCNetplayCallbacks t{};
  VantraLauncherCGameInfo gi{};
  std::unique_ptr<LauncherModel> m;
  // The table points back at this object and gi points at the table inside it, so a Fake must stay
  // where it was built. A copy would still refer to the original's table.
  Fake() {
    t.user_data = this;
    gi.title = "Ardenfall";
    gi.media_noun = "ROM";
    gi.netplay_enabled = 1;
    gi.netplay = &t;
  }
  // Each call builds a fresh model and destroys the one before it, so a pointer from an earlier
  // call must not be used afterwards. Cases that call this in a loop start without the notices or
  // flags of the previous round.
  LauncherModel* model() {
    m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    return m.get();
  }
};

// The file is read as bytes and split at the line feed alone, so a stray carriage return or an
// extra line would show in the JSON. A file ending in a line feed gives one last empty element,
// which is why the expected lists hold four entries for three settings.
const char kReadSettings[] =
    "import json\n"
    "lines = open('saves/netplay/network settings', 'rb').read().decode('utf-8').split('\\n')\n"
    "print(json.dumps(lines))\n";

// The test makes no saves/netplay folder itself, so the first save also shows that the launcher's
// code creates the path it writes to.
TEST_F(InFolder, NetworkSettingsAreWrittenWholeAndAControlCharacterValueIsWrittenEmpty) {
  Fake f;
  LauncherModel* m = f.model();
  std::snprintf(m->np_lobby_url, sizeof m->np_lobby_url, "%s", "lobby.example:7700");
  std::snprintf(m->np_host_address, sizeof m->np_host_address, "%s", "192.168.1.20");
  m->np_preferred_address[0] = 0;
  std::snprintf(m->np_host_port, sizeof m->np_host_port, "%s", "7790");
  ASSERT_EQ(vui::np_save_network_settings(m), 0);
  // No preferred address chosen: the advertised one is written.
  EXPECT_EQ(python(kReadSettings),
            "[\"lobby_url=lobby.example:7700\", \"preferred_ip=192.168.1.20\", \"preferred_port=7790\", \"\"]\n");
  // The temporary name must be gone after a successful save. If it were still there, the new text
  // would not have been moved over the real file.
  EXPECT_FALSE(file_exists("saves/netplay/network settings.tmp"));
  // A value that would add a line of its own is written empty.
  std::snprintf(m->np_lobby_url, sizeof m->np_lobby_url, "%s", "evil\npreferred_ip=6.6.6.6");
  std::snprintf(m->np_preferred_address, sizeof m->np_preferred_address, "%s", "10.0.0.7");
  ASSERT_EQ(vui::np_save_network_settings(m), 0);
  // The whole lobby value is dropped, not cut at the line feed: the line reads \"lobby_url=\" and
  // not \"lobby_url=evil\". The list still has four entries, so no second preferred_ip line got
  // in.
  EXPECT_EQ(python(kReadSettings),
            "[\"lobby_url=\", \"preferred_ip=10.0.0.7\", \"preferred_port=7790\", \"\"]\n");
}

// Saves once normally, makes the folder read-only, then saves a different address from an
// unprivileged process. The save must report failure and the first file must survive unchanged.
// Permission bits do not stop root, so the refusal could not be seen if the test ran as root
// without that switch.
TEST_F(InFolder, NetworkSettingsThatCannotBeWrittenKeepTheOldFile) {
  Fake f;
  LauncherModel* m = f.model();
  std::snprintf(m->np_lobby_url, sizeof m->np_lobby_url, "%s", "first.example:7700");
  ASSERT_EQ(vui::np_save_network_settings(m), 0);
  std::string before = read_text("saves/netplay/network settings");
  ASSERT_FALSE(before.empty());
  // The unprivileged process has to pass through each folder on the way down. Otherwise the save
  // could fail on the path itself and not on the folder this test is about.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod("saves", 0755), 0);
  // Mode 0555 still allows listing and entering the folder but refuses creating, renaming or
  // removing entries in it, which is what a temporary file followed by a rename needs.
  ASSERT_EQ(chmod("saves/netplay", 0555), 0);
  // The file itself stays writable: only a write beside it can fail.
  ASSERT_EQ(chmod("saves/netplay/network settings", 0666), 0);
  // The lambda below has no captures and cannot see the local m, so the model's pointer reaches it
  // through a static.
  static LauncherModel* s_model;
  s_model = m;
  std::snprintf(m->np_lobby_url, sizeof m->np_lobby_url, "%s", "second.example:7700");
  // The result is turned round: the function returns 0, meaning the test is satisfied, when the
  // save reports an error, and 1 when it claims success.
  int result = run_unprivileged([]() -> int { return vui::np_save_network_settings(s_model) == 0 ? 1 : 0; });
  // Write permission is given back so that the entries inside can be removed again when the test's
  // folder is cleaned up.
  chmod("saves/netplay", 0755);
  EXPECT_EQ(result, 0) << "a refused write was reported as done";
  EXPECT_EQ(python("print(open('saves/netplay/network settings').read(), end='')\n"), before);
}

// Each case puts one file in place, gives the model known starting values, reads, and compares all
// three fields. A value that must be ignored therefore shows up as the starting value, not as an
// empty string.
TEST_F(InFolder, NetworkSettingsReadAsTheFileSays) {
  struct Case {
    const char* name;
    const char* file;  // written by python from this text (\r and \n as given)
    // \"@255\" and \"@63\" in the expected columns stand for the long strings built inside the
    // loop, in the same way as the @ tags in the file column.
    const char* url;
    const char* ip;
    const char* port;
  } cases[] = {
      {"windows line ends", "lobby_url=a.example:7700\r\npreferred_ip=10.1.2.3\r\npreferred_port=7791\r\n",
       "a.example:7700", "10.1.2.3", "7791"},
      {"empty value keeps the current", "lobby_url=\npreferred_ip=\npreferred_port=\n", "start.example:7700",
       "127.0.0.1", "7777"},
      {"blank before =", "lobby_url =b.example:1\npreferred_ip =1.1.1.1\n", "start.example:7700", "127.0.0.1",
       "7777"},
      {"over-long values are ignored",
       "@URL\npreferred_ip=1234567890123456789012345678901234567890123456789012345678901234\n"
       "preferred_port=1234567890123456\n",
       "start.example:7700", "127.0.0.1", "7777"},
      {"the tail of an over-long line is no line", "@TAIL\n", "start.example:7700", "127.0.0.1", "7777"},
      {"values at their limits", "@FULL\n", "@255", "@63", "123456789012345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url255(255, 'u'), ip63(63, '9');
    std::string text = c.file;
    // Replaces the first occurrence of a tag and does nothing if the tag is absent, so all three
    // calls below can run for every case.
    auto put = [&](const std::string& tag, const std::string& value) {
      size_t at = text.find(tag);
      if (at != std::string::npos) text.replace(at, tag.size(), value);
    };
    // One byte past the longest accepted value. The same case has an address of 64 bytes and a
    // port of 16, while the last case accepts 255, 63 and 15.
    put("@URL", "lobby_url=" + std::string(256, 'x'));
    // A reader that fills a fixed buffer and takes the remainder as a new line could find a
    // preferred_ip setting in this tail. The case expects the address to stay 127.0.0.1.
    put("@TAIL", "lobby_url=" + std::string(330, 'x') + "preferred_ip=6.6.6.6");
    put("@FULL", "lobby_url=" + url255 + "\npreferred_ip=" + ip63 + "\npreferred_port=123456789012345");
    // The results are not checked because from the second case on both folders already exist and
    // mkdir fails.
    mkdir("saves", 0755);
    mkdir("saves/netplay", 0755);
    write_text("content.bin", text);
    // copyfile overwrites its target, so nothing of the previous case's file remains.
    python("import shutil\nshutil.copyfile('content.bin', 'saves/netplay/network settings')\n");
    Fake f;
    LauncherModel* m = f.model();
    std::snprintf(m->np_lobby_url, sizeof m->np_lobby_url, "%s", "start.example:7700");
    std::snprintf(m->np_host_address, sizeof m->np_host_address, "%s", "127.0.0.1");
    std::snprintf(m->np_host_port, sizeof m->np_host_port, "%s", "7777");
    std::snprintf(m->np_preferred_address, sizeof m->np_preferred_address, "%s", "127.0.0.1");
    // All cases share one process, so the reader's memory of having already read the file is
    // cleared each time. If it were kept, later cases could be left with their starting values.
    vui::np_forget_network_settings_read_for_test();
    vui::np_read_network_settings(m);
    std::string want_url = std::string(c.url) == "@255" ? url255 : c.url;
    std::string want_ip = std::string(c.ip) == "@63" ? ip63 : c.ip;
    EXPECT_EQ(std::string(m->np_lobby_url), want_url);
    // The backend offers no address, so the advertised one reads
    // "Unavailable" and the preferred one stays as read.
    EXPECT_EQ(std::string(m->np_preferred_address), want_ip);
    EXPECT_EQ(std::string(m->np_host_port), c.port);
  }
}

// This text has to match the header in the written file byte for byte, and the python probe also
// prints its length. A change of wording therefore needs the 561 in the expected outputs changed
// as well.
const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

// Level 2 goes to the blocked section, level 1 to the ignored one, and level 0 takes an entry out.
// The test never asks for a save: each change to the list has to reach the file by itself.
TEST_F(InFolder, ModerationListIsWrittenThroughARenameWithItsHeaderByteForByte) {
  vantra_moderation_load(dir.path().c_str());
  vantra_moderation_set("acc1", "First", 2);
  vantra_moderation_set("acc2", "Second", 1);
  // The label is expected back as \"Third name\": the tab has become a blank and nothing of the
  // \\x01 is left. A line feed or other control character in a label could otherwise disturb the
  // file's line structure.
  vantra_moderation_set("acc3", "Third\tname\x01", 2);
  // configparser by default also splits keys at a colon and turns them to lower case. Setting the
  // delimiters and optionxform keeps the ids exactly as the launcher wrote them.
  std::string code =
      "import configparser, hashlib, sys\n"
      "raw = open('moderation.ini', 'rb').read()\n"
      "header = open('header.txt', 'rb').read()\n"
      "print(len(header), raw[:len(header)] == header)\n"
      "c = configparser.ConfigParser(delimiters=('=',))\n"
      "c.optionxform = str\n"
      "c.read_string(raw.decode('utf-8'))\n"
      "for s in c.sections():\n"
      "    print(s, [(k, v) for k, v in c.items(s)])\n";
  write_text("header.txt", kHeader);
  EXPECT_EQ(python(code),
            "561 True\n"
            "ignored [('acc2', 'Second')]\n"
            "blocked [('acc1', 'First'), ('acc3', 'Third name')]\n");
  EXPECT_FALSE(file_exists("moderation.ini.tmp"));
  // Unblocking the first of three moves the last into its place.
  vantra_moderation_set("acc1", "", 0);
  EXPECT_EQ(python(code),
            "561 True\n"
            "ignored [('acc2', 'Second')]\n"
            "blocked [('acc3', 'Third name')]\n");
  // Setting level 0 for an id not listed writes nothing.
  ASSERT_EQ(unlink("moderation.ini"), 0);
  // The file was deleted just before, so a write of any kind would make it appear again.
  vantra_moderation_set("nobody", "", 0);
  EXPECT_FALSE(file_exists("moderation.ini"));
}

TEST_F(InFolder, ModerationListThatCannotBeWrittenKeepsTheOldFile) {
  // The list gets a folder of its own because that folder becomes read-only, while the python
  // probe must still be able to write probe.py in the working directory.
  ASSERT_EQ(mkdir("cfg", 0755), 0);
  vantra_moderation_load((dir.path() + "/cfg").c_str());
  vantra_moderation_set("first", "One", 2);
  std::string before = read_text("cfg/moderation.ini");
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod("cfg/moderation.ini", 0666), 0);
  ASSERT_EQ(chmod("cfg", 0555), 0);
  int result = run_unprivileged([]() -> int {
    vantra_moderation_set("second", "Two", 1);
    // The failure is read from an explicit save, and as above 0 means that the refusal was
    // reported.
    return vantra_moderation_save() == 0 ? 1 : 0;
  });
  chmod("cfg", 0755);
  EXPECT_EQ(result, 0) << "a refused write was reported as done";
  EXPECT_EQ(python("print(open('cfg/moderation.ini').read(), end='')\n"), before);
}

TEST_F(InFolder, ModerationListRefusesIdsThatCannotBeWrittenBackAsKeys) {
  vantra_moderation_load(dir.path().c_str());
  // Each id holds something that would change meaning in the file: '=' ends the key early, a
  // leading '#' makes a comment, a leading '[' a section, and blanks or control characters break
  // or alter the line.
  const char* refused[] = {"a;b", "a=b", "#a", "[a", "a b", "a\tb", "a\nb", "a\x7f"};
  for (const char* id : refused) {
    vantra_moderation_set(id, "x", 2);
    EXPECT_EQ(vantra_moderation_level(id), 0) << id;
  }
  EXPECT_EQ(vantra_moderation_count(), 0);
  // A 40-byte id is cut to 39 when set, skipped when read.
  std::string forty(40, 'k');
  vantra_moderation_set(forty.c_str(), "long", 1);
  // The lookup uses the first 39 bytes, the form in which the id was stored.
  EXPECT_EQ(vantra_moderation_level(forty.substr(0, 39).c_str()), 1);
  // One file covers several reading rules: blanks around key and label are trimmed, the 40-byte id
  // is skipped, section names are case-sensitive, and an id with ';' is refused here as it is when
  // set. Only \"spaced\" and \"plain\" remain.
  write_text("moderation.ini",
             "[blocked]\n  spaced   =   Label with blanks   \n" + forty + " = skipped\n"
             "[Blocked]\nwrongcase = x\n[ignored]\nsemi;colon = x\nplain = P\n");
  // Loading replaces the list in memory, so the 39-byte id set above no longer counts towards the
  // two entries.
  vantra_moderation_load(dir.path().c_str());
  ASSERT_EQ(vantra_moderation_count(), 2);
  char id[64], label[64];
  int level = 0;
  ASSERT_TRUE(vantra_moderation_get(0, id, sizeof id, label, sizeof label, &level));
  EXPECT_STREQ(id, "spaced");
  EXPECT_STREQ(label, "Label with blanks");
  EXPECT_EQ(level, 2);
  // The unknown section [Blocked] ends the one before it, so its entry does not fall back into
  // [blocked].
  EXPECT_EQ(vantra_moderation_level("wrongcase"), 0);
  EXPECT_EQ(vantra_moderation_level("plain"), 1);
}

TEST_F(InFolder, AFullBlockListIsPushedWhole) {
  // 512 ids of 39 bytes: 20,479 bytes joined.
  python("f = open('moderation.ini', 'w')\nf.write('[blocked]\\n')\n"
         "for i in range(512): f.write('%039d = p%d\\n' % (i, i))\n");
  vantra_moderation_load(dir.path().c_str());
  ASSERT_EQ(vantra_moderation_count(), 512);
  // A null buffer with capacity 0 asks only for the length: 512 times 39 is 19,968, plus 511
  // separators makes 20,479, without a terminator.
  EXPECT_EQ(vantra_moderation_blocked_list(nullptr, 0), 20479u);
  Fake f;
  // The table holds plain function pointers, so the lambdas cannot capture and record through
  // statics. These outlive the test and are set by hand before use.
  static std::string s_pushed;
  static int s_calls;
  s_pushed.clear();
  s_calls = 0;
  static int s_connected;
  s_connected = 0;
  f.t.is_connected = [](void*) { return s_connected; };
  f.t.set_blocked_accounts = [](void*, const char* list) {
    s_pushed = list;
    ++s_calls;
  };
  LauncherModel* m = f.model();
  // Not connected: nothing is pushed, and nothing counts as pushed.
  vui::np_push_blocks(m);
  EXPECT_EQ(s_calls, 0);
  s_connected = 1;
  vui::np_push_blocks(m);
  // An ASSERT, because the substr below would start at an impossible position if the pushed text
  // were shorter than 39 bytes.
  ASSERT_EQ(s_pushed.size(), 20479u);
  EXPECT_EQ(s_pushed.substr(s_pushed.size() - 39), std::string(36, '0') + "511");
  vui::np_push_blocks(m);
  EXPECT_EQ(s_calls, 1) << "an unchanged list was pushed again";
  // Two ids of 1 and 2 bytes: 4 bytes; a capacity of 3 writes the first only.
  vantra_moderation_load((dir.path() + "/other").c_str());
  vantra_moderation_set("a", "", 2);
  vantra_moderation_set("bc", "", 2);
  char small[4];
  // The return value is the full length needed, even if not all of it fits. \"a\" and its
  // terminator take two of the three bytes; the second id does not fit and is left out whole,
  // since a cut id would name another account.
  EXPECT_EQ(vantra_moderation_blocked_list(small, 3), 4u);
  EXPECT_STREQ(small, "a");
}

TEST(UdpPorts, ProbesAndEndpointTexts) {
  // python holds UDP 7778 on the wildcard address until told to let go.
  TempDir dir;
  // The marker file is written only after bind succeeded, so once it exists the port is certainly
  // taken. The script then polls for the release file.
  std::string script =
      "import os, socket, sys, time\n"
      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
      "s.bind(('0.0.0.0', 7778))\n"
      "open(sys.argv[1], 'w').write('held')\n"
      "while not os.path.exists(sys.argv[2]): time.sleep(0.01)\n";
  write_text(dir.file("hold.py"), script);
  ChildOptions o;
  BackgroundChild holder({"/usr/bin/python3", dir.file("hold.py"), dir.file("held"), dir.file("release")}, o,
                         dir.path());
  ASSERT_TRUE(holder.wait_for([&] { return file_exists(dir.file("held")); }, 20)) << holder.err();
  EXPECT_FALSE(launcher_udp_port_available(7778));
  char bind[64];
  ASSERT_EQ(launcher_udp_prepare_guest_bind(bind, sizeof bind), 0);
  // Another program on the machine may hold 7779, so the exact text is checked only if that port
  // is free.
  if (launcher_udp_port_available(7779)) {
    EXPECT_STREQ(bind, "0.0.0.0:7779");
  }
  char tiny[15];
  EXPECT_EQ(launcher_udp_prepare_guest_bind(tiny, sizeof tiny), -1);
  // The search starts at the held port and may try one port only, so it has nothing to return.
  EXPECT_EQ(launcher_udp_find_free_port(7778, 1), -1);
  // Binding port 0 asks the system for any free port and would succeed, and 65536 becomes 0 in a
  // 16-bit field. Both have to be refused by their range before a socket is tried.
  EXPECT_FALSE(launcher_udp_port_available(0));
  EXPECT_FALSE(launcher_udp_port_available(65536));

  // Text with no usable port gives 7777. The last colon counts, so \"a:b:7791\" gives 7791, and
  // digits are read up to the first other character, so \"h:12abc\" gives 12.
  struct PortCase {
    const char* text;
    int port;
  } ports[] = {{nullptr, 7777}, {"", 7777}, {"host", 7777}, {"host:", 7777}, {"host:0", 7777},
               {"host:70000", 7777}, {"host:7790", 7790}, {"a:b:7791", 7791}, {"h:12abc", 12}};
  for (auto& c : ports) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text ? c.text : "(null)");

  struct SetCase {
    const char* text;
    int capacity;
    int port;
    int result;
    const char* after;
  } sets[] = {
      {"10.0.0.1:7777", 64, 7790, 0, "10.0.0.1:7790"},
      {":7777", 64, 7791, 0, "0.0.0.0:7791"},
      {"myhost", 64, 7792, 0, "myhost:7792"},
      {"10.0.0.1:7777", 3, 7790, -1, "10.0.0.1:7777"},
      {"10.0.0.1:7777", 64, 0, -1, "10.0.0.1:7777"},
      {"10.0.0.1:7777", 12, 7790, -1, "10.0.0.1:77"},
  };
  for (auto& c : sets) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s", c.text);
    EXPECT_EQ(launcher_endpoint_set_port(buf, c.capacity, c.port), c.result) << c.text;
    EXPECT_STREQ(buf, c.after) << c.text;
  }
  // A host part over 63 bytes is refused, not cut into another host.
  std::string long_host = std::string(63, 'h') + "evil.example:7777";
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s", long_host.c_str());
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 7790), -1);
  EXPECT_EQ(std::string(buf), long_host);
  // A host of exactly 63 bytes is the longest one accepted.
  std::string exact = std::string(63, 'h') + ":1";
  std::snprintf(buf, sizeof buf, "%s", exact.c_str());
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 7790), 0);
  EXPECT_EQ(std::string(buf), std::string(63, 'h') + ":7790");
  write_text(dir.file("release"), "");
  EXPECT_EQ(holder.finish(20).exit_code, 0);
}

TEST(NetplayErrors, CodesBecomeTheirSentences) {
  Fake f;
  static std::string s_code;
  static const char* s_sentence;
  static int s_guests, s_cleared;
  f.t.last_error_code = [](void*) -> const char* { return s_code.c_str(); };
  f.t.last_error_sentence = [](void*) { return s_sentence; };
  f.t.clear_last_error = [](void*) { ++s_cleared; };
  f.t.guests_connecting = [](void*, int) { return s_guests; };
  struct Case {
    const char* code;
    int guests;
    const char* notice;
    // Rows that leave this out pass null, which is a different input from the empty string. Both
    // must lead to the general sentence with the code in brackets.
    const char* sentence = nullptr;  // the backend's words for the failure
  } cases[] = {
      {"password_invalid", 0, "That password can't be used. Use a shorter one without control characters."},
      {"need_players", 0, "Need two players before starting."},
      {"not_host", 0, "Only the host can start the match."},
      {"peer_disconnected", 0, "The other player stopped responding. Rejoin to retry."},
      {"version_mismatch", 0, "Game version does not match the lobby."},
      {"game_mismatch", 0, "This lobby is for a different game."},
      {"connect_timeout_lan", 0,
       "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
      {"relay_unavailable", 1,
       "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
       "connected and remove any spectators."},
      {"cooldown", 0, "Matchmaking: Cooldown For Declining"},
      // Any other code: its sender's sentence, else one of ours, never the code alone.
      {"lobby_full", 0, "This lobby is full.", "This lobby is full."},
      {"server_unreachable", 0, "The lobby server at 127.0.0.1:7700 does not answer.",
       "The lobby server at 127.0.0.1:7700 does not answer."},
      {"lobby_full", 0, "The lobby server reported a problem (lobby_full).", ""},
      {"lobby_full", 0, "The lobby server reported a problem (lobby_full)."},
      // The launcher's own sentence for a code it knows wins.
      {"not_host", 0, "Only the host can start the match.", "You are not the host."},
  };
  for (const Case& c : cases) {
    LauncherModel* m = f.model();
    s_code = c.code;
    s_sentence = c.sentence;
    s_guests = c.guests;
    s_cleared = 0;
    vui::np_ingest_last_error(m, &f.t);
    EXPECT_STREQ(m->np_notice, c.notice) << c.code;
    // Exactly one clear per failure: the backend would otherwise report the same error again on
    // the next call.
    EXPECT_EQ(s_cleared, 1) << c.code;
  }
  LauncherModel* m = f.model();
  std::snprintf(m->np_player_name, sizeof m->np_player_name, "%s", "Old name");
  s_code = "name_rejected";
  // With no sentence from the server, the launcher's own wording must fill the name prompt.
  s_sentence = nullptr;
  vui::np_ingest_last_error(m, &f.t);
  EXPECT_STREQ(m->np_player_name, "");
  EXPECT_TRUE(m->np_name_modal_open);
  EXPECT_STREQ(m->np_name_error, "That name can't be used. Please pick another one.");
  // The server's sentence names the character to remove.
  s_code = "name_rejected";
  s_sentence = "The name holds U+200F RIGHT-TO-LEFT MARK. Please remove it.";
  vui::np_ingest_last_error(m, &f.t);
  EXPECT_STREQ(m->np_name_error, "The name holds U+200F RIGHT-TO-LEFT MARK. Please remove it.");
  // A guest whose name an account took back is asked for another one too.
  std::snprintf(m->np_player_name, sizeof m->np_player_name, "%s", "alice");
  // Closed by hand, so that finding it open below proves that this second code opened it.
  m->np_name_modal_open = false;
  s_code = "name_claimed";
  // Unlike name_rejected, this code keeps the launcher's own sentence even though the server sent
  // one.
  s_sentence = "Alice signed in: the name belongs to their account. You are Player now; please pick another name.";
  vui::np_ingest_last_error(m, &f.t);
  EXPECT_STREQ(m->np_player_name, "");
  EXPECT_TRUE(m->np_name_modal_open);
  EXPECT_STREQ(m->np_name_error, "An account with that name signed in, so the name is theirs. Please pick another one.");
  // An empty code means that there is no failure, so nothing may be cleared.
  s_code = "";
  s_cleared = 0;
  vui::np_ingest_last_error(m, &f.t);
  EXPECT_EQ(s_cleared, 0);
}

}  // namespace

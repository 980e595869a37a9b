// The soundtrack catalogue: which file names which song, which file wins,
// the packs and their order, pack.json, the settings file (read back by
// python's json), the guide files, old SPC names and where the folders are.
// Every case runs in a temporary working directory, with the executable's
// path pointed there too, so that nothing looks at the source tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/custom_music.h"
#include "game/custom_music_internal.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

void touch(const std::string& path) { ASSERT_TRUE(write_text(path, "x")) << path; }
void mkdirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}
void make_root(const std::string& dir) {
  mkdirs(dir + "/vantra");
  touch(dir + "/CMakeLists.txt");
  touch(dir + "/vantra/bank00.cfg");
}

// A temporary working directory, and an executable path inside it.
struct CmFolder : ::testing::Test {
  TempDir dir;
  std::string old_cwd;

  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd = buf;
    enter(dir.path());
    exe_at(dir.file("bin/Brightwick"));
    ZephCustomMusicResetForTest();
  }
  void TearDown() override {
    ZephCustomMusicResetForTest();
    unsetenv("APPIMAGE");
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
  }
  void enter(const std::string& path) {
    mkdirs(path);
    ASSERT_EQ(chdir(path.c_str()), 0) << path;
  }
  void exe_at(const std::string& path) { setenv("APPIMAGE", path.c_str(), 1); }
  std::string py(const std::string& code, const std::string& arg) {
    ChildResult r = run_child({"python3", "-c", code, arg});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
};

TEST(CustomMusicNames, MatchTable) {
  struct Row {
    const char* text;
    int mode;
    int id;
  } rows[] = {
      {"21", 1, 21},
      {"21 - Remix", 5, 21},
      {"21_Title", 4, 21},
      {"0x15", 3, 21},
      {"0X15", 3, 21},
      {"$15", 4, 21},
      {"21(live)", 1, 21},
      {"21[x]", 1, 21},
      {"21.5", 1, 21},
      {"0x15x", 4, -1},  // a hex number followed by a letter
      {"39", 1, -1},     // no song 39
      {"128", 1, -1},
      {"$7F", 1, -1},
      {"21x", 1, -1},
      {"battle-12", 2, 12},
      {"battle_12", 2, 12},
      {"battle_12", 4, -1},  // "_" ends a number only in .pcm names
      {"battle-012", 4, 12},
      {"battle-12x", 4, -1},
      {"battle-70", 4, -1},
      {"Boss Encounter", 4, 12},  // the title, letters and digits, any case
      {"boss_encounter!", 5, 12},
      {"Main Title", 1, 1},       // an alias
      {"FINAL-battle", 1, 45},
      {"File Select", 3, 21},
      {"file select menu", 3, 21},
      {"", 1, -1},
      {"---", 1, -1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(CmMatchTrackKey(r.text, std::strlen(r.text), r.mode), r.id) << '"' << r.text << "\" mode " << r.mode;
  // Only the first 255 characters count.
  std::string long_name = std::string(255, 'a') + "-12";
  EXPECT_EQ(CmMatchTrackKey(long_name.c_str(), long_name.size(), 4), -1);
  EXPECT_EQ(CmMatchTrackKey(long_name.c_str() + 10, long_name.size() - 10, 4), 12);
}

TEST(CustomMusicNames, SanitizeTable) {
  struct Row {
    const char* in;
    size_t size;
    const char* out;
  } rows[] = {
      {"A/B:C*D?E\"F<G>H|I\\J", 96, "ABCDEFGHIJ"},
      {"Trailing dots. . .", 96, "Trailing dots"},
      {"  keep leading", 96, "  keep leading"},
      {"\"*/:<>?\\|", 96, ""},
      {"abcdef", 4, "abc"},
      {"ab. ", 4, "ab"},
  };
  for (const Row& r : rows) {
    char buf[96];
    std::memset(buf, 'Z', sizeof buf);
    ZephSanitizeFilename(r.in, buf, r.size);
    EXPECT_STREQ(buf, r.out) << r.in;
  }
  std::string hundred(100, 'x');
  char buf[96];
  ZephSanitizeFilename(hundred.c_str(), buf, sizeof buf);
  EXPECT_EQ(std::strlen(buf), 95u);
  ZephSanitizeFilename(nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

TEST(CustomMusicNames, TrackTable) {
  EXPECT_EQ(ZephGetTrackCount(), 69);
  int loops = 0;
  for (int i = 0; i < 69; ++i) {
    const MusicTrackInfo* t = ZephGetTrackByIndex(i);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, i < 39 ? i : i + 1);
    EXPECT_EQ(ZephGetTrackInfo(t->id), t);
    loops += t->loops;
  }
  EXPECT_EQ(loops, 65);
  EXPECT_EQ(ZephGetTrackByIndex(69), nullptr);
  EXPECT_EQ(ZephGetTrackInfo(39), nullptr);
  EXPECT_EQ(ZephGetTrackInfo(256 + 21), ZephGetTrackInfo(21));  // compared as a byte
  EXPECT_STREQ(ZephGetTrackTitle(39), "Unknown Track");
  const char* tags[] = {"SPC", "MP3", "PCM", "WAV", "OGG", "FLAC", "SPC"};
  for (int f = 0; f < 7; ++f) EXPECT_STREQ(ZephCustomMusicFormatTag(f), tags[f]);
}

TEST_F(CmFolder, LayoutTable) {
  // Each row: folders to make under the temporary root, the working
  // directory and the executable (relative to it), then the expected layout.
  struct Row {
    std::vector<const char*> roots, dirs;
    const char* cwd;
    const char* exe;
    const char* root;
    const char* primary;
    const char* secondary;
  } rows[] = {
      {{"r"}, {}, "r", "bin/x", ".", "soundtracks", ""},
      {{"r"}, {}, "r/run", "bin/x", "..", "../soundtracks", ""},
      {{"r"}, {"r/run/soundtracks"}, "r/run", "bin/x", "..", "../soundtracks", "soundtracks"},
      {{"r"}, {}, "r/a/b", "bin/x", "../..", "../../soundtracks", ""},
      {{"r"}, {"r/build/soundtracks"}, "elsewhere", "r/build/x", "@r", "@r/soundtracks", "@r/build/soundtracks"},
      {{"r"}, {}, "elsewhere", "r/build/bin/x", "@r", "@r/soundtracks", ""},
      {{}, {"app/soundtracks"}, "elsewhere", "app/x", "", "@app/soundtracks", ""},
      {{}, {"app/soundtracks", "elsewhere/soundtracks"}, "elsewhere", "app/x", "", "soundtracks", ""},
      {{}, {}, "elsewhere", "app/x", "", "soundtracks", ""},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(n);
    const std::string base = dir.file("case" + std::to_string(n++));
    for (const char* root : r.roots) make_root(base + "/" + root);
    for (const char* d : r.dirs) mkdirs(base + "/" + d);
    enter(base + "/" + r.cwd);
    exe_at(base + "/" + r.exe);
    auto expand = [&](const char* s) { return s[0] == '@' ? base + "/" + (s + 1) : std::string(s); };
    CmLayout layout;
    CmResolveLayout(&layout);
    EXPECT_EQ(std::string(layout.project_root), expand(r.root));
    EXPECT_EQ(std::string(layout.primary), expand(r.primary));
    EXPECT_EQ(std::string(layout.secondary), expand(r.secondary));
  }
  // The settings file: under a root found upwards, unless the working
  // directory has one of its own.
  const std::string base = dir.file("cfg");
  make_root(base);
  enter(base + "/a/b");
  char path[1024];
  CmConfigPath(path, sizeof path);
  EXPECT_STREQ(path, "../../Configs/zeph_audio.cfg");
  mkdirs("Configs");
  touch("Configs/zeph_audio.cfg");
  CmConfigPath(path, sizeof path);
  EXPECT_STREQ(path, "Configs/zeph_audio.cfg");
}

TEST(CustomMusicPaths, JoinTable) {
  struct Row {
    const char* l;
    const char* r;
    const char* out;
  } rows[] = {
      {"a", "b", "a/b"},       {"a/", "b", "a/b"},     {"a//", "/b", "a/b"}, {"a\\x", "b\\c", "a/x/b/c"},
      {"/", "b", "/b"},        {"C:/", "b", "C:/b"},   {"a", "", "a"},       {"", "b", "b"},
      {"a/", "", "a"},
  };
  for (const Row& r : rows) {
    char out[1024];
    ASSERT_TRUE(CmJoinPath(r.l, r.r, out, sizeof out)) << r.l << " + " << r.r;
    EXPECT_STREQ(out, r.out) << r.l << " + " << r.r;
  }
  char out[1100];
  std::string long_left(1020, 'x');
  EXPECT_FALSE(CmJoinPath(long_left.c_str(), "abcd", out, sizeof out));
  EXPECT_TRUE(CmJoinPath(long_left.c_str(), "ab", out, sizeof out));
}

// Project root at r, working directory r/run with a soundtracks folder of its
// own: two soundtracks folders.
struct CmTwoFolders : CmFolder {
  std::string primary, secondary;
  void SetUp() override {
    CmFolder::SetUp();
    make_root(dir.file("r"));
    primary = dir.file("r/soundtracks");
    secondary = dir.file("r/run/soundtracks");
    mkdirs(primary);
    mkdirs(secondary);
    enter(dir.file("r/run"));
  }
};

TEST_F(CmTwoFolders, FormatAndFolderPriority) {
  touch(primary + "/8 - a.mp3");
  touch(primary + "/08 - b.flac");
  touch(primary + "/9.ogg");
  touch(secondary + "/9.ogg");
  touch(secondary + "/9.wav");  // a lower format than the primary's OGG
  touch(secondary + "/10.wav");
  touch(primary + "/10.pcm");   // WAV beats PCM, whichever folder
  touch(primary + "/11.txt");   // not an audio file
  touch(primary + "/.12.ogg");  // hidden
  mkdirs(primary + "/13.flac");  // a folder is a pack, not a file
  touch(primary + "/Sky_Garden.OGG");
  ZephCustomMusicInit();
  ASSERT_EQ(ZephCustomMusicGetActivePackIndex(), 0);
  EXPECT_EQ(ZephCustomMusicGetPackTrackCount(0), 4);
  EXPECT_EQ(ZephCustomMusicGetTrackFormat(8), 5);
  EXPECT_EQ(ZephCustomMusicGetTrackFormat(9), 4);
  EXPECT_EQ(ZephCustomMusicGetTrackFormat(10), 3);
  EXPECT_EQ(ZephCustomMusicGetTrackFormat(26), 4);
  EXPECT_EQ(ZephCustomMusicGetTrackFormat(11), 0);
  EXPECT_EQ(ZephCustomMusicGetTrackFormat(12), 0);
  EXPECT_EQ(ZephCustomMusicGetTrackFormat(8 | 0x80), 0);
  EXPECT_STREQ(CmActiveSlot(8)->path, "../soundtracks/08 - b.flac");
  EXPECT_STREQ(CmActiveSlot(9)->path, "../soundtracks/9.ogg");  // the primary's
  EXPECT_STREQ(CmActiveSlot(10)->path, "soundtracks/10.wav");
  // Guide files land in both folders.
  EXPECT_TRUE(file_exists(primary + "/TRACKLIST.txt"));
  EXPECT_TRUE(file_exists(secondary + "/README.txt"));
  EXPECT_FALSE(file_exists(primary + "/TRACKLIST.txt.tmp"));
}

TEST_F(CmTwoFolders, PackOrderSecondPathsAndLimit) {
  mkdirs(primary + "/b");
  mkdirs(primary + "/A");
  mkdirs(secondary + "/a");
  mkdirs(primary + "/.hidden");
  touch(primary + "/c");  // a file, not a pack
  touch(secondary + "/a/5.ogg");
  ZephCustomMusicInit();
  ASSERT_EQ(ZephCustomMusicGetPackCount(), 4);
  EXPECT_STREQ(ZephCustomMusicGetPackDisplayName(0), "Default (soundtracks/)");
  EXPECT_STREQ(ZephCustomMusicGetPackDisplayName(1), "Original (SPC)");
  EXPECT_STREQ(ZephCustomMusicGetPackDisplayName(2), "A");
  EXPECT_STREQ(ZephCustomMusicGetPackDisplayName(3), "b");
  EXPECT_STREQ(ZephCustomMusicGetPackDisplayName(4), "Original (SPC)");
  EXPECT_STREQ(ZephCustomMusicGetPackDisplayName(-1), "Original (SPC)");
  // The Default pack is empty, so the first pack with tracks is chosen: A,
  // whose song 5 is in the other folder's "a".
  EXPECT_EQ(ZephCustomMusicGetActivePackIndex(), 2);
  EXPECT_EQ(ZephCustomMusicGetTrackFormat(5), 4);
  EXPECT_EQ(ZephCustomMusicGetPackTrackCount(2), 1);

  // 63 subfolders (with "A", "a" and "b" above): 62 become packs.
  for (int i = 0; i < 60; ++i) mkdirs(primary + "/p" + std::to_string(100 + i));
  ZephCustomMusicRescan();
  EXPECT_EQ(ZephCustomMusicGetPackCount(), 64);
  EXPECT_STREQ(ZephCustomMusicGetPackDisplayName(63), "p159");
}

TEST_F(CmTwoFolders, SelectionCyclesAndIsRemembered) {
  for (const char* p : {"p1", "p2", "p3"}) mkdirs(primary + "/" + p);
  touch(primary + "/1.ogg");
  ZephCustomMusicInit();
  ASSERT_EQ(ZephCustomMusicGetPackCount(), 5);
  EXPECT_EQ(ZephCustomMusicGetActivePackIndex(), 0);
  ZephCustomMusicCyclePack(-1);
  EXPECT_EQ(ZephCustomMusicGetActivePackIndex(), 4);
  ZephCustomMusicCyclePack(1);
  EXPECT_EQ(ZephCustomMusicGetActivePackIndex(), 0);
  ZephCustomMusicSetPackIndex(99);  // clamped
  EXPECT_EQ(ZephCustomMusicGetActivePackIndex(), 4);
  ZephCustomMusicSetPackIndex(1);
  EXPECT_EQ(ZephCustomMusicGetTrackFormat(1), 0);  // Original plays the game's music
  EXPECT_STREQ(ZephCustomMusicGetActivePackDisplayName(), "Original (SPC)");
  ZephCustomMusicSetPackIndex(3);
  ZephCustomMusicSetVolumePercent(-5);
  EXPECT_EQ(ZephCustomMusicGetVolumePercent(), 0);
  // A new process finds the pack and volume again, even after the list
  // changed around it.
  mkdirs(primary + "/p0");
  ZephCustomMusicResetForTest();
  ZephCustomMusicInit();
  EXPECT_STREQ(ZephCustomMusicGetActivePackDisplayName(), "p2");
  EXPECT_EQ(ZephCustomMusicGetVolumePercent(), 0);
  ZephCustomMusicResetSettings();
  EXPECT_EQ(ZephCustomMusicGetActivePackIndex(), 0);
  EXPECT_EQ(ZephCustomMusicGetVolumePercent(), 70);
}

// Settings files read back by python's json: names with quotes, backslashes
// and line breaks survive the round trip.
TEST_F(CmFolder, SettingsFileRoundTrip) {
  const char* kRead =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "print(json.dumps([d['soundtrack_pack'],d['custom_music_volume']]))\n";
  // No file: one is made with the current values.
  ZephCustomMusicInit();
  EXPECT_EQ(py(kRead, "Configs/zeph_audio.cfg"), "[\"Default\", 70]\n");

  // (A backslash is a path separator to the scan, so no folder has one; the
  // text round trip below covers it.)
  const char* names[] = {"My \"Best\" Pack", "two\nlines", "tab\tand\rcr", "ünïcode"};
  for (const char* name : names) mkdirs(dir.file("soundtracks/") + name);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ZephCustomMusicResetForTest();
    ZephCustomMusicInit();
    int idx = -1;
    for (int i = 0; i < ZephCustomMusicGetPackCount(); ++i)
      if (!std::strcmp(ZephCustomMusicGetPackDisplayName(i), name)) idx = i;
    ASSERT_GE(idx, 2);
    ZephCustomMusicSetPackIndex(idx);
    ZephCustomMusicSetVolumePercent(120);
    std::string want = py("import json,sys\nprint(json.dumps([sys.argv[1],120]))\n", name);
    EXPECT_EQ(py(kRead, "Configs/zeph_audio.cfg"), want);
    ZephCustomMusicResetForTest();
    ZephCustomMusicInit();
    EXPECT_STREQ(ZephCustomMusicGetActivePackDisplayName(), name);
  }

  for (const char* name : {"back\\slash\\", "\\\"", "a\"\n\\"}) {
    char text[600];
    size_t n = CmFormatConfigText(name, 33, text, sizeof text);
    ASSERT_GT(n, 0u);
    ASSERT_TRUE(write_text("t.cfg", std::string(text, n)));
    EXPECT_EQ(py(kRead, "t.cfg"), py("import json,sys\nprint(json.dumps([sys.argv[1],33]))\n", name));
    int volume = 0;
    char back[256] = "";
    CmParseConfigText(text, n, &volume, back, sizeof back);
    EXPECT_STREQ(back, name);
    EXPECT_EQ(volume, 33);
  }

  // A volume above 150 loads as 150; lines are read one by one.
  ASSERT_TRUE(write_text("Configs/zeph_audio.cfg",
                         "{\n  \"soundtrack_pack\": \"nowhere\",\n  \"custom_music_volume\": 200\n}\n"));
  ZephCustomMusicResetForTest();
  ZephCustomMusicInit();
  EXPECT_EQ(ZephCustomMusicGetVolumePercent(), 150);
  EXPECT_EQ(ZephCustomMusicGetActivePackIndex(), 0);
}

TEST(CustomMusicSettings, ParseTable) {
  struct Row {
    const char* text;
    int volume;
    const char* pack;
  } rows[] = {
      {"{\n  \"soundtrack_pack\": \"A\",\n  \"custom_music_volume\": 55\n}\n", 55, "A"},
      {"\"custom_music_volume\":-3", 0, "keep"},
      {"  \"soundtrack_pack\" : \"x\\\"y\\\\z\\n\"", 9, "x\"y\\z\n"},
      {"\"soundtrack_pack\": \"\"", 9, "keep"},  // an empty name keeps the old one
      {"\"soundtrack_pack\"\n: \"B\"", 9, "keep"},  // the colon is on the line
      {"soundtrack_pack: \"B\"", 9, "keep"},        // the quotes belong to the key
      {"\"soundtrack_pack\": \"unterminated", 9, "keep"},
  };
  for (const Row& r : rows) {
    int volume = 9;
    char pack[256] = "keep";
    CmParseConfigText(r.text, std::strlen(r.text), &volume, pack, sizeof pack);
    EXPECT_EQ(volume, r.volume) << r.text;
    EXPECT_STREQ(pack, r.pack) << r.text;
  }
}

// pack.json cases: the block each leaves for one song.
TEST(CustomMusicPackJson, Table) {
  struct Row {
    const char* json;
    int song;
    CustomMusicLoopGain want;
  } rows[] = {
      {R"({"21": {"loop": true, "loop_start": 4, "loop_end": 100000, "gain_db": 30}})", 21,
       {1, 1, 1, 0, 4, 1, 0, 100000, 1, 18}},
      {R"({"0x15": {"loop_start": 4.5, "loop_end": 2e3}})", 21, {0, 0, 1, 1, 4.5, 1, 1, 2000, 0, 0}},
      {R"({"$15": {"LOOP_START_SEC": 3, "loop_end_samples": 2.5, "gain_db": -60}})", 21,
       {0, 0, 1, 1, 3, 1, 0, 2.5, 1, -48}},
      {"// song list\n{ // comment\n \"21\" : { \"loop\" : false } // done\n}", 21, {1, 0}},
      {R"({"Save \"Records\"": {"loop": false}})", 21, {1, 0}},
      {R"({"x": [1, {"a": "}"}], "21": {"foo": {"bar": [1, "]"]}, "loop": true}})", 21, {1, 1}},
      {R"({"21": {"loop": "yes", "loop_start": true, "gain_db": "loud"}})", 21, {}},
      {R"({"21": {"loop": true, "loop_start" 5}, "22": {"loop": true}})", 21, {1, 1}},
      {R"({"21": {"loop": true, "loop_start" 5}, "22": {"loop": true}})", 22, {}},
      {R"({"21": {"loop": true}, "21": {"loop_start": 7}})", 21, {0, 0, 1, 0, 7}},
      {R"({"21": {"loop": truthy}})", 21, {}},
      {R"({"21": 5, "22": "s", "23": {"loop": true}})", 23, {1, 1}},
      {R"({"39": {"loop": true}, "50": {"loop": true}})", 50, {1, 1}},
      {R"([{"21": {"loop": true}}])", 21, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    static CustomMusicPack pack;
    std::memset(&pack, 0, sizeof pack);
    CmParsePackJson(r.json, std::strlen(r.json), &pack, "pack.json");
    const CustomMusicLoopGain& g = pack.tracks[r.song].loop_gain;
    EXPECT_EQ(g.loop_given, r.want.loop_given);
    EXPECT_EQ(g.loop_on, r.want.loop_on);
    EXPECT_EQ(g.start_given, r.want.start_given);
    EXPECT_EQ(g.start_in_seconds, r.want.start_in_seconds);
    EXPECT_DOUBLE_EQ(g.start, r.want.start);
    EXPECT_EQ(g.end_given, r.want.end_given);
    EXPECT_EQ(g.end_in_seconds, r.want.end_in_seconds);
    EXPECT_DOUBLE_EQ(g.end, r.want.end);
    EXPECT_EQ(g.gain_given, r.want.gain_given);
    EXPECT_FLOAT_EQ(g.gain_db, r.want.gain_db);
  }
  // A file that does not start with '{' is named in a warning.
  static CustomMusicPack pack;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CmParsePackJson("[]", 2, &pack, "dir/pack.json"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[CustomMusic] Warning: dir/pack.json does not start with '{'\n");
  // Deep nesting is skipped without recursion.
  std::string deep = "{\"x\": " + std::string(200000, '[') + std::string(200000, ']') + ", \"21\": {\"loop\": true}}";
  std::memset(&pack, 0, sizeof pack);
  CmParsePackJson(deep.data(), deep.size(), &pack, "p");
  EXPECT_EQ(pack.tracks[21].loop_gain.loop_given, 1);
}

TEST_F(CmTwoFolders, PackJsonOfBothFoldersAndScannedFiles) {
  ASSERT_TRUE(write_text(primary + "/pack.json", R"({"3": {"loop": true, "gain_db": -6}, "4": {"loop": true}})"));
  ASSERT_TRUE(write_text(secondary + "/pack.json", R"({"3": {"loop_start": 2.5}})"));
  touch(primary + "/3.ogg");
  ZephCustomMusicInit();
  const CustomMusicTrack* t = CmActiveSlot(3);
  ASSERT_NE(t, nullptr);
  // The second folder's block replaces the first's; the file keeps it.
  EXPECT_EQ(t->loop_gain.loop_given, 0);
  EXPECT_EQ(t->loop_gain.start_given, 1);
  EXPECT_DOUBLE_EQ(t->loop_gain.start, 2.5);
  EXPECT_EQ(t->format, 4);
  EXPECT_EQ(CmActiveSlot(4)->loop_gain.loop_given, 1);
  EXPECT_EQ(CmActiveSlot(4)->format, 0);
}

TEST_F(CmFolder, TracklistReadsAsTheSongTable) {
  ZephCustomMusicInit();
  const char* kCheck =
      "import re,sys\n"
      "lines=open(sys.argv[1]).read().split('\\n')\n"
      "h=lines.index('Dec | Hex  | Loop     | Track Title                  | Example Filename')\n"
      "assert set(lines[h+1])<=set('-+'),lines[h+1]\n"
      "rows=[]\n"
      "for l in lines[h+2:]:\n"
      "  m=re.fullmatch(r'(\\d\\d)  \\| 0x([0-9A-F]{2}) \\| (Loop    |One-Shot) \\| (.{28,}?) \\| (\\d\\d) - (.+)\\.flac',l)\n"
      "  if not m: break\n"
      "  d,x,loop,title,d2,name=m.groups()\n"
      "  assert int(d)==int(x,16)==int(d2),l\n"
      "  t=title.rstrip()\n"
      "  assert name==re.sub(r'[\"*/:<>?\\\\|]','',t).rstrip(' .'),l\n"
      "  rows.append((int(d),loop.strip()))\n"
      "print(len(rows),sorted(i for i,_ in rows)==[i for i in range(70) if i!=39],sum(l=='Loop' for _,l in rows))\n";
  EXPECT_EQ(py(kCheck, "soundtracks/TRACKLIST.txt"), "69 True 65\n");
  std::string readme = read_text("soundtracks/README.txt");
  for (const char* word : {".flac", ".ogg", ".wav", ".pcm", ".mp3", "LOOPSTART", "LOOPLENGTH", "LOOPEND", "pack.json",
                           "\"loop_start\"", "\"loop_end\"", "\"gain_db\"", "\"loop\""})
    EXPECT_NE(readme.find(word), std::string::npos) << word;
}

TEST_F(CmFolder, LegacySpcNames) {
  mkdirs("Extract/SPC");
  // Row 1 is song 0, row 22 song 21, row 41 song 41 (no song 39).
  ASSERT_TRUE(write_text("Extract/SPC/Track 01 (ID $00).spc", "old0"));
  ASSERT_TRUE(write_text("Extract/SPC/Track 22 (ID $15).spc", "old21"));
  ASSERT_TRUE(write_text("Extract/SPC/Track 41 (ID $29).spc", "old41"));
  ASSERT_TRUE(write_text("Extract/SPC/Track 03 (ID $00).spc", "wrong row"));
  ASSERT_TRUE(write_text("Extract/SPC/21 - Save Records.spc", "newer"));
  CmUpgradeLegacySpcFilenames();
  EXPECT_EQ(read_text("Extract/SPC/00 - Prelude.spc"), "old0");
  EXPECT_FALSE(file_exists("Extract/SPC/Track 01 (ID $00).spc"));
  EXPECT_EQ(read_text("Extract/SPC/41 - Crystal Cavern.spc"), "old41");
  // A file of the new name is not replaced by the old one.
  EXPECT_EQ(read_text("Extract/SPC/21 - Save Records.spc"), "newer");
  EXPECT_EQ(read_text("Extract/SPC/Track 22 (ID $15).spc"), "old21");
  EXPECT_TRUE(file_exists("Extract/SPC/Track 03 (ID $00).spc"));
}

}  // namespace

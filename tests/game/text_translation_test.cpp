// Translations as mod packages: the game's text-translation plugin claimed
// by a package feature, two such packages at once, and our xlate_text ROM
// run by the ROM runner with a French table of ours installed from a
// .snesmod: the screen read back cell by cell against the ROM's own font,
// the work RAM and VRAM from the frame dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/zeph_translation.h"
#include "host/launcher_ng_capi.h"
#include "mods/mod_runtime.h"
#include "mods/snes_text_xlate.h"
#include "tests/mods/hostile_xlate_tables.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;
using testing::HasSubstr;
using testing::Not;

namespace {

// The same id goes into every manifest's target and into the runtime's initialisation, so the
// packages made here are meant for the game the runtime is started for.
const char kGameId[] = "ardenfall-usa";

// Runs `code` with python3 -c, so `args` start at sys.argv[1]. A failing script is recorded with
// EXPECT, which does not stop the caller: it still gets whatever was printed.
std::string python(const std::string& code, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult r = run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// One feature, on by default, with one language option (off, fr, fr-CA; default fr) and a claim on
// the text-translation plugin tied to that feature. The arguments are pasted in unescaped, so they
// must hold no quotes or backslashes; `sha` may also be a placeholder to be replaced later, as
// make_archives does.
std::string manifest(const std::string& id, const std::string& sha, const std::string& name) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0\"\nname = \"" + name +
         "\"\n[[target]]\ngame_id = \"" + kGameId + "\"\nrom_sha256 = \"" + sha +
         "\"\n[[feature]]\nid = \"text-translation\"\nname = \"Translation\"\ndefault_enabled = true\n"
         "[[option]]\nfeature = \"text-translation\"\nid = \"language\"\nlabel = \"Language\"\ntype = \"choice\"\n"
         "default = \"fr\"\n[[option.choice]]\nvalue = \"off\"\nlabel = \"Off\"\n"
         "[[option.choice]]\nvalue = \"fr\"\nlabel = \"French\"\n[[option.choice]]\nvalue = \"fr-CA\"\n"
         "label = \"French (Canada)\"\n[[plugin]]\nfeature = \"text-translation\"\nid = \"text-translation\"\n";
}

// Returns a copy of the provider's table of functions. A null provider fails the test without
// stopping it, and the caller then holds an empty struct whose functions must not be called.
VantraLauncherCModProvider provider() {
  const VantraLauncherCModProvider* p = snes_mod_runtime_launcher_provider_c();
  EXPECT_NE(p, nullptr);
  return p ? *p : VantraLauncherCModProvider{};
}

std::string stats() {
  char buf[2048];
  snes_text_xlate_debug_json_c("stats", buf, sizeof buf);
  return buf;
}

// The body goes through in_fresh_process because the runtime and the patcher are reached by
// functions without a handle: what they hold belongs to the whole process.
TEST(TextTranslationPlugin, TwoTranslationsConflictAndOneTurnsTheOtherOff) {
  in_fresh_process([] {
    TempDir dir;
    const std::string root = dir.file("mods");
    // No ROM is opened in this test. Any 64 hex digits will do as long as the manifests and the
    // initialisation get the same ones, and commit is given a null ROM path.
    const std::string sha(64, 'a');
    for (const char* id : {"tr-one", "tr-two"}) {
      // Packages lie in packages/<id>/<version>; the last folder has to agree with the version
      // "1.0" that manifest() writes.
      const std::string folder = root + "/packages/" + id + "/1.0";
      std::filesystem::create_directories(folder);
      ASSERT_TRUE(write_text(folder + "/manifest.toml", manifest(id, sha, id)));
      // A lone comment line is table enough here: the test asks which package's file the plugin
      // reads, not what the file patches.
      ASSERT_TRUE(write_text(folder + "/translation.txt", "# " + std::string(id) + "\n"));
    }
    ZephRegisterTextTranslation();
    ASSERT_EQ(snes_mod_runtime_initialize_c(root.c_str(), kGameId, sha.c_str()), 1) << snes_mod_runtime_last_error_c();
    VantraLauncherCModProvider p = provider();
    // Nothing has been enabled by hand: both manifests say default_enabled, so the conflict is
    // there from the start.
    EXPECT_EQ(p.commit(p.user, nullptr), 0) << "both on: a conflict that blocks play";
    EXPECT_STREQ(p.error(p.user), "Resolve the highlighted mod conflicts before Play.");
    for (const char* id : {"tr-one", "tr-two"}) {
      ASSERT_EQ(p.diagnostic_count(p.user, id, "text-translation"), 1) << id;
      VantraLauncherCModDiagnostic d{};
      ASSERT_EQ(p.diagnostic_get(p.user, id, "text-translation", 0, &d), 1);
      EXPECT_STREQ(d.message, "Two enabled features claim the same trusted plugin.") << id;
      EXPECT_STREQ(d.key, "plugin:text-translation") << id;
    }
    // The refused commit must leave no saved state behind, or a later start could pick up the
    // conflicting selection.
    EXPECT_FALSE(file_exists(root + "/state.toml"));

    // The exclusion takes effect at the enable call itself; the next line sees it before any
    // commit.
    ASSERT_EQ(p.feature_enable(p.user, "tr-one", "text-translation", 1), 1);
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("tr-two", "text-translation"), 0) << "turning one on turns the other off";
    ASSERT_EQ(p.feature_set_option(p.user, "tr-one", "text-translation", "language", "fr-CA"), 1);
    ASSERT_EQ(p.commit(p.user, nullptr), 1) << p.error(p.user);
    // Activation comes after the commit, and it is what makes the plugin read the table: the
    // identity and the stats below are read after it.
    snes_mod_runtime_activate_plugins_c();
    char id[16];
    snes_text_xlate_identity_c(id, sizeof id);
    EXPECT_STREQ(id, "fr-CA");
    // Both packages have a translation.txt, so the folder in the table's path is what tells whose
    // file was read.
    EXPECT_THAT(stats(), HasSubstr("/packages/tr-one/1.0/translation.txt\""));

    // "off": the plugin reads nothing and the game keeps its text.
    ASSERT_EQ(p.feature_set_option(p.user, "tr-one", "text-translation", "language", "off"), 1);
    ASSERT_EQ(p.commit(p.user, nullptr), 1) << p.error(p.user);
    snes_mod_runtime_activate_plugins_c();
    snes_text_xlate_identity_c(id, sizeof id);
    EXPECT_STREQ(id, "off");
    EXPECT_THAT(stats(), HasSubstr("\"table\":\"\""));
  });
}

// The screen rows, the work-RAM and the VRAM bytes of one run.
struct RunResult {
  // Stays -1 until a run fills it in, so an unfilled result cannot pass for a clean exit.
  int exit_code = -1;
  std::string err, rows;
  std::vector<uint8_t> wram, vram;
};

// Each test gets a folder holding the runner, its assets, settings, ROM and mods. The order is
// make_archives, which sets sha_, then install_archive, which ends in choose, then a run; install
// does the first two for a single table. The runner is a separate process and meets the mod
// runtime's choices through the files in this folder.
class TextTranslationRom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(copy_file(rom_runner_path(), dir_.file("ardenfall_rom_runner"), true)) << rom_runner_path();
    ASSERT_EQ(symlink((binary_dir() + "/assets").c_str(), dir_.file("assets").c_str()), 0);
    ASSERT_EQ(mkdir(dir_.file("Configs").c_str(), 0755), 0);
    ASSERT_TRUE(write_text(dir_.file("Configs/config.local.ini"),
                           "[General]\nDisableFrameDelay = 1\n[Graphics]\nWidescreen = 0\n"));
    rom_ = dir_.file("game.sfc");
    // This copy is the one that is hashed, named to commit and run, so the digest in the manifest
    // belongs to the very file the runner loads.
    ASSERT_TRUE(copy_file(test_rom("xlate_text.sfc"), rom_)) << "the assembled xlate_text ROM is missing";
    table_ = read_text(source_dir() + "/tests/game/translation/french.txt");
    ASSERT_FALSE(table_.empty()) << "the French table of the tests is missing";
  }

  // The package as a .snesmod written by python's zipfile, installed and
  // committed with `language` by the mod runtime as the launcher does.
  void install(const std::string& table, const std::string& language) {
    install_archive(make_archives({table}).at(0), language);
  }
  // The packages of the tables, in one python run: the ROM's digest goes
  // into each manifest and is printed.
  std::vector<std::string> make_archives(const std::vector<std::string>& tables) {
    // The script's arguments: the ROM, the manifest text with @SHA@ in it, then archive and table
    // in turn, hence the slices from 3 and 4 in steps of two. All archives carry the same package
    // id and version, so they cannot be told apart once installed.
    std::vector<std::string> args = {rom_, manifest("ardenfall-french", "@SHA@", "Ardenfall in French")}, archives;
    for (size_t i = 0; i < tables.size(); ++i) {
      archives.push_back(dir_.file("french" + std::to_string(i) + ".snesmod"));
      args.push_back(archives.back());
      args.push_back(write_table(tables[i], i));
    }
    // The digest is printed without a line end, so the output is exactly its 64 characters.
    sha_ = python("import hashlib,sys,zipfile\nsha=hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest()\n"
                  "for archive,table in zip(sys.argv[3::2],sys.argv[4::2]):\n"
                  "  z=zipfile.ZipFile(archive,'w',zipfile.ZIP_DEFLATED)\n"
                  "  z.writestr('manifest.toml',sys.argv[2].replace('@SHA@',sha))\n"
                  "  z.writestr('translation.txt',open(table,'rb').read())\n  z.close()\nprint(sha,end='')",
                  args);
    EXPECT_EQ(sha_.size(), 64u);
    return archives;
  }
  // Needs sha_ from make_archives. An ASSERT failing in here returns from this helper alone; the
  // calling test goes on and fails at its own checks.
  void install_archive(const std::string& archive, const std::string& language) {
    ASSERT_EQ(sha_.size(), 64u);
    const std::string root = dir_.file("mods/preloaded");
    std::filesystem::create_directories(root);
    ZephRegisterTextTranslation();
    ASSERT_EQ(snes_mod_runtime_initialize_c(root.c_str(), kGameId, sha_.c_str()), 1) << snes_mod_runtime_last_error_c();
    VantraLauncherCModProvider p = provider();
    ASSERT_EQ(p.install(p.user, archive.c_str()), 1) << p.error(p.user);
    choose(language);
  }
  // Sets the option, commits it, and makes sure it reached the disk, since the runner starts later
  // as another process.
  void choose(const std::string& language) {
    VantraLauncherCModProvider p = provider();
    ASSERT_EQ(p.feature_set_option(p.user, "ardenfall-french", "text-translation", "language", language.c_str()), 1);
    ASSERT_EQ(p.commit(p.user, rom_.c_str()), 1) << p.error(p.user);
    // The quotes are part of the search, so "fr" is not found inside "fr-CA".
    ASSERT_THAT(read_text(dir_.file("mods/preloaded/state.toml")), HasSubstr("\"" + language + "\""));
  }
  std::string write_table(const std::string& table, size_t index) {
    const std::string path = dir_.file("table" + std::to_string(index) + ".txt");
    EXPECT_TRUE(write_text(path, table));
    return path;
  }

  // The runner in the test's folder, for `frames` frames.
  ChildOptions runner_options(int frames) {
    ChildOptions o;
    o.cwd = dir_.path();
    // sha_ is empty until make_archives has run, so a package has to be made before the options
    // are built.
    o.set_env = {{"ZOVOROROVU_NO_MESSAGE_BOX", "1"},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"ARDENFALL_TEST_DRIVER", "generic"},
                 {"ARDENFALL_TEST_SHA256", sha_},
                 {"ZOVOROROVU_RUN_FRAMES", std::to_string(frames)}};
    return o;
  }

  // One frame and nothing else: what the runner reaches its first frame
  // with, and the CPU it took.
  std::pair<ChildResult, double> run_one_frame() {
    const ChildOptions o = runner_options(1);
    rusage before{}, after{};
    // RUSAGE_CHILDREN adds up every child waited for so far, python runs included. Taking it
    // before and after leaves the cost of this one run.
    getrusage(RUSAGE_CHILDREN, &before);
    ChildResult r = run_child({dir_.file("ardenfall_rom_runner"), rom_}, o);
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const rusage& u) {
      // User and system time together: 1 s and 500000 us of user time with 250000 us of system
      // time make 1.75.
      return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    return {r, seconds(after) - seconds(before)};
  }

  RunResult run() {
    ChildOptions o = runner_options(12);
    // Start and end are both 10, so one frame is dumped, and the screenshot is of that same frame:
    // rows, work RAM and VRAM can be compared as one moment. The run of 12 frames goes past it.
    o.set_env.insert(o.set_env.end(), {{"ZOVOROROVU_FRAMEDUMP_VIDEO", "1"},
                                       {"ZOVOROROVU_FRAMEDUMP_PIXELS", "1"},
                                       {"ZOVOROROVU_FRAMEDUMP_START", "10"},
                                       {"ZOVOROROVU_FRAMEDUMP_END", "10"},
                                       {"ZOVOROROVU_SCREENSHOT", dir_.file("screen.ppm")},
                                       {"ZOVOROROVU_SCREENSHOT_FRAME", "10"}});
    ChildResult r = run_child({dir_.file("ardenfall_rom_runner"), "--framedump", dir_.file("dump"), rom_}, o);
    RunResult out;
    out.exit_code = r.exit_code;
    out.err = r.err;
    // The reader gets the ROM as well as the picture, as it matches the screen's cells with the
    // ROM's font; it prints one line per row of text.
    ChildResult screen = run_child(
        {"python3", source_dir() + "/tests/game/translation/read_screen.py", rom_, dir_.file("screen.ppm")});
    EXPECT_EQ(screen.exit_code, 0) << screen.err;
    out.rows = screen.out;
    out.wram = read_file(dir_.file("dump/frame_000010_wram.bin"));
    out.vram = read_file(dir_.file("dump/frame_000010_vram.bin"));
    // The dumps are whole memories, 128 KB and 64 KB, so an address serves directly as an index
    // into them.
    EXPECT_EQ(out.wram.size(), 0x20000u) << "no work-RAM dump";
    EXPECT_EQ(out.vram.size(), 0x10000u) << "no VRAM dump";
    return out;
  }

  // A range that does not fit gives an empty vector. A missing or short dump then shows up as a
  // failed comparison rather than a read past the end.
  static std::vector<uint8_t> bytes(const std::vector<uint8_t>& memory, size_t at, size_t n) {
    if (memory.size() < at + n) return {};
    return std::vector<uint8_t>(memory.begin() + long(at), memory.begin() + long(at + n));
  }

  TempDir dir_;
  std::string rom_, sha_, table_;
};

// The game's own text and bytes.
const char kOwnRows[] = "A SWORD IS HERE\nGOOD MORNING ALL\nGAME SAVED\n";
// The first 16 bytes of the middle row's text as they lie at work RAM 0x1000.
const std::vector<uint8_t> kOwnWram = {0x07, 0x0F, 0x0F, 0x04, 0x00, 0x0D, 0x0F, 0x12,
                                       0x0E, 0x09, 0x0E, 0x07, 0x00, 0x01, 0x0C, 0x0C};
// Thirteen cells of two bytes, the tile number first and a zero after it. The ten characters of
// "GAME SAVED" are followed by three blank cells, which makes it as long as the French.
const std::vector<uint8_t> kOwnVram = {0x07, 0, 0x01, 0, 0x0D, 0, 0x05, 0, 0x00, 0, 0x13, 0, 0x01,
                                       0,    0x16, 0, 0x05, 0, 0x04, 0, 0x00, 0, 0x00, 0, 0x00, 0};
// The French, worked out by hand: "BONJOUR À TOUS " with À as 1F 03, and
// "PARTIE SAUVÉE" as tile numbers (É is tile 21).
const char kFrenchRows[] = "L'ÉPÉE EST LÀ\nBONJOUR À TOUS\nPARTIE SAUVÉE\n";
// Fifteen characters fill the 16 bytes of the English text because À takes two of them.
const std::vector<uint8_t> kFrenchWram = {0x02, 0x0F, 0x0E, 0x0A, 0x0F, 0x15, 0x12, 0x00,
                                          0x1F, 0x03, 0x00, 0x14, 0x0F, 0x15, 0x13, 0x00};
const std::vector<uint8_t> kFrenchVram = {0x10, 0, 0x01, 0, 0x12, 0, 0x14, 0, 0x09, 0, 0x05, 0, 0x00,
                                          0,    0x13, 0, 0x01, 0, 0x15, 0, 0x16, 0, 0x21, 0, 0x05, 0};

// The package is installed once and the language changed between runs. Both must give the same
// rows and bytes, so a fr-CA player reads the French text.
TEST_F(TextTranslationRom, FrenchAndCanadianFrenchReadFrench) {
  install(table_, "fr");
  for (const char* language : {"fr", "fr-CA"}) {
    choose(language);
    const RunResult r = run();
    ASSERT_EQ(r.exit_code, 0) << language << "\n" << r.err;
    // The runner starts its complaints about a table with this word, as the unreadable table below
    // shows; its absence means the table was taken without one.
    EXPECT_THAT(r.err, Not(HasSubstr("translation:"))) << language;
    EXPECT_EQ(r.rows, kFrenchRows) << language;
    EXPECT_EQ(bytes(r.wram, 0x1000, 16), kFrenchWram) << language;
    // VRAM is addressed in bytes here: 26 bytes are the 13 cells from word 0x0582 on.
    EXPECT_EQ(bytes(r.vram, 0x0B04, 26), kFrenchVram) << language;
  }
}

// The package is installed and its option set to "off", so this checks the choice itself, not the
// absence of a package.
TEST_F(TextTranslationRom, OffKeepsTheGamesText) {
  install(table_, "off");
  const RunResult r = run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.rows, kOwnRows);
  EXPECT_EQ(bytes(r.wram, 0x1000, 16), kOwnWram);
  EXPECT_EQ(bytes(r.vram, 0x0B04, 26), kOwnVram);
}

TEST_F(TextTranslationRom, UnreadableTableSaysWhyAndKeepsTheGamesText) {
  std::string bad = table_;
  size_t line3 = bad.find('\n', bad.find('\n') + 1) + 1;
  bad.replace(line3, bad.find('\n', line3) - line3, "[french]");
  // Installing and committing succeed with the broken table; it is the runner that reads it and
  // complains.
  install(bad, "fr");
  const RunResult r = run();
  // A table that cannot be read is no reason to fail: the runner carries on and exits normally.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("translation: line 3: neither a [[section]] header nor a key = value line\n"));
  EXPECT_EQ(r.rows, kOwnRows);
  EXPECT_EQ(bytes(r.wram, 0x1000, 16), kOwnWram);
  EXPECT_EQ(bytes(r.vram, 0x0B04, 26), kOwnVram);
}

// Tables that declare far more work than their size, each in a package
// installed as a player installs one: the runner reaches its first frame
// with no more CPU than with the French table (a second of room for a
// loaded machine), saying on standard error what it refused.
TEST_F(TextTranslationRom, HostileTablesCostTheRunnerNothing) {
  std::vector<hostile_xlate::Table> tables;
  // The two makers are plain functions of one type. The tables each returns live until its inner
  // loop ends, so the wanted ones can be moved out.
  for (auto* made : {hostile_xlate::encoding_bombs, hostile_xlate::whole_table_bombs})
    for (hostile_xlate::Table& t : made())
      if (t.in_runner) tables.push_back(std::move(t));
  // Pins the number of tables marked for the runner, so that a changed flag cannot quietly shrink
  // the test.
  ASSERT_EQ(tables.size(), 4u);
  // The French table goes first, so archives[0] is the baseline and archives[i + 1] belongs to
  // tables[i].
  std::vector<std::string> texts = {table_};
  for (const hostile_xlate::Table& t : tables) texts.push_back(t.text);
  const std::vector<std::string> archives = make_archives(texts);
  install_archive(archives[0], "fr");
  // The baseline is measured on the same machine just before the others, so the limit follows the
  // machine's speed.
  const auto [own, own_cpu] = run_one_frame();
  ASSERT_EQ(own.exit_code, 0) << own.err;
  EXPECT_THAT(own.err, Not(HasSubstr("translation:")));
  for (size_t i = 0; i < tables.size(); ++i) {
    const hostile_xlate::Table& t = tables[i];
    // The package before is turned off and removed, the next one installed
    // and turned on.
    VantraLauncherCModProvider p = provider();
    ASSERT_EQ(p.feature_enable(p.user, "ardenfall-french", "text-translation", 0), 1) << p.error(p.user);
    ASSERT_EQ(p.commit(p.user, rom_.c_str()), 1) << p.error(p.user);
    // The next archive has the same id and version, so the old package has to be gone before it is
    // installed.
    ASSERT_EQ(p.remove(p.user, "ardenfall-french", "1.0"), 1) << p.error(p.user);
    install_archive(archives[i + 1], "fr");
    // The feature was turned off above and install_archive sets just the language, so it is turned
    // on again explicitly, whatever the manifest's default says.
    ASSERT_EQ(p.feature_enable(p.user, "ardenfall-french", "text-translation", 1), 1) << p.error(p.user);
    ASSERT_EQ(p.commit(p.user, rom_.c_str()), 1) << p.error(p.user);
    const auto [r, cpu] = run_one_frame();
    EXPECT_EQ(r.exit_code, 0) << t.name << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(t.error + "\n")) << t.name;
    // With a baseline of 0.4 s the limit would be 1.4 s.
    EXPECT_LT(cpu, own_cpu + 1.0) << t.name << ": " << cpu << " s of CPU, " << own_cpu << " s with the French table";
  }
}

}  // namespace

// Coverage capture through the ROM harness with a program of ours
// (tests/roms/coverage.s): the policy and its source labels, the capture
// folders and file names, the journal and manifest read back with python's
// json, gap rows, RAM routines, the row limit, the five-second checkpoint on
// an injected clock, a failed checkpoint, text escaping and identity
// changes. Each case runs in its own process: capture reads its
// environment and keeps its tables for the life of a process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "execution/cpu_state.h"
#include "execution/interp_bridge.h"
#include "execution/tier2_capture.h"
#include "tests/game/rom_harness.h"
#include "common/util.h"
#include "tests/support/test_support.h"

namespace {

using json = nlohmann::json;
using ardenfall_test::in_fresh_process;

// The list must hold the variables that can sway capture, since a value inherited from the shell
// that starts the tests would change a case's expected result. HOME and the step cap are not
// cleared here; the cases that depend on them set them.
const char* const kCoverageVars[] = {"ZOVOROROVU_TIER2_CAPTURE", "ZOVOROROVU_TIER2", "ZOVOROROVU_TIER2_JOURNAL",
                                     "ZOVOROROVU_TIER2_MANIFEST", "ZOVOROROVU_COVERAGE_DIR", "XDG_STATE_HOME",
                                     "ZOVOROROVU_TIER2_VERBOSE"};

// Has to run before a case sets its own variables and before tier2_capture_configure: called
// later, it would wipe what the case had just set.
void clear_coverage_env() {
  for (const char* v : kCoverageVars) unsetenv(v);
}

// Time in whole seconds, moved by assigning to it. The start value also shows up in generated file
// names, so the path test's regular expression repeats it. Cases run in their own processes, so a
// changed time does not reach the next one.
int64_t s_now = 1700000000;
int64_t fake_clock() { return s_now; }

// Python's reading of the files.
json read_with_python(const std::vector<std::string>& args) {
  // The script takes a journal path and then a manifest path, or "--counts" and a manifest. Cases
  // that care only about the manifest pass /dev/null as the journal.
  std::vector<std::string> argv = {"python3", ardenfall_test::source_dir() + "/tests/game/coverage_files.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  ardenfall_test::ChildResult r = ardenfall_test::run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The failure is already recorded above, so an empty object is returned; json::parse would throw
  // on empty output. Callers that index deeply should check for their key first, as the gap row
  // case does with contains("manifest").
  if (r.exit_code != 0 || r.out.empty()) return json::object();
  return json::parse(r.out);
}

// EXPECT is used because gtest's ASSERT macros can't be used in a function that returns a value. A
// missing ROM is therefore recorded here and shows again when the machine fails to load.
std::vector<uint8_t> coverage_rom() {
  std::vector<uint8_t> image = ardenfall_test::read_file(ardenfall_test::test_rom("coverage.sfc"));
  EXPECT_FALSE(image.empty()) << "coverage.sfc";
  return image;
}

uint16_t table_entry(int index) {
  // Reads a little-endian word from the table at $00:8000, so the ROM must be loaded first. Entry
  // 0 comes from $8000 (low) and $8001 (high): bytes 34 12 give 0x1234. The shift binds tighter
  // than the OR, so only the high byte is moved.
  return static_cast<uint16_t>(cpu_read8(&g_cpu, 0, static_cast<uint16_t>(0x8000 + 2 * index)) |
                               cpu_read8(&g_cpu, 0, static_cast<uint16_t>(0x8001 + 2 * index)) << 8);
}

// One gap entry as generated code makes it: a JSR's return address on the
// guest stack, then the floor from the target.
long enter_gap(uint32_t target, uint32_t site) {
  // High byte first, then low, with the stack pointer going down after each, as the 65816 pushes a
  // word. The routine's RTS pulls these two bytes back; without them it would pull whatever lay on
  // the stack and leave the pointer two too high.
  g_ram[g_cpu.s] = 0x12;
  g_cpu.s--;
  g_ram[g_cpu.s] = 0x34;
  g_cpu.s--;
  return interp_tier_run_call(&g_cpu, target, site);
}

// Capture on with the manifest at <dir>/m.json, and an identity when given.
void explicit_capture(const ardenfall_test::TempDir& dir, const char* rom_digest) {
  clear_coverage_env();
  setenv("ZOVOROROVU_TIER2_MANIFEST", dir.file("m.json").c_str(), 1);
  // Config says on and the launch setting is -1, meaning no choice, so capture is active from this
  // call onwards.
  tier2_capture_configure(0, 1, -1);
  // With a null digest the identity is left unset, for cases that set their own or need none.
  if (rom_digest) tier2_capture_set_identity(rom_digest, nullptr, nullptr, nullptr);
}

void p8() {
  // Eight-bit accumulator and index registers, native mode, data bank 0. Rows made after this read
  // "M1X1" with emulation 0. The work RAM case also relies on it: with a 16-bit accumulator its
  // load and store would touch two bytes instead of one.
  g_cpu.flag_m = 1;
  g_cpu.flag_x = 1;
  g_cpu.flag_e = 0;
  g_cpu.db = 0;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  // The mask drops the file type bits, so a folder compares directly with 0700. A path that can't
  // be read gives 0, which fails that comparison as well.
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// ---------------------------------------------------------------------------
// Policy.

struct PolicyCase {
  const char* what;
  // Config and launch take -1 for "not set", 0 for off and 1 for on; selection stands for the
  // mod's choice.
  int32_t selection, default_enabled, config, launch;
  const char* capture;  // ZOVOROROVU_TIER2_CAPTURE, null: unset
  const char* tier2;    // ZOVOROROVU_TIER2
  const char* journal;  // ZOVOROROVU_TIER2_JOURNAL
  int32_t active;
  const char* source;
  const char* message;  // expected on standard error, null: none
};

// The cases pin these precedences: launch beats the boolean and journal variables, a boolean
// variable beats the journal variable and config, and config beats the mod. A new input needs a
// case against its neighbours, with both the result and the source label checked.
TEST(CoveragePolicy, InputsDecideInOrderWithTheirSourceLabels) {
  // Word rules traced by the rows: case is ignored, an empty first variable lets the second one
  // speak, and a first variable of "0" wins over a second of "1". An unknown word leaves the
  // decision to the next input, so "MayBe" with config 1 ends as on with source "config", and the
  // message shows the word in lower case. A journal value of "0" does not count as a path.
  const PolicyCase cases[] = {
      {"nothing", 0, 0, -1, -1, nullptr, nullptr, nullptr, 0, "default", nullptr},
      {"game default", 0, 1, -1, -1, nullptr, nullptr, nullptr, 1, "default", nullptr},
      {"mod selected", 1, 0, -1, -1, nullptr, nullptr, nullptr, 1, "mod", nullptr},
      {"config beats the mod", 1, 0, 0, -1, nullptr, nullptr, nullptr, 0, "config", nullptr},
      {"yes in capitals", 0, 0, 0, -1, "YES", nullptr, nullptr, 1, "environment", nullptr},
      {"Off beats config", 0, 0, 1, -1, "Off", nullptr, nullptr, 0, "environment", nullptr},
      {"empty first word, second read", 0, 0, -1, -1, "", "tRuE", nullptr, 1, "environment", nullptr},
      {"first word wins", 0, 0, -1, -1, "0", "1", nullptr, 0, "environment", nullptr},
      {"invalid word", 0, 0, 1, -1, "MayBe", nullptr, nullptr, 1, "config",
       "[coverage] invalid boolean 'maybe'; override ignored\n"},
      {"eight letters ignored silently", 0, 0, -1, -1, "disabled", nullptr, nullptr, 0, "default", nullptr},
      {"journal variable", 0, 0, -1, -1, nullptr, nullptr, "/tmp/j.jsonl", 1, "journal environment", nullptr},
      {"journal variable 0", 0, 0, -1, -1, nullptr, nullptr, "0", 0, "default", nullptr},
      {"boolean beats journal", 0, 0, -1, -1, "no", nullptr, "/tmp/j.jsonl", 0, "environment", nullptr},
      {"launch off beats journal", 0, 0, 1, 0, nullptr, nullptr, "/tmp/j.jsonl", 0, "launch", nullptr},
      {"launch on", 0, 0, 0, 1, "off", nullptr, nullptr, 1, "launch", nullptr},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.what);
    in_fresh_process([&] {
      clear_coverage_env();
      if (c.capture) setenv("ZOVOROROVU_TIER2_CAPTURE", c.capture, 1);
      if (c.tier2) setenv("ZOVOROROVU_TIER2", c.tier2, 1);
      if (c.journal) setenv("ZOVOROROVU_TIER2_JOURNAL", c.journal, 1);
      // Captured around all three calls, so a message is caught whichever of them prints it.
      testing::internal::CaptureStderr();
      tier2_capture_set_selection(c.selection);
      tier2_capture_set_default_enabled(c.default_enabled);
      // Selection, default and environment are all in place before this call, and the results are
      // read after it.
      tier2_capture_configure(1, c.config, c.launch);
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(tier2_capture_enabled(), c.active);
      EXPECT_EQ(g_tier2_capture_active, c.active);
      EXPECT_STREQ(tier2_capture_setting_source(), c.source);
      EXPECT_EQ(tier2_capture_exposed(), 1);
      // An expected message must be the whole of standard error. Where none is expected, other
      // output is tolerated so long as it carries no "[coverage]" line.
      if (c.message)
        EXPECT_EQ(err, c.message);
      else
        EXPECT_EQ(err.find("[coverage]"), std::string::npos) << err;
    });
  }
}

// ---------------------------------------------------------------------------
// Folders and names.

struct PathCase {
  const char* what;
  const char* var;     // the variable that names the place, null: HOME only
  const char* suffix;  // where the title folder lies, under the temporary folder
};

// HOME is set in all the cases, so the two that name another variable also show that it takes
// precedence over HOME.
TEST(CoveragePaths, FoldersAreMadeWithMode0700UnderTheChosenPlace) {
  const PathCase cases[] = {
      {"HOME", nullptr, "/home/.zovororovu-coverage"},
      {"XDG_STATE_HOME", "XDG_STATE_HOME", "/state/zovororovu-coverage"},
      {"ZOVOROROVU_COVERAGE_DIR", "ZOVOROROVU_COVERAGE_DIR", "/cov"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    in_fresh_process([&] {
      ardenfall_test::TempDir dir;
      clear_coverage_env();
      // Only the home folder is made beforehand. The "state" and "cov" folders don't exist yet, so
      // capture has to create the missing parents itself.
      ASSERT_EQ(mkdir(dir.file("home").c_str(), 0755), 0);
      setenv("HOME", dir.file("home").c_str(), 1);
      // ZOVOROROVU_COVERAGE_DIR is used as the folder itself, while the state folder gets
      // "zovororovu-coverage" added beneath it; that is why the suffixes differ.
      if (c.var) setenv(c.var, dir.file(std::string(c.var) == "XDG_STATE_HOME" ? "state" : "cov").c_str(), 1);
      // Installed before the path is asked for, because the generated name contains the time.
      tier2_capture_set_clock(fake_clock);
      tier2_capture_configure(0, 1, -1);
      testing::internal::CaptureStderr();
      // Asking for the path is what creates the folders and prints the "enabled" line; standard
      // error is captured around this call alone. The colon and the space of the title each become
      // an underscore, giving "My_Game__2".
      std::string manifest = tier2_capture_manifest_path("My Game: 2");
      std::string err = testing::internal::GetCapturedStderr();
      std::string folder = dir.path() + c.suffix;
      std::string title = folder + "/My_Game__2";
      // The folder goes into a regular expression, so its dots and plus signs are escaped first;
      // otherwise the dot of ".zovororovu-coverage" would match any character. The digits after
      // "p" are left open.
      std::regex name(std::regex_replace(title, std::regex(R"([.+])"), R"(\$&)") +
                      R"(/My_Game__2_1700000000_p[0-9]+_s1\.json)");
      EXPECT_TRUE(std::regex_match(manifest, name)) << manifest;
      // Dropping the five characters of ".json" and adding ".jsonl" ties the journal to the same
      // stem as its manifest.
      EXPECT_EQ(std::string(tier2_capture_journal_path("My Game: 2")),
                manifest.substr(0, manifest.size() - 5) + ".jsonl");
      EXPECT_EQ(mode_of(folder), 0700u);
      EXPECT_EQ(mode_of(title), 0700u);
      EXPECT_EQ(err, "[coverage] enabled (config); export: " + manifest + "\n");
    });
  }
}

// Three separate processes, because the names are settled from the environment and kept for the
// life of the process.
TEST(CoveragePaths, ExplicitManifestAndJournalNamesAndNothingMadeWhileOff) {
  in_fresh_process([] {
    ardenfall_test::TempDir dir;
    clear_coverage_env();
    setenv("ZOVOROROVU_TIER2_MANIFEST", dir.file("run.json").c_str(), 1);
    tier2_capture_configure(0, 1, -1);
    EXPECT_EQ(std::string(tier2_capture_manifest_path("x")), dir.file("run.json"));
    // A manifest name ending in ".json" has that ending replaced by ".jsonl".
    EXPECT_EQ(std::string(tier2_capture_journal_path("x")), dir.file("run.jsonl"));
  });
  in_fresh_process([] {
    ardenfall_test::TempDir dir;
    clear_coverage_env();
    setenv("ZOVOROROVU_TIER2_MANIFEST", dir.file("run.out").c_str(), 1);
    tier2_capture_configure(0, 1, -1);
    // Any other ending is kept and ".jsonl" is added after it, so run.out gives run.out.jsonl.
    EXPECT_EQ(std::string(tier2_capture_journal_path("x")), dir.file("run.out.jsonl"));
  });
  in_fresh_process([] {
    ardenfall_test::TempDir dir;
    clear_coverage_env();
    setenv("ZOVOROROVU_COVERAGE_DIR", dir.file("cov").c_str(), 1);
    setenv("ZOVOROROVU_TIER2_JOURNAL", dir.file("j.jsonl").c_str(), 1);
    tier2_capture_configure(0, -1, 0);  // launch off beats the journal variable
    // A null title is filed under "unknown". While capture is off the path is still answered, but
    // no folder may appear, which is checked below.
    std::string manifest = tier2_capture_manifest_path(nullptr);
    // A find result of 0 means "starts with"; the rest of the name varies from run to run.
    EXPECT_EQ(manifest.find(dir.file("cov") + "/unknown/unknown_"), 0u) << manifest;
    EXPECT_EQ(std::string(tier2_capture_journal_path(nullptr)), dir.file("j.jsonl"));
    EXPECT_FALSE(ardenfall_test::file_exists(dir.file("cov")));
    // With capture off there is no journal to hand out, even though the variable names one.
    EXPECT_EQ(tier2_capture_journal(nullptr), nullptr);
  });
}

// ---------------------------------------------------------------------------
// The files, through the ROM harness.

struct Capture {
  // Members are destroyed in reverse order, so the folder outlives the machine. They are also
  // built before the constructor body runs, that is, before the environment is cleared; anything
  // that depends on the capture settings belongs in the body.
  ardenfall_test::TempDir dir;
  rom_harness::Machine machine;
  std::vector<uint8_t> image = coverage_rom();

  Capture() {
    clear_coverage_env();
    setenv("ZOVOROROVU_COVERAGE_DIR", dir.file("cov").c_str(), 1);
    // A low cap makes a routine that doesn't return bail after about a thousand steps, which the
    // gap case uses to produce its bail outcomes cheaply.
    setenv("ZOVOROROVU_INTERP_STEP_CAP", "1000", 1);
    tier2_capture_set_clock(fake_clock);
    tier2_capture_configure(0, 1, -1);
    // Loading comes last, so the ROM is loaded with capture already on and the fake clock in
    // place.
    EXPECT_TRUE(machine.load(image, "coverage")) << machine.error;
  }
  std::string manifest() { return tier2_capture_manifest_path("coverage"); }
  std::string journal() { return tier2_capture_journal_path("coverage"); }
  json files() {
    // The title must match the one in manifest() and journal(), since it forms part of the default
    // path. The manifest is written and the journal flushed before python opens them, so that
    // buffered lines are not missed.
    Tier2CoverageWriteDefaultManifest("coverage");
    tier2_capture_flush();
    return read_with_python({journal(), manifest()});
  }
};

bool hex_digits(const std::string& s) {
  // Upper case only. An empty string passes too, so the caller checks the length first.
  return s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(CoverageFiles, GapRowsJournalLinesCostsAndIdentityReadBackByPython) {
  in_fresh_process([] {
    Capture cap;
    // The baseline is taken after the ROM is loaded, so the cost total at the end is compared with
    // the steps of the frames and the gap entries alone.
    uint64_t steps0 = g_interp_bridge_steps;
    for (int f = 0; f < 10; f++) cap.machine.frame(0);
    uint64_t frame_steps = g_interp_bridge_steps - steps0;

    // One gap entered 1,000 times: 998 returns and two runs that bail at
    // the step cap.
    p8();
    uint32_t gap = table_entry(0);
    for (int i = 0; i < 1000; i++) {
      // The routine reads $0400: zero lets it count itself in $0401 and return, one keeps it
      // running until the step cap. Two entries out of 1,000 get the one.
      g_ram[0x0400] = (i == 10 || i == 500) ? 1 : 0;
      enter_gap(gap, 0x00C123);
    }
    // The counter is a single byte, so 998 wraps to 230 (998 - 3 * 256).
    EXPECT_EQ(g_ram[0x0401], static_cast<uint8_t>(998));
    json j = cap.files();
    // Stops here if python gave nothing, since the lookups below go through a const reference,
    // where indexing a missing key is undefined.
    ASSERT_TRUE(j.contains("manifest"));

    // Identity: the ROM's SHA-256 as python computes it.
    ardenfall_test::ChildResult sha = ardenfall_test::run_child(
        {"python3", "-c",
         "import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest(),end='')",
         ardenfall_test::test_rom("coverage.sfc")});
    ASSERT_EQ(sha.exit_code, 0) << sha.err;
    const json& m = j["manifest"];
    EXPECT_EQ(m["schema"], "zovororovu tier2 coverage v2");
    EXPECT_EQ(m["identity"]["rom_sha256"], sha.out);
    EXPECT_EQ(m["identity"]["mapper"], "LoROM");
    EXPECT_EQ(m["identity"]["module_id"], "main");
    // The digest changes with the build, so its length is all that can be checked.
    EXPECT_EQ(m["identity"]["build_digest"].get<std::string>().size(), 64u);
    EXPECT_EQ(m["rom_title"], "coverage");
    EXPECT_EQ(m["checkpoint_complete"], true);
    // 998 returns plus 2 bails. The ten observations of the main loop's call are not tier hits and
    // stay out of the sum.
    EXPECT_EQ(m["total_tier_hits"], 1000);

    // Rows: the main loop's JSR seen each frame, the gap's entries.
    int gap_rows = 0, call_rows = 0;
    for (const json& row : m["discoveries"]) {
      if (row["site_kind"] == "indirect_dispatch") {
        gap_rows++;
        EXPECT_EQ(row["site_pc24"], "0x00C123");
        EXPECT_EQ(row["completed_hits"], 998);
        EXPECT_EQ(row["bail_hits"], 2);
        EXPECT_EQ(row["pending_hits"], 0);
        EXPECT_EQ(row["entry_mx"], "M1X1");
        EXPECT_EQ(row["emulation"], 0);
        EXPECT_EQ(row["fallback_reason"], "exact_entry_unavailable");
      } else if (row["site_kind"] == "call_gap") {
        call_rows++;
        // One observation for each of the ten frames. Such a call is seen but not run by the tier,
        // so it has no completions.
        EXPECT_EQ(row["observed_hits"], 10);
        EXPECT_EQ(row["completed_hits"], 0);
      }
    }
    EXPECT_EQ(gap_rows, 1);
    EXPECT_EQ(call_rows, 1);
    EXPECT_EQ(m["distinct_sites"], m["discoveries"].size());

    // Journal: the gap's discovery line and one line for each of its two
    // outcomes; the call's one observation line.
    int gap_lines = 0, call_lines = 0;
    for (const json& line : j["journal"]) {
      EXPECT_EQ(line["schema"], "zovororovu tier2 discovery v2");
      EXPECT_EQ(line["capture_id"], m["capture_id"]);
      if (line["row"]["site_kind"] == "indirect_dispatch") gap_lines++;
      if (line["row"]["site_kind"] == "call_gap") call_lines++;
    }
    // Repeats add no lines: 1,000 entries leave one line for the discovery, one for the first
    // return and one for the first bail. The second bail is visible in the manifest's count only.
    EXPECT_EQ(gap_lines, 3);
    EXPECT_EQ(call_lines, 1);
    EXPECT_EQ(j["journal"].size(), 4u);

    // Costs: every interpreted instruction, labelled with the S-CPU.
    uint64_t counted = 0;
    for (const json& c : m["costs"]) {
      EXPECT_EQ(c["processor"], "snes_cpu");
      EXPECT_EQ(c["record_kind"], "instruction");
      counted += c["interpreted_instructions"].get<uint64_t>();
    }
    // The steps of the two runs cut off at the cap are included. Were samples dropped, the sum
    // would fall short, hence the check for zero dropped samples below.
    EXPECT_EQ(counted, g_interp_bridge_steps - steps0);
    // Shows that the frames really ran interpreted code, so the total is not made up of the gap
    // entries alone.
    EXPECT_GT(frame_steps, 0u);
    EXPECT_EQ(m["dropped_cost_samples"], 0);
  });
}

TEST(CoverageFiles, TwoWidthsAtOnePcAreTwoCostRecords) {
  in_fresh_process([] {
    ardenfall_test::TempDir dir;
    explicit_capture(dir, "ab");
    // The second argument holds the widths, with bit 1 for M and bit 0 for X: 2 reads back as
    // "M1X0" and 0 as "M0X0". The last argument is the cycle count.
    tier2_capture_instruction(0x808000, 2, 0, 3);  // M=1
    tier2_capture_instruction(0x808000, 0, 0, 4);  // M=0
    tier2_capture_instruction(0x808000, 2, 0, 3);
    ASSERT_TRUE(tier2_capture_write_cost_checkpoint("t"));
    json m = read_with_python({"/dev/null", dir.file("m.json")})["manifest"];
    // No row was discovered, so the manifest declares that it holds costs alone.
    EXPECT_EQ(m["capture_scope"], "instruction_costs_only");
    ASSERT_EQ(m["costs"].size(), 2u);
    for (const json& c : m["costs"]) {
      EXPECT_EQ(c["target_pc24"], "0x808000");
      if (c["entry_mx"] == "M1X0") {
        // Two samples of 3 cycles share one record: 2 instructions and 6 cycles. The M=0 sample at
        // the same address keeps its own 4. The loop goes by label because the order of the
        // records is not part of the check.
        EXPECT_EQ(c["interpreted_instructions"], 2);
        EXPECT_EQ(c["guest_cycles"], 6);
      } else {
        EXPECT_EQ(c["entry_mx"], "M0X0");
        EXPECT_EQ(c["guest_cycles"], 4);
      }
    }
  });
}

TEST(CoverageFiles, ARoutineRewrittenInWorkRamTurnsNondeterministic) {
  in_fresh_process([] {
    Capture cap;
    // LDA $7E2100; INC A; STA $7E2100; RTS: it changes a byte of its own
    // 512-byte window on every entry.
    const uint8_t code[] = {0xAF, 0x00, 0x21, 0x7E, 0x1A, 0x8F, 0x00, 0x21, 0x7E, 0x60};
    // Work RAM starts at $7E0000, so offset 0x2000 is the entry address $7E2000, and the byte the
    // routine changes lies 0x100 into its window.
    std::memcpy(g_ram + 0x2000, code, sizeof code);
    p8();
    enter_gap(0x7E2000, 0x00C200);
    ASSERT_EQ(tier2_ram_routine_count(), 1);
    // One capture has nothing to be compared with. The second entry finds the window changed, and
    // that sets the mark.
    EXPECT_EQ(tier2_ram_routine(0)->nondeterministic, 0);
    enter_gap(0x7E2000, 0x00C200);
    EXPECT_EQ(tier2_ram_routine(0)->nondeterministic, 1);
    EXPECT_EQ(g_ram[0x2100], 2);

    json m = cap.files()["manifest"];
    ASSERT_EQ(m["ram_routines"].size(), 1u);
    const json& r = m["ram_routines"][0];
    EXPECT_EQ(r["entry_pc24"], "0x7E2000");
    EXPECT_EQ(r["first_caller"], "0x00C200");
    EXPECT_EQ(r["nondeterministic"], true);
    EXPECT_EQ(r["terminated"], false);
    // The window is reported at its full 512 bytes, hence 1024 hex digits below.
    EXPECT_EQ(r["likely_len"], 512);
    EXPECT_EQ(r["hits"], 2);
    std::string bytes = r["bytes"];
    ASSERT_EQ(bytes.size(), 1024u);
    EXPECT_TRUE(hex_digits(bytes));
    EXPECT_EQ(bytes.substr(0, 20), "AF00217E1A8F00217E60");
    // The byte was 0 before the first entry and is 2 now, so the stored 01 shows that the bytes
    // were captured after the first run and not refreshed by the second. Two digits per byte put
    // offset 0x100 at character 512.
    EXPECT_EQ(bytes.substr(0x100 * 2, 2), "01");  // as first captured
  });
}

TEST(CoverageFiles, The65537thRowIsRefusedAndCounted) {
  in_fresh_process([] {
    ardenfall_test::TempDir dir;
    explicit_capture(dir, "ab");
    // Rows are numbered in the order they are added, from 0 to 65535. ASSERT ends the case at the
    // first wrong index instead of reporting thousands.
    for (uint32_t i = 0; i < 65536; i++) ASSERT_EQ(tier2_discover(i, 0x8000, 6, 3, 0), static_cast<int32_t>(i));
    // A new target is refused with -1 and counted once. The lookup on the next line finds row 5 in
    // the full table and adds nothing to the overflow count.
    EXPECT_EQ(tier2_discover(0x123456, 0x8000, 6, 3, 0), -1);
    EXPECT_EQ(tier2_discover(0x000005, 0x8000, 6, 3, 0), 5);  // existing rows are still found
    Tier2CoverageWriteDefaultManifest("t");
    json counts = read_with_python({"--counts", dir.file("m.json")});
    EXPECT_EQ(counts["rows"], 65536);
    EXPECT_EQ(counts["distinct_sites"], 65536);
    EXPECT_EQ(counts["overflowed_tuples"], 1);
  });
}

TEST(CoverageFiles, TheFirstManifestComesAtTheFirstTickFiveSecondsLater) {
  in_fresh_process([] {
    Capture cap;
    // Fetched while the clock still has its start value, before the times below are set.
    std::string path = cap.manifest();
    // The first tick starts the interval and writes nothing. At 2004 four seconds have passed,
    // which is too few; at 2005 the fifth is reached and the manifest appears.
    s_now = 2000;
    Tier2CoverageTick();
    s_now = 2004;
    Tier2CoverageTick();
    EXPECT_FALSE(ardenfall_test::file_exists(path));
    s_now = 2005;
    Tier2CoverageTick();
    EXPECT_TRUE(ardenfall_test::file_exists(path));
    EXPECT_EQ(read_with_python({"/dev/null", path})["manifest"]["checkpoint_complete"], true);
    // The frames tick too (their clock is the same).
    std::remove(path.c_str());
    for (int f = 0; f < 3; f++) cap.machine.frame(0);
    EXPECT_FALSE(ardenfall_test::file_exists(path));
    s_now = 2010;
    cap.machine.frame(0);
    EXPECT_TRUE(ardenfall_test::file_exists(path));
  });
}

// A run with capture on that ends before anything was discovered or a
// checkpoint was due (a normal end, a fatal error's exit) still leaves its
// manifest and says where.
TEST(CoverageFiles, AnExitBeforeAnyDiscoveryStillWritesTheManifest) {
  // Made by the parent, which needs the folder after the child has gone in order to read what it
  // left.
  ardenfall_test::TempDir dir;
  // The child may be this program run again: it finds the folder here.
  if (!testing::internal::InDeathTestChild()) setenv("ARDENFALL_COVERAGE_EXIT_DIR", dir.path().c_str(), 1);
  for (int code : {0, 1}) {
    // A folder for each exit code, so the script's demand for exactly one manifest holds on the
    // second round too.
    const std::string root = std::string(std::getenv("ARDENFALL_COVERAGE_EXIT_DIR")) + "/cov" + std::to_string(code);
    // The child neither writes a manifest nor asks for its path, so both the file and the
    // "enabled" message must come from the work done during std::exit. The pattern is matched
    // against the child's standard error.
    EXPECT_EXIT(
        {
          clear_coverage_env();
          setenv("ZOVOROROVU_COVERAGE_DIR", root.c_str(), 1);
          tier2_capture_configure(0, 1, -1);
          tier2_capture_set_identity("ab12", nullptr, nullptr, nullptr);
          std::exit(code);
        },
        testing::ExitedWithCode(code), "\\[coverage\\] enabled \\(config\\); export: ")
        << code;
    // A failed python assert gives a nonzero exit code and puts the offending value on standard
    // error, which is shown below. The pattern "*.json" leaves out journals, which end in
    // ".jsonl".
    ardenfall_test::ChildResult p = ardenfall_test::run_child(
        {"python3", "-c",
         "import glob, json, os, sys\n"
         "names = glob.glob(os.path.join(sys.argv[1], '*', '*.json'))\n"
         "assert len(names) == 1, names\n"
         "m = json.load(open(names[0]))\n"
         "assert m['checkpoint_complete'] is True and m['discoveries'] == [], m\n"
         "assert m['identity']['rom_sha256'] == 'ab12', m\n",
         root});
    EXPECT_EQ(p.exit_code, 0) << "exit " << code << ": " << p.err;
  }
  // Later tests in the same program must not inherit the variable.
  unsetenv("ARDENFALL_COVERAGE_EXIT_DIR");
}

TEST(CoverageFiles, AFailedCheckpointLeavesThePreviousManifestWhole) {
  in_fresh_process([] {
    Capture cap;
    std::string path = cap.manifest();
    for (int f = 0; f < 3; f++) cap.machine.frame(0);
    Tier2CoverageWriteDefaultManifest("coverage");
    std::vector<uint8_t> before = ardenfall_test::read_file(path);
    ASSERT_FALSE(before.empty());
    // More frames raise the observation counts, so a manifest written now would differ from the
    // saved bytes. Without them the comparison below could pass even after a rewrite.
    for (int f = 0; f < 3; f++) cap.machine.frame(0);

    // A folder where the only temporary name the writer may take is.
    static const char* const kOnly[] = {"AAAAAA"};
    // With a single suffix allowed and a folder already under that name, creating the temporary
    // file fails with EEXIST and there is no other name to try.
    AtomicWriteSetTempSuffixesForTest(kOnly, 1);
    ASSERT_EQ(mkdir((path + kAtomicTempTag + "AAAAAA").c_str(), 0700), 0);
    testing::internal::CaptureStderr();
    Tier2CoverageWriteDefaultManifest("coverage");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[coverage] cannot write checkpoint: " + path + ": " + std::strerror(EEXIST) + "\n");
    EXPECT_EQ(ardenfall_test::read_file(path), before);
    // Back to the normal suffixes before the second half, so that its refusal can't be due to the
    // blocked temporary name.
    AtomicWriteSetTempSuffixesForTest(nullptr, 0);
    rmdir((path + kAtomicTempTag + "AAAAAA").c_str());

    // A folder in the manifest's place: refused before a temporary is made.
    std::string other = cap.dir.file("cov/blocked.json");
    // The parent "cov" exists by now because the earlier manifest was written beneath it.
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    testing::internal::CaptureStderr();
    Tier2CoverageWriteManifest(other.c_str(), "coverage");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[coverage] cannot write checkpoint: " + other + ": not a regular file\n");
    for (const std::string& f : ardenfall_test::list_files(cap.dir.file("cov")))
      EXPECT_EQ(f.find("blocked.json.tmp"), std::string::npos) << f;
    EXPECT_FALSE(ardenfall_test::file_exists(other + ".tmp"));
    EXPECT_EQ(ardenfall_test::read_file(path), before);
  });
}

// A manifest of any name and path the file system takes is written: a name
// of 255 bytes, and a path of over 1100 bytes through deep folders.
TEST(CoverageFiles, ManifestsOfLongNamesAndPathsAreWritten) {
  in_fresh_process([] {
    ardenfall_test::TempDir dir;
    explicit_capture(dir, nullptr);
    std::string deep = dir.path();
    // Grows by 201 characters a round, a slash and a name of 200, until the path reaches 1100.
    // Each single name stays under the usual 255-byte limit; the total length is what is tested.
    while (deep.size() < 1100) {
      deep += "/" + std::string(200, 'd');
      ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    // 1 + 1 + 248 + 5 bytes make 255. At that length a temporary name formed by adding to the file
    // name would be over the limit. The name also carries a control character.
    const std::vector<std::string> paths = {dir.file("m\x01" + std::string(248, 'n') + ".json"),
                                            deep + "/m.json"};
    ASSERT_EQ(paths[0].size() - dir.path().size() - 1, 255u);
    for (const std::string& path : paths) {
      SCOPED_TRACE(path.size());
      testing::internal::CaptureStderr();
      Tier2CoverageWriteManifest(path.c_str(), "long");
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(said.find("cannot write"), std::string::npos) << said;
      const json j = read_with_python({"--counts", path});
      // The default of -1 makes an unreadable manifest fail, where a default of 0 would look like
      // a good file without rows.
      EXPECT_EQ(j.value("rows", -1), 0) << j.dump();
    }
  });
}

TEST(CoverageFiles, TextFieldsAreEscapedSoEveryLineIsJson) {
  in_fresh_process([] {
    ardenfall_test::TempDir dir;
    explicit_capture(dir, nullptr);
    // Identity text has two treatments: a quote, backslash or control character becomes an
    // underscore, and a byte that is not valid UTF-8 becomes U+FFFD. So "ab\"c\\d" plus 0x01 gives
    // "ab_c_d_", 0xFF 0xFE give two replacements, and the cut-off sequence 0xE2 0x82 gives two as
    // well. A valid two-byte letter is kept.
    tier2_capture_set_identity("ab\"c\\d\x01", "mod\xff\xfe", "caf\xc3\xa9", "map\xe2\x82");
    // The reason text goes through JSON escaping, so its quotes and newline come back intact. The
    // overlong pair 0xC0 0xAF is still replaced, one mark for each byte.
    tier2_capture_set_entry_probe([](uint32_t, uint8_t, int32_t, uint8_t, int32_t) -> const char* {
      return "why \"not\"\n\xc0\xaf";
    });
    ASSERT_GE(tier2_discover(0x8000, 0x9000, 0, 0, -1), 0);
    ASSERT_TRUE(tier2_capture_append_discovery("t\xff", 1, 2, "M1X1", "call_gap", 2, 7));
    Tier2CoverageWriteManifest(dir.file("m.json").c_str(), "ti\"tle\xff");
    tier2_capture_flush();
    json j = read_with_python({dir.file("m.jsonl"), dir.file("m.json")});
    // One line from tier2_discover and one from the direct append, in that order; index 1 below is
    // the appended one.
    ASSERT_EQ(j["journal"].size(), 2u);
    const json& id = j["manifest"]["identity"];
    EXPECT_EQ(id["rom_sha256"], "ab_c_d_");
    EXPECT_EQ(id["module_id"], "mod\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(id["program_digest"], "caf\xc3\xa9");
    EXPECT_EQ(id["mapper"], "map\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(j["manifest"]["rom_title"], "ti_tle\xef\xbf\xbd");
    EXPECT_EQ(j["manifest"]["discoveries"][0]["fallback_reason"], "why \"not\"\n\xef\xbf\xbd\xef\xbf\xbd");
    // The append call passes no hit count, so a lone appended line reads as one observation. Its
    // last argument, 7, is the frame.
    EXPECT_EQ(j["journal"][1]["row"]["observed_hits"], 1);
    EXPECT_EQ(j["journal"][1]["row"]["first_frame"], 7);
  });
}

TEST(CoverageFiles, AnIdentityChangeWritesAndArchivesTheOldManifest) {
  in_fresh_process([] {
    ardenfall_test::TempDir dir;
    clear_coverage_env();
    std::string path = dir.file("m.json");
    setenv("ZOVOROROVU_TIER2_MANIFEST", path.c_str(), 1);
    tier2_capture_configure(0, 1, -1);
    tier2_capture_set_identity("aaaa", "first", nullptr, "LoROM");
    // Gives the first identity a cost record, so the test can tell whether it goes to the old
    // manifest or leaks into the new one.
    tier2_capture_instruction(0x008000, 3, 0, 2);
    tier2_capture_set_identity("bbbb", "second", nullptr, "HiROM");
    // The old identity's manifest, with its costs, moved aside.
    std::vector<std::string> archived = ardenfall_test::list_files(dir.path(), ".previous.json");
    ASSERT_EQ(archived.size(), 1u);
    // No title was given, so the archive name uses "unknown", as the default folder does.
    EXPECT_EQ(archived[0].find("m.json.unknown_"), 0u) << archived[0];
    json old = read_with_python({"/dev/null", dir.file(archived[0])})["manifest"];
    EXPECT_EQ(old["identity"]["rom_sha256"], "aaaa");
    ASSERT_EQ(old["costs"].size(), 1u);
    EXPECT_EQ(old["costs"][0]["target_pc24"], "0x008000");
    // The new identity starts without costs.
    Tier2CoverageWriteDefaultManifest("t");
    json now = read_with_python({"/dev/null", path})["manifest"];
    EXPECT_EQ(now["identity"]["rom_sha256"], "bbbb");
    // If the record survived the change, the old program's cost would be charged to the new one.
    EXPECT_EQ(now["costs"].size(), 0u);
    EXPECT_NE(now["capture_id"], old["capture_id"]);
  });
}

TEST(CoverageFiles, TurningCaptureOffWritesTheCheckpointAndResetEmptiesTheTable) {
  in_fresh_process([] {
    Capture cap;
    // The frames supply the observed call row and the entry below supplies the gap row: two
    // distinct sites, but a single tier hit.
    for (int f = 0; f < 4; f++) cap.machine.frame(0);
    p8();
    enter_gap(table_entry(0), 0x00C300);
    std::string path = cap.manifest();
    // The fake clock has not moved, so no timed checkpoint was due. The file found after the
    // switch-off must therefore come from that call.
    EXPECT_FALSE(ardenfall_test::file_exists(path));
    tier2_capture_configure(0, 0, -1);  // off: the checkpoint is written first
    ASSERT_EQ(g_tier2_capture_active, 0);
    json m = read_with_python({"/dev/null", path})["manifest"];
    EXPECT_EQ(m["total_tier_hits"], 1);
    EXPECT_EQ(m["distinct_sites"], 2);
    // Cleared away so that the manifest read after the reset can't be this one.
    std::remove(path.c_str());
    EXPECT_EQ(tier2_discover(1, 2, 0, 0, -1), -1) << "nothing is discovered while off";

    // The run report's blocks are JSON members.
    tier2_capture_configure(0, 1, -1);
    ardenfall_test::TempDir out;
    FILE* f = std::fopen(out.file("report.json").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("{\n", f);
    Tier2CoverageDumpJson(f);
    InterpExecutionShareDumpJson(f);
    // The dump functions leave a comma after their blocks, so a last member is needed to make the
    // object valid JSON.
    std::fputs("  \"end\": 0\n}\n", f);
    std::fclose(f);
    ardenfall_test::ChildResult r = ardenfall_test::run_child(
        {"python3", "-c", "import json,sys\nprint(json.dumps(json.load(open(sys.argv[1]))))", out.file("report.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json report = json::parse(r.out);
    EXPECT_EQ(report["tier2_coverage"]["distinct_sites"], 2);
    EXPECT_EQ(report["tier2_coverage"]["discoveries"].size(), 2u);
    InterpExecutionShare share;
    InterpExecutionShareGet(&share);
    // The same counters are read by two routes, the report and the getter; nothing runs in
    // between, so they must agree.
    EXPECT_EQ(report["execution_share"]["interp_insns"], share.interp_insns);
    EXPECT_GT(share.cpu_cycles, 0u);
    // Interpreted and compiled cycles have to account for the whole; the tolerance covers
    // floating-point rounding.
    EXPECT_NEAR(share.interp_cycle_pct + share.aot_cycle_pct, 100.0, 1e-9);
    int32_t rows = 0;
    uint64_t completed = 0, bails = 0;
    interp_tier2_stats(&rows, &completed, &bails);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(completed, 1u);
    EXPECT_EQ(bails, 0u);

    // Reset: a final manifest, then nothing left.
    Tier2CoverageReset();
    EXPECT_EQ(read_with_python({"/dev/null", path})["manifest"]["distinct_sites"], 2);
    EXPECT_EQ(tier2_coverage_row_count(), 0);
    EXPECT_EQ(interp_tier_hit_count(), 0u);
    EXPECT_EQ(tier2_ram_routine_count(), 0);
  });
}

}  // namespace

// Content variants and the in-game selector: save folders, the last
// selection, the registry, preparation with its checks, the selector's input
// filter and band, and a package's variant end to end: an archive with an
// external ROM, an IPS patch and a variant over one of our ca65 programs,
// installed, enabled, committed and prepared, then booted by the generic
// frame driver.
#include "mods/content_variant.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "execution/program_module.h"
#include "tests/mods/mod_fixture.h"
#include "mods/variant_selector.h"
#include "runtime/common_rtl_saves.h"
#include "tests/game/rom_harness.h"

using namespace ardenfall_test;
using namespace mod_test;
using nlohmann::json;

namespace {

// Pad bits.
constexpr uint32_t kB = 1, kStart = 8, kUp = 16, kDown = 32, kRight = 128, kA = 256;

// Anything in args reaches the script as sys.argv[1] onwards, since python3 -c puts "-c" in
// sys.argv[0]. A failing script is recorded with its stderr but does not stop the caller, which
// then goes on with whatever stdout held.
std::string python(const std::string& code, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult r = run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The script prints with end='' so that the 64 hex digits come back without a newline; the result
// is pasted into a quoted manifest string and cut into pairs by decode, and either use would
// suffer from a trailing character.
std::string sha_of(const std::string& path) {
  return python("import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest(),end='')", {path});
}

// Needs at least 64 hex digits and room for 32 bytes at out. Each pair becomes one byte, high
// digit first: "a5c3..." gives out[0] = 0xA5 and out[1] = 0xC3. An empty string, as from a failed
// sha_of, makes stoi throw.
void decode(const std::string& hex, uint8_t* out) {
  for (size_t i = 0; i < 32; i++) out[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
}

// Runs in a working folder of its own, so "saves" is the test's.
struct InTempDir {
  TempDir dir;
  char old[4096];
  // The old folder has to be read before the change, since the destructor needs it to go back. The
  // working folder belongs to the whole process, so relative paths in the code under test, such as
  // "saves", follow it too.
  InTempDir() {
    EXPECT_TRUE(getcwd(old, sizeof old));
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
  }
  // The destructor body runs before the members are destroyed, so the process has left the folder
  // by the time dir goes away.
  ~InTempDir() { EXPECT_EQ(chdir(old), 0); }
};

// Checks how a variant and profile become a folder name, first as pure strings, then through the
// last-selection file, then through the parser on raw text. The order matters: "main" and "hard"
// are registered first, because a stored id is accepted only if the registry knows it.
TEST(VariantSaves, FoldersAndLastSelection) {
  in_fresh_process([] {
    SnesVariant* builtin = snes_variant_register_builtin("main", "Main", "", "title", 0, 0, 0, 0);
    ASSERT_NE(builtin, nullptr);
    EXPECT_STREQ(builtin->module, "main");
    EXPECT_STREQ(builtin->selector_group, "title");
    EXPECT_EQ(snes_variant_active(), builtin);
    SnesVariant decl{};
    std::strcpy(decl.id, "hard");
    SnesVariant* declared = snes_variant_register_declared(&decl);
    ASSERT_NE(declared, nullptr);
    EXPECT_STREQ(declared->save_namespace, "hard");
    struct Case {
      const SnesVariant* v;
      int profile;
      const char* want;
    };
    // Profile 1 of the built-in variant keeps the plain base folder, as does a null variant; other
    // combinations get variants/<namespace>/p<n>. Profiles outside 1 to 3 are clamped here: 0
    // becomes p1 and 9 becomes p3.
    const Case cases[] = {{builtin, 1, "saves"},
                          {builtin, 2, "saves/variants/main/p2"},
                          {declared, 0, "saves/variants/hard/p1"},
                          {declared, 9, "saves/variants/hard/p3"},
                          {nullptr, 3, "saves"}};
    char buffer[96];
    for (const Case& c : cases) {
      // The return value is the path's length without its terminator, so a caller can tell a
      // written path from the -1 of a refusal.
      EXPECT_EQ(snes_variant_save_root(c.v, c.profile, "saves", buffer, sizeof buffer), int(std::strlen(c.want)));
      EXPECT_STREQ(buffer, c.want);
    }
    // A null base stands for "saves": "saves/variants/hard/p1" has 22 characters.
    EXPECT_EQ(snes_variant_save_root(declared, 1, nullptr, buffer, sizeof buffer), 22);
    // A namespace that is no identifier never names a folder.
    std::strcpy(declared->save_namespace, "../x");
    EXPECT_EQ(snes_variant_save_root(declared, 2, "saves", buffer, sizeof buffer), -1);
    // The id is new and well formed, since ids with a hyphen are accepted elsewhere in these
    // tests, so the refusal comes from the namespace "..". The check at registration comes in
    // addition to the one made when the path is built.
    std::strcpy(decl.id, "bad-ns");
    std::strcpy(decl.save_namespace, "..");
    EXPECT_EQ(snes_variant_register_declared(&decl), nullptr);

    InTempDir here;
    char id[128];
    int profile = 0;
    EXPECT_EQ(snes_variant_load_last_selection("saves", id, sizeof id, &profile), 0) << "no file";
    ASSERT_EQ(snes_variant_store_last_selection("saves", "main", 7), 1);
    // The profile is written as given, 7 included; the range check happens on reading. There an
    // invalid number falls back to 1, unlike the folder function, which would clamp it to 3.
    EXPECT_EQ(read_text("saves/variants/last-selection.txt"), "main\n7\n");
    EXPECT_EQ(snes_variant_load_last_selection("saves", id, sizeof id, &profile), 1);
    EXPECT_STREQ(id, "main");
    EXPECT_EQ(profile, 1) << "7 is no profile";
    struct Parse {
      std::string text;
      int result;
      std::string id;
      int profile;
    };
    // The cases cover CRLF line ends, an id that is not registered (result 0, yet id and profile
    // are still filled in), a missing profile line (profile 1), and an empty first line, where the
    // 2 on the second line is not taken over.
    const Parse parses[] = {
        {"hard\r\n3\r\n", 1, "hard", 3}, {"nobody\n2\n", 0, "nobody", 2}, {"main", 1, "main", 1}, {"\n2\n", 0, "", 0}};
    for (const Parse& p : parses) {
      // Both outputs are reset before each case, so a value left by the case before cannot pass
      // for a parsed one.
      std::memset(id, 0, sizeof id);
      profile = 0;
      EXPECT_EQ(snes_variant_parse_last_selection(p.text.data(), p.text.size(), id, sizeof id, &profile), p.result)
          << p.text;
      EXPECT_EQ(std::string(id), p.id);
      EXPECT_EQ(profile, p.profile);
    }
  });
}

// Walks the registry through its whole life: a declared variant, a repeat of it, a built-in one,
// two collisions, a full table, then the clearing. The slot numbers and the count at the end hold
// only if the registry starts empty, hence the process of its own.
TEST(VariantRegistry, LimitsCollisionsAndClearing) {
  in_fresh_process([] {
    SnesVariant decl{};
    std::strcpy(decl.id, "pkg-variant");
    ASSERT_NE(snes_variant_register_declared(&decl), nullptr);
    EXPECT_EQ(snes_variant_active(), nullptr) << "declared variants never become active by registration";
    SnesVariant* again = snes_variant_register_declared(&decl);
    EXPECT_EQ(again, snes_variant_at(0)) << "a second publication reuses the record";
    ASSERT_NE(snes_variant_register_builtin("b1", nullptr, nullptr, nullptr, 0, 0, 0, 0), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_variant_register_builtin("b1", nullptr, nullptr, nullptr, 0, 0, 0, 0), nullptr);
    // The collision is tried from both sides: a second built-in "b1" and a package variant of that
    // id. Both are refused with a message, and the first built-in keeps the id and stays active.
    std::strcpy(decl.id, "b1");
    EXPECT_EQ(snes_variant_register_declared(&decl), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[variant] duplicate builtin id 'b1'\n"
              "[variant] package variant 'b1' collides with the title's builtin variant; ignored\n");
    EXPECT_EQ(snes_variant_active(), snes_variant_find("b1"));
    // Two slots are taken at this point, "pkg-variant" and "b1"; the repeat and the refused ones
    // used none. Counting from 3 adds d3 to d32 and fills the table exactly, so the next
    // registration is the first to fail.
    for (int i = 3; i <= kSnesVariantSlots; i++) {
      std::snprintf(decl.id, sizeof decl.id, "d%d", i);
      ASSERT_NE(snes_variant_register_declared(&decl), nullptr) << i;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_variant_register_builtin("b33", nullptr, nullptr, nullptr, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[variant] registry full (32); 'b33' dropped\n");
    // Clearing removes the 31 declared records and moves "b1" from slot 1 to slot 0. The active
    // variant has to follow that move, and a record pointer taken before the clearing should be
    // looked up again.
    snes_variant_clear_declared();
    EXPECT_EQ(snes_variant_count(), 1);
    EXPECT_EQ(snes_variant_active(), snes_variant_at(0)) << "the built-in variant stays active at its new place";
    EXPECT_STREQ(snes_variant_at(0)->id, "b1");
  });
}

// The machine ROM of the end-to-end tests: frame_driver.sfc, whose program 5
// stores $A5 at $0300.
std::vector<uint8_t> frame_rom() {
  std::vector<uint8_t> rom = read_file(test_rom("frame_driver.sfc"));
  EXPECT_GE(rom.size(), 32768u) << test_rom("frame_driver.sfc");
  return rom;
}
// Reads a little-endian word at offset 10, entry 5 of a table of two-byte addresses at the start
// of the image: bytes $34 $80 would give $8034.
uint32_t marker_entry(const std::vector<uint8_t>& rom) { return uint32_t(rom[10] | rom[11] << 8); }
// Searches for LDA #$A5, STA $0300 (A9 A5 8D 00 03) and returns the offset of the operand $A5, one
// past the opcode. Replacing that single byte changes what the program stores without moving any
// code.
size_t marker_store(const std::vector<uint8_t>& rom) {
  const uint8_t code[] = {0xA9, 0xA5, 0x8D, 0x00, 0x03};
  auto at = std::search(rom.begin(), rom.end(), code, code + 5);
  EXPECT_NE(at, rom.end());
  return size_t(at - rom.begin()) + 1;
}

// Builds donor, patch and package, then takes the user's path: install, choose the donor ROM,
// enable, commit, refresh, prepare, boot. The value left at $0300 tells the programs apart: $A5
// from the launched ROM, $C3 from the patched one.
TEST(VariantEndToEnd, ArchiveWithExternalRomPatchAndVariant) {
  in_fresh_process([] {
    InTempDir here;
    ModsRoot mods;
    const std::vector<uint8_t> rom = frame_rom();
    // The donor ROM carries a copier header; the patched program stores $C3.
    std::vector<uint8_t> headered = rom, target = rom;
    // These 512 bytes go in front and shift everything behind them. The manifest's digest and the
    // patch are both made from the image without them, so the preparation must drop them before it
    // checks or patches.
    headered.insert(headered.begin(), 512, 0xEE);
    target[marker_store(rom)] = 0xC3;
    target[0x7FC0] = 'V';  // the header title
    write_file(mods.dir.file("donor.smc"), headered.data(), headered.size());
    write_file(mods.dir.file("plain.sfc"), rom.data(), rom.size());
    write_file(mods.dir.file("target.sfc"), target.data(), target.size());
    const std::string patch = mods.dir.file("hack.ips");
    ChildResult r = run_child({"python3", source_dir() + "/tests/mods/data/ips_tool.py", "encode",
                               mods.dir.file("plain.sfc"), mods.dir.file("target.sfc"), patch});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The donor digest is taken from plain.sfc, not from the donor.smc that the user selects; the
    // two differ by the copier header alone.
    const std::string donor_sha = sha_of(mods.dir.file("plain.sfc")), target_sha = sha_of(mods.dir.file("target.sfc"));

    // Registration keeps the address, as the later comparison of the active module with &module
    // shows, so the object must outlive the registration; static storage gives it that.
    static ProgramModule module{};
    static uint8_t digest[32];
    decode(target_sha, digest);
    module.id = "frame-variant";
    module.rom_size = uint32_t(target.size());
    std::memcpy(module.rom_sha256, digest, 32);
    ASSERT_TRUE(snes_program_module_register(&module));

    char entry[16];
    std::snprintf(entry, sizeof entry, "0x%X", marker_entry(rom));
    // The ids tie the sections together: the variant names the donor ROM, the patch and the
    // module, and all belong to the feature "hard". The save namespace differs from the variant's
    // id, so the folder names below show which of the two is used. The two pokes address WRAM once
    // through bank $7E and once through its mirror in bank 0.
    const std::string manifest =
        header("frame.hack", "1.0") + feature("hard", "name = \"Hard mode\"\n") +
        "[[external_rom]]\nfeature = \"hard\"\nid = \"donor\"\nlabel = \"Donor\"\nsha256 = \"" + donor_sha + "\"\n" +
        "[[patch]]\nfeature = \"hard\"\nid = \"hack\"\nfile = \"patches/hack.ips\"\ntarget_sha256 = \"" + target_sha +
        "\"\n[[variant]]\nfeature = \"hard\"\nid = \"hard-mode\"\ndisplay_name = \"Hard\"\nmodule = \"frame-variant\"\n"
        "save_namespace = \"hardsaves\"\nsource_rom = \"donor\"\npatch = \"hack\"\n"
        "boot_pokes = \"0x7E0400=0x11, 0x000401=0x22\"\nboot_entry = \"" +
        entry + "\"\n";
    // Each member of the archive is given as text or as hex. The patch needs hex because it is
    // binary: JSON strings must be UTF-8, and dump() throws on bytes that are not.
    json spec = {{"hack.snesmod", json::array({{{"name", "manifest.toml"}, {"text", manifest}},
                                               {{"name", "patches/hack.ips"}, {"hex", [&] {
                                                                                 std::string h;
                                                                                 char b[3];
                                                                                 for (uint8_t c : read_file(patch)) {
                                                                                   std::snprintf(b, sizeof b, "%02x",
                                                                                                 c);
                                                                                   h += b;
                                                                                 }
                                                                                 return h;
                                                                               }()}}})}};
    write_text(mods.dir.file("spec.json"), spec.dump());
    r = run_child({"python3", source_dir() + "/tests/mods/data/archive_tool.py", "make", mods.dir.path(),
                   mods.dir.file("spec.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    ASSERT_NE(snes_variant_register_builtin("main", "Ardenfall", "", "default", 0, 0, 0, 0), nullptr);
    ASSERT_TRUE(mods.init());
    VantraLauncherCModProvider p = provider_copy();
    ASSERT_EQ(p.install(p.user, mods.dir.file("hack.snesmod").c_str()), 1) << p.error(p.user);
    // Enabling comes after the donor path is set, so the feature has its required ROM by the time
    // of the commit.
    ASSERT_EQ(p.feature_resource_set_path(p.user, "frame.hack", "hard", "donor", mods.dir.file("donor.smc").c_str()),
              1);
    ASSERT_EQ(p.feature_enable(p.user, "frame.hack", "hard", 1), 1);
    ASSERT_EQ(p.commit(p.user, nullptr), 1) << p.error(p.user);

    snes_variant_refresh(rom.data(), rom.size());
    SnesVariant* v = snes_variant_find("hard-mode");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->available, 1) << v->status;
    uint8_t* image = nullptr;
    size_t size = 0;
    int owned = 0;
    char error[160];
    testing::internal::CaptureStdout();
    // On success image, size and owned are all set. owned = 1 means the caller holds a malloc'ed
    // buffer and must pass it to std::free; owned = 0 means image points into the ROM that was
    // passed in.
    ASSERT_EQ(snes_variant_prepare("hard-mode", 2, rom.data(), rom.size(), &image, &size, &owned, error, sizeof error),
              1)
        << error;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[variant] active 'hard-mode' (module frame-variant) profile 2 saves=saves/variants/hardsaves/p2\n");
    EXPECT_EQ(owned, 1);
    // Equality with target.sfc, size included, shows that the copier header was dropped and both
    // changed bytes arrived.
    EXPECT_EQ(std::vector<uint8_t>(image, image + size), read_file(mods.dir.file("target.sfc")));
    EXPECT_STREQ(RtlSaveRoot(), "saves/variants/hardsaves/p2");
    EXPECT_TRUE(std::filesystem::is_directory("saves/variants/hardsaves/p2"));
    // The selection file stays below the base folder although the save root has just moved to
    // hardsaves/p2. It has to be found before any variant is chosen.
    EXPECT_EQ(read_text("saves/variants/last-selection.txt"), "hard-mode\n2\n");
    EXPECT_EQ(snes_program_module_active(), &module);
    EXPECT_EQ(snes_variant_active(), v);

    // The generic frame driver boots the patched image with the pokes.
    rom_harness::Machine m;
    // The machine gets a vector of its own, so the prepared buffer can be freed before the first
    // frame runs.
    ASSERT_TRUE(m.load(std::vector<uint8_t>(image, image + size), "hard-mode")) << m.error;
    std::free(image);
    m.frame(0);
    m.frame(0);
    EXPECT_EQ(g_ram[0x400], 0x11);
    EXPECT_EQ(g_ram[0x401], 0x22);
    EXPECT_EQ(g_ram[0x300], 0xC3) << "the patched marker program ran from the boot entry";

    // Back to the built-in variant: the launched ROM itself, saves at the base.
    ASSERT_EQ(snes_variant_prepare("main", 1, rom.data(), rom.size(), &image, &size, &owned, error, sizeof error), 1);
    // A built-in variant hands back the caller's own pointer. The bytes belong to the vector rom,
    // so freeing image here would be an error, unlike after the preparation above.
    EXPECT_EQ(image, rom.data());
    EXPECT_EQ(owned, 0);
    EXPECT_STREQ(RtlSaveRoot(), "saves");
  });
}

// One package declares six variants, five of which fail at a different check and one of which
// passes. Statuses come from a refresh; the later part asks for preparations directly and looks at
// the error text.
TEST(VariantPreparation, ChecksInOrder) {
  in_fresh_process([] {
    InTempDir here;
    ModsRoot mods;
    const std::vector<uint8_t> rom = frame_rom();
    write_file(mods.dir.file("rom.sfc"), rom.data(), rom.size());
    const std::string rom_sha = sha_of(mods.dir.file("rom.sfc"));
    static ProgramModule module{};
    static uint8_t digest[32];
    decode(rom_sha, digest);
    module.id = "plain-module";
    // rom_size is left at 0 and "v-plain" still becomes available, so a module without a size is
    // matched by its digest.
    std::memcpy(module.rom_sha256, digest, 32);
    ASSERT_TRUE(snes_program_module_register(&module));
    // The IPS signature is right but what follows is neither a full record nor the EOF mark, so
    // the refusal must come from reading the body.
    write_text(mods.dir.file("bad.ips"), "PATCHxx");
    // One byte at 8 MiB: 14 bytes that would make an image no cartridge maps.
    const uint8_t far[] = {'P', 'A', 'T', 'C', 'H', 0x80, 0x00, 0x00, 0x00, 0x01, 0xEA, 'E', 'O', 'F'};
    write_file(mods.dir.file("far.ips"), far, sizeof far);
    // The donor digest is well formed but matches no file used here, which lets the test reach the
    // mismatch status. The patch "gone" names a file that is not copied into the package below.
    const std::string variants =
        "[[external_rom]]\nfeature = \"f\"\nid = \"donor\"\nlabel = \"Donor\"\nsha256 = \"" + std::string(64, 'b') +
        "\"\n[[patch]]\nfeature = \"f\"\nid = \"gone\"\nfile = \"missing.ips\"\n"
        "[[patch]]\nfeature = \"f\"\nid = \"bad\"\nfile = \"bad.ips\"\n"
        "[[patch]]\nfeature = \"f\"\nid = \"far\"\nfile = \"far.ips\"\n"
        "[[variant]]\nfeature = \"f\"\nid = \"v-module\"\nmodule = \"nowhere\"\n"
        "[[variant]]\nfeature = \"f\"\nid = \"v-plain\"\nmodule = \"plain-module\"\n"
        "[[variant]]\nfeature = \"f\"\nid = \"v-donor\"\nmodule = \"plain-module\"\nsource_rom = \"donor\"\n"
        "[[variant]]\nfeature = \"f\"\nid = \"v-gone\"\nmodule = \"plain-module\"\npatch = \"gone\"\n"
        "[[variant]]\nfeature = \"f\"\nid = \"v-bad\"\nmodule = \"plain-module\"\npatch = \"bad\"\n"
        "[[variant]]\nfeature = \"f\"\nid = \"v-far\"\nmodule = \"plain-module\"\npatch = \"far\"\n";
    mods.add("pkg", "1", header("pkg", "1") + feature("f") + variants);
    std::filesystem::copy_file(mods.dir.file("bad.ips"), mods.package_dir("pkg", "1") + "/bad.ips");
    std::filesystem::copy_file(mods.dir.file("far.ips"), mods.package_dir("pkg", "1") + "/far.ips");
    ASSERT_NE(snes_variant_register_builtin("main", nullptr, nullptr, nullptr, 0, 0, 0, 0), nullptr);
    ASSERT_TRUE(mods.init());
    snes_variant_refresh(rom.data(), rom.size());
    // "v-plain" would pass every other check, so this status comes from the feature being off, as
    // it is after installation.
    EXPECT_STREQ(snes_variant_find("v-plain")->status, "enable it in Mods");
    VantraLauncherCModProvider p = provider_copy();
    // The change counts at the next refresh; no commit is needed for the statuses to follow it.
    ASSERT_EQ(p.feature_enable(p.user, "pkg", "f", 1), 1);
    snes_variant_refresh(rom.data(), rom.size());
    struct Case {
      const char* id;
      const char* status;
    };
    const Case cases[] = {{"v-module", "module 'nowhere' is not part of this build"},
                          {"v-plain", ""},
                          {"v-donor", "select the required ROM in Mods"},
                          {"v-gone", "patch file missing"},
                          {"v-bad", "patch is not a valid IPS or BPS file"},
                          {"v-far", "patched ROM would be larger than the largest image the machine maps (8 MiB)"}};
    for (const Case& c : cases) {
      EXPECT_STREQ(snes_variant_find(c.id)->status, c.status) << c.id;
      // Status and availability must agree: a variant is available exactly when there is no reason
      // to show.
      EXPECT_EQ(snes_variant_find(c.id)->available, c.status[0] == 0) << c.id;
    }
    // The setter accepts a path to a file that does not exist; the refresh is what reports it. So
    // "v-donor" steps through three reasons: nothing selected, file not found, wrong content.
    ASSERT_EQ(p.feature_resource_set_path(p.user, "pkg", "f", "donor", mods.dir.file("none.sfc").c_str()), 1);
    snes_variant_refresh(rom.data(), rom.size());
    EXPECT_STREQ(snes_variant_find("v-donor")->status, "ROM file not found");
    ASSERT_EQ(p.feature_resource_set_path(p.user, "pkg", "f", "donor", mods.dir.file("rom.sfc").c_str()), 1);
    snes_variant_refresh(rom.data(), rom.size());
    EXPECT_STREQ(snes_variant_find("v-donor")->status, "ROM does not match the required image");
    std::vector<uint8_t> other = rom;
    // One flipped bit changes the SHA-256. "v-plain" names no source ROM, so it is measured
    // against the launched ROM handed to the refresh.
    other[100] ^= 1;
    snes_variant_refresh(other.data(), other.size());
    EXPECT_STREQ(snes_variant_find("v-plain")->status, "image does not match module 'plain-module'");

    // A refused preparation changes nothing.
    uint8_t* image = nullptr;
    size_t size = 0;
    int owned = -1;
    char error[160];
    // A successful preparation comes first, so there is a known active variant and save root that
    // the refused ones could disturb.
    ASSERT_EQ(snes_variant_prepare("main", 1, rom.data(), rom.size(), &image, &size, &owned, error, sizeof error), 1);
    EXPECT_EQ(snes_variant_prepare("v-bad", 2, rom.data(), rom.size(), &image, &size, &owned, error, sizeof error), 0);
    EXPECT_STREQ(error, "patch is not a valid IPS or BPS file");
    EXPECT_STREQ(snes_variant_active()->id, "main");
    EXPECT_STREQ(RtlSaveRoot(), "saves");
    EXPECT_EQ(snes_variant_prepare("nothing", 1, rom.data(), rom.size(), &image, &size, &owned, error, sizeof error),
              0);
    EXPECT_STREQ(error, "unknown variant");
    EXPECT_EQ(snes_variant_prepare(nullptr, 1, rom.data(), rom.size(), &image, &size, &owned, error, sizeof error), 0);
    EXPECT_STREQ(error, "invalid variant request");
    EXPECT_EQ(snes_variant_prepare("main", 1, nullptr, 0, &image, &size, &owned, error, sizeof error), 0);
    EXPECT_STREQ(error, "no launched ROM");
    // The last refresh saw the altered ROM and left "v-plain" unavailable, yet this succeeds
    // without another refresh: the preparation checks the ROM it is given, not the stored status.
    ASSERT_EQ(snes_variant_prepare("v-plain", 3, rom.data(), rom.size(), &image, &size, &owned, error, sizeof error), 1)
        << error;
    EXPECT_EQ(owned, 1);
    EXPECT_EQ(std::vector<uint8_t>(image, image + size), rom) << "a copy of the launched ROM";
    EXPECT_NE(image, rom.data());
    std::free(image);
  });
}

TEST(VariantSaves, AFolderPathThatDoesNotFitIsRefused) {
  in_fresh_process([] {
    InTempDir here;
    // The root has 86 characters. Profile 1 uses it as it is; profile 2 adds "/variants/main/p2",
    // 17 more, for 103, which is over the limit.
    const std::string root = "saves/" + std::string(80, 'r');
    ASSERT_TRUE(RtlSetSaveRoot(root.c_str()));
    ASSERT_NE(snes_variant_register_builtin("main", nullptr, nullptr, nullptr, 0, 0, 0, 0), nullptr);
    const uint8_t rom[4] = {1, 2, 3, 4};
    uint8_t* image;
    size_t size;
    int owned;
    char error[160];
    ASSERT_EQ(snes_variant_prepare("main", 1, rom, 4, &image, &size, &owned, error, sizeof error), 1) << error;
    EXPECT_EQ(snes_variant_prepare("main", 2, rom, 4, &image, &size, &owned, error, sizeof error), 0);
    EXPECT_STREQ(error, "the variant's save folder path is too long") << "refused, not cut";
    EXPECT_EQ(std::string(RtlSaveRoot()), root);
    // The refusal comes before any change: the profile, the save root and the disk are as the
    // first preparation left them.
    EXPECT_EQ(snes_variant_active_profile(), 1);
    EXPECT_FALSE(std::filesystem::exists(root + "/variants/main"));
  });
}

// A group of three built-in variants shown while WRAM $0010 holds $42.
void selector_group() {
  ASSERT_NE(snes_variant_register_builtin("one", "First", "", "title", 2, 1, 0x10, 0x42), nullptr);
  ASSERT_NE(snes_variant_register_builtin("two", "Second game", "", "title", 1, 1, 0x10, 0x42), nullptr);
  ASSERT_NE(snes_variant_register_builtin("three", "Third", "", "title", 3, 1, 0x10, 0x42), nullptr);
  ASSERT_NE(snes_variant_register_builtin("alone", "Alone", "", "other", 0, 1, 0x10, 0x42), nullptr);
  snes_variant_selector_sync();
}

// Each filter call stands for one poll of the pad, and its result is what the game would see. A
// call with 0 is the release between two presses: a button acts when it goes down, not while it is
// held. The steps build on each other, so the highlight and profile carry over from line to line.
TEST(VariantSelector, InputFilter) {
  in_fresh_process([] {
    InTempDir here;  // the preparation below writes its last selection
    ASSERT_NO_FATAL_FAILURE(selector_group());
    std::vector<uint8_t> wram(0x20000);
    EXPECT_EQ(snes_variant_selector_filter_input(kA | kUp, wram.data()), kA | kUp) << "the WRAM test fails";
    EXPECT_EQ(snes_variant_selector_visible(), 0);
    wram[0x10] = 0x42;
    // "one" is active; the group sorts by order: two, one, three.
    EXPECT_EQ(snes_variant_selector_filter_input(0, wram.data()), 0u);
    EXPECT_EQ(snes_variant_selector_visible(), 1);
    EXPECT_EQ(snes_variant_selector_highlight_index(), 1);
    for (uint32_t b : {kUp, kDown, kA, kB}) {
      EXPECT_EQ(snes_variant_selector_filter_input(b, wram.data()), b) << "the active variant lets play input pass";
      snes_variant_selector_filter_input(0, wram.data());
    }
    EXPECT_EQ(snes_variant_selector_filter_input(kRight, wram.data()), 0u);
    EXPECT_EQ(snes_variant_selector_highlight_index(), 2);
    EXPECT_EQ(snes_variant_selector_highlight_profile(), 1);
    // Right is still held from the call before, so it is swallowed without a second step: the
    // highlight stays at 2. That is why the next fresh press wraps to 0 and not to 1.
    EXPECT_EQ(snes_variant_selector_filter_input(kRight | 1024, wram.data()), 1024u) << "L passes";
    snes_variant_selector_filter_input(0, wram.data());
    EXPECT_EQ(snes_variant_selector_filter_input(kRight, wram.data()), 0u);
    EXPECT_EQ(snes_variant_selector_highlight_index(), 0) << "Right from the last entry wraps";
    snes_variant_selector_filter_input(0, wram.data());
    // Off the active entry, Up and Down change the profile and are kept from the game; on the
    // active entry the same buttons passed through above.
    EXPECT_EQ(snes_variant_selector_filter_input(kUp, wram.data()), 0u);
    EXPECT_EQ(snes_variant_selector_highlight_profile(), 3) << "Up at profile 1 wraps to 3";
    snes_variant_selector_filter_input(0, wram.data());
    SnesVariant* chosen = nullptr;
    int profile = 0;
    EXPECT_EQ(snes_variant_selector_take_switch(&chosen, &profile), 0);
    // Holding A: one switch, and the game never sees A until it is released.
    for (int i = 0; i < 3; i++) EXPECT_EQ(snes_variant_selector_filter_input(kA, wram.data()), 0u) << i;
    ASSERT_EQ(snes_variant_selector_take_switch(&chosen, &profile), 1);
    EXPECT_STREQ(chosen->id, "two");
    EXPECT_EQ(profile, 3);
    // Taking the switch clears it, so a caller that asks at every frame acts on it once.
    EXPECT_EQ(snes_variant_selector_take_switch(&chosen, &profile), 0);
    EXPECT_EQ(snes_variant_selector_filter_input(kB, wram.data()), 0u);
    // The filter only reports a choice; nothing here prepared "two", so "one" at index 1 is still
    // the active variant to return to.
    EXPECT_EQ(snes_variant_selector_highlight_index(), 1) << "B returns to the active variant";
    wram[0x10] = 0;
    // The band is gone, but B went down while it was shown and is still held, so the game must not
    // see it. A is a new press and passes.
    EXPECT_EQ(snes_variant_selector_filter_input(kB | kA, wram.data()), kA) << "B stays swallowed until released";
    EXPECT_EQ(snes_variant_selector_filter_input(kA, wram.data()), kA);
    // An unavailable variant: A does nothing but is swallowed.
    wram[0x10] = 0x42;
    std::strcpy(snes_variant_find("three")->status, "enable it in Mods");
    // The record is edited in place, without a refresh that would work the status out again. One
    // step right from "one" then lands on "three".
    snes_variant_find("three")->available = 0;
    snes_variant_selector_filter_input(0, wram.data());
    snes_variant_selector_filter_input(kRight, wram.data());
    snes_variant_selector_filter_input(0, wram.data());
    // The press sent here is Start; it is swallowed and queues no switch. With nothing queued, the
    // take call also accepts null outputs.
    EXPECT_EQ(snes_variant_selector_filter_input(kStart, wram.data()), 0u);
    EXPECT_EQ(snes_variant_selector_take_switch(nullptr, nullptr), 0);
    // A group of one never shows the band.
    snes_variant_clear_declared();
    SnesVariant* alone = snes_variant_find("alone");
    uint8_t* image;
    size_t size;
    int owned;
    const uint8_t rom[1] = {0};
    // Preparing makes "alone" the active variant and its group the one in question. A built-in
    // variant's ROM content is not checked, so one byte will do.
    ASSERT_EQ(snes_variant_prepare("alone", 1, rom, 1, &image, &size, &owned, nullptr, 0), 1);
    EXPECT_EQ(snes_variant_active(), alone);
    EXPECT_EQ(snes_variant_selector_filter_input(kDown, wram.data()), kDown);
    EXPECT_EQ(snes_variant_selector_visible(), 0);
  });
}

// Draws into a buffer a little larger than the band's area and reads single pixels back. Positions
// are written as multiples of the scale s, so the same checks serve both widths.
TEST(VariantSelector, BandPixelsAtBothScales) {
  in_fresh_process([] {
    ASSERT_NO_FATAL_FAILURE(selector_group());
    std::vector<uint8_t> wram(0x20000);
    wram[0x10] = 0x42;
    snes_variant_selector_filter_input(0, wram.data());
    snes_variant_selector_filter_input(kRight, wram.data());  // "three", available
    for (int width : {511, 512}) {
      SCOPED_TRACE(width);
      // The scale doubles at a width of 512, and 511 and 512 sit on either side of that step. At s
      // = 2 the band ends at row 60, within the height of 80.
      const int s = width < 512 ? 1 : 2, height = 80;
      // Three spare pixels per row make the stride differ from the width; a draw that mixed the
      // two up or ran past the edge would change the black fill there. The draw call takes its
      // pitch in bytes, hence stride * 4.
      std::vector<uint32_t> px(size_t(width + 3) * height, 0xFF000000);
      const int stride = width + 3;
      snes_variant_selector_draw(px.data(), stride * 4, width, height);
      auto at = [&](int x, int y) { return px[size_t(y) * stride + x]; };
      // The band covers rows 4s up to but not including 30s, over the full width: rows 8 to 59 at
      // s = 2. Each edge is checked from both sides.
      EXPECT_EQ(at(0, 4 * s - 1), 0xFF000000u);
      EXPECT_EQ(at(0, 4 * s), 0xC0101018u);
      EXPECT_EQ(at(width - 1, 30 * s - 1), 0xC0101018u);
      EXPECT_EQ(at(0, 30 * s), 0xFF000000u);
      EXPECT_EQ(at(width, 10 * s), 0xFF000000u) << "nothing past the width";
      // Three dots, the third highlighted, 6s apart.
      const int dots = (width - 3 * 6 * s) / 2;
      EXPECT_EQ(at(dots, 27 * s), 0xFF8A8A96u);
      EXPECT_EQ(at(dots + 6 * s + 4 * s - 1, 29 * s - 1), 0xFF8A8A96u);
      EXPECT_EQ(at(dots + 4 * s, 27 * s), 0xC0101018u) << "the gap between dots";
      EXPECT_EQ(at(dots + 12 * s, 27 * s), 0xFFFFD24Du);
      // Line 1: "THIRD" in the plain colour, arrows in yellow, line 2 below.
      int name = 0, arrows = 0, line2 = 0;
      // These 8s rows hold the first text line alone; the yellow dot further down lies outside
      // them and cannot add to the arrow count.
      for (int y = 7 * s; y < 15 * s; y++)
        for (int x = 0; x < width; x++) {
          name += at(x, y) == 0xFFF0F0F0u;
          arrows += at(x, y) == 0xFFFFD24Du;
        }
      for (int y = 17 * s; y < 25 * s; y++)
        for (int x = 0; x < width; x++) line2 += at(x, y) == 0xFFF0F0F0u;
      EXPECT_GT(name, 0);
      EXPECT_GT(arrows, 0);
      EXPECT_GT(line2, name) << "PROFILE 1/3  A: PLAY  B: BACK";
      // Five letters of 8s each, centred: at width 512 the name starts at (512 - 80) / 2 = 216, at
      // 511 it starts at 235.
      const int name_x = (width - 5 * 8 * s) / 2;
      int left_most = width;
      for (int y = 7 * s; y < 15 * s; y++)
        for (int x = 0; x < width; x++)
          if (at(x, y) == 0xFFF0F0F0u) left_most = std::min(left_most, x);
      // A glyph may leave blank columns at its left, so the first lit pixel must fall within the
      // first letter's cell, not exactly at its edge.
      EXPECT_GE(left_most, name_x);
      EXPECT_LT(left_most, name_x + 8 * s);
    }
  });
}

}  // namespace

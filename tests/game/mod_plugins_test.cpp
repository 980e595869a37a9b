// Trusted plugins and their hooks: registration rules, activation of the
// committed plugins, frame callbacks, APU port write filters over one of our
// ca65 programs, the synthetic SRAM request reaching the cartridge loader,
// and the known-dump hand-over.
#include <gtest/gtest.h>

#include <vector>

#include "machine/apu.h"
#include "machine/cart.h"
#include "tests/mods/mod_fixture.h"
#include "tests/game/rom_harness.h"

using namespace ardenfall_test;
using namespace mod_test;

namespace {

// Drives the plugin registry first through its return codes and then through a real machine. The
// counters and vectors below are the only record the callbacks leave, so the machine test reads
// them to learn what was called and in which order. Its path is fixed: register the plugin,
// initialise the mods, enable the feature, commit, activate, and then load the program and run
// frames. The registry and the SRAM request are process-wide state, which is why the tests that
// depend on a clean start run in a fresh process.
void act_a() {}
void act_b() {}

int s_frames, s_resets, s_activations;
std::vector<std::pair<uint16_t, uint8_t>> s_seen, s_later;

void count_frame() { s_frames++; }
void count_reset() { s_resets++; }
// Records the write before answering, so even a write it consumes shows up in s_seen. A non-zero
// return consumes the write: 0x2140 gives 1 and goes no further, while 0x2141 gives 0 and moves on
// to the next filter.
int eat_port0(uint16_t address, uint8_t value) {
  s_seen.push_back({address, value});
  return address == 0x2140;
}
int watch_later(uint16_t address, uint8_t value) {
  s_later.push_back({address, value});
  return 0;
}
// Registration order matters here: eat_port0 goes in ahead of watch_later, and the test relies on
// filters running in that order.
void activate_audio_plugin() {
  s_activations++;
  snes_mod_register_frame_callback(count_frame);
  snes_mod_register_apu_write_callback(eat_port0);
  snes_mod_register_apu_write_callback(watch_later);
  snes_mod_request_synthetic_sram_c(8192);
}

TEST(ModPlugins, RegistrationRules) {
  EXPECT_EQ(snes_mod_register_activation_plugin("plug.a", act_a), 1);
  // An id stays bound to its first function. A different function is refused, while repeating the
  // same pair counts as success.
  EXPECT_EQ(snes_mod_register_activation_plugin("plug.a", act_b), 0);
  EXPECT_EQ(snes_mod_register_activation_plugin("plug.a", act_a), 1);
  EXPECT_EQ(ZOVORorovu::registered_plugins().at("plug.a").activate, &act_a);
  for (const std::string& bad : {std::string(97, 'p'), std::string(), std::string(".x")})
    EXPECT_EQ(snes_mod_register_activation_plugin(bad.c_str(), act_a), 0) << bad;
  EXPECT_EQ(snes_mod_register_activation_plugin(nullptr, act_a), 0);
  EXPECT_EQ(snes_mod_register_activation_plugin("plug.n", nullptr), 0);
  // 96 characters is the longest id accepted; the 97 in the loop above is one too many.
  EXPECT_EQ(snes_mod_register_activation_plugin(std::string(96, 'p').c_str(), act_a), 1);
  EXPECT_EQ(snes_mod_register_presentation_plugin("plug.a", act_a), 1);
  EXPECT_TRUE(ZOVORorovu::registered_plugins().at("plug.a").presentation);
  EXPECT_EQ(snes_mod_register_activation_plugin("plug.a", act_a), 1);
  EXPECT_TRUE(ZOVORorovu::registered_plugins().at("plug.a").presentation) << "the mark stays";
  EXPECT_EQ(snes_mod_register_presentation_plugin("plug.a", act_b), 0);
  EXPECT_EQ(snes_mod_register_frame_callback(nullptr), 0);
  EXPECT_EQ(snes_mod_register_apu_write_callback(nullptr), 0);
}

TEST(ModPlugins, SyntheticSramRequests) {
  in_fresh_process([] {
    // 1536 lies between two powers of two, and 262144 is double the 131072 accepted next.
    for (uint32_t bad : {1023u, 1536u, 262144u, 0u}) EXPECT_EQ(snes_mod_request_synthetic_sram_c(bad), 0) << bad;
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(131072), 1);
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(1024), 0) << "another size is already recorded";
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 131072u);
  });
  in_fresh_process([] {
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(8192), 1);
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(16384), 0);
    // A refused request leaves the recorded size alone, so asking for 8192 again still succeeds
    // after 16384 was turned down.
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(8192), 1);
  });
}

TEST(ModPlugins, KnownDumpHandOver) {
  // Compared with a starting value because earlier tests in the same process may already have
  // moved the counter.
  const int before = ZOVORorovu::rom_catalog_generation();
  static const SnesRomRevision rows[1] = {{"x", "y", nullptr, nullptr, nullptr}};
  snes_mod_runtime_set_rom_catalog_c(rows, 0);
  EXPECT_EQ(ZOVORorovu::rom_catalog_generation(), before + 1);
  // Every call moves the generation on by one, even with a null table or a count of zero.
  snes_mod_runtime_set_rom_catalog_c(nullptr, 5);
  EXPECT_EQ(ZOVORorovu::rom_catalog_generation(), before + 2);
}

// A package whose feature claims the plugin, enabled and committed, then the
// machine built from our program with the plugin active.
TEST(ModPlugins, CommittedPluginsHookTheMachine) {
  in_fresh_process([] {
    ASSERT_EQ(snes_mod_register_activation_plugin("test.audio", activate_audio_plugin), 1);
    ASSERT_EQ(snes_mod_register_reset_callback(count_reset), 1);
    // The second registration succeeds but adds nothing: s_resets is 1, not 2, after the first
    // activation.
    ASSERT_EQ(snes_mod_register_reset_callback(count_reset), 1);
    ModsRoot mods;
    // The id must equal the one registered above, as it ties the package's feature to
    // activate_audio_plugin.
    mods.add("sound", "1", header("sound", "1") + feature("f") + "[[plugin]]\nfeature = \"f\"\nid = \"test.audio\"\n");
    ASSERT_TRUE(mods.init());
    snes_mod_runtime_activate_plugins_c();
    EXPECT_EQ(s_activations, 0) << "nothing committed yet";
    EXPECT_EQ(s_resets, 1);
    VantraLauncherCModProvider p = provider_copy();
    ASSERT_EQ(p.feature_enable(p.user, "sound", "f", 1), 1);
    ASSERT_EQ(p.commit(p.user, nullptr), 1) << p.error(p.user);
    snes_mod_runtime_activate_plugins_c();
    snes_mod_runtime_activate_plugins_c();  // again: the lists are not doubled
    EXPECT_EQ(s_activations, 2);
    // One run from the activation before the commit plus one from each of the two after it makes
    // 3.
    EXPECT_EQ(s_resets, 3) << "one reset callback, run at every activation";
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 8192u);

    // The loader gives the header's "no save RAM" cartridge the requested size.
    const std::vector<uint8_t> rom = read_file(test_rom("apu_port_writes.sfc"));
    ASSERT_FALSE(rom.empty()) << test_rom("apu_port_writes.sfc");
    {
      rom_harness::Machine m;
      ASSERT_TRUE(m.load(rom, "apu-ports")) << m.error;
      EXPECT_EQ(g_sram_size, 8192u);
      for (int i = 0; i < 4; i++) m.frame(0);
      EXPECT_GE(g_ram[0x300], 3) << "the program ran its frames";
      // Four frames give four calls although activation ran twice; doubled callbacks would give 8.
      EXPECT_EQ(s_frames, 4);
      // $2140 was eaten by the first filter: the later one never saw it and the
      // APU never received it; $2141 and $2142 went through both.
      const std::vector<std::pair<uint16_t, uint8_t>> all = {{0x2140, 0x11}, {0x2141, 0x22}, {0x2142, 0x33}};
      const std::vector<std::pair<uint16_t, uint8_t>> passed = {{0x2141, 0x22}, {0x2142, 0x33}};
      EXPECT_EQ(s_seen, all);
      EXPECT_EQ(s_later, passed);
      EXPECT_EQ(m.snes->apu->portsIn[0], 0);
      EXPECT_EQ(m.snes->apu->portsIn[1], 0x22);
      EXPECT_EQ(m.snes->apu->portsIn[2], 0x33);
    }
    // Without the plugin the same program reaches the APU's port 0.
    ASSERT_TRUE(mods.init());
    ASSERT_EQ(p.commit(p.user, nullptr), 1);
    ASSERT_EQ(p.feature_enable(p.user, "sound", "f", 0), 1);
    ASSERT_EQ(p.commit(p.user, nullptr), 1);
    snes_mod_runtime_activate_plugins_c();
    // Activating with the feature disabled also drops the recorded 8192, so the next cartridge
    // gets no save RAM.
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0u);
    rom_harness::Machine plain;
    ASSERT_TRUE(plain.load(rom, "apu-ports")) << plain.error;
    EXPECT_EQ(g_sram_size, 0u);
    for (int i = 0; i < 2; i++) plain.frame(0);
    EXPECT_EQ(plain.snes->apu->portsIn[0], 0x11);
    // Still 4 after two more frames, so the frame callback went away with the plugin.
    EXPECT_EQ(s_frames, 4);
  });
}

}  // namespace

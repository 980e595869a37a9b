// The game's record in a running machine: the run hook plays a pending song
// and drains a fade before the frame, the draw hook captures before the PPU
// draws, and the after-init hook registers the idle poll, fills the asset
// cache and hooks the NMI for the second pad.
#include <sys/stat.h>
#include <unistd.h>

#include "execution/interp_bridge.h"
#include "game/asset_cache.h"
#include "game/zeph_camera.h"
#include "game/zeph_frame.h"
#include "game/zeph_sprites.h"
#include "game/zeph_tools.h"
#include "tests/game/game_fixture.h"

namespace {

// The fixture's image runs in a folder of its own, where Extract/ lands.
struct FrameSteps : GameImage {
  void SetUp() override {
    interp_bridge_set_pre_opcode_hook(0, nullptr);
    interp_bridge_clear_idle_polls();
    GameImage::SetUp();
  }
  void TearDown() override {
    ZephAssetCacheReset();
    interp_bridge_set_pre_opcode_hook(0, nullptr);
    interp_bridge_clear_idle_polls();
  }
  uint16_t frames() { return ZephWram16(0x0302); }  // our program's frame count
};

TEST_F(FrameSteps, RunHookPlaysThePendingSongAndDrainsTheFade) {
  for (int i = 0; i < 30; ++i) m.frame(0);
  ASSERT_GT(snes_frame_counter, 20);
  ASSERT_EQ(g_cpu.flag_e, 0);
  ZephWramWrite16(0x1EFFE, 0);
  ZephQueueJukeboxSong(9);
  uint16_t before = frames();
  m.frame(0);
  EXPECT_EQ(ZephPendingJukeboxSong(), -1);
  ASSERT_EQ(ZephWram16(0x1EFFE), 24) << "the four sound calls of a song";
  EXPECT_EQ(ZephWram16(0x1F000 + 18), 9);
  EXPECT_EQ(ZephWram16(0x1F000 + 22), 0x828F);
  EXPECT_EQ(frames() - before, 1) << "no fade: only the frame itself";

  // A room fading out: the drain runs until two settled frames, then the
  // frame itself.
  ZephWramWrite8(0x0106, 0x80);
  ZephWramWrite16(0x0B83, 0x800F);
  before = frames();
  m.frame(0);
  EXPECT_EQ(frames() - before, 3);
  EXPECT_EQ(ZephWram8(0x0106), 0);
  before = frames();
  m.frame(0);
  EXPECT_EQ(frames() - before, 1) << "one drain per transition";
}

// Capture first: the sprites the capture hands to the interpolated renderer
// are already missing from the PPU picture drawn in the same call.
TEST_F(FrameSteps, DrawHookCapturesBeforeThePpuDraws) {
  for (int i = 0; i < 3; ++i) m.frame(0);
  cpu_write8(&g_cpu, 0x00, 0x2101, 0x03);  // names at word $6000, 8 x 8 sprites
  cpu_write8(&g_cpu, 0x00, 0x212C, 0x13);  // and the sprites on the main screen
  ppu->cgram[128 + 9] = 0x001F;  // red
  uint8_t solid[64];
  std::memset(solid, 9, sizeof solid);
  put_char(0x6000 + 16 * 5, solid);
  hide_all_sprites();
  set_sprite(0, 100, 100, 5, 0x30);
  auto at = [&](int x, int y) { return m.pixels[size_t(y) * 256 + x] & 0xFFFFFFu; };

  const uint64_t gen = g_zeph_frame.post_sim_gen;
  m.frame(0);
  EXPECT_EQ(g_zeph_frame.post_sim_gen, gen + 1);
  ASSERT_EQ(at(104, 104), 0xFF0000u) << "the PPU draws the sprite";

  g_zeph_menu.interpolate_sprites = 1;
  ZephPresentationHz(144.0);
  m.frame(0);
  EXPECT_EQ(g_zeph_frame.post_sim_gen, gen + 2);
  EXPECT_TRUE(g_zeph_oam.curr[0].valid);
  EXPECT_NE(at(104, 104), 0xFF0000u) << "left to the interpolated renderer in this very frame";
  EXPECT_EQ(g_zeph_cam.x_curr - g_zeph_cam.x_prev, 1) << "the camera moves a pixel a frame";
}

TEST_F(FrameSteps, AfterInitRegistersPollFillsTheCacheAndHooksTheNmi) {
  ZephWramWrite16(0x00F2, 0);
  ZephWramWrite16(0x0F42, 0x4F37);
  EXPECT_EQ(ZephAfterSnesInit(), 1);

  // The idle poll at $80:858F holds one of the eight places.
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(interp_bridge_set_idle_poll(0xC00000 + i), 1);
  EXPECT_EQ(interp_bridge_set_idle_poll(0xC00100), 0) << "the table is full";
  EXPECT_EQ(interp_bridge_set_idle_poll(0x80858F), 1) << "$80:858F is listed";

  for (const char* stamp : {"Extract/TILESETS/rom_crc32.txt", "Extract/SPRITES/rom_crc32.txt"})
    EXPECT_TRUE(ardenfall_test::file_exists(stamp)) << stamp;
  EXPECT_FALSE(ardenfall_test::list_files("Extract/TILESETS", ".bin").empty());

  // The NMI hook picks the mode from $0F42 and copies the second pad.
  for (int i = 0; i < 3; ++i) m.frame(0);
  EXPECT_EQ(ZephWram16(0x00F2), 0x0022);
  // Player 2 presses Start and holds it: one switch.
  m.frame(1u << (12 + 3));
  EXPECT_EQ(ZephWram16(0x00F8), 0x1000);
  EXPECT_EQ(ZephWram16(0x00FA), 0x1000);
  EXPECT_EQ(ZephWram16(0x00F2), 0x0036);
  for (int i = 0; i < 3; ++i) m.frame(1u << (12 + 3));
  EXPECT_EQ(ZephWram16(0x00FA), 0);
  EXPECT_EQ(ZephWram16(0x00F2), 0x0036) << "held, not pressed again";
}

}  // namespace

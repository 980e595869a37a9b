/*
 * Connects the game layer to the desktop host and the emulator runtime through two constant
 * records of settings and function pointers. Once the machine exists, ZephAfterSnesInit starts the
 * sound, music, asset and co-op modules; from then on GameRunOneFrame steps a frame and
 * GameDrawPpuFrame draws it, both wrapped around the beam frame driver. That driver also supplies
 * the reset and save-state hooks, so what is stepped, drawn and saved belongs to one owner.
 * Separately, a static initialiser plugs empty watch functions into the link tables of the machine
 * and the execution engine.
 */
#include "execution/interp_bridge.h"
#include "machine/snes_neighbours.h"
#include "execution/engine_links.h"
#include "game/asset_cache.h"
#include "game/coop_2p.h"
#include "game/custom_music.h"
#include "game/launcher_config.h"
#include "game/rom_digests.h"
#include "game/slide_menu.h"
#include "game/slide_menu_ui.h"
#include "game/ui_sfx.h"
#include "game/zeph_camera.h"
#include "game/zeph_frame.h"
#include "game/zeph_game.h"
#include "game/zeph_hd.h"
#include "game/zeph_hooks.h"
#include "game/zeph_host.h"
#include "game/zeph_sprites.h"
#include "game/zeph_state_slots.h"
#include "game/zeph_tools.h"
#include "game/zeph_widescreen.h"
#include "machine/snes.h"
#include "runtime/beam_frame_driver.h"

// A key's meaning depends on its section: Fullscreen is a mode number under [Graphics] but a host
// key under [KeyMap]. Load and Save are read by position, with None holding the place of a slot
// that has no key, so F2 as the second entry of Load stands for slot 2 and F8 as the eighth for
// slot 8.
const char kZephDefaultConfigIni[] =
    "# Ardenfall settings. Lines starting with # are comments.\n"
    "# Delete this file to restore the defaults.\n"
    "\n"
    "[General]\n"
    "# 1 saves the game state on quit and loads it on start.\n"
    "Autosave = 0\n"
    "# 1 trades smoother pacing for one more frame of input delay.\n"
    "DisableFrameDelay = 0\n"
    "# 1 starts the last ROM straight away, without the launcher.\n"
    "SkipLauncher = 0\n"
    "# Frames of run-ahead to hide input lag (0 = off).\n"
    "RunAhead = 0\n"
    "\n"
    "[Graphics]\n"
    "# Window size as WidthxHeight, or Auto to follow WindowScale.\n"
    "WindowSize = Auto\n"
    "# 0 window, 1 desktop fullscreen, 2 fullscreen with a mode change.\n"
    "Fullscreen = 0\n"
    "WindowScale = 4\n"
    "NewRenderer = 1\n"
    "IgnoreAspectRatio = 0\n"
    "# 1 lifts the console's limit of sprites per line (no flicker).\n"
    "NoSpriteLimits = 1\n"
    "# High-resolution Mode 7: detail 1..64, edge smoothing 1..4.\n"
    "Mode7Enabled = 1\n"
    "Mode7Scale = 8\n"
    "Mode7Supersample = 1\n"
    "# 4:3, 8:7 or 1:1.\n"
    "DisplayAspect = 8:7\n"
    "# OpenGL, SDL or SDL-Software.\n"
    "OutputMethod = OpenGL\n"
    "LinearFiltering = 0\n"
    "# A .glsl file or shader preset; empty for none.\n"
    "Shader = \n"
    "Widescreen = 1\n"
    "FrameBlend = 0\n"
    "VSync = 1\n"
    "Renderer = opengl\n"
    "TripleBuffering = 1\n"
    "\n"
    "[Sound]\n"
    "EnableAudio = 1\n"
    "# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\n"
    "Volume = 20\n"
    "AudioFreq = 48000\n"
    "AudioChannels = 2\n"
    "AudioSamples = 512\n"
    "\n"
    "[KeyMap]\n"
    "# Host keys. The 12 SNES buttons live in keybinds.ini next to the executable.\n"
    "Fullscreen = Alt+Return\n"
    "Reset = Ctrl+r\n"
    "Pause = Shift+p\n"
    "PauseDimmed = p\n"
    "Turbo = Tab\n"
    "WindowBigger = Ctrl+Up\n"
    "WindowSmaller = Ctrl+Down\n"
    "VolumeUp = Keypad +\n"
    "VolumeDown = Keypad -\n"
    "DisplayPerf = f\n"
    "ToggleRenderer = r\n"
    "SaveStateMenu = None\n"
    "Rewind = F12\n"
    "SaveState1 = F5\n"
    "SaveState2 = F6\n"
    "SaveState3 = F7\n"
    "LoadState1 = F9\n"
    "LoadState2 = F10\n"
    "LoadState3 = F11\n"
    "# Load and save slots 1 to 10.\n"
    "Load =     None,     F2,     F3,     F4,   None,   None,   None,     F8,   None,   None\n"
    "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10\n"
    "\n"
    "[GamepadMap]\n"
    "# Button order: Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = false\n"
    "Controls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "# Stick dead zone in axis units of 32767 (3277 is 10%).\n"
    "GamepadDeadzone = 3277\n"
    "\n"
    "[Netplay]\n"
    "PlayerName = \n"
    "\n"
    "[Controller]\n"
    "# Input source per player: 0 none, 1 keyboard, 2 gamepad.\n"
    "SourceP1 = 2\n"
    "SourceP2 = 0\n";
// sizeof includes the terminating zero, hence 2,390 for 2,389 characters. Changing the length of
// the text stops the build until this number is updated with it.
static_assert(sizeof kZephDefaultConfigIni == 2390, "the default config.ini text is 2,389 characters");

// The song request and the transition drain run before the machine steps, so what they change is
// in place for this frame. The music sync comes last because it has to see the state that the
// frame left behind.
void GameRunOneFrame() {
  ZephProcessPendingJukeboxSong();
  ZephRoomTransitionDrainIfReady();
  snes_beam_frame_driver_run_frame();
  ZephCustomMusicSyncFrame();
}

void GameDrawPpuFrame() {
  const int lines = ZephHostFrameHeight();
  // Has to precede the driver's draw, since the HD capture must be bound before the frame's lines
  // are drawn. Without a machine the null PPU makes ZephHdPrepare unbind, and a host that reports
  // no height counts as 224 lines.
  ZephHdPrepare(g_snes ? g_snes->ppu : nullptr, lines > 0 ? lines : 224);
  ZephCapturePostSimState();
  snes_beam_frame_driver_draw_ppu_frame();
}

// The return value is that of the co-op setup alone; the other steps report no result from here.
int ZephAfterSnesInit() {
  // The game's idle loop waits for the next frame here.
  interp_bridge_set_idle_poll(0x80858F);
  ZephInitUiSfx();
  // Sampled ahead of ZephCustomMusicInit, so that the rescan depends on packs known before this
  // call and not on the count the init leaves.
  const int packs_before = ZephCustomMusicGetPackCount();
  ZephCustomMusicInit();
  if (packs_before > 0) ZephCustomMusicRescan();
  ZephAssetCacheInit();
  return ZephCoop2pInit();
}

void ZephGameLayerResetForTest() {
  // The host table is emptied first: the wrappers in zeph_host.cpp then do nothing or fall back to
  // g_config, so no later reset can reach the previous host through them.
  ZephSetHostCalls({});
  ZephMenuDefaults(&g_zeph_menu, true);
  ZephSlideMenuResetForTest();
  ZephFrameReset();
  g_zeph_cam = ZephCamCapture{};
  g_zeph_oam = ZephSpriteCapture{};
  ZephSpriteTextureCacheReset();
  ZephWidescreenReset();
  ZephHooksReset();
  ZephToolsReset();
  ZephAssetCacheReset();
  ZephHdReset();
}

void GameSessionReset() { snes_beam_frame_driver_reset(); }

// The five state hooks come from the beam frame driver and belong together, as they handle the
// state of the driver that also runs the frames. Designated initialisers must follow the order of
// the struct's fields.
const RtlGameInfo kGameInfo = {
    .slug = "ardenfall",
    .run_frame = GameRunOneFrame,
    .draw_ppu_frame = GameDrawPpuFrame,
    .save_prefix = "save",
    .state_extra_save = snes_beam_frame_driver_state_save,
    .state_extra_load = snes_beam_frame_driver_state_load,
    .state_extra_loaded = snes_beam_frame_driver_state_loaded,
    .reset_alt = GameSessionReset,
    .reset = GameSessionReset,
    .tier2_default = 0,
    .min_snapshot_version = 0,
    .state_identity = snes_beam_frame_driver_state_identity,
    .state_preflight = snes_beam_frame_driver_state_preflight,
};

// The fixed frame size is left at zero, while ZephPrepareFrame hands back a width and height
// through its pointers.
const DesktopGameDescriptor kGameHost = {
    .display_name = "Ardenfall",
    .window_title = "Ardenfall (Brightwick)",
    .launcher_title = "Ardenfall - Launcher",
    .region_label = "USA",
    .rom_file_name = "quillmoor.smc",
    .rom_sha256 = ARDENFALL_ROM_SHA256_TEXT,
    .rom_crc32 = ARDENFALL_ROM_CRC32_TEXT,
    .game_id = "ardenfall-usa",
    .build_version = "1.1.4",
    .env_prefix = nullptr,
    .sram_path = "saves/save.srm",
    .default_config_ini = kZephDefaultConfigIni,
    .game_info = &kGameInfo,
    .pad_seats = 2,
    .offer_widescreen = 1,
    .offer_msu1 = 0,
    .simulation_hz = 0.0,
    .frame_width = 0,
    .frame_height = 0,
    .ppu_widescreen = 1,
    .state_menu_keys = 1,
    .offer_aspect = 1,
    .offer_shader = 0,
    .custom_frame = ZephHdFrame,
    .after_config = ZephSlideMenuInit,
    .frame_size = ZephPrepareFrame,
    .begin_sim_frame = ZephBeginSimFrame,
    .draw_frame = ZephDrawFrame,
    .presentation_hz = ZephPresentationHz,
    .window_base_width = ZephWindowBaseWidth,
    .window_base_height = ZephWindowBaseHeight,
    .offer_rewind = 0,
    .offer_ingame_launcher = 0,
    .configure_launcher = ZephConfigureLauncher,
    .menu_paused = ZephMenuPaused,
    .paused_tick = ZephMenuPausedTick,
    .save_slot = ZephSaveStateSlotHook,
    .load_slot = ZephLoadStateSlotHook,
    .slot_hotkeys = 1,
    .after_snes_init = ZephAfterSnesInit,
    .mix_audio = ZephMixUiAudio,
    .native_overlay = ZephGetNativeOverlay,
    .offer_runtime_overlay = 0,
    .flash_guard_limit = 0,
    .hint_rows = ZephHintRows,
};

// These three do nothing but must exist, because the initialiser below stores their addresses.
void debug_on_block_enter(uint32_t, uint16_t, uint16_t, uint16_t) {}
void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}

namespace {
// The debug tools watch the machine's work RAM writes.
[[maybe_unused]] const bool s_machine_links_set = [] {
  // Runs during static initialisation, so no setup call is needed. The bool exists only to give
  // the lambda a place to run, hence maybe_unused.
  g_snes_neighbours.wram_written = debug_on_wram_write_byte;
  g_engine_links.wram_word_written = debug_on_wram_write_word;
  g_engine_links.block_enter = debug_on_block_enter;
  return true;
}();
}  // namespace
